using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using MailKit.Net.Smtp;
using MailKit.Security;
using MimeKit;

namespace Orvane.Email.Clients.Smtp
{
    /// <summary>The SMTP client: settings kept by the model, the dialogue spoken by MailKit. The first send
    /// opens a session (authenticated when a user name is set) that later sends reuse while it answers, as
    /// mail clients keep their connection; a refusal is thrown with the server's reply, so that nothing the
    /// server did not take is reported as sent. With the pickup directory as delivery method each message
    /// is written there as a file and no connection is made.</summary>
    public partial class SmtpClient : IDisposable
    {
        private const int PlainPort = 25, ImplicitPort = 465;
        private const string NoText = null;
        private readonly SmtpSession _wire;

        public SmtpClient() : this(null, 0, NoText, NoText, SecurityOptions.Auto) { }
        public SmtpClient(string host) : this(host, 0, NoText, NoText, SecurityOptions.Auto) { }
        public SmtpClient(string host, SecurityOptions securityOptions)
            : this(host, 0, null, NoText, securityOptions) { }
        public SmtpClient(string host, int port) : this(host, port, NoText, NoText, SecurityOptions.Auto) { }
        public SmtpClient(string host, int port, SecurityOptions securityOptions)
            : this(host, port, null, NoText, securityOptions) { }
        public SmtpClient(string host, string username, string password)
            : this(host, 0, username, password, SecurityOptions.Auto) { }
        public SmtpClient(string host, string username, string password, SecurityOptions securityOptions)
            : this(host, 0, username, password, securityOptions) { }
        public SmtpClient(string host, int port, string username, string password)
            : this(host, port, username, password, SecurityOptions.Auto) { }

        public SmtpClient(string host, int port, string username, string password, SecurityOptions securityOptions)
        {
            Configure(host, port, username, password, securityOptions, PlainPort, ImplicitPort);
            HelloMessage = null;
            _wire = new SmtpSession(this);
        }

        public SmtpClient(string host, string username, string authInfo, bool useOAuth)
            : this(host, 0, username, authInfo, useOAuth, SecurityOptions.Auto) { }
        public SmtpClient(string host, string username, string authInfo, bool useOAuth, SecurityOptions securityOptions)
            : this(host, 0, username, authInfo, useOAuth, securityOptions) { }
        public SmtpClient(string host, int port, string username, string authInfo, bool useOAuth)
            : this(host, port, username, authInfo, useOAuth, SecurityOptions.Auto) { }

        public SmtpClient(string host, int port, string username, string authInfo, bool useOAuth,
            SecurityOptions securityOptions)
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

        public SmtpClient(string host, int port, string username, ITokenProvider tokenProvider,
            SecurityOptions securityOptions)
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
            Relay(Required(sender, "sender"), new[] { Required(recipient, "recipient") },
                  ClientSession.ToMime(Required(message, "message")),
                  message);

        public void Forward(string sender, MailAddressCollection recipients, MailMessage message) =>
            Relay(Required(sender, "sender"), Addresses(recipients), ClientSession.ToMime(Required(message, "message")),
                message);

        public void Forward(string sender, MailAddressCollection recipients, Stream messageStream) =>
            Relay(Required(sender, "sender"), Addresses(recipients),
                MimeMessage.Load(Required(messageStream, "messageStream")));

        public void Forward(IConnection connection, string sender, string recipient, MailMessage message) =>
            Forward(sender, recipient, message);
        public void Forward(IConnection connection, string sender, MailAddressCollection recipients,
            MailMessage message) =>
            Forward(sender, recipients, message);
        public void Forward(IConnection connection, string sender, MailAddressCollection recipients,
            Stream messageStream) =>
            Forward(sender, recipients, messageStream);

        public new void Noop() => Session(client => client.NoOp(), "NOOP");
        public new void Noop(IConnection connection) => Noop();

        /// <summary>Whether the server takes the credentials, asked in a session of its own; a server that
        /// cannot be reached is an error.</summary>
        public new bool ValidateCredentials() => _wire.Validate();

        /// <summary>Ends the kept session with QUIT; the client refuses every step after.</summary>
        public new void Dispose()
        {
            Closed();
            _wire.Dispose("QUIT");
        }

