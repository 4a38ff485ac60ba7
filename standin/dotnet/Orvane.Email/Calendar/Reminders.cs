// The alarms of an appointment (VALARM) and their parts.
using System;
using System.Collections.Generic;

namespace Orvane.Email.Calendar
{
    public class AppointmentReminder
    {
        public AppointmentReminder() { }

        public ReminderAttendeeCollection Attendees { get; } = new ReminderAttendeeCollection();
        public ReminderAttachmentCollection Attachments { get; } = new ReminderAttachmentCollection();
        public ReminderAction Action { get; set; } = ReminderAction.Display;
        public ReminderTrigger Trigger { get; set; }
        public string Description { get; set; }
        public string Summary { get; set; }
        public ReminderDuration Duration { get; set; }
        public int Repeat { get; set; }

        // The lines of a loaded alarm as read (IcsConverter).
        internal KeptAlarm Kept { get; set; }

        /// <summary>A new display alarm 15 minutes before the start.</summary>
        public static AppointmentReminder Default15MinReminder => new AppointmentReminder
        {
            Description = "Reminder",
            Trigger = new ReminderTrigger(new ReminderDuration(TimeSpan.FromMinutes(-15)), ReminderRelated.Start),
        };
    }

    public class AppointmentReminderCollection : List<AppointmentReminder>
    {
        public AppointmentReminderCollection() { }
    }

    /// <summary>Inline bytes or a URI.</summary>
    public class ReminderAttachment
    {
        public ReminderAttachment(byte[] binaryData) => BinaryData = binaryData;

        public ReminderAttachment(string uri) => Uri = uri;

        public byte[] BinaryData { get; set; }
        public string Uri { get; set; }
    }

    public class ReminderAttachmentCollection : List<ReminderAttachment>
    {
        public ReminderAttachmentCollection() { }
    }

    public class ReminderAttendee
    {
        public ReminderAttendee(string address) => Address = address;

        public string Address { get; set; }

        public override bool Equals(object obj) =>
            obj is ReminderAttendee a && string.Equals(a.Address, Address, StringComparison.OrdinalIgnoreCase);

        public override int GetHashCode() => StringComparer.OrdinalIgnoreCase.GetHashCode(Address ?? "");
    }

    public class ReminderAttendeeCollection : List<ReminderAttendee>
    {
        public ReminderAttendeeCollection() { }
    }

    public class ReminderDuration
    {
        public ReminderDuration(TimeSpan duration) => Duration = duration;

        public TimeSpan Duration { get; }

        public override bool Equals(object obj) => obj is ReminderDuration d && d.Duration == Duration;

        public override int GetHashCode() => Duration.GetHashCode();
    }

    /// <summary>When an alarm goes off: at a date and time, or a span before or after the start or end.</summary>
    public class ReminderTrigger
    {
        public ReminderTrigger(DateTime dateTime) => DateTime = dateTime;

        public ReminderTrigger(ReminderDuration duration, ReminderRelated related)
        {
            Duration = duration;
            Related = related;
        }

        public ReminderDuration Duration { get; set; }
        public DateTime DateTime { get; set; }
        public ReminderRelated Related { get; set; }
    }
}
