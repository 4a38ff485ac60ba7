using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using MailKit;
using MimeKit;
using Orvane.Email.Mapi;
using Orvane.Email.Storage.Pst;

namespace Orvane.Email.Clients.Imap
{
    /// <summary>Backup copies IMAP folders with their messages into a new personal storage; restore puts a
    /// storage's folders back on the server. A storage folder stands for the IMAP folder of the same path
    /// (its names joined by the server's delimiter), and a message's read flag for the IMAP \Seen flag.
    /// Messages are matched by their Message-ID (else date, senders and subject): restore appends only
    /// what the folder lacks.</summary>
    public partial class ImapClient
    {
        private const string MailFolderClass = "IPF.Note";

        private void BackUpTo(ImapFolderInfoCollection folders, BackupSettings options, Action<byte[]> write)
        {
            // The storage is filled in memory and written once, so a failed backup leaves no half-made one.
            byte[] data = BackedUp(Required(folders, "folders"), options ?? new BackupSettings());
            write(data);
        }

        private void BackUpTo(ImapFolderInfoCollection folders, string fileName, BackupSettings options)
        {
            Required(fileName, "fileName");
            // Written as a new storage's file is: an existing file is cut only under its lock, and synced.
            BackUpTo(folders, options, data => StoreFile.Create(fileName, data));
        }

        private void BackUpTo(ImapFolderInfoCollection folders, Stream stream, BackupSettings options)
        {
            Required(stream, "stream");
            BackUpTo(folders, options, data =>
            {
                stream.Write(data, 0, data.Length);
                stream.Flush();
            });
        }

        private byte[] BackedUp(ImapFolderInfoCollection folders, BackupSettings options)
        {
            List<IMailFolder> chosen = Attempt(options.RestoreConnection, options.NumberOfAttemptsToRrepeat,
                options.TimeoutBetweenAttempts, () => Session("LIST", s =>
                {
                    var found = new List<IMailFolder>();
                    FolderTree tree = options.ExecuteRecursively ? new FolderTree(s) : null;
                    foreach (ImapFolderInfo info in folders)
                    {
                        IMailFolder f = Folder(s, Required(info, "folders").Name);
                        found.Add(f);
                        if (tree != null)
                            found.AddRange(tree.Below(f));
                    }
                    return found.Distinct().ToList();
                }));
            var buffer = new MemoryStream();
            using (PersonalStorage pst = PersonalStorage.Create(buffer, FileFormatVersion.Unicode, true))
            {
                foreach (IMailFolder f in chosen)
                {
                    FolderInfo into = StorageFolder(pst.RootFolder, f.FullName.Split(f.DirectorySeparator));
                    if (f.Attributes.HasFlag(FolderAttributes.NoSelect))
                        continue;
                    List<MapiMessage> items = Attempt(options.RestoreConnection, options.NumberOfAttemptsToRrepeat,
                        options.TimeoutBetweenAttempts, () => AsMapi(f));
                    foreach (MapiMessage item in items)
                        using (item)
                            into.AddMessage(item);
                }
            }
            return buffer.ToArray();
        }

        /// <summary>The messages of one folder as MAPI messages, the read flag standing for \Seen.</summary>
        private List<MapiMessage> AsMapi(IMailFolder f) => Session("FETCH", s =>
        {
            var items = new List<MapiMessage>();
            InFolder(f, FolderAccess.ReadOnly, () =>
            {
                foreach (IMessageSummary m in Every(f,
                    new FetchRequest(MessageSummaryItems.UniqueId | MessageSummaryItems.Flags)))
                {
                    MapiMessage item;
                    var raw = new MemoryStream();
                    using (Stream stored = f.GetStream(m.UniqueId))
                        stored.CopyTo(raw);
                    try
                    {
                        raw.Position = 0;
                        using MailMessage mail = ClientSession.Received(raw);
                        item = MapiMessage.FromMailMessage(mail);
                    }
                    catch (FormatException e)
                    {
                        item = Unreadable(f, m.UniqueId, raw.ToArray(), e);
                    }
                    bool seen = m.Flags is MessageFlags x && x.HasFlag(MessageFlags.Seen);
                    item.SetMessageFlags(seen ? item.Flags | MapiMessageFlags.Read
                        : item.Flags & ~MapiMessageFlags.Read);
                    items.Add(item);
                }
            });
            return items;
        });

        /// <summary>The IMAP client's log: a logger made under this
        /// name receives what a backup could not read.</summary>
        internal const string BackupLogger = "Orvane.Email.Clients.Imap";

