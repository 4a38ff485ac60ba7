// Recurrence rules, their selectors and the calendar recurrence; the rules' text form and their
// expansion into dates are Ical.Net's (IcalRules converts each way).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using System.Xml.Linq;

namespace Orvane.Email.Calendar.Recurrences
{
    /// <summary>One weekday of a rule, every one of them in the period or its n-th (negative from the end).</summary>
    public class ByDay
    {
        internal ByDay(DayOfWeek day, int nth)
        {
            Day = day;
            NthOccurrence = nth;
        }

        internal DayOfWeek Day { get; }

        public int NthOccurrence { get; set; }

        public bool IsAllOccurrences => NthOccurrence == 0;

        public override bool Equals(object obj) => obj is ByDay d && d.Day == Day && d.NthOccurrence == NthOccurrence;

        public override int GetHashCode() => HashCode.Combine(Day, NthOccurrence);

        public override string ToString() => IcalRules.DayText(this);
    }

    public class ByDayCollection : List<ByDay>
    {
        internal ByDayCollection() { }

        public new int Add(ByDay byDay)
        {
            base.Add(byDay);
            return Count - 1;
        }
    }

    public class ByNumberCollection : List<int>
    {
        internal ByNumberCollection() { }

        public new int Add(int value)
        {
            base.Add(value);
            return Count - 1;
        }

        public void Add(int[] values) => AddRange(values ?? throw new ArgumentNullException(nameof(values)));
    }

    public class DateCollection : List<DateTime>
    {
        internal DateCollection() { }

        internal DateCollection(IEnumerable<DateTime> dates) : base(dates) { }
    }

    /// <summary>The numbers a caller gives a rule or a pattern, refused where no rule can honour them.</summary>
    internal static class RuleValues
    {
        public static int AtLeast(int value, int least, string member) =>
            (int)Within(value, least, int.MaxValue, member);

        public static long Within(long value, long least, long most, string member) =>
            value < least ? throw new ArgumentOutOfRangeException(member,
                $"a recurrence's {member} is at least {least}, not {value}")
            : value > most ? throw new ArgumentOutOfRangeException(member,
                $"a recurrence's {member} is at most {most}, not {value}")
            : value;

        /// <summary>What RFC 5545 3.3.10 says a rule's INTERVAL and COUNT are, positive numbers, where the rule
        /// holds another, said for an error; null for a rule whose numbers are so.</summary>
        public static string Unheld(RecurrenceRule rule) =>
            rule.Interval < 1 ? $"RFC 5545 allows no INTERVAL={rule.Interval}: a rule's INTERVAL is a positive number"
            : rule.EndType == EndType.Count && rule.Count < 1
                ? $"RFC 5545 allows no COUNT={rule.Count}: a rule's COUNT is a positive number"
            : null;
    }

    /// <summary>One RRULE or EXRULE: a frequency, an interval, an end and the selector lists.</summary>
    public class RecurrenceRule
    {
        public RecurrenceRule() { }

        public Frequency Frequency { get; set; } = Frequency.Daily;

        public int Interval
        {
            get => _interval;
            set => _interval = RuleValues.AtLeast(value, 1, nameof(Interval));
        }

        public EndType EndType { get; set; } = EndType.None;

        // A count or an end date set makes the rule end by it, which is what setting it asks for.
        public int Count
        {
            get => _count;
            set => (_count, EndType) = (RuleValues.AtLeast(value, 1, nameof(Count)), EndType.Count);
        }

        /// <summary>The interval and count of a rule read from a file, whatever they are (a rule of a file is
        /// kept as read; one whose numbers RuleValues.Unheld names gives no dates).</summary>
        internal void Read(int interval, int? count)
        {
            _interval = interval;
            if (count is int n)
                (_count, EndType) = (n, EndType.Count);
        }

        private int _interval = 1;

        public DateTime Until
        {
            get => _until;
            set => (_until, EndType) = (value, EndType.Until);
        }

        private int _count;
        private DateTime _until;
        public ByNumberCollection BySecond { get; } = new ByNumberCollection();
        public ByNumberCollection ByMinute { get; } = new ByNumberCollection();
        public ByNumberCollection ByHour { get; } = new ByNumberCollection();
        public ByNumberCollection ByMonth { get; } = new ByNumberCollection();
        public ByDayCollection ByDay { get; } = new ByDayCollection();
        public ByNumberCollection BySetPos { get; } = new ByNumberCollection();
        public ByNumberCollection ByMonthDay { get; } = new ByNumberCollection();
        public ByNumberCollection ByYearDay { get; } = new ByNumberCollection();
        public ByNumberCollection ByWeekNo { get; } = new ByNumberCollection();

        // Monday unless the text names another week start.
        internal DayOfWeek WeekStart { get; set; } = DayOfWeek.Monday;

        // A rule made to carry the dates that the parts of a rule read from a file limit (LimitRules.Carrier):
        // it selects as that rule does, though it holds none of those parts.
        internal bool CarriesLimits { get; init; }

