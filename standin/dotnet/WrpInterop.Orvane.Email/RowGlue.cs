using System;
using System.Collections.Generic;
using Orvane.Email.Mapi;

namespace Orvane.Lumvic.Interop
{
    /// <summary>
    /// The delegates of catalogue rows (one generated line each): the hooks, then the model's value
    /// of the row written into the out slot and status 1. ORVANE_STANDIN_QUIET_FAIL lists
    /// "Type::delegate" names (rows, and the catalogues' btp_TypeOf) that report failure (status 0)
    /// without raising, as a faulty library would, so that the reader's refusal can be seen.
    /// </summary>
    public static unsafe class RowGlue
    {
        private static readonly HashSet<string> s_quiet =
            Parse(Environment.GetEnvironmentVariable("ORVANE_STANDIN_QUIET_FAIL"));

        public static int Read(string owner, string name, int row, void* slot)
        {
            try
            {
                if (StandinHooks.On) StandinHooks.Enter(owner + "::" + name, "");
                if (QuietFail(owner + "::" + name)) return 0;
                switch (CatalogueRows.Row(owner, row))
                {
                    case long tag:
                        *(long*)slot = tag;
                        break;
                    case Guid id:
                        id.TryWriteBytes(new Span<byte>(slot, 16));
                        break;
                    case null:
                        *(IntPtr*)slot = IntPtr.Zero;
                        break;
                    case object o:
                        *(IntPtr*)slot = Handles.New(o);
                        break;
                }
                return 1;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }

        /// <summary>Whether the named delegate is to report failure without raising.</summary>
        public static bool QuietFail(string name) => s_quiet != null && s_quiet.Contains(name);

        private static HashSet<string> Parse(string list)
        {
            if (string.IsNullOrEmpty(list)) return null;
            return new HashSet<string>(list.Split(',', StringSplitOptions.RemoveEmptyEntries |
                                                       StringSplitOptions.TrimEntries),
                                       StringComparer.Ordinal);
        }
    }
}
