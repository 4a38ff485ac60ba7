// The iCalendar event: its fields, its ICS and MSG files, and the request, update and cancel
// messages made from it. The text itself is written and read by Ical.Net (IcsConverter).
using System;
using System.IO;
using System.Linq;
using System.Text;
using Orvane.Email.Calendar.Recurrences;

namespace Orvane.Email.Calendar
{
    public class Appointment
    {
        private int _sequence;
        private string _description;

        internal Appointment() { }

        public Appointment(string location, DateTime startDate, DateTime endDate, MailAddress organizer,
                           MailAddressCollection attendees)
            : this(location, null, null, startDate, endDate, organizer, attendees, null, null) { }

        public Appointment(string location, string summary, string description, DateTime startDate, DateTime endDate,
                           MailAddress organizer, MailAddressCollection attendees)
            : this(location, summary, description, startDate, endDate, organizer, attendees, null, null) { }

        public Appointment(string location, string summary, string description, DateTime startDate, DateTime endDate,
                           MailAddress organizer, MailAddressCollection attendees, string uid)
            : this(location, summary, description, startDate, endDate, organizer, attendees, uid, null) { }

        public Appointment(string location, string summary, string description, DateTime startDate, DateTime endDate,
                           MailAddress organizer, MailAddressCollection attendees, RecurrencePattern recurrencePattern)
            : this(location, summary, description, startDate, endDate, organizer, attendees, null,
                   recurrencePattern)
        { }

        public Appointment(string location, string summary, string description, DateTime startDate, DateTime endDate,
                           MailAddress organizer, MailAddressCollection attendees, string uid,
                           RecurrencePattern recurrencePattern)
        {
            if (endDate < startDate)
                throw new ArgumentException("the end date is before the start date", nameof(endDate));
            Location = location;
            Summary = summary;
            Description = description;
            StartDate = startDate;
            EndDate = endDate;
            Organizer = organizer;
            Attendees = attendees ?? new MailAddressCollection();
            UniqueId = uid ?? Guid.NewGuid().ToString();
            Recurrence = recurrencePattern;
            DateTimeStamp = CreatedDate = LastModifiedDate = DateTime.SpecifyKind(DateTime.UtcNow, DateTimeKind.Utc);
        }

        public string Location { get; set; }
        public MSImportance MicrosoftImportance { get; set; } = MSImportance.NotDefined;
        public MSBusyStatus MicrosoftBusyStatus { get; set; } = MSBusyStatus.NotDefined;
        public MSIntendedStatus MicrosoftIntendedStatus { get; set; } = MSIntendedStatus.NotDefined;
        public AppointmentTransparency Transparency { get; set; } = AppointmentTransparency.NotDefined;
        public AppointmentStatus Status { get; set; } = AppointmentStatus.NotDefined;
        public string Summary { get; set; }
        // A loaded event's HTML description (X-ALT-DESC) shows its description: one still as read is let go
        // when the description changes, which it would contradict (readers show it in its place).
        public string Description
        {
            get => DescriptionRead?.Text ?? _description;
            set
            {
                if (value != Description && IcsConverter.HtmlAsRead(this))
                    HtmlDescription = null;
                (_description, DescriptionRead) = (value, null);
            }
        }

        // A loaded event's description as it stands in its line, its text made when first asked for: a long
        // one is not held beside the calendar's text it is read from.
        internal IcsDirect.ReadText DescriptionRead { get; set; }

        public string HtmlDescription { get; set; }
        public bool IsDescriptionHtml { get; set; }
        public DateTime StartDate { get; set; }
        public DateTime EndDate { get; set; }
        public DateTime DateTimeStamp { get; set; }
        public DateTime CreatedDate { get; set; }
        public DateTime LastModifiedDate { get; set; }
        public MailAddressCollection Attendees { get; set; } = new MailAddressCollection();
        public MailAddressCollection OptionalAttendees { get; } = new MailAddressCollection();
        public MailAddress Organizer { get; set; }
        public RecurrencePattern Recurrence { get; set; }

        // The SEQUENCE of the event, boxed: what the library hands out as an object.
        public object SequenceId => _sequence;
        internal int Sequence { get => _sequence; set => _sequence = value; }

