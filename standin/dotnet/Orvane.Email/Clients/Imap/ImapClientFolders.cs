// The IMAP client's folders and what the server says of itself.
using System;
using System.Collections.Generic;
using System.Linq;
using MailKit;
using MailKit.Net.Imap;

namespace Orvane.Email.Clients.Imap
{
    public partial class ImapClient
    {
        // ---- folders ------------------------------------------------------------------------------------

        /// <summary>Selects the folder; a selection that fails (refused, or cut) leaves none selected, as a
        /// failed SELECT does on the server, and every step on a folder fails naming it until one is
        /// selected.</summary>
        private void Select(string folderName, bool? readOnly)
        {
            Required(folderName, "folderName");
            try
            {
                Session("SELECT", s =>
                {
                    IMailFolder f = Folder(s, folderName);
                    if (_folder != null && _folder != f && _folder.IsOpen)
                        _folder.Close(false);
                    _folder = Selected(f, readOnly ?? ReadOnly ? FolderAccess.ReadOnly : FolderAccess.ReadWrite);
                    return 0;
                });
            }
            catch (Exception e) when (e is not ObjectDisposedException)
            {
                _folder = null;
                CurrentFolder = null;
                _selected = new Selection
                {
                    Mailbox = Mailbox, Name = folderName,
                    Lost = $"the folder '{folderName}' could not be selected ({e.Message}); " +
                           $"no folder is selected, and " +
                           "nothing was done in another folder (select a folder to go on)",
                };
                throw;
            }
        }

        // CLOSE expunges what is marked deleted; UNSELECT leaves it.
        private void Close(bool expunge) => Session(expunge ? "CLOSE" : "UNSELECT", s =>
        {
            if (_folder != null && _folder.IsOpen)
                _folder.Close(expunge);
            _folder = null;
            _selected = null;
            CurrentFolder = null;
            return 0;
        });

        /// <summary>Gives up the selection of a folder about to be renamed or deleted (in this session or
        /// one before).</summary>
        private void Unselect(IMailFolder f)
        {
            if (_folder == f && f.IsOpen)
                f.Close(false);
            if (_folder == f || _selected?.Name == f.FullName)
            {
                _folder = null;
                _selected = null;
                CurrentFolder = null;
            }
        }

        /// <summary>Creates the folder and, as a server does for
        /// CREATE, the levels above it that are missing.</summary>
        private void Create(string folderName) => Session("CREATE", s =>
        {
            string name = Required(folderName, "folderName");
            FolderNamespace space = Personal(s);
            string[] levels = name.Split(space.DirectorySeparator);
            IMailFolder parent = s.GetFolder(space);
            for (int i = 0; i < levels.Length; i++)
            {
                string level = levels[i];
                IMailFolder existing = i == 0 && level.Equals("INBOX", StringComparison.OrdinalIgnoreCase)
                    ? s.Inbox : parent.GetSubfolders(false).FirstOrDefault(f => f.Name == level);
                if (i < levels.Length - 1)
                {
                    parent = existing ?? parent.Create(level, true);
                    continue;
                }
                // The library takes the server's ALREADYEXISTS for a success; the client says it is not one.
                if (existing != null)
                    throw new ImapException($"CREATE failed: the folder '{name}' already exists");
                parent.Create(level, true);
            }
            return 0;
        });

        /// <summary>Deletes a folder; INBOX, which IMAP never deletes, is refused before the server is asked.</summary>
        private void Remove(string folderName) => Session("DELETE", s =>
        {
            IMailFolder f = Folder(s, folderName);
            if (f == s.Inbox)
                throw new ImapException($"DELETE failed: the folder '{folderName}' is the INBOX, " +
                    $"which IMAP does not delete");
            Unselect(f);
            f.Delete();
            return 0;
        });

        /// <summary>Renames a folder in place, or moves it under another parent keeping its name.</summary>
        private void Relocate(string folderName, string newParent, string newName) => Session("RENAME", s =>
        {
            IMailFolder f = Folder(s, Required(folderName, "folderName"));
            Unselect(f);
            if (newName != null)
            {
                char delimiter = f.DirectorySeparator;
                int cut = newName.LastIndexOf(delimiter);
                IMailFolder parent = cut < 0 ? s.GetFolder(Personal(s)) : Folder(s, newName[..cut]);
                f.Rename(parent, newName[(cut + 1)..]);
            }
            else
            {
                IMailFolder parent = string.IsNullOrEmpty(newParent) ? s.GetFolder(Personal(s))
                    : Folder(s, newParent);
                f.Rename(parent, f.Name);
            }
            return 0;
        });

