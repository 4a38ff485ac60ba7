// The content lines of a vCard read from bytes: physical lines are unfolded into one buffer per
// logical line (so the cost is linear in the input, whatever the number of folds), and a value is
// decoded only when asked for, in the charset its line names.
using System;
using System.Buffers.Text;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;

namespace Orvane.Email.PersonalInfo.VCard
{
    internal sealed class VCardLineReader
    {
        // No real card holds a content line this long; past it a hostile input only costs memory.
        internal const int MaxLine = 64 << 20;

        private readonly Stream input;
        private readonly byte[] chunk = new byte[1 << 16];
        private int pos, end;
        private bool eof;

        // The encoding of the bytes; `unicode`: they were decoded from UTF-16 or UTF-32 (or were a
        // string), so a line's CHARSET tells nothing more.
        private readonly Encoding text;
        private readonly bool unicode;
        // The line ends read so far, which number the lines.
        private int ends;

        // The logical line being read.
        private byte[] line = new byte[256];
        private int length, headerEnd, scanned;
        private bool quoted, qp, b64;
        // Where physical lines were joined, and what the join took out (the line end as CR LF,
        // the blank of a fold, the "=" and blanks of a soft break), so the line can be given back as read.
        private readonly List<(int At, string Text)> seams = new List<(int, string)>();
        // More joins than a writer makes (a fold every few bytes) are not noted: such a line is
        // written anew, so that a hostile one costs no memory beyond its bytes.
        private bool unkept;
        // Whether a blank line follows the line (as 2.1 ends a base64 value).
        private bool blankAfter;
        private const int FewSeams = 4096;
        // A physical line read past the end of a base64 value: the start of the next line.
        private byte[] carry;

        // What a line's buffer grows to at most before it is needed: no line is longer than the file.
        private readonly long room;

        private VCardLineReader(Stream input, Encoding text, bool unicode, long room = MaxLine)
        {
            this.room = room;
            this.input = input;
            this.text = text;
            this.unicode = unicode;
        }

