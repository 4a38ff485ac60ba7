using System;
using System.IO;

namespace Orvane.Lumvic.Interop
{
    /// <summary>
    /// The delegates behind _StreamWrapper, over real .NET streams. A failure reaches Python
    /// through the exception callback; the value returned with it is never read.
    /// </summary>
    public static unsafe class SiApiStream
    {
        /// <summary>The cast code of a cast that applied.</summary>
        public const int CastApplied = 1;

        private static Stream Of(IntPtr handle) => Handles.Get<Stream>(handle);

        private static byte Flag(bool value) => (byte)(value ? 1 : 0);

        // A member's answer, or failed with the failure reported; the lambdas are static, so nothing is allocated.
        private static T Guarded<T>(IntPtr handle, Func<Stream, T> member, T failed)
        {
            try
            {
                return member(Of(handle));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return failed;
            }
        }

        private static void Guarded(IntPtr handle, Action<Stream> member)
        {
            try
            {
                member(Of(handle));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        [UnmanagedCallersOnly]
        public static byte CanRead(IntPtr handle) => Guarded(handle, static s => Flag(s.CanRead), (byte)0);
        [UnmanagedCallersOnly]
        public static byte CanSeek(IntPtr handle) => Guarded(handle, static s => Flag(s.CanSeek), (byte)0);
        [UnmanagedCallersOnly]
        public static byte CanWrite(IntPtr handle) => Guarded(handle, static s => Flag(s.CanWrite), (byte)0);
        [UnmanagedCallersOnly] public static long Length(IntPtr handle) => Guarded(handle, static s => s.Length, -1L);
        [UnmanagedCallersOnly]
        public static long Position(IntPtr handle) => Guarded(handle, static s => s.Position, -1L);
        [UnmanagedCallersOnly] public static void Close(IntPtr handle) => Guarded(handle, static s => s.Close());
        [UnmanagedCallersOnly] public static void Flush(IntPtr handle) => Guarded(handle, static s => s.Flush());

        /// <summary>At most count bytes into destination; 0 at the end of the stream.</summary>
        [UnmanagedCallersOnly]
        public static int Read(IntPtr handle, byte* destination, int count)
        {
            try
            {
                return Of(handle).Read(new Span<byte>(destination, count));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        /// <summary>whence 0, 1 and 2 are the values of SeekOrigin.</summary>
        [UnmanagedCallersOnly]
        public static long Seek(IntPtr handle, long offset, int whence)
        {
            try
            {
                if (whence < 0 || whence > 2)
                    throw new ArgumentOutOfRangeException(nameof(whence), whence, "whence must be 0, 1 or 2");
                return Of(handle).Seek(offset, (SeekOrigin)whence);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return -1;
            }
        }

        /// <summary>Without a size the stream ends at its position, as io's truncate() does; the new length.</summary>
        [UnmanagedCallersOnly]
        public static long SetLength(IntPtr handle, int noSize, long size)
        {
            try
            {
                Stream s = Of(handle);
                s.SetLength(noSize != 0 ? s.Position : size);
                return s.Length;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return -1;
            }
        }

        [UnmanagedCallersOnly]
        public static void Write(IntPtr handle, byte* source, int count)
        {
            try
            {
                Of(handle).Write(new ReadOnlySpan<byte>(source, count));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        [UnmanagedCallersOnly]
        public static byte btp_IsAssignable(IntPtr obj)
        {
            try
            {
                return Flag(Handles.Get(obj) is Stream);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<Stream>(type);

        /// <summary>(Stream)value: a value that is no stream fails as .NET's cast does.</summary>
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, IntPtr* result)
        {
            try
            {
                *result = Handles.New((Stream)ObjectOf(value));
                return CastApplied;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return -1;
            }
        }

        /// <summary>value as Stream: no result (0) for a value that is no stream.</summary>
        [UnmanagedCallersOnly] public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<Stream>(v, r);

        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr h, IntPtr* r) => Casts.ReInterpret<Stream>(h, r);

        // A cast operand comes with a handle kind (0 reference, 1 struct), or a null value for None.
        private static object ObjectOf(VariantArg* value) =>
            value->Value == IntPtr.Zero ? null : Handles.Get(value->Value);
    }
}
