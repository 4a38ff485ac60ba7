// MBOX readers and writers. A message starts at a line that starts with "From "; such lines inside
// bodies are escaped: mboxo by one '>' before a line that starts with "From ", mboxrd by one more
// '>' before any line that starts with '>'s and "From ".
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using Microsoft.Win32.SafeHandles;
using MimeKit;
using Orvane.Email.Messages;

namespace Orvane.Email.Storage.Mbox
{
    internal enum MboxEscaping { Mboxo, Mboxrd }

    internal static class MboxLines
    {
        // Whether the line (without its end) is '>'* "From ", and how many '>' lead it.
        private static bool IsFromLine(byte[] d, int start, int end, out int quotes)
        {
            quotes = 0;
            int i = start;
            while (i < end && d[i] == (byte)'>')
                i++;
            quotes = i - start;
            return end - i >= 5 && d[i] == 'F' && d[i + 1] == 'r' && d[i + 2] == 'o' && d[i + 3] == 'm'
                && d[i + 4] == ' ';
        }

        public static byte[] Escape(byte[] data, MboxEscaping mode)
        {
            var o = new MemoryStream(data.Length + 64);
            ForEachLine(data, (s, e) =>
            {
                if (IsFromLine(data, s, e, out int q) && (mode == MboxEscaping.Mboxrd || q == 0))
                    o.WriteByte((byte)'>');
                o.Write(data, s, e - s);
            });
            return o.ToArray();
        }

        // Calls back with each line including its end.
        private static void ForEachLine(byte[] d, Action<int, int> line) => ForEachLine(d, 0, d.Length, line);

        private static void ForEachLine(byte[] d, int start, int end, Action<int, int> line)
        {
            int s = start;
            for (int i = start; i < end; i++)
                if (d[i] == '\n')
                {
                    line(s, i + 1);
                    s = i + 1;
                }
            if (s < end)
                line(s, end);
        }
    }

    /// <summary>Reads an MBOX mailbox message by message. It streams: one message is held at a time,
    /// whatever the size of the mailbox. A stream that cannot seek is read as it comes; to count its
    /// messages or extract one, what is read of it from then on is kept in a file that has no name
    /// (Onward). A message is read as MailMessage.Load reads one.</summary>
    public partial class MboxStorageReader : IDisposable
    {
        // What a stream that cannot seek is kept aside up to, to count its messages or extract one.
        internal const long MaxMessageSize = 0x7FFFFFC7;

        private readonly Stream _stream;
        private readonly bool _leaveOpen;
        private readonly MboxEscaping _mode;
        private Stream _source;      // the mailbox, seekable
        private long _base;          // where it starts in the source
        private Scan _next;          // where ReadNextMessage goes on
        private long _nextAt = -2;   // the offset of the next message; -1: none left, -2: not yet looked for
        private int _nextIndex;
        private int? _count;
        private bool _disposed;

        internal MboxStorageReader(Stream stream, bool leaveOpen, MboxEscaping mode)
        {
            _stream = stream ?? throw new ArgumentNullException(nameof(stream));
            if (!stream.CanRead)
                throw new ArgumentException("The stream cannot be read.", nameof(stream));
            _leaveOpen = leaveOpen;
            _mode = mode;
        }

        internal static Stream OpenFile(string fileName) =>
            Files.OpenRead(fileName ?? throw new ArgumentNullException("file_name"));

        public Stream BaseStream => _stream;

        /// <summary>The size of the data of the message read last.</summary>
        public long CurrentDataSize { get; private set; }

        public static MboxStorageReader CreateReader(Stream stream, bool leave_open) =>
            new MboxrdStorageReader(stream, leave_open);

        public static MboxStorageReader CreateReader(Stream stream, MboxLoadOptions options) =>
            new MboxrdStorageReader(stream, options);

        public static MboxStorageReader CreateReader(string file_name, bool leave_open) =>
            new MboxrdStorageReader(file_name, leave_open);

