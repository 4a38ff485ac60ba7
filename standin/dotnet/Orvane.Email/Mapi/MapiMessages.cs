// The MAPI items over the property store of MapiPropertyContainer: what an item has is a property
// of the store (or a named property mapped to a tag of it), its recipients and attachments are
// tables of their own; messages are saved to and loaded from the stand-in's container file.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using Orvane.Email.Messages;

namespace Orvane.Email.Mapi
{
    public partial class MapiPropertyCollection
    {
        private static NamedKey KeyOf(Guid set, long id, string name)
            => name == null ? NamedKey.Of(set, id) : NamedKey.Of(set, name);

        // The tag of a mapped key with the type half asked for; nothing is mapped by asking.
        internal bool TryFindNamed(Guid set, long id, string name, int type, out long tag)
        {
            tag = 0;
            return _named != null && _named.TryFind(KeyOf(set, id, name), type, out tag);
        }

        // Each mapping with the tag it was first made with.
        internal IEnumerable<NamedEntry> NamedEntries => _named == null ? Enumerable.Empty<NamedEntry>() :
            Named.Entries.Select(e => new NamedEntry(e.Value.Set, e.Value.IsName ? -1 : e.Value.LongId, e.Value.Name,
                                                     Named.TagFor(e.Value, null)));

        // A mapping read back from a file.
        internal void RestoreNamed(NamedEntry n) => Named.Map(n.Tag, n.Key);
    }

    public partial class MapiMessageItemBase
    {
        private MapiAttachmentCollection _attachments;
        private MapiRecipientCollection _recipients;
        private MapiPropertyCollection _subStorages;

        public MapiAttachmentCollection Attachments => _attachments ??= new MapiAttachmentCollection(this);

        public MapiRecipientCollection Recipients
        {
            get => _recipients ??= new MapiRecipientCollection();
            set => _recipients = value ?? throw new ArgumentNullException(nameof(value));
        }

        // An item that came from a store has an entry id; a new one has none.
        public string ItemId => this.Value(ModelTags.EntryId) is byte[] id ? Convert.ToHexString(id) : null;

        public MapiPropertyCollection NamedProperties => this.NamedOnes();

        public MapiPropertyCollection SubStorages => _subStorages ??= new MapiPropertyCollection();

        // Views over the item's own store, made afresh on each read.
        public MapiPropertyStream PropertyStream =>
            new MapiMessagePropertyStream(this) { Counts = () => (Recipients.Count, Attachments.Count) };

        public MapiNamedPropertyMappingStorage NamedPropertyMapping => new MapiNamedPropertyMappingStorage(this);

        public string Subject
        {
            get => this.TextOf(ModelTags.Subject);
            set => this.SetValue(ModelTags.Subject, value);
        }

        public string Body
        {
            get => this.TextOf(ModelTags.Body);
            set => this.SetValue(ModelTags.Body, value);
        }

        public string MessageClass
        {
            get => this.TextOf(ModelTags.MessageClass);
            set => this.SetValue(ModelTags.MessageClass, value);
        }

        public Storage.Pst.MapiSensitivity Sensitivity
        {
            get => PropertyStoreAccess.Member<Storage.Pst.MapiSensitivity>(this.IntOf(ModelTags.Sensitivity) ?? 0,
                "sensitivity");
            set => this.SetValue(ModelTags.Sensitivity, (int)value);
        }

        // "RE: " and the like: one to three letters, a colon and a blank; empty when the subject has none.
        public string SubjectPrefix => this.TextOf(ModelTags.SubjectPrefix) ?? PrefixOf(Subject);

        internal static string PrefixOf(string subject)
        {
            if (subject == null)
                return null;
            int colon = subject.IndexOf(':');
            if (colon < 1 || colon > 3 || colon + 1 >= subject.Length || subject[colon + 1] != ' ')
                return string.Empty;
            return subject.Take(colon).All(char.IsLetter) ? subject[..(colon + 2)] : string.Empty;
        }

        public string BodyHtml => this.TextOf(ModelTags.BodyHtml) ??
                                  (this.Value(ModelTags.Html) is byte[] html ? Encoding.UTF8.GetString(html) : null);

        // The RTF body is kept in the uncompressed form of the compressed-RTF property.
        public string BodyRtf
        {
            get => this.Value(ModelTags.RtfCompressed) is byte[] b ? RtfBody.Unwrap(b) : null;
            set => SetBodyRtf(value, false);
        }

