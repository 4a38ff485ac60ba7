using System;
using System.Collections.Generic;
using System.Text.Json;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>The managed heap as the runtime tells it, as JSON: what is live and what it keeps besides.</summary>
    public static class HeapProbes
    {
        /// <summary>A new reference to the JSON text; collect: after a full, compacting collection.</summary>
        [System.Runtime.InteropServices.UnmanagedCallersOnly]
        public static IntPtr Heap(int collect)
        {
            try
            {
                if (collect != 0)
                {
                    GC.Collect(GC.MaxGeneration, GCCollectionMode.Forced, true, true);
                    GC.WaitForPendingFinalizers();
                    GC.Collect(GC.MaxGeneration, GCCollectionMode.Forced, true, true);
                }
                GCMemoryInfo info = GC.GetGCMemoryInfo(GCKind.Any);
                var d = new Dictionary<string, object>
                {
                    ["live"] = GC.GetTotalMemory(false),
                    ["heap"] = info.HeapSizeBytes,
                    ["fragmented"] = info.FragmentedBytes,
                    ["committed"] = info.TotalCommittedBytes,
                    ["collections"] = new[] { GC.CollectionCount(0), GC.CollectionCount(1), GC.CollectionCount(2) },
                    ["generations"] = Array.ConvertAll(info.GenerationInfo.ToArray(),
                                                       g => new[] { g.SizeAfterBytes, g.FragmentationAfterBytes }),
                    ["allocated"] = GC.GetTotalAllocatedBytes(false),
                    ["config"] = GC.GetConfigurationVariables(),
                };
                return PyApi.NewStrOrNone(JsonSerializer.Serialize(d));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
