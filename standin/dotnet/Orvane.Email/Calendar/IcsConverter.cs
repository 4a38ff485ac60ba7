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
            Add(calendar, appointments, options, new HashSet<string>());
            return new CalendarSerializer(calendar).SerializeToString();
        }

        /// <summary>The events of appointments into a calendar, with a VTIMEZONE for each zone they name
        /// that `defined` does not hold yet (RFC 5545 3.2.19): the definition read with the appointment,
        /// else one made from the time-zone database.</summary>
        public static void Add(IcalCalendar calendar, IEnumerable<Appointment> appointments, IIcsOptions options,
                               ISet<string> defined)
        {
            var events = new List<CalendarEvent>();
            foreach (var a in appointments)
            {
                var e = Event(a, options);
                var dates = Dates(e).Where(d => d.HasTime && !d.IsUtc && !string.IsNullOrEmpty(d.TzId)).ToList();
                foreach (var id in dates.Select(d => d.TzId).Distinct())
                    if (defined.Add(id))
                        calendar.TimeZones.Add(Definition(id, a, dates.Min(d => d.Value)));
                events.Add(e);
            }
            foreach (var e in events)
                calendar.Events.Add(e);
        }

        private static IEnumerable<CalDateTime> Dates(CalendarEvent e) =>
            new[] { e.DtStart, e.DtEnd, e.RecurrenceIdentifier?.StartTime }.Concat(e.ExceptionDates.GetAllDates())
                .Concat(e.RecurrenceDates.GetAllDates())
                .Concat(e.RecurrenceDates.GetAllPeriods().Select(p => p.StartTime)).Where(d => d != null);

        private static VTimeZone Definition(string id, Appointment a, DateTime earliest)
        {
            var kept = a.TimeZones.FirstOrDefault(z => z.TzId == id);
            if (kept != null)
                return kept.Copy<VTimeZone>();
            var made = VTimeZone.FromDateTimeZone(Zone(id).Id, earliest, false);
            made.TzId = id;
            return made;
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
                DtEnd = a.IsAllDay ? DayAfter(a.StartDate, a.EndDate) : Date(a.EndDate, endZone, false),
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
                e.Organizer = new Organizer(Mailto + a.Organizer.Address) { CommonName = Caret(Name(a.Organizer)) };
            foreach (var x in a.Attendees)
                e.Attendees.Add(Attendee(x, "REQ-PARTICIPANT"));
            foreach (var x in a.OptionalAttendees)
                e.Attendees.Add(Attendee(x, "OPT-PARTICIPANT"));
            if (a.Recurrence != null)
                e.RecurrenceRule = IcalRules.ToIcal(a.Recurrence);
            e.ExceptionDates.AddRange(a.ExceptionDates);
            e.RecurrenceDates.AddRange(a.RecurrenceDates);
            e.RecurrenceDates.AddRange(a.RecurrencePeriods);
            if (a.RecurrenceId != null)
                e.RecurrenceIdentifier = a.RecurrenceId;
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

        private static Attendee Attendee(MailAddress a, string role) => new Attendee(Mailto + a.Address)
        {
            CommonName = Caret(Name(a)),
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

        /// <summary>The events of every calendar (VCALENDAR) the text holds, in order.</summary>
        public static List<Appointment> Read(string text, AppointmentLoadOptions options)
        {
            var calendars = Ical.Net.CalendarCollection.Load(text);
            if (calendars.Count == 0)
                throw new FormatException("the text holds no calendar");
            var events = calendars.SelectMany(c => c.Events.Select(e => (c, e))).ToList();
            var derived = DerivedUids(text);
            if (derived.Count != events.Count)
                derived = null;
            var list = new List<Appointment>();
            // One copy of each definition for all the events of its calendar: a zone may have many rules.
            var copies = new Dictionary<(IcalCalendar, string), VTimeZone>();
            for (int i = 0; i < events.Count; i++)
            {
                var (calendar, e) = events[i];
                if (derived?[i] != null)
                    e.Uid = derived[i];
                var a = Appointment(e, options, calendar.Method);
                foreach (var id in Dates(e).Where(d => d.HasTime && !d.IsUtc && !string.IsNullOrEmpty(d.TzId))
                                           .Select(d => d.TzId).Distinct())
                {
                    var defined = calendar.TimeZones.FirstOrDefault(z => z.TzId == id);
                    if (defined != null)
                    {
                        if (!copies.TryGetValue((calendar, id), out var copy))
                            copies[(calendar, id)] = copy = defined.Copy<VTimeZone>();
                        a.TimeZones.Add(copy);
                    }
                    else if (IcalRules.ZoneOrNull(id) == null)
                        throw new FormatException($"the event '{e.Uid}' names the time zone '{id}', which is no zone "
                                                  + "known here and has no VTIMEZONE in its calendar");
                }
                list.Add(a);
            }
            return list;
        }

        // An event without a UID gets one made from its text, so that every reading of the same file
        // gives it the same one; null for an event that has its own. In the order of the events.
        private static List<string> DerivedUids(string text)
        {
            var uids = new List<string>();
            StringBuilder current = null;
            bool hasUid = false;
            int depth = 0;
            foreach (var line in text.Replace("\r\n", "\n").Replace("\n ", "").Replace("\n\t", "").Split('\n'))
            {
                string upper = line.Trim().ToUpperInvariant();
                if (current == null)
                {
                    if (upper == "BEGIN:VEVENT")
                        (current, hasUid, depth) = (new StringBuilder(), false, 0);
                    continue;
                }
                if (upper.StartsWith("BEGIN:", StringComparison.Ordinal))
                    depth++;
                else if (upper == "END:VEVENT" && depth == 0)
                {
                    using var sha = System.Security.Cryptography.SHA256.Create();
                    var hash = sha.ComputeHash(Encoding.UTF8.GetBytes(current.ToString()));
                    uids.Add(hasUid ? null : Convert.ToHexString(hash, 0, 16).ToLowerInvariant() + "@orvane.email");
                    current = null;
                    continue;
                }
                else if (upper.StartsWith("END:", StringComparison.Ordinal))
                    depth--;
                else if (depth == 0 && Regex.IsMatch(upper, "^UID[:;]"))
                    hasUid = true;
                current.Append(line.TrimEnd('\r')).Append('\n');
            }
            return uids;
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
                RecurrenceId = e.RecurrenceIdentifier,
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
            a.ExceptionDates.AddRange(e.ExceptionDates.GetAllDates());
            a.RecurrenceDates.AddRange(e.RecurrenceDates.GetAllDates());
            a.RecurrencePeriods.AddRange(e.RecurrenceDates.GetAllPeriods());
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
            // Ical.Net places a clock time by the time-zone database only, not by a VTIMEZONE.
            if (local && c.TzId != null && !c.IsUtc && IcalRules.ZoneOrNull(c.TzId) == null)
                throw new NotSupportedException(
                    $"the time zone '{c.TzId}' is known only from its VTIMEZONE: its times cannot be read as local times");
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
            return new MailAddress(text, Uncaret(name), options?.IgnoreSmtpAddressCheck == true);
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
