using System;
using System.Security.Cryptography;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    public partial class MailMessage
    {
        /// <summary>
        /// What a mail client adds to a message it sends: the time of sending as its date and a new
        /// Message-ID, each only where the message has none; kept on the message, so that a copy
        /// appended or saved afterwards shows the same. Saving alone adds neither.
        /// </summary>
        internal void StampForSending()
        {
            if (Date == DateTime.MinValue)
            {
                DateTime now = DateTime.UtcNow;
                DateAtOffset = new DateTime(now.Ticks - now.Ticks % TimeSpan.TicksPerSecond,
                                            DateTimeKind.Utc);  // at an offset set
            }
            if (string.IsNullOrEmpty(MessageId))
            {
                string domain = AsciiDomain((Sender ?? From)?.Host) ?? "localhost";
                MessageId = $"<{Convert.ToHexString(RandomNumberGenerator.GetBytes(12)).ToLowerInvariant()}@{domain}>";
            }
        }

        // The domain in its ASCII form (an IDN as its A-label); null for none that is a plain host name.
        internal static string AsciiDomain(string domain)
        {
            if (string.IsNullOrEmpty(domain) || !AddressText.IsDotAtom(domain))
                return null;
            try
            {
                return new System.Globalization.IdnMapping().GetAscii(domain);
            }
            catch (ArgumentException)
            {
                return null;
            }
        }
    }
}
