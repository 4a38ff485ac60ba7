// A mail as a MAPI message, with the options that mean something to the model; MapiToMail.cs
// converts back, KeptMailFile.cs keeps what MAPI has no property for.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using MimeKit;
using Orvane.Email.Messages;

namespace Orvane.Email.Mapi
{
    public partial class MapiConversionOptions
    {
        public MapiConversionOptions() : this(OutlookMessageFormat.Unicode) { }

        public MapiConversionOptions(OutlookMessageFormat format) => Format = format;

        // A new object on every read, so that changing one does not change the next.
        public static MapiConversionOptions ASCIIFormat => new(OutlookMessageFormat.Ascii);

        public static MapiConversionOptions UnicodeFormat => new(OutlookMessageFormat.Unicode);

        // A message of the model holds its bodies as text and HTML, never as RTF (compressed or not);
        // every address is kept as the mail holds it.
        internal void CheckHonoured()
        {
            if (UseBodyCompression)
                throw new NotSupportedException("use_body_compression: the model holds no RTF body to compress: " +
                                                "a MAPI message keeps the mail's text and HTML bodies as they are");
            if (ForcedRtfBodyForAppointment)
                throw new NotSupportedException("forced_rtf_body_for_appointment: the model writes no RTF body: " +
                                                "an appointment keeps the mail's text and HTML bodies");
        }
    }

    public partial class MailConversionOptions
    {
        // The mail is made from the MAPI message at once, and its bodies from its text and HTML.
        internal void CheckHonoured()
        {
            if (PreserveRtfContent)
                throw new NotSupportedException("preserve_rtf_content: a mail of the model has no RTF body: " +
                                                "its bodies are the MAPI message's text and HTML");
            if (Timeout != 0)
                throw new NotSupportedException(
                    "timeout: a conversion of the model waits for nothing, so no time bounds it");
        }
    }

    internal static partial class MapiMail
    {
        private const string Tnef = "application/ms-tnef", Rfc822 = "message/rfc822",
            Msg = "application/vnd.ms-outlook";


        // A message made from the mail as its file holds it holds all that file does: its writes have
        // nothing to settle until it changes.
        public static MapiMessage FromMail(MailMessage m, MapiConversionOptions o)
        {
            MapiMessage msg = FromMail(m, o, 0, new Stamps(), false, out bool settled);
            if (settled)
                msg.SettledState = StateOf(msg);
            return msg;
        }

        // A mail the caller has just read from its file and lets nothing change: the file is the bytes
        // read. Settled: the message is made from them, so that a write of it as it is has nothing to settle.
        public static MapiMessage FromRead(MailMessage m, MapiConversionOptions o, out bool settled) =>
            FromMail(m, o, 0, new Stamps(), true, out settled);

        private static MapiMessage FromMail(MailMessage m, MapiConversionOptions o, int depth, Stamps stamps,
                                            bool asRead,
                                            out bool settled)
        {
            settled = false;
            if (depth > MapiBags.MaxEmbedding)
                throw MapiBags.TooDeep();
            // A mail that carries a MAPI message whole (as ConvertAsTnef writes it) is that message.
            if (m.Attachments.Count == 1 && m.Attachments[0].IsTnef
                && PropertyBagFile.HasSignature(m.Attachments[0].Content))
                return MapiBags.Message(PropertyBagFile.Read(m.Attachments[0].Content));
            var msg = new MapiMessage(o.Format);
            if (m.IsSigned && o.PreserveSignature)
                msg.MessageClass = "IPM.Note.SMIME.MultipartSigned";
            else if (m.IsEncrypted)
                msg.MessageClass = "IPM.Note.SMIME";
            // The mail as its file holds it (a signature the model made, or one not kept, left out) goes
            // with the MAPI message, so that the mail comes back with its tree, its views and its head as
            // they were. Each attachment is stamped with the place of its part, and whether that part is
            // as the file was read (else it is made again from the attachment, as it was made before).
            // The content of a mail the model sealed stays sealed.
            MailMessage written = null;
            byte[] file = null;
            if (!m.IsEncrypted || m.AsRead is { Secured: true })
            {
                bool keepsSigned = m.IsSigned && o.PreserveSignature && m.AsRead is { Secured: true };
                using MailMessage plain = m.IsSigned && !keepsSigned ? m.RemoveSignature() : null;
                // A mail as read is its own file: the bytes it was parsed from, within the reader's limits,
                // write it again and parse to its tree. Another is written, and read back when that gives
                // other bytes; a file beyond what the reader takes is converted as a message that came with none.
                if (plain == null && asRead && m.AsRead != null)
                    (file, written) = (MessageFile.Whole(m.AsRead.Data), m);
                else
                {
                    var data = new MemoryStream();
                    MessageFile.Write(plain ?? m, data);
                    file = data.ToArray();
                    written = plain == null && m.AsRead?.Data.Span.SequenceEqual(file) == true
                        ? (WithinLimits(file) ? m : null)
                        : ReadBack(file);
                }
                file = written != null ? file : null;
            }
            using (written != m ? written : null)
                FromMail(m, o, depth, stamps, msg, written, file);
            settled = written == m;
            return msg;
        }

