using System;
using System.Collections.Generic;
using Orvane.Email.Mapi;
using Orvane.Email.Tools.Logging;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Clients.Graph
{
    /// <summary>The Graph client over an in-memory service: there is no network here. Each request takes
    /// a token from the client's token provider first, and goes to the service of the client's tenant
    /// and resource (its own mailbox, a user's or a group's), which lives as long as the process.</summary>
    public partial class GraphClient : IGraphClient
    {
        /// <summary>The logger that sees one line per request, when one is registered under this name.</summary>
        public const string TraceLogger = "Orvane.Email.Clients.Graph";

        private bool _disposed;

        private GraphClient() { Timeout = 100000; }

        // A disposed client makes no more requests.
        public void Dispose() => _disposed = true;

        public static IGraphClient GetClient(IMultipleServicesTokenProvider tokenProvider, string tenantId) =>
            new GraphClient { MultipleServicesTokenProvider = tokenProvider, TenantId = Tenant(tenantId) };

        public static IGraphClient GetClient(ITokenProvider tokenProvider, string tenantId) =>
            new GraphClient { TokenProvider = tokenProvider, TenantId = Tenant(tenantId) };

        private static string Tenant(string tenantId) =>
            string.IsNullOrEmpty(tenantId)
                ? throw new ArgumentNullException(nameof(tenantId), "a tenant id is required") : tenantId;

        // Never the tokens or the provider's secrets: a client's text names its tenant and resource only.
        public override string ToString() => $"Graph client of tenant {TenantId} ({Path})";

        private string Path => Resource switch
        {
            ResourceType.Users => "users/" +
                (ResourceId ?? throw new InvalidOperationException("the client has no resource id of a user")),
            ResourceType.Groups => "groups/" +
                (ResourceId ?? throw new InvalidOperationException("the client has no resource id of a group")),
            _ => "me",
        };

        /// <summary>Asks the provider for a token and opens the service; the token itself goes nowhere.</summary>
        private GraphService Request(string method, string what)
        {
            if (_disposed)
                throw new System.ObjectDisposedException(nameof(GraphClient), "the client is disposed");
            if (string.IsNullOrEmpty(TenantId))
                throw new InvalidOperationException("the client has no tenant id");
            OAuthToken token = MultipleServicesTokenProvider != null
                ? MultipleServicesTokenProvider.GetAccessToken("graph")
                             : TokenProvider != null ? TokenProvider.GetAccessToken()
                             : throw new InvalidOperationException("the client has no token provider");
            if (token == null || string.IsNullOrEmpty(token.Token) || token.Expired)
                throw new InvalidOperationException("the token provider gave no usable access token");
            string path = Path;
            LoggerManager.GetLogger(TraceLogger)?.WriteLine(
                $"{method} /{path}/{what} tenant={TenantId} authorization=Bearer {Secrets.Masked}");
            return GraphService.Of(TenantId, path);
        }

        // ---- folders

        public FolderInfoCollection ListFolders() => Request("GET", "mailFolders").Folders(null);
        public FolderInfoCollection ListFolders(string id) =>
            Request("GET", $"mailFolders/{id}/childFolders").Folders(id);
        public FolderInfo CreateFolder(string folderName) =>
            Request("POST", "mailFolders").CreateFolder(null, folderName);
        public FolderInfo CreateFolder(string parentFolderId, string folderName) =>
            Request("POST", $"mailFolders/{parentFolderId}/childFolders").CreateFolder(parentFolderId, folderName);
        public FolderInfo GetFolder(string id) => Request("GET", $"mailFolders/{id}").GetFolder(id);
        public FolderInfo UpdateFolder(FolderInfo folderInfo) =>
            Request("PATCH", $"mailFolders/{folderInfo?.ItemId}").UpdateFolder(folderInfo);
        public FolderInfo CopyFolder(string newParentId, string itemId) =>
            Request("POST", $"mailFolders/{itemId}/copy").CopyFolder(newParentId, itemId, false);
        public FolderInfo MoveFolder(string newParentId, string itemId) =>
            Request("POST", $"mailFolders/{itemId}/move").CopyFolder(newParentId, itemId, true);
        public void Delete(string id) => Request("DELETE", id ?? "").Delete(id);

        // ---- messages

        public MessageInfoCollection ListMessages(string id) =>
            Request("GET", $"mailFolders/{id}/messages").Messages(id);
        public GraphMessagePageInfo ListMessages(string id, PageInfo page, MailQuery query) =>
            Request("GET", $"mailFolders/{id}/messages").Page(id, page, query);
        public MapiMessage FetchMessage(string id) => Request("GET", $"messages/{id}").FetchMessage(id);
        public MapiMessage CreateMessage(string folderId, MapiMessage message) =>
            Request("POST", $"mailFolders/{folderId}/messages").CreateMessage(folderId, message);
        public MapiMessage UpdateMessage(MapiMessage message) => UpdateMessage(message, null);
        public MapiMessage UpdateMessage(MapiMessage message, UpdateSettings updateSettings) =>
            Request("PATCH", $"messages/{message?.ItemId}")
                .UpdateMessage(message, updateSettings?.SkipAttachments ?? false);
        public MapiMessage CopyMessage(string newParentId, string itemId) =>
            Request("POST", $"messages/{itemId}/copy").CopyMessage(newParentId, itemId, false);
        public MapiMessage MoveMessage(string newParentId, string itemId) =>
            Request("POST", $"messages/{itemId}/move").CopyMessage(newParentId, itemId, true);
        public void Send(string itemId) => Request("POST", $"messages/{itemId}/send").SendDraft(itemId);
        public void Send(MapiMessage message) => Send(message, true);
        public void Send(MapiMessage message, bool saveToSentItems) =>
            Request("POST", "sendMail").Send(message, saveToSentItems);
        public void SetRead(string itemId) => Request("PATCH", $"messages/{itemId}").SetRead(itemId);

        // ---- attachments

        public MapiAttachment CreateAttachment(string parentId, MapiAttachment attachment) =>
            Request("POST", $"messages/{parentId}/attachments").CreateAttachment(parentId, attachment);
        public MapiAttachment FetchAttachment(string id) => Request("GET", $"attachments/{id}").FetchAttachment(id);
        public void DeleteAttachment(string id) => Request("DELETE", $"attachments/{id}").DeleteAttachment(id);
        public MapiAttachmentCollection ListAttachments(string id) =>
            Request("GET", $"messages/{id}/attachments").Attachments(id);

        // ---- categories and classification overrides

        public List<OutlookCategory> ListCategories() => Request("GET", "outlook/masterCategories").Categories();
        public OutlookCategory CreateCategory(string displayName, CategoryPreset preset) =>
            Request("POST", "outlook/masterCategories").CreateCategory(displayName, preset);
        public OutlookCategory UpdateCategory(OutlookCategory category) =>
            Request("PATCH", $"outlook/masterCategories/{category?.Id}").UpdateCategory(category);
        public OutlookCategory FetchCategory(string itemId) =>
            Request("GET", $"outlook/masterCategories/{itemId}").FetchCategory(itemId);
        public ClassificationOverride CreateOrUpdateOverride(MailAddress sender, ClassificationType classifyAs) =>
            Request("POST", "inferenceClassification/overrides").SetOverride(null, sender, classifyAs, false);
        public ClassificationOverride CreateOrUpdateOverride(ClassificationOverride classificationOverride) =>
            Request("POST", "inferenceClassification/overrides").SetOverride(
                classificationOverride?.Id,
                (classificationOverride ?? throw new ArgumentNullException(nameof(classificationOverride))).Sender,
                classificationOverride.ClassifyAs, false);
        public ClassificationOverride UpdateOverride(ClassificationOverride classificationOverride) =>
            Request("PATCH", $"inferenceClassification/overrides/{classificationOverride?.Id}").SetOverride(
                (classificationOverride ?? throw new ArgumentNullException(nameof(classificationOverride))).Id,
                classificationOverride.Sender, classificationOverride.ClassifyAs, true);
        public List<ClassificationOverride> ListOverrides() =>
            Request("GET", "inferenceClassification/overrides").Overrides();

        // ---- notebooks

        public Notebook FetchNotebook(string itemId) =>
            Request("GET", $"onenote/notebooks/{itemId}").FetchNotebook(itemId);
        public Notebook CreateNotebook(Notebook notebook) =>
            Request("POST", "onenote/notebooks").CreateNotebook(notebook);
        public NotebookCollection ListNotebooks() => Request("GET", "onenote/notebooks").Notebooks();
        public object CopyNotebook(string itemId, string groupId, string renameAs) =>
            Request("POST", $"onenote/notebooks/{itemId}/copyNotebook")
                .CopyNotebook(TenantId, itemId, groupId, renameAs);
        public OnenoteOperation GetOneNoteOperationStatus(string operationId) =>
            Request("GET", $"onenote/operations/{operationId}").Operation(operationId);
    }
}
