"""The contact model of orvane.email.personalinfo: its enumerations (FileAsMapping's 64-bit members
never truncated), the category static fields in their installation order, the optional dates of
event lists, contacts with every property, e-mail addresses that are mail addresses, and where each
call goes."""
import datetime

import pytest


@pytest.fixture(scope="module")
def p(email):
    return email.personalinfo


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


# ---- enumerations -----------------------------------------------------------------------------------

ENUMS = [
    ("ContactLoadFormat", [("V_CARD", 0), ("WEB_DAV", 1), ("MSG", 2)]),
    ("FileAsMapping", [
        ("EMPTY", 0), ("DISPLAY_NAME", 0x3001), ("FIRST_NAME", 0x3A06), ("LAST_NAME", 0x3A11),
        ("ORGANIZATION", 0x3A16), ("FIRST_MIDDLE_LAST_GEN", 0x8037), ("LAST_FIRST_MIDDLE", 0x8017),
        ("LAST_FIRST_MIDDLE2", 0x8030), ("LAST_FIRST_MIDDLE3", 0x8031), ("ORG_LAST_FIRST_MIDDLE", 0x8018),
        ("ORG_LAST_FIRST_MIDDLE2", 0x8032), ("ORG_LAST_FIRST_MIDDLE3", 0x8033), ("LAST_FIRST_MIDDLE_ORG", 0x8019),
        ("LAST_FIRST_MIDDLE_ORG2", 0x8034), ("LAST_FIRST_MIDDLE_ORG3", 0x8035), ("LAST_FIRST_MIDDLE_GEN", 0x8036),
        ("LAST_FIRST_MIDDLE_GEN2", 0x8038), ("BEST_MATCH", 4294967293), ("ACCORDING_TO_LOCALE", 4294967294),
        ("NONE", 4294967295)]),
    ("Gender", [("UNSPECIFIED", 0), ("FEMALE", 1), ("MALE", 2)]),
    ("TextFormat", [("TEXT", 0), ("HTML", 1)]),
]


@pytest.mark.parametrize("name,members", ENUMS)
def test_enumerations_have_their_members_in_order(p, name, members):
    import enum
    cls = getattr(p, name)
    assert issubclass(cls, enum.IntEnum) and not issubclass(cls, enum.IntFlag)
    assert [(n, m.value) for n, m in cls.__members__.items()] == members


FILE_AS = [name for name, _ in ENUMS[1][1]]


@pytest.mark.parametrize("name", FILE_AS)
def test_file_as_mapping_crosses_at_64_bits(p, log, name):
    member = p.FileAsMapping[name]
    c = p.Contact()
    c.file_as_mapping = member
    assert c.file_as_mapping is member
    # .NET holds the very value: the universal enumeration names the member.
    assert str(member._as_uni_enum()) == "".join(w.capitalize() for w in name.split("_"))
    assert tuple(p.FileAsMapping._cast_as(member._as_uni_enum())) == (1, member)


def test_file_as_mapping_has_no_negative_members(p):
    with pytest.raises(ValueError):
        p.FileAsMapping(-3)
    assert p.FileAsMapping.NONE == 4294967295 and p.FileAsMapping.BEST_MATCH > 0


@pytest.mark.parametrize("prop,value,message", [
    ("gender", 1, "can't build Gender value from 'int'"),
    ("notes_format", 1, "can't build TextFormat value from 'int'"),
    ("file_as_mapping", 4294967293, "can't build FileAsMapping value from 'int'"),
    ("gender", "FEMALE", "can't build Gender value from 'str'"),
])
def test_enumeration_properties_take_only_members(p, log, prop, value, message):
    c = p.Contact()
    log.read()
    with pytest.raises(TypeError, match=message):
        setattr(c, prop, value)
    assert not [x for x in log.members() if "::set_" in x]


@pytest.mark.parametrize("enum", ["Gender", "TextFormat", "ContactLoadFormat", "FileAsMapping"])
def test_enumeration_cast_from_is_the_stub(p, no_handle_leak, enum):
    member = list(getattr(p, enum))[-1]
    assert tuple(member._cast_from(member.get_type())) == (0, None)
    assert getattr(p, enum)._is_assignable(3) is False


# ---- categories -------------------------------------------------------------------------------------

