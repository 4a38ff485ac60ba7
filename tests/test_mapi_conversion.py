"""The conversion options between MIME and MAPI messages: their construction and properties, and
what each option changes in a conversion where it means something to the stand-in; the message
operations that work through a conversion or a message file."""
import datetime
import email
import email.policy
import email.utils
import io

import pytest

import orvane.email as e
from conftest import oracle, saved
from orvane.email import mapi
from test_mapi_messages import attachment_bytes, full_mail, summary

CREATION_TIME, SMTP_ADDRESS = 0x30070040, 0x39FE001F
WHEN = datetime.datetime(2024, 5, 17, 9, 30)


def test_mapi_conversion_options_construct_by_format(hooks, no_handle_leak):
    hooks.read()
    plain, unicode = mapi.MapiConversionOptions(), mapi.MapiConversionOptions(format=mapi.OutlookMessageFormat.UNICODE)
    assert [x.partition("(")[0] for x in hooks.members()] == ["MapiConversionOptions::ctor_000_MapiConversionOptions",
                                                              "MapiConversionOptions::ctor_001_MapiConversionOptions"]
    assert plain.format == unicode.format == mapi.OutlookMessageFormat.UNICODE
    assert isinstance(plain.format, mapi.OutlookMessageFormat)
    with pytest.raises(TypeError) as info:
        mapi.MapiConversionOptions(1)
    assert len(info.value.args[0]) == 2
    assert info.value.args[0][1] == "can't build OutlookMessageFormat value from 'int'"
    first, second = mapi.MapiConversionOptions.ascii_format, mapi.MapiConversionOptions.ascii_format
    assert first is not second and first.format == mapi.OutlookMessageFormat.ASCII
    assert plain.unicode_format.format == mapi.OutlookMessageFormat.UNICODE
    first.preserve_signature = True
    assert mapi.MapiConversionOptions.ascii_format.preserve_signature is False  # each read is a new object
    del plain, unicode, info, first, second


def test_mail_conversion_options_keep_what_is_set(no_handle_leak):
    o = mapi.MailConversionOptions()
    o.convert_as_tnef, o.timeout = True, 2 ** 31 - 1
    assert (o.convert_as_tnef, o.keep_original_email_addresses, o.timeout) == (True, False, 2 ** 31 - 1)
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        o.preserve_rtf_content = 1
    with pytest.raises(OverflowError):
        o.timeout = 2 ** 31
    with pytest.raises(TypeError) as info:
        mapi.MailConversionOptions(5)
    assert not isinstance(info.value.args[0], list)
    del o, info


def converted(**options):
    o = mapi.MapiConversionOptions()
    for name, value in options.items():
        setattr(o, name, value)
    return mapi.MapiMessage.from_mail_message(full_mail(), o)


def back(msg, **options):
    o = mapi.MailConversionOptions()
    for name, value in options.items():
        setattr(o, name, value)
    return msg.to_mail_message(o)


def test_the_format_option_makes_the_message_format(no_handle_leak):
    assert converted(format=mapi.OutlookMessageFormat.ASCII).message_format == mapi.OutlookMessageFormat.ASCII
    assert converted().message_format == mapi.OutlookMessageFormat.UNICODE


@pytest.mark.parametrize("preserve", [True, False])
def test_embedded_messages_are_converted_or_kept_as_their_file(no_handle_leak, preserve):
    mail = full_mail()
    o = mapi.MapiConversionOptions()
    o.preserve_embedded_message_format = preserve
    msg = mapi.MapiMessage.from_mail_message(mail, o)
    plan = msg.attachments[2]
    assert plan.display_name == "plan.eml"
    if preserve:
        assert plan.mime_tag == "message/rfc822"
        assert bytes(plan.binary_data) == attachment_bytes(mail.attachments[2])
    else:
        assert plan.binary_data is None
        assert mapi.MapiMessage.load(io.BytesIO(bytes(plan.content))).subject == "Forwarded plan"
    assert summary(back(msg)) == summary(mail)  # either way the mail comes back as it was
    del mail, o, msg, plan


