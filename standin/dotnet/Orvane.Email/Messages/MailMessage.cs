// The model's mail message: its head's properties, its bodies and views, its recipients and
// attachments, and its own save, load, signing and copying. Its other parts: the saving and loading
// with options (EMLX, MSG, MHTML) in MessageOptions.cs; what a client stamps on a message it sends
// in MessageStamps.cs; the head's fields kept apart from its properties in MimeParts.cs, beside the
// parts of its body; its check for a delivery report in Bounce.cs, beside the report's reader.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Security.Cryptography;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    /// <summary>The common view of a message.</summary>
    public interface IMessage
    {
        string Subject { get; set; }
        string Body { get; set; }
        string HtmlBody { get; set; }
        DateTime Date { get; }
        ICollection<Attachment> Attachments { get; }
        ICollection<MailAddress> To { get; }
        ICollection<MailAddress> CC { get; }
        ICollection<MailAddress> Bcc { get; }
        IMailAddress From { get; set; }
        Mapi.BodyContentType BodyType { get; }

        void Save(string fileName);

        void Save(System.IO.Stream stream);
    }

    /// <summary>Something that formats a message; the model itself has none.</summary>
    public interface IMessageFormatter
    {
        void Format(MailMessage message);
    }

    /// <summary>Where a message sits in a mailbox; empty for a message that is in none.</summary>
    public class MailboxInfo
    {
        internal MailboxInfo() { }

        public int SequenceNumber { get; set; }

        public string UniqueId { get; set; }

        internal MailboxInfo Copy() => new MailboxInfo { SequenceNumber = SequenceNumber, UniqueId = UniqueId };
    }

    /// <summary>
    /// An e-mail message. Signing and encryption are modelled as states, not as cryptography: a
    /// certificate is opaque bytes, and an encrypted message holds its content sealed away until
    /// the same certificate opens it.
    /// </summary>
    public partial class MailMessage : IMessage, IPreferredTextEncodingProvider, IDisposable, IEnumerable<MailMessage>
    {
        // What a message seldom holds is made when first asked for: a kept message holds little besides its file.
        private MailAddressCollection _to = new(), _cc, _bcc, _replyTo, _readReceiptTo;
        private MailboxInfo _itemId;
        private MimeKit.HeaderList _otherHeaders;
        private List<KeyValuePair<string, string>> _textParameters, _htmlParameters;
        private LinkedResourceCollection _linkedResources;
        private AlternateViewCollection _alternateViews;
        private byte[] _signer;
        private byte[][] _recipients;  // the certificates that open an encrypted message
        private MailMessage _sealed;
        private string _bodyEncoding, _subjectEncoding;
        private bool _readEncrypted;  // read encrypted from a file: its sender's keys, not the model's, open it

        public MailMessage()
        {
            NewParts();
        }

        public MailMessage(string fromAddress, string to) : this()
        {
            From = fromAddress == null ? null : MessageFile.SingleAddress(fromAddress);
            if (to != null)
                _to.Add(to);
        }

        public MailMessage(string fromAddress, string to, string subject, string body) : this(fromAddress, to)
        {
            Subject = subject;
            Body = body;
        }

        public MailMessage(MailAddress fromAddress, MailAddress to) : this()
        {
            From = fromAddress;
            if (to != null)
                _to.Add(to);
        }

        public string Preamble { get; set; }
        public string Epilogue { get; set; }
        public string PreferredTextEncoding { get; set; }
        public MailAddress From { get { ReadHeadNow(); return _from; } set { ReadHeadNow(); _from = value; } }
        public MailAddress Sender { get { ReadHeadNow(); return _sender; } set { ReadHeadNow(); _sender = value; } }
        public MailAddress ReversePath { get; set; }
        public MailAddressCollection ReplyToList
        {
            get { ReadHeadNow(); return _replyTo ??= new(); }
            set { ReadHeadNow(); _replyTo = Required(value); }
        }
        public MailAddressCollection To
        {
            get { ReadHeadNow(); return _to; }
            set { ReadHeadNow(); _to = Required(value); }
        }
        public MailAddressCollection Bcc
        {
            get { ReadHeadNow(); return _bcc ??= new(); }
            set { ReadHeadNow(); _bcc = Required(value); }
        }
        public MailAddressCollection CC
        {
            get { ReadHeadNow(); return _cc ??= new(); }
            set { ReadHeadNow(); _cc = Required(value); }
        }
        public MailAddressCollection ReadReceiptTo
        {
            get { ReadHeadNow(); return _readReceiptTo ??= new(); }
            set { ReadHeadNow(); _readReceiptTo = Required(value); }
        }
        public MailPriority Priority { get => _priority; set { ReadHeadNow(); _priority = value; } }
        public MailSensitivity Sensitivity { get => _sensitivity; set { ReadHeadNow(); _sensitivity = value; } }
        public DeliveryNotificationOptions DeliveryNotificationOptions { get; set; }
        public string Subject { get { ReadHeadNow(); return _subject; } set { ReadHeadNow(); _subject = value; } }
        // The offset the Date field shows the date at: the file's for a loaded message.
        public TimeSpan TimeZoneOffset { get => _zone; set { ReadHeadNow(); _zone = DateZone(value); } }
        // DateTime.MinValue: the message has no date yet. A date of no kind is UTC, and one set is shown
        // in UTC, as it was given (an aware one arrives as UTC, its offset not with it), until the offset is set.
        public DateTime Date { get => _date; set { ReadHeadNow(); (_date, _zone) = (value, TimeSpan.Zero); } }

        // A date the model takes from elsewhere (a MAPI message's,
        // the time of sending), shown at the offset the message has.
        internal DateTime DateAtOffset { set { ReadHeadNow(); _date = value; } }
        public string MessageId { get { ReadHeadNow(); return _messageId; } set { ReadHeadNow(); _messageId = value; } }
        public string XMailer { get { ReadHeadNow(); return _xMailer; } set { ReadHeadNow(); _xMailer = value; } }

        private MailAddress _from, _sender;
        private MailPriority _priority;
        private MailSensitivity _sensitivity;
        private string _subject = string.Empty, _messageId, _xMailer;
        private TimeSpan _zone;
        private DateTime _date;

        // A loaded message's own fields are read from its head as the file holds it when one of them is
        // first asked for or set (the date, priority and sensitivity at load): a message kept unread
        // holds their places in its bytes only. The options they are read with until then, else null.
        private MimeKit.ParserOptions _headToRead;

        internal void ReadHeadLater(MimeKit.ParserOptions options) => _headToRead = options;

        internal bool HeadUnread => _headToRead != null;

        internal void ReadHeadNow()
        {
            if (_headToRead is MimeKit.ParserOptions options)
            {
                _headToRead = null;
                MimeConverter.ReadOwnFields(this, options);
            }
        }

        public string SubjectEncoding
        {
            get => _subjectEncoding;
            set => _subjectEncoding = CheckedCharset("subject encoding", value);
        }
        public string HtmlBody { get => _html.Text; set => _html.Text = value; }
        public string Body { get => _text.Text; set => _text.Text = value; }

        // The text and HTML bodies. One read from a file is decoded when first asked for: a message
        // kept unread holds its bytes only.
        private ReadText _text = new(), _html = new();

        private sealed class ReadText
        {
            private string _text = string.Empty;
            private MimeConverter.KeptContent _read;  // the text as read; null: none read
            private bool _decoded, _changed;

            public string Text
            {
                get
                {
                    if (_read != null && !_decoded && !_changed)
                        (_text, _decoded) = (_read.Text(), true);
                    return _text;
                }
                set => (_text, _changed) = (value, true);
            }

            public void Read(MimeConverter.KeptContent read) => (_read, _decoded, _changed) = (read, false, false);

            // Once the message is read: what it holds from now on is the text as read.
            public void Noted() => _changed = false;

            // Whether the text is the one read (or, where none was read, the one given).
            public bool AsRead(string given) =>
                !_changed || (_read != null ? _text == _read.Text() : ReferenceEquals(_text, given) || _text == given);

            public bool HasSource => _read != null;

            public ReadText Copy() => (ReadText)MemberwiseClone();
        }

        // A body read from a file (html: the HTML body), decoded when first asked for.
        internal void ReadBody(bool html, MimeConverter.KeptContent read) => (html ? _html : _text).Read(read);

        // Once the message is read; from then on a body tells whether it is still the one read.
        internal void NoteBodies()
        {
            _text.Noted();
            _html.Noted();
        }

        // Whether the body is as read: given is what it held when read where no text was read from the file.
        internal bool BodyAsRead(bool html, string given) => (html ? _html : _text).AsRead(given);

        // What the body holds when read where no text is to be decoded, else null (the snapshot needs none).
        internal string BodyGiven(bool html) => (html ? _html : _text) is var t && t.HasSource ? null : t.Text;
        public string HtmlBodyText => GetHtmlBodyText(false);
        // A charset that no encoding of .NET answers to is refused when set; a file's is kept as read.
        public string BodyEncoding
        {
            get => _bodyEncoding;
            set
            {
                _bodyEncoding = CheckedCharset("body encoding", value);
                BodyEncodingChosen = value != null;
            }
        }

        internal string BodyEncodingAsRead
        {
            set
            {
                _bodyEncoding = value;
                BodyEncodingChosen = false;
            }
        }

        // Set by the user: a body it cannot hold is refused. A charset read gives way to UTF-8 instead.
        internal bool BodyEncodingChosen { get; private set; }
        public bool IsBodyHtml { get; set; }
        public bool IsSigned => _signer != null;
        public bool IsEncrypted => _sealed != null || _readEncrypted;
        // Every message of the model can be changed.
        public bool IsReadOnly => false;
        public MailboxInfo ItemId => _itemId ??= new MailboxInfo();
        public bool IsDraft { get; set; }
        public AttachmentCollection Attachments { get; private set; }
        public LinkedResourceCollection LinkedResources => _linkedResources ??= NewLinkedResources();
        public AlternateViewCollection AlternateViews => _alternateViews ??= new AlternateViewCollection();
        // The fields of a loaded message that the model has no property for, written back as they were read.
        internal MimeKit.HeaderList OtherHeaders => _otherHeaders ??= new();

        // The views and linked resources the message holds, without making lists for one that has none.
        internal IReadOnlyList<AlternateView> ViewsHeld =>
            (IReadOnlyList<AlternateView>)_alternateViews ?? Array.Empty<AlternateView>();
        internal IReadOnlyList<LinkedResource> ResourcesHeld =>
            (IReadOnlyList<LinkedResource>)_linkedResources ?? Array.Empty<LinkedResource>();

        // The fields of the recipients in the order a MAPI message held them across To, Cc and Bcc (0, 1,
        // 2), which no file holds: a conversion back to MAPI gives them so while each field holds as many.
        internal byte[] RecipientOrder { get; set; }

        // The views a reader of the message's file reads as its bodies: the first HTML view, where the
        // message has no HTML of its own (an HTML body, or a body marked as HTML) written before it, and the
        // first text view, where it has no text. Every form of the message that has a place for its
        // bodies (MAPI, MHTML, HTML, a response) takes them and their resources from here, so that each
        // gives what the message's file gives back.
        internal AlternateView HtmlView =>
            IsBodyHtml || !string.IsNullOrEmpty(HtmlBody) ? null : FirstView("text/html");

        internal AlternateView TextView => IsBodyHtml || !string.IsNullOrEmpty(Body) ? null : FirstView("text/plain");

        private AlternateView FirstView(string mediaType)
        {
            IReadOnlyList<AlternateView> views = ViewsHeld;
            for (int i = 0; i < views.Count; i++)
                if (views[i].MediaType.Split(';')[0].Trim().Equals(mediaType, StringComparison.OrdinalIgnoreCase))
                    return views[i];
            return null;
        }

        // The bodies as the message's file reads back: each body, else its view's text.
        internal string HtmlShown => HtmlView is AlternateView v ? MimeConverter.ViewText(v) : HtmlBody;

        internal string TextShown => TextView is AlternateView v ? MimeConverter.ViewText(v) : Body;

        // The resources of the message as its file reads back, in its order: its own with the body part
        // that has them (the HTML, else the text; none where neither is written), and those of the views
        // read as bodies, each in its place (the text's view before the HTML, the HTML's view after it).
        internal IReadOnlyList<LinkedResource> ResourcesShown
        {
            get
            {
                AlternateView textView = TextView, htmlView = HtmlView;
                if (textView == null && htmlView == null)
                    return ResourcesHeld;
                bool htmlPart = IsBodyHtml || !string.IsNullOrEmpty(HtmlBody);
                bool textPart = !string.IsNullOrEmpty(Body) && !(IsBodyHtml && string.IsNullOrEmpty(HtmlBody));
                var shown = new List<LinkedResource>();
                if (textPart && !htmlPart)
                    shown.AddRange(ResourcesHeld);
                shown.AddRange(textView?.LinkedResources ?? Enumerable.Empty<LinkedResource>());
                if (htmlPart)
                    shown.AddRange(ResourcesHeld);
                shown.AddRange(htmlView?.LinkedResources ?? Enumerable.Empty<LinkedResource>());
                return shown;
            }
        }

        // The other headers where the message has any (none: null), for reading them without making a list.
        internal MimeKit.HeaderList OtherHeadersIfAny => _otherHeaders;
        // Those fields as the headers showed them when the file was read: a field still shown so is
        // written back as it was read, one changed or removed gives way to what the headers hold.
        internal Mime.HeaderCollection LoadedFields { get; set; } = new();
        // The parameters of the text and HTML bodies' content types besides their charset (format=flowed, ...).
        internal List<KeyValuePair<string, string>> TextParameters
        {
            get => _textParameters ??= new();
            set => _textParameters = value;
        }
        internal List<KeyValuePair<string, string>> HtmlParameters
        {
            get => _htmlParameters ??= new();
            set => _htmlParameters = value;
        }

        // Those parameters as one text, without making lists for a message that has none.
        internal string BodyParameters(bool html) =>
            (html ? _htmlParameters : _textParameters) is { Count: > 0 } parameters ? string.Join(";", parameters)
                : string.Empty;
        // The views the message file holds: its alternate views, and those a kind of message adds.
        internal virtual IReadOnlyList<AlternateView> ViewsToWrite => AlternateViews;

        // The head of a loaded message in its order, its fields written as read while the model's values are.
        internal ReadHead Head { get; set; }

        // The body as it was read from a file, written again while the content is unchanged.
        internal AsRead AsRead { get; set; }

        // A signature read from a file: its bytes stand for the signer, as a certificate does here.
        internal void ReadSigned(byte[] signature) => _signer = signature.Length > 0 ? signature : new byte[] { 0 };

        internal void ReadEncrypted() => _readEncrypted = true;

        // The model reads no TNEF content.
        public bool OriginalIsTnef => false;

        ICollection<Attachment> IMessage.Attachments => Attachments;
        ICollection<MailAddress> IMessage.To => To;
        ICollection<MailAddress> IMessage.CC => CC;
        ICollection<MailAddress> IMessage.Bcc => Bcc;

        IMailAddress IMessage.From
        {
            get => From;
            set => From = value == null ? null
                : value as MailAddress ?? new MailAddress(value.Address, value.DisplayName);
        }

        public static MailMessage Load(string fileName) => MessageFile.Read(fileName);

        public void Save(string fileName) => MessageFile.Write(this, fileName);

        public void Save(System.IO.Stream stream) => MessageFile.Write(this, stream);

        public static MailMessage Load(System.IO.Stream stream) => MessageFile.Read(stream);

        public static bool CheckSignature(System.IO.Stream stream) => Load(stream).IsSigned;

        // Reads a message from the stream into this one: its header fields, bodies and parts replace these.
        public void Import(System.IO.Stream stream)
        {
            MailMessage read = MessageFile.Read(stream);
            read.ReadHeadNow();
            ReadHeadNow();
            From = read.From;
            _to = read._to;
            _cc = read._cc;
            Subject = read.Subject;
            Date = read.Date;
            TimeZoneOffset = read.TimeZoneOffset;
            _bcc = read._bcc;
            _replyTo = read._replyTo;
            _readReceiptTo = read._readReceiptTo;
            Sender = read.Sender;
            MessageId = read.MessageId;
            XMailer = read.XMailer;
            Priority = read.Priority;
            Sensitivity = read.Sensitivity;
            Preamble = read.Preamble;
            Epilogue = read.Epilogue;
            _otherHeaders = read._otherHeaders;
            LoadedFields = read.LoadedFields;
            Head = read.Head;
            _headers = read._headers;
            (_text, _html) = (read._text, read._html);
            IsBodyHtml = read.IsBodyHtml;
            BodyEncodingAsRead = read.BodyEncoding;
            _signer = read._signer;
            _readEncrypted = read._readEncrypted;
            _sealed = read._sealed;
            _recipients = read._recipients;
            AsRead = read.AsRead;
            (_textParameters, _htmlParameters) = (read._textParameters, read._htmlParameters);
            // The parts come over into fresh lists, whose events act on this message.
            NewParts();
            Attachments.AddRange(read.Attachments);
            if (read._alternateViews is { Count: > 0 } views)
                AlternateViews.AddRange(views);
            if (read._linkedResources is { Count: > 0 } resources)
                LinkedResources.AddRange(resources);
        }

        // A file whose body is signed (multipart/signed, or S/MIME signed data) holds a signed message.
        public static bool CheckSignature(string fileName) => Load(fileName).IsSigned;

        public MailMessage AttachSignature(byte[] certificate) => AttachSignature(certificate, false);

        // The certificates of the message's signers: one for a signed message, none otherwise.
        public byte[][] CheckSignature() => _signer == null ? Array.Empty<byte[]>() : new[] { (byte[])_signer.Clone() };

        // A detached signature differs only in its form on the wire, which the model never writes.
        public MailMessage AttachSignature(byte[] certificate, bool detached)
        {
            MailMessage signed = Clone();
            signed._signer = Certificate(certificate);
            return signed;
        }

        public MailMessage RemoveSignature()
        {
            MailMessage plain = Clone();
            plain._signer = null;
            return plain;
        }

        /// <summary>A copy that keeps the fields and seals the content: bodies and parts.</summary>
        public MailMessage Encrypt(byte[] certificate) => Encrypt(new[] { certificate });

        public MailMessage Encrypt(byte[][] certificates)
        {
            if (certificates == null || certificates.Length == 0)
                throw new ArgumentException("no certificate to encrypt for", nameof(certificates));
            MailMessage encrypted = Clone();
            encrypted._recipients = Array.ConvertAll(certificates, Certificate);
            encrypted._sealed = Clone();
            encrypted._signer = null;
            encrypted.Body = encrypted.HtmlBody = string.Empty;
            encrypted.IsBodyHtml = false;
            encrypted.NewParts();
            return encrypted;
        }

        public MailMessage Decrypt()
        {
            RequireEncrypted();
            throw new NotSupportedException("the model has no certificate store; pass the certificate");
        }

        public MailMessage Decrypt(byte[] certificate)
        {
            RequireEncrypted();
            if (_sealed == null)
                throw new NotSupportedException(
                    "the message was encrypted by its sender, and the model has no cryptography to open it");
            byte[] key = Certificate(certificate);
            if (!Array.Exists(_recipients, r => r.AsSpan().SequenceEqual(key)))
                throw new CryptographicException("the certificate does not open this message");
            return _sealed.Clone();
        }

        // A message enumerates the messages attached to it.
        public IEnumerator<MailMessage> GetEnumerator()
        {
            foreach (Attachment a in Attachments)
                if (a.IsEmbeddedMessage)
                    yield return MessageFile.Read(new System.IO.MemoryStream(a.Content));
        }

        System.Collections.IEnumerator System.Collections.IEnumerable.GetEnumerator() => GetEnumerator();

        public MailMessage Clone()
        {
            if (Disposed)  // its parts are let go: a copy would hold nothing of them
                throw new ObjectDisposedException(null, DisposedText);
            ReadHeadNow();  // the copy reads nothing later
            var copy = (MailMessage)MemberwiseClone();
            // Nothing that can change is shared with the copy.
            (copy._text, copy._html) = (_text.Copy(), _html.Copy());
            copy.From = From?.Copy();
            copy.Sender = Sender?.Copy();
            copy.ReversePath = ReversePath?.Copy();
            copy._to = _to.Copy();
            copy._cc = _cc?.Copy();
            copy._bcc = _bcc?.Copy();
            copy._replyTo = _replyTo?.Copy();
            copy._readReceiptTo = _readReceiptTo?.Copy();
            copy._itemId = _itemId?.Copy();
            copy._headers = _headers == null ? null : Guarded(new Mime.HeaderCollection(_headers));
            copy._otherHeaders = null;
            foreach (MimeKit.Header h in _otherHeaders ?? Enumerable.Empty<MimeKit.Header>())
                copy.OtherHeaders.Add(h.Clone());
            copy.LoadedFields = new Mime.HeaderCollection(LoadedFields);
            copy.Head = Head?.Copy();
            copy._sealed = _sealed?.Clone();
            copy._textParameters = _textParameters == null ? null : new(_textParameters);
            copy._htmlParameters = _htmlParameters == null ? null : new(_htmlParameters);
            copy.NewParts();
            copy.Attachments.AddCopies(Attachments);
            if (_linkedResources is { Count: > 0 })
                copy.LinkedResources.AddCopies(_linkedResources);
            if (_alternateViews is { Count: > 0 })
                copy.AlternateViews.AddCopies(_alternateViews);
            // The copy's parts stand for the same entities of the file.
            var copies = new Dictionary<AttachmentBase, AttachmentBase>(ReferenceEqualityComparer.Instance);
            void Pair<T>(IEnumerable<T> from, IEnumerable<T> to) where T : AttachmentBase
            {
                foreach (var (a, b) in from.Zip(to))
                    copies[a] = b;
            }
            Pair(Attachments, copy.Attachments);
            if (_linkedResources is { Count: > 0 })
                Pair(_linkedResources, copy.LinkedResources);
            if (_alternateViews is { Count: > 0 })
            {
                Pair(_alternateViews, copy.AlternateViews);
                foreach (var (a, b) in _alternateViews.Zip(copy.AlternateViews))
                    Pair(a.LinkedResources, b.LinkedResources);
            }
            copy.AsRead = AsRead?.Remapped(copies);
            return copy;
        }

        // There is never TNEF content to put back together.
        public void RecomposeTnefContent() { }

        public void SetHtmlBody(string value, bool detectEncoding)
        {
            HtmlBody = value;
            IsBodyHtml = true;
            // A charset the HTML declares that no encoding has leaves the body's encoding as it was.
            if (detectEncoding && HtmlText.DeclaredCharset(value) is string declared && Charsets.Known(declared))
                BodyEncodingAsRead = declared;
        }

        public string GetHtmlBodyText(bool showUrl) => HtmlText.ToText(HtmlBody, showUrl);

        /// <summary>A receipt to those the message asks to send one to, else to its sender.</summary>
        public MailMessage CreateReadReceipt(string fromAddress, string bodyText)
        {
            var receipt = new MailMessage(fromAddress, null, "Read: " + Subject, bodyText);
            if (ReadReceiptTo.Count > 0)
                receipt._to = _readReceiptTo.Copy();
            else if (From != null)
                receipt._to.Add(From.Copy());
            else
                throw new InvalidOperationException("the message names no one to send a read receipt to");
            return receipt;
        }

        public void AddAlternateView(AlternateView view) =>
            AlternateViews.Add(view ?? throw new ArgumentNullException(nameof(view)));

        public void AddAttachment(Attachment attachment) =>
            Attachments.Add(attachment ?? throw new ArgumentNullException(nameof(attachment)));

        // Disposed: its parts let go, it is written no more.
        internal bool Disposed { get; private set; }

        internal const string DisposedText =
            "The message was disposed (its with block was left): its parts are let go, " +
            "and it is neither saved nor converted nor cloned any more.";

        public void Dispose()
        {
            Disposed = true;
            Attachments.Dispose();
            _linkedResources?.Dispose();
            _alternateViews?.Dispose();
            _sealed?.Dispose();
        }

        private void NewParts()
        {
            Attachments = new AttachmentCollection();
            (_alternateViews, _linkedResources) = (null, null);
        }

        private LinkedResourceCollection NewLinkedResources()
        {
            var resources = new LinkedResourceCollection();
            resources.LinkedResourceRemoved += (_, e) =>
            {
                foreach (string id in e.ListContentId)
                    HtmlBody = HtmlText.DropLinks(HtmlBody, id);
            };
            return resources;
        }

        private void RequireEncrypted()
        {
            if (!IsEncrypted)
                throw new InvalidOperationException("the message is not encrypted");
        }

        // The same look-up as reading and writing, so the code pages and UTF-7 count as charsets.
        private static string CheckedCharset(string what, string name) =>
            name == null || Charsets.Known(name) ? name
                : throw new ArgumentException($"the {what} '{name}' is no charset that the library knows");

        // Refused when set: an offset no Date field can show would fail every later save, far from its cause.
        private static TimeSpan DateZone(TimeSpan offset) =>
            offset.Ticks % TimeSpan.TicksPerMinute == 0 && offset >= -MostZone && offset <= MostZone ? offset
                : throw new ArgumentOutOfRangeException("time_zone_offset",
                    $"the time_zone_offset {offset} is no offset a Date field can carry: " +
                    "it is whole minutes within 14 hours of UTC");

        private static readonly TimeSpan MostZone = TimeSpan.FromHours(14);

        private static MailAddressCollection Required(MailAddressCollection value) =>
            value ?? throw new ArgumentNullException(nameof(value));

        private static byte[] Certificate(byte[] certificate)
        {
            if (certificate == null)
                throw new ArgumentNullException(nameof(certificate));
            if (certificate.Length == 0)
                throw new ArgumentException("the certificate is empty");
            return (byte[])certificate.Clone();
        }
    }

    public class MailMessageCollection : List<MailMessage> { }
}
