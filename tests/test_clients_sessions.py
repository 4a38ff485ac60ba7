"""The protocol clients' sessions against real servers on loopback (dovecot, aiosmtpd): what a client
reports agrees with what the server holds and says (read apart from the client, through poplib,
imaplib and the server's own files), a failed step says what failed and loses nothing in silence,
and the settings of a session (log file, pickup directory, trusted certificate) act."""
import base64
import contextlib
import email as stdlib_email
import email.policy
import io
import os
import poplib
import re
import subprocess
import sys
import textwrap

import pytest

import mail_servers
from mail_servers import PASSWORD, USER

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/lib/dovecot/imap") or not os.path.exists("/usr/sbin/dovecot"),
                                reason="the mail servers are installed by tools/ensure-deps.sh")


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.fixture(scope="module")
def smtp():
    s = mail_servers.SmtpServer(standard_implicit_port=False)
    yield s
    s.stop()


def raw_message(n):
    return (f"From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: s{n}\r\n"
            f"Message-ID: <m{n}@example.test>\r\nDate: Mon, 02 Jun 2025 10:0{n}:00 +0000\r\n\r\nbody {n}\r\n").encode()


@pytest.fixture
def three(server):
    """A mailbox of three messages s1, s2, s3."""
    server.clear()
    for n in (1, 2, 3):
        server.put(f"100{n}.M{n}.host", raw_message(n))
    return server


def pop3(e, server, **settings):
    c = e.clients.pop3.Pop3Client("127.0.0.1", server.port, USER, PASSWORD, e.clients.SecurityOptions.NONE)
    c.timeout = 10000
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def imap(e, server, **settings):
    c = e.clients.imap.ImapClient("127.0.0.1", server.imap_port, USER, PASSWORD, e.clients.SecurityOptions.NONE)
    c.timeout = 10000
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def smtp_client(e, smtp, security="NONE", port=None, **settings):
    c = e.clients.smtp.SmtpClient("127.0.0.1", port or smtp.port, USER, PASSWORD,
                                  getattr(e.clients.SecurityOptions, security))
    c.timeout = 10000
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def note(e, subject="hello", to="bob@example.test"):
    return e.MailMessage("ann@example.test", to, subject, "text")


# ---- POP3: deletion marks


def poplib_after_delete(server, number):
    """What a poplib session sees after marking the message: STAT, LIST and UIDL (the mark is then undone)."""
    p = poplib.POP3("127.0.0.1", server.port, timeout=10)
    try:
        p.user(USER)
        p.pass_(PASSWORD)
        p.dele(number)
        count, size = p.stat()
        listed = [tuple(int(x) for x in line.split()) for line in p.list()[1]]
        uids = [line.decode().split() for line in p.uidl()[1]]
        p.rset()
        return count, size, listed, {int(n): uid for n, uid in uids}
    finally:
        p.quit()


@pytest.mark.parametrize("marked", [1, 2, 3])
def test_after_a_deletion_mark_the_client_agrees_with_the_server(e, three, no_handle_leak, marked):
    count, size, listed, uids = poplib_after_delete(three, marked)
    with pop3(e, three) as c:
        c.delete_message(marked)
        assert c.get_message_count() == count == 2
        info = c.get_mailbox_info()
        assert (info.message_count, info.occupied_size) == (count, size)
        assert c.get_mailbox_size() == size
        items = c.list_messages()
        assert [(i.sequence_number, i.size) for i in items] == listed
        assert {i.sequence_number: i.unique_id for i in items} == uids
        assert [i.subject for i in items] == [f"s{n}" for n in (1, 2, 3) if n != marked]
        survivor = items[0]
        assert c.fetch_message(survivor.unique_id).subject == survivor.subject
        assert c.get_message_info(survivor.unique_id).sequence_number == survivor.sequence_number
        ids_only = c.list_messages(e.clients.pop3.Pop3ListFields.ID_ONLY)
        assert [i.unique_id for i in ids_only] == [uids[n] for n, _ in listed]
        del info, items, survivor, ids_only
    assert len(three.stored()) == 2  # leaving the block commits the mark


def test_a_second_mark_and_rset_and_commit_agree_with_the_server(e, three, no_handle_leak):
    with pop3(e, three) as c:
        c.delete_message(1)
        with pytest.raises(RuntimeError, match=r"DELE failed: -ERR Message is deleted\.") as raised:
            c.delete_message(1)  # the server's own words
        raised = None
        c.delete_message(3)
        assert [i.subject for i in c.list_messages()] == ["s2"]
        c.undelete_messages()
        assert c.get_message_count() == 3 and len(c.list_messages()) == 3
        c.delete_messages()
        assert c.get_message_count() == 0 and len(c.list_messages()) == 0
        c.undelete_messages()
        c.delete_message(2)
        c.commit_deletes()
        assert len(three.stored()) == 2
        assert [i.subject for i in c.list_messages()] == ["s1", "s3"]  # a new session, numbered afresh


