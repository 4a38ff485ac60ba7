using System;
using System.Collections.Generic;
using System.Text;
using MimeKit;

namespace Orvane.Email.Messages
{
    internal static partial class MimeConverter
    {
        /// <summary>
        /// The parameters of the entity's content type and disposition as Python's email reads them
        /// (ParameterText), where the parser's reading differs: it reads text after an unquoted value
        /// (a comment, a blank and more) as part of the value, and drops every parameter for one that is
        /// malformed. A malformed one costs itself alone. The fields stay as read; a field in the plain
        /// form, or whose type does not read, is left to the parser.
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
            if (list == null || PlainContentType(raw, type))
                return;
            string text = ParameterText.Unfolded(raw);
            int start = ParameterText.TypeEnd(text, type);
            if (start < 0)
                return;
            List<KeyValuePair<string, string>> read = ParameterText.Read(text, start);
            if (Same(list, read))
                return;
            Quietly(entity, id, () =>
            {
                list.Clear();
                foreach ((string name, string value) in read)
                    if (!list.Contains(name))
                        list.Add(name, value);
            });
        }

        // The content type's and disposition's change events, which write the entity's field anew: found
        // when a field first needs them (the plain form of nearly every file never does).
        private static class ChangeEvents
        {
            internal static readonly System.Reflection.FieldInfo Type = Of(typeof(ContentType)),
                Disposition = Of(typeof(ContentDisposition));

            private static System.Reflection.FieldInfo Of(System.Type type) =>
                type.GetField("Changed", System.Reflection.BindingFlags.NonPublic |
                                         System.Reflection.BindingFlags.Instance)
                    is { } f && f.FieldType == typeof(EventHandler) ? f : null;
        }

        // A change of the entity's content type or disposition made without their change events: each
        // would write the field anew (one of many parameters at a cost of their number squared), where
        // the field read stands. Where the events cannot be held back, the field is put back after.
        private static void Quietly(MimeEntity entity, HeaderId id, Action change)
        {
            object owner = id == HeaderId.ContentType ? entity.ContentType : entity.ContentDisposition;
            System.Reflection.FieldInfo changed =
                id == HeaderId.ContentType ? ChangeEvents.Type : ChangeEvents.Disposition;
            if (changed == null)
            {
                int at = entity.Headers.IndexOf(id);
                Header field = entity.Headers[at];
                change();
                if (!ReferenceEquals(entity.Headers[at], field))
                    entity.Headers[at] = field;
                return;
            }
            object handlers = changed.GetValue(owner);
            changed.SetValue(owner, null);
            try
            {
                change();
            }
            finally
            {
                changed.SetValue(owner, handlers);
            }
        }

        // Whether the parser's list holds the parameters read, in their order.
        private static bool Same(ParameterList list, List<KeyValuePair<string, string>> read)
        {
            if (list.Count != read.Count)
                return false;
            for (int i = 0; i < read.Count; i++)
                if (!string.Equals(list[i].Name, read[i].Key, StringComparison.OrdinalIgnoreCase) ||
                    list[i].Value != read[i].Value)
                    return false;
            return true;
        }

        /// <summary>
        /// The fields of each entity read as the parser makes it, before its content is parsed: the
        /// parameters as Python's email reads them, so that a group whose field the parser misreads
        /// takes its parts by its boundary, at any depth, in one parse. A boundary that ends in
        /// blanks is taken without them while the group's parts are parsed (readers drop the blanks at
        /// the end of a delimiter line, the parser does not), then stands as read.
        /// </summary>
        internal sealed class FieldReading
        {
            private Dictionary<Multipart, string> _trimmed;  // made for the first such group (few files have one)

            public FieldReading(MimeParser parser)
            {
                parser.MimeEntityBegin += Begin;
                parser.MimeEntityEnd += End;
            }

            public void Detach(MimeParser parser)
            {
                parser.MimeEntityBegin -= Begin;
                parser.MimeEntityEnd -= End;
            }

            private void Begin(object sender, MimeEntityBeginEventArgs e)
            {
                ReadParametersApart(e.Entity, deep: false);
                if (e.Entity is Multipart group && group.Boundary is { Length: > 0 } boundary &&
                    boundary.TrimEnd(' ', '\t') is { Length: > 0 } kept && kept.Length < boundary.Length)
                {
                    (_trimmed ??= new(ReferenceEqualityComparer.Instance))[group] = boundary;
                    SetBoundary(group, kept);
                }
            }

