"""Whole workloads beside the standard library (and the trusted readers) doing the same job on the
same input: each side in fresh processes, in turns, with the median seconds and peak resident
memory; the ratio is the other side's time over orvane's (above 1: orvane is faster).

    make bench-workloads    (or: . build/env.sh && $PYTHON bench/bench_workloads.py [--rounds N] [--scale F])

The inputs are written first into a temporary folder; --scale 0.1 makes every input ten times smaller.
Each child imports what it needs before its clock starts, so the runtime's start is not counted.
"""
import argparse
import datetime
import mailbox
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
from email.message import EmailMessage
from email.policy import SMTP

# ---- inputs


def varied_message(i, rng):
    m = EmailMessage(policy=SMTP)
    m["From"] = f"Sender {i} <sender{i}@example.com>"
    m["To"] = ", ".join(f"r{i}.{k}@example.org" for k in range(rng.randint(1, 4)))
    m["Subject"] = rng.choice([f"Report {i}", f"Réunion numéro {i} — ordre du jour", f"Status {i}: all green"])
    m["Date"] = "Mon, 04 Jan 2027 09:00:00 +0100"
    m["Message-ID"] = f"<m{i}@example.com>"
    text = f"Hello,\n\nline {i} of a plain text body.\n" * rng.randint(2, 40)
    m.set_content(text)
    kind = i % 4
    if kind >= 1:
        m.add_alternative(f"<html><body><p>{text}</p></body></html>", subtype="html")
    if kind >= 2:
        m.add_attachment(bytes(rng.getrandbits(8) for _ in range(rng.randint(200, 4000))), maintype="application",
                         subtype="octet-stream", filename=f"data{i}.bin")
    if kind == 3:
        m.add_attachment("a,b\n1,2\n", subtype="csv", filename=f"table{i}.csv")
    return m.as_bytes()


