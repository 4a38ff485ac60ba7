using System;

namespace Orvane.Lumvic.Interop
{
    /// <summary>A byte-array view of a Python bytes-like object, filled by the buffer callbacks.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct PyBytesArg
    {
        public int Acquired;  // 1 when the view must be released
        public int Length;    // -1 for None
        public void* Data;
    }

    /// <summary>A Python error is already set; the caller finds it when the delegate returns.</summary>
    public sealed class PythonErrorPending : Exception
    {
        public PythonErrorPending() : base("a Python error is pending") { }
    }

    /// <summary>
    /// Python values read into .NET values and .NET values written as new Python objects, through
    /// the read, write and buffer sub-tables of the static callback table.
    /// </summary>
    public static unsafe class PyValues
    {
        private const int ReadTable = 0, WriteTable = 1, BufferTable = 2;
        private const long TicksMask = (1L << 62) - 1;

        private static IntPtr Entry(int table, int index) => ((IntPtr*)PyApi.StaticTables[table])[index];
        private static IntPtr Reader(int index) => Entry(ReadTable, index);
        private static IntPtr Writer(int index) => Entry(WriteTable, index);

        private static void Check(int status)
        {
            if (status == 0)
                throw new PythonErrorPending();
        }

        private static IntPtr Check(IntPtr made)
        {
            if (made == IntPtr.Zero)
                throw new PythonErrorPending();
            return made;
        }

        // ---- reading ---------------------------------------------------------------------

        /// <summary>The .NET value of a Python object held as a variant of kinds 3 to 14.</summary>
        public static object Read(VariantArg* v)
        {
            IntPtr o = v->Value;
            switch (v->Kind)
            {
                case 3: return ReadString(o);
                case 4: return ReadBytes(o);
                case 5: return ReadBool(o);
                case 6: return ReadInteger(o);
                case 7: return ReadDouble(o);
                case 8: return ReadDecimal(o, 4);
                case 9: return ReadDecimal(o, 5);
                case 10: return ReadClock(o, 6);
                case 11: return ReadDate(o);
                case 12: return ReadClock(o, 8);
                case 13: return ReadTimeSpan(o);
                case 14: return ReadGuid(o);
                default: throw new NotSupportedException("variant kind " + v->Kind + " is not readable here");
            }
        }

        public static string ReadString(IntPtr o)
        {
            PyStringArg s;
            Check(((delegate* unmanaged<IntPtr, PyStringArg*, int>)Reader(0))(o, &s));
            return PyApi.Decode(s);
        }

        /// <summary>Copies a bytes-like object through a buffer view that .NET allocates.</summary>
        public static byte[] ReadBytes(IntPtr o)
        {
            int size = ((delegate* unmanaged<int>)Entry(BufferTable, 0))();
            byte* view = stackalloc byte[size];
            ((delegate* unmanaged<byte*, void>)Entry(BufferTable, 1))(view);
            PyBytesArg info;
            int status = ((delegate* unmanaged<IntPtr, byte*, PyBytesArg*, int>)Entry(BufferTable, 2))(o, view, &info);
            try
            {
                Check(status);
                return new ReadOnlySpan<byte>(info.Data, info.Length).ToArray();
            }
            finally
            {
                if (info.Acquired == 1)
                    ((delegate* unmanaged<byte*, void>)Entry(BufferTable, 3))(view);
            }
        }

        /// <summary>The truth value; a failed truth test reads false and leaves its error pending.</summary>
        public static bool ReadBool(IntPtr o) => ((delegate* unmanaged<IntPtr, byte>)Reader(1))(o) != 0;

        /// <summary>An int, long or ulong, the narrowest that holds the value.</summary>
        public static object ReadInteger(IntPtr o)
        {
            long value;
            int tier = ((delegate* unmanaged<IntPtr, long*, int>)Reader(2))(o, &value);
            Check(tier);
            return tier switch { 1 => (object)(int)value, 2 => value, _ => (ulong)value };
        }

        public static double ReadDouble(IntPtr o)
        {
            double value;
            Check(((delegate* unmanaged<IntPtr, double*, int>)Reader(3))(o, &value));
            return value;
        }

        private static decimal ReadDecimal(IntPtr o, int reader)
        {
            int* words = stackalloc int[4];
            Check(((delegate* unmanaged<IntPtr, int*, int>)Reader(reader))(o, words));
            return DecimalFromWords(words);
        }

        /// <summary>A datetime or time: a DateTime without an offset, a DateTimeOffset with one.</summary>
        private static object ReadClock(IntPtr o, int reader)
        {
            long* words = stackalloc long[2];
            int status = ((delegate* unmanaged<IntPtr, long*, int>)Reader(reader))(o, words);
            Check(status);
            if (status == 1)
                return DateTimeFromWord(words[0]);
            return new DateTimeOffset(words[0] & TicksMask, TimeSpan.FromTicks(words[1]));
        }

        public static DateTime ReadDate(IntPtr o)
        {
            long word;
            Check(((delegate* unmanaged<IntPtr, long*, int>)Reader(7))(o, &word));
            return DateTimeFromWord(word);
        }

