using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using MimeKit;

namespace Orvane.Email.Messages
{
    internal static partial class MimeConverter
    {
        /// <summary>
        /// The parameters of the entity's content type and disposition read one by one where the parser
        /// could read no list of them (it drops every one for one that is malformed): a malformed one costs
        /// itself alone, as Python's email reads them. The fields stay as read; a field the parser read,
        /// or whose type it could not, is left to it.
        /// </summary>
        internal static void ReadParametersApart(MimeEntity entity, bool deep = true)
        {
            Apart(entity, HeaderId.ContentType);
            Apart(entity, HeaderId.ContentDisposition);
            if (deep && entity is Multipart group)
                foreach (MimeEntity part in group)
                    ReadParametersApart(part);
        }

        private static void Apart(MimeEntity entity, HeaderId id)
        {
            int at = entity.Headers.IndexOf(id);
            if (at < 0)
                return;
            Header field = entity.Headers[at];
            bool type = id == HeaderId.ContentType;
            ParameterList list = type ? entity.ContentType.Parameters : entity.ContentDisposition?.Parameters;
            byte[] raw = field.RawValue;
            if (list == null || PlainContentType(raw, type) ||
                (type ? ContentType.TryParse(ParserOptions.Default, raw, out _)
                    : ContentDisposition.TryParse(ParserOptions.Default, raw, out _)))
                return;
            string text = ParameterText.Unfolded(raw);
            int start = ParameterText.TypeEnd(text, type);
            if (start < 0)
                return;
            List<KeyValuePair<string, string>> read = ParameterText.Read(text, start);
            list.Clear();
            foreach ((string name, string value) in read)
                if (!list.Contains(name))
                    list.Add(name, value);
            // A change of the content type's parameters makes the field anew: the field read stands again.
            if (!ReferenceEquals(entity.Headers[at], field))
                entity.Headers[at] = field;
        }

        /// <summary>
        /// A copy of the data in which each group that the parser found no parts in, whose boundary its
        /// parameters read apart give and whose content holds that boundary's delimiter, has a content type
        /// the parser reads: its type and boundary, blanks for the rest, each line and fold where it stood.
        /// Null when no group needs one.
        /// </summary>
        internal static byte[] GroupsReadable(MimeEntity body, byte[] data, ReadTree tree)
        {
            byte[] copy = null;
            var groups = new Stack<MimeEntity>();
            if (body != null)
                groups.Push(body);
            while (groups.Count > 0)
            {
                if (groups.Pop() is not Multipart group)
                    continue;
                foreach (MimeEntity part in group)
                    groups.Push(part);
                if (group.Count > 0 || group.Boundary is not { Length: > 0 } boundary ||
                    !tree.Ranges.TryGetValue(group, out var range) ||
                    data.AsSpan(range.Begin, range.End - range.Begin)
                        .IndexOf(Encoding.UTF8.GetBytes("--" + boundary)) < 0)
                    continue;
                if (TypeField(group, data, tree) is (int start, byte[] raw) &&
                    !ContentType.TryParse(ParserOptions.Default, raw, out _) &&
                    Readable(raw, group.ContentType.MimeType + ";", boundary) is byte[] readable)
                    readable.CopyTo(copy ??= (byte[])data.Clone(), start);
            }
            return copy;
        }

        // The field's value of the same length with the type and the boundary alone, each on a line
        // (within it, after the blank that folds it); null when they do not fit or the boundary has no
        // quoted form.
        private static byte[] Readable(byte[] raw, string type, string boundary)
        {
            if (boundary.IndexOfAny(new[] { '"', '\\', '\r', '\n' }) >= 0)
                return null;
            var readable = new byte[raw.Length];
            for (int i = 0; i < raw.Length; i++)
                readable[i] = raw[i] is (byte)'\r' or (byte)'\n' ? raw[i] : (byte)' ';
            int at = 1;
            bool token = boundary.Length > 0 &&
                !boundary.Any(c => c <= ' ' || c > '~' || "()<>@,;:\\\"/[]?='*%".Contains(c));
            foreach (string text in new[] { type, "boundary=" + (token ? boundary : "\"" + boundary + "\"") })
            {
                byte[] bytes = Encoding.UTF8.GetBytes(text);
                while (true)
                {
                    int end = Array.FindIndex(readable, at, b => b is (byte)'\r' or (byte)'\n');
                    if (end < 0)
                        end = readable.Length;
                    if (at + bytes.Length <= end)
                        break;
                    int next = Array.FindIndex(readable, end, b => b is not ((byte)'\r' or (byte)'\n'));
                    if (next < 0)
                        return null;
                    at = next + 1;  // past the blank that folds the line
                }
                bytes.CopyTo(readable, at);
                at += bytes.Length + 1;
            }
            return readable;
        }

