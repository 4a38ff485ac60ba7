// A MAPI message as a mail: the other direction of MailToMapi.cs.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using MimeKit;
using Orvane.Email.Messages;

namespace Orvane.Email.Mapi
{
    internal static partial class MapiMail
    {
        public static MailMessage ToMail(MapiMessage msg, MailConversionOptions o)
            => ToMail(msg, o, new Walk(new Stamps()));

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
                    ? AsWritten(msg, o, walk, MessageFile.Read(KeptFile.Join(file,
                                                                             PartFields.Get(msg, PartFields.Cuts,
                                                                                            MapiTypes.Binary) as byte[],
                                                                             msg, walk.Stamps)), out _, out _)
                    // A content the model sealed is the mail's, kept with the message: it goes back sealed.
                    : msg.IsEncrypted && msg.Sealed is MailMessage sealedMail
                        ? AsWritten(msg, o, walk, sealedMail.Clone(), out _, out _)
                    : Built(msg, o, walk);
            m.IsDraft = (msg.Flags & MapiMessageFlags.Unsent) != 0;  // a draft is a message not yet sent
            m.RecipientOrder = msg.Recipients.Where(r => r != null).Select(r => FieldOf(r.RecipientType)).ToArray();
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
            byte[] was = KeptFile.Join(kept, PartFields.Get(msg, PartFields.Cuts, MapiTypes.Binary) as byte[], msg,
                stamps);
            var made = new Dictionary<MapiAttachment, AttachmentBase>(ReferenceEqualityComparer.Instance);
            MailMessage m = null;
            byte[] file;
            Exception refused = null;
            long[][] headAsRead;
            try
            {
                var own = new Walk(stamps);
                own.Open.Add(msg);
                m = AsWritten(msg, new MailConversionOptions(), own, MessageFile.Read(was), out bool asWritten,
                    out headAsRead, made);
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
            catch (Exception x)
                when (x is FormatException or InvalidOperationException or NotSupportedException or ArgumentException)
            {
                m?.Dispose();
                SettleWithoutFile(msg, was);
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
                SettleAnew(msg, m, file, made, headAsRead, stamps);
            }
        }

        // A file no longer read within the limits, a signed content that changed, a mail that
        // cannot be written: the message is saved as one that came with no file, carrying what
        // the file held beside it (a signed entity as it was read: a changed content stays refused;
        // an encrypted content is kept sealed with the message, which a file cannot hold).
        private static void SettleWithoutFile(MapiMessage msg, byte[] was)
        {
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
        }

        // The mail as it now is becomes the message's file: cut again, its attachments stamped with
        // their places in it.
        private static void SettleAnew(MapiMessage msg, MailMessage m, byte[] file,
            Dictionary<MapiAttachment, AttachmentBase> made, long[][] headAsRead, Stamps stamps)
        {
            var parts = PartFields.Places(m);
            using MailMessage written = ReadBack(file);
            // Parts that the mail no longer holds as its own (a signature taken off or put on
            // makes it anew) have no places to stamp.
            if (written?.AsRead == null || written.Attachments.Count + written.LinkedResources.Count != parts.Count ||
                !made.Values.All(parts.ContainsKey) || !PartFields.SameParts(m, written))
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
            TakeHeadAsRead(msg, written, headAsRead);
            msg.SettledState = StateOf(msg);
        }

