// The index of a storage's tree: its folders and message entries by entry id.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    /// <summary>The folders and message entries of a storage's tree by entry id, with where each is;
    /// every change of the tree's shape goes through it, so that a change finds its item at once and
    /// the log can name it.</summary>
    internal sealed partial class StoreIndex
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

        // The tables keyed by id compare through this, not the default comparer of Id, which the
        // framework would make at the first open.
        internal sealed class IdComparer : IEqualityComparer<Id>
        {
            public static readonly IdComparer Instance = new();
            public bool Equals(Id a, Id b) => a.Equals(b);
            public int GetHashCode(Id id) => id.GetHashCode();
        }

        private readonly Dictionary<Id, Node> _nodes = new(IdComparer.Instance);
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
            if (_entries || entry.Properties.Count != 1 || entry.NamedCount != 0 ||
                !entry.Properties.TryGetBytes(StoreBags.EntryIdTag, out ReadOnlySpan<byte> id) || id.IsEmpty ||
                id.Length > 1024)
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
            public int Count
            {
                get
                {
                    int n = Bags.Count;
                    foreach (PackedEntries p in Packed)
                        n += p.Count;
                    return n;
                }
            }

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

        /// <summary>Whether every message entry's message is in the file, where the index says (a
        /// record's always is).</summary>
        public bool AllStored()
        {
            if (!_entries)
                return Entries().All(Stored.ContainsKey);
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

        /// <summary>As Forget, but while the entries are not in the tables, they stay out of them: the
        /// tree is walked for the entries that are made, and the records stay records.</summary>
        public void ForgetGone()
        {
            if (_entries)
            {
                Forget();
                return;
            }
            if (Stored.Count == 0)
                return;
            var live = new HashSet<PropertyBag>(Entries(), ReferenceEqualityComparer.Instance);
            foreach (PropertyBag gone in Stored.Keys.Where(b => !live.Contains(b)).ToList())
                Stored.Remove(gone);
        }

        // The entries of the tree that are made, folder by folder, while the entries are not in the
        // tables: those of the folders' tables, and of the folders whose entries are records, the ones
        // made of them and those added since.
        private IEnumerable<PropertyBag> Entries()
        {
            var todo = new Stack<PropertyBag>();
            var seen = new HashSet<PropertyBag>(ReferenceEqualityComparer.Instance);
            todo.Push(Root.Rows(StoreBags.Folders)[0]);
            while (todo.Count > 0)
            {
                PropertyBag f = todo.Pop();
                if (!seen.Add(f))
                    continue;
                if (FoldedOf(f) is { } packed)
                {
                    for (int i = 0; i < packed.Count; i++)
                        if (packed.MadeAt(i) is { } made)
                            yield return made;
                    foreach (PropertyBag e in packed.Added)
                        yield return e;
                }
                else
                    foreach (PropertyBag e in f.Rows(StoreBags.Messages))
                        yield return e;
                foreach (PropertyBag sub in f.Rows(StoreBags.Folders))
                    todo.Push(sub);
            }
        }

        /// <summary>A folder's message rows as a checkpoint writes them: its records stay records.</summary>
        public (int Count, IEnumerable<StoreCheckpoint.MessageRow> Rows) RowsOf(PropertyBag folder) =>
            StoreCheckpoint.Rows(folder, FoldedOf(folder));

        /// <summary>How many bytes the messages of the tree take in the file: the entries' that the
        /// index places (after Forget or ForgetGone, only those in the tree) and the records'.</summary>
        public long MessageBytes()
        {
            long n = Stored.Values.Sum(w => (long)w.Length);
            foreach (var (folder, packed) in _folded)
            {
                if (FoldedOf(folder) == null || !_byBag.ContainsKey(folder))
                    continue;
                for (int i = 0; i < packed.Count; i++)
                    if (packed.MadeAt(i) == null)
                        n += packed.Records.LengthAt(i);
            }
            return n;
        }

        /// <summary>The entries that a committed change added to a folder, its last message rows, made
        /// records of the folder's, as the entries the log after an index adds are when it is read: when
        /// the entries are not in the tables, the folder's entries are records that take more (or it held
        /// none before these), and each holds its id alone with its message in the file. They then keep
        /// no entry, node or place of their own, which a large storage has more of than of anything else.
        /// Nothing is changed unless all of them are made records.</summary>
        public void Fold(PropertyBag folder, List<PropertyBag> added)
        {
            if (_entries || _leaving != null || added.Count == 0 || !_byBag.TryGetValue(folder, out Node f) ||
                f.Bag.Kind != StoreBags.FolderKindName)
                return;
            PackedEntries packed = FoldedOf(folder);
            IReadOnlyList<PropertyBag> rows;
            if (packed != null)
            {
                if (!packed.TakesAdded)
                    return;
                rows = packed.Added;
            }
            else
            {
                if (folder.IsFolded)
                    return;
                rows = folder.Rows(StoreBags.Messages);
            }
            if (rows.Count != added.Count)
                return;
            for (int i = 0; i < rows.Count; i++)
                if (!ReferenceEquals(rows[i], added[i]) || !Foldable(rows[i], folder))
                    return;
            if (packed == null)
            {
                packed = _folded[folder] = PackedEntries.Empty(folder, Stored);
                folder.Table(StoreBags.Messages).Clear();
                PackedEntries p = packed;
                folder.Fold(StoreBags.Messages, _ => p.Unfold());
            }
            _fields ??= new BinaryWriter(new MemoryStream(), System.Text.Encoding.UTF8, true);
            var m = (MemoryStream)_fields.BaseStream;
            foreach (PropertyBag e in added)
            {
                Stored s = Stored[e];
                m.SetLength(0);
                s.WriteFields(_fields);
                _fields.Flush();
                packed.Append(IdSpan(e), m.GetBuffer().AsSpan(0, (int)m.Length),
                              new MessagePlace(s.At, s.Length, s.Hash, s.Height));
                _nodes.Remove(_byBag[e].Key);
                _byBag.Remove(e);
                Stored.Remove(e);
            }
            packed.Added.Clear();
        }

        private BinaryWriter _fields;

        // An entry that a record stands for whole: its id alone, its message in the file and not in
        // memory, its node below the folder.
        private bool Foldable(PropertyBag e, PropertyBag folder) =>
            e.Kind == StoreBags.EntryKind && e.HoldsProperties && e.Properties.Count == 1 &&
            e.NamedCount == 0 && e.TablesOrNone.Count == 0 &&
            e.Properties.TryGetBytes(StoreBags.EntryIdTag, out ReadOnlySpan<byte> id) && !id.IsEmpty &&
            id.Length <= 1024 && Stored.ContainsKey(e) && _byBag.TryGetValue(e, out Node n) &&
            ReferenceEquals(n.Parent, folder);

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
                throw PropertyBagFile.Damaged(
                    $"the storage's tree holds a {b.Kind} where a folder or a message belongs");
            return false;
        }

        // A folder's sub-folders or messages, each checked to be of its table's kind.
        public static IReadOnlyList<PropertyBag> CheckedRows(PropertyBag folder, string table)
        {
            IReadOnlyList<PropertyBag> rows = folder.Rows(table);
            bool folders = table == StoreBags.Folders;
            foreach (PropertyBag r in rows)
                if (r.Kind != (folders ? StoreBags.FolderKindName : StoreBags.EntryKind))
                    throw PropertyBagFile.Damaged(
                        $"a folder's {(folders ? "sub-folders" : "messages")} hold a {r.Kind}");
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
            if (Convert.FromHexString(key, id, out _, out int n) != System.Buffers.OperationStatus.Done
                || n != id.Length)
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

        /// <summary>Whether an item of the id may be held: false only when surely not, found without
        /// settling the ids a log added (which a look-up after each add would merge every time).</summary>
        public bool MayHold(byte[] id) =>
            _nodes.ContainsKey(new Id(id)) || !_entries && _hashes.MayContain(HashOf(id));

        public Node NodeOrNull(PropertyBag bag) => _byBag.GetValueOrDefault(bag);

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
                throw PropertyBagFile.Damaged(
                    $"a {bag.Kind} cannot go into the table '{table}' of a {parent.Bag.Kind}");
            AddTree(bag, parent.Bag, join);
            if (messages && FoldedOf(parent.Bag) is { } packed)
                packed.Added.Add(bag);
            else
                parent.Bag.Table(table).Add(bag);
        }

        // An add undone: the bag, last of its table, leaves it and the index.
        public void Unadd(Node parent, string table, PropertyBag bag)
        {
            List<PropertyBag> rows = table == StoreBags.Messages && FoldedOf(parent.Bag) is { } packed ? packed.Added
                : parent.Bag.Table(table);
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
                throw PropertyBagFile.Damaged(
                    $"a change moves the table '{table}' of a {from.Bag.Kind} into a {to.Bag.Kind}");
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

        public static string TableOf(PropertyBag b) => b.Kind == StoreBags.EntryKind ? StoreBags.Messages
            : StoreBags.Folders;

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
