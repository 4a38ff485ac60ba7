"""Readers over hostile sources: endless devices, pipes a writer keeps open, huge sparse files and
endless streams. Each reader looks at what it needs, or refuses within a bound that it names; each
case runs in a child watched for time and memory."""
import os
import subprocess

import pytest

from bounded_child import BIG_MEMORY, GiB, MiB, assert_clear_refusal, run_bounded

# The child prints "@@ <answer> <seconds>" for the call it times.
DETECT = r"""
import time, orvane.email as e
t = time.monotonic()
found = e.tools.FileFormatUtil.detect_file_format({path!r}).file_format_type
print("@@", found.name, round(time.monotonic() - t, 2))
"""

HEAD = b"From: a@example.test\r\nSubject: s\r\n\r\nx\r\n"


@pytest.fixture
def held_fifo(tmp_path):
    """A pipe whose writer sends a message head and keeps it open."""
    path = tmp_path / "pipe"
    os.mkfifo(path)
    writer = subprocess.Popen(["sh", "-c", 'exec 3>"$1"; printf "$2" >&3; sleep 60', "sh", str(path),
                               HEAD.decode().replace("\r\n", "\\r\\n")], start_new_session=True)
    yield str(path)
    writer.kill()
    writer.wait(timeout=10)


@pytest.fixture
def sparse_3gib(tmp_path):
    path = tmp_path / "big.eml"
    with open(path, "wb") as f:
        f.write(HEAD)
        f.truncate(3 * GiB)
    return str(path)


@pytest.mark.parametrize("source,expected", [
    ("/dev/zero", "UNKNOWN"),
    ("held_fifo", "EML"),
    ("sparse_3gib", "EML"),
])
def test_detection_by_path_reads_only_the_head(request, source, expected):
    path = request.getfixturevalue(source) if not source.startswith("/") else source
    run = run_bounded(DETECT.format(path=path), seconds=30, memory=1 * GiB)
    assert run.returncode == 0 and "@@" in run.stdout, run.describe()
    found, seconds = run.stdout.split("@@")[1].split()
    assert found == expected and float(seconds) < 1, run.describe()


# A stream that never ends: a head, then one pattern for ever; it counts what was read of it.
ENDLESS = r"""
import io, orvane.email as e
class Endless(io.RawIOBase):
    def __init__(self, head, pattern):
        self.head, self.pattern, self.read_bytes = head, pattern * (65536 // len(pattern) + 1), 0
    def readable(self):
        return True
    def readinto(self, b):
        data = self.head[:len(b)] or self.pattern[:len(b)]
        self.head = self.head[len(data):]
        b[:len(data)] = data
        self.read_bytes += len(data)
        return len(data)
source = Endless({head!r}, {pattern!r})
pst = e.storage.pst
try:
    {call}
    print("@@ read whole")
except RuntimeError as x:
    print("@@ refused after", source.read_bytes, "bytes:", x)
"""

FROM_PATH = r"""
import orvane.email as e
try:
    {call}
except RuntimeError as x:
    print("@@ refused:", x)
"""

MAIL = "e.MailMessage.load(io.BufferedReader(source))"
VALIDATE = "e.MailMessage.validate_message(io.BufferedReader(source))"
LIMIT = {"ORVANE_STANDIN_MAX_MESSAGE_BYTES": str(4 * MiB)}


