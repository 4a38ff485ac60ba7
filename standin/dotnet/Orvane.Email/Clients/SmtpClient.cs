using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using MailKit;
using MailKit.Net.Smtp;
using MailKit.Security;
using MimeKit;

namespace Orvane.Email.Clients.Smtp
{
    /// <summary>The SMTP client: settings kept by the model, the dialogue spoken by MailKit. Each send opens
    /// a session, authenticates when a user name is set, gives the envelope and closes; a refusal is thrown
    /// with the server's reply, so that nothing the server did not take is reported as sent.</summary>
    public partial class SmtpClient
    {
        private const int PlainPort = 25, ImplicitPort = 465;
        private const string NoText = null;

        public SmtpClient() : this(null, 0, NoText, NoText, SecurityOptions.Auto) { }
        public SmtpClient(string host) : this(host, 0, NoText, NoText, SecurityOptions.Auto) { }
        public SmtpClient(string host, SecurityOptions securityOptions) : this(host, 0, null, NoText, securityOptions) { }
        public SmtpClient(string host, int port) : this(host, port, NoText, NoText, SecurityOptions.Auto) { }
        public SmtpClient(string host, int port, SecurityOptions securityOptions) : this(host, port, null, NoText, securityOptions) { }
        public SmtpClient(string host, string username, string password) : this(host, 0, username, password, SecurityOptions.Auto) { }
        public SmtpClient(string host, string username, string password, SecurityOptions securityOptions)
            : this(host, 0, username, password, securityOptions) { }
        public SmtpClient(string host, int port, string username, string password)
            : this(host, port, username, password, SecurityOptions.Auto) { }

        public SmtpClient(string host, int port, string username, string password, SecurityOptions securityOptions)
        {
            Configure(host, port, username, password, securityOptions, PlainPort, ImplicitPort);
            HelloMessage = null;
        }

        public SmtpClient(string host, string username, string authInfo, bool useOAuth)
            : this(host, 0, username, authInfo, useOAuth, SecurityOptions.Auto) { }
        public SmtpClient(string host, string username, string authInfo, bool useOAuth, SecurityOptions securityOptions)
            : this(host, 0, username, authInfo, useOAuth, securityOptions) { }
        public SmtpClient(string host, int port, string username, string authInfo, bool useOAuth)
            : this(host, port, username, authInfo, useOAuth, SecurityOptions.Auto) { }

        public SmtpClient(string host, int port, string username, string authInfo, bool useOAuth, SecurityOptions securityOptions)
            : this(host, port, username, useOAuth ? null : authInfo, securityOptions)
        {
            if (useOAuth)
                AccessToken = authInfo;
        }

        public SmtpClient(string host, string username, ITokenProvider tokenProvider)
            : this(host, 0, username, tokenProvider, SecurityOptions.Auto) { }
        public SmtpClient(string host, string username, ITokenProvider tokenProvider, SecurityOptions securityOptions)
            : this(host, 0, username, tokenProvider, securityOptions) { }
        public SmtpClient(string host, int port, string username, ITokenProvider tokenProvider)
            : this(host, port, username, tokenProvider, SecurityOptions.Auto) { }

        public SmtpClient(string host, int port, string username, ITokenProvider tokenProvider, SecurityOptions securityOptions)
            : this(host, port, username, NoText, securityOptions)
        {
            TokenProvider = tokenProvider;
        }

        // ---- sending -------------------------------------------------------------------------------

        public void Send(MailMessage message) => Deliver(new[] { Required(message, "message") });

        public void Send(string fromAddress, string recipients, string subject, string body) =>
            Send(new MailMessage(fromAddress, recipients, subject, body));

        public void Send(MailMessage[] messages) => Deliver(Required(messages, "messages"));
        public void Send(MailMessageCollection messages) => Deliver(Required(messages, "messages"));
        public void Send(IEnumerable<MailMessage> messages) => Deliver(Required(messages, "messages"));

        // One connection per call: the connection argument names none that this client keeps apart.
        public void Send(IConnection connection, MailMessage message) => Send(message);
        public void Send(IConnection connection, string fromAddress, string recipients, string subject, string body) =>
            Send(fromAddress, recipients, subject, body);
        public void Send(IConnection connection, MailMessage[] messages) => Send(messages);
        public void Send(IConnection connection, MailMessageCollection messages) => Send(messages);
        public void Send(IConnection connection, IEnumerable<MailMessage> messages) => Send(messages);

