// What a personal storage holds besides its tree: changes to the messages in it, single
// properties, items of every kind and plain files, the message store with its name and password,
// the message flags that queries test, and the event-argument records.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Security.Cryptography;
using System.Text;
using Orvane.Email.Mapi;
using Orvane.Email.Mapi.Msg;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Storage.Pst
{
    internal static class ItemTags
    {
        public const long MessageFlags = 0x0E070003, MessageClass = 0x001A001F, Importance = 0x00170003,
            Sensitivity = 0x00360003, InternetMessageId = 0x1035001F, LastModificationTime = 0x30080040,
            PasswordHash = 0x67FF0102;

        // A property of a bag as the collection of the mapi module hands it out; null when absent.
        public static MapiProperty Property(PropertyBag b, long tag) =>
            b.Properties.TryGetValue(tag, out object v) ? new MapiProperty(tag, v, true) : null;

        public static MapiPropertyCollection Properties(PropertyBag b)
        {
            var c = new MapiPropertyCollection();
            MapiBags.Restore(c, b);
            return c;
        }

        // The values of the collection written into the bag; a property without a value is refused,
        // since the container cannot tell it from one that was never set.
        public static void Apply(PropertyBag b, MapiPropertyCollection updated)
        {
            foreach (MapiProperty p in updated ?? throw new ArgumentNullException("updated_properties"))
                b.Properties[p.Tag] = p.Raw
                    ?? throw new ArgumentException($"property 0x{p.Tag:X8} holds no value to store");
        }

        public static long Flags(PropertyBag message) =>
            message.Properties.TryGetValue(MessageFlags, out object v)
                ? v switch { int i => (uint)i, long l => l, _ => 0 } : 0;

        public static int Int(MapiPropertyCollection c, long tag, int otherwise) => c.GetRaw(tag) switch
        {
            int i => i,
            long l when l >= int.MinValue && l <= int.MaxValue => (int)l,
            short h => h,
            _ => otherwise,
        };
    }

    /// <summary>The conditions on message flags: one query field per flag bit ("FlagRead",
    /// "FlagUnsent", "FlagBit11" for a bit that no member names), true when the message has it.</summary>
    internal static class FlagFields
    {
        public const string Prefix = "Flag", AnyFlags = "MessageFlags";

        public static string Field(long bit)
        {
            var f = (MapiMessageFlags)bit;
            return Prefix + (Enum.IsDefined(f) ? f.ToString()
                : "Bit" + BitIndex(bit).ToString(CultureInfo.InvariantCulture));
        }

        private static int BitIndex(long bit) => System.Numerics.BitOperations.TrailingZeroCount((ulong)bit);

        // The bit a field names, or 0 when it names none.
        public static long Bit(string field)
        {
            if (!field.StartsWith(Prefix, StringComparison.Ordinal))
                return 0;
            string name = field.Substring(Prefix.Length);
            if (name.StartsWith("Bit", StringComparison.Ordinal) &&
                int.TryParse(name.AsSpan(3), NumberStyles.None, CultureInfo.InvariantCulture, out int i) && i < 63)
                return 1L << i;
            return Enum.TryParse(name, false, out MapiMessageFlags f) && Enum.IsDefined(f) && (long)f != 0 ? (long)f
                : 0;
        }

        // Every bit of flags set (has) or clear (has not); no bits at all hold for every message.
        public static MailQuery Query(MailQueryBuilder builder, MapiMessageFlags flags, bool has)
        {
            long v = (long)flags;
            if (v < 0)
                throw new ArgumentOutOfRangeException(nameof(flags), "message flags are not negative");
            var parts = new List<string>();
            for (int i = 0; i < 63; i++)
                if ((v & (1L << i)) != 0)
                    parts.Add($"{Field(1L << i)} = {(has ? "true" : "false")}");
            var q = new MailQuery(parts.Count == 0 ? $"{AnyFlags} >= 0" : string.Join(" & ", parts));
            return builder.Add(q);
        }
    }

    public partial class PersonalStorage
    {
        public MessageStore Store => new(this);

        // A property of a message or a folder of the storage; null when the item does not hold it.
        public MapiProperty ExtractProperty(byte[] entry_id, long tag)
        {
            string id = StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id)));
            PropertyBag folder = FindFolder(id, out _);
            if (folder != null)
                return ItemTags.Property(folder, tag);
            var (e, _) = FindEntry(id);
            if (e == null)
                throw new ArgumentException("The storage has no item of entry id " + id + ".", nameof(entry_id));
            return ItemTags.Property(Live.MessageOf(e), tag);
        }

        public void ChangeMessage(string entry_id, MapiPropertyCollection updated_properties)
        {
            var (e, f) = FindEntry(entry_id ?? throw new ArgumentNullException(nameof(entry_id)));
            if (e == null)
                throw new ArgumentException("The storage has no message of entry id " + entry_id + ".",
                    nameof(entry_id));
            if (updated_properties == null)
                throw new ArgumentNullException(nameof(updated_properties));
            Live.RequireWritable();
            Live.EditMessage(e, m => ItemTags.Apply(m, updated_properties));
            FolderInfo.Of(this, f).Touch();
        }
    }

    public partial class FolderInfo
    {
        // Stamps the folder as changed and writes the storage through; more: another change of the
        // same call follows at once.
        internal void Touch(bool more = false)
        {
            Stamp();
            Owner.State.Commit(more);
        }

        internal void Stamp()
        {
            Owner.State.RequireWritable();
            Owner.State.Edit(Live, x => x.Properties[ItemTags.LastModificationTime] = DateTime.UtcNow);
        }

        public int ContentUnreadCount
        {
            get
            {
                const long read = (long)MapiMessageFlags.Read;
                return ListingRows().Count(x => ((x.Entry != null ? Owner.State.Listing(x.Entry).Flags
                                                                   : x.Packed.Records.RowAt(x.At, null, false).Flags)
                                                 & read) == 0);
            }
        }

        // A folder that was never changed reads as made at the start of the epoch of the file times.
        public DateTime LastModificationTime =>
            Live.Properties.TryGetValue(ItemTags.LastModificationTime, out object v) && v is DateTime d
                ? d : new DateTime(1601, 1, 1, 0, 0, 0, DateTimeKind.Utc);

        // A copy: changing it changes nothing in the storage.
        public MapiPropertyCollection Properties => ItemTags.Properties(Live);

        public void ChangeMessages(IEnumerable<string> entry_id_collection, MapiPropertyCollection updated_properties)
        {
            var ids = (entry_id_collection ?? throw new ArgumentNullException(nameof(entry_id_collection)))
                .Select(x => x ?? throw new ArgumentException("an entry id of the list is None",
                    nameof(entry_id_collection)))
                .ToList();
            var rows = new List<PropertyBag>();
            foreach (string id in ids)
                rows.Add(ChildEntry(id) ?? throw new ArgumentException(
                    "The folder has no message of entry id " + id + ".", nameof(entry_id_collection)));
            Change(rows, updated_properties);
        }

        // A message of this folder by its entry id, found through the storage's index.
        private PropertyBag ChildEntry(string id) =>
            Owner.State.Index.Find(id) is { } n && n.Bag.Kind == StoreBags.EntryKind && ReferenceEquals(n.Parent, Live)
                ? n.Bag : null;

        public void ChangeMessages(MapiPropertyCollection updated_properties) =>
            Change(Live.Rows(StoreBags.Messages).ToList(), updated_properties);

        // All or nothing: every id is found and every value checked before one message changes.
        private void Change(List<PropertyBag> entries, MapiPropertyCollection updated)
        {
            if (updated == null)
                throw new ArgumentNullException("updated_properties");
            Owner.State.RequireWritable();
            var probe = new PropertyBag(StoreBags.EntryKind);
            ItemTags.Apply(probe, updated);
            try
            {
                // A message that cannot be read (its file changed under the storage) stops the call
                // with the messages before it unchanged.
                foreach (PropertyBag e in entries)
                    Owner.State.EditMessage(e, m => ItemTags.Apply(m, updated));
            }
            catch
            {
                Owner.State.Abandon();
                throw;
            }
            Touch();
        }

        public void UpdateMessage(string entry_id, MapiMessageItemBase updated_message)
        {
            PropertyBag e = ChildEntry(entry_id ?? throw new ArgumentNullException(nameof(entry_id)))
                ?? throw new ArgumentException("The folder has no message of entry id " + entry_id + ".",
                    nameof(entry_id));
            PropertyBag bag = MapiBags.Bag(updated_message ?? throw new ArgumentNullException(nameof(updated_message)),
                false);
            Owner.State.RequireWritable();
            Owner.State.Replace(e, bag);
            Touch();
        }

        // Any item kind: it is kept as the message its properties make (its class tells the kind).
        public string AddMapiMessageItem(IMapiMessageItem item) => item switch
        {
            null => throw new ArgumentNullException(nameof(item)),
            MapiMessageItemBase m => AddBag(MapiBags.Bag(m, false)),
            _ => throw new ArgumentException($"a {item.GetType().Name} is no item that a storage holds", nameof(item)),
        };

        // A message file (the container, or a MIME message such as an .eml) is added as the message
        // it holds; any other file as a document item that has the file as its one attachment.
        public string AddFile(string file_name, string message_class)
        {
            WritableFirst();
            byte[] data = Files.ReadAllBytes(file_name ?? throw new ArgumentNullException(nameof(file_name)));
            MapiMessage m;
            if (PropertyBagFile.HasSignature(data))
                m = MapiBags.Message(PropertyBagFile.Read(data));
            else if (Tools.FileFormatUtil.DetectFileFormat(new MemoryStream(data, false)).FileFormatType
                == FileFormatType.Eml)
                m = MapiMessage.FromMailMessage(MailMessage.Load(new MemoryStream(data, false)));
            else
            {
                string name = Path.GetFileName(file_name);
                m = new MapiMessage { Subject = name, MessageClass = "IPM.Document" };
                m.Attachments.Add(name, data);
            }
            if (message_class != null)
                m.MessageClass = message_class;
            return AddBag(MapiBags.Bag(m, false));
        }

        private string AddBag(PropertyBag message)
        {
            Owner.State.RequireWritable();
            // Its id packed as a file holds it, as an entry read is: one array, not a dictionary.
            byte[] id = StoreBags.NewEntryId();
            var e = new PropertyBag(StoreBags.EntryKind, BagProperties.OfBytes(StoreBags.EntryIdTag, id));
            e.Table(StoreBags.Message).Add(message);
            Owner.State.Add(Live, StoreBags.Messages, e);
            Touch();
            return StoreBags.Hex(id);
        }

        public IEnumerable<MessageObject> EnumerateMessageObjects() =>
            Live.Rows(StoreBags.Messages)
                .Select(e => new MessageObject(new MemoryStream(PropertyBagFile.Write(Owner.State.MessageOf(e, Live))),
                    MessageObjectLoadFormat.Msg))
                .ToList();

        // What a query reads of a message beside the general fields: the flags, bit by bit.
        internal static object FlagAttribute(MapiMessage m, string field)
        {
            if (field == FlagFields.AnyFlags)
                return (long)m.Flags;
            long bit = FlagFields.Bit(field);
            if (bit == 0)
                throw MailQuery.UnknownField("a message of a storage", field, MessageFieldNames);
            return ((long)m.Flags & bit) != 0;
        }
    }

    /// <summary>The message store of a storage: its name, password and properties, kept in the
    /// storage's root; a view, so two of them see the same store.</summary>
    public class MessageStore
    {
        private readonly PersonalStorage _owner;

        internal MessageStore(PersonalStorage owner) => _owner = owner;

        private StoreState State
        {
            get
            {
                StoreState s = _owner.State ?? throw new InvalidOperationException("The storage holds no data.");
                s.RequireOpen();
                return s;
            }
        }

        private PropertyBag Root => State.Root;

        public string DisplayName => StoreBags.Text(Root, StoreBags.DisplayNameTag) ?? string.Empty;

        public MapiPropertyCollection Properties => ItemTags.Properties(Root);

        public bool IsPasswordProtected => Root.Properties.ContainsKey(ItemTags.PasswordHash);

        public int GetTotalItemsCount() =>
            StoreBags.Walk(State.RootFolder).Sum(x => State.Index.CountOf(x.Folder));

        // A store without a password takes any, as it takes none.
        public bool IsPasswordValid(string password) =>
            !Root.Properties.TryGetValue(ItemTags.PasswordHash, out object h) ||
            (password != null && ((byte[])h).AsSpan().SequenceEqual(Hash(password)));

        public void ChangeDisplayName(string new_name)
        {
            State.RequireWritable();
            if (new_name == null)
                throw new ArgumentNullException(nameof(new_name));
            State.Edit(Root, r => r.Properties[StoreBags.DisplayNameTag] = new_name);
            State.Commit();
        }

        // None or an empty text takes the password away.
        public void ChangePassword(string password)
        {
            State.RequireWritable();
            State.Edit(Root, r =>
            {
                if (string.IsNullOrEmpty(password))
                    r.Properties.Remove(ItemTags.PasswordHash);
                else
                    r.Properties[ItemTags.PasswordHash] = Hash(password);
            });
            State.Commit();
        }

        public void SetProperty(MapiProperty property)
        {
            if (property == null)
                throw new ArgumentNullException(nameof(property));
            if (property.Tag == ItemTags.PasswordHash || property.Tag == StoreBags.FormatTag
                || property.Tag == StoreBags.VersionTag)
                throw new ArgumentException($"property 0x{property.Tag:X8} belongs to the storage itself " +
                                            "and is changed by its own members", nameof(property));
            State.RequireWritable();
            object raw = property.Raw ?? throw new ArgumentException(
                $"property 0x{property.Tag:X8} holds no value to store", nameof(property));
            State.Edit(Root, r => r.Properties[property.Tag] = raw);
            State.Commit();
        }

        // Only a digest is kept: the file does not give the password away.
        private static byte[] Hash(string password)
            => SHA256.HashData(Encoding.UTF8.GetBytes("orvane-store:" + password));
    }

    /// <summary>An item that moved: a message or a folder, or an item known by its entry id and properties.</summary>
    public class ItemMovedEventArgs
    {
        public ItemMovedEventArgs(MessageInfo message)
        {
            EntryId = message?.EntryIdString;
            ItemProperties = message?.Properties;
            IsMessage = true;
        }

        public ItemMovedEventArgs(FolderInfo folder)
        {
            // A folder made without a storage has neither.
            EntryId = folder?.Bag == null ? null : folder.EntryIdString;
            ItemProperties = folder?.Bag == null ? null : folder.Properties;
            IsFolder = true;
        }

        // The properties tell the kind: a message class makes a message, a container class a folder.
        public ItemMovedEventArgs(string entry_id, MapiPropertyCollection properties)
        {
            EntryId = entry_id;
            ItemProperties = properties;
            IsMessage = properties != null && properties.ContainsKey(ItemTags.MessageClass);
            IsFolder = !IsMessage && properties != null && properties.ContainsKey(StoreBags.ContainerClassTag);
        }

        public MapiPropertyCollection ItemProperties { get; }
        public string EntryId { get; }
        // Where the item went: none, since no move of the model raises these arguments.
        public FolderInfo DestinationFolder => null;
        public bool IsMessage { get; }
        public bool IsFolder { get; }
    }

    public class MessageAddedEventArgs
    {
        public MessageAddedEventArgs(string entry_id, MapiMessage message)
        {
            EntryId = entry_id;
            Message = message;
        }

        public MapiMessage Message { get; }
        public string EntryId { get; }
    }

    /// <summary>One storage that a split wrote: the storage and its file.</summary>
    public class StorageProcessedEventArgs
    {
        internal StorageProcessedEventArgs(PersonalStorage chunk, string fileName)
        {
            Chunk = chunk;
            FileName = fileName;
        }

        public PersonalStorage Chunk { get; }
        public string FileName { get; }
    }
}
