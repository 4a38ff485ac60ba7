"""Structured fields read as their grammar allows them (RFC 5322's comments, folding and quoting, RFC
2045 and RFC 2231's parameters), judged by Python's email (policy default): what each field says is
read so, and an unedited save writes every field as read."""
import base64
import datetime as dt
import email.policy
import io
import quopri
import time
import urllib.parse

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st
from conftest import loaded as load, oracle, saved

pytestmark = pytest.mark.usefixtures("no_handle_leak")

HEAD = b"From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"


def shown(m):
    return m.body, m.html_body, [a.name for a in m.attachments]


def python_shows(data):
    py = oracle(data)
    text, html = py.get_body(("plain",)), py.get_body(("html",))
    return (text.get_content() if text else "", html.get_content() if html else "",
            [p.get_filename() for p in py.iter_attachments()])


# ---------------------------------------------------------------- comments and text after a value

# A group's field: what follows its unquoted boundary is no part of it.
BOUNDARY_FORMS = [
    b"boundary=BB (comment)",
    b"boundary=BB(comment)",
    b"boundary=BB junk",
    b"boundary=BB junk; charset=x",
    b"boundary = (before) BB (after (nested)) ",
    b"boundary=\r\n BB\r\n (folded comment)",
    b"(first) boundary=BB",
    b'boundary="BB" (comment)',
    b"boundary=BB (comment \\) with a quoted pair)",
    b"boundary*=us-ascii''BB (comment)",
    b"boundary*0=B (a); boundary*1=B (b)",
]

MIXED_PARTS = (b"--BB\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
               b"--BB\r\nContent-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment; filename=a.txt\r\n"
               b"\r\natt\r\n--BB--\r\n")


@pytest.mark.parametrize("params", BOUNDARY_FORMS, ids=repr)
def test_a_groups_boundary_is_read_past_its_comments(e, params):
    data = HEAD + b"Content-Type: multipart/mixed; " + params + b"\r\n\r\n" + MIXED_PARTS
    m = load(e, data)
    assert shown(m) == python_shows(data) == ("body", "", ["a.txt"])
    assert saved(m) == data
    m.body = "new"  # the group written with its changes, by its boundary as read
    assert python_shows(saved(m)) == ("new", "", ["a.txt"])
    del m.attachments[0]
    assert python_shows(saved(m)) == ("new", "", [])


NESTED_ALTERNATIVE = (HEAD + b"Content-Type: multipart/mixed; boundary=MIX (outer)\r\n\r\n"
                      b"--MIX\r\nContent-Type: multipart/alternative; boundary=ALT (alternatives)\r\n\r\n"
                      b"--ALT\r\nContent-Type: text/plain; charset=utf-8 (text)\r\n\r\nthe text\r\n"
                      b"--ALT\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>the page</p>\r\n--ALT--\r\n"
                      b"--MIX\r\nContent-Type: application/octet-stream; name=f.bin (a file)\r\n"
                      b"Content-Disposition: attachment; filename=f.bin (the file)\r\n\r\nxyz\r\n--MIX--\r\n")


def test_a_nested_alternative_reads_and_an_edit_of_the_text_keeps_the_page(e):
    m = load(e, NESTED_ALTERNATIVE)
    assert shown(m) == python_shows(NESTED_ALTERNATIVE) == ("the text", "<p>the page</p>", ["f.bin"])
    assert saved(m) == NESTED_ALTERNATIVE
    made = e.mapi.MapiMessage.from_mail_message(m, e.mapi.MapiConversionOptions())
    assert (made.body.rstrip("\r\n"), made.body_html.rstrip("\r\n"), [a.display_name for a in made.attachments]) == \
        ("the text", "<p>the page</p>", ["f.bin"])
    del made
    m.body = "new text"
    text, html, files = python_shows(saved(m))
    assert (text.rstrip("\r\n"), html, files) == ("new text", "<p>the page</p>", ["f.bin"])


