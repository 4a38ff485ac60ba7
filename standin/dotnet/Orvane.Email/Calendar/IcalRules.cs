// The one place where rules, patterns and dates of the model meet Ical.Net's: conversions each way
// and the iCalendar date text; the expansion of a recurrence is in IcalExpansion.cs.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using Ical.Net;
using Ical.Net.DataTypes;
using IcalPattern = Ical.Net.DataTypes.RecurrencePattern;

namespace Orvane.Email.Calendar.Recurrences
{
    internal static partial class IcalRules
    {
        // ---- dates --------------------------------------------------------------------------------

        /// <summary>A model date as Ical.Net's: UTC stays UTC, any other kind is a floating clock time.</summary>
        public static CalDateTime Cal(DateTime d, bool hasTime = true) =>
            d.Kind == DateTimeKind.Utc ? new CalDateTime(d, CalDateTime.UtcTzId, hasTime)
                : new CalDateTime(d, null, hasTime);

        /// <summary>Ical.Net's date as the model's: UTC with its kind, a zoned or floating time as its clock
        /// time.</summary>
        public static DateTime Net(CalDateTime c) =>
            c == null ? default : c.IsUtc ? DateTime.SpecifyKind(c.AsUtc, DateTimeKind.Utc)
                                          : DateTime.SpecifyKind(c.Value, DateTimeKind.Unspecified);

        /// <summary>The parameters and value of a date line, from its name on: ":20240105T093000Z", or
        /// ";TZID=Europe/Berlin:20240105T093000" for a clock time of a zoned recurrence.</summary>
        public static string DateValue(DateTime d, string zone = null) =>
            (d.Kind != DateTimeKind.Utc && zone != null ? ";TZID=" + zone : "") +
            ":" + d.ToString("yyyyMMdd'T'HHmmss", CultureInfo.InvariantCulture) +
            (d.Kind == DateTimeKind.Utc ? "Z" : "");

        /// <summary>The value of a parameter of a line head ("DTSTART;TZID=Europe/Berlin"), null when it has
        /// none.</summary>
        public static string Param(string head, string name)
        {
            // A quoted value may hold a semicolon (RFC 5545 3.1).
            var parts = head.IndexOf('"') < 0 ? head.Split(';') : IcsText.SplitOutsideQuotes(head, ';').ToArray();
            foreach (var part in parts.Skip(1))
            {
                int eq = part.IndexOf('=');
                if (eq > 0 && string.Equals(part.Substring(0, eq).Trim(), name, StringComparison.OrdinalIgnoreCase))
                    return part.Substring(eq + 1).Trim().Trim('"');
            }
            return null;
        }

        // ---- zones ------------------------------------------------------------------------------------

        /// <summary>The zone of a time-zone database id, or of a Windows zone id (as MAPI stores write them)
        /// through the database's mapping; null for a name of no zone.</summary>
        public static NodaTime.DateTimeZone ZoneOrNull(string id)
        {
            if (string.IsNullOrWhiteSpace(id))
                return null;
            id = id.Trim();  // blanks at either end are no part of a zone's name
            var tzdb = NodaTime.DateTimeZoneProviders.Tzdb;
            var zone = tzdb.GetZoneOrNull(id);
            if (zone != null)
                return zone;
            var windows = NodaTime.TimeZones.TzdbDateTimeZoneSource.Default.WindowsMapping.PrimaryMapping;
            if (windows.TryGetValue(id, out var iana))
                return tzdb.GetZoneOrNull(iana);
            // A globally unique id ("/vendor.org/Olson_20011030_5/America/New_York", RFC 5545 3.2.19) is the
            // zone its last parts name.
            if (id.StartsWith('/'))
            {
                var parts = id.Split('/');
                for (int i = 2; i < parts.Length; i++)
                    if (tzdb.GetZoneOrNull(string.Join('/', parts[i..])) is { } named)
                        return named;
            }
            return null;
        }

        public static NodaTime.DateTimeZone Zone(string id) =>
            ZoneOrNull(id) ?? throw new ArgumentException($"no time zone '{id}'", nameof(id));

        /// <summary>A clock time in a zone as its instant (UTC); a UTC value is already one. A clock time
        /// that the zone skips moves forward by the gap; one it repeats is its earlier instant.</summary>
        public static DateTime Instant(DateTime d, NodaTime.DateTimeZone zone) =>
            d.Kind == DateTimeKind.Utc || zone == null ? d
                : NodaTime.LocalDateTime.FromDateTime(DateTime.SpecifyKind(d, DateTimeKind.Unspecified))
                    .InZoneLeniently(zone).ToDateTimeUtc();

        /// <summary>A date of a recurrence's line as DateOf or DateTimeOf reads it, its Z in either case,
        /// and a time without its seconds too.</summary>
        public static DateTime ParseDate(string head, string value)
        {
            value = value.Trim();
            bool utc = value.EndsWith("Z", StringComparison.OrdinalIgnoreCase);
            string digits = utc ? value.Substring(0, value.Length - 1) : value;
            var d = digits.Length switch
            {
                8 => DateOf(digits),
                13 => DateTimeOf(digits + "00"),
                15 => DateTimeOf(digits),
                _ => null,
            };
            if (d == null)
                throw new FormatException($"'{value}' is no iCalendar date in {head}");
            return DateTime.SpecifyKind(d.Value, utc ? DateTimeKind.Utc : DateTimeKind.Unspecified);
        }

