using System;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>Keeps one nullable value of each value kind; every value starts absent.</summary>
    public class ProbeNullables
    {
        public bool? Flag { get; set; }
        public int? Count { get; set; }
        public long? Big { get; set; }
        public double? Ratio { get; set; }
        public DateTime? When { get; set; }
        public Guid? Key { get; set; }
    }

    /// <summary>The host of <see cref="ProbeNullables"/>: a has-value flag crosses beside each value.</summary>
    public static unsafe class ProbeNullablesHost
    {
        static ProbeNullables Of(IntPtr self) => (ProbeNullables)Handles.Get(self);

        // The flag is written first; an absent value crosses as its zero value.
        static T Put<T>(T? value, int* has) where T : struct
        {
            *has = value.HasValue ? 1 : 0;
            return value.GetValueOrDefault();
        }

        static void PutWhen(DateTime? value, int* has, long* buffer)
        {
            var v = Put(value, has);
            buffer[0] = PyValues.DateTimeWord(v);
            buffer[1] = v.Kind == DateTimeKind.Local ? TimeZoneInfo.Local.GetUtcOffset(v).Ticks : 0;
        }

        [UnmanagedCallersOnly]
        public static IntPtr ctor_000_ProbeNullables() => Handles.New(new ProbeNullables());

        [UnmanagedCallersOnly]
        public static byte call_000_Echo(IntPtr self, int has, byte value, int* hasOut) =>
            (byte)(Put(has != 0 ? value != 0 : (bool?)null, hasOut) ? 1 : 0);

        [UnmanagedCallersOnly]
        public static int call_001_Echo(IntPtr self, int has, int value, int* hasOut) =>
            Put(has != 0 ? value : (int?)null, hasOut);

        [UnmanagedCallersOnly]
        public static void call_002_Echo(IntPtr self, int has, long value, int* hasOut, long* buffer) =>
            PutWhen(has != 0 ? PyValues.DateTimeFromWord(value) : null, hasOut, buffer);

        [UnmanagedCallersOnly]
        public static byte get_Flag(IntPtr self, int* has) => (byte)(Put(Of(self).Flag, has) ? 1 : 0);

        [UnmanagedCallersOnly]
        public static void set_Flag(IntPtr self, int has, byte value) => Of(self).Flag = has != 0 ? value != 0 : null;

        [UnmanagedCallersOnly]
        public static int get_Count(IntPtr self, int* has) => Put(Of(self).Count, has);

        [UnmanagedCallersOnly]
        public static void set_Count(IntPtr self, int has, int value) => Of(self).Count = has != 0 ? value : null;

        [UnmanagedCallersOnly]
        public static long get_Big(IntPtr self, int* has) => Put(Of(self).Big, has);

        [UnmanagedCallersOnly]
        public static void set_Big(IntPtr self, int has, long value) => Of(self).Big = has != 0 ? value : null;

        [UnmanagedCallersOnly]
        public static double get_Ratio(IntPtr self, int* has) => Put(Of(self).Ratio, has);

        [UnmanagedCallersOnly]
        public static void set_Ratio(IntPtr self, int has, double value) => Of(self).Ratio = has != 0 ? value : null;

        [UnmanagedCallersOnly]
        public static void get_When(IntPtr self, int* has, long* buffer) => PutWhen(Of(self).When, has, buffer);

        [UnmanagedCallersOnly]
        public static void set_When(IntPtr self, int has, long value) =>
            Of(self).When = has != 0 ? PyValues.DateTimeFromWord(value) : null;

        [UnmanagedCallersOnly]
        public static void get_Key(IntPtr self, int* has, byte* buffer) =>
            Put(Of(self).Key, has).TryWriteBytes(new Span<byte>(buffer, 16));

        [UnmanagedCallersOnly]
        public static void set_Key(IntPtr self, int has, byte* value) =>
            Of(self).Key = has != 0 ? new Guid(new ReadOnlySpan<byte>(value, 16)) : null;
    }
}
