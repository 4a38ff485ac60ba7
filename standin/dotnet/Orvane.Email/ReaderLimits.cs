using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    /// <summary>
    /// The limits a message file is read within, of the order mail servers apply, checked in one pass
    /// over the bytes as they are read, before MimeKit parses them: MimeKit's time grows with the
    /// square of one field's length, and each part costs it and the model a few kilobytes.
    /// </summary>
    internal static partial class ReaderLimits
    {
        public const int FieldBytes = 1 << 20;   // one header field with its folded lines
        public const int Parts = 100_000;        // the MIME parts of one message, nested ones too
        public const int Addresses = 10_000;     // the addresses of one address field
        public const long DefaultMessageBytes = 1L << 30;
        // The whole message file read from a stream or a path: a caller sets it in the process's
        // environment (os.environ in Python), read afresh at each load.
        public const string MessageBytesVariable = "ORVANE_STANDIN_MAX_MESSAGE_BYTES";
        private const int ReadBytes = 1 << 20;   // what one read asks for, so that the scan keeps up
        // The first buffer of a stream of unknown length: below the large-object heap, so that a
        // small message (or a stream that fails at once) costs no megabyte and no full collection.
        private const int FirstBytes = 1 << 16;
        // What the first read of any stream asks for, as a Python buffered file asks its raw file:
        // the memory lent to a Python file that keeps it (in the traceback of an error it raised at
        // once, say) is copied for it, and a few kilobytes cost no time to copy.
        private const int FirstRead = 1 << 13;
        [ThreadStatic]
        private static byte[] _firstBuffer;

        private static readonly HashSet<string> AddressFields = new(StringComparer.OrdinalIgnoreCase)
        {
            "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Disposition-Notification-To",
            "Resent-From", "Resent-Sender", "Resent-To", "Resent-Cc", "Resent-Bcc",
        };

        private static readonly HashSet<string>.AlternateLookup<ReadOnlySpan<char>> AddressNames =
            AddressFields.GetAlternateLookup<ReadOnlySpan<char>>();

        // Compiled at build time, like every pattern a first load or save meets: one built at run
        // time costs a fresh process milliseconds.
        [GeneratedRegex(@"(?:^|;)\s*boundary\s*=\s*(?:""((?:[^""\\]|\\.)*)""|([^;\s]+))",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant)]
        private static partial Regex BoundaryParameter { get; }

        // Out of line: a pattern's first use maps its library, and compiling the code that names it does too.
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        private static string BoundaryByPattern(string type) =>
            BoundaryParameter.Match(type) is not { Success: true } b ? null
                : b.Groups[1].Success ? HeaderText.Unescaped(b.Groups[1].Value) : b.Groups[2].Value;

        // The boundary parameter's value, read as the parse reads the field (by the tokens every field's
        // reader shares); a type that does not read (no type and subtype) by the pattern, which finds a
        // boundary wherever one may stand, so that no damaged type escapes the count of parts.
        private static string BoundaryOf(string type) =>
            Messages.ParameterText.TypeEnd(type, subtype: true) >= 0 ? Messages.ParameterText.Boundary(type)
                : BoundaryByPattern(type);

        /// <summary>Throws a FormatException naming the limit the message goes beyond.</summary>
        public static void Check(ReadOnlySpan<byte> data) => new Scan().Feed(data, true);

        /// <summary>The most bytes a message file read from a stream may have.</summary>
        public static long MessageBytes
        {
            get
            {
                string set = ProcessEnvironment.Get(MessageBytesVariable);
                if (set == null)
                    return DefaultMessageBytes;
                return long.TryParse(set.Trim(), System.Globalization.NumberStyles.None,
                                     System.Globalization.CultureInfo.InvariantCulture, out long most) && most > 0
                    ? most
                    : throw new FormatException($"{MessageBytesVariable} is '{set}', which is no " +
                                                "positive count of bytes");
            }
        }

        /// <summary>The file in one array, read within the limits (a device or a file that grows as it
        /// is read is read no further than they allow).</summary>
        public static byte[] Read(string fileName)
        {
            using var file = Files.Open(fileName ?? throw new ArgumentNullException(nameof(fileName)),
                                            FileMode.Open, FileAccess.Read, FileShare.ReadWrite, 1);
            return Read(file);
        }

        /// <summary>The rest of the stream in one array, read within the limits: refused as soon as the
        /// part read goes beyond one, so that a stream that never ends is not read whole. A file of
        /// another kind (what it is named by) is bounded by the message limit alone.</summary>
        public static byte[] Read(Stream stream, string what = "message")
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            long most = MessageBytes;
            long known = stream.CanSeek ? Math.Max(stream.Length - stream.Position, 0) : -1;
            if (known > most)
                throw TooLong(most, what);
            // A stream of unknown length is read first into the thread's own buffer, so that a small
            // message (or a stream that fails at once) costs only the array of what was read. It is
            // taken while in use (a load from within a read makes its own) and cleared of what was
            // read before it is put back: a Python file is lent it, and sees nothing of an earlier load.
            byte[] first = null;
            if (known < 0)
                (first, _firstBuffer) = (_firstBuffer ?? new byte[FirstBytes], null);
            int n = 0;
            try
            {
                Scan scan = what == "message" ? new Scan() : null;
                byte[] data = first ?? new byte[known];
                // One byte past the limit is room enough to tell that a stream of unknown length passes it.
                int room = first != null ? (int)Math.Min(FirstBytes, most + 1) : data.Length;
                while (true)
                {
                    if (n == room)
                    {
                        // Read straight into an array of the known length; more than it holds grows it.
                        int more = stream.ReadByte();
                        if (more < 0)
                            break;
                        if (n >= most || n >= Array.MaxLength)
                            throw TooLong(Math.Min(most, Array.MaxLength), what);
                        var grown = new byte[(int)Math.Min(Math.Max(2L * n, ReadBytes),
                            Math.Min(Array.MaxLength, most))];
                        data.AsSpan(0, n).CopyTo(grown);
                        (data, room) = (grown, grown.Length);
                        data[n++] = (byte)more;
                        continue;
                    }
                    int got = stream.Read(data, n, Math.Min(room - n, n == 0 ? FirstRead : ReadBytes));
                    if (got <= 0)
                        break;
                    n += got;
                    if (n > most)
                        throw TooLong(most, what);
                    scan?.Feed(data.AsSpan(0, n), false);
                }
                scan?.Feed(data.AsSpan(0, n), true);
                return n == data.Length && data != first ? data : data[..n];
            }
            finally
            {
                if (first != null)
                {
                    first.AsSpan(0, Math.Min(n, FirstBytes)).Clear();
                    _firstBuffer = first;
                }
            }
        }

        /// <summary>The stream read onward, refused once more than the message limit was read from it,
        /// for a reader that takes a file of another kind (what it is named by) as it comes.</summary>
        public static Stream Bounded(Stream stream, string what)
        {
            long most = MessageBytes;
            if (stream.CanSeek && stream.Length - stream.Position > most)
                throw TooLong(most, what);
            return new BoundedStream(stream, most, what);
        }

        private sealed class BoundedStream(Stream s, long most, string what) : Stream
        {
            private long _read;

            public override int Read(byte[] buffer, int offset, int count) => Read(buffer.AsSpan(offset, count));

            public override int Read(Span<byte> buffer)
            {
                // One byte past the limit is room enough to tell that the stream passes it.
                int n = s.Read(buffer[..(int)Math.Min(buffer.Length, most + 1 - _read)]);
                if ((_read += n) > most)
                    throw TooLong(most, what);
                return n;
            }

            public override bool CanRead => true;
            public override bool CanSeek => false;
            public override bool CanWrite => false;
            public override long Length => throw new NotSupportedException();
            public override long Position { get => _read; set => throw new NotSupportedException(); }
            public override void Flush() { }
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();
        }

        internal static FormatException TooLong(long most, string what = "message") => new(
            $"the {what} is longer than {most} bytes, the most this reader takes " +
            $"(the variable {MessageBytesVariable} sets it)");

        // A name as an error quotes it: a hostile one may be a megabyte long.
        private static string Quoted(string name) => name.Length <= 60 ? $"'{name}'" : $"'{name[..60]}…'";

        /// <summary>The pass over a message's lines, fed the data read so far (each time a longer span of
        /// the same data) and last with the whole.</summary>
        private sealed class Scan
        {
            private HashSet<string> _boundaries;  // made at the first one
            private int _parts, _at, _searched;  // where the next line starts; how far its end was looked for
            private bool _head = true;
            private bool _lineFeeds;  // an LF was met: the file's lines do not end in CR alone
            private Field _field;  // the field being read, else null
            private readonly Field _fields = new();  // each field of the file in turn
            private string _type, _encoding;  // of the head being read

            public void Feed(ReadOnlySpan<byte> data, bool end)
            {
                while (_at < data.Length)
                {
                    int eol = data[_searched..].IndexOf((byte)'\n');
                    _lineFeeds |= eol >= 0;
                    if (eol < 0 && !end)
                    {
                        _searched = data.Length;
                        Pending(data[_at..]);
                        return;
                    }
                    // A file whose lines end in CR alone is one line here: its reader takes each CR for a
                    // line end and checks the lines so made.
                    if (eol < 0 && !_lineFeeds && _at == 0 && data.IndexOf((byte)'\r') >= 0)
                        return;
                    int next = eol < 0 ? data.Length : _searched + eol + 1;
                    bool first = _at == 0;
                    ReadOnlySpan<byte> line = data[_at..next].TrimEnd("\r\n"u8);
                    _at = _searched = next;
                    Line(line, first);
                }
                if (end)
                    End();
            }

            // A line not yet ended: in a head it may not grow past a field's limit, which reading it as
            // a line of its own length finds.
            private void Pending(ReadOnlySpan<byte> line)
            {
                if (!_head || line.Length <= FieldBytes)
                    return;
                if (_lineFeeds || line.IndexOf((byte)'\r') < 0)
                {
                    Line(line, false);
                    return;
                }
                // Lines that end in CR alone so far: until the empty line that ends the head, its last
                // line may not grow past a field's limit either (the lines are checked whole once read).
                if (_crHeadEnd < 0)
                {
                    int from = Math.Max(0, _crSearched - 1);
                    int found = line[from..].IndexOf("\r\r"u8);
                    (_crHeadEnd, _crSearched) = (found < 0 ? -1 : from + found, line.Length);
                }
                if (_crHeadEnd < 0 && line.Length - (line.LastIndexOf((byte)'\r') + 1) > FieldBytes)
                    throw new FormatException(
                        $"a line where a header is read is longer than {FieldBytes} bytes, " +
                        "the most a header field takes");
            }

            private int _crHeadEnd = -1, _crSearched;  // of a file whose lines end in CR alone: where its head ends

            private void Line(ReadOnlySpan<byte> line, bool first)
            {
                if (_head)
                {
                    bool folded = line.Length > 0 && (line[0] == ' ' || line[0] == '\t') && _field != null;
                    if (!folded)
                    {
                        End();
                        _field = null;
                    }
                    if (folded)
                        _field.Add(line);
                    else if (line.Length > 0 && line.IndexOf((byte)':') is > 0 and var colon)
                        _field = _fields.Start(line[..colon], line[(colon + 1)..]);
                    else if (line.Length > FieldBytes)
                        throw new FormatException(
                            $"a line where a header is read is longer than {FieldBytes} bytes, " +
                            "the most a header field takes");
                    else if (first && line.StartsWith("From "u8))
                        return;  // an mbox "From " line, the first of the data
                    else
                    {
                        // The head ends; the body of a message part that is not encoded is a head again.
                        _head = _type != null && _type.StartsWith("message/", StringComparison.OrdinalIgnoreCase) &&
                                _encoding is null or "7bit" or "8bit" or "binary" && line.Length == 0;
                        _type = _encoding = null;
                    }
                    return;
                }
                if (line.Length > 2 && line[0] == '-' && line[1] == '-' && _boundaries != null)
                {
                    if (IsBoundary(line[2..].TrimEnd(" \t"u8)))
                    {
                        if (++_parts > Parts)
                            throw new FormatException($"the message has more than {Parts} MIME parts, " +
                                                      "the most this reader takes");
                        _head = true;
                    }
                }
            }

            // Looked up as it stands where it is short, as every boundary of a file is.
            private bool IsBoundary(ReadOnlySpan<byte> line)
            {
                if (line.Length > 256)
                    return _boundaries.Contains(Encoding.Latin1.GetString(line));
                Span<char> text = stackalloc char[line.Length];
                Encoding.Latin1.GetChars(line, text);
                return _boundaries.GetAlternateLookup<ReadOnlySpan<char>>().Contains(text);
            }

            private void End()
            {
                if (_field == null)
                    return;
                if (_field.Is("Content-Type"))
                {
                    _type = _field.Text.Trim();
                    // As the parse takes the group's parts: without the blanks its boundary may end in.
                    if (BoundaryOf(_type)?.TrimEnd(' ', '\t') is { Length: > 0 } boundary)
                        (_boundaries ??= new HashSet<string>(StringComparer.Ordinal)).Add(boundary);
                }
                else if (_field.Is("Content-Transfer-Encoding"))
                    _encoding = HeaderText.LowerInvariant(Messages.FieldTokens.FirstWord(_field.Text) ?? "");
            }
        }

        // One header field as the pass reads it: its length, the text of the fields it looks into (the
        // content type and the transfer encoding), and the count of addresses of an address field. One
        // object reads every field of a file in turn, its name kept as characters (a text only in an error).
        private sealed class Field
        {
            private StringBuilder _text;
            private char[] _name = Array.Empty<char>();
            private int _nameLength;
            private bool _kept, _addresses;  // _kept: the text is kept
            private long _length, _ats;

            // The field whose name (before its colon, blanks at its ends passed by) and value start the line.
            public Field Start(ReadOnlySpan<byte> name, ReadOnlySpan<byte> value)
            {
                if (_name.Length < name.Length)
                    _name = new char[Math.Max(name.Length, 32)];
                ReadOnlySpan<char> trimmed = _name.AsSpan(0, Encoding.ASCII.GetChars(name, _name)).Trim();
                trimmed.CopyTo(_name);
                _nameLength = trimmed.Length;
                _addresses = AddressNames.Contains(NameText);
                _kept = Is("Content-Type") || Is("Content-Transfer-Encoding");
                if (_kept)
                    (_text ??= new StringBuilder()).Clear();
                (_length, _ats) = (name.Length + 1, 0);  // the name as it stands, blanks and all
                Add(value);
                return this;
            }

            private ReadOnlySpan<char> NameText => _name.AsSpan(0, _nameLength);

            public bool Is(string name) => NameText.Equals(name, StringComparison.OrdinalIgnoreCase);

            private string Name => new(NameText);

            public string Text => _kept ? _text.ToString() : string.Empty;

            public void Add(ReadOnlySpan<byte> line)
            {
                _length += line.Length + 2;
                if (_length > FieldBytes)
                    throw new FormatException(
                        $"the header field {Quoted(Name)} is longer than {FieldBytes} bytes, " +
                        "the most this reader takes");
                if (_kept)
                    foreach (byte b in line)
                        _text.Append((char)b);  // Latin-1: a char a byte
                if (_addresses && (_ats += line.Count((byte)'@')) > Addresses)
                    throw new FormatException(
                        $"the header field {Quoted(Name)} holds more than {Addresses} addresses, " +
                        "the most this reader takes");
            }
        }
    }

    /// <summary>The process's environment as it is now: .NET keeps its own copy from start-up, and the
    /// process's own is what a Python program changes through os.environ.</summary>
    internal static unsafe class ProcessEnvironment
    {
        // The C library's getenv, found among the symbols the process already has (no library is
        // searched for) and called through a plain pointer, so that the call needs no stub made at
        // run time.
        private static readonly delegate* unmanaged<byte*, byte*> GetEnv = OperatingSystem.IsWindows()
            ? null
            : (delegate* unmanaged<byte*, byte*>)NativeLibrary.GetExport(NativeLibrary.GetMainProgramHandle(),
                "getenv");

        public static string Get(string name)
        {
            if (OperatingSystem.IsWindows())
                return Environment.GetEnvironmentVariable(name);
            // The name in UTF-8 on the stack: it is looked up at every load.
            Span<byte> text = stackalloc byte[Encoding.UTF8.GetMaxByteCount(name.Length) + 1];
            text[Encoding.UTF8.GetBytes(name, text)] = 0;
            fixed (byte* p = text)
                return Marshal.PtrToStringUTF8((IntPtr)GetEnv(p));
        }
    }
}