        /// <summary>A message the library cannot read as one: its bytes are kept exactly as the server holds
        /// them, attached to a note that names the folder and unique id, and the logger is told.</summary>
        private static MapiMessage Unreadable(IMailFolder f, UniqueId uid, byte[] raw, FormatException why)
        {
            string what = $"message {uid} of folder '{f.FullName}'";
            var item = new MapiMessage
            {
                Subject = $"Unreadable {what}",
                Body = $"The {what} could not be read as a message ({why.Message}); " +
                    $"its bytes are kept whole in the attachment.",
            };
            item.Attachments.Add($"{f.FullName.Replace(f.DirectorySeparator, '_')}-{uid}.eml", raw);
            Orvane.Email.Tools.Logging.LoggerManager.GetLogger(BackupLogger)?.WriteLine(
                $"backup: the {what} could not be read ({why.Message}); kept as its bytes");
            return item;
        }

        private static FolderInfo StorageFolder(FolderInfo root, IEnumerable<string> path)
        {
            FolderInfo at = root;
            foreach (string name in path)
                at = at.GetSubFolder(name) ?? at.AddSubFolder(name, MailFolderClass);
            return at;
        }

        // ---- restore ------------------------------------------------------------------------------------

        private void RestoreFrom(PersonalStorage pst, RestoreSettings settings)
        {
            Required(pst, "pst");
            settings ??= new RestoreSettings();
            RestoreOptions o = settings.Options;
            bool recursive = settings.Recursive || o.HasFlag(RestoreOptions.Recursive);
            bool removeFolders = settings.RemoveNonexistentFolders ||
                o.HasFlag(RestoreOptions.RemoveNonexistentFolders);
            bool removeItems = settings.RemoveNonexistentItems || o.HasFlag(RestoreOptions.RemoveNonexistentItems);
            char delimiter = Session("LIST", s =>
                s.PersonalNamespaces.Count > 0 ? s.PersonalNamespaces[0].DirectorySeparator : '/');

            string NameOf(FolderInfo f) =>
                string.Join(delimiter, f.RetrieveFullPath().Split('\\', StringSplitOptions.RemoveEmptyEntries));
            IEnumerable<FolderInfo> Below(FolderInfo f) =>
                f.GetSubFolders().SelectMany(c => new[] { c }.Concat(Below(c)));

            var chosen = new List<FolderInfo>();
            List<ImapFolderInfo> named = settings.Folders?.ToList() ?? new List<ImapFolderInfo>();
            if (named.Count == 0)
                chosen.AddRange(pst.RootFolder.GetSubFolders());
            else
            {
                List<FolderInfo> all = Below(pst.RootFolder).ToList();
                foreach (ImapFolderInfo info in named)
                {
                    string name = Required(info, "folders").Name;
                    chosen.Add(all.FirstOrDefault(f => SameFolder(NameOf(f), name))
                               ?? throw new OrvaneArgumentException($"The storage holds no folder '{name}'",
                                   "settings"));
                }
            }
            if (recursive)
                chosen = chosen.SelectMany(f => new[] { f }.Concat(Below(f))).ToList();
            foreach (FolderInfo f in chosen.Distinct(new SameBag()).ToList())
            {
                string name = NameOf(f);
                Attempt(settings.RestoreConnection, settings.NumberOfAttemptsToRrepeat, settings.TimeoutBetweenAttempts,
                        () => RestoreFolder(f, name, delimiter, removeItems));
                if (removeFolders && recursive)
                    Prune(f, name, delimiter);
            }
            if (removeFolders && recursive && named.Count == 0)
                Prune(pst.RootFolder, null, delimiter);
        }

        private static bool SameFolder(string a, string b) =>
            string.Equals(a, b, a.Equals("INBOX", StringComparison.OrdinalIgnoreCase)
                ? StringComparison.OrdinalIgnoreCase : StringComparison.Ordinal);

