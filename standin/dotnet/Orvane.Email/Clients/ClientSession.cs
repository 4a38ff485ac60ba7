using System;
using System.IO;
using System.Net.Security;
using System.Security.Cryptography.X509Certificates;
using MailKit;
using MailKit.Security;

namespace Orvane.Email.Clients
{
    /// <summary>What the protocol clients share on the wire: the socket options their security options
    /// mean, the certificate check, and turning a model message into bytes and back.</summary>
    public static class ClientSession
    {
        // A test server's self-signed certificate is trusted only when named here (a PEM or DER file);
        // every other certificate goes through the platform's own check.
        private const string TrustVariable = "ORVANE_STANDIN_TRUST_CERT";

        /// <summary>The certificate file trusted besides the platform's; the variable gives the first value.</summary>
        public static string TrustedCertificate { get; set; } = Environment.GetEnvironmentVariable(TrustVariable);

        internal static SecureSocketOptions Socket(SecurityOptions options, int port, int implicitPort)
        {
            if (options == SecurityOptions.None)
                return SecureSocketOptions.None;
            if (options == SecurityOptions.SslImplicit)
                return SecureSocketOptions.SslOnConnect;
            if (options == SecurityOptions.SslExplicit)
                return SecureSocketOptions.StartTls;
            // Auto: the implicit port speaks TLS at once; elsewhere TLS when the server offers it.
            return port == implicitPort ? SecureSocketOptions.SslOnConnect : SecureSocketOptions.StartTlsWhenAvailable;
        }

        internal static void Prepare(IMailService service, EmailClient client)
        {
            service.Timeout = client.Timeout > 0 ? client.Timeout : 100000;
            if (client.Proxy != null && service is MailService through)
                through.ProxyClient = client.Proxy.Session();
            string trusted = TrustedCertificate;
            if (!string.IsNullOrEmpty(trusted))
            {
                string text = File.ReadAllText(trusted);
                X509Certificate2 pinned = text.Contains("-----BEGIN")
                    ? X509Certificate2.CreateFromPem(text)
                    : X509CertificateLoader.LoadCertificateFromFile(trusted);
                byte[] raw = pinned.GetRawCertData();
                service.ServerCertificateValidationCallback = (sender, certificate, chain, errors) =>
                    errors == SslPolicyErrors.None ||
                    certificate != null && raw.AsSpan().SequenceEqual(certificate.GetRawCertData());
            }
        }

        /// <summary>The access token to authenticate with: the client's own, else its provider's; null
        /// for a password login.</summary>
        internal static string AccessToken(EmailClient client)
        {
            if (!string.IsNullOrEmpty(client.AccessToken))
                return client.AccessToken;
            string token = client.TokenProvider?.GetAccessToken()?.Token;
            return string.IsNullOrEmpty(token) ? null : token;
        }

        internal static MimeKit.MimeMessage ToMime(MailMessage message)
        {
            var buffer = new MemoryStream();
            message.Save(buffer);
            buffer.Position = 0;
            return MimeKit.MimeMessage.Load(buffer);
        }

        internal static MailMessage FromMime(MimeKit.MimeMessage message)
        {
            var buffer = new MemoryStream();
            message.WriteTo(buffer);
            buffer.Position = 0;
            return MailMessage.Load(buffer);
        }

        internal static byte[] Bytes(MimeKit.MimeMessage message)
        {
            var buffer = new MemoryStream();
            message.WriteTo(buffer);
            return buffer.ToArray();
        }

        /// <summary>A failure of the wire, named for what was going on; the server's words are kept.</summary>
        internal static string Describe(string doing, Exception e) => $"{doing} failed: {e.Message}";
    }
}
