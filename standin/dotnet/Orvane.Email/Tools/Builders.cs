using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Net;
using System.Text;
using Orvane.Email.Messages;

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
            // Its parts are let go: a response would list attachments that no save can write.
            if (msg.Disposed)
                throw new ObjectDisposedException(null, DisposedText);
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
                    if (KeepsAttachments)
                        r.Attachments.AddCopies(msg.Attachments);
                    if (!string.IsNullOrEmpty(msg.HtmlShown))
                    {
                        string quoted = QuotedHtml(msg);
                        r.HtmlBody = "<div>" + WebUtility.HtmlEncode(text) + "</div>\r\n" + quoted;
                        ShowImages(msg, quoted, r);
                    }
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

        private const string DisposedText =
            "The message was disposed (its with block was left): its parts are let go, " +
            "and no reply or forward is built from it.";

        // ---- what a reply and a forward do differently -------------------------------------------

        protected virtual string Prefix => null;
        protected virtual string[] KnownPrefixes => Array.Empty<string>();
        protected virtual bool InReplyTo => false;
        protected virtual bool KeepsAttachments => false;
        protected virtual void Address(MailMessage msg, MailMessage response) { }
        protected virtual string Quoted(MailMessage msg) => TextQuoted(msg);
        protected virtual string QuotedHtml(MailMessage msg) => msg.HtmlShown;

        // The text a plain-text reader of the response sees quoted: the message's text, else its HTML's.
        protected static string TextQuoted(MailMessage msg) =>
            !string.IsNullOrWhiteSpace(msg.TextShown) || string.IsNullOrEmpty(msg.HtmlShown)
                ? msg.TextShown ?? string.Empty
                : HtmlText.ToText(msg.HtmlShown, false);

        // What a whole HTML document shows (its body's content), to stand inside the response's own.
        protected static string HtmlContent(string html)
        {
            int open = html.IndexOf("<body", StringComparison.OrdinalIgnoreCase);
            int start = open < 0 ? -1 : html.IndexOf('>', open);
            int end = html.LastIndexOf("</body>", StringComparison.OrdinalIgnoreCase);
            return start >= 0 && end > start ? html.Substring(start + 1, end - start - 1) : html;
        }

        // The images the quoted HTML shows by content id come along as the response's own resources,
        // so that it does not show broken images; an attachment the response keeps already is not copied.
        private static void ShowImages(MailMessage msg, string html, MailMessage response)
        {
            bool Shown(string id) =>
                !string.IsNullOrEmpty(id) &&
                    html.Contains("cid:" + id.Trim().Trim('<', '>'), StringComparison.OrdinalIgnoreCase);
            var ids = new HashSet<string>(response.Attachments.Select(a => a.ContentId).Where(Shown),
                StringComparer.OrdinalIgnoreCase);
            IEnumerable<LinkedResource> resources =
                msg.LinkedResources.Concat(msg.AlternateViews.SelectMany(v => v.LinkedResources));
            response.LinkedResources.AddCopies(resources.Where(l => Shown(l.ContentId) && ids.Add(l.ContentId))
                .ToList());
            response.Attachments.AddCopies(msg.Attachments.Where(a => Shown(a.ContentId) && ids.Add(a.ContentId))
                .ToList());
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
            string name = new string((subject ?? string.Empty)
                .Select(c => Path.GetInvalidFileNameChars().Contains(c) ? '_' : c).ToArray()).Trim();
            return name.Length == 0 ? "message" : name;
        }

        // The time as the sender's clock showed it, with its offset, so that no reader takes it for local.
        protected static string Date(MailMessage msg)
        {
            if (msg.Date == DateTime.MinValue)
                return null;
            TimeSpan offset = msg.TimeZoneOffset;
            string zone = (offset < TimeSpan.Zero ? "-" : "+") +
                offset.Duration().ToString("hhmm", CultureInfo.InvariantCulture);
            return (msg.Date + offset).ToString("ddd, dd MMM yyyy HH:mm ", CultureInfo.InvariantCulture) + zone;
        }
    }

    /// <summary>A reply to the sender (or to its Reply-To), or to everyone the message went to.</summary>
    public class ReplyMessageBuilder : ResponseMessageBuilder
    {
        public ReplyMessageBuilder() { }

        public bool ReplyAll { get; set; }

        protected override string Prefix => "Re:";
        protected override string[] KnownPrefixes => new[] { "Re:" };
        protected override bool InReplyTo => true;

        // To Reply-To, else the sender. The one replying is no recipient of the reply, unless the reply
        // would have no other: a list that sets Reply-To to itself is answered, and a reply to one's own
        // message goes to those it went to. A message that names no one to answer is refused.
        protected override void Address(MailMessage msg, MailMessage response)
        {
            MailAddress replier = response.From;
            var to = (msg.ReplyToList.Count > 0 ? msg.ReplyToList.ToList() : new List<MailAddress> { msg.From })
                     .Where(a => a != null).ToList();
            if (replier != null && replier.Equals(msg.From) && msg.ReplyToList.Count == 0)
                to = msg.To.ToList();
            var seen = new HashSet<MailAddress>();
            void Add(MailAddressCollection into, IEnumerable<MailAddress> from)
            {
                foreach (MailAddress a in from)
                    if (a != null && seen.Add(a))
                        into.Add(a.Copy());
            }
            if (replier != null && to.Any(a => !a.Equals(replier)))
                seen.Add(replier);
            Add(response.To, to);
            if (replier != null)
                seen.Add(replier);
            if (ReplyAll)
            {
                Add(response.To, msg.To);
                Add(response.CC, msg.CC);
            }
            if (response.To.Count == 0)
                throw new InvalidOperationException("the message names no one to reply to: " + (msg.From == null
                    ? "it has neither a Reply-To nor a From field"
                    : "it has no Reply-To, and it is the replier's own, sent to no one in To"));
        }

        // "On <date>, <sender> wrote:" and each line of the text marked as quoted.
        protected override string Quoted(MailMessage msg)
        {
            string date = Date(msg);
            string who = msg.From?.ToString() ?? "the sender";
            var s = new StringBuilder(date == null ? $"{who} wrote:\r\n" : $"On {date}, {who} wrote:\r\n");
            string body = TextQuoted(msg).Replace("\r\n", "\n").TrimEnd('\n');
            foreach (string line in body.Split('\n'))
                s.Append(line.Length == 0 ? ">" : "> " + line).Append("\r\n");
            return s.ToString();
        }

        protected override string QuotedHtml(MailMessage msg) =>
            "<blockquote>" + HtmlContent(msg.HtmlShown) + "</blockquote>";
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
            return s.Append(TextQuoted(msg)).ToString();
        }

        protected override string QuotedHtml(MailMessage msg) => "<hr>" + HtmlContent(msg.HtmlShown);
    }
}
