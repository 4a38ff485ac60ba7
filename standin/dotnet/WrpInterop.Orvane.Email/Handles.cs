using System;
using System.Threading;

namespace Orvane.Lumvic.Interop
{
    /// <summary>.NET objects held by Python: a handle is a GC handle, freed by "FreeInstance".</summary>
    public static class Handles
    {
        private static long s_live;

        public static long Live => Interlocked.Read(ref s_live);

        public static IntPtr New(object o)
        {
            if (o == null)
                return IntPtr.Zero;
            IntPtr h = GCHandle.ToIntPtr(GCHandle.Alloc(o));
            Interlocked.Increment(ref s_live);
            return h;
        }

        public static object Get(IntPtr h)
        {
            if (h == IntPtr.Zero)
                throw new ArgumentNullException(nameof(h), "null .NET handle");
            return GCHandle.FromIntPtr(h).Target;
        }

        public static T Get<T>(IntPtr h) => (T)Get(h);

        /// <summary>The object of a class-typed parameter: null for a null handle (None).</summary>
        public static object GetOrNull(IntPtr h) => h == IntPtr.Zero ? null : GCHandle.FromIntPtr(h).Target;

        public static void Free(IntPtr h)
        {
            if (h == IntPtr.Zero)
                return;
            GCHandle.FromIntPtr(h).Free();
            Interlocked.Decrement(ref s_live);
        }
    }
}