        // The text body follows the RTF, as every reader of the message (a mail made of it, a search) reads
        // the text.
        public void SetBodyRtf(string content, bool compression)
        {
            this.SetValue(ModelTags.RtfCompressed, content == null ? null : RtfBody.Wrap(content));
            if (content != null)
                this.SetValue(ModelTags.NativeBody, 2);
            Body = content == null ? null : RtfBody.ToText(content);
        }

        public void SetBodyContent(string content, BodyContentType contentType)
            => SetBodyContent(content, contentType, false);

        // The other bodies follow the one that is set: plain text is taken from HTML and RTF.
        public void SetBodyContent(string content, BodyContentType contentType, bool compression)
        {
            switch (contentType)
            {
                case BodyContentType.PlainText:
                    Body = content;
                    this.SetValue(ModelTags.NativeBody, 1);
                    break;
                case BodyContentType.Html:
                    this.SetValue(ModelTags.Html, null);
                    this.SetValue(ModelTags.BodyHtml, content);
                    Body = content == null ? null : HtmlText.ToText(content, false);
                    this.SetValue(ModelTags.NativeBody, 3);
                    break;
                case BodyContentType.Rtf:
                    SetBodyRtf(content, compression);
                    break;
                default:
                    throw new ArgumentOutOfRangeException(nameof(contentType), contentType, "no such body type");
            }
        }

        public BodyContentType BodyType => this.IntOf(ModelTags.NativeBody) switch
        {
            3 => BodyContentType.Html,
            2 => BodyContentType.Rtf,
            1 => BodyContentType.PlainText,
            _ => BodyHtml != null ? BodyContentType.Html
                : this.Value(ModelTags.RtfCompressed) != null ? BodyContentType.Rtf : BodyContentType.PlainText,
        };

        public string[] Companies
        {
            get => HandedCopies.Mark(
                Strings(this.NamedValue(ModelTags.Common, ModelTags.Companies, null, ModelTags.UnicodesType)),
                CopyOf("companies"));
            set => this.SetNamedValue(ModelTags.Common, ModelTags.Companies, null, ModelTags.UnicodesType,
                value?.ToArray());
        }

        public string[] Categories
        {
            get => HandedCopies.Mark(
                Strings(this.NamedValue(ModelTags.PublicStrings, -1, "Keywords", ModelTags.UnicodesType)),
                CopyOf("categories"));
            set => this.SetNamedValue(ModelTags.PublicStrings, -1, "Keywords", ModelTags.UnicodesType,
                value?.ToArray());
        }

        private static string CopyOf(string property) =>
            $"{property} is a copy of the item's values, which an edit of it would not change: " +
            $"assign the whole new list to {property}";

        // A multi-valued text property, held as an array or as a list of its values: a copy of them.
        private static string[] Strings(object v) => v switch
        {
            string[] a => (string[])a.Clone(),
            System.Collections.IList list => list.Cast<object>().Select(x => x as string).ToArray(),
            _ => null,
        };

        public string Mileage
        {
            get => this.NamedValue(ModelTags.Common, ModelTags.Mileage, null, ModelTags.UnicodeType) as string;
            set => this.SetNamedValue(ModelTags.Common, ModelTags.Mileage, null, ModelTags.UnicodeType, value);
        }

        public string Billing
        {
            get => this.NamedValue(ModelTags.Common, ModelTags.Billing, null, ModelTags.UnicodeType) as string;
            set => this.SetNamedValue(ModelTags.Common, ModelTags.Billing, null, ModelTags.UnicodeType, value);
        }

        public virtual MapiItemType SupportedType => ItemTypeOf(MessageClass);

        internal static MapiItemType ItemTypeOf(string messageClass)
        {
            string c = (messageClass ?? string.Empty).ToUpperInvariant();
            bool Is(string prefix) => c == prefix || c.StartsWith(prefix + ".");
            if (Is("IPM.CONTACT"))
                return MapiItemType.Contact;
            if (Is("IPM.APPOINTMENT") || Is("IPM.SCHEDULE.MEETING"))
                return MapiItemType.Calendar;
            if (Is("IPM.DISTLIST"))
                return MapiItemType.DistList;
            if (Is("IPM.ACTIVITY"))
                return MapiItemType.Journal;
            if (Is("IPM.STICKYNOTE"))
                return MapiItemType.Note;
            if (Is("IPM.TASK") || Is("IPM.TASKREQUEST"))
                return MapiItemType.Task;
            return Is("IPM") || c.Length == 0 ? MapiItemType.Message : MapiItemType.None;
        }

