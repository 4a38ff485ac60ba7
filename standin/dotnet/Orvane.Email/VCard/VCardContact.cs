// The vCard contact: loading one or several cards, saving in the version the options ask for, and
// the key part with its PEM output.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using Orvane.Email.Mapi;
using Orvane.Email.Mime;

namespace Orvane.Email.PersonalInfo.VCard
{
    public class VCardContact
    {
        public VCardIdentificationInfo IdentificationInfo { get; set; } = new VCardIdentificationInfo();
        public VCardDeliveryAddressCollection DeliveryAddresses { get; set; } = new VCardDeliveryAddressCollection();
        public VCardLabelCollection Labels { get; set; } = new VCardLabelCollection();
        public VCardTelephoneNumberCollection TelephoneNumbers { get; set; } = new VCardTelephoneNumberCollection();
        public VCardEmailCollection Emails { get; set; } = new VCardEmailCollection();
        public string Mailer { get; set; }
        public string TimeZone { get; set; }
        public VCardGeo Geo { get; set; }
        public VCardOrganization Organization { get; set; } = new VCardOrganization();
        public VCardExplanatoryInfo ExplanatoryInfo { get; set; } = new VCardExplanatoryInfo();
        public VCardSecurity Security { get; set; }

        // A card read keeps its lines and the version it was read in; a contact's parts that a card
        // has no property for are written after the card's own.
        internal VCardKept.Lines Kept { get; set; }
        internal string ReadVersion { get; set; }
        internal List<VCardExtra> Extras { get; set; }
        // Parts written in the place of the parts read that they stand for (an entry a contact
        // changed), by the part read.
        internal Dictionary<object, object> Instead { get; set; }
        // The kinds of extras that stand for the card's own lines of their kind (the categories of a
        // contact that changed them).
        internal HashSet<VCardExtra.Kinds> Superseded { get; set; }

        public static VCardContact Load(string filePath) => Load(filePath, null);
        public static VCardContact Load(string filePath, string encoding) => First(ReadFile(filePath, encoding));
        public static VCardContact Load(Stream stream) => Load(stream, null);
        public static VCardContact Load(Stream stream, string encoding) => First(ReadStream(stream, encoding));

        public static bool IsMultiContacts(string filePath) => ReadFile(filePath, null).Count > 1;
        // Asking does not use up the stream: a seekable one is put back where it was.
        public static bool IsMultiContacts(Stream stream)
        {
            long? at = stream is { CanSeek: true } ? stream.Position : null;
            try { return ReadStream(stream, null).Count > 1; }
            finally { if (at is long p) stream.Position = p; }
        }

        public static List<VCardContact> LoadAsMultiple(Stream stream, string encoding) => ReadStream(stream, encoding);
        public static List<VCardContact> LoadAsMultiple(string filePath, string encoding) =>
            ReadFile(filePath, encoding);

        public void Save(string filePath) => Save(filePath, (ContactSaveOptions)null);
        public void Save(string filePath, ContactSaveFormat saveFormat) => Save(filePath, OptionsOf(saveFormat));
        public void Save(string filePath, ContactSaveOptions saveOptions)
        {
            if (filePath is null) throw new ArgumentNullException(nameof(filePath));
            Files.WriteAllBytes(filePath, Write(saveOptions));
        }
        public void Save(Stream stream) => Save(stream, (ContactSaveOptions)null);
        public void Save(Stream stream, ContactSaveFormat saveFormat) => Save(stream, OptionsOf(saveFormat));
        public void Save(Stream stream, ContactSaveOptions saveOptions)
        {
            if (stream is null) throw new ArgumentNullException(nameof(stream));
            byte[] bytes = Write(saveOptions);
            stream.Write(bytes, 0, bytes.Length);
            stream.Flush();
        }

        public override string ToString() => IdentificationInfo?.DisplayName ?? "VCardContact";

        internal VCardContact Copy() => (VCardContact)MemberwiseClone();

        // Without options a contact is written in the version it was read in (3.0 for a new one).
        private byte[] Write(ContactSaveOptions options)
        {
            string version;
            bool extensions = false;
            switch (options)
            {
                case null:
                    version = ExplanatoryInfo?.Version ?? "3.0";
                    break;
                case VCardSaveOptions v:
                    version = v.Version == VCardVersion.V21 ? "2.1" : "3.0";
                    extensions = v.UseExtensions;
                    break;
                default:
                    throw new NotSupportedException("a vCard contact is saved as a vCard only, not as " +
                                                    options.SaveFormat);
            }
            return VCardWriter.WriteBytes(this, version, extensions);
        }

