// The dates of the rules most calendars hold, worked out here a period at a time on the series' clock:
// a rule by the day, week, month or year that selects by month, day of the month, weekday and time of day
// (Ical.Net places the times of a zone's day of change an hour off). Ical.Net
// expands the others; doing these here costs a few date sums a date, not a zone look-up and a
// conversion of Ical.Net's values for each.
using System;
using System.Collections.Generic;

namespace Orvane.Email.Calendar.Recurrences
{
    internal static class ClockRules
    {
        /// <summary>Whether the rule is one of those worked out here. An UNTIL of another kind than an unzoned
        /// start (a date or a clock time beside a UTC start, UTC beside a floating one) is taken as the time it
        /// writes, as PeriodRules takes it.</summary>
        public static bool Handles(RecurrenceRule rule)
        {
            if (rule.Frequency is not (Frequency.Daily or Frequency.Weekly or Frequency.Monthly or Frequency.Yearly))
                return false;
            if (rule.Interval < 1 || rule.EndType == EndType.Count && rule.Count < 0)
                return false;
            if (rule.BySetPos.Count + rule.ByYearDay.Count + rule.ByWeekNo.Count > 0)
                return false;
            foreach (var (list, most) in new[] { (rule.ByHour, 23), (rule.ByMinute, 59), (rule.BySecond, 59) })
                foreach (int n in list)
                    if (n < 0 || n > most)
                        return false;
            if (rule.Frequency == Frequency.Weekly && rule.ByMonthDay.Count > 0)
                return false;
            foreach (int m in rule.ByMonth)
                if (m < 1 || m > 12)
                    return false;
            foreach (int d in rule.ByMonthDay)
                if (d == 0 || d < -31 || d > 31)
                    return false;
            foreach (var d in rule.ByDay)
            {
                // The n-th weekday of a month or a year only (RFC 5545 3.3.10).
                int limit = rule.Frequency == Frequency.Monthly || rule.ByMonth.Count > 0 ? 5 : 53;
                if (d.NthOccurrence != 0 && (rule.Frequency is Frequency.Daily or Frequency.Weekly ||
                                             Math.Abs(d.NthOccurrence) > limit))
                    return false;
            }
            return true;
        }

        /// <summary>The clock times of the rule from `start` on, in order: each period's days that its
        /// selectors keep, at each time of day its hours, minutes and seconds make (else the start's), those
        /// before the start left out (a start the rule does not select is not one of its dates), ending at its
        /// count, or at the first clock time whose `instant` (as the series compares it) is after `last`; an instant
        /// once, counted once.</summary>
        public static IEnumerable<DateTime> Dates(RecurrenceRule rule, DateTime start, Func<DateTime, DateTime> instant,
                                                  DateTime? last)
        {
            var kind = start.Kind;
            var times = new SortedSet<TimeSpan> { start.TimeOfDay };
            if (rule.ByHour.Count + rule.ByMinute.Count + rule.BySecond.Count > 0)
            {
                times.Clear();
                foreach (int h in rule.ByHour.Count > 0 ? rule.ByHour : new List<int> { start.Hour })
                    foreach (int m in rule.ByMinute.Count > 0 ? rule.ByMinute : new List<int> { start.Minute })
                        foreach (int s in rule.BySecond.Count > 0 ? rule.BySecond : new List<int> { start.Second })
                            times.Add(new TimeSpan(h, m, s));
            }
            var day = start.Date;
            int given = 0;
            DateTime? previous = null;
            var months = new bool[13];
            foreach (int m in rule.ByMonth)
                months[m] = true;
            bool anyMonth = rule.ByMonth.Count == 0;
            bool selectsDays = rule.ByMonthDay.Count > 0 || rule.ByDay.Count > 0;
            var days = new List<DateTime>(31);
            for (long period = 0; ; period++)
            {
                days.Clear();
                if (!Period(rule, day, period, months, anyMonth, selectsDays, days))
                    yield break;
                foreach (var d in days)
                {
                    foreach (var time in times)
                    {
                        var at = DateTime.SpecifyKind(d + time, kind);
                        if (at < start)
                            continue;
                        // A clock time a zone skips is moved on by the gap, onto the instant of a later one or
                        // past it: each instant is given once, in order.
                        var compared = instant(at);
                        if (compared <= previous)
                            continue;
                        if (last is DateTime l && compared > l)
                            yield break;
                        if (rule.EndType == EndType.Count && given == rule.Count)
                            yield break;
                        given++;
                        previous = compared;
                        yield return compared;
                    }
                }
            }
        }

