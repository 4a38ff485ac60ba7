"""A fetched message is the server's bytes: every way the IMAP and POP3 clients fetch a message (as a
message, a batch of them, an attachment, saved to a stream, converted to a MAPI message, backed up into a
personal storage) gives what a raw fetch through imaplib or poplib gives, its line ends and its parts'
bytes kept, as loading those bytes from a file does. Judged by Python's email on the raw fetch, and by
the message loaded from those bytes. One dovecot for the module, one message in its INBOX a case."""
import email as stdlib_email
import imaplib
import io
import os
import poplib
from email import policy

import pytest

import mail_servers
from mail_servers import PASSWORD, USER

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/lib/dovecot/imap") or not os.path.exists("/usr/sbin/dovecot"),
                                reason="the mail servers are installed by tools/ensure-deps.sh")

LIMIT = 64 * 1024  # the message size limit of these tests, set through ORVANE_STANDIN_MAX_MESSAGE_BYTES

HEAD = (b"From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMessage-ID: <x@y>\r\n"
        b"Date: Mon, 04 Jan 2027 09:00:00 +0000\r\nMIME-Version: 1.0\r\n")


def mixed(*parts, end=b"\r\n"):
    """A multipart/mixed message of a text body and these (head, content) attachments."""
    text = b"Content-Type: text/plain; charset=utf-8\r\n\r\nline 1\r\nline 2\r\n"
    return (HEAD + b'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n' + text
            + b"".join(b"--b1\r\n" + head + b"\r\n" + content + b"\r\n" for head, content in parts) + b"--b1--" + end)


def attachment(name, kind, encoding=None):
    return (b"Content-Type: %s; name=%s\r\nContent-Disposition: attachment; filename=%s\r\n" % (kind, name, name)
            + (b"Content-Transfer-Encoding: %s\r\n" % encoding if encoding else b""))


CSV = (attachment(b"t.csv", b"text/csv"), b"a,b\r\n1,2")
EIGHT = (attachment(b"n.txt", b"text/plain; charset=utf-8", b"8bit"), "été\r\nñandú\r\n".encode())
BINARY = (attachment(b"d.bin", b"application/octet-stream", b"binary"),
          bytes(b for b in range(1, 256) if b not in b"\r\n") + b"\r\n" + bytes(range(128, 256)))


