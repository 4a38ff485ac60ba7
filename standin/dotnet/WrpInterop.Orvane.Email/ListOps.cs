using System;
using System.Collections;

namespace Orvane.Lumvic.Interop
{
    /// <summary>
    /// The list steps that the interop and the generic list types take alike, over any IList;
    /// each caller brings its own equality and does its own logging and reporting.
    /// </summary>
    internal static class ListRules
    {
        /// <summary>A snapshot of a collection's items, which may be the very list they go into.</summary>
        internal static object[] Snapshot(ICollection items)
        {
            var copy = new object[items.Count];
            items.CopyTo(copy, 0);
            return copy;
        }

        /// <summary>Where insert puts an item: the index clamped to the list as Python's list clamps it.</summary>
        internal static int InsertAt(int index, int count) =>
            (int)(index < 0 ? Math.Max(0L, (long)index + count) : Math.Min(index, count));

        /// <summary>
        /// Where pop takes its item (the last without an index; a negative index counts from the
        /// end) in a list of count items: 0, or 1 for an empty list, 2 for an index out of range.
        /// </summary>
        internal static int PopAt(int count, int given, int index, out int at)
        {
            at = 0;
            if (count == 0)
                return 1;
            long i = given == 0 ? count - 1 : index < 0 ? (long)index + count : index;
            if (i < 0 || i >= count)
                return 2;
            at = (int)i;
            return 0;
        }

        /// <summary>The equality of a list's items: the list's own where it has one (a head's field names
        /// match whatever their case), else the caller's.</summary>
        private static Func<object, object, bool> SameIn(object list, Func<object, object, bool> same) =>
            list is Orvane.Email.Mime.HeaderCollection ? Orvane.Email.Mime.HeaderCollection.SameName : same;

        internal static int Find(IList list, object value, long start, long stop, Func<object, object, bool> same)
        {
            same = SameIn(list, same);
            for (long i = start; i < stop; i++)
                if (same(list[(int)i], value))
                    return (int)i;
            return -1;
        }

        /// <summary>The first equal item from start up to stop, both clamped as Python's list.index clamps
        /// them.</summary>
        internal static int IndexBy(IList list, object value, int hasStart, int start, int hasStop, int stop,
                                    Func<object, object, bool> same)
        {
            int n = list.Count;
            long from = hasStart != 0 ? start : 0, to = hasStop != 0 ? stop : n;
            if (from < 0)
                from = Math.Max(0, from + n);
            if (to < 0)
                to = Math.Max(0, to + n);
            return Find(list, value, from, Math.Min(to, n), same);
        }

        /// <summary>1 when the first equal item was removed, 0 when there is none.</summary>
        internal static int Remove(IList list, object value, Func<object, object, bool> same)
        {
            // A field that a property of the headers' owner writes is edited there, not among its headers.
            if (list is Orvane.Email.Mime.HeaderCollection headers && headers.WhyMissing(value) is string why)
                throw new ArgumentException(why);
            int at = Find(list, value, 0, list.Count, same);
            if (at < 0)
                return 0;
            list.RemoveAt(at);
            return 1;
        }

        /// <summary>How many items equal wanted; with first, 1 at the first one.</summary>
        internal static int CountOf(IEnumerable items, object wanted, Func<object, object, bool> same, bool first)
        {
            int n = 0;
            same = SameIn(items, same);
            foreach (object item in items)
                if (same(item, wanted))
                {
                    if (first)
                        return 1;
                    n++;
                }
            return n;
        }

        /// <summary>Appends another .NET collection's items itself (1); any other object is left to the module
        /// (0).</summary>
        internal static int InplaceConcat(IList list, object other)
        {
            if (other is not ICollection items)
                return 0;
            foreach (object item in Snapshot(items))
                list.Add(item);
            return 1;
        }

        /// <summary>The list count times over; a count of 0 or less empties it.</summary>
        internal static void InplaceRepeat(IList list, int count)
        {
            if (count <= 0)
            {
                list.Clear();
                return;
            }
            object[] items = Snapshot(list);
            _ = checked(items.Length * count);  // a .NET list holds at most Int32.MaxValue items
            if (items.Length == 0)
                return;  // nothing to repeat, however many times: no rounds of nothing
            for (int r = 1; r < count; r++)
                foreach (object item in items)
                    list.Add(item);
        }

        /// <summary>Assigns the slice from a .NET array of its size itself (1); other sources are left to the module
        /// (0).</summary>
        internal static int SetItems(IList list, object other, int start, int count, int step)
        {
            if (other is not Array source || source.Rank != 1 || source.Length != count)
                return 0;
            object[] items = Snapshot(source);
            for (int k = 0; k < count; k++)
                list[start + k * step] = items[k];
            return 1;
        }

