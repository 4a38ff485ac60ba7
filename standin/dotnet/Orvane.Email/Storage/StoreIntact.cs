// A head's log read as far as it holds whole changes (StoreReplay.cs makes them). Damage that another
// program writes into the log's middle costs the changes whose frames it lies in: the frames after it
// are found again by their checksums, which bind each frame to this file's id (a byte copy shares it)
// and to its change's number, and a change is kept when all its frames check and its first frame is
// known to start it. The changes
// after a lost one are made only where they cannot rest on what it changed (Gate). A log whose first
// checkpoint does not read is read from an earlier one, which the file still holds (FromBefore).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Security.Cryptography;
using System.Threading.Tasks;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal static partial class StoreFile
    {
        // A change's steps go into frames of at most this many bytes, or of one step (StoreCommit.cs).
        public const int ChangeFrameLimit = 64 << 20;

        /// <summary>A head's log as far as it reads whole: the frames of its whole changes from the
        /// head's start, the last change they reach, and why they end where they do (null at the
        /// head's end). The frames' checksums are checked meanwhile, and count once Settle waited for
        /// them: a change whose frames fail is left out.</summary>
        private sealed class IntactLog
        {
            public readonly List<Frame> Frames;
            public long Reached;
            public string Why;
            // The changes its head names that it does not hold whole, once settled.
            public readonly List<long> Lost = new();
            // How many changes it holds whole, once settled.
            public int Kept;
            // Read from the log before its head's first checkpoint, which did not read: that checkpoint's
            // change, else 0; and the changes of the checkpoints passed over (it and any later one kept),
            // which hold none of the storage's own.
            public long Passed;
            public readonly HashSet<long> Checkpoints = new();
            public long FirstSeq => _head.FirstSeq;
            private LogReader _log;
            private readonly Layout _head;
            // Every frame read, in the file's order, with its place among those checked (-1: one of a
            // checkpoint's messages, which are checked when read); and whether the walk found frames
            // again after a place it could not read.
            private readonly List<(Frame Frame, int Check)> _seen;
            private readonly bool _resumed;
            private bool? _settled;

            public IntactLog(List<Frame> frames, long reached, string why, Layout head, LogReader log = null,
                List<(Frame, int)> seen = null, bool resumed = false)
            {
                (Frames, Reached, Why, _head, _log, _seen, _resumed) = (frames, reached, why, head, log, seen, resumed);
                Kept = Changes(frames);
            }

            // How many changes the frames hold; counted in one pass where their numbers only rise, as
            // they do in a log read whole.
            private static int Changes(List<Frame> frames)
            {
                int n = 0;
                for (int i = 0; i < frames.Count; i++)
                {
                    if (i > 0 && frames[i].Seq < frames[i - 1].Seq)
                        return frames.Select(f => f.Seq).Distinct().Count();
                    if (i == 0 || frames[i].Seq != frames[i - 1].Seq)
                        n++;
                }
                return n;
            }

            /// <summary>Whether every frame read matches its checksum and none was passed over; else
            /// the log keeps its whole changes whose frames all check. Settled once: a later call gives
            /// the same answer and changes nothing.</summary>
            public bool Settle()
            {
                if (_settled is bool once)
                    return once;
                List<int> bad = _log?.Bad() ?? new();
                _log = null;
                _settled = bad.Count == 0 && !_resumed;
                if (_settled == true)
                    return true;
                HashSet<long> kept = KeptChanges(new HashSet<int>(bad));
                Frames.Clear();
                Frames.AddRange(_seen.Where(s => kept.Contains(s.Frame.Seq)).Select(s => s.Frame));
                Reached = Frames.Count > 0 ? Frames[^1].Seq : 0;
                Kept = kept.Count;
                for (long seq = _head.FirstSeq; seq <= _head.LastSeq && seq - _head.FirstSeq <= int.MaxValue; seq++)
                    if (!kept.Contains(seq))
                        Lost.Add(seq);
                if (bad.Count > 0)
                    Why ??= "a frame of its log does not match its checksum";
                return false;
            }

            /// <summary>Whether every change it keeps after one it lost is among those left out (skipped);
            /// if so, it keeps only the changes before that one.</summary>
            public bool AllLeftOut(List<long> skipped)
            {
                long lost = Lost.Where(s => s < Reached && !Checkpoints.Contains(s)).DefaultIfEmpty(-1).Min();
                if (lost < 0 || Frames.Where(f => f.Seq > lost).Any(f => !skipped.Contains(f.Seq)))
                    return false;
                Frames.RemoveAll(f => f.Seq > lost);
                Reached = Frames.Count > 0 ? Frames[^1].Seq : 0;
                Kept = Changes(Frames);
                Lost.RemoveAll(s => s > lost);
                for (long seq = lost + 1; seq <= _head.LastSeq && seq - lost <= int.MaxValue; seq++)
                    Lost.Add(seq);
                skipped.Clear();
                return true;
            }

            // The changes whose frames all check, lie one after the other and end with the change's
            // last; and whose first frame starts the change: after a frame that checks and closes its
            // own, or where no earlier frame of the change fits between it and the last frame that
            // checks (a change's frames are cut only where one would pass the frame limit).
            private HashSet<long> KeptChanges(HashSet<int> bad)
            {
                var kept = new HashSet<long>();
                long sure = -1, sureSeq = -1;  // the end of the last frame that checks, and its change
                for (int i = 0, j; i < _seen.Count; i = j)
                {
                    long seq = _seen[i].Frame.Seq;
                    bool whole = true;
                    for (j = i; j < _seen.Count && _seen[j].Frame.Seq == seq; j++)
                        whole &= !bad.Contains(_seen[j].Check) &&
                                 (j == i || Start(_seen[j].Frame) == _seen[j - 1].Frame.Next);
                    whole &= _seen[j - 1].Frame.Closes;
                    long start = Start(_seen[i].Frame);
                    bool starts = i == 0 ? start == _head.Start
                        : sure == start && _seen[i - 1].Frame.Closes && !bad.Contains(_seen[i - 1].Check) ||
                          sure >= 0 && sureSeq != seq &&
                          start - sure - FrameHeadLength - HashLength + _seen[i].Frame.Length <= ChangeFrameLimit;
                    if (i == 0 && !(whole && starts))
                        return kept;  // nothing stands without the checkpoint the log starts with
                    if (whole && starts)
                        kept.Add(seq);
                    for (int k = i; k < j; k++)
                        if (!bad.Contains(_seen[k].Check))
                            (sure, sureSeq) = (_seen[k].Frame.Next, seq);
                }
                return kept;
            }

            /// <summary>Read past the checkpoint of change seq, its head's first: a later checkpoint it kept
            /// (found after damage) is passed over too, as the log before it gives the state it holds.</summary>
            public void Pass(long seq)
            {
                long first = Frames[0].Seq;
                Passed = seq;
                Checkpoints.Add(seq);
                foreach (Frame f in Frames)
                    if (f.Seq != first && !f.Contents && (Op)f.Data[f.Offset] is Op.Index or Op.Tree)
                        Checkpoints.Add(f.Seq);
                Frames.RemoveAll(f => Checkpoints.Contains(f.Seq));
                Lost.AddRange(Checkpoints.Where(s => s <= _head.LastSeq && !Lost.Contains(s)));
                Lost.Sort();
                Reached = Frames[^1].Seq;
                Kept = Frames.Select(f => f.Seq).Distinct().Count();
            }

            private static long Start(Frame f) => f.At - FrameHeadLength;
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
            // length of its payload; and the checks under way, each the frames of its piece that fail
            // (none for a log of one piece, which then starts no task at all).
            private List<(byte[] Data, int At, int Length, int Index)> _loaded = new();
            private List<Task<List<int>>> _checks;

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
            // as the frame of its index (Bad).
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
                StartCheck(frames);
            }

            // Apart from Check, so that a log of one piece loads none of the task types.
            private void StartCheck(List<(byte[] Data, int At, int Length, int Index)> frames)
            {
                byte[] id = _idBytes;
                (_checks ??= new()).Add(Task.Run(() => Bad(id, frames)));
            }

            private static List<int> Bad(byte[] id, List<(byte[] Data, int At, int Length, int Index)> frames)
            {
                using var hash = IncrementalHash.CreateHash(HashAlgorithmName.SHA256);
                Span<byte> sum = stackalloc byte[HashLength];
                var bad = new List<int>();
                foreach (var (data, at, n, index) in frames)
                {
                    hash.AppendData(id);
                    hash.AppendData(data, at, FrameHeadLength + n);
                    hash.GetHashAndReset(sum);
                    if (!sum.SequenceEqual(data.AsSpan(at + FrameHeadLength + n, HashLength)))
                        bad.Add(index);
                }
                return bad;
            }

            // The failing frames of the other pieces, added to bad once their checks end.
            private void AddChecked(List<int> bad)
            {
                foreach (Task<List<int>> t in _checks)
                    bad.AddRange(t.Result);
                _checks.Clear();
            }

            /// <summary>The frames loaded that do not match their checksums, in order: the last piece's
            /// are checked here, and the checks of the others waited for.</summary>
            public List<int> Bad()
            {
                var bad = Bad(_idBytes, _loaded);
                _loaded = new();
                if (_checks != null)
                    AddChecked(bad);
                bad.Sort();
                return bad;
            }
        }

        // The frames of whole changes from the head's start, as far as they read: all up to its end
        // (why is null), or those before the first that does not (why says what failed). After a
        // place that does not read, the next frame of this file and of a later change is looked for.
        private static IntactLog Intact(StoreSource source, Layout h)
        {
            var whole = new List<Frame>();
            var change = new List<Frame>();
            var seen = new List<(Frame, int)>();
            long reached = 0;
            if (h.Start < LogStart || h.Start >= h.End)
                return new IntactLog(whole, 0, "its log starts outside the file", h);
            long limit = Math.Min(h.End, source.Length);
            long expect = h.FirstSeq, resumedAt = -1;
            var head = new byte[FrameHeadLength];
            var log = new LogReader(source, h.Id);
            var search = new Search(limit - h.Start);
            int checks = 0;
            string broke = null;
            for (long at = h.Start; ;)
            {
                if (at == h.End && change.Count == 0 && reached == h.LastSeq)
                    return new IntactLog(whole, reached, broke, h, log, seen, broke != null);
                string why = at == h.End ? "its log ends inside a change"
                    : at >= limit ? "it ends before its content does"
                    : limit - at < FrameHeadLength + HashLength ? "it ends inside a frame of its log" : null;
                if (why == null)
                {
                    // A checkpoint's frames of messages come first, and its index closes them.
                    bool first = whole.Count == 0 && change.All(c => c.Contents),
                        afterContents = first && change.Count > 0;
                    if ((why = FrameAt(log, head, at, limit, first, checks, out Frame frame)) == null)
                    {
                        (long seq, bool closes, bool contents) = (frame.Seq, frame.Closes, frame.Contents);
                        (byte[] body, int offset) = (frame.Data, frame.Offset);
                        int check = contents ? -1 : checks++;
                        if (seq != expect)
                            why = $"a frame of change {seq} stands where change {expect} belongs";
                        else if (first && !contents && ((Op)body[offset] is not (Op.Tree or Op.Index) || !closes) ||
                                 afterContents && !contents && (Op)body[offset] != Op.Index)
                            why = "its log does not start with the tree";
                        else if (seq > h.LastSeq)
                            why = $"its log holds change {seq} past the last one its head names";
                        else
                        {
                            change.Add(frame);
                            seen.Add((frame, check));
                            if (closes)
                            {
                                whole.AddRange(change);
                                change.Clear();
                                reached = seq;
                                expect = seq + 1;
                            }
                            at = frame.Next;
                            continue;
                        }
                        if (!contents)
                            search.Spend(frame.Length);  // loaded in vain, as a search's place that fails
                    }
                    // Past the checkpoint it starts with, the log goes on at the next frame found after
                    // the last that checks (a damaged length may have led the walk past frames).
                    if (whole.Count > 0 && LastChecking(source, h, seen, search) is var (from, after) && from >= 0 &&
                        FrameAfter(source, h, Math.Max(from, resumedAt + 1), limit, after, search) is var (p, s))
                    {
                        broke ??= why;
                        change.Clear();
                        (at, expect, resumedAt) = (p, s, p);
                        continue;
                    }
                }
                return new IntactLog(whole, reached, search.Said(broke ?? why), h, log, seen, broke != null);
            }
        }

        // The frame whose head lies at `at` as far as it reads alone, or why it does not: its payload
        // fits the log, its flags are known (only a checkpoint's first frames hold its messages, and
        // none of them closes it), and its checksum matches (that of a frame of messages is not read
        // here: each message is checked when read). checks is the place of its check among those begun.
        private static string FrameAt(LogReader log, byte[] head, long at, long limit, bool first, int checks,
            out Frame frame)
        {
            frame = default;
            log.Head(at, head);
            int n = BitConverter.ToInt32(head, 0);
            long seq = BitConverter.ToInt64(head, 4);
            byte flags = head[12];
            bool closes = (flags & ClosesChange) != 0, contents = (flags & ContentsFrame) != 0;
            (byte[] body, int offset) = (null, 0);
            if (n <= 0 || n > limit - at - FrameHeadLength - HashLength)
                return $"a frame of {n} bytes does not fit the log";
            if (flags > (ClosesChange | ContentsFrame) || contents && (!first || closes))
                return "a frame of its log has unknown flags";
            if (!contents && (body = log.Load(head, at, n, limit, checks, out offset)) == null)
                return "a frame of its log does not match its checksum";
            long next = at + FrameHeadLength + n + HashLength;
            frame = new Frame(body, offset, n, at + FrameHeadLength, seq, closes, next, contents);
            return null;
        }

        // Where the last frame read that checks ends, and the first change that may follow it; the
        // frames after it, which do not check, are dropped from those read. -1 when none checks up to
        // the checkpoint's messages the log starts with.
        private static (long From, long After) LastChecking(StoreSource source, Layout h, List<(Frame, int)> seen,
            Search search)
        {
            byte[] id = h.Id.ToByteArray();
            for (int k = seen.Count - 1; k >= 0 && seen[k].Item2 >= 0; k--)
            {
                Frame f = seen[k].Item1;
                if (!search.Affords(f.Length))
                    return (-1, 0);
                if (!Checks(source, id, f.At - FrameHeadLength, f.Length))
                {
                    search.Spend(f.Length);
                    continue;
                }
                seen.RemoveRange(k + 1, seen.Count - k - 1);
                return (f.Next, f.Closes ? f.Seq + 1 : f.Seq);
            }
            return (-1, 0);
        }

        // The first place from `from` on where a frame of this file's log starts that checks and
        // belongs to change `after` or a later one its head names; null past the search's budget too.
        private static (long At, long Seq)? FrameAfter(StoreSource source, Layout h, long from, long limit, long after,
            Search search)
        {
            const int Window = 1 << 20;
            var data = new byte[Window + FrameHeadLength];
            byte[] id = h.Id.ToByteArray();
            for (long w = from; limit - w >= FrameHeadLength + HashLength; w += Window)
            {
                int got = source.ReadAt(w, data.AsSpan(0, (int)Math.Min(data.Length, limit - w)));
                for (int i = 0; i < Window && i + FrameHeadLength <= got; i++)
                {
                    long at = w + i, seq = BitConverter.ToInt64(data, i + 4);
                    int n = BitConverter.ToInt32(data, i);
                    if (n <= 0 || n > limit - at - FrameHeadLength - HashLength || data[i + 12] > ClosesChange ||
                        seq < after || seq > h.LastSeq)
                        continue;
                    if (!search.Affords(n))
                        return null;
                    if (Checks(source, id, at, n))
                        return (at, seq);
                    search.Spend(n);
                }
            }
            return null;
        }

        /// <summary>A head whose log's first checkpoint does not read, read through the log before it:
        /// from the latest earlier checkpoint that reads, past the damaged one (a checkpoint holds no
        /// change of its own), to the head's end. Null when none reads (a compaction's copy at the front
        /// has nothing before it), or when a head tried before was read so past the same checkpoint.</summary>
        private static (Layout Head, IntactLog Read)? FromBefore(StoreSource source, Layout h,
            List<(Layout Head, IntactLog Read)> tried)
        {
            if (h.Start <= LogStart || h.Start >= h.End || h.Start > source.Length || h.FirstSeq <= 1 ||
                tried.Any(t => t.Read.Passed == h.FirstSeq))
                return null;
            // A few are tried, the latest first: each costs a walk of the log from it to the end. A search
            // stopped before the latest is said with why the head's log does not read.
            var search = new Search(h.Start - LogStart);
            List<(long At, long Seq)> checkpoints = CheckpointsBefore(source, h, search);
            if (search.Stopped && tried.FindLast(t => t.Head == h).Read is { } own)
                own.Why = search.Said(own.Why);
            foreach (var (at, seq) in checkpoints.Take(4))
            {
                Layout from = h with { Start = at, FirstSeq = seq };
                IntactLog read = Intact(source, from);
                read.Settle();
                if (read.Frames.Count > 0)
                {
                    read.Pass(h.FirstSeq);
                    return (from, read);
                }
            }
            return null;
        }

        // Why no head's log reads, as the newest head's says: its first checkpoint did not, and where.
        private static string Unread(Layout h, string why) =>
            why == null ? "its heads do not match their checksums"
            : h.Start < LogStart || h.Start >= h.End ? why
            : $"the checkpoint its log starts with, at byte {h.Start}, does not read ({why}), and " +
              (h.Start == LogStart ? "the file holds no log before it" : "no checkpoint before it reads");

        // The checkpoints before the one h's log starts with, the latest first: where each starts and
        // its change, as the frames from the log's first place lead from one to the next (past a place
        // that does not read, from the next frame found that checks, within the search's budget). Each
        // frame's head is read, not its checksum: the log read from a checkpoint is checked whole.
        private static List<(long At, long Seq)> CheckpointsBefore(StoreSource source, Layout h, Search search)
        {
            var found = new List<(long, long)>();
            var head = new byte[FrameHeadLength + 1];
            Layout before = h with { LastSeq = h.FirstSeq - 1 };
            long seq = 0;
            bool follows = true;  // the frame at `at` follows one read, not one found again
            for (long at = LogStart; h.Start - at >= head.Length + HashLength;)
            {
                source.ReadAt(at, head);
                int n = BitConverter.ToInt32(head, 0);
                long s = BitConverter.ToInt64(head, 4);
                byte flags = head[12];
                if (n <= 0 || n > h.Start - at - FrameHeadLength - HashLength || s < seq || s >= h.FirstSeq ||
                    flags > (ClosesChange | ContentsFrame))
                {
                    if (FrameAfter(source, before, at + 1, h.Start, seq, search) is not var (p, ps))
                        break;
                    (at, seq, follows) = (p, ps, false);
                    continue;
                }
                if (follows && (at == LogStart || s != seq) &&
                    ((flags & ContentsFrame) != 0 || (Op)head[FrameHeadLength] is Op.Index or Op.Tree))
                    found.Add((at, s));
                (at, seq, follows) = (at + FrameLength(n), s, true);
            }
            found.Reverse();
            return found;
        }

        /// <summary>What a search for frames after damage may hash at places that do not check (or that
        /// its walk loads in vain), shared by one walk of a log: in proportion to the log, so that heads
        /// planted at every byte, each claiming much of the log, cost an open linear time. Past it the
        /// search stops as if no later frame checked.</summary>
        private sealed class Search
        {
            private long _left;
            private long _spent;
            private bool _stopped;

            public Search(long length) => _left = 2 * Math.Max(length, 0) + 2L * ChangeFrameLimit;

            // Whether a frame of a payload of n bytes may still be hashed; once not, none may.
            public bool Affords(int n) => !(_stopped |= FrameHeadLength + (long)n > _left);

            public void Spend(int n)
            {
                _left -= FrameHeadLength + (long)n;
                _spent += FrameHeadLength + (long)n;
            }

            public bool Stopped => _stopped;

            public string Said(string why) => !_stopped ? why
                : $"{why}; the search for the log's next frame after damage was stopped after hashing {_spent} bytes";
        }

        // Whether the frame at `at` with a payload of n bytes matches its checksum.
        private static bool Checks(StoreSource source, byte[] id, long at, int n)
        {
            using var hash = IncrementalHash.CreateHash(HashAlgorithmName.SHA256);
            hash.AppendData(id);
            var piece = new byte[(int)Math.Min(FrameHeadLength + (long)n, 1 << 20)];
            for (long done = 0, all = FrameHeadLength + (long)n; done < all;)
            {
                int k = (int)Math.Min(piece.Length, all - done);
                if (source.ReadAt(at + done, piece.AsSpan(0, k)) != k)
                    return false;
                hash.AppendData(piece, 0, k);
                done += k;
            }
            var sum = new byte[HashLength];
            return source.ReadAt(at + FrameHeadLength + n, sum) == HashLength &&
                   hash.GetHashAndReset().AsSpan().SequenceEqual(sum);
        }

        // What an open that did not read its log whole says: the changes lost, the later ones left
        // out because they rest on what those may have changed, and what it opens with.
        private static string LostSaid(string why, IntactLog read, long named, bool damagedHead, List<long> skipped)
        {
            string of = $"{named}{(damagedHead ? " or more" : "")}";
            var before = read.Lost.Where(s => s < read.Reached && !read.Checkpoints.Contains(s)).ToList();
            // Changes after the state it opens at that are lost, not checkpoints passed over.
            bool tail = read.Reached < named && (named - read.Reached > read.Checkpoints.Count ||
                                                 Seqs(read.Reached, named + 1).Any(s => !read.Checkpoints.Contains(s)));
            string index = "";
            if (read.Passed != 0)
            {
                index = $"an index of the storage was damaged ({why}): it opens from its log before that index, " +
                        $"from the index of change {read.FirstSeq}, for the damaged one (change {read.Passed}) " +
                        "holds no change of its own";
                if (!damagedHead && before.Count == 0 && skipped.Count == 0 && !tail)
                    return index + $", with every change up to change {named}, the last its head names";
                index += "; ";
            }
            // The reason is said once: after the index's, the changes lost follow from it.
            string cause = index == "" ? $" ({why})" : "";
            if (before.Count == 0 && skipped.Count == 0)
                return index + $"the storage's last changes were lost{cause}: it holds its changes up to change " +
                       $"{read.Reached} intact, of the {of} its head names, and opens at that state";
            string after = tail ? $", and its changes after change {read.Reached}" : "";
            string left = skipped.Count == 0 ? ""
                : $"; {Changes(skipped)} after them, which may rest on what those changed, are left out";
            return index + $"changes in the middle of the storage's log were lost{cause}: of its changes up to " +
                   $"change {of}, which its head names, " +
                   $"{Changes(before)}{after} could not be read{left}; it opens with the " +
                   $"{read.Kept - 1 - skipped.Count} others after its last checkpoint, up to change {read.Reached}";
        }

        // Changes by their numbers, a run of them as one.
        private static string Changes(List<long> seqs)
        {
            var runs = new List<string>();
            for (int i = 0, j; i < seqs.Count; i = j)
            {
                for (j = i + 1; j < seqs.Count && seqs[j] == seqs[j - 1] + 1; j++)
                {
                }
                runs.Add(j - i == 1 ? $"{seqs[i]}" : $"{seqs[i]} to {seqs[j - 1]}");
            }
            string list = runs.Count <= 8 ? string.Join(", ", runs) : string.Join(", ", runs.Take(8)) + ", …";
            return seqs.Count == 1 ? $"change {list}" : $"{seqs.Count} changes ({list})";
        }

        /// <summary>The changes after a lost one, made where they cannot rest on what it changed. Each
        /// step states what it gives whole (an item's properties, its message, the folder it goes
        /// into, a new item), so it may be made whatever the lost change did. A change is left out
        /// whole when a step of it names an item the tree does not hold (the lost change made it) or
        /// makes one of an id it holds; removes a folder from before the loss, or moves all the items
        /// of one (the lost change may have moved items into or out of it); or would give a folder two
        /// sub-folders of one name where either may stand elsewhere in the storage (a name the lost
        /// change freed). What a change left out names counts as touched by the loss from then on: a
        /// folder it adds to, changes, removes, moves, moves from or to, or moves the rows of, and those
        /// rows, is not removed, moved or emptied later either, nor one that holds it removed; a message
        /// it would have moved takes no later message (that message never stood where it is shown),
        /// and one it would have given a message no later move.</summary>
        private sealed class Gate
        {
            // Items made since the last loss by changes made: no lost change can have touched them.
            private readonly HashSet<string> _fresh = new(StringComparer.OrdinalIgnoreCase);
            // Folders touched by a change left out; messages whose folder, or whose message, such a
            // change would have changed.
            private readonly HashSet<string> _touched = new(StringComparer.OrdinalIgnoreCase),
                _misplaced = new(StringComparer.OrdinalIgnoreCase),
                _stale = new(StringComparer.OrdinalIgnoreCase);
            public readonly List<long> Skipped = new();

            /// <summary>Another change is lost: what was made before it is from before a loss now.</summary>
            public void Lost() => _fresh.Clear();

            /// <summary>Where the frames of the change that starts at frame `from` end, when it is left
            /// out; -1 when it is made (what it makes is fresh).</summary>
            public int LeftOut<T>(List<Frame> frames, int from, ILogTree<T> tree, Replay.Reading reading)
                where T : class
            {
                int to = from + 1;
                while (to < frames.Count && frames[to].Seq == frames[from].Seq)
                    to++;
                List<Step> steps = Steps(frames, from, to, reading);
                if (Admits(steps, tree))
                    return -1;
                Touch(steps, tree);
                Skipped.Add(frames[from].Seq);
                return to;
            }

            // A step as the gate reads it: what it does, the item it names, the table and bag it gives,
            // the folder it moves to. A step of no known kind (or a checkpoint) ends the steps read.
            private readonly record struct Step(Op Op, byte[] Id, string Table = null, PropertyBag Bag = null,
                                                byte[] To = null);

            private static List<Step> Steps(List<Frame> frames, int from, int to, Replay.Reading reading)
            {
                var steps = new List<Step>();
                for (int k = from; k < to; k++)
                {
                    var r = new BagReader(frames[k].Data, frames[k].Offset, frames[k].Offset + frames[k].Length);
                    while (r.Left > 0)
                    {
                        var op = (Op)r.Byte();
                        if (op is Op.Tree or Op.Index or < Op.Tree or > Op.Message)
                        {
                            steps.Add(new Step(op, null));
                            return steps;
                        }
                        byte[] id = Id(ref r);
                        switch (op)
                        {
                            case Op.Add:
                            case Op.Rows:
                            {
                                string table = r.Name();
                                steps.Add(new Step(op, id, table, PropertyBagFile.ReadBag(ref r, 0)));
                                break;
                            }
                            case Op.AddEntry:
                            {
                                string table = r.Name();
                                PropertyBag entry = PropertyBagFile.ReadBag(ref r, 0);
                                Stored.ReadRow(ref r, null, false);
                                MessageHere(r.Int32(), ref r, reading);
                                steps.Add(new Step(op, id, table, entry));
                                break;
                            }
                            case Op.Props:
                                steps.Add(new Step(op, id, Bag: PropertyBagFile.ReadBag(ref r, 0)));
                                break;
                            case Op.Message:
                                MessageHere(Stored.ReadFields(ref r, reading.Same).Height, ref r, reading);
                                steps.Add(new Step(op, id));
                                break;
                            case Op.Remove:
                                steps.Add(new Step(op, id));
                                break;
                            case Op.Move:
                                steps.Add(new Step(op, id, To: Id(ref r)));
                                break;
                            default:
                            {
                                string table = r.Name();
                                steps.Add(new Step(op, id, table, To: Id(ref r)));
                                break;
                            }
                        }
                    }
                }
                return steps;
            }

            private bool Admits<T>(List<Step> steps, ILogTree<T> tree) where T : class
            {
                var made = new HashSet<string>(StringComparer.OrdinalIgnoreCase);
                bool Known(byte[] id) => made.Contains(StoreIndex.KeyOf(id)) || tree.TryFind(id, out _);
                foreach (Step s in steps)
                {
                    if (s.Id == null)
                        return false;
                    string key = StoreIndex.KeyOf(s.Id);
                    bool held = tree.TryFind(s.Id, out T item);
                    if (!held && !made.Contains(key))
                        return false;
                    bool folder = held && IsFolder(tree, item);
                    bool ok = s.Op switch
                    {
                        Op.Add or Op.AddEntry => s.Table != null && Makes(s.Bag, made, tree) &&
                            !(held && s.Bag.Kind == StoreBags.FolderKindName &&
                              Clash(tree, item, Name(s.Bag), null, made)),
                        Op.Props => !held || (folder ? !Renames(tree, item, s.Bag, made) : !_misplaced.Contains(key)),
                        Op.Rows or Op.Message => !held || !_misplaced.Contains(key),
                        Op.Remove => !folder || Whole(tree, item, made),
                        Op.Move => Known(s.To) && (!held ||
                            (folder ? !_touched.Contains(key) && !(tree.TryFind(s.To, out T to) &&
                                                                 Clash(tree, to, Name(tree.BagOf(item)), item, made))
                                    : !_stale.Contains(key))),
                        Op.MoveAll => s.Table != null && Known(s.To) &&
                            (made.Contains(key) || _fresh.Contains(key) && !_touched.Contains(key)) &&
                            !(held && s.Table == StoreBags.Folders && tree.TryFind(s.To, out T into) &&
                              tree.Below(item, StoreBags.Folders)
                                  .Any(f => Clash(tree, into, Name(tree.BagOf(f)), f, made))),
                        _ => false,
                    };
                    if (!ok)
                        return false;
                }
                _fresh.UnionWith(made);
                // A message moved, or given its message, stands again as the storage had it.
                foreach (Step s in steps)
                    if (s.Op == Op.Move)
                        _misplaced.Remove(StoreIndex.KeyOf(s.Id));
                    else if (s.Op is Op.Props or Op.Rows or Op.Message)
                        _stale.Remove(StoreIndex.KeyOf(s.Id));
                return true;
            }

            // What a change left out names, touched by the loss from now on.
            private void Touch<T>(List<Step> steps, ILogTree<T> tree) where T : class
            {
                void Folder(T f)
                {
                    if (f != null)
                        _touched.Add(tree.KeyOf(f));
                }
                foreach (Step s in steps)
                {
                    if (s.Id == null || !tree.TryFind(s.Id, out T item))
                        continue;
                    bool folder = IsFolder(tree, item);
                    string key = tree.KeyOf(item);
                    if (folder)
                        Folder(item);
                    if (s.Op is not (Op.Add or Op.AddEntry) && tree.BagOf(item).Kind != StoreBags.StoreKind)
                        Folder(tree.ParentOf(item));
                    if (s.To != null && tree.TryFind(s.To, out T to))
                        Folder(to);
                    if (!folder && s.Op is Op.Props or Op.Rows or Op.Message)
                        _stale.Add(key);
                    else if (!folder && s.Op == Op.Move)
                        _misplaced.Add(key);
                    else if (s.Op == Op.MoveAll && s.Table == StoreBags.Messages)
                        foreach (T m in tree.Below(item, StoreBags.Messages))
                            _misplaced.Add(tree.KeyOf(m));
                    else if (s.Op == Op.MoveAll && s.Table == StoreBags.Folders)
                        foreach (T f in tree.Below(item, StoreBags.Folders))
                            Folder(f);
                }
            }

            private static bool IsFolder<T>(ILogTree<T> tree, T item) =>
                tree.BagOf(item).Kind == StoreBags.FolderKindName;

            private static string Name(PropertyBag b) => StoreBags.Text(b, StoreBags.DisplayNameTag);

            // Whether a folder and what it holds stand as the storage had them: made since the last
            // loss, and touched by no change left out.
            private bool Sure<T>(ILogTree<T> tree, T folder, HashSet<string> made) where T : class
            {
                if (folder == null)
                    return true;
                string key = tree.KeyOf(folder);
                return made.Contains(key) || _fresh.Contains(key) && !_touched.Contains(key);
            }

            // Whether a folder and every folder below it are sure, so that removing it takes only what
            // the storage removed.
            private bool Whole<T>(ILogTree<T> tree, T folder, HashSet<string> made) where T : class
            {
                var todo = new Stack<T>();
                todo.Push(folder);
                while (todo.Count > 0)
                {
                    T f = todo.Pop();
                    if (!Sure(tree, f, made))
                        return false;
                    foreach (T sub in tree.Below(f, StoreBags.Folders))
                        todo.Push(sub);
                }
                return true;
            }

            // Whether a folder named so (self, or one new) beside the sub-folders of parent would share
            // its name with one of them where either may stand elsewhere in the storage: the storage
            // never gave it that pair.
            private bool Clash<T>(ILogTree<T> tree, T parent, string name, T self, HashSet<string> made)
                where T : class
            {
                if (name == null)
                    return false;
                foreach (T sub in tree.Below(parent, StoreBags.Folders))
                    if (!ReferenceEquals(sub, self) && Name(tree.BagOf(sub)) == name &&
                        !(Sure(tree, self, made) && Sure(tree, sub, made)))
                        return true;
                return false;
            }

            // Whether properties given a folder rename it to a name a sub-folder beside it holds.
            private bool Renames<T>(ILogTree<T> tree, T folder, PropertyBag props, HashSet<string> made)
                where T : class
            {
                string name = Name(props);
                if (name == Name(tree.BagOf(folder)) || tree.ParentOf(folder) is not { } parent ||
                    tree.BagOf(parent).Kind != StoreBags.FolderKindName)
                    return false;
                return Clash(tree, parent, name, folder, made);
            }

            // The items a bag makes, each of an id the tree does not hold.
            private static bool Makes<T>(PropertyBag bag, HashSet<string> made, ILogTree<T> tree) where T : class
            {
                var todo = new Stack<PropertyBag>();
                todo.Push(bag);
                while (todo.Count > 0)
                {
                    PropertyBag b = todo.Pop();
                    string key = StoreIndex.IdKey(b);
                    if (!made.Add(key))
                        return false;
                    byte[] id = Convert.FromHexString(key);
                    if (tree.MayHold(id) && tree.TryFind(id, out _))
                        return false;
                    if (b.Kind == StoreBags.EntryKind)
                        continue;
                    foreach (PropertyBag row in b.Rows(StoreBags.Folders).Concat(b.Rows(StoreBags.Messages)))
                        todo.Push(row);
                }
                return true;
            }
        }
    }
}
