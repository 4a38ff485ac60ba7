// Property descriptors: a MAPI property named by tag, by long id or by name in a property set, with
// a text form that Parse reads back whole.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;

namespace Orvane.Email.Mapi
{
    // Descriptors are values: equal when they name the same property (kind, key and type).
    public abstract class PropertyDescriptor : IEquatable<PropertyDescriptor>
    {
        private protected PropertyDescriptor(string canonicalName, string name, PropertyDataType dataType)
        {
            CanonicalName = canonicalName;
            Name = name;
            DataType = dataType;
        }

        public PropertyDataType DataType { get; }
        public bool MultipleValuesDataType => ((int)DataType & 0x1000) != 0;
        public string CanonicalName { get; }
        public string Name { get; }

        public static bool Use8BitStringAsUnicode { get; set; }

        // The catalogue's own descriptor when it knows the property, else a new one.
        public static PidTagPropertyDescriptor GetInstance(int id, PropertyDataType dataType) =>
            GetInstance(((long)(uint)id << 16) | (ushort)dataType);
        public static PidTagPropertyDescriptor GetInstance(long tag) =>
            KnownPropertyList.ByTag(tag) as PidTagPropertyDescriptor ?? new PidTagPropertyDescriptor(tag);
        public static PidLidPropertyDescriptor GetInstance(long lid, PropertyDataType dataType, Guid propertySet) =>
            KnownPropertyList.Catalogue.OfType<PidLidPropertyDescriptor>()
                .FirstOrDefault(d => d.LongId == lid && d.PropertySet == propertySet && d.DataType == dataType)
            ?? new PidLidPropertyDescriptor(lid, dataType, propertySet);
        public static PidNamePropertyDescriptor GetInstance(string name, PropertyDataType dataType, Guid propertySet) =>
            KnownPropertyList.Catalogue.OfType<PidNamePropertyDescriptor>()
                .FirstOrDefault(d => d.Name == name && d.PropertySet == propertySet && d.DataType == dataType)
            ?? new PidNamePropertyDescriptor(name, dataType, propertySet);
        // A property made from a descriptor keeps it; any other is described by its tag.
        public static PropertyDescriptor GetInstance(MapiProperty property) =>
            property == null ? throw new ArgumentNullException(nameof(property)) : property.Descriptor;

        // A catalogue row's canonical name, a bare tag, or the text form: "tag=0x0037001F",
        // "lid=0x8233;type=0x001F;set=<guid>" or
        // "string=Keywords;type=0x101F;set=<guid>", then "canonical=" and "name=" when given. Texts
        // are escaped, so any name reads back; a bare number is a tag.
        public static PropertyDescriptor Parse(string data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            string text = data.Trim();
            var row = KnownPropertyList.Catalogue.FirstOrDefault(d => d.CanonicalName == text);
            if (row != null) return row;  // a catalogue row by its canonical name ("PidTagSubject")
            if (Number(text, out long bare)) return GetInstance(bare);
            var fields = new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
            foreach (string part in text.Split(';'))
            {
                int eq = part.IndexOf('=');
                if (eq <= 0) throw Bad(data, $"'{part.Trim()}' is no key=value pair");
                string key = part.Substring(0, eq).Trim();
                if (fields.ContainsKey(key)) throw Bad(data, $"'{key}' is given twice");
                fields[key] = Uri.UnescapeDataString(part.Substring(eq + 1).Trim());
            }
            fields.TryGetValue("canonical", out string canonical);
            fields.TryGetValue("name", out string name);
            string Take(string key) => fields.TryGetValue(key, out string v)
                ? v : throw Bad(data, $"'{key}' is missing");
            long Num(string key) => Number(Take(key), out long v) ? v : throw Bad(data, $"'{key}' is no number");
            Guid Set() => Guid.TryParse(Take("set"), out Guid g) ? g : throw Bad(data, "'set' is no GUID");
            int kinds = (fields.ContainsKey("tag") ? 1 : 0) + (fields.ContainsKey("lid") ? 1 : 0) +
                        (fields.ContainsKey("string") ? 1 : 0);
            if (kinds != 1) throw Bad(data, "exactly one of 'tag', 'lid' and 'string' names the property");
            var known = new HashSet<string>(StringComparer.OrdinalIgnoreCase) { "canonical", "name", "tag", "lid",
                "string", "type", "set" };
            foreach (string key in fields.Keys)
                if (!known.Contains(key)) throw Bad(data, $"'{key}' is no key of a descriptor");
            if (fields.ContainsKey("tag"))
            {
                if (fields.ContainsKey("type") || fields.ContainsKey("set")) throw Bad(data,
                    "a tag holds its type and has no set");
                return new PidTagPropertyDescriptor(canonical, name, Num("tag"));
            }
            var type = (PropertyDataType)checked((int)Num("type"));
            if (fields.ContainsKey("lid")) return new PidLidPropertyDescriptor(canonical, name, Num("lid"), type,
                Set());
            if (name != null) throw Bad(data, "a named property's name is its 'string'");
            return new PidNamePropertyDescriptor(canonical, Take("string"), type, Set());
        }

