using System;
using System.Collections;
using Orvane.Lumvic.Interop;

namespace Orvane.Lumvic.Generic
{
    /// <summary>
    /// What the generic list and collection interop types do, for every element, over real .NET
    /// lists: single operations with the statuses the module relies on (item access 0, or 2 for an
    /// index out of range; pop 1 for an empty list), items read and stored in their element's
    /// forms. The calls that carry positions are logged with their kind ("IList.Pop(1,0)").
    /// </summary>
    public static unsafe class GenericLists
    {
        private static IList Of(IntPtr h) => (IList)Handles.Get(h);

        // The list to change: one a property handed out as a copy refuses every change, saying why.
        private static IList Edited(IntPtr h)
        {
            object list = Handles.Get(h);
            return Orvane.Email.HandedCopies.WhyRefused(list) is string why
                ? throw new NotSupportedException(why) : (IList)list;
        }

        private static object In(GenericElement e, IntPtr value) => PyTypedCollections.Read(e, (byte*)value);

        private static void Out(GenericElement e, object item, IntPtr to) =>
            GenericEnumerators.Store(e, item, (void*)to);

        // Every delegate: an armed fault first, then the work; an exception is reported to Python.
        private static int Run(string name, int onError, Func<int> body)
        {
            try
            {
                if (GenericFaults.Before(name, out int code))
                    return code;
                return GenericFaults.After(name, body());
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return onError;
            }
        }

        private static int Log(string kind, string call, int result)
        {
            InteropLog.Add(kind + "." + call);
            return result;
        }

        // Byte arrays compare by content, as Python compares bytes.
        private static bool Same(object a, object b) =>
            a is byte[] x && b is byte[] y ? x.AsSpan().SequenceEqual(y) : Equals(a, b);

        public static int Length(IntPtr h) => Run("SqLength", -1, () => ((ICollection)Handles.Get(h)).Count);

        public static int GetItem(GenericElement e, IntPtr h, int index, void* item)
        {
            var to = (IntPtr)item;
            return Run("SqGetItem", -1, () =>
            {
                IList list = Of(h);
                if (index < 0 || index >= list.Count)
                    return 2;
                Out(e, list[index], to);
                return 0;
            });
        }

        public static int GetItemNoCheck(GenericElement e, IntPtr h, int index, void* item)
        {
            var to = (IntPtr)item;
            return Run("SqGetItemNoCheck", 0, () =>
            {
                Out(e, Of(h)[index], to);
                return 0;
            });
        }

        public static int SetItem(GenericElement e, IntPtr h, int index, byte* value)
        {
            var from = (IntPtr)value;
            return Run("SqSetItem", -1, () =>
            {
                IList list = Edited(h);
                if (index < 0 || index >= list.Count)
                    return 2;
                list[index] = In(e, from);
                return 0;
            });
        }

        public static int SetItemNoCheck(GenericElement e, IntPtr h, int index, byte* value)
        {
            var from = (IntPtr)value;
            return Run("SqSetItemNoChek", 0, () =>
            {
                Edited(h)[index] = In(e, from);
                return 0;
            });
        }

        /// <summary>Before the index, clamped to the list as Python's list clamps it.</summary>
        public static int Insert(string kind, GenericElement e, IntPtr h, int index, byte* value)
        {
            var from = (IntPtr)value;
            return Run("Insert", 0, () =>
            {
                IList list = Edited(h);
                list.Insert(ListRules.InsertAt(index, list.Count), In(e, from));
                return Log(kind, "Insert(" + index + ")", 0);
            });
        }

        public static int RemoveAt(IntPtr h, int index) => Run("RemoveAt", -1, () =>
        {
            IList list = Edited(h);
            if (index < 0 || index >= list.Count)
                return 2;
            list.RemoveAt(index);
            return 0;
        });

        /// <summary>The last item without an index; a negative index counts from the end.</summary>
        public static int Pop(string kind, GenericElement e, IntPtr h, int given, int index, void* item)
        {
            var to = (IntPtr)item;
            return Run("Pop", -1, () =>
            {
                Log(kind, "Pop(" + given + "," + index + ")", 0);
                IList list = Edited(h);
                int status = ListRules.PopAt(list.Count, given, index, out int at);
                if (status != 0)
                    return status;
                object value = list[at];
                list.RemoveAt(at);
                Out(e, value, to);
                return 0;
            });
        }

        /// <summary>Appends another .NET collection's items itself (1); anything else is left to the module
        /// (0).</summary>
        public static int InplaceConcat(string kind, IntPtr h, VariantArg* other)
        {
            IntPtr source = other->Value;
            return Run("SqInplaceConcat", -1, () =>
            {
                Log(kind, "SqInplaceConcat", 0);
                return ListRules.InplaceConcat(Edited(h), Handles.Get(source));
            });
        }

