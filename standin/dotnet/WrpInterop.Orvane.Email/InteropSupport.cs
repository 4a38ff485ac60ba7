using System;
using System.Collections;
using System.Collections.Generic;

namespace Orvane.Lumvic.Interop
{
    /// <summary>An interface-typed result: a handle and the key of its run-time type.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct PyObjectOutArg
    {
        public IntPtr Handle;
        public long TypeKey;
    }

    /// <summary>
    /// Items between Python and the .NET collections of the interop types: Python lists and tuples
    /// read through the olist and oseq callbacks, .NET items written as Python objects (collections
    /// as the interop list, array-list and array wrappers).
    /// </summary>
    public static unsafe class PyCollections
    {
        private const int WriteTable = 1, Iter = 4, Ucol = 5, Olist = 6, Oseq = 7;
        private const int OlistIList = 8, OlistArrList = 9, OlistArray = 10;

        private static IntPtr Entry(int table, int index) => ((IntPtr*)PyApi.StaticTables[table])[index];

        /// <summary>A Python list (variant kind 15) as an ArrayList of its items.</summary>
        public static ArrayList ReadList(IntPtr list)
        {
            int n = ((delegate* unmanaged<IntPtr, int>)Entry(Ucol, 0))(list);
            var get = (delegate* unmanaged<IntPtr, int, VariantArg*, int>)Entry(Olist, 0);
            var items = new ArrayList(n);
            for (int i = 0; i < n; i++)
            {
                VariantArg item;  // borrowed from the list
                if (get(list, i, &item) != 0)
                    throw new PythonErrorPending();
                items.Add(Variants.Read(&item));
            }
            return items;
        }

        /// <summary>A Python tuple (variant kind 16), or any sequence, as an object array of its items.</summary>
        public static object[] ReadSequence(IntPtr sequence)
        {
            int n = ((delegate* unmanaged<IntPtr, int>)Entry(Ucol, 4))(sequence);
            if (n < 0)
                throw new PythonErrorPending();
            var get = (delegate* unmanaged<IntPtr, int, VariantArg*, int>)Entry(Oseq, 0);
            var items = new object[n];
            for (int i = 0; i < n; i++)
            {
                VariantArg item;
                if (get(sequence, i, &item) != 0)
                    throw new PythonErrorPending();
                try
                {
                    items[i] = Variants.Read(&item);
                }
                finally
                {
                    // A Python item comes as a new reference; a wrapper item as its handle.
                    if (item.Kind != Variants.Reference && item.Kind != Variants.Struct)
                        PyApi.DecRef(item.Value);
                }
            }
            return items;
        }

        /// <summary>The items of a Python iterable or iterator, through the iterator callbacks.</summary>
        public static ArrayList ReadIterable(IntPtr iterable)
        {
            IntPtr it = ((delegate* unmanaged<IntPtr, IntPtr>)Entry(Ucol, 6))(iterable);
            if (it == IntPtr.Zero)
                throw new PythonErrorPending();
            var next = (delegate* unmanaged<IntPtr, IntPtr*, VariantArg*, int>)Entry(Iter, 0);
            var items = new ArrayList();
            try
            {
                while (true)
                {
                    IntPtr held = IntPtr.Zero;
                    VariantArg item;
                    int status = next(it, &held, &item);
                    if (status == 1)
                        return items;
                    if (status != 0)
                        throw new PythonErrorPending();
                    try
                    {
                        items.Add(Variants.Read(&item));
                    }
                    finally
                    {
                        PyApi.DecRef(held);
                    }
                }
            }
            finally
            {
                PyApi.DecRef(it);
            }
        }

        /// <summary>
        /// A collection argument as the collection converters pass it: kinds 0 and 1 a .NET object's
        /// handle (null for None), 2 a Python iterable or iterator, 3 another Python sequence.
        /// </summary>
        public static object ReadCollection(VariantArg* v)
        {
            switch (v->Kind)
            {
                case 0:
                case 1:
                    return v->Value == IntPtr.Zero ? null : Handles.Get(v->Value);
                case 2:
                    return ReadIterable(v->Value);
                case 3:
                    return ReadSequence(v->Value);
                default:
                    throw new ArgumentException("collection argument of kind " + v->Kind);
            }
        }

