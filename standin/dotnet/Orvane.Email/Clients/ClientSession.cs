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

        /// <summary>A mailbox of a received message as a model address (a blank display name is none).</summary>
        internal static MailAddress Address(MimeKit.MailboxAddress a) =>
            a == null ? null : new MailAddress(a.Address, string.IsNullOrEmpty(a.Name) ? null : a.Name);

        internal static void Fill(MailAddressCollection into, MimeKit.InternetAddressList from)
        {
            foreach (MimeKit.MailboxAddress a in from.Mailboxes)
                into.Add(Address(a));
        }

        /// <summary>A failure of the wire, named for what was going on; the server's words are kept.</summary>
        internal static string Describe(string doing, Exception e) => $"{doing} failed: {e.Message}";

        /// <summary>Whether the failure is the wire's (the connection or the protocol broke), not a refusal.</summary>
        internal static bool Wire(Exception e) =>
            e is IOException || e is ProtocolException || e is ServiceNotConnectedException ||
            e is System.Net.Sockets.SocketException || e is SslHandshakeException || e is TimeoutException ||
            e is OperationCanceledException;
    }

    /// <summary>The one session a protocol client keeps: opened on first use (connect, then the allowed
    /// login), every failure leaving as the client's own exception with the server's words, and a broken
    /// session dropped so that the next step starts a new one. A client says what differs in a subclass.</summary>
    internal abstract class ProtocolSession<TService, TFailure>
        where TService : MailService, new() where TFailure : Exception
    {
        private readonly EmailClient _client;
        private readonly int _implicitPort;

        protected ProtocolSession(EmailClient client, int implicitPort)
        {
            _client = client;
            _implicitPort = implicitPort;
        }

        /// <summary>The open session; null before the first step and after a drop.</summary>
        internal TService Current { get; private set; }

        /// <summary>The client's exception with the message given.</summary>
        protected abstract TFailure Failure(string message);

        /// <summary>The message for a command the server refused; null when the failure is no refusal.</summary>
        protected abstract string Refusal(string command, Exception e);

        /// <summary>Keeps the session to the mechanisms the client allows before the login.</summary>
        protected abstract void Restrict(TService session, bool withToken);

        /// <summary>Called once connected, before the login.</summary>
        protected virtual void Connected(TService session) { }

        /// <summary>Called after the login (or in its place when there are no credentials).</summary>
        protected virtual void Authenticated(TService session) { }

        /// <summary>Called when the session is dropped or closed.</summary>
        protected virtual void Dropped() { }

        internal T Run<T>(string command, Func<TService, T> work)
        {
            if (Current == null || !Current.IsConnected)
            {
                Drop();
                var session = new TService();
                try
                {
                    Open(session);
                }
                catch
                {
                    session.Dispose();
                    throw;
                }
                Current = session;
            }
            try
            {
                return work(Current);
            }
            catch (Exception e) when (Refusal(command, e) is string words)
            {
                throw Failure(words);
            }
            catch (Exception e) when (ClientSession.Wire(e))
            {
                Drop();
                throw Failure(ClientSession.Describe(command, e));
            }
        }

        /// <summary>Whether the server takes the credentials, asked in a session of its own.</summary>
        internal bool Validate()
        {
            using var probe = new TService();
            try
            {
                Open(probe);
                probe.Disconnect(true);
                return true;
            }
            catch (TFailure) when (probe.IsConnected && !probe.IsAuthenticated)
            {
                return false;
            }
        }

        /// <summary>Ends the session politely (the command names the goodbye in a failure).</summary>
        internal void Close(string command)
        {
            TService session = Current;
            Current = null;
            Dropped();
            if (session == null)
                return;
            try
            {
                if (session.IsConnected)
                    session.Disconnect(true);
            }
            catch (Exception e) when (ClientSession.Wire(e))
            {
                throw Failure(ClientSession.Describe(command, e));
            }
            finally
            {
                session.Dispose();
            }
        }

        private void Drop()
        {
            Current?.Dispose();
            Current = null;
            Dropped();
        }

        private void Open(TService session)
        {
            EmailClient c = _client;
            if (string.IsNullOrEmpty(c.Host))
                throw new OrvaneInvalidOperationException("The host is not set");
            ClientSession.Prepare(session, c);
            string doing = $"Connecting to {c.Host}:{c.Port}";
            try
            {
                session.Connect(c.Host, c.Port, ClientSession.Socket(c.SecurityOptions, c.Port, _implicitPort));
                Connected(session);
                doing = "Authentication";
                if (!string.IsNullOrEmpty(c.Username))
                {
                    string token = ClientSession.AccessToken(c);
                    Restrict(session, token != null);
                    if (token != null)
                        session.Authenticate(new SaslMechanismOAuth2(c.Username, token));
                    else
                        session.Authenticate(c.Username, c.Password ?? string.Empty);
                }
                Authenticated(session);
            }
            catch (Exception e) when (e is AuthenticationException || e is CommandException || ClientSession.Wire(e))
            {
                throw Failure(ClientSession.Describe(doing, e));
            }
        }
    }
}
