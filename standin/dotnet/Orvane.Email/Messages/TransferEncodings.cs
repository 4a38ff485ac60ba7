using System;
using System.IO;
using MimeKit;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// Transfer encodings that give a part's bytes back exactly: quoted-printable quotes every byte and
    /// line break that is not a CRLF line's, and 7bit or 8bit stand only over bytes they describe. A
    /// base64 part is decoded here in one pass.
    /// </summary>
    internal static class TransferEncodings
    {
        private const int MaxLine = 998;  // RFC 5322 line length, without its CRLF

        // The encoding to write a part in: the one chosen for it when that can carry its bytes (else an
        // error), the one it was read with when that still can, else one the writer chooses.
        public static ContentEncoding For(AttachmentBase a, Func<byte[], ContentEncoding> choose)
        {
            ContentEncoding e = a.FileEncoding;
            if (e == ContentEncoding.Default)
                return choose(a.Content);
            if (Carries(e, a.Content, out string why))
                return e;
            if (!a.EncodingForced)
                return choose(a.Content);
            string name = a is Attachment { Name: string n } ? $"the attachment '{n}'" : $"the {a.MediaType} part";
            throw new InvalidOperationException(
                $"{name} cannot travel as {(e == ContentEncoding.SevenBit ? "7bit" : "8bit")}: " +
                $"its content holds {why}");
        }

        // Whether 7bit or 8bit text carries the bytes as they are: CRLF lines of at most 998 bytes
        // without NUL, and for 7bit no byte above 127. The other encodings carry anything.
        private static bool Carries(ContentEncoding e, byte[] content, out string why)
        {
            why = null;
            if (e is not (ContentEncoding.SevenBit or ContentEncoding.EightBit))
                return true;
            var scan = new AsText { SevenBit = e == ContentEncoding.SevenBit };
            ScanLines(content, ref scan);
            why = scan.Why;
            return why == null;
        }

        private struct AsText : ILineBytes
        {
            public bool SevenBit;
            public string Why;

            public bool Take(byte b, int at, int column)
            {
                if (b == 0 || b == '\r' || b == '\n')
                    Why = b == 0 ? $"a NUL byte at {at}" : $"a line break that is no CRLF at {at}";
                else if (b > 0x7f && SevenBit)
                    Why = $"the 8-bit byte 0x{b:X2} at {at}";
                else if (column > MaxLine)
                    Why = $"a line longer than {MaxLine} bytes at {at}";
                return Why == null;
            }
        }

        /// <summary>What a scan of CRLF lines does with each byte that is no part of a line's CRLF.</summary>
        internal interface ILineBytes
        {
            /// <summary>The byte, its offset and its column (1 for a line's first); false stops the scan.</summary>
            bool Take(byte b, int at, int column);
        }

        /// <summary>Walks the CRLF lines of a content byte by byte; the offset where the visitor stopped, or -1.
        /// A struct visitor, so that the walk over a large content is one loop with no call per byte.</summary>
        internal static int ScanLines<T>(byte[] content, ref T visitor) where T : struct, ILineBytes
        {
            int column = 0;
            for (int i = 0; i < content.Length; i++)
            {
                byte b = content[i];
                if (b == '\r' && i + 1 < content.Length && content[i + 1] == '\n')
                {
                    i++;
                    column = 0;
                    continue;
                }
                if (!visitor.Take(b, i, ++column))
                    return i;
            }
            return -1;
        }

        /// <summary>The content in the encoding; quoted-printable is encoded here, exactly.</summary>
        public static void Apply(MimePart part, byte[] content, ContentEncoding encoding)
        {
            if (encoding == ContentEncoding.QuotedPrintable)
                part.Content = new MimeContent(new MemoryStream(QuotedPrintable(content), false),
                    ContentEncoding.QuotedPrintable);
            else
                part.Content = new MimeContent(new MemoryStream(content, false));
            part.ContentTransferEncoding = encoding;
        }

        // CRLF pairs are the lines; every other control, '=', 8-bit byte and space before a line's end is
        // quoted; lines are broken softly before 76 characters. Content that does not end in a line
        // break ends in a soft one, so that the writer's final line break is no content.
        public static byte[] QuotedPrintable(byte[] content)
        {
            var o = new MemoryStream(content.Length + content.Length / 8 + 8);
            int line = 0;
            Span<byte> token = stackalloc byte[3];
            for (int i = 0; i < content.Length; i++)
            {
                byte b = content[i];
                if (b == '\r' && i + 1 < content.Length && content[i + 1] == '\n')
                {
                    o.Write("\r\n"u8);
                    line = 0;
                    i++;
                    continue;
                }
                bool lineEnds = i + 1 == content.Length ||
                                (content[i + 1] == '\r' && i + 2 < content.Length && content[i + 2] == '\n');
                bool literal = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !lineEnds);
                int n = 1;
                if (literal)
                    token[0] = b;
                else
                {
                    token[0] = (byte)'=';
                    token[1] = (byte)"0123456789ABCDEF"[b >> 4];
                    token[2] = (byte)"0123456789ABCDEF"[b & 15];
                    n = 3;
                }
                if (line + n > 75)
                {
                    o.Write("=\r\n"u8);
                    line = 0;
                }
                o.Write(token[..n]);
                line += n;
            }
            if (content.Length > 0 && !content.AsSpan().EndsWith("\r\n"u8))
                o.Write("=\r\n"u8);
            return o.ToArray();
        }

        // Each byte as a base64 digit: its value; -1 for the padding '='; -2 for a byte the decoder skips.
        private static readonly sbyte[] Base64Values = MakeBase64Values();

        // Each byte as the first, second, third and fourth digit of a quantum (256 entries each): its
        // bits in place among the three bytes the quantum stands for (the first in the low byte), or a
        // bit above them for a byte that is no digit, so that the four looked up and joined tell a whole
        // quantum at once.
        private static readonly uint[] Base64Places = MakeBase64Places();

        private const uint NoDigit = 1 << 24;

        private static sbyte[] MakeBase64Values()
        {
            var values = new sbyte[256];
            values.AsSpan().Fill(-2);
            ReadOnlySpan<byte> digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"u8;
            for (int i = 0; i < digits.Length; i++)
                values[digits[i]] = (sbyte)i;
            values['='] = -1;
            return values;
        }

        private static uint[] MakeBase64Places()
        {
            var places = new uint[4 * 256];
            for (int p = 0; p < 4; p++)
            {
                for (int b = 0; b < 256; b++)
                {
                    uint bits = (uint)Base64Values[b] << 18 - 6 * p;  // the quantum's 24 bits, first digit highest
                    places[p * 256 + b] = Base64Values[b] < 0 ? NoDigit
                        : (bits >> 16 & 0xFF) | (bits & 0xFF00) | (bits & 0xFF) << 16;
                }
            }
            return places;
        }

        /// <summary>
        /// The bytes of base64 content in one pass. Bytes outside the alphabet are skipped; a quantum
        /// ends at its fourth digit, or where '=' fills one of two or three digits to four ("ZA==" one
        /// byte, "ZGU=" two), or where the content ends (two or three digits are the one or two bytes of
        /// a quantum written without its padding; a lone digit holds no byte). A '=' that fills no
        /// quantum pads nothing and is skipped like any stray byte, and decoding goes on after padding,
        /// so that a body an encoder wrote in pieces is read whole.
        /// The output is sized from the encoded length, which bounds it at three quarters of it: exactly
        /// where the lines are as long as the first.
        /// </summary>
        public static byte[] Base64Decoded(ReadOnlySpan<byte> encoded)
        {
            int most = (int)Math.Min((long)encoded.Length * 3 / 4, Array.MaxLength);
            byte[] output = new byte[Math.Min(Base64Expected(encoded), most)];
            int at = 0, written = 0;
            while (true)
            {
                while (at < encoded.Length && Base64Values[encoded[at]] < 0)
                    at++;  // between quanta a '=' pads nothing
                at = Base64Run(encoded, at, output, ref written);
                if (at == encoded.Length)
                    break;
                if (Base64Values[encoded[at]] >= 0)
                    at = Base64Quantum(encoded, at, ref output, ref written, most);
            }
            return written == output.Length ? output : output[..written];
        }

        // Whole quanta of four digits in a row from at (the lines of an encoder hold nothing else), as
        // far as the output holds them; where the first byte that is no digit stands.
        private static unsafe int Base64Run(ReadOnlySpan<byte> encoded, int at, byte[] output, ref int written)
        {
            int n = Math.Min((encoded.Length - at) / 4, (output.Length - written) / 3);
            if (n == 0)
                return at;
            fixed (byte* from = encoded, to = output)
            fixed (uint* places = Base64Places)
            {
                byte* s = from + at, end = s + 4 * n, d = to + written;
                for (; s < end; s += 4, d += 3)
                {
                    uint q = places[s[0]] | places[256 + s[1]] | places[512 + s[2]] | places[768 + s[3]];
                    if (q >= NoDigit)
                        break;
                    d[0] = (byte)q;
                    d[1] = (byte)(q >> 8);
                    d[2] = (byte)(q >> 16);
                }
                int quanta = (int)(s - (from + at)) / 4;
                written += 3 * quanta;
                return at + 4 * quanta;
            }
        }

        // The output grown to the most it can take, where lines longer than the first need more.
        private static byte[] Grown(byte[] output, int written, int most)
        {
            var grown = new byte[most];
            output.AsSpan(0, written).CopyTo(grown);
            return grown;
        }

        // The quantum whose first digit stands at at, a byte at a time, and its bytes; where the next
        // starts. Padding counts from the quantum's last digit: a '=' after fewer than two digits, or one
        // that a digit follows before the quantum is filled, is skipped.
        private static int Base64Quantum(ReadOnlySpan<byte> encoded, int at, ref byte[] output, ref int written,
            int most)
        {
            int bits = 0, held = 0, pads = 0;
            for (; at < encoded.Length && held + pads < 4; at++)
            {
                int v = Base64Values[encoded[at]];
                if (v >= 0)
                {
                    bits = bits << 6 | v;
                    held++;
                    pads = 0;
                }
                else if (v == -1 && held >= 2)
                    pads++;
            }
            if (output.Length - written < held - 1)
                output = Grown(output, written, most);
            bits <<= 6 * (4 - held);
            for (int i = 0; i < held - 1; i++)
                output[written++] = (byte)(bits >> 16 - 8 * i);
            return at;
        }

        // The bytes the content decodes to where every line is as long as the first (as an encoder
        // writes them), the last one counted digit by digit.
        private static int Base64Expected(ReadOnlySpan<byte> encoded)
        {
            int first = encoded.IndexOf((byte)'\n');
            long digits = encoded.Length;
            if (first >= 0)
            {
                int stride = first + 1, perLine = first > 0 && encoded[first - 1] == '\r' ? first - 1 : first;
                digits = (long)(encoded.Length / stride) * perLine;
                foreach (byte b in encoded[^(encoded.Length % stride)..])
                    if (Base64Values[b] >= 0)
                        digits++;
            }
            return (int)Math.Min(digits / 4 * 3 + digits % 4 * 3 / 4, Array.MaxLength);
        }
    }
}
