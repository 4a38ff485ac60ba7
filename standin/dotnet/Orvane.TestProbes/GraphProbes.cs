// Graph objects whose read-only values a test chooses, as the service would hand them out.
using System;
using System.Runtime.InteropServices;
using Orvane.Email.Clients.Graph;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    public static unsafe class GraphProbes
    {
        /// <summary>A new notebook handle created at the clock's ticks with the offset's ticks, changed a
        /// minute later; shared is -1 for no value, else 0 or 1.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr NotebookAt(long ticks, long offset, int shared)
        {
            try
            {
                var created = new DateTimeOffset(ticks, TimeSpan.FromTicks(offset));
                return Handles.New(new Notebook
                {
                    CreatedDateTime = created, LastModifiedDateTime = created.AddMinutes(1),
                    IsShared = shared < 0 ? null : shared != 0,
                });
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
