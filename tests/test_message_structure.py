"""The MIME structure of message files as a careful reader and writer keep it: content type
parameters and dispositions, forced transfer encodings, signed and encrypted entities, the text
parts of mixed, signed and report bodies; Python's email package reads what is written."""
import datetime as dt
import email.policy
import io
import re
import subprocess
import urllib.parse

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st
from conftest import loaded as load, oracle, proxy_error, saved

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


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


def test_a_part_of_one_body_keeps_a_boundary_parameter_as_it_keeps_any(e):
    m = plain(e)
    a = e.Attachment(io.BytesIO(b"x"), "x.bin", "application/octet-stream")
    a.content_type.boundary = "not-a-group"
    m.add_attachment(a)
    part = part_of(oracle(saved(m)), "application/octet-stream")
    assert part.get_param("boundary") == "not-a-group"
    again = load(e, saved(m))
    assert again.attachments[0].content_type.boundary == "not-a-group"
    again.subject = "edited"  # a group read keeps its own boundary, a part read its parameter
    assert part_of(oracle(saved(again)), "application/octet-stream").get_param("boundary") == "not-a-group"
    del m, a, again


def test_the_base_of_a_view_is_its_content_base(e):
    m = plain(e)
    view = e.AlternateView(io.BytesIO(b"<p><a href='a.html'>a</a></p>"), "text/x-sample-html")
    view.base_uri = "https://example.test/pages/"
    m.alternate_views.append(view)
    part = part_of(oracle(saved(m)), "text/x-sample-html")
    assert part["Content-Base"] == "https://example.test/pages/"
    again = load(e, saved(m))
    assert again.alternate_views[0].base_uri == "https://example.test/pages/"
    again.alternate_views[0].base_uri = "https://example.test/other/"  # an edit of a loaded view reaches the file
    assert part_of(oracle(saved(again)), "text/x-sample-html")["Content-Base"] == "https://example.test/other/"
    again.alternate_views[0].base_uri = None
    assert "Content-Base" not in part_of(oracle(saved(again)), "text/x-sample-html")
    # A base is a URI as it stands: what none holds so (blanks, non-ASCII, line breaks) percent-encoded.
    view.base_uri = "https://example.test/Grüße 1/\r\nX-Other: x"
    data = saved(m)
    assert b"Content-Base: https://example.test/Gr%C3%BC%C3%9Fe%201/%0D%0AX-Other:%20x\r\n" in data
    assert "X-Other" not in part_of(oracle(data), "text/x-sample-html")
    del m, view, again


def test_a_control_character_in_a_parameter_is_refused(e):
    m = plain(e)
    a = e.Attachment(io.BytesIO(b"x"), "x.txt", "text/plain")
    a.content_type.parameters.add("x-note", "one\r\nBcc: eve@example.com")
    m.add_attachment(a)
    with proxy_error("FormatException", "the parameter 'x-note' holds a control character and cannot be written"):
        m.save(io.BytesIO())


# ---------------------------------------------------------------- malformed parameters

# One parameter damaged in each way readers meet, among well-formed ones: it costs itself alone. The
# judge is Python's email with policy default (its header parser reads each parameter on its own):
# each other parameter reads as there; where a quote or comment left open runs over the rest there,
# what it ran over may read as written. compat32's older reading differs where it keeps the damage in
# a value (a stray quote, text after a quoted value) or joins RFC 2231 sections around a gap, and it
# is not followed there.
DAMAGES = {
    "stray-quote": 'x-bad="v""',
    "stray-quote-after-token": 'x-bad=v"',
    "text-after-quotes": 'x-bad="v"tail',
    "missing-equals": "garbage",
    "missing-equals-quoted": 'x-bad "v"',
    "empty-value": "x-bad=",
    "unterminated": 'x-bad="abc',
    "unterminated-comment": "x-bad=v (note",
    "rfc2231-unknown-charset": "x-bad*=bogus''%E4%ZZ",
    "rfc2231-gap": "x-bad*0=a; x-bad*2=c",
    "rfc2231-no-first": "x-bad*1*=x%41",
    "rfc2231-one-delimiter": "x-bad*=utf-8'en",
    "rfc2231-quoted": "x-bad*=\"utf-8''%C3%A9\"",
    "duplicate": None,  # a second value for a name given before
    "stray-semicolon": "",
    "no-name": "=x",
}
OPEN_DAMAGES = {"stray-quote", "stray-quote-after-token", "unterminated", "unterminated-comment"}
OTHER_NAMES = ["x-a", "x-b", "x-c", "format", "x-long-name"]
TOKENS = st.text("abcxyz019.-_+", min_size=1, max_size=8)
QUOTED = st.text(st.sampled_from('ab Z;=,/:"\\()\'*%'), min_size=0, max_size=10)
WIDE = st.text(st.sampled_from("aé日 ü"), min_size=1, max_size=6)


