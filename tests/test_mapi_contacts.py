"""MAPI contact, distribution-list, journal and note items: a contact with every part filled goes
to a MAPI contact and back (in memory and through the MSG container), the property sets are views
of the contact's store, distribution lists keep their members (one-off addresses and contacts), and
each call reaches its own delegate."""
import datetime
import io

import pytest


@pytest.fixture(scope="module")
def m(email):
    return email.mapi


@pytest.fixture(scope="module")
def p(email):
    return email.personalinfo


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


# ---- a contact with every part filled -------------------------------------------------------------

TEXTS = ["display_name", "given_name", "middle_name", "surname", "prefix", "suffix", "initials", "nickname",
         "file_as", "company_name", "job_title", "department_name", "office_location", "profession", "language",
         "hobbies", "location", "organizational_id_number", "customer_id", "government_id_number",
         "free_busy_location", "account", "computer_network_name", "notes", "preferred_text_encoding"]


def full_contact(p, m):
    c = p.Contact()
    for name in TEXTS:
        setattr(c, name, f"{name} of Ada")
    c.gender = p.Gender.FEMALE
    c.notes_format = p.TextFormat.HTML
    c.file_as_mapping = p.FileAsMapping.NONE  # 0xFFFFFFFF: a value that a 32-bit field must not sign or cut
    c.photo = p.ContactPhoto(b"\x89PNG picture", m.MapiContactPhotoImageFormat.BMP)
    for n, category in enumerate(["Custom", "Home", "Work", "Office", "Mobile", "Fax", "HomeFax", "WorkFax", "Pager",
                                  "Car", "Isdn", "Telex", "Callback", "Radio", "Company", "TtyTdd", "Assistant",
                                  "Primary"]):
        number = p.PhoneNumber()
        number.number = f"+1 555 01{n:02d}"
        number.category = getattr(p.PhoneNumberCategory, _field(category))
        number.prefered = category == "Mobile"
        c.phone_numbers.append(number)
    for category in ["Spouse", "Child", "Mother", "Father", "Parent", "Brother", "Sister", "Friend", "Relative",
                     "Manager", "Assistant", "ReferredBy", "Partner", "DomesticPartner"]:
        person = p.AssociatedPerson()
        person.name = f"{category} of Ada"
        person.category = getattr(p.AssociatedPersonCategory, _field(category))
        c.associated_persons.append(person)
    second_child = p.AssociatedPerson()
    second_child.name, second_child.category = "Second child", p.AssociatedPersonCategory.child
    c.associated_persons.append(second_child)
    for category in ["Profile", "HomePage", "Home", "Work", "Blog", "Ftp"]:
        url = p.Url()
        url.href = f"https://example.test/{category.lower()}"
        url.category = getattr(p.UrlCategory, _field(category))
        c.urls.append(url)
    for category in ["GoogleTalk", "AIM", "Yahoo", "Skype", "QQ", "MSN", "ICQ", "Jabber", "ImAddress1", "ImAddress2",
                     "ImAddress3"]:
        im = p.InstantMessengerAddress()
        im.address = f"ada.{category.lower()}"
        im.category = getattr(p.InstantMessengerCategory, _field(category))
        c.instant_messengers.append(im)
    for n, category in enumerate(["Work", "Email2", "Home"]):
        a = p.EmailAddress(f"ada{n}@example.test", f"Ada {n}")
        a.category = getattr(p.EmailAddressCategory, _field(category))
        a.routing_type = "SMTP"
        a.prefered = n == 2
        c.email_addresses.append(a)
    for category, city in [("Home", "London"), ("Work", "Cambridge"), ("Custom", "Bath")]:
        a = p.PostalAddress()
        a.category = getattr(p.PostalAddressCategory, _field(category))
        a.street, a.city, a.state_or_province, a.postal_code = f"1 {city} Road", city, "England", "AB1 2CD"
        a.country, a.country_code, a.post_office_box = "United Kingdom", "GB", f"PO {city}"
        a.is_mailing_address = category == "Work"
        a.prefered = category == "Home"
        c.physical_addresses.append(a)
    c.events.birthday = datetime.datetime(1815, 12, 10)
    c.events.anniversary = datetime.datetime(1835, 7, 8)
    custom = p.CustomerEvent()
    custom.category, custom.date = p.EventCategory.custom, datetime.datetime(1843, 9, 1)
    c.events.append(custom)
    return c


