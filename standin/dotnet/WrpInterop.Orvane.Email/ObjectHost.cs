using System;

namespace Orvane.Lumvic.Interop
{
    /// <summary>The System.Object services over handles: text, hash, equality, type, disposal.</summary>
    public static unsafe class ObjectHost
    {
        [UnmanagedCallersOnly]
        public static int ToStringOfObj(IntPtr handle, IntPtr* result) => ToText(handle, result);

        [UnmanagedCallersOnly]
        public static int ToStringOfStc(IntPtr handle, IntPtr* result) => ToText(handle, result);

        [UnmanagedCallersOnly]
        public static int GetHashOfObj(IntPtr handle) => Hash(handle);

        [UnmanagedCallersOnly]
        public static int GetHashOfStc(IntPtr handle) => Hash(handle);

        [UnmanagedCallersOnly]
        public static byte IsEqualsOfObj(IntPtr handle, VariantArg* other) => Equal(handle, other);

        [UnmanagedCallersOnly]
        public static byte IsEqualsOfStc(IntPtr handle, VariantArg* other) => Equal(handle, other);

        [UnmanagedCallersOnly]
        public static byte IsTypeOf(IntPtr handle, IntPtr typeHandle)
        {
            try
            {
                return (byte)(Handles.Get<Type>(typeHandle).IsInstanceOfType(Handles.Get(handle)) ? 1 : 0);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static IntPtr GetTypeName(IntPtr handle) => TypeName(handle);

        [UnmanagedCallersOnly]
        public static int GetObjType(IntPtr handle, IntPtr* result) => TypeOf(handle, result);

        [UnmanagedCallersOnly]
        public static int GetStcType(IntPtr handle, IntPtr* result) => TypeOf(handle, result);

        [UnmanagedCallersOnly]
        public static void Dispose(IntPtr handle)
        {
            try
            {
                (Handles.Get(handle) as IDisposable)?.Dispose();
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        private static int ToText(IntPtr handle, IntPtr* result)
        {
            try
            {
                // A ToString that gives null has no text: the module then shows the wrapper itself.
                string text = Handles.Get(handle).ToString();
                if (text == null)
                    return 0;
                IntPtr s = PyApi.NewStr(text);
                if (s == IntPtr.Zero)
                    return 0;
                *result = s;
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        private static int Hash(IntPtr handle)
        {
            try
            {
                return Handles.Get(handle).GetHashCode();
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        private static byte Equal(IntPtr handle, VariantArg* other)
        {
            try
            {
                // The other operand comes with a handle kind (0 reference, 1 struct), or a null
                // value for None: both kinds are GC handles here.
                object that = other->Value == IntPtr.Zero ? null : Handles.Get(other->Value);
                return (byte)(Handles.Get(handle).Equals(that) ? 1 : 0);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        /// <summary>The run-time type's full name as a UTF-16 buffer; the exchange service answers the same.</summary>
        internal static IntPtr TypeName(IntPtr handle)
        {
            try
            {
                return PyApi.NewU16(Handles.Get(handle).GetType().FullName ?? string.Empty);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        private static int TypeOf(IntPtr handle, IntPtr* result)
        {
            try
            {
                *result = Handles.New(Handles.Get(handle).GetType());
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }
    }
}
