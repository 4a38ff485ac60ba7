"""Hostile message files load in bounded time and memory, each in a child interpreter: beyond the
reader's limits they are refused with an error that names the limit, within them they load whole.
The input is built by the child; the largest cases run only with ORVANE_BIG_MEMORY_TESTS=1."""
import concurrent.futures
import io

import pytest

from bounded_child import BIG_MEMORY, GiB, MiB, assert_clear_refusal, run_bounded
from conftest import ROOT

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
    # Its transfer encoding read past a comment: the attached message's head is a head.
    ("header-of-an-attached-message-encoding-commented",
     'data = (b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=b\\r\\n\\r\\n--b\\r\\n"'
     ' b"Content-Type: message/rfc822\\r\\nContent-Transfer-Encoding: 7bit (plain)\\r\\n\\r\\n"'
     ' b"From: c@example.test\\r\\nSubject: " + b"s" * (2 << 20) + b"\\r\\n\\r\\ninner\\r\\n--b--\\r\\n")',
     20, 1 * GiB, ["refused:", "the header field 'Subject' is longer than 1048576 bytes"], False),
    ("million-parts", 'data = b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=b\\r\\n\\r\\n"'
     ' + b"--b\\r\\n\\r\\nx\\r\\n" * 10**6 + b"--b--\\r\\n"',
     20, 1 * GiB, ["refused:", "the message has more than 100000 MIME parts"], False),
    # A quoted boundary's backslash stands for the character after it.
    ("million-parts-quoted-boundary",
     'data = b"From: a@example.test\\r\\nContent-Type: multipart/mixed; boundary=\\"b\\\\\\\\c\\"\\r\\n\\r\\n"'
     ' + b"--b\\\\c\\r\\n\\r\\nx\\r\\n" * 10**6 + b"--b\\\\c--\\r\\n"',
     20, 1 * GiB, ["refused:", "the message has more than 100000 MIME parts"], False),
    # A boundary past a comment, in RFC 2231's form or ending in a blank: its parts counted as the parse takes them.
    *[("parts-boundary-" + name, 'data = b"From: a@example.test\\r\\nContent-Type: multipart/mixed; ' + field +
       '\\r\\n\\r\\n" + b"--b\\r\\n\\r\\nx\\r\\n" * 200000 + b"--b--\\r\\n"',
       20, 1 * GiB, ["refused:", "the message has more than 100000 MIME parts"], False)
      for name, field in [("comment", "boundary=b(c)"), ("extended", "boundary*=us-ascii\'\'b"),
                          ("trailing-blank", 'boundary=\\"b \\"')]],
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


