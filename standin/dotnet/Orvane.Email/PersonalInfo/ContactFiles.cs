using System;
using System.IO;
using Orvane.Email.Mapi;

namespace Orvane.Email.PersonalInfo
{
    /// <summary>Contact files: a contact is saved and loaded as the MAPI contact it converts to.</summary>
    public sealed partial class Contact
    {
        private const string NoContainer = "contact files are written as MAPI contacts, which the model does not hold yet";

        public void Save(Stream stream) => Save(stream, ContactSaveFormat.Msg);

        public void Save(string filePath) => Save(filePath, ContactSaveFormat.Msg);

        public void Save(string filePath, ContactSaveFormat saveFormat)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            throw new NotSupportedException(NoContainer);
        }

        public void Save(Stream stream, ContactSaveFormat saveFormat)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            throw new NotSupportedException(NoContainer);
        }

        public static Contact Load(string filePath) => Load(filePath, ContactLoadFormat.Msg);

        public static Contact Load(string filePath, ContactLoadFormat format)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            throw new NotSupportedException(NoContainer);
        }

        public static Contact Load(Stream stream) => Load(stream, ContactLoadFormat.Msg);

        public static Contact Load(Stream stream, ContactLoadFormat format)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            throw new NotSupportedException(NoContainer);
        }
    }
}