@pytest.mark.parametrize("field", [b"charset=koi8-r (Cyrillic)", b"charset=koi8-r(Cyrillic)", b"charset=koi8-r junk",
                                   b"charset=\r\n koi8-r\r\n (Cyrillic)", b"charset = (x) koi8-r"], ids=repr)
def test_a_charset_is_read_past_its_comment(e, field):
    data = HEAD + b"Content-Type: text/plain; " + field + b"\r\n\r\n" + "Привет".encode("koi8-r") + b"\r\n"
    m = load(e, data)
    assert (m.body, m.body_encoding) == (oracle(data).get_content(), "koi8-r") == ("Привет\r\n", "koi8-r")
    assert saved(m) == data


@pytest.mark.parametrize("type_name,file_name", [
    (b"name=f.txt (a file)", b"filename=f.txt (the file)"),
    (b"name=f.txt junk", b"filename=f.txt junk"),
    (b'name="f.txt" (a file)', b"filename*=utf-8''f.txt (the file)"),
    (b"name=(a file) f.txt", b"filename=\r\n f.txt (the\r\n file)"),
], ids=repr)
def test_a_file_name_is_read_past_its_comment(e, type_name, file_name):
    data = (HEAD + b"Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nx\r\n"
            b"--m\r\nContent-Type: text/plain; " + type_name + b"\r\nContent-Disposition: attachment; " + file_name +
            b"\r\n\r\nabc\r\n--m--\r\n")
    m = load(e, data)
    [a] = m.attachments
    [py] = oracle(data).iter_attachments()
    assert (a.name, a.content_type.name, a.content_disposition.file_name) == \
        (py.get_filename(), py["Content-Type"].params["name"], py.get_filename()) == ("f.txt",) * 3
    assert saved(m) == data


# ---------------------------------------------------------------- an unedited save writes each field as read

LONG = b"x" * 101


@pytest.mark.parametrize("boundary", [b"abc ", b"abc\t", b"a  b  ", b"abc \t ", LONG + b" ", LONG], ids=repr)
@pytest.mark.parametrize("nested", [False, True], ids=["top", "nested-alternative"])
def test_a_quoted_boundary_is_written_as_read(e, boundary, nested):
    inner = boundary.rstrip()
    if nested:
        group = (b'Content-Type: multipart/alternative; boundary="' + boundary + b'"\r\n\r\n--' + inner +
                 b"\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--" + inner +
                 b"\r\nContent-Type: text/html\r\n\r\n<p>page</p>\r\n--" + inner + b"--\r\n")
        data = HEAD + b"Content-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n" + group + b"--out--\r\n"
    else:
        data = (HEAD + b'Content-Type: multipart/mixed; boundary="' + boundary + b'"\r\n\r\n--' + inner +
                b"\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--" + inner + b"--\r\n")
    m = load(e, data)
    assert (m.body.rstrip("\r\n"), m.html_body.rstrip("\r\n")) == \
        tuple(s.rstrip("\r\n") for s in python_shows(data)[:2])
    assert saved(m) == data
    m.subject = "edited"
    assert python_shows(saved(m))[:2] == python_shows(data)[:2]
    m.body = "new"
    assert python_shows(saved(m))[0].rstrip("\r\n") == "new"


# ---------------------------------------------------------------- damaged fields at any depth, in linear time

def nested_damaged(depth):
    """Groups within groups, each field damaged after its boundary by a comment never closed."""
    out = HEAD
    for i in range(depth):
        out += b'Content-Type: multipart/mixed; boundary="b%d"; (unclosed\r\n\r\n--b%d\r\n' % (i, i)
    return out + b"Content-Type: text/plain\r\n\r\ninner\r\n" + b"".join(b"--b%d--\r\n" % i for i in reversed(range(depth)))