@pytest.mark.parametrize("step", ["commit_deletes", "list_messages", "get_message_count", "get_mailbox_info",
                                  "delete_message"])
def test_a_session_that_died_with_marks_says_so(e, three, no_handle_leak, step):
    with pop3(e, three) as c:
        c.get_message_count()
        c.delete_message(1)
        three.kill_session(three.port)
        with pytest.raises(RuntimeError) as raised:
            getattr(c, step)(*([2] if step == "delete_message" else []))
        assert "the deletion marks of 1 message(s) went with the session, nothing was deleted" in str(raised.value)
        raised = None
        assert len(three.stored()) == 3
        assert c.connection_state is e.clients.ConnectionState.BROKEN
        # The next step starts a new session, without the marks.
        assert c.get_message_count() == 3
        assert c.connection_state is e.clients.ConnectionState.OPEN
    assert len(three.stored()) == 3


def test_commit_on_a_session_that_died_without_marks_fails_too(e, three, no_handle_leak):
    with pop3(e, three) as c:
        c.noop()
        three.kill_session(three.port)
        with pytest.raises(RuntimeError, match="QUIT failed"):
            c.commit_deletes()


# A one-connection server in a child process that answers from a script: it prints its port, then
# `say` writes a line of its answer.
SCRIPTED_HEAD = textwrap.dedent('''
    import socket
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
    print(s.getsockname()[1], flush=True)
    s.settimeout(20)
    conn, _ = s.accept(); conn.settimeout(20)
    f = conn.makefile("rwb")
    def say(line): f.write(line.encode() + b"\\r\\n"); f.flush()
''')


def scripted_server(body):
    return SCRIPTED_HEAD + textwrap.dedent(body)


@contextlib.contextmanager
def scripted(script):
    """The port of a scripted server, killed afterwards."""
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
    try:
        yield int(child.stdout.readline())
    finally:
        child.kill()
        child.wait()
        child.stdout.close()


REFUSING_QUIT = scripted_server('''
    say("+OK ready")
    for line in f:
        word = line.split()[0].upper() if line.split() else b""
        if word == b"CAPA": say("+OK"); say("USER"); say(".")
        elif word == b"STAT": say("+OK 2 40")
        elif word == b"UIDL" and len(line.split()) > 1: say("+OK " + line.split()[1].decode() + " u" + line.split()[1].decode())
        elif word == b"UIDL": say("+OK"); say("1 u1"); say("2 u2"); say(".")
        elif word == b"LIST": say("+OK"); say("1 20"); say("2 20"); say(".")
        elif word == b"QUIT": say("-ERR [SYS/TEMP] Couldn't expunge"); break
        else: say("+OK")
''')


def test_a_refused_quit_is_no_commit(e, no_handle_leak):
    with scripted(REFUSING_QUIT) as port:
        with e.clients.pop3.Pop3Client("127.0.0.1", port, USER, PASSWORD, e.clients.SecurityOptions.NONE) as c:
            c.timeout = 5000
            c.delete_message(1)
            with pytest.raises(RuntimeError, match=r"QUIT failed: -ERR \[SYS/TEMP\] Couldn't expunge"):
                c.commit_deletes()


# ---- POP3 and IMAP: failures after a login that succeeded


HOSTILE_POP3 = scripted_server('''
    say("+OK ready")
    for line in f:
        word = line.split()[0].upper() if line.split() else b""
        if word == b"CAPA": say("+OK"); say("USER"); say(".")
        elif word in (b"USER", b"PASS"): say("+OK")
        elif word == b"STAT": say("+OK -3 -10")
        elif word == b"QUIT": say("+OK"); break
        else: say("-ERR no")
''')

HOSTILE_IMAP = scripted_server('''
    say("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready")
    for line in f:
        parts = line.decode().split()
        if len(parts) < 2: continue
        tag, word = parts[0], parts[1].upper()
        if word == "CAPABILITY": say("* CAPABILITY IMAP4rev1 AUTH=PLAIN"); say(tag + " OK done")
        elif word in ("LOGIN", "AUTHENTICATE"): say(tag + " OK logged in")
        elif word == "LIST": say('* LIST (( "/" INBOX'); say(tag + " OK done")
        elif word == "LOGOUT": say("* BYE"); say(tag + " OK bye"); break
        else: say(tag + " OK done")
''')


