using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;
using MimeKit;

namespace Orvane.Email.Messages
{
    // The writing half of the converter: a MailMessage becomes a MimeMessage, its head from the model's
    // fields and the fields kept as read, its body built from the parts (MimeStructure.cs keeps a loaded
    // body's bytes where nothing changed).
    internal static partial class MimeConverter
    {
        [GeneratedRegex(@"^[\w.+-]+/[\w.+-]+\z", RegexOptions.CultureInvariant)]
        private static partial Regex MediaTypeText { get; }

        // Out of line: a pattern's first use maps its library, and compiling the code that names it does too.
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        private static bool MediaTypeByPattern(string type) => MediaTypeText.IsMatch(type);

        // A type/subtype as MediaTypeText reads it, told by hand in ASCII text (where \w is
        // [A-Za-z0-9_]), as nearly every type is.
        private static bool IsMediaTypeText(string type)
        {
            if (!Ascii.IsValid(type))
                return MediaTypeByPattern(type);
            int slash = type.IndexOf('/');
            return slash > 0 && Token(type.AsSpan(0, slash)) && Token(type.AsSpan(slash + 1));

            static bool Token(ReadOnlySpan<char> s)
            {
                foreach (char c in s)
                    if (!char.IsAsciiLetterOrDigit(c) && c is not ('_' or '.' or '+' or '-'))
                        return false;
                return s.Length > 0;
            }
        }

        // The fields the model holds itself; every other field of a message travels as it was read.
        internal static readonly HashSet<string> ModelFields = new(StringComparer.OrdinalIgnoreCase)
        {
            "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Disposition-Notification-To", "Subject", "Date",
            "Message-ID", "X-Mailer", "Importance", "X-Priority", "Priority", "X-MSMail-Priority", "Sensitivity",
            "MIME-Version",
        };


        public static MimeMessage ToMime(MailMessage m) => Compose(m, whole: false);

        /// <summary>The head's own fields as a message written of it has them (no body is made for it).</summary>
        public static HeaderList Head(MailMessage m) => Compose(m, whole: false, withBody: false).Headers;

        /// <summary>
        /// The message as its file holds it: the body's own fields (its content type, ...) and MIME-Version
        /// stand in the head, where the file read had them (those it had not after the head's fields,
        /// with a MIME-Version where the file had none), and the body follows without them.
        /// </summary>
        public static MimeMessage ToFile(MailMessage m) => Compose(m, whole: true);

