// The IMAP client's operations on messages: which ones, what is done to them, listing, threads and sorting.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using MailKit;
using MailKit.Net.Imap;
using MailKit.Search;
using MimeKit;

namespace Orvane.Email.Clients.Imap
{
    public partial class ImapClient
    {
        // ---- messages: which ones ----------------------------------------------------------------------

        /// <summary>Messages named by sequence number (a list, or a range from First to Last), by unique id, or
        /// by a set the server found; resolved against the selected folder.</summary>
        private sealed class Target
        {
            internal IList<int> Numbers;
            internal int First, Last;
            internal IList<string> Ids;
            internal IList<UniqueId> Found;
            internal bool Single;
        }

        private static Target Seq(int sequenceNumber) =>
            new Target { Numbers = new[] { sequenceNumber }, Single = true };
        // One unique id: a set ("2:3", "1:*") names more than one and is refused like "1 2".
        private static Target Uid(string uniqueId) =>
            new Target { Ids = new[] { Number(Required(uniqueId, "uniqueId")).ToString() }, Single = true };

        private static Target SeqRange(int start, int end)
        {
            if (end < start)
                throw new OrvaneArgumentException($"The range {start}:{end} ends before it starts");
            return new Target { First = start, Last = end };
        }

        private static Target UidRange(string start, string end)
        {
            ulong first = Number(Required(start, "startUid")),
                last = end == "*" ? uint.MaxValue : Number(Required(end, "endUid"));
            if (last < first)
                throw new OrvaneArgumentException($"The range {start}:{end} ends before it starts");
            return new Target { Ids = new[] { $"{first}:{end}" } };
        }

        private static Target Seqs(IEnumerable<int> numbers) =>
            new Target { Numbers = Required(numbers, "sequenceSet").ToList() };
        private static Target Uids(IEnumerable<string> ids) =>
            new Target { Ids = Required(ids, "uidSet").Select(x => Required(x, "uidSet")).ToList() };

        /// <summary>Message informations name their messages by unique id where they have one.</summary>
        private static Target Infos(IEnumerable<ImapMessageInfo> infos)
        {
            var all = Required(infos, "messageInfoSet")
                .Select(i => i ?? throw new OrvaneArgumentNullException("messageInfoSet")).ToList();
            return all.All(i => !string.IsNullOrEmpty(i.UniqueId))
                ? new Target { Ids = all.Select(i => i.UniqueId).ToList() }
                : new Target { Numbers = all.Select(i => i.SequenceNumber).ToList() };
        }

        private static uint Number(string uid) =>
            uint.TryParse(uid, out uint n) && n > 0 ? n
                : throw new OrvaneArgumentException($"'{uid}' is not a unique id");

        /// <summary>The unique ids of the messages in the folder; a number the folder does not have is refused.
        /// A range of unique ids is what the server finds in it, kept as the set it sent.</summary>
        private static IList<UniqueId> Resolve(IMailFolder f, Target t)
        {
            if (t.Found != null)
                return t.Found;
            if (t.Ids != null)
            {
                if (t.Ids.All(x => !x.Contains(':')))
                    return t.Ids.Select(x => new UniqueId(Number(x))).ToList();
                return UidRuns.Concat(t.Ids.Select(x =>
                {
                    int colon = x.IndexOf(':');
                    if (colon < 0)
                        return UidRuns.Of(new[] { new UniqueId(Number(x)) });
                    uint first = Number(x[..colon]);
                    string end = x[(colon + 1)..];
                    var range = new UniqueIdRange(new UniqueId(first),
                        end == "*" ? UniqueId.MaxValue : new UniqueId(Number(end)));
                    return Within(f, f.Search(SearchQuery.Uids(range)), "SEARCH");
                })).Set();
            }
            if (t.Numbers == null)
                return Numbered(f, t.First, t.Last);
            foreach (int n in t.Numbers)
                if (n < 1 || n > f.Count)
                    throw NoNumber(f, n);
            return t.Numbers.Count == 0 ? Array.Empty<UniqueId>() : UidsOf(f, t.Numbers);
        }

