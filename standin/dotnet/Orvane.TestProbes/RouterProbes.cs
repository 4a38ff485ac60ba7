using System;
using System.Runtime.InteropServices;
using Orvane.Email;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>A class with a large overload group of the kind the client classes have: twelve forms
    /// of two arguments each, told apart by the arguments' types alone. Each form answers its own
    /// number, so a call shows where it was routed.</summary>
    public class ProbeRouter
    {
    }

    /// <summary>The host of ProbeRouter: its constructor, the twelve forms of pick, a method of four
    /// arguments, a string getter and a type query whose outcome the tests choose.</summary>
    public static unsafe class ProbeRouterHost
    {
        // How get_Silent and btp_TypeOf answer: 0 as usual, 1 a failure without an error, 2 a
        // failure with one.
        public static int Mode;

        [UnmanagedCallersOnly]
        public static void SetMode(int mode) => Mode = mode;

        static ProbeRouter Self(IntPtr self) => (ProbeRouter)Handles.Get(self);

        static string Text(IntPtr value) => PyApi.Decode(*(PyStringArg*)value);

        [UnmanagedCallersOnly]
        public static IntPtr ctor_000_ProbeRouter()
        {
            try
            {
                return Handles.New(new ProbeRouter());
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        // pick(MailPriority, str), (bool, str), (float, str), (bytes, str), (MailAddress, str),
        // (int, str), (str, MailPriority), (str, bool), (str, int), (str, MailMessage), (str, long),
        // (str, str): each reads its arguments and answers its number.
        [UnmanagedCallersOnly]
        public static int call_000_Pick(IntPtr self, int a, IntPtr b)
        {
            try
            {
                Self(self);
                _ = (MailPriority)a; Text(b);
                return 0;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_001_Pick(IntPtr self, byte a, IntPtr b)
        {
            try
            {
                Self(self);
                Text(b);
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_002_Pick(IntPtr self, double a, IntPtr b)
        {
            try
            {
                Self(self);
                Text(b);
                return 2;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_003_Pick(IntPtr self, IntPtr a, IntPtr b)
        {
            try
            {
                Self(self);
                Text(b);
                return 3;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_004_Pick(IntPtr self, IntPtr a, IntPtr b)
        {
            try
            {
                Self(self);
                _ = ((MailAddress)Handles.GetOrNull(a))?.Address; Text(b);
                return 4;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_005_Pick(IntPtr self, int a, IntPtr b)
        {
            try
            {
                Self(self);
                Text(b);
                return 5;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_006_Pick(IntPtr self, IntPtr a, int b)
        {
            try
            {
                Self(self);
                Text(a); _ = (MailPriority)b;
                return 6;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_007_Pick(IntPtr self, IntPtr a, byte b)
        {
            try
            {
                Self(self);
                Text(a);
                return 7;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_008_Pick(IntPtr self, IntPtr a, int b)
        {
            try
            {
                Self(self);
                Text(a);
                return 8;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_009_Pick(IntPtr self, IntPtr a, IntPtr b)
        {
            try
            {
                Self(self);
                Text(a); _ = ((MailMessage)Handles.GetOrNull(b))?.Subject;
                return 9;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_010_Pick(IntPtr self, IntPtr a, long b)
        {
            try
            {
                Self(self);
                Text(a);
                return 10;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static int call_011_Pick(IntPtr self, IntPtr a, IntPtr b)
        {
            try
            {
                Self(self);
                Text(a); Text(b);
                return 11;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        // mix(text, count, flag, priority): the length of text plus count, doubled when flag is set,
        // plus the priority's value.
        [UnmanagedCallersOnly]
        public static int call_000_Mix(IntPtr self, IntPtr text, int count, byte flag, int priority)
        {
            try
            {
                Self(self);
                int n = (Text(text)?.Length ?? 0) + count;
                return (flag != 0 ? 2 * n : n) + (int)(MailPriority)priority;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        [UnmanagedCallersOnly]
        public static IntPtr get_Silent(IntPtr self)
        {
            try
            {
                Self(self);
                if (Mode == 1) return IntPtr.Zero;
                if (Mode == 2) throw new InvalidOperationException("silent getter failed");
                return PyApi.NewStr("heard");
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        [UnmanagedCallersOnly]
        public static int btp_TypeOf(IntPtr* type)
        {
            try
            {
                if (Mode == 1) return 0;
                if (Mode == 2) throw new InvalidOperationException("type query failed");
                *type = Handles.New(typeof(ProbeRouter));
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