def _field(net):
    import re
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", net).lower() if net not in (
        "Email2", "ImAddress1", "ImAddress2", "ImAddress3") else {"Email2": "email2", "ImAddress1": "im_address1",
                                                                   "ImAddress2": "im_address2",
                                                                   "ImAddress3": "im_address3"}[net]


def shown(c):
    """A contact as plain data: every property, every list as sorted (category, entry data) rows."""
    def rows(items, *fields):
        return sorted((x.category.value if x.category else None, *(getattr(x, f) for f in fields)) for x in items)
    data = {name: getattr(c, name) for name in TEXTS}
    data.update(gender=c.gender, notes_format=c.notes_format, file_as_mapping=c.file_as_mapping,
                photo=(bytes(c.photo.data), c.photo.photo_image_format) if c.photo else None,
                phones=rows(c.phone_numbers, "number", "prefered"),
                persons=rows(c.associated_persons, "name"),
                urls=rows(c.urls, "href"),
                messengers=rows(c.instant_messengers, "address"),
                emails=rows(c.email_addresses, "address", "display_name", "routing_type", "prefered"),
                postal=rows(c.physical_addresses, "street", "city", "state_or_province", "postal_code", "country",
                            "country_code", "address", "post_office_box", "is_mailing_address", "prefered"),
                events=rows(c.events, "date"), birthday=c.events.birthday, anniversary=c.events.anniversary)
    return data


def as_mapi(m, contact):
    code, obj = contact._cast_from(m.MapiContact._type_of())
    assert code == 1
    code, mapi = m.MapiContact._cast_to(obj)
    assert code == 1 and type(mapi) is m.MapiContact
    return mapi


def test_a_contact_becomes_a_mapi_contact_with_its_fields(m, p, no_handle_leak):
    c = full_contact(p, m)
    mc = as_mapi(m, c)
    assert (mc.name_info.given_name, mc.name_info.surname, mc.name_info.display_name_prefix) == (
        "given_name of Ada", "surname of Ada", "prefix of Ada")
    assert mc.name_info.file_under_id == 4294967295
    assert mc.professional_info.title == "job_title of Ada" and mc.professional_info.manager_name == "Manager of Ada"
    assert mc.telephones.home_telephone_number == "+1 555 0101" and mc.telephones.primary_telephone_number == "+1 555 0117"
    assert mc.electronic_addresses.business_fax.fax_number == "+1 555 0107"
    assert mc.electronic_addresses.email2.email_address == "ada1@example.test"  # its own slot
    assert mc.electronic_addresses.email1.email_address == "ada0@example.test"  # the first free one
    assert mc.electronic_addresses.default_email_address.email_address == "ada2@example.test"
    assert mc.physical_addresses.work_address.city == "Cambridge" and mc.physical_addresses.work_address.is_mailing_address
    assert mc.physical_addresses.other_address.city == "Bath" and not mc.physical_addresses.home_address.is_mailing_address
    assert mc.personal_info.spouse_name == "Spouse of Ada" and mc.personal_info.gender == m.MapiContactGender.FEMALE
    assert sorted(mc.personal_info.children) == ["Child of Ada", "Second child"]
    assert mc.personal_info.business_home_page == "https://example.test/work"
    assert mc.personal_info.html == "notes of Ada"
    assert mc.events.birthday == datetime.datetime(1815, 12, 10)
    assert bytes(mc.photo.data) == b"\x89PNG picture" and mc.message_class == "IPM.Contact"
    del c, mc


