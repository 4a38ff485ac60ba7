using System;
using System.Text;

namespace Orvane.Lumvic.Interop
{
    /// <summary>The native records that cross the boundary, laid out as the module lays them out.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct PyStringArg
    {
        public int Length;   // code points, -1 for None
        public int Width;    // 1, 2 or 4 bytes per code point
        public void* Data;   // the Python string's own characters
    }

    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct VariantArg
    {
        public int Kind;
        public IntPtr Value;
    }

    /// <summary>
    /// The callbacks and tables that the Python module hands over at start-up. .NET reaches
    /// Python only through them, and only on the thread that is inside a call from Python.
    /// </summary>
    public static unsafe class PyApi
    {
        internal static delegate* unmanaged<IntPtr, IntPtr, void> ExceptionCallback;
        internal static delegate* unmanaged<IntPtr*, PyStringArg*, int> CatchAndClearCallback;
        internal static delegate* unmanaged<char*, int, IntPtr> U16Builder;
        internal static delegate* unmanaged<char*, int, IntPtr> StrBuilder;
        internal static delegate* unmanaged<char*, int, IntPtr> UnraisableStrBuilder;
        internal static delegate* unmanaged<byte*, int, IntPtr> BytesBuilder;
        internal static IntPtr* ObjApi;          // None, add a reference, release a reference
        internal static IntPtr* StaticTables;    // nine sub-tables
        internal static IntPtr* GenericTables;   // generic callback groups
        /// <summary>A new Python str, or IntPtr.Zero with a Python error pending.</summary>
        public static IntPtr NewStr(string s)
        {
            fixed (char* p = s)
                return StrBuilder(p, s.Length);
        }

        /// <summary>A new Python str, or None for a null string.</summary>
        public static IntPtr NewStrOrNone(string s) => s == null ? None() : NewStr(s);

        /// <summary>The bytes of a byte-array parameter; null for None.</summary>
        public static byte[] ReadBytes(PyBytesArg* arg)
        {
            if (arg->Length < 0)
                return null;
            return new ReadOnlySpan<byte>(arg->Data, arg->Length).ToArray();
        }

        /// <summary>A native UTF-16 string object that the native caller owns.</summary>
        public static IntPtr NewU16(string s)
        {
            fixed (char* p = s)
                return U16Builder(p, s.Length);
        }

        public static IntPtr NewBytes(byte[] data)
        {
            fixed (byte* p = data)
                return BytesBuilder(p, data.Length);
        }

        public static IntPtr None() => ((delegate* unmanaged<IntPtr>)ObjApi[0])();

        public static void IncRef(IntPtr o) => ((delegate* unmanaged<IntPtr, void>)ObjApi[1])(o);

        public static void DecRef(IntPtr o) => ((delegate* unmanaged<IntPtr, void>)ObjApi[2])(o);

        /// <summary>Raises the exception in Python as "Proxy error(type): message".</summary>
        public static void Report(Exception e)
        {
            if (ExceptionCallback == null || UnraisableStrBuilder == null || e is PythonErrorPending)
                return;
            string kind = e.GetType().FullName ?? "System.Exception";
            string text = e.Message ?? string.Empty;
            IntPtr first, second;
            fixed (char* p = kind)
                first = UnraisableStrBuilder(p, kind.Length);
            fixed (char* p = text)
                second = UnraisableStrBuilder(p, text.Length);
            ExceptionCallback(first, second);
        }

        /// <summary>Takes the pending Python error as text; null when none is pending.</summary>
        public static string TakePythonError(out int status)
        {
            IntPtr obj = IntPtr.Zero;
            PyStringArg view = default;
            status = CatchAndClearCallback(&obj, &view);
            if (status != 0)
                return null;
            string text = Decode(view);
            DecRef(obj);
            return text;
        }

        public static string Decode(PyStringArg view)
        {
            if (view.Length < 0)
                return null;
            switch (view.Width)
            {
                case 1:
                    return Encoding.Latin1.GetString((byte*)view.Data, view.Length);
                case 2:
                    return new string((char*)view.Data, 0, view.Length);
                case 4:
                    return DecodeUcs4((int*)view.Data, view.Length);
                default:
                    throw new ArgumentException("unknown character width " + view.Width);
            }
        }

        // Code point by code point: a lone surrogate stays as it is, which a UTF-32 decoder would replace.
        private static string DecodeUcs4(int* points, int length)
        {
            var text = new StringBuilder(length);
            for (int i = 0; i < length; i++)
            {
                int cp = points[i];
                if (cp < 0x10000)
                {
                    text.Append((char)cp);
                    continue;
                }
                cp -= 0x10000;
                text.Append((char)(0xD800 + (cp >> 10))).Append((char)(0xDC00 + (cp & 0x3FF)));
            }
            return text.ToString();
        }
    }
}