        public static MboxStorageReader CreateReader(string file_name, MboxLoadOptions options) =>
            new MboxrdStorageReader(file_name, options);

        // The mailbox from where the stream stood when it was first used.
        private Stream Source()
        {
            if (_disposed)
                throw new ObjectDisposedException(GetType().Name);
            if (_source != null)
                return _source;
            if (_stream.CanSeek)
            {
                _base = _stream.Position;
                return _source = _stream;
            }
            return _source = new Onward(_stream, MaxMessageSize);
        }

        // The mailbox, for a call that goes back in it: a stream that cannot seek is kept from here
        // on, which it can only be before any of it was read.
        private void Rereadable()
        {
            if (Source() is Onward o && !o.Keep())
                throw new NotSupportedException(Onward.Gone);
        }

        private Scan NewScan() => new Scan(Source(), _base);

        // The offset of the first "From " line; -1 when there is none. Text before it is passed over,
        // but a mailbox of text and no "From " line is none.
        private long First(Scan scan)
        {
            bool text = false;
            while (true)
            {
                if (scan.FromLine(out int quotes) && quotes == 0)
                    return scan.Position - _base;
                if (!scan.Line(null, 0, long.MaxValue, out bool blank))
                    break;
                text |= !blank;
            }
            if (text)
                throw new FormatException("Failed to find mbox From marker.");
            return -1;
        }

        private readonly record struct Entry(long Offset, int? Index, string Marker, byte[] Data, long Raw, long Next);

        // The message whose "From " line is at offset: its line, its data up to the next such line
        // (without the line end before it) with the quoting of "From " undone, and where the next is.
        // Its data is bounded by the message limit as it is gathered (the line end before the next
        // "From " line not counted), and so is its "From " line.
        private Entry ReadEntry(Scan scan, long offset, int? index)
        {
            long most = Math.Min(ReaderLimits.MessageBytes, Array.MaxLength);
            scan.Seek(_base + offset);
            var marker = new Gathered();
            var data = new Gathered();
            try
            {
                scan.Line(marker, 0, most, out _);
                long start = scan.Position;
                while (true)
                {
                    bool from = scan.FromLine(out int quotes);
                    if (from && quotes == 0)
                        break;
                    int skip = from && (_mode == MboxEscaping.Mboxrd ? quotes >= 1 : quotes == 1) ? 1 : 0;
                    if (!scan.Line(data, skip, most + 2, out _))
                        break;
                }
                long raw = scan.Position - start;
                long next = scan.Fill(1) > 0 ? scan.Position - _base : -1;
                // The line end before the next "From " belongs to the mailbox, not the message.
                int cut = data.EndsWith("\r\n"u8) ? 2 : data.EndsWith("\n"u8) ? 1 : 0;
                if (data.Length - cut > most)
                    throw new Scan.TooLong();
                string line = System.Text.Encoding.UTF8.GetString(marker.ToArray(0)).TrimEnd('\r', '\n');
                return new Entry(offset, index, line, data.ToArray(cut), raw - cut, next);
            }
            catch (Scan.TooLong)
            {
                throw new FormatException(
                    $"{Where(offset, index)} cannot be read: {ReaderLimits.TooLong(most).Message}");
            }
        }

        /// <summary>What an entry's lines are gathered into: one array while it is small, then blocks of
        /// a mebibyte, so that a message near the limit costs its bytes once as it is read (and once
        /// more when they are joined), never a buffer doubled past it.</summary>
        private sealed class Gathered
        {
            private const int Block = 1 << 20;
            private readonly List<byte[]> _full = new();
            private byte[] _last = new byte[256];
            private int _used;

            public long Length { get; private set; }

