// The layout of a personal storage's file: the container's head (its signature, version 2, flags),
// where the live part of the file starts and where it ends, then frames of changes, each with its
// SHA-256. The first frame of the live part holds the whole tree; every later one holds the changes
// of one call (a message added, a folder renamed, ...), so a change writes what it changes. The head
// is rewritten last, in one small write: a change is in the file once the head takes it in, and
// bytes past the end (a change cut short when a process died) are never read. When most of the log
// is superseded the tree is written anew past the end, the head moved to it, and then, crash-safe
// as well, moved to the front. Files of version 1 (one tree and its checksum) are read and take
// this layout at their first change.
using System;
using System.Collections.Generic;
using System.Linq;
using System.IO;
using System.Security.Cryptography;
using System.Text;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal static class StoreFile
    {
        public const int HeadLength = 8 + 2 + 2 + 8 + 8;
        private const int HashLength = 32;
        // Frames are cut at this size (a change may hold several; the head takes them in at once).
        private const int FrameLimit = 64 << 20;

        public enum Op : byte { Tree = 1, Add, Props, Rows, Remove, Move, MoveAll }

        public readonly record struct Layout(ushort Version, long Start, long End, long Garbage);

        public sealed class Loaded
        {
            public PropertyBag Root;
            public StoreIndex Index;
            public Layout Layout;
        }

        public static byte[] Head(long start, long end)
        {
            var h = new byte[HeadLength];
            PropertyBagFile.SignatureBytes.CopyTo(h);
            BitConverter.TryWriteBytes(h.AsSpan(8), PropertyBagFile.LogVersion);
            BitConverter.TryWriteBytes(h.AsSpan(12), end);
            BitConverter.TryWriteBytes(h.AsSpan(20), start);
            return h;
        }

        // A frame of the payload's bytes: length, payload, digest.
        public static void WriteFrame(Stream s, byte[] payload, int offset, int count)
        {
            s.Write(BitConverter.GetBytes(count));
            s.Write(payload, offset, count);
            s.Write(SHA256.HashData(payload.AsSpan(offset, count)));
        }

        public static long FrameLength(int payload) => 4 + payload + HashLength;

        public static byte[] TreePayload(PropertyBag root)
        {
            var m = new MemoryStream();
            using (var w = new BinaryWriter(m, Encoding.UTF8, true))
            {
                w.Write((byte)Op.Tree);
                PropertyBagFile.WriteBag(w, root, 0);
            }
            return m.ToArray();
        }

        // A whole new file: the head and one frame with the tree.
        public static byte[] NewFile(PropertyBag root)
        {
            byte[] payload = TreePayload(root);
            var f = new MemoryStream(HeadLength + (int)FrameLength(payload.Length));
            f.Write(Head(HeadLength, HeadLength + FrameLength(payload.Length)));
            WriteFrame(f, payload, 0, payload.Length);
            return f.ToArray();
        }

        public static void WriteNew(PropertyBag root, string fileName) =>
            File.WriteAllBytes(fileName ?? throw new ArgumentNullException(nameof(fileName)), NewFile(root));

        public static void WriteNew(PropertyBag root, Stream stream)
        {
            (stream ?? throw new ArgumentNullException(nameof(stream))).Write(NewFile(root));
            stream.Flush();
        }

        /// <summary>Reads a storage file of either layout.</summary>
        public static Loaded Load(byte[] data)
        {
            if (data.Length >= PropertyBagFile.HeadLength && PropertyBagFile.HasSignature(data) &&
                BitConverter.ToUInt16(data, 8) == PropertyBagFile.LogVersion)
                return Replay(data);
            PropertyBag root = PropertyBagFile.Read(data);
            return new Loaded { Root = root, Index = StoreIndex.Of(root), Layout = new Layout(PropertyBagFile.Version, 0, data.Length, 0) };
        }

        public static Loaded Replay(byte[] data)
        {
            if (data.Length < HeadLength)
                throw PropertyBagFile.Damaged("it ends inside its header");
            long end = BitConverter.ToInt64(data, 12), start = BitConverter.ToInt64(data, 20);
            if (end < HeadLength || end > data.Length)
                throw PropertyBagFile.Damaged("it ends before its content does");
            if (start < HeadLength || start >= end)
                throw PropertyBagFile.Damaged("its log starts outside the file");
            var loaded = new Loaded();
            long garbage = 0;
            try
            {
                for (long at = start; at < end;)
                {
                    if (end - at < 4 + HashLength)
                        throw PropertyBagFile.Damaged("it ends inside a frame of its log");
                    int n = BitConverter.ToInt32(data, (int)at);
                    if (n <= 0 || n > end - at - 4 - HashLength)
                        throw PropertyBagFile.Damaged($"a frame of {n} bytes does not fit the log");
                    int body = (int)at + 4;
                    if (!SHA256.HashData(data.AsSpan(body, n)).AsSpan().SequenceEqual(data.AsSpan(body + n, HashLength)))
                        throw PropertyBagFile.Damaged("a frame of its log does not match its checksum");
                    if (at == start && data[body] != (byte)Op.Tree)
                        throw PropertyBagFile.Damaged("its log does not start with the tree");
                    using var r = new BinaryReader(new MemoryStream(data, body, n, false), Encoding.UTF8);
                    while (r.BaseStream.Position < n)
                        garbage += Apply(r, loaded);
                    at = body + n + HashLength;
                }
                loaded.Index.SettleAll();
                loaded.Index.CheckDepth();
            }
            catch (Exception e) when (e is EndOfStreamException or DecoderFallbackException or ArgumentException
                                        or FormatException or OverflowException)
            {
                throw PropertyBagFile.Damaged(e.Message);
            }
            loaded.Layout = new Layout(PropertyBagFile.LogVersion, start, end, garbage);
            return loaded;
        }

        private static byte[] Id(BinaryReader r)
        {
            int n = r.ReadInt32();
            if (n < 0 || n > 1024 || n > r.BaseStream.Length - r.BaseStream.Position)
                throw PropertyBagFile.Damaged($"an entry id of {n} bytes does not fit the data");
            return r.ReadBytes(n);
        }

        // One change read back and made; what it supersedes, in bytes, as far as cheaply known.
        private static long Apply(BinaryReader r, Loaded into)
        {
            long from = r.BaseStream.Position;
            var op = (Op)r.ReadByte();
            if (op == Op.Tree)
            {
                into.Root = PropertyBagFile.ReadBag(r, 0);
                into.Index = StoreIndex.Of(into.Root);
                into.Index.PutOffRemovals();
                return 0;
            }
            StoreIndex index = into.Index ?? throw PropertyBagFile.Damaged("its log changes a tree it does not hold");
            StoreIndex.Node node = index.Require(Id(r));
            switch (op)
            {
                case Op.Add:
                {
                    string table = r.ReadString();
                    PropertyBag bag = PropertyBagFile.ReadBag(r, index.DepthOf(node) + 1);
                    index.Add(node, table, bag);
                    return 0;
                }
                case Op.Props:
                {
                    PropertyBag bag = PropertyBagFile.ReadBag(r, index.DepthOf(node));
                    index.SetProperties(node, bag);
                    break;
                }
                case Op.Rows:
                {
                    string table = r.ReadString();
                    PropertyBag bag = PropertyBagFile.ReadBag(r, index.DepthOf(node) + 1);
                    index.SetMessage(node, table, bag);
                    break;
                }
                case Op.Remove:
                    index.Remove(node);
                    break;
                case Op.Move:
                    index.Move(node, index.Require(Id(r)));
                    break;
                case Op.MoveAll:
                {
                    string table = r.ReadString();
                    index.MoveAll(node, table, index.Require(Id(r)));
                    break;
                }
                default:
                    throw PropertyBagFile.Damaged($"a change of unknown kind {(byte)op}");
            }
            return r.BaseStream.Position - from;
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
            public string Key;
        }

        private readonly Dictionary<string, Node> _nodes = new(StringComparer.OrdinalIgnoreCase);
        private readonly Dictionary<PropertyBag, Node> _byBag = new(ReferenceEqualityComparer.Instance);

        public PropertyBag Root { get; private set; }

        // The root is named by no id.
        public static string KeyOf(byte[] id) => id == null || id.Length == 0 ? string.Empty : Convert.ToHexString(id);

        /// <summary>The index of a tree read from a file; a tree that is no storage or names one item
        /// twice is refused.</summary>
        public static StoreIndex Of(PropertyBag root)
        {
            if (root.Kind != StoreBags.StoreKind || root.Rows(StoreBags.Folders).Count != 1 ||
                root.Rows(StoreBags.Folders)[0].Kind != StoreBags.FolderKindName)
                throw new InvalidDataException("The data is no personal storage.");
            var index = new StoreIndex { Root = root };
            index.Put(root, null, string.Empty);
            index.AddTree(root.Rows(StoreBags.Folders)[0], root);
            return index;
        }

        private Node Put(PropertyBag bag, PropertyBag parent, string key)
        {
            var n = new Node { Bag = bag, Parent = parent, Key = key };
            if (!_nodes.TryAdd(key, n))
                throw PropertyBagFile.Damaged($"the entry id {key} names two of its items");
            _byBag[bag] = n;
            return n;
        }

        private static string IdKey(PropertyBag b)
        {
            if (!b.Properties.TryGetValue(StoreBags.EntryIdTag, out object v) || v is not byte[] id || id.Length == 0)
                throw PropertyBagFile.Damaged($"a {b.Kind} of the storage has no entry id");
            return KeyOf(id);
        }

        // A folder or entry and everything below it (folders and their entries).
        private void AddTree(PropertyBag top, PropertyBag parent)
        {
            var todo = new Stack<(PropertyBag Bag, PropertyBag Parent)>();
            todo.Push((top, parent));
            while (todo.Count > 0)
            {
                var (b, p) = todo.Pop();
                Put(b, p, IdKey(b));
                if (b.Kind == StoreBags.EntryKind)
                {
                    if (b.Rows(StoreBags.Message).Count != 1)
                        throw PropertyBagFile.Damaged("a message entry of the storage holds no one message");
                    continue;
                }
                if (b.Kind != StoreBags.FolderKindName)
                    throw PropertyBagFile.Damaged($"the storage's tree holds a {b.Kind} where a folder or a message belongs");
                foreach (PropertyBag e in b.Rows(StoreBags.Messages))
                {
                    if (e.Kind != StoreBags.EntryKind)
                        throw PropertyBagFile.Damaged($"a folder's messages hold a {e.Kind}");
                    todo.Push((e, b));
                }
                foreach (PropertyBag f in b.Rows(StoreBags.Folders))
                {
                    if (f.Kind != StoreBags.FolderKindName)
                        throw PropertyBagFile.Damaged($"a folder's sub-folders hold a {f.Kind}");
                    todo.Push((f, b));
                }
            }
        }

        // A row still in a table it has left (a removal put off while the log is read back) is not
        // the table's any more: only rows whose parent is the folder are below it.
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

        // While a log is read back, rows leave their tables at the end, all at once: one by one,
        // removing rows from long tables would cost the square of their length.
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

        public Node Find(string key) => key != null && _nodes.TryGetValue(key, out Node n) ? n : null;

        public Node NodeOf(PropertyBag bag) =>
            _byBag.TryGetValue(bag, out Node n) ? n : throw new InvalidOperationException("The item is no longer in its storage.");

        public bool Holds(PropertyBag bag) => _byBag.ContainsKey(bag);

        public Node Require(byte[] id) =>
            Find(KeyOf(id)) ?? throw PropertyBagFile.Damaged($"its log names an item {KeyOf(id)} that it does not hold");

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

        // ---- the changes, as the log reads them back and as the storage makes them

        public void Add(Node parent, string table, PropertyBag bag)
        {
            bool folders = table == StoreBags.Folders, messages = table == StoreBags.Messages;
            if (parent.Bag.Kind != StoreBags.FolderKindName || !(folders || messages) ||
                bag.Kind != (folders ? StoreBags.FolderKindName : StoreBags.EntryKind))
                throw PropertyBagFile.Damaged($"a {bag.Kind} cannot go into the table '{table}' of a {parent.Bag.Kind}");
            AddTree(bag, parent.Bag);
            parent.Bag.Table(table).Add(bag);
        }

        public void SetProperties(Node node, PropertyBag from)
        {
            if (node.Key.Length > 0 && IdKey(from) != node.Key)
                throw PropertyBagFile.Damaged("a change of properties changes an item's entry id");
            node.Bag.Properties.Clear();
            foreach (var p in from.Properties)
                node.Bag.Properties[p.Key] = p.Value;
            node.Bag.Named.Clear();
            node.Bag.Named.AddRange(from.Named);
        }

        public void SetMessage(Node entry, string table, PropertyBag message)
        {
            if (entry.Bag.Kind != StoreBags.EntryKind || table != StoreBags.Message)
                throw PropertyBagFile.Damaged($"a message cannot replace the table '{table}' of a {entry.Bag.Kind}");
            List<PropertyBag> rows = entry.Bag.Table(StoreBags.Message);
            rows.Clear();
            rows.Add(message);
        }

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
                _byBag[row].Parent = to.Bag;
            to.Bag.Table(table).AddRange(rows);
            rows.Clear();
        }

        private static string TableOf(PropertyBag b) => b.Kind == StoreBags.EntryKind ? StoreBags.Messages : StoreBags.Folders;

        // Moves do not look below what they move; the tree as a whole is checked once at the end.
        public void CheckDepth()
        {
            var todo = new Stack<(PropertyBag, int)>();
            todo.Push((Root, 0));
            while (todo.Count > 0)
            {
                var (b, d) = todo.Pop();
                if (d > PropertyBagFile.MaxDepth)
                    throw PropertyBagFile.Damaged($"its items nest deeper than {PropertyBagFile.MaxDepth} levels");
                foreach (var t in b.Tables)
                    foreach (PropertyBag row in t.Value)
                        todo.Push((row, d + 1));
            }
        }
    }
}
