// What the ICS converter keeps of a loaded event's text, so that it is written back as read while its field holds the
// value read.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Text.RegularExpressions;
using Orvane.Email.Calendar.Recurrences;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        /// <summary>A property of the event that the appointment has a field for: the lines it is read from,
        /// and the value of the field that they stand for. A loaded event writes its lines back as read
        /// while the value is the one read; the field's own line otherwise.</summary>
        private sealed record Field(string Name, string[] Lines,
                                    Func<Appointment, IIcsOptions, KeptEvent, object> Value);

        private static readonly Field[] Fields =
        {
            new("UID", new[] { "UID" }, (a, o, k) => o?.CreateNew == true ? new object() : a.UniqueId),
            new("SUMMARY", new[] { "SUMMARY" }, (a, o, k) => a.Summary),
            new("DESCRIPTION", new[] { "DESCRIPTION" }, (a, o, k) => (object)a.DescriptionRead ?? a.Description),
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

        /// <summary>A property of an alarm that the reminder has a field for, as Field is of an event.</summary>
        internal sealed record AlarmField(string Name, Func<AppointmentReminder, object> Value);

        internal static readonly AlarmField[] AlarmFields =
        {
            new("ACTION", r => r.Action),
            new("TRIGGER", r => r.Trigger == null ? null
                : (r.Trigger.Duration?.Duration, Stamp(r.Trigger.DateTime),
                   r.Trigger.Duration != null ? r.Trigger.Related : default)),
            new("DESCRIPTION", r => r.Description),
            new("SUMMARY", r => r.Summary),
            new("REPEAT", r => r.Repeat),
            new("DURATION", r => r.Duration?.Duration),
            new("ATTENDEE", r => string.Join("\n", r.Attendees.Select(x => x.Address))),
            new("ATTACH", AttachmentsValue),
        };

        internal static string AttachmentsValue(AppointmentReminder r) =>
            string.Join("\n", r.Attachments.Select(x =>
                x.BinaryData != null ? "b:" + Convert.ToBase64String(x.BinaryData) : "u:" + x.Uri));

        // The lines of a component (of `name`) that only its kept text holds, not given to Ical.Net, which need
        // not read them nor refuse a value of theirs (a period in a zone only a VTIMEZONE defines, a date past
        // the years a date holds, a line with a group before its name) that would cost the file for a value
        // the model only writes back: in a calendar those it has no field for; in an event those the model has
        // no field for and a stamp Ical.Net cannot read, in an alarm a trigger it cannot read. The field is then
        // as without the line, which is written back while it is.
        internal static bool KeptAsRead(string name, IcsLine line) => name switch
        {
            "VEVENT" => line.Name is not ("BEGIN" or "END") && (!FieldLines.Contains(line.Name) ||
                Stamps.Contains(line.Name) && IcalRules.DateTimeOf(line.Value) == null
                    && Refusal(line, "VEVENT") != null ||
                line.Name == "RRULE" && (IcalRules.UnheldRule(line.Value) != null ||
                                         IcalRules.Plain(line.Value) != line.Value ||
                                         IcalRules.RuleFault(line.Value) != null)),
            // Of a calendar's own lines the model reads its version and method only; the others (a vendor's, one
            // with a group before its name) it keeps as read.
            "VCALENDAR" => line.Name is not ("BEGIN" or "END" or "VERSION" or "PRODID" or "METHOD" or "CALSCALE"),
            "VALARM" => line.Name == "TRIGGER" && !PlainTrigger.IsMatch(line.Value)
                        && IcalRules.DateTimeOf(line.Value) == null
                        && Refusal(line, "VEVENT", "VALARM") != null,
            _ => false,
        };

        private static readonly HashSet<string> Stamps = new() { "DTSTAMP", "CREATED", "LAST-MODIFIED" };

        // A trigger's duration whose numbers Ical.Net reads (RFC 5545 3.3.6).
        private static readonly Regex PlainTrigger =
            new(@"^[+-]?P(\d{1,8}W|(\d{1,8}D)?(T(\d{1,8}H)?(\d{1,8}M)?(\d{1,8}S)?)?)$", RegexOptions.Compiled);

        /// <summary>Whether the appointment recurs by a rule read that cannot be expanded: it has no pattern, and
        /// writes the RRULE line it was read with.</summary>
        internal static bool RecursUnexpanded(Appointment a) =>
            a.Recurrence == null && a.Kept?.Fields.TryGetValue("RRULE", out var read) == true && read.Value == null &&
            read.Lines.Count > 0;

        /// <summary>Whether the appointment has the HTML description (X-ALT-DESC) it was read with.</summary>
        internal static bool HtmlAsRead(Appointment a) =>
            a.HtmlDescription != null && a.Kept?.Fields.TryGetValue(AltDesc, out var read) == true &&
            Equals(read.Value, a.HtmlDescription);

        private static readonly ConditionalWeakTable<IcsComponent, Dictionary<string, List<string>>> DefinedZones =
            new();

        // The text of each VTIMEZONE of a calendar as read, by its TZID without blanks at its ends: the first of each.
        private static Dictionary<string, List<string>> ZoneTexts(IcsComponent calendar)
        {
            var defined = new Dictionary<string, List<string>>();
            foreach (var zone in calendar.Components.Where(c => c.Name == "VTIMEZONE"))
                if (zone.Lines.FirstOrDefault(l => l.Name == "TZID")?.Value.Trim() is string id)
                    defined.TryAdd(id, zone.Text().ToList());
            return defined;
        }

        // What the appointment keeps of its lines: those it has no field for, those of each field with the
        // value read from them, its attendees' lines and parameters, its alarms' lines and its calendar's.
        internal static void Keep(Appointment a, IcsComponent raw, List<ReadAttendee> attendees)
        {
            var kept = new KeptEvent
            {
                EndRead = raw.Lines.Any(l => l.Name == "DTEND"),
                Method = raw.Parent.Lines.FirstOrDefault(l => l.Name == "METHOD")?.Value.Trim(),
                Product = raw.Parent.Lines.FirstOrDefault(l => l.Name == "PRODID")?.Text,
            };
            // The definitions of the zones the event names, as read (one text of each for all its calendar's events).
            var defined = DefinedZones.GetValue(raw.Parent, ZoneTexts);
            foreach (var id in NamedZones(raw, null, null, out _))
                if (defined.TryGetValue(id.Trim(), out var definition))
                    kept.Zones.TryAdd(id.Trim(), definition);
            kept.CalendarLines.AddRange(raw.Parent.Lines.Where(l => l.Name is not ("PRODID" or "VERSION" or "METHOD"))
                .Select(l => l.Text));
            // Saved, a calendar is iCalendar (2.0): what a vCalendar 1.0 line says in a form 2.0 reads otherwise is
            // written in 2.0's form.
            bool old = Version(raw.Parent)?.Trim() == "1.0";
            var zone = old ? VCalendarZone.Of(raw.Parent) : null;
            // The lines the model has no field for are found again when made (a component holds a line that stands
            // unfolded as where it stands), and each field's lines in one pass.
            long length = 0, held = 0;
            var fields = Fields.ToDictionary(f => f, f => new List<IcsLine>());
            foreach (var l in raw.Lines)
                if (!FieldLines.Contains(l.Name))
                    (length, held) = (length + l.Length, Math.Max(held, l.Held));
                else
                    foreach (var f in Fields)
                        if (f.Lines.Contains(l.Name))
                            fields[f].Add(l);
            kept.Keep(raw.Lines.Where(l => !FieldLines.Contains(l.Name)).Select(l => old ? Version2(l) : l.Text)
                          .Concat(raw.Components.Where(c => c.Name != "VALARM").SelectMany(c => c.Text())),
                      2 * length > held);
            foreach (var f in Fields)
            {
                var lines = fields[f];
                // An event without a UID (or with an empty one, which names none) has one made for it, which is
                // written; a field of a line that 2.0 reads otherwise (TRANSP:0) writes its own.
                if ((f.Name != "UID" || lines.Any(l => l.Value.Trim().Length > 0))
                    && (!old || lines.All(l => !MeantOtherwise(l, zone))))
                    kept.Fields[f.Name] = (f.Value(a, null, kept), KeptLines.Of(lines));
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
            return value.StartsWith(Mailto, StringComparison.OrdinalIgnoreCase)
                ? value.Substring(Mailto.Length) : value;
        }
    }

    /// <summary>What a loaded event keeps of its text (IcsConverter).</summary>
    internal sealed class KeptEvent
    {
        // The lines the model has no field for, and its components but alarms: written back as read.
        public List<string> Lines => _lines ??= Made();

        private List<string> _lines;
        private IEnumerable<string> _unmade;

        // Lines that are most of the text they were read from (a calendar of one long line) are made from it
        // when first asked for: until then the event holds that text, where copies of them would double it.
        internal void Keep(IEnumerable<string> lines, bool later)
        {
            _unmade = later ? lines : null;
            _lines = later ? null : lines.ToList();
        }

        private List<string> Made()
        {
            var made = _unmade?.ToList() ?? new List<string>();
            _unmade = null;
            return made;
        }
        // Its calendar's lines but PRODID, VERSION and METHOD (CALSCALE, X-WR-CALNAME, ...).
        public List<string> CalendarLines { get; } = new();
        // By field: the value read, and the lines it was read from.
        public Dictionary<string, (object Value, IReadOnlyList<string> Lines)> Fields { get; } = new();
        public List<KeptAttendee> Attendees { get; } = new();
        // The end was read from DTEND (else from DURATION, or it follows from the start).
        public bool EndRead { get; init; }
        // The METHOD of its calendar as read; null for none.
        public string Method { get; init; }
        // The PRODID line of its calendar as read; null for none.
        public string Product { get; init; }
        // The VTIMEZONE of each zone it names that its calendar defines, by TZID (without blanks at its ends).
        public Dictionary<string, List<string>> Zones { get; } = new();
    }

    /// <summary>A field's lines as read: their texts made when read, but where they are most of the text they
    /// are views of (a calendar of one long description), made from it each time they are written, so that the
    /// event holds that text once and no copy of it.</summary>
    internal sealed class KeptLines : IReadOnlyList<string>
    {
        private readonly IcsLine[] _views;
        private readonly string[] _made;

        private KeptLines(IcsLine[] views, string[] made) => (_views, _made) = (views, made);

        public static KeptLines Of(List<IcsLine> lines)
        {
            long length = 0, held = 0;
            foreach (var l in lines)
                (length, held) = (length + l.Length, Math.Max(held, l.Held));
            return 2 * length > held ? new(lines.ToArray(), null) : new(null, lines.Select(l => l.Text).ToArray());
        }

        public int Count => _views?.Length ?? _made.Length;
        public string this[int index] => _made != null ? _made[index] : _views[index].Made;
        public IEnumerator<string> GetEnumerator()
        {
            for (int i = 0; i < Count; i++)
                yield return this[i];
        }
        System.Collections.IEnumerator System.Collections.IEnumerable.GetEnumerator() => GetEnumerator();
    }

    // The address read is the appointment's attendee while it holds it.
    internal sealed record KeptAttendee(MailAddress Read, string Line,
                                        (string Name, bool Optional, ParticipationStatus Status) Value);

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
}
