// Conversion between the MIME message model (MailMessage) and MAPI messages, both ways, with the
// options that mean something to the model.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using MimeKit;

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
                msg.ClientSubmitTime = m.Date;
            if ((Arrival(m) ?? m.Date) is var arrived && arrived != DateTime.MinValue)
                msg.DeliveryTime = arrived;
            // The item's own times are the message's when the dates are kept (none when it has none),
            // else the conversion's.
            DateTime? made = !o.PreserveOriginalDates ? DateTime.UtcNow : m.Date != DateTime.MinValue ? m.Date : null;
            msg.SetValue(ModelTags.CreationTime, made);
            msg.SetValue(ModelTags.LastModificationTime, made);
            msg.SetValue(ModelTags.InternetMessageId, m.MessageId);
            msg.SetValue(ModelTags.Importance, m.Priority switch { MailPriority.Low => 0, MailPriority.High => 2, _ => 1 });
            if (m.Sensitivity != MailSensitivity.None)
                msg.SetValue(ModelTags.Sensitivity, (int)m.Sensitivity - 1);
            // The head as a writer puts it, folded and encoded; an encrypted mail's content, head
            // included, stays sealed.
            if (!m.IsEncrypted)
            {
                using MailMessage plain = m.IsSigned ? m.RemoveSignature() : null;
                var head = new MemoryStream();
                MimeConverter.ToMime(plain ?? m).Headers.WriteTo(MessageFile.Format, head);
                string fields = Encoding.UTF8.GetString(head.ToArray());
                msg.SetValue(ModelTags.TransportMessageHeaders, fields.EndsWith("\r\n\r\n") ? fields[..^2] : fields);
            }
            // Threading and the read receipt have properties of their own, beside the head.
            msg.SetValue(ModelTags.InReplyToId, Field(m.Headers, "In-Reply-To"));
            msg.SetValue(ModelTags.InternetReferences, Field(m.Headers, "References"));
            if (m.ReadReceiptTo.Count > 0)
                msg.ReadReceiptRequested = true;
            msg.SetMessageFlags(m.Date != DateTime.MinValue ? MapiMessageFlags.Read : MapiMessageFlags.Unsent);
            foreach (Attachment a in m.Attachments)
            {
                MapiAttachment kept;
                if (a.IsEmbeddedMessage && !o.PreserveEmbeddedMessageFormat)
                {
                    using MailMessage inner = MessageFile.Read(a.Content);
                    kept = MapiAttachment.Embedded(a.Name, FromMail(inner, o, depth + 1));
                }
                else
                    kept = MapiAttachment.File(a.Name, a.Content, a.MediaType, a.ContentId);
                msg.Attachments.Add(PartFields.Keep(kept, a));
            }
            // Resources that the HTML body links to: hidden attachments with their content ids.
            foreach (LinkedResource r in m.LinkedResources)
                msg.Attachments.Add(Resource(r));
            // The other views (a calendar, AMP, enriched text, ...), in their order, and the resources
            // each one links to: hidden attachments that name the view they are.
            for (int i = 0; i < m.AlternateViews.Count; i++)
            {
                AlternateView v = m.AlternateViews[i];
                MapiAttachment view = PartFields.Keep(MapiAttachment.File(v.ContentType.Name, v.Content, v.MediaType, v.ContentId), v);
                view.SetValue(ModelTags.AttachmentHidden, true);
                PartFields.Set(view, PartFields.View, MapiTypes.Int32, i);
                msg.Attachments.Add(view);
                foreach (LinkedResource r in v.LinkedResources)
                    msg.Attachments.Add(PartFields.Set(Resource(r), PartFields.ViewResource, MapiTypes.Int32, i));
            }
            if (m.IsSigned && o.PreserveSignature)
                KeepSignature(m, msg);
            return msg;
        }

        private static MapiAttachment Resource(LinkedResource r)
        {
            MapiAttachment a = PartFields.Keep(MapiAttachment.File(r.ContentType.Name ?? r.ContentId, r.Content, r.MediaType,
                                                                 r.ContentId ?? ""), r);
            a.SetValue(ModelTags.AttachmentHidden, true);
            a.SetValue(ModelTags.AttachContentLocation, r.ContentLink);
            return a;
        }

        // A signed mail read from a file keeps its signed entity byte for byte, as a hidden attachment of
        // the signed class beside the content it signs; a mail the model signed keeps its signer.
        private static void KeepSignature(MailMessage m, MapiMessage msg)
        {
            if (m.AsRead is not { Secured: true })
            {
                PartFields.Set(msg, PartFields.Signer, MapiTypes.Binary, m.CheckSignature()[0]);
                return;
            }
            MimeEntity entity = MimeConverter.ToMime(m).Body;  // refused when the content changed since it was read
            var data = new MemoryStream();
            entity.Headers.WriteTo(MessageFile.Format, data);  // its content fields, then the blank line
            entity.WriteTo(MessageFile.Format, data, true);
            string type = ContentType.TryParse(entity.Headers[HeaderId.ContentType] ?? string.Empty, out ContentType t)
                ? t.MimeType : "multipart/signed";
            MapiAttachment signed = MapiAttachment.File("smime.p7m", data.ToArray(), type);
            signed.SetValue(ModelTags.AttachmentHidden, true);
            msg.Attachments.Add(PartFields.Set(signed, PartFields.Signed, MapiTypes.Boolean, true));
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
                if (r == null || Recipient(r, o) is not MailAddress a)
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
            var views = new Dictionary<int, AlternateView>();
            var viewResources = new List<(int View, LinkedResource Resource)>();
            MapiAttachment signed = null;
            foreach (MapiAttachment a in msg.Attachments)
            {
                if (a == null)
                    continue;
                if (a.EmbeddedMessage != null)
                {
                    if (o.PreserveEmbeddedMessageFormat)
                        m.AddAttachment(PartFields.Restore(new Attachment(a.Content, a.DisplayName, Msg), a));
                    else
                    {
                        var data = new MemoryStream();
                        using (MailMessage inner = ToMail(a.EmbeddedMessage, o, open))
                            MessageFile.Write(inner, data);
                        m.AddAttachment(PartFields.Restore(new Attachment(data.ToArray(), a.DisplayName, Rfc822), a));
                    }
                }
                else if (a.Method == ModelTags.ByWebReference)
                    m.AddAttachment(Reference(a));
                else if (a.BinaryData == null)
                    continue;
                else if (PartFields.Get(a, PartFields.Signed, MapiTypes.Boolean) is true)
                    signed ??= a;
                else if (PartFields.Get(a, PartFields.View, MapiTypes.Int32) is int index)
                {
                    var view = PartFields.Restore(new AlternateView(a.BinaryData, a.MimeTag ?? "application/octet-stream",
                                                                  MessageFile.Strict(null)) { ContentId = a.ContentId }, a);
                    views.TryAdd(index, view);
                    m.AlternateViews.Add(view);
                }
                else if (a.Hidden && a.ContentId != null)
                {
                    var r = PartFields.Restore(new LinkedResource(a.BinaryData, a.MimeTag ?? "application/octet-stream")
                    {
                        ContentId = a.ContentId.Length > 0 ? a.ContentId : null,
                        ContentLink = a.TextOf(ModelTags.AttachContentLocation),
                    }, a);
                    if (a.LongFileName != null && a.LongFileName != a.ContentId)
                        r.ContentType.Name = a.LongFileName;
                    if (PartFields.Get(a, PartFields.ViewResource, MapiTypes.Int32) is int of)
                        viewResources.Add((of, r));
                    else
                        m.LinkedResources.Add(r);
                }
                else
                    m.AddAttachment(PartFields.Restore(new Attachment(a.BinaryData, a.LongFileName ?? a.FileName ?? a.DisplayName,
                                                                    a.MimeTag ?? "application/octet-stream")
                    {
                        ContentId = a.ContentId,
                    }, a));
            }
            // A resource of a view that is gone stays with the message.
            foreach ((int view, LinkedResource r) in viewResources)
                (views.TryGetValue(view, out AlternateView v) ? v.LinkedResources : m.LinkedResources).Add(r);
            if (msg.IsSigned)
                m = Signed(m, msg, signed);
            open.Remove(msg);
            return m;
        }

        // A link to a file kept elsewhere: a part that says where the file is (RFC 2017), with the file's
        // type and name in its head.
        private static Attachment Reference(MapiAttachment a)
        {
            string name = a.LongFileName ?? a.DisplayName;
            string url = a.TextOf(ModelTags.AttachLongPathName) ??
                         a.NamedValue(ModelTags.AttachmentSet, -1, "AttachmentSharedLink", ModelTags.UnicodeType) as string;
            if (string.IsNullOrEmpty(url))
                throw new InvalidOperationException($"the reference attachment '{name}' names no address of its file");
            var file = new MimeKit.MimePart(MimeTypes.GetMimeType(name ?? string.Empty));
            if (name != null)
                file.FileName = HeaderText.Checked("attachment name", name);
            var head = new MemoryStream();
            file.Headers.WriteTo(MessageFile.Format, head);
            // A message part travels as seven-bit text (RFC 2046 5.2.3).
            var part = new Attachment(head.ToArray(), name, "message/external-body") { FileEncoding = ContentEncoding.SevenBit };
            part.ContentType.Parameters.Add("access-type", "URL");
            part.ContentType.Parameters.Add("URL", url);
            return part;
        }

        // A message of the signed class gives back the signed mail: its entity as it was kept, under the
        // message's head as it is now. Content changed since then cannot be signed anew.
        private static MailMessage Signed(MailMessage m, MapiMessage msg, MapiAttachment entity)
        {
            byte[] signer = entity == null ? PartFields.Get(msg, PartFields.Signer, MapiTypes.Binary) as byte[] : null;
            if (entity == null && signer == null)
                return m;  // signed by its class alone: nothing was kept to sign it with
            using (m)
            {
                if (signer != null)
                    return m.AttachSignature(signer);
                var data = new MemoryStream();
                MimeConverter.ToMime(m).Headers.WriteTo(MessageFile.Format, data);
                data.SetLength(Math.Max(0, data.Length - 2));  // the blank line comes with the entity's own fields
                data.Write("MIME-Version: 1.0\r\n"u8);
                data.Write(entity.BinaryData);
                MailMessage signed = MessageFile.Read(data.ToArray());
                if (!SameContent(m, signed))
                {
                    signed.Dispose();
                    throw new InvalidOperationException(
                        "the body or the attachments of the signed message changed since it was converted, and the " +
                        "model cannot sign them anew: remove the signature to convert the changed content");
                }
                return signed;
            }
        }

        // The content a signature covers, as the two messages show it (an embedded message by its name).
        private static bool SameContent(MailMessage a, MailMessage b) =>
            a.Body == b.Body && a.HtmlBody == b.HtmlBody && a.Attachments.Count == b.Attachments.Count &&
            a.Attachments.Zip(b.Attachments).All(p => p.First.Name == p.Second.Name &&
                (p.First.IsEmbeddedMessage || p.First.Content.AsSpan().SequenceEqual(p.Second.Content)));

        // A message without its signature: the signed entity and the signer it kept are gone.
        internal static void Unsign(MapiMessage msg)
        {
            msg.Attachments.RemoveAll(a => a != null && PartFields.Get(a, PartFields.Signed, MapiTypes.Boolean) is true);
            PartFields.Set(msg, PartFields.Signer, MapiTypes.Binary, null);
        }

        // The arrival time a relay wrote at the end of the top Received field.
        private static DateTime? Arrival(MailMessage m) =>
            m.Headers.GetValues("Received") is { Length: > 0 } received && received[0].LastIndexOf(';') is var end and >= 0 &&
            DateText.TryParse(received[0][(end + 1)..].Trim(), out DateTimeOffset at)
                ? at.UtcDateTime : null;

        // The fields of the transport head that no property stands for come back in their order, as
        // read: a field as a writer puts it is written again as it stands, folding and encoded words
        // kept; one of other text or longer lines (set through the headers) is a new value. The sender's offset is the Date's.
        // The threading properties and the read receipt request are read from the store, where they win.
        private static void Head(MapiMessage msg, MailMessage m)
        {
            HeaderList fields = HeaderList.Load(ParserOptions.Default,
                                                new MemoryStream(Encoding.UTF8.GetBytes(FieldLines(msg.TransportMessageHeaders)), false));
            foreach (Header h in fields)
            {
                if (h.Field.Equals("X-Mailer", StringComparison.OrdinalIgnoreCase))
                    m.XMailer ??= HeaderText.DecodeUnstructured(h.RawValue);
                else if (h.Field.Equals("Date", StringComparison.OrdinalIgnoreCase) && m.Date != DateTime.MinValue &&
                         DateText.TryParse(h.Value, out DateTimeOffset sent))
                    m.TimeZoneOffset = sent.Offset;
                if (!Mime.HeaderCollection.IsFieldName(h.Field) || MimeConverter.ModelFields.Contains(h.Field) ||
                    h.Field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                    continue;
                m.Headers.Add(h.Field, h.Value);
                if (AsWritten(h.RawValue))
                {
                    m.OtherHeaders.Add(h.Clone());
                    m.LoadedFields.Add(h.Field, h.Value);
                }
            }
            Mime.HeaderCollection head = msg.Headers;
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

        // The lines of the text that are fields, with their folded lines, and a blank line after them;
        // any other line (a banner, a blank line between fields) is no field.
        private static string FieldLines(string text)
        {
            var fields = new StringBuilder();
            bool inField = false;
            foreach (string line in (text ?? string.Empty).Split('\n'))
            {
                string l = line.TrimEnd('\r');
                int colon = l.IndexOf(':');
                bool folded = l.Length > 0 && (l[0] == ' ' || l[0] == '\t');
                if (!folded)
                    inField = colon > 0 && Mime.HeaderCollection.IsFieldName(l[..colon].TrimEnd());
                if (inField)
                    fields.Append(l).Append("\r\n");
            }
            return fields.Append("\r\n").ToString();
        }

        // A field's text as a writer may put it: ASCII in lines a file may hold.
        private static bool AsWritten(byte[] raw)
        {
            int line = 0;
            foreach (byte b in raw)
            {
                if (b >= 0x80 || ++line > 998)
                    return false;
                if (b == '\n')
                    line = 0;
            }
            return true;
        }

        // A field's values on one line, blanks between its parts; null when the head has none.
        private static string Field(Mime.HeaderCollection head, string name) =>
            head.GetValues(name) is { } values
                ? string.Join(" ", values.SelectMany(v => v.Split((char[])null, StringSplitOptions.RemoveEmptyEntries)))
                : null;

        // A recipient with no SMTP address (an exchange one, or one of a name alone) goes by its name,
        // which a field holds as an empty group; the options may ask for an exchange address itself.
        private static MailAddress Recipient(MapiRecipient r, MailConversionOptions o)
        {
            MailAddress a = Address(r.DisplayName, r.SmtpAddress, r.EmailAddress, o);
            if (a != null && (o.KeepOriginalEmailAddresses || !string.IsNullOrEmpty(r.SmtpAddress) || a.Address.Contains('@')))
                return a;
            string name = !string.IsNullOrEmpty(r.DisplayName) ? r.DisplayName : a?.Address;
            return string.IsNullOrEmpty(name) ? null : new MailAddress(string.Empty, name, true);
        }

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

    // What a MIME part, or a signed mail, holds beyond what MAPI has a property for: properties of the
    // model's own set on the item or attachment that carries it.
    internal static class PartFields
    {
        public const string ContentType = "ContentType", Disposition = "ContentDisposition", Encoding = "TransferEncoding",
            View = "AlternateView", ViewResource = "ViewResource", Signed = "SignedEntity", Signer = "Signer";

        public static T Set<T>(T c, string name, int type, object value) where T : MapiPropertyContainer
        {
            c.SetNamedValue(ModelTags.MimeSet, -1, name, type, value);
            return c;
        }

        public static object Get(MapiPropertyContainer c, string name, int type) =>
            c.NamedValue(ModelTags.MimeSet, -1, name, type);

        // The part's content-type parameters, its disposition and its transfer encoding. Parameters are
        // kept as a list of names and values, disposition type first, so that no value needs quoting.
        public static MapiAttachment Keep(MapiAttachment kept, AttachmentBase part)
        {
            if (part.ContentType.Parameters.Items.Any())
                Set(kept, ContentType, MapiTypes.MultipleUnicode, Pairs(part.ContentType.Parameters).ToArray());
            if ((part as Attachment)?.DispositionIfAny is Mime.ContentDisposition shown)
                Set(kept, Disposition, MapiTypes.MultipleUnicode,
                    Pairs(shown.Parameters).Prepend(shown.DispositionType).ToArray());
            if (part.FileEncoding != ContentEncoding.Default)
                Set(kept, Encoding, MapiTypes.Unicode, part.FileEncoding.ToString());
            return kept;
        }

        private static IEnumerable<string> Pairs(Mime.TrackingStringDictionary parameters) =>
            parameters.Items.SelectMany(p => new[] { p.Key, p.Value });

        // A kept list: a file gives back a list of strings as an array or as a list of its values.
        private static string[] Texts(MapiAttachment kept, string name) =>
            Get(kept, name, MapiTypes.MultipleUnicode) switch
            {
                string[] a => a,
                System.Collections.IList list => list.Cast<object>().Select(x => x as string).ToArray(),
                _ => null,
            };

        // The kept parameters from a place in the list on, but those the part holds itself.
        private static void Fill(Mime.TrackingStringDictionary parameters, string[] pairs, int from,
                                 Func<string, string, bool> own)
        {
            for (int i = from; i + 1 < pairs.Length; i += 2)
                if (pairs[i] != null && pairs[i + 1] != null && !parameters.ContainsKey(pairs[i]) && !own(pairs[i], pairs[i + 1]))
                    parameters.Add(pairs[i], pairs[i + 1]);
        }

        // What Keep kept, on a part made from the attachment's own properties: those win (its media type,
        // an attachment's name), and a size goes with the bytes it was given for.
        public static T Restore<T>(T part, MapiAttachment kept) where T : AttachmentBase
        {
            if (Texts(kept, ContentType) is string[] type)
                Fill(part.ContentType.Parameters, type, 0,
                     (k, _) => part is Attachment && k.Equals("name", StringComparison.OrdinalIgnoreCase));
            if (part is Attachment a && Texts(kept, Disposition) is [string disposition, ..] shown)
            {
                string size = part.Content.Length.ToString(CultureInfo.InvariantCulture);
                var d = new Mime.ContentDisposition(disposition);
                Fill(d.Parameters, shown, 1, (k, v) => k.Equals("size", StringComparison.OrdinalIgnoreCase) && v != size);
                a.DispositionIfAny = d;
            }
            if (Get(kept, Encoding, MapiTypes.Unicode) is string e && Enum.TryParse(e, out ContentEncoding encoding))
                part.FileEncoding = encoding;
            return part;
        }
    }
}
