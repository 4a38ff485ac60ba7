// The stand-in's one container file for MAPI-style data: a tree of property bags (properties by
// tag, the named-property mapping, tables of child bags such as recipients, attachments, embedded
// messages or folders). Messages, templates and stores are written in it; it is not any other
// program's format.
using System;
using System.Collections.Generic;
using System.IO;
using System.Security.Cryptography;
using System.Text;

namespace Orvane.Email.Mapi
{
    /// <summary>One node of the tree: what it is, its properties, its named-property mapping and its
    /// child tables by name (in the order they were added).</summary>
    /// <remarks>A message is a bag of kind "message" (or "template") with the tables "recipients"
    /// (bags of kind "recipient") and "attachments" (kind "attachment"); an attachment that holds a
    /// message has it as the one row of its table "message". Other trees (folders of a store, say)
    /// name their own kinds and tables.</remarks>
    internal sealed class PropertyBag
    {
        public const string MessageKind = "message", TemplateKind = "template", RecipientKind = "recipient",
            AttachmentKind = "attachment", Recipients = "recipients", Attachments = "attachments", Embedded = "message";

        public PropertyBag(string kind) => Kind = kind ?? throw new ArgumentNullException(nameof(kind));

        public string Kind { get; }

        // Values of the kinds the file holds: string, byte[], short, int, long, bool, DateTime, double,
        // float, Guid, decimal, string[] and lists of these.
        public SortedDictionary<long, object> Properties { get; } = new();

        public List<NamedEntry> Named { get; } = new();

        public List<KeyValuePair<string, List<PropertyBag>>> Tables { get; } = new();

        public List<PropertyBag> Table(string name)
        {
            foreach (var t in Tables)
                if (t.Key == name)
                    return t.Value;
            var rows = new List<PropertyBag>();
            Tables.Add(new KeyValuePair<string, List<PropertyBag>>(name, rows));
            return rows;
        }

        // A table that may be missing: empty then.
        public IReadOnlyList<PropertyBag> Rows(string name)
        {
            foreach (var t in Tables)
                if (t.Key == name)
                    return t.Value;
            return Array.Empty<PropertyBag>();
        }
    }

    /// <summary>What a message and all it holds have taken of the limits of one message: its own
    /// properties, its recipients', attachments' and embedded messages'.</summary>
    internal sealed class MessageBudget
    {
        private readonly bool _write;
        private long _recipients, _attachments, _properties;

        private MessageBudget(bool write) => _write = write;

        // The budget a bag counts against: a message outside any other starts its own.
        public static MessageBudget Of(PropertyBag bag, MessageBudget outer, bool write) =>
            outer ?? (bag.Kind is PropertyBag.MessageKind or PropertyBag.TemplateKind ? new MessageBudget(write) : null);

        // Takes n properties (no table) or n rows of a table.
        public void Take(long n, string table)
        {
            (string what, long most, long taken) = table switch
            {
                null => ("properties", PropertyBagFile.MaxProperties, _properties += n),
                PropertyBag.Recipients => ("recipients", PropertyBagFile.MaxRows, _recipients += n),
                PropertyBag.Attachments => ("attachments", PropertyBagFile.MaxRows, _attachments += n),
                _ => (null, 0, 0),
            };
            if (what == null || taken <= most)
                return;
            if (_write)
                throw new InvalidOperationException($"the message holds more than {most} {what}, more than a message file holds");
            throw PropertyBagFile.Damaged($"its message holds more than {most} {what}, the most this library reads");
        }
    }

    /// <summary>A named property mapped to a tag: a property set with a numeric id or a name.</summary>
    internal readonly record struct NamedEntry(Guid PropertySet, long Id, string Name, long Tag);

