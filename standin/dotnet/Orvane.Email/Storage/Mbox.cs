// MBOX readers and writers. MimeKit's parser, in its mbox mode, finds where each message starts (its
// "From " line); the escaping of "From " lines inside bodies is ours: mboxo escapes a line that
// starts with "From " by one '>', mboxrd escapes any line that starts with '>'s and "From ".
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text;
using MimeKit;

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
            return end - i >= 5 && d[i] == 'F' && d[i + 1] == 'r' && d[i + 2] == 'o' && d[i + 3] == 'm' && d[i + 4] == ' ';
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

        public static byte[] Unescape(byte[] data, MboxEscaping mode) => Unescape(data, 0, data.Length, mode).ToArray();

        // The message of data[start..end) as a stream, its quoting undone; the data itself when no
        // line starts with '>'.
        public static MemoryStream Unescape(byte[] data, int start, int end, MboxEscaping mode)
        {
            bool quoted = end > start && (data[start] == '>' || data.AsSpan(start, end - start).IndexOf("\n>"u8) >= 0);
            if (!quoted)
                return new MemoryStream(data, start, end - start, false);
            var o = new MemoryStream(end - start);
            ForEachLine(data, start, end, (s, e) =>
            {
                if (IsFromLine(data, s, e, out int q) && (mode == MboxEscaping.Mboxrd ? q >= 1 : q == 1))
                    s++;
                o.Write(data, s, e - s);
            });
            o.Position = 0;
            return o;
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

    /// <summary>Reads an MBOX mailbox message by message; the data is read once, on first use.</summary>
    public partial class MboxStorageReader : IDisposable
    {
        private readonly Stream _stream;
        private readonly bool _leaveOpen;
        private readonly MboxEscaping _mode;
        private List<Entry> _entries;
        private byte[] _data;
        private int _next;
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
            File.OpenRead(fileName ?? throw new ArgumentNullException("file_name"));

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

        // The mailbox read once: where each message's "From " line is, and its data after that line
        // up to the blank line before the next one.
        private List<Entry> Entries
        {
            get
            {
                if (_disposed)
                    throw new ObjectDisposedException(GetType().Name);
                if (_entries != null)
                    return _entries;
                byte[] data = _data = Mapi.PropertyBagFile.ReadAll(_stream);
                var entries = new List<Entry>();
                var starts = new List<int>();
                ReadOnlySpan<byte> all = data;
                for (int at = 0; at < data.Length;)
                {
                    if (all.Slice(at).StartsWith("From "u8))
                        starts.Add(at);
                    int nl = all.Slice(at).IndexOf((byte)'\n');
                    if (nl < 0)
                        break;
                    at += nl + 1;
                }
                if (starts.Count == 0 && all.IndexOfAnyExcept((byte)'\n', (byte)'\r', (byte)' ') >= 0)
                    throw new FormatException("Failed to find mbox From marker.");
                for (int i = 0; i < starts.Count; i++)
                {
                    int from = starts[i];
                    int body = all.Slice(from).IndexOf((byte)'\n');
                    body = body < 0 ? data.Length : from + body + 1;
                    int end = i + 1 < starts.Count ? starts[i + 1] : data.Length;
                    // The blank line before the next "From " belongs to the mailbox, not the message.
                    if (end > body && data[end - 1] == '\n')
                    {
                        end--;
                        if (end > body && data[end - 1] == '\r')
                            end--;
                    }
                    string marker = System.Text.Encoding.UTF8.GetString(data, from, Math.Max(0, body - from)).TrimEnd('\r', '\n');
                    entries.Add(new Entry(from, marker, body, Math.Max(body, end), i));
                }
                return _entries = entries;
            }
        }

        private readonly record struct Entry(long Offset, string Marker, int Start, int End, int Index)
        {
            public int Length => End - Start;
        }

        // An entry that holds nothing but line ends is an empty message. One whose head breaks off at
        // a line that is no header field is read as Python's email reads it: the head up to there,
        // the rest its body, so that nothing of it is lost and no message hides the others.
        private MailMessage Parse(Entry e)
        {
            if (_data.AsSpan(e.Start, e.Length).IndexOfAnyExcept((byte)'\n', (byte)'\r') < 0)
                return new MailMessage();
            MemoryStream plain = MboxLines.Unescape(_data, e.Start, e.End, _mode);
            try
            {
                return MimeConverter.FromMime(MimeMessage.Load(plain));
            }
            catch (FormatException first)
            {
                byte[] d = plain.ToArray();
                int cut = HeadEnd(d);
                var split = new MemoryStream(d.Length + 1);
                split.Write(d, 0, cut);
                split.WriteByte((byte)'\n');
                split.Write(d, cut, d.Length - cut);
                split.Position = 0;
                try
                {
                    return MimeConverter.FromMime(MimeMessage.Load(split));
                }
                catch (FormatException)
                {
                    throw new FormatException(
                        $"Message {e.Index + 1} of the mailbox (at offset {e.Offset}) cannot be read: {first.Message}", first);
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
            var entries = Entries;
            if (_next >= entries.Count)
                return null;
            var e = entries[_next++];
            CurrentDataSize = e.Length;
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

        public MailMessage ReadNextMessage(ref string fromMarker, EmlLoadOptions options) => ReadNextMessage(ref fromMarker);

        public IEnumerable<MailMessage> EnumerateMessages()
        {
            var list = new List<MailMessage>();
            foreach (var e in Entries)
                list.Add(Parse(e));
            return list;
        }

        public IEnumerable<MailMessage> EnumerateMessages(EmlLoadOptions options) => EnumerateMessages();

        public IEnumerable<MboxMessageInfo> EnumerateMessageInfo()
        {
            var list = new List<MboxMessageInfo>();
            foreach (var e in Entries)
                list.Add(Info(e));
            return list;
        }

        public MboxMessageInfo NextMessage()
        {
            var e = Advance();
            return e == null ? null : Info(e.Value);
        }

        private MboxMessageInfo Info(Entry e)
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
            var entries = Entries;
            int lo = 0, hi = entries.Count - 1;
            while (lo <= hi)
            {
                int mid = (lo + hi) / 2;
                if (entries[mid].Offset == at)
                    return Parse(entries[mid]);
                if (entries[mid].Offset < at)
                    lo = mid + 1;
                else
                    hi = mid - 1;
            }
            throw new ArgumentException("The mailbox has no message of id " + id + ".", nameof(id));
        }

        public int GetTotalItemsCount() => Entries.Count;

        public void Dispose()
        {
            if (_disposed)
                return;
            _disposed = true;
            if (!_leaveOpen)
                _stream.Dispose();
        }
    }

    public partial class MboxoStorageReader : MboxStorageReader
    {
        public MboxoStorageReader(Stream stream, bool leave_open) : base(stream, leave_open, MboxEscaping.Mboxo) { }
        public MboxoStorageReader(string file_name, bool leave_open) : base(OpenFile(file_name), false, MboxEscaping.Mboxo) { }
        public MboxoStorageReader(Stream stream, MboxLoadOptions options) : base(stream, options?.LeaveOpen ?? false, MboxEscaping.Mboxo) { }
        public MboxoStorageReader(string file_name, MboxLoadOptions options) : base(OpenFile(file_name), false, MboxEscaping.Mboxo) { }
    }

    public partial class MboxrdStorageReader : MboxStorageReader
    {
        public MboxrdStorageReader(Stream stream, bool leave_open) : base(stream, leave_open, MboxEscaping.Mboxrd) { }
        public MboxrdStorageReader(string file_name, bool leave_open) : base(OpenFile(file_name), false, MboxEscaping.Mboxrd) { }
        public MboxrdStorageReader(Stream stream, MboxLoadOptions options) : base(stream, options?.LeaveOpen ?? false, MboxEscaping.Mboxrd) { }
        public MboxrdStorageReader(string file_name, MboxLoadOptions options) : base(OpenFile(file_name), false, MboxEscaping.Mboxrd) { }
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
                   d.Day.ToString(CultureInfo.InvariantCulture).PadLeft(2) + d.ToString(" HH:mm:ss yyyy", CultureInfo.InvariantCulture);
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
            var raw = new MemoryStream();
            var format = FormatOptions.Default.Clone();
            format.NewLineFormat = NewLineFormat.Unix;
            MimeConverter.ToMime(message).WriteTo(format, raw);
            byte[] body = MboxLines.Escape(raw.ToArray(), _mode);
            var o = new MemoryStream();
            o.Write(Encoding.ASCII.GetBytes(marker + "\n"));
            o.Write(body);
            if (body.Length > 0 && body[body.Length - 1] != '\n')
                o.WriteByte((byte)'\n');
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
            : base(File.Create(file_name ?? throw new ArgumentNullException(nameof(file_name))), false, MboxEscaping.Mboxrd) { }
    }
}