        /// <summary>The rule as a reader would say it, e.g. "every 2 weeks on Monday and Friday, 6 times".</summary>
        public string FriendlyText => IcalRules.Friendly(this);

        /// <summary>The RFC 5545 value, e.g. "FREQ=WEEKLY;INTERVAL=2;COUNT=6;BYDAY=MO,FR".</summary>
        public override string ToString() => IcalRules.ToIcal(this).ToString();

        /// <summary>The rule of a line's value; `line` names the line in an error. A rule with a part RFC 5545
        /// does not allow in its frequency is refused, but for one `asRead` from an event, which is kept.</summary>
        internal static RecurrenceRule Parse(string text, string line, bool asRead)
        {
            if (string.IsNullOrWhiteSpace(text))
                throw new FormatException($"the {line} holds no rule");
            // A rule that cannot be expanded is refused naming the part; Ical.Net's refusals in its own words where
            // the model finds nothing first.
            if (IcalRules.RuleFault(text, out var rule) is string fault)
                throw new FormatException($"the {line}, '{text}', cannot be read: {fault}");
            if (!asRead && (RuleValues.Unheld(rule) ?? LimitRules.Forbidden(rule)) is string why)
                throw new FormatException($"the {line}, '{text}', cannot be read: {why}");
            return rule;
        }
    }

    public class RecurrenceRuleCollection : List<RecurrenceRule>
    {
        internal RecurrenceRuleCollection() { }

        public RecurrenceRule Add()
        {
            var rule = new RecurrenceRule();
            base.Add(rule);
            return rule;
        }

        public new int Add(RecurrenceRule rule)
        {
            base.Add(rule);
            return Count - 1;
        }
    }

    /// <summary>A start, rules and dates in and out; its text is the iCalendar lines DTSTART, DTEND,
    /// RRULE, EXRULE, RDATE and EXDATE.</summary>
    public class CalendarRecurrence
    {
        public CalendarRecurrence() { }

        public CalendarRecurrence(string pattern) => Read(pattern ?? throw new ArgumentNullException(nameof(pattern)));

        /// <summary>The recurrence of an event's lines as read: a rule with a part RFC 5545 does not allow in its
        /// frequency is kept, and expanded as readers expand it (the part as a limit).</summary>
        internal static CalendarRecurrence OfEvent(string lines)
        {
            var r = new CalendarRecurrence { AsRead = true };
            r.Read(lines);
            return r;
        }

        internal bool AsRead { get; private set; }

        public DateTime StartDate { get; set; }
        public DateTime EndDate { get; set; }
        public RecurrenceRuleCollection RRules { get; } = new RecurrenceRuleCollection();
        public RecurrenceRuleCollection ExRules { get; } = new RecurrenceRuleCollection();
        public DateCollection RDates { get; } = new DateCollection();
        public DateCollection ExDates { get; } = new DateCollection();

        // The zone of a start that is a clock time (DTSTART;TZID=...): its rules run in that zone and
        // its dates are instants; none for a floating or UTC start.
        internal string TimeZoneId { get; set; }

        // An open rule without an end date stops here rather than running on.
        internal const int OpenLimit = 1000;

        // No expansion gives more dates than this: one that would is refused, not cut short.
        internal const int MaxDates = 100_000;

        // Nor steps through more periods of its rules than ten for each date it may give, on its way to a
        // range far from its start.
        internal const int MaxSteps = 10 * MaxDates;

        // Nor a rule more dates in one period than this before its filters pick among them.
        internal const int MaxCandidates = MaxDates;

        public DateCollection GenerateOccurrences() => Occurrences(null, null, null);
        public DateCollection GenerateOccurrences(int nNextOccurrences) => Occurrences(null, null, nNextOccurrences);
        public DateCollection GenerateOccurrences(DateTime rangeStart, DateTime rangeEnd) =>
            Occurrences(rangeStart, rangeEnd, null);
        public DateCollection GenerateOccurrences(DateTime rangeStart, DateTime rangeEnd, int nNextOccurrences) =>
            Occurrences(rangeStart, rangeEnd, nNextOccurrences);

        public static CalendarRecurrence FromiCalendar(string pattern) => new CalendarRecurrence(pattern);

        /// <summary>An XML form whose elements are named after the iCalendar lines and hold their values,
        /// e.g. &lt;recurrence&gt;&lt;dtstart&gt;20240101T090000Z&lt;/dtstart&gt;
        /// &lt;rrule&gt;FREQ=DAILY&lt;/rrule&gt;&lt;/recurrence&gt;.</summary>
        public static CalendarRecurrence FromRecurrence(string xmlString)
        {
            var root = XElement.Parse(xmlString ?? throw new ArgumentNullException(nameof(xmlString)));
            var text = new StringBuilder();
            foreach (var e in root.Elements())
                text.Append(e.Name.LocalName.ToUpperInvariant()).Append(':').Append(e.Value.Trim()).Append("\r\n");
            return new CalendarRecurrence(text.ToString());
        }