        private static bool WithinLimits(byte[] file)
        {
            try
            {
                ReaderLimits.Check(file);
                return true;
            }
            catch (FormatException)
            {
                return false;
            }
        }

        // The mail of a written file, or null for a file beyond what the reader takes.
        private static MailMessage ReadBack(byte[] file)
            => WithinLimits(file) ? MessageFile.Read(file, limitsChecked: true) : null;

        private static MapiMessage FromMail(MailMessage m, MapiConversionOptions o, int depth, Stamps stamps,
                                            MapiMessage msg,
                                            MailMessage written, byte[] file)
        {
            Describe(m, msg, o);
            return Attach(m, o, depth, stamps, msg, written, file);
        }

        /// <summary>
        /// A mail just read, made in two steps that two threads can share: what its fields and bodies give
        /// the message now; its transport head, the properties set after it, its attachments and its file
        /// by the step returned, which is called once, while nothing else uses the mail. A mail that is not
        /// plainly as read (signed, encrypted, carrying a MAPI message, without its bytes) is made whole now.
        /// </summary>
        public static Func<MapiMessage> FromReadInSteps(MailMessage m, MapiConversionOptions o, out bool settled)
        {
            if (m.AsRead == null || m.IsSigned || m.IsEncrypted || m.Attachments.Count == 1 && m.Attachments[0].IsTnef)
            {
                MapiMessage whole = FromRead(m, o, out settled);
                return () => whole;
            }
            var msg = new MapiMessage(o.Format);
            DescribeFields(m, msg, o);
            settled = true;
            return () =>
            {
                DescribeHead(m, msg);
                return Attach(m, o, 0, new Stamps(), msg, m, MessageFile.Whole(m.AsRead.Data));
            };
        }

        // What the mail's attachments and its file give the message.
        private static MapiMessage Attach(MailMessage m, MapiConversionOptions o, int depth, Stamps stamps,
                                          MapiMessage msg,
                                          MailMessage written, byte[] file)
        {
            var parts = new List<(MapiAttachment Made, AttachmentBase From)>();
            foreach (Attachment a in m.Attachments)
            {
                MapiAttachment kept;
                if (a.IsEmbeddedMessage && !o.PreserveEmbeddedMessageFormat)
                {
                    using MailMessage inner = MessageFile.Read(a.Content);
                    kept = MapiAttachment.Embedded(a.Name, FromMail(inner, o, depth + 1, stamps, true, out _));
                }
                else
                    kept = MapiAttachment.File(a.Name, a.Content, a.MediaType, a.ContentId);
                parts.Add((PartFields.Keep(kept, a), a));
            }
            // Resources that the HTML body links to: hidden attachments with their content ids.
            foreach (LinkedResource r in m.ResourcesShown)
                parts.Add((Resource(r), r));
            // A file that reads back with other parts than the mail's has no places to stamp.
            bool placed = written?.AsRead != null &&
                written.Attachments.Count + written.LinkedResources.Count == parts.Count &&
                          PartFields.SameParts(m, written);
            for (int i = 0; i < parts.Count; i++)
                msg.Attachments.Add(placed ? stamps.Stamp(parts[i].Made, i, m.AsRead?.Unchanged(parts[i].From) == true)
                                           : parts[i].Made);
            if (written != null)
            {
                // A body the reader does not keep as read has no parts to cut from its file.
                (byte[] kept, byte[] cuts) = written.AsRead == null ? (file, null)
                    : KeptFile.Cut(written, placed ? parts.Select(p => p.Made).ToList() : new List<MapiAttachment>(),
                        stamps);
                Keep(msg, kept, cuts);
            }
            else
                Carry(msg, m, m.IsSigned && o.PreserveSignature);
            // The other views (a calendar, AMP, enriched text, ...) and a signed entity travel in the
            // mail's file, or carried beside it when no file goes; a mail the model signed keeps its signer.
            if (m.IsSigned && o.PreserveSignature && m.AsRead is not { Secured: true })
                PartFields.Set(msg, PartFields.Signer, MapiTypes.Binary, m.CheckSignature()[0]);
            return msg;
        }