# (category class, its categories' .NET names in the order their instance fields are installed, the
# order of their text fields when it differs)
CATEGORIES = [
    ("AssociatedPersonCategory", ["Spouse", "Child", "Mother", "Father", "Parent", "Brother", "Sister", "Friend",
                                  "Relative", "Manager", "Assistant", "ReferredBy", "Partner", "DomesticPartner",
                                  "Custom"], None),
    ("EmailAddressCategory", ["Home", "Work", "Custom", "Email1", "Email2", "Email3"], None),
    ("EventCategory", ["Birthday", "Anniversary", "Custom"], ["Custom", "Birthday", "Anniversary"]),
    ("InstantMessengerCategory", ["GoogleTalk", "AIM", "Yahoo", "Skype", "QQ", "MSN", "ICQ", "Jabber", "Custom",
                                  "ImAddress1", "ImAddress2", "ImAddress3"], None),
    ("PhoneNumberCategory", ["Custom", "Home", "Work", "Office", "Mobile", "Fax", "HomeFax", "WorkFax", "Pager",
                             "Car", "Isdn", "Telex", "Callback", "Radio", "Company", "TtyTdd", "Assistant",
                             "Primary"], None),
    ("PostalAddressCategory", ["Home", "Work", "Custom"], None),
    ("UrlCategory", ["Profile", "HomePage", "Home", "Work", "Blog", "Ftp", "Custom"], None),
]

# The Python names as the description writes them: a digit stays with its word in an instance
# field and stands apart in a text field.
INSTANCE = {"ReferredBy": "referred_by", "DomesticPartner": "domestic_partner", "Email1": "email1",
            "Email2": "email2", "Email3": "email3", "GoogleTalk": "google_talk", "AIM": "aim", "QQ": "qq",
            "MSN": "msn", "ICQ": "icq", "ImAddress1": "im_address1", "ImAddress2": "im_address2",
            "ImAddress3": "im_address3", "HomeFax": "home_fax", "WorkFax": "work_fax", "TtyTdd": "tty_tdd",
            "HomePage": "home_page"}
TEXT = {"ReferredBy": "REFERRED_BY_VALUE", "DomesticPartner": "DOMESTIC_PARTNER_VALUE", "Email1": "EMAIL_1_VALUE",
        "Email2": "EMAIL_2_VALUE", "Email3": "EMAIL_3_VALUE", "GoogleTalk": "GOOGLE_TALK_VALUE", "AIM": "AIM_VALUE",
        "QQ": "QQ_VALUE", "MSN": "MSN_VALUE", "ICQ": "ICQ_VALUE", "ImAddress1": "IM_ADDRESS_1_VALUE",
        "ImAddress2": "IM_ADDRESS_2_VALUE", "ImAddress3": "IM_ADDRESS_3_VALUE", "HomeFax": "HOME_FAX_VALUE",
        "WorkFax": "WORK_FAX_VALUE", "TtyTdd": "TTY_TDD_VALUE", "HomePage": "HOME_PAGE_VALUE"}


def instance_name(net):
    return INSTANCE.get(net, net.lower())


def text_name(net):
    return TEXT.get(net, net.upper() + "_VALUE")


def test_the_categories_hold_128_fields(p):
    fields = [n for cls, cats, _ in CATEGORIES for n in cats]
    assert len(fields) == 64
    assert sum(isinstance(v, type(p.UrlCategory.__dict__["home"])) for cls, _, _ in CATEGORIES
               for v in getattr(p, cls).__dict__.values()) == 128


@pytest.mark.parametrize("cls,cats,texts", CATEGORIES)
def test_category_fields_stand_in_installation_order(p, cls, cats, texts):
    c = getattr(p, cls)
    expected = [instance_name(n) for n in cats] + [text_name(n) for n in texts or cats]
    installed = [k for k, v in c.__dict__.items() if type(v).__name__ == "_FieldDescrType"]
    assert installed == expected