        // The flags are a 32-bit property; a combination beyond 32 bits is kept whole.
        public void SetMessageFlags(MapiMessageFlags flags)
        {
            long v = (long)flags;
            this.SetValue(ModelTags.MessageFlags,
                v >= int.MinValue && v <= uint.MaxValue ? unchecked((int)v) : (object)v);
        }

        public void RemoveProperty(long tag) => Properties.Remove(tag);

        // What an item holds beside its store goes into it before the item is written.
        internal virtual void Store() { }

        // Disposed: its with block was left. A message is saved and converted no more; its properties
        // still read.
        internal bool Disposed { get; private set; }

        public void Dispose() => Disposed = true;
    }

    /// <summary>A part of an item that is an object of its own (a recurrence, a time zone), read from
    /// the item's store when first asked for, then the item's: it goes into the store again once it
    /// holds other than it did when read, in the form it is written in, or once one is given; a part
    /// only looked at keeps the bytes read, with what the model reads none of.</summary>
    internal struct HeldPart<T> where T : class
    {
        private T _value;
        private byte[] _read;
        private bool _out, _given;

        public T Value => _value;

        public T Get(Func<T> read, Func<T, byte[]> form)
        {
            if (!_out)
            {
                _value = read();
                (_read, _out) = (form(_value), true);
            }
            return _value;
        }

        public void Set(T value) => (_value, _given, _out) = (value, true, true);

        public bool Changed(Func<T, byte[]> form)
        {
            if (!_out)
                return false;
            if (_given)
                return true;
            byte[] now = form(_value);
            return now == null ? _read != null : _read == null || !now.AsSpan().SequenceEqual(_read);
        }
    }

    public partial class MapiMessage
    {
        private const string NoteClass = "IPM.Note", SignedClass = "IPM.Note.SMIME.MultipartSigned",
            EncryptedClass = "IPM.Note.SMIME";

        // The encrypted mail a message was made from, which a certificate may open.
        private MailMessage _sealed;

        internal MailMessage Sealed => _sealed;

        // An encrypted mail whose file the message no longer keeps: its content stays with the message.
        internal void KeepSealed(MailMessage mail) => _sealed ??= mail.Clone();

        // A digest of all the message held when the mail's file it keeps was last found as it is
        // written, so that saving it again unchanged makes nothing anew. Held in memory only.
        internal byte[] SettledState { get; set; }

        public MapiMessage() : this(OutlookMessageFormat.Unicode) { }

        public MapiMessage(OutlookMessageFormat format)
        {
            MessageClass = NoteClass;
            this.SetValue(ModelTags.StoreSupportMask,
                format == OutlookMessageFormat.Unicode ? ModelTags.StoreUnicodeOk : 0);
            SetMessageFlags(MapiMessageFlags.Unsent);
        }

        public MapiMessage(string fromAddress, string to, string subject, string body)
            : this(fromAddress, to, subject, body, OutlookMessageFormat.Unicode) { }

        public MapiMessage(string fromAddress, string to, string subject, string body, OutlookMessageFormat format)
            : this(format)
        {
            if (!string.IsNullOrEmpty(fromAddress))
            {
                MailAddress from = MessageFile.SingleAddress(fromAddress);
                SetSender(from.DisplayName, from.Address);
                SetSentRepresenting(from.DisplayName, from.Address);
            }
            if (!string.IsNullOrEmpty(to))
                foreach (MailAddress a in MessageFile.ParseAddresses(to.Replace(';', ',')))
                    Recipients.Add(a.Address, a.DisplayName, MapiRecipientType.To);
            Subject = subject;
            Body = body;
        }

        // A message read back from a file: its store is filled by the reader.
        internal MapiMessage(bool template) => IsTemplate = template;

        internal void RefuseDisposed()
        {
            if (Disposed)
                throw new ObjectDisposedException(null,
                    "The MAPI message was disposed (its with block was left): it is neither saved nor converted " +
                    "nor cloned any more.");
        }

