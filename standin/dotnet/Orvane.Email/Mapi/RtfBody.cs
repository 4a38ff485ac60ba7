// The RTF body of a MAPI item, kept in the uncompressed form of the compressed-RTF property.
using System;
using System.Collections.Generic;
using System.Text;

namespace Orvane.Email.Mapi
{
    /// <summary>An RTF body in the uncompressed form of the compressed-RTF property ("MELA"), and its text.</summary>
    internal static class RtfBody
    {
        private const uint Uncompressed = 0x414C454D;

        public static byte[] Wrap(string rtf)
        {
            byte[] raw = Encoding.Latin1.GetBytes(rtf);
            var b = new byte[16 + raw.Length];
            BitConverter.GetBytes((uint)(raw.Length + 12)).CopyTo(b, 0);
            BitConverter.GetBytes((uint)raw.Length).CopyTo(b, 4);
            BitConverter.GetBytes(Uncompressed).CopyTo(b, 8);
            raw.CopyTo(b, 16);
            return b;
        }

        public static string Unwrap(byte[] b)
        {
            if (b.Length < 16 || BitConverter.ToUInt32(b, 8) != Uncompressed)
                throw new NotSupportedException("the RTF body is compressed; the stand-in reads only uncompressed RTF");
            int n = (int)Math.Min(BitConverter.ToUInt32(b, 4), (uint)(b.Length - 16));
            return Encoding.Latin1.GetString(b, 16, n);
        }

        // The text of the document: groups that are destinations dropped, control words read as the
        // few that stand for characters.
        public static string ToText(string rtf)
        {
            var text = new StringBuilder();
            var skip = new Stack<bool>();
            bool skipping = false;
            for (int i = 0; i < rtf.Length; i++)
            {
                char c = rtf[i];
                if (c == '{')
                {
                    skip.Push(skipping);
                    if (i + 2 < rtf.Length && rtf[i + 1] == '\\' && rtf[i + 2] == '*')
                        skipping = true;
                }
                else if (c == '}')
                    skipping = skip.Count > 0 && skip.Pop();
                else if (c == '\\' && i + 1 < rtf.Length)
                {
                    char n = rtf[++i];
                    // A \' without two hex digits is no escape: its quote is text, as readers take it.
                    if (n == '\'' && i + 2 < rtf.Length && Uri.IsHexDigit(rtf[i + 1]) && Uri.IsHexDigit(rtf[i + 2]))
                    {
                        if (!skipping)
                            text.Append((char)Convert.ToByte(rtf.Substring(i + 1, 2), 16));
                        i += 2;
                    }
                    else if (!char.IsLetter(n))
                    {
                        if (!skipping && n != '*')
                            text.Append(n);
                    }
                    else
                    {
                        int start = i;
                        while (i < rtf.Length && char.IsLetter(rtf[i]))
                            i++;
                        string word = rtf[start..i];
                        while (i < rtf.Length && (char.IsDigit(rtf[i]) || rtf[i] == '-'))
                            i++;
                        if (i < rtf.Length && rtf[i] != ' ')
                            i--;
                        if (word is "fonttbl" or "colortbl" or "stylesheet" or "info" or "pict")
                            skipping = true;
                        else if (!skipping && (word == "par" || word == "line"))
                            text.Append("\r\n");
                        else if (!skipping && word == "tab")
                            text.Append('\t');
                    }
                }
                else if (!skipping && c != '\r' && c != '\n')
                    text.Append(c);
            }
            return text.ToString();
        }
    }
}
