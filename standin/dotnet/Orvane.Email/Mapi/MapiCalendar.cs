// The MAPI calendar item: its fields are the generated model's; it saves as ICS through the
// appointment it stands for, and as the stand-in's MSG container carrying that appointment's text.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using Orvane.Email.Calendar;
using Orvane.Email.Calendar.Recurrences;

namespace Orvane.Email.Mapi
{
    public partial class MapiCalendar
    {
        internal const string Class = "IPM.Appointment";
        // The item's iCalendar text, kept in its store so that a MAPI message made from the item
        // (or read back from its MSG file) knows the calendar fields.
        private const string IcsName = "x-orvane-calendar";

        public MapiCalendar() => MessageClass = Class;

        public MapiCalendar(string location, string summary, string description, DateTime startDate, DateTime endDate)
            : this()
        {
            if (endDate < startDate)
                throw new ArgumentException("the end date is before the start date", nameof(endDate));
            Location = location;
            Subject = summary;
            Body = description;
            StartDate = startDate;
            EndDate = endDate;
            Uid = Guid.NewGuid().ToString();
        }

        public MapiCalendar(string location, string summary, string description, DateTime startDate, DateTime endDate,
                            string organizer, MapiRecipientCollection attendees)
            : this(location, summary, description, startDate, endDate,
                   organizer == null ? null : new MapiElectronicAddress(organizer), attendees)
        { }

        public MapiCalendar(string location, string summary, string description, DateTime startDate, DateTime endDate,
                            MapiElectronicAddress organizer, MapiRecipientCollection attendees)
            : this(location, summary, description, startDate, endDate)
        {
            Organizer = organizer;
            if (attendees != null)
                Recipients = attendees;
        }

        // ---- files --------------------------------------------------------------------------------

        public void Save(string filePath, MapiCalendarSaveOptions saveOptions)
        {
            using var file = Files.Create(filePath ?? throw new ArgumentNullException(nameof(filePath)));
            Save(file, saveOptions);
        }

        public void Save(Stream stream, MapiCalendarSaveOptions saveOptions)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            saveOptions ??= new MapiCalendarIcsSaveOptions();
            if (saveOptions.SaveFormat == AppointmentSaveFormat.Msg)
            {
                PropertyBagFile.Write(MapiBags.Bag(this, false), stream);
                return;
            }
            // The appointment its text gives (with what no field holds), stamped now unless its stamp is to be
            // kept; else one of the fields, made now. Its calendar has the method of that text (an invitation's, a
            // cancellation's), else it is published.
            Appointment a = Appointment();
            var ics = new AppointmentIcsSaveOptions();
            if (_taken == null || IcsConverter.OwnMethod(a) == null)
                ics.MethodType = AppointmentMethodType.Publish;
            var o = saveOptions as MapiCalendarIcsSaveOptions;
            if (o?.ProductIdentifier != null)
                ics.ProductId = o.ProductIdentifier;
            if (_taken != null && o?.KeepOriginalDateTimeStamp != true)
                a.DateTimeStamp = DateTime.SpecifyKind(DateTime.UtcNow, DateTimeKind.Utc);
            var bytes = new UTF8Encoding(false).GetBytes(IcsConverter.Write(new[] { a }, ics));
            stream.Write(bytes, 0, bytes.Length);
            stream.Flush();
        }

        public void Save(string filePath) => Save(filePath, AppointmentSaveFormat.Ics);
        public void Save(string filePath, AppointmentSaveFormat saveFormat)
            => Save(filePath, MapiCalendarSaveOptions.FromSaveFormat(saveFormat));
        public void Save(Stream stream) => Save(stream, AppointmentSaveFormat.Ics);
        public void Save(Stream stream, AppointmentSaveFormat saveFormat)
            => Save(stream, MapiCalendarSaveOptions.FromSaveFormat(saveFormat));

        // ---- the appointment it stands for ------------------------------------------------------

        // The fields that the appointment's text has no line for (or not always) are properties of the store.
        private static readonly Guid AppointmentSet = new("00062002-0000-0000-c000-000000000046"),
            AssistantSet = new("11000e07-b51b-40d6-af21-caa85edab1d0");

