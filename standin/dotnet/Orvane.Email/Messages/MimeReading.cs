using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using MimeKit;
using MimeKit.Utils;

namespace Orvane.Email.Messages
{
    // The reading half of the converter: a parsed MimeMessage becomes a MailMessage.
    internal static partial class MimeConverter
    {
        /// <summary>The message of a parsed file; options: how its head's 8-bit text reads (HeadOptions);
        /// unclosed names the multipart whose closing boundary the file lacks, tree holds the bytes of the
        /// file and where each entity stands in them.</summary>
        public static MailMessage FromMime(MimeMessage message, ParserOptions options, Multipart unclosed,
            ReadTree tree)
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
                        // a lenient parse may keep a name no field may have
                        if (Mime.HeaderCollection.IsFieldName(h.Field))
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
                    // A date that cannot be read leaves the message without one, as a reader shows it.
                    if (DateText.TryParse(h.Value, out DateTimeOffset date) || !DateText.OutOfRange(h.Value) &&
                        DateUtils.TryParse(h.RawValue, 0, h.RawValue.Length, out date))
                        (m.Date, m.TimeZoneOffset) = (date.UtcDateTime, date.Offset);
                }
            }
            m.Priority = Priority(message.Headers);
            m.Sensitivity = HeaderText.LowerInvariant(FirstWord(message.Headers, "Sensitivity") ?? "") switch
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

        // The first word of the first field of the name, past comments and folds; null without one.
        private static string FirstWord(HeaderList headers, string field) =>
            headers.IndexOf(field) is int at and >= 0
                ? FieldTokens.FirstWord(FieldTokens.Unfolded(headers[at].RawValue)) : null;

        // The priority the head says, by the first of its fields that says high or low: Importance (RFC 2156's
        // high, normal, low), X-Priority's number (1 and 2 high, 4 and 5 low), Priority (RFC 2156's
        // urgent, normal, non-urgent), X-MSMail-Priority (High, Normal, Low).
        private static MailPriority Priority(HeaderList headers)
        {
            string number = FirstWord(headers, "X-Priority");
            foreach (string said in new[]
                     {
                         FirstWord(headers, "Importance"),
                         number is { Length: > 0 } && char.IsAsciiDigit(number[0])
                             ? number[0] is '1' or '2' ? "high" : number[0] is '4' or '5' ? "low" : "normal" : null,
                         FirstWord(headers, "Priority") switch
                         {
                             { } p when p.Equals("urgent", StringComparison.OrdinalIgnoreCase) => "high",
                             { } p when p.Equals("non-urgent", StringComparison.OrdinalIgnoreCase) => "low",
                             var p => p,
                         },
                         FirstWord(headers, "X-MSMail-Priority"),
                     })
                switch (HeaderText.LowerInvariant(said ?? ""))
                {
                    case "high":
                        return MailPriority.High;
                    case "low":
                        return MailPriority.Low;
                }
            return MailPriority.Normal;
        }

        /// <summary>
        /// The model's own fields of a loaded message (but its date, priority and sensitivity, read at
        /// load) from its head as the file holds it, with the options it was read with: when one of
        /// them is first asked for, so that a message kept unread holds the places of its fields only.
        /// </summary>
        internal static void ReadOwnFields(MailMessage m, ParserOptions options)
        {
            int seen = 0;  // the model's fields met, by their places in ReadHead.Own
            foreach ((Header h, int at) in m.Head.OwnFields())
            {
                // Of a field that holds one value the first is the message's, as readers take it.
                int place = 1 << at;
                bool first = (seen & place) == 0;
                seen |= place;
                if (!first && !ReadHead.Merged.Contains(h.Field))
                    continue;
                switch (ReadHead.Own[at])
                {
                    case "From":
                        m.From = First(Addresses(h, options));  // a reader shows the first author
                        break;
                    case "Sender":
                        m.Sender = First(Addresses(h, options));
                        break;
                    case "Reply-To":
                        m.ReplyToList.AddRange(Addresses(h, options));
                        break;
                    case "To":
                        m.To.AddRange(Addresses(h, options));
                        break;
                    case "Cc":
                        m.CC.AddRange(Addresses(h, options));
                        break;
                    case "Bcc":
                        m.Bcc.AddRange(Addresses(h, options));
                        break;
                    case "Disposition-Notification-To":
                        m.ReadReceiptTo.AddRange(Addresses(h, options));
                        break;
                    case "Subject":
                        m.Subject = HeaderText.DecodeUnstructured(h.RawValue, options);
                        break;
                    case "X-Mailer":
                        m.XMailer = HeaderText.DecodeUnstructured(h.RawValue, options);
                        break;
                    case "Message-ID":
                        m.MessageId = h.Value.Trim();
                        break;
                }
            }
            m.Head.Note(m);
        }

        // Group members count as recipients; an empty group such as "undisclosed-recipients:;" adds none.
        private static List<MailAddress> Addresses(Header h, ParserOptions options) =>
            AddressText.ReadField(Charsets.HeadText(Charsets.PlainWords(h.RawValue), options.CharsetEncoding), options);

        private static MailAddress First(List<MailAddress> addresses) => addresses.Count > 0 ? addresses[0] : null;

        // How the head's raw 8-bit text reads: as UTF-8 where it is, else in the charset of the
        // message's body (as readers guess), else as Latin-1.
        internal static ParserOptions HeadOptions(MimeEntity body)
        {
            string charset = (FindBody(body, "plain") ?? FindBody(body, "html"))?.ContentType.Charset ??
                body?.ContentType.Charset;
            if (charset == null || Charsets.CommonCodePage(charset) is 65001 or 20127 ||
                Charsets.Find(charset, EncoderFallback.ReplacementFallback,
                    DecoderFallback.ReplacementFallback) is not Encoding e ||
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
                        multipart[^1] is MimePart last &&
                        TransferEncoding(last) is not (ContentEncoding.Base64 or ContentEncoding.UUEncode))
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
                        ? shown.Leads(part) ||
                            (shown.TextPart == null && shown.HtmlPart == null && !shown.Text && !shown.Html)
                    : t.IsMimeType("multipart", "signed") || t.IsMimeType("multipart", "report") ||
                        t.IsMimeType("multipart", "mixed"));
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
                    foreach (MimeEntity leaf in Leaves(part))  // no query: it would map its library at a first load
                        m.Attachments.Add(ToAttachment(m, leaf));
            }
        }

        /// <summary>A part's transfer encoding as its field reads (its first token, past comments and
        /// folds, as Python's email reads it), where the parser reads none from a field of another form.</summary>
        internal static ContentEncoding TransferEncoding(MimePart part)
        {
            ContentEncoding read = part.ContentTransferEncoding;
            int at = part.Headers.IndexOf(HeaderId.ContentTransferEncoding);
            if (read != ContentEncoding.Default || at < 0)
                return read;
            string word = FieldTokens.FirstWord(FieldTokens.Unfolded(part.Headers[at].RawValue)) ?? "";
            return HeaderText.LowerInvariant(word) switch
            {
                "7bit" => ContentEncoding.SevenBit,
                "8bit" => ContentEncoding.EightBit,
                "binary" => ContentEncoding.Binary,
                "base64" => ContentEncoding.Base64,
                "quoted-printable" => ContentEncoding.QuotedPrintable,
                "x-uuencode" or "uuencode" or "x-uue" => ContentEncoding.UUEncode,
                _ => read,
            };
        }

        // A text part of the subtype; a part whose content type cannot be read is plain text (RFC 2045 5.2).
        private static bool IsText(MimeEntity part, string subtype) =>
            part is MimePart &&
                (part.ContentType.IsMimeType("text", subtype) || (subtype == "plain" && Unreadable(part)));

        // A content type that cannot be read, or one that is no type/subtype (text/plain/extra); a
        // malformed parameter leaves the type read. A field in the plain form of nearly every file
        // reads; any other is parsed again to see (a parse costs more than a kilobyte, and a load asks
        // this of a part several times).
        private static bool Unreadable(MimeEntity part) =>
            part.Headers.IndexOf(HeaderId.ContentType) is int at and >= 0 &&
            (!(PlainContentType(part.Headers[at].RawValue) ||
               ContentType.TryParse(ParserOptions.Default, part.Headers[at].RawValue, out _) ||
               TypeReads(part.Headers[at].RawValue)) ||
             !IsMediaTypeText(part.ContentType.MimeType));

        // A content type as RFC 2045 writes it at its plainest: a type of letters, digits and hyphens, a
        // subtype and parameters of letters, digits and ".+_-", values such tokens or quoted printable
        // text without quoted pairs, whitespace and folds between them.
        private static bool PlainContentType(ReadOnlySpan<byte> value, bool subtype = true)
        {
            int i = Blank(value, 0);
            if (Token(value, ref i, inType: true) == 0 ||
                (subtype && (i >= value.Length || value[i++] != '/' || Token(value, ref i) == 0)))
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
                    if (end < 0 || quoted[end] != '"' ||
                        quoted[..end].IndexOfAnyExceptInRange((byte)' ', (byte)'~') >= 0)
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
                    else if (value[i..].StartsWith("\r\n"u8) && i + 2 < value.Length &&
                        value[i + 2] is (byte)' ' or (byte)'\t')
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
                else if (IsMarkedAttachment(part) && part is not Multipart)
                    m.Attachments.Add(ToAttachment(m, part));  // a file among the forms is a file, as readers list it
                else if (part is MultipartRelated { Root: not null } related)
                {
                    // The view and its resources are one part of the tree: a change to any writes it anew.
                    AlternateView view = ToView(null, related.Root);
                    foreach (MimeEntity r in related)  // no query: see ReadGroup
                        if (r != related.Root)
                            view.LinkedResources.Add(ToResource(null, r));
                    m.AlternateViews.Add(From(m, view, related));
                }
                else
                    m.AlternateViews.Add(ToView(m, part));  // a related group without parts too: kept as read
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
            foreach (MimeEntity r in related)  // no query: see ReadGroup
                if (r == related.Root)
                    continue;
                else if (IsMarkedAttachment(r))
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

        // Whether a text in the charset reads as UTF-8 (Decode).
        private static bool Utf8(string charset) =>
            Charsets.Find(charset, EncoderFallback.ReplacementFallback, new DecoderReplacementFallback("\uFFFD"))
                is null or UTF8Encoding;

        private static string Utf8Text(ReadOnlySpan<byte> content)
        {
            try
            {
                return MessageFile.Strict(null).GetString(content);
            }
            catch (DecoderFallbackException)
            {
                return Encoding.Latin1.GetString(content);
            }
        }

        // The text of content in UTF-8 (Latin-1 where its bytes are no UTF-8, as Decode reads them) decoded from
        // its transfer encoding as it is walked, twice: its characters counted and then made, so that no decoded
        // copy of it stands beside the text. Null for content not read so: of another encoding, or base64 that
        // holds more than its digits, its line ends and its end's padding (its own decoding reads that).
        private static string EncodedUtf8Text(byte[] data, int start, int length, ContentEncoding encoding)
        {
            if (encoding is not (ContentEncoding.Base64 or ContentEncoding.QuotedPrintable)
                || encoding == ContentEncoding.Base64 && !PlainBase64(data.AsSpan(start, length)))
                return null;
            Encoding text = MessageFile.Strict(null);
            int count = Walk(data, start, length, encoding, text, default);
            if (count < 0)
                (text, count) = (Encoding.Latin1, Walk(data, start, length, encoding, Encoding.Latin1, default));
            return string.Create(count, (data, start, length, encoding, text),
                static (into, s) => Walk(s.data, s.start, s.length, s.encoding, s.text, into));
        }

        private static readonly System.Buffers.SearchValues<byte> Base64Digits = System.Buffers.SearchValues.Create(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\r\n"u8);

        private static bool PlainBase64(ReadOnlySpan<byte> content)
        {
            int other = content.IndexOfAnyExcept(Base64Digits);
            if (other < 0)
                return true;
            var padded = content[other..];
            var after = padded.TrimStart((byte)'=');
            return padded.Length - after.Length <= 2 && after.IndexOfAnyExcept("\r\n"u8) < 0;
        }

        // The characters of the content decoded, into `into` unless it is empty; their count, -1 where the
        // bytes are none of the text's encoding.
        private static int Walk(byte[] data, int start, int length, ContentEncoding encoding, Encoding text,
                                Span<char> into)
        {
            const int Chunk = 1 << 16;
            MimeKit.Encodings.IMimeDecoder filter = encoding == ContentEncoding.Base64
                ? new MimeKit.Encodings.Base64Decoder() : new MimeKit.Encodings.QuotedPrintableDecoder();
            Decoder decoder = text.GetDecoder();
            var decoded = new byte[filter.EstimateOutputLength(Chunk) + 64];  // room for what a decoder holds back
            char[] counted = into.IsEmpty ? new char[Chunk] : null;
            int made = 0;
            try
            {
                for (int at = start, end = start + length; ;)
                {
                    int take = Math.Min(Chunk, end - at);
                    ReadOnlySpan<byte> left = decoded.AsSpan(0, filter.Decode(data, at, take, decoded));
                    at += take;
                    bool last = at == end;
                    while (true)
                    {
                        decoder.Convert(left, counted != null ? counted : into[made..], last, out int used,
                                        out int got, out bool done);
                        left = left[used..];
                        made += got;
                        if (left.IsEmpty && (!last || done))
                            break;
                    }
                    if (last)
                        return made;
                }
            }
            catch (DecoderFallbackException)
            {
                return -1;
            }
        }

        // A view's text as a reader of the message's file decodes it: in the charset its part is written with.
        internal static string ViewText(AlternateView v) =>
            Decode(v.Content, v.ContentType.CharSet ?? v.TextEncoding?.WebName);

        // The name of the charset a text in the charset is read in, which writes it back: none where
        // no encoding answers to it (the text reads as UTF-8 or Latin-1).
        private static string ReadIn(string charset) =>
            charset != null && (Charsets.CommonCodePage(charset) != 0 ||
                                Charsets.Find(charset, EncoderFallback.ReplacementFallback,
                                    DecoderFallback.ReplacementFallback) != null)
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
                    (kept ??= new List<KeyValuePair<string, string>>())
                        .Add(new KeyValuePair<string, string>(p.Name, p.Value));
            return kept;
        }

        // A part read as a part of the model (of the message m, when it is one the tree of m holds).
        private static Attachment ToAttachment(MailMessage m, MimeEntity entity)
        {
            string name = HeaderText.FileName(entity);
            var a = new Attachment(Deferred(entity), name,
                Unreadable(entity) ? "text/plain" : entity.ContentType.MimeType);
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
            shown.Parameters.SetAll(Tokens(read.Parameters));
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

        // The parameters whose names are tokens (a group's boundary aside), which the model keeps.
        private static IEnumerable<KeyValuePair<string, string>> Tokens(ParameterList list, MimeEntity group = null)
        {
            foreach (Parameter p in list)
                if ((group == null || !Boundary(group, p)) && Mime.FieldSyntax.IsToken(p.Name))
                    yield return new KeyValuePair<string, string>(p.Name, p.Value);
        }

        private static void Describe(AttachmentBase a, MimeEntity entity)
        {
            a.ContentType.Parameters.SetAll(Tokens(entity.ContentType.Parameters, entity));
            a.ContentType.Parameters.IsChanged = false;
            a.ContentId = entity.ContentId;
            // The part's own fields that no property holds: its description, language, location, ...
            foreach (Header h in entity.Headers)
                if (!PropertyFields.Contains(h.Field) && Mime.HeaderCollection.IsFieldName(h.Field) &&
                    !(a is LinkedResource && h.Id == HeaderId.ContentLocation))  // a resource's location is its link
                    a.Headers.Add(h.Field, h.Value);
            if (entity is MimePart part)
                a.FileEncoding = TransferEncoding(part);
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
                (_encoding, _charset) = (TransferEncoding(part), charset);
            }

            public byte[] Bytes() => Decoded(_data, _start, _length, _encoding);

            // Text in UTF-8 (or a charset that names no other) is made from the file's bytes, with no copy of
            // them beside it: where it stands, or decoded from its transfer encoding as it is made.
            public string Text()
            {
                if (!Utf8(_charset))
                    return Decode(Bytes(), _charset);
                if (_encoding is ContentEncoding.Default or ContentEncoding.SevenBit or ContentEncoding.EightBit
                    or ContentEncoding.Binary)
                    return Utf8Text(_data.AsSpan(_start, _length));
                return EncodedUtf8Text(_data, _start, _length, _encoding) ?? Decode(Bytes(), _charset);
            }
        }

        // The decoded bytes of a part; an attached message as the file it would be on its own.
        private static byte[] Content(MimeEntity entity)
        {
            var data = new MemoryStream();
            switch (entity)
            {
                case MimePart part when part.Content != null:  // a stream that cannot seek, decoded as it streams
                    part.Content.DecodeTo(data);
                    break;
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

        // The decoded bytes of a part's content, which stands at start in data. No transfer encoding
        // makes a part larger, so that the buffer need neither grow while decoding nor be copied after:
        // a large attachment is held once.
        private static byte[] Decoded(byte[] data, int start, int length, ContentEncoding encoding)
        {
            if (encoding == ContentEncoding.Base64)
                return TransferEncodings.Base64Decoded(data.AsSpan(start, length));
            var decoded = new MemoryStream(length);
            new MimeContent(new MemoryStream(data, start, length, false), encoding).DecodeTo(decoded);
            return decoded.Length == decoded.Capacity ? decoded.GetBuffer() : decoded.ToArray();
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
}
