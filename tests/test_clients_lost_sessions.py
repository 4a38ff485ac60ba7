"""What a user sets on a protocol session (the selected folder and the mode it was selected in, deletion
marks) against the loss of the connection. The server process of the client's own session is killed
(dovecot runs one a session), and the next calls either act on what was set, restored in a new session,
or fail naming what was lost, until it is set anew: they never act on anything else. What the server
holds is read apart from the client, from the maildir and through imaplib.

A setting joins the table below with how it is set, how the next calls show that it was kept (or None
where no new session can have it back), what a failure calls it, the ways it can be lost for good and
how it is set anew."""
import os
import re
from dataclasses import dataclass
from typing import Callable, Optional

import pytest

import mail_servers
from mail_servers import PASSWORD, USER

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/lib/dovecot/imap") or not os.path.exists("/usr/sbin/dovecot"),
                                reason="the mail servers are installed by tools/ensure-deps.sh")

INBOX = {"inbox 1": set(), "inbox 2": set(), "inbox 3": set()}
OTHER = {"other 1": set(), "other 2": set(), "other 3": set()}


def fill(imap, folder, prefix):
    for n in (1, 2, 3):
        imap.append(folder, None, None, f"From: a@example.test\r\nSubject: {prefix} {n}\r\n\r\nbody {n}\r\n".encode())


@pytest.fixture
def mailbox(server):
    """INBOX and Other each hold three messages under the unique ids 1 to 3; Trash is empty."""
    server.clear()
    imap = server.session()
    try:
        imap.create("Other")
        imap.create("Trash")
        fill(imap, "INBOX", "inbox")
        fill(imap, "Other", "other")
    finally:
        imap.logout()
    return server


def connect(e, server, protocol):
    SO = e.clients.SecurityOptions
    c = (e.clients.imap.ImapClient("127.0.0.1", server.imap_port, USER, PASSWORD, SO.NONE) if protocol == "imap"
         else e.clients.pop3.Pop3Client("127.0.0.1", server.port, USER, PASSWORD, SO.NONE))
    c.timeout = 10000
    return c


def lose(server, protocol):
    server.kill_session(server.imap_port if protocol == "imap" else server.port)


def flagged(e):
    return e.clients.imap.ImapMessageFlags.flagged


def subjects(c):
    return sorted(m.subject for m in c.list_messages())


def foreign(server, *commands):
    """Runs (method, args...) in an imaplib session of its own."""
    imap = server.session()
    try:
        for name, *args in commands:
            typ, said = getattr(imap, name)(*args)
            assert typ == "OK", (name, said)
    finally:
        imap.logout()


# ---- what a user sets: how, and what the next calls show when it was kept

def kept_read_write(e, c, server):
    assert subjects(c) == sorted(OTHER)
    assert (c.current_folder.name, c.current_folder.read_only) == ("Other", False)
    c.add_message_flags("2", flagged(e))
    assert server.messages("Other")["other 2"] == {"\\Flagged"}
    assert server.messages("INBOX") == INBOX


def kept_read_only(e, c, server):
    assert subjects(c) == sorted(OTHER)
    assert (c.current_folder.name, c.current_folder.read_only) == ("Other", True)
    with pytest.raises(RuntimeError, match=r"ImapException\): STORE failed"):
        c.add_message_flags("2", flagged(e))
    assert server.messages("Other") == OTHER and server.messages("INBOX") == INBOX


def mark_in_other(e, c, server):
    # INBOX holds a marked message too: an expunge there would take it.
    foreign(server, ("select", "INBOX"), ("uid", "STORE", "3", "+FLAGS", "(\\Deleted)"))
    c.select_folder("Other")
    c.delete_message("2")


def kept_marks(e, c, server):
    c.commit_deletes()
    assert server.messages("Other") == {"other 1": set(), "other 3": set()}
    assert server.messages("INBOX") == {**INBOX, "inbox 3": {"\\Deleted"}}


@dataclass(frozen=True)
class Setting:
    name: str
    protocol: str
    make: Callable                  # (e, client, server): sets it on the session
    kept: Optional[Callable]        # (e, client, server) after the loss: the calls act on it; None: it cannot be kept
    named: str                      # what a failure that lost it says
    losses: tuple                   # the ways (LOSSES) no new session can have it back
    again: Optional[Callable]       # (e, client): sets it anew, after which calls go on; None: the failure gave it up


def select_inbox(e, c):
    c.select_folder("INBOX")


SELECTION_LOST = ("folder-deleted", "folder-made-anew")
SETTINGS = [
    Setting("imap-folder-read-write", "imap", lambda e, c, s: c.select_folder("Other"), kept_read_write,
            "the folder 'Other' selected read-write", SELECTION_LOST, select_inbox),
    Setting("imap-folder-read-only", "imap", lambda e, c, s: c.select_folder("Other", True), kept_read_only,
            "the folder 'Other' selected read-only", SELECTION_LOST, select_inbox),
    Setting("imap-deletion-marks", "imap", mark_in_other, kept_marks,
            "the folder 'Other' selected read-write", SELECTION_LOST, select_inbox),
    Setting("pop3-deletion-marks", "pop3", lambda e, c, s: c.delete_message(1), None,
            "the deletion marks of 1 message(s) went with the session, nothing was deleted", ("session",), None),
]


def make_anew(server):
    imap = server.session()
    try:
        for typ, said in (imap.delete("Other"), imap.create("Other")):
            assert typ == "OK", said
        fill(imap, "Other", "other")
    finally:
        imap.logout()


