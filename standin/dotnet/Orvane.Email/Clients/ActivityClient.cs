using System;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Clients.Activity
{
    /// <summary>The management-activity client over an in-memory service: one service per tenant, shared by
    /// every client of that tenant, holding the subscriptions and the fixed audit content.</summary>
    public partial class ActivityClient
    {
        private ActivityService _service;

        public ActivityClient() { Timeout = 100000; }

        public static IActivityClient GetClient(IMultipleServicesTokenProvider tokenProvider, string tenantId) =>
            new ActivityClient { MultipleServicesTokenProvider = tokenProvider, TenantId = Tenant(tenantId) };

        public static IActivityClient GetClient(ITokenProvider tokenProvider, string tenantId) =>
            new ActivityClient { TokenProvider = tokenProvider, TenantId = Tenant(tenantId) };

        private static string Tenant(string tenantId) =>
            string.IsNullOrEmpty(tenantId)
                ? throw new ArgumentNullException(nameof(tenantId), "a tenant id is required") : tenantId;

        private bool _disposed;

        // The tenant is read on first use: a client made without one may be given it later. A disposed
        // client refuses, as every client does.
        private ActivityService Service
        {
            get
            {
                if (_disposed)
                    throw new ObjectDisposedException(nameof(ActivityClient), "the client is disposed");
                Tools.Logging.LoggerManager.GetLogger(TraceLogger)?.WriteLine($"request of tenant {TenantId}");
                return _service ??= ActivityService.Of(TenantId);
            }
        }

        /// <summary>The logger that sees one line per request, when one is registered under this name.</summary>
        public const string TraceLogger = "Orvane.Email.Clients.Activity";

        public void Dispose() => _disposed = true;

        public ContentInfo[] ListContent(string contentType) => Service.List(contentType, null, null);
        public ContentInfo[] ListContent(string contentType, DateTime? startTime, DateTime? endTime) =>
            Service.List(contentType, startTime, endTime);
        public ObjectName[] ListFriendlyNames() => Service.FriendlyNames();
        public Subscription[] ListSubscriptions() => Service.Subscriptions();
        public Subscription StartSubscription(string contentType, Webhook webhook) =>
            Service.Start(contentType, webhook);
        public void StopSubscription(string contentType) => Service.Stop(contentType);
        public Content[] FetchContent(string contentId) => Service.Fetch(contentId);
    }

    /// <summary>The service of one tenant. Listing needs an enabled subscription to the content type; a
    /// listing gives the content created inside the window [start, end), earliest first, at most
    /// <see cref="PageSize"/> entries: the next page starts just after the last one given. Bounds of
    /// unspecified kind are taken as UTC.</summary>
    public sealed class ActivityService
    {
        public const int PageSize = 3;
        private static readonly Dictionary<string, ActivityService> Tenants = new();
        private readonly string _tenant;
        private readonly Dictionary<string, Subscription> _subscriptions = new();

        private ActivityService(string tenant) { _tenant = tenant; }

        public static ActivityService Of(string tenant)
        {
            if (string.IsNullOrEmpty(tenant)) throw new InvalidOperationException("the client has no tenant id");
            lock (Tenants)
            {
                if (!Tenants.TryGetValue(tenant, out var s)) Tenants[tenant] = s = new ActivityService(tenant);
                return s;
            }
        }

        private static string Known(string contentType)
        {
            if (contentType == null || !ActivityFixtures.ContentTypes.Contains(contentType))
                throw new ArgumentException($"unknown content type '{contentType}'", nameof(contentType));
            return contentType;
        }

        private static DateTime Utc(DateTime t) => t.Kind == DateTimeKind.Local ? t.ToUniversalTime()
            : DateTime.SpecifyKind(t, DateTimeKind.Utc);

        public ContentInfo[] List(string contentType, DateTime? start, DateTime? end)
        {
            Known(contentType);
            if (!_subscriptions.TryGetValue(contentType, out var s) || s.Status != SubscriptionStatus.Enabled)
                throw new InvalidOperationException($"no enabled subscription to '{contentType}'");
            DateTime? from = start.HasValue ? Utc(start.Value) : null, to = end.HasValue ? Utc(end.Value) : null;
            if (from.HasValue && to.HasValue && to.Value < from.Value)
                throw new ArgumentException("the end of the window lies before its start");
            // Content of a subscription with a working webhook was also announced to it: such entries
            // are the notifications sent, a minute after the content was made.
            bool announced = s.Webhook != null && s.Webhook.Status == WebhookStatus.Enabled;
            return ActivityFixtures.Blobs
                .Where(b => b.Type == contentType && (!from.HasValue || b.Created >= from.Value) &&
                    (!to.HasValue || b.Created < to.Value))
                .OrderBy(b => b.Created).Take(PageSize)
                .Select(b =>
                {
                    ContentInfo info = announced
                        ? new Notification { Sent = b.Created.AddMinutes(1), Status = NotificationStatus.Success }
                        : new ContentInfo();
                    info.ContentType = b.Type;
                    info.ContentId = b.Id;
                    info.Created = b.Created;
                    info.Expiration = b.Created.AddDays(7);
                    info.ContentUri = $"https://activity.invalid/{_tenant}/content/{b.Id}";
                    return info;
                }).ToArray();
        }

        public Content[] Fetch(string contentId)
        {
            var blob = ActivityFixtures.Blobs.FirstOrDefault(b => b.Id == contentId)
                ?? throw new ArgumentException($"unknown content id '{contentId}'", nameof(contentId));
            return blob.Records();
        }

        public Subscription Start(string contentType, Webhook webhook)
        {
            Known(contentType);
            Webhook hook = null;
            if (webhook != null)
            {
                bool expired = webhook.Expiration.HasValue && Utc(webhook.Expiration.Value) <= DateTime.UtcNow;
                hook = new Webhook
                {
                    Address = webhook.Address, AuthId = webhook.AuthId, Expiration = webhook.Expiration,
                    Status = expired ? WebhookStatus.Expired : WebhookStatus.Enabled,
                };
            }
            var s = new Subscription { ContentType = contentType, Status = SubscriptionStatus.Enabled, Webhook = hook };
            _subscriptions[contentType] = s;
            return s;
        }

        public void Stop(string contentType)
        {
            Known(contentType);
            if (!_subscriptions.TryGetValue(contentType, out var s))
                throw new InvalidOperationException($"no subscription to '{contentType}'");
            s.Status = SubscriptionStatus.Disabled;
            if (s.Webhook != null) s.Webhook.Status = WebhookStatus.Disabled;
        }

        public Subscription[] Subscriptions() =>
            _subscriptions.Values.OrderBy(s => s.ContentType, StringComparer.Ordinal).ToArray();

        public ObjectName[] FriendlyNames() =>
            ActivityFixtures.ContentTypes.Select(t =>
                new ObjectName { Id = t, Name = ActivityFixtures.FriendlyName(t) }).ToArray();
    }
}
