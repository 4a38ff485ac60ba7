using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using MimeKit;
using MimeKit.Utils;

namespace Orvane.Email.Messages
{
    /// <summary>The header texts that the model writes itself, so that they read back as they were.</summary>
    internal static class HeaderText
    {
        /// <summary>
        /// The invariant culture's numbers (their defaults) without that culture, whose number formats
        /// are made from data that loads the globalization library first.
        /// </summary>
        internal static readonly NumberFormatInfo InvariantNumbers = NumberFormatInfo.ReadOnly(new NumberFormatInfo());

        /// <summary>The text of a quoted string: a backslash stands
        /// for the character after it, but a line end.</summary>
        internal static string Unescaped(string quoted)
        {
            if (quoted.IndexOf('\\') < 0)
                return quoted;
            var text = new StringBuilder(quoted.Length);
            for (int i = 0; i < quoted.Length; i++)
                text.Append(quoted[i] == '\\' && i + 1 < quoted.Length && quoted[i + 1] != '\n' ? quoted[++i]
                    : quoted[i]);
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
        // like an encoded word. Encoded words given as the text are that text's (the headers decode
        // them) and stand as given.
        private static bool NeedsEncoding(string text, bool words = false) =>
            text.Length > 0 && (text.Any(c => (c < ' ' && c != '\t') || c > '~') ||
                                text.Contains("=?") && !(words && Mime.EncodedWords.WordsOnly(text)) ||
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
            new[] { "ARC-", "Resent-", "List-",
                "Content-" }.Any(p => field.StartsWith(p, StringComparison.OrdinalIgnoreCase));

        /// <summary>
        /// A field added through the headers: text that plain ASCII cannot carry in encoded words where
        /// the field is text, any other value as it stands, folded at its whitespace within 998 octets.
        /// A structured field is never encoded: one with a line break, a control or a run without
        /// whitespace too long for a line is refused. With words (a value of the headers), encoded words
        /// in it stand as given.
        /// </summary>
        public static Header Field(string field, string value, string what = null, bool words = false)
        {
            Checked(what ?? $"field '{field}'", value);
            bool structured = IsStructured(field);
            if (!structured && NeedsEncoding(value, words))
                return Raw(field, EncodedWords(value));
            if (value.Any(c => (c < ' ' && c != '\t') || c == '\x7f'))
                throw new FormatException($"the field '{field}' holds a line break or control and cannot be written");
            string folded = Fold(field.Length + 1, value);
            if (folded.Split("\r\n").Select((line, i) => line.Length + (i == 0 ? field.Length + 2 : 0)).Max() <=
                MaxLine)
                return Raw(field, " " + folded, folded: true);
            if (!structured)
                return Raw(field, EncodedWords(value));
            throw new FormatException(
                $"the field '{field}' holds a run of more than {MaxLine} characters without whitespace, " +
                "which no line can carry");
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

        /// <summary>A field with its text as written (ASCII), folded
        /// at its whitespace unless it is folded already.</summary>
        public static Header Raw(string field, string text, bool folded = false)
        {
            if (!folded)
                text = " " + Fold(field.Length + 1, text);
            // A placeholder that MimeKit takes for any field (it checks a content type's form), then the text.
            var header = new Header(field,
                field.Equals("Content-Type", StringComparison.OrdinalIgnoreCase) ? "x/x" : "x");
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

        private static string Word(string text) =>
            $"=?utf-8?B?{Convert.ToBase64String(Encoding.UTF8.GetBytes(text))}?=";

        /// <summary>A field's text as a reader shows it: unfolded,
        /// without the space after the colon, words decoded.</summary>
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
                text.Append(b > ' ' && b < 0x7F && "\"<>\\^`{|}".IndexOf((char)b) < 0 ? ((char)b).ToString()
                    : "%" + b.ToString("X2"));
            return Raw(field, text.ToString());
        }

        // ---- file names --------------------------------------------------------------------

        /// <summary>A part's file name as given, spaces at its ends too: the disposition's, else the type's.</summary>
        public static string FileName(MimeEntity entity) =>
            entity.ContentDisposition != null &&
                entity.ContentDisposition.Parameters.TryGetValue("filename", out string name) ||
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
