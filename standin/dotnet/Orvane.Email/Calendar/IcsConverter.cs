// Appointments to and from iCalendar text: the one converter each way over Ical.Net's events.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using Ical.Net.CalendarComponents;
using Ical.Net.DataTypes;
using Ical.Net.Serialization;
using Orvane.Email.Calendar.Recurrences;
using IcalAttachment = Ical.Net.DataTypes.Attachment;
using IcalCalendar = Ical.Net.Calendar;

namespace Orvane.Email.Calendar
{
    /// <summary>What an ICS writer takes from its options; both ICS option classes have it.</summary>
    internal interface IIcsOptions
    {
        AppointmentAction Action { get; }
        string ProductId { get; }
        int SequenceId { get; }
        AppointmentMethodType MethodType { get; }
        // Whether MethodType was set (NONE included), rather than left as made.
        bool MethodNamed { get; }
        string StartTimeZone { get; }
        string EndTimeZone { get; }
        bool CreateNew { get; }
    }

    internal static class IcsConverter
    {
        public const string ProductId = "-//Orvane//Orvane.Email Calendar//EN";
        private const string Mailto = "mailto:";

        // The Microsoft extension properties that the appointment keeps.
        private const string BusyStatus = "X-MICROSOFT-CDO-BUSYSTATUS", IntendedStatus = "X-MICROSOFT-CDO-INTENDEDSTATUS",
            Importance = "X-MICROSOFT-CDO-IMPORTANCE", AltDesc = "X-ALT-DESC";

        private static readonly string[] BusyNames = { "FREE", "TENTATIVE", "BUSY", "OOF", "WORKINGELSEWHERE" };

        // ---- writing ------------------------------------------------------------------------------

        public static string Write(IEnumerable<Appointment> appointments, IIcsOptions options)
        {
            var list = appointments.ToList();
            var calendar = Calendar(options, Method(options, list.FirstOrDefault()));
            var written = Add(calendar, list, options, new HashSet<string>());
            return Serialize(calendar, written, list.SelectMany(a => a.Kept?.CalendarLines ?? new List<string>()).Distinct());
        }

