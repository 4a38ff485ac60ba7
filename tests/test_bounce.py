"""orvane.email.bounce: MailMessage.check_bounced reads delivery status notifications written here
(a hard failure, a delay, a success) and finds no bounce in a message that only talks of one."""
from pathlib import Path

import pytest

pytestmark = pytest.mark.usefixtures("no_handle_leak")

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "bounces"


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.mark.parametrize("name,bounced,action,status,recipient,reason", [
    ("failed", True, "FAILED", "5.1.1", "nobody@example.org",
     "550 5.1.1 <nobody@example.org>: Recipient address rejected: User unknown in virtual mailbox table"),
    ("delayed", False, "DELAYED", "4.4.7", "carol@slow.example.org",
     "Delivery to the following recipient has been delayed:"),
    ("delivered", False, "DELIVERED", "2.0.0", "erin@example.com", "250 2.0.0 Ok: queued as 4F2A1B"),
    ("not-a-bounce", False, "NONE", None, None, None),
])
def test_delivery_status_notifications(e, name, bounced, action, status, recipient, reason):
    r = e.MailMessage.load(str(FIXTURES / f"{name}.eml")).check_bounced()
    assert type(r) is e.bounce.BounceResult
    assert (r.is_bounced, r.action, r.status, r.recipient, r.reason) == (
        bounced, e.bounce.DSNAction[action], status, recipient, reason)
    assert type(r.action) is e.bounce.DSNAction


@pytest.mark.parametrize("name,subject,sender,body", [
    ("failed", "Quarterly figures", "ann@example.com", "The figures are attached to the next mail.\r\n"),
    ("delayed", "Lunch on Friday?", "bob@example.com", ""),  # only the head came back
])
def test_the_returned_message(e, name, subject, sender, body):
    original = e.MailMessage.load(str(FIXTURES / f"{name}.eml")).check_bounced().original_message
    assert type(original) is e.MailMessage
    assert (original.subject, original.from_address.address, original.body) == (subject, sender, body)


def test_results_without_a_report(e):
    assert e.MailMessage.load(str(FIXTURES / "delivered.eml")).check_bounced().original_message is None
    fresh = e.bounce.BounceResult()
    assert (fresh.is_bounced, fresh.action, fresh.original_message) == (False, e.bounce.DSNAction.NONE, None)
    assert e.amp.AmpMessage().check_bounced().is_bounced is False  # inherited by a derived message
    with pytest.raises(AttributeError):
        fresh.is_bounced = True
    with pytest.raises(TypeError):
        e.bounce.BounceResult(None)
    assert e.bounce.DSNAction(4) is e.bounce.DSNAction.FAILED and e.bounce.DSNAction.RELAYED == 5


GLOBAL_REPORT = ("From: MAILER-DAEMON@mx.example.org\r\nTo: ann@example.com\r\nSubject: Undelivered Mail\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: multipart/report; report-type=global-delivery-status; boundary=r\r\n\r\n"
                 "--r\r\nContent-Type: text/plain\r\n\r\nThe mail could not be delivered.\r\n"
                 "--r\r\nContent-Type: message/global-delivery-status\r\n\r\n"
                 "Reporting-MTA: dns; mx.example.org\r\n\r\n"
                 "Final-Recipient: {recipient}\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--r--\r\n")


@pytest.mark.parametrize("field,recipient", [
    ("utf-8; j\\x{F6}rg@example.org", "jörg@example.org"),
    ("utf-8; \\x{5F20}\\x{4E09}@example.org", "张三@example.org"),
    ("utf-8; jörg@example.org", "jörg@example.org"),     # the address itself, as UTF-8
    ("rfc822; plain@example.org", "plain@example.org"),
    ("utf-8; odd\\x{110000}@example.org", "odd\\x{110000}@example.org"),  # no character: kept as written
])
def test_an_international_recipient_is_decoded(e, field, recipient):
    import io
    raw = GLOBAL_REPORT.replace("{recipient}", field).encode("utf-8")
    r = e.MailMessage.load(io.BytesIO(raw)).check_bounced()
    assert (r.is_bounced, r.recipient, r.status) == (True, recipient, "5.1.1")
