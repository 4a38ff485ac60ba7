using System;
using System.Collections.Generic;

namespace Orvane.Lumvic.Interop
{
    /// <summary>
    /// What every generated delegate does first, when asked: append "Type::delegate(kinds)" to the
    /// call log, and throw when ORVANE_STANDIN_THROW names it. Off, the delegates pay one static
    /// bool check (On).
    /// </summary>
    public static class StandinHooks
    {
        /// <summary>True while the log is on or some delegate is to throw.</summary>
        public static bool On;

        private static readonly object s_lock = new();
        private static readonly List<string> s_log = new();
        private static bool s_logging;
        private static HashSet<string> s_throw;

        static StandinHooks()
        {
            string log = Environment.GetEnvironmentVariable("ORVANE_STANDIN_CALL_LOG");
            s_logging = !string.IsNullOrEmpty(log) && log != "0";
            SetThrowing(Environment.GetEnvironmentVariable("ORVANE_STANDIN_THROW"));
        }

        /// <summary>Called by a delegate when On; kinds lists its arguments, a variant's with its kind.</summary>
        public static void Enter(string name, string kinds)
        {
            if (s_logging)
            {
                lock (s_lock)
                    s_log.Add(name + "(" + kinds + ")");
            }
            HashSet<string> failing = s_throw;
            if (failing != null &&
                (failing.Contains(name) || failing.Contains("*" + name.Substring(name.IndexOf(':')))))
                throw new InvalidOperationException(name + " fails as ORVANE_STANDIN_THROW asks");
        }

        public static void SetLogging(bool on)
        {
            s_logging = on;
            Refresh();
        }

        /// <summary>"Type::delegate[,...]" ("*::delegate" for every type); empty or null for none.</summary>
        public static void SetThrowing(string list)
        {
            HashSet<string> names = null;
            foreach (string item in (list ?? "").Split(',', StringSplitOptions.RemoveEmptyEntries |
                                                            StringSplitOptions.TrimEntries))
                (names ??= new HashSet<string>(StringComparer.Ordinal)).Add(item);
            s_throw = names;
            Refresh();
        }

        /// <summary>The log's entries, one a line, and the log emptied when clear is set.</summary>
        public static string Read(bool clear)
        {
            lock (s_lock)
            {
                string text = string.Join("\n", s_log);
                if (clear)
                    s_log.Clear();
                return text;
            }
        }

        private static void Refresh() => On = s_logging || s_throw != null;
    }
}
