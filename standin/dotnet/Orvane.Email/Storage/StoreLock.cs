// How a personal storage's file is shared with other processes: the lock that one commit at a
// time holds, reading beside a writer that holds it (or on a file system that takes no locks),
// the file's identity, so that a file put in its place is found, and the writing of a new
// storage's file, which cuts an existing one only once it holds the lock.
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;

namespace Orvane.Email.Storage.Pst
{
    /// <summary>A lock on a storage's file that other processes see, so that one commit is made at
    /// a time and no one reads while it is: an open-file-description lock on its first byte
    /// (shared for reading, exclusive for a commit), waited for a bounded time.</summary>
    internal sealed class FileLock : IDisposable
    {
        // ORVANE_STANDIN_STORE_LOCK_WAIT (seconds) shortens the wait, so that tests of a held lock
        // take seconds.
        public static readonly TimeSpan Wait =
            WaitOf(Environment.GetEnvironmentVariable("ORVANE_STANDIN_STORE_LOCK_WAIT"));

        // A reader waits this long for a writer: a commit holds the lock for milliseconds, so a
        // writer that holds it longer is stopped or compacting a large storage, and what it
        // committed last can be read without the lock.
        private static readonly TimeSpan ReaderWait = TimeSpan.FromSeconds(Math.Min(1, Wait.TotalSeconds));

        private const int F_OFD_SETLK = 37, F_RDLCK = 0, F_WRLCK = 1, F_UNLCK = 2;
        private const int EINTR = 4, EAGAIN = 11, EACCES = 13, EINVAL = 22, ENOLCK = 37, ENOSYS = 38, EOPNOTSUPP = 95;

        [StructLayout(LayoutKind.Sequential)]
        private struct Flock
        {
            public short Type, Whence;
            public long Start, Length;
            public int Pid;
        }

        [DllImport("libc", EntryPoint = "fcntl")]
        private static extern unsafe int Fcntl(int fd, int cmd, Flock* lk);

        // fcntl of the handle's file; errno, read at once after it, only when it fails.
        private static unsafe int Fcntl(SafeHandle fd, int cmd, ref Flock lk, out int errno)
        {
            using var held = new HeldDescriptor(fd);
            fixed (Flock* p = &lk)
            {
                int r = Fcntl(held.Fd, cmd, p);
                errno = r == -1 ? Marshal.GetLastSystemError() : 0;
                return r;
            }
        }

        /// <summary>The lock was not had within the wait: nothing was done, and a later try may succeed.</summary>
        public sealed class BusyException : IOException
        {
            public BusyException(string message) : base(message) { }
        }

        /// <summary>The lock cannot be had at all (the file system takes none): nothing was done.</summary>
        public sealed class UnavailableException : IOException
        {
            public UnavailableException(string message) : base(message) { }
        }

        private readonly SafeHandle _fd;

        private FileLock(SafeHandle fd) => _fd = fd;

        // Unset, the invariant culture is not asked for: that would load the globalization library
        // on a storage's first open.
        private static TimeSpan WaitOf(string seconds) =>
            seconds != null && double.TryParse(seconds, System.Globalization.NumberStyles.Float,
                            System.Globalization.CultureInfo.InvariantCulture,
                            out double s) && s >= 0 ? TimeSpan.FromSeconds(s) : TimeSpan.FromSeconds(30);

        // The errors of a file system that takes no record locks (a network one without its lock service).
        private static bool TakesNone(int errno) => errno is ENOLCK or EINVAL or ENOSYS or EOPNOTSUPP;

        // The lock within wait, or null with the error that kept it: 0 when another process held
        // it past the wait.
        private static FileLock Take(FileStream f, bool exclusive, TimeSpan wait, out int errno)
        {
            var waited = Stopwatch.StartNew();
            for (int pause = 1; ; pause = Math.Min(pause * 2, 20))
            {
                var lk = new Flock { Type = exclusive ? (short)F_WRLCK : (short)F_RDLCK, Start = 0, Length = 1 };
                if (Fcntl(f.SafeFileHandle, F_OFD_SETLK, ref lk, out errno) == 0)
                    return new FileLock(f.SafeFileHandle);
                if (errno is not (EAGAIN or EACCES or EINTR))
                    return null;
                if (waited.Elapsed > wait)
                {
                    errno = 0;
                    return null;
                }
                System.Threading.Thread.Sleep(pause);
            }
        }

        /// <summary>The exclusive lock for a write, waited for at most Wait; refused says what is not done
        /// and what the file is then, for the error when the lock is not had.</summary>
        public static FileLock Take(FileStream f, string name, string refused)
        {
            FileLock held = Take(f, true, Wait, out int errno);
            if (held != null)
                return held;
            if (errno == 0)
                throw new BusyException($"Another process has held the storage's file '{name}' for more than " +
                                        $"{Wait.TotalSeconds:0.#} s: {refused}");
            throw new UnavailableException($"The storage's file '{name}' cannot be locked (error {errno}" +
                                           (TakesNone(errno) ? ": its file system takes no locks" : "") +
                                           $"): {refused}");
        }

