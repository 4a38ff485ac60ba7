// The IMAP client over MailKit's: its settings, its session and the selected folder here. The bound
// calls, each overload naming its messages and handing them to one operation, are in ImapClientCalls.cs;
// the folders and what the server says of itself in ImapClientFolders.cs; the operations on messages
// (which ones, what is done to them, listing, threads, sorting) in ImapClientMessages.cs; the listing
// by a query and by page in ImapClientSearch.cs; the backup into a personal storage in ImapBackup.cs.
using System;
using System.Collections.Generic;
using System.Linq;
using MailKit;
using MailKit.Net.Imap;
using MailKit.Security;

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
        private IMailFolder _folder;      // the selected folder, open in the current session
        private Selection _selected;      // what was selected, kept from one session to the next

        public ImapClient() : this(null, 0, NoText, NoText, SecurityOptions.Auto) { }
        public ImapClient(string host) : this(host, 0, NoText, NoText, SecurityOptions.Auto) { }
        public ImapClient(string host, SecurityOptions securityOptions)
            : this(host, 0, NoText, NoText, securityOptions) { }
        public ImapClient(string host, int port) : this(host, port, NoText, NoText, SecurityOptions.Auto) { }
        public ImapClient(string host, int port, SecurityOptions securityOptions)
            : this(host, port, NoText, NoText, securityOptions) { }
        public ImapClient(string host, string username, string password)
            : this(host, 0, username, password, SecurityOptions.Auto) { }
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

        public ImapClient(string host, int port, string username, string authInfo, bool useOAuth,
            SecurityOptions securityOptions)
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

        public ImapClient(string host, int port, string username, ITokenProvider tokenProvider,
            SecurityOptions securityOptions)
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

        // ---- the wire -----------------------------------------------------------------------------------

        /// <summary>Runs one step on the selected folder, selecting the default folder when none is. A
        /// folder selected before is brought up to date first (NOOP), so that what another session expunged
        /// or flagged meanwhile is taken in before sequence numbers are used; in a new session it is selected
        /// again as it was, or the step fails naming it. A step that finds the connection gone before it is
        /// sent (in the NOOP, or selecting) is made once more in a new session; one under way is not, since
        /// the server may have done it. A reading step whose message came back unreadable is tried once more
        /// in the same session.</summary>
        private T Run<T>(string command, Func<IMailFolder, T> work)
        {
            for (int attempt = 0; ; attempt++)
            {
                bool before = true;   // nothing of the step itself has been sent
                try
                {
                    return Session(command, s =>
                    {
                        if (_folder == null || !_folder.IsOpen)
                            _folder = _selected?.Mailbox != Mailbox
                                ? Selected(Folder(s, DefaultFolder ?? "INBOX"), ReadOnly ? FolderAccess.ReadOnly
                                    : FolderAccess.ReadWrite)
                                : Reselected(s, command);
                        else
                            s.NoOp();
                        before = false;
                        return work(_folder);
                    });
                }
                catch (ImapException) when (attempt == 0 && before && Gone())
                {
                }
                catch (Exception e) when (attempt == 0 && Reading(command) && Resynchronise(e))
                {
                }
            }
        }

        /// <summary>Whether the session was dropped because the connection went (not a timeout, not a bound).</summary>
        private bool Gone() =>
            OpenSession == null && _wire.LastDrop is Exception e && e is not ReplyBoundException &&
                !ClientSession.TimedOut(e) &&
            e is not OperationCanceledException;

        private static bool Reading(string command) => command == "FETCH";

        /// <summary>A folder selected as the server granted it: a later session of the same mailbox selects it
        /// again in the same mode and holds the unique ids known from it good only while its UIDVALIDITY is
        /// the same.</summary>
        private sealed class Selection
        {
            internal string Mailbox;
            internal string Name;
            internal FolderAccess Access;
            internal uint UidValidity;
            // why it could not be selected again: every step on it fails so until another is selected
            internal string Lost;

            internal string Mode => Words(Access);

            internal static string Words(FolderAccess access) =>
                access == FolderAccess.ReadOnly ? "read-only" : "read-write";
        }

        /// <summary>Opens the folder as asked and makes it the selection.</summary>
        private IMailFolder Selected(IMailFolder f, FolderAccess access)
        {
            f.Open(access);
            _selected = new Selection
            {
                Mailbox = Mailbox, Name = f.FullName, Access = f.Access,
                UidValidity = f.UidValidity
            };
            CurrentFolder = Info(f);
            return f;
        }

        /// <summary>The server and the user whose mailbox is selected in: another one starts afresh.</summary>
        private string Mailbox => $"{Host}\n{Port}\n{Username}";

        /// <summary>The selection in a new session: its folder opened again in its mode, with its UIDVALIDITY;
        /// otherwise the step fails naming it, as does every step on it until a folder is selected.</summary>
        private IMailFolder Reselected(MailKit.Net.Imap.ImapClient s, string command)
        {
            Selection was = _selected;
            if (was.Lost != null)
                throw new ImapException($"{command} failed: {was.Lost}");
            IMailFolder f;
            try
            {
                f = Folder(s, was.Name);
                f.Open(was.Access);
            }
            catch (Exception e) when (e is FolderNotFoundException || e is ImapCommandException)
            {
                throw Lose(command, $"could not be selected again " +
                    $"({(e is ImapCommandException c ? c.ResponseText : "it is gone")})");
            }
            if (f.Access != was.Access)
                throw Lose(command, $"could be selected again only {Selection.Words(f.Access)}");
            if (f.UidValidity != was.UidValidity)
                throw Lose(command, $"came back with UIDVALIDITY {f.UidValidity} in place of {was.UidValidity}, " +
                                    $"so the unique ids " +
                                    "known from it may name other messages now");
            CurrentFolder = Info(f);
            return f;
        }

        private ImapException Lose(string command, string why)
        {
            _selected.Lost = $"the session was lost, and the folder '{_selected.Name}' " +
                             $"selected {_selected.Mode} in it {why}; " +
                             "nothing was done in another folder (select a folder to go on)";
            return new ImapException($"{command} failed: {_selected.Lost}");
        }

        /// <summary>Whether a failed read is worth one more try: the message came back empty, as an answer about
        /// a message expunged elsewhere can, and the session goes on (its NOOP takes the expunge in). An answer
        /// the library could not parse ended the session and is the server's failure: asked again, it would
        /// be read twice, and the failure told would be the second try's.</summary>
        private bool Resynchronise(Exception e) =>
            (e is FormatException || e is ImapException { InnerException: FormatException }) && OpenSession != null &&
            OpenSession.IsConnected;

        /// <summary>The open session; null before the first step and after a broken one.</summary>
        private MailKit.Net.Imap.ImapClient OpenSession => _wire.Current;

        private T Session<T>(string command, Func<MailKit.Net.Imap.ImapClient, T> work) => _wire.Run(command, work);

        /// <summary>IMAP's part of the session: its refusals are NO and BAD replies or unknown folders, what
        /// the server says of itself is learnt after the login, and the selected folder goes with the
        /// session.</summary>
        private sealed class ImapSession : ProtocolSession<MailKit.Net.Imap.ImapClient, ImapException>
        {
            private readonly ImapClient _owner;

            internal ImapSession(ImapClient owner) : base(owner, ImplicitPort) => _owner = owner;

            protected override ImapException Failure(string message) => new ImapException(message);

            // What the wire library refuses on its own (a message the server did not return, a folder not
            // open, a step its state forbids) is the client's failure too; a broken wire is not a refusal.
            protected override Exception Refusal(string command, Exception e) => e switch
            {
                ImapCommandException c =>
                    Failure($"{command} failed: {c.Response.ToString().ToUpperInvariant()} {c.ResponseText}"),
                FolderNotFoundException f => Failure($"{command} failed: there is no folder '{f.FolderName}'"),
                _ when ClientSession.Wire(e) => null,
                MessageNotFoundException => new ImapException($"{command} failed: {e.Message}", e),
                InvalidOperationException when e.TargetSite?.DeclaringType?.Assembly == WireLibrary =>
                    new ImapException($"{command} failed: {e.Message}", e),
                _ => null,
            };

            private static readonly System.Reflection.Assembly WireLibrary = typeof(IMailFolder).Assembly;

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

            protected override ReplyBounds Bounds(int timeout, long maxMessageSize) =>
                new ImapReplyBounds(timeout, maxMessageSize);

            protected override void Authenticated(MailKit.Net.Imap.ImapClient session) => _owner.Learn(session);

            protected override void Dropped() => _owner._folder = null;

            // The steps that change the mailbox; a cut APPEND says what it may have stored itself.
            private static readonly HashSet<string> Changing = new HashSet<string>
                { "EXPUNGE", "CLOSE", "STORE", "COPY", "MOVE", "CREATE", "DELETE", "RENAME", "SUBSCRIBE",
                    "UNSUBSCRIBE" };

            protected override string Cut(string command) => Changing.Contains(command)
                ? $"; its answer was lost: the {command} may have been done (look before doing it again)"
                : string.Empty;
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
                throw new AuthenticationException("The server offers no authentication mechanism " +
                    "that the client allows");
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
