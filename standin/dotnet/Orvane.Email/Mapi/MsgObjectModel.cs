// The MSG object model: a message object whose properties, recipients and attachments are entities
// in list collections; each recipient and attachment owns a property collection, an attachment may
// hold an embedded message. The tree maps one to one onto the stand-in's message container.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;

namespace Orvane.Email.Mapi.Msg
{
    public static class MapiGuidConstants
    {
        // The MAPI property sets of tagged properties and of public string-named properties.
        public static global::System.Guid PS_MAPI => new global::System.Guid("00020328-0000-0000-c000-000000000046");
        public static global::System.Guid PS_PUBLIC_STRINGS =>
            new global::System.Guid("00020329-0000-0000-c000-000000000046");
    }

    public interface IMessageObjectPropertyContainer
    {
        MessageObjectPropertiesCollection Properties { get; }
    }

    // The value kinds of a property type (the low 16 bits of its tag).
    internal static class MsgTypes
    {
        public const int None = 0x0000, Short = 0x0002, Long = 0x0003, Float = 0x0004, Double = 0x0005,
            Currency = 0x0006, AppTime = 0x0007, Error = 0x000A, Boolean = 0x000B, Object = 0x000D,
            LongLong = 0x0014, String8 = 0x001E, Unicode = 0x001F, SysTime = 0x0040, Clsid = 0x0048,
            Binary = 0x0102, Multi = 0x1000;

        public static bool IsDefined(int type) => Enum.IsDefined(typeof(MapiType), type);

        // Fixed-size values, kept inline in a property stream.
        public static bool IsAtomic(int type) => type switch
        {
            Short or Long or Float or Double or Currency or AppTime or Error or Boolean or LongLong or SysTime => true,
            _ => false,
        };

        // As Python names the member: MvLong is MV_LONG.
        public static string Name(int type)
        {
            string name = Enum.GetName(typeof(MapiType), type);
            if (name == null) return "0x" + type.ToString("X4");
            var text = new StringBuilder();
            for (int i = 0; i < name.Length; i++)
            {
                if (i > 0 && char.IsUpper(name[i]) && char.IsLower(name[i - 1])) text.Append('_');
                text.Append(char.ToUpperInvariant(name[i]));
            }
            return text.ToString();
        }

        // A value as the kind the type names; a value of another kind is refused, never narrowed.
        public static object Coerce(int type, object v)
        {
            if ((type & Multi) != 0)
            {
                if (v == null) return null;
                if (v is string || v is byte[] || v is not IEnumerable items)
                    throw new ArgumentException($"a {Name(type)} property takes a list of values, not {Kind(v)}");
                var list = new List<object>();
                foreach (object item in items)
                {
                    try
                    {
                        list.Add(CoerceOne(type & ~Multi, item ?? throw new ArgumentException("it is None")));
                    }
                    catch (Exception e) when (e is ArgumentException or OverflowException)
                    {
                        string why = $"item {list.Count} of a {Name(type)} property: {e.Message}";
                        throw e is OverflowException ? new OverflowException(why) : new ArgumentException(why);
                    }
                }
                return list;
            }
            if (v == null)
            {
                if (IsAtomic(type)) throw new ArgumentNullException("value", $"a {Name(type)} property needs a value");
                return null;
            }
            return CoerceOne(type, v);
        }

        private static object CoerceOne(int type, object v)
        {
            switch (type)
            {
                case Short: return (short)InRange(type, v, short.MinValue, short.MaxValue);
                case Long: case Error: return (int)InRange(type, v, int.MinValue, int.MaxValue);
                case LongLong: return Integer(type, v);
                case Float: return (float)Real(type, v);
                case Double: return Real(type, v);
                case AppTime: return v is DateTime d ? d.ToOADate() : Real(type, v);
                case Currency: return v is decimal m ? m : (decimal)Integer(type, v);
                case Boolean: return v is bool b ? b : throw Refused(type, v);
                case Unicode: case String8: return v as string ?? throw Refused(type, v);
                case Binary: case Object: return v as byte[] ?? throw Refused(type, v);
                case SysTime:
                    return v switch
                    {
                        DateTime t => t.Kind == DateTimeKind.Local ? t.ToUniversalTime() : t,
                        DateTimeOffset o => o.UtcDateTime,
                        _ => throw Refused(type, v),
                    };
                case Clsid:
                    return v switch
                    {
                        global::System.Guid g => g,
                        byte[] { Length: 16 } raw => new global::System.Guid(raw),
                        _ => throw Refused(type, v),
                    };
                case None: throw new ArgumentException("a property of type NONE holds no value");
                default: throw new ArgumentException($"property type {Name(type)} holds no values here");
            }
        }