        /// <summary>Appends the storage folder's messages that the IMAP folder lacks (made with its parents
        /// when missing); with removeItems, what the storage lacks leaves the IMAP folder.</summary>
        private int RestoreFolder(FolderInfo from, string name, char delimiter, bool removeItems)
        {
            if (!Exists(name, out _))
                for (int cut = name.IndexOf(delimiter); ; cut = name.IndexOf(delimiter, cut + 1))
                {
                    string step = cut < 0 ? name : name[..cut];
                    if (!Exists(step, out _))
                        Create(step);
                    if (cut < 0)
                        break;
                }
            var messages = new List<(MimeMessage Mime, bool Seen)>();
            foreach (MapiMessage item in from.EnumerateMapiMessages())
                using (item)
                using (MailMessage mail = item.ToMailMessage(new MailConversionOptions()))
                    messages.Add((ClientSession.ToMime(mail), item.Flags.HasFlag(MapiMessageFlags.Read)));
            var kept = new HashSet<string>(messages.Select(m =>
                Key(m.Mime.MessageId, m.Mime.Date, m.Mime.From, m.Mime.Subject)));
            return Session("APPEND", s =>
            {
                IMailFolder f = Folder(s, name);
                InFolder(f, FolderAccess.ReadWrite, () =>
                {
                    var held = new HashSet<string>();
                    var stale = new List<UniqueId>();
                    foreach (IMessageSummary m in Every(f,
                        new FetchRequest(MessageSummaryItems.UniqueId | MessageSummaryItems.Envelope)))
                    {
                        Envelope e = m.Envelope;
                        string key = Key(e?.MessageId, e?.Date ?? DateTimeOffset.MinValue, e?.From, e?.Subject);
                        held.Add(key);
                        if (removeItems && !kept.Contains(key))
                            stale.Add(m.UniqueId);
                    }
                    foreach (var (mime, seen) in messages)
                        if (held.Add(Key(mime.MessageId, mime.Date, mime.From, mime.Subject)))
                            f.Append(new AppendRequest(mime, seen ? MessageFlags.Seen : MessageFlags.None));
                    if (stale.Count > 0)
                    {
                        f.Store(stale, new StoreFlagsRequest(StoreAction.Add, MessageFlags.Deleted) { Silent = true });
                        f.Expunge(stale);
                    }
                });
                return 0;
            });
        }

        /// <summary>What names one message on both sides: its Message-ID, else its date, senders and subject
        /// (as the library decodes them, so that re-encoded headers still match).</summary>
        private static string Key(string messageId, DateTimeOffset date, InternetAddressList from, string subject) =>
            !string.IsNullOrEmpty(messageId)
                ? "<" + messageId.Trim('<', '>') + ">"
                : $"{date.ToUnixTimeSeconds()}|" +
                  $"{string.Join(",", from?.Mailboxes.Select(a => a.Address) ?? Enumerable.Empty<string>())}|{subject}";

        /// <summary>Deletes the IMAP sub-folders of a restored folder (of the mailbox's top for null) that the
        /// storage folder does not hold, deepest first; INBOX stays.</summary>
        private void Prune(FolderInfo from, string name, char delimiter)
        {
            var wanted = new HashSet<string>(from.GetSubFolders().Select(c => c.DisplayName));
            List<string> gone = Session("LIST", s =>
            {
                var tree = new FolderTree(s);
                IMailFolder parent = name == null ? tree.Root : Folder(s, name);
                return tree.Children(parent)
                    .Where(c => !wanted.Contains(c.Name) && c.FullName != s.Inbox.FullName)
                    .SelectMany(c => Enumerable.Reverse(tree.Below(c)).Append(c))
                    .Select(c => c.FullName).ToList();
            });
            foreach (string folder in gone)
                DeleteFolder(folder);
        }

        /// <summary>One step, tried again after a pause when it broke the connection (the session is
        /// dropped then) and the settings ask for it.</summary>
        private T Attempt<T>(bool restoreConnection, int attempts, int pause, Func<T> step)
        {
            for (int left = Math.Max(attempts, 1); ; left--)
            {
                try
                {
                    return step();
                }
                catch (ImapException) when (restoreConnection && left > 1 && OpenSession == null)
                {
                    Thread.Sleep(Math.Max(pause, 0));
                }
            }
        }

        private sealed class SameBag : IEqualityComparer<FolderInfo>
        {
            public bool Equals(FolderInfo a, FolderInfo b) => a?.EntryIdString == b?.EntryIdString;
            public int GetHashCode(FolderInfo f) => f.EntryIdString?.GetHashCode() ?? 0;
        }
    }

    public partial class BackupSettings
    {
        public BackupSettings() { }

        public BackupSettings(BackupOptions options) => ExecuteRecursively = options.HasFlag(BackupOptions.Recursive);

        public BackupSettings(bool execute_recursively, bool restore_connection, int number_of_attempts,
            int timeout_between_attempts)
        {
            ExecuteRecursively = execute_recursively;
            RestoreConnection = restore_connection;
            NumberOfAttemptsToRrepeat = number_of_attempts;
            TimeoutBetweenAttempts = timeout_between_attempts;
        }
    }
}
