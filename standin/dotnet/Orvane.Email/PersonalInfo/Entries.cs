using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.PersonalInfo
{
    /// <summary>
    /// What every category of a contact entry is: a value text and a description. Categories are
    /// values: two are equal when they are of one kind with one value, and custom ones also need
    /// the same description (two custom categories may mean different things).
    /// </summary>
    public abstract class EntryCategory
    {
        private readonly bool _custom;

        private protected EntryCategory(string value, string description, bool custom)
        {
            Value = value;
            Description = description;
            _custom = custom;
        }

        public string Value { get; }

        public string Description { get; }

        public override bool Equals(object obj) =>
            obj is EntryCategory other && other.GetType() == GetType() &&
            string.Equals(Value, other.Value, StringComparison.OrdinalIgnoreCase) &&
            (!_custom || string.Equals(Description, other.Description, StringComparison.Ordinal));

        public override int GetHashCode() => StringComparer.OrdinalIgnoreCase.GetHashCode(Value ?? string.Empty);

        public override string ToString() => Description ?? Value ?? string.Empty;

        internal static int Order(EntryCategory a, EntryCategory b) =>
            a == null ? (b == null ? 0 : -1) : b == null ? 1
                : StringComparer.OrdinalIgnoreCase.Compare(a.Value, b.Value);
    }

    /// <summary>
    /// What every entry of a contact is: a category and the data that makes it the entry it is
    /// (its key). Entries are values: equal when of one kind with equal keys and categories; they
    /// sort by key, then by category. The comparer members (Equals(x, y), GetHashCode(obj)) are
    /// the same rules for two other entries.
    /// </summary>
    public abstract class Entry<TSelf, TCategory> : IComparable<TSelf>, IComparable
        where TSelf : Entry<TSelf, TCategory> where TCategory : EntryCategory
    {
        public TCategory Category { get; set; }

        /// <summary>What the entry holds, compared without regard to case where it is text.</summary>
        private protected abstract object Key { get; }

        public bool Equals(TSelf obj) => Equals((object)obj);

        public bool Equals(TSelf x, TSelf y) => x == null ? y == null : x.Equals((object)y);

        public int GetHashCode(TSelf obj) => obj?.GetHashCode() ?? 0;

        public int CompareTo(TSelf obj)
        {
            if (obj == null)
                return 1;
            int byKey = Key is string || obj.Key is string || Key == null || obj.Key == null
                ? StringComparer.OrdinalIgnoreCase.Compare(Key as string, obj.Key as string)
                : Comparer.Default.Compare(Key, obj.Key);
            return byKey != 0 ? byKey : EntryCategory.Order(Category, obj.Category);
        }

        int IComparable.CompareTo(object obj) => CompareTo(obj as TSelf);

        public override bool Equals(object obj) =>
            obj is TSelf other && other.GetType() == GetType() && Equals(Category, other.Category) &&
            (Key is string a && other.Key is string b
                ? string.Equals(a, b, StringComparison.OrdinalIgnoreCase)
                : Equals(Key, other.Key));

        public override int GetHashCode() =>
            HashCode.Combine(Key is string s ? StringComparer.OrdinalIgnoreCase.GetHashCode(s)
                                             : Key?.GetHashCode() ?? 0,
                             Category);
    }

    /// <summary>An entry whose data is one text (a name, number, messenger address or web address).</summary>
    public abstract class TextEntry<TSelf, TCategory> : Entry<TSelf, TCategory>
        where TSelf : TextEntry<TSelf, TCategory> where TCategory : EntryCategory
    {
        public bool Prefered { get; set; }

        internal abstract string Text { get; set; }

        private protected override object Key => Text;

        public override string ToString() => Text ?? string.Empty;
    }

    public sealed class AssociatedPerson : TextEntry<AssociatedPerson, AssociatedPersonCategory>
    {
        public string Name { get; set; }

        internal override string Text { get => Name; set => Name = value; }
    }

    public sealed class InstantMessengerAddress : TextEntry<InstantMessengerAddress, InstantMessengerCategory>
    {
        public string Address { get; set; }

        internal override string Text { get => Address; set => Address = value; }
    }

    public sealed class PhoneNumber : TextEntry<PhoneNumber, PhoneNumberCategory>
    {
        public string Number { get; set; }

        internal override string Text { get => Number; set => Number = value; }
    }

    public sealed class Url : TextEntry<Url, UrlCategory>
    {
        public string Href { get; set; }

        internal override string Text { get => Href; set => Href = value; }
    }

    /// <summary>A dated event of a contact: a birthday, an anniversary or one of the contact's own.</summary>
    public sealed class CustomerEvent : Entry<CustomerEvent, EventCategory>
    {
        public DateTime Date { get; set; }

        private protected override object Key => Date;

        public override string ToString() => $"{Category}: {Date:yyyy-MM-dd}";
    }

    /// <summary>A postal address in its parts; its one-text form is made from them unless it is set.</summary>
    public sealed class PostalAddress : Entry<PostalAddress, PostalAddressCategory>
    {
        private string _address;

        public bool Prefered { get; set; }

        public bool IsMailingAddress { get; set; }

        public string Street { get; set; }

        public string City { get; set; }

        public string Address
        {
            get => _address ?? Composed();
            set => _address = value;
        }

        public string CountryCode { get; set; }

        public string PostOfficeBox { get; set; }

        public string Country { get; set; }

        public string PostalCode { get; set; }

        public string StateOrProvince { get; set; }

        private string Composed()
        {
            string place =
                string.Join(" ", new[] { City, StateOrProvince, PostalCode }.Where(s => !string.IsNullOrEmpty(s)));
            var lines = new[] { PostOfficeBox, Street, place, Country }.Where(s => !string.IsNullOrEmpty(s)).ToArray();
            return lines.Length == 0 ? null : string.Join("\r\n", lines);
        }

        private protected override object Key => Address;

        public override string ToString() => Address ?? string.Empty;
    }

    /// <summary>An e-mail address of a contact: a mail address with a category, a preferred flag and its routing
    /// type.</summary>
    public sealed class EmailAddress : MailAddress, IComparable<EmailAddress>
    {
        // A contact may hold an address that no mail system would take; it is kept as written.
        public EmailAddress() : base(string.Empty, null, null, true) { }

        public EmailAddress(string address) : base(address ?? string.Empty, null, null, true) { }

        public EmailAddress(string address, string displayName)
            : base(address ?? string.Empty, displayName, null, true) { }

        public bool Prefered { get; set; }

        public EmailAddressCategory Category { get; set; }

        public string RoutingType { get; set; } = "SMTP";

        public bool Equals(EmailAddress obj) => Equals((object)obj);

        public bool Equals(EmailAddress x, EmailAddress y) => x == null ? y == null : x.Equals((object)y);

        public int GetHashCode(EmailAddress obj) => obj?.GetHashCode() ?? 0;

        public int CompareTo(EmailAddress obj)
        {
            int byAddress = base.CompareTo(obj);
            return byAddress != 0 || obj == null ? byAddress : EntryCategory.Order(Category, obj.Category);
        }

        // Equal as mail addresses are, and of one category.
        public override bool Equals(object obj) => base.Equals(obj) && obj is EmailAddress e &&
            Equals(Category, e.Category);

        public override int GetHashCode() => HashCode.Combine(base.GetHashCode(), Category);
    }

    /// <summary>
    /// The entry of one category in a list of a contact's entries or e-mail addresses: the first
    /// such entry; putting one replaces them all (none for null) where the first of them stood.
    /// </summary>
    internal static class CategoryEntries
    {
        internal static T Of<T, TCategory>(List<T> list, TCategory category, Func<T, TCategory> categoryOf)
            where T : class => list.Find(x => x != null && Equals(categoryOf(x), category));

        internal static void Put<T, TCategory>(List<T> list, TCategory category, T entry, Func<T, TCategory> categoryOf,
                                               Action<T, TCategory> setCategory) where T : class
        {
            int at = list.FindIndex(x => x != null && Equals(categoryOf(x), category));
            list.RemoveAll(x => x != null && Equals(categoryOf(x), category));
            if (entry == null)
                return;
            setCategory(entry, category);
            list.Insert(at < 0 ? list.Count : Math.Min(at, list.Count), entry);
        }
    }

    /// <summary>
    /// The list of one kind of entries of a contact: a real list, with properties that read and
    /// write the entry of one category.
    /// </summary>
    public abstract class EntryList<T, TCategory> : List<T>
        where T : Entry<T, TCategory> where TCategory : EntryCategory
    {
        private protected T Of(TCategory category) => CategoryEntries.Of(this, category, x => x.Category);

        private protected void Put(TCategory category, T entry) =>
            CategoryEntries.Put(this, category, entry, x => x.Category, (x, c) => x.Category = c);
    }

    /// <summary>A list whose category properties are the text of the category's entry.</summary>
    public abstract class TextEntryList<T, TCategory> : EntryList<T, TCategory>
        where T : TextEntry<T, TCategory>, new() where TCategory : EntryCategory
    {
        private protected string TextOf(TCategory category) => Of(category)?.Text;

        private protected void SetText(TCategory category, string text)
        {
            T entry = Of(category);
            if (text == null)
                Put(category, null);
            else if (entry != null)
                entry.Text = text;
            else
                Add(new T { Category = category, Text = text });
        }
    }

    public sealed class AssociatedPersonsList : TextEntryList<AssociatedPerson, AssociatedPersonCategory>
    {
        public string Spouse
        {
            get => TextOf(AssociatedPersonCategory.Spouse);
            set => SetText(AssociatedPersonCategory.Spouse, value);
        }
        public string Child
        {
            get => TextOf(AssociatedPersonCategory.Child);
            set => SetText(AssociatedPersonCategory.Child, value);
        }
        public string Mother
        {
            get => TextOf(AssociatedPersonCategory.Mother);
            set => SetText(AssociatedPersonCategory.Mother, value);
        }
        public string Father
        {
            get => TextOf(AssociatedPersonCategory.Father);
            set => SetText(AssociatedPersonCategory.Father, value);
        }
        public string Parent
        {
            get => TextOf(AssociatedPersonCategory.Parent);
            set => SetText(AssociatedPersonCategory.Parent, value);
        }
        public string Brother
        {
            get => TextOf(AssociatedPersonCategory.Brother);
            set => SetText(AssociatedPersonCategory.Brother, value);
        }
        public string Sister
        {
            get => TextOf(AssociatedPersonCategory.Sister);
            set => SetText(AssociatedPersonCategory.Sister, value);
        }
        public string Friend
        {
            get => TextOf(AssociatedPersonCategory.Friend);
            set => SetText(AssociatedPersonCategory.Friend, value);
        }
        public string Relative
        {
            get => TextOf(AssociatedPersonCategory.Relative);
            set => SetText(AssociatedPersonCategory.Relative, value);
        }
        public string Manager
        {
            get => TextOf(AssociatedPersonCategory.Manager);
            set => SetText(AssociatedPersonCategory.Manager, value);
        }
        public string Assistant
        {
            get => TextOf(AssociatedPersonCategory.Assistant);
            set => SetText(AssociatedPersonCategory.Assistant, value);
        }
        public string ReferredBy
        {
            get => TextOf(AssociatedPersonCategory.ReferredBy);
            set => SetText(AssociatedPersonCategory.ReferredBy, value);
        }
        public string Partner
        {
            get => TextOf(AssociatedPersonCategory.Partner);
            set => SetText(AssociatedPersonCategory.Partner, value);
        }
        public string DomesticPartner
        {
            get => TextOf(AssociatedPersonCategory.DomesticPartner);
            set => SetText(AssociatedPersonCategory.DomesticPartner, value);
        }

        public object SyncRoot => ((ICollection)this).SyncRoot;

        public bool IsSynchronized => false;
    }

    public sealed class InstantMessengerList : TextEntryList<InstantMessengerAddress, InstantMessengerCategory>
    {
        public string AIM
        {
            get => TextOf(InstantMessengerCategory.AIM);
            set => SetText(InstantMessengerCategory.AIM, value);
        }
        public string GoogleTalk
        {
            get => TextOf(InstantMessengerCategory.GoogleTalk);
            set => SetText(InstantMessengerCategory.GoogleTalk, value);
        }
        public string ICQ
        {
            get => TextOf(InstantMessengerCategory.ICQ);
            set => SetText(InstantMessengerCategory.ICQ, value);
        }
        public string Jabber
        {
            get => TextOf(InstantMessengerCategory.Jabber);
            set => SetText(InstantMessengerCategory.Jabber, value);
        }
        public string MSN
        {
            get => TextOf(InstantMessengerCategory.MSN);
            set => SetText(InstantMessengerCategory.MSN, value);
        }
        public string QQ
        {
            get => TextOf(InstantMessengerCategory.QQ);
            set => SetText(InstantMessengerCategory.QQ, value);
        }
        public string Skype
        {
            get => TextOf(InstantMessengerCategory.Skype);
            set => SetText(InstantMessengerCategory.Skype, value);
        }
        public string Yahoo
        {
            get => TextOf(InstantMessengerCategory.Yahoo);
            set => SetText(InstantMessengerCategory.Yahoo, value);
        }
    }

    public sealed class PhoneNumberList : TextEntryList<PhoneNumber, PhoneNumberCategory>
    {
        public string Home { get => TextOf(PhoneNumberCategory.Home); set => SetText(PhoneNumberCategory.Home, value); }
        public string Work { get => TextOf(PhoneNumberCategory.Work); set => SetText(PhoneNumberCategory.Work, value); }
        public string Custom
        {
            get => TextOf(PhoneNumberCategory.Custom);
            set => SetText(PhoneNumberCategory.Custom, value);
        }

        /// <summary>The number marked preferred; a new one is the primary number.</summary>
        public string Prefered
        {
            get => Find(x => x != null && x.Prefered)?.Number;
            set
            {
                PhoneNumber entry = Find(x => x != null && x.Prefered);
                if (value == null)
                    RemoveAll(x => x != null && x.Prefered);
                else if (entry != null)
                    entry.Number = value;
                else
                    Add(new PhoneNumber { Category = PhoneNumberCategory.Primary, Number = value, Prefered = true });
            }
        }

        public string Mobile
        {
            get => TextOf(PhoneNumberCategory.Mobile);
            set => SetText(PhoneNumberCategory.Mobile, value);
        }
        public string Fax { get => TextOf(PhoneNumberCategory.Fax); set => SetText(PhoneNumberCategory.Fax, value); }
        public string Pager
        {
            get => TextOf(PhoneNumberCategory.Pager);
            set => SetText(PhoneNumberCategory.Pager, value);
        }
        public string Car { get => TextOf(PhoneNumberCategory.Car); set => SetText(PhoneNumberCategory.Car, value); }
        public string Isdn { get => TextOf(PhoneNumberCategory.Isdn); set => SetText(PhoneNumberCategory.Isdn, value); }
        public string Telex
        {
            get => TextOf(PhoneNumberCategory.Telex);
            set => SetText(PhoneNumberCategory.Telex, value);
        }
        public string Callback
        {
            get => TextOf(PhoneNumberCategory.Callback);
            set => SetText(PhoneNumberCategory.Callback, value);
        }
        public string Radio
        {
            get => TextOf(PhoneNumberCategory.Radio);
            set => SetText(PhoneNumberCategory.Radio, value);
        }
        public string Company
        {
            get => TextOf(PhoneNumberCategory.Company);
            set => SetText(PhoneNumberCategory.Company, value);
        }
        public string TtyTdd
        {
            get => TextOf(PhoneNumberCategory.TtyTdd);
            set => SetText(PhoneNumberCategory.TtyTdd, value);
        }
        public string Assistant
        {
            get => TextOf(PhoneNumberCategory.Assistant);
            set => SetText(PhoneNumberCategory.Assistant, value);
        }
        public string WorkFax
        {
            get => TextOf(PhoneNumberCategory.WorkFax);
            set => SetText(PhoneNumberCategory.WorkFax, value);
        }
        public string HomeFax
        {
            get => TextOf(PhoneNumberCategory.HomeFax);
            set => SetText(PhoneNumberCategory.HomeFax, value);
        }
    }

    /// <summary>Web addresses; the business home page is the work address.</summary>
    public sealed class UrlList : TextEntryList<Url, UrlCategory>
    {
        public string Profile { get => TextOf(UrlCategory.Profile); set => SetText(UrlCategory.Profile, value); }
        public string HomePage { get => TextOf(UrlCategory.HomePage); set => SetText(UrlCategory.HomePage, value); }
        public string BusinessHomePage { get => TextOf(UrlCategory.Work); set => SetText(UrlCategory.Work, value); }
        public string Ftp { get => TextOf(UrlCategory.Ftp); set => SetText(UrlCategory.Ftp, value); }
        public string Blog { get => TextOf(UrlCategory.Blog); set => SetText(UrlCategory.Blog, value); }
    }

    public sealed class EmailAddressList : List<EmailAddress>
    {
        private EmailAddress Of(EmailAddressCategory category) => CategoryEntries.Of(this, category, x => x.Category);

        private void Put(EmailAddressCategory category, EmailAddress entry) =>
            CategoryEntries.Put(this, category, entry, x => x.Category, (x, c) => x.Category = c);

        public EmailAddress Work { get => Of(EmailAddressCategory.Work); set => Put(EmailAddressCategory.Work, value); }
        public EmailAddress Home { get => Of(EmailAddressCategory.Home); set => Put(EmailAddressCategory.Home, value); }
        public EmailAddress Email1
        {
            get => Of(EmailAddressCategory.Email1);
            set => Put(EmailAddressCategory.Email1, value);
        }
        public EmailAddress Email2
        {
            get => Of(EmailAddressCategory.Email2);
            set => Put(EmailAddressCategory.Email2, value);
        }
        public EmailAddress Email3
        {
            get => Of(EmailAddressCategory.Email3);
            set => Put(EmailAddressCategory.Email3, value);
        }

        public object SyncRoot => ((ICollection)this).SyncRoot;
    }

    /// <summary>Postal addresses; the other address is the custom one.</summary>
    public sealed class PostalAddressList : EntryList<PostalAddress, PostalAddressCategory>
    {
        public PostalAddress WorkAddress
        {
            get => Of(PostalAddressCategory.Work);
            set => Put(PostalAddressCategory.Work, value);
        }
        public PostalAddress OtherAddress
        {
            get => Of(PostalAddressCategory.Custom);
            set => Put(PostalAddressCategory.Custom, value);
        }
        public PostalAddress HomeAddress
        {
            get => Of(PostalAddressCategory.Home);
            set => Put(PostalAddressCategory.Home, value);
        }
    }

    /// <summary>Events; the birthday and the anniversary are the dates of their category's event, null when there is
    /// none.</summary>
    public sealed class EventList : EntryList<CustomerEvent, EventCategory>
    {
        private DateTime? DateOf(EventCategory category) => Of(category)?.Date;

        private void SetDate(EventCategory category, DateTime? date)
        {
            CustomerEvent entry = Of(category);
            if (date == null)
                Put(category, null);
            else if (entry != null)
                entry.Date = date.Value;
            else
                Add(new CustomerEvent { Category = category, Date = date.Value });
        }

        public DateTime? Anniversary
        {
            get => DateOf(EventCategory.Anniversary);
            set => SetDate(EventCategory.Anniversary, value);
        }
        public DateTime? Birthday
        {
            get => DateOf(EventCategory.Birthday);
            set => SetDate(EventCategory.Birthday, value);
        }
    }
}
