"""Message files as mail readers meet them: the fixtures load as Python's email package reads them,
and every form of message the model builds comes back from its file as it went in."""
import base64
import email as pyemail
import email.message
import email.policy
import email.utils
import io
import itertools
import mailbox
import quopri
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest
from conftest import oracle, proxy_error
from hypothesis import HealthCheck, example, given, settings, strategies as st

pytestmark = pytest.mark.usefixtures("no_handle_leak")

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "messages"
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")


@pytest.fixture(scope="module")
def e(email):
    return email


def model_addresses(addresses):
    return [(a.address, a.display_name) for a in addresses]


def contents(parts):
    out = []
    for a in parts:
        data = io.BytesIO()
        a.save(data)
        out.append((a.name, data.getvalue()))
    return out


# ---------------------------------------------------------------- real-world forms against the oracle

@pytest.mark.parametrize("path", sorted(FIXTURES.glob("*.eml")), ids=lambda p: p.stem)
def test_fixtures_load_as_the_email_package_reads_them(e, path):
    data = path.read_bytes()
    want = oracle(data)
    got = e.MailMessage.load(str(path))
    assert got.subject == str(want["subject"] or "")
    # Readers that take raw header text (getaddresses) see a comment as the display name.
    raw_fields = {k.lower(): v for k, v in pyemail.message_from_bytes(data, policy=pyemail.policy.compat32).items()}

    def expected(field):
        header = want[field]
        if header is None:
            return []
        names = {a: n for n, a in email.utils.getaddresses([raw_fields[field.lower()]])}
        return [(a.addr_spec, a.display_name or names.get(a.addr_spec, "")) for a in header.addresses]

    sender = expected("from")
    assert (None if got.from_address is None else (got.from_address.address, got.from_address.display_name)) == \
        (sender[0] if sender else None)
    assert model_addresses(got.to) == expected("to")
    assert model_addresses(got.cc) == expected("cc")
    attachments = [(a.get_filename(), a.get_payload(decode=True)) for a in want.iter_attachments()]
    assert contents(got.attachments) == attachments
    date = want["date"]
    if date is not None and date.datetime is not None:
        assert (got.date, got.time_zone_offset) == (date.datetime.astimezone(timezone.utc), date.datetime.utcoffset())


@pytest.mark.parametrize("name,field,expected", [
    ("address-comment.eml", "from", ("bbb@ddd.com", "john x. doe")),
    ("date-comment.eml", "date", (datetime(2015, 8, 14, 21, 2, 45, tzinfo=timezone.utc), -timedelta(hours=4))),
    ("mbox-from-line.eml", "from", ("ed@example.net", "")),
    ("group-syntax.eml", "to", []),
    ("group-syntax.eml", "cc", [("kim@example.com", ""), ("lee@example.com", "Lee L."), ("max@example.com", "")]),
    ("head-into-body.eml", "body", "This line is already the body,\r\nand so is this one.\r\n"),
    ("line-feeds.eml", "body", "One line.\nAnother.\n"),
    ("unclosed-multipart.eml", "attachments", [("list.txt", b"milk\r\neggs")]),
    ("named-by-type.eml", "attachments", [("report.pdf", b"%PDF-1.4\n% a few bytes standing in for a document\n%%EOF\n")]),
    ("alternative-related.eml", "html", ("A page with a picture.", True, [("dot@example.com", PNG)])),
])
def test_each_real_world_form_reads_as_a_reader_shows_it(e, name, field, expected):
    m = e.MailMessage.load(str(FIXTURES / name))
    got = {
        "from": lambda: (m.from_address.address, m.from_address.display_name),
        "to": lambda: model_addresses(m.to),
        "cc": lambda: model_addresses(m.cc),
        "date": lambda: (m.date, m.time_zone_offset),
        "body": lambda: m.body,
        "attachments": lambda: contents(m.attachments),
        "html": lambda: (m.body, m.is_body_html and "cid:dot@example.com" in m.html_body, resources(m.linked_resources)),
    }[field]()
    assert got == expected


def resources(parts):
    return [(r.content_id, data) for r, (_, data) in zip(parts, contents_of(parts))]


def contents_of(parts):
    out = []
    for p in parts:
        data = io.BytesIO()
        p.save(data)
        out.append((None, data.getvalue()))
    return out