def test_a_contact_comes_back_whole_from_its_mapi_contact(m, p, no_handle_leak):
    c = full_contact(p, m)
    data = io.BytesIO()
    as_mapi(m, c).save(data, m.ContactSaveFormat.MSG)
    data.seek(0)
    back = p.Contact.load(data)
    assert shown(back) == shown(c)
    del c, back


def test_a_saved_contact_loads_whole_and_reads_as_a_mapi_contact(m, p, tmp_path, no_handle_leak):
    c = full_contact(p, m)
    path = str(tmp_path / "ada.msg")
    c.save(path)
    assert shown(p.Contact.load(path)) == shown(c)
    assert shown(p.Contact.load(path, p.ContactLoadFormat.MSG)) == shown(c)
    item = m.MapiMessage.load(path).to_mapi_message_item()
    assert type(item) is m.MapiContact and item.name_info.display_name == "display_name of Ada"
    del c, item


def test_an_empty_contact_comes_back_empty(m, p, no_handle_leak):
    data = io.BytesIO()
    p.Contact().save(data)
    data.seek(0)
    back = p.Contact.load(data)
    assert shown(back) == shown(p.Contact())
    assert back.events.birthday is None and back.photo is None
    del back


def test_formats_the_model_does_not_hold_are_refused_loudly(m, p, no_handle_leak):
    with pytest.raises(RuntimeError, match="NotSupportedException"):
        p.Contact().save(io.BytesIO(), m.WebDavContactSaveOptions())
    with pytest.raises(RuntimeError, match="NotSupportedException"):
        m.MapiContact().save(io.BytesIO(), m.WebDavContactSaveOptions.default)
    with pytest.raises(RuntimeError, match="NotSupportedException"):
        p.Contact.load(io.BytesIO(b"BEGIN:VCARD"), p.ContactLoadFormat.WEB_DAV)
    with pytest.raises(RuntimeError, match="FormatException|InvalidDataException"):
        m.MapiContact.from_v_card(io.BytesIO(b"BEGIN:VCARD"))  # a card without its end


# A MAPI contact as a vCard and back: each form of saving, each form of reading.
@pytest.mark.parametrize("how", ["format", "options", "version 2.1", "file"])
def test_a_mapi_contact_round_trips_through_a_vcard(m, p, tmp_path, how, no_handle_leak):
    c = m.MapiContact("Ada King", "ada@example.com", "Analytical Engines", "+44 20 7946 0000")
    c.name_info.given_name, c.name_info.surname = "Ada", "King"
    c.professional_info.title = "Countess"
    vcard = p.vcard
    if how == "file":
        path = str(tmp_path / "ada.vcf")
        c.save(path, m.ContactSaveFormat.V_CARD)
        text = open(path, encoding="utf-8").read()
        back = m.MapiContact.from_v_card(path, "utf-8")
    else:
        data = io.BytesIO()
        if how == "format":
            c.save(data, m.ContactSaveFormat.V_CARD)
        else:
            options = vcard.VCardSaveOptions()
            if how == "version 2.1":
                options.version = vcard.VCardVersion.V21
            c.save(data, options)
        text = data.getvalue().decode("utf-8")
        data.seek(0)
        back = m.MapiContact.from_v_card(data)
    assert text.startswith("BEGIN:VCARD") and ("VERSION:2.1" in text) == (how == "version 2.1")
    assert "ada@example.com" in text and "Analytical Engines" in text
    assert type(back) is m.MapiContact
    assert (back.name_info.given_name, back.name_info.surname) == ("Ada", "King")
    assert back.electronic_addresses.email1.email_address == "ada@example.com"
    assert back.professional_info.company_name == "Analytical Engines"
    assert back.professional_info.title == "Countess"
    assert back.telephones.primary_telephone_number == "+44 20 7946 0000"
    del c, back


# ---- the property sets --------------------------------------------------------------------------

