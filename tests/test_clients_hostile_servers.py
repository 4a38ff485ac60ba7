"""The protocol clients against servers that misbehave: a line that never ends, a reply of endless
lines, a literal announced at a gigabyte, a message left out of the answer that asked for it, a
greeting trickled a byte a second, a port that says nothing (in clear, or after the TLS handshake),
a response nested without end, an answer that cannot be parsed or breaks off; and lines as long as
their protocol allows, which are read in time.
Each server is a raw socket in a child process (mail_servers.HostileServer); each client runs in a
bounded child too, since a client that failed to stop would hold the interpreter, and grow its
memory, without end. Every call ends within a few times the client's timeout, with an
error naming the bound, in bounded memory; a second client of the same process then works."""
import json
import re
import textwrap

import pytest

import mail_servers
from bounded_child import MiB, run_bounded

TIMEOUT = 3000  # ms, the clients' timeout

CLIENT = textwrap.dedent('''
    import time, orvane.email as e
    SO = e.clients.SecurityOptions

    def client():
        c = {make}
        c.timeout = {timeout}
        return c

    def refused(call):
        try:
            call()
            return "no error"
        except RuntimeError as x:
            return str(x)

    def timed(call):
        start = time.monotonic()
        try:
            with client() as c:
                call(c)
            said = "ok"
        except RuntimeError as x:
            said = str(x)
        return "%.1f %s" % (time.monotonic() - start, said)

    print("FIRST", timed(lambda c: {first}), flush=True)
    print("SECOND", timed(lambda c: {second}), flush=True)
''')

MAKE = {
    "smtp": 'e.clients.smtp.SmtpClient("127.0.0.1", {port}, SO.{security})',
    "pop3": 'e.clients.pop3.Pop3Client("127.0.0.1", {port}, "user", "secret", SO.{security})',
    "imap": 'e.clients.imap.ImapClient("127.0.0.1", {port}, "user", "secret", SO.{security})',
}
SEND = 'c.send(e.MailMessage("a@example.test", "b@example.test", "s", "x"))'
LATE = "did not arrive whole within the timeout (3000 ms)"
NO_GREETING = "no greeting came within the timeout; port {port} may expect TLS at once (SecurityOptions.SSL_IMPLICIT)"
NO_GREETING_AFTER_TLS = "failed: the TLS handshake completed, then no greeting came within the timeout"
SMALL = {"ORVANE_STANDIN_MAX_MESSAGE_BYTES": str(MiB)}

CASES = [  # protocol, behaviour, first call, second call, what the first failure says, environment
    ("smtp", "endless-line", SEND, SEND, "a line of more than 512 bytes (the limit of an SMTP reply line)", None),
    ("smtp", "endless-lines", SEND, SEND, "a reply of more than 1,000 lines (the limit of one SMTP reply)", None),
    ("smtp", "trickle", SEND, SEND, "a reply of the server " + LATE, None),
    ("smtp", "silent", SEND, SEND, NO_GREETING, None),
    ("smtp", "tls-silent", SEND, SEND, NO_GREETING_AFTER_TLS, None),
    ("pop3", "endless-line", "c.get_message_count()", "c.get_message_count()",
     "a line of more than 2,048 bytes (the limit of a POP3 status line)", None),
    ("pop3", "endless-lines", "c.fetch_message(1)", "c.fetch_message(1)",
     "a reply of more than 1,048,576 bytes (the message size limit of 1,048,576 bytes, which "
     "ORVANE_STANDIN_MAX_MESSAGE_BYTES sets)", SMALL),
    ("pop3", "trickle", "c.get_message_count()", "c.get_message_count()", "a line of the server " + LATE, None),
    ("pop3", "silent", "c.get_message_count()", "c.get_message_count()", NO_GREETING, None),
    ("pop3", "tls-silent", "c.get_message_count()", "c.get_message_count()", NO_GREETING_AFTER_TLS, None),
    ("imap", "endless-line", "c.list_folders()", "c.list_folders()",
     "a line of more than 1,000,000 bytes (the limit of an IMAP line outside its literals)", None),
    ("imap", "endless-lines", "c.list_folders()", "c.list_folders()",
     "more than 1,000 untagged status lines in a row (the limit of one IMAP status reply)", None),
    ("imap", "literal", "c.fetch_message(1)", "c.list_folders()",
     "announced a literal of 1,000,000,000 bytes, more than the message size limit of 536,870,912 bytes", None),
    ("imap", "trickle", "c.list_folders()", "c.list_folders()", "a line of the server " + LATE, None),
    ("imap", "silent", "c.list_folders()", "c.list_folders()", NO_GREETING, None),
    ("imap", "tls-silent", "c.list_folders()", "c.list_folders()", NO_GREETING_AFTER_TLS, None),
    ("imap", "no-body", 'c.fetch_message("1")', "c.list_folders()",
     "ImapException): The server returned no message with the unique id 1 in INBOX", None),
]


