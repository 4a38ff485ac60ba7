// The ICS converter's writing: appointments into Ical.Net's events and their calendar's text.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using Ical.Net.CalendarComponents;
using Ical.Net.DataTypes;
using Ical.Net.Serialization;
using Orvane.Email.Calendar.Recurrences;
using IcalCalendar = Ical.Net.Calendar;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        public static string Write(IEnumerable<Appointment> appointments, IIcsOptions options)
        {
            var list = appointments.ToList();
            var calendar = Calendar(options, Method(options, list.FirstOrDefault()));
            var written = Add(calendar, list, options, new HashSet<string>());
            // A loaded calendar keeps its PRODID, unless the options name a product.
            string product = options?.ProductNamed == true ? null : list.FirstOrDefault()?.Kept?.Product;
            return Serialize(calendar, written,
                             list.SelectMany(a => a.Kept?.CalendarLines ?? new List<string>()).Distinct(),
                             KeptZones(list), product);
        }

        /// <summary>The VTIMEZONEs the appointments were read with, by TZID, the first of each.</summary>
        public static Dictionary<string, List<string>> KeptZones(IEnumerable<Appointment> appointments)
        {
            var zones = new Dictionary<string, List<string>>();
            foreach (var a in appointments)
                foreach (var (id, lines) in a.Kept?.Zones ?? new Dictionary<string, List<string>>())
                    zones.TryAdd(id, lines);
            return zones;
        }

        /// <summary>The events of appointments into a calendar, with a VTIMEZONE for each zone they name
        /// that `defined` does not hold yet (RFC 5545 3.2.19): the definition read with the appointment,
        /// else one made from the time-zone database. Gives the lines each event writes beside Ical.Net's.</summary>
        public static List<EventLines> Add(IcalCalendar calendar, IEnumerable<Appointment> appointments,
                                           IIcsOptions options, ISet<string> defined)
        {
            var events = new List<(CalendarEvent, EventLines)>();
            // Each series is followed by the instances its calendar changes, of its UID as written.
            string series = null;
            foreach (var (a, instance) in appointments.SelectMany(
                         x => x.Overrides.Select(o => (o, true)).Prepend((x, false))))
            {
                var (e, lines) = Event(a, options, instance ? series : null);
                if (!instance)
                    series = e.Uid;
                // RFC 5545 3.6.1: only an event of a calendar with a method may have no start.
                bool started = e.DtStart != null
                    || a.Kept != null && a.Kept.Fields.TryGetValue("DTSTART", out var read) && read.Lines.Count > 0;
                if (!started && string.IsNullOrEmpty(calendar.Method))
                    throw new InvalidOperationException($"the event '{a.UniqueId}' has no start (DTSTART), "
                        + $"which an event "
                        + "of a calendar without a method needs: set its start_date, or a method_type");
                var dates = Dates(e).Where(d => d.HasTime && !d.IsUtc && !string.IsNullOrEmpty(d.TzId)).ToList();
                var named = dates.Select(d => d.TzId).Concat(IcsText.Zones(lines.Lines)).Distinct();
                var earliest = dates.Count > 0 ? dates.Min(d => d.Value) : a.StartDate;
                foreach (var id in named.Where(z => !defined.Contains(z)))
                {
                    // A zone the appointment's own dates are in must be one; a line written as read may name any.
                    var zone = Definition(id, a, earliest);
                    if (zone == null && dates.Any(d => d.TzId == id))
                        IcalRules.Zone(id);  // refuses it
                    if (zone != null && defined.Add(id))
                        calendar.TimeZones.Add(zone);
                }
                events.Add((e, lines));
            }
            foreach (var (e, _) in events)
                calendar.Events.Add(e);
            return events.Select(x => x.Item2).ToList();
        }

        /// <summary>The lines of an appointment's recurrence as its saved event holds them: DTSTART, RRULE,
        /// EXRULE, RDATE and EXDATE, the text of a CalendarRecurrence.</summary>
        public static string RecurrenceText(Appointment a)
        {
            var names = new HashSet<string> { "DTSTART", "RRULE", "EXRULE", "RDATE", "EXDATE" };
            var e = IcsComponent.Read(Write(new[] { a }, null)).Single().Components.First(c => c.Name == "VEVENT");
            return string.Concat(e.Lines.Where(l => names.Contains(l.Name)).Select(l => l.Text + "\r\n"));
        }

        /// <summary>The text of a calendar whose events (in order) write the given lines too, each before its
        /// end, and whose head holds the calendar lines: a zone `zones` holds (by its TZID) is written as it
        /// was read, in place of Ical.Net's (whose parts come in its own order), and a `product` line (as read)
        /// in place of Ical.Net's PRODID.</summary>
        public static string Serialize(IcalCalendar calendar, IList<EventLines> events,
                                       IEnumerable<string> calendarLines,
                                       IReadOnlyDictionary<string, List<string>> zones = null, string product = null)
        {
            string text = new CalendarSerializer(calendar).SerializeToString();
            var s = new StringBuilder(text.Length + 1024);
            int k = -1, alarm = 0;
            bool head = true, skipping = false;
            List<string> zone = null;
            foreach (var line in text.Split("\r\n").SkipLast(1))
            {
                if (skipping && line.StartsWith(' '))
                    continue;
                skipping = false;
                if (zone != null || line == "BEGIN:VTIMEZONE" && zones?.Count > 0)
                {
                    (zone ??= new List<string>()).Add(line);
                    if (line == "END:VTIMEZONE")
                    {
                        PutZone(s, zone, zones);
                        zone = null;
                    }
                    continue;
                }
                if (line.StartsWith("BEGIN:", StringComparison.Ordinal) && line != "BEGIN:VCALENDAR")
                    head = false;
                if (head && product != null && line.StartsWith("PRODID", StringComparison.Ordinal))
                {
                    skipping = true;
                    continue;
                }
                if (line == "BEGIN:VEVENT")
                    (k, alarm) = (k + 1, 0);
                else if (line == "END:VALARM" && k >= 0 && k < events.Count && alarm < events[k].Alarms.Count)
                    Put(s, events[k].Alarms[alarm++]);
                else if (line == "END:VEVENT" && k < events.Count)
                    Put(s, events[k].Lines);
                s.Append(line).Append("\r\n");
                if (line == "BEGIN:VCALENDAR")
                    Put(s, product != null ? calendarLines.Prepend(product) : calendarLines);
            }
            return s.ToString();
        }

        // A VTIMEZONE as Ical.Net wrote it, or as it was read when `zones` holds its TZID.
        private static void PutZone(StringBuilder s, List<string> written,
                                    IReadOnlyDictionary<string, List<string>> zones)
        {
            var unfolded = string.Join("\r\n", written).Replace("\r\n ", "");
            int at = unfolded.IndexOf("\r\nTZID:", StringComparison.Ordinal);
            string id = at < 0 ? null : unfolded[(at + 7)..].Split("\r\n")[0];
            if (id != null && zones.TryGetValue(id.Trim(), out var read))
            {
                Put(s, read);
                return;
            }
            foreach (var line in written)
                s.Append(line).Append("\r\n");
        }

        private static void Put(StringBuilder s, IEnumerable<string> lines)
        {
            foreach (var line in lines)
                s.Append(IcsText.Fold(line)).Append("\r\n");
        }

        private static IEnumerable<CalDateTime> Dates(CalendarEvent e) =>
            new[] { e.DtStart, e.DtEnd }.Where(d => d != null);

        // The definition of a zone: as read with the appointment, else from the time-zone database; none
        // for a name of no zone, which a line written as read may hold.
        private static VTimeZone Definition(string id, Appointment a, DateTime earliest)
        {
            var kept = a.TimeZones.FirstOrDefault(z => SameZone(z.TzId, id));
            if (kept != null)
                return kept.Copy<VTimeZone>();
            var zone = IcalRules.ZoneOrNull(id);
            if (zone == null)
                return null;
            // Ical.Net's definition runs from a year before the date given to now, by the latest rules: one of a
            // later date is that of now, whose rules hold on.
            var now = DateTime.UtcNow;
            var made = VTimeZone.FromDateTimeZone(zone.Id, earliest < now ? earliest : now, false);
            made.TzId = id;
            return made;
        }

        /// <summary>An empty calendar of the options' product and of the method given, or none.</summary>
        public static IcalCalendar Calendar(IIcsOptions options, string method)
        {
            var calendar = new IcalCalendar { ProductId = options?.ProductId ?? ProductId };
            if (method != null)
                calendar.Method = method;
            return calendar;
        }

        /// <summary>The method of an appointment's calendar: the one the options name, else the appointment's
        /// own (a loaded one without a method has none), else a request.</summary>
        private static string Method(IIcsOptions options, Appointment a) =>
            NamedMethod(options) is (true, var named) ? named
            : a == null ? null : options == null ? OwnMethod(a) : SavedMethod(a);

        /// <summary>The method an appointment is saved and sent with: its own, none for a loaded one
        /// without, a request for a new one.</summary>
        internal static string SavedMethod(Appointment a) => OwnMethod(a) ?? (a.Kept != null ? null : "REQUEST");

        /// <summary>Whether the options name the method, and which: the method type set (none for NONE),
        /// else the cancel action's; a method type never set and another action name none.</summary>
        internal static (bool Named, string Method) NamedMethod(IIcsOptions options) =>
            options == null ? (false, null)
            : options.MethodNamed
                ? (true, options.MethodType != AppointmentMethodType.None ? Method(options.MethodType) : null)
            : options.Action == AppointmentAction.Cancel ? (true, "CANCEL") : (false, null);

        /// <summary>The METHOD line of a calendar, as its head holds it.</summary>
        internal static string MethodLine(string method) =>
            IcsText.Fold(Line(new Ical.Net.CalendarProperty("METHOD", method))) + "\r\n";

        /// <summary>The method of the appointment's own calendar: the METHOD it was read with while its method
        /// type is the one read (an iana-token or X- name the model has no member for included), else that
        /// of its method type; none for NONE.</summary>
        internal static string OwnMethod(Appointment a) =>
            a.Kept?.Method is { Length: > 0 } read && MethodType(read) == a.MethodType ? read
            : a.MethodType != AppointmentMethodType.None ? Method(a.MethodType) : null;

        private static string Method(AppointmentMethodType m) =>
            m == AppointmentMethodType.DeclineCounter ? "DECLINECOUNTER" : m.ToString().ToUpperInvariant();

        private static string StartZone(Appointment a, IIcsOptions o) => o?.StartTimeZone ?? a.StartTimeZone;
        private static string EndZone(Appointment a, IIcsOptions o) => o?.EndTimeZone ?? a.EndTimeZone;
        private static (long, DateTimeKind) Stamp(DateTime d) => (d.Ticks, d.Kind);

        private static int Sequence(Appointment a, IIcsOptions o) =>
            o != null && o.SequenceId >= 0 ? o.SequenceId : a.Sequence;

        private static AppointmentStatus Status(Appointment a, IIcsOptions o) =>
            o?.Action == AppointmentAction.Cancel ? AppointmentStatus.Cancelled : a.Status;

        public static (CalendarEvent, EventLines) Event(Appointment a, IIcsOptions options, string series = null)
        {
            string startZone = StartZone(a, options), endZone = EndZone(a, options);
            var e = new CalendarEvent
            {
                Uid = series ?? (options?.CreateNew == true ? Guid.NewGuid().ToString() : a.UniqueId),
                Summary = a.Summary,
                Description = a.Description,
                Location = a.Location,
                DtStart = Date(a.StartDate, startZone, a.IsAllDay),
                DtEnd = a.IsAllDay ? DayAfter(a.StartDate, a.EndDate) : Date(a.EndDate, endZone, false),
                Sequence = Sequence(a, options),
            };
            e.DtStamp = a.DateTimeStamp != default ? IcalRules.Cal(Utc(a.DateTimeStamp)) : null;
            if (a.CreatedDate != default)
                e.Created = IcalRules.Cal(Utc(a.CreatedDate));
            if (a.LastModifiedDate != default)
                e.LastModified = IcalRules.Cal(Utc(a.LastModifiedDate));
            var status = Status(a, options);
            if (status != AppointmentStatus.NotDefined)
                e.Status = status.ToString().ToUpperInvariant();
            if (a.Transparency != AppointmentTransparency.NotDefined)
                e.Transparency = a.Transparency.ToString().ToUpperInvariant();
            if (a.Organizer != null)
                e.Organizer = new Organizer(Mailto + a.Organizer.Address) { CommonName = Caret(Name(a.Organizer)) };
            var lines = new EventLines();
            // A rule read and changed keeps its parts as read, in their order, which Ical.Net would not write, and
            // so does one read with numbers Ical.Net cannot hold (its line read, where the event keeps it).
            string rule = a.Recurrence != null ? IcalRules.KeptRule(a.Recurrence) : null;
            if (rule == null && a.Recurrence != null)
                e.RecurrenceRule = IcalRules.ToIcal(a.Recurrence);
            foreach (var r in a.Reminders)
            {
                var (alarm, extra) = Alarm(r);
                e.Alarms.Add(alarm);
                lines.Alarms.Add(extra);
            }
            if (a.MicrosoftBusyStatus != MSBusyStatus.NotDefined)
                e.AddProperty(BusyStatus, BusyNames[(int)a.MicrosoftBusyStatus]);
            if (a.MicrosoftIntendedStatus != MSIntendedStatus.NotDefined)
                e.AddProperty(IntendedStatus, BusyNames[(int)a.MicrosoftIntendedStatus]);
            if (a.MicrosoftImportance != MSImportance.NotDefined)
                e.AddProperty(Importance, ((int)a.MicrosoftImportance).ToString());
            if (a.HtmlDescription != null)
                e.AddProperty(AltDesc, a.HtmlDescription);
            var kept = a.Kept;
            DateStartRule(a, kept);
            if (kept != null)
            {
                foreach (var f in Fields)
                {
                    // An instance of a series has the UID of its series as written.
                    if (!kept.Fields.TryGetValue(f.Name, out var read)
                        || !Equals(read.Value, f.Name == "UID" && series != null ? series : f.Value(a, options, kept)))
                        continue;
                    foreach (var name in f.Lines)
                        e.Properties.Remove(name);
                    lines.Lines.AddRange(read.Lines);
                    if (f.Name == "RRULE")
                        rule = null;
                }
                lines.Lines.AddRange(kept.Lines);
            }
            PutDeletions(a, options, lines.Lines);
            if (rule != null)
                lines.Lines.Insert(0, "RRULE:" + rule);
            lines.Lines.AddRange(AttendeeLines(a, kept));
            return (e, lines);
        }

        /// <summary>Refuses a rule by the hour, minute or second of an appointment that starts on a date, which
        /// RFC 5545 3.3.10 does not allow, but for one read so from its file (its date start and that part read
        /// together), which is kept as read.</summary>
        private static void DateStartRule(Appointment a, KeptEvent kept)
        {
            if (!a.IsAllDay || a.Recurrence == null
                || LimitRules.TimeOfDayPart(a.Recurrence.Written()) is not string part)
                return;
            bool readSo = kept != null && kept.Fields.TryGetValue("DTSTART", out var start) &&
                          start.Value is System.Runtime.CompilerServices.ITuple { Length: 3 } read && read[2] is true &&
                          a.Recurrence.AsRead is RuleRead rule && LimitRules.TimeOfDayPart(rule.Rule) == part;
            if (!readSo)
                throw new InvalidOperationException(
                    $"the appointment starts on a date, and its rule {a.Recurrence} holds {part}, " +
                    $"which RFC 5545 allows only " +
                    "beside a start with a time of day");
        }

        // The attendees read in the order of their lines, the others after them in the appointment's order:
        // one unchanged since it was read as its line, one changed with the parameters it was read with (RSVP,
        // CUTYPE, ...) and what changed, a new one as a request.
        private static IEnumerable<string> AttendeeLines(Appointment a, KeptEvent kept)
        {
            var lines = new List<(int Order, string Line)>();
            var all = a.Attendees.Select(x => (x, false)).Concat(a.OptionalAttendees.Select(x => (x, true))).ToList();
            // An attendee is its own line read, else the first of its address left: an address may be listed twice.
            // Looked up by reference and by address, so that a save is linear in the attendees.
            var held = kept?.Attendees ?? new List<KeptAttendee>();
            var lineOf = new Dictionary<MailAddress, int>(ReferenceEqualityComparer.Instance);
            for (int i = held.Count - 1; i >= 0; i--)
                if (held[i].Read != null)
                    lineOf[held[i].Read] = i;
            var own = all.Select(p => lineOf.TryGetValue(p.x, out int i) ? i : -1).ToList();
            var owned = new HashSet<int>(own);
            var unused = new Dictionary<string, Queue<int>>(StringComparer.OrdinalIgnoreCase);
            for (int i = 0; i < held.Count; i++)
            {
                if (held[i].Read == null)
                    lines.Add((i, held[i].Line));  // a line that holds no attendee of the model stays in its place
                else if (!owned.Contains(i))
                {
                    if (!unused.TryGetValue(held[i].Read.Address ?? "", out var same))
                        unused[held[i].Read.Address ?? ""] = same = new Queue<int>();
                    same.Enqueue(i);
                }
            }
            foreach (var ((x, optional), mine) in all.Zip(own))
            {
                int order = mine >= 0 ? mine
                    : unused.TryGetValue(x.Address ?? "", out var same) && same.Count > 0 ? same.Dequeue()
                    : int.MaxValue;
                var read = order != int.MaxValue ? held[order] : null;
                (string Name, bool Optional, ParticipationStatus Status) now =
                    (Name(x), optional, x.ParticipationStatus);
                if (read != null && Equals(read.Value, now))
                {
                    lines.Add((order, read.Line));
                    continue;
                }
                var attendee = read != null ? AttendeeOf(read.Line) : new Attendee();
                attendee.Value = new Uri(Mailto + x.Address);
                if (read == null || read.Value.Name != now.Name)
                    attendee.CommonName = Caret(now.Name);
                if (read == null || read.Value.Optional != optional)
                    attendee.Role = optional ? "OPT-PARTICIPANT" : "REQ-PARTICIPANT";
                if (read == null || read.Value.Status != x.ParticipationStatus)
                    attendee.ParticipationStatus = PartStats[(int)x.ParticipationStatus];
                if (read == null)
                    attendee.Rsvp = true;
                lines.Add((order, Line(new Ical.Net.CalendarProperty("ATTENDEE", attendee))));
            }
            return lines.OrderBy(l => l.Order).Select(l => l.Line);   // a stable sort: the new keep their order
        }

        // The attendee of a line as Ical.Net reads it (an attendee read keeps its line, not Ical.Net's objects).
        private static Attendee AttendeeOf(string line) =>
            Ical.Net.CalendarCollection.Load("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n" + line
                                             + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                .Single().Events.Single().Attendees.Single();

        // One property as Ical.Net writes it, unfolded.
        private static string Line(Ical.Net.CalendarProperty p) =>
            new PropertySerializer(new SerializationContext()).SerializeToString(p)
                .Replace("\r\n ", "").Replace("\r\n\t", "").TrimEnd('\r', '\n');

        private static DateTime Utc(DateTime d) =>
            d.Kind == DateTimeKind.Local ? d.ToUniversalTime() : DateTime.SpecifyKind(d, DateTimeKind.Utc);

        // A zone makes the value a clock time there; a UTC value is written with Z; all-day is a date.
        private static CalDateTime Date(DateTime d, string zone, bool allDay)
        {
            if (allDay)
                return new CalDateTime(d.Year, d.Month, d.Day);
            if (!string.IsNullOrEmpty(zone))
            {
                var clock = d.Kind == DateTimeKind.Utc
                    ? NodaTime.Instant.FromDateTimeUtc(d).InZone(Zone(zone)).LocalDateTime.ToDateTimeUnspecified() : d;
                return new CalDateTime(DateTime.SpecifyKind(clock, DateTimeKind.Unspecified), zone, true);
            }
            return IcalRules.Cal(d.Kind == DateTimeKind.Local ? d.ToUniversalTime() : d);
        }

        // DTEND of an all-day event is the day after its last day (RFC 5545 3.8.2.2: it is exclusive): an
        // end at midnight is that day, an end within a day the next one, and never before the day after
        // the start.
        private static CalDateTime DayAfter(DateTime start, DateTime end)
        {
            var day = end.TimeOfDay == TimeSpan.Zero ? end.Date : end.Date.AddDays(1);
            if (day <= start.Date)
                day = start.Date.AddDays(1);
            return new CalDateTime(day.Year, day.Month, day.Day);
        }

        /// <summary>A zone of the time-zone database that Ical.Net uses (NodaTime's, built in), by its id
        /// or by a Windows zone id.</summary>
        public static NodaTime.DateTimeZone Zone(string id) => IcalRules.Zone(id);

        private static string Name(MailAddress a) => string.IsNullOrEmpty(a.DisplayName) ? null : a.DisplayName;

        // A parameter value cannot hold a double quote or a line end: RFC 6868 writes them (and the
        // caret itself) with a caret.
        private static string Caret(string value) =>
            value?.Replace("^", "^^").Replace("\"", "^'").Replace("\r\n", "^n").Replace("\n", "^n");

        private static string Uncaret(string value)
        {
            if (value == null || value.IndexOf('^') < 0)
                return value;
            var s = new StringBuilder(value.Length);
            for (int i = 0; i < value.Length; i++)
            {
                char next = i + 1 < value.Length ? value[i + 1] : '\0';
                string decoded = value[i] != '^' ? null : next == '^' ? "^" : next == '\'' ? "\""
                    : next == 'n' ? "\n" : null;
                if (decoded == null)
                    s.Append(value[i]);
                else
                {
                    s.Append(decoded);
                    i++;
                }
            }
            return s.ToString();
        }

        private static readonly string[] PartStats =
            { "NEEDS-ACTION", "ACCEPTED", "DECLINED", "TENTATIVE", "DELEGATED" };

        private static (Alarm, List<string>) Alarm(AppointmentReminder r)
        {
            var alarm = new Alarm
            {
                Action = r.Action.ToString().ToUpperInvariant(),
                Description = r.Description,
                Summary = r.Summary,
            };
            if (r.Repeat != 0)
                alarm.Repeat = r.Repeat;
            if (r.Trigger != null)
            {
                alarm.Trigger = r.Trigger.Duration != null
                    ? RelativeTrigger(Duration.FromTimeSpanExact(r.Trigger.Duration.Duration), r.Trigger.Related)
                    : AbsoluteTrigger(IcalRules.Cal(Utc(r.Trigger.DateTime)));
            }
            if (r.Duration != null)
                alarm.Duration = Duration.FromTimeSpanExact(r.Duration.Duration);
            foreach (var x in r.Attendees)
                alarm.Attendees.Add(new Attendee(x.Address?.StartsWith(Mailto) == true ? x.Address
                                                 : Mailto + x.Address));
            var lines = new List<string>();
            bool attachmentsKept = false;
            if (r.Kept is KeptAlarm kept)
            {
                foreach (var f in AlarmFields)
                {
                    if (!kept.Fields.TryGetValue(f.Name, out var read) || !Equals(read.Value, f.Value(r)))
                        continue;
                    alarm.Properties.Remove(f.Name);
                    lines.AddRange(read.Lines);
                    attachmentsKept |= f.Name == "ATTACH";
                }
                lines.AddRange(kept.Lines);
            }
            // Written here, not by Ical.Net, which takes a URI for absolute only.
            if (!attachmentsKept)
                lines.AddRange(r.Attachments.Select(x => x.BinaryData != null
                    ? "ATTACH;ENCODING=BASE64;VALUE=BINARY:" + Convert.ToBase64String(x.BinaryData)
                    : "ATTACH:" + x.Uri));
            return (alarm, lines);
        }

        // Ical.Net writes the anchor of a relative trigger as its parameter, START being the default.
        private static Trigger RelativeTrigger(Duration span, ReminderRelated related)
        {
            var t = new Trigger(span);
            if (related == ReminderRelated.End)
                t.Parameters.Set("RELATED", "END");
            return t;
        }

        // Ical.Net writes an absolute trigger only when its value type is named.
        private static Trigger AbsoluteTrigger(CalDateTime at)
        {
            var t = new Trigger();
            t.Parameters.Set("VALUE", "DATE-TIME");
            t.DateTime = at;
            return t;
        }
    }

    /// <summary>The lines an event writes beside what Ical.Net writes of it, and those of each of its alarms.</summary>
    internal sealed class EventLines
    {
        public List<string> Lines { get; } = new();
        public List<List<string>> Alarms { get; } = new();
    }
}
