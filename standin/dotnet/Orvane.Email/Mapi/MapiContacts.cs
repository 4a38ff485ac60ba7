using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Orvane.Email.PersonalInfo;
using Orvane.Email.PersonalInfo.VCard;

namespace Orvane.Email.Mapi
{
    /// <summary>
    /// A MAPI contact: a message item of class IPM.Contact whose fields live in its property store.
    /// The property sets it hands out are views of that store; a set assigned to it is copied in.
    /// Saved in the MSG container, or as a vCard through the contact model.
    /// </summary>
    public sealed class MapiContact : MapiMessageItemBase
    {
        internal const string ContactClass = "IPM.Contact";

        private static readonly ContactField PictureData = ContactField.Own("ContactPicture", ContactField.Binary),
            PictureFormat = ContactField.Own("ContactPictureFormat", ContactField.Int32),
            HasPicture = ContactField.Address(0x8015, ContactField.Boolean);

        public MapiContact() => MessageClass = ContactClass;

        public MapiContact(string displayName, string electonicAddress) : this()
        {
            NameInfo.DisplayName = displayName;
            if (electonicAddress != null)
                ElectronicAddresses.Email1 = new MapiContactElectronicAddress(displayName, "SMTP", electonicAddress);
        }

        public MapiContact(string displayName, string electonicAddress, string companyName)
            : this(displayName, electonicAddress) =>
            ProfessionalInfo.CompanyName = companyName;

        public MapiContact(string displayName, string electonicAddress, string companyName,
            string primaryTelephoneNumber)
            : this(displayName, electonicAddress, companyName)
                => Telephones.PrimaryTelephoneNumber = primaryTelephoneNumber;

        public static MapiContact FromVCard(string filePath) => FromVCard(filePath, null);

        public static MapiContact FromVCard(string filePath, string encoding) => FromCard(
            VCardContact.Load(filePath ?? throw new ArgumentNullException(nameof(filePath)), encoding));

        public static MapiContact FromVCard(Stream stream) => FromVCard(stream, null);

        public static MapiContact FromVCard(Stream stream, string encoding) => FromCard(
            VCardContact.Load(stream ?? throw new ArgumentNullException(nameof(stream)), encoding));

        // A card reaches the MAPI fields through the contact model, the one mapping of the two.
        private static MapiContact FromCard(VCardContact card) =>
            ContactMapi.ToMapi(ContactVCard.FromVCard(card));

        private VCardContact ToCard() => ContactVCard.ToVCard(ContactMapi.FromMapi(this));

        // A contact's own format is the MSG container.
        public void Save(string filePath) => Save(filePath, ContactSaveFormat.Msg);

        public void Save(string filePath, ContactSaveFormat saveFormat)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            if (saveFormat == ContactSaveFormat.VCard)
                ToCard().Save(filePath, ContactSaveFormat.VCard);
            else
                PropertyBagFile.Write(Bag(saveFormat), filePath);
        }

        public void Save(string filePath, ContactSaveOptions saveOptions)
        {
            if (saveOptions is VCardSaveOptions card)
                ToCard().Save(filePath ?? throw new ArgumentNullException(nameof(filePath)), card);
            else
                Save(filePath, FormatOf(saveOptions));
        }

        public void Save(Stream stream) => Save(stream, ContactSaveFormat.Msg);