# Every reader of a file, bounded by the one message limit, in one table that the README's table of
# limits shows. Each case is a child of its own, warmed up on a small input of its kind: it builds a
# file of SIZE bytes (its message's bytes for a mailbox and an archive) whose content has the given
# shape, and reads it with the limit at that size or at one byte less: at the limit it reads, past it
# it is refused naming the limit, from a path and from a stream that cannot seek (and one that seeks,
# for the mailbox). Its peak is measured from the child's size before the read, in limits.
READERS = r"""
import base64, io, os, sys, tarfile, tempfile, orvane.email as e
reader, SIZE, HOW, PAST, SHAPE = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) << 10 for line in f if line.startswith(field + ":"))
class Onward(io.RawIOBase):  # a stream that cannot seek
    def __init__(self, path):
        self.f = open(path, "rb")
    def readable(self):
        return True
    def readinto(self, b):
        return self.f.readinto(b)
    def close(self):
        self.f.close()
        super().close()
def fill(unit, n, end=b"\r\n =\t"):  # n bytes of units, cut so that no line end, fold or escape is cut
    text = (unit * (n // len(unit) + 1))[:n].rstrip(end)
    return text + b"x" * (n - len(text))
# n bytes of whole lines of the unit, the last one's text filled out: a line cut before its colon would be read
# otherwise than the lines of the small input the reader is warmed up on.
def lines(unit, n):
    k = n // len(unit)
    return unit * (k - 1) + unit[:-2] + b"x" * (n - k * len(unit) + 2)
def whole(unit, n, soft):  # n bytes of whole quoted-printable lines, the last without its soft break
    lines = unit * (n // len(unit))
    return b"x" * (n - len(lines)) + lines[:-len(soft)] + b"x" * len(soft)
WORDS = "Grüße, a word of text: ".encode() * 3
# A text body of each shape: its transfer encoding, and its lines given the room they fill.
BODIES = {
    "long-line": (b"8bit", lambda n: fill(b"x", n)),
    "short-lines": (b"8bit", lambda n: fill(b"a short line of text\n", n, b"\n")),
    "quoted-printable": (b"quoted-printable", lambda n: whole(b"Gr=C3=BC=C3=9Fe, text" * 3 + b"=\n", n, b"=\n")),
    "base64": (b"base64", lambda n: fill(base64.encodebytes(WORDS * 57), n, b"\n")),
}
def mime(n, kind=b"multipart/mixed"):  # n bytes: a base64 attachment or a text body, cut to the byte
    if SHAPE in BODIES:
        encoding, body = BODIES[SHAPE]
        head = (b"From: a@x.test\nSubject: s\nContent-Type: text/plain; charset=utf-8\n"
                b"Content-Transfer-Encoding: " + encoding + b"\n\n")
        return head + body(n - len(head) - 1) + b"\n"
    head = (b"From: a@x.test\nSubject: s\nContent-Type: " + kind + b"; boundary=b\n\n--b\nContent-Type: text/html\n\n"
            b"<p>x</p>\n--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n")
    tail = b"\n--b--\n"
    return head + base64.encodebytes(bytes(range(256)) * (n // 256))[:n - len(head) - len(tail)] + tail
def folded(line):  # a content line folded every 75 octets
    return b"\r\n ".join(line[i:i + 75] for i in range(0, len(line), 75))
def card(n):
    if SHAPE == "photo":
        head = b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nN:x;;;;\r\nPHOTO;ENCODING=b;TYPE=JPEG:"
        value = base64.b64encode(bytes(range(256)) * (n // 256 // 4 * 3))
    elif SHAPE == "quoted-printable":
        head = b"BEGIN:VCARD\r\nVERSION:2.1\r\nFN:x\r\nN:x;;;;\r\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
        value = whole(b"Gr=C3=BC=C3=9Fe, text" * 3 + b"=\r\n", n - len(head) - 13, b"=\r\n")
    else:
        head = b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nN:x;;;;\r\n"
        room = n - len(head) - 13
        value = {"note-line": lambda: b"NOTE:" + fill(b"text\\, escaped\\; and a line\\n", room - 5, b"\\"),
                 "note-folded": lambda: folded(b"NOTE:" + fill("Grüße\\, ".encode(), room * 75 // 78 - 5, b"\\ ")),
                 "many-lines": lambda: lines(b"X-NOTE;TYPE=a:a short line of text\r\n", room),
                 }[SHAPE]()
    return head + value + b"\r\nEND:VCARD\r\n"
def ics(n):
    head = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:u\r\n"
            b"DTSTAMP:20260101T000000Z\r\nDTSTART:20260101T100000Z\r\nSUMMARY:s\r\n")
    value = {"x-long": lambda: b"X-LONG:" + b"x" * n,
             "description-line": lambda: b"DESCRIPTION:" + fill(b"text\\, escaped\\; and a line\\n", n, b"\\"),
             "description-unescaped": lambda: b"DESCRIPTION:" + fill(b"text, not escaped; as writers write", n),
             "description-folded": lambda: folded(b"DESCRIPTION:" + fill("Grüße\\, ".encode(), n * 75 // 78, b"\\ ")),
             # Forms the model leaves to Ical.Net's reading: a description of a parameter it does not read, an alarm.
             "description-altrep": lambda: b'DESCRIPTION;ALTREP="cid:d@x.test":'
                                           + fill(b"text\\, escaped\\; and a line\\n", n, b"\\"),
             "description-alarm": lambda: folded(b"DESCRIPTION:" + fill("Grüße\\, ".encode(), n * 75 // 78, b"\\ "))
                                          + b"\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\n"
                                            b"DESCRIPTION:r\r\nEND:VALARM",
             "many-lines": lambda: lines(b"X-NOTE;X-A=b:a short line of text\r\n", n),
             "attach-base64": lambda: folded(b"ATTACH;FMTTYPE=application/octet-stream;ENCODING=BASE64;VALUE=BINARY:"
                                             + base64.b64encode(bytes(range(256)) * (n // 256 // 4 * 3))),
             }[SHAPE]()
    return head + value + b"\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
# The shapes whose content is a long text the model holds.
TEXTS = list(BODIES) + ["long-body", "note-line", "note-folded", "quoted-printable", "description-line",
                        "description-folded", "description-unescaped", "description-altrep", "description-alarm"]
folder = tempfile.mkdtemp()
def made(n, name):  # the input of n bytes, and its size as the limit counts it
    path = os.path.join(folder, name)
    def write(data):
        with open(path, "wb") as f:
            f.write(data)
        return len(data)
    if reader in ("mime", "mhtml"):
        size = write(mime(n, b"multipart/related" if reader == "mhtml" else b"multipart/mixed"))
    elif reader == "mbox":
        size = write(b"From a@x.test Mon Jan  5 10:00:00 2026\n" + mime(n) + b"\n") and n
    elif reader == "msg":
        m = e.mapi.MapiMessage("a@x.test", "b@x.test", "s", "b" if SHAPE == "attachment" else "Grüße, " * (n // 14))
        if SHAPE == "attachment":
            m.attachments.add("a.bin", bytes(range(256)) * (n // 256))
        m.save(path)
        size = os.path.getsize(path)
    elif reader == "tgz":
        write(mime(n))
        with tarfile.open(path + ".tgz", "w:gz") as t:
            t.add(path, "Inbox/1.eml")
        path, size = path + ".tgz", n
    elif reader == "vcard":
        size = write(card(n))
    elif reader == "calendar":
        size = write(ics(n))
    return path, size
def load(source):
    if reader == "mime":
        return e.MailMessage.load(source)
    if reader == "mhtml":
        return e.MailMessage.load(source, e.MhtmlLoadOptions())
    if reader == "msg":
        return e.mapi.MapiMessage.load(source)
    if reader == "mbox":
        with e.storage.mbox.MboxrdStorageReader(source, False) as r:
            return r.read_next_message()
    if reader == "tgz":
        with e.storage.zimbra.TgzReader(source) as r:
            r.read_next_message()
            return r.current_message
    if reader == "vcard":
        return e.personalinfo.vcard.VCardContact.load(source)
    return e.calendar.Appointment.load(source)
hows = {"path": lambda p: p, "stream": lambda p: io.BufferedReader(Onward(p)),
        "seekable": lambda p: io.BytesIO(open(p, "rb").read())}
load(hows[HOW](made(64 << 10, "small")[0]))  # the runtime and the reader warmed up on a small input
path, size = made(SIZE, "in")
os.environ["ORVANE_STANDIN_MAX_MESSAGE_BYTES"] = str(size - PAST)
source = hows[HOW](path)
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
asked = cost = 0
try:
    m = load(source)
    got = "read"
    peak = status("VmHWM") - before
    # The long text asked for: the model's text of it, two bytes a character, and the caller's str.
    text = {"msg": lambda: m.body, "vcard": lambda: m.explanatory_info.note,
            "calendar": lambda: m.description}.get(reader, lambda: m.body)
    if SHAPE in TEXTS:
        text = text()
        asked = status("VmHWM") - before
        cost = len(text.encode("utf-16-le")) + sys.getsizeof(text)
except RuntimeError as x:
    got = "refused " + str(x).split("): ")[-1]
    peak = status("VmHWM") - before
print("@@", HOW, PAST, "%.2f" % (peak / size), size, "%.2f" % (asked / size), "%.2f" % (cost / size), got, flush=True)
"""