        /// <summary>The content types of the body's entities as the data read gives them, where a parse of a
        /// readable form of them (parsed) gave another (their types read from that form stand).</summary>
        internal static void FieldsAsRead(MimeEntity entity, byte[] parsed, byte[] read, ReadTree tree)
        {
            if (TypeField(entity, parsed, tree) is (int start, byte[] raw) &&
                !read.AsSpan(start, raw.Length).SequenceEqual(raw))
                entity.Headers[entity.Headers.IndexOf(HeaderId.ContentType)]
                    .SetRawValue(read.AsSpan(start, raw.Length).ToArray());
            if (entity is Multipart group)
                foreach (MimeEntity part in group)
                    FieldsAsRead(part, parsed, read, tree);
        }

        // Where the value of the entity's content type stands in the data, and the value; null when it is
        // not found. The parser's offsets of fields hold for the message's own; a part's is looked for in
        // its head.
        private static (int Start, byte[] Raw)? TypeField(MimeEntity entity, byte[] data, ReadTree tree)
        {
            int at = entity.Headers.IndexOf(HeaderId.ContentType);
            if (at < 0)
                return null;
            Header field = entity.Headers[at];
            byte[] raw = field.RawValue;
            if (field.Offset is long offset && offset + field.RawField.Length + 1 + raw.Length <= data.Length &&
                data.AsSpan((int)offset + field.RawField.Length + 1, raw.Length).SequenceEqual(raw))
                return ((int)offset + field.RawField.Length + 1, raw);
            if (!tree.Ranges.TryGetValue(entity, out var range))
                return null;
            ReadOnlySpan<byte> part = data.AsSpan(range.Begin, range.End - range.Begin);
            int head = part.IndexOf("\n\r\n"u8) is int crlf and >= 0 ? crlf : part.IndexOf("\n\n"u8);
            int found = part[..(head < 0 ? part.Length : head + 1)].IndexOf(raw);
            return found < 0 ? null : (range.Begin + found, raw);
        }

        // Whether the field's type reads, its parameters aside (a type that does not is plain text).
        private static bool TypeReads(ReadOnlySpan<byte> value) =>
            ParameterText.TypeEnd(ParameterText.Unfolded(value), subtype: true) >= 0;
    }

    /// <summary>
    /// MIME parameters (RFC 2045 5.1, RFC 2231) read as Python's email reads them (policy default): each
    /// on its own between semicolons, quoted strings and comments whole; text after a value that reads is
    /// passed by; a parameter without a name, an '=' or a value is passed by; of a name given twice the
    /// first stands; the sections of a name are joined in their order, an extended one decoded in the
    /// charset of the first.
    /// </summary>
    internal static class ParameterText
    {
        private const string Specials = "()<>@,:;\\\"[]/?=";

        private static bool IsBlank(char c) => c is ' ' or '\t';

        private static bool EndsToken(char c) => IsBlank(c) || Specials.IndexOf(c) >= 0;

        private static bool EndsAttribute(char c) => EndsToken(c) || c is '*' or '\'' or '%';

        private static bool EndsValue(char c) => EndsToken(c) || c is '*' or '\'';

        /// <summary>The field's value as one line of text (its folds taken out; bytes that are no UTF-8
        /// as U+FFFD).</summary>
        internal static string Unfolded(ReadOnlySpan<byte> raw)
        {
            string text = new UTF8Encoding(false, false).GetString(raw);
            return text.Replace("\r", "").Replace("\n", "");
        }

        /// <summary>Where the parameters start (a ';' or the end) after the type and subtype (or the
        /// disposition) and blanks; -1 when those do not read.</summary>
        internal static int TypeEnd(string s, bool subtype)
        {
            int i = 0;
            if (!Token(s, ref i))
                return -1;
            if (subtype && (i >= s.Length || s[i++] != '/' || !Token(s, ref i)))
                return -1;
            return i == s.Length || s[i] == ';' ? i : -1;
        }

