using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text;

namespace Orvane.Email.Tools.Verifications
{
    /// <summary>A verdict: its code and what it means for the address.</summary>
    public class ValidationResult
    {
        public ValidationResult() { }

        public ValidationResult(ValidationResponseCode responseCode) => ReturnCode = responseCode;

        public ValidationResponseCode ReturnCode { get; set; }

        public string Message { get; internal set; }

        internal ValidationResult Set(ValidationResponseCode code, string message)
        {
            ReturnCode = code;
            Message = message;
            return this;
        }

        public override string ToString() => $"{ReturnCode}: {Message}";
    }

    public class SyntaxValidatingEventArgs : EventArgs
    {
        public SyntaxValidatingEventArgs(string mail) => Mail = mail;

        public string Mail { get; }

        /// <summary>Set by a handler to pass the stage without its own check.</summary>
        public bool Skip { get; set; }

        /// <summary>Set by a handler to end the check with this verdict.</summary>
        public ValidationResult Result { get; set; }
    }

    public class DomainValidatingEventArgs : SyntaxValidatingEventArgs
    {
        public DomainValidatingEventArgs(string mail, MailAddress mailaddress) : base(mail)
        {
            MailAddress = mailaddress;
            Domain = mailaddress?.Host ?? Domainpart(mail);
        }

        public string Domain { get; }

        public MailAddress MailAddress { get; }

        private static string Domainpart(string mail)
        {
            int at = mail?.LastIndexOf('@') ?? -1;
            return at < 0 ? null : mail.Substring(at + 1);
        }
    }

    public class MailServerValidatingEventArgs : DomainValidatingEventArgs
    {
        public MailServerValidatingEventArgs(string mail, MailAddress mailaddress, string[] mailExchangeList)
            : base(mail, mailaddress) => MailExchangeServers = mailExchangeList;

        public string[] MailExchangeServers { get; }
    }

    /// <summary>
    /// What the validator asks about domains and mail servers. The stand-in's default answers
    /// nothing and reaches no network; a test hands the validator its own.
    /// </summary>
    public interface IMailDomainResolver
    {
        /// <summary>The domain's mail exchangers in preference order; null when the domain is unknown.</summary>
        IReadOnlyList<string> GetMailExchangers(string domain, IReadOnlyList<string> dnsServers, int timeout);

        /// <summary>The mail server's reply to a recipient check ("250 OK", "550 no such user"); null when it
        /// gave none.</summary>
        string CheckMailbox(string host, string address, int timeout);
    }

    internal sealed class OfflineResolver : IMailDomainResolver
    {
        public IReadOnlyList<string> GetMailExchangers(string domain, IReadOnlyList<string> dnsServers, int timeout) =>
            null;
        public string CheckMailbox(string host, string address, int timeout) => null;
    }

    /// <summary>
    /// Checks an address in stages, each announced by its event first: its syntax (RFC 5322
    /// address syntax with the lengths RFC 5321 allows), then, under SyntaxAndDomain, that its domain
    /// names mail exchangers and that one of them accepts the mailbox. A handler may skip a stage
    /// or end the check with its own verdict.
    /// </summary>
    public class EmailValidator
    {
        private string[] _dnsServers;
        private int _timeout = 5000;

        public EmailValidator() { }

        public event EventHandler<SyntaxValidatingEventArgs> SyntaxValidating;
        public event EventHandler<DomainValidatingEventArgs> DomainValidating;
        public event EventHandler<MailServerValidatingEventArgs> MailServerValidating;

        /// <summary>Where domains and mail servers are asked; never null.</summary>
        public IMailDomainResolver Resolver { get; set; } = new OfflineResolver();

