// The MAPI items to and from the property bags of the stand-in's container file: an item's store,
// its recipients and attachments, and the messages it embeds.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Orvane.Email.Mapi
{
    /// <summary>Items to and from the bags of the container file.</summary>
    internal static class MapiBags
    {
        private const string MessageKind = PropertyBag.MessageKind, TemplateKind = PropertyBag.TemplateKind,
            RecipientKind = PropertyBag.RecipientKind, AttachmentKind = PropertyBag.AttachmentKind,
            Recipients = PropertyBag.Recipients, Attachments = PropertyBag.Attachments, Embedded = PropertyBag.Embedded;

        // Messages embedded in embedded messages: no real message goes this deep, and a walk of the tree
        // stays clear of the stack. A file holds fewer levels still (the container's own limit).
        internal const int MaxEmbedding = 100;

        internal static InvalidOperationException TooDeep() =>
            new InvalidOperationException($"embedded messages nest deeper than {MaxEmbedding} levels");

        // What is written of an item: all it holds is in its store first, and the file a message came
        // with from a mail holds nothing the message no longer has (settled: its maker knows it, having
        // made it from that file just now). A sealed content is looked for after that, as settling may
        // drop the file that held it.
        public static PropertyBag Bag(MapiMessageItemBase item, bool template, bool settled = false)
        {
            (item as MapiMessage)?.RefuseDisposed();
            item.Store();
            if (item is MapiMessage m)
            {
                if (!settled)
                    MapiMail.Settle(m, true);
                RefuseSealed(m, new HashSet<MapiMessage>(ReferenceEqualityComparer.Instance));
            }
            return AsItIs(item, template);
        }

        // The bag of an item for a copy in memory, which keeps what the model sealed beside it.
        public static PropertyBag Copy(MapiMessageItemBase item, bool template)
        {
            if (item is MapiMessage m)
            {
                m.RefuseDisposed();
                MapiMail.Settle(m, false);
            }
            return AsItIs(item, template);
        }

        // A message, or one it embeds, whose content the model encrypted: what is written would hold it
        // without that content. Each message is looked at once; a cycle is refused by the writer.
        private static void RefuseSealed(MapiMessage m, HashSet<MapiMessage> seen)
        {
            if (!seen.Add(m))
                return;
            if (m.HoldsSealedContent)
                throw new NotSupportedException(
                    "the message file cannot hold a content the model encrypted: the model keeps an encryption as a " +
                    "state only (decrypt the message to save its content)");
            foreach (MapiAttachment a in m.Attachments)
                if (a?.EmbeddedMessage is MapiMessage inner)
                    RefuseSealed(inner, seen);
        }

        public static PropertyBag AsItIs(MapiMessageItemBase item, bool template) =>
            Bag(item, template, new HashSet<MapiMessageItemBase>(ReferenceEqualityComparer.Instance));

        // The messages being written are the ancestors of the one at hand: meeting one again is a cycle.
        private static PropertyBag Bag(MapiMessageItemBase item, bool template, HashSet<MapiMessageItemBase> open)
        {
            if (!open.Add(item))
                throw new InvalidOperationException("a message embeds itself (one of its attachments holds it)");
            if (open.Count > MaxEmbedding + 1)
                throw TooDeep();
            PropertyBag bag = Fill(template ? TemplateKind : MessageKind, item.Properties);
            AddRecipients(bag, item.Recipients);
            List<PropertyBag> attachments = bag.Table(Attachments, item.Attachments.Count);
            foreach (MapiAttachment a in item.Attachments)
            {
                PropertyBag ab = Fill(AttachmentKind, Held(a, "attachment", attachments.Count).Properties);
                if (a.EmbeddedMessage != null)
                    ab.Table(Embedded).Add(Bag(a.EmbeddedMessage, false, open));
                attachments.Add(ab);
            }
            open.Remove(item);
            return bag;
        }

        private static void AddRecipients(PropertyBag bag, MapiRecipientCollection from)
        {
            List<PropertyBag> recipients = bag.Table(Recipients, from.Count);
            foreach (MapiRecipient r in from)
                recipients.Add(Fill(RecipientKind, Held(r, "recipient", recipients.Count).Properties));
        }

        // Recipients kept in a property of an item (those a meeting sends nothing to): the container
        // of a message that holds them alone.
        public static byte[] RecipientsFile(MapiRecipientCollection recipients)
        {
            var bag = new PropertyBag(MessageKind);
            AddRecipients(bag, recipients);
            return PropertyBagFile.Write(bag);
        }

        public static MapiRecipientCollection RecipientsIn(byte[] file)
            => Message(PropertyBagFile.Read(file)).Recipients;

        // Recipients of an item's own, with the properties of others (none for none).
        public static MapiRecipientCollection Copies(IEnumerable<MapiRecipient> recipients)
        {
            var copies = new MapiRecipientCollection();
            foreach (MapiRecipient r in recipients ?? Enumerable.Empty<MapiRecipient>())
            {
                var copy = new MapiRecipient();
                Restore(copy.Properties, Fill(RecipientKind, r.Properties));
                copies.Add(copy);
            }
            return copies;
        }

        // A list may hold an empty place, which no file can hold.
        private static T Held<T>(T part, string what, int index) where T : class =>
            part ?? throw new InvalidOperationException($"{what} {index} of the item is empty (None)");

        public static PropertyBag Fill(string kind, MapiPropertyCollection properties)
        {
            var bag = new PropertyBag(kind, properties.Stored());
            foreach (NamedEntry n in properties.NamedEntries)
                bag.Named.Add(n);
            return bag;
        }

        public static MapiMessage Message(PropertyBag bag)
        {
            if (bag.Kind != MessageKind && bag.Kind != TemplateKind)
                throw new InvalidDataException($"the message container holds a {bag.Kind}, not a message");
            return Restore(bag, new MapiMessage(bag.Kind == TemplateKind));
        }

        // An item of any kind filled from its bag.
        public static T Restore<T>(PropertyBag bag, T item) where T : MapiMessageItemBase
        {
            Restore(item.Properties, bag);
            IReadOnlyList<PropertyBag> recipientRows = bag.Rows(Recipients), attachmentRows = bag.Rows(Attachments);
            item.Recipients.Capacity = Math.Max(item.Recipients.Capacity, item.Recipients.Count + recipientRows.Count);
            foreach (PropertyBag rb in recipientRows)
            {
                var r = new MapiRecipient();
                Restore(r, rb);
                item.Recipients.Add(r);
            }
            item.Attachments.Capacity =
                Math.Max(item.Attachments.Capacity, item.Attachments.Count + attachmentRows.Count);
            foreach (PropertyBag ab in attachmentRows)
            {
                var a = new MapiAttachment();
                Restore(a, ab);
                IReadOnlyList<PropertyBag> embedded = ab.Rows(Embedded);
                if (embedded.Count > 0)
                    a.EmbeddedMessage = Message(embedded[0]);
                item.Attachments.Add(a);
            }
            return item;
        }

        // A recipient or attachment from its row: a row of no properties makes no collection.
        private static void Restore(MapiPropertyContainer part, PropertyBag row)
        {
            if (row.HoldsProperties)
                Restore(part.Properties, row);
        }

        // A mapping that another one of the bag contradicts (an id of two keys, a key of two ids, a
        // tag of no named id) is damage of the file the bag was read from.
        public static void Restore(MapiPropertyCollection properties, PropertyBag bag)
        {
            foreach (NamedEntry n in bag.NamedOrNone)
                try
                {
                    properties.RestoreNamed(n);
                }
                catch (ArgumentException x)
                {
                    throw PropertyBagFile.Damaged(x.Message);
                }
            properties.Load(bag.Properties);
        }
    }
}
