// The behaviour of the MAPI calendar item's parts; their fields are the generated model's.
using System;
using System.Collections.Generic;
using System.Linq;
using Ical.Net;
using Orvane.Email.Calendar;
using Orvane.Email.Calendar.Recurrences;
using IcalPattern = Ical.Net.DataTypes.RecurrencePattern;

namespace Orvane.Email.Mapi
{
    public partial class MapiCalendarSaveOptions
    {
        public AppointmentSaveFormat SaveFormat
            => this is MapiCalendarMsgSaveOptions ? AppointmentSaveFormat.Msg : AppointmentSaveFormat.Ics;

        public static MapiCalendarSaveOptions FromSaveFormat(AppointmentSaveFormat saveFormat) => saveFormat switch
        {
            AppointmentSaveFormat.Ics => new MapiCalendarIcsSaveOptions(),
            AppointmentSaveFormat.Msg => new MapiCalendarMsgSaveOptions(),
            _ => throw new ArgumentOutOfRangeException(nameof(saveFormat), saveFormat, "no such save format"),
        };
    }

    /// <summary>The attendees of a meeting: a view over a calendar item (its recipients, those it sends
    /// nothing to, the two flags of its store), or values of its own until it is given to one.</summary>
    public partial class MapiCalendarAttendees
    {
        private readonly MapiCalendar _calendar;
        private bool _responseRequested, _notAllowPropose;
        private MapiRecipientCollection _recipients, _unsendable;

        public MapiCalendarAttendees() { }

        internal MapiCalendarAttendees(MapiCalendar calendar) => _calendar = calendar;

        internal static bool HasAny(MapiCalendar c) =>
            c.Recipients.Count > 0 || c.ResponseRequested || c.NotAllowPropose || c.HasUnsendable;

        // None clears the meeting's attendees; a calendar's own are copied, not shared.
        internal static void CopyInto(MapiCalendar c, MapiCalendarAttendees value)
        {
            if (value?._calendar == c)
                return;
            c.ResponseRequested = value?.ResponseRequested ?? false;
            c.NotAllowPropose = value?.NotAllowPropose ?? false;
            c.Recipients = MapiBags.Copies(value?.AppointmentRecipients);
            c.UnsendableRecipients = MapiBags.Copies(value?.AppointmentUnsendableRecipients);
        }

        public bool ResponseRequested
        {
            get => _calendar?.ResponseRequested ?? _responseRequested;
            set
            {
                if (_calendar != null)
                    _calendar.ResponseRequested = value;
                else
                    _responseRequested = value;
            }
        }

        public bool NotAllowPropose
        {
            get => _calendar?.NotAllowPropose ?? _notAllowPropose;
            set
            {
                if (_calendar != null)
                    _calendar.NotAllowPropose = value;
                else
                    _notAllowPropose = value;
            }
        }

        // A calendar's attendees are its recipients (None leaves it none).
        public MapiRecipientCollection AppointmentRecipients
        {
            get => _calendar != null ? _calendar.Recipients : _recipients;
            set
            {
                if (_calendar != null)
                    _calendar.Recipients = value ?? new MapiRecipientCollection();
                else
                    _recipients = value;
            }
        }

        public MapiRecipientCollection AppointmentUnsendableRecipients
        {
            get => _calendar != null ? _calendar.UnsendableRecipients : _unsendable;
            set
            {
                if (_calendar != null)
                    _calendar.UnsendableRecipients = value;
                else
                    _unsendable = value;
            }
        }
    }

    public partial class MapiElectronicAddress
    {
        public bool IsEmpty => string.IsNullOrEmpty(EmailAddress) && string.IsNullOrEmpty(FaxNumber) &&
                               string.IsNullOrEmpty(DisplayName);

        internal MapiElectronicAddress Copy() => (MapiElectronicAddress)MemberwiseClone();
    }

    public partial class MapiCalendarTimeZoneInfoCollection : List<MapiCalendarTimeZoneInfo>
    {
    }

    public partial class MapiCalendarTimeZoneRule
    {
        /// <summary>The transition in its year: the Position-th weekday of Month (a day's position 5 or
        /// LAST is the last one) at the rule's time; the start of the year when the rule says nothing.</summary>
        public DateTime Date
        {
            get
            {
                int year = Math.Clamp((int)Year, 1, 9999), month = Math.Clamp((int)Month, 1, 12);
                var time = new TimeSpan(0, Math.Min((int)Hour, 23), Math.Min((int)Minute, 59),
                                        Math.Min((int)Seconds, 59), Math.Min((int)Milliseconds, 999));
                if (Month == 0)
                    return new DateTime(year, 1, 1);
                int days = DateTime.DaysInMonth(year, month);
                int n = Position == DayPosition.None ? 1 : (int)Position;
                int day = Math.Min(1 + 7 * (n - 1), days);
                if (n >= 5)
                    day = days - 6;
                return new DateTime(year, month, day) + time;
            }
        }
    }

