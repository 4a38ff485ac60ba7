using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email
{
    /// <summary>
    /// The model's message file: a minimal RFC 822 form with the From, To, Cc, Subject, Date and
    /// Content-Type fields and one body, or a multipart/mixed body of the text and one base64 part
    /// per attachment. It reads the files it writes; other fields are skipped.
    /// </summary>
    internal static class MessageFile
    {
        private static readonly string[] Months =
            { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

        private static readonly Regex EncodedWord = new Regex(@"=\?([^?\s]+)\?[Bb]\?([^?\s]*)\?=");
        private static readonly Regex BetweenWords = new Regex(@"(?<=\?=)[ \t]+(?==\?)");
        private static readonly Regex Folding = new Regex(@"\r?\n(?=[ \t])");
        private static readonly Regex MediaTypeText = new Regex(@"^[\w.+-]+/[\w.+-]+$", RegexOptions.CultureInvariant);
        private static readonly Regex DateText = new Regex(
            @"^(?:[A-Za-z]{3},\s*)?(\d{1,2})\s+([A-Za-z]{3})\s+(\d{4})\s+(\d{2}):(\d{2})(?::(\d{2}))?" +
            @"\s+(?:([+-])(\d{2})(\d{2})|GMT|UT)$", RegexOptions.CultureInvariant);

        // The fields the model reads, by name; HeaderType names compare without regard to case.
        private static readonly Dictionary<HeaderType, Action<MailMessage, string>> Readers = new()
        {
            [HeaderType.From] = (m, v) => m.From = SingleAddress(v),
            [HeaderType.To] = (m, v) => m.To.Add(v),
            [HeaderType.CC] = (m, v) => m.CC.Add(v),
            [HeaderType.Subject] = (m, v) => m.Subject = DecodeWords(v),
            [HeaderType.Date] = (m, v) => (m.Date, m.TimeZoneOffset) = ParseDate(v),
            [HeaderType.ContentType] = ReadBodyType,
        };

        private static void ReadBodyType(MailMessage m, string contentType)
        {
            m.IsBodyHtml = contentType.StartsWith("text/html", StringComparison.OrdinalIgnoreCase);
            m.BodyEncoding = Parameter(contentType, "charset");
        }

        /// <summary>An encoding by name, UTF-8 for null, that refuses what it cannot hold rather than guess.</summary>
        public static Encoding Strict(string name) =>
            name == null
                ? new UTF8Encoding(false, true)
                : Encoding.GetEncoding(name, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);

        public static void Write(MailMessage m, string fileName)
        {
            if (fileName == null)
                throw new ArgumentNullException(nameof(fileName));
            using FileStream file = File.Create(fileName);
            Write(m, file);
        }

        public static void Write(MailMessage m, Stream file)
        {
            if (file == null)
                throw new ArgumentNullException(nameof(file));
            // What the file has no place for is refused, not dropped.
            string lost = m.IsSigned || m.IsEncrypted ? "a signature or an encryption"
                : m.AlternateViews.Count + m.LinkedResources.Count > 0 ? "views or linked resources"
                : !string.IsNullOrEmpty(m.IsBodyHtml ? m.Body : m.HtmlBody) ? "both a text and an HTML body"
                : null;
            if (lost != null)
                throw new NotSupportedException($"the model's message file cannot hold {lost}");
            Encoding encoding = Strict(m.BodyEncoding);
            byte[] body = encoding.GetBytes((m.IsBodyHtml ? m.HtmlBody : m.Body) ?? string.Empty);
            string bodyType = $"{(m.IsBodyHtml ? "text/html" : "text/plain")}; charset={encoding.WebName}";
            var head = new StringBuilder();
            void Field(StringBuilder to, HeaderType name, string value)
            {
                if (!string.IsNullOrEmpty(value))
                    to.Append(name).Append(": ").Append(value).Append("\r\n");
            }
            Field(head, HeaderType.From, m.From == null ? null : FormatAddress(m.From));
            Field(head, HeaderType.To, string.Join(", ", m.To.Select(FormatAddress)));
            Field(head, HeaderType.CC, string.Join(", ", m.CC.Select(FormatAddress)));
            Field(head, HeaderType.Subject, m.Subject == null ? null : EncodeWords(m.Subject));
            if (m.Date != DateTime.MinValue)
                Field(head, HeaderType.Date, FormatDate(m.Date, m.TimeZoneOffset));
            Field(head, HeaderType.MIMEVersion, "1.0");
            if (m.Attachments.Count == 0)
            {
                Field(head, HeaderType.ContentType, bodyType);
                head.Append("\r\n");
                file.Write(Encoding.UTF8.GetBytes(head.ToString()));
                file.Write(body);
                file.Flush();
                return;
            }
            // A boundary that no base64 line can hold ("=_") and the text is checked not to.
            string boundary = "=_part_" + Guid.NewGuid().ToString("N");
            if (Encoding.Latin1.GetString(body).Contains("--" + boundary))
                throw new InvalidOperationException("the body holds the part boundary");
            Field(head, HeaderType.ContentType, $"multipart/mixed; boundary=\"{boundary}\"");
            head.Append("\r\n");
            var parts = new MemoryStream();
            void Text(string text) => parts.Write(Encoding.ASCII.GetBytes(text));
            var partHead = new StringBuilder();
            Field(partHead, HeaderType.ContentType, bodyType);
            Text($"--{boundary}\r\n{partHead}\r\n");
            parts.Write(body);
            foreach (Attachment a in m.Attachments)
            {
                if (!MediaTypeText.IsMatch(a.MediaType))
                    throw new FormatException($"'{a.MediaType}' cannot be written as a content type");
                string name = a.Name == null ? "" : $"; name=\"{EncodeName(a.Name)}\"";
                partHead.Clear();
                Field(partHead, HeaderType.ContentType, a.MediaType + name);
                Field(partHead, "Content-Disposition", "attachment");
                Field(partHead, HeaderType.ContentTransferEncoding, "base64");
                Text($"\r\n--{boundary}\r\n{partHead}\r\n");
                Text(Convert.ToBase64String(a.Content, Base64FormattingOptions.InsertLineBreaks));
            }
            Text($"\r\n--{boundary}--\r\n");
            file.Write(Encoding.UTF8.GetBytes(head.ToString()));
            file.Write(parts.ToArray());
            file.Flush();
        }

        public static MailMessage Read(string fileName) =>
            Read(File.ReadAllBytes(fileName ?? throw new ArgumentNullException(nameof(fileName))));

        public static MailMessage Read(Stream stream)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            var copy = new MemoryStream();
            stream.CopyTo(copy);
            return Read(copy.ToArray());
        }

        internal static MailMessage Read(byte[] data)
        {
            var m = new MailMessage();
            (List<(HeaderType Name, string Value)> fields, int bodyStart) = ReadHead(data, 0, data.Length);
            string contentType = null;
            foreach ((HeaderType name, string value) in fields)
            {
                if (HeaderType.ContentType.Equals(name))
                    contentType = value;
                if (Readers.TryGetValue(name, out Action<MailMessage, string> read))
                    read(m, value);
            }
            string boundary = contentType != null &&
                              contentType.StartsWith("multipart/mixed", StringComparison.OrdinalIgnoreCase)
                ? Parameter(contentType, "boundary") ?? throw new FormatException("a multipart body without a boundary")
                : null;
            if (boundary == null)
            {
                ReadBody(m, data, bodyStart, data.Length);
                return m;
            }
            List<(int Start, int End)> parts = SplitParts(data, bodyStart, boundary);
            if (parts.Count == 0)
                throw new FormatException("a multipart body without parts");
            for (int i = 0; i < parts.Count; i++)
            {
                (List<(HeaderType Name, string Value)> partFields, int partBody) =
                    ReadHead(data, parts[i].Start, parts[i].End);
                string partType = partFields.LastOrDefault(f => HeaderType.ContentType.Equals(f.Name)).Value
                                  ?? "text/plain";
                if (i == 0)  // the text of the message
                {
                    ReadBodyType(m, partType);
                    ReadBody(m, data, partBody, parts[i].End);
                    continue;
                }
                string encoding = partFields.LastOrDefault(f => HeaderType.ContentTransferEncoding.Equals(f.Name)).Value;
                byte[] content = data[partBody..parts[i].End];
                if (string.Equals(encoding, "base64", StringComparison.OrdinalIgnoreCase))
                    content = Convert.FromBase64String(Encoding.ASCII.GetString(content));
                string name = Parameter(partType, "name");
                m.Attachments.Add(new Attachment(content, name == null ? null : DecodeWords(name),
                                                 partType.Split(';')[0].Trim()));
            }
            return m;
        }

        private static void ReadBody(MailMessage m, byte[] data, int start, int end)
        {
            string body = Strict(m.BodyEncoding).GetString(data, start, end - start);
            if (m.IsBodyHtml)
                m.HtmlBody = body;
            else
                m.Body = body;
        }

        // The fields of a head in [start, end) and where its body starts. The head ends at the
        // first empty line; a part without one is all head.
        private static (List<(HeaderType, string)>, int) ReadHead(byte[] data, int start, int end)
        {
            int headEnd = end, bodyStart = end;
            for (int line = start; line < end;)
            {
                int eol = Array.IndexOf(data, (byte)'\n', line, end - line);
                if (eol < 0)
                    break;
                if (eol == line || (eol == line + 1 && data[line] == '\r'))
                {
                    headEnd = line;
                    bodyStart = eol + 1;
                    break;
                }
                line = eol + 1;
            }
            var fields = new List<(HeaderType, string)>();
            string head = Strict(null).GetString(data, start, headEnd - start);
            foreach (string line in Folding.Replace(head, string.Empty).Split('\n'))
            {
                string field = line.TrimEnd('\r');
                if (field.Length == 0)
                    continue;
                int colon = field.IndexOf(':');
                if (colon <= 0)
                    throw new FormatException($"'{field}' is not a header field");
                fields.Add((field.Substring(0, colon), field.Substring(colon + 1).Trim()));
            }
            return (fields, bodyStart);
        }

        // The parts between "--boundary" lines, each without the line break before the next line.
        private static List<(int, int)> SplitParts(byte[] data, int start, string boundary)
        {
            byte[] delimiter = Encoding.ASCII.GetBytes("--" + boundary);
            var parts = new List<(int, int)>();
            int partStart = -1;
            for (int line = start; line < data.Length;)
            {
                int eol = Array.IndexOf(data, (byte)'\n', line);
                int next = eol < 0 ? data.Length : eol + 1;
                if (data.AsSpan(line).StartsWith(delimiter))
                {
                    if (partStart >= 0)
                    {
                        int end = line;
                        if (end > partStart && data[end - 1] == '\n')
                            end--;
                        if (end > partStart && data[end - 1] == '\r')
                            end--;
                        parts.Add((partStart, end));
                    }
                    if (data.AsSpan(line + delimiter.Length).StartsWith("--"u8))
                        return parts;
                    partStart = next;
                }
                line = next;
            }
            throw new FormatException("a multipart body without its closing boundary");
        }

        // A parameter of a field such as Content-Type ("name", "charset"), unquoted; null when absent.
        private static string Parameter(string field, string name)
        {
            Match p = Regex.Match(field, $@";\s*{name}\s*=\s*(?:""((?:[^""\\]|\\.)*)""|([^"";\s]+))",
                                  RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);
            if (!p.Success)
                return null;
            return p.Groups[1].Success ? Regex.Replace(p.Groups[1].Value, @"\\(.)", "$1") : p.Groups[2].Value;
        }

        // A file name inside a quoted parameter: plain when it can be, else one encoded word.
        private static string EncodeName(string name) =>
            NeedsEncoding(name) || name.Contains('"') || name.Contains('\\')
                ? $"=?utf-8?B?{Convert.ToBase64String(Encoding.UTF8.GetBytes(name))}?="
                : name;

        // ---- addresses ---------------------------------------------------------------------

        /// <summary>The addresses of a list such as "Ann &lt;ann@example.com&gt;, bob@example.com".</summary>
        public static List<MailAddress> ParseAddresses(string text)
        {
            var found = new List<MailAddress>();
            int start = 0, angle = 0;
            bool quoted = false;
            for (int i = 0; i < text.Length; i++)
            {
                char c = text[i];
                if (quoted)
                {
                    if (c == '\\')
                        i++;
                    else if (c == '"')
                        quoted = false;
                }
                else if (c == '"')
                    quoted = true;
                else if (c == '<')
                    angle++;
                else if (c == '>')
                    angle--;
                else if (c == ',' && angle == 0)
                {
                    AddItem(found, text.Substring(start, i - start));
                    start = i + 1;
                }
            }
            if (quoted || angle != 0)
                throw new FormatException($"'{text}' is not a valid list of addresses");
            AddItem(found, text.Substring(start));
            return found;
        }

        public static MailAddress SingleAddress(string text)
        {
            List<MailAddress> found = ParseAddresses(text);
            return found.Count == 1 ? found[0] : throw new FormatException($"'{text}' is not one e-mail address");
        }

        private static void AddItem(List<MailAddress> found, string item)
        {
            item = item.Trim();
            if (item.Length == 0)
                return;
            int open = item.LastIndexOf('<');
            if (open < 0 || item[^1] != '>')
            {
                found.Add(new MailAddress(item));
                return;
            }
            string address = item.Substring(open + 1, item.Length - open - 2).Trim();
            string name = item.Substring(0, open).Trim();
            name = name.Length >= 2 && name[0] == '"' && name[^1] == '"'
                ? Regex.Replace(name.Substring(1, name.Length - 2), @"\\(.)", "$1")
                : DecodeWords(name);
            found.Add(new MailAddress(address, name));
        }

        private static string FormatAddress(MailAddress a)
        {
            if (a.Address.Any(c => c <= ' ' || c == '\x7f' || "<>,\"".Contains(c)))
                throw new FormatException($"'{a.Address}' cannot be written in an address field");
            string name = a.DisplayName;
            if (string.IsNullOrEmpty(name))
                return a.Address;
            string shown = NeedsEncoding(name)
                ? EncodeWords(name)
                : "\"" + Regex.Replace(name, @"[\\""]", @"\$0") + "\"";
            return $"{shown} <{a.Address}>";
        }

        // ---- texts and dates ---------------------------------------------------------------

        // Line breaks and other controls would end the field, so such text travels encoded too.
        private static bool NeedsEncoding(string text) => text.Any(c => c < ' ' || c > '~') || text.Contains("=?");

        private static string EncodeWords(string text) =>
            NeedsEncoding(text) ? $"=?utf-8?B?{Convert.ToBase64String(Encoding.UTF8.GetBytes(text))}?=" : text;

        private static string DecodeWords(string text) =>
            EncodedWord.Replace(BetweenWords.Replace(text, string.Empty),
                                w => Strict(w.Groups[1].Value).GetString(Convert.FromBase64String(w.Groups[2].Value)));

        // The date is a moment (an unspecified kind counts as UTC) shown at the message's zone offset.
        private static string FormatDate(DateTime date, TimeSpan offset)
        {
            DateTime utc = date.Kind == DateTimeKind.Local ? date.ToUniversalTime() : date;
            var shown = new DateTimeOffset(DateTime.SpecifyKind(utc, DateTimeKind.Unspecified) + offset, offset);
            string zone = (offset < TimeSpan.Zero ? "-" : "+") + offset.ToString("hhmm", CultureInfo.InvariantCulture);
            return shown.ToString("ddd, dd MMM yyyy HH:mm:ss ", CultureInfo.InvariantCulture) + zone;
        }

        private static (DateTime, TimeSpan) ParseDate(string text)
        {
            Match d = DateText.Match(text);
            int month = d.Success
                ? Array.FindIndex(Months, n => n.Equals(d.Groups[2].Value, StringComparison.OrdinalIgnoreCase))
                : -1;
            if (month < 0)
                throw new FormatException($"'{text}' is not a valid date");
            int Number(int group) =>
                d.Groups[group].Success ? int.Parse(d.Groups[group].Value, CultureInfo.InvariantCulture) : 0;
            var offset = new TimeSpan(Number(8), Number(9), 0);
            if (d.Groups[7].Value == "-")
                offset = -offset;
            var at = new DateTimeOffset(Number(3), month + 1, Number(1), Number(4), Number(5), Number(6), offset);
            return (at.UtcDateTime, offset);
        }
    }
}