def against(protocol, behaviour, first, second, timeout=TIMEOUT, settings="", env=None, script=None):
    """Runs the client's two calls against a server that misbehaves so (or answers its first session
    from the script), in a bounded child; gives the server's port, the run, the lines the child printed,
    and the first call's seconds and outcome."""
    server = mail_servers.HostileServer(protocol, behaviour, None if script is None else [script])
    try:
        security = "AUTO" if behaviour == "silent" else "SSL_IMPLICIT" if server.cert else "NONE"
        code = CLIENT.format(make=MAKE[protocol].format(port=server.port, security=security) + settings,
                             timeout=timeout, first=first, second=second)
        if server.cert:
            env = {**(env or {}), "ORVANE_STANDIN_TRUST_CERT": str(server.cert)}
        run = run_bounded(code, seconds=60, memory=768 * MiB, set=env)
    finally:
        server.stop()
    assert not run.killed_for and not run.crashed and run.returncode == 0, run.describe()
    lines = dict(line.split(" ", 1) for line in run.stdout.splitlines() if line.startswith(("FIRST", "SECOND")))
    seconds, text = lines["FIRST"].split(" ", 1)
    return server.port, run, lines, float(seconds), text


@pytest.mark.parametrize("protocol,behaviour,first,second,said,env", CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_a_misbehaving_server_ends_the_call_in_time_with_the_bound_named(protocol, behaviour, first, second, said, env):
    port, run, lines, seconds, text = against(protocol, behaviour, first, second, env=env)
    assert said.format(port=port) in text, run.describe()
    assert seconds < 4 * TIMEOUT / 1000, run.describe()
    assert re.fullmatch(r"[\d.]+ ok", lines["SECOND"]), run.describe()


def imap_answers(**answers):
    capabilities = "IMAP4rev1 THREAD=REFERENCES"
    return {"GREETING": f"* OK [CAPABILITY {capabilities}] ready\r\n",
            "CAPABILITY": f"* CAPABILITY {capabilities}\r\n{{tag}} OK done\r\n",
            **{k.replace("_", " "): v + "{tag} OK done\r\n" for k, v in answers.items()}}


def longest_name(quote):
    """The longest folder name a LIST line holds (an IMAP line is at most 1,000,000 bytes)."""
    return 1_000_000 - len(f'* LIST () "/" {quote}{quote}\r\n')


def folder_at_the_limit(quote):
    return f'* LIST () "/" {quote}{"F" * longest_name(quote)}{quote}\r\n'


NAME = "print('GOT', max(len(f.name) for f in c.list_folders()))"
THREADS = "print('GOT', len(c.get_message_threads(e.clients.imap.ThreadSearchConditions())))"
NUMBERED = "* 1 FETCH (UID 1)\r\n"      # the unique id of message 1
FETCHED = "print('GOT', c.fetch_message(1).subject)"
SCRIPTED = [  # protocol, what the server sends, its answers, the call, what the call gives or says
    # A line as long as its protocol allows, one token filling it, is read whole and in time.
    ("smtp", "a greeting of 512 bytes", {"GREETING": "220 " + "x" * 506 + "\r\n"}, f"print('GOT', {SEND})",
     "GOT None"),
    ("pop3", "a greeting of 2,048 bytes", {"GREETING": "+OK " + "x" * 2042 + "\r\n"},
     "print('GOT', c.get_message_count())", "GOT 1"),
    ("imap", "a quoted name of a 1,000,000-byte line", imap_answers(LIST=folder_at_the_limit('"')), NAME,
     f"GOT {longest_name(chr(34))}"),
    ("imap", "an atom name of a 1,000,000-byte line", imap_answers(LIST=folder_at_the_limit("")), NAME,
     f"GOT {longest_name('')}"),
    # A thread as long as a line holds is no deeper for its length; lists nested past the limit are refused.
    ("imap", "a thread of 100,000 replies",
     imap_answers(UID_THREAD="* THREAD (" + " ".join(map(str, range(1, 100_001))) + ")\r\n"), THREADS, "GOT 1"),
    ("imap", "a thread nested 100,000 deep",
     imap_answers(UID_THREAD="* THREAD " + "(1 " * 100_000 + ")" * 100_000 + "\r\n"), THREADS,
     "a response nested more than 1,000 deep (the limit of an IMAP response's lists)"),
    # An answer that cannot be read, or that ends with the connection, fails the call that asked for it: the
    # step is not made again in a new session, whose answer would be told in its place.
    ("imap", "a FETCH answer that cannot be parsed", imap_answers(FETCH=NUMBERED, UID_FETCH="* 1 FETCH UID 1\r\n"),
     FETCHED, "FETCH failed: Syntax error in untagged FETCH response. Unexpected atom token: UID"),
    ("imap", "a FETCH answer the server leaves in the middle",
     imap_answers(FETCH=NUMBERED, UID_FETCH="* 1 FETCH (UID 1 BODY[] {100}\r\nFrom: a{close}"), FETCHED,
     "FETCH failed: The IMAP server has unexpectedly disconnected."),
]


@pytest.mark.parametrize("protocol,what,script,first,said", SCRIPTED, ids=[f"{c[0]}-{c[1]}" for c in SCRIPTED])
def test_a_server_line_at_a_bound_is_read_in_time(protocol, what, script, first, said):
    _, run, lines, seconds, text = against(protocol, "scripted", first, "c.noop()", script=script)
    assert said in run.stdout + text, run.describe()
    assert seconds < TIMEOUT / 1000, run.describe()


def names(count):
    return "".join(f'* LIST (\\HasNoChildren) "/" F{i:06d}\r\n' for i in range(count))


# A listing is one answer however many folders it holds: 100,000 names are read in seconds, each line
# bounded as it comes, and a line that stops coming fails after the timeout, however much came before.
@pytest.mark.parametrize("tail,said,within", [
    ("", "GOT 100000 F099999", 30),
    ('* LIST (\\HasNoChildren) "/" F1{hang}', "failed: Connection timed out", 4 * TIMEOUT / 1000),
], ids=["whole", "a line left half-sent"])
def test_a_listing_of_100000_folders_is_read_as_one_answer(tail, said, within):
    script = imap_answers(LIST=names(100_000) + tail)
    listed = "print('GOT', *(lambda got: (len(got), got[-1]))([f.name for f in c.list_folders() if f.name != 'INBOX']))"
    _, run, lines, seconds, text = against("imap", "scripted", listed, "c.noop()", script=script)
    assert said in run.stdout + text, run.describe()
    assert seconds < within, run.describe()


@pytest.mark.parametrize("value", ["abc", "0", "-5", "99999999999999999999"])
def test_a_message_size_limit_that_is_no_size_is_refused_before_connecting(email, monkeypatch, no_handle_leak, value):
    monkeypatch.setenv("ORVANE_STANDIN_MAX_MESSAGE_BYTES", value)
    with email.clients.pop3.Pop3Client("127.0.0.1", 1, "user", "secret", email.clients.SecurityOptions.NONE) as c:
        with pytest.raises(RuntimeError, match=re.escape(
                f"ORVANE_STANDIN_MAX_MESSAGE_BYTES is '{value}', which is no positive count of bytes")):
            c.get_message_count()


@pytest.mark.parametrize("protocol,first", [("smtp", SEND), ("pop3", "c.get_message_count()"),
                                            ("imap", "c.list_folders()")], ids=["smtp", "pop3", "imap"])
def test_a_silent_server_is_left_after_the_greeting_timeout(protocol, first):
    port, run, _, seconds, text = against(protocol, "silent", first, first, timeout=600_000,
                                          settings="; c.greeting_timeout = 1500")
    assert NO_GREETING.format(port=port) in text, run.describe()
    assert seconds < 6, run.describe()


def listing(lines, namespace='* NAMESPACE (("" "/")) NIL NIL\r\n', root=None):
    """A server's answers for a listing of these LIST lines: with NAMESPACE (its answer given), or without
    it, where the client learns the root from LIST "" "" (its lines given, else those of every LIST)."""
    capabilities = "IMAP4rev1" + (" NAMESPACE" if namespace is not None else "")
    script = {"GREETING": f"* OK [CAPABILITY {capabilities}] ready\r\n",
              "CAPABILITY": f"* CAPABILITY {capabilities}\r\n{{tag}} OK done\r\n",
              "LIST": lines + "{tag} OK done\r\n"}
    if namespace is not None:
        script["NAMESPACE"] = namespace + "{tag} OK done\r\n"
    if root is not None:
        script['LIST "" ""'] = root + "{tag} OK done\r\n"
    return script


def lines_of(*names):
    """LIST lines of these names, in this order."""
    return "".join(f'* LIST () "/" "{n}"\r\n' for n in names)


DEEP = "/".join(["d"] * 10_000)  # a folder 10,000 levels down, its levels above it not listed
LISTED = "print('GOT', __import__('json').dumps([f.name for f in c.list_folders()]))"
LISTINGS = [  # what the LIST lines are, the server's answers, what list_folders gives or says
    # A line that names the root (its empty name, or the delimiter alone) is passed over.
    ("an empty quoted name", listing('* LIST () "/" ""\r\n* LIST () "/" a\r\n'), ["INBOX", "a"]),
    ("an empty literal name", listing('* LIST () "/" {0}\r\n\r\n* LIST () "/" a\r\n'), ["INBOX", "a"]),
    ("the delimiter alone", listing('* LIST () "/" "/"\r\n* LIST () "/" a\r\n'), ["INBOX", "a"]),
    ("the delimiter twice", listing('* LIST () "/" "//"\r\n* LIST () "/" a\r\n'), ["INBOX", "a"]),
    ("a dot where the dot is the delimiter",
     listing('* LIST () "." "."\r\n* LIST () "." a\r\n', namespace='* NAMESPACE (("" ".")) NIL NIL\r\n'),
     ["INBOX", "a"]),
    ("an empty name without a delimiter", listing('* LIST () NIL ""\r\n* LIST () NIL a\r\n'), ["INBOX", "a"]),
    ("the root line first, without NAMESPACE",
     listing('* LIST (\\Noselect) "/" ""\r\n* LIST () "/" a\r\n', namespace=None), ["INBOX", "a"]),
    # A name that reads as its own parent, or as the parent of its parent, is given once.
    ("a name ending in its delimiter", listing('* LIST () "/" "a/"\r\n* LIST () "/" a\r\n'), ["INBOX", "a"]),
    ("a name and its parent under two delimiters",
     listing('* LIST () "/" "a.b/a"\r\n* LIST () "." "a.b/a.a"\r\n* LIST () "." "a.b/a"\r\n'),
     ["INBOX", "a.b/a", "a.b/a.a"]),
    ("a folder listed 1,000 times", listing('* LIST () "/" a\r\n' * 1000), ["INBOX", "a"]),
    ("10,000 levels in one name", listing(f'* LIST () "/" "{DEEP}"\r\n'), ["INBOX", DEEP]),
    ("NUL and CR in literal names", listing('* LIST () "/" {3}\r\na\0b\r\n* LIST () "/" {3}\r\na\rb\r\n'),
     ["INBOX", "a\0b", "a\rb"]),
    # The folders come as the tree is walked, each level in the listing's order, whatever order the lines are in.
    ("the walk's own order", listing(lines_of("a", "a/x", "a/x/1", "b", "b/z")),
     ["INBOX", "a", "a/x", "a/x/1", "b", "b/z"]),
    ("a child before its parent", listing(lines_of("b/x", "a", "b")), ["INBOX", "a", "b", "b/x"]),
    ("a sibling between a parent and its child", listing(lines_of("a", "b", "a/y")), ["INBOX", "a", "a/y", "b"]),
    ("a name again after another", listing(lines_of("a", "b", "a")), ["INBOX", "a", "b"]),
    # Without NAMESPACE and without a root line the folders' delimiter is unknown: the listing is refused.
    ("no NAMESPACE and no root line", listing('* LIST () "/" INBOX\r\n* LIST () "/" a\r\n', namespace=None, root=""),
     "ImapException): The server names no personal namespace, so the hierarchy delimiter of its folders is "
     "unknown: it offers no NAMESPACE, and its answer to LIST \"\" \"\" has no line for the root"),
]


@pytest.mark.parametrize("what,script,expected", LISTINGS, ids=[c[0] for c in LISTINGS])
def test_no_listing_a_server_sends_makes_the_folder_tree_loop_or_grow(what, script, expected):
    _, run, lines, seconds, text = against("imap", "scripted", LISTED, "c.noop()", script=script)
    got = [json.loads(line[len("GOT "):]) for line in run.stdout.splitlines() if line.startswith("GOT ")]
    if isinstance(expected, str):
        assert expected in text and not got, run.describe()
    else:
        assert got == [expected], run.describe()
    assert seconds < 60 and run.peak_rss < 512 * MiB, run.describe()


def pop3_batch(heads, listed=None, messages=None):
    """A POP3 server that takes commands in a row (PIPELINING) and holds these heads' messages (each TOP and
    RETR answered by its number, "TOP 2 0" given its own reply where `heads` maps it), listed at their sizes
    or at those given."""
    bodies = messages or {n: head + "\r\nbody\r\n" for n, head in heads.items()}
    sizes = listed or {n: len(m) for n, m in bodies.items()}
    count = len(sizes)
    script = {"CAPA": "+OK\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n",
              "STAT": f"+OK {count} {sum(sizes.values())}\r\n",
              "LIST": "+OK\r\n" + "".join(f"{n} {size}\r\n" for n, size in sizes.items()) + ".\r\n",
              "UIDL": "+OK\r\n" + "".join(f"{n} u{n}\r\n" for n in sizes) + ".\r\n"}
    for n, head in heads.items():
        script[f"TOP {n} 0"] = head if head.startswith(("+OK", "-ERR")) else "+OK\r\n" + head + "\r\n.\r\n"
        script[f"RETR {n}"] = "+OK\r\n" + bodies[n] + ".\r\n"
    return script


def subjects_of(n):
    return {i: f"Subject: m{i}\r\n" for i in range(1, n + 1)}


BIG_HEAD = "Subject: big\r\n" + "".join(f"X-F{i:05d}: {'x' * 990}\r\n" for i in range(6 * 1024))  # 6 MiB, fields of 1 KB
LONG_LINE = "Subject: long\r\nX-Long: " + "x" * 10**7 + "\r\n"
LISTED_SUBJECTS = "print('GOT', [i.subject for i in c.list_messages()])"
BATCH_LIMIT = {"ORVANE_STANDIN_MAX_MESSAGE_BYTES": str(8 * MiB)}
POP3_BATCHES = [  # what the server does, its answers, the call, what it gives or says, the environment
    # No client can tell replies given out of their order: each is taken for the command in its place, and
    # the session stays in step.
    ("replies out of order", pop3_batch({1: "Subject: m3\r\n", 2: "Subject: m2\r\n", 3: "Subject: m1\r\n"}),
     f"({LISTED_SUBJECTS}, print('COUNT', c.get_message_count()))", "GOT ['m3', 'm2', 'm1']\nCOUNT 3", None),
    # A reply that stops short of its end takes the next ones for its own, and the last is never answered.
    ("a reply short of its end", pop3_batch({**subjects_of(3), 2: "+OK\r\nSubject: m2\r\n"}), LISTED_SUBJECTS,
     "TOP failed: Connection timed out", None),
    # A head with a field past the field limit is listed without its fields, as a fetch refuses it.
    ("a line of 10^7 characters", pop3_batch({**subjects_of(3), 2: LONG_LINE}),
     f"({LISTED_SUBJECTS}, c.fetch_message(2))",
     ["GOT ['m1', None, 'm3']", "The message 2 could not be read: the header field 'X-Long' is longer than 1048576 "
      "bytes, the most this reader takes"], None),
    ("a line of 10^7 characters past the message limit", pop3_batch({**subjects_of(3), 2: LONG_LINE}),
     LISTED_SUBJECTS, "the server sent a reply of more than 8,388,608 bytes (the message size limit", BATCH_LIMIT),
    # A batch holds what one reply at the limit would, the heads listed and the messages fetched.
    ("32 heads of 6 MiB", pop3_batch({i: BIG_HEAD for i in range(1, 33)}),
     "print('GOT', len(c.list_messages()))", "GOT 32", BATCH_LIMIT),
    ("32 heads of 6 MiB, listed at 100 bytes", pop3_batch({i: BIG_HEAD for i in range(1, 33)},
                                                           listed={i: 100 for i in range(1, 33)}),
     "c.list_messages()", "the server sent more than 8,388,608 bytes in its replies to commands sent together, "
     "for messages it had listed at no more than 4,194,304 bytes together", BATCH_LIMIT),
]


@pytest.mark.parametrize("what,script,call,said,env", POP3_BATCHES, ids=[c[0] for c in POP3_BATCHES])
def test_a_pipelined_pop3_batch_is_bounded_as_one_reply(what, script, call, said, env):
    _, run, lines, seconds, text = against("pop3", "scripted", call, "c.noop()", script=script, env=env)
    for words in [said] if isinstance(said, str) else said:
        assert words in run.stdout + text, run.describe()
    assert seconds < 60 and run.peak_rss < 256 * MiB, run.describe()
    assert re.fullmatch(r"[\d.]+ ok", lines["SECOND"]), run.describe()


ONE, TWO = (f"From: a@example.test\r\nSubject: {s}\r\n\r\nx\r\n" for s in ("one", "two"))
SAME_ID = {"STAT": f"+OK 2 {len(ONE) + len(TWO)}\r\n", "LIST": f"+OK\r\n1 {len(ONE)}\r\n2 {len(TWO)}\r\n.\r\n",
           "UIDL": "+OK\r\n1 same\r\n2 same\r\n.\r\n", "RETR 1": f"+OK\r\n{ONE}.\r\n", "RETR 2": f"+OK\r\n{TWO}.\r\n"}
TWICE = "The server gives the unique id same to both the messages 1 and 2 (UIDL), though a unique id names one message"


# A unique id names one message of a mailbox: a listing that gives one to two messages is refused naming it, and
# nothing is done by that id, which might be either; by number each message is still reached, in the same session.
@pytest.mark.parametrize("call", ["c.list_messages()", "c.delete_message('same')", "c.fetch_message('same')",
                                  "c.get_message_info('same')", "c.list_messages(['same'])"])
def test_a_pop3_listing_that_gives_two_messages_one_unique_id_is_refused(call):
    first = (f"(print('REFUSED', refused(lambda: {call})), "
             "print('AFTER', c.get_message_count(), c.fetch_message(1).subject, c.fetch_message(2).subject))")
    _, run, lines, seconds, text = against("pop3", "scripted", first, "c.noop()", script=SAME_ID)
    assert f"REFUSED Proxy error(Orvane.Email.Pop3Exception): {TWICE}" in run.stdout, run.describe()
    assert "AFTER 2 one two" in run.stdout, run.describe()