            public void Write(ReadOnlySpan<byte> piece)
            {
                Length += piece.Length;
                while (piece.Length > 0)
                {
                    if (_used == _last.Length)
                    {
                        if (_last.Length < Block)
                            Array.Resize(ref _last, Math.Min(Block, Math.Max(2 * _last.Length, _used + piece.Length)));
                        else
                        {
                            _full.Add(_last);
                            (_last, _used) = (new byte[Block], 0);
                        }
                    }
                    int take = Math.Min(piece.Length, _last.Length - _used);
                    piece[..take].CopyTo(_last.AsSpan(_used));
                    _used += take;
                    piece = piece[take..];
                }
            }

            public bool EndsWith(ReadOnlySpan<byte> end)
            {
                if (Length < end.Length)
                    return false;
                for (int k = 1; k <= end.Length; k++)
                    if ((k <= _used ? _last[_used - k] : _full[^1][Block - (k - _used)]) != end[^k])
                        return false;
                return true;
            }

            // The bytes gathered but the last drop, in one array.
            public byte[] ToArray(int drop)
            {
                var all = new byte[Length - drop];
                int at = 0;
                foreach (byte[] block in _full)
                {
                    int take = Math.Min(block.Length, all.Length - at);
                    block.AsSpan(0, take).CopyTo(all.AsSpan(at));
                    at += take;
                }
                _last.AsSpan(0, all.Length - at).CopyTo(all.AsSpan(at));
                return all;
            }
        }

        private static string Where(long offset, int? index) => index is int i
            ? $"Message {i + 1} of the mailbox (at offset {offset})"
            : $"The message at offset {offset} of the mailbox";

        // An entry that holds nothing but line ends is an empty message; others are read as
        // MailMessage.Load reads a message file. One whose head breaks off at a line that is no
        // header field (a first line folded as if it went on one) is read as Python's email reads
        // it: the head up to there, the rest its body, so that nothing of it is lost and no message
        // hides the others.
        private static MailMessage Parse(Entry e)
        {
            byte[] d = e.Data;
            if (d.AsSpan().IndexOfAnyExcept((byte)'\n', (byte)'\r') < 0)
                return new MailMessage();
            try
            {
                return MessageFile.Read(d);
            }
            catch (FormatException first)
            {
                int cut = HeadEnd(d);
                var split = new byte[d.Length + 1];
                d.AsSpan(0, cut).CopyTo(split);
                split[cut] = (byte)'\n';
                d.AsSpan(cut).CopyTo(split.AsSpan(cut + 1));
                try
                {
                    return MessageFile.Read(split);
                }
                catch (FormatException)
                {
                    throw new FormatException($"{Where(e.Offset, e.Index)} cannot be read: {first.Message}", first);
                }
            }
        }

        // Where the header fields at the start of d end: at the first line that is neither a field
        // ("name:" with a printable name) nor the folded rest of one.
        private static int HeadEnd(byte[] d)
        {
            int at = 0;
            bool any = false;
            while (at < d.Length)
            {
                int nl = Array.IndexOf(d, (byte)'\n', at);
                int end = nl < 0 ? d.Length : nl + 1;
                bool folded = any && (d[at] == ' ' || d[at] == '\t');
                int colon = folded ? -1 : Array.IndexOf(d, (byte)':', at, end - at);
                bool field = folded || (colon > at && Array.TrueForAll(d[at..colon], c => c > 32 && c < 127));
                if (!field)
                    return at;
                any = true;
                at = end;
            }
            return at;
        }

        private Entry? Advance()
        {
            if (_next == null)
            {
                _next = NewScan();
                _nextAt = First(_next);
            }
            else if (_disposed)
                throw new ObjectDisposedException(GetType().Name);
            if (_nextAt < 0)
                return null;
            Entry e = ReadEntry(_next, _nextAt, _nextIndex++);
            _nextAt = e.Next;
            CurrentDataSize = e.Raw;
            return e;
        }

        public MailMessage ReadNextMessage()
        {
            var e = Advance();
            return e == null ? null : Parse(e.Value);
        }

        public MailMessage ReadNextMessage(EmlLoadOptions options) => ReadNextMessage();