def test_embedded_messages_go_out_as_mime_or_as_message_files(no_handle_leak):
    msg = converted()
    mime = back(msg).attachments[2]
    kept = back(msg, preserve_embedded_message_format=True).attachments[2]
    assert mime.content_type.media_type == "message/rfc822"
    assert kept.content_type.media_type == "application/vnd.ms-outlook"
    out = io.BytesIO()
    kept.save(out)
    assert mapi.MapiMessage.load(io.BytesIO(out.getvalue())).subject == "Forwarded plan"
    del msg, mime, kept


@pytest.mark.parametrize("preserve", [True, False])
def test_the_item_times_are_the_mails_when_dates_are_kept(no_handle_leak, preserve):
    msg = converted(preserve_original_dates=preserve)
    assert msg.client_submit_time == msg.delivery_time == WHEN
    assert (msg.get_property_date_time(CREATION_TIME) == WHEN) is preserve
    del msg


@pytest.mark.parametrize("preserve", [True, False])
def test_a_signature_is_kept_when_asked(no_handle_leak, preserve):
    signed = full_mail().attach_signature(b"certificate")
    o = mapi.MapiConversionOptions()
    o.preserve_signature = preserve
    msg = mapi.MapiMessage.from_mail_message(signed, o)
    assert msg.is_signed is preserve
    assert msg.remove_signature().is_signed is False
    del signed, o, msg


def test_an_encrypted_mail_opens_with_its_certificate(no_handle_leak):
    sealed = full_mail().encrypt(b"certificate")
    msg = mapi.MapiMessage.from_mail_message(sealed)
    assert msg.is_encrypted and not msg.attachments
    opened = msg.decrypt(b"certificate")
    assert not opened.is_encrypted and opened.body == "Plain body." and len(opened.attachments) == 3
    with pytest.raises(RuntimeError, match="CryptographicException"):
        msg.decrypt(b"another")
    with pytest.raises(RuntimeError, match="NotSupportedException"):
        msg.decrypt()
    with pytest.raises(RuntimeError, match="the message is not encrypted"):
        opened.decrypt(b"certificate")
    del sealed, msg, opened


def test_a_mapi_message_of_a_mail_the_model_encrypted_converts_back_encrypted(no_handle_leak):
    sealed = full_mail().encrypt(b"certificate")
    msg = mapi.MapiMessage.from_mail_message(sealed)
    msg.subject = "Re-titled in MAPI"  # the head stays readable, and changes
    back = msg.to_mail_message(mapi.MailConversionOptions())
    shown = (back.is_encrypted, back.subject, back.body, len(back.attachments))
    opened = summary(back.decrypt(b"certificate")) if back.is_encrypted else None  # the content as it was sealed
    del sealed, msg, back
    assert shown == (True, "Re-titled in MAPI", "", 0)
    assert opened == summary(full_mail())


SAVES = {
    "container": lambda m, path: m.save(io.BytesIO()),
    "container-file": lambda m, path: m.save(str(path)),
    "template": lambda m, path: m.save_as_template(io.BytesIO()),
    "msg-option": lambda m, path: m.save(io.BytesIO(), e.SaveOptions.default_msg_unicode),
    "eml-option": lambda m, path: m.save(io.BytesIO(), e.SaveOptions.default_eml),
}


@pytest.mark.parametrize("save", SAVES.values(), ids=SAVES.keys())
def test_a_content_the_model_encrypted_is_refused_by_every_save(no_handle_leak, tmp_path, save):
    """The model's encryption is a state kept with the object: no file can hold the sealed content, so
    a save refuses it rather than write the message without its content."""
    sealed = full_mail().encrypt(b"certificate")
    msg = mapi.MapiMessage.from_mail_message(sealed)
    path = tmp_path / "m.msg"
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.NotSupportedException\): .*cannot hold .*encrypt"):
        save(msg, path)
    assert not path.exists()
    opened = msg.decrypt(b"certificate")  # opened, it saves with its content
    save(opened, path)
    del sealed, msg, opened


ENCRYPTED_FILE = (
    b"From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Sealed\r\n"
    b"Date: Mon, 07 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary="enc"\r\n\r\n'
    b"--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
    b"--enc\r\nContent-Type: application/octet-stream\r\n\r\n"
    b"-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA0sealedbytesfortestsonly==\r\n-----END PGP MESSAGE-----\r\n"
    b"--enc--\r\n")


