using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Net;
using System.Text;

namespace Orvane.Email.Tools
{
    /// <summary>
    /// What a reply and a forward share: who sends the response, the text written above the received
    /// message, and how that message comes along (quoted in the text, attached whole, or not at all).
    /// The response names the received message in In-Reply-To (a reply) and References (both).
    /// </summary>
    public class ResponseMessageBuilder
    {
        internal ResponseMessageBuilder() { }

        public OriginalMessageAdditionMode AdditionMode { get; set; } = OriginalMessageAdditionMode.Textpart;

        /// <summary>The response's sender; without one, the first address the message was sent to.</summary>
        public MailAddress Sender { get; set; }

        public string ResponseText { get; set; }

        public MailMessage BuildResponse(MailMessage msg)
        {
            if (msg == null)
                throw new ArgumentNullException(nameof(msg));
            var r = new MailMessage();
            r.From = (Sender ?? msg.To.FirstOrDefault())?.Copy();
            r.Subject = Prefixed(msg.Subject ?? string.Empty);
            Address(msg, r);
            string id = Bracketed(msg.MessageId);
            string earlier = msg.OtherHeaders["References"] ?? msg.Headers.Get("References");
            string references = string.Join(" ", new[] { earlier?.Trim(), id }.Where(x => !string.IsNullOrEmpty(x)));
            if (references.Length > 0)
                Field(r, "References", references);
            if (id != null && InReplyTo)
                Field(r, "In-Reply-To", id);
            string text = ResponseText ?? string.Empty;
            switch (AdditionMode)
            {
                case OriginalMessageAdditionMode.Textpart:
                    r.Body = text + "\r\n\r\n" + Quoted(msg);
                    if (!string.IsNullOrEmpty(msg.HtmlBody))
                        r.HtmlBody = "<div>" + WebUtility.HtmlEncode(text) + "</div>\r\n" + QuotedHtml(msg);
                    if (KeepsAttachments)
                        r.Attachments.AddCopies(msg.Attachments);
                    break;
                case OriginalMessageAdditionMode.Attachment:
                    r.Body = text;
                    var whole = new MemoryStream();
                    MessageFile.Write(msg, whole);
                    whole.Position = 0;
                    r.Attachments.Add(new Attachment(whole, FileName(msg.Subject) + ".eml", "message/rfc822"));
                    break;
                case OriginalMessageAdditionMode.None:
                    r.Body = text;
                    if (KeepsAttachments)
                        r.Attachments.AddCopies(msg.Attachments);
                    break;
                default:
                    throw new ArgumentOutOfRangeException(nameof(AdditionMode), AdditionMode, "no such addition mode");
            }
            return r;
        }

        /// <summary>A MAPI message's response is built on its MIME form and made a MAPI message again.</summary>
        public Mapi.MapiMessage BuildResponse(Mapi.MapiMessage msg)
        {
            if (msg == null)
                throw new ArgumentNullException(nameof(msg));
            using MailMessage mail = msg.ToMailMessage(new Mapi.MailConversionOptions());
            using MailMessage response = BuildResponse(mail);
            return Mapi.MapiMessage.FromMailMessage(response);
        }

        // ---- what a reply and a forward do differently -------------------------------------------

        protected virtual string Prefix => null;
        protected virtual string[] KnownPrefixes => Array.Empty<string>();
        protected virtual bool InReplyTo => false;
        protected virtual bool KeepsAttachments => false;
        protected virtual void Address(MailMessage msg, MailMessage response) { }
        protected virtual string Quoted(MailMessage msg) => msg.Body ?? string.Empty;
        protected virtual string QuotedHtml(MailMessage msg) => msg.HtmlBody;

        // What a whole HTML document shows (its body's content), to stand inside the response's own.
        protected static string HtmlContent(string html)
        {
            int open = html.IndexOf("<body", StringComparison.OrdinalIgnoreCase);
            int start = open < 0 ? -1 : html.IndexOf('>', open);
            int end = html.LastIndexOf("</body>", StringComparison.OrdinalIgnoreCase);
            return start >= 0 && end > start ? html.Substring(start + 1, end - start - 1) : html;
        }

