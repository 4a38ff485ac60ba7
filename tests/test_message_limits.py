"""Hostile message files load in bounded time and memory, each in a child interpreter: beyond the
reader's limits they are refused with an error that names the limit, within them they load whole.
The input is built by the child; the largest cases run only with ORVANE_BIG_MEMORY_TESTS=1."""
import io

import pytest

from bounded_child import BIG_MEMORY, GiB, MiB, assert_clear_refusal, run_bounded

LOAD = r"""
import io, os, tempfile, orvane.email as e
{build}
try:
    m = e.MailMessage.load(data) if isinstance(data, str) else e.MailMessage.load(io.BytesIO(data))
    print("loaded", len(m.to), len(m.attachments), [len(a.content_stream.read()) for a in m.attachments[:1]])
except RuntimeError as x:
    print("refused:", x)
"""

# A file of a base64 attachment of n MiB, written in blocks so that the child holds none of it.
BIG_ATTACHMENT = r"""
import base64
n = {mib}
data = tempfile.mktemp()
block = (bytes(range(256)) * 3 * 19)
line = base64.encodebytes(block).replace(b"\n", b"\r\n")
with open(data, "wb") as f:
    f.write(b"From: a@example.test\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            b"Content-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n")
    for _ in range(n * (1 << 20) // len(block)):
        f.write(line)
    f.write(b"--b--\r\n")
"""

CASES = [
    # (id, build, seconds, memory, words the child prints, big)
    ("header-8MiB", 'data = b"From: a@example.test\\r\\nSubject: " + b"a" * (8 << 20) + b"\\r\\n\\r\\nbody\\r\\n"',
     20, 1 * GiB, ["refused:", "the header field 'Subject' is longer than 1048576 bytes"], False),
    ("header-100MiB", 'data = b"From: a@example.test\\r\\nX-Long: " + b"a" * (100 << 20) + b"\\r\\n\\r\\nbody\\r\\n"',
     60, 3 * GiB, ["refused:", "the header field 'X-Long' is longer than 1048576 bytes"], False),
    ("folded-header-in-a-part",
     'data = (b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=\\"b b\\"\\r\\n\\r\\n--b b\\r\\n"'
     ' b"Content-Type: text/plain;" + b"\\r\\n x=1;" * 300000 + b"\\r\\n\\r\\nx\\r\\n--b b--\\r\\n")',
     20, 1 * GiB, ["refused:", "the header field 'Content-Type' is longer than 1048576 bytes"], False),
    ("header-of-an-attached-message",
     'data = (b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=b\\r\\n\\r\\n--b\\r\\n"'
     ' b"Content-Type: message/rfc822\\r\\n\\r\\nFrom: c@example.test\\r\\nSubject: " + b"s" * (2 << 20)'
     ' + b"\\r\\n\\r\\ninner\\r\\n--b--\\r\\n")',
     20, 1 * GiB, ["refused:", "the header field 'Subject' is longer than 1048576 bytes"], False),
    ("million-parts", 'data = b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=b\\r\\n\\r\\n"'
     ' + b"--b\\r\\n\\r\\nx\\r\\n" * 10**6 + b"--b--\\r\\n"',
     20, 1 * GiB, ["refused:", "the message has more than 100000 MIME parts"], False),
    # A quoted boundary's backslash stands for the character after it.
    ("million-parts-quoted-boundary",
     'data = b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=\\"b\\\\\\\\c\\"\\r\\n\\r\\n"'
     ' + b"--b\\\\c\\r\\n\\r\\nx\\r\\n" * 10**6 + b"--b\\\\c--\\r\\n"',
     20, 1 * GiB, ["refused:", "the message has more than 100000 MIME parts"], False),
    ("million-recipients-one-field", 'data = b"From: a@example.test\\r\\nTo: a0@example.test"'
     ' + b",\\r\\n u@example.test" * 10**6 + b"\\r\\n\\r\\nx\\r\\n"',
     20, 1 * GiB, ["refused:", "the header field 'To' holds more than 10000 addresses"], False),
    ("million-recipients-many-fields", 'data = b"From: a@example.test\\r\\n" + (b"To: a0@example.test"'
     ' + b",\\r\\n u@example.test" * 999 + b"\\r\\n") * 1000 + b"\\r\\nx\\r\\n"',
     60, 2 * GiB, ["loaded 1000000 0"], False),
    ("many-parts-within-the-limit", 'data = b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=b\\r\\n\\r\\n"'
     ' + b"--b\\r\\n\\r\\nx\\r\\n" * 50000 + b"--b--\\r\\n"',
     60, 1 * GiB, ["loaded 0 49999"], False),
    # One copy of the file and about two of the decoded content, not eight.
    ("base64-50MiB", BIG_ATTACHMENT.format(mib=50), 60, 400 * MiB, ["loaded 0 1 [52414464]"], False),
    ("base64-500MiB", BIG_ATTACHMENT.format(mib=500), 120, 3 * GiB, ["loaded 0 1 [524275968]"], True),
]


