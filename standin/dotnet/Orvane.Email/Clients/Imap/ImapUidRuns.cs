using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using MailKit;

namespace Orvane.Email.Clients.Imap
{
    /// <summary>Unique ids kept as the runs they came in ("1:5,9,20:12", each run in its own order), so that a
    /// set a server names in a few ranges is never spelt out an id at a time, however many ids it claims.</summary>
    internal sealed class UidRuns
    {
        private readonly (uint From, uint To)[] _runs;

        private UidRuns((uint From, uint To)[] runs)
        {
            _runs = runs;
            Count = runs.Sum(Length);
        }

        /// <summary>How many ids the runs name.</summary>
        internal long Count { get; }

        private static long Length((uint From, uint To) r) => Math.Abs((long)r.To - r.From) + 1;

        /// <summary>The ids in their order; the wire library writes a set it keeps by its ranges, and a list as
        /// the runs that it holds.</summary>
        internal static UidRuns Of(IList<UniqueId> ids)
        {
            string text = UniqueIdSet.ToString(ids);
            if (text.Length == 0)
                return new UidRuns(Array.Empty<(uint, uint)>());
            return new UidRuns(text.Split(',').Select(run =>
            {
                int colon = run.IndexOf(':');
                return colon < 0 ? (Id(run), Id(run)) : (Id(run[..colon]), Id(run[(colon + 1)..]));
            }).ToArray());
        }

        /// <summary>The ids of each in turn.</summary>
        internal static UidRuns Concat(IEnumerable<UidRuns> all) => new UidRuns(all.SelectMany(x => x._runs).ToArray());

        private static uint Id(string text) =>
            text == "*" ? uint.MaxValue : uint.Parse(text, CultureInfo.InvariantCulture);

        /// <summary>The same ids from the least up, each once.</summary>
        internal UidRuns Ascending()
        {
            var merged = new List<(uint From, uint To)>();
            foreach (var (low, high) in _runs.Select(r => (Math.Min(r.From, r.To), Math.Max(r.From, r.To)))
                .OrderBy(r => r.Item1))
            {
                if (merged.Count > 0 && (long)low <= (long)merged[^1].To + 1)
                    merged[^1] = (merged[^1].From, Math.Max(merged[^1].To, high));
                else
                    merged.Add((low, high));
            }
            return new UidRuns(merged.ToArray());
        }

        internal UidRuns Reversed() => new UidRuns(_runs.Reverse().Select(r => (r.To, r.From)).ToArray());

        /// <summary>The ids from the one at <paramref name="skip"/>
        /// on, at most <paramref name="take"/> of them.</summary>
        internal UidRuns Slice(long skip, long take)
        {
            var kept = new List<(uint From, uint To)>();
            foreach (var r in _runs)
            {
                long length = Length(r);
                if (take <= 0)
                    break;
                if (skip >= length)
                {
                    skip -= length;
                    continue;
                }
                long n = Math.Min(length - skip, take);
                int step = r.To >= r.From ? 1 : -1;
                kept.Add(((uint)(r.From + step * skip), (uint)(r.From + step * (skip + n - 1))));
                take -= n;
                skip = 0;
            }
            return new UidRuns(kept.ToArray());
        }

        /// <summary>The set to name the ids to the server by.</summary>
        internal IList<UniqueId> Set() =>
            _runs.Length == 0 ? Array.Empty<UniqueId>()
            : UniqueIdSet.TryParse(ToString(), out UniqueIdSet set) ? set
            : throw new InvalidOperationException($"the set of unique ids {this} could not be read back");

        /// <summary>The runs in IMAP's notation, every id written out ("1:5,9").</summary>
        public override string ToString() =>
            string.Join(",", _runs.Select(r => r.From == r.To ? $"{r.From}" : $"{r.From}:{r.To}"));

        /// <summary>The items in the order of their ids here; an item whose id is not here is left out (a server
        /// may answer with more than it was asked).</summary>
        internal List<T> InOrder<T>(IEnumerable<T> items, Func<T, uint> id) =>
            items.Select(item => (Place: Place(id(item)), Item: item)).Where(p => p.Place >= 0)
                 .OrderBy(p => p.Place).Select(p => p.Item).ToList();

        internal bool Contains(uint id) => Place(id) >= 0;

        private long[] _starts;     // the place of each run's first id
        private int[] _byLeast;     // the runs in the order of their least ids, for a binary search
        private uint[] _least;

        // The place of the id among the ids here, or -1; runs of a set do not overlap.
        private long Place(uint id)
        {
            if (_starts == null)
            {
                _starts = new long[_runs.Length];
                for (int i = 1; i < _runs.Length; i++)
                    _starts[i] = _starts[i - 1] + Length(_runs[i - 1]);
                _byLeast = Enumerable.Range(0, _runs.Length).OrderBy(i => Math.Min(_runs[i].From, _runs[i].To))
                    .ToArray();
                _least = _byLeast.Select(i => Math.Min(_runs[i].From, _runs[i].To)).ToArray();
            }
            int at = Array.BinarySearch(_least, id);
            if (at < 0)
                at = ~at - 1;
            if (at < 0)
                return -1;
            var r = _runs[_byLeast[at]];
            return id > Math.Max(r.From, r.To) ? -1 : _starts[_byLeast[at]] + Math.Abs((long)id - r.From);
        }
    }
}