        /// <summary>The events of appointments into a calendar, with a VTIMEZONE for each zone they name
        /// that `defined` does not hold yet (RFC 5545 3.2.19): the definition read with the appointment,
        /// else one made from the time-zone database. Gives the lines each event writes beside Ical.Net's.</summary>
        public static List<EventLines> Add(IcalCalendar calendar, IEnumerable<Appointment> appointments, IIcsOptions options,
                                           ISet<string> defined)
        {
            var events = new List<(CalendarEvent, EventLines)>();
            foreach (var a in appointments)
            {
                var (e, lines) = Event(a, options);
                // RFC 5545 3.6.1: only an event of a calendar with a method may have no start.
                bool started = e.DtStart != null
                    || a.Kept != null && a.Kept.Fields.TryGetValue("DTSTART", out var read) && read.Lines.Count > 0;
                if (!started && string.IsNullOrEmpty(calendar.Method))
                    throw new InvalidOperationException($"the event '{a.UniqueId}' has no start (DTSTART), which an event "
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
            var e = IcsComponent.Read(Write(new[] { a }, null)).Single().Components.Single(c => c.Name == "VEVENT");
            return string.Concat(e.Lines.Where(l => names.Contains(l.Name)).Select(l => l.Text + "\r\n"));
        }

        /// <summary>The text of a calendar whose events (in order) write the given lines too, each before its
        /// end, and whose head holds the calendar lines.</summary>
        public static string Serialize(IcalCalendar calendar, IList<EventLines> events, IEnumerable<string> calendarLines)
        {
            string text = new CalendarSerializer(calendar).SerializeToString();
            var s = new StringBuilder(text.Length + 1024);
            int k = -1, alarm = 0;
            foreach (var line in text.Split("\r\n").SkipLast(1))
            {
                if (line == "BEGIN:VEVENT")
                    (k, alarm) = (k + 1, 0);
                else if (line == "END:VALARM" && k >= 0 && k < events.Count && alarm < events[k].Alarms.Count)
                    Put(s, events[k].Alarms[alarm++]);
                else if (line == "END:VEVENT" && k < events.Count)
                    Put(s, events[k].Lines);
                s.Append(line).Append("\r\n");
                if (line == "BEGIN:VCALENDAR")
                    Put(s, calendarLines);
            }
            return s.ToString();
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
            var kept = a.TimeZones.FirstOrDefault(z => z.TzId == id);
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
            : options.MethodNamed ? (true, options.MethodType != AppointmentMethodType.None ? Method(options.MethodType) : null)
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

        /// <summary>A property of the event that the appointment has a field for: the lines it is read from,
        /// and the value of the field that they stand for. A loaded event writes its lines back as read
        /// while the value is the one read; the field's own line otherwise.</summary>
        private sealed record Field(string Name, string[] Lines, Func<Appointment, IIcsOptions, KeptEvent, object> Value);

        private static readonly Field[] Fields =
        {
            new("UID", new[] { "UID" }, (a, o, k) => o?.CreateNew == true ? new object() : a.UniqueId),
            new("SUMMARY", new[] { "SUMMARY" }, (a, o, k) => a.Summary),
            new("DESCRIPTION", new[] { "DESCRIPTION" }, (a, o, k) => a.Description),
            new("LOCATION", new[] { "LOCATION" }, (a, o, k) => a.Location),
            new("DTSTART", new[] { "DTSTART" }, (a, o, k) => (Stamp(a.StartDate), StartZone(a, o), a.IsAllDay)),
            // An end read from DURATION, or none (RFC 5545 3.6.1), stands for the end it gives from the start.
            new("DTEND", new[] { "DTEND", "DURATION" }, (a, o, k) => k.EndRead
                ? (Stamp(a.EndDate), EndZone(a, o), a.IsAllDay)
                : (Stamp(a.StartDate), StartZone(a, o), Stamp(a.EndDate), EndZone(a, o), a.IsAllDay)),
            new("DTSTAMP", new[] { "DTSTAMP" }, (a, o, k) => Stamp(a.DateTimeStamp)),
            new("CREATED", new[] { "CREATED" }, (a, o, k) => Stamp(a.CreatedDate)),
            new("LAST-MODIFIED", new[] { "LAST-MODIFIED" }, (a, o, k) => Stamp(a.LastModifiedDate)),
            // A sequence the options name is written as named, though the line read gives the same (a number it
            // holds none of reads as 0).
            new("SEQUENCE", new[] { "SEQUENCE" }, (a, o, k) => (Sequence(a, o), o != null && o.SequenceId >= 0)),
            new("STATUS", new[] { "STATUS" }, (a, o, k) => Status(a, o)),
            new("TRANSP", new[] { "TRANSP" }, (a, o, k) => a.Transparency),
            new("ORGANIZER", new[] { "ORGANIZER" }, (a, o, k) => (a.Organizer?.Address, a.Organizer?.DisplayName)),
            // Every rule of the event stands for its pattern (the first rule) while it is the one read.
            new("RRULE", new[] { "RRULE" }, (a, o, k) => a.Recurrence?.Said()),
            new(BusyStatus, new[] { BusyStatus }, (a, o, k) => a.MicrosoftBusyStatus),
            new(IntendedStatus, new[] { IntendedStatus }, (a, o, k) => a.MicrosoftIntendedStatus),
            new(Importance, new[] { Importance }, (a, o, k) => a.MicrosoftImportance),
            new(AltDesc, new[] { AltDesc }, (a, o, k) => a.HtmlDescription),
        };

        private static readonly HashSet<string> FieldLines = new(Fields.SelectMany(f => f.Lines).Append("ATTENDEE"));

        private static int Sequence(Appointment a, IIcsOptions o) => o != null && o.SequenceId >= 0 ? o.SequenceId : a.Sequence;

        private static AppointmentStatus Status(Appointment a, IIcsOptions o) =>
            o?.Action == AppointmentAction.Cancel ? AppointmentStatus.Cancelled : a.Status;

        public static (CalendarEvent, EventLines) Event(Appointment a, IIcsOptions options)
        {
            string startZone = StartZone(a, options), endZone = EndZone(a, options);
            var e = new CalendarEvent
            {
                Uid = options?.CreateNew == true ? Guid.NewGuid().ToString() : a.UniqueId,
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
                    if (!kept.Fields.TryGetValue(f.Name, out var read) || !Equals(read.Value, f.Value(a, options, kept)))
                        continue;
                    foreach (var name in f.Lines)
                        e.Properties.Remove(name);
                    lines.Lines.AddRange(read.Lines);
                    if (f.Name == "RRULE")
                        rule = null;
                }
                lines.Lines.AddRange(kept.Lines);
            }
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
            if (!a.IsAllDay || a.Recurrence == null || LimitRules.TimeOfDayPart(a.Recurrence.Written()) is not string part)
                return;
            bool readSo = kept != null && kept.Fields.TryGetValue("DTSTART", out var start) &&
                          start.Value is System.Runtime.CompilerServices.ITuple { Length: 3 } read && read[2] is true &&
                          a.Recurrence.AsRead is RuleRead rule && LimitRules.TimeOfDayPart(rule.Rule) == part;
            if (!readSo)
                throw new InvalidOperationException(
                    $"the appointment starts on a date, and its rule {a.Recurrence} holds {part}, which RFC 5545 allows only " +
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
                    : unused.TryGetValue(x.Address ?? "", out var same) && same.Count > 0 ? same.Dequeue() : int.MaxValue;
                var read = order != int.MaxValue ? held[order] : null;
                (string Name, bool Optional, ParticipationStatus Status) now = (Name(x), optional, x.ParticipationStatus);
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
            Ical.Net.CalendarCollection.Load("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                .Single().Events.Single().Attendees.Single();

        // One property as Ical.Net writes it, unfolded.
        private static string Line(Ical.Net.CalendarProperty p) =>
            new PropertySerializer(new SerializationContext()).SerializeToString(p)
                .Replace("\r\n ", "").Replace("\r\n\t", "").TrimEnd('\r', '\n');

        private static DateTime Utc(DateTime d) => d.Kind == DateTimeKind.Local ? d.ToUniversalTime() : DateTime.SpecifyKind(d, DateTimeKind.Utc);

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
                string decoded = value[i] != '^' ? null : next == '^' ? "^" : next == '\'' ? "\"" : next == 'n' ? "\n" : null;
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

        private static readonly string[] PartStats = { "NEEDS-ACTION", "ACCEPTED", "DECLINED", "TENTATIVE", "DELEGATED" };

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
                alarm.Attendees.Add(new Attendee(x.Address?.StartsWith(Mailto) == true ? x.Address : Mailto + x.Address));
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
                    ? "ATTACH;ENCODING=BASE64;VALUE=BINARY:" + Convert.ToBase64String(x.BinaryData) : "ATTACH:" + x.Uri));
            return (alarm, lines);
        }

        /// <summary>A property of an alarm that the reminder has a field for, as Field is of an event.</summary>
        internal sealed record AlarmField(string Name, Func<AppointmentReminder, object> Value);

        internal static readonly AlarmField[] AlarmFields =
        {
            new("ACTION", r => r.Action),
            new("TRIGGER", r => r.Trigger == null ? null
                : (r.Trigger.Duration?.Duration, Stamp(r.Trigger.DateTime), r.Trigger.Duration != null ? r.Trigger.Related : default)),
            new("DESCRIPTION", r => r.Description),
            new("SUMMARY", r => r.Summary),
            new("REPEAT", r => r.Repeat),
            new("DURATION", r => r.Duration?.Duration),
            new("ATTENDEE", r => string.Join("\n", r.Attendees.Select(x => x.Address))),
            new("ATTACH", AttachmentsValue),
        };

        internal static string AttachmentsValue(AppointmentReminder r) =>
            string.Join("\n", r.Attachments.Select(x => x.BinaryData != null ? "b:" + Convert.ToBase64String(x.BinaryData) : "u:" + x.Uri));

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

        // ---- reading ------------------------------------------------------------------------------

        /// <summary>The text of calendar bytes: UTF-8 (with or without its mark) unless detection finds another mark.
        /// A character that a fold splits (RFC 5545 3.1 folds at octets) is made whole before the line end.</summary>
        public static string Text(byte[] bytes, bool detect)
        {
            if (detect && bytes.Length >= 2 && (bytes[0] == 0xFF && bytes[1] == 0xFE || bytes[0] == 0xFE && bytes[1] == 0xFF))
                return new System.IO.StreamReader(new System.IO.MemoryStream(bytes), Encoding.UTF8, true).ReadToEnd();
            return new UTF8Encoding(false).GetString(Joined(bytes)).TrimStart('\uFEFF');
        }

        // The bytes with the continuation bytes of a UTF-8 character that a fold splits moved before the fold's
        // line end, so that the folds stay where they are (and the lines their numbers); the bytes as given when
        // no fold splits a character.
        private static byte[] Joined(byte[] bytes)
        {
            List<byte> joined = null;
            // A character split over more than two lines: where its bytes end, how many it still lacks, and where
            // the line after it starts (which then holds nothing once its bytes moved).
            int copied = 0, pendingEnd = 0, pending = 0, lineStart = -1;
            for (int at = Array.IndexOf(bytes, (byte)'\n'); at >= 0 && at + 1 < bytes.Length;
                 at = Array.IndexOf(bytes, (byte)'\n', at + 1))
            {
                if (bytes[at + 1] is not ((byte)' ' or (byte)'\t') || at + 2 >= bytes.Length || !Continues(bytes[at + 2]))
                    continue;
                joined ??= new List<byte>(bytes.Length);
                joined.AddRange(new ArraySegment<byte>(bytes, copied, at - copied));
                int end = joined.Count;  // the line end's carriage returns stay after the character
                while (end > 0 && joined[end - 1] == '\r')
                    end--;
                int missing = Missing(joined, end), moved = 0;
                if (pending > 0 && end == lineStart)
                    (end, missing) = (pendingEnd, pending);
                while (moved < missing && at + 2 + moved < bytes.Length && Continues(bytes[at + 2 + moved]))
                    moved++;
                joined.InsertRange(end, new ArraySegment<byte>(bytes, at + 2, moved));
                joined.Add(bytes[at]);
                joined.Add(bytes[at + 1]);
                (pendingEnd, pending, lineStart) = (end + moved, missing - moved, joined.Count);
                copied = at + 2 + moved;
            }
            if (joined == null)
                return bytes;
            joined.AddRange(new ArraySegment<byte>(bytes, copied, bytes.Length - copied));
            return joined.ToArray();
        }

        private static bool Continues(byte b) => (b & 0xC0) == 0x80;

        // How many continuation bytes the UTF-8 character that the bytes before `end` end in still lacks.
        private static int Missing(List<byte> bytes, int end)
        {
            int lead = end - 1, had = 0;
            while (lead >= 0 && had < 3 && Continues(bytes[lead]))
                (lead, had) = (lead - 1, had + 1);
            if (lead < 0)
                return 0;
            byte b = bytes[lead];
            int length = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return Math.Max(0, length - 1 - had);
        }

        /// <summary>The events of every calendar (VCALENDAR) the text holds, in order, each made when first
        /// asked for where the text allows.</summary>
        public static IReadOnlyList<Appointment> Events(string text, AppointmentLoadOptions options) =>
            Read(IcsText.Unquoted(text), options);

        private static IReadOnlyList<Appointment> Read(string text, AppointmentLoadOptions options) =>
            IcsDirect.Open(text, options) ?? ReadAll(text, options);

        /// <summary>The event of that number, made alone: every other event of the text is read and let go, so
        /// that a bad one is refused as a reading of the whole text refuses it.</summary>
        public static Appointment One(string text, AppointmentLoadOptions options, int index)
        {
            var events = Events(text, options);
            if (events is IcsEvents separate)
                for (int i = 0; i < separate.Count; i++)
                    if (i != index)
                        _ = separate[i];
            if (events.Count == 0)
                throw new FormatException("the calendar holds no event (VEVENT)");
            if (index < 0 || index >= events.Count)
                throw new ArgumentOutOfRangeException(nameof(AppointmentLoadOptions.EventIndex),
                    $"the calendar has {events.Count} event(s), no event {index}");
            return events[index];
        }

        // Every event through Ical.Net's reading of the whole text: for a text whose components do not each
        // close within the one around them (IcsEvents reads the others event by event).
        private static List<Appointment> ReadAll(string text, AppointmentLoadOptions options)
        {
            var calendars = Load(IcsComponent.Without(text, KeptAsRead),
                                 () => Walk(IcsComponent.Read(text), new List<string>()));
            if (calendars.Count == 0)
                throw new FormatException("the text holds no calendar");
            var events = calendars.SelectMany(c => c.Events.Select(e => (c, e))).ToList();
            var derived = DerivedUids(text);
            if (derived.Count != events.Count)
                derived = null;
            // The lines of each event and of its calendar as read, when the text's events are Ical.Net's.
            var raw = IcsComponent.Read(text).Where(c => c.Name == "VCALENDAR")
                .SelectMany(c => c.Components.Where(x => x.Name == "VEVENT")).ToList();
            if (raw.Count != events.Count)
                raw = null;
            var copies = calendars.ToDictionary(c => c, c => new Dictionary<string, VTimeZone>());
            var list = new List<Appointment>();
            for (int i = 0; i < events.Count; i++)
                list.Add(Appointment(events[i].c, events[i].e, raw?[i], derived?[i], options, copies[events[i].c]));
            return list;
        }

        /// <summary>Ical.Net's reading of calendar text; what it cannot read is refused naming the first of the
        /// lines (with the components they stand in) that it cannot read alone.</summary>
        internal static Ical.Net.CalendarCollection Load(string text, Func<IEnumerable<(IcsLine, List<string>)>> lines)
        {
            try
            {
                return Ical.Net.CalendarCollection.Load(text);
            }
            catch (Exception x) when (Unclear(x) || x.GetType() == typeof(FormatException))
            {
                throw Unreadable(lines(), x);
            }
        }

        /// <summary>The appointment of an event Ical.Net read in a calendar, with the lines it was read from
        /// when they are known, and the UID made for it when it has none; `copies` as Definitions takes them.</summary>
        internal static Appointment Appointment(IcalCalendar calendar, CalendarEvent e, IcsComponent raw, string derivedUid,
                                                AppointmentLoadOptions options, Dictionary<string, VTimeZone> copies)
        {
            if (derivedUid != null)
                e.Uid = derivedUid;
            Appointment a;
            try
            {
                a = Appointment(e, options, calendar.Method, calendar.Version, raw);
            }
            catch (Exception x) when (Unclear(x))
            {
                throw new FormatException($"the event '{e.Uid}' cannot be read: {Message(x)}", x);
            }
            a.TimeZones.AddRange(Definitions(e.Uid, raw, Zone(e.DtStart), Zone(e.DtEnd),
                                             id => calendar.TimeZones.FirstOrDefault(z => z.TzId == id), copies));
            return a;
        }

        /// <summary>The definitions an event keeps, those its calendar defines of each zone it names
        /// (NamedZones): `copies` holds one copy of each for all the events of the calendar, since a zone may
        /// have many rules. A zone of its dates that the calendar does not define must be a zone known here.</summary>
        internal static List<VTimeZone> Definitions(string uid, IcsComponent raw, string start, string end,
                                                    Func<string, VTimeZone> defined, Dictionary<string, VTimeZone> copies)
        {
            var zones = new List<VTimeZone>();
            foreach (var id in NamedZones(raw, start, end, out var dated))
            {
                var definition = defined(id);
                if (definition != null)
                {
                    if (!copies.TryGetValue(id, out var copy))
                        copies[id] = copy = definition.Copy<VTimeZone>();
                    zones.Add(copy);
                }
                else if (dated.Contains(id) && IcalRules.ZoneOrNull(id) == null)
                    throw new FormatException($"the event '{uid}' names the time zone '{id}', which is no zone "
                                              + "known here and has no VTIMEZONE in its calendar");
            }
            return zones;
        }

        /// <summary>The zones an event names: those of its dates first (its start and end, then the zones of
        /// the lines of dates in its series), then those its other lines and its components' lines name, each
        /// once; `dated` holds those of its dates. Only the start and end are known of an event without lines.</summary>
        internal static List<string> NamedZones(IcsComponent raw, string start, string end, out List<string> dated)
        {
            dated = new List<string>(2);
            if (!string.IsNullOrEmpty(start))
                dated.Add(start);
            if (!string.IsNullOrEmpty(end))
                dated.Add(end);
            var named = new List<string>();
            foreach (var line in raw?.Lines ?? new List<IcsLine>())
            {
                string zone = IcalRules.Param(line.Head, "TZID");
                if (string.IsNullOrEmpty(zone))
                    continue;
                if (DateLines.Contains(line.Name))
                    dated.Add(zone);
                named.Add(zone);
            }
            foreach (var c in raw?.Components ?? new List<IcsComponent>())
                foreach (var line in c.Lines)
                    if (IcalRules.Param(line.Head, "TZID") is { Length: > 0 } zone)
                        named.Add(zone);
            return dated.Concat(named).Distinct().ToList();
        }

        // The lines of a component (of `name`) that only its kept text holds, not given to Ical.Net, which need
        // not read them nor refuse a value of theirs (a period in a zone only a VTIMEZONE defines, a date past
        // the years a date holds, a line with a group before its name) that would cost the file for a value
        // the model only writes back: in a calendar those it has no field for; in an event those the model has no field for and a stamp Ical.Net cannot
        // read, in an alarm a trigger it cannot read. The field is then as without the line, which is written
        // back while it is.
        internal static bool KeptAsRead(string name, IcsLine line) => name switch
        {
            "VEVENT" => line.Name is not ("BEGIN" or "END") && (!FieldLines.Contains(line.Name) ||
                Stamps.Contains(line.Name) && IcalRules.DateTimeOf(line.Value) == null && Refusal(line, "VEVENT") != null ||
                line.Name == "RRULE" && (IcalRules.UnheldRule(line.Value) != null || IcalRules.Plain(line.Value) != line.Value ||
                                         IcalRules.RuleFault(line.Value) != null)),
            // Of a calendar's own lines the model reads its version and method only; the others (a vendor's, one
            // with a group before its name) it keeps as read.
            "VCALENDAR" => line.Name is not ("BEGIN" or "END" or "VERSION" or "PRODID" or "METHOD" or "CALSCALE"),
            "VALARM" => line.Name == "TRIGGER" && !PlainTrigger.IsMatch(line.Value) && IcalRules.DateTimeOf(line.Value) == null
                        && Refusal(line, "VEVENT", "VALARM") != null,
            _ => false,
        };

        private static readonly HashSet<string> Stamps = new() { "DTSTAMP", "CREATED", "LAST-MODIFIED" };

        // A trigger's duration whose numbers Ical.Net reads (RFC 5545 3.3.6).
        private static readonly Regex PlainTrigger =
            new(@"^[+-]?P(\d{1,8}W|(\d{1,8}D)?(T(\d{1,8}H)?(\d{1,8}M)?(\d{1,8}S)?)?)$", RegexOptions.Compiled);

        // What Ical.Net raises for the line alone in components of those names (in a calendar), else null.
        private static Exception Refusal(IcsLine line, params string[] path)
        {
            var names = path.Prepend("VCALENDAR").ToList();
            string one = string.Concat(names.Select(c => "BEGIN:" + c + "\r\n")) + line.Text + "\r\n" +
                         string.Concat(names.AsEnumerable().Reverse().Select(c => "END:" + c + "\r\n"));
            try
            {
                Ical.Net.CalendarCollection.Load(one);
                return null;
            }
            catch (Exception y) when (Unclear(y) || y.GetType() == typeof(FormatException))
            {
                return y;
            }
            catch (Exception)
            {
                return null;  // alone, the line is no calendar at all
            }
        }

        // The lines of dates in the series of an event, whose zones must be known.
        internal static readonly HashSet<string> DateLines = new() { "DTSTART", "DTEND", "EXDATE", "RDATE", "RECURRENCE-ID" };

        // What Ical.Net raises for a value it cannot read, with a .NET parameter's name for the line's.
        private static bool Unclear(Exception x) =>
            x is ArgumentException || x is InvalidCastException || x is NotImplementedException || x is OverflowException ||
            x is UriFormatException || x is NullReferenceException || x is IndexOutOfRangeException;

        /// <summary>The message of an error, without the name of a .NET parameter, and said of the value where
        /// the runtime raised it (a date that is none, a number too large) or Ical.Net raised one of its words
        /// (a value type it does not read, a value it did not expect); `line` is the line of the value.</summary>
        internal static string Message(Exception x, IcsLine line = null)
        {
            // Ical.Net passes some of the runtime's on in its own refusal, in the same words.
            if (x is FormatException { InnerException: { } inner } && x.Message.Contains(inner.Message, StringComparison.Ordinal))
                return Message(inner, line);
            bool runtimes = x.TargetSite?.Module.Assembly == typeof(object).Assembly;
            if (x is FormatException or OverflowException && runtimes && line?.Name is "RRULE" or "EXRULE" &&
                IcalRules.NumberFault(line.Value) is string fault)
                return fault;
            if (x is NotImplementedException)
                return IcalRules.Param(line?.Head ?? "", "VALUE") is { Length: > 0 } type
                    ? $"{line.Name} takes no value of type {type.ToUpperInvariant()}" : "its value is of a type not read here";
            if (x is ArgumentOutOfRangeException && runtimes)
                return "a date or time in it does not exist or lies outside the years 1 to 9999";
            if (x is OverflowException && runtimes)
                return "a number in it is too large";
            if (x is InvalidCastException or NullReferenceException or IndexOutOfRangeException)
                return "its value is not of the form the property takes";
            string m = x.Message;
            string parameter = x is ArgumentException a && a.ParamName != null ? $" (Parameter '{a.ParamName}')" : null;
            return parameter != null && m.EndsWith(parameter, StringComparison.Ordinal) ? m[..^parameter.Length] : m;
        }

        /// <summary>The refusal of a line of the calendar, naming its line in the file and its property.</summary>
        internal static FormatException Refused(IcsLine line, string why, Exception x) =>
            new($"line {line.Number} of the calendar ({line.Head}) cannot be read: {why}", x);

        /// <summary>The refusal of a line for what its reading raised.</summary>
        internal static FormatException Refused(IcsLine line, Exception x) => Refused(line, Message(x, line), x);

        /// <summary>The error for text Ical.Net could not read, naming the first line it cannot read alone in
        /// the components the line stands in.</summary>
        private static FormatException Unreadable(IEnumerable<(IcsLine, List<string>)> lines, Exception x)
        {
            foreach (var (line, path) in lines)
            {
                if (KeptAsRead(path[^1], line))
                    continue;
                if (Refusal(line, path.Skip(1).ToArray()) is Exception y)
                    return Refused(line, y);
            }
            return new FormatException($"the calendar cannot be read: {Message(x)}", x);
        }

        /// <summary>The lines of the components, each with the names of the components it stands in, those
        /// of `path` first.</summary>
        internal static IEnumerable<(IcsLine, List<string>)> Walk(IEnumerable<IcsComponent> components, List<string> path)
        {
            foreach (var c in components)
            {
                var inner = path.Append(c.Name).ToList();
                foreach (var line in c.Lines)
                    yield return (line, inner);
                foreach (var found in Walk(c.Components, inner))
                    yield return found;
            }
        }

        /// <summary>Whether an unfolded line of an event, trimmed and in capitals, is its UID, as DerivedUids tells.</summary>
        internal static bool OwnUid(string upper) => Regex.IsMatch(upper, "^UID[:;]");

        // An event without a UID gets one made from its text, so that every reading of the same file
        // gives it the same one; null for an event that has its own. In the order of the events.
        internal static List<string> DerivedUids(string text)
        {
            var uids = new List<string>();
            StringBuilder current = null;
            bool hasUid = false;
            int depth = 0;
            foreach (var line in text.Replace("\r\n", "\n").Replace("\n ", "").Replace("\n\t", "").Split('\n'))
            {
                string upper = line.Trim().ToUpperInvariant();
                // A component's name as the components are read, blanks around it aside.
                var read = new IcsLine(upper, 0);
                bool begin = read.Name == "BEGIN", end = read.Name == "END";
                bool vevent = (begin || end) && read.Value.Trim() == "VEVENT";
                if (current == null)
                {
                    if (begin && vevent)
                        (current, hasUid, depth) = (new StringBuilder(), false, 0);
                    continue;
                }
                if (begin)
                    depth++;
                else if (end && vevent && depth == 0)
                {
                    using var sha = System.Security.Cryptography.SHA256.Create();
                    var hash = sha.ComputeHash(Encoding.UTF8.GetBytes(current.ToString()));
                    uids.Add(hasUid ? null : Convert.ToHexString(hash, 0, 16).ToLowerInvariant() + "@orvane.email");
                    current = null;
                    continue;
                }
                else if (end)
                    depth--;
                else if (depth == 0 && OwnUid(upper))
                    hasUid = true;
                current.Append(line.TrimEnd('\r')).Append('\n');
            }
            return uids;
        }

        public static Appointment Appointment(CalendarEvent e, AppointmentLoadOptions options, string method, string version,
                                              IcsComponent raw)
        {
            bool local = options?.ApplyLocalTZ == true;
            // RFC 5545 3.6.1: an event of a calendar with a method (iTIP) may have no start.
            bool written = raw?.Lines.Any(l => l.Name == "DTSTART") ?? e.Properties.ContainsKey("DTSTART");
            if (e.DtStart == null && written && raw != null)
                throw Refused(raw.Lines.First(l => l.Name == "DTSTART"), "it holds no date or date-time", null);
            if (e.DtStart == null && (method == null || written))
                throw new FormatException($"the event '{e.Uid}' has no start (DTSTART) that can be read");
            var zone = VCalendarZone.Of(raw?.Parent);
            var a = new Appointment
            {
                UniqueId = e.Uid,
                Summary = e.Summary,
                Description = e.Description,
                Location = e.Location,
                StartDate = e.DtStart != null ? Net(e.DtStart, local, zone, raw, "DTSTART") : default,
                EndDate = Net(End(e, raw), local, zone, raw, e.DtEnd != null ? "DTEND" : e.Duration != null ? "DURATION" : "DTSTART"),
                DateTimeStamp = Net(e.DtStamp, false, zone, raw, "DTSTAMP"),
                CreatedDate = Net(e.Created, false, zone, raw, "CREATED"),
                LastModifiedDate = Net(e.LastModified, false, zone, raw, "LAST-MODIFIED"),
                Sequence = e.Sequence,
                StartTimeZone = Zone(e.DtStart),
                // A derived end is in the start's zone.
                EndTimeZone = Zone(e.DtEnd ?? e.DtStart),
                Status = Parse(e.Status, AppointmentStatus.NotDefined),
                Transparency = Transparency(e.Transparency, version),
                MethodType = MethodType(method),
            };
            if (e.DtStart != null && !e.DtStart.HasTime)
                a.Flags |= AppointmentFlags.AllDayEvent;
            if (e.Organizer?.Value != null)
                a.Organizer = Address(e.Organizer.Value.OriginalString, e.Organizer.CommonName, options);
            var attendees = new List<ReadAttendee>();
            foreach (var x in e.Attendees.Where(x => x.Value != null))
                if (Attendee(a, x.Value.OriginalString, x.CommonName, x.Role, x.ParticipationStatus, options) is ReadAttendee read)
                    attendees.Add(read);
            // A rule Ical.Net is not given (KeptAsRead) is the model's to read: one whose INTERVAL or COUNT Ical.Net
            // cannot hold, or one of RSCALE=GREGORIAN, has its pattern; one that cannot be expanded none, and its line
            // is kept as read, as an exception rule is.
            var given = raw?.Lines.FirstOrDefault(l => l.Name == "RRULE" && !KeptAsRead("VEVENT", l));
            var rule = e.RecurrenceRule;
            if (rule != null)
                a.Recurrence = IcalRules.FromIcalPattern(rule as Ical.Net.DataTypes.RecurrencePattern
                                                         ?? new Ical.Net.DataTypes.RecurrencePattern(rule.ToString()),
                                                         given?.Value);
            else if (Line(raw, "RRULE") is { } kept)
                a.Recurrence = IcalRules.FilePattern(kept.Value);
            foreach (var alarm in e.Alarms)
                a.Reminders.Add(Reminder(alarm));
            a.MicrosoftBusyStatus = Busy<MSBusyStatus>(Prop(e, BusyStatus), MSBusyStatus.NotDefined);
            a.MicrosoftIntendedStatus = Busy<MSIntendedStatus>(Prop(e, IntendedStatus), MSIntendedStatus.NotDefined);
            if (int.TryParse(Prop(e, Importance), out int importance) && Enum.IsDefined((MSImportance)importance))
                a.MicrosoftImportance = (MSImportance)importance;
            a.HtmlDescription = Prop(e, AltDesc);
            if (raw != null)
                Keep(a, raw, attendees);
            return a;
        }

        /// <summary>An attendee as read: the value of its line, and the address the appointment holds for it.</summary>
        internal readonly record struct ReadAttendee(string Value, MailAddress Address, bool Optional);

        /// <summary>The attendee of a line's value and parameters (CN, ROLE, PARTSTAT) added to the appointment,
        /// as a required or an optional one; none for a value that holds no address.</summary>
        internal static ReadAttendee? Attendee(Appointment a, string value, string name, string role, string status,
                                               AppointmentLoadOptions options)
        {
            var address = Address(value, name, options);
            if (address == null)
                return null;
            int stat = Array.IndexOf(PartStats, (status ?? "").ToUpperInvariant());
            address.ParticipationStatus = (ParticipationStatus)Math.Max(0, stat);
            bool optional = string.Equals(role, "OPT-PARTICIPANT", StringComparison.OrdinalIgnoreCase);
            (optional ? a.OptionalAttendees : a.Attendees).Add(address);
            return new ReadAttendee(value, address, optional);
        }

        /// <summary>Whether the appointment recurs by a rule read that cannot be expanded: it has no pattern, and
        /// writes the RRULE line it was read with.</summary>
        internal static bool RecursUnexpanded(Appointment a) =>
            a.Recurrence == null && a.Kept?.Fields.TryGetValue("RRULE", out var read) == true && read.Value == null &&
            read.Lines.Count > 0;

        /// <summary>Whether the appointment has the HTML description (X-ALT-DESC) it was read with.</summary>
        internal static bool HtmlAsRead(Appointment a) =>
            a.HtmlDescription != null && a.Kept?.Fields.TryGetValue(AltDesc, out var read) == true &&
            Equals(read.Value, a.HtmlDescription);

        // The end of an event: its DTEND, else its start and DURATION, else its start: one day for a date,
        // none for a time (RFC 5545 3.6.1). A time DURATION of a date start counts from the day's start, as
        // other readers take it. An end past what a date holds is refused naming the line it follows from.
        private static CalDateTime End(CalendarEvent e, IcsComponent raw)
        {
            if (e.DtEnd != null || e.DtStart == null)
                return e.DtEnd;
            try
            {
                if (e.Duration is Duration d)
                    return e.DtStart.HasTime || !d.HasTime ? e.DtStart.Add(d) : new CalDateTime(e.DtStart.Value, null, true).Add(d);
                return e.DtStart.HasTime ? e.DtStart : e.DtStart.AddDays(1);
            }
            catch (Exception x) when (x is ArgumentOutOfRangeException or OverflowException &&
                                      Line(raw, e.Duration != null ? "DURATION" : "DTSTART") is IcsLine line)
            {
                throw Refused(line, "the end it gives lies outside the years 1 to 9999", x);
            }
        }

        // The first line of that name a component holds; none without its lines.
        private static IcsLine Line(IcsComponent raw, string name) => raw?.Lines.FirstOrDefault(l => l.Name == name);

        // What the appointment keeps of its lines: those it has no field for, those of each field with the
        // value read from them, its attendees' lines and parameters, its alarms' lines and its calendar's.
        internal static void Keep(Appointment a, IcsComponent raw, List<ReadAttendee> attendees)
        {
            var kept = new KeptEvent
            {
                EndRead = raw.Lines.Any(l => l.Name == "DTEND"),
                Method = raw.Parent.Lines.FirstOrDefault(l => l.Name == "METHOD")?.Value.Trim(),
            };
            kept.CalendarLines.AddRange(raw.Parent.Lines.Where(l => l.Name is not ("PRODID" or "VERSION" or "METHOD"))
                .Select(l => l.Text));
            // Saved, a calendar is iCalendar (2.0): what a vCalendar 1.0 line says in a form 2.0 reads otherwise is
            // written in 2.0's form.
            bool old = Version(raw.Parent)?.Trim() == "1.0";
            var zone = old ? VCalendarZone.Of(raw.Parent) : null;
            kept.Lines.AddRange(raw.Lines.Where(l => !FieldLines.Contains(l.Name)).Select(l => old ? Version2(l) : l.Text));
            kept.Lines.AddRange(raw.Components.Where(c => c.Name != "VALARM").SelectMany(c => c.Text()));
            foreach (var f in Fields)
            {
                var lines = raw.Lines.Where(l => f.Lines.Contains(l.Name)).ToList();
                // An event without a UID has one made for it, which is written; a field of a line that 2.0 reads
                // otherwise (TRANSP:0) writes its own.
                if ((f.Name != "UID" || lines.Count > 0) && (!old || lines.All(l => !MeantOtherwise(l, zone))))
                    kept.Fields[f.Name] = (f.Value(a, null, kept), lines.Select(l => l.Text).ToList());
            }
            // Ical.Net passes over an attendee whose value it reads as no URI (" ANN", "urn:uuid:..."), and the
            // reading over one that holds no address ("mailto:aaa"): the model has none for it, and its line is
            // kept as read in its place. The others are its attendees in order.
            var read = raw.Lines.Where(l => l.Name == "ATTENDEE").ToList();
            var pairs = new List<KeptAttendee>();
            int matched = 0;
            foreach (var line in read)
            {
                if (matched == attendees.Count || Unprefixed(attendees[matched].Value) != Unprefixed(line.Value))
                {
                    pairs.Add(new KeptAttendee(null, line.Text, default));
                    continue;
                }
                var (_, address, optional) = attendees[matched++];
                pairs.Add(new KeptAttendee(address, line.Text, (Name(address), optional, address.ParticipationStatus)));
            }
            if (matched == attendees.Count)
                kept.Attendees.AddRange(pairs);
            var alarms = raw.Components.Where(c => c.Name == "VALARM").ToList();
            if (alarms.Count == a.Reminders.Count)
                for (int i = 0; i < alarms.Count; i++)
                    a.Reminders[i].Kept = KeptAlarm.Of(a.Reminders[i], alarms[i]);
            a.Kept = kept;
        }

        // An attendee's value as the lines and Ical.Net's reading of them both give it: Ical.Net makes an address
        // without its scheme ("ATTENDEE:ann@example.test", as vCalendar 1.0 writes it) a mailto URI.
        private static string Unprefixed(string value)
        {
            value = value.Trim();
            return value.StartsWith(Mailto, StringComparison.OrdinalIgnoreCase) ? value.Substring(Mailto.Length) : value;
        }

        private static string Prop(CalendarEvent e, string name) =>
            e.Properties.FirstOrDefault(p => string.Equals(p.Name, name, StringComparison.OrdinalIgnoreCase))?.Value?.ToString();

        // A time as the appointment holds it: UTC, a clock time of its zone, floating, or (`local`) the local time
        // of its instant; a floating one of a vCalendar 1.0 calendar with a zone (`zone`) is the instant it names.
        private static DateTime Net(CalDateTime c, bool local, VCalendarZone zone)
        {
            var d = IcalRules.Net(c);
            if (c == null || !c.HasTime)
                return d;
            if (zone != null && c.TzId == null && !c.IsUtc)
                return local ? zone.Instant(d).ToLocalTime() : zone.Instant(d);
            if (c.TzId != null && !c.IsUtc && !local)
                return d;
            // Ical.Net places a clock time by the time-zone database only, not by a VTIMEZONE.
            if (local && c.TzId != null && !c.IsUtc && IcalRules.ZoneOrNull(c.TzId) == null)
                throw new NotSupportedException(
                    $"the time zone '{c.TzId}' is known only from its VTIMEZONE: its times cannot be read as local times");
            return local ? c.AsUtc.ToLocalTime() : d;
        }

        private static string Zone(CalDateTime c) => c != null && c.HasTime && !c.IsUtc ? c.TzId : null;

        // A time as Net gives it; one whose instant no date holds, to be made a local time or an instant,
        // refused naming its line.
        private static DateTime Net(CalDateTime c, bool local, VCalendarZone zone, IcsComponent raw, string name)
        {
            try
            {
                return Net(c, local, zone);
            }
            catch (Exception x) when (x is InvalidOperationException or ArgumentOutOfRangeException && (local || zone != null) &&
                                      Line(raw, name) is IcsLine line)
            {
                throw Refused(line, "the instant it names lies outside the years 1 to 9999", x);
            }
        }

        internal static AppointmentMethodType MethodType(string method) => Parse(method, AppointmentMethodType.None);

        /// <summary>The transparency a TRANSP value names: by name, and in a vCalendar 1.0 calendar by its
        /// number too (0 opaque, 1 transparent; a larger one is its writer's own). iCalendar has no numbers
        /// for it (RFC 5545 3.8.2.7).</summary>
        internal static AppointmentTransparency Transparency(string text, string version) =>
            version?.Trim() == "1.0" && text?.Trim() is "0" or "1"
                ? text.Trim() == "0" ? AppointmentTransparency.Opaque : AppointmentTransparency.Transparent
                : Parse(text, AppointmentTransparency.NotDefined);

        // A line of a vCalendar 1.0 field whose value iCalendar reads otherwise: a transparency by its number, a
        // local time of a calendar with a zone (which would float).
        private static bool MeantOtherwise(IcsLine line, VCalendarZone zone) =>
            line.Name == "TRANSP" && Transparency(line.Value, "1.0") != Transparency(line.Value, "2.0") ||
            zone != null && (line.Name is "DTSTART" or "DTEND" || Stamps.Contains(line.Name)) && VCalendarZone.Local(line);

        /// <summary>A vCalendar 1.0 line the model only keeps, as iCalendar says it: a list of categories or
        /// resources, which 1.0 separates by semicolons and 2.0 by commas (RFC 5545 3.8.1.2, 3.8.1.10).</summary>
        internal static string Version2(IcsLine line)
        {
            if (line.Name is not ("CATEGORIES" or "RESOURCES") || line.Value.IndexOf(';') < 0)
                return line.Text;
            // A semicolon escaped is one of an item, as in 2.0; a comma is left as the separator 2.0 reads it as,
            // which many 1.0 writers meant it for.
            var s = new StringBuilder(line.Head.Length + line.Value.Length + 8).Append(line.Head).Append(':');
            string value = line.Value;
            for (int i = 0; i < value.Length; i++)
            {
                if (value[i] == '\\' && i + 1 < value.Length && value[i + 1] == ';')
                    s.Append(value[i]).Append(value[++i]);
                else
                    s.Append(value[i] == ';' ? ',' : value[i]);
            }
            return s.ToString();
        }

        /// <summary>The VERSION of a calendar as read.</summary>
        internal static string Version(IcsComponent calendar) =>
            calendar.Lines.FirstOrDefault(l => l.Name == "VERSION")?.Value;

        /// <summary>The member a value names (in any case, its dashes aside), else `otherwise`.
        /// By name only: a number or a list of names is no value of these properties, where Enum.TryParse
        /// would take either as members.</summary>
        internal static T Parse<T>(string text, T otherwise) where T : struct, Enum
        {
            string name = text?.Replace("-", "");
            foreach (string member in Enum.GetNames<T>())
                if (string.Equals(member, name, StringComparison.OrdinalIgnoreCase))
                    return Enum.Parse<T>(member);
            return otherwise;
        }

        private static T Busy<T>(string text, T otherwise) where T : struct, Enum
        {
            int i = Array.IndexOf(BusyNames, (text ?? "").ToUpperInvariant());
            return i < 0 ? otherwise : (T)Enum.ToObject(typeof(T), i);
        }

        // The address of an organizer or attendee; null for a value that holds none ("mailto:aaa", "REDACTED"),
        // which the model has no participant for and whose line is kept as read.
        internal static MailAddress Address(string text, string name, AppointmentLoadOptions options)
        {
            if (text.StartsWith(Mailto, StringComparison.OrdinalIgnoreCase))
                text = text.Substring(Mailto.Length);
            try
            {
                return new MailAddress(text, Uncaret(name), options?.IgnoreSmtpAddressCheck == true);
            }
            catch (FormatException)
            {
                return null;
            }
        }

        // A duration longer than the model holds is none: the reminder is as without its line, which is kept as read.
        private static TimeSpan? Span(Duration d)
        {
            try
            {
                return d.ToTimeSpanUnspecified();
            }
            catch (Exception x) when (x is OverflowException or ArgumentOutOfRangeException)
            {
                return null;
            }
        }

        private static AppointmentReminder Reminder(Alarm alarm)
        {
            var r = new AppointmentReminder
            {
                Action = Parse(alarm.Action, ReminderAction.None),
                Description = alarm.Description,
                Summary = alarm.Summary,
                Repeat = alarm.Repeat,
            };
            if (alarm.Trigger?.Duration is Duration d)
            {
                if (Span(d) is TimeSpan lead)
                    r.Trigger = new ReminderTrigger(new ReminderDuration(lead),
                                                    string.Equals(alarm.Trigger.Related, "END", StringComparison.OrdinalIgnoreCase)
                                                        ? ReminderRelated.End : ReminderRelated.Start);
            }
            else if (alarm.Trigger?.DateTime != null)
                r.Trigger = new ReminderTrigger(IcalRules.Net(alarm.Trigger.DateTime));
            if (alarm.Properties.ContainsKey("DURATION") && alarm.Duration is Duration span && Span(span) is TimeSpan length)
                r.Duration = new ReminderDuration(length);
            foreach (var x in alarm.Attendees.Where(x => x.Value != null))
                r.Attendees.Add(new ReminderAttendee(x.Value.OriginalString));
            if (alarm.Attachment is IcalAttachment attached)
                r.Attachments.Add(attached.Data != null ? new ReminderAttachment(attached.Data)
                                                        : new ReminderAttachment(attached.Uri?.OriginalString));
            return r;
        }
    }
}

namespace Orvane.Email.Calendar
{
    /// <summary>What a loaded event keeps of its text (IcsConverter).</summary>
    internal sealed class KeptEvent
    {
        // The lines the model has no field for, and its components but alarms: written back as read.
        public List<string> Lines { get; } = new();
        // Its calendar's lines but PRODID, VERSION and METHOD (CALSCALE, X-WR-CALNAME, ...).
        public List<string> CalendarLines { get; } = new();
        // By field: the value read, and the lines it was read from.
        public Dictionary<string, (object Value, List<string> Lines)> Fields { get; } = new();
        public List<KeptAttendee> Attendees { get; } = new();
        // The end was read from DTEND (else from DURATION, or it follows from the start).
        public bool EndRead { get; init; }
        // The METHOD of its calendar as read; null for none.
        public string Method { get; init; }
    }