@pytest.mark.parametrize("depth", [1, 8, 9, 12, 100, 500])
def test_nested_damaged_groups_keep_their_text(e, depth):
    data = nested_damaged(depth)
    part = oracle(data)
    while part.is_multipart():
        part = part.get_payload()[0]
    m = load(e, data)
    assert m.body == part.get_content() == "inner"
    assert saved(m) == data


def test_groups_deeper_than_the_parser_goes_keep_their_content_as_a_part(e):
    # Python's email stops at a thousand (its recursion limit); past the parser's depth the rest is one part.
    data = nested_damaged(3000)
    started = time.monotonic()
    m = load(e, data)
    [a] = m.attachments
    assert b"inner" in a.content_stream.read()
    assert saved(m) == data
    assert time.monotonic() - started < 60


@pytest.mark.parametrize("field", ["Content-Type: text/plain", "Content-Disposition: attachment"])
def test_many_parameters_after_a_damaged_one_read_whole(e, field):
    # Every parameter is read, the last one too; a bound that only a loop over them all again would pass.
    many = "".join(";a%05x=1" % i for i in range(100_000))
    last = "charset=iso-8859-1" if field.startswith("Content-Type") else "filename=f.txt"
    head = (field + "; =x" + many + "; " + last).encode()
    if field.startswith("Content-Type"):
        data = HEAD + head + b"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xe9t\xe9\r\n"
    else:
        data = HEAD + b"Content-Type: application/octet-stream\r\n" + head + b"\r\n\r\nx\r\n"
    started = time.monotonic()
    m = load(e, data)
    if field.startswith("Content-Type"):
        assert m.body == "été\r\n"
    else:
        assert [a.name for a in m.attachments] == ["f.txt"]
    assert saved(m) == data
    assert time.monotonic() - started < 60


@pytest.fixture(scope="module")
def e(email):
    return email


# ---------------------------------------------------------------- the class: every structured field the model reads

# Comments and folding white space where the grammar allows them (RFC 5322 3.2.2): blanks, folds,
# comments, nested ones, with quoted pairs. At a field's end no fold, which would leave a blank line.
CFWS = ["", " ", "\t", "\r\n ", " (c)", "(c) ", " (a (nested) b) ", "(q \\) p)", "\r\n\t(folded)\r\n "]
END = [c for c in CFWS if not c.endswith(("\r\n ", "\r\n\t"))]
FWS = ["", " ", "\t", "\r\n ", "  "]
TOKEN = st.text("abcXYZ0189-._+!#$&^`|~", min_size=1, max_size=8)
QUOTED_TEXT = st.text(st.sampled_from('ab Z;=,/:"\\()\t'), min_size=1, max_size=8)
NAME_TEXT = st.text(st.sampled_from("abé日 ü.-"), min_size=1, max_size=6).filter(lambda s: s.strip() == s)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def percent(text):
    return urllib.parse.quote(text.encode("utf-8"), safe="")


@st.composite
def parameter(draw, name, value=None):
    """name's parameter as RFC 2045 or RFC 2231 spells it, comments and folds around its parts: its
    text and its value."""
    gap = lambda: draw(st.sampled_from(CFWS))
    is_token = value is not None and all(c.isalnum() or c in "-._+!#$&^`|~" for c in value)
    form = draw(st.sampled_from(["token", "quoted", "encoded-word", "extended", "sections", "extended-sections"]
                                if value is None else ["token", "quoted"] if is_token else ["quoted"]))
    if value is None:
        value = draw(TOKEN if form == "token" else QUOTED_TEXT.map(lambda s: s.lstrip("\t")) if form == "quoted"
                     else NAME_TEXT)
    if form == "token":
        spelled = [(name, value)]
    elif form == "quoted":
        spelled = [(name, quoted(value))]
    elif form == "encoded-word":
        spelled = [(name, '"=?utf-8?b?' + base64.b64encode(value.encode()).decode() + '?="')]
    elif form == "extended" or len(value) < 2:
        spelled = [(name + "*", "utf-8''" + percent(value))]
    elif form == "sections":
        value = value.encode("ascii", "replace").decode().replace("?", "q")
        spelled = [(name + "*0", quoted(value[:1])), (name + "*1", value[1:].replace(" ", "_"))]
        value = value[:1] + value[1:].replace(" ", "_")
    else:
        spelled = [(name + "*0*", "utf-8''" + percent(value[:1])), (name + "*1*", percent(value[1:]))]
    # Python's email reads a name of RFC 2231 (a section, an extended value) only where '=' follows it at once.
    text = ";".join(gap() + n + ("" if "*" in n else gap()) + "=" + gap() + v + draw(st.sampled_from(END))
                    for n, v in spelled)
    return text, value