        // ---- values ---------------------------------------------------------------------------------

        /// <summary>A date (RFC 5545 3.3.4: 20260302); null for any other text.</summary>
        public static DateTime? DateOf(string value) => value.Length == 8 ? Day(value) : null;

        /// <summary>A date-time (RFC 5545 3.3.5): 20260302T100000, or 20260302T100000Z in UTC (of that kind);
        /// null for any other text.</summary>
        public static DateTime? DateTimeOf(string value)
        {
            bool utc = value.Length == 16 && value[15] == 'Z';
            if (!(value.Length == 15 || utc) || value[8] != 'T' || Day(value) is not DateTime day ||
                !Digits(value, 9, 2, out int h) || !Digits(value, 11, 2, out int m) ||
                !Digits(value, 13, 2, out int s) ||
                h > 23 || m > 59 || s > 59)
                return null;
            return DateTime.SpecifyKind(day.Add(new TimeSpan(h, m, s)),
                                        utc ? DateTimeKind.Utc : DateTimeKind.Unspecified);
        }

        // The day of the first eight characters of the text.
        private static DateTime? Day(string value)
        {
            if (!Digits(value, 0, 4, out int y) || !Digits(value, 4, 2, out int mo) ||
                !Digits(value, 6, 2, out int d) ||
                y < 1 || mo < 1 || mo > 12 || d < 1 || d > DateTime.DaysInMonth(y, mo))
                return null;
            return new DateTime(y, mo, d);
        }

        /// <summary>A whole number of plain digits (a minus sign before them for a negative one) within the
        /// bounds; null for any other text.</summary>
        public static int? Number(string text, int least, int most)
        {
            bool negative = text.StartsWith("-", StringComparison.Ordinal);
            int first = negative ? 1 : 0;
            if (text.Length == first || text.Length - first > 9 || !Digits(text, first, text.Length - first, out int n))
                return null;
            n = negative ? -n : n;
            return n >= least && n <= most ? n : null;
        }

        // The number the digits from `at` write; false when a character there is no digit.
        private static bool Digits(string s, int at, int count, out int n)
        {
            n = 0;
            for (int i = at; i < at + count; i++)
            {
                if (s[i] < '0' || s[i] > '9')
                    return false;
                n = n * 10 + s[i] - '0';
            }
            return true;
        }

        // ---- days -----------------------------------------------------------------------------------

        public static DayOfWeek Day(CalendarDay d) => d == CalendarDay.Sunday ? DayOfWeek.Sunday : (DayOfWeek)(int)d;

        public static CalendarDay Day(DayOfWeek d) => d == DayOfWeek.Sunday ? CalendarDay.Sunday : (CalendarDay)(int)d;

        private static readonly DayOfWeek[] Workdays =
            { DayOfWeek.Monday, DayOfWeek.Tuesday, DayOfWeek.Wednesday, DayOfWeek.Thursday, DayOfWeek.Friday };
        private static readonly DayOfWeek[] Weekend = { DayOfWeek.Saturday, DayOfWeek.Sunday };
        private static readonly DayOfWeek[] Week = Workdays.Concat(Weekend).ToArray();

        /// <summary>The weekdays a calendar day stands for: one, or a group (any day, workdays, weekend).</summary>
        public static DayOfWeek[] Days(CalendarDay d) => d switch
        {
            CalendarDay.None => Array.Empty<DayOfWeek>(),
            CalendarDay.Day => Week,
            CalendarDay.WeekDay => Workdays,
            CalendarDay.WeekendDay => Weekend,
            _ when d >= CalendarDay.Monday && d <= CalendarDay.Sunday => new[] { Day(d) },
            _ => throw new ArgumentOutOfRangeException(nameof(d), d, "no such calendar day"),
        };

        /// <summary>The calendar day that names the weekdays: one, a whole group, else none.</summary>
        internal static CalendarDay Group(IEnumerable<DayOfWeek> days)
        {
            var set = days.Distinct().OrderBy(x => ((int)x + 6) % 7).ToArray();
            if (set.SequenceEqual(Week)) return CalendarDay.Day;
            if (set.SequenceEqual(Workdays)) return CalendarDay.WeekDay;
            if (set.SequenceEqual(Weekend)) return CalendarDay.WeekendDay;
            return set.Length == 1 ? Day(set[0]) : CalendarDay.None;
        }

        private static int Position(DayPosition p) => p == DayPosition.Last ? -1 : (int)p;

        private static DayPosition Position(int n) =>
            n == -1 ? DayPosition.Last : n >= 1 && n <= 4 ? (DayPosition)n : DayPosition.None;

        private static readonly string[] DayNames = { "SU", "MO", "TU", "WE", "TH", "FR", "SA" };

        public static string DayText(ByDay d) =>
            (d.NthOccurrence != 0 ? d.NthOccurrence.ToString(CultureInfo.InvariantCulture) : "") +
            DayNames[(int)d.Day];

        // ---- rules ----------------------------------------------------------------------------------

