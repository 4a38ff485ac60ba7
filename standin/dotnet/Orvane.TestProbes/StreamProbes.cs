using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>A MemoryStream that logs what the stream wrapper asks of it and fails where told to.</summary>
    public sealed class ProbeStream : Stream
    {
        [Flags]
        public enum Faults
        {
            None = 0,
            NotSeekable = 1,
            CanSeekThrows = 2,
            CloseThrows = 4,
            ReadThrows = 8,
        }

        private readonly MemoryStream _inner = new MemoryStream();
        private readonly Faults _faults;
        public readonly List<string> Log = new List<string>();

        public ProbeStream(byte[] data, Faults faults)
        {
            _inner.Write(data);
            _inner.Position = 0;
            _faults = faults;
        }

        public byte[] Contents => _inner.ToArray();

        public override bool CanRead => _inner.CanRead;

        public override bool CanWrite => _inner.CanWrite;

        public override bool CanSeek =>
            (_faults & Faults.CanSeekThrows) != 0 ? throw new IOException("CanSeek failed")
            : (_faults & Faults.NotSeekable) == 0 && _inner.CanSeek;

        public override long Length => _inner.Length;

        public override long Position
        {
            get => _inner.Position;
            set => _inner.Position = value;
        }

        public override int Read(byte[] buffer, int offset, int count) => Read(buffer.AsSpan(offset, count));

        public override int Read(Span<byte> buffer)
        {
            if ((_faults & Faults.ReadThrows) != 0)
                throw new IOException("Read failed");
            int n = _inner.Read(buffer);
            Log.Add("Read(" + buffer.Length + ")=" + n);
            return n;
        }

        public override long Seek(long offset, SeekOrigin origin)
        {
            long p = _inner.Seek(offset, origin);
            Log.Add("Seek(" + offset + "," + origin + ")=" + p);
            return p;
        }

        public override void SetLength(long value)
        {
            Log.Add("SetLength(" + value + ")");
            _inner.SetLength(value);
        }

        public override void Write(byte[] buffer, int offset, int count) => Write(buffer.AsSpan(offset, count));

        public override void Write(ReadOnlySpan<byte> buffer)
        {
            Log.Add("Write(" + buffer.Length + ")");
            _inner.Write(buffer);
        }

        public override void Flush() => Log.Add("Flush");

        // Dispose() comes here too, so a disposal is logged as a Close.
        public override void Close()
        {
            Log.Add("Close");
            if ((_faults & Faults.CloseThrows) != 0)
                throw new IOException("Close failed");
            _inner.Dispose();
            base.Close();
        }
    }

    /// <summary>
    /// Makes .NET streams for the stream wrapper tests, and works Python file objects the way the
    /// library does: through a PyFileStream over the raw I/O callbacks, or entry by entry.
    /// </summary>
    public static unsafe class StreamProbes
    {
        private const int RawIo = 8;
        private const int MemoryKind = 0, FileKind = 1, ProbeKind = 2;
        private static readonly TakenError s_error = new();
        private static byte[] s_data;

        private static IntPtr Entry(int index) => ((IntPtr*)PyApi.StaticTables[RawIo])[index];

        private static long Done(long status) => s_error.Done(status);

        /// <summary>
        /// A new handle to a stream holding data at position 0: a MemoryStream (kind 0), a FileStream
        /// created at path (1), or a ProbeStream with the given faults (2).
        /// </summary>
        [UnmanagedCallersOnly]
        public static IntPtr NewStream(int kind, IntPtr data, IntPtr path, int faults)
        {
            try
            {
                byte[] bytes = PyValues.ReadBytes(data);
                Stream s = kind switch
                {
                    MemoryKind => new MemoryStream(),
                    FileKind => new FileStream(PyValues.ReadString(path), FileMode.Create, FileAccess.ReadWrite,
                                               FileShare.ReadWrite),
                    ProbeKind => new ProbeStream(bytes, (ProbeStream.Faults)faults),
                    _ => throw new ArgumentOutOfRangeException(nameof(kind)),
                };
                if (kind != ProbeKind)
                {
                    s.Write(bytes);
                    s.Position = 0;
                }
                return Handles.New(s);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>The calls a ProbeStream logged since the last look, as a new str ("a;b;c").</summary>
        [UnmanagedCallersOnly]
        public static IntPtr TakeLog(IntPtr handle)
        {
            try
            {
                var s = Handles.Get<ProbeStream>(handle);
                string text = string.Join(";", s.Log);
                s.Log.Clear();
                return PyApi.NewStr(text);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>The whole contents of a memory, file or probe stream, as new bytes.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr Contents(IntPtr handle)
        {
            try
            {
                object o = Handles.Get(handle);
                byte[] data = o switch
                {
                    ProbeStream p => p.Contents,
                    MemoryStream m => m.ToArray(),
                    FileStream f => File.ReadAllBytes(f.Name),
                    _ => throw new ArgumentException("no contents for " + o.GetType()),
                };
                return PyApi.NewBytes(data);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>1 once the stream was disposed (it can do nothing any more).</summary>
        [UnmanagedCallersOnly]
        public static int IsDisposed(IntPtr handle)
        {
            try
            {
                Stream s = Handles.Get<Stream>(handle);
                return !s.CanRead && !s.CanWrite ? 1 : 0;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return -1;
            }
        }

        /// <summary>
        /// Opens a stream argument (kind and value as the stream converter gave them) and runs the
        /// blank-separated steps of script on it; the results joined by "|". A failing step gives
        /// "!" and its error and ends the script. Steps: caps (CanRead, CanWrite, CanSeek as 0/1),
        /// write[:chunk] (data), wbyte:V, flush, len, pos, pos=N, seek:OFFSET:ORIGIN, rbyte, rbytes
        /// (ReadByte to the end, hex), read:N (hex), all (CopyTo to the end, hex), close.
        /// </summary>
        [UnmanagedCallersOnly]
        public static IntPtr Script(int kind, IntPtr value, IntPtr script, IntPtr data)
        {
            var results = new List<string>();
            try
            {
                VariantArg arg = new VariantArg { Kind = kind, Value = value };
                Stream s = StreamArgs.Open(&arg);
                byte[] bytes = PyValues.ReadBytes(data);
                foreach (string step in PyValues.ReadString(script).Split(' ', StringSplitOptions.RemoveEmptyEntries))
                {
                    try
                    {
                        results.Add(Run(s, step, bytes));
                    }
                    catch (PythonErrorPending)
                    {
                        results.Add("!" + ProbeErrors.LastLine(PyApi.TakePythonError(out _)));
                        break;
                    }
                    catch (Exception e) when (e is IOException || e is NotSupportedException
                        || e is ObjectDisposedException)
                    {
                        results.Add("!" + e.GetType().Name + ": " + e.Message);
                        break;
                    }
                }
                return PyApi.NewStr(string.Join("|", results));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        private static string Hex(byte[] data, int count) => Convert.ToHexString(data, 0, count).ToLowerInvariant();

        private static string Run(Stream s, string step, byte[] data)
        {
            string[] p = step.Split(':');
            switch (p[0])
            {
                case "caps":
                    return (s.CanRead ? "1" : "0") + (s.CanWrite ? "1" : "0") + (s.CanSeek ? "1" : "0");
                case "write":
                    int chunk = p.Length > 1 ? int.Parse(p[1]) : Math.Max(data.Length, 1);
                    for (int i = 0; i < data.Length; i += chunk)
                        s.Write(data, i, Math.Min(chunk, data.Length - i));
                    return "ok";
                case "wbyte":
                    s.WriteByte(byte.Parse(p[1]));
                    return "ok";
                case "flush":
                    s.Flush();
                    return "ok";
                case "len":
                    return s.Length.ToString();
                case "pos":
                    return s.Position.ToString();
                case "seek":
                    return s.Seek(long.Parse(p[1]), (SeekOrigin)int.Parse(p[2])).ToString();
                case "rbyte":
                    return s.ReadByte().ToString();
                case "rbytes":
                    var got = new List<byte>();
                    for (int b; (b = s.ReadByte()) >= 0;)
                        got.Add((byte)b);
                    return Hex(got.ToArray(), got.Count);
                case "read":
                    byte[] buffer = new byte[int.Parse(p[1])];
                    return Hex(buffer, s.Read(buffer, 0, buffer.Length));
                case "all":
                    var copy = new MemoryStream();
                    s.CopyTo(copy, 7);  // small chunks: several reads, the last one short
                    return Hex(copy.ToArray(), (int)copy.Length);
                case "close":
                    s.Dispose();
                    return "ok";
                default:
                    if (step.StartsWith("pos="))
                    {
                        s.Position = long.Parse(step.Substring(4));
                        return "ok";
                    }
                    throw new ArgumentException("unknown step " + step);
            }
        }

        /// <summary>
        /// One raw I/O entry on file, called as .NET calls it: 1 write_byte (a), 3 readbyte,
        /// 4 seek (a, b), 5 flush, 6 close (b = 1: with a Python error pending before), 7 readable,
        /// 8 writable, 9 seekable, 10 tell, 11 length. The entry's result; LastError has its error.
        /// </summary>
        [UnmanagedCallersOnly]
        public static long RawCall(int entry, IntPtr file, long a, int b) => Done(CallEntry(entry, file, a, b));

        /// <summary>RawCall that leaves the entry's error pending, so that Python sees it whole.</summary>
        [UnmanagedCallersOnly]
        public static long RawCallPending(int entry, IntPtr file, long a, int b) => CallEntry(entry, file, a, b);

        /// <summary>RawCallPending with an error of .NET's pending before the entry, as when .NET goes
        /// on past a failure (a finally block, a disposal) and calls the file again.</summary>
        [UnmanagedCallersOnly]
        public static long RawCallAfterFailure(int entry, IntPtr file, long a, int b)
        {
            PyApi.Report(new InvalidOperationException("an earlier failure"));
            return CallEntry(entry, file, a, b);
        }

        private static long CallEntry(int entry, IntPtr file, long a, int b)
        {
            IntPtr fn = Entry(entry);
            switch (entry)
            {
                case 1: return ((delegate* unmanaged<IntPtr, int, int>)fn)(file, (int)a);
                case 3: case 5: case 7: case 8: case 9: return ((delegate* unmanaged<IntPtr, int>)fn)(file);
                case 4: return ((delegate* unmanaged<IntPtr, long, int, long>)fn)(file, a, b);
                case 6:
                    if (b != 0)
                        PyApi.Report(new InvalidOperationException("pending before close"));
                    ((delegate* unmanaged<IntPtr, void>)fn)(file);
                    return 0;
                case 10: case 11: return ((delegate* unmanaged<IntPtr, long>)fn)(file);
                default:
                    PyApi.Report(new ArgumentOutOfRangeException(nameof(entry)));
                    return -100;
            }
        }

        /// <summary>The read entry into a new buffer of count bytes preset to 0xEE (LastData).</summary>
        [UnmanagedCallersOnly]
        public static long RawRead(IntPtr file, int count)
        {
            s_data = new byte[count];
            Array.Fill(s_data, (byte)0xEE);
            fixed (byte* p = s_data)
                return Done(((delegate* unmanaged<IntPtr, byte*, int, int>)Entry(2))(file, p, count));
        }

        /// <summary>The write entry with the bytes of data as the source.</summary>
        [UnmanagedCallersOnly]
        public static long RawWrite(IntPtr file, IntPtr data)
        {
            byte[] source;
            try
            {
                source = PyValues.ReadBytes(data);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return Done(-100);
            }
            fixed (byte* p = source)
                return Done(((delegate* unmanaged<IntPtr, byte*, int, int>)Entry(0))(file, p, source.Length));
        }

        /// <summary>The error the last raw probe took ("Type: message"), or None.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr LastError() => s_error.LastLine();

        /// <summary>The buffer of the last RawRead, as new bytes.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr LastData() => PyApi.NewBytes(s_data ?? Array.Empty<byte>());
    }
}
