// Our own vCard reader: versions 2.1, 3.0 and 4.0, their lines unfolded, texts unescaped by the
// version's rules, quoted-printable and base64 values (4.0: data URIs) decoded. Each line read is
// kept with the model parts it fed (VCardKept), so that the writer can give it back as read.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using Orvane.Email.Mime;

namespace Orvane.Email.PersonalInfo.VCard
{
    // One content line: group.NAME;PARAM=a,b;BARE:value. The value stays bytes in its reader
    // until it is asked for as text.
    internal sealed class VCardLine
    {
        public string Name;
        // As read: the group ("item1" of "item1.TEL") and the name in its own case.
        public string Group, Spelled;
        public readonly List<KeyValuePair<string, string>> Params = new List<KeyValuePair<string, string>>();
        // The parameters as written: a key as read (null for a bare 2.1 value) with its values.
        public readonly List<VCardParam> Pieces = new List<VCardParam>();
        internal VCardLineReader Source;
        internal int Start, Count;
        // Where it stands in the text (the number of its first physical line), and its name and parameters as read.
        internal int Number;
        internal string Header;
        private string value;
        // The line as read (VCardLineReader.Keep): whole, as text or as bytes that are no UTF-8; or,
        // for a medium, the header as read and where blanks and breaks stood among the value's
        // other characters (their count and hash).
        internal string Raw, Head;
        internal byte[] RawBytes;
        internal List<(int At, string Blank)> Layout;
        internal ulong Hash;
        internal int Size;
        internal bool Blank;
        // The line is one physical line of UTF-8 whose value is its bytes after the colon (no charset, no
        // quoted-printable): its bytes alone give it back (VCardKept.Lines).
        internal bool Plain;

        public string Value => value ??= Source.Decode(this);

        internal void Decoded(string text) => value = text;

        // A long text value of UTF-8 handed over by the reader (VCardLineReader.Keep): its bytes, unfolded, where
        // its folds stood among them, and the line's name and parameters as read up to its colon (null where
        // the line is written anew).
        internal ArraySegment<byte> Taken;
        internal bool TakenQuoted;
        internal List<(int At, string Blank)> TakenSeams;
        internal string TakenPrefix;

        // The value's bytes as read (valid until the next line is read).
        internal Span<byte> Bytes => Source.Bytes(this);

        public IEnumerable<string> Param(string name) =>
            Params.Where(p => p.Key == name).Select(p => p.Value);

        public string First(string name) => Param(name).FirstOrDefault();

        public bool Has(string name, string value) =>
            Param(name).Any(v => string.Equals(v, value, StringComparison.OrdinalIgnoreCase));
    }

    /// <summary>A text value as its bytes were read (valid UTF-8), its text made when first asked for: a long
    /// note is held as its bytes alone.</summary>
    internal sealed class VCardReadText(ArraySegment<byte> bytes, string version, bool quoted = false)
    {
        private string text;

        public ArraySegment<byte> Bytes => bytes;

        public string Text => text ??= quoted || version == "2.1"
            ? (version == "2.1" ? Made(bytes, quoted, true) : VCardReader.Unescape(Made(bytes, true, false), version))
            : string.Create(Walk(bytes, default), bytes, static (into, bytes) => Walk(bytes, into));

        /// <summary>The text of a value's bytes of UTF-8 as VCardLineReader.Decode and VCardReader.Unescape make it:
        /// quoted-printable decoded (its soft breaks were taken out as it was read), its CR LF read as LF, and
        /// 2.1's escapes taken out; made at its length from the bytes walked twice. Null where the bytes decoded
        /// are no UTF-8.</summary>
        internal static string Made(ArraySegment<byte> bytes, bool quoted, bool escapes)
        {
            int count = Quoted(bytes, quoted, escapes, default);
            return count < 0 ? null : string.Create(count, (bytes, quoted, escapes),
                static (into, s) => Quoted(s.bytes, s.quoted, s.escapes, into));
        }

        private static int Quoted(ArraySegment<byte> bytes, bool quoted, bool escapes, Span<char> into)
        {
            var decoder = new UTF8Encoding(false, true).GetDecoder();
            Span<byte> chunk = stackalloc byte[4096];
            Span<char> counted = into.IsEmpty ? new char[4096] : default;
            int n = 0, made = 0, backslashes = 0;
            bool cr = false;
            try
            {
                for (int i = 0; i <= bytes.Count; i++)
                {
                    bool end = i == bytes.Count;
                    int b = -1;
                    if (!end)
                    {
                        b = bytes[i];
                        if (quoted && b == '=' && i + 2 < bytes.Count && Hex(bytes[i + 1]) is int high and >= 0
                            && Hex(bytes[i + 2]) is int low and >= 0)
                            (b, i) = (high << 4 | low, i + 2);
                    }
                    // A CR LF of quoted-printable is read as LF; 2.1 halves a run of backslashes before a semicolon.
                    if (cr && b != '\n')
                        chunk[n++] = (byte)'\r';
                    cr = quoted && b == '\r';
                    if (escapes && b == '\\')
                        backslashes++;
                    else if (!cr && b >= 0)
                    {
                        for (int k = b == ';' ? backslashes / 2 : backslashes; k > 0; k--)
                        {
                            chunk[n++] = (byte)'\\';
                            if (n == chunk.Length)
                                made = Convert(decoder, chunk, ref n, false, counted, into, made);
                        }
                        backslashes = 0;
                        chunk[n++] = (byte)b;
                    }
                    if (end)
                        for (; backslashes > 0; backslashes--)
                        {
                            chunk[n++] = (byte)'\\';
                            if (n == chunk.Length)
                                made = Convert(decoder, chunk, ref n, false, counted, into, made);
                        }
                    if (n >= chunk.Length - 2 || end)
                        made = Convert(decoder, chunk, ref n, end, counted, into, made);
                }
                return made;
            }
            catch (DecoderFallbackException)
            {
                return -1;
            }
        }

