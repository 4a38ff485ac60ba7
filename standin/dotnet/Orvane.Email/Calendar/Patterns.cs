// The simple recurrence patterns of an appointment; each stands for one RRULE (IcalRules).
using System;

namespace Orvane.Email.Calendar.Recurrences
{
    /// <summary>Every Interval periods, ending after Occurs occurrences or at EndDate (neither: never).</summary>
    public abstract class RecurrencePattern
    {
        private int _interval = 1, _occurs;
        private DateTime _endDate;

        // A pattern steps by one period or more, and counts no fewer than none (0: it ends by no count); a
        // rule read from a file may say otherwise, and its pattern keeps what it says (Read).
        public int Interval
        {
            get => _interval;
            set => _interval = RuleValues.AtLeast(value, 1, nameof(Interval));
        }

        // A rule ends after a count or at a date, never both (RFC 5545 3.3.10): the last one set names how
        // the pattern ends, and clears the other.
        public int Occurs
        {
            get => _occurs;
            set => Count(RuleValues.AtLeast(value, 0, nameof(Occurs)));
        }

        private void Count(int value)
        {
            _occurs = value;
            if (value > 0)
                _endDate = default;
        }

        /// <summary>The interval and count of a rule read, whatever they are.</summary>
        internal void Read(int interval, int? occurs)
        {
            _interval = interval;
            if (occurs is int n)
                Count(n);
        }

        public DateTime EndDate
        {
            get => _endDate;
            set
            {
                _endDate = value;
                if (value != default)
                    _occurs = 0;
            }
        }

        public CalendarDay WeekStart { get; set; } = CalendarDay.Monday;

        // The rule a pattern was read from: while the pattern says what it said then, the rule is written
        // back as read, with the parts a pattern has no field for.
        internal RuleRead AsRead
        {
            get => _asRead;
            set => (_asRead, _text) = (value, default);
        }

        private RuleRead _asRead;

        // The text and the state it was made for: a loaded appointment asks for it on every save, and
        // Ical.Net makes it through a serializer.
        private (string State, string Text) _text;

        /// <summary>The rule's text: as read while the pattern is as read, else as a save writes it.</summary>
        public override string ToString()
        {
            string state = State();
            if (_text.Text == null || _text.State != state)
                _text = (state, AsRead is RuleRead read && read.State == state ? read.Rule : Written());
            return _text.Text;
        }

        /// <summary>The rule as a save writes it: Ical.Net's form of it, but for the parts kept as read.</summary>
        internal string Written() => IcalRules.KeptRule(this) ?? IcalRules.ToIcal(this).ToString();

        // Everything the text is made of, but the rule read.
        internal virtual string State() =>
            string.Join("|", GetType().Name, Interval, Occurs, EndDate.Ticks, (int)EndDate.Kind,
                        (int)WeekStart);

        /// <summary>What the pattern says now, to tell at a save whether it still says what it said when read:
        /// the same pattern in the same state, or one whose text is the same.</summary>
        internal object Said() => new Saying(this, State(), Copy());

        private sealed class Saying
        {
            private readonly RecurrencePattern _pattern, _then;
            private readonly string _state;

            public Saying(RecurrencePattern pattern, string state, RecurrencePattern then) =>
                (_pattern, _state, _then) = (pattern, state, then);

            public override bool Equals(object obj) =>
                obj is Saying other && ReferenceEquals(_pattern, other._pattern) &&
                (_state == other._state || _then.Written() == other._then.Written());

            public override int GetHashCode() => System.Runtime.CompilerServices.RuntimeHelpers.GetHashCode(_pattern);
        }

        /// <summary>A pattern of the same rule as read, with parts of its own.</summary>
        internal RecurrencePattern Copy()
        {
            var copy = (RecurrencePattern)MemberwiseClone();
            copy.OwnParts();
            return copy;
        }

        private protected virtual void OwnParts() { }
    }

    /// <summary>The rule a pattern was read from and what the pattern said then. The texts Ical.Net makes of
    /// them are made when a save first asks for them, not when the rule is read.</summary>
    internal sealed class RuleRead
    {
        private readonly RecurrencePattern _then;
        private string _text, _said;

