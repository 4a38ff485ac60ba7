using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;

namespace Orvane.Email.Mapi
{
    /// <summary>
    /// One member of a distribution list: a one-off address (its entry identifier encodes the
    /// display name, address type and address) or a reference to a contact, a list or a directory
    /// entry (its entry identifier is that object's, and the member tells which of a contact's
    /// addresses it means). Members are values: equal when they name the same address the same way.
    /// </summary>
    public sealed class MapiDistributionListMember
    {
        private byte[] _entryId;

        public MapiDistributionListMember(string displayName, string emailAddress)
        {
            DisplayName = displayName;
            EmailAddress = emailAddress;
        }

        public string DisplayName { get; set; }

        public string EmailAddress { get; set; }

        public string AddressType { get; set; } = "SMTP";

        /// <summary>The identifier set, or for a one-off member the one its address makes.</summary>
        public byte[] EntryId
        {
            get => _entryId != null ? (byte[])_entryId.Clone()
                 : EntryIdType == MapiDistributionListEntryIdType.OneOff
                     ? ListEntryIds.OneOff(DisplayName, AddressType, EmailAddress)
                 : null;
            set => _entryId = value == null ? null : (byte[])value.Clone();
        }

        public MapiDistributionListEntryIdType EntryIdType { get; set; } = MapiDistributionListEntryIdType.OneOff;

        public MapiDistributionListContactAddressType ContactAddressType { get; set; } =
            MapiDistributionListContactAddressType.None;

        public override bool Equals(object obj) =>
            obj is MapiDistributionListMember m && m.EntryIdType == EntryIdType &&
                m.ContactAddressType == ContactAddressType &&
            string.Equals(m.EmailAddress, EmailAddress, StringComparison.OrdinalIgnoreCase) &&
            string.Equals(m.AddressType, AddressType, StringComparison.OrdinalIgnoreCase) &&
            (EntryIdType == MapiDistributionListEntryIdType.OneOff
                || (m.EntryId ?? Array.Empty<byte>()).SequenceEqual(EntryId ?? Array.Empty<byte>()));

        public override int GetHashCode() => StringComparer.OrdinalIgnoreCase.GetHashCode(EmailAddress ?? string.Empty);

        public override string ToString() =>
            string.IsNullOrEmpty(DisplayName) ? EmailAddress ?? string.Empty : $"{DisplayName} <{EmailAddress}>";
    }

    public sealed class MapiDistributionListMemberCollection : List<MapiDistributionListMember>
    {
    }

    /// <summary>
    /// The entry identifiers of list members: the one-off form that holds an address itself, and the
    /// wrapped form that names a contact (or list, or directory entry) by its own identifier, with
    /// the kind in the low bits of its type byte and the contact's address index above them.
    /// </summary>
    internal static class ListEntryIds
    {
        private static readonly byte[] OneOffProvider =
            { 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02 };

        private static readonly byte[] WrappedProvider =
            { 0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11, 0xA4, 0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4 };

        private const ushort Unicode = 0x8000;

        public static byte[] OneOff(string displayName, string addressType, string address)
        {
            var b = new MemoryStream();
            b.Write(new byte[4]);
            b.Write(OneOffProvider);
            b.Write(BitConverter.GetBytes((ushort)0));
            b.Write(BitConverter.GetBytes(Unicode));
            foreach (string s in new[] { displayName, addressType, address })
                b.Write(Encoding.Unicode.GetBytes((s ?? string.Empty) + "\0"));
            return b.ToArray();
        }

        /// <summary>The three texts of a one-off identifier, or null for any other identifier.</summary>
        public static string[] ReadOneOff(byte[] id)
        {
            if (id == null || id.Length < 24 || !id.AsSpan(4, 16).SequenceEqual(OneOffProvider))
                return null;
            bool wide = (BitConverter.ToUInt16(id, 22) & Unicode) != 0;
            string text = (wide ? Encoding.Unicode : Encoding.ASCII).GetString(id, 24, id.Length - 24);
            string[] parts = text.Split('\0');
            return parts.Length < 3 ? null : parts.Take(3).Select(p => p.Length == 0 ? null : p).ToArray();
        }

        public static byte[] Wrap(MapiDistributionListMember m)
        {
            byte[] inner = m.EntryId ?? Array.Empty<byte>();
            var b = new MemoryStream();
            b.Write(new byte[4]);
            b.Write(WrappedProvider);
            b.WriteByte((byte)(0x80 | ((int)m.ContactAddressType & 0x7) << 4 | ((int)m.EntryIdType & 0xF)));
            b.Write(inner);
            return b.ToArray();
        }

        /// <summary>A member back from its two stored identifiers: the list's own and the one-off one.</summary>
        public static MapiDistributionListMember Member(byte[] id, byte[] oneOff)
        {
            string[] texts = ReadOneOff(oneOff) ?? ReadOneOff(id) ?? new string[3];
            var m = new MapiDistributionListMember(texts[0], texts[2]) { AddressType = texts[1] };
            if (id != null && id.Length >= 21 && id.AsSpan(4, 16).SequenceEqual(WrappedProvider))
            {
                m.EntryIdType = (MapiDistributionListEntryIdType)(id[20] & 0xF);
                m.ContactAddressType = (MapiDistributionListContactAddressType)((id[20] >> 4) & 0x7);
                m.EntryId = id.AsSpan(21).ToArray();
            }
            return m;
        }
    }
}