            private void End(object sender, MimeEntityEndEventArgs e)
            {
                if (e.Entity is Multipart group && _trimmed != null && _trimmed.Remove(group, out string boundary))
                    SetBoundary(group, boundary);
            }

            // The group's boundary parameter changed, its field as read.
            private static void SetBoundary(Multipart group, string boundary) =>
                Quietly(group, HeaderId.ContentType, () => group.ContentType.Parameters["boundary"] = boundary);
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
        // What ends a parameter's name (an attribute) and an unquoted value of the tokens of RFC 2231.
        private const string AttributeEnds = FieldTokens.MimeSpecials + "*'%",
            ValueEnds = FieldTokens.MimeSpecials + "*'";

        /// <summary>The field's value as one line of text (its folds taken out; bytes that are no UTF-8
        /// as U+FFFD).</summary>
        internal static string Unfolded(ReadOnlySpan<byte> raw) => FieldTokens.Unfolded(raw);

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
            FieldTokens.Skip(s, ref i);
            bool found = FieldTokens.Run(s, ref i, FieldTokens.MimeSpecials) != null;
            FieldTokens.Skip(s, ref i);
            return found;
        }

        /// <summary>The boundary parameter of a content type's text (its folds taken out); null without one.</summary>
        internal static string Boundary(string text)
        {
            int start = TypeEnd(text, subtype: true);
            if (start >= 0)
                foreach ((string name, string value) in Read(text, start))
                    if (name == "boundary")
                        return value;
            return null;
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
                FieldTokens.PassTo(s, ref i, ';');  // an invalid parameter, or text after a value
                i++;
            }
            return Joined(read);
        }

        // The parameter at i; null where none reads (a name, a section, '=' and a value).
        private static Parameter One(string s, ref int i)
        {
            FieldTokens.Skip(s, ref i);
            if (FieldTokens.Run(s, ref i, AttributeEnds) is not string name)
                return null;
            FieldTokens.Skip(s, ref i);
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
                    if (!int.TryParse(s.AsSpan(i + 1, digits - i - 1), System.Globalization.NumberStyles.None,
                                      HeaderText.InvariantNumbers, out section))
                        return null;
                    i = digits;
                }
                if (i < s.Length && s[i] == '*')
                    (extended, i) = (true, i + 1);
            }
            if (i == s.Length || s[i] != '=')
                return null;
            i++;
            FieldTokens.Skip(s, ref i);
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
                FieldTokens.Run(s, ref i, AttributeEnds);  // the language
            if (i == s.Length || s[i] != '\'')
                return false;
            i++;
            value = Value(s, ref i);
            return value != null;
        }

        // A quoted string or a run of value characters, with the blanks and comments around it; null for none.
        private static string Value(string s, ref int i)
        {
            FieldTokens.Skip(s, ref i);
            if (i == s.Length)
                return null;
            string value = s[i] == '"' ? Quoted(s, ref i) : FieldTokens.Run(s, ref i, ValueEnds);
            FieldTokens.Skip(s, ref i);
            return value;
        }

        // The text of the quoted string at i, its quoted pairs undone (to the end where it is not
        // closed), the encoded words in it decoded as readers decode them there.
        private static string Quoted(string s, ref int i) => FieldTokens.Decoded(FieldTokens.Quoted(s, ref i));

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
                // A stable sort: of sections of one number the first given comes first (no query: it
                // would load its library at a process's first load).
                List<Parameter> given = byName[name];
                var order = new int[given.Count];
                for (int k = 0; k < order.Length; k++)
                    order[k] = k;
                Array.Sort(order, (a, b) => given[a].Section != given[b].Section
                    ? given[a].Section.CompareTo(given[b].Section) : a.CompareTo(b));
                var parts = new List<Parameter>(order.Length);
                foreach (int k in order)
                    parts.Add(given[k]);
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
                    joined.Add(new(HeaderText.LowerInvariant(name), value.ToString()));  // no casing tables loaded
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
                    return Charsets.Text(all, encoding);  // a byte-order mark is no text, as in a body
            }
            catch (DecoderFallbackException)
            {
            }
            return new UTF8Encoding(false, false).GetString(all);
        }

        private static bool IsHex(byte b) => char.IsAsciiHexDigit((char)b);
    }
}
