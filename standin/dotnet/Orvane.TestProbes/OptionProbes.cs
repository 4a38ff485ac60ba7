using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using Orvane.Email.Tools;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>Format detection for the tests, until the tools module is bound: the result is wrapped
    /// through the module's type callback, as a bound member's result would be.</summary>
    public static unsafe class OptionProbes
    {
        private const int WriteTable = 1;

        /// <summary>Detects the format of a file (asPath 1, data is its UTF-8 path) or of the bytes as a
        /// stream; a new reference to the FileFormatInfo wrapper, or null with the error pending.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr DetectFileFormat(byte* data, int length, int asPath)
        {
            try
            {
                var bytes = new ReadOnlySpan<byte>(data, length).ToArray();
                object info = asPath != 0
                    ? FileFormatUtil.DetectFileFormat(Encoding.UTF8.GetString(bytes))
                    : FileFormatUtil.DetectFileFormat(new MemoryStream(bytes));
                IntPtr write = ((IntPtr*)PyApi.StaticTables[WriteTable])[0];
                long key = info.GetType().TypeHandle.Value.ToInt64();
                return ((delegate* unmanaged<IntPtr, long, IntPtr>)write)(Handles.New(info), key);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
