// The lines of a loaded card, kept so that saving it changes only what was edited: a line the
// model has no place for is written back as read, and so is a line whose model part still reads
// as it did after loading; a part that changed is written anew in the place of its first line.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace Orvane.Email.PersonalInfo.VCard
{
    // One parameter as written: its key as read (null: a bare 2.1 value), its known name and values.
    internal sealed record VCardParam(string Key, string Norm, List<string> Values);

    internal static class VCardKept
    {
        internal sealed class Line
        {
            public string Group, Name, Upper;
            public List<VCardParam> Params;
            // The value as read, escapes and all; null where the model writes the value (media,
            // an agent), so that a large photo is not held twice. A long text is held as its bytes, its
            // text made (not kept) each time it is asked for.
            public string Value
            {
                get => value ?? (ValueBytes.Array == null ? null
                    : Quoted ? VCardReadText.Made(ValueBytes, true, false) : Encoding.UTF8.GetString(ValueBytes));
                set => this.value = value;
            }

            private string value;
            public bool HasValue => value != null || ValueBytes.Array != null;
            public ArraySegment<byte> ValueBytes;
            public bool Quoted;  // the bytes are quoted-printable
            // Where folds stood among a long value's bytes.
            public List<(int At, string Blank)> ValueSeams;

            // A long value's line as read (its head and its value, its folds put back), as bytes: a fold may
            // split a character.
            public byte[] BytesAsRead()
            {
                int head = Encoding.UTF8.GetByteCount(Prefix);
                var bytes = new byte[head + ValueBytes.Count + (ValueSeams?.Sum(s => s.Blank.Length) ?? 0)];
                Encoding.UTF8.GetBytes(Prefix, bytes);
                int from = 0, n = head;
                foreach (var (at, blank) in ValueSeams ?? new())
                {
                    ValueBytes.AsSpan(from, at - from).CopyTo(bytes.AsSpan(n));
                    n += at - from;
                    n += Encoding.ASCII.GetBytes(blank, bytes.AsSpan(n));
                    from = at;
                }
                ValueBytes.AsSpan(from).CopyTo(bytes.AsSpan(n));
                return bytes;
            }
            public bool Binary;
            // The model parts the line feeds (an address and the label riding on it); null: none.
            public object Slot, Also;
            // What the model held of those parts when the card was read, and the bytes of its media.
            public string Print;
            public object Held;
            // The line as read (see VCardLine), written back while it is unchanged and the version the
            // same; a line that is its header and its value as read holds only the header (Prefix).
            public string Raw, Head, Prefix;
            public byte[] RawBytes;
            public List<(int At, string Blank)> Layout;
            public ulong Hash;
            public int Size;
            // A medium's value was followed by a blank line (2.1's end of base64).
            public bool Blank;

            // The line as read, its value's blanks and breaks put back among the characters of the
            // value given (as the model writes it); null when those characters are not the ones read.
            public string Relaid(string value)
            {
                if (Head is null) return null;
                var bare = new StringBuilder(value.Length);
                foreach (char c in value)
                    if (c is not (' ' or '\t' or '\r' or '\n')) bare.Append(c);
                byte[] b = Encoding.UTF8.GetBytes(bare.ToString());
                ulong hash = VCardLineReader.Fnv;
                foreach (byte x in b) hash = (hash ^ x) * VCardLineReader.FnvPrime;
                if (b.Length != Size || hash != Hash || b.Length != bare.Length) return null;
                var o = new StringBuilder(Head, Head.Length + value.Length + Layout.Count * 4);
                string s = bare.ToString();
                int at = 0, n = 0;
                foreach (var (where, blank) in Layout)
                {
                    // Characters, not bytes: the value of a medium is ASCII (else the hash differs).
                    o.Append(s, at, where - n).Append(blank);
                    at += where - n;
                    n = where;
                }
                return o.Append(s, at, s.Length - at).ToString();
            }
        }

        private static readonly HashSet<string> Media = new HashSet<string> { "PHOTO", "LOGO", "SOUND", "AGENT" };

        public static Line Of(VCardLine line, object slot, object also)
        {
            bool binary = line.Has("ENCODING", "b") || line.Has("ENCODING", "BASE64");
            bool modelled = slot is string s && (Media.Contains(s) || (s == "KEY" && binary));
            var kept = new Line
            {
                Group = line.Group, Name = line.Spelled, Upper = line.Name, Params = line.Pieces, Slot = slot,
                Also = also, Binary = binary,
                Value = modelled || line.Taken.Array != null ? null
                    : binary ? string.Concat(line.Value.Where(c => !char.IsWhiteSpace(c))) : line.Value,
                Raw = line.Raw, RawBytes = line.RawBytes, Head = line.Head, Layout = line.Layout, Hash = line.Hash,
                Size = line.Size, Blank = line.Blank,
            };
            if (line.Taken.Array != null)
            {
                (kept.ValueBytes, kept.ValueSeams, kept.Quoted) = (line.Taken, line.TakenSeams, line.TakenQuoted);
                kept.Prefix = line.TakenPrefix is null ? null : Shared(line, line.TakenPrefix);
                return kept;
            }
            string raw = kept.Raw, value = kept.Value;
            if (raw != null && value != null && raw.Length > value.Length && raw[raw.Length - value.Length - 1] == ':'
                && raw.EndsWith(value, StringComparison.Ordinal))
                (kept.Prefix, kept.Raw) = (Shared(line, raw.Substring(0, raw.Length - value.Length)), null);
            return kept;
        }

        private static string Shared(VCardLine line, string header) => line.Source?.Shared(header) ?? header;

        /// <summary>The lines of a card as read, in order. A short line the model has no part for (an extension)
        /// is held as its bytes, among those of the others, and made a Line each time it is asked for: a card of
        /// very many such lines holds no objects for each. The other lines are held as Lines.</summary>
        internal sealed class Lines : IEnumerable<Line>
        {
            // The longest line held as its bytes; blocks of them grow to the largest size.
            internal const int Short = 4096;
            private const int Largest = 1 << 16;

            private readonly List<Line> full = new();
            private readonly List<byte[]> blocks = new();
            private int used;
            // Each line in order: a Line's index in `full`, as its complement; else its block, where its bytes
            // start in it and their count.
            private readonly List<long> order = new();

            // The lines held as Lines (those that feed the model among them).
            public IEnumerable<Line> Full => full;

            public void Add(Line line)
            {
                order.Add(~(long)full.Count);
                full.Add(line);
            }

            // A short line as read (one physical line, without its line end); false for one too long to be.
            public bool AddRead(ReadOnlySpan<byte> bytes)
            {
                if (bytes.Length > Short)
                    return false;
                if (blocks.Count == 0 || used + bytes.Length > blocks[^1].Length)
                {
                    int size = blocks.Count == 0 ? 512 : Math.Min(Largest, 2 * blocks[^1].Length);
                    blocks.Add(new byte[Math.Max(size, bytes.Length)]);
                    used = 0;
                }
                bytes.CopyTo(blocks[^1].AsSpan(used));
                order.Add((long)(blocks.Count - 1) << 32 | (long)used << 16 | (long)bytes.Length);
                used += bytes.Length;
                return true;
            }

            public IEnumerator<Line> GetEnumerator()
            {
                foreach (long at in order)
                    yield return at < 0 ? full[(int)~at]
                        : Made(blocks[(int)(at >> 32)].AsSpan((int)(at >> 16) & 0xFFFF, (int)at & 0xFFFF));
            }

            System.Collections.IEnumerator System.Collections.IEnumerable.GetEnumerator() => GetEnumerator();

            // The line of those bytes as the reader made it: its head parsed, its value the text after the colon
            // that ends the head (one in quotes does not).
            private static Line Made(ReadOnlySpan<byte> bytes)
            {
                string raw = Encoding.UTF8.GetString(bytes);
                int colon = VCardReader.HeadEnd(raw);
                VCardLine line = VCardReader.Parse(raw.Substring(0, colon));
                line.Decoded(raw.Substring(colon + 1));
                line.Raw = raw;
                return Of(line, null, null);
            }
        }

        // The card is read whole: each line notes what its parts hold now.
        public static void Seal(VCardContact card, string version)
        {
            card.Kept ??= new Lines();
            card.ReadVersion = version;
            var prints = new VCardWriter.Prints(card, version);
            foreach (Line k in card.Kept.Full.Where(k => k.Slot != null))
                (k.Print, k.Held) = (prints.Of(k.Slot, k.Also), VCardWriter.Prints.HeldOf(card, k.Slot));
        }

        // Parameters the model writes itself for a property it reads; the others ride along as read.
        public static bool Owned(string property, string key, string value)
        {
            switch (key)
            {
                case "CHARSET": case "ENCODING": case "VALUE": return true;
                case "PREF": return Entries.ContainsKey(property);
                case "LABEL": return property == "ADR";
                case "MEDIATYPE": return Media.Contains(property) || property == "KEY";
                case "TYPE":
                    if (Media.Contains(property) || property == "KEY") return true;
                    if (property == "RELATED") return value.Equals("agent", StringComparison.OrdinalIgnoreCase);
                    return Entries.TryGetValue(property, out Type flags) && value.Length > 0 && char.IsLetter(value[0])
                        && Enum.TryParse(flags, value.Replace("-", ""), true, out _);
                default: return false;
            }
        }

        private static readonly Dictionary<string, Type> Entries = new Dictionary<string, Type>
        {
            ["ADR"] = typeof(VCardDeliveryAddressType), ["LABEL"] = typeof(VCardDeliveryAddressType),
            ["TEL"] = typeof(VCardTelephoneType), ["EMAIL"] = typeof(VCardEmailType), ["URL"] = typeof(VCardUrlType),
        };

        // Properties that an older version lacks are extensions there.
        private static readonly HashSet<string> FourOnly = new HashSet<string>
            { "ANNIVERSARY", "GENDER", "KIND", "LANG", "RELATED", "MEMBER", "CLIENTPIDMAP", "XML" };
        private static readonly HashSet<string> ThreeOn = new HashSet<string>
            { "CATEGORIES", "IMPP", "SOURCE", "NAME", "PROFILE" };

        public static string NameIn(string name, string version, bool same)
        {
            if (same) return name;
            string upper = name.ToUpperInvariant();
            if (version != "4.0" && FourOnly.Contains(upper)) return "X-" + name;
            if (version == "2.1" && ThreeOn.Contains(upper)) return "X-" + name;
            return name;
        }

        // A parameter in the form of the version written: 2.1 gives types bare and knows no quotes.
        public static string Text(VCardParam p, string version, bool same)
        {
            if (p.Key is null && (same || version == "2.1")) return string.Join(";", p.Values);
            if (version == "2.1")
                return p.Norm == "TYPE" ? string.Join(";", p.Values)
                    : string.Join(";", p.Values.Select(v => p.Norm + "=" + v));
            return (same ? p.Key ?? p.Norm : p.Norm) + "=" + string.Join(",", p.Values.Select(Quoted));
        }

        private static string Quoted(string v) =>
            v.IndexOfAny(new[] { ':', ';', ',' }) >= 0 ? "\"" + v.Replace("\"", "'") + "\"" : v;
    }
}