        private bool Exists(string folderName, out ImapFolderInfo info)
        {
            ImapFolderInfo found = null;
            bool exists = Session("LIST", s =>
            {
                try
                {
                    found = Info(Status(Folder(s, Required(folderName, "folderName"))));
                    return true;
                }
                catch (FolderNotFoundException)
                {
                    return false;
                }
                // The library keeps folders it listed before; the server says NO to one deleted since.
                catch (ImapCommandException e) when (e.Response == ImapCommandResponse.No)
                {
                    return false;
                }
            });
            info = found;
            return exists;
        }

        /// <summary>The folders below a parent (its children only), or the whole mailbox (INBOX first, then the
        /// tree depth first, each level in the server's order), from one listing: the whole tree comes in one
        /// LIST "" "*", a parent's children in one LIST of its level, their counts in the same command where the
        /// server lists them with their status (LIST-STATUS). No folder is asked for its children.</summary>
        private ImapFolderInfoCollection Folders(string parent, bool full, ListFoldersOptions options) =>
            Session("LIST", s =>
        {
            bool subscribed = options.HasFlag(ListFoldersOptions.Subscribed);
            StatusItems items = full ? Counts(s) : StatusItems.None;
            StatusItems listed = s.Capabilities.HasFlag(ImapCapabilities.ListStatus) ? items : StatusItems.None;
            IEnumerable<IMailFolder> found;
            if (string.IsNullOrEmpty(parent))
            {
                var tree = new FolderTree(s, listed);
                HashSet<IMailFolder> chosen = subscribed ? tree.Subscribed(s) : null;
                IMailFolder inbox = s.Inbox;
                var shown = new List<IMailFolder>(tree.Count + 1);
                // INBOX, which every mailbox has, comes first, listed or not.
                if (chosen == null || chosen.Contains(inbox) || inbox.IsSubscribed)
                    shown.Add(inbox);
                foreach (IMailFolder f in tree.Shown())
                    if (f != inbox && (chosen == null || chosen.Contains(f)))
                        shown.Add(f);
                found = shown;
            }
            else
                found = Folder(s, parent).GetSubfolders(listed, subscribed);
            var all = new ImapFolderInfoCollection();
            foreach (IMailFolder f in found)
                all.Add(Info(full && items != listed && Selectable(f) ? Status(f, items) : f));
            return all;
        });

        /// <summary>The mailbox's folders from one listing of its namespace (LIST "" "*"), each under its parent
        /// in the order the server listed them. The wire library asks for a parent only where the listing
        /// left it out, which a server listing the whole tree does not.</summary>
        private sealed class FolderTree
        {
            // A folder is the one object the wire library keeps for its name.
            private static readonly IEqualityComparer<IMailFolder> Same = ReferenceEqualityComparer.Instance;
            private readonly IList<IMailFolder> _listed;
            private Dictionary<IMailFolder, List<IMailFolder>> _children;
            private HashSet<IMailFolder> _set;
            internal readonly IMailFolder Root;

            internal FolderTree(MailKit.Net.Imap.ImapClient s, StatusItems items = StatusItems.None)
            {
                FolderNamespace space = Personal(s);
                Root = s.GetFolder(space);
                _listed = s.GetFolders(space, items, false);
            }

            internal int Count => _listed.Count;

            internal HashSet<IMailFolder> Listed => _set ??= new HashSet<IMailFolder>(_listed, Same);

            /// <summary>The listed folders below the root, as <see cref="Below"/> walks them.</summary>
            internal IReadOnlyList<IMailFolder> Shown()
            {
                if (InWalkOrder())
                    return _listed as IReadOnlyList<IMailFolder> ?? new List<IMailFolder>(_listed);
                var shown = new List<IMailFolder>(_listed.Count);
                foreach (IMailFolder f in Below(Root))
                    if (Listed.Contains(f))
                        shown.Add(f);
                return shown;
            }

