using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using MimeKit;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// A message file's bytes and the mail they hold. Read: within the reader's limits (ReaderLimits.cs),
    /// its lines and head made what a mail reader reads (CR-only lines, an EMLX file's length line, an mbox
    /// "From " line dropped, the first line that is no header field starting the body), parsed by MimeKit
    /// and converted in MimeConverter. Written: through MimeConverter, in the line endings the message was
    /// read with. Also the address lists of a field's text.
    /// </summary>
    internal static class MessageFile
    {
        // Made at the first write: MimeKit's formats set up tables (and code the JIT compiles) that
        // reading never uses.
        internal static FormatOptions Format => Formats.Dos;

        /// <summary>The format a message is written in: with the line ends of the file it was read from,
        /// else those given (a message file's CRLF by default).</summary>
        internal static FormatOptions FormatOf(MailMessage m, NewLineFormat made = NewLineFormat.Dos) =>
            (m.Head?.LineFeeds ?? made == NewLineFormat.Unix) ? Formats.Unix : Formats.Dos;

        private static class Formats
        {
            internal static readonly FormatOptions Dos = NewFormat(NewLineFormat.Dos),
                Unix = NewFormat(NewLineFormat.Unix);

            private static FormatOptions NewFormat(NewLineFormat lines)
            {
                FormatOptions format = FormatOptions.Default.Clone();
                format.NewLineFormat = lines;
                return format;
            }
        }

        /// <summary>Writes the message as its file holds it, in the format given (else its own).</summary>
        public static void Write(MailMessage m, Stream file, FormatOptions format)
        {
            using MimeMessage message = MimeConverter.ToFile(m);
            message.WriteTo(format ?? FormatOf(m), file);
        }

        /// <summary>An encoding by name, UTF-8 for null, that refuses what it cannot hold rather than guess.</summary>
        public static Encoding Strict(string name) =>
            name == null ? new UTF8Encoding(false, true) : Charsets.Strict(name);

        public static void Write(MailMessage m, string fileName)
        {
            if (fileName == null)
                throw new ArgumentNullException(nameof(fileName));
            // Made before the file is, so that a refusal leaves none; disposed once written, as a
            // parsed tree is (its entities have finalizers).
            using MimeMessage message = MimeConverter.ToFile(m);
            using FileStream file = Files.Create(fileName);
            message.WriteTo(FormatOf(m), file);
        }

        public static void Write(MailMessage m, Stream file)
        {
            if (file == null)
                throw new ArgumentNullException(nameof(file));
            var data = new MemoryStream();
            Write(m, data, null);
            data.WriteTo(file);  // a write, so that the file itself can refuse it
            file.Flush();
        }

        public static MailMessage Read(string fileName) => Read(ReaderLimits.Read(fileName), limitsChecked: true);

        public static MailMessage Read(Stream stream) => Read(ReaderLimits.Read(stream), limitsChecked: true);

        internal static MailMessage Read(byte[] data, bool limitsChecked = false)
        {
            // Nothing but line ends is an empty message, as mail readers and the mailbox readers take it.
            if (data.AsSpan().IndexOfAnyExcept((byte)'\r', (byte)'\n') < 0)
                return new MailMessage();
            if (Mapi.PropertyBagFile.HasSignature(data))  // a message file of the stand-in's own container
                return Mapi.MapiMessage.Load(new MemoryStream(data, false))
                    .ToMailMessage(new Mapi.MailConversionOptions());
            if (EmlxMessage(data) is byte[] framed)  // its byte count line is no text of the message
                (data, limitsChecked) = (framed, false);
            if (CarriageReturnLines(data) is byte[] lines)  // after the frame, whose count line ends in LF
                (data, limitsChecked) = (lines, false);
            if (!limitsChecked)
                ReaderLimits.Check(data);
            byte[] read = ReaderHead(data);
            if (read.Length == 0)
                return new MailMessage();  // an mbox "From " line and nothing else
            (MimeMessage message, MimeConverter.ReadTree tree) = Parse(read);
            if (HeadlessParts(read, message) is byte[] headed)
            {
                message.Dispose();
                (read, (message, tree)) = (headed, Parse(headed));
            }
            // The parsed tree is disposed once the model is read from it (the model keeps nothing of it):
            // its entities have finalizers, and one left to its finalizer outlives a collection with
            // all it holds, the file's bytes among them.
            using (message)
            {
                // How the head's 8-bit text reads, found once for the parts' fields and the message's.
                ParserOptions options = MimeConverter.HeadOptions(message.Body);
                if (message.Body is Multipart body && options != ParserOptions.Default)
                {
                    bool changed = false;
                    foreach (MimeEntity part in body)
                        changed |= ReadParameters(part, options.CharsetEncoding);
                    if (changed)
                        options = MimeConverter.HeadOptions(body);  // the parts' types as they read now
                }
                Multipart top = message.Body as Multipart;
                // Closed as the parse took its parts: by the boundary without the blanks it may end in.
                bool closed = top?.Boundary == null || Closes(data, top.Boundary.TrimEnd(' ', '\t'));
                return MimeConverter.FromMime(message, options, closed ? null : top, tree);
            }
        }

        // A file whose lines end in CR alone (no LF anywhere) is read as lines, as Python's email reads
        // it; the parser knows only LF and CR LF line ends, so each CR becomes CR LF (and is written so).
        // Null when the file has an LF or no CR.
        private static byte[] CarriageReturnLines(byte[] data)
        {
            if (data.AsSpan().IndexOf((byte)'\n') >= 0)
                return null;
            int crs = data.AsSpan().Count((byte)'\r');
            if (crs == 0)
                return null;
            if ((long)data.Length + crs > Math.Min(ReaderLimits.MessageBytes, Array.MaxLength))
                throw ReaderLimits.TooLong(Math.Min(ReaderLimits.MessageBytes, Array.MaxLength),
                    "message (its CR line ends read as CR LF)");
            var lines = new byte[data.Length + crs];
            int at = 0;
            foreach (byte b in data)
            {
                lines[at++] = b;
                if (b == '\r')
                    lines[at++] = (byte)'\n';
            }
            return lines;
        }

        // Whether the data holds the closing delimiter of the boundary.
        internal static bool Closes(byte[] data, string boundary)
        {
            int length = Encoding.ASCII.GetByteCount(boundary) + 4;
            Span<byte> delimiter = length <= 256 ? stackalloc byte[length] : new byte[length];
            "--"u8.CopyTo(delimiter);
            Encoding.ASCII.GetBytes(boundary, delimiter[2..]);
            "--"u8.CopyTo(delimiter[^2..]);
            return data.AsSpan().IndexOf(delimiter) >= 0;
        }

        // The body of a message file parsed again from its bytes, as Read parsed it, and where each entity stands.
        internal static (MimeEntity Body, IReadOnlyDictionary<MimeEntity, (int Begin, int End)> Ranges) ParseBody(
            ReadOnlyMemory<byte> data)
        {
            (MimeMessage message, MimeConverter.ReadTree tree) = Parse(Whole(data));
            // The body is the caller's; the message around it is disposed, so that no finalizer keeps it.
            MimeEntity body = message.Body;
            message.Body = null;
            message.Dispose();
            return (body, tree.Ranges);
        }

        // The bytes as one array: the array they are, when they are all of one.
        internal static byte[] Whole(ReadOnlyMemory<byte> data) =>
            System.Runtime.InteropServices.MemoryMarshal.TryGetArray(data, out ArraySegment<byte> all) &&
            all.Offset == 0 && all.Count == all.Array.Length ? all.Array : data.ToArray();

        // One parser a thread, set to each file in turn: making a parser costs about as much as parsing
        // a small message.
        [ThreadStatic] private static MimeParser _parser;

        // The data parsed, the tree's bytes those given. The fields of each entity are read as the parser
        // makes it (MimeConverter.FieldReading), so that a group whose content type the parser misreads
        // keeps its boundary and its parts, at any depth.
        private static (MimeMessage, MimeConverter.ReadTree) Parse(byte[] read)
        {
            MimeParser parser = _parser ?? new MimeParser(Stream.Null, MimeFormat.Entity, true);
            _parser = null;  // a parse within this one makes a parser of its own
            // Persistent: the parts' contents are slices of the data, not copies of it (and a body
            // decoded later finds its bytes in the data).
            parser.SetStream(new MemoryStream(read, 0, read.Length, false, true), MimeFormat.Entity, true);
            var tree = new MimeConverter.ReadTree(parser, read, BodyStart(read));
            var fields = new MimeConverter.FieldReading(parser);
            try
            {
                return (parser.ParseMessage(), tree);
            }
            finally
            {
                fields.Detach(parser);
                tree.Detach(parser);
                parser.SetStream(Stream.Null, MimeFormat.Entity, true);  // it holds no file's bytes while unused
                _parser = parser;
            }
        }

        // A part whose first line is neither a header field nor the empty line has no head: that line
        // starts its body, as readers take it, where the parser would read it as a field. The data with
        // an empty line after each delimiter that such a line follows; null when no part needs one. An
        // mbox "From " line first in a part's head is the part's envelope line, as Python's email takes
        // it: no field and no body, it goes, and the line after it is the part's first.
        // Signed and encrypted groups are left as they are: their bytes are what the signature holds.
        private static byte[] HeadlessParts(byte[] read, MimeMessage message)
        {
            if (message.Body is not Multipart)
                return null;
            var boundaries = new HashSet<string>(StringComparer.Ordinal);
            foreach (Multipart group in Groups(message.Body, open: true))
                if (group.Boundary?.TrimEnd(' ', '\t') is { Length: > 0 } boundary)
                    boundaries.Add(boundary);
            // Where a part's first line stands, the envelope line before it that goes (its length), and
            // whether an empty line goes before it.
            List<(int Start, int Envelope, bool Headless)> starts = null;
            int line = boundaries.Count == 0 ? -1 : read.AsSpan().StartsWith("--"u8) ? 0 : DashLine(read, 0);
            while (line >= 0)
            {
                int eol = Array.IndexOf(read, (byte)'\n', line);
                if (eol < 0)
                    break;
                if (boundaries.Contains(Encoding.Latin1.GetString(read.AsSpan(line + 2, eol - line - 2)
                        .TrimEnd(" \t\r"u8))))
                {
                    int start = eol + 1, envelope = 0;
                    if (FirstLine(read, start).StartsWith("From "u8) && Array.IndexOf(read, (byte)'\n', start) is
                            var end and >= 0)
                        envelope = end + 1 - start;
                    ReadOnlySpan<byte> first = FirstLine(read, start + envelope);
                    bool headless = first.Length > 0 && !IsHeaderLine(first);
                    if (envelope > 0 || headless)
                        (starts ??= new()).Add((start, envelope, headless));
                }
                line = DashLine(read, eol);
            }
            if (starts == null)
                return null;
            var headed = new MemoryStream(read.Length + 2 * starts.Count);
            int at = 0;
            foreach ((int start, int envelope, bool headless) in starts)
            {
                headed.Write(read, at, start - at);
                if (headless)
                    headed.Write(read[start - 2] == '\r' ? "\r\n"u8 : "\n"u8);  // as the delimiter's line ends
                at = start + envelope;
            }
            headed.Write(read, at, read.Length - at);
            return headed.ToArray();
        }

        // The line that starts at the index, without its line end.
        private static ReadOnlySpan<byte> FirstLine(byte[] data, int start)
        {
            int eol = Array.IndexOf(data, (byte)'\n', start);
            return data.AsSpan(start, (eol < 0 ? data.Length : eol) - start).TrimEnd("\r"u8);
        }

        // Where the next line after from that starts with "--" starts; -1 when none does.
        private static int DashLine(byte[] read, int from)
        {
            int found = read.AsSpan(from).IndexOf("\n--"u8);
            return found < 0 ? -1 : from + found + 1;
        }

        // Raw 8-bit text in the content type or disposition of a part (a file name) reads in the charset
        // given, the body's, as the head's does: over the whole field, before a Shift_JIS or Big5 byte
        // '\\' is taken for a quoted pair. A part is written from its bytes as read while unchanged; the
        // message's own fields are written from their fields, and a signed or encrypted group may be
        // written from the parser's tree, whose bytes its signature holds: those are left as read.
        // Whether a field was read anew.
        private static bool ReadParameters(MimeEntity entity, Encoding charset)
        {
            if (Sealed(entity))
                return false;
            bool changed = false;
            foreach (Header h in entity.Headers.Where(h => h.Id is HeaderId.ContentType or HeaderId.ContentDisposition)
                .ToList())
                if (Charsets.HeadText(h.RawValue, charset) is var text && text != h.RawValue)
                {
                    h.SetRawValue(text);
                    changed = true;
                }
            if (changed)
                MimeConverter.ReadParametersApart(entity, deep: false);  // a field read anew is read whole
            if (entity is Multipart group)
                foreach (MimeEntity part in group)
                    changed |= ReadParameters(part, charset);
            return changed;
        }

        // The groups of a body; open: but signed and encrypted ones and those in them, whose bytes are kept as signed.
        private static List<Multipart> Groups(MimeEntity entity, bool open)
        {
            var groups = new List<Multipart>();
            AddGroups(entity, open, groups);
            return groups;
        }

        private static void AddGroups(MimeEntity entity, bool open, List<Multipart> groups)
        {
            if (entity is not Multipart group || (open && Sealed(group)))
                return;
            groups.Add(group);
            for (int i = 0; i < group.Count; i++)
                AddGroups(group[i], open, groups);
        }

        private static bool Sealed(MimeEntity entity) =>
            entity.ContentType.IsMimeType("multipart", "signed") ||
                entity.ContentType.IsMimeType("multipart", "encrypted");

        // Where the body starts: after the empty line that ends the head (the whole is head without one).
        private static int BodyStart(byte[] data)
        {
            for (int line = 0; line < data.Length;)
            {
                int eol = Array.IndexOf(data, (byte)'\n', line);
                if (eol < 0)
                    return data.Length;
                if (data.AsSpan(line, eol - line).TrimEnd("\r"u8).Length == 0)
                    return eol + 1;
                line = eol + 1;
            }
            return data.Length;
        }

        /// <summary>The message of an EMLX file: a line with the byte count of the message that follows
        /// (then its property list); null when the data is no such file.</summary>
        internal static byte[] EmlxMessage(byte[] data)
        {
            int end = Array.IndexOf(data, (byte)'\n');
            if (end <= 0 || end > 20)
                return null;
            ReadOnlySpan<byte> first = data.AsSpan(0, end).TrimEnd("\r"u8).Trim((byte)' ');
            if (first.Length == 0 || first.IndexOfAnyExceptInRange((byte)'0', (byte)'9') >= 0 ||
                !int.TryParse(Encoding.ASCII.GetString(first), out int count) || count > data.Length - end - 1)
                return null;
            int next = Array.IndexOf(data, (byte)'\n', end + 1);
            ReadOnlySpan<byte> line = data.AsSpan(end + 1, (next < 0 ? data.Length : next) - end - 1).TrimEnd("\r"u8);
            return IsHeaderLine(line) && !(line.Length > 0 && line[0] is (byte)' ' or (byte)'\t')
                ? data.AsSpan(end + 1, count).ToArray() : null;
        }

        // A header line: a field name (printable, no colon) and its colon, with blanks between them in
        // the obsolete syntax (RFC 5322 4.5), or a folded continuation.
        private static bool IsHeaderLine(ReadOnlySpan<byte> line)
        {
            if (line.Length > 0 && (line[0] == ' ' || line[0] == '\t'))
                return true;
            int colon = line.IndexOf((byte)':');
            if (colon <= 0)
                return false;
            ReadOnlySpan<byte> name = line[..colon].TrimEnd(" \t"u8);
            foreach (byte b in name)
                if (b <= ' ' || b > '~')
                    return false;
            return name.Length > 0;
        }

        // The data with its head as a reader takes it: without an mbox "From " first line, and with an
        // empty line before the first line that is no header field (that line and the rest are the body).
        // Lines that would continue a field before the first field continue none: readers pass them by
        // when a field follows them; else they are no head and start the body. A "From " line further
        // down that a field follows is passed by too, as Python's email takes it (a misplaced envelope
        // line, which no field holds); the last line of a head, it starts the body.
        private static byte[] ReaderHead(byte[] data)
        {
            int start = 0;
            if (data.AsSpan().StartsWith("From "u8))
            {
                int eol = Array.IndexOf(data, (byte)'\n');
                start = eol < 0 ? data.Length : eol + 1;
            }
            List<(int Begin, int End)> passed = null;
            for (int line = start; line < data.Length;)
            {
                int eol = Array.IndexOf(data, (byte)'\n', line);
                int next = eol < 0 ? data.Length : eol + 1;
                ReadOnlySpan<byte> text = data.AsSpan(line, next - line).TrimEnd("\r\n"u8);
                if (text.Length == 0)
                    break;  // the head ends as it should
                if (line == start && text[0] is (byte)' ' or (byte)'\t')
                {
                    int field = next;
                    while (field < data.Length && data[field] is (byte)' ' or (byte)'\t')
                        field = Array.IndexOf(data, (byte)'\n', field) is int end and >= 0 ? end + 1 : data.Length;
                    if (IsHeaderLine(FirstLine(data, field)))
                    {
                        start = line = field;
                        continue;
                    }
                }
                else if (IsHeaderLine(text))
                {
                    line = next;
                    continue;
                }
                else if (text.StartsWith("From "u8) && EnvelopeEnd(data, next) is int end and > 0)
                {
                    (passed ??= new()).Add((line, end));
                    line = end;
                    continue;
                }
                bool crlf = eol > 0 && data[eol - 1] == '\r';
                return Without(data, start, passed, line, crlf || eol < 0 ? "\r\n"u8 : "\n"u8);
            }
            return passed != null ? Without(data, start, passed, -1, default)
                : start == 0 ? data : data[start..];
        }

        // Where an envelope line inside a head ends, its continuation lines with it, when a field or another
        // such line follows; -1 when none does (it is the head's last line).
        private static int EnvelopeEnd(byte[] data, int next)
        {
            while (next < data.Length && data[next] is (byte)' ' or (byte)'\t')
                next = Array.IndexOf(data, (byte)'\n', next) is int eol and >= 0 ? eol + 1 : data.Length;
            ReadOnlySpan<byte> after = next < data.Length ? FirstLine(data, next) : default;
            return after.Length > 0 && (IsHeaderLine(after) || after.StartsWith("From "u8)) ? next : -1;
        }

        // The data from start without the lines passed, with the line end given put in at the body's start (-1: none).
        private static byte[] Without(byte[] data, int start, List<(int Begin, int End)> passed, int body,
            ReadOnlySpan<byte> lineEnd)
        {
            var kept = new MemoryStream(data.Length + 2);
            int at = start;
            foreach ((int begin, int end) in passed ?? new List<(int, int)>())
            {
                kept.Write(data, at, begin - at);
                at = end;
            }
            if (body >= 0)
            {
                kept.Write(data, at, body - at);
                kept.Write(lineEnd);
                at = body;
            }
            kept.Write(data, at, data.Length - at);
            return kept.ToArray();
        }

        // ---- addresses ---------------------------------------------------------------------

        /// <summary>The addresses of a list such as "Ann &lt;ann@example.com&gt;, bob@example.com".</summary>
        public static List<MailAddress> ParseAddresses(string text)
        {
            var found = new List<MailAddress>();
            int start = 0, angle = 0;
            bool quoted = false;
            for (int i = 0; i < text.Length;)
            {
                char c = text[i];
                if (c == '"')
                {
                    // A quoted string (its quoted pairs) or a comment is passed whole: a comma in it ends nothing.
                    FieldTokens.Quoted(text, ref i, out bool closed);
                    quoted |= !closed;
                    continue;
                }
                if (c == '(')
                {
                    FieldTokens.Comment(text, ref i);
                    continue;
                }
                if (c == '<')
                    angle++;
                else if (c == '>')
                    angle--;
                else if (c == ',' && angle == 0)
                {
                    AddItem(found, text.Substring(start, i - start));
                    start = i + 1;
                }
                i++;
            }
            if (quoted || angle != 0)
                throw new FormatException($"'{text}' is not a valid list of addresses");
            AddItem(found, text.Substring(start));
            return found;
        }

        public static MailAddress SingleAddress(string text)
        {
            List<MailAddress> found = ParseAddresses(text);
            return found.Count == 1 ? found[0] : throw new FormatException($"'{text}' is not one e-mail address");
        }

        // One address of a list as the model's constructors take it; the name of a comment such as
        // "ann@example.com (Ann)" is its display name, as a reader shows it.
        private static void AddItem(List<MailAddress> found, string item)
        {
            item = item.Trim();
            if (item.Length == 0)
                return;
            (string name, string address) = AddressText.ParseOne(item);
            found.Add(new MailAddress(address, name, true));
        }
    }
}
