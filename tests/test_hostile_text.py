"""A broken piece of a stranger's text is read as readers read it, not a failure of the whole: an RTF
escape without its hex digits, an encoded word that does not decode, a size parameter that is no
number. Python's email module is the reference where it reads the same field."""
import email as python_email
import email.policy
import io

import pytest

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.mark.parametrize("rtf,text", [
    (r"{\rtf1 caf\'e9 \'zz}", "café 'zz"),
    (r"{\rtf1 a\'-1b}", "a'-1b"),
    (r"{\rtf1 a\'4}", "a'4"),
    (r"{\rtf1 a\'}", "a'"),
    (r"{\rtf1 \'41\'4a\'zz\par\'e9}", "AJ'zz\r\né"),
])
def test_a_broken_rtf_escape_is_text(email, rtf, text):
    mapi = email.mapi
    m = mapi.MapiMessage("ann@example.test", "bob@example.test", "rtf", "")
    m.set_body_content(rtf, mapi.BodyContentType.RTF)
    assert m.body == text
    saved = io.BytesIO()
    m.save(saved)
    back = mapi.MapiMessage.load(io.BytesIO(saved.getvalue()))
    assert back.body_rtf == rtf and back.to_mail_message(mapi.MailConversionOptions()).body.strip() == text.strip()


@pytest.mark.parametrize("value,decoded", [
    ("=?utf-8?B?SGVsbG8=?= =?utf-8?B?!!!?=", "Hello =?utf-8?B?!!!?="),
    ("=?utf-8?B?!!!?= =?utf-8?B?SGVsbG8=?=", "=?utf-8?B?!!!?= Hello"),
    ("=?utf-8?B?YQ=?=", "=?utf-8?B?YQ=?="),
    ("a =?utf-8?Q?=ZZ?= b", "a =?utf-8?Q?=ZZ?= b"),
    ("=?utf-8?Q?caf=C3=A9?= =?utf-8?Q?=ZZ?= =?utf-8?Q?_noir?=", "café =?utf-8?Q?=ZZ?=  noir"),  # "_noir" is " noir"
    ("=?utf-8?B?w6lsw6h2ZQ==?= =?iso-8859-1?Q?caf=E9_noir?=", "élèvecafé noir"),
    ("=?x-none?B?YQ==?= =?utf-8?B?YQ==?=", "=?x-none?B?YQ==?= a"),
])
def test_an_encoded_word_that_does_not_decode_stays_as_written(email, value, decoded):
    h = email.mime.HeaderCollection()
    h.add("Subject", value)
    assert h.get_decoded_value("Subject") == decoded


def test_one_bad_word_among_many_leaves_the_others_decoded(email):
    h = email.mime.HeaderCollection()
    h.add("Subject", " ".join(["=?utf-8?B?YQ==?="] * 10000 + ["=?utf-8?B?!?="]))
    assert h.get_decoded_value("Subject") == "a" * 10000 + " =?utf-8?B?!?="


@pytest.mark.parametrize("size,read", [
    ("123", 123), ("abc", -1), ("18446744073709551616", -1), ("1e3", -1), ('""', -1), ("-5", -1), ("+5", -1),
])
def test_an_unreadable_size_parameter_reads_as_absent(email, size, read):
    data = (b"From: a@example.test\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n"
            b"--b\r\nContent-Disposition: attachment; filename=a.bin; size=" + size.encode() +
            b"\r\n\r\nxx\r\n--b--\r\n")
    m = email.MailMessage.load(io.BytesIO(data))
    disposition = m.attachments[0].content_disposition
    assert disposition.size == read
    saved = io.BytesIO()
    m.save(saved)
    size_of = lambda d: python_email.message_from_bytes(d).get_payload()[1].get_param(  # noqa: E731
        "size", header="content-disposition")
    assert size_of(saved.getvalue()) == size_of(data)  # the parameter keeps its text


@pytest.mark.parametrize("body", [
    b"YWJj\r\nZGVm\r\n",            # whole quartets
    b"YWJjZA==\r\n",
    b"YW!Jj*ZA=\r\n=\r\n",          # stray bytes and padding split over lines
    b"YWJj ZGVm\tZ2g=\r\n",
    b"",
])
def test_a_base64_part_decodes_as_python_decodes_it(email, body):
    data = (b"From: a@example.test\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b\r\n"
            b"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body +
            b"--b--\r\n")
    m = email.MailMessage.load(io.BytesIO(data))
    python = python_email.message_from_bytes(data).get_payload()[1].get_payload(decode=True)
    assert bytes(m.attachments[0].content_stream.read()) == python
