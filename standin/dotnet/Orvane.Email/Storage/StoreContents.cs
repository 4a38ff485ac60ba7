// What an open personal storage keeps of its messages: where each lies in the file, with the fields
// that listing needs, and the index of the whole tree that is written at each checkpoint, so that
// opening a storage reads its index and the changes after it, never its messages.
using System;
using System.Buffers.Binary;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Security.Cryptography;
using System.Text;
using Microsoft.Win32.SafeHandles;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    /// <summary>A message of the storage as the index names it: the fields of its listing row, how
    /// deep it nests, and where its bytes lie in the file with the first half of their SHA-256.</summary>
    internal sealed class Stored
    {
        public string Subject, MessageClass, DisplayTo, DisplayCc, Sender;
        public int Importance, Sensitivity, Height;
        public long Flags;
        public long At;
        public int Length;
        public Guid Hash;

        /// <summary>The listing fields of a message, as a message read whole gives them; height is the
        /// entry's (its message and what the message holds).</summary>
        public static Stored Of(PropertyBag message, int height) => Of(MapiBags.Message(message), message, height);

        /// <summary>The listing fields of a message's bag, read from m, the message the bag was just made
        /// of (it reads as the bag does, without the bag being read back into a message).</summary>
        public static Stored Of(MapiMessage m, PropertyBag message, int height) =>
            new Stored
            {
                Subject = m.Subject, MessageClass = m.MessageClass, DisplayTo = m.DisplayTo, DisplayCc = m.DisplayCc,
                Sender = m.SentRepresentingName ?? m.SenderName,
                Importance = ItemTags.Int(m.Properties, ItemTags.Importance, (int)MapiImportance.Normal),
                Sensitivity = ItemTags.Int(m.Properties, ItemTags.Sensitivity, (int)MapiSensitivity.None),
                Flags = ItemTags.Flags(message), Height = height,
            };

        public static Guid HashOf(ReadOnlySpan<byte> data) => new(SHA256.HashData(data).AsSpan(0, 16));

        public Stored Placed(long at, int length, Guid hash)
        {
            var s = (Stored)MemberwiseClone();
            s.At = at;
            s.Length = length;
            s.Hash = hash;
            return s;
        }

        private static void Text(BinaryWriter w, string s)
        {
            w.Write(s != null);
            if (s != null)
                w.Write(s);
        }

        // A text of the row, or null when it holds none or texts are stepped over.
        private static string Text(ref BagReader r, Texts same, int field, bool texts)
        {
            if (!r.Boolean())
                return null;
            ReadOnlySpan<byte> b = r.StringBytes();
            return !texts ? null : same == null ? Encoding.UTF8.GetString(b) : same.Of(b, field);
        }

        /// <summary>The fields and where the bytes are, relative to start (the first frame of the
        /// live log, which the index may lie after).</summary>
        public void Write(BinaryWriter w, long start)
        {
            WriteFields(w);
            w.Write(At - start);
            w.Write(Length);
            w.Write(Hash.ToByteArray());
        }

        public void WriteFields(BinaryWriter w)
        {
            Text(w, Subject);
            Text(w, MessageClass);
            Text(w, DisplayTo);
            Text(w, DisplayCc);
            Text(w, Sender);
            w.Write(Importance);
            w.Write(Sensitivity);
            w.Write(Flags);
            w.Write(Height);
        }

        /// <summary>The fields of a listing row.</summary>
        public readonly record struct Row(string Subject, string MessageClass, string DisplayTo, string DisplayCc,
                                          string Sender,
                                          int Importance, int Sensitivity, long Flags)
        {
            /// <summary>A text by its place in the row: the subject, the class, To, Cc, the sender.</summary>
            public string Text(int field) =>
                field switch { 0 => Subject, 1 => MessageClass, 2 => DisplayTo, 3 => DisplayCc, _ => Sender };

            /// <summary>The importance (0) or the sensitivity (1).</summary>
            public int Number(int number) => number == 0 ? Importance : Sensitivity;
        }

        public Row Listed => new(Subject, MessageClass, DisplayTo, DisplayCc, Sender, Importance, Sensitivity, Flags);

        // A record of the index is its row, the entry's height and the message's place; the row's
        // texts are left unread (null) when texts is false.
        public static Row ReadRow(ref BagReader r, Texts same, bool texts = true) =>
            new(Text(ref r, null, 0, texts), Text(ref r, same, 0, texts), Text(ref r, same, 1, texts),
                Text(ref r, same, 2, texts),
                Text(ref r, same, 3, texts), r.Int32(), r.Int32(), r.Int64());

        // A record's row stepped over: its texts, then its numbers.
        public static void SkipRow(ref BagReader r)
        {
            for (int i = 0; i < 5; i++)
                if (r.Boolean())
                    r.StringBytes();
            r.Take(4 + 4 + 8);
        }

        // One text of a record's row, those before it stepped over.
        public static string ReadText(ref BagReader r, int field)
        {
            for (int i = 0; i < field; i++)
                Text(ref r, null, 0, false);
            return Text(ref r, null, 0, true);
        }

        public static int ReadNumber(ref BagReader r, int number)
        {
            for (int i = 0; i < 5; i++)
                Text(ref r, null, 0, false);
            int importance = r.Int32();
            return number == 0 ? importance : r.Int32();
        }

        public static (long At, int Length, Guid Hash) ReadPlace(ref BagReader r, long start) =>
            (start + r.Int64(), r.Int32(), new Guid(r.Take(16)));

        public static Stored Read(ref BagReader r, long start, Texts same, bool texts = true)
        {
            Stored s = ReadFields(ref r, same, texts);
            (s.At, s.Length, s.Hash) = ReadPlace(ref r, start);
            return s;
        }

        public static Stored ReadFields(ref BagReader r, Texts same, bool texts = true)
        {
            Row row = ReadRow(ref r, same, texts);
            return new()
            {
                Subject = row.Subject, MessageClass = row.MessageClass, DisplayTo = row.DisplayTo,
                DisplayCc = row.DisplayCc,
                Sender = row.Sender, Importance = row.Importance, Sensitivity = row.Sensitivity, Flags = row.Flags,
                Height = r.Int32(),
            };
        }

        /// <summary>Refused as damage when the index names bytes outside the log its head names.</summary>
        public Stored Checked(long end)
        {
            Check(At, Length, Height, end);
            return this;
        }

        public static void Check(long at, int length, int height, long end)
        {
            if (length <= 0 || at < StoreFile.LogStart || at > end - length || height < 1
                || height > PropertyBagFile.MaxDepth)
                throw PropertyBagFile.Damaged("its index names a message outside its log");
        }
    }

    /// <summary>Where a message lies in the file, with the first half of its SHA-256, and how deep its
    /// entry nests.</summary>
    internal readonly record struct MessagePlace(long At, int Length, Guid Hash, int Height);

    /// <summary>The places of the messages an index names, gathered as it is read: no two entries
    /// may share bytes, or one listing row would read another row's message.</summary>
    internal sealed class Places
    {
        private long[] _at;
        private int[] _length;
        private int _n;
        private bool _sorted = true;

        public Places(int expected)
        {
            _at = new long[Math.Max(expected, 16)];
            _length = new int[_at.Length];
        }

        public int Count => _n;

        // The places added since there were count left out again.
        public void Back(int count) => _n = count;

        public void Add(long at, int length)
        {
            if (_n == _at.Length)
            {
                Array.Resize(ref _at, 2 * _n);
                Array.Resize(ref _length, 2 * _n);
            }
            _sorted &= _n == 0 || at > _at[_n - 1];
            (_at[_n], _length[_n]) = (at, length);
            _n++;
        }

        public void CheckApart()
        {
            if (!_sorted)
                Array.Sort(_at, _length, 0, _n);
            for (int i = 1; i < _n; i++)
                if (_at[i - 1] + _length[i - 1] > _at[i])
                    throw PropertyBagFile.Damaged("two of its entries name one message");
        }
    }

    /// <summary>The records of a folder's message entries in the index's form, each its entry id,
    /// then its listing fields and its message's place: those of the index read, then those of the
    /// entries that the log after it adds, or that a change committed. A record's id and fields are
    /// never changed once read, so that a row listed from one may read them whenever it is asked;
    /// its place moves with a compaction, as an entry's does.</summary>
    internal sealed class Records
    {
        private readonly byte[] _data;
        private readonly int[] _at;  // where each record of the index starts: its id's length
        private readonly long _start;
        // The records of entries the log adds, in blocks that are never moved, and where each starts:
        // its block's place in the high half, its place in the block in the low.
        private const int Block = 128 << 10;
        private List<byte[]> _blocks;
        private int _used;  // of the last block
        private List<long> _loggedAt;

        public Records(byte[] data, int[] at, long start) => (_data, _at, _start) = (data, at, start);

        public int Count => _at.Length + (_loggedAt?.Count ?? 0);

        /// <summary>An entry of its id alone as one more record: its id, its listing fields as
        /// written, and its message's place.</summary>
        public void Append(ReadOnlySpan<byte> id, ReadOnlySpan<byte> fields, MessagePlace where)
        {
            int n = 4 + id.Length + fields.Length + 8 + 4 + 16;
            if (_blocks == null || _blocks[^1].Length - _used < n)
            {
                (_blocks ??= new()).Add(new byte[Math.Max(n, Block)]);
                _used = 0;
            }
            (_loggedAt ??= new()).Add((long)(_blocks.Count - 1) << 32 | (uint)_used);
            Span<byte> b = _blocks[^1].AsSpan(_used, n);
            BinaryPrimitives.WriteInt32LittleEndian(b, id.Length);
            id.CopyTo(b.Slice(4));
            b = b.Slice(4 + id.Length);
            fields.CopyTo(b);
            b = b.Slice(fields.Length);
            BinaryPrimitives.WriteInt64LittleEndian(b, where.At - _start);
            BinaryPrimitives.WriteInt32LittleEndian(b.Slice(8), where.Length);
            where.Hash.TryWriteBytes(b.Slice(12));
            _used += n;
        }

        // A record, from its id's length on.
        private BagReader Record(int i)
        {
            if (i < _at.Length)
                return new BagReader(_data, _at[i], _data.Length);
            long at = _loggedAt[i - _at.Length];
            byte[] block = _blocks[(int)(at >> 32)];
            return new BagReader(block, (int)at, block.Length);
        }

        public ReadOnlySpan<byte> IdAt(int i)
        {
            BagReader r = Record(i);
            return StoreCheckpoint.ReadId(ref r);
        }

        // Where a record's listing fields start: past its id.
        private BagReader FieldsOf(int i)
        {
            BagReader r = Record(i);
            StoreCheckpoint.ReadId(ref r);
            return r;
        }

        /// <summary>The listing fields and place of a record.</summary>
        public Stored FieldsAt(int i, Texts same)
        {
            BagReader r = FieldsOf(i);
            return Stored.Read(ref r, _start, same);
        }

        /// <summary>The listing row of a record; its texts null without texts.</summary>
        public Stored.Row RowAt(int i, Texts same, bool texts = true)
        {
            BagReader r = FieldsOf(i);
            return Stored.ReadRow(ref r, same, texts);
        }

        /// <summary>One text of a record's listing row, read alone (Stored.Row.Text numbers them).</summary>
        public string TextAt(int i, int field)
        {
            BagReader r = FieldsOf(i);
            return Stored.ReadText(ref r, field);
        }

        /// <summary>The importance (0) or sensitivity (1) of a record's listing row.</summary>
        public int NumberAt(int i, int number)
        {
            BagReader r = FieldsOf(i);
            return Stored.ReadNumber(ref r, number);
        }

        /// <summary>Where a record's message lies, its listing texts left unread.</summary>
        public Stored PlaceAt(int i)
        {
            BagReader r = FieldsOf(i);
            return Stored.Read(ref r, _start, null, false);
        }

        // Where a record's place starts: past its listing fields and its height.
        private BagReader PlaceOf(int i) => PlaceAfter(FieldsOf(i));

        private static BagReader PlaceAfter(BagReader fields)
        {
            Stored.SkipRow(ref fields);
            fields.Int32();
            return fields;
        }

        /// <summary>The length of a record's message.</summary>
        public int LengthAt(int i)
        {
            BagReader r = PlaceOf(i);
            r.Int64();
            return r.Int32();
        }

        /// <summary>A record's listing fields and place written as an index holds them, its place relative
        /// to start; at, when given, is where its message is now. The fields are copied as they are.</summary>
        public void Write(BinaryWriter w, int i, long start, long? at = null)
        {
            BagReader f = FieldsOf(i), p = PlaceAfter(f);
            w.Write(f.Data, f.At, p.At - f.At);
            long was = _start + p.Int64();
            w.Write((at ?? was) - start);
            w.Write(p.Take(4 + 16));
        }

        /// <summary>The records a compaction wrote anew take their new places: those whose offset
        /// (from start) is given, the others (-1) left as they are.</summary>
        public void Place(long[] offsets, long start)
        {
            for (int i = 0; i < offsets.Length && i < Count; i++)
            {
                if (offsets[i] < 0)
                    continue;
                BagReader r = PlaceOf(i);
                BinaryPrimitives.WriteInt64LittleEndian(r.Data.AsSpan(r.At), start + offsets[i] - _start);
            }
        }
    }

    /// <summary>A folder's message entries as the index read holds them: its records, each checked
    /// when read. A listing reads the records; an entry is made when it is first needed, alone, and
    /// all of them when the folder's table is first asked for; entries added before that wait in
    /// Added.</summary>
    internal sealed class PackedEntries
    {
        private Records _records;  // null once the folder's table is made
        private ulong[] _hashes;   // of the ids read, until the index takes them
        private readonly Dictionary<PropertyBag, Stored> _stored;  // the index's places, which a made entry joins
        private PropertyBag[] _made;  // the entries made of records, by place: as long as the records, or longer
        public readonly List<PropertyBag> Added = new();
        public int MaxHeight { get; private set; }

        public readonly PropertyBag Folder;

        private PackedEntries(PropertyBag folder, Records records, int maxHeight,
            Dictionary<PropertyBag, Stored> stored) =>
            (Folder, _records, MaxHeight, _stored) = (folder, records, maxHeight, stored);

        /// <summary>The hashes of the records' ids (StoreIndex.HashOf) put into into, those of the
        /// records read as they were read; how many.</summary>
        public int TakeHashes(Span<ulong> into)
        {
            int n = 0;
            if (_hashes != null)
            {
                _hashes.CopyTo(into);
                n = _hashes.Length;
                _hashes = null;
            }
            for (; n < Count; n++)
                into[n] = (ulong)StoreIndex.HashOf(IdAt(n));
            return n;
        }

        /// <summary>The records of a folder that the index holds none for.</summary>
        public static PackedEntries Empty(PropertyBag folder, Dictionary<PropertyBag, Stored> stored) =>
            new(folder, new Records(System.Array.Empty<byte>(), System.Array.Empty<int>(), 0), 0, stored);

        /// <summary>The folder's records while they are its entries, else null.</summary>
        public Records Records => _records;

        public int Count => _records?.Count ?? _made.Length;

        /// <summary>Whether an entry may still join as a record: none was made or added before.</summary>
        public bool TakesRecords => _records != null && _made == null && Added.Count == 0;

        /// <summary>Whether the entries added may join as records once they are in the file: the
        /// folder's table is not made.</summary>
        public bool TakesAdded => _records != null;

        /// <summary>An entry of its id alone as one more record: its id, its listing fields as
        /// written, and its message's place.</summary>
        public void Append(ReadOnlySpan<byte> id, ReadOnlySpan<byte> fields, MessagePlace where)
        {
            _records.Append(id, fields, where);
            MaxHeight = Math.Max(MaxHeight, where.Height);
            // The entries made so far keep their places; the new record has none made yet.
            if (_made != null && _made.Length < _records.Count)
                Array.Resize(ref _made, Math.Max(_records.Count, 2 * _made.Length));
        }

        /// <summary>The n records at the reader, each checked as the entries made of them would be
        /// (depth is the folder's), the reader moved past them; null, and the reader where it was,
        /// when one is not an entry that holds its id alone. The entries made of them take their
        /// places in stored.</summary>
        public static PackedEntries Read(PropertyBag folder, ref BagReader r, int n, int depth, long start, long end,
                                         Dictionary<PropertyBag, Stored> stored, Places places)
        {
            BagReader from = r;
            int placed = places.Count;
            var at = new int[n];
            var hashes = new ulong[n];
            int most = 0;
            for (int i = 0; i < n; i++)
            {
                if (r.Byte() != 0)
                {
                    r = from;
                    places.Back(placed);
                    return null;
                }
                at[i] = r.At;
                hashes[i] = (ulong)StoreIndex.HashOf(StoreCheckpoint.ReadId(ref r));
                Stored.SkipRow(ref r);
                int height = r.Int32();
                long place = start + r.Int64();
                int length = r.Int32();
                r.Take(16);
                Stored.Check(place, length, height, end);
                places.Add(place, length);
                if (depth + 1 + height > PropertyBagFile.MaxDepth)
                    throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                most = Math.Max(most, height);
            }
            return new PackedEntries(folder, new Records(r.Data, at, start), most, stored) { _hashes = hashes };
        }

        public ReadOnlySpan<byte> IdAt(int i) => _records == null ? StoreBags.IdOf(_made[i]) : _records.IdAt(i);

        /// <summary>Where a record's message lies, its listing texts left unread.</summary>
        public Stored PlaceAt(int i) => _records.PlaceAt(i);

        /// <summary>The records a compaction wrote anew at their new places (Records.Place); once the
        /// folder's table is made, each entry made of such a record takes its new place.</summary>
        public void Place(long[] offsets, long start)
        {
            if (_records != null)
            {
                _records.Place(offsets, start);
                return;
            }
            for (int i = 0; i < offsets.Length && i < _made.Length; i++)
                if (offsets[i] >= 0 && _stored.TryGetValue(_made[i], out Stored s))
                    _stored[_made[i]] = s.Placed(start + offsets[i], s.Length, s.Hash);
        }

        /// <summary>A record's listing fields and place, read anew (not kept).</summary>
        public Stored FieldsAt(int i) => _records.FieldsAt(i, null);

        /// <summary>The entry of a record when it is made, else null.</summary>
        public PropertyBag MadeAt(int i) => _made?[i];

        /// <summary>The entry of a record, made alone (with its place) when it is not; made tells
        /// whether this call made it.</summary>
        public PropertyBag EntryAt(int i, out bool made)
        {
            made = false;
            if ((_made ??= new PropertyBag[Count])[i] is { } e)
                return e;
            made = true;
            return _made[i] = Make(i, null);
        }

        private PropertyBag Make(int i, Texts same)
        {
            var e = new PropertyBag(StoreBags.EntryKind, BagProperties.OfBytes(StoreBags.EntryIdTag, IdAt(i)));
            _stored[e] = _records.FieldsAt(i, same);
            return e;
        }

        /// <summary>The folder's table made: the entry of each record (those made already as they
        /// are), then those added.</summary>
        public void Unfold()
        {
            var same = new Texts();
            var made = _made ?? new PropertyBag[Count];
            if (made.Length != Count)
                Array.Resize(ref made, Count);
            _stored.EnsureCapacity(_stored.Count + made.Length);
            for (int i = 0; i < made.Length; i++)
                made[i] ??= Make(i, same);
            List<PropertyBag> rows = Folder.Table(StoreBags.Messages, made.Length + Added.Count);
            rows.AddRange(made);
            rows.AddRange(Added);
            (_made, _records) = (made, null);
        }
    }

    /// <summary>The texts of listing fields read one record after another: a class or a name that
    /// repeats (most do, over a folder) is made once, and one that the record before held is known
    /// without a look-up.</summary>
    internal sealed class Texts
    {
        private readonly Dictionary<string, string> _made = new(StringComparer.Ordinal);
        private readonly byte[][] _lastBytes = new byte[4][];
        private readonly string[] _last = new string[4];

        /// <summary>The texts of the listing fields of a message added, that repeat over a folder,
        /// each the one made before when it is the same.</summary>
        public void Share(Stored fields)
        {
            fields.MessageClass = Of(fields.MessageClass);
            fields.DisplayTo = Of(fields.DisplayTo);
            fields.DisplayCc = Of(fields.DisplayCc);
            fields.Sender = Of(fields.Sender);
        }

        private string Of(string s)
        {
            if (s == null || s.Length > 64)
                return s;
            if (_made.TryGetValue(s, out string made))
                return made;
            if (_made.Count < 1 << 16)
                _made[s] = s;
            return s;
        }

        public string Of(ReadOnlySpan<byte> b, int field)
        {
            if (b.Length > 64)
                return Encoding.UTF8.GetString(b);
            if (_last[field] != null && b.SequenceEqual(_lastBytes[field]))
                return _last[field];
            Span<char> chars = stackalloc char[64];
            ReadOnlySpan<char> text = chars.Slice(0, Encoding.UTF8.GetChars(b, chars));
            if (!_made.GetAlternateLookup<ReadOnlySpan<char>>().TryGetValue(text, out string s))
            {
                s = text.ToString();
                if (_made.Count < 1 << 16)
                    _made[s] = s;
            }
            (_lastBytes[field], _last[field]) = (b.ToArray(), s);
            return s;
        }
    }

    /// <summary>The bytes of a storage's file, read at an offset: a file, a stream or an array.</summary>
    internal abstract class StoreSource
    {
        public abstract long Length { get; }

        // As many bytes as there are up to into's length.
        public abstract int ReadAt(long at, Span<byte> into);

        public byte[] Exactly(long at, int count, string what)
        {
            var b = new byte[count];
            if (ReadAt(at, b) != count)
                throw PropertyBagFile.Damaged($"it ends before its content does ({what})");
            return b;
        }

        public sealed class Array : StoreSource
        {
            private readonly byte[] _data;
            public Array(byte[] data) => _data = data;
            public override long Length => _data.Length;

            public override int ReadAt(long at, Span<byte> into)
            {
                if (at >= _data.Length)
                    return 0;
                int n = (int)Math.Min(into.Length, _data.Length - at);
                _data.AsSpan((int)at, n).CopyTo(into);
                return n;
            }
        }

        public sealed class File : StoreSource
        {
            private readonly SafeFileHandle _handle;
            public File(FileStream f) => _handle = f.SafeFileHandle;
            public override long Length => RandomAccess.GetLength(_handle);

            public override int ReadAt(long at, Span<byte> into)
            {
                int n = 0;
                for (int got; n < into.Length && (got = RandomAccess.Read(_handle, into.Slice(n), at + n)) > 0;)
                    n += got;
                return n;
            }
        }

        public sealed class OfStream : StoreSource
        {
            private readonly Stream _s;
            public OfStream(Stream s) => _s = s;
            public override long Length => _s.Length;

            public override int ReadAt(long at, Span<byte> into)
            {
                _s.Position = at;
                return _s.ReadAtLeast(into, into.Length, false);
            }
        }
    }

    /// <summary>The index of a storage's tree: the store's and every folder's properties, and per
    /// folder its sub-folders and its message entries, each with the fields of its listing row and
    /// where its message is. The first frame of the live log (after the messages a compaction
    /// wrote there, if it did) is one.</summary>
    internal static class StoreCheckpoint
    {
        /// <summary>A bag's properties without its tables: a copy, sharing the properties as read.</summary>
        public static PropertyBag PropertiesOf(PropertyBag b)
        {
            var p = new PropertyBag(b.Kind, b.HoldsProperties ? b.Properties.Copy() : null);
            if (b.NamedCount > 0)
                p.Named.AddRange(b.NamedOrNone);
            return p;
        }

        /// <summary>A folder's message row, for writing it: its entry when it is one, else the record
        /// of the index read that stands for it (At of Packed).</summary>
        public readonly record struct MessageRow(PropertyBag Entry, PackedEntries Packed, int At)
        {
            public ReadOnlySpan<byte> Id => Entry != null ? StoreBags.IdOf(Entry) : Packed.IdAt(At);
        }

        /// <summary>A folder's message rows as its table holds them, every entry made.</summary>
        public static (int Count, IEnumerable<MessageRow> Rows) Entries(PropertyBag folder)
        {
            IReadOnlyList<PropertyBag> rows = folder.Rows(StoreBags.Messages);
            return (rows.Count, rows.Select(e => new MessageRow(e, null, 0)));
        }

        /// <summary>A folder's message rows, those its records (packed, when it has them) hold left records.</summary>
        public static (int Count, IEnumerable<MessageRow> Rows) Rows(PropertyBag folder, PackedEntries packed)
        {
            if (packed == null)
                return Entries(folder);
            IEnumerable<MessageRow> Each()
            {
                for (int i = 0; i < packed.Count; i++)
                    yield return packed.MadeAt(i) is { } e ? new MessageRow(e, null, 0)
                        : new MessageRow(null, packed, i);
                foreach (PropertyBag e in packed.Added)
                    yield return new MessageRow(e, null, 0);
            }
            return (packed.Count + packed.Added.Count, Each());
        }

        /// <summary>Writes into m the index of a tree whose folders' message rows are given by rows,
        /// each entry's listing fields and place by stored; a record's are copied as it holds them, at
        /// the place recordAt gives when given (else where it is). garbage: the bytes of the file that
        /// nothing reaches any more, as far as known.</summary>
        public static void Payload(Stream m, PropertyBag root,
                                   Func<PropertyBag, (int Count, IEnumerable<MessageRow> Rows)> rows,
                                   Func<PropertyBag, Stored> stored, long start, long garbage,
                                   Func<MessageRow, long> recordAt = null)
        {
            using (var w = new BinaryWriter(m, Encoding.UTF8, true))
            {
                w.Write((byte)StoreFile.Op.Index);
                w.Write(garbage);
                w.Write(StoreBags.Walk(root.Rows(StoreBags.Folders)[0]).Sum(x => (long)rows(x.Folder).Count));
                PropertyBagFile.WriteBag(w, PropertiesOf(root), 0);
                var todo = new Stack<(PropertyBag Folder, int Depth)>();
                todo.Push((root.Rows(StoreBags.Folders)[0], 1));
                while (todo.Count > 0)
                {
                    var (f, depth) = todo.Pop();
                    PropertyBagFile.WriteBag(w, PropertiesOf(f), depth);
                    var (count, entries) = rows(f);
                    w.Write(count);
                    foreach (MessageRow row in entries)
                    {
                        // An entry that holds its id alone (as the storage makes them, and as a record
                        // stands for) is written as the id.
                        PropertyBag e = row.Entry;
                        if (e == null || e.Properties.Count == 1 && e.NamedCount == 0
                            && StoreBags.IdOf(e) is { Length: > 0 and <= 1024 })
                        {
                            ReadOnlySpan<byte> id = row.Id;
                            w.Write((byte)0);
                            w.Write(id.Length);
                            w.Write(id);
                        }
                        else
                        {
                            w.Write((byte)1);
                            PropertyBagFile.WriteBag(w, PropertiesOf(e), depth + 1);
                        }
                        if (row.Entry != null)
                            stored(row.Entry).Write(w, start);
                        else
                            row.Packed.Records.Write(w, row.At, start, recordAt?.Invoke(row));
                    }
                    IReadOnlyList<PropertyBag> folders = f.Rows(StoreBags.Folders);
                    w.Write(folders.Count);
                    // Pushed last first, so that the folders are written in their order.
                    for (int i = folders.Count - 1; i >= 0; i--)
                        todo.Push((folders[i], depth + 1));
                }
            }
        }

        /// <summary>A stream that counts what is written to it and keeps none of it.</summary>
        internal sealed class Counted : Stream
        {
            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => Position;
            public override long Position { get; set; }
            public override void Flush() { }
            public override int Read(byte[] buffer, int offset, int count) => throw new NotSupportedException();
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => Position += count;
            public override void Write(ReadOnlySpan<byte> buffer) => Position += buffer.Length;
        }

        /// <summary>A stream whose writes are handed on in pieces of up to 64 KiB, the last when it is
        /// disposed.</summary>
        internal sealed class Pieces : Stream
        {
            private readonly Action<ReadOnlySpan<byte>> _to;
            private readonly byte[] _buffer = new byte[1 << 16];
            private int _count;

            public Pieces(Action<ReadOnlySpan<byte>> to) => _to = to;
            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => throw new NotSupportedException();
            public override long Position
            {
                get => throw new NotSupportedException();
                set => throw new NotSupportedException();
            }

            public override void Flush()
            {
                if (_count == 0)
                    return;
                _to(_buffer.AsSpan(0, _count));
                _count = 0;
            }

            public override int Read(byte[] buffer, int offset, int count) => throw new NotSupportedException();
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => Write(buffer.AsSpan(offset, count));

            public override void Write(ReadOnlySpan<byte> data)
            {
                while (data.Length > 0)
                {
                    int n = Math.Min(data.Length, _buffer.Length - _count);
                    data.Slice(0, n).CopyTo(_buffer.AsSpan(_count));
                    _count += n;
                    data = data.Slice(n);
                    if (_count == _buffer.Length)
                        Flush();
                }
            }

            protected override void Dispose(bool disposing)
            {
                if (disposing)
                    Flush();
                base.Dispose(disposing);
            }
        }


        /// <summary>The id of an entry written as its id alone; orNone takes the empty id too (the
        /// root's, which a change may name).</summary>
        public static ReadOnlySpan<byte> ReadId(scoped ref BagReader r, bool orNone = false)
        {
            int n = r.Int32();
            if (n < (orNone ? 0 : 1) || n > 1024)
                throw PropertyBagFile.Damaged($"an entry id of {n} bytes does not fit the data");
            return r.Take(n);
        }

        /// <summary>The tree an index names, with its entries' messages left in the file; start is the
        /// offset the index's places are relative to, end the end of the log its head names. The
        /// cursor stands in a frame's payload, and is moved past the index.</summary>
        public static PropertyBag Read(ref BagReader r, long start, long end, Dictionary<PropertyBag, Stored> lazy,
                                       Dictionary<PropertyBag, PackedEntries> folded, out long garbage)
        {
            var same = new Texts();
            garbage = r.Int64();
            long total = r.Int64();
            if (garbage < 0 || total < 0 || total > r.Left / 40)
                throw PropertyBagFile.Damaged("its index counts what it cannot hold");
            var places = new Places((int)total);
            PropertyBag root = PropertyBagFile.ReadBag(ref r, 0);
            if (root.Kind != StoreBags.StoreKind)
                throw new InvalidDataException("The data is no personal storage.");
            var todo = new Stack<(List<PropertyBag> Into, int Depth)>();
            todo.Push((root.Table(StoreBags.Folders), 1));
            while (todo.Count > 0)
            {
                var (into, depth) = todo.Pop();
                if (depth > PropertyBagFile.MaxDepth)
                    throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                PropertyBag f = PropertyBagFile.ReadBag(ref r, depth);
                if (f.Kind != StoreBags.FolderKindName)
                    throw PropertyBagFile.Damaged($"the storage's tree holds a {f.Kind} where a folder belongs");
                into.Add(f);
                int count = PropertyBagFile.Count(ref r, 40);
                PackedEntries packed = count > 0 ? PackedEntries.Read(f, ref r, count, depth, start, end, lazy, places)
                    : null;
                List<PropertyBag> entries = f.Table(StoreBags.Messages, packed == null ? count : 0);
                if (packed != null)
                {
                    folded[f] = packed;
                    f.Fold(StoreBags.Messages, _ => packed.Unfold());
                    count = 0;
                }
                for (; count > 0; count--)
                {
                    PropertyBag e;
                    switch (r.Byte())
                    {
                        case 0:
                            e = new PropertyBag(StoreBags.EntryKind,
                                BagProperties.OfBytes(StoreBags.EntryIdTag, ReadId(ref r)));
                            break;
                        case 1:
                            e = PropertyBagFile.ReadBag(ref r, depth + 1);
                            break;
                        default:
                            throw PropertyBagFile.Damaged("its index holds an entry of unknown form");
                    }
                    if (e.Kind != StoreBags.EntryKind || e.TablesOrNone.Count != 0)
                        throw PropertyBagFile.Damaged($"a folder's messages hold a {e.Kind}");
                    Stored where = Stored.Read(ref r, start, same).Checked(end);
                    places.Add(where.At, where.Length);
                    if (depth + 1 + where.Height > PropertyBagFile.MaxDepth)
                        throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                    lazy[e] = where;
                    entries.Add(e);
                }
                List<PropertyBag> folders = f.Table(StoreBags.Folders);
                // Each sub-folder's record follows with all below it: the stack takes them in order.
                for (int n = PropertyBagFile.Count(ref r, 13); n > 0; n--)
                    todo.Push((folders, depth + 1));
            }
            if (root.Rows(StoreBags.Folders).Count != 1)
                throw new InvalidDataException("The data is no personal storage.");
            places.CheckApart();
            return root;
        }
    }
}
