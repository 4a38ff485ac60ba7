// The MAPI property model: a tag-to-property store with typed reads that can report "no value".
using System;
using System.Collections;
using System.Collections.Generic;
using System.Text;

namespace Orvane.Email.Mapi
{
    // The value kinds of a tag's low 16 bits that the stand-in reads and writes.
    internal static class MapiTypes
    {
        public const int Short = 0x0002, Int32 = 0x0003, Boolean = 0x000B, Long = 0x0014, String8 = 0x001E,
            Unicode = 0x001F, SysTime = 0x0040, Binary = 0x0102;

        public static int Of(long tag) => (int)(tag & 0xFFFF);
    }

    public partial class MapiProperty
    {
        private readonly object value;

        public MapiProperty(long tag, byte[] data) { Tag = tag; value = Decode(tag, data); }
        public MapiProperty(long tag) { Tag = tag; }
        public MapiProperty(PidTagPropertyDescriptor pd, object data) { Tag = pd?.Tag ?? 0; value = data; }
        public MapiProperty(PidLidPropertyDescriptor pd, object data) { Tag = pd?.LongId ?? 0; value = data; }
        public MapiProperty(long tag, IList<object> values) { Tag = tag; value = values; }
        public MapiProperty(long tag, long signedParam, byte[] data) { Tag = tag; value = Decode(tag, data); }
        public MapiProperty(string name, long tag, long signedParam, byte[] data) { Tag = tag; value = Decode(tag, data); }

        // The bytes of a value as the kind its tag names (little-endian, times as file times); binary
        // and 8-bit text, and bytes too short for their kind, stay bytes.
        private static object Decode(long tag, byte[] d)
        {
            if (d == null) return null;
            switch (MapiTypes.Of(tag))
            {
                case MapiTypes.Short when d.Length >= 2: return BitConverter.ToInt16(d, 0);
                case MapiTypes.Int32 when d.Length >= 4: return BitConverter.ToInt32(d, 0);
                case MapiTypes.Boolean when d.Length >= 1: return d[0] != 0;
                case MapiTypes.Long when d.Length >= 8: return BitConverter.ToInt64(d, 0);
                case MapiTypes.SysTime when d.Length >= 8:
                    long t = BitConverter.ToInt64(d, 0);
                    return t >= 0 && t <= DateTime.MaxValue.ToFileTimeUtc() ? DateTime.FromFileTimeUtc(t) : d;
                case MapiTypes.Unicode: return Encoding.Unicode.GetString(d);
                default: return d;
            }
        }

        // A property holding a value of the model's own kind (string, int, long, short, bool, DateTime).
        internal MapiProperty(long tag, object v, bool _) { Tag = tag; value = v; }

        public long Tag { get; }
        public int DataType => MapiTypes.Of(Tag);
        public byte[] Data => value switch
        {
            byte[] b => b,
            string s => Encoding.Unicode.GetBytes(s),
            int i => BitConverter.GetBytes(i),
            long l => BitConverter.GetBytes(l),
            short h => BitConverter.GetBytes(h),
            bool f => new[] { (byte)(f ? 1 : 0) },
            DateTime d => BitConverter.GetBytes(d.ToFileTimeUtc()),
            _ => null,
        };

        internal object Raw => value;

        public string GetString() => value as string ?? (value is byte[] b ? Encoding.Unicode.GetString(b) : value?.ToString());
        public string GetString(int codepage) => value is byte[] b ? Encoding.GetEncoding(codepage).GetString(b) : GetString();
        public long GetLong() => Convert.ToInt64(value ?? 0L);
        public int GetInt32() => Convert.ToInt32(value ?? 0);
        public short GetShort() => value is short h ? h : unchecked((short)Convert.ToInt64(value ?? 0));
        public bool GetBoolean() => Convert.ToBoolean(value ?? false);
        public DateTime GetDateTime() => value is DateTime d ? d : default;
        public object GetValue() => value;

