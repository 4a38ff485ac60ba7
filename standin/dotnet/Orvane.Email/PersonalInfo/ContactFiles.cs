using System;
using System.IO;
using Orvane.Email.Mapi;

namespace Orvane.Email.PersonalInfo
{
    /// <summary>
    /// Contact files: a contact is saved and loaded as the MAPI contact it converts to, in the MSG
    /// container. vCard and WebDAV are not modelled yet; until vCard is, a contact's own format is MSG.
    /// </summary>
    public sealed partial class Contact
    {
        public void Save(Stream stream) => Save(stream, ContactSaveFormat.Msg);

        public void Save(string filePath) => Save(filePath, ContactSaveFormat.Msg);

        public void Save(string filePath, ContactSaveFormat saveFormat)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            ((MapiContact)this).Save(filePath, saveFormat);
        }

        public void Save(Stream stream, ContactSaveFormat saveFormat)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            ((MapiContact)this).Save(stream, saveFormat);
        }

        public void Save(string filePath, ContactSaveOptions saveOptions)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            ((MapiContact)this).Save(filePath, saveOptions);
        }

        public void Save(Stream stream, ContactSaveOptions saveOptions)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            ((MapiContact)this).Save(stream, saveOptions);
        }

        public static Contact Load(string filePath) => Load(filePath, ContactLoadFormat.Msg);

        public static Contact Load(string filePath, ContactLoadFormat format)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            Refuse(format);
            return ContactMapi.FromMapi(MapiContact.Read(PropertyBagFile.Read(filePath)));
        }

        public static Contact Load(Stream stream) => Load(stream, ContactLoadFormat.Msg);

        public static Contact Load(Stream stream, ContactLoadFormat format)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            Refuse(format);
            return ContactMapi.FromMapi(MapiContact.Read(PropertyBagFile.Read(stream)));
        }

        private static void Refuse(ContactLoadFormat format)
        {
            if (format != ContactLoadFormat.Msg)
                throw new NotSupportedException($"contacts are not read from {format} files in the model yet");
        }
    }
}
