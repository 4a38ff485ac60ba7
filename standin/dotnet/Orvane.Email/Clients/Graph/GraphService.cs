using System;
using System.Collections.Generic;
using System.Linq;
using Orvane.Email.Mapi;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Clients.Graph
{
    /// <summary>
    /// The Graph service of one mailbox (a tenant's "me", user or group), kept for the process so that
    /// every client of it sees the same state: a folder tree with the well-known folders, messages with
    /// their attachments, categories, classification overrides, notebooks and notebook operations.
    /// What a client is given is a copy: a change reaches the service only through a client's call.
    /// </summary>
    public sealed class GraphService
    {
        private const string FolderClass = "IPF.Note";
        private static readonly Dictionary<string, GraphService> Services = new(StringComparer.Ordinal);

        // The well-known folders under the root, by their well-known names; SyncIssues holds three.
        private static readonly string[] TopFolders =
        {
            "Inbox", "Drafts", "SentItems", "DeletedItems", "Junkemail", "Archive", "Outbox", "Clutter",
            "ConversationHistory", "Scheduled", "SearchFolders", "SyncIssues", "RecoverableItemsDeletions",
        };
        private static readonly string[] SyncFolders = { "Conflicts", "LocalFailures", "ServerFailures" };

        private sealed class Folder
        {
            public string Id, Name, ParentId, WellKnown;
        }

        private sealed class Stored
        {
            public MapiMessage Message;
            public string FolderId;
            public long Order;
        }

        private readonly object _lock = new();
        private readonly string _mailbox;
        private readonly Dictionary<string, Folder> _folders = new(StringComparer.Ordinal);
        private readonly Dictionary<string, Stored> _messages = new(StringComparer.Ordinal);
        private readonly List<OutlookCategory> _categories = new();
        private readonly List<ClassificationOverride> _overrides = new();
        private readonly List<Notebook> _notebooks = new();
        private readonly Dictionary<string, OnenoteOperation> _operations = new(StringComparer.Ordinal);
        private long _order;
        private readonly string _root;

        private GraphService(string mailbox)
        {
            _mailbox = mailbox;
            _root = AddFolder(null, "Top of Information Store", "MsgFolderRoot").Id;
            foreach (string name in TopFolders)
                AddFolder(_root, Spaced(name), name);
            string sync = ByWellKnown("SyncIssues").Id;
            foreach (string name in SyncFolders)
                AddFolder(sync, Spaced(name), name);
        }

        /// <summary>The service of a mailbox: "me", "users/ID" or "groups/ID" of a tenant.</summary>
        public static GraphService Of(string tenant, string path)
        {
            string key = tenant + "/" + path;
            lock (Services)
            {
                if (!Services.TryGetValue(key, out GraphService s))
                    Services[key] = s = new GraphService(key);
                return s;
            }
        }

        private static string Spaced(string name) => name == "Junkemail" ? "Junk Email"
            : string.Concat(name.Select((c, i) => i > 0 && char.IsUpper(c) ? " " + c : c.ToString()));

        private static byte[] NewKey() => Guid.NewGuid().ToByteArray();
        private static string NewId() => Convert.ToHexString(NewKey());

        // ---- folders

        private Folder AddFolder(string parent, string name, string wellKnown)
        {
            var f = new Folder { Id = NewId(), Name = name, ParentId = parent, WellKnown = wellKnown };
            _folders[f.Id] = f;
            return f;
        }

        private Folder ByWellKnown(string name) =>
            _folders.Values.FirstOrDefault(f => string.Equals(f.WellKnown, name, StringComparison.OrdinalIgnoreCase));

        // An id, or a well-known name in any case ("inbox", KnownFolders.SentItems).
        private Folder FolderOf(string id)
        {
            if (string.IsNullOrEmpty(id))
                throw new ArgumentNullException(nameof(id), "a folder id is required");
            return _folders.TryGetValue(id, out Folder f) ? f : ByWellKnown(id)
                ?? throw new ArgumentException($"no folder has the id '{id}'", nameof(id));
        }

        private IEnumerable<Folder> Children(Folder f) =>
            _folders.Values.Where(x => x.ParentId == f.Id).OrderBy(x => x.Name, StringComparer.OrdinalIgnoreCase);

        private bool Within(Folder f, Folder ancestor)
        {
            for (Folder x = f; x != null; x = x.ParentId == null ? null : _folders[x.ParentId])
                if (x == ancestor)
                    return true;
            return false;
        }

        private FolderInfo Info(Folder f)
        {
            var messages = _messages.Values.Where(m => m.FolderId == f.Id).ToList();
            return new FolderInfo(null)
            {
                DisplayName = f.Name, ItemId = f.Id, ContainerClass = FolderClass,
                ContentCount = messages.Count, ContentUnreadCount = messages.Count(m => !IsRead(m.Message)),
                HasSubFolders = _folders.Values.Any(x => x.ParentId == f.Id),
            };
        }

        public FolderInfoCollection Folders(string parentId)
        {
            lock (_lock)
            {
                var list = new FolderInfoCollection();
                list.AddRange(Children(parentId == null ? _folders[_root] : FolderOf(parentId)).Select(Info));
                return list;
            }
        }

        private static string Named(string name) =>
            string.IsNullOrWhiteSpace(name) ? throw new ArgumentException("a folder needs a display name", "folderName")
                : name;

        public FolderInfo CreateFolder(string parentId, string name)
        {
            lock (_lock)
            {
                Folder parent = parentId == null ? _folders[_root] : FolderOf(parentId);
                Named(name);
                if (Children(parent).Any(x => string.Equals(x.Name, name, StringComparison.OrdinalIgnoreCase)))
                    throw new InvalidOperationException($"a folder named '{name}' exists in '{parent.Name}'");
                return Info(AddFolder(parent.Id, name, null));
            }
        }

        public FolderInfo GetFolder(string id)
        {
            lock (_lock)
                return Info(FolderOf(id));
        }

        // The display name is what a folder update changes.
        public FolderInfo UpdateFolder(FolderInfo info)
        {
            if (info == null)
                throw new ArgumentNullException("folderInfo");
            lock (_lock)
            {
                Folder f = FolderOf(info.ItemId);
                if (f.WellKnown != null && info.DisplayName != f.Name)
                    throw new InvalidOperationException($"the well-known folder '{f.Name}' cannot be renamed");
                Named(info.DisplayName);
                f.Name = info.DisplayName;
                return Info(f);
            }
        }

        public FolderInfo CopyFolder(string newParentId, string itemId, bool move)
        {
            lock (_lock)
            {
                Folder f = FolderOf(itemId), parent = FolderOf(newParentId);
                if (f.WellKnown != null)
                    throw new InvalidOperationException($"the well-known folder '{f.Name}' cannot be " +
                        $"{(move ? "moved" : "copied")}");
                if (Within(parent, f))
                    throw new InvalidOperationException($"'{f.Name}' cannot go into a folder of its own");
                if (move)
                {
                    f.ParentId = parent.Id;
                    return Info(f);
                }
                return Info(CopyTree(f, parent));
            }
        }

        private Folder CopyTree(Folder f, Folder parent)
        {
            Folder copy = AddFolder(parent.Id, f.Name, null);
            foreach (Stored m in _messages.Values.Where(m => m.FolderId == f.Id).ToList())
                Store(m.Message, copy.Id);
            foreach (Folder child in _folders.Values.Where(x => x.ParentId == f.Id).ToList())
                CopyTree(child, copy);
            return copy;
        }

        /// <summary>Deletes whatever has the id: a folder with all it holds, a message, a category, an
        /// override or a notebook.</summary>
        public void Delete(string id)
        {
            if (string.IsNullOrEmpty(id))
                throw new ArgumentNullException(nameof(id), "an id is required");
            lock (_lock)
            {
                if (_messages.Remove(id))
                    return;
                Folder f = _folders.TryGetValue(id, out Folder byId) ? byId : ByWellKnown(id);
                if (f != null)
                {
                    if (f.WellKnown != null)
                        throw new InvalidOperationException($"the well-known folder '{f.Name}' cannot be deleted");
                    var gone = _folders.Values.Where(x => Within(x, f)).Select(x => x.Id).ToHashSet();
                    foreach (string m in _messages.Where(m => gone.Contains(m.Value.FolderId)).Select(m => m.Key)
                        .ToList())
                        _messages.Remove(m);
                    foreach (string x in gone)
                        _folders.Remove(x);
                    return;
                }
                if (_categories.RemoveAll(c => c.Id == id) + _overrides.RemoveAll(o => o.Id == id) +
                    _notebooks.RemoveAll(n => n.Id == id) > 0)
                    return;
                throw new ArgumentException($"nothing has the id '{id}'", nameof(id));
            }
        }

        // ---- messages

        private static bool IsRead(MapiMessage m) => (m.Flags & MapiMessageFlags.Read) != 0;

        private static void SetFlag(MapiMessage m, MapiMessageFlags flag, bool on)
        {
            MapiMessageFlags flags = m.Flags & ~MapiMessageFlags.Hasattach;
            m.SetMessageFlags(on ? flags | flag : flags & ~flag);
        }

        // A copy of the message under a new id, its attachments with ids of their own.
        private Stored Store(MapiMessage message, string folderId, byte[] key = null)
        {
            MapiMessage copy = message.Clone();
            copy.SetValue(ModelTags.EntryId, key ?? NewKey());
            foreach (MapiAttachment a in copy.Attachments)
                if (a.ItemId == null)
                    a.SetValue(ModelTags.EntryId, NewKey());
            if (copy.DeliveryTime == DateTime.MinValue)
                copy.DeliveryTime = DateTime.UtcNow;
            var s = new Stored { Message = copy, FolderId = folderId, Order = ++_order };
            _messages[copy.ItemId] = s;
            return s;
        }

        private Stored MessageOf(string id)
        {
            if (string.IsNullOrEmpty(id))
                throw new ArgumentNullException(nameof(id), "a message id is required");
            return _messages.TryGetValue(id, out Stored s) ? s
                : throw new ArgumentException($"no message has the id '{id}'", nameof(id));
        }

        private IEnumerable<Stored> In(Folder f) =>
            _messages.Values.Where(m => m.FolderId == f.Id).OrderBy(m => m.Order);

        private static MessageInfo InfoOf(MapiMessage m)
        {
            var info = new MessageInfo
            {
                ItemId = m.ItemId, Subject = m.Subject, MessageId = m.InternetMessageId,
                Date = m.ClientSubmitTime != DateTime.MinValue ? m.ClientSubmitTime : m.DeliveryTime,
                Size = (m.Body?.Length ?? 0) + m.Attachments.Sum(a => (long)(a.BinaryData?.Length ?? 0)),
            };
            if (!string.IsNullOrEmpty(m.SenderEmailAddress))
                info.From = new MailAddress(m.SenderEmailAddress, m.SenderName);
            foreach (MapiRecipient r in m.Recipients)
                (r.RecipientType == MapiRecipientType.Cc ? info.CC : r.RecipientType == MapiRecipientType.Bcc ? info.Bcc
                    : info.To)
                    .Add(new MailAddress(r.EmailAddress, r.DisplayName));
            return info;
        }

        // What a query reads of a stored message, by the builders' field names.
        private static Func<string, object> Attributes(MapiMessage m) => field => field switch
        {
            "Subject" => m.Subject,
            "From" => new AddressValues(new[] { (m.SenderName, m.SenderEmailAddress) }, m.SenderEmailAddress,
                emptyAs: null),
            "To" => AddressValues.Of(m, MapiRecipientType.To, m.DisplayTo),
            "Cc" => AddressValues.Of(m, MapiRecipientType.Cc, m.DisplayCc),
            "Bcc" => AddressValues.Of(m, MapiRecipientType.Bcc, m.DisplayBcc),
            "Body" => m.Body,
            "Text" => string.Join("\n", m.Subject, m.SenderEmailAddress, m.DisplayTo, m.DisplayCc, m.Body),
            "SentDate" => m.ClientSubmitTime == DateTime.MinValue ? null : m.ClientSubmitTime,
            "InternalDate" => m.DeliveryTime,
            "MessageId" => m.InternetMessageId,
            "IsRead" => IsRead(m),
            _ => throw new NotSupportedException($"a Graph message has no field '{field}' that a query can read"),
        };

        public MessageInfoCollection Messages(string folderId)
        {
            lock (_lock)
            {
                var list = new MessageInfoCollection();
                list.AddRange(In(FolderOf(folderId)).Select(s => InfoOf(s.Message)));
                return list;
            }
        }

        /// <summary>One page of the folder's messages that the query takes (all of them without one);
        /// a page without a size has 10 items. The next page follows the last item given.</summary>
        public GraphMessagePageInfo Page(string folderId, PageInfo page, MailQuery query)
        {
            int size = page?.ItemsPerPage ?? 10, offset = page?.PageOffset ?? 0;
            if (size <= 0)
                throw new ArgumentOutOfRangeException(nameof(page), "a page holds at least one item");
            if (offset < 0)
                throw new ArgumentOutOfRangeException(nameof(page), "a page offset is not negative");
            lock (_lock)
            {
                List<MapiMessage> found = In(FolderOf(folderId)).Select(s => s.Message)
                    .Where(m => query == null || query.Matches(Attributes(m))).ToList();
                if (query != null)
                {
                    foreach (var (field, ascending) in query.Ordering().Reverse())
                        found = (ascending ? found.OrderBy(m => Attributes(m)(field), Comparer<object>.Default)
                                           : found.OrderByDescending(m => Attributes(m)(field),
                                                                     Comparer<object>.Default)).ToList();
                }
                var items = new MessageInfoCollection();
                items.AddRange(found.Skip(offset * size).Take(size).Select(InfoOf));
                bool last = (long)(offset + 1) * size >= found.Count;
                // The next page is a page of the listing's own kind, and goes back in as the page to list.
                return new GraphMessagePageInfo
                {
                    Items = items, ItemsPerPage = size, PageOffset = offset, AbsoluteOffset = offset * size,
                    TotalCount = found.Count, LastPage = last, NextPage = last ? null
                        : new GraphMessagePageInfo { ItemsPerPage = size, PageOffset = offset + 1 },
                };
            }
        }

        public MapiMessage FetchMessage(string id)
        {
            lock (_lock)
                return MessageOf(id).Message.Clone();
        }

        public MapiMessage CreateMessage(string folderId, MapiMessage message)
        {
            if (message == null)
                throw new ArgumentNullException(nameof(message));
            lock (_lock)
                return Store(message, FolderOf(folderId).Id).Message.Clone();
        }

        /// <summary>The stored message takes the given one's content; its attachments too, unless they are
        /// skipped, when the stored ones stay.</summary>
        public MapiMessage UpdateMessage(MapiMessage message, bool skipAttachments)
        {
            if (message == null)
                throw new ArgumentNullException(nameof(message));
            lock (_lock)
            {
                Stored old = MessageOf(message.ItemId ??
                    throw new ArgumentException("the message has no item id: it was never created", nameof(message)));
                MapiMessage content = message.Clone();
                if (skipAttachments)
                {
                    content.Attachments.Clear();
                    content.Attachments.AddRange(old.Message.Attachments);
                }
                Stored s = Store(content, old.FolderId, (byte[])old.Message.Properties.GetRaw(ModelTags.EntryId));
                s.Order = old.Order;
                return s.Message.Clone();
            }
        }

        public MapiMessage CopyMessage(string newParentId, string itemId, bool move)
        {
            lock (_lock)
            {
                Stored s = MessageOf(itemId);
                Folder target = FolderOf(newParentId);
                if (!move)
                    return Store(s.Message, target.Id).Message.Clone();
                s.FolderId = target.Id;
                s.Order = ++_order;
                return s.Message.Clone();
            }
        }

        public void SetRead(string itemId)
        {
            lock (_lock)
                SetFlag(MessageOf(itemId).Message, MapiMessageFlags.Read, true);
        }

        private void MarkSent(MapiMessage m)
        {
            SetFlag(m, MapiMessageFlags.Unsent, false);
            SetFlag(m, MapiMessageFlags.Read, true);
            m.ClientSubmitTime = DateTime.UtcNow;
        }

        public void Send(MapiMessage message, bool saveToSentItems)
        {
            if (message == null)
                throw new ArgumentNullException(nameof(message));
            if (message.Recipients.Count == 0)
                throw new InvalidOperationException("the message has no recipients");
            lock (_lock)
            {
                if (saveToSentItems)
                    MarkSent(Store(message, ByWellKnown("SentItems").Id).Message);
            }
        }

        // A draft that was created here goes out and into Sent Items.
        public void SendDraft(string itemId)
        {
            lock (_lock)
            {
                Stored s = MessageOf(itemId);
                if (s.Message.Recipients.Count == 0)
                    throw new InvalidOperationException("the message has no recipients");
                MarkSent(s.Message);
                s.FolderId = ByWellKnown("SentItems").Id;
                s.Order = ++_order;
            }
        }

        // ---- attachments

        private (Stored, MapiAttachment) AttachmentOf(string id)
        {
            if (string.IsNullOrEmpty(id))
                throw new ArgumentNullException(nameof(id), "an attachment id is required");
            foreach (Stored s in _messages.Values)
                foreach (MapiAttachment a in s.Message.Attachments)
                    if (a.ItemId == id)
                        return (s, a);
            throw new ArgumentException($"no attachment has the id '{id}'", nameof(id));
        }

        public MapiAttachmentCollection Attachments(string messageId)
        {
            lock (_lock)
                return MessageOf(messageId).Message.Clone().Attachments;
        }

        public MapiAttachment CreateAttachment(string parentId, MapiAttachment attachment)
        {
            if (attachment == null)
                throw new ArgumentNullException(nameof(attachment));
            lock (_lock)
            {
                Stored s = MessageOf(parentId);
                string name = attachment.LongFileName ?? attachment.FileName ?? attachment.DisplayName;
                MapiAttachment copy = attachment.EmbeddedMessage != null
                    ? MapiAttachment.Embedded(name, attachment.EmbeddedMessage.Clone())
                    : MapiAttachment.File(name, attachment.BinaryData ?? Array.Empty<byte>(), attachment.MimeTag,
                        attachment.ContentId);
                copy.SetValue(ModelTags.EntryId, NewKey());
                s.Message.Attachments.Add(copy);
                return FetchAttachment(copy.ItemId);
            }
        }

        public MapiAttachment FetchAttachment(string id)
        {
            lock (_lock)
            {
                (Stored s, MapiAttachment a) = AttachmentOf(id);
                return s.Message.Clone().Attachments[s.Message.Attachments.IndexOf(a)];
            }
        }

        public void DeleteAttachment(string id)
        {
            lock (_lock)
            {
                (Stored s, MapiAttachment a) = AttachmentOf(id);
                s.Message.Attachments.Remove(a);
            }
        }

        // ---- categories

        private static string Color(CategoryPreset preset) =>
            preset == CategoryPreset.None ? "none" : preset.ToString().ToLowerInvariant();

        private static OutlookCategory Copy(OutlookCategory c) =>
            new() { Id = c.Id, DisplayName = c.DisplayName, Color = c.Color, Preset = c.Preset };

        // A missing id is named as such, not looked up as an empty one.
        private OutlookCategory CategoryOf(string id) =>
            string.IsNullOrEmpty(id) ? throw new ArgumentNullException("itemId", "a category id is required")
            : _categories.FirstOrDefault(c => c.Id == id)
                ?? throw new ArgumentException($"no category has the id '{id}'", "itemId");

        public List<OutlookCategory> Categories()
        {
            lock (_lock)
                return _categories.Select(Copy).ToList();
        }

        public OutlookCategory CreateCategory(string displayName, CategoryPreset preset)
        {
            if (string.IsNullOrWhiteSpace(displayName))
                throw new ArgumentException("a category needs a display name", nameof(displayName));
            lock (_lock)
            {
                if (_categories.Any(c => string.Equals(c.DisplayName, displayName, StringComparison.OrdinalIgnoreCase)))
                    throw new InvalidOperationException($"a category named '{displayName}' exists");
                var c = new OutlookCategory
                {
                    Id = Guid.NewGuid().ToString(), DisplayName = displayName,
                    Preset = preset, Color = Color(preset)
                };
                _categories.Add(c);
                return Copy(c);
            }
        }

        // A category keeps its display name; its preset (and with it its colour) may change.
        public OutlookCategory UpdateCategory(OutlookCategory category)
        {
            if (category == null)
                throw new ArgumentNullException(nameof(category));
            lock (_lock)
            {
                OutlookCategory c = CategoryOf(category.Id);
                if (category.DisplayName != null && category.DisplayName != c.DisplayName)
                    throw new InvalidOperationException("the display name of a category cannot be changed");
                c.Preset = category.Preset;
                c.Color = Color(category.Preset);
                return Copy(c);
            }
        }

        public OutlookCategory FetchCategory(string id)
        {
            lock (_lock)
                return Copy(CategoryOf(id));
        }

        // ---- classification overrides: one per sender address

        private static ClassificationOverride Copy(ClassificationOverride o) =>
            new()
            {
                Id = o.Id, ClassifyAs = o.ClassifyAs,
                Sender = new MailAddress(o.Sender.Address, o.Sender.DisplayName)
            };

        public ClassificationOverride SetOverride(string id, MailAddress sender, ClassificationType classifyAs,
            bool existing)
        {
            lock (_lock)
            {
                if (existing && string.IsNullOrEmpty(id))
                    throw new ArgumentNullException(nameof(id), "an override id is required");
                ClassificationOverride o = id != null ? _overrides.FirstOrDefault(x => x.Id == id) : null;
                if (o == null && (existing || id != null))
                    throw new ArgumentException($"no classification override has the id '{id}'", nameof(id));
                if (sender == null && o == null)
                    throw new ArgumentNullException(nameof(sender), "an override needs a sender");
                o ??= _overrides.FirstOrDefault(x =>
                    string.Equals(x.Sender.Address, sender.Address, StringComparison.OrdinalIgnoreCase));
                if (o == null)
                {
                    o = new ClassificationOverride { Id = Guid.NewGuid().ToString() };
                    _overrides.Add(o);
                }
                // An override stands for its sender's address in any case: the first spelling stays.
                if (sender != null &&
                    !string.Equals(o.Sender?.Address, sender.Address, StringComparison.OrdinalIgnoreCase))
                {
                    if (_overrides.Any(x =>
                        x != o && string.Equals(x.Sender.Address, sender.Address, StringComparison.OrdinalIgnoreCase)))
                        throw new InvalidOperationException($"an override for '{sender.Address}' exists");
                    o.Sender = new MailAddress(sender.Address, sender.DisplayName);
                }
                o.ClassifyAs = classifyAs;
                return Copy(o);
            }
        }

        public List<ClassificationOverride> Overrides()
        {
            lock (_lock)
                return _overrides.Select(Copy).ToList();
        }

        // ---- notebooks

        private string Url(string rest) => $"https://graph.invalid/v1.0/{_mailbox}/onenote/{rest}";

        private static IdentitySet Who(string name) =>
            new() { User = new Identity { DisplayName = name, Id = name } };

        private static Notebook Copy(Notebook n) => new()
        {
            Id = n.Id, DisplayName = n.DisplayName, IsDefault = n.IsDefault, IsDefaultSpecified = true,
            IsShared = n.IsShared,
            IsSharedSpecified = n.IsShared.HasValue, UserRole = n.UserRole, CreatedDateTime = n.CreatedDateTime,
            IsCreatedDateTimeSpecified = true, LastModifiedDateTime = n.LastModifiedDateTime,
            IsLastModifiedDateTimeSpecified = true,
            CreatedBy = Who(n.CreatedBy.User.DisplayName), LastModifiedBy = Who(n.LastModifiedBy.User.DisplayName),
            Links = new NotebookLinks
            {
                OneNoteClientUrl = n.Links.OneNoteClientUrl,
                OneNoteWebUrl = n.Links.OneNoteWebUrl
            },
            Self = n.Self, SectionsUrl = n.SectionsUrl, SectionGroupsUrl = n.SectionGroupsUrl,
        };

        private Notebook NotebookOf(string id) =>
            string.IsNullOrEmpty(id) ? throw new ArgumentNullException("itemId", "a notebook id is required")
            : _notebooks.FirstOrDefault(n => n.Id == id)
                ?? throw new ArgumentException($"no notebook has the id '{id}'", "itemId");

        private Notebook AddNotebook(string name, bool? shared)
        {
            if (string.IsNullOrWhiteSpace(name))
                throw new ArgumentException("a notebook needs a display name", "notebook");
            if (_notebooks.Any(n => string.Equals(n.DisplayName, name, StringComparison.OrdinalIgnoreCase)))
                throw new InvalidOperationException($"a notebook named '{name}' exists");
            string id = "1-" + Guid.NewGuid();
            DateTimeOffset now = DateTimeOffset.UtcNow;
            var n = new Notebook
            {
                Id = id, DisplayName = name, IsDefault = _notebooks.Count == 0, IsShared = shared,
                UserRole = UserRole.Owner,
                CreatedDateTime = now, LastModifiedDateTime = now, CreatedBy = Who(_mailbox),
                LastModifiedBy = Who(_mailbox),
                Links = new NotebookLinks
                {
                    OneNoteClientUrl = $"onenote:https://onenote.invalid/{_mailbox}/{id}",
                    OneNoteWebUrl = $"https://onenote.invalid/{_mailbox}/{id}",
                },
                Self = Url("notebooks/" + id), SectionsUrl = Url($"notebooks/{id}/sections"),
                SectionGroupsUrl = Url($"notebooks/{id}/sectionGroups"),
            };
            _notebooks.Add(n);
            return n;
        }

        public Notebook CreateNotebook(Notebook notebook)
        {
            if (notebook == null)
                throw new ArgumentNullException(nameof(notebook));
            lock (_lock)
                return Copy(AddNotebook(notebook.DisplayName, false));
        }

        public Notebook FetchNotebook(string id)
        {
            lock (_lock)
                return Copy(NotebookOf(id));
        }

        public NotebookCollection Notebooks()
        {
            lock (_lock)
            {
                var list = new NotebookCollection();
                list.AddRange(_notebooks.Select(Copy));
                return list;
            }
        }

        /// <summary>Copies a notebook into a group's notebooks; the operation's id is the result, and
        /// the operation is done by the time the call returns.</summary>
        public string CopyNotebook(string tenant, string itemId, string groupId, string renameAs)
        {
            if (string.IsNullOrEmpty(groupId))
                throw new ArgumentNullException(nameof(groupId), "a group id is required");
            GraphService group = Of(tenant, "groups/" + groupId);
            Notebook source;
            lock (_lock)
                source = NotebookOf(itemId);
            Notebook copy;
            lock (group._lock)
                copy = group.AddNotebook(renameAs ?? source.DisplayName, true);
            DateTimeOffset now = DateTimeOffset.UtcNow;
            var op = new OnenoteOperation
            {
                Id = "copy-" + Guid.NewGuid(), Status = "Completed", PercentComplete = "100", ResourceId = copy.Id,
                ResourceLocation = copy.Self, CreatedDateTime = now, IsCreatedDateTimeSpecified = true,
                LastActionDateTime = now, IsLastActionDateTimeSpecified = true,
            };
            lock (_lock)
                _operations[op.Id] = op;
            return op.Id;
        }

        public OnenoteOperation Operation(string id)
        {
            lock (_lock)
            {
                if (string.IsNullOrEmpty(id))
                    throw new ArgumentNullException("operationId", "an operation id is required");
                if (!_operations.TryGetValue(id, out OnenoteOperation op))
                    throw new ArgumentException($"no operation has the id '{id}'", "operationId");
                return new OnenoteOperation
                {
                    Id = op.Id, Status = op.Status, PercentComplete = op.PercentComplete, ResourceId = op.ResourceId,
                    ResourceLocation = op.ResourceLocation, CreatedDateTime = op.CreatedDateTime,
                    IsCreatedDateTimeSpecified = true,
                    LastActionDateTime = op.LastActionDateTime, IsLastActionDateTimeSpecified = true,
                };
            }
        }
    }
}
