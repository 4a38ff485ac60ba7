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

        internal static bool SetPosAlone(RecurrenceRule rule) =>
            rule.BySetPos.Count > 0 && rule.BySecond.Count + rule.ByMinute.Count + rule.ByHour.Count +
            rule.ByMonth.Count + rule.ByDay.Count + rule.ByMonthDay.Count + rule.ByYearDay.Count +
            rule.ByWeekNo.Count == 0;

        /// <summary>For a rule with parts its frequency does not allow that PeriodRules does not take: the rule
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
            // Weeks are numbered here in a rule by the day or finer alone (PeriodRules takes the others).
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
                int length = DateTime.IsLeapYear(d.Year) ? 366 : 365;
                if (yearDays.Count > 0 && !PeriodRules.Named(yearDays, d.DayOfYear, length))
                    return false;
                if (weeks.Count == 0)
                    return true;
                if (!masks.TryGetValue(d.Year, out var mask))
                    masks[d.Year] = mask = PeriodRules.WeekMask(d.Year, wkst, weeks);
                return mask[d.DayOfYear - 1];
            };
            return c;
        }
    }
}
