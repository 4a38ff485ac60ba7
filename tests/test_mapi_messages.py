"""MAPI messages over the property store: MailMessage to MapiMessage and back, saved to and loaded
from the stand-in's container file by path, stream and reader; the set_property and
set_body_content groups routed to their delegates; damaged or foreign containers refused."""
import datetime
import gc
import hashlib
import io
import struct
import uuid

import pytest

import orvane.email as e
from bounded_child import run_bounded
from orvane.email import mapi

SUBJECT_TAG = 0x0037001F
MEMO = b"%PDF-1.4 quarterly figures \x00\x01\xfe\xff" * 20
NOTE = "Minutes of the meeting\r\nsecond line\r\n"


def attachment_bytes(a):
    out = io.BytesIO()
    a.save(out)
    return out.getvalue()


def inner_mail():
    m = e.MailMessage("Dora <dora@example.test>", "ann@example.test", "Forwarded plan", "The plan itself.")
    data = io.BytesIO()
    m.save(data)
    return data.getvalue()


def full_mail():
    """A mail with every field the conversion carries: addresses of each kind, both bodies, files."""
    m = e.MailMessage("Ann Archer <ann@example.test>", "bob@example.test", "Quarterly figures", "Plain body.")
    m.to.append(e.MailAddress("cleo@example.test", "Cleo"))
    m.cc.append(e.MailAddress("dan@example.test", "Dan Dole"))
    m.bcc.append(e.MailAddress("eve@example.test"))
    m.reply_to_list.append(e.MailAddress("desk@example.test", "Desk"))
    m.html_body = "<p>HTML <b>body</b>.</p>"
    m.date = datetime.datetime(2024, 5, 17, 9, 30)
    m.message_id = "<figures.17@example.test>"
    m.priority = e.MailPriority.HIGH
    m.sensitivity = e.MailSensitivity.PRIVATE
    m.sender = e.MailAddress("desk@example.test", "Front desk")
    m.attachments.append(e.Attachment(io.BytesIO(MEMO), "figures.pdf", "application/pdf"))
    m.attachments.append(e.Attachment(io.BytesIO(NOTE.encode()), "minutes.txt", "text/plain"))
    m.attachments.append(e.Attachment(io.BytesIO(inner_mail()), "plan.eml", "message/rfc822"))
    return m


def addresses(col):
    return [(a.address, a.display_name) for a in col]


def summary(m):
    """What a round trip must keep, as plain values."""
    files = [(a.name, a.content_type.media_type) for a in m.attachments]
    contents = [attachment_bytes(a) for a in m.attachments if a.content_type.media_type != "message/rfc822"]
    inner = [e.MailMessage.load(io.BytesIO(attachment_bytes(a))) for a in m.attachments
             if a.content_type.media_type == "message/rfc822"]
    return {
        "subject": m.subject, "body": m.body.rstrip("\r\n"), "html": m.html_body, "html?": m.is_body_html,
        "from": (m.from_address.address, m.from_address.display_name),
        "to": addresses(m.to), "cc": addresses(m.cc), "bcc": addresses(m.bcc), "reply": addresses(m.reply_to_list),
        "sender": (m.sender.address, m.sender.display_name) if m.sender else None,
        "date": m.date, "id": m.message_id, "priority": m.priority, "sensitivity": m.sensitivity,
        "files": files, "contents": contents,
        "inner": [(x.subject, x.body.rstrip("\r\n"), x.from_address.address) for x in inner],
    }


def save_path(msg, tmp_path):
    path = tmp_path / "m.msg"
    msg.save(str(path))
    return mapi.MapiMessage.load(str(path))


def save_stream(msg, tmp_path):
    data = io.BytesIO()
    msg.save(data)
    data.seek(0)
    return mapi.MapiMessage.load(data)


def save_reader(msg, tmp_path):
    data = io.BytesIO()
    msg.save(data)
    with mapi.MapiMessageReader(data) as reader:
        return reader.read_message()


def save_clone(msg, tmp_path):
    return msg.clone()


@pytest.mark.parametrize("keep", [save_path, save_stream, save_reader, save_clone])
def test_a_mail_converts_saves_loads_and_converts_back_unchanged(tmp_path, no_handle_leak, keep):
    mail = full_mail()
    want = summary(mail)
    msg = mapi.MapiMessage.from_mail_message(mail)
    loaded = keep(msg, tmp_path)
    assert type(loaded) is mapi.MapiMessage
    back = loaded.to_mail_message(mapi.MailConversionOptions())
    assert summary(back) == want
    del mail, msg, loaded, back


def test_the_message_shows_what_the_mail_held(no_handle_leak):
    msg = mapi.MapiMessage.from_mail_message(full_mail())
    assert (msg.subject, msg.body, msg.body_html) == ("Quarterly figures", "Plain body.", "<p>HTML <b>body</b>.</p>")
    assert (msg.sender_name, msg.sender_email_address, msg.sender_address_type) == ("Front desk", "desk@example.test", "SMTP")
    assert (msg.sent_representing_name, msg.sent_representing_smtp_address) == ("Ann Archer", "ann@example.test")
    assert (msg.display_to, msg.display_cc, msg.display_bcc) == ("bob@example.test; Cleo", "Dan Dole", "eve@example.test")
    kinds = [(r.email_address, r.recipient_type) for r in msg.recipients]
    assert kinds == [("bob@example.test", mapi.MapiRecipientType.TO), ("cleo@example.test", mapi.MapiRecipientType.TO),
                     ("dan@example.test", mapi.MapiRecipientType.CC), ("eve@example.test", mapi.MapiRecipientType.BCC)]
    assert msg.internet_message_id == "<figures.17@example.test>"
    assert msg.client_submit_time == datetime.datetime(2024, 5, 17, 9, 30)
    assert msg.message_class == "IPM.Note" and msg.supported_type == mapi.MapiItemType.MESSAGE
    assert msg.flags & mapi.MapiMessageFlags.HASATTACH
    names = [(a.display_name, a.mime_tag, a.extension) for a in msg.attachments]
    assert names[:2] == [("figures.pdf", "application/pdf", ".pdf"), ("minutes.txt", "text/plain", ".txt")]
    pdf, embedded = msg.attachments[0], msg.attachments[2]
    assert bytes(pdf.binary_data) == MEMO and bytes(pdf.content) == MEMO
    assert embedded.display_name == "plan.eml" and embedded.binary_data is None
    assert mapi.MapiMessage.load(io.BytesIO(bytes(embedded.content))).subject == "Forwarded plan"
    assert "Subject: Quarterly figures" in msg.transport_message_headers
    assert msg.headers.get("Subject") == "Quarterly figures"
    del msg, pdf, embedded