            // Whether the listing is the walk already: each folder comes after its parent and the folders below
            // it, no name comes twice, no parent is left out and the root is not listed. Servers list so; this
            // tells it by the path from the root to the last folder, without a set of the folders.
            private bool InWalkOrder()
            {
                var path = new List<IMailFolder>();
                var names = new HashSet<string>(StringComparer.Ordinal);
                foreach (IMailFolder f in _listed)
                {
                    if (f == Root || !names.Add(f.FullName))
                        return false;
                    IMailFolder up = f.ParentFolder ?? Root;
                    while (path.Count > 0 && path[^1] != up)
                        path.RemoveAt(path.Count - 1);
                    if (path.Count == 0 && up != Root)
                        return false;
                    path.Add(f);
                }
                return true;
            }

            // Each folder takes its place under its parent in the listing's order; a parent that the listing left
            // out takes one when its first child comes, so that its children are found. A line that names the
            // root itself (its empty name, or the delimiter alone, which the wire library reads as the root) is
            // passed over: the root is no child of its own.
            private Dictionary<IMailFolder, List<IMailFolder>> Tree()
            {
                if (_children != null)
                    return _children;
                var children = new Dictionary<IMailFolder, List<IMailFolder>>(Same);
                var placed = new HashSet<IMailFolder>(Listed, Same) { Root };
                foreach (IMailFolder f in _listed)
                    for (IMailFolder x = f, up; x != Root; x = up)
                    {
                        up = x.ParentFolder ?? Root;
                        if (!children.TryGetValue(up, out List<IMailFolder> below))
                            children[up] = below = new List<IMailFolder>();
                        below.Add(x);
                        if (!placed.Add(up))
                            break;
                    }
                return _children = children;
            }

            /// <summary>The folders below f, depth first, each level in the listing's order (f itself not), each
            /// once: a folder listed twice, or one the wire library makes a parent of its own parents, is given
            /// where it first comes, so that no listing makes the walk loop or grow.</summary>
            internal List<IMailFolder> Below(IMailFolder f)
            {
                var given = new HashSet<IMailFolder>(Same) { f };
                var all = new List<IMailFolder>();
                var stack = new Stack<(IReadOnlyList<IMailFolder> Level, int Next)>();
                stack.Push((Children(f), 0));
                while (stack.Count > 0)
                {
                    var (level, next) = stack.Pop();
                    if (next == level.Count)
                        continue;
                    stack.Push((level, next + 1));
                    IMailFolder x = level[next];
                    if (!given.Add(x))
                        continue;
                    all.Add(x);
                    stack.Push((Children(x), 0));
                }
                return all;
            }

            internal IReadOnlyList<IMailFolder> Children(IMailFolder f) =>
                Tree().TryGetValue(f, out List<IMailFolder> below) ? below : Array.Empty<IMailFolder>();

            /// <summary>The subscribed folders: marked so in the listing where the server lists with LIST-EXTENDED,
            /// else in one LSUB of the whole namespace.</summary>
            internal HashSet<IMailFolder> Subscribed(MailKit.Net.Imap.ImapClient s) =>
                new(s.Capabilities.HasFlag(ImapCapabilities.ListExtended)
                    ? Listed.Where(f => f.IsSubscribed)
                    : s.GetFolders(Personal(s), StatusItems.None, true));
        }

        /// <summary>The mailbox's own namespace, as NAMESPACE names it, else as the root line of LIST "" ""
        /// does; a server that gives neither leaves the folders' hierarchy delimiter unknown, and is refused
        /// saying so.</summary>
        private static FolderNamespace Personal(MailKit.Net.Imap.ImapClient s) =>
            s.PersonalNamespaces.Count > 0 ? s.PersonalNamespaces[0]
            : throw new ImapException("The server names no personal namespace, so the hierarchy delimiter of its " +
                "folders is unknown: " + (s.Capabilities.HasFlag(ImapCapabilities.Namespace)
                    ? "its answer to NAMESPACE lists none"
                    : "it offers no NAMESPACE, and its answer to LIST \"\" \"\" has no line for the root"));

        private static IEnumerable<IMailFolder> Descendants(MailKit.Net.Imap.ImapClient s, IMailFolder f) =>
            new FolderTree(s).Below(f);

        /// <summary>What a folder's information counts, as STATUS gives it (its modification sequence where the
        /// server keeps them).</summary>
        private const StatusItems Counted = StatusItems.Count | StatusItems.Recent | StatusItems.Unread |
                                            StatusItems.UidNext | StatusItems.UidValidity;

        private static StatusItems Counts(MailKit.Net.Imap.ImapClient s) =>
            Counted | (s.Capabilities.HasFlag(ImapCapabilities.CondStore) ? StatusItems.HighestModSeq : 0);

