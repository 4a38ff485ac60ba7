"""A MAPI message made from a mail and edited after: what its save and a storage write holds
nothing the message no longer has, and the mail comes back as edited; Python's email is the judge."""
import io

import pytest
from conftest import loaded as load, oracle, proxy_error, saved

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


MAIL = (
    "From: Ann Lee <ann@example.org>\r\n"
    "To: Bob Roe <bob@example.org>, Quentin Marsh <quentin@example.net>\r\n"
    "Subject: Zanzibar merger terms\r\n"
    "Date: Mon, 07 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <kept-edits@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    'Content-Type: multipart/mixed; boundary="b1"\r\n'
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "The price is Marmalade-4412.\r\n"
    "--b1\r\n"
    'Content-Type: text/plain; name="note.txt"\r\n'
    'Content-Disposition: attachment; filename="note.txt"\r\n'
    "\r\n"
    "Vault code Periwinkle-88.\r\n"
    "--b1--\r\n"
).encode()


def edit_subject(msg):
    msg.subject = "Edited"
    msg.headers = None  # the transport head shows the old one: a redactor clears it too
    return "Zanzibar merger", lambda parsed: str(parsed["Subject"]) == "Edited"


def edit_body(msg):
    msg.body = "Nothing here.\r\n"
    return "Marmalade-4412", lambda parsed: parsed.get_body(("plain",)).get_content().strip() == "Nothing here."


def remove_attachment(msg):
    msg.attachments.remove(msg.attachments[0])
    return "Periwinkle-88", lambda parsed: [p.get_filename() for p in parsed.walk() if p.get_filename()] == []


def change_attachment(msg):
    msg.attachments[0].binary_data = b"Nothing to see.\r\n"
    return "Periwinkle-88", lambda parsed: [p.get_content() for p in parsed.walk() if p.get_filename()] == ["Nothing to see.\r\n"]


def remove_recipient(msg):
    msg.recipients.pop(1)
    msg.headers = None
    return "Quentin", lambda parsed: [a.display_name for a in parsed["To"].addresses] == ["Bob Roe"]


def via_msg(e, msg, tmp_path):
    data = saved(msg)
    return data, e.mapi.MapiMessage.load(io.BytesIO(data))


def via_storage(e, msg, tmp_path):
    pst = e.storage.pst
    path = tmp_path / "s.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        entry = inbox.add_message(msg)
        del inbox
        back = s.extract_message(entry)
    return path.read_bytes(), back


EDITS = [edit_subject, edit_body, remove_attachment, change_attachment, remove_recipient]


@pytest.mark.parametrize("through", [via_msg, via_storage], ids=["msg", "storage"])
@pytest.mark.parametrize("edit", EDITS, ids=lambda f: f.__name__)
def test_what_an_edit_removed_is_not_written(e, tmp_path, edit, through):
    msg = e.mapi.MapiMessage.from_mail_message(load(e, MAIL))
    gone, took = edit(msg)
    data, back = through(e, msg, tmp_path)
    for encoding in ("utf-8", "utf-16-le"):
        assert gone.encode(encoding) not in data
    parsed = oracle(saved(back.to_mail_message(e.mapi.MailConversionOptions())))
    assert took(parsed)
    # The message itself still gives the mail as edited.
    assert took(oracle(saved(msg.to_mail_message(e.mapi.MailConversionOptions()))))


def test_an_unedited_message_is_written_and_comes_back_as_read(e, tmp_path):
    msg = e.mapi.MapiMessage.from_mail_message(load(e, MAIL))
    data, back = via_msg(e, msg, tmp_path)
    assert saved(back.to_mail_message(e.mapi.MailConversionOptions())) == MAIL


