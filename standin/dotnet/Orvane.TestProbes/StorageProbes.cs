using System;
using System.Runtime.InteropServices;
using Orvane.Email.Storage.Pst;

namespace Orvane.TestProbes
{
    /// <summary>What the storage tests reach besides the bindings: the storage's own SHA-256 of short
    /// inputs, which the tests judge by Python's hashlib.</summary>
    public static unsafe class StorageProbes
    {
        /// <summary>The SHA-256 of length bytes at data, written to the 32 bytes at into.</summary>
        [UnmanagedCallersOnly]
        public static void Sha256(byte* data, int length, byte* into) =>
            StoreSha256.HashData(new ReadOnlySpan<byte>(data, length), new Span<byte>(into, 32));
    }
}
