// A contact as a vCard and back, through the vCard contact of the vcard module: the one place
// where the two models meet. What a vCard cannot say (a category a card has no type for, the
// display name of an e-mail address) comes back as the nearest thing it can.
using System;
using System.Collections.Generic;
using System.Linq;
using Orvane.Email.Mapi;
using Orvane.Email.PersonalInfo.VCard;

namespace Orvane.Email.PersonalInfo
{
    internal static class ContactVCard
    {
        // Telephone categories and the card types that stand for them, in the order a card's type is
        // looked up: the first row whose types the card's entry has (less PREF) gives the category.
        private static readonly (PhoneNumberCategory Category, VCardTelephoneType Type)[] Phones =
        {
            (PhoneNumberCategory.HomeFax, VCardTelephoneType.Home | VCardTelephoneType.Fax),
            (PhoneNumberCategory.WorkFax, VCardTelephoneType.Work | VCardTelephoneType.Fax),
            (PhoneNumberCategory.Company, VCardTelephoneType.Work | VCardTelephoneType.Main),
            (PhoneNumberCategory.Mobile, VCardTelephoneType.Cell | VCardTelephoneType.Voice),
            (PhoneNumberCategory.Car, VCardTelephoneType.Car | VCardTelephoneType.Voice),
            (PhoneNumberCategory.Home, VCardTelephoneType.Home | VCardTelephoneType.Voice),
            (PhoneNumberCategory.Work, VCardTelephoneType.Work | VCardTelephoneType.Voice),
            (PhoneNumberCategory.Fax, VCardTelephoneType.Fax),
            (PhoneNumberCategory.Pager, VCardTelephoneType.Pager),
            (PhoneNumberCategory.Isdn, VCardTelephoneType.Isdn),
            (PhoneNumberCategory.Radio, VCardTelephoneType.Radio),
            (PhoneNumberCategory.Assistant, VCardTelephoneType.Assistant),
            (PhoneNumberCategory.Primary, VCardTelephoneType.Main),
            (PhoneNumberCategory.Mobile, VCardTelephoneType.Cell),
            (PhoneNumberCategory.Home, VCardTelephoneType.Home),
            (PhoneNumberCategory.Work, VCardTelephoneType.Work),
        };

        private static readonly (MapiContactPhotoImageFormat Format, VCardPhotoType Type)[] Photos =
        {
            (MapiContactPhotoImageFormat.Jpeg, VCardPhotoType.Jpeg), (MapiContactPhotoImageFormat.Gif, VCardPhotoType.Gif),
            (MapiContactPhotoImageFormat.Wmf, VCardPhotoType.Wmf), (MapiContactPhotoImageFormat.Bmp, VCardPhotoType.Bmp),
            (MapiContactPhotoImageFormat.Tiff, VCardPhotoType.Tiff),
        };

        private static readonly EmailAddressCategory[] EmailOrder =
            { EmailAddressCategory.Email1, EmailAddressCategory.Email2, EmailAddressCategory.Email3 };

