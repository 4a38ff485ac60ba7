// A calendar task (VTODO); its request is an iCalendar view, its MSG file that of a MAPI task.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using Ical.Net.CalendarComponents;
using Ical.Net.DataTypes;
using Ical.Net.Serialization;
using Orvane.Email.Calendar.Recurrences;
using Orvane.Email.Mapi;

namespace Orvane.Email.Calendar
{
    public class Task : IDisposable
    {
        private bool _disposed;

        public Task() { }

        public string RelatedTo { get; set; }
        public string Subject { get; set; }
        public DateTime StartDate { get; set; }
        public DateTime DueDate { get; set; }
        public MailPriority Priority { get; set; }
        public float PercentComplete { get; set; }
        public string Body { get; set; }
        public string UniqueId { get; set; } = Guid.NewGuid().ToString();
        public int SequenceId { get; set; }
        public MailAddressCollection Attendees { get; set; } = new MailAddressCollection();
        public MailAddress Organizer { get; set; }
        public TIPMethod Method { get; set; } = TIPMethod.Request;
        public AttachmentCollection Attachments { get; set; } = new AttachmentCollection();

        public void Save(Stream stream) => Save(stream, TaskSaveFormat.Msg);

        public void Save(Stream stream, TaskSaveFormat saveFormat)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            Live();
            // The MSG form is the MAPI task's: the same message container as every MSG file here.
            using var todo = new MemoryStream(Encoding.UTF8.GetBytes(Ics()));
            MapiTask.FromVTodo(todo, false).Save(stream, saveFormat);
        }

        public void Save(string filePath) => Save(filePath, TaskSaveFormat.Msg);

        public void Save(string filePath, TaskSaveFormat saveFormat)
        {
            using var file = Files.Create(filePath ?? throw new ArgumentNullException(nameof(filePath)));
            Save(file, saveFormat);
        }

        public AlternateView Request()
        {
            Live();
            return AlternateView.CreateAlternateViewFromString(Ics(), "utf-8",
                "text/calendar; method=" + Method.ToString().ToUpperInvariant());
        }

        public void Dispose() => _disposed = true;

        private void Live()
        {
            if (_disposed)
                throw new ObjectDisposedException(nameof(Task));
        }

        private static readonly int[] Priorities = { 5, 9, 1 };  // normal, low, high

        private string Ics()
        {
            var todo = new Todo
            {
                Uid = UniqueId,
                Summary = Subject,
                Description = Body,
                Sequence = SequenceId,
                PercentComplete = (int)Math.Round(PercentComplete),
                Priority = (int)Priority >= 0 && (int)Priority < 3 ? Priorities[(int)Priority] : 0,
            };
            if (StartDate != default)
                todo.DtStart = IcalRules.Cal(StartDate);
            if (DueDate != default)
                todo.Due = IcalRules.Cal(DueDate);
            if (RelatedTo != null)
                todo.AddProperty("RELATED-TO", RelatedTo);
            if (Organizer != null)
                todo.Organizer = new Organizer("mailto:" + Organizer.Address);
            foreach (var a in Attendees)
                todo.Attendees.Add(new Attendee("mailto:" + a.Address));
            var calendar = new Ical.Net.Calendar
            {
                ProductId = IcsConverter.ProductId, Method = Method.ToString().ToUpperInvariant()
            };
            calendar.Todos.Add(todo);
            return new CalendarSerializer(calendar).SerializeToString();
        }
    }

    public class TaskCollection : List<Task>
    {
        public TaskCollection() { }
    }
}
