using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using MailKit.Net.Pop3;
using MailKit.Security;
using MimeKit;
using Orvane.Email.Messages;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Clients.Pop3
{
    /// <summary>The POP3 client: settings kept by the model, the protocol spoken by MailKit. One session is
    /// opened on first use and kept, so that deletions stay marks until they are committed (the session
    /// ends with QUIT) or undone (RSET); disposing the client ends the session the same way.</summary>
    public partial class Pop3Client : IDisposable
    {
        private const int PlainPort = 110, ImplicitPort = 995;
        private const string NoText = null;
        private readonly Pop3Session _wire;

        public Pop3Client() : this(null, 0, NoText, NoText, SecurityOptions.Auto) { }
        public Pop3Client(string host) : this(host, 0, NoText, NoText, SecurityOptions.Auto) { }
        public Pop3Client(string host, SecurityOptions securityOptions)
            : this(host, 0, null, NoText, securityOptions) { }
        public Pop3Client(string host, int port) : this(host, port, NoText, NoText, SecurityOptions.Auto) { }
        public Pop3Client(string host, int port, SecurityOptions securityOptions)
            : this(host, port, null, NoText, securityOptions) { }
        public Pop3Client(string host, string username, string password)
            : this(host, 0, username, password, SecurityOptions.Auto) { }
        public Pop3Client(string host, string username, string password, SecurityOptions securityOptions)
            : this(host, 0, username, password, securityOptions) { }
        public Pop3Client(string host, int port, string username, string password)
            : this(host, port, username, password, SecurityOptions.Auto) { }

        public Pop3Client(string host, int port, string username, string password, SecurityOptions securityOptions)
        {
            Configure(host, port, username, password, securityOptions, PlainPort, ImplicitPort);
            _wire = new Pop3Session(this);
        }

        public Pop3Client(string host, int port, string username, string authInfo, bool useOAuth,
                          SecurityOptions securityOptions)
            : this(host, port, username, useOAuth ? null : authInfo, securityOptions)
        {
            if (useOAuth)
                AccessToken = authInfo;
        }

        public Pop3Client(string host, int port, string username, ITokenProvider tokenProvider,
                          SecurityOptions securityOptions)
            : this(host, port, username, NoText, securityOptions)
        {
            TokenProvider = tokenProvider;
        }

        // ---- mailbox -------------------------------------------------------------------------------

        public new void Noop() => Run("NOOP", s => s.NoOp());
        public new void Noop(IConnection connection) => Noop();

        /// <summary>Whether the server takes the credentials, asked in a session of its own.</summary>
        public new bool ValidateCredentials() => _wire.Validate();

        public bool ValidateCredentials(IConnection connection) => ValidateCredentials();

        // The session's count, known since the login, less the marks; the NOOP asks whether the session
        // still answers, so that a count is never given for a session that has died.
        public int GetMessageCount() => Run("STAT", s => { s.NoOp(); return s.Count - _wire.Marks.Count; });
        public int GetMessageCount(bool closeTransaction) => Closing(closeTransaction, GetMessageCount);
        public int GetMessageCount(IConnection connection) => GetMessageCount();
        public int GetMessageCount(IConnection connection, bool closeTransaction) => GetMessageCount(closeTransaction);

        public long GetMailboxSize() => Run("LIST", s => Sizes(s).Values.Sum(x => (long)x));
        public long GetMailboxSize(IConnection connection) => GetMailboxSize();

        public Pop3MailboxInfo GetMailboxInfo() =>
            Run("STAT", s => new Pop3MailboxInfo(s.Count - _wire.Marks.Count, Sizes(s).Values.Sum(x => (long)x)));
        public Pop3MailboxInfo GetMailboxInfo(bool closeTransaction) => Closing(closeTransaction, GetMailboxInfo);
        public Pop3MailboxInfo GetMailboxInfo(IConnection connection) => GetMailboxInfo();
        public Pop3MailboxInfo GetMailboxInfo(IConnection connection, bool closeTransaction) =>
            GetMailboxInfo(closeTransaction);

        // ---- listing and information ---------------------------------------------------------------

        public Pop3MessageInfoCollection ListMessages() => ListMessages(Pop3ListFields.Main);
        public Pop3MessageInfoCollection ListMessages(bool closeTransaction) =>
            Closing(closeTransaction, () => ListMessages());
        public Pop3MessageInfoCollection ListMessages(Pop3ListFields fields) =>
            Run("LIST", s => Collect(s, Live(s), fields));
        public Pop3MessageInfoCollection ListMessages(Pop3ListFields fields, bool closeTransaction, MailQuery query) =>
            Closing(closeTransaction, () => Run("LIST", s => Matching(s, Live(s), Required(query, "query"), fields)));
        public Pop3MessageInfoCollection ListMessages(MailQuery query) =>
            ListMessages(Pop3ListFields.Main, false, query);
        public Pop3MessageInfoCollection ListMessages(IConnection connection, MailQuery query) => ListMessages(query);
        public Pop3MessageInfoCollection ListMessages(IConnection connection, Pop3ListFields fields,
                                                      bool closeTransaction,
                                                      MailQuery query) => ListMessages(fields, closeTransaction, query);

        // POP3 has no search: every message's header is read (its whole text too, where a condition asks
        // for the body) and the query evaluated here, then the matches are put in the query's order.
        private Pop3MessageInfoCollection Matching(MailKit.Net.Pop3.Pop3Client s, IEnumerable<int> live,
                                                   MailQuery query, Pop3ListFields fields)
        {
            QueryNode condition = query.Parse();
            var found = new List<(Pop3MessageInfo Info, Func<string, object> Read)>();
            foreach (Pop3MessageInfo info in Infos(s, live.ToList(), Pop3ListFields.Main))
            {
                Func<string, object> read = Attributes(s, info);
                if (condition == null || condition.Matches(read))
                    found.Add((info, read));
            }
            IEnumerable<(Pop3MessageInfo Info, Func<string, object> Read)> ordered = found;
            foreach (var (field, ascending) in query.Ordering().Reverse())  // stable: the first key sorts last
                ordered = ascending ? ordered.OrderBy(x => x.Read(field), Comparer<object>.Default)
                                    : ordered.OrderByDescending(x => x.Read(field), Comparer<object>.Default);
            var all = new Pop3MessageInfoCollection();
            foreach (var x in ordered)
                all.Add(fields != Pop3ListFields.IdOnly ? x.Info : new Pop3MessageInfo
                {
                    SequenceNumber = x.Info.SequenceNumber, UniqueId = x.Info.UniqueId, Size = x.Info.Size,
                });
            return all;
        }

        private static Func<string, object> Attributes(MailKit.Net.Pop3.Pop3Client s, Pop3MessageInfo info)
        {
            Func<string, object> whole = null;  // the message itself, fetched once where the head does not tell
            Func<string, object> Whole() => whole ??= Readable(s, info);
            return field => field switch
            {
                "Subject" => info.Subject,
                "From" => AddressValues.Of(info.From),
                "To" => AddressValues.Of(info.To),
                "Cc" => AddressValues.Of(info.CC),
                // As the Date field shows it: a condition on the day compares the day it shows.
                "SentDate" => HeaderText.Shown(info.Date, info.DateOffset),
                "MessageSize" => info.Size,
                "MessageId" => info.MessageId,
                "Bcc" or "Body" or "Text" => Whole()(field),
                _ => throw new NotSupportedException($"a POP3 listing cannot evaluate the field '{field}'"),
            };
        }

        // A message that cannot be read has no attributes, as its listing has no fields.
        private static Func<string, object> Readable(MailKit.Net.Pop3.Pop3Client s, Pop3MessageInfo info)
        {
            try
            {
                return MessageAttributes.Of(Message(s, info.SequenceNumber, info.UniqueId));
            }
            catch (Pop3Exception e) when (e.InnerException is FormatException)
            {
                return field => null;
            }
        }

        public Pop3MessageInfoCollection ListMessages(IEnumerable<int> sequenceNumberLst) =>
            Run("LIST", s => Collect(s, Required(sequenceNumberLst, "sequenceNumberLst").ToList(),
                Pop3ListFields.Main));

        public Pop3MessageInfoCollection ListMessages(IEnumerable<string> uniqueIdLst) =>
            Run("UIDL", s =>
            {
                Func<string, int> number = Numbering(s);
                return Collect(s, Required(uniqueIdLst, "uniqueIdLst").Select(number).ToList(), Pop3ListFields.Main);
            });

        /// <summary>The message's header as the server keeps it (TOP with no body lines), field by field in
        /// order.</summary>
        public Mime.HeaderCollection GetMessageHeaders(int sequenceNumber) =>
            Run("TOP", s => Header(s, Checked(s, sequenceNumber), null));
        public Mime.HeaderCollection GetMessageHeaders(string uniqueId) =>
            Run("TOP", s => Header(s, Number(s, uniqueId), uniqueId));
        public Mime.HeaderCollection GetMessageHeaders(IConnection connection, int sequenceNumber) =>
            GetMessageHeaders(sequenceNumber);
        public Mime.HeaderCollection GetMessageHeaders(IConnection connection, string uniqueId) =>
            GetMessageHeaders(uniqueId);

        private static Mime.HeaderCollection Header(MailKit.Net.Pop3.Pop3Client s, int number, string uid) =>
            Read(s, number, uid, true, head =>
            {
                var fields = new Mime.HeaderCollection();
                foreach (MimeKit.Header h in HeaderList.Load(Bounded(head)))
                    fields.Add(h.Field, h.Value);
                return fields;
            });

        /// <summary>The information of the messages at these numbers, read afresh.</summary>
        public Pop3MessageInfoCollection LoadMessageInfoList(IEnumerable<int> sequenceNumberList) =>
            Run("LIST", s => Collect(s, Required(sequenceNumberList, "sequenceNumberList").ToList(),
                Pop3ListFields.Main));

        /// <summary>The information of these messages read afresh: a message is found by its unique id where it
        /// has one (its number may have changed since), else by its number.</summary>
        public Pop3MessageInfoCollection LoadMessageInfoList(IEnumerable<Pop3MessageInfo> messageInfoList) =>
            Run("LIST", s =>
            {
                Func<string, int> number = Numbering(s);
                return Collect(s, Required(messageInfoList, "messageInfoList").Select(i =>
                    i == null ? throw new OrvaneArgumentNullException("messageInfoList")
                    : !string.IsNullOrEmpty(i.UniqueId) ? number(i.UniqueId) : i.SequenceNumber).ToList(),
                    Pop3ListFields.Main);
            });

        public Pop3MessageInfoCollection LoadMessageInfoList(IConnection connection,
                                                             IEnumerable<int> sequenceNumberList) =>
            LoadMessageInfoList(sequenceNumberList);

        public Pop3MessageInfoCollection LoadMessageInfoList(IConnection connection,
                                                             IEnumerable<Pop3MessageInfo> messageInfoList) =>
            LoadMessageInfoList(messageInfoList);

        public Pop3MessageInfoCollection ListMessages(IConnection connection) => ListMessages();
        public Pop3MessageInfoCollection ListMessages(IConnection connection, bool closeTransaction) =>
            ListMessages(closeTransaction);
        public Pop3MessageInfoCollection ListMessages(IConnection connection, Pop3ListFields fields) =>
            ListMessages(fields);
        public Pop3MessageInfoCollection ListMessages(IConnection connection, IEnumerable<int> sequenceNumberLst) =>
            ListMessages(sequenceNumberLst);
        public Pop3MessageInfoCollection ListMessages(IConnection connection, IEnumerable<string> uniqueIdLst) =>
            ListMessages(uniqueIdLst);

        public Pop3MessageInfo GetMessageInfo(int sequenceNumber) =>
            GetMessageInfo(sequenceNumber, Pop3ListFields.Main);
        public Pop3MessageInfo GetMessageInfo(int sequenceNumber, Pop3ListFields fields) =>
            Run("TOP", s => Info(s, Checked(s, sequenceNumber), fields));
        public Pop3MessageInfo GetMessageInfo(string uniqueId) => GetMessageInfo(uniqueId, Pop3ListFields.Main);
        public Pop3MessageInfo GetMessageInfo(string uniqueId, Pop3ListFields fields) =>
            Run("TOP", s => Info(s, Number(s, uniqueId), fields));
        public Pop3MessageInfo GetMessageInfo(IConnection connection, int sequenceNumber) =>
            GetMessageInfo(sequenceNumber);
        public Pop3MessageInfo GetMessageInfo(IConnection connection, int sequenceNumber, Pop3ListFields fields) =>
            GetMessageInfo(sequenceNumber, fields);
        public Pop3MessageInfo GetMessageInfo(IConnection connection, string uniqueId) => GetMessageInfo(uniqueId);
        public Pop3MessageInfo GetMessageInfo(IConnection connection, string uniqueId, Pop3ListFields fields) =>
            GetMessageInfo(uniqueId, fields);

        public string GetMessageUniqueId(int sequenceNumber) =>
            Run("UIDL", s => s.GetMessageUid(Checked(s, sequenceNumber) - 1));
        public string GetMessageUniqueId(IConnection connection, int sequenceNumber) =>
            GetMessageUniqueId(sequenceNumber);

        public long GetMessageSize(int sequenceNumber) =>
            Run("LIST", s => (long)s.GetMessageSize(Checked(s, sequenceNumber) - 1));
        public long GetMessageSize(string uniqueId) =>
            Run("LIST", s => (long)s.GetMessageSize(Number(s, uniqueId) - 1));
        public long GetMessageSize(IConnection connection, int sequenceNumber) => GetMessageSize(sequenceNumber);
        public long GetMessageSize(IConnection connection, string uniqueId) => GetMessageSize(uniqueId);

        // ---- fetching and saving -------------------------------------------------------------------

        public MailMessage FetchMessage(int sequenceNumber) =>
            Run("RETR", s => Message(s, Checked(s, sequenceNumber), null));
        public MailMessage FetchMessage(string uniqueId) => Run("RETR", s => Message(s, Number(s, uniqueId), uniqueId));
        public MailMessage FetchMessage(IConnection connection, int sequenceNumber) => FetchMessage(sequenceNumber);
        public MailMessage FetchMessage(IConnection connection, string uniqueId) => FetchMessage(uniqueId);

        public IList<MailMessage> FetchMessages(IEnumerable<int> sequenceNumbers)
        {
            List<int> numbers = Required(sequenceNumbers, "sequenceNumbers").ToList();
            return Run("RETR", s => Messages(s, numbers.Select(n => Checked(s, n)).ToList()));
        }
        public IList<MailMessage> FetchMessages(IEnumerable<string> uids) =>
            Required(uids, "uids").ToList().Select(FetchMessage).ToList();
        public IList<MailMessage> FetchMessages(IConnection connection, IEnumerable<int> sequenceNumbers) =>
            FetchMessages(sequenceNumbers);
        public IList<MailMessage> FetchMessages(IConnection connection, IEnumerable<string> uids) =>
            FetchMessages(uids);

        public void SaveMessage(int sequenceNumber, Stream outputStream) =>
            Save(Required(outputStream, "outputStream"), s => Checked(s, sequenceNumber));
        public void SaveMessage(string uniqueId, Stream outputStream) =>
            Save(Required(outputStream, "outputStream"), s => Number(s, uniqueId));

        public void SaveMessage(int sequenceNumber, string fileName)
        {
            using var file = Files.Create(Required(fileName, "fileName"));
            SaveMessage(sequenceNumber, file);
        }

        public void SaveMessage(string uniqueId, string fileName)
        {
            using var file = Files.Create(Required(fileName, "fileName"));
            SaveMessage(uniqueId, file);
        }

        public void SaveMessage(IConnection connection, int sequenceNumber, Stream outputStream) =>
            SaveMessage(sequenceNumber, outputStream);
        public void SaveMessage(IConnection connection, int sequenceNumber, string fileName) =>
            SaveMessage(sequenceNumber, fileName);
        public void SaveMessage(IConnection connection, string uniqueId, Stream outputStream) =>
            SaveMessage(uniqueId, outputStream);
        public void SaveMessage(IConnection connection, string uniqueId, string fileName) =>
            SaveMessage(uniqueId, fileName);

        // ---- deletion ------------------------------------------------------------------------------

        public void DeleteMessage(int sequenceNumber) => Run("DELE", s => Mark(s, Checked(s, sequenceNumber)));
        public void DeleteMessage(string uniqueId) => Run("DELE", s => Mark(s, Number(s, uniqueId)));
        public void DeleteMessage(IConnection connection, int sequenceNumber) => DeleteMessage(sequenceNumber);
        public void DeleteMessage(IConnection connection, string uniqueId) => DeleteMessage(uniqueId);

        public void DeleteMessages() => Run("DELE", s =>
        {
            var live = Live(s).ToList();
            if (live.Count == 0)
                return;
            s.DeleteMessages(live.Select(n => n - 1).ToList());
            _wire.Marks.UnionWith(live);
        });
        public void DeleteMessages(IConnection connection) => DeleteMessages();

        public void UndeleteMessages() => Run("RSET", s => { s.Reset(); _wire.Marks.Clear(); });
        public void UndeleteMessages(IConnection connection) => UndeleteMessages();

        /// <summary>Ends the session with QUIT, which makes the server remove what was marked; a session
        /// that no longer answers is a failure, since nothing was removed.</summary>
        public void CommitDeletes() => _wire.Close("QUIT", true);
        public void CommitDeletes(IConnection connection) => CommitDeletes();

        public void CommitDeletes(int sleep)
        {
            CommitDeletes();
            if (sleep > 0)
                System.Threading.Thread.Sleep(Math.Min(sleep, 60000));
        }

        public new void Dispose()
        {
            Closed();
            _wire.Dispose("QUIT");
        }

        internal override bool SessionBroken => _wire.Broken || _wire.Disposed;

        // ---- the wire ------------------------------------------------------------------------------

        private T Closing<T>(bool closeTransaction, Func<T> work)
        {
            T result = work();
            if (closeTransaction)
                Close();
            return result;
        }

        private void Close() => _wire.Close("QUIT");

        private void Run(string command, Action<MailKit.Net.Pop3.Pop3Client> work) =>
            Run(command, s => { work(s); return 0; });

        private void Mark(MailKit.Net.Pop3.Pop3Client s, int number)
        {
            Listed(s);
            s.DeleteMessage(number - 1);
            _wire.Marks.Add(number);
        }

        private T Run<T>(string command, Func<MailKit.Net.Pop3.Pop3Client, T> work) => _wire.Run(command, work);

        /// <summary>POP3's part of the session: its refusals are -ERR replies, and its capabilities are
        /// known once connected.</summary>
        private sealed class Pop3Session : ProtocolSession<MailKit.Net.Pop3.Pop3Client, Pop3Exception>
        {
            private readonly Pop3Client _owner;

            internal Pop3Session(Pop3Client owner) : base(owner, ImplicitPort) => _owner = owner;

            protected override Pop3Exception Failure(string message) => new Pop3Exception(message);

            /// <summary>The messages marked for deletion in this session, by number.</summary>
            internal readonly HashSet<int> Marks = new HashSet<int>();

            /// <summary>The sizes of the session's messages as its first listing gave them; null before.</summary>
            internal IList<int> Listing;

            // The server's own words after -ERR; the wire library's message only says that there was one.
            protected override Exception Refusal(string command, Exception e) =>
                e is Pop3CommandException c
                    ? Failure($"{command} failed: -ERR " +
                        $"{(string.IsNullOrEmpty(c.StatusText) ? c.Message : c.StatusText)}")
                    : null;

            protected override string AfterLogin => "Reading the mailbox (STAT) after the login";

            protected override bool IsLogin(string line) =>
                line.StartsWith("PASS ", StringComparison.OrdinalIgnoreCase) ||
                line.StartsWith("APOP ", StringComparison.OrdinalIgnoreCase) ||
                line.StartsWith("AUTH ", StringComparison.OrdinalIgnoreCase);

            protected override bool Accepts(string login, string reply) =>
                reply.StartsWith("+OK", StringComparison.Ordinal);

            protected override ReplyBounds Bounds(int timeout, long maxMessageSize) =>
                new Pop3ReplyBounds(timeout, maxMessageSize);

            protected override string Losing() => Marks.Count == 0 ? string.Empty
                : $"; the deletion marks of {Marks.Count} message(s) went with the session, nothing was deleted";

            protected override void Dropped()
            {
                Marks.Clear();
                Listing = null;
            }

            // QUIT is what removes the marked messages: a -ERR to it means they are still there, and no
            // answer at all that they may be.
            protected override string Refused(IReadOnlyList<string> replies) =>
                replies.FirstOrDefault(r => r.StartsWith("-ERR", StringComparison.Ordinal));

            protected override bool Taken(IReadOnlyList<string> replies) =>
                replies.Any(r => r.StartsWith("+OK", StringComparison.Ordinal));

            protected override string Unanswered() => Marks.Count == 0 ? string.Empty
                : $"; the deletion of the {Marks.Count} marked message(s) may not have been made " +
                    $"(look before deleting again)";

            protected override void Connected(MailKit.Net.Pop3.Pop3Client session) =>
                _owner.Opened(session.Capabilities.ToString().Split(", "),
                    session.Capabilities.HasFlag(Pop3Capabilities.Pipelining));

            protected override void Restrict(MailKit.Net.Pop3.Pop3Client session, bool withToken) =>
                _owner.Restrict(session, withToken);
        }

        // ---- authentication mechanisms --------------------------------------------------------------

        private const long UserBit = 1L << 32, ApopBit = 1L << 33;

        public Pop3KnownAuthenticationType AllowedAuthentication { get; set; } =
            (Pop3KnownAuthenticationType)(Mechanisms.All | UserBit | ApopBit);

        /// <summary>What the server offered when a session was last opened.</summary>
        public Pop3KnownAuthenticationType SupportedAuthentication { get; private set; }

        /// <summary>Notes the server's offer and keeps the session to what the client allows; when nothing
        /// allowed is left no credentials are sent.</summary>
        private void Restrict(MailKit.Net.Pop3.Pop3Client session, bool withToken)
        {
            long offered = Mechanisms.Bits(session.AuthenticationMechanisms);
            if (session.Capabilities.HasFlag(Pop3Capabilities.User))
                offered |= UserBit;
            if (session.Capabilities.HasFlag(Pop3Capabilities.Apop))
                offered |= ApopBit;
            SupportedAuthentication = (Pop3KnownAuthenticationType)offered;
            long allowed = (long)AllowedAuthentication;
            if (Mechanisms.Keep(session.AuthenticationMechanisms, allowed, withToken))
                return;
            if ((allowed & ApopBit) == 0)
                session.Capabilities &= ~Pop3Capabilities.Apop;
            bool left = session.AuthenticationMechanisms.Count > 0 || (offered & allowed & ApopBit) != 0;
            // USER is the fallback of every login; without it only what is left may be tried.
            if ((allowed & UserBit) == 0)
                session.Capabilities &= ~Pop3Capabilities.User;
            else
                left = true;
            if (!left)
                throw new AuthenticationException("The server offers no authentication mechanism " +
                    "that the client allows");
        }

        private static int Checked(MailKit.Net.Pop3.Pop3Client s, int sequenceNumber)
        {
            if (sequenceNumber < 1 || sequenceNumber > s.Count)
                throw new Pop3Exception($"There is no message {sequenceNumber} in a mailbox of {s.Count}");
            return sequenceNumber;
        }

        private int Number(MailKit.Net.Pop3.Pop3Client s, string uniqueId) => Numbering(s)(uniqueId);

        /// <summary>Finds messages by unique id, the session's unique ids listed once for them all.</summary>
        private Func<string, int> Numbering(MailKit.Net.Pop3.Pop3Client s)
        {
            Dictionary<string, int> numbers = null;
            return uniqueId =>
            {
                Required(uniqueId, "uniqueId");
                if (numbers == null)
                {
                    numbers = new Dictionary<string, int>();
                    foreach (var (n, uid) in Uids(s))
                        numbers.Add(uid, n);
                }
                return numbers.TryGetValue(uniqueId, out int found) ? found
                    : throw new Pop3Exception($"There is no message with the unique id {uniqueId}");
            };
        }

        // After a deletion mark the server leaves the marked messages out of LIST and UIDL while the
        // others keep their numbers; the wire library's whole-mailbox forms take that gap for an error,
        // so the session's messages are listed once, before any mark (their numbers and sizes do not
        // change within a session), and a session with marks asks for unique ids message by message.

        /// <summary>The sizes of the session's messages by number, as the server lists them: what is kept is
        /// what arrives, and a count in STAT that the listing does not bear out is refused.</summary>
        private IList<int> Listed(MailKit.Net.Pop3.Pop3Client s)
        {
            if (_wire.Listing != null)
                return _wire.Listing;
            IList<int> sizes = _wire.Step("LIST", () => s.GetMessageSizes());
            if (sizes.Count != s.Count)
                throw new Pop3Exception($"The server counts {s.Count:N0} messages (STAT) " +
                    $"but lists {sizes.Count:N0} (LIST)");
            return _wire.Listing = sizes;
        }

        /// <summary>The numbers of the messages not marked for deletion, in order.</summary>
        private IEnumerable<int> Live(MailKit.Net.Pop3.Pop3Client s) =>
            Enumerable.Range(1, Listed(s).Count).Where(n => !_wire.Marks.Contains(n)).ToList();

        /// <summary>The unique ids of the live messages by number; a listing that gives one id to two messages
        /// makes a claim that cannot be true (a unique id names one message of the mailbox), and acting on
        /// either might act on the other: it is refused naming the id.</summary>
        private IEnumerable<(int, string)> Uids(MailKit.Net.Pop3.Pop3Client s)
        {
            List<(int Number, string Uid)> all = _wire.Step("UIDL", () =>
                _wire.Marks.Count == 0
                    ? s.GetMessageUids().Select((uid, i) => (i + 1, uid)).ToList()
                    : Live(s).Select(n => (n, s.GetMessageUid(n - 1))).ToList());
            var seen = new Dictionary<string, int>(all.Count, StringComparer.Ordinal);
            foreach (var (n, uid) in all)
                if (!seen.TryAdd(uid, n))
                    throw new Pop3Exception($"The server gives the unique id {uid} to both the messages " +
                        $"{seen[uid]} and {n} (UIDL), though a unique id names one message of the mailbox");
            return all;
        }

        private Dictionary<int, int> Sizes(MailKit.Net.Pop3.Pop3Client s) =>
            _wire.Marks.Count == 0
                ? s.GetMessageSizes().Select((size, i) => (i + 1, size)).ToDictionary(x => x.Item1, x => x.size)
                : Live(s).ToDictionary(n => n, n => s.GetMessageSize(n - 1));

        private static MailMessage Message(MailKit.Net.Pop3.Pop3Client s, int number, string uid) =>
            Read(s, number, uid, false, ClientSession.Received);

        private const int RetrieveBatch = 32;

        /// <summary>The messages numbered, in order, as <see cref="Message"/> reads each; where the server
        /// takes commands in a row (PIPELINING) a batch's RETRs go out together and are answered in one
        /// go, so that a mailbox costs a round trip a batch rather than one a message. A batch is read whole
        /// before any of it is parsed, so the session stays in step whatever the bytes; it is bounded as
        /// <see cref="Batches"/> says.</summary>
        private List<MailMessage> Messages(MailKit.Net.Pop3.Pop3Client s, List<int> numbers)
        {
            var all = new List<MailMessage>(numbers.Count);
            if ((s.Capabilities & Pop3Capabilities.Pipelining) == 0 || numbers.Count < 2)
            {
                foreach (int n in numbers)
                    all.Add(Message(s, n, null));
                return all;
            }
            IList<int> listed = Listed(s);
            foreach (var (start, count) in Batches(s, numbers.Select(n => (long)listed[n - 1]).ToList()))
            {
                List<int> batch = numbers.GetRange(start, count);
                IList<Stream> raws = s.GetStreams(batch.Select(n => n - 1).ToList(), false);
                try
                {
                    for (int i = 0; i < raws.Count; i++)
                        all.Add(Parsed(raws[i], batch[i], null));
                }
                finally
                {
                    foreach (Stream raw in raws)
                        raw.Dispose();
                }
            }
            return all;
        }

        /// <summary>The numbers in batches of commands sent together: at most <see cref="RetrieveBatch"/>, whose
        /// listed sizes come to no more than half the message limit together (a message larger than that goes
        /// alone). The wire library holds a batch's replies until the last is read, so the bounds refuse a
        /// batch whose replies pass the limit together: what a batch holds is bounded as one reply is.</summary>
        private static IEnumerable<(int Start, int Count)> Batches(MailKit.Net.Pop3.Pop3Client s, IList<long> sizes)
        {
            long most = ((s.ProtocolLogger as SessionLog)?.Bounds as Pop3ReplyBounds)?.BatchBytes ?? 0;
            int start = 0;
            long bytes = 0;
            for (int i = 0; i < sizes.Count; i++)
            {
                long next = Math.Max(sizes[i], 0);
                if (i > start && (i - start == RetrieveBatch || bytes + next > most))
                {
                    yield return (start, i - start);
                    (start, bytes) = (i, 0);
                }
                bytes += next;
            }
            if (sizes.Count > start)
                yield return (start, sizes.Count - start);
        }

        /// <summary>A head as the message reader bounds a message's: within the message limit, each field
        /// within the field limit and each address list within its count, refused as a FormatException.</summary>
        private static Stream Bounded(Stream head)
        {
            byte[] data = ReaderLimits.Read(head);
            ReaderLimits.Check(data);
            return new MemoryStream(data, false);
        }

        /// <summary>One message (RETR) or its head (TOP) read whole from the server, then parsed: the session
        /// stays in step whatever the bytes, and what the library cannot parse is refused naming the message
        /// (its unique id too where known), the parser's words kept.</summary>
        private static T Read<T>(MailKit.Net.Pop3.Pop3Client s, int number, string uid, bool head,
                                 Func<Stream, T> parse)
        {
            using Stream raw = s.GetStream(number - 1, head);
            return Parsed(raw, number, uid, parse);
        }

        private static MailMessage Parsed(Stream raw, int number, string uid) =>
            Parsed(raw, number, uid, ClientSession.Received);

        private static T Parsed<T>(Stream raw, int number, string uid, Func<Stream, T> parse)
        {
            try
            {
                return parse(raw);
            }
            catch (FormatException e)
            {
                string which = uid == null ? $"{number}" : $"{number} (unique id {uid})";
                throw new Pop3Exception($"The message {which} could not be read: {e.Message}", e);
            }
        }

        /// <summary>The message retrieved whole, then written out after the step: a failure of the output
        /// (a full disk) is the output's own and leaves the session and its deletion marks as they were.</summary>
        private void Save(Stream output, Func<MailKit.Net.Pop3.Pop3Client, int> number)
        {
            using Stream raw = Run("RETR", s => s.GetStream(number(s) - 1));
            raw.CopyTo(output);
        }

        private Pop3MessageInfoCollection Collect(MailKit.Net.Pop3.Pop3Client s, IEnumerable<int> numbers,
                                                  Pop3ListFields fields)
        {
            var all = new Pop3MessageInfoCollection();
            all.AddRange(Infos(s, numbers.Select(n => Checked(s, n)).ToList(), fields));
            return all;
        }

        /// <summary>The POP3 client's log: a logger made under this name is told of a message listed without
        /// its fields.</summary>
        internal const string ListingLogger = "Orvane.Email.Clients.Pop3";

        private Pop3MessageInfo Info(MailKit.Net.Pop3.Pop3Client s, int number, Pop3ListFields fields) =>
            Infos(s, new[] { number }, fields)[0];

        /// <summary>The information of the messages numbered, in order: unique ids and sizes from one listing of
        /// each, heads asked for a batch at a time where the server takes commands in a row (PIPELINING), so that
        /// a listing costs a round trip a batch rather than a few a message. A message whose head cannot be read
        /// has its number, unique id and size only.</summary>
        private List<Pop3MessageInfo> Infos(MailKit.Net.Pop3.Pop3Client s, IList<int> numbers, Pop3ListFields fields)
        {
            Dictionary<int, string> uids = numbers.Count > 1 ? Uids(s).ToDictionary(x => x.Item1, x => x.Item2)
                : new Dictionary<int, string>();
            IList<int> sizes = Listed(s);
            // A number the listings leave out (marked for deletion) is asked for itself: the server says why.
            List<Pop3MessageInfo> all = numbers.Select(n => new Pop3MessageInfo
            {
                SequenceNumber = n,
                UniqueId = uids.TryGetValue(n, out string uid) ? uid : _wire.Step("UIDL", () => s.GetMessageUid(n - 1)),
                Size = uids.ContainsKey(n) ? sizes[n - 1] : _wire.Step("LIST", () => s.GetMessageSize(n - 1)),
            }).ToList();
            if (fields == Pop3ListFields.IdOnly)
                return all;
            // A head is no larger than its message, as listed.
            IEnumerable<(int Start, int Count)> batches = (s.Capabilities & Pop3Capabilities.Pipelining) != 0
                ? Batches(s, all.Select(x => x.Size).ToList())
                : Enumerable.Range(0, all.Count).Select(i => (i, 1));
            foreach (var (start, count) in batches)
            {
                List<Pop3MessageInfo> batch = all.GetRange(start, count);
                IList<Stream> heads = _wire.Step("TOP",
                    () => s.GetStreams(batch.Select(x => x.SequenceNumber - 1).ToList(), true));
                try
                {
                    for (int i = 0; i < heads.Count; i++)
                        Head(batch[i], heads[i]);
                }
                finally
                {
                    foreach (Stream head in heads)
                        head.Dispose();
                }
            }
            return all;
        }

        private static void Head(Pop3MessageInfo info, Stream head)
        {
            MimeMessage m;
            try
            {
                m = Parsed(head, info.SequenceNumber, info.UniqueId, x => MimeMessage.Load(Bounded(x)));
            }
            catch (Pop3Exception e) when (e.InnerException is FormatException)
            {
                // Listed as the IMAP client lists it, so that the mailbox can still be listed and the
                // message fetched or deleted; the logger is told why its fields are empty.
                Tools.Logging.LoggerManager.GetLogger(ListingLogger)
                    ?.WriteLine($"listing: {e.Message}; listed without its fields");
                return;
            }
            info.Subject = m.Subject;
            info.MessageId = ClientSession.MessageId(m);
            (info.Date, info.DateOffset) = (m.Date.UtcDateTime, m.Date.Offset);
            info.From = ClientSession.Address(m.From.Mailboxes.FirstOrDefault());
            info.Sender = ClientSession.Address(m.Sender);
            ClientSession.Fill(info.To, m.To);
            ClientSession.Fill(info.CC, m.Cc);
            ClientSession.Fill(info.ReplyTo, m.ReplyTo);
            info.ListUnsubscribe = m.Headers["List-Unsubscribe"];
        }

        private static T Required<T>(T value, string name) where T : class =>
            value ?? throw new OrvaneArgumentNullException(name);
    }

    public partial class Pop3MailboxInfo
    {
        public Pop3MailboxInfo(int count, long size)
        {
            MessageCount = count;
            OccupiedSize = size;
        }

        internal Pop3MailboxInfo() { }
    }

    public partial class Pop3MessageInfo
    {
        // The offset the message's Date field is written at.
        internal TimeSpan DateOffset;
    }

    public partial class Pop3MessageInfoCollection : List<Pop3MessageInfo>
    {
        public Pop3MessageInfo GetMessage(string uniqueId) => Find(x => x.UniqueId == uniqueId);

        public Pop3MessageInfo GetMessage(int sequenceNumber) => Find(x => x.SequenceNumber == sequenceNumber);
    }
}

namespace Orvane.Email
{
    public partial class Pop3Exception
    {
        /// <summary>A failure of the client's own reading, its cause kept.</summary>
        internal Pop3Exception(string message, Exception cause) : base(message, cause) { }
    }
}