        public void SendToQueue(IEnumerable<MailMessage> messages) => Send(messages);

        public void Forward(string sender, string recipient, MailMessage message) =>
            Relay(Required(sender, "sender"), new[] { Required(recipient, "recipient") }, ClientSession.ToMime(Required(message, "message")),
                  message);

        public void Forward(string sender, MailAddressCollection recipients, MailMessage message) =>
            Relay(Required(sender, "sender"), Addresses(recipients), ClientSession.ToMime(Required(message, "message")), message);

        public void Forward(string sender, MailAddressCollection recipients, Stream messageStream) =>
            Relay(Required(sender, "sender"), Addresses(recipients), MimeMessage.Load(Required(messageStream, "messageStream")));

        public void Forward(IConnection connection, string sender, string recipient, MailMessage message) =>
            Forward(sender, recipient, message);
        public void Forward(IConnection connection, string sender, MailAddressCollection recipients, MailMessage message) =>
            Forward(sender, recipients, message);
        public void Forward(IConnection connection, string sender, MailAddressCollection recipients, Stream messageStream) =>
            Forward(sender, recipients, messageStream);

        public new void Noop() => Session(client => client.NoOp());
        public new void Noop(IConnection connection) => Noop();

        /// <summary>Whether the server takes the credentials; a server that cannot be reached is an error.</summary>
        public new bool ValidateCredentials()
        {
            try
            {
                Session(client => { });
                return true;
            }
            catch (SmtpException e) when (e.StatusCode == SmtpStatusCode.CredentialsInvalid)
            {
                return false;
            }
        }

        public bool ValidateCredentials(IConnection connection) => ValidateCredentials();

        // ---- the wire ------------------------------------------------------------------------------

        private void Deliver(IEnumerable<MailMessage> messages)
        {
            var list = messages.ToList();
            if (list.Any(m => m == null))
                throw new OrvaneArgumentNullException("messages");
            foreach (MailMessage m in list)
                m.StampForSending();
            // The envelope comes from the model's message: its hidden recipients are in no header.
            var envelopes = list.Select(m => (Message: m, Mime: ClientSession.ToMime(m), Sender: Envelope(m))).ToList();
            Session(client =>
            {
                bool utf8 = client.Capabilities.HasFlag(MailKit.Net.Smtp.SmtpCapabilities.UTF8);
                foreach (var (m, mime, (sender, recipients)) in envelopes)
                    Transfer(client, utf8 || !SmtpInternational.NeedsUtf8(m) ? mime : SmtpInternational.AsciiForm(m),
                             sender, recipients);
            });
        }

        private static (MailboxAddress, List<MailboxAddress>) Envelope(MailMessage m)
        {
            string from = m.Sender?.Address ?? m.From?.Address;
            if (string.IsNullOrEmpty(from))
                throw new SmtpException("The message has no sender address") { StatusCode = SmtpStatusCode.GeneralFailure };
            var recipients = m.To.Concat(m.CC).Concat(m.Bcc).Select(a => MailboxAddress.Parse(a.Address)).ToList();
            if (recipients.Count == 0)
                throw new SmtpException("The message has no recipients") { StatusCode = SmtpStatusCode.GeneralFailure };
            return (MailboxAddress.Parse(from), recipients);
        }

        // A message of the model is passed on as it is, but for the A-label domains a server without
        // SMTPUTF8 needs.
        private void Relay(string sender, IEnumerable<string> recipients, MimeMessage message, MailMessage model = null)
        {
            var to = recipients.Select(MailboxAddress.Parse).ToList();
            if (to.Count == 0)
                throw new SmtpException("No recipients to forward to") { StatusCode = SmtpStatusCode.GeneralFailure };
            Session(client =>
            {
                bool utf8 = client.Capabilities.HasFlag(MailKit.Net.Smtp.SmtpCapabilities.UTF8);
                Transfer(client, utf8 || model == null || !SmtpInternational.NeedsUtf8(model) ? message
                         : SmtpInternational.AsciiForm(model), MailboxAddress.Parse(sender), to);
            });
        }

