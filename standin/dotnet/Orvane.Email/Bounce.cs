using System;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;
using MimeKit;
using Orvane.Email.Bounce;

namespace Orvane.Email.Bounce
{
    /// <summary>What a message's bounce check found.</summary>
    public class BounceResult
    {
        public BounceResult() { }

        internal BounceResult(DSNAction action, string recipient, string status, string reason, MailMessage original)
        {
            Action = action;
            Recipient = recipient;
            Status = status;
            Reason = reason;
            OriginalMessage = original;
        }

        /// <summary>Whether the message reports a delivery that failed for good.</summary>
        public bool IsBounced => Action == DSNAction.Failed;

        public DSNAction Action { get; }

        public string Reason { get; }

        public string Recipient { get; }

        public string Status { get; }

        public MailMessage OriginalMessage { get; }
    }

    /// <summary>
    /// Reads a delivery status notification: the message/delivery-status part of a report, whose
    /// field groups MimeKit parses (the message's fields first, then one group per recipient), the
    /// human-readable part and the returned message or its head.
    /// </summary>
    internal static class DeliveryReport
    {
        public static BounceResult Check(MailMessage m)
        {
            Attachment status = m.Attachments.FirstOrDefault(a => Is(a, "message/delivery-status") ||
                                                                  Is(a, "message/global-delivery-status"));
            if (status == null)
                return new BounceResult();  // no report: nothing bounced
            var report = new MessageDeliveryStatus { Content = new MimeContent(new MemoryStream(status.Content)) };
            HeaderListCollection groups = report.StatusGroups;
            // The recipient that tells most: a failure before a delay before anything else.
            HeaderList recipient = groups.Skip(1).OrderBy(g => Rank(ActionOf(g))).FirstOrDefault();
            if (recipient == null)
                throw new FormatException("a delivery status report without a recipient");
            DSNAction action = ActionOf(recipient);
            string who = Recipient(recipient, "Final-Recipient") ?? Recipient(recipient, "Original-Recipient");
            string code = recipient["Status"]?.Trim().Split(' ', '\t')[0];
            string reason = Diagnostic(recipient["Diagnostic-Code"]) ?? FirstParagraph(m.Body);
            return new BounceResult(action, who, code, reason, Original(m));
        }

        private static bool Is(AttachmentBase a, string mediaType) =>
            string.Equals(a.MediaType, mediaType, StringComparison.OrdinalIgnoreCase);

        private static DSNAction ActionOf(HeaderList group) =>
            (group["Action"]?.Trim().ToLowerInvariant()) switch
            {
                "failed" => DSNAction.Failed,
                "delayed" => DSNAction.Delayed,
                "delivered" => DSNAction.Delivered,
                "expanded" => DSNAction.Expanded,
                "relayed" => DSNAction.Relayed,
                _ => DSNAction.None,
            };

        private static int Rank(DSNAction a) => a switch { DSNAction.Failed => 0, DSNAction.Delayed => 1, _ => 2 };

        // "rfc822; ann@example.com": the address after its type.
        private static string Address(string field)
        {
            if (field == null)
                return null;
            int semicolon = field.IndexOf(';');
            return (semicolon < 0 ? field : field[(semicolon + 1)..]).Trim();
        }

        // "rfc822; ann@example.com" gives the address; "utf-8; j\x{F6}rg@example.com" (an address of
        // any script) gives it with each \x{...} as the character it names. The field's bytes are UTF-8.
        private static string Recipient(HeaderList group, string name)
        {
            Header field = group.FirstOrDefault(h => h.Field.Equals(name, StringComparison.OrdinalIgnoreCase));
            if (field == null)
                return null;
            string text = System.Text.Encoding.UTF8.GetString(field.RawValue);
            int semicolon = text.IndexOf(';');
            string type = semicolon < 0 ? string.Empty : text[..semicolon].Trim();
            string address = Address(text);
            if (!type.Equals("utf-8", StringComparison.OrdinalIgnoreCase))
                return address;
            return Regex.Replace(address, @"\\x\{([0-9A-Fa-f]{1,6})\}", x =>
            {
                int code = Convert.ToInt32(x.Groups[1].Value, 16);
                return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) ? char.ConvertFromUtf32(code) : x.Value;
            });
        }

        // "smtp; 550 5.1.1 user unknown": the text after its type, its folds one blank each.
        private static string Diagnostic(string field)
        {
            string text = Address(field);
            return string.IsNullOrEmpty(text) ? null : Regex.Replace(text, @"\s+", " ");
        }

        private static string FirstParagraph(string body)
        {
            if (string.IsNullOrWhiteSpace(body))
                return null;
            string text = body.Replace("\r\n", "\n").Trim();
            int end = text.IndexOf("\n\n", StringComparison.Ordinal);
            return (end < 0 ? text : text[..end]).Replace('\n', ' ');
        }

        // The returned message whole, or only its head; a report may carry neither.
        private static MailMessage Original(MailMessage m)
        {
            Attachment part = m.Attachments.FirstOrDefault(a => Is(a, "message/rfc822") || Is(a, "message/global")) ??
                              m.Attachments.FirstOrDefault(a => Is(a, "text/rfc822-headers") ||
                                  Is(a, "message/global-headers"));
            return part == null ? null : MailMessage.Load(new MemoryStream(part.Content, false));
        }
    }
}

namespace Orvane.Email
{
    public partial class MailMessage
    {
        public BounceResult CheckBounced() => DeliveryReport.Check(this);
    }
}
