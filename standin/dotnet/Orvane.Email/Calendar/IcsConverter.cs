// Appointments to and from iCalendar text: the one converter each way over Ical.Net's events.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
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
            var calendar = Calendar(options);
            foreach (var a in appointments)
                calendar.Events.Add(Event(a, options));
            return new CalendarSerializer(calendar).SerializeToString();
        }

        public static IcalCalendar Calendar(IIcsOptions options)
        {
            var calendar = new IcalCalendar { ProductId = options?.ProductId ?? ProductId };
            string method = Method(options);
            if (method != null)
                calendar.Method = method;
            return calendar;
        }

        private static string Method(IIcsOptions options)
        {
            if (options == null)
                return null;
            if (options.MethodType != AppointmentMethodType.None)
                return options.MethodType == AppointmentMethodType.DeclineCounter ? "DECLINECOUNTER"
                                                                                    : options.MethodType.ToString().ToUpperInvariant();
            return options.Action == AppointmentAction.Cancel ? "CANCEL" : "REQUEST";
        }

        public static CalendarEvent Event(Appointment a, IIcsOptions options)
        {
            string startZone = options?.StartTimeZone ?? a.StartTimeZone, endZone = options?.EndTimeZone ?? a.EndTimeZone;
            var e = new CalendarEvent
            {
                Uid = options?.CreateNew == true ? Guid.NewGuid().ToString() : a.UniqueId,
                Summary = a.Summary,
                Description = a.Description,
                Location = a.Location,
                DtStart = Date(a.StartDate, startZone, a.IsAllDay),
                DtEnd = Date(a.EndDate, endZone, a.IsAllDay),
                Sequence = options != null && options.SequenceId >= 0 ? options.SequenceId : a.Sequence,
            };
            if (a.DateTimeStamp != default)
                e.DtStamp = IcalRules.Cal(Utc(a.DateTimeStamp));
            if (a.CreatedDate != default)
                e.Created = IcalRules.Cal(Utc(a.CreatedDate));
            if (a.LastModifiedDate != default)
                e.LastModified = IcalRules.Cal(Utc(a.LastModifiedDate));
            var status = options?.Action == AppointmentAction.Cancel ? AppointmentStatus.Cancelled : a.Status;
            if (status != AppointmentStatus.NotDefined)
                e.Status = status.ToString().ToUpperInvariant();
            if (a.Transparency != AppointmentTransparency.NotDefined)
                e.Transparency = a.Transparency.ToString().ToUpperInvariant();
            if (a.Organizer != null)
                e.Organizer = new Organizer(Mailto + a.Organizer.Address) { CommonName = Name(a.Organizer) };
            foreach (var x in a.Attendees)
                e.Attendees.Add(Attendee(x, "REQ-PARTICIPANT"));
            foreach (var x in a.OptionalAttendees)
                e.Attendees.Add(Attendee(x, "OPT-PARTICIPANT"));
            if (a.Recurrence != null)
                e.RecurrenceRule = IcalRules.ToIcal(a.Recurrence);
            foreach (var r in a.Reminders)
                e.Alarms.Add(Alarm(r));
            if (a.MicrosoftBusyStatus != MSBusyStatus.NotDefined)
                e.AddProperty(BusyStatus, BusyNames[(int)a.MicrosoftBusyStatus]);
            if (a.MicrosoftIntendedStatus != MSIntendedStatus.NotDefined)
                e.AddProperty(IntendedStatus, BusyNames[(int)a.MicrosoftIntendedStatus]);
            if (a.MicrosoftImportance != MSImportance.NotDefined)
                e.AddProperty(Importance, ((int)a.MicrosoftImportance).ToString());
            if (a.HtmlDescription != null)
                e.AddProperty(AltDesc, a.HtmlDescription);
            return e;
        }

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

        /// <summary>A zone of the time-zone database that Ical.Net uses (NodaTime's, built in).</summary>
        public static NodaTime.DateTimeZone Zone(string id) =>
            NodaTime.DateTimeZoneProviders.Tzdb.GetZoneOrNull(id) ?? throw new ArgumentException($"no time zone '{id}'", nameof(id));

        private static string Name(MailAddress a) => string.IsNullOrEmpty(a.DisplayName) ? null : a.DisplayName;

        private static readonly string[] PartStats = { "NEEDS-ACTION", "ACCEPTED", "DECLINED", "TENTATIVE", "DELEGATED" };

        private static Attendee Attendee(MailAddress a, string role) => new Attendee(Mailto + a.Address)
        {
            CommonName = Name(a),
            Role = role,
            ParticipationStatus = PartStats[(int)a.ParticipationStatus],
            Rsvp = true,
        };

        private static Alarm Alarm(AppointmentReminder r)
        {
            var alarm = new Alarm
            {
                Action = r.Action.ToString().ToUpperInvariant(),
                Description = r.Description,
                Summary = r.Summary,
                Repeat = r.Repeat,
            };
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
            var attachment = r.Attachments.FirstOrDefault();  // an alarm carries one attachment
            if (attachment != null)
                alarm.Attachment = attachment.BinaryData != null ? new IcalAttachment(attachment.BinaryData)
                                                                 : new IcalAttachment(attachment.Uri);
            return alarm;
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

        // ---- reading ------------------------------------------------------------------------------

        /// <summary>The text of calendar bytes: UTF-8 (with or without its mark) unless detection finds another mark.</summary>
        public static string Text(byte[] bytes, bool detect)
        {
            if (detect && bytes.Length >= 2 && (bytes[0] == 0xFF && bytes[1] == 0xFE || bytes[0] == 0xFE && bytes[1] == 0xFF))
                return new System.IO.StreamReader(new System.IO.MemoryStream(bytes), Encoding.UTF8, true).ReadToEnd();
            return new UTF8Encoding(false).GetString(bytes).TrimStart('\uFEFF');
        }

        public static List<Appointment> Read(string text, AppointmentLoadOptions options)
        {
            var calendar = IcalCalendar.Load(text) ?? throw new FormatException("the text holds no calendar");
            return calendar.Events.Select(e => Appointment(e, options, calendar.Method)).ToList();
        }

        public static Appointment Appointment(CalendarEvent e, AppointmentLoadOptions options, string method)
        {
            bool local = options?.ApplyLocalTZ == true;
            if (e.DtStart == null)
                throw new FormatException($"the event '{e.Uid}' has no start (DTSTART) that can be read");
            var a = new Appointment
            {
                UniqueId = e.Uid,
                Summary = e.Summary,
                Description = e.Description,
                Location = e.Location,
                StartDate = Net(e.DtStart, local),
                EndDate = Net(e.DtEnd ?? (e.Duration is Duration d && e.DtStart != null ? e.DtStart.Add(d) : e.DtStart), local),
                DateTimeStamp = IcalRules.Net(e.DtStamp),
                CreatedDate = IcalRules.Net(e.Created),
                LastModifiedDate = IcalRules.Net(e.LastModified),
                Sequence = e.Sequence,
                StartTimeZone = Zone(e.DtStart),
                EndTimeZone = Zone(e.DtEnd),
                Status = Parse(e.Status, AppointmentStatus.NotDefined),
                Transparency = Parse(e.Transparency, AppointmentTransparency.NotDefined),
                MethodType = Parse((method ?? "").Replace("DECLINECOUNTER", "DECLINE_COUNTER").Replace("_", ""),
                                   AppointmentMethodType.None),
            };
            if (e.DtStart != null && !e.DtStart.HasTime)
                a.Flags |= AppointmentFlags.AllDayEvent;
            if (e.Organizer?.Value != null)
                a.Organizer = Address(e.Organizer.Value, e.Organizer.CommonName, options);
            foreach (var x in e.Attendees.Where(x => x.Value != null))
            {
                var address = Address(x.Value, x.CommonName, options);
                int stat = Array.IndexOf(PartStats, (x.ParticipationStatus ?? "").ToUpperInvariant());
                address.ParticipationStatus = (ParticipationStatus)Math.Max(0, stat);
                (string.Equals(x.Role, "OPT-PARTICIPANT", StringComparison.OrdinalIgnoreCase) ? a.OptionalAttendees : a.Attendees)
                    .Add(address);
            }
            var rule = e.RecurrenceRule;
            if (rule != null)
                a.Recurrence = IcalRules.FromIcalPattern(rule as Ical.Net.DataTypes.RecurrencePattern
                                                         ?? new Ical.Net.DataTypes.RecurrencePattern(rule.ToString()));
            foreach (var alarm in e.Alarms)
                a.Reminders.Add(Reminder(alarm));
            a.MicrosoftBusyStatus = Busy<MSBusyStatus>(Prop(e, BusyStatus), MSBusyStatus.NotDefined);
            a.MicrosoftIntendedStatus = Busy<MSIntendedStatus>(Prop(e, IntendedStatus), MSIntendedStatus.NotDefined);
            if (int.TryParse(Prop(e, Importance), out int importance))
                a.MicrosoftImportance = (MSImportance)importance;
            a.HtmlDescription = Prop(e, AltDesc);
            return a;
        }

        private static string Prop(CalendarEvent e, string name) =>
            e.Properties.FirstOrDefault(p => string.Equals(p.Name, name, StringComparison.OrdinalIgnoreCase))?.Value?.ToString();

        private static DateTime Net(CalDateTime c, bool local)
        {
            var d = IcalRules.Net(c);
            if (c == null || !c.HasTime)
                return d;
            if (c.TzId != null && !c.IsUtc && !local)
                return d;
            return local ? c.AsUtc.ToLocalTime() : d;
        }

        private static string Zone(CalDateTime c) => c != null && c.HasTime && !c.IsUtc ? c.TzId : null;

        private static T Parse<T>(string text, T otherwise) where T : struct, Enum =>
            Enum.TryParse(text?.Replace("-", ""), true, out T v) && Enum.IsDefined(v) ? v : otherwise;

        private static T Busy<T>(string text, T otherwise) where T : struct, Enum
        {
            int i = Array.IndexOf(BusyNames, (text ?? "").ToUpperInvariant());
            return i < 0 ? otherwise : (T)Enum.ToObject(typeof(T), i);
        }

        private static MailAddress Address(Uri uri, string name, AppointmentLoadOptions options)
        {
            string text = uri.OriginalString;
            if (text.StartsWith(Mailto, StringComparison.OrdinalIgnoreCase))
                text = text.Substring(Mailto.Length);
            return new MailAddress(text, name, options?.IgnoreSmtpAddressCheck == true);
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
            if (alarm.Trigger != null)
            {
                r.Trigger = alarm.Trigger.Duration is Duration d
                    ? new ReminderTrigger(new ReminderDuration(d.ToTimeSpanUnspecified()),
                                          string.Equals(alarm.Trigger.Related, "END", StringComparison.OrdinalIgnoreCase)
                                              ? ReminderRelated.End : ReminderRelated.Start)
                    : new ReminderTrigger(IcalRules.Net(alarm.Trigger.DateTime));
            }
            if (alarm.Duration is Duration span)
                r.Duration = new ReminderDuration(span.ToTimeSpanUnspecified());
            foreach (var x in alarm.Attendees.Where(x => x.Value != null))
                r.Attendees.Add(new ReminderAttendee(x.Value.OriginalString));
            if (alarm.Attachment != null)
                r.Attachments.Add(alarm.Attachment.Data != null ? new ReminderAttachment(alarm.Attachment.Data)
                                                                : new ReminderAttachment(alarm.Attachment.Uri?.OriginalString));
            return r;
        }
    }
}
