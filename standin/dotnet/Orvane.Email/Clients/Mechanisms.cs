using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Clients
{
    /// <summary>The SASL mechanisms behind the bits of the clients' authentication enumerations: what a
    /// server offers becomes the supported bits, and what the client does not allow is taken out of the
    /// offer before credentials go out.</summary>
    internal static class Mechanisms
    {
        private static readonly (long Bit, string Name)[] Table =
        {
            (1L << 0, "LOGIN"), (1L << 1, "XOAUTH2"), (1L << 1, "OAUTHBEARER"), (1L << 2, "NTLM"), (1L << 3, "PLAIN"),
            (1L << 4, "GSSAPI"), (1L << 5, "CRAM-MD5"), (1L << 6, "EXTERNAL"), (1L << 7, "KERBEROS_V4"),
            (1L << 8, "ANONYMOUS"), (1L << 9, "DIGEST-MD5"), (1L << 10, "GSS-SPNEGO"), (1L << 11, "OTP-MD4"),
            (1L << 12, "OTP-MD5"), (1L << 13, "OTP-SHA1"), (1L << 14, "SKEY"), (1L << 15, "PASSDSS-3DES-1"),
            (1L << 16, "SCRAM-SHA-1"), (1L << 17, "SCRAM-SHA-1-PLUS"), (1L << 18, "SCRAM-SHA-224"),
            (1L << 19, "SCRAM-SHA-224-PLUS"), (1L << 20, "SCRAM-SHA-256"), (1L << 21, "SCRAM-SHA-256-PLUS"),
            (1L << 22, "SCRAM-SHA-384"), (1L << 23, "SCRAM-SHA-384-PLUS"), (1L << 24, "SCRAM-SHA-512"),
            (1L << 25, "SCRAM-SHA-512-PLUS"),
        };

        /// <summary>Every SASL bit: what a client allows until told otherwise.</summary>
        internal static readonly long All = Table.Aggregate(0L, (bits, row) => bits | row.Bit);

        internal static long Bits(IEnumerable<string> offered) =>
            offered.Aggregate(0L, (bits, name) => bits | Table.Where(r => r.Name == name.ToUpperInvariant())
                                                             .Aggregate(0L, (b, r) => b | r.Bit));

        private const long OAuth2Bit = 1L << 1;

        /// <summary>Keeps the server's offer to what the client allows before a login: a token needs OAuth 2
        /// allowed (true: there is nothing more to check), a password login gets the offer narrowed (false).</summary>
        internal static bool Keep(HashSet<string> offered, long allowed, bool withToken)
        {
            if (!withToken)
            {
                Narrow(offered, allowed);
                return false;
            }
            if ((allowed & OAuth2Bit) == 0)
                throw new MailKit.Security.AuthenticationException("OAuth 2 is not among " +
                    "the allowed authentication mechanisms");
            return true;
        }

        /// <summary>Takes every mechanism the client does not allow out of the server's offer; a mechanism
        /// without a bit stays only when every bit is allowed. Gives the number of mechanisms left.</summary>
        internal static int Narrow(HashSet<string> offered, long allowed)
        {
            foreach (string name in offered.ToList())
            {
                long bit = Bits(new[] { name });
                if (bit == 0 ? (allowed & All) != All : (allowed & bit) == 0)
                    offered.Remove(name);
            }
            return offered.Count;
        }
    }
}
