using System;
using System.Globalization;
using System.Linq;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>
    /// Echo probes for the value callbacks: Python values read into .NET's own types and .NET
    /// values written back, so that each conversion is checked against .NET itself.
    /// Every probe returns a new reference, or null with the Python error left pending.
    /// </summary>
    public static unsafe class ValueProbes
    {
        private static readonly CultureInfo Inv = CultureInfo.InvariantCulture;
        private static readonly delegate* unmanaged<IntPtr> PyErrOccurred =
            (delegate* unmanaged<IntPtr>)NativeLibrary.GetExport(NativeLibrary.GetMainProgramHandle(),
                "PyErr_Occurred");

        private static IntPtr Guard(Func<IntPtr> body)
        {
            try
            {
                return body();
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        private static object ReadVariant(IntPtr obj, int kind)
        {
            var v = new VariantArg { Kind = kind, Value = obj };
            object value = Variants.Read(&v);
            // The bool and GUID readers answer without a status; their error shows as pending.
            if (PyErrOccurred() != IntPtr.Zero)
                throw new PythonErrorPending();
            return value;
        }

        /// <summary>.NET's description of the value it read from obj as a variant of kind.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr Describe(IntPtr obj, int kind) =>
            Guard(() => PyApi.NewStr(DescribeValue(ReadVariant(obj, kind))));

        /// <summary>Reads obj as a variant of kind and writes the .NET value back.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr Echo(IntPtr obj, int kind) => Guard(() => PyValues.Write(ReadVariant(obj, kind)));

        /// <summary>Parses text as a .NET value of the named type and writes it to Python.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr Make(IntPtr type, IntPtr text) =>
            Guard(() => PyValues.Write(Parse(PyValues.ReadString(type), PyValues.ReadString(text))));

        /// <summary>The description of a value that .NET parsed itself, to compare with Describe.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr DescribeParsed(IntPtr type, IntPtr text) =>
            Guard(() => PyApi.NewStr(DescribeValue(Parse(PyValues.ReadString(type), PyValues.ReadString(text)))));

        /// <summary>A datetime.timezone from the timezone writer; name None gives no name.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr MakeTimeZone(IntPtr name, long offsetTicks, int named) =>
            Guard(() => PyValues.WriteTimeZone(named != 0 ? PyValues.ReadString(name) : null,
                TimeSpan.FromTicks(offsetTicks)));

        /// <summary>Whether the words of decimal.GetBits decode to the same decimal, bit for bit.</summary>
        [UnmanagedCallersOnly]
        public static int DecimalWordsRoundTrip(IntPtr text)
        {
            try
            {
                decimal d = decimal.Parse(PyValues.ReadString(text), NumberStyles.Float, Inv);
                int* words = stackalloc int[4];
                decimal.GetBits(d, new Span<int>(words, 4));
                decimal back = PyValues.DecimalFromWords(words);
                return decimal.GetBits(back).SequenceEqual(decimal.GetBits(d)) && back == d ? 1 : 0;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return -1;
            }
        }

        /// <summary>
        /// Calls the read callback of kind on obj with outputs preset to a pattern, and gives
        /// "status|outputs|error": the error is taken, so none is left pending.
        /// </summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReadRaw(IntPtr obj, int kind) => Guard(() => PyApi.NewStr(ReadRawText(obj, kind)));

        private static string ReadRawText(IntPtr obj, int kind)
        {
            var read = (IntPtr*)PyApi.StaticTables[0];
            const byte Pattern = 0x5a;
            byte* output = stackalloc byte[32];
            new Span<byte>(output, 32).Fill(Pattern);
            string status, outputs;
            switch (kind)
            {
                case 3:
                {
                    var s = (PyStringArg*)output;
                    status = ((delegate* unmanaged<IntPtr, PyStringArg*, int>)read[0])(obj, s).ToString(Inv);
                    outputs = s->Length + ":" + s->Width;
                    break;
                }
                case 4:
                {
                    var buffers = (IntPtr*)PyApi.StaticTables[2];
                    byte* view = stackalloc byte[((delegate* unmanaged<int>)buffers[0])()];
                    ((delegate* unmanaged<byte*, void>)buffers[1])(view);
                    var info = (PyBytesArg*)output;
                    status = ((delegate* unmanaged<IntPtr, byte*, PyBytesArg*, int>)buffers[2])(obj, view, info)
                        .ToString(Inv);
                    outputs = info->Acquired + ":" + info->Length;
                    if (info->Acquired == 1)
                        ((delegate* unmanaged<byte*, void>)buffers[3])(view);
                    break;
                }
                case 5:
                    status = ((delegate* unmanaged<IntPtr, byte>)read[1])(obj).ToString(Inv);
                    outputs = "";
                    break;
                case 14:
                    ((delegate* unmanaged<IntPtr, byte*, void>)read[10])(obj, output);
                    status = "";
                    outputs = Convert.ToHexString(new ReadOnlySpan<byte>(output, 16)).ToLowerInvariant();
                    break;
                default:
                {
                    int index =
                        kind switch { 6 => 2, 7 => 3, 8 => 4, 9 => 5, 10 => 6, 11 => 7, 12 => 8, 13 => 9, _ => -1 };
                    if (index < 0)
                        throw new ArgumentOutOfRangeException(nameof(kind));
                    status = ((delegate* unmanaged<IntPtr, byte*, int>)read[index])(obj, output).ToString(Inv);
                    // Decimals are four 32-bit words, datetimes and times two 64-bit words, the rest one.
                    outputs = kind is 8 or 9
                        ? string.Join(",", Enumerable.Range(0, 4).Select(i => ((uint*)output)[i].ToString("x8")))
                        : string.Join(",", Enumerable.Range(0, kind is 10 or 12 ? 2 : 1)
                            .Select(i => ((long*)output)[i].ToString(Inv)));
                    break;
                }
            }
            string error = PyErrOccurred() != IntPtr.Zero ? ProbeErrors.LastLine(PyApi.TakePythonError(out _)) ?? "?"
                : "-";
            return status + "|" + outputs + "|" + error;
        }

        private static object Parse(string type, string text)
        {
            switch (type)
            {
                case "string": return text;
                case "char": return (char)ushort.Parse(text, NumberStyles.HexNumber, Inv);
                case "bytes": return Convert.FromHexString(text);
                case "bool": return bool.Parse(text);
                case "sbyte": return sbyte.Parse(text, Inv);
                case "byte": return byte.Parse(text, Inv);
                case "int16": return short.Parse(text, Inv);
                case "uint16": return ushort.Parse(text, Inv);
                case "int32": return int.Parse(text, Inv);
                case "uint32": return uint.Parse(text, Inv);
                case "int64": return long.Parse(text, Inv);
                case "uint64": return ulong.Parse(text, Inv);
                case "single": return float.Parse(text, Inv);
                case "double": return double.Parse(text, Inv);
                case "decimal": return decimal.Parse(text, NumberStyles.Float, Inv);
                case "datetime": return DateTime.SpecifyKind(DateTime.Parse(text, Inv), DateTimeKind.Unspecified);
                case "datetime-utc": return DateTime.SpecifyKind(DateTime.Parse(text, Inv), DateTimeKind.Utc);
                case "datetime-local": return DateTime.SpecifyKind(DateTime.Parse(text, Inv), DateTimeKind.Local);
                case "datetimeoffset": return DateTimeOffset.Parse(text, Inv);
                case "timespan": return new TimeSpan(long.Parse(text, Inv));
                case "guid": return Guid.Parse(text);
                default: throw new ArgumentException("unknown value type " + type);
            }
        }

        private static string DescribeValue(object value)
        {
            switch (value)
            {
                case null: return "null";
                case string s: return "String:" + string.Join(" ", s.Select(c => ((int)c).ToString("x4")));
                case byte[] b: return "Byte[]:" + Convert.ToHexString(b).ToLowerInvariant();
                case double d: return "Double:" + BitConverter.DoubleToInt64Bits(d).ToString("x16");
                case decimal m:
                    return "Decimal:" + m.ToString(Inv) + "|"
                        + string.Join(",", decimal.GetBits(m).Select(w => w.ToString("x8")));
                case DateTime t: return "DateTime:" + t.Kind + ":" + t.Ticks.ToString(Inv);
                case DateTimeOffset t:
                    return "DateTimeOffset:" + t.Ticks.ToString(Inv) + ":" + t.Offset.Ticks.ToString(Inv);
                case TimeSpan t: return "TimeSpan:" + t.Ticks.ToString(Inv);
                case Guid g: return "Guid:" + g.ToString("D");
                case IFormattable f: return value.GetType().Name + ":" + f.ToString(null, Inv);
                default: return value.GetType().Name + ":" + value;
            }
        }
    }
}