        // The days of the period-th period of the rule from the one the start is in, in order; false past
        // the last day a date can have.
        private static bool Period(RecurrenceRule rule, DateTime start, long period, bool[] months, bool anyMonth,
                                   bool selectsDays, List<DateTime> days)
        {
            long step = period * rule.Interval;
            switch (rule.Frequency)
            {
                case Frequency.Daily:
                {
                    if (step > (DateTime.MaxValue.Date - start).TotalDays)
                        return false;
                    var d = start.AddDays(step);
                    if ((anyMonth || months[d.Month]) && MonthDay(rule, d) && WeekDay(rule, d, 0, 0))
                        days.Add(d);
                    return true;
                }
                case Frequency.Weekly:
                {
                    var first = start.AddDays(-(((int)start.DayOfWeek - (int)rule.WeekStart + 7) % 7));
                    if (step * 7 + 6 > (DateTime.MaxValue.Date - first).TotalDays)
                        return false;
                    first = first.AddDays(step * 7);
                    for (int i = 0; i < 7; i++)
                    {
                        var d = first.AddDays(i);
                        bool chosen = rule.ByDay.Count == 0 ? d.DayOfWeek == start.DayOfWeek : WeekDay(rule, d, 0, 0);
                        if (chosen && (anyMonth || months[d.Month]))
                            days.Add(d);
                    }
                    return true;
                }
                case Frequency.Monthly:
                {
                    long index = start.Year * 12L + start.Month - 1 + step;
                    if (index / 12 > DateTime.MaxValue.Year)
                        return false;
                    int year = (int)(index / 12), month = (int)(index % 12) + 1;
                    if (anyMonth || months[month])
                        MonthDays(rule, start, year, month, selectsDays, false, days);
                    return true;
                }
                default:
                {
                    if (start.Year + step > DateTime.MaxValue.Year)
                        return false;
                    int year = (int)(start.Year + step);
                    if (!anyMonth)
                    {
                        for (int m = 1; m <= 12; m++)
                            if (months[m])
                                MonthDays(rule, start, year, m, selectsDays, false, days);
                    }
                    else if (selectsDays)
                    {
                        for (int m = 1; m <= 12; m++)
                            MonthDays(rule, start, year, m, true, true, days);
                    }
                    else
                        MonthDays(rule, start, year, start.Month, false, false, days);
                    return true;
                }
            }
        }

        // The days of a month that the rule keeps: those its day selectors name (an n-th weekday counted in
        // the month, or in the year when `inYear`), else the start's day of the month when the month has it.
        private static void MonthDays(RecurrenceRule rule, DateTime start, int year, int month, bool selectsDays,
                                      bool inYear, List<DateTime> days)
        {
            int length = DateTime.DaysInMonth(year, month);
            if (!selectsDays)
            {
                if (start.Day <= length)
                    days.Add(new DateTime(year, month, start.Day));
                return;
            }
            var first = new DateTime(year, month, 1);
            int yearLength = inYear ? (DateTime.IsLeapYear(year) ? 366 : 365) : 0;
            for (int i = 0; i < length; i++)
            {
                var d = first.AddDays(i);
                if (!MonthDay(rule, d))
                    continue;
                bool kept = inYear ? WeekDay(rule, d, d.DayOfYear, yearLength) : WeekDay(rule, d, d.Day, length);
                if (kept)
                    days.Add(d);
            }
        }

        private static bool MonthDay(RecurrenceRule rule, DateTime d)
        {
            if (rule.ByMonthDay.Count == 0)
                return true;
            int length = DateTime.DaysInMonth(d.Year, d.Month);
            foreach (int n in rule.ByMonthDay)
                if (n == d.Day || n < 0 && length + 1 + n == d.Day)
                    return true;
            return false;
        }

        // Whether the day is one of the rule's weekdays; an n-th one counts its place among the weekdays of
        // the same name in a span of `length` days where the day is the `place`-th.
        private static bool WeekDay(RecurrenceRule rule, DateTime d, int place, int length)
        {
            if (rule.ByDay.Count == 0)
                return true;
            foreach (var b in rule.ByDay)
            {
                if (b.Day != d.DayOfWeek)
                    continue;
                int n = b.NthOccurrence;
                if (n == 0 || n > 0 && (place - 1) / 7 + 1 == n || n < 0 && (length - place) / 7 + 1 == -n)
                    return true;
            }
            return false;
        }
    }
}
