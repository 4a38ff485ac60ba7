using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using Orvane.Email;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>A message class of the kind later modules derive from MailMessage: it has a save form of
    /// its own and relies on the base's for the others.</summary>
    public class ProbeMessage : MailMessage
    {
        public int OwnSaves { get; private set; }

        public new void Save(Stream stream, SaveOptions options)
        {
            OwnSaves++;
            var text = Encoding.ASCII.GetBytes("probe:" + Subject);
            stream.Write(text, 0, text.Length);
        }
    }

    /// <summary>The host of ProbeMessage: its constructor, its own save, and the count of own saves.</summary>
    public static unsafe class ProbeMessageHost
    {
        [UnmanagedCallersOnly]
        public static IntPtr ctor_000_ProbeMessage()
        {
            try
            {
                return Handles.New(new ProbeMessage());
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        [UnmanagedCallersOnly]
        public static void call_000_Save(IntPtr self, IntPtr stream, IntPtr options)
        {
            try
            {
                ((ProbeMessage)Handles.Get(self)).Save(StreamArgs.Open((VariantArg*)stream),
                    (SaveOptions)Handles.GetOrNull(options));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
            }
        }

        [UnmanagedCallersOnly]
        public static int get_OwnSaves(IntPtr self)
        {
            try
            {
                return ((ProbeMessage)Handles.Get(self)).OwnSaves;
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return 0;
            }
        }
    }
}
