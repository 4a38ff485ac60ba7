"""Mail of everyday shapes through a MAPI message and its file and back: Python's email reads the
same tree, views, parameters, dispositions and dates from what comes back as from the original, and
a signed entity comes back byte for byte. Also what MAPI holds that MIME has no part for (a link to a
file) and what a conversion refuses."""
import email.utils
import hashlib
import io
from pathlib import Path

import pytest

import orvane.email as e
from conftest import oracle, proxy_error
from orvane.email import mapi
from test_mapi_conversion import saved, through_msg

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "conversions"


def through_file(mail, **options):
    """The mail made a MAPI message, saved as a message file, loaded and made a mail again."""
    return through_msg(mail, **options).to_mail_message(mapi.MailConversionOptions())


def node(part):
    """A part as Python reads it: its type, parameters, disposition and content or children."""
    params = sorted((k, email.utils.collapse_rfc2231_value(v)) for k, v in part.get_params()[1:] if k != "boundary")
    field = part.get("Content-Disposition")
    shown = (field.content_disposition, sorted(field.params.items())) if field else None
    if not part.is_multipart():
        return part.get_content_type(), params, shown, part.get_payload(decode=True)
    children = [node(p) for p in part.get_payload()]
    if part.get_content_type() == "multipart/alternative":
        children.sort()  # where the writer puts the views beside the bodies is the writer's order
    return part.get_content_type(), params, shown, children


def shape(data):
    m = oracle(data)
    head = {k: str(m[k]) for k in ("From", "To", "Subject", "Date", "Message-ID") if m[k] is not None}
    return head, m["Date"] and m["Date"].datetime.utcoffset(), node(m)


SHAPES = ["invitation", "amp", "watch-html", "enriched", "attachment-details", "apple-nested"]


