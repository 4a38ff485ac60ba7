"""A mail's views (with the resources they link to), resources, attachments and signature through a
MAPI message and its file, whether the mail's own file goes with it or not: made in code, signed by
the model, read from a file, or past what the reader takes back (then the MAPI message carries what
the file would have). Python's email reads the saved mail and is the judge."""
import io
from pathlib import Path

import pytest

import orvane.email as e
from conftest import oracle, proxy_error, saved
from orvane.email import mapi
from test_mapi_conversion import through_msg

pytestmark = pytest.mark.usefixtures("no_handle_leak")
FIXTURES = Path(__file__).resolve().parent / "fixtures" / "conversions"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 2
GIF = b"GIF89a" + bytes(range(255, -1, -1)) * 2


def with_views():
    m = e.MailMessage("Ann <ann@example.test>", "bob@example.test", "Views", "Plain text.\r\n")
    m.html_body = '<p>Hi <img src="cid:logo@x"></p>'
    logo = e.LinkedResource(io.BytesIO(PNG), "image/png")
    logo.content_id = "logo@x"
    m.linked_resources.append(logo)
    printed = e.AlternateView.create_alternate_view_from_string('<p>Printed <img src="cid:p1@x"></p>', "utf-8", "text/html")
    picture = e.LinkedResource(io.BytesIO(GIF), "image/gif")
    picture.content_id = "p1@x"
    printed.linked_resources.append(picture)
    m.alternate_views.append(printed)
    m.alternate_views.append(e.AlternateView.create_alternate_view_from_string(
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n", e.mime.ContentType("text/calendar; method=REQUEST; charset=utf-8")))
    m.alternate_views.append(e.AlternateView.create_alternate_view_from_string("<bold>Grüße</bold>\r\n", "iso-8859-1",
                                                                              "text/enriched"))
    m.attachments.append(e.Attachment(io.BytesIO(b"file bytes\r\n" * 40), "f.bin", "application/octet-stream"))
    return m


def crowded(m):
    """More addresses in one field than a file is read with: the conversion cannot read its own file back."""
    m.to.add(", ".join(f"r{i}@example.org" for i in range(10_001)))
    return m


def parts(data):
    """Each part as Python reads it: its type and parameters, content id, disposition and content."""
    out = []
    for p in oracle(data).walk():
        kind = (p.get_content_type(), sorted(kv for kv in (p.get_params() or [])[1:] if kv[0] != "boundary"))
        if p.is_multipart():
            out.append(kind)
        else:
            out.append(kind + (p.get("Content-ID"), p.get_content_disposition(), p.get_payload(decode=True)))
    return out


def unsigned(m):
    """The file of a mail; a mail the model signed is written without its signature, which no file holds."""
    return saved(m.remove_signature()) if m.is_signed else saved(m)


CASES = {
    "made": with_views,
    "read": lambda: e.MailMessage.load(io.BytesIO(saved(with_views()))),
    "signed-by-the-model": lambda: with_views().attach_signature(b"certificate"),
    "made-past-the-limits": lambda: crowded(with_views()),
    "read-past-the-limits": lambda: crowded(e.MailMessage.load(io.BytesIO(saved(with_views())))),
    "signed-past-the-limits": lambda: crowded(with_views()).attach_signature(b"certificate"),
}


@pytest.mark.parametrize("preserve", [False, True], ids=["signature-left", "signature-kept"])
@pytest.mark.parametrize("name", CASES)
def test_views_resources_and_attachments_come_back(name, preserve):
    mail = CASES[name]()
    msg = through_msg(mail, preserve_signature=preserve)
    back = msg.to_mail_message(mapi.MailConversionOptions())
    signed = (mail.is_signed, back.is_signed, [bytes(c) for c in back.check_signature()])
    got, want = parts(unsigned(back)), parts(unsigned(mail))
    views = [v.content_type.media_type for v in back.alternate_views]
    del mail, msg, back
    assert signed == (name.startswith("signed"), preserve and name.startswith("signed"),
                      [b"certificate"] if preserve and name.startswith("signed") else [])
    assert got == want
    assert views == ["text/html", "text/calendar", "text/enriched"]


def test_views_are_carried_apart_from_the_attachments():
    msg = mapi.MapiMessage.from_mail_message(crowded(with_views()))
    assert [(a.display_name, a.is_inline) for a in msg.attachments] == [("f.bin", False), ("logo@x", True)]
    del msg


def html_as_a_view():
    """A mail whose HTML is a view of its own, with the picture it shows, beside a calendar view."""
    m = e.MailMessage("Ann <ann@example.test>", "bob@example.test", "View", "Plain text.\r\n")
    page = e.AlternateView.create_alternate_view_from_string('<p>Viewed <img src="cid:p1@x"></p>', "utf-8", "text/html")
    picture = e.LinkedResource(io.BytesIO(GIF), "image/gif")
    picture.content_id = "p1@x"
    page.linked_resources.append(picture)
    m.alternate_views.append(page)
    m.alternate_views.append(e.AlternateView.create_alternate_view_from_string(
        "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "utf-8", "text/calendar"))
    return m


@pytest.mark.parametrize("past_the_limits", [False, True], ids=["with-its-file", "past-the-limits"])
def test_an_html_view_is_the_messages_html_as_its_file_reads_back(past_the_limits):
    """The view that the mail's file reads back as its HTML body is the MAPI message's HTML, its picture a
    hidden attachment; the other views travel apart, and the mail comes back once, as its file reads."""
    mail = html_as_a_view()
    if past_the_limits:
        crowded(mail)
    msg = mapi.MapiMessage.from_mail_message(mail)
    made = (msg.body_html, [(a.display_name, a.is_inline) for a in msg.attachments])
    back = through_msg(mail).to_mail_message(mapi.MailConversionOptions())
    got, want = parts(saved(back)), parts(saved(mail))
    shape = (back.html_body, [v.content_type.media_type for v in back.alternate_views],
             [r.content_id for r in back.linked_resources])
    del mail, msg, back
    assert made == ('<p>Viewed <img src="cid:p1@x"></p>', [("p1@x", True)])
    assert shape == ('<p>Viewed <img src="cid:p1@x"></p>', ["text/calendar"], ["p1@x"])
    assert got == want


@pytest.mark.parametrize("name", ["pgp-signed", "smime-signed"])
def test_a_signed_file_past_the_limits_comes_back_signed_byte_for_byte(name):
    raw = (FIXTURES / f"{name}.eml").read_bytes()
    mail = crowded(e.MailMessage.load(io.BytesIO(raw)))
    back = through_msg(mail, preserve_signature=True).to_mail_message(mapi.MailConversionOptions())
    out, was, kept = saved(back), saved(mail), (back.is_signed, len(back.to))
    del mail, back
    assert kept == (True, 10_002)
    signed = out[out.index(b"Content-Type: multipart/signed"):]
    assert signed == raw[raw.index(b"Content-Type: multipart/signed"):]
    assert parts(out) == parts(was)


def edited_past_the_limits(msg):
    for i in range(10_001):
        msg.recipients.add(f"r{i}@example.org", f"r{i}", mapi.MapiRecipientType.TO)
    return msg


def test_an_edit_past_the_limits_keeps_the_views():
    mail = e.MailMessage.load(io.BytesIO(saved(with_views())))
    msg = edited_past_the_limits(mapi.MapiMessage.from_mail_message(mail))
    msg.subject = "Edited"
    data = saved(msg)
    back = mapi.MapiMessage.load(io.BytesIO(data)).to_mail_message(mapi.MailConversionOptions())
    out, want = saved(back), saved(mail)
    here = saved(msg.to_mail_message(mapi.MailConversionOptions()))  # the message itself gives the same
    kept = (back.subject, len(back.to))
    del mail, msg, back
    assert kept == ("Edited", 10_002)
    assert parts(out) == parts(here) == parts(want)


def test_a_signed_message_whose_content_changed_stays_signed_through_its_file():
    """A content changed after signing is refused by the conversion, before and after a save: the
    signature is not lost on the way."""
    o = mapi.MapiConversionOptions()
    o.preserve_signature = True
    msg = mapi.MapiMessage.from_mail_message(e.MailMessage.load(str(FIXTURES / "smime-signed.eml")), o)
    msg.body = "Changed after signing."
    loaded = mapi.MapiMessage.load(io.BytesIO(saved(msg)))
    for m in (msg, loaded):
        assert m.is_signed
        with proxy_error("InvalidOperationException", "the body or the attachments of the signed message changed"):
            m.to_mail_message(mapi.MailConversionOptions())
    plain = oracle(saved(loaded.remove_signature().to_mail_message(mapi.MailConversionOptions())))
    assert plain.get_body(("plain",)).get_content().strip() == "Changed after signing."
    assert [p.get_filename() for p in plain.iter_attachments()] == ["figures.pdf"]
    del o, msg, loaded, m


@pytest.mark.parametrize("name", ["pgp-signed", "smime-signed"])
def test_an_mbox_converted_to_a_storage_keeps_its_signed_mail_signed(tmp_path, name):
    """An archive keeps its mail as it was read: a signed one stays signed, its entity byte for byte,
    while a conversion of one message takes the signature off unless asked to keep it."""
    import mailbox
    raw = (FIXTURES / f"{name}.eml").read_bytes()
    box = mailbox.mbox(str(tmp_path / "in.mbox"))
    box.add(mailbox.mboxMessage(raw))
    box.flush()
    box.close()
    with e.storage.MailStorageConverter.mbox_to_pst(str(tmp_path / "in.mbox"), str(tmp_path / "out.pst")) as s:
        (info,) = s.root_folder.get_sub_folder("Inbox").get_contents()
        msg = s.extract_message(info)
        out = saved(msg.to_mail_message(mapi.MailConversionOptions()))
        signed = msg.is_signed
        del msg
    assert signed
    boxed = raw.replace(b"\r\n", b"\n")  # as Python's mailbox writes it
    first = b"\n--" + oracle(raw).get_boundary().encode() + b"\n"  # the signed content and its signature
    assert out[out.index(first):] == boxed[boxed.index(first):]
    plain = mapi.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(raw)))
    assert not plain.is_signed
    del plain