        private static readonly ContactField ReminderFileField = ContactField.Common(0x851F, ContactField.Text),
            ReminderSetField = ContactField.Common(0x8503, ContactField.Boolean),
            ReminderDeltaField = ContactField.Common(0x8501, ContactField.Int32),
            CounterProposalField = ContactField.In(AppointmentSet, 0x8257, ContactField.Boolean),
            ClientIntentField = ContactField.In(AssistantSet, 0x0015, ContactField.Int32),
            KeyWordsField = ContactField.Own("CalendarKeyWords", ContactField.Text),
            ResponseRequestedField = ContactField.Tag(0x0063000B),
            NotAllowProposeField = ContactField.In(AppointmentSet, 0x825A, ContactField.Boolean),
            UnsendableField = ContactField.Own("AppointmentUnsendableRecipients", ContactField.Binary),
            BusyStatusField = ContactField.In(AppointmentSet, 0x8205, ContactField.Int32);

        // The store's busy status (the known property of that name): free while none is stored.
        public MapiCalendarBusyStatus BusyStatus
        {
            get => PropertyStoreAccess.Member<MapiCalendarBusyStatus>(Properties.Number(BusyStatusField) ?? 0,
                "busy status");
            set => BusyStatusField.Write(Properties, (int)value);
        }

        public bool ReminderSet
        {
            get => Properties.Flag(ReminderSetField);
            set => ReminderSetField.Write(Properties, value ? true : null);
        }

        // Minutes before the start, kept with the reminder off too.
        public int ReminderDelta
        {
            get => Properties.Number(ReminderDeltaField) ?? 0;
            set => ReminderDeltaField.Write(Properties, value == 0 ? null : (object)value);
        }

        public string ReminderFileParameter
        {
            get => Properties.Text(ReminderFileField);
            set => ReminderFileField.Write(Properties, value);
        }

        public bool AppointmentCounterProposal
        {
            get => Properties.Flag(CounterProposalField);
            set => CounterProposalField.Write(Properties, value ? true : null);
        }

        public MapiCalendarClientIntent ClientIntent
        {
            get => (MapiCalendarClientIntent)(Properties.Number(ClientIntentField) ?? 0);
            set => ClientIntentField.Write(Properties, value == 0 ? null : (object)(int)value);
        }

        public string KeyWords
        {
            get => Properties.Text(KeyWordsField);
            set => KeyWordsField.Write(Properties, value);
        }

        // A view over the meeting's attendees (its recipients), none while it has none; setting copies
        // the values in.
        public MapiCalendarAttendees Attendees
        {
            get => new MapiCalendarAttendees(this);  // a view: empty while the meeting has none
            set => MapiCalendarAttendees.CopyInto(this, value);
        }

        internal bool ResponseRequested
        {
            get => Properties.Flag(ResponseRequestedField);
            set => ResponseRequestedField.Write(Properties, value ? true : null);
        }

        internal bool NotAllowPropose
        {
            get => Properties.Flag(NotAllowProposeField);
            set => NotAllowProposeField.Write(Properties, value ? true : null);
        }

        // Those the meeting sends nothing to: read from the store when first asked for, put back into it
        // by a write.
        private MapiRecipientCollection _unsendable;

        internal MapiRecipientCollection UnsendableRecipients
        {
            get => _unsendable ??= Properties.Bytes(UnsendableField) is byte[] kept
                ? MapiBags.RecipientsIn(kept) : new MapiRecipientCollection();
            set => _unsendable = value ?? new MapiRecipientCollection();
        }

        internal bool HasUnsendable
            => _unsendable?.Count > 0 || _unsendable == null && Properties.Bytes(UnsendableField) != null;

        // The text of the appointment it stands for.
        private void Carry(string text) =>
            this.SetNamedValue(ModelTags.PublicStrings, 0, IcsName, ModelTags.UnicodeType, text);

        // The text the item was read with (it holds what no field does), and the appointment of the item's
        // fields as that text gave them: while the fields are so, the text is written as read; an edit
        // changes in the text's appointment what it changed of the fields' and nothing else.
        private string _taken;
        private (Appointment Appointment, string Text) _fields;

        // The subject and body are the store's, which a change of a message may have made other than the
        // text's summary and description: the text's are what it gave.
        private void Hold(string text, Appointment read)
        {
            _taken = text;
            Appointment then = ToAppointment();
            (then.Summary, then.Description) = (read.Summary, read.Description);
            _fields = Fields(then);
        }

        // The appointment of the item's fields, and its text without the stamps that are made anew each time.
        private (Appointment Appointment, string Text) Fields(Appointment a = null)
        {
            a ??= ToAppointment();
            (DateTime stamp, DateTime created, DateTime modified) =
                (a.DateTimeStamp, a.CreatedDate, a.LastModifiedDate);
            a.DateTimeStamp = a.CreatedDate = a.LastModifiedDate = default;
            string text = IcsConverter.Write(new[] { a }, null);
            (a.DateTimeStamp, a.CreatedDate, a.LastModifiedDate) = (stamp, created, modified);
            return (a, text);
        }

