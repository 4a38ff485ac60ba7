using System;
using System.IO;
using Orvane.Email.Mapi;
using Orvane.Email.PersonalInfo.VCard;

namespace Orvane.Email.PersonalInfo
{
    /// <summary>
    /// Contact files: a contact is saved and loaded as a vCard through the vCard contact it converts
    /// to, or as the MAPI contact it converts to, in the MSG container. WebDAV is not modelled yet. A
    /// contact's own format stays MSG, which holds every field.
    /// </summary>
    public sealed partial class Contact
    {
        public void Save(Stream stream) => Save(stream, ContactSaveFormat.Msg);

        public void Save(string filePath) => Save(filePath, ContactSaveFormat.Msg);

        public void Save(string filePath, ContactSaveFormat saveFormat)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            if (saveFormat == ContactSaveFormat.VCard)
                ContactVCard.ToVCard(this).Save(filePath, ContactSaveFormat.VCard);
            else
                ((MapiContact)this).Save(filePath, saveFormat);
        }

        public void Save(Stream stream, ContactSaveFormat saveFormat)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            if (saveFormat == ContactSaveFormat.VCard)
                ContactVCard.ToVCard(this).Save(stream, ContactSaveFormat.VCard);
            else
                ((MapiContact)this).Save(stream, saveFormat);
        }

        // vCard options (the version, extensions) go to the vCard writer as they are.
        public void Save(string filePath, ContactSaveOptions saveOptions)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            if (AsVCard(saveOptions) is VCardSaveOptions v)
                ContactVCard.ToVCard(this).Save(filePath, v);
            else
                ((MapiContact)this).Save(filePath, saveOptions);
        }

        public void Save(Stream stream, ContactSaveOptions saveOptions)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            if (AsVCard(saveOptions) is VCardSaveOptions v)
                ContactVCard.ToVCard(this).Save(stream, v);
            else
                ((MapiContact)this).Save(stream, saveOptions);
        }

        // Options of the vCard format that are not vCard options are the default ones.
        private static VCardSaveOptions AsVCard(ContactSaveOptions o) => o switch
        {
            null => throw new ArgumentNullException("saveOptions"),
            VCardSaveOptions v => v,
            _ when o.SaveFormat == ContactSaveFormat.VCard => new VCardSaveOptions(),
            _ => null,
        };

        public static Contact Load(string filePath) => Load(filePath, ContactLoadFormat.Msg);

        public static Contact Load(string filePath, ContactLoadFormat format)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            Refuse(format);
            if (format == ContactLoadFormat.VCard)
                return ContactVCard.FromVCard(VCardContact.Load(filePath));
            return ContactMapi.FromMapi(MapiContact.Read(PropertyBagFile.Read(filePath)));
        }

        public static Contact Load(Stream stream) => Load(stream, ContactLoadFormat.Msg);

        public static Contact Load(Stream stream, ContactLoadFormat format)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            Refuse(format);
            if (format == ContactLoadFormat.VCard)
                return ContactVCard.FromVCard(VCardContact.Load(stream));
            return ContactMapi.FromMapi(MapiContact.Read(PropertyBagFile.Read(stream)));
        }

        private static void Refuse(ContactLoadFormat format)
        {
            if (format != ContactLoadFormat.Msg && format != ContactLoadFormat.VCard)
                throw new NotSupportedException($"contacts are not read from {format} files in the model yet");
        }
    }
}