        private static ImapException NoNumber(IMailFolder f, int n) =>
            new ImapException($"There is no message {n} in {f.FullName}, which holds {f.Count}");

        private const int NumbersAsked = 10000;    // the most sequence numbers asked for in one FETCH

        /// <summary>The unique ids of the messages numbered first to last, asked in steps, so that what is kept
        /// is what the server sends: the folder's count is its claim.</summary>
        private static IList<UniqueId> Numbered(IMailFolder f, int first, int last)
        {
            if (first < 1 || last > f.Count)
                throw NoNumber(f, first < 1 ? first : last);
            var ids = new List<UniqueId>();
            for (long n = first; n <= last; n += NumbersAsked)
                ids.AddRange(UidsOf(f, Enumerable.Range((int)n, (int)Math.Min(NumbersAsked, last - n + 1)).ToList()));
            return ids;
        }

        private static IList<UniqueId> UidsOf(IMailFolder f, IList<int> numbers)
        {
            var found = f.Fetch(numbers.Select(n => n - 1).ToList(), MessageSummaryItems.UniqueId)
                         .ToDictionary(s => s.Index + 1, s => s.UniqueId);
            return numbers.Select(n => found.TryGetValue(n, out UniqueId u) ? u
                : throw new ImapException($"The server gave no unique id for the message {n} " +
                    $"in {f.FullName}")).ToList();
        }

        /// <summary>A set of messages the server named in the folder (found, or not stored), kept as its runs;
        /// one of more messages than the folder holds cannot be true and is refused, naming both counts.</summary>
        private static UidRuns Within(IMailFolder f, IList<UniqueId> named, string command)
        {
            UidRuns ids = UidRuns.Of(named);
            if (ids.Count > f.Count)
                throw new ImapException($"{command} failed: the server's answer names {ids.Count:N0} messages " +
                    $"in {f.FullName}, which holds {f.Count:N0}");
            return ids;
        }

        /// <summary>Every message of the folder, asked by unique id (1:*): the wire library's form by sequence
        /// numbers makes room for as many answers as the folder's count claims.</summary>
        private static IList<IMessageSummary> Every(IMailFolder f, IFetchRequest request) =>
            f.Count == 0 ? Array.Empty<IMessageSummary>() : f.Fetch(UniqueIdRange.All, request);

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
                UidRuns unchanged = Within(f, f.Store(ids, request), "STORE");
                if (modificationSequence.HasValue && unchanged.Count > 0)
                    throw new ImapException($"STORE UNCHANGEDSINCE {modificationSequence}: {unchanged} changed since");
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
                var target = Folder(OpenSession, Required(folderName, "folderName"));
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
                var target = Folder(OpenSession, Required(folderName, "folderName"));
                var ids = t.Single ? new[] { Held(f, t) } : Resolve(f, t);
                if (ids.Count == 0)
                    return null;
                UniqueIdMap map;
                if (OpenSession.Capabilities.HasFlag(ImapCapabilities.Move))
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

        /// <summary>The messages named, in order; unique ids the folder does not hold are refused, all of them
        /// named, before any is fetched.</summary>
        private IList<MailMessage> FetchAll(Target t) => Run("FETCH", f =>
        {
            var all = new MailMessageCollection();
            var ids = Resolve(f, t);
            if (t.Ids != null && ids.Count > 0)
            {
                // The ids named one by one must be held; a range holds what the server found in it.
                UidRuns held = Within(f, f.Search(SearchQuery.Uids(ids)), "SEARCH");
                var missing = t.Ids.Where(x => !x.Contains(':')).Select(x => new UniqueId(Number(x)))
                               .Where(u => !held.Contains(u.Id)).Distinct().OrderBy(u => u.Id).ToList();
                if (missing.Count > 0)
                    throw new ImapException(missing.Count == 1
                        ? $"There is no message with the unique id {missing[0]} in {f.FullName}"
                        : $"There are no messages with the unique ids {Listed(missing)} in {f.FullName}");
            }
            if (f is ImapFolder folder && ids.Distinct().Count() == ids.Count)
                ReadAll(folder, ids, t.Numbers, all);
            else
                for (int i = 0; i < ids.Count; i++)
                    all.Add(Read(f, ids[i], t.Numbers?[i]));
            return (IList<MailMessage>)all;
        });

