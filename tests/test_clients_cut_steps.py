"""The client steps that end a batch or a session, with the connection lost at each point of the step:
before the step reaches the server, once it has (the server may or may not get to act), and after the
server acted but before its answer came back. A relay in a child process between the client and a real
server on loopback (dovecot, aiosmtpd) makes the cut. What the call says (done: no error; unknown: the
error says it may have been done, or may not; not done: any other error) is judged by what the server
holds, read apart from the client: it says done only where the server did it, not done only where the
server did not, and never done where its answer was lost."""
import email
import email.policy
import os
import re
import tomllib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pytest

import mail_servers
from mail_servers import PASSWORD, USER

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/lib/dovecot/imap") or not os.path.exists("/usr/sbin/dovecot"),
                                reason="the mail servers are installed by tools/ensure-deps.sh")

MODES = ("before", "sent", "acted")


@pytest.fixture(scope="module")
def dovecot():
    s = mail_servers.ImapServer()
    yield s
    s.stop()


@pytest.fixture(scope="module")
def aiosmtpd():
    s = mail_servers.SmtpServer(standard_implicit_port=False)
    yield s
    s.stop()


@pytest.fixture
def servers(dovecot, aiosmtpd):
    """INBOX holds the messages "inbox 1" to "inbox 3" (unique ids 1 to 3); Other is empty; nothing was sent."""
    dovecot.clear()
    aiosmtpd.clear()
    imap = dovecot.session()
    try:
        imap.create("Other")
        for n in (1, 2, 3):
            imap.append("INBOX", None, None, f"From: a@example.test\r\nSubject: inbox {n}\r\n\r\nbody {n}\r\n".encode())
    finally:
        imap.logout()
    return {"pop3": dovecot, "imap": dovecot, "smtp": aiosmtpd}


def port(servers, protocol):
    s = servers[protocol]
    return s.imap_port if protocol == "imap" else s.port


def client(e, protocol, relay_port):
    SO = e.clients.SecurityOptions
    kind = {"pop3": e.clients.pop3.Pop3Client, "imap": e.clients.imap.ImapClient, "smtp": e.clients.smtp.SmtpClient}[protocol]
    c = kind("127.0.0.1", relay_port, USER, PASSWORD, SO.NONE)
    c.timeout = 10000
    return c


def note(e, subject):
    m = e.MailMessage("a@example.test", "b@example.test", subject, f"the text of {subject}")
    m.message_id = f"<{subject.replace(' ', '-')}@example.test>"
    return m


# ---- what the server holds

def inbox(servers):
    return servers["imap"].messages("INBOX")


def delivered(servers):
    return {email.message_from_bytes(raw, policy=email.policy.default)["Subject"] for _, raw in servers["smtp"].received()}


# ---- the steps: the call (up to and with the step), the client's line that is the step and the
# server's line that answers it, and whether the server's state shows the step made (None: it cannot).

def pop3_commit(e, c):
    c.delete_message(1)
    c.commit_deletes()


def pop3_end_of_with(e, c):
    with c:
        c.delete_message(1)


def imap_marked(e, c):
    c.select_folder("INBOX")
    c.delete_message("1")


def imap_expunge(e, c):
    imap_marked(e, c)
    c.commit_deletes()


def imap_close(e, c):
    imap_marked(e, c)
    c.unselect_folder(False)


def imap_unselect(e, c):
    imap_marked(e, c)
    c.unselect_folder(True)


def imap_append(e, c):
    c.append_messages([note(e, f"appended {n}") for n in (1, 2, 3)])


def imap_append_to(e, c):
    c.append_messages("Other", [note(e, f"appended {n}") for n in (1, 2, 3)])


def smtp_send(e, c):
    c.send([note(e, f"sent {n}") for n in (1, 2, 3)])


def smtp_send_one(e, c):
    c.send(note(e, "sent 2"))


def expunged(servers):
    return "inbox 1" not in inbox(servers)


