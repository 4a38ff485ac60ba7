// The local time of a vCalendar 1.0 calendar: its TZ gives the UTC offset of the times it writes without
// a Z, and each DAYLIGHT line a period of summer time with its offset. iCalendar has neither: there such a
// time floats, so a 1.0 calendar's local times are read as the instants they name.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text.RegularExpressions;
using Orvane.Email.Calendar.Recurrences;

namespace Orvane.Email.Calendar
{
    internal sealed class VCalendarZone
    {
        private readonly TimeSpan _standard;
        // The periods of summer time as instants, from their beginning (inclusive) to their end.
        private readonly List<(TimeSpan Offset, DateTime Begins, DateTime Ends)> _summers;

        private VCalendarZone(TimeSpan standard, List<(TimeSpan, DateTime, DateTime)> summers) =>
            (_standard, _summers) = (standard, summers);

        /// <summary>The local time of a calendar: null for one that is not vCalendar 1.0, or has no TZ, or a TZ
        /// or a DAYLIGHT that cannot be read (its times then float, as without them, and the lines are kept).</summary>
        public static VCalendarZone Of(IcsComponent calendar)
        {
            if (calendar == null || IcsConverter.Version(calendar)?.Trim() != "1.0")
                return null;
            var tz = calendar.Lines.Where(l => l.Name == "TZ").ToList();
            if (tz.Count != 1 || Offset(tz[0].Value) is not TimeSpan standard)
                return null;
            var summers = new List<(TimeSpan, DateTime, DateTime)>();
            foreach (var line in calendar.Lines.Where(l => l.Name == "DAYLIGHT"))
            {
                var parts = line.Value.Trim().Split(';');
                if (parts[0].Trim().Equals("FALSE", StringComparison.OrdinalIgnoreCase))
                    continue;
                // TRUE; its offset; when it begins (on the standard clock) and ends (on its own); the two
                // names of the times, which say nothing here.
                if (!parts[0].Trim().Equals("TRUE", StringComparison.OrdinalIgnoreCase) || parts.Length < 4 ||
                    Offset(parts[1]) is not TimeSpan summer ||
                    IcalRules.DateTimeOf(parts[2].Trim()) is not DateTime begins ||
                    IcalRules.DateTimeOf(parts[3].Trim()) is not DateTime ends)
                    return null;
                (TimeSpan, DateTime, DateTime) period;
                try
                {
                    period = (summer, Instant(begins, standard), Instant(ends, summer));
                }
                catch (ArgumentOutOfRangeException)
                {
                    return null;  // an instant before the year 1 or past 9999
                }
                if (period.Item2 >= period.Item3)
                    return null;
                summers.Add(period);
            }
            return new VCalendarZone(standard, summers);
        }

        /// <summary>The instant (UTC) of a local time of the calendar: at the offset of the summer time it falls
        /// in, else at the standard one. A time the change to summer time skips is read at the standard offset,
        /// one the change back repeats is its first instant, as RFC 5545 3.3.5 reads such times of a zone.</summary>
        public DateTime Instant(DateTime local)
        {
            foreach (var (offset, begins, ends) in _summers)
            {
                var at = Instant(local, offset);
                if (at >= begins && at < ends)
                    return at;
            }
            return Instant(local, _standard);
        }

        /// <summary>Whether a line holds a time the calendar writes at its offset: a date-time without a Z and
        /// without a TZID, which iCalendar would read as floating.</summary>
        public static bool Local(IcsLine line) =>
            IcalRules.Param(line.Head, "TZID") == null
                && IcalRules.DateTimeOf(line.Value.Trim()) is { Kind: not DateTimeKind.Utc };

        // A UTC time is one already; a local one less its offset (ArgumentOutOfRangeException for an instant
        // no date holds).
        private static DateTime Instant(DateTime d, TimeSpan offset) =>
            d.Kind == DateTimeKind.Utc ? d : DateTime.SpecifyKind(d - offset, DateTimeKind.Utc);

        // -05, -5, -0500 or -05:00 (ISO 8601, as vCalendar 1.0 writes offsets), within a day; null for any other text.
        private static TimeSpan? Offset(string text)
        {
            var m = OffsetForm.Match(text.Trim());
            if (!m.Success)
                return null;
            int hours = int.Parse(m.Groups[2].Value, CultureInfo.InvariantCulture);
            int minutes = m.Groups[3].Success ? int.Parse(m.Groups[3].Value, CultureInfo.InvariantCulture) : 0;
            if (hours > 23 || minutes > 59)
                return null;
            var offset = new TimeSpan(hours, minutes, 0);
            return m.Groups[1].Value == "-" ? -offset : offset;
        }

        private static readonly Regex OffsetForm =
            new(@"^([+-])(\d{1,2})(?::?(\d{2}))?$", RegexOptions.CultureInvariant);
    }
}
