using System;
using System.Collections;

namespace Orvane.Lumvic.Interop
{
    // The interop types that the module binds by name, one static method per delegate, in the
    // module's binding order. Each forwards to ListOps or Casts, which catch every exception.

    public static unsafe class SiApiDisposable
    {
        [UnmanagedCallersOnly] public static int btp_IsAssignable(VariantArg* v) => Casts.IsAssignable<IDisposable>(v);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<IDisposable>(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<IDisposable>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<IDisposable>(v, r);
    }

    public static unsafe class SiApiEnumerator
    {
        /// <summary>0 with the next item as a new Python object, 1 at the end, -1 on error.</summary>
        [UnmanagedCallersOnly]
        public static int MoveNext(IntPtr h, IntPtr* item)
        {
            try
            {
                var e = (IEnumerator)Handles.Get(h);
                if (!e.MoveNext())
                    return 1;
                *item = PyCollections.ToPython(e.Current);
                return 0;
            }
            catch (Exception e)
            {
                return Casts.Fail(e, -1);
            }
        }

        [UnmanagedCallersOnly] public static int btp_IsAssignable(VariantArg* v) => Casts.IsAssignable<IEnumerator>(v);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<IEnumerator>(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<IEnumerator>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<IEnumerator>(v, r);
    }

    public static unsafe class SiApiEnumerable
    {
        /// <summary>A fresh enumerator and its type key (a null one when the collection gives none).</summary>
        [UnmanagedCallersOnly]
        public static int GetEnumerator(IntPtr h, PyObjectOutArg* result)
        {
            try
            {
                IEnumerator e = ((IEnumerable)Handles.Get(h)).GetEnumerator();
                result->Handle = Handles.New(e);
                result->TypeKey = e == null ? 0 : e.GetType().TypeHandle.Value.ToInt64();
                return 0;
            }
            catch (Exception e)
            {
                return Casts.Fail(e, -1);
            }
        }

        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyIterable(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static int btp_IsAssignable(VariantArg* v) => Casts.IsAssignable<IEnumerable>(v);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<IEnumerable>(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<IEnumerable>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<IEnumerable>(v, r);
    }

    public static unsafe class SiApiCntCollection
    {
        [UnmanagedCallersOnly] public static int SqLength(IntPtr h) => ListOps.Length(h);
        [UnmanagedCallersOnly] public static int SqContains(IntPtr h, VariantArg* v) => ListOps.Contains(h, v);
        [UnmanagedCallersOnly] public static int CountOf(IntPtr h, VariantArg* v) => ListOps.CountOf(h, v);
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyList(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyIterable(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static int btp_IsAssignable(VariantArg* v) => Casts.IsAssignable<ICollection>(v);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<ICollection>(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<ICollection>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<ICollection>(v, r);
    }

    public static unsafe class SiApiCntList
    {
        [UnmanagedCallersOnly] public static int SqGetItem(IntPtr h, int i, IntPtr* r) => ListOps.GetItem(h, i, r);
        [UnmanagedCallersOnly] public static IntPtr SqGetItemNoCheck(IntPtr h, int i) => ListOps.GetItemNoCheck(h, i);
        [UnmanagedCallersOnly] public static int SqSetItem(IntPtr h, int i, VariantArg* v) => ListOps.SetItem(h, i, v);
        [UnmanagedCallersOnly]
        public static void SqSetItemNoCheck(IntPtr h, int i, VariantArg* v) => ListOps.SetItemNoCheck(h, i, v);
        [UnmanagedCallersOnly] public static void Add(IntPtr h, VariantArg* v) => ListOps.Add(h, v);
        [UnmanagedCallersOnly] public static void Insert(IntPtr h, int i, VariantArg* v) => ListOps.Insert(h, i, v);
        [UnmanagedCallersOnly] public static int Remove(IntPtr h, VariantArg* v) => ListOps.Remove(h, v);
        [UnmanagedCallersOnly] public static int RemoveAt(IntPtr h, int i) => ListOps.RemoveAt(h, i);
        [UnmanagedCallersOnly] public static int Pop(IntPtr h, int has, int i, IntPtr* r) => ListOps.Pop(h, has, i, r);
        [UnmanagedCallersOnly] public static void Clear(IntPtr h) => ListOps.Clear(h);
        [UnmanagedCallersOnly]
        public static int SqInplaceConcat(IntPtr h, VariantArg* o) => ListOps.InplaceConcat(h, o);
        [UnmanagedCallersOnly] public static void SqInplaceRepeat(IntPtr h, int n) => ListOps.InplaceRepeat(h, n);
        [UnmanagedCallersOnly]
        public static int MpSetItems(IntPtr h, VariantArg* o, int start, int count, int step) =>
            ListOps.SetItems(h, o, start, count, step);
        [UnmanagedCallersOnly]
        public static void MpRemoveItems(IntPtr h, int start, int count, int step) =>
            ListOps.RemoveItems(h, start, count, step, false);
        [UnmanagedCallersOnly] public static void Reverse(IntPtr h) => ListOps.Reverse(h);
        [UnmanagedCallersOnly] public static void Sort(IntPtr h, int reverse) => ListOps.Sort(h, reverse);
        [UnmanagedCallersOnly]
        public static int IndexBy(IntPtr h, int hasStart, int start, int hasStop, int stop, VariantArg* v) =>
            ListOps.IndexBy(h, hasStart, start, hasStop, stop, v);
        [UnmanagedCallersOnly] public static int SqContains(IntPtr h, VariantArg* v) => ListOps.Contains(h, v);
        [UnmanagedCallersOnly] public static int CountOf(IntPtr h, VariantArg* v) => ListOps.CountOf(h, v);
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyList(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPySequence(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static int btp_IsAssignable(VariantArg* v) => Casts.IsAssignable<IList>(v);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<IList>(type);
        [UnmanagedCallersOnly] public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<IList>(v, r);
        [UnmanagedCallersOnly] public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<IList>(v, r);
    }

    /// <summary>One-dimensional arrays: fixed length, so no delegate adds or removes.</summary>
    public static unsafe class SiApiArray
    {
        [UnmanagedCallersOnly] public static int SqLength(IntPtr h) => ListOps.Length(h);
        [UnmanagedCallersOnly] public static int SqContains(IntPtr h, VariantArg* v) => ListOps.Contains(h, v);
        [UnmanagedCallersOnly] public static int SqGetItem(IntPtr h, int i, IntPtr* r) => ListOps.GetItem(h, i, r);
        [UnmanagedCallersOnly] public static IntPtr SqGetItemNoCheck(IntPtr h, int i) => ListOps.GetItemNoCheck(h, i);
        [UnmanagedCallersOnly] public static int SqSetItem(IntPtr h, int i, VariantArg* v) => ListOps.SetItem(h, i, v);
        [UnmanagedCallersOnly]
        public static void SqSetItemNoChek(IntPtr h, int i, VariantArg* v) => ListOps.SetItemNoCheck(h, i, v);
        [UnmanagedCallersOnly]
        public static int MpSetItems(IntPtr h, VariantArg* o, int start, int count, int step) =>
            ListOps.SetItems(h, o, start, count, step);
        [UnmanagedCallersOnly] public static void Reverse(IntPtr h) => ListOps.Reverse(h);
        [UnmanagedCallersOnly] public static void Sort(IntPtr h, int reverse) => ListOps.Sort(h, reverse);
        [UnmanagedCallersOnly]
        public static int IndexBy(IntPtr h, int hasStart, int start, int hasStop, int stop, VariantArg* v) =>
            ListOps.IndexBy(h, hasStart, start, hasStop, stop, v);
        [UnmanagedCallersOnly] public static int CountOf(IntPtr h, VariantArg* v) => ListOps.CountOf(h, v);
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyList(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPySequence(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static int btp_IsAssignable(IntPtr h) => Casts.IsAssignable<Array>(h);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<Array>(type);
        [UnmanagedCallersOnly] public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<Array>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr h, IntPtr* r) => Casts.ReInterpret<Array>(h, r);
        [UnmanagedCallersOnly] public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<Array>(v, r);
    }

    public static unsafe class SiApiArrayList
    {
        [UnmanagedCallersOnly] public static int SqLength(IntPtr h) => ListOps.Length(h);
        [UnmanagedCallersOnly] public static void Add(IntPtr h, VariantArg* v) => ListOps.Add(h, v);
        [UnmanagedCallersOnly] public static int Remove(IntPtr h, VariantArg* v) => ListOps.Remove(h, v);
        [UnmanagedCallersOnly] public static void Clear(IntPtr h) => ListOps.Clear(h);
        [UnmanagedCallersOnly] public static int SqContains(IntPtr h, VariantArg* v) => ListOps.Contains(h, v);
        [UnmanagedCallersOnly] public static int SqGetItem(IntPtr h, int i, IntPtr* r) => ListOps.GetItem(h, i, r);
        [UnmanagedCallersOnly] public static IntPtr SqGetItemNoCheck(IntPtr h, int i) => ListOps.GetItemNoCheck(h, i);
        [UnmanagedCallersOnly] public static int SqSetItem(IntPtr h, int i, VariantArg* v) => ListOps.SetItem(h, i, v);
        [UnmanagedCallersOnly]
        public static void SqSetItemNoChek(IntPtr h, int i, VariantArg* v) => ListOps.SetItemNoCheck(h, i, v);
        [UnmanagedCallersOnly] public static void Insert(IntPtr h, int i, VariantArg* v) => ListOps.Insert(h, i, v);
        [UnmanagedCallersOnly] public static int RemoveAt(IntPtr h, int i) => ListOps.RemoveAt(h, i);
        [UnmanagedCallersOnly] public static int Pop(IntPtr h, int has, int i, IntPtr* r) => ListOps.Pop(h, has, i, r);
        [UnmanagedCallersOnly]
        public static int SqInplaceConcat(IntPtr h, VariantArg* o) => ListOps.InplaceConcat(h, o);
        [UnmanagedCallersOnly] public static void SqInplaceRepeat(IntPtr h, int n) => ListOps.InplaceRepeat(h, n);
        [UnmanagedCallersOnly]
        public static int MpSetItems(IntPtr h, VariantArg* o, int start, int count, int step) =>
            ListOps.SetItems(h, o, start, count, step);
        [UnmanagedCallersOnly]
        public static void MpRemoveItems(IntPtr h, int start, int count, int step) =>
            ListOps.RemoveItems(h, start, count, step, true);
        [UnmanagedCallersOnly] public static void Reverse(IntPtr h) => ListOps.Reverse(h);
        [UnmanagedCallersOnly] public static void Sort(IntPtr h, int reverse) => ListOps.Sort(h, reverse);
        [UnmanagedCallersOnly]
        public static int IndexBy(IntPtr h, int hasStart, int start, int hasStop, int stop, VariantArg* v) =>
            ListOps.IndexBy(h, hasStart, start, hasStop, stop, v);
        [UnmanagedCallersOnly] public static int CountOf(IntPtr h, VariantArg* v) => ListOps.CountOf(h, v);
        [UnmanagedCallersOnly]
        public static void EnsureCapacity(IntPtr h, int count) => ListOps.EnsureCapacity(h, count);
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyList(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPySequence(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static int btp_IsAssignable(IntPtr h) => Casts.IsAssignable<ArrayList>(h);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<ArrayList>(type);
        [UnmanagedCallersOnly] public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<ArrayList>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr h, IntPtr* r) => Casts.ReInterpret<ArrayList>(h, r);
        [UnmanagedCallersOnly] public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<ArrayList>(v, r);
    }

    /// <summary>Only the built-ins: the module works a collection base through the list and collection types.</summary>
    public static unsafe class SiApiCollectionBase
    {
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyList(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPySequence(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static int btp_IsAssignable(IntPtr h) => Casts.IsAssignable<CollectionBase>(h);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<CollectionBase>(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<CollectionBase>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr h, IntPtr* r) => Casts.ReInterpret<CollectionBase>(h, r);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<CollectionBase>(v, r);
    }

    public static unsafe class SiApiReadOnlyCollectionBase
    {
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPyList(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly] public static IntPtr CreateInstanceFromPySequence(IntPtr o) => Casts.NotCalled();
        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr h) => Casts.IsAssignable<ReadOnlyCollectionBase>(h);
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => Casts.TypeOf<ReadOnlyCollectionBase>(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* v, IntPtr* r) => Casts.CastTo<ReadOnlyCollectionBase>(v, r);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr h, IntPtr* r) => Casts.ReInterpret<ReadOnlyCollectionBase>(h, r);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(VariantArg* v, IntPtr* r) => Casts.CastAs<ReadOnlyCollectionBase>(v, r);
    }
}