        /// <summary>
        /// count items from the highest index start down by the (negative) step; with contiguous, a
        /// step -1 range comes as its lowest index.
        /// </summary>
        internal static void RemoveItems(IList list, int start, int count, int step, bool contiguous)
        {
            for (int k = 0; k < count; k++)
                list.RemoveAt(contiguous && step == -1 ? start : start + k * step);
        }

        internal static void Reverse(IList items)
        {
            for (int i = 0, j = items.Count - 1; i < j; i++, j--)
                (items[i], items[j]) = (items[j], items[i]);
        }
    }

    /// <summary>
    /// The collection operations behind the interop list, array, array-list and collection types,
    /// over real .NET collections. The module decides the list semantics (index normalisation,
    /// slices); these carry out single operations and answer the statuses it relies on: item
    /// access 0, or 2 for an index out of range; pop 1 for an empty list, 2 for a bad index; -1 (or
    /// nothing) with the error raised through the exception callback.
    /// </summary>
    internal static unsafe class ListOps
    {
        private static IList Of(IntPtr h) => (IList)Handles.Get(h);

        private static int Fail(Exception e, int result) => Casts.Fail(e, result);

        private static bool Same(object a, object b) => Equals(a, b);

        // Strings in ordinal order and numbers by value, as Python orders them.
        private sealed class PythonOrder : IComparer
        {
            private readonly int _sign;

            public PythonOrder(bool reverse) => _sign = reverse ? -1 : 1;

            public int Compare(object a, object b) => _sign * Order(a, b);

            private static int Order(object a, object b)
            {
                if (a is string s && b is string t)
                    return string.CompareOrdinal(s, t);
                if (IsNumber(a) && IsNumber(b))
                    return a is double || b is double
                        ? Convert.ToDouble(a).CompareTo(Convert.ToDouble(b))
                        : Convert.ToDecimal(a).CompareTo(Convert.ToDecimal(b));
                return Comparer.Default.Compare(a, b);
            }

            private static bool IsNumber(object o) =>
                o is int || o is long || o is ulong || o is uint || o is short || o is ushort || o is byte ||
                o is sbyte || o is double || o is float || o is decimal;
        }

