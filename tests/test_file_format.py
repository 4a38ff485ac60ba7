"""FileFormatUtil: a file's format told from its content, by path or by stream, and which of the two
overloads a call reaches."""
import email
import gzip
import io
import pathlib
import tarfile

import pytest
from conftest import proxy_error

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


def tgz(*entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as tar:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return gzip.compress(out.getvalue(), mtime=0)


EML = b"From: ann@example.com\r\nSubject: x\r\n\r\nbody\r\n"


@pytest.mark.parametrize("data,expected", [
    (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 504, "MSG"),
    (b"!BDN\0\0\0\0SM" + b"\0" * 20, "PST"),
    (b"!BDN\0\0\0\0SO" + b"\0" * 20, "OST"),
    (b"\x78\x9f\x3e\x22\x01\x00", "TNEF"),
    (tgz(("Inbox/1.eml", EML)), "TGZ"),
    (tgz(), "TGZ"),  # an empty archive: its end blocks alone
    (gzip.compress(EML, mtime=0), "UNKNOWN"),  # compressed, but no archive
    (gzip.compress(EML * 200, mtime=0), "UNKNOWN"),
    (b"\x1f\x8b\x08\x00", "UNKNOWN"),  # a gzip head and nothing after it
    (b"\x1a\x00\x00\x04\x00\x00", "NSF"),
    (b"From ann@example.com Mon Jan  1 00:00:00 2024\nSubject: x\n\nbody\n", "MBOX"),
    (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\n", "ICS"),
    (b"BEGIN:VCARD\r\nVERSION:3.0\r\n", "VCF"),
    (b"27\nSubject: x\r\n\r\nbody\r\n", "EMLX"),
    (b"MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=b\r\n\r\n--b--\r\n", "MHT"),
    (b"Subject: related\r\n\r\nContent-Type: multipart/related\r\n", "EML"),  # only the head counts
    (b"\xef\xbb\xbfSubject: x\r\n\r\nbody", "EML"),
    (b"", "UNKNOWN"),
    (b"just some text\n", "UNKNOWN"),
    (b"PK\x03\x04", "UNKNOWN"),
])
def test_detection_answers_from_the_content(e, tmp_path, data, expected):
    path = tmp_path / "file.bin"
    path.write_bytes(data)
    detect = e.tools.FileFormatUtil.detect_file_format
    for info in (detect(str(path)), detect(io.BytesIO(data)), detect(file_path=str(path)),
                 detect(stream=io.BytesIO(data))):
        assert type(info) is e.FileFormatInfo
        assert info.file_format_type is getattr(e.FileFormatType, expected)


def test_a_saved_message_is_detected_from_its_file(e, tmp_path):
    path = tmp_path / "m.eml"
    e.MailMessage("ann@example.com", "bob@example.com", "s", "b").save(str(path))
    with open(path, "rb") as f:  # a Python file is a stream too
        assert e.tools.FileFormatUtil.detect_file_format(f).file_format_type is e.FileFormatType.EML


@pytest.mark.parametrize("args,kwargs,delegate", [
    ((io.BytesIO(b"x"),), {}, "call_000_DetectFileFormat"),
    (("PATH",), {}, "call_001_DetectFileFormat"),
    ((), {"file_path": "PATH"}, "call_001_DetectFileFormat"),
    ((), {"stream": io.BytesIO(b"x")}, "call_000_DetectFileFormat"),
])
def test_the_argument_picks_the_overload(e, hooks, tmp_path, args, kwargs, delegate):
    path = tmp_path / "f"
    path.write_bytes(b"x")
    fix = lambda v: str(path) if v == "PATH" else v  # noqa: E731
    hooks.read()
    e.tools.FileFormatUtil.detect_file_format(*[fix(a) for a in args], **{k: fix(v) for k, v in kwargs.items()})
    assert hooks.delegates("FileFormatUtil") == [delegate]


def test_refusals_and_failures(e, tmp_path, hooks):
    detect = e.tools.FileFormatUtil.detect_file_format
    with proxy_error("ArgumentNullException"):
        detect(None)  # None is a null stream: the path overload is not tried
    assert hooks.delegates("FileFormatUtil") == ["call_000_DetectFileFormat"]
    with pytest.raises(TypeError) as info:
        detect(5)
    assert [str(x) for x in info.value.args[0]] == ["can't build Stream from 'int'", "can't build String from 'int'"]
    with pytest.raises(TypeError) as info:
        detect(pathlib.Path(tmp_path))  # the path overload takes a str alone
    assert info.value.args[0][1] == "can't build String from 'PosixPath'"
    with proxy_error("IO.FileNotFoundException"):
        detect(str(tmp_path / "none"))
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        e.tools.FileFormatUtil()


def linked_image_mail(e):
    m = e.MailMessage("ann@example.com", "bob@example.com", "s", "")
    m.html_body = '<p><img src="cid:logo"></p>'
    r = e.LinkedResource(io.BytesIO(b"\x89PNG"), "image/png")
    r.content_id = "logo"
    m.linked_resources.append(r)
    data = io.BytesIO()
    m.save(data)
    assert email.message_from_bytes(data.getvalue()).get_content_type() == "multipart/related"
    return data.getvalue()


def storage(e):
    pst = e.storage.pst
    data = io.BytesIO()
    s = pst.PersonalStorage.create(data, pst.FileFormatVersion.UNICODE, True)
    s.root_folder.add_sub_folder("Inbox")
    return data.getvalue()


def mapi_message(e):
    data = io.BytesIO()
    e.mapi.MapiMessage("ann@example.com", "bob@example.com", "s", "b").save(data)
    return data.getvalue()


WEB_PAGE = (b"From: <Saved by a browser>\r\nSnapshot-Content-Location: https://example.com/\r\nSubject: Page\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: multipart/related; type=\"text/html\"; boundary=b\r\n\r\n"
            b"--b\r\nContent-Type: text/html\r\nContent-Location: https://example.com/\r\n\r\n<p>x</p>\r\n--b--\r\n")


@pytest.mark.parametrize("make,expected", [
    (storage, "PST"),
    (mapi_message, "MSG"),
    (linked_image_mail, "EML"),
    (lambda e: WEB_PAGE, "MHT"),
], ids=["storage", "mapi-message", "mail-with-linked-image", "web-page"])
def test_a_storage_a_message_and_a_web_page_are_told_apart(e, tmp_path, make, expected):
    data = make(e)
    path = tmp_path / "file.bin"
    path.write_bytes(data)
    for source in (str(path), io.BytesIO(data)):
        assert e.tools.FileFormatUtil.detect_file_format(source).file_format_type is getattr(e.FileFormatType, expected)