        private static int Hex(byte c) => c is >= (byte)'0' and <= (byte)'9' ? c - '0'
            : (c | 0x20) is >= 'a' and <= 'f' ? (c | 0x20) - 'a' + 10 : -1;

        private static int Convert(Decoder decoder, Span<byte> chunk, ref int n, bool end, Span<char> counted,
                                   Span<char> into, int made)
        {
            ReadOnlySpan<byte> left = chunk[..n];
            while (true)
            {
                decoder.Convert(left, counted.IsEmpty ? into[made..] : counted, end, out int used, out int got,
                                out bool done);
                left = left[used..];
                made += got;
                if (left.IsEmpty && (!end || done))
                    break;
            }
            n = 0;
            return made;
        }

        // The characters of the bytes with their escapes taken out (as VCardReader.Unescape takes them out of a
        // 3.0 or 4.0 text: the escapes are ASCII, and so are taken out of the bytes), written into `into` unless it
        // is empty; their count. Walked twice, counted and then made, so that no decoded copy stands beside the text.
        private static int Walk(ArraySegment<byte> bytes, Span<char> into)
        {
            var decoder = Encoding.UTF8.GetDecoder();
            Span<byte> chunk = stackalloc byte[4096];
            Span<char> counted = into.IsEmpty ? new char[4096] : default;
            int n = 0, made = 0;
            for (int i = 0; i <= bytes.Count; i++)
            {
                bool end = i == bytes.Count;
                if (!end)
                {
                    byte b = bytes[i];
                    if (b != '\\' || i + 1 == bytes.Count)
                        chunk[n++] = b;
                    else
                        switch (b = bytes[++i])
                        {
                            case (byte)'n': case (byte)'N': chunk[n++] = (byte)'\n'; break;
                            case (byte)',': case (byte)';': case (byte)'\\': case (byte)':': chunk[n++] = b; break;
                            default: chunk[n++] = (byte)'\\'; chunk[n++] = b; break;
                        }
                }
                if (n >= chunk.Length - 2 || end)
                    made = Convert(decoder, chunk, ref n, end, counted, into, made);
            }
            return made;
        }

        // The value read stands for any text equal to it.
        public override bool Equals(object other) => ReferenceEquals(this, other) || other is string s && s == Text;

        public override int GetHashCode() => Text.GetHashCode();
    }

    internal static class VCardReader
    {
        // Cards hold cards (agents); a bound depth keeps a hostile input from exhausting the stack.
        internal const int MaxDepth = 8;

        internal static Encoding EncodingOf(string name)
        {
            if (name is null) return new UTF8Encoding(false);
            try { return Encoding.GetEncoding(name); }
            // The runtime knows UTF-7 but will not decode it.
            catch (Exception x) when (x is ArgumentException or NotSupportedException)
            {
                throw new ArgumentException("unknown text encoding '" + name + "'", "encoding");
            }
        }

        public static List<VCardContact> Read(Stream stream, string encoding) =>
            Read(VCardLineReader.Open(stream, encoding), 0, "");

        internal static List<VCardContact> ReadText(string text, int depth, string where) =>
            Read(VCardLineReader.OfText(text), depth, where);

