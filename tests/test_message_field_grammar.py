"""Structured fields read as their grammar allows them (RFC 5322's comments, folding and quoting, RFC
2045 and RFC 2231's parameters), judged by Python's email (policy default): what each field says is
read so, and an unedited save writes every field as read."""
import io
import time

import pytest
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