        private static long Integer(int type, object v) => v switch
        {
            bool => throw Refused(type, v),
            int i => i,
            long l => l,
            short h => h,
            ulong u when u <= long.MaxValue => (long)u,
            ulong => throw new OverflowException($"{v} does not fit a {Name(type)} property"),
            uint u => u,
            _ => throw Refused(type, v),
        };

        private static long InRange(int type, object v, long min, long max)
        {
            long x = Integer(type, v);
            return x >= min && x <= max ? x : throw new OverflowException($"{x} does not fit a {Name(type)} property");
        }

        private static double Real(int type, object v) => v switch
        {
            double d => d,
            float f => f,
            int i => i,
            long l => l,
            decimal m => (double)m,
            _ => throw Refused(type, v),
        };

        private static Exception Refused(int type, object v) =>
            new ArgumentException($"a {Name(type)} property cannot hold {Kind(v)}");

        private static string Kind(object v) => v == null ? "None" : v.GetType().Name;

        public static string Text(object v) => v switch
        {
            null => null,
            string s => s,
            byte[] b => Convert.ToHexString(b),
            bool b => b ? "True" : "False",
            DateTime t => t.ToString("o", CultureInfo.InvariantCulture),
            global::System.Guid g => g.ToString("D"),
            float f => f.ToString("R", CultureInfo.InvariantCulture),
            double d => d.ToString("R", CultureInfo.InvariantCulture),
            IFormattable f => f.ToString(null, CultureInfo.InvariantCulture),
            IEnumerable<object> items => "[" + string.Join("; ", items.Select(Text)) + "]",
            _ => v.ToString(),
        };

        public static bool Same(object a, object b) => (a, b) switch
        {
            (null, null) => true,
            (byte[] x, byte[] y) => x.AsSpan().SequenceEqual(y),
            (List<object> x, List<object> y) => x.Count == y.Count && x.Zip(y).All(p => Same(p.First, p.Second)),
            _ => Equals(a, b),
        };

        public static int Hash(object v) => v switch
        {
            null => 0,
            byte[] b => b.Length == 0 ? 1 : b.Length * 31 + b[0],
            List<object> l => l.Count,
            _ => v.GetHashCode(),
        };
    }

    // One property: its tag (id and type), flags and value; a named one (id 0x8000 up) also carries
    // its property set with a numeric id or a string name.
    public class MessageObjectProperty : IComparable<MessageObjectProperty>, IComparable
    {
        private object value;
        private NamedPropertyKind kind;

        public MessageObjectProperty(long propertyTag, MapiPropertyFlags flags, object value)
        {
            if (propertyTag < 0 || propertyTag > uint.MaxValue)
                throw new ArgumentOutOfRangeException(nameof(propertyTag), propertyTag,
                    "a property tag is 32 bits: an id and a type of 16 bits each");
            int type = (int)(propertyTag & 0xFFFF);
            if (!MsgTypes.IsDefined(type))
                throw new ArgumentException($"tag 0x{propertyTag:X8} names no property type (0x{type:X4})");
            PropertyTag = propertyTag;
            Flags = CheckFlags(flags);
            this.value = MsgTypes.Coerce(type, value);
        }

        public MessageObjectProperty(int id, MapiType type, MapiPropertyFlags flags, object value)
            : this(IdTag(id, type), flags, value) { }

