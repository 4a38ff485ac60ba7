// Events read straight from their content lines, for the calendars most files are: events of plain
// text fields, dates, a rule and participants, with the lines kept as read beside them. Anything else in the text
// is read by Ical.Net (IcsEvents, IcsConverter), which then reads every event, so that a calendar gives
// the same events and the same errors either way; this way only skips Ical.Net's objects for the events.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using Ical.Net.CalendarComponents;
using Orvane.Email.Calendar.Recurrences;

namespace Orvane.Email.Calendar
{
    internal sealed class IcsDirect : IcsEventList<IcsDirect.Calendar>
    {
        // The lines of an event read here, with the form of their values.
        private enum Form { Text, Date, Stamp, Number, Rule, Person, Kept }

        private static readonly Dictionary<string, Form> EventLines = new()
        {
            ["UID"] = Form.Text, ["SUMMARY"] = Form.Text, ["DESCRIPTION"] = Form.Text, ["LOCATION"] = Form.Text,
            ["STATUS"] = Form.Text, ["TRANSP"] = Form.Text,
            ["DTSTART"] = Form.Date, ["DTEND"] = Form.Date,
            ["DTSTAMP"] = Form.Stamp, ["CREATED"] = Form.Stamp, ["LAST-MODIFIED"] = Form.Stamp,
            ["SEQUENCE"] = Form.Number, ["RRULE"] = Form.Rule, ["ORGANIZER"] = Form.Person, ["ATTENDEE"] = Form.Person,
            // Kept as read and not read by Ical.Net either: their text is all the event has of them.
            ["EXDATE"] = Form.Kept, ["RDATE"] = Form.Kept, ["EXRULE"] = Form.Kept, ["RECURRENCE-ID"] = Form.Kept,
            ["CLASS"] = Form.Kept, ["CATEGORIES"] = Form.Kept, ["COMMENT"] = Form.Kept, ["CONTACT"] = Form.Kept,
            ["RESOURCES"] = Form.Kept,
        };

        // Extension lines that the appointment has fields for, read by Ical.Net.
        private static readonly HashSet<string> ExtensionFields = new()
        {
            "X-MICROSOFT-CDO-BUSYSTATUS", "X-MICROSOFT-CDO-INTENDEDSTATUS", "X-MICROSOFT-CDO-IMPORTANCE", "X-ALT-DESC",
        };

        // What the events of a calendar take from it: its lines, its method, and the zones it defines
        // (Ical.Net's definitions).
        internal sealed record Calendar(IcsComponent Raw, string Method, Dictionary<string, VTimeZone> Defined,
                                        Dictionary<string, VTimeZone> Copies) : IcsCalendar(Raw, Copies);

        // The patterns of the rules read, by their text: copied for each event (calendars repeat their rules).
        // At most so many are kept, so that a calendar of rules each its own is not held.
        private readonly Dictionary<string, (bool Read, RecurrencePattern Pattern)> _rules = new();
        private const int KeptRules = 1000;

        private readonly AppointmentLoadOptions _options;

        private IcsDirect(string text, AppointmentLoadOptions options) : base(text) => _options = options;

        /// <summary>The events of the text, each made when asked for: read here when the text holds nothing
        /// this way does not read, else by Ical.Net (IcsEvents) from the same reading of the text; null for a
        /// text whose components do not each close within the one around them (read whole then). Every event
        /// is checked first, so that the text is read one way or the other as a whole.</summary>
        public static IReadOnlyList<Appointment> Open(string text, AppointmentLoadOptions options)
        {
            var direct = new IcsDirect(text, options);
            var found = new List<IcsEventAt>();
            var named = new List<List<string>>();
            // Once an event or its calendar is one this way does not read, the others are only placed; local
            // times are Ical.Net's to make.
            bool taken = options?.ApplyLocalTZ != true;
            IcsComponent calendar = null;
            int lines = 0, components = 0;
            string method = null;
            var top = IcsComponent.ReadStrict(text, (raw, end) =>
            {
                found.Add(IcsEventAt.Of(raw, end));
                if (raw.Parent != calendar)
                    (calendar, lines, components, method) = (raw.Parent, 0, 0, null);
                for (; taken && lines < calendar.Lines.Count; lines++)
                    taken = CalendarLine(calendar.Lines[lines], ref method);
                for (; taken && components < calendar.Components.Count; components++)
                    taken = calendar.Components[components].Name == "VTIMEZONE";
                if (taken)
                {
                    taken = direct.Event(raw, null, out _, out var zones);
                    named.Add(zones);
                }
            });
            if (top == null)
                return null;
            return taken && direct.Take(top, found, named) ? direct : IcsEvents.Open(text, options, top, found);
        }