        private static FrequencyType Ical(Frequency f) => f switch
        {
            Frequency.Secondly => FrequencyType.Secondly,
            Frequency.Minutely => FrequencyType.Minutely,
            Frequency.Hourly => FrequencyType.Hourly,
            Frequency.Daily => FrequencyType.Daily,
            Frequency.Weekly => FrequencyType.Weekly,
            Frequency.Monthly => FrequencyType.Monthly,
            Frequency.Yearly => FrequencyType.Yearly,
            _ => throw new InvalidOperationException($"a rule of frequency {f} cannot be written"),
        };

        private static Frequency Net(FrequencyType f) => f switch
        {
            FrequencyType.Secondly => Frequency.Secondly,
            FrequencyType.Minutely => Frequency.Minutely,
            FrequencyType.Hourly => Frequency.Hourly,
            FrequencyType.Daily => Frequency.Daily,
            FrequencyType.Weekly => Frequency.Weekly,
            FrequencyType.Monthly => Frequency.Monthly,
            FrequencyType.Yearly => Frequency.Yearly,
            _ => Frequency.None,
        };

        public static IcalPattern ToIcal(RecurrenceRule r)
        {
            var p = new IcalPattern(Ical(r.Frequency), r.Interval) { FirstDayOfWeek = r.WeekStart };
            if (r.EndType == EndType.Count)
                p.Count = r.Count;
            else if (r.EndType == EndType.Until)
                p.Until = Cal(r.Until);
            p.BySecond = r.BySecond.ToList();
            p.ByMinute = r.ByMinute.ToList();
            p.ByHour = r.ByHour.ToList();
            p.ByMonth = r.ByMonth.ToList();
            p.ByDay = r.ByDay.Select(d => d.NthOccurrence != 0 ? new WeekDay(d.Day, d.NthOccurrence)
                                                               : new WeekDay(d.Day)).ToList();
            p.BySetPosition = r.BySetPos.ToList();
            p.ByMonthDay = r.ByMonthDay.ToList();
            p.ByYearDay = r.ByYearDay.ToList();
            p.ByWeekNo = r.ByWeekNo.ToList();
            return p;
        }

        public static RecurrenceRule FromIcal(IcalPattern p)
        {
            var r = new RecurrenceRule { Frequency = Net(p.Frequency), WeekStart = p.FirstDayOfWeek };
            r.Read(p.Interval, p.Count);
            if (p.Count == null && p.Until != null)
            {
                r.EndType = EndType.Until;
                r.Until = Net(p.Until);
            }
            r.BySecond.AddRange(p.BySecond);
            r.ByMinute.AddRange(p.ByMinute);
            r.ByHour.AddRange(p.ByHour);
            r.ByMonth.AddRange(p.ByMonth);
            r.ByDay.AddRange(p.ByDay.Select(d => new ByDay(d.DayOfWeek, d.Offset ?? 0)));
            r.BySetPos.AddRange(p.BySetPosition);
            r.ByMonthDay.AddRange(p.ByMonthDay);
            r.ByYearDay.AddRange(p.ByYearDay);
            r.ByWeekNo.AddRange(p.ByWeekNo);
            return r;
        }

        private static readonly Dictionary<string, Frequency> Frequencies = new()
        {
            ["SECONDLY"] = Frequency.Secondly, ["MINUTELY"] = Frequency.Minutely, ["HOURLY"] = Frequency.Hourly,
            ["DAILY"] = Frequency.Daily, ["WEEKLY"] = Frequency.Weekly, ["MONTHLY"] = Frequency.Monthly,
            ["YEARLY"] = Frequency.Yearly,
        };

        // The lists of a rule by their names, with the least and greatest value each takes (0 is none of the
        // day lists' values).
        private static readonly Dictionary<string, (Func<RecurrenceRule, ByNumberCollection> List, int Least, int Most)>
            Lists = new()
            {
                ["BYSECOND"] = (r => r.BySecond, 0, 59), ["BYMINUTE"] = (r => r.ByMinute, 0, 59),
                ["BYHOUR"] = (r => r.ByHour, 0, 23),
                ["BYMONTH"] = (r => r.ByMonth, 1, 12), ["BYMONTHDAY"] = (r => r.ByMonthDay, -31, 31),
                ["BYYEARDAY"] = (r => r.ByYearDay, -366, 366), ["BYWEEKNO"] = (r => r.ByWeekNo, -53, 53),
                ["BYSETPOS"] = (r => r.BySetPos, -366, 366),
            };

        /// <summary>Ical.Net's pattern of an RFC 5545 value. Ical.Net passes over an UNTIL it cannot read, which
        /// would make the series endless: such a rule is refused.</summary>
        public static IcalPattern ReadIcal(string text)
        {
            IcalPattern p;
            try
            {
                p = new IcalPattern(text);
            }
            catch (Exception x) when (x is FormatException or OverflowException && NumberFault(text) is string why)
            {
                throw new ArgumentException(why, x);
            }
            if (p.Until == null)
                foreach (var part in text.Split(';'))
                {
                    int eq = part.IndexOf('=');
                    if (eq > 0 && part.Substring(0, eq).Trim().Equals("UNTIL", StringComparison.OrdinalIgnoreCase))
                        throw new ArgumentException(
                            $"its UNTIL, '{part.Substring(eq + 1)}', is neither a date nor a date-time");
                }
            return p;
        }

