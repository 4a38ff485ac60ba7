"""The MIME structure of message files as a careful reader and writer keep it: content type
parameters and dispositions, forced transfer encodings, signed and encrypted entities, the text
parts of mixed, signed and report bodies; Python's email package reads what is written."""
import datetime as dt
import email as pyemail
import email.policy
import io

import pytest

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


def proxy_error(kind, text=""):
    return pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.{kind}\): {text}")


def oracle(data):
    return pyemail.message_from_bytes(data, policy=pyemail.policy.default)


def saved(m, *options):
    out = io.BytesIO()
    m.save(out, *options)
    return out.getvalue()


def load(e, data):
    return e.MailMessage.load(io.BytesIO(data))


def part_of(parsed, media_type):
    found = [p for p in parsed.walk() if p.get_content_type() == media_type]
    assert len(found) == 1, [p.get_content_type() for p in parsed.walk()]
    return found[0]


def params(part):
    return {k: v for k, v in part.get_params()[1:]}


def plain(e):
    return e.MailMessage("ann@example.com", "bob@example.com", "s", "Body\r\n")


def text_of(part):
    data = io.BytesIO()
    part.save(data)
    return data.getvalue()


# ---------------------------------------------------------------- content type parameters

PARAMETERS = (b"From: ann@example.com\r\nTo: bob@example.com\r\nSubject: p\r\nMIME-Version: 1.0\r\n"
              b"Content-Type: multipart/mixed; boundary=top\r\n\r\n"
              b"--top\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
              b"--alt\r\nContent-Type: text/plain; charset=utf-8; format=flowed; delsp=yes\r\n\r\nFlowed \r\ntext\r\n"
              b"--alt\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
              b"--alt--\r\n"
              b"--top\r\nContent-Type: application/octet-stream; x-custom=1; name=a.bin\r\n"
              b"Content-Disposition: attachment; filename=a.bin; size=3\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
              b"--top--\r\n")


def test_parameters_are_kept_on_load_and_written_when_the_message_is_built_anew(e):
    m = load(e, PARAMETERS)
    [view] = m.alternate_views
    [a] = m.attachments
    assert (view.content_type.media_type, list(view.content_type.parameters.keys)) == ("text/calendar", ["method", "charset"])
    assert (list(a.content_type.parameters.keys), a.content_type.name) == (["x-custom", "name"], "a.bin")
    m.add_attachment(e.Attachment(io.BytesIO(b"new"), "new.txt", "text/plain; x-added=yes"))  # the message changed
    parsed = oracle(saved(m))
    assert params(parsed.get_body(("plain",))) == {"charset": "utf-8", "format": "flowed", "delsp": "yes"}
    assert params(part_of(parsed, "text/calendar")) == {"method": "REQUEST", "charset": "utf-8"}
    assert params(part_of(parsed, "application/octet-stream")) == {"x-custom": "1", "name": "a.bin"}
    assert part_of(parsed, "application/octet-stream")["Content-Disposition"].params == {"filename": "a.bin", "size": "3"}
    added = [p for p in parsed.iter_attachments() if p.get_filename() == "new.txt"][0]
    assert params(added) == {"x-added": "yes", "name": "new.txt"}
    again = load(e, saved(m))
    assert [sorted(v.content_type.parameters.keys) for v in again.alternate_views] == [["charset", "method"]]


