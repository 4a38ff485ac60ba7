using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    internal static class ProbeErrors
    {
        /// <summary>The last line of a formatted Python error ("Type: message"), or null for none.</summary>
        internal static string LastLine(string text)
        {
            text = text?.TrimEnd('\n');
            return text != null && text.Contains('\n') ? text.Substring(text.LastIndexOf('\n') + 1) : text;
        }
    }

    /// <summary>The Python error that a probe family's last call took, read back by its LastError.</summary>
    internal sealed class TakenError
    {
        private string _text;

        /// <summary>Takes the pending error (null when there is none) and passes the call's status on.</summary>
        internal long Done(long status)
        {
            _text = PyApi.TakePythonError(out _);
            return status;
        }

        internal void Clear() => _text = null;

        /// <summary>Its last line ("Type: message") as a new str, or None.</summary>
        internal IntPtr LastLine()
        {
            string text = ProbeErrors.LastLine(_text);
            return text == null ? PyApi.None() : PyApi.NewStr(text);
        }
    }

    /// <summary>
    /// Test-only entry points: they drive the module's callbacks from .NET the way the library does.
    /// Tests reach them with ctypes through the wrapper library's delegate creation.
    /// </summary>
    public static unsafe class Probes
    {
        private static string s_text;

        // Probes return new references: ctypes takes over the reference of a returned py_object.

        [UnmanagedCallersOnly]
        public static void Throw()
        {
            try
            {
                throw new InvalidOperationException("probe failure");
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        /// <summary>Hands two borrowed objects (or nulls) to the exception callback, which consumes them.</summary>
        [UnmanagedCallersOnly]
        public static void ReportObjects(IntPtr first, IntPtr second)
        {
            PyApi.IncRef(first);
            PyApi.IncRef(second);
            PyApi.ExceptionCallback(first, second);
        }

        /// <summary>Calls a Python callable through the C API, then takes the error it left pending.</summary>
        [UnmanagedCallersOnly]
        public static int CallAndTake(IntPtr callable)
        {
            var call = (delegate* unmanaged<IntPtr, IntPtr, IntPtr>)NativeLibrary.GetExport(
                NativeLibrary.GetMainProgramHandle(), "PyObject_CallObject");
            IntPtr result = call(callable, IntPtr.Zero);
            if (result != IntPtr.Zero)
                PyApi.DecRef(result);
            s_text = PyApi.TakePythonError(out int status);
            return status;
        }

        /// <summary>Calls a Python callable as the model calls back; when it raised, fails with an
        /// exception of its own around the pending error, as a model that wraps its failures does.</summary>
        [UnmanagedCallersOnly]
        public static void CallThenWrap(IntPtr callable)
        {
            var call = (delegate* unmanaged<IntPtr, IntPtr, IntPtr>)NativeLibrary.GetExport(
                NativeLibrary.GetMainProgramHandle(), "PyObject_CallObject");
            try
            {
                try
                {
                    IntPtr result = call(callable, IntPtr.Zero);
                    if (result == IntPtr.Zero)
                        throw new PythonErrorPending();
                    PyApi.DecRef(result);
                }
                catch (PythonErrorPending pending)
                {
                    throw new InvalidOperationException("the probe's own failure", pending);
                }
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        /// <summary>Builds a string that cannot be decoded, then takes the error it left pending.</summary>
        [UnmanagedCallersOnly]
        public static int BuildBrokenStringAndTake()
        {
            string s = "x";
            fixed (char* p = s)
            {
                IntPtr built = PyApi.StrBuilder(p, -1);  // a negative length fails in the builder
                if (built != IntPtr.Zero)
                    PyApi.DecRef(built);
            }
            s_text = PyApi.TakePythonError(out int status);
            return status;
        }

        /// <summary>The text that TakeError read last, or None.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr LastErrorText() => (s_text == null ? PyApi.None() : PyApi.NewStr(s_text));

        /// <summary>Calls the catch-and-clear callback with sentinel outputs;
        /// reports whether they were touched.</summary>
        [UnmanagedCallersOnly]
        public static int CatchTouchesOutputs()
        {
            IntPtr obj = (IntPtr)0x5a5a;
            PyStringArg view = new PyStringArg { Length = 77, Width = 77, Data = (void*)0x5a5a };
            int status = PyApi.CatchAndClearCallback(&obj, &view);
            bool touched = obj != (IntPtr)0x5a5a || view.Length != 77 || view.Width != 77;
            return status * 10 + (touched ? 1 : 0);
        }

        /// <summary>Decodes UTF-16 code units through the string builder.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr BuildString(int which)
        {
            string s = which switch
            {
                0 => "",
                1 => "plain",
                2 => "\u00e9t\u00e9 \u4e2d\u6587 \ud83d\udce7",
                3 => "\ufeffbom",
                _ => "\ud800 lone",  // an unpaired surrogate
            };
            return (PyApi.NewStr(s));
        }

        [UnmanagedCallersOnly]
        public static IntPtr BuildBytes(int count)
        {
            byte[] data = new byte[count];
            for (int i = 0; i < count; i++)
                data[i] = (byte)i;
            return (PyApi.NewBytes(data));
        }

        /// <summary>A new handle to a .NET object that the caller frees with FreeInstance.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr NewObject() => Handles.New(new List<string> { "a", "b" });
    }
}
