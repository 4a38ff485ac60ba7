using System;

namespace Orvane.Lumvic.Interop
{
    /// <summary>What the tests and the demo read of the hosted runtime.</summary>
    public static class StandinDiagnostics
    {
        [UnmanagedCallersOnly]
        public static long LiveHandles() => Handles.Live;

        [UnmanagedCallersOnly]
        public static int InitServicesCount() => PyApi.InitCount;

        /// <summary>The setters and InitServices in the order they were called, as a new Python str.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr HandOverLog()
        {
            try
            {
                return PyApi.NewStr(string.Join(",", PyApi.HandOver));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>The runtime's own description, as a new Python str.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr RuntimeDescription()
        {
            try
            {
                return PyApi.NewStr(RuntimeInformation.FrameworkDescription + " in process " +
                                    Environment.ProcessId);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
