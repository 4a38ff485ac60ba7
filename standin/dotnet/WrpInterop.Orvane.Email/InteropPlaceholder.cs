using System;

namespace Orvane.Lumvic.Interop
{
    /// <summary>
    /// Stand-in for the IDisposable interop type until the interop wrappers bring theirs: the
    /// delegates that its host binds, answering for System.IDisposable. Delete it with
    /// src/generic/interop_placeholder.cpp.
    /// </summary>
    public static unsafe class SiApiDisposable
    {
        private static object Target(VariantArg* v) => v->Value == IntPtr.Zero ? null : Handles.Get(v->Value);

        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(VariantArg* value)
        {
            try
            {
                return Target(value) is IDisposable ? 1 : 0;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int btp_TypeOf(IntPtr* type)
        {
            *type = Handles.New(typeof(IDisposable));
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, IntPtr* result) => Cast(value, result);

        [UnmanagedCallersOnly]
        public static int btp_CastAs(VariantArg* value, IntPtr* result) => Cast(value, result);

        private static int Cast(VariantArg* value, IntPtr* result)
        {
            try
            {
                object o = Target(value);
                if (o != null && o is not IDisposable)
                    return 0;
                *result = Handles.New(o);
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return -1;
            }
        }
    }
}
