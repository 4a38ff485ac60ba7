// The hashes of the entry ids a storage's tree holds, which check each id added until the entries join the index.
using System;
using System.Buffers.Binary;
using System.Collections.Generic;
using System.Numerics;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal sealed partial class StoreIndex
    {
        internal static long HashOf(ReadOnlySpan<byte> id)
        {
            ulong h = 0x9E3779B97F4A7C15UL ^ (ulong)id.Length;
            for (; id.Length >= 8; id = id.Slice(8))
                h = BitOperations.RotateLeft((h ^ BinaryPrimitives.ReadUInt64LittleEndian(id)) * 0xFF51AFD7ED558CCDUL,
                    31);
            foreach (byte b in id)
                h = BitOperations.RotateLeft((h ^ b) * 0xC4CEB9FE1A85EC53UL, 23);
            return (long)(h ^ h >> 33);
        }

        /// <summary>The hashes of the ids of a tree's items, gathered at once, and of those added
        /// since. The ones gathered are sorted, which costs less than putting each into a set, and
        /// which tells whether one is held twice.</summary>
        private sealed class IdHashes
        {
            private ulong[] _sorted;
            private readonly HashSet<long> _added = new();

            private IdHashes(ulong[] sorted) => _sorted = sorted;

            public int Count => _sorted.Length + _added.Count;

            /// <summary>The hashes of the items' ids; an id held twice is refused. Ids whose hashes
            /// are equal are told apart by their bytes.</summary>
            public static IdHashes Of(Items items)
            {
                var hashes = new ulong[items.Count];
                int n = 0;
                foreach (PropertyBag b in items.Bags)
                    hashes[n++] = (ulong)HashOf(IdSpan(b));
                foreach (PackedEntries p in items.Packed)
                    n += p.TakeHashes(hashes.AsSpan(n));
                Sort(hashes);
                HashSet<long> shared = null;
                for (int i = 1; i < hashes.Length; i++)
                    if (hashes[i] == hashes[i - 1])
                        (shared ??= new()).Add((long)hashes[i]);
                if (shared != null)
                {
                    var ids = new HashSet<Id>(IdComparer.Instance);
                    foreach (byte[] id in items.Ids())
                        if (shared.Contains(HashOf(id)) && !ids.Add(new Id(id)))
                            throw PropertyBagFile.Damaged($"the entry id {KeyOf(id)} names two of its items");
                }
                return new IdHashes(hashes);
            }

            // In order, a byte at a time from the lowest: a count of each byte's values, then each
            // value's run, passes over the keys in their order alone.
            private static void Sort(ulong[] keys)
            {
                if (keys.Length < 2)
                    return;
                var counts = new int[8, 256];
                foreach (ulong k in keys)
                    for (int b = 0; b < 8; b++)
                        counts[b, (int)(k >> 8 * b) & 0xFF]++;
                ulong[] from = keys, to = new ulong[keys.Length];
                for (int b = 0; b < 8; b++)
                {
                    if (counts[b, (int)(keys[0] >> 8 * b) & 0xFF] == keys.Length)
                        continue;  // every key has this byte
                    var at = new int[256];
                    for (int v = 1; v < 256; v++)
                        at[v] = at[v - 1] + counts[b, v - 1];
                    foreach (ulong k in from)
                        to[at[(int)(k >> 8 * b) & 0xFF]++] = k;
                    (from, to) = (to, from);
                }
                if (from != keys)
                    from.CopyTo(keys, 0);
            }

            private bool Read(long h)
            {
                ulong k = (ulong)h;
                int lo = 0, hi = _sorted.Length - 1;
                while (lo <= hi)
                {
                    int mid = lo + (hi - lo) / 2;
                    if (_sorted[mid] == k)
                        return true;
                    if (_sorted[mid] < k)
                        lo = mid + 1;
                    else
                        hi = mid - 1;
                }
                return false;
            }

            public bool Contains(long h) => Read(h) || _added.Contains(h);

            // The hashes of records a log added, checked at once when it is read.
            private List<ulong> _deferred;

            public void Defer(long h) => (_deferred ??= new()).Add((ulong)h);

            // The deferred hashes as a set, made as far as they go when asked, for a look-up that
            // does not settle them.
            private HashSet<ulong> _deferredSet;
            private int _inSet;

            /// <summary>Whether a hash is held, read or added or deferred, without settling.</summary>
            public bool MayContain(long h)
            {
                if (Read(h) || _added.Contains(h))
                    return true;
                if (_deferred == null)
                    return false;
                _deferredSet ??= new();
                for (; _inSet < _deferred.Count; _inSet++)
                    _deferredSet.Add(_deferred[_inSet]);
                return _deferredSet.Contains((ulong)h);
            }

            /// <summary>The deferred hashes joined to those read: false when one is held twice.</summary>
            public bool Settle()
            {
                if (_deferred == null)
                    return true;
                ulong[] more = _deferred.ToArray();
                (_deferred, _deferredSet, _inSet) = (null, null, 0);
                Sort(more);
                var all = new ulong[_sorted.Length + more.Length];
                int i = 0, j = 0, k = 0;
                while (i < _sorted.Length || j < more.Length)
                {
                    bool read = j == more.Length || i < _sorted.Length && _sorted[i] < more[j];
                    ulong next = read ? _sorted[i++] : more[j++];
                    if (k > 0 && all[k - 1] == next || !read && _added.Contains((long)next))
                        return false;
                    all[k++] = next;
                }
                _sorted = all;
                return true;
            }

            /// <summary>Whether a hash was not held, and is now.</summary>
            public bool Add(long h)
            {
                if (Read(h) || !_added.Add(h))
                    return false;
                if (_added.Count >= Math.Max(1 << 12, _sorted.Length / 4))
                    Merge();
                return true;
            }

            // The hashes added one at a time join the sorted ones now and then: a set holds each in
            // several times the room, and the sorted ones grow by a quarter at least each time.
            private void Merge()
            {
                var more = new ulong[_added.Count];
                int n = 0;
                foreach (long h in _added)
                    more[n++] = (ulong)h;
                Sort(more);
                var all = new ulong[_sorted.Length + more.Length];
                int i = 0, j = 0, k = 0;
                while (i < _sorted.Length || j < more.Length)
                    all[k++] = j == more.Length || i < _sorted.Length && _sorted[i] < more[j] ? _sorted[i++]
                        : more[j++];
                _sorted = all;
                _added.Clear();
                _added.TrimExcess();
            }
        }
    }
}