        public static VCardContact ToVCard(Contact c)
        {
            var v = new VCardContact();
            VCardIdentificationInfo id = v.IdentificationInfo;
            id.FullName = new VCardFullName
            {
                FamilyName = c.Surname, GivenName = c.GivenName, MiddleName = c.MiddleName,
                HonorificPrefixes = c.Prefix, HonorificPostfixes = c.Suffix,
            };
            id.DisplayName = c.DisplayName ?? c.ToString();
            id.Nickname = c.Nickname;
            CustomerEvent birthday = c.Events.FirstOrDefault(e => e != null && Equals(e.Category, EventCategory.Birthday));
            id.Birthday = birthday?.Date ?? DateTime.MinValue;
            if (c.Photo?.Data is byte[] photo)
            {
                var format = c.Photo.PhotoImageFormat;
                // A format the table has no type for: the bytes tell (a PNG stays one), else JPEG.
                id.Photo = new VCardPhoto
                {
                    Data = photo, ValueLocation = VCardValueLocation.Inline,
                    PhotoType = Photos.Where(p => p.Format == format).Select(p => p.Type)
                                      .DefaultIfEmpty(VCardPhoto.Sniffed(photo) is null ? VCardPhotoType.Jpeg : default).First(),
                };
            }
            // The company is the organization's name, whole; the department its units.
            if (c.CompanyName != null || !string.IsNullOrEmpty(c.DepartmentName))
            {
                var parts = new[] { c.CompanyName ?? "" }.Concat(string.IsNullOrEmpty(c.DepartmentName)
                    ? Array.Empty<string>() : c.DepartmentName.Split(';')).ToArray();
                v.Organization.Parts = parts;
                v.Organization.Organization = string.Join(";", parts);
            }
            v.Organization.Title = c.JobTitle;
            v.Organization.Role = c.Profession;
            v.ExplanatoryInfo.Note = c.Notes;

            foreach (EmailAddress e in c.EmailAddresses.Where(x => x != null && !string.IsNullOrEmpty(x.Address)))
                v.Emails.Add(new VCardEmail { EmailAddress = e.Address, EmailType = VCardEmailType.Internet | Pref(e.Prefered, VCardEmailType.Pref) });
            foreach (PhoneNumber p in c.PhoneNumbers.Where(x => x != null && !string.IsNullOrEmpty(x.Number)))
                v.TelephoneNumbers.Add(new VCardTelephoneNumber
                {
                    TelephoneNumber = p.Number,
                    TelephoneType = PhoneType(p.Category) | Pref(p.Prefered, VCardTelephoneType.Pref),
                });
            foreach (PostalAddress a in c.PhysicalAddresses.Where(x => x != null))
                v.DeliveryAddresses.Add(Delivery(a));
            foreach (Url u in c.Urls.Where(x => x != null && !string.IsNullOrEmpty(x.Href)))
                v.ExplanatoryInfo.Urls.Add(new VCardUrl
                {
                    Url = u.Href,
                    UrlType = Equals(u.Category, UrlCategory.Work) ? VCardUrlType.Work
                        : Equals(u.Category, UrlCategory.Home) || Equals(u.Category, UrlCategory.HomePage) ? VCardUrlType.Home
                        : VCardUrlType.None,
                });
            v.Extras = Extras(c);
            return v;
        }

        // Instant messaging, the anniversary and related people: a card has no part for them, so
        // they are lines of their own (4.0's IMPP, ANNIVERSARY and RELATED, extensions before it).
        private static List<VCardExtra> Extras(Contact c)
        {
            var extras = new List<VCardExtra>();
            foreach (InstantMessengerAddress im in c.InstantMessengers.Where(x => x != null && !string.IsNullOrEmpty(x.Address)))
                extras.Add(new VCardExtra(VCardExtra.Kinds.Impp, Token(im.Category, null), im.Address, default, im.Prefered));
            foreach (CustomerEvent e in c.Events.Where(x => x != null && Equals(x.Category, EventCategory.Anniversary)))
                extras.Add(new VCardExtra(VCardExtra.Kinds.Anniversary, null, null, e.Date, false));
            foreach (AssociatedPerson a in c.AssociatedPersons.Where(x => x != null && !string.IsNullOrEmpty(x.Name)))
                extras.Add(new VCardExtra(VCardExtra.Kinds.Related, Token(a.Category, Registered), a.Name, default, a.Prefered));
            return extras;
        }

        // The relations vCard 4.0 registers; the others are written as extension types (x-mother).
        private static readonly HashSet<string> Registered = new HashSet<string> { "spouse", "child", "parent", "friend" };

        // A category as a parameter value: a predefined one by its value, a custom one by nothing
        // (its description is free text).
        private static string Token(EntryCategory category, HashSet<string> registered)
        {
            if (category is null || category.Value == "custom") return registered is null ? null : "x-custom";
            return registered is null || registered.Contains(category.Value) ? category.Value : "x-" + category.Value;
        }

