using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;
using MimeKit;
using MimeKit.Utils;

namespace Orvane.Email
{
    /// <summary>
    /// The one place where the model meets MimeKit: a MailMessage becomes a MimeMessage to write and a
    /// parsed MimeMessage becomes a MailMessage, read the way a mail reader reads it.
    /// </summary>
    internal static partial class MimeConverter
    {
        [GeneratedRegex(@"^[\w.+-]+/[\w.+-]+\z", RegexOptions.CultureInvariant)]
        private static partial Regex MediaTypeText { get; }

        // The fields the model holds itself; every other field of a message travels as it was read.
        internal static readonly HashSet<string> ModelFields = new(StringComparer.OrdinalIgnoreCase)
        {
            "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Disposition-Notification-To", "Subject", "Date",
            "Message-ID", "X-Mailer", "Importance", "X-Priority", "Sensitivity", "MIME-Version",
        };

        // ---- model to MIME -----------------------------------------------------------------

        public static MimeMessage ToMime(MailMessage m) => Compose(m, whole: false);

        /// <summary>
        /// The message as its file holds it: the body's own fields (its content type, ...) and MIME-Version
        /// stand in the head, where the file read had them (those it had not after the head's fields,
        /// with a MIME-Version where the file had none), and the body follows without them.
        /// </summary>
        public static MimeMessage ToFile(MailMessage m) => Compose(m, whole: true);

        // The message with its head (whole: as the file holds it; else the head's own fields alone, the
        // body with its fields) and its body.
        private static MimeMessage Compose(MailMessage m, bool whole)
        {
            if (m.Disposed)
                throw new ObjectDisposedException(null, MailMessage.DisposedText);
            // A loaded message whose content is as it was read is written as it was read: a signed or
            // encrypted entity keeps its bytes, every other its structure.
            MimeEntity body = BodyToWrite(m, out bool asRead);
            if (!asRead && (m.IsSigned || m.IsEncrypted))
                throw new NotSupportedException(m.AsRead is not { Secured: true }
                    ? "the model's message file cannot hold a signature or an encryption: the model keeps them as states only"
                    : m.IsEncrypted
                        ? "the message was read encrypted and its content changed since: the model has no cryptography " +
                          "to encrypt it anew, and saves it only as it was read"
                        : "the content of the signed message changed since it was read, and the model cannot " +
                          "sign it anew: remove the signature to save the changed content");
            // No field the model did not set: the plain constructor makes up a date and an id (and
            // loads the network and cryptography libraries of the runtime to do it).
            var message = new MimeMessage(Enumerable.Empty<Header>());
            // The fields read from the file as they were read, while the headers show them unchanged;
            // then the headers' other fields. A field of the file that the headers changed or dropped
            // gives way to what they hold. The model's own fields come from its properties.
            // (Read without making lists for a kept message that has none.)
            Mime.HeaderCollection headers = m.HeadersIfAny ?? new Mime.HeaderCollection();
            HashSet<string> shown = new(headers, StringComparer.OrdinalIgnoreCase);
            bool AsRead(string name) => m.LoadedFields.GetValues(name) is { Length: > 0 } read &&
                                        read.SequenceEqual(headers.GetValues(name) ?? Array.Empty<string>());
            bool Loaded(string name) => m.LoadedFields.GetValues(name) is { Length: > 0 };
            HeaderList read = m.OtherHeadersIfAny;
            var others = new bool[read?.Count ?? 0];
            Header Other(int i)
            {
                Header kept = read[i];
                others[i] = true;
                return (Loaded(kept.Field) ? AsRead(kept.Field) : !shown.Contains(kept.Field)) ? kept.Clone() : null;
            }
            var content = whole ? new BodyFields(body, m.Head?.HoldsVersion == true, anew: !asRead) : null;
            if (m.Head is ReadHead fields)
                foreach (Header h in fields.Written(m, name => OwnField(m, name), Other, content == null ? null : content.Take,
                                                    content == null ? null : content.Rest))
                    message.Headers.Add(h);
            else
                foreach (string name in ReadHead.Own)
                    foreach (Header h in OwnField(m, name))
                        message.Headers.Add(h);
            for (int i = 0; i < others.Length; i++)
                if (!others[i] && Other(i) is Header kept)
                    message.Headers.Add(kept);
            for (int i = 0; i < headers.Count; i++)
            {
                string name = headers.GetKey(i);
                if (!ModelFields.Contains(name) && !name.StartsWith("Content-", StringComparison.OrdinalIgnoreCase) &&
                    !AsRead(name))
                    message.Headers.Add(HeaderText.Field(name, headers.Get(i)));
            }
            if (content == null)
            {
                message.Body = body;
                return message;
            }
            foreach (Header h in content.Rest())
                message.Headers.Add(h);
            message.Body = new Headless(body);
            return message;
        }

        /// <summary>The fields of a body to write, taken one by one into the places the head read had them.</summary>
        private sealed class BodyFields
        {
            private readonly List<Header> _fields;
            private readonly bool[] _taken;
            private bool _version;  // a MIME-Version stands in the head
            private readonly bool _anew;  // the fields are written anew (the body is not as read)

            public BodyFields(MimeEntity body, bool version, bool anew)
            {
                _fields = body?.Headers.ToList() ?? new List<Header>();
                _taken = new bool[_fields.Count];
                _version = version;
                _anew = anew && _fields.Count > 0;
            }

            // The field of the name that comes after as many of that name (null: none).
            public Header Take(string name, int before)
            {
                for (int i = 0; i < _fields.Count; i++)
                    if (_fields[i].Field.Equals(name, StringComparison.OrdinalIgnoreCase) && before-- == 0)
                    {
                        _taken[i] = true;
                        return _fields[i];
                    }
                return null;
            }

            // The fields not taken yet, after a MIME-Version where the head has none and a field is new
            // or written anew (RFC 2045 4): a file read without one keeps it so only as read.
            public IEnumerable<Header> Rest()
            {
                var rest = new List<Header>();
                for (int i = 0; i < _fields.Count; i++)
                    if (!_taken[i])
                    {
                        _taken[i] = true;
                        rest.Add(_fields[i]);
                    }
                if ((rest.Count > 0 || _anew) && !_version)
                {
                    _version = true;
                    rest.Insert(0, new Header(HeaderId.MimeVersion, "1.0"));
                }
                return rest;
            }
        }

        /// <summary>A body written without its own fields, which stand in the message's head.</summary>
        private sealed class Headless : MimeEntity
        {
            private readonly MimeEntity _body;

            public Headless(MimeEntity body) : base(new ContentType("application", "octet-stream"))
            {
                Headers.Clear();
                _body = body;
            }

            public override void Prepare(EncodingConstraint constraint, int maxLineLength = 78) => _body.Prepare(constraint, maxLineLength);

            public override void WriteTo(FormatOptions options, Stream stream, bool contentOnly,
                                         CancellationToken cancellationToken = default) =>
                _body.WriteTo(options, stream, true, cancellationToken);

            public override Task WriteToAsync(FormatOptions options, Stream stream, bool contentOnly,
                                              CancellationToken cancellationToken = default) =>
                _body.WriteToAsync(options, stream, true, cancellationToken);

            protected override void Dispose(bool disposing)
            {
                if (disposing)
                    _body.Dispose();
                base.Dispose(disposing);
            }
        }

