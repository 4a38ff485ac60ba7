// The MAPI task over the item's property store: its dates, efforts, state and people are named
// properties of the task property set (the reminder ones of the common set), its priority is the
// importance. Tasks are saved in the container file as messages of the task class and come back
// through a message's item conversion; a vTodo text is read by hand.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;

namespace Orvane.Email.Mapi
{
    public partial class MapiTask
    {
        internal const string TaskClass = "IPM.Task";

        private static readonly Guid TaskSet = new("00062003-0000-0000-c000-000000000046");
        private const int Int = 0x0003, Double = 0x0005, Bool = 0x000B, Time = 0x0040, Text = 0x001F, Binary = 0x0102;
        // Ids in the task set.
        internal const int StatusId = 0x8101, PercentId = 0x8102, StartId = 0x8104, DueId = 0x8105,
            CompleteId = 0x811C, DateCompletedId = 0x810F, ActualEffortId = 0x8110, EstimatedEffortId = 0x8111,
            StateId = 0x8113, LastUpdateId = 0x8115, HistoryId = 0x811A, OwnerId = 0x811F, DelegatorId = 0x8121,
            LastUserId = 0x8122, LastAssignerId = 0x8124, LastDelegateId = 0x8125, OwnershipId = 0x8129,
            AcceptanceId = 0x812A, ModeId = 0x8518, RecurrenceId = 0x8116, RecurringId = 0x8126;
        // Ids in the common set.
        private const int ReminderTimeId = 0x8502, ReminderSetId = 0x8503, ReminderFileId = 0x851F;

        public MapiTask()
        {
            MessageClass = TaskClass;
            this.SetValue(ModelTags.StoreSupportMask, ModelTags.StoreUnicodeOk);
        }

        public MapiTask(string subject, string body, DateTime startDate, DateTime dueDate) : this()
        {
            Subject = subject;
            Body = body;
            StartDate = startDate;
            DueDate = dueDate;
        }

        // A task read back from the container: the store is filled by the reader.
        internal MapiTask(bool restored) { }

        // The task that a message of the task class holds.
        internal static MapiTask FromMessage(MapiMessage message) =>
            MapiBags.Restore(MapiBags.Bag(message, false), new MapiTask(true));

        // ---- the store ---------------------------------------------------------------------------

        private object Get(Guid set, int id, int type) => this.NamedValue(set, id, null, type);

        private void Put(Guid set, int id, int type, object value) => this.SetNamedValue(set, id, null, type, value);

        internal object TaskValue(int id, int type) => Get(TaskSet, id, type);

        internal void SetTaskValue(int id, int type, object value) => Put(TaskSet, id, type, value);

        private int IntValue(int id) => Get(TaskSet, id, Int) is int i ? i : 0;

        // An absent date reads as the smallest date; setting that date removes it.
        private DateTime DateValue(Guid set, int id) => Get(set, id, Time) is DateTime d ? d : DateTime.MinValue;

        private void SetDate(Guid set, int id, DateTime value)
            => Put(set, id, Time, value == DateTime.MinValue ? null : value);

        private static int InRange(int value, int low, int high, string name) => value >= low && value <= high ? value
            : throw new ArgumentOutOfRangeException(name, value, $"{name} must be from {low} to {high}");

        // ---- saving and reading ------------------------------------------------------------------

        public void Save(Stream stream, TaskSaveFormat saveFormat)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            PropertyBagFile.Write(Bag(saveFormat), stream);
        }

