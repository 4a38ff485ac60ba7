using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Clients.Imap.Models
{
    /// <summary>The messages an IMAP command builder names, one way at a time (a later choice replaces an
    /// earlier one), and its connection. Every step gives the builder itself back, so that steps chain;
    /// the text is the command as IMAP would write it.</summary>
    public abstract class ImapMessagesRequest<T> where T : ImapMessagesRequest<T>
    {
        internal string Set { get; private set; } = "";
        internal bool ByUid { get; private set; }

        public IConnection Connection { get; private set; }

        public T SetConnection(IConnection connection)
        {
            Connection = connection;
            return (T)this;
        }

        public T SetMessage(int sequenceNumber) => Name(false, Number(sequenceNumber).ToString());
        public T SetMessage(string uniqueId) => Name(true, Uid(uniqueId));

        public T SetMessages(int startSequenceNumber, int endSequenceNumber) =>
            Name(false, Range((uint)Number(startSequenceNumber), (uint)Number(endSequenceNumber)));

        public T SetMessages(string startUniqueId, string endUniqueId) =>
            Name(true, Range(uint.Parse(Uid(startUniqueId)), uint.Parse(Uid(endUniqueId))));

        public T SetMessages(IEnumerable<int> sequenceNumbers) =>
            Name(false, string.Join(",", Required(sequenceNumbers, "sequenceNumbers").Select(Number)));

        public T SetMessages(IEnumerable<string> uniqueIds) =>
            Name(true, string.Join(",", Required(uniqueIds, "uniqueIds").Select(Uid)));

        /// <summary>Message informations name their messages by unique id where every one has one.</summary>
        public T SetMessages(IEnumerable<ImapMessageInfo> messageInfos)
        {
            var all = Required(messageInfos, "messageInfos")
                .Select(i => i ?? throw new OrvaneArgumentNullException("messageInfos")).ToList();
            return all.All(i => !string.IsNullOrEmpty(i.UniqueId))
                ? Name(true, string.Join(",", all.Select(i => Uid(i.UniqueId))))
                : Name(false, string.Join(",", all.Select(i => Number(i.SequenceNumber))));
        }

        private T Name(bool byUid, string set)
        {
            ByUid = byUid;
            Set = set;
            return (T)this;
        }

        internal abstract string Command { get; }

        public override string ToString() => (ByUid ? "UID " : "") + Command;

        private static string Range(uint start, uint end) =>
            end < start ? throw new OrvaneArgumentException($"The range {start}:{end} ends before it starts")
                : $"{start}:{end}";

        private static int Number(int n) =>
            n > 0 ? n : throw new OrvaneArgumentOutOfRangeException($"{n} is no sequence number: they start at 1");

        private static string Uid(string uid) =>
            uint.TryParse(Required(uid, "uniqueId"), out uint n) && n > 0 ? uid
                : throw new OrvaneArgumentException($"'{uid}' is not a unique id");

        internal static TValue Required<TValue>(TValue value, string name) where TValue : class =>
            value ?? throw new OrvaneArgumentNullException(name);
    }

    public partial class ImapChangeMessageFlags : ImapMessagesRequest<ImapChangeMessageFlags>
    {
        public ImapMessageFlags Flags { get; private set; }
        public long? ModificationSequence { get; private set; }

        public static ImapChangeMessageFlags Create() => new ImapChangeMessageFlags();

        public ImapChangeMessageFlags SetFlags(ImapMessageFlags flags)
        {
            Flags = flags;
            return this;
        }

        public ImapChangeMessageFlags SetModificationSequence(long modificationSequence)
        {
            ModificationSequence = modificationSequence;
            return this;
        }

        internal override string Command =>
            $"STORE {Set}{(ModificationSequence is long m ? $" (UNCHANGEDSINCE {m})" : "")} FLAGS ({Flags})";
    }

    public partial class ImapCopyMessages : ImapMessagesRequest<ImapCopyMessages>
    {
        public string Folder { get; private set; }

        public static ImapCopyMessages Create() => new ImapCopyMessages();

        public ImapCopyMessages SetFolder(string folder)
        {
            Folder = folder;
            return this;
        }

        internal override string Command => $"COPY {Set} {Folder}";
    }

    public partial class ImapDeleteMessages : ImapMessagesRequest<ImapDeleteMessages>
    {
        public bool CommitNow { get; private set; }
        public long? ModificationSequence { get; private set; }

        public static ImapDeleteMessages Create() => new ImapDeleteMessages();

        public ImapDeleteMessages SetCommitNow(bool commitNow)
        {
            CommitNow = commitNow;
            return this;
        }

        public ImapDeleteMessages SetModificationSequence(long modificationSequence)
        {
            ModificationSequence = modificationSequence;
            return this;
        }

        internal override string Command =>
            $"STORE {Set}{(ModificationSequence is long m ? $" (UNCHANGEDSINCE {m})" : "")} +FLAGS (\\Deleted)" +
            (CommitNow ? $"; {(ByUid ? "UID EXPUNGE " + Set : "EXPUNGE")}" : "");
    }

    public partial class ImapFetchMessages : ImapMessagesRequest<ImapFetchMessages>
    {
        public static ImapFetchMessages Create() => new ImapFetchMessages();

        internal override string Command => $"FETCH {Set} BODY.PEEK[]";
    }

    public partial class ImapMoveMessages : ImapMessagesRequest<ImapMoveMessages>
    {
        public string Folder { get; private set; }
        public bool CommitDeletions { get; private set; }

        public static ImapMoveMessages Create() => new ImapMoveMessages();

        public ImapMoveMessages SetFolder(string folderName)
        {
            Folder = folderName;
            return this;
        }

        public ImapMoveMessages SetCommitDeletions(bool commitDeletions)
        {
            CommitDeletions = commitDeletions;
            return this;
        }

        internal override string Command => $"MOVE {Set} {Folder}";
    }

    /// <summary>Unique ids only: the set a UID command names.</summary>
    public partial class ImapUniqueIdParameterSet : ImapMessagesRequest<ImapUniqueIdParameterSet>
    {
        public static ImapUniqueIdParameterSet Create() => new ImapUniqueIdParameterSet();

        internal override string Command => Set;
    }
}