        private static ContactSaveOptions OptionsOf(ContactSaveFormat format) => format == ContactSaveFormat.VCard
            ? null
            : throw new NotSupportedException("a vCard contact is saved as a vCard only, not as " + format);

        private static VCardContact First(List<VCardContact> cards) =>
            cards.Count > 0 ? cards[0]
                : throw new FormatException("no vCard found: the input holds no BEGIN:VCARD ... END:VCARD");

        private static List<VCardContact> ReadFile(string filePath, string encoding)
        {
            using var file = Files.OpenRead(filePath ?? throw new ArgumentNullException(nameof(filePath)));
            return VCardReader.Read(file, encoding);
        }

        // The stream is read as it comes, line by line, never held whole.
        private static List<VCardContact> ReadStream(Stream stream, string encoding) =>
            VCardReader.Read(stream ?? throw new ArgumentNullException(nameof(stream)), encoding);
    }

    public class VCardSaveOptions : ContactSaveOptions
    {
        public VCardSaveOptions() : this(VCardVersion.V30, false) { }
        public VCardSaveOptions(VCardVersion version) : this(version, false) { }
        public VCardSaveOptions(VCardVersion version, bool useExtensions)
            : base(ContactSaveFormat.VCard)
        {
            Version = version;
            UseExtensions = useExtensions;
        }

        public VCardVersion Version { get; set; }
        // Extension properties (X-...) for what the chosen version does not define itself.
        public bool UseExtensions { get; set; }

        public static VCardSaveOptions Default => new VCardSaveOptions();

        public override bool Equals(object obj) =>
            obj is VCardSaveOptions o && o.Version == Version && o.UseExtensions == UseExtensions;
        public override int GetHashCode() => HashCode.Combine(Version, UseExtensions);
    }

    public class VCardSecurity
    {
        public string Key { get; set; }
        public string AccessClass { get; set; }
        // How Key is held: Base64 when it is the base64 text of a binary key, otherwise plain text.
        public TransferEncoding Encoding { get; set; } = TransferEncoding.SevenBit;
        public string Type { get; set; }

        public void SaveToPEM(string path) =>
            Files.WriteAllText(path ?? throw new ArgumentNullException(nameof(path)), Pem(),
                               System.Text.Encoding.ASCII);

        public void SaveToPEM(Stream stream)
        {
            if (stream is null) throw new ArgumentNullException(nameof(stream));
            byte[] bytes = System.Text.Encoding.ASCII.GetBytes(Pem());
            stream.Write(bytes, 0, bytes.Length);
            stream.Flush();
        }

        internal string Pem()
        {
            if (string.IsNullOrEmpty(Key))
                throw new InvalidOperationException("the contact's key is empty: nothing to write");
            byte[] der = Encoding == TransferEncoding.Base64
                ? Convert.FromBase64String(Key.Replace("\r", "").Replace("\n", "").Replace(" ", "").Replace("\t", ""))
                : System.Text.Encoding.UTF8.GetBytes(Key);
            string label = (Type ?? "").ToUpperInvariant() switch
            {
                "X509" or "X.509" or "CERTIFICATE" => "CERTIFICATE",
                "PGP" or "PGP5" => "PGP PUBLIC KEY BLOCK",
                _ => "PUBLIC KEY",
            };
            string body = Convert.ToBase64String(der);
            var text = new StringBuilder("-----BEGIN " + label + "-----\n");
            for (int i = 0; i < body.Length; i += 64)
                text.Append(body, i, Math.Min(64, body.Length - i)).Append('\n');
            return text.Append("-----END " + label + "-----\n").ToString();
        }
    }

    // A part of a contact that the vCard model has no property for (categories: their names in
    // Text, each ended by a NUL).
    internal sealed record VCardExtra(VCardExtra.Kinds Kind, string Type, string Text, DateTime Date, bool Pref)
    {
        internal enum Kinds { Impp, Anniversary, Related, Categories }

        // The names of the lines a card reads each kind from.
        internal static readonly Dictionary<Kinds, string[]> Names = new()
        {
            [Kinds.Impp] = new[] { "IMPP", "X-IMPP" }, [Kinds.Anniversary] = new[] { "ANNIVERSARY", "X-ANNIVERSARY" },
            [Kinds.Related] = new[] { "RELATED", "X-RELATED" },
            [Kinds.Categories] = new[] { "CATEGORIES", "X-CATEGORIES" },
        };

        internal static Kinds? KindOf(string name)
        {
            foreach (var (kind, names) in Names)
                if (Array.IndexOf(names, name) >= 0)
                    return kind;
            return null;
        }
    }
}
