using System;

namespace Orvane.Lumvic.Interop
{
    /// <summary>How .NET hands interface, abstract and base-typed results back (the record's layout).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct PyCollectionArg
    {
        public int Kind;
        public IntPtr Value;
        public long TypeKey;
    }

    /// <summary>The result records that the generated glue writes, written once here.</summary>
    public static unsafe class GlueResults
    {
        /// <summary>Kind 0: a reference; kind 1: look the run-time type up; kind 2: the Python object passed
        /// in.</summary>
        public const int Reference = 0, Lookup = 1, PyObject = 2;

        public static long TypeKey(object o) => o == null ? 0 : o.GetType().TypeHandle.Value.ToInt64();

        /// <summary>An interface result: the reference and its type key.</summary>
        public static void Interface(object o, IntPtr result)
        {
            var r = (PyObjectOutArg*)result;
            r->TypeKey = TypeKey(o);
            r->Handle = Handles.New(o);
        }

        /// <summary>An interface or abstract result as a reference; the wrapper side looks its type up.</summary>
        public static void Abstract(object o, IntPtr result) => Write((PyCollectionArg*)result, Reference, o);

        /// <summary>
        /// A base-typed result: kind 1 asks for the run-time type when it is not the declared one,
        /// kind 0 keeps the declared one.
        /// </summary>
        public static void BaseTyped(object o, Type declared, IntPtr result) =>
            Write((PyCollectionArg*)result, o == null || o.GetType() == declared ? Reference : Lookup, o);

        /// <summary>
        /// A stream result: the Python file of a stream argument of this call comes back as itself
        /// (kind 2); any other stream as a reference. Only the call's own arguments count, because a
        /// Python file is borrowed for the call's length.
        /// </summary>
        public static void Stream(object o, IntPtr result, VariantArg* a = null, VariantArg* b = null)
        {
            var r = (PyCollectionArg*)result;
            // A file the object keeps is alive as long as the object: it is handed back as itself too.
            if (o is PyFileStream f && (Passed(f, a) || Passed(f, b) || f.HeldByOwner))
            {
                r->Kind = PyObject;
                r->Value = f.File;
                r->TypeKey = 0;
                return;
            }
            Write(r, Reference, o);
        }

        private static bool Passed(PyFileStream f, VariantArg* arg) =>
            arg != null && arg->Kind == StreamArgs.PyFile && arg->Value == f.File;

        private static void Write(PyCollectionArg* r, int kind, object o)
        {
            r->Kind = kind;
            r->TypeKey = TypeKey(o);
            r->Value = Handles.New(o);
        }
    }
}
