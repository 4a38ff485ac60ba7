// An edit of a MAPI calendar item in the appointment its text gives: each field of the appointment that the
// item's fields give is changed where the item's changed it, and nothing else, so that the lines no field
// holds (X- lines, CATEGORIES, an attendee's answer, an alarm's own lines) are written as read.
using System;
using System.Collections.Generic;
using System.Linq;
using Orvane.Email.Calendar;

namespace Orvane.Email.Mapi
{
    internal static class CalendarEdits
    {
        // A field of the appointment that an item's fields give: its value, to tell a change, and its copy.
        private sealed record Field(Func<Appointment, object> Value, Action<Appointment, Appointment, Appointment> Copy)
        {
            public Field(Func<Appointment, object> value, Action<Appointment, Appointment> copy)
                : this(value, (to, then, now) => copy(to, now)) { }
        }

        private static (long, DateTimeKind) Time(DateTime d) => (d.Ticks, d.Kind);

        // A text the item holds none of reads as empty.
        private static string Text(string s) => s ?? "";

        private static readonly Field[] Fields =
        {
            new(a => Text(a.Location), (to, from) => to.Location = from.Location),
            new(a => Text(a.Summary), (to, from) => to.Summary = from.Summary),
            new(a => Text(a.Description), (to, from) => to.Description = from.Description),
            new(a => Time(a.StartDate), (to, from) => to.StartDate = from.StartDate),
            new(a => Time(a.EndDate), (to, from) => to.EndDate = from.EndDate),
            new(a => a.StartTimeZone, (to, from) => to.StartTimeZone = from.StartTimeZone),
            new(a => a.EndTimeZone, (to, from) => to.EndTimeZone = from.EndTimeZone),
            new(a => a.IsAllDay, (to, from) => to.Flags = to.Flags & ~AppointmentFlags.AllDayEvent
                                                          | from.Flags & AppointmentFlags.AllDayEvent),
            new(a => a.UniqueId, (to, from) => to.UniqueId = from.UniqueId),
            new(a => a.Sequence, (to, from) => to.Sequence = from.Sequence),
            // The busy status, and the transparency that says it to readers of iCalendar alone.
            new(a => a.MicrosoftBusyStatus, (to, from) =>
                (to.MicrosoftBusyStatus, to.Transparency) = (from.MicrosoftBusyStatus, from.Transparency)),
            new(a => (a.Organizer?.Address, a.Organizer?.DisplayName), (to, from) => to.Organizer = from.Organizer),
            new(a => a.Recurrence?.ToString(), (to, from) => to.Recurrence = from.Recurrence),
            // The deleted instances, all in place of the EXDATE lines read.
            new(a => string.Join(",", (a.Deletions ?? new List<DateTime>()).Select(d => d.Ticks)),
                (to, from) => to.Deletions = from.Deletions?.ToList() ?? new List<DateTime>()),
            new(Lead, Remind),
            new(People, Attend),
        };

        /// <summary>Changes in the appointment what the item's fields changed between then and now.</summary>
        public static void Apply(Appointment appointment, Appointment then, Appointment now)
        {
            foreach (Field f in Fields)
                if (!Equals(f.Value(then), f.Value(now)))
                    f.Copy(appointment, then, now);
        }

        // The item's reminder: the minutes before the start of the first alarm with a trigger (what the item reads
        // of an appointment).
        private static object Lead(Appointment a) => MapiCalendar.Lead(a);

        private static AppointmentReminder First(Appointment a) =>
            a.Reminders.FirstOrDefault(r => r.Trigger?.Duration?.Duration != null
                                            || r.Trigger?.DateTime is DateTime at && at != default);

        // Its lead changed in that alarm (its other lines as read), or an alarm added; the alarms before a time
        // removed when the item has no reminder.
        private static void Remind(Appointment to, Appointment from)
        {
            AppointmentReminder made = First(from), held = First(to);
            if (made == null)
                to.Reminders.RemoveAll(r => r.Trigger?.Duration?.Duration != null
                                            || r.Trigger?.DateTime is DateTime at && at != default);
            else if (held != null)
                held.Trigger = made.Trigger;
            else
                to.Reminders.Add(made);
        }

        // The attendees by address, each with its name and whether optional.
        private static Dictionary<string, (string Name, bool Optional)> Listed(Appointment a)
        {
            var listed = new Dictionary<string, (string, bool)>(StringComparer.OrdinalIgnoreCase);
            foreach ((MailAddressCollection list, bool optional) in new[] { (a.Attendees, false),
                (a.OptionalAttendees, true) })
                foreach (MailAddress x in list)
                    listed.TryAdd(x.Address, (x.DisplayName, optional));
            return listed;
        }

        private static object People(Appointment a) =>
            string.Join("\n", Listed(a).Select(p => $"{p.Key.ToLowerInvariant()}\t{p.Value.Name}\t{p.Value.Optional}")
                .OrderBy(x => x, StringComparer.Ordinal));

        // An attendee the item no longer has is removed, a new one added; one kept keeps its answer and the
        // parameters it was read with, its name or role changed where the item's changed.
        private static void Attend(Appointment to, Appointment then, Appointment now)
        {
            Dictionary<string, (string Name, bool Optional)> before = Listed(then), after = Listed(now);
            MailAddressCollection List(bool optional) => optional ? to.OptionalAttendees : to.Attendees;
            foreach (MailAddressCollection list in new[] { to.Attendees, to.OptionalAttendees })
                list.RemoveAll(x => before.ContainsKey(x.Address) && !after.ContainsKey(x.Address));
            foreach ((MailAddressCollection list, bool optional) in new[] { (now.Attendees, false),
                (now.OptionalAttendees, true) })
                foreach (MailAddress x in list)
                {
                    if (!before.TryGetValue(x.Address, out var was))
                    {
                        List(optional).Add(x);
                        continue;
                    }
                    MailAddress held = to.Attendees.Concat(to.OptionalAttendees)
                        .FirstOrDefault(h => string.Equals(h.Address, x.Address, StringComparison.OrdinalIgnoreCase));
                    if (held == null)
                        continue;
                    if (was.Optional != optional)
                    {
                        List(was.Optional).Remove(held);
                        List(optional).Add(held);
                    }
                    if (was.Name != x.DisplayName)
                        held.DisplayName = x.DisplayName;
                }
        }
    }
}
