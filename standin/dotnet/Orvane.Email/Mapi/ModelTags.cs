// The tags of the properties the model itself reads and writes, and the store read and written by tag.
using System;
using System.IO;

namespace Orvane.Email.Mapi
{
    /// <summary>The tags and property sets of the properties the model itself reads and writes.</summary>
    internal static class ModelTags
    {
        public const long Subject = 0x0037001F, SubjectPrefix = 0x003D001F, NormalizedSubject = 0x0E1D001F,
            ConversationTopic = 0x0070001F, MessageClass = 0x001A001F, Body = 0x1000001F, BodyHtml = 0x1013001F,
            Html = 0x10130102, RtfCompressed = 0x10090102, NativeBody = 0x10160003, MessageFlags = 0x0E070003,
            Importance = 0x00170003, Sensitivity = 0x00360003, ReadReceiptRequested = 0x0029000B,
            ReplyRecipientNames = 0x0050001F, ClientSubmitTime = 0x00390040, DeliveryTime = 0x0E060040,
            CreationTime = 0x30070040, LastModificationTime = 0x30080040, InternetMessageId = 0x1035001F,
            TransportMessageHeaders = 0x007D001F, InReplyToId = 0x1042001F, InternetReferences = 0x1039001F,
            DisplayName = 0x3001001F, DisplayNamePrefix = 0x3A45001F,
            EntryId = 0x0FFF0102, StoreSupportMask = 0x340D0003,
            SenderName = 0x0C1A001F, SenderAddressType = 0x0C1E001F, SenderEmailAddress = 0x0C1F001F,
            SenderSmtpAddress = 0x5D01001F, SentRepresentingName = 0x0042001F,
            SentRepresentingAddressType = 0x0064001F, SentRepresentingEmailAddress = 0x0065001F,
            SentRepresentingSmtpAddress = 0x5D02001F,
            // recipients
            AddressType = 0x3002001F, EmailAddress = 0x3003001F, SmtpAddress = 0x39FE001F, RecipientType = 0x0C150003,
            ObjectType = 0x0FFE0003, RecipientTrackStatus = 0x5FFF0003,
            // attachments
            AttachDataBinary = 0x37010102, AttachExtension = 0x3703001F, AttachFileName = 0x3704001F,
            AttachMethod = 0x37050003, AttachLongFileName = 0x3707001F, AttachLongPathName = 0x370D001F,
            AttachMimeTag = 0x370E001F, AttachContentId = 0x3712001F, AttachContentLocation = 0x3713001F,
            AttachmentHidden = 0x7FFE000B,
            AttachDataObject = 0x3701000D;

        public const int StoreUnicodeOk = 0x40000;
        public const int ByValue = 1, EmbeddedMessage = 5, ByWebReference = 7;

        public static readonly Guid PublicStrings = new("00020329-0000-0000-c000-000000000046");
        public static readonly Guid Common = new("00062008-0000-0000-c000-000000000046");
        public static readonly Guid AttachmentSet = new("96357f7f-59e1-47d0-99a7-46515c183b54");
        // The model's own set: what a MIME message holds that no MAPI property stands for.
        public static readonly Guid MimeSet = new("5c0e6a41-2b8d-4f37-9a1e-7d3c0b6f8e25");
        public const int Mileage = 0x8534, Billing = 0x8535, Companies = 0x8539;
        public const int UnicodeType = 0x001F, UnicodesType = 0x101F;

        public static bool IsNamed(long tag) => ((tag >> 16) & 0xFFFF) >= MapiPropertyCollection.FirstNamedId;
    }

    /// <summary>Reading and writing the store by tag, as the items and their parts do.</summary>
    internal static class PropertyStoreAccess
    {
        public static object Value(this MapiPropertyContainer c, long tag) => c.Properties.GetRaw(tag);

        public static string TextOf(this MapiPropertyContainer c, long tag) => c.TryGetPropertyString(tag);

        // Null removes the property.
        public static void SetValue(this MapiPropertyContainer c, long tag, object value)
        {
            if (value == null)
                c.Properties.Remove(tag);
            else
                c.Properties.Add(new MapiProperty(tag, value, true));
        }

        public static int? IntOf(this MapiPropertyContainer c, long tag) => c.Value(tag) switch
        {
            int i => i,
            long l => unchecked((int)l),
            short h => h,
            _ => null,
        };

        /// <summary>
        /// A stored number as the member of the enumeration it names: one that no member names (a damaged
        /// or foreign file) is refused, naming the property, as a reader could not tell what it means; of
        /// flags every combination stands.
        /// </summary>
        public static T Member<T>(long stored, string property) where T : struct, Enum
        {
            var member = (T)Enum.ToObject(typeof(T), stored);
            if (Enum.IsDefined(member) || typeof(T).IsDefined(typeof(FlagsAttribute), false))
                return member;
            throw new InvalidDataException(
                $"the stored {property} {stored} is no {typeof(T).Name}: the item's data is damaged "
                + "or of another writer");
        }

        public static DateTime TimeOf(this MapiPropertyContainer c, long tag)
            => c.Value(tag) is DateTime d ? d : DateTime.MinValue;

        // A named property's value, without mapping a name that nothing has set.
        public static object NamedValue(this MapiPropertyContainer c, Guid set, long id, string name, int type) =>
            c.Properties.TryFindNamed(set, id, name, type, out long tag) ? c.Value(tag) : null;

        public static void SetNamedValue(this MapiPropertyContainer c, Guid set, long id, string name, int type,
            object value)
        {
            if (value == null && !c.Properties.TryFindNamed(set, id, name, type, out _))
                return;
            long tag = name == null ? c.Properties.GetTagFromNamedProperty(set, id, type)
                                    : c.Properties.GetTagFromNamedProperty(set, name, type);
            c.SetValue(tag, value);
        }

        // The properties of named ids (0x8000 and up), in a collection of their own, each with its key.
        public static MapiPropertyCollection NamedOnes(this MapiPropertyContainer c)
        {
            var found = new MapiPropertyCollection();
            foreach (MapiProperty p in c.Properties)
                if (ModelTags.IsNamed(p.Tag))
                    found.Add(p is not MapiNamedProperty && c.Properties.Named.TryKeyOf(p.Tag, out NamedKey key)
                        ? new MapiNamedProperty(p.Tag, p.Raw, key) : p);
            return found;
        }
    }
}
