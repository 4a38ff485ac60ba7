using System;
using System.Runtime.InteropServices;
using Orvane.Email.Clients;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>
    /// What the reply bounds say of a server's bytes given in pieces, as the wire library's reads cut them.
    /// </summary>
    public static unsafe class BoundsProbes
    {
        /// <summary>
        /// Feeds the IMAP bounds the bytes, cut before each of the ascending offsets in cuts, and gives a new
        /// Python str: "ok", or the failure that stopped them.
        /// </summary>
        [UnmanagedCallersOnly]
        public static IntPtr ImapVerdict(byte* data, int length, int* cuts, int count)
        {
            try
            {
                var bytes = new ReadOnlySpan<byte>(data, length).ToArray();
                var bounds = new ImapReplyBounds(60_000, ReplyBounds.DefaultMaxMessageSize);
                string said = "ok";
                try
                {
                    int start = 0;
                    for (int i = 0; i <= count; i++)
                    {
                        int end = i < count ? cuts[i] : length;
                        bounds.Server(bytes, start, end - start);
                        start = end;
                    }
                }
                catch (ReplyBoundException e)
                {
                    said = e.Message;
                }
                return PyApi.NewStr(said);
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