        // The field the model writes for one of its properties; none where the property is empty.
        private static IEnumerable<Header> OwnField(MailMessage m, string field)
        {
            if (ReadHead.Recipients(m, field) is IReadOnlyCollection<MailAddress> recipients)
                return recipients.Count == 0 ? None : new[]
                {
                    HeaderText.Raw(field, HeaderText.FormatAddresses(recipients, field is "To" or "Cc" or "Bcc"), folded: true),
                };
            switch (HeaderText.LowerInvariant(field))
            {
                case "subject":
                    return Unstructured(field, m.Subject);
                case "x-mailer":
                    return Unstructured(field, m.XMailer);
                case "date":
                    return m.Date == DateTime.MinValue ? None
                        : new[] { new Header(field, HeaderText.FormatDate(m.Date, m.TimeZoneOffset)) };
                case "message-id":
                    return string.IsNullOrEmpty(m.MessageId) ? None
                        : new[] { new Header(field, HeaderText.Checked("Message-ID", m.MessageId)) };
                case "importance":
                    return m.Priority == MailPriority.Normal ? None
                        : new[] { new Header(field, m.Priority == MailPriority.High ? "high" : "low") };
                case "x-priority":
                    // Only where the file had one: a new message says its priority by Importance alone.
                    return m.Head?.Holds(field) != true ? None : new[] { new Header(field, m.Priority switch
                    {
                        MailPriority.High => "1 (Highest)",
                        MailPriority.Low => "5 (Lowest)",
                        _ => "3 (Normal)",
                    }) };
                case "sensitivity":
                    string sensitivity = m.Sensitivity switch
                    {
                        MailSensitivity.Personal => "Personal",
                        MailSensitivity.Private => "Private",
                        MailSensitivity.CompanyConfidential => "Company-Confidential",
                        _ => null,
                    };
                    return sensitivity == null ? None : new[] { new Header(field, sensitivity) };
                default:
                    throw new ArgumentException(field);
            }
        }

        private static readonly Header[] None = Array.Empty<Header>();

        private static IEnumerable<Header> Unstructured(string field, string text) =>
            string.IsNullOrEmpty(text) ? None : new[] { HeaderText.Field(field, text, HeaderText.LowerInvariant(field)) };

        // The body the model writes for the message's content.
        internal static MimeEntity Built(MailMessage m)
        {
            MimeEntity body = BodyOf(m);
            if (m.Attachments.Count > 0)
            {
                var mixed = new Multipart("mixed") { body };
                foreach (Attachment a in m.Attachments)
                    mixed.Add(AttachmentPart(a));
                body = mixed;
            }
            // The writer ends seven- and eight-bit text with a line break, which a body without parts
            // would keep as its own: such a body that has none at its end travels quoted-printable, and
            // an empty one as binary, the one form that writes no line break.
            if (body is MimePart leaf && leaf.ContentTransferEncoding is ContentEncoding.SevenBit or ContentEncoding.EightBit)
            {
                byte[] content = Content(leaf);
                if (content.Length == 0)
                    leaf.ContentTransferEncoding = ContentEncoding.Binary;  // nothing at all is written
                else if (!content.AsSpan().EndsWith("\r\n"u8))
                    TransferEncodings.Apply(leaf, content, ContentEncoding.QuotedPrintable);
            }
            foreach (MimeEntity part in Leaves(body))
                HeaderText.WriteNameParameters(part);
            return body is Multipart top && (!string.IsNullOrEmpty(m.Preamble) || !string.IsNullOrEmpty(m.Epilogue))
                ? new Framed(top, m.Preamble, m.Epilogue) : body;
        }

        /// <summary>A multipart built anew with a preamble and an epilogue, each written as it stands
        /// (the multipart's own writer folds them and adds line breaks).</summary>
        private sealed class Framed : MimeEntity
        {
            private readonly Multipart _group;
            private readonly string _preamble, _epilogue;

            public Framed(Multipart group, string preamble, string epilogue) : base(new ContentType("multipart", "mixed"))
            {
                (_group, _preamble, _epilogue) = (group, preamble, epilogue);
                Headers.Clear();
                foreach (Header h in group.Headers)
                    Headers.Add(h.Clone());
            }

            public override void Prepare(EncodingConstraint constraint, int maxLineLength = 78) =>
                _group.Prepare(constraint, maxLineLength);

            public override void WriteTo(FormatOptions options, Stream stream, bool contentOnly,
                                         CancellationToken cancellationToken = default)
            {
                if (!contentOnly)
                    Headers.WriteTo(options, stream, cancellationToken);
                string newLine = options.NewLineFormat == NewLineFormat.Unix ? "\n" : "\r\n";
                if (!string.IsNullOrEmpty(_preamble))
                    stream.Write(Lines(_preamble + "\n", newLine));
                _group.WriteTo(options, stream, true, cancellationToken);
                if (!string.IsNullOrEmpty(_epilogue))
                    stream.Write(Lines(_epilogue, newLine));
            }

            public override Task WriteToAsync(FormatOptions options, Stream stream, bool contentOnly,
                                              CancellationToken cancellationToken = default)
            {
                WriteTo(options, stream, contentOnly, cancellationToken);
                return Task.CompletedTask;
            }
        }

        // A text of lines in the line ends of the file written.
        internal static byte[] Lines(string text, string newLine) =>
            Encoding.UTF8.GetBytes(text.Replace("\r\n", "\n").Replace("\n", newLine));

        // A transfer encoding that seven-bit transports carry and that gives the bytes back as they are:
        // short ASCII lines as they stand, other text broken into CRLF lines as quoted-printable, and
        // anything else (bare line feeds, controls, binary data) as base64.
        internal static ContentEncoding Choose(byte[] content)
        {
            bool ascii = true;
            int line = 0;
            for (int i = 0; i < content.Length; i++)
            {
                byte b = content[i];
                if (b == '\r' && i + 1 < content.Length && content[i + 1] == '\n')
                {
                    i++;
                    line = 0;
                    continue;
                }
                if ((b < ' ' && b != '\t') || b == 0x7f)
                    return ContentEncoding.Base64;
                ascii &= b < 0x80;
                line++;
                ascii &= line <= 76;
            }
            if (ascii)
                return ContentEncoding.SevenBit;
            return content.Count(b => b >= 0x80) * 3 > content.Length ? ContentEncoding.Base64 : ContentEncoding.QuotedPrintable;
        }

        // The text of the message, its HTML with the resources it links to, and the other views: one
        // part alone, or the alternatives of a multipart/alternative in that order.
        private static MimeEntity BodyOf(MailMessage m)
        {
            var forms = new List<MimeEntity>();
            // A body marked as HTML without an HTML body apart is the HTML.
            bool bodyIsHtml = m.IsBodyHtml && string.IsNullOrEmpty(m.HtmlBody) && !string.IsNullOrEmpty(m.Body);
            string text = bodyIsHtml ? string.Empty : m.Body;
            string htmlText = bodyIsHtml ? m.Body : m.HtmlBody;
            IReadOnlyList<AlternateView> views = m.ViewsToWrite;
            bool html = !string.IsNullOrEmpty(htmlText) || (m.IsBodyHtml && string.IsNullOrEmpty(text));
            // The message's resources belong to its HTML, or to its text when it has no HTML.
            if (!string.IsNullOrEmpty(text) || (!html && views.Count == 0))
                forms.Add(Related(Text("plain", text ?? string.Empty, m.BodyEncoding, m.BodyEncodingChosen, m.TextParameters),
                                  html ? new LinkedResourceCollection() : m.LinkedResources));
            // An AMP view stands before the HTML, so that readers that show the last form they know show the HTML.
            foreach (AlternateView v in views.Where(IsAmp))
                forms.Add(Related(Part(v), v.LinkedResources));
            if (html)
                forms.Add(Related(Text("html", htmlText ?? string.Empty, m.BodyEncoding, m.BodyEncodingChosen, m.HtmlParameters), m.LinkedResources));
            foreach (AlternateView v in views.Where(v => !IsAmp(v)))
                forms.Add(Related(Part(v), v.LinkedResources));
            if (forms.Count == 1)
                return forms[0];
            var alternative = new Multipart("alternative");
            foreach (MimeEntity f in forms)
                alternative.Add(f);
            return alternative;
        }

        private static bool IsAmp(AlternateView v) => v.MediaType.Equals("text/x-amp-html", StringComparison.OrdinalIgnoreCase);

