// Calendar files read event by event and written event by event.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;

namespace Orvane.Email.Calendar
{
    /// <summary>The events of a calendar file or stream, read when first asked for, one per NextEvent: the
    /// reader holds the text and the event it is at, not those before it.</summary>
    public class CalendarReader
    {
        private readonly Func<Stream> _open;
        private readonly AppointmentLoadOptions _options;
        private IReadOnlyList<Appointment> _events;
        private Appointment _current;
        private int _index = -1;

        public CalendarReader(string path) : this(path, null) { }

        public CalendarReader(string path, AppointmentLoadOptions options)
        {
            if (path == null)
                throw new ArgumentNullException(nameof(path));
            if (Directory.Exists(path))
                throw Files.IsDirectory(path);
            if (!File.Exists(path))
                throw new FileNotFoundException("no calendar file", path);
            _open = () => Files.OpenRead(path);
            _options = options;
        }

        // The stream stays the caller's: the reader reads it on the first NextEvent and never closes it.
        public CalendarReader(Stream stream) : this(stream, null) { }

        public CalendarReader(Stream stream, AppointmentLoadOptions options)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            _open = () => new LeaveOpen(stream);
            _options = options;
        }

        public bool NextEvent()
        {
            if (_events == null)
            {
                using var s = _open();
                _events = IcsConverter.Events(IcsConverter.TextOf(s, out byte[] bytes) ??
                    IcsConverter.Text(bytes ?? Appointment.ReadAll(s), _options?.DetectEncoding ?? true), _options);
            }
            if (_index < _events.Count)
                _index++;
            // An event that cannot be read is refused when it is reached, and the next call goes on past it.
            _current = null;
            _current = _index < _events.Count ? _events[_index] : null;
            return _current != null;
        }

        public Appointment Current => _current;

        // A view of a stream whose disposal leaves the stream as it is.
        private sealed class LeaveOpen : Stream
        {
            private readonly Stream _s;
            public LeaveOpen(Stream s) => _s = s;
            public override bool CanRead => _s.CanRead;
            public override bool CanSeek => _s.CanSeek;
            public override bool CanWrite => false;
            public override long Length => _s.Length;
            public override long Position { get => _s.Position; set => _s.Position = value; }
            public override void Flush() { }
            public override int Read(byte[] buffer, int offset, int count) => _s.Read(buffer, offset, count);
            public override long Seek(long offset, SeekOrigin origin) => _s.Seek(offset, origin);
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();
        }
    }

    /// <summary>A calendar written as it goes: its head when made, each event when written, its end when
    /// disposed. Its METHOD is the one its options name (none for a method type set to NONE), else that of
    /// its first event, put before it; an event of another is refused, as is one without a start in a
    /// calendar without a method.</summary>
    public class CalendarWriter : IDisposable
    {
        private Stream _stream;
        private readonly bool _owned;
        private readonly IIcsOptions _options;
        // The calendar's method: the one the options name (none for NONE), else that of the first event
        // written, once settled.
        private readonly bool _named;
        private string _method;
        private bool _settled;
        // The zones whose VTIMEZONE this calendar already holds.
        private readonly HashSet<string> _zones = new HashSet<string>();

        public CalendarWriter(string path) : this(path, null) { }

        public CalendarWriter(Stream stream) : this(stream, null) { }

        public CalendarWriter(string path, AppointmentIcsSaveOptions icsSaveOptions)
            : this(Files.Create(path ?? throw new ArgumentNullException(nameof(path))), icsSaveOptions, true) { }

        public CalendarWriter(Stream stream, AppointmentIcsSaveOptions icsSaveOptions)
            : this(stream ?? throw new ArgumentNullException(nameof(stream)), icsSaveOptions, false) { }

        private CalendarWriter(Stream stream, IIcsOptions options, bool owned)
        {
            _stream = stream;
            _owned = owned;
            _options = options ?? new AppointmentIcsSaveOptions();
            (_named, _method) = IcsConverter.NamedMethod(_options);
            _settled = _named;
            string text = Serialize(null, _method);
            Put(text.Substring(0, text.LastIndexOf("END:VCALENDAR", StringComparison.Ordinal)));
        }

        public void Write(Appointment appointment)
        {
            if (_stream == null)
                throw new ObjectDisposedException(nameof(CalendarWriter));
            if (appointment == null)
                throw new ArgumentNullException(nameof(appointment));
            string own = IcsConverter.OwnMethod(appointment);
            if (_settled && !_named && !string.Equals(own, _method, StringComparison.OrdinalIgnoreCase))
                throw new InvalidOperationException($"the event '{appointment.UniqueId}' is of {Shown(own)}, and the "
                    + $"calendar the writer writes of {Shown(_method)}, that of its first event: "
                    + $"write it with a writer "
                    + "of its own, or name one method for all in the options' method_type");
            string method = _settled ? _method : own;
            string text = Serialize(appointment, method);
            int from = text.IndexOf("\r\nBEGIN:", StringComparison.Ordinal) + 2;
            string lines = text.Substring(from, text.LastIndexOf("END:VCALENDAR", StringComparison.Ordinal) - from);
            Put(_settled || method == null ? lines : IcsConverter.MethodLine(method) + lines);
            (_method, _settled) = (method, true);
        }

        public void Dispose()
        {
            if (_stream == null)
                return;
            Put("END:VCALENDAR\r\n");
            if (_owned)
                _stream.Dispose();
            _stream = null;
        }

        private static string Shown(string method) => method == null ? "no method" : "the method " + method;

        private string Serialize(Appointment a, string method)
        {
            var calendar = IcsConverter.Calendar(_options, method);
            var lines = a != null ? IcsConverter.Add(calendar, new[] { a }, _options, _zones) : new List<EventLines>();
            return IcsConverter.Serialize(calendar, lines, Array.Empty<string>(),
                                          a != null ? IcsConverter.KeptZones(new[] { a }) : null);
        }

        private void Put(string text)
        {
            var bytes = new UTF8Encoding(false).GetBytes(text);
            _stream.Write(bytes, 0, bytes.Length);
            _stream.Flush();
        }
    }
}