        public static MapiProperty CreateMapiPropertyFromLong(long tag, long data) => new MapiProperty(tag, data, true);
        public static MapiProperty CreateMapiPropertyFromLong(long tag, long data, long delimiter) =>
            new MapiProperty(tag, data, true);
        public static MapiProperty CreateMapiPropertyFromBytes(long tag, byte[] data) => new MapiProperty(tag, data);
        public static MapiProperty CreateMapiPropertyFromDateTime(long tag, DateTime data) => new MapiProperty(tag, data, true);
    }

    // Properties by tag, in tag order.
    // Objects that map named properties to tags of their own.
    public interface INamedPropertyTagProvider
    {
        long GenerateNamedPropertyTag(PropertyDataType dataType);
        long GenerateNamedPropertyTag(MapiPropertyType dataType);
        long GenerateNamedPropertyTag(long dataType);
        long GetTagFromNamedProperty(long lId);
        long GetTagFromNamedProperty(string name);
    }

    public partial class MapiPropertyCollection : IEnumerable<MapiProperty>, INamedPropertyTagProvider
    {
        private readonly SortedDictionary<long, MapiProperty> items = new SortedDictionary<long, MapiProperty>();

        // Named properties: (property set, long id or name) to a property id from 0x8000 up, the same
        // id for the same key as long as the collection lives. The type half of a tag is the one the
        // key was first mapped with.
        public const int FirstNamedId = 0x8000;
        public static readonly Guid DefaultPropertySet = new Guid("6f72760a-6e65-4d61-9000-6e616d656470");
        private readonly Dictionary<(Guid, long, string), long> named = new Dictionary<(Guid, long, string), long>();
        private int nextNamedId = FirstNamedId;

        private long NewTag(int type)
        {
            if (nextNamedId > 0xFFFE) throw new InvalidOperationException("no named property id is left");
            return ((long)nextNamedId++ << 16) | (uint)(type & 0xFFFF);
        }

        private long Named(Guid set, long lId, string name, int type)
        {
            var key = (set, lId, name);
            if (!named.TryGetValue(key, out long tag)) named[key] = tag = NewTag(type);
            return tag;
        }

        public long GetTagFromNamedProperty(Guid propertySet, long lId, int dataType) => Named(propertySet, lId, null, dataType);
        public long GetTagFromNamedProperty(Guid propertySet, string name, int dataType) =>
            Named(propertySet, -1, name ?? throw new ArgumentNullException(nameof(name)), dataType);

        public long GenerateNamedPropertyTag(PropertyDataType dataType) => NewTag((int)dataType);
        public long GenerateNamedPropertyTag(MapiPropertyType dataType) => NewTag((int)dataType);
        public long GenerateNamedPropertyTag(long dataType) => NewTag(checked((int)dataType));
        public long GetTagFromNamedProperty(long lId) => GetTagFromNamedProperty(DefaultPropertySet, lId, 0);
        public long GetTagFromNamedProperty(string name) => GetTagFromNamedProperty(DefaultPropertySet, name, 0);

        public void Add(long key, MapiProperty value) => items[key] = value;
        public void Add(MapiProperty value) => items[value.Tag] = value;
        public bool Remove(long key) => items.Remove(key);
        public bool Remove(PropertyDescriptor pd) => pd is PidTagPropertyDescriptor t && items.Remove(t.Tag);
        public MapiProperty GetProperty(PropertyDescriptor pd) =>
            pd is PidTagPropertyDescriptor t && items.TryGetValue(t.Tag, out var p) ? p : null;
        public bool ContainsKey(long key) => items.ContainsKey(key);
        public bool TryGetValue(long key, ref MapiProperty value)
        {
            bool found = items.TryGetValue(key, out var p);
            value = p;
            return found;
        }
        public void Clear() => items.Clear();
        public ICollection<long> Keys => items.Keys;
        public ICollection<MapiProperty> Values => items.Values;
        public int Count => items.Count;
        public bool IsReadOnly => false;

        // By position, as the interop indexer reaches it.
        public MapiProperty this[long position]
        {
            get => new List<MapiProperty>(items.Values)[(int)position];
            set
            {
                var keys = new List<long>(items.Keys);
                if (value == null) items.Remove(keys[(int)position]);
                else { items.Remove(keys[(int)position]); items[value.Tag] = value; }
            }
        }

