// OLE document formats (a format is its class id) and the contact save options with their WebDAV kind.
using System;

namespace Orvane.Email.Mapi
{
    public class OleDocumentFormat
    {
        // The stand-in's own class ids of the well-known formats; the unknown format has none.
        private static readonly (string Name, Guid Id)[] Known =
        {
            ("MicrosoftOutlookMessage", new Guid("6f6c6501-6f72-4d76-8e00-6f6c65666d74")),
            ("AdobeAcrobatDocument", new Guid("6f6c6502-6f72-4d76-8e00-6f6c65666d74")),
            ("MicrosoftOfficeExcelWorksheet", new Guid("6f6c6503-6f72-4d76-8e00-6f6c65666d74")),
            ("MicrosoftOfficeWordDocument", new Guid("6f6c6504-6f72-4d76-8e00-6f6c65666d74")),
            ("MicrosoftPowerPointPresentation", new Guid("6f6c6505-6f72-4d76-8e00-6f6c65666d74")),
            ("Paintbrush", new Guid("6f6c6506-6f72-4d76-8e00-6f6c65666d74")),
            ("MicrosoftPhotoEditor", new Guid("6f6c6507-6f72-4d76-8e00-6f6c65666d74")),
            ("PictureMetafile", new Guid("6f6c6508-6f72-4d76-8e00-6f6c65666d74")),
            ("Unknown", Guid.Empty),
        };

        public OleDocumentFormat(Guid guid) => ClassId = guid;

        // The format of an object that names none.
        private OleDocumentFormat() : this(Guid.Empty) { }

        internal Guid ClassId { get; }

        internal string Name
        {
            get
            {
                foreach (var (name, id) in Known)
                    if (id == ClassId) return name;
                return null;
            }
        }

        private static OleDocumentFormat Of(int i) => new OleDocumentFormat(Known[i].Id);

        // A new object on every read, as the library hands them out; equal formats compare equal.
        public static OleDocumentFormat MicrosoftOutlookMessage => Of(0);
        public static OleDocumentFormat AdobeAcrobatDocument => Of(1);
        public static OleDocumentFormat MicrosoftOfficeExcelWorksheet => Of(2);
        public static OleDocumentFormat MicrosoftOfficeWordDocument => Of(3);
        public static OleDocumentFormat MicrosoftPowerPointPresentation => Of(4);
        public static OleDocumentFormat Paintbrush => Of(5);
        public static OleDocumentFormat MicrosoftPhotoEditor => Of(6);
        public static OleDocumentFormat PictureMetafile => Of(7);
        public static OleDocumentFormat Unknown => Of(8);

        public override bool Equals(object obj) => obj is OleDocumentFormat f && f.ClassId == ClassId;
        public override int GetHashCode() => ClassId.GetHashCode();
        public override string ToString() => (Name ?? "OleDocumentFormat") + " {" + ClassId.ToString("D") + "}";
    }

    // How a contact is saved; each kind names its format.
    public abstract class ContactSaveOptions
    {
        protected ContactSaveOptions(ContactSaveFormat format) => SaveFormat = format;

        // The kinds that come without a format of their own are told by their name.
        protected ContactSaveOptions() => SaveFormat = GetType().Name switch
        {
            var n when n.StartsWith("VCard", StringComparison.Ordinal) => ContactSaveFormat.VCard,
            var n when n.StartsWith("WebDav", StringComparison.Ordinal) => ContactSaveFormat.WebDav,
            var n when n.StartsWith("Mapi", StringComparison.Ordinal) => ContactSaveFormat.Msg,
            var n => throw new InvalidOperationException("no contact save format is known for " + n),
        };

        public ContactSaveFormat SaveFormat { get; }

        public override string ToString() => GetType().Name + " (" + SaveFormat + ")";
    }

    public class WebDavContactSaveOptions : ContactSaveOptions
    {
        public WebDavContactSaveOptions() : base(ContactSaveFormat.WebDav) { }

        public static WebDavContactSaveOptions Default => new WebDavContactSaveOptions();

        // Options without settings of their own: every WebDAV options object is the same value.
        public override bool Equals(object obj) => obj is WebDavContactSaveOptions;
        public override int GetHashCode() => (int)ContactSaveFormat.WebDav;
    }
}
