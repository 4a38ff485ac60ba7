// The parts RFC 5545 3.3.10 does not allow in a rule of a frequency, and how a rule read with one is
// expanded all the same: as dateutil expands it, each such part a limit on the dates of the rule without
// it, so that a file holding one gives the dates its other readers give.
using System;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Calendar.Recurrences
{
    internal static class LimitRules
    {
        /// <summary>What RFC 5545 3.3.10 does not allow the rule to hold, said for an error; null for a rule
        /// that holds none of it.</summary>
        public static string Forbidden(RecurrenceRule rule)
        {
            var f = rule.Frequency;
            string name = "FREQ=" + f.ToString().ToUpperInvariant();
            var nth = rule.ByDay.FirstOrDefault(d => d.NthOccurrence != 0);
            string part = rule.ByWeekNo.Count > 0 && f != Frequency.Yearly ? "BYWEEKNO"
                : rule.ByYearDay.Count > 0 && f is Frequency.Daily or Frequency.Weekly or Frequency.Monthly
                    ? "BYYEARDAY"
                : rule.ByMonthDay.Count > 0 && f == Frequency.Weekly ? "BYMONTHDAY"
                : nth != null && f is not (Frequency.Monthly or Frequency.Yearly) ? $"BYDAY with a number ({nth})"
                : null;
            if (part != null)
                return $"RFC 5545 allows no {part} in rules of {name}";
            if (nth != null && rule.ByWeekNo.Count > 0)
                return $"RFC 5545 allows no BYDAY with a number ({nth}) in rules of {name} with BYWEEKNO";
            if (SetPosAlone(rule))
                return $"RFC 5545 allows BYSETPOS only with another BY part, and the rule of {name} has none";
            return null;
        }

        /// <summary>The first part of a rule's text that names a time of day (BYHOUR, BYMINUTE, BYSECOND), which
        /// RFC 5545 3.3.10 allows no rule of a start on a date; null for a rule without one.</summary>
        public static string TimeOfDayPart(string rule) =>
            rule.Split(';').Select(p => p.Split('=')[0].Trim().ToUpperInvariant())
                .FirstOrDefault(n => n is "BYHOUR" or "BYMINUTE" or "BYSECOND");

        private static bool SetPosAlone(RecurrenceRule rule) =>
            rule.BySetPos.Count > 0 && rule.BySecond.Count + rule.ByMinute.Count + rule.ByHour.Count +
            rule.ByMonth.Count + rule.ByDay.Count + rule.ByMonthDay.Count + rule.ByYearDay.Count +
            rule.ByWeekNo.Count == 0;

        /// <summary>For a rule with parts its frequency does not allow that ByPeriods does not take: the rule
        /// whose dates (on the series' clock) `keep` limits to those dateutil gives. A number before a weekday of
        /// a rule finer than a month is passed by; BYSETPOS alone picks the one date of each period (1 or -1) or
        /// none; BYWEEKNO and BYYEARDAY keep the days they name of a rule by the day or finer. Null for a rule
        /// that gives no dates; `keep` null when nothing is left to limit (the rule then ends as the one
        /// read).</summary>
        public static RecurrenceRule Carrier(RecurrenceRule rule, out Func<DateTime, bool> keep)
        {
            var f = rule.Frequency;
            var c = new RecurrenceRule
            {
                Frequency = f, Interval = rule.Interval, WeekStart = rule.WeekStart, CarriesLimits = true
            };
            if (rule.EndType == EndType.Until)
                c.Until = rule.Until;
            else if (rule.EndType == EndType.Count)
                c.Count = rule.Count;
            c.BySecond.AddRange(rule.BySecond);
            c.ByMinute.AddRange(rule.ByMinute);
            c.ByHour.AddRange(rule.ByHour);
            c.ByMonth.AddRange(rule.ByMonth);
            bool inPeriod = f is Frequency.Monthly or Frequency.Yearly;
            c.ByDay.AddRange(rule.ByDay.Select(d => inPeriod ? d : new ByDay(d.Day, 0)).Distinct());
            keep = null;
            if (SetPosAlone(rule))
                return rule.BySetPos.Contains(1) || rule.BySetPos.Contains(-1) ? c : null;
            c.BySetPos.AddRange(rule.BySetPos);
            c.ByMonthDay.AddRange(rule.ByMonthDay);
            // Weeks are numbered here in a rule by the day or finer alone (ByPeriods takes the others).
            var weeks = rule.ByWeekNo.ToList();
            var yearDays = f == Frequency.Daily ? rule.ByYearDay.ToList() : new List<int>();
            if (f != Frequency.Daily)
                c.ByYearDay.AddRange(rule.ByYearDay);
            if (weeks.Count + yearDays.Count == 0)
                return c;
            // A day is one period or more of a finer rule: the limits keep or drop each period whole.
            var masks = new Dictionary<int, bool[]>();
            int wkst = ((int)rule.WeekStart + 6) % 7;
            keep = d =>
            {
                d = d.Date;
                if (yearDays.Count > 0 && !Named(yearDays, d.DayOfYear, DateTime.IsLeapYear(d.Year) ? 366 : 365))
                    return false;
                if (weeks.Count == 0)
                    return true;
                if (!masks.TryGetValue(d.Year, out var mask))
                    masks[d.Year] = mask = WeekMask(d.Year, wkst, weeks);
                return mask[d.DayOfYear - 1];
            };
            return c;
        }

        /// <summary>Whether the rule's limits fall on the days of a week, a month or a year, which its periods
        /// then give (Dates) rather than a rule without them.</summary>
        public static bool ByPeriods(RecurrenceRule rule) =>
            rule.Frequency is Frequency.Weekly or Frequency.Monthly or Frequency.Yearly && !SetPosAlone(rule) &&
            (rule.ByWeekNo.Count > 0 &&
             (rule.Frequency != Frequency.Yearly || rule.ByDay.Any(d => d.NthOccurrence != 0)) ||
             rule.ByYearDay.Count > 0 && rule.Frequency != Frequency.Yearly ||
             rule.ByMonthDay.Count > 0 && rule.Frequency == Frequency.Weekly);

        /// <summary>The clock times of a rule that ByPeriods takes, from `start` on, in order, as dateutil gives
        /// them: each period's days that every part keeps (a weekday's number counted in the month, or in the year
        /// or its months named; none in a week), at each time its hours, minutes and seconds (else the start's)
        /// make, those its BYSETPOS picks; not those before the start, ending at its UNTIL, at the first whose
        /// `instant` is after `last`, or past the last year a date can have. Not counted.</summary>
        public static IEnumerable<DateTime> Dates(RecurrenceRule rule, DateTime start, Func<DateTime, DateTime> instant,
                                                  DateTime? last)
        {
            var f = rule.Frequency;
            int wkst = ((int)rule.WeekStart + 6) % 7;
            var times = (from h in Or(rule.ByHour, start.Hour) from m in Or(rule.ByMinute, start.Minute)
                         from s in Or(rule.BySecond, start.Second) select new TimeSpan(h, m, s))
                .Distinct().OrderBy(t => t).ToList();
            var plain = rule.ByDay.Where(d => d.NthOccurrence == 0 || f == Frequency.Weekly).Select(d => d.Day)
                .ToHashSet();
            var nth = f == Frequency.Weekly ? new List<ByDay>() : rule.ByDay.Where(d => d.NthOccurrence != 0).ToList();
            var masks = new Dictionary<int, bool[]>();
            var firstWeek = start.Date.AddDays(-((((int)start.DayOfWeek + 6) % 7 - wkst + 7) % 7));
            var days = new List<DateTime>(366);
            var picked = new List<DateTime>();
            for (long period = 0; ; period++)
            {
                long step = period * rule.Interval;
                DateTime first;
                int length;
                if (f == Frequency.Weekly)
                {
                    if (step * 7 + 7 > (DateTime.MaxValue.Date - firstWeek).TotalDays)
                        yield break;
                    first = period == 0 ? start.Date : firstWeek.AddDays(step * 7);
                    length = period == 0 ? 7 - (int)(start.Date - firstWeek).TotalDays : 7;
                }
                else if (f == Frequency.Monthly)
                {
                    long index = start.Year * 12L + start.Month - 1 + step;
                    if (index / 12 > DateTime.MaxValue.Year)
                        yield break;
                    first = new DateTime((int)(index / 12), (int)(index % 12) + 1, 1);
                    length = DateTime.DaysInMonth(first.Year, first.Month);
                }
                else
                {
                    if (start.Year + step > DateTime.MaxValue.Year)
                        yield break;
                    first = new DateTime((int)(start.Year + step), 1, 1);
                    length = DateTime.IsLeapYear(first.Year) ? 366 : 365;
                }
                if (last is DateTime l && instant(first) > l)
                    yield break;
                days.Clear();
                for (int i = 0; i < length; i++)
                {
                    var d = first.AddDays(i);
                    if (Kept(rule, d, first.Year, plain, nth, wkst, masks))
                        days.Add(d);
                }
                picked.Clear();
                if (rule.BySetPos.Count == 0)
                    picked.AddRange(from d in days from t in times select d + t);
                else
                {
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
                foreach (var clock in picked)
                {
                    var at = DateTime.SpecifyKind(clock, start.Kind);
                    if (rule.EndType == EndType.Until && Until(rule, at, instant)
                        || last is DateTime l2 && instant(at) > l2)
                        yield break;
                    if (at >= start)
                        yield return instant(at);
                }
            }
        }

        // Whether a date is after the rule's UNTIL, each compared as the series compares them.
        private static bool Until(RecurrenceRule rule, DateTime at, Func<DateTime, DateTime> instant) =>
            rule.Until.Kind == DateTimeKind.Utc ? instant(at) > rule.Until : at > rule.Until;

        private static IEnumerable<int> Or(List<int> list, int value) => list.Count > 0 ? list : new[] { value };

        private static int FloorDiv(int a, int b) => a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);

        // Whether every day part of the rule keeps the day; weeks are numbered in the year its period starts in.
        private static bool Kept(RecurrenceRule rule, DateTime d, int periodYear, HashSet<DayOfWeek> plain,
                                 List<ByDay> nth, int wkst, Dictionary<int, bool[]> masks)
        {
            if (rule.ByMonth.Count > 0 && !rule.ByMonth.Contains(d.Month))
                return false;
            if (rule.ByWeekNo.Count > 0)
            {
                if (!masks.TryGetValue(periodYear, out var mask))
                    masks[periodYear] = mask = WeekMask(periodYear, wkst, rule.ByWeekNo);
                int i = (d - new DateTime(periodYear, 1, 1)).Days;
                if (i < 0 || i >= mask.Length || !mask[i])
                    return false;
            }
            if (plain.Count > 0 && !plain.Contains(d.DayOfWeek))
                return false;
            if (nth.Count > 0 && !nth.Any(b => NthOf(rule, b, d)))
                return false;
            if (rule.ByMonthDay.Count > 0 && !Named(rule.ByMonthDay, d.Day, DateTime.DaysInMonth(d.Year, d.Month)))
                return false;
            return rule.ByYearDay.Count == 0
                || Named(rule.ByYearDay, d.DayOfYear, DateTime.IsLeapYear(d.Year) ? 366 : 365);
        }

        // Whether a day is the n-th weekday of its month (of its year in a yearly rule without BYMONTH).
        private static bool NthOf(RecurrenceRule rule, ByDay b, DateTime d)
        {
            if (b.Day != d.DayOfWeek)
                return false;
            bool inYear = rule.Frequency == Frequency.Yearly && rule.ByMonth.Count == 0;
            int place = inYear ? d.DayOfYear : d.Day;
            int length = inYear ? (DateTime.IsLeapYear(d.Year) ? 366 : 365) : DateTime.DaysInMonth(d.Year, d.Month);
            int n = b.NthOccurrence;
            return n > 0 ? (place - 1) / 7 + 1 == n : (length - place) / 7 + 1 == -n;
        }

        // Whether a number of a list names the place of a day in a span of `length` days, counted from its start
        // or (negative) from its end.
        private static bool Named(List<int> numbers, int place, int length) =>
            numbers.Contains(place) || numbers.Contains(place - length - 1);

        /// <summary>The days of a year (and of the week after it) that a BYWEEKNO list names, with weeks that
        /// start on `wkst` (0 for Monday), as dateutil marks them, its readings at the ends of the year
        /// included (the last week of the year before counts by that year's length).</summary>
        private static bool[] WeekMask(int year, int wkst, List<int> weeks)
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