        // A text in the body's charset; one read from the file that cannot hold the text gives way to UTF-8.
        private static TextPart Text(string subtype, string text, string encodingName, bool chosen,
                                     IEnumerable<KeyValuePair<string, string>> parameters = null)
        {
            Encoding encoding = MessageFile.Strict(encodingName);
            string what = subtype == "html" ? "HTML body" : "body";
            byte[] content;
            try
            {
                content = encoding.GetBytes(HeaderText.Checked(what, text));
            }
            catch (EncoderFallbackException e) when (chosen)
            {
                throw new ArgumentException(
                    $"the {what} holds U+{(int)e.CharUnknown:X4} at {e.Index}, which {encoding.WebName} cannot write");
            }
            catch (EncoderFallbackException)
            {
                encoding = MessageFile.Strict(null);
                content = encoding.GetBytes(text);
            }
            var part = new TextPart(subtype) { Content = new MimeContent(new MemoryStream(content, false)) };
            part.ContentType.Charset = Charsets.Label(encoding, content);
            foreach (var p in parameters ?? Array.Empty<KeyValuePair<string, string>>())
                part.ContentType.Parameters[p.Key] = Parameter(p.Key, p.Value);
            TransferEncodings.Apply(part, content, Choose(content));
            return part;
        }

        private static MimeEntity Related(MimeEntity root, LinkedResourceCollection resources)
        {
            if (resources.Count == 0)
                return root;
            var related = new MultipartRelated { Root = root };
            foreach (LinkedResource r in resources)
                related.Add(ResourcePart(r));
            return related;
        }

        internal static MimePart ResourcePart(LinkedResource r)
        {
            MimePart part = Part(r);
            WithDisposition(part, r.DispositionIfAny, ContentDisposition.Inline, keepName: true);
            if (r.ContentLink != null)
                part.Headers.Replace(HeaderText.Location(r.ContentLink));
            return part;
        }

        // The disposition shown for a part (else the kind given), with its parameters: the file name too,
        // unless the part's name stands for it.
        private static void WithDisposition(MimeEntity part, Mime.ContentDisposition shown, string kind, bool keepName)
        {
            part.ContentDisposition = new ContentDisposition(shown?.DispositionType ?? kind);
            if (shown != null)
                foreach (var p in shown.Parameters.Items)
                    if (keepName || !p.Key.Equals("filename", StringComparison.OrdinalIgnoreCase))
                        part.ContentDisposition.Parameters[p.Key] = Parameter(p.Key, p.Value);
        }

        internal static MimeEntity AttachmentPart(Attachment a)
        {
            MimeEntity entity;
            if (a.IsEmbeddedMessage && a.FileEncoding == ContentEncoding.Default &&
                TryParse(a.Content, out MimeMessage embedded))
                entity = new MessagePart("rfc822") { Message = embedded };
            else
                entity = Part(a);
            WithDisposition(entity, a.DispositionIfAny, ContentDisposition.Attachment, keepName: false);
            if (a.Name != null)
            {
                string name = HeaderText.Checked("attachment name", a.Name);
                entity.ContentDisposition.FileName = name;
                entity.ContentType.Name = name;
            }
            return entity;
        }

        // A part with the bytes of an attachment, view or resource, in the transfer encoding it was read with.
        private static MimePart Part(AttachmentBase a)
        {
            if (!MediaTypeText.IsMatch(a.MediaType))
                throw new FormatException($"'{a.MediaType}' cannot be written as a content type");
            ContentType type = ContentType.Parse(a.MediaType);
            MimePart part = type.IsMimeType("text", "*") ? new TextPart(type.MediaSubtype) : new MimePart(type);
            part.Content = new MimeContent(new MemoryStream(a.Content, false));
            // A text's charset: the one its content type names (in its place among the parameters), else
            // the one its text was made in (first).
            if (part is TextPart && a.ContentType.CharSet == null &&
                ((a as AlternateView)?.TextEncoding.WebName ?? a.Charset) is string made)
                part.ContentType.Charset = made;
            // Its other parameters as it holds them, in its order (method of a calendar, format of flowed
            // text, ...); an attachment's name is its own.
            foreach (var p in a.ContentType.Parameters.Items)
            {
                if (part is TextPart && p.Key.Equals("charset", StringComparison.OrdinalIgnoreCase))
                    part.ContentType.Charset = a.ContentType.CharSet;
                else if (!(p.Key.Equals("boundary", StringComparison.OrdinalIgnoreCase) && type.IsMimeType("multipart", "*")) &&
                         !(a is Attachment && p.Key.Equals("name", StringComparison.OrdinalIgnoreCase)))
                    part.ContentType.Parameters[p.Key] = Parameter(p.Key, p.Value);
            }
            if (a.ContentId != null)
                part.ContentId = HeaderText.Checked("content id", a.ContentId);
            for (int i = 0; i < a.Headers.Count; i++)
            {
                string field = a.Headers.GetKey(i);
                if (!PropertyFields.Contains(field))
                    part.Headers.Add(field.Equals("Content-Base", StringComparison.OrdinalIgnoreCase)  // a view's base
                        ? HeaderText.Uri(field, a.Headers.Get(i), "base URI") : HeaderText.Field(field, a.Headers.Get(i)));
            }
            TransferEncodings.Apply(part, a.Content, TransferEncodings.For(a, Choose));
            return part;
        }

        // A parameter value as MimeKit writes it (RFC 2231 where it must); a control character has no form.
        private static string Parameter(string name, string value)
        {
            HeaderText.Checked($"parameter '{name}'", value ?? string.Empty);
            if ((value ?? string.Empty).Any(c => c < ' ' && c != '\t' || c == '\x7f'))
                throw new FormatException($"the parameter '{name}' holds a control character and cannot be written");
            return value ?? string.Empty;
        }

        // ---- MIME to model -----------------------------------------------------------------

        /// <summary>The message of a parsed file; options: how its head's 8-bit text reads (HeadOptions);
        /// unclosed names the multipart whose closing boundary the file lacks, tree holds the bytes of the
        /// file and where each entity stands in them.</summary>
        public static MailMessage FromMime(MimeMessage message, ParserOptions options, Multipart unclosed, ReadTree tree)
        {
            var m = new MailMessage();
            m.Head = ReadHead.Of(message.Headers, h =>
                !ModelFields.Contains(h.Field) && !h.Field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase),
                message.Body?.Headers, tree?.Bytes);
            bool dated = false;
            foreach (Header h in message.Headers)
            {
                if (!ModelFields.Contains(h.Field))
                {
                    if (!h.Field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                    {
                        m.OtherHeaders.Add(h.Clone());
                        if (Mime.HeaderCollection.IsFieldName(h.Field))  // a lenient parse may keep a name no field may have
                        {
                            m.Headers.Add(h.Field, h.Value);
                            m.LoadedFields.Add(h.Field, h.Value);
                        }
                    }
                    continue;
                }
                // Of a field that holds one value the first is the message's, as readers take it; the
                // others are written back beside it. The date is read now (a value: it costs nothing
                // kept), the model's other fields when one of them is first asked for.
                if (h.Id == HeaderId.Date && !dated)
                {
                    dated = true;
                    m.Head.NoteDate(h.Value);
                    // A date that cannot be read leaves the message without one, as a reader shows it.
                    if (DateText.TryParse(h.Value, out DateTimeOffset date) ||
                        DateUtils.TryParse(h.RawValue, 0, h.RawValue.Length, out date))
                        (m.Date, m.TimeZoneOffset) = (date.UtcDateTime, date.Offset);
                }
            }
            m.Priority = message.Importance switch
            {
                MessageImportance.High => MailPriority.High,
                MessageImportance.Low => MailPriority.Low,
                _ => message.XPriority switch
                {
                    XMessagePriority.Highest or XMessagePriority.High => MailPriority.High,
                    XMessagePriority.Lowest or XMessagePriority.Low => MailPriority.Low,
                    _ => MailPriority.Normal,
                },
            };
            m.Sensitivity = HeaderText.LowerInvariant((message.Headers["Sensitivity"] ?? "").Trim()) switch
            {
                "personal" => MailSensitivity.Personal,
                "private" => MailSensitivity.Private,
                "company-confidential" => MailSensitivity.CompanyConfidential,
                "normal" => MailSensitivity.Normal,
                _ => MailSensitivity.None,
            };
            KeepAsRead(m, message.Body, tree);
            ReadSecured(m, message.Body, unclosed);
            m.AsRead?.Note(m);
            m.ReadHeadLater(options);
            return m;
        }