        /// <summary>What is wrong with the first number of a rule's text that Ical.Net cannot read as one (its
        /// COUNT, INTERVAL or an item of a BY list), said of the part and its value; null when each is a
        /// number.</summary>
        public static string NumberFault(string text)
        {
            foreach (var part in text.Split(';'))
            {
                int eq = part.IndexOf('=');
                if (eq <= 0)
                    continue;
                string name = part.Substring(0, eq).Trim().ToUpperInvariant(), value = part.Substring(eq + 1);
                bool single = name is "COUNT" or "INTERVAL";
                if (!single && !Lists.ContainsKey(name))
                    continue;
                foreach (var item in single ? new[] { value } : value.Split(','))
                {
                    if (int.TryParse(item, NumberStyles.Integer, CultureInfo.InvariantCulture, out _))
                        continue;
                    string digits = item.Trim();
                    if (digits.StartsWith('+') || digits.StartsWith('-'))
                        digits = digits.Substring(1);
                    string what = digits.Length > 0 && digits.All(char.IsAsciiDigit) ? "a number too large"
                        : "no whole number";
                    return single ? $"its {name}, '{value}', is {what}" : $"its {name} holds '{item}', which is {what}";
                }
            }
            return null;
        }

        // The parts of a rule: RFC 5545's (3.3.10) and the two RFC 7529 adds (3.1).
        private static readonly HashSet<string> RuleParts = new()
        {
            "FREQ", "UNTIL", "COUNT", "INTERVAL", "BYSECOND", "BYMINUTE", "BYHOUR", "BYDAY", "BYMONTHDAY", "BYYEARDAY",
            "BYWEEKNO", "BYMONTH", "BYSETPOS", "WKST", "RSCALE", "SKIP",
        };

        /// <summary>Why a rule of a file cannot be expanded, naming the part: an empty rule, a part of neither RFC
        /// (an extension's among them) or without a value, a FREQ of no frequency, a number of no rule or out of its
        /// list's range, a day of no weekday, a part given twice, COUNT beside UNTIL, an UNTIL of no date, a calendar
        /// scale but the Gregorian one, a SKIP that moves dates (RFC 7529), or anything else neither the model nor
        /// Ical.Net reads;
        /// null for a rule they read (one of RSCALE=GREGORIAN as the plain rule).</summary>
        public static string RuleFault(string text) => RuleFault(text, out _);

        /// <summary>RuleFault, with the rule read where there is none.</summary>
        public static string RuleFault(string text, out RecurrenceRule rule)
        {
            rule = null;
            if (Unexpandable(text) is string why)
                return why;
            try
            {
                rule = RuleOf(text);
                return null;
            }
            catch (Exception x) when (x is ArgumentException or FormatException or OverflowException)
            {
                return IcsConverter.Message(x);
            }
        }

        // What RuleFault finds in the text alone, before a reader is asked.
        private static string Unexpandable(string text)
        {
            if (string.IsNullOrWhiteSpace(text))
                return "it holds no rule";
            if (NumberFault(text) is string fault)
                return fault;
            var seen = new HashSet<string>();
            foreach (var part in text.Split(';'))
            {
                int eq = part.IndexOf('=');
                string name = (eq < 0 ? part : part.Substring(0, eq)).Trim().ToUpperInvariant();
                string value = eq < 0 ? "" : part.Substring(eq + 1).Trim(), upper = value.ToUpperInvariant();
                if (name.Length == 0)
                    return $"its part '{part}' has no name";
                if (!RuleParts.Contains(name))
                    return name.StartsWith("X-", StringComparison.Ordinal)
                        ? $"its part {name} is an extension, whose meaning is not known here"
                        : $"its part {name} is none of RFC 5545 or RFC 7529";
                if (value.Length == 0)
                    return $"its {name} has no value";
                // Readers part ways on a repeated part (one joins its lists, another takes the last).
                if (!seen.Add(name))
                    return $"its {name} is given more than once, which RFC 5545 does not allow: each part of a " +
                           "rule is given once";
                if (ValueFault(name, value, upper) is string wrong)
                    return wrong;
            }
            if (!seen.Contains("FREQ"))
                return "it has no FREQ";
            if (seen.Contains("COUNT") && seen.Contains("UNTIL"))
                return "RFC 5545 allows no COUNT beside UNTIL: a rule ends by one or the other";
            if (seen.Contains("SKIP") && !seen.Contains("RSCALE"))
                return "its SKIP stands without an RSCALE, which RFC 7529 does not allow";
            return null;
        }

