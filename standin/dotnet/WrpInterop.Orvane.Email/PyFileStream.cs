using System;
using System.IO;

namespace Orvane.Lumvic.Interop
{
    /// <summary>How a stream parameter arrives: a .NET stream's handle, or a Python binary file.</summary>
    public static unsafe class StreamArgs
    {
        public const int Handle = 0, PyFile = 2;

        /// <summary>The stream behind the argument; null for None.</summary>
        public static Stream Open(VariantArg* arg) => arg->Kind switch
        {
            Handle => arg->Value == IntPtr.Zero ? null : Handles.Get<Stream>(arg->Value),
            PyFile => new PyFileStream(arg->Value),
            _ => throw new ArgumentException("stream argument of kind " + arg->Kind),
        };

        /// <summary>As Open, for an object that keeps the stream past the call: a Python file is
        /// referenced until the stream is disposed or released (see Handles.Keeping).</summary>
        public static Stream Keep(VariantArg* arg) =>
            arg->Kind == PyFile ? new PyFileStream(arg->Value, true) : Open(arg);
    }

    /// <summary>
    /// A Python binary file object as a .NET stream, worked only through the raw I/O sub-table of
    /// the static callback table. The file is borrowed from the call that passed it in: the stream
    /// is used on that call's thread and only while the call lasts. Disposing it closes the file.
    /// A kept stream instead holds a reference to the file, which it drops (leaving the file open for
    /// Python) when it is disposed or released; both happen on a Python thread with the interpreter
    /// lock held, never from a finalizer, and the stream refuses every use afterwards.
    /// </summary>
    public sealed unsafe class PyFileStream : Stream
    {
        private const int RawIoTable = 8;

        private enum Entry
        {
            Write, WriteByte, Read, ReadByte, Seek, Flush, Close, Readable, Writable, Seekable, Tell, Length,
            RefuseWrite,
        }

        private readonly IntPtr _file;
        private readonly bool _kept;
        private bool _closed, _writable;

        public PyFileStream(IntPtr file) => _file = file;

        public PyFileStream(IntPtr file, bool kept)
        {
            _file = file;
            _kept = kept;
            if (kept)
                PyApi.IncRef(file);
        }

        /// <summary>Drops a kept file's reference; the caller holds the interpreter lock.</summary>
        public void Release()
        {
            if (!_kept || _closed)
                return;
            _closed = true;
            PyApi.DecRef(_file);
        }

        private IntPtr Live =>
            _closed && _kept ? throw new ObjectDisposedException(null, "the Python file was released") : _file;

        /// <summary>The Python file object (borrowed).</summary>
        public IntPtr File => _file;

        /// <summary>Whether an object still holds the Python file for its life.</summary>
        public bool HeldByOwner => _kept && !_closed;

        private static IntPtr Fn(Entry e) => ((IntPtr*)PyApi.StaticTables[RawIoTable])[(int)e];

        // -1 is how every entry but ReadByte and Length reports a failure; the Python error is pending.
        private static long Checked(long status) => status == -1 ? throw new PythonErrorPending() : status;

        private bool Ask(Entry e) => !_closed && Checked(((delegate* unmanaged<IntPtr, int>)Fn(e))(Live)) != 0;

        public override bool CanRead => Ask(Entry.Readable);

        public override bool CanWrite => Ask(Entry.Writable);

        public override bool CanSeek => Ask(Entry.Seekable);

        public override long Length
        {
            get
            {
                long n = ((delegate* unmanaged<IntPtr, long>)Fn(Entry.Length))(Live);
                return n switch
                {
                    -3 => throw new ObjectDisposedException(null, "the Python file is closed"),
                    -2 => throw new NotSupportedException("the Python file cannot seek"),
                    _ => Checked(n),
                };
            }
        }

        public override long Position
        {
            get => Checked(((delegate* unmanaged<IntPtr, long>)Fn(Entry.Tell))(Live));
            set => Seek(value, SeekOrigin.Begin);
        }

        public override long Seek(long offset, SeekOrigin origin) =>
            Checked(((delegate* unmanaged<IntPtr, long, int, long>)Fn(Entry.Seek))(Live, offset, (int)origin));

        public override void Flush() => Checked(((delegate* unmanaged<IntPtr, int>)Fn(Entry.Flush))(Live));

        public override int Read(byte[] buffer, int offset, int count)
        {
            ValidateBufferArguments(buffer, offset, count);
            return Read(buffer.AsSpan(offset, count));
        }

        /// <summary>One readinto() of the file into the span's own memory.</summary>
        public override int Read(Span<byte> buffer)
        {
            var read = (delegate* unmanaged<IntPtr, byte*, int, int>)Fn(Entry.Read);
            fixed (byte* p = buffer)
                return (int)Checked(read(Live, p, buffer.Length));
        }

        public override int ReadByte()
        {
            int r = ((delegate* unmanaged<IntPtr, int>)Fn(Entry.ReadByte))(Live);
            return r == -2 ? throw new PythonErrorPending() : r;
        }

        public override void Write(byte[] buffer, int offset, int count)
        {
            ValidateBufferArguments(buffer, offset, count);
            Write(new ReadOnlySpan<byte>(buffer, offset, count));
        }

        // A file that says it is not writable is refused before the first write, with Python's own error.
        private void RequireWritable()
        {
            if (_writable)
                return;
            if (!CanWrite)
            {
                ((delegate* unmanaged<IntPtr, int>)Fn(Entry.RefuseWrite))(Live);
                throw new PythonErrorPending();
            }
            _writable = true;
        }

        /// <summary>write() until the file took every byte: a raw file may take fewer at a time.</summary>
        public override void Write(ReadOnlySpan<byte> buffer)
        {
            RequireWritable();
            var write = (delegate* unmanaged<IntPtr, byte*, int, int>)Fn(Entry.Write);
            fixed (byte* p = buffer)
            {
                for (int done = 0; done < buffer.Length;)
                {
                    int n = (int)Checked(write(Live, p + done, buffer.Length - done));
                    if (n == 0)
                        throw new IOException("the Python file took no bytes");
                    done += n;
                }
            }
        }

        public override void WriteByte(byte value)
        {
            RequireWritable();
            int n = (int)Checked(((delegate* unmanaged<IntPtr, int, int>)Fn(Entry.WriteByte))(Live, value));
            if (n == 0)
                throw new IOException("the Python file took no bytes");
        }

        public override void SetLength(long value) =>
            throw new NotSupportedException("the length of a Python file is not set through its raw I/O");

        protected override void Dispose(bool disposing)
        {
            if (disposing && _kept)
                Release();
            else if (disposing && !_closed)
            {
                _closed = true;
                ((delegate* unmanaged<IntPtr, void>)Fn(Entry.Close))(_file);
            }
            base.Dispose(disposing);
        }
    }
}