        /// <summary>
        /// The model's own fields of a loaded message (but its date, priority and sensitivity, read at
        /// load) from its head as the file holds it, with the options it was read with: when one of
        /// them is first asked for, so that a message kept unread holds the places of its fields only.
        /// </summary>
        internal static void ReadOwnFields(MailMessage m, ParserOptions options)
        {
            int seen = 0;  // the model's fields met, by their places in ReadHead.Own
            foreach (Header h in m.Head.OwnFields())
            {
                // Of a field that holds one value the first is the message's, as readers take it.
                int place = 1 << ReadHead.Place(h.Field);
                bool first = (seen & place) == 0;
                seen |= place;
                if (!first && !ReadHead.Merged.Contains(h.Field))
                    continue;
                switch (HeaderText.LowerInvariant(h.Field))
                {
                    case "from":
                        m.From = Addresses(h, options).FirstOrDefault();  // a reader shows the first author
                        break;
                    case "sender":
                        m.Sender = Addresses(h, options).FirstOrDefault();
                        break;
                    case "reply-to":
                        m.ReplyToList.AddRange(Addresses(h, options));
                        break;
                    case "to":
                        m.To.AddRange(Addresses(h, options));
                        break;
                    case "cc":
                        m.CC.AddRange(Addresses(h, options));
                        break;
                    case "bcc":
                        m.Bcc.AddRange(Addresses(h, options));
                        break;
                    case "disposition-notification-to":
                        m.ReadReceiptTo.AddRange(Addresses(h, options));
                        break;
                    case "subject":
                        m.Subject = HeaderText.DecodeUnstructured(h.RawValue, options);
                        break;
                    case "x-mailer":
                        m.XMailer = HeaderText.DecodeUnstructured(h.RawValue, options);
                        break;
                    case "message-id":
                        m.MessageId = h.Value.Trim();
                        break;
                }
            }
            m.Head.Note(m);
        }

        // Group members count as recipients; an empty group such as "undisclosed-recipients:;" adds none.
        private static IEnumerable<MailAddress> Addresses(Header h, ParserOptions options) =>
            AddressText.ReadField(Charsets.HeadText(Charsets.PlainWords(h.RawValue), options.CharsetEncoding), options);

        // How the head's raw 8-bit text reads: as UTF-8 where it is, else in the charset of the
        // message's body (as readers guess), else as Latin-1.
        internal static ParserOptions HeadOptions(MimeEntity body)
        {
            string charset = (FindBody(body, "plain") ?? FindBody(body, "html"))?.ContentType.Charset ?? body?.ContentType.Charset;
            if (charset == null || Charsets.CommonCodePage(charset) is 65001 or 20127 ||
                Charsets.Find(charset, EncoderFallback.ReplacementFallback, DecoderFallback.ReplacementFallback) is not Encoding e ||
                e is UTF8Encoding || e.CodePage == 20127)
                return ParserOptions.Default;
            ParserOptions options = ParserOptions.Default.Clone();
            options.CharsetEncoding = e;
            return options;
        }

        // The text and HTML bodies of a tree as readers find them, and what of them is read already.
        private sealed class Shown
        {
            public Shown(MimeEntity top) => (TextPart, HtmlPart) = (FindBody(top, "plain"), FindBody(top, "html"));

            public bool Text, Html;
            public MimePart TextPart { get; }
            public MimePart HtmlPart { get; }

            // The text or HTML body itself, not read yet.
            public bool IsBody(MimeEntity part) => (!Text && part == TextPart) || (!Html && part == HtmlPart);

            // A group that holds a body not read yet.
            public bool Leads(MimeEntity group) => group is Multipart && Holds(group);

            private bool Holds(MimeEntity e)
            {
                if (e is not Multipart group)
                    return IsBody(e);
                for (int i = 0; i < group.Count; i++)
                    if (Holds(group[i]))
                        return true;
                return false;
            }
        }

        // The body of a subtype as Python's email (get_body) and mail readers find it: the first text part
        // of that subtype, depth first, past parts marked as attachments, in a related group its root only.
        private static MimePart FindBody(MimeEntity e, string subtype) => e switch
        {
            null => null,
            _ when IsMarkedAttachment(e) => null,
            MimePart part => IsText(part, subtype) ? part : null,
            MultipartRelated related => FindBody(related.Root, subtype),
            Multipart group => FirstBody(group, subtype),
            _ => null,
        };

        private static MimePart FirstBody(Multipart group, string subtype)
        {
            for (int i = 0; i < group.Count; i++)
                if (FindBody(group[i], subtype) is MimePart found)
                    return found;
            return null;
        }

        // The body as a mail reader shows it: among the parts of a mixed body the first text, the first
        // HTML and the first alternative or related group that are not marked as attachments are the
        // message; the text of a signed or report group in it is too; every other part is an
        // attachment, in its place.
        private static void ReadBody(MailMessage m, MimeEntity body, Multipart unclosed = null, Shown shown = null)
        {
            bool top = shown == null;
            shown ??= new Shown(body);
            if (top && body is Multipart whole)
            {
                // As readers take them: the line break before the first boundary is the boundary's.
                m.Preamble = whole.Preamble is string preamble && preamble.EndsWith('\n')
                    ? preamble[..^(preamble.EndsWith("\r\n") ? 2 : 1)] : whole.Preamble;
                m.Epilogue = whole.Epilogue;
            }
            switch (body)
            {
                case null:
                    return;
                case Multipart { ContentType: var t } multipart when t.IsMimeType("multipart", "alternative"):
                    ReadAlternatives(m, multipart, shown);
                    break;
                case MultipartRelated related:
                    ReadRelated(m, related, shown);
                    break;
                case Multipart multipart:
                    ReadGroup(m, multipart, shown);  // inside a body, its text shows where the body has none yet
                    // Without its closing boundary the last line break is the one the boundary would
                    // have taken, as readers see it.
                    if (top && unclosed == multipart && multipart.Count > 1 && m.Attachments.Count > 0 &&
                        multipart[^1] is MimePart { ContentTransferEncoding: not (ContentEncoding.Base64 or ContentEncoding.UUEncode) })
                        m.Attachments[^1].DropFinalLineBreak();
                    break;
                case MimePart part when IsText(part, "plain") || IsText(part, "html"):
                    if (IsMarkedAttachment(part))
                        m.Attachments.Add(ToAttachment(m, part));  // a file sent alone is still a file
                    else
                        ReadText(m, part, shown);
                    break;
                default:
                    m.Attachments.Add(ToAttachment(m, body));
                    break;
            }
        }

        private static void ReadGroup(MailMessage m, Multipart multipart, Shown shown)
        {
            bool signed = multipart.ContentType.IsMimeType("multipart", "signed");
            for (int i = 0; i < multipart.Count; i++)
            {
                MimeEntity part = multipart[i];
                ContentType t = part.ContentType;
                bool isText = IsText(part, "plain") || IsText(part, "html");
                bool wanted = !IsMarkedAttachment(part) && (signed && i > 0 ? false
                    : isText ? shown.IsBody(part)
                    : t.IsMimeType("multipart", "alternative") || t.IsMimeType("multipart", "related")
                        ? shown.Leads(part) || (shown.TextPart == null && shown.HtmlPart == null && !shown.Text && !shown.Html)
                    : t.IsMimeType("multipart", "signed") || t.IsMimeType("multipart", "report") || t.IsMimeType("multipart", "mixed"));
                if (wanted)
                    ReadBody(m, part, null, shown);
                else if (part.ContentDisposition == null && isText)
                {
                    // A text beside the body (a list footer, a note) is shown inline, and written so.
                    Attachment text = ToAttachment(m, part);
                    text.DispositionIfAny = new Mime.ContentDisposition(ContentDisposition.Inline);
                    m.Attachments.Add(text);
                }
                else if (part is not Multipart)
                    m.Attachments.Add(ToAttachment(m, part));
                else
                    m.Attachments.AddRange(Leaves(part).Select(leaf => ToAttachment(m, leaf)));
            }
        }

        // A text part of the subtype; a part whose content type cannot be read is plain text (RFC 2045 5.2).
        private static bool IsText(MimeEntity part, string subtype) =>
            part is MimePart && (part.ContentType.IsMimeType("text", subtype) || (subtype == "plain" && Unreadable(part)));

