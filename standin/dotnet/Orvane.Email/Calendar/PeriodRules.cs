// Rules worked out here a week, a month or a year at a time, as dateutil works them out: those that pick by
// place (BYSETPOS), by day of the year or by week number, whose last periods and whole-year sets Ical.Net
// gets wrong (an UNTIL before the start's anniversary ends the year early, BYSETPOS picks within the start's
// month), and those read with parts their frequency does not allow (LimitRules).
using System;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Calendar.Recurrences
{
    internal static class PeriodRules
    {
        /// <summary>Whether the rule's dates are those of its periods (Dates) rather than Ical.Net's or those of a
        /// rule without its limits (LimitRules.Carrier).</summary>
        public static bool Takes(RecurrenceRule rule)
        {
            var f = rule.Frequency;
            if (f is not (Frequency.Weekly or Frequency.Monthly or Frequency.Yearly) || LimitRules.SetPosAlone(rule))
                return false;
            return rule.BySetPos.Count + rule.ByYearDay.Count + rule.ByWeekNo.Count > 0 ||
                   rule.ByMonthDay.Count > 0 && f == Frequency.Weekly;
        }

        /// <summary>What a rule selects in each period: its lists, with what its start gives where it names no
        /// day (RFC 5545 3.3.10: the month, day of the month or weekday of the start), and whether a day of a
        /// weekday list is one any of it names (RFC 5545) or one that its numbered and plain weekdays both name
        /// (dateutil's reading of a rule read with parts its frequency does not allow, kept for those).</summary>
        private sealed class Selection
        {
            public Selection(RecurrenceRule rule, DateTime start)
            {
                var f = rule.Frequency;
                bool days = rule.ByWeekNo.Count + rule.ByYearDay.Count + rule.ByMonthDay.Count + rule.ByDay.Count > 0;
                Months = rule.ByMonth.Count > 0 ? rule.ByMonth.ToHashSet()
                    : f == Frequency.Yearly && !days ? new HashSet<int> { start.Month } : new HashSet<int>();
                MonthDays = rule.ByMonthDay.Count > 0 || days || f == Frequency.Weekly
                    ? rule.ByMonthDay.ToList() : new List<int> { start.Day };
                Plain = rule.ByDay.Where(d => d.NthOccurrence == 0 || f == Frequency.Weekly).Select(d => d.Day)
                    .ToHashSet();
                if (!days && f == Frequency.Weekly)
                    Plain.Add(start.DayOfWeek);
                Nth = f == Frequency.Weekly ? new List<ByDay>() : rule.ByDay.Where(d => d.NthOccurrence != 0).ToList();
                Either = LimitRules.Forbidden(rule) == null;
                InYear = f == Frequency.Yearly && rule.ByMonth.Count == 0;
            }

            public HashSet<int> Months { get; }
            public List<int> MonthDays { get; }
            public HashSet<DayOfWeek> Plain { get; }
            public List<ByDay> Nth { get; }
            public bool Either { get; }
            public bool InYear { get; }
        }

        /// <summary>The clock times of a rule that Takes takes, from `start` on, in order, as dateutil gives
        /// them: each period's days that every part keeps (a weekday's number counted in the month, or in the year
        /// or its months named; none in a week), at each time its hours, minutes and seconds (else the start's)
        /// make, those its BYSETPOS picks; not those before the start, ending at its UNTIL, at the first whose
        /// `instant` is after `last`, or past the last year a date can have; an instant once. Not counted.</summary>
        public static IEnumerable<DateTime> Dates(RecurrenceRule rule, DateTime start, Func<DateTime, DateTime> instant,
                                                  DateTime? last)
        {
            var f = rule.Frequency;
            int wkst = ((int)rule.WeekStart + 6) % 7;
            var times = (from h in Or(rule.ByHour, start.Hour) from m in Or(rule.ByMinute, start.Minute)
                         from s in Or(rule.BySecond, start.Second) select new TimeSpan(h, m, s))
                .Distinct().OrderBy(t => t).ToList();
            var selection = new Selection(rule, start);
            var masks = new Dictionary<int, bool[]>();
            var firstWeek = start.Date.AddDays(-((((int)start.DayOfWeek + 6) % 7 - wkst + 7) % 7));
            var days = new List<DateTime>(366);
            var picked = new List<DateTime>();
            DateTime? previous = null;
            for (long period = 0; ; period++)
            {
                if (!Period(f, start, firstWeek, period * rule.Interval, period == 0, out var first, out int length))
                    yield break;
                if (last is DateTime l && instant(first) > l)
                    yield break;
                days.Clear();
                for (int i = 0; i < length; i++)
                {
                    var d = first.AddDays(i);
                    if (Kept(rule, selection, d, first.Year, wkst, masks))
                        days.Add(d);
                }
                Pick(rule, days, times, picked);
                foreach (var clock in picked)
                {
                    var at = DateTime.SpecifyKind(clock, start.Kind);
                    if (rule.EndType == EndType.Until && Until(rule, at, instant)
                        || last is DateTime l2 && instant(at) > l2)
                        yield break;
                    // A clock time a zone skips is moved on by the gap, onto the instant of a later one or past it.
                    if (at < start || instant(at) <= previous)
                        continue;
                    previous = instant(at);
                    yield return previous.Value;
                }
            }
        }

        // The first day and the length of a period `step` periods from the start's; false past the last year a
        // date can have. The first week is the start's days of it.
        private static bool Period(Frequency f, DateTime start, DateTime firstWeek, long step, bool atStart,
                                   out DateTime first, out int length)
        {
            first = default;
            length = 0;
            if (f == Frequency.Weekly)
            {
                if (step * 7 + 7 > (DateTime.MaxValue.Date - firstWeek).TotalDays)
                    return false;
                first = atStart ? start.Date : firstWeek.AddDays(step * 7);
                length = atStart ? 7 - (int)(start.Date - firstWeek).TotalDays : 7;
                return true;
            }
            if (f == Frequency.Monthly)
            {
                long index = start.Year * 12L + start.Month - 1 + step;
                if (index / 12 > DateTime.MaxValue.Year)
                    return false;
                first = new DateTime((int)(index / 12), (int)(index % 12) + 1, 1);
                length = DateTime.DaysInMonth(first.Year, first.Month);
                return true;
            }
            if (start.Year + step > DateTime.MaxValue.Year)
                return false;
            first = new DateTime((int)(start.Year + step), 1, 1);
            length = DateTime.IsLeapYear(first.Year) ? 366 : 365;
            return true;
        }

        // The clock times of a period's days that its BYSETPOS picks, in order: every one without it.
        private static void Pick(RecurrenceRule rule, List<DateTime> days, List<TimeSpan> times, List<DateTime> picked)
        {
            picked.Clear();
            if (rule.BySetPos.Count == 0)
            {
                picked.AddRange(from d in days from t in times select d + t);
                return;
            }
            foreach (int pos in rule.BySetPos)
            {
                // dateutil's positions: a day and a time of the period's, counted from either end.
                int n = times.Count, dayAt = pos < 0 ? FloorDiv(pos, n) : (pos - 1) / n;
                int timeAt = pos < 0 ? pos - dayAt * n : (pos - 1) % n;
                int at = dayAt < 0 ? days.Count + dayAt : dayAt;
                if (at >= 0 && at < days.Count && !picked.Contains(days[at] + times[timeAt]))
                    picked.Add(days[at] + times[timeAt]);
            }
            picked.Sort();
        }

        // Whether a date is after the rule's UNTIL, each compared as the series compares them.
        private static bool Until(RecurrenceRule rule, DateTime at, Func<DateTime, DateTime> instant) =>
            rule.Until.Kind == DateTimeKind.Utc ? instant(at) > rule.Until : at > rule.Until;

        private static IEnumerable<int> Or(List<int> list, int value) => list.Count > 0 ? list : new[] { value };

        private static int FloorDiv(int a, int b) => a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);

        // Whether every day part of the rule keeps the day; weeks are numbered in the year its period starts in.
        private static bool Kept(RecurrenceRule rule, Selection s, DateTime d, int periodYear, int wkst,
                                 Dictionary<int, bool[]> masks)
        {
            if (s.Months.Count > 0 && !s.Months.Contains(d.Month))
                return false;
            if (rule.ByWeekNo.Count > 0)
            {
                if (!masks.TryGetValue(periodYear, out var mask))
                    masks[periodYear] = mask = WeekMask(periodYear, wkst, rule.ByWeekNo);
                int i = (d - new DateTime(periodYear, 1, 1)).Days;
                if (i < 0 || i >= mask.Length || !mask[i])
                    return false;
            }
            bool plain = s.Plain.Contains(d.DayOfWeek), nth = s.Nth.Any(b => NthOf(s.InYear, b, d));
            bool weekday = s.Either && s.Plain.Count > 0 && s.Nth.Count > 0 ? plain || nth
                : (s.Plain.Count == 0 || plain) && (s.Nth.Count == 0 || nth);
            if (!weekday)
                return false;
            if (s.MonthDays.Count > 0 && !Named(s.MonthDays, d.Day, DateTime.DaysInMonth(d.Year, d.Month)))
                return false;
            return rule.ByYearDay.Count == 0
                || Named(rule.ByYearDay, d.DayOfYear, DateTime.IsLeapYear(d.Year) ? 366 : 365);
        }

        // Whether a day is the n-th weekday of its month, or of its year (a yearly rule without BYMONTH).
        private static bool NthOf(bool inYear, ByDay b, DateTime d)
        {
            if (b.Day != d.DayOfWeek)
                return false;
            int place = inYear ? d.DayOfYear : d.Day;
            int length = inYear ? (DateTime.IsLeapYear(d.Year) ? 366 : 365) : DateTime.DaysInMonth(d.Year, d.Month);
            int n = b.NthOccurrence;
            return n > 0 ? (place - 1) / 7 + 1 == n : (length - place) / 7 + 1 == -n;
        }
        // Whether a number of a list names the place of a day in a span of `length` days, counted from its start
        // or (negative) from its end.
        internal static bool Named(List<int> numbers, int place, int length) =>
            numbers.Contains(place) || numbers.Contains(place - length - 1);

        /// <summary>The days of a year (and of the week after it) that a BYWEEKNO list names, with weeks that
        /// start on `wkst` (0 for Monday), as dateutil marks them, its readings at the ends of the year
        /// included (the last week of the year before counts by that year's length).</summary>
        internal static bool[] WeekMask(int year, int wkst, List<int> weeks)
        {
            int yearLength = DateTime.IsLeapYear(year) ? 366 : 365;
            int yearWeekday = Weekday(year);
            var mask = new bool[yearLength + 14];
            int WeekdayAt(int i) => (yearWeekday + i) % 7;
            void Mark(int i)
            {
                for (int j = 0; j < 7; j++)
                {
                    mask[i++] = true;
                    if (WeekdayAt(i) == wkst)
                        break;
                }
            }
            int firstStart = (7 - yearWeekday + wkst) % 7, week1 = firstStart;
            int weekYearLength;
            if (week1 >= 4)
            {
                week1 = 0;
                weekYearLength = yearLength + (yearWeekday - wkst + 7) % 7;
            }
            else
                weekYearLength = yearLength - week1;
            int weekCount = weekYearLength / 7 + weekYearLength % 7 / 4;
            foreach (int number in weeks)
            {
                int n = number < 0 ? number + weekCount + 1 : number;
                if (n < 1 || n > weekCount)
                    continue;
                int i = week1;
                if (n > 1)
                {
                    i = week1 + (n - 1) * 7;
                    if (week1 != firstStart)
                        i -= 7 - firstStart;
                }
                Mark(i);
            }
            if (weeks.Contains(1))
            {
                // Week 1 of the next year, when it starts in this one.
                int i = week1 + weekCount * 7;
                if (week1 != firstStart)
                    i -= 7 - firstStart;
                if (i < yearLength)
                    Mark(i);
            }
            if (week1 != 0 && year > 1)
            {
                // The days before week 1 are of the last week of the year before.
                int lastWeek = -1;
                if (!weeks.Contains(-1))
                {
                    int lastWeekday = Weekday(year - 1);
                    int lastWeek1 = (7 - lastWeekday + wkst) % 7;
                    int lastLength = DateTime.IsLeapYear(year - 1) ? 366 : 365;
                    lastWeek = lastWeek1 >= 4 ? 52 + (lastLength + (lastWeekday - wkst + 7) % 7) % 7 / 4
                        : 52 + (yearLength - week1) % 7 / 4;
                }
                if (weeks.Contains(lastWeek))
                    for (int i = 0; i < week1; i++)
                        mask[i] = true;
            }
            return mask;
        }

        // The weekday of the first of January, 0 for Monday.
        private static int Weekday(int year) => ((int)new DateTime(year, 1, 1).DayOfWeek + 6) % 7;
    }
}
