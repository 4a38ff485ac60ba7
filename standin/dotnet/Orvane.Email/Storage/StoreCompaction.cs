// A storage's log checkpointed after a commit (StoreCommit.cs): an index written past it, or, once
// what it holds superseded passes a MiB and half of what it holds live, the log compacted, its
// messages written anew and copied to the front; a file of an earlier layout takes this one the same way.
using System;
using System.IO;

namespace Orvane.Email.Storage.Pst
{
    internal sealed partial class StoreState
    {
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
                checkpoint = CheckpointAt(at, ref compact, ref after);
                s.Position = at;
                checkpoint.Write(s, _layout.Id, seq);
                Sync(s);
                CrashPoint.At(compact ? "tree" : "index", s);
                WriteHead(s, _fileHead with
                {
                    Counter = _fileHead.Counter + 1,
                    Start = at,
                    End = at + checkpoint.Length,
                    FirstSeq = seq,
                    LastSeq = seq
                });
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
                _rewrite = false;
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
                        throw new IOException(
                            "the file holds neither the head before nor the head after its last write");
                    if (!_fileHead.SameHead(_layout))
                        _layout = _fileHead with { Garbage = _fileHead.SameHead(before) ? garbage : after };
                    if (_fileHead.FirstSeq == seq && checkpoint != null)
                        Placed(checkpoint, _fileHead.Start);
                    if (_fileHead.SameHead(before))
                        TrySetLength(s, _layout.End);
                }
                catch (Exception again)
                {
                    _failed = new IOException(
                        "The storage could not tell which head its file holds after a compaction failed (" +
                        Reason(e) + "; " + again.Message + ")", e);
                }
                _writing = null;
            }
            return compact;
        }

        // The checkpoint to write at `at`: with compact, every message; else the index alone (after is
        // then the garbage once the head names it), unless what it supersedes would have the next
        // change compact the log: compact is then set, and it is a compaction. The folders' records
        // are written as records: no entry is made of them.
        private StoreFile.Checkpoint CheckpointAt(long at, ref bool compact, ref long after)
        {
            if (compact)
                return StoreFile.Checkpoint.Of(Root, Bytes, 0, Index.RowsOf);
            // An index supersedes all before it but the messages it names: the earlier indexes, and
            // the listing fields and frames of the changes since.
            Index.ForgetGone();
            long messages = Index.MessageBytes();
            after = at - StoreFile.LogStart - messages;
            compact = Compacts(after, messages + _indexLength);
            StoreFile.Checkpoint checkpoint = compact ? StoreFile.Checkpoint.Of(Root, Bytes, 0, Index.RowsOf)
                : StoreFile.Checkpoint.IndexOnly(Root, Index.RowsOf, Where, at, after);
            if (compact)
                after = 0;
            return checkpoint;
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
            WriteHead(s, _fileHead with
            {
                Counter = _fileHead.Counter + 1,
                Start = StoreFile.LogStart,
                End = StoreFile.LogStart + length
            });
            Sync(s);
            // The other slot still names the checkpoint past the log, which the cut releases and the
            // log then grows over: it names the front too before that, so that no head left on the
            // disk, in whatever order its writes reached it, names bytes written over since.
            WriteHead(s, _fileHead with { Counter = _fileHead.Counter + 1 });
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
    }
}
