using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Orvane.Email.Exceptions;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>Failure records as the library makes them while walking a store; Python has no constructor.</summary>
    public static class ExceptionProbes
    {
        private const BindingFlags Internal = BindingFlags.Instance | BindingFlags.NonPublic;

        /// <summary>A new TraversalOrvaneException handle; item or type may lie outside their enumerations.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr NewTraversal(int item, int type)
        {
            try
            {
                object kind = Activator.CreateInstance(typeof(TraversalFailureKind), Internal, null,
                                                       new object[] { (FailureItem)item, (FailureType)type }, null);
                object failure = Activator.CreateInstance(typeof(TraversalOrvaneException), Internal, null,
                                                          new object[] { "walk failed", kind }, null);
                return Handles.New(failure);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
