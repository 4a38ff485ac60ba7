"""The message model through Python: messages, their addresses, bodies, dates, copies and files,
header names, mailbox positions, attachments and views, over the bound types and the model."""
import io
import re
from datetime import datetime, timedelta, timezone

import pytest
from conftest import proxy_error

pytestmark = pytest.mark.usefixtures("no_handle_leak")

UTC = timezone.utc
PLUS2 = timezone(timedelta(hours=2))
MINUS530 = timezone(-timedelta(hours=5, minutes=30))


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.mark.parametrize("make,sender,to,subject,body", [
    (lambda e: e.MailMessage(), None, "", "", ""),
    (lambda e: e.MailMessage(None, None), None, "", "", ""),
    (lambda e: e.MailMessage("ann@example.com", "bob@example.com"), "ann@example.com", "bob@example.com", "", ""),
    (lambda e: e.MailMessage("Ann <ann@example.com>", 'bob@example.com, "Carl, C." <carl@example.com>', "Hi", "Text"),
     '"Ann" <ann@example.com>', 'bob@example.com, "Carl, C." <carl@example.com>', "Hi", "Text"),
    (lambda e: e.MailMessage(e.MailAddress("ann@example.com", "Ann"), e.MailAddress("bob@example.com")),
     '"Ann" <ann@example.com>', "bob@example.com", "", ""),
    (lambda e: e.MailMessage(from_address=e.MailAddress("ann@example.com"), to=None), "ann@example.com", "", "", ""),
])
def test_constructors(e, make, sender, to, subject, body):
    m = make(e)
    assert (None if m.from_address is None else str(m.from_address)) == sender
    assert (str(m.to), m.subject, m.body) == (to, subject, body)
    assert type(m.to) is e.MailAddressCollection


@pytest.mark.parametrize("args,error", [
    (("ann@example.com, bob@example.com", "carl@example.com"), "'ann@example.com, bob@example.com' is not one"),
    (("no address", "carl@example.com"), "'no address' is not a valid e-mail address"),
    (("ann@example.com", '"Carl <carl@example.com>'), "'\"Carl <carl@example.com>' is not a valid list"),
])
def test_constructor_address_errors(e, args, error):
    with proxy_error("FormatException", error):
        e.MailMessage(*args)


def test_new_message_state(e):
    m = e.MailMessage()
    assert (m.is_signed, m.is_encrypted, m.is_read_only, m.original_is_tnef, m.is_body_html, m.is_draft) == (False,) * 6
    assert m.priority is e.MailPriority.NORMAL and m.sensitivity is e.MailSensitivity.NONE
    assert m.delivery_notification_options is e.DeliveryNotificationOptions.NONE
    assert (m.date, m.time_zone_offset) == (datetime(1, 1, 1), timedelta(0))  # no date yet
    assert (m.message_id, m.preamble, m.body_encoding, m.sender, m.reverse_path) == (None,) * 5
    for name, kind in [("attachments", e.AttachmentCollection), ("linked_resources", e.LinkedResourceCollection),
                       ("alternate_views", e.AlternateViewCollection), ("item_id", e.MailboxInfo)]:
        assert type(getattr(m, name)) is kind


@pytest.mark.parametrize("name,values", [
    ("subject", ["Hello", "", None, "Grüße\u20ac"]),
    ("body", ["line 1\nline 2", None]),
    ("html_body", ["<p>Hi</p>", None]),
    ("preamble", ["This is a multi-part message.", None]),
    ("epilogue", ["end", None]),
    ("preferred_text_encoding", ["utf-8", None]),
    ("message_id", ["<1@example.com>", None]),
    ("x_mailer", ["Mailer 1.0", None]),
    ("subject_encoding", ["iso-8859-1", None]),
    ("body_encoding", ["utf-8", None]),
    ("is_body_html", [True, False]),
    ("is_draft", [True, False]),
    ("time_zone_offset", [timedelta(hours=2), -timedelta(hours=5, minutes=30), timedelta(0)]),
    ("date", [datetime(2030, 1, 2, 3, 4, 5, 600000), datetime(1, 1, 1), datetime(9999, 12, 31, 23, 59, 59)]),
])
def test_properties_keep_values(e, name, values):
    m = e.MailMessage()
    for value in values:
        setattr(m, name, value)
        got = getattr(m, name)
        assert got == value and type(got) is type(value)


