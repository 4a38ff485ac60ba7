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
                : rule.ByYearDay.Count > 0 && f is Frequency.Daily or Frequency.Weekly or Frequency.Monthly ? "BYYEARDAY"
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

        private static bool SetPosAlone(RecurrenceRule rule) =>
            rule.BySetPos.Count > 0 && rule.BySecond.Count + rule.ByMinute.Count + rule.ByHour.Count + rule.ByMonth.Count +
            rule.ByDay.Count + rule.ByMonthDay.Count + rule.ByYearDay.Count + rule.ByWeekNo.Count == 0;

        /// <summary>The rule whose dates (on the series' clock) `keep` limits to those of a rule with parts its
        /// frequency does not allow, as dateutil reads it: a number before a weekday of a rule finer than a
        /// month is passed by; BYSETPOS alone picks the one date of each period (1 or -1) or none; BYWEEKNO,
        /// BYYEARDAY and BYMONTHDAY where the frequency does not expand by them keep the days they name, of
        /// every day the period holds (not only the start's weekday or day of the month, as the rule without
        /// them would take). Null for a rule that gives no dates; `keep` null when nothing is left to limit (the
        /// rule then ends as the one read).</summary>
        public static RecurrenceRule Carrier(RecurrenceRule rule, DateTime start, out Func<DateTime, bool> keep)
        {
            var f = rule.Frequency;
            var c = new RecurrenceRule { Frequency = f, Interval = rule.Interval, WeekStart = rule.WeekStart };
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
            var weeks = f != Frequency.Yearly ? rule.ByWeekNo.ToList() : new List<int>();
            var yearDays = f is Frequency.Daily or Frequency.Weekly or Frequency.Monthly ? rule.ByYearDay.ToList() : new List<int>();
            var monthDays = f == Frequency.Weekly ? rule.ByMonthDay.ToList() : new List<int>();
            if (f == Frequency.Yearly && rule.ByDay.Any(d => d.NthOccurrence != 0))
                weeks = rule.ByWeekNo.ToList();
            c.ByWeekNo.AddRange(rule.ByWeekNo.Except(weeks));
            c.ByYearDay.AddRange(rule.ByYearDay.Except(yearDays));
            c.ByMonthDay.AddRange(rule.ByMonthDay.Except(monthDays));
            if (weeks.Count + yearDays.Count + monthDays.Count == 0)
                return c;
            if (c.BySetPos.Count > 0 && f is Frequency.Weekly or Frequency.Monthly or Frequency.Yearly)
                throw new NotSupportedException(
                    $"the rule {rule} picks by BYSETPOS among days that a part RFC 5545 does not allow in rules of " +
                    $"FREQ={f.ToString().ToUpperInvariant()} limits; such a rule is not expanded");
            // Every day of the period, where the rule without the limits would take the start's.
            if (f == Frequency.Weekly && c.ByDay.Count == 0)
                c.ByDay.AddRange(Enum.GetValues<DayOfWeek>().Select(d => new ByDay(d, 0)));
            if (f == Frequency.Monthly && c.ByDay.Count == 0 && c.ByMonthDay.Count == 0)
                c.ByMonthDay.AddRange(Enumerable.Range(1, 31));
            var masks = new Dictionary<int, bool[]>();
            int wkst = ((int)rule.WeekStart + 6) % 7;
            var startDay = start.Date;
            keep = d =>
            {
                d = d.Date;
                if (monthDays.Count > 0 && !Named(monthDays, d.Day, DateTime.DaysInMonth(d.Year, d.Month)))
                    return false;
                if (yearDays.Count > 0 && !Named(yearDays, d.DayOfYear, DateTime.IsLeapYear(d.Year) ? 366 : 365))
                    return false;
                if (weeks.Count == 0)
                    return true;
                // A week's days are numbered in the year its period starts in: a week from its start day, the
                // first from the series' start.
                int year = d.Year;
                if (f == Frequency.Weekly)
                {
                    var first = d.AddDays(-((((int)d.DayOfWeek + 6) % 7 - wkst + 7) % 7));
                    year = (first < startDay ? startDay : first).Year;
                }
                if (!masks.TryGetValue(year, out var mask))
                    masks[year] = mask = WeekMask(year, wkst, weeks);
                int i = (d - new DateTime(year, 1, 1)).Days;
                return i >= 0 && i < mask.Length && mask[i];
            };
            return c;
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