        public AppointmentFlags Flags { get; set; }
        public AppointmentMethodType MethodType { get; set; }
        public AppointmentReminderCollection Reminders { get; } = new AppointmentReminderCollection();
        public AttachmentCollection Attachments { get; } = new AttachmentCollection();
        public string StartTimeZone { get; set; }
        public string EndTimeZone { get; set; }
        public string UniqueId { get; set; }

        internal bool IsAllDay => (Flags & AppointmentFlags.AllDayEvent) != 0;

        // What a loaded event holds beyond the appointment's fields: its lines as read (IcsConverter), and
        // the definitions (VTIMEZONE) of the zones it names.
        internal KeptEvent Kept { get; set; }
        // The deleted instances of its series, when they are other than the EXDATE lines read (IcsDeletions):
        // its saves write these in place of the lines that they stand for.
        internal System.Collections.Generic.List<DateTime> Deletions { get; set; }
        internal System.Collections.Generic.List<Ical.Net.CalendarComponents.VTimeZone> TimeZones { get; } = new();
        // The instances of its series that its calendar changes (events of its UID with a RECURRENCE-ID), each
        // as loaded: its saves write them after it, as read.
        internal System.Collections.Generic.List<Appointment> Overrides { get; } = new();

        // ---- views and messages -------------------------------------------------------------------

        public AlternateView RequestApointment() => View("REQUEST", null);
        public AlternateView RequestApointment(int seqId) => View("REQUEST", seqId);
        public AlternateView CancelAppointment() => View("CANCEL", null);
        public AlternateView CancelAppointment(int seqId) => View("CANCEL", seqId);
        public AlternateView UpdateAppointment() => View("REQUEST", _sequence + 1);
        public AlternateView UpdateAppointment(int seqId) => View("REQUEST", seqId);

        // The calendar of the appointment with that method (its own, when the model has no member for it),
        // or without one.
        private AlternateView View(string method, int? sequence)
        {
            var type = IcsConverter.MethodType(method);
            var options = new AppointmentIcsSaveOptions
            {
                Action = type == AppointmentMethodType.Cancel ? AppointmentAction.Cancel : AppointmentAction.Create,
                SequenceId = sequence ?? -1,
            };
            if (type != AppointmentMethodType.None)
                options.MethodType = type;
            string text = IcsConverter.Write(new[] { this }, options);
            string media = method == null ? "text/calendar" : "text/calendar; method=" + method.ToUpperInvariant();
            return AlternateView.CreateAlternateViewFromString(text, "utf-8", media);
        }

        /// <summary>The message of the appointment's own method, as a save writes it: a loaded reply is a
        /// reply, a loaded event without a method has none, a new one is a request.</summary>
        public MailMessage ToMailMessage() => Message(IcsConverter.SavedMethod(this), null);

        public MailMessage ToMailMessage(AppointmentAction action) => ToMailMessage(action, -1);

        public MailMessage ToMailMessage(AppointmentAction action, int seqId) =>
            Message(action == AppointmentAction.Cancel ? "CANCEL" : "REQUEST",
                    seqId >= 0 ? seqId : action == AppointmentAction.Update ? _sequence + 1 : null);

        // What an attendee sends (a reply, a counter-proposal, a refresh) goes from the attendee to the
        // organizer (RFC 5546 3.2); the rest from the organizer to the attendees.
        private MailMessage Message(string method, int? sequence)
        {
            var message = new MailMessage { Subject = Summary ?? string.Empty, Body = Description ?? string.Empty };
            if (IcsConverter.MethodType(method) is AppointmentMethodType.Reply or AppointmentMethodType.Counter
                or AppointmentMethodType.Refresh)
            {
                var attendee = Attendees.Concat(OptionalAttendees).FirstOrDefault();
                if (attendee != null)
                    message.From = attendee;
                if (Organizer != null)
                    message.To.Add(Organizer);
            }
            else
            {
                if (Organizer != null)
                    message.From = Organizer;
                message.To.AddRange(Attendees);
                message.CC.AddRange(OptionalAttendees);
            }
            message.AlternateViews.Add(View(method, sequence));
            return message;
        }