        public void Save(Stream stream, ContactSaveFormat saveFormat)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            if (saveFormat == ContactSaveFormat.VCard)
                ToCard().Save(stream, ContactSaveFormat.VCard);
            else
                PropertyBagFile.Write(Bag(saveFormat), stream);
        }

        public void Save(Stream stream, ContactSaveOptions saveOptions)
        {
            if (saveOptions is VCardSaveOptions card)
                ToCard().Save(stream ?? throw new ArgumentNullException(nameof(stream)), card);
            else
                Save(stream, FormatOf(saveOptions));
        }

        private static ContactSaveFormat FormatOf(ContactSaveOptions saveOptions) =>
            (saveOptions ?? throw new ArgumentNullException(nameof(saveOptions))).SaveFormat;

        private PropertyBag Bag(ContactSaveFormat format) => format switch
        {
            ContactSaveFormat.Msg => MapiBags.Bag(this, false),
            _ => throw new NotSupportedException($"contacts are not saved as {format} in the model"),
        };

        internal static MapiContact Read(PropertyBag bag) => MapiBags.Restore(bag, new MapiContact());

        /// <summary>The contact as a plain MAPI message with the same properties, recipients and attachments.</summary>
        public MapiMessage GetUnderlyingMessage()
            => MapiBags.Restore(MapiBags.Bag(this, false), new MapiMessage(false));

        public MapiContactNamePropertySet NameInfo
        {
            get => new MapiContactNamePropertySet(Properties);
            set => Replace(value, MapiContactNamePropertySet.All);
        }

        public MapiContactPersonalInfoPropertySet PersonalInfo
        {
            get => new MapiContactPersonalInfoPropertySet(Properties);
            set => Replace(value, MapiContactPersonalInfoPropertySet.All);
        }

        public MapiContactProfessionalPropertySet ProfessionalInfo
        {
            get => new MapiContactProfessionalPropertySet(Properties);
            set => Replace(value, MapiContactProfessionalPropertySet.All);
        }

        public MapiContactTelephonePropertySet Telephones
        {
            get => new MapiContactTelephonePropertySet(Properties);
            set => Replace(value, MapiContactTelephonePropertySet.All);
        }

        public MapiContactElectronicAddressPropertySet ElectronicAddresses
        {
            get => new MapiContactElectronicAddressPropertySet(Properties);
            set => Replace(value, MapiContactElectronicAddressPropertySet.All);
        }

        public MapiContactPhysicalAddressPropertySet PhysicalAddresses
        {
            get => new MapiContactPhysicalAddressPropertySet(Properties);
            set => Replace(value, MapiContactPhysicalAddressPropertySet.All);
        }

        public MapiContactEventPropertySet Events
        {
            get => new MapiContactEventPropertySet(Properties);
            set => Replace(value, MapiContactEventPropertySet.All);
        }

        public MapiContactOtherPropertySet OtherFields
        {
            get => new MapiContactOtherPropertySet(Properties);
            set => Replace(value, MapiContactOtherPropertySet.All);
        }

        // A set given is copied whole; none removes the fields of its kind.
        private void Replace(MapiContactPropertySet value, IEnumerable<ContactField> fields)
        {
            if (value != null)
                value.CopyTo(Properties);
            else
                foreach (ContactField f in fields)
                    f.Write(Properties, null);
        }

        public MapiContactPhoto Photo
        {
            get => Properties.Bytes(PictureData) is byte[] data
                ? new MapiContactPhoto(data,
                    PropertyStoreAccess.Member<MapiContactPhotoImageFormat>(Properties.Number(PictureFormat) ?? 0,
                                                                            "photo format"))
                : null;
            set
            {
                byte[] data = value?.Data;
                PictureData.Write(Properties, data);
                PictureFormat.Write(Properties, data == null ? null : (object)(int)value.PhotoImageFormat);
                HasPicture.Write(Properties, data == null ? null : (object)true);
            }
        }

        public override string ToString() => NameInfo.DisplayName ?? Subject ?? string.Empty;
    }

    /// <summary>A message read as the item its class names: a calendar item, task, contact, distribution list, journal
    /// entry or note.</summary>
    internal static class MapiItems
    {
        public static IMapiMessageItem FromMessage(MapiMessage m) => m.SupportedType switch
        {
            MapiItemType.Calendar => MapiCalendar.FromMessage(m),
            MapiItemType.Task => MapiTask.FromMessage(m),
            MapiItemType.Contact => MapiContact.Read(MapiBags.Bag(m, false)),
            MapiItemType.DistList => MapiDistributionList.Read(MapiBags.Bag(m, false)),
            MapiItemType.Journal => MapiJournal.Read(MapiBags.Bag(m, false)),
            MapiItemType.Note => MapiNote.Read(MapiBags.Bag(m, false)),
            _ => null,
        };
    }

    public sealed class MapiContactCollection : List<MapiContact>
    {
        public MapiContactCollection() { }

        public MapiContactCollection(IEnumerable<MapiContact> collection)
            : base(collection ?? throw new ArgumentNullException(nameof(collection))) { }
    }

    /// <summary>
    /// A personal distribution list: a message item of class IPM.DistList whose members are kept as a
    /// list and written into the store (their entry identifiers and one-off identifiers, as two
    /// multi-valued properties) when it is saved; a list read back takes its members from there.
    /// </summary>
    public sealed class MapiDistributionList : MapiMessageItemBase
    {
        internal const string ListClass = "IPM.DistList";

        private static readonly ContactField MemberIds = ContactField.Address(0x8055, ContactField.BinaryList),
            OneOffIds = ContactField.Address(0x8054, ContactField.BinaryList),
            DisplayNameField = ContactField.Tag(0x3001001F);

        private MapiDistributionListMemberCollection _members;

        public MapiDistributionList() => MessageClass = ListClass;

        public MapiDistributionList(string displayName, MapiDistributionListMemberCollection members) : this()
        {
            DisplayName = displayName;
            _members = members ?? throw new ArgumentNullException(nameof(members));
        }

        public MapiDistributionListMemberCollection Members => _members ??= Stored();

        public string DisplayName
        {
            get => Properties.Text(DisplayNameField);
            set
            {
                DisplayNameField.Write(Properties, value);
                Subject = value;
            }
        }

        public void Save(string fileName) =>
            PropertyBagFile.Write(MapiBags.Bag(this, false),
                fileName ?? throw new ArgumentNullException(nameof(fileName)));

        public void Save(Stream stream) =>
            PropertyBagFile.Write(MapiBags.Bag(this, false), stream ?? throw new ArgumentNullException(nameof(stream)));

        internal override void Store()
        {
            MemberIds.Write(Properties, Members.Select(m => m.EntryIdType == MapiDistributionListEntryIdType.OneOff
                                                             ? m.EntryId : ListEntryIds.Wrap(m)).ToList());
            OneOffIds.Write(Properties,
                Members.Select(m => ListEntryIds.OneOff(m.DisplayName, m.AddressType, m.EmailAddress))
                                               .ToList());
        }

        private MapiDistributionListMemberCollection Stored()
        {
            var members = new MapiDistributionListMemberCollection();
            byte[][] ids = Binaries(MemberIds), oneOffs = Binaries(OneOffIds);
            for (int i = 0; i < ids.Length; i++)
                members.Add(ListEntryIds.Member(ids[i], i < oneOffs.Length ? oneOffs[i] : null));
            return members;
        }

        private byte[][] Binaries(ContactField f) => f.Read(Properties) switch
        {
            IEnumerable<object> list => list.Select(x => x as byte[]).ToArray(),
            _ => Array.Empty<byte[]>(),
        };

        internal static MapiDistributionList Read(PropertyBag bag) => MapiBags.Restore(bag, new MapiDistributionList());
    }

    /// <summary>A journal entry (IPM.Activity): what was done, from when to when.</summary>
    public sealed class MapiJournal : MapiMessageItemBase
    {
        internal const string JournalClass = "IPM.Activity";
        private static readonly Guid LogSet = new Guid("0006200a-0000-0000-c000-000000000046");

        private static ContactField Log(long lid, int type) => ContactField.In(LogSet, lid, type);

        private static readonly ContactField StartField = Log(0x8706, ContactField.Time),
            EndField = Log(0x8708, ContactField.Time),
            FlagsField = Log(0x870C, ContactField.Int32),
            DescriptionField = ContactField.Own("JournalDescription", ContactField.Text),
            BriefField = ContactField.Own("JournalBriefDescription", ContactField.Text);

        // The four document flags, in the order of the status values 1, 2, 4 and 8.
        private static readonly ContactField[] StatusFields =
            { Log(0x870E, ContactField.Boolean), Log(0x870F, ContactField.Boolean), Log(0x8710, ContactField.Boolean),
              Log(0x8711, ContactField.Boolean) };

        public MapiJournal() => MessageClass = JournalClass;

        public MapiJournal(string subject, string body, string description, string briefDescription) : this()
        {
            Subject = subject;
            Body = body;
            Description = description;
            BriefDescription = briefDescription;
        }

        public string BriefDescription
        {
            get => Properties.Text(BriefField);
            set => BriefField.Write(Properties, value);
        }

        public string Description
        {
            get => Properties.Text(DescriptionField);
            set => DescriptionField.Write(Properties, value);
        }

        public DateTime StartTime { get => Properties.Date(StartField); set => StartField.Write(Properties, value); }

        public DateTime EndTime { get => Properties.Date(EndField); set => EndField.Write(Properties, value); }

        public TimeSpan Duration => EndTime - StartTime;

        public MapiJournalDocumentStatus DocumentStatus
        {
            get => (MapiJournalDocumentStatus)Enumerable.Range(0, 4).Where(i => Properties.Flag(StatusFields[i]))
                .Sum(i => 1 << i);
            set
            {
                for (int i = 0; i < 4; i++)
                    StatusFields[i].Write(Properties, ((int)value & (1 << i)) != 0 ? (object)true : null);
            }
        }

        public MapiJournalFlags Flags
        {
            get => (MapiJournalFlags)(Properties.Number(FlagsField) ?? 0);
            set => FlagsField.Write(Properties, (int)value);
        }

        public void Save(string fileName) =>
            PropertyBagFile.Write(MapiBags.Bag(this, false),
                fileName ?? throw new ArgumentNullException(nameof(fileName)));

        public void Save(Stream stream) =>
            PropertyBagFile.Write(MapiBags.Bag(this, false), stream ?? throw new ArgumentNullException(nameof(stream)));

        internal static MapiJournal Read(PropertyBag bag) => MapiBags.Restore(bag, new MapiJournal());
    }

    /// <summary>A note (IPM.StickyNote): a coloured box of text at a place on the screen.</summary>
    public sealed class MapiNote : MapiMessageItemBase
    {
        internal const string NoteClass = "IPM.StickyNote";
        private static readonly Guid NoteSet = new Guid("0006200e-0000-0000-c000-000000000046");

        private static ContactField Note(long lid) => ContactField.In(NoteSet, lid, ContactField.Int32);

        private static readonly ContactField ColorField = Note(0x8B00), WidthField = Note(0x8B02),
            HeightField = Note(0x8B03),
            XField = Note(0x8B04), YField = Note(0x8B05), CreationField = ContactField.Tag(0x30070040);

        // A new note is yellow, 200 by 166, at the top left.
        public MapiNote()
        {
            MessageClass = NoteClass;
            Color = NoteColor.Yellow;
            Width = 200;
            Height = 166;
            CreationDate = DateTime.UtcNow;
        }

        public MapiNote(string subject, string body) : this()
        {
            Subject = subject;
            Body = body;
        }

        public DateTime CreationDate
        {
            get => Properties.Date(CreationField);
            set => CreationField.Write(Properties, value);
        }

        public NoteColor Color
        {
            get => PropertyStoreAccess.Member<NoteColor>(Properties.Number(ColorField) ?? (int)NoteColor.Yellow,
                "color");
            set => ColorField.Write(Properties, (int)value);
        }

        public int Width { get => Properties.Number(WidthField) ?? 0; set => WidthField.Write(Properties, value); }

        public int Height { get => Properties.Number(HeightField) ?? 0; set => HeightField.Write(Properties, value); }

        public int XPosition { get => Properties.Number(XField) ?? 0; set => XField.Write(Properties, value); }

        public int YPosition { get => Properties.Number(YField) ?? 0; set => YField.Write(Properties, value); }

        public void Save(Stream stream, NoteSaveFormat saveFormat) =>
            PropertyBagFile.Write(MapiBags.Bag(this, false), stream ?? throw new ArgumentNullException(nameof(stream)));

        public void Save(string filePath, NoteSaveFormat saveFormat) =>
            PropertyBagFile.Write(MapiBags.Bag(this, false),
                filePath ?? throw new ArgumentNullException(nameof(filePath)));

        internal static MapiNote Read(PropertyBag bag) => MapiBags.Restore(bag, new MapiNote());
    }
}
