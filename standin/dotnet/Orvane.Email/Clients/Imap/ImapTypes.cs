using System;
using System.Collections.Generic;
using System.Linq;
using MailKit;

namespace Orvane.Email.Clients.Imap
{
    /// <summary>IMAP message flags as a value: the system flags and the keywords. Two values with the same
    /// flags are equal; every operation gives a new value.</summary>
    public partial class ImapMessageFlags : IEquatable<ImapMessageFlags>
    {
        private static readonly (MessageFlags Flag, string Name)[] Names =
        {
            (MessageFlags.Answered, "\\Answered"), (MessageFlags.Deleted, "\\Deleted"), (MessageFlags.Draft, "\\Draft"),
            (MessageFlags.Flagged, "\\Flagged"), (MessageFlags.Recent, "\\Recent"), (MessageFlags.Seen, "\\Seen"),
        };

        private readonly SortedSet<string> _keywords = new SortedSet<string>(StringComparer.OrdinalIgnoreCase);

        internal ImapMessageFlags() { }

        internal ImapMessageFlags(MessageFlags system, IEnumerable<string> keywords)
        {
            System = system & ~MessageFlags.UserDefined;
            foreach (string k in keywords ?? Enumerable.Empty<string>())
                _keywords.Add(k);
        }

        internal MessageFlags System { get; }

        internal IReadOnlyCollection<string> Keywords => _keywords;

        public static ImapMessageFlags Answered => new ImapMessageFlags(MessageFlags.Answered, null);
        public static ImapMessageFlags Deleted => new ImapMessageFlags(MessageFlags.Deleted, null);
        public static ImapMessageFlags Draft => new ImapMessageFlags(MessageFlags.Draft, null);
        public static ImapMessageFlags Flagged => new ImapMessageFlags(MessageFlags.Flagged, null);
        public static ImapMessageFlags Recent => new ImapMessageFlags(MessageFlags.Recent, null);
        public static ImapMessageFlags IsRead => new ImapMessageFlags(MessageFlags.Seen, null);
        public static ImapMessageFlags Empty => new ImapMessageFlags();

        /// <summary>A keyword is an IMAP atom: no spaces, no brackets,
        /// quotes or wildcards, no leading backslash.</summary>
        public static ImapMessageFlags Keyword(string flag)
        {
            if (string.IsNullOrEmpty(flag) || flag.Any(c => c <= ' ' || c >= 0x7f || "(){%*\"\\]".IndexOf(c) >= 0))
                throw new OrvaneArgumentException($"'{flag}' is no IMAP keyword");
            return new ImapMessageFlags(MessageFlags.None, new[] { flag });
        }

        public static ImapMessageFlags BitwiseOr(ImapMessageFlags a, ImapMessageFlags b) =>
            new ImapMessageFlags((a?.System ?? 0) | (b?.System ?? 0),
                (a?.Keywords ?? Empty.Keywords).Concat(b?.Keywords ?? Empty.Keywords));

        public static ImapMessageFlags BitwiseOr(ImapMessageFlags a, string b) =>
            BitwiseOr(a, b == null ? null : Parse(b));

        public static ImapMessageFlags BitwiseOr(string a, ImapMessageFlags b) =>
            BitwiseOr(a == null ? null : Parse(a), b);

        public static ImapMessageFlags BitwiseAnd(ImapMessageFlags a, ImapMessageFlags b) =>
            a == null || b == null ? new ImapMessageFlags()
                : new ImapMessageFlags(a.System & b.System, a.Keywords.Where(k => b._keywords.Contains(k)));

        public bool IsEmpty() => System == MessageFlags.None && _keywords.Count == 0;

        public ImapMessageFlags[] Split() =>
            Names.Where(n => System.HasFlag(n.Flag)).Select(n => new ImapMessageFlags(n.Flag, null))
                 .Concat(_keywords.Select(k => new ImapMessageFlags(MessageFlags.None, new[] { k }))).ToArray();

        /// <summary>Whether every flag of what is set here; the empty value is in every value.</summary>
        public bool HasFlag(ImapMessageFlags what) =>
            what == null || (System & what.System) == what.System && what._keywords.All(_keywords.Contains);

        public bool Equals(ImapMessageFlags other) =>
            other != null && System == other.System && _keywords.SetEquals(other._keywords);

        public override bool Equals(object obj) => obj is ImapMessageFlags f && Equals(f);

        public override int GetHashCode() =>
            _keywords.Aggregate((int)System, (h, k) => h * 31 + StringComparer.OrdinalIgnoreCase.GetHashCode(k));

