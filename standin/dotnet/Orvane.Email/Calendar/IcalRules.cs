// The one place where rules, patterns and dates of the model meet Ical.Net's: conversions each way,
// the iCalendar date text and the expansion of a recurrence.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using Ical.Net;
using Ical.Net.CalendarComponents;
using Ical.Net.DataTypes;
using IcalPattern = Ical.Net.DataTypes.RecurrencePattern;

namespace Orvane.Email.Calendar.Recurrences
{
    internal static class IcalRules
    {
        // ---- dates --------------------------------------------------------------------------------

        /// <summary>A model date as Ical.Net's: UTC stays UTC, any other kind is a floating clock time.</summary>
        public static CalDateTime Cal(DateTime d, bool hasTime = true) =>
            d.Kind == DateTimeKind.Utc ? new CalDateTime(d, CalDateTime.UtcTzId, hasTime) : new CalDateTime(d, null, hasTime);

        /// <summary>Ical.Net's date as the model's: UTC with its kind, a zoned or floating time as its clock time.</summary>
        public static DateTime Net(CalDateTime c) =>
            c == null ? default : c.IsUtc ? DateTime.SpecifyKind(c.AsUtc, DateTimeKind.Utc)
                                          : DateTime.SpecifyKind(c.Value, DateTimeKind.Unspecified);

        /// <summary>The parameters and value of a date line, from its name on: ":20240105T093000Z", or
        /// ";TZID=Europe/Berlin:20240105T093000" for a clock time of a zoned recurrence.</summary>
        public static string DateValue(DateTime d, string zone = null) =>
            (d.Kind != DateTimeKind.Utc && zone != null ? ";TZID=" + zone : "") +
            ":" + d.ToString("yyyyMMdd'T'HHmmss", CultureInfo.InvariantCulture) + (d.Kind == DateTimeKind.Utc ? "Z" : "");

        /// <summary>The value of a parameter of a line head ("DTSTART;TZID=Europe/Berlin"), null when it has none.</summary>
        public static string Param(string head, string name)
        {
            foreach (var part in head.Split(';').Skip(1))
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
            var tzdb = NodaTime.DateTimeZoneProviders.Tzdb;
            var zone = tzdb.GetZoneOrNull(id);
            if (zone != null)
                return zone;
            var windows = NodaTime.TimeZones.TzdbDateTimeZoneSource.Default.WindowsMapping.PrimaryMapping;
            return windows.TryGetValue(id, out var iana) ? tzdb.GetZoneOrNull(iana) : null;
        }

        public static NodaTime.DateTimeZone Zone(string id) =>
            ZoneOrNull(id) ?? throw new ArgumentException($"no time zone '{id}'", nameof(id));

        /// <summary>A clock time in a zone as its instant (UTC); a UTC value is already one. A clock time
        /// that the zone skips moves forward by the gap; one it repeats is its earlier instant.</summary>
        public static DateTime Instant(DateTime d, NodaTime.DateTimeZone zone) =>
            d.Kind == DateTimeKind.Utc || zone == null ? d
                : NodaTime.LocalDateTime.FromDateTime(DateTime.SpecifyKind(d, DateTimeKind.Unspecified))
                    .InZoneLeniently(zone).ToDateTimeUtc();

        public static DateTime ParseDate(string head, string value)
        {
            value = value.Trim();
            bool utc = value.EndsWith("Z", StringComparison.OrdinalIgnoreCase);
            string digits = utc ? value.Substring(0, value.Length - 1) : value;
            string[] forms = { "yyyyMMdd'T'HHmmss", "yyyyMMdd'T'HHmm", "yyyyMMdd" };
            if (!DateTime.TryParseExact(digits, forms, CultureInfo.InvariantCulture, DateTimeStyles.None, out var d))
                throw new FormatException($"'{value}' is no iCalendar date in {head}");
            return DateTime.SpecifyKind(d, utc ? DateTimeKind.Utc : DateTimeKind.Unspecified);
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

        private static CalendarDay Group(IEnumerable<DayOfWeek> days)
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

        public static string DayText(ByDay d) => (d.NthOccurrence != 0 ? d.NthOccurrence.ToString(CultureInfo.InvariantCulture) : "") +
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
            p.ByDay = r.ByDay.Select(d => d.NthOccurrence != 0 ? new WeekDay(d.Day, d.NthOccurrence) : new WeekDay(d.Day)).ToList();
            p.BySetPosition = r.BySetPos.ToList();
            p.ByMonthDay = r.ByMonthDay.ToList();
            p.ByYearDay = r.ByYearDay.ToList();
            p.ByWeekNo = r.ByWeekNo.ToList();
            return p;
        }