def spelled(name, value, form):
    """A well-formed parameter: a token, a quoted string, or RFC 2231's encoded form, whole or in sections."""
    if form == "token":
        return [f"{name}={value}"]
    if form == "quoted":
        return [f'{name}="' + value.replace("\\", "\\\\").replace('"', '\\"') + '"']
    def coded(text):
        return urllib.parse.quote(text.encode("utf-8"), safe="")
    if form == "encoded" or len(value) < 2:
        return [f"{name}*=utf-8''{coded(value)}"]
    return [f"{name}*0*=utf-8''{coded(value[:1])}", f"{name}*1*={coded(value[1:])}"]  # split between characters


@st.composite
def damaged_fields(draw):
    """(fields of an attachment's content type and disposition, the names of their well-formed
    parameters): one of the two, or both, with one parameter damaged."""
    fields, names = [], []
    which = draw(st.sampled_from(["type", "disposition", "both"]))
    for field, base in (("type", "application/x-test"), ("disposition", "attachment")):
        chosen = {name: None for name in draw(st.lists(st.sampled_from(OTHER_NAMES), min_size=1, max_size=4,
                                                       unique=True))}
        items = []
        for name in chosen:
            form = draw(st.sampled_from(["token", "quoted", "encoded", "sections"]))
            chosen[name] = draw(TOKENS if form == "token" else QUOTED if form == "quoted" else WIDE)
            items.append(spelled(name, chosen[name], form))
        if which in (field, "both"):
            kind = draw(st.sampled_from(sorted(DAMAGES)))
            damage = DAMAGES[kind] if kind != "duplicate" else f"{next(iter(chosen))}=dup"
            items.insert(draw(st.integers(1 if kind == "duplicate" else 0, len(items))), [damage])
        fields.append("; ".join([base] + [p for item in items for p in item]))
        names.append(chosen)
    return fields, names


def message_with(content_type, disposition):
    return (b"From: ann@example.com\r\nSubject: p\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=top\r\n\r\n--top\r\nContent-Type: text/plain\r\n\r\nx\r\n"
            b"--top\r\nContent-Type: " + content_type.encode() + b"\r\nContent-Disposition: " +
            disposition.encode() + b"\r\n\r\nAAEC\r\n--top--\r\n")


def params_of_the_test_part(data):
    """The parameters of the content type and disposition of the test part, as Python's email reads them."""
    [part] = [p for p in oracle(data).walk() if p.get_content_type() == "application/x-test"]
    return part["Content-Type"].params, part["Content-Disposition"].params


def assert_parameters_read_as_python_reads_them(e, content_type, disposition, names):
    data = message_with(content_type, disposition)
    want = params_of_the_test_part(data)
    m = load(e, data)
    assert saved(m) == data  # unedited: the fields as read
    [a] = m.attachments
    # What the model read, as it writes it once the part changed.
    a.content_type.parameters.add("x-new", "1")
    a.content_disposition.parameters.add("x-new", "1")
    got = params_of_the_test_part(saved(m))
    assert (got[0]["x-new"], got[1]["x-new"]) == ("1", "1")
    for read, python, chosen in zip(got, want, names):
        assert {k: read.get(k) for k in chosen} == \
            {k: python[k] if k in python else read.get(k) and v for k, v in chosen.items()}