        private MessageObjectProperty(long tag, MapiPropertyFlags flags, object raw, bool _)
        {
            PropertyTag = tag;
            Flags = flags;
            value = raw;
        }

        // A property read from a file: its value as its type names it where it can be, else as it came,
        // so that a file round-trips whatever it holds.
        internal static MessageObjectProperty Restored(long tag, MapiPropertyFlags flags, object raw)
        {
            int type = (int)(tag & 0xFFFF);
            try
            {
                if (MsgTypes.IsDefined(type)) raw = MsgTypes.Coerce(type, raw);
            }
            catch (Exception e) when (e is ArgumentException or OverflowException or InvalidCastException)
            {
            }
            return new MessageObjectProperty(tag, flags, raw, true);
        }

        private static long IdTag(int id, MapiType type)
        {
            if (id < 0 || id > 0xFFFF)
                throw new ArgumentOutOfRangeException(nameof(id), id, "a property id is 16 bits");
            if (!MsgTypes.IsDefined((int)type))
                throw new ArgumentException($"0x{(int)type:X} is no MapiType", nameof(type));
            return ((long)id << 16) | (uint)(int)type;
        }

        private static MapiPropertyFlags CheckFlags(MapiPropertyFlags f) =>
            ((int)f & ~7) == 0 ? f : throw new ArgumentOutOfRangeException("flags", f, "unknown property flags");

        public MapiType PropertyType => (MapiType)(int)(PropertyTag & 0xFFFF);
        public MapiPropertyFlags Flags { get; }
        public int Id => (int)((PropertyTag >> 16) & 0xFFFF);
        public long PropertyTag { get; }
        public global::System.Guid Guid { get; set; }
        public NamedPropertyKind PropertyKind
        {
            get => kind;
            set => kind = Enum.IsDefined(value) ? value
                : throw new ArgumentOutOfRangeException(nameof(value), value, "unknown named-property kind");
        }
        public string Name { get; set; }
        public uint NameId { get; set; }
        public bool Named => Id >= 0x8000;
        public bool Atomic => MsgTypes.IsAtomic((int)PropertyType);

        public object Value
        {
            get => value is List<object>
                ? throw new NotSupportedException(
                    $"the multi-valued property 0x{PropertyTag:X8} has no single Python value; "
                    + "read to_string_representation")
                : value;
            set => this.value = MsgTypes.Coerce((int)PropertyType, value);
        }

        internal object Raw => value;

        public int ToInt() => value switch
        {
            short h => h,
            int i => i,
            bool b => b ? 1 : 0,
            long l => l >= int.MinValue && l <= int.MaxValue ? (int)l
                : throw new OverflowException($"the value {l} of property 0x{PropertyTag:X8} does not fit in 32 bits"),
            _ => throw NotA("an integer"),
        };

        public DateTime ToDateTime() => value switch
        {
            DateTime t => t,
            double d when (int)PropertyType == MsgTypes.AppTime => DateTime.FromOADate(d),
            _ => throw NotA("a time"),
        };

        public string ToStringRepresentation() => MsgTypes.Text(value);

        public global::System.Guid ToGuid() => value switch
        {
            global::System.Guid g => g,
            byte[] { Length: 16 } b => new global::System.Guid(b),
            _ => throw NotA("a GUID"),
        };

        private InvalidCastException NotA(string what) =>
            new InvalidCastException(
                $"property 0x{PropertyTag:X8} ({MsgTypes.Name((int)PropertyType)}) holds no {what}");

        // Value-like: the same tag, flags, value and name compare equal.
        public override bool Equals(object obj) => obj is MessageObjectProperty p && p.PropertyTag == PropertyTag &&
            p.Flags == Flags && MsgTypes.Same(p.value, value) && p.Guid == Guid && p.kind == kind && p.Name == Name &&
            p.NameId == NameId;

        public override int GetHashCode() => HashCode.Combine(PropertyTag, Flags, MsgTypes.Hash(value));

        // By id, then by type: the order of a property stream.
        public int CompareTo(MessageObjectProperty other) =>
            other == null ? 1 : (Id, (int)PropertyType).CompareTo((other.Id, (int)other.PropertyType));