def write_inputs(d, scale):
    rng = random.Random(7)
    n = lambda count: max(1, int(count * scale))  # noqa: E731
    messages = os.path.join(d, "messages")
    os.mkdir(messages)
    for i in range(n(1000)):
        with open(os.path.join(messages, f"{i:05d}.eml"), "wb") as f:
            f.write(varied_message(i, rng))
    with open(os.path.join(d, "box.mbox"), "wb") as f:
        for i in range(n(50_000)):
            body = (f"From sender{i}@example.com Mon Jan  4 09:00:00 2027\nFrom: sender{i}@example.com\n"
                    f"To: r{i}@example.org\nSubject: mbox message {i}\n\nline {i} of the body\n\n")
            f.write(body.encode())
    big = EmailMessage()
    big["From"], big["To"], big["Subject"] = "a@example.com", "b@example.com", "big"
    big.set_content("see the attachment\n")
    big.add_attachment(rng.randbytes(int(22 * 2**20 * scale)), maintype="application", subtype="octet-stream",
                       filename="big.bin")  # about 30 MB once in base64
    with open(os.path.join(d, "big.eml"), "wb") as f:
        f.write(big.as_bytes())
    with open(os.path.join(d, "cards.vcf"), "w", encoding="utf-8", newline="\r\n") as f:
        for i in range(n(10_000)):
            f.write(f"BEGIN:VCARD\nVERSION:3.0\nFN:Person {i}\nN:{i};Person;;;\nEMAIL;TYPE=INTERNET:p{i}@example.com\n"
                    f"TEL;TYPE=WORK:+1 555 {i:07d}\nORG:Company {i % 97}\nEND:VCARD\n")
    start = datetime.datetime(2027, 1, 1, 9, 0)
    rules = ["FREQ=DAILY;INTERVAL=2", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY;BYMONTHDAY=15",
             "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=1"]
    with open(os.path.join(d, "calendar.ics"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//bench//workloads//EN\n")
        for i in range(n(10_000)):
            t = start + datetime.timedelta(hours=7 * i)
            f.write(f"BEGIN:VEVENT\nUID:e{i}@example.com\nDTSTAMP:20270101T000000Z\n"
                    f"DTSTART:{t:%Y%m%dT%H%M%S}Z\nDTEND:{t + datetime.timedelta(hours=1):%Y%m%dT%H%M%S}Z\n"
                    f"SUMMARY:Event {i}\nLOCATION:Room {i % 17}\n"
                    + (f"RRULE:{rules[i % len(rules)]}\n" if i % 10 == 0 else "") + "END:VEVENT\n")
        f.write("END:VCALENDAR\n")
    # Events as a shared calendar holds them: each with a description, a place, an organizer and two
    # attendees, and a rule in eight of nine (each rule's end its own, as events have).
    shaped = ["FREQ=DAILY;COUNT={n}", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;COUNT={n}",
              "FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=MONTHLY;BYDAY=1MO", "FREQ=YEARLY", "FREQ=DAILY;UNTIL={until}",
              "FREQ=WEEKLY;BYDAY=SA,SU;COUNT={n}"]
    with open(os.path.join(d, "attended.ics"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//bench//workloads//EN\n")
        for i in range(n(10_000)):
            t = start + datetime.timedelta(hours=5 * i)
            rule = shaped[i % 9].format(n=3 + i % 20, until=f"{t + datetime.timedelta(days=30):%Y%m%dT%H%M%S}Z") \
                if i % 9 < 8 else None
            f.write(f"BEGIN:VEVENT\nUID:a{i}@example.com\nDTSTAMP:20270101T000000Z\n"
                    f"DTSTART:{t:%Y%m%dT%H%M%S}Z\nDTEND:{t + datetime.timedelta(minutes=45):%Y%m%dT%H%M%S}Z\n"
                    f"SUMMARY:Meeting {i}\nDESCRIPTION:Agenda for meeting {i}\\, with notes.\\nBring the figures.\n"
                    f"LOCATION:Room {i % 23}\nORGANIZER;CN=Organizer {i % 50}:mailto:org{i % 50}@example.com\n"
                    f"ATTENDEE;CN=Ann {i};ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE"
                    f":mailto:ann{i}@example.com\n"
                    f"ATTENDEE;CN=Bob {i};ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:bob{i}@example.org\n"
                    + (f"RRULE:{rule}\n" if rule else "") + "END:VEVENT\n")
        f.write("END:VCALENDAR\n")
    # One invitation of many attendees, for a save's growth with them.
    for count in ATTENDEES:
        with open(os.path.join(d, f"attendees{count}.ics"), "w", encoding="utf-8", newline="\r\n") as f:
            f.write("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//bench//workloads//EN\nBEGIN:VEVENT\nUID:many@example.com\n"
                    "DTSTAMP:20270101T000000Z\nDTSTART:20270601T090000Z\nDTEND:20270601T100000Z\nSUMMARY:All hands\n"
                    + "".join(f"ATTENDEE;CN=Person {i};ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION:mailto:p{i}@example.com\n"
                              for i in range(n(count)))
                    + "END:VEVENT\nEND:VCALENDAR\n")
    with open(os.path.join(d, "rules.txt"), "w") as f:
        for i in range(n(1000)):
            t = start + datetime.timedelta(days=i % 30, hours=i % 9)
            f.write(f"DTSTART:{t:%Y%m%dT%H%M%S}Z RRULE:{rules[i % len(rules)]}\n")
    # Varied messages in an mbox (mboxrd quoting of "From " lines), for the conversion to a storage.
    varied = random.Random(11)
    with open(os.path.join(d, "varied.mbox"), "wb") as f:
        for i in range(n(5000)):
            data = varied_message(i, varied).replace(b"\r\n", b"\n")
            f.write(b"From sender@example.com Mon Jan  4 09:00:00 2027\n"
                    + re.sub(rb"(?m)^(>*From )", rb">\1", data) + b"\n")
    storage_count = n(10_000)
    code = ("import sys, orvane.email as e\npst, mapi = e.storage.pst, e.mapi\n"
            "with pst.PersonalStorage.create(sys.argv[1], pst.FileFormatVersion.UNICODE) as s:\n"
            "    f = s.root_folder.add_sub_folder('Inbox')\n"
            "    for i in range(int(sys.argv[2])):\n"
            "        f.add_message(mapi.MapiMessage('a@x.test', 'b@x.test', 'm%d' % i, 'body %d' % i))\n"
            "    del f\n")
    subprocess.run([sys.executable, "-c", code, os.path.join(d, "store.pst"), str(storage_count)], check=True)
    box = mailbox.mbox(os.path.join(d, "store.mbox"))
    box.lock()
    for i in range(storage_count):
        m = EmailMessage()
        m["From"], m["To"], m["Subject"] = "a@x.test", "b@x.test", f"m{i}"
        m.set_content(f"body {i}")
        box.add(m)
    box.flush()
    box.unlock()


# ---- workloads: (name, {side: (code before the clock, timed code)}); sys.argv[1] is the folder.

ORVANE = "import glob, io, os, sys, orvane.email as e\nd = sys.argv[1]\n"
FILES = "files = sorted(glob.glob(os.path.join(d, 'messages', '*.eml')))\n"
STD = ("import email, glob, io, mailbox, os, sys\nfrom email import policy\n"
       "from email.generator import BytesGenerator\nd = sys.argv[1]\n")

READ_ORVANE = ("for p in files:\n    m = e.MailMessage.load(p)\n"
               "    m.subject, str(m.from_address), [str(a) for a in m.to], m.body, [a.name for a in m.attachments]\n")
PARSE_STD = "    with open(p, 'rb') as f:\n        m = email.message_from_binary_file(f, policy=policy.default)\n"
READ_STD = ("for p in files:\n" + PARSE_STD +
            "    m['subject'], str(m['from']), [str(a) for a in m['to'].addresses], "
            "m.get_body(('plain',)).get_content(), [a.get_filename() for a in m.iter_attachments()]\n")


def keep_orvane(files="files"):
    """Code that loads each of files (an expression) and keeps the messages in kept."""
    return f"kept = [e.MailMessage.load(p) for p in {files}]\n"


def keep_std(files="files"):
    """The same with Python's email."""
    return f"kept = []\nfor p in {files}:\n" + PARSE_STD + "    kept.append(m)\n"


WORKLOADS = [
    ("1,000 messages loaded and read", {
        "orvane": (ORVANE + FILES, READ_ORVANE), "email": (STD + FILES, READ_STD)}),
    ("1,000 messages saved", {
        "orvane": (ORVANE + FILES + keep_orvane(), "for m in kept:\n    m.save(io.BytesIO())\n"),
        "email": (STD + FILES + keep_std(),
                  "for m in kept:\n    BytesGenerator(io.BytesIO(), policy=m.policy).flatten(m)\n")}),
    ("mbox of 50,000 read (default factory)", {
        "orvane": (ORVANE, "with e.storage.mbox.MboxrdStorageReader(os.path.join(d, 'box.mbox'), False) as r:\n"
                           "    while r.read_next_message() is not None:\n        pass\n"),
        "mailbox": (STD, "for m in mailbox.mbox(os.path.join(d, 'box.mbox')):\n    pass\n")}),
    ("mbox of 50,000 read (decoding policy)", {
        "orvane": (ORVANE, "with e.storage.mbox.MboxrdStorageReader(os.path.join(d, 'box.mbox'), False) as r:\n"
                           "    while r.read_next_message() is not None:\n        pass\n"),
        "mailbox": (STD, "box = mailbox.mbox(os.path.join(d, 'box.mbox'), "
                         "factory=lambda f: email.message_from_binary_file(f, policy=policy.default))\n"
                         "for m in box:\n    pass\n")}),
    ("30 MB message, first load", {
        "orvane": (ORVANE, "m = e.MailMessage.load(os.path.join(d, 'big.eml'))\n[a.name for a in m.attachments]\n"),
        "email": (STD, "with open(os.path.join(d, 'big.eml'), 'rb') as f:\n"
                       "    m = email.message_from_binary_file(f, policy=policy.default)\n"
                       "[a.get_filename() for a in m.iter_attachments()]\n")}),
    ("30 MB message, first attachment read", {
        "orvane": (ORVANE, "m = e.MailMessage.load(os.path.join(d, 'big.eml'))\n"
                           "len(m.attachments[0].content_stream.read())\n"),
        "email": (STD, "with open(os.path.join(d, 'big.eml'), 'rb') as f:\n"
                       "    m = email.message_from_binary_file(f, policy=policy.default)\n"
                       "len(next(m.iter_attachments()).get_content())\n")}),
    # The project's own read of the mbox below, against which its conversion is judged too.
    ("mbox of 5,000 varied read", {
        "orvane": (ORVANE, "with e.storage.mbox.MboxrdStorageReader(os.path.join(d, 'varied.mbox'), False) as r:\n"
                           "    while r.read_next_message() is not None:\n        pass\n"),
        "mailbox": (STD, "for m in mailbox.mbox(os.path.join(d, 'varied.mbox')):\n    pass\n")}),
    # Each side reads the mbox and writes every message into a new store of its own on the same disk:
    # mbox_to_pst a personal storage, Python's mailbox a Maildir (one file a message).
    ("mbox of 5,000 varied to a store", {
        "orvane": (ORVANE + "out = os.path.join(d, 'converted%d.pst' % os.getpid())\n",
                   "with e.storage.MailStorageConverter.mbox_to_pst(os.path.join(d, 'varied.mbox'), out):\n"
                   "    pass\n"),
        "mailbox": (STD + "out = mailbox.Maildir(os.path.join(d, 'converted%d' % os.getpid()), create=True)\n",
                    "for m in mailbox.mbox(os.path.join(d, 'varied.mbox')):\n    out.add(m)\n")}),
    ("storage of 10,000 reopened and listed", {
        "orvane": (ORVANE, "with e.storage.pst.PersonalStorage.from_file(os.path.join(d, 'store.pst'), False) as s:\n"
                           "    f = s.root_folder.get_sub_folder('Inbox')\n    len(f.get_contents())\n    del f\n"),
        "mailbox": (STD, "len(mailbox.mbox(os.path.join(d, 'store.mbox')).keys())\n")}),
    ("10,000 vCards read", {
        "orvane": (ORVANE, "cards = e.personalinfo.vcard.VCardContact.load_as_multiple("
                           "os.path.join(d, 'cards.vcf'), 'utf-8')\n"
                           "[c.identification_info.display_name for c in cards]\n"),
        "vobject": (STD + "import vobject\n",
                    "with open(os.path.join(d, 'cards.vcf'), encoding='utf-8') as f:\n"
                    "    [c.fn.value for c in vobject.readComponents(f)]\n")}),
    ("calendar of 10,000 events parsed", {
        "orvane": (ORVANE, "r = e.calendar.CalendarReader(os.path.join(d, 'calendar.ics'))\n"
                           "while r.next_event():\n    r.current.summary\n"),
        "icalendar": (STD + "import icalendar\n",
                      "with open(os.path.join(d, 'calendar.ics'), 'rb') as f:\n"
                      "    c = icalendar.Calendar.from_ical(f.read())\n"
                      "[str(v.get('summary')) for v in c.walk('VEVENT')]\n")}),
    # Each event read as a user reads it: its fields, organizer, attendees and rule; the same on both sides.
    ("calendar of 10,000, rules and attendees", {
        "orvane": (ORVANE, "r = e.calendar.CalendarReader(os.path.join(d, 'attended.ics'))\n"
                           "while r.next_event():\n    a = r.current\n"
                           "    a.summary, a.description, a.location, a.start_date, a.end_date, str(a.organizer), "
                           "[str(x) for x in a.attendees], [str(x) for x in a.optional_attendees], a.recurrence\n"),
        "icalendar": (STD + "import icalendar\n",
                      "with open(os.path.join(d, 'attended.ics'), 'rb') as f:\n"
                      "    c = icalendar.Calendar.from_ical(f.read())\n"
                      "for v in c.walk('VEVENT'):\n"
                      "    str(v.get('summary')), str(v.get('description')), str(v.get('location')), "
                      "v.decoded('dtstart'), v.decoded('dtend'), str(v.get('organizer')), "
                      "[(str(x), x.params.get('CN')) for x in v.get('attendee', [])], v.get('rrule')\n")}),
    # The same events loaded first, then read as a user reads them: eight fields and each rule's text.
    ("calendar of 10,000, fields, rule texts", {
        "orvane": (ORVANE + "r = e.calendar.CalendarReader(os.path.join(d, 'attended.ics'))\nkept = []\n"
                   "while r.next_event():\n    kept.append(r.current)\n",
                   "for a in kept:\n"
                   "    a.unique_id, a.summary, a.description, a.location, a.start_date, a.end_date, str(a.organizer), "
                   "[str(x) for x in a.attendees], a.recurrence is not None and str(a.recurrence)\n"),
        "icalendar": (STD + "import icalendar\n"
                      "with open(os.path.join(d, 'attended.ics'), 'rb') as f:\n"
                      "    kept = icalendar.Calendar.from_ical(f.read()).walk('VEVENT')\n",
                      "for v in kept:\n"
                      "    str(v.get('uid')), str(v.get('summary')), str(v.get('description')), str(v.get('location')), "
                      "v.decoded('dtstart'), v.decoded('dtend'), str(v.get('organizer')), "
                      "[str(x) for x in v.get('attendee', [])], 'RRULE' in v and v['RRULE'].to_ical().decode()\n")}),
    ("1,000 rules expanded over a year", {
        "orvane": (ORVANE + "import datetime\nR = e.calendar.recurrences.CalendarRecurrence\n"
                   "rules = open(os.path.join(d, 'rules.txt')).read().splitlines()\n"
                   "a, b = (datetime.datetime(2027, 1, 1, tzinfo=datetime.timezone.utc), "
                   "datetime.datetime(2028, 1, 1, tzinfo=datetime.timezone.utc))\n",
                   "for t in rules:\n    len(R(t.replace(' ', '\\n')).generate_occurrences(a, b))\n"),
        "dateutil": (STD + "import datetime\nfrom dateutil import rrule\n"
                     "rules = open(os.path.join(d, 'rules.txt')).read().splitlines()\n"
                     "a, b = (datetime.datetime(2027, 1, 1, tzinfo=datetime.timezone.utc), "
                     "datetime.datetime(2028, 1, 1, tzinfo=datetime.timezone.utc))\n",
                     "for t in rules:\n    len(rrule.rrulestr(t.replace(' ', '\\n')).between(a, b, inc=True))\n")}),
]

# A save's growth with an event's attendees: the seconds of each save at each count, and the ratio of the
# largest count's to the smallest's (linear work: the ratio of the counts).
ATTENDEES = (5_000, 20_000)
SAVES = {form: (ORVANE + "a = e.calendar.Appointment.load(os.path.join(d, 'attendees%d.ics' % int(sys.argv[2])))\n",
                f"a.save(io.BytesIO(), e.calendar.AppointmentSaveFormat.{form})\n") for form in ("ICS", "MSG")}

# Mail on a server of its own on loopback (dovecot for POP3 and IMAP, aiosmtpd for SMTP, as the tests
# start them), each side logging in and doing the same job: 300 varied messages fetched and their
# fields read; 1,000 small messages sent in one session. The ports and the user reach the child in
# sys.argv[2] (a dict's text). Python's side reads the fields as READ_STD does. The mailbox holds 1,000
# folders besides INBOX (ten top folders of 99 sub-folders each), for the listing of its folders.
SERVED = 300
FOLDERS = 1000
LOGIN = "import ast\nw = ast.literal_eval(sys.argv[2])\n"
READ_FIELDS_ORVANE = "    m.subject, str(m.from_address), [str(a) for a in m.to], m.body, [a.name for a in m.attachments]\n"
READ_FIELDS_STD = ("    m['subject'], str(m['from']), [str(a) for a in m['to'].addresses], "
                   "m.get_body(('plain',)).get_content(), [a.get_filename() for a in m.iter_attachments()]\n")
SERVER_WORKLOADS = [
    ("POP3: 300 fetched and read", {
        "orvane": (ORVANE + LOGIN,
                   "with e.clients.pop3.Pop3Client('127.0.0.1', w['pop3'], w['user'], w['password'], "
                   "e.clients.SecurityOptions.NONE) as c:\n"
                   "    for m in c.fetch_messages(list(range(1, c.get_message_count() + 1))):\n"
                   + "    " + READ_FIELDS_ORVANE),
        "poplib": (STD + "import poplib\n" + LOGIN,
                   "p = poplib.POP3('127.0.0.1', w['pop3'])\np.user(w['user'])\np.pass_(w['password'])\n"
                   "for i in range(1, len(p.list()[1]) + 1):\n"
                   "    m = email.message_from_bytes(b'\\r\\n'.join(p.retr(i)[1]), policy=policy.default)\n"
                   + READ_FIELDS_STD + "p.quit()\n")}),
    ("IMAP: 300 fetched and read", {
        "orvane": (ORVANE + LOGIN,
                   "with e.clients.imap.ImapClient('127.0.0.1', w['imap'], w['user'], w['password'], "
                   "e.clients.SecurityOptions.NONE) as c:\n"
                   "    c.select_folder('INBOX')\n"
                   "    for m in c.fetch_messages([i.sequence_number for i in c.list_messages("
                   "e.clients.imap.ImapListFields.ID_ONLY)]):\n"
                   + "    " + READ_FIELDS_ORVANE),
        "imaplib": (STD + "import imaplib\n" + LOGIN,
                    "c = imaplib.IMAP4('127.0.0.1', w['imap'])\nc.login(w['user'], w['password'])\n"
                    "c.select('INBOX')\n"
                    "for item in c.fetch('1:*', '(RFC822)')[1]:\n"
                    "    if isinstance(item, tuple):\n"
                    "        m = email.message_from_bytes(item[1], policy=policy.default)\n"
                    + "    " + READ_FIELDS_STD + "c.logout()\n")}),
    # The whole folder tree with each folder's attributes, as a mail program shows it, in a session opened
    # before the clock; imaplib's side splits each line of its one LIST into its attributes and its name.
    ("IMAP: 1,000 folders listed", {
        "orvane": (ORVANE + LOGIN + "c = e.clients.imap.ImapClient('127.0.0.1', w['imap'], w['user'], w['password'], "
                   "e.clients.SecurityOptions.NONE)\nc.noop()\n",
                   "[(f.name, f.has_children, f.selectable) for f in c.list_folders()]\n"),
        "imaplib": (STD + "import imaplib\n" + LOGIN +
                    "c = imaplib.IMAP4('127.0.0.1', w['imap'])\nc.login(w['user'], w['password'])\n",
                    "[(line.split(b')', 1)[0][1:].split(), line.rsplit(b' ', 1)[1].strip(b'\"')) "
                    "for line in c.list('\"\"', '*')[1]]\n")}),
    ("SMTP: 1,000 sent in a session", {
        "orvane": (ORVANE + LOGIN + "sent = [e.MailMessage('ann@example.test', 'bob@example.test', 'm%d' % i, "
                                    "'text %d' % i) for i in range(1000)]\n",
                   "with e.clients.smtp.SmtpClient('127.0.0.1', w['smtp'], w['user'], w['password'], "
                   "e.clients.SecurityOptions.NONE) as c:\n"
                   "    for m in sent:\n        c.send(m)\n"),
        "smtplib": (STD + "import smtplib\nfrom email.message import EmailMessage\n" + LOGIN +
                    "sent = []\nfor i in range(1000):\n    m = EmailMessage()\n"
                    "    m['From'], m['To'], m['Subject'] = 'ann@example.test', 'bob@example.test', 'm%d' % i\n"
                    "    m.set_content('text %d' % i)\n    sent.append(m)\n",
                    "with smtplib.SMTP('127.0.0.1', w['smtp']) as c:\n    c.login(w['user'], w['password'])\n"
                    "    for m in sent:\n        c.send_message(m)\n")}),
]


def start_servers(scale):
    """dovecot holding the varied messages, and an SMTP server, as the tests start them; None where they
    cannot run here (no dovecot, or not root, which its throw-away setup needs)."""
    if os.geteuid() != 0 or not os.path.exists("/usr/sbin/dovecot"):
        return None
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
    import mail_servers
    store = mail_servers.ImapServer()
    rng = random.Random(13)
    for i in range(max(1, int(SERVED * scale))):
        store.put(f"{1000 + i}.M{i}.bench", varied_message(i, rng))
    session = store.session()
    for i in range(max(1, int(FOLDERS * scale))):
        session.create(f"Level{i // 100}/Folder{i:04d}" if i % 100 else f"Level{i // 100}")
    session.logout()
    try:
        smtp = mail_servers.SmtpServer(standard_implicit_port=False)
    except BaseException:
        store.stop()
        raise
    where = {"pop3": store.port, "imap": store.imap_port, "smtp": smtp.port, "user": mail_servers.USER,
             "password": mail_servers.PASSWORD}
    return where, (store, smtp)


# Memory per kept message: how much the resident set grows while 3,000 loaded messages (each file
# three times) are kept, in a warm process. Each side first reads every file twice and drops what it
# read, with a pause after each pass (in which .NET's tiered compiler recompiles what the loads ran),
# so that what a process sets up once (compiled code, caches, a collector's first budget) is counted
# on neither side; the count is large enough that the steps in which a heap grows even out.
RESIDENT = ("def resident():\n    with open('/proc/self/statm') as f:\n"
            "        return int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')\n")


def warm(read):
    """Code that runs read (a loop body over the files, at one indent) twice, pausing after each pass."""
    body = "".join("    " + line for line in read.splitlines(True))
    return ("import gc, time\nfor _ in range(2):\n    for p in files:\n" + body
            + "    gc.collect()\n    time.sleep(0.5)\n")


KEPT = {
    "orvane": (ORVANE + FILES + RESIDENT + warm("    e.MailMessage.load(p)\n") + "r0 = resident()\n"
               + keep_orvane("files * 3") + "print((resident() - r0) / len(kept))\n"),
    "email": (STD + FILES + RESIDENT + warm(PARSE_STD) + "r0 = resident()\n" + keep_std("files * 3")
              + "print((resident() - r0) / len(kept))\n"),
}


# The child's own names start with "_b" so that the workload's code cannot overwrite them.
CHILD = r"""
import gc as _bgc, sys as _bsys, time as _btime
_bbefore, _bcode = _bsys.argv.pop(1), _bsys.argv.pop(1)
exec(compile(_bbefore, "<before>", "exec"))
_bgc.collect()
_bt0 = _btime.perf_counter()
exec(compile(_bcode, "<timed>", "exec"))
_bseconds = _btime.perf_counter() - _bt0
# The peak of this process's own memory (ru_maxrss would count the parent's from before exec).
with open("/proc/self/status") as _bf:
    print(_bseconds, next(int(_bl.split()[1]) * 1024 for _bl in _bf if _bl.startswith("VmHWM:")))
"""


def run(before, code, folder, extra=""):
    # What the workload needs besides its folder (an attendee count, the mail servers' places) is its sys.argv[2].
    out = subprocess.run([sys.executable, "-c", CHILD, before, code, folder, extra], capture_output=True, text=True)
    if out.returncode:
        raise SystemExit(f"a workload failed:\n{before}{code}\n{out.stderr}")
    seconds, peak = out.stdout.split()
    return float(seconds), int(peak)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--scale", type=float, default=1.0)
    p.add_argument("--only", help="run only the workloads whose name holds this text")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as d:
        write_inputs(d, args.scale)
        print(f"{'workload':<40} {'other':>9} {'s':>8} {'MiB':>6}   {'orvane s':>8} {'MiB':>6}   ratio")
        served = [w for w in SERVER_WORKLOADS if not args.only or args.only in w[0]]
        servers = start_servers(args.scale) if served else None
        if served and not servers:
            print("(no mail server rows: they need dovecot and root)")
        where, running = servers or (None, ())
        try:
            rows(WORKLOADS + (served if servers else []), args, d, where)
        finally:
            for server in running:
                server.stop()
        for form, (before, code) in SAVES.items():
            if args.only and args.only not in "event saved with attendees":
                continue
            counts = [max(1, int(c * args.scale)) for c in ATTENDEES]
            times = [[] for _ in counts]
            for _ in range(args.rounds):
                for k, count in enumerate(ATTENDEES):
                    times[k].append(run(before, code, d, str(count))[0])
            med = [statistics.median(t) for t in times]
            shown = ", ".join(f"{c:,}: {m:.3f} s" for c, m in zip(counts, med))
            print(f"{'event saved with attendees, ' + form:<40} {shown}   {med[-1] / med[0]:5.2f}x for "
                  f"{counts[-1] / counts[0]:.0f}x the attendees")
        per = {side: statistics.median(float(subprocess.run([sys.executable, "-c", code, d], capture_output=True,
                                                            text=True, check=True).stdout) for _ in range(args.rounds))
               for side, code in KEPT.items()}
        print(f"{'memory per kept message, kB':<40} {'email':>9} {per['email'] / 1024:8.1f} {'':>6}   "
              f"{per['orvane'] / 1024:8.1f} {'':>6}   {per['email'] / per['orvane']:5.2f}x")


def rows(workloads, args, d, where):
    for name, sides in workloads:
        if args.only and args.only not in name:
            continue
        (other, (ob, oc)), = [(k, v) for k, v in sides.items() if k != "orvane"]
        results = {"orvane": [], other: []}
        for _ in range(args.rounds):  # in turns, so that both sides see the same machine
            results["orvane"].append(run(*sides["orvane"], d, repr(where)))
            results[other].append(run(ob, oc, d, repr(where)))
        med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v) / 2**20)
               for k, v in results.items()}
        print(f"{name:<40} {other:>9} {med[other][0]:8.3f} {med[other][1]:6.0f}   {med['orvane'][0]:8.3f} "
              f"{med['orvane'][1]:6.0f}   {med[other][0] / med['orvane'][0]:5.2f}x")


if __name__ == "__main__":
    main()
