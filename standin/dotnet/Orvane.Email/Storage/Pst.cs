// Personal storages of the stand-in: one container file (the property-bag file that MAPI messages
// are written in) holding a tree of folders, each with its messages as MAPI message trees. It is
// no other program's storage format; PST and OST differ only by the format recorded in it.
// The storage's other parts: what it holds besides its tree (changes to its messages, items of every
// kind, the message store) in PstItems.cs, and merging and splitting storages in PstMerging.cs.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Security.Cryptography;
using Orvane.Email.Mapi;

namespace Orvane.Email.Storage.Pst
{
    internal static class StoreBags
    {
        public const string StoreKind = PropertyBag.StoreKind, FolderKindName = PropertyBag.FolderKind,
            EntryKind = PropertyBag.EntryKind, Folders = PropertyBag.Folders, Messages = PropertyBag.Messages,
            Message = "message";
        public const long EntryIdTag = 0x0FFF0102, DisplayNameTag = 0x3001001F, ContainerClassTag = 0x3613001F,
            FormatTag = 0x66000003, VersionTag = 0x66010003, PredefinedTag = 0x66020003;

        public static byte[] NewEntryId() => RandomNumberGenerator.GetBytes(16);

        public static string Hex(byte[] id) => id == null ? null : Convert.ToHexString(id);

        public static byte[] IdOf(PropertyBag b) => b.Properties.TryGetValue(EntryIdTag, out object v) ? (byte[])v
            : null;

        public static string Text(PropertyBag b, long tag) => b.Properties.TryGetValue(tag, out object v) ? v as string
            : null;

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
        public static IEnumerable<(PropertyBag Folder, PropertyBag Parent)> Walk(PropertyBag f,
            PropertyBag parent = null)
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
            StoreSha256.Start();
            // The file stays open for reading the messages, which the storage leaves there.
            var f = Files.Open(file_name ?? throw new ArgumentNullException(nameof(file_name)), FileMode.Open,
                                   FileAccess.Read, FileShare.ReadWrite | FileShare.Delete, 1);
            StoreState s;
            StoreFile.Loaded loaded;
            try
            {
                s = StoreState.Of(loaded = StoreFile.Open(f, file_name));
            }
            catch
            {
                f.Dispose();
                throw;
            }
            s.ReadFrom(f);
            s.FileName = file_name;
            s.Writable = writable;
            if (writable)
            {
                string why;
                try
                {
                    why = loaded.Unlocked ? "cannot be locked (its file system takes no locks)" : Unwritable(file_name);
                }
                catch
                {
                    s.Close();
                    throw;
                }
                if (why != null)
                {
                    s.Writable = false;
                    s.ReadOnlyWhy = $"The storage's file '{file_name}' {why}: the storage is open for reading only.";
                }
            }
            return new(s);
        }

        private const int ReadOnlyFileSystem = 30;  // EROFS, which .NET gives as the error's HResult

        // Why the file cannot take changes, or null when it can.
        private static string Unwritable(string file_name)
        {
            try
            {
                using var probe = new FileStream(file_name, FileMode.Open, FileAccess.ReadWrite,
                    FileShare.ReadWrite | FileShare.Delete, 1);
                return null;
            }
            catch (UnauthorizedAccessException)
            {
                return "cannot be written (no permission)";
            }
            catch (IOException e) when (e.HResult == ReadOnlyFileSystem)
            {
                return "cannot be written (its file system is mounted read-only)";
            }
        }

        public static PersonalStorage FromFile(string file_name, PersonalStorageLoadOptions load_options) =>
            FromFile(file_name, load_options?.Writable ?? false);

        public static PersonalStorage FromStream(Stream stream, bool writable)
        {
            StoreSha256.Start();
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            if (stream.CanSeek)
                stream.Position = 0;
            byte[] data = PropertyBagFile.ReadContainer(stream);
            StoreState s;
            if (StoreFile.IsCurrent(data))
            {
                // The messages stay where they are: in the stream it writes, else in the data read.
                s = StoreState.Of(StoreFile.Opened(new StoreSource.Array(data)));
                s.ReadFrom(writable && stream.CanSeek ? new StoreSource.OfStream(stream) : new StoreSource.Array(data));
            }
            else
                s = StoreState.Of(StoreFile.Load(data));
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
            Replace(FromFile(file_name, true).State, null);
            return true;
        }

        public bool Load(Stream stream)
        {
            State?.RequireOpen();
            Replace(FromStream(stream, stream?.CanWrite ?? false).State, stream);
            return true;
        }