        // ---- loading ---------------------------------------------------------------------------

        public static MapiMessage Load(string fileName)
            => MapiBags.Message(PropertyBagFile.Read(fileName, ReaderLimits.MessageBytes));

        public static MapiMessage Load(Stream stream)
            => MapiBags.Message(PropertyBagFile.Read(stream, ReaderLimits.MessageBytes));

        public static MapiMessage Load(Stream stream, LoadOptions options)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            if (Reads(options))
                return Load(stream);
            return FromMailMessage(MailMessage.Load(stream, options));
        }

        public static MapiMessage Load(string fileName, LoadOptions options)
        {
            if (fileName == null)
                throw new ArgumentNullException(nameof(fileName));
            if (Reads(options))
                return Load(fileName);
            return FromMailMessage(MailMessage.Load(fileName, options));
        }

        // Options of a message file read the container; those of a MIME format read a mail message.
        private static bool Reads(LoadOptions options)
        {
            if (options == null)
                throw new ArgumentNullException(nameof(options));
            return options.MessageFormat == global::Orvane.Email.MessageFormat.Msg
                || options.MessageFormat == global::Orvane.Email.MessageFormat.Tnef;
        }

        public static MapiMessage FromFile(string path) => Load(path);

        public static MapiMessage FromStream(Stream stream) => Load(stream);

        // The stand-in's TNEF is its container too.
        public static MapiMessage LoadFromTnef(Stream stream) => Load(stream);

        public static MapiMessage LoadFromTnef(string fileName) => Load(fileName);

        public static bool IsMsgFormat(string fileName)
        {
            using FileStream f = Files.OpenRead(fileName ?? throw new ArgumentNullException(nameof(fileName)));
            return PropertyBagFile.HasSignature(f);
        }

        public static bool IsMsgFormat(Stream stream) => PropertyBagFile.HasSignature(stream);

        // None reaches this form first: it is neither a file name nor a mail.
        public static MapiMessage FromMailMessage(string fileName) => FromMailMessage(MailMessage.Load(fileName ??
            throw new ArgumentNullException("message",
                "no mail to convert: None is neither a mail message nor its file name")));

        public static MapiMessage FromMailMessage(MailMessage message)
            => FromMailMessage(message, new MapiConversionOptions());

        public static MapiMessage FromMailMessage(MailMessage message, MapiConversionOptions options)
        {
            (options ?? throw new ArgumentNullException(nameof(options))).CheckHonoured();
            MapiMessage m = MapiMail.FromMail(message ?? throw new ArgumentNullException(nameof(message)), options);
            if (message.IsEncrypted)
                m._sealed = message.Clone();
            return m;
        }

        public static MapiMessage FromProperties(MapiPropertyCollection properties)
        {
            if (properties == null)
                throw new ArgumentNullException(nameof(properties));
            var m = new MapiMessage(false);
            foreach (NamedEntry n in properties.NamedEntries)
                m.Properties.RestoreNamed(n);
            foreach (MapiProperty p in properties)
            {
                m.Properties.Add(p);
                m.Properties.Named.Reserve(p.Tag);
            }
            return m;
        }

        // The attachments are taken out of the file, which is written again without them.
        public static MapiAttachmentCollection RemoveAttachments(string path)
        {
            MapiMessage m = Load(path);
            var removed = new MapiAttachmentCollection();
            removed.AddRange(m.Attachments);
            m.Attachments.Clear();
            m.SaveAs(path, m.IsTemplate);
            return removed;
        }

        public static void DestroyAttachments(string path) => RemoveAttachments(path);

        // ---- saving ----------------------------------------------------------------------------

        public void Save(string fileName) => SaveAs(fileName, false);

        public void Save(Stream stream) => PropertyBagFile.Write(MapiBags.Bag(this, false), stream);

        public void Save(string fileName, SaveOptions options)
        {
            if (fileName == null)
                throw new ArgumentNullException(nameof(fileName));
            byte[] data = Saved(options);  // before the file is made: a refusal leaves none
            Files.WriteAllBytes(fileName, data);
        }