        int IComparable.CompareTo(object obj) => obj is MessageObjectProperty p || obj == null
            ? CompareTo((MessageObjectProperty)obj)
            : throw new ArgumentException("a property compares only with a property");

        public override string ToString()
        {
            string text = MsgTypes.Text(value);
            return $"0x{PropertyTag:X8} {MsgTypes.Name((int)PropertyType)}" +
                   (value is string ? $" '{text}'" : text == null ? "" : " " + text);
        }
    }

    public class MessageObjectPropertyComparerById : IComparer<MessageObjectProperty>
    {
        public MessageObjectPropertyComparerById() { }

        // Nothing sorts first; otherwise by id alone.
        public int Compare(MessageObjectProperty x, MessageObjectProperty y) =>
            x == null ? (y == null ? 0 : -1) : y == null ? 1 : x.Id.CompareTo(y.Id);
    }

    public class MessageObjectPropertiesCollection : List<MessageObjectProperty>
    {
        public MessageObjectPropertiesCollection() { }

        public MessageObjectProperty TryGetValue(long propertyTag)
            => Find(p => p != null && p.PropertyTag == propertyTag);

        internal object Get(long tag) => TryGetValue(tag)?.Raw;

        public override string ToString() => $"{Count} properties";
    }

    // Custom storage of an attachment (an OLE object's own streams), kept as named streams.
    public class CustomAttachmentStorage
    {
        public CustomAttachmentStorage() { }

        internal SortedDictionary<string, byte[]> Streams { get; } =
            new SortedDictionary<string, byte[]>(StringComparer.Ordinal);

        public override string ToString() => $"custom storage of {Streams.Count} streams";
    }

    public class MessageObjectRecipientEntity : IMessageObjectPropertyContainer, IComparable
    {
        internal const long DisplayName = 0x3001001F, EmailAddress = 0x3003001F;

        public MessageObjectRecipientEntity() { }

        // Named-property mappings read from a file that no property uses: written back as they came.
        internal List<NamedEntry> KeptNamed { get; } = new List<NamedEntry>();

        public MessageObjectPropertiesCollection Properties { get; } = new MessageObjectPropertiesCollection();

        private string Text(long tag) => Properties.Get(tag) as string ?? "";

        // By display name, then by address.
        public int CompareTo(object obj) => obj switch
        {
            null => 1,
            MessageObjectRecipientEntity r
                => (string.CompareOrdinal(Text(DisplayName), r.Text(DisplayName)) is var c && c != 0)
                ? c : string.CompareOrdinal(Text(EmailAddress), r.Text(EmailAddress)),
            _ => throw new ArgumentException("a recipient compares only with a recipient"),
        };

        public override string ToString() => $"recipient {Text(DisplayName)} <{Text(EmailAddress)}>";
    }

    public class MessageObjectAttachmentEntity : IMessageObjectPropertyContainer, IComparable
    {
        internal const long AttachNum = 0x0E210003, LongFileName = 0x3707001F, FileName = 0x3704001F;

        public MessageObjectAttachmentEntity() { }

        // Named-property mappings read from a file that no property uses: written back as they came.
        internal List<NamedEntry> KeptNamed { get; } = new List<NamedEntry>();

        public MessageObjectPropertiesCollection Properties { get; } = new MessageObjectPropertiesCollection();
        public MessageObject EmbeddedMessage { get; set; }
        public CustomAttachmentStorage CustomAttachmentStorageData { get; set; }

        internal string Name => Properties.Get(LongFileName) as string ?? Properties.Get(FileName) as string ?? "";

        // By attachment number, then by file name.
        public int CompareTo(object obj)
        {
            if (obj == null) return 1;
            if (obj is not MessageObjectAttachmentEntity a)
                throw new ArgumentException("an attachment compares only with an attachment");
            long x = Properties.Get(AttachNum) is int i ? i : long.MaxValue;
            long y = a.Properties.Get(AttachNum) is int j ? j : long.MaxValue;
            return x != y ? x.CompareTo(y) : string.CompareOrdinal(Name, a.Name);
        }

