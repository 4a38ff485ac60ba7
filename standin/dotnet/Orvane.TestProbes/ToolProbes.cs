using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Orvane.Email.Tools.Logging;
using Orvane.Email.Tools.Verifications;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>
    /// What the tools tests reach besides the bindings: a Python callable as an address validator's
    /// resolver and event handler, and the in-memory debug output of the debug appenders.
    /// </summary>
    public static unsafe class ToolProbes
    {
        private static readonly List<PythonResolver> s_resolvers = new();

        /// <summary>
        /// Makes a Python callable the validator's resolver and the handler of its three events:
        /// called ("mx", domain) it gives the mail exchangers separated by blanks ("" none, None for
        /// an unknown domain); ("rcpt", host, address) the server's reply line or None; ("event",
        /// name, handle) for each event, with a new handle of its arguments that the callable owns.
        /// </summary>
        [UnmanagedCallersOnly]
        public static void UseResolver(IntPtr validator, IntPtr callable)
        {
            try
            {
                var v = Handles.Get<EmailValidator>(validator);
                var r = new PythonResolver(callable);
                s_resolvers.Add(r);
                v.Resolver = r;
                v.SyntaxValidating += (_, e) => r.Event("SyntaxValidating", e);
                v.DomainValidating += (_, e) => r.Event("DomainValidating", e);
                v.MailServerValidating += (_, e) => r.Event("MailServerValidating", e);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        /// <summary>Releases every callable handed over; their validators answer nothing from then on.</summary>
        [UnmanagedCallersOnly]
        public static void DropResolvers()
        {
            foreach (PythonResolver r in s_resolvers)
                r.Drop();
            s_resolvers.Clear();
        }

        /// <summary>What the debug appenders wrote, as a new Python str; clear (1) empties it.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr DebugOutput(int clear)
        {
            try
            {
                return PyApi.NewStr(DebugAppender.Output(clear != 0));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        private sealed class PythonResolver : IMailDomainResolver
        {
            private static readonly IntPtr s_python = NativeLibrary.GetMainProgramHandle();
            private static readonly delegate* unmanaged<IntPtr, IntPtr, IntPtr> s_call =
                (delegate* unmanaged<IntPtr, IntPtr, IntPtr>)NativeLibrary.GetExport(s_python, "PyObject_CallObject");
            private static readonly delegate* unmanaged<long, IntPtr> s_tuple =
                (delegate* unmanaged<long, IntPtr>)NativeLibrary.GetExport(s_python, "PyTuple_New");
            private static readonly delegate* unmanaged<IntPtr, long, IntPtr, int> s_set =
                (delegate* unmanaged<IntPtr, long, IntPtr, int>)NativeLibrary.GetExport(s_python, "PyTuple_SetItem");
            private static readonly delegate* unmanaged<long, IntPtr> s_long =
                (delegate* unmanaged<long, IntPtr>)NativeLibrary.GetExport(s_python, "PyLong_FromLongLong");
            private static readonly delegate* unmanaged<IntPtr, long*, IntPtr> s_utf8 =
                (delegate* unmanaged<IntPtr, long*, IntPtr>)NativeLibrary.GetExport(s_python,
                    "PyUnicode_AsUTF8AndSize");

            private IntPtr _callable;

            public PythonResolver(IntPtr callable)
            {
                PyApi.IncRef(callable);
                _callable = callable;
            }

            public void Drop()
            {
                if (_callable != IntPtr.Zero)
                    PyApi.DecRef(_callable);
                _callable = IntPtr.Zero;
            }

            public IReadOnlyList<string> GetMailExchangers(string domain, IReadOnlyList<string> dnsServers, int timeout)
            {
                string answer = Ask(Str("mx"), Str(domain));
                return answer?.Split(new[] { ' ', ',' }, StringSplitOptions.RemoveEmptyEntries);
            }

            public string CheckMailbox(string host, string address, int timeout)
                => Ask(Str("rcpt"), Str(host), Str(address));

            public void Event(string name, SyntaxValidatingEventArgs e)
                => Ask(Str("event"), Str(name), s_long((long)Handles.New(e)));

            private static IntPtr Str(string s) => PyApi.NewStrOrNone(s);

            // Calls the callable with the new references given (the tuple takes them); its str
            // answer, null for None; a Python error becomes the .NET exception of the call.
            private string Ask(params IntPtr[] items)
            {
                if (_callable == IntPtr.Zero)
                {
                    foreach (IntPtr i in items)
                        PyApi.DecRef(i);
                    return null;
                }
                IntPtr args = s_tuple(items.Length);
                for (int i = 0; i < items.Length; i++)
                    s_set(args, i, items[i]);
                IntPtr result = s_call(_callable, args);
                PyApi.DecRef(args);
                if (result == IntPtr.Zero)
                    throw new InvalidOperationException("the resolver failed: " + PyApi.TakePythonError(out _));
                try
                {
                    IntPtr none = PyApi.None();
                    PyApi.DecRef(none);
                    if (result == none)
                        return null;
                    long length;
                    IntPtr text = s_utf8(result, &length);
                    if (text == IntPtr.Zero)
                        throw new InvalidOperationException("the resolver answered no str: "
                            + PyApi.TakePythonError(out _));
                    return System.Text.Encoding.UTF8.GetString((byte*)text, (int)length);
                }
                finally
                {
                    PyApi.DecRef(result);
                }
            }
        }
    }
}
