// What both calendar readers (IcsDirect, IcsEvents) hold of a text: where each event stands in it and its
// calendar as read. An event is read again from its text when asked for, so that the lines of those asked
// for before are not held.
using System;
using System.Collections.Generic;
using Ical.Net.CalendarComponents;

namespace Orvane.Email.Calendar
{
    /// <summary>Where an event's text starts and ends, the line of the file it starts on, and its calendar; its
    /// own UID (none for an empty one) and whether it is an instance of a series (RECURRENCE-ID).</summary>
    internal readonly record struct IcsEventAt(int Start, int End, int Line, IcsComponent Calendar, string Uid = null,
                                               bool Instance = false)
    {
        public static IcsEventAt Of(IcsComponent raw, int end)
        {
            string uid = null;
            bool instance = false;
            foreach (var line in raw.Lines)
                if (line.Name == "UID")
                    uid ??= line.Value.Trim() is { Length: > 0 } value ? value : null;
                else if (line.Name == "RECURRENCE-ID")
                    instance = true;
            return new IcsEventAt(raw.Start, end, raw.Line, raw.Parent, uid, instance);
        }
    }

    /// <summary>A calendar as read, with the copies of its zones' definitions that its events keep (one of
    /// each for all of them).</summary>
    internal abstract record IcsCalendar(IcsComponent Raw, Dictionary<string, VTimeZone> Copies);

    /// <summary>Events that know, without being made, their calendar, their own UID and whether each is an
    /// instance of a series.</summary>
    internal interface IKeyedEvents
    {
        (object Calendar, string Uid, bool Instance) Key(int index);
    }

    internal abstract class IcsEventList<TCalendar> : IReadOnlyList<Appointment>, IKeyedEvents
        where TCalendar : IcsCalendar
    {
        private readonly string _text;
        private readonly List<(IcsEventAt At, TCalendar Calendar)> _events = new();

        protected IcsEventList(string text) => _text = text;

        protected string Text => _text;

        protected void Add(IcsEventAt at, TCalendar calendar) => _events.Add((at, calendar));

        /// <summary>The appointment of an event read again from its text, in its calendar.</summary>
        protected abstract Appointment Make(IcsComponent raw, int start, int end, TCalendar calendar);

        public int Count => _events.Count;

        /// <summary>The calendar of the event, its own UID and whether it is an instance of a series.</summary>
        public (object Calendar, string Uid, bool Instance) Key(int index) =>
            (_events[index].At.Calendar, _events[index].At.Uid, _events[index].At.Instance);

        public Appointment this[int index]
        {
            get
            {
                var (at, calendar) = _events[index];
                var raw = IcsComponent.ReadStrict(_text, at.Start, at.End, at.Line, calendar.Raw);
                if (raw?.Count != 1)
                    throw new InvalidOperationException("an event read before cannot be read again");
                return Make(raw[0], at.Start, at.End, calendar);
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