        // The marker passed in is not read: the out value is the "From " line of the message read, or
        // null when there is none.
        public MailMessage ReadNextMessage(ref string fromMarker)
        {
            var e = Advance();
            fromMarker = e?.Marker;
            return e == null ? null : Parse(e.Value);
        }

        public MailMessage ReadNextMessage(ref string fromMarker, EmlLoadOptions options)
            => ReadNextMessage(ref fromMarker);

        // Every message from the first, read as the enumeration goes, apart from ReadNextMessage.
        private IEnumerable<T> Each<T>(Func<Entry, T> read)
        {
            Scan scan = NewScan();
            long at = First(scan);
            for (int i = 0; at >= 0; i++)
            {
                if (_disposed)
                    throw new ObjectDisposedException(GetType().Name);
                Entry e = ReadEntry(scan, at, i);
                yield return read(e);
                at = e.Next;
            }
        }

        public IEnumerable<MailMessage> EnumerateMessages()
        {
            Source();
            return Each(Parse);
        }

        public IEnumerable<MailMessage> EnumerateMessages(EmlLoadOptions options) => EnumerateMessages();

        public IEnumerable<MboxMessageInfo> EnumerateMessageInfo()
        {
            Source();
            return Each(Info);
        }

        public MboxMessageInfo NextMessage()
        {
            var e = Advance();
            return e == null ? null : Info(e.Value);
        }

        private static MboxMessageInfo Info(Entry e)
        {
            MailMessage m = Parse(e);
            return new MboxMessageInfo
            {
                DelimiterMark = e.Marker, EntryId = e.Offset.ToString(CultureInfo.InvariantCulture), Date = m.Date,
                From = m.From, Subject = m.Subject, To = m.To, CC = m.CC, Bcc = m.Bcc,
            };
        }

        /// <summary>The message whose entry id (its offset in the mailbox) is given.</summary>
        public MailMessage ExtractMessage(string id, EmlLoadOptions options)
        {
            if (id == null)
                throw new ArgumentNullException(nameof(id));
            if (!long.TryParse(id, NumberStyles.None, CultureInfo.InvariantCulture, out long at))
                throw new ArgumentException("The id is no entry id of this mailbox.", nameof(id));
            Rereadable();
            // No message starts at or past the mailbox's end (nor where the offset leaves the numbers).
            Stream source = Source();
            if (at > long.MaxValue - _base - 1 || source.CanSeek && at >= source.Length - _base)
                throw new ArgumentException("The mailbox has no message of id " + id + ".", nameof(id));
            Scan scan = NewScan();
            // An entry id is where a line starts with "From ".
            bool lineStart = at == 0;
            if (at > 0)
            {
                scan.Seek(_base + at - 1);
                lineStart = scan.Fill(1) > 0 && scan[0] == '\n';
            }
            if (lineStart)
                scan.Seek(_base + at);
            if (!lineStart || !scan.FromLine(out int quotes) || quotes != 0)
                throw new ArgumentException("The mailbox has no message of id " + id + ".", nameof(id));
            return Parse(ReadEntry(scan, at, null));
        }

        public int GetTotalItemsCount()
        {
            if (_count is int n)
                return n;
            Rereadable();
            Scan scan = NewScan();
            int count = 0;
            if (First(scan) >= 0)
                do
                {
                    if (scan.FromLine(out int quotes) && quotes == 0)
                        count++;
                }
                while (scan.Line(null, 0, long.MaxValue, out _));
            return (_count = count).Value;
        }

        public void Dispose()
        {
            if (_disposed)
                return;
            _disposed = true;
            if (_source != null && _source != _stream)
                _source.Dispose();
            if (!_leaveOpen)
                _stream.Dispose();
        }

