using System;
using System.Collections.Generic;
using System.Linq;
using System.Net;
using System.Text.RegularExpressions;
using MimeKit;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// A message as an MHTML document: a multipart/related whose root is the message's HTML (its text
    /// as HTML when it has none), with the header block the options ask for, then its linked resources
    /// and its attachments. A setting the model cannot honour is refused before anything is written.
    /// </summary>
    internal static class MhtmlFile
    {
        private const MhtFormatOptions Honoured = MhtFormatOptions.WriteHeader |
            MhtFormatOptions.WriteCompleteEmailAddress |
            MhtFormatOptions.WriteCompleteToEmailAddress | MhtFormatOptions.WriteCompleteFromEmailAddress |
            MhtFormatOptions.WriteCompleteCcEmailAddress | MhtFormatOptions.WriteCompleteBccEmailAddress;

        private static readonly Regex BodyTag = new(@"<body\b[^>]*>",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);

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
            bool Saved(string field) =>
                o.SaveAllHeaders || o.SavedHeaders.Contains(field, StringComparer.OrdinalIgnoreCase);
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
                foreach (LinkedResource r in m.ResourcesShown)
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
            MhtFormatOptions f = o.MhtFormatOptions;
            var complete = new Complete(f.HasFlag(MhtFormatOptions.WriteCompleteEmailAddress),
                                        f.HasFlag(MhtFormatOptions.WriteCompleteFromEmailAddress),
                                        f.HasFlag(MhtFormatOptions.WriteCompleteToEmailAddress),
                                        f.HasFlag(MhtFormatOptions.WriteCompleteCcEmailAddress),
                                        f.HasFlag(MhtFormatOptions.WriteCompleteBccEmailAddress));
            string html = PageHtml(m, o, f.HasFlag(MhtFormatOptions.WriteHeader), complete);
            byte[] content = System.Text.Encoding.UTF8.GetBytes(HeaderText.Checked("HTML body", html));
            var part = new TextPart("html");
            part.ContentType.Charset = "utf-8";
            TransferEncodings.Apply(part, content, MimeConverter.Choose(content));
            return part;
        }

        // Which address fields the header block writes whole (name and address) rather than by name.
        internal readonly record struct Complete(bool All, bool From, bool To, bool Cc, bool Bcc);

        // The page both forms show: the message's HTML, or its text as HTML, with the header block
        // the options ask for where the body begins.
        internal static string PageHtml(MailMessage m, HeadersFormattingOptions o, bool writeHeader, Complete complete)
        {
            string html = m.HtmlShown is string shown && shown.Length > 0 ? shown
                : m.IsBodyHtml && !string.IsNullOrEmpty(m.Body) ? m.Body
                : "<html><body><pre>" + WebUtility.HtmlEncode(m.TextShown ?? string.Empty) + "</pre></body></html>";
            if (writeHeader)
            {
                string block = o.BeforeHeadersFormat + string.Concat(Rows(m, o, complete).Select(r =>
                    string.Format(o.DefaultHeaderFormat, WebUtility.HtmlEncode(r.Name),
                        WebUtility.HtmlEncode(r.Value)))) +
                    o.AfterHeadersFormat;
                if (!string.IsNullOrEmpty(o.CssStyles))
                    block = "<style>" + o.CssStyles + "</style>" + block;
                Match at = BodyTag.Match(html);
                html = at.Success ? html.Insert(at.Index + at.Length, block) : block + html;
            }
            return html;
        }

        // The rows of the header block: the ones the options name, else the sender, date, recipients and subject.
        private static IEnumerable<(string Name, string Value)> Rows(MailMessage m, HeadersFormattingOptions o,
            Complete complete)
        {
            string Shown(IEnumerable<MailAddress> list, bool whole) => string.Join("; ", list.Select(a =>
                complete.All || whole || string.IsNullOrEmpty(a.DisplayName)
                    ? (string.IsNullOrEmpty(a.DisplayName) ? a.Address : $"{a.DisplayName} <{a.Address}>")
                    : a.DisplayName));
            var rows = new List<(string, string)>
            {
                ("From", Shown(m.From == null ? Array.Empty<MailAddress>() : new[] { m.From }, complete.From)),
                ("Sent", m.Date == DateTime.MinValue ? string.Empty : HeaderText.FormatDate(m.Date, m.TimeZoneOffset)),
                ("To", Shown(m.To, complete.To)),
                ("Cc", Shown(m.CC, complete.Cc)),
                ("Bcc", Shown(m.Bcc, complete.Bcc)),
                ("Subject", m.Subject ?? string.Empty),
            };
            if (o.RenderingHeaders.Count > 0)
                return rows.Where(r => o.RenderingHeaders.Contains(r.Item1, StringComparer.OrdinalIgnoreCase))
                           .Concat(o.RenderingHeaders.Where(n => !rows.Any(r => r.Item1.Equals(n,
                               StringComparison.OrdinalIgnoreCase)))
                                                     .Select(n => (n, m.Headers.GetDecodedValue(n) ?? string.Empty)));
            return rows.Where(r => r.Item2.Length > 0 || r.Item1 is "From" or "Subject");
        }

        private static MimeEntity Resource(LinkedResource r) => MimeConverter.ResourcePart(r);

        private static MimeEntity AttachmentPart(Attachment a)
        {
            MimeEntity part = MimeConverter.AttachmentPart(a);
            if (a.Name != null)
                part.Headers.Replace(HeaderText.Location(Uri.EscapeDataString(a.Name)));
            return part;
        }
    }

    /// <summary>
    /// A message as one HTML file: the page its MHTML form has as its root, in UTF-8 and saying so,
    /// its linked images written into it as data URIs when the options embed them. A setting the
    /// model cannot honour is refused before anything is written.
    /// </summary>
    internal static class HtmlFile
    {
        private const HtmlFormatOptions Honoured = HtmlFormatOptions.WriteHeader |
            HtmlFormatOptions.WriteCompleteEmailAddress |
            HtmlFormatOptions.WriteCompleteToEmailAddress | HtmlFormatOptions.WriteCompleteFromEmailAddress |
            HtmlFormatOptions.WriteCompleteCcEmailAddress | HtmlFormatOptions.WriteCompleteBccEmailAddress;

        private static readonly Regex MetaCharset = new(@"(<meta\b[^>]*?charset\s*=\s*[""']?)([^""'\s/>;]+)",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);
        private static readonly Regex HeadTag = new(@"<head\b[^>]*>",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);

        public static byte[] Write(MailMessage m, HtmlSaveOptions o)
        {
            // The page shows the content, which an encrypted message holds sealed: it would be empty.
            if (m.IsEncrypted)
                throw new NotSupportedException(
                    "the HTML format of the model cannot render the content of an encrypted message: " +
                    "decrypt it to save its content");
            HtmlFormatOptions refused = o.HtmlFormatOptions & ~Honoured;
            if (refused != 0)
                throw new NotSupportedException($"the HTML format of the model cannot render {refused}");
            if (o.RenderedContactFields != ContactFieldsSet.None)
                throw new NotSupportedException("the HTML format of the model renders no contact fields of a message");
            bool embed = o.EmbedResources || o.ResourceRenderingMode == ResourceRenderingMode.EmbedIntoHtml;
            if (o.ResourceRenderingMode is ResourceRenderingMode.SaveToFile or ResourceRenderingMode.SubstituteFromFile)
                throw new NotSupportedException(
                    "the HTML format of the model writes one file: " +
                    $"it cannot render resources by {o.ResourceRenderingMode}");

            HtmlFormatOptions f = o.HtmlFormatOptions;
            var complete = new MhtmlFile.Complete(f.HasFlag(HtmlFormatOptions.WriteCompleteEmailAddress),
                                                  f.HasFlag(HtmlFormatOptions.WriteCompleteFromEmailAddress),
                                                  f.HasFlag(HtmlFormatOptions.WriteCompleteToEmailAddress),
                                                  f.HasFlag(HtmlFormatOptions.WriteCompleteCcEmailAddress),
                                                  f.HasFlag(HtmlFormatOptions.WriteCompleteBccEmailAddress));
            string html = MhtmlFile.PageHtml(m, o, f.HasFlag(HtmlFormatOptions.WriteHeader), complete);
            if (embed)
                html = Embedded(m, html);
            return System.Text.Encoding.UTF8.GetBytes(HeaderText.Checked("HTML body", Utf8(html)));
        }

        // Each part the page shows, as a data URI in its place: a resource or an inline attachment named
        // by its content id ("cid:"), or one named by its Content-Location, which a browser would
        // otherwise fetch (RFC 2557 8.2: the URI as an attribute value gives it whole).
        private static string Embedded(MailMessage m, string html)
        {
            IEnumerable<(AttachmentBase Part, string Location)> parts =
                m.ResourcesShown.Select(r => ((AttachmentBase)r, r.ContentLink))
                 .Concat(m.Attachments.Select(a => ((AttachmentBase)a, a.Headers.Get("Content-Location")?.Trim())));
            foreach ((AttachmentBase part, string location) in parts)
            {
                string uri = null;
                string Data() => uri ??= $"data:{part.MediaType};base64,{Convert.ToBase64String(part.Content)}";
                if (!string.IsNullOrEmpty(part.ContentId))
                    html = Regex.Replace(html, "cid:" + Regex.Escape(part.ContentId.Trim().Trim('<', '>')) +
                                               @"(?=[""'\s>)]|$)", _ => Data(), RegexOptions.IgnoreCase);
                if (!string.IsNullOrEmpty(location))
                    html = Regex.Replace(html, @"(=\s*[""']?)" + Regex.Escape(location) + @"(?=[""'\s>]|$)",
                                         x => x.Groups[1].Value + Data());
            }
            return html;
        }

        // The file is UTF-8: a charset the page names is made that one, else the page is told so.
        private static string Utf8(string html)
        {
            if (MetaCharset.IsMatch(html))
                return MetaCharset.Replace(html, x => x.Groups[1].Value + "utf-8");
            Match head = HeadTag.Match(html);
            const string meta = "<meta charset=\"utf-8\">";
            return head.Success ? html.Insert(head.Index + head.Length, meta) : meta + html;
        }
    }
}
