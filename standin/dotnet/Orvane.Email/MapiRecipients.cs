// The recipients of a MAPI item: each one a property container of its own.
using System;
using System.Collections.Generic;

namespace Orvane.Email.Mapi
{
    public partial class MapiRecipient
    {
        internal MapiRecipient() { }

        internal MapiRecipient(string address, string addressType, string displayName, MapiRecipientType type)
        {
            this.Put(ModelTags.DisplayName, displayName);
            this.Put(ModelTags.AddressType, addressType);
            this.Put(ModelTags.EmailAddress, address);
            if (string.Equals(addressType, "SMTP", StringComparison.OrdinalIgnoreCase))
                this.Put(ModelTags.SmtpAddress, address);
            this.Put(ModelTags.RecipientType, (int)type);
            this.Put(ModelTags.ObjectType, (int)MapiObjectType.Mailuser);
        }

        public string DisplayName
        {
            get => this.Text(ModelTags.DisplayName);
            set => this.Put(ModelTags.DisplayName, value);
        }

        public string AddressType => this.Text(ModelTags.AddressType);

        public string EmailAddress
        {
            get => this.Text(ModelTags.EmailAddress);
            set => this.Put(ModelTags.EmailAddress, value);
        }

        internal string SmtpAddress => this.Text(ModelTags.SmtpAddress);

        // The address inside the organisation, which only an exchange address is.
        public string OrganizationEmailAddress =>
            string.Equals(AddressType, "EX", StringComparison.OrdinalIgnoreCase) ? EmailAddress : null;

        public MapiRecipientType RecipientType => (MapiRecipientType)(this.Int(ModelTags.RecipientType) ?? (int)MapiRecipientType.To);

        public MapiObjectType RecipientClass => (MapiObjectType)(this.Int(ModelTags.ObjectType) ?? (int)MapiObjectType.Mailuser);

        public MapiPropertyCollection SubStorages { get; } = new MapiPropertyCollection();

        // The recipient's properties in the container's form.
        public byte[] Content => PropertyBagFile.Write(MapiBags.Fill(new PropertyBag(MapiBags.RecipientKind), Properties));

        public MapiRecipientTrackStatus RecipientTrackStatus
        {
            get => (MapiRecipientTrackStatus)(this.Int(ModelTags.RecipientTrackStatus) ?? 0);
            set => this.Put(ModelTags.RecipientTrackStatus, (int)value);
        }

        public MapiPropertyCollection NamedProperties => this.NamedOnes();
    }

    /// <summary>The recipients of one item, in order.</summary>
    public class MapiRecipientCollection : List<MapiRecipient>
    {
        public MapiRecipientCollection() { }

        public void Add(string address, string displayName, MapiRecipientType recipientType) =>
            Add(address, "SMTP", displayName, recipientType);

        public void Add(string address, string addressType, string displayName, MapiRecipientType recipientType) =>
            Add(new MapiRecipient(address ?? throw new ArgumentNullException(nameof(address)), addressType, displayName,
                                  recipientType));
    }
}