F = mapi.MapiMessageFlags
DATED = b"From: ann@example.test\r\nTo: bob@example.test\r\nSubject: s\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n\r\nb\r\n"


@pytest.mark.parametrize("draft", [False, True], ids=["sent", "draft"])
@pytest.mark.parametrize("make,dated", [
    (lambda: e.MailMessage("ann@example.test", "bob@example.test", "s", "b"), False),
    (lambda: e.MailMessage.load(io.BytesIO(DATED)), True),
], ids=["new", "loaded"])
def test_a_draft_is_an_unsent_mapi_message_both_ways(tmp_path, no_handle_leak, make, dated, draft):
    """A mail's draft state is MAPI's unsent flag (MSGFLAG_UNSENT), through the conversion, an MSG file
    and a storage; a dated mail was sent or received, and is read."""
    m = make()
    m.is_draft = draft
    want = (F.UNSENT if draft else F.ZERO) | (F.READ if dated else F.ZERO)
    msg = mapi.MapiMessage.from_mail_message(m)
    assert msg.flags & (F.UNSENT | F.READ) == want
    data = io.BytesIO()
    m.save(data, e.SaveOptions.default_msg_unicode)
    from_file = mapi.MapiMessage.load(io.BytesIO(data.getvalue()))
    assert from_file.flags & (F.UNSENT | F.READ) == want
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(tmp_path / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        stored = s.extract_message(s.root_folder.add_sub_folder("Drafts").add_message(msg))
    assert stored.flags & (F.UNSENT | F.READ) == want
    for back in (msg, from_file, stored):
        assert back.to_mail_message(mapi.MailConversionOptions()).is_draft is draft
    assert e.MailMessage.load(io.BytesIO(data.getvalue()), e.MsgLoadOptions()).is_draft is draft
    del msg, from_file, stored, back


@pytest.mark.parametrize("flags,draft", [(F.UNSENT, True), (F.READ | F.UNSENT, True), (F.READ, False), (F.ZERO, False)])
def test_a_mapi_message_not_yet_sent_converts_to_a_draft(no_handle_leak, flags, draft):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "s", "b")
    msg.set_message_flags(flags)
    assert msg.to_mail_message(mapi.MailConversionOptions()).is_draft is draft
    del msg


def test_a_new_message_holds_what_its_constructor_was_given(tmp_path, no_handle_leak):
    msg = mapi.MapiMessage("Ann <ann@example.test>", "bob@example.test; Cleo <cleo@example.test>", "Hi", "Text",
                           mapi.OutlookMessageFormat.ASCII)
    assert (msg.subject, msg.body, msg.sender_name) == ("Hi", "Text", "Ann")
    assert [(r.display_name, r.email_address) for r in msg.recipients] == [("", "bob@example.test"),
                                                                          ("Cleo", "cleo@example.test")]
    assert msg.message_format == mapi.OutlookMessageFormat.ASCII
    assert mapi.MapiMessage().message_format == mapi.OutlookMessageFormat.UNICODE
    assert msg.flags == mapi.MapiMessageFlags.UNSENT
    msg.set_message_flags(mapi.MapiMessageFlags.READ | mapi.MapiMessageFlags.FROMME)
    msg.subject = "RE: Hi"
    msg.categories = ["Work", "Figures"]
    msg.companies = ("Orvane",)
    msg.mileage, msg.billing = "42 km", "project 7"
    msg.add_custom_property(mapi.MapiPropertyType.UNICODE, "blue".encode("utf-16-le"), "Colour")
    msg.read_receipt_requested = True
    path = tmp_path / "t.msg"
    msg.save(str(path))
    back = mapi.MapiMessage.load(str(path))
    assert (back.subject, back.subject_prefix, back.normalized_subject) == ("RE: Hi", "RE: ", "Hi")
    assert back.flags == mapi.MapiMessageFlags.READ | mapi.MapiMessageFlags.FROMME
    assert list(back.categories) == ["Work", "Figures"] and list(back.companies) == ["Orvane"]
    assert (back.mileage, back.billing, back.read_receipt_requested) == ("42 km", "project 7", True)
    assert back.message_format == mapi.OutlookMessageFormat.ASCII
    custom = list(back.get_custom_properties())
    assert [p.get_string() for p in custom] == ["blue"]
    assert back.named_properties.count == 5  # categories, companies, mileage, billing and the custom one
    # The mapping came back with the file: the same names give the same tags, new ones new tags.
    back.categories = ["Other"]
    assert back.named_properties.count == 5
    del msg, back, custom


@pytest.mark.parametrize("data", ["v".encode("utf-16-le") + b"\0\0", "v".encode("utf-16-le")])
def test_a_custom_property_keeps_its_name_and_its_text_ends_before_the_nul(no_handle_leak, tmp_path, data):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Custom", "")
    msg.add_custom_property(mapi.MapiPropertyType.UNICODE, data, "MyCustomProp")
    for m in (msg, save_path(msg, tmp_path)):
        (p,) = list(m.get_custom_properties().values)
        assert (p.name, p.is_named, p.get_string()) == ("MyCustomProp", True, "v")
        (p,) = list(m.named_properties.values)
        assert (p.name, p.is_named, p.get_string()) == ("MyCustomProp", True, "v")
        assert m.get_property(mapi.PidNamePropertyDescriptor(
            "MyCustomProp", mapi.PropertyDataType.STRING, mapi.KnownPropertySets.PUBLIC_STRINGS)).get_string() == "v"
    del msg, m, p


@pytest.mark.parametrize("content_type,text", [
    (mapi.BodyContentType.PLAIN_TEXT, "just text"),
    (mapi.BodyContentType.HTML, "<p>just <i>text</i></p>"),
    (mapi.BodyContentType.RTF, r"{\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 just text\par second}"),
])
def test_bodies_follow_the_one_that_is_set(tmp_path, no_handle_leak, content_type, text):
    msg = mapi.MapiMessage()
    msg.set_body_content(text, content_type)
    back = save_path(msg, tmp_path)
    assert back.body_type == content_type
    assert back.body.startswith("just text")
    if content_type == mapi.BodyContentType.HTML:
        assert back.body_html == text
    if content_type == mapi.BodyContentType.RTF:
        assert back.body_rtf == text and back.body == "just text\r\nsecond"
    del msg, back


