using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// The charsets of mail: every one .NET or its code pages know, and UTF-7, which .NET keeps off
    /// by name but mail still carries. One place, so that bodies, encoded words and names agree.
    /// </summary>
    internal static partial class Charsets
    {
        // When the library is loaded, before any text is read: what a charset decodes to must not
        // depend on which reader ran first in the process. The MIME library starts here too, while
        // its probes are answered without tables.
#pragma warning disable CA2255  // the library's own start: no type of it decodes text before this ran
        [ModuleInitializer]
        internal static void Register()
        {
            Encoding.RegisterProvider(CodePages.Instance);
            CodePages.Probing = true;
            try
            {
                RuntimeHelpers.RunClassConstructor(typeof(MimeKit.ParserOptions).TypeHandle);
            }
            finally
            {
                CodePages.Probing = false;
            }
        }
#pragma warning restore CA2255

        /// <summary>
        /// The runtime's code pages. At its start MimeKit asks for each of a dozen code pages whether it
        /// is there, and drops what it gets: making those encodings builds their tables, milliseconds at
        /// a process's first message that no text of it may need. While that start runs on this thread,
        /// the code pages of those questions are answered with a stand-in that refuses any use.
        /// </summary>
        private sealed class CodePages : EncodingProvider
        {
            internal static readonly CodePages Instance = new();
            [ThreadStatic] internal static bool Probing;

            // The code pages MimeKit asks about that the runtime's code pages hold (tests read text in each);
            // told by a pattern, as a search of an array of numbers loads the vector types its code uses.
            private static bool Probed(int codepage) =>
                codepage is 10000 or 10079 or 51949 or 950 or 936 or 51936 or 52936 or 54936 or 51932 or 932 or 50220;

            // Named out of line: the runtime maps the code pages' library when code that names it is
            // first run, and the charsets of most mail need none of its tables.
            private static EncodingProvider Real
            {
                [MethodImpl(MethodImplOptions.NoInlining)]
                get => CodePagesEncodingProvider.Instance;
            }

            // The runtime's own encodings of mail, which the code pages leave to it: asked, they would
            // first read their tables' index.
            private static bool Own(int codepage) => codepage is 20127 or 28591 or 65001;

            public override Encoding GetEncoding(int codepage) =>
                Own(codepage) ? null : Probing && Probed(codepage) ? Probe.Answer : Real.GetEncoding(codepage);

            public override Encoding GetEncoding(string name) => Real.GetEncoding(name);

            public override Encoding GetEncoding(int codepage, EncoderFallback encoderFallback,
                DecoderFallback decoderFallback) =>
                Own(codepage) ? null : Real.GetEncoding(codepage, encoderFallback, decoderFallback);

            public override Encoding GetEncoding(string name, EncoderFallback encoderFallback,
                DecoderFallback decoderFallback) =>
                Real.GetEncoding(name, encoderFallback, decoderFallback);

            public override IEnumerable<EncodingInfo> GetEncodings() => Real.GetEncodings();
        }

        // The answer to a probe: there is such an encoding. Kept and used, it fails loudly.
        private sealed class Probe : Encoding
        {
            internal static readonly Probe Answer = new();

            private static InvalidOperationException Used() =>
                new("a code page probe's answer was kept as an encoding: the MIME library's start has changed");

            public override int GetByteCount(char[] chars, int index, int count) => throw Used();
            public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex) =>
                throw Used();
            public override int GetCharCount(byte[] bytes, int index, int count) => throw Used();
            public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex) =>
                throw Used();
            public override int GetMaxByteCount(int charCount) => throw Used();
            public override int GetMaxCharCount(int byteCount) => throw Used();
        }

        private static bool IsUtf7(string name) =>
            name.Equals("utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("unicode-1-1-utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("unicode-2-0-utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("x-unicode-2-0-utf-7", StringComparison.OrdinalIgnoreCase) ||
            name.Equals("csunicode11utf7", StringComparison.OrdinalIgnoreCase);

        // Spellings of charset names that mail writes and .NET does not know, told without a look-up (in
        // ASCII digits: \d would take any script's, which no charset's name holds); Python's codecs take
        // the rest (CharsetNames.cs).
        [GeneratedRegex(@"^iso[-_ ]?8859[-_ ]?([0-9]{1,2})(?::[0-9]+)?$",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant)]
        private static partial Regex IsoName { get; }

        // Out of line: a pattern's first use maps its library, and compiling the code that names it does too.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static int IsoPartByPattern(string name) =>
            IsoName.Match(name) is { Success: true } iso
                ? int.Parse(iso.Groups[1].ValueSpan, System.Globalization.NumberStyles.None,
                    HeaderText.InvariantNumbers)
                : -1;

        // The part number of an ISO 8859 name as IsoName reads it, else -1: told by hand in an ASCII
        // name, as the names of mail are.
        private static int IsoPart(string name)
        {
            if (!Ascii.IsValid(name))
                return IsoPartByPattern(name);
            ReadOnlySpan<char> s = name.EndsWith('\n') ? name.AsSpan(0, name.Length - 1) : name;  // as $ ends it
            if (s.Length < 3 || !Ascii.EqualsIgnoreCase(s[..3], "iso"))
                return -1;
            s = Separated(s[3..]);
            if (!s.StartsWith("8859"))
                return -1;
            s = Separated(s[4..]);
            int digits = s.IndexOfAnyExceptInRange('0', '9') is int end and >= 0 ? end : s.Length;
            ReadOnlySpan<char> rest = s[digits..];
            if (digits is < 1 or > 2 ||
                rest.Length > 0 &&
                (rest.Length == 1 || rest[0] != ':' || rest[1..].IndexOfAnyExceptInRange('0', '9') >= 0))
                return -1;
            return int.Parse(s[..digits], System.Globalization.NumberStyles.None, HeaderText.InvariantNumbers);

            static ReadOnlySpan<char> Separated(ReadOnlySpan<char> s) =>
                s.Length > 0 && s[0] is '-' or '_' or ' ' ? s[1..] : s;
        }
        private static readonly Dictionary<string, string> Aliases = new(StringComparer.OrdinalIgnoreCase)
        {
            ["utf8"] = "utf-8", ["latin1"] = "iso-8859-1", ["latin-1"] = "iso-8859-1", ["latin-2"] = "iso-8859-2",
            ["ascii"] = "us-ascii", ["x-mac-roman"] = "macintosh",
        };

        // What was learnt of names, made when first asked: the charsets of most mail are told before,
        // and the library of concurrent collections is not mapped for them.
        private static class Learned
        {
            // The names other labels were found to go by, a few hundred kept: a look-up that fails costs
            // an exception.
            internal static readonly System.Collections.Concurrent.ConcurrentDictionary<string, string> Spellings =
                new(StringComparer.OrdinalIgnoreCase);

            // The charsets of encoded words by name, refusing bytes they cannot read; a few hundred
            // names are kept, so that a field of many words looks each up once.
            internal static readonly System.Collections.Concurrent.ConcurrentDictionary<string, Encoding> WordCharsets =
                new(StringComparer.OrdinalIgnoreCase);
        }

        /// <summary>
        /// The name a charset goes by here: as given, the name of the table that reads it as Python's codec
        /// does (CharsetCodecs.cs), or the canonical one of a spelling .NET lacks, mail's or else one
        /// Python's codecs read (a name .NET knows keeps its reading: where it differs from Python's codec
        /// outside a table's, it reads a larger charset, such as ks_c_5601-1987's Unified Hangul).
        /// </summary>
        public static string Canonical(string name)
        {
            string canonical = Aliases.TryGetValue(name, out string alias) ? alias
                : IsoPart(name) is int part and >= 0 ? "iso-8859-" + part
                : name.StartsWith("cp125", StringComparison.OrdinalIgnoreCase) && name.Length == 6 &&
                  char.IsAsciiDigit(name[5]) ? "windows-125" + name[5]
                : null;
            if (canonical != null)
                return CommonCodePage(canonical) != 0 ? canonical : Tabled(canonical) ?? canonical;
            if (CommonCodePage(name) != 0 || IsUtf7(name))
                return name;
            return Learnt(name);
        }

        // The name of the table that reads a label, else null. Labels of EUC-KR that the runtime reads as
        // Unified Hangul (code page 949, whose reading of EUC-KR's two-byte text is Python's) keep it:
        // mail of Windows writes that larger charset's text under them.
        private static string Tabled(string name)
        {
            string table = CodecTable.Name(name);
            return table == "euc-kr" && !name.Equals(table, StringComparison.OrdinalIgnoreCase) &&
                   DotnetCodePage(name) == 949 ? null : table;
        }

        // Out of line: the code that names the learnt spellings maps their library when it is first run.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static string Learnt(string name)
        {
            if (Learned.Spellings.TryGetValue(name, out string known))
                return known;
            string canonical = Tabled(name) ?? (DotnetKnows(name) ? name : PythonName(name) ?? name);
            if (Learned.Spellings.Count < 256)
                Learned.Spellings.TryAdd(name, canonical);
            return canonical;
        }

        private static bool DotnetKnows(string name) => DotnetCodePage(name) != 0;

        // The code page the runtime reads a name in, else 0.
        private static int DotnetCodePage(string name)
        {
            try
            {
                return Encoding.GetEncoding(name).CodePage;
            }
            catch (ArgumentException)
            {
                return 0;
            }
            catch (NotSupportedException)
            {
                return 0;
            }
        }

        /// <summary>The encoding of a charset name with the fallbacks given; null when none has the name.</summary>
        public static Encoding Find(string name, EncoderFallback encoderFallback, DecoderFallback decoderFallback)
        {
            name = name?.Trim().Trim('"');
            if (string.IsNullOrEmpty(name))
                return null;
            name = Canonical(name);
            if (CodecTable.Find(name, encoderFallback, decoderFallback) is Encoding table)
                return table;
            if (name.Equals(SignedUtf8.Label, StringComparison.OrdinalIgnoreCase))
                return new SignedUtf8(encoderFallback, decoderFallback);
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
                // The charsets of most mail by number: the runtime's look-up by name lowers the name
                // with the culture's casing, which loads the globalization library first.
                int common = CommonCodePage(name);
                return common != 0 ? Encoding.GetEncoding(common, encoderFallback, decoderFallback)
                    : Encoding.GetEncoding(name, encoderFallback, decoderFallback);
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
        /// The code page of UTF-8, US-ASCII or ISO 8859-1 named as themselves (quotes and blanks at the
        /// ends passed by), the charsets of most mail, told without making their encodings; else 0.
        /// </summary>
        public static int CommonCodePage(string name)
        {
            ReadOnlySpan<char> text = name.AsSpan().Trim().Trim('"');
            return text.Equals("utf-8", StringComparison.OrdinalIgnoreCase) ? 65001
                : text.Equals("us-ascii", StringComparison.OrdinalIgnoreCase) ? 20127
                : text.Equals("iso-8859-1", StringComparison.OrdinalIgnoreCase) ? 28591 : 0;
        }

        /// <summary>
        /// The charset name to write for text in the encoding: its web name, but for Thai text the
        /// standard's name where the bytes are those of TIS-620 or ISO 8859-11, which every reader knows,
        /// and for Chinese text of code page 936 "gbk" but where GB 2312 reads the bytes alike (the code
        /// page goes by GB 2312's name, whose codec reads fewer characters, a few of them otherwise).
        /// </summary>
        public static string Label(Encoding encoding, ReadOnlySpan<byte> content)
        {
            // The names of the encodings most text is in, which WebName would look up with the
            // display names of the runtime's resources (the culture and its tables loaded first).
            if (encoding is UTF8Encoding)
                return "utf-8";
            if (encoding is ASCIIEncoding)
                return "us-ascii";
            if (encoding.CodePage == 936)
                return Gb2312.Reads(encoding, content) ? "gb2312" : "gbk";
            if (encoding.CodePage != 874 || content.IndexOfAnyInRange((byte)0x80, (byte)0x9F) >= 0)
                return encoding.WebName;
            return content.IndexOf((byte)0xA0) >= 0 ? "iso-8859-11" : "tis-620";
        }

        // GB 2312 as its readers read it (the runtime's code page 20936 reads it as Python's codec does),
        // made when text of code page 936 is first labelled.
        private static class Gb2312
        {
            private static readonly Encoding Strict =
                Encoding.GetEncoding(20936, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);

            // Whether GB 2312 reads the bytes of code page 936 as the same text.
            internal static bool Reads(Encoding cp936, ReadOnlySpan<byte> content)
            {
                if (content.IndexOfAnyInRange((byte)0x80, (byte)0xFF) < 0)
                    return true;
                try
                {
                    return Strict.GetString(content) == cp936.GetString(content);
                }
                catch (DecoderFallbackException)
                {
                    return false;
                }
            }
        }

        /// <summary>An encoding that refuses what it cannot hold; a name no encoding has is an error.</summary>
        public static Encoding Strict(string name) =>
            Find(name, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback)
            ?? throw new ArgumentException($"'{name}' is no charset that the library knows");

        public static bool Known(string name) =>
            Find(name, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback) != null;

        /// <summary>The text of the bytes; a byte-order mark of
        /// UTF-16 or UTF-32 says the order and is no text.</summary>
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
            if (encoding is SignedUtf8 && s.StartsWith(SignedUtf8.Signature))
                return encoding.GetString(content, 3, content.Length - 3);  // the mark's three bytes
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

        /// <summary>
        /// A head field's bytes as UTF-8 where they hold 8-bit text that is no UTF-8 and that the charset
        /// (the body's, as readers guess) reads whole; else as they stand, for the parser's own guess.
        /// A multi-byte charset is read over the whole field: the later bytes of a character may be
        /// ASCII ('\\', '@', letters), which read alone would split the text or end a name.
        /// </summary>
        public static byte[] HeadText(byte[] raw, Encoding charset)
        {
            if (charset == null || charset is UTF8Encoding ||
                raw.AsSpan().IndexOfAnyInRange((byte)0x80, (byte)0xFF) < 0 ||
                System.Text.Unicode.Utf8.IsValid(raw))
                return raw;
            var strict = (Encoding)charset.Clone();
            strict.DecoderFallback = DecoderFallback.ExceptionFallback;
            try
            {
                return Encoding.UTF8.GetBytes(strict.GetString(raw));
            }
            catch (DecoderFallbackException)
            {
                return raw;
            }
        }

        // An encoded word as Python's email finds one: its text runs to the first "?=", blanks and
        // folds within it too.
        [GeneratedRegex(@"=\?([^?*\s]+)(?:\*[^?]*)?\?([bBqQ])\?([^?]*)\?=", RegexOptions.CultureInvariant)]
        private static partial Regex OwnWord { get; }

        [GeneratedRegex(@"^(utf-7|unicode-1-1-utf-7|utf-16(le|be)?|utf-32(le|be)?|unicode(fffe)?)$",
                        RegexOptions.IgnoreCase | RegexOptions.CultureInvariant)]
        private static partial Regex ParserMisreads { get; }

        // A charset of an encoded word that the MIME parser would not decode as readers do: one whose
        // byte-order marks or runs it reads otherwise, a spelling or a table of ours.
        private static bool OwnCharset(string name) =>
            ParserMisreads.IsMatch(name) || !Canonical(name).Equals(name, StringComparison.OrdinalIgnoreCase) ||
            CodecTable.IsName(name) || name.Equals(SignedUtf8.Label, StringComparison.OrdinalIgnoreCase);

        // Encoded words that the MIME parser would read otherwise than Python's email reads them, turned
        // into UTF-8 words of the text Python reads; the others stay as they stand. Words with nothing but
        // blanks and folds between them are one run, which Python reads as one text: the blanks go, and
        // the bytes that no word's charset reads are read together as UTF-8 (so that a character split
        // between two words reads whole). Raw 8-bit bytes inside a word are bytes of its charset.
        public static byte[] PlainWords(byte[] raw)
        {
            if (raw.AsSpan().IndexOf("=?"u8) < 0)
                return raw;
            string text = Encoding.Latin1.GetString(raw);  // one char a byte, so the rest stays as it was
            MatchCollection words = OwnWord.Matches(text);
            StringBuilder fixedUp = null;
            int at = 0;
            for (int first = 0; first < words.Count;)
            {
                int last = first;
                while (last + 1 < words.Count &&
                    Blank(text, words[last].Index + words[last].Length, words[last + 1].Index))
                    last++;
                var read = new List<byte>();
                bool clean = true;
                for (int i = first; i <= last; i++)
                {
                    Match m = words[i];
                    string charset = m.Groups[1].Value,
                        unfolded = m.Groups[3].Value.Replace("\r", "").Replace("\n", "");
                    (byte[] bytes, bool proper) = WordBytes(charset, m.Groups[2].Value[0], unfolded);
                    read.AddRange(bytes);
                    // A word in its proper form, in a charset the parser reads as readers do, reads as written.
                    clean &= proper && !OwnCharset(charset);
                }
                int start = words[first].Index, end = words[last].Index + words[last].Length;
                if (!clean)
                {
                    fixedUp ??= new StringBuilder(text.Length);
                    fixedUp.Append(text, at, start - at).Append("=?utf-8?B?")
                           .Append(Convert.ToBase64String(
                               Encoding.UTF8.GetBytes(Utf8Lenient.GetString(read.ToArray()))))
                           .Append("?=");
                    at = end;
                }
                first = last + 1;
            }
            return fixedUp == null ? raw
                : Encoding.Latin1.GetBytes(fixedUp.Append(text, at, text.Length - at).ToString());
        }

        // Whether the text between two words is blanks and folds only (or nothing).
        private static bool Blank(string text, int from, int to) =>
            text.AsSpan(from, to - from).IndexOfAnyExcept(" \t\r\n") < 0;

        /// <summary>
        /// The text of an encoded word as Python's email reads it, as UTF-8 bytes: B text with its padding
        /// mended, else without its stray characters, else the text itself when it holds no whole byte; in
        /// Q text an '=' without two hex digits is itself, and a raw 8-bit byte is a byte of the charset.
        /// Bytes of an unknown charset, and bytes the charset cannot read, stand as they are (Python reads
        /// them as UTF-8, with their neighbours, U+FFFD where they are none). Proper when the word is in its
        /// proper form (RFC 2047 4) and its charset reads its bytes.
        /// </summary>
        private static (byte[] Read, bool Proper) WordBytes(string charset, char form, string text)
        {
            (byte[] bytes, bool proper) = char.ToUpperInvariant(form) == 'B' ? BDecode(text)
                : (QDecode(text, lenient: true), !ImproperQ.IsMatch(text));
            proper &= !text.AsSpan().ContainsAnyInRange('\u0080', '\u00FF');  // RFC 2047 5: printable ASCII only
            Encoding e = WordCharset(charset.Split('*')[0]);
            if (e == null)
                return (bytes, false);
            try
            {
                return (Encoding.UTF8.GetBytes(Text(bytes, e)), proper);
            }
            catch (DecoderFallbackException)
            {
                return (Unreadable(bytes, charset.Split('*')[0]), false);
            }
        }

        private static readonly Encoding Utf8Lenient = new UTF8Encoding(false, false);

        // Q text that is not as RFC 2047 writes it: a blank, or an '=' without two hex digits after it.
        [GeneratedRegex(@"\s|=(?![0-9A-Fa-f]{2})", RegexOptions.CultureInvariant)]
        private static partial Regex ImproperQ { get; }

        private static Encoding WordCharset(string name)
        {
            if (Learned.WordCharsets.TryGetValue(name, out Encoding known))
                return known;
            Encoding e = Find(name, EncoderFallback.ReplacementFallback, DecoderFallback.ExceptionFallback);
            if (Learned.WordCharsets.Count < 256)
                Learned.WordCharsets.TryAdd(name, e);
            return e;
        }

        // Bytes the charset cannot read all through: what it reads stands as its UTF-8, the bytes it
        // cannot read as they are (as Python's email holds them, escaped, until it reads them as UTF-8).
        private static byte[] Unreadable(byte[] bytes, string charset)
        {
            var unread = new UnreadBytes();
            Encoding e = Find(charset, EncoderFallback.ReplacementFallback, unread);
            e.GetCharCount(bytes);
            var mixed = new List<byte>(bytes.Length * 2);
            int at = 0;
            foreach ((int start, int length) in unread.Runs)
            {
                if (start < at || start + length > bytes.Length)
                    return bytes;  // runs not in order: the bytes alone
                mixed.AddRange(Encoding.UTF8.GetBytes(e.GetString(bytes, at, start - at)));
                mixed.AddRange(bytes.AsSpan(start, length).ToArray());
                at = start + length;
            }
            mixed.AddRange(Encoding.UTF8.GetBytes(e.GetString(bytes, at, bytes.Length - at)));
            return mixed.ToArray();
        }

        // A decoder fallback that puts nothing for the bytes it is given and notes where they stand.
        private sealed class UnreadBytes : DecoderFallback
        {
            internal readonly List<(int Start, int Length)> Runs = new();

            public override int MaxCharCount => 0;

            public override DecoderFallbackBuffer CreateFallbackBuffer() => new Buffer(Runs);

            private sealed class Buffer : DecoderFallbackBuffer
            {
                private readonly List<(int Start, int Length)> _runs;

                public Buffer(List<(int Start, int Length)> runs) => _runs = runs;

                public override bool Fallback(byte[] bytesUnknown, int index)
                {
                    _runs.Add((index, bytesUnknown.Length));
                    return false;
                }

                public override char GetNextChar() => '\0';

                public override bool MovePrevious() => false;

                public override int Remaining => 0;
            }
        }

        // The bytes of a "B" word's text as Python's email reads it: padded to whole quanta, else read
        // past stray characters, else with padding added past them; the text itself when none of these
        // gives bytes (its length is one more than a multiple of four).
        private static (byte[] Bytes, bool Clean) BDecode(string text)
        {
            var proper = new byte[text.Length / 4 * 3];
            if (!text.AsSpan().ContainsAny(" \t\r\n") && Convert.TryFromBase64String(text, proper, out int n))
                return (proper[..n], true);
            int odd = text.Length % 4;
            if (Base64(odd == 0 ? text : text + "==="[..(4 - odd)], strict: true) is byte[] padded)
                return (padded, false);
            if ((Base64(text, strict: false) ?? Base64(text + "==", strict: false)) is byte[] read)
                return (read, false);
            return (Encoding.Latin1.GetBytes(text), false);
        }

        // Base64 as Python's binascii reads it: strict refuses stray characters, padding at the start or
        // amid the data, and data after it; lenient drops stray characters and stops at the padding of
        // a quantum. Null where the data ends amid a quantum.
        private static byte[] Base64(string text, bool strict)
        {
            if (strict && text.Length > 0 && text[0] == '=')
                return null;
            var bytes = new List<byte>(text.Length * 3 / 4);
            int quad = 0, pads = 0, left = 0;
            bool padding = false;
            for (int i = 0; i < text.Length; i++)
            {
                char c = text[i];
                if (c == '=')
                {
                    padding = true;
                    if (quad >= 2 && quad + ++pads >= 4)
                        return strict && i + 1 < text.Length ? null : bytes.ToArray();
                    continue;
                }
                int digit = c < 0x80 ? Base64Digits.IndexOf(c) : -1;
                if (digit < 0)
                {
                    if (strict)
                        return null;
                    continue;
                }
                if (strict && padding)
                    return null;
                pads = 0;
                switch (quad)
                {
                    case 0:
                        left = digit;
                        break;
                    case 1:
                        bytes.Add((byte)((left << 2) | (digit >> 4)));
                        left = digit & 0x0F;
                        break;
                    case 2:
                        bytes.Add((byte)((left << 4) | (digit >> 2)));
                        left = digit & 0x03;
                        break;
                    default:
                        bytes.Add((byte)((left << 6) | digit));
                        break;
                }
                quad = (quad + 1) % 4;
            }
            return quad == 0 ? bytes.ToArray() : null;
        }

        // The bytes of a "Q" encoded word's text (RFC 2047 4.2). An '=' and two characters that are no
        // hex digits are a FormatException, or, lenient, the '=' is itself (as Python's email reads it).
        internal static byte[] QDecode(string text, bool lenient = false)
        {
            var bytes = new List<byte>(text.Length);
            for (int i = 0; i < text.Length; i++)
            {
                if (text[i] == '_')
                    bytes.Add((byte)' ');
                else if (text[i] == '=' && i + 2 < text.Length &&
                         (!lenient || char.IsAsciiHexDigit(text[i + 1]) && char.IsAsciiHexDigit(text[i + 2])))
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