        // A content type that cannot be read, or one that is no type/subtype (text/plain/extra). A
        // field in the plain form of nearly every file reads; any other is parsed again to see (a
        // parse costs more than a kilobyte, and a load asks this of a part several times).
        private static bool Unreadable(MimeEntity part) =>
            part.Headers.IndexOf(HeaderId.ContentType) is int at and >= 0 &&
            (!(PlainContentType(part.Headers[at].RawValue) ||
               ContentType.TryParse(ParserOptions.Default, part.Headers[at].RawValue, out _)) ||
             !MediaTypeText.IsMatch(part.ContentType.MimeType));

        // A content type as RFC 2045 writes it at its plainest: a type of letters, digits and hyphens, a
        // subtype and parameters of letters, digits and ".+_-", values such tokens or quoted printable
        // text without quoted pairs, whitespace and folds between them.
        private static bool PlainContentType(ReadOnlySpan<byte> value)
        {
            int i = Blank(value, 0);
            if (Token(value, ref i, inType: true) == 0 || i >= value.Length || value[i++] != '/' || Token(value, ref i) == 0)
                return false;
            while (true)
            {
                i = Blank(value, i);
                if (i == value.Length || value[i..].SequenceEqual("\r\n"u8))
                    return true;
                if (value[i++] != ';')
                    return false;
                i = Blank(value, i);
                if (Token(value, ref i) == 0 || i >= value.Length || value[i++] != '=')
                    return false;
                if (i < value.Length && value[i] == '"')
                {
                    ReadOnlySpan<byte> quoted = value[++i..];
                    int end = quoted.IndexOfAny((byte)'"', (byte)'\\');
                    if (end < 0 || quoted[end] != '"' || quoted[..end].IndexOfAnyExceptInRange((byte)' ', (byte)'~') >= 0)
                        return false;
                    i += end + 1;
                }
                else if (Token(value, ref i) == 0)
                    return false;
            }

            // A run of letters, digits and hyphens, and (but in a type) of '.', '+' and '_'; its length.
            static int Token(ReadOnlySpan<byte> value, ref int i, bool inType = false)
            {
                int start = i;
                while (i < value.Length && (char.IsAsciiLetterOrDigit((char)value[i]) || value[i] == '-' ||
                                            (!inType && value[i] is (byte)'.' or (byte)'+' or (byte)'_')))
                    i++;
                return i - start;
            }

            // Past blanks and folds (a line break before a blank).
            static int Blank(ReadOnlySpan<byte> value, int i)
            {
                while (i < value.Length)
                    if (value[i] is (byte)' ' or (byte)'\t')
                        i++;
                    else if (value[i..].StartsWith("\r\n"u8) && i + 2 < value.Length && value[i + 2] is (byte)' ' or (byte)'\t')
                        i += 3;
                    else
                        break;
                return i;
            }
        }

        // A nested group of another kind (mixed in mixed, say) holds more attachments.
        private static IEnumerable<MimeEntity> Leaves(MimeEntity entity) =>
            entity is Multipart group ? group.SelectMany(Leaves) : new[] { entity };

        private static bool IsMarkedAttachment(MimeEntity part) =>
            string.Equals(part.ContentDisposition?.Disposition, ContentDisposition.Attachment,
                          StringComparison.OrdinalIgnoreCase);

        private static void ReadAlternatives(MailMessage m, Multipart alternative, Shown shown)
        {
            foreach (MimeEntity part in alternative)
            {
                if (shown.IsBody(part) || shown.Leads(part))
                    ReadBody(m, part, null, shown);
                else if (part is MultipartRelated related)
                {
                    // The view and its resources are one part of the tree: a change to any writes it anew.
                    AlternateView view = ToView(null, related.Root);
                    foreach (MimeEntity r in related.Where(r => r != related.Root))
                        view.LinkedResources.Add(ToResource(null, r));
                    m.AlternateViews.Add(From(m, view, related));
                }
                else
                    m.AlternateViews.Add(ToView(m, part));
            }
        }

        private static void ReadRelated(MailMessage m, MultipartRelated related, Shown shown)
        {
            if (related.Root is MimePart root && (IsText(root, "html") || IsText(root, "plain")))
            {
                if (shown.IsBody(root))
                    ReadText(m, root, shown);
                else
                    m.Attachments.Add(ToAttachment(m, root));  // a body of a kind read already
            }
            else if (related.Root != null)
                ReadBody(m, related.Root, null, shown);
            // A part the file marks as an attachment is one, as readers list it; the others are the
            // resources of the body.
            foreach (MimeEntity r in related.Where(r => r != related.Root))
                if (IsMarkedAttachment(r))
                    m.Attachments.Add(ToAttachment(m, r));
                else
                    m.LinkedResources.Add(ToResource(m, r));
        }

        // A text as its bytes spell it in its charset (line breaks as they are); a charset that is not
        // known, or none, reads as UTF-8, and bytes that are no UTF-8 as Latin-1, as readers guess.
        private static string Decode(byte[] content, string charset)
        {
            Encoding encoding = Charsets.Find(charset, EncoderFallback.ReplacementFallback,
                                              new DecoderReplacementFallback("\uFFFD"));
            if (encoding != null && !(encoding is UTF8Encoding))
                return Charsets.Text(content, encoding);
            try
            {
                return MessageFile.Strict(null).GetString(content);
            }
            catch (DecoderFallbackException)
            {
                return Encoding.Latin1.GetString(content);
            }
        }

        // The name of the charset a text in the charset is read in, which writes it back: none where
        // no encoding answers to it (the text reads as UTF-8 or Latin-1).
        private static string ReadIn(string charset) =>
            charset != null && (Charsets.CommonCodePage(charset) != 0 ||
                                Charsets.Find(charset, EncoderFallback.ReplacementFallback, DecoderFallback.ReplacementFallback) != null)
                ? charset.Trim().Trim('"') : null;

        private static void ReadText(MailMessage m, MimePart part, Shown shown)
        {
            bool html = IsText(part, "html");
            bool unreadable = Unreadable(part);
            string charset = unreadable ? null : part.ContentType.Charset;
            // The text is decoded when first asked for, from the bytes as read.
            m.ReadBody(html, new KeptContent(part, charset));
            string readIn = ReadIn(charset);
            // The body's own charset: the text's, the HTML's where there is no text.
            if (!shown.Text && (!html || !shown.Html))
                m.BodyEncodingAsRead = readIn;
            List<KeyValuePair<string, string>> kept = unreadable ? null : OtherParameters(part);
            m.AsRead?.ReadBody(part, html);
            if (html)
            {
                m.HtmlParameters = kept;
                m.IsBodyHtml = true;
                shown.Html = true;
            }
            else
            {
                m.TextParameters = kept;
                shown.Text = true;
            }
        }

        // Where a part's content stands in the bytes it was parsed from; a copy where they are not at hand.
        private static (byte[] Data, int Start, int Length) ContentBytes(MimePart part)
        {
            if (part.Content?.Stream is not Stream content)
                return (Array.Empty<byte>(), 0, 0);
            if (content is MimeKit.IO.BoundStream { BaseStream: MemoryStream whole } bound &&
                whole.TryGetBuffer(out ArraySegment<byte> buffer))
            {
                long end = bound.EndBoundary < 0 ? whole.Length : bound.EndBoundary;
                return (buffer.Array, buffer.Offset + (int)bound.StartBoundary, (int)(end - bound.StartBoundary));
            }
            var copy = new MemoryStream();
            long at = content.Position;
            content.Position = 0;
            content.CopyTo(copy);
            content.Position = at;
            return (copy.GetBuffer(), 0, (int)copy.Length);
        }

        // The parameters of a body's content type that the model has no property of its own for, null
        // where there are none (in a loop: the query's generic code over pairs is made by the JIT at
        // the first load).
        private static List<KeyValuePair<string, string>> OtherParameters(MimeEntity part)
        {
            List<KeyValuePair<string, string>> kept = null;
            foreach (Parameter p in part.ContentType.Parameters)
                if (!p.Name.Equals("charset", StringComparison.OrdinalIgnoreCase) && !Boundary(part, p))
                    (kept ??= new List<KeyValuePair<string, string>>()).Add(new KeyValuePair<string, string>(p.Name, p.Value));
            return kept;
        }

