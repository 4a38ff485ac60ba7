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
using System;
using System.Buffers.Binary;
using System.Collections.Generic;
using System.Numerics;
using System.Linq;
using System.IO;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Security.Cryptography;
using System.Text;
using System.Threading.Tasks;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal static partial class StoreFile
    {
        public const ushort Version = 3;
        public const int SlotLength = 64, PreambleLength = 16, LogStart = PreambleLength + 2 * SlotLength;
        public const int V2HeadLength = 8 + 2 + 2 + 8 + 8;
        private const int HashLength = 32;
        public const int FrameHeadLength = 4 + 8 + 1;
        private const byte ClosesChange = 1, ContentsFrame = 2;

        // Tree: the whole tree with its messages (files written before the index); Index: the tree
        // with each message's place (StoreContents.cs); AddEntry and Message: a message entry added,
        // a message replaced, each with its listing fields before its bytes.
        public enum Op : byte { Tree = 1, Add, Props, Rows, Remove, Move, MoveAll, Index, AddEntry, Message }

        public static bool IsLog(ushort version) => version == PropertyBagFile.LogVersion || version == Version;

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
            // Read without a lock: its file system takes none.
            public bool Unlocked;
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
            SHA256.HashData(b.AsSpan(0, 56)).AsSpan(0, 8).CopyTo(b.AsSpan(56));
            return b;
        }

        // A head as written, or null: never written (all zero) or damaged (its checksum fails).
        private static Layout? ReadSlot(ReadOnlySpan<byte> b, out bool damaged)
        {
            damaged = false;
            if (b.Length < SlotLength || !b.Slice(0, SlotLength).ContainsAnyExcept((byte)0))
                return null;
            if (!SHA256.HashData(b.Slice(0, 56)).AsSpan(0, 8).SequenceEqual(b.Slice(56, 8)))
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
            heads.Sort((a, b) => b.Counter.CompareTo(a.Counter));
            return heads;
        }

        // The head of the earlier log layout.
        public static Layout V2Head(ReadOnlySpan<byte> data) =>
            new(PropertyBagFile.LogVersion, BitConverter.ToInt64(data.Slice(20)), BitConverter.ToInt64(data.Slice(12)), 0);

        // ---- frames

        public static long FrameLength(int payload) => FrameHeadLength + payload + HashLength;

        public static void WriteFrame(Stream s, Guid id, long seq, bool closes, byte[] payload, int offset, int count)
        {
            long at = s.Position;
            WriteFrame(s, id, seq, closes, count, false, write => write(payload.AsSpan(offset, count)), ref at);
        }

        /// <summary>A frame whose payload is written piece by piece, each piece where the last ended
        /// (at, which moves past the frame); a payload of another length than count is refused.</summary>
        public static void WriteFrame(Stream s, Guid id, long seq, bool closes, int count, bool contents,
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
            s.Position = end;
            s.Write(h.GetHashAndReset());
            at = end + HashLength;
        }

        /// <summary>The frames that start a live log, as one change: the messages (when the tree holds
        /// any) in frames of at most FrameLimit bytes (or of one message), checked message by message
        /// through the index, then the index. The places are relative to the first frame, so that the
        /// frames may be copied elsewhere whole. Messages are written one at a time: those in memory
        /// as made, the others copied from their places in the file.</summary>
        public sealed class Checkpoint
        {
            public const int FrameLimit = 64 << 20;

            public byte[] Index;
            public readonly List<(PropertyBag Entry, Stored Where)> Placed = new();
            // Per frame of messages: its length and its messages, each with its bytes when they are in memory.
            private readonly List<(int Length, List<(byte[] Bytes, Stored From)> Messages)> _frames = new();

            public long Length => _frames.Sum(f => FrameLength(f.Length)) + FrameLength(Index.Length);

            /// <summary>Writes the frames at the stream's position; the messages not in memory are read
            /// from their places in it (and checked against their checksums).</summary>
            public void Write(Stream s, Guid id, long seq)
            {
                long at = s.Position;
                foreach (var (length, messages) in _frames)
                {
                    WriteFrame(s, id, seq, false, length, true, write =>
                    {
                        foreach (var (bytes, from) in messages)
                            write(bytes ?? ReadChecked(s, from));
                    }, ref at);
                }
                s.Position = at;
                WriteFrame(s, id, seq, true, Index, 0, Index.Length);
            }

            private static byte[] ReadChecked(Stream file, Stored from)
            {
                byte[] b = new StoreSource.OfStream(file).Exactly(from.At, from.Length, "a message");
                if (Stored.HashOf(b) != from.Hash)
                    throw PropertyBagFile.Damaged("a message of the storage does not match its checksum");
                return b;
            }

            /// <summary>Every message of the tree written anew: message gives an entry's bytes and its
            /// listing fields, or null bytes for a message to be copied from its place (the fields').</summary>
            public static Checkpoint Of(PropertyBag root, Func<PropertyBag, int, (byte[] Bytes, Stored Fields)> message, long garbage)
            {
                var c = new Checkpoint();
                var places = new Dictionary<PropertyBag, Stored>(ReferenceEqualityComparer.Instance);
                long offset = 0;  // from the first frame's start
                List<(byte[], Stored)> frame = null;
                int length = 0;
                var todo = new Stack<(PropertyBag Folder, int Depth)>();
                todo.Push((root.Rows(StoreBags.Folders)[0], 1));
                while (todo.Count > 0)
                {
                    var (f, depth) = todo.Pop();
                    foreach (PropertyBag e in f.Rows(StoreBags.Messages))
                    {
                        var (bytes, fields) = message(e, depth + 2);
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
                        Stored at = fields.Placed(offset + FrameHeadLength + length, n, bytes == null ? fields.Hash : Stored.HashOf(bytes));
                        frame.Add((bytes, fields));
                        length += n;
                        places[e] = at;
                        c.Placed.Add((e, at));
                    }
                    foreach (PropertyBag sub in f.Rows(StoreBags.Folders))
                        todo.Push((sub, depth + 1));
                }
                if (frame != null)
                    c._frames.Add((length, frame));
                c.Index = StoreCheckpoint.Payload(root, e => places[e], 0, garbage);
                return c;
            }

            /// <summary>The index alone, naming the messages where they are (before it, in the log).</summary>
            public static Checkpoint IndexOnly(PropertyBag root, Func<PropertyBag, Stored> stored, long at, long garbage) =>
                new() { Index = StoreCheckpoint.Payload(root, stored, at, garbage) };
        }

        // A message held in memory: its bytes and its listing fields.
        public static (byte[] Bytes, Stored Fields) Serialized(PropertyBag message, int depth)
        {
            var m = new MemoryStream();
            using (var w = new BinaryWriter(m, Encoding.UTF8, true))
                PropertyBagFile.WriteBag(w, message, depth);
            return (m.ToArray(), Stored.Of(message, 1 + Height(message)));
        }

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

        // ---- reading

        /// <summary>The furthest end that the head (or heads) at the start of a storage file names, so
        /// that a writer extending the file past it changes nothing that is read; 0 when none is named.</summary>
        public static long NamedEnd(ReadOnlySpan<byte> head)
        {
            ushort v = BitConverter.ToUInt16(head.Slice(8));
            if (v == PropertyBagFile.LogVersion)
                return head.Length >= V2HeadLength ? V2Head(head).End : 0;
            try
            {
                return Heads(head, out _).Select(h => h.End).DefaultIfEmpty(0).Max();
            }
            catch (InvalidDataException)
            {
                return 0;  // the reader says what is wrong with the heads
            }
        }

        public static int ReadUpTo(Stream s, byte[] into, int at, int count) =>
            s.ReadAtLeast(into.AsSpan(at, count), count, false);

        public static bool IsCurrent(ReadOnlySpan<byte> head) =>
            head.Length >= PropertyBagFile.HeadLength && PropertyBagFile.HasSignature(head) && BitConverter.ToUInt16(head.Slice(8)) == Version;

        /// <summary>A storage file opened as the reading of FileLock.Read leaves it: the state last
        /// committed. Of this layout, its index and the log after it are read and its messages left in
        /// the file; of an earlier one, the whole file.</summary>
        public static Loaded Open(FileStream f, string fileName)
        {
            Loaded l = FileLock.Read(f, fileName, () =>
            {
                var head = new byte[PropertyBagFile.HeadLength];
                f.Position = 0;
                int n = ReadUpTo(f, head, 0, head.Length);
                if (IsCurrent(head.AsSpan(0, n)))
                    return ReplayHeads(new StoreSource.File(f));
                f.Position = 0;
                return Load(PropertyBagFile.ReadContainer(f));
            }, out bool unlocked);
            l.Unlocked = unlocked;
            if (l.Lost != null)
                Warn(l.Lost);
            return l;
        }

        /// <summary>A storage of this layout read through source, its messages left there.</summary>
        public static Loaded Opened(StoreSource source)
        {
            Loaded l = ReplayHeads(source);
            if (l.Lost != null)
                Warn(l.Lost);
            return l;
        }

        /// <summary>Reads a storage file of any layout whole: every message in memory.</summary>
        public static Loaded Load(byte[] data)
        {
            if (IsCurrent(data))
            {
                var source = new StoreSource.Array(data);
                Loaded l = Opened(source);
                l.Index.Forget();
                foreach (var (entry, where) in l.Index.Stored)
                    entry.Table(StoreBags.Message).Add(ReadMessage(source, where, l.Index.DepthOf(l.Index.NodeOf(entry)) + 1));
                l.Index.Stored.Clear();
                return l;
            }
            if (data.Length >= PropertyBagFile.HeadLength && PropertyBagFile.HasSignature(data) &&
                BitConverter.ToUInt16(data, 8) == PropertyBagFile.LogVersion)
                return ReplayV2(data);
            PropertyBag root = PropertyBagFile.Read(data);
            var one = new Layout(PropertyBagFile.Version, 0, data.Length, 0);
            return new Loaded { Root = root, Index = StoreIndex.Of(root), Layout = one, FileHead = one };
        }

        /// <summary>A message where the index says it is, checked against its checksum; null when the
        /// bytes there are not those the index names (the caller says whether that is damage).</summary>
        public static PropertyBag TryReadMessage(StoreSource source, Stored where, int depth)
        {
            var b = new byte[where.Length];
            if (source.ReadAt(where.At, b) != b.Length || Stored.HashOf(b) != where.Hash)
                return null;
            try
            {
                var r = new BagReader(b, 0, b.Length);
                PropertyBag m = PropertyBagFile.ReadBag(ref r, depth);
                if (r.Left != 0 || m.Kind != PropertyBag.MessageKind && m.Kind != PropertyBag.TemplateKind)
                    throw PropertyBagFile.Damaged("a message of the storage is not one message");
                return m;
            }
            catch (Exception e) when (e is EndOfStreamException or DecoderFallbackException or ArgumentException
                                        or FormatException or OverflowException)
            {
                throw PropertyBagFile.Damaged(e.Message);
            }
        }

        public static PropertyBag ReadMessage(StoreSource source, Stored where, int depth) =>
            TryReadMessage(source, where, depth) ?? throw PropertyBagFile.Damaged("a message of the storage does not match its checksum");

        [DllImport("libc", SetLastError = true)]
        private static extern nint write(int fd, byte[] data, nint count);

        // Said on the process's standard error as it is now (.NET's own writer keeps the one it
        // found first), so that a program that redirects it sees the warning.
        private static void Warn(string what)
        {
            byte[] line = Encoding.UTF8.GetBytes("orvane.email: warning: " + what + "\n");
            write(2, line, line.Length);
        }

        // A frame of the log as read: its payload (Length bytes of Data from Offset), where that
        // payload is in the file, its change's number and whether it closes the change. The frame of
        // a checkpoint's messages is not read (the index checks each message when it is read).
        private readonly record struct Frame(byte[] Data, int Offset, int Length, long At, long Seq, bool Closes, long Next,
                                             bool Contents = false);

        // The earlier layout: one head, frames without sequence numbers, every frame a change.
        private static Loaded ReplayV2(byte[] data)
        {
            if (data.Length < V2HeadLength)
                throw PropertyBagFile.Damaged("it ends inside its header");
            Layout head = V2Head(data);
            if (head.End < V2HeadLength || head.End > data.Length)
                throw PropertyBagFile.Damaged("it ends before its content does");
            if (head.Start < V2HeadLength || head.Start >= head.End)
                throw PropertyBagFile.Damaged("its log starts outside the file");
            var frames = new List<Frame>();
            for (long at = head.Start; at < head.End;)
            {
                if (head.End - at < 4 + HashLength)
                    throw PropertyBagFile.Damaged("it ends inside a frame of its log");
                int n = BitConverter.ToInt32(data, (int)at);
                if (n <= 0 || n > head.End - at - 4 - HashLength)
                    throw PropertyBagFile.Damaged($"a frame of {n} bytes does not fit the log");
                int body = (int)at + 4;
                if (!SHA256.HashData(data.AsSpan(body, n)).AsSpan().SequenceEqual(data.AsSpan(body + n, HashLength)))
                    throw PropertyBagFile.Damaged("a frame of its log does not match its checksum");
                frames.Add(new Frame(data, body, n, body, 0, true, body + n + HashLength));
                at = body + n + HashLength;
            }
            Loaded loaded = Apply(frames, head.Start);
            loaded.Layout = head with { Garbage = loaded.Layout.Garbage };
            loaded.FileHead = head;
            return loaded;
        }

        // The state the last head written names; when its frames are not all there (or a head is
        // damaged), the longest intact state that a head reaches, with what was lost said.
        private static Loaded ReplayHeads(StoreSource source)
        {
            var front = new byte[LogStart];
            if (source.ReadAt(0, front) < LogStart)
                throw PropertyBagFile.Damaged("it ends inside its heads");
            List<Layout> heads = Heads(front, out bool damagedHead);
            if (heads.Count == 0)
                throw PropertyBagFile.Damaged(damagedHead ? "its heads do not match their checksums" : "it has no head");
            var tried = new List<(Layout Head, IntactLog Read)>();
            foreach (Layout h in heads)
            {
                IntactLog read = Intact(source, h);
                tried.Add((h, read));
                if (tried.Count == 1 && read.Why == null && !damagedHead)
                {
                    // Its changes are made while its frames are checked against their checksums (which
                    // costs as much as reading them); what the changes made is kept once they check.
                    Loaded made = null;
                    ExceptionDispatchInfo failed = null;
                    try
                    {
                        made = Opened(read.Frames, h, h, null);
                    }
                    catch (Exception e)
                    {
                        failed = ExceptionDispatchInfo.Capture(e);
                    }
                    if (read.Settle())
                    {
                        failed?.Throw();
                        return made;
                    }
                }
                read.Settle();
            }
            var best = tried.Where(t => t.Read.Frames.Count > 0)
                            .OrderByDescending(t => t.Read.Reached).ThenBy(t => t.Read.Why != null).FirstOrDefault();
            if (best.Read == null)
                throw PropertyBagFile.Damaged(tried[0].Read.Why ?? "its heads do not match their checksums");
            string why = tried[0].Read.Why ?? "one of its heads does not match its checksum";
            string lost = $"the storage's last changes were lost ({why}): it holds its changes up to change " +
                          $"{best.Read.Reached} intact, of the {heads[0].LastSeq}{(damagedHead ? " or more" : "")} its head names, " +
                          "and opens at that state";
            return Opened(best.Read.Frames, best.Head with { LastSeq = best.Read.Reached }, heads[0], lost);
        }

        private static Loaded Opened(List<Frame> frames, Layout head, Layout fileHead, string lost)
        {
            Loaded loaded = Apply(frames, head.Start);
            loaded.Layout = head with { End = frames[^1].Next, Garbage = loaded.Layout.Garbage };
            loaded.FileHead = fileHead;
            loaded.Lost = lost;
            return loaded;
        }

        /// <summary>The log read front to back in large pieces, so that a log of many small frames costs
        /// few reads; the frames read keep the piece they lie in (their payload is a part of it). The
        /// frames of a checkpoint's messages are passed over: only their heads are read. The frames
        /// loaded are checked against their checksums a piece at a time on other threads, while the
        /// next piece is read and what the log holds is made.</summary>
        private sealed class LogReader
        {
            private const int Piece = 8 << 20;
            private readonly StoreSource _source;
            private readonly byte[] _idBytes;
            private byte[] _data = System.Array.Empty<byte>();
            private long _from;
            private int _length;
            // The frames loaded and not yet handed to a check, each by where its head lies and the
            // length of its payload; and the checks under way, each the first frame of its piece that
            // fails (-1 when none does).
            private List<(byte[] Data, int At, int Length, int Index)> _loaded = new();
            private readonly List<Task<int>> _checks = new();

            public LogReader(StoreSource source, Guid id)
            {
                _source = source;
                _idBytes = id.ToByteArray();
            }

            // The frame head at `at` (limit - at holds at least a head).
            public void Head(long at, byte[] into)
            {
                if (at >= _from && at + into.Length <= _from + _length)
                    _data.AsSpan((int)(at - _from), into.Length).CopyTo(into);
                else
                    _source.ReadAt(at, into);
            }

            // The payload of the frame at `at` (its head as read), loaded: the array it lies in and
            // where; null when the log does not hold the frame as read. Its checksum is checked later,
            // as the frame of its index (FirstBad).
            public byte[] Load(byte[] head, long at, int n, long limit, int index, out int offset)
            {
                offset = 0;
                long frame = FrameHeadLength + (long)n + HashLength;
                if (at < _from || at + frame > _from + _length)
                {
                    Check();
                    var d = GC.AllocateUninitializedArray<byte>((int)Math.Min(Math.Max(frame, Piece), limit - at));
                    int got = _source.ReadAt(at, d);
                    if (got < frame)
                        return null;
                    (_data, _from, _length) = (d, at, got);
                }
                int start = (int)(at - _from);
                if (!_data.AsSpan(start, FrameHeadLength).SequenceEqual(head))
                    return null;
                _loaded.Add((_data, start, n, index));
                offset = start + FrameHeadLength;
                return _data;
            }

            // The frames loaded so far checked on another thread.
            private void Check()
            {
                if (_loaded.Count == 0)
                    return;
                var frames = _loaded;
                _loaded = new();
                byte[] id = _idBytes;
                _checks.Add(Task.Run(() => FirstBad(id, frames)));
            }

            private static int FirstBad(byte[] id, List<(byte[] Data, int At, int Length, int Index)> frames)
            {
                using var hash = IncrementalHash.CreateHash(HashAlgorithmName.SHA256);
                Span<byte> sum = stackalloc byte[HashLength];
                foreach (var (data, at, n, index) in frames)
                {
                    hash.AppendData(id);
                    hash.AppendData(data, at, FrameHeadLength + n);
                    hash.GetHashAndReset(sum);
                    if (!sum.SequenceEqual(data.AsSpan(at + FrameHeadLength + n, HashLength)))
                        return index;
                }
                return -1;
            }

            /// <summary>The first frame loaded that does not match its checksum, -1 when none: the last
            /// piece's are checked here, and the checks of the others waited for.</summary>
            public int FirstBad()
            {
                int bad = FirstBad(_idBytes, _loaded);
                _loaded = new();
                foreach (Task<int> t in _checks)
                    if (t.Result >= 0 && (bad < 0 || t.Result < bad))
                        bad = t.Result;
                _checks.Clear();
                return bad;
            }
        }

        /// <summary>A head's log as far as it reads whole: the frames of its whole changes from the
        /// head's start, the last change they reach, and why they end where they do (null at the
        /// head's end). The frames' checksums are checked meanwhile, and count once Settle waited for
        /// them: a frame that fails ends the log before its change.</summary>
        private sealed class IntactLog
        {
            public readonly List<Frame> Frames;
            public long Reached;
            public string Why;
            private LogReader _log;
            // Per frame checked, in order: how many frames and which change the log held before its change.
            private readonly List<(int Frames, long Reached)> _before;

            public IntactLog(List<Frame> frames, long reached, string why, LogReader log = null, List<(int, long)> before = null) =>
                (Frames, Reached, Why, _log, _before) = (frames, reached, why, log, before);

            /// <summary>Whether every frame read matches its checksum; the log ends before the first
            /// that does not.</summary>
            public bool Settle()
            {
                int bad = _log?.FirstBad() ?? -1;
                _log = null;
                if (bad < 0)
                    return true;
                var (frames, reached) = _before[bad];
                Frames.RemoveRange(frames, Frames.Count - frames);
                (Reached, Why) = (reached, "a frame of its log does not match its checksum");
                return false;
            }
        }

        // The frames of whole changes from the head's start, as far as they read: all up to its end
        // (why is null), or those before the first that does not (why says what failed).
        private static IntactLog Intact(StoreSource source, Layout h)
        {
            var whole = new List<Frame>();
            var change = new List<Frame>();
            long reached = 0;
            if (h.Start < LogStart || h.Start >= h.End)
                return new IntactLog(whole, 0, "its log starts outside the file");
            long limit = Math.Min(h.End, source.Length);
            long expect = h.FirstSeq;
            var head = new byte[FrameHeadLength];
            var log = new LogReader(source, h.Id);
            var before = new List<(int, long)>();
            for (long at = h.Start; ; )
            {
                string why = null;
                if (at == h.End)
                {
                    if (change.Count > 0 || reached != h.LastSeq)
                        why = "its log ends inside a change";
                    else
                        return new IntactLog(whole, reached, null, log, before);
                }
                else if (at >= limit)
                    why = "it ends before its content does";
                else if (limit - at < FrameHeadLength + HashLength)
                    why = "it ends inside a frame of its log";
                if (why == null)
                {
                    log.Head(at, head);
                    int n = BitConverter.ToInt32(head, 0);
                    long seq = BitConverter.ToInt64(head, 4);
                    byte flags = head[12];
                    bool closes = (flags & ClosesChange) != 0, contents = (flags & ContentsFrame) != 0;
                    // A checkpoint's frames of messages come first, and its index closes them.
                    bool first = whole.Count == 0 && change.All(c => c.Contents), afterContents = first && change.Count > 0;
                    byte[] body = null;
                    int offset = 0;
                    if (n <= 0 || n > limit - at - FrameHeadLength - HashLength)
                        why = $"a frame of {n} bytes does not fit the log";
                    else if (flags > (ClosesChange | ContentsFrame) || contents && (!first || closes))
                        why = "a frame of its log has unknown flags";
                    else if (!contents && (body = log.Load(head, at, n, limit, before.Count, out offset)) == null)
                        why = "a frame of its log does not match its checksum";
                    else
                    {
                        if (!contents)
                            before.Add((whole.Count, reached));
                        if (seq != expect)
                            why = $"a frame of change {seq} stands where change {expect} belongs";
                        else if (first && !contents && ((Op)body[offset] is not (Op.Tree or Op.Index) || !closes) ||
                                 afterContents && !contents && (Op)body[offset] != Op.Index)
                            why = "its log does not start with the tree";
                        else if (seq > h.LastSeq)
                            why = $"its log holds change {seq} past the last one its head names";
                        else
                        {
                            long next = at + FrameHeadLength + n + HashLength;
                            change.Add(new Frame(body, offset, n, at + FrameHeadLength, seq, closes, next, contents));
                            if (closes)
                            {
                                whole.AddRange(change);
                                change.Clear();
                                reached = seq;
                                expect = seq + 1;
                            }
                            at = next;
                            continue;
                        }
                    }
                }
                return new IntactLog(whole, reached, why, log, before);
            }
        }

        // The changes of the frames made, in order; a change that checks but cannot be made is
        // damage. start is where the live log starts, which an index's places are relative to. The
        // changes after the checkpoint are made on the storage's index, as the storage made them;
        // a log that moves whole tables is read again through a replay, which makes each such move
        // at once, so that reading a log stays linear in its length.
        private static Loaded Apply(List<Frame> frames, long start)
        {
            try
            {
                try
                {
                    return Apply(frames, start, true);
                }
                catch (IndexTree.Replayed)
                {
                    return Apply(frames, start, false);
                }
            }
            catch (Exception e) when (e is EndOfStreamException or DecoderFallbackException or ArgumentException
                                        or FormatException or OverflowException)
            {
                throw PropertyBagFile.Damaged(e.Message);
            }
        }

        private static Loaded Apply(List<Frame> frames, long start, bool onIndex)
        {
            var reading = new Replay.Reading { Start = start };
            long garbage = 0, logAfter = 0, indexLength = 0;
            bool treeFirst = false;
            IndexTree index = null;
            Replay replay = null;
            foreach (Frame f in frames)
            {
                if (f.Contents)
                {
                    // A compaction's messages: all the file holds before them is superseded (the
                    // index after them counts none of it, as the copy to the front leaves none).
                    garbage = start - LogStart;
                    continue;
                }
                var r = new BagReader(f.Data, f.Offset, f.Offset + f.Length);
                if (index == null && replay == null && (Op)f.Data[f.Offset] is not (Op.Tree or Op.Index))
                    throw PropertyBagFile.Damaged("its log does not start with the tree");
                reading.Frame = f.At - f.Offset;  // a place in the frame's array plus this is its place in the file
                while (r.Left > 0)
                {
                    int from = r.At;
                    var op = (Op)r.Byte();
                    if (op is Op.Tree or Op.Index)
                    {
                        if (onIndex && index != null)
                            throw new IndexTree.Replayed();
                        reading.Lazy.Clear();
                        reading.Folded.Clear();
                        PropertyBag root;
                        if (op == Op.Tree)
                            root = PropertyBagFile.ReadBag(ref r, 0);
                        else
                        {
                            root = StoreCheckpoint.Read(ref r, start, f.At - FrameHeadLength, reading.Lazy, reading.Folded, out long g);
                            garbage += g;
                        }
                        if (onIndex)
                            index = new IndexTree(StoreIndex.Of(root, reading.Lazy, reading.Folded));
                        else
                            replay = new Replay(root, reading.Lazy);
                        logAfter = f.Next;
                        indexLength = FrameLength(f.Length);
                        treeFirst = op == Op.Tree;
                    }
                    else
                        garbage += onIndex ? Apply(ref r, op, from, reading, index) : Apply(ref r, op, from, reading, replay);
                }
            }
            if (index == null && replay == null)
                throw PropertyBagFile.Damaged("its log holds no tree");
            StoreIndex made;
            if (onIndex)
                made = index.Done();
            else
            {
                made = StoreIndex.Of(replay.Tree(), reading.Lazy);
                made.Forget();
            }
            // An index was checked as it was read; what moves or adds whole trees later is checked here.
            if (!onIndex || index.Reshaped)
                made.CheckDepth();
            return new Loaded
            {
                Root = made.Root, Index = made, Layout = new Layout(0, 0, 0, garbage), LogAfter = logAfter,
                IndexLength = indexLength, TreeFirst = treeFirst,
            };
        }

        private static byte[] Id(ref BagReader r) => StoreCheckpoint.ReadId(ref r, orNone: true).ToArray();

        // A message's length and checksum after its listing fields (of the height given), then its
        // bytes, which are passed over.
        private static MessagePlace MessageHere(int height, ref BagReader r, Replay.Reading replay)
        {
            int length = r.Int32();
            var hash = new Guid(r.Take(16));
            if (length <= 0 || length > r.Left || height < 1 || height > PropertyBagFile.MaxDepth)
                throw PropertyBagFile.Damaged($"a message of {length} bytes does not fit the data");
            var place = new MessagePlace(replay.Frame + r.At, length, hash, height);
            r.Take(length);
            return place;
        }

        // One change read back and made; what it supersedes, in bytes, as far as cheaply known.
        private static long Apply<T>(ref BagReader r, Op op, int from, Replay.Reading reading, ILogTree<T> tree)
        {
            T item = tree.Require(Id(ref r));
            PropertyBag bag = tree.BagOf(item);
            switch (op)
            {
                case Op.Add:
                {
                    string table = r.Name();
                    tree.Add(item, table, PropertyBagFile.ReadBag(ref r, tree.DepthOf(item) + 1));
                    return 0;
                }
                case Op.AddEntry:
                {
                    string table = r.Name();
                    int depth = tree.DepthOf(item) + 1;
                    PropertyBag entry = PropertyBagFile.ReadBag(ref r, depth);
                    if (entry.Kind != StoreBags.EntryKind || entry.TablesOrNone.Count != 0)
                        throw PropertyBagFile.Damaged($"a {entry.Kind} cannot go into the table '{table}' of a {bag.Kind}");
                    BagReader fields = r;
                    Stored.ReadRow(ref r, null, false);
                    int height = r.Int32(), fieldsEnd = r.At;
                    MessagePlace where = MessageHere(height, ref r, reading);
                    if (depth + where.Height > PropertyBagFile.MaxDepth)
                        throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                    // Most of a log is adds: each joins its folder's records as it stands, making no entry.
                    if (tree.AddRecord(item, table, entry, r.Data.AsSpan(fields.At, fieldsEnd - fields.At), where))
                        return 0;
                    reading.Lazy[entry] = Stored.ReadFields(ref fields, reading.Same).Placed(where.At, where.Length, where.Hash);
                    tree.Add(item, table, entry);
                    return 0;
                }
                case Op.Props:
                    Replay.SetProperties(bag, PropertyBagFile.ReadBag(ref r, tree.DepthOf(item)));
                    break;
                case Op.Rows:
                {
                    string table = r.Name();
                    Replay.SetMessage(bag, table, PropertyBagFile.ReadBag(ref r, tree.DepthOf(item) + 1));
                    reading.Lazy.Remove(bag);
                    break;
                }
                case Op.Message:
                {
                    Replay.SetMessage(bag, StoreBags.Message, null);
                    Stored fields = Stored.ReadFields(ref r, reading.Same);
                    MessagePlace where = MessageHere(fields.Height, ref r, reading);
                    if (tree.DepthOf(item) + where.Height > PropertyBagFile.MaxDepth)
                        throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                    reading.Lazy[bag] = fields.Placed(where.At, where.Length, where.Hash);
                    break;
                }
                case Op.Remove:
                    tree.Remove(item);
                    break;
                case Op.Move:
                    tree.Move(item, tree.Require(Id(ref r)));
                    break;
                case Op.MoveAll:
                {
                    string table = r.Name();
                    tree.MoveAll(item, table, tree.Require(Id(ref r)));
                    break;
                }
                default:
                    throw PropertyBagFile.Damaged($"a change of unknown kind {(byte)op}");
            }
            return r.At - from;
        }
    }

    /// <summary>A tree that the changes of a log are made on, item by item.</summary>
    internal interface ILogTree<T>
    {
        T Require(byte[] id);
        PropertyBag BagOf(T item);
        int DepthOf(T item);
        void Add(T parent, string table, PropertyBag bag);
        // An entry added as a record of its folder (fields: its listing fields as written), where the
        // tree keeps records; false where it does not, and the entry is added as a bag.
        bool AddRecord(T parent, string table, PropertyBag entry, ReadOnlySpan<byte> fields, MessagePlace where);
        void Remove(T item);
        void Move(T item, T to);
        void MoveAll(T from, string table, T to);
    }

    /// <summary>The changes of a log made on the storage's index, as the storage made them, with the
    /// rows that leave their tables taken out all at once at the end.</summary>
    internal sealed class IndexTree : ILogTree<StoreIndex.Node>
    {
        /// <summary>The log moves whole tables: it is read through a replay instead.</summary>
        public sealed class Replayed : Exception { }

        private readonly StoreIndex _index;

        public IndexTree(StoreIndex index)
        {
            _index = index;
            index.PutOffRemovals();
        }

        public StoreIndex Done()
        {
            _index.CheckIds();
            _index.SettleAll();
            return _index;
        }

        public StoreIndex.Node Require(byte[] id) =>
            _index.Find(id) ?? throw PropertyBagFile.Damaged($"its log names an item {StoreIndex.KeyOf(id)} that it does not hold");

        /// <summary>Whether a change added a tree or moved an item, which the depth is checked after.</summary>
        public bool Reshaped { get; private set; }

        public PropertyBag BagOf(StoreIndex.Node item) => item.Bag;
        public int DepthOf(StoreIndex.Node item) => _index.DepthOf(item);

        public void Add(StoreIndex.Node parent, string table, PropertyBag bag)
        {
            Reshaped |= !_index.Stored.ContainsKey(bag);
            // An entry the log adds waits with the others: a log of many adds would put them all in.
            _index.Add(parent, table, bag, false);
        }

        public bool AddRecord(StoreIndex.Node parent, string table, PropertyBag entry, ReadOnlySpan<byte> fields, MessagePlace where) =>
            table == StoreBags.Messages && _index.AddRecord(parent, entry, fields, where);

        public void Remove(StoreIndex.Node item) => _index.Remove(item);

        public void Move(StoreIndex.Node item, StoreIndex.Node to)
        {
            Reshaped = true;
            _index.Move(item, to);
        }
        public void MoveAll(StoreIndex.Node from, string table, StoreIndex.Node to) => throw new Replayed();
    }

    /// <summary>A storage's tree as its log is read back. A folder's table is kept as runs: rows put
    /// into it one by one and whole tables moved into it, so that moving all rows of a table costs
    /// the same however many it holds, and a row that leaves is left where it was, marked stale. The
    /// tables are made once, at the end: reading a log costs time in proportion to its length.</summary>
    internal sealed class Replay : ILogTree<Replay.Item>
    {
        public sealed class Item
        {
            public PropertyBag Bag;
            public string Key;
            public Run In;        // the run it was last put into
            public int Placed;    // which putting that was: an older one left in a run is stale
            public Run[] Tables;  // a folder's runs of sub-folders and of messages
        }

        public sealed class Run
        {
            public Run Into;         // a run moved whole into another table
            public Item Owner;       // the folder whose table a run that was not moved is
            public readonly List<(Item Row, int Placed, Run Moved)> Parts = new();

            // The run that holds this one's rows now; the way there is shortened for the next look.
            public Run Find()
            {
                Run r = this;
                while (r.Into != null)
                    r = r.Into;
                for (Run s = this; s != r;)
                {
                    Run next = s.Into;
                    s.Into = r;
                    s = next;
                }
                return r;
            }
        }

        private readonly Dictionary<string, Item> _items = new(StringComparer.OrdinalIgnoreCase);
        private readonly Item _root;
        private readonly Dictionary<PropertyBag, Stored> _lazy;
        private int _placings;

        /// <summary>What reading a log keeps beside the tree: the entries whose messages stay in the
        /// file and where, the folders whose entries are still the index's records, where the log
        /// after the last checkpoint starts, where the frame being read lies.</summary>
        public sealed class Reading
        {
            public readonly Dictionary<PropertyBag, Stored> Lazy = new(ReferenceEqualityComparer.Instance);
            public readonly Dictionary<PropertyBag, PackedEntries> Folded = new(ReferenceEqualityComparer.Instance);
            public readonly Texts Same = new();
            public long Start, Frame;
        }

        public Replay(PropertyBag root, Dictionary<PropertyBag, Stored> lazy)
        {
            _lazy = lazy;
            if (root.Kind != StoreBags.StoreKind || root.Rows(StoreBags.Folders).Count != 1 ||
                root.Rows(StoreBags.Folders)[0].Kind != StoreBags.FolderKindName)
                throw new InvalidDataException("The data is no personal storage.");
            _root = new Item { Bag = root, Key = string.Empty };
            _items[string.Empty] = _root;
            var top = new Run { Owner = _root };
            _root.Tables = new[] { top, new Run { Owner = _root } };
            Place(Known(root.Rows(StoreBags.Folders)[0]), top);
        }

        private static int TableIndex(string table) =>
            table == StoreBags.Folders ? 0 : table == StoreBags.Messages ? 1 : -1;

        // A folder or entry read with what is below it: every item known by its id, every folder's
        // tables made runs.
        private Item Known(PropertyBag top)
        {
            Item first = null;
            var todo = new Stack<(PropertyBag Bag, Run In)>();
            todo.Push((top, null));
            while (todo.Count > 0)
            {
                var (b, into) = todo.Pop();
                var item = new Item { Bag = b, Key = StoreIndex.IdKey(b) };
                if (!_items.TryAdd(item.Key, item))
                    throw PropertyBagFile.Damaged($"the entry id {item.Key} names two of its items");
                first ??= item;
                if (into != null)
                    Place(item, into);
                if (StoreIndex.IsEntry(b, _lazy))
                    continue;
                item.Tables = new[] { new Run { Owner = item }, new Run { Owner = item } };
                // Pushed last first, so that each table's rows are put in their order.
                foreach (var (table, at) in new[] { (StoreBags.Messages, 1), (StoreBags.Folders, 0) })
                {
                    IReadOnlyList<PropertyBag> rows = StoreIndex.CheckedRows(b, table);
                    for (int i = rows.Count - 1; i >= 0; i--)
                        todo.Push((rows[i], item.Tables[at]));
                }
            }
            return first;
        }

        private void Place(Item item, Run into)
        {
            item.In = into;
            item.Placed = ++_placings;
            into.Parts.Add((item, item.Placed, null));
        }

        public Item Require(byte[] id) =>
            _items.TryGetValue(StoreIndex.KeyOf(id), out Item i) ? i
                : throw PropertyBagFile.Damaged($"its log names an item {StoreIndex.KeyOf(id)} that it does not hold");

        private Item ParentOf(Item i) => i.In?.Find().Owner;

        // An item and the folders above it, as far as a tree may nest.
        private IEnumerable<Item> Chain(Item i)
        {
            int d = 0;
            for (Item p = i; p != null; p = ParentOf(p))
            {
                if (++d > PropertyBagFile.MaxDepth + 2)
                    throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                yield return p;
            }
        }

        public int DepthOf(Item i) => Chain(i).Count() - 1;

        private bool IsTopOrRoot(Item i) => i == _root || ParentOf(i) == _root;

        public void Add(Item parent, string table, PropertyBag bag)
        {
            int at = TableIndex(table);
            if (parent.Tables == null || parent == _root || at < 0 || bag.Kind != (at == 0 ? StoreBags.FolderKindName : StoreBags.EntryKind))
                throw PropertyBagFile.Damaged($"a {bag.Kind} cannot go into the table '{table}' of a {parent.Bag.Kind}");
            Place(Known(bag), parent.Tables[at]);
        }

        public PropertyBag BagOf(Item item) => item.Bag;

        public bool AddRecord(Item parent, string table, PropertyBag entry, ReadOnlySpan<byte> fields, MessagePlace where) => false;

        // The properties a change gives an item, kept as written (a change of many items' properties
        // is read as often as a log holds it, and only the last counts).
        public static void SetProperties(PropertyBag bag, PropertyBag from)
        {
            if (bag.Kind != StoreBags.StoreKind && !StoreIndex.SameId(from, bag))
                throw PropertyBagFile.Damaged("a change of properties changes an item's entry id");
            bag.SetProperties(from.Properties.Detached(), from.NamedOrNone);
        }

        public static void SetMessage(PropertyBag entry, string table, PropertyBag message)
        {
            if (entry.Kind != StoreBags.EntryKind || table != StoreBags.Message)
                throw PropertyBagFile.Damaged($"a message cannot replace the table '{table}' of a {entry.Kind}");
            List<PropertyBag> rows = entry.Table(StoreBags.Message);
            rows.Clear();
            if (message != null)
                rows.Add(message);
            else
                entry.Tables.RemoveAll(t => t.Key == StoreBags.Message);  // its message stays in the file
        }

        // The item and what is below it are known no more; the row it leaves is stale.
        public void Remove(Item item)
        {
            if (IsTopOrRoot(item))
                throw PropertyBagFile.Damaged("a change removes the root of the storage");
            var todo = new Stack<Item>();
            todo.Push(item);
            while (todo.Count > 0)
            {
                Item i = todo.Pop();
                _items.Remove(i.Key);
                i.Placed = 0;
                if (i.Tables != null)
                    foreach (Run t in i.Tables)
                        foreach (Item row in Rows(t))
                            todo.Push(row);
            }
        }

        public void Move(Item item, Item to)
        {
            if (IsTopOrRoot(item))
                throw PropertyBagFile.Damaged("a change moves the root of the storage");
            if (to.Tables == null || to == _root)
                throw PropertyBagFile.Damaged($"an item cannot move into a {to.Bag.Kind}");
            if (Chain(to).Contains(item))
                throw PropertyBagFile.Damaged("a change moves a folder into itself");
            Place(item, to.Tables[item.Tables == null ? 1 : 0]);
        }

        public void MoveAll(Item from, string table, Item to)
        {
            int at = TableIndex(table);
            if (from.Tables == null || to.Tables == null || from == _root || to == _root || at < 0)
                throw PropertyBagFile.Damaged($"a change moves the table '{table}' of a {from.Bag.Kind} into a {to.Bag.Kind}");
            if (from == to)
                return;
            Run moving = from.Tables[at];
            if (at == 0 && Chain(to).Any(a => a.Placed != 0 && a.In.Find() == moving))
                throw PropertyBagFile.Damaged("a change moves a folder into itself");
            Run target = to.Tables[at];
            moving.Owner = null;
            moving.Into = target;
            target.Parts.Add((null, 0, moving));
            from.Tables[at] = new Run { Owner = from };
        }

        // The rows a run holds now, in order: those put into it and not moved since, and the rows
        // of the runs moved into it, each where it was moved in.
        private static IEnumerable<Item> Rows(Run run)
        {
            var todo = new Stack<(Run Run, int At)>();
            todo.Push((run, 0));
            while (todo.Count > 0)
            {
                var (r, at) = todo.Pop();
                for (; at < r.Parts.Count; at++)
                {
                    var (row, placed, moved) = r.Parts[at];
                    if (moved != null)
                    {
                        todo.Push((r, at + 1));
                        todo.Push((moved, 0));
                        break;
                    }
                    if (row.Placed == placed)
                        yield return row;
                }
            }
        }

        /// <summary>The tree as the log leaves it: every folder's tables made from its runs.</summary>
        public PropertyBag Tree()
        {
            foreach (Item i in _items.Values)
            {
                if (i.Tables == null || i == _root)
                    continue;
                foreach (var (table, at) in new[] { (StoreBags.Folders, 0), (StoreBags.Messages, 1) })
                {
                    List<PropertyBag> rows = i.Bag.Table(table);
                    rows.Clear();
                    rows.AddRange(Rows(i.Tables[at]).Select(x => x.Bag));
                }
            }
            return _root.Bag;
        }
    }

    /// <summary>The folders and message entries of a storage's tree by entry id, with where each is;
    /// every change of the tree's shape goes through it, so that a change finds its item at once and
    /// the log can name it.</summary>
    internal sealed class StoreIndex
    {
        public sealed class Node
        {
            public PropertyBag Bag, Parent;
            public Id Key;
        }

        /// <summary>An entry id as a key: its bytes, compared as bytes (the hex text of an id is
        /// made only when asked for).</summary>
        public readonly struct Id : IEquatable<Id>
        {
            private readonly byte[] _b;
            private readonly int _hash;

            public Id(byte[] b)
            {
                _b = b ?? Array.Empty<byte>();
                var h = new HashCode();
                h.AddBytes(_b);
                _hash = h.ToHashCode();
            }

            public bool Equals(Id o) => _b.AsSpan().SequenceEqual(o._b);
            public override bool Equals(object o) => o is Id i && Equals(i);
            public override int GetHashCode() => _hash;
            public override string ToString() => KeyOf(_b);
        }

        private readonly Dictionary<Id, Node> _nodes = new();
        private readonly Dictionary<PropertyBag, Node> _byBag = new(ReferenceEqualityComparer.Instance);

        /// <summary>The entries whose messages are in the file, not in memory, and where. An entry
        /// removed keeps its place here, so that undoing the removal finds it.</summary>
        public Dictionary<PropertyBag, Stored> Stored { get; private set; } = new(ReferenceEqualityComparer.Instance);

        public PropertyBag Root { get; private set; }

        // The root is named by no id.
        public static string KeyOf(byte[] id) => id == null || id.Length == 0 ? string.Empty : Convert.ToHexString(id);

        /// <summary>The index of a tree read from a file; a tree that is no storage or names one item
        /// twice is refused. Only the folders are looked up by id or bag at once: the message entries
        /// (most of a storage) join those tables when one is first looked for, and until then every
        /// id added is checked against the hashes of the ids the tree holds.</summary>
        public static StoreIndex Of(PropertyBag root, Dictionary<PropertyBag, Stored> lazy = null,
                                    Dictionary<PropertyBag, PackedEntries> folded = null)
        {
            if (root.Kind != StoreBags.StoreKind || root.Rows(StoreBags.Folders).Count != 1 ||
                root.Rows(StoreBags.Folders)[0].Kind != StoreBags.FolderKindName)
                throw new InvalidDataException("The data is no personal storage.");
            var index = new StoreIndex { Root = root, _entries = false };
            if (lazy != null)
                index.Stored = lazy;
            if (folded != null)
                index._folded = folded;
            var items = new Items();
            index.Walk(root.Rows(StoreBags.Folders)[0], items);
            index._hashes = IdHashes.Of(items);
            index.Put(root, null, Array.Empty<byte>());
            index.AddFolders(root.Rows(StoreBags.Folders)[0], root);
            return index;
        }

        // Whether the message entries are in the tables; until they are, the hashes of the ids the
        // tree held when read, and of those added since.
        private bool _entries = true;
        private IdHashes _hashes;

        // Whether the entries are known by the hashes of their ids still: those of the records a log
        // added are checked first, and when one is held twice, the entries join the tables, which
        // tell ids apart (and refuse one held twice).
        private bool Hashed()
        {
            if (!_entries && !_hashes.Settle())
                IndexEntries();
            return !_entries;
        }

        /// <summary>The ids a log added as records checked, none twice.</summary>
        public void CheckIds() => Hashed();

        // The folders whose entries are still the index's records.
        private Dictionary<PropertyBag, PackedEntries> _folded = new(ReferenceEqualityComparer.Instance);

        /// <summary>A folder's entries while they are the records of the index read, else null.</summary>
        public PackedEntries FoldedOf(PropertyBag folder) =>
            folder.IsFolded && _folded.TryGetValue(folder, out PackedEntries p) ? p : null;

        public int CountOf(PropertyBag folder) =>
            FoldedOf(folder) is { } p ? p.Count + p.Added.Count : folder.Rows(StoreBags.Messages).Count;

        /// <summary>The entry ids of a folder's messages as hex text, in order, read from its records
        /// while they are the index's.</summary>
        public List<string> IdsOf(PropertyBag folder)
        {
            if (FoldedOf(folder) is not { } p)
                return folder.Rows(StoreBags.Messages).Select(e => StoreBags.Hex(StoreBags.IdOf(e))).ToList();
            var ids = new List<string>(p.Count + p.Added.Count);
            for (int i = 0; i < p.Count; i++)
                ids.Add(Convert.ToHexString(p.IdAt(i)));
            ids.AddRange(p.Added.Select(e => StoreBags.Hex(StoreBags.IdOf(e))));
            return ids;
        }

        /// <summary>An entry that the log after the index adds, made one more record of its folder's
        /// while the folder's entries are records and none was made or added since: false when it is
        /// not (it holds more than its id, or its id's hash is held already), and it is to be added
        /// as an entry.</summary>
        public bool AddRecord(Node parent, PropertyBag entry, ReadOnlySpan<byte> fields, MessagePlace where)
        {
            if (_entries || entry.Properties.Count != 1 || entry.NamedOrNone.Count != 0 ||
                !entry.Properties.TryGetBytes(StoreBags.EntryIdTag, out ReadOnlySpan<byte> id) || id.IsEmpty || id.Length > 1024)
                return false;
            PackedEntries packed = FoldedOf(parent.Bag);
            if (packed == null)
            {
                // A folder the index holds no entries of takes records from none.
                if (parent.Bag.IsFolded || parent.Bag.Rows(StoreBags.Messages).Count != 0)
                    return false;
                packed = _folded[parent.Bag] = PackedEntries.Empty(parent.Bag, Stored);
                parent.Bag.Fold(StoreBags.Messages, _ => packed.Unfold());
            }
            if (!packed.TakesRecords)
                return false;
            _hashes.Defer(HashOf(id));
            packed.Append(id, fields, where);
            return true;
        }

        /// <summary>The entry of a folder's record. One made alone while the entries are not in the
        /// tables joins the index at once, below its folder (when that is in the tree), so that its
        /// place and depth are found without making the others.</summary>
        public PropertyBag EntryAt(PackedEntries packed, int i)
        {
            PropertyBag e = packed.EntryAt(i, out bool made);
            if (made && _byBag.ContainsKey(packed.Folder))
                Put(e, packed.Folder, IdBytes(e));
            return e;
        }

        // The items of a tree: bags, and the records of folders whose entries are not made.
        private sealed class Items
        {
            public readonly List<PropertyBag> Bags = new();
            public readonly List<PackedEntries> Packed = new();
            public int Count => Bags.Count + Packed.Sum(p => p.Count);

            public IEnumerable<long> Hashes()
            {
                foreach (PropertyBag b in Bags)
                    yield return HashOf(IdSpan(b));
                foreach (PackedEntries p in Packed)
                    for (int i = 0; i < p.Count; i++)
                        yield return HashOf(p.IdAt(i));
            }

            public IEnumerable<byte[]> Ids()
            {
                foreach (PropertyBag b in Bags)
                    yield return IdBytes(b);
                foreach (PackedEntries p in Packed)
                    for (int i = 0; i < p.Count; i++)
                        yield return p.IdAt(i).ToArray();
            }
        }

        // A folder or entry and everything below it, each checked to be of its kind, in items.
        private void Walk(PropertyBag top, Items items)
        {
            var todo = new Stack<PropertyBag>();
            todo.Push(top);
            while (todo.Count > 0)
            {
                PropertyBag b = todo.Pop();
                items.Bags.Add(b);
                if (IsEntry(b, Stored))
                    continue;
                if (FoldedOf(b) is { } packed)
                {
                    items.Packed.Add(packed);
                    items.Bags.AddRange(packed.Added);
                }
                else
                    foreach (PropertyBag e in CheckedRows(b, StoreBags.Messages))
                        todo.Push(e);
                foreach (PropertyBag f in CheckedRows(b, StoreBags.Folders))
                    todo.Push(f);
            }
        }

        // The id of a folder or entry; the root, named by none, is never asked.
        private static ReadOnlySpan<byte> IdSpan(PropertyBag b)
        {
            if (!b.Properties.TryGetBytes(StoreBags.EntryIdTag, out ReadOnlySpan<byte> id) || id.IsEmpty)
                throw PropertyBagFile.Damaged($"a {b.Kind} of the storage has no entry id");
            return id;
        }

        internal static long HashOf(ReadOnlySpan<byte> id)
        {
            ulong h = 0x9E3779B97F4A7C15UL ^ (ulong)id.Length;
            for (; id.Length >= 8; id = id.Slice(8))
                h = BitOperations.RotateLeft((h ^ BinaryPrimitives.ReadUInt64LittleEndian(id)) * 0xFF51AFD7ED558CCDUL, 31);
            foreach (byte b in id)
                h = BitOperations.RotateLeft((h ^ b) * 0xC4CEB9FE1A85EC53UL, 23);
            return (long)(h ^ h >> 33);
        }

        /// <summary>The hashes of the ids of a tree's items, gathered at once, and of those added
        /// since. The ones gathered are sorted, which costs less than putting each into a set, and
        /// which tells whether one is held twice.</summary>
        private sealed class IdHashes
        {
            private ulong[] _sorted;
            private readonly HashSet<long> _added = new();

            private IdHashes(ulong[] sorted) => _sorted = sorted;

            public int Count => _sorted.Length + _added.Count;

            /// <summary>The hashes of the items' ids; an id held twice is refused. Ids whose hashes
            /// are equal are told apart by their bytes.</summary>
            public static IdHashes Of(Items items)
            {
                var hashes = new ulong[items.Count];
                int n = 0;
                foreach (PropertyBag b in items.Bags)
                    hashes[n++] = (ulong)HashOf(IdSpan(b));
                foreach (PackedEntries p in items.Packed)
                    n += p.TakeHashes(hashes.AsSpan(n));
                Sort(hashes);
                HashSet<long> shared = null;
                for (int i = 1; i < hashes.Length; i++)
                    if (hashes[i] == hashes[i - 1])
                        (shared ??= new()).Add((long)hashes[i]);
                if (shared != null)
                {
                    var ids = new HashSet<Id>();
                    foreach (byte[] id in items.Ids())
                        if (shared.Contains(HashOf(id)) && !ids.Add(new Id(id)))
                            throw PropertyBagFile.Damaged($"the entry id {KeyOf(id)} names two of its items");
                }
                return new IdHashes(hashes);
            }

            // In order, a byte at a time from the lowest: a count of each byte's values, then each
            // value's run, passes over the keys in their order alone.
            private static void Sort(ulong[] keys)
            {
                if (keys.Length < 2)
                    return;
                var counts = new int[8, 256];
                foreach (ulong k in keys)
                    for (int b = 0; b < 8; b++)
                        counts[b, (int)(k >> 8 * b) & 0xFF]++;
                ulong[] from = keys, to = new ulong[keys.Length];
                for (int b = 0; b < 8; b++)
                {
                    if (counts[b, (int)(keys[0] >> 8 * b) & 0xFF] == keys.Length)
                        continue;  // every key has this byte
                    var at = new int[256];
                    for (int v = 1; v < 256; v++)
                        at[v] = at[v - 1] + counts[b, v - 1];
                    foreach (ulong k in from)
                        to[at[(int)(k >> 8 * b) & 0xFF]++] = k;
                    (from, to) = (to, from);
                }
                if (from != keys)
                    from.CopyTo(keys, 0);
            }

            private bool Read(long h)
            {
                ulong k = (ulong)h;
                int lo = 0, hi = _sorted.Length - 1;
                while (lo <= hi)
                {
                    int mid = lo + (hi - lo) / 2;
                    if (_sorted[mid] == k)
                        return true;
                    if (_sorted[mid] < k)
                        lo = mid + 1;
                    else
                        hi = mid - 1;
                }
                return false;
            }

            public bool Contains(long h) => Read(h) || _added.Contains(h);

            // The hashes of records a log added, checked at once when it is read.
            private List<ulong> _deferred;

            public void Defer(long h) => (_deferred ??= new()).Add((ulong)h);

            /// <summary>The deferred hashes joined to those read: false when one is held twice.</summary>
            public bool Settle()
            {
                if (_deferred == null)
                    return true;
                ulong[] more = _deferred.ToArray();
                _deferred = null;
                Sort(more);
                var all = new ulong[_sorted.Length + more.Length];
                int i = 0, j = 0, k = 0;
                while (i < _sorted.Length || j < more.Length)
                {
                    bool read = j == more.Length || i < _sorted.Length && _sorted[i] < more[j];
                    ulong next = read ? _sorted[i++] : more[j++];
                    if (k > 0 && all[k - 1] == next || !read && _added.Contains((long)next))
                        return false;
                    all[k++] = next;
                }
                _sorted = all;
                return true;
            }

            /// <summary>Whether a hash was not held, and is now.</summary>
            public bool Add(long h) => !Read(h) && _added.Add(h);
        }

        // The folders of a tree whose entries are not in the tables (and so not below a folder's node).
        private void AddFolders(PropertyBag top, PropertyBag parent)
        {
            var todo = new Stack<(PropertyBag Bag, PropertyBag Parent)>();
            todo.Push((top, parent));
            while (todo.Count > 0)
            {
                var (b, p) = todo.Pop();
                Put(b, p, IdBytes(b));
                foreach (PropertyBag f in b.Rows(StoreBags.Folders))
                    todo.Push((f, b));
            }
        }

        /// <summary>The message entries join the tables, each below the folder whose table holds it.</summary>
        private void IndexEntries()
        {
            if (_entries)
                return;
            _entries = true;
            _hashes = null;
            var todo = new Stack<PropertyBag>();
            var seen = new HashSet<PropertyBag>(ReferenceEqualityComparer.Instance);
            todo.Push(Root.Rows(StoreBags.Folders)[0]);
            while (todo.Count > 0)
            {
                PropertyBag f = todo.Pop();
                // A folder moved back where it was is in its table twice until the first row leaves.
                if (!seen.Add(f))
                    continue;
                IReadOnlyList<PropertyBag> entries = f.Rows(StoreBags.Messages);
                _nodes.EnsureCapacity(_nodes.Count + entries.Count);
                _byBag.EnsureCapacity(_byBag.Count + entries.Count);
                Dictionary<PropertyBag, int> leaving = null;
                if (_leaving != null && entries is List<PropertyBag> rows)
                    _leaving.TryGetValue(rows, out leaving);
                // One made alone is there already; one removed while removals are put off is leaving.
                foreach (PropertyBag e in entries)
                    if (!_byBag.ContainsKey(e) && leaving?.GetValueOrDefault(e) is not > 0)
                        Put(e, f, IdBytes(e));
                // A folder whose node is below another was moved there: its old table's row is leaving.
                foreach (PropertyBag sub in f.Rows(StoreBags.Folders))
                    if (_byBag.TryGetValue(sub, out Node n) && ReferenceEquals(n.Parent, f))
                        todo.Push(sub);
            }
        }

        /// <summary>Whether every message entry's message is in the file, where the index says.</summary>
        public bool AllStored()
        {
            IndexEntries();
            foreach (PropertyBag b in _byBag.Keys)
                if (b.Kind == StoreBags.EntryKind && !Stored.ContainsKey(b))
                    return false;
            return true;
        }

        /// <summary>The places of entries no longer in the tree are let go.</summary>
        public void Forget()
        {
            IndexEntries();
            foreach (PropertyBag gone in Stored.Keys.Where(b => !_byBag.ContainsKey(b)).ToList())
                Stored.Remove(gone);
        }

        private Node Put(PropertyBag bag, PropertyBag parent, byte[] id)
        {
            var n = new Node { Bag = bag, Parent = parent, Key = new Id(id) };
            if (!_nodes.TryAdd(n.Key, n))
                throw PropertyBagFile.Damaged($"the entry id {KeyOf(id)} names two of its items");
            _byBag[bag] = n;
            return n;
        }

        public static string IdKey(PropertyBag b) => KeyOf(IdBytes(b));

        public static bool SameId(PropertyBag a, PropertyBag b) => IdSpan(a).SequenceEqual(IdSpan(b));

        private static byte[] IdBytes(PropertyBag b) => IdSpan(b).ToArray();

        // A folder or entry and everything below it (folders and their entries). While the entries
        // are not in the tables, of a folder the folders alone go in, and an entry alone when join
        // says so (as one made from a record does, so that looking it up next makes no other), once
        // no id of the tree is found among those held (a hash that is may be another id's: the
        // entries then join the tables, which tell ids apart).
        private void AddTree(PropertyBag top, PropertyBag parent, bool join = true)
        {
            if (Hashed() && top.Kind == StoreBags.EntryKind)
            {
                IsEntry(top, Stored);
                ReadOnlySpan<byte> id = IdSpan(top);
                long h = HashOf(id);
                if (_hashes.Add(h))
                {
                    if (join)
                        Put(top, parent, id.ToArray());
                    return;
                }
                IndexEntries();
            }
            else if (Hashed())
            {
                var items = new Items();
                Walk(top, items);
                var hashes = new HashSet<long>();
                foreach (long h in items.Hashes())
                {
                    if (!hashes.Add(h) || _hashes.Contains(h))
                    {
                        IndexEntries();
                        break;
                    }
                }
                if (!_entries)
                {
                    foreach (long h in hashes)
                        _hashes.Add(h);
                    AddFolders(top, parent);
                    return;
                }
            }
            var todo = new Stack<(PropertyBag Bag, PropertyBag Parent)>();
            todo.Push((top, parent));
            while (todo.Count > 0)
            {
                var (b, p) = todo.Pop();
                Put(b, p, IdBytes(b));
                if (IsEntry(b, Stored))
                    continue;
                foreach (PropertyBag e in CheckedRows(b, StoreBags.Messages))
                    todo.Push((e, b));
                foreach (PropertyBag f in CheckedRows(b, StoreBags.Folders))
                    todo.Push((f, b));
            }
        }

        /// <summary>Whether a bag of the tree is a message entry (or else a folder); any other kind,
        /// or an entry without its one message, is damage.</summary>
        public static bool IsEntry(PropertyBag b, IReadOnlyDictionary<PropertyBag, Stored> lazy)
        {
            if (b.Kind == StoreBags.EntryKind)
            {
                if (b.Rows(StoreBags.Message).Count != (lazy != null && lazy.ContainsKey(b) ? 0 : 1))
                    throw PropertyBagFile.Damaged("a message entry of the storage holds no one message");
                return true;
            }
            if (b.Kind != StoreBags.FolderKindName)
                throw PropertyBagFile.Damaged($"the storage's tree holds a {b.Kind} where a folder or a message belongs");
            return false;
        }

        // A folder's sub-folders or messages, each checked to be of its table's kind.
        public static IReadOnlyList<PropertyBag> CheckedRows(PropertyBag folder, string table)
        {
            IReadOnlyList<PropertyBag> rows = folder.Rows(table);
            bool folders = table == StoreBags.Folders;
            foreach (PropertyBag r in rows)
                if (r.Kind != (folders ? StoreBags.FolderKindName : StoreBags.EntryKind))
                    throw PropertyBagFile.Damaged($"a folder's {(folders ? "sub-folders" : "messages")} hold a {r.Kind}");
            return rows;
        }

        // A row still in a table it has left (a removal put off while many are made) is not the
        // table's any more: only rows whose parent is the folder are below it.
        private void Forget(PropertyBag top)
        {
            var todo = new Stack<PropertyBag>();
            todo.Push(top);
            while (todo.Count > 0)
            {
                PropertyBag b = todo.Pop();
                if (_byBag.Remove(b, out Node n))
                    _nodes.Remove(n.Key);
                if (b.Kind == StoreBags.FolderKindName)
                    foreach (string table in new[] { StoreBags.Folders, StoreBags.Messages })
                        foreach (PropertyBag row in b.Rows(table))
                            if (_byBag.TryGetValue(row, out Node c) && ReferenceEquals(c.Parent, b))
                                todo.Push(row);
            }
        }

        // While many rows are removed at once, they leave their tables at the end, all together: one
        // by one, removing rows from long tables would cost the square of their length.
        private Dictionary<List<PropertyBag>, Dictionary<PropertyBag, int>> _leaving;

        public void PutOffRemovals() => _leaving = new(ReferenceEqualityComparer.Instance);

        private void Leave(List<PropertyBag> rows, PropertyBag row)
        {
            if (_leaving == null)
            {
                rows.Remove(row);
                return;
            }
            if (!_leaving.TryGetValue(rows, out var counts))
                _leaving[rows] = counts = new Dictionary<PropertyBag, int>(ReferenceEqualityComparer.Instance);
            counts[row] = counts.GetValueOrDefault(row) + 1;
        }

        // The first rows of each count go: a row that came back later stays where it came back.
        private void Settle(List<PropertyBag> rows)
        {
            if (_leaving == null || !_leaving.Remove(rows, out var counts))
                return;
            rows.RemoveAll(r =>
            {
                if (!counts.TryGetValue(r, out int c) || c == 0)
                    return false;
                counts[r] = c - 1;
                return true;
            });
        }

        public void SettleAll()
        {
            if (_leaving == null)
                return;
            foreach (var rows in new List<List<PropertyBag>>(_leaving.Keys))
                Settle(rows);
            _leaving = null;
        }

        /// <summary>The item of an entry id given as hex text, in either case; null when none is.</summary>
        public Node Find(string key)
        {
            if (key == null || key.Length % 2 != 0)
                return null;
            var id = new byte[key.Length / 2];
            if (Convert.FromHexString(key, id, out _, out int n) != System.Buffers.OperationStatus.Done || n != id.Length)
                return null;
            return Find(id);
        }

        public Node Find(byte[] id)
        {
            var key = new Id(id);
            if (_nodes.TryGetValue(key, out Node n))
                return n;
            if (!Hashed())
                return _nodes.TryGetValue(key, out n) ? n : null;
            long h = HashOf(id);
            if (!_hashes.Contains(h))
                return null;  // no id of the tree, read or added since, has that hash
            if (FromRecords(id) is { } found)
                return found;
            IndexEntries();
            return _nodes.TryGetValue(key, out n) ? n : null;
        }

        // Records read by look-ups so far, and how many they may read before the entries join the
        // tables (which many look-ups need, and a few need not).
        private long _scanned;
        private const int ScansBeforeIndexing = 8;

        // The entry of an id among the records of the folders in the tree, made alone; null when
        // none holds it or the look-ups read their share.
        private Node FromRecords(ReadOnlySpan<byte> id)
        {
            foreach (var (folder, packed) in _folded)
            {
                if (FoldedOf(folder) == null || !_byBag.ContainsKey(folder))
                    continue;
                if ((_scanned += packed.Count) > ScansBeforeIndexing * (long)_hashes.Count)
                    return null;
                for (int i = 0; i < packed.Count; i++)
                    if (packed.IdAt(i).SequenceEqual(id))
                        return _byBag.GetValueOrDefault(EntryAt(packed, i));
            }
            return null;
        }

        public Node NodeOf(PropertyBag bag)
        {
            if (_byBag.TryGetValue(bag, out Node n))
                return n;
            if (!_entries && bag.Kind == StoreBags.EntryKind)
            {
                IndexEntries();
                if (_byBag.TryGetValue(bag, out n))
                    return n;
            }
            throw new InvalidOperationException("The item is no longer in its storage.");
        }

        // A bag and the folders above it, as far as a tree may nest.
        private IEnumerable<PropertyBag> Chain(PropertyBag b)
        {
            int d = 0;
            for (PropertyBag p = b; p != null; p = _byBag[p].Parent)
            {
                if (++d > PropertyBagFile.MaxDepth + 1)
                    throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                yield return p;
            }
        }

        public int DepthOf(Node n)
        {
            int d = 0;
            for (PropertyBag p = n.Parent; p != null; p = _byBag[p].Parent)
                if (++d > PropertyBagFile.MaxDepth)
                    throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
            return d;
        }

        // ---- the changes, as the storage makes them

        public void Add(Node parent, string table, PropertyBag bag, bool join = true)
        {
            bool folders = table == StoreBags.Folders, messages = table == StoreBags.Messages;
            if (parent.Bag.Kind != StoreBags.FolderKindName || !(folders || messages) ||
                bag.Kind != (folders ? StoreBags.FolderKindName : StoreBags.EntryKind))
                throw PropertyBagFile.Damaged($"a {bag.Kind} cannot go into the table '{table}' of a {parent.Bag.Kind}");
            AddTree(bag, parent.Bag, join);
            if (messages && FoldedOf(parent.Bag) is { } packed)
                packed.Added.Add(bag);
            else
                parent.Bag.Table(table).Add(bag);
        }

        // An add undone: the bag, last of its table, leaves it and the index.
        public void Unadd(Node parent, string table, PropertyBag bag)
        {
            List<PropertyBag> rows = table == StoreBags.Messages && FoldedOf(parent.Bag) is { } packed ? packed.Added : parent.Bag.Table(table);
            int at = rows.FindLastIndex(r => ReferenceEquals(r, bag));
            if (at >= 0)
                rows.RemoveAt(at);
            Forget(bag);
        }

        // A removal undone: the item and what is below it are in the index again (its table is put
        // back as it was by the caller).
        public void Restore(PropertyBag bag, PropertyBag parent) => AddTree(bag, parent);

        public void Remove(Node node)
        {
            if (node.Parent == null || node.Parent == Root)
                throw PropertyBagFile.Damaged("a change removes the root of the storage");
            Forget(node.Bag);
            Leave(node.Parent.Table(TableOf(node.Bag)), node.Bag);
        }

        public void Move(Node node, Node to)
        {
            if (node.Parent == null || node.Parent == Root)
                throw PropertyBagFile.Damaged("a change moves the root of the storage");
            if (to.Bag.Kind != StoreBags.FolderKindName)
                throw PropertyBagFile.Damaged($"an item cannot move into a {to.Bag.Kind}");
            foreach (PropertyBag p in Chain(to.Bag))
                if (ReferenceEquals(p, node.Bag))
                    throw PropertyBagFile.Damaged("a change moves a folder into itself");
            string table = TableOf(node.Bag);
            Leave(node.Parent.Table(table), node.Bag);
            to.Bag.Table(table).Add(node.Bag);
            node.Parent = to.Bag;
        }

        public void MoveAll(Node from, string table, Node to)
        {
            if (from.Bag.Kind != StoreBags.FolderKindName || to.Bag.Kind != StoreBags.FolderKindName ||
                (table != StoreBags.Folders && table != StoreBags.Messages))
                throw PropertyBagFile.Damaged($"a change moves the table '{table}' of a {from.Bag.Kind} into a {to.Bag.Kind}");
            if (ReferenceEquals(from.Bag, to.Bag))
                return;
            List<PropertyBag> rows = from.Bag.Table(table);
            Settle(rows);
            if (table == StoreBags.Folders)
                foreach (PropertyBag p in Chain(to.Bag))
                    if (rows.Any(r => ReferenceEquals(r, p)))
                        throw PropertyBagFile.Damaged("a change moves a folder into itself");
            foreach (PropertyBag row in rows)
                if (_byBag.TryGetValue(row, out Node n))  // an entry not yet in the tables finds its folder then
                    n.Parent = to.Bag;
            to.Bag.Table(table).AddRange(rows);
            rows.Clear();
        }

        public static string TableOf(PropertyBag b) => b.Kind == StoreBags.EntryKind ? StoreBags.Messages : StoreBags.Folders;

        // Moves do not look below what they move; the tree as a whole is checked once at the end.
        public void CheckDepth()
        {
            var todo = new Stack<(PropertyBag, int)>();
            todo.Push((Root, 0));
            while (todo.Count > 0)
            {
                var (b, d) = todo.Pop();
                if (d + (Stored.TryGetValue(b, out Stored s) ? s.Height : 0) > PropertyBagFile.MaxDepth)
                    throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                if (FoldedOf(b) is { } packed)
                {
                    if (d + 1 + packed.MaxHeight > PropertyBagFile.MaxDepth)
                        throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                    foreach (PropertyBag row in packed.Added.Concat(b.Rows(StoreBags.Folders)))
                        todo.Push((row, d + 1));
                    continue;
                }
                foreach (var t in b.Tables)
                    foreach (PropertyBag row in t.Value)
                        todo.Push((row, d + 1));
            }
        }
    }
}
