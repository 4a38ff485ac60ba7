using System;
using System.Collections;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    public sealed class ProbeCollection : CollectionBase
    {
        public ProbeCollection(ICollection items)
        {
            foreach (object item in items)
                List.Add(item);
        }

        // Null items are welcome, as in any list.
        protected override void OnValidate(object value) { }
    }

    public class ProbeReadOnlyCollection : ReadOnlyCollectionBase
    {
        public ProbeReadOnlyCollection(ICollection items) => InnerList.AddRange(items);
    }

    /// <summary>Reports one item more than its enumeration yields.</summary>
    public sealed class ProbeShortCollection : ProbeReadOnlyCollection
    {
        public ProbeShortCollection(ICollection items) : base(items) { }

        public override int Count => base.Count + 1;
    }

    /// <summary>Reports one item fewer than its enumeration yields.</summary>
    public sealed class ProbeLongCollection : ProbeReadOnlyCollection
    {
        public ProbeLongCollection(ICollection items) : base(items) { }

        public override int Count => base.Count - 1;
    }

    /// <summary>Gives a null enumerator.</summary>
    public sealed class ProbeNullEnumerable : ProbeReadOnlyCollection
    {
        public ProbeNullEnumerable(ICollection items) : base(items) { }

        public override IEnumerator GetEnumerator() => null;
    }

    /// <summary>An enumerable that is no collection.</summary>
    public sealed class ProbeEnumerable : IEnumerable
    {
        private readonly object[] _items;

        public ProbeEnumerable(ICollection items)
        {
            _items = new object[items.Count];
            items.CopyTo(_items, 0);
        }

        public IEnumerator GetEnumerator() => _items.GetEnumerator();
    }

    /// <summary>An array list that counts its disposals.</summary>
    public sealed class ProbeDisposableList : ArrayList, IDisposable
    {
        public static int Disposals;

        public ProbeDisposableList(ICollection items) : base(items) { }

        public void Dispose() => Disposals++;
    }

    /// <summary>
    /// Makes .NET collections of every kind the interop types serve, filled from a Python list read
    /// through the static table, and hands them to Python through a write callback of the module.
    /// </summary>
    public static unsafe class InteropProbes
    {
        private static object Make(int kind, ArrayList items) => kind switch
        {
            0 => items,
            1 => new List<object>(items.ToArray()),
            2 => items.ToArray(),
            3 => (int[])items.ToArray(typeof(int)),
            4 => new ProbeCollection(items),
            5 => new ProbeReadOnlyCollection(items),
            6 => new ProbeShortCollection(items),
            7 => new ProbeLongCollection(items),
            8 => new ProbeNullEnumerable(items),
            9 => new ProbeEnumerable(items),
            10 => new ProbeDisposableList(items),
            _ => throw new ArgumentOutOfRangeException(nameof(kind)),
        };

        /// <summary>A new handle (the caller owns it) to a collection of the kind holding the list's items.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr NewCollection(int kind, IntPtr list)
        {
            try
            {
                var v = new VariantArg { Kind = Variants.List, Value = list };
                return Handles.New(Make(kind, (ArrayList)Variants.Read(&v)));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>Calls a write callback (a handle in, a new reference out), as .NET does.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr CallWrite(IntPtr fn, IntPtr handle) => ((delegate* unmanaged<IntPtr, IntPtr>)fn)(handle);

        [UnmanagedCallersOnly]
        public static int Disposals() => ProbeDisposableList.Disposals;

        /// <summary>A collection argument of the given kind read as .NET reads it, back as a new Python list.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReadCollection(int kind, IntPtr value)
        {
            try
            {
                var v = new VariantArg { Kind = kind, Value = value };
                var items = new ArrayList((ICollection)PyCollections.ReadCollection(&v));
                return PyCollections.ToPython(items.ToArray());
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