        // What the mail's head and bodies give the MAPI message: its properties but the attachments.
        private static void Describe(MailMessage m, MapiMessage msg, MapiConversionOptions o)
        {
            DescribeFields(m, msg, o);
            DescribeHead(m, msg);
        }

        // What the mail's fields and bodies give the MAPI message: the properties that come before the head.
        private static void DescribeFields(MailMessage m, MapiMessage msg, MapiConversionOptions o)
        {
            msg.Subject = m.Subject;
            msg.Body = m.TextShown;
            if (m.HtmlShown is string html && html.Length > 0)
                msg.SetValue(ModelTags.BodyHtml, html);
            // An HTML view read back as the HTML body makes the mail's file an HTML one.
            msg.SetValue(ModelTags.NativeBody, m.IsBodyHtml || m.HtmlView != null ? 3 : 1);
            if (m.From != null)
                msg.SetSentRepresenting(m.From.DisplayName, m.From.Address);
            if ((m.Sender ?? m.From) is MailAddress sender)
                msg.SetSender(sender.DisplayName, sender.Address);
            foreach ((MailAddress a, MapiRecipientType type) in RecipientsInOrder(m))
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
            msg.SetValue(ModelTags.Importance,
                m.Priority switch { MailPriority.Low => 0, MailPriority.High => 2, _ => 1 });
            if (m.Sensitivity != MailSensitivity.None)
                msg.SetValue(ModelTags.Sensitivity, (int)m.Sensitivity - 1);
        }

        // The recipients field by field, or in the order a MAPI message gave them across the fields where
        // the mail keeps it and each field holds as many as then.
        private static IEnumerable<(MailAddress, MapiRecipientType)> RecipientsInOrder(MailMessage m)
        {
            MailAddressCollection[] lists = { m.To, m.CC, m.Bcc };
            MapiRecipientType[] types = { MapiRecipientType.To, MapiRecipientType.Cc, MapiRecipientType.Bcc };
            byte[] order = m.RecipientOrder;
            if (order == null || Enumerable.Range(0, 3).Any(k => order.Count(x => x == k) != lists[k].Count))
                order = Enumerable.Range(0, 3).SelectMany(k => Enumerable.Repeat((byte)k, lists[k].Count)).ToArray();
            var next = new int[3];
            foreach (byte k in order)
                yield return (lists[k][next[k]++], types[k]);
        }

        // The head as a writer puts it, folded and encoded (an encrypted mail's content, head included,
        // stays sealed), then the properties of its own that threading and the read receipt have beside
        // it: set after the head, as an edit of the message would set them.
        private static void DescribeHead(MailMessage m, MapiMessage msg)
        {
            if (!m.IsEncrypted)
            {
                using MailMessage plain = m.IsSigned ? m.RemoveSignature() : null;
                var head = new MemoryStream();
                MimeConverter.Head(plain ?? m).WriteTo(MessageFile.Format, head);
                ReadOnlySpan<byte> fields = head.GetBuffer().AsSpan(0, (int)head.Length);
                msg.SetValue(ModelTags.TransportMessageHeaders,
                             Encoding.UTF8.GetString(fields.EndsWith("\r\n\r\n"u8) ? fields[..^2] : fields));
            }
            // Threading and the read receipt have properties of their own, beside the head.
            msg.SetValue(ModelTags.InReplyToId, Field(m.Headers, "In-Reply-To"));
            msg.SetValue(ModelTags.InternetReferences, Field(m.Headers, "References"));
            msg.Categories = Keywords(m.Headers);
            if (m.ReadReceiptTo.Count > 0)
                msg.ReadReceiptRequested = true;
            // A dated message was sent or received, and read; a draft is one not yet sent (MSGFLAG_UNSENT).
            msg.SetMessageFlags((m.Date != DateTime.MinValue ? MapiMessageFlags.Read : 0) |
                                (m.IsDraft ? MapiMessageFlags.Unsent : 0));
        }

