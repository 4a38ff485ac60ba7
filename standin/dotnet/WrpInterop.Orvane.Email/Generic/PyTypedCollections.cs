using System;
using System.Collections.Generic;
using Orvane.Lumvic.Interop;

namespace Orvane.Lumvic.Generic
{
    /// <summary>
    /// A Python iterable, list or sequence handed over for a typed collection (a VariantArg of kind
    /// 2 or 3), read the way the library reads it: through the static table for the iterator and the
    /// length, through the element's group of the generic callback table for each item. A Python
    /// error in a callback stays pending (PythonErrorPending), so that the Python caller gets that
    /// very exception back, as from the other callbacks; taken as text it would come back as a
    /// Proxy error, KeyboardInterrupt and SystemExit included.
    /// </summary>
    public static unsafe class PyTypedCollections
    {
        private const int BufferTable = 2, UcolTable = 5;
        private const int ListLength = 0, SequenceLength = 4, GetEnumerator = 6;
        private const int ValueSize = 32;

        private static IntPtr Static(int table, int index) => ((IntPtr*)PyApi.StaticTables[table])[index];

        /// <summary>The position of the element's group of a family ("pyiter", "pylist", "pyseq").</summary>
        public static int Position(string family, string hash)
        {
            var groups = GenericCatalogue.Groups;
            for (int i = 0; i < groups.Length; i++)
                if (groups[i].Group == family && groups[i].Hash == hash)
                    return i;
            throw new ArgumentException("no " + family + " group for " + hash);
        }

        public static IntPtr Callback(int position, int entry) => ((IntPtr*)PyApi.GenericTables[position])[entry];

        /// <summary>Every item of a Python iterable, through the iterator group of the element.</summary>
        public static List<object> Enumerate(GenericElement e, IntPtr iterable)
        {
            IntPtr iterator = ((delegate* unmanaged<IntPtr, IntPtr>)Static(UcolTable, GetEnumerator))(iterable);
            if (iterator == IntPtr.Zero)
                throw new PythonErrorPending();
            var next = (delegate* unmanaged<IntPtr, IntPtr*, void*, int>)Callback(Position("pyiter", e.Hash), 0);
            var items = new List<object>();
            byte* value = stackalloc byte[ValueSize];
            try
            {
                while (true)
                {
                    IntPtr item = IntPtr.Zero;
                    new Span<byte>(value, ValueSize).Clear();
                    int status = next(iterator, &item, value);
                    if (status == 1)
                        return items;
                    if (status != 0)
                        throw new PythonErrorPending();
                    try
                    {
                        items.Add(Read(e, value));
                    }
                    finally
                    {
                        PyApi.DecRef(item);  // the value pointed into it until here
                    }
                }
            }
            finally
            {
                PyApi.DecRef(iterator);
            }
        }

        /// <summary>Every item of a Python list (kind 2) or other sequence (kind 3), by index.</summary>
        public static List<object> ReadAll(GenericElement e, IntPtr collection, bool isList)
        {
            int count =
                ((delegate* unmanaged<IntPtr, int>)Static(UcolTable, isList ? ListLength : SequenceLength))(collection);
            if (count < 0)
                throw new PythonErrorPending();
            var items = new List<object>();
            for (int i = 0; i < count; i++)
                items.Add(GetItem(e, collection, isList, i, out _));
            return items;
        }

        /// <summary>Item index through the get_item callback, its status kept; the item is released.</summary>
        public static object GetItem(GenericElement e, IntPtr collection, bool isList, int index, out int status)
        {
            IntPtr fn = Callback(Position(isList ? "pylist" : "pyseq", e.Hash), 0);
            byte* value = stackalloc byte[ValueSize];
            new Span<byte>(value, ValueSize).Clear();
            IntPtr item = IntPtr.Zero;
            if (e.Kind == ElementKind.Bytes)
                return GetBytes(fn, collection, isList, index, out status);
            status = isList
                ? ((delegate* unmanaged<IntPtr, int, void*, int>)fn)(collection, index, value)
                : ((delegate* unmanaged<IntPtr, int, IntPtr*, void*, int>)fn)(collection, index, &item, value);
            if (status != 0)
                throw new PythonErrorPending();
            try
            {
                return Read(e, value);
            }
            finally
            {
                PyApi.DecRef(item);
            }
        }

        // A byte-array item: the view is .NET's to release once the bytes are copied.
        private static object GetBytes(IntPtr fn, IntPtr collection, bool isList, int index, out int status)
        {
            int size = ((delegate* unmanaged<int>)Static(BufferTable, 0))();
            byte* view = stackalloc byte[size];
            ((delegate* unmanaged<byte*, void>)Static(BufferTable, 1))(view);
            PyBytesArg bytes = default;
            IntPtr item = IntPtr.Zero;
            status = isList
                ? ((delegate* unmanaged<IntPtr, int, byte*, PyBytesArg*, int>)fn)(collection, index, view, &bytes)
                : ((delegate* unmanaged<IntPtr, int, IntPtr*, byte*, PyBytesArg*, int>)fn)(collection, index, &item,
                    view, &bytes);
            if (status != 0)
                throw new PythonErrorPending();
            try
            {
                return bytes.Length < 0 ? null : new ReadOnlySpan<byte>(bytes.Data, bytes.Length).ToArray();
            }
            finally
            {
                if (bytes.Acquired == 1)
                    ((delegate* unmanaged<byte*, void>)Static(BufferTable, 3))(view);
                PyApi.DecRef(item);
            }
        }

        /// <summary>The .NET value that a callback stored in its element's form.</summary>
        public static object Read(GenericElement e, byte* value)
        {
            switch (e.Kind)
            {
                case ElementKind.String:
                    return PyApi.Decode(*(PyStringArg*)value);
                case ElementKind.Int32:
                case ElementKind.Enumeration:
                    return *(int*)value;
                case ElementKind.Bytes:
                    return PyApi.ReadBytes((PyBytesArg*)value);
                case ElementKind.Int64:
                    return *(long*)value;
                case ElementKind.DateTime:
                    return PyValues.DateTimeFromWord(*(long*)value);
                case ElementKind.Guid:
                    return new Guid(new ReadOnlySpan<byte>(value, 16));
                case ElementKind.Class:
                    IntPtr h = *(IntPtr*)value;
                    return h == IntPtr.Zero ? null : Handles.Get(h);
                case ElementKind.Object:
                    return Variants.Read((VariantArg*)value);
                case ElementKind.Interface:
                case ElementKind.Stream:
                    // Kind 0 or 1 with a handle, or (streams) kind 2 with the Python file object.
                    var v = (VariantArg*)value;
                    if (v->Kind == 2)
                        return "<python object>";
                    return v->Value == IntPtr.Zero ? null : Handles.Get(v->Value);
                default:
                    throw new NotSupportedException("no reader for " + e.DotnetName);
            }
        }
    }
}