        private static bool Token(string s, ref int i)
        {
            Blanks(s, ref i);
            int start = i;
            while (i < s.Length && !EndsToken(s[i]))
                i++;
            bool found = i > start;
            Blanks(s, ref i);
            return found;
        }

        private sealed record Parameter(string Name, int Section, bool Extended, string Value, string Charset);

        /// <summary>The parameters from the ';' at start on, each name once, in the order of their first
        /// places.</summary>
        internal static List<KeyValuePair<string, string>> Read(string s, int start)
        {
            var read = new List<Parameter>();
            for (int i = start + 1; i <= s.Length;)
            {
                int at = i;
                Parameter p = One(s, ref i);
                if (p == null)
                    i = at;
                else if (p.Value != null)
                    read.Add(p);
                Pass(s, ref i);  // to the next ';': an invalid parameter, or text after a value
                i++;
            }
            return Joined(read);
        }

        // The parameter at i; null where none reads (a name, a section, '=' and a value).
        private static Parameter One(string s, ref int i)
        {
            Blanks(s, ref i);
            int start = i;
            while (i < s.Length && !EndsAttribute(s[i]))
                i++;
            if (i == start)
                return null;
            string name = s[start..i];
            Blanks(s, ref i);
            if (i == s.Length || s[i] == ';')
                return new Parameter(name, 0, false, null, null);  // a name alone holds nothing
            int section = 0;
            bool extended = false;
            if (s[i] == '*')
            {
                int digits = i + 1;
                while (digits < s.Length && char.IsAsciiDigit(s[digits]))
                    digits++;
                if (digits > i + 1)
                {
                    if (!int.TryParse(s.AsSpan(i + 1, digits - i - 1), out section))
                        return null;
                    i = digits;
                }
                if (i < s.Length && s[i] == '*')
                    (extended, i) = (true, i + 1);
            }
            if (i == s.Length || s[i] != '=')
                return null;
            i++;
            Blanks(s, ref i);
            if (extended && i < s.Length && s[i] == '"')
            {
                // A quoted extended value (a common fault): read within its quotes.
                string inner = Quoted(s, ref i);
                int j = 0;
                if (Encoded(inner, ref j, section, out string charset, out string value) && j == inner.Length)
                    return new Parameter(name, section, true, value, charset);
                return new Parameter(name, section, true, inner, null);
            }
            if (!extended)
            {
                int mark = i;
                string plain = i < s.Length && s[i] == '\'' ? null : Value(s, ref i);
                if (plain != null && (i == s.Length || s[i] != '\''))
                    return new Parameter(name, section, false, plain, null);
                i = mark;  // charset'language'text not marked as such: read so, its text as it stands
            }
            return Encoded(s, ref i, section, out string set, out string text)
                ? new Parameter(name, section, extended, text, set) : null;
        }

        // An extended value: charset'language'text (a first section; a value alone without them), else text.
        private static bool Encoded(string s, ref int i, int section, out string charset, out string value)
        {
            charset = null;
            value = null;
            string token = i < s.Length && s[i] == '\'' ? null : Value(s, ref i);
            if (token == null && (i == s.Length || s[i] != '\''))
                return false;
            if (i == s.Length || s[i] != '\'')
            {
                value = token;  // no charset and language: the text alone
                return true;
            }
            if (section == 0)
                charset = token;
            i++;
            if (i < s.Length && s[i] != '\'')
                while (i < s.Length && !EndsAttribute(s[i]))
                    i++;
            if (i == s.Length || s[i] != '\'')
                return false;
            i++;
            value = Value(s, ref i);
            return value != null;
        }

        // A quoted string or a run of value characters, with the blanks and comments around it; null for none.
        private static string Value(string s, ref int i)
        {
            Blanks(s, ref i);
            if (i == s.Length)
                return null;
            string value;
            if (s[i] == '"')
                value = Quoted(s, ref i);
            else
            {
                int start = i;
                while (i < s.Length && !EndsValue(s[i]))
                    i++;
                if (i == start)
                    return null;
                value = s[start..i];
            }
            Blanks(s, ref i);
            return value;
        }