def test_typed_properties_keep_values(e):
    m = e.MailMessage()
    for name, value in [("priority", e.MailPriority.HIGH), ("sensitivity", e.MailSensitivity.COMPANY_CONFIDENTIAL),
                        ("delivery_notification_options",
                         e.DeliveryNotificationOptions.ON_FAILURE | e.DeliveryNotificationOptions.DELAY)]:
        setattr(m, name, value)
        assert getattr(m, name) == value and type(getattr(m, name)) is type(value)
    with pytest.raises(TypeError, match="can't build MailPriority value from 'int'"):
        m.priority = 2
    # An aware date-time is a moment: .NET keeps it in UTC.
    m.date = datetime(2030, 1, 2, 3, 4, 5, tzinfo=PLUS2)
    assert m.date == datetime(2030, 1, 2, 1, 4, 5, tzinfo=UTC) and m.date.tzinfo == UTC
    for name in ("from_address", "sender", "reverse_path"):
        setattr(m, name, e.MailAddress("ann@example.com", "Ann"))
        assert type(getattr(m, name)) is e.MailAddress and str(getattr(m, name)) == '"Ann" <ann@example.com>'
        setattr(m, name, None)
        assert getattr(m, name) is None
    for name in ("to", "cc", "bcc", "reply_to_list", "read_receipt_to"):
        addresses = e.MailAddressCollection()
        addresses.add("ann@example.com")
        setattr(m, name, addresses)
        assert getattr(m, name) == addresses and str(getattr(m, name)) == "ann@example.com"
        with proxy_error("ArgumentNullException"):
            setattr(m, name, None)  # a message always has its lists
        with pytest.raises(TypeError, match="can't build MailAddressCollection value from 'list'"):
            setattr(m, name, [])
    for name in ("is_signed", "is_encrypted", "is_read_only", "item_id", "attachments", "html_body_text"):
        with pytest.raises(AttributeError):
            setattr(m, name, None)


def test_address_values_are_shared_until_cloned(e):
    ann = e.MailAddress("ann@example.com", "Ann")
    m = e.MailMessage(ann, e.MailAddress("bob@example.com"))
    m.from_address.display_name = "Annie"
    assert str(ann) == '"Annie" <ann@example.com>'  # the message holds the same .NET address
    m.subject, m.body, m.html_body, m.priority = "S", "B", "<b>B</b>", e.MailPriority.LOW
    m.date, m.time_zone_offset = datetime(2030, 5, 6, 7, 8, 9), timedelta(hours=1)
    m.item_id.sequence_number, m.item_id.unique_id = 7, "uid-7"
    c = m.clone()
    assert type(c) is e.MailMessage and c != m
    assert (c.subject, c.body, c.html_body, c.priority, c.date, c.time_zone_offset) == \
           ("S", "B", "<b>B</b>", e.MailPriority.LOW, datetime(2030, 5, 6, 7, 8, 9), timedelta(hours=1))
    assert (c.item_id.sequence_number, c.item_id.unique_id) == (7, "uid-7")
    assert c.from_address == m.from_address and str(c.to) == str(m.to) == "bob@example.com"
    # The copy shares nothing that changes.
    c.from_address.display_name = "Other"
    c.to.add("carl@example.com")
    c.item_id.sequence_number = 8
    c.subject = "T"
    assert (str(m.from_address), str(m.to), m.item_id.sequence_number, m.subject) == \
           ('"Annie" <ann@example.com>', "bob@example.com", 7, "S")