@st.composite
def mailbox(draw):
    """A mailbox as RFC 5322 spells it, with comments and folds where they may stand: its text, its
    address and its display name ('' where the form has none)."""
    gap = lambda: draw(st.sampled_from(CFWS))
    local, domain = draw(st.sampled_from(["ann", "bob.smith", "c-d"])), draw(st.sampled_from(["example.com", "x.test"]))
    bare = local + draw(st.sampled_from(["", " (in)"])) + "@" + draw(st.sampled_from(["", "(at) "])) + domain
    form = draw(st.sampled_from(["address alone", "phrase", "quoted", "encoded-word"]))
    if form == "address alone":
        return gap() + bare + draw(st.sampled_from(END)), local + "@" + domain, ""
    name = draw(st.sampled_from(["Ann", "Ann Lee", "O'Brien"])) if form == "phrase" else draw(
        QUOTED_TEXT.map(lambda s: s.replace("\t", " ").strip()).filter(bool)) if form == "quoted" else \
        " ".join(draw(NAME_TEXT).split())  # Python's email shows a phrase's words one blank apart
    shown = (name if form == "phrase" else quoted(name) if form == "quoted"
             else "=?utf-8?b?" + base64.b64encode(name.encode()).decode() + "?=")
    return gap() + shown + " <" + bare + ">" + draw(st.sampled_from(END)), local + "@" + domain, name


def msg_id(draw, n):
    return "<" + "id%d.%s@%s" % (n, draw(TOKEN.filter(lambda t: "." not in t[-1:] and "." not in t[:1] and ".." not in t)),
                                 "example.com") + ">"


