using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using MailKit;
using MailKit.Net.Imap;
using MailKit.Search;
using MailKit.Security;
using MimeKit;

namespace Orvane.Email.Clients.Imap
{
    /// <summary>The IMAP client: settings kept by the model, the protocol spoken by MailKit. One session is
    /// opened on first use and kept with its selected folder; message operations work on the selected
    /// folder (the default folder is selected when none is). Every message is named to the server by its
    /// unique id: sequence numbers are turned into unique ids first, after a check against the folder.
    /// A command the server refuses (NO or BAD) leaves as an ImapException carrying the server's words.</summary>
    public partial class ImapClient : IDisposable
    {
        private const int PlainPort = 143, ImplicitPort = 993;
        private const long ImapLoginBit = 1L << 28;
        private const string NoText = null;
        private readonly ImapSession _wire;
        private IMailFolder _folder;

        public ImapClient() : this(null, 0, NoText, NoText, SecurityOptions.Auto) { }
        public ImapClient(string host) : this(host, 0, NoText, NoText, SecurityOptions.Auto) { }
        public ImapClient(string host, SecurityOptions securityOptions) : this(host, 0, NoText, NoText, securityOptions) { }
        public ImapClient(string host, int port) : this(host, port, NoText, NoText, SecurityOptions.Auto) { }
        public ImapClient(string host, int port, SecurityOptions securityOptions) : this(host, port, NoText, NoText, securityOptions) { }
        public ImapClient(string host, string username, string password) : this(host, 0, username, password, SecurityOptions.Auto) { }
        public ImapClient(string host, string username, string password, SecurityOptions securityOptions)
            : this(host, 0, username, password, securityOptions) { }
        public ImapClient(string host, int port, string username, string password)
            : this(host, port, username, password, SecurityOptions.Auto) { }

        public ImapClient(string host, int port, string username, string password, SecurityOptions securityOptions)
        {
            Configure(host, port, username, password, securityOptions, PlainPort, ImplicitPort);
            _wire = new ImapSession(this);
        }

        public ImapClient(string host, string username, string authInfo, bool useOAuth)
            : this(host, 0, username, authInfo, useOAuth, SecurityOptions.Auto) { }
        public ImapClient(string host, string username, string authInfo, bool useOAuth, SecurityOptions securityOptions)
            : this(host, 0, username, authInfo, useOAuth, securityOptions) { }
        public ImapClient(string host, int port, string username, string authInfo, bool useOAuth)
            : this(host, port, username, authInfo, useOAuth, SecurityOptions.Auto) { }

        public ImapClient(string host, int port, string username, string authInfo, bool useOAuth, SecurityOptions securityOptions)
            : this(host, port, username, useOAuth ? null : authInfo, securityOptions)
        {
            if (useOAuth)
                AccessToken = authInfo;
        }

        public ImapClient(string host, string username, ITokenProvider tokenProvider)
            : this(host, 0, username, tokenProvider, SecurityOptions.Auto) { }
        public ImapClient(string host, string username, ITokenProvider tokenProvider, SecurityOptions securityOptions)
            : this(host, 0, username, tokenProvider, securityOptions) { }
        public ImapClient(string host, int port, string username, ITokenProvider tokenProvider)
            : this(host, port, username, tokenProvider, SecurityOptions.Auto) { }

        public ImapClient(string host, int port, string username, ITokenProvider tokenProvider, SecurityOptions securityOptions)
            : this(host, port, username, NoText, securityOptions)
        {
            TokenProvider = tokenProvider;
        }

        /// <summary>The folder that message operations select when none is selected.</summary>
        public static string DefaultFolder { get; set; } = "INBOX";

        public ImapKnownAuthenticationType AllowedAuthentication { get; set; } =
            (ImapKnownAuthenticationType)(Mechanisms.All | ImapLoginBit);

        /// <summary>What the server offered when a session was last opened.</summary>
        public ImapKnownAuthenticationType SupportedAuthentication { get; private set; }

        /// <summary>What the server said of itself in answer to ID; null before.</summary>
        public ImapIdentificationInfo ServerIdentificationInfo { get; private set; }

        /// <summary>The special-use folders of the mailbox, learnt when the session opened; null before.</summary>
        public ImapMailboxInfo MailboxInfo { get; private set; }

        // ---- the overloads, each naming its messages and handing them to one operation below ----------