        // The state loaded over lets go of its file (and of a stream it owns, unless that stream is
        // the one loaded, which the new state then owns): the storage no longer uses them.
        private void Replace(StoreState loaded, Stream from)
        {
            StoreState old = State;
            State = loaded;
            if (old == null)
                return;
            if (old.OwnsStream && from != null && ReferenceEquals(old.Stream, from))
            {
                old.OwnsStream = false;
                loaded.OwnsStream = true;
            }
            old.Close("The storage loaded another file or stream since this was read from it: " +
                      "read it again from the storage.");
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
            s.ReadFrom(Files.Open(file_name, FileMode.Open, FileAccess.Read,
                FileShare.ReadWrite | FileShare.Delete, 1));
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
            if (stream.CanSeek && stream.CanRead)
                s.ReadFrom(new StoreSource.OfStream(stream));
            return new(s);
        }

        // What was written is synced and a stream the storage owns closed; every later call on the
        // storage, its folders and its store is refused.
        public void Dispose() => State?.Close();

        public void SaveAs(string file_name, FileFormat format) =>
            Live.WriteCopy(r => r.Properties[StoreBags.FormatTag] = (int)format,
                           file_name ?? throw new ArgumentNullException(nameof(file_name)), null);

        public void SaveAs(Stream stream, FileFormat format) =>
            Live.WriteCopy(r => r.Properties[StoreBags.FormatTag] = (int)format, null,
                           stream ?? throw new ArgumentNullException(nameof(stream)));

        public void ConvertTo(FileFormat format)
        {
            WritableFirst();
            Live.Edit(Live.Root, r => r.Properties[StoreBags.FormatTag] = (int)format);
            Live.Commit();
        }

        // ------------------------------------------------------------ the tree

        public FolderInfo RootFolder => FolderInfo.Of(this, Live.RootFolder);

        public FileFormat Format => Live.Root.Properties.TryGetValue(StoreBags.FormatTag, out object f)
            ? (FileFormat)(int)f : FileFormat.Pst;

        public bool CanWrite => Live.Writable;

        public bool IsUnicode => !Live.Root.Properties.TryGetValue(StoreBags.VersionTag, out object v)
            || (int)v == (int)FileFormatVersion.Unicode;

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

        public FolderInfo GetFolderById(byte[] entry_id)
            => GetFolderById(StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id))));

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

        public FolderInfo GetParentFolder(byte[] entry_id)
            => GetParentFolder(StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id))));

        public IList<string> FindSubfolders(string parent_entry_id) =>
            RequireFolder(parent_entry_id).Rows(StoreBags.Folders)
                .Select(f => StoreBags.Hex(StoreBags.IdOf(f))).ToList();

        public IList<string> FindMessages(string parent_entry_id) =>
            Live.Index.IdsOf(RequireFolder(parent_entry_id));

        public IEnumerable<MessageInfo> EnumerateMessages(string entry_id)
            => FolderInfo.Of(this, RequireFolder(entry_id)).GetContents();

        public IEnumerable<MessageInfo> EnumerateMessages(string entry_id, int start_index, int count) =>
            FolderInfo.Of(this, RequireFolder(entry_id)).GetContents(start_index, count);

        public MapiMessage ExtractMessage(MessageInfo message_info) =>
            ExtractMessage((message_info ?? throw new ArgumentNullException(nameof(message_info))).EntryIdString);

        public MapiMessage ExtractMessage(byte[] entry_id)
            => ExtractMessage(StoreBags.Hex(entry_id ?? throw new ArgumentNullException(nameof(entry_id))));

        public MapiMessage ExtractMessage(string entry_id)
        {
            var (e, _) = FindEntry(entry_id ?? throw new ArgumentNullException(nameof(entry_id)));
            if (e == null)
                throw new ArgumentException("The storage has no message of entry id " + entry_id + ".");
            return MapiBags.Message(Live.MessageOf(e));
        }

        public MapiAttachmentCollection ExtractAttachments(MessageInfo message_info)
            => ExtractMessage(message_info).Attachments;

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

    /// <summary>File names made from names the data holds: no separators, no control characters, no
    /// dots alone, bounded length.</summary>
    internal static class SafeNames
    {
        public const int MaxLength = 100;

        public static string Of(string name, string fallback)
        {
            var b = new System.Text.StringBuilder();
            foreach (char c in name ?? string.Empty)
                b.Append(char.IsControl(c) || c == '/' || c == '\\' || c == ':'
                    || Array.IndexOf(Path.GetInvalidFileNameChars(), c) >= 0 ? '_' : c);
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
