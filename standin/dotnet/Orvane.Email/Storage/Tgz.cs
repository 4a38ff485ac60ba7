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
        /// <summary>The most bytes one message of the archive may take; a larger one is refused before it is read.</summary>
        public const long MaxMessageSize = 64L << 20;

        private readonly string _fileName;
        private Stream _file;
        private TarReader _tar;
        private bool _disposed;

        public TgzReader(string file_name)
        {
            _fileName = file_name ?? throw new ArgumentNullException(nameof(file_name));
            if (!File.Exists(file_name))
                throw new FileNotFoundException("The archive does not exist.", file_name);
        }

        // The archive read from its start, entry by entry; an entry's data is read only when asked for.
        private TarReader Open(out Stream file)
        {
            file = File.OpenRead(_fileName);
            return new TarReader(new TarHeaderGuard(new GZipStream(file, CompressionMode.Decompress)));
        }

        private static bool IsFile(TarEntryType t) =>
            t == TarEntryType.RegularFile || t == TarEntryType.V7RegularFile || t == TarEntryType.ContiguousFile;

        private static bool IsMessage(TarEntry e) => IsFile(e.EntryType) && e.Name.EndsWith(".eml", StringComparison.OrdinalIgnoreCase);

        // An entry's data, when it is no larger than limit.
        private static byte[] Data(TarEntry e, long limit)
        {
            if (e.Length > limit)
                throw new InvalidDataException(
                    $"The archive entry '{e.Name}' is {e.Length} bytes, more than the {limit} bytes a message of the archive may take.");
            var data = new byte[e.Length];
            if (e.DataStream != null)
            {
                int n = 0, got;
                while (n < data.Length && (got = e.DataStream.Read(data, n, data.Length - n)) > 0)
                    n += got;
                if (n < data.Length)
                    throw new EndOfStreamException($"The archive ends inside its entry '{e.Name}'.");
            }
            return data;
        }

        /// <summary>The next message of the archive; a message larger than MaxMessageSize is refused
        /// with an error, and the next call goes on after it.</summary>
        public bool ReadNextMessage()
        {
            if (_disposed)
                throw new ObjectDisposedException(nameof(TgzReader));
            CurrentMessage = null;
            CurrentDirectory = null;
            _tar ??= Open(out _file);
            TarEntry e;
            while ((e = _tar.GetNextEntry()) != null)
                if (IsMessage(e))
                {
                    byte[] data = Data(e, MaxMessageSize);
                    CurrentMessage = MailMessage.Load(new MemoryStream(data, false));
                    CurrentDirectory = Path.GetDirectoryName(e.Name.Replace('\\', '/'))?.Replace('\\', '/') ?? string.Empty;
                    return true;
                }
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
        /// link target) outside path is refused whole, before anything is written: a first pass reads
        /// the entries' heads alone, a second writes each file as it streams out of the archive.</summary>
        public void ExportTo(string path)
        {
            if (path == null)
                throw new ArgumentNullException(nameof(path));
            if (_disposed)
                throw new ObjectDisposedException(nameof(TgzReader));
            var plan = new List<(string Target, TarEntryType Type, string Link)>();
            using (TarReader tar = Open(out Stream file))
            using (file)
            {
                TarEntry e;
                while ((e = tar.GetNextEntry()) != null)
                {
                    string target = Inside(path, e.Name);
                    if (target == null)
                        throw new InvalidDataException($"The archive entry '{e.Name}' lies outside the target folder.");
                    string link = null;
                    if (e.EntryType == TarEntryType.SymbolicLink || e.EntryType == TarEntryType.HardLink)
                    {
                        string from = e.EntryType == TarEntryType.SymbolicLink
                            ? Path.Combine(Path.GetDirectoryName(e.Name.Replace('\\', '/')) ?? string.Empty, e.LinkName ?? string.Empty)
                            : e.LinkName;
                        link = Inside(path, from);
                        if (link == null)
                            throw new InvalidDataException($"The archive entry '{e.Name}' links outside the target folder.");
                    }
                    else if (!IsFile(e.EntryType) && e.EntryType != TarEntryType.Directory)
                        link = null;  // devices, fifos and tar metadata are not extracted
                    plan.Add((target, e.EntryType, link));
                }
            }
            Directory.CreateDirectory(path);
            using (TarReader tar = Open(out Stream file))
            using (file)
            {
                TarEntry e;
                for (int i = 0; (e = tar.GetNextEntry()) != null && i < plan.Count; i++)
                {
                    var p = plan[i];
                    if (p.Type == TarEntryType.Directory)
                    {
                        Directory.CreateDirectory(p.Target);
                        continue;
                    }
                    bool link = p.Type == TarEntryType.SymbolicLink || p.Type == TarEntryType.HardLink;
                    if (!link && !IsFile(p.Type))
                        continue;
                    Directory.CreateDirectory(Path.GetDirectoryName(p.Target)!);
                    if (link)
                    {
                        // A link inside the folder is written as a copy of what it names, so that nothing
                        // written later can be redirected through it.
                        if (File.Exists(p.Link))
                            File.Copy(p.Link, p.Target, true);
                        continue;
                    }
                    if (File.Exists(p.Target) && new FileInfo(p.Target).LinkTarget != null)
                        File.Delete(p.Target);
                    using var o = new FileStream(p.Target, FileMode.Create, FileAccess.Write);
                    e.DataStream?.CopyTo(o);
                }
            }
        }

        public void Dispose()
        {
            _disposed = true;
            _tar?.Dispose();
            _file?.Dispose();
            _tar = null;
            _file = null;
            CurrentMessage = null;
        }
    }

    /// <summary>Passes a tar stream through, reading the heads on the way: a long name or a PAX
    /// record beyond MaxHeaderSize is refused before the tar reader holds it. A PAX size is
    /// followed so that the next head is found where the reader finds it.</summary>
    internal sealed class TarHeaderGuard : Stream
    {
        public const int MaxHeaderSize = 1 << 20;

        private readonly Stream _inner;
        private long _pos, _nextHead;
        private readonly byte[] _head = new byte[512];
        private int _headFill = -1;          // bytes of the head gathered; -1 while not in a head
        private MemoryStream _pax;           // the data of a PAX head, gathered to find its size
        private long _paxEnd, _dataEnd;
        private long? _paxSize;

        public TarHeaderGuard(Stream inner) => _inner = inner;

        public override int Read(byte[] buffer, int offset, int count)
        {
            int n = _inner.Read(buffer, offset, count);
            Watch(buffer.AsSpan(offset, n));
            return n;
        }

        public override int Read(Span<byte> buffer)
        {
            int n = _inner.Read(buffer);
            Watch(buffer.Slice(0, n));
            return n;
        }

        private void Watch(ReadOnlySpan<byte> data)
        {
            while (data.Length > 0)
            {
                if (_pos < _nextHead)
                {
                    int skip = (int)Math.Min(data.Length, _nextHead - _pos);
                    if (_pax != null && _pos < _paxEnd)
                        _pax.Write(data.Slice(0, (int)Math.Min(skip, _paxEnd - _pos)));
                    _pos += skip;
                    data = data.Slice(skip);
                    if (_pax != null && _pos >= _paxEnd)
                        EndPax();
                    continue;
                }
                if (_headFill < 0)
                    _headFill = 0;
                int take = Math.Min(data.Length, 512 - _headFill);
                data.Slice(0, take).CopyTo(_head.AsSpan(_headFill));
                _headFill += take;
                _pos += take;
                data = data.Slice(take);
                if (_headFill == 512)
                {
                    _headFill = -1;
                    Head();
                }
            }
        }

        private void Head()
        {
            if (Array.TrueForAll(_head, b => b == 0))
            {
                _nextHead = _pos;  // an end block
                return;
            }
            long size = Size(_head.AsSpan(124, 12));
            char type = (char)_head[156];
            bool meta = type is 'L' or 'K' or 'x' or 'g' or 'X';
            if (meta && size > MaxHeaderSize)
                throw new InvalidDataException(
                    $"The archive has a header record of {size} bytes, more than the {MaxHeaderSize} bytes a header may take.");
            if (!meta && _paxSize is long p)
                size = p;
            if (!meta)
                _paxSize = null;
            if (type == 'x')
            {
                _pax = new MemoryStream();
                _paxEnd = _pos + size;
            }
            _dataEnd = _pos + size;
            _nextHead = _pos + (size + 511) / 512 * 512;
            if (_pax != null && size == 0)
                EndPax();
        }

        // "len key=value\n" records: the size of the next entry, when one is given.
        private void EndPax()
        {
            string text = System.Text.Encoding.UTF8.GetString(_pax.GetBuffer(), 0, (int)_pax.Length);
            _pax = null;
            foreach (string line in text.Split('\n'))
            {
                int sp = line.IndexOf(' '), eq = line.IndexOf('=');
                if (sp > 0 && eq > sp && line.AsSpan(sp + 1, eq - sp - 1).SequenceEqual("size") &&
                    long.TryParse(line.AsSpan(eq + 1), System.Globalization.NumberStyles.None,
                                  System.Globalization.CultureInfo.InvariantCulture, out long v))
                    _paxSize = v;
            }
        }

        // Octal digits, or base-256 when the first byte has its top bit.
        private static long Size(ReadOnlySpan<byte> f)
        {
            long v = 0;
            if ((f[0] & 0x80) != 0)
            {
                v = f[0] & 0x7F;
                for (int i = 1; i < f.Length; i++)
                    v = checked(v * 256 + f[i]);
                return v;
            }
            foreach (byte b in f)
            {
                if (b == 0 || b == ' ')
                {
                    if (v > 0)
                        break;
                    continue;
                }
                if (b < '0' || b > '7')
                    break;
                v = v * 8 + (b - '0');
            }
            return v;
        }

        public override bool CanRead => true;
        public override bool CanSeek => false;
        public override bool CanWrite => false;
        public override long Length => throw new NotSupportedException();
        public override long Position { get => _pos; set => throw new NotSupportedException(); }
        public override void Flush() { }
        public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
        public override void SetLength(long value) => throw new NotSupportedException();
        public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();

        protected override void Dispose(bool disposing)
        {
            if (disposing)
                _inner.Dispose();
            base.Dispose(disposing);
        }
    }
}
