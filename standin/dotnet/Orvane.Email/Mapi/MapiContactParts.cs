using System;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Mapi
{
    /// <summary>
    /// One field of a contact in a MAPI property store: a property tag of its own, or a named
    /// property (a long id of the address or common property set, or a name of the model's own set
    /// for the fields that have no standard property). Reading never maps a name that the store
    /// does not know; writing null removes the field.
    /// </summary>
    internal readonly struct ContactField
    {
        public static readonly Guid AddressSet = new Guid("00062004-0000-0000-c000-000000000046");
        public static readonly Guid CommonSet = new Guid("00062008-0000-0000-c000-000000000046");

        public const int Text = 0x001F, Int32 = 0x0003, Short = 0x0002, Boolean = 0x000B, Time = 0x0040,
                         Binary = 0x0102, TextList = 0x101F, BinaryList = 0x1102;

        private readonly long _tag;
        private readonly NamedKey _key;

        private ContactField(long tag, NamedKey key, int type)
        {
            _tag = tag;
            _key = key;
            Type = type;
        }

        public int Type { get; }

        public static ContactField Tag(long tag) => new ContactField(tag, default, MapiTypes.Of(tag));

        public static ContactField Address(long lid, int type)
            => new ContactField(0, NamedKey.Of(AddressSet, lid), type);

        public static ContactField Common(long lid, int type) => new ContactField(0, NamedKey.Of(CommonSet, lid), type);

        public static ContactField In(Guid set, long lid, int type) => new ContactField(0, NamedKey.Of(set, lid), type);

        public static ContactField Own(string name, int type) =>
            new ContactField(0, NamedKey.Of(MapiPropertyCollection.DefaultPropertySet, name), type);

        private bool Find(MapiPropertyCollection store, out long tag)
        {
            if (_tag != 0)
            {
                tag = _tag;
                return true;
            }
            return store.Named.TryFind(_key, Type, out tag);
        }

        public object Read(MapiPropertyCollection store) =>
            Find(store, out long tag) && store.ContainsKey(tag) ? store.GetRaw(tag) : null;

        public void Write(MapiPropertyCollection store, object value)
        {
            if (value == null)
            {
                if (Find(store, out long old))
                    store.Remove(old);
                return;
            }
            long tag = _tag != 0 ? _tag : store.Named.TagFor(_key, Type);
            store.Add(new MapiProperty(tag, value, true));
        }
    }

    /// <summary>Reading and writing fields of one kind of value.</summary>
    internal static class ContactFields
    {
        public static string Text(this MapiPropertyCollection s, ContactField f) => f.Read(s) switch
        {
            null => null,
            string t => t,
            byte[] b => System.Text.Encoding.Unicode.GetString(b),
            object o => o.ToString(),
        };

        public static bool Flag(this MapiPropertyCollection s, ContactField f)
            => f.Read(s) is object o && Convert.ToBoolean(o);

        public static int? Number(this MapiPropertyCollection s, ContactField f) =>
            f.Read(s) is object o && o is not string && (o is not byte[]) ? Convert.ToInt32(o) : null;

        public static DateTime Date(this MapiPropertyCollection s, ContactField f)
            => f.Read(s) is DateTime d ? d : default;

        public static byte[] Bytes(this MapiPropertyCollection s, ContactField f) => f.Read(s) as byte[];

        public static string[] Texts(this MapiPropertyCollection s, ContactField f) => f.Read(s) switch
        {
            null => null,
            string[] a => (string[])a.Clone(),
            IEnumerable<object> list => list.Select(x => x?.ToString()).ToArray(),
            object o => new[] { o.ToString() },
        };

        // Copies the fields from one store to another: a field absent from the source is removed.
        public static void Copy(IEnumerable<ContactField> fields, MapiPropertyCollection from,
            MapiPropertyCollection to)
        {
            if (ReferenceEquals(from, to))
                return;
            foreach (ContactField f in fields)
                f.Write(to, f.Read(from));
        }
    }

    /// <summary>The common kind of the two address kinds of a contact: a value, copied into a contact;
    /// one read from a contact's fields writes a change of its own back to them while they hold it.</summary>
    public abstract class MapiContactAddress
    {
        private Action<MapiContactAddress> _writeBack;

        private protected MapiContactAddress() { }

        internal T Bound<T>(Action<MapiContactAddress> writeBack) where T : MapiContactAddress
        {
            _writeBack = writeBack;
            return (T)this;
        }

        private protected void Set<T>(ref T field, T value)
        {
            field = value;
            _writeBack?.Invoke(this);
        }
    }

    /// <summary>An e-mail or fax address of a contact.</summary>
    public sealed class MapiContactElectronicAddress : MapiContactAddress
    {
        private string _displayName, _originalDisplayName, _addressType, _emailAddress, _faxNumber;

        public MapiContactElectronicAddress() { }

        public MapiContactElectronicAddress(string displayName, string addressType, string emailAddress)
        {
            DisplayName = displayName;
            AddressType = addressType;
            EmailAddress = emailAddress;
        }

        public MapiContactElectronicAddress(string emailAddress) : this(null, "SMTP", emailAddress) { }

        public MapiContactElectronicAddress(string faxNumber, string emailAddress) : this(null, "FAX", emailAddress) =>
            FaxNumber = faxNumber;

        public bool IsEmpty => new[] { DisplayName, OriginalDisplayName, EmailAddress,
            FaxNumber }.All(string.IsNullOrEmpty);

        public string DisplayName { get => _displayName; set => Set(ref _displayName, value); }

        public string OriginalDisplayName { get => _originalDisplayName; set => Set(ref _originalDisplayName, value); }

        public string AddressType { get => _addressType; set => Set(ref _addressType, value); }

        public string EmailAddress { get => _emailAddress; set => Set(ref _emailAddress, value); }

        public string FaxNumber { get => _faxNumber; set => Set(ref _faxNumber, value); }

        internal string[] Parts => new[] { DisplayName, OriginalDisplayName, AddressType, EmailAddress, FaxNumber };

        internal static MapiContactElectronicAddress Of(string[] parts) =>
            parts.All(p => p == null) ? null : new MapiContactElectronicAddress
            {
                _displayName = parts[0], _originalDisplayName = parts[1], _addressType = parts[2],
                _emailAddress = parts[3],
                _faxNumber = parts[4],
            };

        public override bool Equals(object obj)
            => obj is MapiContactElectronicAddress a && Parts.SequenceEqual(a.Parts);

        public override int GetHashCode()
            => StringComparer.OrdinalIgnoreCase.GetHashCode(EmailAddress ?? FaxNumber ?? string.Empty);

        public override string ToString() =>
            string.IsNullOrEmpty(DisplayName)
                ? EmailAddress ?? FaxNumber ?? string.Empty : $"{DisplayName} <{EmailAddress ?? FaxNumber}>";
    }

    /// <summary>A postal address of a contact.</summary>
    public sealed class MapiContactPhysicalAddress : MapiContactAddress
    {
        private bool _isMailingAddress;
        private string _street, _city, _stateOrProvince, _postalCode, _country, _countryCode, _address, _postOfficeBox;

        public bool IsMailingAddress { get => _isMailingAddress; set => Set(ref _isMailingAddress, value); }

        public string Street { get => _street; set => Set(ref _street, value); }

        public string City { get => _city; set => Set(ref _city, value); }

        public string StateOrProvince { get => _stateOrProvince; set => Set(ref _stateOrProvince, value); }

        public string PostalCode { get => _postalCode; set => Set(ref _postalCode, value); }

        public string Country { get => _country; set => Set(ref _country, value); }

        public string CountryCode { get => _countryCode; set => Set(ref _countryCode, value); }

        public string Address { get => _address; set => Set(ref _address, value); }

        public string PostOfficeBox { get => _postOfficeBox; set => Set(ref _postOfficeBox, value); }

        internal string[] Parts => new[] { Street, City, StateOrProvince, PostalCode, Country, CountryCode, Address,
            PostOfficeBox };

        internal static MapiContactPhysicalAddress Of(string[] parts, bool mailing) =>
            parts.All(p => p == null) ? null : new MapiContactPhysicalAddress
            {
                _street = parts[0], _city = parts[1], _stateOrProvince = parts[2], _postalCode = parts[3],
                _country = parts[4],
                _countryCode = parts[5], _address = parts[6], _postOfficeBox = parts[7], _isMailingAddress = mailing,
            };

        public override bool Equals(object obj) =>
            obj is MapiContactPhysicalAddress a && a.IsMailingAddress == IsMailingAddress
                && Parts.SequenceEqual(a.Parts);

        public override int GetHashCode() => (Address ?? Street ?? string.Empty).GetHashCode();

        public override string ToString()
            => Address ?? string.Join(", ", Parts.Take(5).Where(p => !string.IsNullOrEmpty(p)));
    }

    /// <summary>The picture of a MAPI contact.</summary>
    public sealed class MapiContactPhoto : PersonalInfo.ContactPhoto
    {
        public MapiContactPhoto(byte[] data, MapiContactPhotoImageFormat photoImageFormat)
            : base(data, photoImageFormat) { }
    }

    // ---------------------------------------------------------------------------------- property sets

    /// <summary>
    /// One group of a contact's fields over a MAPI property store: the contact's own store when the
    /// contact hands the set out (a live view), a store of its own when the set is made alone, or
    /// the collection it is made over. Assigning a set to a contact copies its fields into the
    /// contact.
    /// </summary>
    public abstract class MapiContactPropertySet
    {
        private protected MapiContactPropertySet() : this(new MapiPropertyCollection()) { }

        private protected MapiContactPropertySet(MapiPropertyCollection properties) =>
            Store = properties ?? throw new ArgumentNullException(nameof(properties));

        internal MapiPropertyCollection Store { get; }

        /// <summary>Every field the set holds, so that it can be copied whole.</summary>
        internal abstract IEnumerable<ContactField> AllFields { get; }

        internal void CopyTo(MapiPropertyCollection target) => ContactFields.Copy(AllFields, Store, target);

        private protected string Get(ContactField f) => Store.Text(f);

        private protected void Put(ContactField f, object value) => f.Write(Store, value);
    }

    public sealed class MapiContactNamePropertySet : MapiContactPropertySet
    {
        internal static readonly ContactField
            NicknameField = ContactField.Tag(0x3A4F001F), GenerationField = ContactField.Tag(0x3A05001F),
            PrefixField = ContactField.Tag(0x3A45001F), SurnameField = ContactField.Tag(0x3A11001F),
            MiddleNameField = ContactField.Tag(0x3A44001F), GivenNameField = ContactField.Tag(0x3A06001F),
            InitialsField = ContactField.Tag(0x3A0A001F), DisplayNameField = ContactField.Tag(0x3001001F),
            FileUnderField = ContactField.Address(0x8005, ContactField.Text),
            FileUnderIdField = ContactField.Address(0x8006, ContactField.Int32);

        internal static readonly ContactField[] All =
        {
            NicknameField, GenerationField, PrefixField, SurnameField, MiddleNameField, GivenNameField, InitialsField,
            DisplayNameField, FileUnderField, FileUnderIdField,
        };

        public MapiContactNamePropertySet() { }

        public MapiContactNamePropertySet(string givenName, string middleName, string surname)
        {
            GivenName = givenName;
            MiddleName = middleName;
            Surname = surname;
        }

        internal MapiContactNamePropertySet(MapiPropertyCollection store) : base(store) { }

        internal override IEnumerable<ContactField> AllFields => All;

        public string Nickname { get => Get(NicknameField); set => Put(NicknameField, value); }
        public string Generation { get => Get(GenerationField); set => Put(GenerationField, value); }
        public string DisplayNamePrefix { get => Get(PrefixField); set => Put(PrefixField, value); }
        public string Surname { get => Get(SurnameField); set => Put(SurnameField, value); }
        public string MiddleName { get => Get(MiddleNameField); set => Put(MiddleNameField, value); }
        public string GivenName { get => Get(GivenNameField); set => Put(GivenNameField, value); }
        public string Initials { get => Get(InitialsField); set => Put(InitialsField, value); }
        public string DisplayName { get => Get(DisplayNameField); set => Put(DisplayNameField, value); }
        public string FileUnder { get => Get(FileUnderField); set => Put(FileUnderField, value); }

        // Held as the 32-bit integer of the store, read back unsigned.
        public uint FileUnderID
        {
            get => unchecked((uint)(Store.Number(FileUnderIdField) ?? 0));
            set => Put(FileUnderIdField, unchecked((int)value));
        }
    }

    public sealed class MapiContactProfessionalPropertySet : MapiContactPropertySet
    {
        internal static readonly ContactField
            TitleField = ContactField.Tag(0x3A17001F), CompanyField = ContactField.Tag(0x3A16001F),
            DepartmentField = ContactField.Tag(0x3A18001F), OfficeField = ContactField.Tag(0x3A19001F),
            ManagerField = ContactField.Tag(0x3A4E001F), AssistantField = ContactField.Tag(0x3A30001F),
            ProfessionField = ContactField.Tag(0x3A46001F);

        internal static readonly ContactField[] All =
            { TitleField, CompanyField, DepartmentField, OfficeField, ManagerField, AssistantField, ProfessionField };

        public MapiContactProfessionalPropertySet() { }

        public MapiContactProfessionalPropertySet(string companyName, string title)
        {
            CompanyName = companyName;
            Title = title;
        }

        public MapiContactProfessionalPropertySet(MapiPropertyCollection properties) : base(properties) { }

        internal override IEnumerable<ContactField> AllFields => All;

        public string Title { get => Get(TitleField); set => Put(TitleField, value); }
        public string CompanyName { get => Get(CompanyField); set => Put(CompanyField, value); }
        public string DepartmentName { get => Get(DepartmentField); set => Put(DepartmentField, value); }
        public string OfficeLocation { get => Get(OfficeField); set => Put(OfficeField, value); }
        public string ManagerName { get => Get(ManagerField); set => Put(ManagerField, value); }
        public string Assistant { get => Get(AssistantField); set => Put(AssistantField, value); }
        public string Profession { get => Get(ProfessionField); set => Put(ProfessionField, value); }
    }

    public sealed class MapiContactTelephonePropertySet : MapiContactPropertySet
    {
        internal static readonly ContactField
            DefaultField = ContactField.Own("DefaultTelephoneNumber", ContactField.Text),
            AutocompleteField = ContactField.Own("TelephoneAutocomplete", ContactField.Boolean),
            CallbackField = ContactField.Tag(0x3A02001F), BusinessField = ContactField.Tag(0x3A08001F),
            HomeField = ContactField.Tag(0x3A09001F), PrimaryField = ContactField.Tag(0x3A1A001F),
            Business2Field = ContactField.Tag(0x3A1B001F), MobileField = ContactField.Tag(0x3A1C001F),
            RadioField = ContactField.Tag(0x3A1D001F), CarField = ContactField.Tag(0x3A1E001F),
            OtherField = ContactField.Tag(0x3A1F001F), AssistantField = ContactField.Tag(0x3A2E001F),
            Home2Field = ContactField.Tag(0x3A2F001F), TtyTddField = ContactField.Tag(0x3A4B001F),
            CompanyMainField = ContactField.Tag(0x3A57001F), TelexField = ContactField.Tag(0x3A2C001F),
            IsdnField = ContactField.Tag(0x3A2D001F), PagerField = ContactField.Tag(0x3A21001F);

        internal static readonly ContactField[] Numbers =
        {
            DefaultField, CallbackField, BusinessField, HomeField, PrimaryField, Business2Field, MobileField,
            RadioField, CarField, OtherField, AssistantField, Home2Field, TtyTddField, CompanyMainField, TelexField,
            IsdnField, PagerField,
        };

        public MapiContactTelephonePropertySet() { }

        public MapiContactTelephonePropertySet(string primaryTelephoneNumber)
            => PrimaryTelephoneNumber = primaryTelephoneNumber;

        public MapiContactTelephonePropertySet(MapiPropertyCollection properties) : base(properties) { }

        internal static readonly ContactField[] All = Numbers.Append(AutocompleteField).ToArray();

        internal override IEnumerable<ContactField> AllFields => All;

        public bool IsEmpty => Numbers.All(f => string.IsNullOrEmpty(Get(f)));

        public string DefaultTelephoneNumber { get => Get(DefaultField); set => Put(DefaultField, value); }
        public bool UseAutocomplete { get => Store.Flag(AutocompleteField); set => Put(AutocompleteField, value); }
        public string CallbackTelephoneNumber { get => Get(CallbackField); set => Put(CallbackField, value); }
        public string BusinessTelephoneNumber { get => Get(BusinessField); set => Put(BusinessField, value); }
        public string HomeTelephoneNumber { get => Get(HomeField); set => Put(HomeField, value); }
        public string PrimaryTelephoneNumber { get => Get(PrimaryField); set => Put(PrimaryField, value); }
        public string Business2TelephoneNumber { get => Get(Business2Field); set => Put(Business2Field, value); }
        public string MobileTelephoneNumber { get => Get(MobileField); set => Put(MobileField, value); }
        public string RadioTelephoneNumber { get => Get(RadioField); set => Put(RadioField, value); }
        public string CarTelephoneNumber { get => Get(CarField); set => Put(CarField, value); }
        public string OtherTelephoneNumber { get => Get(OtherField); set => Put(OtherField, value); }
        public string AssistantTelephoneNumber { get => Get(AssistantField); set => Put(AssistantField, value); }
        public string Home2TelephoneNumber { get => Get(Home2Field); set => Put(Home2Field, value); }
        public string TtyTddPhoneNumber { get => Get(TtyTddField); set => Put(TtyTddField, value); }
        public string CompanyMainTelephoneNumber { get => Get(CompanyMainField); set => Put(CompanyMainField, value); }
        public string TelexNumber { get => Get(TelexField); set => Put(TelexField, value); }
        public string IsdnNumber { get => Get(IsdnField); set => Put(IsdnField, value); }
        public string PagerTelephoneNumber { get => Get(PagerField); set => Put(PagerField, value); }
    }

    public sealed class MapiContactPhysicalAddressPropertySet : MapiContactPropertySet
    {
        // The fields of one address in the order of MapiContactPhysicalAddress.Parts, and the value of
        // the mailing-address field that names it.
        private sealed record Slot(int Mailing, ContactField[] Parts);

        private static ContactField T(long tag) => ContactField.Tag(tag);

        private static ContactField A(long lid) => ContactField.Address(lid, ContactField.Text);

        private static readonly Slot Home = new Slot(1, new[]
            { T(0x3A5D001F), T(0x3A59001F), T(0x3A5C001F), T(0x3A5B001F), T(0x3A5A001F), A(0x80DA), A(0x801A),
                T(0x3A5E001F) });
        private static readonly Slot Work = new Slot(2, new[]
            { A(0x8045), A(0x8046), A(0x8047), A(0x8048), A(0x8049), A(0x80DB), A(0x801B), A(0x804A) });
        private static readonly Slot Other = new Slot(3, new[]
            { T(0x3A63001F), T(0x3A5F001F), T(0x3A62001F), T(0x3A61001F), T(0x3A60001F), A(0x80DC), A(0x801C),
                T(0x3A64001F) });

        private static readonly ContactField MailingField = ContactField.Address(0x8022, ContactField.Int32);

        internal static readonly ContactField[] All =
            Home.Parts.Concat(Work.Parts).Concat(Other.Parts).Append(MailingField).ToArray();

        public MapiContactPhysicalAddressPropertySet() { }

        public MapiContactPhysicalAddressPropertySet(MapiPropertyCollection properties) : base(properties) { }

        internal override IEnumerable<ContactField> AllFields => All;

        // While the fields hold what it was read as (or last wrote), a change of the address is written to them.
        private MapiContactPhysicalAddress Read(Slot slot)
        {
            (string[] Parts, bool Mailing) Now()
                => (slot.Parts.Select(Get).ToArray(), Store.Number(MailingField) == slot.Mailing);
            var held = Now();
            return MapiContactPhysicalAddress.Of(held.Parts, held.Mailing)?.Bound<MapiContactPhysicalAddress>(a =>
            {
                var now = Now();
                if (now.Mailing != held.Mailing || !now.Parts.SequenceEqual(held.Parts))
                    return;
                Write(slot, (MapiContactPhysicalAddress)a);
                held = Now();
            });
        }

        private void Write(Slot slot, MapiContactPhysicalAddress value)
        {
            string[] parts = value?.Parts ?? new string[slot.Parts.Length];
            for (int i = 0; i < parts.Length; i++)
                Put(slot.Parts[i], parts[i]);
            if (value != null && value.IsMailingAddress)
                Put(MailingField, slot.Mailing);
            else if (Store.Number(MailingField) == slot.Mailing)
                Put(MailingField, null);
        }

        public MapiContactPhysicalAddress WorkAddress { get => Read(Work); set => Write(Work, value); }
        public MapiContactPhysicalAddress HomeAddress { get => Read(Home); set => Write(Home, value); }
        public MapiContactPhysicalAddress OtherAddress { get => Read(Other); set => Write(Other, value); }
    }

    public sealed class MapiContactElectronicAddressPropertySet : MapiContactPropertySet
    {
        // The fields of one address in the order of MapiContactElectronicAddress.Parts.
        private static ContactField A(long lid) => ContactField.Address(lid, ContactField.Text);

        private static ContactField O(string slot, string part)
            => ContactField.Own(slot + "." + part, ContactField.Text);

        private static ContactField[] Email(string slot, long first) =>
            new[] { A(first), A(first + 4), A(first + 2), A(first + 3), O(slot, "FaxNumber") };

        private static ContactField[] Fax(string slot, long first, long numberTag) =>
            new[] { O(slot, "DisplayName"), A(first + 2), A(first), A(first + 1), ContactField.Tag(numberTag) };

        internal static readonly ContactField[] DefaultSlot =
            new[] { "DisplayName", "OriginalDisplayName", "AddressType", "EmailAddress", "FaxNumber" }
                .Select(p => O("DefaultEmail", p)).ToArray();

        internal static readonly ContactField[] Email1Slot = Email("Email1", 0x8080),
            Email2Slot = Email("Email2", 0x8090),
            Email3Slot = Email("Email3", 0x80A0), BusinessFaxSlot = Fax("BusinessFax", 0x80B2, 0x3A24001F),
            HomeFaxSlot = Fax("HomeFax", 0x80C2, 0x3A25001F), PrimaryFaxSlot = Fax("PrimaryFax", 0x80D2, 0x3A23001F);

        private static readonly ContactField AutocompleteField =
            ContactField.Own("EmailAutocomplete", ContactField.Boolean);

        private static readonly ContactField[][] Slots =
            { DefaultSlot, Email1Slot, Email2Slot, Email3Slot, PrimaryFaxSlot, BusinessFaxSlot, HomeFaxSlot };

        internal static readonly ContactField[] All = Slots.SelectMany(s => s).Append(AutocompleteField).ToArray();

        public MapiContactElectronicAddressPropertySet() { }

        public MapiContactElectronicAddressPropertySet(MapiPropertyCollection properties) : base(properties) { }

        internal override IEnumerable<ContactField> AllFields => All;

        // While the fields hold what it was read as (or last wrote), a change of the address is written to them.
        private MapiContactElectronicAddress Read(ContactField[] slot)
        {
            string[] held = slot.Select(Get).ToArray();
            return MapiContactElectronicAddress.Of(held)?.Bound<MapiContactElectronicAddress>(a =>
            {
                if (!slot.Select(Get).SequenceEqual(held))
                    return;
                Write(slot, (MapiContactElectronicAddress)a);
                held = slot.Select(Get).ToArray();
            });
        }

        private void Write(ContactField[] slot, MapiContactElectronicAddress value)
        {
            string[] parts = value?.Parts ?? new string[slot.Length];
            for (int i = 0; i < slot.Length; i++)
                Put(slot[i], parts[i]);
        }

        public bool IsEmpty => Slots.All(s => Read(s) == null);

        public MapiContactElectronicAddress DefaultEmailAddress
        {
            get => Read(DefaultSlot);
            set => Write(DefaultSlot, value);
        }
        public bool UseAutocomplete { get => Store.Flag(AutocompleteField); set => Put(AutocompleteField, value); }
        public MapiContactElectronicAddress Email1 { get => Read(Email1Slot); set => Write(Email1Slot, value); }
        public MapiContactElectronicAddress Email2 { get => Read(Email2Slot); set => Write(Email2Slot, value); }
        public MapiContactElectronicAddress Email3 { get => Read(Email3Slot); set => Write(Email3Slot, value); }
        public MapiContactElectronicAddress PrimaryFax
        {
            get => Read(PrimaryFaxSlot);
            set => Write(PrimaryFaxSlot, value);
        }
        public MapiContactElectronicAddress BusinessFax
        {
            get => Read(BusinessFaxSlot);
            set => Write(BusinessFaxSlot, value);
        }
        public MapiContactElectronicAddress HomeFax { get => Read(HomeFaxSlot); set => Write(HomeFaxSlot, value); }
    }

    public sealed class MapiContactPersonalInfoPropertySet : MapiContactPropertySet
    {
        private static ContactField T(long tag) => ContactField.Tag(tag);

        internal static readonly ContactField
            SpouseField = T(0x3A48001F), HomePageField = T(0x3A50001F), LanguageField = T(0x3A0C001F),
            NotesField = T(0x1000001F), HobbiesField = T(0x3A43001F), LocationField = T(0x3A0D001F),
            ImField = ContactField.Address(0x8062, ContactField.Text), OrgIdField = T(0x3A10001F),
            CustomerIdField = T(0x3A4A001F), GovernmentIdField = T(0x3A07001F),
            FreeBusyField = ContactField.Address(0x80D8, ContactField.Text), AccountField = T(0x3A00001F),
            HtmlField = ContactField.Address(0x802B, ContactField.Text), BusinessHomePageField = T(0x3A51001F),
            FtpField = T(0x3A4C001F), NetworkNameField = T(0x3A49001F), GenderField = T(0x3A4D0002),
            ReferredByField = T(0x3A47001F), ChildrenField = T(0x3A58101F);

        internal static readonly ContactField[] All =
        {
            SpouseField, HomePageField, LanguageField, NotesField, HobbiesField, LocationField, ImField, OrgIdField,
            CustomerIdField, GovernmentIdField, FreeBusyField, AccountField, HtmlField, BusinessHomePageField, FtpField,
            NetworkNameField, GenderField, ReferredByField, ChildrenField,
        };

        public MapiContactPersonalInfoPropertySet() { }

        public MapiContactPersonalInfoPropertySet(MapiPropertyCollection properties) : base(properties) { }

        internal override IEnumerable<ContactField> AllFields => All;

        public string SpouseName { get => Get(SpouseField); set => Put(SpouseField, value); }
        public string PersonalHomePage { get => Get(HomePageField); set => Put(HomePageField, value); }
        public string Language { get => Get(LanguageField); set => Put(LanguageField, value); }
        public string Notes { get => Get(NotesField); set => Put(NotesField, value); }
        public string Hobbies { get => Get(HobbiesField); set => Put(HobbiesField, value); }
        public string Location { get => Get(LocationField); set => Put(LocationField, value); }
        public string InstantMessagingAddress { get => Get(ImField); set => Put(ImField, value); }
        public string OrganizationalIdNumber { get => Get(OrgIdField); set => Put(OrgIdField, value); }
        public string CustomerId { get => Get(CustomerIdField); set => Put(CustomerIdField, value); }
        public string GovernmentIdNumber { get => Get(GovernmentIdField); set => Put(GovernmentIdField, value); }
        public string FreeBusyLocation { get => Get(FreeBusyField); set => Put(FreeBusyField, value); }
        public string Account { get => Get(AccountField); set => Put(AccountField, value); }
        public string Html { get => Get(HtmlField); set => Put(HtmlField, value); }
        public string BusinessHomePage { get => Get(BusinessHomePageField); set => Put(BusinessHomePageField, value); }
        public string FtpSite { get => Get(FtpField); set => Put(FtpField, value); }
        public string ComputerNetworkName { get => Get(NetworkNameField); set => Put(NetworkNameField, value); }

        // The store holds the gender as a 16-bit integer.
        public MapiContactGender Gender
        {
            get => (MapiContactGender)(Store.Number(GenderField) ?? 0);
            set => Put(GenderField, (short)value);
        }

        public string ReferredByName { get => Get(ReferredByField); set => Put(ReferredByField, value); }

        public string[] Children
        {
            get => HandedCopies.Mark(Store.Texts(ChildrenField),
                "children is a copy of the contact's values, which an edit of it would not change: " +
                "assign the whole new list to children");
            set => Put(ChildrenField, value?.ToList());
        }
    }

    public sealed class MapiContactEventPropertySet : MapiContactPropertySet
    {
        private static readonly ContactField BirthdayField = ContactField.Tag(0x3A420040),
                                             AnniversaryField = ContactField.Tag(0x3A410040);

        internal static readonly ContactField[] All = { BirthdayField, AnniversaryField };

        public MapiContactEventPropertySet() { }

        public MapiContactEventPropertySet(MapiPropertyCollection properties) : base(properties) { }

        internal override IEnumerable<ContactField> AllFields => All;

        // A date that is not held reads as the zero date; writing the zero date removes it.
        public DateTime Birthday
        {
            get => Store.Date(BirthdayField);
            set => Put(BirthdayField, value == default ? null : (object)value);
        }

        public DateTime WeddingAnniversary
        {
            get => Store.Date(AnniversaryField);
            set => Put(AnniversaryField, value == default ? null : (object)value);
        }
    }

    public sealed class MapiContactOtherPropertySet : MapiContactPropertySet
    {
        internal static readonly ContactField
            PrivateField = ContactField.Common(0x8506, ContactField.Boolean),
            JournalField = ContactField.Address(0x8025, ContactField.Boolean),
            ReminderTimeField = ContactField.Common(0x8502, ContactField.Time),
            ReminderTopicField = ContactField.Common(0x8530, ContactField.Text),
            User1Field = ContactField.Address(0x804F, ContactField.Text),
            User2Field = ContactField.Address(0x8050, ContactField.Text),
            User3Field = ContactField.Address(0x8051, ContactField.Text),
            User4Field = ContactField.Address(0x8052, ContactField.Text);

        internal static readonly ContactField[] All =
            { PrivateField, JournalField, ReminderTimeField, ReminderTopicField, User1Field, User2Field, User3Field,
                User4Field };

        public MapiContactOtherPropertySet() { }

        internal MapiContactOtherPropertySet(MapiPropertyCollection store) : base(store) { }

        internal override IEnumerable<ContactField> AllFields => All;

        public bool Private { get => Store.Flag(PrivateField); set => Put(PrivateField, value ? (object)true : null); }
        public bool Journal { get => Store.Flag(JournalField); set => Put(JournalField, value ? (object)true : null); }

        public DateTime ReminderTime
        {
            get => Store.Date(ReminderTimeField);
            set => Put(ReminderTimeField, value == default ? null : (object)value);
        }

        public string ReminderTopic { get => Get(ReminderTopicField); set => Put(ReminderTopicField, value); }
        public string UserField1 { get => Get(User1Field); set => Put(User1Field, value); }
        public string UserField2 { get => Get(User2Field); set => Put(User2Field, value); }
        public string UserField3 { get => Get(User3Field); set => Put(User3Field, value); }
        public string UserField4 { get => Get(User4Field); set => Put(User4Field, value); }
    }
}
