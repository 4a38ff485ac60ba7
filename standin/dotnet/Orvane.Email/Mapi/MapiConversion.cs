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

        public static MapiMessage FromMail(MailMessage m, MapiConversionOptions o) => FromMail(m, o, 0, new Stamps());

        private static MapiMessage FromMail(MailMessage m, MapiConversionOptions o, int depth, Stamps stamps)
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
                var data = new MemoryStream();
                MessageFile.Write(plain ?? m, data);
                file = data.ToArray();
                // A file beyond what the reader takes is converted as a message that came with none. A
                // mail written as it was read is its own file read back (parsing it again gives its tree).
                written = plain == null && m.AsRead?.Data.Span.SequenceEqual(file) == true ? (WithinLimits(file) ? m : null)
                    : ReadBack(file);
                file = written != null ? file : null;
            }
            using (written != m ? written : null)
                return FromMail(m, o, depth, stamps, msg, written, file);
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
        private static MailMessage ReadBack(byte[] file) => WithinLimits(file) ? MessageFile.Read(file, limitsChecked: true) : null;

        private static MapiMessage FromMail(MailMessage m, MapiConversionOptions o, int depth, Stamps stamps, MapiMessage msg,
                                            MailMessage written, byte[] file)
        {
            Describe(m, msg, o);
            var parts = new List<(MapiAttachment Made, AttachmentBase From)>();
            foreach (Attachment a in m.Attachments)
            {
                MapiAttachment kept;
                if (a.IsEmbeddedMessage && !o.PreserveEmbeddedMessageFormat)
                {
                    using MailMessage inner = MessageFile.Read(a.Content);
                    kept = MapiAttachment.Embedded(a.Name, FromMail(inner, o, depth + 1, stamps));
                }
                else
                    kept = MapiAttachment.File(a.Name, a.Content, a.MediaType, a.ContentId);
                parts.Add((PartFields.Keep(kept, a), a));
            }
            // Resources that the HTML body links to: hidden attachments with their content ids.
            foreach (LinkedResource r in m.LinkedResources)
                parts.Add((Resource(r), r));
            // A file that reads back with other parts than the mail's has no places to stamp.
            bool placed = written?.AsRead != null && written.Attachments.Count + written.LinkedResources.Count == parts.Count;
            for (int i = 0; i < parts.Count; i++)
                msg.Attachments.Add(placed ? stamps.Stamp(parts[i].Made, i, m.AsRead?.Unchanged(parts[i].From) == true)
                                           : parts[i].Made);
            if (written != null)
            {
                // A body the reader does not keep as read has no parts to cut from its file.
                (byte[] kept, byte[] cuts) = written.AsRead == null ? (file, null)
                    : KeptFile.Cut(written, placed ? parts.Select(p => p.Made).ToList() : new List<MapiAttachment>(), stamps);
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
            msg.Categories = Keywords(m.Headers);
            if (m.ReadReceiptTo.Count > 0)
                msg.ReadReceiptRequested = true;
            msg.SetMessageFlags(m.Date != DateTime.MinValue ? MapiMessageFlags.Read : MapiMessageFlags.Unsent);
        }

        // What a mail's file would carry of it and no MAPI property holds: its other views, each with
        // the resources it links to, and the signed entity of a mail signed in its file (the content,
        // byte for byte as read). Kept apart from the attachments, as hidden attachments of a message
        // of their own, for a MAPI message that no file goes with.
        private static void Carry(MapiMessage msg, MailMessage m, bool keepSigned)
        {
            var parts = new List<MapiAttachment>();
            for (int i = 0; i < m.AlternateViews.Count; i++)
            {
                AlternateView v = m.AlternateViews[i];
                MapiAttachment view = PartFields.Keep(MapiAttachment.File(v.ContentType.Name, v.Content, v.MediaType, v.ContentId), v);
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
            MapiAttachment a = PartFields.Keep(MapiAttachment.File(r.ContentType.Name ?? r.ContentId, r.Content, r.MediaType,
                                                                 r.ContentId ?? ""), r);
            a.SetValue(ModelTags.AttachmentHidden, true);
            a.SetValue(ModelTags.AttachContentLocation, r.ContentLink);
            return a;
        }

        // ---- MAPI to MIME ------------------------------------------------------------------------

        public static MailMessage ToMail(MapiMessage msg, MailConversionOptions o) => ToMail(msg, o, new Walk(new Stamps()));

        // One conversion or save of a message and those it embeds: the messages being converted (the
        // ancestors of the one at hand, as when saving) and the stamps of the attachments read on the way.
        private sealed class Walk
        {
            public readonly HashSet<MapiMessage> Open = new(ReferenceEqualityComparer.Instance);
            public readonly Stamps Stamps;

            public Walk(Stamps stamps) => Stamps = stamps;
        }

        private static MailMessage ToMail(MapiMessage msg, MailConversionOptions o, Walk walk)
        {
            if (!walk.Open.Add(msg))
                throw new InvalidOperationException("a message embeds itself (one of its attachments holds it)");
            if (walk.Open.Count > MapiBags.MaxEmbedding + 1)
                throw MapiBags.TooDeep();
            MailMessage m = o.ConvertAsTnef ? Built(msg, o, walk)
                : PartFields.Get(msg, PartFields.Written, MapiTypes.Binary) is byte[] file
                    ? AsWritten(msg, o, walk, MessageFile.Read(KeptFile.Join(file, PartFields.Get(msg, PartFields.Cuts, MapiTypes.Binary) as byte[],
                                                                             msg, walk.Stamps)), out _)
                    // A content the model sealed is the mail's, kept with the message: it goes back sealed.
                    : msg.IsEncrypted && msg.Sealed is MailMessage sealedMail ? AsWritten(msg, o, walk, sealedMail.Clone(), out _)
                    : Built(msg, o, walk);
            walk.Open.Remove(msg);
            return m;
        }

        // What is written of a MAPI message that a mail's file came with holds nothing the message no
        // longer has: when it changed since, the file gives way to the mail as it now is, cut again and
        // its attachments stamped with their places in it; when that mail cannot be kept so (or be
        // made), the file goes, and the message is one that came with none. A content the mail keeps
        // secured as read (a nested signed part, an encrypted body) that changed is no such mail: the
        // file stays, and a write is refused, as the mail's own save is (a copy in memory takes the
        // message as it is). Embedded messages first: their files are cut from the file of the one
        // that holds them.
        internal static void Settle(MapiMessage msg, bool forWrite) => Settle(msg, new Walk(new Stamps()), forWrite);

        private static void Settle(MapiMessage msg, Walk walk, bool forWrite)
        {
            // A cycle or a depth beyond the most is refused by the writer that follows.
            if (walk.Open.Count > MapiBags.MaxEmbedding || !walk.Open.Add(msg))
                return;
            foreach (MapiAttachment a in msg.Attachments)
                if (a?.EmbeddedMessage is MapiMessage inner)
                    Settle(inner, walk, forWrite);
            walk.Open.Remove(msg);
            if (PartFields.Get(msg, PartFields.Written, MapiTypes.Binary) is not byte[] kept)
                return;
            byte[] state = StateOf(msg);
            if (state != null && msg.SettledState?.AsSpan().SequenceEqual(state) == true)
                return;
            Stamps stamps = walk.Stamps;
            byte[] was = KeptFile.Join(kept, PartFields.Get(msg, PartFields.Cuts, MapiTypes.Binary) as byte[], msg, stamps);
            var made = new Dictionary<MapiAttachment, AttachmentBase>(ReferenceEqualityComparer.Instance);
            MailMessage m = null;
            byte[] file;
            Exception refused = null;
            try
            {
                var own = new Walk(stamps);
                own.Open.Add(msg);
                m = AsWritten(msg, new MailConversionOptions(), own, MessageFile.Read(was), out bool asWritten, made);
                // Nothing changed since the file was kept: it is written as it stands.
                if (asWritten)
                {
                    m.Dispose();
                    msg.SettledState = state;
                    return;
                }
                var data = new MemoryStream();
                try
                {
                    MessageFile.Write(m, data);
                }
                catch (NotSupportedException x)
                {
                    refused = m.IsEncrypted ? SealedChanged() : x;
                }
                file = data.ToArray();
            }
            catch (Exception x) when (x is FormatException or InvalidOperationException or NotSupportedException or ArgumentException)
            {
                // A file no longer read within the limits, a signed content that changed, a mail that
                // cannot be written: the message is saved as one that came with no file, carrying what
                // the file held beside it (a signed entity as it was read: a changed content stays refused;
                // an encrypted content is kept sealed with the message, which a file cannot hold).
                m?.Dispose();
                Drop(msg);
                try
                {
                    using MailMessage read = MessageFile.Read(was);
                    Carry(msg, read, msg.IsSigned);
                    if (read.IsEncrypted)
                        msg.KeepSealed(read);
                }
                catch (FormatException)
                {
                    // A file beyond the limits now read leaves nothing to carry.
                }
                return;
            }
            using (m)
            {
                if (refused != null)
                {
                    if (forWrite)
                        System.Runtime.ExceptionServices.ExceptionDispatchInfo.Throw(refused);
                    return;
                }
                if (file.AsSpan().SequenceEqual(was))
                {
                    msg.SettledState = state;
                    return;
                }
                var parts = PartFields.Places(m);
                using MailMessage written = ReadBack(file);
                // Parts that the mail no longer holds as its own (a signature taken off or put on
                // makes it anew) have no places to stamp.
                if (written?.AsRead == null || written.Attachments.Count + written.LinkedResources.Count != parts.Count ||
                    !made.Values.All(parts.ContainsKey))
                {
                    Drop(msg);
                    Carry(msg, m, msg.IsSigned);
                    return;
                }
                var places = new MapiAttachment[parts.Count];
                foreach (MapiAttachment a in msg.Attachments)
                    if (a != null)
                    {
                        int place = made.TryGetValue(a, out AttachmentBase part) ? parts[part] : -1;
                        stamps.Stamp(a, place, true);
                        if (place >= 0)
                            places[place] = a;
                    }
                (byte[] cut, byte[] cuts) = KeptFile.Cut(written, places, stamps);
                Keep(msg, cut, cuts);
                msg.SettledState = StateOf(msg);
            }
        }

        // A digest of all the message holds, its attachments and embedded messages with it, as a file
        // writes it (but not held written); null for one that no file can hold (a cycle, an empty
        // place), which the writer refuses.
        private static byte[] StateOf(MapiMessage msg)
        {
            PropertyBag bag;
            try
            {
                bag = MapiBags.AsItIs(msg, false);
            }
            catch (InvalidOperationException)
            {
                return null;
            }
            using var digest = System.Security.Cryptography.SHA256.Create();
            using (var sink = new System.Security.Cryptography.CryptoStream(Stream.Null, digest,
                                                                            System.Security.Cryptography.CryptoStreamMode.Write))
            using (var w = new BinaryWriter(sink, Encoding.UTF8))
                PropertyBagFile.WriteBag(w, bag, 0);
            return digest.Hash;
        }

        // The mail's file that goes with the MAPI message, and the contents cut out of it.
        private static void Keep(MapiMessage msg, byte[] file, byte[] cuts)
        {
            PartFields.Set(msg, PartFields.Written, MapiTypes.Binary, file);
            PartFields.Set(msg, PartFields.Cuts, MapiTypes.Binary, cuts);
        }

        private static void Drop(MapiMessage msg) => Keep(msg, null, null);

        // Whether a mail's file goes with the MAPI message.
        internal static bool KeepsFile(MapiMessage msg) => PartFields.Get(msg, PartFields.Written, MapiTypes.Binary) is byte[];

        // A MAPI message that no mail's file came with: the mail is built from its properties.
        private static MailMessage Built(MapiMessage msg, MailConversionOptions o, Walk walk)
        {
            var m = new MailMessage();
            Fields(msg, m, o, _ => true);
            if (o.ConvertAsTnef)
            {
                // The MAPI content goes whole into one attachment, as a TNEF-carrying mail has it.
                m.AddAttachment(new Attachment(PropertyBagFile.Write(MapiBags.Bag(msg, false)), "winmail.dat", Tnef));
                return m;
            }
            var views = new Dictionary<int, AlternateView>();
            var viewResources = new List<(int View, LinkedResource Resource)>();
            MapiAttachment signed = null;
            // Views and signed entities as hidden attachments are how files of earlier versions carry them.
            foreach (MapiAttachment a in msg.Attachments.Concat(Carried(msg)))
            {
                if (a == null)
                    continue;
                if (a.EmbeddedMessage == null && a.Method != ModelTags.ByWebReference &&
                    PartFields.Get(a, PartFields.Signed, MapiTypes.Boolean) is true)
                    signed ??= a;
                else if (a.EmbeddedMessage == null && a.Method != ModelTags.ByWebReference && a.BinaryData != null &&
                         PartFields.Get(a, PartFields.View, MapiTypes.Int32) is int index)
                {
                    var view = PartFields.Restore(new AlternateView(a.BinaryData, a.MimeTag ?? "application/octet-stream",
                                                                  ViewEncoding(a)) { ContentId = a.ContentId }, a);
                    views.TryAdd(index, view);
                    m.AlternateViews.Add(view);
                }
                else
                    switch (Part(a, o, walk))
                    {
                        case Attachment file:
                            m.AddAttachment(file);
                            break;
                        case LinkedResource r when PartFields.Get(a, PartFields.ViewResource, MapiTypes.Int32) is int of:
                            viewResources.Add((of, r));
                            break;
                        case LinkedResource r:
                            m.LinkedResources.Add(r);
                            break;
                    }
            }
            // A resource of a view that is gone stays with the message.
            foreach ((int view, LinkedResource r) in viewResources)
                (views.TryGetValue(view, out AlternateView v) ? v.LinkedResources : m.LinkedResources).Add(r);
            return msg.IsSigned ? Signed(m, msg, signed) : m;
        }

        // A MAPI message made from a mail: the mail as its file held it (given, and disposed on a
        // failure), with what changed in the MAPI message since written anew in its place. The properties and attachments the conversion made
        // are made again from the file and compared; those that differ are the changes. Given a map, it
        // is told the part each attachment became. As written: nothing changed, and the mail is the file
        // as read (but a signer the model keeps apart).
        private static MailMessage AsWritten(MapiMessage msg, MailConversionOptions o, Walk walk, MailMessage m, out bool asWritten,
                                             Dictionary<MapiAttachment, AttachmentBase> parts = null)
        {
            try
            {
                var expected = new MapiMessage(msg.MessageFormat);
                Describe(m, expected, new MapiConversionOptions(msg.MessageFormat));
                bool Differs(long[] tags) => tags.Any(t => !SameValue(msg.Value(t), expected.Value(t))) ||
                                             (tags == Recipients && !SameRecipients(msg, expected)) ||
                                             (tags == CategoryTags && !SameValue(msg.Categories, expected.Categories));
                // The date is the MAPI message's, of the same instant or not: it holds it as the mail gave it.
                bool Changed(long[] tags) => tags == DateTags || Differs(tags);
                bool contentChanged = Changed(BodyTags) || Changed(HtmlTags) || Changed(BodyKindTags);
                contentChanged |= Reconcile(msg, m, o, walk, parts, out bool partsAsRead);
                asWritten = !contentChanged && partsAsRead && !(m.IsSigned && !msg.IsSigned) && !FieldGroups.Any(Differs);
                if (m.IsSigned && msg.IsSigned && contentChanged)
                    throw SignedChanged();
                if (m.IsSigned && !msg.IsSigned)
                {
                    MailMessage plain = m.RemoveSignature();
                    m.Dispose();
                    m = plain;
                }
                Fields(msg, m, o, Changed);
                // The file a settling asks for is the mail before the model signs it: a signer is kept apart.
                return msg.IsSigned && !m.IsSigned && parts == null ? Signed(m, msg, null) : m;
            }
            catch
            {
                m.Dispose();
                throw;
            }
        }

        private static NotSupportedException SealedChanged() => new(
            "the content of the message read encrypted changed since it was read, and the model cannot encrypt " +
            "it anew: no file can hold the changed content (undo the change to save the message)");

        private static InvalidOperationException SignedChanged() => new(
            "the body or the attachments of the signed message changed since it was converted, and the " +
            "model cannot sign them anew: remove the signature to convert the changed content");

        // The attachments of the MAPI message against the parts of the mail they were made from, in the
        // order the conversion made them: an attachment as it was made stands for its part as read, a
        // changed one is made anew in its part's place, a new one joins the mail, and a part whose
        // attachment is gone leaves it. Whether anything changed; the part each attachment became goes
        // in the map, when one is given.
        private static bool Reconcile(MapiMessage msg, MailMessage m, MailConversionOptions o, Walk walk,
                                      Dictionary<MapiAttachment, AttachmentBase> made, out bool asRead)
        {
            var parts = PartFields.Parts(m);
            var found = new bool[parts.Count];
            bool changed = false;
            asRead = true;
            foreach (MapiAttachment a in msg.Attachments)
            {
                if (a == null)
                {
                    asRead = false;  // an empty place, which no file holds
                    continue;
                }
                int i = walk.Stamps.Of(a, out bool same, out bool read);
                bool placed = i >= 0 && i < parts.Count && !found[i];
                if (placed)
                    found[i] = true;
                if (placed && same && read && !(o.PreserveEmbeddedMessageFormat && a.EmbeddedMessage != null))
                {
                    made?.Add(a, parts[i]);
                    continue;
                }
                changed |= !placed || !same;
                asRead = false;
                AttachmentBase now = Part(a, o, walk);
                if (now != null)
                    made?.Add(a, now);
                if (placed)
                    Replace(m, parts[i], now);
                else if (now is Attachment file)
                    m.AddAttachment(file);
                else if (now is LinkedResource r)
                    m.LinkedResources.Add(r);
            }
            for (int i = 0; i < parts.Count; i++)
                if (!found[i])
                {
                    changed = true;
                    Replace(m, parts[i], null);
                }
            return changed;
        }

        // A part of the mail given way to another (in its place where it is of the same kind) or to none.
        private static void Replace(MailMessage m, AttachmentBase old, AttachmentBase now)
        {
            bool inPlace = false;
            if (old is Attachment a && m.Attachments.IndexOf(a) is var at and >= 0)
            {
                if (inPlace = now is Attachment)
                    m.Attachments[at] = (Attachment)now;
                else
                    m.Attachments.RemoveAt(at);
            }
            else if (old is LinkedResource r && m.LinkedResources.IndexOf(r) is var rat and >= 0)
            {
                if (inPlace = now is LinkedResource)
                    m.LinkedResources[rat] = (LinkedResource)now;
                else
                    m.LinkedResources.RemoveAt(rat);
            }
            if (inPlace)
                m.AsRead?.Replace(old, now);
            else if (now is Attachment file)
                m.AddAttachment(file);
            else if (now is LinkedResource resource)
                m.LinkedResources.Add(resource);
            old.Dispose();
        }

        // The properties that make each field of the mail, in groups that change together.
        private static readonly long[] SubjectTags = { ModelTags.Subject },
            BodyTags = { ModelTags.Body, ModelTags.RtfCompressed },
            HtmlTags = { ModelTags.BodyHtml, ModelTags.Html },
            BodyKindTags = { ModelTags.NativeBody },
            SenderTags = { ModelTags.SentRepresentingName, ModelTags.SentRepresentingAddressType, ModelTags.SentRepresentingEmailAddress,
                           ModelTags.SentRepresentingSmtpAddress, ModelTags.SenderName, ModelTags.SenderAddressType,
                           ModelTags.SenderEmailAddress, ModelTags.SenderSmtpAddress },
            Recipients = Array.Empty<long>(),
            ReplyToTags = { ModelTags.ReplyRecipientNames },
            DateTags = { ModelTags.ClientSubmitTime },
            IdTags = { ModelTags.InternetMessageId },
            ImportanceTags = { ModelTags.Importance },
            SensitivityTags = { ModelTags.Sensitivity },
            HeadTags = { ModelTags.TransportMessageHeaders },
            InReplyToTags = { ModelTags.InReplyToId },
            ReferencesTags = { ModelTags.InternetReferences },
            ReceiptTags = { ModelTags.ReadReceiptRequested },
            CategoryTags = Array.Empty<long>();  // the categories, a named property: compared as such

        // The groups, the date among them, that a mail's file as read gives back as the MAPI message holds them.
        private static readonly long[][] FieldGroups =
        {
            SubjectTags, BodyTags, HtmlTags, BodyKindTags, SenderTags, Recipients, ReplyToTags, DateTags, IdTags,
            ImportanceTags, SensitivityTags, HeadTags, InReplyToTags, ReferencesTags, ReceiptTags, CategoryTags,
        };

        private static readonly long[] RecipientTags =
            { ModelTags.DisplayName, ModelTags.AddressType, ModelTags.EmailAddress, ModelTags.SmtpAddress, ModelTags.RecipientType };

        private static bool SameRecipients(MapiMessage a, MapiMessage b) =>
            a.Recipients.Count == b.Recipients.Count &&
            a.Recipients.Zip(b.Recipients).All(p => p.First != null &&
                RecipientTags.All(t => SameValue(p.First.Value(t), p.Second.Value(t))));

        // Two property values alike, whatever form a file gave them back in.
        private static bool SameValue(object a, object b) => (a, b) switch
        {
            (null, null) => true,
            (null, _) or (_, null) => false,
            (byte[] x, byte[] y) => x.AsSpan().SequenceEqual(y),
            (string x, string y) => x == y,
            (System.Collections.IList x, System.Collections.IList y) =>
                x.Count == y.Count && x.Cast<object>().Zip(y.Cast<object>()).All(p => SameValue(p.First, p.Second)),
            (int or long or short, int or long or short) => Convert.ToInt64(a, CultureInfo.InvariantCulture) ==
                                                             Convert.ToInt64(b, CultureInfo.InvariantCulture),
            _ => a.Equals(b),
        };

        // The fields of the mail from the MAPI message's properties: each group that changed says so.
        private static void Fields(MapiMessage msg, MailMessage m, MailConversionOptions o, Func<long[], bool> changed)
        {
            if (changed(SubjectTags))
                m.Subject = msg.Subject ?? string.Empty;
            if (changed(BodyTags))
            {
                string rtf = msg.Value(ModelTags.RtfCompressed) is byte[] ? msg.BodyRtf : null;
                m.Body = msg.Body ?? (rtf != null ? RtfBody.ToText(rtf) : string.Empty);
            }
            if (changed(HtmlTags))
                m.HtmlBody = msg.BodyHtml ?? string.Empty;
            if (changed(BodyKindTags))
                m.IsBodyHtml = msg.BodyType == BodyContentType.Html;
            if (changed(SenderTags))
            {
                MailAddress from = Address(msg.SentRepresentingName, msg.SentRepresentingSmtpAddress,
                                           msg.SentRepresentingEmailAddress, o, "the one the message is sent for");
                MailAddress sender = Address(msg.SenderName, msg.SenderSmtpAddress, msg.SenderEmailAddress, o, "the sender");
                // One who sends for another, by address or by name, is the Sender.
                m.From = from ?? sender;
                m.Sender = from != null && sender != null && !(sender.Equals(from) && sender.DisplayName == from.DisplayName)
                    ? sender : null;
            }
            if (changed(Recipients))
            {
                m.To.Clear();
                m.CC.Clear();
                m.Bcc.Clear();
                foreach (MapiRecipient r in msg.Recipients)
                {
                    if (r == null || Recipient(r, o) is not MailAddress a)
                        continue;
                    (r.RecipientType switch { MapiRecipientType.Cc => m.CC, MapiRecipientType.Bcc => m.Bcc, _ => m.To }).Add(a);
                }
            }
            if (changed(ReplyToTags))
            {
                m.ReplyToList.Clear();
                if (!string.IsNullOrEmpty(msg.ReplyTo))
                    m.ReplyToList.AddRange(MessageFile.ParseAddresses(msg.ReplyTo));
            }
            if (changed(DateTags))
                m.DateAtOffset = msg.ClientSubmitTime;
            if (changed(IdTags))
                m.MessageId = msg.InternetMessageId;
            if (changed(ImportanceTags))
                m.Priority = msg.IntOf(ModelTags.Importance) switch { 0 => MailPriority.Low, 2 => MailPriority.High, _ => MailPriority.Normal };
            if (changed(SensitivityTags))
                m.Sensitivity = msg.IntOf(ModelTags.Sensitivity) is int s and >= 0 and <= 3 ? (MailSensitivity)(s + 1) : MailSensitivity.None;
            Head(msg, m, changed);
        }

        // An attachment of the MAPI message as a part of the mail: a file, a message, a link to a file, or
        // a resource the HTML links to (hidden, with a content id); null for one without content.
        private static AttachmentBase Part(MapiAttachment a, MailConversionOptions o, Walk walk)
        {
            if (a.EmbeddedMessage != null)
            {
                if (o.PreserveEmbeddedMessageFormat)
                    return PartFields.Restore(new Attachment(a.Content, a.DisplayName, Msg), a);
                var data = new MemoryStream();
                using (MailMessage inner = ToMail(a.EmbeddedMessage, o, walk))
                    MessageFile.Write(inner, data);
                return PartFields.Restore(new Attachment(data.ToArray(), a.DisplayName, Rfc822), a);
            }
            if (a.Method == ModelTags.ByWebReference)
                return Reference(a);
            if (a.BinaryData == null)
                return null;
            if (a.Hidden && a.ContentId != null)
            {
                var r = PartFields.Restore(new LinkedResource(a.BinaryData, a.MimeTag ?? "application/octet-stream")
                {
                    ContentId = a.ContentId.Length > 0 ? a.ContentId : null,
                    ContentLink = a.TextOf(ModelTags.AttachContentLocation),
                }, a);
                if (a.LongFileName != null && a.LongFileName != a.ContentId)
                    r.ContentType.Name = a.LongFileName;
                return r;
            }
            return PartFields.Restore(new Attachment(a.BinaryData, a.LongFileName ?? a.FileName ?? a.DisplayName,
                                                     a.MimeTag ?? "application/octet-stream")
            {
                ContentId = a.ContentId,
            }, a);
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

        // The encoding a view's text was kept in; UTF-8 for one that names none, or one no longer known.
        private static Encoding ViewEncoding(MapiAttachment a)
        {
            try
            {
                return MessageFile.Strict(PartFields.Get(a, PartFields.Charset, MapiTypes.Unicode) as string);
            }
            catch (ArgumentException)
            {
                return MessageFile.Strict(null);
            }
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
                // The head is the message's own, in memory: the entity is what was read, within the limits.
                ReaderLimits.Check(entity.BinaryData);
                MailMessage signed = MessageFile.Read(data.ToArray(), limitsChecked: true);
                if (!SameContent(m, signed))
                {
                    signed.Dispose();
                    throw SignedChanged();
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
            static bool IsSigned(MapiAttachment a) => a != null && PartFields.Get(a, PartFields.Signed, MapiTypes.Boolean) is true;
            msg.Attachments.RemoveAll(IsSigned);
            PartFields.Set(msg, PartFields.Signer, MapiTypes.Binary, null);
            List<MapiAttachment> carried = Carried(msg);
            if (carried.RemoveAll(IsSigned) > 0)
                Carry(msg, carried);
        }

        // The arrival time a relay wrote at the end of the top Received field.
        private static DateTime? Arrival(MailMessage m) =>
            m.Headers.GetValues("Received") is { Length: > 0 } received && received[0].LastIndexOf(';') is var end and >= 0 &&
            DateText.TryParse(received[0][(end + 1)..].Trim(), out DateTimeOffset at)
                ? at.UtcDateTime : null;

        // The fields of the transport head that no property stands for come back in their order, as
        // read: a field as a writer puts it is written again as it stands, folding and encoded words
        // kept; one of other text or longer lines (set through the headers) is a new value. The sender's
        // offset is the Date's. The threading properties and the read receipt request are read from the
        // store, where they win. A mail read from its file takes only the groups that changed.
        private static void Head(MapiMessage msg, MailMessage m, Func<long[], bool> changed)
        {
            bool read = m.Head != null;
            if (changed(HeadTags))
            {
                HeaderList fields = HeaderList.Load(ParserOptions.Default,
                                                    new MemoryStream(Encoding.UTF8.GetBytes(FieldLines(msg.TransportMessageHeaders)), false));
                // The fields the file's head held give way to those the transport head holds now; those
                // alike are still written as read.
                if (read)
                    RemoveFields(m.Headers, name => !MimeConverter.ModelFields.Contains(name) &&
                                                    !name.StartsWith("Content-", StringComparison.OrdinalIgnoreCase));
                bool mailer = false;
                foreach (Header h in fields)
                {
                    if (h.Field.Equals("X-Mailer", StringComparison.OrdinalIgnoreCase) && !mailer)
                    {
                        m.XMailer = HeaderText.DecodeUnstructured(h.RawValue);
                        mailer = true;
                    }
                    else if (h.Field.Equals("Date", StringComparison.OrdinalIgnoreCase) && m.Date != DateTime.MinValue &&
                             DateText.TryParse(h.Value, out DateTimeOffset sent))
                        m.TimeZoneOffset = sent.Offset;
                    if (!Mime.HeaderCollection.IsFieldName(h.Field) || MimeConverter.ModelFields.Contains(h.Field) ||
                        h.Field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                        continue;
                    m.Headers.Add(h.Field, h.Value);
                    if (!read && AsWritten(h.RawValue))
                    {
                        m.OtherHeaders.Add(h.Clone());
                        m.LoadedFields.Add(h.Field, h.Value);
                    }
                }
            }
            foreach ((long[] tags, string name) in new[] { (InReplyToTags, "In-Reply-To"), (ReferencesTags, "References") })
                if (changed(tags))
                {
                    if (msg.TextOf(tags[0]) is string value)
                    {
                        if (value != Field(m.Headers, name))
                            m.Headers.Set(name, value);
                    }
                    else if (read)
                        RemoveFields(m.Headers, n => n.Equals(name, StringComparison.OrdinalIgnoreCase));
                }
            // The categories win over a transport head that still names those the mail was read with.
            if ((changed(CategoryTags) || changed(HeadTags)) && !SameValue(Keywords(m.Headers), msg.Categories))
            {
                RemoveFields(m.Headers, n => n.Equals("Keywords", StringComparison.OrdinalIgnoreCase));
                if (msg.Categories is { Length: > 0 } categories)
                    m.Headers.Add("Keywords", Keywords(categories));
            }
            if (!changed(ReceiptTags) && !changed(HeadTags))
                return;
            // A request without an address of its own goes back to the sender; a request taken back
            // drops the field.
            bool? asked = msg.Value(ModelTags.ReadReceiptRequested) as bool?;
            if (asked == false)
            {
                m.ReadReceiptTo.Clear();
                return;
            }
            if (m.ReadReceiptTo.Count > 0)
                return;
            if (msg.Headers.Get("Disposition-Notification-To") is string to)
                m.ReadReceiptTo.AddRange(MessageFile.ParseAddresses(to));
            else if (asked == true && m.From != null)
                m.ReadReceiptTo.Add(m.From);
        }

        private static void RemoveFields(Mime.HeaderCollection head, Func<string, bool> which)
        {
            for (int i = head.Count - 1; i >= 0; i--)
                if (which(head.GetKey(i)))
                    ((System.Collections.IList)head).RemoveAt(i);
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

        // A mail's Keywords fields (RFC 5322 3.6.5: phrases apart by commas) are the MAPI message's
        // categories; none: null.
        private static string[] Keywords(Mime.HeaderCollection head)
        {
            var names = new List<string>();
            foreach (string value in head.GetValues("Keywords") ?? Array.Empty<string>())
            {
                var name = new StringBuilder();
                bool quoted = false;
                for (int i = 0; i <= value.Length; i++)
                {
                    char c = i < value.Length ? value[i] : ',';
                    if (quoted && c == '\\' && i + 1 < value.Length)
                        name.Append(value[++i]);
                    else if (c == '"')
                        quoted = !quoted;
                    else if (c == ',' && !quoted)
                    {
                        if (name.ToString().Trim() is { Length: > 0 } one)
                            names.Add(one);
                        name.Clear();
                    }
                    else
                        name.Append(c);
                }
            }
            return names.Count > 0 ? names.ToArray() : null;
        }

        // Categories as a Keywords field: a name with a comma or a quote in quotes.
        private static string Keywords(string[] categories) =>
            string.Join(", ", categories.Where(c => !string.IsNullOrWhiteSpace(c)).Select(c =>
                c.IndexOfAny(new[] { ',', '"', '\\' }) < 0 ? c.Trim() : "\"" + c.Trim().Replace("\\", "\\\\").Replace("\"", "\\\"") + "\""));

        // A field's values on one line, blanks between its parts; null when the head has none.
        private static string Field(Mime.HeaderCollection head, string name) =>
            head.GetValues(name) is { } values
                ? string.Join(" ", values.SelectMany(v => v.Split((char[])null, StringSplitOptions.RemoveEmptyEntries)))
                : null;

        // A recipient with no SMTP address (an exchange one, or one of a name alone) goes by its name,
        // which a field holds as an empty group; the options may ask for an exchange address itself.
        private static MailAddress Recipient(MapiRecipient r, MailConversionOptions o)
        {
            MailAddress a = Address(r.DisplayName, r.SmtpAddress, r.EmailAddress, o,
                                    $"the recipient '{r.DisplayName ?? r.EmailAddress}'");
            if (a != null && (o.KeepOriginalEmailAddresses || !string.IsNullOrEmpty(r.SmtpAddress) || a.Address.Contains('@')))
                return a;
            string name = !string.IsNullOrEmpty(r.DisplayName) ? r.DisplayName : a?.Address;
            return string.IsNullOrEmpty(name) ? null : new MailAddress(string.Empty, name, true);
        }

        // An address as the mail shows it: the SMTP address, or the address as it was given when the
        // options keep the original ones; an original address that no field can hold (an exchange one,
        // which has no at sign) is refused, naming whose it is.
        private static MailAddress Address(string name, string smtp, string address, MailConversionOptions o, string whose)
        {
            string use = o.KeepOriginalEmailAddresses ? address ?? smtp : smtp ?? address;
            if (string.IsNullOrEmpty(use))
                return null;
            if (o.KeepOriginalEmailAddresses && !use.Contains('@'))
                throw new NotSupportedException(
                    $"{whose} has the address '{use}', which no address field of a mail can hold: convert without " +
                    "keep_original_email_addresses to write its SMTP address");
            return new MailAddress(use, name == use ? string.Empty : name ?? string.Empty, !use.Contains('@'));
        }
    }

    // The mail's file as a MAPI message keeps it: the content of a part that an attachment holds (and
    // that the attachment's bytes give back, encoded as the file has it) is cut out, so that no
    // content is kept twice, and put back from the attachment, while it is as it was made, when the
    // mail is read again. A part whose attachment changed or is gone is left empty: it is made anew
    // or left out.
    internal static class KeptFile
    {
        private const int Shortest = 256;  // a shorter content stays in the file
        private const int CutLength = 4 + 4 + 1;  // where in the file, the place of its part, its encoding

        public static (byte[] File, byte[] Cuts) Cut(MailMessage written, IReadOnlyList<MapiAttachment> made, Stamps stamps)
        {
            ReadOnlyMemory<byte> data = written.AsRead.Data;
            var places = PartFields.Places(written);
            var cuts = new List<(int Begin, int End, int Place, ContentEncoding? Encoding)>();
            foreach ((AttachmentBase part, int begin, int end, ContentEncoding? encoding) in MimeConverter.EncodedContents(written))
                if (end - begin >= Shortest && places.TryGetValue(part, out int place) && place < made.Count &&
                    made[place] != null && Encoded(made[place], encoding, stamps) is byte[] content && content.AsSpan().SequenceEqual(data.Span[begin..end]))
                    cuts.Add((begin, end, place, encoding));
            cuts.Sort((a, b) => a.Begin.CompareTo(b.Begin));
            var file = new MemoryStream();
            var list = new byte[cuts.Count * CutLength];
            int at = 0;
            for (int i = 0; i < cuts.Count; i++)
            {
                file.Write(data.Span[at..cuts[i].Begin]);
                BitConverter.TryWriteBytes(list.AsSpan(i * CutLength, 4), (int)file.Length);
                BitConverter.TryWriteBytes(list.AsSpan(i * CutLength + 4, 4), cuts[i].Place);
                list[i * CutLength + 8] = cuts[i].Encoding is ContentEncoding e ? (byte)e : AttachedMessage;
                at = cuts[i].End;
            }
            file.Write(data.Span[at..]);
            return (file.ToArray(), cuts.Count > 0 ? list : null);
        }

        private const byte AttachedMessage = 0xFF;

        // The content an attachment gives its part: its bytes in the part's transfer encoding, or the
        // file of the mail an embedded message was made from; null for none.
        private static byte[] Encoded(MapiAttachment a, ContentEncoding? encoding, Stamps stamps) =>
            stamps.Encoded(a, encoding is ContentEncoding e ? (byte)e : AttachedMessage, () => Encode(a, encoding, stamps));

        private static byte[] Encode(MapiAttachment a, ContentEncoding? encoding, Stamps stamps) =>
            (a.EmbeddedMessage, encoding) switch
            {
                (null, ContentEncoding e) when a.BinaryData is byte[] content => MimeConverter.Encoded(content, e),
                (MapiMessage inner, null) when PartFields.Get(inner, PartFields.Written, MapiTypes.Binary) is byte[] file =>
                    Join(file, PartFields.Get(inner, PartFields.Cuts, MapiTypes.Binary) as byte[], inner, stamps),
                _ => null,
            };

        public static byte[] Join(byte[] file, byte[] cuts, MapiMessage msg, Stamps stamps)
        {
            if (cuts == null || cuts.Length % CutLength != 0)
                return file;
            var held = new Dictionary<int, MapiAttachment>();
            foreach (MapiAttachment a in msg.Attachments)
                if (a != null && stamps.Of(a, out bool same, out _) is int place and >= 0 && same)
                    held.TryAdd(place, a);
            var whole = new MemoryStream();
            int at = 0;
            for (int i = 0; i < cuts.Length; i += CutLength)
            {
                int where = BitConverter.ToInt32(cuts, i);
                if (where < at || where > file.Length)
                    throw new InvalidDataException("the message file kept with the MAPI message is damaged");
                whole.Write(file, at, where - at);
                at = where;
                if (held.TryGetValue(BitConverter.ToInt32(cuts, i + 4), out MapiAttachment a) &&
                    Encoded(a, cuts[i + 8] == AttachedMessage ? null : (ContentEncoding)cuts[i + 8], stamps) is byte[] content)
                    whole.Write(content);
            }
            whole.Write(file, at, file.Length - at);
            return whole.ToArray();
        }
    }

    // The stamps of attachments as one conversion or save reads them, and their contents as a file
    // holds them: a digest writes all that an attachment holds (an embedded message whole), so it is
    // made once, and again only for a stamp given anew to an attachment that changed; a content is
    // encoded once for the file read and the file written.
    internal sealed class Stamps
    {
        private readonly Dictionary<MapiAttachment, (int Place, bool Same, bool AsRead)> _read = new(ReferenceEqualityComparer.Instance);
        private readonly Dictionary<MapiAttachment, Dictionary<byte, byte[]>> _encoded = new(ReferenceEqualityComparer.Instance);

        public byte[] Encoded(MapiAttachment a, byte encoding, Func<byte[]> make)
        {
            if (!_encoded.TryGetValue(a, out Dictionary<byte, byte[]> forms))
                _encoded[a] = forms = new Dictionary<byte, byte[]>();
            if (!forms.TryGetValue(encoding, out byte[] content))
                forms[encoding] = content = make();
            return content;
        }

        // The place of the part an attachment was made from (-1: none), and whether it is as it was made.
        public int Of(MapiAttachment a, out bool same, out bool asRead)
        {
            if (!_read.TryGetValue(a, out var stamp))
                _read[a] = stamp = (PartFields.StampOf(a, out bool made, out bool read), made, read);
            (same, asRead) = (stamp.Same, stamp.AsRead);
            return stamp.Place;
        }

        public MapiAttachment Stamp(MapiAttachment a, int place, bool asRead)
        {
            PartFields.Stamp(a, place, asRead, _read.TryGetValue(a, out var stamp) && stamp.Same);
            _read[a] = (place, true, asRead);
            return a;
        }
    }

    // What a MIME part, or a signed mail, holds beyond what MAPI has a property for: properties of the
    // model's own set on the item or attachment that carries it.
    internal static class PartFields
    {
        public const string ContentType = "ContentType", Disposition = "ContentDisposition", Encoding = "TransferEncoding",
            View = "AlternateView", ViewResource = "ViewResource", Signed = "SignedEntity", Signer = "Signer",
            Written = "MessageFile", Cuts = "MessageFileCuts", Made = "MadeFromPart", Carried = "CarriedParts",
            Charset = "TextCharset", Fields = "PartFields";

        public static T Set<T>(T c, string name, int type, object value) where T : MapiPropertyContainer
        {
            c.SetNamedValue(ModelTags.MimeSet, -1, name, type, value);
            return c;
        }

        // A mail's attachments and then its resources: the places that stamps name.
        public static List<AttachmentBase> Parts(MailMessage m) =>
            m.Attachments.Cast<AttachmentBase>().Concat(m.LinkedResources).ToList();

        public static Dictionary<AttachmentBase, int> Places(MailMessage m) =>
            Parts(m).Select((part, i) => (part, i)).ToDictionary<(AttachmentBase part, int i), AttachmentBase, int>(
                p => p.part, p => p.i, ReferenceEqualityComparer.Instance);

        // An attachment made from the mail's part at this place among its attachments and resources,
        // with a digest of all it held then, so that a change to any of it shows, and whether the part
        // was as read from a file. One that is as its stamp says keeps the digest it has.
        public static MapiAttachment Stamp(MapiAttachment a, int place, bool asRead, bool same)
        {
            byte[] stamp = new byte[StampLength];
            BitConverter.TryWriteBytes(stamp.AsSpan(0, 4), place);
            stamp[4] = asRead ? (byte)1 : (byte)0;
            // A stamp given before is no part of what the new one is a digest of.
            long tag = a.Properties.TryFindNamed(ModelTags.MimeSet, -1, Made, MapiTypes.Binary, out long found) ? found : -1;
            (same && a.Value(tag) is byte[] { Length: StampLength } was ? was.AsSpan(5) : Digest(a, tag)).CopyTo(stamp.AsSpan(5));
            return Set(a, Made, MapiTypes.Binary, stamp);
        }

        private const int StampLength = 4 + 1 + 32;

        // The place of the part an attachment was made from (-1: none), and whether it is as it was made.
        public static int StampOf(MapiAttachment a, out bool same, out bool asRead)
        {
            same = asRead = false;
            if (!a.Properties.TryFindNamed(ModelTags.MimeSet, -1, Made, MapiTypes.Binary, out long tag) ||
                a.Value(tag) is not byte[] { Length: StampLength } stamp)
                return -1;
            same = stamp.AsSpan(5).SequenceEqual(Digest(a, tag));
            asRead = stamp[4] == 1;
            return BitConverter.ToInt32(stamp, 0);
        }

        private static byte[] Digest(MapiAttachment a, long stampTag)
        {
            var bag = new PropertyBag(PropertyBag.AttachmentKind);
            foreach (MapiProperty p in a.Properties)
                if (p.Raw != null && p.Tag != stampTag)
                    bag.Properties[p.Tag] = p.Raw;
            if (a.EmbeddedMessage != null)
                bag.Table(PropertyBag.Embedded).Add(MapiBags.AsItIs(a.EmbeddedMessage, false));
            return System.Security.Cryptography.SHA256.HashData(PropertyBagFile.Write(bag));
        }

        public static object Get(MapiPropertyContainer c, string name, int type) =>
            c.NamedValue(ModelTags.MimeSet, -1, name, type);

        // The part's content-type parameters, its disposition, its transfer encoding and its other fields
        // (Content-Description, -Language, ...). Parameters and fields are kept as lists of names and
        // values, disposition type first, so that no value needs quoting.
        public static MapiAttachment Keep(MapiAttachment kept, AttachmentBase part)
        {
            if (part.Headers.Count > 0)
                Set(kept, Fields, MapiTypes.MultipleUnicode,
                    Enumerable.Range(0, part.Headers.Count).SelectMany(i => new[] { part.Headers.GetKey(i), part.Headers.Get(i) })
                              .ToArray());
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
            {
                Fill(part.ContentType.Parameters, type, 0,
                     (k, _) => part is Attachment && k.Equals("name", StringComparison.OrdinalIgnoreCase));
                // A name the part's content type gave is the attachment's own, as its file writes it.
                if (part is Attachment named && named.Name != null && !part.ContentType.Parameters.ContainsKey("name")
                    && type.Where((k, i) => i % 2 == 0).Any(k => "name".Equals(k, StringComparison.OrdinalIgnoreCase)))
                    part.ContentType.Parameters.Add("name", named.Name);
            }
            if (part is Attachment a && Texts(kept, Disposition) is [string disposition, ..] shown)
            {
                string size = part.Content.Length.ToString(CultureInfo.InvariantCulture);
                var d = new Mime.ContentDisposition(disposition);
                Fill(d.Parameters, shown, 1, (k, v) => k.Equals("size", StringComparison.OrdinalIgnoreCase) && v != size);
                a.DispositionIfAny = d;
            }
            if (Get(kept, Encoding, MapiTypes.Unicode) is string e && Enum.TryParse(e, out ContentEncoding encoding))
                part.FileEncoding = encoding;
            if (Texts(kept, Fields) is string[] fields)
                for (int i = 0; i + 1 < fields.Length; i += 2)
                    if (Mime.HeaderCollection.IsFieldName(fields[i]) && fields[i + 1] != null)
                        part.Headers.Add(fields[i], fields[i + 1]);
            return part;
        }
    }
}