def at_the_limit():
    """A message of exactly the size limit, as the server serves it."""
    m = mixed(CSV)
    pad = b"X-Pad: " + b"p" * 70 + b"\r\n"
    m = m.replace(b"MIME-Version", pad * ((LIMIT - len(m)) // len(pad)) + b"MIME-Version", 1)
    return m.replace(b"line 1", b"line 1" + b"y" * (LIMIT - len(m)), 1)


SHAPES = {  # what the server is given to store
    "crlf": mixed(CSV),
    "stored with lf": mixed(CSV).replace(b"\r\n", b"\n"),
    "7bit, 8bit and binary attachments": mixed(CSV, EIGHT, BINARY),
    "a last line without an end": mixed(CSV, end=b""),
    "one part, its last line without an end": HEAD + b"Content-Type: text/plain\r\n\r\nonly line\r\nlast",
    "at the size limit": at_the_limit(),
}


@pytest.fixture
def held(server, monkeypatch, request):
    """The case's message in INBOX, and the bytes a raw fetch gives of it over IMAP and over POP3."""
    monkeypatch.setenv("ORVANE_STANDIN_MAX_MESSAGE_BYTES", str(LIMIT))
    server.clear()
    server.put("m1", SHAPES[request.param])
    imap = server.session()
    try:
        imap.select("INBOX", readonly=True)
        typ, data = imap.uid("FETCH", "1", "(BODY.PEEK[])")
        assert typ == "OK", data
        over_imap = data[0][1]
    finally:
        imap.logout()
    pop = poplib.POP3("127.0.0.1", server.port, timeout=mail_servers.WAIT)
    try:
        pop.user(USER)
        pop.pass_(PASSWORD)
        _, lines, _ = pop.retr(1)
        over_pop3 = b"".join(line + b"\r\n" for line in lines)
    finally:
        pop.quit()
    if request.param == "at the size limit":
        assert len(over_imap) == len(over_pop3) == LIMIT
    return {"imap": over_imap, "pop3": over_pop3}


def client(e, server, protocol):
    SO = e.clients.SecurityOptions
    c = (e.clients.imap.ImapClient("127.0.0.1", server.imap_port, USER, PASSWORD, SO.NONE) if protocol == "imap"
         else e.clients.pop3.Pop3Client("127.0.0.1", server.port, USER, PASSWORD, SO.NONE))
    c.timeout = 10000
    if protocol == "imap":
        c.select_folder("INBOX")
    return c


def saved(m):
    out = io.BytesIO()
    m.save(out)
    return out.getvalue()


def as_msg(e, m):
    """The message converted to a MAPI message, saved as MSG and read back (the MSG, a container that holds
    more than the message, read under a limit of its own)."""
    item = e.mapi.MapiMessage.from_mail_message(m)
    out = io.BytesIO()
    item.save(out)
    kept = os.environ["ORVANE_STANDIN_MAX_MESSAGE_BYTES"]
    os.environ["ORVANE_STANDIN_MAX_MESSAGE_BYTES"] = str(4 * LIMIT)
    try:
        return e.mapi.MapiMessage.load(io.BytesIO(out.getvalue()))
    finally:
        os.environ["ORVANE_STANDIN_MAX_MESSAGE_BYTES"] = kept


def backed_up(e, c):
    """INBOX backed up into a personal storage, read back: its one message."""
    imap, pst = e.clients.imap, e.storage.pst
    folders = imap.ImapFolderInfoCollection()
    for f in c.list_folders():
        if f.name == "INBOX":
            folders.append(f)
    out = io.BytesIO()
    c.backup(folders, out, imap.BackupSettings())
    with pst.PersonalStorage.from_stream(io.BytesIO(out.getvalue())) as storage:
        return list(storage.root_folder.get_sub_folder("INBOX").enumerate_mapi_messages())[0]


def fetched_bytes(c, protocol):
    out = io.BytesIO()
    c.save_message("1" if protocol == "imap" else 1, out)
    return out.getvalue()


# Each way of fetching: the client's protocol, and what it gives (a message, a MAPI message, the attachments
# by name, or bytes).
PATHS = {
    "imap fetch_message": ("imap", lambda e, c: c.fetch_message(1)),
    "imap fetch_message by unique id": ("imap", lambda e, c: c.fetch_message("1")),
    "imap fetch_messages": ("imap", lambda e, c: c.fetch_messages([1])[0]),
    "imap fetch_messages by unique id": ("imap", lambda e, c: c.fetch_messages(uids=["1"])[0]),
    "imap fetch_attachment": ("imap", lambda e, c: {a.name: c.fetch_attachment(1, a.name)
                                                    for a in c.fetch_message(1).attachments}),
    "imap save_message": ("imap", lambda e, c: fetched_bytes(c, "imap")),
    "imap fetch_message as MSG": ("imap", lambda e, c: as_msg(e, c.fetch_message(1))),
    "imap backup": ("imap", backed_up),
    "pop3 fetch_message": ("pop3", lambda e, c: c.fetch_message(1)),
    "pop3 fetch_message by unique id": ("pop3", lambda e, c: c.fetch_message(c.get_message_unique_id(1))),
    "pop3 fetch_messages": ("pop3", lambda e, c: c.fetch_messages([1])[0]),
    "pop3 save_message": ("pop3", lambda e, c: fetched_bytes(c, "pop3")),
    "pop3 fetch_message as MSG": ("pop3", lambda e, c: as_msg(e, c.fetch_message(1))),
}


def judged(raw):
    """What Python's email reads in the raw fetch: the text body and each attachment's bytes by name."""
    m = stdlib_email.message_from_bytes(raw, policy=policy.default)
    body = m.get_body(("plain",))
    return body.get_content(), {p.get_filename(): p.get_payload(decode=True) for p in m.iter_attachments()}


def observed(e, got, raw):
    """What a fetch gave, as Python values beside what the raw fetch holds: the bytes, else the text body and
    each attachment's bytes by name (and a message's saved bytes beside those of the raw fetch loaded)."""
    if isinstance(got, bytes):
        return got, raw
    body, attachments = judged(raw)
    if isinstance(got, dict):
        return {name: a.content_stream.read() for name, a in got.items()}, attachments
    if isinstance(got, e.MailMessage):
        return ((saved(got), got.body, {a.name: a.content_stream.read() for a in got.attachments}),
                (saved(e.MailMessage.load(io.BytesIO(raw))), body, attachments))
    return ((got.body, {a.long_file_name or a.file_name: bytes(a.binary_data) for a in got.attachments}),
            (body, attachments))


def fetched(e, server, protocol, fetch, raw):
    with client(e, server, protocol) as c:
        return observed(e, fetch(e, c), raw)


@pytest.mark.parametrize("held", SHAPES, indirect=True)
@pytest.mark.parametrize("path", PATHS)
def test_every_fetch_keeps_the_bytes_the_server_holds(email, server, held, no_handle_leak, path):
    protocol, fetch = PATHS[path]
    got, expected = fetched(email, server, protocol, fetch, held[protocol])
    assert got == expected
