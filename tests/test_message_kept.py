"""What a loaded message keeps: every message that loads saves, its head keeps its fields in their
order and form, and what the model writes anew is written as readers read it; Python's email is
the judge of both files."""
import base64
import datetime
import email
import email.policy
import io
import mailbox

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st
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


def via_storage(e, m, folder):
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(folder / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        back = s.extract_message(inbox.add_message(e.mapi.MapiMessage.from_mail_message(m)))
        del inbox
        return back.to_mail_message(e.mapi.MailConversionOptions())


def pass_through(e, m, through, folder):
    """The message as it comes back from a MAPI message file or a personal storage (or itself)."""
    return {"file": lambda: m, "msg": lambda: via_msg(e, m), "storage": lambda: via_storage(e, m, folder)}[through]()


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


@pytest.mark.parametrize("through", ["file", "msg", "storage"])
@pytest.mark.parametrize("data,read", [c[1:] for c in COMMON_SHAPES], ids=[c[0] for c in COMMON_SHAPES])
def test_a_message_that_loads_saves_and_reads_the_same(e, tmp_path, data, read, through):
    m = pass_through(e, load(e, data), through, tmp_path)
    assert read(m)
    out = saved(m)
    assert reading(out) == reading(data)
    assert read(load(e, out))


# Content types as files write them, plain and otherwise: a part's type reads as Python's email reads it.
PART_TYPES = [
    "application/vnd.ms-excel; name=a.xls", "image/svg+xml", "x+y/z", "x_y/z", 'text/plain; x=""',
    "text/plain ; charset = utf-8", "text/plain;\r\n\tformat=flowed", "text/plain; a=1; a=2", 'text/plain; charset="utf\\-8"',
    "text/plain; name*=utf-8''a%20b.txt", 'application/octet-stream; name="a (1).bin"', "text/x+y/z",
]


@pytest.mark.parametrize("content_type", PART_TYPES)
def test_a_part_reads_its_content_type_as_python_reads_it(e, content_type):
    data = ("From: a@x.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: %s\r\n\r\npart\r\n--b--\r\n" % content_type).encode()
    parts = lambda data: [(p.get_content_type(), p.get_filename()) for p in oracle(data).iter_attachments()]
    m = load(e, data)
    assert [(a.content_type.media_type, a.name) for a in m.attachments] == parts(data)
    assert m.body == "body"
    m.subject = "s"
    assert parts(saved(m)) == parts(data)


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


ALTERNATIVE = (b"From: a@a.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
               b"--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe\r\n"
               b"--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>Gr\xc3\xbc\xc3\x9fe</p>\r\n"
               b"--b--\r\n")
ONE_PART = b"From: a@a.test\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe\r\n"


def set_unread(m, name, text):
    setattr(m, name, text)


def set_as_read(m, name, text):
    setattr(m, name, getattr(m, name))


def changed_and_back(m, name, text):
    assert getattr(m, name) == text
    setattr(m, name, "other\r\n")
    setattr(m, name, text)


# A body is decoded from the bytes read when first asked for; one set again to the text it was read
# with is still the one read, however it got there, and is written with its bytes as read.
@pytest.mark.parametrize("edit", [set_unread, set_as_read, changed_and_back])
@pytest.mark.parametrize("data,name,text", [
    (ONE_PART, "body", "Gr\u00fc\u00dfe\r\n"),
    (ALTERNATIVE, "body", "Gr\u00fc\u00dfe"),  # the line end before a boundary is the boundary's
    (ALTERNATIVE, "html_body", "<p>Gr\u00fc\u00dfe</p>"),
], ids=["one-part", "alternative-text", "alternative-html"])
def test_a_body_set_to_the_text_read_is_written_as_read(e, data, name, text, edit):
    m = load(e, data)
    edit(m, name, text)
    assert saved(m).split(b"\r\n\r\n", 1)[1] == data.split(b"\r\n\r\n", 1)[1]


def test_a_copy_of_a_loaded_message_has_bodies_of_its_own(e):
    m = load(e, ALTERNATIVE)
    copy = m.clone()
    copy.body = "other\r\n"
    assert (m.body, copy.html_body) == ("Gr\u00fc\u00dfe", "<p>Gr\u00fc\u00dfe</p>")
    assert saved(m).split(b"\r\n\r\n", 1)[1] == ALTERNATIVE.split(b"\r\n\r\n", 1)[1]
    changed = oracle(saved(copy))
    assert [changed.get_body((k,)).get_content() for k in ("plain", "html")] == ["other\r\n", "<p>Gr\u00fc\u00dfe</p>"]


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


@pytest.mark.parametrize("touch", [
    lambda e, m: m,
    lambda e, m: m.clone(),
    lambda e, m: (setattr(m, "priority", e.MailPriority.LOW), m)[1],
], ids=["nothing", "copied", "priority-set"])
def test_the_fields_of_a_head_read_when_first_asked_for_are_the_files(e, touch):
    # The model reads a loaded message's fields when one is first asked for: what is done to the
    # message first, a save among it, finds them as the file holds them.
    m = touch(e, load(e, TRACED))
    out, read = oracle(saved(m)), oracle(TRACED)
    for name in ("Received", "From", "To", "Subject", "Date", "Message-ID"):
        assert out.get_all(name) == read.get_all(name), name
    assert (m.subject, m.from_address.address, [a.address for a in m.to], m.message_id) == \
        (read["Subject"], "a@a.test", ["b@b.test", "c@b.test"], "<1@a.test>")


@pytest.mark.parametrize("through", ["msg", "storage"])
def test_a_loaded_head_comes_back_from_msg_and_storages_as_read(e, tmp_path, through):
    m = load(e, TRACED)
    out = saved(pass_through(e, m, through, tmp_path))
    assert head_of(out) == head_of(saved(m))
    assert oracle(out)["X-Priority"] == "1 (Highest)"


def test_a_field_edited_in_mapi_is_written_anew_in_its_place(e):
    m = load(e, TRACED)
    msg = e.mapi.MapiMessage.from_mail_message(m)
    msg.subject = "Neu"
    msg.recipients.add("d@b.test", "Dora", e.mapi.MapiRecipientType.CC)
    out = saved(msg.to_mail_message(e.mapi.MailConversionOptions()))
    parsed = oracle(out)
    assert (parsed["Subject"], parsed["Cc"]) == ("Neu", "Dora <d@b.test>")
    assert [k for k in keys(out) if k not in ("Cc", "Importance")][:len(keys(TRACED))] == keys(TRACED)
    untouched = [line for line in head_of(TRACED).split("\r\n") if not line.startswith(("Subject:", "To:"))]
    assert [line for line in head_of(out).split("\r\n") if line in untouched] == untouched
    assert parsed["To"] == oracle(TRACED)["To"]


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


@pytest.mark.parametrize("through", ["file", "msg", "storage"])
@pytest.mark.parametrize("priority,read", [(b"1 (Highest)", "HIGH"), (b"5", "LOW"), (b"3 (Normal)", "NORMAL")])
def test_x_priority_is_kept_as_read_and_brings_no_importance(e, tmp_path, priority, read, through):
    m = load(e, b"From: a@a.test\r\nSubject: s\r\nX-Priority: " + priority + b"\r\n\r\nbody\r\n")
    assert m.priority == getattr(e.MailPriority, read)
    back = pass_through(e, m, through, tmp_path)
    parsed = oracle(saved(back))
    assert (parsed["X-Priority"], parsed["Importance"], back.priority) == (priority.decode(), None, m.priority)


# The fields that set a property (those the headers refuse to hold, and the ones readers know beside
# them), in the forms clients write: an unedited save adds none and rewrites none, through a file and
# through an mbox read and written.
PROPERTY_FIELD_FORMS = [(name, form) for name, forms in [
    ("X-Priority", [b"X-Priority: 1", b"X-Priority: 1 (Highest)", b"X-Priority: 2 (High)", b"X-Priority: 3",
                    b"X-Priority: 4 (Low)", b"X-Priority: 5 (Lowest)", b"x-priority:2", b"X-PRIORITY:  5  "]),
    ("Importance", [b"Importance: High", b"importance: low", b"Importance: Normal", b"IMPORTANCE:high"]),
    ("Priority", [b"priority: urgent", b"Priority: non-urgent", b"Priority: normal"]),
    ("Sensitivity", [b"Sensitivity: Personal", b"sensitivity: private", b"Sensitivity: Company-Confidential",
                     b"Sensitivity:normal"]),
    ("Disposition-Notification-To", [b"Disposition-Notification-To: <a@a.test>",
                                     b"disposition-notification-to: Ann <a@a.test>"]),
    ("Return-Receipt-To", [b"Return-Receipt-To: a@a.test"]),
    ("X-Mailer", [b"X-Mailer: Mailer 1.0 (build 7)", b"x-mailer:Mailer"]),
    ("Keywords", [b"Keywords: a, b"]),
    ("Message-ID", [b"message-id:<1@a.test>"]),
    ("Date", [b"date: 8 Mar 99 11:02 EST", b"Date: Fri,  8 Mar 2024 11:02:52 +0100 (CET)"]),
    ("Reply-To", [b"REPLY-TO: b@b.test"]),
    ("Sender", [b"sender:  a@a.test"]),
    ("Cc", [b"cc: c@b.test,d@b.test"]),
    ("Bcc", [b"BCC: e@b.test"]),
] for form in forms]


def test_the_field_forms_table_names_every_field_a_property_holds():
    named = {name.lower() for name, _ in PROPERTY_FIELD_FORMS} | {"from", "to", "subject"}
    assert {name.lower() for name, held in HELD_FIELDS if held != "body"} <= named


@pytest.mark.parametrize("through", ["file", "mbox"])
@pytest.mark.parametrize("name,form", PROPERTY_FIELD_FORMS, ids=[f.decode() for _, f in PROPERTY_FIELD_FORMS])
def test_an_unedited_save_adds_and_rewrites_no_field_a_property_reads(e, tmp_path, name, form, through):
    data = (b"From: a@a.test\r\nTo: b@b.test\r\nSubject: s\r\n" + form +
            b"\r\nContent-Type: text/plain\r\n\r\nhi\r\n")
    if through == "file":
        m = load(e, data)
    else:
        path = tmp_path / "in.mbox"
        path.write_bytes(b"From a@a.test Thu Jan  1 00:00:00 2024\r\n" + data + b"\r\n")  # as writers end one
        with e.storage.mbox.MboxrdStorageReader(str(path), False) as reader:
            m = reader.read_next_message()
    for out in (saved(m) if through == "file" else via_mbox(e, m, tmp_path), None):
        if out is None:  # once more, with every property read
            (m.priority, m.sensitivity, m.x_mailer, m.message_id, m.date, list(m.read_receipt_to))
            out = saved(m)
        assert out == data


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


SHORT_YEAR = (b"From: a@x.test\r\nDate: 08 May 99 07:55:27 +0000\r\nSubject: s\r\nX.Odd_[1]:  kept \r\n\tfolded\r\n"
              b"Date: Sun, 09 May 1999 07:55:27 +0000\r\nX-Plain: p\r\n\r\nb\r\n")


@pytest.mark.parametrize("touch,subject", [
    (lambda m: None, "s"), (lambda m: m.subject, "s"), (lambda m: setattr(m, "subject", "t"), "t"),
], ids=["unread", "read", "changed"])
def test_a_date_with_a_short_year_and_every_other_field_are_written_as_read(e, touch, subject):
    # A rewritten Date would break a signature that covers it; a field of any name stands as read.
    m = load(e, SHORT_YEAR)
    touch(m)
    lines = head_of(saved(m)).split("\r\n")
    assert lines[:7] == ["From: a@x.test", "Date: 08 May 99 07:55:27 +0000", f"Subject: {subject}",
                         "X.Odd_[1]:  kept ", "\tfolded", "Date: Sun, 09 May 1999 07:55:27 +0000", "X-Plain: p"]
    assert oracle(saved(m)).get_all("Date")[0].datetime.year == 1999


# Dates in many spellings, ASCII and not, obsolete ones among them (RFC 5322 4.3): each is written as
# read by an unedited save, and read back as the instant Python reads from the file; a date set anew
# is written in RFC 5322's form.
DATE_SPELLINGS = st.tuples(
    st.sampled_from(["", "Mon, ", "Mon,", "x", "_", "1", "("]), st.sampled_from(["4", "04", "104", "", "x4", "4_", "\u0664"]),
    st.sampled_from([" ", "", "\t", "  ", " \t ", "_", "\u00a0"]), st.sampled_from(["Jan", "May", "dec", "Janu", "Ja", "J4n"]),
    st.sampled_from([" ", "", "\t", "  ", "x"]), st.sampled_from(["2027", "1999", "99", "20270", "2027x", "2027_", "\u0662\u0660\u0662\u0667"]),
    st.sampled_from(["", " 07:55:27 +0000", "x", "_", "5", " (\u00e9t\u00e9)", ":", " 07:55:27 GMT", " 07:55:27 EDT"]),
).map("".join)


@settings(max_examples=150, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(value=DATE_SPELLINGS)
@example(value="Mon,\t04\t\tJan  2027 09:00 +0000")
@example(value="Mon, 104 Jan 2027 07:55:27 +0000")
@example(value="Mon, 4 Jan 2027_")
@example(value="Mon, \u0664 Jan 2027 (\u00e9t\u00e9)")
def test_an_unedited_date_of_any_spelling_is_written_as_read(e, value):
    m = load(e, f"From: a@x.test\r\nDate: {value}\r\nSubject: s\r\n\r\nb\r\n".encode("utf-8"))
    assert f"Date: {value}" in head_of(saved(m)).split("\r\n")


OBSOLETE_DATES = [
    b"Date: Tue, 03 Mar 09 10:20:30 GMT",
    b"Date: Wed, 4 Mar 98 10:20:30 EST",
    b"Date: 2026-03-05 09:15",
    b"DATE: 6 Mar 07 12:20:30 AM",
    b"date: Thu, 5 Mar 102 10:20:30 -0000",
    b"Date: Thu, 05 Mar 2026 10:20:30 GMT",
    b"Date:   Thu, 05 Mar 2026 10:20:30 +0000 (UTC)",
]


@pytest.mark.parametrize("through", ["file", "msg"])
@pytest.mark.parametrize("line", OBSOLETE_DATES, ids=lambda v: v.decode())
def test_an_obsolete_date_is_written_as_read_and_one_set_anew_in_rfc_5322s_form(e, line, through, tmp_path):
    data = b"From: a@example.com\r\nTo: b@example.com\r\nSubject: x\r\n" + line + b"\r\n\r\nbody\r\n"
    m = load(e, data)
    assert line in saved(pass_through(e, m, through, tmp_path)).split(b"\r\n")
    py = oracle(data)["date"].datetime
    if py is not None and py.tzinfo is not None:  # Python reads no instant from the ISO form nor a zone from AM
        assert m.date == py
    m.date = datetime.datetime(2009, 3, 3, 10, 20, 30, tzinfo=datetime.timezone.utc)
    m.time_zone_offset = datetime.timedelta(hours=-5)
    [written] = [v for k, v in oracle(saved(m)).items() if k.lower() == "date"]
    assert str(written) == "Tue, 03 Mar 2009 05:20:30 -0500"


# ---------------------------------------------------------------- edits through the headers

# Heads of several writers' shapes, each with fields the model has no property for, some of a name
# that stands more than once (in several cases), folded, at the top and between the model's fields.
EDITED_HEADS = {
    "trace": (b"Received: from mail.example.com by mx.example.org; Fri, 8 Mar 2024 11:02:52 +0100\r\n"
              b"From: Ann <ann@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: s\r\n"
              b"Date: Fri, 8 Mar 2024 11:02:52 +0100\r\nThread-Index: AdpxYZ==\r\nMIME-Version: 1.0\r\n"
              b"Content-Type: text/plain\r\n\r\nhi\r\n"),
    "signed": (b"Delivered-To: bob@example.org\r\nReceived: by 2002:a05:6a10:1234 with SMTP id x;\r\n"
               b"        Fri, 8 Mar 2024 02:02:53 -0800\r\nReceived: from c by d; Fri, 8 Mar 2024 02:02:50 -0800\r\n"
               b"ARC-Seal: i=1; a=rsa-sha256; t=1709892173; cv=none;\r\n        d=mx.example.net; s=arc-20160816; b=abc\r\n"
               b"DKIM-Signature: v=1; a=rsa-sha256; d=example.net; s=20230601;\r\n\th=from:to:subject; bh=xyz=; b=abc\r\n"
               b"MIME-Version: 1.0\r\nFrom: Dave <dave@example.net>\r\nDate: Fri, 8 Mar 2024 11:02:52 +0100\r\n"
               b"Subject: lunch\r\nTo: bob@example.org\r\nList-Id: <l.example.org>\r\n"
               b"Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\nlunch?\r\n"),
    "variants": (b"From: a@example.com\r\nX-Custom: one\r\nTo: b@example.com\r\nx-custom: two\r\n"
                 b"Subject: s\r\nX-CUSTOM: three\r\nKeywords: k\r\nComments: c\r\n\r\nbody\r\n"),
}

# Python's email writes the fields the model holds (and MIME's) from what it holds; the others are
# the headers', and the file holds them as the headers do.
OWN = {"from", "sender", "reply-to", "to", "cc", "bcc", "disposition-notification-to", "subject", "date",
       "message-id", "x-mailer", "importance", "x-priority", "sensitivity", "mime-version"}


def fields_of(data):
    """The head's fields as they stand: (name, every line of the field)."""
    fields = []
    for line in data.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
        if line[:1] in (b" ", b"\t"):
            fields[-1] = (fields[-1][0], fields[-1][1] + b"\r\n" + line)
        else:
            fields.append((line.split(b":", 1)[0].decode(), line))
    return fields


def others(names):
    return [n.lower() for n in names if n.lower() not in OWN and not n.lower().startswith("content-")]


def header_edits():
    """(shape, edit, name): every edit of the headers on every name the shape's headers hold."""
    for shape, data in EDITED_HEADS.items():
        names = [n for n, _ in fields_of(data)]
        for name in dict.fromkeys(n for n in names if n.lower() in others([n])):
            for edit in ("add", "set", "remove", "insert"):
                yield pytest.param(shape, edit, name, id=f"{shape}-{edit}-{name}")


def edit_headers(h, edit, name):
    """The edit made, and the index in the head read of the field it takes away or replaces (None: none)."""
    keys = list(h)
    first = next(i for i, k in enumerate(keys) if k.lower() == name.lower())
    if edit == "add":
        h.add(name, "from new by me; Mon, 1 Jan 2024 00:00:00 +0000")
    elif edit == "set":
        h.set(name.upper(), "replaced value")
    elif edit == "remove":
        h.remove(keys[first])
    else:
        h.insert(name, "inserted value")
    return len(others(keys[:first])) if edit in ("set", "remove") else None


def assert_head_as_the_headers_hold_it(data, out, shown, touched):
    """The other fields written in the order and with the values the headers show; every field of the
    head read but the one touched written as read, in the order it was read."""
    written = oracle(out)
    assert others(written.keys()) == [n.lower() for n in shown]
    values = [(n.lower(), " ".join(str(v).split())) for n, v in written.items() if n.lower() in others([n])]
    assert [v for _, v in values] == [" ".join(v.split()) for v in shown.values_in_order]
    read = fields_of(data)
    read_others = [f for f in read if f[0].lower() in others([f[0]])]
    kept = [f for f in read if touched is None or f is not read_others[touched]]
    lines = [line for _, line in fields_of(out)]
    assert [line for line in lines if line in [k for _, k in kept]] == [k for _, k in kept]


class Shown(list):
    """The names of the other fields a head's headers hold, in order, with their values."""
    def __init__(self, headers, skip_own=False):
        keys = [headers.get_key(i) for i in range(len(headers))]
        values = [headers.get(i) for i in range(len(headers))]
        pairs = [(k, v) for k, v in zip(keys, values) if not skip_own or k.lower() in others([k])]
        super().__init__(k for k, _ in pairs)
        self.values_in_order = [v for _, v in pairs]


@pytest.mark.parametrize("shape,edit,name", list(header_edits()))
def test_a_header_edit_writes_the_head_as_the_headers_hold_it(e, shape, edit, name):
    data = EDITED_HEADS[shape]
    m = load(e, data)
    touched = edit_headers(m.headers, edit, name)
    assert_head_as_the_headers_hold_it(data, saved(m), Shown(m.headers), touched)
    # The same edit of a MAPI message's transport headers reaches the mail it gives back; Keywords
    # there is written from the categories, which the headers name refusing it.
    msg = e.mapi.MapiMessage.from_mail_message(load(e, data))
    if name.lower() == "keywords":
        with proxy_error("ArgumentException", "the field '(Keywords|KEYWORDS)' is written from the MAPI message's "
                                              "categories"):
            edit_headers(msg.headers, edit, name)
        return
    touched = edit_headers(msg.headers, edit, name)
    back = msg.to_mail_message(e.mapi.MailConversionOptions())
    assert_head_as_the_headers_hold_it(data, saved(back), Shown(msg.headers, skip_own=True), touched)


HEADER_EDITS = st.lists(st.tuples(
    st.sampled_from(["add", "set", "remove", "insert"]),
    st.sampled_from(["Received", "X-Custom", "x-custom", "Keywords", "X-New", "Comments"]),
    st.sampled_from(["one", "two", "from new by me; Mon, 1 Jan 2024 00:00:00 +0000", "c"])), max_size=6)


@settings(max_examples=80, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(shape=st.sampled_from(sorted(EDITED_HEADS)), edits=HEADER_EDITS)
def test_any_run_of_header_edits_writes_the_fields_as_the_headers_hold_them(e, shape, edits):
    data = EDITED_HEADS[shape]
    m = load(e, data)
    h = m.headers
    for edit, name, value in edits:
        keys = list(h)
        if edit == "add":
            h.add(name, value)
        elif edit == "set":
            h.set(name, value)
        elif edit == "insert":
            h.insert(name, value)
        elif name in keys:
            h.remove(name)
    shown = Shown(h)
    written = oracle(saved(m))
    assert others(written.keys()) == [n.lower() for n in shown]
    assert [" ".join(str(v).split()) for n, v in written.items() if n.lower() in others([n])] == \
        [" ".join(v.split()) for v in shown.values_in_order]
    # the model's own fields keep their order as read
    assert [n for n in written.keys() if n.lower() in OWN] == [n for n, _ in fields_of(data) if n.lower() in OWN]


def test_headers_set_replaces_the_first_field_of_the_name_as_pythons_replace_header_does(e):
    data = EDITED_HEADS["variants"]
    m = load(e, data)
    m.headers.set("X-Custom", "new")
    py = oracle(data)
    py.replace_header("X-Custom", "new")
    assert [(k.lower(), str(v)) for k, v in oracle(saved(m)).items()] == [(k.lower(), str(v)) for k, v in py.items()]
    assert list(m.headers.get_values("x-custom")) == ["new", "two", "three"]


# The fields the message writes from its properties: one added to its headers is refused, naming the
# property, where it would be listed and never written.
HELD_FIELDS = [
    ("From", "from_address"), ("Sender", "sender"), ("Reply-To", "reply_to_list"), ("To", "to"), ("Cc", "cc"),
    ("BCC", "bcc"), ("Disposition-Notification-To", "read_receipt_to"), ("Subject", "subject"), ("Date", "date"),
    ("Message-ID", "message_id"), ("X-Mailer", "x_mailer"), ("Importance", "priority"), ("x-priority", "priority"),
    ("Sensitivity", "sensitivity"), ("MIME-Version", "body"), ("Content-Type", "body"), ("Content-Language", "body"),
    ("Content-Description", "body"),
]


@pytest.mark.parametrize("shape", ["new", "loaded"])
@pytest.mark.parametrize("name,property", HELD_FIELDS)
def test_a_field_a_property_holds_is_refused_by_the_headers_naming_the_property(e, shape, name, property):
    m = e.MailMessage("a@a.test", "b@b.test", "s", "b") if shape == "new" else load(e, EDITED_HEADS["signed"])
    before = saved(m)
    h = m.headers
    adds = [lambda: h.add(name, "1"), lambda: h.set(name, "1"), lambda: h.insert(name, "1"),
            lambda: h.add_(name, "1"), lambda: h.append(name)]
    for add in adds:
        with proxy_error("ArgumentException", f"the field '{name}' is written from the message's {property}"):
            add()
    other = e.mime.HeaderCollection()
    other.add(name, "1")  # a collection of its own holds any field
    with proxy_error("ArgumentException", f"the field '{name}' is written from the message's {property}"):
        h.add(other)
    assert saved(m) == before
    if property not in ("body",):
        assert hasattr(m, property.split(" ")[0])


@pytest.mark.parametrize("value,python", [
    ("=?utf-8?Q?Caf=C3=A9?=", "Café"),
    ("a =?utf-8?B?R3LDvMOf?= b", "a Grüß b"),
    ("=?iso-8859-1?q?caf=E9?= =?utf-8?q?_noir?=", "café noir"),
    ("a=?utf-8?Q?Caf=C3=A9?=", "a=?utf-8?Q?Caf=C3=A9?="),        # no word that stands apart: text
    ("=?no-such?Q?Caf=C3=A9?=", "=?no-such?Q?Caf=C3=A9?="),       # a word that does not decode: text
    ("=?utf-8?Q?x?= and =? alone", "=?utf-8?Q?x?= and =? alone"),
])
def test_an_encoded_word_given_as_a_header_value_is_written_as_given(e, value, python):
    m = e.MailMessage("a@example.com", "b@example.com", "s", "b")
    m.headers.add("X-E", value)
    out = saved(m)
    assert str(oracle(out)["X-E"]) == python
    if python != value:  # words that readers decode: the text they stand for, in memory and in the file
        assert m.headers.get_decoded_value("X-E") == python
        assert f"X-E: {value}".encode() in out.split(b"\r\n")
    assert load(e, out).headers.get("X-E") == python


# ---------------------------------------------------------------- MIME's fields as read, or none

# Plain messages (no MIME field, or some of them) and heads whose MIME fields stand where their writer
# put them: an unedited save writes each file as it was read, line ends and 8-bit bodies too.
PLAIN_HEADS = [
    ("lf", b"From: a@a.test\nTo: b@b.test\nSubject: s\nDate: Mon, 1 Jan 2024 00:00:00 +0000\n\nhello\nthere\n"),
    ("crlf", b"From: a@a.test\r\nTo: b@b.test\r\nSubject: s\r\n\r\nhello\r\n"),
    ("8-bit", b"From: a@a.test\r\nSubject: s\r\n\r\nGr\xfc\xdfe\r\n"),
    ("8-bit-lf", b"From: a@a.test\nSubject: s\n\nGr\xc3\xbc\xc3\x9fe\n"),
    ("no-final-line-break", b"From: a@a.test\r\nSubject: s\r\n\r\nhello"),
    ("version-alone-lf", b"From: a@a.test\nMIME-Version: 1.0\nSubject: s\n\nhello\n"),
    ("version-commented", b"From: Ann <ann@icloud.test>\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                          b"Mime-Version: 1.0 (Mac OS X Mail 16.0 \\(3731.500.231\\))\r\nSubject: s\r\n"
                          b"To: bob@example.test\r\n\r\nhi\r\n"),
    ("upper-case", b"MIME-VERSION: 1.0\r\nFrom: a@a.test\r\nCONTENT-TYPE: text/plain\r\nSubject: s\r\n"
                   b"CONTENT-TRANSFER-ENCODING: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe\r\n"),
    ("generated", b"From: a@a.test\r\nMIME-Version: 1.0 (generated)\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nx\r\n"),
    ("type-without-version", b"Content-Type: text/plain; charset=utf-8\r\nFrom: a@a.test\r\nSubject: s\r\n\r\nx\r\n"),
    ("multipart-lf", b"From: a@a.test\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n"
                     b"X-After: 1\n\n--b\nContent-Type: text/plain\n\nx\n--b\nContent-Type: text/csv; name=a.csv\n\n"
                     b"a,b\n--b--\n"),
]


def via_mbox(e, m, folder):
    """The bytes of the message as an mbox holds it, as Python's mailbox reads them."""
    path = str(folder / "out.mbox")
    with e.storage.mbox.MboxrdStorageWriter(path, False) as writer:
        writer.write_message(m)
    box = mailbox.mbox(path)
    try:
        return box.get_bytes(box.keys()[0])
    finally:
        box.close()


@pytest.mark.parametrize("through", ["file", "mbox"])
@pytest.mark.parametrize("data", [c[1] for c in PLAIN_HEADS], ids=[c[0] for c in PLAIN_HEADS])
def test_an_unedited_save_writes_mimes_fields_and_the_body_as_read(e, tmp_path, data, through):
    m = load(e, data)
    out = saved(m) if through == "file" else via_mbox(e, m, tmp_path)
    assert out == data if through == "file" or data.endswith(b"\n") else out == data + b"\r\n"  # an mbox ends each line
    # An edit of the head leaves the rest as it stands; one of the body gives it MIME's fields.
    m.subject = "edited"
    out = saved(m)
    assert out.replace(b"Subject: edited", b"Subject: s") == data
    m.body = "Grüße, edited\n"
    parsed = oracle(saved(m))
    assert (parsed["MIME-Version"] is not None, parsed.get_body(("plain",)).get_content().rstrip("\r\n")) == \
        (True, "Grüße, edited")


# A body built anew has a MIME-Version, where the file had its content fields without one too.
@pytest.mark.parametrize("edit,found", [
    (lambda e, m: m.add_attachment(e.Attachment(io.BytesIO(b"a,b"), "a.csv", "text/csv")),
     lambda parsed: [a.get_filename() for a in parsed.iter_attachments()][-1] == "a.csv"),
    (lambda e, m: setattr(m, "html_body", "<p>edited</p>"),
     lambda parsed: parsed.get_body(("html",)).get_content().strip() == "<p>edited</p>"),
], ids=["attachment", "html-body"])
@pytest.mark.parametrize("data", [c[1] for c in PLAIN_HEADS], ids=[c[0] for c in PLAIN_HEADS])
def test_a_body_built_anew_has_a_mime_version(e, data, edit, found):
    m = load(e, data)
    edit(e, m)
    parsed = oracle(saved(m))
    assert (len(parsed.get_all("MIME-Version", [])), found(parsed)) == (1, True)


def line_ends(data):
    """The kinds of line end in the data: CRLF, a line feed alone."""
    return {"crlf" if data[i - 1:i] == b"\r" else "lf" for i in range(len(data)) if data[i:i + 1] == b"\n"}


# An mbox writes each message in one kind of line end: its file's, or line feeds for a new one.
@pytest.mark.parametrize("make,ends", [
    (lambda e: load(e, crlf(MAILMAN)), {"crlf"}),
    (lambda e: (lambda m: (setattr(m, "subject", "edited"), m)[1])(load(e, crlf(MAILMAN))), {"crlf"}),
    (lambda e: (lambda m: (m.add_attachment(e.Attachment(io.BytesIO(b"a,b"), "a.csv", "text/csv")), m)[1])(
        load(e, MAILMAN.encode())), {"lf"}),
    (lambda e: e.MailMessage("a@a.test", "b@b.test", "new", "two\r\nlines\r\n"), {"lf"}),
], ids=["crlf-file", "crlf-file-edited", "lf-file-edited", "new"])
def test_an_mbox_writes_each_message_in_one_kind_of_line_end(e, tmp_path, make, ends):
    out = via_mbox(e, make(e), tmp_path)
    assert line_ends(out) == ends
    assert oracle(out)["From"] is not None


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


@pytest.mark.parametrize("through", ["msg", "storage"])
def test_trace_fields_come_back_from_msg_and_storages_unencoded(e, tmp_path, through):
    m = load(e, TRACED)
    out = saved(via_msg(e, m) if through == "msg" else via_storage(e, m, tmp_path))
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


# ---------------------------------------------------------------- an edit keeps what it does not touch

def crlf(text):
    return text.replace("\n", "\r\n").encode("utf-8")


HEAD = "From: Ann <ann@a.test>\nTo: bob@b.test\nSubject: layout\nDate: Fri, 8 Mar 2024 11:02:52 +0100\nMIME-Version: 1.0\n"

APPLE_INNER = """Content-Type: multipart/mixed;
\tboundary="Apple-Mail=_B2"

--Apple-Mail=_B2
Content-Transfer-Encoding: 7bit
Content-Type: text/html;
\tcharset=us-ascii

<html><body>Hi, a photo:</body></html>
--Apple-Mail=_B2
Content-Disposition: inline;
\tfilename=photo.png
Content-Type: image/png;
\tx-unix-mode=0644;
\tname="photo.png"
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--Apple-Mail=_B2
Content-Transfer-Encoding: 7bit
Content-Type: text/html;
\tcharset=us-ascii

<html><body>Bye.</body></html>
--Apple-Mail=_B2--
"""
APPLE = HEAD + """Content-Type: multipart/alternative;
\tboundary="Apple-Mail=_A1"


--Apple-Mail=_A1
Content-Transfer-Encoding: 7bit
Content-Type: text/plain;
\tcharset=us-ascii

Hi, a photo:
Bye.
--Apple-Mail=_A1
""" + APPLE_INNER + """
--Apple-Mail=_A1--
"""

SIGNED = """Content-Type: multipart/signed; micalg=pgp-sha256;
 protocol="application/pgp-signature"; boundary="sig"

--sig
Content-Type: text/plain; charset=us-ascii

Signed post.
--sig
Content-Type: application/pgp-signature; name="signature.asc"

-----BEGIN PGP SIGNATURE-----
iQEzBAEBCAAd
-----END PGP SIGNATURE-----
--sig--
"""
MAILMAN = HEAD + """Content-Type: multipart/mixed; boundary="===============1=="

--===============1==
""" + SIGNED + """
--===============1==
Content-Type: text/plain; charset="us-ascii"
Content-Disposition: inline

_______________
The list
--===============1==--
"""

STATUS = """Content-Type: message/delivery-status

Reporting-MTA: dns; mx.a.test

Final-Recipient: rfc822; gone@b.test
Action: failed
Status: 5.1.1
"""
DSN = HEAD + """Content-Type: multipart/report; report-type=delivery-status;
\tboundary="dsn"

--dsn
Content-Type: text/plain

Delivery failed.
--dsn
""" + STATUS + """
--dsn
Content-Type: text/rfc822-headers

From: ann@a.test
Subject: lost
--dsn--
"""

DIGEST = """Content-Type: multipart/digest; boundary="dg"

--dg

From: one@a.test
Subject: one

First.
--dg

From: two@a.test
Subject: two

Second.
--dg--
"""
PARALLEL = """Content-Type: multipart/parallel; boundary="par"

--par
Content-Type: image/gif
Content-Transfer-Encoding: base64

R0lGODlh
--par
Content-Type: audio/basic
Content-Transfer-Encoding: base64

LnNuZA==
--par--
"""
APPLEDOUBLE = """Content-Type: multipart/appledouble; boundary="ad"

--ad
Content-Type: application/applefile; name="report.pdf"
Content-Transfer-Encoding: base64

AAUWBwACAAA=
--ad
Content-Type: application/pdf; name="report.pdf"
Content-Disposition: attachment; filename="report.pdf"
Content-Transfer-Encoding: base64

JVBERi0=
--ad--
"""
GROUPS = HEAD + """Content-Type: multipart/mixed; boundary="top"

--top
Content-Type: text/plain

The groups.
--top
""" + DIGEST + """
--top
""" + PARALLEL + """
--top
""" + APPLEDOUBLE + """
--top
Content-Type: application/octet-stream; name="last.bin"
Content-Disposition: attachment; filename="last.bin"
Content-Transfer-Encoding: base64

AAEC
--top--
"""

DESCRIBED = HEAD + """Content-Type: text/plain; charset=utf-8
Content-Language: de-DE
Content-Description: Protokoll
Content-Transfer-Encoding: 8bit

Grüße
"""

TRACE = """Return-Path: <ann@a.test>
Received: from mx.a.test by mx.b.test;
        Fri, 8 Mar 2024 02:03:04 -0800
DKIM-Signature: v=1; a=rsa-sha256; d=a.test;
\th=from:to; bh=abc=; b=def=
ARC-Seal: i=1; a=rsa-sha256; cv=none;  d=a.test; b=xyz
"""
TRACED_LAYOUT = TRACE + HEAD + "Content-Type: text/plain\n\nTraced.\n"

IMAGE = """Content-Type: image/png; name="image001.png"
Content-Description: image001.png
Content-Disposition: inline; filename="image001.png"; size=70;
\tcreation-date="Fri, 08 Mar 2024 10:00:00 GMT"
Content-ID: <image001.png@01DA>
Content-Transfer-Encoding: base64

iVBORw0KGgo=
"""
OUTLOOK = HEAD + """Content-Language: de-DE
Content-Type: multipart/mixed; boundary="_004_"

--_004_
Content-Type: multipart/related; boundary="_003_"; type="multipart/alternative"

--_003_
Content-Type: multipart/alternative; boundary="_000_"

--_000_
Content-Type: text/plain; charset="iso-8859-1"
Content-Transfer-Encoding: quoted-printable

Gr=FC=DFe
--_000_
Content-Type: text/html; charset="iso-8859-1"
Content-Transfer-Encoding: quoted-printable

<p>Gr=FC=DFe <img src=3D"cid:image001.png@01DA"></p>
--_000_--

--_003_
""" + IMAGE + """
--_003_--

--_004_
Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document; name="Plan.docx"
Content-Description: Plan.docx
Content-Disposition: attachment; filename="Plan.docx"; size=4
Content-Transfer-Encoding: base64

UEsDBA==
--_004_--
"""

# (id, file, the sub-trees no edit of the table touches, written as read)
LAYOUTS = [
    ("apple-alternative-mixed", APPLE, [APPLE_INNER]),
    ("signed-in-mixed-with-footer", MAILMAN, [SIGNED]),
    ("report", DSN, [STATUS]),
    ("digest-parallel-appledouble", GROUPS, [DIGEST, PARALLEL, APPLEDOUBLE]),
    ("single-part-described", DESCRIBED, ["Content-Language: de-DE\n", "Content-Description: Protokoll\n"]),
    ("trace-fields", TRACED_LAYOUT, [TRACE]),
    ("inline-images", OUTLOOK, [IMAGE, "Content-Language: de-DE\n"]),
]


def edit_subject(e, m):
    m.subject = "edited"
    return lambda parsed: str(parsed["Subject"]) == "edited"


def edit_body(e, m):
    m.body = "New text\r\n"
    return lambda parsed: parsed.get_body(("plain",)).get_content() == "New text\r\n"


def add_attachment(e, m):
    m.add_attachment(e.Attachment(io.BytesIO(b"a,b\r\n"), "added.csv", "text/csv"))
    return lambda parsed: [p.get_filename() for p in parsed.walk()][-1] == "added.csv"


def leaves(parsed):
    return [p for p in parsed.walk() if not p.is_multipart()]


def remove_attachment(e, m):
    gone = m.attachments[len(m.attachments) - 1]
    before = len(leaves(oracle(saved(m))))
    m.attachments.remove(gone)
    return lambda parsed: len(leaves(parsed)) == before - 1


def unedited(e, m):
    return lambda parsed: True


EDITS = [edit_subject, edit_body, add_attachment, remove_attachment]


def groups(parsed):
    return [(p.get_content_type(), p.get_params()) for p in parsed.walk() if p.is_multipart()]


# A message that comes back from a MAPI message file or a storage is the one read, and an edit made
# after keeps as much as one made before.
@pytest.mark.parametrize("through", ["file", "msg", "storage"])
@pytest.mark.parametrize("edit", [unedited] + EDITS, ids=[f.__name__ for f in [unedited] + EDITS])
@pytest.mark.parametrize("data,kept", [(crlf(c[1]), c[2]) for c in LAYOUTS], ids=[c[0] for c in LAYOUTS])
def test_an_edit_writes_every_sub_tree_it_does_not_touch_as_read(e, tmp_path, data, kept, edit, through):
    m = pass_through(e, load(e, data), through, tmp_path)
    if edit is unedited:
        assert saved(m) == saved(load(e, data))
        return
    if edit is remove_attachment and not len(m.attachments):
        pytest.skip("the layout has no attachment of its own")
    if edit is edit_body and m.body == "Signed post.":
        m.body = "New text\r\n"  # the body is signed: the model cannot sign it anew, and says so
        with proxy_error("NotSupportedException", "a part of the message that is signed changed"):
            m.save(io.BytesIO())
        return
    gone = m.attachments[len(m.attachments) - 1].content_stream.read() if edit is remove_attachment else None
    took = edit(e, m)
    out = saved(m)
    parsed = oracle(out)
    assert took(parsed)
    for tree in kept:
        if gone is None or gone not in crlf(tree):  # a tree that held the part removed is touched
            assert crlf(tree) in out
    # Every group stays, with its boundary and parameters; an attachment added to a body that is no
    # mixed group puts a new group around it.
    now = groups(parsed)
    assert now == groups(oracle(data)) or (edit is add_attachment and now[1:] == groups(oracle(data)))
    structured = [line for line in head_lines(out) if line.split(":")[0] in STRUCTURED]
    assert not [line for line in structured if "=?" in line]


# A change to the content of a nested signed part cannot keep its signature: each is refused, whether
# the tree has a place for it or the body would be built anew; without the signature it is written.
SIGNED_EDITS = [
    lambda e, m: setattr(m, "body", "changed\r\n"),
    lambda e, m: setattr(m, "html_body", "<p>changed</p>"),
    lambda e, m: m.linked_resources.append(e.LinkedResource(io.BytesIO(b"GIF89a"), "image/gif")),
    lambda e, m: m.alternate_views.append(e.AlternateView.create_alternate_view_from_string(
        "<p>changed</p>", e.mime.ContentType("text/html"))),
]


@pytest.mark.parametrize("through", ["file", "msg"])
@pytest.mark.parametrize("edit", SIGNED_EDITS, ids=["body", "html-body", "linked-resource", "alternate-view"])
def test_an_edit_of_a_nested_signed_part_is_refused_until_its_signature_is_removed(e, tmp_path, edit, through):
    m = pass_through(e, load(e, crlf(MAILMAN)), through, tmp_path)
    edit(e, m)
    with proxy_error("NotSupportedException", "a part of the message that is signed changed, and the model cannot "
                                              "sign it anew: remove its signature attachment"):
        m.save(io.BytesIO())
    signature = next(a for a in m.attachments if a.content_type.media_type == "application/pgp-signature")
    m.attachments.remove(signature)
    parsed = oracle(saved(m))
    assert "multipart/signed" not in [p.get_content_type() for p in parsed.walk()]
    assert "application/pgp-signature" not in [p.get_content_type() for p in parsed.walk()]


STRUCTURED = {"Received", "DKIM-Signature", "ARC-Seal", "Return-Path", "Content-Type", "Content-Disposition"}


def head_lines(data):
    return data.decode("utf-8", "replace").split("\r\n")


# ---------------------------------------------------------------- generated trees, an edit drawn at random

GROUP_KINDS = ["mixed", "digest", "parallel", "alternative", "related", "appledouble"]


@st.composite
def trees(draw):
    """A mixed message of a text body and parts and nested groups of parts, as text with each part's
    own text beside it: (file, [leaf texts in order], [group texts])."""
    counter = iter(range(1000))
    leaves, nested = [], []

    def leaf():
        n = next(counter)
        content = base64.b64encode(draw(st.binary(min_size=0, max_size=40))).decode() or "AA=="
        text = (f"Content-Type: {draw(st.sampled_from(['application/octet-stream', 'image/png']))}; name=\"p{n}.bin\"\n"
                f"Content-Disposition: {draw(st.sampled_from(['attachment', 'inline']))}; filename=\"p{n}.bin\"\n"
                f"Content-Description: part {n}\nContent-Transfer-Encoding: base64\n\n{content}\n")
        leaves.append(text)
        return text

    def group(depth):
        kind = draw(st.sampled_from(GROUP_KINDS))
        boundary = f"b{next(counter)}{draw(st.sampled_from(['', '=_x', '-' * 3]))}"
        children = [group(depth + 1) if depth < 2 and draw(st.booleans()) else leaf()
                    for _ in range(draw(st.integers(1, 3)))]
        text = (f"Content-Type: multipart/{kind}; boundary=\"{boundary}\"\n\n" +
                "".join(f"--{boundary}\n{c}" for c in children) + f"--{boundary}--\n")
        nested.append(text)
        return text

    parts = [group(1) if draw(st.booleans()) else leaf() for _ in range(draw(st.integers(1, 4)))]
    body = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nThe body, grüße.\n"
    data = HEAD + "Content-Type: multipart/mixed; boundary=\"top\"\n\n" + \
        "".join(f"--top\n{p}" for p in [body] + parts) + "--top--\n"
    return data, leaves, nested


@settings(max_examples=40, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(tree=trees(), edit=st.sampled_from(EDITS), which=st.integers(0, 20), through=st.sampled_from(["file", "msg"]))
def test_generated_trees_keep_every_part_an_edit_does_not_touch(e, tree, edit, which, through):
    data, parts, groups_read = tree
    m = pass_through(e, load(e, crlf(data)), through, None)
    assert len(m.attachments) == len(parts)
    gone = None
    if edit is remove_attachment:
        gone = parts[which % len(parts)]
        m.attachments.remove(m.attachments[which % len(parts)])
        took = lambda parsed: len(leaves(parsed)) == len(parts)  # the body is a leaf too
    else:
        took = edit(e, m)
    out = saved(m)
    assert took(oracle(out))
    for text in parts + groups_read:
        if gone is None or gone not in text:
            assert crlf(text) in out
    assert gone is None or crlf(gone) not in out


def test_a_part_shows_its_own_fields_and_a_message_built_anew_keeps_them(e):
    m = load(e, crlf(OUTLOOK))
    [image] = m.linked_resources
    [doc] = m.attachments
    assert (image.headers.get("Content-Description"), doc.headers.get("Content-Description")) == \
        ("image001.png", "Plan.docx")
    # A view the file had no place for: the message is built anew, and keeps what its parts described.
    m.alternate_views.append(e.AlternateView.create_alternate_view_from_string("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                                                                              "utf-8", "text/calendar"))
    parsed = oracle(saved(m))
    assert parsed["Content-Language"] == "de-DE"
    png = next(p for p in parsed.walk() if p.get_content_type() == "image/png")
    assert (png["Content-Description"], png["Content-Disposition"].params) == \
        ("image001.png", {"filename": "image001.png", "size": "70", "creation-date": "Fri, 08 Mar 2024 10:00:00 GMT"})


QUARTER = crlf(HEAD + """Content-Type: multipart/mixed; boundary=b

--b
Content-Type: text/plain

see
--b
Content-Type: application/pdf; name=q1.pdf
Content-Description: Q1 figures
Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==
Content-Disposition: attachment; filename=q1.pdf; size=300;
 creation-date="Fri, 08 Mar 2024 10:00:00 GMT"
Content-Transfer-Encoding: base64

""" + "QUJD" * 100 + """
--b--
""")


def new_file(e):
    m = e.MailMessage("a@a.test", "b@b.test", "s", "b")
    m.add_attachment(e.Attachment(io.BytesIO(b"x"), "orig.bin", "application/octet-stream"))
    return m


# A rename through any of the names an attachment shows is its name, written into both fields.
@pytest.mark.parametrize("rename", [
    lambda e, a: setattr(a, "name", "new.pdf"),
    lambda e, a: setattr(a.content_type, "name", "new.pdf"),
    lambda e, a: setattr(a.content_disposition, "file_name", "new.pdf"),
    lambda e, a: (setattr(a.content_disposition, "file_name", "new.pdf"), setattr(a.content_type, "name", "new.pdf")),
    lambda e, a: setattr(a, "content_type", e.mime.ContentType("application/pdf; name=new.pdf")),
], ids=["name", "content-type-name", "disposition-file-name", "both", "new-content-type"])
@pytest.mark.parametrize("make", [lambda e: load(e, QUARTER), new_file], ids=["loaded", "new"])
def test_an_attachment_renamed_through_any_of_its_names_is_saved_so(e, tmp_path, make, rename):
    m = make(e)
    a = m.attachments[0]
    rename(e, a)
    assert (a.name, a.content_disposition.file_name) == ("new.pdf",) * 2
    assert a.content_type.name in (None, "new.pdf")  # a new attachment's type names it when written
    for through in ("file", "msg", "storage"):
        part = list(oracle(saved(pass_through(e, m, through, tmp_path))).iter_attachments())[0]
        assert (through, part.get_filename(), part.get_param("name")) == (through, "new.pdf", "new.pdf")


def test_a_replaced_content_drops_what_described_the_content_it_replaces(e):
    m = load(e, QUARTER)
    m.attachments[0].content_stream = io.BytesIO(b"NEW DATA")
    part = list(oracle(saved(m)).iter_attachments())[0]
    assert part.get_content() == b"NEW DATA"
    assert (part["Content-MD5"], part["Content-Description"]) == (None, "Q1 figures")
    assert part["Content-Disposition"].params == {"filename": "q1.pdf", "creation-date": "Fri, 08 Mar 2024 10:00:00 GMT"}


# ---------------------------------------------------------------- bodies found as readers find them

RFC8621 = HEAD + """Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain

A
--b1
Content-Type: multipart/mixed; boundary="b2"

--b2
Content-Type: multipart/alternative; boundary="b3"

--b3
Content-Type: multipart/mixed; boundary="b4"

--b4
Content-Type: text/plain

B
--b4
Content-Type: image/jpeg
Content-Disposition: inline
Content-Transfer-Encoding: base64

Qw==
--b4
Content-Type: text/plain

D
--b4--
--b3
Content-Type: multipart/related; boundary="b5"

--b5
Content-Type: text/html

<html>E</html>
--b5
Content-Type: image/jpeg
Content-Transfer-Encoding: base64

Rg==
--b5--
--b3--
--b2
Content-Type: image/jpeg
Content-Disposition: inline
Content-Transfer-Encoding: base64

Rw==
--b2
Content-Type: message/rfc822

From: j@example.com
Subject: J

J
--b2--
--b1
Content-Type: text/plain

K
--b1--
"""


def one_part_group(boundary, line=None):
    line = line or "--" + boundary
    return HEAD + f'Content-Type: multipart/mixed; boundary="{boundary}"\n\n{line}\nContent-Type: text/plain\n\n' \
        f'Text body\n{line.rstrip()}--\n'


# (id, file): the model's bodies are those Python's get_body finds
NESTINGS = [
    ("alternative-in-mixed", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n'
     'Content-Type: multipart/alternative; boundary="a"\n\n--a\nContent-Type: text/plain\n\nplain\n--a\n'
     'Content-Type: text/html\n\n<p>html</p>\n--a--\n--m\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n'
     'JVBERi0=\n--m--\n'),
    ("mixed-in-alternative", APPLE),
    ("rfc8621-nesting", RFC8621),
    ("alternative-after-text", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\nContent-Type: text/plain\n\n'
     'intro\n--m\nContent-Type: multipart/alternative; boundary="a"\n\n--a\nContent-Type: text/plain\n\nplain\n--a\n'
     'Content-Type: text/html\n\n<p>html</p>\n--a--\n--m--\n'),
    ("boundary-beginning-another", HEAD + 'Content-Type: multipart/mixed; boundary="==b"\n\n--==b\n'
     'Content-Type: multipart/alternative; boundary="==b=="\n\n--==b==\nContent-Type: text/plain\n\nplain\n--==b==\n'
     'Content-Type: text/html\n\n<p>html</p>\n--==b==--\n--==b--\n'),
    ("boundary-over-70", one_part_group("x" * 80)),
    ("boundary-ending-in-spaces", one_part_group("weird   ")),
    # A part whose first line is no field has no head: the line starts its body.
    ("part-without-head", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\nText body\n--m--\n'),
    ("part-without-head-after-text", HEAD + 'Content-Type: multipart/alternative; boundary="a"\n\n--a  \n'
     'Text body\nsecond: line\n--a\nContent-Type: text/html\n\n<p>html</p>\n--a--\n'),
    # An mbox envelope line first in a part's head is no field and no body (Python's email passes it by).
    ("envelope-line-first-in-a-part", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n'
     'From x Fri Mar  8 11:02:52 2024\nContent-Type: text/html\n\n<p>h</p>\n--m--\n'),
    ("envelope-line-alone-in-a-part", HEAD + 'Content-Type: multipart/alternative; boundary="a"\n\n--a\n'
     'From x Fri Mar  8 11:02:52 2024\n\nText body\n--a\nFrom y\nText of no head\n--a--\n'),
    ("empty-part-before-epilogue", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n'
     'Content-Type: text/plain\n\nText body\n--m\n\n--m--\nEpilogue\n'),
    ("related-with-start", HEAD + 'Content-Type: multipart/related; boundary="r"; start="<root@x>"\n\n--r\n'
     'Content-Type: image/png\nContent-ID: <img@x>\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r\n'
     'Content-Type: text/html\nContent-ID: <root@x>\n\n<p>root</p>\n--r--\n'),
]


def found(data, subtype):
    part = oracle(data).get_body((subtype,))
    return part.get_content() if part is not None else ""


@pytest.mark.parametrize("data", [crlf(c[1]) for c in NESTINGS], ids=[c[0] for c in NESTINGS])
def test_the_bodies_are_those_readers_find(e, data):
    m = load(e, data)
    assert (m.body, m.html_body) == (found(data, "plain"), found(data, "html"))
    m.subject = "edited"
    out = saved(m)
    assert (found(out, "plain"), found(out, "html")) == (found(data, "plain"), found(data, "html"))


FRAMED = crlf(HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\nThis is a message in MIME format.\n--m\n'
              'Content-Type: text/plain\n\nText body\n--m\nContent-Type: application/octet-stream\n\nAAAA\n--m--\n')
LONG = "A preamble line longer than a line of a head may be, " * 3


@pytest.mark.parametrize("preamble,epilogue", [
    ("Before the parts.", "After the parts."),
    (LONG, "Two lines\r\nof epilogue\r\n"),
    (None, None),
])
@pytest.mark.parametrize("base", ["loaded", "new"])
def test_a_preamble_and_an_epilogue_are_written_as_given_and_read_as_readers_read_them(e, base, preamble, epilogue):
    if base == "loaded":
        m = load(e, FRAMED)
        assert (m.preamble, m.epilogue) == ("This is a message in MIME format.", "")  # as Python reads them
    else:
        m = e.MailMessage("a@x.test", "b@x.test", "s", "Text body")
        m.attachments.append(e.Attachment(io.BytesIO(b"data"), "d.bin"))
    m.preamble, m.epilogue = preamble, epilogue
    out = saved(m)
    parsed = oracle(out)
    assert (parsed.preamble or None, parsed.epilogue or None) == (preamble, epilogue)  # not folded, no line added
    again = load(e, out)
    assert (again.preamble or None, again.epilogue or None) == (preamble, epilogue)
    if base == "loaded":  # the parts between stay as read
        assert out[out.index(b"--m\r\n"):out.index(b"--m--")] == FRAMED[FRAMED.index(b"--m\r\n"):FRAMED.index(b"--m--")]
    del m, again


PHOTO = """Content-Type: image/gif; name="photo.gif"
Content-Disposition: attachment; filename="photo.gif"
{cid}Content-Transfer-Encoding: base64

R0lGODlhAQABAAAAACw=
"""
SEE_PICTURE = """Content-Type: multipart/alternative; boundary="a"

--a
Content-Type: text/plain; charset=us-ascii

See the picture.
--a
Content-Type: text/html; charset=us-ascii

<p>See the picture.</p>
--a--
"""
RELATED = """Content-Type: multipart/related; type="multipart/alternative"; boundary="r"

--r
""" + SEE_PICTURE + """
--r
""" + PHOTO + """--r--
"""

# (id, file): a part the file marks as an attachment, wherever it stands.
MARKED = [
    ("alone", HEAD + PHOTO.format(cid="")),
    ("in-mixed", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n' + SEE_PICTURE + "\n--m\n" +
     PHOTO.format(cid="") + "--m--\n"),
    ("in-related", HEAD + RELATED.format(cid="")),
    ("in-related-with-an-id", HEAD + RELATED.format(cid="Content-ID: <photo@x>\n")),
    ("in-related-in-mixed", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n' + RELATED.format(cid="") +
     "\n--m\nContent-Type: text/csv; name=a.csv\nContent-Disposition: attachment; filename=a.csv\n\na,b\n--m--\n"),
    ("in-alternative", HEAD + 'Content-Type: multipart/alternative; boundary="v"\n\n--v\nContent-Type: text/plain\n\n'
     "See it.\n--v\n" + PHOTO.format(cid="") + "--v--\n"),
    ("in-alternative-in-mixed", HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n'
     'Content-Type: multipart/alternative; boundary="v"\n\n--v\nContent-Type: text/plain\n\nSee it.\n--v\n' +
     PHOTO.format(cid="") + "--v--\n\n--m\nContent-Type: text/csv; name=a.csv\n\na,b\n--m--\n"),
]

# A text marked as an attachment among the forms of an alternative group is no form of the body but a
# file, as Python's email reads it (is_attachment; get_body passes it by).
MARKED_FORMS = [
    crlf(HEAD + 'Content-Type: multipart/alternative; boundary="A"\n\n--A\nContent-Type: text/plain\n\nplain\n'
         '--A\nContent-Type: text/html\nContent-Disposition: attachment; filename="test.html"\n\n<p>h</p>\n--A--\n'),
    crlf(HEAD + 'Content-Type: multipart/mixed; boundary="M"\n\n--M\n'
         'Content-Type: multipart/alternative; boundary="A"\n\n--A\nContent-Type: text/plain\n\nplain\n'
         '--A\nContent-Type: text/html\nContent-Disposition: attachment; filename="test.html"\n\n<p>h</p>\n'
         '--A\nContent-Type: text/enriched\n\n<bold>e</bold>\n--A--\n\n--M--\n'),
]


@pytest.mark.parametrize("data", MARKED_FORMS, ids=["alternative", "alternative-in-mixed"])
def test_a_text_marked_as_an_attachment_among_the_forms_is_an_attachment(e, data):
    py = oracle(data)
    m = load(e, data)
    assert [a.name for a in m.attachments] == [p.get_filename() for p in py.walk() if p.is_attachment()]
    assert [v.content_type.media_type for v in m.alternate_views] == \
        [p.get_content_type() for p in py.walk() if p.get_content_type() == "text/enriched"]
    assert (m.body, m.html_body) == (py.get_body(("plain",)).get_content(), "")
    assert py.get_body(("html",)) is None
    assert saved(m) == data
    del m.attachments[0]  # the part alone is left out; the rest stays as read
    out = oracle(saved(m))
    assert [p.get_content_type() for p in out.walk()] == \
        [p.get_content_type() for p in py.walk() if not p.is_attachment()]
    assert out.get_body(("plain",)).get_content() == "plain"


@pytest.mark.parametrize("data", [crlf(c[1]) for c in MARKED], ids=[c[0] for c in MARKED])
def test_a_part_marked_as_an_attachment_is_one_wherever_it_stands(e, data):
    m = load(e, data)
    assert [a.name for a in m.attachments][:1] == ["photo.gif"]
    assert [r.content_type.name for r in m.linked_resources] == []
    assert saved(m) == data
    # An edit writes the part in its place, as read.
    m.add_attachment(e.Attachment(io.BytesIO(b"x"), "added.txt", "text/plain"))
    out = saved(m)
    assert crlf(PHOTO.format(cid="Content-ID: <photo@x>\n" if b"<photo@x>" in data else "")) in out
    assert [p.get_filename() for p in oracle(out).walk() if p.get_filename()][-1] == "added.txt"


def test_a_signed_group_whose_part_has_no_head_saves_as_read(e):
    # Its bytes are what the signature holds: nothing is put in to give the part a head.
    data = crlf(HEAD + 'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256; '
                'boundary="s"\n\n--s\nText body\n--s\nContent-Type: application/pkcs7-signature\n\nAAAA\n--s--\n')
    m = load(e, data)
    assert saved(m) == data


def test_text_after_a_close_delimiter_is_the_epilogue_even_right_after_a_delimiter(e):
    # RFC 2046: the part between the two is empty, the text after them the epilogue. (Python's email
    # takes the close delimiter for the empty part's first line and the text for its body.)
    data = crlf(HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n--m--\nEpilogue\n')
    m = load(e, data)
    assert (m.body, m.epilogue) == ("", "Epilogue\r\n")
    m.subject = "edited"
    assert saved(m).endswith(b"\r\n--m\r\n\r\n--m--\r\nEpilogue\r\n")


# ---------------------------------------------------------------- charsets as Python's codecs read them

# (charset of the file, Python's codec for it, text)
CHARSETS = [
    ("iso-8859-10", "iso8859_10", "Ąžuolas ŋ"),
    ("iso-8859-14", "iso8859_14", "Ŵŷ ḃ"),
    ("iso-8859-16", "iso8859_16", "Șțăî €"),
    ("x-mac-roman", "mac_roman", "café € ﬁ"),
    ("utf8", "utf-8", "Grüße"),
    ("ISO_8859-1", "latin-1", "Grüße"),
]


@pytest.mark.parametrize("charset,codec,text", CHARSETS, ids=[c[0] for c in CHARSETS])
def test_a_charset_net_lacks_reads_as_pythons_codec_and_keeps_its_bytes(e, charset, codec, text):
    raw = text.encode(codec)
    word = "=?" + charset + "?B?" + base64.b64encode(raw).decode() + "?="
    data = (f"From: a@a.test\r\nSubject: {word}\r\nContent-Type: text/plain; charset={charset}\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n").encode() + raw + b"\r\n"
    m = load(e, data)
    assert (m.subject, m.body, m.body_encoding) == (text, text + "\r\n", charset)
    assert saved(m).split(b"\r\n\r\n", 1)[1] == raw + b"\r\n"  # unchanged: its bytes as read
    m.body = text + " neu"
    part = oracle(saved(m))
    assert part.get_content() == text + " neu"


# (charset of the body, raw header text): 8-bit text in the head reads in the body's charset
# (the later bytes of a Shift_JIS or Big5 character may be ASCII: 表 and 許 end in '\\', 山 in 'R', 田 in 'c')
RAW_HEADS = [("windows-1251", "Привет", "Иван"), ("koi8-r", "Привет", "Иван"), ("gb2312", "你好", "王伟"),
             ("iso-8859-2", "Zażółć", "Łukasz"), ("shift_jis", "表示テスト", "山田 太郎"), ("shift_jis", "ソフト", '"表計算 田中"'),
             ("big5", "許功蓋", "許 功蓋"), ("big5", "你好", '"王偉"'), ("gbk", "你好", "王伟"), ("euc-kr", "안녕하세요", "김철수"),
             ("euc-jp", "こんにちは", "山田")]


@pytest.mark.parametrize("charset,subject,name", RAW_HEADS, ids=[c[0] for c in RAW_HEADS])
def test_raw_8_bit_head_text_reads_in_the_body_charset_and_is_kept(e, charset, subject, name):
    data = (f"From: {name} <i@a.test>\r\nSubject: {subject}\r\nContent-Type: text/plain; charset={charset}\r\n\r\n"
            f"{subject}\r\n").encode(charset)
    m = load(e, data)
    assert (m.subject, m.from_address.display_name, m.body) == (subject, name.strip('"'), subject + "\r\n")
    python = email.message_from_string(data.decode(charset), policy=email.policy.default)  # read in the body's charset
    assert (m.subject, m.from_address.display_name) == (str(python["subject"]), python["from"].addresses[0].display_name)
    m.to.append(e.MailAddress("b@b.test"))
    out = saved(m)
    assert ("Subject: " + subject).encode(charset) in out and ("From: " + name).encode(charset) in out


@pytest.mark.parametrize("charset,name", [("windows-1251", "Отчет.txt"), ("shift_jis", "表計算.txt"), ("big5", "許功蓋.txt"),
                                          ("gb2312", "报告.txt"), ("euc-kr", "보고서.txt")])
def test_a_raw_8_bit_file_name_reads_in_the_body_charset_and_is_kept(e, charset, name):
    data = (HEAD + 'Content-Type: multipart/mixed; boundary="m"\n\n--m\n'
            f'Content-Type: text/plain; charset={charset}\n\nbody\n--m\nContent-Type: application/octet-stream; '
            f'name="{name}"\nContent-Disposition: attachment; filename="{name}"\n\nxx\n--m--\n').replace("\n", "\r\n").encode(charset)
    m = load(e, data)
    python = email.message_from_string(data.decode(charset), policy=email.policy.default)  # read in the body's charset
    assert [a.name for a in m.attachments] == [p.get_filename() for p in python.iter_attachments()] == [name]
    m.subject = "edited"
    assert f'filename="{name}"'.encode(charset) in saved(m)


@pytest.mark.parametrize("charset", ["tis-620", "iso-8859-11"])
def test_thai_text_is_written_under_a_name_readers_know(e, charset):
    data = (f"From: a@a.test\r\nSubject: s\r\nContent-Type: text/plain; charset={charset}\r\n\r\n").encode() + \
        "สวัสดี\r\n".encode("tis-620")
    m = load(e, data)
    assert m.body == "สวัสดี\r\n"
    m.body = "สวัสดีครับ"
    part = oracle(saved(m))
    assert (part.get_content_charset(), part.get_content()) == ("tis-620", "สวัสดีครับ")


# ---------------------------------------------------------------- unedited saves, through every writer

# Messages in the shapes that common clients write them (written here), beside the tables above.
CLIENT_HEAD = "From: Ann Example <ann@a.test>\nTo: Bob <bob@b.test>\nDate: Fri, 8 Mar 2024 11:02:52 +0100\n"

CLIENTS = {
    "outlook": CLIENT_HEAD + """Subject: Quartalszahlen
Thread-Topic: Quartalszahlen
Thread-Index: AdpxNw8H3r2q1kGZQ0aZbA==
Message-ID: <AM0PR01MB1234.eurprd01.prod.test@AM0PR01MB1234.eurprd01.prod.test>
Accept-Language: de-DE, en-US
Content-Language: de-DE
X-MS-Has-Attach: yes
X-Priority: 1
Importance: high
Sensitivity: Company-Confidential
X-MS-Exchange-Organization-SCL: -1
Content-Type: multipart/mixed;
\tboundary="_004_AM0PR01MB1234_"
MIME-Version: 1.0

--_004_AM0PR01MB1234_
Content-Type: multipart/related;
\tboundary="_003_AM0PR01MB1234_";
\ttype="multipart/alternative"

--_003_AM0PR01MB1234_
Content-Type: multipart/alternative;
\tboundary="_000_AM0PR01MB1234_"

--_000_AM0PR01MB1234_
Content-Type: text/plain; charset="iso-8859-1"
Content-Transfer-Encoding: quoted-printable

Gr=FC=DFe, anbei die Zahlen.
--_000_AM0PR01MB1234_
Content-Type: text/html; charset="iso-8859-1"
Content-Transfer-Encoding: quoted-printable

<html><body><p>Gr=FC=DFe <img src=3D"cid:image001.png@01DA7137.1"></p></body></html>
--_000_AM0PR01MB1234_--

--_003_AM0PR01MB1234_
Content-Type: image/png; name="image001.png"
Content-Description: image001.png
Content-Disposition: inline; filename="image001.png"; size=8;
\tcreation-date="Fri, 08 Mar 2024 10:00:00 GMT";
\tmodification-date="Fri, 08 Mar 2024 10:00:00 GMT"
Content-ID: <image001.png@01DA7137.1>
Content-Transfer-Encoding: base64

iVBORw0KGgo=

--_003_AM0PR01MB1234_--

--_004_AM0PR01MB1234_
Content-Type: application/pdf; name="Q1.pdf"
Content-Description: Q1.pdf
Content-Disposition: attachment; filename="Q1.pdf"; size=5;
\tcreation-date="Fri, 08 Mar 2024 10:01:00 GMT"
Content-Transfer-Encoding: base64

JVBERi0=

--_004_AM0PR01MB1234_--
""",
    # Apple Mail: its Content-Type before a Mime-Version with a comment, then the alternative above.
    "apple-mail": CLIENT_HEAD + """Content-Type: multipart/alternative;
\tboundary="Apple-Mail=_A1"
Mime-Version: 1.0 (Mac OS X Mail 16.0 \\(3731.500.231\\))
Subject: Photo
Message-Id: <0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0@a.test>
X-Mailer: Apple Mail (2.3731.500.231)
""" + APPLE.split('boundary="Apple-Mail=_A1"\n', 1)[1],
    "thunderbird": CLIENT_HEAD + """Message-ID: <5f2e8c1a-9b3d-4e7f-a1c2-3d4e5f6a7b8c@a.test>
User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Thunderbird/115.8.0
MIME-Version: 1.0
Content-Language: en-GB
Subject: The log
Content-Type: multipart/mixed; boundary="------------a1B2c3D4e5F6g7H8"

This is a multi-part message in MIME format.
--------------a1B2c3D4e5F6g7H8
Content-Type: text/plain; charset=UTF-8; format=flowed
Content-Transfer-Encoding: 8bit

Here is the log of last night's run, with the failure near the end of 
it. Grüße.

--------------a1B2c3D4e5F6g7H8
Content-Type: text/x-log; charset=UTF-8; name="run.log"
Content-Disposition: attachment; filename="run.log"
Content-Transfer-Encoding: base64

MDA6MDAgc3RhcnQKMDA6MDEgZmFpbAo=

--------------a1B2c3D4e5F6g7H8--
""",
    "gmail": """Delivered-To: bob@b.test
Received: by 2002:a05:6a10:1234:b0:4e1:2c3d:4e5f with SMTP id x20csp1234567pxb;
        Fri, 8 Mar 2024 02:02:55 -0800 (PST)
X-Received: by 2002:a17:906:1234:b0:a44:1234:5678 with SMTP id z20-20020a170906123400b00a4412345678mr1234567ejc.12.1709892175123;
        Fri, 08 Mar 2024 02:02:55 -0800 (PST)
ARC-Seal: i=1; a=rsa-sha256; t=1709892175; cv=none;
        d=google.test; s=arc-20160816;
        b=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789
ARC-Message-Signature: i=1; a=rsa-sha256; c=relaxed/relaxed; d=google.test; s=arc-20160816;
        h=to:subject:message-id:date:from:mime-version:dkim-signature;
        bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;
        b=ZyXwVuTsRqPoNmLkJiHgFeDcBa9876543210
ARC-Authentication-Results: i=1; mx.google.test;
       dkim=pass header.i=@a.test header.s=20230601 header.b=AbCd1234;
       spf=pass (google.test: domain of ann@a.test designates 203.0.113.5 as permitted sender) smtp.mailfrom=ann@a.test
Return-Path: <ann@a.test>
Received-SPF: pass (google.test: domain of ann@a.test designates 203.0.113.5 as permitted sender) client-ip=203.0.113.5;
Authentication-Results: mx.google.test;
       dkim=pass header.i=@a.test header.s=20230601 header.b=AbCd1234
DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;
        d=a.test; s=20230601; t=1709892175; x=1710496975; darn=b.test;
        h=to:subject:message-id:date:from:mime-version:from:to:cc:subject
         :date:message-id:reply-to;
        bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;
        b=QrStUvWxYz0123456789AbCdEfGhIjKlMnOp
MIME-Version: 1.0
From: Ann Example <ann@a.test>
Date: Fri, 8 Mar 2024 11:02:52 +0100
Message-ID: <CAB1c2D3e4F5g6H7i8J9k0L=mN@mail.gmail.test>
Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=
To: Bob <bob@b.test>
Content-Type: multipart/alternative; boundary="000000000000a1b2c3d4e5f6a7b8"

--000000000000a1b2c3d4e5f6a7b8
Content-Type: text/plain; charset="UTF-8"
Content-Transfer-Encoding: quoted-printable

Gr=C3=BC=C3=9Fe aus M=C3=BCnchen, und ein sehr langer Satz, der umbrochen we=
rden muss.

--000000000000a1b2c3d4e5f6a7b8
Content-Type: text/html; charset="UTF-8"
Content-Transfer-Encoding: quoted-printable

<div dir=3D"ltr">Gr=C3=BC=C3=9Fe aus M=C3=BCnchen</div>

--000000000000a1b2c3d4e5f6a7b8--
""",
    "list-mail": """Return-Path: <dev-bounces@lists.test>
Received: from lists.test (lists.test [203.0.113.9])
\tby mx.b.test with ESMTP id 4TrXyZ0abc; Fri, 8 Mar 2024 10:03:00 +0000
From: Frank <frank@pgp.test>
To: dev@lists.test
Subject: [dev] Release 1.2
Date: Fri, 8 Mar 2024 11:02:52 +0100
Message-ID: <20240308100252.GA1234@pgp.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="===============0123456789=="
List-Id: Development <dev.lists.test>
List-Unsubscribe: <https://lists.test/mailman/options/dev>,
 <mailto:dev-request@lists.test?subject=unsubscribe>
List-Post: <mailto:dev@lists.test>
Precedence: list
Errors-To: dev-bounces@lists.test

--===============0123456789==
Content-Type: multipart/signed; micalg=pgp-sha256;
\tprotocol="application/pgp-signature"; boundary="signed-1234"

--signed-1234
Content-Type: text/plain; charset=us-ascii
Content-Disposition: inline

Release 1.2 is out.
--signed-1234
Content-Type: application/pgp-signature; name="signature.asc"

-----BEGIN PGP SIGNATURE-----
iQEzBAEBCAAdFiEE
-----END PGP SIGNATURE-----
--signed-1234--

--===============0123456789==
Content-Type: text/plain; charset="us-ascii"
MIME-Version: 1.0
Content-Transfer-Encoding: 7bit
Content-Disposition: inline

_______________________________________________
dev mailing list
--===============0123456789==--
""",
    "dsn": """Return-Path: <>
Received: from mx.b.test by mx.a.test; Fri, 8 Mar 2024 10:03:05 +0000
Date: Fri, 8 Mar 2024 10:03:05 +0000
From: Mail Delivery System <MAILER-DAEMON@mx.a.test>
To: ann@a.test
Subject: Undelivered Mail Returned to Sender
Auto-Submitted: auto-replied
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
\tboundary="4TrXyZ0abc.1709892185/mx.a.test"
Message-Id: <20240308100305.4TrXyZ0abc@mx.a.test>

This is a MIME-encapsulated message.

--4TrXyZ0abc.1709892185/mx.a.test
Content-Description: Notification
Content-Type: text/plain; charset=us-ascii

I'm sorry to have to inform you that your message could not
be delivered to one or more recipients.

--4TrXyZ0abc.1709892185/mx.a.test
Content-Description: Delivery report
Content-Type: message/delivery-status

Reporting-MTA: dns; mx.a.test
Arrival-Date: Fri,  8 Mar 2024 10:03:04 +0000 (UTC)

Final-Recipient: rfc822; gone@b.test
Action: failed
Status: 5.1.1
Diagnostic-Code: smtp; 550 5.1.1 <gone@b.test>: Recipient address rejected

--4TrXyZ0abc.1709892185/mx.a.test
Content-Description: Undelivered Message Headers
Content-Type: text/rfc822-headers

From: ann@a.test
To: gone@b.test
Subject: lost

--4TrXyZ0abc.1709892185/mx.a.test--
""",
    "invitation": CLIENT_HEAD + """Subject: Invitation: Review
Message-ID: <invite-1234@a.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="mixed-cal"

--mixed-cal
Content-Type: multipart/alternative; boundary="alt-cal"

--alt-cal
Content-Type: text/plain; charset="UTF-8"

You are invited to the review on Monday.
--alt-cal
Content-Type: text/calendar; charset="UTF-8"; method=REQUEST
Content-Transfer-Encoding: 7bit

BEGIN:VCALENDAR
PRODID:-//Example//Invite//EN
VERSION:2.0
METHOD:REQUEST
BEGIN:VEVENT
UID:review-1234@a.test
DTSTART:20240311T090000Z
DTEND:20240311T100000Z
SUMMARY:Review
ORGANIZER;CN=Ann Example:mailto:ann@a.test
ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:bob@b.test
END:VEVENT
END:VCALENDAR
--alt-cal--

--mixed-cal
Content-Type: application/ics; name="invite.ics"
Content-Disposition: attachment; filename="invite.ics"
Content-Transfer-Encoding: base64

QkVHSU46VkNBTEVOREFSDQpFTkQ6VkNBTEVOREFSDQo=
--mixed-cal--
""",
    "smime-signed": CLIENT_HEAD + """Subject: Signed contract
Message-ID: <smime-1234@a.test>
MIME-Version: 1.0
Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256;
\tboundary="----=_Part_1_1234.1709892172"

This is an S/MIME signed message

------=_Part_1_1234.1709892172
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: 7bit

The terms, as agreed.
------=_Part_1_1234.1709892172
Content-Type: application/pkcs7-signature; name=smime.p7s
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename=smime.p7s

MIAGCSqGSIb3DQEHAqCAMIACAQExDzANBglghkgBZQMEAgEFADCABgkqhkiG9w0BBwEAAKCA
------=_Part_1_1234.1709892172--
""",
    "pgp-encrypted": CLIENT_HEAD + """Subject: ...
Message-ID: <pgp-enc-1234@a.test>
MIME-Version: 1.0
Content-Type: multipart/encrypted;
 protocol="application/pgp-encrypted";
 boundary="------------enc1234"

This is an OpenPGP/MIME encrypted message (RFC 4880 and 3156)
--------------enc1234
Content-Type: application/pgp-encrypted
Content-Description: PGP/MIME version identification

Version: 1

--------------enc1234
Content-Type: application/octet-stream; name="encrypted.asc"
Content-Description: OpenPGP encrypted message
Content-Disposition: inline; filename="encrypted.asc"

-----BEGIN PGP MESSAGE-----

hQEMA1234567890ABCDEF
-----END PGP MESSAGE-----

--------------enc1234--
""",
    "forward-rfc822": CLIENT_HEAD + """Subject: Fwd: lunch
Message-ID: <fwd-1234@a.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fwd-b"

--fwd-b
Content-Type: text/plain; charset=utf-8

See below.
--fwd-b
Content-Type: message/rfc822
Content-Disposition: attachment; filename="lunch.eml"

Received: from mx.c.test by mx.a.test; Thu, 7 Mar 2024 12:00:00 +0000
From: Carol <carol@c.test>
To: ann@a.test
Subject: lunch
Date: Thu, 7 Mar 2024 12:59:59 +0100
X-Original: kept
Message-ID: <lunch-1@c.test>

Lunch at one?
--fwd-b--
""",
}

# Every file an unedited message is checked in: the shapes of clients, messages without MIME's
# fields and the tables above.
UNEDITED = ([(f"client-{k}", crlf(v)) for k, v in CLIENTS.items()] + [(f"plain-{i}", d) for i, d in PLAIN_HEADS] +
            [(f"common-{c[0]}", c[1]) for c in COMMON_SHAPES] + [(f"layout-{c[0]}", crlf(c[1])) for c in LAYOUTS])


def fields(data, after_first_message=False):
    """Every header field of every part of a file, as Python's email reads it: name and value as they
    stand; those of the message the file attaches first (after_first_message), else of the file's."""
    parts = list(email.message_from_bytes(data, policy=email.policy.compat32).walk())
    if after_first_message:
        parts = parts[[p.get_content_type() for p in parts].index("message/rfc822") + 1:]
    return [part.items() for part in parts]


def through_emlx(e, m, folder):
    out = io.BytesIO()
    m.save(out, e.SaveOptions.default_emlx)
    count, rest = out.getvalue().split(b"\n", 1)
    return rest[:int(count)]


def through_msg_and_back(e, m, folder):
    options = e.mapi.MapiConversionOptions()
    options.preserve_signature = True  # a top-level signature is kept (the default is the conversion's own)
    msg = io.BytesIO()
    e.mapi.MapiMessage.from_mail_message(m, options).save(msg)
    return saved(e.mapi.MapiMessage.load(io.BytesIO(msg.getvalue())).to_mail_message(e.mapi.MailConversionOptions()))


def through_storage(e, m, folder):
    options = e.mapi.MapiConversionOptions()
    options.preserve_signature = True
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(folder / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        back = s.extract_message(inbox.add_message(e.mapi.MapiMessage.from_mail_message(m, options)))
        del inbox
        return saved(back.to_mail_message(e.mapi.MailConversionOptions()))


def through_mbox_reader(e, m, folder):
    path = str(folder / "read.mbox")
    with e.storage.mbox.MboxrdStorageWriter(path, False) as writer:
        writer.write_message(m)
    with e.storage.mbox.MboxrdStorageReader(path, e.storage.mbox.MboxLoadOptions()) as reader:
        return saved(reader.read_next_message())


def through_pickup(e, m, folder):
    # The pickup file starts with the envelope (X-Sender, X-Receiver) and leaves Bcc out; a message
    # sent gets a Date and a Message-ID where it has none: what a copy holds besides those is as read.
    if not (len(m.to) or len(m.cc) or len(m.bcc)):
        pytest.skip("a message without recipients is not sent")
    (folder / "pickup").mkdir()
    client = e.clients.smtp.SmtpClient()
    client.delivery_method = e.clients.smtp.SmtpDeliveryMethod.SPECIFIED_PICKUP_DIRECTORY
    client.pickup_directory_location = str(folder / "pickup")
    with client:
        client.send(m.clone())
    [file] = (folder / "pickup").iterdir()
    return file.read_bytes()


def through_forward(e, m, folder):
    builder = e.tools.ForwardMessageBuilder()
    builder.addition_mode = e.tools.OriginalMessageAdditionMode.ATTACHMENT
    return saved(builder.build_response(m))


THROUGH = {
    "eml": lambda e, m, folder: saved(m), "emlx": through_emlx, "mbox": lambda e, m, folder: via_mbox(e, m, folder),
    "mbox-read-back": through_mbox_reader, "msg": through_msg_and_back, "storage": through_storage,
    "pickup": through_pickup, "forwarded": through_forward,
}


def expected_fields(data, through):
    """The fields the path gives the file: each as read, and what the path adds by its nature."""
    read = fields(data)
    if through == "pickup":
        names = {name.lower() for name, _ in read[0]}
        added = {"x-sender", "x-receiver"} | ({"date", "message-id"} - names)
        return read, added, {"bcc"}
    return read, set(), set()


@pytest.mark.parametrize("through", THROUGH)
@pytest.mark.parametrize("data", [c[1] for c in UNEDITED], ids=[c[0] for c in UNEDITED])
def test_an_unedited_message_keeps_every_header_field_through_every_writer(e, tmp_path, data, through):
    out = THROUGH[through](e, load(e, data), tmp_path)
    read, added, dropped = expected_fields(data, through)
    got = fields(out, after_first_message=through == "forwarded")  # a forward attaches the original whole
    got[0] = [(name, value) for name, value in got[0] if name.lower() not in added]
    read[0] = [(name, value) for name, value in read[0] if name.lower() not in dropped]
    if through == "pickup":  # a pickup file is written as the message is sent: in CRLF lines
        read = [[(name, value.replace("\r\n", "\n").replace("\n", "\r\n")) for name, value in part] for part in read]
    assert got == read
