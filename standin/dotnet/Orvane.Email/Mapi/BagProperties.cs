// A property bag's properties: read from the container's bytes as they are asked for, a dictionary
// once changed. PropertyBagFile.cs holds the bag, its file and its reader.
using System;
using System.Buffers.Binary;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Orvane.Email.Mapi
{
    /// <summary>A bag's properties by tag, in tag order. Read from a file they stay in the file's bytes,
    /// each decoded when asked for, until the first change makes them a dictionary.</summary>
    /// <remarks>The packed form is the content the bag was read from and the offsets of its
    /// properties' records in tag order; copies share it, since nothing writes to it.</remarks>
    internal sealed class BagProperties : IDictionary<long, object>, IReadOnlyDictionary<long, object>
    {
        private byte[] _data;
        private int[] _at;
        private SortedDictionary<long, object> _dict;

        public BagProperties() { }

        internal BagProperties(byte[] data, int[] at)
        {
            _data = data;
            _at = at;
        }

        internal bool IsPacked => _at != null;

        private static readonly int[] OneRecord = { 0 };

        // One property whose value is the given bytes, packed as a file holds it: a bag of one id
        // costs one array, not a dictionary.
        internal static BagProperties OfBytes(long tag, ReadOnlySpan<byte> value)
        {
            var data = new byte[13 + value.Length];
            BinaryPrimitives.WriteInt64LittleEndian(data, tag);
            data[8] = PropertyBagFile.BytesKind;
            BinaryPrimitives.WriteInt32LittleEndian(data.AsSpan(9), value.Length);
            value.CopyTo(data.AsSpan(13));
            return new BagProperties(data, OneRecord);
        }

        // A copy of its own: the packed form is shared, a dictionary copied.
        internal BagProperties Copy() => _at != null ? new BagProperties(_data, _at)
            : new BagProperties { _dict = _dict == null ? null : new SortedDictionary<long, object>(_dict) };

        // A copy that holds its own records' bytes alone, not the content they were read from.
        internal BagProperties Detached()
        {
            if (_at == null || _at.Length == 0)
                return Copy();
            int start = int.MaxValue, end = 0;
            foreach (int at in _at)
            {
                var r = new BagReader(_data, at + 8, _data.Length);
                PropertyBagFile.ReadValue(ref r, 0, false);
                (start, end) = (Math.Min(start, at), Math.Max(end, r.At));
            }
            var moved = new int[_at.Length];
            for (int i = 0; i < moved.Length; i++)
                moved[i] = _at[i] - start;
            return new BagProperties(_data.AsSpan(start, end - start).ToArray(), moved);
        }

        private long TagAt(int i) => BinaryPrimitives.ReadInt64LittleEndian(_data.AsSpan(_at[i]));

        private object ValueAt(int i)
        {
            var r = new BagReader(_data, _at[i] + 8, _data.Length);
            return PropertyBagFile.ReadValue(ref r, 0, true);
        }

        private int Find(long tag)
        {
            int lo = 0, hi = _at.Length - 1;
            while (lo <= hi)
            {
                int mid = (lo + hi) >>> 1;
                long t = TagAt(mid);
                if (t == tag)
                    return mid;
                if (t < tag)
                    lo = mid + 1;
                else
                    hi = mid - 1;
            }
            return -1;
        }

        private SortedDictionary<long, object> Dict
        {
            get
            {
                if (_at != null)
                {
                    var d = new SortedDictionary<long, object>();
                    for (int i = 0; i < _at.Length; i++)
                        d[TagAt(i)] = ValueAt(i);
                    (_data, _at) = (null, null);
                    _dict = d;
                }
                return _dict ??= new SortedDictionary<long, object>();
            }
        }

        // The records as read, for a writer: false when the properties are no longer packed.
        internal bool TryWriteRecords(BinaryWriter w)
        {
            if (_at == null)
                return false;
            foreach (int at in _at)
            {
                var r = new BagReader(_data, at + 8, _data.Length);
                PropertyBagFile.ReadValue(ref r, 0, false);
                w.Write(_data, at, r.At - at);
            }
            return true;
        }

        public int Count => _at?.Length ?? _dict?.Count ?? 0;

        public bool IsReadOnly => false;

        public object this[long key]
        {
            get => TryGetValue(key, out object v)
                ? v : throw new KeyNotFoundException($"no property has the tag 0x{key:X8}");
            set => Dict[key] = value;
        }

        public bool TryGetValue(long key, out object value)
        {
            if (_at != null)
            {
                int i = Find(key);
                value = i < 0 ? null : ValueAt(i);
                return i >= 0;
            }
            value = null;
            return _dict != null && _dict.TryGetValue(key, out value);
        }

        // A value of bytes as a view of where it is kept, copying nothing; false when the tag holds
        // none or holds another kind.
        internal bool TryGetBytes(long key, out ReadOnlySpan<byte> value)
        {
            value = default;
            if (_at == null)
            {
                if (_dict == null || !_dict.TryGetValue(key, out object v) || v is not byte[] b)
                    return false;
                value = b;
                return true;
            }
            int i = Find(key);
            if (i < 0 || _data[_at[i] + 8] != PropertyBagFile.BytesKind)
                return false;
            value = _data.AsSpan(_at[i] + 13, BinaryPrimitives.ReadInt32LittleEndian(_data.AsSpan(_at[i] + 9)));
            return true;
        }

        public bool ContainsKey(long key) => _at != null ? Find(key) >= 0 : _dict != null && _dict.ContainsKey(key);

        public ICollection<long> Keys
        {
            get
            {
                if (_at == null)
                    return Dict.Keys;
                var keys = new long[_at.Length];
                for (int i = 0; i < keys.Length; i++)
                    keys[i] = TagAt(i);
                return keys;
            }
        }

        public ICollection<object> Values => _at == null ? Dict.Values : this.Select(p => p.Value).ToList();

        IEnumerable<long> IReadOnlyDictionary<long, object>.Keys => Keys;
        IEnumerable<object> IReadOnlyDictionary<long, object>.Values => Values;

        public void Add(long key, object value) => Dict.Add(key, value);
        public bool Remove(long key) => (_at == null || ContainsKey(key)) && Dict.Remove(key);
        public void Clear() => (_data, _at, _dict) = (null, null, null);
        public void Add(KeyValuePair<long, object> item) => Add(item.Key, item.Value);
        public bool Contains(KeyValuePair<long, object> item)
            => TryGetValue(item.Key, out object v) && Equals(v, item.Value);
        public bool Remove(KeyValuePair<long, object> item) => Contains(item) && Remove(item.Key);

        public void CopyTo(KeyValuePair<long, object>[] array, int index)
        {
            foreach (var p in this)
                array[index++] = p;
        }

        public IEnumerator<KeyValuePair<long, object>> GetEnumerator()
        {
            if (_at == null)
            {
                if (_dict != null)
                    foreach (var p in _dict)
                        yield return p;
                yield break;
            }
            (byte[] data, int[] at) = (_data, _at);
            for (int i = 0; i < at.Length; i++)
            {
                var r = new BagReader(data, at[i] + 8, data.Length);
                yield return new KeyValuePair<long, object>(BinaryPrimitives.ReadInt64LittleEndian(data.AsSpan(at[i])),
                                                            PropertyBagFile.ReadValue(ref r, 0, true));
            }
        }

        IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();

        // The records of n properties at the reader, each value checked and stepped over; a tag read
        // twice keeps its last value, as the dictionary that reading into one gave.
        internal static BagProperties Read(ref BagReader r, int n)
        {
            if (n == 0)
                return new BagProperties();
            var at = new int[n];
            bool ordered = true;
            long last = long.MinValue;
            for (int i = 0; i < n; i++)
            {
                at[i] = r.At;
                long tag = r.Int64();
                PropertyBagFile.ReadValue(ref r, 0, false);
                ordered &= i == 0 || tag > last;
                last = tag;
            }
            return new BagProperties(r.Data, ordered ? at : InTagOrder(r.Data, at));
        }

        private static int[] InTagOrder(byte[] data, int[] at)
        {
            long Tag(int i) => BinaryPrimitives.ReadInt64LittleEndian(data.AsSpan(at[i]));
            var order = new int[at.Length];
            for (int i = 0; i < order.Length; i++)
                order[i] = i;
            Array.Sort(order, (x, y) => Tag(x) != Tag(y) ? Tag(x).CompareTo(Tag(y)) : x.CompareTo(y));
            var kept = new List<int>(order.Length);
            for (int i = 0; i < order.Length; i++)
                if (i + 1 == order.Length || Tag(order[i + 1]) != Tag(order[i]))
                    kept.Add(at[order[i]]);
            return kept.ToArray();
        }
    }
}