def test_sets_handed_out_are_views_and_sets_assigned_are_copied(m, no_handle_leak):
    c = m.MapiContact()
    c.name_info.given_name = "Ada"
    assert c.name_info.given_name == "Ada"  # a view: written through to the contact
    own = m.MapiContactNamePropertySet("Augusta", "Ada", "King")
    c.name_info = own
    own.surname = "Byron"  # the contact holds a copy
    assert (c.name_info.given_name, c.name_info.middle_name, c.name_info.surname) == ("Augusta", "Ada", "King")
    c.name_info = None
    assert c.name_info.given_name is None and c.name_info.surname is None
    with pytest.raises(TypeError, match="can't build MapiContactNamePropertySet value from"):
        c.name_info = c.telephones
    with pytest.raises(TypeError):
        del c.name_info
    assert isinstance(c.name_info, m.MapiContactPropertySet)
    del c, own


def test_a_set_over_a_collection_writes_into_it(m, no_handle_leak):
    props = m.MapiPropertyCollection()
    work = m.MapiContactProfessionalPropertySet(properties=props)
    work.title = "Countess"
    assert props.count == 1 and m.MapiContactProfessionalPropertySet(props).title == "Countess"
    del props, work


# (class, arguments, keywords, the constructor it reaches)
SET_CONSTRUCTORS = [
    ("MapiContactNamePropertySet", (), {}, 0),
    ("MapiContactNamePropertySet", (), {"surname": "K", "given_name": "A", "middle_name": "B"}, 1),
    ("MapiContactProfessionalPropertySet", ("Engines", "Countess"), {}, 1),
    ("MapiContactProfessionalPropertySet", ("PROPS",), {}, 2),
    ("MapiContactTelephonePropertySet", ("+1",), {}, 1),
    ("MapiContactTelephonePropertySet", (None,), {}, 1),
    ("MapiContactTelephonePropertySet", ("PROPS",), {}, 2),
    ("MapiContactPhysicalAddressPropertySet", (), {"properties": "PROPS"}, 1),
    ("MapiContactElectronicAddressPropertySet", ("PROPS",), {}, 1),
    ("MapiContactPersonalInfoPropertySet", ("PROPS",), {}, 1),
    ("MapiContactEventPropertySet", ("PROPS",), {}, 1),
    ("MapiContactOtherPropertySet", (), {}, 0),
    ("MapiContactElectronicAddress", ("a@x",), {}, 2),
    ("MapiContactElectronicAddress", ("+1", "a@x"), {}, 3),
    ("MapiContactElectronicAddress", ("Ada", "SMTP", "a@x"), {}, 1),
]


@pytest.mark.parametrize("cls,args,kwargs,number", SET_CONSTRUCTORS)
def test_set_constructors_route(m, log, cls, args, kwargs, number):
    props = m.MapiPropertyCollection()
    args = tuple(props if a == "PROPS" else a for a in args)
    kwargs = {k: props if v == "PROPS" else v for k, v in kwargs.items()}
    log.read()
    getattr(m, cls)(*args, **kwargs)
    assert log.delegates(cls) == [f"ctor_{number:03d}_{cls}"]
    del props, args, kwargs


@pytest.mark.parametrize("cls,args,count", [
    ("MapiContactNamePropertySet", ("a", "b"), 2),
    ("MapiContactProfessionalPropertySet", (1,), 3),
    ("MapiContactTelephonePropertySet", (1,), 3),
    ("MapiContactEventPropertySet", (datetime.datetime(2000, 1, 1),), 2),
    ("MapiContactElectronicAddress", (), 4),
])
def test_set_constructors_that_fit_nothing_list_every_refusal(m, no_handle_leak, cls, args, count):
    with pytest.raises(TypeError) as info:
        getattr(m, cls)(*args, **({"fax_number": "+1"} if cls == "MapiContactElectronicAddress" else {}))
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == count


def test_single_constructors_raise_their_own_parse_error(m, no_handle_leak):
    for cls in ("MapiContactOtherPropertySet", "MapiContactPhysicalAddress"):
        with pytest.raises(TypeError) as info:
            getattr(m, cls)(1)
        assert not isinstance(info.value.args[0], list)
    for cls in ("MapiContactPropertySet", "MapiContactAddress"):
        with pytest.raises(TypeError, match="type has no available constructor"):
            getattr(m, cls)()
    assert isinstance(m.MapiContactPhysicalAddress(), m.MapiContactAddress)


