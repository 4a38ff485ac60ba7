using System;
using System.Runtime.InteropServices;
using System.Text;
using Orvane.Email.Tools.Search;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>The comparison fields that no builder of the bound modules hands out yet, made over no
    /// builder and wrapped through the module's type callback, as a builder property's result would be.</summary>
    public static unsafe class SearchProbes
    {
        private const int WriteTable = 1;

        /// <summary>A new reference to a field of the kind (0 bool, 1 binary, 2 long, 3 double, 4 int,
        /// 5 enumeration) named by the UTF-8 name; null with the error pending.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr Field(int kind, byte* name, int length)
        {
            try
            {
                string n = Encoding.UTF8.GetString(name, length);
                object field = kind switch
                {
                    0 => new BoolComparisonField(null, n),
                    1 => new BinaryComparisonField(null, n),
                    2 => new LongComparisonField(null, n),
                    3 => new DoubleComparisonField(null, n),
                    4 => new IntComparisonField(null, n),
                    5 => new EnumComparisonField(null, n),
                    _ => throw new ArgumentOutOfRangeException(nameof(kind)),
                };
                IntPtr write = ((IntPtr*)PyApi.StaticTables[WriteTable])[0];
                long key = field.GetType().TypeHandle.Value.ToInt64();
                return ((delegate* unmanaged<IntPtr, long, IntPtr>)write)(Handles.New(field), key);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
