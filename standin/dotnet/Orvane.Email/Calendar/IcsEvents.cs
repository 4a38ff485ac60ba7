// Events that Ical.Net reads one at a time, for a text the model does not read itself (IcsDirect): each
// calendar without its events is read when the text is opened (its method, its zones wherever they stand),
// and each event alone when it is asked for, so that no more than one event's objects are held.
using System.Collections.Generic;
using System.Linq;
using Ical.Net.CalendarComponents;
using IcalCalendar = Ical.Net.Calendar;

namespace Orvane.Email.Calendar
{
    internal sealed class IcsEvents : IcsEventList<IcsEvents.Calendar>
    {
        private readonly AppointmentLoadOptions _options;

        // A calendar as read and as Ical.Net reads it.
        internal sealed record Calendar(IcsComponent Raw, IcalCalendar Read, Dictionary<string, VTimeZone> Copies)
            : IcsCalendar(Raw, Copies);

        private IcsEvents(string text, AppointmentLoadOptions options) : base(text) => _options = options;

        /// <summary>The events of a text of calendars whose every component closes within the one around it
        /// (`top`, as IcsComponent.ReadStrict reads it, its events at `found`), or null for any other text
        /// (read whole then). A calendar whose lines or other components Ical.Net cannot read is refused here;
        /// a bad event when it is asked for.</summary>
        public static IcsEvents Open(string text, AppointmentLoadOptions options, List<IcsComponent> top,
                                     List<IcsEventAt> found)
        {
            if (top.Count == 0 || top.Any(c => c.Name != "VCALENDAR"))
                return null;
            var read = new Dictionary<IcsComponent, Calendar>();
            foreach (var raw in top)
            {
                var own = raw.Text(l => !IcsConverter.KeptAsRead(raw.Name, l));
                var calendars = IcsConverter.Load(string.Concat(own.Select(l => l + "\r\n")),
                                                  () => IcsConverter.Walk(new[] { raw }, new List<string>()));
                if (calendars.Count != 1 || calendars[0].Events.Any())
                    return null;  // an event in another component: Ical.Net's to place
                read[raw] = new Calendar(raw, calendars[0], new Dictionary<string, VTimeZone>());
            }
            var events = new IcsEvents(text, options);
            foreach (var at in found)
                events.Add(at, read[at.Calendar]);
            return events;
        }

        protected override Appointment Make(IcsComponent raw, int start, int end, Calendar calendar)
        {
            var longs = IcsConverter.LongTexts(raw);
            string own = IcsComponent.Without(Text, start, end, IcsConverter.KeptAsRead,
                                              longs == null ? null : at => IcsConverter.ShortText(longs, at));
            var e = IcsConverter.Load("BEGIN:VCALENDAR\r\n" + own + "END:VCALENDAR\r\n",
                                      () => IcsConverter.Walk(new[] { raw }, new List<string> { "VCALENDAR" }))
                .Single().Events.Single();
            return IcsConverter.Appointment(calendar.Read, e, raw,
                                            OwnUid(raw) ? null
                                                : IcsConverter.DerivedUids(Text.Substring(start, end - start)).Single(),
                                            _options, calendar.Copies, longs);
        }

        // Whether the event has a UID line of its own before any of its components, where a reading of its
        // text for a UID to make finds it too (and makes none).
        private static bool OwnUid(IcsComponent raw)
        {
            int before = raw.Components.Count > 0 ? raw.Components[0].Line : int.MaxValue;
            foreach (var line in raw.Lines)
                if (line.Number < before && line.Name == "UID"
                    && IcsConverter.OwnUid(line.Text.Trim().ToUpperInvariant()))
                    return true;
            return false;
        }
    }
}