        // A part read as a part of the model (of the message m, when it is one the tree of m holds).
        private static Attachment ToAttachment(MailMessage m, MimeEntity entity)
        {
            string name = HeaderText.FileName(entity);
            var a = new Attachment(Deferred(entity), name, Unreadable(entity) ? "text/plain" : entity.ContentType.MimeType);
            Describe(a, entity);
            a.DispositionIfAny = Disposition(entity);
            a.NoteNames();  // as the file names it (a disposition's file name and a type's name may differ)
            return From(m, a, entity);
        }

        // A part's disposition as read; null where it has none that can be read.
        private static Mime.ContentDisposition Disposition(MimeEntity entity)
        {
            if (entity.ContentDisposition is not ContentDisposition read || !Mime.FieldSyntax.IsToken(read.Disposition))
                return null;
            var shown = new Mime.ContentDisposition(read.Disposition);
            foreach (Parameter kept in read.Parameters)
                if (Mime.FieldSyntax.IsToken(kept.Name))
                    shown.Parameters[kept.Name] = kept.Value;
            shown.Parameters.IsChanged = false;
            return shown;
        }

        private static LinkedResource ToResource(MailMessage m, MimeEntity entity)
        {
            var r = new LinkedResource(Deferred(entity), entity.ContentType.MimeType);
            Describe(r, entity);
            r.ContentLink = entity.ContentLocation?.OriginalString;
            r.DispositionIfAny = Disposition(entity);
            return From(m, r, entity);
        }

        private static AlternateView ToView(MailMessage m, MimeEntity entity)
        {
            Encoding encoding = MessageFile.Strict(null);
            if (entity is TextPart text && text.ContentType.Charset != null)
            {
                try
                {
                    encoding = MessageFile.Strict(text.ContentType.Charset);
                }
                catch (ArgumentException)
                {
                    // A charset .NET does not know: the view keeps UTF-8 as its text encoding.
                }
            }
            var view = new AlternateView(Deferred(entity), entity.ContentType.MimeType, encoding);
            Describe(view, entity);
            return From(m, view, entity);
        }

        // The boundary of a multipart, which the writer gives each group it writes; a part of one
        // body keeps a parameter of that name as it keeps any other.
        private static bool Boundary(MimeEntity entity, Parameter p) =>
            entity is Multipart && p.Name.Equals("boundary", StringComparison.OrdinalIgnoreCase);

        private static void Describe(AttachmentBase a, MimeEntity entity)
        {
            foreach (Parameter p in entity.ContentType.Parameters)
                if (!Boundary(entity, p) && Mime.FieldSyntax.IsToken(p.Name))
                    a.ContentType.Parameters[p.Name] = p.Value;
            a.ContentType.Parameters.IsChanged = false;
            a.ContentId = entity.ContentId;
            // The part's own fields that no property holds: its description, language, location, ...
            foreach (Header h in entity.Headers)
                if (!PropertyFields.Contains(h.Field) && Mime.HeaderCollection.IsFieldName(h.Field) &&
                    !(a is LinkedResource && h.Id == HeaderId.ContentLocation))  // a resource's location is its link
                    a.Headers.Add(h.Field, h.Value);
            if (entity is MimePart part)
                a.FileEncoding = part.ContentTransferEncoding;
            if (entity is TextPart && entity.ContentType.Charset != null)
                a.Charset = entity.ContentType.Charset;
        }

        // The fields of a part that its properties stand for.
        private static readonly HashSet<string> PropertyFields = new(StringComparer.OrdinalIgnoreCase)
        {
            "Content-Type", "Content-Transfer-Encoding", "Content-Disposition", "Content-ID",
        };

        // The content of a part read as a part of the model: the part of the file it stands in, decoded
        // when it is first asked for (the file's bytes are kept to save the part as read).
        private static PartContent Deferred(MimeEntity entity)
        {
            if (entity is not MimePart { Content: IMimeContent content } part || !content.Stream.CanSeek)
                return Content(entity);
            return new PartContent(new KeptContent(part));
        }

        /// <summary>
        /// The content of a part where it stands in the bytes it was parsed from, decoded anew each time
        /// it is asked for: a part decoded later holds nothing of the parsed tree (which is disposed once
        /// read) nor shares its stream. One small object, as every kept message holds a few.
        /// </summary>
        internal sealed class KeptContent
        {
            private readonly byte[] _data;
            private readonly int _start, _length;
            private readonly ContentEncoding _encoding;
            private readonly string _charset;  // a text's: its text is read in it

            public KeptContent(MimePart part, string charset = null)
            {
                (_data, _start, _length) = ContentBytes(part);
                (_encoding, _charset) = (part.ContentTransferEncoding, charset);
            }

            public byte[] Bytes() => Decoded(new MimeContent(new MemoryStream(_data, _start, _length, false), _encoding), _encoding);

            public string Text() => Decode(Bytes(), _charset);
        }

        // The decoded bytes of a part; an attached message as the file it would be on its own.
        private static byte[] Content(MimeEntity entity)
        {
            var data = new MemoryStream();
            switch (entity)
            {
                case MimePart part when part.Content != null:
                    return Decoded(part.Content, part.ContentTransferEncoding);
                case MessagePart { Message: not null } message:
                    message.Message.WriteTo(MessageFile.Format, data);
                    break;
                case MimePart:
                case MessagePart:
                    break;
                default:
                    entity.WriteTo(MessageFile.Format, data, true);  // a group of parts as it stands
                    break;
            }
            return data.ToArray();
        }

        private static byte[] Decoded(IMimeContent content, ContentEncoding encoding)
        {
            Stream encoded = content.Stream;
            long digits = encoding == ContentEncoding.Base64 && encoded.CanSeek ? Base64Digits(encoded) : -1;
            var data = new MemoryStream(DecodedSize(encoded, digits));
            content.DecodeTo(data);
            if (digits >= 0)
                UnpaddedTail(encoded, digits, data);
            return data.Length == data.Capacity ? data.GetBuffer() : data.ToArray();  // no second copy of a large part
        }

        // The size a part's content decodes to (at most, where that is all it can tell), so that the
        // buffer need not grow while decoding nor be copied after: a large attachment is held once.
        // digits: the base64 digits of a base64 part (Base64Digits), else -1.
        private static int DecodedSize(Stream encoded, long digits)
        {
            if (!encoded.CanSeek)
                return 0;
            long size = digits >= 0 ? digits / 4 * 3 + (digits % 4 == 3 ? 2 : digits % 4 == 2 ? 1 : 0) : encoded.Length;
            return (int)Math.Clamp(size, 0, Array.MaxLength);
        }

        // The bytes of a last base64 quantum written without its padding ("YWJjZA"), which the
        // decoder leaves out and mail readers (Python's email among them) give: two or three digits
        // after the last whole four are one or two more bytes.
        private static void UnpaddedTail(Stream encoded, long digits, MemoryStream data)
        {
            int rest = (int)(digits % 4);
            if (rest < 2 || data.Length != digits / 4 * 3)
                return;
            var tail = new int[rest];
            long at = encoded.Position, end = encoded.Length;
            for (long i = end - 1, found = 0; i >= at && found < rest; i--)
            {
                encoded.Position = i;
                int b = encoded.ReadByte();
                if (b >= 0 && Base64Alphabet.Contains((byte)b))
                    tail[rest - 1 - found++] = Base64Value((byte)b);
            }
            encoded.Position = at;
            data.WriteByte((byte)(tail[0] << 2 | tail[1] >> 4));
            if (rest == 3)
                data.WriteByte((byte)((tail[1] & 0xF) << 4 | tail[2] >> 2));
        }

        private static int Base64Value(byte b) => b switch
        {
            >= (byte)'A' and <= (byte)'Z' => b - 'A',
            >= (byte)'a' and <= (byte)'z' => b - 'a' + 26,
            >= (byte)'0' and <= (byte)'9' => b - '0' + 52,
            (byte)'+' => 62,
            _ => 63,
        };