    /// <summary>A pattern from the text of an RRULE ("FREQ=WEEKLY;BYDAY=MO,FR", with or without "RRULE:").</summary>
    public static partial class MapiCalendarRecurrencePatternFactory
    {
        public static MapiCalendarRecurrencePattern FromString(string pattern)
        {
            if (pattern == null)
                throw new ArgumentNullException(nameof(pattern));
            string text = pattern.Trim();
            if (text.StartsWith("RRULE:", StringComparison.OrdinalIgnoreCase))
                text = text.Substring(6);
            if (IcalRules.UnheldRule(text) is RecurrenceRule read && RuleValues.Unheld(read) is string unheld)
                throw new ArgumentException($"'{text}' is no valid rule: {unheld}");
            var rule = IcalRules.ReadIcal(text);
            if (LimitRules.Forbidden(IcalRules.FromIcal(rule)) is string why)
                throw new ArgumentException($"'{text}' is no valid rule: {why}");
            MapiCalendarRecurrencePattern p;
            var days = Days(rule);
            switch (rule.Frequency)
            {
                case FrequencyType.Daily:
                    p = new MapiCalendarDailyRecurrencePattern
                    {
                        PatternType = MapiCalendarRecurrencePatternType.Day, Period = (uint)rule.Interval
                    };
                    break;
                case FrequencyType.Weekly:
                    p = new MapiCalendarWeeklyRecurrencePattern
                    {
                        PatternType = MapiCalendarRecurrencePatternType.Week, Period = (uint)rule.Interval,
                        DayOfWeek = days,
                    };
                    break;
                case FrequencyType.Monthly:
                case FrequencyType.Yearly:
                    p = MonthlyOf(rule, days);
                    break;
                default:
                    throw new NotSupportedException(
                        $"a MAPI recurrence repeats by days at the finest, not {rule.Frequency}");
            }
            p.Frequency = rule.Frequency switch
            {
                FrequencyType.Daily => MapiCalendarRecurrenceFrequency.Daily,
                FrequencyType.Weekly => MapiCalendarRecurrenceFrequency.Weekly,
                FrequencyType.Monthly => MapiCalendarRecurrenceFrequency.Monthly,
                _ => MapiCalendarRecurrenceFrequency.Yearly,
            };
            if (rule.Count is int count)
            {
                p.OccurrenceCount = (uint)count;
                p.EndType = MapiCalendarRecurrenceEndType.EndAfterNOccurrences;
            }
            else if (rule.Until != null)
            {
                p.EndDate = IcalRules.Net(rule.Until);
                p.EndType = MapiCalendarRecurrenceEndType.EndAfterDate;
            }
            else
                p.EndType = MapiCalendarRecurrenceEndType.NeverEnd;
            var lost = KeptRule.Lost(rule.ToString(), MapiPatterns.Made(p).ToString()).ToList();
            if (lost.Count > 0)
                throw new NotSupportedException(
                    $"'{text}' has {KeptRule.Named(lost)}, which a MAPI pattern cannot hold");
            return p;
        }

        // A monthly or yearly rule's pattern, by its day of the month or by its n-th weekday; a year is 12 months.
        private static MapiCalendarYearlyAndMonthlyRecurrencePattern MonthlyOf(IcalPattern rule,
                                                                             MapiCalendarDayOfWeek days)
        {
            bool nth = rule.ByDay.Count > 0
                && (rule.ByDay.Any(d => d.Offset != null) || rule.BySetPosition.Count > 0);
            var kind = nth
                ? (MapiCalendarYearlyAndMonthlyRecurrencePattern)new MapiCalendarMonthlyNthRecurrencePattern()
                : new MapiCalendarMonthlyRecurrencePattern();
            bool yearly = rule.Frequency == FrequencyType.Yearly;
            kind.PatternType = nth ? MapiCalendarRecurrencePatternType.MonthNth
                : MapiCalendarRecurrencePatternType.Month;
            kind.Period = (uint)Math.Min(rule.Interval * (yearly ? 12L : 1L), uint.MaxValue);
            kind.Day = rule.ByMonthDay.Count > 0 ? (uint)Math.Max(0, rule.ByMonthDay[0]) : 0;
            kind.DayOfWeek = days;
            int position = rule.ByDay.Select(d => d.Offset).FirstOrDefault(o => o != null) ??
                           (rule.BySetPosition.Count > 0 ? rule.BySetPosition[0] : 0);
            kind.Position = position < 0 ? DayPosition.Last : position >= 1 && position <= 4
                ? (DayPosition)position : DayPosition.None;
            // A yearly rule's month is the one it names (its first), else its item's start's.
            if (yearly && rule.ByMonth.Count > 0)
                kind.Month = rule.ByMonth[0];
            return kind;
        }

        // MAPI's day flags: Sunday 1, Monday 2, ... Saturday 64.
        private static MapiCalendarDayOfWeek Days(IcalPattern rule) =>
            rule.ByDay.Aggregate((MapiCalendarDayOfWeek)0,
                (all, d) => all | (MapiCalendarDayOfWeek)(1 << (int)d.DayOfWeek));
    }
}
