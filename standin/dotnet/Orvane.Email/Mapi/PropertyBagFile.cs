// The stand-in's one container file for MAPI-style data: a tree of property bags (properties by
// tag, the named-property mapping, tables of child bags such as recipients, attachments, embedded
// messages or folders). Messages, templates and stores are written in it; it is not any other
// program's format.
using System;
using System.Buffers.Binary;
using System.Collections.Generic;
using System.IO;
using System.Linq;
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
        // The other tree the container holds: a personal storage's, of folders and their message entries.
        public const string StoreKind = "store", FolderKind = "folder", EntryKind = "entry", Folders = "folders",
            Messages = "messages";

        private BagProperties _properties;
        private List<NamedEntry> _named;
        private List<KeyValuePair<string, List<PropertyBag>>> _tables;

        public PropertyBag(string kind) : this(kind, null) { }

        internal PropertyBag(string kind, BagProperties properties)
        {
            Kind = kind ?? throw new ArgumentNullException(nameof(kind));
            _properties = properties;
        }

        public string Kind { get; }

        // Values of the kinds the file holds: string, byte[], short, int, long, bool, DateTime, double,
        // float, Guid, decimal, string[] and lists of these.
        public BagProperties Properties => _properties ??= new();

        /// <summary>The properties and the named-property mappings replaced by those given.</summary>
        internal void SetProperties(BagProperties properties, IReadOnlyList<NamedEntry> named)
        {
            _properties = properties;
            if (_named != null || named.Count > 0)
            {
                Named.Clear();
                Named.AddRange(named);
            }
        }

        // Whether it holds a property or a named-property mapping; asking makes neither.
        internal bool HoldsProperties => _properties?.Count > 0 || _named?.Count > 0;

        // The properties, the mapping and the tables are made when first asked for: many rows have none.
        public List<NamedEntry> Named => _named ??= new();

        internal IReadOnlyList<NamedEntry> NamedOrNone
            => (IReadOnlyList<NamedEntry>)_named ?? Array.Empty<NamedEntry>();

        // How many it holds, asked without the empty list's interface (which a first open would compile).
        internal int NamedCount => _named?.Count ?? 0;

        public List<KeyValuePair<string, List<PropertyBag>>> Tables
        {
            get
            {
                Unfold();
                return _tables ??= new();
            }
        }

        internal IReadOnlyList<KeyValuePair<string, List<PropertyBag>>> TablesOrNone
        {
            get
            {
                Unfold();
                return (IReadOnlyList<KeyValuePair<string, List<PropertyBag>>>)_tables
                    ?? Array.Empty<KeyValuePair<string, List<PropertyBag>>>();
            }
        }

        // A table kept elsewhere (a storage folder's entries, in the index they were read from) is
        // made when it or the tables as a whole are first asked for.
        private string _folded;
        private Action<PropertyBag> _unfold;

        internal void Fold(string table, Action<PropertyBag> unfold) => (_folded, _unfold) = (table, unfold);

        internal bool IsFolded => _unfold != null;

        private void Unfold(string table = null)
        {
            if (_unfold == null || table != null && table != _folded)
                return;
            Action<PropertyBag> unfold = _unfold;
            (_folded, _unfold) = (null, null);
            unfold(this);
        }

        public List<PropertyBag> Table(string name) => Table(name, 0);

        internal List<PropertyBag> Table(string name, int capacity)
        {
            Unfold(name);
            _tables ??= new();
            foreach (var t in _tables)
                if (t.Key == name)
                    return t.Value;
            var rows = new List<PropertyBag>(capacity);
            _tables.Add(new KeyValuePair<string, List<PropertyBag>>(name, rows));
            return rows;
        }

        /// <summary>A table let go of; a bag left with none keeps no list of them.</summary>
        internal void DropTable(string name)
        {
            Unfold(name);
            if (_tables == null)
                return;
            _tables.RemoveAll(t => t.Key == name);
            if (_tables.Count == 0)
                _tables = null;
        }

        // A table that may be missing: empty then.
        public IReadOnlyList<PropertyBag> Rows(string name)
        {
            Unfold(name);
            if (_tables != null)
                foreach (var t in _tables)
                    if (t.Key == name)
                        return t.Value;
            return Array.Empty<PropertyBag>();
        }
    }

    /// <summary>A cursor over a container's content, reading what a BinaryWriter wrote there; what runs
    /// past the end of the content is refused.</summary>
    internal struct BagReader
    {
        public readonly byte[] Data;
        public readonly int End;
        public int At;

        public BagReader(byte[] data, int at, int end)
        {
            Data = data;
            At = at;
            End = end;
        }

        public int Left => End - At;

        // Inlined where it is read, which is everywhere: the refusal is made apart.
        [System.Runtime.CompilerServices.MethodImpl(
            System.Runtime.CompilerServices.MethodImplOptions.AggressiveInlining)]
        public ReadOnlySpan<byte> Take(int n)
        {
            if ((uint)n > (uint)(End - At))
                PastTheEnd();
            var span = new ReadOnlySpan<byte>(Data, At, n);
            At += n;
            return span;
        }

        [System.Diagnostics.CodeAnalysis.DoesNotReturn]
        private static void PastTheEnd() => throw new EndOfStreamException("the data ends inside a value");

        public byte Byte() => Take(1)[0];
        public bool Boolean() => Byte() != 0;
        public short Int16() => BinaryPrimitives.ReadInt16LittleEndian(Take(2));
        public int Int32() => BinaryPrimitives.ReadInt32LittleEndian(Take(4));
        public long Int64() => BinaryPrimitives.ReadInt64LittleEndian(Take(8));
        public float Single() => BinaryPrimitives.ReadSingleLittleEndian(Take(4));
        public double Double() => BinaryPrimitives.ReadDoubleLittleEndian(Take(8));

        public decimal Decimal()
        {
            ReadOnlySpan<byte> b = Take(16);
            Span<int> bits = stackalloc int[4];
            for (int i = 0; i < 4; i++)
                bits[i] = BinaryPrimitives.ReadInt32LittleEndian(b.Slice(4 * i));
            return new decimal(bits);  // refuses bits that are no decimal
        }

        // A string's length in UTF-8 bytes, seven bits a byte.
        private int Length()
        {
            uint n = 0;
            for (int shift = 0; shift < 35; shift += 7)
            {
                byte b = Byte();
                n |= (uint)(b & 0x7F) << shift;
                if (b < 0x80)
                    return n <= int.MaxValue ? (int)n : throw new FormatException($"a string of {n} bytes");
            }
            throw new FormatException("a string's length runs over five bytes");
        }

        public ReadOnlySpan<byte> StringBytes() => Take(Length());

        public string String() => Encoding.UTF8.GetString(StringBytes());

        // A kind or a table name: those of this library are one string each, not one a row.
        public string Name()
        {
            ReadOnlySpan<byte> b = StringBytes();
            foreach (string known in KnownNames)
                if (b.Length == known.Length && Same(b, known))
                    return known;
            return Encoding.UTF8.GetString(b);
        }

        private static bool Same(ReadOnlySpan<byte> b, string s)
        {
            for (int i = 0; i < b.Length; i++)
                if (b[i] != s[i])
                    return false;
            return true;
        }

        private static readonly string[] KnownNames =
        {
            PropertyBag.MessageKind, PropertyBag.TemplateKind, PropertyBag.RecipientKind, PropertyBag.AttachmentKind,
            PropertyBag.Recipients, PropertyBag.Attachments, PropertyBag.StoreKind, PropertyBag.FolderKind,
            PropertyBag.EntryKind, PropertyBag.Folders, PropertyBag.Messages, "storage",
        };
    }

    /// <summary>What a message and all it holds have taken of the limits of one message: its own
    /// properties, its recipients', attachments' and embedded messages'.</summary>
    internal sealed class MessageBudget
    {
        private readonly bool _write;
        private long _recipients, _attachments, _properties;

        private MessageBudget(bool write) => _write = write;

        // The budget a bag counts against: a message outside any other starts its own.
        public static MessageBudget Of(string kind, MessageBudget outer, bool write) =>
            outer ?? (kind is PropertyBag.MessageKind or PropertyBag.TemplateKind ? new MessageBudget(write) : null);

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
                throw new InvalidOperationException(
                    $"the message holds more than {most} {what}, more than a message file holds");
            throw PropertyBagFile.Damaged($"its message holds more than {most} {what}, the most this library reads");
        }
    }

    /// <summary>A named property mapped to a tag: a property set with a numeric id or a name.</summary>
    internal readonly record struct NamedEntry(Guid PropertySet, long Id, string Name, long Tag)
    {
        public NamedKey Key => Name == null ? NamedKey.Of(PropertySet, Id) : NamedKey.Of(PropertySet, Name);
    }

    /// <summary>
    /// The file: a signature, the format version, the length of the content, the content and its
    /// SHA-256. A reader refuses what lacks the signature, a newer version, and content that is cut
    /// short, does not match its checksum or does not parse.
    /// </summary>
    internal static class PropertyBagFile
    {
        // The first byte is not ASCII and the line ends catch a transfer that rewrote them.
        private static readonly byte[] Signature =
            { 0x89, (byte)'O', (byte)'V', (byte)'B', (byte)'A', (byte)'G', 0x0D, 0x0A };
        public const ushort Version = 1;
        // Versions 2 and 3 are layouts of personal storages: a log of changes (Storage/StoreFile.cs).
        public const ushort LogVersion = 2, LastLogVersion = 3;
        internal const int HeadLength = 8 + 2 + 2 + 8;
        private const int HashLength = 32;
        internal const int MaxDepth = 64;
        // The items of one list value: each costs far more in memory than its bytes in the file.
        public const int MaxListItems = 1 << 20;
        // What one message holds, with its recipients, attachments and embedded messages: far beyond
        // any real one, and each row and property costs far more in memory than its bytes in the file.
        public const int MaxRows = 100_000, MaxProperties = 1_000_000;
        // The named-property ids of one bag, 0x8000 up: more mappings than ids cannot all be real.
        public const int MaxNamed = 0x10000 - NamedPropertyMap.FirstId;

        private enum Kind : byte
        {
            String = 1, Bytes, Short, Int32, Long, Boolean, DateTime, Double, Float, Guid, Decimal, Strings, List,
        }

        internal const byte BytesKind = (byte)Kind.Bytes;

        /// <summary>Whether a file of this version is a storage's log rather than one tree.</summary>
        public static bool IsLog(ushort version) => version is LogVersion or LastLogVersion;

        /// <summary>What the container reads of a storage's log, given by the storage as the assembly
        /// loads (Storage/StoreFile.cs), so that the container names nothing of the storage.</summary>
        internal interface ILogLayout
        {
            // The longest head of the log's layouts.
            int LongestHead { get; }

            // The furthest end that a head at the start of a log names; 0 when none is named.
            long End(ReadOnlySpan<byte> head);

            // The tree a whole log holds, as last committed.
            PropertyBag Root(byte[] data);

            // A log file's bytes, read as an open storage reads them: beside a writer, its state last committed.
            byte[] ReadBeside(FileStream file, string fileName, Func<byte[]> read);
        }

        internal static ILogLayout Logs { get; set; }

        /// <summary>Whether the data starts with the container's signature.</summary>
        public static bool HasSignature(ReadOnlySpan<byte> data) => data.StartsWith(Signature);

        internal static ReadOnlySpan<byte> SignatureBytes => Signature;

        // The kind of the root item (a message, a template, a store), read from the head of a file
        // whose first bytes are given; null when they do not reach it. Only storages are kept as a log.
        public static string RootKind(ReadOnlySpan<byte> data)
        {
            if (!HasSignature(data) || data.Length <= HeadLength)
                return null;
            if (IsLog(BitConverter.ToUInt16(data.Slice(8))))
                return PropertyBag.StoreKind;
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

        // A digest of a bag as it is written, taken as it goes out a piece at a time (a hash of each small
        // write, as a hashing stream takes them, costs more than the writing).
        public static byte[] Digest(PropertyBag bag)
        {
            using var sink = new DigestSink();
            using (var w = new BinaryWriter(sink, Encoding.UTF8, true))
                WriteBag(w, bag, 0);
            return sink.Hash();
        }

        private sealed class DigestSink : Stream
        {
            private readonly IncrementalHash _hash = IncrementalHash.CreateHash(HashAlgorithmName.SHA256);
            private readonly byte[] _buffer = new byte[16 << 10];
            private int _held;

            public byte[] Hash()
            {
                _hash.AppendData(_buffer, 0, _held);
                _held = 0;
                return _hash.GetHashAndReset();
            }

            public override void Write(ReadOnlySpan<byte> data)
            {
                if (_held + data.Length > _buffer.Length)
                {
                    _hash.AppendData(_buffer, 0, _held);
                    _held = 0;
                }
                if (data.Length > _buffer.Length)
                    _hash.AppendData(data);
                else
                {
                    data.CopyTo(_buffer.AsSpan(_held));
                    _held += data.Length;
                }
            }

            public override void Write(byte[] buffer, int offset, int count) => Write(buffer.AsSpan(offset, count));
            public override void WriteByte(byte value) => Write(new ReadOnlySpan<byte>(in value));
            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => throw new NotSupportedException();
            public override long Position
            {
                get => throw new NotSupportedException();
                set => throw new NotSupportedException();
            }
            public override void Flush() { }
            public override int Read(byte[] buffer, int offset, int count) => throw new NotSupportedException();
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();

            protected override void Dispose(bool disposing)
            {
                if (disposing)
                    _hash.Dispose();
                base.Dispose(disposing);
            }
        }

        public static void Write(PropertyBag root, string fileName)
        {
            byte[] data = Write(root);  // before the file is made: a refusal leaves none
            Files.WriteAllBytes(fileName ?? throw new ArgumentNullException(nameof(fileName)), data);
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
            using var file = Files.Open(fileName ?? throw new ArgumentNullException(nameof(fileName)),
                                            FileMode.Open, FileAccess.Read, FileShare.ReadWrite, 1);
            // A storage's writer commits and compacts in place: its file is read as an open storage
            // reads it, the state last committed. Its signature and layout stay where they are.
            var head = new byte[HeadLength];
            int n = file.ReadAtLeast(head, head.Length, false);
            file.Position = 0;
            if (n < HeadLength || !HasSignature(head) || !IsLog(BitConverter.ToUInt16(head, 8)))
                return Read(file, most);
            return Read(Logs.ReadBeside(file, fileName, () =>
            {
                file.Position = 0;
                return ReadContainer(file, most);
            }));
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
            var head = new byte[Math.Max(HeadLength, Logs.LongestHead)];  // the longest head of the layouts
            int n = stream.ReadAtLeast(head.AsSpan(0, Signature.Length), Signature.Length, false);
            if (!HasSignature(head.AsSpan(0, n)))
                throw new InvalidDataException(NoSignature);
            n += stream.ReadAtLeast(head.AsSpan(n, HeadLength - n), HeadLength - n, false);
            long end = n;  // a head that names no sound end: the checks of the reader say what is wrong
            ushort version = n == HeadLength ? BitConverter.ToUInt16(head, 8) : (ushort)0;
            if (version == Version
                && BitConverter.ToInt64(head, 12) is >= 0 and <= long.MaxValue - HeadLength - HashLength and var length)
                end = HeadLength + length + HashLength;
            else if (IsLog(version))
            {
                n += stream.ReadAtLeast(head.AsSpan(n), head.Length - n, false);
                end = Math.Max(Logs.End(head.AsSpan(0, n)), n);
            }
            if (end > most)
                throw ReaderLimits.TooLong(most, "message container");
            return ReadTo(stream, head.AsSpan(0, n), end);
        }

        // The bytes read so far and the rest up to the end, in an array that grows only as data comes. From a
        // stream of unknown length, in blocks copied once into an array of the length read: an array grown by
        // doubling would leave its earlier sizes behind it, as much again as the data.
        private static byte[] ReadTo(Stream stream, ReadOnlySpan<byte> start, long end)
        {
            const int Step = 1 << 20;
            long most = Math.Min(end, Array.MaxLength);
            if (!stream.CanSeek && most > start.Length + Step)
                return ReadInBlocks(stream, start, most, end);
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

        private static byte[] ReadInBlocks(Stream stream, ReadOnlySpan<byte> start, long most, long end)
        {
            const int Step = 1 << 20;
            var blocks = new List<byte[]>();
            byte[] block = new byte[Step];
            start.CopyTo(block);
            int filled = start.Length;
            long n = filled;
            while (n < most)
            {
                if (filled == block.Length)
                {
                    blocks.Add(block);
                    (block, filled) = (new byte[(int)Math.Min(Step, most - n)], 0);
                }
                int got = stream.Read(block, filled, block.Length - filled);
                if (got <= 0)
                    break;
                (filled, n) = (filled + got, n + got);
            }
            if (n == most && most < end)
                throw Damaged($"its head claims {end} bytes, more than a container of this library holds");
            blocks.Add(block);
            var data = new byte[n];
            int at = 0;
            foreach (byte[] b in blocks)
            {
                int length = (int)Math.Min(b.Length, n - at);
                b.AsSpan(0, length).CopyTo(data.AsSpan(at));
                at += length;
            }
            return data;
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
            if (IsLog(version))
                return Logs.Root(data);
            if (version == 0 || version > LastLogVersion)
                throw new InvalidDataException(
                    $"message container version {version} is not one this library reads (it reads versions {Version}, "
                    + $"{LogVersion} and {LastLogVersion})");
            long length = BitConverter.ToInt64(data, 12);
            if (length < 0 || length > data.Length - HeadLength - HashLength)
                throw Damaged("it ends before its content does");
            var body = new ReadOnlySpan<byte>(data, HeadLength, (int)length);
            if (!SHA256.HashData(body).AsSpan().SequenceEqual(data.AsSpan(HeadLength + (int)length, HashLength)))
                throw Damaged("its checksum does not match its content");
            try
            {
                var r = new BagReader(data, HeadLength, HeadLength + (int)length);
                PropertyBag root = ReadBag(ref r, 0);
                if (r.Left != 0)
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
            budget = MessageBudget.Of(bag.Kind, budget, write: true);
            budget?.Take(bag.Properties.Count, null);
            w.Write(bag.Kind);
            w.Write(bag.Properties.Count);
            if (!bag.Properties.TryWriteRecords(w))
                foreach (var p in bag.Properties)
                {
                    w.Write(p.Key);
                    WriteValue(w, p.Value, p.Key);
                }
            w.Write(bag.NamedOrNone.Count);
            foreach (NamedEntry n in bag.NamedOrNone)
            {
                w.Write(n.PropertySet.ToByteArray());
                w.Write(n.Name != null);
                if (n.Name != null)
                    w.Write(n.Name);
                else
                    w.Write(n.Id);
                w.Write(n.Tag);
            }
            w.Write(bag.TablesOrNone.Count);
            foreach (var t in bag.TablesOrNone)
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
                case List<object> texts when texts.Contains(null) && texts.All(x => x is null or string):
                    WriteValue(w, texts.Cast<string>().ToArray(), tag);  // a list of texts with empty places, as read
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
            new($"property 0x{tag:X8} holds a list of {n} items, more than the {MaxListItems} a message file holds in "
                + $"one value");

        // ---- reading ---------------------------------------------------------------------------

        // A list's count: it must fit the data left and the limit of items a value holds.
        private static int ListCount(ref BagReader r, int least)
        {
            int n = Count(ref r, least);
            if (n > MaxListItems)
                throw Damaged($"a list of {n} items is more than the {MaxListItems} one value may hold");
            return n;
        }

        private static readonly object True = true, False = false;

        internal static int Count(ref BagReader r, int least)
        {
            int n = r.Int32();
            if (n < 0 || (long)n * least > r.Left)
                throw Damaged($"a count of {n} does not fit the data");
            return n;
        }

        internal static PropertyBag ReadBag(ref BagReader r, int depth, MessageBudget budget = null)
        {
            if (depth > MaxDepth)
                throw Damaged($"its items nest deeper than {MaxDepth} levels");
            string kind = r.Name();
            budget = MessageBudget.Of(kind, budget, write: false);
            int properties = Count(ref r, 9);
            budget?.Take(properties, null);
            var bag = new PropertyBag(kind, properties == 0 ? null : BagProperties.Read(ref r, properties));
            int mappings = Count(ref r, 25);
            if (mappings > MaxNamed)
                throw Damaged($"a {kind} maps {mappings} named properties, more than the {MaxNamed} an item may map");
            for (int i = mappings; i > 0; i--)
            {
                var set = new Guid(r.Take(16));
                bool named = r.Boolean();
                string name = named ? r.String() : null;
                long id = named ? -1 : r.Int64();
                bag.Named.Add(new NamedEntry(set, id, name, r.Int64()));
            }
            for (int i = Count(ref r, 5); i > 0; i--)
            {
                string table = r.Name();
                int n = Count(ref r, 13);
                budget?.Take(n, table);
                List<PropertyBag> rows = bag.Table(table, n);
                for (int j = n; j > 0; j--)
                    rows.Add(ReadBag(ref r, depth + 1, budget));
            }
            return bag;
        }

        // A value at the reader: made when asked for, else only checked and stepped over.
        internal static object ReadValue(ref BagReader r, int depth, bool make)
        {
            if (depth > MaxDepth)
                throw Damaged("its values nest too deep");
            byte kind = r.Byte();
            switch ((Kind)kind)
            {
                case Kind.String: return ReadText(ref r, make);
                case Kind.Bytes:
                    ReadOnlySpan<byte> bytes = r.Take(Count(ref r, 1));
                    return make ? bytes.ToArray() : null;
                case Kind.Short: return Made(make, r.Int16());
                case Kind.Int32: return Made(make, r.Int32());
                case Kind.Long: return Made(make, r.Int64());
                case Kind.Boolean: return r.Boolean() ? True : False;
                case Kind.DateTime: return Made(make, DateTime.FromBinary(r.Int64()));
                case Kind.Double: return Made(make, r.Double());
                case Kind.Float: return Made(make, r.Single());
                case Kind.Guid: return Made(make, new Guid(r.Take(16)));
                case Kind.Decimal: return Made(make, r.Decimal());
                case Kind.Strings:
                    int strings = ListCount(ref r, 1);
                    var a = make ? new string[strings] : null;
                    for (int i = 0; i < strings; i++)
                    {
                        string s = r.Boolean() ? (string)ReadText(ref r, make) : null;
                        if (make)
                            a[i] = s;
                    }
                    return a;
                case Kind.List:
                    // An item takes two bytes at least: its kind and a boolean.
                    int count = ListCount(ref r, 2);
                    var list = make ? new List<object>(count) : null;
                    for (int i = count; i > 0; i--)
                    {
                        object item = ReadValue(ref r, depth + 1, make);
                        list?.Add(item);
                    }
                    return list;
                default:
                    throw Damaged($"a value of unknown kind {kind}");
            }
        }

        private static object ReadText(ref BagReader r, bool make)
        {
            ReadOnlySpan<byte> text = r.StringBytes();
            return make ? Encoding.UTF8.GetString(text) : null;
        }

        private static object Made<T>(bool make, T value) => make ? value : null;
    }
}