def stored(msg, tmp_path):
    with e.storage.pst.PersonalStorage.create(str(tmp_path / "d.pst"), e.storage.pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_message(msg)


# Each way a message is saved, converted or copied.
AFTER_ITS_WITH_BLOCK = {
    "save": lambda msg, tmp_path: msg.save(io.BytesIO()),
    "save as EML": lambda msg, tmp_path: msg.save(io.BytesIO(), e.SaveOptions.default_eml),
    "save to a path": lambda msg, tmp_path: msg.save(str(tmp_path / "d.msg")),
    "save as TNEF": lambda msg, tmp_path: msg.save_as_tnef(io.BytesIO()),
    "save as template": lambda msg, tmp_path: msg.save_as_template(io.BytesIO()),
    "to_mail_message": lambda msg, tmp_path: msg.to_mail_message(mapi.MailConversionOptions()),
    "to_mapi_message_item": lambda msg, tmp_path: msg.to_mapi_message_item(),
    "check_bounced": lambda msg, tmp_path: msg.check_bounced(),
    "clone": lambda msg, tmp_path: msg.clone(),
    "remove_signature": lambda msg, tmp_path: msg.remove_signature(),
    "a storage's add": stored,
}


@pytest.mark.parametrize("use", AFTER_ITS_WITH_BLOCK)
def test_a_message_used_after_its_with_block_says_it_was_disposed(tmp_path, no_handle_leak, use):
    (tmp_path / "in").mkdir()
    (tmp_path / "out").mkdir()
    with mapi.MapiMessage("ann@example.test", "bob@example.test", "s", "b") as msg:
        AFTER_ITS_WITH_BLOCK[use](msg, tmp_path / "in")  # within it, every use works
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ObjectDisposedException\): The MAPI message was "
                                           r"disposed \(its with block was left\): it is neither saved nor converted"):
        AFTER_ITS_WITH_BLOCK[use](msg, tmp_path / "out")
    assert not (tmp_path / "out" / "d.msg").exists()
    assert msg.subject == "s"  # its properties still read
    del msg


# ---- routing -------------------------------------------------------------------------------------

def descriptor():
    return mapi.PidTagPropertyDescriptor(SUBJECT_TAG)


def prop():
    return mapi.MapiProperty(SUBJECT_TAG, "routed".encode("utf-16-le"))


# (make the object, arguments, keywords, the delegate reached or the TypeError's messages)
ROUTES = [
    ("message", lambda: (descriptor(), "x"), {}, "MapiMessageItemBase::call_000_SetProperty"),
    ("message", lambda: (prop(),), {}, "MapiPropertyContainer::call_001_SetProperty"),
    ("message", lambda: (), {"value": prop()}, "MapiPropertyContainer::call_001_SetProperty"),
    ("message", lambda: (None, None), {}, "MapiMessageItemBase::call_000_SetProperty"),
    ("message", lambda: (None,), {}, "MapiPropertyContainer::call_001_SetProperty"),
    ("message", lambda: (1, 2), {}, ["can't build PropertyDescriptor value from 'int'",
                                     "function takes at most 1 argument (2 given)"]),
    ("attachment", lambda: (prop(),), {}, "MapiAttachment::call_000_SetProperty"),
    ("attachment", lambda: (descriptor(), 5), {}, "MapiAttachment::call_001_SetProperty"),
    ("recipient", lambda: (prop(),), {}, "MapiPropertyContainer::call_001_SetProperty"),
    ("recipient", lambda: (descriptor(), "x"), {}, "MapiPropertyContainer::call_000_SetProperty"),
]


def target(kind):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "s", "b")
    msg.attachments.add("a.bin", b"data")
    return {"message": lambda: msg, "attachment": lambda: msg.attachments[0],
            "recipient": lambda: msg.recipients[0]}[kind]()


@pytest.mark.parametrize("kind,args,kwargs,reached", ROUTES)
def test_set_property_routes_through_its_own_overload_then_the_shared_attempt(hooks, no_handle_leak, kind, args,
                                                                              kwargs, reached):
    obj = target(kind)
    hooks.read()
    values = args()
    try:
        obj.set_property(*values, **kwargs)
    except RuntimeError:
        pass  # a null descriptor or property: .NET refuses, after the delegate was reached
    except TypeError as error:
        assert error.args == (reached,)
        assert [x for x in hooks.members() if "SetProperty" in x] == []
        return
    calls = [x.partition("(")[0] for x in hooks.members() if "SetProperty" in x]
    assert calls == [reached]
    given = kwargs.get("value", values[-1] if values else None)
    if given is not None and not isinstance(given, int):
        assert obj.get_property_string(SUBJECT_TAG) == ("x" if given == "x" else "routed")
    del obj, values, given


@pytest.mark.parametrize("args,reached", [
    (("<p>x</p>", mapi.BodyContentType.HTML), "MapiMessageItemBase::call_000_SetBodyContent"),
    (("<p>x</p>", mapi.BodyContentType.HTML, True), "MapiMessageItemBase::call_001_SetBodyContent"),
])
def test_set_body_content_shares_its_second_overload(hooks, no_handle_leak, args, reached):
    msg = mapi.MapiMessage()
    hooks.read()
    msg.set_body_content(*args)
    assert [x.partition("(")[0] for x in hooks.members()] == [reached]
    assert msg.body_type == mapi.BodyContentType.HTML
    del msg


def test_set_body_content_lists_both_refusals(no_handle_leak):
    msg = mapi.MapiMessage()
    with pytest.raises(TypeError) as info:
        msg.set_body_content("x", 1)
    messages = info.value.args[0]
    assert len(messages) == 2 and messages[0] == "can't build BodyContentType value from 'int'"
    del msg, info


def test_the_message_is_reached_as_its_interface_and_its_base(no_handle_leak):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Subject", "Body")
    item = msg.to_mapi_message_item()
    assert type(item) is mapi.MapiMessage and item == msg
    assert isinstance(msg, mapi.MapiMessageItemBase) and isinstance(msg, mapi.MapiPropertyContainer)
    for cls in (mapi.MapiMessageItemBase, mapi.IMapiMessageItem, mapi.MapiAttachment, mapi.MapiRecipient):
        with pytest.raises(TypeError, match="type has no available constructor"):
            cls()
    with msg as same:
        assert same is msg
    del msg, item