        /// <summary>The appointment the item stands for: the one its text gives, with what an edit of its fields
        /// changed; one of its fields when it has no text of its own.</summary>
        internal Appointment Appointment()
        {
            if (_taken == null)
                return ToAppointment();
            var a = IcsConverter.One(_taken, null, 0);
            (Appointment now, string text) = Fields();
            if (text != _fields.Text)
                CalendarEdits.Apply(a, _fields.Appointment, now);
            if (Reverted)
                a.Overrides.Clear();
            return a;
        }

        // Whether the exceptions made of the instances its text changes were all removed: the series is written
        // without those changes.
        private bool Reverted => Recurrence?.RecurrencePattern is { Carried: not null, Exceptions.Count: 0 };

        // Every write of the item (a file, a storage, a message made of it) carries its appointment: the text
        // read, as read, while its fields are as read.
        internal override void Store()
        {
            StoreParts();
            string text = _taken != null && !Reverted && Fields().Text == _fields.Text
                ? _taken : IcsConverter.Write(new[] { Appointment() }, null);
            if (Carried(this) != text)
                Carry(text);
            if (_unsendable != null)
                UnsendableField.Write(Properties, _unsendable.Count == 0 ? null : MapiBags.RecipientsFile(_unsendable));
        }

        internal static string Carried(MapiMessageItemBase m) =>
            m.NamedValue(ModelTags.PublicStrings, 0, IcsName, ModelTags.UnicodeType) as string;

        /// <summary>A MAPI message of the item: its store, with the appointment's text in it.</summary>
        internal MapiMessage ToMessage() => MapiBags.Message(MapiBags.Bag(this, false));

        /// <summary>The calendar item of a message of the appointment class: the message's store, and
        /// the fields of the appointment's text it carries.</summary>
        internal static MapiCalendar FromMessage(MapiMessage m)
        {
            MapiCalendar c = MapiBags.Restore(MapiBags.AsItIs(m, false), new MapiCalendar());
            if (Carried(m) is string text)
            {
                Appointment read = IcsConverter.One(text, null, 0);
                c.Take(read);
                c.Hold(text, read);
            }
            return c;
        }

        internal Appointment ToAppointment()
        {
            MailAddress Mail(string address, string name) => new MailAddress(address, name, true);
            var required = new MailAddressCollection();
            var optional = new MailAddressCollection();
            foreach (MapiRecipient r in Recipients.Where(r => !string.IsNullOrEmpty(r.EmailAddress)))
                (r.RecipientType == MapiRecipientType.Cc ? optional : required)
                    .Add(Mail(r.EmailAddress, r.DisplayName));
            var organizer = Organizer == null || string.IsNullOrEmpty(Organizer.EmailAddress)
                ? null : Mail(Organizer.EmailAddress, Organizer.DisplayName);
            var a = new Appointment(Location, Subject, Body, StartDate, EndDate < StartDate ? StartDate : EndDate,
                                    organizer, required, Uid ?? Guid.NewGuid().ToString(),
                                    MapiPatterns.ToPattern(Recurrence?.RecurrencePattern, StartDate))
            {
                Sequence = Sequence,
                Flags = IsAllDay ? AppointmentFlags.AllDayEvent : AppointmentFlags.None,
                MicrosoftBusyStatus = (MSBusyStatus)(int)BusyStatus,
                Transparency = Transparency(BusyStatus),
            };
            foreach (var x in optional)
                a.OptionalAttendees.Add(x);
            if (Recurrence?.RecurrencePattern?.DeletedInstanceDates is { Count: > 0 } deleted)
                a.Deletions = deleted.ToList();
            // A zone named by an id of the time-zone database makes the times clock times there.
            a.StartTimeZone = Zone(StartDateTimeZone);
            a.EndTimeZone = Zone(EndDateTimeZone) ?? a.StartTimeZone;
            if (ReminderSet)
                a.Reminders.Add(new AppointmentReminder
                {
                    Trigger = new ReminderTrigger(new ReminderDuration(TimeSpan.FromMinutes(-ReminderDelta)),
                        ReminderRelated.Start),
                    Description = Subject,
                });
            return a;
        }

        private static string Zone(MapiCalendarTimeZone zone) =>
            zone?.KeyName is string id && IcalRules.ZoneOrNull(id) != null ? id : null;