def test_mailbox_info(e):
    m = e.MailMessage()
    info = m.item_id
    assert type(info) is e.MailboxInfo and (info.sequence_number, info.unique_id) == (0, None)
    info.sequence_number, info.unique_id = -2**31, "42"
    assert (m.item_id.sequence_number, m.item_id.unique_id) == (-2**31, "42")  # the message's own record
    info.sequence_number = 2**31 - 1
    assert m.item_id.sequence_number == 2**31 - 1
    with pytest.raises(OverflowError):
        info.sequence_number = 2**31
    with pytest.raises(TypeError):
        info.sequence_number = True
    info.unique_id = None
    assert info.unique_id is None
    with pytest.raises(TypeError, match="type has no available constructor"):
        e.MailboxInfo()


HEADER_NAMES = [
    ("apparently_to", "Apparently-To"), ("approved_by", "Approved-By"), ("bcc", "Bcc"), ("cc", "Cc"),
    ("disposition_notification_to", "Disposition-Notification-To"), ("return_receipt_to", "Return-Receipt-To"),
    ("comments", "Comments"), ("content_type", "Content-Type"),
    ("content_transfer_encoding", "Content-Transfer-Encoding"), ("date", "Date"), ("from_address", "From"),
    ("followup_to", "Followup-To"), ("in_reply_to", "In-Reply-To"), ("message_id", "Message-ID"),
    ("mime_version", "MIME-Version"), ("newsgroups", "Newsgroups"), ("received", "Received"),
    ("return_path", "Return-Path"), ("sender", "Sender"), ("reply_to", "Reply-To"), ("subject", "Subject"),
    ("to", "To"), ("references", "References"), ("x_mailer", "X-Mailer"),
    ("x_confirm_reading_to", "X-Confirm-Reading-To"), ("importance", "Importance"), ("sensitivity", "Sensitivity"),
]


def test_header_type_constants(e):
    H = e.HeaderType
    headers = [getattr(H, name) for name, _ in HEADER_NAMES]
    assert [str(h) for h in headers] == [text for _, text in HEADER_NAMES]
    assert all(type(h) is H for h in headers)
    # Each read is a new wrapper of an equal value; different names differ.
    assert H.subject is not H.subject and H.subject == H.subject and hash(H.subject) == hash(H.subject)
    assert len(set(headers)) == 27 and H.to != H.cc and H.subject != "Subject"
    assert {H.from_address: 1}[H.from_address] == 1
    with pytest.raises(TypeError, match="type has no available constructor"):
        H()
    with pytest.raises(TypeError, match="immutable type"):
        H.subject = H.to


@pytest.fixture
def message_file(tmp_path):
    return str(tmp_path / "message.eml")


@pytest.mark.parametrize("fields,head", [
    ({"subject": "Plain", "body": "Hello\r\nworld\n"}, ["Subject: Plain", "Content-Type: text/plain; charset=utf-8"]),
    ({"subject": "Grüße \u20ac", "body": "Über"}, ["Subject: =?utf-8?B?R3LDvMOfZSDigqw=?="]),
    # A line break in a field would start a new field: it travels encoded.
    ({"subject": "Hi\r\nBcc: eve@example.com"}, ["Subject: =?utf-8?B?SGkNCkJjYzogZXZlQGV4YW1wbGUuY29t?="]),
    ({"subject": "=?utf-8?B?eA==?="}, ["Subject: =?utf-8?B?PT91dGYtOD9CP2VBPT0/PQ==?="]),
    ({"html_body": "<p>Hi</p>", "is_body_html": True}, ["Content-Type: text/html; charset=utf-8"]),
    ({"body": "caf\u00e9", "body_encoding": "iso-8859-1"}, ["Content-Type: text/plain; charset=iso-8859-1"]),
    ({"date": datetime(2030, 1, 2, 3, 4, 5), "time_zone_offset": timedelta(hours=2)},
     ["Date: Wed, 02 Jan 2030 05:04:05 +0200"]),
    ({"date": datetime(2030, 1, 2, 3, 4, 5), "time_zone_offset": -timedelta(hours=5, minutes=30)},
     ["Date: Tue, 01 Jan 2030 21:34:05 -0530"]),
    ({}, []),
])
def test_save_and_load(e, message_file, fields, head):
    m = e.MailMessage("\"Ann \\\"A\\\", Jr.\" <ann@example.com>", 'bob@example.com, "Jürgen" <j@example.com>')
    m.cc.add("carl@example.com")
    for name, value in fields.items():
        setattr(m, name, value)
    m.save(message_file)
    with open(message_file, "rb") as f:
        text = f.read()
    lines = text.split(b"\r\n\r\n", 1)[0].decode().split("\r\n")
    assert lines[:3] == ['From: "Ann \\"A\\", Jr." <ann@example.com>',
                         "To: bob@example.com, =?utf-8?B?SsO8cmdlbg==?= <j@example.com>", "Cc: carl@example.com"]
    assert all(line in lines for line in head)
    got = e.MailMessage.load(message_file)
    assert type(got) is e.MailMessage
    assert (got.from_address.display_name, got.from_address.address) == ('Ann "A", Jr.', "ann@example.com")
    assert [str(got.to), str(got.cc)] == ['bob@example.com, "Jürgen" <j@example.com>', "carl@example.com"]
    for name in ("subject", "body", "html_body", "is_body_html", "time_zone_offset"):
        assert getattr(got, name) == fields.get(name, getattr(m, name)), name
    assert got.body_encoding == fields.get("body_encoding", "utf-8")
    expected_date = fields.get("date")
    assert got.date == (datetime(1, 1, 1) if expected_date is None else expected_date.replace(tzinfo=UTC))
    assert e.MailMessage.check_signature(message_file) is False  # the file form carries no signature