        private static List<VCardContact> Read(VCardLineReader reader, int depth, string where)
        {
            if (depth > MaxDepth) throw new FormatException("agent cards nest deeper than " + MaxDepth);
            var result = new List<VCardContact>();
            var open = new Stack<(VCardContact Card, string Version)>();
            // By card, the line each property held once is read from.
            var holders =
                new Dictionary<VCardContact, Dictionary<string, VCardKept.Line>>(ReferenceEqualityComparer.Instance);
            string property = null;
            try
            {
                while (true)
                {
                    property = null;
                    if (!reader.Next()) break;
                    VCardLine line = reader.Line();
                    if (line is null) continue;
                    property = line.Name;
                    if (line.Name == "BEGIN" && line.Value.Trim().Equals("VCARD", StringComparison.OrdinalIgnoreCase))
                    {
                        if (open.Count > MaxDepth)
                            throw new FormatException("agent cards nest deeper than " + MaxDepth);
                        open.Push((new VCardContact(), "3.0"));
                        continue;
                    }
                    if (open.Count == 0) continue;
                    if (line.Name == "END" && line.Value.Trim().Equals("VCARD", StringComparison.OrdinalIgnoreCase))
                    {
                        Close(open, result);
                        continue;
                    }
                    var (card, version) = open.Pop();
                    if (line.Name == "VERSION")
                    {
                        version = line.Value.Trim();
                        (card.ExplanatoryInfo ??= new VCardExplanatoryInfo()).Version = version;
                    }
                    open.Push((card, version));
                    if (line.Name == "VERSION") continue;
                    reader.Keep(line);
                    Hold(card, line, version, depth, where + "card " + (result.Count + 1), holders);
                }
            }
            catch (FormatException e) when (open.Count > 0 && !e.Data.Contains(Placed))
            {
                // Which card and which property: the reader's own words say what is wrong.
                var placed = new FormatException(e.Message + " (" + where + "card " + (result.Count + 1)
                    + (NameOf(open) is string n ? " '" + n + "'" : "")
                    + (property != null ? ", property " + property : "") + ")", e);
                placed.Data[Placed] = true;
                throw placed;
            }
            if (open.Count > 0) throw new FormatException("a vCard is not closed: END:VCARD is missing");
            return result;
        }

        // A card ends: one of the top level joins the result, an agent's card its parent.
        private static void Close(Stack<(VCardContact Card, string Version)> open, List<VCardContact> result)
        {
            var (done, read) = open.Pop();
            VCardKept.Seal(done, read);
            if (open.Count == 0) result.Add(done);
            else
            {
                // A 2.1 agent: the card follows its AGENT line.
                var parent = open.Peek().Card;
                parent.Organization ??= new VCardOrganization();
                parent.Organization.Agent ??= new VCardAgent();
                parent.Organization.Agent.AgentCard = done;
                parent.Organization.Agent.ValueLocation = VCardValueLocation.Inline;
            }
        }

        // A property line of a card, kept as read; it feeds the model unless the card already has a line of a
        // property held once that it does not displace.
        private static void Hold(VCardContact card, VCardLine line, string version, int depth, string place,
            Dictionary<VCardContact, Dictionary<string, VCardKept.Line>> holders)
        {
            card.Kept ??= new VCardKept.Lines();
            if (!holders.TryGetValue(card, out var held))
                holders[card] = held = new Dictionary<string, VCardKept.Line>();
            if (held.TryGetValue(line.Name, out var holder))
            {
                // A property held once that the card has again feeds the model from the first line
                // unless a later one is preferred; the other is kept as read, but an alternative of
                // the same value (one ALTID) goes with it when the value is set anew.
                bool twin = line.First("ALTID") is string alt && holder.Params.Any(
                    p => p.Norm == "ALTID" && p.Values.Contains(alt));
                if (!Displaces(line, holder))
                {
                    if (!twin && line.Plain && card.Kept.AddRead(line.Source.Whole))
                        return;
                    card.Kept.Add(twin ? VCardKept.Of(line, holder.Slot, holder.Also) : VCardKept.Of(line, null, null));
                    return;
                }
                if (!twin)
                    holder.Slot = holder.Also = null;
            }
            var (slot, also) = Apply(card, line, version, depth, place);
            if (slot is null && also is null && line.Plain && card.Kept.AddRead(line.Source.Whole))
                return;
            var kept = VCardKept.Of(line, slot, also);
            card.Kept.Add(kept);
            if (slot is string)
                held[line.Name] = kept;
        }

        private const string Placed = "vcard-placed";

        private static string NameOf(Stack<(VCardContact Card, string Version)> open)
        {
            var id = open.Last().Card.IdentificationInfo;
            if (!string.IsNullOrEmpty(id?.DisplayName)) return id.DisplayName;
            var n = id?.FullName;
            string s = string.Join(" ", new[] { n?.GivenName, n?.FamilyName }.Where(x => !string.IsNullOrEmpty(x)));
            return s.Length > 0 ? s : null;
        }