        // What Unexpandable finds in the value of one part, named and given once: null for a value it reads.
        private static string ValueFault(string name, string value, string upper)
        {
            switch (name)
            {
                case "FREQ" when !Frequencies.ContainsKey(upper):
                    return $"its FREQ, '{value}', is no frequency of RFC 5545";
                case "UNTIL" when DateOf(upper) == null && DateTimeOf(upper) == null:
                    return DateForm.IsMatch(upper)
                        ? $"its UNTIL, '{value}', names no date: a date or time in it does not exist " +
                          $"or lies outside " +
                          "the years 1 to 9999"
                        : $"its UNTIL, '{value}', is neither a date nor a date-time";
                case "WKST" when Array.IndexOf(DayNames, upper) < 0:
                    return $"its WKST, '{value}', is no weekday";
                case "RSCALE" when upper != "GREGORIAN":
                    return $"its RSCALE, '{value}', names a calendar other than the Gregorian one, " +
                           $"whose dates are " +
                           "not expanded here (RFC 7529)";
                case "SKIP" when upper is not ("OMIT" or "BACKWARD" or "FORWARD"):
                    return $"its SKIP, '{value}', is none of OMIT, BACKWARD and FORWARD (RFC 7529)";
                case "SKIP" when upper != "OMIT":
                    return $"its SKIP={upper} moves a date the calendar does not have to another, which is not " +
                           "expanded here (RFC 7529)";
                case "BYDAY":
                    foreach (var item in upper.Split(','))
                    {
                        string day = item.Trim(), place = day.Length > 2 ? day[..^2] : null;
                        if (Array.IndexOf(DayNames, day.Length >= 2 ? day[^2..] : "") < 0)
                            return $"its BYDAY holds '{item}', which is no weekday";
                        if (place != null && (place.StartsWith("+-", StringComparison.Ordinal) ||
                                              Number(OneSign(place), -53, 53) is not int n || n == 0))
                            return $"its BYDAY holds '{item}', whose place is none of -53 to -1 and 1 to 53";
                    }
                    break;
                default:
                    if (!Lists.TryGetValue(name, out var list))
                        break;
                    foreach (var item in value.Split(','))
                    {
                        int n = int.Parse(item, NumberStyles.Integer, CultureInfo.InvariantCulture);
                        if (n < list.Least || n > list.Most || n == 0 && list.Least < 0)
                            return $"its {name} holds {n}, which is none of " + (list.Least < 0
                                ? $"{list.Least} to -1 and 1 to {list.Most}" : $"{list.Least} to {list.Most}");
                    }
                    break;
            }
            return null;
        }

        // The form of a date or a date-time (RFC 5545 3.3.4, 3.3.5), whether or not it names one.
        private static readonly System.Text.RegularExpressions.Regex DateForm = new(@"^\d{8}(T\d{6}Z?)?$");

        /// <summary>The rule without the parts that say what a rule of RFC 5545 says anyway: RSCALE=GREGORIAN and
        /// SKIP=OMIT (RFC 7529); the text itself when it has neither.</summary>
        public static string Plain(string text)
        {
            if (text.IndexOf("RSCALE", StringComparison.OrdinalIgnoreCase) < 0)
                return text;
            var parts = text.Split(';').Where(p => !(p.Trim().ToUpperInvariant() is var u &&
                                                     (Parted(u, "RSCALE", "GREGORIAN") || Parted(u, "SKIP", "OMIT"))));
            return string.Join(";", parts);
        }

        private static bool Parted(string part, string name, string value) =>
            part.StartsWith(name, StringComparison.Ordinal) && part[name.Length..].TrimStart().StartsWith('=') &&
            part[(part.IndexOf('=') + 1)..].Trim() == value;

        /// <summary>The rule of an RFC 5545 value in the form most rules are written in: each part once, in
        /// capitals, its values in range and listed once; null for any other (Ical.Net reads it then), so
        /// that the first rule a process reads does not wait for Ical.Net's reader to be made.</summary>
        public static RecurrenceRule ReadRule(string text)
        {
            var rule = new RecurrenceRule();
            var seen = new HashSet<string>();
            foreach (var part in text.Split(';'))
            {
                int eq = part.IndexOf('=');
                if (eq <= 0 || eq == part.Length - 1)
                    return null;
                string name = part.Substring(0, eq), value = part.Substring(eq + 1);
                if (!seen.Add(name))
                    return null;
                if (name == "FREQ" && Frequencies.TryGetValue(value, out var frequency))
                    rule.Frequency = frequency;
                // An INTERVAL or COUNT below 1 is read too, for the rule of a file to be kept as read.
                else if (name == "INTERVAL" && Number(value, -Nines, Nines) is int interval)
                    rule.Read(interval, null);
                else if (name == "COUNT" && !seen.Contains("UNTIL") && Number(value, -Nines, Nines) is int count)
                    rule.Read(rule.Interval, count);
                else if (name == "UNTIL" && !seen.Contains("COUNT") && DateTimeOf(value) is DateTime until)
                    rule.Until = until;
                else if (name == "WKST" && Array.IndexOf(DayNames, value) is int start and >= 0)
                    rule.WeekStart = (DayOfWeek)start;
                else if (name == "BYDAY")
                {
                    foreach (var day in value.Split(','))
                    {
                        int at = Array.IndexOf(DayNames, day.Length >= 2 ? day[^2..] : "");
                        string place = day.Length > 2 ? day[..^2] : null;
                        int? nth = place == null ? 0 : place.StartsWith("+-", StringComparison.Ordinal) ? null
                            : Number(OneSign(place), -53, 53);
                        if (at < 0 || nth is not int n || n == 0 && place != null)
                            return null;
                        var b = new ByDay((DayOfWeek)at, n);
                        if (rule.ByDay.Contains(b))
                            return null;
                        rule.ByDay.Add(b);
                    }
                }
                else if (Lists.TryGetValue(name, out var list))
                {
                    var into = list.List(rule);
                    foreach (var item in value.Split(','))
                    {
                        if (Number(OneSign(item), list.Least, list.Most) is not int n || n == 0 && list.Least < 0 ||
                            into.Contains(n) || item.StartsWith("+-", StringComparison.Ordinal))
                            return null;
                        into.Add(n);
                    }
                }
                else
                    return null;
            }
            return seen.Contains("FREQ") ? rule : null;
        }