        internal static int Length(IntPtr h)
        {
            try
            {
                return ((ICollection)Handles.Get(h)).Count;
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        internal static int GetItem(IntPtr h, int index, IntPtr* result)
        {
            try
            {
                IList list = Of(h);
                if (index < 0 || index >= list.Count)
                    return 2;
                *result = PyCollections.ToPython(list[index]);
                return 0;
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        internal static IntPtr GetItemNoCheck(IntPtr h, int index)
        {
            try
            {
                return PyCollections.ToPython(Of(h)[index]);
            }
            catch (Exception e)
            {
                Fail(e, 0);
                return IntPtr.Zero;
            }
        }

        internal static int SetItem(IntPtr h, int index, VariantArg* value)
        {
            try
            {
                IList list = Of(h);
                if (index < 0 || index >= list.Count)
                    return 2;
                list[index] = Variants.Read(value);
                return 0;
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        internal static void SetItemNoCheck(IntPtr h, int index, VariantArg* value)
        {
            try
            {
                Of(h)[index] = Variants.Read(value);
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        internal static void Add(IntPtr h, VariantArg* value)
        {
            try
            {
                InteropLog.Add("Add");
                Of(h).Add(Variants.Read(value));
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        /// <summary>Before the index, which is clamped to the list as Python's list clamps it.</summary>
        internal static void Insert(IntPtr h, int index, VariantArg* value)
        {
            try
            {
                InteropLog.Add("Insert(" + index + ")");
                IList list = Of(h);
                list.Insert(ListRules.InsertAt(index, list.Count), Variants.Read(value));
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        internal static int Remove(IntPtr h, VariantArg* value)
        {
            try
            {
                return ListRules.Remove(Of(h), Variants.Read(value), Same);
            }
            catch (Exception e)
            {
                return Fail(e, 0);
            }
        }

        internal static int RemoveAt(IntPtr h, int index)
        {
            try
            {
                IList list = Of(h);
                if (index < 0 || index >= list.Count)
                    return 2;
                list.RemoveAt(index);
                return 0;
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        /// <summary>The last item without an index; a negative index counts from the end.</summary>
        internal static int Pop(IntPtr h, int hasIndex, int index, IntPtr* result)
        {
            try
            {
                InteropLog.Add("Pop(" + hasIndex + "," + index + ")");
                IList list = Of(h);
                int status = ListRules.PopAt(list.Count, hasIndex, index, out int at);
                if (status != 0)
                    return status;
                *result = PyCollections.ToPython(list[at]);
                list.RemoveAt(at);
                return 0;
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        internal static void Clear(IntPtr h)
        {
            try
            {
                Of(h).Clear();
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        /// <summary>Appends another .NET collection's items itself (1); any other object is left to the module
        /// (0).</summary>
        internal static int InplaceConcat(IntPtr h, VariantArg* other)
        {
            try
            {
                InteropLog.Add("SqInplaceConcat");
                return ListRules.InplaceConcat((IList)Handles.Get(h), Handles.Get(other->Value));
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        /// <summary>The list count times over; a count of 0 or less empties it.</summary>
        internal static void InplaceRepeat(IntPtr h, int count)
        {
            try
            {
                InteropLog.Add("SqInplaceRepeat(" + count + ")");
                ListRules.InplaceRepeat(Of(h), count);
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        /// <summary>Assigns the slice from a .NET array itself (1); other sources are left to the module (0).</summary>
        internal static int SetItems(IntPtr h, VariantArg* other, int start, int count, int step)
        {
            try
            {
                InteropLog.Add("MpSetItems(" + start + "," + count + "," + step + ")");
                return ListRules.SetItems((IList)Handles.Get(h), Handles.Get(other->Value), start, count, step);
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        /// <summary>
        /// count items from the highest index start down by the (negative) step; a contiguous range
        /// of an array list comes as its lowest index with the step -1.
        /// </summary>
        internal static void RemoveItems(IntPtr h, int start, int count, int step, bool contiguous)
        {
            try
            {
                InteropLog.Add("MpRemoveItems(" + start + "," + count + "," + step + ")");
                if (contiguous && step == -1)
                {
                    ((ArrayList)Handles.Get(h)).RemoveRange(start, count);
                    return;
                }
                ListRules.RemoveItems(Of(h), start, count, step, false);
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        internal static void Reverse(IntPtr h)
        {
            try
            {
                switch (Handles.Get(h))
                {
                    case Array array:
                        Array.Reverse(array);
                        break;
                    case ArrayList list:
                        list.Reverse();
                        break;
                    default:
                        ListRules.Reverse(Of(h));
                        break;
                }
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        internal static void Sort(IntPtr h, int reverse)
        {
            try
            {
                InteropLog.Add("Sort(" + reverse + ")");
                var order = new PythonOrder(reverse != 0);
                switch (Handles.Get(h))
                {
                    case Array array:
                        Array.Sort(array, order);
                        break;
                    case ArrayList list:
                        list.Sort(order);
                        break;
                    default:
                        IList items = Of(h);
                        object[] sorted = ListRules.Snapshot(items);
                        Array.Sort(sorted, order);
                        for (int i = 0; i < sorted.Length; i++)
                            items[i] = sorted[i];
                        break;
                }
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }

        /// <summary>The first equal item from start up to stop, both clamped as Python's list.index clamps
        /// them.</summary>
        internal static int IndexBy(IntPtr h, int hasStart, int start, int hasStop, int stop, VariantArg* value)
        {
            try
            {
                InteropLog.Add("IndexBy(" + hasStart + "," + start + "," + hasStop + "," + stop + ")");
                IList list = Of(h);
                return ListRules.IndexBy(list, Variants.Read(value), hasStart, start, hasStop, stop, Same);
            }
            catch (Exception e)
            {
                return Fail(e, -1);
            }
        }

        internal static int Contains(IntPtr h, VariantArg* value)
        {
            try
            {
                object wanted = Variants.Read(value);
                return ListRules.CountOf((IEnumerable)Handles.Get(h), wanted, Same, true);
            }
            catch (Exception e)
            {
                return Fail(e, 0);
            }
        }

        internal static int CountOf(IntPtr h, VariantArg* value)
        {
            try
            {
                object wanted = Variants.Read(value);
                return ListRules.CountOf((IEnumerable)Handles.Get(h), wanted, Same, false);
            }
            catch (Exception e)
            {
                return Fail(e, 0);
            }
        }

        /// <summary>Room for count more items.</summary>
        internal static void EnsureCapacity(IntPtr h, int count)
        {
            try
            {
                InteropLog.Add("EnsureCapacity(" + count + ")");
                var list = (ArrayList)Handles.Get(h);
                list.Capacity = Math.Max(list.Capacity, checked(list.Count + count));
            }
            catch (Exception e)
            {
                Fail(e, 0);
            }
        }
    }
}