        // The shared lock within wait, or null: another process holds it longer, or the file system
        // takes none (unlocked).
        private static FileLock TryShared(FileStream f, string name, TimeSpan wait, out bool unlocked)
        {
            FileLock held = Take(f, false, wait, out int errno);
            unlocked = TakesNone(errno);
            if (held == null && errno != 0 && !unlocked)
                throw new IOException($"The storage's file '{name}' cannot be locked (error {errno}): it is not read.");
            return held;
        }

        /// <summary>What read gives, read under the shared lock; when a writer holds the lock past
        /// wait (ReaderWait unless given), or the file system takes no locks (unlocked), read without
        /// it. That read stands when the file's heads are the same before and after it: a writer
        /// changes nothing that a head names until a newer head names another state, so what was
        /// read is the state the writer committed last. A read that a writer's change crossed is made
        /// again, for at most Wait.</summary>
        public static T Read<T>(FileStream f, string name, Func<T> read, out bool unlocked, TimeSpan? wait = null)
        {
            var waited = Stopwatch.StartNew();
            while (true)
            {
                FileLock held = TryShared(f, name, wait ?? ReaderWait, out unlocked);
                if (held != null)
                {
                    using (held)
                        return read();
                }
                byte[] before = Heads(f);
                T got = default;
                bool stands;
                try
                {
                    got = read();
                    stands = Heads(f).AsSpan().SequenceEqual(before);
                }
                catch (Exception) when (!Heads(f).AsSpan().SequenceEqual(before))
                {
                    stands = false;
                }
                if (stands)
                    return got;
                if (waited.Elapsed > Wait)
                    throw new BusyException(
                        $"Another process has been changing the storage's file '{name}' without a " +
                        $"pause for more than {Wait.TotalSeconds:0.#} s: it is not read.");
            }
        }

        // The file's first bytes, as far as its heads reach.
        private static byte[] Heads(FileStream f)
        {
            var b = new byte[StoreFile.LogStart];
            int n = new StoreSource.File(f).ReadAt(0, b);
            return n == b.Length ? b : b[..n];
        }

        public void Dispose()
        {
            if (_fd.IsClosed)
                return;  // closing the file let go of its lock
            var lk = new Flock { Type = F_UNLCK, Start = 0, Length = 1 };
            Fcntl(_fd, F_OFD_SETLK, ref lk, out _);
        }
    }

    /// <summary>Which file an open handle or a name reaches: its device and inode.</summary>
    internal readonly record struct FileId(ulong Device, ulong Inode)
    {
        // struct stat starts with st_dev and st_ino, eight bytes each, on the 64-bit Linux ABIs.
        [DllImport("libc", EntryPoint = "fstat")]
        private static extern unsafe int Fstat(int fd, byte* buf);

        [DllImport("libc", EntryPoint = "stat", SetLastError = true)]
        private static extern int Stat(string path, byte[] buf);

        public static unsafe FileId Of(FileStream f)
        {
            var buf = new byte[256];
            int r, errno;
            using (var held = new HeldDescriptor(f.SafeFileHandle))
                fixed (byte* b = buf)
                {
                    r = Fstat(held.Fd, b);
                    errno = r == -1 ? Marshal.GetLastSystemError() : 0;
                }
            return r == 0 ? new(BitConverter.ToUInt64(buf, 0), BitConverter.ToUInt64(buf, 8))
                : throw new IOException($"The open file '{f.Name}' cannot be looked at (error {errno})");
        }

        /// <summary>The file a name reaches now, or null when none does.</summary>
        public static FileId? Of(string path)
        {
            var buf = new byte[256];
            return Stat(path, buf) == 0 ? new FileId(BitConverter.ToUInt64(buf, 0), BitConverter.ToUInt64(buf, 8))
                : null;
        }
    }

    internal static partial class StoreFile
    {
        private const int O_RDONLY = 0, O_CLOEXEC = 0x80000;

        [DllImport("libc", EntryPoint = "open", SetLastError = true)]
        private static extern int Open(string path, int flags);

        [DllImport("libc", EntryPoint = "fsync", SetLastError = true)]
        private static extern int Fsync(int fd);

        [DllImport("libc", EntryPoint = "fsync", SetLastError = true)]
        private static extern int Fsync(SafeHandle fd);

        [DllImport("libc", EntryPoint = "close")]
        private static extern int Close(int fd);

        /// <summary>What was written to the file f reaches is on the disk, f open for reading or not
        /// (a FileStream syncs only a file it may write).</summary>
        public static void Sync(FileStream f)
        {
            if (Fsync(f.SafeFileHandle) != 0)
                throw new IOException(
                    $"The storage's file '{f.Name}' could not be synced (error {Marshal.GetLastPInvokeError()}).");
        }