@st.composite
def structured_message(draw):
    """A message whose every structured field the model reads is drawn from its grammar: the bytes and
    what each field says."""
    gap = lambda: draw(st.sampled_from(CFWS))
    end = lambda: draw(st.sampled_from(END))
    fws = lambda: draw(st.sampled_from(FWS))
    want = {}
    boxes = draw(st.lists(mailbox(), min_size=1, max_size=3))
    sender = draw(mailbox())
    want["from"], want["to"] = sender[1:], [b[1:] for b in boxes]
    # The other address fields, each a list (one mailbox where the field holds one).
    others = {field: draw(st.lists(mailbox(), min_size=1, max_size=1 if field == "Sender" else 2))
              for field in draw(st.lists(st.sampled_from(["Cc", "Reply-To", "Sender", "Disposition-Notification-To"]),
                                         unique=True, max_size=2))}
    want["others"] = {field: [b[1:] for b in listed] for field, listed in others.items()}
    ids = [msg_id(draw, i) for i in range(draw(st.integers(1, 3)))]
    stamp = dt.datetime(2024, 3, 7, 9, 5, 30, tzinfo=dt.timezone(dt.timedelta(hours=draw(st.integers(-12, 12)))))
    date = (fws() + "Thu," + fws() + " 7 " + fws() + "Mar" + fws() + " 2024 " + fws() + "09:05:30 " + fws() +
            stamp.strftime("%z") + draw(st.sampled_from(["", " (zone)", " (a (b) c)"])))
    want["date"] = stamp
    priority, sensitivity = draw(st.sampled_from([("Importance", "high", 2), ("Importance", "LOW", 1),
                                                  ("Importance", "normal", 0), ("X-Priority", "1", 2),
                                                  ("X-Priority", "5", 1), ("X-Priority", "3", 0),
                                                  ("Priority", "urgent", 2), ("Priority", "non-urgent", 1),
                                                  ("X-MSMail-Priority", "High", 2),
                                                  ("X-MSMail-Priority", "low", 1)])), \
        draw(st.sampled_from([("Private", 3), ("personal", 2), ("Company-Confidential", 4)]))
    want["priority"], want["sensitivity"] = priority[2], sensitivity[1]
    head = [
        "From:" + sender[0],
        "To:" + ",".join(b[0] for b in boxes),
        *(field + ":" + ",".join(b[0] for b in listed) for field, listed in others.items()),
        "Date:" + date,
        "Message-ID:" + gap() + ids[0] + end(),
        "In-Reply-To:" + gap() + ids[-1] + end(),
        "References:" + "".join(gap() + i for i in ids) + end(),
        "MIME-Version:" + gap() + "1" + gap() + "." + gap() + "0" + end(),
        priority[0] + ":" + gap() + priority[1] + end(),
        "Sensitivity:" + gap() + sensitivity[0] + end(),
    ]
    boundary = draw(st.one_of(TOKEN, st.text("abc019'()+_,-./:=? ", min_size=1, max_size=12)
                              .filter(lambda b: b.strip() and not b[0].isspace())))
    spelled_boundary, _ = draw(parameter("boundary", boundary))
    # Python's email finds a group's parts by a type it reads from the text before the first ';', so
    # that nothing but blanks may stand around the type and subtype there.
    head.append("Content-Type:" + fws() + "multipart/mixed" + gap() + ";" + spelled_boundary)
    delimiter = "--" + boundary.rstrip()
    charset = draw(st.sampled_from(["koi8-r", "utf-8", "iso-8859-5"]))
    spelled_charset, _ = draw(parameter("charset", charset))
    text = "Привет мир"
    encoding = draw(st.sampled_from(["8bit", "base64", "quoted-printable"]))
    content = text.encode(charset)
    content = (base64.b64encode(content) if encoding == "base64" else
               quopri.encodestring(content) if encoding == "quoted-printable" else content)
    cased = draw(st.sampled_from([encoding, encoding.upper()]))
    file_type, name = draw(parameter("name"))
    file_disposition, file_name = draw(parameter("filename"))
    content_id = msg_id(draw, 9)
    want.update(charset=charset, text=text, name=name, file_name=file_name, content_id=content_id[1:-1])
    body = (
        delimiter + "\r\nContent-Type:" + gap() + "text" + gap() + "/" + gap() + "plain" + gap() + ";" +
        spelled_charset + "\r\nContent-Transfer-Encoding:" + gap() + cased + end() + "\r\n\r\n").encode() + \
        content.rstrip(b"\r\n") + b"\r\n" + (
        delimiter + "\r\nContent-Type: application/octet-stream;" + file_type +
        "\r\nContent-Disposition:" + gap() + "attachment" + gap() + ";" + file_disposition +
        "\r\nContent-ID:" + gap() + content_id + end() +
        "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n" + delimiter + "--\r\n").encode()
    return ("\r\n".join(head) + "\r\n\r\n").encode("utf-8") + body, want


