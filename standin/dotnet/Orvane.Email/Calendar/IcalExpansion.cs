// The expansion of a recurrence into its dates: Ical.Net expands each rule alone, the set of them is made here.
using System;
using System.Collections.Generic;
using System.Linq;
using Ical.Net.CalendarComponents;
using Ical.Net.DataTypes;

namespace Orvane.Email.Calendar.Recurrences
{
    internal static partial class IcalRules
    {
        /// <summary>The start times of a recurrence from its start on (or from `from`), in order, up to `to`
        /// inclusive: the dates of its rules and its RDATEs (its start alone when it has no rule), less its
        /// EXDATEs and the dates of its exception rules, each once. A zoned recurrence gives instants (UTC):
        /// its UNTIL, EXDATE, RDATE and window are instants too (RFC 5545 3.3.10); a floating or UTC one
        /// keeps its kind. Ical.Net expands each rule alone; the set is made here, so that a long list of
        /// dates costs a sort and a hash set, not a search per date.</summary>
        public static IEnumerable<DateTime> Expand(CalendarRecurrence r, DateTime? from, DateTime? to)
        {
            var zone = r.StartDate.Kind != DateTimeKind.Utc ? ZoneOrNull(r.TimeZoneId) : null;
            DateTime Frame(DateTime d) => zone != null ? Instant(d, zone) : d;
            DateTime? near = from is DateTime f ? Frame(f) : null;
            // The end as the series compares it: an instant for a zoned or UTC start, else a clock time.
            DateTime? end = to is DateTime t
                ? zone != null ? Instant(t, zone)
                  : DateTime.SpecifyKind(t, r.StartDate.Kind == DateTimeKind.Utc
                      ? DateTimeKind.Utc : DateTimeKind.Unspecified)
                : null;
            foreach (var rule in r.RRules.Concat(r.ExRules))
            {
                if (!r.AsRead && (RuleValues.Unheld(rule) ?? LimitRules.Forbidden(rule)) is string why)
                    throw new FormatException($"the rule {rule} is no valid rule: {why}");
                CheckCandidates(rule);
            }
            // Each rule is readied (and refused) now, not when its first date is asked for.
            var included = r.RRules.Select(rule => RuleDates(r, rule, zone, near, end)).ToList();
            var ruledOut = Merge(r.ExRules.Select(rule => RuleDates(r, rule, zone, near, end)).ToList());
            var dates = r.RDates.Select(Frame).ToList();
            if (r.RRules.Count == 0)
                dates.Add(Frame(r.StartDate));
            dates.Sort();
            included.Add(dates);
            var excluded = new HashSet<long>(r.ExDates.Select(d => Frame(d).Ticks));
            var result = Except(Merge(included).Where(d => !excluded.Contains(d.Ticks)), ruledOut);
            if (near is DateTime first)
                result = result.SkipWhile(d => d < first);
            if (end is DateTime last)
                result = result.TakeWhile(d => d <= last);
            return zone != null ? result.Select(d => DateTime.SpecifyKind(d, DateTimeKind.Utc)) : result;
        }

        private static bool Fine(Frequency f) => f is Frequency.Secondly or Frequency.Minutely or Frequency.Hourly;

        /// <summary>The dates of one rule, in order, from the start of the series, in its frame: a rule of a
        /// floating or UTC series runs on its clock; a zoned rule of days or longer runs on the zone's clock
        /// (Ical.Net places each date); a zoned rule by the second, minute or hour that selects nothing
        /// steps in elapsed time, on the instants; one that selects (BYHOUR=9, BYMINUTE=0,30) selects clock
        /// times of the zone as a day rule does: the first instant of one the zone repeats, one it skips at
        /// the offset before the change (RFC 5545 3.3.10, 3.3.5), each instant once, and a count counts those
        /// given.</summary>
        private static IEnumerable<DateTime> RuleDates(CalendarRecurrence r, RecurrenceRule rule,
                                                       NodaTime.DateTimeZone zone, DateTime? near, DateTime? end)
        {
            // A rule read with an INTERVAL or a COUNT below 1 gives no dates: none is counted, and one that steps
            // by no time would give its first dates over and over.
            if (RuleValues.Unheld(rule) != null)
                return Enumerable.Empty<DateTime>();
            if (LimitRules.Forbidden(rule) != null || PeriodRules.Takes(rule))
                return Limited(r, rule, zone, near, end);
            DateTime Frame(DateTime d) => zone != null ? Instant(d, zone) : d;
            DateTime start = Frame(r.StartDate);
            DateTime? until = rule.EndType == EndType.Until ? Frame(rule.Until) : null;
            DateTime? limit = near is DateTime n && end is DateTime e
                ? StepLimit(rule, start, n > start ? n : start, e, until) : null;
            // The end also bounds the search, as an UNTIL of the rule's own would: a rule that never matches
            // then stops there rather than searching to the end of the calendar.
            DateTime? bound = limit ?? (end is DateTime last && (until == null || until > last) ? last : until);
            if (limit == null)
                return Search(r, rule, zone, near, start, until, bound);
            // Searched from the start, so that every date its count counts is seen.
            return CountUsedUp(Search(r, rule, zone, null, start, until, bound), rule);
        }

