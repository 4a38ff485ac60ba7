using System;
using System.Runtime.CompilerServices;

namespace Orvane.Lumvic.Interop
{
    /// <summary>The exchange service: callback hand-over, handle release, run-time type names.</summary>
    public static unsafe class ExchangeHost
    {
        [UnmanagedCallersOnly]
        public static IntPtr GetTypeName(IntPtr handle) => ObjectHost.TypeName(handle);

        // The setters only store: a later import after a failed one hands everything over again.
        [UnmanagedCallersOnly]
        public static void SetExceptionCallback(IntPtr fn)
        {
            PyApi.ExceptionCallback = (delegate* unmanaged<IntPtr, IntPtr, void>)fn;
        }

        [UnmanagedCallersOnly]
        public static void SetCatchAndClearErrorCallback(IntPtr fn)
        {
            PyApi.CatchAndClearCallback = (delegate* unmanaged<IntPtr*, PyStringArg*, int>)fn;
        }

        [UnmanagedCallersOnly]
        public static void SetU16StrBuilderCallback(IntPtr fn)
        {
            PyApi.U16Builder = (delegate* unmanaged<char*, int, IntPtr>)fn;
        }

        [UnmanagedCallersOnly]
        public static void SetPyUnraisableStrBuilderCallback(IntPtr fn)
        {
            PyApi.UnraisableStrBuilder = (delegate* unmanaged<char*, int, IntPtr>)fn;
        }

        [UnmanagedCallersOnly]
        public static void SetPyStrBuilderCallback(IntPtr fn)
        {
            PyApi.StrBuilder = (delegate* unmanaged<char*, int, IntPtr>)fn;
        }

        [UnmanagedCallersOnly]
        public static void SetPyBytesBuilderCallback(IntPtr fn)
        {
            PyApi.BytesBuilder = (delegate* unmanaged<byte*, int, IntPtr>)fn;
        }

        [UnmanagedCallersOnly]
        public static void SetPyObjApiCallbacks(IntPtr table)
        {
            PyApi.ObjApi = (IntPtr*)table;
        }

        [UnmanagedCallersOnly]
        public static void SetPyStaticCallbacks(IntPtr table)
        {
            PyApi.StaticTables = (IntPtr*)table;
        }

        [UnmanagedCallersOnly]
        public static void SetPyGenericCallbacks(IntPtr table)
        {
            PyApi.GenericTables = (IntPtr*)table;
        }

        // Arguments are borrowed for one call, so nothing is ever pending here.
        [UnmanagedCallersOnly]
        public static void FreePendingArgs() { }

        [UnmanagedCallersOnly]
        public static void FreeInstance(IntPtr handle)
        {
            try
            {
                Handles.Free(handle);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        // The module's last start-up step; the services need nothing more than the callbacks above.
        [UnmanagedCallersOnly]
        public static void InitServices()
        {
        }

        [UnmanagedCallersOnly]
        public static IntPtr BoxStcTarget(IntPtr handle)
        {
            try
            {
                // GetObjectValue copies a boxed struct, so the new handle owns its own box.
                return Handles.New(RuntimeHelpers.GetObjectValue(Handles.Get(handle)));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
