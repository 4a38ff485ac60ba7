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
            this.SetValue(ModelTags.DisplayName, displayName);
            this.SetValue(ModelTags.AddressType, addressType);
            this.SetValue(ModelTags.EmailAddress, address);
            if (string.Equals(addressType, "SMTP", StringComparison.OrdinalIgnoreCase))
                this.SetValue(ModelTags.SmtpAddress, address);
            this.SetValue(ModelTags.RecipientType, (int)type);
            this.SetValue(ModelTags.ObjectType, (int)MapiObjectType.Mailuser);
        }

        public string DisplayName
        {
            get => this.TextOf(ModelTags.DisplayName);
            set => this.SetValue(ModelTags.DisplayName, value);
        }

        public string AddressType => this.TextOf(ModelTags.AddressType);

        // The SMTP address of an SMTP recipient is its address: it follows (a conversion to a mail
        // writes that one); another type's is its own.
        public string EmailAddress
        {
            get => this.TextOf(ModelTags.EmailAddress);
            set
            {
                this.SetValue(ModelTags.EmailAddress, value);
                if (string.Equals(AddressType, "SMTP", StringComparison.OrdinalIgnoreCase))
                    this.SetValue(ModelTags.SmtpAddress, value);
            }
        }

        internal string SmtpAddress => this.TextOf(ModelTags.SmtpAddress);

        // The address inside the organisation, which only an exchange address is.
        public string OrganizationEmailAddress =>
            string.Equals(AddressType, "EX", StringComparison.OrdinalIgnoreCase) ? EmailAddress : null;

        public MapiRecipientType RecipientType =>
            PropertyStoreAccess.Member<MapiRecipientType>(this.IntOf(ModelTags.RecipientType)
                ?? (int)MapiRecipientType.To, "recipient type");

        public MapiObjectType RecipientClass =>
            PropertyStoreAccess.Member<MapiObjectType>(this.IntOf(ModelTags.ObjectType) ?? (int)MapiObjectType.Mailuser,
                "recipient class");

        private MapiPropertyCollection _subStorages;

        public MapiPropertyCollection SubStorages => _subStorages ??= new MapiPropertyCollection();

        public MapiPropertyStream PropertyStream => new MapiRecipientPropertyStream(this);

        // The recipient's properties in the container's form.
        public byte[] Content => PropertyBagFile.Write(MapiBags.Fill(PropertyBag.RecipientKind, Properties));

        public MapiRecipientTrackStatus RecipientTrackStatus
        {
            get => PropertyStoreAccess.Member<MapiRecipientTrackStatus>(this.IntOf(ModelTags.RecipientTrackStatus) ?? 0,
                "track status");
            set => this.SetValue(ModelTags.RecipientTrackStatus, (int)value);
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
