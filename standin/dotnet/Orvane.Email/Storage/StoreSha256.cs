// SHA-256 (FIPS 180-4) of a short input in managed code: a storage's heads are checked with it, so
// that an open does not wait for the platform's cryptography library to load and start before it
// reads a frame; that start is made on a thread of its own meanwhile (Start), ready for the frames'
// checks. Long inputs go to the platform's, many times faster per byte.
using System;
using System.Buffers.Binary;
using System.Numerics;
using System.Security.Cryptography;
using System.Threading;

namespace Orvane.Email.Storage.Pst
{
    internal static class StoreSha256
    {
        // Above this the platform's hash is faster than its start is worth.
        public const int ShortLimit = 1024;

        // Read from the assembly's data: no array made, no static constructor.
        private static ReadOnlySpan<uint> K => new uint[]
        {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
        };

        private static int s_started;

        /// <summary>Starts the platform's hash (its library loaded and its configuration read, several
        /// milliseconds) on a thread of its own, once in a process: an open calls this first, so that
        /// the checks of its frames find it ready after the heads and frames are read.</summary>
        public static void Start()
        {
            if (Volatile.Read(ref s_started) != 0 || Interlocked.Exchange(ref s_started, 1) != 0)
                return;
            try
            {
                new Thread(Warm) { IsBackground = true }.Start();
            }
            catch (ThreadStartException)
            {
                // No thread to spare: the checks start the hash themselves.
            }
        }

        // The hash as the frames' checks make it. A failure is left to those checks to report: one
        // that escaped this thread would end the process.
        private static void Warm()
        {
            try
            {
                using var hash = IncrementalHash.CreateHash(HashAlgorithmName.SHA256);
                hash.AppendData(ReadOnlySpan<byte>.Empty);
                hash.GetHashAndReset(stackalloc byte[32]);
            }
            catch (Exception)
            {
            }
        }

        /// <summary>The SHA-256 of data, written to the first 32 bytes of into.</summary>
        public static void HashData(ReadOnlySpan<byte> data, Span<byte> into)
        {
            if (data.Length > ShortLimit)
            {
                SHA256.HashData(data, into);
                return;
            }
            Span<uint> h = stackalloc uint[8]
            {
                0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
            };
            Span<uint> w = stackalloc uint[64];
            int whole = data.Length & ~63;
            for (int at = 0; at < whole; at += 64)
                Block(data.Slice(at, 64), h, w);
            // The last block (or two): the rest, a one bit, zeros and the length in bits, big-endian.
            Span<byte> last = stackalloc byte[128];
            last.Clear();
            int rest = data.Length - whole;
            data.Slice(whole).CopyTo(last);
            last[rest] = 0x80;
            int end = rest < 56 ? 64 : 128;
            BinaryPrimitives.WriteUInt64BigEndian(last.Slice(end - 8), (ulong)data.Length * 8);
            for (int at = 0; at < end; at += 64)
                Block(last.Slice(at, 64), h, w);
            for (int i = 0; i < 8; i++)
                BinaryPrimitives.WriteUInt32BigEndian(into.Slice(4 * i), h[i]);
        }

        private static void Block(ReadOnlySpan<byte> block, Span<uint> h, Span<uint> w)
        {
            for (int i = 0; i < 16; i++)
                w[i] = BinaryPrimitives.ReadUInt32BigEndian(block.Slice(4 * i));
            for (int i = 16; i < 64; i++)
            {
                uint s0 = BitOperations.RotateRight(w[i - 15], 7) ^ BitOperations.RotateRight(w[i - 15], 18) ^
                          (w[i - 15] >> 3);
                uint s1 = BitOperations.RotateRight(w[i - 2], 17) ^ BitOperations.RotateRight(w[i - 2], 19) ^
                          (w[i - 2] >> 10);
                w[i] = w[i - 16] + s0 + w[i - 7] + s1;
            }
            uint a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
            for (int i = 0; i < 64; i++)
            {
                uint t1 = k + (BitOperations.RotateRight(e, 6) ^ BitOperations.RotateRight(e, 11) ^
                               BitOperations.RotateRight(e, 25)) + (e & f ^ ~e & g) + K[i] + w[i];
                uint t2 = (BitOperations.RotateRight(a, 2) ^ BitOperations.RotateRight(a, 13) ^
                           BitOperations.RotateRight(a, 22)) + (a & b ^ a & c ^ b & c);
                (k, g, f, e, d, c, b, a) = (g, f, e, d + t1, c, b, a, t1 + t2);
            }
            h[0] += a;
            h[1] += b;
            h[2] += c;
            h[3] += d;
            h[4] += e;
            h[5] += f;
            h[6] += g;
            h[7] += k;
        }
    }
}
