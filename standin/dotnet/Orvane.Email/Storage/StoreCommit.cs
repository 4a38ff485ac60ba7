// A storage's change committed (StoreState.cs): its steps written into the file or stream as frames
// and the head that takes them in, once the file is found as this storage last left it; a new
// storage's file written (StoreFile.cs has the layout).
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal sealed partial class StoreState
    {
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
                    // The entries it added keep no more than records of their folders do, once in the file.
                    foreach (var (folder, added) in _adding)
                        Index.Fold(folder, added);
                    long logged = _layout.End - _logAfter, live = _layout.End - StoreFile.LogStart - _layout.Garbage;
                    if (Compacts(_layout.Garbage, live) && _layout.Garbage >= _compactAt)
                        Checkpoint(s, true);
                    else if (_rewrite || (_treeFirst || !more && logged > Math.Max(1 << 20, _indexLength)) &&
                             logged >= _compactAt)
                        Checkpoint(s, _treeFirst || !Index.AllStored());
                });
            }
            catch (Exception e) when (!committed)
            {
                Undo();
                if (e is InvalidOperationException or ObjectDisposedException or FileLock.BusyException or
                    FileLock.UnavailableException ||
                    _failed != null)
                    throw;
                if (e is StaleFileException)
                {
                    _failed = e;
                    throw;
                }
                _failed = new IOException("The storage could not write its change to its file (" +
                                          Reason(e) + "); the change " +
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

        /// <summary>Writes a new storage's file: its head and its tree
        /// (into a file as StoreFile.Create writes one).</summary>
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
                    throw new NotSupportedException(
                        "A storage on a stream that cannot seek takes no change after it is made.");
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
                throw new StaleFileException(
                    $"The storage's file {moved}; the change is not written, and the file is left as it is.");
            var reader = new FileStream(FileName, FileMode.Open, FileAccess.Read, Shared, 1);
            if (FileId.Of(reader) != _writerId)
            {
                reader.Dispose();
                throw new StaleFileException(
                    "The storage's file was replaced again while a change was made: the change is " +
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
                throw new StaleFileException(
                    $"The storage's file {moved}; the change is not written, and the file is left as it is.");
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
                return replaced ? "was replaced by another file since it was read"
                    : "was changed by another writer since it was read";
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
                    tail = StoreFile.WriteFrame(to, _layout.Id, seq, k == frames.Count - 1, data, frames[k].From,
                        frames[k].To - frames[k].From);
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
                entry.DropTable(StoreBags.Message);
        }

        // Every message of a checkpoint written with its first frame at start.
        private void Placed(StoreFile.Checkpoint checkpoint, long start)
        {
            foreach (var (entry, where) in checkpoint.Placed)
                Place(entry, where.Placed(start + where.At, where.Length, where.Hash));
            foreach (var (packed, offsets) in checkpoint.PlacedRecords)
                packed.Place(offsets, start);
            _logAfter = start + checkpoint.Length;
            _indexLength = StoreFile.FrameLength(checkpoint.IndexLength);
            _treeFirst = false;
            _tail = checkpoint.Tail;
        }

        // The file's first bytes, as far as its heads reach.
        private static byte[] Front(Stream s, out int n)
        {
            var head = new byte[StoreFile.LogStart];
            s.Position = 0;
            n = StoreFile.ReadUpTo(s, head, 0, head.Length);
            return head;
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
    }
}
