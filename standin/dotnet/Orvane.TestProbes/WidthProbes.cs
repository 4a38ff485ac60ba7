using System;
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

    /// <summary>The host of <see cref="ProbeOctet"/>: the seven enumeration delegates, values as byte.</summary>
    public static unsafe class ProbeOctetHost
    {
        [UnmanagedCallersOnly]
        public static int btp_TypeOf(IntPtr* type) { *type = Handles.New(typeof(ProbeOctet)); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, byte* result)
        {
            if (Variants.ReadHandle(value) is not ProbeOctet v) return 0;
            *result = (byte)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, byte* result)
        {
            try
            {
                *result = Convert.ToByte(Handles.Get(obj));
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(byte value, IntPtr* result) { *result = Handles.New((ProbeOctet)value); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, byte* result)
        {
            if (Handles.GetOrNull(obj) is not ProbeOctet v) return 0;
            *result = (byte)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj) => Handles.GetOrNull(obj) is ProbeOctet ? 1 : 0;

        [UnmanagedCallersOnly]
        public static int btp_GetType(byte value, IntPtr* result) { *result = Handles.New(typeof(ProbeOctet)); return 1; }
    }

    /// <summary>The host of <see cref="ProbeWord"/>: the seven enumeration delegates, values as int.</summary>
    public static unsafe class ProbeWordHost
    {
        [UnmanagedCallersOnly]
        public static int btp_TypeOf(IntPtr* type) { *type = Handles.New(typeof(ProbeWord)); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, int* result)
        {
            if (Variants.ReadHandle(value) is not ProbeWord v) return 0;
            *result = (int)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, int* result)
        {
            try
            {
                *result = Convert.ToInt32(Handles.Get(obj));
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(int value, IntPtr* result) { *result = Handles.New((ProbeWord)value); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, int* result)
        {
            if (Handles.GetOrNull(obj) is not ProbeWord v) return 0;
            *result = (int)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj) => Handles.GetOrNull(obj) is ProbeWord ? 1 : 0;

        [UnmanagedCallersOnly]
        public static int btp_GetType(int value, IntPtr* result) { *result = Handles.New(typeof(ProbeWord)); return 1; }
    }

    /// <summary>The host of <see cref="ProbeQuad"/>: the seven enumeration delegates, values as long.</summary>
    public static unsafe class ProbeQuadHost
    {
        [UnmanagedCallersOnly]
        public static int btp_TypeOf(IntPtr* type) { *type = Handles.New(typeof(ProbeQuad)); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, long* result)
        {
            if (Variants.ReadHandle(value) is not ProbeQuad v) return 0;
            *result = (long)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, long* result)
        {
            try
            {
                *result = Convert.ToInt64(Handles.Get(obj));
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(long value, IntPtr* result) { *result = Handles.New((ProbeQuad)value); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, long* result)
        {
            if (Handles.GetOrNull(obj) is not ProbeQuad v) return 0;
            *result = (long)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj) => Handles.GetOrNull(obj) is ProbeQuad ? 1 : 0;

        [UnmanagedCallersOnly]
        public static int btp_GetType(long value, IntPtr* result) { *result = Handles.New(typeof(ProbeQuad)); return 1; }
    }

    /// <summary>The host of <see cref="ProbeQuadFlags"/>: the seven enumeration delegates, values as long.</summary>
    public static unsafe class ProbeQuadFlagsHost
    {
        [UnmanagedCallersOnly]
        public static int btp_TypeOf(IntPtr* type) { *type = Handles.New(typeof(ProbeQuadFlags)); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastTo(VariantArg* value, long* result)
        {
            if (Variants.ReadHandle(value) is not ProbeQuadFlags v) return 0;
            *result = (long)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_ReInterpretObj(IntPtr obj, long* result)
        {
            try
            {
                *result = Convert.ToInt64(Handles.Get(obj));
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int btp_AsUniEnum(long value, IntPtr* result) { *result = Handles.New((ProbeQuadFlags)value); return 1; }

        [UnmanagedCallersOnly]
        public static int btp_CastAs(IntPtr obj, long* result)
        {
            if (Handles.GetOrNull(obj) is not ProbeQuadFlags v) return 0;
            *result = (long)v;
            return 1;
        }

        [UnmanagedCallersOnly]
        public static int btp_IsAssignable(IntPtr obj) => Handles.GetOrNull(obj) is ProbeQuadFlags ? 1 : 0;

        [UnmanagedCallersOnly]
        public static int btp_GetType(long value, IntPtr* result) { *result = Handles.New(typeof(ProbeQuadFlags)); return 1; }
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
        public static void set_Octet(IntPtr self, byte value) => ((ProbeWidths)Handles.Get(self)).Octet = (ProbeOctet)value;

        [UnmanagedCallersOnly]
        public static int get_Word(IntPtr self) => (int)((ProbeWidths)Handles.Get(self)).Word;

        [UnmanagedCallersOnly]
        public static void set_Word(IntPtr self, int value) => ((ProbeWidths)Handles.Get(self)).Word = (ProbeWord)value;

        [UnmanagedCallersOnly]
        public static long get_Quad(IntPtr self) => (long)((ProbeWidths)Handles.Get(self)).Quad;

        [UnmanagedCallersOnly]
        public static void set_Quad(IntPtr self, long value) => ((ProbeWidths)Handles.Get(self)).Quad = (ProbeQuad)value;

        [UnmanagedCallersOnly]
        public static long get_QuadFlags(IntPtr self) => (long)((ProbeWidths)Handles.Get(self)).QuadFlags;

        [UnmanagedCallersOnly]
        public static void set_QuadFlags(IntPtr self, long value) => ((ProbeWidths)Handles.Get(self)).QuadFlags = (ProbeQuadFlags)value;
    }
}
