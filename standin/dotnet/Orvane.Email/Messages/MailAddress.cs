using System;
using System.Collections.Generic;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    /// <summary>One e-mail address with its display name.</summary>
    public class MailAddress : IMailAddress, IComparable<MailAddress>, IComparable
    {
        private string _address;

        public MailAddress(string address) : this(address, null, null, false) { }

        public MailAddress(string address, bool ignoreSmtpCheck) : this(address, null, null, ignoreSmtpCheck) { }

        public MailAddress(string address, string displayName) : this(address, displayName, null, false) { }

        public MailAddress(string address, string displayName, bool ignoreSmtpCheck)
            : this(address, displayName, null, ignoreSmtpCheck) { }

        public MailAddress(string address, string displayName, string displayNameEncoding)
            : this(address, displayName, displayNameEncoding, false) { }

        public MailAddress(string address, string displayName, string displayNameEncoding, bool ignoreSmtpCheck)
        {
            if (address == null)
                throw new ArgumentNullException(nameof(address));
            OriginalAddressString = address;
            if (ignoreSmtpCheck)
                _address = address;
            else
            {
                // One mailbox, read as the message constructors read one: "Name <address>" too.
                (string name, string mailbox) = AddressText.ParseOne(address);
                _address = mailbox;
                if (string.IsNullOrEmpty(displayName))
                    displayName = name;
            }
            DisplayName = displayName ?? string.Empty;
            DisplayNameEncoding = displayNameEncoding;
        }

        // A copy for a cloned message: the same values, nothing shared.
        private MailAddress(MailAddress a)
        {
            _address = a._address;
            DisplayName = a.DisplayName;
            DisplayNameEncoding = a.DisplayNameEncoding;
            OriginalAddressString = a.OriginalAddressString;
            ParticipationStatus = a.ParticipationStatus;
            AsRead = a.AsRead;
            if (a._id is ObjectIdentifier id)
                _id = new ObjectIdentifier { EWSId = id.EWSId, WebDavId = id.WebDavId, GoogleId = id.GoogleId };
        }

        internal MailAddress Copy() => new MailAddress(this);

        // Read from a message file: an obsolete form (a local part without a domain) is written as read.
        internal bool AsRead { get; init; }

        public string DisplayName { get; set; }

        public string DisplayNameEncoding { get; }

        public string Address
        {
            get => _address;
            set
            {
                if (value == null)
                    throw new ArgumentNullException(nameof(value));
                _address = AddressText.TrySplit(value, out string local, out string domain)
                    ? AddressText.Joined(local, domain)
                    : throw new FormatException($"'{value}' is not a valid e-mail address");
            }
        }

        // The local part as it reads unquoted, and the domain.
        public string User => AddressText.TrySplit(_address, out string local, out _) ? local
            : _address.Contains('@') ? _address[.._address.LastIndexOf('@')] : _address;

        public string Host => AddressText.TrySplit(_address, out _, out string domain) ? domain
            : _address.Contains('@') ? _address[(_address.LastIndexOf('@') + 1)..] : string.Empty;

        public string OriginalAddressString { get; }

        public int Count => 1;

        // A single address lists itself; a parsed list of several is not modelled.
        public MailAddress this[int index] => index == 0 ? this : throw new ArgumentOutOfRangeException(nameof(index));

        public ParticipationStatus ParticipationStatus { get; set; }

        // Made when first asked for: most addresses never are.
        public ObjectIdentifier Id => _id ??= new ObjectIdentifier();
        private ObjectIdentifier _id;

        public override string ToString() =>
            string.IsNullOrEmpty(DisplayName) ? _address : $"\"{DisplayName}\" <{_address}>";

        // Addresses are values: equal when their addresses are equal, whatever the case.
        public override bool Equals(object obj) =>
            obj is MailAddress other && string.Equals(_address, other._address, StringComparison.OrdinalIgnoreCase);

        public override int GetHashCode() => StringComparer.OrdinalIgnoreCase.GetHashCode(_address);

        // Address lists sort by address, as they compare.
        public int CompareTo(MailAddress other) =>
            other == null ? 1 : StringComparer.OrdinalIgnoreCase.Compare(_address, other._address);

        int IComparable.CompareTo(object other) => CompareTo(other as MailAddress);
    }

    /// <summary>A list of addresses, as a message's recipients.</summary>
    public class MailAddressCollection : List<MailAddress>, System.Collections.IList
    {
        // Python's list operations reach the list through IList: None is refused there, as no address
        // (a message holding one could be neither saved nor converted).
        private static MailAddress Address(object value) => value == null
            ? throw new ArgumentNullException("value",
                "the MailAddressCollection cannot hold None: it is no MailAddress")
            : (MailAddress)value;

        int System.Collections.IList.Add(object value)
        {
            Add(Address(value));
            return Count - 1;
        }

        void System.Collections.IList.Insert(int index, object value) => Insert(index, Address(value));

        object System.Collections.IList.this[int index]
        {
            get => this[index];
            set => this[index] = Address(value);
        }

        /// <summary>Adds every address of a comma-separated list such as a To header holds.</summary>
        public void Add(string addresses)
        {
            if (addresses == null)
                throw new ArgumentNullException(nameof(addresses));
            AddRange(MessageFile.ParseAddresses(addresses));
        }

        internal MailAddressCollection Copy()
        {
            var copy = new MailAddressCollection();
            foreach (MailAddress a in this)
                copy.Add(a.Copy());
            return copy;
        }

        public override string ToString() => string.Join(", ", this);
    }

    public interface IMailAddress
    {
        string DisplayName { get; set; }
        string Address { get; set; }
    }

    /// <summary>Identifiers of an item on the services that know it.</summary>
    public class ObjectIdentifier
    {
        public string EWSId { get; set; }

        public string WebDavId { get; set; }

        public string GoogleId { get; set; }
    }
}