        /// <summary>The list count times over; a count of 0 or less empties it.</summary>
        public static int InplaceRepeat(string kind, IntPtr h, int count) => Run("SqInplaceRepeat", 0, () =>
        {
            Log(kind, "SqInplaceRepeat(" + count + ")", 0);
            ListRules.InplaceRepeat(Edited(h), count);
            return 0;
        });

        /// <summary>Assigns the slice from a .NET array of its size itself (1); other sources are left to the module
        /// (0).</summary>
        public static int SetItems(string kind, IntPtr h, VariantArg* other, int start, int count, int step)
        {
            IntPtr source = other->Value;
            return Run("MpSetItems", -1, () =>
            {
                Log(kind, "MpSetItems(" + start + "," + count + "," + step + ")", 0);
                return ListRules.SetItems(Edited(h), Handles.Get(source), start, count, step);
            });
        }

        /// <summary>
        /// count items from the highest index start down by the (negative) step; a kind with
        /// contiguous deletion receives a step -1 range as its lowest index.
        /// </summary>
        public static int RemoveItems(string kind, IntPtr h, int start, int count, int step, bool contiguous) =>
            Run("MpRemoveItems", 0, () =>
            {
                Log(kind, "MpRemoveItems(" + start + "," + count + "," + step + ")", 0);
                ListRules.RemoveItems(Edited(h), start, count, step, contiguous);
                return 0;
            });

        public static int Reverse(IntPtr h) => Run("Reverse", 0, () =>
        {
            ListRules.Reverse(Edited(h));
            return 0;
        });

        private sealed class PythonOrder : IComparer
        {
            private readonly int _sign;

            public PythonOrder(bool descending) => _sign = descending ? -1 : 1;

            public int Compare(object a, object b) => _sign * a switch
            {
                string s when b is string t => string.CompareOrdinal(s, t),
                byte[] p when b is byte[] q => p.AsSpan().SequenceCompareTo(q),
                _ => Comparer.Default.Compare(a, b),
            };
        }

        /// <summary>A stable sort, as Python's.</summary>
        public static int Sort(string kind, IntPtr h, int descending) => Run("Sort", 0, () =>
        {
            Log(kind, "Sort(" + descending + ")", 0);
            IList items = Edited(h);
            object[] sorted = ListRules.Snapshot(items);
            var order = new PythonOrder(descending != 0);
            var keys = new int[sorted.Length];
            for (int i = 0; i < keys.Length; i++)
                keys[i] = i;
            Array.Sort(keys, (x, y) => order.Compare(sorted[x], sorted[y]) is var c && c != 0 ? c : x.CompareTo(y));
            for (int i = 0; i < keys.Length; i++)
                items[i] = sorted[keys[i]];
            return 0;
        });

        /// <summary>The first equal item from start up to stop, both clamped as Python's list.index clamps
        /// them.</summary>
        public static int IndexBy(string kind, GenericElement e, IntPtr h, int hasStart, int start,
                                  int hasStop, int stop,
                                  byte* value)
        {
            var from = (IntPtr)value;
            return Run("IndexBy", -1, () =>
            {
                Log(kind, "IndexBy(" + hasStart + "," + start + "," + hasStop + "," + stop + ")", 0);
                return ListRules.IndexBy(Of(h), In(e, from), hasStart, start, hasStop, stop, Same);
            });
        }

        public static int CountOf(GenericElement e, IntPtr h, byte* value)
        {
            var from = (IntPtr)value;
            return Run("CountOf", 0, () =>
            {
                object wanted = In(e, from);
                return ListRules.CountOf((IEnumerable)Handles.Get(h), wanted, Same, false);
            });
        }

        public static int Contains(GenericElement e, IntPtr h, byte* value)
        {
            var from = (IntPtr)value;
            return Run("SqContains", 0, () =>
            {
                object wanted = In(e, from);
                return ListRules.CountOf((IEnumerable)Handles.Get(h), wanted, Same, true);
            });
        }

        public static int Add(GenericElement e, IntPtr h, byte* value)
        {
            var from = (IntPtr)value;
            return Run("Add", 0, () =>
            {
                Edited(h).Add(In(e, from));
                return 0;
            });
        }

        /// <summary>1 when the first equal item was removed, 0 when there is none.</summary>
        public static int Remove(GenericElement e, IntPtr h, byte* value)
        {
            var from = (IntPtr)value;
            return Run("Remove", 0, () =>
            {
                return ListRules.Remove(Edited(h), In(e, from), Same);
            });
        }

        /// <summary>Room for count more items.</summary>
        public static int EnsureCapacity(string kind, IntPtr h, int count) => Run("EnsureCapacity", 0, () =>
        {
            Log(kind, "EnsureCapacity(" + count + ")", 0);
            object list = Handles.Get(h);
            var capacity = list.GetType().GetProperty("Capacity");
            int needed = checked(((ICollection)list).Count + count);
            if ((int)capacity.GetValue(list) < needed)
                capacity.SetValue(list, needed);
            return 0;
        });

        public static int Clear(IntPtr h) => Run("Clear", 0, () =>
        {
            Edited(h).Clear();
            return 0;
        });
    }
}