        private const int FetchBatch = 100;

        /// <summary>The messages of ids (each once) into all, in order, as <see cref="Read"/> reads each, but
        /// fetched a batch a command, so that a folder's messages cost a round trip a batch rather than one a
        /// message; each is parsed as it arrives. What fails is held until the answer is read whole, so the
        /// session stays in step, and the first failure in order is refused as Read refuses it.</summary>
        private static void ReadAll(ImapFolder f, IList<UniqueId> ids, IList<int> numbers, MailMessageCollection all)
        {
            var read = new Dictionary<UniqueId, MailMessage>();
            var failed = new Dictionary<UniqueId, Exception>();
            for (int start = 0; start < ids.Count; start += FetchBatch)
            {
                var batch = new List<UniqueId>();
                for (int i = start; i < Math.Min(ids.Count, start + FetchBatch); i++)
                    batch.Add(ids[i]);
                f.GetStreams(batch, (_, _, uid, stream) =>
                {
                    try
                    {
                        read[uid] = ClientSession.Received(stream);
                    }
                    catch (Exception e)
                    {
                        failed[uid] = e;
                    }
                });
            }
            for (int i = 0; i < ids.Count; i++)
            {
                if (failed.TryGetValue(ids[i], out Exception e))
                {
                    if (e is FormatException)
                        throw new ImapException(
                            $"The message {Which(ids[i], numbers?[i])} in {f.FullName} " +
                            $"could not be read: {e.Message}", e);
                    System.Runtime.ExceptionServices.ExceptionDispatchInfo.Throw(e);
                }
                if (!read.TryGetValue(ids[i], out MailMessage m))
                    throw NotReturned(f, ids[i], numbers?[i], null);
                all.Add(m);
            }
        }

        /// <summary>Unique ids for a failure: the first twenty, and how many more.</summary>
        private static string Listed(IList<UniqueId> ids) =>
            string.Join(", ", ids.Take(20)) + (ids.Count > 20 ? $" and {ids.Count - 20} more" : "");

        /// <summary>One message fetched and parsed; one the library cannot parse is refused naming it (its
        /// number when asked by number), the session left as it was; so is one the server does not return
        /// (expunged meanwhile, or left out of the answer).</summary>
        private static MailMessage Read(IMailFolder f, UniqueId id, int? number)
        {
            try
            {
                using Stream raw = f.GetStream(id);
                return ClientSession.Received(raw);
            }
            catch (FormatException e)
            {
                throw new ImapException($"The message {Which(id, number)} in {f.FullName} " +
                    $"could not be read: {e.Message}", e);
            }
            catch (MessageNotFoundException e)
            {
                throw NotReturned(f, id, number, e);
            }
        }

        private static string Which(UniqueId id, int? number) =>
            number.HasValue ? $"{number} (unique id {id})" : $"with the unique id {id}";

        private static ImapException NotReturned(IMailFolder f, UniqueId id, int? number, Exception e) =>
            new ImapException($"The server returned no message {Which(id, number)} in {f.FullName}", e);

        private Attachment FetchAttachment(Target t, string name)
        {
            MailMessage m = Fetch(t, false);
            return m.Attachments.FirstOrDefault(a => a.Name == name)
                   ?? throw new ImapException($"The message has no attachment named '{name}'");
        }

