"""A MAPI message's own fields (its sensitivity, its sender and the one it is sent for, its transport
headers) and a MAPI contact's addresses read and write the item's store, and so reach the mail, the
message file and a storage; Python's email is the judge of the mail."""
import io

import pytest
from conftest import loaded, oracle, saved

pytestmark = pytest.mark.usefixtures("no_handle_leak")

SENSITIVITY_TAG = 0x00360003
MAIL = (b"From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: s\r\n"
        b"Date: Mon, 01 Jan 2024 00:00:00 +0000\r\nMessage-ID: <fields@example.test>\r\n\r\nx\r\n")


@pytest.fixture(scope="module")
def e(email):
    return email


def mail_of(e, msg):
    return oracle(saved(msg.to_mail_message(e.mapi.MailConversionOptions())))


def reloaded(e, msg):
    return e.mapi.MapiMessage.load(io.BytesIO(saved(msg)))


def stored(e, msg, tmp_path):
    pst = e.storage.pst
    path = str(tmp_path / "s.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg)
    with pst.PersonalStorage.from_file(path) as s:
        (info,) = s.root_folder.get_sub_folder("Inbox").get_contents()
        return info.sensitivity, s.extract_message(info)


MADE = {
    "made": lambda e: e.mapi.MapiMessage("Ann <ann@example.test>", "bob@example.test", "s", "x"),
    "converted": lambda e: e.mapi.MapiMessage.from_mail_message(loaded(e, MAIL)),
}

# (the field as a mail writes it, the member of the enumeration)
SENSITIVITIES = [(None, "NONE"), ("Personal", "PERSONAL"), ("Private", "PRIVATE"),
                 ("Company-Confidential", "COMPANY_CONFIDENTIAL")]


@pytest.mark.parametrize("field, member", SENSITIVITIES)
def test_the_sensitivity_a_mail_gives_is_the_stored_property(e, field, member):
    head = MAIL.replace(b"\r\n\r\n", b"\r\nSensitivity: %s\r\n\r\n" % field.encode()) if field else MAIL
    msg = e.mapi.MapiMessage.from_mail_message(loaded(e, head))
    want = getattr(e.storage.pst.MapiSensitivity, member)
    assert msg.sensitivity == want
    assert (msg.get_property_int32(SENSITIVITY_TAG) or 0) == want
    assert reloaded(e, msg).sensitivity == want


@pytest.mark.parametrize("field, member", SENSITIVITIES[1:])
@pytest.mark.parametrize("made", MADE.values(), ids=MADE.keys())
def test_a_sensitivity_set_reaches_the_mail_the_message_file_and_a_storage(e, tmp_path, made, field, member):
    msg = made(e)
    msg.sensitivity = want = getattr(e.storage.pst.MapiSensitivity, member)
    assert msg.get_property_int32(SENSITIVITY_TAG) == want
    assert mail_of(e, msg)["Sensitivity"] == field
    back = reloaded(e, msg)
    assert back.sensitivity == want and mail_of(e, back)["Sensitivity"] == field
    listed, extracted = stored(e, msg, tmp_path)
    assert listed == want and extracted.sensitivity == want


def set_all(msg, **values):
    for name, value in values.items():
        setattr(msg, name, value)


# (what is set, the From and the Sender of the mail)
SENDERS = [
    (dict(sent_representing_email_address="carol@example.test", sent_representing_name="Carol"),
     "Carol <carol@example.test>", "Ann <ann@example.test>"),
    (dict(sender_email_address="sec@example.test", sender_name="Secretary"),
     "Ann <ann@example.test>", "Secretary <sec@example.test>"),
    (dict(sender_name="Secretary"), "Ann <ann@example.test>", "Secretary <ann@example.test>"),
    (dict(sender_smtp_address="relay@example.test"), "Ann <ann@example.test>", "Ann <relay@example.test>"),
    (dict(sent_representing_email_address="carol@example.test", sent_representing_name="Carol",
          sender_email_address="carol@example.test", sender_name="Carol"), "Carol <carol@example.test>", None),
]


@pytest.mark.parametrize("values, sent_from, sender", SENDERS)
@pytest.mark.parametrize("made", MADE.values(), ids=MADE.keys())
def test_the_sender_setters_reach_the_mail(e, made, values, sent_from, sender):
    msg = made(e)
    set_all(msg, **values)
    for m in (msg, reloaded(e, msg)):
        parsed = mail_of(e, m)
        assert (parsed["From"], parsed["Sender"]) == (sent_from, sender)
    if "sent_representing_email_address" in values:
        assert msg.sent_representing_smtp_address == values["sent_representing_email_address"]


def test_an_exchange_sender_keeps_its_own_smtp_address(e):
    msg = MADE["made"](e)
    msg.set_property(e.mapi.MapiProperty(0x0C1E001F, "EX".encode("utf-16-le")))  # the sender's address type
    msg.sender_smtp_address = "ann.smtp@example.test"
    msg.sender_email_address = "/o=Org/cn=Recipients/cn=ann"
    assert msg.sender_smtp_address == "ann.smtp@example.test"


HEADER_EDITS = {
    "add": lambda h: h.add("X-Archive", "2024"),
    "set": lambda h: h.set("X-Archive", "2024"),
    "insert": lambda h: h.insert("X-Archive", "2024"),
}


@pytest.mark.parametrize("edit", HEADER_EDITS.values(), ids=HEADER_EDITS.keys())
@pytest.mark.parametrize("made", MADE.values(), ids=MADE.keys())
def test_the_headers_handed_out_are_the_messages(e, made, edit):
    msg = made(e)
    edit(msg.headers)
    assert msg.headers.get("X-Archive") == "2024" and "X-Archive: 2024" in msg.transport_message_headers
    for m in (msg, reloaded(e, msg)):
        assert mail_of(e, m)["X-Archive"] == "2024"
    msg.headers.remove("X-Archive")
    assert msg.headers.get("X-Archive") is None and mail_of(e, msg)["X-Archive"] is None


def test_headers_held_past_a_replacement_are_their_own(e):
    msg = MADE["made"](e)
    held = msg.headers
    msg.headers = None  # the transport headers go; what was handed out is a collection of its own
    held.add("X-Late", "1")
    assert msg.transport_message_headers is None and msg.headers.get("X-Late") is None
    again = msg.headers
    again.add("X-Now", "1")
    assert msg.headers.get("X-Now") == "1" and held.get("X-Now") is None
    msg.headers = again  # given back, it stays the view
    again.add("X-Later", "2")
    assert "X-Later: 2" in msg.transport_message_headers


# (the set of the contact, the entry, a field of it and a value)
CONTACT_ENTRIES = [
    ("electronic_addresses", "email1", "email_address", "new@example.test"),
    ("electronic_addresses", "email2", "display_name", "Ann at home"),
    ("electronic_addresses", "email3", "address_type", "X400"),
    ("electronic_addresses", "business_fax", "fax_number", "+1 555 0199"),
    ("electronic_addresses", "home_fax", "email_address", "fax@example.test"),
    ("electronic_addresses", "primary_fax", "fax_number", "+1 555 0198"),
    ("physical_addresses", "work_address", "city", "Leeds"),
    ("physical_addresses", "home_address", "is_mailing_address", True),
]


@pytest.mark.parametrize("group, entry, field, value", CONTACT_ENTRIES)
def test_a_contacts_address_read_from_it_writes_a_change_back(e, group, entry, field, value):
    m = e.mapi
    c = m.MapiContact("Ann", "ann@example.test")
    addresses = getattr(c, group)
    first = (m.MapiContactElectronicAddress("Ann", "SMTP", "ann@example.test") if group == "electronic_addresses"
             else m.MapiContactPhysicalAddress())
    if group == "physical_addresses":
        first.street = "1 Main St"
    setattr(addresses, entry, first)
    setattr(first, field, value if field != "is_mailing_address" else False)  # assigned: the contact holds a copy
    setattr(getattr(getattr(c, group), entry), field, value)
    assert getattr(getattr(getattr(c, group), entry), field) == value
    back = m.MapiMessage.load(io.BytesIO(saved(c))).to_mapi_message_item()
    assert getattr(getattr(getattr(back, group), entry), field) == value
    held = getattr(addresses, entry)
    setattr(addresses, entry, None)  # the entry goes: one held from before is an address of its own
    setattr(held, field, value)
    assert getattr(addresses, entry) is None