        /// <summary>A stream that cannot seek, read as it comes: its position is counted, a seek
        /// forward reads up to there and one back is refused, as what was read is gone; unless it is
        /// kept from its start, when what is read is also written to a file that has no name (it
        /// leaves nothing behind, whenever the process ends), up to limit bytes.</summary>
        private sealed class Onward : Stream
        {
            public const string Gone =
                "The mailbox is read from a stream that cannot seek, and what was read of it is gone: " +
                "count its messages or extract one before reading it in order, or give a stream that " +
                "can seek or the mailbox's file name.";

            private readonly Stream _s;
            private readonly long _limit;
            private long _read, _position;  // how much of the stream was read; where the next read is
            private SafeFileHandle _kept;

            public Onward(Stream s, long limit)
            {
                _s = s;
                _limit = limit;
            }

            /// <summary>Whether what is read is kept from the start: false once some was read unkept.</summary>
            public bool Keep()
            {
                if (_kept == null && _read == 0)
                    _kept = Nameless();
                return _kept != null;
            }

            public override bool CanRead => true;
            public override bool CanSeek => false;
            public override bool CanWrite => false;
            public override long Length => throw new NotSupportedException();

            public override long Position
            {
                get => _position;
                set
                {
                    if (value < _read && _kept == null)
                        throw new NotSupportedException(Gone);
                    _position = value;
                }
            }

            public override int Read(byte[] buffer, int offset, int count)
            {
                if (_position < _read)
                {
                    int n = RandomAccess.Read(_kept, buffer.AsSpan(offset, (int)Math.Min(count, _read - _position)),
                        _position);
                    _position += n;
                    return n;
                }
                while (_read < _position)
                    if (Pull(buffer, offset, (int)Math.Min(count, _position - _read)) == 0)
                        return 0;
                int got = Pull(buffer, offset, count);
                _position += got;
                return got;
            }

            // The next bytes of the stream, kept when it is kept.
            private int Pull(byte[] buffer, int offset, int count)
            {
                int got = _s.Read(buffer, offset, count);
                if (got > 0 && _kept != null)
                {
                    if (_read + got > _limit)
                        throw new NotSupportedException(
                            $"The mailbox is read from a stream that cannot seek, and to count its " +
                            $"messages or extract one it is kept aside up to {_limit} bytes, which it " +
                            "is longer than: read it in order, or give a stream that can seek.");
                    RandomAccess.Write(_kept, buffer.AsSpan(offset, got), _read);
                }
                _read += got;
                return got;
            }

            [DllImport("libc", SetLastError = true)]
            private static extern int open(string path, int flags, int mode);

            // A file of the temporary folder without a name: O_TMPFILE, or where the file system has
            // none, a file whose name goes as soon as it is open.
            private static SafeFileHandle Nameless()
            {
                const int O_RDWR = 2, O_CLOEXEC = 0x80000, O_TMPFILE = 0x410000;
                int fd = open(Path.GetTempPath(), O_TMPFILE | O_RDWR | O_CLOEXEC, Convert.ToInt32("600", 8));
                if (fd >= 0)
                    return new SafeFileHandle(fd, true);
                string name = Path.GetTempFileName();
                try
                {
                    return File.OpenHandle(name, FileMode.Open, FileAccess.ReadWrite);
                }
                finally
                {
                    File.Delete(name);
                }
            }

            protected override void Dispose(bool disposing)
            {
                if (disposing)
                    _kept?.Dispose();
                base.Dispose(disposing);
            }

            public override void Flush() { }
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();
        }

        // The mailbox read line by line through a buffer of its own; the source is put where this
        // scan needs it before each read, so that several scans share one stream.
        private sealed class Scan
        {
            internal sealed class TooLong : Exception { }

            private readonly Stream _s;
            private readonly byte[] _buf = new byte[1 << 16];
            private int _pos, _end;
            private long _at;      // where _buf[0] is in the source
            private bool _eof;

            public Scan(Stream s, long at)
            {
                _s = s;
                _at = at;
            }

            public long Position => _at + _pos;