def assert_read_as_python_reads(e, data, want):
    py = oracle(data)
    # What the fields say, as Python's email reads them.
    [text_part, file_part] = py.iter_parts()
    assert text_part["Content-Type"].content_type == "text/plain"
    assert text_part["Content-Type"].params["charset"].lower() == want["charset"]
    assert text_part["Content-Transfer-Encoding"].cte in ("8bit", "base64", "quoted-printable")
    assert (file_part["Content-Type"].params["name"], file_part["Content-Disposition"].params["filename"]) == \
        (want["name"], want["file_name"])
    assert py["Date"].datetime == want["date"]
    assert [(a.addr_spec, a.display_name) for a in py["To"].addresses] == want["to"]
    assert py["MIME-Version"].version == "1.0"
    m = load(e, data)
    assert saved(m) == data  # unedited: every field as read
    assert m.body == want["text"]
    assert m.body_encoding.lower() == want["charset"]
    [a] = m.attachments
    assert (a.name, a.content_type.name, a.content_disposition.file_name) == \
        (want["file_name"], want["name"], want["file_name"])
    assert a.content_id == want["content_id"] and "<" + want["content_id"] + ">" in str(file_part["Content-ID"])
    assert a.content_stream.read() == b"\x00\x01\x02"
    # A comment beside an address is its display name in the model, where Python's email shows none.
    boxes = [(b.address, b.display_name) for b in m.to]
    assert [(x, n or y) for (x, n), (_, y) in zip(want["to"], boxes)] == boxes
    assert (m.from_address.address, m.from_address.display_name or "") in \
        {want["from"], (want["from"][0], m.from_address.display_name or "")}
    assert m.from_address.address == py["From"].addresses[0].addr_spec
    held = {"Cc": lambda: m.cc, "Reply-To": lambda: m.reply_to_list, "Sender": lambda: [m.sender],
            "Disposition-Notification-To": lambda: m.read_receipt_to}
    for field, listed in want["others"].items():
        # Python's email reads Disposition-Notification-To as text: its text read as an address list.
        read = py[field] if hasattr(py[field], "addresses") else email.policy.default.header_factory(
            "to", "".join(next(v for k, v in py.raw_items() if k == field).splitlines()))
        assert [a.addr_spec for a in read.addresses] == [x for x, _ in listed]
        got = [(b.address, b.display_name) for b in held[field]()]
        assert [(x, n or y) for (x, n), (_, y) in zip(listed, got)] == got
    assert m.date == want["date"].astimezone(dt.timezone.utc)
    assert m.message_id == str(py["Message-ID"]).strip()
    assert (m.headers.get("In-Reply-To"), m.headers.get("References")) == \
        (str(py["In-Reply-To"]).strip(), str(py["References"]).strip())
    assert (int(m.priority), int(m.sensitivity)) == (want["priority"], want["sensitivity"])


@settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(case=structured_message())
def test_every_structured_field_reads_as_python_reads_it_and_is_written_as_read(e, case):
    assert_read_as_python_reads(e, *case)


# Forms of the fields above that were once misread, kept as fixed rows.
@pytest.mark.parametrize("field,value", [
    (b"Content-Transfer-Encoding", b"(c) base64"),
    (b"Content-Transfer-Encoding", b"base64(c)"),
    (b"Content-Transfer-Encoding", b"\r\n BASE64 (a (b))"),
], ids=repr)
def test_a_transfer_encoding_reads_past_its_comments(e, field, value):
    data = HEAD + b"Content-Type: text/plain\r\n" + field + b": " + value + b"\r\n\r\naGVsbG8=\r\n"
    assert oracle(data)["Content-Transfer-Encoding"].cte == "base64"
    m = load(e, data)
    assert m.body == "hello"
    assert saved(m) == data


@pytest.mark.parametrize("field,priority,sensitivity", [
    (b"Importance: high (urgent)", 2, 0),
    (b"Importance: (x) low", 1, 0),
    (b"Importance:\r\n HIGH", 2, 0),
    (b"X-Priority: 1 (Highest)", 2, 0),
    (b"X-Priority: (c) 5", 1, 0),
    (b"Sensitivity: Private (x)", 0, 3),
    (b"Sensitivity: (c) personal", 0, 2),
], ids=repr)
def test_priority_fields_read_past_their_comments(e, field, priority, sensitivity):
    data = HEAD + field + b"\r\n\r\nx\r\n"
    m = load(e, data)
    assert (int(m.priority), int(m.sensitivity)) == (priority, sensitivity)
    assert saved(m) == data