        // Whether every calendar is one read here, with the zones its events name defined: the events
        // are taken then.
        private bool Take(List<IcsComponent> top, List<IcsEventAt> found, List<List<string>> named)
        {
            if (top.Count == 0)
                return false;
            var calendars = new Dictionary<IcsComponent, Calendar>();
            foreach (var raw in top)
            {
                if (raw.Name != "VCALENDAR" || !CalendarLines(raw, out string method))
                    return false;
                foreach (var c in raw.Components)
                    if (c.Name != "VTIMEZONE")
                        return false;
                var defined = Definitions(raw.Components);
                if (defined == null)
                    return false;
                calendars[raw] = new Calendar(raw, method, defined, new Dictionary<string, VTimeZone>());
            }
            for (int i = 0; i < found.Count; i++)
                foreach (var zone in named[i])
                    if (!calendars[found[i].Calendar].Defined.ContainsKey(zone.Trim()))
                        return false;
            for (int i = 0; i < found.Count; i++)
                Add(found[i], calendars[found[i].Calendar]);
            return true;
        }

        protected override Appointment Make(IcsComponent raw, int start, int end, Calendar calendar) =>
            Event(raw, calendar, out var a, out _) ? a
                : throw new InvalidOperationException("an event read before cannot be read again");

        // The calendar's own lines are those every calendar has and extensions; its method a plain name.
        private static bool CalendarLines(IcsComponent calendar, out string method)
        {
            method = null;
            foreach (var line in calendar.Lines)
                if (!CalendarLine(line, ref method))
                    return false;
            return true;
        }

        private static bool CalendarLine(IcsLine line, ref string method)
        {
            if (!Head(line, out var parameters))
                return false;
            switch (line.Name)
            {
                case "METHOD":
                    if (method != null || parameters.Count > 0 || !IsName(line.Value))
                        return false;
                    method = line.Value;
                    return true;
                case "PRODID" or "VERSION" or "CALSCALE":
                    return true;
                default:
                    return line.Name.StartsWith("X-", StringComparison.Ordinal);
            }
        }

        // The definitions of the calendar's zones as Ical.Net reads them, by TZID; null when it cannot.
        private static Dictionary<string, VTimeZone> Definitions(List<IcsComponent> zones)
        {
            var defined = new Dictionary<string, VTimeZone>();
            if (zones.Count == 0)
                return defined;
            foreach (var z in zones)
                foreach (var part in z.Components)
                    if (part.Name is not ("STANDARD" or "DAYLIGHT"))
                        return null;
            var text = new StringBuilder("BEGIN:VCALENDAR\r\n");
            foreach (var z in zones)
                foreach (var line in z.Text())
                    text.Append(line).Append("\r\n");
            text.Append("END:VCALENDAR\r\n");
            Ical.Net.CalendarCollection read;
            try
            {
                read = Ical.Net.CalendarCollection.Load(text.ToString());
            }
            catch (Exception)
            {
                return null;  // Ical.Net says what it cannot read when it reads the whole text
            }
            if (read.Count != 1 || read[0].TimeZones.Count != zones.Count)
                return null;
            foreach (var z in read[0].TimeZones)
                defined.TryAdd((z.TzId ?? "").Trim(), z);
            return defined;
        }

