using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using Orvane.Email.Mapi;
using Orvane.Email.PersonalInfo.VCard;

namespace Orvane.Email.PersonalInfo
{
    /// <summary>
    /// A contact to a MAPI contact and back, in one place. Each entry of a list goes to the MAPI
    /// field of its category where MAPI has one (the home phone to the home telephone number, the
    /// spouse to the spouse's name, ...); an entry of a category without one goes to a field of the
    /// model's own named after the list and the category, so that it comes back too. A list keeps
    /// one entry per category this way; the contact's attachments are not converted.
    /// </summary>
    internal static class ContactMapi
    {
        private delegate string Getter(MapiContact m);

        private delegate void Setter(MapiContact m, string value);

        private sealed record Slot<TCategory>(TCategory Category, Getter Get, Setter Set);

        private static Slot<T> S<T>(T category, Getter get, Setter set) => new Slot<T>(category, get, set);

        private static MapiContactElectronicAddress Fax(string number) =>
            number == null ? null : new MapiContactElectronicAddress { AddressType = "FAX", FaxNumber = number };

        private static readonly Slot<PhoneNumberCategory>[] Phones =
        {
            S(PhoneNumberCategory.Custom, m => m.Telephones.OtherTelephoneNumber,
                (m, v) => m.Telephones.OtherTelephoneNumber = v),
            S(PhoneNumberCategory.Home, m => m.Telephones.HomeTelephoneNumber,
                (m, v) => m.Telephones.HomeTelephoneNumber = v),
            S(PhoneNumberCategory.Work, m => m.Telephones.BusinessTelephoneNumber,
                (m, v) => m.Telephones.BusinessTelephoneNumber = v),
            S(PhoneNumberCategory.Office, m => m.Telephones.Business2TelephoneNumber,
                (m, v) => m.Telephones.Business2TelephoneNumber = v),
            S(PhoneNumberCategory.Mobile, m => m.Telephones.MobileTelephoneNumber,
                (m, v) => m.Telephones.MobileTelephoneNumber = v),
            S(PhoneNumberCategory.Fax, m => m.ElectronicAddresses.PrimaryFax?.FaxNumber,
                (m, v) => m.ElectronicAddresses.PrimaryFax = Fax(v)),
            S(PhoneNumberCategory.HomeFax, m => m.ElectronicAddresses.HomeFax?.FaxNumber,
                (m, v) => m.ElectronicAddresses.HomeFax = Fax(v)),
            S(PhoneNumberCategory.WorkFax, m => m.ElectronicAddresses.BusinessFax?.FaxNumber,
                (m, v) => m.ElectronicAddresses.BusinessFax = Fax(v)),
            S(PhoneNumberCategory.Pager, m => m.Telephones.PagerTelephoneNumber,
                (m, v) => m.Telephones.PagerTelephoneNumber = v),
            S(PhoneNumberCategory.Car, m => m.Telephones.CarTelephoneNumber,
                (m, v) => m.Telephones.CarTelephoneNumber = v),
            S(PhoneNumberCategory.Isdn, m => m.Telephones.IsdnNumber, (m, v) => m.Telephones.IsdnNumber = v),
            S(PhoneNumberCategory.Telex, m => m.Telephones.TelexNumber, (m, v) => m.Telephones.TelexNumber = v),
            S(PhoneNumberCategory.Callback, m => m.Telephones.CallbackTelephoneNumber,
                (m, v) => m.Telephones.CallbackTelephoneNumber = v),
            S(PhoneNumberCategory.Radio, m => m.Telephones.RadioTelephoneNumber,
                (m, v) => m.Telephones.RadioTelephoneNumber = v),
            S(PhoneNumberCategory.Company, m => m.Telephones.CompanyMainTelephoneNumber,
                (m, v) => m.Telephones.CompanyMainTelephoneNumber = v),
            S(PhoneNumberCategory.TtyTdd, m => m.Telephones.TtyTddPhoneNumber,
                (m, v) => m.Telephones.TtyTddPhoneNumber = v),
            S(PhoneNumberCategory.Assistant, m => m.Telephones.AssistantTelephoneNumber,
                (m, v) => m.Telephones.AssistantTelephoneNumber = v),
            S(PhoneNumberCategory.Primary, m => m.Telephones.PrimaryTelephoneNumber,
                (m, v) => m.Telephones.PrimaryTelephoneNumber = v),
        };