        /// <summary>A new Python object for an item; throws PythonErrorPending when Python failed.</summary>
        public static IntPtr ToPython(object value)
        {
            switch (value)
            {
                case byte[]:
                    return PyValues.Write(value);
                case Array a when a.Rank == 1:
                    return Wrap(OlistArray, a);
                case ArrayList:
                    return Wrap(OlistArrList, value);
                case IList:
                    return Wrap(OlistIList, value);
            }
            if (value == null || value is string || value.GetType().IsPrimitive || value is decimal ||
                value is DateTime || value is DateTimeOffset || value is TimeSpan || value is Guid)
                return PyValues.Write(value);
            // Any other object: a wrapper of its run-time type, when one is registered.
            var write = (delegate* unmanaged<IntPtr, long, IntPtr>)Entry(WriteTable, 0);
            return Made(write(Handles.New(value), value.GetType().TypeHandle.Value.ToInt64()));
        }

        private static IntPtr Wrap(int entry, object collection) =>
            Made(((delegate* unmanaged<IntPtr, IntPtr>)Entry(Olist, entry))(Handles.New(collection)));

        private static IntPtr Made(IntPtr o) => o != IntPtr.Zero ? o : throw new PythonErrorPending();
    }

    /// <summary>The built-in operations of every interop type, over the .NET kind T.</summary>
    internal static unsafe class Casts
    {
        private static object Target(VariantArg* v) => v->Value == IntPtr.Zero ? null : Handles.Get(v->Value);

        private static InvalidCastException CannotCast<T>(object o) =>
            new InvalidCastException("Unable to cast object of type '" + o.GetType().FullName + "' to type '" +
                                     typeof(T).FullName + "'.");

        internal static int IsAssignable<T>(VariantArg* v)
        {
            try
            {
                InteropLog.Add("btp_IsAssignable");
                return Target(v) is T ? 1 : 0;
            }
            catch (Exception e)
            {
                return Fail(e, 0);
            }
        }

        internal static int IsAssignable<T>(IntPtr handle)
        {
            try
            {
                InteropLog.Add("btp_IsAssignable");
                return Handles.Get(handle) is T ? 1 : 0;
            }
            catch (Exception e)
            {
                return Fail(e, 0);
            }
        }

        internal static int TypeOf<T>(IntPtr* type)
        {
            try
            {
                *type = Handles.New(typeof(T));
                return 1;
            }
            catch (Exception e)
            {
                return Fail(e, 0);
            }
        }

        /// <summary>A cast that fails for another kind; null casts to nothing (code 0).</summary>
        internal static int CastTo<T>(VariantArg* v, IntPtr* result)
        {
            try
            {
                object o = Target(v);
                if (o == null)
                    return 0;
                if (o is not T)
                    throw CannotCast<T>(o);
                *result = Handles.New(o);
                return 1;
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        /// <summary>As the language's "as": another kind gives no result.</summary>
        internal static int CastAs<T>(VariantArg* v, IntPtr* result)
        {
            try
            {
                if (Target(v) is not T o)
                    return 0;
                *result = Handles.New(o);
                return 1;
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        internal static int ReInterpret<T>(IntPtr handle, IntPtr* result)
        {
            try
            {
                object o = Handles.Get(handle);
                if (o is not T)
                    throw CannotCast<T>(o);
                *result = Handles.New(o);
                return 1;
            }
            catch (Exception e)
            {
                return Fail(e, 0);
            }
        }

        /// <summary>The factory delegates are bound by the module but never called.</summary>
        internal static IntPtr NotCalled() => (IntPtr)Fail(new NotSupportedException("not used by the module"), 0);

        internal static int Fail(Exception e, int result)
        {
            PyApi.Report(e);
            return result;
        }
    }

    /// <summary>The interop calls whose arguments the tests check, in order; only the latest are kept.</summary>
    public static class InteropLog
    {
        private const int Kept = 1024;
        private static readonly Queue<string> s_calls = new();

        internal static void Add(string call)
        {
            if (s_calls.Count == Kept)
                s_calls.Dequeue();
            s_calls.Enqueue(call);
        }

        /// <summary>The calls logged since the last take, joined by ";", as a new Python str; the log is
        /// cleared.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr TakeCallLog()
        {
            try
            {
                string text = string.Join(";", s_calls);
                s_calls.Clear();
                return PyApi.NewStr(text);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