        // The dates of a rule worked out a period at a time (PeriodRules), or read with parts its frequency does
        // not allow: those of the rule they limit (LimitRules.Carrier) that they keep, counted here. A counted one
        // is searched from the start, and like every search that may find nothing for long, through at most as
        // many periods as any search steps through; one that has not given all it is asked for there is refused.
        private static IEnumerable<DateTime> Limited(CalendarRecurrence r, RecurrenceRule rule,
                                                     NodaTime.DateTimeZone zone, DateTime? near, DateTime? end)
        {
            if (PeriodRules.Takes(rule))
            {
                var clock = zone != null ? DateTime.SpecifyKind(r.StartDate, DateTimeKind.Unspecified) : r.StartDate;
                Func<DateTime, DateTime> instant = zone != null ? d => Instant(d, zone) : d => d;
                return Limited(r, rule, bound => PeriodRules.Dates(rule, clock, instant, bound), null, zone, end);
            }
            var carrier = LimitRules.Carrier(rule, out var keep);
            if (carrier == null)
                return Enumerable.Empty<DateTime>();
            if (keep == null)
                return RuleDates(r, carrier, zone, near, end);
            carrier.EndType = rule.EndType == EndType.Count ? EndType.None : rule.EndType;
            bool counted = rule.EndType == EndType.Count;
            return Limited(r, rule, bound => RuleDates(r, carrier, zone, counted ? null : near, bound),
                           keep, zone, end);
        }

        private static IEnumerable<DateTime> Limited(CalendarRecurrence r, RecurrenceRule rule,
                                                     Func<DateTime?, IEnumerable<DateTime>> search,
                                                     Func<DateTime, bool> keep, NodaTime.DateTimeZone zone,
                                                     DateTime? end)
        {
            DateTime start = zone != null ? Instant(r.StartDate, zone) : r.StartDate;
            bool counted = rule.EndType == EndType.Count;
            double span = CalendarRecurrence.MaxSteps * (double)Period(rule.Frequency) * Math.Max(1, rule.Interval);
            DateTime? steps = span < (DateTime.MaxValue - start).TotalSeconds ? start.AddSeconds(span) : null;
            DateTime? until = rule.EndType == EndType.Until
                ? zone != null ? Instant(rule.Until, zone) : rule.Until
                : null;
            DateTime? bound = !counted && end != null ? end : end == null || steps < end ? steps ?? end : end;
            int given = 0;
            foreach (var d in search(bound))
            {
                if (keep != null && !keep(zone != null ? Clock(d, zone) : d))
                    continue;
                if (counted && given == rule.Count)
                    yield break;
                given++;
                yield return d;
            }
            if (bound != null && bound == steps && !(until <= steps) && (!counted || given < rule.Count))
                throw TooManySteps(rule);
        }

