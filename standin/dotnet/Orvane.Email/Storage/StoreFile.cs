// The layout of a personal storage's file. A preamble (the container's signature, version 3,
// flags) and two heads, written in turn, each naming the file's random id, a counter of head
// writes, where the live part of the log starts and ends, and the sequence numbers of its first
// and last change, with a checksum of its own. Then frames: length, sequence number, whether the
// frame closes its change, the payload, and a SHA-256 over the file's id and all of it, so a frame
// of another file or another state of this one never passes for one of the log. The live part
// starts with a checkpoint: the messages a compaction wrote (frames that opening does not read;
// each message is checked when it is read) and an index of the tree that says where each message
// is (StoreContents.cs), or an index alone naming messages earlier in the file. Every later frame
// holds the changes of one call, so a change writes what it changes. Files written before the
// index start with the whole tree in one frame, and take an index at their first change.
//
// A change is in the file once a head takes it in, and a reader reads no further than a head
// names: bytes past the end (a change cut short when a process died) are never read. A head whose
// frames are not all there (a power cut kept the head, not the change) opens at the last change
// that checks, and says so; the other head still names the state before the last write. Every
// step that makes earlier data unreachable (the head moving to a checkpoint, a compaction's copy
// to the front, the cut of the file) is synced first. Files of version 2 (one head, no checksum)
// and version 1 (one tree and its checksum) are read, and take this layout at their first change.
//
// The file is read back in StoreReplay.cs, which makes the changes of each head's log that
// StoreIntact.cs finds whole; StoreLock.cs has how the file is shared with other processes.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Security.Cryptography;
using System.Text;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal static partial class StoreFile
    {
        // The layout written now; the container reserves its version numbers for storages.
        public const ushort Version = PropertyBagFile.LastLogVersion;
        public const int SlotLength = 64, PreambleLength = 16, LogStart = PreambleLength + 2 * SlotLength;
        public const int V2HeadLength = 8 + 2 + 2 + 8 + 8;
        public const int HashLength = 32;
        public const int FrameHeadLength = 4 + 8 + 1;
        private const byte ClosesChange = 1, ContentsFrame = 2;

        // Tree: the whole tree with its messages (files written before the index); Index: the tree
        // with each message's place (StoreContents.cs); AddEntry and Message: a message entry added,
        // a message replaced, each with its listing fields before its bytes.
        public enum Op : byte { Tree = 1, Add, Props, Rows, Remove, Move, MoveAll, Index, AddEntry, Message }

        // The container reads a storage's file as this layout says, from the assembly's start on.
#pragma warning disable CA2255  // a registration inside this library, before any file is read
        [ModuleInitializer]
        internal static void GiveLayout() => PropertyBagFile.Logs = new LogLayout();
#pragma warning restore CA2255

        private sealed class LogLayout : PropertyBagFile.ILogLayout
        {
            public int LongestHead => LogStart;

            public long End(ReadOnlySpan<byte> head) => NamedEnd(head);

            public PropertyBag Root(byte[] data) => Load(data).Root;

            public byte[] ReadBeside(FileStream file, string fileName, Func<byte[]> read) =>
                FileLock.Read(file, fileName, read, out _);
        }

        /// <summary>Where the storage's live log is and what names it. Id, Counter and the sequence
        /// numbers are those of version 3; a file of an earlier layout has none.</summary>
        public readonly record struct Layout(ushort Version, long Start, long End, long Garbage,
                                             Guid Id = default, long Counter = 0, long FirstSeq = 0, long LastSeq = 0)
        {
            public bool SameHead(Layout o) =>
                Version == o.Version && Start == o.Start && End == o.End && Id == o.Id && Counter == o.Counter &&
                FirstSeq == o.FirstSeq && LastSeq == o.LastSeq;
        }

        public sealed class Loaded
        {
            public PropertyBag Root;
            public StoreIndex Index;
            // Where the log after the index (or the tree) starts, and how long the frame of the index is.
            public long LogAfter, IndexLength;
            // The live log starts with the whole tree (as files were written before the index).
            public bool TreeFirst;
            public Layout Layout;
            // The head the file holds: what a writer finds there when nothing changed it since.
            public Layout FileHead;
            // What the file named but did not hold intact, when it opened at an earlier state.
            public string Lost;
            // The changes after a lost one that were left out (they may rest on it), and whether the
            // log holds frames of lost changes before ones kept.
            public List<long> Skipped = new();
            public bool Resynced;
            // Read without a lock: its file system takes none.
            public bool Unlocked;
            // The last bytes of the live log (the checksum of its last frame), of this layout only.
            public byte[] Tail;
        }

        // ---- heads

        private static byte[] Preamble()
        {
            var p = new byte[PreambleLength];
            PropertyBagFile.SignatureBytes.CopyTo(p);
            BitConverter.TryWriteBytes(p.AsSpan(8), Version);
            return p;
        }

        public static long SlotOffset(long counter) => PreambleLength + (counter & 1) * SlotLength;

        public static byte[] Slot(Layout l)
        {
            var b = new byte[SlotLength];
            l.Id.TryWriteBytes(b);
            BitConverter.TryWriteBytes(b.AsSpan(16), l.Counter);
            BitConverter.TryWriteBytes(b.AsSpan(24), l.Start);
            BitConverter.TryWriteBytes(b.AsSpan(32), l.End);
            BitConverter.TryWriteBytes(b.AsSpan(40), l.FirstSeq);
            BitConverter.TryWriteBytes(b.AsSpan(48), l.LastSeq);
            Span<byte> sum = stackalloc byte[HashLength];
            StoreSha256.HashData(b.AsSpan(0, 56), sum);
            sum.Slice(0, 8).CopyTo(b.AsSpan(56));
            return b;
        }

        // A head as written, or null: never written (all zero) or damaged (its checksum fails).
        private static Layout? ReadSlot(ReadOnlySpan<byte> b, out bool damaged)
        {
            damaged = false;
            if (b.Length < SlotLength || !b.Slice(0, SlotLength).ContainsAnyExcept((byte)0))
                return null;
            Span<byte> sum = stackalloc byte[HashLength];
            StoreSha256.HashData(b.Slice(0, 56), sum);
            if (!sum.Slice(0, 8).SequenceEqual(b.Slice(56, 8)))
            {
                damaged = true;
                return null;
            }
            return new Layout(Version, BitConverter.ToInt64(b.Slice(24)), BitConverter.ToInt64(b.Slice(32)), 0,
                              new Guid(b.Slice(0, 16)), BitConverter.ToInt64(b.Slice(16)),
                              BitConverter.ToInt64(b.Slice(40)), BitConverter.ToInt64(b.Slice(48)));
        }

        /// <summary>The heads of a file of this layout, the one written last first; damaged is set
        /// when a head was written but does not check.</summary>
        public static List<Layout> Heads(ReadOnlySpan<byte> data, out bool damaged)
        {
            var heads = new List<Layout>();
            damaged = false;
            for (int i = 0; i < 2; i++)
            {
                int at = PreambleLength + i * SlotLength;
                Layout? h = ReadSlot(data.Length >= at ? data.Slice(at) : default, out bool bad);
                damaged |= bad;
                if (h is { } l)
                    heads.Add(l);
            }
            if (heads.Count == 2 && heads[0].Id != heads[1].Id)
                throw PropertyBagFile.Damaged("its two heads name different files");
            if (heads.Count == 2 && heads[1].Counter > heads[0].Counter)
                (heads[0], heads[1]) = (heads[1], heads[0]);
            return heads;
        }

        // The head of the earlier log layout.
        public static Layout V2Head(ReadOnlySpan<byte> data) =>
            new(PropertyBagFile.LogVersion, BitConverter.ToInt64(data.Slice(20)), BitConverter.ToInt64(data.Slice(12)),
                0);

        // ---- frames

        public static long FrameLength(int payload) => FrameHeadLength + payload + HashLength;

        public static byte[] WriteFrame(Stream s, Guid id, long seq, bool closes, byte[] payload, int offset, int count)
        {
            long at = s.Position;
            return WriteFrame(s, id, seq, closes, count, false, write => write(payload.AsSpan(offset, count)), ref at);
        }

        /// <summary>A frame whose payload is written piece by piece, each piece where the last ended
        /// (at, which moves past the frame); a payload of another length than count is refused. Its
        /// checksum, the frame's last bytes, is returned.</summary>
        public static byte[] WriteFrame(Stream s, Guid id, long seq, bool closes, int count, bool contents,
                                      Action<Action<ReadOnlySpan<byte>>> payload, ref long at)
        {
            var head = new byte[FrameHeadLength];
            BitConverter.TryWriteBytes(head, count);
            BitConverter.TryWriteBytes(head.AsSpan(4), seq);
            head[12] = (byte)((closes ? ClosesChange : 0) | (contents ? ContentsFrame : 0));
            using var h = IncrementalHash.CreateHash(HashAlgorithmName.SHA256);
            h.AppendData(id.ToByteArray());
            h.AppendData(head);
            s.Position = at;
            s.Write(head);
            long end = at + FrameHeadLength, written = 0;
            // A piece may be read from the same stream before it is given: each is written where it belongs.
            payload(piece =>
            {
                h.AppendData(piece);
                s.Position = end;
                s.Write(piece);
                written += piece.Length;
                end += piece.Length;
            });
            if (written != count)
                throw new InvalidOperationException($"a frame of {count} bytes was given {written}");
            byte[] hash = h.GetHashAndReset();
            s.Position = end;
            s.Write(hash);
            at = end + HashLength;
            return hash;
        }

        /// <summary>The frames that start a live log, as one change: the messages (when the tree holds
        /// any) in frames of at most FrameLimit bytes (or of one message), checked message by message
        /// through the index, then the index. The places are relative to the first frame, so that the
        /// frames may be copied elsewhere whole. Messages are written one at a time: those in memory
        /// as made, the others copied from their places in the file.</summary>
        public sealed class Checkpoint
        {
            public const int FrameLimit = 64 << 20;

            // The index, written twice: once counted, for the frame's length and the head, and once
            // into its frame. Memory holds no copy of it, which is as long as the tree's listing.
            public int IndexLength { get; private set; }
            private Action<Stream> _index;
            // The checksum of the index's frame, once written: the last bytes of the live log it starts.
            public byte[] Tail;
            public readonly List<(PropertyBag Entry, Stored Where)> Placed = new();
            // The records written anew, per folder: each one's offset from the first frame (-1 for
            // the rows that are entries, named in Placed).
            public readonly List<(PackedEntries Packed, long[] Offsets)> PlacedRecords = new();
            // Per frame of messages: its length and its messages, each with its bytes when they are in
            // memory, else where it is (a record's place is read from it when its turn comes).
            private readonly List<(int Length,
                List<(byte[] Bytes, Stored From, StoreCheckpoint.MessageRow Record)> Messages)> _frames = new();

            public long Length => _frames.Sum(f => FrameLength(f.Length)) + FrameLength(IndexLength);

            private void IndexOf(Action<Stream> write)
            {
                var counted = new StoreCheckpoint.Counted();
                write(counted);
                IndexLength = counted.Length <= int.MaxValue ? (int)counted.Length
                    : throw new InvalidOperationException("the storage's index would pass 2 GiB");
                _index = write;
            }

            /// <summary>Writes the frames at the stream's position; the messages not in memory are read
            /// from their places in it (and checked against their checksums), or by read when given.</summary>
            public void Write(Stream s, Guid id, long seq, Func<Stored, byte[]> read = null)
            {
                long at = s.Position;
                foreach (var (length, messages) in _frames)
                {
                    WriteFrame(s, id, seq, false, length, true, write =>
                    {
                        foreach (var (bytes, known, record) in messages)
                        {
                            Stored from = known ?? record.Packed?.PlaceAt(record.At);
                            write(bytes ?? (read != null ? read(from) : ReadChecked(s, from)));
                        }
                    }, ref at);
                }
                s.Position = at;
                Tail = WriteFrame(s, id, seq, true, IndexLength, false, piece =>
                {
                    using var pieces = new StoreCheckpoint.Pieces(piece);
                    _index(pieces);
                }, ref at);
            }

            private static byte[] ReadChecked(Stream file, Stored from)
            {
                byte[] b = new StoreSource.OfStream(file).Exactly(from.At, from.Length, "a message");
                if (Stored.HashOf(b) != from.Hash)
                    throw PropertyBagFile.Damaged("a message of the storage does not match its checksum");
                return b;
            }

            /// <summary>Every message of the tree written anew: message gives an entry's bytes and its
            /// listing fields, or null bytes for a message to be copied from its place (the fields').
            /// rows, when given, gives each folder's message rows, which may be records of the index
            /// read (copied from their places, and named in Placed by none).</summary>
            public static Checkpoint Of(
                PropertyBag root, Func<PropertyBag, int, (byte[] Bytes, Stored Fields)> message, long garbage,
                Func<PropertyBag, (int Count, IEnumerable<StoreCheckpoint.MessageRow> Rows)> rows = null)
            {
                rows ??= StoreCheckpoint.Entries;
                var c = new Checkpoint();
                var places = new Dictionary<PropertyBag, Stored>(ReferenceEqualityComparer.Instance);
                var records = new Dictionary<PackedEntries, long[]>(ReferenceEqualityComparer.Instance);
                long offset = 0;  // from the first frame's start
                List<(byte[], Stored, StoreCheckpoint.MessageRow)> frame = null;
                int length = 0;
                var todo = new Stack<(PropertyBag Folder, int Depth)>();
                todo.Push((root.Rows(StoreBags.Folders)[0], 1));
                while (todo.Count > 0)
                {
                    var (f, depth) = todo.Pop();
                    foreach (StoreCheckpoint.MessageRow row in rows(f).Rows)
                    {
                        PropertyBag e = row.Entry;
                        var (bytes, fields) = e != null ? message(e, depth + 2) : (null, row.Packed.PlaceAt(row.At));
                        int n = bytes?.Length ?? fields.Length;
                        if (frame == null || length > 0 && (long)length + n > FrameLimit)
                        {
                            if (frame != null)
                            {
                                c._frames.Add((length, frame));
                                offset += FrameLength(length);
                            }
                            frame = new();
                            length = 0;
                        }
                        long here = offset + FrameHeadLength + length;
                        length += n;
                        if (e != null)
                        {
                            Stored at = fields.Placed(here, n, bytes == null ? fields.Hash : Stored.HashOf(bytes));
                            frame.Add((bytes, fields, default));
                            places[e] = at;
                            c.Placed.Add((e, at));
                        }
                        else
                        {
                            // A record keeps no place of its own here: the new one is its offset.
                            frame.Add((null, null, row));
                            if (!records.TryGetValue(row.Packed, out long[] placed))
                            {
                                records[row.Packed] = placed = new long[row.Packed.Count];
                                Array.Fill(placed, -1L);
                                c.PlacedRecords.Add((row.Packed, placed));
                            }
                            placed[row.At] = here;
                        }
                    }
                    foreach (PropertyBag sub in f.Rows(StoreBags.Folders))
                        todo.Push((sub, depth + 1));
                }
                if (frame != null)
                    c._frames.Add((length, frame));
                c.IndexOf(to => StoreCheckpoint.Payload(to, root, rows, e => places[e], 0, garbage,
                                                        row => records[row.Packed][row.At]));
                return c;
            }

            /// <summary>The index alone, naming the messages where they are (before it, in the log):
            /// rows gives each folder's message rows, stored an entry's place.</summary>
            public static Checkpoint IndexOnly(
                PropertyBag root, Func<PropertyBag, (int Count, IEnumerable<StoreCheckpoint.MessageRow> Rows)> rows,
                Func<PropertyBag, Stored> stored, long at, long garbage)
            {
                var c = new Checkpoint();
                c.IndexOf(to => StoreCheckpoint.Payload(to, root, rows, stored, at, garbage));
                return c;
            }
        }

        // A message held in memory: its bytes and its listing fields.
        public static (byte[] Bytes, Stored Fields) Serialized(PropertyBag message, int depth)
        {
            var m = new MemoryStream();
            using (var w = new BinaryWriter(m, Encoding.UTF8, true))
                PropertyBagFile.WriteBag(w, message, depth);
            return (m.ToArray(), FieldsOf(message));
        }

        /// <summary>The listing fields of a message as it is in memory; made, when given, is the message
        /// its bag was made of.</summary>
        public static Stored FieldsOf(PropertyBag message, MapiMessage made = null) =>
            Stored.Of(made ?? MapiBags.Message(message), message, 1 + Height(message));

        /// <summary>How far below a bag its rows nest; stored gives the place (with the height) of an
        /// entry whose message is in the file, not in memory.</summary>
        public static int Height(PropertyBag b, Func<PropertyBag, Stored> stored = null)
        {
            if (stored != null && b.Kind == StoreBags.EntryKind && b.Rows(StoreBags.Message).Count == 0)
                return stored(b).Height;
            int h = 0;
            foreach (var t in b.Tables)
                foreach (PropertyBag row in t.Value)
                    h = Math.Max(h, 1 + Height(row, stored));
            return h;
        }

        /// <summary>The preamble and the first head of a file, in the place of its counter: the next
        /// head goes to the other place.</summary>
        public static byte[] Front(Layout first)
        {
            var f = new byte[LogStart];
            Preamble().CopyTo(f, 0);
            Slot(first).CopyTo(f, SlotOffset(first.Counter));
            return f;
        }

        /// <summary>A whole new file of a tree held in memory: the preamble, its first head and the
        /// frames of its checkpoint.</summary>
        public static byte[] NewFile(PropertyBag root, out Layout layout, out Checkpoint checkpoint)
        {
            checkpoint = Checkpoint.Of(root, (e, depth) => Serialized(e.Rows(StoreBags.Message)[0], depth), 0);
            layout = new Layout(Version, LogStart, LogStart + checkpoint.Length, 0, Guid.NewGuid(), 1, 1, 1);
            var f = new MemoryStream((int)layout.End);
            f.Write(Front(layout));
            checkpoint.Write(f, layout.Id, 1);
            return f.ToArray();
        }

        public static void WriteNew(PropertyBag root, string fileName) =>
            Create(fileName ?? throw new ArgumentNullException(nameof(fileName)), NewFile(root, out _, out _));

        public static void WriteNew(PropertyBag root, Stream stream)
        {
            (stream ?? throw new ArgumentNullException(nameof(stream))).Write(NewFile(root, out _, out _));
            stream.Flush();
        }

        /// <summary>A stream written front to back from where it stands, as a file is written whose
        /// places are counted from that point, through a buffer (a stream of the caller's takes
        /// few large writes): setting the position anywhere but where the last write ended is refused.</summary>
        public sealed class Forward : Stream
        {
            private readonly Stream _to;
            private readonly byte[] _buffer = new byte[1 << 16];
            private int _count;
            private long _n;
            public Forward(Stream to) => _to = to;
            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => _n;

            public override long Position
            {
                get => _n;
                set
                {
                    if (value != _n)
                        throw new NotSupportedException("a new storage is written front to back");
                }
            }

            public override void Flush()
            {
                if (_count > 0)
                {
                    int n = _count;
                    _count = 0;
                    _to.Write(_buffer, 0, n);
                }
                _to.Flush();
            }

            public override int Read(byte[] buffer, int offset, int count) => throw new NotSupportedException();
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => Write(buffer.AsSpan(offset, count));

            public override void Write(ReadOnlySpan<byte> data)
            {
                if (data.Length > _buffer.Length - _count)
                {
                    _to.Write(_buffer, 0, _count);
                    _count = 0;
                }
                if (data.Length >= _buffer.Length)
                    _to.Write(data);
                else
                {
                    data.CopyTo(_buffer.AsSpan(_count));
                    _count += data.Length;
                }
                _n += data.Length;
            }
        }
    }
}