        private static readonly System.Buffers.SearchValues<byte> Base64Alphabet = System.Buffers.SearchValues.Create(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"u8);

        // The base64 digits of the content, which the decoder reads; line breaks, padding and stray
        // bytes it skips.
        private static long Base64Digits(Stream encoded)
        {
            long digits = 0, at = encoded.Position;
            var chunk = new byte[1 << 16];
            for (int n; (n = encoded.Read(chunk, 0, chunk.Length)) > 0;)
            {
                digits += n;
                for (ReadOnlySpan<byte> rest = chunk.AsSpan(0, n); rest.IndexOfAnyExcept(Base64Alphabet) is >= 0 and var i;)
                {
                    digits--;
                    rest = rest[(i + 1)..];
                }
            }
            encoded.Position = at;
            return digits;
        }

        private static bool TryParse(byte[] data, out MimeMessage message)
        {
            try
            {
                message = MimeMessage.Load(new MemoryStream(data, false));
                return true;
            }
            catch (FormatException)
            {
                message = null;
                return false;
            }
        }
    }

    /// <summary>The header texts that the model writes itself, so that they read back as they were.</summary>
    internal static class HeaderText
    {
        /// <summary>
        /// The invariant culture's numbers (their defaults) without that culture, whose number formats
        /// are made from data that loads the globalization library first.
        /// </summary>
        internal static readonly NumberFormatInfo InvariantNumbers = NumberFormatInfo.ReadOnly(new NumberFormatInfo());

        /// <summary>The text of a quoted string: a backslash stands for the character after it, but a line end.</summary>
        internal static string Unescaped(string quoted)
        {
            if (quoted.IndexOf('\\') < 0)
                return quoted;
            var text = new StringBuilder(quoted.Length);
            for (int i = 0; i < quoted.Length; i++)
                text.Append(quoted[i] == '\\' && i + 1 < quoted.Length && quoted[i + 1] != '\n' ? quoted[++i] : quoted[i]);
            return text.ToString();
        }

        /// <summary>
        /// The text in invariant lower case. ASCII text (field names, the words of structured fields) is
        /// lowered here: the runtime's casing first loads the globalization library, milliseconds that
        /// a process's first message would wait for.
        /// </summary>
        internal static string LowerInvariant(string text)
        {
            if (!Ascii.IsValid(text))
                return text.ToLowerInvariant();
            if (text.AsSpan().IndexOfAnyInRange('A', 'Z') < 0)
                return text;
            Span<char> lower = text.Length <= 256 ? stackalloc char[text.Length] : new char[text.Length];
            Ascii.ToLower(text, lower, out _);
            return new string(lower);
        }

        private const int WordBytes = 45;  // 60 base64 characters: an encoded word stays within 75

        /// <summary>The text, refused if it holds a lone surrogate that no charset can write.</summary>
        public static string Checked(string what, string text)
        {
            for (int i = 0; i < text.Length; i++)
            {
                char c = text[i];
                if (char.IsHighSurrogate(c) && i + 1 < text.Length && char.IsLowSurrogate(text[i + 1]))
                    i++;
                else if (char.IsSurrogate(c))
                    throw new ArgumentException(
                        $"the {what} holds a lone surrogate (U+{(int)c:X4}) at {i} and cannot be written");
            }
            return text;
        }

        private const int MaxLine = 998;  // RFC 5322 2.1.1, without the CRLF

        // Plain when it reads back as it stands (tabs and runs of spaces do: readers unfold only the line
        // breaks); else encoded words, which also keep spaces at the ends, line breaks and text that looks
        // like an encoded word.
        private static bool NeedsEncoding(string text) =>
            text.Length > 0 && (text.Any(c => (c < ' ' && c != '\t') || c > '~') || text.Contains("=?") ||
                                char.IsWhiteSpace(text[0]) || char.IsWhiteSpace(text[^1]));

        // Fields with a syntax of their own, where no encoded word may stand (RFC 2047 5): trace and
        // authentication fields, identifiers, dates, addresses and MIME's own. Any other field is text.
        private static readonly HashSet<string> StructuredFields = new(StringComparer.OrdinalIgnoreCase)
        {
            "Received", "X-Received", "Return-Path", "Received-SPF", "Authentication-Results", "DKIM-Signature",
            "DomainKey-Signature", "Message-ID", "In-Reply-To", "References", "Date", "MIME-Version", "Delivered-To",
            "X-Original-To", "Envelope-To", "Errors-To", "Return-Receipt-To", "Apparently-To", "Original-Recipient",
            "Autocrypt", "Archived-At", "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Disposition-Notification-To",
        };

        internal static bool IsStructured(string field) =>
            StructuredFields.Contains(field) || field.EndsWith("-Signature", StringComparison.OrdinalIgnoreCase) ||
            field.EndsWith("-Authentication-Results", StringComparison.OrdinalIgnoreCase) ||
            new[] { "ARC-", "Resent-", "List-", "Content-" }.Any(p => field.StartsWith(p, StringComparison.OrdinalIgnoreCase));

        /// <summary>
        /// A field added through the headers: text that plain ASCII cannot carry in encoded words where
        /// the field is text, any other value as it stands, folded at its whitespace within 998 octets.
        /// A structured field is never encoded: one with a line break, a control or a run without
        /// whitespace too long for a line is refused.
        /// </summary>
        public static Header Field(string field, string value, string what = null)
        {
            Checked(what ?? $"field '{field}'", value);
            bool structured = IsStructured(field);
            if (!structured && NeedsEncoding(value))
                return Raw(field, EncodedWords(value));
            if (value.Any(c => (c < ' ' && c != '\t') || c == '\x7f'))
                throw new FormatException($"the field '{field}' holds a line break or control and cannot be written");
            string folded = Fold(field.Length + 1, value);
            if (folded.Split("\r\n").Select((line, i) => line.Length + (i == 0 ? field.Length + 2 : 0)).Max() <= MaxLine)
                return Raw(field, " " + folded, folded: true);
            if (!structured)
                return Raw(field, EncodedWords(value));
            throw new FormatException(
                $"the field '{field}' holds a run of more than {MaxLine} characters without whitespace, which no line can carry");
        }

        // The text with a line break before the whitespace where a line would pass 76 characters; the
        // whitespace stays, so the text unfolds to itself. A line is never whitespace alone.
        private static string Fold(int used, string text)
        {
            var o = new StringBuilder(text.Length + text.Length / 32);
            int line = used + 1;
            for (int i = 0; i < text.Length;)
            {
                int next = i + 1;
                while (next < text.Length && text[next] is ' ' or '\t')
                    next++;  // a run of whitespace goes with the word after it
                next = text.IndexOfAny(new[] { ' ', '\t' }, next);
                if (next < 0)
                    next = text.Length;
                bool word = text.AsSpan(i, next - i).Trim(" \t").Length > 0;
                if (i > 0 && word && line + (next - i) > 76 && line > 1)
                {
                    o.Append("\r\n");
                    line = 0;
                }
                o.Append(text, i, next - i);
                line += next - i;
                i = next;
            }
            return o.ToString();
        }

        /// <summary>A field with its text as written (ASCII), folded at its whitespace unless it is folded already.</summary>
        public static Header Raw(string field, string text, bool folded = false)
        {
            if (!folded)
                text = " " + Fold(field.Length + 1, text);
            // A placeholder that MimeKit takes for any field (it checks a content type's form), then the text.
            var header = new Header(field, field.Equals("Content-Type", StringComparison.OrdinalIgnoreCase) ? "x/x" : "x");
            header.SetRawValue(Encoding.UTF8.GetBytes(text + "\r\n"));  // ASCII but for RFC 6532 addresses
            return header;
        }

        private static string EncodedWords(string text)
        {
            var words = new List<string>();
            var chunk = new StringBuilder();
            int bytes = 0;
            for (int i = 0; i < text.Length; i++)
            {
                int width = char.IsHighSurrogate(text[i]) && i + 1 < text.Length ? 2 : 1;
                string c = text.Substring(i, width);
                int n = Encoding.UTF8.GetByteCount(c);
                if (bytes + n > WordBytes)
                {
                    words.Add(Word(chunk.ToString()));
                    chunk.Clear();
                    bytes = 0;
                }
                chunk.Append(c);
                bytes += n;
                i += width - 1;
            }
            words.Add(Word(chunk.ToString()));
            return string.Join(" ", words);
        }

