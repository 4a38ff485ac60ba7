"""Make a contact, save it as a vCard and read it back."""
import os
import sys
import tempfile

import orvane.email as email

vcard = email.personalinfo.vcard

contact = vcard.VCardContact()
contact.identification_info.display_name = "Ann Example"
address = vcard.VCardEmail()
address.email_address = "ann@example.com"
address.email_type = vcard.VCardEmailType.INTERNET
contact.emails.append(address)
phone = vcard.VCardTelephoneNumber()
phone.telephone_number = "+41 22 555 01 00"
phone.telephone_type = vcard.VCardTelephoneType.WORK | vcard.VCardTelephoneType.VOICE
contact.telephone_numbers.append(phone)

path = os.path.join(sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(), "ann.vcf")
contact.save(path, vcard.VCardSaveOptions(vcard.VCardVersion.V30))

back = vcard.VCardContact.load(path)
print(back.identification_info.display_name, [e.email_address for e in back.emails],
      [t.telephone_number for t in back.telephone_numbers])