        private static bool Number(string s, out long value)
        {
            if (s.StartsWith("0x", StringComparison.OrdinalIgnoreCase))
                return long.TryParse(s.Substring(2), NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture,
                    out value);
            return long.TryParse(s, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out value);
        }

        private static FormatException Bad(string data, string why) =>
            new FormatException($"'{data}' is no property descriptor: {why}");

        // The kind's own key fields, in text form.
        private protected abstract string Key();

        public override string ToString()
        {
            var s = new StringBuilder(Key());
            if (CanonicalName != null) s.Append(";canonical=").Append(Uri.EscapeDataString(CanonicalName));
            if (Name != null && this is not PidNamePropertyDescriptor)
                s.Append(";name=").Append(Uri.EscapeDataString(Name));
            return s.ToString();
        }

        private protected static string Hex(long v, int digits)
            => "0x" + v.ToString("X" + digits, CultureInfo.InvariantCulture);

        // One property, whatever it is called: the kind and its key decide.
        public virtual bool Equals(PropertyDescriptor other) =>
            other != null && other.GetType() == GetType() && other.Key() == Key();
        public override bool Equals(object obj) => Equals(obj as PropertyDescriptor);
        public override int GetHashCode() => Key().GetHashCode();
    }

    public sealed class PidTagPropertyDescriptor : PropertyDescriptor
    {
        public PidTagPropertyDescriptor(int id, PropertyDataType type) : this(null, null, id, type) { }
        public PidTagPropertyDescriptor(string canonicalName, int id, PropertyDataType type)
            : this(canonicalName, null, id, type) { }
        public PidTagPropertyDescriptor(string canonicalName, string name, int id, PropertyDataType type)
            : this(canonicalName, name, ((long)(uint)id << 16) | (ushort)type) { }
        public PidTagPropertyDescriptor(long tag) : this(null, null, tag) { }
        public PidTagPropertyDescriptor(string canonicalName, string name, long tag)
            : base(canonicalName, name, (PropertyDataType)(ushort)tag) { Tag = tag; }
        // The same with the type as its number, for callers that hold one.
        public PidTagPropertyDescriptor(int id, int type) : this(id, (PropertyDataType)type) { }
        public PidTagPropertyDescriptor(string canonicalName, string name, int id, int type)
            : this(canonicalName, name, id, (PropertyDataType)type) { }

        public int Id => unchecked((int)(Tag >> 16));
        public long Tag { get; }

        private protected override string Key() => "tag=" + Hex(Tag, 8);
    }

    public sealed class PidLidPropertyDescriptor : PropertyDescriptor
    {
        public PidLidPropertyDescriptor(long longId, PropertyDataType type, Guid propertySet)
            : this(null, null, longId, type, propertySet) { }
        public PidLidPropertyDescriptor(string canonicalName, long longId, PropertyDataType type, Guid propertySet)
            : this(canonicalName, null, longId, type, propertySet) { }
        public PidLidPropertyDescriptor(string canonicalName, string name, long longId, PropertyDataType type,
                                        Guid propertySet) : base(canonicalName, name, type)
        {
            LongId = longId;
            PropertySet = propertySet;
        }
        public PidLidPropertyDescriptor(string canonicalName, string name, long longId, int type, Guid propertySet)
            : this(canonicalName, name, longId, (PropertyDataType)type, propertySet) { }

        public long LongId { get; }
        public Guid PropertySet { get; }

        private protected override string Key() =>
            $"lid={Hex(LongId, 4)};type={Hex((int)DataType, 4)};set={PropertySet:D}";
    }

    public sealed class PidNamePropertyDescriptor : PropertyDescriptor
    {
        public PidNamePropertyDescriptor(string name, PropertyDataType type, Guid propertySet)
            : this(null, name, type, propertySet) { }
        public PidNamePropertyDescriptor(string canonicalName, string name, PropertyDataType type, Guid propertySet)
            : base(canonicalName, name ?? throw new ArgumentNullException(nameof(name)), type)
        {
            PropertySet = propertySet;
        }
        public PidNamePropertyDescriptor(string canonicalName, string name, int type, Guid propertySet)
            : this(canonicalName, name, (PropertyDataType)type, propertySet) { }

        public Guid PropertySet { get; }

        private protected override string Key() =>
            $"string={Uri.EscapeDataString(Name)};type={Hex((int)DataType, 4)};set={PropertySet:D}";
    }
}