def test_a_mail_read_encrypted_saves_with_the_bytes_it_was_read_with(no_handle_leak):
    msg = mapi.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(ENCRYPTED_FILE)))
    back = mapi.MapiMessage.load(io.BytesIO(saved(msg))).to_mail_message(mapi.MailConversionOptions())
    out = saved(back)
    assert msg.is_encrypted and back.is_encrypted
    del msg, back
    assert out == ENCRYPTED_FILE


READ_ENCRYPTED = {
    "converted": lambda: mapi.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(ENCRYPTED_FILE))),
    "message-file": lambda: mapi.MapiMessage.load(io.BytesIO(saved(READ_ENCRYPTED["converted"]()))),
}
CONTENT_EDITS = {
    "body": lambda m: setattr(m, "body", "Edited."),
    "attachment": lambda m: m.attachments.add("note.txt", b"added"),
}


@pytest.mark.parametrize("edit", CONTENT_EDITS.values(), ids=CONTENT_EDITS.keys())
@pytest.mark.parametrize("read", READ_ENCRYPTED.values(), ids=READ_ENCRYPTED.keys())
def test_a_mail_read_encrypted_whose_content_is_edited_is_refused_at_a_save(no_handle_leak, read, edit):
    """Its file cannot take the edit, and without the file the content would be lost: the save is
    refused, saying that the message was read encrypted, and the message still holds the encrypted
    mail it was read as."""
    msg = read()
    edit(msg)
    refused = r"^Proxy error\(System\.NotSupportedException\): the content of the message read encrypted changed"
    with pytest.raises(RuntimeError, match=refused):
        msg.save(io.BytesIO())
    with pytest.raises(RuntimeError, match=refused):
        msg.clone().save(io.BytesIO())
    assert msg.is_encrypted and msg.to_mail_message(mapi.MailConversionOptions()).is_encrypted
    del msg


def test_a_content_the_model_encrypted_is_refused_by_a_storage_and_inside_another_message(no_handle_leak, tmp_path):
    msg = mapi.MapiMessage.from_mail_message(full_mail().encrypt(b"certificate"))
    outer = mapi.MapiMessage("a@x.test", "b@x.test", "Carrier", "It carries the sealed one.")
    outer.attachments.add("sealed.msg", msg)  # a copy, sealed as the message is
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(tmp_path / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for m in (msg, outer):
            with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.NotSupportedException\): .*cannot hold .*encrypt"):
                inbox.add_message(m)
        assert inbox.content_count == 0
        del inbox
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.NotSupportedException\): .*cannot hold .*encrypt"):
        outer.save(io.BytesIO())
    assert msg.clone().decrypt(b"certificate").body == "Plain body."  # a copy keeps the sealed content
    del msg, outer, m


COPIES = {
    "clone": lambda outer: outer.clone(),
    "attached": lambda outer: attached_to(mapi.MapiMessage("c@x.test", "d@x.test", "Again", "Carried on."), outer),
}


def attached_to(other, msg):
    other.attachments.add("carrier.msg", msg)
    return other


@pytest.mark.parametrize("copy", COPIES.values(), ids=COPIES.keys())
def test_a_copy_of_a_message_keeps_the_content_the_model_encrypted_in_one_it_embeds(no_handle_leak, copy):
    """A copy carries what the model sealed at every depth: it is refused at a save as the original
    is, and the nested copy still opens to the content."""
    outer = mapi.MapiMessage("a@x.test", "b@x.test", "Carrier", "It carries the sealed one.")
    outer.attachments.add("sealed.msg", mapi.MapiMessage.from_mail_message(full_mail().encrypt(b"certificate")))
    made = copy(outer)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.NotSupportedException\): .*cannot hold .*encrypt"):
        made.save(io.BytesIO())
    nested = made.attachments[0].object_data.to_mapi_message()
    while not nested.is_encrypted:  # the carrier's own copy of outer, one level down
        nested = nested.attachments[0].object_data.to_mapi_message()
    opened = nested.decrypt(b"certificate")
    shown = summary(opened.to_mail_message(mapi.MailConversionOptions()))
    del outer, made, nested, opened
    assert shown == summary(full_mail())