def held_by(prefix, folder):
    """The subjects the server holds: a folder's, or what it delivered."""
    return lambda servers: set(servers["imap"].messages(folder)) if folder else delivered(servers)


def made(prefix, nth, folder=None):
    return lambda servers: f"{prefix} {nth}" in held_by(prefix, folder)(servers)


def batch(prefix, nth, folder=None):
    """The items around the one cut: those before it went through and are named so; those after were not sent."""
    def check(text, servers):
        held = held_by(prefix, folder)(servers)
        items = {n: (f"{prefix} {n}", f"{n} (<{prefix.replace(' ', '-')}-{n}@example.test>)") for n in (1, 2, 3)}
        if text is None:
            assert all(subject in held for subject, _ in items.values()), held
            return
        through = re.search(r"; (?:stored|delivered): ([^;]*)", text)
        unsent = re.search(r"; not sent: ([^;]*)", text)
        for n, (subject, named) in items.items():
            if n < nth:
                assert subject in held and through and named in through.group(1).split(", "), (n, held, text)
            elif n > nth:
                assert subject not in held and unsent and named in unsent.group(1).split(", "), (n, held, text)
        if nth == 1:
            assert "none before it was" in text, text
        if nth == 3:
            assert unsent is None, text
    return check


@dataclass(frozen=True)
class Step:
    name: str
    protocol: str
    run: Callable                       # (e, client)
    line: str                           # the client's line that is the step
    answer: str                         # the server's line that answers it
    named: str                          # what a failure of the step begins with
    done: Optional[Callable]            # (servers) -> whether the server made the step; None: its state cannot show
    nth: int = 1
    around: Optional[Callable] = None   # (text or None, servers): what a batch says of its other items
    untouched: Optional[Callable] = None  # (servers): what the server holds, whatever came of the step
    # What a cut call says, where the client can know no more than that the step went out (unknown), or
    # that it did not (not done); None: it changes nothing on the server that could be unknown.
    cut_claim: Optional[str] = "unknown"


STEPS = [
    Step("pop3-commit-deletes", "pop3", pop3_commit, r"^QUIT", r"^\+OK", "QUIT failed", expunged),
    Step("pop3-end-of-with", "pop3", pop3_end_of_with, r"^QUIT", r"^\+OK", "QUIT failed", expunged),
    Step("imap-expunge", "imap", imap_expunge, r"^\S+ (UID )?EXPUNGE", r"^[A-Z]\S* OK", "EXPUNGE failed", expunged),
    Step("imap-close", "imap", imap_close, r"^\S+ CLOSE", r"^[A-Z]\S* OK", "CLOSE failed", expunged),
    # UNSELECT removes nothing: whatever comes of it, the marked message stays.
    Step("imap-unselect", "imap", imap_unselect, r"^\S+ UNSELECT", r"^[A-Z]\S* OK", "UNSELECT failed", None,
         untouched=lambda servers: inbox(servers)["inbox 1"] == {"\\Deleted"}, cut_claim=None),
    *(Step(f"imap-append-{where}-{nth}", "imap", run, r"^\S+ APPEND", r"^[A-Z]\S* OK", "APPEND failed",
           made("appended", nth, folder), nth=nth, around=batch("appended", nth, folder))
      for where, run, folder in (("selected", imap_append, "INBOX"), ("named", imap_append_to, "Other")) for nth in (1, 2, 3)),
    # The end of DATA is the step that hands a message over; the DATA command before it hands nothing.
    *(Step(f"smtp-{what}-{nth}", "smtp", smtp_send, line, answer, "Sending failed", made("sent", nth), nth=nth,
           around=batch("sent", nth), cut_claim=claim)
      for what, line, answer, claim in (("end-of-data", r"^\.$", r"^250", "unknown"), ("data", r"^DATA", r"^354", "not done"))
      for nth in (1, 2, 3)),
    Step("smtp-end-of-data-single", "smtp", smtp_send_one, r"^\.$", r"^250", "Sending failed",
         lambda s: "sent 2" in delivered(s)),
]