def test_a_mail_beyond_what_the_reader_takes_back_converts_without_its_file(e):
    # More addresses in one field than a file is read with: the conversion does not read its own.
    m = load(e, MAIL)
    m.to.add(", ".join(f"r{i}@example.org" for i in range(10_001)))
    msg = e.mapi.MapiMessage.from_mail_message(m)
    assert len(msg.recipients) == 10_003 and msg.subject == "Zanzibar merger terms"
    back = msg.to_mail_message(e.mapi.MailConversionOptions())
    assert len(back.to) == 10_003 and back.attachments[0].name == "note.txt"


def test_an_edit_beyond_what_the_reader_takes_back_saves_without_the_old_file(e, tmp_path):
    msg = e.mapi.MapiMessage.from_mail_message(load(e, MAIL))
    msg.subject = "Edited"
    msg.headers = None
    for i in range(10_001):
        msg.recipients.add(f"r{i}@example.org", f"r{i}", e.mapi.MapiRecipientType.TO)
    data, back = via_msg(e, msg, tmp_path)
    assert b"Zanzibar" not in data and "Zanzibar".encode("utf-16-le") not in data
    mail = back.to_mail_message(e.mapi.MailConversionOptions())
    assert mail.subject == "Edited" and len(mail.to) == 10_003 and mail.attachments[0].name == "note.txt"


@pytest.mark.parametrize("edit", EDITS, ids=lambda f: f.__name__)
def test_an_edit_after_a_save_is_written_by_the_next(e, edit):
    msg = e.mapi.MapiMessage.from_mail_message(load(e, MAIL))
    first = saved(msg)
    assert saved(msg) == first  # saved again unchanged, it is written as it was
    gone, took = edit(msg)
    data = saved(msg)
    for encoding in ("utf-8", "utf-16-le"):
        assert gone.encode(encoding) not in data
    back = e.mapi.MapiMessage.load(io.BytesIO(data))
    assert took(oracle(saved(back.to_mail_message(e.mapi.MailConversionOptions()))))
    assert saved(msg) == data


@pytest.mark.parametrize("edit", EDITS, ids=lambda f: f.__name__)
def test_an_edit_of_an_embedded_message_after_a_save_is_written_by_the_next(e, edit):
    outer = e.MailMessage("a@example.org", "b@example.org", "Fwd", "See the attached message.\r\n")
    outer.add_attachment(e.Attachment(io.BytesIO(MAIL), "kept.eml", "message/rfc822"))
    msg = e.mapi.MapiMessage.from_mail_message(load(e, saved(outer)))
    saved(msg)
    inner = msg.attachments[0].object_data.to_mapi_message()
    gone, took = edit(inner)
    data = saved(msg)
    del inner
    for encoding in ("utf-8", "utf-16-le"):
        assert gone.encode(encoding) not in data
    back = e.mapi.MapiMessage.load(io.BytesIO(data)).to_mail_message(e.mapi.MailConversionOptions())
    (part,) = oracle(saved(back)).iter_attachments()
    assert took(part.get_payload()[0])


# A list's mail: its content signed in a part of its own, a footer beside it.
LIST_MAIL = (
    b"From: frank@pgp.example\r\nTo: dev@lists.example\r\nSubject: notes\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\n"
    b'Content-Type: multipart/signed; micalg=pgp-sha256; protocol="application/pgp-signature"; boundary=S\r\n\r\n'
    b"--S\r\nContent-Type: text/plain\r\n\r\nRelease 1.2 is out.\r\n--S\r\n"
    b"Content-Type: application/pgp-signature; name=signature.asc\r\n\r\n"
    b"-----BEGIN PGP SIGNATURE-----\r\nabc\r\n-----END PGP SIGNATURE-----\r\n--S--\r\n"
    b"--M\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n-- \r\ndev mailing list\r\n--M--\r\n")
SIGNED_PART = LIST_MAIL[LIST_MAIL.index(b"--S\r\n"):LIST_MAIL.index(b"--S--") + 5]