def test_a_mail_the_model_encrypted_is_refused_as_a_message_file(no_handle_leak):
    sealed = full_mail().encrypt(b"certificate")
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.NotSupportedException\): .*cannot hold .*encrypt"):
        sealed.save(io.BytesIO(), e.SaveOptions.default_msg_unicode)
    del sealed


@pytest.mark.parametrize("keep,shown", [(False, "bob@example.test"), (True, "bob@example.test")])
def test_original_addresses_are_kept_when_asked(no_handle_leak, keep, shown):
    msg = mapi.MapiMessage()
    msg.recipients.add("bob@example.test", "SMTP", "Bob", mapi.MapiRecipientType.TO)
    mail = back(msg, keep_original_email_addresses=keep)
    assert [(a.address, a.display_name) for a in mail.to] == [(shown, "Bob")]
    assert oracle(saved(mail))["To"] == "Bob <bob@example.test>"
    del msg, mail


@pytest.mark.parametrize("whose", ["recipient", "sender"])
def test_an_exchange_address_kept_as_the_original_is_refused_naming_whose_it_is(no_handle_leak, whose):
    """No address field of a mail holds an exchange address: keeping it is refused at the conversion,
    which without the option writes the SMTP address."""
    msg = mapi.MapiMessage("ann@example.test", "", "s", "b")
    msg.recipients.add("/o=Org/cn=bob", "EX", "Bob", mapi.MapiRecipientType.TO)
    msg.recipients[0].set_property(mapi.MapiProperty(SMTP_ADDRESS, "bob@example.test".encode("utf-16-le")))
    if whose == "sender":
        msg.recipients[0].set_property(mapi.MapiProperty(0x3002001F, "SMTP".encode("utf-16-le")))
        msg.recipients[0].set_property(mapi.MapiProperty(0x3003001F, "bob@example.test".encode("utf-16-le")))
        msg.set_property(mapi.MapiProperty(0x0C1E001F, "EX".encode("utf-16-le")))
        msg.sender_email_address = "/o=Org/cn=ann"
    said = "the recipient 'Bob'" if whose == "recipient" else "the sender"
    with pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.NotSupportedException\): {said} has the address "
                                           r"'/o=Org/cn=\w+', which no address field of a mail can hold"):
        back(msg, keep_original_email_addresses=True)
    assert oracle(saved(back(msg)))["To"] == "Bob <bob@example.test>"
    del msg


def test_a_message_goes_out_as_tnef_when_asked(no_handle_leak):
    msg = converted()
    mail = back(msg, convert_as_tnef=True)
    (tnef,) = mail.attachments
    assert (tnef.name, tnef.content_type.media_type) == ("winmail.dat", "application/ms-tnef")
    out = io.BytesIO()
    tnef.save(out)
    inner = mapi.MapiMessage.load_from_tnef(io.BytesIO(out.getvalue()))
    assert (inner.subject, len(inner.attachments)) == ("Quarterly figures", 3)
    assert mail.subject == "Quarterly figures" and mail.body == "Plain body."
    assert summary(mapi.MapiMessage.from_mail_message(mail).to_mail_message(mapi.MailConversionOptions())) == \
        summary(back(msg))  # the carried message comes back whole
    del msg, mail, tnef, inner


def test_linked_resources_travel_as_hidden_attachments(no_handle_leak):
    mail = e.MailMessage("ann@example.test", "bob@example.test", "Logo", "")
    mail.html_body = '<img src="cid:logo@x">'
    mail.is_body_html = True
    logo = e.LinkedResource(io.BytesIO(b"\x89PNG logo"), "image/png")
    logo.content_id = "logo@x"
    mail.linked_resources.append(logo)
    msg = mapi.MapiMessage.from_mail_message(mail)
    (a,) = msg.attachments
    assert a.is_inline and a.mime_tag == "image/png" and bytes(a.binary_data) == b"\x89PNG logo"
    again = msg.to_mail_message(mapi.MailConversionOptions())
    assert len(again.attachments) == 0
    (r,) = again.linked_resources
    assert (r.content_id, r.content_type.media_type) == ("logo@x", "image/png")
    assert again.is_body_html and again.html_body == '<img src="cid:logo@x">'
    del mail, logo, msg, a, again, r