def claim(text):
    if text is None:
        return "done"
    return "unknown" if re.search(r"may (not )?have been", text) else "not done"


CASES = [(s, m) for s in STEPS for m in ("uncut", *MODES)]


@pytest.mark.parametrize("step,mode", CASES, ids=[f"{s.name}-{m}" for s, m in CASES])
def test_a_step_cut_anywhere_says_done_only_where_the_server_did_it(email, servers, no_handle_leak, step, mode):
    relay = mail_servers.CuttingRelay(port(servers, step.protocol), "before" if mode == "uncut" else mode, step.line,
                                      nth=1000 if mode == "uncut" else step.nth, answer=step.answer)
    try:
        text = None
        with client(email, step.protocol, relay.port) as c:
            try:
                step.run(email, c)
            except RuntimeError as raised:
                text = str(raised)
                raised = None
        assert bool(relay.cuts()) == (mode != "uncut"), relay.cuts()
    finally:
        relay.stop()
    said = claim(text)
    made = step.done(servers) if step.done else None
    if mode == "uncut":
        assert said == "done", text
    else:
        assert said != "done", "an answer lost is no step done"
        assert step.cut_claim is None or said == step.cut_claim, text
        assert text.split("): ", 1)[-1].startswith(step.named), text
        # The last reply read before the loss answered an earlier command: it is not given as this one's.
        assert "disconnected:" not in text, text
    if said == "done" and step.done:
        assert made, "said done, but the server did not do it"
    if said == "not done":
        assert not made, f"said not done, but the server did it: {text}"
    if step.untouched:
        assert step.untouched(servers)
    if step.around:
        step.around(text, servers)


# A refused or cut selection leaves no folder selected: the next step on a folder fails naming it, and
# nothing is done in the folder selected before.
SELECTIONS = [("refused", "Nope"), *((mode, "Other") for mode in MODES)]


@pytest.mark.parametrize("mode,folder", SELECTIONS, ids=[m for m, _ in SELECTIONS])
def test_after_a_failed_selection_steps_on_a_folder_fail_naming_it(email, servers, no_handle_leak, mode, folder):
    relay = mail_servers.CuttingRelay(servers["imap"].imap_port, "before" if mode == "refused" else mode,
                                      r"^\S+ SELECT .*Other", nth=1000 if mode == "refused" else 1, answer=r"^[A-Z]\S* OK")
    try:
        with client(email, "imap", relay.port) as c:
            c.select_folder("INBOX")
            with pytest.raises(RuntimeError, match=r"ImapException\): SELECT failed"):
                c.select_folder(folder)
            assert c.current_folder is None
            for step in (lambda: c.delete_message("1"), lambda: c.list_messages(), lambda: c.commit_deletes()):
                with pytest.raises(RuntimeError) as raised:
                    step()
                text = str(raised.value)
                raised = None
                assert f"the folder '{folder}' could not be selected" in text, text
                assert "no folder is selected" in text and "select a folder to go on" in text, text
            assert inbox(servers) == {"inbox 1": set(), "inbox 2": set(), "inbox 3": set()}
            assert servers["imap"].messages("Other") == {}
            c.select_folder("INBOX")
            assert sorted(m.subject for m in c.list_messages()) == ["inbox 1", "inbox 2", "inbox 3"]
    finally:
        relay.stop()


# The end of a with block that fails while the block's own exception propagates lets that one go on,
# with a note of what the end could not do; with no exception of the block, the end's failure is raised.
@pytest.mark.parametrize("mode", MODES)
def test_a_lost_goodbye_fails_the_block_with_its_own_exception_as_context(email, servers, no_handle_leak, mode):
    relay = mail_servers.CuttingRelay(servers["pop3"].port, mode, r"^QUIT", answer=r"^\+OK")
    try:
        with pytest.raises(RuntimeError, match="QUIT failed") as raised:
            with client(email, "pop3", relay.port) as c:
                c.delete_message(1)
                raise ValueError("the block's own")
        failure, context = str(raised.value), raised.value.__context__
        raised = None
        assert "may not have been made" in failure, failure
        assert isinstance(context, ValueError) and str(context) == "the block's own"
    finally:
        relay.stop()