        private void Save(Target t, Stream output)
        {
            Required(output, "resultStream");
            // The fetched message is whole in memory; written out after the step, so a failure of the
            // output (a full disk) is the output's own and leaves the session as it was.
            using Stream raw = Run("FETCH", f =>
            {
                UniqueId id = Held(f, t);
                try
                {
                    return f.GetStream(id);
                }
                catch (MessageNotFoundException e)
                {
                    throw NotReturned(f, id, t.Numbers?[0], e);
                }
            });
            raw.CopyTo(output);
        }

        private void Save(Target t, string fileName)
        {
            using var file = Files.Create(Required(fileName, "fileName"));
            Save(t, file);
        }

        /// <summary>Appends to the folder named, else to the selected one (as every step on it, selected again
        /// in a new session or refused naming it).</summary>
        private string Append(string folderName, MimeMessage message)
        {
            var request = new AppendRequest(message, MessageFlags.None);
            return folderName != null
                ? Session("APPEND", s => Folder(s, folderName).Append(request)?.ToString())
                : Run("APPEND", f => f.Append(request)?.ToString());
        }

        private string AppendOne(string folderName, MimeMessage message)
        {
            try
            {
                return Append(folderName, message);
            }
            catch (ImapException e) when (_wire.LastDrop != null)
            {
                throw new ImapException(ClientSession.More(e.Message,
                    "; the message may have been stored, its answer lost (look before appending it again)"), e);
            }
        }

        /// <summary>Appends each message; those the server refuses are reported, the others kept. A message
        /// whose APPEND lost the connection under way may have been stored: the call stops there, naming
        /// what was stored, that message and those not sent, since none of them is known not to be.</summary>
        private AppendMessagesResult AppendAll(string folderName, IEnumerable<MailMessage> messages)
        {
            var all = Required(messages, "messages").ToList();
            if (all.Any(m => m == null))
                throw new OrvaneArgumentNullException("messages");
            var mimes = all.Select(ClientSession.ToMime).ToList();
            var outcome = new BatchOutcome(mimes.Select(ClientSession.MessageId), "stored", "appending");
            var result = new AppendMessagesResult();
            for (int i = 0; i < all.Count; i++)
            {
                try
                {
                    Append(folderName, mimes[i]);
                    outcome.Through(i);
                }
                catch (ImapException e) when (_wire.LastDrop is Exception cut)
                {
                    throw new ImapException($"APPEND failed: {outcome.Stopped(i, $"the connection was lost ({ClientSession.Words(cut).TrimEnd('.')})", true)}", e);
                }
                catch (ImapException e)
                {
                    outcome.Refused(i, e.Message);
                    result.NotHandled.Add(all[i]);
                }
            }
            return result;
        }

        // ---- listing ------------------------------------------------------------------------------------

