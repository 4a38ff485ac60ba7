// A contact as a vCard and back, through the vCard contact of the vcard module: the one place
// where the two models meet. What a vCard cannot say (a category a card has no type for, the
// display name of an e-mail address) comes back as the nearest thing it can. A contact read from a
// card keeps the card: saved as a vCard, it is that card with what the contact changed since.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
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
            (MapiContactPhotoImageFormat.Jpeg, VCardPhotoType.Jpeg),
            (MapiContactPhotoImageFormat.Gif, VCardPhotoType.Gif),
            (MapiContactPhotoImageFormat.Wmf, VCardPhotoType.Wmf),
            (MapiContactPhotoImageFormat.Bmp, VCardPhotoType.Bmp),
            (MapiContactPhotoImageFormat.Tiff, VCardPhotoType.Tiff),
        };

        private static readonly EmailAddressCategory[] EmailOrder =
            { EmailAddressCategory.Email1, EmailAddressCategory.Email2, EmailAddressCategory.Email3 };

        /// <summary>What a contact read from a card keeps of it: the card with its lines, the contact as
        /// it was read (Baseline), and the part of the card each of the baseline's entries came from.</summary>
        internal sealed record ReadCard(VCardContact Card, Contact Baseline, Dictionary<object, object> From);

        public static VCardContact ToVCard(Contact c) => c.Card is ReadCard read ? Merged(read, c) : Projected(c);

        // The card of the contact's fields alone.
        private static VCardContact Projected(Contact c)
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
            CustomerEvent birthday =
                c.Events.FirstOrDefault(e => e != null && Equals(e.Category, EventCategory.Birthday));
            id.Birthday = birthday?.Date ?? DateTime.MinValue;
            if (c.Photo?.Data is byte[] photo)
            {
                var format = c.Photo.PhotoImageFormat;
                // A format the table has no type for: the bytes tell (a PNG stays one), else JPEG.
                id.Photo = new VCardPhoto
                {
                    Data = photo, ValueLocation = VCardValueLocation.Inline,
                    PhotoType = Photos.Where(p => p.Format == format).Select(p => p.Type)
                                      .DefaultIfEmpty(VCardPhoto.Sniffed(photo) is null ? VCardPhotoType.Jpeg
                                          : default).First(),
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
            v.Emails.AddRange(c.EmailAddresses.Select(Email).Where(x => x != null));
            v.TelephoneNumbers.AddRange(c.PhoneNumbers.Select(Phone).Where(x => x != null));
            v.DeliveryAddresses.AddRange(c.PhysicalAddresses.Where(x => x != null).Select(Delivery));
            v.ExplanatoryInfo.Urls.AddRange(c.Urls.Select(Web).Where(x => x != null));
            v.Extras = Extras(c);
            return v;
        }

        private static VCardEmail Email(EmailAddress e) => e == null || string.IsNullOrEmpty(e.Address) ? null
            : new VCardEmail
            {
                EmailAddress = e.Address,
                EmailType = VCardEmailType.Internet | Pref(e.Prefered, VCardEmailType.Pref)
            };

        private static VCardTelephoneNumber Phone(PhoneNumber p) => p == null || string.IsNullOrEmpty(p.Number) ? null
            : new VCardTelephoneNumber
            {
                TelephoneNumber = p.Number,
                TelephoneType = PhoneType(p.Category) | Pref(p.Prefered, VCardTelephoneType.Pref)
            };

        private static VCardUrl Web(Url u) => u == null || string.IsNullOrEmpty(u.Href) ? null : new VCardUrl
        {
            Url = u.Href,
            UrlType = Equals(u.Category, UrlCategory.Work) ? VCardUrlType.Work
                : Equals(u.Category, UrlCategory.Home) || Equals(u.Category, UrlCategory.HomePage) ? VCardUrlType.Home
                : VCardUrlType.None,
        };

        // ---- a contact read from a card --------------------------------------------------------

        // The card read, with what the contact changed since: a part whose card form changed is the
        // contact's (an entry in the place of the one it was read as, with the types and parameters
        // the contact has no field for), every other part and line is as read.
        private static VCardContact Merged(ReadCard read, Contact c)
        {
            VCardContact card = read.Card, was = Projected(read.Baseline), now = Projected(c);
            var v = new VCardContact
            {
                IdentificationInfo = (card.IdentificationInfo ?? new VCardIdentificationInfo()).Copy(),
                Labels = card.Labels, Mailer = card.Mailer, TimeZone = card.TimeZone, Geo = card.Geo,
                Organization = (card.Organization ?? new VCardOrganization()).Copy(),
                ExplanatoryInfo = (card.ExplanatoryInfo ?? new VCardExplanatoryInfo()).Copy(),
                Security = card.Security, ReadVersion = card.ReadVersion, Extras = new List<VCardExtra>(),
                Instead = new Dictionary<object, object>(ReferenceEqualityComparer.Instance),
            };
            v.ExplanatoryInfo.Urls = new VCardUrlCollection();
            VCardIdentificationInfo id = v.IdentificationInfo, wasId = was.IdentificationInfo,
                nowId = now.IdentificationInfo;
            id.FullName = Changed(id.FullName ?? new VCardFullName(), wasId.FullName, nowId.FullName, n => n.Copy());
            if (wasId.DisplayName != nowId.DisplayName) id.DisplayName = nowId.DisplayName;
            if (wasId.Nickname != nowId.Nickname) id.Nickname = nowId.Nickname;
            if (wasId.Birthday != nowId.Birthday) id.Birthday = nowId.Birthday;
            if (!SamePhoto(wasId.Photo, nowId.Photo)) id.Photo = nowId.Photo;
            if (was.Organization.Organization != now.Organization.Organization)
                (v.Organization.Organization, v.Organization.Parts) =
                    (now.Organization.Organization, now.Organization.Parts);
            if (was.Organization.Title != now.Organization.Title) v.Organization.Title = now.Organization.Title;
            if (was.Organization.Role != now.Organization.Role) v.Organization.Role = now.Organization.Role;
            if (was.ExplanatoryInfo.Note != now.ExplanatoryInfo.Note) v.ExplanatoryInfo.Note = now.ExplanatoryInfo.Note;

            Entries(read, c.EmailAddresses, read.Baseline.EmailAddresses, Email, v.Emails, v.Instead);
            Entries(read, c.PhoneNumbers, read.Baseline.PhoneNumbers, Phone, v.TelephoneNumbers, v.Instead);
            Entries(read, c.PhysicalAddresses, read.Baseline.PhysicalAddresses, a => a == null ? null : Delivery(a),
                    v.DeliveryAddresses, v.Instead);
            Entries(read, c.Urls, read.Baseline.Urls, Web, v.ExplanatoryInfo.Urls, v.Instead);

            // The lines of a kind the contact holds otherwise (messengers, people, an anniversary,
            // categories) give way to the contact's; the others stay as read.
            v.Superseded = new HashSet<VCardExtra.Kinds>();
            foreach (VCardExtra.Kinds kind in Enum.GetValues<VCardExtra.Kinds>())
            {
                var after = now.Extras.Where(x => x.Kind == kind).ToList();
                if (was.Extras.Where(x => x.Kind == kind).SequenceEqual(after))
                    continue;
                v.Superseded.Add(kind);
                v.Extras.AddRange(after);
            }
            v.Kept = card.Kept;
            return v;
        }

        // The entries of one list: one the contact holds as read is the card's part it was read from;
        // one changed takes the place of an entry read that none holds any more, in order; the others
        // are new.
        private static void Entries<TEntry, TPart>(ReadCard read, IEnumerable<TEntry> now, IEnumerable<TEntry> was,
                                                   Func<TEntry, TPart> part, List<TPart> into,
                                                   Dictionary<object, object> instead)
            where TEntry : class where TPart : class
        {
            var left = was.Where(e => e != null && read.From.ContainsKey(e))
                          .Select(e => (Entry: e, Part: part(e), Source: (TPart)read.From[e])).ToList();
            var parts = new List<TPart>();
            var changed = new List<(int At, TPart Part)>();
            foreach (TEntry e in now.Where(e => e != null))
            {
                TPart p = part(e);
                int i = left.FindIndex(w => p == null ? w.Part == null && Equals(w.Entry, e)
                                                      : w.Part != null && SameParts(w.Part, p));
                if (i >= 0)
                {
                    parts.Add(left[i].Source);
                    left.RemoveAt(i);
                }
                else if (p != null)
                {
                    changed.Add((parts.Count, p));
                    parts.Add(p);
                }
            }
            foreach (var (at, p) in changed)
            {
                int j = left.FindIndex(w => w.Part != null);
                if (j < 0)
                    break;
                TPart merged = Changed(left[j].Source, left[j].Part, p, x => (TPart)Copy(x));
                instead[left[j].Source] = merged;
                parts[at] = merged;
                left.RemoveAt(j);
            }
            into.AddRange(parts);
        }

        private static object Copy(object part) => part switch
        {
            VCardEmail x => x.Copy(),
            VCardTelephoneNumber x => x.Copy(),
            VCardDeliveryAddress x => x.Copy(),
            VCardUrl x => x.Copy(),
            _ => throw new ArgumentException(part.GetType().Name),
        };

        private static IEnumerable<PropertyInfo> Fields(Type t) =>
            t.GetProperties(BindingFlags.Public | BindingFlags.Instance).Where(p => p.CanRead && p.CanWrite);

        private static bool SameParts<T>(T a, T b) => Fields(typeof(T)).All(p => Equals(p.GetValue(a), p.GetValue(b)));

        // The part read with the contact's change: a field whose card form changed takes the
        // contact's value (of flags, the flags the contact set or cleared), the others stay as read.
        private static T Changed<T>(T read, T was, T now, Func<T, T> copy)
        {
            T merged = copy(read);
            foreach (PropertyInfo p in Fields(typeof(T)))
            {
                object before = p.GetValue(was), after = p.GetValue(now);
                if (Equals(before, after))
                    continue;
                if (p.PropertyType.IsEnum && p.PropertyType.IsDefined(typeof(FlagsAttribute), false))
                {
                    long x = Convert.ToInt64(before), y = Convert.ToInt64(after), r = Convert.ToInt64(p.GetValue(read));
                    after = Enum.ToObject(p.PropertyType, (r & ~(x ^ y)) | (y & (x ^ y)));
                }
                p.SetValue(merged, after);
            }
            return merged;
        }

        private static bool SamePhoto(VCardPhoto a, VCardPhoto b) =>
            a == null ? b == null : b != null && a.PhotoType == b.PhotoType &&
                (a.Data ?? Array.Empty<byte>()).SequenceEqual(b.Data ?? Array.Empty<byte>());

        // Instant messaging, the anniversary and related people: a card has no part for them, so
        // they are lines of their own (4.0's IMPP, ANNIVERSARY and RELATED, extensions before it).
        private static List<VCardExtra> Extras(Contact c)
        {
            var extras = new List<VCardExtra>();
            foreach (InstantMessengerAddress im in c.InstantMessengers.Where(x => x != null &&
                !string.IsNullOrEmpty(x.Address)))
                extras.Add(new VCardExtra(VCardExtra.Kinds.Impp, Token(im.Category, null), im.Address, default,
                    im.Prefered));
            foreach (CustomerEvent e in c.Events.Where(x => x != null && Equals(x.Category, EventCategory.Anniversary)))
                extras.Add(new VCardExtra(VCardExtra.Kinds.Anniversary, null, null, e.Date, false));
            foreach (AssociatedPerson a in c.AssociatedPersons.Where(x => x != null && !string.IsNullOrEmpty(x.Name)))
                extras.Add(new VCardExtra(VCardExtra.Kinds.Related, Token(a.Category, Registered), a.Name, default,
                    a.Prefered));
            if (c.Categories is { Count: > 0 } categories)
                extras.Add(new VCardExtra(VCardExtra.Kinds.Categories, null,
                    string.Concat(categories.Select(x => x + "\0")), default, false));
            return extras;
        }

        // The relations vCard 4.0 registers; the others are written as extension types (x-mother).
        private static readonly HashSet<string> Registered =
            new HashSet<string> { "spouse", "child", "parent", "friend" };

        // A category as a parameter value: a predefined one by its value, a custom one by nothing
        // (its description is free text).
        private static string Token(EntryCategory category, HashSet<string> registered)
        {
            if (category is null || category.Value == "custom") return registered is null ? null : "x-custom";
            return registered is null || registered.Contains(category.Value) ? category.Value : "x-" + category.Value;
        }

        private static T CategoryOf<T>(string token, Func<string, T> custom) where T : EntryCategory
        {
            string value = token?.StartsWith("x-", StringComparison.OrdinalIgnoreCase) == true ? token.Substring(2)
                : token;
            return typeof(T).GetProperties(System.Reflection.BindingFlags.Public |
                                           System.Reflection.BindingFlags.Static)
                       .Where(p => p.PropertyType == typeof(T)).Select(p => (T)p.GetValue(null))
                       .FirstOrDefault(x => string.Equals(x.Value, value, StringComparison.OrdinalIgnoreCase))
                   ?? custom(token);
        }

        private static void ReadExtras(VCardContact v, Contact c)
        {
            foreach (VCardKept.Line k in (v.Kept ?? new VCardKept.Lines()).Where(k => k.Slot is null))
            {
                string type = k.Params.Where(x => x.Norm == "TYPE").SelectMany(x => x.Values)
                    .FirstOrDefault(t => !t.Equals("pref", StringComparison.OrdinalIgnoreCase));
                bool pref = k.Params.Any(x => x.Norm == "PREF" ||
                    (x.Norm == "TYPE" && x.Values.Any(t => t.Equals("pref", StringComparison.OrdinalIgnoreCase))));
                switch (k.Upper)
                {
                    case "IMPP":
                    case "X-IMPP":
                    {
                        string service =
                            k.Params.Where(x => x.Norm == "X-SERVICE-TYPE").SelectMany(x => x.Values).FirstOrDefault();
                        c.InstantMessengers.Add(new InstantMessengerAddress
                        {
                            Address = k.Value.Trim(), Prefered = pref,
                            Category = service is null ? InstantMessengerCategory.Custom
                                : CategoryOf(service, s => new InstantMessengerCategory(s)),
                        });
                        break;
                    }
                    case "ANNIVERSARY":
                    case "X-ANNIVERSARY":
                        if (VCardReader.TryDate(k.Value, out DateTime date, out _, out _) && date != DateTime.MinValue)
                            c.Events.Add(new CustomerEvent { Category = EventCategory.Anniversary, Date = date });
                        break;
                    case "CATEGORIES":
                    case "X-CATEGORIES":
                        (c.Categories ??= new List<string>()).AddRange(VCardReader.Texts(k.Value, v.ReadVersion));
                        break;
                    case "RELATED":
                    case "X-RELATED":
                        c.AssociatedPersons.Add(new AssociatedPerson
                        {
                            Name = VCardReader.Unescape(k.Value, v.ReadVersion), Prefered = pref,
                            Category = type is null || type.Equals("x-custom", StringComparison.OrdinalIgnoreCase)
                                ? AssociatedPersonCategory.Custom
                                : CategoryOf(type, t => new AssociatedPersonCategory(t)),
                        });
                        break;
                }
            }
        }

        public static Contact FromVCard(VCardContact v)
        {
            Contact c = Read(v, null);
            c.Card = Kept(v, Read(v, null));
            return c;
        }

        /// <summary>What a contact keeps of the card it came from, given the contact as it read when
        /// it came (through a MAPI contact, the card's contact as that holds it): each of its entries
        /// is the card's part whose entry reads the same.</summary>
        internal static ReadCard Kept(VCardContact card, Contact baseline)
        {
            var read = new Dictionary<object, object>(ReferenceEqualityComparer.Instance);
            Contact first = Read(card, read);
            var from = new Dictionary<object, object>(ReferenceEqualityComparer.Instance);
            Match(baseline.EmailAddresses, first.EmailAddresses, Email, read, from);
            Match(baseline.PhoneNumbers, first.PhoneNumbers, Phone, read, from);
            Match(baseline.PhysicalAddresses, first.PhysicalAddresses, a => a == null ? null : Delivery(a), read, from);
            Match(baseline.Urls, first.Urls, Web, read, from);
            return new ReadCard(card, baseline, from);
        }

        private static void Match<TEntry, TPart>(IEnumerable<TEntry> entries, IEnumerable<TEntry> read,
                                                 Func<TEntry, TPart> part,
                                                 Dictionary<object, object> parts, Dictionary<object, object> into)
            where TEntry : class where TPart : class
        {
            var left = read.Where(e => e != null).ToList();
            foreach (TEntry e in entries.Where(e => e != null))
            {
                TPart p = part(e);
                int i =
                    left.FindIndex(r => part(r) is TPart q ? p != null && SameParts(q, p) : p == null && Equals(r, e));
                if (i < 0)
                    continue;
                into[e] = parts[left[i]];
                left.RemoveAt(i);
            }
        }

        // The card as it was read, for a MAPI contact to keep beside its fields: its photo's line
        // without the bytes, which the MAPI contact holds itself (a photo is held once).
        internal static string Text(ReadCard read)
        {
            VCardContact card = read.Card;
            if (card.IdentificationInfo?.Photo is { Data: not null } photo)
            {
                card = card.Copy();
                card.IdentificationInfo = card.IdentificationInfo.Copy();
                card.IdentificationInfo.Photo = photo.Copy();
                card.IdentificationInfo.Photo.Data = Array.Empty<byte>();
            }
            return VCardWriter.Write(card, card.ReadVersion ?? card.ExplanatoryInfo?.Version ?? "3.0", false);
        }

        // The card a MAPI contact kept, its photo's bytes those of the contact's photo.
        internal static VCardContact Card(string text, byte[] photo)
        {
            VCardContact card = VCardReader.ReadText(text, 0, "").FirstOrDefault();
            if (photo != null && card?.IdentificationInfo?.Photo is { Data.Length: 0 } kept)
            {
                kept.Data = photo;
                VCardKept.Seal(card, card.ReadVersion);
            }
            return card;
        }

        // The contact of a card's fields; from: where to note the card's part of each entry.
        private static Contact Read(VCardContact v, Dictionary<object, object> from)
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
            ReadEntries(v, c, from);
            return c;
        }

        // The card's listed entries: its e-mail addresses, telephones, addresses and web pages, each noted in from.
        private static void ReadEntries(VCardContact v, Contact c, Dictionary<object, object> from)
        {
            int i = 0;
            T Noted<T>(T entry, object part)
            {
                if (from != null)
                    from[entry] = part;
                return entry;
            }
            foreach (VCardEmail e in v.Emails ?? new VCardEmailCollection())
                c.EmailAddresses.Add(Noted(new EmailAddress(e.EmailAddress)
                {
                    Category = i < EmailOrder.Length ? EmailOrder[i++] : EmailAddressCategory.Custom,
                    Prefered = e.EmailType.HasFlag(VCardEmailType.Pref),
                }, e));
            foreach (VCardTelephoneNumber t in v.TelephoneNumbers ?? new VCardTelephoneNumberCollection())
                c.PhoneNumbers.Add(Noted(new PhoneNumber
                {
                    Number = t.TelephoneNumber, Category = PhoneCategory(t.TelephoneType),
                    Prefered = t.TelephoneType.HasFlag(VCardTelephoneType.Pref),
                }, t));
            foreach (VCardDeliveryAddress d in v.DeliveryAddresses ?? new VCardDeliveryAddressCollection())
                c.PhysicalAddresses.Add(Noted(new PostalAddress
                {
                    PostOfficeBox = d.PoBox, Street = d.Street, City = d.Locality, StateOrProvince = d.Region,
                    PostalCode = d.PostalCode, Country = d.CountryName,
                    Category = d.AddressType.HasFlag(VCardDeliveryAddressType.Home) ? PostalAddressCategory.Home
                        : d.AddressType.HasFlag(VCardDeliveryAddressType.Work) ? PostalAddressCategory.Work
                        : PostalAddressCategory.Custom,
                    Prefered = d.AddressType.HasFlag(VCardDeliveryAddressType.Pref),
                    IsMailingAddress = d.AddressType.HasFlag(VCardDeliveryAddressType.Postal),
                }, d));
            foreach (VCardUrl u in v.ExplanatoryInfo?.Urls ?? new VCardUrlCollection())
                c.Urls.Add(Noted(new Url
                {
                    Href = u.Url,
                    Category = u.UrlType.HasFlag(VCardUrlType.Work) ? UrlCategory.Work
                        : u.UrlType.HasFlag(VCardUrlType.Home) ? UrlCategory.Home : UrlCategory.Custom,
                }, u));
        }

        private static T Pref<T>(bool prefered, T pref) where T : struct, Enum => prefered ? pref : default;

        // A category the table lacks is an "other" telephone.
        private static VCardTelephoneType PhoneType(PhoneNumberCategory category) =>
            Phones.Where(p => Equals(p.Category, category)).Select(p => p.Type)
                  .DefaultIfEmpty(VCardTelephoneType.Other | VCardTelephoneType.Voice).First();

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
            bool parts = new[] { a.PostOfficeBox, a.Street, a.City, a.StateOrProvince, a.PostalCode, a.Country }
                .Any(s => !string.IsNullOrEmpty(s));
            var type = Equals(a.Category, PostalAddressCategory.Home) ? VCardDeliveryAddressType.Home
                : Equals(a.Category, PostalAddressCategory.Work) ? VCardDeliveryAddressType.Work
                : VCardDeliveryAddressType.None;
            if (a.Prefered)
                type |= VCardDeliveryAddressType.Pref;
            if (a.IsMailingAddress)
                type |= VCardDeliveryAddressType.Postal;
            return new VCardDeliveryAddress
            {
                PoBox = a.PostOfficeBox, Street = parts ? a.Street : a.Address, Locality = a.City,
                Region = a.StateOrProvince,
                PostalCode = a.PostalCode, CountryName = a.Country, AddressType = type,
            };
        }
    }
}