        /// <summary>A new storage's file, data whole, at fileName: an existing file is cut only once
        /// its lock is held, and the file and its folder's entry are synced before this returns, so
        /// that a power cut after it leaves the storage. A create refused before it writes leaves the
        /// file as it was, and no file where there was none.</summary>
        public static void Create(string fileName, byte[] data) => Create(fileName, s => s.Write(data));

        /// <summary>As Create of the data, with the data written by write as it is made, through a
        /// buffer: the file ends where write's last byte does.</summary>
        public static void Create(string fileName, Action<Stream> write)
        {
            FileStream f = OpenOrMake(fileName, out bool made);
            try
            {
                FileLock held;
                try
                {
                    held = FileLock.Take(f, fileName, "the storage is not created, and " +
                                                      (made ? "no file is left." : "the file is as it was."));
                }
                catch
                {
                    if (made)
                        Unmake(f, fileName, true);
                    throw;
                }
                using (held)
                {
                    try
                    {
                        var b = new StoreState.FileBuffer().On(f);
                        write(b);
                        b.Flush();
                        f.SetLength(b.Position);
                        f.Flush(true);
                    }
                    catch (Exception e) when (e is IOException or UnauthorizedAccessException or
                                              ArgumentOutOfRangeException or
                                              InvalidDataException)
                    {
                        if (made)
                            Unmake(f, fileName, false);
                        throw new IOException(
                            $"The storage's file '{fileName}' could not be written ({StoreState.Reason(e)}): " +
                            "the storage is not created, and " +
                            (made ? "no file is left." : "the file it was made over holds no storage now."), e);
                    }
                }
            }
            finally
            {
                f.Dispose();
            }
            SyncFolder(fileName);
        }

        // The file opened without cutting it (and unbuffered: a write that fails fails where it is
        // made); made when this call made it.
        private static FileStream OpenOrMake(string fileName, out bool made)
        {
            const FileShare share = FileShare.ReadWrite | FileShare.Delete;
            try
            {
                try
                {
                    made = true;
                    return Files.Open(fileName, FileMode.CreateNew, FileAccess.ReadWrite, share, 1);
                }
                catch (IOException e) when (e is not (FileNotFoundException or DirectoryNotFoundException or
                                                      PathTooLongException))
                {
                    made = false;  // it is there already
                    return Files.Open(fileName, FileMode.OpenOrCreate, FileAccess.ReadWrite, share, 1);
                }
            }
            catch (Exception e) when (e is IOException or UnauthorizedAccessException)
            {
                string why =
                    $"The storage's file '{fileName}' cannot be opened for writing ({e.Message}): the storage is not " +
                    "created, and nothing is written.";
                throw e is IOException ? new IOException(why, e) : new UnauthorizedAccessException(why, e);
            }
        }

        // A file this call made goes while its name still reaches it; without the lock, only while
        // it is empty (another create of the name may have had the lock and written it).
        private static void Unmake(FileStream f, string fileName, bool onlyEmpty)
        {
            try
            {
                if ((!onlyEmpty || f.Length == 0) && FileId.Of(fileName) == FileId.Of(f))
                    File.Delete(fileName);
            }
            catch (Exception e) when (e is IOException or UnauthorizedAccessException)
            {
                // It stays, holding no storage.
            }
        }

        // The folder's entry of the file on the disk, so that the file is found after a power cut.
        private static void SyncFolder(string fileName)
        {
            const int EACCES = 13, EINVAL = 22;
            string full = Path.GetFullPath(fileName);
            string folder = Path.GetDirectoryName(new FileInfo(full).ResolveLinkTarget(true)?.FullName ?? full);
            int fd = Open(folder, O_RDONLY | O_CLOEXEC);
            int errno = fd < 0 ? Marshal.GetLastPInvokeError() : 0;
            if (fd >= 0)
            {
                if (Fsync(fd) != 0)
                    errno = Marshal.GetLastPInvokeError();
                Close(fd);
            }
            // A folder that may not be read, or a file system that syncs no folders, is left to the system.
            if (errno != 0 && errno != EACCES && errno != EINVAL)
                throw new IOException(
                    $"The storage's file '{fileName}' is written and synced, but its folder's entry " +
                    $"could not be synced (error {errno}): a power cut may lose the file.");
        }
    }

    /// <summary>A handle's descriptor for a call of the C library, the handle kept open until disposed.
    /// Such calls take no marshalling (which would be compiled at their first use).</summary>
    internal ref struct HeldDescriptor
    {
        private readonly SafeHandle _handle;
        private readonly bool _added;
        public readonly int Fd;

        public HeldDescriptor(SafeHandle handle)
        {
            _handle = handle;
            bool added = false;
            handle.DangerousAddRef(ref added);
            _added = added;
            Fd = (int)handle.DangerousGetHandle();
        }

        public void Dispose()
        {
            if (_added)
                _handle.DangerousRelease();
        }
    }
}