        public RuleRead(string rule, RecurrencePattern pattern)
        {
            Rule = rule;
            State = pattern.State();
            _then = pattern.Copy();
        }

        // The pattern's state when read.
        public string State { get; }

        /// <summary>The rule as read.</summary>
        public string Rule { get; }

        /// <summary>Whether the rule holds what Ical.Net cannot write, and is written as read: an INTERVAL or COUNT
        /// it cannot hold, or the parts of RFC 7529 a Gregorian rule may hold.</summary>
        public bool WrittenAsRead => _asRead ??= IcalRules.UnheldRule(Rule) != null || IcalRules.Plain(Rule) != Rule;

        private bool? _asRead;

        /// <summary>The rule as Ical.Net writes it.</summary>
        public string Text => _text ??= new Ical.Net.DataTypes.RecurrencePattern(IcalRules.Plain(Rule)).ToString();

        /// <summary>The pattern's own text when read, without the rule's other parts.</summary>
        public string Said => _said ??= IcalRules.Own(_then).ToString();
    }

    public class DailyRecurrencePattern : RecurrencePattern
    {
        internal DailyRecurrencePattern() { }

        // A rule of a finer frequency (hourly, by the minute, by the second) counts in its own unit.
        internal Ical.Net.FrequencyType Unit { get; set; } = Ical.Net.FrequencyType.Daily;

        internal override string State() => base.State() + "|" + (int)Unit;

        public DailyRecurrencePattern(DateTime endDate) => EndDate = endDate;
        public DailyRecurrencePattern(int occurs) => Occurs = occurs;
        public DailyRecurrencePattern(DateTime endDate, int interval) : this(endDate) => Interval = interval;
        public DailyRecurrencePattern(int occurs, int interval) : this(occurs) => Interval = interval;
    }

    public class WeeklyRecurrencePattern : RecurrencePattern
    {
        internal WeeklyRecurrencePattern() { }

        public WeeklyRecurrencePattern(DateTime endDate) => EndDate = endDate;
        public WeeklyRecurrencePattern(int occurs) => Occurs = occurs;
        public WeeklyRecurrencePattern(DateTime endDate, int interval) : this(endDate) => Interval = interval;
        public WeeklyRecurrencePattern(int occurs, int interval) : this(occurs) => Interval = interval;

        public CalendarDay[] StartDays { get; set; } = Array.Empty<CalendarDay>();

        internal override string State() =>
            base.State() + "|" + (StartDays == null ? "-" : string.Join(",", Array.ConvertAll(StartDays, d => (int)d)));

        private protected override void OwnParts() => StartDays = (CalendarDay[])StartDays?.Clone();
    }

    /// <summary>On day StartOffset of the month, or on the StartPosition-th StartDay.</summary>
    public class MonthlyRecurrencePattern : RecurrencePattern
    {
        public MonthlyRecurrencePattern() { }

        public MonthlyRecurrencePattern(int startOffset, int interval)
        {
            StartOffset = startOffset;
            Interval = interval;
        }

        public MonthlyRecurrencePattern(DayPosition startPosition, CalendarDay startDay, int interval)
        {
            StartPosition = startPosition;
            StartDay = startDay;
            Interval = interval;
        }

        public CalendarDay StartDay { get; set; }
        public int StartOffset { get; set; }
        public DayPosition StartPosition { get; set; }

        internal override string State() => base.State() + $"|{(int)StartDay}|{StartOffset}|{(int)StartPosition}";
    }

    public class YearlyRecurrencePattern : RecurrencePattern
    {
        public YearlyRecurrencePattern() { }

        public YearlyRecurrencePattern(int startOffset, CalendarMonth startMonth)
        {
            StartOffset = startOffset;
            StartMonth = startMonth;
        }

        public YearlyRecurrencePattern(CalendarDay startDay, CalendarMonth startMonth, DayPosition startPosition)
        {
            StartDay = startDay;
            StartMonth = startMonth;
            StartPosition = startPosition;
        }

        public CalendarDay StartDay { get; set; }
        public int StartOffset { get; set; }
        public DayPosition StartPosition { get; set; }
        public CalendarMonth StartMonth { get; set; }

        internal override string State() =>
            base.State() + $"|{(int)StartDay}|{StartOffset}|{(int)StartPosition}|{(int)StartMonth}";
    }
}