        // Whether the event is one read here. Checked alone (no calendar), it gives the zones of its dates
        // that only a definition of its calendar can make known; made in its calendar, its appointment.
        private bool Event(IcsComponent raw, Calendar calendar, out Appointment a, out List<string> defined)
        {
            a = null;
            defined = null;
            if (raw.Components.Count > 0)
                return false;
            var texts = new Dictionary<string, string>();
            var dates = new Dictionary<string, Date>();
            int sequence = 0;
            string rule = null;
            Person? organizer = null;
            var attendees = new List<Person>();
            IcsLine description = null;
            if (!Fields(raw, texts, dates, ref sequence, ref rule, ref organizer, attendees, ref description))
                return false;
            // A description that is most of the text it stands in is made when first asked for; another now, so
            // that the event does not hold a large calendar's text for it.
            if (calendar != null && description != null && 2L * description.Length <= description.Held)
                (texts["DESCRIPTION"], description) = (Unescape(description), null);
            Date? Dated(string name) => dates.TryGetValue(name, out var d) ? d : null;
            Date? end = Dated("DTEND"), stamp = Dated("DTSTAMP"), created = Dated("CREATED");
            Date? modified = Dated("LAST-MODIFIED");
            // An empty UID names none: the event gets one made from its text, as Ical.Net's reading gives it.
            if (string.IsNullOrWhiteSpace(texts.GetValueOrDefault("UID")) || Dated("DTSTART") is not Date first)
                return false;
            if (end == null && !first.HasTime && first.Value.Date == DateTime.MaxValue.Date)
                return false;  // its day ends past what a date holds: Ical.Net's reading refuses it, naming the line
            RecurrencePattern pattern = null;
            if (rule != null && !Pattern(rule, out pattern))
                return false;
            if (calendar == null)
            {
                defined = Unknown(raw, first.Zone, end?.Zone);
                return true;
            }
            var zones = IcsConverter.Definitions(texts["UID"], raw, first.Zone, end?.Zone,
                                                 id => calendar.Defined.GetValueOrDefault(id.Trim()), calendar.Copies);
            // The end: DTEND, else the start itself for a time and the day after for a date (RFC 5545 3.6.1).
            var until = end ?? (first.HasTime ? first : first with { Value = first.Value.AddDays(1) });
            a = new Appointment
            {
                UniqueId = texts["UID"],
                Summary = texts.GetValueOrDefault("SUMMARY"),
                Description = texts.GetValueOrDefault("DESCRIPTION"),
                DescriptionRead = description == null ? null : new ReadText(description),
                Location = texts.GetValueOrDefault("LOCATION"),
                StartDate = first.Value,
                EndDate = until.Value,
                // Ical.Net stamps an event read without a DTSTAMP with the time it is read, to the second.
                DateTimeStamp = stamp?.Value ?? Now(),
                CreatedDate = created?.Value ?? default,
                LastModifiedDate = modified?.Value ?? default,
                Sequence = sequence,
                StartTimeZone = first.Zone,
                EndTimeZone = (end ?? first).Zone,
                Status = IcsConverter.Parse(texts.GetValueOrDefault("STATUS"), AppointmentStatus.NotDefined),
                Transparency = IcsConverter.Transparency(texts.GetValueOrDefault("TRANSP"),
                                                         IcsConverter.Version(calendar.Raw)),
                MethodType = IcsConverter.MethodType(calendar.Method),
                Recurrence = pattern?.Copy(),
            };
            if (!first.HasTime)
                a.Flags |= AppointmentFlags.AllDayEvent;
            a.TimeZones.AddRange(zones);
            if (organizer is Person o)
                a.Organizer = IcsConverter.Address(o.Value, o.Name, _options);
            var participants = new List<IcsConverter.ReadAttendee>(attendees.Count);
            foreach (var x in attendees)
                if (IcsConverter.Attendee(a, x.Value, x.Name, x.Role, x.Status, _options)
                    is IcsConverter.ReadAttendee r)
                    participants.Add(r);
            IcsConverter.Keep(a, raw, participants);
            return true;
        }

        // The fields of an event's lines as read here, each line once; false for a line that leaves the event to
        // Ical.Net's reading.
        // The description is only checked here (made when first asked for, ReadText).
        private static bool Fields(IcsComponent raw, Dictionary<string, string> texts, Dictionary<string, Date> dates,
                                   ref int sequence, ref string rule, ref Person? organizer, List<Person> attendees,
                                   ref IcsLine description)
        {
            var seen = new HashSet<string>();
            foreach (var line in raw.Lines)
            {
                if (!Head(line, out var parameters))
                    return false;
                if (!EventLines.TryGetValue(line.Name, out var form))
                {
                    if (!line.Name.StartsWith("X-", StringComparison.Ordinal) || ExtensionFields.Contains(line.Name))
                        return false;
                    continue;
                }
                if (form == Form.Kept)
                    continue;
                if (line.Name != "ATTENDEE" && !seen.Add(line.Name))
                    return false;  // which of two a field is read from is Ical.Net's to say
                if (form == Form.Text)
                {
                    foreach (var p in parameters)
                        if (p.Name != "LANGUAGE")
                            return false;
                    if (Unescaped(line, Literal.Contains(line.Name)) < 0)
                        return false;
                    if (line.Name == "DESCRIPTION")
                        description = line;
                    else
                        texts[line.Name] = Unescape(line);
                    continue;
                }
                string value = line.Value;
                switch (form)
                {
                    case Form.Date:
                    case Form.Stamp:
                        var date = ParseDate(parameters, value, form == Form.Date);
                        if (date == null)
                            return false;
                        dates[line.Name] = date.Value;
                        break;
                    case Form.Number:
                        if (parameters.Count > 0 || IcalRules.Number(value, 0, int.MaxValue) is not int number)
                            return false;
                        sequence = number;
                        break;
                    case Form.Rule:
                        if (parameters.Count > 0 || value.Length == 0)
                            return false;
                        rule = value;
                        break;
                    case Form.Person:
                        if (Participant(parameters, value) is not Person person)
                            return false;
                        if (line.Name == "ORGANIZER")
                            organizer = person;
                        else
                            attendees.Add(person);
                        break;
                }
            }
            return true;
        }

