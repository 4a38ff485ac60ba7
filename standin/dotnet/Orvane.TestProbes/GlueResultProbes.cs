using System;
using System.IO;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>The result records of the generated glue, written by its shared writers.</summary>
    public static unsafe class GlueResultProbes
    {
        /// <summary>A ProbeDerived (value 7) as a result declared as ProbeObject (exact 0)
        /// or as ProbeDerived (1).</summary>
        [UnmanagedCallersOnly]
        public static void BaseTyped(int exact, PyCollectionArg* result)
        {
            try
            {
                GlueResults.BaseTyped(new ProbeDerived(7), exact != 0 ? typeof(ProbeDerived) : typeof(ProbeObject),
                                      (IntPtr)result);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        /// <summary>
        /// A stream result of a call with one stream argument (kind, value): the argument itself
        /// (own 0), or a stream of the call's own making (own 1).
        /// </summary>
        [UnmanagedCallersOnly]
        public static void Stream(int kind, IntPtr value, int own, PyCollectionArg* result)
        {
            try
            {
                VariantArg arg = new VariantArg { Kind = kind, Value = value };
                Stream s = StreamArgs.Open(&arg);
                GlueResults.Stream(own != 0 ? new MemoryStream() : s, (IntPtr)result, &arg);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }
    }
}