        public void Save(Stream stream, SaveOptions options)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            stream.Write(Saved(options));
            stream.Flush();
        }

        // Message and template types write the container; every MIME type goes through the mail message.
        private byte[] Saved(SaveOptions options)
        {
            MailMessageSaveType type = (options ?? throw new ArgumentNullException(nameof(options))).MailMessageSaveType
                ?? throw new ArgumentException("the save options name no save type", nameof(options));
            bool template = options is MsgSaveOptions o
                ? o.SaveAsTemplate : type == MailMessageSaveType.OutlookTemplateFormat;
            if (type == MailMessageSaveType.OutlookMessageFormat ||
                type == MailMessageSaveType.OutlookMessageFormatUnicode ||
                type == MailMessageSaveType.OutlookTemplateFormat)
            {
                if (template)
                    return PropertyBagFile.Write(MapiBags.Bag(this, true));
                PropertyBag bag = MapiBags.Bag(this, false);
                bag.Properties[ModelTags.StoreSupportMask] =
                    type == MailMessageSaveType.OutlookMessageFormat ? 0 : ModelTags.StoreUnicodeOk;
                return PropertyBagFile.Write(bag);
            }
            var data = new MemoryStream();
            using (MailMessage mail = ToMailMessage(new MailConversionOptions()))
                mail.Save(data, options);
            return data.ToArray();
        }

        private void SaveAs(string fileName, bool template)
            => PropertyBagFile.Write(MapiBags.Bag(this, template), fileName);

        // A content the model encrypted is kept with this object alone (an encryption of the model is a
        // state, not cryptography): a file or a storage would hold the message without it. One read
        // encrypted from a file keeps that file's bytes, which are written.
        internal bool HoldsSealedContent => _sealed != null && !MapiMail.KeepsFile(this);

        public void SaveAsTnef(Stream stream) => Save(stream);

        public void SaveAsTnef(string fileName) => Save(fileName);

        public void SaveAsTemplate(string fileName) => SaveAs(fileName, true);

        public void SaveAsTemplate(Stream stream) => PropertyBagFile.Write(MapiBags.Bag(this, true), stream);

        // ---- conversions -----------------------------------------------------------------------

        public MailMessage ToMailMessage(MailConversionOptions options)
        {
            (options ?? throw new ArgumentNullException(nameof(options))).CheckHonoured();
            RefuseDisposed();
            return MapiMail.ToMail(this, options);
        }

        // A message is read as the item its class names; a plain message is its own item.
        public IMapiMessageItem ToMapiMessageItem()
        {
            RefuseDisposed();
            return MapiItems.FromMessage(this) ?? this;
        }

        public Bounce.BounceResult CheckBounced()
        {
            using MailMessage mail = ToMailMessage(new MailConversionOptions());
            return mail.CheckBounced();
        }

        public MapiMessage Clone()
        {
            MapiMessage copy = MapiBags.Message(MapiBags.Copy(this, IsTemplate));
            CopySealed(this, copy);
            return copy;
        }

        // The bag holds no sealed content: each message of the copy gets it from the one it was made of.
        // The tree was just walked into the bag, so it holds no cycle and no more than its depth limit.
        private static void CopySealed(MapiMessage from, MapiMessage to)
        {
            to._sealed = from._sealed?.Clone();
            for (int i = 0; i < from.Attachments.Count; i++)
                if (from.Attachments[i].EmbeddedMessage is MapiMessage inner
                    && to.Attachments[i].EmbeddedMessage is MapiMessage innerCopy)
                    CopySealed(inner, innerCopy);
        }

        public MapiMessage RemoveSignature()
        {
            MapiMessage plain = Clone();
            if (IsSigned)
            {
                plain.MessageClass = NoteClass;
                MapiMail.Unsign(plain);
            }
            return plain;
        }

        public MapiMessage Decrypt()
        {
            RequireEncrypted();
            throw new NotSupportedException("the model has no certificate store; pass the certificate");
        }

        public MapiMessage Decrypt(byte[] certificate)
        {
            RequireEncrypted();
            if (_sealed == null)
                throw new System.Security.Cryptography.CryptographicException(
                    "the encrypted content was not kept with this message");
            using MailMessage open = _sealed.Decrypt(certificate);
            return FromMailMessage(open);
        }

        private void RequireEncrypted()
        {
            if (!IsEncrypted)
                throw new InvalidOperationException("the message is not encrypted");
        }

        // ---- custom properties -------------------------------------------------------------------

        public void AddCustomProperty(MapiProperty property, string stringNameId)
        {
            if (property == null)
                throw new ArgumentNullException(nameof(property));
            long tag = Properties.GetTagFromNamedProperty(ModelTags.PublicStrings, Name(stringNameId),
                property.DataType);
            this.SetValue(tag, property.Raw ?? property.Data);
        }

        public void AddCustomProperty(MapiPropertyType type, byte[] data, string stringNameId)
        {
            long tag = Properties.GetTagFromNamedProperty(ModelTags.PublicStrings, Name(stringNameId), (int)type);
            Properties.Add(new MapiProperty(tag, data ?? throw new ArgumentNullException(nameof(data))));
        }

        private static string Name(string stringNameId) =>
            string.IsNullOrEmpty(stringNameId)
                ? throw new ArgumentException("a custom property needs a name", nameof(stringNameId))
                                               : stringNameId;

        // The properties named by a string of the public set.
        public MapiPropertyCollection GetCustomProperties()
        {
            var found = new MapiPropertyCollection();
            foreach (NamedEntry n in Properties.NamedEntries)
                if (n.Name != null && n.PropertySet == ModelTags.PublicStrings && n.Name != "Keywords"
                    && Properties.ContainsKey(n.Tag))
                    found.Add(new MapiNamedProperty(n.Tag, Properties.GetRaw(n.Tag),
                        NamedKey.Of(n.PropertySet, n.Name)));
            return found;
        }

        public void SetStringPropertyValue(long tag, string value) => this.SetValue(tag, value);

        // ---- properties ------------------------------------------------------------------------

        public bool IsSigned => string.Equals(MessageClass, SignedClass, StringComparison.OrdinalIgnoreCase);

        public bool IsEncrypted => string.Equals(MessageClass, EncryptedClass, StringComparison.OrdinalIgnoreCase);

        public bool IsTemplate { get; internal set; }

        public OutlookMessageFormat MessageFormat =>
            ((this.IntOf(ModelTags.StoreSupportMask) ?? 0) & ModelTags.StoreUnicodeOk) != 0
                ? OutlookMessageFormat.Unicode : OutlookMessageFormat.Ascii;

        public string ReplyTo
        {
            get => this.TextOf(ModelTags.ReplyRecipientNames);
            set => this.SetValue(ModelTags.ReplyRecipientNames, value);
        }

        public string NormalizedSubject => this.TextOf(ModelTags.NormalizedSubject) ??
                                           (Subject is string s ? s[(SubjectPrefix ?? string.Empty).Length..] : null);

        public string ConversationTopic => this.TextOf(ModelTags.ConversationTopic) ?? NormalizedSubject;

        public string DisplayTo => Shown(MapiRecipientType.To);
        public string DisplayCc => Shown(MapiRecipientType.Cc);
        public string DisplayBcc => Shown(MapiRecipientType.Bcc);

        private string Shown(MapiRecipientType type) =>
            string.Join("; ", Recipients.Where(r => r != null && r.RecipientType == type)
                                        .Select(r => string.IsNullOrEmpty(r.DisplayName)
                                            ? r.EmailAddress : r.DisplayName));

        public string DisplayName => this.TextOf(ModelTags.DisplayName);
        public string DisplayNamePrefix => this.TextOf(ModelTags.DisplayNamePrefix);

        public string SenderName
        {
            get => this.TextOf(ModelTags.SenderName);
            set => this.SetValue(ModelTags.SenderName, value);
        }

        // An address with an at sign is an SMTP address unless a type was given.
        public string SenderEmailAddress
        {
            get => this.TextOf(ModelTags.SenderEmailAddress);
            set => SetAddress(ModelTags.SenderEmailAddress, ModelTags.SenderAddressType, ModelTags.SenderSmtpAddress,
                value);
        }

        public string SenderSmtpAddress
        {
            get => this.TextOf(ModelTags.SenderSmtpAddress) ?? SmtpOf(SenderAddressType, SenderEmailAddress);
            set => this.SetValue(ModelTags.SenderSmtpAddress, value);
        }

        public string SenderAddressType => this.TextOf(ModelTags.SenderAddressType);

        public string SentRepresentingName
        {
            get => this.TextOf(ModelTags.SentRepresentingName);
            set => this.SetValue(ModelTags.SentRepresentingName, value);
        }

        public string SentRepresentingEmailAddress
        {
            get => this.TextOf(ModelTags.SentRepresentingEmailAddress);
            set => SetAddress(ModelTags.SentRepresentingEmailAddress, ModelTags.SentRepresentingAddressType,
                              ModelTags.SentRepresentingSmtpAddress, value);
        }

        public string SentRepresentingSmtpAddress =>
            this.TextOf(ModelTags.SentRepresentingSmtpAddress)
                ?? SmtpOf(SentRepresentingAddressType, SentRepresentingEmailAddress);

        public string SentRepresentingAddressType => this.TextOf(ModelTags.SentRepresentingAddressType);

        // The SMTP address of an SMTP sender is its address: it follows; that of another type is its own.
        private void SetAddress(long tag, long typeTag, long smtpTag, string value)
        {
            this.SetValue(tag, value);
            if (value != null && value.Contains('@') && this.TextOf(typeTag) == null)
                this.SetValue(typeTag, "SMTP");
            if (SmtpOf(this.TextOf(typeTag), value) is var smtp && (smtp != null || value == null))
                this.SetValue(smtpTag, smtp);
        }

        private static string SmtpOf(string type, string address) =>
            string.Equals(type, "SMTP", StringComparison.OrdinalIgnoreCase) ? address : null;

        internal void SetSender(string name, string address)
        {
            SenderName = string.IsNullOrEmpty(name) ? address : name;
            this.SetValue(ModelTags.SenderAddressType, "SMTP");
            SenderEmailAddress = address;
        }

        internal void SetSentRepresenting(string name, string address)
        {
            SentRepresentingName = string.IsNullOrEmpty(name) ? address : name;
            this.SetValue(ModelTags.SentRepresentingAddressType, "SMTP");
            SentRepresentingEmailAddress = address;
        }

        public string TransportMessageHeaders => this.TextOf(ModelTags.TransportMessageHeaders);

        public string InternetMessageId => this.TextOf(ModelTags.InternetMessageId);

        public DateTime ClientSubmitTime
        {
            get => this.TimeOf(ModelTags.ClientSubmitTime);
            set => this.SetValue(ModelTags.ClientSubmitTime, value);
        }

        public DateTime DeliveryTime
        {
            get => this.TimeOf(ModelTags.DeliveryTime);
            set => this.SetValue(ModelTags.DeliveryTime, value);
        }

        // The offset the message's Date field is written at: its transport head's (first) Date's, else UTC's.
        internal TimeSpan DateOffset =>
            Headers.GetValues("Date") is { } dates && DateText.TryParse(dates[0], out DateTimeOffset sent)
                ? sent.Offset : TimeSpan.Zero;

        // The collection handed out over the transport headers, and the text it was read from.
        private (Mime.HeaderCollection Fields, string Text) _headers;

        // The header fields of the transport headers, one field a line (folded lines joined): a view, so
        // that a change to it changes them, while they are as it read or wrote them (the same one is handed
        // out meanwhile); once they changed otherwise, it is a collection of its own.
        public Mime.HeaderCollection Headers
        {
            get
            {
                string text = TransportMessageHeaders;
                if (_headers.Fields != null && _headers.Text == text)
                    return _headers.Fields;
                Mime.HeaderCollection headers = Parsed(text);
                headers.HeldElsewhere = HeldByProperty;
                _headers = (headers, text);
                headers.Changed = () =>
                {
                    if (ReferenceEquals(_headers.Fields, headers) && _headers.Text == TransportMessageHeaders)
                        _headers.Text = WriteHeaders(headers, _headers.Text);
                };
                return headers;
            }
            set
            {
                // The one handed out, given back, stays the view; another is copied.
                bool view = value != null && ReferenceEquals(value, _headers.Fields);
                string text = WriteHeaders(value, view ? _headers.Text : null);
                _headers = view ? (value, text) : default;
            }
        }

        // Why a field is not edited in the transport headers: the property a mail made of the message is
        // written from (null: none). The fields a conversion reads from these headers (X-Mailer, the Date's
        // offset, In-Reply-To, References, ...) stay editable; Keywords and a read receipt's address, which
        // a read head keeps, are written from the categories and the receipt request.
        internal static string HeldByProperty(string field)
        {
            if (string.Equals(field, "Keywords", StringComparison.OrdinalIgnoreCase))
                return $"the field '{field}' is written from the MAPI message's categories: set it there";
            string property = MailMessage.HeldByProperty(field) == null ? null : ReadHead.OwnName(field) switch
            {
                "From" => "sent_representing_email_address (and sent_representing_name)",
                "Sender" => "sender_email_address (and sender_name)",
                "Reply-To" => "reply_to",
                "To" or "Cc" or "Bcc" => "recipients",
                "Subject" => "subject",
                "Date" => "client_submit_time",
                "Message-ID" => "internet_message_id",
                "Importance" or "X-Priority" or "Priority" or "X-MSMail-Priority" =>
                    "IMPORTANCE property (set_property)",
                "Sensitivity" => "sensitivity",
                "Disposition-Notification-To" => "read_receipt_requested",
                "X-Mailer" => null,
                _ => "body (body, body_html, body_rtf and the attachments)",
            };
            return property == null ? null
                : $"the field '{field}' is written from the MAPI message's {property}: set it there";
        }

        private static Mime.HeaderCollection Parsed(string transportHeaders)
        {
            var headers = new Mime.HeaderCollection();
            foreach ((string name, string value, _) in Fields(transportHeaders))
                headers.Add_(name, value);
            return headers;
        }

        // The fields of transport headers: each with its value (folded lines joined) and its lines as they stand.
        private static List<(string Name, string Value, string Lines)> Fields(string transportHeaders)
        {
            var fields = new List<(string, string, string)>();
            string name = null;
            var value = new StringBuilder();
            var lines = new StringBuilder();
            foreach (string line in (transportHeaders ?? string.Empty).Split('\n'))
            {
                string l = line.TrimEnd('\r');
                if (l.Length > 0 && (l[0] == ' ' || l[0] == '\t') && name != null)
                {
                    value.Append(' ').Append(l.Trim());
                    lines.Append(line).Append('\n');
                    continue;
                }
                if (name != null)
                    fields.Add((name, value.ToString(), lines.ToString()));
                name = null;
                int colon = l.IndexOf(':');
                if (colon > 0)
                {
                    name = l[..colon].Trim();
                    value.Clear().Append(l[(colon + 1)..].Trim());
                    lines.Clear().Append(line).Append('\n');
                }
            }
            if (name != null)
                fields.Add((name, value.ToString(), lines.ToString()));
            return fields;
        }

        // The transport headers as the fields give them (none for none), and that text: a field that
        // the text they were read from (was) holds alike keeps its lines there, folding as it stands.
        private string WriteHeaders(Mime.HeaderCollection fields, string was = null)
        {
            string text = null;
            if (fields != null)
            {
                var read = was == null ? null : Fields(was);
                var lines = new StringBuilder();
                for (int i = 0, next = 0; i < fields.Count; i++)
                {
                    string kept = null;
                    for (int k = next; read != null && k < read.Count; k++)
                        if (read[k].Name == fields.GetKey(i) && read[k].Value == fields.Get(i))
                        {
                            (kept, next) = (read[k].Lines, k + 1);
                            break;
                        }
                    if (kept != null)
                        lines.Append(kept.EndsWith("\r\n", StringComparison.Ordinal)
                            ? kept : kept.TrimEnd('\n', '\r') + "\r\n");
                    else
                        lines.Append(fields.GetKey(i)).Append(": ").Append(fields.Get(i)).Append("\r\n");
                }
                text = lines.ToString();
            }
            this.SetValue(ModelTags.TransportMessageHeaders, text);
            return text;
        }

        public MapiMessageFlags Flags
        {
            get
            {
                long v = this.Value(ModelTags.MessageFlags) switch { int i => (uint)i, long l => l, _ => 0 };
                if (Attachments.Count > 0)
                    v |= (long)MapiMessageFlags.Hasattach;
                return (MapiMessageFlags)v;
            }
        }

        public bool ReadReceiptRequested
        {
            get => this.Value(ModelTags.ReadReceiptRequested) is bool b && b;
            set => this.SetValue(ModelTags.ReadReceiptRequested, value);
        }
    }

    public partial class MapiObjectProperty
    {
        // An embedded message is the message itself; any other embedded object is read as one.
        public MapiMessage ToMapiMessage()
            => Embedded as MapiMessage ?? MapiMessage.FromProperties(Embedded.Properties);
    }
}