def attachment_contents(m):
    out = []
    for a in m.attachments:
        data = io.BytesIO()
        a.save(data)
        out.append((a.name, data.getvalue()))
    return out


@pytest.mark.parametrize("body_fields", [{"body": "Text\r\n--\r\nsigned"}, {"html_body": "<p>caf\u00e9</p>",
                                                                           "is_body_html": True}])
def test_attachments_travel_with_the_message(e, message_file, body_fields):
    m = e.MailMessage("ann@example.com", "bob@example.com", "With parts", "")
    for name, value in body_fields.items():
        setattr(m, name, value)
    m.add_attachment(e.Attachment.create_attachment_from_string("Grüße", "grüße \"1\".txt", "iso-8859-1", "text/plain"))
    m.add_attachment(e.Attachment(io.BytesIO(bytes(range(256)) * 7), "data.bin"))
    m.add_attachment(e.Attachment(io.BytesIO(b""), "empty"))
    sent = attachment_contents(m)
    for target in (message_file, io.BytesIO()):
        m.save(target)
        data = target.getvalue() if isinstance(target, io.BytesIO) else open(message_file, "rb").read()
        assert b"Content-Type: multipart/mixed; boundary=" in data
        got = e.MailMessage.load(io.BytesIO(data))
        assert (got.subject, str(got.from_address), str(got.to)) == ("With parts", "ann@example.com", "bob@example.com")
        for name, value in body_fields.items():
            assert getattr(got, name) == value
        assert attachment_contents(got) == sent
        assert [a.is_embedded_message for a in got.attachments] == [False] * 3


@pytest.mark.parametrize("media_type", ["text/plain\r\nBcc: eve@example.com", "no-slash", "text/plain; x=1\r\nBcc: eve@example.com"])
def test_an_attachment_type_that_would_change_the_head_is_refused(e, message_file, media_type):
    m = e.MailMessage()
    if ";" not in media_type:  # no type/subtype at all: refused when the part is made
        with proxy_error("FormatException", f"the media type '{re.escape(media_type)}' is not type/subtype"):
            e.Attachment(io.BytesIO(b"x"), "x.txt", media_type)
        return
    m.add_attachment(e.Attachment(io.BytesIO(b"x"), "x.txt", media_type))
    with proxy_error("FormatException", "'[^']*' cannot be written as a content type"):
        m.save(message_file)