        // What a mail's file would carry of it and no MAPI property holds: its other views, each with
        // the resources it links to, and the signed entity of a mail signed in its file (the content,
        // byte for byte as read). Kept apart from the attachments, as hidden attachments of a message
        // of their own, for a MAPI message that no file goes with.
        private static void Carry(MapiMessage msg, MailMessage m, bool keepSigned)
        {
            var parts = new List<MapiAttachment>();
            // The views read as the bodies are the message's bodies, their resources its own.
            AlternateView text = m.TextView, html = m.HtmlView;
            for (int i = 0; i < m.AlternateViews.Count; i++)
            {
                AlternateView v = m.AlternateViews[i];
                if (v == html || v == text)
                    continue;
                MapiAttachment view = PartFields.Keep(MapiAttachment.File(v.ContentType.Name, v.Content, v.MediaType,
                    v.ContentId), v);
                view.SetValue(ModelTags.AttachmentHidden, true);
                // The charset its text is in, where its content type names none.
                if (v.ContentType.CharSet == null)
                    PartFields.Set(view, PartFields.Charset, MapiTypes.Unicode, v.TextEncoding.WebName);
                parts.Add(PartFields.Set(view, PartFields.View, MapiTypes.Int32, i));
                foreach (LinkedResource r in v.LinkedResources)
                    parts.Add(PartFields.Set(Resource(r), PartFields.ViewResource, MapiTypes.Int32, i));
            }
            if (keepSigned && m.IsSigned && m.AsRead is { Secured: true })
                parts.Add(SignedEntity(m));
            Carry(msg, parts);
        }

        private static void Carry(MapiMessage msg, List<MapiAttachment> parts)
        {
            var carried = new MapiMessage(msg.MessageFormat);
            carried.Attachments.AddRange(parts);
            PartFields.Set(msg, PartFields.Carried, MapiTypes.Binary,
                           parts.Count > 0 ? PropertyBagFile.Write(MapiBags.AsItIs(carried, false)) : null);
        }

        // The signed entity of a mail signed in its file, with its content fields, as a hidden attachment.
        private static MapiAttachment SignedEntity(MailMessage m)
        {
            using MimeMessage mime = MimeConverter.ToMime(m);  // refused when the content changed since it was read
            var data = new MemoryStream();
            mime.Body.WriteTo(MessageFile.Format, data);  // its content fields, the blank line, its content
            MapiAttachment signed = MapiAttachment.File("smime.p7m", data.ToArray(), mime.Body.ContentType.MimeType);
            signed.SetValue(ModelTags.AttachmentHidden, true);
            return PartFields.Set(signed, PartFields.Signed, MapiTypes.Boolean, true);
        }

        // The parts carried beside a MAPI message that no file goes with; none for one that has a file.
        private static List<MapiAttachment> Carried(MapiMessage msg) =>
            PartFields.Get(msg, PartFields.Carried, MapiTypes.Binary) is byte[] carried
                ? MapiBags.Message(PropertyBagFile.Read(carried)).Attachments
                : new List<MapiAttachment>();

        private static MapiAttachment Resource(LinkedResource r)
        {
            MapiAttachment a = PartFields.Keep(MapiAttachment.File(r.ContentType.Name ?? r.ContentId, r.Content,
                                                                 r.MediaType, r.ContentId ?? ""), r);
            a.SetValue(ModelTags.AttachmentHidden, true);
            a.SetValue(ModelTags.AttachContentLocation, r.ContentLink);
            return a;
        }
    }
}