# ---- operations over files ----------------------------------------------------------------------

def test_loaders_by_path_stream_options_and_mime(tmp_path, no_handle_leak):
    msg = converted()
    path, eml = tmp_path / "m.msg", tmp_path / "m.eml"
    msg.save(str(path))
    full_mail().save(str(eml))
    loaded = [
        mapi.MapiMessage.from_file(str(path)),
        mapi.MapiMessage.from_stream(io.BytesIO(path.read_bytes())),
        mapi.MapiMessage.load(str(path), e.MsgLoadOptions()),
        mapi.MapiMessage.load(io.BytesIO(path.read_bytes()), e.MsgLoadOptions()),
        mapi.MapiMessage.load(str(eml), e.EmlLoadOptions()),
        mapi.MapiMessage.from_mail_message(str(eml)),
        mapi.MapiMessage.load_from_tnef(str(path)),
    ]
    assert [m.subject for m in loaded] == ["Quarterly figures"] * len(loaded)
    assert [len(m.attachments) for m in loaded] == [3] * len(loaded)
    assert mapi.MapiMessage.is_msg_format(str(path)) and not mapi.MapiMessage.is_msg_format(str(eml))
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        mapi.MapiMessage.is_msg_format(None)
    del msg, loaded


def test_attachments_are_removed_from_a_file(tmp_path, no_handle_leak):
    path = tmp_path / "m.msg"
    converted().save(str(path))
    removed = mapi.MapiMessage.remove_attachments(str(path))
    assert [a.display_name for a in removed] == ["figures.pdf", "minutes.txt", "plan.eml"]
    assert len(mapi.MapiMessage.load(str(path)).attachments) == 0
    converted().save(str(path))
    assert mapi.MapiMessage.destroy_attachments(str(path)) is None
    left = mapi.MapiMessage.load(str(path))
    assert (len(left.attachments), left.subject) == (0, "Quarterly figures")
    del removed, left


def test_a_message_is_made_from_a_property_collection(no_handle_leak):
    msg = converted()
    msg.categories = ["Work"]
    copy = mapi.MapiMessage.from_properties(msg.properties)
    assert (copy.subject, copy.body, list(copy.categories)) == ("Quarterly figures", "Plain body.", ["Work"])
    assert len(copy.recipients) == 0  # the properties alone: no tables
    del msg, copy


def test_bounce_check_reads_the_converted_mail(no_handle_leak):
    result = converted().check_bounced()
    assert type(result).__name__ == "BounceResult" and result.is_bounced is False
    del result


def test_format_detection_counts_the_container_as_a_message_file(tmp_path, no_handle_leak):
    path, data = tmp_path / "m.bin", io.BytesIO()
    converted().save(str(path))
    converted().save(data)
    data.seek(0)
    for info in (e.tools.FileFormatUtil.detect_file_format(str(path)), e.tools.FileFormatUtil.detect_file_format(data)):
        assert info.file_format_type is e.FileFormatType.MSG
    del info


def test_mail_and_mapi_messages_share_the_message_file(tmp_path, no_handle_leak):
    mail, path = full_mail(), tmp_path / "m.msg"
    mail.save(str(path), e.SaveOptions.default_msg_unicode)
    assert mapi.MapiMessage.is_msg_format(str(path))
    msg = mapi.MapiMessage.load(str(path))
    assert summary(msg.to_mail_message(mapi.MailConversionOptions())) == summary(mail)
    msg.subject = "Changed as MAPI"
    msg.save(str(path))
    assert e.MailMessage.load(str(path)).subject == "Changed as MAPI"
    assert e.MailMessage.load(str(path), e.MsgLoadOptions()).subject == "Changed as MAPI"
    del mail, msg