        /// <summary>The calendar item of an appointment, carrying the appointment's own text.</summary>
        internal static MapiCalendar FromAppointment(Appointment a)
        {
            var c = new MapiCalendar { Subject = a.Summary, Body = a.Description };
            c.Take(a);
            c.Carry(IcsConverter.Write(new[] { a }, null));
            return c;
        }

        /// <summary>A MAPI message of an appointment's item, whose writes keep the appointment's text as read
        /// until a field changes.</summary>
        internal static MapiMessage MessageOf(Appointment a)
        {
            MapiCalendar c = FromAppointment(a);
            c.Hold(Carried(c), a);
            return c.ToMessage();
        }

        // The appointment's fields but its summary and description, which the store holds; an attendee
        // the item has no recipient for joins its recipients.
        private void Take(Appointment a)
        {
            Location = a.Location;
            StartDate = a.StartDate;
            EndDate = a.EndDate;
            Uid = a.UniqueId;
            Sequence = a.Sequence;
            IsAllDay = a.IsAllDay;
            BusyStatus = Busy(a);
            if (a.Organizer != null)
                Organizer = new MapiElectronicAddress(a.Organizer.DisplayName, "SMTP", a.Organizer.Address);
            // What the store holds of the zones and the recurrence is more than the text says.
            if (a.StartTimeZone != null && StartDateTimeZone == null)
                StartDateTimeZone = new MapiCalendarTimeZone { KeyName = a.StartTimeZone };
            if (a.EndTimeZone != null && EndDateTimeZone == null)
                EndDateTimeZone = new MapiCalendarTimeZone { KeyName = a.EndTimeZone };
            var listed = new HashSet<string>(Recipients.Where(r => r?.EmailAddress != null).Select(r => r.EmailAddress),
                                             StringComparer.OrdinalIgnoreCase);
            foreach ((MailAddressCollection attendees, MapiRecipientType type) in
                     new[] { (a.Attendees, MapiRecipientType.To), (a.OptionalAttendees, MapiRecipientType.Cc) })
                foreach (MailAddress x in attendees)
                    if (x.Address != null && listed.Add(x.Address))
                        Recipients.Add(x.Address, x.DisplayName, type);
            if (Lead(a) is int lead)
            {
                ReminderSet = true;
                ReminderDelta = lead;
            }
            if (a.Recurrence == null)
                return;
            if (Recurrence == null)
                Recurrence = new MapiCalendarEventRecurrence
                {
                    RecurrencePattern = MapiPatterns.FromPattern(a.Recurrence, a.StartDate)
                };
            else if (Recurrence.RecurrencePattern is MapiCalendarRecurrencePattern held)
                MapiPatterns.Keep(held, a.Recurrence, a.StartDate);
            // The instances its EXDATEs delete, where the store holds none (a file written before it kept them).
            if (Recurrence.RecurrencePattern is { DeletedInstanceDates.Count: 0 } pattern)
                foreach (DateTime d in IcsConverter.Deletions(a))
                    pattern.DeletedInstanceDates.Add(d);
            // The instances its calendar changes are its exceptions, at their new times, and its modified
            // instances where the store holds none.
            if (a.Overrides.Count > 0 && Recurrence.RecurrencePattern is { Exceptions.Count: 0 } changed)
            {
                var changes = IcsConverter.Changes(a);
                foreach (var x in changes)
                    changed.Exceptions.Add(new MapiCalendarExceptionInfo
                    {
                        OriginalStartDate = x.Original,
                        StartDateTime = x.Start,
                        EndDateTime = x.End,
                        Subject = x.Instance.Summary,
                        Location = x.Instance.Location,
                        Body = x.Instance.Description,
                        BusyStatus = BusyOf(x.Instance),
                    });
                changed.Carried = changed.Exceptions.Select(MapiCalendarRecurrencePattern.Said).ToList();
                if (changed.ModifiedInstanceDates.Count == 0)
                    foreach (var x in changes)
                        changed.ModifiedInstanceDates.Add(x.Original);
            }
        }

        // The busy status of an appointment: its vendor line's, else what its transparency says (RFC 5545
        // 3.8.2.7: a transparent event is free time, an opaque one busy), else none.
        private static MapiCalendarBusyStatus BusyOf(Appointment a) => Busy(a);

