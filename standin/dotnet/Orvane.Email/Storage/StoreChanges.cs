// The steps of the change under way on an open storage (StoreState.cs): each recorded as the file
// will take it, before the tree changes where it can be, and undone in memory, last first, when the
// change is abandoned or the file does not take it.
using System;
using System.Buffers.Binary;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal sealed partial class StoreState
    {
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
            if (table == StoreBags.Messages && bag.Kind == StoreBags.EntryKind)
            {
                if (!_adding.TryGetValue(parent, out List<PropertyBag> adding))
                    _adding[parent] = adding = new();
                adding.Add(bag);
            }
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
            _texts.Share(fields);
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
                throw new InvalidOperationException(
                    $"the items would nest deeper than {PropertyBagFile.MaxDepth} levels");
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
                throw new InvalidOperationException(
                    $"the items would nest deeper than {PropertyBagFile.MaxDepth} levels");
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

        /// <summary>The steps of the change under way undone, as a call that fails between them
        /// leaves nothing.</summary>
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
            _adding.Clear();
            _pendingGarbage = 0;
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
