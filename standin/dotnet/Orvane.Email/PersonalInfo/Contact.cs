using System.Collections.Generic;
using Orvane.Email.Mapi;

namespace Orvane.Email.PersonalInfo
{
    /// <summary>
    /// A contact card: names, organisation, notes, a photo and the seven lists of entries. The
    /// lists are the contact's own: every read gives the same list.
    /// </summary>
    public sealed partial class Contact : IPreferredTextEncodingProvider
    {
        public ObjectIdentifier Id { get; } = new ObjectIdentifier();

        public Gender Gender { get; set; }

        public string Location { get; set; }

        public string OfficeLocation { get; set; }

        public string FreeBusyLocation { get; set; }

        public string ComputerNetworkName { get; set; }

        public string PreferredTextEncoding { get; set; }

        public string Initials { get; set; }

        public string DisplayName { get; set; }

        public string Prefix { get; set; }

        public string GivenName { get; set; }

        public string MiddleName { get; set; }

        public string Surname { get; set; }

        public string Suffix { get; set; }

        public string Notes { get; set; }

        public TextFormat NotesFormat { get; set; }

        public string Nickname { get; set; }

        public ContactPhoto Photo { get; set; }

        public string CompanyName { get; set; }

        public string Profession { get; set; }

        public string JobTitle { get; set; }

        public string DepartmentName { get; set; }

        public string FileAs { get; set; }

        public FileAsMapping FileAsMapping { get; set; }

        public string Account { get; set; }

        public string OrganizationalIdNumber { get; set; }

        public string CustomerId { get; set; }

        public string GovernmentIdNumber { get; set; }

        public string Hobbies { get; set; }

        public string Language { get; set; }

        public EmailAddressList EmailAddresses { get; } = new EmailAddressList();

        public PostalAddressList PhysicalAddresses { get; } = new PostalAddressList();

        public PhoneNumberList PhoneNumbers { get; } = new PhoneNumberList();

        public UrlList Urls { get; } = new UrlList();

        public EventList Events { get; } = new EventList();

        public InstantMessengerList InstantMessengers { get; } = new InstantMessengerList();

        public AssociatedPersonsList AssociatedPersons { get; } = new AssociatedPersonsList();

        public AttachmentCollection Attachments { get; } = new AttachmentCollection();

        // The categories a card or a MAPI contact gave the contact; none: null.
        internal List<string> Categories { get; set; }

        // The card the contact was read from, which a vCard of it is written from.
        internal ContactVCard.ReadCard Card { get; set; }

        // A contact becomes the MAPI contact that holds the same fields.
        public static explicit operator MapiContact(Contact contact) =>
            contact == null ? null : ContactMapi.ToMapi(contact);

        public override string ToString() => DisplayName ?? string.Join(" ", GivenName, Surname).Trim();
    }

    /// <summary>The picture of a contact: its bytes as given and the format they are in.</summary>
    public class ContactPhoto
    {
        private readonly byte[] _data;

        public ContactPhoto(byte[] data, MapiContactPhotoImageFormat photoImageFormat)
        {
            _data = data == null ? null : (byte[])data.Clone();
            PhotoImageFormat = photoImageFormat;
        }

        public ObjectIdentifier Id { get; } = new ObjectIdentifier();

        public MapiContactPhotoImageFormat PhotoImageFormat { get; }

        // A copy: the photo is not changed through what it hands out.
        public byte[] Data => _data == null ? null : (byte[])_data.Clone();
    }
}
