using System;

namespace Orvane.Lumvic.Generic
{
    /// <summary>
    /// A fault that tests arm for the next call of one generic delegate: before its work (an
    /// exception reported, nothing stored), after it without an error (only the result replaced),
    /// after it with an error (the work done, then an exception reported), or instead of it without
    /// an error (nothing stored, the code returned).
    /// </summary>
    internal static class GenericFaults
    {
        public const int RaiseBefore = 0, CodeAfter = 1, RaiseAfter = 2, SkipSilently = 3;
        private static string s_name;
        private static int s_code, s_mode;

        public static void Arm(string name, int code, int mode)
        {
            s_name = name;
            s_code = code;
            s_mode = mode;
        }

        /// <summary>True, with the code to return, when the armed fault strikes before the work.</summary>
        public static bool Before(string name, out int code)
        {
            code = s_code;
            if (s_name != name || (s_mode != RaiseBefore && s_mode != SkipSilently))
                return false;
            s_name = null;
            if (s_mode == RaiseBefore)
                Raise(name);
            return true;
        }

        /// <summary>The result to return after the work.</summary>
        public static int After(string name, int result)
        {
            if (s_name != name)
                return result;
            s_name = null;
            if (s_mode == RaiseAfter)
                Raise(name);
            return s_code;
        }

        private static void Raise(string name) =>
            Orvane.Lumvic.Interop.PyApi.Report(new InvalidOperationException("injected fault in " + name));
    }
}