        public override string ToString() =>
            $"attachment {Name}" + (EmbeddedMessage != null ? " (embedded message)" : "");
    }

    public class MessageObjectRecipientsCollection : List<MessageObjectRecipientEntity>
    {
        public MessageObjectRecipientsCollection() { }

        public override string ToString() => $"{Count} recipients";
    }

    public class MessageObjectAttachmentsCollection : List<MessageObjectAttachmentEntity>
    {
        public MessageObjectAttachmentsCollection() { }

        public override string ToString() => $"{Count} attachments";
    }

    public class MessageObject : IMessageObjectPropertyContainer
    {
        internal const long Subject = 0x0037001F, MessageCodepage = 0x3FFD0003, InternetCodepage = 0x3FDE0003;
        internal const int FirstNamedId = 0x8000;

        internal MessageObject() { }

        // Named-property mappings read from a file that no property uses: written back as they came.
        internal List<NamedEntry> KeptNamed { get; } = new List<NamedEntry>();

        // A message or a template, as the file said; a new one is a message.
        internal string Kind { get; set; } = PropertyBag.MessageKind;

        public MessageObject(Stream stream, MessageObjectLoadFormat loadFormat)
        {
            if (stream == null) throw new ArgumentNullException(nameof(stream));
            CheckFormat((int)loadFormat);
            MsgFiles.Read(this, stream);
        }

        public MessageObject(string fileName, MessageObjectLoadFormat loadFormat)
        {
            if (fileName == null) throw new ArgumentNullException(nameof(fileName));
            CheckFormat((int)loadFormat);
            using var file = Files.OpenRead(fileName);
            MsgFiles.Read(this, file);
        }

        private static void CheckFormat(int format)
        {
            if (format != 0) throw new ArgumentOutOfRangeException("format", format, "MSG is the only format");
        }

        public MessageObjectPropertiesCollection Properties { get; } = new MessageObjectPropertiesCollection();
        public MessageObjectRecipientsCollection Recipients { get; } = new MessageObjectRecipientsCollection();
        public MessageObjectAttachmentsCollection Attachments { get; } = new MessageObjectAttachmentsCollection();

        // The message's own code page, else the one of its internet form, else windows-1252.
        public int Codepage => Properties.Get(MessageCodepage) as int? ?? Properties.Get(InternetCodepage) as int? ??
                               MapiPropertyContainer.DefaultCodePage;

        public void Save(string fileName, MessageObjectSaveFormat format)
        {
            if (fileName == null) throw new ArgumentNullException(nameof(fileName));
            CheckFormat((int)format);
            var data = new MemoryStream();
            MsgFiles.Write(this, data);  // nothing is written when the tree cannot be saved
            Files.WriteAllBytes(fileName, data.ToArray());
        }

        public void Save(Stream stream, MessageObjectSaveFormat format)
        {
            if (stream == null) throw new ArgumentNullException(nameof(stream));
            CheckFormat((int)format);
            MsgFiles.Write(this, stream);
        }

        // The next free id for a named property of this message (embedded messages map their own).
        public int GetIdForNamedProperty()
        {
            int top = FirstNamedId - 1;
            foreach (var p in AllProperties())
                if (p != null && p.Named)
                    top = Math.Max(top, p.Id);
            var kept = KeptNamed.Concat(Recipients.Where(r => r != null).SelectMany(r => r.KeptNamed))
                                .Concat(Attachments.Where(a => a != null).SelectMany(a => a.KeptNamed));
            foreach (NamedEntry n in kept)
                top = Math.Max(top, (int)((n.Tag >> 16) & 0xFFFF));
            if (top >= 0xFFFE) throw new InvalidOperationException("no named property id is left");
            return top + 1;
        }

        internal IEnumerable<MessageObjectProperty> AllProperties() =>
            Properties.Concat(Recipients.Where(r => r != null).SelectMany(r => r.Properties))
                      .Concat(Attachments.Where(a => a != null).SelectMany(a => a.Properties));