        /// <summary>The name servers to ask, as IP addresses; null for the system's.</summary>
        public string[] DnsServers
        {
            // A copy: an edit of the array would pass by the check of each address.
            get => HandedCopies.Mark((string[])_dnsServers?.Clone(),
                "dns_servers is a copy of the validator's name servers, which an edit of it would not change: " +
                "assign the whole new list to dns_servers");
            set
            {
                foreach (string s in value ?? Array.Empty<string>())
                {
                    if (s == null || !IPAddress.TryParse(s, out _))
                        throw new ArgumentException($"a DNS server is given by its IP address, not as '{s}'",
                            nameof(value));
                }
                _dnsServers = value;
            }
        }

        /// <summary>Milliseconds each question may take; -1 for no limit.</summary>
        public int Timeout
        {
            get => _timeout;
            set => _timeout = value >= -1 ? value
                : throw new ArgumentOutOfRangeException(nameof(value), value,
                    "the timeout is -1 (no limit) or a number of milliseconds");
        }

        public void Validate(string mailAddress, ref ValidationResult result) =>
            Validate(mailAddress, ValidationPolicy.SyntaxAndDomain, ref result);

        /// <summary>The verdict goes into the result given (a new one when none).</summary>
        public void Validate(string mailAddress, ValidationPolicy policy, ref ValidationResult result)
        {
            if (policy != ValidationPolicy.SyntaxOnly && policy != ValidationPolicy.SyntaxAndDomain)
                throw new ArgumentOutOfRangeException(nameof(policy), policy, "no such validation policy");
            result ??= new ValidationResult();
            Check(mailAddress, policy, result);
        }

        private void Check(string mail, ValidationPolicy policy, ValidationResult result)
        {
            var syntax = new SyntaxValidatingEventArgs(mail);
            SyntaxValidating?.Invoke(this, syntax);
            if (Decided(syntax, result))
                return;
            MailAddress address = null;
            if (!syntax.Skip)
            {
                string fault = AddressSyntax.Fault(mail);
                if (fault != null)
                {
                    result.Set(ValidationResponseCode.SyntaxValidationFailed, fault);
                    return;
                }
            }
            if (mail != null && mail.LastIndexOf('@') > 0)
                address = new MailAddress(mail, true);
            if (policy == ValidationPolicy.SyntaxOnly)
            {
                result.Set(ValidationResponseCode.ValidationSuccess,
                           syntax.Skip ? "the syntax check was skipped" : "the address is well formed");
                return;
            }

            var domainArgs = new DomainValidatingEventArgs(mail, address);
            DomainValidating?.Invoke(this, domainArgs);
            if (Decided(domainArgs, result))
                return;
            string domain = domainArgs.Domain;
            string[] servers;
            if (domainArgs.Skip)
            {
                servers = Array.Empty<string>();
            }
            else
            {
                servers = Exchangers(domain);
                if (servers == null)
                {
                    result.Set(ValidationResponseCode.DomainValidationFailed, $"the domain '{domain}' is unknown");
                    return;
                }
                if (servers.Length == 0)
                {
                    result.Set(ValidationResponseCode.DomainValidationFailed,
                        $"the domain '{domain}' names no mail exchanger");
                    return;
                }
            }

            var serverArgs = new MailServerValidatingEventArgs(mail, address, servers);
            MailServerValidating?.Invoke(this, serverArgs);
            if (Decided(serverArgs, result))
                return;
            if (serverArgs.Skip || domainArgs.Skip)
            {
                result.Set(ValidationResponseCode.ValidationSuccess, $"the domain '{domain}' was taken as it is");
                return;
            }
            AskExchangers(mail, domain, servers, result);
        }