@pytest.mark.parametrize("kind,script,step", [("pop3", HOSTILE_POP3, "STAT"), ("imap", HOSTILE_IMAP, "folders")])
def test_a_failure_after_the_login_is_not_called_an_authentication_failure(e, no_handle_leak, kind, script, step):
    make = e.clients.pop3.Pop3Client if kind == "pop3" else e.clients.imap.ImapClient
    with scripted(script) as port:
        with make("127.0.0.1", port, USER, PASSWORD, e.clients.SecurityOptions.NONE) as c:
            c.timeout = 5000
            with pytest.raises(RuntimeError) as raised:
                c.noop()
            text = str(raised.value)
            raised = None
            assert "Authentication failed" not in text and "after the login" in text and step in text


# ---- IMAP: a mailbox shared with another session


def foreign(server, *commands):
    """Another client (imaplib) does its steps on INBOX while ours keeps its session."""
    other = server.session()
    try:
        other.select("INBOX")
        for command, *args in commands:
            getattr(other, command)(*args)
    finally:
        other.logout()


def imaplib_view(server):
    """INBOX as imaplib sees it: (uid, subject, flags) by sequence number."""
    other = server.session()
    try:
        other.select("INBOX", readonly=True)
        typ, data = other.fetch("1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        out = []
        for item in data:
            if not isinstance(item, tuple):
                continue
            head = item[0].decode()
            uid = head.split("UID ")[1].split()[0]
            flags = head.split("FLAGS (")[1].split(")")[0].split()
            subject = stdlib_email.message_from_bytes(item[1])["Subject"]
            out.append((uid, subject, set(flags)))
        return out
    finally:
        other.logout()


FOREIGN_STEPS = {  # what the other session does between our calls
    "expunge first": [("store", "1", "+FLAGS", "\\Deleted"), ("expunge",)],
    "expunge last": [("store", "4", "+FLAGS", "\\Deleted"), ("expunge",)],
    "expunge two": [("store", "2:3", "+FLAGS", "\\Deleted"), ("expunge",)],
    "flag only": [("store", "2", "+FLAGS", "\\Flagged")],
}


@pytest.fixture
def four(server):
    server.clear()
    for n in (1, 2, 3, 4):
        server.put(f"200{n}.M{n}.host", raw_message(n))
    return server


@pytest.mark.parametrize("steps", FOREIGN_STEPS)
@pytest.mark.parametrize("call", ["list_messages", "fetch_message", "fetch_messages", "list_message", "save_message"])
def test_after_another_session_changes_the_mailbox_the_client_agrees(e, four, no_handle_leak, steps, call):
    with imap(e, four) as c:
        assert len(c.list_messages()) == 4  # INBOX is selected and known
        foreign(four, *FOREIGN_STEPS[steps])
        view = imaplib_view(four)
        if call == "list_messages":
            got = [(i.unique_id, i.subject, i.flags.has_flag(e.clients.imap.ImapMessageFlags.flagged)) for i in c.list_messages()]
            assert got == [(uid, s, "\\Flagged" in flags) for uid, s, flags in view]
        elif call == "fetch_message":
            assert c.fetch_message(1).subject == view[0][1]
            assert c.fetch_message(view[-1][0]).subject == view[-1][1]
        elif call == "fetch_messages":
            assert [m.subject for m in c.fetch_messages(list(range(1, len(view) + 1)))] == [s for _, s, _ in view]
            assert [m.subject for m in c.fetch_messages(uids=[u for u, _, _ in view])] == [s for _, s, _ in view]
        elif call == "list_message":
            assert c.list_message(view[0][0]).subject == view[0][1]
        else:
            out = io.BytesIO()
            c.save_message(len(view), out)
            assert stdlib_email.message_from_bytes(out.getvalue())["Subject"] == view[-1][1]
        assert c.connection_state is e.clients.ConnectionState.OPEN


NAMING_ONE = {  # the calls that name messages by unique id: (client, the ids of the call) -> the call
    "fetch_message": lambda e, c, ids: c.fetch_message(ids[0]),
    "fetch_messages": lambda e, c, ids: c.fetch_messages(uids=ids),
    "save_message": lambda e, c, ids: c.save_message(ids[0], io.BytesIO()),
    "list_message": lambda e, c, ids: c.list_message(ids[0]),
    "add_message_flags": lambda e, c, ids: c.add_message_flags(ids[0], e.clients.imap.ImapMessageFlags.flagged),
    "delete_message": lambda e, c, ids: c.delete_message(ids[0]),
}


@pytest.mark.parametrize("gone", ["expunged elsewhere", "never there"])
@pytest.mark.parametrize("call", NAMING_ONE)
def test_a_unique_id_the_folder_lacks_is_refused_naming_it_and_the_folder(e, four, no_handle_leak, call, gone):
    with imap(e, four) as c:
        held = [i.unique_id for i in c.list_messages()]
        if gone == "expunged elsewhere":
            foreign(four, ("store", "1", "+FLAGS", "\\Deleted"), ("expunge",))
            missing, ids = held[0], [held[1], held[0], held[2]]
        else:
            missing, ids = "77", [held[1], "77", held[2]]
        if call != "fetch_messages":
            ids = [missing]
        with pytest.raises(RuntimeError, match=re.escape(
                f"(Orvane.Email.ImapException): There is no message with the unique id {missing} in INBOX")):
            NAMING_ONE[call](e, c, ids)
        assert len(c.list_messages()) == len(four.stored())
    assert not any(flags for flags in four.messages().values())


def test_fetching_unique_ids_the_folder_lacks_names_them_all(e, four, no_handle_leak):
    with imap(e, four) as c:
        held = [i.unique_id for i in c.list_messages()]
        with pytest.raises(RuntimeError, match=re.escape(
                "(Orvane.Email.ImapException): There are no messages with the unique ids 77, 99 in INBOX")):
            c.fetch_messages(uids=[held[0], "99", held[1], "77", "99"])


# ---- IMAP: folders, unique ids, message ids


@pytest.mark.parametrize("name,made", [
    ("Projects/2026", {"Projects", "Projects/2026"}),
    ("A/B/C", {"A", "A/B", "A/B/C"}),
    ("Top", {"Top"}),
])
def test_creating_a_folder_creates_its_missing_parents(e, server, no_handle_leak, name, made):
    server.clear()
    with imap(e, server) as c:
        c.create_folder(name)
        assert server.folders() == made
        with pytest.raises(RuntimeError, match=f"CREATE failed: the folder '{name}' already exists"):
            c.create_folder(name)
    other = server.session()
    try:
        names = {line.decode().rsplit(' "/" ', 1)[1].strip('"') for line in other.list()[1]}
    finally:
        other.logout()
    assert made <= names


def test_a_folder_under_an_existing_one(e, server, no_handle_leak):
    server.clear()
    with imap(e, server) as c:
        c.create_folder("Archive")
        c.create_folder("Archive/2025")
        assert server.folders() == {"Archive", "Archive/2025"}


@pytest.mark.parametrize("uid", ["2:3", "1:*", "1 2", "*", "1,2", "0", "-1", ""])
@pytest.mark.parametrize("call", ["fetch_message", "list_message", "delete_message", "save_message"])
def test_one_unique_id_is_one(e, four, no_handle_leak, uid, call):
    with imap(e, four) as c:
        args = (uid, io.BytesIO()) if call == "save_message" else (uid,)
        with pytest.raises(RuntimeError, match=re.escape(f"'{uid}' is not a unique id")):
            getattr(c, call)(*args)
    assert len(four.stored()) == 4


@pytest.mark.parametrize("kind", ["imap", "pop3"])
def test_message_id_has_one_form_listed_and_fetched(e, three, no_handle_leak, kind):
    with (imap if kind == "imap" else pop3)(e, three) as c:
        listed = c.list_messages()[0]
        fetched = c.fetch_message(listed.unique_id)
        assert listed.message_id == fetched.message_id == "<m1@example.test>"
        header = stdlib_email.message_from_bytes(raw_message(1))["Message-ID"]
        assert listed.message_id == header
        del listed, fetched


# ---- IMAP: backup of a message that cannot be read


# A message no reader of the library takes: its To holds more addresses than a field may.
JUNK = b"To: " + b",\r\n ".join(b"a%d@example.test" % i for i in range(10_001)) + b"\r\nSubject: junk\r\n\r\nx\r\n"
TOO_MANY = "the header field 'To' holds more than 10000 addresses, the most this reader takes"


@contextlib.contextmanager
def logged(e, tmp_path, name):
    """The file that a logger of this name writes to while the block runs."""
    L = e.tools.logging
    log = tmp_path / (name + ".log")
    appender = L.FileAppender(str(log))
    logger = L.LoggerManager.create_logger(name, L.LogLevel.INFORMATION, appender)
    try:
        yield log
    finally:
        L.LoggerManager.remove_logger(name)
        appender.close()
        del logger, appender


def test_backup_keeps_a_message_it_cannot_read_as_its_bytes(e, server, tmp_path, no_handle_leak):
    server.clear()
    server.put("3001.M1.host", raw_message(1))
    server.put("3002.M2.host", JUNK)
    server.put("3003.M3.host", raw_message(3))
    with logged(e, tmp_path, "Orvane.Email.Clients.Imap") as log:
        with imap(e, server) as c:
            uids = [i.unique_id for i in c.list_messages()]
            path = str(tmp_path / "backup.pst")
            c.backup(c.list_folders(), path, e.clients.imap.BackupSettings())
    with e.storage.pst.PersonalStorage.from_file(path) as storage:
        inbox = storage.root_folder.get_sub_folder("INBOX")
        items = list(inbox.enumerate_mapi_messages())
        subjects = sorted(m.subject for m in items)
        assert subjects == sorted(["s1", "s3", f"Unreadable message {uids[1]} of folder 'INBOX'"])
        kept = next(m for m in items if m.subject.startswith("Unreadable"))
        # The bytes as the server gives them, read apart through imaplib.
        other = server.session()
        try:
            other.select("INBOX", readonly=True)
            stored = other.uid("FETCH", uids[1], "(BODY.PEEK[])")[1][0][1]
        finally:
            other.logout()
        assert stored.endswith(JUNK[1:])
        assert [(a.long_file_name or a.display_name, bytes(a.binary_data)) for a in kept.attachments] == \
            [(f"INBOX-{uids[1]}.eml", stored)]
        del inbox, items, kept
    text = log.read_text()
    assert f"message {uids[1]} of folder 'INBOX' could not be read" in text


# ---- IMAP: fetching a message that cannot be read


@pytest.fixture
def with_junk(server):
    """s1, a message the library cannot read, s3; a first message expunged, so that no unique id is its number."""
    server.clear()
    server.put("3000.M0.host", raw_message(0))
    server.put("3001.M1.host", raw_message(1))
    server.put("3002.M2.host", JUNK)
    server.put("3003.M3.host", raw_message(3))
    foreign(server, ("store", "1", "+FLAGS", "\\Deleted"), ("expunge",))
    return server


@pytest.mark.parametrize("call,by_number", [
    (lambda c, uid: c.fetch_message(2), True),
    (lambda c, uid: c.fetch_message(2, True), True),
    (lambda c, uid: c.fetch_message(uid), False),
    (lambda c, uid: c.fetch_messages([1, 2, 3]), True),
    (lambda c, uid: c.fetch_messages(uids=[uid]), False),
    (lambda c, uid: c.fetch_attachment(2, "a.txt"), True),
], ids=["number", "number without attachments", "uid", "numbers", "uids", "attachment"])
def test_fetching_a_message_that_cannot_be_read_names_it(e, with_junk, no_handle_leak, call, by_number):
    with imap(e, with_junk) as c:
        uid = c.list_messages()[1].unique_id
        assert uid != "2"
        which = f"2 (unique id {uid})" if by_number else f"with the unique id {uid}"
        with pytest.raises(RuntimeError) as info:
            call(c, uid)
        text = str(info.value)
        assert "ImapException): " in text
        assert f"The message {which} in INBOX could not be read: " in text
        # The session goes on: the messages around it are read, the junk is still there.
        assert [m.subject for m in c.fetch_messages([1, 3])] == ["s1", "s3"]
        assert c.connection_state is e.clients.ConnectionState.OPEN
        out = io.BytesIO()
        c.save_message(uid, out)
        assert out.getvalue().endswith(JUNK[1:])
    assert len(with_junk.stored()) == 3


# ---- POP3: fetching a message that cannot be read


@pytest.fixture
def pop3_junk(server):
    """s1, a message the library cannot read, s3."""
    server.clear()
    server.put("3001.M1.host", raw_message(1))
    server.put("3002.M2.host", JUNK)
    server.put("3003.M3.host", raw_message(3))
    return server


def _query(e):
    return e.tools.search.MailQuery('Subject contains "s"')


# Every call that reads a message or its head; whether its failure can name the unique id (the call
# gave it, or the client has read it from the server anyway).
@pytest.mark.parametrize("call,with_uid", [
    (lambda e, c, uid: c.fetch_message(2), False),
    (lambda e, c, uid: c.fetch_message(uid), True),
    (lambda e, c, uid: c.fetch_messages([1, 2]), False),
    (lambda e, c, uid: c.fetch_messages(uids=[uid]), True),
    (lambda e, c, uid: c.get_message_headers(2), False),
    (lambda e, c, uid: c.get_message_headers(uid), True),
], ids=["fetch number", "fetch uid", "fetch numbers", "fetch uids", "headers number", "headers uid"])
def test_pop3_reading_a_message_that_cannot_be_read_names_it(e, pop3_junk, no_handle_leak, call, with_uid):
    with pop3(e, pop3_junk) as c:
        uid = c.get_message_unique_id(2)
        c.delete_message(3)  # a mark lives only as long as the session
        which = f"2 (unique id {uid})" if with_uid else "2"
        with pytest.raises(RuntimeError) as info:
            call(e, c, uid)
        text = str(info.value)
        assert "Pop3Exception): " in text
        assert text.endswith(f"The message {which} could not be read: {TOO_MANY}"), text
        info = None
        # The same session goes on: the mark is kept, the other message and the junk's bytes are read.
        assert c.get_message_count() == 2
        assert [m.subject for m in c.fetch_messages([1])] == ["s1"]
        assert c.connection_state is e.clients.ConnectionState.OPEN
        assert [i.unique_id for i in c.list_messages(e.clients.pop3.Pop3ListFields.ID_ONLY)][1] == uid
        out = io.BytesIO()
        c.save_message(uid, out)
    assert len(pop3_junk.stored()) == 2  # the mark was committed by the session that made it
    p = poplib.POP3("127.0.0.1", pop3_junk.port, timeout=10)
    try:
        p.user(USER)
        p.pass_(PASSWORD)
        lines = p.retr(2)[1]
    finally:
        p.quit()
    assert out.getvalue() == b"".join(line + b"\r\n" for line in lines)
    assert out.getvalue().startswith(JUNK)


# Every call that lists: the message that cannot be read is listed as IMAP lists it, with its number,
# unique id and size and no other field, so that the mailbox can be listed and the message dealt with.
@pytest.mark.parametrize("call", [
    lambda e, c, uid: c.list_messages(),
    lambda e, c, uid: c.list_messages(sequence_number_lst=[1, 2]),
    lambda e, c, uid: c.list_messages([uid]),
    lambda e, c, uid: c.get_message_info(2),
    lambda e, c, uid: c.get_message_info(uid),
    lambda e, c, uid: c.load_message_info_list([2]),
    lambda e, c, uid: c.load_message_info_list(message_info_list=c.list_messages(e.clients.pop3.Pop3ListFields.ID_ONLY)),
], ids=["list", "list numbers", "list uids", "info number", "info uid", "load numbers", "load infos"])
def test_pop3_listing_gives_a_message_that_cannot_be_read_without_its_fields(e, pop3_junk, tmp_path, no_handle_leak, call):
    with logged(e, tmp_path, "Orvane.Email.Clients.Pop3") as log:
        with pop3(e, pop3_junk) as c:
            uid = c.get_message_unique_id(2)
            got = call(e, c, uid)
            infos = list(got) if not hasattr(got, "sequence_number") else [got]
            junk = next(i for i in infos if i.sequence_number == 2)
            assert (junk.unique_id, junk.subject, junk.from_address, len(junk.to)) == (uid, None, None, 0)
            assert junk.size > 0
            assert all(i.subject in ("s1", "s3") for i in infos if i.sequence_number != 2)
            del got, infos, junk
            c.delete_message(uid)
    assert f"The message 2 (unique id {uid}) could not be read: {TOO_MANY}" in log.read_text()
    assert len(pop3_junk.stored()) == 2   # dealt with: deleted


def test_pop3_listing_by_query_passes_over_a_message_that_cannot_be_read(e, pop3_junk, no_handle_leak):
    with pop3(e, pop3_junk) as c:
        for text, subjects in [('Subject contains "s"', ["s1", "s3"]), ('Body contains "o"', ["s1", "s3"]),
                               ("Subject empty", [None])]:
            query = e.tools.search.MailQuery(text)
            assert [i.subject for i in c.list_messages(query)] == subjects
            del query

# ---- every client: state and the end of its block


def clients(e, server, smtp):
    return {"imap": lambda: imap(e, server), "pop3": lambda: pop3(e, server), "smtp": lambda: smtp_client(e, smtp)}


@pytest.mark.parametrize("kind", ["imap", "pop3", "smtp"])
def test_connection_state_says_what_the_session_is(e, three, smtp, no_handle_leak, kind):
    state = e.clients.ConnectionState
    with clients(e, three, smtp)[kind]() as c:
        assert c.connection_state is state.OPEN
        c.noop()
        assert c.connection_state is state.OPEN
        c.port = mail_servers.free_port()  # a port where nobody listens: the next session cannot open
        with pytest.raises(RuntimeError, match="Connecting to"):
            c.noop()
        assert c.connection_state is state.BROKEN
        c.port = {"imap": three.imap_port, "pop3": three.port, "smtp": smtp.port}[kind]
        c.noop()
        assert c.connection_state is state.OPEN
    assert c.connection_state is state.BROKEN
    del c


@pytest.mark.parametrize("kind", ["imap", "pop3", "smtp"])
def test_a_client_refuses_after_its_block(e, three, smtp, no_handle_leak, kind):
    with clients(e, three, smtp)[kind]() as c:
        c.noop()
    for call in ("noop", "validate_credentials"):
        with pytest.raises(RuntimeError, match=r"ObjectDisposedException.*the client is disposed"):
            getattr(c, call)()
    if kind == "smtp":
        with pytest.raises(RuntimeError, match="the client is disposed"):
            c.send(note(e))
    else:
        with pytest.raises(RuntimeError, match="the client is disposed"):
            c.list_messages()
    c.__exit__(None, None, None)  # a second end does nothing
    del c


# ---- SMTP: one session for many sends


def test_sends_reuse_the_session_while_it_lives(e, smtp, no_handle_leak):
    smtp.clear()
    with smtp_client(e, smtp) as c:
        for n in range(20):
            c.send(note(e, f"m{n}"))
        assert smtp.greetings() == 1
        c.send("ann@example.test", "bob@example.test", "plain form", "text")
        assert smtp.greetings() == 1
        # A refused recipient leaves the session to start afresh; nothing else is lost.
        with pytest.raises(RuntimeError, match="550"):
            c.send(note(e, "refused", "x@refused.test"))
        c.send(note(e, "after refusal"))
        # The server hangs up in the middle of an envelope: the send fails, the next one opens again.
        with pytest.raises(RuntimeError, match="Sending failed"):
            c.send(note(e, "dropped", "drop@example.test"))
        c.send(note(e, "after drop"))
        assert smtp.greetings() == 3
    subjects = [stdlib_email.message_from_bytes(raw)["Subject"] for _, raw in smtp.received()]
    assert subjects == [f"m{n}" for n in range(20)] + ["plain form", "after refusal", "after drop"]


def test_changed_settings_take_effect_with_a_new_session(e, smtp, no_handle_leak):
    smtp.clear()
    with smtp_client(e, smtp) as c:
        c.send(note(e, "one"))
        c.password = "wrong"
        with pytest.raises(RuntimeError, match="Authentication failed"):
            c.send(note(e, "two"))
        c.password = PASSWORD
        c.send(note(e, "three"))
    assert [stdlib_email.message_from_bytes(raw)["Subject"] for _, raw in smtp.received()] == ["one", "three"]


# ---- SMTP: the pickup directory


def test_the_pickup_directory_gets_each_message_as_a_file(e, tmp_path, no_handle_leak):
    folder = tmp_path / "pickup"
    folder.mkdir()
    c = e.clients.smtp.SmtpClient()  # no host: no connection is made
    c.delivery_method = e.clients.smtp.SmtpDeliveryMethod.SPECIFIED_PICKUP_DIRECTORY
    c.pickup_directory_location = str(folder)
    m = note(e, "picked up")
    m.bcc.append(e.MailAddress("hidden@example.test"))
    c.send(m)
    c.send([note(e, "first of two"), note(e, "second of two")])
    files = sorted(folder.iterdir())
    assert all(f.suffix == ".eml" for f in files) and len(files) == 3
    read = [stdlib_email.message_from_bytes(f.read_bytes(), policy=email.policy.default) for f in files]
    by_subject = {str(r["Subject"]): r for r in read}
    assert set(by_subject) == {"picked up", "first of two", "second of two"}
    picked = by_subject["picked up"]
    assert picked["X-Sender"] == "ann@example.test"
    assert picked.get_all("X-Receiver") == ["bob@example.test", "hidden@example.test"]
    assert picked["Bcc"] is None and picked.get_content().strip() == "text"
    c.__exit__(None, None, None)
    with pytest.raises(RuntimeError, match="the client is disposed"):
        c.send(note(e, "too late"))
    assert len(list(folder.iterdir())) == 3
    del m, c


@pytest.mark.parametrize("case,words", [
    ("unset", "pickup_directory_location is not set"),
    ("missing", "(pickup_directory_location) does not exist"),
    ("iis", "is not available"),
])
def test_a_pickup_directory_that_cannot_be_used_is_refused(e, tmp_path, no_handle_leak, case, words):
    c = e.clients.smtp.SmtpClient()
    method = e.clients.smtp.SmtpDeliveryMethod
    c.delivery_method = method.PICKUP_DIRECTORY_FROM_IIS if case == "iis" else method.SPECIFIED_PICKUP_DIRECTORY
    if case == "missing":
        c.pickup_directory_location = str(tmp_path / "nowhere")
    with pytest.raises(RuntimeError, match=words.replace("(", r"\(").replace(")", r"\)")):
        c.send(note(e))
    assert list(tmp_path.iterdir()) == []
    del c


# ---- every client: the protocol log


@pytest.mark.parametrize("kind,said", [("imap", "LOGOUT"), ("pop3", "QUIT"), ("smtp", "QUIT")])
def test_the_protocol_log_goes_to_the_file_named_with_secrets_masked(e, three, smtp, tmp_path, no_handle_leak, kind, said):
    path = tmp_path / f"{kind}.log"
    with clients(e, three, smtp)[kind]() as c:
        c.enable_logger = True
        c.log_file_name = str(path)
        c.noop()
    text = path.read_text(errors="replace")
    assert said in text and "NOOP" in text.upper()
    plain = base64.b64encode(f"\0{USER}\0{PASSWORD}".encode()).decode()
    for secret in (PASSWORD, plain, base64.b64encode(PASSWORD.encode()).decode()):
        assert secret not in text
    assert "********" in text
    del c


def test_the_log_setting_acts_only_when_enabled_and_says_when_it_cannot_write(e, three, tmp_path, no_handle_leak):
    path = tmp_path / "off.log"
    with pop3(e, three, log_file_name=str(path)) as c:
        c.noop()
    assert not path.exists()
    with pop3(e, three, enable_logger=True, log_file_name=str(tmp_path / "no" / "such" / "folder.log")) as c:
        with pytest.raises(RuntimeError, match=r"\(log_file_name\) cannot be written"):
            c.noop()
    with pop3(e, three, enable_logger=True, log_file_name=str(tmp_path / "dated.log"), use_date_in_log_file_name=True) as c:
        c.noop()
    dated = [p.name for p in tmp_path.iterdir() if p.name.startswith("dated_")]
    assert len(dated) == 1 and dated[0].endswith(".log")
    del c


# ---- certificates


def test_the_trusted_certificate_is_read_at_each_tls_session(e, dotnet, smtp, three, monkeypatch, no_handle_leak):
    dotnet.trust_certificate(None)
    monkeypatch.delenv("ORVANE_STANDIN_TRUST_CERT", raising=False)
    with smtp_client(e, smtp, security="SSL_EXPLICIT") as c:
        with pytest.raises(RuntimeError, match="certificate is not trusted.*ORVANE_STANDIN_TRUST_CERT"):
            c.send(note(e))
    # Set after a first session, from Python: the next session reads it.
    monkeypatch.setenv("ORVANE_STANDIN_TRUST_CERT", str(smtp.cert))
    with smtp_client(e, smtp, security="SSL_EXPLICIT") as c:
        c.send(note(e, "over tls"))
    monkeypatch.setenv("ORVANE_STANDIN_TRUST_CERT", str(three.cert))
    with e.clients.pop3.Pop3Client("127.0.0.1", three.tls_port, USER, PASSWORD, e.clients.SecurityOptions.SSL_IMPLICIT) as c:
        assert c.get_message_count() == 3
    del c


def test_a_missing_certificate_file_fails_only_tls_sessions_and_is_named(e, dotnet, smtp, monkeypatch, no_handle_leak):
    dotnet.trust_certificate(None)
    monkeypatch.setenv("ORVANE_STANDIN_TRUST_CERT", "/nonexistent/cert.pem")
    smtp.clear()
    with smtp_client(e, smtp) as c:
        c.send(note(e, "plain"))  # no TLS: the setting is not needed
    with smtp_client(e, smtp, security="SSL_EXPLICIT") as c:
        with pytest.raises(RuntimeError, match=r"the trusted certificate '/nonexistent/cert.pem' \(ORVANE_STANDIN_TRUST_CERT\) "
                                               r"cannot be read"):
            c.send(note(e, "tls"))
    assert [stdlib_email.message_from_bytes(raw)["Subject"] for _, raw in smtp.received()] == ["plain"]
    del c


@pytest.mark.parametrize("kind", ["smtp", "imap", "pop3"])
def test_tls_to_a_port_that_speaks_none_says_so(e, smtp, three, no_handle_leak, kind):
    SO = e.clients.SecurityOptions
    c = {"smtp": lambda: e.clients.smtp.SmtpClient("127.0.0.1", smtp.port, USER, PASSWORD, SO.SSL_IMPLICIT),
         "imap": lambda: e.clients.imap.ImapClient("127.0.0.1", three.imap_port, USER, PASSWORD, SO.SSL_IMPLICIT),
         "pop3": lambda: e.clients.pop3.Pop3Client("127.0.0.1", three.port, USER, PASSWORD, SO.SSL_IMPLICIT)}[kind]()
    c.timeout = 5000
    with c:
        with pytest.raises(RuntimeError) as raised:
            c.noop()
        text = str(raised.value)
        raised = None
    assert "the server did not answer the TLS handshake" in text and "self-signed" not in text
    del c