def test_set_values_cross_by_their_kind(m, no_handle_leak):
    name = m.MapiContactNamePropertySet()
    assert name.file_under_id == 0
    name.file_under_id = 4294967295
    assert name.file_under_id == 4294967295
    with pytest.raises(TypeError, match="can't build 'UInt32' from 'str'"):
        name.file_under_id = "1"
    with pytest.raises(OverflowError):
        name.file_under_id = -1
    personal = m.MapiContactPersonalInfoPropertySet()
    assert personal.children is None
    for value in (["Byron", "Anne"], ("Byron", "Anne")):
        personal.children = value
        assert list(personal.children) == ["Byron", "Anne"] and type(personal.children) is not type(value)
    personal.children = None
    assert personal.children is None
    with pytest.raises(TypeError, match="can't build Array value from 'int'"):
        personal.children = 1
    with pytest.raises(TypeError, match="can't build MapiContactGender value from 'int'"):
        personal.gender = 1
    personal.gender = m.MapiContactGender.MALE
    assert personal.gender is m.MapiContactGender.MALE
    events = m.MapiContactEventPropertySet()
    assert events.birthday == datetime.datetime(1, 1, 1)  # a plain date: never None
    events.birthday = datetime.date(1815, 12, 10)
    assert events.birthday == datetime.datetime(1815, 12, 10)
    with pytest.raises(TypeError, match="can't build DateTime from 'NoneType'"):
        events.birthday = None
    other = m.MapiContactOtherPropertySet()
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        other.private = 1
    other.private, other.user_field1 = True, "one"
    assert other.private is True and other.user_field1 == "one" and other.journal is False
    phones = m.MapiContactTelephonePropertySet()
    assert phones.is_empty is True
    phones.business_2_telephone_number = "+1"
    assert phones.is_empty is False
    with pytest.raises(AttributeError):
        phones.is_empty = True
    del name, personal, events, other, phones


def test_address_sets_hand_out_copies(m, no_handle_leak):
    addresses = m.MapiContactPhysicalAddressPropertySet()
    a = m.MapiContactPhysicalAddress()
    a.street, a.is_mailing_address = "12 St James's Square", True
    addresses.work_address = a
    first, second = addresses.work_address, addresses.work_address
    assert first is not second and first == second and first.is_mailing_address
    addresses.home_address = a  # the mailing address moves to home
    assert addresses.home_address.is_mailing_address and not addresses.work_address.is_mailing_address
    electronic = m.MapiContactElectronicAddressPropertySet()
    assert electronic.is_empty and electronic.email1 is None
    electronic.email1 = m.MapiContactElectronicAddress("Ada", "SMTP", "ada@example.test")
    assert electronic.email1.display_name == "Ada" and not electronic.is_empty
    electronic.email1 = None
    assert electronic.email1 is None and electronic.is_empty
    with pytest.raises(TypeError, match="can't build MapiContactElectronicAddress value from"):
        electronic.email1 = a
    with pytest.raises(AttributeError):
        electronic.is_empty = False
    del addresses, a, first, second, electronic


def test_the_photo_is_a_contact_photo(email, m, no_handle_leak):
    photo = m.MapiContactPhoto(bytearray(b"GIF89a"), m.MapiContactPhotoImageFormat.GIF)
    assert isinstance(photo, email.personalinfo.ContactPhoto) and bytes(photo.data) == b"GIF89a"
    c = m.MapiContact()
    assert c.photo is None
    c.photo = photo
    assert type(c.photo) is m.MapiContactPhoto and c.photo.photo_image_format == m.MapiContactPhotoImageFormat.GIF
    c.photo = None
    assert c.photo is None
    with pytest.raises(TypeError, match="can't build MapiContactPhotoImageFormat value from 'int'"):
        m.MapiContactPhoto(b"x", 1)
    with pytest.raises(TypeError, match="can't build MapiContactPhoto value from"):
        c.photo = email.personalinfo.ContactPhoto(b"x", m.MapiContactPhotoImageFormat.GIF)
    card = email.personalinfo.Contact()
    card.photo = photo  # a contact takes the MAPI photo as the photo it derives from
    assert type(card.photo) is email.personalinfo.ContactPhoto and bytes(card.photo.data) == b"GIF89a"
    del photo, c, card


