// TGZ mailbox archives, read through .NET's own gzip and tar: messages are the archive's ".eml"
// files, their folder the entry's directory.
using System;
using System.Collections.Generic;
using System.Formats.Tar;
using System.IO;
using System.IO.Compression;

namespace Orvane.Email.Storage.Zimbra
{
    public class TgzReader : IDisposable
    {
        private readonly string _fileName;
        private List<(string Name, TarEntryType Type, string Link, byte[] Data)> _entries;
        private int _next = -1;
        private bool _disposed;

        public TgzReader(string file_name)
        {
            _fileName = file_name ?? throw new ArgumentNullException(nameof(file_name));
            if (!File.Exists(file_name))
                throw new FileNotFoundException("The archive does not exist.", file_name);
        }

        private List<(string Name, TarEntryType Type, string Link, byte[] Data)> Entries
        {
            get
            {
                if (_disposed)
                    throw new ObjectDisposedException(nameof(TgzReader));
                if (_entries != null)
                    return _entries;
                var list = new List<(string, TarEntryType, string, byte[])>();
                using var file = File.OpenRead(_fileName);
                using var gz = new GZipStream(file, CompressionMode.Decompress);
                using var tar = new TarReader(gz);
                TarEntry e;
                while ((e = tar.GetNextEntry()) != null)
                {
                    byte[] data = null;
                    if (e.DataStream != null)
                    {
                        var m = new MemoryStream();
                        e.DataStream.CopyTo(m);
                        data = m.ToArray();
                    }
                    list.Add((e.Name, e.EntryType, e.LinkName, data));
                }
                return _entries = list;
            }
        }

        private static bool IsFile(TarEntryType t) =>
            t == TarEntryType.RegularFile || t == TarEntryType.V7RegularFile || t == TarEntryType.ContiguousFile;

        private static bool IsMessage((string Name, TarEntryType Type, string Link, byte[] Data) e) =>
            IsFile(e.Type) && e.Name.EndsWith(".eml", StringComparison.OrdinalIgnoreCase);

        public bool ReadNextMessage()
        {
            var all = Entries;
            while (++_next < all.Count)
                if (IsMessage(all[_next]))
                {
                    CurrentMessage = MailMessage.Load(new MemoryStream(all[_next].Data ?? Array.Empty<byte>(), false));
                    CurrentDirectory = Path.GetDirectoryName(all[_next].Name.Replace('\\', '/'))?.Replace('\\', '/') ?? string.Empty;
                    return true;
                }
            CurrentMessage = null;
            CurrentDirectory = null;
            return false;
        }

        public string CurrentDirectory { get; private set; }

        public MailMessage CurrentMessage { get; private set; }

        // Where an entry (or a link's target, relative to the link's folder) lands below root; null when
        // it leaves root: an absolute path, a drive, or ".." that climbs out.
        private static string Inside(string root, string relative)
        {
            if (string.IsNullOrEmpty(relative) || relative.IndexOf('\0') >= 0)
                return null;
            string r = relative.Replace('\\', '/');
            if (r.StartsWith('/') || Path.IsPathRooted(r) || (r.Length > 1 && r[1] == ':'))
                return null;
            string full = Path.GetFullPath(Path.Combine(root, r));
            string rootFull = Path.GetFullPath(root).TrimEnd(Path.DirectorySeparatorChar) + Path.DirectorySeparatorChar;
            return full.StartsWith(rootFull, StringComparison.Ordinal) ? full : null;
        }

        /// <summary>Writes the archive's folders and files below path. An archive with any entry (or
        /// link target) outside path is refused whole, before anything is written.</summary>
        public void ExportTo(string path)
        {
            if (path == null)
                throw new ArgumentNullException(nameof(path));
            var plan = new List<(string Target, TarEntryType Type, string Link, byte[] Data)>();
            foreach (var e in Entries)
            {
                string target = Inside(path, e.Name);
                if (target == null)
                    throw new InvalidDataException($"The archive entry '{e.Name}' lies outside the target folder.");
                string link = null;
                if (e.Type == TarEntryType.SymbolicLink || e.Type == TarEntryType.HardLink)
                {
                    string from = e.Type == TarEntryType.SymbolicLink
                        ? Path.Combine(Path.GetDirectoryName(e.Name.Replace('\\', '/')) ?? string.Empty, e.Link ?? string.Empty)
                        : e.Link;
                    link = Inside(path, from);
                    if (link == null)
                        throw new InvalidDataException($"The archive entry '{e.Name}' links outside the target folder.");
                }
                else if (!IsFile(e.Type) && e.Type != TarEntryType.Directory)
                    continue;  // devices, fifos and tar metadata are not extracted
                plan.Add((target, e.Type, link, e.Data));
            }
            Directory.CreateDirectory(path);
            foreach (var p in plan)
            {
                if (p.Type == TarEntryType.Directory)
                {
                    Directory.CreateDirectory(p.Target);
                    continue;
                }
                Directory.CreateDirectory(Path.GetDirectoryName(p.Target)!);
                if (p.Link != null)
                {
                    // A link inside the folder is written as a copy of what it names, so that nothing
                    // written later can be redirected through it.
                    if (File.Exists(p.Link))
                        File.Copy(p.Link, p.Target, true);
                    continue;
                }
                if (File.Exists(p.Target) && new FileInfo(p.Target).LinkTarget != null)
                    File.Delete(p.Target);
                File.WriteAllBytes(p.Target, p.Data ?? Array.Empty<byte>());
            }
        }

        public void Dispose()
        {
            _disposed = true;
            _entries = null;
            CurrentMessage = null;
        }
    }
}
