"""Compose a message, save it as a MIME file and load it back."""
import io
import os
import sys
import tempfile

import orvane.email as email

folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp()

message = email.MailMessage("Ann <ann@example.com>", "bob@example.com", "Quarterly figures", "Hello Bob, see the file.")
message.cc.append(email.MailAddress("carol@example.com", "Carol"))
message.add_attachment(email.Attachment(io.BytesIO(b"q1,q2\n10,12\n"), "figures.csv", "text/csv"))

path = os.path.join(folder, "figures.eml")  # file names are str: pass str(path) for a pathlib.Path
message.save(path)

loaded = email.MailMessage.load(path)
print("subject:", loaded.subject)
print("from:", loaded.from_address, "| to:", loaded.to, "| cc:", loaded.cc)
print("body:", loaded.body)
print("attachments:", [a.name for a in loaded.attachments])

# The same message in the MAPI message container (MSG), and back.
msg_path = os.path.join(folder, "figures.msg")
message.save(msg_path, email.SaveOptions.default_msg_unicode)
print("from MSG:", email.MailMessage.load(msg_path).subject)
