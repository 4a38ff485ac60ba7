// The ICS converter's reading: calendar text through Ical.Net into appointments.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using Ical.Net.CalendarComponents;
using Ical.Net.DataTypes;
using Orvane.Email.Calendar.Recurrences;
using IcalAttachment = Ical.Net.DataTypes.Attachment;
using IcalCalendar = Ical.Net.Calendar;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        /// <summary>The text of calendar bytes: UTF-8 (with or without its mark) unless detection finds another mark.
        /// A character that a fold splits (RFC 5545 3.1 folds at octets) is made whole before the line end, in the
        /// bytes themselves (the caller's own, read for this).</summary>
        public static string Text(byte[] bytes, bool detect)
        {
            if (detect && bytes.Length >= 2
                && (bytes[0] == 0xFF && bytes[1] == 0xFE || bytes[0] == 0xFE && bytes[1] == 0xFF))
                return new System.IO.StreamReader(new System.IO.MemoryStream(bytes), Encoding.UTF8, true).ReadToEnd();
            Join(bytes);
            return new UTF8Encoding(false).GetString(bytes).TrimStart('\uFEFF');
        }

        // Moves the continuation bytes of a UTF-8 character that a fold splits before the fold's line end, so that
        // the folds stay where they are (and the lines their numbers). In place: the bytes keep their length, and a
        // large calendar is not copied for it.
        private static void Join(byte[] bytes)
        {
            // A character split over more than two lines: where its bytes end, how many it still lacks, and where
            // the line after it starts (which then holds nothing once its bytes moved).
            int pendingEnd = 0, pending = 0, lineStart = -1;
            Span<byte> moving = stackalloc byte[3];
            for (int at = Array.IndexOf(bytes, (byte)'\n'); at >= 0 && at + 1 < bytes.Length;
                 at = Array.IndexOf(bytes, (byte)'\n', at + 1))
            {
                if (bytes[at + 1] is not ((byte)' ' or (byte)'\t') || at + 2 >= bytes.Length
                    || !Continues(bytes[at + 2]))
                    continue;
                int end = at;  // the line end's carriage returns stay after the character
                while (end > 0 && bytes[end - 1] == '\r')
                    end--;
                int missing = Missing(bytes, end), moved = 0;
                if (pending > 0 && end == lineStart)
                    (end, missing) = (pendingEnd, pending);
                while (moved < missing && at + 2 + moved < bytes.Length && Continues(bytes[at + 2 + moved]))
                    moved++;
                // The bytes from `end` to the moved ones shift after them.
                bytes.AsSpan(at + 2, moved).CopyTo(moving);
                bytes.AsSpan(end, at + 2 - end).CopyTo(bytes.AsSpan(end + moved));
                moving[..moved].CopyTo(bytes.AsSpan(end));
                (pendingEnd, pending, lineStart) = (end + moved, missing - moved, at + 2 + moved);
                at += 1 + moved;  // the next line end is looked for after the moved bytes
            }
        }

        private static bool Continues(byte b) => (b & 0xC0) == 0x80;

        // How many continuation bytes the UTF-8 character that the bytes before `end` end in still lacks.
        private static int Missing(byte[] bytes, int end)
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
            Read(IcsText.Unquoted(IcsLineEnds.Of(text)), options);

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
            var series = Series(events);
            if (index < 0 || index >= series.Count)
                throw new ArgumentOutOfRangeException(nameof(AppointmentLoadOptions.EventIndex),
                    $"the calendar has {series.Count} event(s), no event {index}");
            var a = events[series[index].Event];
            foreach (int i in series[index].Instances)
                a.Overrides.Add(events[i]);
            return a;
        }

        /// <summary>The events of a text as a load counts them, each with the instances of its series that the
        /// same calendar changes (the events of its UID with a RECURRENCE-ID, before or after it in the file),
        /// which are no events of their own; an instance whose series the calendar does not hold is one.</summary>
        internal static List<(int Event, List<int> Instances)> Series(IReadOnlyList<Appointment> events)
        {
            var keys = new List<(object Calendar, string Uid, bool Instance)>(events.Count);
            for (int i = 0; i < events.Count; i++)
                keys.Add(events is IKeyedEvents keyed ? keyed.Key(i) : (null, events[i].UniqueId, Instance(events[i])));
            var first = new Dictionary<(object, string), int>();
            for (int i = 0; i < keys.Count; i++)
                if (!keys[i].Instance && keys[i].Uid != null)
                    first.TryAdd((keys[i].Calendar ?? "", keys[i].Uid), i);
            var series = new List<(int Event, List<int> Instances)>();
            var at = new Dictionary<int, int>();
            for (int i = 0; i < keys.Count; i++)
                if (!keys[i].Instance || keys[i].Uid == null
                    || !first.ContainsKey((keys[i].Calendar ?? "", keys[i].Uid)))
                {
                    at[i] = series.Count;
                    series.Add((i, new List<int>()));
                }
            for (int i = 0; i < keys.Count; i++)
                if (!at.ContainsKey(i))
                    series[at[first[(keys[i].Calendar ?? "", keys[i].Uid)]]].Instances.Add(i);
            return series;
        }

        /// <summary>Whether a loaded event is an instance of a series: it keeps a RECURRENCE-ID line.</summary>
        internal static bool Instance(Appointment a) => RecurrenceId(a) != null;

        /// <summary>The RECURRENCE-ID line a loaded event keeps, else null.</summary>
        internal static IcsLine RecurrenceId(Appointment a) =>
            a.Kept?.Lines.Select(l => new IcsLine(l, 0)).FirstOrDefault(l => l.Name == "RECURRENCE-ID");

        // Every event through Ical.Net's reading of the whole text: for a text whose components do not each
        // close within the one around them (IcsEvents reads the others event by event).
        private static ReadEvents ReadAll(string text, AppointmentLoadOptions options)
        {
            var calendars = Load(IcsComponent.Without(text, KeptAsRead),
                                 () => Walk(IcsComponent.Read(text), new List<string>()), text);
            if (calendars.Count == 0)
                throw new FormatException($"the text holds no calendar (VCALENDAR): {Found(text)}");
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
            var list = new ReadEvents();
            for (int i = 0; i < events.Count; i++)
            {
                var a = Appointment(events[i].c, events[i].e, raw?[i], derived?[i], options, copies[events[i].c]);
                list.Add(a);
                var at = raw != null ? IcsEventAt.Of(raw[i], 0) : default;
                list.Keys.Add(raw != null ? (events[i].c, at.Uid, at.Instance) : (events[i].c, a.UniqueId, false));
            }
            return list;
        }

        // Events read whole, with what a load groups them by (as IcsEventList gives it).
        private sealed class ReadEvents : List<Appointment>, IKeyedEvents
        {
            public List<(object Calendar, string Uid, bool Instance)> Keys { get; } = new();
            public (object Calendar, string Uid, bool Instance) Key(int index) => Keys[index];
        }

        /// <summary>Ical.Net's reading of calendar text; what it cannot read is refused naming the first of the
        /// lines (with the components they stand in) that it cannot read alone.</summary>
        internal static Ical.Net.CalendarCollection Load(string text, Func<IEnumerable<(IcsLine, List<string>)>> lines,
                                                         string source = null)
        {
            try
            {
                return Ical.Net.CalendarCollection.Load(text);
            }
            catch (Exception x) when (Unclear(x) || x.GetType() == typeof(FormatException))
            {
                throw Unreadable(lines(), x);
            }
            catch (System.Runtime.Serialization.SerializationException x)
            {
                // Its parser's refusal of a text that is no calendar, or of a line it cannot split.
                throw NoCalendar(source ?? text, x);
            }
        }

        /// <summary>The appointment of an event Ical.Net read in a calendar, with the lines it was read from
        /// when they are known, and the UID made for it when it has none; `copies` as Definitions takes them;
        /// `longs` the long text lines Ical.Net was given short values for (LongTexts).</summary>
        internal static Appointment Appointment(IcalCalendar calendar, CalendarEvent e, IcsComponent raw,
                                                string derivedUid, AppointmentLoadOptions options,
                                                Dictionary<string, VTimeZone> copies,
                                                Dictionary<string, IcsLine> longs = null)
        {
            if (derivedUid != null)
                e.Uid = derivedUid;
            Appointment a;
            try
            {
                a = Appointment(e, options, calendar.Method, calendar.Version, raw, longs);
            }
            catch (Exception x) when (Unclear(x))
            {
                throw new FormatException($"the event '{e.Uid}' cannot be read: {Message(x)}", x);
            }
            a.TimeZones.AddRange(Definitions(e.Uid, raw, Zone(e.DtStart), Zone(e.DtEnd),
                                             id => calendar.TimeZones.FirstOrDefault(z => SameZone(z.TzId, id)),
                                             copies));
            return a;
        }

        // The first attendee line of the value given.
        private static IcsLine Person(IcsComponent raw, string value) =>
            raw?.Lines.FirstOrDefault(l => l.Name == "ATTENDEE" && l.Value == value);

        // Ical.Net reads a CN of blanks alone as empty; the line holds it as written, as other readers take it.
        private static string BlankName(string name, IcsLine line)
        {
            if (!string.IsNullOrEmpty(name) || line == null)
                return name;
            foreach (string part in IcsText.SplitOutsideQuotes(line.Head, ';').Skip(1))
                if (part.StartsWith("CN=", StringComparison.OrdinalIgnoreCase))
                    return part.Length > 3 && part.Substring(3).Trim().Length == 0 ? part.Substring(3) : name;
            return name;
        }

        /// <summary>The definitions an event keeps, those its calendar defines of each zone it names
        /// (NamedZones): `copies` holds one copy of each for all the events of the calendar, since a zone may
        /// have many rules. A zone of its dates that the calendar does not define must be a zone known here.</summary>
        internal static List<VTimeZone> Definitions(string uid, IcsComponent raw, string start, string end,
                                                    Func<string, VTimeZone> defined,
                                                    Dictionary<string, VTimeZone> copies)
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
        /// once; `dated` holds those of its dates. Only the start and end are known of an event without
        /// lines.</summary>
        internal static List<string> NamedZones(IcsComponent raw, string start, string end, out List<string> dated)
        {
            dated = new List<string>(2);
            if (!string.IsNullOrEmpty(start))
                dated.Add(start);
            if (!string.IsNullOrEmpty(end))
                dated.Add(end);
            var named = new List<string>();
            foreach (var line in (IEnumerable<IcsLine>)raw?.Lines ?? Array.Empty<IcsLine>())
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

        /// <summary>Whether a VTIMEZONE's TZID and a zone a line names are the same: blanks at either end are no
        /// part of either, as a TZID parameter's are not.</summary>
        internal static bool SameZone(string tzid, string named) =>
            tzid != null && named != null && tzid.Trim() == named.Trim();

        // The lines of dates in the series of an event, whose zones must be known.
        internal static readonly HashSet<string> DateLines =
            new() { "DTSTART", "DTEND", "EXDATE", "RDATE", "RECURRENCE-ID" };

        // What Ical.Net raises for a value it cannot read, with a .NET parameter's name for the line's.
        private static bool Unclear(Exception x) =>
            x is ArgumentException || x is InvalidCastException || x is NotImplementedException ||
            x is OverflowException || x is UriFormatException || x is NullReferenceException ||
            x is IndexOutOfRangeException;

        /// <summary>The message of an error, without the name of a .NET parameter, and said of the value where
        /// the runtime raised it (a date that is none, a number too large) or Ical.Net raised one of its words
        /// (a value type it does not read, a value it did not expect); `line` is the line of the value.</summary>
        internal static string Message(Exception x, IcsLine line = null)
        {
            // Ical.Net passes some of the runtime's on in its own refusal, in the same words.
            if (x is FormatException { InnerException: { } inner }
                && x.Message.Contains(inner.Message, StringComparison.Ordinal))
                return Message(inner, line);
            bool runtimes = x.TargetSite?.Module.Assembly == typeof(object).Assembly;
            if (x is FormatException or OverflowException && runtimes && line?.Name is "RRULE" or "EXRULE" &&
                IcalRules.NumberFault(line.Value) is string fault)
                return fault;
            if (x is NotImplementedException)
                return IcalRules.Param(line?.Head ?? "", "VALUE") is { Length: > 0 } type
                    ? $"{line.Name} takes no value of type {type.ToUpperInvariant()}"
                    : "its value is of a type not read here";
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
        internal static IEnumerable<(IcsLine, List<string>)> Walk(IEnumerable<IcsComponent> components,
                                                                  List<string> path)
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

        /// <summary>Whether an unfolded line of an event, trimmed and in capitals, is its UID, as DerivedUids
        /// tells.</summary>
        internal static bool OwnUid(string upper) =>
            Regex.IsMatch(upper, "^UID[:;]") && new IcsLine(upper, 0).Value.Trim().Length > 0;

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

        public static Appointment Appointment(CalendarEvent e, AppointmentLoadOptions options, string method,
                                              string version, IcsComponent raw,
                                              Dictionary<string, IcsLine> longs = null)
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
                EndDate = Net(End(e, raw), local, zone, raw,
                              e.DtEnd != null ? "DTEND" : e.Duration != null ? "DURATION" : "DTSTART"),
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
                a.Organizer = Address(e.Organizer.Value.OriginalString,
                                      BlankName(e.Organizer.CommonName, Line(raw, "ORGANIZER")), options);
            var attendees = new List<ReadAttendee>();
            foreach (var x in e.Attendees.Where(x => x.Value != null))
                if (Attendee(a, x.Value.OriginalString, BlankName(x.CommonName, Person(raw, x.Value.OriginalString)),
                             x.Role, x.ParticipationStatus, options) is ReadAttendee read)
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
            if (longs != null)
                Place(a, longs);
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
                    return e.DtStart.HasTime || !d.HasTime ? e.DtStart.Add(d)
                        : new CalDateTime(e.DtStart.Value, null, true).Add(d);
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

        private static string Prop(CalendarEvent e, string name) =>
            e.Properties.FirstOrDefault(p => string.Equals(p.Name, name, StringComparison.OrdinalIgnoreCase))
                ?.Value?.ToString();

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
                    $"the time zone '{c.TzId}' is known only from its VTIMEZONE: " +
                    $"its times cannot be read as local times");
            return local ? c.AsUtc.ToLocalTime() : d;
        }

        // The zone of a time, without blanks at either end of its TZID, which are no part of the zone's name.
        private static string Zone(CalDateTime c) => c != null && c.HasTime && !c.IsUtc ? c.TzId?.Trim() : null;

        // A time as Net gives it; one whose instant no date holds, to be made a local time or an instant,
        // refused naming its line.
        private static DateTime Net(CalDateTime c, bool local, VCalendarZone zone, IcsComponent raw, string name)
        {
            try
            {
                return Net(c, local, zone);
            }
            catch (Exception x) when (x is InvalidOperationException or ArgumentOutOfRangeException &&
                                      (local || zone != null) && Line(raw, name) is IcsLine line)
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
            zone != null && (line.Name is "DTSTART" or "DTEND" || Stamps.Contains(line.Name))
                && VCalendarZone.Local(line);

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
                                                    string.Equals(alarm.Trigger.Related, "END",
                                                                  StringComparison.OrdinalIgnoreCase)
                                                        ? ReminderRelated.End : ReminderRelated.Start);
            }
            else if (alarm.Trigger?.DateTime != null)
                r.Trigger = new ReminderTrigger(IcalRules.Net(alarm.Trigger.DateTime));
            if (alarm.Properties.ContainsKey("DURATION") && alarm.Duration is Duration span
                && Span(span) is TimeSpan length)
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
