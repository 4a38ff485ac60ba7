using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;

namespace Orvane.Email.Clients.DeliveryService
{
    /// <summary>A delivery service's client: it hands a message to the service and gives back the id the
    /// service assigned.</summary>
    public partial interface IDeliveryServiceClient
    {
        string Send(MailMessage message);
    }

    /// <summary>What a delivery service accepted, as it recorded it.</summary>
    public sealed class DeliveredMessage
    {
        internal DeliveredMessage(string service, string account, string id, bool delivered, MailMessage message)
        {
            Service = service;
            Account = account;
            Id = id;
            Delivered = delivered;
            Sender = message.From?.Address;
            Recipients = message.To.Concat(message.CC).Concat(message.Bcc).Select(a => a.Address).ToArray();
            Subject = message.Subject;
            var raw = new MemoryStream();
            message.Save(raw);
            Content = raw.ToArray();
        }

        public string Service { get; }
        public string Account { get; }
        public string Id { get; }
        public bool Delivered { get; }
        public string Sender { get; }
        public IReadOnlyList<string> Recipients { get; }
        public string Subject { get; }
        public byte[] Content { get; }
    }

    /// <summary>The delivery services of this build: there is no network, so each service is a record in
    /// memory that checks what it is given as the service does and keeps what it accepted.</summary>
    public static class DeliveryServices
    {
        private static readonly List<DeliveredMessage> Accepted = new List<DeliveredMessage>();
        private static long _lastId;

        public static IReadOnlyList<DeliveredMessage> Sent
        {
            get { lock (Accepted) return Accepted.ToArray(); }
        }

        public static void Clear()
        {
            lock (Accepted) Accepted.Clear();
        }

        /// <summary>Refuses a step of a disposed client, as every client does.</summary>
        internal static void Live(bool disposed, string client)
        {
            if (disposed)
                throw new ObjectDisposedException(client, "the client is disposed");
        }

        internal static string Accept(string service, string account, string apiKey, bool deliver, MailMessage message,
                                      Func<long, string> id)
        {
            if (message == null)
                throw new OrvaneArgumentNullException("message");
            if (string.IsNullOrEmpty(apiKey))
                throw new OrvaneInvalidOperationException($"{service} refused the request: 401 Unauthorized " +
                    $"(no API key)");
            if (message.From == null || string.IsNullOrEmpty(message.From.Address))
                throw new OrvaneInvalidOperationException($"{service} refused the request: 400 the sender is missing");
            if (message.To.Count + message.CC.Count + message.Bcc.Count == 0)
                throw new OrvaneInvalidOperationException($"{service} refused the request: 400 no recipient is given");
            message.StampForSending();
            var record = new DeliveredMessage(service, account, id(Interlocked.Increment(ref _lastId)), deliver,
                message);
            lock (Accepted) Accepted.Add(record);
            return record.Id;
        }
    }

    public partial class DeliveryServiceClientFactory
    {
        /// <summary>The client of the service the options are for.</summary>
        public static IDeliveryServiceClient Get(DeliveryServiceOptions options)
        {
            switch (options)
            {
                case null:
                    throw new OrvaneArgumentNullException("options");
                case Mailgun.MailgunClientOptions m:
                    return new Mailgun.MailgunClient(m.Domain, m.ApiKey, m.Region);
                case SendGrid.SendGridClientOptions s:
                    return new SendGrid.SendGridClient(s.ApiKey, s.SandBoxMode);
                default:
                    throw new OrvaneArgumentException($"There is no delivery service for options of type " +
                        $"{options.GetType().Name}");
            }
        }
    }
}

namespace Orvane.Email.Clients.DeliveryService.Mailgun
{
    public partial class MailgunClient
    {
        private readonly string _apiKey;
        private bool _disposed;

        public void Dispose() => _disposed = true;

        public MailgunClient(string domainName, string apiKey, MailgunRegion mailGunRegion)
        {
            if (string.IsNullOrEmpty(domainName))
                throw new OrvaneArgumentNullException("domainName");
            if (string.IsNullOrEmpty(apiKey))
                throw new OrvaneArgumentNullException("apiKey");
            Domain = domainName;
            Region = mailGunRegion;
            _apiKey = apiKey;
        }

        public string Domain { get; }
        public MailgunRegion Region { get; }

        /// <summary>The service's endpoint for the region.</summary>
        public string Endpoint =>
            Region == MailgunRegion.Eu ? "https://api.eu.mailgun.net/v3/" : "https://api.mailgun.net/v3/";

        public string Send(MailMessage message)
        {
            DeliveryServices.Live(_disposed, nameof(MailgunClient));
            return DeliveryServices.Accept("Mailgun", Domain, _apiKey, true, message,
                                           n => $"<{DateTime.UtcNow:yyyyMMddHHmmss}.{n}@{Domain}>");
        }
    }
}

namespace Orvane.Email.Clients.DeliveryService.SendGrid
{
    public partial class SendGridClient
    {
        private readonly string _apiKey;
        private bool _disposed;

        public void Dispose() => _disposed = true;

        public SendGridClient(string apiKey, bool sandBoxMode)
        {
            if (string.IsNullOrEmpty(apiKey))
                throw new OrvaneArgumentNullException("apiKey");
            _apiKey = apiKey;
            SandBoxMode = sandBoxMode;
        }

        public bool SandBoxMode { get; }

        /// <summary>In the sandbox the service checks the message and delivers nothing.</summary>
        public string Send(MailMessage message)
        {
            DeliveryServices.Live(_disposed, nameof(SendGridClient));
            return DeliveryServices.Accept("SendGrid", SandBoxMode ? "sandbox" : "live", _apiKey, !SandBoxMode, message,
                                           n => $"sg{n:D10}");
        }
    }
}
