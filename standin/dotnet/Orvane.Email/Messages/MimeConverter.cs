// Mails to and from MimeKit's messages: the one converter each way between the model's messages and
// MimeKit's. MimeKit is used elsewhere too, each for its own job: the file reader (MessageFile.cs),
// the heads (MessageHead.cs, HeaderText.cs), the addresses (AddressText.cs), MHTML (MhtmlFile.cs), the
// transfer encodings (TransferEncodings.cs), the clients, the MAPI conversion and the mbox reader. Its
// writing is in MimeWriting.cs, its reading in MimeReading.cs (the parameters of a damaged content
// type or disposition read again in MimeParameters.cs); a loaded message's body as read is in
// MimeStructure.cs, and that body saved, as read or with its changes spliced in, in MimeSplice.cs. The
// files themselves are read and written in MessageFile.cs.

namespace Orvane.Email.Messages
{
    internal static partial class MimeConverter
    {
    }
}
