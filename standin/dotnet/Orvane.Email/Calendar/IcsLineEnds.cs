// The line ends of calendar text as its readers take them: a carriage return alone ends a line as CR LF does (files
// of old systems end their lines so), so that every reader splits the text at the same places.
using System.Text;

namespace Orvane.Email.Calendar
{
    internal static class IcsLineEnds
    {
        /// <summary>The text with each carriage return that no line feed follows (past other carriage returns) made a
        /// CR LF; the text itself when it holds none, as most do.</summary>
        public static string Of(string text)
        {
            int first = Bare(text, 0);
            if (first < 0)
                return text;
            var s = new StringBuilder(text.Length + 64);
            int copied = 0;
            for (int at = first; at >= 0; at = Bare(text, at + 1))
            {
                s.Append(text, copied, at + 1 - copied).Append('\n');
                copied = at + 1;
            }
            return s.Append(text, copied, text.Length - copied).ToString();
        }

        // The place of the first carriage return from `from` on that ends a line alone, else -1.
        private static int Bare(string text, int from)
        {
            for (int at = text.IndexOf('\r', from); at >= 0; at = text.IndexOf('\r', at + 1))
            {
                int next = at + 1;
                while (next < text.Length && text[next] == '\r')
                    next++;
                if (next >= text.Length || text[next] != '\n')
                    return at;
                at = next - 1;
            }
            return -1;
        }
    }
}