        // The encoding is the caller's, else a byte-order mark's, else UTF-16 or UTF-32 when the
        // first bytes hold zeros (no vCard text does), else UTF-8. Wider encodings are read as UTF-8 converted
        // on the way, so that lines are always split in an ASCII-compatible form.
        public static VCardLineReader Open(Stream stream, string encoding)
        {
            Encoding named = encoding is null ? null : VCardReader.EncodingOf(encoding);
            // No line is longer than what is left of a stream that seeks.
            long room = ReaderLimits.MessageBytes + 1;
            if (stream.CanSeek)
                room = Math.Min(room, Math.Max(stream.Length - stream.Position, 0) + 1);
            stream = ReaderLimits.Bounded(stream, "vCard file");
            var head = new byte[4];
            int got = 0, n;
            while (got < head.Length && (n = stream.Read(head, got, head.Length - got)) > 0) got += n;
            var prefix = new byte[got];
            Array.Copy(head, prefix, got);
            Stream all = new PrefixedStream(prefix, stream);
            Encoding wide = null;
            int skip = 0;
            bool utf8Mark = got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
            if (named != null)
            {
                if (!AsciiCompatible(named)) wide = named;
                else if (named.CodePage == 65001 && utf8Mark) skip = 3;
            }
            else if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) skip = 3;
            else if (got >= 4 && head[0] == 0xFF && head[1] == 0xFE && head[2] == 0 && head[3] == 0)
                wide = new UTF32Encoding(false, false);
            else if (got >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF)
                wide = new UTF32Encoding(true, false);
            else if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) wide = new UnicodeEncoding(false, false);
            else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) wide = new UnicodeEncoding(true, false);
            else if (got == 4 && head[0] != 0 && head[1] == 0 && head[2] == 0 && head[3] == 0)
                wide = new UTF32Encoding(false, false);
            else if (got == 4 && head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] != 0)
                wide = new UTF32Encoding(true, false);
            else if (got >= 2 && head[0] != 0 && head[1] == 0) wide = new UnicodeEncoding(false, false);
            else if (got >= 2 && head[0] == 0 && head[1] != 0) wide = new UnicodeEncoding(true, false);
            if (wide != null)
                return new VCardLineReader(Encoding.CreateTranscodingStream(all, wide, new UTF8Encoding(false), true),
                                           new UTF8Encoding(false), true)
                { skipBom = true };
            return new VCardLineReader(all, named ?? new UTF8Encoding(false), false, room) { pos = 0, skip = skip };
        }

        // A text already decoded (an agent's card carried as a value).
        public static VCardLineReader OfText(string s) =>
            new VCardLineReader(new MemoryStream(Encoding.UTF8.GetBytes(s)), new UTF8Encoding(false), true);

        private int skip;
        private bool skipBom;

        internal static bool AsciiCompatible(Encoding e)
        {
            byte[] b = e.GetBytes("BEGIN:;=\r\n");
            return b.Length == 10 && b.SequenceEqual(Encoding.ASCII.GetBytes("BEGIN:;=\r\n"));
        }

        private int Peek()
        {
            if (pos < end) return chunk[pos];
            if (eof) return -1;
            while (true)
            {
                end = input.Read(chunk, 0, chunk.Length);
                pos = 0;
                if (end <= 0) { end = 0; eof = true; return -1; }
                if (skip > 0) { int s = Math.Min(skip, end); pos = s; skip -= s; if (pos == end) continue; }
                if (skipBom)
                {
                    // A mark that came through the conversion.
                    if (end - pos >= 3 && chunk[pos] == 0xEF && chunk[pos + 1] == 0xBB && chunk[pos + 2] == 0xBF)
                        pos += 3;
                    skipBom = false;
                    if (pos == end) continue;
                }
                return chunk[pos];
            }
        }

        // The byte after the next one; the one left in the chunk moves to its front.
        private int PeekSecond()
        {
            if (Peek() < 0) return -1;
            if (pos + 1 < end) return chunk[pos + 1];
            if (eof) return -1;
            chunk[0] = chunk[pos];
            pos = 0;
            end = 1;
            int n = input.Read(chunk, 1, chunk.Length - 1);
            if (n <= 0) { eof = true; return -1; }
            end += n;
            return chunk[1];
        }

        // The number of the first physical line of the logical line read.
        private int number;

        // Reads the next logical line; false at the end of the input.
        public bool Next()
        {
            length = 0;
            headerEnd = -1;
            scanned = 0;
            quoted = qp = b64 = unkept = blankAfter = false;
            seams.Clear();
            int b;
            if (carry != null)
            {
                Buffer.BlockCopy(carry, 0, line, 0, carry.Length);
                length = carry.Length;
                carry = null;
            }
            else
            {
                while ((b = Peek()) == '\r' || b == '\n')
                {
                    pos++;
                    if (b == '\n' || Peek() != '\n') ends++;
                }
                if (b < 0) return false;
            }
            number = ends + 1;
            while (true)
            {
                AppendToBreak();
                if (Peek() < 0) return true;
                ends++;
                if (chunk[pos++] == '\r')
                {
                    // CR CR LF, as one phone exporter ends its lines, is one line end.
                    if (Peek() == '\r' && PeekSecond() == '\n') pos++;
                    if (Peek() == '\n') pos++;
                }
                FindHeader();
                if (qp && length > headerEnd + 1 && line[length - 1] == '=')
                {
                    // A soft break of quoted-printable: the value goes on after the line's blanks.
                    length--;
                    StringBuilder soft = null;
                    while ((b = Peek()) == ' ' || b == '\t')
                    {
                        (soft ??= new StringBuilder("=\r\n")).Append((char)b);
                        pos++;
                    }
                    Seam(soft?.ToString() ?? SoftSeam);
                    continue;
                }
                if ((b = Peek()) == ' ' || b == '\t') { pos++; Seam(b == ' ' ? SpaceSeam : TabSeam); continue; }
                if (b64 && headerEnd >= 0 && b >= 0 && b != '\r' && b != '\n' && Base64Line())
                    continue;
                blankAfter = b == '\r' || b == '\n';
                return true;
            }
        }

        // 2.1 ends a base64 value with a blank line, and some writers do not indent the lines
        // before it: a following line of base64 characters only goes on with the value. Any other
        // line is the next one, kept for it.
        private bool Base64Line()
        {
            int from = length;
            AppendToBreak();
            for (int i = from; i < length; i++)
            {
                byte c = line[i];
                if (!(c is >= (byte)'A' and <= (byte)'Z' or >= (byte)'a' and <= (byte)'z'
                      or >= (byte)'0' and <= (byte)'9'
                      or (byte)'+' or (byte)'/' or (byte)'=' or (byte)' ' or (byte)'\t'))
                {
                    carry = line.AsSpan(from, length - from).ToArray();
                    length = from;
                    return false;
                }
            }
            int end = length;
            length = from;
            Seam(LineSeam);
            length = end;
            return true;
        }

        private const string SpaceSeam = "\r\n ", TabSeam = "\r\n\t", SoftSeam = "=\r\n", LineSeam = "\r\n";

        private void Seam(string text)
        {
            if (unkept) return;
            if (seams.Count >= FewSeams && seams.Count > length / 8)
            {
                unkept = true;
                seams.Clear();
                return;
            }
            seams.Add((length, text));
        }

        private void AppendToBreak()
        {
            while (true)
            {
                if (Peek() < 0) return;
                int stop = Array.IndexOf(chunk, (byte)'\n', pos, end - pos);
                int cr = Array.IndexOf(chunk, (byte)'\r', pos, (stop < 0 ? end : stop) - pos);
                if (cr >= 0) stop = cr;
                int take = (stop < 0 ? end : stop) - pos;
                if (length + take > MaxLine)
                    throw new FormatException("a vCard " + Name() + " line is longer than the " + (MaxLine >> 20) +
                                              " MiB a content line may hold");
                if (length + take > line.Length)
                {
                    // Doubled, but to the room at once where the doubled buffer would take more than a sixteenth
                    // of it: a line of nearly all the file is not copied over and over as it grows, nor leaves
                    // the sizes it grew through behind it.
                    long grown = Math.Max((long)line.Length * 2, length + take);
                    grown = 16 * grown > room ? Math.Max(room, length + take) : grown;
                    Array.Resize(ref line, (int)Math.Min(Math.Max(room, length + take), Math.Min(MaxLine, grown)));
                }
                Buffer.BlockCopy(chunk, pos, line, length, take);
                length += take;
                pos += take;
                if (stop >= 0) return;
            }
        }

        // The colon that ends the name and parameters (one in quotes does not), found once.
        private void FindHeader()
        {
            if (headerEnd >= 0) return;
            for (; scanned < length; scanned++)
            {
                byte c = line[scanned];
                if (c == '"') quoted = !quoted;
                else if (c == ':' && !quoted)
                {
                    headerEnd = scanned;
                    string header = Encoding.ASCII.GetString(line, 0, headerEnd);
                    qp = header.IndexOf("QUOTED-PRINTABLE", StringComparison.OrdinalIgnoreCase) >= 0;
                    b64 = header.IndexOf("BASE64", StringComparison.OrdinalIgnoreCase) >= 0;
                    return;
                }
            }
        }

        // The property the line is of, for messages.
        private string Name()
        {
            int n = 0;
            while (n < length && n < 64 && line[n] != ';' && line[n] != ':') n++;
            string name = Encoding.ASCII.GetString(line, 0, n).Trim().ToUpperInvariant();
            int dot = name.LastIndexOf('.');
            return dot >= 0 ? name.Substring(dot + 1) : name;
        }

        // The line just read, or null when it has no name and value.
        public VCardLine Line()
        {
            FindHeader();
            if (headerEnd <= 0) return null;
            string header = text.GetString(line, 0, headerEnd);
            VCardLine parsed = VCardReader.Parse(header);
            (parsed.Number, parsed.Header) = (number, header);
            parsed.Source = this;
            parsed.Start = headerEnd + 1;
            parsed.Count = length - headerEnd - 1;
            return parsed;
        }

        // The line just read as it stands, one physical line (a Plain one) without its line end.
        internal ReadOnlySpan<byte> Whole => new ReadOnlySpan<byte>(line, 0, length);

        internal Span<byte> Bytes(VCardLine l) =>
            l.Taken.Array != null ? l.Taken : new Span<byte>(line, l.Start, l.Count);

        // The bytes of [from, to) as read, the joins of physical lines put back (those at `to` too
        // when `last`): pieces of the line and of the joins, in order.
        private List<(byte[] Bytes, int From, int To)> Pieces(int from, int to, bool last)
        {
            var pieces = new List<(byte[], int, int)>();
            int at = from;
            foreach (var (where, text) in seams)
            {
                if (where < from || where > to || (where == to && !last)) continue;
                pieces.Add((line, at, where));
                byte[] t = Encoding.ASCII.GetBytes(text);
                pieces.Add((t, 0, t.Length));
                at = where;
            }
            pieces.Add((line, at, to));
            return pieces;
        }

        private byte[] Physical(int from, int to, bool last)
        {
            var pieces = Pieces(from, to, last);
            var o = new byte[pieces.Sum(p => p.To - p.From)];
            int n = 0;
            foreach (var (bytes, start, end) in pieces)
            {
                Buffer.BlockCopy(bytes, start, o, n, end - start);
                n += end - start;
            }
            return o;
        }

        private static readonly UTF8Encoding Strict = new UTF8Encoding(false, true);
        private static readonly HashSet<string> Media = new HashSet<string> { "PHOTO", "LOGO", "SOUND", "KEY" };

        // Notes on the line how it was read, so that it can be written back so: whole, or (a
        // medium, whose value the model holds) its header and where its value was broken. Nothing
        // where the bytes would not be what they say in a file of UTF-8: a caller's other encoding
        // (but ASCII that names its charset), or a charset's text decoded from a wider encoding.
        internal void Keep(VCardLine l)
        {
            if (Take(l)) return;
            if (unkept) return;
            bool utf8 = text.CodePage == 65001;
            bool ascii = true;
            for (int i = 0; i < length && ascii; i++) ascii = line[i] < 0x80;
            string cs = l.First("CHARSET");
            if (!utf8 && (!ascii || (qp && cs is null)))
                return;
            bool binary = l.Has("ENCODING", "b") || l.Has("ENCODING", "BASE64");
            if (!binary && !Media.Contains(l.Name))
            {
                byte[] all = Physical(0, length, true);
                if (unicode && !ascii && cs != null && !cs.Equals("UTF-8", StringComparison.OrdinalIgnoreCase))
                {
                    // Text of a wider encoding (or a string) whose line names its charset: the bytes
                    // it was in, where the charset gives them back.
                    l.RawBytes = InCharset(text.GetString(all), cs);
                    return;
                }
                try { l.Raw = Strict.GetString(all); }
                catch (ArgumentException) { l.RawBytes = all; return; }
                l.Plain = utf8 && !unicode && seams.Count == 0 && cs is null && !qp
                          && !l.Has("ENCODING", "QUOTED-PRINTABLE") && length <= VCardKept.Lines.Short;
                return;
            }
            string head;
            try { head = Strict.GetString(Physical(0, l.Start, false)); }
            catch (ArgumentException) { return; }
            // The value is walked where it stands, not copied: a photo's may be most of the file.
            var layout = new List<(int, string)>();
            ulong hash = Fnv;
            int n = 0;
            var blank = new StringBuilder();
            foreach (var (bytes, from, to) in Pieces(l.Start, length, true))
            {
                for (int i = from; i < to; i++)
                {
                    byte c = bytes[i];
                    if (c is (byte)' ' or (byte)'\t' or (byte)'\r' or (byte)'\n')
                    {
                        blank.Append((char)c);
                        continue;
                    }
                    if (blank.Length > 0 && !Blanks(layout, n, blank)) return;
                    hash = (hash ^ c) * FnvPrime;
                    n++;
                }
            }
            if (blank.Length > 0 && !Blanks(layout, n, blank)) return;
            (l.Head, l.Layout, l.Hash, l.Size, l.Blank) = (head, layout, hash, n, blankAfter && b64);
        }

        // A text value longer than this, of UTF-8, is handed over as its bytes (Take).
        internal const int LongValue = 1 << 16;

        // A long text value of UTF-8 (no charset of its own, not quoted-printable, no medium) is handed over to
        // the line as its bytes, unfolded, with where its folds stood and its head as read: the buffer it was read
        // into goes with it (a new one reads the next line), so that the card holds the value once, as bytes, and
        // its text is made only when asked for. Bytes that are no UTF-8 are left to Decode to refuse.
        private bool Take(VCardLine l)
        {
            bool quoted = l.Has("ENCODING", "QUOTED-PRINTABLE");
            if (l.Count < LongValue || quoted != qp || quoted && unicode || b64 || text.CodePage != 65001
                || Media.Contains(l.Name)
                || l.Has("ENCODING", "b") || l.Has("ENCODING", "BASE64")
                || l.First("CHARSET") is string cs && !cs.Equals("UTF-8", StringComparison.OrdinalIgnoreCase)
                || (quoted ? VCardReadText.Made(new ArraySegment<byte>(line, l.Start, l.Count), true, false) == null
                    : !System.Text.Unicode.Utf8.IsValid(line.AsSpan(l.Start, l.Count))))
                return false;
            l.TakenQuoted = quoted;
            if (!unkept)
            {
                try { l.TakenPrefix = Strict.GetString(Physical(0, l.Start, false)); }
                catch (ArgumentException) { return false; }
                int first = seams.FindIndex(s => s.At >= l.Start);
                l.TakenSeams = new List<(int At, string Blank)>(first < 0 ? 0 : seams.Count - first);
                if (first >= 0)
                    for (int i = first; i < seams.Count; i++)
                        l.TakenSeams.Add((seams[i].At - l.Start, seams[i].Text));
            }
            // The buffer goes with a value that fills most of it; a shorter one is copied out of it.
            if (2L * l.Count < line.Length)
                l.Taken = new ArraySegment<byte>(line.AsSpan(l.Start, l.Count).ToArray());
            else
                (l.Taken, line) = (new ArraySegment<byte>(line, l.Start, l.Count), new byte[256]);
            return true;
        }

        // Notes the blanks read before the value's character n, and clears them; false where there are more
        // than a writer breaks a value with: the value is laid out anew.
        private static bool Blanks(List<(int, string)> layout, int n, StringBuilder read)
        {
            string blank = read.ToString();
            read.Clear();
            layout.Add((n, blank switch
            {
                SpaceSeam => SpaceSeam,
                TabSeam => TabSeam,
                LineSeam => LineSeam,
                _ => blank
            }));
            return layout.Count < FewSeams || layout.Count <= n / 8;
        }

        // Headers as read, one string for each spelling (cards repeat theirs), up to a bound.
        private readonly Dictionary<string, string> headers = new Dictionary<string, string>();

        internal string Shared(string header)
        {
            if (headers.TryGetValue(header, out string held)) return held;
            if (headers.Count < 4096) headers[header] = header;
            return header;
        }

        internal const ulong Fnv = 14695981039346656037, FnvPrime = 1099511628211;

        // The value as text: quoted-printable decoded, in its CHARSET, else in the input's encoding. A CHARSET
        // the runtime decodes none for is refused, naming the line, and so are bytes that are no UTF-8 where they
        // are read as UTF-8: no letter is put in the place of another.
        internal string Decode(VCardLine l)
        {
            Span<byte> v = Bytes(l);
            string cs = l.First("CHARSET");
            bool qp = l.Has("ENCODING", "QUOTED-PRINTABLE");
            // Text decoded from a wider encoding is in its characters already: a charset of its 8-bit value says
            // nothing more, one of its quoted-printable bytes says what they are.
            Encoding named = cs is null || unicode && !qp ? null : Calendar.IcsText.LineCharset(cs, Where(l));
            if (!qp)
            {
                // A charset of an 8-bit value that is no superset of ASCII leaves it in the input's encoding.
                bool aside = named is not null && !AsciiCompatible(named);
                return Strictly(aside ? text : named ?? text, v, l, cs, aside);
            }
            Encoding charset = named ?? (unicode ? new UTF8Encoding(false) : text);
            // The text is Unicode already: its characters are the charset's, the =XX its bytes.
            if (unicode && !(charset is UTF8Encoding))
                return Calendar.IcsText.QuotedPrintable(text.GetString(v), charset).Replace("\r\n", "\n");
            var o = new byte[v.Length];
            int n = 0;
            for (int i = 0; i < v.Length; i++)
            {
                if (v[i] == '=' && i + 2 < v.Length && IsHex((char)v[i + 1]) && IsHex((char)v[i + 2]))
                {
                    o[n++] = (byte)(Hex((char)v[i + 1]) << 4 | Hex((char)v[i + 2]));
                    i += 2;
                }
                else o[n++] = v[i];
            }
            return Strictly(charset, o.AsSpan(0, n), l, cs).Replace("\r\n", "\n");
        }

        private static string Where(VCardLine l) => $"line {l.Number} of the vCard text ({l.Header})";

        // Text in an encoding, refused where that is UTF-8 and the bytes are none.
        private static string Strictly(Encoding e, ReadOnlySpan<byte> bytes, VCardLine l, string cs,
                                       bool aside = false)
        {
            if (e.CodePage != 65001)
                return e.GetString(bytes);
            try
            {
                return Strict.GetString(bytes);
            }
            catch (ArgumentException x)
            {
                throw new FormatException(Where(l) + " cannot be read: its bytes are no UTF-8" + (cs is null
                    ? ", and it names no CHARSET: load the card in the encoding it is written in"
                    : aside ? $", the card's own encoding, which it is read in since its CHARSET, '{cs}', is no " +
                        "superset of ASCII, whose bytes cannot stand within a line of the card's text"
                    : $", which its CHARSET, '{cs}', names"), x);
            }
        }

        // A line's text in the charset it names, and back; null where that is no round trip.
        internal static byte[] InCharset(string line, string charset)
        {
            if (Lenient(charset) is not Encoding e) return null;
            byte[] b = e.GetBytes(line);
            return e.GetString(b) == line ? b : null;
        }

        internal static string OfCharset(byte[] line, string charset)
        {
            if (Lenient(charset) is not Encoding e) return null;
            string t = e.GetString(line);
            return e.GetBytes(t).AsSpan().SequenceEqual(line) ? t : null;
        }

        // A charset on an 8-bit value that is unknown here, or no superset of ASCII, leaves the
        // value in the input's encoding, as before charsets were honoured there.
        private static Encoding Lenient(string name)
        {
            try
            {
                Encoding e = VCardReader.EncodingOf(name);
                return AsciiCompatible(e) ? e : null;
            }
            catch (ArgumentException) { return null; }
        }

        private static bool IsHex(char c) => c is >= '0' and <= '9' or >= 'A' and <= 'F' or >= 'a' and <= 'f';
        private static int Hex(char c) => c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;

        // Base64 bytes decoded in place of the buffer's copy: blanks dropped, then decoded once; null for a
        // value that is no valid base64.
        internal static byte[] Base64Of(Span<byte> v)
        {
            int n = 0;
            for (int i = 0; i < v.Length; i++)
            {
                byte c = v[i];
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') v[n++] = c;
            }
            Span<byte> clean = v.Slice(0, n);
            int pad = n > 0 && clean[n - 1] == '=' ? (n > 1 && clean[n - 2] == '=' ? 2 : 1) : 0;
            if (n % 4 != 0) return null;
            var data = new byte[n / 4 * 3 - pad];
            var status = Base64.DecodeFromUtf8(clean, data, out int used, out int written);
            if (status != System.Buffers.OperationStatus.Done || used != n || written != data.Length)
                return null;
            return data;
        }

        // The stream's first bytes, read to find its encoding, then the rest of it.
        private sealed class PrefixedStream : Stream
        {
            private readonly byte[] prefix;
            private readonly Stream rest;
            private int at;

            public PrefixedStream(byte[] prefix, Stream rest) { this.prefix = prefix; this.rest = rest; }

            public override int Read(byte[] buffer, int offset, int count)
            {
                if (at < prefix.Length)
                {
                    int n = Math.Min(count, prefix.Length - at);
                    Array.Copy(prefix, at, buffer, offset, n);
                    at += n;
                    return n;
                }
                return rest.Read(buffer, offset, count);
            }

            public override bool CanRead => true;
            public override bool CanSeek => false;
            public override bool CanWrite => false;
            public override long Length => throw new NotSupportedException();
            public override long Position
            {
                get => throw new NotSupportedException();
                set => throw new NotSupportedException();
            }
            public override void Flush() { }
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();
        }
    }
}