@pytest.mark.parametrize("data,expected", [
    # A multipart without a boundary has no parts to find; one without its closing boundary ends with the data.
    (b"Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n", {"body": "", "attachments": 0}),
    (b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n", {"body": "x\r\n", "attachments": 0}),
    (b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b--\r\n", {"body": "", "attachments": 0}),
    # The first line that is no header field starts the body.
    (b"Subject ok\r\n\r\n", {"subject": "", "body": "Subject ok\r\n\r\n"}),
    (b"Sub ject: x\r\n\r\n", {"subject": "", "body": "Sub ject: x\r\n\r\n"}),
    # A date that cannot be read leaves the message without one.
    (b"Date: tomorrow\r\n\r\n", {"date": datetime(1, 1, 1)}),
    # Of several authors the first is the sender; an address without a domain is kept as it stands.
    (b"From: ann@example.com, bob@example.com\r\n\r\n", {"from": "ann@example.com"}),
    (b"To: nobody\r\n\r\n", {"to": "nobody"}),
    # Bytes that are no text of the named charset read as the replacement character.
    (b"Content-Type: text/plain; charset=us-ascii\r\n\r\n\xc3\xa9", {"body": "\ufffd\ufffd"}),
    (b"Subject: =?utf-8?B?R3LDvMOf?=\r\n\r\nx", {"subject": "Grüß"}),
])
def test_malformed_files_load_as_a_reader_reads_them(e, data, expected):
    m = e.MailMessage.load(io.BytesIO(data))
    for name, value in expected.items():
        got = {"from": lambda: str(m.from_address), "to": lambda: str(m.to),
               "attachments": lambda: len(m.attachments)}.get(name, lambda: getattr(m, name))()
        assert got == value, name


# A field with blanks before its colon is the obsolete syntax of RFC 5322 4.5, which a receiver reads:
# it is that field, and the head goes on after it. Python's email drops a "From :" line (it takes it for
# an envelope line) and reads the rest of the head alike; with another name it ends the head there.
OBSOLETE_NAMES = [
    (b"From : <c@example.com>", "From", None),
    (b"X-Foo\t: y", "X-Foo", "y"),
    (b"X-Foo  : y", "X-Foo", "y"),
    (b"Subject : first", "Subject", None),
    (b"Comments \t : z", "Comments", "z"),
]


@pytest.mark.parametrize("line,name,value", OBSOLETE_NAMES, ids=lambda v: v.decode() if isinstance(v, bytes) else v)
def test_a_field_with_blanks_before_its_colon_is_read_and_the_head_goes_on(e, line, name, value):
    data = b"\r\n".join([b"From: a@example.com", b"To: b@example.com", line, b"Subject: x",
                          b"Date: Mon, 1 Jan 2024 00:00:00 +0000", b"", b"body", b""])
    m = e.MailMessage.load(io.BytesIO(data))
    assert ((m.subject if name != "Subject" else "x"), [a.address for a in m.to], m.body, m.from_address.address) == \
        ("x", ["b@example.com"], "body\r\n", "a@example.com")
    assert m.date == datetime(2024, 1, 1, tzinfo=timezone.utc)
    if name == "Subject":
        assert m.subject == "first"  # of two the first is the value
    if value is not None:
        assert m.headers.get(name) == value
    out = io.BytesIO()
    m.save(out)
    assert out.getvalue() == data  # unedited: as read
    if line.startswith(b"From "):  # where Python's email reads the head on too, it reads every other field so
        py = oracle(data)
        assert (py["subject"], py["to"], py.get_content()) == ("x", "b@example.com", "body\r\n")


# An mbox "From " line inside a head (a message cut out of a mailbox by hand): Python's email passes it
# by where a field follows it (a misplaced envelope line) and reads the head on; as the head's last line
# it starts the body. The model reads the fields so, and an unedited save writes them as Python does.
ENVELOPE_IN_HEAD = [
    b"Return-Path: <a@x>\r\nFrom a@x  Sun Apr  5 09:24:45 2015\r\nFrom: a@example.com\r\nTo: b@example.com\r\n"
    b"Subject: s\r\n\r\nbody\r\n",
    b"Received: by x\nFrom a@x Sun Apr  5 09:24:45 2015\nFrom b@x Sun Apr  5 09:24:46 2015\n\tcontinued\n"
    b"From: a@example.com\nSubject: two\n\nbody\n",
    b"From x@x Sun Apr  5 09:24:40 2015\r\nFrom: a@example.com\r\nFrom a@x  Sun Apr  5 09:24:45 2015\r\n"
    b"Subject: s\r\n\r\nbody\r\n",
    b"From: a@example.com\r\nSubject: s\r\nFrom a@x  Sun Apr  5 09:24:45 2015\r\nbody\r\n",
]


@pytest.mark.parametrize("data", ENVELOPE_IN_HEAD, ids=range(len(ENVELOPE_IN_HEAD)))
def test_an_envelope_line_inside_a_head_is_read_as_pythons_email_reads_it(e, tmp_path, data):
    py = oracle(data)
    m = e.MailMessage.load(io.BytesIO(data))
    assert (m.subject, m.from_address.address, [a.address for a in m.to], m.body) == \
        (py["subject"], py["from"].addresses[0].addr_spec, [a.addr_spec for a in py["to"].addresses] if py["to"] else [],
         py.get_content())
    out = io.BytesIO()
    m.save(out)
    assert oracle(out.getvalue()).items() == py.items()
    # In a mailbox the line starts a message, as Python's mailbox reads it.
    box = tmp_path / "in.mbox"
    box.write_bytes(b"From z@x Thu Jan  1 00:00:00 2024\r\n" + data)
    want = [(k["subject"], k["from"]) for k in mailbox.mbox(box)]
    with e.storage.mbox.MboxrdStorageReader(str(box), False) as reader:
        got = []
        while (k := reader.read_next_message()) is not None:
            got.append((k.subject or None, k.from_address and str(k.from_address)))
    assert got == want


# A multipart/related that holds no part (no boundary line) beside the HTML: Python's email reads the
# HTML body (with a StartBoundaryNotFoundDefect); the model reads it too and keeps the empty group.
@pytest.mark.parametrize("outer,inner", [(b"alternative", b"related"), (b"mixed", b"related"),
                                         (b"alternative", b"mixed"), (b"related", b"related")])
def test_an_empty_group_beside_the_html_loads_as_python_reads_it(e, outer, inner):
    data = b"\r\n".join([
        b"From: a@example.com", b"To: b@example.com", b"Subject: x", b"MIME-Version: 1.0",
        b"Content-Type: multipart/" + outer + b'; boundary="A"', b"",
        b"--A", b"Content-Type: text/html; charset=us-ascii", b"", b"<p>t</p>",
        b"--A", b"Content-Type: multipart/" + inner + b'; boundary="R"', b"", b"t", b"--A--", b""])
    py = oracle(data)
    m = e.MailMessage.load(io.BytesIO(data))
    assert m.html_body == py.get_body(("html", "plain")).get_content() == "<p>t</p>"
    out = io.BytesIO()
    m.save(out)
    assert out.getvalue() == data
    m.subject = "y"
    out = io.BytesIO()
    m.save(out)
    again = oracle(out.getvalue())
    assert (again["subject"], again.get_body(("html",)).get_content()) == ("y", "<p>t</p>")


# Lines before the first field that continue no field (a head that starts with blanks): Python's email
# and its mailbox readers pass them by and read the head that follows.
BLANK_STARTS = [b" X-Folded: y\r\n", b"\tcontinued\r\n  and more\r\n", b" \r\n", b" X: y\n"]


@pytest.mark.parametrize("start", BLANK_STARTS)
def test_a_head_that_starts_with_blanks_loads_as_readers_read_it(e, tmp_path, start):
    crlf = b"\r\n" if start.endswith(b"\r\n") else b"\n"
    data = start + crlf.join([b"From: Ann <ann@example.com>", b"Subject: s", b"", b"body", b""])
    python = oracle(data)
    read = (python["from"].addresses[0].addr_spec, str(python["subject"]), python.get_content())
    m = e.MailMessage.load(io.BytesIO(data))
    assert (m.from_address.address, m.subject, m.body) == read
    box = tmp_path / "box.mbox"
    box.write_bytes(b"From ann@example.com Mon Jan  1 00:00:00 2024" + crlf + data)
    kept = mailbox.mbox(box)[0]
    assert (kept["from"], kept["subject"]) == ("Ann <ann@example.com>", "s")
    with e.storage.mbox.MboxrdStorageReader(str(box), False) as reader:
        again = reader.read_next_message()
        assert (again.from_address.address, again.subject, again.body.rstrip()) == (read[0], read[1], read[2].rstrip())


@pytest.mark.parametrize("data", [b"  folded first line\r\n\r\nbody\r\n", b"  \r\n\t\r\n", b" x\n"])
def test_lines_that_continue_no_field_and_no_field_after_them_start_the_body(e, data):
    # Python's email drops them; kept, as the mailbox reader keeps them.
    m = e.MailMessage.load(io.BytesIO(data))
    assert (m.subject, m.body, m.from_address) == ("", data.decode("ascii"), None)


# ---------------------------------------------------------------- save and load round trips

def reloaded(e, m):
    data = io.BytesIO()
    m.save(data)
    return e.MailMessage.load(io.BytesIO(data.getvalue())), data.getvalue()


def plain(e):
    return e.MailMessage("Ann <ann@example.com>", "bob@example.com", "Plain", "Hello\r\nBob\r\n")


def html_with_text(e):
    m = plain(e)
    m.html_body = "<p>Hello <b>Bob</b></p>"
    m.is_body_html = True
    return m


def html_with_picture(e):
    m = html_with_text(e)
    m.html_body = '<p>Logo: <img src="cid:logo"></p>'
    picture = e.LinkedResource(io.BytesIO(PNG), "image/png")
    picture.content_id = "logo"
    m.linked_resources.append(picture)
    return m


def with_views(e):
    m = html_with_text(e)
    view = e.AlternateView.create_alternate_view_from_string('<p>Printed <img src="cid:p1"></p>', "utf-8", "text/html")
    picture = e.LinkedResource(io.BytesIO(PNG), "image/png")
    picture.content_id = "p1"
    view.linked_resources.append(picture)
    m.alternate_views.append(view)
    m.alternate_views.append(e.AlternateView.create_alternate_view_from_string("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                                                                              "utf-8", "text/calendar"))
    return m


def with_attachments(e):
    m = plain(e)
    for content, name, kind in [(b"ascii lines\r\n", "a.txt", "text/plain"), ("Grüße aus der Stadt\r\n".encode(), "b.txt", "text/plain"),
                                (bytes(range(256)), "c.bin", "application/octet-stream"), (b"", "empty", "text/plain"),
                                (b"no line end", "d.txt", "text/plain"), (b"bare\nline feeds\n", "e.txt", "text/plain")]:
        m.add_attachment(e.Attachment(io.BytesIO(content), name, kind))
    return m


def non_ascii(e):
    m = e.MailMessage(e.MailAddress("jo@example.com", "Jürgen Grüßer"), e.MailAddress("zoe@example.com", "Zoë 日本"))
    m.subject = "Grüße — " + "ein langer Betreff " * 6 + "\U0001F600"
    m.body = "Ünïcödé body\r\n"
    m.add_attachment(e.Attachment(io.BytesIO(b"x"), "Übersicht \"2024\".txt", "text/plain"))
    return m


def edge_spaces(e):
    m = e.MailMessage(e.MailAddress("ann@example.com", "  Ann  "), e.MailAddress("bob@example.com", " Bob"))
    m.subject = "  padded subject  "
    return m


def other_fields(e):
    m = plain(e)
    m.bcc.add("hid@example.com")
    m.reply_to_list.add("Desk <desk@example.com>")
    m.read_receipt_to.add("ann@example.com")
    m.sender = e.MailAddress("boss@example.com", "Boss")
    m.message_id = "<id.42@example.com>"
    m.priority = e.MailPriority.HIGH
    m.sensitivity = e.MailSensitivity.PRIVATE
    m.date = datetime(2031, 5, 6, 7, 8, 9)
    m.time_zone_offset = timedelta(hours=-3)
    m.subject = "x" * 200
    return m


FORMS = [plain, html_with_text, html_with_picture, with_views, with_attachments, non_ascii, edge_spaces, other_fields]


def fields_of(m):
    def addr(a):
        return None if a is None else (a.address, a.display_name)
    return {
        "from": addr(m.from_address), "sender": addr(m.sender), "subject": m.subject,
        "to": model_addresses(m.to), "cc": model_addresses(m.cc), "bcc": model_addresses(m.bcc),
        "reply_to": model_addresses(m.reply_to_list), "receipt": model_addresses(m.read_receipt_to),
        "body": m.body, "html": m.html_body, "is_html": m.is_body_html, "id": m.message_id,
        "priority": m.priority, "sensitivity": m.sensitivity, "date": m.date, "zone": m.time_zone_offset,
        "attachments": contents(m.attachments),
        "resources": resources(m.linked_resources),
        "views": [(v.content_id, contents_of([v])[0][1], resources(v.linked_resources)) for v in m.alternate_views],
    }


@pytest.mark.parametrize("form", FORMS, ids=lambda f: f.__name__)
def test_every_form_comes_back_from_its_file(e, form):
    m = form(e)
    got, data = reloaded(e, m)
    sent = fields_of(m)
    if sent["date"] != datetime(1, 1, 1):
        sent["date"] = sent["date"].replace(tzinfo=timezone.utc)
    assert fields_of(got) == sent
    again, data_again = reloaded(e, got)
    assert fields_of(again) == fields_of(got)
    # Python's reader sees the same subject and sender in the file.
    parsed = oracle(data)
    assert str(parsed["subject"]) == m.subject
    assert parsed["from"].addresses[0].addr_spec == m.from_address.address


def test_structure_of_a_message_with_text_html_picture_and_attachment(e):
    m = html_with_picture(e)
    m.add_attachment(e.Attachment(io.BytesIO(b"q1,q2\n"), "figures.csv", "text/csv"))
    _, data = reloaded(e, m)
    parsed = oracle(data)
    assert [p.get_content_type() for p in parsed.walk()] == [
        "multipart/mixed", "multipart/alternative", "text/plain", "multipart/related", "text/html", "image/png",
        "text/csv"]
    assert parsed.get_body(("html",)).get_content() == m.html_body
    assert [a.get_filename() for a in parsed.iter_attachments()] == ["figures.csv"]
    picture = [p for p in parsed.walk() if p.get_content_type() == "image/png"][0]
    assert (picture["Content-ID"], picture.get_payload(decode=True)) == ("<logo>", PNG)


def test_a_view_without_an_html_body_comes_back_as_the_html_body(e):
    m = plain(e)
    view = e.AlternateView.create_alternate_view_from_string('<img src="cid:x">', "utf-8", "text/html")
    view.linked_resources.append(e.LinkedResource(io.BytesIO(PNG), "image/png"))
    m.alternate_views.append(view)
    got, _ = reloaded(e, m)
    assert (got.body, got.html_body, got.is_body_html, len(got.alternate_views)) == (m.body, '<img src="cid:x">', True, 0)
    assert contents_of(got.linked_resources) == [(None, PNG)]


def test_linked_resources_of_a_text_only_message_stay_linked(e):
    m = plain(e)
    m.linked_resources.append(e.LinkedResource(io.BytesIO(PNG), "image/png"))
    got, data = reloaded(e, m)
    assert (got.body, contents_of(got.linked_resources), len(got.attachments)) == (m.body, [(None, PNG)], 0)
    assert oracle(data).get_content_type() == "multipart/related"


def test_transfer_encodings_are_kept_through_a_save(e):
    path = FIXTURES / "transfer-encodings.eml"
    m = e.MailMessage.load(str(path))
    got, data = reloaded(e, m)
    assert contents(got.attachments) == contents(m.attachments)
    encodings = {a.get_filename(): a["Content-Transfer-Encoding"] for a in oracle(data).iter_attachments()}
    assert encodings == {"seven.txt": "7bit", "eight.txt": "8bit", "quoted.txt": "quoted-printable",
                         "table.bin": "base64", "uu.bin": "x-uuencode", "raw.bin": "binary"}
    assert [a.get_payload(decode=True) for a in oracle(data).iter_attachments()] == [c for _, c in contents(m.attachments)]


def test_new_parts_get_transfer_encodings_that_keep_their_bytes(e):
    m = with_attachments(e)
    _, data = reloaded(e, m)
    parsed = oracle(data)
    got = [(a.get_filename(), a["Content-Transfer-Encoding"], a.get_payload(decode=True)) for a in parsed.iter_attachments()]
    assert got == [("a.txt", "7bit", b"ascii lines\r\n"), ("b.txt", "quoted-printable", "Grüße aus der Stadt\r\n".encode()),
                   ("c.bin", "base64", bytes(range(256))), ("empty", "7bit", b""),
                   ("d.txt", "7bit", b"no line end"), ("e.txt", "base64", b"bare\nline feeds\n")]
    assert all(len(line) <= 78 for line in data.split(b"\r\n"))  # nothing that a seven-bit transport refuses


def test_a_text_attachment_names_the_charset_of_its_text(e):
    m = plain(e)
    m.add_attachment(e.Attachment.create_attachment_from_string("Grüße", "g.txt", "iso-8859-1", "text/plain"))
    got, data = reloaded(e, m)
    [part] = oracle(data).iter_attachments()
    assert (part.get_content_charset(), part.get_content()) == ("iso-8859-1", "Grüße")
    assert contents(got.attachments) == [("g.txt", "Grüße".encode("iso-8859-1"))]


def test_other_fields_of_a_loaded_message_are_written_back(e):
    data = (b"From: ann@example.com\r\nX-Tracking: 42\r\nPriority: urgent\r\nReceived: from a by b; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
            b"Subject: kept\r\n\r\nbody\r\n")
    m = e.MailMessage.load(io.BytesIO(data))
    _, saved = reloaded(e, m)
    parsed = oracle(saved)
    assert (parsed["X-Tracking"], parsed["Priority"], parsed["Received"]) == \
        ("42", "urgent", "from a by b; Mon, 1 Jan 2024 00:00:00 +0000")
    copy, _ = reloaded(e, m.clone())
    assert copy.subject == "kept"


ADDED_FIELDS = [  # (added through headers, what the file then holds for the name)
    ([("X-Custom-Thing", "value 1")], {"X-Custom-Thing": ["value 1"]}),
    ([("X-Note", "  Grüße  "), ("X-Note", "second")], {"X-Note": ["  Grüße  ", "second"]}),
    ([("X-Tracking", "replaced")], {"X-Tracking": ["42", "replaced"]}),    # after the loaded field
]


@pytest.mark.parametrize("fields,expected", ADDED_FIELDS)
def test_fields_added_to_the_headers_are_written(e, fields, expected):
    m = e.MailMessage.load(io.BytesIO(b"From: ann@example.com\r\nX-Tracking: 42\r\nSubject: kept\r\n\r\nbody\r\n"))
    for name, value in fields:
        m.headers.add(name, value)
    _, saved = reloaded(e, m)
    parsed = oracle(saved)
    assert {name: [str(v) for v in parsed.get_all(name)] for name in expected} == expected
    if "X-Tracking" not in expected:
        assert parsed.get_all("X-Tracking") == ["42"]
    assert parsed.get_all("Content-Type") is None and parsed.get_content_type() == "text/plain"  # none, as read


LOADED = (b"From: ann@example.com\r\nX-Tracking: 42\r\nReceived: from a\r\n by b; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
          b"X-Word: =?utf-8?q?caf=C3=A9?=\r\nX-Tracking: 43\r\nSubject: kept\r\n\r\nbody\r\n")


# What the headers of a loaded message do to its file: (change, the head's field lines after saving).
LOADED_CHANGES = [
    ("nothing", lambda h: None,
     ["X-Tracking: 42", "Received: from a", " by b; Mon, 1 Jan 2024 00:00:00 +0000", "X-Word: =?utf-8?q?caf=C3=A9?=",
      "X-Tracking: 43"]),
    ("set", lambda h: h.set("X-Word", "tea"),
     ["X-Tracking: 42", "Received: from a", " by b; Mon, 1 Jan 2024 00:00:00 +0000", "X-Word: tea", "X-Tracking: 43"]),
    ("set-first", lambda h: h.set("X-Tracking", "41"),
     ["X-Tracking: 41", "Received: from a", " by b; Mon, 1 Jan 2024 00:00:00 +0000", "X-Word: =?utf-8?q?caf=C3=A9?=",
      "X-Tracking: 43"]),
    ("remove", lambda h: h.remove("Received"), ["X-Tracking: 42", "X-Word: =?utf-8?q?caf=C3=A9?=", "X-Tracking: 43"]),
    ("clear", lambda h: h.clear(), []),
]


@pytest.mark.parametrize("change,lines", [c[1:] for c in LOADED_CHANGES], ids=[c[0] for c in LOADED_CHANGES])
def test_a_loaded_message_shows_its_fields_and_writes_them_as_read_unless_changed(e, change, lines):
    m = e.MailMessage.load(io.BytesIO(LOADED))
    h = m.headers
    assert [h.get_key(i) for i in range(len(h))] == ["X-Tracking", "Received", "X-Word", "X-Tracking"]
    assert (h.get("X-Tracking"), h.get("X-Word"), h.get("Subject")) == ("42,43", "café", None)  # the model's own: its properties
    change(h)
    for message in (m, m.clone()):
        out = io.BytesIO()
        message.save(out, e.SaveOptions.default_eml)
        head = out.getvalue().split(b"\r\n\r\n")[0].decode("ascii").split("\r\n")
        own = ("From:", "Subject:", "MIME-Version:", "Content-")
        assert [x for x in head if not x.startswith(own)] == lines


def test_an_attached_message_travels_as_a_message(e):
    inner = plain(e)
    inner.subject = "Inner"
    data = io.BytesIO()
    inner.save(data)
    m = plain(e)
    m.add_attachment(e.Attachment(io.BytesIO(data.getvalue()), "inner.eml", "message/rfc822"))
    got, saved = reloaded(e, m)
    assert [a.is_embedded_message for a in got.attachments] == [True]
    assert [x.subject for x in got] == ["Inner"]
    assert [p.get_content_type() for p in oracle(saved).iter_attachments()] == ["message/rfc822"]


MAKE_PART = [
    lambda e, t: e.Attachment(io.BytesIO(b"x"), "x.txt", t),
    lambda e, t: e.LinkedResource(io.BytesIO(b"x"), t),
    lambda e, t: e.AlternateView(io.BytesIO(b"x"), t),
]


@pytest.mark.parametrize("make", MAKE_PART)
@pytest.mark.parametrize("media_type", ["text/plain\r\nBcc: eve@example.com", "no-slash"])
def test_a_media_type_that_is_not_type_and_subtype_is_refused_when_the_part_is_made(e, make, media_type):
    with proxy_error("FormatException", "the media type '[^']*' is not type/subtype"):
        make(e, media_type)


@pytest.mark.parametrize("make", MAKE_PART)
@pytest.mark.parametrize("media_type", ["text/plain; x=1\r\nBcc: eve@example.com"])
def test_a_media_type_with_a_line_break_after_its_parameters_is_refused_at_save(e, make, media_type):
    m = html_with_text(e)
    part = make(e, media_type)
    {"Attachment": m.attachments, "LinkedResource": m.linked_resources, "AlternateView": m.alternate_views}[
        type(part).__name__].append(part)
    with proxy_error("FormatException", "'[^']*' cannot be written as a content type"):
        m.save(io.BytesIO())


@pytest.mark.parametrize("change,what", [
    (lambda e, m: setattr(m, "subject", "broken \ud800 subject"), "subject"),
    (lambda e, m: m.to.append(e.MailAddress("eve@example.com", "Eve \udc00")), "display name"),
    (lambda e, m: m.add_attachment(e.Attachment(io.BytesIO(b"x"), "x\udfff.txt", "text/plain")), "attachment name"),
])
def test_a_lone_surrogate_in_a_header_field_is_refused(e, change, what):
    m = plain(e)
    change(e, m)
    with proxy_error("ArgumentException", f"the {what} holds a lone surrogate \\(U\\+D[89A-F][0-9A-F]{{2}}\\) at \\d+ "
                                          "and cannot be written"):
        m.save(io.BytesIO())


def test_a_lone_surrogate_in_a_body_is_refused(e):
    m = plain(e)
    m.body = "text \ud800"
    with proxy_error("ArgumentException", r"the body holds a lone surrogate \(U\+D800\) at 5 and cannot be written"):
        m.save(io.BytesIO())


@pytest.mark.parametrize("text,address,name", [
    ("bbb@ddd.com (john x. doe)", "bbb@ddd.com", "john x. doe"),
    ('"  Ann  " <ann@example.com>', "ann@example.com", "  Ann  "),
    ("=?utf-8?B?SsO8cmdlbg==?= <j@example.com>", "j@example.com", "Jürgen"),
])
def test_address_text_reads_as_in_a_file(e, text, address, name):
    m = e.MailMessage(text, None)
    assert (m.from_address.address, m.from_address.display_name) == (address, name)


@pytest.mark.parametrize("body", [
    b"YWJjZA", b"YWJjZGU", b"YWJjZA==", b"YWJj\r\nZA\r\n\r\n", b"YWJjZGVm", b"YWJjZGVmZw",
    # lines of odd lengths, blank lines, bare line feeds
    b"YW\r\nJjZ\r\nGVmZ\r\n2g=", b"YWJ\r\njZA", b"Y\r\nW\r\nJ\r\nj", b"YWJj\r\n\r\n\r\nZGVm", b"YWJj\nZGVm\n",
    # stray bytes and blanks among the digits, padding split over lines or past a whole quantum
    b"YWJj*ZG!Vm", b"YW Jj\tZG Vm", b"YWJjZ\xe9GVm", b"YW-Jj_ZGVm", b"YWJjZA=\r\n=", b"YWJjZA=", b"YWJj====",
    b"====", b"  \r\n",
])
def test_a_base64_part_without_its_padding_decodes_as_readers_decode_it(e, body):
    raw = with_base64_attachment(body)
    expected = pyemail.message_from_bytes(raw).get_payload(1).get_payload(decode=True)
    [attachment] = e.MailMessage.load(io.BytesIO(raw)).attachments
    assert attachment.content_stream.read() == expected


def with_base64_attachment(body):
    return (b"From: a@x.test\r\nTo: b@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
            b"--b\r\nContent-Type: application/octet-stream; name=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + body + b"\r\n--b--\r\n")


def base64_lines(data, widths, padded=True, line_break=b"\r\n"):
    """data in base64, in lines of the widths in turn (the last one again for the rest)."""
    digits = base64.b64encode(data)
    if not padded:
        digits = digits.rstrip(b"=")
    lines, at = [], 0
    for i in itertools.count():
        if at >= len(digits):
            break
        width = widths[min(i, len(widths) - 1)]
        lines.append(digits[at:at + width])
        at += width
    return line_break.join(lines)


@settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.binary(max_size=3000), widths=st.lists(st.integers(1, 120), min_size=1, max_size=6),
       padded=st.booleans(), line_break=st.sampled_from([b"\r\n", b"\n"]))
@example(data=bytes(range(256)) * 40, widths=[76], padded=True, line_break=b"\r\n")  # as encoders write it
@example(data=bytes(range(256)) * 40, widths=[4, 76], padded=True, line_break=b"\r\n")  # lines longer than the first
@example(data=bytes(range(256)) * 40, widths=[76, 5], padded=False, line_break=b"\n")  # shorter, across quanta
@example(data=b"\xff" * 58, widths=[76], padded=True, line_break=b"\r\n")  # one line and a byte
def test_a_base64_attachment_in_lines_of_any_width_reads_as_written(e, data, widths, padded, line_break):
    raw = with_base64_attachment(base64_lines(data, widths, padded, line_break))
    [attachment] = e.MailMessage.load(io.BytesIO(raw)).attachments
    assert attachment.content_stream.read() == data
    assert pyemail.message_from_bytes(raw).get_payload(1).get_payload(decode=True) == data


def python_base64(body):
    """The bytes Python's email gives for a base64 attachment's body."""
    return pyemail.message_from_bytes(with_base64_attachment(body)).get_payload(1).get_payload(decode=True)


def base64_read(e, body):
    [attachment] = e.MailMessage.load(io.BytesIO(with_base64_attachment(body))).attachments
    return attachment.content_stream.read()


LONG = base64.b64encode(bytes(range(256)) * 12)  # one line of 4,096 digits


# A '=' pads only a quantum of two or three digits that it fills to four. At a quantum's start, after its
# first digit, or where a digit follows it before the quantum is filled, it pads nothing and is skipped
# as any byte outside the alphabet is.
@pytest.mark.parametrize("body", [
    # '=' and '==' in each place of a quantum where Python's email reads on past it
    b"=QUJDREVG", b"Q=UJDREVG", b"QU=JDREVG", b"QUJD=REVG", b"QUJDR=EVG", b"QUJDRE=VG", b"QUJDREVG=",
    b"==QUJDREVG", b"Q==UJDREVG", b"QUJD==REVG", b"QUJDR==EVG", b"QUJDREVG==", b"=AAA", b"QUJD=ERG",
    # padding that ends the content, and a lone digit after it
    b"QUJDREV=G", b"QUJDREV==G", b"QUJDRA==\r\nR", b"QUJDRE=", b"QUJDRE\r\n=\r\n",
    # padding then more digits on the next line; a lone '=' on a line of its own
    b"QUJD=\r\nREVG", b"QUJD\r\n=\r\nREVG", b"QUJDRA=\r\nREVG", b"=", b"==", b"=\r\nQUJD", b"QUJD\r\n=",
    # stray bytes and blanks between digits
    b"Q U\tJ D", b"QU*JD!RE", b"QUJD\x00REVG", b"QUJ\xe9DREVG", b"Q-U_J.D", b"QU\r\nJD\r\n\r\nRE",
    # a last quantum without its padding
    b"QUJDRA", b"QUJDREU", b"QUJD\r\nRA\r\n",
    # line breaks of every kind
    b"QUJD\nREVG\n", b"QUJD\r\nREVG\r\n", b"QUJD\rREVG", b"QUJD\n\nREVG",
    # very long lines, with padding that fills no quantum in them
    pytest.param(LONG, id="long"), pytest.param(LONG + b"=" + LONG, id="long=long"),
    pytest.param(LONG + b"\n" + LONG + b"RA", id="long-lf-longRA"),
    pytest.param(LONG[:-2] + b"=" + LONG, id="lo=nglong"),
])
def test_an_odd_base64_body_reads_as_python_reads_it(e, body):
    assert base64_read(e, body) == python_base64(body)


# Padding that fills a quantum does not end the body: what follows reads on as a body of its own, so that
# a body an encoder wrote in pieces is kept whole. Python's email stops at that padding and loses the
# rest; the model gives all Python gives and then the rest.
@pytest.mark.parametrize("body,pieces", [
    (b"QUJ=DREVG", [b"QUJ=", b"DREV"]),  # the lone last digit holds no byte
    (b"QUJ==DREVG", [b"QUJ==", b"DREV"]),
    (b"QU==JDREVG", [b"QU==", b"JDREVG"]),
    (b"QUJDRE==VG", [b"QUJDRE==", b"VG"]),
    (b"QUJDRA==REVG", [b"QUJDRA==", b"REVG"]),  # '==' mid-line
    (b"QUJDRA==\r\nREVG", [b"QUJDRA==", b"REVG"]),
    (b"QUJDRA=\r\n=REVG", [b"QUJDRA==", b"REVG"]),  # padding split over lines
    (b"YWJjZA==\r\nZGVm", [b"YWJjZA==", b"ZGVm"]),
    (b"YQ==\r\nYg==\r\nYw==", [b"YQ==", b"Yg==", b"Yw=="]),
    (b"YQ==\r\nYg", [b"YQ==", b"Yg"]),
    (b"YWJjZGU=\r\n" + base64.b64encode(b"f" * 60) + b"\r\nZ2g=", [b"YWJjZGU=", base64.b64encode(b"f" * 60), b"Z2g="]),
    pytest.param(LONG + b"YQ==" + LONG, [LONG + b"YQ==", LONG], id="longYQ==long"),
    pytest.param(LONG[:-1] + b"=" + LONG, [LONG[:-1] + b"=", LONG], id="lon=glong"),
])
def test_a_base64_body_reads_on_after_padding_that_fills_a_quantum(e, body, pieces):
    got = base64_read(e, body)
    assert got == b"".join(python_base64(p) for p in pieces)
    assert got.startswith(python_base64(body))


# A lone last digit holds no byte and is dropped; Python's email, which can decode no such body, gives
# its text undecoded.
@pytest.mark.parametrize("body,kept", [
    (b"QUJDR", b"QUJD"), (b"R", b""), (b"QU JD\r\nR\r\n", b"QU JD"), (b"=R=", b""),
    pytest.param(LONG + b"R", LONG, id="longR"),
])
def test_a_lone_last_base64_digit_holds_no_byte(e, body, kept):
    assert python_base64(body) == b"".join(body.splitlines())
    assert base64_read(e, body) == python_base64(kept)


@pytest.mark.parametrize("body", [b"SGVs=bG8=", b"=SGVsbG8", b"SGVsbG8*", b"SGVs\r\n=\r\nbG8="])
def test_a_base64_text_body_reads_as_python_reads_it(e, body):
    raw = (b"From: a@x.test\r\nTo: b@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body + b"\r\n")
    assert e.MailMessage.load(io.BytesIO(raw)).body == oracle(raw).get_content()


@settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.binary(max_size=4000))
@example(data=b"")
@example(data=b"\x00")
@example(data=b"\xff" * 57)  # one whole line
@example(data=b"\xff" * 58)  # one line and a byte
@example(data=bytes(range(256)) * 16)
def test_random_bytes_go_through_base64_both_ways(e, data):
    m = plain(e)
    a = e.Attachment(io.BytesIO(data), "a.bin", "application/octet-stream")
    a.transfer_encoding = e.mime.TransferEncoding.BASE64
    m.add_attachment(a)
    [part] = oracle(reloaded(e, m)[1]).iter_attachments()
    assert (part["Content-Transfer-Encoding"], part.get_content()) == ("base64", data)
    python = pyemail.message.EmailMessage()
    python.add_attachment(data, maintype="application", subtype="octet-stream", filename="a.bin")
    [attachment] = e.MailMessage.load(io.BytesIO(python.as_bytes())).attachments
    assert attachment.content_stream.read() == data


@pytest.mark.parametrize("data", [b"", b"\r\n", b"\n\n"])
def test_an_empty_file_is_an_empty_message(e, tmp_path, data):
    path = tmp_path / "empty.eml"
    path.write_bytes(data)
    for m in (e.MailMessage.load(io.BytesIO(data)), e.MailMessage.load(str(path))):
        assert (m.subject, m.body, len(m.to), m.from_address) == ("", "", 0, None)
        assert pyemail.message_from_bytes(data).keys() == []  # as Python's email reads it
        out = io.BytesIO()
        m.save(out)  # and it saves


# ---------------------------------------------------------------- a file read from a stream that cannot seek

class Trickle(io.RawIOBase):
    """A pipe-like file: no seeking, and at most three bytes a read."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self._data.readinto(memoryview(b)[:3])


TRICKLED = (b"From: ann@example.com\r\nTo: bob@example.com\r\nSubject: trickled\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=top\r\n\r\n"
            b"--top\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
            b"--alt\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            b"caf=E9 cr=E8me\r\n"
            b"--alt\r\nContent-Type: multipart/related; boundary=rel\r\n\r\n"
            b"--rel\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + base64.encodebytes("<p>café <img src=\"cid:dot\"></p>".encode()).replace(b"\n", b"\r\n") +
            b"--rel\r\nContent-Type: image/png\r\nContent-ID: <dot>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + base64.encodebytes(PNG).replace(b"\n", b"\r\n") + b"--rel--\r\n--alt--\r\n"
            b"--top\r\nContent-Type: text/csv; name=t.csv\r\nContent-Disposition: attachment; filename=t.csv\r\n\r\n"
            b"a,b\r\n1,2\r\n"
            b"--top\r\nContent-Type: message/rfc822\r\n\r\n"
            b"From: cy@example.com\r\nSubject: inner\r\nContent-Type: text/plain; charset=utf-8\r\n"
            b"Content-Transfer-Encoding: 8bit\r\n\r\nd\xc3\xa9j\xc3\xa0 vu\r\n"
            b"--top--\r\n")


@pytest.mark.parametrize("source", [io.BytesIO, Trickle], ids=["seekable", "pipe"])
def test_a_message_read_from_a_stream_that_cannot_seek_gives_every_text_and_part(e, source):
    # Each body and part is decoded when first asked for, from what the load kept of the file.
    m = e.MailMessage.load(source(TRICKLED))
    read = oracle(TRICKLED)
    assert m.body == read.get_body(("plain",)).get_content()
    assert m.html_body == read.get_body(("html",)).get_content()
    assert [r.content_id for r in m.linked_resources] == ["dot"]
    [csv, inner] = read.iter_attachments()
    assert contents(m.attachments[:1]) == [("t.csv", csv.get_payload(decode=True))]
    assert [(x.subject, x.body) for x in m] == [("inner", inner.get_content().get_content())]
    out = io.BytesIO()
    m.save(out)
    assert out.getvalue() == TRICKLED


def test_a_message_loaded_from_within_a_read_and_the_next_load_keep_their_own_bytes(e):
    # Streams that cannot seek are read into a buffer the thread keeps between loads: a load made
    # from within another's read, and a shorter message loaded after, each read only their own.
    inner = []

    class Reentrant(Trickle):
        def readinto(self, b):
            if not inner:
                inner.append(e.MailMessage.load(Trickle(b"Subject: inner\r\n\r\nfirst body\r\n")))
            return super().readinto(b)

    outer = e.MailMessage.load(Reentrant(TRICKLED))
    after = e.MailMessage.load(Trickle(b"Subject: s\r\n\r\nb\r\n"))
    assert [(m.subject, m.body) for m in inner + [after]] == [("inner", "first body\r\n"), ("s", "b\r\n")]
    for m, data in ((outer, TRICKLED), (inner[0], b"Subject: inner\r\n\r\nfirst body\r\n")):
        out = io.BytesIO()
        m.save(out)
        assert out.getvalue() == data


# Classic line ends (CR alone): Python's email takes each CR for a line end, in the head and in the body;
# so does the model, in a message file and in the message of an EMLX file (whose count line ends in LF).
CR_ONLY = [
    b"From: Ann <ann@example.com>\rTo: bob@example.com\rSubject: s\r\rfirst line\rsecond line\r",
    b"Subject: no final line end\r\rbody",
    b"From: ann@example.com\rSubject: parts\rMIME-Version: 1.0\rContent-Type: multipart/mixed; boundary=b\r\r"
    b"--b\rContent-Type: text/plain\r\rtext\rof two lines\r"
    b"--b\rContent-Type: text/csv; name=a.csv\rContent-Disposition: attachment; filename=a.csv\r\ra,b\r1,2\r"
    b"--b--\r",
    # longer than a header field may be: its lines are what the limits are checked on
    b"From: ann@example.com\rSubject: long\r\r" + b"a line of the body\r" * 70_000,
]


@pytest.mark.parametrize("data", CR_ONLY, ids=lambda data: f"{data[:30]!r}, {len(data)} bytes")
def test_a_file_with_cr_only_line_ends_reads_as_python_reads_it(e, tmp_path, data):
    def lines(text):
        return None if text is None else text.splitlines()

    def read(message):
        body = message.get_body(("plain",))
        sender = message["from"]
        return (str(message["subject"]), sender.addresses[0].addr_spec if sender else None,
                lines(body.get_content() if body else None),
                [(a.get_filename(), lines(a.get_content())) for a in message.iter_attachments()])

    want = read(oracle(data))
    (tmp_path / "m.eml").write_bytes(data)
    emlx = b"%d\n" % len(data) + data + b"<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n"
    for m in (e.MailMessage.load(io.BytesIO(data)), e.MailMessage.load(io.BytesIO(emlx)),
              e.MailMessage.load(io.BytesIO(emlx), e.EmlxLoadOptions()), e.MailMessage.load(str(tmp_path / "m.eml"))):
        got = (m.subject, m.from_address and m.from_address.address, lines(m.body),
               [(a.name, lines(a.content_stream.read().decode())) for a in m.attachments])
        assert got == want
    out = io.BytesIO()
    m.save(out)
    assert read(oracle(out.getvalue())) == want  # and so is the file it is saved as


# A text body of each transfer encoding, long enough that its characters (of one to four bytes) meet the
# ends of the blocks it is decoded in everywhere: read as Python's email reads it; bytes that are no UTF-8
# read as Latin-1, and base64 padded before its end as its own decoding reads it (on past the padding).
TEXT = ("aé€😀 line\n" * 40_000)
BODY_CASES = [
    # (id, transfer encoding, body, text read, Python's email reads it so)
    ("8bit", "8bit", TEXT.encode(), TEXT, True),
    ("quoted-printable", "quoted-printable", quopri.encodestring(TEXT.encode()), TEXT, True),
    ("base64", "base64", base64.encodebytes(TEXT.encode()), TEXT, True),
    ("base64-unpadded-lines", "base64", b"\n".join(base64.b64encode(TEXT.encode()[i:i + 57 * 10])
                                                     for i in range(0, len(TEXT.encode()), 57 * 10)), TEXT, True),
    ("quoted-printable-no-utf-8", "quoted-printable", b"caf=E9 " * 20_000, "café " * 20_000, False),
    ("base64-no-utf-8", "base64", base64.encodebytes(b"caf\xe9 " * 20_000), "café " * 20_000, False),
    ("base64-padded-inside", "base64", base64.b64encode(b"ab") + b"\n" + base64.encodebytes(TEXT.encode()),
     "ab" + TEXT, False),
]


@pytest.mark.parametrize("encoding,body,expected,python", [c[1:] for c in BODY_CASES], ids=[c[0] for c in BODY_CASES])
@pytest.mark.parametrize("charset", ["; charset=utf-8", ""])
def test_a_long_text_body_reads_in_each_transfer_encoding(e, encoding, body, expected, python, charset):
    data = (f"From: a@example.test\nSubject: s\nContent-Type: text/plain{charset}\n"
            f"Content-Transfer-Encoding: {encoding}\n\n").encode() + body
    read = e.MailMessage.load(io.BytesIO(data)).body.replace("\r\n", "\n")
    if python and charset:
        same = oracle(data).get_content().replace("\r\n", "\n") == expected
        assert same
    same = read == expected  # compared apart: the texts are too long for a diff
    assert same, next((i, read[max(i - 20, 0):i + 20], expected[max(i - 20, 0):i + 20])
                      for i in range(min(len(read), len(expected)) + 1) if read[i:i + 1] != expected[i:i + 1])
