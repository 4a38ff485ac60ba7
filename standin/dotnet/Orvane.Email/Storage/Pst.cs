// Personal storages of the stand-in: one container file (the property-bag file that MAPI messages
// are written in) holding a tree of folders, each with its messages as MAPI message trees. It is
// no other program's storage format; PST and OST differ only by the format recorded in it.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Security.Cryptography;
using Orvane.Email.Mapi;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Storage.Pst
{
    internal static class StoreBags
    {
        public const string StoreKind = "store", FolderKindName = "folder", EntryKind = "entry",
            Folders = "folders", Messages = "messages", Message = "message";
        public const long EntryIdTag = 0x0FFF0102, DisplayNameTag = 0x3001001F, ContainerClassTag = 0x3613001F,
            FormatTag = 0x66000003, VersionTag = 0x66010003, PredefinedTag = 0x66020003;

        public static byte[] NewEntryId() => RandomNumberGenerator.GetBytes(16);

        public static string Hex(byte[] id) => id == null ? null : Convert.ToHexString(id);

        public static byte[] IdOf(PropertyBag b) => b.Properties.TryGetValue(EntryIdTag, out object v) ? (byte[])v : null;

        public static string Text(PropertyBag b, long tag) => b.Properties.TryGetValue(tag, out object v) ? v as string : null;

        public static PropertyBag NewFolder(string name, string containerClass)
        {
            var f = new PropertyBag(FolderKindName);
            f.Properties[EntryIdTag] = NewEntryId();
            f.Properties[DisplayNameTag] = name ?? string.Empty;
            if (containerClass != null)
                f.Properties[ContainerClassTag] = containerClass;
            f.Properties[ItemTags.LastModificationTime] = DateTime.UtcNow;
            f.Table(Folders);
            f.Table(Messages);
            return f;
        }

        // Every folder of the tree below (and with) f, with its parent.
        public static IEnumerable<(PropertyBag Folder, PropertyBag Parent)> Walk(PropertyBag f, PropertyBag parent = null)
        {
            yield return (f, parent);
            foreach (PropertyBag c in f.Rows(Folders))
                foreach (var x in Walk(c, f))
                    yield return x;
        }

        // A deep copy with new entry ids, for merging one tree into another.
        public static PropertyBag CopyWithNewIds(PropertyBag b)
        {
            var copy = PropertyBagFile.Read(PropertyBagFile.Write(b));
            foreach (var (f, _) in Walk(copy))
            {
                f.Properties[EntryIdTag] = NewEntryId();
                foreach (PropertyBag e in f.Rows(Messages))
                    e.Properties[EntryIdTag] = NewEntryId();
            }
            return copy;
        }
    }

    public partial class PersonalStorage
    {
        internal StoreState State;

        private PersonalStorage(StoreState state) => State = state;

        private StoreState Live
        {
            get
            {
                StoreState s = State ?? throw new InvalidOperationException("The storage holds no data.");
                s.RequireOpen();
                return s;
            }
        }

        // A storage open for reading refuses a change before it makes any part of it.
        private void WritableFirst() => Live.RequireWritable();

        // ------------------------------------------------------------ opening and creating

        public static PersonalStorage FromFile(string file_name) => FromFile(file_name, true);

        public static PersonalStorage FromFile(string file_name, bool writable)
        {
            StoreState s = StoreState.Of(StoreFile.Load(StoreFile.ReadFile(file_name ?? throw new ArgumentNullException(nameof(file_name)))));
            s.FileName = file_name;
            s.Writable = writable;
            if (writable)
            {
                try
                {
                    using var probe = new FileStream(file_name, FileMode.Open, FileAccess.ReadWrite, FileShare.ReadWrite | FileShare.Delete, 1);
                }
                catch (UnauthorizedAccessException)
                {
                    s.Writable = false;
                    s.ReadOnlyWhy = $"The storage's file '{file_name}' cannot be written (no permission): the storage is open for reading only.";
                }
            }
            return new(s);
        }

        public static PersonalStorage FromFile(string file_name, PersonalStorageLoadOptions load_options) =>
            FromFile(file_name, load_options?.Writable ?? false);

        public static PersonalStorage FromStream(Stream stream, bool writable)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            if (stream.CanSeek)
                stream.Position = 0;
            StoreState s = StoreState.Of(StoreFile.Load(PropertyBagFile.ReadContainer(stream)));
            s.Stream = writable ? stream : null;
            s.Writable = writable && stream.CanWrite;
            return new(s);
        }

        public static PersonalStorage FromStream(Stream stream, PersonalStorageLoadOptions load_options) =>
            FromStream(stream, load_options?.Writable ?? false);

        public static PersonalStorage FromStream(Stream stream) => FromStream(stream, false);

        public bool Load(string file_name)
        {
            State?.RequireOpen();
            var s = FromFile(file_name, true).State;
            State = s;
            return true;
        }

        public bool Load(Stream stream)
        {
            State?.RequireOpen();
            State = FromStream(stream, stream?.CanWrite ?? false).State;
            return true;
        }

        private static PropertyBag NewRoot(FileFormatVersion version)
        {
            var root = new PropertyBag(StoreBags.StoreKind);
            root.Properties[StoreBags.FormatTag] = (int)FileFormat.Pst;
            root.Properties[StoreBags.VersionTag] = (int)version;
            root.Table(StoreBags.Folders).Add(StoreBags.NewFolder(string.Empty, null));
            return root;
        }

        public static PersonalStorage Create(string file_name, FileFormatVersion version)
        {
            StoreState s = StoreState.New(NewRoot(version));
            s.FileName = file_name ?? throw new ArgumentNullException(nameof(file_name));
            s.Writable = true;
            s.WriteNew();
            return new(s);
        }

        public static PersonalStorage Create(Stream stream, FileFormatVersion version) => Create(stream, version, true);

        public static PersonalStorage Create(Stream stream, FileFormatVersion version, bool leave_stream_open)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            StoreState s = StoreState.New(NewRoot(version));
            s.Stream = stream;
            s.Writable = true;
            s.OwnsStream = !leave_stream_open;
            s.WriteNew();
            return new(s);
        }

        // What was written is synced and a stream the storage owns closed; every later call on the
        // storage, its folders and its store is refused.
        public void Dispose() => State?.Close();

        public void SaveAs(string file_name, FileFormat format)
        {
            var copy = PropertyBagFile.Read(PropertyBagFile.Write(Live.Root));
            copy.Properties[StoreBags.FormatTag] = (int)format;
            StoreFile.WriteNew(copy, file_name ?? throw new ArgumentNullException(nameof(file_name)));
        }

        public void SaveAs(Stream stream, FileFormat format)
        {
            var copy = PropertyBagFile.Read(PropertyBagFile.Write(Live.Root));
            copy.Properties[StoreBags.FormatTag] = (int)format;
            StoreFile.WriteNew(copy, stream ?? throw new ArgumentNullException(nameof(stream)));
        }

        public void ConvertTo(FileFormat format)
        {
            WritableFirst();
            Live.Edit(Live.Root, r => r.Properties[StoreBags.FormatTag] = (int)format);
            Live.Commit();
        }

        // ------------------------------------------------------------ the tree

        public FolderInfo RootFolder => FolderInfo.Of(this, Live.RootFolder);

        public FileFormat Format => Live.Root.Properties.TryGetValue(StoreBags.FormatTag, out object f) ? (FileFormat)(int)f : FileFormat.Pst;

        public bool CanWrite => Live.Writable;

        public bool IsUnicode => !Live.Root.Properties.TryGetValue(StoreBags.VersionTag, out object v) || (int)v == (int)FileFormatVersion.Unicode;

        internal PropertyBag FindFolder(string id, out PropertyBag parent)
        {
            StoreIndex.Node n = string.IsNullOrEmpty(id) ? null : Live.Index.Find(id);
            if (n?.Bag.Kind == StoreBags.FolderKindName)
            {
                parent = n.Parent == Live.Root ? null : n.Parent;
                return n.Bag;
            }
            parent = null;
            return null;
        }

        internal (PropertyBag Entry, PropertyBag Folder) FindEntry(string id)
        {
            StoreIndex.Node n = string.IsNullOrEmpty(id) ? null : Live.Index.Find(id);
            return n?.Bag.Kind == StoreBags.EntryKind ? (n.Bag, n.Parent) : (null, null);
        }

        private PropertyBag RequireFolder(string id) =>
            FindFolder(id ?? throw new ArgumentNullException("entry_id"), out _) ??
            throw new ArgumentException("The storage has no folder of entry id " + id + ".");

        public FolderInfo GetFolderById(byte[] entry_id) => GetFolderById(StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id))));

        public FolderInfo GetFolderById(string entry_id_string) => FolderInfo.Of(this, RequireFolder(entry_id_string));

        // Not finding the folder is no error: the out value is then null.
        public bool TryToGetFolderById(string entry_id_string, ref FolderInfo folder)
        {
            PropertyBag f = entry_id_string == null ? null : FindFolder(entry_id_string, out _);
            folder = f == null ? null : FolderInfo.Of(this, f);
            return f != null;
        }

        public FolderInfo GetParentFolder(string entry_id_string)
        {
            if (entry_id_string == null)
                throw new ArgumentNullException(nameof(entry_id_string));
            if (FindFolder(entry_id_string, out PropertyBag parent) != null)
                return parent == null ? null : FolderInfo.Of(this, parent);
            var (e, folder) = FindEntry(entry_id_string);
            if (e == null)
                throw new ArgumentException("The storage has no item of entry id " + entry_id_string + ".");
            return FolderInfo.Of(this, folder);
        }

        public FolderInfo GetParentFolder(byte[] entry_id) => GetParentFolder(StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id))));

        public IList<string> FindSubfolders(string parent_entry_id) =>
            RequireFolder(parent_entry_id).Rows(StoreBags.Folders).Select(f => StoreBags.Hex(StoreBags.IdOf(f))).ToList();

        public IList<string> FindMessages(string parent_entry_id) =>
            RequireFolder(parent_entry_id).Rows(StoreBags.Messages).Select(e => StoreBags.Hex(StoreBags.IdOf(e))).ToList();

        public IEnumerable<MessageInfo> EnumerateMessages(string entry_id) => FolderInfo.Of(this, RequireFolder(entry_id)).GetContents();

        public IEnumerable<MessageInfo> EnumerateMessages(string entry_id, int start_index, int count) =>
            FolderInfo.Of(this, RequireFolder(entry_id)).GetContents(start_index, count);

        public MapiMessage ExtractMessage(MessageInfo message_info) =>
            ExtractMessage((message_info ?? throw new ArgumentNullException(nameof(message_info))).EntryIdString);

        public MapiMessage ExtractMessage(byte[] entry_id) => ExtractMessage(StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id))));

        public MapiMessage ExtractMessage(string entry_id)
        {
            var (e, _) = FindEntry(entry_id ?? throw new ArgumentNullException(nameof(entry_id)));
            if (e == null)
                throw new ArgumentException("The storage has no message of entry id " + entry_id + ".");
            return MapiBags.Message(e.Rows(StoreBags.Message)[0]);
        }

        public MapiAttachmentCollection ExtractAttachments(MessageInfo message_info) => ExtractMessage(message_info).Attachments;

        public MapiAttachmentCollection ExtractAttachments(string entry_id) => ExtractMessage(entry_id).Attachments;

        // The container holds whole messages: a message is saved whole or not at all.
        public SaveResult TryToSaveMessage(string entry_id, Stream stream)
        {
            SaveMessageToStream(entry_id, stream);
            return new SaveResult { Status = SaveStatus.Success };
        }

        public void SaveMessageToStream(string entry_id, Stream stream) =>
            ExtractMessage(entry_id).Save(stream ?? throw new ArgumentNullException(nameof(stream)));

        // ------------------------------------------------------------ predefined folders

        public FolderInfo CreatePredefinedFolder(string name, StandardIpmFolder default_folder) =>
            CreatePredefinedFolder(name, default_folder, false);

        public FolderInfo CreatePredefinedFolder(string name, StandardIpmFolder default_folder, bool create_hierarchy)
        {
            WritableFirst();
            if (FindPredefined(default_folder) != null)
                throw new InvalidOperationException("The storage has that predefined folder already.");
            PropertyBag f = RootFolder.NewSubFolder(name, create_hierarchy);
            Live.Edit(f, x => x.Properties[StoreBags.PredefinedTag] = (int)default_folder);
            Live.Commit();
            return FolderInfo.Of(this, f);
        }

        private PropertyBag FindPredefined(StandardIpmFolder kind)
        {
            foreach (var (f, _) in StoreBags.Walk(Live.RootFolder))
                if (f.Properties.TryGetValue(StoreBags.PredefinedTag, out object v) && (int)v == (int)kind)
                    return f;
            return null;
        }

        public FolderInfo GetPredefinedFolder(StandardIpmFolder default_folder)
        {
            PropertyBag f = FindPredefined(default_folder);
            return f == null ? null : FolderInfo.Of(this, f);
        }

        // ------------------------------------------------------------ merging and splitting

        public void MergeWith(string[] source_file_names)
        {
            WritableFirst();
            if (source_file_names == null)
                throw new ArgumentNullException(nameof(source_file_names));
            string own = Live.FileName == null ? null : SameFile.Key(Live.FileName);
            var trees = new List<PropertyBag>();
            foreach (string n in source_file_names)
            {
                if (own != null && SameFile.Key(n ?? throw new ArgumentNullException(nameof(source_file_names))) == own)
                    throw new ArgumentException("The storage cannot merge with its own file '" + n + "'.", nameof(source_file_names));
                trees.Add(StoreState.Read(PropertyBagFile.Read(n ?? throw new ArgumentNullException(nameof(source_file_names)))));
            }
            foreach (PropertyBag t in trees)
                MergeTree(t);
            Live.Commit();
        }

        public void MergeWith(Stream[] source_streams)
        {
            WritableFirst();
            if (source_streams == null)
                throw new ArgumentNullException(nameof(source_streams));
            var trees = new List<PropertyBag>();
            foreach (Stream s in source_streams)
            {
                if (s != null && ReferenceEquals(s, Live.Stream))
                    throw new ArgumentException("The storage cannot merge with its own stream.", nameof(source_streams));
                trees.Add(StoreState.Read(PropertyBagFile.Read(s ?? throw new ArgumentNullException(nameof(source_streams)))));
            }
            foreach (PropertyBag t in trees)
                MergeTree(t);
            Live.Commit();
        }

        // Folders of the same name meet; messages are added.
        private void MergeTree(PropertyBag sourceRoot) =>
            FolderInfo.MergeBags(Live, Live.RootFolder, StoreBags.CopyWithNewIds(sourceRoot.Rows(StoreBags.Folders)[0]));

        // One storage per criterion (its matching messages, in their folders), named from the criterion's index.
        public void SplitInto(IList<MailQuery> criteria, string path)
        {
            if (criteria == null)
                throw new ArgumentNullException(nameof(criteria));
            Directory.CreateDirectory(path ?? throw new ArgumentNullException(nameof(path)));
            for (int i = 0; i < criteria.Count; i++)
            {
                MailQuery q = criteria[i] ?? throw new ArgumentNullException(nameof(criteria));
                PropertyBag copy = StoreBags.CopyWithNewIds(Live.RootFolder);
                foreach (var (f, _) in StoreBags.Walk(copy))
                    f.Table(StoreBags.Messages).RemoveAll(e => !q.Matches(FolderInfo.AttributesOf(MapiBags.Message(e.Rows(StoreBags.Message)[0]))));
                WriteChunk(copy, Path.Combine(path, SafeNames.Of(StoreName, "chunk") + "_" + (i + 1).ToString(CultureInfo.InvariantCulture) + ".pst"));
            }
        }

        // Chunks of at most chunk_size bytes of message data each (at least one message a chunk).
        public void SplitInto(long chunk_size, string path)
        {
            if (chunk_size <= 0)
                throw new ArgumentOutOfRangeException(nameof(chunk_size), "The chunk size must be positive.");
            Directory.CreateDirectory(path ?? throw new ArgumentNullException(nameof(path)));
            var all = new List<(string Path, PropertyBag Entry)>();
            foreach (var (f, _) in StoreBags.Walk(Live.RootFolder))
                foreach (PropertyBag e in f.Rows(StoreBags.Messages))
                    all.Add((FolderInfo.Of(this, f).RetrieveFullPath(), e));
            int n = 0;
            for (int at = 0; at < all.Count || (at == 0 && n == 0);)
            {
                PropertyBag chunk = StoreBags.NewFolder(string.Empty, null);
                long size = 0;
                while (at < all.Count)
                {
                    long s = PropertyBagFile.Write(all[at].Entry).LongLength;
                    if (size > 0 && size + s > chunk_size)
                        break;
                    size += s;
                    FolderInfo.EnsurePath(chunk, all[at].Path).Table(StoreBags.Messages).Add(all[at].Entry);
                    at++;
                }
                WriteChunk(chunk, Path.Combine(path, SafeNames.Of(StoreName, "chunk") + "_" + (++n).ToString(CultureInfo.InvariantCulture) + ".pst"));
                if (all.Count == 0)
                    break;
            }
        }

        private string StoreName => Live.FileName != null ? Path.GetFileNameWithoutExtension(Live.FileName) : "storage";

        private void WriteChunk(PropertyBag rootFolder, string fileName)
        {
            var root = new PropertyBag(StoreBags.StoreKind);
            foreach (var p in Live.Root.Properties)
                root.Properties[p.Key] = p.Value;
            root.Table(StoreBags.Folders).Add(rootFolder);
            StoreFile.WriteNew(root, fileName);
        }

        // ------------------------------------------------------------ moving

        public void MoveItem(MessageInfo message, FolderInfo new_folder)
        {
            WritableFirst();
            var (e, f) = FindEntry((message ?? throw new ArgumentNullException(nameof(message))).EntryIdString);
            if (e == null)
                throw new ArgumentException("The storage has no such message.", nameof(message));
            PropertyBag to = (new_folder ?? throw new ArgumentNullException(nameof(new_folder))).Bag;
            Live.Move(e, to);
            Live.Commit();
        }

        public void MoveItem(FolderInfo folder, FolderInfo new_folder)
        {
            WritableFirst();
            PropertyBag f = (folder ?? throw new ArgumentNullException(nameof(folder))).Bag;
            PropertyBag to = (new_folder ?? throw new ArgumentNullException(nameof(new_folder))).Bag;
            if (StoreBags.Walk(f).Any(x => ReferenceEquals(x.Folder, to)))
                throw new ArgumentException("A folder cannot move into itself.", nameof(new_folder));
            FindFolder(StoreBags.Hex(StoreBags.IdOf(f)), out PropertyBag parent);
            if (parent == null)
                throw new ArgumentException("The root folder cannot move.", nameof(folder));
            Live.Move(f, to);
            Live.Commit();
        }
    }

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

        private void Changed() => Touch();

        private void WritableFirst() => Owner.State.RequireWritable();

        public string DisplayName => StoreBags.Text(Live, StoreBags.DisplayNameTag);

        public string ContainerClass => StoreBags.Text(Live, StoreBags.ContainerClassTag) ?? string.Empty;

        public int ContentCount => Live.Rows(StoreBags.Messages).Count;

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
                PropertyBag next = at.Rows(StoreBags.Folders).FirstOrDefault(f => StoreBags.Text(f, StoreBags.DisplayNameTag) == name);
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
                PropertyBag same = into.Rows(StoreBags.Folders).FirstOrDefault(f => StoreBags.Text(f, StoreBags.DisplayNameTag) == name);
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
            PropertyBag f = Live.Rows(StoreBags.Folders).FirstOrDefault(x => string.Equals(StoreBags.Text(x, StoreBags.DisplayNameTag), name, cmp));
            return f == null ? null : Of(Owner, f);
        }

        public FolderInfoCollection GetSubFolders()
        {
            var c = new FolderInfoCollection();
            c.AddRange(Live.Rows(StoreBags.Folders).Select(f => Of(Owner, f)));
            return c;
        }

        public FolderInfoCollection GetSubFolders(FolderKind kind) => kind.HasFlag(FolderKind.Normal) ? GetSubFolders() : new FolderInfoCollection();

        public FolderInfoCollection GetSubFolders(MailQuery query)
        {
            var c = new FolderInfoCollection();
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
            _ => throw new NotSupportedException($"a folder has no field '{field}' that a query can read"),
        };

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
            string[] parts = create_hierarchy ? name.Split('\\', StringSplitOptions.RemoveEmptyEntries) : new[] { name };
            for (int i = 0; i < parts.Length; i++)
            {
                PropertyBag next = at.Rows(StoreBags.Folders).FirstOrDefault(f => StoreBags.Text(f, StoreBags.DisplayNameTag) == parts[i]);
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
            return f.Properties.TryGetValue(StoreBags.PredefinedTag, out object v) ? (StandardIpmFolder)(int)v : StandardIpmFolder.Unspecified;
        }

        public void MergeWith(FolderInfo source_folder) => MergeWith(source_folder, false);

        public void MergeWith(FolderInfo source_folder, bool recursive_handler)
        {
            WritableFirst();
            PropertyBag copy = StoreBags.CopyWithNewIds((source_folder ?? throw new ArgumentNullException(nameof(source_folder))).Live);
            if (!recursive_handler)
                copy.Table(StoreBags.Folders).Clear();
            MergeBags(Owner.State, Live, copy);
            Changed();
        }

        // ------------------------------------------------------------ messages

        public string AddMessage(MapiMessage message)
        {
            WritableFirst();
            var e = new PropertyBag(StoreBags.EntryKind);
            byte[] id = StoreBags.NewEntryId();
            e.Properties[StoreBags.EntryIdTag] = id;
            e.Table(StoreBags.Message).Add(MapiBags.Bag(message ?? throw new ArgumentNullException(nameof(message)), false));
            Owner.State.Add(Live, StoreBags.Messages, e);
            Changed();
            return StoreBags.Hex(id);
        }

        // One change: every message is in the file when the call returns, or, when one is refused,
        // none of those after it and every one before it.
        public void AddMessages(IEnumerable<MapiMessage> messages)
        {
            WritableFirst();
            try
            {
                foreach (MapiMessage m in messages ?? throw new ArgumentNullException(nameof(messages)))
                {
                    var e = new PropertyBag(StoreBags.EntryKind);
                    e.Properties[StoreBags.EntryIdTag] = StoreBags.NewEntryId();
                    e.Table(StoreBags.Message).Add(MapiBags.Bag(m ?? throw new ArgumentNullException(nameof(messages)), false));
                    Owner.State.Add(Live, StoreBags.Messages, e);
                }
            }
            finally
            {
                Changed();
            }
        }

        private IEnumerable<(PropertyBag Entry, MapiMessage Message)> Entries() =>
            Live.Rows(StoreBags.Messages).Select(e => (e, MapiBags.Message(e.Rows(StoreBags.Message)[0])));

        private static MessageInfo InfoOf(PropertyBag e, MapiMessage m) => new()
        {
            EntryId = (byte[])StoreBags.IdOf(e).Clone(), EntryIdString = StoreBags.Hex(StoreBags.IdOf(e)), Subject = m.Subject,
            MessageClass = m.MessageClass, DisplayTo = m.DisplayTo, DisplayCC = m.DisplayCc,
            SenderRepresentativeName = m.SentRepresentingName ?? m.SenderName, Properties = m.Properties,
            Importance = (MapiImportance)ItemTags.Int(m.Properties, ItemTags.Importance, (int)MapiImportance.Normal),
            Sensitivity = (MapiSensitivity)ItemTags.Int(m.Properties, ItemTags.Sensitivity, (int)MapiSensitivity.None),
        };

        internal static Func<string, object> AttributesOf(MapiMessage m) => field => field switch
        {
            "Subject" => m.Subject,
            "Body" => m.Body,
            // The name and the address; a name that only repeats the address is said once, as a mail
            // message's sender without a display name reads.
            "From" => new AddressValues(new[] { (m.SenderName, m.SenderEmailAddress) },
                                        string.Join(" ", new[] { m.SenderName == m.SenderEmailAddress ? null : m.SenderName, m.SenderEmailAddress }
                                                         .Where(x => !string.IsNullOrEmpty(x)))),
            "To" => AddressValues.Of(m, MapiRecipientType.To, m.DisplayTo),
            "Cc" => AddressValues.Of(m, MapiRecipientType.Cc, m.DisplayCc),
            "Bcc" => AddressValues.Of(m, MapiRecipientType.Bcc, m.DisplayBcc),
            "Text" => string.Join("\n", m.Subject, m.SenderName, m.SenderEmailAddress, m.DisplayTo, m.DisplayCc, m.Body),
            "MessageClass" => m.MessageClass,
            "MessageSize" => PropertyBagFile.Write(MapiBags.Bag(m, false)).Length,
            "MessageId" => m.InternetMessageId,
            "Importance" => ItemTags.Int(m.Properties, ItemTags.Importance, (int)MapiImportance.Normal),
            // A date the message does not hold reads as none, as a mail message's does.
            "SentDate" => m.ClientSubmitTime == DateTime.MinValue ? null : m.ClientSubmitTime,
            "InternalDate" => m.DeliveryTime == DateTime.MinValue ? null : m.DeliveryTime,
            _ => FlagAttribute(m, field),
        };

        public MessageInfoCollection GetContents()
        {
            var c = new MessageInfoCollection();
            c.AddRange(Entries().Select(x => InfoOf(x.Entry, x.Message)));
            return c;
        }

        public MessageInfoCollection GetContents(bool try_to_read_corrupted_contents) => GetContents();

        public MessageInfoCollection GetContents(MessageKind kind) => kind.HasFlag(MessageKind.Normal) ? GetContents() : new MessageInfoCollection();

        public MessageInfoCollection GetContents(MailQuery query)
        {
            var c = new MessageInfoCollection();
            c.AddRange(Entries().Where(x => query == null || query.Matches(AttributesOf(x.Message))).Select(x => InfoOf(x.Entry, x.Message)));
            return c;
        }

        public MessageInfoCollection GetContents(int start_index, int count)
        {
            var all = GetContents();
            if (start_index < 0 || count < 0 || start_index > all.Count)
                throw new ArgumentOutOfRangeException(nameof(start_index), "The range lies outside the folder's contents.");
            var c = new MessageInfoCollection();
            c.AddRange(all.Skip(start_index).Take(count));
            return c;
        }

        public IEnumerable<MessageInfo> EnumerateMessages() => GetContents();

        public IEnumerable<MapiMessage> EnumerateMapiMessages() => Entries().Select(x => x.Message).ToList();

        public IEnumerable<string> EnumerateMessagesEntryId() => Live.Rows(StoreBags.Messages).Select(e => StoreBags.Hex(StoreBags.IdOf(e))).ToList();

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
                throw new ArgumentException("A folder's sub-folders cannot move into the folder or below it.", nameof(new_folder));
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
            var ids = new HashSet<string>((entry_id_collection ?? throw new ArgumentNullException(nameof(entry_id_collection))).Select(x => x?.ToUpperInvariant()));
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
            Subject.Contains((related_message ?? throw new ArgumentNullException(nameof(related_message))).Subject ?? string.Empty);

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

    /// <summary>File names made from names the data holds: no separators, no control characters, no
    /// dots alone, bounded length.</summary>
    internal static class SafeNames
    {
        public const int MaxLength = 100;

        public static string Of(string name, string fallback)
        {
            var b = new System.Text.StringBuilder();
            foreach (char c in name ?? string.Empty)
                b.Append(char.IsControl(c) || c == '/' || c == '\\' || c == ':' || Array.IndexOf(Path.GetInvalidFileNameChars(), c) >= 0 ? '_' : c);
            string s = b.ToString().Trim().Trim('.');
            if (s.Length > MaxLength)
                s = s.Substring(0, MaxLength);
            return s.Length == 0 ? fallback : s;
        }
    }
}

namespace Orvane.Email.Storage.Pst
{
    /// <summary>What tells two names of one file apart from names of two files: the full path with
    /// its links followed.</summary>
    internal static class SameFile
    {
        public static string Key(string name)
        {
            string full = Path.GetFullPath(name);
            try
            {
                if (new FileInfo(full).ResolveLinkTarget(true) is { } target)
                    full = target.FullName;
            }
            catch (IOException)
            {
            }
            return full;
        }
    }
}
