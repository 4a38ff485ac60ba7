// Property streams: the properties of a message, attachment or recipient with their stored form
// (a header, then 16 bytes per property: tag, flags and the value or the size of a longer one), and
// the named-property mapping of a message with its stored form.
using System;
using System.IO;
using System.Text;

namespace Orvane.Email.Mapi
{
    public abstract class MapiPropertyStream : MapiPropertyContainer
    {
        private const int Readable = 2, Writable = 4;
        private readonly int headerSize;

        private protected MapiPropertyStream(MapiPropertyCollection properties, int headerSize) : base(properties) =>
            this.headerSize = headerSize;

        public string Name => "properties";

        public byte[] Content
        {
            get
            {
                var s = new MemoryStream();
                var w = new BinaryWriter(s);
                WriteHeader(w);
                foreach (MapiProperty p in Properties)
                {
                    if (p.Tag < 0 || p.Tag > uint.MaxValue)
                        throw new InvalidOperationException($"the tag 0x{p.Tag:X} does not fit a property stream");
                    w.Write((uint)p.Tag);
                    w.Write(Readable | Writable);
                    w.Write(Value(p));
                }
                return s.ToArray();
            }
        }

        // The header: zeros of its size unless a kind of stream fills it.
        private protected virtual void WriteHeader(BinaryWriter w) => w.Write(new byte[headerSize]);

        // Eight bytes: a fixed-size value itself, else the size of the value and four reserved bytes.
        private static byte[] Value(MapiProperty p)
        {
            var eight = new byte[8];
            byte[] data = p.Data ?? Array.Empty<byte>();
            switch (p.DataType)
            {
                case MapiTypes.Short:
                case MapiTypes.Int32:
                case MapiTypes.Float:
                case MapiTypes.Double:
                case MapiTypes.Currency:
                case MapiTypes.AppTime:
                case MapiTypes.Boolean:
                case MapiTypes.Long:
                case MapiTypes.SysTime:
                    Array.Copy(data, eight, Math.Min(8, data.Length));
                    break;
                default:
                    BitConverter.GetBytes(data.Length).CopyTo(eight, 0);
                    break;
            }
            return eight;
        }
    }

    // A message's stream: its header holds the next recipient and attachment ids and their counts.
    public class MapiMessagePropertyStream : MapiPropertyStream
    {
        private readonly MapiPropertyContainer parent;

        public MapiMessagePropertyStream(MapiPropertyContainer parent)
            : base((parent ?? throw new ArgumentNullException(nameof(parent))).Properties, 32) => this.parent = parent;

        // What the message model tells of its recipients and attachments (none until it says).
        internal Func<(int Recipients, int Attachments)> Counts { get; set; } = () => (0, 0);

        private protected override void WriteHeader(BinaryWriter w)
        {
            var (recipients, attachments) = Counts();
            w.Write(0L);
            w.Write(recipients);
            w.Write(attachments);
            w.Write(recipients);
            w.Write(attachments);
            w.Write(0L);
        }

        internal MapiPropertyContainer Parent => parent;
    }

    public class MapiAttachmentPropertyStream : MapiPropertyStream
    {
        public MapiAttachmentPropertyStream() : base(new MapiPropertyCollection(), 8) { }
        internal MapiAttachmentPropertyStream(MapiPropertyContainer attachment) : base(attachment.Properties, 8) { }
    }

    public class MapiRecipientPropertyStream : MapiPropertyStream
    {
        internal MapiRecipientPropertyStream() : base(new MapiPropertyCollection(), 8) { }
        internal MapiRecipientPropertyStream(MapiPropertyContainer recipient) : base(recipient.Properties, 8) { }
    }

    // The named-property mapping of an object: its properties are the object's, and each recorded
    // mapping ties a named property's tag to its property set and long id or name.
    public class MapiNamedPropertyMappingStorage : MapiPropertyContainer
    {
        public MapiNamedPropertyMappingStorage() { }
        internal MapiNamedPropertyMappingStorage(MapiPropertyContainer owner) : base(owner.Properties) { }

        public void AddNamedPropertyMapping(MapiProperty property, long nameId, Guid guid) =>
            Record(property, NamedKey.Of(guid, nameId));
        public void AddNamedPropertyMapping(MapiProperty property, string nameId, Guid guid) =>
            Record(property, NamedKey.Of(guid, nameId ?? throw new ArgumentNullException(nameof(nameId))));

        private void Record(MapiProperty property, NamedKey key)
        {
            if (property == null) throw new ArgumentNullException(nameof(property));
            Properties.Named.Map(property.Tag, key);
            Properties.Add(property.Tag, property);
        }

        // The tag of the next free named id with the type asked for.
        public long GetNextAvailablePropertyId(MapiPropertyType dataType) =>
            ((long)Properties.Named.NextFreeId() << 16) | (ushort)dataType;

        public string Name => "named-properties";

        // Per mapping in id order: the id and kind (two 16-bit words), the set's 16 bytes, then the
        // long id (64 bits) or the name's UTF-16 length in bytes (32 bits) and its characters.
        public byte[] Content
        {
            get
            {
                var s = new MemoryStream();
                var w = new BinaryWriter(s);
                foreach (var (id, key) in Properties.Named.Entries)
                {
                    w.Write((ushort)id);
                    w.Write((ushort)(key.IsName ? NamedKinds.String : NamedKinds.Numerical));
                    w.Write(key.Set.ToByteArray());
                    if (key.IsName)
                    {
                        byte[] name = Encoding.Unicode.GetBytes(key.Name);
                        w.Write(name.Length);
                        w.Write(name);
                    }
                    else
                    {
                        w.Write(key.LongId);
                    }
                }
                return s.ToArray();
            }
        }
    }
}
