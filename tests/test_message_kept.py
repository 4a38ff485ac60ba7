"""What a loaded message keeps: every message that loads saves, its head keeps its fields in their
order and form, and what the model writes anew is written as readers read it; Python's email is
the judge of both files."""
import email
import email.policy
import io

import pytest
from conftest import loaded as load, oracle, proxy_error, saved

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


def head_of(data):
    return data.split(b"\r\n\r\n", 1)[0].decode("utf-8")


def via_msg(e, m):
    msg = e.mapi.MapiMessage.from_mail_message(m)
    out = io.BytesIO()
    msg.save(out)
    out.seek(0)
    return e.mapi.MapiMessage.load(out).to_mail_message(e.mapi.MailConversionOptions())


FIELDS = ("From", "Sender", "To", "Cc", "Subject", "Date", "Message-ID", "X-Priority", "Importance")


def reading(data):
    """The fields and body text Python's email reads from a file."""
    parsed = oracle(data)
    body = parsed.get_body(("plain", "html"))
    return ({name: [str(v) for v in parsed.get_all(name, [])] for name in FIELDS},
            body.get_content_type() if body else None, body.get_content() if body else None)


# ---------------------------------------------------------------- every message that loads saves

MIXED_CHARSETS = (b"From: a@example.com\r\nTo: b@example.com\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                  b"Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                  b"--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nsch\xf6n\r\n"
                  b"--b\r\nContent-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                  b"<p>sch&ouml;n</p>\r\n--b--\r\n")

# (id, file, what the model reads of it)
COMMON_SHAPES = [
    ("no-domain", b"From: a@example.com\r\nTo: noone\r\nSender: john-bigboote\r\nSubject: x\r\n\r\nbody\r\n",
     lambda m: ([a.address for a in m.to], m.sender.address) == (["noone"], "john-bigboote")),
    ("ascii-with-8-bit", b"From: a@a.test\r\nSubject: s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nGr\xfc\xdfe\r\n",
     lambda m: m.body == "Gr\ufffd\ufffde\r\n"),
    ("mixed-alternative-charsets", MIXED_CHARSETS,
     lambda m: (m.body, m.body_encoding) == ("sch\xf6n", "iso-8859-1")),
    ("type-with-two-slashes", b"From: a@example.com\r\nSubject: x\r\nContent-Type: text/plain/extra\r\n\r\nbody\r\n",
     lambda m: (m.body, len(m.attachments)) == ("body\r\n", 0)),
    ("nested-two-slashes", b"From: a@example.com\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
     b"--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: text/plain/extra\r\n\r\nnote\r\n--b--\r\n",
     lambda m: [a.content_type.media_type for a in m.attachments] == ["text/plain"]),
    ("duplicates", b"From: a@x.test\r\nSubject: first\r\nTo: b@x.test\r\nSubject: second\r\nMessage-ID: <1@x>\r\n"
     b"Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nMessage-ID: <2@x>\r\nTo: c@x.test\r\nDate: Tue, 2 Jan 2024 00:00:00 +0000\r\n\r\nb\r\n",
     lambda m: (m.subject, m.message_id, m.date.day, [a.address for a in m.to]) == ("first", "<1@x>", 1, ["b@x.test", "c@x.test"])),
    ("groups", b"From: a@x.test\r\nTo: undisclosed-recipients:;\r\nCc: Team: a@x.test, B <b@x.test>;, c@x.test\r\nSubject: s\r\n\r\nb\r\n",
     lambda m: ([a.address for a in m.to], [a.address for a in m.cc]) == ([], ["a@x.test", "b@x.test", "c@x.test"])),
]


@pytest.mark.parametrize("data,read", [c[1:] for c in COMMON_SHAPES], ids=[c[0] for c in COMMON_SHAPES])
def test_a_message_that_loads_saves_and_reads_the_same(e, data, read):
    m = load(e, data)
    assert read(m)
    out = saved(m)
    assert reading(out) == reading(data)
    assert read(load(e, out))


def test_an_address_without_a_domain_is_refused_when_made_not_when_read(e):
    m = e.MailMessage("a@example.com", "b@example.com", "s", "b")
    m.to.append(e.MailAddress("noone", True))
    with proxy_error("FormatException", "'noone' cannot be written in an address field"):
        m.save(io.BytesIO())


def test_a_changed_body_that_its_charset_read_cannot_hold_is_written_in_utf8(e):
    m = load(e, COMMON_SHAPES[1][1])
    m.body = "Grüße neu"
    part = oracle(saved(m))
    assert (part.get_content_charset(), part.get_content()) == ("utf-8", "Grüße neu")
    m = load(e, MIXED_CHARSETS)
    m.html_body = "<p>schön</p>"
    parsed = oracle(saved(m))
    assert [p.get_content() for p in parsed.walk() if p.get_content_maintype() == "text"] == ["schön", "<p>schön</p>"]


# (transfer encoding field, body bytes): an unchanged body of one part is written as its bytes were read
SINGLE_BODIES = [
    (b"8bit", b"Gr\xc3\xbc\xc3\x9fe\r\n"),
    (b"base64", b"R3LDvMOfZQ0K\r\n"),
    (b"quoted-printable", b"Gr=C3=BC=C3=9Fe=\r\n and a soft break\r\n"),
    (None, b"Gr\xc3\xbc\xc3\x9fe\r\n"),
    (b"7bit", b"plain\r\nlines\r\n"),
]


@pytest.mark.parametrize("cte,body", SINGLE_BODIES, ids=[str(c[0]) for c in SINGLE_BODIES])
def test_an_unchanged_body_of_one_part_is_written_as_read(e, cte, body):
    data = (b"From: a@a.test\r\nSubject: s\r\nContent-Language: de-DE\r\nContent-Type: text/plain; charset=utf-8\r\n" +
            (b"Content-Transfer-Encoding: " + cte + b"\r\n" if cte else b"") + b"\r\n" + body)
    m = load(e, data)
    m.subject = "changed"
    out = saved(m)
    assert out.split(b"\r\n\r\n", 1)[1] == body
    raw = email.message_from_bytes(out, policy=email.policy.compat32)
    assert (raw["Content-Transfer-Encoding"], raw["Content-Language"]) == (cte and cte.decode(), "de-DE")


# ---------------------------------------------------------------- the head as read

TRACED = (b"Return-Path: <a@a.test>\r\nReceived: from mx.a.test by mx.b.test;\r\n        Fri, 8 Mar 2024 02:03:04 -0800\r\n"
          b"Received: from c by d; Fri, 8 Mar 2024 02:03:00 -0800\r\n"
          b"DKIM-Signature: v=1; a=rsa-sha256; d=a.test;\r\n\th=from:to; bh=abc=; b=def=\r\n"
          b"ARC-Seal: i=1; a=rsa-sha256; cv=none;  d=a.test; b=xyz\r\n"
          b"Resent-From: r@a.test\r\nResent-Date: Fri, 8 Mar 2024 02:03:04 -0800\r\n"
          b"From: a@a.test\r\nTo: Team: b@b.test, C <c@b.test>;\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
          b"Date: Fri, 8 Mar 2024 11:02:52 +0100\r\nX-Priority: 1 (Highest)\r\nMessage-ID: <1@a.test>\r\n"
          b"Authentication-Results: mx.b.test;\tdkim=pass header.d=a.test\r\n\r\nbody\r\n")


def keys(data):
    return [k for k, _ in oracle(data).items()]


@pytest.mark.parametrize("edit", [
    lambda e, m: None,
    lambda e, m: setattr(m, "body", "new body\r\n"),
    lambda e, m: m.headers.add("X-Added", "1"),
], ids=["unchanged", "body", "header-added"])
def test_a_loaded_head_keeps_its_order_and_its_fields_as_read(e, edit):
    m = load(e, TRACED)
    edit(e, m)
    out = saved(m)
    # Every field as read, in its place; Importance (the model says priority by it) and MIME's own are new.
    head = "\r\n".join(line for line in head_of(out).split("\r\n") if not line.startswith("Importance:"))
    assert head.startswith(head_of(TRACED))


def test_an_edited_field_is_written_anew_in_its_place(e):
    m = load(e, TRACED)
    m.subject = "Neu"
    m.priority = e.MailPriority.LOW
    m.to.clear()
    m.to.append(e.MailAddress("d@b.test"))
    out = saved(m)
    parsed = oracle(out)
    assert (parsed["Subject"], parsed["To"], parsed["X-Priority"], parsed["Importance"]) == \
        ("Neu", "d@b.test", "5 (Lowest)", "low")
    assert [k for k in keys(out) if k != "Importance"][:len(keys(TRACED))] == keys(TRACED)
    assert parsed["Received"] == oracle(TRACED)["Received"]


@pytest.mark.parametrize("priority,importance", [(b"1 (Highest)", "high"), (b"5", "low"), (b"3 (Normal)", None)])
def test_x_priority_is_kept_beside_importance(e, priority, importance):
    m = load(e, b"From: a@a.test\r\nSubject: s\r\nX-Priority: " + priority + b"\r\n\r\nbody\r\n")
    parsed = oracle(saved(m))
    assert (parsed["X-Priority"], parsed["Importance"]) == (priority.decode(), importance)


def test_duplicate_fields_of_one_value_read_the_first_and_write_every_one(e):
    data = COMMON_SHAPES[5][1]
    m = load(e, data)
    m.subject = "third"
    parsed = oracle(saved(m))
    assert parsed.get_all("Subject") == ["third", "second"]
    assert parsed.get_all("Message-ID") == ["<1@x>", "<2@x>"]


def test_a_group_is_written_as_read_until_its_field_changes(e):
    m = load(e, COMMON_SHAPES[6][1])
    assert b"Cc: Team: a@x.test, B <b@x.test>;, c@x.test\r\n" in saved(m)
    m.cc.append(e.MailAddress("d@x.test"))
    parsed = oracle(saved(m))
    assert (parsed["To"], [a.addr_spec for a in parsed["Cc"].addresses]) == \
        ("undisclosed-recipients:;", ["a@x.test", "b@x.test", "c@x.test", "d@x.test"])


# ---------------------------------------------------------------- fields written anew

LONG_REFERENCES = " ".join(f"<{i}.thread@lists.example.test>" for i in range(300))

# (name, value added through the headers): no structured field holds an encoded word, and every one
# reads back as it was given, within lines of 998 octets.
ADDED = [
    ("Received", "from a by b;\tMon, 1 Jan 2024 00:00:00 +0000"),
    ("DKIM-Signature", "v=1; a=rsa-sha256; d=a.test;  h=from:to; bh=abc=; b=def="),
    ("ARC-Seal", "i=1; a=rsa-sha256; cv=none;\t d=a.test "),
    ("Authentication-Results", "mx.test;  dkim=pass header.d=a.test"),
    ("X-Received", "by 10.0.0.1 with SMTP id x;   Mon, 1 Jan 2024 00:00:00 -0800 (PST)"),
    ("References", LONG_REFERENCES),
    ("X-Note", "two  spaces\tand a tab"),
    ("X-New", "y" * 3000),
    ("Thread-Topic", "Grüße " + "z" * 1200),
]


def assert_written_as_readers_read(data, fields):
    assert max(len(line) for line in head_of(data).encode().split(b"\r\n")) <= 998
    raw = email.message_from_bytes(data, policy=email.policy.compat32)  # the fields as they stand
    parsed = oracle(data)
    for name, value in fields:
        if name not in ("X-New", "Thread-Topic"):  # text may travel in encoded words, a structured field never
            assert "=?" not in raw[name], name
        assert str(parsed[name]) == value.lstrip(" \t"), name


def test_fields_added_to_the_headers_are_written_as_readers_read_them(e):
    m = e.MailMessage("a@a.test", "b@b.test", "s", "b")
    for name, value in ADDED:
        m.headers.add(name, value)
    out = saved(m)
    assert_written_as_readers_read(out, ADDED)
    back = load(e, out)
    assert [back.headers.get(name) for name, _ in ADDED] == [v.strip(" \t") for _, v in ADDED]


def test_trace_fields_come_back_from_msg_unencoded(e):
    m = load(e, TRACED)
    out = saved(via_msg(e, m))
    wanted = [(k, str(v)) for k, v in oracle(TRACED).items()
              if k in ("Received", "DKIM-Signature", "ARC-Seal", "Authentication-Results")]
    assert_written_as_readers_read(out, wanted[:1] + wanted[2:])
    got = oracle(out)
    assert [(k, str(v)) for k, v in got.items() if k in dict(wanted)] == wanted


@pytest.mark.parametrize("name,value,why", [
    ("Received", "x" * 1200, "holds a run of more than 998 characters without whitespace"),
    ("References", "<a@b>\r\nBcc: eve@example.com", "holds a line break or control"),
])
def test_a_structured_field_that_no_line_can_carry_is_refused(e, name, value, why):
    m = e.MailMessage("a@a.test", "b@b.test", "s", "b")
    m.headers.add(name, value)
    with proxy_error("FormatException", f"the field '{name}' {why}"):
        m.save(io.BytesIO())