        private static T CategoryOf<T>(string token, Func<string, T> custom) where T : EntryCategory
        {
            string value = token?.StartsWith("x-", StringComparison.OrdinalIgnoreCase) == true ? token.Substring(2) : token;
            return typeof(T).GetProperties(System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.Static)
                       .Where(p => p.PropertyType == typeof(T)).Select(p => (T)p.GetValue(null))
                       .FirstOrDefault(x => string.Equals(x.Value, value, StringComparison.OrdinalIgnoreCase))
                   ?? custom(token);
        }

        private static void ReadExtras(VCardContact v, Contact c)
        {
            foreach (VCardKept.Line k in (v.Kept ?? new List<VCardKept.Line>()).Where(k => k.Slot is null))
            {
                string type = k.Params.Where(x => x.Norm == "TYPE").SelectMany(x => x.Values).FirstOrDefault(t => !t.Equals("pref", StringComparison.OrdinalIgnoreCase));
                bool pref = k.Params.Any(x => x.Norm == "PREF" || (x.Norm == "TYPE" && x.Values.Any(t => t.Equals("pref", StringComparison.OrdinalIgnoreCase))));
                switch (k.Upper)
                {
                    case "IMPP": case "X-IMPP":
                    {
                        string service = k.Params.Where(x => x.Norm == "X-SERVICE-TYPE").SelectMany(x => x.Values).FirstOrDefault();
                        c.InstantMessengers.Add(new InstantMessengerAddress
                        {
                            Address = k.Value.Trim(), Prefered = pref,
                            Category = service is null ? InstantMessengerCategory.Custom : CategoryOf(service, s => new InstantMessengerCategory(s)),
                        });
                        break;
                    }
                    case "ANNIVERSARY": case "X-ANNIVERSARY":
                        if (VCardReader.TryDate(k.Value, out DateTime date, out _, out _) && date != DateTime.MinValue)
                            c.Events.Add(new CustomerEvent { Category = EventCategory.Anniversary, Date = date });
                        break;
                    case "RELATED": case "X-RELATED":
                        c.AssociatedPersons.Add(new AssociatedPerson
                        {
                            Name = VCardReader.Unescape(k.Value, v.ReadVersion), Prefered = pref,
                            Category = type is null || type.Equals("x-custom", StringComparison.OrdinalIgnoreCase)
                                ? AssociatedPersonCategory.Custom : CategoryOf(type, t => new AssociatedPersonCategory(t)),
                        });
                        break;
                }
            }
        }