LIMIT = 16 * MiB  # as small as keeps what a read holds whatever its size (some megabytes) within a fifth of it
# (reader, the README's row, what a refusal names, the shapes of content it is read with, the first of
# them also past the limit). Each holds at most three times the limit whatever the shape.
TEXT_BODIES = ["long-line", "short-lines", "quoted-printable", "base64"]
READER_LIMITS = [
    ("mime", "a message file (MIME, MHTML or the message container)", "the message is longer than {}",
     ["attachment"] + TEXT_BODIES),
    ("mhtml", "a message file (MIME, MHTML or the message container)", "the message is longer than {}",
     ["attachment"] + TEXT_BODIES),
    ("msg", "a message file (MIME, MHTML or the message container)", "the message container is longer than {}",
     ["attachment", "long-body"]),
    ("mbox", "a message of an mbox mailbox", "Message 1 of the mailbox (at offset 0) cannot be read: "
     "the message is longer than {}", ["attachment"] + TEXT_BODIES),
    ("tgz", "a message in a TGZ archive", "The archive entry 'Inbox/1.eml' is {size} bytes, more than the {} bytes "
     "a message of the archive may take", ["attachment"] + TEXT_BODIES),
    ("vcard", "a calendar file or a vCard file", "the vCard file is longer than {}",
     ["photo", "note-line", "note-folded", "quoted-printable", "many-lines"]),
    ("calendar", "a calendar file or a vCard file", "the calendar is longer than {}",
     ["x-long", "description-line", "description-folded", "description-unescaped", "description-altrep",
      "description-alarm", "attach-base64", "many-lines"]),
]
ROWS = [pytest.param(reader, row, refusal, shape, shape == shapes[0], id=f"{reader}-{shape}")
        for reader, row, refusal, shapes in READER_LIMITS for shape in shapes]


