"""The README's examples, each run as a user runs it: a fresh interpreter with the product's assemblies only,
the servers it needs on loopback (named to it through the environment). What an example wrote or sent is read
by trusted readers (Python's email, icalendar, vobject, the server's own files), not by the model."""
import email
import email.policy
import os
import subprocess
import sys

import pytest

import mail_servers
from conftest import ASSEMBLY_ROOT, ROOT, child_env
from mail_servers import PASSWORD, USER

EXAMPLES = ROOT / "examples"
HAS_DOVECOT = os.path.exists("/usr/lib/dovecot/imap") and os.path.exists("/usr/sbin/dovecot")


def run_example(name, *args, env=None):
    p = subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)], capture_output=True, text=True,
                       timeout=120, env=child_env({"NETCORE_WRAPPER_ASSEMBLY_DIR_orvane": str(ASSEMBLY_ROOT), **(env or {})}))
    assert p.returncode == 0, f"{name} failed:\n{p.stdout}\n{p.stderr}"
    return p.stdout


def parsed(data: bytes):
    return email.message_from_bytes(data, policy=email.policy.default)


def test_the_demo_runs():
    out = run_example("demo.py")
    assert "loaded back: Quarterly figures" in out and "attachment: figures.csv" in out


def test_a_message_is_composed_saved_and_loaded(tmp_path):
    out = run_example("message_files.py", tmp_path)
    assert "subject: Quarterly figures" in out and "attachments: ['figures.csv']" in out
    assert "from MSG: Quarterly figures" in out
    saved = parsed((tmp_path / "figures.eml").read_bytes())
    assert saved["subject"] == "Quarterly figures" and saved["cc"].addresses[0].addr_spec == "carol@example.com"
    [attachment] = saved.iter_attachments()
    assert attachment.get_filename() == "figures.csv" and attachment.get_content() == "q1,q2\n10,12\n"
    assert saved.get_body(("plain",)).get_content().strip() == "Hello Bob, see the file."


def test_a_personal_storage_is_written_and_read(tmp_path):
    out = run_example("personal_storage.py", tmp_path)
    assert out.splitlines() == ["Minutes | Notes of the meeting.", "Invoice | Attached, as promised."]
    assert (tmp_path / "archive.pst").stat().st_size > 0


def test_a_calendar_event_is_saved_and_loaded(tmp_path):
    icalendar = pytest.importorskip("icalendar")
    out = run_example("calendar_event.py", tmp_path)
    assert "Planning in Room 1 from 2027-01-04 09:00:00 to 2027-01-04 10:00:00" in out
    [event] = icalendar.Calendar.from_ical((tmp_path / "planning.ics").read_bytes()).walk("VEVENT")
    assert str(event["SUMMARY"]) == "Planning" and str(event["LOCATION"]) == "Room 1"
    assert str(event["ORGANIZER"]).lower() == "mailto:ann@example.com"
    assert [str(a).lower() for a in ([event["ATTENDEE"]] if not isinstance(event["ATTENDEE"], list)
                                     else event["ATTENDEE"])] == ["mailto:bob@example.com"]


def test_a_vcard_is_saved_and_loaded(tmp_path):
    vobject = pytest.importorskip("vobject")
    out = run_example("vcard_contact.py", tmp_path)
    assert "Ann Example ['ann@example.com'] ['+41 22 555 01 00']" in out
    card = vobject.readOne((tmp_path / "ann.vcf").read_text())
    assert card.version.value == "3.0" and card.fn.value == "Ann Example"
    assert card.email.value == "ann@example.com" and card.tel.value == "+41 22 555 01 00"


@pytest.fixture(scope="module")
def smtp():
    server = mail_servers.SmtpServer(standard_implicit_port=False)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def imap():
    if not HAS_DOVECOT:
        pytest.skip("the mail servers are installed by tools/ensure-deps.sh")
    server = mail_servers.ImapServer()
    yield server
    server.stop()


def test_a_message_is_sent_over_smtp(smtp):
    smtp.clear()
    out = run_example("send_smtp.py", env={"SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(smtp.port), "MAIL_USER": USER,
                                           "MAIL_PASSWORD": PASSWORD, "ORVANE_STANDIN_TRUST_CERT": str(smtp.cert)})
    assert "sent: Hello" in out and "refused: True" in out
    [(envelope, data)] = smtp.received()
    got = parsed(data)
    assert got["subject"] == "Hello" and got["date"] is not None and got["message-id"] in out
    assert got.get_content().strip() == "Hello Bob, this came over SMTP."


def test_a_message_is_listed_and_fetched_over_imap(imap):
    imap.clear()
    out = run_example("imap_fetch.py", env={"IMAP_HOST": "127.0.0.1", "IMAP_PORT": str(imap.imap_port), "MAIL_USER": USER,
                                            "MAIL_PASSWORD": PASSWORD, "ORVANE_STANDIN_TRUST_CERT": str(imap.cert)})
    assert "fetched: Agenda | 1. Figures" in out and "1 1 Agenda from ann@example.com" in out
    assert imap.messages() == {"Agenda": {"\\Flagged", "\\Seen"}}
    assert parsed(imap.raw("INBOX", "Agenda"))["from"] == "ann@example.com"
