// The folders of a personal storage: their sub-folders and messages, and the lists and query
// builder that hand them out.
using System;
using System.Collections.Generic;
using System.Linq;
using Orvane.Email.Mapi;
using Orvane.Email.Messages;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Storage.Pst
{
    public partial class FolderInfo
    {
        internal PersonalStorage Owner;
        internal PropertyBag Bag;

        internal static FolderInfo Of(PersonalStorage owner, PropertyBag bag) => new() { Owner = owner, Bag = bag };

        private PropertyBag Live
        {
            get
            {
                PropertyBag b = Bag ?? throw new InvalidOperationException("The folder belongs to no storage.");
                Owner.State.RequireOpen();
                return b;
            }
        }

        private void Changed(bool more = false) => Touch(more);

        private void WritableFirst() => Owner.State.RequireWritable();

        public string DisplayName => StoreBags.Text(Live, StoreBags.DisplayNameTag);

        public string ContainerClass => StoreBags.Text(Live, StoreBags.ContainerClassTag) ?? string.Empty;

        public int ContentCount => Owner.State.Index.CountOf(Live);

        public bool HasSubFolders => Live.Rows(StoreBags.Folders).Count > 0;

        public byte[] EntryId => (byte[])StoreBags.IdOf(Live)?.Clone();

        public string EntryIdString => StoreBags.Hex(StoreBags.IdOf(Live));

        public string RetrieveFullPath()
        {
            var names = new List<string>();
            PropertyBag target = Live;
            foreach (var (f, _) in StoreBags.Walk(Owner.State.RootFolder))
                if (ReferenceEquals(f, target))
                {
                    for (PropertyBag x = f; x != null; x = Parent(x))
                        if (!ReferenceEquals(x, Owner.State.RootFolder))
                            names.Insert(0, StoreBags.Text(x, StoreBags.DisplayNameTag));
                    break;
                }
            return "\\" + string.Join("\\", names);
        }

        private PropertyBag Parent(PropertyBag f)
        {
            foreach (var (x, p) in StoreBags.Walk(Owner.State.RootFolder))
                if (ReferenceEquals(x, f))
                    return p;
            return null;
        }

        // The folder at a path made by RetrieveFullPath below root, made where missing.
        internal static PropertyBag EnsurePath(PropertyBag root, string path)
        {
            PropertyBag at = root;
            foreach (string name in path.Split('\\', StringSplitOptions.RemoveEmptyEntries))
            {
                PropertyBag next = at.Rows(StoreBags.Folders)
                    .FirstOrDefault(f => StoreBags.Text(f, StoreBags.DisplayNameTag) == name);
                if (next == null)
                    at.Table(StoreBags.Folders).Add(next = StoreBags.NewFolder(name, null));
                at = next;
            }
            return at;
        }

        internal static void MergeBags(StoreState state, PropertyBag into, PropertyBag from)
        {
            foreach (PropertyBag e in from.Rows(StoreBags.Messages))
                state.Add(into, StoreBags.Messages, e);
            foreach (PropertyBag c in from.Rows(StoreBags.Folders).ToList())
            {
                string name = StoreBags.Text(c, StoreBags.DisplayNameTag);
                PropertyBag same = into.Rows(StoreBags.Folders)
                    .FirstOrDefault(f => StoreBags.Text(f, StoreBags.DisplayNameTag) == name);
                if (same == null)
                    state.Add(into, StoreBags.Folders, c);
                else
                    MergeBags(state, same, c);
            }
        }

        // ------------------------------------------------------------ sub-folders

        public FolderInfo GetSubFolder(string name) => GetSubFolder(name, false);

        public FolderInfo GetSubFolder(string name, bool ignore_case)
        {
            if (name == null)
                throw new ArgumentNullException(nameof(name));
            var cmp = ignore_case ? StringComparison.OrdinalIgnoreCase : StringComparison.Ordinal;
            PropertyBag f = Live.Rows(StoreBags.Folders)
                .FirstOrDefault(x => string.Equals(StoreBags.Text(x, StoreBags.DisplayNameTag), name, cmp));
            return f == null ? null : Of(Owner, f);
        }

        public FolderInfoCollection GetSubFolders()
        {
            var c = new FolderInfoCollection();
            c.AddRange(Live.Rows(StoreBags.Folders).Select(f => Of(Owner, f)));
            return c;
        }

        public FolderInfoCollection GetSubFolders(FolderKind kind) => kind.HasFlag(FolderKind.Normal) ? GetSubFolders()
            : new FolderInfoCollection();

        public FolderInfoCollection GetSubFolders(MailQuery query)
        {
            var c = new FolderInfoCollection();
            query?.Reading("a folder of a storage", f => FolderFields.Contains(f), FolderFieldNames);
            c.AddRange(GetSubFolders().Where(f => query == null || query.Matches(f.Attributes)));
            return c;
        }

        private object Attributes(string field) => field switch
        {
            "FolderName" => DisplayName,
            "ContainerClass" => ContainerClass,
            "ContentsCount" => ContentCount,
            "UnreadContentsCount" => ContentUnreadCount,
            "HasSubfolders" => HasSubFolders,
            "OnlyFoldersCreatedByUser" => !Live.Properties.ContainsKey(StoreBags.PredefinedTag),
            _ => throw MailQuery.UnknownField("a folder of a storage", field, FolderFieldNames),
        };

        private static readonly HashSet<string> FolderFields = new()
            { "FolderName", "ContainerClass", "ContentsCount", "UnreadContentsCount", "HasSubfolders",
                "OnlyFoldersCreatedByUser" };

        private const string FolderFieldNames = "FolderName, ContainerClass, ContentsCount, "
            + "UnreadContentsCount, HasSubfolders "
            + "and OnlyFoldersCreatedByUser";

        public IEnumerable<FolderInfo> EnumerateFolders() => GetSubFolders();

        public IEnumerable<FolderInfo> EnumerateFolders(FolderKind kind) => GetSubFolders(kind);

        public FolderInfo AddSubFolder(string name) => AddSubFolder(name, false);

        // With create_hierarchy, a name of several parts ("a\b") makes the folders on its way.
        public FolderInfo AddSubFolder(string name, bool create_hierarchy)
        {
            PropertyBag f = NewSubFolder(name, create_hierarchy);
            Owner.State.Commit();
            return Of(Owner, f);
        }

        // The steps of adding a sub-folder, not yet committed: the caller's change may have more.
        internal PropertyBag NewSubFolder(string name, bool create_hierarchy)
        {
            WritableFirst();
            if (string.IsNullOrEmpty(name))
                throw new ArgumentException("A folder needs a name.", nameof(name));
            PropertyBag at = Live;
            string[] parts = create_hierarchy ? name.Split('\\', StringSplitOptions.RemoveEmptyEntries)
                : new[] { name };
            for (int i = 0; i < parts.Length; i++)
            {
                PropertyBag next = at.Rows(StoreBags.Folders)
                    .FirstOrDefault(f => StoreBags.Text(f, StoreBags.DisplayNameTag) == parts[i]);
                if (next != null && i == parts.Length - 1 && !create_hierarchy)
                    throw new InvalidOperationException("The folder has a sub-folder of that name already.");
                if (next == null)
                    Owner.State.Add(at, StoreBags.Folders, next = StoreBags.NewFolder(parts[i], ContainerClassOrNull));
                at = next;
            }
            Stamp();
            return at;
        }

        private string ContainerClassOrNull => StoreBags.Text(Live, StoreBags.ContainerClassTag);

        public FolderInfo AddSubFolder(string name, string container_class)
        {
            PropertyBag f = NewSubFolder(name, false);
            if (container_class != null)
                Owner.State.Edit(f, x => x.Properties[StoreBags.ContainerClassTag] = container_class);
            Owner.State.Commit();
            return Of(Owner, f);
        }

        public void ChangeDisplayName(string new_name)
        {
            WritableFirst();
            if (new_name == null)
                throw new ArgumentNullException(nameof(new_name));
            Owner.State.Edit(Live, x => x.Properties[StoreBags.DisplayNameTag] = new_name);
            Changed();
        }

        public void ChangeContainerClass(string container_class)
        {
            WritableFirst();
            if (container_class == null)
                throw new ArgumentNullException(nameof(container_class));
            Owner.State.Edit(Live, x => x.Properties[StoreBags.ContainerClassTag] = container_class);
            Changed();
        }

        public StandardIpmFolder GetPredefinedType(bool get_for_top_level_parent)
        {
            PropertyBag f = Live;
            if (get_for_top_level_parent)
                for (PropertyBag p = Parent(f); p != null && !ReferenceEquals(p, Owner.State.RootFolder); p = Parent(p))
                    f = p;
            return f.Properties.TryGetValue(StoreBags.PredefinedTag, out object v) ? (StandardIpmFolder)(int)v
                : StandardIpmFolder.Unspecified;
        }

        public void MergeWith(FolderInfo source_folder) => MergeWith(source_folder, false);

        public void MergeWith(FolderInfo source_folder, bool recursive_handler)
        {
            WritableFirst();
            FolderInfo source = source_folder ?? throw new ArgumentNullException(nameof(source_folder));
            PropertyBag copy = StoreBags.CopyWithNewIds(source.Owner.State.Whole(source.Live));
            if (!recursive_handler)
                copy.Table(StoreBags.Folders).Clear();
            MergeBags(Owner.State, Live, copy);
            Changed();
        }

        // ------------------------------------------------------------ messages

        public string AddMessage(MapiMessage message)
        {
            WritableFirst();
            string id = Put(message ?? throw new ArgumentNullException(nameof(message)));
            Changed();
            return id;
        }

        // One change: every message is in the file when the call returns, or, when one is refused,
        // none of those after it and every one before it.
        public void AddMessages(IEnumerable<MapiMessage> messages)
        {
            WritableFirst();
            try
            {
                foreach (MapiMessage m in messages ?? throw new ArgumentNullException(nameof(messages)))
                    Put(m ?? throw new ArgumentNullException(nameof(messages)));
            }
            finally
            {
                Changed();
            }
        }

        // A change holds about this much of the messages added one after another before it is written.
        private const int StreamedChange = 256 << 10;

        /// <summary>Messages of a source of any length added in changes of a quarter of a MiB, each
        /// written before the next message is taken, so that the source's messages are never all in
        /// memory; when one fails, every one before it is in the file. The index that opening reads is
        /// written once, after the last change, rather than after every few.</summary>
        internal void AddStreamed(IEnumerable<(MapiMessage Message, bool Settled)> messages)
        {
            WritableFirst();
            bool committing = false;
            try
            {
                foreach ((MapiMessage m, bool settled) in messages)
                {
                    Put(m, settled);
                    if (Owner.State.PendingLength > StreamedChange)
                    {
                        committing = true;
                        Changed(more: true);
                        committing = false;
                    }
                }
            }
            finally
            {
                // A change that failed is the failure; a second commit would only wrap it again.
                if (!committing)
                    Changed();
            }
        }

        // A message's entry added as a step of the change under way; its entry id.
        private string Put(MapiMessage message, bool settled = false)
        {
            // Its id packed as a file holds it, as an entry read is: one array, not a dictionary.
            byte[] id = StoreBags.NewEntryId();
            var e = new PropertyBag(StoreBags.EntryKind, BagProperties.OfBytes(StoreBags.EntryIdTag, id));
            e.Table(StoreBags.Message).Add(MapiBags.Bag(message, false, settled));
            Owner.State.Add(Live, StoreBags.Messages, e, message);
            return StoreBags.Hex(id);
        }

        private IEnumerable<(PropertyBag Entry, MapiMessage Message)> Entries() =>
            Live.Rows(StoreBags.Messages).Select(e => (e, MapiBags.Message(Owner.State.MessageOf(e, Live))));

        internal static Func<string, object> AttributesOf(MapiMessage m) => field => field switch
        {
            "Subject" => m.Subject,
            "Body" => m.Body,
            // The name and the address; a name that only repeats the address is said once, as a mail
            // message's sender without a display name reads.
            "From" => new AddressValues(new[] { (m.SenderName, m.SenderEmailAddress) },
                                        string.Join(" ", new[] { m.SenderName == m.SenderEmailAddress
                                                             ? null : m.SenderName, m.SenderEmailAddress }
                                                         .Where(x => !string.IsNullOrEmpty(x)))),
            "To" => AddressValues.Of(m, MapiRecipientType.To, m.DisplayTo),
            "Cc" => AddressValues.Of(m, MapiRecipientType.Cc, m.DisplayCc),
            "Bcc" => AddressValues.Of(m, MapiRecipientType.Bcc, m.DisplayBcc),
            "Text" => string.Join("\n", m.Subject, m.SenderName, m.SenderEmailAddress, m.DisplayTo, m.DisplayCc,
                m.Body),
            "MessageClass" => m.MessageClass,
            "MessageSize" => PropertyBagFile.Write(MapiBags.Bag(m, false)).Length,
            "MessageId" => m.InternetMessageId,
            "Importance" => (MapiImportance)ItemTags.Int(m.Properties, ItemTags.Importance, (int)MapiImportance.Normal),
            // A date the message does not hold reads as none, as a mail message's does; one it holds,
            // as its Date field shows it.
            "SentDate" => m.ClientSubmitTime == DateTime.MinValue ? null
                : HeaderText.Shown(m.ClientSubmitTime, m.DateOffset),
            "InternalDate" => m.DeliveryTime == DateTime.MinValue ? null : m.DeliveryTime,
            _ => FlagAttribute(m, field),
        };

        // The fields a query reads of a storage's messages, for a query checked before it is run.
        private static readonly HashSet<string> MessageFields = new()
        {
            "Subject", "Body", "From", "To", "Cc", "Bcc", "Text", "MessageClass", "MessageSize", "MessageId",
            "Importance",
            "SentDate", "InternalDate", FlagFields.AnyFlags,
        };

        internal const string MessageFieldNames = "Subject, Body, From, To, Cc, Bcc, Text, "
            + "MessageClass, MessageSize, MessageId, "
            + "Importance, SentDate, InternalDate, MessageFlags and a Flag field for each "
            + "flag of MapiMessageFlags (FlagRead, FlagHasattach, FlagUnsent, ...)";

        internal static MailQuery Checked(MailQuery query) =>
            query?.Reading("a message of a storage", f => MessageFields.Contains(f) || FlagFields.Bit(f) != 0,
                MessageFieldNames);

        public MessageInfoCollection GetContents() => GetContents((MailQuery)null);

        public MessageInfoCollection GetContents(bool try_to_read_corrupted_contents) => GetContents();

        public MessageInfoCollection GetContents(MessageKind kind) => kind.HasFlag(MessageKind.Normal) ? GetContents()
            : new MessageInfoCollection();

        // The rows a query matches (all of them without one). Each row reads its fields, when asked,
        // from where it was listed: a record of the index's whose entry is not made (its bytes never
        // change) or an entry's fields then; so a listing makes no entry, and one small object a row.
        public MessageInfoCollection GetContents(MailQuery query)
        {
            Checked(query);
            var c = new MessageInfoCollection();
            if (query == null)
                c.Capacity = ContentCount;
            var listed = new ListedRows(Owner.State, Owner.State.Index.FoldedOf(Live));
            Texts same = query == null ? null : new Texts();
            foreach (var (packed, at, e) in ListingRows())
            {
                Stored fields = e == null ? null : Owner.State.Listing(e);
                if (query != null && !query.Matches(AttributesOf(fields?.Listed ?? packed.Records.RowAt(at, same),
                                                                 () => e == null ? Owner.State.MessageAt(packed, at)
                                                                     : Owner.State.MessageOf(e, Live))))
                    continue;
                c.Add(e == null ? listed.RecordRow(at) : listed.EntryRow(e, fields));
            }
            return c;
        }

        // The folder's rows in order: those of the index's records while they are the folder's entries
        // (each with its entry when that is made, which its fields are then read from), then the
        // entries after them.
        private IEnumerable<(PackedEntries Packed, int At, PropertyBag Entry)> ListingRows()
        {
            PackedEntries packed = Owner.State.Index.FoldedOf(Live);
            if (packed != null)
                for (int i = 0; i < packed.Count; i++)
                    yield return (packed, i, packed.MadeAt(i));
            foreach (PropertyBag e in (IReadOnlyList<PropertyBag>)packed?.Added ?? Live.Rows(StoreBags.Messages))
                yield return (null, -1, e);
        }

        // What a query reads of a message whose listing row is at hand: what the row holds (the
        // subject, class, importance and the flags the message keeps) from the row, the rest from
        // the message, read when first needed.
        private static Func<string, object> AttributesOf(Stored.Row row, Func<PropertyBag> message)
        {
            Func<string, object> read = null;
            return field =>
            {
                switch (field)
                {
                    case "Subject":
                        return row.Subject;
                    case "MessageClass":
                        return row.MessageClass;
                    case "Importance":
                        return (MapiImportance)row.Importance;
                }
                // A message with attachments has that flag whether it keeps it or not.
                long bit = FlagFields.Bit(field);
                if (bit != 0 && bit != (long)MapiMessageFlags.Hasattach)
                    return (row.Flags & bit) != 0;
                return (read ??= AttributesOf(MapiBags.Message(message())))(field);
            };
        }

        public MessageInfoCollection GetContents(int start_index, int count)
        {
            var all = GetContents();
            if (start_index < 0 || count < 0 || start_index > all.Count)
                throw new ArgumentOutOfRangeException(nameof(start_index),
                    "The range lies outside the folder's contents.");
            var c = new MessageInfoCollection();
            c.AddRange(all.Skip(start_index).Take(count));
            return c;
        }

        public IEnumerable<MessageInfo> EnumerateMessages() => GetContents();

        public IEnumerable<MapiMessage> EnumerateMapiMessages() => Entries().Select(x => x.Message).ToList();

        public IEnumerable<string> EnumerateMessagesEntryId() => Owner.State.Index.IdsOf(Live);

        public void MoveContents(FolderInfo new_folder)
        {
            WritableFirst();
            PropertyBag to = (new_folder ?? throw new ArgumentNullException(nameof(new_folder))).Live;
            if (ReferenceEquals(to, Live))
                return;
            Owner.State.MoveAll(Live, StoreBags.Messages, to);
            Changed();
        }

        public void MoveSubfolders(FolderInfo new_folder)
        {
            WritableFirst();
            PropertyBag to = (new_folder ?? throw new ArgumentNullException(nameof(new_folder))).Live;
            if (StoreBags.Walk(Live).Any(x => ReferenceEquals(x.Folder, to)))
                throw new ArgumentException("A folder's sub-folders cannot move into the folder or below it.",
                    nameof(new_folder));
            Owner.State.MoveAll(Live, StoreBags.Folders, to);
            Changed();
        }

        public void DeleteChildItem(byte[] entry_id)
        {
            WritableFirst();
            string id = StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id)));
            StoreIndex.Node n = Owner.State.Index.Find(id);
            if (n == null || !ReferenceEquals(n.Parent, Live))
                throw new ArgumentException("The folder has no item of entry id " + id + ".", nameof(entry_id));
            Owner.State.Remove(n.Bag);
            Changed();
        }

        public void DeleteChildItems(IEnumerable<string> entry_id_collection)
        {
            WritableFirst();
            var ids = new HashSet<string>((entry_id_collection
                ?? throw new ArgumentNullException(nameof(entry_id_collection))).Select(x => x?.ToUpperInvariant()));
            Owner.State.Index.PutOffRemovals();
            try
            {
                foreach (string id in ids)
                    if (Owner.State.Index.Find(id) is { } n && ReferenceEquals(n.Parent, Live))
                        Owner.State.Remove(n.Bag);
            }
            finally
            {
                Owner.State.Index.SettleAll();
            }
            Changed();
        }
    }

    /// <summary>The rows of one listing of a folder, which each row reads its fields from: the
    /// records it listed, whose bytes never change, and the entries it listed with their fields then.</summary>
    internal sealed class ListedRows
    {
        public readonly StoreState State;
        private readonly PackedEntries _packed;
        private readonly Records _records;
        private readonly List<(PropertyBag Entry, Stored Fields)> _entries = new();

        public ListedRows(StoreState state, PackedEntries packed)
            => (State, _packed, _records) = (state, packed, packed?.Records);

        // A row is a record by its place (0 on), or an entry by the complement of its place in _entries.
        public MessageInfo RecordRow(int at) => new(this, at);

        public MessageInfo EntryRow(PropertyBag entry, Stored fields)
        {
            _entries.Add((entry, fields));
            return new(this, ~(_entries.Count - 1));
        }

        public string TextOf(int row, int field) => row >= 0 ? _records.TextAt(row, field)
            : _entries[~row].Fields.Listed.Text(field);

        public int NumberOf(int row, int number) => row >= 0 ? _records.NumberAt(row, number)
            : _entries[~row].Fields.Listed.Number(number);

        public Stored.Row RowOf(int row) => row >= 0 ? _records.RowAt(row, null) : _entries[~row].Fields.Listed;

        public byte[] IdOf(int row) => row >= 0 ? _records.IdAt(row).ToArray()
            : (byte[])StoreBags.IdOf(_entries[~row].Entry)?.Clone();

        public PropertyBag EntryOf(int row) => row >= 0 ? State.Index.EntryAt(_packed, row) : _entries[~row].Entry;
    }

    public partial class MessageInfo
    {
        // The listing the row came from and its place there: its fields are read from there until
        // one is set, and from then on kept with it.
        private readonly ListedRows _listed;
        private readonly int _at;
        private Kept _kept;

        // What a row holds beside its place, made when first needed.
        private sealed class Kept
        {
            public Stored.Row? Row;
            public MapiPropertyCollection Properties;
            public byte[] EntryId;
            public string EntryIdString;
        }

        internal MessageInfo(ListedRows listed, int at) => (_listed, _at) = (listed, at);

        private Kept Keeps => _kept ??= new();

        private string Text(int field) => _kept?.Row is { } row ? row.Text(field) : _listed?.TextOf(_at, field);

        private int Number(int number) => _kept?.Row is { } row ? row.Number(number)
            : _listed?.NumberOf(_at, number) ?? 0;

        private void Set(Func<Stored.Row, Stored.Row> change)
        {
            Kept k = Keeps;
            k.Row = change(k.Row ?? _listed?.RowOf(_at) ?? default);
        }

        public string Subject { get => Text(0); set => Set(r => r with { Subject = value }); }
        public string MessageClass { get => Text(1); set => Set(r => r with { MessageClass = value }); }
        public string DisplayTo { get => Text(2); set => Set(r => r with { DisplayTo = value }); }
        public string DisplayCC { get => Text(3); set => Set(r => r with { DisplayCc = value }); }
        public string SenderRepresentativeName { get => Text(4); set => Set(r => r with { Sender = value }); }
        public MapiImportance Importance
        {
            get => Mapi.PropertyStoreAccess.Member<MapiImportance>(Number(0), "importance");
            set => Set(r => r with { Importance = (int)value });
        }
        public MapiSensitivity Sensitivity
        {
            get => Mapi.PropertyStoreAccess.Member<MapiSensitivity>(Number(1), "sensitivity");
            set => Set(r => r with { Sensitivity = (int)value });
        }

        // The entry of the row, made when it is a record's.
        private PropertyBag Entry => _listed?.EntryOf(_at);

        public byte[] EntryId
        {
            get => Keeps.EntryId ??= _listed?.IdOf(_at);
            set => Keeps.EntryId = value;
        }

        public string EntryIdString
        {
            get => Keeps.EntryIdString ??= StoreBags.Hex(EntryId);
            set => Keeps.EntryIdString = value;
        }

        public MapiPropertyCollection Properties
        {
            get => Keeps.Properties ??= _listed != null ? MapiBags.Message(_listed.State.MessageOf(Entry)).Properties
                                                        : ModelDefaults.New<MapiPropertyCollection>();
            set => Keeps.Properties = value;
        }
    }

    public class FolderInfoCollection : List<FolderInfo>
    {
        public FolderInfoCollection() { }
    }

    public class MessageInfoCollection : List<MessageInfo>
    {
        public MessageInfoCollection() { }
    }

    /// <summary>The query builder of storages: the general fields and the storage's own.</summary>
    public class PersonalStorageQueryBuilder : MailQueryBuilder
    {
        public PersonalStorageQueryBuilder() { }

        public MailQuery FindConversationThread(MessageInfo related_message) =>
            Subject.Contains((related_message ?? throw new ArgumentNullException(nameof(related_message))).Subject
                ?? string.Empty);

        public MailQuery HasFlags(MapiMessageFlags flags) => FlagFields.Query(this, flags, true);

        public MailQuery HasNoFlags(MapiMessageFlags flags) => FlagFields.Query(this, flags, false);

        public MailQuery HasSubfolders() => new BoolComparisonField(this, "HasSubfolders").Equals(true);

        public MailQuery HasNoSubfolders() => new BoolComparisonField(this, "HasSubfolders").Equals(false);

        public BoolComparisonField OnlyFoldersCreatedByUser => new(this, "OnlyFoldersCreatedByUser");
        public StringComparisonField MessageId => new(this, "MessageId");
        public StringComparisonField MessageClass => new(this, "MessageClass");
        public IntComparisonField MessageSize => new(this, "MessageSize");
        public IntComparisonField Importance => new(this, "Importance");
        public StringComparisonField ContainerClass => new(this, "ContainerClass");
        public StringComparisonField FolderName => new(this, "FolderName");
        public IntComparisonField ContentsCount => new(this, "ContentsCount");
        public IntComparisonField UnreadContentsCount => new(this, "UnreadContentsCount");
    }
}