    // The address read is the appointment's attendee while it holds it.
    internal sealed record KeptAttendee(MailAddress Read, string Line, (string Name, bool Optional, ParticipationStatus Status) Value);

    /// <summary>What a loaded alarm keeps of its text, as KeptEvent does of an event's.</summary>
    internal sealed class KeptAlarm
    {
        public List<string> Lines { get; } = new();
        public Dictionary<string, (object Value, List<string> Lines)> Fields { get; } = new();

        public static KeptAlarm Of(AppointmentReminder r, IcsComponent raw)
        {
            var kept = new KeptAlarm();
            foreach (var f in IcsConverter.AlarmFields)
                kept.Fields[f.Name] = (f.Value(r), raw.Lines.Where(l => l.Name == f.Name).Select(l => l.Text).ToList());
            kept.Lines.AddRange(raw.Lines.Where(l => !kept.Fields.ContainsKey(l.Name)).Select(l => l.Text));
            kept.Lines.AddRange(raw.Components.SelectMany(c => c.Text()));
            return kept;
        }
    }

    /// <summary>The lines an event writes beside what Ical.Net writes of it, and those of each of its alarms.</summary>
    internal sealed class EventLines
    {
        public List<string> Lines { get; } = new();
        public List<List<string>> Alarms { get; } = new();
    }
}