        public static RecurrenceRule FromIcal(IcalPattern p)
        {
            var r = new RecurrenceRule { Frequency = Net(p.Frequency), Interval = p.Interval, WeekStart = p.FirstDayOfWeek };
            if (p.Count is int n)
            {
                r.EndType = EndType.Count;
                r.Count = n;
            }
            else if (p.Until != null)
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

        private static readonly string[] Units = { "", "second", "minute", "hour", "day", "week", "month", "year" };
        private static readonly string[] Months = CultureInfo.InvariantCulture.DateTimeFormat.MonthNames;

        public static string Friendly(RecurrenceRule r)
        {
            string unit = Units[Math.Clamp((int)r.Frequency, 0, 7)];
            if (unit.Length == 0)
                return "never";
            string text = r.Interval > 1 ? $"every {r.Interval} {unit}s" : $"every {unit}";
            if (r.ByMonth.Count > 0)
                text += " in " + Join(r.ByMonth.Select(m => m >= 1 && m <= 12 ? Months[m - 1] : m.ToString(CultureInfo.InvariantCulture)));
            if (r.ByMonthDay.Count > 0)
                text += " on day " + Join(r.ByMonthDay.Select(d => d.ToString(CultureInfo.InvariantCulture)));
            if (r.ByDay.Count > 0)
                text += " on " + Join(r.ByDay.Select(d => (d.NthOccurrence == 0 ? "" : Ordinal(d.NthOccurrence) + " ") + d.Day));
            if (r.EndType == EndType.Count)
                text += r.Count == 1 ? ", once" : $", {r.Count} times";
            else if (r.EndType == EndType.Until)
                text += ", until " + r.Until.ToString("yyyy-MM-dd HH:mm", CultureInfo.InvariantCulture);
            return text;
        }

        private static string Ordinal(int n) => n switch
        {
            -1 => "last", 1 => "first", 2 => "second", 3 => "third", 4 => "fourth", 5 => "fifth",
            _ => n < 0 ? $"{-n}. from the end" : $"{n}.",
        };

        private static string Join(IEnumerable<string> items)
        {
            var all = items.ToList();
            return all.Count <= 1 ? string.Concat(all) : string.Join(", ", all.Take(all.Count - 1)) + " and " + all[^1];
        }

        // ---- patterns -------------------------------------------------------------------------------

        public static IcalPattern ToIcal(RecurrencePattern pattern)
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
            return pattern.Read != null && p.ToString() == pattern.ReadAs ? new IcalPattern(pattern.Read.ToString()) : p;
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

        /// <summary>The pattern of a rule, by its frequency (a finer one than a day is a daily pattern in its own unit).</summary>
        public static RecurrencePattern FromIcalPattern(IcalPattern p)
        {
            RecurrencePattern pattern = p.Frequency switch
            {
                FrequencyType.Weekly => new WeeklyRecurrencePattern
                {
                    StartDays = p.ByDay.Select(d => Day(d.DayOfWeek)).Distinct().ToArray(),
                },
                FrequencyType.Monthly => new MonthlyRecurrencePattern(),
                FrequencyType.Yearly => new YearlyRecurrencePattern
                {
                    StartMonth = p.ByMonth.Count > 0 ? (CalendarMonth)p.ByMonth[0] : CalendarMonth.None,
                },
                FrequencyType.Secondly or FrequencyType.Minutely or FrequencyType.Hourly =>
                    new DailyRecurrencePattern { Unit = p.Frequency },
                _ => new DailyRecurrencePattern(),
            };
            pattern.Interval = p.Interval;
            pattern.WeekStart = Day(p.FirstDayOfWeek);
            if (p.Count is int n)
                pattern.Occurs = n;
            else if (p.Until != null)
                pattern.EndDate = Net(p.Until);
            if (pattern is MonthlyRecurrencePattern || pattern is YearlyRecurrencePattern)
            {
                int offset = p.ByMonthDay.Count > 0 ? p.ByMonthDay[0] : 0;
                var position = DayPosition.None;
                var day = CalendarDay.None;
                if (p.ByDay.Count == 1 && p.ByDay[0].Offset is int nth)
                {
                    position = Position(nth);
                    day = Day(p.ByDay[0].DayOfWeek);
                }
                else if (p.ByDay.Count > 0 && p.BySetPosition.Count > 0)
                {
                    position = Position(p.BySetPosition[0]);
                    day = Group(p.ByDay.Select(d => d.DayOfWeek));
                }
                if (pattern is MonthlyRecurrencePattern m)
                    (m.StartOffset, m.StartPosition, m.StartDay) = (offset, position, day);
                else if (pattern is YearlyRecurrencePattern y)
                    (y.StartOffset, y.StartPosition, y.StartDay) = (offset, position, day);
            }
            pattern.ReadAs = ToIcal(pattern).ToString();
            pattern.Read = new IcalPattern(p.ToString());
            return pattern;
        }

        // ---- expansion ------------------------------------------------------------------------------

        /// <summary>The start times of a recurrence from its start on (or from `from`), in order, up to `to`
        /// inclusive, as Ical.Net expands its rules and dates. A zoned recurrence gives instants (UTC): its
        /// UNTIL, EXDATE, RDATE and window are instants too (RFC 5545 3.3.10); a floating or UTC one keeps
        /// its kind.</summary>
        public static IEnumerable<DateTime> Expand(CalendarRecurrence r, DateTime? from, DateTime? to)
        {
            var zone = r.StartDate.Kind != DateTimeKind.Utc ? ZoneOrNull(r.TimeZoneId) : null;
            // Rules that step by elapsed time run on the instants of a zoned series: Ical.Net, stepping its
            // clock, would go back and forth through the hour that the clock repeats in autumn.
            bool elapsed = zone != null && r.RRules.Count > 0 && r.RRules.Concat(r.ExRules).All(x => Step(x) > 0);
            CalDateTime At(DateTime d) => zone == null || d.Kind == DateTimeKind.Utc ? Cal(d)
                : elapsed ? Cal(Instant(d, zone))
                : new CalDateTime(DateTime.SpecifyKind(d, DateTimeKind.Unspecified), zone.Id, true);
            // The end as the series compares it: an instant for a zoned or UTC start, else a clock time.
            DateTime? end = to is DateTime t
                ? zone != null ? Instant(t, zone)
                  : r.StartDate.Kind == DateTimeKind.Utc ? DateTime.SpecifyKind(t, DateTimeKind.Utc)
                  : DateTime.SpecifyKind(t, DateTimeKind.Unspecified)
                : null;
            // The end also bounds each rule's search, as an UNTIL of its own would: a rule that never
            // matches then stops there rather than searching to the end of the calendar.
            IcalPattern Bounded(RecurrenceRule rule)
            {
                var p = ToIcal(rule);
                if (end is DateTime bound && (p.Until == null || Net(p.Until) > bound))
                    p.Until = Cal(bound);
                return p;
            }
            var seriesStart = from is DateTime near && end is DateTime far ? Nearer(r, zone, near, far) : null;
            var e = new CalendarEvent { DtStart = seriesStart ?? At(r.StartDate) };
            // A recurrence may have several rules and exception rules, which RFC 5545 still reads.
#pragma warning disable CS0618
            foreach (var rule in r.RRules)
                e.RecurrenceRules.Add(Bounded(rule));
            foreach (var rule in r.ExRules)
                e.ExceptionRules.Add(Bounded(rule));
#pragma warning restore CS0618
            foreach (var d in r.RDates)
                e.RecurrenceDates.Add(At(d));
            foreach (var d in r.ExDates)
                e.ExceptionDates.Add(At(d));
            var calendar = new Ical.Net.Calendar();
            calendar.Events.Add(e);
            CalDateTime start = from is DateTime f ? zone != null ? At(f) : Cal(f) : null;
            var occurrences = UpToTheEnd(e.GetOccurrences(start, null))
                .Select(o => zone != null ? DateTime.SpecifyKind(o.Period.StartTime.AsUtc, DateTimeKind.Utc) : Net(o.Period.StartTime));
            return end is DateTime last ? occurrences.TakeWhile(d => d <= last) : occurrences;
        }

        // The least length of one period of each frequency, in seconds.
        private static long Period(Frequency f) => f switch
        {
            Frequency.Secondly => 1,
            Frequency.Minutely => 60,
            Frequency.Hourly => 3600,
            Frequency.Daily => 86400 - 3600,
            Frequency.Weekly => 7 * 86400 - 3600,
            Frequency.Monthly => 28 * 86400 - 3600,
            _ => 365 * 86400 - 3600,
        };

        private static bool Filters(RecurrenceRule rule) =>
            rule.BySecond.Count + rule.ByMinute.Count + rule.ByHour.Count + rule.ByMonth.Count + rule.ByDay.Count +
            rule.BySetPos.Count + rule.ByMonthDay.Count + rule.ByYearDay.Count + rule.ByWeekNo.Count > 0;

        // A rule of seconds, minutes or hours with no count and nothing that filters gives the instants
        // start + k * step; its step in seconds, else 0.
        private static long Step(RecurrenceRule rule) =>
            rule.EndType == EndType.Count || Filters(rule) || rule.Interval < 1 ? 0
                : rule.Frequency switch
                {
                    Frequency.Secondly or Frequency.Minutely or Frequency.Hourly => Period(rule.Frequency) * rule.Interval,
                    _ => 0,
                };

        /// <summary>A start for the search of a window far from the series' start, null to search from the
        /// start. When every rule steps by a fixed time, the search starts at the last date start + k * steps
        /// at or before the window's start, which gives the same dates in the window. Otherwise the search steps
        /// through the periods from the start, and one that would step through too many is refused.</summary>
        private static CalDateTime Nearer(CalendarRecurrence r, NodaTime.DateTimeZone zone, DateTime from, DateTime to)
        {
            // Seconds, minutes and hours step in elapsed time: a zoned series in its instants.
            DateTime Frame(DateTime d) =>
                zone != null ? Instant(d, zone)
                : r.StartDate.Kind == DateTimeKind.Utc ? DateTime.SpecifyKind(d, DateTimeKind.Utc)
                : DateTime.SpecifyKind(d, DateTimeKind.Unspecified);
            DateTime start = Frame(r.StartDate), near = Frame(from), far = Frame(to);
            var rules = r.RRules.Concat(r.ExRules).ToList();
            long common = 1;
            try
            {
                foreach (var rule in rules)
                {
                    long step = Step(rule);
                    if (step == 0)
                    {
                        common = 0;
                        break;
                    }
                    common = checked(common / Gcd(common, step) * step);
                }
            }
            catch (OverflowException)
            {
                return null;  // a step past any window: the search is short anyway
            }
            if (common == 0)
                Bound(rules, Frame, start, near > start ? near : start, far);
            if (common == 0 || rules.Count == 0 || near <= start)
                return null;
            // A zoned series steps through its instants (Expand), so its later start is one as well.
            long k = (long)(near - start).TotalSeconds / common;
            return k > 0 ? Cal(start.AddSeconds((double)k * common)) : null;
        }

        private static long Gcd(long a, long b) => b == 0 ? a : Gcd(b, a % b);

        // The periods a rule steps through before the window gives its first date: all of them up to the
        // end of its search when it filters, else those before the window (each later one is a date).
        private static void Bound(List<RecurrenceRule> rules, Func<DateTime, DateTime> frame, DateTime start, DateTime near, DateTime far)
        {
            foreach (var rule in rules)
            {
                var last = Filters(rule) ? far : near;
                if (rule.EndType == EndType.Until && frame(rule.Until) < last)
                    last = frame(rule.Until);
                double periods = (last - start).TotalSeconds / ((double)Period(rule.Frequency) * Math.Max(1, rule.Interval));
                if (rule.EndType == EndType.Count && !Filters(rule))
                    periods = Math.Min(periods, rule.Count);
                if (periods > CalendarRecurrence.MaxSteps)
                    throw new ArgumentOutOfRangeException("rangeStart",
                        $"the rule {rule} steps through more than {CalendarRecurrence.MaxSteps} periods from the start " +
                        "of the recurrence to the range; ask for a range nearer its start");
            }
        }

        // Ical.Net ends a rule that has no more dates before the calendar's last day with this error.
        private static IEnumerable<Occurrence> UpToTheEnd(IEnumerable<Occurrence> occurrences)
        {
            using var it = occurrences.GetEnumerator();
            while (true)
            {
                bool more;
                try
                {
                    more = it.MoveNext();
                }
                catch (Ical.Net.Evaluation.EvaluationOutOfRangeException)
                {
                    more = false;
                }
                if (!more)
                    yield break;
                yield return it.Current;
            }
        }
    }
}
