"""Hostile inputs the library already handles soundly, kept that way: deep MIME nesting, boundary-like
lines, nested vCard agents and long flat queries; each in a child watched for time and memory."""
import pytest

from bounded_child import GiB, assert_clear_refusal, run_bounded

# Each snippet prints one line starting with "@@" when it ends soundly.
PRELUDE = "import io, orvane.email as e\n"

DEEP_MULTIPART = r"""
n = 10000
head = b"From: a@x.test\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
opens = b"".join(b'Content-Type: multipart/mixed; boundary="b%d"\r\n\r\n--b%d\r\n' % (i, i) for i in range(n))
closes = b"".join(b"\r\n--b%d--\r\n" % i for i in reversed(range(n)))
data = head + opens + b"Content-Type: text/plain\r\n\r\ninnermost\r\n" + closes
out = io.BytesIO()
e.MailMessage.load(io.BytesIO(data)).save(out)
saved = out.getvalue()
assert b"innermost" in saved, len(saved)
print("@@ saved")
"""

DEEP_RFC822 = r"""
n = 10000
head = b"From: a@x.test\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
levels = b"".join(b"Content-Type: message/rfc822\r\n\r\nSubject: level %d\r\n" % i for i in range(n))
data = head + levels + b"Content-Type: text/plain\r\n\r\ninnermost\r\n"
out = io.BytesIO()
e.MailMessage.load(io.BytesIO(data)).save(out)
saved = out.getvalue()
assert saved.count(b"message/rfc822") == n and b"level 9999" in saved and b"innermost" in saved
print("@@ saved")
"""

BOUNDARY_EVERY_LINE = r"""
lines = [b"line %d --=_b and --=_bX in the middle\r\n" % i for i in range(200000)]
prefixed = [b"--=_bX%d not the boundary\r\n" % i for i in range(200000)]
data = (b'From: a@x.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="=_b"\r\n\r\n'
        b"--=_b\r\nContent-Type: text/plain\r\n\r\n" + b"".join(lines + prefixed) + b"--=_b--\r\n")
m = e.MailMessage.load(io.BytesIO(data))
assert m.body.count("in the middle") == 200000 and m.body.count("not the boundary") == 200000
assert len(m.attachments) == 0
print("@@ one body")
"""

AGENTS_21 = r"""
n = 10000
card = ("".join("BEGIN:VCARD\r\nVERSION:2.1\r\nN:L%d;F\r\nAGENT:\r\n" % i for i in range(n))
        + "BEGIN:VCARD\r\nVERSION:2.1\r\nN:last\r\nEND:VCARD\r\n" + "END:VCARD\r\n" * n)
e.personalinfo.vcard.VCardContact.load(io.BytesIO(card.encode()))
"""

AGENTS_30 = r"""
def nest(depth):
    inner = "BEGIN:VCARD\nVERSION:3.0\nFN:last\nN:last;;;;\nEND:VCARD\n"
    for i in range(depth):
        escaped = inner.replace("\\", "\\\\").replace(",", "\\,").replace(";", "\\;").replace("\n", "\\n")
        inner = "BEGIN:VCARD\nVERSION:3.0\nFN:a%d\nN:a%d;;;;\nAGENT:%s\nEND:VCARD\n" % (i, i, escaped)
    return inner.replace("\n", "\r\n")
e.personalinfo.vcard.VCardContact.load(io.BytesIO(nest(12).encode()))
"""

FLAT_QUERY = r"""
pst = e.storage.pst
with pst.PersonalStorage.create(io.BytesIO(), pst.FileFormatVersion.UNICODE) as s:
    inbox = s.root_folder.add_sub_folder("Inbox")
    inbox.add_message(e.mapi.MapiMessage("a@x.test", "b@x.test", "x77777", "body"))
    text = " | ".join('Subject = "x%d"' % i for i in range(100000))
    found = inbox.get_contents(e.tools.search.MailQuery(text))
    assert [m.subject for m in found] == ["x77777"]
print("@@ matched")
"""


@pytest.mark.parametrize("code", [DEEP_MULTIPART, DEEP_RFC822, BOUNDARY_EVERY_LINE, FLAT_QUERY],
                         ids=["multipart-1e4-deep", "rfc822-1e4-deep", "boundary-like-lines", "query-1e5-terms"])
def test_sound_results(code):
    run = run_bounded(PRELUDE + code, seconds=60, memory=2 * GiB)
    assert run.returncode == 0 and "@@" in run.stdout, run.describe()


@pytest.mark.parametrize("code", [AGENTS_21, AGENTS_30], ids=["agents-2.1-1e4", "agents-3.0-12"])
def test_agent_nesting_refused(code):
    assert_clear_refusal(run_bounded(PRELUDE + code, seconds=60, memory=2 * GiB),
                         "FormatException", "agent cards nest deeper than 8")
