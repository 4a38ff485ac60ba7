// The OLM and Notes readers and the MBOX-to-storage converter of the stand-in: OLM archives and
// Notes databases are read from the same container as personal storages (its folder tree and
// messages), so that one file shows through each reader.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Orvane.Email.Mapi;
using Orvane.Email.Storage.Pst;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Storage.Olm
{
    public partial class OlmStorage
    {
        private PropertyBag _root;

        public OlmStorage(string file_name) => Load(file_name);

        public OlmStorage(Stream stream) => Load(stream);

        internal OlmStorage() { }

        public static OlmStorage FromFile(string file_name) => new(file_name);

        public static OlmStorage FromStream(Stream stream) => new(stream);

        public bool Load(string file_name)
        {
            _root = StoreState.Read(PropertyBagFile.Read(file_name
                ?? throw new ArgumentNullException(nameof(file_name))));
            return true;
        }

        public bool Load(Stream stream)
        {
            _root = StoreState.Read(PropertyBagFile.Read(stream ?? throw new ArgumentNullException(nameof(stream))));
            return true;
        }

        private PropertyBag Root
            => (_root ?? throw new InvalidOperationException("No archive is loaded.")).Rows(StoreBags.Folders)[0];

        public List<OlmFolder> FolderHierarchy => GetFolders();

        public List<OlmFolder> GetFolders() => Root.Rows(StoreBags.Folders).Select(f => OlmFolder.Of(f, "")).ToList();

        public OlmFolder GetFolder(string name, bool ignore_case)
        {
            if (name == null)
                throw new ArgumentNullException(nameof(name));
            var cmp = ignore_case ? StringComparison.OrdinalIgnoreCase : StringComparison.Ordinal;
            return GetFolders().FirstOrDefault(f => string.Equals(f.Name, name, cmp));
        }

        public int GetTotalItemsCount() => StoreBags.Walk(Root).Sum(x => x.Folder.Rows(StoreBags.Messages).Count);

        public MapiMessage ExtractMapiMessage(string id)
        {
            foreach (var (f, _) in StoreBags.Walk(Root))
                foreach (PropertyBag e in f.Rows(StoreBags.Messages))
                    if (string.Equals(StoreBags.Hex(StoreBags.IdOf(e)),
                        id ?? throw new ArgumentNullException(nameof(id)), StringComparison.OrdinalIgnoreCase))
                        return MapiBags.Message(e.Rows(StoreBags.Message)[0]);
            throw new ArgumentException("The archive has no message of id " + id + ".", nameof(id));
        }

        public MapiMessage ExtractMapiMessage(OlmMessageInfo message_info) =>
            ExtractMapiMessage((message_info ?? throw new ArgumentNullException(nameof(message_info))).EntryId);

        public IEnumerable<MapiMessage> EnumerateMessages(OlmFolder folder) =>
            (folder ?? throw new ArgumentNullException(nameof(folder))).EnumerateMapiMessages();
    }

    public partial class OlmFolder
    {
        private PropertyBag _bag;

        internal static OlmFolder Of(PropertyBag bag, string parentPath)
        {
            string name = StoreBags.Text(bag, StoreBags.DisplayNameTag);
            var f = new OlmFolder { _bag = bag, Name = name, Path = parentPath + "/" + name };
            f.MessageCount = bag.Rows(StoreBags.Messages).Count;
            f.HasMessages = f.MessageCount > 0;
            f.SubFolders = bag.Rows(StoreBags.Folders).Select(c => Of(c, f.Path)).ToList();
            return f;
        }

        private PropertyBag Bag => _bag ?? throw new InvalidOperationException("The folder belongs to no archive.");

        private IEnumerable<(PropertyBag Entry, MapiMessage Message)> Entries() =>
            Bag.Rows(StoreBags.Messages).Select(e => (e, MapiBags.Message(e.Rows(StoreBags.Message)[0])));

        private static OlmMessageInfo Info(PropertyBag e, MapiMessage m) => new()
        {
            EntryId = StoreBags.Hex(StoreBags.IdOf(e)), Subject = m.Subject, MessageClass = m.MessageClass,
            HasAttachments = m.Attachments.Count > 0,
        };

        public IEnumerable<OlmMessageInfo> EnumerateMessages()
            => Entries().Select(x => Info(x.Entry, x.Message)).ToList();

        public IEnumerable<OlmMessageInfo> EnumerateMessages(int start_index, int count)
        {
            if (start_index < 0 || count < 0)
                throw new ArgumentOutOfRangeException(nameof(start_index),
                    "The range lies outside the folder's messages.");
            return EnumerateMessages().Skip(start_index).Take(count).ToList();
        }

        public IEnumerable<OlmMessageInfo> EnumerateMessages(MailQuery query)
        {
            FolderInfo.Checked(query);
            return Entries().Where(x => query == null || query.Matches(FolderInfo.AttributesOf(x.Message)))
                .Select(x => Info(x.Entry, x.Message)).ToList();
        }

        public OlmFolder GetSubFolder(string subfolder_name, bool ignore_case)
        {
            var cmp = ignore_case ? StringComparison.OrdinalIgnoreCase : StringComparison.Ordinal;
            return SubFolders.FirstOrDefault(f => string.Equals(f.Name,
                subfolder_name ?? throw new ArgumentNullException(nameof(subfolder_name)), cmp));
        }

        public IEnumerable<MapiMessage> EnumerateMapiMessages() => Entries().Select(x => x.Message).ToList();
    }
}