        internal static MapiCalendarBusyStatus Busy(Appointment a) =>
            a.MicrosoftBusyStatus == MSBusyStatus.NotDefined
                ? a.Transparency switch
                {
                    AppointmentTransparency.Transparent => MapiCalendarBusyStatus.Free,
                    AppointmentTransparency.Opaque => MapiCalendarBusyStatus.Busy,
                    _ => MapiCalendarBusyStatus.NotDefined,
                }
            : a.MicrosoftBusyStatus >= MSBusyStatus.NotDefined && a.MicrosoftBusyStatus <= MSBusyStatus.Oof
                ? (MapiCalendarBusyStatus)(int)a.MicrosoftBusyStatus : MapiCalendarBusyStatus.Busy;

        /// <summary>The transparency of a busy status: free time is transparent, busy, tentative and out of office
        /// opaque; none without a status.</summary>
        internal static AppointmentTransparency Transparency(MapiCalendarBusyStatus busy) => busy switch
        {
            MapiCalendarBusyStatus.Free => AppointmentTransparency.Transparent,
            MapiCalendarBusyStatus.NotDefined => AppointmentTransparency.NotDefined,
            _ => AppointmentTransparency.Opaque,
        };

        /// <summary>The minutes before its start of the appointment's first reminder with a trigger, as a MAPI item
        /// keeps it: one before (or after) its end, or at a set time, at that moment.</summary>
        internal static int? Lead(Appointment a)
        {
            foreach (var r in a.Reminders)
            {
                if (r.Trigger?.Duration?.Duration is TimeSpan span)
                {
                    var from = r.Trigger.Related == ReminderRelated.End ? a.EndDate - a.StartDate : TimeSpan.Zero;
                    return (int)Math.Round(-(from + span).TotalMinutes);
                }
                if (r.Trigger?.DateTime is DateTime at && at != default)
                    return (int)Math.Round((Instant(a, a.StartDate) - Instant(a, at)).TotalMinutes);
            }
            return null;
        }

