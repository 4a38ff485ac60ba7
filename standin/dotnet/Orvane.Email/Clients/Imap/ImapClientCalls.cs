// The IMAP client's bound calls: each overload names its messages and hands them to one operation.
using System.Collections.Generic;
using System.IO;
using MailKit;
using MimeKit;

namespace Orvane.Email.Clients.Imap
{
    public partial class ImapClient
    {
        // ---- the overloads, each naming its messages and handing them to one operation below ----------

        public void AddMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Seq(sequenceNumber), flags, null);
        public void AddMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Uid(uniqueId), flags, null);
        public void AddMessageFlags(int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Seq(sequenceNumber), flags, null);
        public void AddMessageFlags(string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Uid(uniqueId), flags, null);
        public void AddMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, Seq(sequenceNumber), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, Uid(uniqueId), flags, modificationSequence);
        public void AddMessageFlags(int sequenceNumber, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Seq(sequenceNumber), flags, modificationSequence);
        public void AddMessageFlags(string uniqueId, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Uid(uniqueId), flags, modificationSequence);
        public void AddMessageFlags(string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, UidRange(startUid, endUid), flags, null);
        public void AddMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, SeqRange(startSequence, endSequence), flags, null);
        public void AddMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, UidRange(startUid, endUid), flags, null);
        public void AddMessageFlags(IConnection connection, int startSequence, int endSequence,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Add, SeqRange(startSequence, endSequence), flags, null);
        public void AddMessageFlags(string startUid, string endUid, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, UidRange(startUid, endUid), flags, modificationSequence);
        public void AddMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, UidRange(startUid, endUid), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, int startSequence, int endSequence, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void AddMessageFlags(IEnumerable<string> uidSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Uids(uidSet), flags, null);
        public void AddMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Seqs(sequenceSet), flags, null);
        public void AddMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Uids(uidSet), flags, null);
        public void AddMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Seqs(sequenceSet), flags, null);
        public void AddMessageFlags(IEnumerable<string> uidSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Uids(uidSet), flags, modificationSequence);
        public void AddMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Seqs(sequenceSet), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, Uids(uidSet), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, Seqs(sequenceSet), flags, modificationSequence);
        public void AddMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, null);
        public void AddMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, null);
        public void AddMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, modificationSequence);
        public string AppendMessage(IConnection connection, MailMessage message) => AppendMessage(message);
        public string AppendMessage(IConnection connection, string folderName, MailMessage message) =>
            AppendMessage(folderName, message);
        public string AppendMessage(IConnection connection, string fileName) => AppendMessage(fileName);
        public string AppendMessage(IConnection connection, string folderName, string fileName) =>
            AppendMessage(folderName, fileName);
        public string AppendMessage(MailMessage message) =>
            AppendOne(null, ClientSession.ToMime(Required(message, "message")));
        public string AppendMessage(string folderName, MailMessage message) =>
            AppendOne(folderName, ClientSession.ToMime(Required(message, "message")));
        public string AppendMessage(string fileName) => AppendOne(null, MessageOf(fileName));
        public string AppendMessage(string folderName, string fileName) => AppendOne(folderName, MessageOf(fileName));

        private static MimeMessage MessageOf(string fileName)
        {
            using System.IO.FileStream file = Files.OpenRead(Required(fileName, "fileName"));
            return MimeMessage.Load(file);
        }

        public AppendMessagesResult AppendMessages(IConnection connection, IEnumerable<MailMessage> messages) =>
            AppendMessages(messages);
        public AppendMessagesResult AppendMessages(IConnection connection, string folderName,
            IEnumerable<MailMessage> messages) =>
            AppendMessages(folderName, messages);
        public AppendMessagesResult AppendMessages(IEnumerable<MailMessage> messages) => AppendAll(null, messages);
        public AppendMessagesResult AppendMessages(string folderName, IEnumerable<MailMessage> messages) =>
            AppendAll(folderName, messages);
        public void Backup(IConnection connection, ImapFolderInfoCollection folders, string fileName,
            BackupSettings options) =>
            Backup(folders, fileName, options);
        public void Backup(IConnection connection, ImapFolderInfoCollection folders, Stream stream,
            BackupSettings options) =>
            Backup(folders, stream, options);
        public void Backup(ImapFolderInfoCollection folders, string fileName, BackupSettings options) =>
            BackUpTo(folders, fileName, options);
        public void Backup(ImapFolderInfoCollection folders, Stream stream, BackupSettings options) =>
            BackUpTo(folders, stream, options);
        public void Restore(Storage.Pst.PersonalStorage pst, RestoreSettings settings) => RestoreFrom(pst, settings);
        public void ChangeMessageFlags(string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Uid(uniqueId), flags, null);
        public void ChangeMessageFlags(int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Seq(sequenceNumber), flags, null);
        public void ChangeMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Uid(uniqueId), flags, null);
        public void ChangeMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Seq(sequenceNumber), flags, null);
        public void ChangeMessageFlags(string uniqueId, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Uid(uniqueId), flags, modificationSequence);
        public void ChangeMessageFlags(int sequenceNumber, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Seq(sequenceNumber), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, Uid(uniqueId), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, Seq(sequenceNumber), flags, modificationSequence);
        public void ChangeMessageFlags(string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, null);
        public void ChangeMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, SeqRange(startSequence, endSequence), flags, null);
        public void ChangeMessageFlags(IConnection connection, string startUid, string endUid,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, null);
        public void ChangeMessageFlags(IConnection connection, int startSequence, int endSequence,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Set, SeqRange(startSequence, endSequence), flags, null);
        public void ChangeMessageFlags(string startUid, string endUid, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, modificationSequence);
        public void ChangeMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, int startSequence, int endSequence,
            ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void ChangeMessageFlags(IEnumerable<string> uidSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Uids(uidSet), flags, null);
        public void ChangeMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Seqs(sequenceSet), flags, null);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Uids(uidSet), flags, null);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Seqs(sequenceSet), flags, null);
        public void ChangeMessageFlags(IEnumerable<string> uidSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Uids(uidSet), flags, modificationSequence);
        public void ChangeMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, Seqs(sequenceSet), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, Uids(uidSet), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, Seqs(sequenceSet), flags, modificationSequence);
        public void ChangeMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Infos(messageInfoSet), flags, null);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Infos(messageInfoSet), flags, null);
        public void ChangeMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Set, Infos(messageInfoSet), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Infos(messageInfoSet), flags, modificationSequence);
        public string[] ClientCapabilities(string[] capabilityNames) => Capabilities(capabilityNames);
        public string[] ClientCapabilities(IConnection connection, string[] capabilityNames) =>
            ClientCapabilities(capabilityNames);
        public void CommitDeletes(IConnection connection) => Expunge(null);
        public void CommitDeletes(IConnection connection, int sleep) => Expunge(null, sleep);
        public void CommitDeletes() => Expunge(null);
        public void CommitDeletes(int sleep) => Expunge(null, sleep);
        public void CommitDeletes(IEnumerable<string> uidSet) => Expunge(Uids(uidSet));
        public void CommitDeletes(string uniqueId) => Expunge(Uid(uniqueId));
        public void CommitDeletes(string startUid, string endUid) => Expunge(UidRange(startUid, endUid));
        public void CommitDeletes(IConnection connection, IEnumerable<string> uidSet) => Expunge(Uids(uidSet));
        public void CommitDeletes(IConnection connection, string uniqueId) => Expunge(Uid(uniqueId));
        public void CommitDeletes(IConnection connection, string startUid, string endUid) =>
            Expunge(UidRange(startUid, endUid));
        public string CopyMessage(IConnection connection, int sequenceNumber, string folderName) =>
            Copy(Seq(sequenceNumber), folderName);
        public string CopyMessage(IConnection connection, string uniqueId, string folderName) =>
            Copy(Uid(uniqueId), folderName);
        public string CopyMessage(int sequenceNumber, string folderName) => Copy(Seq(sequenceNumber), folderName);
        public string CopyMessage(string uniqueId, string folderName) => Copy(Uid(uniqueId), folderName);
        public void CopyMessages(IConnection connection, int startSequence, int endSequence, string folderName) =>
            Copy(SeqRange(startSequence, endSequence), folderName);
        public void CopyMessages(int startSequence, int endSequence, string folderName) =>
            Copy(SeqRange(startSequence, endSequence), folderName);
        public void CopyMessages(IConnection connection, string startUid, string endUid, string folderName) =>
            Copy(UidRange(startUid, endUid), folderName);
        public void CopyMessages(string startUid, string endUid, string folderName) =>
            Copy(UidRange(startUid, endUid), folderName);
        public void CopyMessages(IEnumerable<int> sequenceSet, string folderName, bool commitDeletions) =>
            Copy(Seqs(sequenceSet), folderName, commitDeletions);
        public void CopyMessages(IConnection connection, IEnumerable<int> sequenceSet, string folderName) =>
            Copy(Seqs(sequenceSet), folderName);
        public void CopyMessages(IEnumerable<int> sequenceSet, string folderName) =>
            Copy(Seqs(sequenceSet), folderName);
        public void CopyMessages(IConnection connection, IEnumerable<string> uidSet, string folderName) =>
            Copy(Uids(uidSet), folderName);
        public void CopyMessages(IEnumerable<string> uidSet, string folderName) => Copy(Uids(uidSet), folderName);
        public void CopyMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            string folderName) =>
            Copy(Infos(messageInfoSet), folderName);
        public void CopyMessages(IEnumerable<ImapMessageInfo> messageInfoSet, string folderName) =>
            Copy(Infos(messageInfoSet), folderName);
        public void CreateFolder(IConnection connection, string folderName) => CreateFolder(folderName);
        public void CreateFolder(string folderName) => Create(folderName);
        public void DeleteFolder(IConnection connection, string folderName) => DeleteFolder(folderName);
        public void DeleteFolder(string folderName) => Remove(folderName);
        public void DeleteMessage(IConnection connection, int sequenceNumber) =>
            Delete(Seq(sequenceNumber), null, false);
        public void DeleteMessage(IConnection connection, string uniqueId) => Delete(Uid(uniqueId), null, false);
        public void DeleteMessage(int sequenceNumber) => Delete(Seq(sequenceNumber), null, false);
        public void DeleteMessage(string uniqueId) => Delete(Uid(uniqueId), null, false);
        public void DeleteMessage(IConnection connection, int sequenceNumber, long modificationSequence) =>
            Delete(Seq(sequenceNumber), modificationSequence, false);
        public void DeleteMessage(IConnection connection, string uniqueId, long modificationSequence) =>
            Delete(Uid(uniqueId), modificationSequence, false);
        public void DeleteMessage(int sequenceNumber, long modificationSequence) =>
            Delete(Seq(sequenceNumber), modificationSequence, false);
        public void DeleteMessage(string uniqueId, long modificationSequence) =>
            Delete(Uid(uniqueId), modificationSequence, false);
        public void DeleteMessage(string uniqueId, bool commitNow) => Delete(Uid(uniqueId), null, commitNow);
        public void DeleteMessage(IConnection connection, string uniqueId, bool commitNow) =>
            Delete(Uid(uniqueId), null, commitNow);
        public void DeleteMessage(string uniqueId, long modificationSequence, bool commitNow) =>
            Delete(Uid(uniqueId), modificationSequence, commitNow);
        public void DeleteMessage(IConnection connection, string uniqueId, long modificationSequence, bool commitNow) =>
            Delete(Uid(uniqueId), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<int> sequenceSet) =>
            Delete(Seqs(sequenceSet), null, false);
        public void DeleteMessages(IConnection connection, IEnumerable<string> uidSet) =>
            Delete(Uids(uidSet), null, false);
        public void DeleteMessages(IEnumerable<int> sequenceSet) => Delete(Seqs(sequenceSet), null, false);
        public void DeleteMessages(IEnumerable<string> uidSet) => Delete(Uids(uidSet), null, false);
        public void DeleteMessages(IConnection connection, IEnumerable<int> sequenceSet, long modificationSequence) =>
            Delete(Seqs(sequenceSet), modificationSequence, false);
        public void DeleteMessages(IConnection connection, IEnumerable<string> uidSet, long modificationSequence) =>
            Delete(Uids(uidSet), modificationSequence, false);
        public void DeleteMessages(IEnumerable<int> sequenceSet, long modificationSequence) =>
            Delete(Seqs(sequenceSet), modificationSequence, false);
        public void DeleteMessages(IEnumerable<string> uidSet, long modificationSequence) =>
            Delete(Uids(uidSet), modificationSequence, false);
        public void DeleteMessages(IEnumerable<string> uidSet, bool commitNow) =>
            Delete(Uids(uidSet), null, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<string> uidSet, bool commitNow) =>
            Delete(Uids(uidSet), null, commitNow);
        public void DeleteMessages(IEnumerable<string> uidSet, long modificationSequence, bool commitNow) =>
            Delete(Uids(uidSet), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<string> uidSet, long modificationSequence,
            bool commitNow) =>
            Delete(Uids(uidSet), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, int startSequence, int endSequence) =>
            Delete(SeqRange(startSequence, endSequence), null, false);
        public void DeleteMessages(IConnection connection, string startUid, string endUid) =>
            Delete(UidRange(startUid, endUid), null, false);
        public void DeleteMessages(int startSequence, int endSequence) =>
            Delete(SeqRange(startSequence, endSequence), null, false);
        public void DeleteMessages(string startUid, string endUid) => Delete(UidRange(startUid, endUid), null, false);
        public void DeleteMessages(IConnection connection, int startSequence, int endSequence,
            long modificationSequence) =>
            Delete(SeqRange(startSequence, endSequence), modificationSequence, false);
        public void DeleteMessages(IConnection connection, string startUid, string endUid, long modificationSequence) =>
            Delete(UidRange(startUid, endUid), modificationSequence, false);
        public void DeleteMessages(int startSequence, int endSequence, long modificationSequence) =>
            Delete(SeqRange(startSequence, endSequence), modificationSequence, false);
        public void DeleteMessages(string startUid, string endUid, long modificationSequence) =>
            Delete(UidRange(startUid, endUid), modificationSequence, false);
        public void DeleteMessages(string startUid, string endUid, bool commitNow) =>
            Delete(UidRange(startUid, endUid), null, commitNow);
        public void DeleteMessages(IConnection connection, string startUid, string endUid, bool commitNow) =>
            Delete(UidRange(startUid, endUid), null, commitNow);
        public void DeleteMessages(string startUid, string endUid, long modificationSequence, bool commitNow) =>
            Delete(UidRange(startUid, endUid), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, string startUid, string endUid, long modificationSequence,
            bool commitNow) =>
            Delete(UidRange(startUid, endUid), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet) =>
            Delete(Infos(messageInfoSet), null, false);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet) =>
            Delete(Infos(messageInfoSet), null, false);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            long modificationSequence) =>
            Delete(Infos(messageInfoSet), modificationSequence, false);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet, long modificationSequence) =>
            Delete(Infos(messageInfoSet), modificationSequence, false);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet, bool commitNow) =>
            Delete(Infos(messageInfoSet), null, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            bool commitNow) =>
            Delete(Infos(messageInfoSet), null, commitNow);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet, long modificationSequence,
            bool commitNow) =>
            Delete(Infos(messageInfoSet), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            long modificationSequence, bool commitNow) =>
            Delete(Infos(messageInfoSet), modificationSequence, commitNow);
        public bool ExistFolder(string folderName) => Exists(folderName, out _);
        public bool ExistFolder(string folderName, ref ImapFolderInfo folderInfo) =>
            Exists(folderName, out folderInfo);
        public bool ExistFolder(IConnection connection, string folderName) => ExistFolder(folderName);
        public bool ExistFolder(IConnection connection, string folderName, ref ImapFolderInfo folderInfo) =>
            ExistFolder(folderName, ref folderInfo);
        public Attachment FetchAttachment(IConnection connection, int sequenceNumber, string attachmentName) =>
            FetchAttachment(sequenceNumber, attachmentName);
        public Attachment FetchAttachment(int sequenceNumber, string attachmentName) =>
            FetchAttachment(Seq(sequenceNumber), attachmentName);
        public MailMessage FetchMessage(IConnection connection, int sequenceNumber) =>
            Fetch(Seq(sequenceNumber), false);
        public MailMessage FetchMessage(IConnection connection, int sequenceNumber, bool ignoreAttachment) =>
            Fetch(Seq(sequenceNumber), ignoreAttachment);
        public MailMessage FetchMessage(int sequenceNumber) => Fetch(Seq(sequenceNumber), false);
        public MailMessage FetchMessage(int sequenceNumber, bool ignoreAttachment) =>
            Fetch(Seq(sequenceNumber), ignoreAttachment);
        public MailMessage FetchMessage(IConnection connection, string uniqueId) => Fetch(Uid(uniqueId), false);
        public MailMessage FetchMessage(string uniqueId) => Fetch(Uid(uniqueId), false);
        public IList<MailMessage> FetchMessages(IEnumerable<int> sequenceNumbers) => FetchAll(Seqs(sequenceNumbers));
        public IList<MailMessage> FetchMessages(IEnumerable<string> uids) => FetchAll(Uids(uids));
        public IList<MailMessage> FetchMessages(IConnection connection, IEnumerable<int> sequenceNumbers) =>
            FetchAll(Seqs(sequenceNumbers));
        public IList<MailMessage> FetchMessages(IConnection connection, IEnumerable<string> uids) =>
            FetchAll(Uids(uids));
        public ImapFolderInfo GetFolderInfo(IConnection connection, string folderName) => GetFolderInfo(folderName);
        public ImapFolderInfo GetFolderInfo(string folderName) =>
            Session("STATUS", s => Info(Status(Folder(s, folderName))));
        public List<MessageThreadResult> GetMessageThreads(BaseSearchConditions conditions) => Threads(conditions);
        public List<MessageThreadResult> GetMessageThreads(IConnection connection, BaseSearchConditions conditions) =>
            GetMessageThreads(conditions);
        public ImapNamespace[] GetNamespaces() => Session("NAMESPACE", Namespaces);
        public ImapNamespace[] GetNamespaces(IConnection connection) => GetNamespaces();
        public ImapQuota[] GetQuota(IConnection connection, string quotaRootName) => GetQuota(quotaRootName);
        public ImapQuota[] GetQuota(string quotaRootName) => Quota("GETQUOTA", quotaRootName, null, null);
        public ImapQuotaRoot[] GetQuotaRoot(IConnection connection, string mailboxName) => GetQuotaRoot(mailboxName);
        public ImapQuotaRoot[] GetQuotaRoot(string mailboxName) => QuotaRoot(mailboxName);
        public void StopMonitoring(string folderName) => Monitoring(folderName);
        public void StopMonitoring() => Monitoring(null);
        public ImapIdentificationInfo IntroduceClient() =>
            Identify(ClientIdentificationInfo ?? ImapIdentificationInfo.DefaultValue);
        public ImapIdentificationInfo IntroduceClient(IConnection connection) => IntroduceClient();
        public ImapIdentificationInfo IntroduceClient(ImapIdentificationInfo clientIdentificationInfo) =>
            Identify(clientIdentificationInfo);
        public ImapIdentificationInfo IntroduceClient(IConnection connection,
            ImapIdentificationInfo clientIdentificationInfo) =>
            IntroduceClient(clientIdentificationInfo);
        public ImapFolderInfoCollection ListFolders(IConnection connection) => ListFolders();
        public ImapFolderInfoCollection ListFolders(IConnection connection, string parentFolder) =>
            ListFolders(parentFolder);
        public ImapFolderInfoCollection ListFolders(IConnection connection, bool loadFullInfo) =>
            ListFolders(loadFullInfo);
        public ImapFolderInfoCollection ListFolders() => Folders(null, false, ListFoldersOptions.None);
        public ImapFolderInfoCollection ListFolders(string parentFolder) =>
            Folders(parentFolder, false, ListFoldersOptions.None);
        public ImapFolderInfoCollection ListFolders(bool loadFullInfo) =>
            Folders(null, loadFullInfo, ListFoldersOptions.None);
        public ImapFolderInfoCollection ListFolders(string parentFolder, bool loadFullInfo) =>
            Folders(parentFolder, loadFullInfo, ListFoldersOptions.None);
        public ImapFolderInfoCollection ListFolders(IConnection connection, string parentFolder, bool loadFullInfo) =>
            ListFolders(parentFolder, loadFullInfo);
        public ImapFolderInfoCollection ListFolders(string parentFolder, bool loadFullInfo, ListFoldersOptions options,
            ListFoldersReturnOptions returnOptions) =>
            Folders(parentFolder, loadFullInfo, options);
        public ImapFolderInfoCollection ListFolders(IConnection connection, string parentFolder, bool loadFullInfo,
            ListFoldersOptions options, ListFoldersReturnOptions returnOptions) =>
            ListFolders(parentFolder, loadFullInfo, options, returnOptions);
        public ImapMessageInfo ListMessage(IConnection connection, int sequenceNumber,
            IEnumerable<string> messageExtraFields) =>
            ListOne(Seq(sequenceNumber), messageExtraFields);
        public ImapMessageInfo ListMessage(IConnection connection, int sequenceNumber) =>
            ListOne(Seq(sequenceNumber), null);
        public ImapMessageInfo ListMessage(int sequenceNumber, IEnumerable<string> messageExtraFields) =>
            ListOne(Seq(sequenceNumber), messageExtraFields);
        public ImapMessageInfo ListMessage(int sequenceNumber) => ListOne(Seq(sequenceNumber), null);
        public ImapMessageInfo ListMessage(IConnection connection, string uniqueId,
            IEnumerable<string> messageExtraFields) =>
            ListOne(Uid(uniqueId), messageExtraFields);
        public ImapMessageInfo ListMessage(IConnection connection, string uniqueId) => ListOne(Uid(uniqueId), null);
        public ImapMessageInfo ListMessage(string uniqueId) => ListOne(Uid(uniqueId), null);
        public ImapMessageInfo ListMessage(string uniqueId, IEnumerable<string> messageExtraFields) =>
            ListOne(Uid(uniqueId), messageExtraFields);
        public ImapMessageInfoCollection ListMessages(string folderName, ImapListFields fieldsList,
            int maxNumberOfMessages) =>
            List(folderName, null, null, false, null, fieldsList, maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName,
            ImapListFields fieldsList, int maxNumberOfMessages) =>
            ListMessages(folderName, fieldsList, maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(string folderName, IEnumerable<string> uniqueIdLst) =>
            List(folderName, Uids(uniqueIdLst), null, false, null);
        public ImapMessageInfoCollection ListMessages(string folderName, IEnumerable<int> sequenceNumberLst) =>
            List(folderName, Seqs(sequenceNumberLst), null, false, null);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName,
            IEnumerable<string> uniqueIdLst) =>
            ListMessages(folderName, uniqueIdLst);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName,
            IEnumerable<int> sequenceNumberLst) =>
            ListMessages(folderName, sequenceNumberLst);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName,
            long modificationSequence, bool retrieveRecursively, IEnumerable<string> messageExtraFields) =>
            List(folderName, null, modificationSequence, retrieveRecursively, messageExtraFields);
        public ImapMessageInfoCollection ListMessages(IConnection connection) => ListMessages();
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName) =>
            ListMessages(folderName);
        public ImapMessageInfoCollection ListMessages(IConnection connection, bool retrieveRecursively) =>
            ListMessages(retrieveRecursively);
        public ImapMessageInfoCollection ListMessages(IConnection connection, long modificationSequence) =>
            ListMessages(modificationSequence);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName,
            bool retrieveRecursively) =>
            ListMessages(folderName, retrieveRecursively);
        public ImapMessageInfoCollection ListMessages() => List(null, null, null, false, null);
        public ImapMessageInfoCollection ListMessages(IEnumerable<string> messageExtraFields) =>
            List(null, null, null, false, messageExtraFields);
        public ImapMessageInfoCollection ListMessages(bool retrieveRecursively) =>
            List(null, null, null, retrieveRecursively, null);
        public ImapMessageInfoCollection ListMessages(string folderName) =>
            List(folderName, null, null, false, null);
        public ImapMessageInfoCollection ListMessages(string folderName, bool retrieveRecursively) =>
            List(folderName, null, null, retrieveRecursively, null);
        public ImapMessageInfoCollection ListMessages(string folderName, bool retrieveRecursively,
            IEnumerable<string> messageExtraFields) =>
            List(folderName, null, null, retrieveRecursively, messageExtraFields);
        public ImapMessageInfoCollection ListMessages(long modificationSequence) =>
            List(null, null, modificationSequence, false, null);
        public ImapMessageInfoCollection ListMessages(IConnection connection, int maxNumberOfMessages) =>
            ListMessages(maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(int maxNumberOfMessages) =>
            List(null, null, null, false, null, ImapListFields.Main, maxNumberOfMessages);
        public ImapPageInfo ListMessagesByPage(int itemsPerPage, PageSettings settings) =>
            Page(itemsPerPage, 0, settings);
        public ImapPageInfo ListMessagesByPage(int itemsPerPage, int pageOffset, PageSettings settings) =>
            Page(itemsPerPage, pageOffset, settings);
        public ImapPageInfo ListMessagesByPage(PageInfo pageInfo, PageSettings settings) =>
            Page(Required(pageInfo, "pageInfo").ItemsPerPage, pageInfo.PageOffset, settings);
        public void MoveFolder(string newParentFolder, string folderName) =>
            Relocate(folderName, newParentFolder, null);
        public void MoveFolder(IConnection connection, string newParentFolder, string folderName) =>
            MoveFolder(newParentFolder, folderName);
        public string MoveMessage(IConnection connection, int sequenceNumber, string folderName,
            bool commitDeletions) =>
            Move(Seq(sequenceNumber), folderName, commitDeletions);
        public string MoveMessage(IConnection connection, string uniqueId, string folderName, bool commitDeletions) =>
            Move(Uid(uniqueId), folderName, commitDeletions);
        public string MoveMessage(int sequenceNumber, string folderName, bool commitDeletions) =>
            Move(Seq(sequenceNumber), folderName, commitDeletions);
        public string MoveMessage(string uniqueId, string folderName, bool commitDeletions) =>
            Move(Uid(uniqueId), folderName, commitDeletions);
        public string MoveMessage(IConnection connection, int sequenceNumber, string folderName) =>
            Move(Seq(sequenceNumber), folderName, AutoCommit);
        public string MoveMessage(IConnection connection, string uniqueId, string folderName) =>
            Move(Uid(uniqueId), folderName, AutoCommit);
        public string MoveMessage(int sequenceNumber, string folderName) =>
            Move(Seq(sequenceNumber), folderName, AutoCommit);
        public string MoveMessage(string uniqueId, string folderName) => Move(Uid(uniqueId), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, int startSequence, int endSequence, string folderName,
            bool commitDeletions) =>
            Move(SeqRange(startSequence, endSequence), folderName, commitDeletions);
        public void MoveMessages(int startSequence, int endSequence, string folderName, bool commitDeletions) =>
            Move(SeqRange(startSequence, endSequence), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, int startSequence, int endSequence, string folderName) =>
            Move(SeqRange(startSequence, endSequence), folderName, AutoCommit);
        public void MoveMessages(int startSequence, int endSequence, string folderName) =>
            Move(SeqRange(startSequence, endSequence), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, IEnumerable<int> sequenceSet, string folderName,
            bool commitDeletions) =>
            Move(Seqs(sequenceSet), folderName, commitDeletions);
        public void MoveMessages(IEnumerable<int> sequenceSet, string folderName, bool commitDeletions) =>
            Move(Seqs(sequenceSet), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, IEnumerable<int> sequenceSet, string folderName) =>
            Move(Seqs(sequenceSet), folderName, AutoCommit);
        public void MoveMessages(IEnumerable<int> sequenceSet, string folderName) =>
            Move(Seqs(sequenceSet), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, string startUid, string endUid, string folderName,
            bool commitDeletions) =>
            Move(UidRange(startUid, endUid), folderName, commitDeletions);
        public void MoveMessages(string startUid, string endUid, string folderName, bool commitDeletions) =>
            Move(UidRange(startUid, endUid), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, string startUid, string endUid, string folderName) =>
            Move(UidRange(startUid, endUid), folderName, AutoCommit);
        public void MoveMessages(string startUid, string endUid, string folderName) =>
            Move(UidRange(startUid, endUid), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, IEnumerable<string> uidSet, string folderName,
            bool commitDeletions) =>
            Move(Uids(uidSet), folderName, commitDeletions);
        public void MoveMessages(IEnumerable<string> uidSet, string folderName, bool commitDeletions) =>
            Move(Uids(uidSet), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, IEnumerable<string> uidSet, string folderName) =>
            Move(Uids(uidSet), folderName, AutoCommit);
        public void MoveMessages(IEnumerable<string> uidSet, string folderName) =>
            Move(Uids(uidSet), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, string folderName,
            bool commitDeletions) =>
            Move(Infos(messageInfoSet), folderName, commitDeletions);
        public void MoveMessages(IEnumerable<ImapMessageInfo> messageInfoSet, string folderName,
            bool commitDeletions) =>
            Move(Infos(messageInfoSet), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            string folderName) =>
            Move(Infos(messageInfoSet), folderName, AutoCommit);
        public void MoveMessages(IEnumerable<ImapMessageInfo> messageInfoSet, string folderName) =>
            Move(Infos(messageInfoSet), folderName, AutoCommit);
        public new void Noop(IConnection connection) => Noop();
        public new void Noop() => Session("NOOP", s => { s.NoOp(); return 0; });
        public void RemoveMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), flags, null);
        public void RemoveMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Uid(uniqueId), flags, null);
        public void RemoveMessageFlags(int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), flags, null);
        public void RemoveMessageFlags(string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Uid(uniqueId), flags, null);
        public void RemoveMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, Uid(uniqueId), flags, modificationSequence);
        public void RemoveMessageFlags(int sequenceNumber, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), flags, modificationSequence);
        public void RemoveMessageFlags(string uniqueId, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Uid(uniqueId), flags, modificationSequence);
        public void RemoveMessageFlags(string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, null);
        public void RemoveMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, SeqRange(startSequence, endSequence), flags, null);
        public void RemoveMessageFlags(IConnection connection, string startUid, string endUid,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, null);
        public void RemoveMessageFlags(IConnection connection, int startSequence, int endSequence,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, SeqRange(startSequence, endSequence), flags, null);
        public void RemoveMessageFlags(string startUid, string endUid, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, modificationSequence);
        public void RemoveMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, int startSequence, int endSequence,
            ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void RemoveMessageFlags(IEnumerable<string> uidSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Uids(uidSet), flags, null);
        public void RemoveMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Seqs(sequenceSet), flags, null);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Uids(uidSet), flags, null);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Seqs(sequenceSet), flags, null);
        public void RemoveMessageFlags(IEnumerable<string> uidSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Uids(uidSet), flags, modificationSequence);
        public void RemoveMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, Seqs(sequenceSet), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, Uids(uidSet), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, Seqs(sequenceSet), flags, modificationSequence);
        public void RemoveMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Infos(messageInfoSet), flags, null);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Infos(messageInfoSet), flags, null);
        public void RemoveMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags,
            long modificationSequence) =>
            Flags(StoreAction.Remove, Infos(messageInfoSet), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet,
            ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Infos(messageInfoSet), flags, modificationSequence);
        public void RenameFolder(IConnection connection, string folderName, string newFolderName) =>
            RenameFolder(folderName, newFolderName);
        public void RenameFolder(string folderName, string newFolderName) =>
            Relocate(folderName, null, newFolderName);
        public void RequestCheckpoint(IConnection connection) => RequestCheckpoint();
        public void RequestCheckpoint() => Run("CHECK", f => { f.Check(); return 0; });
        public void SaveMessage(IConnection connection, int sequenceNumber, Stream resultStream) =>
            Save(Seq(sequenceNumber), resultStream);
        public void SaveMessage(IConnection connection, string uniqueId, Stream resultStream) =>
            Save(Uid(uniqueId), resultStream);
        public void SaveMessage(IConnection connection, string uniqueId, string fileName) =>
            Save(Uid(uniqueId), fileName);
        public void SaveMessage(IConnection connection, int sequenceNumber, string fileName) =>
            Save(Seq(sequenceNumber), fileName);
        public void SaveMessage(int sequenceNumber, Stream resultStream) => Save(Seq(sequenceNumber), resultStream);
        public void SaveMessage(string uniqueId, Stream resultStream) => Save(Uid(uniqueId), resultStream);
        public void SaveMessage(string uniqueId, string fileName) => Save(Uid(uniqueId), fileName);
        public void SaveMessage(int sequenceNumber, string fileName) => Save(Seq(sequenceNumber), fileName);
        public void SelectFolder(IConnection connection, string folderName) => SelectFolder(folderName);
        public void SelectFolder(IConnection connection, string folderName, bool? readOnly) =>
            SelectFolder(folderName, readOnly);
        public void SelectFolder(string folderName) => Select(folderName, null);
        public void SelectFolder(string folderName, bool? readOnly) => Select(folderName, readOnly);
        public ImapQuota[] SetQuota(IConnection connection, string quotaRootName, string resourceName,
            int resourceLimit) =>
            SetQuota(quotaRootName, resourceName, resourceLimit);
        public ImapQuota[] SetQuota(string quotaRootName, string resourceName, int resourceLimit) =>
            Quota("SETQUOTA", quotaRootName, resourceName, resourceLimit);
        public List<MessageThreadResult> SortMessageThreads(SortConditions conditions) =>
            Sort(Required(conditions, "conditions"));
        public List<MessageThreadResult> SortMessageThreads(IConnection connection, SortConditions conditions) =>
            SortMessageThreads(conditions);
        public void SubscribeFolder(IConnection connection, string folderName) => SubscribeFolder(folderName);
        public void SubscribeFolder(string folderName) =>
            Session("SUBSCRIBE", s => { Folder(s, folderName).Subscribe(); return 0; });
        public void UndeleteMessage(IConnection connection, int sequenceNumber) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), ImapMessageFlags.Deleted, null);
        public void UndeleteMessage(IConnection connection, string uniqueId) =>
            Flags(StoreAction.Remove, Uid(uniqueId), ImapMessageFlags.Deleted, null);
        public void UndeleteMessage(int sequenceNumber) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), ImapMessageFlags.Deleted, null);
        public void UndeleteMessage(string uniqueId) =>
            Flags(StoreAction.Remove, Uid(uniqueId), ImapMessageFlags.Deleted, null);
        public void UndeleteMessage(IConnection connection, int sequenceNumber, long modificationSequence) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), ImapMessageFlags.Deleted, modificationSequence);
        public void UndeleteMessage(IConnection connection, string uniqueId, long modificationSequence) =>
            Flags(StoreAction.Remove, Uid(uniqueId), ImapMessageFlags.Deleted, modificationSequence);
        public void UndeleteMessage(int sequenceNumber, long modificationSequence) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), ImapMessageFlags.Deleted, modificationSequence);
        public void UndeleteMessage(string uniqueId, long modificationSequence) =>
            Flags(StoreAction.Remove, Uid(uniqueId), ImapMessageFlags.Deleted, modificationSequence);
        public void UnselectFolder(IConnection connection) => UnselectFolder();
        public void UnselectFolder() => Close(false);
        public void UnselectFolder(IConnection connection, bool doNotExpunge) => UnselectFolder(doNotExpunge);
        public void UnselectFolder(bool doNotExpunge) => Close(!doNotExpunge);
        public void UnsubscribeFolder(IConnection connection, string folderName) => UnsubscribeFolder(folderName);
        public void UnsubscribeFolder(string folderName) =>
            Session("UNSUBSCRIBE", s => { Folder(s, folderName).Unsubscribe(); return 0; });
        public bool ValidateCredentials(IConnection connection) => ValidateCredentials();
        public new bool ValidateCredentials() => _wire.Validate();
        public ImapAttachmentInfoCollection ListAttachments(int sequenceNumber) => Attachments(Seq(sequenceNumber));

        public new void Dispose()
        {
            Closed();
            _wire.Dispose("LOGOUT");
        }

        internal override bool SessionBroken => _wire.Broken || _wire.Disposed;
    }
}