        public override string ToString() => $"message object '{Properties.Get(Subject) as string}'";
    }

    // MSG files: the message tree to and from the bags of the stand-in's message container, node for
    // node: a message bag with its recipient and attachment tables, an attachment's embedded message
    // in its own table, and the named-property mapping of each bag on the properties it names.
    internal static class MsgFiles
    {
        private const string Storage = "storage", StorageKind = "storage";
        private const MapiPropertyFlags Loaded = MapiPropertyFlags.Readable | MapiPropertyFlags.Writable;

        public static void Read(MessageObject into, Stream source) => Message(PropertyBagFile.Read(source), into);

        public static void Write(MessageObject message, Stream target)
        {
            byte[] data = PropertyBagFile.Write(Bag(message, new HashSet<MessageObject>()));  // all or nothing
            target.Write(data);
            target.Flush();
        }

        private static void Message(PropertyBag bag, MessageObject into)
        {
            if (bag.Kind != PropertyBag.MessageKind && bag.Kind != PropertyBag.TemplateKind)
                throw new InvalidDataException($"the message container holds a {bag.Kind}, not a message");
            into.Kind = bag.Kind;
            Restore(into.Properties, bag, into.KeptNamed);
            into.Recipients.Capacity =
                Math.Max(into.Recipients.Capacity, into.Recipients.Count + bag.Rows(PropertyBag.Recipients).Count);
            into.Attachments.Capacity =
                Math.Max(into.Attachments.Capacity, into.Attachments.Count + bag.Rows(PropertyBag.Attachments).Count);
            foreach (PropertyBag rb in bag.Rows(PropertyBag.Recipients))
            {
                var r = new MessageObjectRecipientEntity();
                Restore(r.Properties, Expect(rb, PropertyBag.RecipientKind), r.KeptNamed);
                into.Recipients.Add(r);
            }
            foreach (PropertyBag ab in bag.Rows(PropertyBag.Attachments))
            {
                var a = new MessageObjectAttachmentEntity();
                Restore(a.Properties, Expect(ab, PropertyBag.AttachmentKind), a.KeptNamed);
                IReadOnlyList<PropertyBag> embedded = ab.Rows(PropertyBag.Embedded);
                if (embedded.Count > 0)
                {
                    a.EmbeddedMessage = new MessageObject();
                    Message(embedded[0], a.EmbeddedMessage);
                }
                if (ab.Rows(Storage).Count > 0)
                    a.CustomAttachmentStorageData = new CustomAttachmentStorage();
                into.Attachments.Add(a);
            }
        }

        private static PropertyBag Expect(PropertyBag bag, string kind) => bag.Kind == kind ? bag
            : throw new InvalidDataException($"the message container holds a {bag.Kind} where a {kind} belongs");

        // Values keep their kind; a named property takes its set and name from the bag's mapping.
        private static void Restore(MessageObjectPropertiesCollection into, PropertyBag bag, List<NamedEntry> kept)
        {
            IReadOnlyList<NamedEntry> named = bag.NamedOrNone;
            Dictionary<int, NamedEntry> byId = named.Count == 0 ? null : new();  // most rows map nothing
            foreach (NamedEntry n in named)
                byId[(int)((n.Tag >> 16) & 0xFFFF)] = n;
            HashSet<int> used = named.Count == 0 ? null : new();
            into.Capacity = Math.Max(into.Capacity, into.Count + bag.Properties.Count);
            foreach (var (tag, raw) in bag.Properties)
            {
                var p = MessageObjectProperty.Restored(tag, Loaded, raw);
                if (p.Named && byId != null && byId.TryGetValue(p.Id, out NamedEntry n))
                {
                    used.Add(p.Id);
                    p.Guid = n.PropertySet;
                    if (n.Name != null)
                    {
                        p.PropertyKind = NamedPropertyKind.String;
                        p.Name = n.Name;
                    }
                    else
                        p.NameId = n.Id >= 0 && n.Id <= uint.MaxValue ? (uint)n.Id
                            : throw new InvalidDataException(
                                $"the named property 0x{tag:X8} has the id {n.Id}, beyond 32 bits");
                }
                into.Add(p);
            }
            foreach (NamedEntry n in named)
                if (!used.Contains((int)((n.Tag >> 16) & 0xFFFF)))
                    kept.Add(n);  // mapped but unused: written back as it came
        }

