using System;
using System.Collections.Generic;
using System.Text;
using MimeKit;
using MimeKit.Utils;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// One mailbox as text ("Name &lt;local@domain&gt;", "&lt;local@domain&gt;" or "local@domain") as both
    /// MailAddress and the message constructors read it, and addresses as a message file writes them.
    /// An address is kept in the form a reader shows it: its local part quoted only where it is no
    /// dot-atom, non-ASCII as it is (RFC 6532).
    /// </summary>
    internal static class AddressText
    {
        private const string Specials = "!#$%&'*+-/=?^_`{|}~";

        private static bool IsAtext(char c) =>
            c >= 0x80 ? !char.IsControl(c) && !char.IsWhiteSpace(c)
                : char.IsAsciiLetterOrDigit(c) || Specials.IndexOf(c) >= 0;

        // Atoms of atext between single dots, none of them empty.
        public static bool IsDotAtom(string s)
        {
            for (int i = 0; i < s.Length; i++)
                if (s[i] == '.' ? i == 0 || s[i - 1] == '.' : !IsAtext(s[i]))
                    return false;
            return s.Length > 0 && s[^1] != '.';
        }

        // Whether every item passes, by loops: a query would map the query library at a process's first
        // read of an address.
        private static bool Every(string s, Func<char, bool> test)
        {
            foreach (char c in s)
                if (!test(c))
                    return false;
            return true;
        }

        /// <summary>The local part as an address writes it: as it stands when a dot-atom, else quoted.</summary>
        public static string QuoteLocal(string local)
        {
            if (IsDotAtom(local))
                return local;
            var quoted = new StringBuilder("\"");
            foreach (char c in local)
                quoted.Append(c == '"' || c == '\\' ? "\\" : "").Append(c);
            return quoted.Append('"').ToString();
        }

        /// <summary>The address of a local part (unquoted) and a domain.</summary>
        public static string Joined(string local, string domain) => QuoteLocal(local) + "@" + domain;

        private static bool HasControl(string s) => !Every(s, c => c >= ' ' && c != '\x7f');

        /// <summary>An address split into its local part (unquoted) and its domain; false when it is none.</summary>
        public static bool TrySplit(string mailbox, out string local, out string domain)
        {
            local = domain = null;
            mailbox = mailbox.Trim();
            if (HasControl(mailbox))
                return false;
            int at;
            if (mailbox.StartsWith('"'))
            {
                var text = new StringBuilder();
                int i = 1;
                for (; i < mailbox.Length && mailbox[i] != '"'; i++)
                {
                    if (mailbox[i] == '\\' && i + 1 < mailbox.Length)
                        i++;
                    text.Append(mailbox[i]);
                }
                if (i + 1 >= mailbox.Length || mailbox[i + 1] != '@')
                    return false;
                local = text.ToString();
                at = i + 1;
            }
            else
            {
                at = mailbox.LastIndexOf('@');
                if (at <= 0)
                    return false;
                local = mailbox[..at];
                // Dots may stand anywhere in a local part a user gives; it is then written quoted.
                if (!Every(local, c => c == '.' || IsAtext(c)))
                    return false;
            }
            domain = mailbox[(at + 1)..];
            bool literal = domain.Length > 2 && domain[0] == '[' && domain[^1] == ']' &&
                           Every(domain[1..^1], c => c > ' ' && c != '[' && c != ']' && c != '\\');
            return literal || IsDotAtom(domain);
        }

        /// <summary>
        /// The display name and address of a text that holds one mailbox, or a FormatException. A text of
        /// several addresses, with a line break or control, or with an address that is none is refused.
        /// </summary>
        public static (string Name, string Address) ParseOne(string text)
        {
            string trimmed = text.Trim();
            if (!HasControl(trimmed))
            {
                string local, domain;
                if (trimmed.EndsWith('>'))
                {
                    int open = AngleStart(trimmed);
                    if (open >= 0 && TryName(trimmed[..open], out string name) &&
                        TrySplit(trimmed[(open + 1)..^1], out local, out domain))
                        return (name, Joined(local, domain));
                }
                else if (TrySplit(trimmed, out local, out domain))
                    return (string.Empty, Joined(local, domain));
                // A comment as the name ("ann@example.com (Ann)") or encoded words, as readers take them.
                if ((trimmed.Contains('(') || trimmed.Contains("=?")) &&
                    InternetAddressList.TryParse(ParserOptions.Default, trimmed, out InternetAddressList list) &&
                    list.Count == 1 && list[0] is MailboxAddress box && TrySplit(box.Address, out local, out domain))
                    return (box.Name ?? string.Empty, Joined(local, domain));
            }
            throw new FormatException($"'{text}' is not a valid e-mail address");
        }

        // Where the angle address of "name <address>" opens: the last '<' outside quotes.
        private static int AngleStart(string text)
        {
            int open = -1;
            bool quoted = false;
            for (int i = 0; i < text.Length; i++)
            {
                if (quoted && text[i] == '\\')
                    i++;
                else if (text[i] == '"')
                    quoted = !quoted;
                else if (!quoted && text[i] == '<')
                    open = i;
            }
            return open;
        }

        // A display name: one quoted string, or words with no character that would start another address.
        private static bool TryName(string text, out string name)
        {
            text = text.Trim();
            name = text;
            if (text.Length >= 2 && text[0] == '"' && text[^1] == '"')
            {
                var plain = new StringBuilder();
                for (int i = 1; i < text.Length - 1; i++)
                {
                    if (text[i] == '\\' && i + 1 < text.Length - 1)
                        i++;
                    else if (text[i] == '"')
                        return false;
                    plain.Append(text[i]);
                }
                name = plain.ToString();
                return true;
            }
            if (!Every(text, c => "<>,;:@\"()[]\\".IndexOf(c) < 0))
                return false;
            if (text.Contains("=?"))
                name = Rfc2047.DecodePhrase(Encoding.UTF8.GetBytes(text));
            return true;
        }

        // ---- reading a field of a file ---------------------------------------------------------

        /// <summary>
        /// The mailboxes of an address field as read from a file. When the whole field does not parse,
        /// each address of it is read on its own, so that one that cannot be read costs only itself; an
        /// empty address ("MAILER DAEMON &lt;&gt;", a bounce's sender) keeps its display name.
        /// (In loops: a query would map the query library at a process's first read of an address.)
        /// </summary>
        public static List<MailAddress> ReadField(byte[] raw, ParserOptions options = null)
        {
            options ??= ParserOptions.Default;
            var found = new List<MailAddress>();
            if (InternetAddressList.TryParse(options, raw, out InternetAddressList list))
            {
                foreach (MailboxAddress a in list.Mailboxes)
                    found.Add(Read(a));
                return found;
            }
            foreach (string item in Items(Encoding.UTF8.GetString(raw)))
            {
                if (InternetAddressList.TryParse(options, item, out InternetAddressList one))
                    foreach (MailboxAddress a in one.Mailboxes)
                        found.Add(Read(a));
                else if (Lenient(item) is MailAddress a)
                    found.Add(a);
            }
            return found;
        }

        private static MailAddress Read(MailboxAddress a) =>
            new MailAddress(TrySplit(a.Address, out string local, out string domain)
                                ? Joined(local, domain) : a.Address,
                            a.Name, true)
            { AsRead = true };

        // An address that the strict parse refused: a local part that is no dot-atom, or an empty one.
        private static MailAddress Lenient(string item)
        {
            string text = item.Trim();
            string name = string.Empty, mailbox = text;
            if (text.EndsWith('>') && AngleStart(text) is int open and >= 0)
            {
                if (!TryName(text[..open], out name))
                    return null;
                mailbox = text[(open + 1)..^1].Trim();
                if (mailbox.Length == 0)
                    return new MailAddress(string.Empty, name, true);
            }
            if (!TrySplit(mailbox, out string local, out string domain))
                return null;
            return new MailAddress(Joined(local, domain), name, true);
        }

        // The addresses of a field, each as its text: split at commas, and at the colon and semicolon of
        // a group (whose name is dropped), outside quotes, angle brackets and comments.
        internal static IEnumerable<string> Items(string field)
        {
            int start = 0;
            bool angle = false;
            for (int i = 0; i < field.Length;)
            {
                char c = field[i];
                if (c == '"')
                {
                    FieldTokens.Quoted(field, ref i);
                    continue;
                }
                if (c == '(')
                {
                    FieldTokens.Comment(field, ref i);
                    continue;
                }
                if (c == '<')
                    angle = true;
                else if (c == '>')
                    angle = false;
                else if (c is ',' or ';' && !angle)
                {
                    yield return field[start..i];
                    start = i + 1;
                }
                else if (c == ':' && !angle)
                    start = i + 1;  // a group's name
                i++;
            }
            yield return field[start..];
        }

        // ---- writing ---------------------------------------------------------------------------

        /// <summary>The address as a field of a message file writes it; an empty one as "&lt;&gt;".</summary>
        public static string Written(MailAddress a)
        {
            if (a.Address.Length == 0)
                return string.Empty;
            if (!TrySplit(a.Address, out string local, out string domain))
                return a.AsRead && IsLocalPart(a.Address) ? a.Address
                    : throw new FormatException($"'{a.Address}' cannot be written in an address field");
            return Joined(local, domain);
        }

        // A local part alone, as RFC 5322 4.4 reads "To: noone": a dot-atom or one quoted string.
        private static bool IsLocalPart(string text) =>
            !HasControl(text) && (IsDotAtom(text) || text.Length >= 2 && text[0] == '"' && text[^1] == '"' &&
                                  !text[1..^1].Replace("\\\\", "").Replace("\\\"", "").Contains('"'));
    }
}