        public string GetAppointmentText() => GetAppointmentText(new AppointmentFormattingOptions());

        public string GetAppointmentText(AppointmentFormattingOptions formattingOptions) =>
            AppointmentText.Format(this, formattingOptions ?? new AppointmentFormattingOptions());

        public string GetAppointmentHtml() => AppointmentText.Format(this, AppointmentFormattingOptions.CreateAsHtml());

        /// <summary>The MAPI message of the calendar item that the appointment is.</summary>
        public Mapi.MapiMessage ToMapiMessage() => Mapi.MapiCalendar.MessageOf(this);

        // ---- time zones ---------------------------------------------------------------------------

        /// <summary>Start and end as clock times in the named zone (an IANA zone id, or a Windows one).</summary>
        public void SetTimeZone(string tzName)
        {
            if (string.IsNullOrEmpty(tzName))
                throw new ArgumentNullException(nameof(tzName));
            IcalRules.Zone(tzName);  // an unknown zone fails here, not in the file
            StartTimeZone = EndTimeZone = tzName;
        }

        public void ResetTimeZone() => StartTimeZone = EndTimeZone = null;

        // ---- files --------------------------------------------------------------------------------

        public void Save(string filePath) => Save(filePath, AppointmentSaveFormat.Ics);
        public void Save(string filePath, AppointmentSaveFormat saveFormat) =>
            Save(filePath, AppointmentSaveOptions.Of(saveFormat));

        public void Save(string filePath, AppointmentSaveOptions saveOptions)
        {
            using var file = Files.Create(filePath ?? throw new ArgumentNullException(nameof(filePath)));
            Save(file, saveOptions);
        }

        public void Save(Stream stream) => Save(stream, AppointmentSaveFormat.Ics);
        public void Save(Stream stream, AppointmentSaveFormat saveFormat) =>
            Save(stream, AppointmentSaveOptions.Of(saveFormat));

        public void Save(Stream stream, AppointmentSaveOptions saveOptions)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            saveOptions ??= AppointmentSaveOptions.Of(AppointmentSaveFormat.Ics);
            byte[] bytes = saveOptions.SaveFormat == AppointmentSaveFormat.Msg
                ? AppointmentMsg.Write(this)
                : new UTF8Encoding(false).GetBytes(IcsConverter.Write(new[] { this }, saveOptions as IIcsOptions));
            stream.Write(bytes, 0, bytes.Length);
            stream.Flush();
        }

        public static Appointment Load(string filePath) => Load(filePath, new AppointmentLoadOptions());

        public static Appointment Load(string filePath, AppointmentLoadOptions options)
        {
            using var file = Files.OpenRead(filePath ?? throw new ArgumentNullException(nameof(filePath)));
            return Load(file, options);
        }

        public static Appointment Load(Stream stream) => Load(stream, new AppointmentLoadOptions());

        public static Appointment Load(Stream stream, bool applyLocalTimeZone) =>
            Load(stream, new AppointmentLoadOptions { ApplyLocalTZ = applyLocalTimeZone });

        public static Appointment Load(Stream stream, AppointmentLoadOptions options)
        {
            options ??= new AppointmentLoadOptions();
            if (IcsConverter.TextOf(stream ?? throw new ArgumentNullException(nameof(stream)), out byte[] bytes)
                is string text)
                return IcsConverter.One(text, options, options.EventIndex);
            bytes ??= ReadAll(stream);
            if (AppointmentMsg.IsMsg(bytes))
                return AppointmentMsg.Read(bytes);
            return IcsConverter.One(IcsConverter.Text(bytes, options.DetectEncoding), options, options.EventIndex);
        }

        // Within the message limit, as a message file is read.
        internal static byte[] ReadAll(Stream stream) => ReaderLimits.Read(stream, "calendar");
    }

    public class AppointmentCollection : System.Collections.Generic.List<Appointment>
    {
        public AppointmentCollection() { }

        public AppointmentCollection(System.Collections.Generic.IEnumerable<Appointment> appointments)
            : base(appointments ?? throw new ArgumentNullException(nameof(appointments))) { }
    }
}