    /// <summary>
    /// The file: a signature, the format version, the length of the content, the content and its
    /// SHA-256. A reader refuses what lacks the signature, a newer version, and content that is cut
    /// short, does not match its checksum or does not parse.
    /// </summary>
    internal static class PropertyBagFile
    {
        // The first byte is not ASCII and the line ends catch a transfer that rewrote them.
        private static readonly byte[] Signature = { 0x89, (byte)'O', (byte)'V', (byte)'B', (byte)'A', (byte)'G', 0x0D, 0x0A };
        public const ushort Version = 1;
        // Versions 2 and 3 are layouts of personal storages: a log of changes (Storage/StoreFile.cs).
        public const ushort LogVersion = 2;
        internal const int HeadLength = 8 + 2 + 2 + 8;
        private const int HashLength = 32;
        internal const int MaxDepth = 64;
        // The items of one list value: each costs far more in memory than its bytes in the file.
        public const int MaxListItems = 1 << 20;
        // What one message holds, with its recipients, attachments and embedded messages: far beyond
        // any real one, and each row and property costs far more in memory than its bytes in the file.
        public const int MaxRows = 100_000, MaxProperties = 1_000_000;

        private enum Kind : byte
        {
            String = 1, Bytes, Short, Int32, Long, Boolean, DateTime, Double, Float, Guid, Decimal, Strings, List,
        }

        /// <summary>Whether the data starts with the container's signature.</summary>
        public static bool HasSignature(ReadOnlySpan<byte> data) => data.StartsWith(Signature);

        internal static ReadOnlySpan<byte> SignatureBytes => Signature;

        // The kind of the root item (a message, a template, a store), read from the head of a file
        // whose first bytes are given; null when they do not reach it. Only storages are kept as a log.
        public static string RootKind(ReadOnlySpan<byte> data)
        {
            if (!HasSignature(data) || data.Length <= HeadLength)
                return null;
            if (Storage.Pst.StoreFile.IsLog(BitConverter.ToUInt16(data.Slice(8))))
                return Storage.Pst.StoreBags.StoreKind;
            int length = data[HeadLength];  // the root's kind is a short text: a one-byte length
            if (length > 0x7F || data.Length < HeadLength + 1 + length)
                return null;
            return Encoding.UTF8.GetString(data.Slice(HeadLength + 1, length));
        }

        public static bool HasSignature(Stream stream)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            long at = stream.CanSeek ? stream.Position : 0;
            var head = new byte[Signature.Length];
            int n = 0, got;
            while (n < head.Length && (got = stream.Read(head, n, head.Length - n)) > 0)
                n += got;
            if (stream.CanSeek)
                stream.Position = at;
            return HasSignature(head.AsSpan(0, n));
        }

        public static byte[] Write(PropertyBag root)
        {
            var content = new MemoryStream();
            using (var w = new BinaryWriter(content, Encoding.UTF8, true))
                WriteBag(w, root, 0);
            byte[] body = content.ToArray();
            var file = new MemoryStream(HeadLength + body.Length + HashLength);
            file.Write(Signature);
            file.Write(BitConverter.GetBytes(Version));
            file.Write(BitConverter.GetBytes((ushort)0));  // flags: none defined
            file.Write(BitConverter.GetBytes((long)body.Length));
            file.Write(body);
            file.Write(SHA256.HashData(body));
            return file.ToArray();
        }

        public static void Write(PropertyBag root, string fileName)
        {
            byte[] data = Write(root);  // before the file is made: a refusal leaves none
            File.WriteAllBytes(fileName ?? throw new ArgumentNullException(nameof(fileName)), data);
        }