        public void Save(string filePath, TaskSaveFormat saveFormat)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            PropertyBagFile.Write(Bag(saveFormat), filePath);
        }

        private PropertyBag Bag(TaskSaveFormat format) => format == TaskSaveFormat.Msg
            ? MapiBags.Bag(this, false)
            : throw new NotSupportedException($"task save format {(int)format} is not supported");

        public static MapiTask FromVTodo(string filePath) => FromVTodo(filePath, true);

        public static MapiTask FromVTodo(string filePath, bool detectEncoding)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            using var f = Files.OpenRead(filePath);
            return FromVTodo(f, detectEncoding);
        }

        public static MapiTask FromVTodo(Stream stream) => FromVTodo(stream, true);

        // Without detection the text is UTF-8 whatever mark it starts with.
        public static MapiTask FromVTodo(Stream stream, bool detectEncoding)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            using var reader = new StreamReader(stream, new UTF8Encoding(false), detectEncoding, 4096, leaveOpen: true);
            return VTodo.Read(reader.ReadToEnd());
        }

        // ---- properties --------------------------------------------------------------------------

        // Kept as the fraction done, as the store has it.
        public int PercentComplete
        {
            get => Get(TaskSet, PercentId, Double) is double d ? (int)Math.Round(d * 100) : 0;
            set => Put(TaskSet, PercentId, Double, InRange(value, 0, 100, nameof(PercentComplete)) / 100.0);
        }

        // Minutes.
        public int ActualEffort
        {
            get => IntValue(ActualEffortId);
            set => Put(TaskSet, ActualEffortId, Int, InRange(value, 0, int.MaxValue, nameof(ActualEffort)));
        }

        public int EstimatedEffort
        {
            get => IntValue(EstimatedEffortId);
            set => Put(TaskSet, EstimatedEffortId, Int, InRange(value, 0, int.MaxValue, nameof(EstimatedEffort)));
        }

        public DateTime DueDate
        {
            get => DateValue(TaskSet, DueId);
            set => SetDate(TaskSet, DueId, value);
        }

        public DateTime StartDate
        {
            get => DateValue(TaskSet, StartId);
            set => SetDate(TaskSet, StartId, value);
        }

        public DateTime DateCompleted
        {
            get => DateValue(TaskSet, DateCompletedId);
            set => SetDate(TaskSet, DateCompletedId, value);
        }

        public DateTime LastUpdate
        {
            get => DateValue(TaskSet, LastUpdateId);
            set => SetDate(TaskSet, LastUpdateId, value);
        }

        public MapiTaskHistory History
        {
            get => PropertyStoreAccess.Member<MapiTaskHistory>(IntValue(HistoryId), "history");
            set => Put(TaskSet, HistoryId, Int, (int)value);
        }

        // The pattern a task hands out is its own: a change made in it is in the store when the task
        // is written (its binary recurrence property, and the flag that it recurs).
        private HeldPart<MapiCalendarRecurrencePattern> _recurrence;

        public MapiCalendarRecurrencePattern Recurrence
        {
            get => _recurrence.Get(() => TaskValue(RecurrenceId, Binary) is byte[] blob
                                             ? RecurrenceBlob.WithUtcEnd(RecurrenceBlob.Read(blob),
                                                 Properties.Flag(UtcEndField)) : null,
                                   RecurrenceForm);
            set
            {
                RecurrenceForm(value);  // refused before it is the task's
                _recurrence.Set(value);
                Store();
            }
        }

        // The pattern's end is an instant (an UNTIL in UTC), where MAPI's pattern holds a date and time of no zone.
        private static ContactField UtcEndField => ContactField.Own("Task.RecurrenceEndUtc", ContactField.Boolean);

        // A task has no text beside its pattern: one standing for an appointment's rule with parts the
        // pattern cannot hold is refused. The form ends with whether its end is in UTC, which the
        // pattern's bytes do not say.
        private static byte[] RecurrenceForm(MapiCalendarRecurrencePattern p)
        {
            if (p == null)
                return null;
            p.Rule?.Held("a task");
            return [.. RecurrenceBlob.Write(p), RecurrenceBlob.UtcEnd(p) ? (byte)1 : (byte)0];
        }

        // The assigner a task hands out is its own too, written with the task as it stands then.
        private MapiElectronicAddress _assigner;
        private bool _assignerOut;

        internal MapiElectronicAddress Assigner
        {
            get
            {
                if (!_assignerOut)
                    (_assigner, _assignerOut) = (MapiTaskUsers.AssignerOf(this), true);
                return _assigner;
            }
            set
            {
                (_assigner, _assignerOut) = (value, true);
                Store();
            }
        }

        internal override void Store()
        {
            if (_recurrence.Changed(RecurrenceForm))
            {
                SetTaskValue(RecurrenceId, Binary,
                    _recurrence.Value == null ? null : RecurrenceBlob.Write(_recurrence.Value));
                UtcEndField.Write(Properties, RecurrenceBlob.UtcEnd(_recurrence.Value) ? true : null);
                SetTaskValue(RecurringId, Bool, _recurrence.Value == null ? null : true);
            }
            if (_assignerOut)
                MapiTaskUsers.SetAssigner(this, _assigner);
        }

        // A view over this task's people (empty while it has none); setting copies the values in.
        public MapiTaskUsers Users
        {
            get => new MapiTaskUsers(this);
            set => MapiTaskUsers.CopyInto(this, value);
        }

        // Completion goes with the status, as the flags tell it.
        public MapiTaskStatus Status
        {
            get => PropertyStoreAccess.Member<MapiTaskStatus>(IntValue(StatusId), "status");
            set
            {
                Put(TaskSet, StatusId, Int, (int)value);
                Put(TaskSet, CompleteId, Bool, value == MapiTaskStatus.Complete);
            }
        }

        public MapiTaskMode Mode
        {
            get => PropertyStoreAccess.Member<MapiTaskMode>(Get(ModelTags.Common, ModeId, Int) is int i ? i : 0,
                "mode");
            set => Put(ModelTags.Common, ModeId, Int, (int)value);
        }

        // A task nobody assigned is the default state.
        public MapiTaskState State
        {
            get => PropertyStoreAccess.Member<MapiTaskState>(Get(TaskSet, StateId, Int) is int i
                ? i : (int)MapiTaskState.NotAssigned, "state");
            set => Put(TaskSet, StateId, Int, (int)value);
        }

        // The importance of the item: low, normal and high are 0, 1 and 2.
        public MapiTaskPriority Priority
        {
            get => PropertyStoreAccess.Member<MapiTaskPriority>((this.IntOf(ModelTags.Importance) ?? 1) - 1L,
                "priority");
            set => this.SetValue(ModelTags.Importance, (int)value + 1);
        }

        public MapiTaskAcceptanceState AcceptanceState
        {
            get => PropertyStoreAccess.Member<MapiTaskAcceptanceState>(IntValue(AcceptanceId), "acceptance state");
            set => Put(TaskSet, AcceptanceId, Int, (int)value);
        }

        public MapiTaskFlags Flags
        {
            get
            {
                MapiTaskFlags f = 0;
                if (Get(TaskSet, CompleteId, Bool) is true)
                    f |= MapiTaskFlags.Complete;
                if (AcceptanceState == MapiTaskAcceptanceState.Accepted)
                    f |= MapiTaskFlags.Accepted;
                return f;
            }
        }

        public DateTime ReminderTime
        {
            get => DateValue(ModelTags.Common, ReminderTimeId);
            set => SetDate(ModelTags.Common, ReminderTimeId, value);
        }

        public bool ReminderSet
        {
            get => Get(ModelTags.Common, ReminderSetId, Bool) is true;
            set => Put(ModelTags.Common, ReminderSetId, Bool, value);
        }

        public string ReminderFileParameter
        {
            get => Get(ModelTags.Common, ReminderFileId, Text) as string;
            set => Put(ModelTags.Common, ReminderFileId, Text, value);
        }

        // The item's own attachments, reached through the task.
        public new MapiAttachmentCollection Attachments => base.Attachments;
    }

    /// <summary>The people of a task: a view over a task's store, or values of its own until it is given to
    /// one.</summary>
    public partial class MapiTaskUsers
    {
        private static readonly int[] TextIds =
            { MapiTask.LastAssignerId, MapiTask.DelegatorId, MapiTask.LastUserId, MapiTask.LastDelegateId,
                MapiTask.OwnerId };
        private const int Int = 0x0003, Text = 0x001F;

        private readonly MapiTask _task;
        private readonly Dictionary<int, object> _own = new();
        private readonly MapiRecipientCollection _attendees;

        public MapiTaskUsers() => _attendees = new MapiRecipientCollection();

        internal MapiTaskUsers(MapiTask task)
        {
            _task = task;
            _attendees = task.Recipients;
        }

        internal static bool HasAny(MapiTask task)
        {
            if (task.Recipients.Count > 0 || task.TaskValue(MapiTask.OwnershipId, Int) != null || task.Assigner != null)
                return true;
            foreach (int id in TextIds)
                if (task.TaskValue(id, Text) != null)
                    return true;
            return false;
        }

        // Null clears the task's people.
        internal static void CopyInto(MapiTask task, MapiTaskUsers users)
        {
            foreach (int id in TextIds)
                task.SetTaskValue(id, Text, users?.Value(id, Text));
            task.SetTaskValue(MapiTask.OwnershipId, Int, users?.Value(MapiTask.OwnershipId, Int));
            // A task's attendees and assigner are its own: another's are copied, not shared.
            if (users == null || users._task != task)
            {
                task.Assigner = users?.Assigner?.Copy();
                task.Recipients = MapiBags.Copies(users?._attendees);
            }
        }

        private object Value(int id, int type)
            => _task != null ? _task.TaskValue(id, type) : _own.GetValueOrDefault(id);

        private void Set(int id, int type, object value)
        {
            if (_task != null)
                _task.SetTaskValue(id, type, value);
            else if (value == null)
                _own.Remove(id);
            else
                _own[id] = value;
        }

        public MapiRecipientCollection Attendees => _attendees;

        // The one who assigned the task, as fields of the model's own on the task: the address handed
        // out is the task's.
        private MapiElectronicAddress _assigner;

        public MapiElectronicAddress Assigner
        {
            get => _task != null ? _task.Assigner : _assigner;
            set
            {
                if (_task != null)
                    _task.Assigner = value;
                else
                    _assigner = value;
            }
        }

        private static readonly (string Name, Func<MapiElectronicAddress, string> Get,
            Action<MapiElectronicAddress, string> Set)[] AssignerFields =
        {
            ("Task.Assigner.DisplayName", a => a.DisplayName, (a, v) => a.DisplayName = v),
            ("Task.Assigner.OriginalDisplayName", a => a.OriginalDisplayName, (a, v) => a.OriginalDisplayName = v),
            ("Task.Assigner.AddressType", a => a.AddressType, (a, v) => a.AddressType = v),
            ("Task.Assigner.EmailAddress", a => a.EmailAddress, (a, v) => a.EmailAddress = v),
            ("Task.Assigner.FaxNumber", a => a.FaxNumber, (a, v) => a.FaxNumber = v),
        };

        internal static MapiElectronicAddress AssignerOf(MapiTask task)
        {
            MapiElectronicAddress a = null;
            foreach (var (name, _, set) in AssignerFields)
                if (task.NamedValue(MapiPropertyCollection.DefaultPropertySet, -1, name, Text) is string v)
                    set(a ??= new MapiElectronicAddress(), v);
            return a;
        }

        internal static void SetAssigner(MapiTask task, MapiElectronicAddress a)
        {
            foreach (var (name, get, _) in AssignerFields)
                task.SetNamedValue(MapiPropertyCollection.DefaultPropertySet, -1, name, Text,
                    a == null ? null : get(a));
        }

        public string LastAssigner
        {
            get => Value(MapiTask.LastAssignerId, Text) as string;
            set => Set(MapiTask.LastAssignerId, Text, value);
        }

        public string Delegator
        {
            get => Value(MapiTask.DelegatorId, Text) as string;
            set => Set(MapiTask.DelegatorId, Text, value);
        }

        public string LastUser
        {
            get => Value(MapiTask.LastUserId, Text) as string;
            set => Set(MapiTask.LastUserId, Text, value);
        }

        public string LastDelegate
        {
            get => Value(MapiTask.LastDelegateId, Text) as string;
            set => Set(MapiTask.LastDelegateId, Text, value);
        }

        public string Owner
        {
            get => Value(MapiTask.OwnerId, Text) as string;
            set => Set(MapiTask.OwnerId, Text, value);
        }

        public MapiTaskOwnership Ownership
        {
            get => PropertyStoreAccess.Member<MapiTaskOwnership>(Value(MapiTask.OwnershipId, Int) is int i ? i : 0,
                "ownership");
            set => Set(MapiTask.OwnershipId, Int, (int)value);
        }
    }

    /// <summary>The MAPI kind of contact save options: saving a contact as a message.</summary>
    public class MapiContactSaveOptions : ContactSaveOptions
    {
        public MapiContactSaveOptions() : base(ContactSaveFormat.Msg) { }

        public static MapiContactSaveOptions Default => new MapiContactSaveOptions();

        // Options without settings of their own: every such object is the same value.
        public override bool Equals(object obj) => obj is MapiContactSaveOptions;
        public override int GetHashCode() => (int)ContactSaveFormat.Msg;
    }

    /// <summary>The one task of a vTodo text (an iCalendar VTODO component).</summary>
    internal static class VTodo
    {
        public static MapiTask Read(string text)
        {
            var task = new MapiTask();
            bool inside = false, seen = false;
            int nested = 0;  // components within the VTODO (a VALARM): their lines are theirs
            foreach (string line in Unfold(text))
            {
                int colon = line.IndexOf(':');
                if (colon < 0)
                    continue;
                string head = line.Substring(0, colon), value = line.Substring(colon + 1);
                int semi = head.IndexOf(';');
                string name = (semi < 0 ? head : head.Substring(0, semi)).ToUpperInvariant();
                if (name == "BEGIN" && value.Trim().Equals("VTODO", StringComparison.OrdinalIgnoreCase))
                {
                    if (seen)
                        break;
                    inside = seen = true;
                    continue;
                }
                if (name == "END" && value.Trim().Equals("VTODO", StringComparison.OrdinalIgnoreCase))
                {
                    inside = false;
                    continue;
                }
                if (!inside)
                    continue;
                if (name == "BEGIN" || name == "END")
                {
                    nested += name == "BEGIN" ? 1 : -1;
                    continue;
                }
                if (nested > 0)
                    continue;
                switch (name)
                {
                    case "SUMMARY": task.Subject = Unescape(value); break;
                    case "DESCRIPTION": task.Body = Unescape(value); break;
                    case "DTSTART": task.StartDate = Date(value); break;
                    case "DUE": task.DueDate = Date(value); break;
                    case "COMPLETED": task.DateCompleted = Date(value); break;
                    case "LAST-MODIFIED": task.LastUpdate = Date(value); break;
                    case "PERCENT-COMPLETE": task.PercentComplete = Number(value, name); break;
                    case "STATUS": task.Status = StatusOf(value.Trim()); break;
                    case "PRIORITY":
                        int p = Number(value, name);
                        task.Priority = p == 0 || p == 5 ? MapiTaskPriority.Normal
                                      : p < 5 ? MapiTaskPriority.High : MapiTaskPriority.Low;
                        break;
                }
            }
            if (!seen)
                throw new InvalidDataException("the vTodo source holds no VTODO component");
            Unchanged(text);
            return task;
        }

        // A task whose instances the text changes (VTODOs of its UID with a RECURRENCE-ID) is refused, naming the
        // first such instance: a MAPI task holds one VTODO and none of its changed instances.
        private static void Unchanged(string text)
        {
            var todos = new List<(string Uid, string Instance)>();
            int depth = 0;
            (string Uid, string Instance)? open = null;
            foreach (string line in Unfold(text))
            {
                int colon = line.IndexOf(':');
                if (colon < 0)
                    continue;
                string head = line.Substring(0, colon), value = line.Substring(colon + 1).Trim();
                int semi = head.IndexOf(';');
                string name = (semi < 0 ? head : head.Substring(0, semi)).Trim().ToUpperInvariant();
                bool todo = value.Equals("VTODO", StringComparison.OrdinalIgnoreCase);
                if (name == "BEGIN" && todo && open == null)
                    (open, depth) = ((null, null), 0);
                else if (name == "END" && todo && open != null && depth == 0)
                    (todos, open) = (todos.Append(open.Value).ToList(), null);
                else if (open != null && name is "BEGIN" or "END")
                    depth += name == "BEGIN" ? 1 : -1;
                else if (open != null && depth == 0 && name == "UID")
                    open = (value, open.Value.Instance);
                else if (open != null && depth == 0 && name == "RECURRENCE-ID")
                    open = (open.Value.Uid, line.TrimEnd('\r'));
            }
            foreach (var t in todos)
                if (t.Instance != null && t.Uid != null && todos.Count(x => x.Uid == t.Uid) > 1)
                    throw new InvalidDataException(
                        $"the vTodo source changes an instance of the task '{t.Uid}' ({t.Instance}), which a MAPI task "
                        + "cannot hold: it holds the one task alone");
        }

        private static IEnumerable<string> Unfold(string text)
        {
            var current = new StringBuilder();
            foreach (string raw in text.Replace("\r\n", "\n").Split('\n'))
            {
                if (raw.Length > 0 && (raw[0] == ' ' || raw[0] == '\t'))
                {
                    current.Append(raw, 1, raw.Length - 1);
                    continue;
                }
                if (current.Length > 0)
                    yield return current.ToString();
                current.Clear().Append(raw);
            }
            if (current.Length > 0)
                yield return current.ToString();
        }

        private static string Unescape(string v)
        {
            var s = new StringBuilder(v.Length);
            for (int i = 0; i < v.Length; i++)
            {
                if (v[i] == '\\' && i + 1 < v.Length)
                {
                    char c = v[++i];
                    s.Append(c == 'n' || c == 'N' ? '\n' : c);
                }
                else
                    s.Append(v[i]);
            }
            return s.ToString();
        }

        private static int Number(string v, string name) =>
            int.TryParse(v.Trim(), NumberStyles.Integer, CultureInfo.InvariantCulture, out int n)
                ? n : throw new InvalidDataException($"the vTodo {name} '{v}' is no number");

        // A date, a floating date-time or a UTC one ("Z").
        private static DateTime Date(string v)
        {
            v = v.Trim();
            string[] forms = { "yyyyMMdd'T'HHmmss'Z'", "yyyyMMdd'T'HHmmss", "yyyyMMdd" };
            if (DateTime.TryParseExact(v, forms, CultureInfo.InvariantCulture, DateTimeStyles.None, out DateTime d))
                return v.EndsWith("Z", StringComparison.Ordinal) ? DateTime.SpecifyKind(d, DateTimeKind.Utc) : d;
            throw new InvalidDataException($"the vTodo date '{v}' is not readable");
        }

        private static MapiTaskStatus StatusOf(string v) => v.ToUpperInvariant() switch
        {
            "NEEDS-ACTION" => MapiTaskStatus.NotStarted,
            "IN-PROCESS" => MapiTaskStatus.InProgress,
            "COMPLETED" => MapiTaskStatus.Complete,
            "CANCELLED" => MapiTaskStatus.Deferred,
            _ => throw new InvalidDataException($"the vTodo status '{v}' is not known"),
        };
    }
}
