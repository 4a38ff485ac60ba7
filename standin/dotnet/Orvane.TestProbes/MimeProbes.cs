using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text.Json;
using MimeKit;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>Message bytes as MimeKit reads them, told back as JSON, so that tests check what the
    /// model wrote with a reader that is not the model's own.</summary>
    public static unsafe class MimeProbes
    {
        /// <summary>A new reference to the JSON text of the message's summary; null with the error pending.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr Summary(byte* data, int length)
        {
            try
            {
                var bytes = new ReadOnlySpan<byte>(data, length).ToArray();
                MimeMessage m = MimeMessage.Load(new MemoryStream(bytes));
                return PyApi.NewStrOrNone(JsonSerializer.Serialize(Of(m)));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        private static Dictionary<string, object> Of(MimeMessage m) => new()
        {
            ["subject"] = m.Subject,
            ["from"] = m.From.Mailboxes.Select(a => a.Address).ToList(),
            ["to"] = m.To.Mailboxes.Select(a => a.Address).ToList(),
            ["cc"] = m.Cc.Mailboxes.Select(a => a.Address).ToList(),
            ["in_reply_to"] = m.InReplyTo,
            ["references"] = m.References.ToList(),
            ["text"] = m.TextBody,
            ["html"] = m.HtmlBody,
            ["attachments"] = m.Attachments.Select(Part).ToList(),
        };

        private static Dictionary<string, object> Part(MimeEntity e)
        {
            var d = new Dictionary<string, object>
            {
                ["type"] = e.ContentType.MimeType, ["name"] = e.ContentDisposition?.FileName ?? e.ContentType.Name
            };
            if (e is MessagePart mp)
                d["message"] = Of(mp.Message);
            else if (e is MimePart p)
            {
                using var content = new MemoryStream();
                p.Content.DecodeTo(content);
                d["data"] = Convert.ToBase64String(content.ToArray());
            }
            return d;
        }
    }
}
