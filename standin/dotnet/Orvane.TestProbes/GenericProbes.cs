using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using Orvane.Lumvic.Generic;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>
    /// Probes of the generic instantiations: .NET collections of several element kinds for Python to
    /// iterate, and the generic callback table driven as the library drives it, reading Python
    /// iterables, lists and sequences. Probes that call a callback return its status and take the
    /// error it left pending (LastError), so that a test sees both.
    /// </summary>
    public static unsafe class GenericProbes
    {
        private static readonly TakenError s_error = new();
        private static string s_value;
        private static int s_disposed;

        private static string Text(byte* s) => Marshal.PtrToStringUTF8((IntPtr)s);

        private static GenericElement Element(string hash) =>
            (GenericElement)typeof(GenericCatalogue).GetProperty("E" + hash).GetValue(null);

        private static long Done(long status) => s_error.Done(status);

        /// <summary>The error the last probe took, its last line ("Type: message"), or None.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr LastError() => s_error.LastLine();

        /// <summary>What the last get_item or iter_next delivered, as text.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr LastValue() => s_value == null ? PyApi.None() : PyApi.NewStr(s_value);

        /// <summary>How many probe enumerators have been disposed.</summary>
        [UnmanagedCallersOnly]
        public static int DisposedCount() => s_disposed;

        // ---- .NET collections for Python -----------------------------------------------------------

        /// <summary>
        /// A new handle to a List of count items of one kind: 0 strings, 1 byte arrays, 2 ints,
        /// 3 longs, 4 date-times (unspecified, UTC, local), 5 objects of mixed types, 6 plain .NET
        /// objects (for class elements); item nullAt (when in range) is null.
        /// </summary>
        [UnmanagedCallersOnly]
        public static IntPtr NewCollection(int which, int count, int nullAt)
        {
            try
            {
                IList list = which switch
                {
                    0 => Enumerable.Range(0, count).Select(i => "s" + i + (i == 2 ? "\u00e9\u4e2d" : "")).ToList(),
                    1 => Enumerable.Range(0, count).Select(i => new[] { (byte)i, (byte)(255 - i) }).ToList(),
                    2 => Enumerable.Range(0, count).Select(i => (i - 1) * 1000000007).ToList(),
                    3 => Enumerable.Range(0, count).Select(i => (i - 1) * 10000000019L).ToList(),
                    4 => Enumerable.Range(0, count)
                        .Select(i => new DateTime(2024, 2, 29, 12, i, 0, (DateTimeKind)(i % 3))).ToList(),
                    5 => Enumerable.Range(0, count)
                        .Select(i => (object)(i % 3 == 0 ? i : i % 3 == 1 ? "o" + i : 1.5 * i)).ToList(),
                    6 => Enumerable.Range(0, count).Select(i => (object)new StringBuilder("b" + i)).ToList(),
                    _ => throw new ArgumentOutOfRangeException(nameof(which)),
                };
                if (nullAt >= 0 && nullAt < count)
                    list[nullAt] = null;
                return Handles.New(list);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>A new handle to an enumerator over the collection behind handle, counted when disposed.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr EnumeratorOf(IntPtr handle)
        {
            try
            {
                return Handles.New(new CountingEnumerator(((IEnumerable)Handles.Get(handle)).GetEnumerator()));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        private sealed class CountingEnumerator : IEnumerator<object>
        {
            private readonly IEnumerator _inner;
            public CountingEnumerator(IEnumerator inner) => _inner = inner;
            public object Current => _inner.Current;
            public bool MoveNext() => _inner.MoveNext();
            public void Reset() => _inner.Reset();
            public void Dispose() => s_disposed++;
        }

        /// <summary>Arms a fault for the next call of a generic delegate (GenericFaults modes).</summary>
        [UnmanagedCallersOnly]
        public static void ArmFault(byte* name, int code, int mode) => GenericFaults.Arm(Text(name), code, mode);

        // ---- Python collections read by .NET ------------------------------------------------------------

        /// <summary>
        /// Reads an enumerable argument of the element as the library does: kind 0 a .NET enumerable
        /// (handle), kind 2 a Python iterable through the callbacks. A new str of the items joined by
        /// "|" (null items as "<null>"), or null with the error raised as a Proxy error.
        /// </summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReadIterable(byte* hash, int kind, IntPtr value)
        {
            try
            {
                GenericElement e = Element(Text(hash));
                IEnumerable items = kind == 2 ? PyTypedCollections.Enumerate(e, value)
                    : value == IntPtr.Zero ? new object[] { "<none>" } : (IEnumerable)Handles.Get(value);
                return PyApi.NewStr(Join(e, items.Cast<object>()));
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return IntPtr.Zero;
            }
        }

        /// <summary>Reads a Python list (kind 2) or sequence (kind 3) of the element item by item.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReadSequence(byte* hash, int kind, IntPtr value)
        {
            try
            {
                GenericElement e = Element(Text(hash));
                return PyApi.NewStr(Join(e, PyTypedCollections.ReadAll(e, value, kind == 2)));
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return IntPtr.Zero;
            }
        }

        private static string Join(GenericElement e, IEnumerable<object> items) => string.Join("|", items.Select(Show));

        private static string Show(object o) => o switch
        {
            null => "<null>",
            byte[] b => Convert.ToHexString(b),
            DateTime t => t.ToString("yyyy-MM-ddTHH:mm:ss") + "/" + t.Kind,
            double d => d.ToString(System.Globalization.CultureInfo.InvariantCulture),
            _ => o.ToString(),
        };

        /// <summary>
        /// One callback of the group at a position of the generic callback table: the family's entry
        /// with target (iterator, list or sequence) and index; for the entries that pass an element,
        /// element is a Python object (borrowed here, handed over as a new reference) for System.Object
        /// and otherwise, when not zero, asks for a new .NET handle (a plain object) to hand over.
        /// </summary>
        [UnmanagedCallersOnly]
        public static long GroupCall(int position, int entry, IntPtr target, int index, IntPtr element)
        {
            try
            {
                return CallGroup(position, entry, target, index, element);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return Done(-99);
            }
        }

        /// <summary>
        /// As GroupCall, for a callback that is not in the generic callback table (a test element's):
        /// fn is the entry of the family's group, items read as those of the element like.
        /// </summary>
        [UnmanagedCallersOnly]
        public static long CallbackAt(IntPtr fn, byte* family, byte* like, int entry, IntPtr target, int index,
            IntPtr element)
        {
            try
            {
                return Call(Text(family), Element(Text(like)), fn, entry, target, index, element);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return Done(-99);
            }
        }

        /// <summary>
        /// Reads a Python iterable through an iterator callback that is not in the table, as
        /// ReadIterable reads one of kind 2: the number of items as a str, or null with the error.
        /// </summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReadIterableAt(IntPtr fn, IntPtr iterable)
        {
            try
            {
                // iter() of the collections table, as the library takes the iterator of an iterable
                IntPtr iterator = ((delegate* unmanaged<IntPtr, IntPtr>)((IntPtr*)PyApi.StaticTables[5])[6])(iterable);
                if (iterator == IntPtr.Zero)
                    throw new PythonErrorPending();
                byte* value = stackalloc byte[32];
                int count = 0;
                try
                {
                    while (true)
                    {
                        IntPtr item = IntPtr.Zero;
                        new Span<byte>(value, 32).Clear();
                        int status = ((delegate* unmanaged<IntPtr, IntPtr*, void*, int>)fn)(iterator, &item, value);
                        if (status == 1)
                            return PyApi.NewStr(count.ToString());
                        if (status != 0)
                            throw new PythonErrorPending();
                        PyApi.DecRef(item);
                        count++;
                    }
                }
                finally
                {
                    PyApi.DecRef(iterator);
                }
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return IntPtr.Zero;
            }
        }

        private static long CallGroup(int position, int entry, IntPtr target, int index, IntPtr element)
        {
            var (family, hash, _) = GenericCatalogue.Groups[position];
            return Call(family, Element(hash), PyTypedCollections.Callback(position, entry), entry, target, index,
                element);
        }

        private static long Call(string family, GenericElement e, IntPtr fn, int entry, IntPtr target, int index,
            IntPtr element)
        {
            s_value = null;
            byte* value = stackalloc byte[32];
            new Span<byte>(value, 32).Clear();
            IntPtr item = IntPtr.Zero;
            long status;
            if (family == "pyiter")
            {
                status = ((delegate* unmanaged<IntPtr, IntPtr*, void*, int>)fn)(target, &item, value);
            }
            else if (entry == 0 && e.Kind == ElementKind.Bytes)
            {
                return Done(BytesItem(fn, family == "pylist", target, index));
            }
            else if (entry == 0)
            {
                status = family == "pylist"
                    ? ((delegate* unmanaged<IntPtr, int, void*, int>)fn)(target, index, value)
                    : ((delegate* unmanaged<IntPtr, int, IntPtr*, void*, int>)fn)(target, index, &item, value);
            }
            else
            {
                IntPtr x = e.Kind == ElementKind.Object ? element : element == IntPtr.Zero ? IntPtr.Zero
                    : Handles.New(new object());
                if (e.Kind == ElementKind.Object)
                    PyApi.IncRef(x);
                bool indexed = family == "pylist" && (entry == 1 || entry == 3);
                status = indexed
                    ? ((delegate* unmanaged<IntPtr, int, IntPtr, int>)fn)(target, index, x)
                    : ((delegate* unmanaged<IntPtr, IntPtr, int>)fn)(target, x);
            }
            if (status == 0 && (family == "pyiter" || entry == 0))
            {
                s_value = Describe(e, value);
                PyApi.DecRef(item);  // as .NET does once it no longer needs the value
            }
            return Done(status);
        }

        // get_item of byte arrays, through a buffer record that this probe supplies; after a success
        // it copies the bytes and releases the view, after a failure it leaves the record alone.
        private static long BytesItem(IntPtr fn, bool isList, IntPtr target, int index)
        {
            int size = ((delegate* unmanaged<int>)((IntPtr*)PyApi.StaticTables[2])[0])();
            byte* view = stackalloc byte[size];
            new Span<byte>(view, size).Clear();
            PyBytesArg bytes = default;
            IntPtr item = IntPtr.Zero;
            int status = isList
                ? ((delegate* unmanaged<IntPtr, int, byte*, PyBytesArg*, int>)fn)(target, index, view, &bytes)
                : ((delegate* unmanaged<IntPtr, int, IntPtr*, byte*, PyBytesArg*, int>)fn)(target, index, &item, view,
                    &bytes);
            if (status == 0)
            {
                s_value = bytes.Length < 0 ? "bytes:null" : "bytes:"
                    + Convert.ToHexString(new ReadOnlySpan<byte>(bytes.Data, bytes.Length));
                if (bytes.Acquired == 1)
                    ((delegate* unmanaged<byte*, void>)((IntPtr*)PyApi.StaticTables[2])[3])(view);
                PyApi.DecRef(item);
            }
            else
            {
                s_value = "acquired:" + bytes.Acquired;
            }
            return status;
        }

        private static string Describe(GenericElement e, byte* value)
        {
            switch (e.Kind)
            {
                case ElementKind.String:
                    var s = *(PyStringArg*)value;
                    return s.Length < 0 ? "str:null" : "str:" + PyApi.Decode(s) + "/" + s.Width;
                case ElementKind.Object:
                    var v = (VariantArg*)value;
                    return "object:" + v->Kind;
                case ElementKind.Stream:
                    return "stream:" + ((VariantArg*)value)->Kind;
                default:
                    return e.Kind.ToString().ToLowerInvariant() + ":" + Show(PyTypedCollections.Read(e, value));
            }
        }
    }
}
