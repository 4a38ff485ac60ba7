// Conversion between the MIME message model (MailMessage) and MAPI messages, both ways, with the
// options that mean something to the model.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Orvane.Email.Mapi
{
    public partial class MapiConversionOptions
    {
        public MapiConversionOptions() : this(OutlookMessageFormat.Unicode) { }

        public MapiConversionOptions(OutlookMessageFormat format) => Format = format;

        // A new object on every read, so that changing one does not change the next.
        public static MapiConversionOptions ASCIIFormat => new(OutlookMessageFormat.Ascii);

        public static MapiConversionOptions UnicodeFormat => new(OutlookMessageFormat.Unicode);
    }

    internal static class MapiMail
    {
        private const string Tnef = "application/ms-tnef", Rfc822 = "message/rfc822", Msg = "application/vnd.ms-outlook";

        // ---- MIME to MAPI ------------------------------------------------------------------------

        public static MapiMessage FromMail(MailMessage m, MapiConversionOptions o) => FromMail(m, o, 0);

        private static MapiMessage FromMail(MailMessage m, MapiConversionOptions o, int depth)
        {
            if (depth > MapiBags.MaxEmbedding)
                throw MapiBags.TooDeep();
            // A mail that carries a MAPI message whole (as ConvertAsTnef writes it) is that message.
            if (m.Attachments.Count == 1 && m.Attachments[0].IsTnef && PropertyBagFile.HasSignature(m.Attachments[0].Content))
                return MapiBags.Message(PropertyBagFile.Read(m.Attachments[0].Content));
            var msg = new MapiMessage(o.Format);
            if (m.IsSigned && o.PreserveSignature)
                msg.MessageClass = "IPM.Note.SMIME.MultipartSigned";
            else if (m.IsEncrypted)
                msg.MessageClass = "IPM.Note.SMIME";
            msg.Subject = m.Subject;
            msg.Body = m.Body;
            if (!string.IsNullOrEmpty(m.HtmlBody))
                msg.SetValue(ModelTags.BodyHtml, m.HtmlBody);
            msg.SetValue(ModelTags.NativeBody, m.IsBodyHtml ? 3 : 1);
            if (m.From != null)
                msg.SetSentRepresenting(m.From.DisplayName, m.From.Address);
            if ((m.Sender ?? m.From) is MailAddress sender)
                msg.SetSender(sender.DisplayName, sender.Address);
            foreach ((MailAddressCollection list, MapiRecipientType type) in new[]
                     { (m.To, MapiRecipientType.To), (m.CC, MapiRecipientType.Cc), (m.Bcc, MapiRecipientType.Bcc) })
                foreach (MailAddress a in list)
                    msg.Recipients.Add(a.Address, "SMTP", a.DisplayName, type);
            if (m.ReplyToList.Count > 0)
                msg.ReplyTo = string.Join(", ", m.ReplyToList.Select(a => a.ToString()));
            if (m.Date != DateTime.MinValue)
            {
                msg.ClientSubmitTime = m.Date;
                msg.DeliveryTime = m.Date;
            }
            // The item's own times are the message's when the dates are kept (none when it has none),
            // else the conversion's.
            DateTime? made = !o.PreserveOriginalDates ? DateTime.UtcNow : m.Date != DateTime.MinValue ? m.Date : null;
            msg.SetValue(ModelTags.CreationTime, made);
            msg.SetValue(ModelTags.LastModificationTime, made);
            msg.SetValue(ModelTags.InternetMessageId, m.MessageId);
            msg.SetValue(ModelTags.Importance, m.Priority switch { MailPriority.Low => 0, MailPriority.High => 2, _ => 1 });
            if (m.Sensitivity != MailSensitivity.None)
                msg.SetValue(ModelTags.Sensitivity, (int)m.Sensitivity - 1);
            // The head as a writer puts it; an encrypted mail's content, head included, stays sealed.
            if (!m.IsEncrypted)
            {
                using MailMessage plain = m.IsSigned ? m.RemoveSignature() : null;
                msg.SetValue(ModelTags.TransportMessageHeaders, string.Concat(
                    MimeConverter.ToMime(plain ?? m).Headers.Select(h => h.ToString().TrimEnd('\r', '\n') + "\r\n")));
            }
            // Threading and the read receipt have properties of their own, beside the head.
            msg.SetValue(ModelTags.InReplyToId, Field(m.Headers, "In-Reply-To"));
            msg.SetValue(ModelTags.InternetReferences, Field(m.Headers, "References"));
            if (m.ReadReceiptTo.Count > 0)
                msg.ReadReceiptRequested = true;
            msg.SetMessageFlags(m.Date != DateTime.MinValue ? MapiMessageFlags.Read : MapiMessageFlags.Unsent);
            foreach (Attachment a in m.Attachments)
            {
                if (a.IsEmbeddedMessage && !o.PreserveEmbeddedMessageFormat)
                {
                    using MailMessage inner = MessageFile.Read(a.Content);
                    msg.Attachments.Add(MapiAttachment.Embedded(a.Name, FromMail(inner, o, depth + 1)));
                }
                else
                    msg.Attachments.Add(MapiAttachment.File(a.Name, a.Content, a.MediaType, a.ContentId));
            }
            // Resources that the HTML body links to: hidden attachments with their content ids.
            foreach (LinkedResource r in m.LinkedResources)
            {
                MapiAttachment a = MapiAttachment.File(r.ContentType.Name ?? r.ContentId, r.Content, r.MediaType,
                                                       r.ContentId ?? "");
                a.SetValue(ModelTags.AttachmentHidden, true);
                msg.Attachments.Add(a);
            }
            return msg;
        }

        // ---- MAPI to MIME ------------------------------------------------------------------------

        public static MailMessage ToMail(MapiMessage msg, MailConversionOptions o) =>
            ToMail(msg, o, new HashSet<MapiMessage>(ReferenceEqualityComparer.Instance));

        // The messages being converted are the ancestors of the one at hand, as when saving.
        private static MailMessage ToMail(MapiMessage msg, MailConversionOptions o, HashSet<MapiMessage> open)
        {
            if (!open.Add(msg))
                throw new InvalidOperationException("a message embeds itself (one of its attachments holds it)");
            if (open.Count > MapiBags.MaxEmbedding + 1)
                throw MapiBags.TooDeep();
            var m = new MailMessage();
            m.Subject = msg.Subject ?? string.Empty;
            string rtf = msg.Value(ModelTags.RtfCompressed) is byte[] ? msg.BodyRtf : null;
            m.Body = msg.Body ?? (rtf != null ? RtfBody.ToText(rtf) : string.Empty);
            m.HtmlBody = msg.BodyHtml ?? string.Empty;
            m.IsBodyHtml = msg.BodyType == BodyContentType.Html;
            MailAddress from = Address(msg.SentRepresentingName, msg.SentRepresentingSmtpAddress,
                                       msg.SentRepresentingEmailAddress, o);
            MailAddress sender = Address(msg.SenderName, msg.SenderSmtpAddress, msg.SenderEmailAddress, o);
            m.From = from ?? sender;
            if (from != null && sender != null && !sender.Equals(from))
                m.Sender = sender;
            foreach (MapiRecipient r in msg.Recipients)
            {
                if (r == null || Address(r.DisplayName, r.SmtpAddress, r.EmailAddress, o) is not MailAddress a)
                    continue;
                (r.RecipientType switch { MapiRecipientType.Cc => m.CC, MapiRecipientType.Bcc => m.Bcc, _ => m.To }).Add(a);
            }
            if (!string.IsNullOrEmpty(msg.ReplyTo))
                m.ReplyToList.AddRange(MessageFile.ParseAddresses(msg.ReplyTo));
            if (msg.ClientSubmitTime != DateTime.MinValue)
                m.Date = msg.ClientSubmitTime;
            m.MessageId = msg.InternetMessageId;
            m.Priority = msg.IntOf(ModelTags.Importance) switch { 0 => MailPriority.Low, 2 => MailPriority.High, _ => MailPriority.Normal };
            if (msg.IntOf(ModelTags.Sensitivity) is int s and >= 0 and <= 3)
                m.Sensitivity = (MailSensitivity)(s + 1);
            Head(msg, m);
            if (o.ConvertAsTnef)
            {
                // The MAPI content goes whole into one attachment, as a TNEF-carrying mail has it.
                m.AddAttachment(new Attachment(PropertyBagFile.Write(MapiBags.Bag(msg, false)), "winmail.dat", Tnef));
                open.Remove(msg);
                return m;
            }
            foreach (MapiAttachment a in msg.Attachments)
            {
                if (a == null)
                    continue;
                if (a.EmbeddedMessage != null)
                {
                    if (o.PreserveEmbeddedMessageFormat)
                        m.AddAttachment(new Attachment(a.Content, a.DisplayName, Msg));
                    else
                    {
                        var data = new MemoryStream();
                        using (MailMessage inner = ToMail(a.EmbeddedMessage, o, open))
                            MessageFile.Write(inner, data);
                        m.AddAttachment(new Attachment(data.ToArray(), a.DisplayName, Rfc822));
                    }
                }
                else if (a.Method == ModelTags.ByWebReference || a.BinaryData == null)
                    continue;  // a link carries no content a MIME part could hold
                else if (a.Hidden && a.ContentId != null)
                {
                    var r = new LinkedResource(a.BinaryData, a.MimeTag ?? "application/octet-stream")
                    {
                        ContentId = a.ContentId.Length > 0 ? a.ContentId : null,
                    };
                    if (a.LongFileName != null && a.LongFileName != a.ContentId)
                        r.ContentType.Name = a.LongFileName;
                    m.LinkedResources.Add(r);
                }
                else
                    m.AddAttachment(new Attachment(a.BinaryData, a.LongFileName ?? a.FileName ?? a.DisplayName,
                                                   a.MimeTag ?? "application/octet-stream")
                    {
                        ContentId = a.ContentId,
                    });
            }
            open.Remove(msg);
            return m;
        }

        // The fields of the transport head that no property stands for come back in their order; the
        // threading properties and the read receipt request are read from the store, where they win.
        private static void Head(MapiMessage msg, MailMessage m)
        {
            Mime.HeaderCollection head = msg.Headers;
            for (int i = 0; i < head.Count; i++)
            {
                string name = head.GetKey(i);
                if (Mime.HeaderCollection.IsFieldName(name) && !MimeConverter.ModelFields.Contains(name)
                    && !name.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                    m.Headers.Add(name, head.Get(i));
            }
            if (head.GetValues("X-Mailer") is { } mailer)
                m.XMailer = mailer[0];
            foreach ((long tag, string name) in new[] { (ModelTags.InReplyToId, "In-Reply-To"), (ModelTags.InternetReferences, "References") })
                if (msg.TextOf(tag) is string value && value != Field(m.Headers, name))
                    m.Headers.Set(name, value);
            // A request without an address of its own goes back to the sender; a request taken back
            // drops the field.
            bool? asked = msg.Value(ModelTags.ReadReceiptRequested) as bool?;
            if (asked == false)
                return;
            if (head.Get("Disposition-Notification-To") is string to)
                m.ReadReceiptTo.AddRange(MessageFile.ParseAddresses(to));
            else if (asked == true && m.From != null)
                m.ReadReceiptTo.Add(m.From);
        }

        // A field's values on one line, blanks between its parts; null when the head has none.
        private static string Field(Mime.HeaderCollection head, string name) =>
            head.GetValues(name) is { } values
                ? string.Join(" ", values.SelectMany(v => v.Split((char[])null, StringSplitOptions.RemoveEmptyEntries)))
                : null;

        // An address as the mail shows it: the SMTP address, or the address as it was given when the
        // options keep the original ones (an exchange address has no at sign).
        private static MailAddress Address(string name, string smtp, string address, MailConversionOptions o)
        {
            string use = o.KeepOriginalEmailAddresses ? address ?? smtp : smtp ?? address;
            if (string.IsNullOrEmpty(use))
                return null;
            return new MailAddress(use, name == use ? string.Empty : name ?? string.Empty, !use.Contains('@'));
        }
    }
}