# ---- the container -------------------------------------------------------------------------------

def saved():
    data = io.BytesIO()
    mapi.MapiMessage("ann@example.test", "bob@example.test", "s", "b").save(data)
    return bytearray(data.getvalue())


def flipped(at):
    def damage(d):
        d[at] ^= 0x40
        return d
    return damage


def container(payload, version=1):
    """A container whose checksum is right over content that may not be."""
    head = b"\x89OVBAG\r\n" + struct.pack("<HHq", version, 0, len(payload))
    return bytearray(head + payload + hashlib.sha256(payload).digest())


def bag(kind, *rest):
    return bytes([len(kind)]) + kind.encode() + b"".join(rest)


def mapped(*mappings):
    """A message bag of no properties whose named-property map is given as (long id, tag) pairs of one set."""
    pairs = b"".join(uuid.UUID(int=1).bytes_le + b"\x00" + struct.pack("<qq", lid, tag) for lid, tag in mappings)
    return bag("message", struct.pack("<ii", 0, len(mappings)), pairs, struct.pack("<i", 0))


DAMAGE = [
    ("a mail file", lambda d: bytearray(b"From: ann@example.test\r\nSubject: x\r\n\r\nbody\r\n"),
     "not a message container of this library: the data lacks its signature"),
    ("nothing", lambda d: bytearray(), "not a message container of this library: the data lacks its signature"),
    ("the signature only", lambda d: d[:8], "damaged message container: it ends inside its header"),
    ("cut short", lambda d: d[:-40], "damaged message container: it ends before its content does"),
    ("a changed byte", flipped(60), "damaged message container: its checksum does not match its content"),
    ("a changed checksum", flipped(-1), "damaged message container: its checksum does not match its content"),
    ("a newer version", lambda d: d[:8] + bytearray(b"\x09\x00") + d[10:],
     "message container version 9 is not one this library reads (it reads versions 1, 2 and 3)"),
    ("a count beyond the data", lambda d: container(bag("message", struct.pack("<i", 1_000_000))),
     "damaged message container: a count of 1000000 does not fit the data"),
    ("a value of no kind", lambda d: container(bag("message", struct.pack("<iqB", 1, 0x0037001F, 99))),
     "damaged message container: a value of unknown kind 99"),
    ("a store of another tree", lambda d: container(bag("folder", struct.pack("<iii", 0, 0, 0))),
     "the message container holds a folder, not a message"),
    ("data after the content", lambda d: container(bag("message", struct.pack("<iii", 0, 0, 0)) + b"\0"),
     "damaged message container: data follows its content"),
    ("a named id mapped twice", lambda d: container(mapped((0, 0x80000003), (1, 0x8000001F))),
     "damaged message container: the property id 0x8000 is mapped to {00000000-0000-0000-0000-000000000001} 0x0000 "
     "already"),
    ("a named key mapped to two ids", lambda d: container(mapped((0, 0x80000003), (0, 0x80010003))),
     "damaged message container: {00000000-0000-0000-0000-000000000001} 0x0000 is mapped to the property id 0x8000 "
     "already"),
    ("a named key mapped to no named id", lambda d: container(mapped((0, 0x00370003))),
     "damaged message container: 0x00370003 is no named property tag (its id is below 0x8000 or above 0xFFFE)"),
]


@pytest.mark.parametrize("case,damage,message", DAMAGE, ids=[c[0] for c in DAMAGE])
def test_a_foreign_or_damaged_container_is_refused_clearly(tmp_path, no_handle_leak, case, damage, message):
    data = bytes(damage(saved()))
    path = tmp_path / "x.msg"
    path.write_bytes(data)
    for load in (lambda: mapi.MapiMessage.load(str(path)), lambda: mapi.MapiMessage.load(io.BytesIO(data)),
                 lambda: mapi.MapiMessageReader(str(path)).read_message()):
        with pytest.raises(RuntimeError) as info:
            load()
        assert info.value.args[0] == f"Proxy error(System.IO.InvalidDataException): {message}"
    assert mapi.MapiMessage.is_msg_format(io.BytesIO(data)) is data.startswith(bytes(saved()[:8]))
    del info


def test_a_template_and_a_message_file_tell_themselves_apart(tmp_path, no_handle_leak):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Weekly", "Body")
    msg.save_as_template(str(tmp_path / "t.oft"))
    msg.save(str(tmp_path / "m.msg"), e.SaveOptions.default_oft)
    msg.save(str(tmp_path / "u.msg"), e.SaveOptions.default_msg_unicode)
    assert mapi.MapiMessage.load(str(tmp_path / "t.oft")).is_template
    assert mapi.MapiMessage.load(str(tmp_path / "m.msg")).is_template
    assert not mapi.MapiMessage.load(str(tmp_path / "u.msg")).is_template
    assert mapi.MapiMessage.is_msg_format(str(tmp_path / "t.oft"))
    del msg


@pytest.mark.parametrize("options", ["default_eml", "default_mhtml", "default_html"])
def test_mime_formats_are_written_through_the_mail_message(tmp_path, no_handle_leak, options):
    msg = mapi.MapiMessage.from_mail_message(full_mail())
    path = tmp_path / "m.out"
    msg.save(str(path), getattr(e.SaveOptions, options))
    data = path.read_bytes()
    assert not mapi.MapiMessage.is_msg_format(str(path))
    assert (b"<p>HTML <b>body</b>.</p>" if options == "default_html" else b"Quarterly figures") in data
    if options == "default_eml":
        assert e.MailMessage.load(str(path)).subject == "Quarterly figures"
    del msg


@pytest.mark.parametrize("make,again,check", [
    (mapi.MapiMessage, ("ann@example.test", "bob@example.test", "again", "b"), lambda x: x.subject == "again"),
    (mapi.MapiAttachmentCollection, (None,), lambda x: len(x) == 0),
    (mapi.MapiRecipientCollection, (), lambda x: len(x) == 0),
    (mapi.MapiConversionOptions, (mapi.OutlookMessageFormat.ASCII,),
     lambda x: x.format == mapi.OutlookMessageFormat.ASCII),
    (mapi.MailConversionOptions, (), lambda x: x.timeout == 0),
])
def test_a_second_init_releases_the_object_it_replaces(dotnet, no_handle_leak, make, again, check):
    obj = make()
    before = dotnet.live_handles()
    obj.__init__(*again)
    assert dotnet.live_handles() == before
    assert check(obj)
    del obj


