using System;
using System.Collections.Generic;
using System.Linq;
using MailKit;
using MailKit.Net.Imap;
using MailKit.Search;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Clients.Imap
{
    /// <summary>The listings by a query of the search module: the query becomes an IMAP SEARCH (SORT when it
    /// orders its results and the server sorts), and the messages found are listed in that order.</summary>
    public partial class ImapClient
    {
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName, MailQuery query,
                                                      int maxNumberOfMessages) =>
                                                          Search(folderName, query, maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(IConnection connection, MailQuery query) =>
            Search(null, query, int.MaxValue);
        public ImapMessageInfoCollection ListMessages(IConnection connection, MailQuery query,
            int maxNumberOfMessages) =>
            Search(null, query, maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(MailQuery query) => Search(null, query, int.MaxValue);
        public ImapMessageInfoCollection ListMessages(string folderName, MailQuery query, int maxNumberOfMessages) =>
            Search(folderName, query, maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(MailQuery query, int maxNumberOfMessages) =>
            Search(null, query, maxNumberOfMessages);

        public ImapPageInfo ListMessagesByPage(MailQuery query, PageInfo pageInfo, PageSettings settings)
        {
            Required(query, "query");
            Required(pageInfo, "pageInfo");
            return Run("SEARCH", f =>
            {
                IMailFolder x = settings?.FolderName != null ? Folder(OpenSession, settings.FolderName) : f;
                var page = new ImapPageInfo { ItemsPerPage = pageInfo.ItemsPerPage, PageOffset = pageInfo.PageOffset };
                InFolder(x, () =>
                {
                    UidRuns found = Found(x, query);
                    if (settings != null && !settings.AscendingSorting && query.Ordering().Count == 0)
                        found = found.Reversed();
                    long first = (long)page.PageOffset * page.ItemsPerPage;
                    page.Items.AddRange(InOrder(x, found.Slice(first, page.ItemsPerPage)));
                    page.TotalCount = (int)found.Count;
                    page.AbsoluteOffset = (int)Math.Min(first, int.MaxValue);
                    page.LastPage = first + page.ItemsPerPage >= found.Count;
                });
                return page;
            });
        }

        private ImapMessageInfoCollection Search(string folderName, MailQuery query, int max)
        {
            Required(query, "query");
            return Run("SEARCH", f =>
            {
                IMailFolder x = folderName == null ? f : Folder(OpenSession, folderName);
                var all = new ImapMessageInfoCollection();
                InFolder(x, () => all.AddRange(InOrder(x, Found(x, query).Slice(0, max))));
                return all;
            });
        }

        /// <summary>The messages of the folder the query finds, in
        /// its order (the server's SORT, or by unique id).</summary>
        private UidRuns Found(IMailFolder f, MailQuery query)
        {
            string esearch = null;
            SearchQuery q = ImapSearch.Of(query.Parse(), ref esearch);
            var order = query.Ordering()
                .Select(o => new OrderBy(Key(o.Field), o.Ascending ? SortOrder.Ascending : SortOrder.Descending))
                             .ToList();
            if (order.Count > 0 && !OpenSession.Capabilities.HasFlag(ImapCapabilities.Sort))
                throw Unsupported("An ordered query without SORT");
            UidRuns ids = order.Count > 0 ? Within(f, f.Sort(q, order), "SORT")
                : Within(f, f.Search(q), "SEARCH").Ascending();
            return esearch switch
            {
                "MIN" => ids.Ascending().Slice(0, 1),
                "MAX" => ids.Ascending().Reversed().Slice(0, 1),
                _ => ids,
            };
        }

        private static OrderByType Key(string field) => field switch
        {
            "Subject" => OrderByType.Subject,
            "From" => OrderByType.From,
            "To" => OrderByType.To,
            "Cc" => OrderByType.Cc,
            "SentDate" => OrderByType.Date,
            "InternalDate" => OrderByType.Arrival,
            "MessageSize" => OrderByType.Size,
            _ => throw Unsupported($"Ordering by {field}"),
        };

        /// <summary>The messages listed in the order of their ids, asked for by the set of them: what the server
        /// sends of them is what is kept.</summary>
        private static List<ImapMessageInfo> InOrder(IMailFolder f, UidRuns ids)
        {
            if (ids.Count == 0)
                return new List<ImapMessageInfo>();
            var infos = Summaries(f, new Target { Found = ids.Set() }, null, null, ImapListFields.Main, int.MaxValue);
            return ids.InOrder(infos, i => uint.Parse(i.UniqueId, System.Globalization.CultureInfo.InvariantCulture));
        }
    }
}
