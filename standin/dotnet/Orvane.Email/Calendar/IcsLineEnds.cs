// The line ends of calendar text as its readers take them: a carriage return alone ends a line as CR LF does (files
// of old systems end their lines so), so that every reader splits the text at the same places.
using System;
using System.Text;

namespace Orvane.Email.Calendar
{
    internal static class IcsLineEnds
    {
        /// <summary>The text with each carriage return that no line feed follows (past other carriage returns) made a
        /// CR LF, and empty lines before a line that folds moved after the lines that fold (Folds); the text itself
        /// when it holds neither, as most do.</summary>
        public static string Of(string text) => Folds(Bare(text));

        /// <summary>The text with the empty lines that stand between a content line and the lines that fold it
        /// (an old program's export writes a name alone on its line, then an empty line, then its value folded)
        /// moved after those lines, so that the fold continues the line, as other readers take it; every other
        /// line keeps its number.</summary>
        private static string Folds(string text)
        {
            if (!EmptyBeforeFold(text, 0))
                return text;
            var s = new StringBuilder(text.Length);
            var held = new StringBuilder();  // empty lines after a content line, until it is known what follows them
            bool content = false;
            for (int at = 0; at < text.Length;)
            {
                int end = text.IndexOf('\n', at);
                end = end < 0 ? text.Length : end + 1;
                var line = text.AsSpan(at, end - at);
                bool empty = line.TrimEnd("\r\n").Length == 0;
                at = end;
                if (empty && content)
                    held.Append(line);
                else if (!empty && line[0] is ' ' or '\t' && held.Length > 0)
                    s.Append(line);  // it continues the line before the empty ones
                else
                {
                    s.Append(held).Append(line);
                    held.Clear();
                    content |= !empty;
                }
            }
            return s.Append(held).ToString();
        }

        // Where the empty lines from `at` end.
        private static int Ends(string text, int at)
        {
            while (at < text.Length)
            {
                int end = text.IndexOf('\n', at);
                end = end < 0 ? text.Length : end + 1;
                if (text.AsSpan(at, end - at).TrimEnd("\r\n").Length != 0)
                    break;
                at = end;
            }
            return at;
        }

        // Whether an empty line stands before a line that folds, from `from` on.
        private static bool EmptyBeforeFold(string text, int from)
        {
            for (int at = text.IndexOf('\n', from); at >= 0 && at + 1 < text.Length; at = text.IndexOf('\n', at + 1))
            {
                int next = at + 1;
                while (next < text.Length && text[next] == '\r')
                    next++;
                if (next < text.Length && text[next] == '\n' && Ends(text, at + 1) is int after && after < text.Length
                    && text[after] is ' ' or '\t')
                    return true;
            }
            return false;
        }

        private static string Bare(string text)
        {
            int first = BareAt(text, 0);
            if (first < 0)
                return text;
            var s = new StringBuilder(text.Length + 64);
            int copied = 0;
            for (int at = first; at >= 0; at = BareAt(text, at + 1))
            {
                s.Append(text, copied, at + 1 - copied).Append('\n');
                copied = at + 1;
            }
            return s.Append(text, copied, text.Length - copied).ToString();
        }

        // The place of the first carriage return from `from` on that ends a line alone, else -1.
        private static int BareAt(string text, int from)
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