# ---- the reader ----------------------------------------------------------------------------------

FILES = {
    "bytes": lambda path: io.BytesIO(path.read_bytes()),
    "buffered": lambda path: open(path, "rb"),
    "raw": lambda path: open(path, "rb", buffering=0),
}


@pytest.mark.parametrize("kind", FILES)
def test_a_reader_reads_its_python_file_after_every_reference_is_gone(tmp_path, no_handle_leak, kind):
    path = tmp_path / "m.msg"
    mapi.MapiMessage.from_mail_message(full_mail()).save(str(path))
    f = FILES[kind](path)
    reader = mapi.MapiMessageReader(f)
    del f
    gc.collect()
    msg = reader.read_message()
    assert (msg.subject, len(msg.recipients)) == ("Quarterly figures", 4)
    files = reader.read_attachments()
    assert type(files) is mapi.MapiAttachmentCollection
    assert [a.display_name for a in files] == ["figures.pdf", "minutes.txt", "plan.eml"]
    assert reader.read_message().subject == "Quarterly figures"  # read again from the start
    reader.__exit__(None, None, None)
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ObjectDisposedException\)"):
        reader.read_message()
    del reader, msg, files


def test_a_reader_of_another_file_refuses_it_when_asked(no_handle_leak):
    reader = mapi.MapiMessageReader(io.BytesIO(b"not a message"))  # the file is read when asked
    with pytest.raises(RuntimeError, match="lacks its signature"):
        reader.read_attachments()
    del reader


def test_properties_take_their_kinds_and_refuse_others(no_handle_leak):
    msg = mapi.MapiMessage()
    msg.categories = ["a", "b"]
    assert type(msg.categories).__name__ == "_ArrayWrapper_CBE911FC" and list(msg.categories) == ["a", "b"]
    msg.companies = ("x", "y")  # any sequence with a length, but a lone str
    assert list(msg.companies) == ["x", "y"]
    msg.companies = None
    assert msg.companies is None
    for name, value, message in [
        ("categories", 5, "can't build Array value from 'int'"),
        ("categories", "ab", "can't build Array value from 'str'"),
        ("client_submit_time", "today", "can't build DateTime from 'str'"),
        ("read_receipt_requested", 1, "can't build bool from 'int'"),
        ("headers", "Subject: x", "can't build HeaderCollection value from 'str'"),
    ]:
        with pytest.raises(TypeError, match=message.replace("(", r"\(")):
            setattr(msg, name, value)
    with pytest.raises(TypeError):
        del msg.subject
    headers = e.mime.HeaderCollection()
    headers.add("X-Route", "one")
    headers.add("Subject", "Set by headers")
    msg.headers = headers
    assert msg.transport_message_headers == "X-Route: one\r\nSubject: Set by headers\r\n"
    assert [msg.headers.get_key(i) for i in range(2)] == ["X-Route", "Subject"]
    msg.headers = None
    assert msg.transport_message_headers is None and len(msg.headers) == 0
    msg.recipients.append(None)  # a list may hold an empty place; a file cannot
    with pytest.raises(RuntimeError, match=r"recipient 0 of the item is empty \(None\)"):
        msg.save(io.BytesIO())
    msg.recipients.clear()
    when = datetime.datetime(2024, 1, 2, 3, 4, 5)
    msg.client_submit_time = when
    assert msg.client_submit_time == when and msg.delivery_time == datetime.datetime.min
    del msg, headers


def test_the_extractor_offers_its_type_alone(no_handle_leak):
    x = mapi.InlineAttachmentExtractor
    with pytest.raises(TypeError, match="type has no available constructor"):
        x()
    msg = mapi.MapiMessage()
    assert x._is_assignable(msg) is False
    assert tuple(x._cast_to(msg)) == (0, None)
    assert "InlineAttachmentExtractor" in str(x._type_of())
    del msg


def test_named_property_mappings_travel_with_each_part(tmp_path, no_handle_leak):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Named", "Body")
    msg.attachments.add("a.bin", b"data")
    parts = [msg, msg.attachments[0], msg.recipients[0]]
    tags = []
    for i, part in enumerate(parts):
        tag = part.properties.get_tag_from_named_property(f"Label{i}") | 0x001F
        part.set_property(mapi.MapiProperty(tag, f"value {i}".encode("utf-16-le")))
        tags.append(tag)
    back = save_path(msg, tmp_path)
    again = [back, back.attachments[0], back.recipients[0]]
    for i, (part, tag) in enumerate(zip(again, tags)):
        assert part.properties.get_tag_from_named_property(f"Label{i}") | 0x001F == tag
        assert part.get_property_string(tag) == f"value {i}"
        new = part.properties.get_tag_from_named_property("Another")
        assert new >> 16 > tag >> 16  # a new name takes an id after those read back
    generated = msg.properties.generate_named_property_tag(mapi.PropertyDataType.STRING)
    msg.set_property(mapi.MapiProperty(generated, "kept".encode("utf-16-le")))
    back = save_path(msg, tmp_path)
    assert back.properties.generate_named_property_tag(mapi.PropertyDataType.STRING) != generated
    assert back.get_property_string(generated) == "kept"
    del msg, parts, back, again, part


def test_embedded_messages_nest_and_a_tree_too_deep_is_refused(tmp_path, no_handle_leak):
    inner = mapi.MapiMessage("ann@example.test", "bob@example.test", "level 0", "")
    for level in range(1, 4):
        outer = mapi.MapiMessage("ann@example.test", "bob@example.test", f"level {level}", "")
        outer.attachments.add(f"level {level - 1}", inner)
        inner = outer
    back = save_stream(inner, tmp_path)
    subjects = []
    while True:
        subjects.append(back.subject)
        if not len(back.attachments):
            break
        back = mapi.MapiMessage.load(io.BytesIO(bytes(back.attachments[0].content)))
    assert subjects == ["level 3", "level 2", "level 1", "level 0"]
    for level in range(4, 80):
        outer = mapi.MapiMessage()
        outer.attachments.add("deeper", inner)
        inner = outer
    with pytest.raises(RuntimeError, match="the items nest deeper than 64 levels"):
        inner.save(io.BytesIO())
    del inner, outer, back