@pytest.mark.parametrize("head,pattern,call,words,set", [
    (b"", b"\0", "pst.PersonalStorage.from_stream(io.BufferedReader(source))", ["lacks its signature"], None),
    (b"", b"\0", "e.mapi.MapiMessage.load(io.BufferedReader(source))", ["lacks its signature"], None),
    (b"", b"a", MAIL, ["a line where a header is read is longer than 1048576 bytes"], None),
    (b"From: a@example.test\r\nX-Long: ", b"a", MAIL, ["the header field 'X-Long' is longer than 1048576"], None),
    (b"From: a@example.test\r\nX-Long: a", b"\r\n a", MAIL, ["the header field 'X-Long' is longer than 1048576"], None),
    (b"From: a@example.test\r\nSubject: ", b" ", MAIL, ["the header field 'Subject' is longer than 1048576"], None),
    (b"From: a@example.test\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", b"--b\r\n\r\nx\r\n", MAIL,
     ["the message has more than 100000 MIME parts"], None),
    (b"From: a@example.test\r\n\r\n", b"body\r\n", MAIL,
     ["the message is longer than 4194304 bytes", "ORVANE_STANDIN_MAX_MESSAGE_BYTES"], LIMIT),
    (b"From: a@example.test\r\n\r\n", b"x", MAIL, ["the message is longer than 4194304 bytes"], LIMIT),
    (b"", b"a", "e.MailMessage.load(io.BufferedReader(source), e.EmlLoadOptions())",
     ["a line where a header is read is longer than 1048576 bytes"], None),
    (b"", b"\0", "e.mapi.MapiMessage.load(io.BufferedReader(source), e.MsgLoadOptions())", ["lacks its signature"], None),
    (b"", b"a", VALIDATE, ["a line where a header is read is longer than 1048576 bytes"], None),
    (b"From: a@example.test\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", b"--b\r\n\r\nx\r\n", VALIDATE,
     ["the message has more than 100000 MIME parts"], None),
    (b"From: a@example.test\r\n\r\n", b"body\r\n", VALIDATE, ["the message is longer than 4194304 bytes"], LIMIT),
    (b"\x89OVBAG\r\n\x01\x00\x00\x00" + (1 << 40).to_bytes(8, "little"), b"\0",
     "e.mapi.MapiMessage.load(io.BufferedReader(source))", ["the message container is longer than 1073741824 bytes"], None),
    # lines that end in CR alone
    (b"From: a@example.test\rX-Long: ", b"a", MAIL, ["a line where a header is read is longer than 1048576 bytes"], None),
    (b"From: a@example.test\r\r", b"body\r", MAIL, ["the message is longer than 4194304 bytes"], LIMIT),
], ids=["store-zeros", "msg-zeros", "mime-one-endless-line", "mime-endless-field", "mime-endless-folds",
        "mime-endless-blanks", "mime-endless-parts", "mime-endless-body", "mime-endless-body-line",
        "mime-with-options", "msg-with-options", "validate-one-endless-line", "validate-endless-parts",
        "validate-endless-body", "msg-claiming-a-terabyte", "cr-lines-endless-field", "cr-lines-endless-body"])
def test_an_endless_stream_is_refused_within_a_bound(head, pattern, call, words, set):
    run = run_bounded(ENDLESS.format(head=head, pattern=pattern, call=call), seconds=60, memory=1 * GiB, set=set)
    assert_clear_refusal(run, "@@ refused after", *words)
    assert int(run.stdout.split("refused after")[1].split()[0]) <= 16 * MiB, run.describe()


@pytest.mark.parametrize("call,words", [
    ('e.MailMessage.load("/dev/zero")', ["a line where a header is read is longer than 1048576 bytes"]),
    ('e.mapi.MapiMessage.load("/dev/zero")', ["lacks its signature"]),
    ("e.MailMessage.load(PATH)", ["the message is longer than 1073741824 bytes"]),
    ("e.MailMessage.load(open(PATH, 'rb'))", ["the message is longer than 1073741824 bytes"]),
    ('e.MailMessage.validate_message("/dev/zero")', ["a line where a header is read is longer than 1048576 bytes"]),
    ("e.MailMessage.validate_message(PATH)", ["the message is longer than 1073741824 bytes"]),
    ("e.MailMessage.validate_message(open(PATH, 'rb'))", ["the message is longer than 1073741824 bytes"]),
])
def test_an_endless_or_huge_file_is_refused(sparse_3gib, call, words):
    run = run_bounded(FROM_PATH.format(call=call.replace("PATH", repr(sparse_3gib))), seconds=60, memory=1 * GiB)
    assert_clear_refusal(run, "@@ refused:", *words)


def test_the_message_limit_is_read_at_each_load():
    code = FROM_PATH.format(call="""import io, os
    data = b"Subject: s\\r\\n\\r\\n" + b"x" * 100
    assert e.MailMessage.load(io.BytesIO(data)).body.startswith("x")
    os.environ["ORVANE_STANDIN_MAX_MESSAGE_BYTES"] = "100"
    e.MailMessage.load(io.BytesIO(data))""")
    assert_clear_refusal(run_bounded(code, seconds=60, memory=1 * GiB), "@@ refused:", "longer than 100 bytes")


@pytest.mark.parametrize("value", ["", "0", "-1", "1e6", "lots"])
def test_a_message_limit_that_is_no_count_is_refused(value):
    run = run_bounded(FROM_PATH.format(call='import io; e.MailMessage.load(io.BytesIO(b"Subject: s\\r\\n\\r\\nx"))'),
                      seconds=60, memory=1 * GiB, set={"ORVANE_STANDIN_MAX_MESSAGE_BYTES": value})
    assert_clear_refusal(run, "@@ refused:", f"ORVANE_STANDIN_MAX_MESSAGE_BYTES is '{value}'")


