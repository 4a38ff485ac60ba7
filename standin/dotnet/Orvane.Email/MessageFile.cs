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
    /// Content-Type fields and one body. It reads the files it writes; other fields are skipped.
    /// </summary>
    internal static class MessageFile
    {
        private static readonly string[] Months =
            { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

        private static readonly Regex EncodedWord = new Regex(@"=\?([^?\s]+)\?[Bb]\?([^?\s]*)\?=");
        private static readonly Regex BetweenWords = new Regex(@"(?<=\?=)[ \t]+(?==\?)");
        private static readonly Regex Folding = new Regex(@"\r?\n(?=[ \t])");
        private static readonly Regex CharsetParameter =
            new Regex(@";\s*charset\s*=\s*""?([^"";\s]+)", RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);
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
            [HeaderType.ContentType] = (m, v) =>
            {
                m.IsBodyHtml = v.StartsWith("text/html", StringComparison.OrdinalIgnoreCase);
                Match charset = CharsetParameter.Match(v);
                m.BodyEncoding = charset.Success ? charset.Groups[1].Value : null;
            },
        };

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
                : m.Attachments.Count + m.AlternateViews.Count + m.LinkedResources.Count > 0
                    ? "attachments, views or linked resources"
                : !string.IsNullOrEmpty(m.IsBodyHtml ? m.Body : m.HtmlBody) ? "both a text and an HTML body"
                : null;
            if (lost != null)
                throw new NotSupportedException($"the model's message file cannot hold {lost}");
            Encoding encoding = Strict(m.BodyEncoding);
            byte[] body = encoding.GetBytes((m.IsBodyHtml ? m.HtmlBody : m.Body) ?? string.Empty);
            var head = new StringBuilder();
            void Field(HeaderType name, string value)
            {
                if (!string.IsNullOrEmpty(value))
                    head.Append(name).Append(": ").Append(value).Append("\r\n");
            }
            Field(HeaderType.From, m.From == null ? null : FormatAddress(m.From));
            Field(HeaderType.To, string.Join(", ", m.To.Select(FormatAddress)));
            Field(HeaderType.CC, string.Join(", ", m.CC.Select(FormatAddress)));
            Field(HeaderType.Subject, m.Subject == null ? null : EncodeWords(m.Subject));
            if (m.Date != DateTime.MinValue)
                Field(HeaderType.Date, FormatDate(m.Date, m.TimeZoneOffset));
            Field(HeaderType.MIMEVersion, "1.0");
            Field(HeaderType.ContentType, $"{(m.IsBodyHtml ? "text/html" : "text/plain")}; charset={encoding.WebName}");
            head.Append("\r\n");
            file.Write(Encoding.UTF8.GetBytes(head.ToString()));
            file.Write(body);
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
            // The head ends at the first empty line; a file without one is all head.
            int headEnd = data.Length, bodyStart = data.Length;
            for (int start = 0; start < data.Length;)
            {
                int end = Array.IndexOf(data, (byte)'\n', start);
                if (end < 0)
                    break;
                if (end == start || (end == start + 1 && data[start] == '\r'))
                {
                    headEnd = start;
                    bodyStart = end + 1;
                    break;
                }
                start = end + 1;
            }
            var m = new MailMessage();
            string head = Strict(null).GetString(data, 0, headEnd);
            foreach (string line in Folding.Replace(head, string.Empty).Split('\n'))
            {
                string field = line.TrimEnd('\r');
                if (field.Length == 0)
                    continue;
                int colon = field.IndexOf(':');
                if (colon <= 0)
                    throw new FormatException($"'{field}' is not a header field");
                HeaderType name = field.Substring(0, colon);
                if (Readers.TryGetValue(name, out Action<MailMessage, string> read))
                    read(m, field.Substring(colon + 1).Trim());
            }
            string body = Strict(m.BodyEncoding).GetString(data, bodyStart, data.Length - bodyStart);
            if (m.IsBodyHtml)
                m.HtmlBody = body;
            else
                m.Body = body;
            return m;
        }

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