        // The largest number of the nine digits Number reads.
        private const int Nines = 999_999_999;

        // The text without the one plus sign a number may start with.
        private static string OneSign(string text) => text.StartsWith('+') ? text.Substring(1) : text;

        private static readonly string[] Units = { "", "second", "minute", "hour", "day", "week", "month", "year" };
        private static readonly string[] Months = CultureInfo.InvariantCulture.DateTimeFormat.MonthNames;

        public static string Friendly(RecurrenceRule r)
        {
            string unit = Units[Math.Clamp((int)r.Frequency, 0, 7)];
            if (unit.Length == 0)
                return "never";
            string text = r.Interval > 1 ? $"every {r.Interval} {unit}s" : $"every {unit}";
            if (r.ByMonth.Count > 0)
                text += " in " + Join(r.ByMonth.Select(m => m >= 1 && m <= 12 ? Months[m - 1]
                                                            : m.ToString(CultureInfo.InvariantCulture)));
            if (r.ByWeekNo.Count > 0)
                text += " in " + Numbered("week", r.ByWeekNo);
            if (r.ByYearDay.Count > 0)
                text += " on " + Numbered("day", r.ByYearDay) + " of the year";
            if (r.ByMonthDay.Count > 0)
                text += " on " + Numbered("day", r.ByMonthDay);
            if (r.ByDay.Count > 0 && r.BySetPos.Count > 0)
                text += $" on the {Join(r.BySetPos.Select(Ordinal))} {DaysText(r.ByDay)} of the {unit}";
            else if (r.ByDay.Count > 0)
                text += " on " + Join(r.ByDay.Select(d =>
                    (d.NthOccurrence == 0 ? "" : Ordinal(d.NthOccurrence) + " ") + d.Day));
            else if (r.BySetPos.Count > 0)
                text += $", the {Join(r.BySetPos.Select(Ordinal))} of each {unit}";
            foreach (var (name, list) in new[] { ("hour", r.ByHour), ("minute", r.ByMinute), ("second", r.BySecond) })
                if (list.Count > 0)
                    text += " at " + Numbered(name, list);
            if (r.EndType == EndType.Count)
                text += r.Count == 1 ? ", once" : $", {r.Count} times";
            else if (r.EndType == EndType.Until)
                text += ", until " + r.Until.ToString("yyyy-MM-dd HH:mm", CultureInfo.InvariantCulture);
            return text;
        }

        // Numbers of days or weeks as a reader says them: "day 1 and 15", "the last day", "week 1 and the
        // second last week".
        private static string Numbered(string unit, IEnumerable<int> numbers)
        {
            var all = numbers.ToList();
            var items = new List<string>();
            var counted = all.Where(n => n >= 0).Select(n => n.ToString(CultureInfo.InvariantCulture)).ToList();
            if (counted.Count > 0)
                items.Add($"{unit} {Join(counted)}");
            items.AddRange(all.Where(n => n < 0).Select(n => $"the {Ordinal(n)} {unit}"));
            return Join(items);
        }

        // The days a position picks among: "weekday" for Monday to Friday, "Monday or Friday" for others.
        private static string DaysText(IEnumerable<ByDay> days)
        {
            var set = days.Select(d => d.Day).Distinct().ToList();
            var group = Group(set);
            if (group == CalendarDay.Day || group == CalendarDay.WeekDay || group == CalendarDay.WeekendDay)
                return group == CalendarDay.Day ? "day" : group == CalendarDay.WeekDay ? "weekday" : "weekend day";
            var names = set.OrderBy(x => ((int)x + 6) % 7).Select(x => x.ToString()).ToList();
            return names.Count <= 1 ? string.Concat(names)
                : string.Join(", ", names.Take(names.Count - 1)) + " or " + names[^1];
        }

        // "first", "22nd"; one counted from the end "last", "second last", "7th last".
        private static string Ordinal(int n) => n switch
        {
            -1 => "last",
            1 => "first",
            2 => "second",
            3 => "third",
            4 => "fourth",
            5 => "fifth",
            < 0 => Ordinal(-n) + " last",
            _ => n.ToString(CultureInfo.InvariantCulture) +
                 (n % 100 is >= 11 and <= 13 ? "th" : (n % 10) switch { 1 => "st", 2 => "nd", 3 => "rd", _ => "th" }),
        };

        private static string Join(IEnumerable<string> items)
        {
            var all = items.ToList();
            return all.Count <= 1 ? string.Concat(all) : string.Join(", ", all.Take(all.Count - 1)) + " and " + all[^1];
        }