@settings(max_examples=150, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(case=damaged_fields())
@example(case=(["application/x-test; x-a=1; garbage", 'attachment; x-bad="v""; x-b=2'], [{"x-a": "1"}, {"x-b": "2"}]))
@example(case=(["application/x-test; x-a=0; x-a=dup", "attachment; x-a*0*=utf-8''%C3%A9; x-a*1*=%20"],
               [{"x-a": "0"}, {"x-a": "\u00e9 "}]))
@example(case=(['application/x-test; x-bad=v"; x-a=0', 'attachment; x-a=""'], [{"x-a": "0"}, {"x-a": ""}]))
def test_a_damaged_parameter_costs_itself_alone(e, case):
    (content_type, disposition), names = case
    assert_parameters_read_as_python_reads_them(e, content_type, disposition, names)


# The charset above all: the body reads in it, as Python's email decodes it.
@pytest.mark.parametrize("damage", sorted(set(DAMAGES) - {"duplicate"}))
@pytest.mark.parametrize("before", [True, False], ids=["before", "after"])
def test_a_damaged_parameter_leaves_the_charset_that_decodes_the_body(e, damage, before):
    params = [DAMAGES[damage], "charset=koi8-r"] if before else ["charset=koi8-r", DAMAGES[damage]]
    data = (b"From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; " + "; ".join(params).encode() +
            b"\r\n\r\n" + "привет".encode("koi8-r") + b"\r\n")
    py = oracle(data)
    m = load(e, data)
    if py.get_content_charset() != "koi8-r":  # a quote or comment left open before it ran over it there
        assert before and damage in OPEN_DAMAGES
    if py.get_content_charset() == "koi8-r" or m.body_encoding == "koi8-r":
        assert (m.body, m.body_encoding) == ("привет\r\n", "koi8-r")
    assert saved(m) == data


# A group's boundary among them: the parser takes its parts by it, where the group stands at the top
# and within another.
GROUP_PARTS = (b"--top\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n--top\r\nContent-Type: text/csv; "
               b"name=a.csv\r\nContent-Disposition: attachment; filename=a.csv\r\n\r\na,b\r\n--top--\r\n")


@pytest.mark.parametrize("nested", [False, True], ids=["top", "nested"])
@pytest.mark.parametrize("params", [f"boundary=top; {d}" for d in sorted(set(DAMAGES) - {"duplicate"})] +
                         [f"{DAMAGES[d]};\r\n\tboundary=top" for d in sorted(set(DAMAGES) - OPEN_DAMAGES - {"duplicate"})])
def test_a_damaged_parameter_leaves_a_groups_boundary_and_its_parts(e, params, nested):
    group = b"Content-Type: multipart/mixed; " + params.encode() + b"\r\n\r\n" + GROUP_PARTS
    data = b"From: a@example.com\r\nMIME-Version: 1.0\r\n" + (
        b"Content-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n" + group + b"--out--\r\n" if nested else group)
    py = oracle(data)
    m = load(e, data)
    assert (m.body, [a.name for a in m.attachments]) == \
        (py.get_body(("plain",)).get_content(), [p.get_filename() for p in py.walk() if p.is_attachment()])
    assert saved(m) == data
    del m.attachments[0]
    out = oracle(saved(m))
    assert ([p.get_content_type() for p in out.walk()][-1], out.get_body(("plain",)).get_content()) == \
        ("text/plain", "hello")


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


# ---------------------------------------------------------------- loading, then saving as read

HEAD = b"From: ann@example.com\r\nTo: bob@example.com\r\nSubject: kept\r\nMIME-Version: 1.0\r\n"

PGP_SIGNED = (HEAD + b'Content-Type: multipart/signed; protocol="application/pgp-signature"; micalg=pgp-sha256;\r\n'
              b' boundary="sig"\r\n\r\nThis is an OpenPGP/MIME signed message.\r\n--sig\r\n'
              b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              b"Signed text with trailing space =20\r\nand a caf=C3=A9.\r\n--sig\r\n"
              b'Content-Type: application/pgp-signature; name="signature.asc"\r\n\r\n'
              b"-----BEGIN PGP SIGNATURE-----\r\niQEzBAEBCAAdFiEE\r\n-----END PGP SIGNATURE-----\r\n--sig--\r\n")

SMIME_SIGNED = (HEAD + b'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256;\r\n'
                b' boundary="----=_smime"\r\n\r\n------=_smime\r\nContent-Type: multipart/mixed; boundary=inner\r\n\r\n'
                b"--inner\r\nContent-Type: text/plain\r\n\r\nSee the figures.\r\n--inner\r\n"
                b"Content-Type: text/csv; name=f.csv\r\nContent-Disposition: attachment; filename=f.csv\r\n\r\na,b\r\n--inner--\r\n"
                b"\r\n------=_smime\r\n"
                b'Content-Type: application/pkcs7-signature; name="smime.p7s"\r\nContent-Transfer-Encoding: base64\r\n'
                b'Content-Disposition: attachment; filename="smime.p7s"\r\n\r\nMIAGCSqGSIb3DQEHAqCAMIACAQExDzANBglghkgBZQMEAgEFADCABgkqhkiG9w0BBwEAAKCA\r\n'
                b"------=_smime--\r\n")

SMIME_ENCRYPTED = (HEAD + b'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name="smime.p7m"\r\n'
                   b'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="smime.p7m"\r\n\r\n'
                   b"MIAGCSqGSIb3DQEHA6CAMIACAQAxggEwMIIBLAIBADCBkzB+MQswCQYDVQQGEwJVUzETMBEGA1UECBMK\r\n")

PGP_ENCRYPTED = (HEAD + b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary=E\r\n\r\n'
                 b"--E\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--E\r\n"
                 b"Content-Type: application/octet-stream\r\n\r\n-----BEGIN PGP MESSAGE-----\r\nhQEMA\r\n"
                 b"-----END PGP MESSAGE-----\r\n--E--\r\n")

CALENDAR = (HEAD + b"Content-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n"
            b"BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n")

INLINE_TEXTS = (HEAD + b"Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                b"--m\r\nContent-Type: text/plain\r\n\r\nFirst text.\r\n"
                b"--m\r\nContent-Type: image/png\r\nContent-Disposition: inline; filename=scan.png\r\n"
                b"Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
                b"--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nScanned by the office scanner.\r\n--m--\r\n")

LIST_FOOTER = (HEAD + b"Content-Type: multipart/mixed; boundary=m\r\n\r\n"
               b"--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
               b"--a\r\nContent-Type: text/plain\r\n\r\nThe post.\r\n"
               b"--a\r\nContent-Type: text/html\r\n\r\n<p>The post.</p>\r\n--a--\r\n"
               b"--m\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Disposition: inline\r\n\r\n"
               b"_______________\r\nThe list: https://lists.example.com/\r\n--m--\r\n")

REPORT_IN_MIXED = (HEAD + b"Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                   b"--m\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=r\r\n\r\n"
                   b"--r\r\nContent-Type: text/plain\r\n\r\nYour message could not be delivered.\r\n"
                   b"--r\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n\r\n"
                   b"Final-Recipient: rfc822; gone@example.com\r\nAction: failed\r\nStatus: 5.1.1\r\n"
                   b"--r\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: lost\r\n--r--\r\n"
                   b"--m\r\nContent-Type: text/plain; name=log.txt\r\nContent-Disposition: attachment; filename=log.txt\r\n\r\n"
                   b"log\r\n--m--\r\n")

LONE_ATTACHMENT = (HEAD + b'Content-Type: application/pdf; name="r.pdf"\r\nContent-Disposition: attachment; filename="r.pdf"\r\n'
                   b"Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n")

LONE_TEXT_FILE = (HEAD + b'Content-Type: text/plain; name="notes.txt"\r\nContent-Disposition: attachment; filename="notes.txt"\r\n'
                  b"\r\nnotes\r\n")

UNREADABLE_TYPE = HEAD + b"Content-Type: ???\r\n\r\nStill the text.\r\n"

# (name, raw message, what the model shows: body, attachment names, signed, encrypted)
AS_READ = [
    ("pgp-signed", PGP_SIGNED, ("Signed text with trailing space  \r\nand a café.", [], True, False)),
    ("smime-signed", SMIME_SIGNED, ("See the figures.", ["f.csv"], True, False)),
    ("smime-encrypted", SMIME_ENCRYPTED, ("", [], False, True)),
    ("calendar", CALENDAR, ("", [None], False, False)),
    ("inline-texts", INLINE_TEXTS, ("First text.", ["scan.png", None], False, False)),
    ("list-footer", LIST_FOOTER, ("The post.", [None], False, False)),
    ("report-in-mixed", REPORT_IN_MIXED, ("Your message could not be delivered.", [None, None, "log.txt"], False, False)),
    ("lone-attachment", LONE_ATTACHMENT, ("", ["r.pdf"], False, False)),
    ("lone-text-file", LONE_TEXT_FILE, ("", ["notes.txt"], False, False)),
]


def structure(data):
    parsed = oracle(data)
    out = []
    for p in parsed.walk():
        entry = [p.get_content_type(), sorted((k, v) for k, v in (p.get_params() or [])[1:] if k != "boundary"),
                 p.get_content_disposition()]
        if not p.is_multipart():
            entry.append(p.get_payload(decode=True))
        out.append(entry)
    return out


def body_bytes(data):
    return data.split(b"\r\n\r\n", 1)[1]


@pytest.mark.parametrize("raw,shown", [c[1:] for c in AS_READ], ids=[c[0] for c in AS_READ])
def test_a_loaded_message_shows_its_content_and_saves_with_its_structure(e, raw, shown):
    m = load(e, raw)
    assert (m.body, [a.name for a in m.attachments], m.is_signed, m.is_encrypted) == shown
    m.subject = "changed"  # the head is the model's; the body is as it was read
    data = saved(m)
    assert structure(data) == structure(raw)
    assert str(oracle(data)["subject"]) == "changed"
    if shown[2] or shown[3]:
        assert body_bytes(data) == body_bytes(raw)  # a signature over it stays valid
    again = load(e, data)
    assert (again.body, [a.name for a in again.attachments], again.is_signed, again.is_encrypted) == shown


SIGNED_CHANGED = ("the content of the signed message changed since it was read, and the model cannot sign it anew: "
                  "remove the signature to save the changed content")
ENCRYPTED_CHANGED = ("the message was read encrypted and its content changed since: the model has no cryptography to "
                     "encrypt it anew, and saves it only as it was read")


def add_text(e, m):
    m.add_attachment(e.Attachment(io.BytesIO(b"x"), "x.txt", "text/plain"))


@pytest.mark.parametrize("raw,change,words", [
    (PGP_SIGNED, None, SIGNED_CHANGED), (SMIME_SIGNED, None, SIGNED_CHANGED), (SMIME_ENCRYPTED, None, ENCRYPTED_CHANGED),
    (PGP_ENCRYPTED, None, ENCRYPTED_CHANGED), (PGP_ENCRYPTED, add_text, ENCRYPTED_CHANGED),
], ids=["pgp", "smime", "encrypted", "pgp-encrypted", "pgp-encrypted-attachment-added"])
def test_a_signed_or_encrypted_message_whose_content_changed_is_refused(e, raw, change, words):
    m = load(e, raw)
    if change:
        change(e, m)
    else:
        m.body = "other text"
    with proxy_error("NotSupportedException", re.escape(words)):
        m.save(io.BytesIO())
    if m.is_signed:
        plain_copy = m.remove_signature()
        parsed = oracle(saved(plain_copy))
        assert (parsed.get_content_type() != "multipart/signed", parsed.get_body(("plain",)).get_content()) == \
            (True, "other text")


def test_a_signature_made_by_the_model_on_a_loaded_message_is_refused_as_one(e):
    signed = load(e, INLINE_TEXTS).attach_signature(b"cert")
    with proxy_error("NotSupportedException", "the model's message file cannot hold a signature or an encryption"):
        signed.save(io.BytesIO())


def test_a_signed_file_reports_its_signature(e, tmp_path):
    path = tmp_path / "signed.eml"
    path.write_bytes(PGP_SIGNED)
    assert e.MailMessage.check_signature(str(path)) is True
    assert e.MailMessage.check_signature(io.BytesIO(PLAIN_FILE)) is False
    encrypted = load(e, SMIME_ENCRYPTED)
    with proxy_error("NotSupportedException", "the message was encrypted by its sender, and the model has no "
                                              "cryptography to open it"):
        encrypted.decrypt(b"cert")


PLAIN_FILE = HEAD + b"Content-Type: text/plain\r\n\r\nplain\r\n"


@pytest.mark.parametrize("raw,texts", [
    (INLINE_TEXTS, ["First text.", "Scanned by the office scanner."]),
    (LIST_FOOTER, ["The post.", "_______________\r\nThe list: https://lists.example.com/"]),
])
def test_inline_texts_of_a_mixed_body_stay_in_their_places_when_the_message_changes(e, raw, texts):
    m = load(e, raw)
    m.add_attachment(e.Attachment(io.BytesIO(b"added"), "added.txt", "text/plain"))
    parsed = oracle(saved(m))
    shown = [(p.get_content_disposition(), p.get_content()) for p in parsed.walk()
             if p.get_content_type() == "text/plain" and p.get_filename() is None]
    # The texts as read: inline where the file says so, and where it says nothing (inline too, RFC 2183).
    assert shown == [(None, texts[0]), (oracle(raw).get_payload()[-1].get_content_disposition(), texts[1])]
    assert parsed.get_body(("plain",)).get_content() == texts[0]
    assert [p.get_filename() for p in parsed.iter_attachments()][-1] == "added.txt"


@pytest.mark.parametrize("field", [b"???", b'text/plain; charset="open', b"/", b";;"])
def test_a_part_whose_content_type_cannot_be_read_is_plain_text(e, field):
    raw = HEAD + b"Content-Type: " + field + b"\r\n\r\nStill the text.\r\n"
    m = load(e, raw)
    assert (m.body, len(m.attachments)) == ("Still the text.\r\n", 0)
    assert saved(m) == raw  # as read: Python reads the file saved as it reads the one loaded
    m.body = "Changed.\r\n"
    assert oracle(saved(m)).get_content() == "Changed.\r\n"  # a changed body is written as readers read it
    mixed = (HEAD + b"Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: " + field +
             b"\r\n\r\nFirst.\r\n--m\r\nContent-Type: " + field + b"\r\n\r\nSecond.\r\n--m--\r\n")
    m = load(e, mixed)
    assert (m.body, [(a.content_type.media_type, text_of(a)) for a in m.attachments]) == \
        ("First.", [("text/plain", b"Second.")])


# ---------------------------------------------------------------- transfer encodings chosen for a part

CONTENTS = {
    "binary": b"\x00\xff\n\r\x80",
    "ascii-lines": b"one\r\ntwo\r\n",
    "eight-bit": "Grüße aus Köln\r\n".encode(),
    "bare-line-feeds": b"one\ntwo\n",
    "long-line": b"x" * 1200 + b"\r\n",
    "trailing-space": b"ends with spaces  \r\n\tand a tab\t\r\n=sign",
    "no-final-break": b"last line",
    "empty": b"",
}
# What 7bit and 8bit cannot carry; the other encodings carry every content.
REFUSED = {
    "SEVEN_BIT": {"binary": "a NUL byte at 0", "eight-bit": "the 8-bit byte 0xC3 at 2",
                  "bare-line-feeds": "a line break that is no CRLF at 3", "long-line": "a line longer than 998 bytes at 998"},
    "EIGHT_BIT": {"binary": "a NUL byte at 0", "bare-line-feeds": "a line break that is no CRLF at 3",
                  "long-line": "a line longer than 998 bytes at 998"},
}
LABELS = {"SEVEN_BIT": "7bit", "EIGHT_BIT": "8bit", "QUOTED_PRINTABLE": "quoted-printable", "BINARY": "binary",
          "BASE64": "base64", "UU_ENCODE": "x-uuencode"}


@pytest.mark.parametrize("encoding", list(LABELS))
@pytest.mark.parametrize("content", list(CONTENTS))
def test_a_chosen_transfer_encoding_gives_the_bytes_back_or_is_refused(e, encoding, content):
    data = CONTENTS[content]
    m = plain(e)
    a = e.Attachment(io.BytesIO(data), "t.bin", "application/octet-stream")
    a.transfer_encoding = getattr(e.mime.TransferEncoding, encoding)
    m.add_attachment(a)
    why = REFUSED.get(encoding, {}).get(content)
    if why:
        with proxy_error("InvalidOperationException", f"the attachment 't.bin' cannot travel as {LABELS[encoding]}: "
                                                      f"its content holds {why}"):
            m.save(io.BytesIO())
        return
    written = saved(m)
    [part] = oracle(written).iter_attachments()
    assert (part["Content-Transfer-Encoding"], part.get_payload(decode=True)) == (LABELS[encoding], data)
    assert [text_of(x) for x in load(e, written).attachments] == [data]
    if encoding == "QUOTED_PRINTABLE":
        assert all(len(line) <= 76 for line in body_bytes(written).split(b"\r\n"))


def test_a_transfer_encoding_read_from_a_file_gives_way_when_the_content_no_longer_fits(e):
    raw = (HEAD + b"Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
           b"--m\r\nContent-Type: text/plain; name=a.txt\r\nContent-Transfer-Encoding: 7bit\r\n\r\nascii\r\n--m--\r\n")
    m = load(e, raw)
    [a] = m.attachments
    a.content_stream = io.BytesIO(b"\x00 binary now")
    [part] = oracle(saved(m)).iter_attachments()
    assert (part["Content-Transfer-Encoding"], part.get_payload(decode=True)) == ("base64", b"\x00 binary now")


# ---------------------------------------------------------------- body forms and file forms

def test_a_body_marked_as_html_is_written_as_html(e):
    m = e.MailMessage("ann@example.com", "bob@example.com", "s", "<p>x</p>")
    m.is_body_html = True
    parsed = oracle(saved(m))
    assert (parsed.get_content_type(), parsed.get_content()) == ("text/html", "<p>x</p>")
    got = load(e, saved(m))
    assert (got.html_body, got.is_body_html) == ("<p>x</p>", True)
    m.html_body = "<p>apart</p>"  # an HTML body apart leaves the body its text
    parsed = oracle(saved(m))
    assert [(p.get_content_type(), p.get_content()) for p in parsed.iter_parts()] == \
        [("text/plain", "<p>x</p>"), ("text/html", "<p>apart</p>")]


@pytest.mark.parametrize("target", ["path", "stream"])
def test_an_emlx_file_loads_as_emlx_without_options(e, tmp_path, target):
    m = e.MailMessage("ann@example.com", "bob@example.com", "emlx subject", "emlx body\r\n")
    path = tmp_path / "m.emlx"
    m.save(str(path), e.SaveOptions.default_emlx)
    got = e.MailMessage.load(str(path) if target == "path" else io.BytesIO(path.read_bytes()))
    assert (got.subject, got.body, str(got.from_address)) == ("emlx subject", "emlx body\r\n", "ann@example.com")
    # A first line of digits that is no byte count of a message is the message's own.
    odd = e.MailMessage.load(io.BytesIO(b"12\r\nFrom: ann@example.com\r\n\r\nlonger than twelve bytes\r\n"))
    assert odd.subject == ""


@settings(max_examples=80, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.binary(max_size=400) | st.lists(st.sampled_from("ab =.\t\r\nü€日\x00"), max_size=200).map(lambda t: "".join(t).encode()))
@example(data=b"\x00\xff\n")
@example(data=b"a \r\n\t\r\n ")
@example(data=b"=\r=\n==")
@example(data=b"x" * 75 + b"=")
def test_quoted_printable_chosen_for_any_content_gives_it_back(e, data):
    m = plain(e)
    a = e.Attachment(io.BytesIO(data), "q.bin", "application/octet-stream")
    a.transfer_encoding = e.mime.TransferEncoding.QUOTED_PRINTABLE
    m.add_attachment(a)
    written = saved(m)
    [part] = oracle(written).iter_attachments()
    assert part.get_payload(decode=True) == data
    assert [text_of(x) for x in load(e, written).attachments] == [data]
    assert all(len(line) <= 76 for line in body_bytes(written).split(b"\r\n"))


# ---------------------------------------------------------------- real signatures stay valid

@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    where = tmp_path_factory.mktemp("smime")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(where / "k.pem"),
                    "-out", str(where / "c.pem"), "-days", "2", "-subj", "/CN=ann@example.com"],
                   check=True, capture_output=True, timeout=60)
    (where / "content.txt").write_bytes(b"Content-Type: text/plain; charset=utf-8\r\n\r\nSigned for real, caf\xc3\xa9.\r\n")
    return where


