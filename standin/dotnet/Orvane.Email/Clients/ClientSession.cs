using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net.Security;
using System.Security.Cryptography;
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
        internal const string TrustVariable = "ORVANE_STANDIN_TRUST_CERT";

        /// <summary>The certificate file trusted besides the platform's; while none is set here the
        /// variable is read, as it stands when a session starts its TLS handshake.</summary>
        public static string TrustedCertificate { get; set; }

        private static string TrustedPath() => TrustedCertificate ?? ProcessEnvironment.Get(TrustVariable);

        /// <summary>The milliseconds that a wait on the server may take, and a line of its reply.</summary>
        internal static int Timeout(EmailClient client) => client.Timeout > 0 ? client.Timeout : 100000;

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

        /// <summary>What a session's TLS handshake came to, so that its failure can say which step failed.</summary>
        internal sealed class Handshake
        {
            internal bool AtOnce;         // TLS from the first byte
            internal bool Reached;        // the server answered and showed a certificate
            internal string Untrusted;    // why its certificate was refused
            internal string FileProblem;  // the trusted-certificate setting could not be read
        }

        /// <summary>Readies a new session of the client: time-out, proxy, and (for a session that may do
        /// TLS) the certificate check, which reads the trusted certificate afresh at each handshake.</summary>
        internal static Handshake Prepare(IMailService service, EmailClient client, SecureSocketOptions socket)
        {
            service.Timeout = Timeout(client);
            if (client.Proxy != null && service is MailService through)
                through.ProxyClient = client.Proxy.Session();
            var handshake = new Handshake { AtOnce = socket == SecureSocketOptions.SslOnConnect };
            if (socket == SecureSocketOptions.None)
                return handshake;
            service.ServerCertificateValidationCallback = (sender, certificate, chain, errors) =>
            {
                handshake.Reached = true;
                string trusted = TrustedPath();
                if (!string.IsNullOrEmpty(trusted))
                {
                    byte[] raw;
                    try
                    {
                        raw = Pinned(trusted);
                    }
                    catch (Exception e) when (e is IOException || e is UnauthorizedAccessException ||
                                              e is CryptographicException || e is ArgumentException)
                    {
                        handshake.FileProblem =
                            $"the trusted certificate '{trusted}' ({TrustVariable}) cannot be read: {e.Message}";
                        return false;
                    }
                    if (certificate != null && raw.AsSpan().SequenceEqual(certificate.GetRawCertData()))
                        return true;
                }
                if (errors == SslPolicyErrors.None)
                    return true;
                handshake.Untrusted = $"the server's certificate is not trusted ({errors})";
                return false;
            };
            return handshake;
        }

        private static byte[] Pinned(string path)
        {
            string text = File.ReadAllText(path);
            X509Certificate2 pinned = text.Contains("-----BEGIN")
                ? X509Certificate2.CreateFromPem(text)
                : X509CertificateLoader.LoadCertificateFromFile(path);
            return pinned.GetRawCertData();
        }

        /// <summary>A failure to open a session, named for the step that failed: a TLS handshake that the
        /// server did not answer, a certificate not trusted or a setting that cannot be read say so
        /// rather than the wire library's long guess.</summary>
        internal static string Opening(string doing, Exception e, Handshake handshake, int port,
            SessionLog watch = null)
        {
            // A port that speaks TLS at once waits for the client's handshake, silent as a server that is gone.
            if (watch != null && !watch.Bounds.Heard && handshake != null && !handshake.AtOnce && !handshake.Reached &&
                TimedOut(e))
                return $"{doing} failed: no greeting came within the timeout; port {port} may expect TLS at once " +
                    $"(SecurityOptions.SSL_IMPLICIT)";
            // A server that took the handshake and then says nothing is no connection that failed.
            if (watch != null && !watch.Bounds.Heard &&
                handshake is { AtOnce: true, Reached: true, Untrusted: null, FileProblem: null } &&
                TimedOut(e))
                return $"{doing} failed: the TLS handshake completed, then no greeting came within the timeout";
            if (handshake?.FileProblem != null)
                return $"{doing} failed: {handshake.FileProblem}";
            if (e is SslHandshakeException || e is System.Security.Authentication.AuthenticationException)
            {
                if (handshake != null && handshake.Untrusted != null)
                    return $"{doing} failed: {handshake.Untrusted}; a certificate of your own is trusted by naming " +
                        $"its file in {TrustVariable}";
                if (handshake != null && !handshake.Reached)
                    return $"{doing} failed: the server did not answer the TLS handshake " +
                        $"(port {port} may not speak TLS)";
            }
            return Describe(doing, e);
        }

        internal static bool TimedOut(Exception e) =>
            e is TimeoutException || e is IOException { InnerException: System.Net.Sockets.SocketException s } &&
            s.SocketErrorCode == System.Net.Sockets.SocketError.TimedOut;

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

        /// <summary>A fetched message as the server holds it: its bytes read as a message file's are, within the
        /// same limits, so that its line ends and its parts' bytes are the server's (MimeKit would write the
        /// lines anew in the platform's line end).</summary>
        internal static MailMessage Received(Stream raw) => MailMessage.Load(raw);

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

        /// <summary>The Message-ID as the header writes it (angle brackets kept), as a loaded message has it.</summary>
        internal static string MessageId(MimeKit.MimeMessage m)
        {
            string id = m.Headers[MimeKit.HeaderId.MessageId]?.Trim();
            return string.IsNullOrEmpty(id) ? null : id;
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
        internal static string Describe(string doing, Exception e) => $"{doing} failed: {Words(e)}";

        /// <summary>A failure's words with more after them: a full stop that ended them goes.</summary>
        internal static string More(string words, string more) =>
            more.Length == 0 ? words : words.TrimEnd('.') + more;

        /// <summary>The failure's words; where the server went without a word, the wire library's text ends
        /// with the last reply it had read, an answer to an earlier command, which is left out.</summary>
        internal static string Words(Exception e)
        {
            const string gone = "has unexpectedly disconnected";
            int at = e.Message.IndexOf(gone + ":", StringComparison.Ordinal);
            return at < 0 ? e.Message : e.Message[..(at + gone.Length)] + ".";
        }

        /// <summary>Whether the failure is the wire's (the connection or the protocol broke), not a refusal.</summary>
        internal static bool Wire(Exception e) =>
            e is IOException || e is ProtocolException || e is ServiceNotConnectedException ||
            e is System.Net.Sockets.SocketException || e is SslHandshakeException || e is TimeoutException ||
            e is OperationCanceledException;
    }

    /// <summary>What a call over several messages came to when it stopped part way: which went through,
    /// which the server refused, the one it stopped at (not made, or made but its answer lost, so that it
    /// may have been), and those never sent; messages are named by their place in the call and their
    /// Message-ID, so that a retry can leave out what went through and look for what may have.</summary>
    internal sealed class BatchOutcome
    {
        private readonly List<string> _ids;     // the messages' Message-IDs, null where one has none
        private readonly List<string> _names;   // "2 (<id>)", as each is named among others
        private readonly string _done;   // what the server made of one that went through: "stored", "delivered"
        private readonly string _again;  // what a retry does: "appending", "sending"
        private readonly List<int> _through = new List<int>();
        private readonly List<(int, string)> _refused = new List<(int, string)>();

        internal BatchOutcome(IEnumerable<string> messageIds, string done, string again)
        {
            _ids = messageIds.ToList();
            _names = _ids.Select((id, i) => id == null ? $"{i + 1}" : $"{i + 1} ({id})").ToList();
            _done = done;
            _again = again;
        }

        internal int Count => _names.Count;

        internal void Through(int index) => _through.Add(index);

        /// <summary>The places of the messages that went through.</summary>
        internal IReadOnlyList<int> WentThrough => _through;

        internal void Refused(int index, string why) => _refused.Add((index, why));

        /// <summary>The words for a call that stopped at the message at index: the reason, whether that
        /// message may have been made (its answer lost), then what came of the others.</summary>
        internal string Stopped(int index, string why, bool mayHaveBeen)
        {
            var words = new System.Text.StringBuilder();
            words.Append(_ids[index] == null ? $"message {index + 1} of {Count}: {why}"
                : $"message {index + 1} of {Count} ({_ids[index]}): {why}");
            words.Append(mayHaveBeen
                ? $"; it was sent, and its answer lost: it may have been {_done} (look before {_again} it again)"
                                     : $"; it was not {_done}");
            words.Append(_through.Count == 0 ? $"; none before it was {_done}"
                                             : $"; {_done}: {Names(_through)}");
            foreach (var (i, reason) in _refused)
                words.Append($"; refused: {_names[i]} ({reason})");
            words.Append(index + 1 < Count ? $"; not sent: {Names(Enumerable.Range(index + 1, Count - index - 1))}"
                : string.Empty);
            return words.ToString();
        }

        private string Names(IEnumerable<int> indexes) => string.Join(", ", indexes.Select(i => _names[i]));
    }

    /// <summary>The one session a protocol client keeps: opened on first use (connect, then the allowed
    /// login), every failure leaving as the client's own exception with the server's words, and a broken
    /// session dropped so that the next step starts a new one. What a dropped session loses (POP3's
    /// deletion marks) is said in the failure, never lost in silence. Once the client is disposed
    /// every step is refused. A client says what differs in a subclass.</summary>
    internal abstract class ProtocolSession<TService, TFailure>
        where TService : MailService, new() where TFailure : Exception
    {
        private readonly EmailClient _client;
        private readonly int _implicitPort;
        private string _settings;   // the client's settings the open session was made with

        protected ProtocolSession(EmailClient client, int implicitPort)
        {
            _client = client;
            _implicitPort = implicitPort;
        }

        /// <summary>The open session; null before the first step and after a drop.</summary>
        internal TService Current { get; private set; }

        /// <summary>Whether the last session ended by a failure of the wire (none opened since).</summary>
        internal bool Broken { get; private set; }

        /// <summary>Whether the client was disposed: every step after is refused.</summary>
        internal bool Disposed { get; private set; }

        /// <summary>The client's exception with the message given.</summary>
        protected abstract TFailure Failure(string message);

        /// <summary>The exception for a command the server refused; null when the failure is no refusal.</summary>
        protected abstract Exception Refusal(string command, Exception e);

        /// <summary>The exception for a session that could not be opened (connection or login).</summary>
        protected virtual Exception NotOpened(string message, Exception cause) => Failure(message);

        /// <summary>Keeps the session to the mechanisms the client allows before the login.</summary>
        protected abstract void Restrict(TService session, bool withToken);

        /// <summary>What the wire library does on its own once logged in (named in a failure there).</summary>
        protected virtual string AfterLogin => "Opening the mailbox after the login";

        /// <summary>Called before the session connects.</summary>
        protected virtual void Connecting(TService session) { }

        /// <summary>Called once connected, before the login.</summary>
        protected virtual void Connected(TService session) { }

        /// <summary>Called after the login (or in its place when there are no credentials).</summary>
        protected virtual void Authenticated(TService session) { }

        /// <summary>Called when the session is dropped or closed.</summary>
        protected virtual void Dropped() { }

        /// <summary>What would be lost with the session, as words for a failure; empty when nothing.</summary>
        protected virtual string Losing() => string.Empty;

        /// <summary>What a step cut by the wire may have done on the server, as words for a failure; empty
        /// where the step changes nothing there.</summary>
        protected virtual string Cut(string command) => string.Empty;

        /// <summary>What a goodbye left unanswered may not have made happen, as words for a failure.</summary>
        protected virtual string Unanswered() => string.Empty;

        /// <summary>The server's refusal among its answers to a goodbye; null when it took it.</summary>
        protected virtual string Refused(IReadOnlyList<string> replies) => null;

        /// <summary>Whether the server's answers to a goodbye hold the one that says it was taken.</summary>
        protected virtual bool Taken(IReadOnlyList<string> replies) => true;

        /// <summary>Whether a kept session still answers before it is used again.</summary>
        protected virtual bool Alive(TService session) => true;

        /// <summary>Whether a refusal leaves the session in a state not to be used again.</summary>
        protected virtual bool DropsOnRefusal => false;

        // The step that failed within a call of several (a listing's TOPs after its LIST): its failure names
        // the step, not the call.
        private string _failedStep;

        /// <summary>Runs one step of a call's work: a failure in it names the step.</summary>
        internal T Step<T>(string step, Func<T> work)
        {
            try
            {
                return work();
            }
            catch
            {
                _failedStep ??= step;
                throw;
            }
        }

        internal T Run<T>(string command, Func<TService, T> work)
        {
            Refuse();
            LastDrop = null;
            _failedStep = null;
            if (Current != null && !Current.IsConnected)
            {
                string lost = Losing();
                Drop();
                Broken = true;
                if (lost.Length > 0)
                    throw Failure($"{command} failed: the session ended before it{lost}");
            }
            // Changed settings take effect with a new session; one that holds marks is kept until they end.
            if (Current != null && Settings() != _settings && Losing().Length == 0)
                Quit();
            if (Current != null && !Alive(Current))
                Drop();
            if (Current == null)
            {
                TService session = Make();
                try
                {
                    Open(session);
                }
                catch
                {
                    session.Dispose();
                    Broken = true;
                    throw;
                }
                Current = session;
                _settings = Settings();
                Broken = false;
            }
            try
            {
                return work(Current);
            }
            catch (Exception e) when (Refusal(_failedStep ?? command, e) is Exception refused)
            {
                if (DropsOnRefusal)
                    Quit();
                throw refused;
            }
            catch (Exception e) when (ClientSession.Wire(e))
            {
                string lost = Losing();
                Drop();
                Broken = true;
                LastDrop = e;
                string step = _failedStep ?? command;
                throw Failure(ClientSession.More(ClientSession.Describe(step, e), lost + Cut(step)));
            }
        }

        /// <summary>What made the last session drop in the middle of a step.</summary>
        internal Exception LastDrop { get; private set; }

        /// <summary>Whether the server takes the credentials, asked in a session of its own.</summary>
        internal bool Validate()
        {
            Refuse();
            using TService probe = Make();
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

        /// <summary>Ends the session politely (the command names the goodbye in a failure). With confirm,
        /// or when the goodbye is what makes something happen (marks to commit), the session is first
        /// asked whether it still answers: the wire library takes a goodbye that finds no server for done.</summary>
        internal void Close(string command, bool confirm = false)
        {
            TService session = Current;
            string lost = Losing(), unanswered = Unanswered();
            if (session != null && !session.IsConnected && lost.Length > 0)
            {
                Drop();
                Broken = true;
                throw Failure($"{command} failed: the session ended before it{lost}");
            }
            if (session != null && session.IsConnected && (confirm || lost.Length > 0))
            {
                try
                {
                    session.NoOp();
                }
                catch (Exception e) when (ClientSession.Wire(e) || e is CommandException)
                {
                    Drop();
                    Broken = true;
                    throw Failure(ClientSession.More(ClientSession.Describe(command, e), lost));
                }
            }
            bool checking = confirm || lost.Length > 0;
            Current = null;
            Dropped();
            if (session == null)
                return;
            var watch = session.ProtocolLogger as SessionLog;
            try
            {
                if (session.IsConnected)
                {
                    if (checking)
                        watch?.Listen();
                    session.Disconnect(true);
                    // The wire library takes a refused goodbye for done; what it made happen did not.
                    if (checking && watch != null && Refused(watch.Replies) is string words)
                    {
                        Broken = true;
                        throw Failure($"{command} failed: {words}");
                    }
                    // Nor can it tell a goodbye that was never answered: what it makes happen may not have.
                    if (lost.Length > 0 && watch != null && !Taken(watch.Replies))
                    {
                        Broken = true;
                        throw Failure($"{command} failed: " +
                            $"the connection ended before the server answered it{unanswered}");
                    }
                }
            }
            catch (Exception e) when (ClientSession.Wire(e))
            {
                Broken = true;
                throw Failure(ClientSession.More(ClientSession.Describe(command, e), lost.Length > 0 ? unanswered
                    : string.Empty));
            }
            finally
            {
                session.Dispose();
            }
        }

        /// <summary>Closes the session for good: the client refuses every step after.</summary>
        internal void Dispose(string command)
        {
            if (Disposed)
                return;
            Disposed = true;
            Close(command);
        }

        /// <summary>Refuses a step of a disposed client.</summary>
        internal void Refuse()
        {
            if (Disposed)
                throw new ObjectDisposedException(_client.GetType().Name, "the client is disposed");
        }

        /// <summary>Leaves the session quietly (its failure changes nothing for the caller).</summary>
        private void Quit()
        {
            try
            {
                if (Current != null && Current.IsConnected)
                    Current.Disconnect(true);
            }
            catch (Exception e) when (ClientSession.Wire(e) || e is CommandException)
            {
            }
            Drop();
        }

        private void Drop()
        {
            Current?.Dispose();
            Current = null;
            Dropped();
        }

        /// <summary>Whether a line the client sends is its login (the credentials, or their first step).</summary>
        protected abstract bool IsLogin(string line);

        /// <summary>Whether the server's reply line accepts the login that the client sent.</summary>
        protected abstract bool Accepts(string login, string reply);

        /// <summary>The bounds on what the server sends in a session of the protocol.</summary>
        protected abstract ReplyBounds Bounds(int timeout, long maxMessageSize);

        // Every session keeps a watch on its dialogue until the login is answered (so that a failure after
        // it is not called one of the login); the protocol log goes to the client's file when it asks for
        // one, where the wire library masks the credentials it sends.
        private TService Make()
        {
            EmailClient c = _client;
            var bounds = Bounds(ClientSession.Timeout(c), ReplyBounds.MaxMessageSizeSetting());
            var watch = new SessionLog(Logfile(c), IsLogin, Accepts, bounds);
            return (TService)Activator.CreateInstance(typeof(TService), (IProtocolLogger)watch);
        }

        private static ProtocolLogger Logfile(EmailClient c)
        {
            if (!c.EnableLogger || string.IsNullOrEmpty(c.LogFileName))
                return null;
            string name = c.LogFileName;
            if (c.UseDateInLogFileName)
                name = Path.Combine(Path.GetDirectoryName(name) ?? string.Empty,
                                    $"{Path.GetFileNameWithoutExtension(name)}_" +
                                    $"{DateTime.Now:yyyy-MM-dd}{Path.GetExtension(name)}");
            try
            {
                return new ProtocolLogger(name, true);
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException || e is ArgumentException ||
                                      e is NotSupportedException)
            {
                throw new OrvaneInvalidOperationException($"The log file '{name}' (log_file_name) cannot be written: " +
                    $"{e.Message}");
            }
        }

        private string Settings()
        {
            EmailClient c = _client;
            return string.Join("\n", c.Host, c.Port, c.Username, c.Password, c.SecurityOptions, c.AccessToken,
                               c.EnableLogger, c.LogFileName);
        }

        private void Open(TService session)
        {
            EmailClient c = _client;
            if (string.IsNullOrEmpty(c.Host))
                throw new OrvaneInvalidOperationException("The host is not set");
            SecureSocketOptions socket = ClientSession.Socket(c.SecurityOptions, c.Port, _implicitPort);
            ClientSession.Handshake handshake = ClientSession.Prepare(session, c, socket);
            Connecting(session);
            string doing = $"Connecting to {c.Host}:{c.Port}";
            try
            {
                // The greeting (and the opening around it) waits as long as greeting_timeout says, when set.
                if (c.GreetingTimeout > 0)
                    session.Timeout = c.GreetingTimeout;
                session.Connect(c.Host, c.Port, socket);
                session.Timeout = ClientSession.Timeout(c);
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
                doing = AfterLogin;
                Authenticated(session);
            }
            catch (Exception e) when (e is AuthenticationException || e is CommandException || ClientSession.Wire(e))
            {
                // The login was taken: what failed is what the library does after it.
                if (doing == "Authentication" &&
                    (session.IsAuthenticated || (session.ProtocolLogger as SessionLog)?.LoginAccepted == true))
                    doing = AfterLogin;
                throw NotOpened(ClientSession.Opening(doing, e, handshake, c.Port,
                    session.ProtocolLogger as SessionLog), e);
            }
        }
    }
}

