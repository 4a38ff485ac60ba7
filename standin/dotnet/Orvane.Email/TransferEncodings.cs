using System;
using System.IO;
using MimeKit;

namespace Orvane.Email
{
    /// <summary>
    /// Transfer encodings that give a part's bytes back exactly: quoted-printable quotes every byte and
    /// line break that is not a CRLF line's, and 7bit or 8bit stand only over bytes they describe.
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
                $"{name} cannot travel as {(e == ContentEncoding.SevenBit ? "7bit" : "8bit")}: its content holds {why}");
        }

        // Whether 7bit or 8bit text carries the bytes as they are: CRLF lines of at most 998 bytes
        // without NUL, and for 7bit no byte above 127. The other encodings carry anything.
        private static bool Carries(ContentEncoding e, byte[] content, out string why)
        {
            why = null;
            if (e is not (ContentEncoding.SevenBit or ContentEncoding.EightBit))
                return true;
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
                if (b == 0 || b == '\r' || b == '\n')
                    why = b == 0 ? $"a NUL byte at {i}" : $"a line break that is no CRLF at {i}";
                else if (b > 0x7f && e == ContentEncoding.SevenBit)
                    why = $"the 8-bit byte 0x{b:X2} at {i}";
                else if (++line > MaxLine)
                    why = $"a line longer than {MaxLine} bytes at {i}";
                if (why != null)
                    return false;
            }
            return true;
        }

        /// <summary>The content in the encoding; quoted-printable is encoded here, exactly.</summary>
        public static void Apply(MimePart part, byte[] content, ContentEncoding encoding)
        {
            if (encoding == ContentEncoding.QuotedPrintable)
                part.Content = new MimeContent(new MemoryStream(QuotedPrintable(content), false), ContentEncoding.QuotedPrintable);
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
    }
}