namespace Orvane.Email.Storage.Nsf
{
    public partial class NotesStorageFacility
    {
        private readonly PropertyBag _root;

        public NotesStorageFacility(string file_name) : this(file_name, null) { }

        public NotesStorageFacility(Stream stream) : this(stream, null) { }

        public NotesStorageFacility(string file_name, NsfLoadOptions options) =>
            _root = StoreState.Read(PropertyBagFile.Read(file_name
                ?? throw new ArgumentNullException(nameof(file_name))));

        public NotesStorageFacility(Stream stream, NsfLoadOptions options) =>
            _root = StoreState.Read(PropertyBagFile.Read(stream ?? throw new ArgumentNullException(nameof(stream))));

        internal NotesStorageFacility() { }

        /// <summary>Every message of the database, folder by folder, as mail.</summary>
        public IEnumerable<MailMessage> EnumerateMessages()
        {
            var list = new List<MailMessage>();
            if (_root == null)
                return list;
            foreach (var (f, _) in StoreBags.Walk(_root.Rows(StoreBags.Folders)[0]))
                foreach (PropertyBag e in f.Rows(StoreBags.Messages))
                    list.Add(MapiBags.Message(e.Rows(StoreBags.Message)[0]).ToMailMessage(new MailConversionOptions()));
            return list;
        }
    }
}

namespace Orvane.Email.Storage
{
    public static partial class MailStorageConverter
    {
        public static PersonalStorage MboxToPst(string mbox_file_name, string pst_file_name) =>
            Convert(OpenMbox(mbox_file_name), false,
                    () => PersonalStorage.Create(pst_file_name
                        ?? throw new ArgumentNullException(nameof(pst_file_name)), FileFormatVersion.Unicode));

        public static PersonalStorage MboxToPst(Stream mboxrd_data_stream, string pst_file_name) =>
            Convert(mboxrd_data_stream ?? throw new ArgumentNullException(nameof(mboxrd_data_stream)), true,
                    () => PersonalStorage.Create(pst_file_name
                        ?? throw new ArgumentNullException(nameof(pst_file_name)), FileFormatVersion.Unicode));

        public static PersonalStorage MboxToPst(string mbox_file_name, Stream pst_data_stream) =>
            Convert(OpenMbox(mbox_file_name), false,
                    () => PersonalStorage.Create(pst_data_stream
                        ?? throw new ArgumentNullException(nameof(pst_data_stream)), FileFormatVersion.Unicode, true));

        public static PersonalStorage MboxToPst(Stream mboxrd_data_stream, Stream pst_data_stream) =>
            Convert(mboxrd_data_stream ?? throw new ArgumentNullException(nameof(mboxrd_data_stream)), true,
                    () => PersonalStorage.Create(pst_data_stream
                        ?? throw new ArgumentNullException(nameof(pst_data_stream)), FileFormatVersion.Unicode, true));

        private static Stream OpenMbox(string mbox_file_name) =>
            Files.OpenRead(mbox_file_name ?? throw new ArgumentNullException(nameof(mbox_file_name)));

        // The mailbox's messages go to the storage's folder "Inbox", each converted as it is read (signed
        // ones signed as they were read) and written with the few after it, so that a mailbox of any size
        // takes the same memory. A mailbox that cannot be read to its end leaves the storage with the
        // messages before the failure, and let go of. A stream of the caller's is read on the caller's
        // thread (it may call back into Python, which only that thread may); a file the converter opens
        // is read, and each message begun, on a thread of its own, a little ahead of the caller's thread
        // that finishes the messages and writes them.
        private static PersonalStorage Convert(Stream mbox, bool callers, Func<PersonalStorage> create)
        {
            PersonalStorage storage;
            try
            {
                storage = create();
            }
            catch
            {
                // A mailbox file the converter opened is closed now, not when it is collected.
                if (!callers)
                    mbox.Dispose();
                throw;
            }
            try
            {
                using var reader = new Mbox.MboxrdStorageReader(mbox, leave_open: callers);
                var messages = Counted(callers ? Made(reader) : MadeAhead(reader));
                storage.RootFolder.AddSubFolder("Inbox").AddStreamed(messages);
                return storage;
            }
            catch
            {
                storage.Dispose();
                throw;
            }
        }

        // The messages as the storage takes them; a message of the mailbox that cannot be read stops the
        // conversion, and its error says so and what the storage holds.
        private static IEnumerable<(MapiMessage, bool)> Counted(IEnumerable<(MapiMessage, bool)> messages)
        {
            int taken = 0;
            using var each = messages.GetEnumerator();
            while (true)
            {
                try
                {
                    if (!each.MoveNext())
                        yield break;
                }
                catch (FormatException x)
                {
                    string held = taken switch
                    {
                        0 => "none of the mailbox's messages",
                        1 => "the one message of the mailbox before it",
                        _ => $"the {taken} messages of the mailbox before it",
                    };
                    throw new FormatException($"{x.Message.TrimEnd('.')}; the conversion stopped there, and the " +
                                              $"storage holds {held}", x);
                }
                taken++;
                yield return each.Current;
            }
        }