@pytest.mark.parametrize("data,expected", [
    # Line feeds alone, folded and lower-case fields, fields the model does not keep.
    (b"subject: Folded\n  subject\nX-Other: kept out\nFROM: ann@example.com\nTo: bob@example.com,\n carl@example.com\n"
     b"\nBody\n\nafter an empty line",
     {"subject": "Folded  subject", "from": "ann@example.com", "to": "bob@example.com, carl@example.com",
      "body": "Body\n\nafter an empty line"}),
    (b"Date: 2 Jan 2030 03:04 GMT\r\nSubject: =?utf-8?B?R3LDvMOf?= =?iso-8859-1?B?/A==?=\r\n\r\n",
     {"date": datetime(2030, 1, 2, 3, 4, tzinfo=UTC), "subject": "Grüßü", "body": ""}),
    (b"Content-Type: text/html; charset=\"iso-8859-1\"\r\n\r\n<p>caf\xe9</p>",
     {"html_body": "<p>caf\u00e9</p>", "is_body_html": True, "body": "", "body_encoding": "iso-8859-1"}),
    (b"Subject: no body", {"subject": "no body", "body": ""}),
    (b"\r\nonly a body", {"subject": "", "body": "only a body", "from": None}),
])
def test_load_reads_plain_files(e, message_file, data, expected):
    with open(message_file, "wb") as f:
        f.write(data)
    m = e.MailMessage.load(message_file)
    for name, value in expected.items():
        got = {"from": lambda: m.from_address and str(m.from_address), "to": lambda: str(m.to)}.get(
            name, lambda: getattr(m, name))()
        assert got == value, name


def test_load_and_save_need_a_file(e, tmp_path):
    with proxy_error("IO.FileNotFoundException"):
        e.MailMessage.load(str(tmp_path / "missing.eml"))
    with proxy_error("ArgumentNullException"):
        e.MailMessage.load(None)
    with proxy_error("ArgumentNullException"):
        e.MailMessage().save(None)
    with pytest.raises(TypeError) as info:
        e.MailMessage.load(42)
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == 4


@pytest.mark.parametrize("change,lost", [
    (lambda e, m: m.attach_signature(b"cert"), "a signature"),
    (lambda e, m: m.encrypt(b"cert"), "a signature or an encryption"),
    (lambda e, m: setattr(m, "body_encoding", "us-ascii") or setattr(m, "body", "caf\u00e9"), None),
])
def test_save_refuses_what_the_file_cannot_hold(e, message_file, change, lost):
    m = e.MailMessage("ann@example.com", "bob@example.com", "Subject", "Body")
    changed = change(e, m) or m
    if lost is None:  # a character the body's encoding cannot hold
        with proxy_error("ArgumentException", r"the body holds U\+00E9 at 3, which us-ascii cannot write"):
            changed.save(message_file)
    else:
        with proxy_error("NotSupportedException", f"the model's message file cannot hold .*{lost}"):
            changed.save(message_file)


def test_html_bodies(e):
    m = e.MailMessage()
    html = ('<html><head><meta charset="iso-8859-1"><title>T</title></head><body><p>Fish &amp; '
            '<a class="x" href="https://example.com/?a=1&amp;b=2">chips</a></p><p>two<br>lines</p>'
            '<script>hidden()</script></body></html>')
    m.set_html_body(html, False)
    assert (m.html_body, m.is_body_html, m.body_encoding) == (html, True, None)
    m.set_html_body(html, True)
    assert m.body_encoding == "iso-8859-1"
    assert m.html_body_text == m.get_html_body_text(False) == "Fish & chips\ntwo\nlines"
    assert m.get_html_body_text(True) == "Fish & chips <https://example.com/?a=1&b=2>\ntwo\nlines"
    m.set_html_body(None, True)
    assert (m.html_body, m.html_body_text, m.body_encoding) == (None, "", "iso-8859-1")
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        m.set_html_body("<p/>", 1)


def test_read_receipts(e):
    m = e.MailMessage("Ann <ann@example.com>", "bob@example.com", "Plans", "Body")
    r = m.create_read_receipt("bob@example.com", "Read it.")
    assert (str(r.from_address), str(r.to), r.subject, r.body) == \
           ("bob@example.com", '"Ann" <ann@example.com>', "Read: Plans", "Read it.")
    m.read_receipt_to.add("receipts@example.com, ann@example.org")
    r = m.create_read_receipt("bob@example.com", "Read it.")
    assert str(r.to) == "receipts@example.com, ann@example.org"
    with proxy_error("InvalidOperationException", "the message names no one to send a read receipt to"):
        e.MailMessage().create_read_receipt("bob@example.com", "x")


