using System;
using System.Text;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// The lexical tokens of a structured field (RFC 5322 3.2), which every reader of one shares: blanks
    /// and folds, comments (nested, with quoted pairs; one not closed runs to the end), quoted strings
    /// (their quoted pairs undone; one not closed runs to the end), runs of the characters a grammar's
    /// token holds, and encoded words (RFC 2047) where a reader decodes them. Read over a field's
    /// value as text, its folds in place or taken out (a fold is a blank).
    /// </summary>
    internal static class FieldTokens
    {
        /// <summary>RFC 2045's tspecials: what ends a MIME token (a type, a parameter's name or value).</summary>
        internal const string MimeSpecials = "()<>@,;:\\\"/[]?=";

        internal static bool IsBlank(char c) => c is ' ' or '\t' or '\r' or '\n';

        /// <summary>The value as one line (its folds taken out); raw 8-bit text as UTF-8 where it is,
        /// else as Latin-1, as the parser reads it.</summary>
        internal static string Unfolded(ReadOnlySpan<byte> raw)
        {
            string text = System.Text.Unicode.Utf8.IsValid(raw) ? Encoding.UTF8.GetString(raw)
                : Encoding.Latin1.GetString(raw);
            return text.IndexOfAny(new[] { '\r', '\n' }) < 0 ? text : text.Replace("\r", "").Replace("\n", "");
        }

        /// <summary>Past blanks, folds and comments (CFWS).</summary>
        internal static void Skip(string s, ref int i)
        {
            while (i < s.Length)
                if (IsBlank(s[i]))
                    i++;
                else if (s[i] == '(')
                    Comment(s, ref i);
                else
                    break;
        }

        /// <summary>Past the comment at i, the comments within it too; its text, quoted pairs undone.</summary>
        internal static string Comment(string s, ref int i)
        {
            var text = new StringBuilder();
            for (int depth = 0; i < s.Length; i++)
            {
                char c = s[i];
                if (c == '\\' && i + 1 < s.Length)
                    c = s[++i];
                else if (c == '(' && depth++ == 0)
                    continue;
                else if (c == ')' && --depth == 0)
                {
                    i++;
                    break;
                }
                text.Append(c);
            }
            return text.ToString();
        }

        /// <summary>The text of the quoted string at i, its quoted pairs undone; past its closing quote.</summary>
        internal static string Quoted(string s, ref int i) => Quoted(s, ref i, out _);

        /// <summary>The text of the quoted string at i, and whether a quote closes it.</summary>
        internal static string Quoted(string s, ref int i, out bool closed)
        {
            var text = new StringBuilder();
            for (i++; i < s.Length && s[i] != '"'; i++)
                text.Append(s[i] == '\\' && i + 1 < s.Length ? s[++i] : s[i]);
            closed = i < s.Length;
            i = Math.Min(i + 1, s.Length);
            return text.ToString();
        }

        /// <summary>The run at i of characters that are no blank or one of the specials given; null
        /// where there is none.</summary>
        internal static string Run(string s, ref int i, string specials)
        {
            int start = i;
            while (i < s.Length && !IsBlank(s[i]) && specials.IndexOf(s[i]) < 0)
                i++;
            return i > start ? s[start..i] : null;
        }

        /// <summary>To the next stop character outside quoted strings and comments (or the end).</summary>
        internal static void PassTo(string s, ref int i, char stop)
        {
            while (i < s.Length && s[i] != stop)
                if (s[i] == '"')
                    Quoted(s, ref i);
                else if (s[i] == '(')
                    Comment(s, ref i);
                else
                    i++;
        }

        /// <summary>The value's first word (a token), its comments and blanks passed by; null where
        /// none starts it.</summary>
        internal static string FirstWord(string s, string specials = MimeSpecials)
        {
            int i = 0;
            Skip(s, ref i);
            return i < s.Length && s[i] == '"' ? Quoted(s, ref i) : Run(s, ref i, specials);
        }

        /// <summary>A quoted string's text with the encoded words in it decoded, as readers decode them
        /// there.</summary>
        internal static string Decoded(string text) =>
            text.Contains("=?", StringComparison.Ordinal)
                ? MimeKit.Utils.Rfc2047.DecodeText(Encoding.UTF8.GetBytes(text))
                : text;
    }
}