HEAD = (b"Received: from a.example.test by b.example.test; Mon, 1 Sep 2025 09:00:00 +0000\r\n"
        b"From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: threads\r\n"
        b"Message-ID: <m2@example.test>\r\nIn-Reply-To: <m1@example.test>\r\n"
        b"References: <m0@example.test>\r\n <m1@example.test>\r\n"
        b"X-Custom: =?utf-8?q?gr=C3=BC=C3=9F?=\r\nX-Multi: one\r\nX-Spam-Score: 0.1\r\nX-Multi: two\r\n"
        b"Disposition-Notification-To: Ann <ann@example.test>\r\n"
        b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n")
TRAVELLERS = ["Received", "In-Reply-To", "References", "X-Custom", "X-Multi", "X-Spam-Score",
              "Disposition-Notification-To"]
IN_REPLY_TO, REFERENCES, READ_RECEIPT = 0x1042001F, 0x1039001F, 0x0029000B


def fields(data, names=TRAVELLERS):
    parsed = email.message_from_bytes(data, policy=email.policy.default)
    return [(k, str(v)) for k, v in parsed.items() if k in names]


def test_header_fields_travel_through_a_mapi_message_and_its_file(no_handle_leak):
    mail = e.MailMessage.load(io.BytesIO(HEAD))
    msg = mapi.MapiMessage.from_mail_message(mail)
    assert (msg.get_property_string(IN_REPLY_TO), msg.get_property_string(REFERENCES)) == \
        ("<m1@example.test>", "<m0@example.test> <m1@example.test>")
    assert msg.get_property_boolean(READ_RECEIPT) is True
    data = io.BytesIO()
    msg.save(data)
    out = mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mail_message(mapi.MailConversionOptions())
    assert [a.address for a in out.read_receipt_to] == ["ann@example.test"]
    assert list(out.headers.get_values("X-Multi")) == ["one", "two"] and out.headers.get("X-Custom") == "grüß"
    saved = io.BytesIO()
    out.save(saved)
    want = [("Received", "from a.example.test by b.example.test; Mon, 1 Sep 2025 09:00:00 +0000"),
            ("In-Reply-To", "<m1@example.test>"), ("References", "<m0@example.test> <m1@example.test>"),
            ("X-Custom", "grüß"), ("X-Multi", "one"), ("X-Spam-Score", "0.1"), ("X-Multi", "two")]
    got = fields(saved.getvalue())
    assert [f for f in got if f[0] != "Disposition-Notification-To"] == want
    assert [email.utils.parseaddr(v) for k, v in got if k == "Disposition-Notification-To"] == \
        [("Ann", "ann@example.test")]
    del mail, msg, out


def test_threading_and_the_read_receipt_are_read_from_the_mapi_properties(no_handle_leak):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Made here", "b")
    msg.set_string_property_value(IN_REPLY_TO, "<p@example.test>")
    msg.set_string_property_value(REFERENCES, "<o@example.test> <p@example.test>")
    msg.read_receipt_requested = True
    out = msg.to_mail_message(mapi.MailConversionOptions())
    saved = io.BytesIO()
    out.save(saved)
    assert fields(saved.getvalue()) == [("Disposition-Notification-To", "ann@example.test"),
                                        ("In-Reply-To", "<p@example.test>"),
                                        ("References", "<o@example.test> <p@example.test>")]
    # The store wins over the head it was given; a request taken back drops the field.
    loaded = mapi.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(HEAD)))
    loaded.set_string_property_value(IN_REPLY_TO, "<other@example.test>")
    loaded.read_receipt_requested = False
    out = loaded.to_mail_message(mapi.MailConversionOptions())
    assert out.headers.get("In-Reply-To") == "<other@example.test>" and len(out.read_receipt_to) == 0
    del msg, out, loaded


# ---- what travels through a message file and back ------------------------------------------------

def through_msg(mail, **options):
    """The MAPI message of a mail, as a message file gives it back."""
    o = mapi.MapiConversionOptions()
    for name, value in options.items():
        setattr(o, name, value)
    data = io.BytesIO()
    mapi.MapiMessage.from_mail_message(mail, o).save(data)
    return mapi.MapiMessage.load(io.BytesIO(data.getvalue()))


