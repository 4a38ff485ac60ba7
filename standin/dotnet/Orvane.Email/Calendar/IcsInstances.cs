// The instances of a series that its calendar changes (events of its UID with a RECURRENCE-ID), as a MAPI item
// keeps them: each changed instance's original date and its new start and end, in the frame of the series' start.
using System;
using System.Collections.Generic;
using System.Linq;
using Orvane.Email.Calendar.Recurrences;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        /// <summary>A changed instance: its date as the series gives it, its start and end, and the event that
        /// changes it.</summary>
        internal readonly record struct Change(DateTime Original, DateTime Start, DateTime End, Appointment Instance);

        /// <summary>The instances the appointment's overrides change, by their original dates: one of this and
        /// the later instances (RANGE=THISANDFUTURE) moves each later instance by as much as it moves its own and
        /// gives each its length; an override of one instance holds over such a range. An override whose
        /// instance cannot be placed is refused, naming it.</summary>
        internal static List<Change> Changes(Appointment a)
        {
            var changes = new SortedDictionary<DateTime, Change>();
            List<DateTime> instances = null;
            var ranged = new List<(DateTime Original, Appointment Instance)>();
            var single = new List<(DateTime Original, Appointment Instance)>();
            foreach (var o in a.Overrides)
            {
                var line = RecurrenceId(o);
                var read = line == null ? null : ReadDeletions(line, a, "RECURRENCE-ID");
                if (read is not { Count: 1 })
                    throw new NotSupportedException(
                        $"the instance '{line?.Text}' of the series '{a.UniqueId}' names no date of the series that "
                        + "a MAPI item can hold");
                bool future = string.Equals(IcalRules.Param(line.Head, "RANGE"), "THISANDFUTURE",
                                            StringComparison.OrdinalIgnoreCase);
                (future ? ranged : single).Add((read[0], o));
            }
            foreach (var (original, o) in ranged.OrderBy(x => x.Original))
            {
                instances ??= SeriesDates(a, ranged[0].Instance);
                DateTime start = InFrame(a, o.StartDate, o.StartTimeZone), end = InFrame(a, o.EndDate, o.EndTimeZone);
                foreach (var d in instances.Where(d => d >= original))
                    changes[d] = new Change(d, d + (start - original), d + (end - original), o);
                changes[original] = new Change(original, start, end, o);
            }
            foreach (var (original, o) in single)
                changes[original] = new Change(original, InFrame(a, o.StartDate, o.StartTimeZone),
                                               InFrame(a, o.EndDate, o.EndTimeZone), o);
            // A time of another frame than the series' start is one the model cannot place in it: an instant beside
            // a floating start, or in a zone that only its VTIMEZONE defines.
            var frame = a.StartDate.Kind;
            string where = a.StartTimeZone != null ? $"a clock time of the zone '{a.StartTimeZone}', which only its "
                                                     + "VTIMEZONE defines" : "a floating time";
            foreach (var c in changes.Values)
                if (c.Original.Kind != frame || c.Start.Kind != frame || c.End.Kind != frame)
                    throw new NotSupportedException(
                        $"the instance '{RecurrenceId(c.Instance)?.Text}' of the series '{a.UniqueId}' is placed in "
                        + $"another frame than its series' start, {where}, in which a MAPI item cannot place it");
            return changes.Values.ToList();
        }

        // The dates of the series in the frame of its start; a series without an end is refused for an override of
        // every later instance, which would change endlessly many.
        private static List<DateTime> SeriesDates(Appointment a, Appointment o)
        {
            string rule = a.Recurrence?.Written() ?? "";
            if (!rule.Contains("COUNT=", StringComparison.OrdinalIgnoreCase)
                && !rule.Contains("UNTIL=", StringComparison.OrdinalIgnoreCase))
                throw new NotSupportedException(
                    $"the instance '{RecurrenceId(o)?.Text}' of the series '{a.UniqueId}' changes every later instance "
                    + "of a series without an end, which a MAPI item cannot hold");
            return new CalendarRecurrence(RecurrenceText(a)).GenerateOccurrences()
                .Select(d => InFrame(a, d, null)).ToList();
        }

        /// <summary>A time of an event of the series in the frame of the series' start: a clock time of its zone,
        /// UTC, or floating as that start is.</summary>
        internal static DateTime InFrame(Appointment a, DateTime d, string zone)
        {
            var own = zone != null && zone != a.StartTimeZone ? IcalRules.ZoneOrNull(zone) : null;
            if (own != null && d.Kind != DateTimeKind.Utc)
                d = IcalRules.Instant(d, own);
            var start = a.StartTimeZone != null ? IcalRules.ZoneOrNull(a.StartTimeZone) : null;
            if (start != null)
                return d.Kind == DateTimeKind.Utc ? Clock(d, start) : d;
            return d;
        }
    }
}