# ---- the contact item's calls -----------------------------------------------------------------------

@pytest.mark.parametrize("args,kwargs,number", [
    ((), {}, 0), (("Ada", "ada@example.test"), {}, 1),
    ((), {"display_name": "Ada", "electonic_address": "a@x", "company_name": "Engines"}, 2),
    (("Ada", "a@x", "Engines", "+1"), {}, 3),
])
def test_contact_constructors_route(m, log, args, kwargs, number):
    c = m.MapiContact(*args, **kwargs)
    assert log.delegates("MapiContact") == [f"ctor_{number:03d}_MapiContact"]
    del c


def test_contact_constructors_that_fit_nothing(m, no_handle_leak):
    for args, kwargs in [(("Ada",), {}), ((), {"display_name": "Ada", "electronic_address": "a@x"})]:
        with pytest.raises(TypeError) as info:
            m.MapiContact(*args, **kwargs)
        assert len(info.value.args[0]) == 4


@pytest.mark.parametrize("args,number", [
    (("PATH",), 0), (("PATH", "MSG"), 1), (("PATH", None), 2), (("STREAM",), 3), (("STREAM", "MSG"), 4),
    (("STREAM", None), 5),
])
def test_contact_save_routes(m, log, tmp_path, args, number):
    c = m.MapiContact("Ada", "a@x")
    args = [str(tmp_path / "c.msg") if a == "PATH" else io.BytesIO() if a == "STREAM" else
            m.ContactSaveFormat.MSG if a == "MSG" else a for a in args]
    log.read()
    try:
        c.save(*args)
    except RuntimeError:
        assert args[-1] is None  # no options: refused by .NET
    assert log.delegates("MapiContact") == [f"call_{number:03d}_Save"]
    del c, args


def test_contact_save_with_a_plain_format_fits_nothing(m, tmp_path, no_handle_leak):
    c = m.MapiContact()
    for args in [(str(tmp_path / "c.msg"), 2), (tmp_path / "c.msg",)]:
        with pytest.raises(TypeError) as info:
            c.save(*args)
        assert len(info.value.args[0]) == 6
    del c


def test_set_body_content_takes_the_items_second_form(m, log):
    c = m.MapiContact()
    log.read()
    c.set_body_content("<p>Notes</p>", m.BodyContentType.HTML)
    c.set_body_content("{\\rtf1 Notes}", m.BodyContentType.RTF, True)
    assert [x.split("(")[0] for x in log.members() if "SetBodyContent" in x] == [
        "MapiContact::call_000_SetBodyContent", "MapiMessageItemBase::call_001_SetBodyContent"]
    with pytest.raises(TypeError) as info:
        c.set_body_content("Notes")
    assert len(info.value.args[0]) == 2
    del c


def test_contact_underlying_message_and_context(m, no_handle_leak):
    with m.MapiContact("Ada", "a@x") as c:
        message = c.get_underlying_message()
        assert type(message) is m.MapiMessage and message.message_class == "IPM.Contact"
        assert isinstance(c, m.MapiMessageItemBase) and type(c.attachments) is m.MapiAttachmentCollection
        with pytest.raises(TypeError):
            c.get_underlying_message(1)
    del c, message


def test_contact_collection_from_a_python_list(m, no_handle_leak):
    contacts = [m.MapiContact("Ada", "a@x"), m.MapiContact("Charles", "c@x")]
    col = m.MapiContactCollection(contacts)
    assert len(col) == col.length == 2 and [x.name_info.display_name for x in col] == ["Ada", "Charles"]
    assert type(col.copy()) is list and len(m.MapiContactCollection()) == 0
    with pytest.raises(ValueError, match="custom sorting key is not supported"):
        col.sort(key=id)
    del contacts, col