# Every form of a priority that clients write says the message's priority, and each says the new one
# once it is set; a form the file does not hold is not added (but Importance, which a new priority writes).
@pytest.mark.parametrize("fields,read", [
    ([b"Priority: urgent"], "HIGH"),
    ([b"Priority: non-urgent (bulk)"], "LOW"),
    ([b"X-MSMail-Priority: High"], "HIGH"),
    ([b"X-MSMail-Priority: (c) low"], "LOW"),
    ([b"Priority: urgent", b"X-MSMail-Priority: High"], "HIGH"),
    ([b"Importance: low", b"Priority: urgent"], "LOW"),
    ([b"Importance: normal", b"X-Priority: 1"], "HIGH"),
    ([b"X-Priority: 5 (Lowest)", b"Priority: urgent", b"X-MSMail-Priority: Low", b"Importance: low"], "LOW"),
], ids=repr)
@pytest.mark.parametrize("new", ["HIGH", "LOW", "NORMAL"])
def test_every_priority_form_is_read_and_says_a_new_priority(e, fields, read, new):
    data = HEAD + b"\r\n".join(fields) + b"\r\n\r\nx\r\n"
    m = load(e, data)
    assert m.priority == getattr(e.MailPriority, read)
    assert saved(m) == data
    m.priority = getattr(e.MailPriority, new)
    if new == read:  # the value read: the file as it was
        assert saved(m) == data
        return
    py = oracle(saved(m))
    said = {"Importance": {"HIGH": "high", "LOW": "low", "NORMAL": None},
            "X-Priority": {"HIGH": "1 (Highest)", "LOW": "5 (Lowest)", "NORMAL": "3 (Normal)"},
            "Priority": {"HIGH": "urgent", "LOW": "non-urgent", "NORMAL": "normal"},
            "X-MSMail-Priority": {"HIGH": "High", "LOW": "Low", "NORMAL": "Normal"}}
    held = {f.split(b":")[0].decode() for f in fields}
    assert {name: py[name] for name in said} == \
        {name: said[name][new] if name in held or name == "Importance" else None for name in said}
    assert load(e, saved(m)).priority == getattr(e.MailPriority, new)



# Raw 8-bit text in a part's field reads as UTF-8 where it is, else as Latin-1, past a comment too.
@pytest.mark.parametrize("disposition", [b'filename="caf\xe9.txt"', b'filename="caf\xe9.txt" (c)',
                                         b"filename=caf\xc3\xa9.txt (c)", b'filename="caf\xe9.txt"; x="'], ids=repr)
def test_a_raw_file_name_reads_as_before_past_a_comment(e, disposition):
    data = (HEAD + b"Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nx\r\n"
            b"--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; " + disposition +
            b"\r\n\r\nx\r\n--m--\r\n")
    m = load(e, data)
    assert [a.name for a in m.attachments] == ["café.txt"]
    assert saved(m) == data


# An address list given to a message splits at commas outside quoted strings and comments.
def test_an_address_list_given_splits_outside_comments_and_quotes(e):
    m = e.MailMessage("a@example.com", 'ann@example.com (Ann, B), "Lee, Bo" <bo@example.com>, c@example.com', "s", "x")
    assert [(a.address, a.display_name) for a in m.to] == \
        [("ann@example.com", "Ann, B"), ("bo@example.com", "Lee, Bo"), ("c@example.com", "")]
    assert [(a.addr_spec, a.display_name) for a in oracle(saved(m))["To"].addresses] == \
        [("ann@example.com", "Ann, B"), ("bo@example.com", "Lee, Bo"), ("c@example.com", "")]