        // Each mail is let go of once its message is made, which keeps nothing of it that changes.
        private static IEnumerable<(MapiMessage, bool)> Made(Mbox.MboxrdStorageReader reader)
        {
            var options = new MapiConversionOptions(OutlookMessageFormat.Unicode) { PreserveSignature = true };
            MailMessage m;
            while ((m = reader.ReadNextMessage()) != null)
            {
                MapiMessage made;
                bool settled;
                using (m)
                    made = MapiMail.FromRead(m, options, out settled);
                yield return (made, settled);
            }
        }

        // Each mail with its message begun, and the step that finishes it; a mail that fails to begin is let go of.
        private static IEnumerable<(Func<MapiMessage> Finish, MailMessage Mail, bool Settled, long Size)> Begun(
            Mbox.MboxrdStorageReader reader)
        {
            var options = new MapiConversionOptions(OutlookMessageFormat.Unicode) { PreserveSignature = true };
            MailMessage m;
            while ((m = reader.ReadNextMessage()) != null)
            {
                Func<MapiMessage> finish;
                bool settled;
                try
                {
                    finish = MapiMail.FromReadInSteps(m, options, out settled);
                }
                catch
                {
                    m.Dispose();
                    throw;
                }
                yield return (finish, m, settled, m.AsRead?.Data.Length ?? 0);
            }
        }

        // Mails read ahead hold at most this much of their files (and always one): a few plain messages,
        // enough to keep both threads busy. More would only keep more of them alive through collections.
        private const long AheadBytes = 64 << 10;

        // The mails read, and their messages begun, on a thread of their own while the caller's thread
        // finishes the messages before them (about half of the making) and the storage writes them, in
        // order; a failure to read or convert one comes after the messages before it, as it would one at
        // a time. A mail is let go of once its message is made.
        private static IEnumerable<(MapiMessage, bool)> MadeAhead(Mbox.MboxrdStorageReader reader)
        {
            var made = new ReadAhead();
            var ahead = new System.Threading.Thread(() => made.Read(reader))
            { IsBackground = true, Name = "MBOX conversion" };
            ahead.Start();
            try
            {
                while (made.Take(out var next))
                {
                    MapiMessage message;
                    using (next.Mail)
                        message = next.Finish();
                    yield return (message, next.Settled);
                }
            }
            finally
            {
                made.Stop(ahead);
            }
            if (made.Failed != null)
                System.Runtime.ExceptionServices.ExceptionDispatchInfo.Throw(made.Failed);
        }

        // The mails begun on the reading thread that the caller's has yet to take, in order, and how much of
        // their files they hold.
        private sealed class ReadAhead
        {
            private readonly Queue<(Func<MapiMessage> Finish, MailMessage Mail, bool Settled, long Size)> _made = new();
            private long _held;
            private bool _done, _stopped;

            // What stopped the reading thread, when it failed.
            internal Exception Failed { get; private set; }

            // The reading thread: each mail begun and queued, once those before it hold less than AheadBytes.
            internal void Read(Mbox.MboxrdStorageReader reader)
            {
                try
                {
                    foreach (var next in Begun(reader))
                        lock (_made)
                        {
                            while (!_stopped && _made.Count > 0 && _held + next.Size > AheadBytes)
                                System.Threading.Monitor.Wait(_made);
                            if (_stopped)
                            {
                                next.Mail.Dispose();
                                return;
                            }
                            _made.Enqueue(next);
                            _held += next.Size;
                            System.Threading.Monitor.PulseAll(_made);
                        }
                }
                catch (Exception e)
                {
                    Failed = e;
                }
                finally
                {
                    lock (_made)
                    {
                        _done = true;
                        System.Threading.Monitor.PulseAll(_made);
                    }
                }
            }

            // The next mail begun, once there is one; false when the reading thread ended and all are taken.
            internal bool Take(out (Func<MapiMessage> Finish, MailMessage Mail, bool Settled, long Size) next)
            {
                lock (_made)
                {
                    while (_made.Count == 0 && !_done)
                        System.Threading.Monitor.Wait(_made);
                    if (_made.Count == 0)
                    {
                        next = default;
                        return false;
                    }
                    next = _made.Dequeue();
                    _held -= next.Size;
                    System.Threading.Monitor.PulseAll(_made);
                    return true;
                }
            }

            // The storage stopped taking them (it failed), or all are taken: the thread ends before the
            // reader does, and the mails it read that no one took are let go of.
            internal void Stop(System.Threading.Thread ahead)
            {
                lock (_made)
                {
                    _stopped = true;
                    System.Threading.Monitor.PulseAll(_made);
                }
                ahead.Join();
                while (_made.Count > 0)
                    _made.Dequeue().Mail.Dispose();
            }
        }
    }
}
