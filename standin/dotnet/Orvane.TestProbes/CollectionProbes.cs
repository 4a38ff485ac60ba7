using System;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>
    /// Calls the iterator, ucol, olist and oseq callbacks of the static table as .NET does. Each probe
    /// returns the callback's status and takes any error it left pending (see LastError), so that a
    /// test sees both.
    /// </summary>
    public static unsafe class CollectionProbes
    {
        private const int Iter = 4, Ucol = 5, Olist = 6, Oseq = 7;
        private static readonly TakenError s_error = new();
        private static int s_kind = -1;

        private static IntPtr Entry(int table, int index) => ((IntPtr*)PyApi.StaticTables[table])[index];

        private static long Done(long status) => s_error.Done(status);

        /// <summary>The error the last probe took ("Type: message"), or None.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr LastError() => s_error.LastLine();

        /// <summary>The variant kind of the last item a probe received.</summary>
        [UnmanagedCallersOnly]
        public static int LastKind() => s_kind;

        [UnmanagedCallersOnly]
        public static long IterNext(IntPtr iterator)
        {
            IntPtr item = IntPtr.Zero;
            VariantArg v = default;
            int status = ((delegate* unmanaged<IntPtr, IntPtr*, VariantArg*, int>)Entry(Iter, 0))(iterator, &item, &v);
            s_kind = status == 0 ? v.Kind : -1;
            PyApi.DecRef(item);
            return Done(status);
        }

        /// <summary>The ucol entries that take one object (and an index for remove_at).</summary>
        [UnmanagedCallersOnly]
        public static long UcolCall(int entry, IntPtr obj, int index)
        {
            IntPtr fn = Entry(Ucol, entry);
            long r;
            switch (entry)
            {
                case 0: case 4: r = ((delegate* unmanaged<IntPtr, int>)fn)(obj); break;
                case 1: case 5: case 7: r = ((delegate* unmanaged<IntPtr, long>)fn)(obj); break;
                case 2: r = ((delegate* unmanaged<IntPtr, int, int>)fn)(obj, index); break;
                case 3: r = ((delegate* unmanaged<IntPtr, int>)fn)(obj); break;
                case 6:
                    IntPtr it = ((delegate* unmanaged<IntPtr, IntPtr>)fn)(obj);
                    r = it == IntPtr.Zero ? -1 : 0;
                    PyApi.DecRef(it);
                    break;
                default: throw new ArgumentOutOfRangeException(nameof(entry));
            }
            return Done(r);
        }

        /// <summary>A list of count items filled through the fast-list entries; 64-bit form when wide.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr FastList(int count, int wide)
        {
            IntPtr list = IntPtr.Zero;
            IntPtr* items = wide != 0
                ? ((delegate* unmanaged<long, IntPtr*, IntPtr*>)Entry(Ucol, 9))(count, &list)
                : ((delegate* unmanaged<int, IntPtr*, IntPtr*>)Entry(Ucol, 8))(count, &list);
            if (items == null)
            {
                PyApi.DecRef(list);
                Done(-1);
                return PyApi.None();
            }
            var set = (delegate* unmanaged<IntPtr*, int, IntPtr, void>)Entry(Olist, 7);
            for (int i = 0; i < count; i++)
                set(items, i, PyApi.NewStr("item" + i));
            return list;
        }

        /// <summary>The UTF-16 code units of a str as .NET reads them, rebuilt as a str; null on failure.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr Utf16Of(IntPtr str)
        {
            IntPtr keep = IntPtr.Zero;
            int count = -1;
            char* data = null;
            int ok = ((delegate* unmanaged<IntPtr, IntPtr*, int*, char**, int>)Entry(Ucol, 10))(str, &keep, &count,
                &data);
            if (ok == 0)
            {
                Done(-1);
                return PyApi.None();
            }
            string s = new string(data, 0, count);
            PyApi.DecRef(keep);
            s_error.Clear();
            return PyApi.NewStr(count + ":" + s);
        }

        /// <summary>An olist entry on list; obj is borrowed from the caller and handed on as consumed.</summary>
        [UnmanagedCallersOnly]
        public static long OlistCall(int entry, IntPtr list, int index, IntPtr obj)
        {
            IntPtr fn = Entry(Olist, entry);
            VariantArg v = default;
            long r;
            if (entry != 0)
                PyApi.IncRef(obj);
            switch (entry)
            {
                case 0:
                    r = ((delegate* unmanaged<IntPtr, int, VariantArg*, int>)fn)(list, index, &v);
                    s_kind = r == 0 ? v.Kind : -1;
                    break;
                case 1: r = ((delegate* unmanaged<IntPtr, int, IntPtr, int>)fn)(list, index, obj); break;
                case 2: r = ((delegate* unmanaged<IntPtr, IntPtr, long>)fn)(list, obj); break;
                case 3: r = ((delegate* unmanaged<IntPtr, int, IntPtr, int>)fn)(list, index, obj); break;
                case 4: case 5: case 6: r = ((delegate* unmanaged<IntPtr, IntPtr, int>)fn)(list, obj); break;
                default: throw new ArgumentOutOfRangeException(nameof(entry));
            }
            return Done(r);
        }

        /// <summary>An oseq entry: get_item (0, the item released as .NET does) or contains/index_of.</summary>
        [UnmanagedCallersOnly]
        public static long OseqCall(int entry, IntPtr sequence, int index, IntPtr obj)
        {
            IntPtr fn = Entry(Oseq, entry);
            long r;
            if (entry == 0)
            {
                VariantArg v = default;
                r = ((delegate* unmanaged<IntPtr, int, VariantArg*, int>)fn)(sequence, index, &v);
                s_kind = r == 0 ? v.Kind : -1;
                if (r == 0 && v.Kind != 1 && v.Kind != 2)
                    PyApi.DecRef(v.Value);
            }
            else
            {
                PyApi.IncRef(obj);
                r = ((delegate* unmanaged<IntPtr, IntPtr, int>)fn)(sequence, obj);
            }
            return Done(r);
        }
    }
}