        public static Contact FromVCard(VCardContact v)
        {
            var c = new Contact();
            VCardIdentificationInfo id = v.IdentificationInfo ?? new VCardIdentificationInfo();
            VCardFullName n = id.FullName ?? new VCardFullName();
            c.Surname = n.FamilyName;
            c.GivenName = n.GivenName;
            c.MiddleName = n.MiddleName;
            c.Prefix = n.HonorificPrefixes;
            c.Suffix = n.HonorificPostfixes;
            c.DisplayName = id.DisplayName;
            c.Nickname = id.Nickname;
            if (id.Birthday != DateTime.MinValue)
                c.Events.Add(new CustomerEvent { Category = EventCategory.Birthday, Date = id.Birthday });
            if (id.Photo?.Data is byte[] photo)
            {
                // A type the enumeration cannot name (PNG) has no format of the table either.
                var type = id.Photo.PhotoType;
                bool named = id.Photo.TypeName() == type.ToString();
                c.Photo = new ContactPhoto(photo, Photos.Where(p => named && p.Type == type).Select(p => p.Format)
                                                        .DefaultIfEmpty(MapiContactPhotoImageFormat.Undefined).First());
            }
            if (v.Organization?.PartsOrSplit() is string[] org)
            {
                c.CompanyName = org[0].Length > 0 || org.Length == 1 ? org[0] : null;
                string units = string.Join(";", org.Skip(1));
                c.DepartmentName = units.Length > 0 ? units : null;
            }
            c.JobTitle = v.Organization?.Title;
            c.Profession = v.Organization?.Role;
            c.Notes = v.ExplanatoryInfo?.Note;
            ReadExtras(v, c);

            int i = 0;
            foreach (VCardEmail e in v.Emails ?? new VCardEmailCollection())
                c.EmailAddresses.Add(new EmailAddress(e.EmailAddress)
                {
                    Category = i < EmailOrder.Length ? EmailOrder[i++] : EmailAddressCategory.Custom,
                    Prefered = e.EmailType.HasFlag(VCardEmailType.Pref),
                });
            foreach (VCardTelephoneNumber t in v.TelephoneNumbers ?? new VCardTelephoneNumberCollection())
                c.PhoneNumbers.Add(new PhoneNumber
                {
                    Number = t.TelephoneNumber, Category = PhoneCategory(t.TelephoneType),
                    Prefered = t.TelephoneType.HasFlag(VCardTelephoneType.Pref),
                });
            foreach (VCardDeliveryAddress d in v.DeliveryAddresses ?? new VCardDeliveryAddressCollection())
                c.PhysicalAddresses.Add(new PostalAddress
                {
                    PostOfficeBox = d.PoBox, Street = d.Street, City = d.Locality, StateOrProvince = d.Region,
                    PostalCode = d.PostalCode, Country = d.CountryName,
                    Category = d.AddressType.HasFlag(VCardDeliveryAddressType.Home) ? PostalAddressCategory.Home
                        : d.AddressType.HasFlag(VCardDeliveryAddressType.Work) ? PostalAddressCategory.Work
                        : PostalAddressCategory.Custom,
                    Prefered = d.AddressType.HasFlag(VCardDeliveryAddressType.Pref),
                    IsMailingAddress = d.AddressType.HasFlag(VCardDeliveryAddressType.Postal),
                });
            foreach (VCardUrl u in v.ExplanatoryInfo?.Urls ?? new VCardUrlCollection())
                c.Urls.Add(new Url
                {
                    Href = u.Url,
                    Category = u.UrlType.HasFlag(VCardUrlType.Work) ? UrlCategory.Work
                        : u.UrlType.HasFlag(VCardUrlType.Home) ? UrlCategory.Home : UrlCategory.Custom,
                });
            return c;
        }

        private static T Pref<T>(bool prefered, T pref) where T : struct, Enum => prefered ? pref : default;

        // A category the table lacks is an "other" telephone.
        private static VCardTelephoneType PhoneType(PhoneNumberCategory category) =>
            Phones.Where(p => Equals(p.Category, category)).Select(p => p.Type).DefaultIfEmpty(VCardTelephoneType.Other | VCardTelephoneType.Voice).First();

        private static PhoneNumberCategory PhoneCategory(VCardTelephoneType type)
        {
            VCardTelephoneType t = type & ~VCardTelephoneType.Pref;
            foreach (var (category, want) in Phones)
                if ((t & want) == want)
                    return category;
            return PhoneNumberCategory.Custom;
        }

        // The parts of the address as they are; an address given only as one text stands in the street.
        private static VCardDeliveryAddress Delivery(PostalAddress a)
        {
            bool parts = new[] { a.PostOfficeBox, a.Street, a.City, a.StateOrProvince, a.PostalCode, a.Country }.Any(s => !string.IsNullOrEmpty(s));
            var type = Equals(a.Category, PostalAddressCategory.Home) ? VCardDeliveryAddressType.Home
                : Equals(a.Category, PostalAddressCategory.Work) ? VCardDeliveryAddressType.Work : VCardDeliveryAddressType.None;
            if (a.Prefered)
                type |= VCardDeliveryAddressType.Pref;
            if (a.IsMailingAddress)
                type |= VCardDeliveryAddressType.Postal;
            return new VCardDeliveryAddress
            {
                PoBox = a.PostOfficeBox, Street = parts ? a.Street : a.Address, Locality = a.City, Region = a.StateOrProvince,
                PostalCode = a.PostalCode, CountryName = a.Country, AddressType = type,
            };
        }
    }
}
