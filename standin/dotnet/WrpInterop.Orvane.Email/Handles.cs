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

        // Kept Python files by the handle of the object that keeps them, made with the first: a process
        // that keeps none (most) does not map the library of concurrent collections for it.
        private static System.Collections.Concurrent.ConcurrentDictionary<IntPtr, System.IO.Stream[]> s_kept;

        private static System.Collections.Concurrent.ConcurrentDictionary<IntPtr, System.IO.Stream[]> Kept =>
            Volatile.Read(ref s_kept) ?? Interlocked.CompareExchange(ref s_kept, new(), null) ?? s_kept;

        /// <summary>A new handle to an object that keeps the given streams: the Python files among
        /// them are released when the handle is freed, if the object has not disposed them before.</summary>
        public static IntPtr Keeping(object o, params System.IO.Stream[] kept)
        {
            IntPtr h = New(o);
            if (h != IntPtr.Zero)
                Kept[h] = kept;
            return h;
        }

        /// <summary>Keeping for what a factory returns: a null result or a factory that threw keeps
        /// nothing, so the files taken for it are let go at once.</summary>
        public static IntPtr KeepingResult(Func<object> make, params System.IO.Stream[] kept)
        {
            object o;
            try
            {
                o = make();
            }
            catch
            {
                foreach (var s in kept)
                    (s as PyFileStream)?.Release();
                throw;
            }
            if (o == null)
            {
                foreach (var s in kept)
                    (s as PyFileStream)?.Release();
                return IntPtr.Zero;
            }
            return Keeping(o, kept);
        }

        public static void Free(IntPtr h)
        {
            if (h == IntPtr.Zero)
                return;
            if (Volatile.Read(ref s_kept) != null)
                ReleaseKept(h);
            GCHandle.FromIntPtr(h).Free();
            Interlocked.Decrement(ref s_live);
        }

        // Out of line, so that compiling Free does not map the library of the kept files' dictionary.
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        private static void ReleaseKept(IntPtr h)
        {
            if (s_kept.TryRemove(h, out var kept))  // FreeInstance runs with the interpreter lock held
                foreach (var s in kept)
                    (s as PyFileStream)?.Release();
        }
    }
}
