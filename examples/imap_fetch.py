"""Put a message into an IMAP mailbox, list the folder and fetch the message back. The server comes
from the environment: IMAP_HOST, IMAP_PORT, MAIL_USER, MAIL_PASSWORD (and ORVANE_STANDIN_TRUST_CERT)."""
import os

import orvane.email as email

ImapClient, SecurityOptions = email.clients.imap.ImapClient, email.clients.SecurityOptions

with ImapClient(os.environ.get("IMAP_HOST", "127.0.0.1"), int(os.environ.get("IMAP_PORT", "143")),
                os.environ["MAIL_USER"], os.environ["MAIL_PASSWORD"], SecurityOptions.AUTO) as client:
    client.timeout = 10000
    print("folders:", [f.name for f in client.list_folders()])
    uid = client.append_message(email.MailMessage("ann@example.com", "bob@example.com", "Agenda", "1. Figures"))
    print("appended as unique id", uid)

    client.select_folder("INBOX")
    for info in client.list_messages():
        print(info.sequence_number, info.unique_id, info.subject, "from", info.from_address)

    fetched = client.fetch_message(uid)  # a str is a unique id; an int is a sequence number
    print("fetched:", fetched.subject, "|", fetched.body)

    flags = email.clients.imap.ImapMessageFlags
    client.add_message_flags(uid, flags.bitwise_or(flags.flagged, flags.is_read))  # flags combine so, not with |
