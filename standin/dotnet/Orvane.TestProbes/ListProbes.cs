using System;
using System.Collections;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Generic;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>
    /// Probes of the generic list kinds: empty .NET collections of an element type for the module's
    /// list wrappers to fill, and the count of their items as .NET sees it.
    /// </summary>
    public static unsafe class ListProbes
    {
        private static GenericElement Element(string hash) =>
            (GenericElement)typeof(GenericCatalogue).GetProperty("E" + hash).GetValue(null);

        /// <summary>A new handle to a collection of the element: shape 0 a List, 1 an array of length items.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr NewEmpty(byte* hash, int shape, int length)
        {
            try
            {
                Type t = Element(Marshal.PtrToStringUTF8((IntPtr)hash)).Type;
                object made = shape switch
                {
                    0 => Activator.CreateInstance(typeof(List<>).MakeGenericType(t)),
                    1 => Array.CreateInstance(t, length),
                    _ => throw new ArgumentOutOfRangeException(nameof(shape)),
                };
                return Handles.New(made);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>A new handle to a read-only collection over the list behind handle.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReadOnlyOver(IntPtr handle)
        {
            try
            {
                object list = Handles.Get(handle);
                Type t = list.GetType().GetGenericArguments()[0];
                var type = typeof(System.Collections.ObjectModel.ReadOnlyCollection<>).MakeGenericType(t);
                return Handles.New(Activator.CreateInstance(type, list));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>The number of items of the collection behind handle, as .NET counts them.</summary>
        [UnmanagedCallersOnly]
        public static int CountOf(IntPtr handle) => ((ICollection)Handles.Get(handle)).Count;
    }
}
