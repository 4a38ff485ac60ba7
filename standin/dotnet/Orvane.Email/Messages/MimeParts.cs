using System;
using System.IO;
using Orvane.Email.Mapi;
using Orvane.Email.Messages;
using Orvane.Email.Mime;

namespace Orvane.Email
{
    // The MIME header model of the message parts: content type, transfer encoding, the part's own
    // header fields and, for attachments and resources, their disposition.
    public abstract partial class AttachmentBase
    {
        private ContentType _contentType;

        public ContentType ContentType
        {
            get => _contentType;
            set => _contentType = value ?? throw new ArgumentNullException(nameof(value));
        }

        private HeaderCollection _headers;

        // The part's own fields that no property of it writes.
        public HeaderCollection Headers => _headers ??= Guarded(new HeaderCollection());

        private HeaderCollection Guarded(HeaderCollection headers)
        {
            headers.HeldElsewhere = HeldByProperty;
            return headers;
        }

        // Why a field is not one of the part's headers: the property the part is written from (null: none).
        internal string HeldByProperty(string field)
        {
            string kind = this switch
            {
                AlternateView => "view",
                LinkedResource => "linked resource",
                _ => "attachment",
            };
            string property = field.ToLowerInvariant() switch
            {
                "content-type" => this is Attachment ? "content_type (and name)" : "content_type",
                "content-transfer-encoding" => "transfer_encoding",
                "content-id" => "content_id",
                "content-disposition" when this is not AlternateView => "content_disposition",
                "content-location" when this is LinkedResource => "content_link",
                _ => null,
            };
            if (property != null)
                return $"the field '{field}' is written from the {kind}'s {property}: set it there";
            if (field.Equals("Content-Disposition", StringComparison.OrdinalIgnoreCase))
                return $"the field '{field}' has no place in a view: a view is a body of its message, " +
                       "written without one (an attachment or linked resource has a content_disposition)";
            return null;
        }

        // The header model of a copy is its own.
        private protected void CopyHeaderModel(AttachmentBase from)
        {
            _contentType = from._contentType.Copy();
            _headers = Guarded(new HeaderCollection(from.Headers));
        }

        private bool _binHex;  // no file encoding of its own: the writer chooses one

        public TransferEncoding TransferEncoding
        {
            get => _binHex ? TransferEncoding.BinHex : FileEncoding switch
            {
                MimeKit.ContentEncoding.SevenBit => TransferEncoding.SevenBit,
                MimeKit.ContentEncoding.EightBit => TransferEncoding.EightBit,
                MimeKit.ContentEncoding.Binary => TransferEncoding.Binary,
                MimeKit.ContentEncoding.QuotedPrintable => TransferEncoding.QuotedPrintable,
                MimeKit.ContentEncoding.Base64 => TransferEncoding.Base64,
                MimeKit.ContentEncoding.UUEncode => TransferEncoding.UuEncode,
                _ => TransferEncoding.Unknown,
            };
            set
            {
                _binHex = value == TransferEncoding.BinHex;
                EncodingForced = value is not (TransferEncoding.Unknown or TransferEncoding.BinHex);
                FileEncoding = value switch
                {
                    TransferEncoding.SevenBit => MimeKit.ContentEncoding.SevenBit,
                    TransferEncoding.EightBit => MimeKit.ContentEncoding.EightBit,
                    TransferEncoding.Binary => MimeKit.ContentEncoding.Binary,
                    TransferEncoding.QuotedPrintable => MimeKit.ContentEncoding.QuotedPrintable,
                    TransferEncoding.Base64 => MimeKit.ContentEncoding.Base64,
                    TransferEncoding.UuEncode => MimeKit.ContentEncoding.UUEncode,
                    _ => MimeKit.ContentEncoding.Default,
                };
            }
        }

        // The content type given to a constructor: its media type is checked by the parser already.
        private protected void Adopt(ContentType contentType) =>
            _contentType = contentType ?? throw new ArgumentNullException("contentType");

        internal static string CharsetOf(ContentType contentType) =>
            (contentType ?? throw new ArgumentNullException("contentType")).CharSet;
    }

    public partial class Attachment
    {
        private ContentDisposition _disposition;

        public Attachment(string fileName, ContentType contentType) : this(fileName, contentType?.MediaType) =>
            Adopt(contentType);

        public Attachment(Stream contentStream, ContentType contentType)
            : this(contentStream, contentType?.Name, contentType?.MediaType) => Adopt(contentType);

        public static Attachment CreateAttachmentFromString(string content, ContentType contentType)
        {
            var a = CreateAttachmentFromString(content, contentType?.Name, CharsetOf(contentType),
                contentType.MediaType);
            a.Adopt(contentType);
            return a;
        }

