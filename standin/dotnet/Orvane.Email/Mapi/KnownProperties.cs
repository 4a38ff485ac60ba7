using System;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Mapi
{
    // ---- the well-known property sets ---------------------------------------------------------------

    public static class KnownPropertySets
    {
        private static readonly Dictionary<string, Guid> s_sets = new()
        {
            ["Meeting"] = new Guid("6ED8DA90-450B-101B-98DA-00AA003F1305"),
            ["Appointment"] = new Guid("00062002-0000-0000-C000-000000000046"),
            ["Common"] = new Guid("00062008-0000-0000-C000-000000000046"),
            ["PublicStrings"] = new Guid("00020329-0000-0000-C000-000000000046"),
            ["Address"] = new Guid("00062004-0000-0000-C000-000000000046"),
            ["InternetHeaders"] = new Guid("00020386-0000-0000-C000-000000000046"),
            ["CalendarAssistant"] = new Guid("11000E07-B51B-40D6-AF21-CAA85EDAB1D0"),
            ["UnifiedMessaging"] = new Guid("4442858E-A9E3-4E80-B900-317A210CC15B"),
            ["Task"] = new Guid("00062003-0000-0000-C000-000000000046"),
            ["Sharing"] = new Guid("00062040-0000-0000-C000-000000000046"),
            ["Log"] = new Guid("0006200A-0000-0000-C000-000000000046"),
            ["Messaging"] = new Guid("41F28F13-83F4-4114-A584-EEDB5A6B0BFF"),
            ["Note"] = new Guid("0006200E-0000-0000-C000-000000000046"),
            ["PostRss"] = new Guid("00062041-0000-0000-C000-000000000046"),
            ["Mapi"] = new Guid("00020328-0000-0000-C000-000000000046"),
            ["AirSync"] = new Guid("71035549-0739-4DCB-9163-00F0580DBBDF"),
            ["Entities"] = new Guid("23239608-685D-4732-9C55-4C95CB4E8E33"),
            ["Attachment"] = new Guid("96357F7F-59E1-47D0-99A7-46515C183B54"),
        };

        public static Guid Get(string name) => s_sets[name];
        public static Guid Meeting => s_sets["Meeting"];
        public static Guid Appointment => s_sets["Appointment"];
        public static Guid Common => s_sets["Common"];
        public static Guid PublicStrings => s_sets["PublicStrings"];
        public static Guid Address => s_sets["Address"];
        public static Guid InternetHeaders => s_sets["InternetHeaders"];
        public static Guid Task => s_sets["Task"];
        public static Guid Log => s_sets["Log"];
        public static Guid Attachment => s_sets["Attachment"];

        internal static Guid Row(int row) => s_sets[KnownPropertySetsRows.Net[row]];
    }

    // ---- the property-tag table: standard tags where the store uses them, the rest from the name --------

    public static class MapiPropertyTag
    {
        // Standard tags of the properties that messages, recipients, attachments and folders carry.
        // A string property's tag is its Unicode form; its _A form is the 8-bit one.
        private static readonly Dictionary<string, long> s_standard = new()
        {
            ["IMPORTANCE"] = 0x00170003, ["MESSAGE_CLASS"] = 0x001A001F, ["PRIORITY"] = 0x00260003,
            ["ORIGINATOR_DELIVERY_REPORT_REQUESTED"] = 0x0023000B, ["READ_RECEIPT_REQUESTED"] = 0x0029000B,
            ["REPORT_TAG"] = 0x00310102, ["SENSITIVITY"] = 0x00360003, ["SUBJECT"] = 0x0037001F,
            ["CLIENT_SUBMIT_TIME"] = 0x00390040, ["SENT_REPRESENTING_SEARCH_KEY"] = 0x003B0102,
            ["SUBJECT_PREFIX"] = 0x003D001F, ["RECEIVED_BY_ENTRYID"] = 0x003F0102, ["RECEIVED_BY_NAME"] = 0x0040001F,
            ["SENT_REPRESENTING_ENTRYID"] = 0x00410102, ["SENT_REPRESENTING_NAME"] = 0x0042001F,
            ["RCVD_REPRESENTING_NAME"] = 0x0044001F, ["ORIGINAL_SUBJECT"] = 0x0049001F,
            ["REPLY_RECIPIENT_ENTRIES"] = 0x004F0102, ["REPLY_RECIPIENT_NAMES"] = 0x0050001F,
            ["SENT_REPRESENTING_ADDRTYPE"] = 0x0064001F, ["SENT_REPRESENTING_EMAIL_ADDRESS"] = 0x0065001F,
            ["CONVERSATION_TOPIC"] = 0x0070001F, ["CONVERSATION_INDEX"] = 0x00710102,
            ["RECEIVED_BY_ADDRTYPE"] = 0x0075001F, ["RECEIVED_BY_EMAIL_ADDRESS"] = 0x0076001F,
            ["TRANSPORT_MESSAGE_HEADERS"] = 0x007D001F, ["RECIPIENT_TYPE"] = 0x0C150003,
            ["SENDER_ENTRYID"] = 0x0C190102, ["SENDER_NAME"] = 0x0C1A001F, ["SENDER_SEARCH_KEY"] = 0x0C1D0102,
            ["SENDER_ADDRTYPE"] = 0x0C1E001F, ["SENDER_EMAIL_ADDRESS"] = 0x0C1F001F,
            ["DELETE_AFTER_SUBMIT"] = 0x0E01000B, ["DISPLAY_BCC"] = 0x0E02001F, ["DISPLAY_CC"] = 0x0E03001F,
            ["DISPLAY_TO"] = 0x0E04001F, ["MESSAGE_DELIVERY_TIME"] = 0x0E060040, ["MESSAGE_FLAGS"] = 0x0E070003,
            ["MESSAGE_SIZE"] = 0x0E080003, ["PARENT_ENTRYID"] = 0x0E090102, ["MESSAGE_RECIPIENTS"] = 0x0E12000D,
            ["MESSAGE_ATTACHMENTS"] = 0x0E13000D, ["HASATTACH"] = 0x0E1B000B, ["NORMALIZED_SUBJECT"] = 0x0E1D001F,
            ["RTF_IN_SYNC"] = 0x0E1F000B, ["ATTACH_SIZE"] = 0x0E200003, ["ATTACH_NUM"] = 0x0E210003,
            ["ACCESS"] = 0x0FF40003, ["INSTANCE_KEY"] = 0x0FF60102, ["ACCESS_LEVEL"] = 0x0FF70003,
            ["RECORD_KEY"] = 0x0FF90102, ["OBJECT_TYPE"] = 0x0FFE0003, ["ENTRYID"] = 0x0FFF0102,
            ["BODY"] = 0x1000001F, ["RTF_COMPRESSED"] = 0x10090102, ["HTML"] = 0x10130102,
            ["INTERNET_MESSAGE_ID"] = 0x1035001F, ["INTERNET_REFERENCES"] = 0x1039001F, ["IN_REPLY_TO_ID"] = 0x1042001F,
            ["ICON_INDEX"] = 0x10800003, ["LAST_VERB_EXECUTED"] = 0x10810003, ["LAST_VERB_EXECUTION_TIME"] = 0x10820040,
            ["FLAG_STATUS"] = 0x10900003, ["FLAG_COMPLETE_TIME"] = 0x10910040, ["ROWID"] = 0x30000003,
            ["DISPLAY_NAME"] = 0x3001001F, ["ADDRTYPE"] = 0x3002001F, ["EMAIL_ADDRESS"] = 0x3003001F,
            ["COMMENT"] = 0x3004001F, ["CREATION_TIME"] = 0x30070040, ["LAST_MODIFICATION_TIME"] = 0x30080040,
            ["SEARCH_KEY"] = 0x300B0102, ["STORE_SUPPORT_MASK"] = 0x340D0003, ["FOLDER_TYPE"] = 0x36010003,
            ["CONTENT_COUNT"] = 0x36020003, ["CONTENT_UNREAD"] = 0x36030003, ["SUBFOLDERS"] = 0x360A000B,
            ["CONTAINER_CLASS"] = 0x3613001F, ["IPM_APPOINTMENT_ENTRYID"] = 0x36D00102,
            ["IPM_CONTACT_ENTRYID"] = 0x36D10102, ["IPM_JOURNAL_ENTRYID"] = 0x36D20102,
            ["IPM_NOTE_ENTRYID"] = 0x36D30102,
            ["IPM_TASK_ENTRYID"] = 0x36D40102, ["IPM_DRAFTS_ENTRYID"] = 0x36D70102, ["ATTACH_DATA_BIN"] = 0x37010102,
            ["ATTACH_DATA_OBJ"] = 0x3701000D, ["ATTACH_ENCODING"] = 0x37020102, ["ATTACH_EXTENSION"] = 0x3703001F,
            ["ATTACH_FILENAME"] = 0x3704001F, ["ATTACH_METHOD"] = 0x37050003, ["ATTACH_LONG_FILENAME"] = 0x3707001F,
            ["ATTACH_PATHNAME"] = 0x3708001F, ["ATTACH_RENDERING"] = 0x37090102, ["ATTACH_TAG"] = 0x370A0102,
            ["RENDERING_POSITION"] = 0x370B0003, ["ATTACH_TRANSPORT_NAME"] = 0x370C001F,
            ["ATTACH_LONG_PATHNAME"] = 0x370D001F, ["ATTACH_MIME_TAG"] = 0x370E001F,
            ["ATTACH_ADDITIONAL_INFO"] = 0x370F0102, ["ATTACH_CONTENT_ID"] = 0x3712001F,
            ["ATTACH_CONTENT_LOCATION"] = 0x3713001F, ["ATTACH_FLAGS"] = 0x37140003, ["DISPLAY_TYPE"] = 0x39000003,
            ["SMTP_ADDRESS"] = 0x39FE001F, ["7BIT_DISPLAY_NAME"] = 0x39FF001F, ["GIVEN_NAME"] = 0x3A06001F,
            ["BUSINESS_TELEPHONE_NUMBER"] = 0x3A08001F, ["HOME_TELEPHONE_NUMBER"] = 0x3A09001F,
            ["INITIALS"] = 0x3A0A001F, ["SURNAME"] = 0x3A11001F, ["COMPANY_NAME"] = 0x3A16001F, ["TITLE"] = 0x3A17001F,
            ["DEPARTMENT_NAME"] = 0x3A18001F, ["MOBILE_TELEPHONE_NUMBER"] = 0x3A1C001F, ["INTERNET_CPID"] = 0x3FDE0003,
            ["MESSAGE_LOCALE_ID"] = 0x3FF10003, ["CREATOR_NAME"] = 0x3FF8001F, ["LAST_MODIFIER_NAME"] = 0x3FFA001F,
            ["RECIPIENT_FLAGS"] = 0x5FFD0003, ["RECIPIENT_TRACK_STATUS"] = 0x5FFF0003,
            ["PID_TAG_URL_NAME"] = 0x6707001F,
            ["LTP_ROW_ID"] = 0x67F20003, ["LTP_ROW_VER"] = 0x67F30003, ["PST_PASSWORD"] = 0x67FF0003,
            ["EXCEPTION_REPLACETIME"] = 0x7FF90040, ["EXCEPTION_STARTTIME"] = 0x7FFB0040,
            ["EXCEPTION_ENDTIME"] = 0x7FFC0040, ["ATTACHMENT_FLAGS"] = 0x7FFD0003, ["ATTACHMENT_HIDDEN"] = 0x7FFE000B,
            ["ATTACHMENT_CONTACTPHOTO"] = 0x7FFF000B,
        };

        private static readonly long[] s_rows;
        private static readonly Dictionary<string, long> s_byName = new();
        private static readonly HashSet<int> s_ids = new();

        static MapiPropertyTag()
        {
            foreach (long tag in s_standard.Values) s_ids.Add((int)(tag >> 16));
            string[] names = MapiPropertyTagRows.Python;
            s_rows = new long[names.Length];
            for (int i = 0; i < names.Length; i++) s_rows[i] = Of(names[i]);
        }

        internal static long Row(int row) => s_rows[row];

        // The tag of a name of the table (or of a name the catalogue uses beside it): standard,
        // else derived from the name, a form sharing its base's identifier.
        internal static long Of(string name)
        {
            lock (s_byName)
            {
                if (s_byName.TryGetValue(name, out long known)) return known;
                long tag;
                string form = name.EndsWith("_A") ? "A" : name.EndsWith("_W") ? "W" : "";
                string bare = form == "" ? name : name.Substring(0, name.Length - 2);
                if (s_standard.TryGetValue(name, out long standard))
                    tag = standard;
                else if (form != "" && (s_standard.ContainsKey(bare)
                    || Array.IndexOf(MapiPropertyTagRows.Python, bare) >= 0))
                {
                    long b = Of(bare);
                    int type = (int)(b & 0xFFFF);
                    if (type == MapiTypes.Unicode || type == MapiTypes.String8)
                        type = form == "A" ? MapiTypes.String8 : MapiTypes.Unicode;
                    tag = (b & ~0xFFFFL) | (uint)type;
                }
                else
                    tag = ((long)NewId(name) << 16) | (uint)GuessType(name);
                s_byName[name] = tag;
                return tag;
            }
        }

        // An identifier from the name's hash, probing past those in use: stable for a given table.
        private static int NewId(string name)
        {
            uint h = 2166136261;
            foreach (char c in name) h = (h ^ c) * 16777619;
            int id = 0x4000 + (int)(h % 0x2000);
            while (!s_ids.Add(id)) id = id == 0x5FFF ? 0x4000 : id + 1;
            return id;
        }

        private static int GuessType(string name)
        {
            if (name.EndsWith("_A")) return MapiTypes.String8;
            if (name.EndsWith("_W")) return MapiTypes.Unicode;
            if (name.Contains("ENTRYID") || name.EndsWith("_KEY") || name.EndsWith("_BIN")
                || name.Contains("CERTIFICATE")
                || name.EndsWith("_DATA") || name.EndsWith("_GUID") || name.EndsWith("_SID")) return MapiTypes.Binary;
            if (name.Contains("TIME") || name.EndsWith("_DATE")) return MapiTypes.SysTime;
            if (name.StartsWith("HAS_") || name.StartsWith("IS_") || name.EndsWith("_ENABLED")
                || name.EndsWith("_REQUESTED"))
                return MapiTypes.Boolean;
            if (name.EndsWith("_COUNT") || name.EndsWith("_FLAGS") || name.EndsWith("_SIZE") || name.EndsWith("_LEVEL")
                || name.EndsWith("_TYPE") || name.EndsWith("_MODE") || name.EndsWith("_ID") || name.EndsWith("_STATUS"))
                return MapiTypes.Int32;
            return MapiTypes.Unicode;
        }

        // The .NET name of the first row that has the tag; null for a tag the table does not hold.
        public static string GetPropertyName(long tag)
        {
            int i = Array.IndexOf(s_rows, tag);
            return i < 0 ? null : MapiPropertyTagRows.Net[i];
        }
    }

    // ---- the catalogue of known properties ------------------------------------------------------------

    // A list of descriptors; the catalogue itself is never handed out, each read gives a new list.
    public class KnownPropertyList : List<PropertyDescriptor>
    {
        private const int Text = (int)PropertyDataType.String, Texts = (int)PropertyDataType.MultipleString,
            Int = (int)PropertyDataType.Integer32, Bool = (int)PropertyDataType.Boolean,
            Time = (int)PropertyDataType.Time,
            Real = (int)PropertyDataType.Floating64, Binaries = (int)PropertyDataType.MultipleBinary;

        // The long-identifier rows that the items read and write themselves, with the property set, long
        // id and type the items use: a row and the item's typed property are the same property.
        private static readonly Dictionary<string, (string Set, long Lid, int Type)> s_itemLids = new()
        {
            ["Mileage"] = ("Common", 0x8534, Text), ["Billing"] = ("Common", 0x8535, Text),
            ["BusyStatus"] = ("Appointment", 0x8205, Int),
            ["Companies"] = ("Common", 0x8539, Texts), ["ReminderTime"] = ("Common", 0x8502, Time),
            ["ReminderSet"] = ("Common", 0x8503, Bool), ["ReminderFileParameter"] = ("Common", 0x851F, Text),
            ["Private"] = ("Common", 0x8506, Bool), ["FlagRequest"] = ("Common", 0x8530, Text),
            ["TaskMode"] = ("Common", 0x8518, Int),
            ["TaskStatus"] = ("Task", 0x8101, Int), ["PercentComplete"] = ("Task", 0x8102, Real),
            ["TaskStartDate"] = ("Task", 0x8104, Time), ["TaskDueDate"] = ("Task", 0x8105, Time),
            ["TaskDateCompleted"] = ("Task", 0x810F, Time), ["TaskActualEffort"] = ("Task", 0x8110, Int),
            ["TaskEstimatedEffort"] = ("Task", 0x8111, Int), ["TaskState"] = ("Task", 0x8113, Int),
            ["TaskLastUpdate"] = ("Task", 0x8115, Time), ["TaskHistory"] = ("Task", 0x811A, Int),
            ["TaskComplete"] = ("Task", 0x811C, Bool), ["TaskOwner"] = ("Task", 0x811F, Text),
            ["TaskAssigner"] = ("Task", 0x8121, Text), ["TaskLastUser"] = ("Task", 0x8122, Text),
            ["TaskLastDelegate"] = ("Task", 0x8125, Text), ["TaskOwnership"] = ("Task", 0x8129, Int),
            ["TaskAcceptanceState"] = ("Task", 0x812A, Int),
            ["FileUnder"] = ("Address", 0x8005, Text), ["FileUnderId"] = ("Address", 0x8006, Int),
            ["HasPicture"] = ("Address", 0x8015, Bool), ["HomeAddress"] = ("Address", 0x801A, Text),
            ["WorkAddress"] = ("Address", 0x801B, Text), ["OtherAddress"] = ("Address", 0x801C, Text),
            ["PostalAddressId"] = ("Address", 0x8022, Int), ["Journal"] = ("Address", 0x8025, Bool),
            ["Html"] = ("Address", 0x802B, Text), ["WorkAddressStreet"] = ("Address", 0x8045, Text),
            ["WorkAddressCity"] = ("Address", 0x8046, Text), ["WorkAddressState"] = ("Address", 0x8047, Text),
            ["WorkAddressPostalCode"] = ("Address", 0x8048, Text), ["WorkAddressCountry"] = ("Address", 0x8049, Text),
            ["WorkAddressPostOfficeBox"] = ("Address", 0x804A, Text),
            ["ContactUserField1"] = ("Address", 0x804F, Text), ["ContactUserField2"] = ("Address", 0x8050, Text),
            ["ContactUserField3"] = ("Address", 0x8051, Text), ["ContactUserField4"] = ("Address", 0x8052, Text),
            ["DistributionListOneOffMembers"] = ("Address", 0x8054, Binaries),
            ["DistributionListMembers"] = ("Address", 0x8055, Binaries),
            ["InstantMessagingAddress"] = ("Address", 0x8062, Text),
            ["Email1DisplayName"] = ("Address", 0x8080, Text), ["Email1AddressType"] = ("Address", 0x8082, Text),
            ["Email1EmailAddress"] = ("Address", 0x8083, Text),
            ["Email1OriginalDisplayName"] = ("Address", 0x8084, Text),
            ["Email2DisplayName"] = ("Address", 0x8090, Text), ["Email2AddressType"] = ("Address", 0x8092, Text),
            ["Email2EmailAddress"] = ("Address", 0x8093, Text),
            ["Email2OriginalDisplayName"] = ("Address", 0x8094, Text),
            ["Email3DisplayName"] = ("Address", 0x80A0, Text), ["Email3AddressType"] = ("Address", 0x80A2, Text),
            ["Email3EmailAddress"] = ("Address", 0x80A3, Text),
            ["Email3OriginalDisplayName"] = ("Address", 0x80A4, Text),
            ["Fax1AddressType"] = ("Address", 0x80B2, Text), ["Fax1EmailAddress"] = ("Address", 0x80B3, Text),
            ["Fax1OriginalDisplayName"] = ("Address", 0x80B4, Text),
            ["Fax2AddressType"] = ("Address", 0x80C2, Text), ["Fax2EmailAddress"] = ("Address", 0x80C3, Text),
            ["Fax2OriginalDisplayName"] = ("Address", 0x80C4, Text),
            ["Fax3AddressType"] = ("Address", 0x80D2, Text), ["Fax3EmailAddress"] = ("Address", 0x80D3, Text),
            ["Fax3OriginalDisplayName"] = ("Address", 0x80D4, Text),
            ["FreeBusyLocation"] = ("Address", 0x80D8, Text), ["HomeAddressCountryCode"] = ("Address", 0x80DA, Text),
            ["WorkAddressCountryCode"] = ("Address", 0x80DB, Text),
            ["OtherAddressCountryCode"] = ("Address", 0x80DC, Text),
            ["LogStart"] = ("Log", 0x8706, Time), ["LogEnd"] = ("Log", 0x8708, Time),
            ["LogFlags"] = ("Log", 0x870C, Int),
            ["LogDocumentPrinted"] = ("Log", 0x870E, Bool), ["LogDocumentSaved"] = ("Log", 0x870F, Bool),
            ["LogDocumentRouted"] = ("Log", 0x8710, Bool), ["LogDocumentPosted"] = ("Log", 0x8711, Bool),
            ["NoteColor"] = ("Note", 0x8B00, Int), ["NoteWidth"] = ("Note", 0x8B02, Int),
            ["NoteHeight"] = ("Note", 0x8B03, Int),
            ["NoteX"] = ("Note", 0x8B04, Int), ["NoteY"] = ("Note", 0x8B05, Int),
        };

        // Named rows whose type the items give: the categories are a list of texts.
        private static readonly Dictionary<string, int> s_itemNameTypes = new() { ["Keywords"] = Texts };

        private static readonly PropertyDescriptor[] s_rows = Build();
        private static readonly Dictionary<long, PidTagPropertyDescriptor> s_byTag = new();

        static KnownPropertyList()
        {
            foreach (var d in s_rows.OfType<PidTagPropertyDescriptor>()) s_byTag.TryAdd(d.Tag, d);
        }

        internal KnownPropertyList(IEnumerable<PropertyDescriptor> items) : base(items) { }

        internal static IReadOnlyList<PropertyDescriptor> Catalogue => s_rows;
        internal static PropertyDescriptor Row(int row) => s_rows[row];
        internal static PidTagPropertyDescriptor ByTag(long tag) =>
            s_byTag.TryGetValue(tag, out var d) ? d : null;

        public static KnownPropertyList Values => new(s_rows);
        public static KnownPropertyList GetValues() => new(s_rows);

        public PropertyDescriptor[] Find(Guid[] propertySets)
        {
            if (propertySets == null) return Array.Empty<PropertyDescriptor>();
            return this.Where(d => d is PidLidPropertyDescriptor l && propertySets.Contains(l.PropertySet)
                                   || d is PidNamePropertyDescriptor n && propertySets.Contains(n.PropertySet))
                                       .ToArray();
        }
        public PropertyDescriptor Find(string name) =>
            name == null ? null : this.FirstOrDefault(d => d.CanonicalName == name || d.Name == name);
        public PidTagPropertyDescriptor Find(int id, PropertyDataType type) =>
            this.OfType<PidTagPropertyDescriptor>().FirstOrDefault(d => d.Id == id && d.DataType == type);
        public PidTagPropertyDescriptor[] Find(int id)
            => this.OfType<PidTagPropertyDescriptor>().Where(d => d.Id == id).ToArray();
        public PidTagPropertyDescriptor Find(long tag)
            => this.OfType<PidTagPropertyDescriptor>().FirstOrDefault(d => d.Tag == tag);
        public PidNamePropertyDescriptor Find(string name, PropertyDataType type, Guid propertySet) =>
            this.OfType<PidNamePropertyDescriptor>()
                .FirstOrDefault(d => d.Name == name && d.DataType == type && d.PropertySet == propertySet);
        public PidNamePropertyDescriptor Find(string name, Guid propertySet) =>
            this.OfType<PidNamePropertyDescriptor>()
                .FirstOrDefault(d => d.Name == name && d.PropertySet == propertySet);
        public PidLidPropertyDescriptor Find(long lid, PropertyDataType type, Guid propertySet) =>
            this.OfType<PidLidPropertyDescriptor>()
                .FirstOrDefault(d => d.LongId == lid && d.DataType == type && d.PropertySet == propertySet);
        public PidLidPropertyDescriptor Find(long lid, Guid propertySet) =>
            this.OfType<PidLidPropertyDescriptor>()
                .FirstOrDefault(d => d.LongId == lid && d.PropertySet == propertySet);

        public int IndexOf(string name) => FindIndex(d => d.CanonicalName == name || d.Name == name);

        // The catalogue's descriptor equal to item, else item itself.
        public PropertyDescriptor FindOrGetCurrent(PropertyDescriptor item) =>
            item == null ? null : this.FirstOrDefault(d => d.Equals(item)) ?? item;

        // ---- the rows: their names and kinds come from the description, their values from the names

        private static PropertyDescriptor[] Build()
        {
            string[] net = KnownPropertyListRows.Net, py = KnownPropertyListRows.Python;
            var rows = new PropertyDescriptor[net.Length];
            // A derived long id never takes one that an item's own property has.
            var lids = new HashSet<long>(s_itemLids.Values.Select(v => v.Lid));
            for (int i = 0; i < net.Length; i++)
            {
                string kind = KnownPropertyListRows.Kinds[KnownPropertyListRows.Kind[i]];
                rows[i] = kind switch
                {
                    "PidLidPropertyDescriptor" => s_itemLids.TryGetValue(net[i], out var own)
                        ? new PidLidPropertyDescriptor("PidLid" + net[i], net[i], own.Lid, own.Type,
                            KnownPropertySets.Get(own.Set))
                        : new PidLidPropertyDescriptor("PidLid" + net[i], net[i], NewLid(net[i], lids), LidType(net[i]),
                                                       LidSet(net[i])),
                    "PidNamePropertyDescriptor" => new PidNamePropertyDescriptor("PidName" + net[i], net[i],
                        s_itemNameTypes.TryGetValue(net[i], out int type) ? type : NameType(net[i]), NameSet(net[i])),
                    _ => new PidTagPropertyDescriptor("PidTag" + Twin(net[i]), net[i],
                        MapiPropertyTag.Of(TagName(py[i]))),
                };
            }
            return rows;
        }

        // A tagged twin of a named or long-identifier row carries "Tag" in front of the property's name.
        private static string Twin(string net) =>
            net.Length > 3 && net.StartsWith("Tag", StringComparison.Ordinal) && char.IsUpper(net[3])
                ? net.Substring(3) : net;

        // The property-tag name of a tagged row: its own, less a leading TAG_ that tells a twin apart,
        // in its Unicode form where the table has one.
        private static string TagName(string python)
        {
            string name = python.StartsWith("TAG_") ? python.Substring(4) : python;
            return Array.IndexOf(MapiPropertyTagRows.Python, name + "_W") >= 0 ? name + "_W" : name;
        }

        private static long NewLid(string name, HashSet<long> used)
        {
            uint h = 2166136261;
            foreach (char c in name) h = (h ^ c) * 16777619;
            long lid = 0x8000 + h % 0x1000;
            while (!used.Add(lid)) lid = lid == 0x8FFF ? 0x8000 : lid + 1;
            return lid;
        }

        private static Guid LidSet(string name)
        {
            foreach (var (prefix, set) in new[] { ("Appointment", "Appointment"), ("Recurrence", "Appointment"),
                                                  ("Email", "Address"), ("Fax", "Address"), ("Contact", "Address"),
                                                  ("Address", "Address"), ("DistributionList", "Address"),
                                                  ("Task", "Task"), ("Log", "Log"), ("Note", "Note"),
                                                  ("Sharing", "Sharing") })
                if (name.StartsWith(prefix, StringComparison.Ordinal)) return KnownPropertySets.Get(set);
            return KnownPropertySets.Common;
        }

        private static Guid NameSet(string name)
        {
            if (name.StartsWith("Attachment", StringComparison.Ordinal)) return KnownPropertySets.Attachment;
            if (name.StartsWith("X", StringComparison.Ordinal) || name.StartsWith("Content", StringComparison.Ordinal)
                || name == "AcceptLanguage" || name == "From" || name == "InternetSubject")
                return KnownPropertySets.InternetHeaders;
            return KnownPropertySets.PublicStrings;
        }

        private static int LidType(string name) =>
            name.EndsWith("Time") || name.EndsWith("Date") || name.EndsWith("Whole") ? (int)PropertyDataType.Time
            : name.EndsWith("EntryId") || name.EndsWith("Recur") || name.EndsWith("Stream") || name.EndsWith("Eid")
                ? (int)PropertyDataType.Binary
            : name.EndsWith("Flags") || name.EndsWith("Count") || name.EndsWith("Type") || name.EndsWith("Interval")
              || name.EndsWith("Sequence") || name.EndsWith("Status") || name.EndsWith("Number")
                  ? (int)PropertyDataType.Integer32
            : (int)PropertyDataType.String;

        private static int NameType(string name) =>
            name.EndsWith("Count") ? (int)PropertyDataType.Integer32
            : name.EndsWith("Date") || name.EndsWith("Created") || name.EndsWith("Modified") || name.EndsWith("Printed")
              || name.EndsWith("DateTime") ? (int)PropertyDataType.Time
            : (int)PropertyDataType.String;
    }

    // The rows of every catalogue class by the owner's name, as the interop glue asks for them.
    public static class CatalogueRows
    {
        public static object Row(string owner, int row) => owner switch
        {
            "KnownPropertyList" => KnownPropertyList.Row(row),
            "KnownPropertySets" => KnownPropertySets.Row(row),
            "MapiPropertyTag" => MapiPropertyTag.Row(row),
            _ => throw new ArgumentException($"no catalogue rows of {owner}"),
        };
    }
}