namespace Orvane.Email.Clients
{
    /// <summary>What a session's dialogue is watched for: whether the server accepted the login, read
    /// line by line until it did, and that the server keeps within the bounds; everything goes on to the
    /// log file when there is one.</summary>
    internal sealed class SessionLog : IProtocolLogger
    {
        private readonly IProtocolLogger _file;
        private readonly Func<string, bool> _isLogin;
        private readonly Func<string, string, bool> _accepts;
        private readonly System.Text.StringBuilder _client = new System.Text.StringBuilder();
        private readonly System.Text.StringBuilder _server = new System.Text.StringBuilder();
        private string _login;
        private bool _listening;

        internal SessionLog(IProtocolLogger file, Func<string, bool> isLogin, Func<string, string, bool> accepts,
            ReplyBounds bounds)
        {
            _file = file;
            _isLogin = isLogin;
            _accepts = accepts;
            Bounds = bounds;
        }

        /// <summary>What the server may send; what passes a bound fails the read that brought it.</summary>
        internal ReplyBounds Bounds { get; }

        internal bool LoginAccepted { get; private set; }

        /// <summary>The server's lines since <see cref="Listen"/> was called.</summary>
        internal List<string> Replies { get; } = new List<string>();

        /// <summary>Keeps the server's next lines (a goodbye's answer, which the wire library does not tell).</summary>
        internal void Listen()
        {
            _listening = true;
            _server.Clear();
            Replies.Clear();
        }