        /// <summary>The flags as an IMAP flag list would name them.</summary>
        public override string ToString() =>
            string.Join(" ", Names.Where(n => System.HasFlag(n.Flag)).Select(n => n.Name).Concat(_keywords));

        /// <summary>A flag written as text: a system flag by its IMAP name, anything else a keyword.</summary>
        private static ImapMessageFlags Parse(string text)
        {
            var system = Names.Where(n => n.Name.Equals(text, StringComparison.OrdinalIgnoreCase)).ToList();
            return system.Count > 0 ? new ImapMessageFlags(system[0].Flag, null) : Keyword(text);
        }
    }

    public partial class ImapMessageInfo
    {
        public bool Answered => Flags?.HasFlag(ImapMessageFlags.Answered) == true;
        public bool Deleted => Flags?.HasFlag(ImapMessageFlags.Deleted) == true;
        public bool Draft => Flags?.HasFlag(ImapMessageFlags.Draft) == true;
        public bool Flagged => Flags?.HasFlag(ImapMessageFlags.Flagged) == true;
        public bool Recent => Flags?.HasFlag(ImapMessageFlags.Recent) == true;
        public bool IsRead => Flags?.HasFlag(ImapMessageFlags.IsRead) == true;

        public bool ContainsKeyword(string flag) =>
            flag != null && Flags != null && Flags.Keywords.Contains(flag, StringComparer.OrdinalIgnoreCase);
    }

    /// <summary>The special-use folders of a mailbox; a use the server names no folder for is null.</summary>
    public partial class ImapMailboxInfo
    {
        public ImapFolderInfo AllMessages { get; internal set; }
        public ImapFolderInfo ArchivedMessages { get; internal set; }
        public ImapFolderInfo DraftMessages { get; internal set; }
        public ImapFolderInfo FlaggedMessages { get; internal set; }
        public ImapFolderInfo JunkMessages { get; internal set; }
        public ImapFolderInfo SentMessages { get; internal set; }
        public ImapFolderInfo Trash { get; internal set; }
        public ImapFolderInfo Important { get; internal set; }
        public ImapFolderInfo Inbox { get; internal set; }

        public ImapFolderInfo[] ToArray() =>
            new[] { Inbox, AllMessages, ArchivedMessages, DraftMessages, FlaggedMessages, JunkMessages, SentMessages,
                    Trash,
                    Important }.Where(f => f != null).ToArray();
    }

    public partial class ImapFolderInfo
    {
        public static string InBox => "INBOX";
    }

    public partial class ImapIdentificationInfo
    {
        /// <summary>What the client tells a server about itself when it is given nothing else.</summary>
        public static ImapIdentificationInfo DefaultValue =>
            new ImapIdentificationInfo { Name = "Orvane.Email", Version = "23.4", Vendor = "Orvane" };
    }

    public partial class ImapPageInfo
    {
        /// <summary>The page after this one, or null after the last.</summary>
        public new PageInfo NextPage => LastPage ? null
            : new PageInfo(ItemsPerPage)
            {
                ItemsPerPage = ItemsPerPage, PageOffset = PageOffset + 1,
                TotalCount = TotalCount,
                AbsoluteOffset = AbsoluteOffset + ItemsPerPage
            };
    }

    public partial class ImapFolderInfoCollection : List<ImapFolderInfo>
    {
        public ImapFolderInfoCollection() { }
        public ImapFolderInfoCollection(ImapFolderInfo[] folders)
            : base(folders ?? throw new OrvaneArgumentNullException("folders")) { }
    }

    public partial class ImapFolderInfoCollectionBase : List<ImapFolderInfo>
    {
        public ImapFolderInfoCollectionBase() { }
        public ImapFolderInfoCollectionBase(IList<ImapFolderInfo> list)
            : base(list ?? throw new OrvaneArgumentNullException("list")) { }
    }

    public partial class ImapMessageInfoCollection : List<ImapMessageInfo>
    {
        public ImapMessageInfoCollection() { }
        public ImapMessageInfoCollection(IEnumerable<ImapMessageInfo> messageInfoEn)
            : base(messageInfoEn ?? throw new OrvaneArgumentNullException("messageInfoEn")) { }
    }

    public partial class ImapMessageInfoCollectionBase : List<ImapMessageInfo>
    {
        public ImapMessageInfoCollectionBase() { }
        public ImapMessageInfoCollectionBase(IList<ImapMessageInfo> list)
            : base(list ?? throw new OrvaneArgumentNullException("list")) { }
    }

    public partial class ImapAttachmentInfoCollection : List<ImapAttachmentInfo> { }
}
