using System.Collections.Generic;
using System.Linq;
using MimeKit;
using Orvane.Email.Messages;

namespace Orvane.Email.Clients.Smtp
{
    /// <summary>
    /// Internationalised addresses on the wire: as they are where the server offers SMTPUTF8 (MailKit
    /// then asks for it), else with each IDN domain in its A-label form, in the head and the envelope
    /// alike; an address whose local part is not ASCII needs SMTPUTF8 and is refused without it.
    /// </summary>
    internal static class SmtpInternational
    {
        private static IEnumerable<MailAddress> Everyone(MailMessage m) =>
            new[] { m.From, m.Sender }.Where(a => a != null)
                .Concat(m.ReplyToList).Concat(m.To).Concat(m.CC).Concat(m.Bcc).Concat(m.ReadReceiptTo);

        public static bool NeedsUtf8(MailMessage m) => Everyone(m).Any(a => !Ascii(a.Address));

        private static bool Ascii(string s) => s.All(c => c < 0x80);

        /// <summary>The message as a server without SMTPUTF8 takes it.</summary>
        public static MimeMessage AsciiForm(MailMessage m)
        {
            MailMessage copy = m.Clone();
            foreach (MailAddress a in Everyone(copy))
                a.Address = AsciiAddress(a.Address);
            return ClientSession.ToMime(copy);
        }

        private static string AsciiAddress(string address)
        {
            if (Ascii(address))
                return address;
            if (!AddressText.TrySplit(address, out string local, out string domain) || !Ascii(local))
                throw new SmtpException(
                    $"the address '{address}' needs SMTPUTF8, which the server does not offer: its local part is not " +
                        $"ASCII")
                { StatusCode = SmtpStatusCode.GeneralFailure };
            string ascii = MailMessage.AsciiDomain(domain) ??
                throw new SmtpException($"the domain of the address '{address}' has no ASCII form (IDNA)")
                { StatusCode = SmtpStatusCode.GeneralFailure };
            return AddressText.Joined(local, ascii);
        }
    }
}