        // The pattern of a rule's text, none for one that cannot be expanded (kept as its line read); false for a
        // text only Ical.Net reads.
        private bool Pattern(string rule, out RecurrencePattern pattern)
        {
            if (!_rules.TryGetValue(rule, out var read))
            {
                try
                {
                    read = (true, IcalRules.FilePattern(rule));
                }
                catch (Exception)
                {
                    read = (false, null);
                }
                if (_rules.Count == KeptRules)
                    _rules.Clear();
                _rules[rule] = read;
            }
            pattern = read.Pattern;
            return read.Read;
        }

        // The zones of an event's dates that are no zone known here: IcsConverter refuses them unless
        // its calendar defines them.
        private static List<string> Unknown(IcsComponent raw, string start, string end)
        {
            var unknown = new List<string>();
            foreach (var id in IcsConverter.NamedZones(raw, start, end, out var dated))
                if (dated.Contains(id) && IcalRules.ZoneOrNull(id) == null)
                    unknown.Add(id);
            return unknown;
        }

        // ---- values -----------------------------------------------------------------------------------

        private static DateTime Now()
        {
            var now = DateTime.UtcNow;
            return new DateTime(now.Ticks - now.Ticks % TimeSpan.TicksPerSecond, DateTimeKind.Utc);
        }

        private readonly record struct Param(string Name, string Value);

        // An organizer or attendee as its line names it: its value and the parameters the model reads.
        private readonly record struct Person(string Value, string Name, string Role, string Status);

        // The participant of a line whose value is a plain mailto address and whose parameters are each
        // given once; null for any other, which Ical.Net reads (a value it takes for no address among them).
        private static Person? Participant(List<Param> parameters, string value)
        {
            if (!value.StartsWith("mailto:", StringComparison.OrdinalIgnoreCase) || value.Length == "mailto:".Length)
                return null;
            for (int i = "mailto:".Length; i < value.Length; i++)
                if (!(value[i] is >= 'a' and <= 'z' or >= 'A' and <= 'Z' or >= '0' and <= '9'
                      || AddressSigns.Contains(value[i])))
                    return null;
            string name = null, role = null, status = null;
            for (int i = 0; i < parameters.Count; i++)
            {
                for (int j = 0; j < i; j++)
                    if (parameters[j].Name == parameters[i].Name)
                        return null;
                switch (parameters[i].Name)
                {
                    case "CN": name = parameters[i].Value; break;
                    case "ROLE": role = parameters[i].Value; break;
                    case "PARTSTAT": status = parameters[i].Value; break;
                }
            }
            return new Person(value, name, role, status);
        }

        private const string AddressSigns = ".-_+@'!$&*/=`{|}~";

        // A date as the appointment holds it: a UTC time with its kind, a clock time or a date unspecified,
        // and the zone of a clock time.
        private readonly record struct Date(DateTime Value, bool HasTime, string Zone);

        // The parameters of a line, each a plain name and one plain value (none quoted or listed); false
        // for a head of any other form.
        private static bool Head(IcsLine line, out List<Param> parameters)
        {
            parameters = new List<Param>(0);
            string head = line.Head;
            if (head.Length == line.Length)
                return false;  // no value
            var parts = head.Split(';');
            if (!IsName(parts[0]) || parts[0] != line.Name)
                return false;
            for (int i = 1; i < parts.Length; i++)
            {
                int eq = parts[i].IndexOf('=');
                if (eq <= 0)
                    return false;
                string name = parts[i].Substring(0, eq), value = parts[i].Substring(eq + 1);
                if (!IsName(name) || value.Length == 0 || value.IndexOfAny(Special) >= 0)
                    return false;
                parameters.Add(new Param(name.ToUpperInvariant(), value));
            }
            return true;
        }

        private static readonly char[] Special = { '"', ',', ':', ';', '^' };

        private static bool IsName(string s)
        {
            if (s.Length == 0)
                return false;
            foreach (char c in s)
                if (!(c is >= 'A' and <= 'Z' or >= 'a' and <= 'z' or >= '0' and <= '9' or '-'))
                    return false;
            return true;
        }