@pytest.mark.parametrize("cls,cats,texts", CATEGORIES)
def test_category_fields_ask_dotnet_on_every_read(p, log, cls, cats, texts):
    c = getattr(p, cls)
    for net in cats:
        log.read()
        first, second = getattr(c, instance_name(net)), getattr(c, instance_name(net))
        text = getattr(c, text_name(net))
        assert log.delegates(cls) == [f"getsa_{net}", f"getsa_{net}", f"getsa_{net}Value"]
        assert type(first) is c and first is not second and first == second and first.equals(second)
        assert type(text) is str and first.value == text
    # Read through an instance, the same getter answers.
    custom = c("my own")
    assert custom.description == "my own" and custom.custom == c.custom and custom != c.custom
    log.read()
    assert getattr(custom, instance_name(cats[0])) == getattr(c, instance_name(cats[0]))
    assert log.delegates(cls) == [f"getsa_{cats[0]}"] * 2
    with pytest.raises((TypeError, AttributeError)):
        setattr(c, instance_name(cats[0]), None)
    with pytest.raises((TypeError, AttributeError)):
        setattr(c, text_name(cats[0]), "x")
    del custom


def test_a_category_needs_its_description(p, no_handle_leak):
    with pytest.raises(TypeError):
        p.PhoneNumberCategory()


# ---- items ------------------------------------------------------------------------------------------

# (item class, its own data property, a value of it)
ITEMS = [
    ("AssociatedPerson", "name", "Ada"),
    ("CustomerEvent", "date", datetime.datetime(1999, 12, 31)),
    ("EmailAddress", "routing_type", "SMTP"),
    ("InstantMessengerAddress", "address", "ada@im.example"),
    ("PhoneNumber", "number", "+1 555 0100"),
    ("PostalAddress", "street", "1 Main Street"),
    ("Url", "href", "https://example.test/ada"),
]


@pytest.mark.parametrize("cls,prop,value", ITEMS)
def test_equals_routes_by_argument_count(p, log, cls, prop, value):
    t = getattr(p, cls)
    a, b = t(), t()
    setattr(a, prop, value)
    setattr(b, prop, value)
    log.read()
    assert a.equals(b) and a.equals(obj=b) and a.equals(a, b) and a.equals(x=a, y=b)
    assert a.equals(None) is False and a.equals(None, None) is True
    assert log.delegates(cls) == ["call_000_Equals", "call_000_Equals", "call_001_Equals", "call_001_Equals",
                                  "call_000_Equals", "call_001_Equals"]
    with pytest.raises(TypeError) as info:
        a.equals(a, b, a)
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == 2
    with pytest.raises(TypeError) as info:
        a.equals("x")
    assert info.value.args[0] == [f"can't build {cls} value from 'str'"] * 2
    keyword = "pn" if cls == "Url" else "obj"
    assert a.get_hash_code(obj=b) == b.get_hash_code(a) and a.compare_to(**{keyword: b}) == 0
    assert not hasattr(a, "prefered") if cls == "CustomerEvent" else a.prefered is False
    del a, b


def test_url_compare_to_takes_pn_only(p, no_handle_leak):
    u = p.Url()
    with pytest.raises(TypeError):
        u.compare_to(obj=u)
    assert u.compare_to(pn=u) == 0
    del u


@pytest.mark.parametrize("cls,category", [
    ("AssociatedPerson", "AssociatedPersonCategory"), ("CustomerEvent", "EventCategory"),
    ("EmailAddress", "EmailAddressCategory"), ("InstantMessengerAddress", "InstantMessengerCategory"),
    ("PhoneNumber", "PhoneNumberCategory"), ("PostalAddress", "PostalAddressCategory"), ("Url", "UrlCategory"),
])
def test_item_categories_take_their_own_kind(p, no_handle_leak, cls, category):
    item = getattr(p, cls)()
    assert item.category is None
    item.category = getattr(p, category).custom
    assert item.category == getattr(p, category).custom
    item.category = None
    assert item.category is None
    with pytest.raises(TypeError, match=f"can't build {category} value from 'str'"):
        item.category = "home"
    with pytest.raises(TypeError):
        del item.category
    if cls != "CustomerEvent":
        with pytest.raises(TypeError, match="can't build bool from 'int'"):
            item.prefered = 1
        item.prefered = True
        assert item.prefered is True
    del item


def test_event_dates_cannot_be_cleared(p, no_handle_leak):
    e = p.CustomerEvent()
    e.date = datetime.datetime(2001, 2, 3)
    with pytest.raises(TypeError, match="can't build DateTime from 'NoneType'"):
        e.date = None
    assert e.date == datetime.datetime(2001, 2, 3)
    del e


