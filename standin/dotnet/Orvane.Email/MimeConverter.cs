// Mails to and from MimeKit's messages: the one converter each way, the one place where the model
// meets MimeKit. Its writing is in MimeWriting.cs, its reading in MimeReading.cs, the body of a
// loaded message as read (and the encoded contents kept from it) in MimeStructure.cs. The files
// themselves are read and written in MessageFile.cs.

namespace Orvane.Email
{
    internal static partial class MimeConverter
    {
    }
}
