// The state of an open personal storage: its tree and index in memory (its messages stay in the
// file, where the index says), the steps of the change under way, and the writing of each change
// into its file or stream (StoreFile.cs has the layout).
using System;
using System.Buffers.Binary;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    /// <summary>The storage's state: its tree, its index and where it is kept. Every change is written
    /// through: the calls that change the tree record each step here, and the call's change goes into
    /// the file as one change of the log when it commits. A change the file does not take is undone in
    /// memory, so that memory shows what the file holds.</summary>
    internal sealed class StoreState
    {
        public PropertyBag Root;
        public StoreIndex Index;
        public string FileName;
        public Stream Stream;
        public bool Writable;
        public string ReadOnlyWhy;  // why a storage asked to be writable is not
        public bool OwnsStream;     // made with leave_stream_open false: disposing the storage closes it
        public bool Disposed;

        private StoreFile.Layout _layout;    // where the next change goes
        private StoreFile.Layout _fileHead;  // the head the file holds, as this storage last saw or wrote it
        private byte[] _tail;                // the checksum that ends the live log, as written or read (this layout)
        private readonly MemoryStream _pending = new();
        private readonly List<int> _ends = new();  // where each step ends in _pending
        private readonly List<Action> _undo = new();
        private readonly HashSet<List<PropertyBag>> _kept = new(ReferenceEqualityComparer.Instance);
        private long _pendingGarbage, _compactAt;
        private bool _unsynced;
        private Exception _failed;
        private string _closedWhy;

        // Where messages are read from: the file (read through _reader), the stream, or the data
        // the storage was read from.
        private StoreSource _source;
        private FileStream _reader;
        private FileId _readerId;
        // The file the changes go into, kept open between them while the name reaches it.
        private FileStream _writer;
        private FileId _writerId;
        private FileBuffer _writes;
        // Where the log after the last checkpoint starts, and how long its index is: when the log
        // after it grows longer, a new index is written, so that opening reads little of the log.
        private long _logAfter, _indexLength;
        // The live log starts with the whole tree, messages and all: the first change writes an index.
        private bool _treeFirst;
        // The messages the change under way writes: where in _pending their bytes start.
        private readonly List<(PropertyBag Entry, long Pending, Stored Where)> _placing = new();

        // Frames are cut at this size (a change may hold several; the head takes them in at once).
        private const int FrameLimit = 64 << 20;

        public PropertyBag RootFolder => Root.Rows(StoreBags.Folders)[0];

        public static StoreState Of(StoreFile.Loaded loaded) =>
            new()
            {
                Root = loaded.Root, Index = loaded.Index, _layout = loaded.Layout, _fileHead = loaded.FileHead,
                _logAfter = loaded.LogAfter, _indexLength = loaded.IndexLength, _treeFirst = loaded.TreeFirst,
                _tail = loaded.Tail,
            };

        public static StoreState New(PropertyBag root) => new() { Root = root, Index = StoreIndex.Of(root) };

        /// <summary>Messages are read from the file through reader, which the storage closes.</summary>
        public void ReadFrom(FileStream reader)
        {
            _reader = reader;
            _readerId = FileId.Of(reader);
            _source = new StoreSource.File(reader);
        }

        public void ReadFrom(StoreSource source) => _source = source;

        // ---- the messages

        /// <summary>An entry's message: the one in memory, or the one the file holds where the index
        /// says, read under a shared lock and checked. The folder that holds the entry, when given,
        /// tells the message's depth without the entry's own place in the index.</summary>
        public PropertyBag MessageOf(PropertyBag entry, PropertyBag folder = null)
        {
            IReadOnlyList<PropertyBag> rows = entry.Rows(StoreBags.Message);
            if (rows.Count == 1)
                return rows[0];
            RequireOpen();
            return Read(Where(entry), folder != null ? MessageDepthIn(folder) : Index.DepthOf(Index.NodeOf(entry)) + 1);
        }

        /// <summary>The message of a folder's record in the index read, through its entry when that
        /// is made (it may have changed since), else from the record's place.</summary>
        public PropertyBag MessageAt(PackedEntries packed, int i)
        {
            if (packed.MadeAt(i) is { } entry)
                return MessageOf(entry, packed.Folder);
            RequireOpen();
            return Read(packed.PlaceAt(i), MessageDepthIn(packed.Folder));
        }

        // A message is two below the folder that holds its entry.
        private int MessageDepthIn(PropertyBag folder) => Index.DepthOf(Index.NodeOf(folder)) + 2;

        private PropertyBag Read(Stored where, int depth)
        {
            if (_reader == null)
                return StoreFile.ReadMessage(_source ?? throw new InvalidOperationException("The storage is kept nowhere."), where, depth);
            // A message checks against its checksum wherever it is read: beside a writer that holds
            // the lock, it is read at once without it.
            return FileLock.Read(_reader, FileName, () => StoreFile.TryReadMessage(_source, where, depth) ?? throw Unreadable(),
                                 out _, TimeSpan.Zero);
        }

        // A message that does not check where the index says: the file moved under the storage, or is damaged.
        private Exception Unreadable()
        {
            byte[] head = new byte[StoreFile.LogStart];
            string moved = Moved(head, _source.ReadAt(0, head), _source.Length) ?? Overwritten(_source);
            if (moved != null)
                return new StaleFileException($"The storage's file {moved}, and its messages are no longer where they were: " +
                                              "open the storage again to read them.");
            return PropertyBagFile.Damaged("a message of the storage does not match its checksum");
        }

        // The bytes of a message the file holds, read as Read reads them and checked, for copying them whole.
        private byte[] MessageBytes(Stored where)
        {
            byte[] Checked()
            {
                var b = new byte[where.Length];
                return _source.ReadAt(where.At, b) == b.Length && Stored.HashOf(b) == where.Hash ? b : null;
            }
            if (_reader == null)
            {
                if (_source == null)
                    throw new InvalidOperationException("The storage is kept nowhere.");
                return Checked() ?? throw PropertyBagFile.Damaged("a message of the storage does not match its checksum");
            }
            return FileLock.Read(_reader, FileName, () => Checked() ?? throw Unreadable(), out _, TimeSpan.Zero);
        }

        /// <summary>A copy of the storage (root's properties changed by edit) written into a new file
        /// or a stream as it is made: its messages read one at a time from where they are and
        /// checked, so that memory holds the tree and its index, not the messages.</summary>
        public void WriteCopy(Action<PropertyBag> edit, string fileName, Stream stream)
        {
            RequireOpen();
            // Its own file, or a stream (which may be the one written), is read whole first: the copy
            // would overwrite what it reads.
            if (_source is StoreSource.OfStream || fileName != null && _reader != null && FileId.Of(fileName) == _readerId)
            {
                PropertyBag whole = Whole(Root);
                edit(whole);
                if (fileName != null)
                    StoreFile.WriteNew(whole, fileName);
                else
                    StoreFile.WriteNew(whole, stream);
                return;
            }
            PropertyBag root = StoreCheckpoint.PropertiesOf(Root);
            foreach (var t in Root.Tables)
                root.Table(t.Key).AddRange(t.Value);
            edit(root);
            // The folders' records are copied as records: no entry is made of them.
            var checkpoint = StoreFile.Checkpoint.Of(root, Bytes, 0, f => StoreCheckpoint.Rows(f, Index.FoldedOf(f)));
            var layout = new StoreFile.Layout(StoreFile.Version, StoreFile.LogStart, StoreFile.LogStart + checkpoint.Length, 0,
                                              Guid.NewGuid(), 1, 1, 1);
            void Write(Stream to)
            {
                to.Write(StoreFile.Front(layout));
                checkpoint.Write(to, layout.Id, 1, MessageBytes);
            }
            if (fileName != null)
                StoreFile.Create(fileName, Write);
            else
            {
                var to = new StoreFile.Forward(stream ?? throw new ArgumentNullException(nameof(stream)));
                Write(to);
                to.Flush();
            }
        }

        private Stored Where(PropertyBag entry) =>
            Index.Stored.TryGetValue(entry, out Stored s) ? s : throw new InvalidOperationException("The item is no longer in its storage.");

        /// <summary>The fields of an entry's listing row.</summary>
        public Stored Listing(PropertyBag entry)
        {
            IReadOnlyList<PropertyBag> rows = entry.Rows(StoreBags.Message);
            return rows.Count == 1 ? Stored.Of(rows[0], 0) : Where(entry);
        }

        // An entry's message in memory, to be changed there.
        private PropertyBag Resident(PropertyBag entry)
        {
            IReadOnlyList<PropertyBag> rows = entry.Rows(StoreBags.Message);
            if (rows.Count == 1)
                return rows[0];
            PropertyBag m = MessageOf(entry);
            entry.Table(StoreBags.Message).Add(m);
            return m;
        }

        /// <summary>A copy of a folder (or the store) with every message in it, for writing elsewhere.</summary>
        public PropertyBag Whole(PropertyBag bag)
        {
            if (bag.Kind == StoreBags.EntryKind)
            {
                var e = StoreCheckpoint.PropertiesOf(bag);
                e.Table(StoreBags.Message).Add(MessageOf(bag));
                return e;
            }
            PropertyBag copy = StoreCheckpoint.PropertiesOf(bag);
            foreach (var t in bag.Tables)
            {
                List<PropertyBag> rows = copy.Table(t.Key);
                foreach (PropertyBag row in t.Value)
                    rows.Add(Whole(row));
            }
            return copy;
        }

        // The bytes of an entry's message and its listing fields, for a checkpoint: made from memory,
        // or none, for a message that is copied from its place in the file.
        private (byte[] Bytes, Stored Fields) Bytes(PropertyBag entry, int depth)
        {
            IReadOnlyList<PropertyBag> rows = entry.Rows(StoreBags.Message);
            return rows.Count == 1 ? StoreFile.Serialized(rows[0], depth) : (null, Where(entry));
        }

        public void RequireOpen()
        {
            if (Disposed)
                throw new ObjectDisposedException("PersonalStorage", _closedWhy);
        }

        public void RequireWritable()
        {
            RequireOpen();
            if (!Writable)
                throw new InvalidOperationException(ReadOnlyWhy ?? "The storage is open for reading only.");
            if (_failed != null)
                throw new IOException("The storage could not write a change to its file (" + _failed.Message +
                                      "); it takes no more changes until it is opened again.", _failed);
        }

        public static PropertyBag Read(PropertyBag root)
        {
            StoreIndex.Of(root);
            return root;
        }

        // ---- the steps of a change

        /// <summary>How many bytes the steps of the change under way take.</summary>
        public long PendingLength => _pending.Length;

        private BinaryWriter Step(StoreFile.Op op, PropertyBag node)
        {
            var w = new BinaryWriter(_pending, System.Text.Encoding.UTF8, true);
            w.Write((byte)op);
            byte[] id = node == Root ? Array.Empty<byte>() : StoreBags.IdOf(node);
            w.Write(id.Length);
            w.Write(id);
            return w;
        }

        private void Ended() => _ends.Add((int)_pending.Length);

        // A step that fails while it is written leaves nothing of itself.
        private void Record(StoreFile.Op op, PropertyBag node, Action<BinaryWriter> write, bool superseding)
        {
            long at = _pending.Length;
            try
            {
                using var w = Step(op, node);
                write(w);
            }
            catch
            {
                _pending.SetLength(at);
                throw;
            }
            if (superseding)
                _pendingGarbage += _pending.Length - at;
        }

        // A table's rows as the file holds them, kept once per change, for a change that takes rows
        // out of it (cheap beside the removal itself).
        private void Keep(List<PropertyBag> rows)
        {
            if (_kept.Add(rows))
            {
                var was = rows.ToList();
                _undo.Add(() =>
                {
                    rows.Clear();
                    rows.AddRange(was);
                });
            }
        }

        // Each step is written before the tree changes where it can be, so that a step the file cannot
        // hold changes nothing. made: the message a message entry's bag was just made of, which gives
        // its listing fields.
        public void Add(PropertyBag parent, string table, PropertyBag bag, MapiMessage made = null)
        {
            StoreIndex.Node p = Index.NodeOf(parent);
            int depth = Index.DepthOf(p) + 1;
            long at = _pending.Length;
            int placing = _placing.Count;
            // A message entry is written with its listing fields before its message, which stays in
            // the file once the change is made.
            if (table == StoreBags.Messages && bag.Kind == StoreBags.EntryKind && bag.Tables.Count == 1 &&
                bag.Rows(StoreBags.Message).Count == 1)
                Record(StoreFile.Op.AddEntry, parent, w =>
                {
                    w.Write(table);
                    PropertyBagFile.WriteBag(w, StoreCheckpoint.PropertiesOf(bag), depth);
                    Placing(w, bag, depth + 1, made);
                }, false);
            else
                Record(StoreFile.Op.Add, parent, w =>
                {
                    w.Write(table);
                    PropertyBagFile.WriteBag(w, bag, depth);
                }, false);
            try
            {
                Index.Add(p, table, bag);
            }
            catch
            {
                _pending.SetLength(at);
                _placing.RemoveRange(placing, _placing.Count - placing);
                throw;
            }
            _undo.Add(() => Index.Unadd(p, table, bag));
            Ended();
        }

        /// <summary>Changes the properties of a folder (or of the store) and records them as they are
        /// then.</summary>
        public void Edit(PropertyBag node, Action<PropertyBag> change)
        {
            var (props, named) = Snapshot(node);
            change(node);
            try
            {
                Properties(node);
            }
            catch
            {
                Restore(node, props, named);
                throw;
            }
            _undo.Add(() => Restore(node, props, named));
        }

        private static (SortedDictionary<long, object>, List<NamedEntry>) Snapshot(PropertyBag b) =>
            (new SortedDictionary<long, object>(b.Properties), b.Named.ToList());

        private static void Restore(PropertyBag b, SortedDictionary<long, object> props, List<NamedEntry> named)
        {
            b.Properties.Clear();
            foreach (var p in props)
                b.Properties[p.Key] = p.Value;
            b.Named.Clear();
            b.Named.AddRange(named);
        }

        private void Properties(PropertyBag node)
        {
            int depth = Index.DepthOf(Index.NodeOf(node));
            Record(StoreFile.Op.Props, node, w =>
            {
                var props = new PropertyBag(node.Kind);
                foreach (var p in node.Properties)
                    props.Properties[p.Key] = p.Value;
                props.Named.AddRange(node.Named);
                PropertyBagFile.WriteBag(w, props, depth);
            }, true);
            Ended();
        }

        // An entry's message as it is in memory: its listing fields, its length and checksum, its bytes.
        // The bytes are written straight into the change, and their length and checksum then into the
        // room left for them, so that a message is not made apart first and copied.
        private void Placing(BinaryWriter w, PropertyBag entry, int depth, MapiMessage made = null)
        {
            PropertyBag message = entry.Rows(StoreBags.Message)[0];
            Stored fields = StoreFile.FieldsOf(message, made);
            fields.WriteFields(w);
            w.Flush();
            int room = (int)_pending.Length, start = room + sizeof(int) + 16;
            _pending.SetLength(start);
            _pending.Position = start;
            PropertyBagFile.WriteBag(w, message, depth);
            w.Flush();
            Span<byte> written = _pending.GetBuffer().AsSpan(room, (int)_pending.Length - room);
            int length = written.Length - (start - room);
            Guid hash = Stored.HashOf(written[(start - room)..]);
            BinaryPrimitives.WriteInt32LittleEndian(written, length);
            hash.TryWriteBytes(written[sizeof(int)..]);
            _placing.Add((entry, start, fields.Placed(0, length, hash)));
        }

        /// <summary>Changes the message of an entry in place and records it as it is then.</summary>
        public void EditMessage(PropertyBag entry, Action<PropertyBag> change)
        {
            PropertyBag message = Resident(entry);
            var (props, named) = Snapshot(message);
            try
            {
                change(message);
                Message(entry);
            }
            catch
            {
                Restore(message, props, named);
                throw;
            }
            _undo.Add(() => Restore(message, props, named));
        }

        // The message of an entry, as it is now.
        private void Message(PropertyBag entry)
        {
            int depth = Index.DepthOf(Index.NodeOf(entry)) + 1;
            int placing = _placing.Count;
            try
            {
                Record(StoreFile.Op.Message, entry, w => Placing(w, entry, depth), true);
            }
            catch
            {
                _placing.RemoveRange(placing, _placing.Count - placing);
                throw;
            }
            Ended();
        }

        public void Replace(PropertyBag entry, PropertyBag message)
        {
            List<PropertyBag> row = entry.Table(StoreBags.Message);
            var old = row.ToList();
            void Back()
            {
                row.Clear();
                row.AddRange(old);
            }
            row.Clear();
            row.Add(message);
            try
            {
                Message(entry);
            }
            catch
            {
                Back();
                throw;
            }
            _undo.Add(Back);
        }

        public void Remove(PropertyBag node)
        {
            StoreIndex.Node n = Index.NodeOf(node);
            PropertyBag parent = n.Parent;
            Record(StoreFile.Op.Remove, node, _ => { }, true);
            _pendingGarbage += SizeOf(node);
            Keep(parent.Table(StoreIndex.TableOf(node)));
            Index.Remove(n);
            _undo.Add(() => Index.Restore(node, parent));
            Ended();
        }

        public void Move(PropertyBag node, PropertyBag to)
        {
            StoreIndex.Node n = Index.NodeOf(node), t = Index.NodeOf(to);
            if (Index.DepthOf(t) + 1 + Height(node) > PropertyBagFile.MaxDepth)
                throw new InvalidOperationException($"the items would nest deeper than {PropertyBagFile.MaxDepth} levels");
            PropertyBag from = n.Parent;
            Record(StoreFile.Op.Move, node, w =>
            {
                byte[] id = StoreBags.IdOf(to);
                w.Write(id.Length);
                w.Write(id);
            }, true);
            string table = StoreIndex.TableOf(node);
            Keep(from.Table(table));
            Keep(to.Table(table));
            Index.Move(n, t);
            _undo.Add(() => n.Parent = from);
            Ended();
        }

        // Every row of one table of a folder to the end of the same table of another.
        public void MoveAll(PropertyBag from, string table, PropertyBag to)
        {
            StoreIndex.Node f = Index.NodeOf(from), t = Index.NodeOf(to);
            int height = 0;
            foreach (PropertyBag row in from.Rows(table))
                height = Math.Max(height, Height(row));
            if (Index.DepthOf(t) + 1 + height > PropertyBagFile.MaxDepth)
                throw new InvalidOperationException($"the items would nest deeper than {PropertyBagFile.MaxDepth} levels");
            Record(StoreFile.Op.MoveAll, from, w =>
            {
                w.Write(table);
                byte[] id = StoreBags.IdOf(to);
                w.Write(id.Length);
                w.Write(id);
            }, true);
            var moved = from.Rows(table).ToList();
            Keep(from.Table(table));
            Keep(to.Table(table));
            Index.MoveAll(f, table, t);
            _undo.Add(() =>
            {
                foreach (PropertyBag row in moved)
                    Index.NodeOf(row).Parent = from;
            });
            Ended();
        }

        private int Height(PropertyBag b) => StoreFile.Height(b, Where);

        // What an item takes in the file, with the messages below it that stay there.
        private long SizeOf(PropertyBag b)
        {
            var counter = new CountingStream();
            using (var w = new BinaryWriter(counter))
                PropertyBagFile.WriteBag(w, b, 0);
            long n = counter.Length;
            var todo = new Stack<PropertyBag>();
            todo.Push(b);
            while (todo.Count > 0)
            {
                PropertyBag x = todo.Pop();
                if (x.Kind == StoreBags.EntryKind)
                {
                    if (x.Rows(StoreBags.Message).Count == 0 && Index.Stored.TryGetValue(x, out Stored s))
                        n += s.Length;
                    continue;
                }
                foreach (var t in x.Tables)
                    foreach (PropertyBag row in t.Value)
                        todo.Push(row);
            }
            return n;
        }

        // Memory back as the file holds it: the steps of the change undone, last first.
        private void Undo()
        {
            for (int i = _undo.Count - 1; i >= 0; i--)
                _undo[i]();
        }

        /// <summary>The steps of the change under way undone, as a call that fails between them leaves nothing.</summary>
        public void Abandon()
        {
            Undo();
            EndChange();
        }

        private void EndChange()
        {
            _pending.SetLength(0);
            if (_pending.Capacity > FrameLimit)
                _pending.Capacity = 0;  // a large batch keeps no buffer of its size
            _ends.Clear();
            _undo.Clear();
            _kept.Clear();
            _placing.Clear();
            _pendingGarbage = 0;
        }

        // ---- committing

        /// <summary>Writes the steps recorded since the last commit into the file; when it returns,
        /// they are there. When the file does not take them, memory is as before the change and the
        /// error says what the file holds. more: another change follows at once, and the index that
        /// the log's length calls for waits for the last of them (every change is in the log, so a
        /// storage cut off before then opens whole, reading a longer log).</summary>
        public void Commit(bool more = false)
        {
            if (_pending.Length == 0)
            {
                EndChange();
                return;
            }
            bool committed = false;
            try
            {
                RequireWritable();
                WithFile(s =>
                {
                    CheckHead(s);
                    if (_layout.Version != StoreFile.Version)
                        Upgrade(s);
                    else
                        Append(s);
                    committed = true;
                    _unsynced = true;
                    long logged = _layout.End - _logAfter, live = _layout.End - StoreFile.LogStart - _layout.Garbage;
                    if (Compacts(_layout.Garbage, live) && _layout.Garbage >= _compactAt)
                        Checkpoint(s, true);
                    else if ((_treeFirst || !more && logged > Math.Max(1 << 20, _indexLength)) && logged >= _compactAt)
                        Checkpoint(s, _treeFirst || !Index.AllStored());
                });
            }
            catch (Exception e) when (!committed)
            {
                Undo();
                if (e is InvalidOperationException or ObjectDisposedException or FileLock.BusyException or FileLock.UnavailableException ||
                    _failed != null)
                    throw;
                if (e is StaleFileException)
                {
                    _failed = e;
                    throw;
                }
                _failed = new IOException("The storage could not write its change to its file (" + Reason(e) + "); the change " +
                                          "is not written and the file holds the storage as it was before the call", e);
                throw new IOException(_failed.Message + "; it takes no more changes until it is opened again.", e);
            }
            finally
            {
                EndChange();
            }
        }

        // What a failed write ran into, in words that name a limit the process has.
        internal static string Reason(Exception e) => e switch
        {
            ArgumentOutOfRangeException => "the file would pass the file-size limit of this process (RLIMIT_FSIZE)",
            IOException when e.HResult == 27 || e.Message.Contains("File too large") =>
                "the file would pass the file-size limit of this process (RLIMIT_FSIZE)",
            IOException when e.HResult == 28 || e.Message.Contains("No space left on device") =>
                "its file system is full (no space left on device)",
            _ => e.Message,
        };

        /// <summary>Writes a new storage's file: its head and its tree (into a file as StoreFile.Create writes one).</summary>
        public void WriteNew()
        {
            EndChange();
            byte[] file = StoreFile.NewFile(Root, out StoreFile.Layout layout, out StoreFile.Checkpoint checkpoint);
            if (FileName != null)
                StoreFile.Create(FileName, file);
            else if (Stream != null)
            {
                if (Stream.CanSeek)
                    Stream.Position = 0;
                Stream.Write(file);
                Stream.Flush();
                TrySetLength(Stream, file.Length);
                _unsynced = true;
            }
            else
                throw new InvalidOperationException("The storage is kept nowhere.");
            _layout = _fileHead = layout;
            Placed(checkpoint, layout.Start);
        }

        private const FileShare Shared = FileShare.ReadWrite | FileShare.Delete;

        // A change goes into the file by its name, under its lock, once a file put in the place of
        // the one the storage reads is found.
        private void WithFile(Action<Stream> write)
        {
            if (FileName != null)
            {
                if (_writer == null || FileId.Of(FileName) != _writerId)
                {
                    var f = new FileStream(FileName, FileMode.Open, FileAccess.ReadWrite, Shared, 0);
                    _writer?.Dispose();
                    _writer = f;
                    _writerId = FileId.Of(f);
                }
                using (FileLock.Take(_writer, FileName, "the change is not written, and the file is as it was."))
                {
                    if (_reader != null && _writerId != _readerId)
                        Follow(_writer);
                    write((_writes ??= new FileBuffer()).On(_writer));
                }
            }
            else if (Stream != null)
            {
                if (!Stream.CanSeek && Stream.CanWrite)
                    throw new NotSupportedException("A storage on a stream that cannot seek takes no change after it is made.");
                write(Stream);
            }
            else
                throw new InvalidOperationException("The storage is kept nowhere.");
        }

        // The file the storage's name reaches is not the one it reads: a copy of the state it last
        // saw (as backup and sync tools put one in place) is read from now on; any other is refused.
        private void Follow(FileStream named)
        {
            byte[] head = Front(named, out int n);
            string moved = Moved(head, n, named.Length, replaced: true);
            if (moved != null)
                throw new StaleFileException($"The storage's file {moved}; the change is not written, and the file is left as it is.");
            var reader = new FileStream(FileName, FileMode.Open, FileAccess.Read, Shared, 1);
            if (FileId.Of(reader) != _writerId)
            {
                reader.Dispose();
                throw new StaleFileException("The storage's file was replaced again while a change was made: the change is " +
                                             "not written, and the file is left as it is.");
            }
            _reader.Dispose();
            ReadFrom(reader);
        }

        /// <summary>The file no longer holds what this storage last wrote or read.</summary>
        public sealed class StaleFileException : IOException
        {
            public StaleFileException(string message) : base(message) { }
        }

        // The file is as this storage last left it: no other writer has changed it since, and it is
        // still the file this storage was read from.
        private void CheckHead(Stream s)
        {
            // A file that ends where the last change does, with the checksum written there, is as
            // left: another writer's change, a compaction and a cut each move the end or change it.
            // Only a file that moved has its head read back to say how.
            var source = new StoreSource.OfStream(s);
            if (_tail != null && source.Length == _layout.End && Overwritten(source) == null)
                return;
            byte[] head = Front(s, out int n);
            string moved = Moved(head, n, s.Length) ?? Overwritten(source);
            if (moved != null)
                throw new StaleFileException($"The storage's file {moved}; the change is not written, and the file is left as it is.");
        }

        // The head is the one it was and the file as long, but its last frame no longer ends as
        // written: another program wrote over it (or cut the file and grew it back).
        private string Overwritten(StoreSource s)
        {
            if (_tail == null || _layout.Version != StoreFile.Version)
                return null;
            Span<byte> last = stackalloc byte[StoreFile.HashLength];
            if (s.ReadAt(_layout.End - last.Length, last) == last.Length && last.SequenceEqual(_tail))
                return null;
            return "was changed by another program since it was read (its last change, which ends at byte " +
                   $"{_layout.End}, no longer holds what was written there)";
        }

        // What happened to the file since this storage last read or wrote its head (the file's
        // first n bytes, of length in all; replaced when another file took its place); null when
        // nothing did.
        private string Moved(byte[] head, int n, long length, bool replaced = false)
        {
            // It ends inside what the storage read in front: no writer leaves a file that short.
            if (n < Math.Min(StoreFile.LogStart, _layout.End))
                return CutShort(n);
            bool signed = n >= PropertyBagFile.HeadLength && PropertyBagFile.HasSignature(head);
            ushort version = signed ? BitConverter.ToUInt16(head, 8) : (ushort)0;
            // Only a head that names its file's id tells a copy from another file of the same head.
            bool same = signed && version == _fileHead.Version && !(replaced && version != StoreFile.Version);
            if (same && version == StoreFile.Version)
            {
                List<StoreFile.Layout> heads;
                try
                {
                    heads = StoreFile.Heads(head.AsSpan(0, n), out _);
                }
                catch (InvalidDataException)
                {
                    heads = new();
                }
                if (heads.Count > 0 && heads[0].Id != _fileHead.Id)
                    return "was replaced by another storage's file since it was read";
                same = heads.Count > 0 && heads[0].SameHead(_fileHead);
            }
            else if (same && version == PropertyBagFile.LogVersion)
                same = n >= StoreFile.V2HeadLength && StoreFile.V2Head(head).SameHead(_fileHead);
            if (!same)
                return replaced ? "was replaced by another file since it was read" : "was changed by another writer since it was read";
            // The head is the one it was, but the changes it names are no longer all there.
            return length < _layout.End ? CutShort(length) : null;
        }

        private string CutShort(long length) =>
            $"was cut short by another program since it was read (it ends at byte {length}, before the end of " +
            $"its last change at byte {_layout.End})";

        // A head under way, while its write may or may not have reached the file.
        private StoreFile.Layout? _writing;

        private void WriteHead(Stream s, StoreFile.Layout head)
        {
            _writing = head;
            s.Position = StoreFile.SlotOffset(head.Counter);
            s.Write(StoreFile.Slot(head));
            s.Flush();
            _fileHead = head;
            _writing = null;
        }

        // Synced: what is written is on the disk before a step that relies on it.
        private static void Sync(Stream s)
        {
            s.Flush();
            if (s is FileBuffer b)
                b.File.Flush(true);
            else if (s is FileStream f)
                f.Flush(true);
        }

        // The change's frames past the end, then the head that takes them in; then the messages it
        // wrote are read from there.
        private void Append(Stream s)
        {
            long end = _layout.End, seq = _layout.LastSeq + 1;
            byte[] data = _pending.GetBuffer();
            // Each frame a run of whole steps of _pending, with where its payload starts in the file.
            var frames = new List<(int From, int To, long At)>();
            long count = 0;
            for (int i = 0, from = 0; i < _ends.Count; i++)
                if (i == _ends.Count - 1 || _ends[i + 1] - from > FrameLimit)
                {
                    frames.Add((from, _ends[i], end + count + StoreFile.FrameHeadLength));
                    count += StoreFile.FrameLength(_ends[i] - from);
                    from = _ends[i];
                }
            // Written from the steps where they are, not copied into frames made apart first.
            byte[] tail = null;
            void Write(Stream to)
            {
                for (int k = 0; k < frames.Count; k++)
                    tail = StoreFile.WriteFrame(to, _layout.Id, seq, k == frames.Count - 1, data, frames[k].From, frames[k].To - frames[k].From);
            }
            CrashPoint.Frame(s, end, Write);
            s.Position = end;
            Write(s);
            s.Flush();
            CrashPoint.At("head", s);
            WriteHead(s, _layout with { Counter = _fileHead.Counter + 1, End = end + count, LastSeq = seq });
            _tail = tail;
            _layout = _fileHead with { Garbage = _layout.Garbage + _pendingGarbage };
            foreach (var (entry, pending, where) in _placing)
            {
                var (from, _, at) = frames.Last(f => f.From <= pending);
                Place(entry, where.Placed(at + (pending - from), where.Length, where.Hash));
            }
        }

        // An entry's message is where it was written: memory keeps only its place, unless the storage
        // cannot read where it writes (a stream that cannot be read).
        private void Place(PropertyBag entry, Stored where)
        {
            Index.Stored[entry] = where;
            if (_source != null)
                entry.Tables.RemoveAll(t => t.Key == StoreBags.Message);
        }

        // Every message of a checkpoint written with its first frame at start.
        private void Placed(StoreFile.Checkpoint checkpoint, long start)
        {
            foreach (var (entry, where) in checkpoint.Placed)
                Place(entry, where.Placed(start + where.At, where.Length, where.Hash));
            _logAfter = start + checkpoint.Length;
            _indexLength = StoreFile.FrameLength(checkpoint.Index.Length);
            _treeFirst = false;
            _tail = checkpoint.Tail;
        }

        // A file of an earlier layout takes this one: its messages and index past everything it
        // holds, synced, then the preamble and a head naming them in one write at the front.
        private void Upgrade(Stream s)
        {
            var checkpoint = StoreFile.Checkpoint.Of(Root, Bytes, 0);
            long at = Math.Max(_layout.End, StoreFile.LogStart);
            var head = new StoreFile.Layout(StoreFile.Version, at, at + checkpoint.Length, 0, Guid.NewGuid(), 1, 1, 1);
            s.Position = at;
            checkpoint.Write(s, head.Id, 1);
            Sync(s);
            CrashPoint.At("tree", s);
            s.Position = 0;
            s.Write(StoreFile.Front(head));
            Sync(s);
            _layout = _fileHead = head;
            Placed(checkpoint, at);
            ToFront(s, checkpoint);
        }

        // The log is compacted once what it holds superseded passes a MiB and half of what it holds live.
        private static bool Compacts(long garbage, long live) => garbage > (1 << 20) && garbage * 2 > live;

        // A checkpoint goes past everything the head names and the head moves to it: with compact,
        // every message written anew and then, when they fit before themselves, copied to the front,
        // the head moved back and the file cut; else the index alone, naming the messages where they
        // are, unless what it supersedes would have the next change compact the log (then it is a
        // compaction). Each step is synced before the next makes what it replaces unreachable. A
        // checkpoint that cannot finish (a full disk, the file-size limit) leaves the log as it was,
        // and is tried again when twice as much has gathered: the change that led to it is committed.
        // Whether it compacted.
        private bool Checkpoint(Stream s, bool compact)
        {
            StoreFile.Layout before = _fileHead;
            long garbage = _layout.Garbage, logged = _layout.End - _logAfter, seq = _layout.LastSeq + 1;
            long after = 0;  // the garbage once the head names the checkpoint
            StoreFile.Checkpoint checkpoint = null;
            try
            {
                long at = Math.Max(_layout.End, StoreFile.LogStart);
                if (compact)
                    checkpoint = StoreFile.Checkpoint.Of(Root, Bytes, 0);
                else
                {
                    // An index supersedes all before it but the messages it names: the earlier
                    // indexes, and the listing fields and frames of the changes since.
                    Index.Forget();
                    long messages = Index.Stored.Values.Sum(w => (long)w.Length);
                    after = at - StoreFile.LogStart - messages;
                    compact = Compacts(after, messages + _indexLength);
                    checkpoint = compact ? StoreFile.Checkpoint.Of(Root, Bytes, 0) : StoreFile.Checkpoint.IndexOnly(Root, Where, at, after);
                    if (compact)
                        after = 0;
                }
                s.Position = at;
                checkpoint.Write(s, _layout.Id, seq);
                Sync(s);
                CrashPoint.At(compact ? "tree" : "index", s);
                WriteHead(s, _fileHead with { Counter = _fileHead.Counter + 1, Start = at, End = at + checkpoint.Length,
                                              FirstSeq = seq, LastSeq = seq });
                // An index alone overwrites nothing, and the next head goes to the slot of the one
                // before it: the log it names is there whichever of them the disk keeps. A compaction's
                // copy to the front overwrites the log, so its head is on the disk first.
                if (compact)
                    Sync(s);
                _layout = _fileHead with { Garbage = after };
                Placed(checkpoint, at);
                if (compact)
                    ToFront(s, checkpoint);
                _compactAt = 0;
            }
            catch (Exception e)
            {
                // Whatever stopped it, the change before it is in the file and its call succeeds; the
                // storage goes on from the head the file holds, or takes no more changes when it
                // cannot tell which that is.
                _compactAt = Math.Max(garbage, logged) * 2;
                try
                {
                    StoreFile.Layout? held = ReadHead(s);
                    if (held is { } h && _writing is { } w && h.SameHead(w))
                        _fileHead = w;
                    else if (held is not { } k || !k.SameHead(_fileHead))
                        throw new IOException("the file holds neither the head before nor the head after its last write");
                    if (!_fileHead.SameHead(_layout))
                        _layout = _fileHead with { Garbage = _fileHead.SameHead(before) ? garbage : after };
                    if (_fileHead.FirstSeq == seq && checkpoint != null)
                        Placed(checkpoint, _fileHead.Start);
                    if (_fileHead.SameHead(before))
                        TrySetLength(s, _layout.End);
                }
                catch (Exception again)
                {
                    _failed = new IOException("The storage could not tell which head its file holds after a compaction failed (" +
                                              Reason(e) + "; " + again.Message + ")", e);
                }
                _writing = null;
            }
            return compact;
        }

        // The file's first bytes, as far as its heads reach.
        private static byte[] Front(Stream s, out int n)
        {
            var head = new byte[StoreFile.LogStart];
            s.Position = 0;
            n = StoreFile.ReadUpTo(s, head, 0, head.Length);
            return head;
        }

        private static StoreFile.Layout? ReadHead(Stream s)
        {
            byte[] head = Front(s, out int n);
            var heads = StoreFile.Heads(head.AsSpan(0, n), out _);
            return heads.Count > 0 ? heads[0] : null;
        }

        // A compaction's frames copied to the front when they fit before themselves (their places
        // are relative to their first frame); the file is cut after them.
        private void ToFront(Stream s, StoreFile.Checkpoint checkpoint)
        {
            long length = checkpoint.Length;
            if (StoreFile.LogStart + length > _layout.Start || !s.CanRead)
            {
                _layout = _layout with { Garbage = _layout.Start - StoreFile.LogStart };
                return;
            }
            Copy(s, _layout.Start, StoreFile.LogStart, CrashPoint.Front() ? length / 2 : length);
            CrashPoint.At("front", s);
            Sync(s);
            WriteHead(s, _fileHead with { Counter = _fileHead.Counter + 1, Start = StoreFile.LogStart, End = StoreFile.LogStart + length });
            Sync(s);
            _layout = _fileHead with { Garbage = 0 };
            Placed(checkpoint, StoreFile.LogStart);
            TrySetLength(s, _layout.End);
        }

        // Bytes of the file copied to an earlier place that they do not overlap, a MiB at a time.
        private static void Copy(Stream s, long from, long to, long count)
        {
            var buffer = new byte[(int)Math.Min(count, 1 << 20)];
            for (long done = 0; done < count;)
            {
                int n = (int)Math.Min(buffer.Length, count - done);
                s.Position = from + done;
                s.ReadExactly(buffer, 0, n);
                s.Position = to + done;
                s.Write(buffer, 0, n);
                done += n;
            }
        }

        // Bytes past the end are never read, so a stream that cannot be cut keeps them harmlessly.
        private static void TrySetLength(Stream s, long length)
        {
            try
            {
                if (s.CanSeek)
                    s.SetLength(length);
            }
            catch (NotSupportedException)
            {
            }
        }

        /// <summary>The end of the storage's life: what it wrote is synced and an owned stream closed;
        /// every later call is refused.</summary>
        public void Close(string why = "The storage was disposed (its with block was left): it is neither read nor changed any more.")
        {
            if (Disposed)
                return;
            Disposed = true;
            _closedWhy = why;
            try
            {
                // Through the handle it reads by, which reaches the file its changes went into
                // whatever its name reaches now (another file, or none).
                if (_unsynced && _reader != null && _failed == null)
                    StoreFile.Sync(_reader);
            }
            catch (IOException)
            {
                // Every change was written when it returned; a file that cannot be synced now
                // leaves its changes with the system.
            }
            _reader?.Dispose();
            _writer?.Dispose();
            if (OwnsStream)
            {
                OwnsStream = false;
                Stream.Dispose();
            }
        }

        /// <summary>Where the stand-in's diagnostics may end the process as a crash would, to show
        /// that every point of a write leaves a storage that opens: ORVANE_STANDIN_STORE_KILL names a
        /// point ("frame": half the change written, "head": the change written but not its head,
        /// "tree": a compaction's messages and index written but not its head, "front": half of its copy to the front,
        /// "index": an index alone written but not its head)
        /// and the how-manieth time it is reached ("head:3").</summary>
        private static class CrashPoint
        {
            private static readonly string s_point;
            private static readonly int s_nth;
            private static int s_seen;

            static CrashPoint()
            {
                string v = Environment.GetEnvironmentVariable("ORVANE_STANDIN_STORE_KILL");
                int colon = v?.IndexOf(':') ?? -1;
                if (colon > 0 && int.TryParse(v.AsSpan(colon + 1), System.Globalization.NumberStyles.None,
                                              System.Globalization.CultureInfo.InvariantCulture, out int n))
                {
                    s_point = v.Substring(0, colon);
                    s_nth = n;
                }
            }

            private static bool Reached(string point) => s_point == point && ++s_seen == s_nth;

            private static void Die(Stream s)
            {
                s.Flush();
                System.Diagnostics.Process.GetCurrentProcess().Kill();
                System.Threading.Thread.Sleep(System.Threading.Timeout.Infinite);
            }

            // Half of the frames that write puts at a stream's position written at end.
            public static void Frame(Stream s, long end, Action<Stream> write)
            {
                if (s_point != null && Reached("frame"))
                {
                    var frames = new MemoryStream();
                    write(frames);
                    s.Position = end;
                    s.Write(frames.GetBuffer(), 0, (int)frames.Length / 2);
                    Die(s);
                }
            }

            // Whether the copy to the front is to stop half way, and the process end there.
            public static bool Front()
            {
                if (s_point == null || !Reached("front"))
                    return false;
                s_dieAtFront = true;
                return true;
            }

            private static bool s_dieAtFront;

            public static void At(string point, Stream s)
            {
                if (point == "front" ? s_dieAtFront : s_point != null && Reached(point))
                    Die(s);
            }
        }

        // The writes of a change to the storage's file, gathered in a buffer that a failed write
        // drops: what a step that failed (a compaction on a full disk) left unwritten is never written
        // later by a seek, a read or the file's close. Whatever is to reach the file is flushed.
        internal sealed class FileBuffer : Stream
        {
            public FileStream File;  // unbuffered
            private readonly byte[] _buffer = new byte[1 << 16];
            private long _at, _position;      // where the buffer's bytes go; where the next read or write is
            private int _count;

            // Writes into file from its start, with nothing gathered.
            public FileBuffer On(FileStream file)
            {
                File = file;
                _at = _position = _count = 0;
                return this;
            }

            public override bool CanRead => File.CanRead;
            public override bool CanSeek => true;
            public override bool CanWrite => true;
            public override long Length => _count > 0 ? Math.Max(File.Length, _at + _count) : File.Length;
            public override long Position { get => _position; set => _position = value; }

            public override long Seek(long offset, SeekOrigin origin) =>
                _position = origin switch
                {
                    SeekOrigin.Begin => offset,
                    SeekOrigin.Current => _position + offset,
                    _ => Length + offset,
                };

            public override int Read(byte[] buffer, int offset, int count) => Read(buffer.AsSpan(offset, count));

            public override int Read(Span<byte> buffer)
            {
                Flush();
                int n = RandomAccess.Read(File.SafeFileHandle, buffer, _position);
                _position += n;
                return n;
            }

            public override void Write(byte[] buffer, int offset, int count) => Write(buffer.AsSpan(offset, count));

            public override void Write(ReadOnlySpan<byte> data)
            {
                if (_count > 0 && (_position != _at + _count || data.Length > _buffer.Length - _count))
                    Flush();
                if (data.Length >= _buffer.Length)
                    RandomAccess.Write(File.SafeFileHandle, data, _position);
                else
                {
                    if (_count == 0)
                        _at = _position;
                    data.CopyTo(_buffer.AsSpan(_count));
                    _count += data.Length;
                }
                _position += data.Length;
            }

            // The buffer is empty once this is called, whether its bytes went into the file or not.
            public override void Flush()
            {
                if (_count == 0)
                    return;
                int n = _count;
                _count = 0;
                RandomAccess.Write(File.SafeFileHandle, _buffer.AsSpan(0, n), _at);
            }

            public override void SetLength(long value)
            {
                Flush();
                File.SetLength(value);
            }
        }

        private sealed class CountingStream : Stream
        {
            private long _n;
            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => _n;
            public override long Position { get => _n; set => throw new NotSupportedException(); }
            public override void Flush() { }
            public override int Read(byte[] buffer, int offset, int count) => throw new NotSupportedException();
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => _n += count;
        }
    }
}