# ---- the optional dates of an event list ----------------------------------------------------------------

UTC = datetime.timezone.utc
DATES = [  # what is assigned -> what reads back
    (datetime.date(1990, 5, 17), datetime.datetime(1990, 5, 17)),
    (datetime.datetime(1990, 5, 17, 8, 30), datetime.datetime(1990, 5, 17, 8, 30)),
    (datetime.datetime(2000, 1, 2, 3, 4, tzinfo=UTC), datetime.datetime(2000, 1, 2, 3, 4, tzinfo=UTC)),
    (datetime.datetime(1, 1, 1), datetime.datetime(1, 1, 1)),  # the zero date is a date, not an absent one
    (None, None),
]


@pytest.mark.parametrize("prop", ["birthday", "anniversary"])
@pytest.mark.parametrize("value,back", DATES)
def test_event_list_dates_are_optional(p, log, prop, value, back):
    events = p.EventList()
    assert getattr(events, prop) is None  # absent: None, never a zero date
    setattr(events, prop, value)
    read = getattr(events, prop)
    assert read == back and (read is None or read.tzinfo == back.tzinfo)
    assert len(events) == (0 if value is None else 1)
    setattr(events, prop, None)
    assert getattr(events, prop) is None and len(events) == 0
    del events


def test_an_absent_date_passes_no_value(p, log):
    events = p.EventList()
    events.birthday = datetime.date(1990, 5, 17)
    log.read()
    events.anniversary = None
    assert events.birthday == datetime.datetime(1990, 5, 17) and events.anniversary is None
    assert log.delegates("EventList") == ["set_Anniversary", "get_Birthday", "get_Anniversary"]
    with pytest.raises(TypeError, match="can't build DateTime from 'str'"):
        events.birthday = "1990-05-17"
    assert events.birthday == datetime.datetime(1990, 5, 17)
    del events


# ---- list properties -----------------------------------------------------------------------------

# (list class, property, value factory, how an entry of the list shows it)
TEXT_PROPERTIES = [
    ("AssociatedPersonsList", ["spouse", "child", "mother", "father", "parent", "brother", "sister", "friend",
                               "relative", "manager", "assistant", "referred_by", "partner", "domestic_partner"],
     "name"),
    ("InstantMessengerList", ["aim", "google_talk", "icq", "jabber", "msn", "qq", "skype", "yahoo"], "address"),
    ("PhoneNumberList", ["home", "work", "custom", "prefered", "mobile", "fax", "pager", "car", "isdn", "telex",
                         "callback", "radio", "company", "tty_tdd", "assistant", "work_fax", "home_fax"], "number"),
    ("UrlList", ["profile", "home_page", "business_home_page", "ftp", "blog"], "href"),
]


@pytest.mark.parametrize("cls,props,item", TEXT_PROPERTIES)
def test_text_properties_of_lists_address_one_entry_each(p, no_handle_leak, cls, props, item):
    lst = getattr(p, cls)()
    for n, prop in enumerate(props):
        assert getattr(lst, prop) is None
        setattr(lst, prop, f"v{n}")
        setattr(lst, prop, f"w{n}")  # replaces, adds no second entry
    assert len(lst) == len(props)
    assert [getattr(lst, prop) for prop in props] == [f"w{n}" for n in range(len(props))]
    assert sorted(getattr(x, item) for x in lst) == sorted(f"w{n}" for n in range(len(props)))
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        setattr(lst, props[0], 1)
    setattr(lst, props[0], None)
    assert getattr(lst, props[0]) is None and len(lst) == len(props) - 1
    del lst


@pytest.mark.parametrize("cls,props,item,absent", [
    ("EmailAddressList", ["work", "home", "email1", "email2", "email3"], "EmailAddress", ["custom", "is_synchronized"]),
    ("PostalAddressList", ["work_address", "other_address", "home_address"], "PostalAddress", ["custom", "sync_root"]),
])
def test_entry_properties_of_lists_hold_entries(p, no_handle_leak, cls, props, item, absent):
    lst = getattr(p, cls)()
    for prop in props:
        entry = getattr(p, item)()
        setattr(lst, prop, entry)
        first, second = getattr(lst, prop), getattr(lst, prop)
        assert type(first) is getattr(p, item) and first is not second and first == entry
    assert len(lst) == len(props)
    with pytest.raises(TypeError, match=f"can't build {item} value from 'str'"):
        setattr(lst, props[0], "x")
    setattr(lst, props[0], None)
    assert getattr(lst, props[0]) is None and len(lst) == len(props) - 1
    for name in absent:
        assert not hasattr(lst, name)
    del lst, entry, first, second