EMBEDDING = """
import io, orvane.email as e
mp, pst = e.mapi, e.storage.pst

def tree(m):  # the subjects down the embedded messages of a saved MAPI message
    return [m.subject] + [tree(mp.MapiMessage.load(io.BytesIO(bytes(a.content)))) for a in m.attachments]

def mail_tree(m):
    subs = []
    for a in m.attachments:
        data = io.BytesIO()
        a.save(data)
        subs.append(mail_tree(e.MailMessage.load(io.BytesIO(data.getvalue()))))
    return [m.subject] + subs

def save(m):
    data = io.BytesIO()
    m.save(data)
    return tree(mp.MapiMessage.load(io.BytesIO(data.getvalue())))

def add_message(m):
    s = pst.PersonalStorage.create(io.BytesIO(), pst.FileFormatVersion.UNICODE, True)
    return tree(s.extract_message(s.root_folder.add_sub_folder("In").add_message(m)))

OPS = {"save": save, "clone": lambda m: tree(m.clone()),
       "to_mail_message": lambda m: mail_tree(m.to_mail_message(mp.MailConversionOptions())),
       "add_message": add_message}

a = mp.MapiMessage("ann@example.test", "bob@example.test", "a", "")
b = mp.MapiMessage("ann@example.test", "bob@example.test", "b", "")
try:
    exec(%r)
    print("RESULT", OPS[%r](a))
except RuntimeError as x:
    print("REFUSED", x)
"""

SELF = "a.attachments.add('self.msg', a)"
MUTUAL = "a.attachments.add('b.msg', b); b.attachments.add('a.msg', a); a = b"
LATER = "a.attachments.add('b.msg', b); b.subject = 'changed'; b.attachments.add('x.bin', b'x')"
# The message inside an attachment, reached and given that attachment: a cycle made by hand.
SHARED = ("a.attachments.add('b.msg', b); inner = a.attachments[0].object_data.to_mapi_message(); "
          "inner.attachments.append(a.attachments[0])")
# Copies that nest deeper than any real message, and a mail that does.
DEEP = "for i in range(120): b = mp.MapiMessage(); b.attachments.add('x', a); a = b"
DEEP_MAIL = """
raw = b"Subject: 0\\r\\n\\r\\nx\\r\\n"
for i in range(1, 150):
    raw = (b"Subject: %d\\r\\nContent-Type: multipart/mixed; boundary=b%d\\r\\n\\r\\n--b%d\\r\\n"
           b"Content-Type: message/rfc822\\r\\n\\r\\n" % (i, i, i) + raw + b"\\r\\n--b%d--\\r\\n" % i)
a = mp.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(raw)))
"""

EMBEDDINGS = [  # how the message is made -> what each operation gives
    (SELF, "RESULT", "['a', ['a']]"),
    (MUTUAL, "RESULT", "['b', ['a', ['b']]]"),
    (LATER, "RESULT", "['a', ['b']]"),
    (SHARED, "REFUSED", "a message embeds itself (one of its attachments holds it)"),
    (DEEP, "REFUSED", "embedded messages nest deeper than 100 levels"),
    (DEEP_MAIL, "REFUSED", "embedded messages nest deeper than 100 levels"),
]


@pytest.mark.parametrize("op", ["save", "clone", "to_mail_message", "add_message"])
@pytest.mark.parametrize("making,outcome,said", EMBEDDINGS, ids=["self", "mutual", "changed-later", "shared", "deep", "deep-mail"])
def test_an_embedded_message_is_a_copy_and_no_walk_of_the_tree_can_crash(op, making, outcome, said):
    run = run_bounded(EMBEDDING % (making, op), seconds=60)
    assert not run.killed_for and not run.crashed and run.returncode == 0, run.describe()
    assert run.stdout.startswith(outcome) and said in run.stdout, run.describe()


def test_adding_an_embedded_message_holds_the_depth_the_other_walks_hold(no_handle_leak):
    """A message nests at most 100 levels of embedded messages: an add one level beyond is refused
    as a conversion and a clone refuse it, and the message stays as it was."""
    inner = mapi.MapiMessage("a@example.test", "b@example.test", "innermost", "")
    for _ in range(100):
        outer = mapi.MapiMessage("a@example.test", "b@example.test", "level", "")
        outer.attachments.add("inner.msg", inner)
        inner = outer
    assert inner.clone().subject == "level"  # 100 levels: a message as deep as may be
    top = mapi.MapiMessage("a@example.test", "b@example.test", "one too many", "")
    with pytest.raises(RuntimeError, match="embedded messages nest deeper than 100 levels"):
        top.attachments.add("inner.msg", inner)
    top.attachments.add("x.bin", b"x")
    with pytest.raises(RuntimeError, match="embedded messages nest deeper than 100 levels"):
        top.attachments.replace(0, "inner.msg", inner)
    assert [a.display_name for a in top.attachments] == ["x.bin"]
    del inner, outer, top


@pytest.mark.parametrize("call, parameter", [
    (lambda: mapi.MapiMessage.from_mail_message(None), "message"),
    (lambda: mapi.MapiMessage("a@example.test", "b@example.test", "s", "").attachments.add("x.bin", None), "msg"),
])
def test_none_for_a_mail_or_a_content_names_what_is_missing(no_handle_leak, call, parameter):
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.ArgumentNullException\): .*None is neither "
                                           rf".*\(Parameter '{parameter}'\)$"):
        call()


# ---- overload order: each form reaches its own delegate ------------------------------------------

@pytest.fixture
def files(tmp_path):
    msg_path, eml_path = tmp_path / "m.msg", tmp_path / "m.eml"
    mapi.MapiMessage("ann@example.test", "bob@example.test", "Routed", "Body").save(str(msg_path))
    e.MailMessage("ann@example.test", "bob@example.test", "Routed", "Body").save(str(eml_path))
    return str(msg_path), str(eml_path), tmp_path


M = mapi.MapiMessage
U = mapi.OutlookMessageFormat.UNICODE


def read(path):
    with open(path, "rb") as f:
        return io.BytesIO(f.read())