            public byte this[int i] => _buf[_pos + i];

            public void Seek(long at)
            {
                if (at == Position)
                    return;
                _at = at;
                _pos = _end = 0;
                _eof = false;
            }

            // At least n bytes from the position unless the source ends first; how many there are.
            public int Fill(int n)
            {
                if (_end - _pos >= n || _eof)
                    return _end - _pos;
                if (_pos > 0)
                {
                    Buffer.BlockCopy(_buf, _pos, _buf, 0, _end - _pos);
                    _at += _pos;
                    _end -= _pos;
                    _pos = 0;
                }
                while (_end < n)
                {
                    if (_s.Position != _at + _end)
                        _s.Position = _at + _end;
                    int got = _s.Read(_buf, _end, _buf.Length - _end);
                    if (got <= 0)
                    {
                        _eof = true;
                        break;
                    }
                    _end += got;
                }
                return _end - _pos;
            }

            // Whether the line here is '>'* "From ", and how many '>' lead it.
            public bool FromLine(out int quotes)
            {
                quotes = 0;
                while (quotes < 4096 && Fill(quotes + 1) > quotes && this[quotes] == '>')
                    quotes++;
                return Fill(quotes + 5) >= quotes + 5 && this[quotes] == 'F' && this[quotes + 1] == 'r' &&
                       this[quotes + 2] == 'o' && this[quotes + 3] == 'm' && this[quotes + 4] == ' ';
            }

            // Passes the line here with its end, less its first skip bytes, copying it to o (null:
            // nowhere; past limit bytes in o: TooLong); blank: it held nothing but line ends and
            // spaces. False at the end of the source.
            public bool Line(Gathered o, int skip, long limit, out bool blank)
            {
                blank = true;
                if (Fill(1) == 0)
                    return false;
                _pos += skip;
                while (true)
                {
                    int n = Fill(1);
                    if (n == 0)
                        return true;
                    int nl = Array.IndexOf(_buf, (byte)'\n', _pos, n);
                    int take = nl < 0 ? n : nl - _pos + 1;
                    ReadOnlySpan<byte> piece = _buf.AsSpan(_pos, take);
                    blank &= piece.IndexOfAnyExcept((byte)'\n', (byte)'\r', (byte)' ') < 0;
                    if (o != null)
                    {
                        if (o.Length + take > limit)
                            throw new TooLong();
                        o.Write(piece);
                    }
                    _pos += take;
                    if (nl >= 0)
                        return true;
                }
            }
        }
    }

    public partial class MboxoStorageReader : MboxStorageReader
    {
        public MboxoStorageReader(Stream stream, bool leave_open) : base(stream, leave_open, MboxEscaping.Mboxo) { }
        public MboxoStorageReader(string file_name, bool leave_open)
            : base(OpenFile(file_name), false, MboxEscaping.Mboxo) { }
        public MboxoStorageReader(Stream stream, MboxLoadOptions options)
            : base(stream, options?.LeaveOpen ?? false, MboxEscaping.Mboxo) { }
        public MboxoStorageReader(string file_name, MboxLoadOptions options)
            : base(OpenFile(file_name), false, MboxEscaping.Mboxo) { }
    }

    public partial class MboxrdStorageReader : MboxStorageReader
    {
        public MboxrdStorageReader(Stream stream, bool leave_open) : base(stream, leave_open, MboxEscaping.Mboxrd) { }
        public MboxrdStorageReader(string file_name, bool leave_open)
            : base(OpenFile(file_name), false, MboxEscaping.Mboxrd) { }
        public MboxrdStorageReader(Stream stream, MboxLoadOptions options)
            : base(stream, options?.LeaveOpen ?? false, MboxEscaping.Mboxrd) { }
        public MboxrdStorageReader(string file_name, MboxLoadOptions options)
            : base(OpenFile(file_name), false, MboxEscaping.Mboxrd) { }
    }