def test_lists_have_only_their_own_properties(p, no_handle_leak):
    assert not hasattr(p.AssociatedPersonsList(), "custom")
    for name in ("office", "primary", "sync_root", "is_synchronized"):
        assert not hasattr(p.PhoneNumberList(), name)
    for name in ("home", "work", "custom", "sync_root"):
        assert not hasattr(p.UrlList(), name)
    assert p.AssociatedPersonsList().is_synchronized is False


# ---- e-mail addresses are mail addresses ----------------------------------------------------------------

@pytest.mark.parametrize("args,kwargs,number", [
    ((), {}, 0), (("a@example.test",), {}, 1), ((), {"address": "a@example.test"}, 1),
    (("a@example.test", "Ada"), {}, 2), ((), {"address": "a@example.test", "display_name": "Ada"}, 2),
    ((None,), {}, 1),
])
def test_email_address_constructors_route(p, log, args, kwargs, number):
    a = p.EmailAddress(*args, **kwargs)
    assert log.delegates("EmailAddress") == [f"ctor_{number:03d}_EmailAddress"]
    del a


def test_email_address_without_a_fitting_form(p, no_handle_leak):
    with pytest.raises(TypeError) as info:
        p.EmailAddress(display_name="Ada")
    assert len(info.value.args[0]) == 3


def test_email_address_serves_mail_address_members(email, p, log):
    a = p.EmailAddress("ada@example.test", "Ada")
    assert isinstance(a, email.MailAddress)
    log.read()
    assert (a.address, a.display_name, a.user, a.host, a.count) == ("ada@example.test", "Ada", "ada",
                                                                   "example.test", 1)
    assert log.delegates("MailAddress") == ["get_Address", "get_DisplayName", "get_User", "get_Host", "get_Count"]
    first = a[0]
    assert type(first) is email.MailAddress and first.address == "ada@example.test"
    with pytest.raises(IndexError, match="list index out of range"):
        a[1]
    assert [x.address for x in a] == ["ada@example.test"]
    with pytest.raises(TypeError):
        len(a)
    # The message model takes it where it takes a mail address.
    m = email.MailMessage()
    m.to.append(a)
    assert m.to[0].address == "ada@example.test"
    del a, first, m


# ---- contacts -----------------------------------------------------------------------------------------

def _photo(p, email):
    return p.ContactPhoto(b"\xff\xd8jpeg", email.mapi.MapiContactPhotoImageFormat.JPEG)


def contact_values(p, email):
    """Every writable property of a contact with a value of its own."""
    strings = ["location", "office_location", "free_busy_location", "computer_network_name",
               "preferred_text_encoding", "initials", "display_name", "prefix", "given_name", "middle_name",
               "surname", "suffix", "notes", "nickname", "company_name", "profession", "job_title",
               "department_name", "file_as", "account", "organizational_id_number", "customer_id",
               "government_id_number", "hobbies", "language"]
    values = {name: f"{name} of Ada" for name in strings}
    values.update(gender=p.Gender.FEMALE, notes_format=p.TextFormat.HTML,
                  file_as_mapping=p.FileAsMapping.ACCORDING_TO_LOCALE)
    return values


def test_contact_properties_keep_what_is_set(email, p, no_handle_leak):
    c = p.Contact()
    values = contact_values(p, email)
    for name, value in values.items():
        setattr(c, name, value)
    assert {name: getattr(c, name) for name in values} == values
    c.photo = _photo(p, email)
    assert bytes(c.photo.data) == b"\xff\xd8jpeg" and isinstance(c.photo.data, bytearray)
    assert c.photo.photo_image_format == email.mapi.MapiContactPhotoImageFormat.JPEG
    c.photo = None
    assert c.photo is None
    c.display_name = None
    assert c.display_name is None
    with pytest.raises(TypeError):
        del c.surname
    with pytest.raises(AttributeError):
        c.urls = None
    assert type(c.id) is email.ObjectIdentifier and type(c.attachments) is email.AttachmentCollection
    del c