FORMS = [  # (owner, call given (message, .msg path, .eml path, folder), delegate)
    ("MapiMessage", lambda m, p, q, d: M(), "ctor_000_MapiMessage"),
    ("MapiMessage", lambda m, p, q, d: M(U), "ctor_001_MapiMessage"),
    ("MapiMessage", lambda m, p, q, d: M("a@example.test", "b@example.test", "s", "b", U), "ctor_002_MapiMessage"),
    ("MapiMessage", lambda m, p, q, d: M("a@example.test", "b@example.test", "s", "b"), "ctor_003_MapiMessage"),
    ("MapiMessage", lambda m, p, q, d: M.load(p), "call_000_Load"),
    ("MapiMessage", lambda m, p, q, d: M.load(read(p)), "call_001_Load"),
    ("MapiMessage", lambda m, p, q, d: M.load(read(p), e.MsgLoadOptions()), "call_002_Load"),
    ("MapiMessage", lambda m, p, q, d: M.load(p, e.MsgLoadOptions()), "call_003_Load"),
    ("MapiMessage", lambda m, p, q, d: M.from_mail_message(q), "call_000_FromMailMessage"),
    ("MapiMessage", lambda m, p, q, d: M.from_mail_message(e.MailMessage()), "call_001_FromMailMessage"),
    ("MapiMessage", lambda m, p, q, d: M.from_mail_message(e.MailMessage(), mapi.MapiConversionOptions()),
     "call_002_FromMailMessage"),
    ("MapiMessage", lambda m, p, q, d: M.load_from_tnef(read(p)), "call_000_LoadFromTnef"),
    ("MapiMessage", lambda m, p, q, d: M.load_from_tnef(p), "call_001_LoadFromTnef"),
    ("MapiMessage", lambda m, p, q, d: M.is_msg_format(p), "call_000_IsMsgFormat"),
    ("MapiMessage", lambda m, p, q, d: M.is_msg_format(io.BytesIO(b"")), "call_001_IsMsgFormat"),
    ("MapiMessage", lambda m, p, q, d: m.add_custom_property(mapi.MapiProperty(0x001F, b"x\0"), "n"),
     "call_000_AddCustomProperty"),
    ("MapiMessage", lambda m, p, q, d: m.add_custom_property(mapi.MapiPropertyType.BINARY, b"x", "n"),
     "call_001_AddCustomProperty"),
    ("MapiMessage", lambda m, p, q, d: m.save(str(d / "a"), e.SaveOptions.default_msg), "call_000_Save"),
    ("MapiMessage", lambda m, p, q, d: m.save(io.BytesIO(), e.SaveOptions.default_eml), "call_001_Save"),
    ("MapiMessage", lambda m, p, q, d: m.save(str(d / "b")), "call_002_Save"),
    ("MapiMessage", lambda m, p, q, d: m.save(io.BytesIO()), "call_003_Save"),
    ("MapiMessage", lambda m, p, q, d: m.save_as_tnef(io.BytesIO()), "call_000_SaveAsTnef"),
    ("MapiMessage", lambda m, p, q, d: m.save_as_tnef(str(d / "c")), "call_001_SaveAsTnef"),
    ("MapiMessage", lambda m, p, q, d: m.save_as_template(str(d / "d")), "call_000_SaveAsTemplate"),
    ("MapiMessage", lambda m, p, q, d: m.save_as_template(io.BytesIO()), "call_001_SaveAsTemplate"),
    ("MapiMessage", lambda m, p, q, d: m.decrypt(), "call_000_Decrypt"),
    ("MapiMessage", lambda m, p, q, d: m.decrypt(b"certificate"), "call_001_Decrypt"),
    ("MapiAttachment", lambda m, p, q, d: m.attachments[0].save(str(d / "e")), "call_000_Save"),
    ("MapiAttachment", lambda m, p, q, d: m.attachments[0].save(io.BytesIO()), "call_001_Save"),
    ("MapiMessageReader", lambda m, p, q, d: mapi.MapiMessageReader(p).read_message(), "call_000_ReadMessage"),
    ("MapiMessageReader", lambda m, p, q, d: mapi.MapiMessageReader(p).read_attachments(), "call_000_ReadAttachments"),
]


@pytest.mark.parametrize("owner,call,delegate", FORMS, ids=[f"{f[0]}.{f[2]}" for f in FORMS])
def test_each_form_reaches_its_own_delegate(files, hooks, no_handle_leak, owner, call, delegate):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "s", "b")
    msg.attachments.add("a.bin", b"data")
    hooks.read()
    try:
        result = call(msg, *files)
    except RuntimeError:  # an unencrypted message refuses to be decrypted, after the call
        result = None
    assert delegate in hooks.delegates(owner)
    del msg, result


@pytest.mark.parametrize("call,count", [
    (lambda: M("a", "b", "c", "d", 5), 4),
    (lambda: M.load(5), 4),
    (lambda: M.from_mail_message(5), 3),
    (lambda: M().save(5), 4),
    (lambda: M().add_custom_property(1, b"", "n"), 2),
])
def test_a_call_that_no_form_takes_lists_every_refusal(no_handle_leak, call, count):
    with pytest.raises(TypeError) as info:
        call()
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == count
    del info


def test_streams_mappings_and_object_data_are_views_of_the_parts(no_handle_leak):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Viewed", "Body")
    inner = mapi.MapiMessage("cleo@example.test", "dan@example.test", "Inner", "Body")
    msg.attachments.add("inner", inner)
    msg.attachments.add("a.bin", b"data")
    stream = msg.property_stream
    assert type(stream) is mapi.MapiPropertyStream  # the declared type, whatever .NET holds
    assert struct.unpack("<iiii", bytes(stream.content)[8:24]) == (1, 2, 1, 2)  # next ids, then counts
    assert stream.get_property_string(SUBJECT_TAG) == "Viewed"
    mapping = msg.named_property_mapping
    tag = mapping.get_next_available_property_id(mapi.MapiPropertyType.UNICODE)
    mapping.add_named_property_mapping(mapi.MapiProperty(tag, "mapped".encode("utf-16-le")), "Mapped",
                                       mapi.KnownPropertySets.PUBLIC_STRINGS)
    assert msg.get_property_string(tag) == "mapped"  # one store
    embedded, plain = msg.attachments
    assert embedded.object_data.to_mapi_message().subject == "Inner" and embedded.object_data.is_outlook_message
    assert plain.object_data is None
    assert plain.property_stream.get_property_string(0x3707001F) == "a.bin"
    assert msg.recipients[0].property_stream.get_property_string(0x3003001F) == "bob@example.test"
    del msg, inner, stream, mapping, embedded, plain


def test_categories_and_follow_up_share_one_property_and_survive_the_file(tmp_path, no_handle_leak):
    msg = mapi.MapiMessage()
    mapi.FollowUpManager.add_category(msg, "Red")
    msg.categories = list(msg.categories) + ["Green"]
    assert list(mapi.FollowUpManager.get_categories(msg)) == ["Red", "Green"]
    mapi.FollowUpManager.set_flag(msg, "Follow up")
    back = save_path(msg, tmp_path)
    assert list(back.categories) == ["Red", "Green"]
    assert mapi.FollowUpManager.get_options(back).flag_request == "Follow up"
    del msg, back


