// The state of an open personal storage: its tree and index in memory (its messages stay in the
// file, where the index says) and its messages read from there. The steps of the change under way
// are recorded in StoreChanges.cs, each change is written into the file or stream in StoreCommit.cs,
// and its log checkpointed and compacted in StoreCompaction.cs (StoreFile.cs has the layout).
using System;
using System.Collections.Generic;
using System.IO;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    /// <summary>The storage's state: its tree, its index and where it is kept. Every change is written
    /// through: the calls that change the tree record each step here, and the call's change goes into
    /// the file as one change of the log when it commits. A change the file does not take is undone in
    /// memory, so that memory shows what the file holds.</summary>
    internal sealed partial class StoreState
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
        // The live log holds frames of changes lost before ones kept: the next change writes a
        // checkpoint, so that no later open reads past them again.
        private bool _rewrite;
        // The messages the change under way writes: where in _pending their bytes start.
        private readonly List<(PropertyBag Entry, long Pending, Stored Where)> _placing = new();
        // The message entries the change under way adds, by folder: once it is in the file, they may
        // become records of their folder's (StoreIndex.Fold).
        private readonly Dictionary<PropertyBag, List<PropertyBag>> _adding = new(ReferenceEqualityComparer.Instance);
        // The listing texts of the messages added, each kept once however many messages hold it.
        private readonly Texts _texts = new();

        // Frames are cut at this size (a change may hold several; the head takes them in at once).
        private const int FrameLimit = StoreFile.ChangeFrameLimit;

        public PropertyBag RootFolder => Root.Rows(StoreBags.Folders)[0];

        public static StoreState Of(StoreFile.Loaded loaded) =>
            new()
            {
                Root = loaded.Root, Index = loaded.Index, _layout = loaded.Layout, _fileHead = loaded.FileHead,
                _logAfter = loaded.LogAfter, _indexLength = loaded.IndexLength, _treeFirst = loaded.TreeFirst,
                _tail = loaded.Tail, _rewrite = loaded.Resynced,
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
                return StoreFile.ReadMessage(_source
                    ?? throw new InvalidOperationException("The storage is kept nowhere."), where, depth);
            // A message checks against its checksum wherever it is read: beside a writer that holds
            // the lock, it is read at once without it.
            return FileLock.Read(_reader, FileName,
                                 () => StoreFile.TryReadMessage(_source, where, depth) ?? throw Unreadable(),
                                 out _, TimeSpan.Zero);
        }

        // A message that does not check where the index says: the file moved under the storage, or is damaged.
        private Exception Unreadable()
        {
            byte[] head = new byte[StoreFile.LogStart];
            string moved = Moved(head, _source.ReadAt(0, head), _source.Length) ?? Overwritten(_source);
            if (moved != null)
                return new StaleFileException(
                    $"The storage's file {moved}, and its messages are no longer where they were: " +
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
                return Checked()
                    ?? throw PropertyBagFile.Damaged("a message of the storage does not match its checksum");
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
            if (_source is StoreSource.OfStream || fileName != null && _reader != null
                && FileId.Of(fileName) == _readerId)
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
            var layout = new StoreFile.Layout(StoreFile.Version, StoreFile.LogStart,
                                              StoreFile.LogStart + checkpoint.Length, 0,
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
            Index.Stored.TryGetValue(entry, out Stored s) ? s
                : throw new InvalidOperationException("The item is no longer in its storage.");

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

        /// <summary>The end of the storage's life: what it wrote is synced and an owned stream closed;
        /// every later call is refused.</summary>
        public void Close(
            string why = "The storage was disposed (its with block was left): it is neither read nor changed any more.")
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
    }
}