        // A subject that already carries one of the prefixes keeps it alone.
        private string Prefixed(string subject) =>
            Prefix == null || KnownPrefixes.Any(p => subject.StartsWith(p, StringComparison.OrdinalIgnoreCase))
                ? subject
                : Prefix + " " + subject;

        // A field the message file carries, shown among the message's headers too.
        private static void Field(MailMessage m, string name, string value)
        {
            m.OtherHeaders.Add(name, value);
            m.Headers.Add(name, value);
        }

        private static string Bracketed(string id)
        {
            if (string.IsNullOrWhiteSpace(id))
                return null;
            id = id.Trim();
            return id.StartsWith('<') ? id : "<" + id + ">";
        }

        private static string FileName(string subject)
        {
            string name = new string((subject ?? string.Empty).Select(c => Path.GetInvalidFileNameChars().Contains(c) ? '_' : c).ToArray()).Trim();
            return name.Length == 0 ? "message" : name;
        }

        protected static string Date(MailMessage msg) =>
            msg.Date == DateTime.MinValue ? null : msg.Date.ToString("ddd, dd MMM yyyy HH:mm", CultureInfo.InvariantCulture);
    }

    /// <summary>A reply to the sender (or to its Reply-To), or to everyone the message went to.</summary>
    public class ReplyMessageBuilder : ResponseMessageBuilder
    {
        public ReplyMessageBuilder() { }

        public bool ReplyAll { get; set; }

        protected override string Prefix => "Re:";
        protected override string[] KnownPrefixes => new[] { "Re:" };
        protected override bool InReplyTo => true;

        protected override void Address(MailMessage msg, MailMessage response)
        {
            var to = msg.ReplyToList.Count > 0 ? msg.ReplyToList.ToList() : new List<MailAddress> { msg.From };
            var seen = new HashSet<MailAddress>();
            if (response.From != null)
                seen.Add(response.From);  // the one replying is no recipient of the reply
            void Add(MailAddressCollection into, IEnumerable<MailAddress> from)
            {
                foreach (MailAddress a in from)
                    if (a != null && seen.Add(a))
                        into.Add(a.Copy());
            }
            Add(response.To, to);
            if (ReplyAll)
            {
                Add(response.To, msg.To);
                Add(response.CC, msg.CC);
            }
        }

        // "On <date>, <sender> wrote:" and each line of the text marked as quoted.
        protected override string Quoted(MailMessage msg)
        {
            string date = Date(msg);
            string who = msg.From?.ToString() ?? "the sender";
            var s = new StringBuilder(date == null ? $"{who} wrote:\r\n" : $"On {date}, {who} wrote:\r\n");
            string body = (msg.Body ?? string.Empty).Replace("\r\n", "\n").TrimEnd('\n');
            foreach (string line in body.Split('\n'))
                s.Append(line.Length == 0 ? ">" : "> " + line).Append("\r\n");
            return s.ToString();
        }

        protected override string QuotedHtml(MailMessage msg) => "<blockquote>" + HtmlContent(msg.HtmlBody) + "</blockquote>";
    }

    /// <summary>A forward: no recipients yet, the received message's attachments kept.</summary>
    public class ForwardMessageBuilder : ResponseMessageBuilder
    {
        public ForwardMessageBuilder() { }

        protected override string Prefix => "Fw:";
        protected override string[] KnownPrefixes => new[] { "Fw:", "Fwd:" };
        protected override bool KeepsAttachments => true;

        // The received message's head and then its text, as it stands.
        protected override string Quoted(MailMessage msg)
        {
            var s = new StringBuilder("-----Original Message-----\r\n");
            s.Append("From: ").Append(msg.From?.ToString() ?? string.Empty).Append("\r\n");
            if (Date(msg) is string date)
                s.Append("Sent: ").Append(date).Append("\r\n");
            s.Append("To: ").Append(msg.To.ToString()).Append("\r\n");
            if (msg.CC.Count > 0)
                s.Append("Cc: ").Append(msg.CC.ToString()).Append("\r\n");
            s.Append("Subject: ").Append(msg.Subject ?? string.Empty).Append("\r\n\r\n");
            return s.Append(msg.Body ?? string.Empty).ToString();
        }

        protected override string QuotedHtml(MailMessage msg) => "<hr>" + HtmlContent(msg.HtmlBody);
    }
}