@pytest.mark.parametrize("mode", MODES)
def test_a_lost_goodbye_with_nothing_marked_loses_nothing(email, servers, no_handle_leak, mode):
    relay = mail_servers.CuttingRelay(servers["pop3"].port, mode, r"^QUIT", answer=r"^\+OK")
    try:
        with client(email, "pop3", relay.port) as c:
            assert c.get_message_count() == 3
        assert relay.cuts()
    finally:
        relay.stop()
    assert inbox(servers) == {"inbox 1": set(), "inbox 2": set(), "inbox 3": set()}


def test_a_message_refused_in_a_send_of_several_is_named_with_what_came_of_the_others(email, servers, no_handle_leak):
    messages = [note(email, f"sent {n}") for n in (1, 2, 3)]
    messages[1].to.clear()
    messages[1].to.append(email.MailAddress("nobody@refused.test"))
    with client(email, "smtp", servers["smtp"].port) as c:
        with pytest.raises(RuntimeError) as raised:
            c.send(messages)
        text = str(raised.value)
        raised = None
    assert "SmtpFailedRecipientException): Recipient nobody@refused.test refused: 550" in text, text
    assert "message 2 of 3 (<sent-2@example.test>): refused; it was not delivered" in text, text
    assert "delivered: 1 (<sent-1@example.test>)" in text and "not sent: 3 (<sent-3@example.test>)" in text, text
    assert delivered(servers) == {"sent 1"}


def test_messages_refused_by_append_are_not_handled_and_the_others_stored(email, servers, no_handle_leak):
    with client(email, "imap", servers["imap"].imap_port) as c:
        result = c.append_messages("Nope", [note(email, "appended 1"), note(email, "appended 2")])
        assert [m.subject for m in result.not_handled] == ["appended 1", "appended 2"]
        result = c.append_messages("Other", [note(email, "appended 1"), note(email, "appended 2")])
        assert list(result.not_handled) == []
    assert servers["imap"].messages("Other") == {"appended 1": set(), "appended 2": set()}


# Every bound form of the calls that end a session or a batch, read from the binding description, goes
# through the same reporting: each is cut after the server acted on its step, and says unknown.
BINDINGS = Path(__file__).resolve().parent.parent / "bindings"


def forms(module, client_type, method):
    for t in tomllib.loads((BINDINGS / f"{module}.toml").read_text())["type"]:
        if t["dotnet"].endswith("." + client_type):
            for m in t.get("method", []):
                if m["net"] == method:
                    for signature in m["overloads"]:
                        params = signature[1:signature.index(")")]
                        yield tuple((p.split(": ")[0], p.split(": ")[1]) for p in params.split(", ") if p)


def snake(name):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


def value(e, name, kind, prefix):
    if name == "messages":
        messages = [note(e, f"{prefix} {n}") for n in (1, 2, 3)]
        if kind == "MailMessageCollection":
            collection = e.MailMessageCollection()
            for m in messages:
                collection.append(m)
            return collection
        return messages if kind.endswith("[]") else tuple(messages)
    return {"connection": None, "sleep": 0, "uid_set": ["1"], "unique_id": "1", "start_uid": "1", "end_uid": "1",
            "folder_name": "Other", "do_not_expunge": False}[name]