def limits_table():
    text = (ROOT / "README.md").read_text()
    table = text[text.index("**Limits.**"):]
    return table[:table.index("\n\n", table.index("| What | Limit |"))]


@pytest.mark.parametrize("reader,row,refusal,shape,past_too", ROWS)
def test_every_reader_is_bounded_by_the_message_limit(reader, row, refusal, shape, past_too):
    hows = {"tgz": ["path"], "mbox": ["path", "stream", "seekable"]}.get(reader, ["path", "stream"])
    pasts = "10" if past_too else "0"

    def case(how, past):  # each in a process of its own: no case reads in the memory another left
        run = run_bounded(f"import sys; sys.argv[1:] = [{reader!r}, '{LIMIT}', {how!r}, '{past}', {shape!r}]\n"
                          + READERS, 120, 1 * GiB)
        assert run.returncode == 0, run.describe()
        return [line.split(" ", 7)[1:] for line in run.stdout.splitlines() if line.startswith("@@ ")], run

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda c: case(*c), [(h, p) for h in hows for p in pasts]))
    cases = [found for found, _ in runs for found in found]
    assert [(how, past) for how, past, *_ in cases] == [(h, p) for h in hows for p in pasts], runs
    for how, past, peak, size, asked, cost, got in cases:
        if past == "0":
            assert got == "read" and float(peak) <= 3, (how, peak, cases)
            # Asked for, a long text costs itself and no copy of the bytes it is made from.
            assert float(asked) <= float(peak) + float(cost) + 0.25, (how, asked, cases)
        else:
            words = refusal.format(int(size) - 1, size=size)
            assert got.startswith("refused " + words) and "ORVANE_STANDIN_MAX_MESSAGE_BYTES" in got, (how, got)
            assert float(peak) <= 3, (how, peak, cases)
    # The README's table of limits is this table.
    assert any(row in line and "ORVANE_STANDIN_MAX_MESSAGE_BYTES" in line for line in limits_table().splitlines())


# A mailbox message that never ends, from a stream that cannot seek: refused once it passes the
# limit, holding no more than it, in seconds; the variable may also be set in os.environ.
ENDLESS_MBOX = r"""
import io, itertools, os, orvane.email as e
os.environ["ORVANE_STANDIN_MAX_MESSAGE_BYTES"] = str(4 << 20)
class Endless(io.RawIOBase):
    def __init__(self):
        self.lines = itertools.chain([b"From a@x.test Thu Jan  1 00:00:00 2024\nSubject: s\n\n"],
                                     itertools.repeat((b"x" * 1023 + b"\n") * 64))
        self.left = b""
    def readable(self):
        return True
    def readinto(self, b):
        self.left = self.left or next(self.lines)
        n = min(len(b), len(self.left))
        b[:n], self.left = self.left[:n], self.left[n:]
        return n
try:
    e.storage.mbox.MboxrdStorageReader(io.BufferedReader(Endless(), 1 << 16), False).read_next_message()
except RuntimeError as x:
    print("refused:", x)
"""


def test_an_endless_mailbox_message_is_refused_within_the_limit():
    run = run_bounded(ENDLESS_MBOX, 30, 400 * MiB)
    assert_clear_refusal(run, "refused:", "Message 1 of the mailbox (at offset 0) cannot be read: the message is "
                         f"longer than {4 << 20} bytes, the most this reader takes")
    assert run.returncode == 0, run.describe()