        // ---- patterns -------------------------------------------------------------------------------

        /// <summary>The rule of a pattern: the rule read while it says what it said then, else its own.</summary>
        public static IcalPattern ToIcal(RecurrencePattern pattern)
        {
            var own = Own(pattern);
            return pattern.AsRead is RuleRead read && (pattern.State() == read.State || own.ToString() == read.Said)
                ? new IcalPattern(read.Text) : own;
        }

        /// <summary>The rule of a pattern's fields alone.</summary>
        internal static IcalPattern Own(RecurrencePattern pattern)
        {
            var frequency = pattern switch
            {
                DailyRecurrencePattern d => d.Unit,
                WeeklyRecurrencePattern => FrequencyType.Weekly,
                MonthlyRecurrencePattern => FrequencyType.Monthly,
                YearlyRecurrencePattern => FrequencyType.Yearly,
                _ => throw new InvalidOperationException("a pattern of no known kind"),
            };
            var p = new IcalPattern(frequency, Math.Max(1, pattern.Interval));
            if (pattern.WeekStart >= CalendarDay.Monday && pattern.WeekStart <= CalendarDay.Sunday)
                p.FirstDayOfWeek = Day(pattern.WeekStart);
            if (pattern.Occurs > 0)
                p.Count = pattern.Occurs;
            else if (pattern.EndDate != default)
                p.Until = Cal(pattern.EndDate);
            switch (pattern)
            {
                case WeeklyRecurrencePattern w:
                    p.ByDay = (w.StartDays ?? Array.Empty<CalendarDay>()).SelectMany(Days).Distinct()
                        .Select(d => new WeekDay(d)).ToList();
                    break;
                case MonthlyRecurrencePattern m:
                    Within(p, m.StartOffset, m.StartPosition, m.StartDay);
                    break;
                case YearlyRecurrencePattern y:
                    if (y.StartMonth != CalendarMonth.None)
                        p.ByMonth = new List<int> { (int)y.StartMonth };
                    Within(p, y.StartOffset, y.StartPosition, y.StartDay);
                    break;
            }
            return p;
        }

        /// <summary>The text of a pattern's rule that Ical.Net does not write: the rule read and changed since
        /// (EditedRule), or one read with an INTERVAL or COUNT it cannot hold or with the parts of RFC 7529, as read
        /// while the pattern says what it said then; null for any other.</summary>
        public static string KeptRule(RecurrencePattern pattern) =>
            EditedRule(pattern) ?? (pattern.AsRead is RuleRead { WrittenAsRead: true } read ? read.Rule : null);

        /// <summary>The rule of a pattern read and changed since: the rule as read, but for the parts whose
        /// fields changed; null for a pattern not read, or saying what it said when read.</summary>
        private static string EditedRule(RecurrencePattern pattern)
        {
            if (pattern.AsRead is not RuleRead read || pattern.State() == read.State)
                return null;
            string own = Own(pattern).ToString();
            if (own == read.Said)
                return null;
            string text = Edited(read.Rule, read.Said, own,
                                 pattern is MonthlyRecurrencePattern or YearlyRecurrencePattern);
            // A part kept as read that RFC 5545 does not allow beside the parts changed is refused.
            if (LimitRules.Forbidden(RuleOf(text)) is string why && why != LimitRules.Forbidden(RuleOf(read.Rule)))
                throw new InvalidOperationException(
                    $"the recurrence pattern as changed makes the rule '{read.Rule}' read '{text}', " +
                    $"which keeps the parts " +
                    $"the pattern has no field for as read: {why}");
            return text;
        }

        // The parts a pattern's fields stand for together: its end, and its day of a month or a year.
        private static readonly HashSet<string> EndParts = new() { "COUNT", "UNTIL" },
            DayParts = new() { "BYMONTHDAY", "BYDAY", "BYSETPOS" };

        /// <summary>The rule read with the parts the pattern's own text gives otherwise now than when read
        /// (`then`, `now`) rewritten, with those their fields stand for together (`days`: the day of a month
        /// or a year): each in its place, one the rule had not where the first of its group stood, else after
        /// the others; a part the pattern gives no more is left out. The others stay as read, in their order.</summary>
        private static string Edited(string rule, string then, string now, bool days)
        {
            string Group(string name) =>
                EndParts.Contains(name) ? "COUNT" : days && DayParts.Contains(name) ? "BYDAY" : name;
            List<(string Group, string Name, string Part)> Parts(string text) => text.Split(';')
                .Select(p => p.Split('=')[0].Trim().ToUpperInvariant())
                .Zip(text.Split(';'), (n, p) => (Group(n), n, p)).ToList();
            var (read, before, after) = (Parts(rule), Parts(then), Parts(now));
            var changed = before.Concat(after).Select(p => p.Group).Distinct()
                .Where(g => !before.Where(p => p.Group == g).SequenceEqual(after.Where(p => p.Group == g))).ToHashSet();
            var parts = new List<string>();
            var placed = new HashSet<string>();
            IEnumerable<string> Anew(string group) => placed.Add(group)
                ? after.Where(p => p.Group == group && read.All(r => r.Name != p.Name)).Select(p => p.Part)
                : Enumerable.Empty<string>();
            foreach (var (group, name, part) in read)
            {
                if (!changed.Contains(group))
                {
                    parts.Add(part);
                    continue;
                }
                parts.AddRange(Anew(group));
                parts.AddRange(after.Where(p => p.Name == name).Select(p => p.Part));
            }
            foreach (var group in changed)
                parts.AddRange(Anew(group));
            return string.Join(";", parts);
        }