        // The text of the quoted string at i, its quoted pairs undone (to the end where it is not closed).
        private static string Quoted(string s, ref int i)
        {
            var text = new StringBuilder();
            for (i++; i < s.Length && s[i] != '"'; i++)
                text.Append(s[i] == '\\' && i + 1 < s.Length ? s[++i] : s[i]);
            i = Math.Min(i + 1, s.Length);
            string value = text.ToString();
            return value.Contains("=?", StringComparison.Ordinal)
                ? MimeKit.Utils.Rfc2047.DecodeText(Encoding.UTF8.GetBytes(value))  // words readers decode there
                : value;
        }

        // Past blanks and comments (a comment not closed runs to the end).
        private static void Blanks(string s, ref int i)
        {
            while (i < s.Length)
                if (IsBlank(s[i]))
                    i++;
                else if (s[i] == '(')
                    Comment(s, ref i);
                else
                    break;
        }

        private static void Comment(string s, ref int i)
        {
            for (int depth = 0; i < s.Length; i++)
                if (s[i] == '\\')
                    i++;
                else if (s[i] == '(')
                    depth++;
                else if (s[i] == ')' && --depth == 0)
                {
                    i++;
                    return;
                }
        }

        // To the next ';' past quoted strings and comments (one not closed runs to the end).
        private static void Pass(string s, ref int i)
        {
            while (i < s.Length && s[i] != ';')
                if (s[i] == '"')
                    Quoted(s, ref i);
                else if (s[i] == '(')
                    Comment(s, ref i);
                else
                    i++;
        }

        // Each name once, its sections joined: of a name given twice without sections the first stands; a
        // section out of its place is passed by unless extended; extended ones are decoded in the charset
        // of the first.
        private static List<KeyValuePair<string, string>> Joined(List<Parameter> read)
        {
            var names = new List<string>();
            var byName = new Dictionary<string, List<Parameter>>(StringComparer.Ordinal);
            foreach (Parameter p in read)
            {
                if (!byName.TryGetValue(p.Name, out List<Parameter> sections))
                {
                    byName[p.Name] = sections = new List<Parameter>();
                    names.Add(p.Name);
                }
                sections.Add(p);
            }
            var joined = new List<KeyValuePair<string, string>>();
            foreach (string name in names)
            {
                var parts = new List<Parameter>(byName[name]);
                // A stable sort: of sections of one number the first given comes first.
                parts = new List<Parameter>(System.Linq.Enumerable.OrderBy(parts, p => p.Section));
                Parameter first = parts[0];
                if (!first.Extended && parts.Count > 1 && parts[1].Section == 0)
                    parts.RemoveRange(1, parts.Count - 1);
                var value = new StringBuilder();
                int next = 0;
                foreach (Parameter p in parts)
                {
                    if (p.Section != next && !p.Extended)
                        continue;
                    next++;
                    value.Append(p.Extended ? Decoded(p.Value, first.Charset) : p.Value);
                }
                if (IsName(name))
                    joined.Add(new(name.ToLowerInvariant(), value.ToString()));
            }
            return joined;
        }

        private static bool IsName(string name)
        {
            foreach (char c in name)
                if (c <= ' ' || c > '~')
                    return false;
            return true;
        }

        // Percent escapes undone and the bytes read in the charset; bytes it cannot read (or an unknown
        // charset) read as UTF-8, U+FFFD for what is none.
        private static string Decoded(string value, string charset)
        {
            byte[] utf8 = Encoding.UTF8.GetBytes(value);
            var bytes = new List<byte>(utf8.Length);
            for (int i = 0; i < utf8.Length; i++)
                if (utf8[i] == '%' && i + 2 < utf8.Length && IsHex(utf8[i + 1]) && IsHex(utf8[i + 2]))
                {
                    bytes.Add(Convert.ToByte(Encoding.ASCII.GetString(utf8, i + 1, 2), 16));
                    i += 2;
                }
                else
                    bytes.Add(utf8[i]);
            byte[] all = bytes.ToArray();
            Encoding encoding = string.IsNullOrEmpty(charset) ? null
                : Charsets.Find(charset, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);
            try
            {
                if (encoding != null)
                    return encoding.GetString(all);
            }
            catch (DecoderFallbackException)
            {
            }
            return new UTF8Encoding(false, false).GetString(all);
        }

        private static bool IsHex(byte b) => char.IsAsciiHexDigit((char)b);
    }
}
