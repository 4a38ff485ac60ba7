using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    // Enumerations of each value width, with members at the boundaries of their width.
    [Flags] public enum ProbeOctet : byte { Zero = 0, One = 1, Top = 128, Full = 255 }
    public enum ProbeWord { Min = int.MinValue, MinusOne = -1, Zero = 0, Max = int.MaxValue }
    public enum ProbeQuad : long { Min = long.MinValue, MinusOne = -1, Above32 = 1L << 32, Max = long.MaxValue }
    [Flags] public enum ProbeQuadFlags : long { One = 1, Above32 = 1L << 32, Top = 1L << 62 }

    /// <summary>Keeps one value of each width enumeration.</summary>
    public class ProbeWidths
    {
        public ProbeOctet Octet { get; set; }
        public ProbeWord Word { get; set; }
        public ProbeQuad Quad { get; set; }
        public ProbeQuadFlags QuadFlags { get; set; }
    }

    /// <summary>
    /// The seven enumeration delegates of a width host over the enumeration E, whose values cross
    /// as V, its underlying type; a reinterpreted object goes through the width's Convert.
    /// </summary>
    internal static unsafe class WidthHost<E, V> where E : struct, Enum where V : unmanaged
    {
        private static readonly Func<object, V> s_convert = typeof(V) == typeof(byte)
            ? o => (V)(object)Convert.ToByte(o)
            : typeof(V) == typeof(int) ? o => (V)(object)Convert.ToInt32(o) : o => (V)(object)Convert.ToInt64(o);

        internal static int TypeOf(IntPtr* type) { *type = Handles.New(typeof(E)); return 1; }

        internal static int CastTo(VariantArg* value, V* result)
        {
            if (Variants.ReadHandle(value) is not E v) return 0;
            *result = Unsafe.As<E, V>(ref v);
            return 1;
        }

        internal static int ReInterpretObj(IntPtr obj, V* result)
        {
            try
            {
                *result = s_convert(Handles.Get(obj));
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        internal static int AsUniEnum(V value, IntPtr* result)
        {
            *result = Handles.New(Unsafe.As<V, E>(ref value));
            return 1;
        }

        internal static int CastAs(IntPtr obj, V* result)
        {
            if (Handles.GetOrNull(obj) is not E v) return 0;
            *result = Unsafe.As<E, V>(ref v);
            return 1;
        }

        internal static int IsAssignable(IntPtr obj) => Handles.GetOrNull(obj) is E ? 1 : 0;

        internal static int GetType(IntPtr* result) { *result = Handles.New(typeof(E)); return 1; }
    }

    /// <summary>The host of <see cref="ProbeOctet"/>: the seven enumeration delegates, values as byte.</summary>
    public static unsafe class ProbeOctetHost
    {
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => WidthHost<ProbeOctet, byte>.TypeOf(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, byte* result)
            => WidthHost<ProbeOctet, byte>.CastTo(value, result);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, byte* result)
            => WidthHost<ProbeOctet, byte>.ReInterpretObj(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(byte value, IntPtr* result)
            => WidthHost<ProbeOctet, byte>.AsUniEnum(value, result);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, byte* result)
            => WidthHost<ProbeOctet, byte>.CastAs(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj)
            => WidthHost<ProbeOctet, byte>.IsAssignable(obj);
        [UnmanagedCallersOnly]
        public static int btp_GetType(byte value, IntPtr* result)
            => WidthHost<ProbeOctet, byte>.GetType(result);
    }

    /// <summary>The host of <see cref="ProbeWord"/>: the seven enumeration delegates, values as int.</summary>
    public static unsafe class ProbeWordHost
    {
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => WidthHost<ProbeWord, int>.TypeOf(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, int* result)
            => WidthHost<ProbeWord, int>.CastTo(value, result);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, int* result)
            => WidthHost<ProbeWord, int>.ReInterpretObj(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(int value, IntPtr* result)
            => WidthHost<ProbeWord, int>.AsUniEnum(value, result);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, int* result)
            => WidthHost<ProbeWord, int>.CastAs(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj)
            => WidthHost<ProbeWord, int>.IsAssignable(obj);
        [UnmanagedCallersOnly]
        public static int btp_GetType(int value, IntPtr* result)
            => WidthHost<ProbeWord, int>.GetType(result);
    }

    /// <summary>The host of <see cref="ProbeQuad"/>: the seven enumeration delegates, values as long.</summary>
    public static unsafe class ProbeQuadHost
    {
        [UnmanagedCallersOnly] public static int btp_TypeOf(IntPtr* type) => WidthHost<ProbeQuad, long>.TypeOf(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, long* result)
            => WidthHost<ProbeQuad, long>.CastTo(value, result);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, long* result)
            => WidthHost<ProbeQuad, long>.ReInterpretObj(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(long value, IntPtr* result)
            => WidthHost<ProbeQuad, long>.AsUniEnum(value, result);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, long* result)
            => WidthHost<ProbeQuad, long>.CastAs(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj)
            => WidthHost<ProbeQuad, long>.IsAssignable(obj);
        [UnmanagedCallersOnly]
        public static int btp_GetType(long value, IntPtr* result)
            => WidthHost<ProbeQuad, long>.GetType(result);
    }

    /// <summary>The host of <see cref="ProbeQuadFlags"/>: the seven enumeration delegates, values as long.</summary>
    public static unsafe class ProbeQuadFlagsHost
    {
        [UnmanagedCallersOnly]
        public static int btp_TypeOf(IntPtr* type)
            => WidthHost<ProbeQuadFlags, long>.TypeOf(type);
        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, long* result)
            => WidthHost<ProbeQuadFlags, long>.CastTo(value, result);
        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, long* result)
            => WidthHost<ProbeQuadFlags, long>.ReInterpretObj(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(long value, IntPtr* result)
            => WidthHost<ProbeQuadFlags, long>.AsUniEnum(value, result);
        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, long* result)
            => WidthHost<ProbeQuadFlags, long>.CastAs(obj, result);
        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj)
            => WidthHost<ProbeQuadFlags, long>.IsAssignable(obj);
        [UnmanagedCallersOnly]
        public static int btp_GetType(long value, IntPtr* result)
            => WidthHost<ProbeQuadFlags, long>.GetType(result);
    }

    /// <summary>The host of ProbeWidths: one echo per width (an overload group) and a property each.</summary>
    public static unsafe class ProbeWidthsHost
    {
        [UnmanagedCallersOnly]
        public static IntPtr ctor_000_ProbeWidths() => Handles.New(new ProbeWidths());

        [UnmanagedCallersOnly]
        public static byte call_000_Echo(IntPtr self, byte value) => (byte)((ProbeOctet)value);

        [UnmanagedCallersOnly]
        public static int call_001_Echo(IntPtr self, int value) => (int)((ProbeWord)value);

        [UnmanagedCallersOnly]
        public static long call_002_Echo(IntPtr self, long value) => (long)((ProbeQuad)value);

        [UnmanagedCallersOnly]
        public static long call_003_Echo(IntPtr self, long value) => (long)((ProbeQuadFlags)value);

        [UnmanagedCallersOnly]
        public static byte get_Octet(IntPtr self) => (byte)((ProbeWidths)Handles.Get(self)).Octet;

        [UnmanagedCallersOnly]
        public static void set_Octet(IntPtr self, byte value)
            => ((ProbeWidths)Handles.Get(self)).Octet = (ProbeOctet)value;

        [UnmanagedCallersOnly]
        public static int get_Word(IntPtr self) => (int)((ProbeWidths)Handles.Get(self)).Word;

        [UnmanagedCallersOnly]
        public static void set_Word(IntPtr self, int value) => ((ProbeWidths)Handles.Get(self)).Word = (ProbeWord)value;

        [UnmanagedCallersOnly]
        public static long get_Quad(IntPtr self) => (long)((ProbeWidths)Handles.Get(self)).Quad;

        [UnmanagedCallersOnly]
        public static void set_Quad(IntPtr self, long value)
            => ((ProbeWidths)Handles.Get(self)).Quad = (ProbeQuad)value;

        [UnmanagedCallersOnly]
        public static long get_QuadFlags(IntPtr self) => (long)((ProbeWidths)Handles.Get(self)).QuadFlags;

        [UnmanagedCallersOnly]
        public static void set_QuadFlags(IntPtr self, long value)
            => ((ProbeWidths)Handles.Get(self)).QuadFlags = (ProbeQuadFlags)value;
    }
}
