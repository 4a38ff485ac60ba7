using System;
using System.Runtime.CompilerServices;
using System.Threading;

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

        // An ordinary message: addresses with names, a date, a message id and a charset.
        static readonly byte[] Ordinary = System.Text.Encoding.ASCII.GetBytes(
            "From: Ann Example <ann@example.com>\r\nTo: Bob Example <bob@example.org>\r\nSubject: Figures\r\n" +
            "Date: Mon, 04 Jan 2027 09:00:00 +0100\r\nMessage-ID: <q1@example.com>\r\nMIME-Version: 1.0\r\n" +
            "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob, see the figures.\r\n");

        // 1 from PrepareAhead to the end of Prepare; the members it prepares wait for it (AwaitPreparation).
        private static int s_preparing;
        private static readonly object s_prepared = new();

        // Called on the start thread before the import goes on, when Prepare follows on that thread.
        [UnmanagedCallersOnly]
        public static void PrepareAhead() => Volatile.Write(ref s_preparing, 1);

        // The first statement of a member that Prepare prepares (the binding's generated glue): such a
        // call would only do the step under way again beside it, slower for both, so it waits for its end.
        public static void AwaitPreparation()
        {
            if (Volatile.Read(ref s_preparing) == 0)
                return;
            lock (s_prepared)
            {
                while (Volatile.Read(ref s_preparing) != 0)
                    Monitor.Wait(s_prepared);
            }
        }

        // Called on the runtime's start thread once the services are bound, while the import ends and
        // the script goes on, and never calls into Python: an ordinary message read, its fields and
        // body, and written again, all in memory, so that the assemblies, types and code of a script's
        // first load and save are ready when it gets to them. A failure costs only the time it would
        // have saved. The steps stop early once *wanted is set (a script's first call of any class):
        // the script's calls go on beside the step under way, but for a load or save, which waits.
        [UnmanagedCallersOnly]
        public static void Prepare(byte* wanted)
        {
            try
            {
                Steps(wanted);
            }
            finally
            {
                Volatile.Write(ref s_preparing, 0);
                lock (s_prepared)
                    Monitor.PulseAll(s_prepared);
            }
        }

        private static void Steps(byte* wanted)
        {
            try
            {
                Orvane.Email.MailMessage m = Orvane.Email.MailMessage.Load(new System.IO.MemoryStream(Ordinary, false));
                if (Volatile.Read(ref *wanted) != 0)
                    return;
                _ = (m.Subject, m.From?.DisplayName, m.To.Count, m.Date, m.Body);
                if (Volatile.Read(ref *wanted) != 0)
                    return;
                m.Save(new System.IO.MemoryStream());
            }
            catch (Exception)
            {
            }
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