    /// <summary>Appends messages to an MBOX mailbox.</summary>
    public partial class MboxStorageWriter : IDisposable
    {
        private readonly Stream _stream;
        private readonly bool _leaveOpen;
        private readonly MboxEscaping _mode;
        private long _written;
        private bool _disposed;

        internal MboxStorageWriter(Stream stream, bool leaveOpen, MboxEscaping mode)
        {
            _stream = stream ?? throw new ArgumentNullException(nameof(stream));
            if (!stream.CanWrite)
                throw new ArgumentException("The stream cannot be written.", nameof(stream));
            _leaveOpen = leaveOpen;
            _mode = mode;
        }

        public Stream BaseStream => _stream;

        private static string MarkerOf(MailMessage m)
        {
            string sender = m.From?.Address;
            if (string.IsNullOrEmpty(sender) || sender.IndexOfAny(new[] { ' ', '\t', '\r', '\n' }) >= 0)
                sender = "MAILER-DAEMON";
            DateTime d = m.Date == default ? DateTime.UtcNow : m.Date.ToUniversalTime();
            return "From " + sender + " " + d.ToString("ddd MMM ", CultureInfo.InvariantCulture) +
                   d.Day.ToString(CultureInfo.InvariantCulture).PadLeft(2) +
                   d.ToString(" HH:mm:ss yyyy", CultureInfo.InvariantCulture);
        }

        /// <summary>Writes the message; returns its entry id (its offset in what this writer wrote).</summary>
        public string WriteMessage(MailMessage message)
        {
            string marker = null;
            return WriteMessage(message, ref marker);
        }

        // A marker passed in is used as the "From " line (one line; "From " is put before it when it
        // lacks it); the out value is the line written.
        public string WriteMessage(MailMessage message, ref string fromMarker)
        {
            if (_disposed)
                throw new ObjectDisposedException(GetType().Name);
            if (message == null)
                throw new ArgumentNullException(nameof(message));
            string marker = fromMarker;
            if (marker != null)
            {
                if (marker.IndexOfAny(new[] { '\r', '\n' }) >= 0)
                    throw new ArgumentException("The From line must be one line.", nameof(fromMarker));
                if (!marker.StartsWith("From ", StringComparison.Ordinal))
                    marker = "From " + marker;
            }
            else
                marker = MarkerOf(message);
            // Each message in one kind of line end: its file's, else the line feeds of the mailbox; one
            // that does not end its last line gets an end of that kind.
            var raw = new MemoryStream();
            FormatOptions format = MessageFile.FormatOf(message, NewLineFormat.Unix);
            MessageFile.Write(message, raw, format);
            byte[] body = MboxLines.Escape(raw.ToArray(), _mode);
            var o = new MemoryStream();
            o.Write(Encoding.ASCII.GetBytes(marker + "\n"));
            o.Write(body);
            if (body.Length > 0 && body[body.Length - 1] != '\n')
                o.Write(format.NewLineFormat == NewLineFormat.Dos ? "\r\n"u8 : "\n"u8);
            o.WriteByte((byte)'\n');
            long at = _written;
            byte[] all = o.ToArray();
            _stream.Write(all, 0, all.Length);
            _stream.Flush();
            _written += all.Length;
            fromMarker = marker;
            return at.ToString(CultureInfo.InvariantCulture);
        }

        public void Dispose()
        {
            if (_disposed)
                return;
            _disposed = true;
            _stream.Flush();
            if (!_leaveOpen)
                _stream.Dispose();
        }
    }

    public partial class MboxrdStorageWriter : MboxStorageWriter
    {
        public MboxrdStorageWriter(Stream stream, bool leave_open) : base(stream, leave_open, MboxEscaping.Mboxrd) { }

        public MboxrdStorageWriter(string file_name, bool leave_open)
            : base(Files.Create(file_name ?? throw new ArgumentNullException(nameof(file_name))), false,
                MboxEscaping.Mboxrd)
        { }
    }
}