def openssl(where, *args, data=None):
    return subprocess.run(["openssl", "smime", *args], input=data, capture_output=True, timeout=60, cwd=where)


@pytest.mark.parametrize("form,shown", [
    (["-sign", "-signer", "c.pem", "-inkey", "k.pem"], (True, False, "Signed for real, café.\r\n")),
    (["-sign", "-nodetach", "-signer", "c.pem", "-inkey", "k.pem"], (True, False, "Signed for real, café.\r\n")),
    (["-encrypt", "-aes256"], (False, True, "")),
], ids=["detached", "opaque", "encrypted"])
def test_a_real_smime_message_loads_and_saves_so_that_openssl_still_reads_it(e, signer, form, shown):
    args = form + ["-in", "content.txt", "-from", "ann@example.com", "-subject", "real", "-binary"]
    if form[0] == "-encrypt":
        args.append("c.pem")
    made = openssl(signer, *args)
    assert made.returncode == 0, made.stderr
    m = load(e, made.stdout)
    assert (m.is_signed, m.is_encrypted, m.body) == shown
    m.subject = "kept as read"
    data = saved(m)
    if m.is_signed:
        check = openssl(signer, "-verify", "-noverify", data=data)
        assert check.returncode == 0, check.stderr
    else:
        check = openssl(signer, "-decrypt", "-recip", "c.pem", "-inkey", "k.pem", data=data)
        assert check.returncode == 0, check.stderr
        assert check.stdout.endswith("Signed for real, café.\r\n".encode())
    assert str(oracle(data)["subject"]) == "kept as read"


def test_an_opaque_signed_message_whose_content_changed_is_refused(e, signer):
    # Its body is read from inside the signature: a change to it cannot be written, and is not lost unsaid.
    made = openssl(signer, "-sign", "-nodetach", "-signer", "c.pem", "-inkey", "k.pem", "-in", "content.txt",
                   "-from", "ann@example.com", "-subject", "real", "-binary")
    assert made.returncode == 0, made.stderr
    m = load(e, made.stdout)
    m.body = "other text"
    with proxy_error("NotSupportedException", re.escape(SIGNED_CHANGED)):
        m.save(io.BytesIO())
    assert oracle(saved(m.remove_signature())).get_body(("plain",)).get_content() == "other text"
