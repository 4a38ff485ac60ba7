// The MAPI property model: a tag-to-property store with typed reads that can report "no value", and
// the mapping of named properties (a property set with a long id or a name) to tags.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace Orvane.Email.Mapi
{
    // The value kinds of a tag's low 16 bits that the stand-in reads and writes.
    internal static class MapiTypes
    {
        public const int Short = 0x0002, Int32 = 0x0003, Float = 0x0004, Double = 0x0005, Currency = 0x0006,
            AppTime = 0x0007, Boolean = 0x000B, Object = 0x000D, Long = 0x0014, String8 = 0x001E, Unicode = 0x001F,
            SysTime = 0x0040, Guid = 0x0048, Binary = 0x0102, MultipleFlag = 0x1000, MultipleUnicode = 0x101F;

        public static int Of(long tag) => (int)(tag & 0xFFFF);
    }

    public class MapiProperty
    {
        private readonly object value;
        private readonly byte[] stored;  // the bytes it was made from, which Data gives back as they were
        private readonly PropertyDescriptor descriptor;  // the one it was made from, if any
        private readonly string name;

        public MapiProperty(long tag, byte[] data) { Tag = tag; value = Decode(tag, data); stored = data; }
        public MapiProperty(long tag) { Tag = tag; }
        public MapiProperty(PidTagPropertyDescriptor pd, object data)
        {
            descriptor = pd ?? throw new ArgumentNullException(nameof(pd));
            Tag = pd.Tag;
            value = Values(Fitted(pd, data));
        }
        // A long-id property has no tag of its own until a tag provider maps it: its id half is 0.
        public MapiProperty(PidLidPropertyDescriptor pd, object data)
        {
            descriptor = pd ?? throw new ArgumentNullException(nameof(pd));
            Tag = (ushort)pd.DataType;
            value = Values(Fitted(pd, data));
        }
        public MapiProperty(long tag, IList<object> values)
        {
            Tag = tag; value = values == null ? null : Values(new List<object>(values));
        }
        public MapiProperty(long tag, long signedParam, byte[] data) : this(tag, data) { IsSigned = signedParam != 0; }
        public MapiProperty(string name, long tag, long signedParam, byte[] data)
            : this(tag, signedParam, data) { this.name = name; }

        // A property holding a value of the model's own kind (string, int, long, short, bool, DateTime, ...).
        internal MapiProperty(long tag, object v, bool _) { Tag = tag; value = Values(v); }
        private protected MapiProperty(long tag, object v, PropertyDescriptor pd, string name)
        {
            Tag = tag;
            value = Values(pd == null ? v : Fitted(pd, v));
            descriptor = pd;
            this.name = name;
        }

        private static readonly HashSet<int> Checked = new()
        {
            MapiTypes.Short, MapiTypes.Int32, MapiTypes.Float, MapiTypes.Double, MapiTypes.Currency, MapiTypes.AppTime,
            0x000A, MapiTypes.Boolean, MapiTypes.Long, MapiTypes.String8, MapiTypes.Unicode, MapiTypes.SysTime,
            MapiTypes.Guid, MapiTypes.Binary,
        };

        // A value given for a descriptor is of the kind its type names, as the message object model
        // takes it: one of another kind is refused, never narrowed or read as text (None sets none).
        // Floating times stay times, as the store reads them.
        internal static object Fitted(PropertyDescriptor pd, object v)
        {
            int type = (int)pd.DataType;
            if (v == null || !Checked.Contains(type & ~MapiTypes.MultipleFlag))
                return v;
            object fitted;
            try
            {
                fitted = Msg.MsgTypes.Coerce(type, v);
            }
            catch (ArgumentException x)
            {
                throw new ArgumentException($"{pd.CanonicalName}: {x.Message}", "value");
            }
            catch (OverflowException x)
            {
                throw new OverflowException($"{pd.CanonicalName}: {x.Message}");
            }
            return (type & ~MapiTypes.MultipleFlag) == MapiTypes.AppTime ? v : fitted;
        }

        // Any list of values (a Python list or tuple arrives as a plain .NET list) is a multi-value. An
        // aware time (a DateTimeOffset) is held as its UTC instant, alone or in a list, as files hold times.
        internal static object Values(object v) => v switch
        {
            DateTimeOffset d => d.UtcDateTime,
            List<object> list when list.Any(x => x is DateTimeOffset) => list.Select(Instant).ToList(),
            List<object> => v,
            IList list and not byte[] => list.Cast<object>().Select(Instant).ToList(),
            _ => v,
        };

        private static object Instant(object v) => v is DateTimeOffset d ? d.UtcDateTime : v;

        // The bytes of a value as the kind its tag names (little-endian, times as file times); binary
        // and 8-bit text, and bytes too short for their kind, stay bytes.
        private protected static object Decode(long tag, byte[] d)
        {
            if (d == null) return null;
            switch (MapiTypes.Of(tag))
            {
                case MapiTypes.Short when d.Length >= 2: return BitConverter.ToInt16(d, 0);
                case MapiTypes.Int32 when d.Length >= 4: return BitConverter.ToInt32(d, 0);
                case MapiTypes.Float when d.Length >= 4: return BitConverter.ToSingle(d, 0);
                case MapiTypes.Double when d.Length >= 8: return BitConverter.ToDouble(d, 0);
                case MapiTypes.Currency when d.Length >= 8: return BitConverter.ToInt64(d, 0) / 10000m;
                case MapiTypes.AppTime when d.Length >= 8: return DateTime.FromOADate(BitConverter.ToDouble(d, 0));
                case MapiTypes.Boolean when d.Length >= 1: return d[0] != 0;
                case MapiTypes.Long when d.Length >= 8: return BitConverter.ToInt64(d, 0);
                case MapiTypes.SysTime when d.Length >= 8:
                    long t = BitConverter.ToInt64(d, 0);
                    return t >= 0 && t <= DateTime.MaxValue.ToFileTimeUtc() ? DateTime.FromFileTimeUtc(t) : d;
                case MapiTypes.Guid when d.Length >= 16: return new Guid(new ReadOnlySpan<byte>(d, 0, 16));
                case MapiTypes.Unicode: return Unterminated(Encoding.Unicode.GetString(d));
                default: return d;
            }
        }

        // A file's string ends in a NUL that is no part of the text.
        internal static string Unterminated(string s) => s.Length > 0 && s[^1] == '\0' ? s[..^1] : s;

        // 8-bit text in a code page, without its NUL; other bytes read in the code page as they are.
        internal static string Text8(long tag, byte[] b, int codepage)
        {
            string s = Encoding.GetEncoding(codepage).GetString(b);
            return MapiTypes.Of(tag) == MapiTypes.String8 ? Unterminated(s) : s;
        }

        // The collection that holds it, whose owner's code page its 8-bit text is in.
        internal MapiPropertyCollection Owner { get; set; }

        public long Tag { get; }
        public int DataType => MapiTypes.Of(Tag);
        public long Identifier => Tag >> 16;
        public string PropertyTagName => descriptor?.CanonicalName ?? "0x" + Tag.ToString("X8");
        public virtual string Name => name ?? descriptor?.Name ?? descriptor?.CanonicalName;
        public bool IsSigned { get; set; }
        public virtual bool IsNamed
            => descriptor is PidLidPropertyDescriptor || descriptor is PidNamePropertyDescriptor;
        // The one it was made from, else the catalogue's own where the catalogue knows the tag.
        public PropertyDescriptor Descriptor => descriptor ?? PropertyDescriptor.GetInstance(Tag);

        public byte[] Data => stored ?? value switch
        {
            byte[] b => b,
            string s => Encoding.Unicode.GetBytes(s),
            int i => BitConverter.GetBytes(i),
            long l => BitConverter.GetBytes(l),
            short h => BitConverter.GetBytes(h),
            float f => BitConverter.GetBytes(f),
            double x => BitConverter.GetBytes(x),
            decimal m => BitConverter.GetBytes(decimal.ToInt64(decimal.Round(m * 10000m))),
            bool f => new[] { (byte)(f ? 1 : 0) },
            DateTime d => BitConverter.GetBytes(d.ToFileTimeUtc()),
            Guid g => g.ToByteArray(),
            _ => null,
        };

        internal object Raw => value;
        private protected PropertyDescriptor MadeFrom => descriptor;

        // The entries of a multi-value property, a copy (the property is a value: none for a single value).
        public IList<object> MVEntries => value switch
        {
            IList<object> list => HandedCopies.Mark(new List<object>(list),
                "mv_entries is a copy of the property's values, which an edit of it would not change: " +
                "give the whole new list to set_property"),
            _ => null,
        };

        public string GetString() => value switch
        {
            string s => s,
            byte[] b when DataType == MapiTypes.String8
                => Text8(Tag, b, Owner?.Holder?.CodePage ?? MapiPropertyContainer.DefaultCodePage),
            byte[] b => Encoding.Unicode.GetString(b),
            IList<object> list => string.Join(";", list),
            _ => value?.ToString(),
        };
        public string GetString(int codepage) => value is byte[] b ? Text8(Tag, b, codepage) : GetString();
        public long GetLong() => Convert.ToInt64(Scalar() ?? 0L);
        public int GetInt32() => Convert.ToInt32(Scalar() ?? 0);
        public short GetShort() => Scalar() is short h ? h : unchecked((short)Convert.ToInt64(Scalar() ?? 0));
        public bool GetBoolean() => Convert.ToBoolean(Scalar() ?? false);
        public DateTime GetDateTime() => value is DateTime d ? d : default;
        public DateTime GetFloatingDate() => value switch
        {
            DateTime d => d,
            double oa => DateTime.FromOADate(oa),
            _ => default,
        };
        public decimal GetCurrency() => value is decimal m ? m : Convert.ToDecimal(Scalar() ?? 0m);
        public Guid GetGuid() => value switch
        {
            Guid g => g,
            string s => Guid.Parse(s),
            _ => Guid.Empty,
        };
        public double GetDouble() => Convert.ToDouble(Scalar() ?? 0.0);
        public float GetFloat() => Convert.ToSingle(Scalar() ?? 0f);
        public object GetValue() => value is IList<object>
            ? throw new NotSupportedException("the values of a multi-value property are its MVEntries")
            : value;

        // The value for a numeric read: bytes that no kind decoded are no number.
        private object Scalar() => value is byte[] || value is IList<object> || value is DateTime
            ? throw new InvalidCastException($"the property 0x{Tag:X8} holds no number")
            : value;

        public static MapiProperty CreateMapiPropertyFromLong(long tag, long data) => new MapiProperty(tag, data, true);
        public static MapiProperty CreateMapiPropertyFromLong(long tag, long data, long delimiter) =>
            new MapiProperty(tag, data, true);
        public static MapiProperty CreateMapiPropertyFromBytes(long tag, byte[] data) => new MapiProperty(tag, data);
        public static MapiProperty CreateMapiPropertyFromDateTime(long tag, DateTime data)
            => new MapiProperty(tag, data, true);

        public override string ToString() => $"0x{Tag:X8}: {GetValueText()}";
        private string GetValueText() => value switch
        {
            null => "(none)",
            byte[] b => Convert.ToHexString(b),
            IList<object> list => "[" + string.Join(", ", list) + "]",
            _ => value.ToString(),
        };
    }

    // The kinds of a named property's key.
    internal static class NamedKinds
    {
        public const int Numerical = 0, String = 1;
    }

    // A property named by a property set with a long id or a name; its tag is the one a mapping gave.
    public class MapiNamedProperty : MapiProperty
    {
        private readonly long longId;

        public MapiNamedProperty() : base(0, null, null, null) { }
        public MapiNamedProperty(long propertyTag, string nameIdentifier, Guid propertyGuid, byte[] propertyValue)
            : base(propertyTag, propertyValue)
        {
            Kind = NamedKinds.String;
            NameId = nameIdentifier;
            Guid = propertyGuid;
        }
        public MapiNamedProperty(long propertyTag, long nameIdentifier, Guid propertyGuid, byte[] propertyValue)
            : base(propertyTag, propertyValue)
        {
            Kind = NamedKinds.Numerical;
            longId = nameIdentifier;
            NameId = "0x" + nameIdentifier.ToString("X4");
            Guid = propertyGuid;
        }
        public MapiNamedProperty(INamedPropertyTagProvider tagProvider, PidLidPropertyDescriptor pd, object data)
            : base(NamedTags.For(tagProvider, pd), data, pd, null)
        {
            Kind = NamedKinds.Numerical;
            longId = pd.LongId;
            NameId = "0x" + pd.LongId.ToString("X4");
            Guid = pd.PropertySet;
        }
        public MapiNamedProperty(INamedPropertyTagProvider tagProvider, PidNamePropertyDescriptor pd, object data)
            : base(NamedTags.For(tagProvider, pd), data, pd, null)
        {
            Kind = NamedKinds.String;
            NameId = pd.Name;
            Guid = pd.PropertySet;
        }

        // A property of a store seen with the key its tag is mapped to.
        internal MapiNamedProperty(long tag, object raw, NamedKey key) : base(tag, raw, null, null)
        {
            Kind = key.IsName ? NamedKinds.String : NamedKinds.Numerical;
            longId = key.IsName ? 0 : key.LongId;
            NameId = key.IsName ? key.Name : "0x" + key.LongId.ToString("X4");
            Guid = key.Set;
        }

        // The long id as text for a numerical key, the name for a string key.
        public string NameId { get; }

        // A string key is the property's name.
        public override string Name => base.Name ?? (Kind == NamedKinds.String ? NameId : null);
        public int Kind { get; }
        public string Oom => MadeFrom?.CanonicalName;
        public Guid Guid { get; }
        public override bool IsNamed => true;

        // Its key, when it has one to map (a string kind needs its name).
        internal NamedKey? Key => Kind == NamedKinds.Numerical ? NamedKey.Of(Guid, longId)
            : NameId != null ? NamedKey.Of(Guid, NameId) : null;
    }

    // An embedded object (a message or an OLE document) held as a property; its own properties are
    // those of the object.
    public partial class MapiObjectProperty : MapiProperty
    {
        private readonly MapiPropertyContainer embedded;

        internal MapiObjectProperty(long tag, MapiPropertyContainer embedded, bool isOutlookMessage,
            string documentName)
            : base(tag, null, null, null)
        {
            this.embedded = embedded ?? throw new ArgumentNullException(nameof(embedded));
            IsOutlookMessage = isOutlookMessage;
            DocumentName = documentName;
        }
        internal MapiObjectProperty() : this(MapiTypes.Object, new MapiPropertyContainer(), false, null) { }

        internal MapiPropertyContainer Embedded => embedded;
        public bool IsOutlookMessage { get; }
        public string DocumentName { get; }
        public MapiPropertyCollection Properties => embedded.Properties;
    }

    // ---------------------------------------------------------------------------------- named tags

    // A named property's key: its property set and a long id or (never both) a name.
    internal readonly struct NamedKey : IEquatable<NamedKey>
    {
        private NamedKey(Guid set, long longId, string name) { Set = set; LongId = longId; Name = name; }

        public static NamedKey Of(Guid set, long longId) => new NamedKey(set, longId, null);
        public static NamedKey Of(Guid set, string name) =>
            new NamedKey(set, -1, name ?? throw new ArgumentNullException(nameof(name)));

        public Guid Set { get; }
        public long LongId { get; }
        public string Name { get; }  // null for a long id; names are case-sensitive
        public bool IsName => Name != null;

        public bool Equals(NamedKey o) => Set == o.Set && LongId == o.LongId && Name == o.Name;
        public override bool Equals(object obj) => obj is NamedKey k && Equals(k);
        public override int GetHashCode() => HashCode.Combine(Set, LongId, Name);
        public override string ToString() => IsName ? $"{Set:B} '{Name}'" : $"{Set:B} 0x{LongId:X4}";
    }

    // Keys to property ids from 0x8000 up: the same id for the same key as long as the map lives. A tag
    // asked without a type takes the type the key was first mapped with.
    internal sealed class NamedPropertyMap
    {
        public const int FirstId = 0x8000, LastId = 0xFFFE;

        private readonly Dictionary<NamedKey, (int Id, int Type)> ids = new Dictionary<NamedKey, (int, int)>();
        private readonly SortedDictionary<int, NamedKey> keys = new SortedDictionary<int, NamedKey>();
        private readonly HashSet<int> generated = new HashSet<int>();  // ids handed out without a key

        private static long TagOf(int id, int type) => ((long)id << 16) | (uint)(type & 0xFFFF);

        private bool Used(int id) => keys.ContainsKey(id) || generated.Contains(id);

        public int NextFreeId()
        {
            for (int id = FirstId; id <= LastId; id++)
                if (!Used(id)) return id;
            throw new InvalidOperationException("no named property id is left");
        }

        public long Generate(int type)
        {
            int id = NextFreeId();
            generated.Add(id);
            return TagOf(id, type);
        }

        public long TagFor(NamedKey key, int? type)
        {
            if (!ids.TryGetValue(key, out var entry))
            {
                entry = (NextFreeId(), type ?? 0);
                ids[key] = entry;
                keys[entry.Id] = key;
            }
            return TagOf(entry.Id, type ?? entry.Type);
        }

        public bool TryFind(NamedKey key, int type, out long tag)
        {
            bool found = ids.TryGetValue(key, out var entry);
            tag = found ? TagOf(entry.Id, type) : 0;
            return found;
        }

        public bool TryKeyOf(long tag, out NamedKey key) => keys.TryGetValue((int)((tag >> 16) & 0xFFFF), out key);

        // Records a mapping that a property already has: its id must be a named one that no other key holds.
        public void Map(long tag, NamedKey key)
        {
            long idPart = tag >> 16;
            if (idPart < FirstId || idPart > LastId)
                throw new ArgumentException(
                    $"0x{tag:X8} is no named property tag (its id is below 0x8000 or above 0xFFFE)");
            int id = (int)idPart;
            if (keys.TryGetValue(id, out NamedKey held) && !held.Equals(key))
                throw new ArgumentException($"the property id 0x{id:X4} is mapped to {held} already");
            if (ids.TryGetValue(key, out var other) && other.Id != id)
                throw new ArgumentException($"{key} is mapped to the property id 0x{other.Id:X4} already");
            ids[key] = (id, MapiTypes.Of(tag));
            keys[id] = key;
            generated.Remove(id);
        }

        public IEnumerable<KeyValuePair<int, NamedKey>> Entries => keys;

        // An id that a property holds without a key (one read back from a file) is not handed out again.
        public void Reserve(long tag)
        {
            int id = (int)((tag >> 16) & 0xFFFF);
            if (id >= FirstId && id <= LastId && !keys.ContainsKey(id))
                generated.Add(id);
        }
    }

    internal static class NamedTags
    {
        // The tag a provider gives a descriptor's key; a provider that maps by long id or name alone
        // answers for its own property set.
        public static long For(INamedPropertyTagProvider provider, PidLidPropertyDescriptor pd)
        {
            if (provider == null) throw new ArgumentNullException("tagProvider");
            if (pd == null) throw new ArgumentNullException(nameof(pd));
            if (provider is MapiPropertyCollection c) return c.Named.TagFor(NamedKey.Of(pd.PropertySet, pd.LongId),
                (int)pd.DataType);
            return (provider.GetTagFromNamedProperty(pd.LongId) & ~0xFFFFL) | (ushort)pd.DataType;
        }

        public static long For(INamedPropertyTagProvider provider, PidNamePropertyDescriptor pd)
        {
            if (provider == null) throw new ArgumentNullException("tagProvider");
            if (pd == null) throw new ArgumentNullException(nameof(pd));
            if (provider is MapiPropertyCollection c) return c.Named.TagFor(NamedKey.Of(pd.PropertySet, pd.Name),
                (int)pd.DataType);
            return (provider.GetTagFromNamedProperty(pd.Name) & ~0xFFFFL) | (ushort)pd.DataType;
        }
    }

    // ---------------------------------------------------------------------------------- the store

    // Objects that map named properties to tags of their own.
    public interface INamedPropertyTagProvider
    {
        long GenerateNamedPropertyTag(PropertyDataType dataType);
        long GenerateNamedPropertyTag(MapiPropertyType dataType);
        long GenerateNamedPropertyTag(long dataType);
        long GetTagFromNamedProperty(long lId);
        long GetTagFromNamedProperty(string name);
    }

    // Properties keyed by tag, in tag order, with the named-property mapping of their owner.
    public partial class MapiPropertyCollection : IEnumerable<MapiProperty>, INamedPropertyTagProvider
    {
        private SortedDictionary<long, MapiProperty> _items;
        // The properties as a file held them, not yet made objects: until one is asked for or a change
        // comes, the collection reads them from there.
        private BagProperties _read;
        private NamedPropertyMap _named;

        private SortedDictionary<long, MapiProperty> ByTag
        {
            get
            {
                if (_read != null)
                {
                    var made = new SortedDictionary<long, MapiProperty>();
                    foreach (var p in _read)
                        made[p.Key] = new MapiProperty(p.Key, p.Value, true) { Owner = this };
                    (_items, _read) = (made, null);
                }
                return _items ??= new SortedDictionary<long, MapiProperty>();
            }
        }

        // The properties of a file, over those the collection holds: kept as read where it holds none.
        internal void Load(BagProperties read)
        {
            if (read.Count == 0)
                return;
            if (Count == 0)
                _read = read.Copy();
            else
                foreach (var p in read)
                    ByTag[p.Key] = new MapiProperty(p.Key, p.Value, true) { Owner = this };
            foreach (long tag in read.Keys)
                if (ModelTags.IsNamed(tag))
                    Named.Reserve(tag);  // a generated tag stays its property's
        }

        // The properties in the form a file holds them: as read while nothing changed them.
        internal BagProperties Stored()
        {
            if (_read != null)
                return _read.Copy();
            var stored = new BagProperties();
            foreach (MapiProperty p in ByTag.Values)
                if (p.Raw != null)
                    stored[p.Tag] = p.Raw;
            return stored;
        }

        internal object GetRaw(long tag)
        {
            if (_read != null)
                return _read.TryGetValue(tag, out object v) ? MapiProperty.Values(v) : null;
            return _items != null && _items.TryGetValue(tag, out MapiProperty p) ? p?.Raw : null;
        }

        // The property set of the long ids and names that the provider's own members map.
        public static readonly Guid DefaultPropertySet = new Guid("6f72760a-6e65-4d61-9000-6e616d656470");
        public const int FirstNamedId = NamedPropertyMap.FirstId;

        internal NamedPropertyMap Named => _named ??= new NamedPropertyMap();

        public long GetTagFromNamedProperty(Guid propertySet, long lId, int dataType) =>
            Named.TagFor(NamedKey.Of(propertySet, lId), dataType);
        public long GetTagFromNamedProperty(Guid propertySet, string name, int dataType) =>
            Named.TagFor(NamedKey.Of(propertySet, name), dataType);

        public long GenerateNamedPropertyTag(PropertyDataType dataType) => Named.Generate((int)dataType);
        public long GenerateNamedPropertyTag(MapiPropertyType dataType) => Named.Generate((int)dataType);
        public long GenerateNamedPropertyTag(long dataType) => Named.Generate(checked((int)dataType));
        public long GetTagFromNamedProperty(long lId) => Named.TagFor(NamedKey.Of(DefaultPropertySet, lId), null);
        public long GetTagFromNamedProperty(string name) => Named.TagFor(NamedKey.Of(DefaultPropertySet, name), null);

        // A named property added keeps its key in the mapping, so that its descriptor finds it again.
        public void Add(long key, MapiProperty value)
        {
            if (value == null) throw new ArgumentNullException(nameof(value));
            if (value is MapiNamedProperty n && n.Tag == key && n.Key is NamedKey k &&
                n.Tag >> 16 >= NamedPropertyMap.FirstId && n.Tag >> 16 <= NamedPropertyMap.LastId)
                Named.Map(n.Tag, k);
            value.Owner = this;
            ByTag[key] = value;
        }
        public void Add(MapiProperty value) => Add(value?.Tag ?? throw new ArgumentNullException(nameof(value)), value);
        public bool Remove(long key) => ByTag.Remove(key);
        public bool Remove(PropertyDescriptor pd) => TagOf(pd, out long tag) && ByTag.Remove(tag);
        public MapiProperty GetProperty(PropertyDescriptor pd)
            => TagOf(pd, out long tag) && ByTag.TryGetValue(tag, out var p) ? p : null;
        public bool ContainsKey(long key) => _read?.ContainsKey(key) ?? _items?.ContainsKey(key) ?? false;
        public bool TryGetValue(long key, ref MapiProperty value)
        {
            bool found = ByTag.TryGetValue(key, out var p);
            value = p;
            return found;
        }
        public void Clear()
        {
            _read = null;
            _items?.Clear();  // its views stay live
        }
        // A live view of the tags, which reads them without making the properties objects.
        public ICollection<long> Keys => _tags ??= HandedCopies.Mark(new TagView(this),
            "keys is a view of the collection's tags: change the collection itself (add, remove, clear)");

        private TagView _tags;

        private sealed class TagView : ICollection<long>, ICollection
        {
            private readonly MapiPropertyCollection _of;

            public TagView(MapiPropertyCollection of) => _of = of;

            public int Count => _of.Count;
            public bool IsReadOnly => true;
            public bool Contains(long tag) => _of.ContainsKey(tag);

            public IEnumerator<long> GetEnumerator() =>
                (_of._read?.Keys ?? _of._items?.Keys ?? (IEnumerable<long>)Array.Empty<long>()).GetEnumerator();

            IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();

            public void CopyTo(long[] array, int index)
            {
                foreach (long tag in this)
                    array[index++] = tag;
            }

            void ICollection.CopyTo(Array array, int index)
            {
                foreach (long tag in this)
                    array.SetValue(tag, index++);
            }

            bool ICollection.IsSynchronized => false;
            object ICollection.SyncRoot => this;

            public void Add(long tag) => throw ReadOnly();
            public bool Remove(long tag) => throw ReadOnly();
            public void Clear() => throw ReadOnly();

            private static NotSupportedException ReadOnly()
                => new("the tags are a view of the collection: change the collection");
        }
        public ICollection<MapiProperty> Values => HandedCopies.Mark(ByTag.Values,
            "values is a view of the collection's properties: change the collection itself (add, remove, clear)");
        public int Count => _read?.Count ?? _items?.Count ?? 0;
        public bool IsReadOnly => false;

        // By tag, as a dictionary: an absent tag is no item, and assignment sets the tag's property.
        public MapiProperty this[long tag]
        {
            get => ByTag.TryGetValue(tag, out var p)
                ? p : throw new KeyNotFoundException($"no property has the tag 0x{tag:X8}");
            set
            {
                (value ?? throw new ArgumentNullException(nameof(value))).Owner = this;
                ByTag[tag] = value;
            }
        }

        // The object that holds the collection, whose code page its 8-bit text is in; none for a
        // collection of its own.
        internal MapiPropertyContainer Holder { get; set; }

        // The tag a descriptor names here: a tag descriptor its own, a named one only when mapped.
        internal bool TagOf(PropertyDescriptor pd, out long tag)
        {
            switch (pd)
            {
                case null: throw new ArgumentNullException(nameof(pd));
                case PidTagPropertyDescriptor t: tag = t.Tag; return true;
                case PidLidPropertyDescriptor l:
                    return Named.TryFind(NamedKey.Of(l.PropertySet, l.LongId), (int)l.DataType, out tag);
                case PidNamePropertyDescriptor n:
                    return Named.TryFind(NamedKey.Of(n.PropertySet, n.Name), (int)n.DataType, out tag);
                default: tag = 0; return false;
            }
        }

        public IEnumerator<MapiProperty> GetEnumerator() => ByTag.Values.GetEnumerator();
        IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();

        public override string ToString() => $"{Count} properties";
    }

    // Every MAPI object that holds properties: typed reads by tag over its collection.
    public class MapiPropertyContainer
    {
        public MapiPropertyContainer() { }
        // A container over another's properties (a property stream, a named-property mapping).
        private protected MapiPropertyContainer(MapiPropertyCollection properties)
        {
            _properties = properties ?? throw new ArgumentNullException(nameof(properties));
            _properties.Holder ??= this;
        }

        internal const int DefaultCodePage = 1252;
        internal const long MessageCodePage = 0x3FFD0003, InternetCodePage = 0x3FDE0003;

        private MapiPropertyCollection _properties;

        // Made when first asked for: a row read with no properties holds none.
        public MapiPropertyCollection Properties => _properties ??= new MapiPropertyCollection { Holder = this };

        // The code page of the object's 8-bit text: the one its store names (the message's, else the
        // Internet one), else windows-1252, as stores without one write theirs.
        public int CodePage => (Find(MessageCodePage) as int?) ?? (Find(InternetCodePage) as int?) ?? DefaultCodePage;

        private object Find(long tag)
            => _properties != null && _properties.ContainsKey(tag) ? _properties.GetRaw(tag) : null;

        // A named descriptor is mapped first, so that setting a named property gives it a tag.
        public void SetProperty(PropertyDescriptor pd, object value)
        {
            switch (pd)
            {
                case null: throw new ArgumentNullException(nameof(pd));
                case PidTagPropertyDescriptor t:
                    Properties.Add(new MapiProperty(t.Tag, MapiProperty.Fitted(t, value), true)); break;
                case PidLidPropertyDescriptor l: Properties.Add(new MapiNamedProperty(Properties, l, value)); break;
                case PidNamePropertyDescriptor n: Properties.Add(new MapiNamedProperty(Properties, n, value)); break;
                default: throw new ArgumentException("the descriptor names no property");
            }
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
            byte[] b when MapiTypes.Of(tag) == MapiTypes.Unicode
                => MapiProperty.Unterminated(Encoding.Unicode.GetString(b)),
            byte[] b => MapiProperty.Text8(tag, b, codepage),
            null => null,
            object o => o.ToString(),
        };

        public MapiProperty GetProperty(PropertyDescriptor pd) => Properties.GetProperty(pd);
        public byte[] TryGetPropertyData(long tag) => Find(tag) as byte[];
        public byte[] GetPropertyBytes(long tag) => Find(tag) as byte[];
        public int? GetPropertyInt32(long tag) => Number(tag) is object o ? Convert.ToInt32(o) : null;
        public long? GetPropertyLong(long tag) => Number(tag) is object o ? Convert.ToInt64(o) : null;
        public short? GetPropertyShort(long tag)
            => Number(tag) is object o ? unchecked((short)Convert.ToInt64(o)) : null;
        public bool? GetPropertyBoolean(long tag) => Number(tag) is object o ? Convert.ToBoolean(o) : null;
        public DateTime? GetPropertyDateTime(long key) => Find(key) is DateTime d ? d : null;
        public bool IsStoreUnicodeOk() => true;

        private object Number(long tag)
            => Find(tag) is object o && !(o is DateTime) && !(o is IList) && !(o is Guid) ? o : null;

        // The try-gets leave the value as it came in when the property is missing.
        public bool TryGetPropertyDateTime(long tag, ref DateTime value)
        {
            if (Find(tag) is not DateTime d) return false;
            value = d;
            return true;
        }
        public bool TryGetPropertyLong(long tag, ref long value)
        {
            if (Number(tag) is not object o || o is string || o is byte[]) return false;
            value = Convert.ToInt64(o);
            return true;
        }
        public bool TryGetPropertyInt32(long tag, ref int value)
        {
            if (Number(tag) is not object o || o is string || o is byte[]) return false;
            value = Convert.ToInt32(o);
            return true;
        }

        // Properties by tag, for the model's own members (follow-up flags and the like).
        internal object Raw(long tag) => Find(tag);
        internal void Put(long tag, object value) => Properties.Add(new MapiProperty(tag, value, true));
    }

}
