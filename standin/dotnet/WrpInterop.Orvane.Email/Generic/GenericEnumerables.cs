using System;
using System.Collections;
using Orvane.Lumvic.Interop;

namespace Orvane.Lumvic.Generic
{
    /// <summary>An interface-typed result: a .NET handle and its type key.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct PyObjectOutArg
    {
        public IntPtr Handle;
        public long TypeKey;
    }

    /// <summary>
    /// What the generic interop types do, for every element: enumerables hand out enumerators,
    /// enumerators hand each item over in its element's form, and both answer the built-ins.
    /// </summary>
    public static unsafe class GenericEnumerables
    {
        public static long TypeKey(object o) => o == null ? 0 : o.GetType().TypeHandle.Value.ToInt64();

        /// <summary>0 with a new enumerator handle; -1 with the error raised.</summary>
        public static int GetEnumerator(GenericElement e, IntPtr handle, PyObjectOutArg* result)
        {
            try
            {
                if (GenericFaults.Before("GetEnumerator", out int code))
                    return code;
                IEnumerator en = ((IEnumerable)Handles.Get(handle)).GetEnumerator();
                result->Handle = Handles.New(en);
                result->TypeKey = TypeKey(en);
                return GenericFaults.After("GetEnumerator", 0);
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return -1;
            }
        }
    }

    public static unsafe class GenericEnumerators
    {
        /// <summary>0 with the item stored in its element's form, 1 at the end, 2 with the error raised.</summary>
        public static int MoveNext(GenericElement e, IntPtr handle, void* item)
        {
            try
            {
                if (GenericFaults.Before("MoveNext", out int code))
                    return code;
                var en = (IEnumerator)Handles.Get(handle);
                if (!en.MoveNext())
                    return GenericFaults.After("MoveNext", 1);
                Store(e, en.Current, item);
                return GenericFaults.After("MoveNext", 0);
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return 2;
            }
        }

        // An item of a bound class, the most common, apart: a method's first call pays for every type and
        // static that its body names (the other forms name dates, zones and conversions), about 0.2 ms here.
        internal static void Store(GenericElement e, object current, void* item)
        {
            if (e.Kind == ElementKind.Class)
            {
                *(IntPtr*)item = Handles.New(current);
                return;
            }
            StoreOther(e, current, item);
        }

        private static void StoreOther(GenericElement e, object current, void* item)
        {
            switch (e.Kind)
            {
                case ElementKind.Class:
                    *(IntPtr*)item = Handles.New(current);
                    break;
                case ElementKind.String:
                case ElementKind.Bytes:
                case ElementKind.Object:
                    // Ready Python objects; a null item is None.
                    *(IntPtr*)item = PyValues.Write(current);
                    break;
                case ElementKind.Int32:
                case ElementKind.Enumeration:
                    *(int*)item = Convert.ToInt32(current);
                    break;
                case ElementKind.Int64:
                    *(long*)item = Convert.ToInt64(current);
                    break;
                case ElementKind.DateTime:
                    var t = (DateTime)current;
                    ((long*)item)[0] = PyValues.DateTimeWord(t);
                    ((long*)item)[1] = t.Kind == DateTimeKind.Local ? TimeZoneInfo.Local.GetUtcOffset(t).Ticks : 0;
                    break;
                case ElementKind.Interface:
                    var o = (PyObjectOutArg*)item;
                    o->Handle = Handles.New(current);
                    o->TypeKey = GenericEnumerables.TypeKey(current);
                    break;
                default:
                    throw new NotSupportedException("no enumerator of " + e.DotnetName);
            }
        }
    }

    /// <summary>The built-ins of the generic wrapper types, by the kind's interface.</summary>
    public static unsafe class GenericBuiltins
    {
        public const int CastToCode = 1, CastAsCode = 2;

        // The object behind a handle-kind VariantArg (kind 0 reference, 1 struct).
        private static object Target(VariantArg* value) =>
            value->Value == IntPtr.Zero ? null : Handles.Get(value->Value);

        public static int TypeOf(GenericElement e, string kind, IntPtr* type)
        {
            try
            {
                if (GenericFaults.Before("btp_TypeOf", out int code))
                    return code;
                *type = Handles.New(e.Interface(kind));
                return GenericFaults.After("btp_TypeOf", 1);
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return 0;
            }
        }

        public static int CastTo(GenericElement e, string kind, VariantArg* value, IntPtr* result) =>
            Cast("btp_CastTo", CastToCode, e, kind, value, result);

        public static int CastAs(GenericElement e, string kind, VariantArg* value, IntPtr* result) =>
            Cast("btp_CastAs", CastAsCode, e, kind, value, result);

        // A null reference casts to null; an object of the interface to a new handle of it.
        private static int Cast(string name, int success, GenericElement e, string kind, VariantArg* value,
            IntPtr* result)
        {
            try
            {
                if (GenericFaults.Before(name, out int code))
                    return code;
                object o = Target(value);
                int status = 0;
                if (o == null || e.Interface(kind).IsInstanceOfType(o))
                {
                    *result = Handles.New(o);
                    status = success;
                }
                return GenericFaults.After(name, status);
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return -1;
            }
        }

        // The class variant: operands as plain reference handles.
        public static int CastAsHandle(GenericElement e, string kind, IntPtr handle, IntPtr* result)
        {
            var value = new VariantArg { Kind = 0, Value = handle };
            return CastAs(e, kind, &value, result);
        }

        public static int IsAssignableHandle(GenericElement e, string kind, IntPtr handle)
        {
            var value = new VariantArg { Kind = 0, Value = handle };
            return IsAssignable(e, kind, &value);
        }

        /// <summary>A new handle of the object as the kind's collection; one of another type is refused.</summary>
        public static int ReInterpret(GenericElement e, string kind, IntPtr handle, IntPtr* result)
        {
            try
            {
                if (GenericFaults.Before("btp_ReInterpretObj", out int code))
                    return code;
                object o = Handles.Get(handle);
                Type type = e.Interface(kind);
                if (!type.IsInstanceOfType(o))
                    throw new InvalidCastException($"a {o?.GetType().FullName ?? "null"} is no {type.FullName}");
                *result = Handles.New(o);
                return GenericFaults.After("btp_ReInterpretObj", 1);
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return 0;
            }
        }

        public static int IsAssignable(GenericElement e, string kind, VariantArg* value)
        {
            try
            {
                if (GenericFaults.Before("btp_IsAssignable", out int code))
                    return code;
                object o = Target(value);
                int yes = o != null && e.Interface(kind).IsInstanceOfType(o) ? 1 : 0;
                return GenericFaults.After("btp_IsAssignable", yes);
            }
            catch (Exception ex)
            {
                PyApi.Report(ex);
                return 0;
            }
        }
    }
}