        // What the head gives that was the file's as read (the transport head, the threading,
        // the keywords) is the new file's, so an edit made through one of them is not undone
        // by another still naming the old value.
        private static void TakeHeadAsRead(MapiMessage msg, MailMessage written, long[][] headAsRead)
        {
            if (headAsRead.Length > 0)
            {
                var now = new MapiMessage(msg.MessageFormat);
                Describe(written, now, new MapiConversionOptions(msg.MessageFormat));
                foreach (long[] tags in headAsRead)
                    if (tags == CategoryTags)
                        msg.Categories = now.Categories;
                    else
                        foreach (long tag in tags)
                            msg.SetValue(tag, now.Value(tag));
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
            return PropertyBagFile.Digest(bag);
        }

        // The mail's file that goes with the MAPI message, and the contents cut out of it.
        private static void Keep(MapiMessage msg, byte[] file, byte[] cuts)
        {
            PartFields.Set(msg, PartFields.Written, MapiTypes.Binary, file);
            PartFields.Set(msg, PartFields.Cuts, MapiTypes.Binary, cuts);
        }

        private static void Drop(MapiMessage msg) => Keep(msg, null, null);

        // Whether a mail's file goes with the MAPI message.
        internal static bool KeepsFile(MapiMessage msg)
            => PartFields.Get(msg, PartFields.Written, MapiTypes.Binary) is byte[];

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
                    var view = PartFields.Restore(new AlternateView(a.BinaryData,
                                                                  a.MimeTag ?? "application/octet-stream",
                                                                  ViewEncoding(a))
                    { ContentId = a.ContentId }, a);
                    views.TryAdd(index, view);
                    m.AlternateViews.Add(view);
                }
                else
                    switch (Part(a, o, walk))
                    {
                        case Attachment file:
                            m.AddAttachment(file);
                            break;
                        case LinkedResource r when PartFields.Get(a, PartFields.ViewResource,
                            MapiTypes.Int32) is int of:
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
        // failure), with what changed in the MAPI message since written anew in its place. The properties and
        // attachments the conversion made
        // are made again from the file and compared; those that differ are the changes. Given a map, it
        // is told the part each attachment became. As written: nothing changed, and the mail is the file
        // as read (but a signer the model keeps apart); the groups of the head as read: those still the file's.
        private static MailMessage AsWritten(MapiMessage msg, MailConversionOptions o, Walk walk, MailMessage m,
                                             out bool asWritten, out long[][] headAsRead,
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
                asWritten = !contentChanged && partsAsRead && !(m.IsSigned && !msg.IsSigned)
                    && !FieldGroups.Any(Differs);
                headAsRead = HeadGroups.Where(g => !Differs(g)).ToArray();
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
            int attachments = m.Attachments.Count;  // the parts before the resources
            var found = new bool[parts.Count];
            bool changed = false;
            asRead = true;
            var became = new List<AttachmentBase>();  // the parts in the order of their attachments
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
                    became.Add(parts[i]);
                    continue;
                }
                changed |= !placed || !same;
                asRead = false;
                AttachmentBase now = Part(a, o, walk);
                if (now != null)
                {
                    made?.Add(a, now);
                    became.Add(now);
                }
                if (placed)
                    Replace(m, parts[i], now, i < attachments ? i : i - attachments);
                else if (now is Attachment file)
                    m.AddAttachment(file);
                else if (now is LinkedResource r)
                    m.LinkedResources.Add(r);
            }
            for (int i = 0; i < parts.Count; i++)
                if (!found[i])
                {
                    changed = true;
                    Replace(m, parts[i], null, i < attachments ? i : i - attachments);
                }
            if (InOrderOf(m.Attachments, became) | InOrderOf(m.LinkedResources, became))
                (changed, asRead) = (true, false);
            return changed;
        }

        // A list of parts put in the order they stand in another; whether that moved any.
        private static bool InOrderOf<T>(List<T> list, List<AttachmentBase> order) where T : AttachmentBase
        {
            var at = new Dictionary<AttachmentBase, int>(ReferenceEqualityComparer.Instance);
            for (int i = 0; i < order.Count; i++)
                at.TryAdd(order[i], i);
            // Stable: a part no attachment became keeps its place after those that one did.
            var sorted = list.Select((p, i) => (p, Key: at.TryGetValue(p, out int k) ? k : order.Count + i))
                             .OrderBy(x => x.Key).Select(x => x.p).ToList();
            if (sorted.SequenceEqual(list))
                return false;
            list.Clear();
            list.AddRange(sorted);
            return true;
        }