        private static readonly Slot<AssociatedPersonCategory>[] Persons =
        {
            S(AssociatedPersonCategory.Spouse, m => m.PersonalInfo.SpouseName, (m, v) => m.PersonalInfo.SpouseName = v),
            S(AssociatedPersonCategory.ReferredBy, m => m.PersonalInfo.ReferredByName,
                (m, v) => m.PersonalInfo.ReferredByName = v),
            S(AssociatedPersonCategory.Manager, m => m.ProfessionalInfo.ManagerName,
                (m, v) => m.ProfessionalInfo.ManagerName = v),
            S(AssociatedPersonCategory.Assistant, m => m.ProfessionalInfo.Assistant,
                (m, v) => m.ProfessionalInfo.Assistant = v),
        };

        private static readonly Slot<UrlCategory>[] Urls =
        {
            S(UrlCategory.HomePage, m => m.PersonalInfo.PersonalHomePage,
                (m, v) => m.PersonalInfo.PersonalHomePage = v),
            S(UrlCategory.Work, m => m.PersonalInfo.BusinessHomePage, (m, v) => m.PersonalInfo.BusinessHomePage = v),
            S(UrlCategory.Ftp, m => m.PersonalInfo.FtpSite, (m, v) => m.PersonalInfo.FtpSite = v),
        };

        private static readonly Slot<InstantMessengerCategory>[] Messengers =
        {
            S(InstantMessengerCategory.ImAddress1, m => m.PersonalInfo.InstantMessagingAddress,
              (m, v) => m.PersonalInfo.InstantMessagingAddress = v),
        };

        private static readonly ContactField PreferredPhone =
            ContactField.Own("Contact.PreferredPhone", ContactField.Text),
            PreferredEmail = ContactField.Own("Contact.PreferredEmail", ContactField.Int32),
            PreferredPostal = ContactField.Own("Contact.PreferredPostal", ContactField.Int32);

        private static ContactField Own(string list, EntryCategory c, string part = null) =>
            ContactField.Own($"Contact.{list}.{c.Value}{(part == null ? "" : "." + part)}", ContactField.Text);

        private static IEnumerable<T> Predefined<T>() where T : EntryCategory =>
            typeof(T).GetProperties(BindingFlags.Public | BindingFlags.Static).Where(p => p.PropertyType == typeof(T))
                     .Select(p => (T)p.GetValue(null));

        // ---- text lists ------------------------------------------------------------------------

        private static void TextsOut<T, TC>(MapiContact m, string list, IEnumerable<T> entries, Slot<TC>[] slots)
            where T : TextEntry<T, TC> where TC : EntryCategory
        {
            foreach (T e in entries)
            {
                if (e?.Category == null || e.Text == null)
                    continue;
                Slot<TC> slot = slots.FirstOrDefault(s => Equals(s.Category, e.Category));
                if (slot != null)
                {
                    if (slot.Get(m) == null)
                        slot.Set(m, e.Text);
                }
                else if (m.Properties.Text(Own(list, e.Category)) == null)
                    Own(list, e.Category).Write(m.Properties, e.Text);
            }
        }

        private static void TextsIn<T, TC>(MapiContact m, string list, ICollection<T> entries, Slot<TC>[] slots)
            where T : TextEntry<T, TC>, new() where TC : EntryCategory
        {
            foreach (TC c in Predefined<TC>())
            {
                Slot<TC> slot = slots.FirstOrDefault(s => Equals(s.Category, c));
                string text = slot != null ? slot.Get(m) : m.Properties.Text(Own(list, c));
                if (text != null)
                    entries.Add(new T { Category = c, Text = text });
            }
        }

        // ---- the two ways ----------------------------------------------------------------------

        // The card a contact was read from, kept as its text beside the fields it gave.
        private static readonly ContactField KeptCard = ContactField.Own("Contact.VCard", ContactField.Text);

        public static MapiContact ToMapi(Contact c)
        {
            MapiContact m = Fields(c);
            if (c.Card != null)
                KeptCard.Write(m.Properties, ContactVCard.Text(c.Card));
            return m;
        }