        private static PropertyBag Bag(MessageObject message, HashSet<MessageObject> open)
        {
            if (!open.Add(message)) throw new InvalidOperationException("a message object embeds itself");
            if (open.Count > MapiBags.MaxEmbedding + 1) throw MapiBags.TooDeep();
            var bag = Fill(new PropertyBag(message.Kind), message.Properties, message.KeptNamed, "message");
            List<PropertyBag> recipients = bag.Table(PropertyBag.Recipients);
            for (int i = 0; i < message.Recipients.Count; i++)
            {
                var r = message.Recipients[i] ?? throw Hole("recipients", i);
                recipients.Add(Fill(new PropertyBag(PropertyBag.RecipientKind), r.Properties, r.KeptNamed,
                    $"recipient {i}"));
            }
            List<PropertyBag> attachments = bag.Table(PropertyBag.Attachments);
            for (int i = 0; i < message.Attachments.Count; i++)
            {
                var a = message.Attachments[i] ?? throw Hole("attachments", i);
                PropertyBag ab = Fill(new PropertyBag(PropertyBag.AttachmentKind), a.Properties, a.KeptNamed,
                    $"attachment {i}");
                if (a.EmbeddedMessage != null)
                    ab.Table(PropertyBag.Embedded).Add(Bag(a.EmbeddedMessage, open));
                if (a.CustomAttachmentStorageData != null)
                    ab.Table(Storage).Add(new PropertyBag(StorageKind));
                attachments.Add(ab);
            }
            open.Remove(message);
            return bag;
        }

        private static PropertyBag Fill(PropertyBag bag, MessageObjectPropertiesCollection properties,
                                        List<NamedEntry> kept, string owner)
        {
            for (int i = 0; i < properties.Count; i++)
            {
                MessageObjectProperty p = properties[i] ?? throw Hole($"properties of the {owner}", i);
                if (bag.Properties.ContainsKey(p.PropertyTag))
                    throw new InvalidOperationException(
                        $"two properties of the {owner} have the tag 0x{p.PropertyTag:X8}");
                if (p.Raw == null) continue;  // no value: nothing to store
                bag.Properties[p.PropertyTag] = p.Raw;
                if (!p.Named) continue;
                if (p.PropertyKind == NamedPropertyKind.String && p.Name == null)
                    throw new InvalidOperationException(
                        $"the named property 0x{p.PropertyTag:X8} of the {owner} is named by a string but has no name");
                bag.Named.Add(p.PropertyKind == NamedPropertyKind.String
                    ? new NamedEntry(p.Guid, -1, p.Name, p.PropertyTag)
                    : new NamedEntry(p.Guid, p.NameId, null, p.PropertyTag));
            }
            // One id names one property and one property one id, as the file's readers hold them.
            var map = new NamedPropertyMap();
            foreach (NamedEntry n in bag.Named)
                try
                {
                    map.Map(n.Tag, n.Key);
                }
                catch (ArgumentException x)
                {
                    throw new InvalidOperationException(
                        $"the named properties of the {owner} contradict one another: {x.Message}");
                }
            // A mapping kept from the file goes where a property took its id or its key (or where the
            // file's own mappings contradict it).
            foreach (NamedEntry n in kept)
                if (!map.TryKeyOf(n.Tag, out _) && !map.TryFind(n.Key, 0, out _) && Mapped(map, n))
                    bag.Named.Add(n);
            return bag;
        }

        private static bool Mapped(NamedPropertyMap map, NamedEntry n)
        {
            try
            {
                map.Map(n.Tag, n.Key);
                return true;
            }
            catch (ArgumentException)
            {
                return false;
            }
        }

        private static Exception Hole(string what, int i)
            => new InvalidOperationException($"the {what} hold None at {i}");
    }
}