        private static void Transfer(MailKit.Net.Smtp.SmtpClient client, MimeMessage message, MailboxAddress sender,
                                     List<MailboxAddress> recipients)
        {
            try
            {
                client.Send(message, sender, recipients);
            }
            catch (SmtpCommandException e) when (e.ErrorCode == SmtpErrorCode.RecipientNotAccepted)
            {
                throw new SmtpFailedRecipientException((SmtpStatusCode)(int)e.StatusCode, e.Mailbox?.Address,
                                                       Reply(e));
            }
        }

        /// <summary>Opens a session, runs the work in it and closes it; every failure of the wire or of the
        /// server leaves as the library's SMTP exception carrying the server's reply.</summary>
        private void Session(Action<MailKit.Net.Smtp.SmtpClient> work)
        {
            if (string.IsNullOrEmpty(Host))
                throw new OrvaneInvalidOperationException("The host is not set");
            using var client = new MailKit.Net.Smtp.SmtpClient();
            ClientSession.Prepare(client, this);
            if (!string.IsNullOrEmpty(HelloMessage))
                client.LocalDomain = HelloMessage;
            string doing = $"Connecting to {Host}:{Port}";
            try
            {
                client.Connect(Host, Port, ClientSession.Socket(SecurityOptions, Port, ImplicitPort));
                doing = "Authentication";
                SupportedAuthentication = (SmtpKnownAuthenticationType)Mechanisms.Bits(client.AuthenticationMechanisms);
                Opened(client.Capabilities.ToString().Split(", "),
                       client.Capabilities.HasFlag(MailKit.Net.Smtp.SmtpCapabilities.Pipelining));
                if (!string.IsNullOrEmpty(Username))
                {
                    long allowed = (long)AllowedAuthentication;
                    string token = ClientSession.AccessToken(this);
                    bool left = token != null
                        ? (allowed & (long)SmtpKnownAuthenticationType.Oauth2) != 0
                        : Mechanisms.Narrow(client.AuthenticationMechanisms, allowed) > 0;
                    if (!left)
                        throw new AuthenticationException("The server offers no authentication mechanism that the client allows");
                    if (token != null)
                        client.Authenticate(new SaslMechanismOAuth2(Username, token));
                    else
                        client.Authenticate(Username, Password ?? string.Empty);
                }
                doing = "Sending";
                work(client);
                client.Disconnect(true);
            }
            catch (SmtpCommandException e)
            {
                throw new SmtpException(Reply(e)) { StatusCode = (SmtpStatusCode)(int)e.StatusCode };
            }
            catch (AuthenticationException e)
            {
                throw new SmtpException(ClientSession.Describe(doing, e)) { StatusCode = SmtpStatusCode.CredentialsInvalid };
            }
            catch (Exception e) when (ClientSession.Wire(e))
            {
                throw new SmtpException(ClientSession.Describe(doing, e)) { StatusCode = SmtpStatusCode.GeneralFailure };
            }
        }

        public SmtpKnownAuthenticationType AllowedAuthentication { get; set; } = (SmtpKnownAuthenticationType)Mechanisms.All;

        /// <summary>What the server offered when a session was last opened.</summary>
        public SmtpKnownAuthenticationType SupportedAuthentication { get; private set; }

        private static string Reply(SmtpCommandException e) => $"{(int)e.StatusCode} {e.Message}";

        private static IEnumerable<string> Addresses(MailAddressCollection recipients) =>
            Required(recipients, "recipients").Select(a => a.Address);

        private static T Required<T>(T value, string name) where T : class =>
            value ?? throw new OrvaneArgumentNullException(name);
    }

    public partial class SmtpFailedRecipientException
    {
        public SmtpFailedRecipientException() { }
        public SmtpFailedRecipientException(string message) : base(message) { }
        public SmtpFailedRecipientException(SmtpStatusCode statusCode, string failedRecipient)
            : this(statusCode, failedRecipient, null) { }

        public SmtpFailedRecipientException(SmtpStatusCode statusCode, string failedRecipient, string serverResponse)
            : base(serverResponse == null ? $"Recipient {failedRecipient} refused" : $"Recipient {failedRecipient} refused: {serverResponse}")
        {
            StatusCode = statusCode;
            FailedRecipient = failedRecipient;
        }
    }
}