        // The dates of a rule as RuleDates gives them, its search ending at `bound`.
        private static IEnumerable<DateTime> Search(CalendarRecurrence r, RecurrenceRule rule,
                                                    NodaTime.DateTimeZone zone, DateTime? near, DateTime start,
                                                    DateTime? until, DateTime? bound)
        {
            bool clock = zone != null && Fine(rule.Frequency) && Filters(rule);
            bool elapsed = zone != null && Fine(rule.Frequency) && !Filters(rule);
            if (!Fine(rule.Frequency) && ClockRules.Handles(rule))
                return ClockRules.Dates(rule, zone != null
                                                  ? DateTime.SpecifyKind(r.StartDate, DateTimeKind.Unspecified)
                                                  : r.StartDate,
                                        zone != null ? d => Instant(d, zone) : d => d, bound);
            var p = ToIcal(rule);
            CalDateTime dtStart, from = null;
            if (clock)
            {
                // Counted and bounded here, on the instants; Ical.Net searches a day past the end.
                p.Count = null;
                p.Until = bound is DateTime b ? Cal(Clock(b, zone).AddDays(1)) : null;
                dtStart = Cal(DateTime.SpecifyKind(r.StartDate, DateTimeKind.Unspecified));
                if (near is DateTime n2 && rule.EndType != EndType.Count)
                    from = Cal(Clock(n2, zone).AddDays(-1));
            }
            else
            {
                if (bound is DateTime b)
                    p.Until = Cal(zone != null ? DateTime.SpecifyKind(b, DateTimeKind.Utc) : b);
                dtStart = elapsed ? Cal(DateTime.SpecifyKind(start, DateTimeKind.Utc))
                    : zone != null ? new CalDateTime(DateTime.SpecifyKind(r.StartDate, DateTimeKind.Unspecified),
                                                     zone.Id, true)
                    : Cal(r.StartDate);
                if (near is DateTime n3)
                {
                    from = Cal(zone != null ? DateTime.SpecifyKind(n3, DateTimeKind.Utc) : n3);
                    if (Nearer(rule, start, n3) is DateTime later)
                        dtStart = Cal(zone != null ? DateTime.SpecifyKind(later, DateTimeKind.Utc) : later);
                }
            }
            var e2 = new CalendarEvent { DtStart = dtStart };
            e2.RecurrenceRule = p;
            var occurrences = UpToTheEnd(e2.GetOccurrences(from, null)).Select(o => o.Period.StartTime);
            if (!clock)
                return occurrences.Select(d => zone != null ? DateTime.SpecifyKind(d.AsUtc, DateTimeKind.Utc) : Net(d));
            var instants = Ascending(occurrences.Select(d => FirstInstant(d.Value, zone)));
            if (until is DateTime u)
                instants = instants.TakeWhile(d => d <= u);
            return rule.EndType == EndType.Count ? instants.Take(rule.Count) : instants;
        }

        private static DateTime Clock(DateTime instant, NodaTime.DateTimeZone zone) =>
            NodaTime.Instant.FromDateTimeUtc(DateTime.SpecifyKind(instant, DateTimeKind.Utc)).InZone(zone).LocalDateTime
                .ToDateTimeUnspecified();

        // The instant of a clock time of a zone: the first of one it repeats, and of one it skips the instant at the
        // offset before the change (RFC 5545 3.3.10 and 3.3.5), as a day rule places it.
        private static DateTime FirstInstant(DateTime clock, NodaTime.DateTimeZone zone)
        {
            var mapped = zone.MapLocal(NodaTime.LocalDateTime.FromDateTime(
                DateTime.SpecifyKind(clock, DateTimeKind.Unspecified)));
            return mapped.Count == 0 ? Instant(clock, zone) : mapped.First().ToDateTimeUtc();
        }

        // The instants in order, each once: a skipped clock time moved on by the gap onto the instant of a later one
        // (or past it) is given once, where it first stands.
        private static IEnumerable<DateTime> Ascending(IEnumerable<DateTime> instants)
        {
            DateTime? previous = null;
            foreach (var d in instants)
                if (previous == null || d > previous)
                {
                    previous = d;
                    yield return d;
                }
        }

        // The dates of sorted sequences, in order, each once.
        private static IEnumerable<DateTime> Merge(List<IEnumerable<DateTime>> sequences)
        {
            var heads = new PriorityQueue<IEnumerator<DateTime>, long>();
            foreach (var s in sequences)
            {
                var it = s.GetEnumerator();
                if (it.MoveNext())
                    heads.Enqueue(it, it.Current.Ticks);
            }
            long? last = null;
            while (heads.TryDequeue(out var it, out long ticks))
            {
                if (ticks != last)
                    yield return it.Current;
                last = ticks;
                if (it.MoveNext())
                    heads.Enqueue(it, it.Current.Ticks);
                else
                    it.Dispose();
            }
        }