@pytest.mark.parametrize("make", [
    lambda e: e.AlternateView.create_alternate_view_from_string("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                                                                e.mime.ContentType("text/calendar; method=REQUEST; charset=utf-8")),
    lambda e: e.AlternateView.create_alternate_view_from_string("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "utf-8",
                                                                "text/calendar; method=REQUEST"),
    lambda e: e.AlternateView(io.BytesIO(b"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"), "text/calendar; method=REQUEST"),
], ids=["content-type", "text", "stream"])
def test_a_view_made_with_parameters_writes_them(e, make):
    m = plain(e)
    view = make(e)
    assert (view.content_type.media_type, "method" in view.content_type.parameters.keys) == ("text/calendar", True)
    m.alternate_views.append(view)
    cal = part_of(oracle(saved(m)), "text/calendar")
    assert (cal.get_param("method"), cal.get_content_charset(), cal.get_content()) == \
        ("REQUEST", "utf-8", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")


def test_the_charset_of_a_view_names_the_encoding_of_its_text(e):
    view = e.AlternateView.create_alternate_view_from_string("Привет", None, "text/plain; charset=koi8-r")
    assert text_of(view) == "Привет".encode("koi8-r")
    forced = e.AlternateView.create_alternate_view_from_string("Grüße", "iso-8859-1", "text/plain; charset=koi8-r")
    assert (text_of(forced), forced.content_type.char_set) == ("Grüße".encode("iso-8859-1"), "iso-8859-1")
    m = plain(e)
    m.alternate_views.append(view)
    m.alternate_views.append(forced)
    got = [(p.get_content_charset(), p.get_content()) for p in oracle(saved(m)).walk() if p.get_content_type() == "text/plain"]
    assert got == [("utf-8", "Body\r\n"), ("koi8-r", "Привет"), ("iso-8859-1", "Grüße")]


def test_a_control_character_in_a_parameter_is_refused(e):
    m = plain(e)
    a = e.Attachment(io.BytesIO(b"x"), "x.txt", "text/plain")
    a.content_type.parameters.add("x-note", "one\r\nBcc: eve@example.com")
    m.add_attachment(a)
    with proxy_error("FormatException", "the parameter 'x-note' holds a control character and cannot be written"):
        m.save(io.BytesIO())


def meeting(e):
    attendees = e.MailAddressCollection()
    attendees.append(e.MailAddress("bob@example.com"))
    utc = dt.timezone.utc
    return e.calendar.Appointment("Room", dt.datetime(2025, 9, 1, 9, tzinfo=utc), dt.datetime(2025, 9, 1, 10, tzinfo=utc),
                                  e.MailAddress("ann@example.com"), attendees)


@pytest.mark.parametrize("make,method", [
    (lambda e, a: a.to_mail_message(), "REQUEST"),
    (lambda e, a: a.to_mail_message(e.calendar.AppointmentAction.CANCEL), "CANCEL"),
    (lambda e, a: with_view(e, a.request_apointment()), "REQUEST"),
    (lambda e, a: with_view(e, a.cancel_appointment()), "CANCEL"),
    (lambda e, a: with_view(e, a.update_appointment()), "REQUEST"),
], ids=["to_mail_message", "cancel-message", "request", "cancel", "update"])
def test_meeting_messages_save_with_their_method(e, make, method):
    m = make(e, meeting(e))
    [view] = m.alternate_views
    assert (view.content_type.media_type, view.content_type.parameters.keys[0]) == ("text/calendar", "method")
    cal = part_of(oracle(saved(m)), "text/calendar")
    assert cal.get_param("method") == method
    assert f"METHOD:{method}" in cal.get_content()


def with_view(e, view):
    m = plain(e)
    m.alternate_views.append(view)
    return m


# ---------------------------------------------------------------- dispositions

def test_an_inline_attachment_is_written_inline_and_reads_back(e):
    m = plain(e)
    a = e.Attachment(io.BytesIO(b"\x89PNG"), "i.png", "image/png")
    a.content_disposition.inline = True
    m.add_attachment(a)
    b = e.Attachment(io.BytesIO(b"x"), "b.txt", "text/plain")
    m.add_attachment(b)
    parsed = oracle(saved(m))
    assert [(p.get_filename(), p.get_content_disposition()) for p in parsed.iter_attachments()] == \
        [("i.png", "inline"), ("b.txt", "attachment")]
    got = load(e, saved(m))
    assert [x.content_disposition.inline for x in got.attachments] == [True, False]
    copy = got.clone()
    copy.attachments[0].content_disposition.inline = False  # a copy's disposition is its own
    assert [x.content_disposition.inline for x in got.attachments] == [True, False]