        public static TimeSpan ReadTimeSpan(IntPtr o)
        {
            long ticks;
            Check(((delegate* unmanaged<IntPtr, long*, int>)Reader(9))(o, &ticks));
            return new TimeSpan(ticks);
        }

        /// <summary>The GUID; a failure reads as the empty GUID and leaves its error pending.</summary>
        public static Guid ReadGuid(IntPtr o)
        {
            byte* bytes = stackalloc byte[16];
            ((delegate* unmanaged<IntPtr, byte*, void>)Reader(10))(o, bytes);
            return new Guid(new ReadOnlySpan<byte>(bytes, 16));
        }

        // ---- writing ---------------------------------------------------------------------

        /// <summary>A new Python object for a .NET value.</summary>
        public static IntPtr Write(object value)
        {
            switch (value)
            {
                case null: return PyApi.None();
                case string s: return Check(PyApi.NewStr(s));
                case byte[] b: return Check(PyApi.NewBytes(b));
                case bool b: return Check(((delegate* unmanaged<byte, IntPtr>)Writer(1))((byte)(b ? 1 : 0)));
                case sbyte i: return WriteInt32(i);
                case short i: return WriteInt32(i);
                case int i: return WriteInt32(i);
                case byte u: return WriteUInt32(u);
                case ushort u: return WriteUInt32(u);
                case uint u: return WriteUInt32(u);
                case long l: return Check(((delegate* unmanaged<long, IntPtr>)Writer(4))(l));
                case ulong u: return Check(((delegate* unmanaged<ulong, IntPtr>)Writer(5))(u));
                case float f: return WriteDouble(f);
                case double d: return WriteDouble(d);
                case decimal m: return WriteDecimal(m);
                case DateTime t: return WriteDateTime(t);
                case DateTimeOffset t: return WriteDateTimeOffset(t);
                case TimeSpan t: return Check(((delegate* unmanaged<long, IntPtr>)Writer(10))(t.Ticks));
                case Guid g: return WriteGuid(g);
                case char c: return Check(((delegate* unmanaged<ushort, IntPtr>)Writer(13))(c));
                default: throw new NotSupportedException("no Python form for " + value.GetType().FullName);
            }
        }

        private static IntPtr WriteInt32(int i) => Check(((delegate* unmanaged<int, IntPtr>)Writer(2))(i));

        private static IntPtr WriteUInt32(uint u) => Check(((delegate* unmanaged<uint, IntPtr>)Writer(3))(u));

        private static IntPtr WriteDouble(double d) => Check(((delegate* unmanaged<double, IntPtr>)Writer(6))(d));

        private static IntPtr WriteDecimal(decimal m)
        {
            int* words = stackalloc int[4];
            decimal.GetBits(m, new Span<int>(words, 4));
            return Check(((delegate* unmanaged<int*, IntPtr>)Writer(7))(words));
        }

        /// <summary>The value with its kind, and for local times the offset of that moment.</summary>
        private static IntPtr WriteDateTime(DateTime t)
        {
            long* words = stackalloc long[2];
            words[0] = DateTimeWord(t);
            words[1] = t.Kind == DateTimeKind.Local ? TimeZoneInfo.Local.GetUtcOffset(t).Ticks : 0;
            return Check(((delegate* unmanaged<long*, IntPtr>)Writer(8))(words));
        }

        private static IntPtr WriteDateTimeOffset(DateTimeOffset t)
        {
            long* words = stackalloc long[2];
            words[0] = t.Ticks;
            words[1] = t.Offset.Ticks;
            return Check(((delegate* unmanaged<long*, IntPtr>)Writer(9))(words));
        }

        private static IntPtr WriteGuid(Guid g)
        {
            byte* bytes = stackalloc byte[16];
            g.TryWriteBytes(new Span<byte>(bytes, 16));
            return Check(((delegate* unmanaged<byte*, IntPtr>)Writer(12))(bytes));
        }

        /// <summary>A fixed-offset datetime.timezone; a null name gives an unnamed zone.</summary>
        public static IntPtr WriteTimeZone(string name, TimeSpan offset)
        {
            var make = (delegate* unmanaged<char*, int, long, IntPtr>)Writer(11);
            fixed (char* p = name)
                return Check(make(p, name == null ? -1 : name.Length, offset.Ticks));
        }

        // ---- exchange forms ----------------------------------------------------------------

        /// <summary>lo, mid, hi, flags: the words that decimal.GetBits gives.</summary>
        public static decimal DecimalFromWords(int* words) => new decimal(new ReadOnlySpan<int>(words, 4));

        /// <summary>Ticks in bits 0-61, the kind (0 unspecified, 1 UTC, 2 local) in bits 62-63.</summary>
        public static long DateTimeWord(DateTime t) => t.Ticks | ((long)t.Kind << 62);

        public static DateTime DateTimeFromWord(long word)
        {
            long kind = (long)((ulong)word >> 62);
            var k = kind == 0 ? DateTimeKind.Unspecified : kind == 1 ? DateTimeKind.Utc : DateTimeKind.Local;
            return new DateTime(word & TicksMask, k);
        }
    }
}