# What happens on the server while the connection is lost, so that no new session can have a setting
# back, and what the failure says of it.
LOSSES = {
    "folder-deleted": (lambda server: foreign(server, ("delete", "Other")), "could not be selected again"),
    # The same name and unique ids, other messages: only UIDVALIDITY tells.
    "folder-made-anew": (make_anew, "came back with UIDVALIDITY"),
    "session": (lambda server: None, ""),
}

# The calls tried after a loss; the first ones each find it in a case of their own: the steps on the
# selected folder, and (IMAP) the one that works in it without selecting it, an append.
STEPS = {
    "imap": {
        "list": lambda e, c: c.list_messages(),
        "append": lambda e, c: c.append_message(e.MailMessage("a@example.test", "b@example.test", "appended", "x")),
        "fetch": lambda e, c: c.fetch_message("1"),
        "flag": lambda e, c: c.add_message_flags("1", flagged(e)),
        "delete": lambda e, c: c.delete_message("1"),
        "move": lambda e, c: c.move_message("1", "Trash"),
        "commit": lambda e, c: c.commit_deletes(),
    },
    "pop3": {
        "list": lambda e, c: c.list_messages(),
        "count": lambda e, c: c.get_message_count(),
        "commit": lambda e, c: c.commit_deletes(),
    },
}
FIRSTS = {"imap": ("list", "append"), "pop3": ("list",)}


def uidvalidity(server, folder="Other"):
    imap = server.session()
    try:
        typ, said = imap.status(folder, "(UIDVALIDITY)")
        return int(re.search(rb"UIDVALIDITY (\d+)", said[0]).group(1))
    finally:
        imap.logout()


def held(server):
    return {folder: server.messages(folder) for folder in ("INBOX", *sorted(server.folders()))}


@pytest.mark.parametrize("setting", [s for s in SETTINGS if s.kept], ids=lambda s: s.name)
def test_what_a_user_set_survives_a_lost_connection(email, mailbox, no_handle_leak, setting):
    with connect(email, mailbox, setting.protocol) as c:
        setting.make(email, c, mailbox)
        lose(mailbox, setting.protocol)
        setting.kept(email, c, mailbox)
        assert c.connection_state is email.clients.ConnectionState.OPEN


def test_a_selection_belongs_to_its_mailbox(email, mailbox, no_handle_leak):
    with connect(email, mailbox, "imap") as c:
        c.select_folder("Other")
        c.username = mail_servers.SECOND_USER   # another mailbox: a fresh start in its default folder
        assert c.list_messages().length == 0
        assert c.current_folder.name == "INBOX"
        c.username = USER
        assert subjects(c) == sorted(INBOX)


LOST = [(s, loss, first) for s in SETTINGS for loss in s.losses for first in FIRSTS[s.protocol]]


@pytest.mark.parametrize("setting,loss,first", LOST, ids=[f"{s.name}-{loss}-{first}" for s, loss, first in LOST])
def test_what_cannot_be_restored_fails_the_next_calls_naming_it(email, mailbox, no_handle_leak, setting, loss, first):
    change, why = LOSSES[loss]
    with connect(email, mailbox, setting.protocol) as c:
        setting.make(email, c, mailbox)
        before = uidvalidity(mailbox)
        lose(mailbox, setting.protocol)
        change(mailbox)
        if loss == "folder-made-anew":
            assert uidvalidity(mailbox) != before
        kept = held(mailbox)
        steps = STEPS[setting.protocol]
        # Until it is set anew every step fails; where the failure gave it up, only the first.
        for name in [first, *(n for n in steps if n != first)] if setting.again else [first]:
            with pytest.raises(RuntimeError) as raised:
                steps[name](email, c)
            text = str(raised.value)
            raised = None
            assert f"Orvane.Email.{setting.protocol.capitalize()}Exception" in text, (name, text)
            assert setting.named in text and why in text, (name, text)
            if setting.protocol == "imap":
                assert "the session was lost" in text, (name, text)
                assert "nothing was done in another folder (select a folder to go on)" in text, (name, text)
        assert held(mailbox) == kept
        if setting.again:
            setting.again(email, c)
        steps[first](email, c)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs a device that is always full")
@pytest.mark.parametrize("protocol", ["imap", "pop3"])
def test_a_save_whose_output_fails_keeps_the_session(email, mailbox, no_handle_leak, protocol):
    # Larger than a file's write buffer, so the write fails while the message is copied out.
    big = b"From: a@example.test\r\nSubject: big\r\n\r\n" + (b"x" * 76 + b"\r\n") * 2000
    foreign(mailbox, ("append", "INBOX", None, None, big))
    port = mailbox.imap_port if protocol == "imap" else mailbox.port
    with connect(email, mailbox, protocol) as c:
        c.delete_message(1 if protocol == "pop3" else "1")
        session = mailbox.serving(port)
        with pytest.raises(RuntimeError) as raised:
            c.save_message(4 if protocol == "pop3" else "4", "/dev/full")
        text = str(raised.value)
        raised = None
        assert "No space left on device" in text and "failed" not in text, text
        # The same connection, served by the same process of the server: no session was made anew. (The
        # server's log of logins is no witness: a process of its own writes it, some time after the login.)
        assert mailbox.serving(port) == session
        c.commit_deletes()
    assert sorted(mailbox.messages("INBOX")) == ["big", "inbox 2", "inbox 3"]
