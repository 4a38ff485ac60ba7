// Merging storages into one and splitting one into several, by folder or by size.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using Orvane.Email.Mapi;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Storage.Pst
{
    public partial class PersonalStorage
    {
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
                    throw new ArgumentException("The storage cannot merge with its own file '" + n + "'.",
                        nameof(source_file_names));
                trees.Add(StoreState.Read(PropertyBagFile.Read(n
                    ?? throw new ArgumentNullException(nameof(source_file_names)))));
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
                    throw new ArgumentException("The storage cannot merge with its own stream.",
                        nameof(source_streams));
                trees.Add(StoreState.Read(PropertyBagFile.Read(s
                    ?? throw new ArgumentNullException(nameof(source_streams)))));
            }
            foreach (PropertyBag t in trees)
                MergeTree(t);
            Live.Commit();
        }

        // Folders of the same name meet; messages are added.
        private void MergeTree(PropertyBag sourceRoot) =>
            FolderInfo.MergeBags(Live, Live.RootFolder,
                StoreBags.CopyWithNewIds(sourceRoot.Rows(StoreBags.Folders)[0]));

        // One storage per criterion (its matching messages, in their folders), named from the criterion's index.
        public void SplitInto(IList<MailQuery> criteria, string path)
        {
            if (criteria == null)
                throw new ArgumentNullException(nameof(criteria));
            Directory.CreateDirectory(path ?? throw new ArgumentNullException(nameof(path)));
            for (int i = 0; i < criteria.Count; i++)
            {
                MailQuery q = FolderInfo.Checked(criteria[i] ?? throw new ArgumentNullException(nameof(criteria)));
                PropertyBag copy = StoreBags.CopyWithNewIds(Live.Whole(Live.RootFolder));
                foreach (var (f, _) in StoreBags.Walk(copy))
                    f.Table(StoreBags.Messages).RemoveAll(e =>
                        !q.Matches(FolderInfo.AttributesOf(MapiBags.Message(e.Rows(StoreBags.Message)[0]))));
                WriteChunk(copy, Path.Combine(path,
                    SafeNames.Of(StoreName, "chunk") + "_" + (i + 1).ToString(CultureInfo.InvariantCulture) + ".pst"));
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
                    PropertyBag entry = Live.Whole(all[at].Entry);
                    long s = PropertyBagFile.Write(entry).LongLength;
                    if (size > 0 && size + s > chunk_size)
                        break;
                    size += s;
                    FolderInfo.EnsurePath(chunk, all[at].Path).Table(StoreBags.Messages).Add(entry);
                    at++;
                }
                WriteChunk(chunk, Path.Combine(path,
                    SafeNames.Of(StoreName, "chunk") + "_" + (++n).ToString(CultureInfo.InvariantCulture) + ".pst"));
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
    }
}