        // A day of the month: its number, or the n-th of a weekday (of a group of days, by position).
        private static void Within(IcalPattern p, int offset, DayPosition position, CalendarDay day)
        {
            var days = Days(day);
            if (position != DayPosition.None && days.Length == 1)
                p.ByDay = new List<WeekDay> { new WeekDay(days[0], Position(position)) };
            else if (position != DayPosition.None && days.Length > 1)
            {
                p.ByDay = days.Select(d => new WeekDay(d)).ToList();
                p.BySetPosition = new List<int> { Position(position) };
            }
            else if (offset != 0)
                p.ByMonthDay = new List<int> { offset };
        }

        /// <summary>The pattern of a rule Ical.Net read from the text given (its own text without one), which
        /// it writes back while it says the same.</summary>
        public static RecurrencePattern FromIcalPattern(IcalPattern p, string text) =>
            Read(FromIcal(p), text ?? p.ToString());

        /// <summary>The pattern of an RFC 5545 value (RuleOf), written back while it says the same.</summary>
        public static RecurrencePattern ReadPattern(string text) => Read(RuleOf(text), text);

        /// <summary>The rule of an RFC 5545 value: read by the model in the common form (ReadRule), and in letters
        /// of either case where its INTERVAL or COUNT is one Ical.Net cannot hold (UnheldRule), else by Ical.Net,
        /// which refuses what it cannot read.</summary>
        public static RecurrenceRule RuleOf(string text) =>
            ReadRule(text) ?? UnheldRule(text)
                ?? (Plain(text) is var plain && plain != text ? RuleOf(plain) : FromIcal(ReadIcal(text)));

        /// <summary>The pattern of a file's rule (ReadPattern); none for a rule that cannot be expanded (RuleFault),
        /// whose line the event keeps as read.</summary>
        public static RecurrencePattern FilePattern(string text) => RuleFault(text) == null ? ReadPattern(text) : null;

        /// <summary>The rule of a value whose INTERVAL or COUNT no rule honours (RuleValues.Unheld), its letters of
        /// either case; null for any other, which Ical.Net reads.</summary>
        public static RecurrenceRule UnheldRule(string text) =>
            ReadRule(text.ToUpperInvariant()) is { } rule && RuleValues.Unheld(rule) != null ? rule : null;

        private static RecurrencePattern Read(RecurrenceRule rule, string text)
        {
            var pattern = Pattern(rule);
            pattern.AsRead = new RuleRead(text, pattern);
            return pattern;
        }

        /// <summary>The pattern of a rule, by its frequency (a finer one than a day is a daily pattern in its
        /// own unit).</summary>
        private static RecurrencePattern Pattern(RecurrenceRule r)
        {
            RecurrencePattern pattern = r.Frequency switch
            {
                Frequency.Weekly => new WeeklyRecurrencePattern
                {
                    StartDays = r.ByDay.Select(d => Day(d.Day)).Distinct().ToArray(),
                },
                Frequency.Monthly => new MonthlyRecurrencePattern(),
                Frequency.Yearly => new YearlyRecurrencePattern
                {
                    StartMonth = r.ByMonth.Count > 0 ? (CalendarMonth)r.ByMonth[0] : CalendarMonth.None,
                },
                Frequency.Secondly or Frequency.Minutely or Frequency.Hourly =>
                    new DailyRecurrencePattern { Unit = Ical(r.Frequency) },
                _ => new DailyRecurrencePattern(),
            };
            pattern.Read(r.Interval, r.EndType == EndType.Count ? r.Count : null);
            pattern.WeekStart = Day(r.WeekStart);
            if (r.EndType == EndType.Until)
                pattern.EndDate = r.Until;
            if (pattern is MonthlyRecurrencePattern || pattern is YearlyRecurrencePattern)
            {
                int offset = r.ByMonthDay.Count > 0 ? r.ByMonthDay[0] : 0;
                var position = DayPosition.None;
                var day = CalendarDay.None;
                if (r.ByDay.Count == 1 && r.ByDay[0].NthOccurrence != 0)
                {
                    position = Position(r.ByDay[0].NthOccurrence);
                    day = Day(r.ByDay[0].Day);
                }
                else if (r.ByDay.Count > 0 && r.BySetPos.Count > 0)
                {
                    position = Position(r.BySetPos[0]);
                    day = Group(r.ByDay.Select(d => d.Day));
                }
                if (pattern is MonthlyRecurrencePattern m)
                    (m.StartOffset, m.StartPosition, m.StartDay) = (offset, position, day);
                else if (pattern is YearlyRecurrencePattern y)
                    (y.StartOffset, y.StartPosition, y.StartDay) = (offset, position, day);
            }
            return pattern;
        }
    }
}
