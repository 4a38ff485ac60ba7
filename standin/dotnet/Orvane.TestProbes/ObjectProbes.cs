using System;
using System.Runtime.InteropServices;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>A class whose text, hash and equality the tests control: equal by value, hash = value.</summary>
    public class ProbeObject
    {
        public readonly int Value;

        public ProbeObject(int value) => Value = value;

        public override string ToString() => GetType().Name + "(" + Value + ")";

        public override int GetHashCode() => Value;

        public override bool Equals(object other) => other is ProbeObject p && p.GetType() == GetType()
            && p.Value == Value;
    }

    public class ProbeDerived : ProbeObject
    {
        public ProbeDerived(int value) : base(value) { }
    }

    /// <summary>Every System.Object operation throws.</summary>
    public sealed class ProbeFaulty
    {
        public override string ToString() => throw new InvalidOperationException("no text");

        public override int GetHashCode() => throw new InvalidOperationException("no hash");

        public override bool Equals(object other) => throw new InvalidOperationException("no equality");
    }

    /// <summary>A text that is null: ToString fails without raising.</summary>
    public sealed class ProbeSilent
    {
        public override string ToString() => null;
    }

    /// <summary>A struct: equal and hashed by value, as .NET does for structs.</summary>
    public struct ProbeValue
    {
        public int Value;

        public override string ToString() => "ProbeValue(" + Value + ")";
    }

    public sealed class ProbeUnregistered { }

    /// <summary>Registered only after a lookup of its type key found nothing.</summary>
    public sealed class ProbeLate { }

    public sealed class ProbeRefused { }

    public static class ProbeOuter
    {
        public sealed class Nested { }
    }

    /// <summary>Makes .NET objects for the wrapper tests and calls the type callbacks as .NET does.</summary>
    public static unsafe class ObjectProbes
    {
        private static object Make(int which, int value) => which switch
        {
            0 => new ProbeObject(value),
            1 => new ProbeDerived(value),
            2 => new ProbeFaulty(),
            3 => new ProbeSilent(),
            4 => new ProbeValue { Value = value },
            5 => new ProbeUnregistered(),
            6 => new ProbeLate(),
            7 => new ProbeRefused(),
            8 => new ProbeOuter.Nested(),
            _ => throw new ArgumentOutOfRangeException(nameof(which)),
        };

        /// <summary>A new handle that the caller owns.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr New(int which, int value)
        {
            try
            {
                return Handles.New(Make(which, value));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>A new handle (the caller owns it) to a new object of the library type named by its
        /// assembly-qualified UTF-8 name, made through its constructor without arguments, public or not.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr NewNamed(IntPtr utf8)
        {
            try
            {
                var type = Type.GetType(System.Runtime.InteropServices.Marshal.PtrToStringUTF8(utf8), true);
                return Handles.New(Activator.CreateInstance(type, true));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>What a message reader reads from its file, as a new bytes object; null with the
        /// error reported when the reader cannot read.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReaderContent(IntPtr handle)
        {
            try
            {
                return PyApi.NewBytes(Handles.Get<Orvane.Email.Mapi.MapiMessageReader>(handle).ReadContent());
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>The 64-bit type key that the interop side passes beside a handle: its type's handle.</summary>
        [UnmanagedCallersOnly]
        public static long TypeKey(IntPtr handle)
        {
            try
            {
                return Handles.Get(handle).GetType().TypeHandle.Value.ToInt64();
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        /// <summary>An entry of the static callback table, as .NET indexes it.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr StaticEntry(int table, int index) => ((IntPtr*)PyApi.StaticTables[table])[index];

        /// <summary>Calls a write-tpo callback; its result, a new reference, goes to the caller.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr WriteTpo(IntPtr fn, IntPtr handle, long key) =>
            ((delegate* unmanaged<IntPtr, long, IntPtr>)fn)(handle, key);

        /// <summary>Calls a try-write-tpo callback; on 1 the new reference is stored in result.</summary>
        [UnmanagedCallersOnly]
        public static int TryWriteTpo(IntPtr fn, IntPtr handle, long key, IntPtr* result) =>
            ((delegate* unmanaged<IntPtr, long, IntPtr*, int>)fn)(handle, key, result);
    }
}
