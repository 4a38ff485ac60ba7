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
        /// <summary>The most bytes one message of the archive may take;
        /// a larger one is refused before it is read.</summary>
        public const long MaxMessageSize = 64L << 20;

        private readonly string _fileName;
        private Stream _file;
        private TarHeaderGuard _guard;
        private TarReader _tar;
        private bool _disposed;

        public TgzReader(string file_name)
        {
            _fileName = file_name ?? throw new ArgumentNullException(nameof(file_name));
            if (Directory.Exists(file_name))
                throw new IOException($"The archive '{file_name}' is a directory, not a file.");
            if (!File.Exists(file_name))
                throw new FileNotFoundException("The archive does not exist.", file_name);
        }

        // The archive read from its start, entry by entry; an entry's data is read only when asked for.
        private TarReader Open(out Stream file) => Open(out file, out _);

        private TarReader Open(out Stream file, out TarHeaderGuard tar)
        {
            file = Files.OpenRead(_fileName);
            // A file of another kind is told apart from a damaged archive by gzip's first two bytes.
            Span<byte> magic = stackalloc byte[2];
            int got = file.ReadAtLeast(magic, 2, false);
            if (got > 0 && (got < 2 || magic[0] != 0x1F || magic[1] != 0x8B))
            {
                file.Dispose();
                throw TarHeaderGuard.Named(
                    "The archive is no gzip file: it does not begin as gzip data does (0x1F 0x8B).");
            }
            file.Position = 0;
            tar = new TarHeaderGuard(new GZipStream(file, CompressionMode.Decompress), file);
            return new TarReader(tar);
        }

        // The next entry; an archive that ends inside the data of the one before, or inside a head,
        // says where.
        private static TarEntry Next(TarReader reader, TarHeaderGuard tar, TarEntry before)
        {
            try
            {
                return reader.GetNextEntry();
            }
            catch (EndOfStreamException x)
            {
                throw Cut(tar, before, x);
            }
            catch (Exception x) when (x is FormatException or InvalidDataException
                && !x.Data.Contains(TarHeaderGuard.Mark))
            {
                throw TarHeaderGuard.Named($"The archive has a damaged header at byte {tar.Position} of its data"
                    + (before != null ? $", after its entry '{before.Name}'" : "") + $": {x.Message}", x);
            }
        }

        private static EndOfStreamException Cut(TarHeaderGuard tar, TarEntry inside, Exception x)
            => new(inside != null && tar.Position <= tar.DataEnd
            ? $"The archive ends inside its entry '{inside.Name}', " +
              $"at byte {tar.Position - tar.DataStart} of its {inside.Length}."
            : $"The archive ends inside a header, at byte {tar.Position} of its data"
                + (inside != null ? $", after its entry '{inside.Name}'." : "."), x);

        private static bool IsFile(TarEntryType t) =>
            t == TarEntryType.RegularFile || t == TarEntryType.V7RegularFile || t == TarEntryType.ContiguousFile;

        private static bool IsMessage(TarEntry e) => IsFile(e.EntryType)
            && e.Name.EndsWith(".eml", StringComparison.OrdinalIgnoreCase);

        // An entry's data, when it is no larger than limit.
        private static byte[] Data(TarEntry e, long limit)
        {
            if (e.Length > limit)
                throw new InvalidDataException(
                    $"The archive entry '{e.Name}' is {e.Length} bytes, " +
                    $"more than the {limit} bytes a message of the archive may take" +
                    (limit < MaxMessageSize ? $" (the variable {ReaderLimits.MessageBytesVariable} sets it)." : "."));
            var data = new byte[e.Length];
            if (e.DataStream != null)
            {
                int n = 0, got;
                try
                {
                    while (n < data.Length && (got = e.DataStream.Read(data, n, data.Length - n)) > 0)
                        n += got;
                }
                catch (EndOfStreamException) { }
                if (n < data.Length)
                    throw new EndOfStreamException(
                        $"The archive ends inside its entry '{e.Name}', at byte {n} of its {e.Length}.");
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
            _tar ??= Open(out _file, out _guard);
            TarEntry e = null;
            while ((e = Next(_tar, _guard, e)) != null)
                if (IsMessage(e))
                {
                    byte[] data = Data(e, Math.Min(MaxMessageSize, ReaderLimits.MessageBytes));
                    // An empty entry (or one of line ends alone) is an empty message.
                    CurrentMessage = data.AsSpan().IndexOfAnyExcept((byte)'\n', (byte)'\r') < 0
                        ? new MailMessage() : MailMessage.Load(new MemoryStream(data, false));
                    CurrentDirectory = Path.GetDirectoryName(e.Name.Replace('\\', '/'))?.Replace('\\', '/')
                        ?? string.Empty;
                    return true;
                }
            _guard.Drain();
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
        /// link target) outside path, or a hard link that names no file of the archive, is refused
        /// whole, before anything is written: a first pass reads the entries' heads alone, a second
        /// writes each file as it streams out of the archive.</summary>
        public void ExportTo(string path)
        {
            if (path == null)
                throw new ArgumentNullException(nameof(path));
            if (_disposed)
                throw new ObjectDisposedException(nameof(TgzReader));
            var plan = Planned(path);
            HardLinks links = HardLinks.Resolve(path, plan);
            Directory.CreateDirectory(path);
            using (TarReader tar = Open(out Stream file, out TarHeaderGuard guard))
            using (file)
            {
                TarEntry e = null;
                for (int i = 0; i < plan.Count && (e = Next(tar, guard, e)) != null; i++)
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
                        // written later can be redirected through it. A hard link whose data comes later
                        // is written when that data is.
                        if (links?.Waits(i) == true || !File.Exists(p.Link))
                            continue;
                        CopyFile(p.Link, p.Target);
                    }
                    else
                    {
                        ClearLink(p.Target);
                        using var o = new FileStream(p.Target, FileMode.Create, FileAccess.Write);
                        try
                        {
                            e.DataStream?.CopyTo(o);
                        }
                        catch (EndOfStreamException x)
                        {
                            throw Cut(guard, e, x);
                        }
                    }
                    links?.Written(i, p.Target, plan);
                }
            }
        }

        // The first pass of ExportTo: where each entry lands and where a link's target does, from the entries'
        // heads alone; an entry or link target outside path refuses the archive.
        private List<(string Target, TarEntryType Type, string Link)> Planned(string path)
        {
            var plan = new List<(string Target, TarEntryType Type, string Link)>();
            using (TarReader tar = Open(out Stream file, out TarHeaderGuard guard))
            using (file)
            {
                TarEntry e = null;
                while ((e = Next(tar, guard, e)) != null)
                {
                    string target = Inside(path, e.Name);
                    if (target == null)
                        throw new InvalidDataException($"The archive entry '{e.Name}' lies outside the target folder.");
                    string link = null;
                    if (e.EntryType == TarEntryType.SymbolicLink || e.EntryType == TarEntryType.HardLink)
                    {
                        string from = e.EntryType == TarEntryType.SymbolicLink
                            ? Path.Combine(Path.GetDirectoryName(e.Name.Replace('\\', '/')) ?? string.Empty,
                                e.LinkName ?? string.Empty)
                            : e.LinkName;
                        link = Inside(path, from);
                        if (link == null)
                            throw new InvalidDataException(
                                $"The archive entry '{e.Name}' links outside the target folder.");
                    }
                    else if (!IsFile(e.EntryType) && e.EntryType != TarEntryType.Directory)
                        link = null;  // devices, fifos and tar metadata are not extracted
                    plan.Add((target, e.EntryType, link));
                }
                guard.Drain();
            }
            return plan;
        }

        // A symbolic link left in the target folder is replaced, never written through.
        private static void ClearLink(string target)
        {
            if (File.Exists(target) && new FileInfo(target).LinkTarget != null)
                File.Delete(target);
        }

        private static void CopyFile(string from, string to)
        {
            if (string.Equals(from, to, StringComparison.Ordinal))
                return;
            Directory.CreateDirectory(Path.GetDirectoryName(to)!);
            ClearLink(to);
            File.Copy(from, to, true);
        }

        /// <summary>What the archive's hard links stand for. A hard link takes the data of the latest
        /// entry of its name before it, or, when there is none, of the next one after it; a link
        /// whose data comes later waits for that entry. Only the names that links use are followed,
        /// so an archive of many entries and few links costs no more than before.</summary>
        private sealed class HardLinks
        {
            private readonly Dictionary<int, List<int>> _waiting = new();  // entry -> links that wait for it
            private readonly HashSet<int> _waits = new();                  // links whose data comes later
            private readonly HashSet<int> _overwritten = new();            // waiting links a later entry replaces

            public bool Waits(int i) => _waits.Contains(i);

            public static HardLinks Resolve(string root, List<(string Target, TarEntryType Type, string Link)> plan)
            {
                var names = new HashSet<string>(StringComparer.Ordinal);
                foreach (var p in plan)
                    if (p.Type == TarEntryType.HardLink)
                    {
                        names.Add(p.Target);
                        names.Add(p.Link);
                    }
                if (names.Count == 0)
                    return null;
                var r = new HardLinks();
                var latest = new Dictionary<string, int>(StringComparer.Ordinal);
                var unmet = new Dictionary<string, List<int>>(
                    StringComparer.Ordinal);  // name -> links before any entry of it
                for (int i = 0; i < plan.Count; i++)
                {
                    var p = plan[i];
                    if (!names.Contains(p.Target))
                        continue;
                    bool data = IsFile(p.Type) || p.Type == TarEntryType.HardLink
                        || p.Type == TarEntryType.SymbolicLink;
                    if (data && unmet.Remove(p.Target, out List<int> first))
                        r.Follow(i, first);
                    if (latest.TryGetValue(p.Target, out int before) && r._waits.Contains(before))
                        r._overwritten.Add(before);
                    if (p.Type == TarEntryType.HardLink)
                    {
                        if (!latest.TryGetValue(p.Link, out int source))
                        {
                            (unmet.TryGetValue(p.Link, out List<int> l) ? l : unmet[p.Link] = new List<int>()).Add(i);
                            r._waits.Add(i);
                        }
                        else if (!IsFile(plan[source].Type)
                            && plan[source].Type is not (TarEntryType.HardLink or TarEntryType.SymbolicLink))
                            throw NoFile(root, plan, i);
                        else if (r._waits.Contains(source))
                        {
                            r.Follow(source, new List<int> { i });
                            r._waits.Add(i);
                        }
                    }
                    latest[p.Target] = i;
                }
                int worst = int.MaxValue;
                foreach (List<int> l in unmet.Values)
                    worst = Math.Min(worst, l[0]);
                if (worst != int.MaxValue)
                    throw NoFile(root, plan, worst);
                // Links that wait on each other in a circle have no data to wait for.
                var reached = new HashSet<int>();
                var todo = new Stack<int>();
                foreach (int k in r._waiting.Keys)
                    if (!r._waits.Contains(k))
                        todo.Push(k);
                while (todo.Count > 0)
                    if (r._waiting.TryGetValue(todo.Pop(), out List<int> l))
                        foreach (int f in l)
                            if (reached.Add(f))
                                todo.Push(f);
                foreach (int f in r._waits)
                    worst = reached.Contains(f) ? worst : Math.Min(worst, f);
                if (worst != int.MaxValue)
                    throw NoFile(root, plan, worst);
                return r;
            }

            private void Follow(int entry, List<int> followers)
            {
                if (_waiting.TryGetValue(entry, out List<int> l))
                    l.AddRange(followers);
                else
                    _waiting[entry] = followers;
            }

            private static InvalidDataException NoFile(string root,
                List<(string Target, TarEntryType Type, string Link)> plan, int i) =>
                new($"The archive entry '{Name(root, plan[i].Target)}' is a hard link to " +
                    $"'{Name(root, plan[i].Link)}', which names no file of the archive.");

            private static string Name(string root, string full) => Path.GetRelativePath(root, full).Replace('\\', '/');

            /// <summary>Entry i is on disk at from: the links that wait for it, and those that wait for
            /// them, are written as copies now (a link that a later entry replaced is passed over).</summary>
            public void Written(int i, string from, List<(string Target, TarEntryType Type, string Link)> plan)
            {
                if (!_waiting.ContainsKey(i))
                    return;
                var todo = new Stack<int>();
                todo.Push(i);
                while (todo.Count > 0)
                    if (_waiting.Remove(todo.Pop(), out List<int> l))
                        foreach (int f in l)
                        {
                            if (!_overwritten.Contains(f))
                                CopyFile(from, plan[f].Target);
                            todo.Push(f);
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
    /// followed so that the next head is found where the reader finds it; a head that two readers
    /// could read differently (a size that is no plain number, a PAX size given twice or in a
    /// global head, a record that is not what its length says, metadata heads in an odd order) is
    /// refused, so that this guard and the tar reader never lose step.</summary>
    internal sealed class TarHeaderGuard : Stream
    {
        public const int MaxHeaderSize = 1 << 20;

        private readonly Stream _inner;
        private long _pos, _nextHead;
        private readonly byte[] _head = new byte[512];
        private int _headFill = -1;          // bytes of the head gathered; -1 while not in a head
        private MemoryStream _pax;           // the data of a PAX head, gathered to find its size
        private bool _sizeless;              // that head gives no entry its size (a global one, or 'X')
        private long _paxEnd, _dataEnd;
        private long? _paxSize;
        private char _meta;                  // the metadata head before this one, or '\0'

        private readonly Stream _file;       // the compressed file, to say where gzip found damage

        public TarHeaderGuard(Stream inner, Stream file)
        {
            _inner = inner;
            _file = file;
        }

        // The rest of the archive after the tar end (its padding, not read as heads), read so that
        // gzip checks its checksum and length.
        public void Drain()
        {
            var rest = new byte[1 << 16];
            while (Inner(rest) > 0) { }
        }

        // gzip's own errors (a checksum, a length or compressed data that do not match) name the
        // damage and where in the file it was found.
        private int Inner(Span<byte> buffer)
        {
            int n;
            try
            {
                n = _inner.Read(buffer);
            }
            catch (InvalidDataException x) when (!x.Data.Contains(Mark))
            {
                throw Named(
                    $"The archive is damaged: its gzip data, checksum or length does not match, " +
                    $"found before byte {_file.Position} of its {_file.Length}.", x);
            }
            if (n > 0)
            {
                _crc = Crc32.Append(_crc, buffer.Slice(0, n));
                _total += n;
            }
            else if (!_trailerChecked && buffer.Length > 0)
            {
                _trailerChecked = true;
                CheckTrailer();
            }
            return n;
        }

        private uint _crc;
        private long _total;
        private bool _trailerChecked;

        // gzip's reader takes an archive that ends inside its last trailer (the checksum and length
        // of the data) as whole: the trailer is checked here. It names the last member, which is the
        // whole data unless the archive is several members one after another.
        private void CheckTrailer()
        {
            Span<byte> t = stackalloc byte[8];
            _file.Position = Math.Max(0, _file.Length - 8);
            int got = _file.ReadAtLeast(t, 8, false);
            Span<byte> want = stackalloc byte[8];
            BitConverter.TryWriteBytes(want, _crc);
            BitConverter.TryWriteBytes(want.Slice(4), (uint)_total);
            if (got == 8 && t.SequenceEqual(want))
                return;
            uint crc = BitConverter.ToUInt32(t), size = BitConverter.ToUInt32(t.Slice(4));
            if (got == 8 && size < _total && LastMemberChecks(crc, size))
                return;
            for (int k = 7; k >= 1; k--)
                if (got >= k && t.Slice(8 - k).SequenceEqual(want.Slice(0, k)))
                    throw Named(
                        $"The archive ends inside its gzip trailer: {k} of its 8 bytes " +
                        "(the checksum and length of its data) are there.");
            throw Named(
                "The archive is damaged: its gzip trailer (the checksum and length of its data) " +
                "does not match its data, or is not all there.");
        }

        // Whether the data's last bytes of some length that the trailer's size names (modulo 2^32)
        // have the trailer's checksum: a second pass, made only when the first check fails.
        private bool LastMemberChecks(uint crc, uint size)
        {
            var starts = new List<long>();
            for (long l = size; l <= _total; l += 1L << 32)
                starts.Add(_total - l);
            var crcs = new uint[starts.Count];
            _file.Position = 0;
            using var again = new GZipStream(_file, CompressionMode.Decompress, true);
            var buffer = new byte[1 << 16];
            long at = 0;
            for (int n; (n = again.Read(buffer)) > 0; at += n)
                for (int i = 0; i < starts.Count; i++)
                    if (at + n > starts[i])
                    {
                        int from = (int)Math.Max(0, starts[i] - at);
                        crcs[i] = Crc32.Append(crcs[i], buffer.AsSpan(from, n - from));
                    }
            return Array.IndexOf(crcs, crc) >= 0;
        }

        // Where the data of the latest head starts and ends in the tar stream.
        public long DataStart { get; private set; }
        public long DataEnd => _dataEnd;

        public override int Read(byte[] buffer, int offset, int count) => Read(buffer.AsSpan(offset, count));

        public override int Read(Span<byte> buffer)
        {
            int n = Inner(buffer);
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
                throw Named(
                    $"The archive has a header record of {size} bytes, " +
                    $"more than the {MaxHeaderSize} bytes a header may take.");
            // PAX and GNU records each describe the entry that follows them, and only that.
            if (meta && (_meta == 'x' || (_meta is 'L' or 'K' && type == 'x') || (_meta != '\0' && type == _meta)))
                throw Odd($"a '{type}' header record follows a '{_meta}' record");
            _meta = meta && type is not ('g' or 'X') ? type : '\0';
            if (!meta && _paxSize is long p)
                size = p;
            if (!meta)
                _paxSize = null;
            if (type is 'x' or 'X' or 'g')
            {
                _pax = new MemoryStream();
                _sizeless = type is 'g' or 'X';
                _paxEnd = _pos + size;
            }
            DataStart = _pos;
            _dataEnd = _pos + size;
            _nextHead = _pos + (size + 511) / 512 * 512;
            if (_pax != null && size == 0)
                EndPax();
        }

        private static InvalidDataException Odd(string what) =>
            Named($"The archive has a header that cannot be read one way only: {what}.");

        // The archive's own refusals, told apart from the tar reader's bare ones.
        internal static InvalidDataException Named(string message, Exception inner = null)
        {
            var x = new InvalidDataException(message, inner);
            x.Data[Mark] = true;
            return x;
        }

        internal const string Mark = "orvane-tgz";

        // "len key=value\n" records, each exactly len bytes, each key once: the size of the next
        // entry, when one is given, in plain decimal digits.
        private void EndPax()
        {
            ReadOnlySpan<byte> data = _pax.GetBuffer().AsSpan(0, (int)_pax.Length);
            _pax = null;
            var keys = new HashSet<string>(StringComparer.Ordinal);
            while (data.Length > 0)
            {
                int sp = data.IndexOf((byte)' ');
                if (sp <= 0 || data[..sp].IndexOfAnyExceptInRange((byte)'0', (byte)'9') >= 0 || sp > 9 ||
                    !int.TryParse(data[..sp], System.Globalization.NumberStyles.None,
                        System.Globalization.CultureInfo.InvariantCulture, out int len) ||
                    len <= sp + 1 || len > data.Length || data[len - 1] != '\n')
                    throw Odd("a PAX record is not as long as its length says");
                ReadOnlySpan<byte> record = data[(sp + 1)..(len - 1)];
                data = data[len..];
                int eq = record.IndexOf((byte)'=');
                if (eq <= 0 || record.IndexOf((byte)'\n') >= 0)
                    throw Odd("a PAX record is no single key=value line");
                string key = System.Text.Encoding.UTF8.GetString(record[..eq]);
                if (!keys.Add(key))
                    throw Odd($"the PAX record '{key}' is given twice");
                if (key != "size")
                    continue;
                ReadOnlySpan<byte> value = record[(eq + 1)..];
                if (_sizeless)
                    throw Odd("a global or old-style extended header gives a size");
                if (value.Length == 0 || value.Length > 18 || value.IndexOfAnyExceptInRange((byte)'0', (byte)'9') >= 0)
                    throw Odd($"the PAX size '{System.Text.Encoding.UTF8.GetString(value)}' is no plain number");
                _paxSize = long.Parse(value, System.Globalization.NumberStyles.None,
                    System.Globalization.CultureInfo.InvariantCulture);
            }
        }

        // Octal digits ended by NULs or spaces, or base-256 when the first byte has its top bit.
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
            int start = f.IndexOfAnyExcept((byte)0, (byte)' ');
            if (start < 0)
                return 0;
            f = f[start..];
            int end = f.IndexOfAny((byte)0, (byte)' ');
            ReadOnlySpan<byte> digits = end < 0 ? f : f[..end];
            if (f[digits.Length..].IndexOfAnyExcept((byte)0, (byte)' ') >= 0
                || digits.IndexOfAnyExceptInRange((byte)'0', (byte)'7') >= 0)
                throw Odd("an entry's size field is no octal number");
            foreach (byte b in digits)
                v = v * 8 + (b - '0');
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

    /// <summary>The CRC-32 of gzip (reflected, polynomial 0xEDB88320), appended to piece by piece.</summary>
    internal static class Crc32
    {
        private static readonly uint[] s_table = Table();

        private static uint[] Table()
        {
            var t = new uint[256];
            for (uint i = 0; i < 256; i++)
            {
                uint c = i;
                for (int k = 0; k < 8; k++)
                    c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }

        public static uint Append(uint crc, ReadOnlySpan<byte> data)
        {
            uint c = ~crc;
            foreach (byte b in data)
                c = s_table[(c ^ b) & 0xFF] ^ (c >> 8);
            return ~c;
        }
    }
}