        // A MAPI contact of a card's contact keeps the card; read back, the contact comes with it and
        // with the contact the card gives through a MAPI contact, so that a vCard of it is the card
        // with what was changed since.
        public static Contact FromMapi(MapiContact m)
        {
            Contact c = Read(m);
            if (m.Properties.Text(KeptCard) is string text &&
                ContactVCard.Card(text, c.Photo?.Data) is VCardContact card)
                c.Card = ContactVCard.Kept(card, Read(Fields(ContactVCard.FromVCard(card))));
            return c;
        }

        private static MapiContact Fields(Contact c)
        {
            var m = new MapiContact();
            MapiContactNamePropertySet name = m.NameInfo;
            name.DisplayName = c.DisplayName;
            name.GivenName = c.GivenName;
            name.MiddleName = c.MiddleName;
            name.Surname = c.Surname;
            name.DisplayNamePrefix = c.Prefix;
            name.Generation = c.Suffix;
            name.Initials = c.Initials;
            name.Nickname = c.Nickname;
            name.FileUnder = c.FileAs;
            name.FileUnderID = unchecked((uint)(long)c.FileAsMapping);
            m.Subject = c.DisplayName;

            MapiContactProfessionalPropertySet work = m.ProfessionalInfo;
            work.CompanyName = c.CompanyName;
            work.Title = c.JobTitle;
            work.DepartmentName = c.DepartmentName;
            work.OfficeLocation = c.OfficeLocation;
            work.Profession = c.Profession;

            MapiContactPersonalInfoPropertySet personal = m.PersonalInfo;
            personal.Language = c.Language;
            personal.Hobbies = c.Hobbies;
            personal.Location = c.Location;
            personal.OrganizationalIdNumber = c.OrganizationalIdNumber;
            personal.CustomerId = c.CustomerId;
            personal.GovernmentIdNumber = c.GovernmentIdNumber;
            personal.FreeBusyLocation = c.FreeBusyLocation;
            personal.Account = c.Account;
            personal.ComputerNetworkName = c.ComputerNetworkName;
            personal.Gender = (MapiContactGender)(int)c.Gender;
            // HTML notes are kept as they are beside the body text.
            personal.Notes = c.Notes;
            personal.Html = c.NotesFormat == TextFormat.Html ? c.Notes : null;
            ContactField.Own("Contact.PreferredTextEncoding", ContactField.Text).Write(m.Properties,
                c.PreferredTextEncoding);

            TextsOut(m, "Person",
                c.AssociatedPersons.Where(p => !Equals(p?.Category, AssociatedPersonCategory.Child)), Persons);
            string[] children = c.AssociatedPersons
                                 .Where(p => Equals(p?.Category, AssociatedPersonCategory.Child) && p.Name != null)
                                 .Select(p => p.Name).ToArray();
            personal.Children = children.Length == 0 ? null : children;
            TextsOut(m, "Url", c.Urls, Urls);
            TextsOut(m, "Messenger", c.InstantMessengers, Messengers);
            TextsOut(m, "Phone", c.PhoneNumbers, Phones);
            PreferredPhone.Write(m.Properties, c.PhoneNumbers.Find(p => p != null && p.Prefered)?.Number);

            EmailsOut(m, c.EmailAddresses);
            PostalOut(m, c.PhysicalAddresses);

            MapiContactEventPropertySet events = m.Events;
            events.Birthday = c.Events.Birthday ?? default;
            events.WeddingAnniversary = c.Events.Anniversary ?? default;
            foreach (CustomerEvent e in c.Events.Where(e => e?.Category != null &&
                                                            !Equals(e.Category, EventCategory.Birthday) &&
                                                            !Equals(e.Category, EventCategory.Anniversary)))
                ContactField.Own($"Contact.Event.{e.Category.Value}", ContactField.Time).Write(m.Properties, e.Date);

            if (c.Photo != null)
                m.Photo = new MapiContactPhoto(c.Photo.Data, c.Photo.PhotoImageFormat);
            m.Categories = c.Categories?.ToArray();
            return m;
        }