        // A display name as one encoded word while its line stays within 998 octets: readers that keep
        // the space between the words of a phrase (Python's email does) then show it as it was.
        private static string NameWords(string name, int address)
        {
            int bytes = Encoding.UTF8.GetByteCount(name);
            return (bytes + 2) / 3 * 4 + 12 + address + 4 <= 990 ? Word(name) : EncodedWords(name);
        }

        private static string Word(string text) => $"=?utf-8?B?{Convert.ToBase64String(Encoding.UTF8.GetBytes(text))}?=";

        /// <summary>A field's text as a reader shows it: unfolded, without the space after the colon, words decoded.</summary>
        public static string DecodeUnstructured(byte[] raw, ParserOptions options = null)
        {
            // Unfolded, without the whitespace it starts with.
            var text = new byte[raw.Length];
            int length = 0;
            foreach (byte b in raw)
                if (b != '\r' && b != '\n' && (length > 0 || (b != ' ' && b != '\t')))
                    text[length++] = b;
            Array.Resize(ref text, length);
            // ASCII without an encoded word is its own text, as the decoder would give it.
            if (text.AsSpan().IndexOfAnyInRange((byte)0x80, (byte)0xFF) < 0 && text.AsSpan().IndexOf("=?"u8) < 0)
                return Encoding.ASCII.GetString(text);
            options ??= ParserOptions.Default;
            return Rfc2047.DecodeText(options, Charsets.HeadText(Charsets.PlainWords(text), options.CharsetEncoding));
        }

        // A recipient field writes a name without an address as an empty group, the one form that
        // carries a name alone; elsewhere it is the null address of a bounce's sender.
        public static string FormatAddresses(IEnumerable<MailAddress> addresses, bool recipients = false)
        {
            var field = new StringBuilder();
            int line = 0;
            foreach (MailAddress a in addresses)
            {
                string item = FormatAddress(a, recipients);
                if (field.Length > 0)
                {
                    field.Append(',');
                    if (line + item.Length > 72)
                    {
                        field.Append("\r\n");
                        line = 0;
                    }
                }
                field.Append(' ').Append(item);
                line += item.Length + 2;
            }
            return field.ToString();
        }

        private static string FormatAddress(MailAddress a, bool recipients)
        {
            string address = AddressText.Written(a);
            string name = Checked("display name", a.DisplayName ?? string.Empty);
            if (name.Length == 0)
                return address.Length == 0 ? "<>" : address;
            string shown = name.Any(c => c < ' ' || c > '~') || name.Contains("=?")
                ? NameWords(name, address.Length)
                : "\"" + Regex.Replace(name, @"[\\""]", @"\$0") + "\"";
            return address.Length > 0 ? $"{shown} <{address}>" : recipients ? $"{shown}:;" : $"{shown} <>";
        }

        /// <summary>
        /// A Content-Location field: the URI as it is (RFC 2557 4.2), never an encoded word; what a URI
        /// cannot hold as it stands (non-ASCII text, blanks, controls) percent-encoded as UTF-8 (RFC 3986 2.1).
        /// </summary>
        public static Header Location(string uri) => Uri("Content-Location", uri, "content location");

        /// <summary>A field that holds a URI (a location, a base), written so; what: the field's name in
        /// an error.</summary>
        public static Header Uri(string field, string uri, string what)
        {
            var text = new StringBuilder(uri.Length);
            foreach (byte b in Encoding.UTF8.GetBytes(Checked(what, uri)))
                text.Append(b > ' ' && b < 0x7F && "\"<>\\^`{|}".IndexOf((char)b) < 0 ? ((char)b).ToString() : "%" + b.ToString("X2"));
            return Raw(field, text.ToString());
        }

        // ---- file names --------------------------------------------------------------------

        /// <summary>A part's file name as given, spaces at its ends too: the disposition's, else the type's.</summary>
        public static string FileName(MimeEntity entity) =>
            entity.ContentDisposition != null && entity.ContentDisposition.Parameters.TryGetValue("filename", out string name) ||
            entity.ContentType.Parameters.TryGetValue("name", out name)
                ? name
                : null;

        // A name that MimeKit's writer would not give back as it is: non-ASCII (which it may split inside
        // a character), a text that reads as encoded words, or spaces at its ends; and one with quotes or
        // backslashes, whose quoted-pairs some readers do not undo.
        private static bool NeedsOwnParameters(string name) =>
            name != null && (name.Any(c => c < ' ' || c > '~' || c == '"' || c == '\\') || name.Contains("=?") ||
                             (name.Length > 0 && (name[0] == ' ' || name[^1] == ' ')));

        /// <summary>
        /// Writes the Content-Type and Content-Disposition of a part whose name MimeKit would not keep:
        /// each such parameter in RFC 2231 form, its sections cut between whole characters.
        /// </summary>
        public static void WriteNameParameters(MimeEntity part)
        {
            if (part.ContentDisposition != null && NeedsOwnParameters(FileName(part)))
                part.Headers.Replace(Raw("Content-Disposition",
                    Parameters(part.ContentDisposition.Disposition, part.ContentDisposition.Parameters), folded: true));
            if (part.ContentType.Parameters.TryGetValue("name", out string name) && NeedsOwnParameters(name))
                part.Headers.Replace(Raw("Content-Type",
                    Parameters(part.ContentType.MimeType, part.ContentType.Parameters), folded: true));
        }

        private static string Parameters(string value, ParameterList parameters)
        {
            var text = new StringBuilder(" ").Append(value);
            foreach (Parameter p in parameters)
                foreach (string section in Parameter(p.Name, p.Value))
                    text.Append(";\r\n\t").Append(section);
            return text.ToString();
        }

        private static IEnumerable<string> Parameter(string name, string value)
        {
            if (value.Length > 0 && value.All(c => c > ' ' && c <= '~' && "()<>@,;:\\\"/[]?=".IndexOf(c) < 0))
                return new[] { $"{name}={value}" };
            if (!NeedsOwnParameters(value) && value.Length < 60)
                return new[] { $"{name}=\"{Regex.Replace(value, @"[\\""]", @"\$0")}\"" };
            var sections = new List<string>();
            var section = new StringBuilder("utf-8''");
            for (int i = 0; i < value.Length; i++)
            {
                int width = char.IsHighSurrogate(value[i]) && i + 1 < value.Length ? 2 : 1;
                string encoded = Percent(value.Substring(i, width));
                i += width - 1;
                if (section.Length + encoded.Length > 60 && section.Length > 0)
                {
                    sections.Add(section.ToString());
                    section.Clear();
                }
                section.Append(encoded);
            }
            sections.Add(section.ToString());
            return sections.Count == 1 ? new[] { $"{name}*={sections[0]}" }
                : sections.Select((s, k) => $"{name}*{k}*={s}");
        }

        private static string Percent(string c)
        {
            var text = new StringBuilder();
            foreach (byte b in Encoding.UTF8.GetBytes(c))
                text.Append(char.IsAsciiLetterOrDigit((char)b) || "!#$&+-.^_`|~".IndexOf((char)b) >= 0
                    ? ((char)b).ToString() : "%" + b.ToString("X2"));
            return text.ToString();
        }

        // The date is a moment (an unspecified kind counts as UTC) shown at the message's zone offset.
        public static DateTimeOffset Shown(DateTime date, TimeSpan offset)
        {
            DateTime utc = date.Kind == DateTimeKind.Local ? date.ToUniversalTime() : date;
            return new DateTimeOffset(DateTime.SpecifyKind(utc, DateTimeKind.Unspecified) + offset, offset);
        }

        public static string FormatDate(DateTime date, TimeSpan offset)
        {
            DateTimeOffset shown = Shown(date, offset);
            string zone = (offset < TimeSpan.Zero ? "-" : "+") + offset.ToString("hhmm", CultureInfo.InvariantCulture);
            return shown.ToString("ddd, dd MMM yyyy HH:mm:ss ", CultureInfo.InvariantCulture) + zone;
        }
    }
}