        public IEnumerator<MapiProperty> GetEnumerator() => items.Values.GetEnumerator();
        IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();
    }

    // Every MAPI object that holds properties: typed reads by tag over its collection.
    public class MapiPropertyContainer
    {
        public MapiPropertyCollection Properties { get; } = new MapiPropertyCollection();
        public int CodePage { get; set; } = 65001;

        private object Find(long tag) => Properties.ContainsKey(tag) ? Properties.GetRaw(tag) : null;

        public void SetProperty(PropertyDescriptor pd, object value)
        {
            if (pd is not PidTagPropertyDescriptor t) throw new ArgumentException("the descriptor names no tag");
            Properties.Add(new MapiProperty(t.Tag, value, true));
        }
        public void SetProperty(MapiProperty value)
        {
            if (value == null) throw new ArgumentNullException(nameof(value));
            Properties.Add(value);
        }

        public string TryGetPropertyString(long tag, int codepage) => Text(tag, codepage);
        public string TryGetPropertyString(long tag) => Text(tag, CodePage);
        public bool TryGetPropertyString(long tag, ref string value, int codepage)
        {
            string s = Text(tag, codepage);
            if (s != null) value = s;
            return s != null;
        }
        public bool TryGetPropertyString(long tag, ref string value) => TryGetPropertyString(tag, ref value, CodePage);
        public string GetPropertyString(long tag, int codepage) => Text(tag, codepage);
        public string GetPropertyString(long tag) => Text(tag, CodePage);

        // Unicode properties are UTF-16 whatever the code page; 8-bit ones read in the code page.
        private string Text(long tag, int codepage) => Find(tag) switch
        {
            string s => s,
            byte[] b when MapiTypes.Of(tag) == MapiTypes.Unicode => Encoding.Unicode.GetString(b),
            byte[] b => Encoding.GetEncoding(codepage).GetString(b),
            null => null,
            object o => o.ToString(),
        };

        public MapiProperty GetProperty(PropertyDescriptor pd) => Properties.GetProperty(pd);
        public byte[] TryGetPropertyData(long tag) => Find(tag) as byte[];
        public byte[] GetPropertyBytes(long tag) => Find(tag) as byte[];
        public int? GetPropertyInt32(long tag) => Find(tag) is object o && !(o is DateTime) ? Convert.ToInt32(o) : null;
        public long? GetPropertyLong(long tag) => Find(tag) is object o && !(o is DateTime) ? Convert.ToInt64(o) : null;
        public short? GetPropertyShort(long tag) =>
            Find(tag) is object o && !(o is DateTime) ? unchecked((short)Convert.ToInt64(o)) : null;
        public bool? GetPropertyBoolean(long tag) => Find(tag) is object o && !(o is DateTime) ? Convert.ToBoolean(o) : null;
        public DateTime? GetPropertyDateTime(long key) => Find(key) is DateTime d ? d : null;
        public bool IsStoreUnicodeOk() => true;

        // The try-gets leave the value as it came in when the property is missing.
        public bool TryGetPropertyDateTime(long tag, ref DateTime value)
        {
            if (Find(tag) is not DateTime d) return false;
            value = d;
            return true;
        }
        public bool TryGetPropertyLong(long tag, ref long value)
        {
            if (Find(tag) is not object o || o is string || o is byte[] || o is DateTime) return false;
            value = Convert.ToInt64(o);
            return true;
        }
        public bool TryGetPropertyInt32(long tag, ref int value)
        {
            if (Find(tag) is not object o || o is string || o is byte[] || o is DateTime) return false;
            value = Convert.ToInt32(o);
            return true;
        }
    }

    public static class MapiPropertyCollectionRaw
    {
        internal static object GetRaw(this MapiPropertyCollection c, long tag)
        {
            MapiProperty p = null;
            return c.TryGetValue(tag, ref p) ? p?.Raw : null;
        }
    }
}