        public static void Write(PropertyBag root, Stream stream)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            stream.Write(Write(root));
            stream.Flush();
        }

        // Most is the longest file taken: a message's is the message limit, which its head is held to
        // before the rest is read.
        public static PropertyBag Read(string fileName, long most = long.MaxValue)
        {
            using var file = new FileStream(fileName ?? throw new ArgumentNullException(nameof(fileName)),
                                            FileMode.Open, FileAccess.Read, FileShare.ReadWrite, 1);
            return Read(file, most);
        }

        public static PropertyBag Read(Stream stream, long most = long.MaxValue) => Read(ReadContainer(stream, most));

        private const string NoSignature = "not a message container of this library: the data lacks its signature";

        /// <summary>The container that starts the stream: refused after its first bytes when they are not
        /// the signature, then read as far as its head says it reaches and no further, so that a stream
        /// that does not end is not read whole.</summary>
        internal static byte[] ReadContainer(Stream stream, long most = long.MaxValue)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            var head = new byte[Storage.Pst.StoreFile.LogStart];  // the longest head of the layouts
            int n = stream.ReadAtLeast(head.AsSpan(0, Signature.Length), Signature.Length, false);
            if (!HasSignature(head.AsSpan(0, n)))
                throw new InvalidDataException(NoSignature);
            n += stream.ReadAtLeast(head.AsSpan(n, HeadLength - n), HeadLength - n, false);
            long end = n;  // a head that names no sound end: the checks of the reader say what is wrong
            ushort version = n == HeadLength ? BitConverter.ToUInt16(head, 8) : (ushort)0;
            if (version == Version && BitConverter.ToInt64(head, 12) is >= 0 and <= long.MaxValue - HeadLength - HashLength and var length)
                end = HeadLength + length + HashLength;
            else if (Storage.Pst.StoreFile.IsLog(version))
            {
                n += stream.ReadAtLeast(head.AsSpan(n), head.Length - n, false);
                end = Math.Max(Storage.Pst.StoreFile.NamedEnd(head.AsSpan(0, n)), n);
            }
            if (end > most)
                throw ReaderLimits.TooLong(most, "message container");
            return ReadTo(stream, head.AsSpan(0, n), end);
        }

        // The bytes read so far and the rest up to the end, in an array that grows only as data comes.
        private static byte[] ReadTo(Stream stream, ReadOnlySpan<byte> start, long end)
        {
            const int Step = 1 << 20;
            long most = Math.Min(end, Array.MaxLength);
            long known = stream.CanSeek ? start.Length + Math.Max(stream.Length - stream.Position, 0) : 0;
            var data = new byte[Math.Clamp(known, Math.Min(start.Length + Step, most), most)];
            start.CopyTo(data);
            int n = start.Length;
            while (n < most)
            {
                if (n == data.Length)
                    Array.Resize(ref data, (int)Math.Min(2L * n, most));
                int got = stream.Read(data, n, Math.Min(data.Length - n, Step));
                if (got <= 0)
                    break;
                n += got;
            }
            if (n == most && most < end)
                throw Damaged($"its head claims {end} bytes, more than a container of this library holds");
            return n == data.Length ? data : data[..n];
        }

        internal static byte[] ReadAll(Stream stream)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            if (stream.CanSeek)
            {
                // One copy of the data, not the two of a growing buffer and its array.
                long left = stream.Length - stream.Position;
                if (left >= 0 && left <= Array.MaxLength)
                {
                    var data = new byte[left];
                    int n = 0, got;
                    while (n < data.Length && (got = stream.Read(data, n, data.Length - n)) > 0)
                        n += got;
                    if (n == data.Length && stream.ReadByte() < 0)
                        return data;
                    var rest = new MemoryStream();
                    rest.Write(data, 0, n);
                    stream.CopyTo(rest);
                    return rest.ToArray();
                }
            }
            var copy = new MemoryStream();
            stream.CopyTo(copy);
            return copy.ToArray();
        }

        public static PropertyBag Read(byte[] data)
        {
            if (data == null)
                throw new ArgumentNullException(nameof(data));
            if (!HasSignature(data))
                throw new InvalidDataException(NoSignature);
            if (data.Length < HeadLength)
                throw Damaged("it ends inside its header");
            ushort version = BitConverter.ToUInt16(data, 8);
            if (Storage.Pst.StoreFile.IsLog(version))
                return Storage.Pst.StoreFile.Load(data).Root;
            if (version == 0 || version > Storage.Pst.StoreFile.Version)
                throw new InvalidDataException(
                    $"message container version {version} is not one this library reads (it reads versions {Version}, {LogVersion} and {Storage.Pst.StoreFile.Version})");
            long length = BitConverter.ToInt64(data, 12);
            if (length < 0 || length > data.Length - HeadLength - HashLength)
                throw Damaged("it ends before its content does");
            var body = new ReadOnlySpan<byte>(data, HeadLength, (int)length);
            if (!SHA256.HashData(body).AsSpan().SequenceEqual(data.AsSpan(HeadLength + (int)length, HashLength)))
                throw Damaged("its checksum does not match its content");
            try
            {
                using var r = new BinaryReader(new MemoryStream(data, HeadLength, (int)length, false), Encoding.UTF8);
                PropertyBag root = ReadBag(r, 0);
                if (r.BaseStream.Position != r.BaseStream.Length)
                    throw Damaged("data follows its content");
                return root;
            }
            catch (Exception e) when (e is EndOfStreamException or DecoderFallbackException or ArgumentException
                                        or FormatException or OverflowException)
            {
                throw Damaged(e.Message);
            }
        }

        internal static InvalidDataException Damaged(string why) => new("damaged message container: " + why);

        // ---- writing ---------------------------------------------------------------------------

        internal static void WriteBag(BinaryWriter w, PropertyBag bag, int depth, MessageBudget budget = null)
        {
            if (depth > MaxDepth)
                throw new InvalidOperationException($"the items nest deeper than {MaxDepth} levels");
            budget = MessageBudget.Of(bag, budget, write: true);
            budget?.Take(bag.Properties.Count, null);
            w.Write(bag.Kind);
            w.Write(bag.Properties.Count);
            foreach (var p in bag.Properties)
            {
                w.Write(p.Key);
                WriteValue(w, p.Value, p.Key);
            }
            w.Write(bag.Named.Count);
            foreach (NamedEntry n in bag.Named)
            {
                w.Write(n.PropertySet.ToByteArray());
                w.Write(n.Name != null);
                if (n.Name != null)
                    w.Write(n.Name);
                else
                    w.Write(n.Id);
                w.Write(n.Tag);
            }
            w.Write(bag.Tables.Count);
            foreach (var t in bag.Tables)
            {
                w.Write(t.Key);
                w.Write(t.Value.Count);
                budget?.Take(t.Value.Count, t.Key);
                foreach (PropertyBag row in t.Value)
                    WriteBag(w, row, depth + 1, budget);
            }
        }

        private static void WriteValue(BinaryWriter w, object v, long tag)
        {
            switch (v)
            {
                case string s: w.Write((byte)Kind.String); w.Write(s); break;
                case byte[] b: w.Write((byte)Kind.Bytes); w.Write(b.Length); w.Write(b); break;
                case short h: w.Write((byte)Kind.Short); w.Write(h); break;
                case int i: w.Write((byte)Kind.Int32); w.Write(i); break;
                case long l: w.Write((byte)Kind.Long); w.Write(l); break;
                case bool f: w.Write((byte)Kind.Boolean); w.Write(f); break;
                case DateTime d: w.Write((byte)Kind.DateTime); w.Write(d.ToBinary()); break;
                case double x: w.Write((byte)Kind.Double); w.Write(x); break;
                case float x: w.Write((byte)Kind.Float); w.Write(x); break;
                case Guid g: w.Write((byte)Kind.Guid); w.Write(g.ToByteArray()); break;
                case decimal m: w.Write((byte)Kind.Decimal); w.Write(m); break;
                case string[] a:
                    if (a.Length > MaxListItems)
                        throw TooLong(tag, a.Length);
                    w.Write((byte)Kind.Strings);
                    w.Write(a.Length);
                    foreach (string s in a)
                    {
                        w.Write(s != null);
                        if (s != null)
                            w.Write(s);
                    }
                    break;
                case System.Collections.IList list:
                    if (list.Count > MaxListItems)
                        throw TooLong(tag, list.Count);
                    w.Write((byte)Kind.List);
                    w.Write(list.Count);
                    foreach (object item in list)
                        WriteValue(w, item, tag);
                    break;
                default:
                    throw new NotSupportedException(
                        $"property 0x{tag:X8} holds a {v?.GetType().Name ?? "null"}, which a message file cannot hold");
            }
        }

        private static NotSupportedException TooLong(long tag, int n) =>
            new($"property 0x{tag:X8} holds a list of {n} items, more than the {MaxListItems} a message file holds in one value");

        // ---- reading ---------------------------------------------------------------------------

        // A list's count: it must fit the data left and the limit of items a value holds.
        private static int ListCount(BinaryReader r, int least)
        {
            int n = Count(r, least);
            if (n > MaxListItems)
                throw Damaged($"a list of {n} items is more than the {MaxListItems} one value may hold");
            return n;
        }

        private static readonly object True = true, False = false;

        private static int Count(BinaryReader r, int least)
        {
            int n = r.ReadInt32();
            long left = r.BaseStream.Length - r.BaseStream.Position;
            if (n < 0 || (long)n * least > left)
                throw Damaged($"a count of {n} does not fit the data");
            return n;
        }

        internal static PropertyBag ReadBag(BinaryReader r, int depth, MessageBudget budget = null)
        {
            if (depth > MaxDepth)
                throw Damaged($"its items nest deeper than {MaxDepth} levels");
            var bag = new PropertyBag(r.ReadString());
            budget = MessageBudget.Of(bag, budget, write: false);
            int properties = Count(r, 9);
            budget?.Take(properties, null);
            for (int i = properties; i > 0; i--)
            {
                long tag = r.ReadInt64();
                bag.Properties[tag] = ReadValue(r, 0);
            }
            for (int i = Count(r, 25); i > 0; i--)
            {
                var set = new Guid(r.ReadBytes(16));
                bool named = r.ReadBoolean();
                string name = named ? r.ReadString() : null;
                long id = named ? -1 : r.ReadInt64();
                bag.Named.Add(new NamedEntry(set, id, name, r.ReadInt64()));
            }
            for (int i = Count(r, 5); i > 0; i--)
            {
                string table = r.ReadString();
                List<PropertyBag> rows = bag.Table(table);
                int n = Count(r, 13);
                budget?.Take(n, table);
                for (int j = n; j > 0; j--)
                    rows.Add(ReadBag(r, depth + 1, budget));
            }
            return bag;
        }

        private static object ReadValue(BinaryReader r, int depth)
        {
            if (depth > MaxDepth)
                throw Damaged("its values nest too deep");
            byte kind = r.ReadByte();
            switch ((Kind)kind)
            {
                case Kind.String: return r.ReadString();
                case Kind.Bytes: return Exactly(r, Count(r, 1));
                case Kind.Short: return r.ReadInt16();
                case Kind.Int32: return r.ReadInt32();
                case Kind.Long: return r.ReadInt64();
                case Kind.Boolean: return r.ReadBoolean() ? True : False;
                case Kind.DateTime: return DateTime.FromBinary(r.ReadInt64());
                case Kind.Double: return r.ReadDouble();
                case Kind.Float: return r.ReadSingle();
                case Kind.Guid: return new Guid(Exactly(r, 16));
                case Kind.Decimal: return r.ReadDecimal();
                case Kind.Strings:
                    var a = new string[ListCount(r, 1)];
                    for (int i = 0; i < a.Length; i++)
                        a[i] = r.ReadBoolean() ? r.ReadString() : null;
                    return a;
                case Kind.List:
                    // An item takes two bytes at least: its kind and a boolean.
                    int count = ListCount(r, 2);
                    var list = new List<object>(count);
                    for (int i = count; i > 0; i--)
                        list.Add(ReadValue(r, depth + 1));
                    return list;
                default:
                    throw Damaged($"a value of unknown kind {kind}");
            }
        }

        private static byte[] Exactly(BinaryReader r, int n)
        {
            byte[] b = r.ReadBytes(n);
            return b.Length == n ? b : throw new EndOfStreamException("the data ends inside a value");
        }
    }
}