        // The message with its head (whole: as the file holds it; else the head's own fields alone, the
        // body with its fields) and its body.
        private static MimeMessage Compose(MailMessage m, bool whole, bool withBody = true)
        {
            if (m.Disposed)
                throw new ObjectDisposedException(null, MailMessage.DisposedText);
            // A loaded message whose content is as it was read is written as it was read: a signed or
            // encrypted entity keeps its bytes, every other its structure.
            bool asRead = false;
            MimeEntity body = withBody ? BodyToWrite(m, out asRead) : null;
            if (withBody && !asRead && (m.IsSigned || m.IsEncrypted))
                throw new NotSupportedException(m.AsRead is not { Secured: true }
                    ? "the model's message file cannot hold a signature or an encryption: " +
                      "the model keeps them as states only"
                    : m.IsEncrypted
                        ? "the message was read encrypted and its content changed since: the model has " +
                          "no cryptography to encrypt it anew, and saves it only as it was read"
                        : "the content of the signed message changed since it was read, and the model cannot " +
                          "sign it anew: remove the signature to save the changed content");
            // No field the model did not set: the plain constructor makes up a date and an id (and
            // loads the network and cryptography libraries of the runtime to do it). A save of a plain
            // message names no query, which would map the query library at a process's first save.
            var message = new MimeMessage((IEnumerable<Header>)Array.Empty<Header>());
            // The other fields in the order the headers hold them: one read from the file and shown
            // unchanged is written as read, one given a new value anew in its place, a removed one not at
            // all; a new one beside the field before it in the headers (before the one after it where
            // none is before it), after the head's fields where it follows every field read.
            var others = new OtherFields(m);
            var content = whole ? new BodyFields(body, m.Head?.HoldsVersion == true, anew: !asRead) : null;
            if (m.Head is ReadHead fields)
                foreach (Header h in fields.Written(m, name => OwnField(m, name), others.At,
                    content == null ? null : content.Take,
                                                    content == null ? null : content.Rest))
                    message.Headers.Add(h);
            else
                foreach (string name in ReadHead.Own)
                    foreach (Header h in OwnField(m, name))
                        message.Headers.Add(h);
            foreach (Header h in others.Rest())
                message.Headers.Add(h);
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

        /// <summary>
        /// The fields a message holds in its headers, placed among those of its file: each field read
        /// (the message's other headers) has a place; an entry of the headers that shows one as read
        /// takes its place, one of a new value the place of a field of its name between them that it
        /// replaced, and a new one stands beside its neighbours in the headers.
        /// </summary>
        private sealed class OtherFields
        {
            private readonly Header[] _at;  // what each place of a field read writes (null: nothing)
            private readonly List<Header>[] _before, _after;
            private readonly List<Header> _last = new();

            public OtherFields(MailMessage m)
            {
                HeaderList read = m.OtherHeadersIfAny;
                int count = read?.Count ?? 0;
                (_at, _before, _after) = (new Header[count], new List<Header>[count], new List<Header>[count]);
                Mime.HeaderCollection headers = m.HeadersIfAny ?? new Mime.HeaderCollection();
                Mime.HeaderCollection loaded = m.LoadedFields;
                // The field read that each field the headers showed when read stands for (-1: none).
                var places = new int[loaded.Count];
                var shown = new bool[count];
                for (int k = 0, j = 0; k < loaded.Count; k++)
                {
                    places[k] = -1;
                    for (int at = j; at < count; at++)
                        if (read[at].Field == loaded.GetKey(k) && read[at].Value == loaded.Get(k))
                        {
                            (places[k], shown[at], j) = (at, true, at + 1);
                            break;
                        }
                }
                var names = new HashSet<string>(StringComparer.OrdinalIgnoreCase);
                var entries = new List<(string Name, string Value)>();  // those the writer writes
                for (int i = 0; i < headers.Count; i++)
                {
                    string name = headers.GetKey(i);
                    names.Add(name);
                    if (!ModelFields.Contains(name) && !name.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                        entries.Add((name, headers.Get(i)));
                }
                // A field read that the headers never showed (a name no field may have, one a builder
                // wrote) is written as read unless they hold its name.
                for (int j = 0; j < count; j++)
                    if (!shown[j] && !names.Contains(read[j].Field))
                        _at[j] = read[j];
                // Each entry shown as read takes the first field after the last one taken that it shows.
                var place = new int[entries.Count];
                var kept = new bool[entries.Count];
                var taken = new bool[loaded.Count];
                for (int e = 0, next = 0; e < entries.Count; e++)
                {
                    place[e] = -1;
                    for (int k = next; k < loaded.Count; k++)
                        if (places[k] >= 0 && loaded.GetKey(k) == entries[e].Name && loaded.Get(k) == entries[e].Value)
                        {
                            (place[e], kept[e], taken[k], next) = (k, true, true, k + 1);
                            _at[places[k]] = read[places[k]];
                            break;
                        }
                }
                Replace(loaded, places, entries, place, kept, taken);
                Insert(places, entries, place);
                _done = new bool[count];
            }

            // Between two entries shown as read, an entry of a new value takes the place of a field of its
            // name that is no longer shown (a value set there), and is written anew in it.
            private void Replace(Mime.HeaderCollection loaded, int[] places, List<(string Name, string Value)> entries,
                int[] place, bool[] kept, bool[] taken)
            {
                for (int e = 0, from = 0; e < entries.Count; e++)
                {
                    if (kept[e])
                    {
                        from = place[e] + 1;
                        continue;
                    }
                    int until = loaded.Count;
                    for (int f = e + 1; f < entries.Count; f++)
                        if (kept[f])
                        {
                            until = place[f];
                            break;
                        }
                    for (int k = from; k < until; k++)
                        if (!taken[k] && places[k] >= 0 &&
                            loaded.GetKey(k).Equals(entries[e].Name, StringComparison.OrdinalIgnoreCase))
                        {
                            (place[e], taken[k], from) = (k, true, k + 1);
                            _at[places[k]] = HeaderText.Field(entries[e].Name, entries[e].Value, words: true);
                            break;
                        }
                }
            }

            // A new entry: after the field of the entry before it while one after it has a field too,
            // before the field of the entry after it where none before it has one; else after the
            // head's fields, where a field of a new name goes.
            private void Insert(int[] places, List<(string Name, string Value)> entries, int[] place)
            {
                int lastPlaced = -1;
                for (int e = 0; e < entries.Count; e++)
                    if (place[e] >= 0)
                        lastPlaced = e;
                for (int e = 0, before = -1; e < entries.Count; e++)
                {
                    if (place[e] >= 0)
                    {
                        before = e;
                        continue;
                    }
                    Header field = HeaderText.Field(entries[e].Name, entries[e].Value, words: true);
                    if (e > lastPlaced)
                        _last.Add(field);
                    else if (before >= 0)
                        (_after[places[place[before]]] ??= new()).Add(field);
                    else
                    {
                        int after = e + 1;
                        while (place[after] < 0)
                            after++;
                        (_before[places[place[after]]] ??= new()).Add(field);
                    }
                }
            }

            private readonly bool[] _done;

            // What the place of the field read at index i writes, with the new fields beside it.
            public IEnumerable<Header> At(int i)
            {
                _done[i] = true;
                var fields = new List<Header>();
                if (_before[i] != null)
                    fields.AddRange(_before[i]);
                if (_at[i] != null)
                    fields.Add(_at[i].Clone());
                if (_after[i] != null)
                    fields.AddRange(_after[i]);
                return fields;
            }

            // The places no head placed (a message without the file's head), then the new fields last.
            public IEnumerable<Header> Rest()
            {
                var fields = new List<Header>();
                for (int i = 0; i < _done.Length; i++)
                    if (!_done[i])
                        fields.AddRange(At(i));
                fields.AddRange(_last);
                return fields;
            }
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
                _fields = body == null ? new List<Header>() : new List<Header>(body.Headers);  // no query: see Compose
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

            public override void Prepare(EncodingConstraint constraint, int maxLineLength = 78) =>
                _body.Prepare(constraint, maxLineLength);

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
                    HeaderText.Raw(field, HeaderText.FormatAddresses(recipients, field is "To" or "Cc" or "Bcc"),
                        folded: true),
                };
            switch (ReadHead.OwnName(field))
            {
                case "Subject":
                    return Unstructured(field, m.Subject);
                case "X-Mailer":
                    return Unstructured(field, m.XMailer);
                case "Date":
                    return m.Date == DateTime.MinValue ? None
                        : new[] { new Header(field, HeaderText.FormatDate(m.Date, m.TimeZoneOffset)) };
                case "Message-ID":
                    return string.IsNullOrEmpty(m.MessageId) ? None
                        : new[] { new Header(field, HeaderText.Checked("Message-ID", m.MessageId)) };
                case "Importance":
                    return m.Priority == MailPriority.Normal ? None
                        : new[] { new Header(field, m.Priority == MailPriority.High ? "high" : "low") };
                case "X-Priority":
                    // Only where the file had one: a new message says its priority by Importance alone.
                    return m.Head?.Holds(field) != true ? None : new[] { new Header(field, m.Priority switch
                    {
                        MailPriority.High => "1 (Highest)",
                        MailPriority.Low => "5 (Lowest)",
                        _ => "3 (Normal)",
                    }) };
                case "Priority":  // RFC 2156's, where the file had one
                    return m.Head?.Holds(field) != true ? None : new[] { new Header(field, m.Priority switch
                    {
                        MailPriority.High => "urgent",
                        MailPriority.Low => "non-urgent",
                        _ => "normal",
                    }) };
                case "X-MSMail-Priority":  // where the file had one
                    return m.Head?.Holds(field) != true ? None : new[] { new Header(field, m.Priority switch
                    {
                        MailPriority.High => "High",
                        MailPriority.Low => "Low",
                        _ => "Normal",
                    }) };
                case "Sensitivity":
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
            string.IsNullOrEmpty(text) ? None
                : new[] { HeaderText.Field(field, text, HeaderText.LowerInvariant(field)) };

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
            if (body is MimePart leaf &&
                leaf.ContentTransferEncoding is ContentEncoding.SevenBit or ContentEncoding.EightBit)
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

            public Framed(Multipart group, string preamble, string epilogue)
                : base(new ContentType("multipart", "mixed"))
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
            var scan = new SevenBitLines { Ascii = true };
            if (TransferEncodings.ScanLines(content, ref scan) >= 0)
                return ContentEncoding.Base64;
            if (scan.Ascii)
                return ContentEncoding.SevenBit;
            return content.Count(b => b >= 0x80) * 3 > content.Length ? ContentEncoding.Base64
                : ContentEncoding.QuotedPrintable;
        }

        // Stops at a control byte; Ascii stays true while every line is short ASCII.
        private struct SevenBitLines : TransferEncodings.ILineBytes
        {
            public bool Ascii;

            public bool Take(byte b, int at, int column)
            {
                if ((b < ' ' && b != '\t') || b == 0x7f)
                    return false;
                Ascii &= b < 0x80 && column <= 76;
                return true;
            }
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
                forms.Add(Related(Text("plain", text ?? string.Empty, m.BodyEncoding, m.BodyEncodingChosen,
                    m.TextParameters),
                                  html ? new LinkedResourceCollection() : m.LinkedResources));
            // The alternatives plainest first (RFC 2046 5.1.4): a plain text view, and an AMP or watch form
            // of the HTML, stand before the HTML, so that readers that show the last form they know show
            // the HTML; the other views follow it, each group in the order the message holds them.
            foreach (AlternateView v in views.Where(Plainer))
                forms.Add(Related(Part(v), v.LinkedResources));
            if (html)
                forms.Add(Related(Text("html", htmlText ?? string.Empty, m.BodyEncoding, m.BodyEncodingChosen,
                    m.HtmlParameters), m.LinkedResources));
            foreach (AlternateView v in views.Where(v => !Plainer(v)))
                forms.Add(Related(Part(v), v.LinkedResources));
            if (forms.Count == 1)
                return forms[0];
            var alternative = new Multipart("alternative");
            foreach (MimeEntity f in forms)
                alternative.Add(f);
            return alternative;
        }

        private static bool Plainer(AlternateView v) =>
            PlainerThanHtml.Contains(v.MediaType.Split(';')[0].Trim(), StringComparer.OrdinalIgnoreCase);

        private static readonly string[] PlainerThanHtml =
            { "text/plain", "text/x-amp-html", "text/watch-html" };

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
                SetParameter(part.ContentType.Parameters, p.Key, p.Value);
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
                        SetParameter(part.ContentDisposition.Parameters, p.Key, p.Value);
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
            if (!IsMediaTypeText(a.MediaType))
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
                else if (!(p.Key.Equals("boundary", StringComparison.OrdinalIgnoreCase) &&
                    type.IsMimeType("multipart", "*")) &&
                         !(a is Attachment && p.Key.Equals("name", StringComparison.OrdinalIgnoreCase)))
                    SetParameter(part.ContentType.Parameters, p.Key, p.Value);
            }
            if (a.ContentId != null)
                part.ContentId = HeaderText.Checked("content id", a.ContentId);
            for (int i = 0; i < a.Headers.Count; i++)
            {
                string field = a.Headers.GetKey(i);
                if (!PropertyFields.Contains(field))
                    part.Headers.Add(field.Equals("Content-Base", StringComparison.OrdinalIgnoreCase)  // a view's base
                        ? HeaderText.Uri(field, a.Headers.Get(i), "base URI")
                        : HeaderText.Field(field, a.Headers.Get(i), words: true));
            }
            TransferEncodings.Apply(part, a.Content, TransferEncodings.For(a, Choose));
            return part;
        }

        // An empty value is written quoted: a token has one character at least (RFC 2045 5.1).
        private static void SetParameter(ParameterList list, string name, string value)
        {
            list[name] = Parameter(name, value);
            if (value is not { Length: > 0 })
                foreach (MimeKit.Parameter p in list)
                    p.AlwaysQuote |= p.Name.Equals(name, StringComparison.OrdinalIgnoreCase);
        }

        // A parameter value as MimeKit writes it (RFC 2231 where it must); a control character has no form.
        private static string Parameter(string name, string value)
        {
            HeaderText.Checked($"parameter '{name}'", value ?? string.Empty);
            if ((value ?? string.Empty).Any(c => c < ' ' && c != '\t' || c == '\x7f'))
                throw new FormatException($"the parameter '{name}' holds a control character and cannot be written");
            return value ?? string.Empty;
        }
    }
}
