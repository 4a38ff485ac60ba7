using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Orvane.Email.Clients.Pop3.Models
{
    /// <summary>A request for message information: the messages by number or by what was listed before.
    /// Every step gives the request itself back, so that steps chain.</summary>
    public partial class Pop3LoadMessageInfoList
    {
        private readonly List<int> _numbers = new List<int>();
        private readonly List<Pop3MessageInfo> _infos = new List<Pop3MessageInfo>();

        public IConnection Connection { get; private set; }
        public IReadOnlyList<int> SequenceNumbers => _numbers;
        public IReadOnlyList<Pop3MessageInfo> MessageInfos => _infos;

        public static Pop3LoadMessageInfoList Create() => new Pop3LoadMessageInfoList();

        public Pop3LoadMessageInfoList SetConnection(IConnection connection)
        {
            Connection = connection;
            return this;
        }

        public Pop3LoadMessageInfoList AddSequenceNumber(int sequenceNumber)
        {
            _numbers.Add(Requests.Positive(sequenceNumber, "sequenceNumber"));
            return this;
        }

        public Pop3LoadMessageInfoList AddSequenceNumbers(IEnumerable<int> sequenceNumbers)
        {
            var all = Requests.Required(sequenceNumbers, "sequenceNumbers").ToList();
            all.ForEach(n => Requests.Positive(n, "sequenceNumbers"));
            _numbers.AddRange(all);
            return this;
        }

        public Pop3LoadMessageInfoList AddMessageInfo(Pop3MessageInfo pop3MessageInfo)
        {
            _infos.Add(Requests.Required(pop3MessageInfo, "pop3MessageInfo"));
            return this;
        }

        public Pop3LoadMessageInfoList AddMessageInfoList(IEnumerable<Pop3MessageInfo> pop3MessageInfos)
        {
            var all = Requests.Required(pop3MessageInfos, "pop3MessageInfos").ToList();
            if (all.Any(i => i == null))
                throw new OrvaneArgumentNullException("pop3MessageInfos");
            _infos.AddRange(all);
            return this;
        }
    }

    /// <summary>A request to save one message, named by number or unique id, to a file or a stream.</summary>
    public partial class Pop3SaveMessage
    {
        public IConnection Connection { get; private set; }
        public int SequenceNumber { get; private set; }
        public string UniqueId { get; private set; }
        public string FileName { get; private set; }
        public Stream OutputStream { get; private set; }

        public static Pop3SaveMessage Create() => new Pop3SaveMessage();

        public Pop3SaveMessage SetConnection(IConnection connection)
        {
            Connection = connection;
            return this;
        }

        // A message is named one way: a number replaces a unique id and the other way round.
        public Pop3SaveMessage SetSequenceNumber(int sequenceNumber)
        {
            SequenceNumber = Requests.Positive(sequenceNumber, "sequenceNumber");
            UniqueId = null;
            return this;
        }

        public Pop3SaveMessage SetUniqueId(string uniqueId)
        {
            UniqueId = Requests.Text(uniqueId, "uniqueId");
            SequenceNumber = 0;
            return this;
        }

        // And it goes to one place: a file replaces a stream and the other way round.
        public Pop3SaveMessage SetFileName(string fileName)
        {
            FileName = Requests.Text(fileName, "fileName");
            OutputStream = null;
            return this;
        }

        public Pop3SaveMessage SetOutputStream(Stream outputStream)
        {
            OutputStream = Requests.Required(outputStream, "outputStream");
            FileName = null;
            return this;
        }
    }
}

namespace Orvane.Email.Clients.Smtp.Models
{
    /// <summary>A request to send messages, given whole or made from their parts.</summary>
    public partial class SmtpSend
    {
        private readonly List<MailMessage> _messages = new List<MailMessage>();

        public IConnection Connection { get; private set; }
        public IReadOnlyList<MailMessage> Messages => _messages;

        public static SmtpSend Create() => new SmtpSend();

        public SmtpSend SetConnection(IConnection connection)
        {
            Connection = connection;
            return this;
        }

        public SmtpSend AddMessage(MailMessage message)
        {
            _messages.Add(Requests.Required(message, "message"));
            return this;
        }

        public SmtpSend AddMessage(string fromAddress, string recipients, string subject, string body) =>
            AddMessage(new MailMessage(Requests.Text(fromAddress, "fromAddress"),
                                       Requests.Text(recipients, "recipients"),
                                       subject, body));

        public SmtpSend AddMessages(IEnumerable<MailMessage> messages)
        {
            var all = Requests.Required(messages, "messages").ToList();
            if (all.Any(m => m == null))
                throw new OrvaneArgumentNullException("messages");
            _messages.AddRange(all);
            return this;
        }
    }

    /// <summary>A request to forward one message, as it is, to an envelope of its own.</summary>
    public partial class SmtpForward
    {
        private readonly List<string> _recipients = new List<string>();

        public IConnection Connection { get; private set; }
        public string Sender { get; private set; }
        public IReadOnlyList<string> Recipients => _recipients;
        public MailMessage Message { get; private set; }
        public Stream MessageStream { get; private set; }

        public static SmtpForward Create() => new SmtpForward();

        public SmtpForward SetConnection(IConnection connection)
        {
            Connection = connection;
            return this;
        }

        public SmtpForward SetSender(string sender)
        {
            Sender = new MailAddress(Requests.Text(sender, "sender")).Address;
            return this;
        }

        public SmtpForward SetMessage(MailMessage message)
        {
            Message = Requests.Required(message, "message");
            MessageStream = null;
            return this;
        }

        public SmtpForward SetMessage(Stream message)
        {
            MessageStream = Requests.Required(message, "message");
            Message = null;
            return this;
        }

        public SmtpForward AddRecipient(string recipient) =>
            AddRecipient(new MailAddress(Requests.Text(recipient, "recipient")));

        public SmtpForward AddRecipient(MailAddress recipient)
        {
            _recipients.Add(Requests.Required(recipient, "recipient").Address);
            return this;
        }

        public SmtpForward AddRecipients(MailAddressCollection recipients)
        {
            _recipients.AddRange(Requests.Required(recipients, "recipients").Select(a => a.Address));
            return this;
        }

        public SmtpForward AddRecipients(IEnumerable<string> recipients)
        {
            var all = Requests.Required(recipients, "recipients")
                .Select(r => new MailAddress(Requests.Text(r, "recipients")).Address).ToList();
            _recipients.AddRange(all);
            return this;
        }
    }
}

namespace Orvane.Email.Clients
{
    internal static class Requests
    {
        internal static T Required<T>(T value, string name) where T : class =>
            value ?? throw new OrvaneArgumentNullException(name);

        internal static string Text(string value, string name) =>
            string.IsNullOrEmpty(value) ? throw new OrvaneArgumentNullException(name) : value;

        internal static int Positive(int value, string name) =>
            value < 1 ? throw new OrvaneArgumentOutOfRangeException(name) : value;
    }
}