        /// <summary>A folder that can be selected; one that does not exist (a level above others) cannot.</summary>
        private static bool Selectable(IMailFolder f) =>
            !f.Attributes.HasFlag(FolderAttributes.NoSelect) && !f.Attributes.HasFlag(FolderAttributes.NonExistent);

        private static IMailFolder Status(IMailFolder f) =>
            Status(f, Counted | (f.Supports(FolderFeature.ModSequences) ? StatusItems.HighestModSeq : 0));

        private static IMailFolder Status(IMailFolder f, StatusItems items)
        {
            f.Status(items);
            return f;
        }

        private static readonly (FolderAttributes Attribute, ImapSpecialFolderTypes Type)[] SpecialUses =
        {
            (FolderAttributes.All, ImapSpecialFolderTypes.All),
            (FolderAttributes.Archive, ImapSpecialFolderTypes.Archive),
            (FolderAttributes.Drafts, ImapSpecialFolderTypes.Drafts),
            (FolderAttributes.Flagged, ImapSpecialFolderTypes.Flagged),
            (FolderAttributes.Junk, ImapSpecialFolderTypes.Junk), (FolderAttributes.Sent, ImapSpecialFolderTypes.Sent),
            (FolderAttributes.Trash, ImapSpecialFolderTypes.Trash),
            (FolderAttributes.Important, ImapSpecialFolderTypes.Important),
        };

        // The wire library keeps the counts a server sends as int: past it they wrap round.
        private static int Checked(IMailFolder f, int count, string what) => count >= 0 ? count
            : throw new ImapException($"The server counts {(uint)count:N0} {what} in {f.FullName}, more than a " +
                $"folder holds ({int.MaxValue:N0})");

        private static ImapFolderInfo Info(IMailFolder f)
        {
            int count = Checked(f, f.Count, "messages"), recent = Checked(f, f.Recent, "recent messages"),
                unread = Checked(f, f.Unread, "unread messages");
            FolderAttributes a = f.Attributes;
            var type = ImapSpecialFolderTypes.NotSpecified;
            foreach (var (attribute, use) in SpecialUses)
                if ((a & attribute) == attribute)
                {
                    type = use;
                    break;
                }
            return new ImapFolderInfo
            {
                Name = f.FullName,
                Selectable = Selectable(f),
                Marked = a.HasFlag(FolderAttributes.Marked),
                HasChildren = a.HasFlag(FolderAttributes.HasChildren),
                FolderType = type,
                Remote = a.HasFlag(FolderAttributes.Remote),
                Subscribed = f.IsSubscribed,
                NonExistent = a.HasFlag(FolderAttributes.NonExistent),
                NoInferiors = a.HasFlag(FolderAttributes.NoInferiors),
                NewMessageCount = unread,
                ReadOnly = f.Access == FolderAccess.ReadOnly,
                RecentMessageCount = recent,
                TotalMessageCount = count,
                ValidityId = f.UidValidity,
                UidNotSticky = false,
                NoModSeq = !f.Supports(FolderFeature.ModSequences),
                HighestModSequence = (long)f.HighestModSeq,     // at most 2^63 - 1: the reply bounds refuse more
                UIDNext = f.UidNext?.Id ?? 0,
            };
        }

        private static IMailFolder Folder(MailKit.Net.Imap.ImapClient s, string name)
        {
            if (string.IsNullOrEmpty(name))
                throw new OrvaneArgumentNullException("folderName");
            return name.Equals("INBOX", StringComparison.OrdinalIgnoreCase) ? s.Inbox : s.GetFolder(name);
        }

        /// <summary>Runs work with another folder open for reading, then gives the selection back.</summary>
        private void InFolder(IMailFolder x, Action work) => InFolder(x, FolderAccess.ReadOnly, work);

        /// <summary>Runs work with another folder open as asked, then gives the selection back.</summary>
        private void InFolder(IMailFolder x, FolderAccess wanted, Action work)
        {
            IMailFolder before = _folder;
            FolderAccess access = before?.Access ?? FolderAccess.None;
            if (x.IsOpen && x == before && (wanted == FolderAccess.ReadOnly || x.Access == wanted))
            {
                work();
                return;
            }
            x.Open(wanted);
            try
            {
                work();
            }
            finally
            {
                if (before != null)
                    before.Open(access == FolderAccess.None ? FolderAccess.ReadWrite : access);
                else
                    x.Close(false);
            }
        }

        // ---- server facts -------------------------------------------------------------------------------