@pytest.mark.parametrize("smtp,name,to,group", [
    (None, "Dana", ["to1@x.test"], "Dana"),                         # a name alone: an empty group
    (None, None, ["to1@x.test"], "/o=Org/ou=Exch/cn=Recipients/cn=dana"),
    ("dana@x.test", "Dana", ["to1@x.test", "dana@x.test"], None),
])
def test_an_exchange_recipient_saves_by_its_smtp_address_or_its_name(no_handle_leak, smtp, name, to, group):
    msg = mapi.MapiMessage("ann@x.test", "to1@x.test", "s", "b")
    msg.recipients.add("/o=Org/ou=Exch/cn=Recipients/cn=dana", "EX", name, mapi.MapiRecipientType.TO)
    if smtp:
        msg.recipients[1].set_property(mapi.MapiProperty(SMTP_ADDRESS, smtp.encode("utf-16-le")))
    data = io.BytesIO()
    msg.save(data)
    mail = mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mail_message(mapi.MailConversionOptions())
    field = oracle(saved(mail))["To"]
    assert [a.addr_spec for a in field.addresses] == to and not field.defects
    assert [(g.display_name, g.addresses) for g in field.groups if g.display_name] == ([(group, ())] if group else [])
    del msg, mail


DATED = ("From: a@a.test\r\nTo: b@b.test\r\nSubject: dated\r\nDate: {date}\r\nMessage-ID: <{n}@a.test>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n")


def dated(date, inner=None):
    mail = e.MailMessage.load(io.BytesIO(DATED.format(date=date, n=1).encode()))
    if inner:
        mail.attachments.append(e.Attachment(io.BytesIO(DATED.format(date=inner, n=2).encode()), "inner.eml",
                                             "message/rfc822"))
    return mail


@pytest.mark.parametrize("preserve", [False, True])
@pytest.mark.parametrize("date,inner", [
    ("Fri, 08 Mar 2024 11:02:52 +0100", "Thu, 07 Mar 2024 18:00:00 -0800"),
    ("Mon, 01 Jul 2024 09:15:00 +0545", "Mon, 01 Jul 2024 09:15:00 +0000"),
    ("Sun, 31 Mar 2024 23:30:00 -0800", None),
])
def test_a_date_keeps_its_offset_through_a_message_file(no_handle_leak, preserve, date, inner):
    mail = dated(date, inner)
    back = through_msg(mail, preserve_original_dates=preserve).to_mail_message(mapi.MailConversionOptions())
    assert (back.date, back.time_zone_offset) == (mail.date, mail.time_zone_offset)
    out = oracle(saved(back))
    assert out["Date"] == date and out["Date"].datetime.utcoffset() == mail.time_zone_offset
    if inner:
        (embedded,) = [p for p in out.iter_attachments()]
        assert embedded.get_content()["Date"] == inner
    del mail, back


RECEIVED = (b"Received: from mx.a.test by mx.b.test;\r\n        Fri, 8 Mar 2024 02:03:04 -0800\r\n"
            b"DKIM-Signature: v=1; a=rsa-sha256; d=a.test;\r\n\th=from:to; bh=abc=; b=def=\r\n"
            b"X-Word: =?utf-8?q?gr=C3=BC=C3=9F?=  two  spaces\r\n")
RECEIVED_MAIL = (RECEIVED + b"From: a@a.test\r\nTo: b@b.test\r\nSubject: s\r\nDate: Fri, 8 Mar 2024 11:02:52 +0100\r\n"
                 b"\r\nbody\r\n")


@pytest.mark.parametrize("embedded", [False, True])
def test_transport_fields_come_back_as_they_were_read(no_handle_leak, embedded):
    mail = e.MailMessage.load(io.BytesIO(RECEIVED_MAIL))
    if embedded:  # a forwarded message is converted as a message of its own
        outer = e.MailMessage("c@c.test", "d@d.test", "Fwd: s", "see attached")
        outer.attachments.append(e.Attachment(io.BytesIO(RECEIVED_MAIL), "s.eml", "message/rfc822"))
        mail = outer
    msg = through_msg(mail)
    inner = msg.attachments[0].object_data.to_mapi_message() if embedded else msg
    assert RECEIVED.decode() in inner.transport_message_headers  # folded and encoded as the file had them
    back = saved(msg.to_mail_message(mapi.MailConversionOptions()))
    assert RECEIVED in back
    read = oracle(back)
    if embedded:
        (part,) = read.iter_attachments()
        read = part.get_content()
    assert read["X-Word"] == "grüß  two  spaces"
    del mail, msg, inner