# ---- distribution lists -------------------------------------------------------------------------------

def _members(m):
    one_off = m.MapiDistributionListMember("Ada", "ada@example.test")
    contact = m.MapiDistributionListMember("Charles", "charles@example.test")
    contact.entry_id_type = m.MapiDistributionListEntryIdType.CONTACT
    contact.contact_address_type = m.MapiDistributionListContactAddressType.EMAIL2
    contact.entry_id = b"\x00\x00\x00\x00contact-entry"
    return one_off, contact


def test_one_off_members_carry_their_address(m, no_handle_leak):
    one_off, contact = _members(m)
    entry = bytes(one_off.entry_id)
    assert "ada@example.test".encode("utf-16-le") in entry and "Ada".encode("utf-16-le") in entry
    one_off.email_address = "ada@analytical.test"  # the identifier follows the address
    assert "ada@analytical.test".encode("utf-16-le") in bytes(one_off.entry_id)
    assert bytes(contact.entry_id) == b"\x00\x00\x00\x00contact-entry"
    with pytest.raises(TypeError, match="can't build byte\\[\\] from 'str'"):
        contact.entry_id = "x"
    with pytest.raises(TypeError, match="can't build MapiDistributionListEntryIdType value from 'int'"):
        contact.entry_id_type = 3
    del one_off, contact


def test_membership_is_by_value(m, no_handle_leak):
    one_off, contact = _members(m)
    members = m.MapiDistributionListMemberCollection()
    members.extend([one_off, contact])
    same = m.MapiDistributionListMember("Ada", "ADA@example.test")
    assert same in members and members.index(same) == 0 and members.count(same) == 1
    other = m.MapiDistributionListMember("Charles", "charles@example.test")  # a one-off, not the contact
    assert other not in members
    members.remove(same)
    assert len(members) == 1 and members[0].display_name == "Charles"
    with pytest.raises(TypeError, match="can't build MapiDistributionListMember value from 'str'"):
        members.append("ada@example.test")
    del one_off, contact, members, same, other


def test_a_distribution_list_keeps_its_members_through_the_container(m, tmp_path, no_handle_leak):
    one_off, contact = _members(m)
    members = m.MapiDistributionListMemberCollection()
    members.extend([one_off, contact])
    dl = m.MapiDistributionList("Analysts", members)
    assert dl.display_name == "Analysts" and len(dl.members) == 2 and dl.members is not dl.members
    dl.members.append(m.MapiDistributionListMember("Mary", "mary@example.test"))
    path = str(tmp_path / "analysts.msg")
    dl.save(path)
    item = m.MapiMessage.load(path).to_mapi_message_item()
    assert type(item) is m.MapiDistributionList and item.display_name == "Analysts"
    back = [(x.display_name, x.email_address, x.address_type, x.entry_id_type, x.contact_address_type)
            for x in item.members]
    assert back == [("Ada", "ada@example.test", "SMTP", m.MapiDistributionListEntryIdType.ONE_OFF,
                     m.MapiDistributionListContactAddressType.NONE),
                    ("Charles", "charles@example.test", "SMTP", m.MapiDistributionListEntryIdType.CONTACT,
                     m.MapiDistributionListContactAddressType.EMAIL2),
                    ("Mary", "mary@example.test", "SMTP", m.MapiDistributionListEntryIdType.ONE_OFF,
                     m.MapiDistributionListContactAddressType.NONE)]
    assert bytes(item.members[1].entry_id) == b"\x00\x00\x00\x00contact-entry"
    del one_off, contact, members, dl, item


def test_distribution_list_calls_route(m, log, tmp_path):
    with pytest.raises(TypeError) as info:
        m.MapiDistributionList("Analysts", [])
    assert info.value.args[0][1] == "can't build MapiDistributionListMemberCollection value from 'list'"
    dl = m.MapiDistributionList()
    log.read()
    dl.save(str(tmp_path / "dl.msg"))
    dl.save(io.BytesIO())
    assert log.delegates("MapiDistributionList") == ["call_000_Save", "call_001_Save"]
    with pytest.raises(TypeError) as info:
        dl.save(1)
    assert info.value.args[0][0] == "can't build String from 'int'" and len(info.value.args[0]) == 2
    with pytest.raises(TypeError):
        m.MapiDistributionListMember("Ada")
    with pytest.raises(AttributeError):
        dl.members = None
    del dl