        private static Contact Read(MapiContact m)
        {
            var c = new Contact();
            MapiContactNamePropertySet name = m.NameInfo;
            c.DisplayName = name.DisplayName;
            c.GivenName = name.GivenName;
            c.MiddleName = name.MiddleName;
            c.Surname = name.Surname;
            c.Prefix = name.DisplayNamePrefix;
            c.Suffix = name.Generation;
            c.Initials = name.Initials;
            c.Nickname = name.Nickname;
            c.FileAs = name.FileUnder;
            c.FileAsMapping = (FileAsMapping)(long)name.FileUnderID;

            MapiContactProfessionalPropertySet work = m.ProfessionalInfo;
            c.CompanyName = work.CompanyName;
            c.JobTitle = work.Title;
            c.DepartmentName = work.DepartmentName;
            c.OfficeLocation = work.OfficeLocation;
            c.Profession = work.Profession;

            MapiContactPersonalInfoPropertySet personal = m.PersonalInfo;
            c.Language = personal.Language;
            c.Hobbies = personal.Hobbies;
            c.Location = personal.Location;
            c.OrganizationalIdNumber = personal.OrganizationalIdNumber;
            c.CustomerId = personal.CustomerId;
            c.GovernmentIdNumber = personal.GovernmentIdNumber;
            c.FreeBusyLocation = personal.FreeBusyLocation;
            c.Account = personal.Account;
            c.ComputerNetworkName = personal.ComputerNetworkName;
            c.Gender = (Gender)(int)personal.Gender;
            c.NotesFormat = personal.Html != null ? TextFormat.Html : TextFormat.Text;
            c.Notes = personal.Html ?? personal.Notes;
            c.PreferredTextEncoding =
                m.Properties.Text(ContactField.Own("Contact.PreferredTextEncoding", ContactField.Text));

            TextsIn(m, "Person", c.AssociatedPersons, Persons);
            foreach (string child in personal.Children ?? Array.Empty<string>())
                c.AssociatedPersons.Add(new AssociatedPerson
                {
                    Category = AssociatedPersonCategory.Child, Name = child
                });
            TextsIn(m, "Url", c.Urls, Urls);
            TextsIn(m, "Messenger", c.InstantMessengers, Messengers);
            TextsIn(m, "Phone", c.PhoneNumbers, Phones);
            string preferred = m.Properties.Text(PreferredPhone);
            foreach (PhoneNumber p in c.PhoneNumbers)
                p.Prefered = preferred != null && p.Number == preferred;

            EmailsIn(m, c.EmailAddresses);
            PostalIn(m, c.PhysicalAddresses);

            MapiContactEventPropertySet events = m.Events;
            if (events.Birthday != default)
                c.Events.Birthday = events.Birthday;
            if (events.WeddingAnniversary != default)
                c.Events.Anniversary = events.WeddingAnniversary;
            foreach (EventCategory ec in Predefined<EventCategory>().Where(x => !Equals(x, EventCategory.Birthday) &&
                                                                                 !Equals(x, EventCategory.Anniversary)))
                if (m.Properties.Date(ContactField.Own($"Contact.Event.{ec.Value}", ContactField.Time)) is DateTime d &&
                    d != default)
                    c.Events.Add(new CustomerEvent { Category = ec, Date = d });

            if (m.Photo is MapiContactPhoto photo)
                c.Photo = new ContactPhoto(photo.Data, photo.PhotoImageFormat);
            if (m.Categories is { Length: > 0 } categories)
                c.Categories = categories.ToList();
            return c;
        }

        // ---- e-mail and postal addresses --------------------------------------------------------

