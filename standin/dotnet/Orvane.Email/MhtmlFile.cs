using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net;
using System.Text.RegularExpressions;
using MimeKit;

namespace Orvane.Email
{
    /// <summary>
    /// A message as an MHTML document: a multipart/related whose root is the message's HTML (its text
    /// as HTML when it has none), with the header block the options ask for, then its linked resources
    /// and its attachments. A setting the model cannot honour is refused before anything is written.
    /// </summary>
    internal static class MhtmlFile
    {
        private const MhtFormatOptions Honoured = MhtFormatOptions.WriteHeader | MhtFormatOptions.WriteCompleteEmailAddress |
            MhtFormatOptions.WriteCompleteToEmailAddress | MhtFormatOptions.WriteCompleteFromEmailAddress |
            MhtFormatOptions.WriteCompleteCcEmailAddress | MhtFormatOptions.WriteCompleteBccEmailAddress |
            MhtFormatOptions.HideExtraPrintHeader | MhtFormatOptions.SkipByteOrderMarkInBody;  // neither is written

        private static readonly Regex BodyTag = new(@"<body\b[^>]*>", RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);

        public static MimeMessage ToMime(MailMessage m, MhtSaveOptions o)
        {
            MhtFormatOptions refused = o.MhtFormatOptions & ~Honoured;
            if (refused != 0)
                throw new NotSupportedException($"the MHTML format of the model cannot render {refused}");
            if (o.PreserveOriginalBoundaries)
                throw new NotSupportedException("the MHTML format of the model cannot preserve original boundaries");
            if (o.RenderedContactFields != ContactFieldsSet.None)
                throw new NotSupportedException("the MHTML format of the model renders no contact fields of a message");

            var message = new MimeMessage();
            message.Headers.Clear();
            bool Saved(string field) => o.SaveAllHeaders || o.SavedHeaders.Contains(field, StringComparer.OrdinalIgnoreCase);
            MimeMessage whole = MimeConverter.ToMime(m);  // the fields as the message file holds them
            foreach (Header h in whole.Headers)
            {
                // A page's head names no recipients (the header block shows them): so readers tell it from a message.
                bool standard = h.Field is "From" or "Subject" or "Date";
                if (h.Field.Equals("Date", StringComparison.OrdinalIgnoreCase) && !o.PreserveOriginalDate)
                    continue;
                if ((standard || Saved(h.Field)) && !h.Field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                    message.Headers.Add(h.Clone());
            }
            if (!o.PreserveOriginalDate)
                message.Headers.Add("Date", HeaderText.FormatDate(DateTime.UtcNow, TimeSpan.Zero));

            var related = new MultipartRelated { Root = Page(m, o) };
            if (!o.SkipInlineImages)
                foreach (LinkedResource r in m.LinkedResources)
                    related.Add(Resource(r));
            if (o.SaveAttachments)
                foreach (Attachment a in m.Attachments)
                    related.Add(AttachmentPart(a));
            message.Body = related;
            return message;
        }

        // The HTML of the message, or its text as HTML, with the header block where the body begins.
        private static TextPart Page(MailMessage m, MhtSaveOptions o)
        {
            string html = !string.IsNullOrEmpty(m.HtmlBody) ? m.HtmlBody
                : m.IsBodyHtml && !string.IsNullOrEmpty(m.Body) ? m.Body
                : "<html><body><pre>" + WebUtility.HtmlEncode(m.Body ?? string.Empty) + "</pre></body></html>";
            if (o.MhtFormatOptions.HasFlag(MhtFormatOptions.WriteHeader))
            {
                string block = o.BeforeHeadersFormat + string.Concat(Rows(m, o).Select(r =>
                    string.Format(o.DefaultHeaderFormat, WebUtility.HtmlEncode(r.Name), WebUtility.HtmlEncode(r.Value)))) +
                    o.AfterHeadersFormat;
                if (!string.IsNullOrEmpty(o.CssStyles))
                    block = "<style>" + o.CssStyles + "</style>" + block;
                Match at = BodyTag.Match(html);
                html = at.Success ? html.Insert(at.Index + at.Length, block) : block + html;
            }
            byte[] content = System.Text.Encoding.UTF8.GetBytes(HeaderText.Checked("HTML body", html));
            var part = new TextPart("html");
            part.ContentType.Charset = "utf-8";
            TransferEncodings.Apply(part, content, MimeConverter.Choose(content));
            return part;
        }

        // The rows of the header block: the ones the options name, else the sender, date, recipients and subject.
        private static IEnumerable<(string Name, string Value)> Rows(MailMessage m, MhtSaveOptions o)
        {
            MhtFormatOptions f = o.MhtFormatOptions;
            bool all = f.HasFlag(MhtFormatOptions.WriteCompleteEmailAddress);
            string Shown(IEnumerable<MailAddress> list, MhtFormatOptions complete) => string.Join("; ", list.Select(a =>
                all || f.HasFlag(complete) || string.IsNullOrEmpty(a.DisplayName)
                    ? (string.IsNullOrEmpty(a.DisplayName) ? a.Address : $"{a.DisplayName} <{a.Address}>")
                    : a.DisplayName));
            var rows = new List<(string, string)>
            {
                ("From", Shown(m.From == null ? Array.Empty<MailAddress>() : new[] { m.From }, MhtFormatOptions.WriteCompleteFromEmailAddress)),
                ("Sent", m.Date == DateTime.MinValue ? string.Empty : HeaderText.FormatDate(m.Date, m.TimeZoneOffset)),
                ("To", Shown(m.To, MhtFormatOptions.WriteCompleteToEmailAddress)),
                ("Cc", Shown(m.CC, MhtFormatOptions.WriteCompleteCcEmailAddress)),
                ("Bcc", Shown(m.Bcc, MhtFormatOptions.WriteCompleteBccEmailAddress)),
                ("Subject", m.Subject ?? string.Empty),
            };
            if (o.RenderingHeaders.Count > 0)
                return rows.Where(r => o.RenderingHeaders.Contains(r.Item1, StringComparer.OrdinalIgnoreCase))
                           .Concat(o.RenderingHeaders.Where(n => !rows.Any(r => r.Item1.Equals(n, StringComparison.OrdinalIgnoreCase)))
                                                     .Select(n => (n, m.Headers.GetDecodedValue(n) ?? string.Empty)));
            return rows.Where(r => r.Item2.Length > 0 || r.Item1 is "From" or "Subject");
        }

        private static MimeEntity Resource(LinkedResource r) => MimeConverter.ResourcePart(r);

        private static MimeEntity AttachmentPart(Attachment a)
        {
            MimeEntity part = MimeConverter.AttachmentPart(a);
            if (a.Name != null)
                part.ContentLocation = new Uri(Uri.EscapeDataString(a.Name), UriKind.Relative);
            return part;
        }
    }
}