        private static readonly HashSet<string> BareEncodings =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase) { "QUOTED-PRINTABLE", "BASE64", "B", "8BIT", "7BIT" };
        private static readonly HashSet<string> BareValues =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase) { "URL", "URI", "CID", "CONTENT-ID", "INLINE" };

        // Where the colon that ends a line's name and parameters is (one in quotes does not); -1 for none.
        internal static int HeadEnd(string line)
        {
            bool quoted = false;
            for (int i = 0; i < line.Length; i++)
                if (line[i] == '"') quoted = !quoted;
                else if (line[i] == ':' && !quoted) return i;
            return -1;
        }

        // The name and parameters of a line (the text before its colon).
        internal static VCardLine Parse(string header)
        {
            var line = new VCardLine();
            List<string> pieces = Calendar.IcsText.SplitOutsideQuotes(header, ';');
            string name = pieces[0].Trim();
            int dot = name.LastIndexOf('.');
            line.Spelled = dot >= 0 ? name.Substring(dot + 1) : name;
            line.Group = dot >= 0 ? name.Substring(0, dot) : null;
            line.Name = line.Spelled.ToUpperInvariant();
            foreach (string piece in pieces.Skip(1))
            {
                int eq = piece.IndexOf('=');
                string spelled = eq < 0 ? null : piece.Substring(0, eq).Trim();
                string key = spelled?.ToUpperInvariant();
                string values = eq < 0 ? piece : piece.Substring(eq + 1);
                var kept = new List<string>();
                foreach (string raw in Calendar.IcsText.SplitOutsideQuotes(values, ','))
                {
                    string v = raw.Trim();
                    if (v.Length >= 2 && v[0] == '"' && v[^1] == '"') v = v[1..^1];
                    string k = key ?? (BareEncodings.Contains(v) ? "ENCODING"
                        : BareValues.Contains(v) ? "VALUE" : "TYPE");
                    line.Params.Add(new KeyValuePair<string, string>(k, v));
                    if (key is null) line.Pieces.Add(new VCardParam(null, k, new List<string> { v }));
                    else kept.Add(v);
                }
                if (key != null) line.Pieces.Add(new VCardParam(spelled, key, kept));
            }
            return line;
        }

        // ---- values -------------------------------------------------------------------------------

        // The value as text: quoted-printable decoded in its charset, escapes left for the caller.
        private static string RawText(VCardLine line) => line.Value;

        // Splits a structured value at its unescaped semicolons and unescapes each component.
        internal static string[] Components(string raw, string version)
        {
            if (version == "2.1") return Components21(raw, true).ToArray();
            var parts = new List<string>();
            var current = new StringBuilder();
            for (int i = 0; i < raw.Length; i++)
            {
                if (raw[i] == '\\' && i + 1 < raw.Length) { current.Append(raw[i]).Append(raw[++i]); continue; }
                if (raw[i] == ';') { parts.Add(Unescape(current.ToString(), version)); current.Clear(); continue; }
                current.Append(raw[i]);
            }
            parts.Add(Unescape(current.ToString(), version));
            return parts.ToArray();
        }

        // 2.1 escapes only the semicolon. Backslashes right before a semicolon come doubled, so that
        // a text ending in one stays apart from the separator: an odd run ends in an escaped
        // semicolon, an even one before a separator. Other backslashes are the text's own.
        private static List<string> Components21(string raw, bool split)
        {
            var parts = new List<string>();
            var current = new StringBuilder();
            for (int i = 0; i < raw.Length; i++)
            {
                if (raw[i] == '\\')
                {
                    int k = 0;
                    while (i + k < raw.Length && raw[i + k] == '\\') k++;
                    if (i + k < raw.Length && raw[i + k] == ';')
                    {
                        current.Append('\\', k / 2);
                        i += k;
                        if (k % 2 == 1 || !split) { current.Append(';'); continue; }
                        parts.Add(current.ToString());
                        current.Clear();
                        continue;
                    }
                    current.Append('\\', k);
                    i += k - 1;
                    continue;
                }
                if (raw[i] == ';' && split) { parts.Add(current.ToString()); current.Clear(); continue; }
                current.Append(raw[i]);
            }
            parts.Add(current.ToString());
            return parts;
        }

        // A list of texts (CATEGORIES): split at its unescaped commas (2.1, which escapes none: at
        // each), each unescaped.
        internal static string[] Texts(string raw, string version)
        {
            var texts = new List<string>();
            var current = new StringBuilder();
            for (int i = 0; i < raw.Length; i++)
            {
                if (raw[i] == '\\' && i + 1 < raw.Length && version != "2.1")
                {
                    current.Append(raw[i]).Append(raw[++i]);
                    continue;
                }
                if (raw[i] == ',') { texts.Add(Unescape(current.ToString(), version)); current.Clear(); continue; }
                current.Append(raw[i]);
            }
            texts.Add(Unescape(current.ToString(), version));
            return texts.Select(t => t.Trim()).Where(t => t.Length > 0).ToArray();
        }

        internal static string Unescape(string s, string version)
        {
            if (s.IndexOf('\\') < 0) return s;
            if (version == "2.1") return Components21(s, false)[0];
            var sb = new StringBuilder(s.Length);
            for (int i = 0; i < s.Length; i++)
            {
                char c = s[i];
                if (c != '\\' || i + 1 >= s.Length) { sb.Append(c); continue; }
                char n = s[i + 1];
                i++;
                switch (n)
                {
                    case 'n': case 'N': sb.Append('\n'); break;
                    case ',': case ';': case '\\': case ':': sb.Append(n); break;
                    default: sb.Append('\\').Append(n); break;
                }
            }
            return sb.ToString();
        }

        private static string Text(VCardLine line, string version) => Unescape(RawText(line), version);

        // ---- dates --------------------------------------------------------------------------------

        // A date without a year is held in this one: the first leap year (so that 29 February has
        // a place) that a MAPI date can hold. The writer writes a date of this year without one.
        internal const int NoYear = 1604;

        // The reduced forms of a date (a year, a year and month, a month and day without a year,
        // a month or a day), with a time or without, in the basic or the extended format.
        private static readonly Regex Reduced = new Regex(
            @"^(?:(?<y>\d{4})(?:-?(?<m>\d{2})(?:-?(?<d>\d{2}))?)?|--(?<m>\d{2})(?:-?(?<d>\d{2}))?|---(?<d>\d{2})|(?=T))" +
            @"(?:T(?<H>\d{2})(?::?(?<M>\d{2})(?::?(?<S>\d{2}))?)?(?<z>Z|[+-]\d{2}(?::?\d{2})?)?)?$",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);

        // `year`: the date names its year.
        internal static bool TryDate(string value, out DateTime d, out bool reduced, out bool year)
        {
            reduced = false;
            year = true;
            string v = value.Trim();
            d = DateTime.MinValue;
            if (v.Length == 0) return true;
            bool utc = v.EndsWith("Z", StringComparison.OrdinalIgnoreCase);
            string s = v.Replace("-", "").Replace(":", "").TrimEnd('Z', 'z');
            string[] formats =
                { "yyyyMMdd", "yyyyMMdd'T'HHmmss", "yyyyMMdd'T'HHmm", "yyyyMMdd'T'HH", "yyyyMMdd'T'HHmmss.fff" };
            if (!v.StartsWith("--")
                && DateTime.TryParseExact(s, formats, CultureInfo.InvariantCulture, DateTimeStyles.None, out d))
            {
                if (utc) d = DateTime.SpecifyKind(d, DateTimeKind.Utc);
                return true;
            }
            Match m = Reduced.Match(v);
            if (m.Success)
            {
                int Part(string g, int none) =>
                    m.Groups[g].Success ? int.Parse(m.Groups[g].Value, CultureInfo.InvariantCulture) : none;
                try
                {
                    d = new DateTime(Part("y", NoYear), Part("m", 1), Part("d", 1),
                                     Part("H", 0), Part("M", 0), Part("S", 0));
                }
                catch (ArgumentOutOfRangeException) { d = DateTime.MinValue; return false; }
                string z = m.Groups["z"].Value;
                if (z.Length > 1)
                {
                    string digits = z.Substring(1).Replace(":", "");
                    var offset = new TimeSpan(int.Parse(digits.Substring(0, 2), CultureInfo.InvariantCulture),
                                              digits.Length >= 4
                                                  ? int.Parse(digits.Substring(2, 2), CultureInfo.InvariantCulture)
                                                  : 0, 0);
                    d = DateTime.SpecifyKind(z[0] == '-' ? d + offset : d - offset, DateTimeKind.Utc);
                }
                else if (z.Length == 1) d = DateTime.SpecifyKind(d, DateTimeKind.Utc);
                year = m.Groups["y"].Success;
                reduced = !year || !m.Groups["m"].Success || !m.Groups["d"].Success;
                return true;
            }
            if (DateTimeOffset.TryParse(v, CultureInfo.InvariantCulture, DateTimeStyles.None, out DateTimeOffset o))
            {
                d = o.UtcDateTime;
                return true;
            }
            d = DateTime.MinValue;
            return false;
        }

        private static TEnum Flags<TEnum>(VCardLine line) where TEnum : struct, Enum
        {
            long bits = 0;
            // A quoted list (4.0: TYPE="work,voice") names each of its types.
            foreach (string t in line.Param("TYPE").SelectMany(x => x.Split(',')).Select(x => x.Trim()))
                if (t.Length > 0 && char.IsLetter(t[0]) && Enum.TryParse(t.Replace("-", ""), true, out TEnum f))
                    bits |= Convert.ToInt64(f);
            if (line.Params.Any(p => p.Key == "PREF") && Enum.TryParse("Pref", true, out TEnum pref))
                bits |= Convert.ToInt64(pref);
            return (TEnum)Enum.ToObject(typeof(TEnum), bits);
        }

        private static VCardValueLocation LocationOf(VCardLine line, string version)
        {
            string v = line.First("VALUE");
            if (v is null) return VCardValueLocation.Inline;
            return v.ToUpperInvariant() switch
            {
                "URL" => VCardValueLocation.Url,
                "URI" => VCardValueLocation.Uri,
                "CID" or "CONTENT-ID" => VCardValueLocation.Cid,
                _ => VCardValueLocation.Inline,
            };
        }

        // Whether a line feeds the model in place of the earlier one of its property: it is preferred (PREF,
        // TYPE=pref) and that is not, or it is the dated twin of a birthday told in words. A line whose value the
        // model holds itself (media, an agent) is not given up, having no text kept to be written from.
        private static bool Displaces(VCardLine line, VCardKept.Line holder) =>
            holder.Value != null &&
            (Preferred(line.Pieces) && !Preferred(holder.Params) ||
             line.Name == "BDAY" && InWords(holder.Params) && !InWords(line.Pieces));

        private static bool Preferred(List<VCardParam> ps) =>
            ps.Any(p => p.Norm == "PREF"
                        || p.Norm == "TYPE" && p.Values.Any(x => x.Equals("pref", StringComparison.OrdinalIgnoreCase)));

        private static bool InWords(List<VCardParam> ps) =>
            ps.Any(p => p.Norm == "VALUE" && p.Values.Any(x => x.Equals("text", StringComparison.OrdinalIgnoreCase)));

        // A photo, logo or sound: inline bytes (base64 or a data URI) or a reference; null for inline bytes
        // that are no valid base64, which the model cannot hold and keeps as read.
        private static (int Type, string Unnamed, byte[] Data, string Uri, VCardValueLocation Where)?
            Media<TEnum>(VCardLine line, string version)
            where TEnum : struct, Enum
        {
            string media = line.First("TYPE") ?? line.First("MEDIATYPE");
            VCardValueLocation where = LocationOf(line, version);
            byte[] data = null;
            string uri = null;
            // The value is looked at as bytes: an inline photo may be large, and its text is not needed.
            Span<byte> raw = line.Bytes;
            int lead = 0;
            while (lead < raw.Length && (raw[lead] == ' ' || raw[lead] == '\t')) lead++;
            raw = raw.Slice(lead);
            if (raw.Length >= 5
                && Encoding.ASCII.GetString(raw.Slice(0, 5)).Equals("data:", StringComparison.OrdinalIgnoreCase))
            {
                int comma = raw.IndexOf((byte)',');
                if (comma < 0) throw new FormatException("a vCard data URI has no ','");
                string head = Encoding.ASCII.GetString(raw.Slice(5, comma - 5));
                string[] hp = head.Split(';');
                if (hp[0].Length > 0) media = hp[0];
                data = hp.Contains("base64", StringComparer.OrdinalIgnoreCase)
                    ? VCardLineReader.Base64Of(raw.Slice(comma + 1))
                    : Encoding.UTF8.GetBytes(Uri.UnescapeDataString(
                        line.Value.Trim().Substring(line.Value.Trim().IndexOf(',') + 1)));
                if (data == null) return null;
                where = VCardValueLocation.Inline;
            }
            else if (line.Has("ENCODING", "b") || line.Has("ENCODING", "BASE64"))
            {
                if ((data = VCardLineReader.Base64Of(raw)) == null) return null;
            }
            else
            {
                // Not inline: the value names where the media is.
                uri = line.Value.Trim();
                if (where == VCardValueLocation.Inline) where = VCardValueLocation.Uri;
            }
            int type = 0;
            // A reference may name no media type (the URI tells it): none is made up for it.
            string unnamed = media == null && uri != null ? "" : null;
            if (media != null)
            {
                string name = media.Contains('/') ? media.Substring(media.IndexOf('/') + 1) : media;
                if (name.Equals("quicktime", StringComparison.OrdinalIgnoreCase)) name = "QTIME";
                if (name.Equals("wav", StringComparison.OrdinalIgnoreCase)) name = "WAVE";
                if (name.Length > 0 && char.IsLetter(name[0])
                    && Enum.TryParse(name.Replace("-", ""), true, out TEnum t))
                    type = Convert.ToInt32(t);
                else if (Regex.IsMatch(name, "^[A-Za-z0-9][A-Za-z0-9.+-]*$"))
                    unnamed = name;
            }
            return (type, unnamed, data, uri, where);
        }

        // ---- the contact's properties -------------------------------------------------------------

        // Reads one line into the card; gives the model parts the line feeds (none: the model has no
        // place for it), so that the line can be written back as read while they are unchanged. A
        // value the model cannot hold (a date that is none, a GEO without two numbers) leaves its
        // part as it was and is kept as text. Each group of properties reads its own lines.
        private static (object Slot, object Also) Apply(VCardContact card, VCardLine line, string version, int depth,
                                                        string place)
        {
            var id = card.IdentificationInfo ??= new VCardIdentificationInfo();
            var org = card.Organization ??= new VCardOrganization();
            var info = card.ExplanatoryInfo ??= new VCardExplanatoryInfo();
            return Identification(id, line, version) ?? Addressing(card, line, version) ??
                   Organization(org, line, version, depth, place) ?? Explanatory(info, line, version) ??
                   Security(card, line, version) ?? (null, null);
        }

        // The name, the birthday and the photo; null for a line of another group.
        private static (object Slot, object Also)? Identification(VCardIdentificationInfo id, VCardLine line,
                                                                  string version)
        {
            switch (line.Name)
            {
                case "N":
                {
                    string[] n = Components(RawText(line), version);
                    var full = id.FullName ??= new VCardFullName();
                    full.FamilyName = At(n, 0);
                    full.GivenName = At(n, 1);
                    full.MiddleName = At(n, 2);
                    full.HonorificPrefixes = At(n, 3);
                    full.HonorificPostfixes = At(n, 4);
                    return ("N", null);
                }
                case "FN": id.DisplayName = Text(line, version); return ("FN", null);
                case "NICKNAME": case "X-NICKNAME": id.Nickname = Text(line, version); return ("NICKNAME", null);
                case "BDAY":
                    if (line.Has("VALUE", "text"))
                    {
                        // A birthday told in words has no date to hold; it is kept to be written back.
                        // A dated twin (ALTID) is the birthday, whichever comes first.
                        if (id.Birthday == DateTime.MinValue)
                            id.Kept = new VCardIdentificationInfo.KeptBirthday(Text(line, version), DateTime.MinValue,
                                                                               true);
                    }
                    else if (TryDate(line.Value, out DateTime bday, out bool reduced, out _)
                             && bday != DateTime.MinValue)
                    {
                        id.Birthday = bday;
                        // A year that the date form would drop (the year held for none) stays written.
                        id.Kept = reduced ? new VCardIdentificationInfo.KeptBirthday(line.Value.Trim(), bday, false)
                            : bday.Year == NoYear ? new VCardIdentificationInfo.KeptBirthday(null, bday, false) : null;
                    }
                    return ("BDAY", null);
                case "PHOTO":
                {
                    if (Media<VCardPhotoType>(line, version) is not { } m) return (null, null);
                    id.Photo = new VCardPhoto
                    {
                        PhotoType = (VCardPhotoType)m.Type, Unnamed = m.Unnamed, Data = m.Data, Uri = m.Uri,
                        ValueLocation = m.Where
                    };
                    return ("PHOTO", null);
                }
                default:
                    return null;
            }
        }

        // Where and how the contact is reached: addresses, labels, numbers, e-mail, zone and place; null for a
        // line of another group.
        private static (object Slot, object Also)? Addressing(VCardContact card, VCardLine line, string version)
        {
            switch (line.Name)
            {
                case "ADR":
                {
                    string[] a = Components(RawText(line), version);
                    var type = Flags<VCardDeliveryAddressType>(line);
                    VCardLabel label = null;
                    if (line.First("LABEL") is string text)
                        (card.Labels ??= new VCardLabelCollection())
                            .Add(label = new VCardLabel(Unescape(text, version), type));
                    if (a.All(string.IsNullOrEmpty) && label != null) return (label, null);
                    var address = new VCardDeliveryAddress
                    {
                        PoBox = At(a, 0), ExtendedAddress = At(a, 1), Street = At(a, 2), Locality = At(a, 3),
                        Region = At(a, 4), PostalCode = At(a, 5), CountryName = At(a, 6), AddressType = type,
                    };
                    (card.DeliveryAddresses ??= new VCardDeliveryAddressCollection()).Add(address);
                    return (address, label);
                }
                case "LABEL":
                {
                    var label = new VCardLabel(Text(line, version), Flags<VCardDeliveryAddressType>(line));
                    (card.Labels ??= new VCardLabelCollection()).Add(label);
                    return (label, null);
                }
                case "TEL":
                {
                    string number = Text(line, version).Trim();
                    if (number.StartsWith("tel:", StringComparison.OrdinalIgnoreCase)) number = number.Substring(4);
                    var tel = new VCardTelephoneNumber
                    {
                        TelephoneNumber = number, TelephoneType = Flags<VCardTelephoneType>(line)
                    };
                    (card.TelephoneNumbers ??= new VCardTelephoneNumberCollection()).Add(tel);
                    return (tel, null);
                }
                case "EMAIL":
                {
                    var email = new VCardEmail
                    {
                        EmailAddress = Text(line, version).Trim(), EmailType = Flags<VCardEmailType>(line)
                    };
                    (card.Emails ??= new VCardEmailCollection()).Add(email);
                    return (email, null);
                }
                case "MAILER": case "X-MAILER": card.Mailer = Text(line, version); return ("MAILER", null);
                case "TZ": card.TimeZone = Text(line, version); return ("TZ", null);
                case "GEO":
                {
                    string g = line.Value.Trim();
                    string[] ll = g.StartsWith("geo:", StringComparison.OrdinalIgnoreCase)
                        ? g.Substring(4).Split(';')[0].Split(',') : g.Split(';', ',');
                    if (ll.Length >= 2
                        && float.TryParse(ll[0].Trim(), NumberStyles.Float, CultureInfo.InvariantCulture, out float lat)
                        && float.TryParse(ll[1].Trim(), NumberStyles.Float, CultureInfo.InvariantCulture,
                                          out float lon))
                        card.Geo = new VCardGeo
                        {
                            Latitude = lat, Longitude = lon, Digits = (ll[0].Trim(), ll[1].Trim())
                        };
                    return ("GEO", null);
                }
                default:
                    return null;
            }
        }

        // The organization: its logo, title, role, name and agent; null for a line of another group.
        private static (object Slot, object Also)? Organization(VCardOrganization org, VCardLine line, string version,
                                                                int depth, string place)
        {
            switch (line.Name)
            {
                case "LOGO":
                {
                    if (Media<VCardPhotoType>(line, version) is not { } m) return (null, null);
                    org.Logo = new VCardPhoto
                    {
                        PhotoType = (VCardPhotoType)m.Type, Unnamed = m.Unnamed, Data = m.Data, Uri = m.Uri,
                        ValueLocation = m.Where
                    };
                    return ("LOGO", null);
                }
                case "TITLE": org.Title = Text(line, version); return ("TITLE", null);
                case "ROLE": org.Role = Text(line, version); return ("ROLE", null);
                case "ORG":
                {
                    // The units are one text split at ";"; the parts as read keep a ";" within one.
                    string[] parts = Components(RawText(line), version);
                    org.Organization = string.Join(";", parts);
                    org.Parts = parts;
                    return ("ORG", null);
                }
                case "AGENT":
                case "X-AGENT":
                {
                    var agent = org.Agent = new VCardAgent();
                    VCardValueLocation where = LocationOf(line, version);
                    if (where != VCardValueLocation.Inline)
                    {
                        agent.ValueLocation = where;
                        agent.Uri = line.Value.Trim();
                        return ("AGENT", null);
                    }
                    string nested = Text(line, version);
                    // 2.1 gives the agent's card on the lines after an empty AGENT value.
                    if (nested.Trim().Length == 0) return ("AGENT", null);
                    var cards = ReadText(nested, depth + 1, place + "'s agent, ");
                    agent.AgentCard = cards.Count > 0 ? cards[0] : null;
                    if (cards.Count == 0) { agent.Uri = nested.Trim(); agent.ValueLocation = VCardValueLocation.Uri; }
                    return ("AGENT", null);
                }
                case "RELATED":
                    if (!line.Has("TYPE", "agent")) return (null, null);
                    org.Agent = new VCardAgent { ValueLocation = VCardValueLocation.Uri, Uri = line.Value.Trim() };
                    return ("AGENT", null);
                default:
                    return null;
            }
        }

        // What explains the card: sound, note, product, revision, sort string, ids, links; null for a line of
        // another group.
        private static (object Slot, object Also)? Explanatory(VCardExplanatoryInfo info, VCardLine line,
                                                               string version)
        {
            switch (line.Name)
            {
                case "SOUND":
                {
                    if (Media<VCardSoundType>(line, version) is not { } m) return (null, null);
                    info.Sound = new VCardSound
                    {
                        SoundType = (VCardSoundType)m.Type, Unnamed = m.Unnamed, Data = m.Data, Uri = m.Uri,
                        ValueLocation = m.Where
                    };
                    return ("SOUND", null);
                }
                case "NOTE":
                    if (line.Taken.Array != null)
                        (info.Note, info.NoteRead) = (null, new VCardReadText(line.Taken, version, line.TakenQuoted));
                    else
                        info.Note = Text(line, version);
                    return ("NOTE", null);
                case "PRODID": info.ProdId = Text(line, version); return ("PRODID", null);
                case "REV":
                    if (TryDate(line.Value, out DateTime rev, out _, out _)) info.Revision = rev;
                    return ("REV", null);
                case "SORT-STRING":
                case "X-SORT-STRING":
                    info.SortString = Text(line, version);
                    return ("SORT-STRING", null);
                case "UID": info.Uid = Text(line, version); return ("UID", null);
                case "FBURL": case "X-FBURL": info.FbUrl = Text(line, version); return ("FBURL", null);
                case "URL":
                {
                    var url = new VCardUrl { Url = Text(line, version).Trim(), UrlType = Flags<VCardUrlType>(line) };
                    (info.Urls ??= new VCardUrlCollection()).Add(url);
                    return (url, null);
                }
                default:
                    return null;
            }
        }

        // The access class and the key; null for a line of another group.
        private static (object Slot, object Also)? Security(VCardContact card, VCardLine line, string version)
        {
            switch (line.Name)
            {
                case "CLASS":
                case "X-CLASS":
                    (card.Security ??= new VCardSecurity()).AccessClass = Text(line, version);
                    return ("CLASS", null);
                case "KEY":
                {
                    var sec = card.Security ??= new VCardSecurity();
                    string v = line.Value.Trim();
                    sec.Type = line.Param("TYPE").FirstOrDefault(t => !t.Contains('/')) ?? line.First("MEDIATYPE");
                    if (v.StartsWith("data:", StringComparison.OrdinalIgnoreCase) && v.Contains(";base64,"))
                    {
                        sec.Key = v.Substring(v.IndexOf(',') + 1);
                        sec.Encoding = TransferEncoding.Base64;
                        string media = v.Substring(5, v.IndexOf(';') - 5);
                        if (media.Contains('/')) sec.Type = media.Substring(media.IndexOf('/') + 1);
                    }
                    else if (line.Has("ENCODING", "b") || line.Has("ENCODING", "BASE64"))
                    {
                        sec.Key = new string(v.Where(c => !char.IsWhiteSpace(c)).ToArray());
                        sec.Encoding = TransferEncoding.Base64;
                    }
                    else { sec.Key = Text(line, version); sec.Encoding = TransferEncoding.SevenBit; }
                    return ("KEY", null);
                }
                default:
                    return null;
            }
        }

        private static string At(string[] parts, int i) => i < parts.Length && parts[i].Length > 0 ? parts[i] : null;
    }
}
