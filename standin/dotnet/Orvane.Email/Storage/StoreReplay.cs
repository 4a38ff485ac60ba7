// Reading a storage file back (its layout is in StoreFile.cs): the heads' logs checked and their
// changes made, on the storage's index or, for a whole read, on its tree.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Security.Cryptography;
using System.Text;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal static partial class StoreFile
    {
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
            head.Length >= PropertyBagFile.HeadLength && PropertyBagFile.HasSignature(head)
                && BitConverter.ToUInt16(head.Slice(8)) == Version;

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
                    entry.Table(StoreBags.Message).Add(
                        ReadMessage(source, where, l.Index.DepthOf(l.Index.NodeOf(entry)) + 1));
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
            TryReadMessage(source, where, depth)
                ?? throw PropertyBagFile.Damaged("a message of the storage does not match its checksum");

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
        private readonly record struct Frame(byte[] Data, int Offset, int Length, long At, long Seq, bool Closes,
                                             long Next,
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
                throw PropertyBagFile.Damaged(damagedHead ? "its heads do not match their checksums"
                    : "it has no head");
            IntactLog read = Intact(source, heads[0]);
            if (read.Why == null && !damagedHead)
            {
                // Its changes are made while its frames are checked against their checksums (which
                // costs as much as reading them); what the changes made is kept once they check.
                Loaded made = null;
                ExceptionDispatchInfo failed = null;
                try
                {
                    made = Opened(source, read.Frames, heads[0], heads[0], null);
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
            return ReplayDamaged(source, heads, damagedHead, read);
        }

        // A method of its own, so that an intact open prepares none of what the choice among
        // damaged heads uses (its first call costs the runtime a type load for each).
        private static Loaded ReplayDamaged(StoreSource source, List<Layout> heads, bool damagedHead, IntactLog first)
        {
            var tried = new List<(Layout Head, IntactLog Read)>();
            foreach (Layout h in heads)
            {
                IntactLog read = tried.Count == 0 ? first : Intact(source, h);
                tried.Add((h, read));
                read.Settle();
                // Its first checkpoint does not read: the log before it may hold the same state.
                if (read.Frames.Count == 0 && FromBefore(source, h, tried) is { } before)
                    tried.Add(before);
            }
            // The most changes reached, through the newer head of two that reach as many; a head whose
            // state names messages that are not there (a checkpoint written over since) is passed over
            // for one whose messages all read, and taken only when no head's do.
            var ordered = tried.Where(t => t.Read.Frames.Count > 0).OrderByDescending(t => t.Read.Reached).ToList();
            if (ordered.Count == 0)
                throw PropertyBagFile.Damaged(Unread(tried[0].Head, tried[0].Read.Why));
            string why = tried[0].Read.Why ?? "one of its heads does not match its checksum";
            Loaded chosen = null;
            foreach (var (head, read) in ordered)
            {
                Loaded l;
                try
                {
                    l = OpenedAt(source, head, read, heads[0]);
                }
                catch (Exception) when (chosen != null)
                {
                    continue;  // a head after the first is only a better choice, never a reason to fail
                }
                // Every change kept after the first lost one left out: it opens before that one, and
                // the next change is written over the rest, as after a torn tail.
                if (read.AllLeftOut(l.Skipped) && read.Frames.Count > 0)
                    l = OpenedAt(source, head, read, heads[0]);
                l.Lost = LostSaid(why, read, heads[0].LastSeq, damagedHead, l.Skipped);
                // Frames of lost changes lie before ones it keeps: the next change writes a checkpoint.
                l.Resynced = l.Skipped.Count > 0 || read.Lost.Any(s => s < read.Reached);
                if (MessagesThere(source, l))
                    return l;
                chosen ??= l;
            }
            return chosen;
        }

        // Whether every message the state names out of its log is where it names, by its checksum.
        private static bool MessagesThere(StoreSource source, Loaded l)
        {
            byte[] b = System.Array.Empty<byte>();
            foreach (Stored where in l.Index.Stored.Values)
            {
                if (b.Length < where.Length)
                    b = new byte[Math.Max(where.Length, Math.Min(2L * b.Length, int.MaxValue))];
                if (source.ReadAt(where.At, b.AsSpan(0, where.Length)) != where.Length ||
                    Stored.HashOf(b.AsSpan(0, where.Length)) != where.Hash)
                    return false;
            }
            return true;
        }

        // The state a head's log reads at, as far as it was read.
        private static Loaded OpenedAt(StoreSource source, Layout head, IntactLog read, Layout fileHead) =>
            Opened(source, read.Frames, head with { LastSeq = read.Reached }, fileHead, null, read.Checkpoints);

        private static Loaded Opened(StoreSource source, List<Frame> frames, Layout head, Layout fileHead, string lost,
            ISet<long> passed = null)
        {
            Loaded loaded = Apply(frames, head.Start, passed);
            loaded.Layout = head with { End = frames[^1].Next, Garbage = loaded.Layout.Garbage };
            // The last frame was just checked: its checksum is what the file ends its log with.
            loaded.Tail = new byte[HashLength];
            if (source.ReadAt(loaded.Layout.End - HashLength, loaded.Tail) < HashLength)
                throw PropertyBagFile.Damaged("it ends inside a frame of its log");
            loaded.FileHead = fileHead;
            loaded.Lost = lost;
            return loaded;
        }

        // The changes of the frames made, in order; a change that checks but cannot be made is
        // damage. start is where the live log starts, which an index's places are relative to. The
        // changes after the checkpoint are made on the storage's index, as the storage made them;
        // a log that moves whole tables is read again through a replay, which makes each such move
        // at once, so that reading a log stays linear in its length. passed: the changes of checkpoints
        // that the log passed over, which the changes after them cannot rest on (they hold none).
        private static Loaded Apply(List<Frame> frames, long start, ISet<long> passed = null)
        {
            try
            {
                try
                {
                    return Apply(frames, start, true, passed);
                }
                catch (IndexTree.Replayed)
                {
                    return Apply(frames, start, false, passed);
                }
            }
            catch (Exception e) when (e is EndOfStreamException or DecoderFallbackException or ArgumentException
                                        or FormatException or OverflowException)
            {
                throw PropertyBagFile.Damaged(e.Message);
            }
        }

        private static Loaded Apply(List<Frame> frames, long start, bool onIndex, ISet<long> passed)
        {
            var reading = new Replay.Reading { Start = start };
            long garbage = 0, logAfter = 0, indexLength = 0;
            bool treeFirst = false;
            IndexTree index = null;
            Replay replay = null;
            Gate gate = null;
            for (int i = 0; i < frames.Count; i++)
            {
                Frame f = frames[i];
                if (Gated(frames, i, ref gate, passed) && (onIndex ? gate.LeftOut(frames, i, index, reading)
                        : gate.LeftOut(frames, i, replay, reading)) is var to && to >= 0)
                {
                    i = to - 1;
                    continue;
                }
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
                            root = StoreCheckpoint.Read(ref r, start, f.At - FrameHeadLength, reading.Lazy,
                                reading.Folded, out long g);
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
                        garbage += onIndex ? Apply(ref r, op, from, reading, index)
                            : Apply(ref r, op, from, reading, replay);
                }
            }
            StoreIndex made = IndexMade(onIndex, index, replay, reading);
            return new Loaded
            {
                Root = made.Root, Index = made, Layout = new Layout(0, 0, 0, garbage), LogAfter = logAfter,
                IndexLength = indexLength, TreeFirst = treeFirst, Skipped = gate?.Skipped ?? new(),
            };
        }

        // The index of the storage the log's changes made, on its index or through a replay; its
        // depth checked where the changes may have deepened it.
        private static StoreIndex IndexMade(bool onIndex, IndexTree index, Replay replay, Replay.Reading reading)
        {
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
            return made;
        }

        // Whether a change starts at frame i past one that was lost: it is made only as far as it
        // cannot rest on that one (the gate, made at the first change missing, says).
        private static bool Gated(List<Frame> frames, int i, ref Gate gate, ISet<long> passed)
        {
            Frame f = frames[i];
            if (f.Contents || i == 0 || frames[i - 1].Seq == f.Seq)
                return false;
            long missing = f.Seq - frames[i - 1].Seq - 1;
            // Missing changes that are not all checkpoints passed over: the later ones may rest on them.
            if (missing > 0 && (missing > (passed?.Count ?? 0) || !passed.IsSupersetOf(Seqs(frames[i - 1].Seq, f.Seq))))
                (gate ??= new Gate()).Lost();
            return gate != null;
        }

        // The changes after `after` and before `before`.
        private static IEnumerable<long> Seqs(long after, long before)
        {
            for (long s = after + 1; s < before; s++)
                yield return s;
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
                        throw PropertyBagFile.Damaged(
                            $"a {entry.Kind} cannot go into the table '{table}' of a {bag.Kind}");
                    BagReader fields = r;
                    Stored.ReadRow(ref r, null, false);
                    int height = r.Int32(), fieldsEnd = r.At;
                    MessagePlace where = MessageHere(height, ref r, reading);
                    if (depth + where.Height > PropertyBagFile.MaxDepth)
                        throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                    // Most of a log is adds: each joins its folder's records as it stands, making no entry.
                    if (tree.AddRecord(item, table, entry, r.Data.AsSpan(fields.At, fieldsEnd - fields.At), where))
                        return 0;
                    reading.Lazy[entry] = Stored.ReadFields(ref fields, reading.Same).Placed(where.At, where.Length,
                        where.Hash);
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
        // What the gate after a lost change asks of the tree, none of it a change: the item of an
        // id, if held; whether one may be (false only when surely not, which costs no look-up of the
        // entries a log added); the folder an item is in (none for the store); an item's id as hex
        // text; the rows of a table of a folder, as it holds them now.
        bool TryFind(byte[] id, out T item);
        bool MayHold(byte[] id);
        T ParentOf(T item);
        string KeyOf(T item);
        IEnumerable<T> Below(T folder, string table);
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
            _index.Find(id)
                ?? throw PropertyBagFile.Damaged($"its log names an item {StoreIndex.KeyOf(id)} that it does not hold");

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

        public bool AddRecord(StoreIndex.Node parent, string table, PropertyBag entry, ReadOnlySpan<byte> fields,
            MessagePlace where) =>
            table == StoreBags.Messages && _index.AddRecord(parent, entry, fields, where);

        public void Remove(StoreIndex.Node item) => _index.Remove(item);

        public void Move(StoreIndex.Node item, StoreIndex.Node to)
        {
            Reshaped = true;
            _index.Move(item, to);
        }
        public void MoveAll(StoreIndex.Node from, string table, StoreIndex.Node to) => throw new Replayed();

        public bool TryFind(byte[] id, out StoreIndex.Node item) => (item = _index.Find(id)) != null;
        public bool MayHold(byte[] id) => _index.MayHold(id);
        public StoreIndex.Node ParentOf(StoreIndex.Node item) =>
            item.Parent == null ? null : _index.NodeOf(item.Parent);
        public string KeyOf(StoreIndex.Node item) => item.Parent == null ? string.Empty : StoreIndex.IdKey(item.Bag);

        // A row still in a table it has left (a removal or move put off) is not below the folder.
        public IEnumerable<StoreIndex.Node> Below(StoreIndex.Node folder, string table)
        {
            if (table == StoreBags.Folders)
                return folder.Bag.Rows(StoreBags.Folders).Select(_index.NodeOrNull)
                    .Where(n => n != null && ReferenceEquals(n.Parent, folder.Bag)).ToList();
            return _index.IdsOf(folder.Bag).Select(_index.Find)
                .Where(n => n != null && ReferenceEquals(n.Parent, folder.Bag)).ToList();
        }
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

        public Item ParentOf(Item i) => i.In?.Find().Owner;

        public bool TryFind(byte[] id, out Item item) => _items.TryGetValue(StoreIndex.KeyOf(id), out item);
        public bool MayHold(byte[] id) => _items.ContainsKey(StoreIndex.KeyOf(id));
        public string KeyOf(Item item) => item.Key;

        public IEnumerable<Item> Below(Item folder, string table) =>
            folder.Tables == null || TableIndex(table) < 0 ? Enumerable.Empty<Item>()
                : Rows(folder.Tables[TableIndex(table)]).ToList();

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
            if (parent.Tables == null || parent == _root || at < 0
                || bag.Kind != (at == 0 ? StoreBags.FolderKindName : StoreBags.EntryKind))
                throw PropertyBagFile.Damaged(
                    $"a {bag.Kind} cannot go into the table '{table}' of a {parent.Bag.Kind}");
            Place(Known(bag), parent.Tables[at]);
        }

        public PropertyBag BagOf(Item item) => item.Bag;

        public bool AddRecord(Item parent, string table, PropertyBag entry, ReadOnlySpan<byte> fields,
            MessagePlace where) => false;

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
                throw PropertyBagFile.Damaged(
                    $"a change moves the table '{table}' of a {from.Bag.Kind} into a {to.Bag.Kind}");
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
}
