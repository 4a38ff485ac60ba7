// The bytes of a calendar stream that cannot seek, held in blocks until its text is made. Where the system
// maps memory apart from the managed heap (Linux), the large blocks are mapped so, and each is given back as
// soon as its bytes are decoded: a new string's pages are taken only as it is written, so the bytes and the
// text never stand whole side by side (the collector would give back a managed block only at its next turn).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        private sealed unsafe class HeldBlocks : IDisposable
        {
            private const int Large = 1 << 20;
            private const int ProtReadWrite = 3, MapPrivateAnonymous = 0x22;

            private static readonly bool Maps = OperatingSystem.IsLinux() &&
                RuntimeInformation.ProcessArchitecture is Architecture.X64 or Architecture.Arm64;

            // Each block: a managed array, or a mapping (released: IntPtr.Zero once given back).
            private readonly List<(byte[] Array, IntPtr Mapped, int Length)> _blocks = new();

            /// <summary>A new block after the others: a few kilobytes first, as ReaderLimits.Read asks a
            /// Python file, then 64 KiB, then blocks of 1 MiB.</summary>
            public Span<byte> Add()
            {
                int size = _blocks.Count == 0 ? 1 << 13 : _blocks.Count == 1 ? Pass.Block : Large;
                IntPtr mapped = size == Large && Maps
                    ? mmap(IntPtr.Zero, (UIntPtr)size, ProtReadWrite, MapPrivateAnonymous, -1, IntPtr.Zero)
                    : IntPtr.Zero;
                if (mapped == new IntPtr(-1))
                    mapped = IntPtr.Zero;  // no mapping to be had: a block of the heap
                _blocks.Add((mapped == IntPtr.Zero ? new byte[size] : null, mapped, size));
                return Block(_blocks.Count - 1);
            }

            private Span<byte> Block(int i)
            {
                var (array, mapped, length) = _blocks[i];
                if (array != null)
                    return array;
                if (mapped == IntPtr.Zero)
                    throw new InvalidOperationException("a calendar's bytes were read again once given back");
                return new Span<byte>((void*)mapped, length);
            }

            /// <summary>A reader of the `read` bytes of the blocks, in order; with release, each mapped
            /// block is given back once read (the last reading of them).</summary>
            public Func<byte[], int, int, int> Reader(long read, bool release)
            {
                int block = 0, at = 0;
                long left = read;
                return (buffer, offset, count) =>
                {
                    while (block < _blocks.Count && at == _blocks[block].Length)
                    {
                        if (release)
                            Release(block);
                        (block, at) = (block + 1, 0);
                    }
                    if (block == _blocks.Count || left == 0)
                        return 0;
                    int n = (int)Math.Min(Math.Min(count, _blocks[block].Length - at), left);
                    Block(block).Slice(at, n).CopyTo(buffer.AsSpan(offset));
                    (at, left) = (at + n, left - n);
                    return n;
                };
            }

            /// <summary>The `read` bytes whole, for a text made of them as Text makes it.</summary>
            public byte[] Bytes(long read)
            {
                var bytes = new byte[read];
                int at = 0;
                for (int i = 0; i < _blocks.Count && at < read; i++)
                {
                    int n = (int)Math.Min(_blocks[i].Length, read - at);
                    Block(i)[..n].CopyTo(bytes.AsSpan(at));
                    at += n;
                }
                return bytes;
            }

            private void Release(int i)
            {
                var (array, mapped, length) = _blocks[i];
                if (mapped == IntPtr.Zero)
                    return;
                munmap(mapped, (UIntPtr)length);
                _blocks[i] = (array, IntPtr.Zero, length);
            }

            public void Dispose()
            {
                for (int i = 0; i < _blocks.Count; i++)
                    Release(i);
                _blocks.Clear();
            }

            [DllImport("libc")]
            private static extern IntPtr mmap(IntPtr addr, UIntPtr length, int prot, int flags, int fd, IntPtr offset);

            [DllImport("libc")]
            private static extern int munmap(IntPtr addr, UIntPtr length);
        }
    }
}
