// The parts of a vCard contact: names, organization, explanations, media, typed entries and their lists.
using System;
using System.Collections.Generic;

namespace Orvane.Email.PersonalInfo.VCard
{
    public class VCardFullName
    {
        public string FamilyName { get; set; }
        public string GivenName { get; set; }
        public string MiddleName { get; set; }
        public string HonorificPrefixes { get; set; }
        public string HonorificPostfixes { get; set; }

        internal VCardFullName Copy() => (VCardFullName)MemberwiseClone();

        internal bool IsEmpty => string.IsNullOrEmpty(FamilyName) && string.IsNullOrEmpty(GivenName)
            && string.IsNullOrEmpty(MiddleName) && string.IsNullOrEmpty(HonorificPrefixes)
            && string.IsNullOrEmpty(HonorificPostfixes);
    }

    public class VCardIdentificationInfo
    {
        public VCardFullName FullName { get; set; } = new VCardFullName();
        public string DisplayName { get; set; }
        public string Nickname { get; set; }
        // DateTime.MinValue: no birthday.
        public DateTime Birthday { get; set; }
        public VCardPhoto Photo { get; set; }

        // A birthday read in a form the date cannot show (without a day, in words), written back in
        // that form while the birthday is the date it was read as; no text: a date of the year that
        // stands for none, read with that year.
        internal sealed record KeptBirthday(string Text, DateTime Date, bool Words);
        internal KeptBirthday Kept { get; set; }

        internal VCardIdentificationInfo Copy() => (VCardIdentificationInfo)MemberwiseClone();
    }

    public class VCardOrganization
    {
        public string Title { get; set; }
        public string Role { get; set; }
        public VCardPhoto Logo { get; set; }
        public VCardAgent Agent { get; set; }
        public string Organization { get; set; }

        // The name and units apart, as read or as a contact gives them: one may hold a ";" that the
        // text cannot tell from a separator. They count while the text is still their join.
        internal string[] Parts { get; set; }

        internal VCardOrganization Copy() => (VCardOrganization)MemberwiseClone();

        internal string[] PartsOrSplit() => Organization is null ? null
            : Parts != null && string.Join(";", Parts) == Organization ? Parts : Organization.Split(';');
    }

    public class VCardExplanatoryInfo
    {
        public string Note
        {
            get => NoteRead?.Text ?? note;
            set => (note, NoteRead) = (value, null);
        }

        private string note;
        // A loaded card's note as read, made when first asked for.
        internal VCardReadText NoteRead { get; set; }
        public string ProdId { get; set; }
        public DateTime Revision { get; set; }
        public string SortString { get; set; }
        public VCardSound Sound { get; set; }
        public string Uid { get; set; }
        public string FbUrl { get; set; }
        public VCardUrlCollection Urls { get; set; } = new VCardUrlCollection();
        // The version of the card the contact was read from; none for a contact made here.
        public string Version { get; internal set; }

        internal VCardExplanatoryInfo Copy() => (VCardExplanatoryInfo)MemberwiseClone();
    }

    public class VCardPhoto
    {
        public VCardPhotoType PhotoType { get; set; }
        public byte[] Data { get; set; }
        public string Uri { get; set; }
        public VCardValueLocation ValueLocation { get; set; }

        // A media type read that the enumeration has no member for (PNG): it reads as the first
        // member, and is written back while the type is still that. Empty for a reference read
        // without a media type, which is written without one.
        internal string Unnamed { get; set; }

        internal VCardPhoto Copy() => (VCardPhoto)MemberwiseClone();

        internal string TypeName() =>
            PhotoType != default ? PhotoType.ToString() : Kept(Unnamed, Data) ?? Sniffed(Data) ?? PhotoType.ToString();

        // The type read that is written: one the enumeration has no member for, or none for a reference.
        internal static string Kept(string unnamed, byte[] data) =>
            unnamed is { Length: > 0 } || unnamed == "" && data == null ? unnamed : null;

        // The type the bytes themselves show, where the enumeration cannot name it.
        internal static string Sniffed(byte[] data) =>
            data is { Length: >= 8 } && data[0] == 0x89 && data[1] == (byte)'P' && data[2] == (byte)'N'
                && data[3] == (byte)'G' ? "PNG"
            : data is { Length: >= 3 } && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF ? "JPEG"
            : null;
    }

    public class VCardSound
    {
        public VCardSoundType SoundType { get; set; }
        public byte[] Data { get; set; }
        public string Uri { get; set; }
        public VCardValueLocation ValueLocation { get; set; }

        // As a photo's.
        internal string Unnamed { get; set; }

        internal string TypeName() =>
            (SoundType == default ? VCardPhoto.Kept(Unnamed, Data) : null) ?? SoundType.ToString();
    }