@pytest.mark.parametrize("head,arrived", [
    (RECEIVED_MAIL, datetime.datetime(2024, 3, 8, 10, 3, 4, tzinfo=datetime.timezone.utc)),
    (RECEIVED_MAIL.replace(b"Received:", b"X-Was-Received:"), datetime.datetime(2024, 3, 8, 10, 2, 52,
                                                                                tzinfo=datetime.timezone.utc)),
])
def test_the_delivery_time_is_the_arrival_of_the_top_received_field(no_handle_leak, head, arrived):
    msg = mapi.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(head)))
    assert msg.delivery_time == arrived
    assert msg.client_submit_time == datetime.datetime(2024, 3, 8, 10, 2, 52, tzinfo=datetime.timezone.utc)
    del msg


# (transport headers as a store holds them, the fields a mail shows): only field lines are fields,
# and text that a writer would not put so (other than ASCII, or a line too long) is written anew.
@pytest.mark.parametrize("text,want", [
    ("A banner line of a store\r\nX-A: 1\r\n", [("X-A", "1")]),
    ("X-A: 1\r\n\r\nX-B: two\r\n\twords\r\n", [("X-A", "1"), ("X-B", "two\twords")]),
    ("X-U: grüß und mehr\r\n", [("X-U", "grüß und mehr")]),
    ("X-C: " + "w " * 700 + "\r\n", [("X-C", ("w " * 700).strip())]),
])
def test_transport_headers_of_any_form_convert_to_fields_a_file_can_hold(no_handle_leak, text, want):
    msg = mapi.MapiMessage("a@x.test", "b@x.test", "s", "b")
    msg.set_string_property_value(0x007D001F, text)
    data = saved(msg.to_mail_message(mapi.MailConversionOptions()))
    assert [(k, " ".join(v.split()) if len(v) > 998 else v) for k, v in oracle(data).items() if k.startswith("X-")] == want
    assert data.isascii() and max(len(line) for line in data.split(b"\r\n")) <= 998
    del msg


def recipients_of(msg):
    return [(r.email_address, r.recipient_type) for r in msg.recipients]


RECIPIENT_PATHS = {
    "to_mail_message and back": lambda mail: mapi.MapiMessage.from_mail_message(mail),
    "a copy of the mail": lambda mail: mapi.MapiMessage.from_mail_message(mail.clone()),
    "the mail's MSG file": lambda mail: mapi.MapiMessage.load(
        io.BytesIO(saved(mail, e.SaveOptions.default_msg_unicode))),
    "twice through a mail": lambda mail: mapi.MapiMessage.from_mail_message(
        mapi.MapiMessage.from_mail_message(mail).to_mail_message(mapi.MailConversionOptions())),
}


@pytest.mark.parametrize("path", RECIPIENT_PATHS)
def test_recipients_of_mixed_types_keep_their_order_through_a_mail(path, no_handle_leak):
    """A mail holds its recipients field by field; the order a MAPI message gave them across the fields
    comes back with the mail while each field holds as many, and the mail's file is as before."""
    T = mapi.MapiRecipientType
    msg = mapi.MapiMessage("a@example.test", "t1@example.test", "Mixed", "body")
    for address, kind in [("c1@example.test", T.CC), ("t2@example.test", T.TO), ("b1@example.test", T.BCC),
                          ("c2@example.test", T.CC)]:
        msg.recipients.add(address, address[:2], kind)
    mail = msg.to_mail_message(mapi.MailConversionOptions())
    fields = {k: oracle(saved(mail)).get_all(k) for k in ("To", "Cc")}
    got = recipients_of(RECIPIENT_PATHS[path](mail))
    assert got == recipients_of(msg)
    assert fields == {"To": ["t1@example.test, t2 <t2@example.test>"],
                      "Cc": ["c1 <c1@example.test>, c2 <c2@example.test>"]}
    # A field edited to hold another number of recipients: the fields in their order.
    mail.cc.append(e.MailAddress("c3@example.test"))
    assert [a for a, _ in recipients_of(mapi.MapiMessage.from_mail_message(mail))] == [
        "t1@example.test", "t2@example.test", "c1@example.test", "c2@example.test", "c3@example.test",
        "b1@example.test"]
    del msg, mail