        // A time of the appointment as an instant: UTC as it is, a clock time of its zone there; a floating one as
        // if it were UTC, beside another floating one.
        private static DateTime Instant(Appointment a, DateTime d)
        {
            if (d.Kind == DateTimeKind.Utc)
                return d;
            if (d.Kind == DateTimeKind.Local)
                return d.ToUniversalTime();
            var zone = a.StartTimeZone != null ? IcalRules.ZoneOrNull(a.StartTimeZone) : null;
            return zone != null ? IcalRules.Instant(d, zone) : DateTime.SpecifyKind(d, DateTimeKind.Utc);
        }
    }

    public partial class MapiCalendarRecurrencePattern
    {
        // The appointment's rule the pattern stands for, while it says what it said when made of it.
        internal KeptRule Rule { get; set; }

        // The exceptions made of the instances its item's calendar text changes, as made: while the pattern holds
        // those, the text writes them.
        internal List<string> Carried { get; set; }

        internal static string Said(MapiCalendarExceptionInfo x) =>
            string.Join("\n", x.OriginalStartDate.Ticks, x.StartDateTime.Ticks, x.EndDateTime.Ticks, x.Subject,
                        x.Location, x.Body, (int)x.BusyStatus, x.ReminderSet, x.ReminderDelta, (int)x.MeetingType,
                        x.SubType, (int)x.OverrideFlags, x.Attachments?.Count ?? 0);

        private uint _period = 1, _occurrenceCount;

        // A pattern steps by one period or more, and neither steps nor counts further than a rule's numbers
        // go; a pattern read from a store keeps what it holds (Read).
        public uint Period
        {
            get => _period;
            set => _period = (uint)RuleValues.Within(value, 1, int.MaxValue, nameof(Period));
        }

        public uint OccurrenceCount
        {
            get => _occurrenceCount;
            set => _occurrenceCount = (uint)RuleValues.Within(value, 0, int.MaxValue, nameof(OccurrenceCount));
        }

        /// <summary>The period and count of a pattern read from a store, whatever they are.</summary>
        internal void Read(uint period, uint occurrenceCount)
            => (_period, _occurrenceCount) = (period, occurrenceCount);
    }

    public partial class MapiCalendarYearlyAndMonthlyRecurrencePattern
    {
        // The month of a yearly pattern (MAPI keeps it in the pattern's first date-time); 0: the month of its
        // start date, else of its item's start.
        internal int Month { get; set; }
    }

    /// <summary>An appointment's rule beside the MAPI pattern made of it: while the pattern says what it
    /// said then, the item's appointment has that rule, with the parts no MAPI pattern holds (BYHOUR, a
    /// BYSETPOS of its own, WKST, ...); a change of the pattern changes the fields of the rule's pattern it
    /// names, and one that would lose a part of the rule is refused.</summary>
    internal sealed class KeptRule
    {
        private readonly RecurrencePattern _pattern;
        private readonly byte[] _form;
        // The parts of the rule that the pattern made of it does not give back, with their values in the
        // rule (null: the rule has none of that part).
        private readonly (string Name, string Value)[] _lost;

        public KeptRule(RecurrencePattern pattern, MapiCalendarRecurrencePattern made)
        {
            _pattern = pattern.Copy();
            _form = RecurrenceBlob.Write(made, false);
            _lost = Lost(_pattern.Written(), MapiPatterns.Made(made).ToString()).ToArray();
        }

        /// <summary>Refuses the pattern for an item that has no text for what it cannot hold of the rule.</summary>
        public void Held(string item)
        {
            if (_lost.Length > 0)
                throw new NotSupportedException(
                    $"the recurrence pattern stands for the rule {_pattern}, whose {Named(_lost)} {item}'s "
                    + "MAPI pattern "
                    + "cannot hold");
        }

        // What the pattern says of the rule: its deleted and modified instances are none of it.
        public bool Says(MapiCalendarRecurrencePattern p) =>
            RecurrenceBlob.Write(p, false).AsSpan().SequenceEqual(_form);

        public RecurrencePattern Pattern => _pattern.Copy();

        // The fields a pattern's rule is made of.
        private static readonly System.Reflection.PropertyInfo[] Fields =
            new[] { typeof(RecurrencePattern), typeof(DailyRecurrencePattern), typeof(WeeklyRecurrencePattern),
                    typeof(MonthlyRecurrencePattern), typeof(YearlyRecurrencePattern) }
                .SelectMany(t => t.GetProperties(System.Reflection.BindingFlags.Public
                                                 | System.Reflection.BindingFlags.Instance
                                                 | System.Reflection.BindingFlags.DeclaredOnly))
                .Where(f => f.CanWrite).ToArray();

        /// <summary>The rule's pattern with what the MAPI pattern's change names (both read as the blob says
        /// them, so that a date's seconds are no change), refused where it loses a part of the rule.</summary>
        public RecurrencePattern Changed(MapiCalendarRecurrencePattern p, DateTime start)
        {
            RecurrencePattern then = MapiPatterns.Made(RecurrenceBlob.Read(_form), start),
                now = MapiPatterns.Made(RecurrenceBlob.Read(RecurrenceBlob.Write(p, false)), start), made;
            if (now.GetType() == then.GetType() && now.GetType() == _pattern.GetType())
            {
                made = _pattern.Copy();
                foreach (var f in Fields.Where(f => f.DeclaringType.IsInstanceOfType(made)))
                    if (!Equal(f.GetValue(now), f.GetValue(then)))
                        f.SetValue(made, f.GetValue(now));
            }
            else
            {
                made = MapiPatterns.Made(p, start);
                made.AsRead = _pattern.AsRead;
            }
            var written = Parts(made.Written());
            var gone = _lost.Where(x => !Same(written.GetValueOrDefault(x.Name), x.Value)).ToArray();
            if (gone.Length > 0)
                throw new NotSupportedException(
                    $"the recurrence pattern changed, and its rule as read has {Named(gone)}, which a MAPI "
                    + "pattern cannot hold: set the recurrence anew to change it");
            return made;
        }

        private static bool Equal(object a, object b) =>
            a is Array x && b is Array y ? x.Cast<object>().SequenceEqual(y.Cast<object>()) : Equals(a, b);

        /// <summary>The parts of a rule whose values a MAPI pattern's rule does not give, with their values in
        /// the rule (null: the rule has none of that part).</summary>
        public static IEnumerable<(string Name, string Value)> Lost(string rule, string said)
        {
            Dictionary<string, string> given = Parts(rule), back = Parts(said);
            return given.Keys.Union(back.Keys)
                .Where(name => !Same(given.GetValueOrDefault(name), back.GetValueOrDefault(name)))
                .Select(name => (name, given.GetValueOrDefault(name)));
        }

        public static string Named(IEnumerable<(string Name, string Value)> parts) =>
            string.Join(", ", parts.Select(x => x.Value == null ? "no " + x.Name : x.Name + "=" + x.Value));

        // The values of a part as a set: a list says the same in any order.
        private static bool Same(string a, string b) =>
            a == b || a != null && b != null && a.Split(',').OrderBy(x => x, StringComparer.Ordinal)
                .SequenceEqual(b.Split(',').OrderBy(x => x, StringComparer.Ordinal));

        private static Dictionary<string, string> Parts(string rule) =>
            rule.Split(';').Select(part => part.Split('=', 2))
                .ToDictionary(kv => kv[0].ToUpperInvariant(), kv => kv.Length > 1 ? kv[1] : "");
    }

    /// <summary>The MAPI pattern kinds and the appointment's patterns, each way.</summary>
    internal static class MapiPatterns
    {
        // MAPI's day flags: Sunday 1, Monday 2, ... Saturday 64.
        private static IEnumerable<DayOfWeek> Weekdays(MapiCalendarDayOfWeek flags) =>
            Enumerable.Range(0, 7).Where(i => ((int)flags & (1 << i)) != 0).Select(i => (DayOfWeek)i);

        private static CalendarDay[] Days(MapiCalendarDayOfWeek flags)
            => Weekdays(flags).Select(IcalRules.Day).ToArray();

        // The day of an "n-th day" pattern: one, or every day, the weekdays or the weekend days; no other set of
        // days has a name in the appointment's pattern.
        private static CalendarDay Group(MapiCalendarDayOfWeek flags)
        {
            var days = Weekdays(flags).ToList();
            CalendarDay group = IcalRules.Group(days);
            if (days.Count > 0 && group == CalendarDay.None)
                throw new NotSupportedException(
                    $"the MAPI recurrence pattern falls on one of {string.Join(", ", days)}, "
                    + "which the appointment's pattern "
                    + "cannot hold: it names one day, every day, the weekdays or the weekend days");
            return group;
        }

        private static MapiCalendarDayOfWeek Flags(IEnumerable<CalendarDay> days) =>
            days.SelectMany(IcalRules.Days)
                .Aggregate((MapiCalendarDayOfWeek)0, (all, d) => all | (MapiCalendarDayOfWeek)(1 << (int)d));

        /// <summary>The appointment's pattern of an item's: the rule it was made of while it says what it said
        /// then, else the pattern it says.</summary>
        public static RecurrencePattern ToPattern(MapiCalendarRecurrencePattern p, DateTime start)
        {
            if (p == null)
                return null;
            RecurrenceBlob.Writable(p);
            if (p.Rule is not KeptRule kept)
                return Made(p, start);
            return kept.Says(p) ? kept.Pattern : kept.Changed(p, start);
        }

        // The pattern a MAPI pattern says, on an item that starts then (none: a yearly pattern of no month
        // names none).
        internal static RecurrencePattern Made(MapiCalendarRecurrencePattern p, DateTime? start = null)
        {
            RecurrencePattern r;
            int period = (int)Math.Clamp(p.Period, 1u, int.MaxValue);
            switch (p)
            {
                case MapiCalendarWeeklyRecurrencePattern w:
                    r = new WeeklyRecurrencePattern(0, period) { StartDays = Days(w.DayOfWeek) };
                    break;
                case MapiCalendarYearlyAndMonthlyRecurrencePattern m:
                    var single = Group(m.DayOfWeek);
                    if (period % 12 == 0 && p.Frequency == MapiCalendarRecurrenceFrequency.Yearly)
                        r = new YearlyRecurrencePattern
                        {
                            Interval = period / 12, StartOffset = (int)m.Day, StartPosition = m.Position,
                            StartDay = single,
                            StartMonth = (CalendarMonth)(m.Month > 0 ? m.Month
                                : p.StartDate != DateTime.MinValue ? p.StartDate.Month : start?.Month ?? 0),
                        };
                    else
                        r = new MonthlyRecurrencePattern
                        {
                            Interval = period, StartOffset = (int)m.Day, StartPosition = m.Position, StartDay = single
                        };
                    break;
                default:
                    r = new DailyRecurrencePattern(0, period);
                    break;
            }
            if (p.EndType == MapiCalendarRecurrenceEndType.EndAfterNOccurrences)
                r.Occurs = p.OccurrenceCount is > 0 and <= int.MaxValue ? (int)p.OccurrenceCount
                    : throw new InvalidOperationException(
                        $"the MAPI recurrence pattern ends after its OccurrenceCount of occurrences, " +
                        $"{p.OccurrenceCount}, " +
                        $"which no rule counts: a rule ends after 1 to {int.MaxValue}");
            else if (p.EndType == MapiCalendarRecurrenceEndType.EndAfterDate)
                r.EndDate = p.EndDate;
            return r;
        }

        /// <summary>The MAPI pattern of an appointment's, which keeps the appointment's rule.</summary>
        public static MapiCalendarRecurrencePattern FromPattern(RecurrencePattern r, DateTime start)
        {
            MapiCalendarRecurrencePattern p = Form(r, start);
            p.Rule = new KeptRule(r, p);
            return p;
        }

        /// <summary>A pattern read from the item's store keeps the appointment's rule where it says what the
        /// pattern made of that rule says.</summary>
        public static void Keep(MapiCalendarRecurrencePattern held, RecurrencePattern r, DateTime start)
        {
            MapiCalendarRecurrencePattern made = Form(r, start);
            // A store that keeps no month of a yearly pattern (its first date-time empty, as the model wrote it
            // before it kept the month) holds the pattern of the start's month, and the rule keeps its own.
            if (made is MapiCalendarYearlyAndMonthlyRecurrencePattern { Month: > 0 } yearly &&
                held is MapiCalendarYearlyAndMonthlyRecurrencePattern { Month: 0 })
                yearly.Month = 0;
            var rule = new KeptRule(r, made);
            if (rule.Says(held))
                held.Rule = rule;
        }

        private static MapiCalendarRecurrencePattern Form(RecurrencePattern r, DateTime start)
        {
            MapiCalendarRecurrencePattern p;
            switch (r)
            {
                case WeeklyRecurrencePattern w:
                    p = new MapiCalendarWeeklyRecurrencePattern
                    {
                        PatternType = MapiCalendarRecurrencePatternType.Week, Period = Period(r, 1),
                        DayOfWeek = Flags(w.StartDays),
                        Frequency = MapiCalendarRecurrenceFrequency.Weekly,
                    };
                    break;
                case MonthlyRecurrencePattern m:
                    p = Monthly(m.StartOffset, m.StartPosition, m.StartDay, Period(r, 1),
                        MapiCalendarRecurrenceFrequency.Monthly);
                    break;
                case YearlyRecurrencePattern y:
                    p = Monthly(y.StartOffset, y.StartPosition, y.StartDay, Period(r, 12),
                        MapiCalendarRecurrenceFrequency.Yearly);
                    // A month other than the start's is the pattern's own.
                    if (y.StartMonth != CalendarMonth.None && (int)y.StartMonth != start.Month)
                        ((MapiCalendarYearlyAndMonthlyRecurrencePattern)p).Month = (int)y.StartMonth;
                    break;
                default:
                    p = new MapiCalendarDailyRecurrencePattern
                    {
                        PatternType = MapiCalendarRecurrencePatternType.Day, Period = Period(r, 1),
                        Frequency = MapiCalendarRecurrenceFrequency.Daily,
                    };
                    break;
            }
            p.StartDate = start;
            if (r.Occurs > 0)
            {
                p.OccurrenceCount = (uint)r.Occurs;
                p.EndType = MapiCalendarRecurrenceEndType.EndAfterNOccurrences;
            }
            else if (r.EndDate != default)
            {
                p.EndDate = r.EndDate;
                p.EndType = MapiCalendarRecurrenceEndType.EndAfterDate;
            }
            else
                p.EndType = MapiCalendarRecurrenceEndType.NeverEnd;
            return p;
        }

        // The periods a pattern steps by, `units` of them an interval; a rule read with an INTERVAL below 1 steps by
        // one (the appointment's rule keeps what it read, which the MAPI pattern cannot hold).
        private static uint Period(RecurrencePattern r, int units)
            => (uint)Math.Min(units * (long)Math.Max(1, r.Interval), uint.MaxValue);

        private static MapiCalendarRecurrencePattern Monthly(int offset, DayPosition position, CalendarDay day,
                                                             uint period,
                                                             MapiCalendarRecurrenceFrequency frequency)
        {
            bool nth = position != DayPosition.None && day != CalendarDay.None;
            MapiCalendarYearlyAndMonthlyRecurrencePattern p = nth ? new MapiCalendarMonthlyNthRecurrencePattern()
                                                                  : new MapiCalendarMonthlyRecurrencePattern();
            p.PatternType = nth ? MapiCalendarRecurrencePatternType.MonthNth : MapiCalendarRecurrencePatternType.Month;
            p.Period = period;
            p.Frequency = frequency;
            p.Day = (uint)Math.Max(0, offset);
            p.Position = position;
            p.DayOfWeek = nth ? Flags(new[] { day }) : 0;
            return p;
        }
    }
}