        // A part of the mail given way to another (in its place where it is of the same kind) or to none.
        // Where: the place it was read at in its list, which it mostly still has (a search of the list
        // for each part would make a message of many parts quadratic to convert).
        private static void Replace(MailMessage m, AttachmentBase old, AttachmentBase now, int where)
        {
            bool inPlace = false;
            static int Place<T>(IList<T> list, T part, int where) where T : AttachmentBase =>
                where < list.Count && ReferenceEquals(list[where], part) ? where : list.IndexOf(part);
            if (old is Attachment a && Place(m.Attachments, a, where) is var at and >= 0)
            {
                if (inPlace = now is Attachment)
                    m.Attachments[at] = (Attachment)now;
                else
                    m.Attachments.RemoveAt(at);
            }
            else if (old is LinkedResource r && Place(m.LinkedResources, r, where) is var rat and >= 0)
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
            SenderTags = { ModelTags.SentRepresentingName, ModelTags.SentRepresentingAddressType,
                           ModelTags.SentRepresentingEmailAddress,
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
        // The groups a mail's head gives.
        private static readonly long[][] HeadGroups = { HeadTags, InReplyToTags, ReferencesTags, CategoryTags };

        private static readonly long[][] FieldGroups =
        {
            SubjectTags, BodyTags, HtmlTags, BodyKindTags, SenderTags, Recipients, ReplyToTags, DateTags, IdTags,
            ImportanceTags, SensitivityTags, HeadTags, InReplyToTags, ReferencesTags, ReceiptTags, CategoryTags,
        };

        private static readonly long[] RecipientTags =
            { ModelTags.DisplayName, ModelTags.AddressType, ModelTags.EmailAddress, ModelTags.SmtpAddress,
                ModelTags.RecipientType };

        // Field by field: a file holds no order of the recipients across To, Cc and Bcc, so a change of it
        // is none of the mail's.
        private static bool SameRecipients(MapiMessage a, MapiMessage b) =>
            a.Recipients.Count == b.Recipients.Count &&
            ByField(a).Zip(ByField(b)).All(p => p.First != null && p.Second != null &&
                RecipientTags.All(t => SameValue(p.First.Value(t), p.Second.Value(t))));

        private static IEnumerable<MapiRecipient> ByField(MapiMessage m) =>
            m.Recipients.OrderBy(r => r == null ? -1 : FieldOf(r.RecipientType));

        // The address field a recipient stands in: To (0), Cc (1) or Bcc (2).
        private static byte FieldOf(MapiRecipientType type) =>
            type switch { MapiRecipientType.Cc => 1, MapiRecipientType.Bcc => 2, _ => 0 };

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
                string rtf = (msg.Value(ModelTags.RtfCompressed) is byte[]) ? msg.BodyRtf : null;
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
                MailAddress sender = Address(msg.SenderName, msg.SenderSmtpAddress, msg.SenderEmailAddress, o,
                    "the sender");
                // One who sends for another, by address or by name, is the Sender.
                m.From = from ?? sender;
                m.Sender = from != null && sender != null
                    && !(sender.Equals(from) && sender.DisplayName == from.DisplayName)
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
                    (r.RecipientType switch { MapiRecipientType.Cc => m.CC, MapiRecipientType.Bcc => m.Bcc, _ => m.To })
                        .Add(a);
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
                m.Priority = msg.IntOf(ModelTags.Importance) switch
                {
                    0 => MailPriority.Low,
                    2 => MailPriority.High,
                    _ => MailPriority.Normal
                };
            if (changed(SensitivityTags))
                m.Sensitivity = msg.IntOf(ModelTags.Sensitivity) is int s and >= 0 and <= 3
                    ? (MailSensitivity)(s + 1) : MailSensitivity.None;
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
                         a.NamedValue(ModelTags.AttachmentSet, -1, "AttachmentSharedLink",
                             ModelTags.UnicodeType) as string;
            if (string.IsNullOrEmpty(url))
                throw new InvalidOperationException($"the reference attachment '{name}' names no address of its file");
            var file = new MimeKit.MimePart(MimeTypes.GetMimeType(name ?? string.Empty));
            if (name != null)
                file.FileName = HeaderText.Checked("attachment name", name);
            var head = new MemoryStream();
            file.Headers.WriteTo(MessageFile.Format, head);
            // A message part travels as seven-bit text (RFC 2046 5.2.3).
            var part = new Attachment(head.ToArray(), name, "message/external-body")
            {
                FileEncoding = ContentEncoding.SevenBit
            };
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
            static bool IsSigned(MapiAttachment a)
                => a != null && PartFields.Get(a, PartFields.Signed, MapiTypes.Boolean) is true;
            msg.Attachments.RemoveAll(IsSigned);
            PartFields.Set(msg, PartFields.Signer, MapiTypes.Binary, null);
            List<MapiAttachment> carried = Carried(msg);
            if (carried.RemoveAll(IsSigned) > 0)
                Carry(msg, carried);
        }

        // The arrival time a relay wrote at the end of the top Received field.
        private static DateTime? Arrival(MailMessage m) =>
            m.Headers.GetValues("Received") is { Length: > 0 } received &&
                received[0].LastIndexOf(';') is var end and >= 0 &&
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
                                                    new MemoryStream(
                                                        Encoding.UTF8.GetBytes(FieldLines(msg.TransportMessageHeaders)),
                                                        false));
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
                    else if (h.Field.Equals("Date", StringComparison.OrdinalIgnoreCase) &&
                        m.Date != DateTime.MinValue &&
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
            foreach ((long[] tags, string name) in new[] { (InReplyToTags, "In-Reply-To"),
                (ReferencesTags, "References") })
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
            if (changed(CategoryTags) && !SameValue(Keywords(m.Headers), msg.Categories))
            {
                RemoveFields(m.Headers, n => n.Equals("Keywords", StringComparison.OrdinalIgnoreCase));
                if (msg.Categories is { Length: > 0 } categories)
                    m.Headers.Add("Keywords", Keywords(categories));
            }
            if (changed(ReceiptTags) || changed(HeadTags))
                ReadReceipt(msg, m);
        }

        // A request without an address of its own goes back to the sender; a request taken back
        // drops the field.
        private static void ReadReceipt(MapiMessage msg, MailMessage m)
        {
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
                c.IndexOfAny(new[] { ',', '"', '\\' }) < 0
                    ? c.Trim() : "\"" + c.Trim().Replace("\\", "\\\\").Replace("\"", "\\\"") + "\""));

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
            if (a != null && (o.KeepOriginalEmailAddresses || !string.IsNullOrEmpty(r.SmtpAddress)
                || a.Address.Contains('@')))
                return a;
            string name = !string.IsNullOrEmpty(r.DisplayName) ? r.DisplayName : a?.Address;
            return string.IsNullOrEmpty(name) ? null : new MailAddress(string.Empty, name, true);
        }

        // An address as the mail shows it: the SMTP address, or the address as it was given when the
        // options keep the original ones; an original address that no field can hold (an exchange one,
        // which has no at sign) is refused, naming whose it is.
        private static MailAddress Address(string name, string smtp, string address, MailConversionOptions o,
            string whose)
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
}
