// Events that Ical.Net reads one at a time, for a text the model does not read itself (IcsDirect): each
// calendar without its events is read when the text is opened (its method, its zones wherever they stand),
// and each event alone when it is asked for, so that no more than one event's objects are held.
using System;
using System.Collections.Generic;
using System.Linq;
using Ical.Net.CalendarComponents;
using IcalCalendar = Ical.Net.Calendar;

namespace Orvane.Email.Calendar
{
    internal sealed class IcsEvents : IReadOnlyList<Appointment>
    {
        private readonly string _text;
        private readonly AppointmentLoadOptions _options;
        // Where each event's text is, the line of the file it starts on, and its calendar as read.
        private readonly List<(int Start, int End, int Line, Calendar Calendar)> _events = new();

        // A calendar as read and as it stands, with the copies of its zones' definitions its events keep.
        private sealed record Calendar(IcsComponent Raw, IcalCalendar Read, Dictionary<string, VTimeZone> Copies);

        private IcsEvents(string text, AppointmentLoadOptions options) => (_text, _options) = (text, options);

        /// <summary>The events of a text of calendars whose every component closes within the one around it,
        /// or null for any other text (read whole then). A calendar whose lines or other components Ical.Net cannot
        /// read is refused here; a bad event when it is asked for.</summary>
        public static IcsEvents Open(string text, AppointmentLoadOptions options)
        {
            var found = new List<(int Start, int End, int Line, IcsComponent Calendar)>();
            var top = IcsComponent.ReadStrict(text, (raw, start, end) =>
            {
                found.Add((start, end, raw.Line, raw.Parent));
                return true;
            });
            if (top == null || top.Count == 0 || top.Any(c => c.Name != "VCALENDAR"))
                return null;
            var read = new Dictionary<IcsComponent, Calendar>();
            foreach (var raw in top)
            {
                var calendars = IcsConverter.Load(string.Concat(raw.Text().Select(l => l + "\r\n")),
                                                  () => IcsConverter.Walk(new[] { raw }, new List<string>()));
                if (calendars.Count != 1 || calendars[0].Events.Any())
                    return null;  // an event in another component: Ical.Net's to place
                read[raw] = new Calendar(raw, calendars[0], new Dictionary<string, VTimeZone>());
            }
            var events = new IcsEvents(text, options);
            foreach (var (start, end, line, raw) in found)
                events._events.Add((start, end, line, read[raw]));
            return events;
        }

        public int Count => _events.Count;

        public Appointment this[int index]
        {
            get
            {
                var (start, end, line, calendar) = _events[index];
                var raw = IcsComponent.ReadStrict(_text, start, end, line, calendar.Raw).Single();
                string text = _text.Substring(start, end - start);
                var e = IcsConverter.Load("BEGIN:VCALENDAR\r\n" + IcsComponent.Without(text, "VEVENT", IcsConverter.KeptAsRead) +
                                          "END:VCALENDAR\r\n",
                                          () => IcsConverter.Walk(new[] { raw }, new List<string> { "VCALENDAR" }))
                    .Single().Events.Single();
                return IcsConverter.Appointment(calendar.Read, e, raw, IcsConverter.DerivedUids(text).Single(), _options,
                                                calendar.Copies);
            }
        }

        public IEnumerator<Appointment> GetEnumerator()
        {
            for (int i = 0; i < Count; i++)
                yield return this[i];
        }

        System.Collections.IEnumerator System.Collections.IEnumerable.GetEnumerator() => GetEnumerator();
    }
}
