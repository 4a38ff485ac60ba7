// Mails to and from MAPI messages: the one converter each way. A mail becomes a MAPI message in
// MailToMapi.cs (with the conversion options), a MAPI message a mail in MapiToMail.cs; what MAPI has
// no property for travels in the mail's kept file, KeptMailFile.cs.

namespace Orvane.Email.Mapi
{
    internal static partial class MapiMail
    {
    }
}