        // The mailbox asked of each mail exchanger in turn: the first that accepts or refuses it decides.
        private void AskExchangers(string mail, string domain, string[] servers, ValidationResult result)
        {
            var silent = new List<string>();
            foreach (string host in servers)
            {
                string reply = Resolver.CheckMailbox(host, mail, _timeout)?.Trim();
                int code = reply != null && reply.Length >= 3 && int.TryParse(reply.Substring(0, 3), NumberStyles.None,
                    CultureInfo.InvariantCulture, out int c) ? c : 0;
                if (code >= 200 && code < 300)
                {
                    result.Set(ValidationResponseCode.ValidationSuccess, $"{host} accepts the mailbox: {reply}");
                    return;
                }
                if (code >= 500 && code < 600)
                {
                    result.Set(ValidationResponseCode.MailServerValidationError,
                        $"{host} refuses the mailbox: {reply}");
                    return;
                }
                silent.Add(reply == null ? $"{host} gave no answer" : $"{host} answered '{reply}'");
            }
            result.Set(ValidationResponseCode.MailServerValidationError,
                       $"no mail exchanger of '{domain}' took the mailbox ({string.Join("; ", silent)})");
        }

        // A handler's verdict ends the check.
        private static bool Decided(SyntaxValidatingEventArgs e, ValidationResult result)
        {
            if (e.Result == null)
                return false;
            result.Set(e.Result.ReturnCode,
                e.Result.Message ?? "decided by the " + e.GetType().Name.Replace("EventArgs", "") + " handler");
            return true;
        }

        // A domain literal is its own mail server; a name is asked of the resolver.
        private string[] Exchangers(string domain)
        {
            if (domain.StartsWith('['))
                return new[] { domain };
            IReadOnlyList<string> found = Resolver.GetMailExchangers(AddressSyntax.AsciiDomain(domain), _dnsServers,
                _timeout);
            return found?.Where(h => !string.IsNullOrWhiteSpace(h)).Select(h => h.Trim()).ToArray();
        }
    }

    /// <summary>
    /// The address syntax of RFC 5322 (dot-atom or quoted local part; host-name or literal domain),
    /// UTF-8 allowed as RFC 6532 does, within the lengths of RFC 5321: 64 octets of local part, 253
    /// of domain, 254 in all. Each fault is said in words.
    /// </summary>
    internal static class AddressSyntax
    {
        private const string AtomSpecials = "!#$%&'*+-/=?^_`{|}~";

        public static string Fault(string mail)
        {
            if (mail == null)
                return "no address was given";
            if (mail.Length == 0)
                return "the address is empty";
            if (mail.Trim().Length != mail.Length)
                return "the address has white space at its start or end";
            if (mail.Contains('<') && mail.TrimEnd().EndsWith(">"))
                return "give the bare address, without a display name or angle brackets";
            int at = LastAtOutsideQuotes(mail);
            if (at < 0)
                return mail[0] == '"' && mail.Count(c => c == '"') % 2 == 1
                    ? "the quoted local part is not closed" : "the address has no '@'";
            string local = mail.Substring(0, at), domain = mail.Substring(at + 1);
            if (local.Length == 0)
                return "the address has nothing before the '@'";
            if (domain.Length == 0)
                return "the address has nothing after the '@'";
            string fault = LocalFault(local) ?? DomainFault(domain);
            if (fault != null)
                return fault;
            if (Encoding.UTF8.GetByteCount(local) + 1 + Encoding.UTF8.GetByteCount(AsciiDomain(domain)) > 254)
                return "the address is longer than 254 octets";
            return null;
        }

        public static string AsciiDomain(string domain)
        {
            if (domain.StartsWith('[') || domain.All(c => c < 0x80))
                return domain;
            return new IdnMapping().GetAscii(domain);
        }

        private static int LastAtOutsideQuotes(string s)
        {
            bool quoted = false;
            int at = -1;
            for (int i = 0; i < s.Length; i++)
            {
                char c = s[i];
                if (quoted && c == '\\')
                    i++;
                else if (c == '"')
                    quoted = !quoted;
                else if (c == '@' && !quoted)
                    at = i;
            }
            return at;
        }

        private static bool Atext(char c) =>
            c >= 0x80 || char.IsAsciiLetterOrDigit(c) || AtomSpecials.IndexOf(c) >= 0;