        public void AddMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Seq(sequenceNumber), flags, null);
        public void AddMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Uid(uniqueId), flags, null);
        public void AddMessageFlags(int sequenceNumber, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Seq(sequenceNumber), flags, null);
        public void AddMessageFlags(string uniqueId, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Uid(uniqueId), flags, null);
        public void AddMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Seq(sequenceNumber), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags, long modificationSequence) =>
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
        public void AddMessageFlags(IConnection connection, int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, SeqRange(startSequence, endSequence), flags, null);
        public void AddMessageFlags(string startUid, string endUid, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, UidRange(startUid, endUid), flags, modificationSequence);
        public void AddMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, UidRange(startUid, endUid), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, int startSequence, int endSequence, ImapMessageFlags flags, long modificationSequence) =>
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
        public void AddMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Uids(uidSet), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Seqs(sequenceSet), flags, modificationSequence);
        public void AddMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, null);
        public void AddMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, null);
        public void AddMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, modificationSequence);
        public void AddMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Add, Infos(messageInfoSet), flags, modificationSequence);
        public string AppendMessage(IConnection connection, MailMessage message) => AppendMessage(message);
        public string AppendMessage(IConnection connection, string folderName, MailMessage message) =>
            AppendMessage(folderName, message);
        public string AppendMessage(IConnection connection, string fileName) => AppendMessage(fileName);
        public string AppendMessage(IConnection connection, string folderName, string fileName) =>
            AppendMessage(folderName, fileName);
        public string AppendMessage(MailMessage message) =>
            Append(null, ClientSession.ToMime(Required(message, "message")));
        public string AppendMessage(string folderName, MailMessage message) =>
            Append(folderName, ClientSession.ToMime(Required(message, "message")));
        public string AppendMessage(string fileName) =>
            Append(null, MimeMessage.Load(Required(fileName, "fileName")));
        public string AppendMessage(string folderName, string fileName) =>
            Append(folderName, MimeMessage.Load(Required(fileName, "fileName")));
        public AppendMessagesResult AppendMessages(IConnection connection, IEnumerable<MailMessage> messages) =>
            AppendMessages(messages);
        public AppendMessagesResult AppendMessages(IConnection connection, string folderName, IEnumerable<MailMessage> messages) =>
            AppendMessages(folderName, messages);
        public AppendMessagesResult AppendMessages(IEnumerable<MailMessage> messages) => AppendAll(null, messages);
        public AppendMessagesResult AppendMessages(string folderName, IEnumerable<MailMessage> messages) =>
            AppendAll(folderName, messages);
        public void Backup(IConnection connection, ImapFolderInfoCollection folders, string fileName, BackupSettings options) =>
            Backup(folders, fileName, options);
        public void Backup(IConnection connection, ImapFolderInfoCollection folders, Stream stream, BackupSettings options) =>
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
        public void ChangeMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Uid(uniqueId), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Seq(sequenceNumber), flags, modificationSequence);
        public void ChangeMessageFlags(string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, null);
        public void ChangeMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, SeqRange(startSequence, endSequence), flags, null);
        public void ChangeMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, null);
        public void ChangeMessageFlags(IConnection connection, int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, SeqRange(startSequence, endSequence), flags, null);
        public void ChangeMessageFlags(string startUid, string endUid, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, modificationSequence);
        public void ChangeMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, UidRange(startUid, endUid), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, int startSequence, int endSequence, ImapMessageFlags flags, long modificationSequence) =>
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
        public void ChangeMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Seqs(sequenceSet), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Uids(uidSet), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Seqs(sequenceSet), flags, modificationSequence);
        public void ChangeMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Infos(messageInfoSet), flags, null);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Set, Infos(messageInfoSet), flags, null);
        public void ChangeMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Set, Infos(messageInfoSet), flags, modificationSequence);
        public void ChangeMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags, long modificationSequence) =>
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
        public void CopyMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, string folderName) =>
            Copy(Infos(messageInfoSet), folderName);
        public void CopyMessages(IEnumerable<ImapMessageInfo> messageInfoSet, string folderName) =>
            Copy(Infos(messageInfoSet), folderName);
        public void CreateFolder(IConnection connection, string folderName) => CreateFolder(folderName);
        public void CreateFolder(string folderName) => Create(folderName);
        public void DeleteFolder(IConnection connection, string folderName) => DeleteFolder(folderName);
        public void DeleteFolder(string folderName) =>
            Session("DELETE", s => { Unselect(Folder(s, folderName)); Folder(s, folderName).Delete(); return 0; });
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
        public void DeleteMessages(IConnection connection, IEnumerable<string> uidSet, long modificationSequence, bool commitNow) =>
            Delete(Uids(uidSet), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, int startSequence, int endSequence) =>
            Delete(SeqRange(startSequence, endSequence), null, false);
        public void DeleteMessages(IConnection connection, string startUid, string endUid) =>
            Delete(UidRange(startUid, endUid), null, false);
        public void DeleteMessages(int startSequence, int endSequence) =>
            Delete(SeqRange(startSequence, endSequence), null, false);
        public void DeleteMessages(string startUid, string endUid) => Delete(UidRange(startUid, endUid), null, false);
        public void DeleteMessages(IConnection connection, int startSequence, int endSequence, long modificationSequence) =>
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
        public void DeleteMessages(IConnection connection, string startUid, string endUid, long modificationSequence, bool commitNow) =>
            Delete(UidRange(startUid, endUid), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet) =>
            Delete(Infos(messageInfoSet), null, false);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet) =>
            Delete(Infos(messageInfoSet), null, false);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, long modificationSequence) =>
            Delete(Infos(messageInfoSet), modificationSequence, false);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet, long modificationSequence) =>
            Delete(Infos(messageInfoSet), modificationSequence, false);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet, bool commitNow) =>
            Delete(Infos(messageInfoSet), null, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, bool commitNow) =>
            Delete(Infos(messageInfoSet), null, commitNow);
        public void DeleteMessages(IEnumerable<ImapMessageInfo> messageInfoSet, long modificationSequence, bool commitNow) =>
            Delete(Infos(messageInfoSet), modificationSequence, commitNow);
        public void DeleteMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, long modificationSequence, bool commitNow) =>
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
        public ImapIdentificationInfo IntroduceClient(IConnection connection, ImapIdentificationInfo clientIdentificationInfo) =>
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
        public ImapFolderInfoCollection ListFolders(string parentFolder, bool loadFullInfo, ListFoldersOptions options, ListFoldersReturnOptions returnOptions) =>
            Folders(parentFolder, loadFullInfo, options);
        public ImapFolderInfoCollection ListFolders(IConnection connection, string parentFolder, bool loadFullInfo, ListFoldersOptions options, ListFoldersReturnOptions returnOptions) =>
            ListFolders(parentFolder, loadFullInfo, options, returnOptions);
        public ImapMessageInfo ListMessage(IConnection connection, int sequenceNumber, IEnumerable<string> messageExtraFields) =>
            ListOne(Seq(sequenceNumber), messageExtraFields);
        public ImapMessageInfo ListMessage(IConnection connection, int sequenceNumber) =>
            ListOne(Seq(sequenceNumber), null);
        public ImapMessageInfo ListMessage(int sequenceNumber, IEnumerable<string> messageExtraFields) =>
            ListOne(Seq(sequenceNumber), messageExtraFields);
        public ImapMessageInfo ListMessage(int sequenceNumber) => ListOne(Seq(sequenceNumber), null);
        public ImapMessageInfo ListMessage(IConnection connection, string uniqueId, IEnumerable<string> messageExtraFields) =>
            ListOne(Uid(uniqueId), messageExtraFields);
        public ImapMessageInfo ListMessage(IConnection connection, string uniqueId) => ListOne(Uid(uniqueId), null);
        public ImapMessageInfo ListMessage(string uniqueId) => ListOne(Uid(uniqueId), null);
        public ImapMessageInfo ListMessage(string uniqueId, IEnumerable<string> messageExtraFields) =>
            ListOne(Uid(uniqueId), messageExtraFields);
        public ImapMessageInfoCollection ListMessages(string folderName, ImapListFields fieldsList, int maxNumberOfMessages) =>
            List(folderName, null, null, false, null, fieldsList, maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName, ImapListFields fieldsList, int maxNumberOfMessages) =>
            ListMessages(folderName, fieldsList, maxNumberOfMessages);
        public ImapMessageInfoCollection ListMessages(string folderName, IEnumerable<string> uniqueIdLst) =>
            List(folderName, Uids(uniqueIdLst), null, false, null);
        public ImapMessageInfoCollection ListMessages(string folderName, IEnumerable<int> sequenceNumberLst) =>
            List(folderName, Seqs(sequenceNumberLst), null, false, null);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName, IEnumerable<string> uniqueIdLst) =>
            ListMessages(folderName, uniqueIdLst);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName, IEnumerable<int> sequenceNumberLst) =>
            ListMessages(folderName, sequenceNumberLst);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName, long modificationSequence, bool retrieveRecursively, IEnumerable<string> messageExtraFields) =>
            List(folderName, null, modificationSequence, retrieveRecursively, messageExtraFields);
        public ImapMessageInfoCollection ListMessages(IConnection connection) => ListMessages();
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName) =>
            ListMessages(folderName);
        public ImapMessageInfoCollection ListMessages(IConnection connection, bool retrieveRecursively) =>
            ListMessages(retrieveRecursively);
        public ImapMessageInfoCollection ListMessages(IConnection connection, long modificationSequence) =>
            ListMessages(modificationSequence);
        public ImapMessageInfoCollection ListMessages(IConnection connection, string folderName, bool retrieveRecursively) =>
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
        public ImapMessageInfoCollection ListMessages(string folderName, bool retrieveRecursively, IEnumerable<string> messageExtraFields) =>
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
        public string MoveMessage(IConnection connection, int sequenceNumber, string folderName, bool commitDeletions) =>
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
        public void MoveMessages(IConnection connection, int startSequence, int endSequence, string folderName, bool commitDeletions) =>
            Move(SeqRange(startSequence, endSequence), folderName, commitDeletions);
        public void MoveMessages(int startSequence, int endSequence, string folderName, bool commitDeletions) =>
            Move(SeqRange(startSequence, endSequence), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, int startSequence, int endSequence, string folderName) =>
            Move(SeqRange(startSequence, endSequence), folderName, AutoCommit);
        public void MoveMessages(int startSequence, int endSequence, string folderName) =>
            Move(SeqRange(startSequence, endSequence), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, IEnumerable<int> sequenceSet, string folderName, bool commitDeletions) =>
            Move(Seqs(sequenceSet), folderName, commitDeletions);
        public void MoveMessages(IEnumerable<int> sequenceSet, string folderName, bool commitDeletions) =>
            Move(Seqs(sequenceSet), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, IEnumerable<int> sequenceSet, string folderName) =>
            Move(Seqs(sequenceSet), folderName, AutoCommit);
        public void MoveMessages(IEnumerable<int> sequenceSet, string folderName) =>
            Move(Seqs(sequenceSet), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, string startUid, string endUid, string folderName, bool commitDeletions) =>
            Move(UidRange(startUid, endUid), folderName, commitDeletions);
        public void MoveMessages(string startUid, string endUid, string folderName, bool commitDeletions) =>
            Move(UidRange(startUid, endUid), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, string startUid, string endUid, string folderName) =>
            Move(UidRange(startUid, endUid), folderName, AutoCommit);
        public void MoveMessages(string startUid, string endUid, string folderName) =>
            Move(UidRange(startUid, endUid), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, IEnumerable<string> uidSet, string folderName, bool commitDeletions) =>
            Move(Uids(uidSet), folderName, commitDeletions);
        public void MoveMessages(IEnumerable<string> uidSet, string folderName, bool commitDeletions) =>
            Move(Uids(uidSet), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, IEnumerable<string> uidSet, string folderName) =>
            Move(Uids(uidSet), folderName, AutoCommit);
        public void MoveMessages(IEnumerable<string> uidSet, string folderName) =>
            Move(Uids(uidSet), folderName, AutoCommit);
        public void MoveMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, string folderName, bool commitDeletions) =>
            Move(Infos(messageInfoSet), folderName, commitDeletions);
        public void MoveMessages(IEnumerable<ImapMessageInfo> messageInfoSet, string folderName, bool commitDeletions) =>
            Move(Infos(messageInfoSet), folderName, commitDeletions);
        public void MoveMessages(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, string folderName) =>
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
        public void RemoveMessageFlags(IConnection connection, int sequenceNumber, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, string uniqueId, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Uid(uniqueId), flags, modificationSequence);
        public void RemoveMessageFlags(int sequenceNumber, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Seq(sequenceNumber), flags, modificationSequence);
        public void RemoveMessageFlags(string uniqueId, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Uid(uniqueId), flags, modificationSequence);
        public void RemoveMessageFlags(string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, null);
        public void RemoveMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, SeqRange(startSequence, endSequence), flags, null);
        public void RemoveMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, null);
        public void RemoveMessageFlags(IConnection connection, int startSequence, int endSequence, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, SeqRange(startSequence, endSequence), flags, null);
        public void RemoveMessageFlags(string startUid, string endUid, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, modificationSequence);
        public void RemoveMessageFlags(int startSequence, int endSequence, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, SeqRange(startSequence, endSequence), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, string startUid, string endUid, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, UidRange(startUid, endUid), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, int startSequence, int endSequence, ImapMessageFlags flags, long modificationSequence) =>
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
        public void RemoveMessageFlags(IEnumerable<int> sequenceSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Seqs(sequenceSet), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<string> uidSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Uids(uidSet), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<int> sequenceSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Seqs(sequenceSet), flags, modificationSequence);
        public void RemoveMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Infos(messageInfoSet), flags, null);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags) =>
            Flags(StoreAction.Remove, Infos(messageInfoSet), flags, null);
        public void RemoveMessageFlags(IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags, long modificationSequence) =>
            Flags(StoreAction.Remove, Infos(messageInfoSet), flags, modificationSequence);
        public void RemoveMessageFlags(IConnection connection, IEnumerable<ImapMessageInfo> messageInfoSet, ImapMessageFlags flags, long modificationSequence) =>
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
        public ImapQuota[] SetQuota(IConnection connection, string quotaRootName, string resourceName, int resourceLimit) =>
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

        // ---- messages: which ones ----------------------------------------------------------------------

        /// <summary>Messages named by sequence number or by unique id; resolved against the selected folder.</summary>
        private sealed class Target
        {
            internal IList<int> Numbers;
            internal IList<string> Ids;
            internal bool Single;
        }

        private static Target Seq(int sequenceNumber) => new Target { Numbers = new[] { sequenceNumber }, Single = true };
        // One unique id: a set ("2:3", "1:*") names more than one and is refused like "1 2".
        private static Target Uid(string uniqueId) =>
            new Target { Ids = new[] { Number(Required(uniqueId, "uniqueId")).ToString() }, Single = true };

        private static Target SeqRange(int start, int end)
        {
            if (end < start)
                throw new OrvaneArgumentException($"The range {start}:{end} ends before it starts");
            return new Target { Numbers = Enumerable.Range(start, end - start + 1).ToList() };
        }

        private static Target UidRange(string start, string end)
        {
            ulong first = Number(Required(start, "startUid")), last = end == "*" ? uint.MaxValue : Number(Required(end, "endUid"));
            if (last < first)
                throw new OrvaneArgumentException($"The range {start}:{end} ends before it starts");
            return new Target { Ids = new[] { $"{first}:{end}" } };
        }

        private static Target Seqs(IEnumerable<int> numbers) => new Target { Numbers = Required(numbers, "sequenceSet").ToList() };
        private static Target Uids(IEnumerable<string> ids) =>
            new Target { Ids = Required(ids, "uidSet").Select(x => Required(x, "uidSet")).ToList() };

        /// <summary>Message informations name their messages by unique id where they have one.</summary>
        private static Target Infos(IEnumerable<ImapMessageInfo> infos)
        {
            var all = Required(infos, "messageInfoSet").Select(i => i ?? throw new OrvaneArgumentNullException("messageInfoSet")).ToList();
            return all.All(i => !string.IsNullOrEmpty(i.UniqueId))
                ? new Target { Ids = all.Select(i => i.UniqueId).ToList() }
                : new Target { Numbers = all.Select(i => i.SequenceNumber).ToList() };
        }

        private static uint Number(string uid) =>
            uint.TryParse(uid, out uint n) && n > 0 ? n : throw new OrvaneArgumentException($"'{uid}' is not a unique id");

        /// <summary>The unique ids of the messages in the folder; a number the folder does not have is refused.</summary>
        private static IList<UniqueId> Resolve(IMailFolder f, Target t)
        {
            if (t.Ids != null)
            {
                var ids = new List<UniqueId>();
                foreach (string x in t.Ids)
                {
                    int colon = x.IndexOf(':');
                    if (colon < 0)
                    {
                        ids.Add(new UniqueId(Number(x)));
                        continue;
                    }
                    uint first = Number(x[..colon]);
                    string end = x[(colon + 1)..];
                    ids.AddRange(f.Search(SearchQuery.Uids(new UniqueIdRange(new UniqueId(first),
                        end == "*" ? UniqueId.MaxValue : new UniqueId(Number(end))))));
                }
                return ids;
            }
            foreach (int n in t.Numbers)
                if (n < 1 || n > f.Count)
                    throw new ImapException($"There is no message {n} in {f.FullName}, which holds {f.Count}");
            if (t.Numbers.Count == 0)
                return Array.Empty<UniqueId>();
            var found = f.Fetch(t.Numbers.Select(n => n - 1).ToList(), MessageSummaryItems.UniqueId)
                         .ToDictionary(s => s.Index + 1, s => s.UniqueId);
            return t.Numbers.Select(n => found.TryGetValue(n, out UniqueId u) ? u
                : throw new ImapException($"The server gave no unique id for the message {n} in {f.FullName}")).ToList();
        }

        private static UniqueId One(IMailFolder f, Target t)
        {
            var ids = Resolve(f, t);
            if (ids.Count == 0)
                throw new ImapException($"There is no message with the unique id {t.Ids[0]} in {f.FullName}");
            return ids[0];
        }

        /// <summary>A unique id the folder does not hold is refused rather than passed over in silence.</summary>
        private static UniqueId Held(IMailFolder f, Target t)
        {
            UniqueId id = One(f, t);
            if (t.Ids != null && f.Search(SearchQuery.Uids(new[] { id })).Count == 0)
                throw new ImapException($"There is no message with the unique id {id} in {f.FullName}");
            return id;
        }

        // ---- messages: what is done to them ------------------------------------------------------------

        private void Flags(StoreAction action, Target t, ImapMessageFlags flags, long? modificationSequence)
        {
            Required(flags, "flags");
            Run("STORE", f =>
            {
                var ids = t.Single ? new[] { Held(f, t) } : Resolve(f, t);
                if (ids.Count == 0)
                    return 0;
                var request = new StoreFlagsRequest(action, flags.System) { Silent = true };
                foreach (string k in flags.Keywords)
                    request.Keywords.Add(k);
                if (modificationSequence.HasValue)
                    request.UnchangedSince = (ulong)modificationSequence.Value;
                var unchanged = f.Store(ids, request);
                if (modificationSequence.HasValue && unchanged.Count > 0)
                    throw new ImapException($"STORE UNCHANGEDSINCE {modificationSequence}: {string.Join(",", unchanged)} changed since");
                return 0;
            });
        }

        private void Delete(Target t, long? modificationSequence, bool commitNow)
        {
            Flags(StoreAction.Add, t, ImapMessageFlags.Deleted, modificationSequence);
            if (commitNow)
                Expunge(t);
        }

        /// <summary>Removes what is marked deleted: everything, or (UID EXPUNGE) only the messages named.</summary>
        private void Expunge(Target t, int sleep = 0)
        {
            Run("EXPUNGE", f =>
            {
                if (t == null)
                    f.Expunge();
                else
                {
                    var ids = Resolve(f, t);
                    if (ids.Count > 0)
                        f.Expunge(ids);
                }
                return 0;
            });
            if (sleep > 0)
                System.Threading.Thread.Sleep(Math.Min(sleep, 60000));
        }

        private string Copy(Target t, string folderName, bool commitDeletions = false)
        {
            string copied = Run("COPY", f =>
            {
                var target = Folder(_session, Required(folderName, "folderName"));
                var ids = t.Single ? new[] { Held(f, t) } : Resolve(f, t);
                if (ids.Count == 0)
                    return null;
                UniqueIdMap map = f.CopyTo(ids, target);
                return t.Single && map.Destination.Count > 0 ? map.Destination[0].ToString() : null;
            });
            if (commitDeletions)
                Expunge(null);
            return copied;
        }

        /// <summary>MOVE where the server has it; else a copy, a deletion mark, and the expunge when asked.</summary>
        private string Move(Target t, string folderName, bool commitDeletions)
        {
            return Run("MOVE", f =>
            {
                var target = Folder(_session, Required(folderName, "folderName"));
                var ids = t.Single ? new[] { Held(f, t) } : Resolve(f, t);
                if (ids.Count == 0)
                    return null;
                UniqueIdMap map;
                if (_session.Capabilities.HasFlag(ImapCapabilities.Move))
                    map = f.MoveTo(ids, target);
                else
                {
                    map = f.CopyTo(ids, target);
                    f.Store(ids, new StoreFlagsRequest(StoreAction.Add, MessageFlags.Deleted) { Silent = true });
                    if (commitDeletions)
                        f.Expunge(ids);
                }
                return t.Single && map.Destination.Count > 0 ? map.Destination[0].ToString() : null;
            });
        }

        private MailMessage Fetch(Target t, bool ignoreAttachment) => Run("FETCH", f =>
        {
            MailMessage m = Read(f, Held(f, t), t.Numbers?[0]);
            if (ignoreAttachment)
                m.Attachments.Clear();
            return m;
        });

        private IList<MailMessage> FetchAll(Target t) => Run("FETCH", f =>
        {
            var all = new MailMessageCollection();
            var ids = Resolve(f, t);
            for (int i = 0; i < ids.Count; i++)
                all.Add(Read(f, ids[i], t.Numbers?[i]));
            return (IList<MailMessage>)all;
        });

        /// <summary>One message fetched and parsed; one the library cannot parse is refused naming it (its
        /// number when asked by number), the session left as it was.</summary>
        private static MailMessage Read(IMailFolder f, UniqueId id, int? number)
        {
            try
            {
                return ClientSession.FromMime(f.GetMessage(id));
            }
            catch (FormatException e)
            {
                string which = number.HasValue ? $"{number} (unique id {id})" : $"with the unique id {id}";
                throw new ImapException($"The message {which} in {f.FullName} could not be read: {e.Message}", e);
            }
        }

        private Attachment FetchAttachment(Target t, string name)
        {
            MailMessage m = Fetch(t, false);
            return m.Attachments.FirstOrDefault(a => a.Name == name)
                   ?? throw new ImapException($"The message has no attachment named '{name}'");
        }

        private void Save(Target t, Stream output)
        {
            Required(output, "resultStream");
            Run("FETCH", f =>
            {
                using Stream raw = f.GetStream(Held(f, t));
                raw.CopyTo(output);
                return 0;
            });
        }

        private void Save(Target t, string fileName)
        {
            using var file = File.Create(Required(fileName, "fileName"));
            Save(t, file);
        }

        private string Append(string folderName, MimeMessage message) => Session("APPEND", s =>
        {
            IMailFolder target = folderName != null ? Folder(s, folderName) : _folder ?? Folder(s, DefaultFolder);
            return target.Append(new AppendRequest(message, MessageFlags.None))?.ToString();
        });

        /// <summary>Appends each message; those the server refuses are reported, the others kept.</summary>
        private AppendMessagesResult AppendAll(string folderName, IEnumerable<MailMessage> messages)
        {
            var result = new AppendMessagesResult();
            foreach (MailMessage m in Required(messages, "messages").ToList())
            {
                try
                {
                    Append(folderName, ClientSession.ToMime(Required(m, "messages")));
                }
                catch (ImapException)
                {
                    result.NotHandled.Add(m);
                }
            }
            return result;
        }

        // ---- listing ------------------------------------------------------------------------------------

        private ImapMessageInfoCollection List(string folderName, Target t, long? changedSince, bool recursively,
                                               IEnumerable<string> extraFields, ImapListFields fields = ImapListFields.Main,
                                               int max = int.MaxValue)
        {
            var extra = extraFields?.ToList();
            return Run("FETCH", f =>
            {
                var all = new ImapMessageInfoCollection();
                var folders = new List<IMailFolder> { folderName == null ? f : Folder(_session, folderName) };
                if (recursively)
                    folders.AddRange(Descendants(folders[0]));
                foreach (IMailFolder x in folders)
                    InFolder(x, () => all.AddRange(Summaries(x, t, changedSince, extra, fields, max - all.Count)));
                return all;
            });
        }

        private ImapMessageInfo ListOne(Target t, IEnumerable<string> extraFields) =>
            Run("FETCH", f => Summaries(f, new Target { Ids = new[] { Held(f, t).ToString() } }, null,
                                        extraFields?.ToList(), ImapListFields.Main, 1).FirstOrDefault());

        private static List<ImapMessageInfo> Summaries(IMailFolder f, Target t, long? changedSince, IList<string> extra,
                                                       ImapListFields fields, int max)
        {
            if (max <= 0 || f.Count == 0)
                return new List<ImapMessageInfo>();
            var items = MessageSummaryItems.UniqueId | MessageSummaryItems.Flags;
            if (fields == ImapListFields.Main)
                items |= MessageSummaryItems.InternalDate | MessageSummaryItems.Size | MessageSummaryItems.Headers;
            if (f.Supports(FolderFeature.ModSequences))
                items |= MessageSummaryItems.ModSeq;
            var request = new FetchRequest(items);
            if (changedSince.HasValue)
                request.ChangedSince = (ulong)changedSince.Value;
            IList<IMessageSummary> found = t == null
                ? f.Fetch(0, -1, request)
                : f.Fetch(Resolve(f, t), request);
            return found.OrderBy(s => s.Index).Take(max).Select(s => Info(f, s, extra)).ToList();
        }

        private static ImapMessageInfo Info(IMailFolder f, IMessageSummary s, IList<string> extra)
        {
            var info = new ImapMessageInfo
            {
                SequenceNumber = s.Index + 1,
                UniqueId = s.UniqueId.ToString(),
                ParentFolder = f.FullName,
                Flags = new ImapMessageFlags(s.Flags ?? MessageFlags.None, s.Keywords),
                Size = (long)(s.Size ?? 0),
                ModificationSequence = (long)(s.ModSeq ?? 0),
                InternalDate = s.InternalDate?.UtcDateTime ?? default,
            };
            if (s.Headers == null)
                return info;
            foreach (MimeKit.Header h in s.Headers)
                info.Headers.Add(h.Field, h.Value);
            var m = new MimeMessage(s.Headers);
            info.Subject = m.Subject;
            info.MessageId = ClientSession.MessageId(m);
            info.Date = m.Date.UtcDateTime;
            info.From = ClientSession.Address(m.From.Mailboxes.FirstOrDefault());
            info.Sender = ClientSession.Address(m.Sender);
            ClientSession.Fill(info.To, m.To);
            ClientSession.Fill(info.CC, m.Cc);
            ClientSession.Fill(info.Bcc, m.Bcc);
            ClientSession.Fill(info.ReplyTo, m.ReplyTo);
            info.ListUnsubscribe = m.Headers["List-Unsubscribe"];
            info.ConversationId = m.Headers["Thread-Index"];
            return info;
        }

        private ImapPageInfo Page(int itemsPerPage, int pageOffset, PageSettings settings)
        {
            if (itemsPerPage < 1 || pageOffset < 0)
                throw new OrvaneArgumentOutOfRangeException("A page holds at least one message and starts at page 0 or later");
            return Run("FETCH", f =>
            {
                IMailFolder x = settings?.FolderName != null ? Folder(_session, settings.FolderName) : f;
                var page = new ImapPageInfo { ItemsPerPage = itemsPerPage, PageOffset = pageOffset };
                InFolder(x, () =>
                {
                    int total = x.Count, first = pageOffset * itemsPerPage;
                    var numbers = Enumerable.Range(1, total).ToList();
                    if (settings != null && !settings.AscendingSorting)
                        numbers.Reverse();
                    var chosen = numbers.Skip(first).Take(itemsPerPage).ToList();
                    var items = Summaries(x, new Target { Numbers = chosen }, null, null, ImapListFields.Main, int.MaxValue);
                    items.Sort((a, b) => chosen.IndexOf(a.SequenceNumber).CompareTo(chosen.IndexOf(b.SequenceNumber)));
                    page.Items.AddRange(items);
                    page.TotalCount = total;
                    page.AbsoluteOffset = first;
                    page.LastPage = first + itemsPerPage >= total;
                });
                return page;
            });
        }

        private ImapAttachmentInfoCollection Attachments(Target t) => Run("FETCH", f =>
        {
            var found = f.Fetch(new[] { Held(f, t) }, MessageSummaryItems.BodyStructure).FirstOrDefault();
            var all = new ImapAttachmentInfoCollection();
            foreach (BodyPartBasic part in found?.Attachments ?? Enumerable.Empty<BodyPartBasic>())
                all.Add(new ImapAttachmentInfo { Name = part.FileName, MediaType = part.ContentType.MimeType, Size = part.Octets });
            return all;
        });

        // ---- threads and sorting ------------------------------------------------------------------------

        private List<MessageThreadResult> Threads(BaseSearchConditions conditions)
        {
            Required(conditions, "conditions");
            if (conditions is SortConditions sort)
                return Sort(sort);
            if (conditions is XGMThreadSearchConditions)
                throw Unsupported("Threads by conversation id");
            return Run("THREAD", f =>
            {
                var algorithms = _session.ThreadingAlgorithms;
                string wanted = (conditions as ThreadSearchConditions)?.Algorithm;
                ThreadingAlgorithm algorithm = algorithms.FirstOrDefault();
                if (algorithms.Count == 0)
                    throw Unsupported("THREAD");
                if (!string.IsNullOrEmpty(wanted))
                {
                    var match = algorithms.Where(a => Algorithm(a).Equals(wanted, StringComparison.OrdinalIgnoreCase)).ToList();
                    if (match.Count == 0)
                        throw Unsupported($"The threading algorithm {wanted}");
                    algorithm = match[0];
                }
                var numbers = Numbers(f);
                return f.Thread(algorithm, Query(conditions)).Select(x => Node(x, conditions.UseUId, numbers)).ToList();
            });
        }

        private static string Algorithm(ThreadingAlgorithm a) => a == ThreadingAlgorithm.OrderedSubject ? "ORDEREDSUBJECT" : "REFERENCES";

        private static MessageThreadResult Node(MessageThread x, bool useUid, Dictionary<UniqueId, int> numbers)
        {
            var node = new MessageThreadResult
            {
                UseUId = useUid,
                UniqueId = x.UniqueId?.ToString(),
                SequenceNumber = x.UniqueId.HasValue && numbers.TryGetValue(x.UniqueId.Value, out int n) ? n : 0,
            };
            foreach (MessageThread child in x.Children)
                node.ChildMessages.Add(Node(child, useUid, numbers));
            return node;
        }

        private static Dictionary<UniqueId, int> Numbers(IMailFolder f) =>
            f.Count == 0 ? new Dictionary<UniqueId, int>()
                         : f.Fetch(0, -1, MessageSummaryItems.UniqueId).ToDictionary(s => s.UniqueId, s => s.Index + 1);

        private List<MessageThreadResult> Sort(SortConditions conditions) => Run("SORT", f =>
        {
            if (!_session.Capabilities.HasFlag(ImapCapabilities.Sort))
                throw Unsupported("SORT");
            var order = new List<OrderBy>();
            foreach (SortingKey key in Enum.GetValues<SortingKey>())
            {
                if (conditions.SortBy.HasFlag(key))
                    order.Add(new OrderBy(Key(key), SortOrder.Ascending));
                if (conditions.ReverseBy.HasFlag(key))
                    order.Add(new OrderBy(Key(key), SortOrder.Descending));
            }
            if (order.Count == 0)
                order.Add(OrderBy.Arrival);
            var numbers = Numbers(f);
            return f.Sort(Query(conditions), order)
                    .Select(id => new MessageThreadResult { UseUId = conditions.UseUId, UniqueId = id.ToString(),
                                                            SequenceNumber = numbers.TryGetValue(id, out int n) ? n : 0 })
                    .ToList();
        });

        private static OrderByType Key(SortingKey key) => key switch
        {
            SortingKey.Arrival => OrderByType.Arrival,
            SortingKey.Cc => OrderByType.Cc,
            SortingKey.Date => OrderByType.Date,
            SortingKey.From => OrderByType.From,
            SortingKey.Size => OrderByType.Size,
            SortingKey.Subject => OrderByType.Subject,
            _ => OrderByType.To,
        };

        private static SearchQuery Query(BaseSearchConditions c)
        {
            SearchQuery q = SearchQuery.All;
            if (!string.IsNullOrEmpty(c.Text))
                q = q.And(SearchQuery.MessageContains(c.Text));
            if (c.Since.HasValue)
                q = q.And(SearchQuery.DeliveredAfter(c.Since.Value));
            return q;
        }

        // ---- folders ------------------------------------------------------------------------------------

        private void Select(string folderName, bool? readOnly) => Session("SELECT", s =>
        {
            IMailFolder f = Folder(s, Required(folderName, "folderName"));
            if (_folder != null && _folder != f && _folder.IsOpen)
                _folder.Close(false);
            f.Open(readOnly ?? ReadOnly ? FolderAccess.ReadOnly : FolderAccess.ReadWrite);
            _folder = f;
            CurrentFolder = Info(f);
            return 0;
        });

        private void Close(bool expunge) => Session("CLOSE", s =>
        {
            if (_folder != null && _folder.IsOpen)
                _folder.Close(expunge);
            _folder = null;
            CurrentFolder = null;
            return 0;
        });

        private void Unselect(IMailFolder f)
        {
            if (_folder == f)
            {
                if (f.IsOpen)
                    f.Close(false);
                _folder = null;
                CurrentFolder = null;
            }
        }

        /// <summary>Creates the folder and, as a server does for CREATE, the levels above it that are missing.</summary>
        private void Create(string folderName) => Session("CREATE", s =>
        {
            string name = Required(folderName, "folderName");
            char delimiter = s.PersonalNamespaces.Count > 0 ? s.PersonalNamespaces[0].DirectorySeparator : '/';
            string[] levels = name.Split(delimiter);
            IMailFolder parent = s.GetFolder(s.PersonalNamespaces[0]);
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

        /// <summary>Renames a folder in place, or moves it under another parent keeping its name.</summary>
        private void Relocate(string folderName, string newParent, string newName) => Session("RENAME", s =>
        {
            IMailFolder f = Folder(s, Required(folderName, "folderName"));
            Unselect(f);
            if (newName != null)
            {
                char delimiter = f.DirectorySeparator;
                int cut = newName.LastIndexOf(delimiter);
                IMailFolder parent = cut < 0 ? s.GetFolder(s.PersonalNamespaces[0]) : Folder(s, newName[..cut]);
                f.Rename(parent, newName[(cut + 1)..]);
            }
            else
            {
                IMailFolder parent = string.IsNullOrEmpty(newParent) ? s.GetFolder(s.PersonalNamespaces[0]) : Folder(s, newParent);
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

        private ImapFolderInfoCollection Folders(string parent, bool full, ListFoldersOptions options) => Session("LIST", s =>
        {
            bool subscribed = options.HasFlag(ListFoldersOptions.Subscribed);
            var found = new List<IMailFolder>();
            if (string.IsNullOrEmpty(parent))
            {
                if (!subscribed || s.Inbox.IsSubscribed)
                    found.Add(s.Inbox);
                found.AddRange(Descendants(s.GetFolder(s.PersonalNamespaces[0]), subscribed).Where(f => f != s.Inbox));
            }
            else
                found.AddRange(Folder(s, parent).GetSubfolders(subscribed));
            var all = new ImapFolderInfoCollection();
            foreach (IMailFolder f in found)
                all.Add(Info(full && !f.Attributes.HasFlag(FolderAttributes.NoSelect) ? Status(f) : f));
            return all;
        });

        private static IEnumerable<IMailFolder> Descendants(IMailFolder f, bool subscribed = false)
        {
            foreach (IMailFolder child in f.GetSubfolders(subscribed))
            {
                yield return child;
                foreach (IMailFolder x in Descendants(child, subscribed))
                    yield return x;
            }
        }

        private static IMailFolder Status(IMailFolder f)
        {
            f.Status(StatusItems.Count | StatusItems.Recent | StatusItems.Unread | StatusItems.UidNext |
                     StatusItems.UidValidity | (f.Supports(FolderFeature.ModSequences) ? StatusItems.HighestModSeq : 0));
            return f;
        }

        private static readonly (FolderAttributes Attribute, ImapSpecialFolderTypes Type)[] SpecialUses =
        {
            (FolderAttributes.All, ImapSpecialFolderTypes.All), (FolderAttributes.Archive, ImapSpecialFolderTypes.Archive),
            (FolderAttributes.Drafts, ImapSpecialFolderTypes.Drafts), (FolderAttributes.Flagged, ImapSpecialFolderTypes.Flagged),
            (FolderAttributes.Junk, ImapSpecialFolderTypes.Junk), (FolderAttributes.Sent, ImapSpecialFolderTypes.Sent),
            (FolderAttributes.Trash, ImapSpecialFolderTypes.Trash), (FolderAttributes.Important, ImapSpecialFolderTypes.Important),
        };

        private static ImapFolderInfo Info(IMailFolder f)
        {
            FolderAttributes a = f.Attributes;
            return new ImapFolderInfo
            {
                Name = f.FullName,
                Selectable = !a.HasFlag(FolderAttributes.NoSelect),
                Marked = a.HasFlag(FolderAttributes.Marked),
                HasChildren = a.HasFlag(FolderAttributes.HasChildren),
                FolderType = SpecialUses.FirstOrDefault(x => a.HasFlag(x.Attribute)).Type,
                Remote = a.HasFlag(FolderAttributes.Remote),
                Subscribed = f.IsSubscribed,
                NonExistent = a.HasFlag(FolderAttributes.NonExistent),
                NoInferiors = a.HasFlag(FolderAttributes.NoInferiors),
                NewMessageCount = f.Unread,
                ReadOnly = f.Access == FolderAccess.ReadOnly,
                RecentMessageCount = f.Recent,
                TotalMessageCount = f.Count,
                ValidityId = f.UidValidity,
                UidNotSticky = false,
                NoModSeq = !f.Supports(FolderFeature.ModSequences),
                HighestModSequence = (long)f.HighestModSeq,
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
                all.Select(n => new ImapNamespace { NamespaceType = type, Prefix = n.Path, HierarchyDelimiter = n.DirectorySeparator.ToString() });
            return Of(s.PersonalNamespaces, ImapNamespaceType.Personal).Concat(Of(s.OtherNamespaces, ImapNamespaceType.OtherUsers))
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

        private static IEnumerable<ImapQuota> Quotas(FolderQuota q)
        {
            string root = q.QuotaRoot?.FullName;
            if (q.StorageLimit.HasValue)
                yield return new ImapQuota { QuotaRootName = root, ResourceName = "STORAGE", Limit = (int)q.StorageLimit.Value,
                                             Used = (int)(q.CurrentStorageSize ?? 0) };
            if (q.MessageLimit.HasValue)
                yield return new ImapQuota { QuotaRootName = root, ResourceName = "MESSAGE", Limit = (int)q.MessageLimit.Value,
                                             Used = (int)(q.CurrentMessageCount ?? 0) };
        }

        private ImapIdentificationInfo Identify(ImapIdentificationInfo mine) => Session("ID", s =>
        {
            if (!s.Capabilities.HasFlag(ImapCapabilities.Id))
                throw Unsupported("ID");
            var sent = mine == null ? null : new ImapImplementation
            {
                Name = mine.Name, Version = mine.Version, OS = mine.Os, OSVersion = mine.OsVersion, Vendor = mine.Vendor,
                SupportUrl = mine.SupportUrl, Address = mine.Address, ReleaseDate = mine.Date, Command = mine.Command,
                Arguments = mine.Arguments, Environment = mine.Environment,
            };
            ImapImplementation theirs = s.Identify(sent);
            ServerIdentificationInfo = theirs == null ? null : new ImapIdentificationInfo
            {
                Name = theirs.Name, Version = theirs.Version, Os = theirs.OS, OsVersion = theirs.OSVersion, Vendor = theirs.Vendor,
                SupportUrl = theirs.SupportUrl, Address = theirs.Address, Date = theirs.ReleaseDate, Command = theirs.Command,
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

        // ---- the wire -----------------------------------------------------------------------------------

        /// <summary>Runs one step on the selected folder, selecting the default folder when none is. A
        /// folder selected before is brought up to date first (NOOP), so that what another session expunged
        /// or flagged meanwhile is taken in before sequence numbers are used; a reading step whose answer
        /// the library could not take is tried once more in a session brought up to date.</summary>
        private T Run<T>(string command, Func<IMailFolder, T> work)
        {
            for (int attempt = 0; ; attempt++)
            {
                try
                {
                    return Session(command, s =>
                    {
                        if (_folder == null || !_folder.IsOpen)
                        {
                            IMailFolder f = _folder ?? Folder(s, DefaultFolder ?? "INBOX");
                            f.Open(ReadOnly ? FolderAccess.ReadOnly : FolderAccess.ReadWrite);
                            _folder = f;
                            CurrentFolder = Info(f);
                        }
                        else
                            s.NoOp();
                        return work(_folder);
                    });
                }
                catch (Exception e) when (attempt == 0 && Reading(command) && Resynchronise(e))
                {
                }
            }
        }

        private static bool Reading(string command) => command == "FETCH";

        /// <summary>Whether a failed read is worth one more try: the library could not parse the server's
        /// answer (it drops the session for that) or the message came back empty, as an answer about a
        /// message expunged elsewhere can.</summary>
        private bool Resynchronise(Exception e)
        {
            if (e is ImapException && _session == null)
                return _wire.LastDrop is ProtocolException and not ReplyBoundException;
            return (e is FormatException || e is ImapException { InnerException: FormatException }) && _session != null &&
                   _session.IsConnected;
        }

        /// <summary>The open session; null before the first step and after a broken one.</summary>
        private MailKit.Net.Imap.ImapClient _session => _wire.Current;

        private T Session<T>(string command, Func<MailKit.Net.Imap.ImapClient, T> work) => _wire.Run(command, work);

        /// <summary>IMAP's part of the session: its refusals are NO and BAD replies or unknown folders, what
        /// the server says of itself is learnt after the login, and the selected folder goes with the session.</summary>
        private sealed class ImapSession : ProtocolSession<MailKit.Net.Imap.ImapClient, ImapException>
        {
            private readonly ImapClient _owner;

            internal ImapSession(ImapClient owner) : base(owner, ImplicitPort) => _owner = owner;

            protected override ImapException Failure(string message) => new ImapException(message);

            protected override Exception Refusal(string command, Exception e) => e switch
            {
                ImapCommandException c => Failure($"{command} failed: {c.Response.ToString().ToUpperInvariant()} {c.ResponseText}"),
                FolderNotFoundException f => Failure($"{command} failed: there is no folder '{f.FolderName}'"),
                _ => null,
            };

            protected override void Restrict(MailKit.Net.Imap.ImapClient session, bool withToken) =>
                _owner.Restrict(session, withToken);

            protected override string AfterLogin => "Reading the folders after the login";

            protected override bool IsLogin(string line)
            {
                string[] words = line.Split(' ', 3);
                return words.Length > 1 && (words[1].Equals("LOGIN", StringComparison.OrdinalIgnoreCase) ||
                                            words[1].Equals("AUTHENTICATE", StringComparison.OrdinalIgnoreCase));
            }

            protected override bool Accepts(string login, string reply) =>
                reply.StartsWith(login.Split(' ', 2)[0] + " OK", StringComparison.OrdinalIgnoreCase);

            protected override ReplyBounds Bounds(int timeout, long maxMessageSize) => new ImapReplyBounds(timeout, maxMessageSize);

            protected override void Authenticated(MailKit.Net.Imap.ImapClient session) => _owner.Learn(session);

            protected override void Dropped() => _owner._folder = null;
        }

        /// <summary>What the server said of itself, kept in the client's properties.</summary>
        private void Learn(MailKit.Net.Imap.ImapClient s)
        {
            ImapCapabilities c = s.Capabilities;
            var names = c.ToString().Split(", ").Select(x => x.ToUpperInvariant()).ToList();
            Opened(names, false);
            ThreadSupported = c.HasFlag(ImapCapabilities.Thread);
            ThreadAlgorithms = s.ThreadingAlgorithms.Select(Algorithm).ToArray();
            SortSupported = c.HasFlag(ImapCapabilities.Sort);
            QuotaSupported = c.HasFlag(ImapCapabilities.Quota);
            ExtendedListSupported = c.HasFlag(ImapCapabilities.ListExtended);
            SpecialUseSupported = c.HasFlag(ImapCapabilities.SpecialUse);
            IdSupported = c.HasFlag(ImapCapabilities.Id);
            NamespaceSupported = c.HasFlag(ImapCapabilities.Namespace);
            UnselectSupported = c.HasFlag(ImapCapabilities.Unselect);
            SaslIrSupported = c.HasFlag(ImapCapabilities.SaslIR);
            MoveSupported = c.HasFlag(ImapCapabilities.Move);
            CondstoreSupported = c.HasFlag(ImapCapabilities.CondStore);
            QresyncSupported = c.HasFlag(ImapCapabilities.QuickResync);
            AnnotateSupported = c.HasFlag(ImapCapabilities.Annotate);
            UidPlusSupported = c.HasFlag(ImapCapabilities.UidPlus);
            EnableSupported = c.HasFlag(ImapCapabilities.Enable);
            ChildrenSupported = c.HasFlag(ImapCapabilities.Children);
            ESearchSupported = c.HasFlag(ImapCapabilities.ESearch);
            CompressSupported = c.HasFlag(ImapCapabilities.Compress);
            GmExt1Supported = c.HasFlag(ImapCapabilities.GMailExt1);
            ServerSupportedCompression = CompressSupported ? CompressionType.Deflate : CompressionType.None;
            if (s.PersonalNamespaces.Count > 0)
                Delimiter = s.PersonalNamespaces[0].DirectorySeparator.ToString();
            if (!s.IsAuthenticated)
                return;
            var box = new ImapMailboxInfo { Inbox = Info(s.Inbox) };
            if (SpecialUseSupported)
            {
                ImapFolderInfo Of(SpecialFolder x) => s.GetFolder(x) is IMailFolder f ? Info(f) : null;
                box.AllMessages = Of(SpecialFolder.All);
                box.ArchivedMessages = Of(SpecialFolder.Archive);
                box.DraftMessages = Of(SpecialFolder.Drafts);
                box.FlaggedMessages = Of(SpecialFolder.Flagged);
                box.JunkMessages = Of(SpecialFolder.Junk);
                box.SentMessages = Of(SpecialFolder.Sent);
                box.Trash = Of(SpecialFolder.Trash);
                box.Important = Of(SpecialFolder.Important);
            }
            MailboxInfo = box;
        }

        /// <summary>Notes the server's offer and keeps the session to what the client allows; when nothing
        /// allowed is left no credentials are sent.</summary>
        private void Restrict(MailKit.Net.Imap.ImapClient session, bool withToken)
        {
            long offered = Mechanisms.Bits(session.AuthenticationMechanisms);
            if (!session.Capabilities.HasFlag(ImapCapabilities.LoginDisabled))
                offered |= ImapLoginBit;
            SupportedAuthentication = (ImapKnownAuthenticationType)offered;
            long allowed = (long)AllowedAuthentication;
            if (Mechanisms.Keep(session.AuthenticationMechanisms, allowed, withToken))
                return;
            if (session.AuthenticationMechanisms.Count == 0 && (allowed & offered & ImapLoginBit) == 0)
                throw new AuthenticationException("The server offers no authentication mechanism that the client allows");
        }

        private static NotSupportedException Unsupported(string what) =>
            new NotSupportedException($"{what} is not supported by the IMAP client against this server");

        private static T Required<T>(T value, string name) where T : class =>
            value ?? throw new OrvaneArgumentNullException(name);
    }
}

namespace Orvane.Email
{
    public partial class ImapException
    {
        /// <summary>A failure of the client's own reading, its cause kept.</summary>
        internal ImapException(string message, Exception cause) : base(message, cause) { }
    }
}