@pytest.mark.parametrize("prop,cls", [
    ("email_addresses", "EmailAddressList"), ("physical_addresses", "PostalAddressList"),
    ("phone_numbers", "PhoneNumberList"), ("urls", "UrlList"), ("events", "EventList"),
    ("instant_messengers", "InstantMessengerList"), ("associated_persons", "AssociatedPersonsList"),
])
def test_contact_lists_are_its_own(p, no_handle_leak, prop, cls):
    c = p.Contact()
    first = getattr(c, prop)
    assert type(first) is getattr(p, cls) and len(first) == 0
    item = {"EmailAddressList": p.EmailAddress, "PostalAddressList": p.PostalAddress,
            "PhoneNumberList": p.PhoneNumber, "UrlList": p.Url, "EventList": p.CustomerEvent,
            "InstantMessengerList": p.InstantMessengerAddress, "AssociatedPersonsList": p.AssociatedPerson}[cls]
    first.append(item())
    assert len(getattr(c, prop)) == 1  # a second read is the same .NET list
    del c, first


def test_contact_photo_takes_a_buffer_or_none(email, p, no_handle_leak):
    fmt = email.mapi.MapiContactPhotoImageFormat
    assert p.ContactPhoto(None, fmt.GIF).data is None
    assert bytes(p.ContactPhoto(memoryview(b"GIF89a"), fmt.GIF).data) == b"GIF89a"
    with pytest.raises(TypeError, match="can't build MapiContactPhotoImageFormat value from 'int'"):
        p.ContactPhoto(b"x", 1)
    photo = _photo(p, email)
    assert tuple(photo._cast_from(photo.get_type())) == (0, None)
    del photo


def test_contact_cast_from_asks_dotnet(p, no_handle_leak):
    c = p.Contact()
    code, value = c._cast_from(c.get_type())
    assert code == 1 and value is not None
    with pytest.raises(TypeError, match="_cast_from\\(\\) expects a .Net Type argument, got a str object"):
        c._cast_from("Contact")
    del c, value


@pytest.mark.parametrize("call,number", [
    (lambda c, p, e: c.save(None), 0),
    (lambda c, p, e: c.save("contact.msg"), 1),
    (lambda c, p, e: c.save("contact.msg", save_format=e.mapi.ContactSaveFormat.MSG), 3),
    (lambda c, p, e: c.save(__import__("io").BytesIO(), e.mapi.ContactSaveFormat.MSG), 4),
    (lambda c, p, e: c.save("contact.msg", save_options=e.mapi.WebDavContactSaveOptions()), 2),
    (lambda c, p, e: c.save(__import__("io").BytesIO(), e.mapi.WebDavContactSaveOptions()), 5),
])
def test_contact_save_routes(email, p, log, tmp_path, monkeypatch, call, number):
    monkeypatch.chdir(tmp_path)
    c = p.Contact()
    log.read()
    try:
        call(c, p, email)
    except RuntimeError:
        pass  # what the stand-in does with the file is not this test's business
    assert log.delegates("Contact") == [f"call_{number:03d}_Save"]
    del c


def test_contact_save_with_a_format_as_options_fits_nothing(email, p, no_handle_leak):
    c = p.Contact()
    with pytest.raises(TypeError) as info:
        c.save("contact.msg", save_options=email.mapi.ContactSaveFormat.MSG)
    assert len(info.value.args[0]) == 6
    del c


@pytest.mark.parametrize("args,number", [((None,), 0), (("c.msg", "MSG"), 1), (("STREAM",), 2),
                                         (("STREAM", "MSG"), 3)])
def test_contact_load_routes(email, p, log, args, number):
    import io
    args = [p.ContactLoadFormat.MSG if a == "MSG" else io.BytesIO(b"") if a == "STREAM" else a for a in args]
    with pytest.raises(RuntimeError):
        p.Contact.load(*args)
    assert log.delegates("Contact") == [f"call_{number:03d}_Load"]
    del args


def test_contact_takes_no_constructor_arguments(p, no_handle_leak):
    with pytest.raises(TypeError):
        p.Contact("Ada")
    with pytest.raises(TypeError):
        p.Contact(display_name="Ada")
