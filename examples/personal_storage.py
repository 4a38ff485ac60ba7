"""Create a personal storage, file two messages in a folder, open it again and read them."""
import os
import sys
import tempfile

import orvane.email as email

pst, mapi = email.storage.pst, email.mapi
path = os.path.join(sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(), "archive.pst")

with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as storage:
    inbox = storage.root_folder.add_sub_folder("Inbox")
    inbox.add_message(mapi.MapiMessage("ann@example.com", "bob@example.com", "Minutes", "Notes of the meeting."))
    mime = email.MailMessage("carol@example.com", "bob@example.com", "Invoice", "Attached, as promised.")
    inbox.add_message(mapi.MapiMessage.from_mail_message(mime))

with pst.PersonalStorage.from_file(path) as storage:
    inbox = storage.root_folder.get_sub_folder("Inbox")
    for info in inbox.get_contents():
        message = storage.extract_message(info)
        print(info.subject, "|", message.body)
