using System.Collections.Generic;
using Orvane.Email.Mapi;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Clients.Graph
{
    /// <summary>The names by which the well-known folders are reached wherever a folder id is taken.</summary>
    public partial class KnownFolders
    {
        public KnownFolders() { }

        public static string ContactFolders => "contactFolders";
        public static string MailFolders => "mailFolders";
        public static string Archive => "archive";
        public static string Clutter => "clutter";
        public static string Conflicts => "conflicts";
        public static string ConversationHistory => "conversationhistory";
        public static string DeletedItems => "deleteditems";
        public static string Drafts => "drafts";
        public static string Inbox => "inbox";
        public static string Junkemail => "junkemail";
        public static string LocalFailures => "localfailures";
        public static string MsgFolderRoot => "msgfolderroot";
        public static string Outbox => "outbox";
        public static string RecoverableItemsDeletions => "recoverableitemsdeletions";
        public static string Scheduled => "scheduled";
        public static string SearchFolders => "searchfolders";
        public static string SentItems => "sentitems";
        public static string ServerFailures => "serverfailures";
        public static string SyncIssues => "syncissues";
    }

    public partial class FolderInfo
    {
        internal FolderInfo() { }

        public FolderInfo(MapiPropertyCollection properties) { Properties = properties; }
    }

    public class FolderInfoCollection : List<FolderInfo>
    {
    }

    public class MessageInfoCollection : List<MessageInfo>
    {
    }

    public class NotebookCollection : List<Notebook>
    {
    }

    public partial class OutlookCategory
    {
        public OutlookCategory() { Preset = CategoryPreset.None; }

        public OutlookCategory(string displayName, CategoryPreset preset)
        {
            DisplayName = displayName;
            Preset = preset;
        }

        public OutlookCategory(string itemId, string displayName, CategoryPreset preset) : this(displayName, preset)
        {
            Id = itemId;
        }
    }

    /// <summary>The common message fields and whether a message was read.</summary>
    public partial class GraphQueryBuilder
    {
        public GraphQueryBuilder() { }

        public BoolComparisonField IsRead => new(this, "IsRead");
    }
}

namespace Orvane.Email.Clients
{
    // The offset of a page is the page's number, counted from 0.
    public partial class PageInfo
    {
        internal PageInfo() { }

        public PageInfo(int itemsPerPage) : this(itemsPerPage, 0) { }

        public PageInfo(int itemsPerPage, int offset)
        {
            ItemsPerPage = itemsPerPage;
            PageOffset = offset;
        }

        public PageInfo(int totalCount, int itemsPerPage, int offset, bool lastPage)
            : this(totalCount, itemsPerPage, offset, offset * itemsPerPage, lastPage) { }

        public PageInfo(int totalCount, int itemsPerPage, int offset, int absoluteOffset, bool lastPage)
        {
            TotalCount = totalCount;
            ItemsPerPage = itemsPerPage;
            PageOffset = offset;
            AbsoluteOffset = absoluteOffset;
            LastPage = lastPage;
        }
    }
}

namespace Orvane.Email.Clients.Graph
{
    public partial class GraphMessagePageInfo
    {
        // Null after the last page.
        public new PageInfo NextPage { get; set; }
    }
}
