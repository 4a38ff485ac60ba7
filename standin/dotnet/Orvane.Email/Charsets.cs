using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email
{
    /// <summary>
    /// The charsets of mail: every one .NET or its code pages know, and UTF-7, which .NET keeps off
    /// by name but mail still carries. One place, so that bodies, encoded words and names agree.
    /// </summary>
    internal static partial class Charsets
    {
        // When the library is loaded, before any text is read: what a charset decodes to must not
        // depend on which reader ran first in the process.
#pragma warning disable CA2255  // the library's own start: no type of it decodes text before this ran
        [ModuleInitializer]
        internal static void Register() => Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
#pragma warning restore CA2255

        private static bool IsUtf7(string name) =>
            name.Equals("utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("unicode-1-1-utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("unicode-2-0-utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("x-unicode-2-0-utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("csunicode11utf7", StringComparison.OrdinalIgnoreCase);

        // Spellings of charset names that Python's codecs and mail readers take and .NET does not.
        [GeneratedRegex(@"^iso[-_ ]?8859[-_ ]?(\d{1,2})(?::\d+)?$", RegexOptions.IgnoreCase | RegexOptions.CultureInvariant)]
        private static partial Regex IsoName { get; }
        private static readonly Dictionary<string, string> Aliases = new(StringComparer.OrdinalIgnoreCase)
        {
            ["utf8"] = "utf-8", ["utf_8"] = "utf-8", ["u8"] = "utf-8", ["cp65001"] = "utf-8",
            ["utf16"] = "utf-16", ["utf_16"] = "utf-16", ["utf32"] = "utf-32", ["utf_32"] = "utf-32",
            ["latin1"] = "iso-8859-1", ["latin-1"] = "iso-8859-1", ["l1"] = "iso-8859-1",
            ["latin2"] = "iso-8859-2", ["latin-2"] = "iso-8859-2", ["ascii"] = "us-ascii",
            ["latin6"] = "iso-8859-10", ["l6"] = "iso-8859-10", ["latin8"] = "iso-8859-14", ["l8"] = "iso-8859-14",
            ["latin10"] = "iso-8859-16", ["l10"] = "iso-8859-16",
            ["mac-roman"] = "macintosh", ["macroman"] = "macintosh", ["mac_roman"] = "macintosh", ["x-mac-roman"] = "macintosh",
            ["tis620"] = "tis-620", ["cp874"] = "windows-874",
        };

        /// <summary>The name a charset goes by here: as given, or the canonical one of a spelling .NET lacks.</summary>
        public static string Canonical(string name)
        {
            if (Aliases.TryGetValue(name, out string alias))
                return alias;
            if (IsoName.Match(name) is { Success: true } iso)
                return "iso-8859-" + int.Parse(iso.Groups[1].Value, System.Globalization.CultureInfo.InvariantCulture);
            if (name.StartsWith("cp125", StringComparison.OrdinalIgnoreCase) && name.Length == 6 && char.IsAsciiDigit(name[5]))
                return "windows-125" + name[5];
            return name;
        }

        /// <summary>The encoding of a charset name with the fallbacks given; null when none has the name.</summary>
        public static Encoding Find(string name, EncoderFallback encoderFallback, DecoderFallback decoderFallback)
        {
            name = name?.Trim().Trim('"');
            if (string.IsNullOrEmpty(name))
                return null;
            name = Canonical(name);
            if (TableEncoding.Find(name, encoderFallback, decoderFallback) is Encoding table)
                return table;
            if (IsUtf7(name))
            {
#pragma warning disable SYSLIB0001  // read as mail readers read it; the name lookup refuses it
                var utf7 = (Encoding)new UTF7Encoding().Clone();
#pragma warning restore SYSLIB0001
                utf7.EncoderFallback = encoderFallback;
                utf7.DecoderFallback = decoderFallback;
                return utf7;
            }
            try
            {
                return Encoding.GetEncoding(name, encoderFallback, decoderFallback);
            }
            catch (ArgumentException)
            {
                return null;
            }
            catch (NotSupportedException)
            {
                return null;
            }
        }

        /// <summary>
        /// The charset name to write for text in the encoding: its web name, but for Thai text the
        /// standard's name where the bytes are those of TIS-620 or ISO 8859-11, which every reader knows.
        /// </summary>
        public static string Label(Encoding encoding, ReadOnlySpan<byte> content)
        {
            if (encoding.CodePage != 874 || content.IndexOfAnyInRange((byte)0x80, (byte)0x9F) >= 0)
                return encoding.WebName;
            return content.IndexOf((byte)0xA0) >= 0 ? "iso-8859-11" : "tis-620";
        }

        /// <summary>An encoding that refuses what it cannot hold; a name no encoding has is an error.</summary>
        public static Encoding Strict(string name) =>
            Find(name, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback)
            ?? throw new ArgumentException($"'{name}' is no charset that the library knows");

        public static bool Known(string name) => Find(name, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback) != null;

        /// <summary>The text of the bytes; a byte-order mark of UTF-16 or UTF-32 says the order and is no text.</summary>
        public static string Text(byte[] content, Encoding encoding)
        {
            ReadOnlySpan<byte> s = content;
            if (encoding is UTF32Encoding or UnicodeEncoding)
            {
                bool wide = encoding is UTF32Encoding;
                Encoding ordered = null;
                int mark = 0;
                if (wide && s.StartsWith(new byte[] { 0xFF, 0xFE, 0, 0 }))
                    (ordered, mark) = (new UTF32Encoding(false, false), 4);
                else if (wide && s.StartsWith(new byte[] { 0, 0, 0xFE, 0xFF }))
                    (ordered, mark) = (new UTF32Encoding(true, false), 4);
                else if (!wide && s.StartsWith(new byte[] { 0xFF, 0xFE }))
                    (ordered, mark) = (new UnicodeEncoding(false, false), 2);
                else if (!wide && s.StartsWith(new byte[] { 0xFE, 0xFF }))
                    (ordered, mark) = (new UnicodeEncoding(true, false), 2);
                if (ordered != null)
                {
                    ordered = (Encoding)ordered.Clone();
                    ordered.DecoderFallback = encoding.DecoderFallback;
                    return ordered.GetString(content, mark, content.Length - mark);
                }
            }
            if (encoding is UTF7Encoding)
                return Utf7(content);
            return encoding.GetString(content);
        }

        private const string Base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

        // UTF-7 as RFC 2152 reads it: a run of base64 after '+' ends at the first other character, which
        // is text unless it is '-'. (The runtime's decoder loses that character after some runs.)
        private static string Utf7(byte[] content)
        {
            var text = new StringBuilder(content.Length);
            for (int i = 0; i < content.Length; i++)
            {
                byte b = content[i];
                if (b != '+')
                {
                    text.Append(b < 0x80 ? (char)b : '\uFFFD');
                    continue;
                }
                if (i + 1 < content.Length && content[i + 1] == '-')
                {
                    text.Append('+');
                    i++;
                    continue;
                }
                int bits = 0, count = 0;
                int j = i + 1;
                for (; j < content.Length; j++)
                {
                    int digit = content[j] < 0x80 ? Base64Digits.IndexOf((char)content[j]) : -1;
                    if (digit < 0)
                        break;
                    bits = (bits << 6) | digit;
                    count += 6;
                    if (count >= 16)
                    {
                        count -= 16;
                        text.Append((char)((bits >> count) & 0xFFFF));
                    }
                }
                i = j < content.Length && content[j] == '-' ? j : j - 1;
            }
            return text.ToString();
        }

        // Encoded words in charsets whose decoding the MIME parser does not do as readers do (UTF-7,
        // and UTF-16 or UTF-32 with their byte-order marks), turned into UTF-8 words of the same text.
        [GeneratedRegex(@"=\?([^?*\s]+)(?:\*[^?]*)?\?([bBqQ])\?([^?\s]*)\?=", RegexOptions.CultureInvariant)]
        private static partial Regex OwnWord { get; }

        [GeneratedRegex(@"^(utf-7|unicode-1-1-utf-7|utf-16(le|be)?|utf-32(le|be)?|unicode(fffe)?)$",
                        RegexOptions.IgnoreCase | RegexOptions.CultureInvariant)]
        private static partial Regex ParserMisreads { get; }

        // A charset of an encoded word that the MIME parser would not decode as readers do: one whose
        // byte-order marks or runs it reads otherwise, a spelling or a table of ours.
        private static bool OwnCharset(string name) =>
            ParserMisreads.IsMatch(name) || !Canonical(name).Equals(name, StringComparison.OrdinalIgnoreCase) ||
            TableEncoding.Has(name);

        public static byte[] PlainWords(byte[] raw)
        {
            string text = Encoding.Latin1.GetString(raw);  // one char a byte, so the rest stays as it was
            if (text.IndexOf("=?", StringComparison.Ordinal) < 0)
                return raw;
            string fixedUp = OwnWord.Replace(text, m =>
            {
                if (!OwnCharset(m.Groups[1].Value))
                    return m.Value;
                Encoding e = Find(m.Groups[1].Value, EncoderFallback.ReplacementFallback, DecoderFallback.ReplacementFallback);
                byte[] bytes;
                try
                {
                    bytes = char.ToUpperInvariant(m.Groups[2].Value[0]) == 'B'
                        ? Convert.FromBase64String(m.Groups[3].Value)
                        : QDecode(m.Groups[3].Value);
                }
                catch (FormatException)
                {
                    return m.Value;  // as it stands, as readers leave a word they cannot read
                }
                return e == null ? m.Value : "=?utf-8?B?" + Convert.ToBase64String(Encoding.UTF8.GetBytes(Text(bytes, e))) + "?=";
            });
            return ReferenceEquals(fixedUp, text) ? raw : Encoding.Latin1.GetBytes(fixedUp);
        }

        // The bytes of a "Q" encoded word's text (RFC 2047 4.2).
        internal static byte[] QDecode(string text)
        {
            var bytes = new System.Collections.Generic.List<byte>(text.Length);
            for (int i = 0; i < text.Length; i++)
            {
                if (text[i] == '_')
                    bytes.Add((byte)' ');
                else if (text[i] == '=' && i + 2 < text.Length)
                {
                    bytes.Add(Convert.ToByte(text.Substring(i + 1, 2), 16));
                    i += 2;
                }
                else
                    bytes.Add((byte)text[i]);
            }
            return bytes.ToArray();
        }
    }
}