        private static string LocalFault(string local)
        {
            if (Encoding.UTF8.GetByteCount(local) > 64)
                return $"the local part is longer than 64 octets ({Encoding.UTF8.GetByteCount(local)})";
            if (local[0] == '"')
                return QuotedFault(local);
            if (local.Contains('@'))
                return "the address has more than one '@' (quote the local part to hold one)";
            if (local.StartsWith('.') || local.EndsWith('.'))
                return "the local part starts or ends with a dot";
            if (local.Contains(".."))
                return "the local part has two dots in a row";
            foreach (char c in local)
            {
                if (c != '.' && !Atext(c))
                    return $"the local part holds {Shown(c)}, which only a quoted local part may hold";
            }
            return null;
        }

        private static string QuotedFault(string local)
        {
            if (local.Length < 2 || local[^1] != '"')
                return "the quoted local part is not closed";
            for (int i = 1; i < local.Length - 1; i++)
            {
                char c = local[i];
                if (c == '\\')
                {
                    if (++i >= local.Length - 1)
                        return "the quoted local part ends with a lone backslash";
                    char q = local[i];
                    if (q < 0x20 && q != '\t' || q == 0x7F)
                        return $"the quoted local part escapes {Shown(q)}, which cannot be quoted";
                    continue;
                }
                if (c == '"')
                    return "the quoted local part has a quote inside that is not escaped";
                if (c < 0x20 && c != '\t' || c == 0x7F)
                    return $"the quoted local part holds {Shown(c)}";
            }
            return null;
        }

        private static string DomainFault(string domain)
        {
            if (domain[0] == '[')
                return LiteralFault(domain);
            string ascii;
            try
            {
                ascii = AsciiDomain(domain);
            }
            catch (ArgumentException)
            {
                return $"the domain '{domain}' is no valid internationalized name";
            }
            if (ascii.Length > 253)
                return $"the domain is longer than 253 octets ({ascii.Length})";
            if (ascii.StartsWith('.') || ascii.EndsWith('.'))
                return "the domain starts or ends with a dot";
            if (ascii.Contains(".."))
                return "the domain has two dots in a row";
            string[] labels = ascii.Split('.');
            foreach (string label in labels)
            {
                if (label.Length > 63)
                    return $"the domain label '{label}' is longer than 63 characters";
                foreach (char c in label)
                {
                    if (!char.IsAsciiLetterOrDigit(c) && c != '-')
                        return $"the domain holds {Shown(c)}; a host name has letters, digits, hyphens and dots";
                }
                if (label.StartsWith('-') || label.EndsWith('-'))
                    return $"the domain label '{label}' starts or ends with a hyphen";
            }
            if (labels.Length < 2)
                return $"the domain '{domain}' has one label only; a mail domain has at least two";
            if (labels[^1].All(char.IsAsciiDigit))
                return IPAddress.TryParse(ascii, out _)
                    ? $"an IP address as domain is written in brackets: [{ascii}]"
                    : $"the top-level label '{labels[^1]}' is all digits";
            return null;
        }

        private static string LiteralFault(string domain)
        {
            if (!domain.EndsWith(']'))
                return "the domain literal is not closed with ']'";
            string inner = domain.Substring(1, domain.Length - 2);
            if (inner.StartsWith("IPv6:", StringComparison.OrdinalIgnoreCase))
            {
                return IPAddress.TryParse(inner.Substring(5), out IPAddress v6) &&
                    v6.AddressFamily == AddressFamily.InterNetworkV6
                    ? null : $"the domain literal '{domain}' holds no IPv6 address";
            }
            string[] parts = inner.Split('.');
            bool v4 = parts.Length == 4 &&
                parts.All(p => p.Length is > 0 and <= 3 && p.All(char.IsAsciiDigit) && int.Parse(p) <= 255);
            return v4 ? null : $"the domain literal '{domain}' holds no IPv4 address (an IPv6 one starts with 'IPv6:')";
        }

        private static string Shown(char c) =>
            c == ' ' ? "a space" : c < 0x20 || c == 0x7F ? $"the control character U+{(int)c:X4}" : $"'{c}'";
    }
}