def test_signing_and_encryption(e):
    m = e.MailMessage("ann@example.com", "bob@example.com", "Secret", "The body")
    m.add_attachment(e.Attachment.create_attachment_from_string("x", "x.txt"))
    signed = m.attach_signature(bytearray(b"ann's certificate"))
    assert (m.is_signed, signed.is_signed, signed.body) == (False, True, "The body")
    assert m.attach_signature(b"c", True).is_signed and not signed.remove_signature().is_signed
    assert not m.remove_signature().is_signed
    sealed = signed.encrypt(b"bob's certificate")
    # The fields stay readable; the content is sealed until the same certificate opens it.
    assert (sealed.is_encrypted, sealed.is_signed, sealed.subject, sealed.body) == (True, False, "Secret", "")
    assert str(sealed.to) == "bob@example.com" and not m.is_encrypted
    opened = sealed.clone().decrypt(b"bob's certificate")
    assert (opened.is_encrypted, opened.is_signed, opened.body, opened.subject) == (False, True, "The body", "Secret")
    with proxy_error("Security.Cryptography.CryptographicException", "the certificate does not open this message"):
        sealed.decrypt(b"eve's certificate")
    with proxy_error("NotSupportedException", "the model has no certificate store"):
        sealed.decrypt()
    for call in (m.decrypt, lambda: m.decrypt(b"x")):
        with proxy_error("InvalidOperationException", "the message is not encrypted"):
            call()
    for certificate, kind in [(None, "ArgumentNullException"), (b"", "ArgumentException")]:
        with proxy_error(kind):
            m.encrypt(certificate)
        with proxy_error(kind):
            m.attach_signature(certificate)
    with pytest.raises(TypeError):
        m.encrypt("text")
    m.recompose_tnef_content()  # there is no TNEF content: nothing changes
    assert m.body == "The body" and not m.original_is_tnef


def test_attachments_and_parts(e, tmp_path):
    path = str(tmp_path / "note.txt")
    a = e.Attachment.create_attachment_from_string("Grüße", "note.txt", "iso-8859-1", "text/plain")
    a.save(path)
    with open(path, "rb") as f:
        assert f.read() == "Grüße".encode("iso-8859-1")
    for attachment, name, embedded in [(e.Attachment(path), "note.txt", False),
                                       (e.Attachment(path, "message/rfc822"), "note.txt", True),
                                       (e.Attachment.create_attachment_from_string("x", "x.txt"), "x.txt", False)]:
        assert (attachment.name, attachment.is_embedded_message, attachment.is_tnef, attachment.is_uri) == \
               (name, embedded, False, False)
    a.name, a.name_encoding, a.content_id, a.preferred_text_encoding = "other.txt", "utf-8", "part1", "utf-8"
    assert (a.name, a.name_encoding, a.content_id, a.preferred_text_encoding) == \
           ("other.txt", "utf-8", "part1", "utf-8")
    with proxy_error("IO.FileNotFoundException"):
        e.Attachment(str(tmp_path / "missing.txt"))
    with proxy_error("Text.EncoderFallbackException"):
        e.Attachment.create_attachment_from_string("\u20ac", "x.txt", "iso-8859-1", "text/plain")
    with pytest.raises(TypeError, match="type has no available constructor"):
        e.AttachmentBase()
    view = e.AlternateView.create_alternate_view_from_string("<p>x</p>", "utf-8", "text/html")
    view.base_uri = "https://example.com/"
    assert view.base_uri == "https://example.com/" and type(view.linked_resources) is e.LinkedResourceCollection
    resource = e.LinkedResource.create_linked_resource_from_string("logo bytes")
    resource.content_id, resource.content_link = "logo", "https://example.com/logo.png"
    assert (resource.content_id, resource.content_link) == ("logo", "https://example.com/logo.png")
    removed = e.AlternateViewRemovedEventArgs(view)
    assert removed.alternate_view == view and type(removed.alternate_view) is e.AlternateView
    m = e.MailMessage()
    m.add_attachment(a)
    m.add_alternate_view(view)
    assert e.AttachmentCollection._is_assignable(m.attachments)
    with proxy_error("ArgumentNullException"):
        m.add_attachment(None)
    with proxy_error("ArgumentOutOfRangeException"):
        m.linked_resources.remove_at(0, True)