        public string ToiCalendar()
        {
            var text = new StringBuilder();
            void Line(string name, string value) => text.Append(name).Append(value).Append("\r\n");
            if (StartDate != default)
                Line("DTSTART", IcalRules.DateValue(StartDate, TimeZoneId));
            if (EndDate != default)
                Line("DTEND", IcalRules.DateValue(EndDate, TimeZoneId));
            foreach (var r in RRules)
                Line("RRULE:", r.ToString());
            foreach (var r in ExRules)
                Line("EXRULE:", r.ToString());
            foreach (var d in RDates)
                Line("RDATE", IcalRules.DateValue(d, TimeZoneId));
            foreach (var d in ExDates)
                Line("EXDATE", IcalRules.DateValue(d, TimeZoneId));
            return text.ToString();
        }

        public bool Equals(CalendarRecurrence other) => other != null && other.ToiCalendar() == ToiCalendar();

        public override bool Equals(object obj) => obj is CalendarRecurrence r && Equals(r);

        public override int GetHashCode() => ToiCalendar().GetHashCode();

        private void Read(string pattern)
        {
            var dated = new List<(string head, string value, DateCollection into)>();
            int number = 0;
            foreach (var raw in pattern.Replace("\r\n ", "").Replace("\n ", "").Split('\n'))
            {
                number++;
                string line = raw.Trim();
                if (line.Length == 0)
                    continue;
                // The value starts after the first colon outside a quoted parameter value (a TZID may hold one).
                var content = new IcsLine(line, number);
                if (content.Head.Length == line.Length)  // a bare rule is an RRULE
                {
                    RRules.Add(RecurrenceRule.Parse(line, $"rule on line {number}", AsRead));
                    continue;
                }
                string head = content.Head, value = content.Value;
                string name = head.Split(';')[0].ToUpperInvariant();
                switch (name)
                {
                    case "DTSTART":
                        StartDate = IcalRules.ParseDate(head, value);
                        TimeZoneId = StartDate.Kind == DateTimeKind.Utc ? null : IcalRules.Param(head, "TZID");
                        ZoneOf(head, TimeZoneId);
                        break;
                    case "DTEND": dated.Add((head, value, null)); break;
                    case "RRULE": RRules.Add(RecurrenceRule.Parse(value, $"RRULE on line {number}", AsRead)); break;
                    case "EXRULE": ExRules.Add(RecurrenceRule.Parse(value, $"EXRULE on line {number}", AsRead)); break;
                    case "RDATE": dated.Add((head, value, RDates)); break;
                    case "EXDATE": dated.Add((head, value, ExDates)); break;
                    default: throw new FormatException($"'{name}' is not a line of a recurrence");
                }
            }
            // A date in the start's zone (or floating) is a clock time of the series; one in another zone
            // is taken as its instant.
            foreach (var (head, value, into) in dated)
            {
                string tzid = IcalRules.Param(head, "TZID");
                var zone = tzid != null && tzid != TimeZoneId ? ZoneOf(head, tzid) : null;
                // A period's start is its instance (RFC 5545 3.8.5.2): start/end and start/duration alike.
                bool periods = into == RDates
                    && string.Equals(IcalRules.Param(head, "VALUE"), "PERIOD", StringComparison.OrdinalIgnoreCase);
                var dates = value.Split(',').Select(v => IcalRules.ParseDate(head, periods ? v.Split('/')[0] : v))
                    .Select(d => zone != null ? IcalRules.Instant(d, zone) : d);
                if (into == null)
                    EndDate = dates.First();
                else
                    into.AddRange(dates);
            }
        }

        private static NodaTime.DateTimeZone ZoneOf(string head, string tzid) =>
            tzid == null ? null
                : IcalRules.ZoneOrNull(tzid)
                    ?? throw new FormatException($"the TZID '{tzid}' of {head} names no time zone");

        private DateCollection Occurrences(DateTime? from, DateTime? to, int? count)
        {
            if (count < 0)
                throw new ArgumentOutOfRangeException("nNextOccurrences", "the count of occurrences is negative");
            DateTime? end = to ?? (EndDate != default ? EndDate : null);
            int limit = count ?? (end == null && RRules.Any(r => r.EndType == EndType.None) ? OpenLimit : int.MaxValue);
            var result = new DateCollection();
            foreach (var d in IcalRules.Expand(this, from, end))
            {
                if (result.Count == limit)
                    break;
                if (result.Count == MaxDates)
                    throw new ArgumentOutOfRangeException(
                        count != null ? "nNextOccurrences" : to != null ? "rangeEnd" : null,
                        $"the recurrence gives more than {MaxDates} dates; " +
                        $"ask for fewer with nNextOccurrences or a shorter range");
                result.Add(d);
            }
            return result;
        }
    }
}
