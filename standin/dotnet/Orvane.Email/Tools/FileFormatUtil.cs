using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email.Tools
{
    /// <summary>
    /// The first bytes of a file, read without waiting on it for long: a regular file gives its head,
    /// a pipe or a device what it has within a short wait (a writer that keeps a pipe open, a device
    /// that never ends, must not hold the caller).
    /// </summary>
    internal static unsafe class FileHead
    {
        private const int WaitMilliseconds = 500;
        private const int ReadOnly = 0, NonBlocking = 0x800, CloseOnExec = 0x80000;  // Linux's open flags
        private const int Interrupted = 4, WouldBlock = 11, IsADirectory = 21;
        private const short Readable = 1;

        public static byte[] Read(string path, int length)
        {
            var head = new byte[length];
            if (!OperatingSystem.IsLinux())
            {
                using var file = Files.Open(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite, 1);
                return head[..file.ReadAtLeast(head, length, throwOnEndOfStream: false)];
            }
            int fd = open(path, ReadOnly | NonBlocking | CloseOnExec);
            if (fd < 0)
                throw Failed(path, Marshal.GetLastPInvokeError());
            try
            {
                int n = 0;
                long deadline = Environment.TickCount64 + WaitMilliseconds;
                while (n < length)
                {
                    nint got;
                    fixed (byte* at = &head[n])
                        got = read(fd, at, length - n);
                    if (got == 0)
                        break;  // the end of the file, or a pipe that no writer holds
                    if (got > 0)
                    {
                        n += (int)got;
                        continue;
                    }
                    int errno = Marshal.GetLastPInvokeError();
                    if (errno == Interrupted)
                        continue;
                    if (errno != WouldBlock)
                        throw Failed(path, errno);
                    // A pipe or device with nothing to give now: what came is the head, else wait a little.
                    long left = deadline - Environment.TickCount64;
                    if (n > 0 || left <= 0)
                        break;
                    var wait = new PollFd { Fd = fd, Events = Readable };
                    poll(&wait, 1, (int)left);
                }
                return head[..n];
            }
            finally
            {
                close(fd);
            }
        }

        // The error .NET gives for the path (a missing file, a directory, no permission), else errno's.
        private static Exception Failed(string path, int errno)
        {
            if (errno == IsADirectory)
                return Files.IsDirectory(path);
            File.OpenHandle(path).Dispose();
            return new IOException($"the file '{path}' could not be read (errno {errno})");
        }

        [StructLayout(LayoutKind.Sequential)]
        private struct PollFd
        {
            public int Fd;
            public short Events, Returned;
        }

        [DllImport("libc", SetLastError = true)]
        private static extern int open([MarshalAs(UnmanagedType.LPUTF8Str)] string path, int flags);

        [DllImport("libc", SetLastError = true)]
        private static extern nint read(int fd, byte* buffer, nint count);

        [DllImport("libc", SetLastError = true)]
        private static extern int poll(PollFd* fds, nuint count, int milliseconds);

        [DllImport("libc")]
        private static extern int close(int fd);
    }

    /// <summary>Tells a file's format from its first bytes.</summary>
    public static class FileFormatUtil
    {
        private static readonly Regex HeaderField = new Regex(@"^[!-9;-~]+:", RegexOptions.CultureInvariant);
        private static readonly Regex Related = new Regex(@"^content-type:\s*multipart/related",
            RegexOptions.IgnoreCase | RegexOptions.Multiline | RegexOptions.CultureInvariant);

        private static readonly Regex Recipients = new Regex(@"^(to|cc|bcc):",
            RegexOptions.IgnoreCase | RegexOptions.Multiline | RegexOptions.CultureInvariant);

        private const int HeadBytes = 4096;  // all that detection looks at

        public static FileFormatInfo DetectFileFormat(string filePath) =>
            DetectFileFormat(FileHead.Read(filePath ?? throw new ArgumentNullException(nameof(filePath)), HeadBytes));

        public static FileFormatInfo DetectFileFormat(Stream stream)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            var head = new byte[HeadBytes];
            int n = stream.ReadAtLeast(head, head.Length, throwOnEndOfStream: false);
            return DetectFileFormat(head.AsSpan(0, n).ToArray());
        }

        private static FileFormatInfo DetectFileFormat(byte[] data) => new FileFormatInfo(Detect(data));

        private static FileFormatType Detect(byte[] d)
        {
            ReadOnlySpan<byte> s = d;
            if (s.StartsWith(new byte[] { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 }))
                return FileFormatType.Msg;  // a compound file: templates are not told apart
            if (Mapi.PropertyBagFile.HasSignature(s))  // the stand-in's own container: a store or a message
                return Mapi.PropertyBagFile.RootKind(s) == Mapi.PropertyBag.StoreKind ? FileFormatType.Pst
                    : FileFormatType.Msg;
            if (s.Length >= 10 && s.StartsWith("!BDN"u8))
                return s.Slice(8, 2).SequenceEqual("SO"u8) ? FileFormatType.Ost : FileFormatType.Pst;
            if (s.StartsWith(new byte[] { 0x78, 0x9F, 0x3E, 0x22 }))
                return FileFormatType.Tnef;
            if (s.StartsWith(new byte[] { 0x1F, 0x8B }))
                return GzipsTar(d) ? FileFormatType.Tgz : FileFormatType.Unknown;
            if (s.StartsWith(new byte[] { 0x1A, 0x00, 0x00, 0x04 }))
                return FileFormatType.Nsf;
            string text = Encoding.UTF8.GetString(d).TrimStart('\uFEFF');
            if (text.StartsWith("From ", StringComparison.Ordinal))
                return FileFormatType.Mbox;
            if (text.StartsWith("BEGIN:VCALENDAR", StringComparison.OrdinalIgnoreCase))
                return FileFormatType.Ics;
            if (text.StartsWith("BEGIN:VCARD", StringComparison.OrdinalIgnoreCase))
                return FileFormatType.Vcf;
            int eol = text.IndexOf('\n');
            if (eol > 0 && int.TryParse(text.AsSpan(0, eol).Trim(), out int count) && count >= 0
                && HeaderField.IsMatch(text.Substring(eol + 1)))
                return FileFormatType.Emlx;
            // A saved web page is related parts without recipients; a message with linked images has them.
            if (HeaderField.IsMatch(text))
                return Related.IsMatch(HeadOf(text)) && !Recipients.IsMatch(HeadOf(text)) ? FileFormatType.Mht
                    : FileFormatType.Eml;
            return FileFormatType.Unknown;
        }

        // A gzip file is an archive when what it holds starts with a tar header: its checksum
        // holds (every tar form has one), or the block is the zeros that end an empty archive.
        // Anything else compressed (a .eml.gz) is no format detection knows.
        private static bool GzipsTar(byte[] head)
        {
            const int Block = 512;
            var block = new byte[Block];
            int n;
            try
            {
                using var gzip = new System.IO.Compression.GZipStream(new MemoryStream(head, false),
                    System.IO.Compression.CompressionMode.Decompress);
                n = gzip.ReadAtLeast(block, Block, throwOnEndOfStream: false);
            }
            catch (InvalidDataException)
            {
                return false;
            }
            if (n < Block)
                return false;
            if (Array.TrueForAll(block, b => b == 0))
                return true;
            long sum = 0, stated = 0;
            for (int i = 0; i < Block; i++)
                sum += i >= 148 && i < 156 ? ' ' : block[i];
            // The checksum field: octal digits, after blanks, ended by a NUL or a blank.
            int at = 148, end = 156;
            while (at < end && block[at] == ' ')
                at++;
            int digits = 0;
            for (; at < end && block[at] >= '0' && block[at] <= '7'; at++, digits++)
                stated = stated * 8 + (block[at] - '0');
            return digits > 0 && (at == end || block[at] == 0 || block[at] == ' ') && stated == sum;
        }

        private static string HeadOf(string text)
        {
            int end = text.IndexOf("\n\n", StringComparison.Ordinal),
                crlf = text.IndexOf("\r\n\r\n", StringComparison.Ordinal);
            if (crlf >= 0 && (end < 0 || crlf < end))
                end = crlf;
            return end < 0 ? text : text.Substring(0, end);
        }
    }
}