        private string[] Capabilities(string[] names) => Session("CAPABILITY", s =>
        {
            var offered = new HashSet<string>(GetCapabilities(), StringComparer.OrdinalIgnoreCase);
            return names == null ? offered.ToArray() : names.Where(n => n != null && offered.Contains(n)).ToArray();
        });

        private static ImapNamespace[] Namespaces(MailKit.Net.Imap.ImapClient s)
        {
            IEnumerable<ImapNamespace> Of(FolderNamespaceCollection all, ImapNamespaceType type) =>
                all.Select(n => new ImapNamespace
                {
                    NamespaceType = type, Prefix = n.Path,
                    HierarchyDelimiter = n.DirectorySeparator.ToString()
                });
            return Of(s.PersonalNamespaces, ImapNamespaceType.Personal)
                .Concat(Of(s.OtherNamespaces, ImapNamespaceType.OtherUsers))
                   .Concat(Of(s.SharedNamespaces, ImapNamespaceType.Shared)).ToArray();
        }

        private ImapQuota[] Quota(string command, string root, string resource, int? limit) => Session(command, s =>
        {
            if (!s.Capabilities.HasFlag(ImapCapabilities.Quota))
                throw Unsupported($"{command} (the QUOTA extension)");
            IMailFolder f = Folder(s, string.IsNullOrEmpty(root) ? DefaultFolder : root);
            FolderQuota q = limit.HasValue
                ? f.SetQuota(resource == "MESSAGE" ? (uint?)limit : null, resource == "STORAGE" ? (uint?)limit : null)
                : f.GetQuota();
            return Quotas(q).ToArray();
        });

        private ImapQuotaRoot[] QuotaRoot(string mailboxName) => Session("GETQUOTAROOT", s =>
        {
            if (!s.Capabilities.HasFlag(ImapCapabilities.Quota))
                throw Unsupported("GETQUOTAROOT (the QUOTA extension)");
            FolderQuota q = Folder(s, mailboxName).GetQuota();
            var root = new ImapQuotaRoot { MailboxName = mailboxName, QuotaRootName = q.QuotaRoot?.FullName };
            root.Quotas.AddRange(Quotas(q));
            return new[] { root };
        });

        // The figures are int: the reply bounds refuse a larger one as it is read (the wire library cuts it).
        private static IEnumerable<ImapQuota> Quotas(FolderQuota q)
        {
            string root = q.QuotaRoot?.FullName;
            if (q.StorageLimit.HasValue)
                yield return new ImapQuota
                {
                    QuotaRootName = root, ResourceName = "STORAGE",
                    Limit = (int)q.StorageLimit.Value,
                    Used = (int)(q.CurrentStorageSize ?? 0)
                };
            if (q.MessageLimit.HasValue)
                yield return new ImapQuota
                {
                    QuotaRootName = root, ResourceName = "MESSAGE",
                    Limit = (int)q.MessageLimit.Value,
                    Used = (int)(q.CurrentMessageCount ?? 0)
                };
        }

        private ImapIdentificationInfo Identify(ImapIdentificationInfo mine) => Session("ID", s =>
        {
            if (!s.Capabilities.HasFlag(ImapCapabilities.Id))
                throw Unsupported("ID");
            var sent = mine == null ? null : new ImapImplementation
            {
                Name = mine.Name, Version = mine.Version, OS = mine.Os, OSVersion = mine.OsVersion,
                Vendor = mine.Vendor,
                SupportUrl = mine.SupportUrl, Address = mine.Address, ReleaseDate = mine.Date, Command = mine.Command,
                Arguments = mine.Arguments, Environment = mine.Environment,
            };
            ImapImplementation theirs = s.Identify(sent);
            ServerIdentificationInfo = theirs == null ? null : new ImapIdentificationInfo
            {
                Name = theirs.Name, Version = theirs.Version, Os = theirs.OS, OsVersion = theirs.OSVersion,
                Vendor = theirs.Vendor,
                SupportUrl = theirs.SupportUrl, Address = theirs.Address, Date = theirs.ReleaseDate,
                Command = theirs.Command,
                Arguments = theirs.Arguments, Environment = theirs.Environment,
            };
            return ServerIdentificationInfo;
        });

        /// <summary>Nothing here starts monitoring, so there is nothing to stop; a named folder must exist.</summary>
        private void Monitoring(string folderName)
        {
            if (folderName != null)
                Session("LIST", s => Folder(s, folderName));
        }
    }
}