def through_storage(mail, folder):
    """The mail made a MAPI message, added to a personal storage, taken out and made a mail again."""
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(folder / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        msg = s.extract_message(inbox.add_message(mapi.MapiMessage.from_mail_message(mail)))
        del inbox
    return msg.to_mail_message(mapi.MailConversionOptions())


@pytest.mark.parametrize("through", ["msg", "storage"])
@pytest.mark.parametrize("name", SHAPES)
def test_a_mail_comes_back_from_its_message_file_as_it_was(no_handle_leak, tmp_path, name, through):
    raw = (FIXTURES / f"{name}.eml").read_bytes()
    mail = e.MailMessage.load(io.BytesIO(raw))
    back = through_file(mail) if through == "msg" else through_storage(mail, tmp_path)

    def views(m):  # each view in its place
        return [(str(v.content_type), saved(v)) for v in m.alternate_views]

    got, want = (views(back), back.time_zone_offset), (views(mail), mail.time_zone_offset)
    out = saved(back)
    del mail, back  # no .NET object outlives a failure
    assert got == want
    assert shape(out) == shape(raw)


def signed_entity(data):
    return data[data.index(b"Content-Type: multipart/signed"):]


@pytest.mark.parametrize("name", ["pgp-signed", "smime-signed"])
def test_a_signed_mail_comes_back_signed_byte_for_byte(no_handle_leak, name):
    raw = (FIXTURES / f"{name}.eml").read_bytes()
    mail = e.MailMessage.load(io.BytesIO(raw))
    back = through_file(mail, preserve_signature=True)
    assert back.is_signed
    out = saved(back)
    assert signed_entity(out) == signed_entity(raw)
    assert shape(out) == shape(raw)
    unsigned = through_file(mail)  # without the option the signature is left behind, as documented
    assert not unsigned.is_signed and unsigned.body == mail.body
    del mail, back, unsigned


def signed_msg(name="smime-signed"):
    mail = e.MailMessage.load(str(FIXTURES / f"{name}.eml"))
    o = mapi.MapiConversionOptions()
    o.preserve_signature = True
    return mapi.MapiMessage.from_mail_message(mail, o)


def test_the_signed_entity_travels_with_the_message_not_among_its_attachments(no_handle_leak):
    msg = signed_msg()
    assert (msg.is_signed, msg.message_class) == (True, "IPM.Note.SMIME.MultipartSigned")
    assert [a.display_name for a in msg.attachments] == ["figures.pdf"]
    plain = msg.remove_signature()
    assert [a.display_name for a in plain.attachments] == ["figures.pdf"]
    out = plain.to_mail_message(mapi.MailConversionOptions())
    assert not out.is_signed and oracle(saved(out)).get_content_type() == "multipart/mixed"
    del msg, plain, out


@pytest.mark.parametrize("edit", ["body", "attachment"])
def test_changed_signed_content_is_refused_not_signed_anew(no_handle_leak, edit):
    msg = signed_msg()
    if edit == "body":
        msg.body = "Changed after signing."
    else:
        msg.attachments[0].binary_data = b"other bytes"
    with proxy_error("InvalidOperationException", "the body or the attachments of the signed message changed"):
        msg.to_mail_message(mapi.MailConversionOptions())
    msg.subject = "A head may change"  # the signature does not cover the head
    del msg


def test_a_head_change_keeps_the_signed_entity(no_handle_leak):
    msg = signed_msg("pgp-signed")
    msg.subject = "Re-titled"
    out = saved(msg.to_mail_message(mapi.MailConversionOptions()))
    assert oracle(out)["Subject"] == "Re-titled"
    assert signed_entity(out) == signed_entity((FIXTURES / "pgp-signed.eml").read_bytes())
    del msg


def test_a_mail_the_model_signed_comes_back_signed(no_handle_leak):
    mail = e.MailMessage("a@x.test", "b@x.test", "s", "b").attach_signature(b"certificate")
    back = through_file(mail, preserve_signature=True)
    assert back.is_signed and list(map(bytes, back.check_signature())) == [b"certificate"]
    del mail, back


def test_a_reference_attachment_becomes_a_part_that_says_where_the_file_is(no_handle_leak):
    msg = mapi.MapiMessage("a@a.test", "b@b.test", "s", "b")
    msg.attachments.add("Plan Köln.docx", "https://s.test/d", "https://s.test/d?dl", "Drive")
    mail = msg.to_mail_message(mapi.MailConversionOptions())
    assert [a.name for a in mail.attachments] == ["Plan Köln.docx"]
    (part,) = oracle(saved(mail)).iter_attachments()
    assert (part.get_content_type(), part["Content-Type"].params["access-type"], part["Content-Type"].params["url"]) == \
        ("message/external-body", "URL", "https://s.test/d?dl")
    assert part.get_filename() == "Plan Köln.docx"
    (phantom,) = part.get_payload()
    assert phantom.get_content_type() == "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
    assert phantom.get_filename() == "Plan Köln.docx"
    del msg, mail


def test_a_new_mail_keeps_its_views_dispositions_and_parameters(no_handle_leak):
    m = e.MailMessage("a@a.test", "b@b.test", "Invitation", "see calendar")
    m.alternate_views.append(e.AlternateView.create_alternate_view_from_string(
        "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", e.mime.ContentType("text/calendar; method=REQUEST; charset=utf-8")))
    picture = e.Attachment(io.BytesIO(b"\x89PNG"), "i.png", "image/png")
    picture.content_disposition.inline = True
    text = e.Attachment(io.BytesIO(b"x"), "f.txt", "text/plain")
    text.content_type.parameters.add("x-custom", "1")
    m.add_attachment(picture)
    m.add_attachment(text)
    back = through_file(m)
    assert [str(v.content_type) for v in back.alternate_views] == ["text/calendar; method=REQUEST; charset=utf-8"]
    assert [a.content_disposition.inline for a in back.attachments] == [True, False]
    assert list(back.attachments[1].content_type.parameters.keys) == ["x-custom"]
    assert shape(saved(back)) == shape(saved(m))
    del m, picture, text, back


@pytest.mark.parametrize("name", ["invitation", "amp", "apple-nested", "pgp-signed", "attachment-details"])
def test_a_converted_message_shows_the_attachments_the_mail_has(no_handle_leak, tmp_path, name):
    """Views and signed entities travel with the MAPI message, not among its attachments."""
    mail = e.MailMessage.load(str(FIXTURES / f"{name}.eml"))
    o = mapi.MapiConversionOptions()
    o.preserve_signature = True
    msg = mapi.MapiMessage.from_mail_message(mail, o)
    want = [a.name for a in mail.attachments]
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(tmp_path / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        stored = s.extract_message(inbox.add_message(msg))
        del inbox
    for m in (msg, through_msg(mail, preserve_signature=True), stored):
        assert [a.display_name for a in m.attachments] == want
        assert bool(m.flags & mapi.MapiMessageFlags.HASATTACH) == bool(want)
    back = stored.to_mail_message(mapi.MailConversionOptions())
    assert (len(back.alternate_views), back.is_signed) == (len(mail.alternate_views), mail.is_signed)
    del mail, msg, stored, m, back


def leaf_parts(data):
    """The leaves of a file as Python reads them, in their order: type, parameters, payload."""
    return [(p.get_content_type(), sorted(p.get_params() or []), p.get_payload(decode=True))
            for p in oracle(data).walk() if not p.is_multipart()]


def group_parts(data):
    return [(p.get_content_type(), p.get_boundary()) for p in oracle(data).walk() if p.is_multipart()]


def set_data(msg):
    msg.attachments[0].binary_data = b"new bytes"


# (id, edit of the MAPI message, what it does to the leaves: (index of the leaf, new payload) or a
# leaf removed (payload None) or added (index None))
MAPI_EDITS = [
    ("subject", lambda msg: setattr(msg, "subject", "Edited in MAPI"), None),
    ("body", lambda msg: setattr(msg, "body", "New text.\r\n"), ("text", b"New text.\r\n")),
    ("attachment-data", set_data, ("attachment", b"new bytes")),
    ("attachment-removed", lambda msg: msg.attachments.remove(msg.attachments[0]), ("attachment", None)),
    ("attachment-added", lambda msg: msg.attachments.add("added.bin", b"added"), (None, b"added")),
]


@pytest.mark.parametrize("name,text,attachment", [("apple-nested", 0, 2), ("attachment-details", 0, 1)])
@pytest.mark.parametrize("edit,change", [c[1:] for c in MAPI_EDITS], ids=[c[0] for c in MAPI_EDITS])
def test_an_edit_in_mapi_is_made_in_its_place_and_the_rest_kept(no_handle_leak, name, text, attachment, edit, change):
    raw = (FIXTURES / f"{name}.eml").read_bytes()
    msg = through_msg(e.MailMessage.load(io.BytesIO(raw)))
    edit(msg)
    out = saved(msg.to_mail_message(mapi.MailConversionOptions()))
    del msg
    want, groups = leaf_parts(raw), group_parts(raw)
    if change is not None:
        where, payload = change
        if where is None:
            want.append(("application/octet-stream", [("application/octet-stream", "")], payload))
        else:
            at = text if where == "text" else attachment
            if payload is None:
                del want[at]
            else:
                want[at] = want[at][:2] + (payload,)
    got = leaf_parts(out)
    if change and change[0] is None:  # the new file's own parameters are its own
        got[-1] = got[-1][:1] + ([("application/octet-stream", "")],) + got[-1][2:]
    assert got == want
    now = group_parts(out)
    assert now == groups or (change and change[0] is None and now[1:] == groups)
    assert (oracle(out)["Subject"] == "Edited in MAPI") == (edit is MAPI_EDITS[0][1])


@pytest.mark.parametrize("loaded", [True, False], ids=["loaded", "new"])
def test_a_converted_message_holds_each_attachment_once(no_handle_leak, loaded):
    content = b"".join(hashlib.sha256(bytes([i, j])).digest() for i in range(16) for j in range(128))  # 64 KiB
    mail = e.MailMessage("a@x.test", "b@x.test", "s", "b")
    mail.add_attachment(e.Attachment(io.BytesIO(content), "big.bin", "application/octet-stream"))
    mail.add_attachment(e.Attachment(io.BytesIO(b"line of text\r\n" * 2000), "notes.txt", "text/plain"))
    mail.add_attachment(e.Attachment(io.BytesIO("Grüße aus Köln\r\n".encode() * 200), "köln.txt", "text/plain"))
    if loaded:
        mail = e.MailMessage.load(io.BytesIO(saved(mail)))
    data = io.BytesIO()
    mapi.MapiMessage.from_mail_message(mail).save(data)
    assert len(data.getvalue()) < (len(content) + 28000 + 3400) * 1.2
    back = mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mail_message(mapi.MailConversionOptions())
    assert leaf_parts(saved(back)) == leaf_parts(saved(mail))
    assert not loaded or saved(back) == saved(mail)  # a new message's boundaries are new on every save
    # A part whose content was left to its attachment is made anew when the attachment changed, and
    # left out when it is gone.
    msg = mapi.MapiMessage.load(io.BytesIO(data.getvalue()))
    msg.attachments[0].binary_data = b"other bytes"
    msg.attachments.remove(msg.attachments[1])
    changed = oracle(saved(msg.to_mail_message(mapi.MailConversionOptions())))
    assert [(p.get_filename(), p.get_payload(decode=True)) for p in changed.iter_attachments()] == \
        [("big.bin", b"other bytes"), ("köln.txt", "Grüße aus Köln\r\n".encode() * 200)]
    del mail, back, msg


def test_an_attached_message_is_held_once(no_handle_leak):
    content = b"".join(hashlib.sha256(bytes([i, j])).digest() for i in range(16) for j in range(128))  # 64 KiB
    inner = e.MailMessage("c@x.test", "d@x.test", "inner", "the inner body")
    inner.add_attachment(e.Attachment(io.BytesIO(content), "big.bin", "application/octet-stream"))
    mail = e.MailMessage("a@x.test", "b@x.test", "s", "b")
    mail.add_attachment(e.Attachment(io.BytesIO(saved(inner)), "inner.eml", "message/rfc822"))
    mail = e.MailMessage.load(io.BytesIO(saved(mail)))
    data = io.BytesIO()
    mapi.MapiMessage.from_mail_message(mail).save(data)
    assert len(data.getvalue()) < len(content) * 1.3
    back = mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mail_message(mapi.MailConversionOptions())
    assert saved(back) == saved(mail)
    msg = mapi.MapiMessage.load(io.BytesIO(data.getvalue()))  # a message put in its place comes back there
    msg.attachments.replace(0, "other.msg", mapi.MapiMessage("e@x.test", "f@x.test", "other", "other body"))
    (part,) = oracle(saved(msg.to_mail_message(mapi.MailConversionOptions()))).iter_attachments()
    assert (part.get_content_type(), part.get_payload()[0]["Subject"]) == ("message/rfc822", "other")
    del inner, mail, back, msg