        private ImapMessageInfoCollection List(string folderName, Target t, long? changedSince, bool recursively,
                                               IEnumerable<string> extraFields,
                                               ImapListFields fields = ImapListFields.Main,
                                               int max = int.MaxValue)
        {
            var extra = extraFields?.ToList();
            return Run("FETCH", f =>
            {
                var all = new ImapMessageInfoCollection();
                var folders = new List<IMailFolder> { folderName == null ? f : Folder(OpenSession, folderName) };
                if (recursively)
                    folders.AddRange(Descendants(OpenSession, folders[0]));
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
            IList<IMessageSummary> found = t == null ? Every(f, request) : f.Fetch(Resolve(f, t), request);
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
                ModificationSequence = (long)(s.ModSeq ?? 0),   // at most 2^63 - 1: the reply bounds refuse more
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
                throw new OrvaneArgumentOutOfRangeException("A page holds at least one message " +
                    "and starts at page 0 or later");
            return Run("FETCH", f =>
            {
                IMailFolder x = settings?.FolderName != null ? Folder(OpenSession, settings.FolderName) : f;
                var page = new ImapPageInfo { ItemsPerPage = itemsPerPage, PageOffset = pageOffset };
                InFolder(x, () =>
                {
                    int total = x.Count;
                    long first = (long)pageOffset * itemsPerPage;
                    bool ascending = settings == null || settings.AscendingSorting;
                    // The page's numbers, counted from the oldest or the newest message.
                    long from = ascending ? first + 1 : total - first - itemsPerPage + 1, to = from + itemsPerPage - 1;
                    from = Math.Max(from, 1);
                    to = Math.Min(to, total);
                    var items = from > to ? new List<ImapMessageInfo>()
                        : Summaries(x, new Target { First = (int)from, Last = (int)to }, null, null,
                            ImapListFields.Main, int.MaxValue);
                    if (!ascending)
                        items.Reverse();
                    page.Items.AddRange(items);
                    page.TotalCount = total;
                    page.AbsoluteOffset = (int)Math.Min(first, int.MaxValue);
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
                all.Add(new ImapAttachmentInfo
                {
                    Name = part.FileName,
                    MediaType = part.ContentType.MimeType,
                    Size = part.Octets
                });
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
                var algorithms = OpenSession.ThreadingAlgorithms;
                string wanted = (conditions as ThreadSearchConditions)?.Algorithm;
                ThreadingAlgorithm algorithm = algorithms.FirstOrDefault();
                if (algorithms.Count == 0)
                    throw Unsupported("THREAD");
                if (!string.IsNullOrEmpty(wanted))
                {
                    var match = algorithms
                        .Where(a => Algorithm(a).Equals(wanted, StringComparison.OrdinalIgnoreCase)).ToList();
                    if (match.Count == 0)
                        throw Unsupported($"The threading algorithm {wanted}");
                    algorithm = match[0];
                }
                var numbers = Numbers(f);
                return f.Thread(algorithm, Query(conditions)).Select(x => Node(x, conditions.UseUId, numbers)).ToList();
            });
        }

        private static string Algorithm(ThreadingAlgorithm a) =>
            a == ThreadingAlgorithm.OrderedSubject ? "ORDEREDSUBJECT" : "REFERENCES";

        // A thread is walked without recursion: a chain of replies is as deep as it is long.
        private static MessageThreadResult Node(MessageThread top, bool useUid, Dictionary<UniqueId, int> numbers)
        {
            MessageThreadResult Made(MessageThread x) => new MessageThreadResult
            {
                UseUId = useUid,
                UniqueId = x.UniqueId?.ToString(),
                SequenceNumber = x.UniqueId.HasValue && numbers.TryGetValue(x.UniqueId.Value, out int n) ? n : 0,
            };
            MessageThreadResult root = Made(top);
            var open = new Stack<(MessageThread Thread, MessageThreadResult Node)>();
            open.Push((top, root));
            while (open.Count > 0)
            {
                var (x, node) = open.Pop();
                foreach (MessageThread child in x.Children)
                {
                    MessageThreadResult made = Made(child);
                    node.ChildMessages.Add(made);
                    open.Push((child, made));
                }
            }
            return root;
        }

        private static Dictionary<UniqueId, int> Numbers(IMailFolder f)
        {
            var numbers = new Dictionary<UniqueId, int>();
            foreach (IMessageSummary s in Every(f, new FetchRequest(MessageSummaryItems.UniqueId)))
                numbers[s.UniqueId] = s.Index + 1;      // a unique id the server gives twice is one message
            return numbers;
        }

        private List<MessageThreadResult> Sort(SortConditions conditions) => Run("SORT", f =>
        {
            if (!OpenSession.Capabilities.HasFlag(ImapCapabilities.Sort))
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
            UidRuns sorted = Within(f, f.Sort(Query(conditions), order), "SORT");
            // The messages the folder lists, in the order sorted: a result is made for each that is there.
            return sorted.InOrder(Numbers(f), x => x.Key.Id)
                         .Select(x => new MessageThreadResult
                         {
                             UseUId = conditions.UseUId, UniqueId = x.Key.ToString(),
                             SequenceNumber = x.Value
                         })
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
    }
}