# A message, or a part, used after its with block says so: its parts are let go, and it is saved or
# converted no more, whatever it holds.
@pytest.mark.parametrize("parts", [
    lambda e, m: None,
    lambda e, m: m.linked_resources.append(e.LinkedResource(io.BytesIO(b"GIF89a"), "image/gif")),
    lambda e, m: m.add_attachment(e.Attachment(io.BytesIO(b"a,b"), "a.csv", "text/csv")),
], ids=["plain", "linked-resource", "attachment"])
def test_a_message_used_after_its_with_block_says_it_was_disposed(e, parts):
    with e.MailMessage("ann@example.com", "bob@example.com", "s", "b") as m:
        parts(e, m)
    text = r"The message was disposed \(its with block was left\): its parts are let go, and it is neither saved"
    with proxy_error("ObjectDisposedException", text):
        m.save(io.BytesIO())
    with proxy_error("ObjectDisposedException", text):
        e.mapi.MapiMessage.from_mail_message(m)
    with proxy_error("ObjectDisposedException", text + " nor converted nor cloned"):
        m.clone()  # a copy would hold none of the parts let go
    assert m.subject == "s"  # its fields still read


def test_a_part_used_after_its_with_block_says_it_was_disposed(e):
    with e.Attachment(io.BytesIO(b"a,b"), "a.csv", "text/csv") as a:
        pass
    with proxy_error("ObjectDisposedException", r"The attachment was disposed \(its with block, or its message's, was "
                                                r"left\): its content is let go"):
        a.content_stream.read()


def test_message_interfaces(e):
    m = e.MailMessage(e.MailAddress("ann@example.com"), None)
    m.subject, m.date = "Over the interface", datetime(2030, 1, 1)
    code, message = e.IMessage._cast_to(m)
    assert code == 1 and type(message) is e.IMessage
    assert (message.subject, message.body, message.date) == ("Over the interface", "", datetime(2030, 1, 1))
    message.body, message.html_body = "text", "<p>html</p>"
    assert (m.body, m.html_body) == ("text", "<p>html</p>")
    assert type(message.from_address) is e.MailAddress and str(message.from_address) == "ann@example.com"
    message.from_address = e.MailAddress("bob@example.com", "Bob")
    assert str(m.from_address) == '"Bob" <bob@example.com>'
    message.from_address = None
    assert m.from_address is None
    attachment = e.Attachment.create_attachment_from_string("x", "x.txt")
    for holder in (m, attachment):
        code, provider = e.IPreferredTextEncodingProvider._cast_to(holder)
        provider.preferred_text_encoding = "utf-16"
        assert code == 1 and holder.preferred_text_encoding == "utf-16"
    code, part = e.IAttachment._cast_to(attachment)
    part.name = "y.txt"
    assert attachment.name == "y.txt"
    assert e.IMessageFormatter._is_assignable(m) is False
    assert tuple(e.IMessage._cast_to(attachment)) == (0, None)


def test_address_collections(e):
    addresses = e.MailAddressCollection()
    addresses.add('ann@example.com, "Bob, B." <bob@example.com>, =?utf-8?B?SsO8cmdlbg==?= <j@example.com>,')
    assert str(addresses) == 'ann@example.com, "Bob, B." <bob@example.com>, "Jürgen" <j@example.com>'
    addresses.add("")  # nothing to add
    addresses.add_range(addresses)
    assert str(addresses).count("ann@example.com") == 2
    for text, kind in [(None, "ArgumentNullException"), ("ann", "FormatException"),
                       ("<ann@example.com", "FormatException")]:
        with proxy_error(kind):
            addresses.add(text)
    with proxy_error("ArgumentNullException"):
        addresses.add_range(None)
    assert type(e.MailMessageCollection()) is e.MailMessageCollection