        internal override bool SessionBroken => _wire.Broken || _wire.Disposed;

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
            if (Pickup(envelopes.Select(x => (x.Mime, x.Sender.Item1, x.Sender.Item2))))
                return;
            var outcome = new BatchOutcome(envelopes.Select(x => ClientSession.MessageId(x.Mime)), "delivered",
                "sending");
            for (int i = 0; i < envelopes.Count; i++)
            {
                var (m, mime, (sender, recipients)) = envelopes[i];
                SmtpReplyBounds bounds = null;
                int ends = 0;
                try
                {
                    Session(client =>
                    {
                        bounds = (client.ProtocolLogger as SessionLog)?.Bounds as SmtpReplyBounds;
                        ends = bounds?.Ends ?? 0;
                        bool utf8 = client.Capabilities.HasFlag(MailKit.Net.Smtp.SmtpCapabilities.UTF8);
                        Transfer(client,
                                 utf8 || !SmtpInternational.NeedsUtf8(m) ? mime : SmtpInternational.AsciiForm(m),
                                 sender, recipients);
                    });
                    outcome.Through(i);
                }
                catch (SmtpException e) when (_wire.LastDrop is Exception cut)
                {
                    // Once the end of the message is sent the server may have taken it, whatever became of its answer.
                    bool sent = bounds == null || bounds.Ends > ends;
                    throw new SmtpException(outcome.Count == 1
                        ? ClientSession.More(e.Message, sent ? "; the message was sent, and its answer lost: " +
                                                               "it may have been delivered (look before " +
                                                               "sending it again)"
                                                             : "; the message was not delivered")
                        : $"Sending failed: {outcome.Stopped(i, $"the connection was lost ({ClientSession.Words(cut).TrimEnd('.')})", sent)}")
                    { StatusCode = e.StatusCode, OperationDetails = Details(list, outcome, i, sent) };
                }
                catch (SmtpException e) when (outcome.Count > 1)
                {
                    string more = $"; {outcome.Stopped(i, "refused", false)}";
                    SmtpException stopped = e is SmtpFailedRecipientException r
                        ? new SmtpFailedRecipientException(r, more)
                        : new SmtpException(e.Message + more) { StatusCode = e.StatusCode };
                    stopped.OperationDetails = Details(list, outcome, i, false);
                    throw stopped;
                }
            }
        }

        /// <summary>What a send that stopped at the message at index came to: those delivered, and those not
        /// (that one, unless it may have been, and those after it); one that may have been is in neither.</summary>
        private static SendMessagesResult Details(List<MailMessage> list, BatchOutcome outcome, int index,
            bool mayHaveBeen)
        {
            var details = new SendMessagesResult();
            details.Succeeded.AddRange(outcome.WentThrough.Select(x => list[x]));
            details.NotHandled.AddRange(list.Skip(mayHaveBeen ? index + 1 : index));
            return details;
        }