# ---- journal and note ----------------------------------------------------------------------------------

def test_a_journal_entry_keeps_its_times_and_status(m, tmp_path, no_handle_leak):
    j = m.MapiJournal("Call", "About the engine", "Phone call", "Call with Charles")
    j.start_time = datetime.datetime(1843, 7, 1, 10, 0)
    j.end_time = datetime.datetime(1843, 7, 1, 11, 30)
    j.document_status = m.MapiJournalDocumentStatus.PRINTED | m.MapiJournalDocumentStatus.POSTED
    j.flags = m.MapiJournalFlags.HAS_ATTACHMENT
    assert j.duration == datetime.timedelta(hours=1, minutes=30)
    with pytest.raises(AttributeError):
        j.duration = datetime.timedelta(0)
    path = str(tmp_path / "call.msg")
    j.save(path)
    back = m.MapiMessage.load(path).to_mapi_message_item()
    assert type(back) is m.MapiJournal
    assert (back.subject, back.body, back.description, back.brief_description) == (
        "Call", "About the engine", "Phone call", "Call with Charles")
    assert back.duration == datetime.timedelta(hours=1, minutes=30)
    assert back.document_status == m.MapiJournalDocumentStatus.PRINTED | m.MapiJournalDocumentStatus.POSTED
    assert back.flags == m.MapiJournalFlags.HAS_ATTACHMENT
    with pytest.raises(TypeError) as info:
        m.MapiJournal("a", "b", "c")
    assert len(info.value.args[0]) == 2
    with pytest.raises(TypeError):
        del j.start_time
    del j, back


def test_a_note_keeps_its_place_and_colour(m, log, tmp_path):
    n = m.MapiNote("Idea", "Loops")
    n.color, n.width, n.height, n.x_position, n.y_position = m.NoteColor.BLUE, 300, 120, 40, 50
    data = io.BytesIO()
    log.read()
    n.save(data, m.NoteSaveFormat.MSG)
    n.save(str(tmp_path / "idea.msg"), save_format=m.NoteSaveFormat.MSG)
    assert log.delegates("MapiNote") == ["call_000_Save", "call_001_Save"]
    data.seek(0)
    back = m.MapiMessage.load(data).to_mapi_message_item()
    assert type(back) is m.MapiNote and (back.subject, back.body) == ("Idea", "Loops")
    assert (back.color, back.width, back.height, back.x_position, back.y_position) == (m.NoteColor.BLUE, 300, 120, 40, 50)
    with pytest.raises(TypeError) as info:
        n.save(io.BytesIO(), 0)
    assert info.value.args[0] == ["can't build NoteSaveFormat value from 'int'", "can't build String from '_io.BytesIO'"]
    with pytest.raises(TypeError):
        n.save(str(tmp_path / "idea.msg"))
    with pytest.raises(OverflowError):
        n.width = 2 ** 31
    with pytest.raises(TypeError, match="can't build NoteColor value from 'int'"):
        n.color = 1
    del n, back


@pytest.mark.parametrize("cls", ["MapiContact", "MapiDistributionList", "MapiJournal", "MapiNote"])
def test_items_are_message_items_and_context_managers(email, m, no_handle_leak, cls):
    item = getattr(m, cls)()
    assert isinstance(item, m.MapiMessageItemBase)
    marks = {m.IMapiMessageItem, email._lumvic._interop._IDisposableWrapper}
    assert getattr(m, cls)._additional_interfaces == marks == getattr(m, cls)._implicit_interfaces
    with item as entered:
        assert entered is item
    assert tuple(item._cast_from(item.get_type())) == (0, None)
    del item, entered
