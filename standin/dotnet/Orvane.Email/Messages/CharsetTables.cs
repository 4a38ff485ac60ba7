using System;
using System.Collections.Generic;
using System.Text;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// Single-byte charsets of mail that .NET has no code page for, as Python's codecs decode them:
    /// ISO 8859-10, -14 and -16 (the C1 range as it stands) and Mac Roman.
    /// </summary>
    internal sealed class TableEncoding : Encoding
    {
        private static readonly Dictionary<string, (string Name, int From, string Upper)> Tables =
            new(StringComparer.OrdinalIgnoreCase)
            {
                ["iso-8859-10"] = ("iso-8859-10", 0xA0, Latin6),
                ["iso-8859-14"] = ("iso-8859-14", 0xA0, Latin8),
                ["iso-8859-16"] = ("iso-8859-16", 0xA0, Latin10),
                ["macintosh"] = ("macintosh", 0x80, MacRoman),
            };

        private const string Latin6 =
                "\u00A0\u0104\u0112\u0122\u012A\u0128\u0136\u00A7\u013B\u0110\u0160\u0166\u017D\u00AD\u016A\u014A" +
                "\u00B0\u0105\u0113\u0123\u012B\u0129\u0137\u00B7\u013C\u0111\u0161\u0167\u017E\u2015\u016B\u014B" +
                "\u0100\u00C1\u00C2\u00C3\u00C4\u00C5\u00C6\u012E\u010C\u00C9\u0118\u00CB\u0116\u00CD\u00CE\u00CF" +
                "\u00D0\u0145\u014C\u00D3\u00D4\u00D5\u00D6\u0168\u00D8\u0172\u00DA\u00DB\u00DC\u00DD\u00DE\u00DF" +
                "\u0101\u00E1\u00E2\u00E3\u00E4\u00E5\u00E6\u012F\u010D\u00E9\u0119\u00EB\u0117\u00ED\u00EE\u00EF" +
                "\u00F0\u0146\u014D\u00F3\u00F4\u00F5\u00F6\u0169\u00F8\u0173\u00FA\u00FB\u00FC\u00FD\u00FE\u0138";

        private const string Latin8 =
                "\u00A0\u1E02\u1E03\u00A3\u010A\u010B\u1E0A\u00A7\u1E80\u00A9\u1E82\u1E0B\u1EF2\u00AD\u00AE\u0178" +
                "\u1E1E\u1E1F\u0120\u0121\u1E40\u1E41\u00B6\u1E56\u1E81\u1E57\u1E83\u1E60\u1EF3\u1E84\u1E85\u1E61" +
                "\u00C0\u00C1\u00C2\u00C3\u00C4\u00C5\u00C6\u00C7\u00C8\u00C9\u00CA\u00CB\u00CC\u00CD\u00CE\u00CF" +
                "\u0174\u00D1\u00D2\u00D3\u00D4\u00D5\u00D6\u1E6A\u00D8\u00D9\u00DA\u00DB\u00DC\u00DD\u0176\u00DF" +
                "\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u00E6\u00E7\u00E8\u00E9\u00EA\u00EB\u00EC\u00ED\u00EE\u00EF" +
                "\u0175\u00F1\u00F2\u00F3\u00F4\u00F5\u00F6\u1E6B\u00F8\u00F9\u00FA\u00FB\u00FC\u00FD\u0177\u00FF";

        private const string Latin10 =
                "\u00A0\u0104\u0105\u0141\u20AC\u201E\u0160\u00A7\u0161\u00A9\u0218\u00AB\u0179\u00AD\u017A\u017B" +
                "\u00B0\u00B1\u010C\u0142\u017D\u201D\u00B6\u00B7\u017E\u010D\u0219\u00BB\u0152\u0153\u0178\u017C" +
                "\u00C0\u00C1\u00C2\u0102\u00C4\u0106\u00C6\u00C7\u00C8\u00C9\u00CA\u00CB\u00CC\u00CD\u00CE\u00CF" +
                "\u0110\u0143\u00D2\u00D3\u00D4\u0150\u00D6\u015A\u0170\u00D9\u00DA\u00DB\u00DC\u0118\u021A\u00DF" +
                "\u00E0\u00E1\u00E2\u0103\u00E4\u0107\u00E6\u00E7\u00E8\u00E9\u00EA\u00EB\u00EC\u00ED\u00EE\u00EF" +
                "\u0111\u0144\u00F2\u00F3\u00F4\u0151\u00F6\u015B\u0171\u00F9\u00FA\u00FB\u00FC\u0119\u021B\u00FF";

        private const string MacRoman =
                "\u00C4\u00C5\u00C7\u00C9\u00D1\u00D6\u00DC\u00E1\u00E0\u00E2\u00E4\u00E3\u00E5\u00E7\u00E9\u00E8" +
                "\u00EA\u00EB\u00ED\u00EC\u00EE\u00EF\u00F1\u00F3\u00F2\u00F4\u00F6\u00F5\u00FA\u00F9\u00FB\u00FC" +
                "\u2020\u00B0\u00A2\u00A3\u00A7\u2022\u00B6\u00DF\u00AE\u00A9\u2122\u00B4\u00A8\u2260\u00C6\u00D8" +
                "\u221E\u00B1\u2264\u2265\u00A5\u00B5\u2202\u2211\u220F\u03C0\u222B\u00AA\u00BA\u03A9\u00E6\u00F8" +
                "\u00BF\u00A1\u00AC\u221A\u0192\u2248\u2206\u00AB\u00BB\u2026\u00A0\u00C0\u00C3\u00D5\u0152\u0153" +
                "\u2013\u2014\u201C\u201D\u2018\u2019\u00F7\u25CA\u00FF\u0178\u2044\u20AC\u2039\u203A\uFB01\uFB02" +
                "\u2021\u00B7\u201A\u201E\u2030\u00C2\u00CA\u00C1\u00CB\u00C8\u00CD\u00CE\u00CF\u00CC\u00D3\u00D4" +
                "\uF8FF\u00D2\u00DA\u00DB\u00D9\u0131\u02C6\u02DC\u00AF\u02D8\u02D9\u02DA\u00B8\u02DD\u02DB\u02C7";

        private readonly string _name;
        private readonly char[] _chars = new char[256];
        private readonly Dictionary<char, byte> _bytes = new();

        private TableEncoding(string name, int from, string upper, EncoderFallback encoderFallback,
                              DecoderFallback decoderFallback) : base(0, encoderFallback, decoderFallback)
        {
            _name = name;
            for (int b = 0; b < 256; b++)
            {
                _chars[b] = b < from ? (char)b : upper[b - from];
                _bytes.TryAdd(_chars[b], (byte)b);
            }
        }

        public static bool Has(string name) => Tables.ContainsKey(name);

        /// <summary>The encoding of a canonical name of the table (see
        /// Charsets.Canonical); null for any other name.</summary>
        public static Encoding Find(string name, EncoderFallback encoderFallback, DecoderFallback decoderFallback) =>
            Tables.TryGetValue(name, out var t)
                ? new TableEncoding(t.Name, t.From, t.Upper, encoderFallback, decoderFallback) : null;

        public override string WebName => _name;
        public override string BodyName => _name;
        public override string HeaderName => _name;
        public override string EncodingName => _name;
        public override bool IsSingleByte => true;

        public override int GetMaxByteCount(int charCount) => charCount * 2;
        public override int GetMaxCharCount(int byteCount) => byteCount;
        public override int GetCharCount(byte[] bytes, int index, int count) => count;

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex)
        {
            for (int i = 0; i < byteCount; i++)
                chars[charIndex + i] = _chars[bytes[byteIndex + i]];
            return byteCount;
        }

        public override int GetByteCount(char[] chars, int index, int count) => Encode(chars, index, count, null, 0);

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex) =>
            Encode(chars, charIndex, charCount, bytes, byteIndex);

        // A character the table has no byte for goes to the encoder fallback, which refuses it or puts
        // its replacement (itself written through the table, else '?').
        private int Encode(char[] chars, int index, int count, byte[] bytes, int at)
        {
            int n = 0;
            for (int i = index; i < index + count; i++)
            {
                if (_bytes.TryGetValue(chars[i], out byte b))
                {
                    if (bytes != null)
                        bytes[at + n] = b;
                    n++;
                    continue;
                }
                EncoderFallbackBuffer fallback = EncoderFallback.CreateFallbackBuffer();
                fallback.Fallback(chars[i], i - index);
                for (char c; (c = fallback.GetNextChar()) != '\0';)
                {
                    if (bytes != null)
                        bytes[at + n] = _bytes.TryGetValue(c, out byte r) ? r : (byte)'?';
                    n++;
                }
            }
            return n;
        }
    }
}