# protocol, binding module, client type, method, what it needs first, the step's line, its nth, its answer, what
# the server holds when the step was made, what a cut form says (by its parameters), the prefix of its messages
ENDINGS = [
    ("pop3", "clients.pop3", "Pop3Client", "CommitDeletes", lambda e, c: c.delete_message(1), r"^QUIT", 1, r"^\+OK",
     lambda servers, params: expunged(servers), lambda params: "unknown", None),
    ("imap", "clients.imap", "ImapClient", "CommitDeletes", imap_marked, r"^\S+ (UID )?EXPUNGE", 1, r"^[A-Z]\S* OK",
     lambda servers, params: expunged(servers), lambda params: "unknown", None),
    ("imap", "clients.imap", "ImapClient", "UnselectFolder", imap_marked, r"^\S+ (CLOSE|UNSELECT)", 1, r"^[A-Z]\S* OK",
     lambda servers, params: expunged(servers), lambda params: "unknown" if "do_not_expunge" in params else "not done",
     None),
    ("imap", "clients.imap", "ImapClient", "AppendMessages", lambda e, c: None, r"^\S+ APPEND", 2, r"^[A-Z]\S* OK",
     lambda servers, params: "appended 2" in servers["imap"].messages("Other" if "folder_name" in params else "INBOX"),
     lambda params: "unknown", "appended"),
    ("smtp", "clients.smtp", "SmtpClient", "Send", lambda e, c: None, r"^\.$", 2, r"^250",
     lambda servers, params: "sent 2" in delivered(servers), lambda params: "unknown", "sent"),
]
FORMS = [(ending, params) for ending in ENDINGS for params in forms(*ending[1:4])
         if ending[-1] is None or "messages" in dict(params)]


@pytest.mark.parametrize("ending,params", FORMS,
                         ids=[f"{x[0]}-{snake(x[3])}({', '.join(n for n, _ in p)})" for x, p in FORMS])
def test_every_form_of_a_call_that_ends_a_session_or_a_batch_says_unknown_when_cut(email, servers, no_handle_leak,
                                                                                    ending, params):
    protocol, _, _, method, first, line, nth, answer, done, says, prefix = ending
    names = dict(params)
    relay = mail_servers.CuttingRelay(port(servers, protocol), "acted", line, nth=nth, answer=answer)
    try:
        with client(email, protocol, relay.port) as c:
            first(email, c)
            with pytest.raises(RuntimeError) as raised:
                getattr(c, snake(method))(**{n: value(email, n, kind, prefix) for n, kind in params})
            text = str(raised.value)
            raised = None
        assert relay.cuts(), "the step was never cut"
    finally:
        relay.stop()
    said = claim(text)
    assert said == says(names), text
    if said == "not done":
        assert not done(servers, names), text
    if protocol == "imap" and method == "UnselectFolder" and said == "not done":
        assert inbox(servers)["inbox 1"] == {"\\Deleted"}


# A listing is several steps (the unique ids, the sizes, the heads a batch at a time): a connection lost in
# one names that step, whatever step the call began with; nothing is changed, and the next call lists all.
@pytest.mark.parametrize("line,nth,named", [(r"^UIDL$", 1, "UIDL"), (r"^LIST$", 1, "LIST"), (r"^TOP ", 1, "TOP"),
                                            (r"^TOP ", 20, "TOP"), (r"^TOP ", 33, "TOP")],
                         ids=["UIDL", "LIST", "the first TOP", "the 20th TOP", "the 33rd TOP"])
@pytest.mark.parametrize("mode", MODES)
def test_a_listing_cut_at_a_step_names_that_step(email, dovecot, no_handle_leak, mode, line, nth, named):
    dovecot.clear()
    for i in range(40):
        dovecot.put(f"m{i:02d}", b"From: a@example.com\r\nSubject: n%d\r\nMessage-ID: <%d@x>\r\n\r\nbody\r\n" % (i, i))
    relay = mail_servers.CuttingRelay(dovecot.port, mode, line, nth=nth, answer=r"^\+OK")
    try:
        with client(email, "pop3", relay.port) as c:
            with pytest.raises(RuntimeError) as raised:
                c.list_messages()
            failure = str(raised.value)
            raised = None
            assert f"Pop3Exception): {named} failed: " in failure, failure
            assert len(c.list_messages()) == 40
        assert [cut["line"] for cut in relay.cuts() if "line" in cut][0].startswith(named)
    finally:
        relay.stop()
    assert len(dovecot.stored()) == 40