# A message container built by the child: a message whose tables or properties are as many as asked.
ROWS = r"""
import io, struct, sys, time
sys.path.insert(0, {tests!r})
import container_files as cf, orvane.email as e
def rows(table, kind, n, props=None):
    return cf.one_tree_file(cf.bag("message", {{cf.SUBJECT: "rows", **(props or {{}})}}, [(table, [cf.bag(kind)] * n)]))
def flags(n):  # n boolean properties of distinct tags
    return {{0x80000000 + i * 0x10000 + 0xB: True for i in range(n)}}
def named(n):  # a message mapping one named property n times over
    entry = bytes(16) + b"\x00" + struct.pack("<qq", 0x8100, 0x8000000B)
    return cf.one_tree_file(cf.text("message") + struct.pack("<ii", 0, n) + entry * n + struct.pack("<i", 0))
def bools(n):  # a message of n boolean properties of distinct 32-bit tags, built without a dict of them
    body = bytearray(cf.text("message") + struct.pack("<i", n))
    for i in range(n):
        body += struct.pack("<qBB", 0x00010000 + i * 16 + 0xB, cf.BOOLEAN, 1)
    return cf.one_tree_file(bytes(body + struct.pack("<ii", 0, 0)))
data = {build}
del cf
t = time.monotonic()
try:
    m = e.mapi.MapiMessage.load(io.BytesIO(data))
    print("@@ loaded", len(m.recipients), len(m.attachments), len(m.properties.keys), round(time.monotonic() - t, 1))
    {then}
except RuntimeError as x:
    print("@@ refused:", x)
"""


@pytest.mark.parametrize("build,then,words,memory,big", [
    ('rows("recipients", "recipient", 100001)', "", ["more than 100000 recipients", "the most this library reads"],
     1 * GiB, False),
    ('rows("attachments", "attachment", 100001)', "", ["more than 100000 attachments"], 1 * GiB, False),
    ('rows("recipients", "recipient", 1, flags(1000001))', "", ["more than 1000000 properties"], 1 * GiB, False),
    ("cf.one_tree_file(cf.bag('message', {}, [('recipients', [cf.bag('recipient', flags(100000))] * 11)]))", "",
     ["more than 1000000 properties"], 1 * GiB, False),
    ('rows("recipients", "recipient", 100000)',
     'm.recipients.add("one@example.test", "One", e.mapi.MapiRecipientType.TO); m.save(io.BytesIO())',
     ["@@ loaded 100000 0", "more than 100000 recipients, more than a message file holds"], 1 * GiB, False),
    ("named(32768)", "", ["@@ loaded 0 0 0"], 1 * GiB, False),
    ("named(32769)", "", ["a message maps 32769 named properties, more than the 32768 an item may map"], 1 * GiB, False),
    ("named(10 ** 6)", "", ["maps 1000000 named properties"], 1 * GiB, False),
    ('rows("recipients", "recipient", 5 * 10 ** 6)', "", ["more than 100000 recipients"], 1 * GiB, True),
], ids=["recipients-1e5+1", "attachments-1e5+1", "properties-1e6+1", "properties-spread", "recipients-1e5-then-one",
        "named-32768", "named-32769", "named-1e6", "recipients-5e6"])
def test_message_tables_are_capped(build, then, words, memory, big):
    if big and not BIG_MEMORY:
        pytest.skip("a case of gigabytes: ORVANE_BIG_MEMORY_TESTS=1")
    run = run_bounded(ROWS.format(tests=os.path.dirname(__file__), build=build, then=then), seconds=60, memory=memory)
    assert_clear_refusal(run, *words)


# What a loaded table costs is a small multiple of its bytes in the file: 10^5 empty rows are 2.2 MB,
# 10^6 properties 10 MB; the child alone, the runtime started, peaks at about 60 MiB.
@pytest.mark.parametrize("build,words", [
    ('rows("recipients", "recipient", 100000)', "@@ loaded 100000 0 1"),
    ('rows("attachments", "attachment", 100000)', "@@ loaded 0 100000 1"),
    ("bools(1000000)", "@@ loaded 0 0 1000000"),
], ids=["recipients-1e5", "attachments-1e5", "properties-1e6"])
def test_message_tables_load_compactly(build, words):
    run = run_bounded(ROWS.format(tests=os.path.dirname(__file__), build=build, then=""), seconds=60, memory=160 * MiB)
    assert words in run.stdout and not run.killed_for, run.describe()