        public IAuthenticationSecretDetector AuthenticationSecretDetector
        {
            get => _file?.AuthenticationSecretDetector;
            set
            {
                if (_file != null)
                    _file.AuthenticationSecretDetector = value;
            }
        }

        public void LogConnect(Uri uri) => _file?.LogConnect(uri);

        public void LogClient(byte[] buffer, int offset, int count)
        {
            _file?.LogClient(buffer, offset, count);
            Bounds.ClientBytes(buffer, offset, count);
            foreach (string line in Lines(_client, buffer, offset, count))
                if (_isLogin(line))
                    _login = line;
        }

        public void LogServer(byte[] buffer, int offset, int count)
        {
            _file?.LogServer(buffer, offset, count);
            Bounds.Server(buffer, offset, count);
            foreach (string line in Lines(_server, buffer, offset, count))
            {
                if (_listening)
                    Replies.Add(line);
                else if (_login != null && _accepts(_login, line))
                    LoginAccepted = true;
            }
        }

        public void Dispose() => _file?.Dispose();

        // The whole lines the buffer completes; nothing is kept once the login is answered.
        private IEnumerable<string> Lines(System.Text.StringBuilder pending, byte[] buffer, int offset, int count)
        {
            if (LoginAccepted && !_listening)
                return Array.Empty<string>();
            var lines = new List<string>();
            for (int i = offset; i < offset + count; i++)
            {
                char ch = (char)buffer[i];
                if (ch == '\n')
                {
                    lines.Add(pending.ToString().TrimEnd('\r'));
                    pending.Clear();
                }
                else if (pending.Length < 4096)
                    pending.Append(ch);
            }
            return lines;
        }
    }
}
