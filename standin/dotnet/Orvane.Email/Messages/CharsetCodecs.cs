using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Compression;
using System.Text;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// Charsets read by tables made at build time from Python's codecs (tools/charsets/gen_charsets.py):
    /// those that no encoding of the runtime reads as Python does. A table is a trie over the bytes; a
    /// codec that shifts between sets by escapes (ISO 2022, HZ) has one for each set it designates.
    /// Bytes no unit starts with read as one U+FFFD each, a unit cut short by the end as one, as
    /// Python's codecs read them.
    /// </summary>
    internal sealed class CodecTable : Encoding
    {
        private const string Resource = "Orvane.Email.charsets.bin";
        private const uint None = 0, Char = 1, Node = 2, Text = 3;
        private const int G0 = 0, G2 = 1, SingleShift = 2, Literal = 3;

        private sealed class Codec
        {
            internal string Name;
            internal int Offset, Length;
            internal Tables Tables;  // read when first used
        }

        private sealed class Trie
        {
            internal uint[] Nodes;  // 256 entries a node, the first the root
            internal string[] Texts;
        }

        private sealed class Escape
        {
            internal byte[] Bytes;
            internal int Kind, Target;
        }

        private sealed class Tables
        {
            internal bool Shifts;
            internal int Initial, Back = -1;
            internal Trie[] Sets;
            internal Escape[] Escapes = Array.Empty<Escape>();
            internal string[] Literals = Array.Empty<string>();
            internal int[] Writing = Array.Empty<int>();  // of each set, the escape that designates it when written
            internal int MaxUnit = 1;
            internal (string Text, int Escape, byte[] Bytes)[] Extra;
            private Dictionary<string, (int Escape, byte[] Bytes)> _written;

            // What the codec writes for each text it has: marked units of the tries, then the others.
            internal Dictionary<string, (int Escape, byte[] Bytes)> Written
            {
                get
                {
                    if (_written != null)
                        return _written;
                    var written = new Dictionary<string, (int, byte[])>(StringComparer.Ordinal);
                    for (int s = 0; s < Sets.Length; s++)
                    {
                        int escape = Shifts && s != Initial ? (s < Writing.Length ? Writing[s] : -1) : -1;
                        if (Shifts && s != Initial && escape < 0)
                            continue;
                        Walk(Sets[s], 0, new List<byte>(), escape, written);
                    }
                    foreach ((string text, int escape, byte[] bytes) in Extra)
                        written[text] = (escape, bytes);
                    return _written = written;
                }
            }

            private static void Walk(Trie trie, int node, List<byte> path,
                                     int escape, Dictionary<string, (int, byte[])> written)
            {
                for (int b = 0; b < 256; b++)
                {
                    uint entry = trie.Nodes[node * 256 + b];
                    path.Add((byte)b);
                    if (entry >> 30 == Node)
                        Walk(trie, (int)(entry & 0x1FFFFFFF), path, escape, written);
                    else if (entry >> 30 != None && (entry & (1u << 29)) != 0)
                        written.TryAdd(TextOf(trie, entry), (escape, path.ToArray()));
                    path.RemoveAt(path.Count - 1);
                }
            }
        }

        private static readonly Lazy<(Dictionary<string, Codec> Labels, Dictionary<string, Codec> Names)> Index =
            new(ReadIndex);

        private static Stream Open() =>
            typeof(CodecTable).Assembly.GetManifestResourceStream(Resource) ??
            throw new InvalidOperationException($"the charset tables ({Resource}) are missing from the library");

        // Each label of each codec, in Python's normal form of a label, and each codec by its name.
        private static (Dictionary<string, Codec>, Dictionary<string, Codec>) ReadIndex()
        {
            var labels = new Dictionary<string, Codec>(StringComparer.Ordinal);
            var names = new Dictionary<string, Codec>(StringComparer.OrdinalIgnoreCase);
            using var reader = new BinaryReader(Open());
            if (reader.ReadUInt32() != 0x3153434F)  // "OCS1"
                throw new InvalidDataException("the charset tables are of another form than the library reads");
            int count = reader.ReadUInt16();
            var codecs = new Codec[count];
            for (int i = 0; i < count; i++)
            {
                var codec = codecs[i] = new Codec { Name = Ascii(reader) };
                names[codec.Name] = codec;
                for (int n = reader.ReadByte(); n > 0; n--)
                    labels[Ascii(reader)] = codec;
                codec.Length = reader.ReadInt32();
            }
            int at = (int)reader.BaseStream.Position;
            foreach (Codec codec in codecs)
            {
                codec.Offset = at;
                at += codec.Length;
            }
            return (labels, names);
        }

        private static string Ascii(BinaryReader reader) =>
            Encoding.ASCII.GetString(reader.ReadBytes(reader.ReadByte()));

        private static Tables Load(Codec codec)
        {
            lock (codec)
            {
                if (codec.Tables != null)
                    return codec.Tables;
                using Stream stream = Open();
                stream.Position = codec.Offset;
                var packed = new byte[codec.Length];
                stream.ReadExactly(packed);
                using var reader =
                    new BinaryReader(new ZLibStream(new MemoryStream(packed), CompressionMode.Decompress));
                var t = new Tables { Shifts = reader.ReadByte() == 1 };
                if (t.Shifts)
                {
                    t.Initial = reader.ReadUInt16();
                    t.Sets = new Trie[reader.ReadUInt16()];
                    for (int i = 0; i < t.Sets.Length; i++)
                        t.Sets[i] = ReadTrie(reader);
                    t.Escapes = new Escape[reader.ReadByte()];
                    for (int i = 0; i < t.Escapes.Length; i++)
                    {
                        t.Escapes[i] = new Escape { Bytes = reader.ReadBytes(reader.ReadByte()) };
                        t.Escapes[i].Kind = reader.ReadByte();
                        t.Escapes[i].Target = reader.ReadUInt16();
                    }
                    t.Literals = ReadTexts(reader);
                    t.Writing = new int[reader.ReadUInt16()];
                    for (int i = 0; i < t.Writing.Length; i++)
                        t.Writing[i] = reader.ReadSByte();
                    t.Back = reader.ReadSByte();
                }
                else
                    t.Sets = new[] { ReadTrie(reader) };
                t.Extra = new (string, int, byte[])[reader.ReadInt32()];
                for (int i = 0; i < t.Extra.Length; i++)
                {
                    string text = ReadText(reader);
                    int escape = reader.ReadSByte();
                    t.Extra[i] = (text, escape, reader.ReadBytes(reader.ReadByte()));
                }
                foreach (Trie trie in t.Sets)
                    t.MaxUnit = Math.Max(t.MaxUnit, trie.Nodes.Length / 256);
                t.MaxUnit = Math.Min(t.MaxUnit, 4);
                return codec.Tables = t;
            }
        }

        private static Trie ReadTrie(BinaryReader reader)
        {
            var nodes = new uint[reader.ReadInt32() * 256];
            for (int i = 0; i < nodes.Length; i++)
                nodes[i] = reader.ReadUInt32();
            return new Trie { Nodes = nodes, Texts = ReadTexts(reader) };
        }

        private static string[] ReadTexts(BinaryReader reader)
        {
            var texts = new string[reader.ReadInt32()];
            for (int i = 0; i < texts.Length; i++)
                texts[i] = ReadText(reader);
            return texts;
        }

        private static string ReadText(BinaryReader reader)
        {
            int n = reader.ReadByte();
            return Encoding.Unicode.GetString(reader.ReadBytes(n * 2));
        }

        private static string TextOf(Trie trie, uint entry) =>
            entry >> 30 == Char ? char.ConvertFromUtf32((int)(entry & 0x1FFFFF)) : trie.Texts[entry & 0x1FFFFFFF];

        /// <summary>The codec of a label as Python's codecs look it up, where one of the tables reads it;
        /// else null.</summary>
        private static Codec Of(string label)
        {
            string normal = Charsets.PythonNormal(label);
            Dictionary<string, Codec> index = Index.Value.Labels;
            return index.TryGetValue(normal, out Codec codec) || index.TryGetValue(normal.Replace('.', '_'), out codec)
                ? codec : null;
        }

        /// <summary>The name a label's codec goes by here, where one of the tables reads it; else null.</summary>
        public static string Name(string label) => Of(label)?.Name;

        /// <summary>Whether a name is the name of one of the tables (see Charsets.Canonical).</summary>
        public static bool IsName(string name) => Index.Value.Names.ContainsKey(name);

        /// <summary>The encoding of a table by its name, with the fallbacks given; null for any other name.</summary>
        public static Encoding Find(string name, EncoderFallback encoderFallback, DecoderFallback decoderFallback) =>
            Index.Value.Names.TryGetValue(name, out Codec codec)
                ? new CodecTable(codec, encoderFallback, decoderFallback) : null;

        private readonly Codec _codec;

        private CodecTable(Codec codec, EncoderFallback encoderFallback, DecoderFallback decoderFallback)
            : base(0, encoderFallback, decoderFallback) => _codec = codec;

        private Tables T => _codec.Tables ?? Load(_codec);

        public override string WebName => _codec.Name;
        public override string BodyName => _codec.Name;
        public override string HeaderName => _codec.Name;
        public override string EncodingName => _codec.Name;
        public override bool IsSingleByte => !T.Shifts && T.Sets[0].Nodes.Length == 256;

        public override int GetMaxCharCount(int byteCount) =>
            (byteCount + 1) * Math.Max(2, DecoderFallback.MaxCharCount);

        public override int GetMaxByteCount(int charCount)
        {
            int escape = 0;
            foreach (Escape e in T.Escapes)
                escape = Math.Max(escape, e.Bytes.Length);
            int unit = Math.Max(4, escape + T.MaxUnit);
            return (charCount + 1) * unit * Math.Max(1, EncoderFallback.MaxCharCount);
        }

        public override int GetCharCount(byte[] bytes, int index, int count) => Decode(bytes, index, count, null, 0);

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex) =>
            Decode(bytes, byteIndex, byteCount, chars, charIndex);

        public override int GetByteCount(char[] chars, int index, int count) => Encode(chars, index, count, null, 0);

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex) =>
            Encode(chars, charIndex, charCount, bytes, byteIndex);

        // Reads the bytes into chars (counts them where chars is null).
        private int Decode(byte[] bytes, int index, int count, char[] chars, int at)
        {
            Tables t = T;
            int n = 0, end = index + count;
            int g0 = t.Shifts ? t.Initial : 0, g2 = -1;
            DecoderFallbackBuffer fallback = null;
            for (int i = index; i < end;)
            {
                if (t.Shifts && MatchEscape(t, bytes, i, end) is Escape e)
                {
                    i += e.Bytes.Length;
                    if (Shift(t, e, bytes, ref i, end, ref g0, ref g2) is string shifted)
                        Put(shifted);
                    continue;
                }
                Trie trie = t.Sets[g0];
                int next = Unit(trie, bytes, i, end, out uint entry);
                if (next < 0)
                {
                    Unread(bytes, i, end - i);  // cut short by the end
                    i = end;
                }
                else if (entry >> 30 == None)
                {
                    Unread(bytes, i, 1);
                    i++;
                }
                else
                {
                    Put(TextOf(trie, entry));
                    i = next;
                }
            }
            return n;

            void Put(string text)
            {
                if (chars != null)
                {
                    if (at + n + text.Length > chars.Length)
                        throw new ArgumentException("the buffer is too small for the text", nameof(chars));
                    text.CopyTo(0, chars, at + n, text.Length);
                }
                n += text.Length;
            }

            void Unread(byte[] source, int from, int length)
            {
                fallback ??= DecoderFallback.CreateFallbackBuffer();
                if (!fallback.Fallback(source.AsSpan(from, length).ToArray(), from - index))
                    return;
                for (char c; (c = fallback.GetNextChar()) != '\0';)
                {
                    if (chars != null)
                        chars[at + n] = c;
                    n++;
                }
            }
        }

        // The entry of the unit that starts at i, and where the bytes after it start; -1 where the end
        // cuts it short. An entry of no text stands for the first byte alone.
        private static int Unit(Trie trie, byte[] bytes, int i, int end, out uint entry)
        {
            int node = 0;
            while (true)
            {
                entry = trie.Nodes[node * 256 + bytes[i]];
                i++;
                if (entry >> 30 != Node)
                    return i;
                if (i == end)
                    return -1;
                node = (int)(entry & 0x1FFFFFFF);
            }
        }

        // What an escape does: designates a set to G0 or G2, puts a text, or reads the next byte in G2.
        private static string Shift(Tables t, Escape e, byte[] bytes, ref int i, int end, ref int g0, ref int g2)
        {
            switch (e.Kind)
            {
                case G0:
                    g0 = e.Target;
                    return null;
                case G2:
                    g2 = e.Target;
                    return null;
                case Literal:
                    return t.Literals[e.Target];
                default:  // a single shift
                    if (g2 < 0 || i >= end || t.Sets[g2].Nodes[bytes[i]] >> 30 == None)
                        return null;
                    return TextOf(t.Sets[g2], t.Sets[g2].Nodes[bytes[i++]]);
            }
        }

        private static Escape MatchEscape(Tables t, byte[] bytes, int i, int end)
        {
            Escape found = null;
            foreach (Escape e in t.Escapes)
                if (e.Bytes[0] == bytes[i] && (found == null || e.Bytes.Length > found.Bytes.Length) &&
                    e.Bytes.Length <= end - i && bytes.AsSpan(i, e.Bytes.Length).SequenceEqual(e.Bytes))
                    found = e;
            return found;
        }

        // Writes the chars as the codec writes them (counts the bytes where bytes is null): the longest
        // text it has a unit for at each place, the escape of its set before it where the set changes,
        // and the escape back to the initial set at the end. A character it has none for goes to the
        // encoder fallback, which refuses it or puts its replacement.
        private int Encode(char[] chars, int index, int count, byte[] bytes, int at)
        {
            Tables t = T;
            Dictionary<string, (int Escape, byte[] Bytes)> written = t.Written;
            int n = 0, current = -1, end = index + count;
            for (int i = index; i < end;)
            {
                int width = char.IsHighSurrogate(chars[i]) && i + 1 < end && char.IsLowSurrogate(chars[i + 1]) ? 2 : 1;
                (int Escape, byte[] Bytes) unit = default;
                bool found = false;
                // A text of two characters written as one unit (a letter and its combining mark).
                if (i + width < end)
                {
                    int next = char.IsHighSurrogate(chars[i + width]) && i + width + 1 < end ? 2 : 1;
                    if (written.TryGetValue(new string(chars, i, width + next), out unit))
                    {
                        found = true;
                        width += next;
                    }
                }
                if (!found && written.TryGetValue(new string(chars, i, width), out unit))
                    found = true;
                if (found)
                {
                    Unit(unit.Escape, unit.Bytes);
                    i += width;
                    continue;
                }
                EncoderFallbackBuffer fallback = EncoderFallback.CreateFallbackBuffer();
                if (width == 2)
                    fallback.Fallback(chars[i], chars[i + 1], i - index);
                else
                    fallback.Fallback(chars[i], i - index);
                for (char c; (c = fallback.GetNextChar()) != '\0';)
                    if (written.TryGetValue(c.ToString(), out var replaced))
                        Unit(replaced.Escape, replaced.Bytes);
                    else
                        Unit(-1, new[] { (byte)'?' });
                i += width;
            }
            if (current >= 0 && t.Back >= 0)
                Put(t.Escapes[t.Back].Bytes);
            return n;

            void Unit(int escape, byte[] unitBytes)
            {
                if (escape >= 0 && escape != current)
                    Put(t.Escapes[escape].Bytes);
                else if (escape < 0 && current >= 0 && t.Back >= 0)
                    Put(t.Escapes[t.Back].Bytes);
                current = escape;
                Put(unitBytes);
            }

            void Put(byte[] b)
            {
                if (bytes != null)
                {
                    if (at + n + b.Length > bytes.Length)
                        throw new ArgumentException("the buffer is too small for the bytes", nameof(bytes));
                    b.CopyTo(bytes, at + n);
                }
                n += b.Length;
            }
        }
    }

    /// <summary>
    /// UTF-8 whose text may start with a byte-order mark, which is no text (Python's utf-8-sig); written
    /// without one, which reads alike.
    /// </summary>
    internal sealed class SignedUtf8 : Encoding
    {
        internal const string Label = "utf-8-sig";
        internal static ReadOnlySpan<byte> Signature => new byte[] { 0xEF, 0xBB, 0xBF };

        private readonly Encoding _utf8;

        internal SignedUtf8(EncoderFallback encoderFallback, DecoderFallback decoderFallback)
            : base(0, encoderFallback, decoderFallback) =>
            _utf8 = Encoding.GetEncoding(65001, encoderFallback, decoderFallback);

        public override string WebName => Label;
        public override string BodyName => Label;
        public override string HeaderName => Label;
        public override string EncodingName => Label;

        public override int GetByteCount(char[] chars, int index, int count) => _utf8.GetByteCount(chars, index, count);
        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex) =>
            _utf8.GetBytes(chars, charIndex, charCount, bytes, byteIndex);
        public override int GetCharCount(byte[] bytes, int index, int count) => _utf8.GetCharCount(bytes, index, count);
        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex) =>
            _utf8.GetChars(bytes, byteIndex, byteCount, chars, charIndex);
        public override int GetMaxByteCount(int charCount) => _utf8.GetMaxByteCount(charCount);
        public override int GetMaxCharCount(int byteCount) => _utf8.GetMaxCharCount(byteCount);
    }
}