    public class VCardGeo
    {
        public float Latitude { get; set; }
        public float Longitude { get; set; }

        // The numbers as read, digits a float cannot hold and all, written while they read as the
        // position held.
        internal (string Latitude, string Longitude) Digits { get; set; }

        internal (string, string) Texts() => (Text(Digits.Latitude, Latitude), Text(Digits.Longitude, Longitude));

        private static string Text(string read, float value) =>
            read != null && float.TryParse(read, System.Globalization.NumberStyles.Float,
                                           System.Globalization.CultureInfo.InvariantCulture, out float f)
                && f.Equals(value)
                ? read : value.ToString("R", System.Globalization.CultureInfo.InvariantCulture);

        public override bool Equals(object obj) =>
            obj is VCardGeo g && g.Latitude == Latitude && g.Longitude == Longitude;
        public override int GetHashCode() => HashCode.Combine(Latitude, Longitude);
    }

    public class VCardAgent
    {
        public VCardValueLocation ValueLocation { get; set; }
        public string Uri { get; set; }
        public VCardContact AgentCard { get; set; }
    }

    // The typed entries compare by value, so that lookups in their lists mean what a user expects;
    // a list sorts them by their text.
    public abstract class VCardEntry<T> : IComparable<T>, IComparable where T : VCardEntry<T>
    {
        internal abstract string Key { get; }
        internal abstract int Kind { get; }

        internal T Copy() => (T)MemberwiseClone();

        public int CompareTo(T other)
        {
            if (other is null) return 1;
            int c = string.CompareOrdinal(Key, other.Key);
            return c != 0 ? c : Kind.CompareTo(other.Kind);
        }

        public int CompareTo(object obj) => obj is null ? 1
            : obj is T t ? CompareTo(t) : throw new ArgumentException("not a " + typeof(T).Name, nameof(obj));

        public override bool Equals(object obj) =>
            obj is T t && t.GetType() == GetType() && t.Key == Key && t.Kind == Kind;
        public override int GetHashCode() => HashCode.Combine(Key, Kind);
    }

    public class VCardDeliveryAddress : VCardEntry<VCardDeliveryAddress>
    {
        public string PoBox { get; set; }
        public string ExtendedAddress { get; set; }
        public string Street { get; set; }
        public string Locality { get; set; }
        public string Region { get; set; }
        public string PostalCode { get; set; }
        public string CountryName { get; set; }
        public VCardDeliveryAddressType AddressType { get; set; }

        internal string[] Parts => new[] { PoBox, ExtendedAddress, Street, Locality, Region, PostalCode, CountryName };
        internal override string Key => string.Join("\u0001", Parts);
        internal override int Kind => (int)AddressType;
        public override string ToString() => string.Join(", ", Array.FindAll(Parts, p => !string.IsNullOrEmpty(p)));
    }

    public class VCardLabel : VCardEntry<VCardLabel>
    {
        // Labels come from the cards read, never from a user.
        internal VCardLabel() { }
        internal VCardLabel(string address, VCardDeliveryAddressType type) { Address = address; AddressType = type; }

        public string Address { get; set; }
        public VCardDeliveryAddressType AddressType { get; set; }

        internal override string Key => Address;
        internal override int Kind => (int)AddressType;
        public override string ToString() => Address ?? "";
    }

    public class VCardTelephoneNumber : VCardEntry<VCardTelephoneNumber>
    {
        public string TelephoneNumber { get; set; }
        public VCardTelephoneType TelephoneType { get; set; }

        internal override string Key => TelephoneNumber;
        internal override int Kind => (int)TelephoneType;
        public override string ToString() => TelephoneNumber ?? "";
    }

    public class VCardEmail : VCardEntry<VCardEmail>
    {
        public string EmailAddress { get; set; }
        public VCardEmailType EmailType { get; set; }

        internal override string Key => EmailAddress;
        internal override int Kind => (int)EmailType;
        public override string ToString() => EmailAddress ?? "";
    }

    public class VCardUrl : VCardEntry<VCardUrl>
    {
        public VCardUrlType UrlType { get; set; }
        public string Url { get; set; }

        internal override string Key => Url;
        internal override int Kind => (int)UrlType;
        public override string ToString() => Url ?? "";
    }

    public class VCardDeliveryAddressCollection : List<VCardDeliveryAddress> { }
    public class VCardLabelCollection : List<VCardLabel> { }
    public class VCardTelephoneNumberCollection : List<VCardTelephoneNumber> { }
    public class VCardEmailCollection : List<VCardEmail> { }
    public class VCardUrlCollection : List<VCardUrl> { }
}