        // The dates of a sorted sequence that another sorted sequence does not hold.
        private static IEnumerable<DateTime> Except(IEnumerable<DateTime> dates, IEnumerable<DateTime> without)
        {
            using var other = without.GetEnumerator();
            bool more = other.MoveNext();
            foreach (var d in dates)
            {
                while (more && other.Current < d)
                    more = other.MoveNext();
                if (!more || other.Current != d)
                    yield return d;
            }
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

        // Whether the rule picks among the dates its frequency steps through: by its BY parts, or by those of
        // the rule it carries (a zoned one then runs on the zone's clock, as the rule read does).
        private static bool Filters(RecurrenceRule rule) =>
            rule.CarriesLimits || rule.BySecond.Count + rule.ByMinute.Count + rule.ByHour.Count + rule.ByMonth.Count +
            rule.ByDay.Count + rule.BySetPos.Count + rule.ByMonthDay.Count + rule.ByYearDay.Count +
            rule.ByWeekNo.Count > 0;

        // A rule of seconds, minutes or hours with no count and nothing that filters gives the dates
        // start + k * step of its frame; its step in seconds, else 0.
        private static long Step(RecurrenceRule rule) =>
            rule.EndType == EndType.Count || Filters(rule) || rule.Interval < 1 || !Fine(rule.Frequency) ? 0
                : Period(rule.Frequency) * rule.Interval;

        /// <summary>A later start of a rule's search for a window far from the series' start, null to search
        /// from the start: the last date start + k * step at or before the window's start, for a rule that
        /// steps by a fixed time, which gives the same dates in the window.</summary>
        private static DateTime? Nearer(RecurrenceRule rule, DateTime start, DateTime near)
        {
            long step = Step(rule);
            if (step == 0 || near <= start)
                return null;
            long k = (long)(near - start).TotalSeconds / step;
            return k > 0 ? start.AddSeconds((double)k * step) : null;
        }

        // A rule that does not step by a fixed time is searched through from the start: all its periods up to
        // the end of its search when it filters, else those before the window (each later one is a date).
        // One that would step through too many on its way is refused; but a counted rule that filters may
        // use up its count long before the range ends: its search ends after as many periods as are allowed
        // (that end is given), and it is refused only if its count is not used up there (CountUsedUp).
        private static DateTime? StepLimit(RecurrenceRule rule, DateTime start, DateTime near, DateTime far,
                                           DateTime? until)
        {
            if (Step(rule) > 0)
                return null;
            var last = Filters(rule) ? far : near;
            if (until is DateTime u && u < last)
                last = u;
            double period = (double)Period(rule.Frequency) * Math.Max(1, rule.Interval);
            double periods = (last - start).TotalSeconds / period;
            if (rule.EndType == EndType.Count && !Filters(rule))
                periods = Math.Min(periods, rule.Count);
            if (periods <= CalendarRecurrence.MaxSteps)
                return null;
            if (rule.EndType == EndType.Count && Filters(rule))
                return start.AddSeconds(CalendarRecurrence.MaxSteps * period);  // before `last`, so within the calendar
            throw TooManySteps(rule);
        }

        // The dates of a counted rule whose search StepLimit ended: refused when they end before its count does.
        private static IEnumerable<DateTime> CountUsedUp(IEnumerable<DateTime> dates, RecurrenceRule rule)
        {
            int given = 0;
            foreach (var d in dates)
            {
                given++;
                yield return d;
            }
            if (given < rule.Count)
                throw TooManySteps(rule);
        }

        private static ArgumentOutOfRangeException TooManySteps(RecurrenceRule rule) =>
            new("rangeStart", $"the rule {rule} steps through more than {CalendarRecurrence.MaxSteps} periods " +
                              $"from the start " +
                              "of the recurrence to the range; ask for a range nearer its start");

        // Ical.Net makes every date a period of a rule may give before its BYSETPOS picks among them: the days
        // its day parts may name, times the hours, minutes and seconds its finer parts add to each.
        private static void CheckCandidates(RecurrenceRule rule)
        {
            var f = rule.Frequency;
            bool days = rule.ByDay.Count + rule.ByMonthDay.Count + rule.ByYearDay.Count + rule.ByWeekNo.Count > 0;
            double n = !days ? f == Frequency.Yearly ? Math.Max(1, rule.ByMonth.Distinct().Count()) : 1
                : f == Frequency.Yearly ? 366 : f == Frequency.Monthly ? 31 : f == Frequency.Weekly ? 7 : 1;
            if (f > Frequency.Hourly)
                n *= Math.Max(1, rule.ByHour.Distinct().Count());
            if (f > Frequency.Minutely)
                n *= Math.Max(1, rule.ByMinute.Distinct().Count());
            if (f > Frequency.Secondly)
                n *= Math.Max(1, rule.BySecond.Distinct().Count());
            if (n > CalendarRecurrence.MaxCandidates)
                throw new NotSupportedException(
                    $"the rule {rule} may give up to {n:0} dates in each period before they are picked; at most " +
                    $"{CalendarRecurrence.MaxCandidates} are expanded");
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
