// The deleted instances of an appointment's series, its EXDATE lines: those read are kept as read, and the
// dates a MAPI item holds (its pattern's deleted instance dates) are written in the frame of the start.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using Orvane.Email.Calendar.Recurrences;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        /// <summary>The dates of the appointment's deleted instances: those it was given, else those of the
        /// EXDATE lines it was read with, in the frame of its start (a clock time of its zone, UTC, floating, or
        /// a date at midnight for an all-day event).</summary>
        internal static List<DateTime> Deletions(Appointment a)
        {
            if (a.Deletions != null)
                return a.Deletions.ToList();
            var lines = a.Kept?.Lines ?? new List<string>();
            return Own(lines).SelectMany(i => ReadDeletions(new IcsLine(lines[i], 0), a) ?? new List<DateTime>())
                .ToList();
        }

        // The places of the event's own lines among those it keeps, not of the components within it.
        private static IEnumerable<int> Own(List<string> lines)
        {
            int depth = 0;
            for (int i = 0; i < lines.Count; i++)
            {
                string name = new IcsLine(lines[i], 0).Name;
                if (name == "BEGIN")
                    depth++;
                else if (name == "END")
                    depth--;
                else if (depth == 0)
                    yield return i;
            }
        }

        // The dates of an EXDATE line (or of a line of that name); none for another line or one whose values the
        // model cannot read, which stays as read.
        private static List<DateTime> ReadDeletions(IcsLine line, Appointment a, string name = "EXDATE")
        {
            if (line.Name != name)
                return null;
            string head = line.Head, tzid = IcalRules.Param(head, "TZID");
            try
            {
                var zone = tzid != null && tzid != a.StartTimeZone ? IcalRules.ZoneOrNull(tzid) : null;
                if (tzid != null && tzid != a.StartTimeZone && zone == null)
                    return null;
                var start = a.StartTimeZone != null ? IcalRules.ZoneOrNull(a.StartTimeZone) : null;
                return line.Value.Split(',').Select(v => IcalRules.ParseDate(head, v))
                    .Select(d => zone != null ? IcalRules.Instant(d, zone) : d)
                    .Select(d => start != null && d.Kind == DateTimeKind.Utc ? Clock(d, start) : d).ToList();
            }
            catch (FormatException)
            {
                return null;
            }
        }

        private static DateTime Clock(DateTime utc, NodaTime.DateTimeZone zone) =>
            NodaTime.Instant.FromDateTimeUtc(utc).InZone(zone).LocalDateTime.ToDateTimeUnspecified();

        /// <summary>The event's EXDATE lines among the lines it writes beside Ical.Net's: those read while its
        /// deletions are the ones read, else one line for each deletion it holds, where the first was.</summary>
        private static void PutDeletions(Appointment a, IIcsOptions options, List<string> lines)
        {
            if (a.Deletions == null)
                return;
            var read = Own(lines).Where(i => ReadDeletions(new IcsLine(lines[i], 0), a) != null).ToList();
            int at = read.Count > 0 ? read[0] : lines.Count;
            for (int k = read.Count - 1; k >= 0; k--)
                lines.RemoveAt(read[k]);
            lines.InsertRange(at, a.Deletions.Select(d => DeletionLine(a, StartZone(a, options), d)).Distinct());
        }

        // A deletion as an EXDATE in the frame of the series' start (RFC 5545 3.8.5.1): a date of an all-day
        // event; a time in its zone, in UTC or floating as its start is. A date at midnight (of any kind) of a
        // series that starts at another time of day is the instance of that day, as MAPI keeps the dates of
        // instances.
        private static string DeletionLine(Appointment a, string zone, DateTime d)
        {
            if (a.IsAllDay)
                return "EXDATE;VALUE=DATE:" + d.ToString("yyyyMMdd", CultureInfo.InvariantCulture);
            var tz = zone != null ? IcalRules.Zone(zone) : null;
            DateTime start = tz != null && a.StartDate.Kind == DateTimeKind.Utc ? Clock(a.StartDate, tz)
                : a.StartDate;
            if (d.TimeOfDay == TimeSpan.Zero && start.TimeOfDay != TimeSpan.Zero)
                d = DateTime.SpecifyKind(d.Date + start.TimeOfDay, start.Kind);
            else if (d.Kind == DateTimeKind.Local)
                d = d.ToUniversalTime();
            if (tz != null)
                return "EXDATE;TZID=" + zone + ":" + Digits(d.Kind == DateTimeKind.Utc ? Clock(d, tz) : d);
            bool utc = d.Kind == DateTimeKind.Utc || start.Kind == DateTimeKind.Utc;
            return "EXDATE:" + Digits(d) + (utc ? "Z" : "");
        }

        private static string Digits(DateTime d) => d.ToString("yyyyMMdd'T'HHmmss", CultureInfo.InvariantCulture);
    }
}