# ---- a container kept as read --------------------------------------------------------------------

def _kinds():
    import container_files as cf
    when = struct.pack("<q", 638000000000000000 | 1 << 62)  # a UTC DateTime.ToBinary
    return {
        0x0001001F: "text ☃", 0x00020102: b"\x00\xff", 0x00030002: (cf.SHORT, struct.pack("<h", -2)),
        0x00040003: 7, 0x00050014: (cf.LONG, struct.pack("<q", -(1 << 40))), 0x0006000B: False,
        0x00070040: (7, when), 0x00080005: (8, struct.pack("<d", 0.5)), 0x00090004: (9, struct.pack("<f", 1.5)),
        0x000A0048: (10, bytes(range(16))), 0x000B0006: (11, struct.pack("<iiii", 12345, 0, 0, 2 << 16)),
        0x000C101F: (cf.STRINGS, struct.pack("<i", 3) + b"\x01" + cf.text("a") + b"\x00" + b"\x01" + cf.text("c")),
        0x000D1003: (cf.LIST, struct.pack("<i", 2) + bytes([cf.INT32]) + struct.pack("<i", 1)
                     + bytes([cf.INT32]) + struct.pack("<i", 2)),
        cf.SUBJECT: "kept",
    }


def _kept_file():
    import container_files as cf
    return cf.one_tree_file(cf.bag("message", _kinds(), [
        ("recipients", [cf.bag("recipient", {0x3001001F: "Ann", 0x3003001F: "ann@example.test"})] * 3),
        ("attachments", [cf.bag("attachment", {0x37010102: b"\x01\x02", 0x3707001F: "a.bin"}), cf.bag("attachment")]),
    ]))


def test_a_loaded_container_saves_as_read_and_gives_each_value(no_handle_leak):
    data = _kept_file()
    m = mapi.MapiMessage.load(io.BytesIO(data))
    out = io.BytesIO()
    m.save(out)
    assert out.getvalue() == data  # every value of every kind as read, a list with an empty place too
    assert (m.subject, [r.display_name for r in m.recipients], m.attachments[0].long_file_name) == \
        ("kept", ["Ann"] * 3, "a.bin")
    assert bytes(m.attachments[0].binary_data) == b"\x01\x02"
    assert list(m.properties[0x000C101F].mv_entries) == ["a", None, "c"]
    assert list(m.properties[0x000D1003].mv_entries) == [1, 2]
    assert m.properties[0x00040003].get_int32() == 7 and m.properties[0x00050014].get_long() == -(1 << 40)
    assert len(m.properties.keys) == len(_kinds()) and 0x000A0048 in m.properties.keys
    del m


def test_an_edit_of_a_loaded_container_changes_what_it_names_and_nothing_else(no_handle_leak):
    m = mapi.MapiMessage.load(io.BytesIO(_kept_file()))
    m.subject = "edited"
    m.recipients[1].display_name = "Bob"
    m.attachments[1].display_name = "second"
    out = io.BytesIO()
    m.save(out)
    again = mapi.MapiMessage.load(io.BytesIO(out.getvalue()))
    assert (again.subject, [r.display_name for r in again.recipients]) == ("edited", ["Ann", "Bob", "Ann"])
    assert [a.display_name for a in again.attachments] == [None, "second"]
    assert list(again.properties[0x000C101F].mv_entries) == ["a", None, "c"]
    for tag in _kinds():
        if tag != 0x0037001F:
            assert str(again.properties[tag]) == str(m.properties[tag])
    del m, again


def _values():
    import container_files as cf
    from hypothesis import strategies as st
    packed = lambda kind, fmt: lambda v: (kind, struct.pack(fmt, v))
    texts = st.lists(st.one_of(st.none(), st.text(max_size=5)), max_size=4).map(
        lambda a: (cf.STRINGS, struct.pack("<i", len(a)) + b"".join(b"\x00" if s is None else b"\x01" + cf.text(s) for s in a)))
    numbers = st.lists(st.integers(-2 ** 31, 2 ** 31 - 1), max_size=4).map(
        lambda a: (cf.LIST, struct.pack("<i", len(a)) + b"".join(bytes([cf.INT32]) + struct.pack("<i", i) for i in a)))
    return st.one_of(
        st.text(max_size=300), st.binary(max_size=300), st.booleans(), st.integers(-2 ** 31, 2 ** 31 - 1),
        st.integers(-2 ** 15, 2 ** 15 - 1).map(packed(cf.SHORT, "<h")), st.integers(-2 ** 63, 2 ** 63 - 1).map(packed(cf.LONG, "<q")),
        st.floats(allow_nan=False).map(packed(8, "<d")), st.binary(min_size=16, max_size=16).map(lambda b: (10, b)),
        texts, numbers)


def test_a_container_of_any_values_saves_as_read_in_tag_order_and_reads_them_back_after_an_edit(no_handle_leak):
    import container_files as cf
    from hypothesis import HealthCheck, given, settings, strategies as st
    props = st.dictionaries(st.integers(0, 2 ** 32 - 1), _values(), max_size=12)

    @settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
    @given(props, st.lists(props, max_size=3))
    def check(own, rows):
        def file(order):
            return cf.one_tree_file(cf.bag("message", order(own), [("recipients", [cf.bag("recipient", order(r)) for r in rows]), ("attachments", [])]))
        m = mapi.MapiMessage.load(io.BytesIO(file(dict)))  # the tags as given, in any order
        out = io.BytesIO()
        m.save(out)
        assert out.getvalue() == file(lambda p: dict(sorted(p.items())))
        shown = {tag: str(m.properties[tag]) for tag in own}
        m.recipients.add("new@example.test", "New", mapi.MapiRecipientType.CC)
        m.set_property(mapi.MapiProperty(0x0037001F, "x".encode("utf-16-le")))
        out = io.BytesIO()
        m.save(out)
        again = mapi.MapiMessage.load(io.BytesIO(out.getvalue()))
        assert {tag: str(again.properties[tag]) for tag in own if tag != 0x0037001F} == \
            {tag: text for tag, text in shown.items() if tag != 0x0037001F}
        assert len(again.recipients) == len(rows) + 1
        del m, again

    check()