        // Fields whose comma or semicolon of its own (which RFC 5545 escapes) Ical.Net reads as itself, as
        // readers do: their values are read here so too.
        private static readonly HashSet<string> Literal = new() { "SUMMARY", "DESCRIPTION", "LOCATION" };

        // The length of a line's text value (RFC 5545 3.3.11) without its escapes, read where it stands (its
        // folds passed over); -1 for an empty one, one with a comma or semicolon of its own (but where `literal`
        // takes them as themselves), or an escape of no character the RFC escapes.
        private static int Unescaped(IcsLine line, bool literal = false)
        {
            int length = 0;
            bool escape = false;
            foreach (var piece in line.ValuePieces())
            {
                var value = piece.Span;
                length += value.Length;
                for (int i = escape ? 0 : value.IndexOfAny('\\', ',', ';'); i >= 0 && i < value.Length; i++)
                {
                    char c = value[i];
                    if (escape)
                    {
                        if (c is not ('\\' or ';' or ',' or 'n' or 'N'))
                            return -1;
                        (escape, length) = (false, length - 1);
                    }
                    else if (c is ',' or ';' && !literal)
                        return -1;
                    else if (c == '\\')
                        escape = true;
                }
            }
            return escape || length == 0 ? -1 : length;
        }

        /// <summary>Whether a line's value is a text read here as Ical.Net reads it (as Unescaped takes it): of a
        /// head whose parameter values are each plain or quoted whole, so that any reading finds its value where
        /// it is found here, and that names no other form of its value (VALUE, ENCODING).</summary>
        internal static bool PlainText(IcsLine line, bool literal)
        {
            string head = line.Head;
            if (head.Length == line.Length)
                return false;
            foreach (string part in IcsText.SplitOutsideQuotes(head, ';').Skip(1))
            {
                int eq = part.IndexOf('=');
                string value = eq < 0 ? part : part[(eq + 1)..];
                if (eq <= 0 || part.StartsWith("VALUE=", StringComparison.OrdinalIgnoreCase)
                    || part.StartsWith("ENCODING=", StringComparison.OrdinalIgnoreCase)
                    || value.Contains('"') && !(value.Length >= 2 && value[0] == '"' && value[^1] == '"'
                                                && value.IndexOf('"', 1) == value.Length - 1))
                    return false;
            }
            return Unescaped(line, literal) >= 0;
        }

        // The text of a line's value that Unescaped checked, made once at its length.
        internal static string Unescape(IcsLine line) =>
            string.Create(Unescaped(line, true), line, static (into, line) =>
        {
            int n = 0;
            bool escape = false;
            foreach (var piece in line.ValuePieces())
                foreach (char c in piece.Span)
                {
                    if (escape)
                        (into[n++], escape) = (c is 'n' or 'N' ? '\n' : c, false);
                    else if (c == '\\')
                        escape = true;
                    else
                        into[n++] = c;
                }
        });

        /// <summary>A text value as its line holds it, its text made when first asked for.</summary>
        internal sealed class ReadText(IcsLine line)
        {
            private string _text;

            public string Text => _text ??= Unescape(line);

            // The value read stands for any text equal to it.
            public override bool Equals(object other) =>
                ReferenceEquals(this, other) || other is string s && s == Text;

            public override int GetHashCode() => Text.GetHashCode();
        }

        // A date or date-time value: 20260302, 20260302T100000 or 20260302T100000Z, with its zone; a DTSTART
        // or DTEND may be a date (VALUE=DATE) or a clock time of a zone (TZID). Null for any other form.
        private static Date? ParseDate(List<Param> parameters, string value, bool dayOrZone)
        {
            string zone = null, kind = null;
            foreach (var p in parameters)
            {
                if (p.Name == "TZID" && dayOrZone && zone == null)
                    zone = p.Value.Trim();  // blanks at either end are no part of the zone's name
                else if (p.Name == "VALUE" && dayOrZone && kind == null)
                    kind = p.Value.ToUpperInvariant();
                else
                    return null;
            }
            if (kind == "DATE")
                return zone == null && IcalRules.DateOf(value) is DateTime day ? new Date(day, false, null) : null;
            if (kind != null && kind != "DATE-TIME" || IcalRules.DateTimeOf(value) is not DateTime at)
                return null;
            bool utc = at.Kind == DateTimeKind.Utc;
            return utc && zone != null ? null : new Date(at, true, utc ? null : zone);
        }
    }
}