        private static (MailboxAddress, List<MailboxAddress>) Envelope(MailMessage m)
        {
            string from = m.Sender?.Address ?? m.From?.Address;
            if (string.IsNullOrEmpty(from))
                throw new SmtpException("The message has no sender address")
                { StatusCode = SmtpStatusCode.GeneralFailure };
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
            if (Pickup(new[] { (message, MailboxAddress.Parse(sender), to) }))
                return;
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

        /// <summary>Runs the work in the client's session (opened when there is none, or the kept one no
        /// longer answers); every failure of the wire or of the server leaves as the library's SMTP exception
        /// carrying the server's reply.</summary>
        private void Session(Action<MailKit.Net.Smtp.SmtpClient> work, string command = "Sending") =>
            _wire.Run(command, client => { work(client); return 0; });

        /// <summary>With the pickup directory as delivery method, writes each message there as a .eml file
        /// (the envelope first, as X-Sender and X-Receiver fields, so that hidden recipients are not lost) and
        /// says so; false when the messages go over the network.</summary>
        private bool Pickup(IEnumerable<(MimeMessage Mime, MailboxAddress Sender,
            List<MailboxAddress> Recipients)> messages)
        {
            if (DeliveryMethod == SmtpDeliveryMethod.Network)
                return false;
            _wire.Refuse();
            if (DeliveryMethod != SmtpDeliveryMethod.SpecifiedPickupDirectory)
                throw new OrvaneInvalidOperationException($"The delivery method {DeliveryMethod} is not available: " +
                    $"there is no IIS pickup directory here");
            string folder = PickupDirectoryLocation;
            if (string.IsNullOrEmpty(folder))
                throw new SmtpException("The delivery method is SpecifiedPickupDirectory but " +
                    "pickup_directory_location is not set")
                { StatusCode = SmtpStatusCode.GeneralFailure };
            if (!Directory.Exists(folder))
                throw new SmtpException($"The pickup directory '{folder}' (pickup_directory_location) does not exist")
                { StatusCode = SmtpStatusCode.GeneralFailure };
            foreach (var (mime, sender, recipients) in messages.ToList())
            {
                var head = new System.Text.StringBuilder();
                head.Append("X-Sender: ").Append(sender.Address).Append("\r\n");
                foreach (MailboxAddress r in recipients)
                    head.Append("X-Receiver: ").Append(r.Address).Append("\r\n");
                string path = Path.Combine(folder, Guid.NewGuid().ToString("D") + ".eml");
                // Written under a temporary name first: a pickup service never sees half a message.
                string partial = path + ".tmp";
                using (var file = new FileStream(partial, FileMode.CreateNew, FileAccess.Write))
                {
                    byte[] envelope = System.Text.Encoding.UTF8.GetBytes(head.ToString());
                    file.Write(envelope, 0, envelope.Length);
                    mime.WriteTo(Hidden, file);
                }
                File.Move(partial, path);
            }
            return true;
        }

        // What a pickup file leaves out of the head, as a send leaves it out: the hidden recipients. Its
        // lines end as a sent message's, and as its envelope's, in CRLF.
        private static readonly FormatOptions Hidden = Hiding();

        private static FormatOptions Hiding()
        {
            FormatOptions options = FormatOptions.Default.Clone();
            options.NewLineFormat = NewLineFormat.Dos;
            options.HiddenHeaders.Add(HeaderId.Bcc);
            options.HiddenHeaders.Add(HeaderId.ResentBcc);
            return options;
        }

        /// <summary>SMTP's part of the session: a refusal carries the server's code and reply and leaves the
        /// session to be started afresh, and a kept session that has waited is asked whether it still
        /// answers.</summary>
        private sealed class SmtpSession : ProtocolSession<MailKit.Net.Smtp.SmtpClient, SmtpException>
        {
            private readonly SmtpClient _owner;
            private readonly System.Diagnostics.Stopwatch _idle = System.Diagnostics.Stopwatch.StartNew();

            internal SmtpSession(SmtpClient owner) : base(owner, ImplicitPort) => _owner = owner;

            protected override SmtpException Failure(string message) =>
                new SmtpException(message) { StatusCode = SmtpStatusCode.GeneralFailure };

            protected override Exception Refusal(string command, Exception e) => e switch
            {
                SmtpFailedRecipientException r => r,
                SmtpCommandException c =>
                    new SmtpException(Reply(c)) { StatusCode = (SmtpStatusCode)(int)c.StatusCode },
                _ => null,
            };

            protected override Exception NotOpened(string message, Exception cause) => cause switch
            {
                SmtpCommandException c =>
                    new SmtpException(Reply(c)) { StatusCode = (SmtpStatusCode)(int)c.StatusCode },
                AuthenticationException =>
                    new SmtpException(message) { StatusCode = SmtpStatusCode.CredentialsInvalid },
                _ => Failure(message),
            };

            protected override bool DropsOnRefusal => true;

            protected override string AfterLogin => "Sending";

            protected override bool IsLogin(string line) =>
                line.StartsWith("AUTH ", StringComparison.OrdinalIgnoreCase);

            protected override bool Accepts(string login, string reply) =>
                reply.StartsWith("235", StringComparison.Ordinal);

            protected override ReplyBounds Bounds(int timeout, long maxMessageSize) =>
                new SmtpReplyBounds(timeout, maxMessageSize);

            protected override void Connecting(MailKit.Net.Smtp.SmtpClient session)
            {
                if (!string.IsNullOrEmpty(_owner.HelloMessage))
                    session.LocalDomain = _owner.HelloMessage;
            }

            protected override void Connected(MailKit.Net.Smtp.SmtpClient session)
            {
                _owner.SupportedAuthentication =
                    (SmtpKnownAuthenticationType)Mechanisms.Bits(session.AuthenticationMechanisms);
                _owner.Opened(session.Capabilities.ToString().Split(", "),
                              session.Capabilities.HasFlag(MailKit.Net.Smtp.SmtpCapabilities.Pipelining));
            }

            protected override void Restrict(MailKit.Net.Smtp.SmtpClient session, bool withToken)
            {
                long allowed = (long)_owner.AllowedAuthentication;
                bool left = withToken
                    ? (allowed & (long)SmtpKnownAuthenticationType.Oauth2) != 0
                    : Mechanisms.Narrow(session.AuthenticationMechanisms, allowed) > 0;
                if (!left)
                    throw new AuthenticationException("The server offers no authentication mechanism " +
                        "that the client allows");
            }

            protected override void Authenticated(MailKit.Net.Smtp.SmtpClient session) => _idle.Restart();

            // A session used a moment ago is taken as it is; one that has waited may have been closed by
            // the server, so it is asked first (a NOOP) rather than failing the next message.
            protected override bool Alive(MailKit.Net.Smtp.SmtpClient session)
            {
                bool fresh = _idle.ElapsedMilliseconds < 1000;
                _idle.Restart();
                if (fresh)
                    return true;
                try
                {
                    session.NoOp();
                    return true;
                }
                catch (Exception e) when (ClientSession.Wire(e) || e is SmtpCommandException)
                {
                    return false;
                }
            }
        }

        public SmtpKnownAuthenticationType AllowedAuthentication { get; set; } =
            (SmtpKnownAuthenticationType)Mechanisms.All;

        /// <summary>What the server offered when a session was last opened.</summary>
        public SmtpKnownAuthenticationType SupportedAuthentication { get; internal set; }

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

        /// <summary>The same refusal, with words on what came of the call it stopped.</summary>
        internal SmtpFailedRecipientException(SmtpFailedRecipientException refusal, string more)
            : base(refusal.Message + more)
        {
            StatusCode = refusal.StatusCode;
            FailedRecipient = refusal.FailedRecipient;
        }

        public SmtpFailedRecipientException(SmtpStatusCode statusCode, string failedRecipient, string serverResponse)
            : base(serverResponse == null ? $"Recipient {failedRecipient} refused"
                : $"Recipient {failedRecipient} refused: {serverResponse}")
        {
            StatusCode = statusCode;
            FailedRecipient = failedRecipient;
        }
    }
}