@pytest.mark.parametrize("build,seconds,memory,words,big", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_hostile_message_loads_in_bounded_time_and_memory(build, seconds, memory, words, big):
    if big and not BIG_MEMORY:
        pytest.skip("a case of gigabytes: ORVANE_BIG_MEMORY_TESTS=1")
    run = run_bounded(LOAD.format(build=build), seconds, memory)
    assert_clear_refusal(run, *words)
    assert run.returncode == 0, run.describe()


# The file and one copy of the decoded content, read from the file as a reader would: no Python copy.
HELD = r"""
import os, tempfile, orvane.email as e
{build}
m = e.MailMessage.load(data)
os.remove(data)
print("held", m.attachments[0].content_stream.seek(0, 2))
"""


@pytest.mark.parametrize("mib,memory,big", [(100, 350 * MiB, False), (500, 1536 * MiB, True)],
                         ids=["base64-100MiB", "base64-500MiB"])
def test_a_large_attachment_is_held_once(mib, memory, big):
    if big and not BIG_MEMORY:
        pytest.skip("a case of gigabytes: ORVANE_BIG_MEMORY_TESTS=1")
    run = run_bounded(HELD.format(build=BIG_ATTACHMENT.format(mib=mib)), 120, memory)
    assert_clear_refusal(run, f"held {(mib << 20) // 14592 * 14592}")
    assert run.returncode == 0, run.describe()


# A loaded attachment costs its bytes in the file until its content is asked for; a save of the
# unchanged message writes those bytes and decodes nothing. Sizes in MiB, from the child's size
# before the load: the file's bytes, then the peaks after the load, the save and a read of the content.
LAZY = r"""
import hashlib, io, os, tempfile, orvane.email as e
{build}
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) >> 10 for line in f if line.startswith(field + ":"))
def digest(path):  # of the body: the head of a saved message gains fields this one lacks
    h = hashlib.sha256()
    with open(path, "rb") as f:
        head = f.read(1 << 16)
        h.update(head[head.index(b"\r\n\r\n"):])
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()
e.MailMessage.load(io.BytesIO(b"Subject: s\r\n\r\nx"))  # the runtime and the reader warmed up
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
m = e.MailMessage.load(data)
loaded = status("VmHWM") - before
saved = data + ".saved"
m.save(saved)
same, after_save = digest(saved) == digest(data), status("VmHWM") - before
held = m.attachments[0].content_stream.seek(0, 2)
print("@@", os.path.getsize(data) >> 20, loaded, after_save, status("VmHWM") - before, same, held)
"""


@pytest.mark.parametrize("mib,big", [(64, False), (500, True)], ids=["base64-64MiB", "base64-500MiB"])
def test_a_large_attachment_is_decoded_when_asked_for_and_saved_as_read(mib, big):
    if big and not BIG_MEMORY:
        pytest.skip("a case of gigabytes: ORVANE_BIG_MEMORY_TESTS=1")
    run = run_bounded(LAZY.format(build=BIG_ATTACHMENT.format(mib=mib)), 120, 3 * GiB)
    assert run.returncode == 0 and "@@" in run.stdout, run.describe()
    file, loaded, after_save, after_read, same, held = run.stdout.split("@@")[1].split()
    file, loaded, after_save, after_read = int(file), int(loaded), int(after_save), int(after_read)
    assert same == "True" and int(held) == (mib << 20) // 14592 * 14592, run.describe()
    assert loaded < file + mib // 2 and after_save < file + mib // 2, run.describe()  # no decoded copy yet
    assert after_read < file + mib * 3 // 2, run.describe()  # one decoded copy


# The limits do not depend on how the data arrives: whole, from a file, or in reads that end anywhere.
ALIKE = r"""
import io, os, tempfile, orvane.email as e
class Pieces(io.RawIOBase):
    def __init__(self, data, size):
        self.data, self.size = data, size
    def readable(self):
        return True
    def readinto(self, b):
        n = min(len(b), self.size, len(self.data))
        b[:n], self.data = self.data[:n], self.data[n:]
        return n
def outcome(load):
    try:
        m = load()
        return "loaded %d %d" % (len(m.subject or ""), len(m.body))
    except RuntimeError as x:
        return "refused " + str(x).split("): ")[-1]
F = 1 << 20
head = b"From: a@example.test\r\n"
cases = {
    "field-at-limit": head + b"X-Long:" + b"a" * (F - 9) + b"\r\n\r\nbody",
    "field-past-limit": head + b"X-Long:" + b"a" * (F - 8) + b"\r\n\r\nbody",
    "folded-past-limit": head + b"Subject: s" + b"\r\n a" * (F // 4) + b"\r\n\r\nbody",
    "blank-name-past-limit": head + b"X" + b" " * (F // 2) + b":" + b"v" * (F // 2) + b"\r\n\r\nbody",
    "line-at-limit": b"a" * F + b"\r\nbody",
    "line-past-limit": b"a" * (F + 1) + b"\r\nbody",
    "line-past-limit-at-end": b"a" * (F + 1),
    "body-line": head + b"\r\n" + b"b" * (3 * F),
}
path = tempfile.mktemp()
for name, data in cases.items():
    with open(path, "wb") as f:
        f.write(data)
    seen = {outcome(lambda: e.MailMessage.load(io.BytesIO(data))), outcome(lambda: e.MailMessage.load(path)),
            outcome(lambda: e.MailMessage.load(io.BufferedReader(Pieces(data, 4093), 7919)))}
    print("@@", name, " | ".join(sorted(seen)))
os.remove(path)
"""


def test_the_limits_do_not_depend_on_how_the_data_arrives():
    run = run_bounded(ALIKE, 120, 2 * GiB)
    assert run.returncode == 0, run.describe()
    found = dict(line[3:].split(" ", 1) for line in run.stdout.splitlines() if line.startswith("@@ "))
    assert found == {
        "field-at-limit": "loaded 0 4",
        "field-past-limit": "refused the header field 'X-Long' is longer than 1048576 bytes, the most this reader takes",
        "folded-past-limit": "refused the header field 'Subject' is longer than 1048576 bytes, the most this reader takes",
        "blank-name-past-limit": "refused the header field 'X' is longer than 1048576 bytes, the most this reader takes",
        "line-at-limit": f"loaded 0 {(1 << 20) + 6}",
        "line-past-limit": "refused a line where a header is read is longer than 1048576 bytes, the most a header field takes",
        "line-past-limit-at-end": "refused a line where a header is read is longer than 1048576 bytes, the most a header field takes",
        "body-line": f"loaded 0 {3 << 20}",
    }, run.describe()


# The message limit holds to the byte whatever the data arrives by, a stream that cannot seek too
# (whose first buffer is larger than a small limit).
AT_THE_LIMIT = ALIKE.split("F = 1 << 20")[0] + r"""
path = tempfile.mktemp()
for most in (4096, 70000):
    os.environ["ORVANE_STANDIN_MAX_MESSAGE_BYTES"] = str(most)
    for past in (0, 1):
        data = b"From: a@example.test\r\n\r\n"
        data += b"x" * (most + past - len(data))
        with open(path, "wb") as f:
            f.write(data)
        seen = {outcome(lambda: e.MailMessage.load(io.BytesIO(data))), outcome(lambda: e.MailMessage.load(path)),
                outcome(lambda: e.MailMessage.load(io.BufferedReader(Pieces(data, 4093), 7919))),
                outcome(lambda: e.MailMessage.load(io.BufferedReader(Pieces(data, 1 << 20))))}
        print("@@", most, past, " | ".join(sorted(seen)))
os.remove(path)
"""


def test_the_message_limit_holds_to_the_byte_for_every_kind_of_stream():
    run = run_bounded(AT_THE_LIMIT, 60, 1 * GiB)
    assert run.returncode == 0, run.describe()
    found = [line[3:] for line in run.stdout.splitlines() if line.startswith("@@ ")]
    refused = "refused the message is longer than {} bytes, the most this reader takes (the variable " \
              "ORVANE_STANDIN_MAX_MESSAGE_BYTES sets it)"
    assert found == ["4096 0 loaded 0 4072", f"4096 1 {refused.format(4096)}",
                     "70000 0 loaded 0 69976", f"70000 1 {refused.format(70000)}"], run.describe()


# A content type's boundary in its spellings: the head of the part after it is read within the field
# limits (10,001 addresses are refused); where no boundary is named, those lines are the body's.
ADDRESSES = "To: " + ", ".join(f"u{i}@example.test" for i in range(10_001))
BOUNDARY_SPELLINGS = [
    ("token", "multipart/mixed; boundary=b1", True),
    ("quoted", 'multipart/mixed; boundary="b1"', True),
    ("upper-case-and-blanks", 'multipart/mixed;\tBOUNDARY = "b1"', True),
    ("escaped", r'multipart/mixed; boundary="b\1"', True),
    ("after-a-parameter", "multipart/mixed; charset=x; boundary=b1", True),
    ("another-name", "multipart/mixed; xboundary=b1", False),
    ("none", "text/plain; charset=utf-8", False),
]


@pytest.mark.parametrize("content_type,refused", [c[1:] for c in BOUNDARY_SPELLINGS], ids=[c[0] for c in BOUNDARY_SPELLINGS])
def test_the_head_of_a_part_after_the_boundary_is_read_within_the_limits(email, content_type, refused):
    data = (f"From: a@example.test\r\nContent-Type: {content_type}\r\n\r\n--b1\r\n{ADDRESSES}\r\n\r\nx\r\n"
            "--b1--\r\n").encode("ascii")
    if refused:
        with pytest.raises(RuntimeError, match="the header field 'To' holds more than 10000 addresses"):
            email.MailMessage.load(io.BytesIO(data))
    else:
        assert email.MailMessage.load(io.BytesIO(data)).from_address.address == "a@example.test"