        public ContentDisposition ContentDisposition => _disposition ??= NewDisposition();

        private ContentDisposition NewDisposition()
        {
            var made = new ContentDisposition { FileName = Name };
            _fileName = made.FileName;
            return made;
        }

        internal override AttachmentBase Copy()
        {
            var copy = (Attachment)base.Copy();
            copy._disposition = _disposition?.Copy();
            return copy;
        }

        // The disposition as read or as changed; null while nobody asked for it (then "attachment").
        internal ContentDisposition DispositionIfAny
        {
            get => _disposition;
            set
            {
                _disposition = value;
                _fileName = value?.FileName;
            }
        }

        private protected override void ContentReplaced()
        {
            base.ContentReplaced();
            if (_disposition?.Parameters.ContainsKey("size") == true)
                _disposition.Parameters.Remove("size");
        }
    }

    public partial class AlternateView
    {
        public AlternateView(string fileName, ContentType contentType) : this(fileName, contentType?.MediaType) =>
            Adopt(contentType);

        public AlternateView(Stream contentStream, ContentType contentType)
            : this(contentStream, contentType?.MediaType) => Adopt(contentType);

        public static AlternateView CreateAlternateViewFromString(string content, ContentType contentType)
        {
            var v = CreateAlternateViewFromString(content, CharsetOf(contentType), contentType.MediaType);
            v.Adopt(contentType);
            return v;
        }

        public static AlternateView CreateAlternateViewFromString(string content, ContentType contentType,
                                                                  TransferEncoding transferencoding)
        {
            var v = CreateAlternateViewFromString(content, contentType);
            v.TransferEncoding = transferencoding;
            return v;
        }
    }

    public partial class LinkedResource
    {
        private ContentDisposition _disposition;

        public LinkedResource(string fileName, ContentType contentType) : this(fileName, contentType?.MediaType) =>
            Adopt(contentType);

        public LinkedResource(Stream contentStream, ContentType contentType)
            : this(contentStream, contentType?.MediaType) => Adopt(contentType);

        public static LinkedResource CreateLinkedResourceFromString(string content, ContentType contentType)
        {
            var r = CreateLinkedResourceFromString(content, CharsetOf(contentType), contentType.MediaType);
            r.Adopt(contentType);
            return r;
        }

        public ContentDisposition ContentDisposition => _disposition ??= new ContentDisposition("inline");

        // The disposition as read or as changed; null while nobody asked for it (then "inline").
        internal ContentDisposition DispositionIfAny
        {
            get => _disposition;
            set => _disposition = value;
        }

        private protected override void ContentReplaced()
        {
            base.ContentReplaced();
            if (_disposition?.Parameters.ContainsKey("size") == true)
                _disposition.Parameters.Remove("size");
        }

        internal override AttachmentBase Copy()
        {
            var copy = (LinkedResource)base.Copy();
            copy._disposition = _disposition?.Copy();
            return copy;
        }
    }

    public partial class MailMessage
    {
        private HeaderCollection _headers;

        // The fields of the head that the model keeps apart from its own properties.
        public HeaderCollection Headers => _headers ??= Guarded(new HeaderCollection());

        // Headers that refuse a field the message writes from a property of its own.
        internal static HeaderCollection Guarded(HeaderCollection headers)
        {
            headers.HeldElsewhere = HeldByProperty;
            return headers;
        }

        // Why a field is not one of the headers: the property the message writes it from (null: none).
        internal static string HeldByProperty(string field)
        {
            string property = ReadHead.OwnName(field) switch
            {
                "From" => "from_address",
                "Sender" => "sender",
                "Reply-To" => "reply_to_list",
                "To" => "to",
                "Cc" => "cc",
                "Bcc" => "bcc",
                "Disposition-Notification-To" => "read_receipt_to",
                "Subject" => "subject",
                "Date" => "date (and time_zone_offset)",
                "Message-ID" => "message_id",
                "X-Mailer" => "x_mailer",
                "Importance" or "X-Priority" or "Priority" or "X-MSMail-Priority" => "priority",
                "Sensitivity" => "sensitivity",
                _ => null,
            };
            if (property != null)
                return $"the field '{field}' is written from the message's {property}: set it there";
            if (field.Equals("MIME-Version", StringComparison.OrdinalIgnoreCase) ||
                field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                return $"the field '{field}' is written from the message's body and its parts " +
                       "(body, html_body, body_encoding, the views and attachments), not from its headers";
            return null;
        }

        // The headers where the message has any (none: null), for reading them without making a collection.
        internal HeaderCollection HeadersIfAny => _headers;

        public BodyContentType BodyType => IsBodyHtml ? BodyContentType.Html : BodyContentType.PlainText;
    }
}