SIGNED_CONTENT_EDITS = {
    "body": lambda e, msg: setattr(msg, "body", "Release 1.3 is out."),
    "rtf-body": lambda e, msg: msg.set_body_content(r"{\rtf1 Release 1.3 is out.}", e.mapi.BodyContentType.RTF),
    "html-body": lambda e, msg: msg.set_body_content("<p>Release 1.3 is out.</p>", e.mapi.BodyContentType.HTML),
}


def stored(e, msg, tmp_path):
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(tmp_path / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        try:
            inbox.add_message(msg)
        finally:
            count = inbox.content_count
            del inbox
    assert count == 0


@pytest.mark.parametrize("edit", SIGNED_CONTENT_EDITS.values(), ids=SIGNED_CONTENT_EDITS.keys())
def test_an_edit_of_a_nested_signed_content_is_refused_by_every_write(e, tmp_path, edit):
    """As the mail's own save refuses it: the signature would sign nothing, so no write flattens the
    signed part; the message keeps its file, and its signature removed, the edit is written."""
    msg = e.mapi.MapiMessage.from_mail_message(load(e, LIST_MAIL))
    edit(e, msg)
    signed_changed = "a part of the message that is signed changed"
    for write in (lambda: saved(msg), lambda: saved(msg.clone()), lambda: stored(e, msg, tmp_path),
                  lambda: saved(msg.to_mail_message(e.mapi.MailConversionOptions()))):
        with proxy_error("NotSupportedException", signed_changed):
            write()
    msg.attachments.remove(next(a for a in msg.attachments if a.display_name == "signature.asc"))
    back = e.mapi.MapiMessage.load(io.BytesIO(saved(msg))).to_mail_message(e.mapi.MailConversionOptions())
    parsed = oracle(saved(back))
    assert "multipart/signed" not in [p.get_content_type() for p in parsed.walk()]
    assert "1.3" in parsed.get_body(("html", "plain")).get_content()


def test_an_edit_beside_a_nested_signed_part_keeps_it_signed_byte_for_byte(e, tmp_path):
    msg = e.mapi.MapiMessage.from_mail_message(load(e, LIST_MAIL))
    msg.subject = "notes, again"
    msg.attachments.add("log.txt", b"a log beside the signed part")
    back = e.mapi.MapiMessage.load(io.BytesIO(saved(msg))).to_mail_message(e.mapi.MailConversionOptions())
    out = saved(back)
    assert SIGNED_PART in out
    parsed = oracle(out)
    assert str(parsed["Subject"]) == "notes, again"
    assert [p.get_filename() for p in parsed.iter_attachments()][-1] == "log.txt"


DESCRIBED = (
    b"From: a@example.org\r\nTo: b@example.org\r\nSubject: figures\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
    b"--b\r\nContent-Type: application/pdf; name=q1.pdf\r\nContent-Description: Q1 figures\r\nContent-Language: en\r\n"
    b"X-Part-Label: quarterly\r\nContent-Disposition: attachment; filename=q1.pdf; size=300\r\n"
    b"Content-Transfer-Encoding: base64\r\n\r\n" + b"QUJD" * 100 + b"\r\n--b--\r\n")


@pytest.mark.parametrize("through", [lambda e, msg: msg, lambda e, msg: e.mapi.MapiMessage.load(io.BytesIO(saved(msg)))],
                         ids=["in-memory", "msg"])
def test_an_attachment_whose_data_changed_keeps_the_fields_of_its_part(e, through):
    msg = e.mapi.MapiMessage.from_mail_message(load(e, DESCRIBED))
    msg.attachments[0].binary_data = b"NEW DATA"
    part = oracle(saved(through(e, msg).to_mail_message(e.mapi.MailConversionOptions()))).get_payload()[1]
    assert (part["Content-Description"], part["Content-Language"], part["X-Part-Label"]) == ("Q1 figures", "en", "quarterly")
    assert part.get_filename() == "q1.pdf" and part.get_content() == b"NEW DATA"
    assert part.get_param("size", header="content-disposition") is None  # it measured the old content


def test_the_keywords_of_a_mail_are_the_categories_of_its_mapi_message(e, tmp_path):
    mail = MAIL.replace(b"Subject:", b'Keywords: Merger, "Terms, draft"\r\nSubject:')
    msg = e.mapi.MapiMessage.from_mail_message(load(e, mail))
    assert list(msg.categories) == ["Merger", "Terms, draft"]
    options = e.mapi.MailConversionOptions()
    for through in (via_msg, via_storage):
        assert saved(through(e, msg, tmp_path)[1].to_mail_message(options)) == mail
        (tmp_path / "s.pst").unlink(missing_ok=True)
    msg.categories = ["Golf", "Zoë, the club"]  # an edit of them reaches the mail's field
    for through in (via_msg, via_storage):
        back = through(e, msg, tmp_path)[1]
        (tmp_path / "s.pst").unlink(missing_ok=True)
        assert oracle(saved(back.to_mail_message(options))).get_all("Keywords") == ['Golf, "Zoë, the club"']
        assert list(back.categories) == ["Golf", "Zoë, the club"]
    msg.categories = None
    assert oracle(saved(msg.to_mail_message(options))).get_all("Keywords") is None
    made = e.mapi.MapiMessage("ann@example.org", "bob@example.org", "Hello", "Hi")
    made.categories = ["Work"]
    assert oracle(saved(made, e.SaveOptions.default_eml))["Keywords"] == "Work"
    del msg, back, made


IN_REPLY_TO, REFERENCES = 0x1042001F, 0x1039001F


def text_property(e, tag, value):
    return lambda msg: msg.set_property(e.mapi.MapiProperty(tag, value.encode("utf-16-le")))


# The fields of a mail's head that a MAPI message also holds as properties of their own: the
# property edited, the field it is written as, and the field's value then.
HEAD_PROPERTIES = {
    "In-Reply-To": (lambda e: text_property(e, IN_REPLY_TO, "<new@example.org>"), "<new@example.org>"),
    "References": (lambda e: text_property(e, REFERENCES, "<a@example.org> <new@example.org>"),
                   "<a@example.org> <new@example.org>"),
    "Keywords": (lambda e: (lambda msg: setattr(msg, "categories", ["Golf"])), "Golf"),
}


@pytest.mark.parametrize("field", HEAD_PROPERTIES)
def test_a_property_the_head_also_holds_wins_over_the_head_after_every_write(e, tmp_path, field):
    # The transport head a file was read with still names the old value; the property's edit is
    # what each write after it keeps, and the head handed out agrees.
    edit, want = HEAD_PROPERTIES[field]
    mail = MAIL.replace(b"Subject:", field.encode() + b": <old@example.org>\r\nSubject:")
    msg = e.mapi.MapiMessage.from_mail_message(load(e, mail))
    edit(e)(msg)
    options = e.mapi.MailConversionOptions()
    for through in (via_msg, via_storage):
        back = through(e, msg, tmp_path)[1]
        (tmp_path / "s.pst").unlink(missing_ok=True)
        again = e.mapi.MapiMessage.load(io.BytesIO(saved(back)))
        for m in (back, again):
            assert oracle(saved(m.to_mail_message(options))).get_all(field) == [want]
            assert m.headers.get(field) == want
        del back, again
    # A field added through the head is kept by the writes as well, beside properties left as read;
    # Keywords is the categories' own field, which the head refuses naming them.
    plain = e.mapi.MapiMessage.from_mail_message(load(e, MAIL))
    if field == "Keywords":
        with proxy_error("ArgumentException", "the field 'Keywords' is written from the MAPI message's categories"):
            plain.headers.add(field, want)
        plain.categories = [want]
    else:
        plain.headers.add(field, want)
    back = via_msg(e, plain, tmp_path)[1]
    assert oracle(saved(back.to_mail_message(options))).get_all(field) == [want]
    del msg, plain, back
