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

        static readonly byte[] Bare = System.Text.Encoding.ASCII.GetBytes("From: ann@example.com\r\n\r\nHello.\r\n");

        // The preparation's steps, in order: what a member that it prepares waits for (AwaitPreparation).
        public const int Loading = 1, Reading = 2, Saving = 3, Ended = int.MaxValue;

        // The step under way, from PrepareAhead to the end of Prepare; 0 once it has ended (or never began).
        private static int s_step;
        private static readonly object s_stepped = new();

        // Called on the start thread before the import goes on, when Prepare follows on that thread.
        [UnmanagedCallersOnly]
        public static void PrepareAhead() => Volatile.Write(ref s_step, Loading);

        // The first statement of a member that Prepare prepares (the binding's generated glue), with
        // the last step it needs: while one of those is under way, the call would only do it again
        // beside it, slower for both, so it waits for that step to end; a later step it lets be.
        public static void AwaitPreparation(int last)
        {
            if (Volatile.Read(ref s_step) == 0)
                return;
            lock (s_stepped)
            {
                for (int step; (step = Volatile.Read(ref s_step)) != 0 && step <= last;)
                    Monitor.Wait(s_stepped);
            }
        }

        private static void Step(int step)
        {
            Volatile.Write(ref s_step, step);
            lock (s_stepped)
                Monitor.PulseAll(s_stepped);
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
                Step(0);
            }
        }

        private static void Steps(byte* wanted)
        {
            try
            {
                // A bare message first, then the ordinary one: a script's first call of another class
                // that comes meanwhile goes on beside no more than one of the two.
                Orvane.Email.MailMessage.Load(new System.IO.MemoryStream(Bare, false));
                if (Volatile.Read(ref *wanted) != 0)
                    return;
                Orvane.Email.MailMessage m = Orvane.Email.MailMessage.Load(new System.IO.MemoryStream(Ordinary, false));
                if (Volatile.Read(ref *wanted) != 0)
                    return;
                Step(Reading);
                _ = (m.Subject, m.From?.DisplayName, m.To.Count, m.Date, m.Body);
                if (Volatile.Read(ref *wanted) != 0)
                    return;
                Step(Saving);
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
