// The attachments of a MAPI item: each one a property container of its own that holds a file's
// bytes, a message of its own (embedded) or a link.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Orvane.Email.Mapi
{
    public partial class MapiAttachment
    {
        internal MapiAttachment() { }

        // A file: its name stands for the short and the long file name and the display name.
        internal static MapiAttachment File(string name, byte[] data, string mimeTag = null, string contentId = null)
        {
            var a = new MapiAttachment();
            a.SetNames(name);
            a.SetValue(ModelTags.AttachMethod, ModelTags.ByValue);
            a.SetValue(ModelTags.AttachMimeTag, mimeTag ?? (string.IsNullOrEmpty(name)
                                                                ? "application/octet-stream"
                                                                : MimeKit.MimeTypes.GetMimeType(name)));
            a.SetValue(ModelTags.AttachDataBinary, data ?? throw new ArgumentNullException(nameof(data)));
            a.SetValue(ModelTags.AttachContentId, contentId);
            return a;
        }

        internal static MapiAttachment Embedded(string name, MapiMessage message)
        {
            var a = new MapiAttachment();
            a.SetValue(ModelTags.DisplayName, name);
            a.SetValue(ModelTags.AttachMethod, ModelTags.EmbeddedMessage);
            a.EmbeddedMessage = message ?? throw new ArgumentNullException(nameof(message));
            return a;
        }

        // The message as it is now: later changes to it do not reach the attachment, and no message
        // can come to hold itself; one that nests as deep as a message may is one level too deep here.
        internal static MapiAttachment Copied(string name, MapiMessage message)
        {
            MapiMessage copy = (message ?? throw new ArgumentNullException(nameof(message))).Clone();
            if (Levels(copy) >= MapiBags.MaxEmbedding)
                throw MapiBags.TooDeep();
            return Embedded(name, copy);
        }

        // The levels of messages embedded in a message (a copy: no cycle, no more levels than a copy takes).
        private static int Levels(MapiMessage m) =>
            m.Attachments.Select(a => a?.EmbeddedMessage is MapiMessage inner ? 1 + Levels(inner) : 0)
                .DefaultIfEmpty(0).Max();

        private void SetNames(string name)
        {
            this.SetValue(ModelTags.AttachFileName, name);
            this.SetValue(ModelTags.AttachLongFileName, name);
            this.SetValue(ModelTags.DisplayName, name);
            string extension = Path.GetExtension(name ?? string.Empty);
            this.SetValue(ModelTags.AttachExtension, extension.Length > 0 ? extension : null);
        }

        // The message of an embedded attachment, kept whole rather than as bytes.
        internal MapiMessage EmbeddedMessage { get; set; }

        internal int Method => this.IntOf(ModelTags.AttachMethod) ?? ModelTags.ByValue;

        internal string ContentId => this.TextOf(ModelTags.AttachContentId);

        internal bool Hidden => this.Value(ModelTags.AttachmentHidden) is bool b && b;

        // A file's bytes, or the message file of an embedded message.
        public byte[] Content => EmbeddedMessage != null ? PropertyBagFile.Write(MapiBags.Bag(EmbeddedMessage, false))
                                                         : BinaryData;

        public void Save(string filename) =>
            Files.WriteAllBytes(filename ?? throw new ArgumentNullException(nameof(filename)), Bytes());

        public void Save(Stream stream)
        {
            (stream ?? throw new ArgumentNullException(nameof(stream))).Write(Bytes());
            stream.Flush();
        }

        private byte[] Bytes() => Content ?? throw new InvalidOperationException("the attachment holds no data");

        public void RemoveProperty(long tag) => Properties.Remove(tag);

        // An attachment that came from a store has an entry id; a new one has none.
        public string ItemId => this.Value(ModelTags.EntryId) is byte[] id ? Convert.ToHexString(id) : null;

        // An attachment that the body shows in its place: it has a content id.
        public bool IsInline => !string.IsNullOrEmpty(ContentId);

        public string Extension => this.TextOf(ModelTags.AttachExtension);

        private MapiPropertyCollection _subStorages;

        public MapiPropertyCollection SubStorages => _subStorages ??= new MapiPropertyCollection();

        public MapiPropertyStream PropertyStream => new MapiAttachmentPropertyStream(this);

        // The embedded message as an object property; a file or a link has none.
        public MapiObjectProperty ObjectData =>
            EmbeddedMessage == null ? null
                : new MapiObjectProperty(ModelTags.AttachDataObject, EmbeddedMessage, true, null);

        public string FileName => this.TextOf(ModelTags.AttachFileName);

        public string LongFileName => this.TextOf(ModelTags.AttachLongFileName);

        public string DisplayName
        {
            get => this.TextOf(ModelTags.DisplayName);
            set => this.SetValue(ModelTags.DisplayName, value);
        }

        public string MimeTag => this.TextOf(ModelTags.AttachMimeTag);

        public byte[] BinaryData
        {
            get => this.Value(ModelTags.AttachDataBinary) as byte[];
            set => this.SetValue(ModelTags.AttachDataBinary, value);
        }

        public MapiPropertyCollection NamedProperties => this.NamedOnes();
    }

    /// <summary>The attachments of one item, in order.</summary>
    public class MapiAttachmentCollection : List<MapiAttachment>
    {
        public MapiAttachmentCollection() { }

        // The item whose attachments these are; none for a list of its own.
        public MapiAttachmentCollection(MapiMessageItemBase owner) => Owner = owner;

        internal MapiMessageItemBase Owner { get; }

        // None reaches this form first: it is neither a message nor data.
        public void Add(string name, MapiMessage msg)
            => Add(MapiAttachment.Copied(name, msg ?? throw new ArgumentNullException(
            nameof(msg), "the attachment has no content: None is neither a message nor its data")));

        public void Add(string name, byte[] data) => Add(MapiAttachment.File(name, data));

        // A link to a file kept elsewhere: its address, the link that shares it and who keeps it.
        public void Add(string name, string sharedLink, string url, string providerName)
        {
            var a = new MapiAttachment();
            a.SetValue(ModelTags.DisplayName, name);
            a.SetValue(ModelTags.AttachLongFileName, name);
            a.SetValue(ModelTags.AttachMethod, ModelTags.ByWebReference);
            a.SetValue(ModelTags.AttachLongPathName, url ?? throw new ArgumentNullException(nameof(url)));
            a.SetNamedValue(ModelTags.AttachmentSet, -1, "AttachmentSharedLink", ModelTags.UnicodeType, sharedLink);
            a.SetNamedValue(ModelTags.AttachmentSet, -1, "AttachmentProviderType", ModelTags.UnicodeType, providerName);
            Add(a);
        }

        public void Replace(int index, string name, MapiMessage msg)
        {
            if (index < 0 || index >= Count)
                throw new ArgumentOutOfRangeException(nameof(index), index, $"the item has {Count} attachments");
            this[index] = MapiAttachment.Copied(name, msg);
        }
    }
}