        // The three e-mail slots: an entry of a numbered category takes its own, the others the free
        // ones in list order; the entry's category is kept beside its slot.
        private static void EmailsOut(MapiContact m, EmailAddressList emails)
        {
            var slots = new EmailAddress[3];
            EmailAddressCategory[] numbered =
                { EmailAddressCategory.Email1, EmailAddressCategory.Email2, EmailAddressCategory.Email3 };
            foreach (EmailAddress e in emails.Where(e => e != null))
            {
                int at = Array.FindIndex(numbered, n => Equals(n, e.Category));
                if (at < 0)
                    at = Array.FindIndex(slots, s => s == null);
                if (at >= 0 && slots[at] == null)
                    slots[at] = e;
            }
            MapiContactElectronicAddressPropertySet set = m.ElectronicAddresses;
            for (int i = 0; i < 3; i++)
            {
                EmailAddress e = slots[i];
                var address = e == null ? null
                    : new MapiContactElectronicAddress(e.DisplayName, e.RoutingType, e.Address)
                    { OriginalDisplayName = e.DisplayName };
                if (i == 0) set.Email1 = address;
                else if (i == 1) set.Email2 = address;
                else set.Email3 = address;
                ContactField.Own($"Contact.Email{i + 1}.Category", ContactField.Text).Write(m.Properties,
                    e?.Category?.Value);
            }
            int preferred = Array.FindIndex(slots, s => s != null && s.Prefered);
            PreferredEmail.Write(m.Properties, preferred < 0 ? null : preferred + 1);
            if (preferred >= 0)
                set.DefaultEmailAddress = SlotAddress(set, preferred);
        }

        private static MapiContactElectronicAddress SlotAddress(MapiContactElectronicAddressPropertySet set,
            int slot) =>
            slot == 0 ? set.Email1 : slot == 1 ? set.Email2 : set.Email3;

        private static void EmailsIn(MapiContact m, EmailAddressList emails)
        {
            MapiContactElectronicAddressPropertySet set = m.ElectronicAddresses;
            int preferred = m.Properties.Number(PreferredEmail) ?? 0;
            for (int slot = 0; slot < 3; slot++)
            {
                MapiContactElectronicAddress a = SlotAddress(set, slot);
                if (a?.EmailAddress == null)
                    continue;
                string category =
                    m.Properties.Text(ContactField.Own($"Contact.Email{slot + 1}.Category", ContactField.Text));
                emails.Add(new EmailAddress(a.EmailAddress, a.DisplayName)
                {
                    RoutingType = a.AddressType,
                    Category = Predefined<EmailAddressCategory>().FirstOrDefault(x => x.Value == category),
                    Prefered = preferred == slot + 1,
                });
            }
        }

        private static readonly (PostalAddressCategory Category, int Id)[] PostalSlots =
            { (PostalAddressCategory.Home, 1), (PostalAddressCategory.Work, 2), (PostalAddressCategory.Custom, 3) };

        private static void PostalOut(MapiContact m, PostalAddressList addresses)
        {
            MapiContactPhysicalAddressPropertySet set = m.PhysicalAddresses;
            foreach (var (category, id) in PostalSlots)
            {
                PostalAddress a = addresses.Find(x => x != null && Equals(x.Category, category));
                if (a == null)
                    continue;
                var p = new MapiContactPhysicalAddress
                {
                    Street = a.Street, City = a.City, StateOrProvince = a.StateOrProvince, PostalCode = a.PostalCode,
                    Country = a.Country, CountryCode = a.CountryCode, Address = a.Address,
                    PostOfficeBox = a.PostOfficeBox,
                    IsMailingAddress = a.IsMailingAddress,
                };
                if (id == 1) set.HomeAddress = p;
                else if (id == 2) set.WorkAddress = p;
                else set.OtherAddress = p;
                if (a.Prefered)
                    PreferredPostal.Write(m.Properties, id);
            }
        }

        private static void PostalIn(MapiContact m, PostalAddressList addresses)
        {
            MapiContactPhysicalAddressPropertySet set = m.PhysicalAddresses;
            int preferred = m.Properties.Number(PreferredPostal) ?? 0;
            foreach (var (category, id) in PostalSlots)
            {
                MapiContactPhysicalAddress p = id == 1 ? set.HomeAddress : id == 2 ? set.WorkAddress : set.OtherAddress;
                if (p == null)
                    continue;
                addresses.Add(new PostalAddress
                {
                    Category = category, Street = p.Street, City = p.City, StateOrProvince = p.StateOrProvince,
                    PostalCode = p.PostalCode, Country = p.Country, CountryCode = p.CountryCode, Address = p.Address,
                    PostOfficeBox = p.PostOfficeBox, IsMailingAddress = p.IsMailingAddress, Prefered = preferred == id,
                });
            }
        }
    }
}
