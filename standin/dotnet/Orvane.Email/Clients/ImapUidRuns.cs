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

        private static uint Id(string text) => text == "*" ? uint.MaxValue : uint.Parse(text, CultureInfo.InvariantCulture);

        /// <summary>The same ids from the least up, each once.</summary>
        internal UidRuns Ascending()
        {
            var merged = new List<(uint From, uint To)>();
            foreach (var (low, high) in _runs.Select(r => (Math.Min(r.From, r.To), Math.Max(r.From, r.To))).OrderBy(r => r.Item1))
            {
                if (merged.Count > 0 && (long)low <= (long)merged[^1].To + 1)
                    merged[^1] = (merged[^1].From, Math.Max(merged[^1].To, high));
                else
                    merged.Add((low, high));
            }
            return new UidRuns(merged.ToArray());
        }

        internal UidRuns Reversed() => new UidRuns(_runs.Reverse().Select(r => (r.To, r.From)).ToArray());

        /// <summary>The ids from the one at <paramref name="skip"/> on, at most <paramref name="take"/> of them.</summary>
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

        /// <summary>The first id (the least, of ascending runs) and the last.</summary>
        internal uint First => _runs[0].From;

        internal uint Last => _runs[^1].To;

        /// <summary>The set to name the ids to the server by.</summary>
        internal IList<UniqueId> Set() =>
            _runs.Length == 0 ? Array.Empty<UniqueId>()
            : UniqueIdSet.TryParse(ToString(), out UniqueIdSet set) ? set
            : throw new InvalidOperationException($"the set of unique ids {this} could not be read back");

        /// <summary>The runs in IMAP's notation, every id written out ("1:5,9").</summary>
        public override string ToString() => string.Join(",", _runs.Select(r => r.From == r.To ? $"{r.From}" : $"{r.From}:{r.To}"));

        /// <summary>The items in the order of their ids here; an item whose id is not here is left out (a server
        /// may answer with more than it was asked).</summary>
        internal List<T> InOrder<T>(IEnumerable<T> items, Func<T, uint> id)
        {
            // The runs by their least id, each with the place of its first id, for a binary search.
            var starts = new long[_runs.Length];
            for (int i = 1; i < _runs.Length; i++)
                starts[i] = starts[i - 1] + Length(_runs[i - 1]);
            var byLeast = Enumerable.Range(0, _runs.Length).OrderBy(i => Math.Min(_runs[i].From, _runs[i].To)).ToArray();
            var least = byLeast.Select(i => Math.Min(_runs[i].From, _runs[i].To)).ToArray();
            var placed = new List<(long Place, T Item)>();
            foreach (T item in items)
            {
                uint u = id(item);
                int at = Array.BinarySearch(least, u);
                if (at < 0)
                    at = ~at - 1;
                if (at < 0)
                    continue;
                var r = _runs[byLeast[at]];
                if (u > Math.Max(r.From, r.To))
                    continue;
                placed.Add((starts[byLeast[at]] + Math.Abs((long)u - r.From), item));
            }
            return placed.OrderBy(p => p.Place).Select(p => p.Item).ToList();
        }
    }
}
