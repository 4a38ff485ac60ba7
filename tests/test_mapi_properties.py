"""MAPI property values, the property collection keyed by tag, and the property streams: which
constructor or member each call reaches, the values of each kind, the indexer by tag (present,
absent, negative and wide tags), iteration, keys and values, and the references and handles a call
holds."""
import datetime
import decimal
import io
import struct
import sys
import uuid

import pytest

from orvane.email import mapi

P = mapi.PropertyDataType
SUBJECT = 0x0037001F
PUBLIC = uuid.UUID("00020329-0000-0000-c000-000000000046")
WIDE = (0x1234 << 32) | 0x0014  # a tag beyond 32 bits
UTC = datetime.timezone.utc


def text(s):
    return s.encode("utf-16-le")


def tag_pd():
    return mapi.PidTagPropertyDescriptor(SUBJECT)


def lid_pd():
    return mapi.PidLidPropertyDescriptor(0x8233, P.STRING, PUBLIC)


def name_pd():
    return mapi.PidNamePropertyDescriptor("Keywords", P.MULTIPLE_STRING, PUBLIC)


# ---------------------------------------------------------------------------------- MapiProperty


# (arguments, keywords, the constructor delegate it reaches)
PROPERTY_CTORS = [
    ((SUBJECT, b"ab"), {}, "ctor_000_MapiProperty"),
    ((SUBJECT, bytearray(b"ab")), {}, "ctor_000_MapiProperty"),
    ((SUBJECT, None), {}, "ctor_000_MapiProperty"),
    ((SUBJECT,), {}, "ctor_001_MapiProperty"),
    ((), {"tag": SUBJECT}, "ctor_001_MapiProperty"),
    ((tag_pd, "x"), {}, "ctor_002_MapiProperty"),
    ((lid_pd, "x"), {}, "ctor_003_MapiProperty"),        # the tag descriptor's converter refuses it
    ((0x1014, [1, 2]), {}, "ctor_004_MapiProperty"),      # after "can't build byte[] from 'list'"
    ((0x1014, (1, 2)), {}, "ctor_004_MapiProperty"),
    ((), {"tag": 0x1014, "values": [3]}, "ctor_004_MapiProperty"),
    ((0x14, 1, struct.pack("<q", 9)), {}, "ctor_005_MapiProperty"),
    ((), {"name": "n", "tag": 0x14, "signed_param": 0, "data": None}, "ctor_006_MapiProperty"),
]


@pytest.mark.parametrize("args,kwargs,delegate", PROPERTY_CTORS)
def test_property_constructor_routing(hooks, no_handle_leak, args, kwargs, delegate):
    args = tuple(a() if callable(a) else a for a in args)
    hooks.read()
    p = mapi.MapiProperty(*args, **kwargs)
    assert hooks.delegates("MapiProperty") == [delegate]
    assert isinstance(p.tag, int)


def test_no_property_constructor_fits():
    with pytest.raises(TypeError) as e:
        mapi.MapiProperty(SUBJECT, 5)
    messages = e.value.args[0]
    assert len(messages) == 7 and messages[0] == "can't build byte[] from 'int'"
    assert "can't build PidTagPropertyDescriptor value from 'int'" in messages


def test_a_null_descriptor_reaches_dotnet(hooks, no_handle_leak):
    hooks.read()
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
        mapi.MapiProperty(None, "x")
    assert hooks.delegates("MapiProperty") == ["ctor_002_MapiProperty"]


def filetime(when):
    return int((when - datetime.datetime(1601, 1, 1, tzinfo=UTC)).total_seconds() * 10**7)


GUID = uuid.UUID("12345678-1234-5678-9abc-def012345678")
WHEN = datetime.datetime(2024, 5, 17, 9, 30, tzinfo=UTC)

# (tag, stored bytes, reader, value): every value kind the property reads, from its stored form.
VALUES = [
    (0x00010002, b"\xff\xff", "get_short", -1),
    (0x00010002, b"\xfe\x7f", "get_short", 0x7FFE),
    (0x00020003, struct.pack("<i", -7), "get_int32", -7),
    (0x00030014, struct.pack("<q", 1 << 40), "get_long", 1 << 40),
    (0x00040004, struct.pack("<f", 0.1), "get_float", 0.10000000149011612),
    (0x00050005, struct.pack("<d", 2.5), "get_double", 2.5),
    (0x00060006, struct.pack("<q", 123456), "get_currency", decimal.Decimal("12.3456")),
    (0x00070007, struct.pack("<d", 45000.5), "get_floating_date", datetime.datetime(2023, 3, 15, 12, 0)),
    (0x0008000B, b"\x01", "get_boolean", True),
    (0x0008000B, b"\x00", "get_boolean", False),
    (0x00090040, struct.pack("<q", filetime(WHEN)), "get_date_time", WHEN),
    (0x000A0048, GUID.bytes_le, "get_guid", GUID),
    (0x000B001F, text("Zoë ☃"), "get_string", "Zoë ☃"),
    (0x000C0014, struct.pack("<q", -5), "get_value", -5),
    (0x000D0102, b"\x00\x01", "get_value", bytearray(b"\x00\x01")),
]


@pytest.mark.parametrize("tag,data,reader,value", VALUES)
def test_values_of_each_kind(no_handle_leak, tag, data, reader, value):
    p = mapi.MapiProperty(tag, data)
    got = getattr(p, reader)()
    assert got == value and type(got) is type(value)
    assert p.data == data and p.data_type == tag & 0xFFFF


def test_a_number_read_of_bytes_is_dotnets_refusal(no_handle_leak):
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.InvalidCastException\)"):
        mapi.MapiProperty(0x0102, b"\x01").get_long()


def test_describing_members(no_handle_leak):
    plain = mapi.MapiProperty(WIDE, struct.pack("<q", 3))
    assert (plain.tag, plain.identifier, plain.data_type) == (WIDE, WIDE >> 16, 0x14)  # never narrowed
    assert plain.property_tag_name == f"0x{WIDE:08X}" and plain.name is None and plain.is_named is False
    assert plain.mv_entries is None
    d = plain.descriptor
    assert type(d) is mapi.PropertyDescriptor  # the declared type, whatever .NET holds
    status, tagged = mapi.PidTagPropertyDescriptor._cast_as(d)
    assert status != 0 and tagged.tag == WIDE

    described = mapi.MapiProperty(mapi.PidTagPropertyDescriptor("PidTagSubject", "PR_SUBJECT", SUBJECT), "Hi")
    assert (described.property_tag_name, described.name, described.get_string()) == ("PidTagSubject", "PR_SUBJECT", "Hi")
    assert described.descriptor == mapi.PidTagPropertyDescriptor("PidTagSubject", "PR_SUBJECT", SUBJECT)
    assert mapi.MapiProperty("given", 0x14, 0, None).name == "given"

    multi = mapi.MapiProperty(0x101F, ["a", "b"])
    assert list(multi.mv_entries) == ["a", "b"] and multi.get_string() == "a;b"
    with pytest.raises(RuntimeError, match="MVEntries"):
        multi.get_value()


def test_is_signed_takes_an_exact_bool(no_handle_leak):
    p = mapi.MapiProperty(0x14, 1, None)
    assert p.is_signed is True
    p.is_signed = False
    assert p.is_signed is False
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        p.is_signed = 1
    with pytest.raises(TypeError):
        del p.is_signed
    assert p.is_signed is False


@pytest.mark.parametrize("call,delegate", [
    (lambda c: c.create_mapi_property_from_long(0x14, 5), "call_000_CreateMapiPropertyFromLong"),
    (lambda c: c.create_mapi_property_from_long(0x14, 5, 0), "call_001_CreateMapiPropertyFromLong"),
    (lambda c: c.create_mapi_property_from_bytes(0x14, struct.pack("<q", 5)), "call_000_CreateMapiPropertyFromBytes"),
    (lambda c: c.create_mapi_property_from_date_time(0x40, datetime.datetime(2024, 1, 1)),
     "call_000_CreateMapiPropertyFromDateTime"),
])
@pytest.mark.parametrize("on", ["class", "instance"])
def test_static_factories(hooks, no_handle_leak, call, delegate, on):
    owner = mapi.MapiProperty if on == "class" else mapi.MapiProperty(1)
    hooks.read()
    p = call(owner)
    assert hooks.delegates("MapiProperty") == [delegate]
    assert type(p) is mapi.MapiProperty and p.tag in (0x14, 0x40)


def test_a_factory_group_lists_both_messages():
    with pytest.raises(TypeError) as e:
        mapi.MapiProperty.create_mapi_property_from_long(0x14)
    assert len(e.value.args[0]) == 2


# ---------------------------------------------------------------------------------- named properties


NAMED_CTORS = [
    (lambda c: (), "ctor_000_MapiNamedProperty"),
    (lambda c: (0x8000001F, "Keywords", PUBLIC, text("x")), "ctor_001_MapiNamedProperty"),
    (lambda c: (0x8000001F, None, PUBLIC, None), "ctor_001_MapiNamedProperty"),
    (lambda c: (0x80000003, 0x8233, PUBLIC, struct.pack("<i", 4)), "ctor_002_MapiNamedProperty"),
    (lambda c: (c, lid_pd(), "x"), "ctor_003_MapiNamedProperty"),
    (lambda c: (c, name_pd(), ["a"]), "ctor_004_MapiNamedProperty"),
]


@pytest.mark.parametrize("args,delegate", NAMED_CTORS)
def test_named_constructor_routing(hooks, no_handle_leak, args, delegate):
    c = mapi.MapiPropertyCollection()
    args = args(c)
    hooks.read()
    mapi.MapiNamedProperty(*args)
    assert hooks.delegates("MapiNamedProperty") == [delegate]


def test_named_constructor_refusals():
    with pytest.raises(TypeError) as e:
        mapi.MapiNamedProperty(0x8000001F, 7, None, b"")
    messages = e.value.args[0]
    assert len(messages) == 5 and messages[1:3] == ["can't build String from 'int'", "can't build Guid from 'NoneType'"]
    with pytest.raises(TypeError) as e:
        mapi.MapiNamedProperty(5, lid_pd(), "x")
    assert "can't build INamedPropertyTagProvider value from 'int'" in e.value.args[0]


def test_named_values_of_each_kind(no_handle_leak):
    c = mapi.MapiPropertyCollection()
    by_name = mapi.MapiNamedProperty(0x8000001F, "Keywords", PUBLIC, text("x"))
    by_id = mapi.MapiNamedProperty(0x80010003, 0x8233, PUBLIC, struct.pack("<i", 4))
    lid = mapi.MapiNamedProperty(c, mapi.PidLidPropertyDescriptor("PidLidThing", 0x8512, P.INTEGER32, PUBLIC), 12)
    pname = mapi.MapiNamedProperty(c, name_pd(), ["a", "b"])
    rows = [(p.name_id, p.kind, p.guid, p.oom, p.is_named) for p in (by_name, by_id, lid, pname)]
    assert rows == [("Keywords", 1, PUBLIC, None, True), ("0x8233", 0, PUBLIC, None, True),
                    ("0x8512", 0, PUBLIC, "PidLidThing", True), ("Keywords", 1, PUBLIC, None, True)]
    assert (by_name.get_string(), by_id.get_int32(), lid.get_int32(), list(pname.mv_entries)) == ("x", 4, 12, ["a", "b"])
    # Tags from the provider: named ids, with the descriptor's type half.
    assert [lid.tag & 0xFFFF, pname.tag & 0xFFFF] == [0x0003, 0x101F]
    assert 0x8000 <= lid.tag >> 16 != pname.tag >> 16 >= 0x8000
    empty = mapi.MapiNamedProperty()
    assert (empty.tag, empty.name_id, empty.guid) == (0, None, uuid.UUID(int=0))


def test_named_and_object_properties_come_back_as_declared(no_handle_leak):
    c = mapi.MapiPropertyCollection()
    named = mapi.MapiNamedProperty(c, lid_pd(), "x")
    c.add(named)
    got = c[named.tag]
    assert type(got) is mapi.MapiProperty
    status, view = mapi.MapiNamedProperty._cast_as(got)
    assert status != 0 and type(view) is mapi.MapiNamedProperty and view.name_id == "0x8233"
    assert mapi.MapiObjectProperty._cast_as(got)[0] == 0


@pytest.mark.parametrize("cls", ["MapiObjectProperty", "MapiPropertyStream", "MapiRecipientPropertyStream"])
def test_types_without_a_constructor(cls):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        getattr(mapi, cls)()


# ---------------------------------------------------------------------------------- the collection


def make_store():
    c = mapi.MapiPropertyCollection()
    for p in (mapi.MapiProperty(SUBJECT, text("Quarterly figures")),
              mapi.MapiProperty.create_mapi_property_from_long(0x0E080003, 2048),
              mapi.MapiProperty.create_mapi_property_from_long(WIDE, 7)):
        c.add(p)
    return c


# (key, what reading it gives: a tag, or an error type with its text)
READS = [
    (SUBJECT, SUBJECT),
    (WIDE, WIDE),                                            # beyond 32 bits, whole
    (0x0E080003, 0x0E080003),
    (0x00010003, (IndexError, "list index out of range")),   # a tag it does not hold
    (WIDE & 0xFFFFFFFF, (IndexError, "list index out of range")),  # the low half of a wide tag is another tag
    (-1, (IndexError, "list index out of range")),           # passed on unchanged: no length is added
    ("x", (TypeError, "sequence index must be integer, not 'str'")),
    (1 << 70, (IndexError, "cannot fit 'int' into an index-sized integer")),
]


@pytest.mark.parametrize("key,expected", READS)
def test_indexing_by_tag(no_handle_leak, hooks, key, expected):
    store = make_store()
    hooks.read()
    if isinstance(expected, tuple):
        with pytest.raises(expected[0], match="^" + expected[1].replace("(", r"\(").replace(")", r"\)") + "$"):
            store[key]
    else:
        p = store[key]
        assert type(p) is mapi.MapiProperty and p.tag == expected
    # Keys that are no index-sized int are refused by CPython before .NET is asked.
    reached = any(x.startswith("MapiPropertyCollection::btp_SqGetItem") for x in hooks.read())
    assert reached == (isinstance(key, int) and key < 1 << 63)


def test_a_negative_tag_is_a_key_like_any_other(no_handle_leak):
    c = mapi.MapiPropertyCollection()
    c[-1] = mapi.MapiProperty(-1)
    assert c[-1].tag == -1 and list(c.keys) == [-1]


def test_assignment_by_tag(no_handle_leak):
    store = make_store()
    store[0x00010003] = mapi.MapiProperty.create_mapi_property_from_long(0x00010003, 1)   # a new tag joins
    store[SUBJECT] = mapi.MapiProperty(SUBJECT, text("Replaced"))                         # a held one is replaced
    assert store.count == 4 and store[SUBJECT].get_string() == "Replaced"
    with pytest.raises(TypeError, match="^can't build MapiProperty value from 'int'$"):
        store[SUBJECT] = 5
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
        store[SUBJECT] = None  # a null property reaches .NET, which refuses it
    with pytest.raises(ValueError, match="^elements removing not supported$"):
        del store[SUBJECT]
    assert store.count == 4 and store.contains_key(SUBJECT)


def test_iteration_keys_values_and_counts(no_handle_leak):
    store = make_store()
    oracle = sorted([SUBJECT, 0x0E080003, WIDE])
    assert [p.tag for p in store] == oracle                    # in tag order
    keys, values = store.keys, store.values
    assert type(keys).__name__ == "_IColWrapper_E7C32114" and type(values).__name__ == "_IColWrapper_D3FB5FFF"
    assert list(keys) == oracle and len(keys) == 3 and WIDE in keys and WIDE & 0xFFFFFFFF not in keys
    assert [p.tag for p in values] == oracle and len(values) == 3
    assert store.count == 3 and store.is_read_only is False
    first = store[SUBJECT]
    assert first in store and store[SUBJECT] == first          # the same .NET property compares equal
    assert mapi.MapiProperty(SUBJECT) not in store
    with pytest.raises(TypeError):
        len(store)
    empty = mapi.MapiPropertyCollection()
    assert bool(empty) is True and list(empty) == [] and empty.count == 0
    store.clear()
    assert store.count == 0 and list(keys) == []               # the views are live


@pytest.mark.parametrize("call,delegate", [
    (lambda c: c.add(mapi.MapiProperty(0x14)), "call_001_Add"),
    (lambda c: c.add(0x20014, mapi.MapiProperty(0x14)), "call_000_Add"),
    (lambda c: c.add(key=0x20014, value=mapi.MapiProperty(0x14)), "call_000_Add"),
    (lambda c: c.remove(SUBJECT), "call_000_Remove"),
    (lambda c: c.remove(tag_pd()), "call_001_Remove"),
    (lambda c: c.get_property(tag_pd()), "call_000_GetProperty"),
    (lambda c: c.contains_key(SUBJECT), "call_000_ContainsKey"),
])
def test_member_routing(no_handle_leak, hooks, call, delegate):
    store = make_store()
    hooks.read()
    call(store)
    assert hooks.delegates("MapiPropertyCollection")[-1:] == [delegate]


def test_member_outcomes(no_handle_leak, hooks):
    store = make_store()
    with pytest.raises(TypeError) as e:
        store.add(0x14)
    assert e.value.args[0][1] == "can't build MapiProperty value from 'int'" and len(e.value.args[0]) == 2
    hooks.read()
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
        store.remove(None)  # the descriptor overload, with a null descriptor
    assert hooks.delegates("MapiPropertyCollection") == ["call_001_Remove"]
    assert store.get_property(tag_pd()).get_string() == "Quarterly figures"
    assert store.get_property(mapi.PidTagPropertyDescriptor(0x0001001F)) is None
    assert store.remove(tag_pd()) is True and store.remove(tag_pd()) is False and store.remove(WIDE) is True
    assert store.count == 1
    with pytest.raises(TypeError):
        mapi.MapiPropertyCollection(1)


def test_try_get_value_holds_the_list_and_its_item(no_handle_leak):
    store = make_store()
    given = mapi.MapiProperty(0x14)
    value = [given, "kept"]
    refs = sys.getrefcount(value), sys.getrefcount(given)
    assert store.try_get_value(SUBJECT, value) is True
    assert sys.getrefcount(value) == refs[0] and sys.getrefcount(given) == refs[1] - 1  # released once replaced
    assert value[0].get_string() == "Quarterly figures" and value[1] == "kept"
    missing = [given]
    assert store.try_get_value(0x00010003, missing) is False and missing == [None]  # False stores the out value too
    with pytest.raises(TypeError, match="^argument should be empty list or list contains default value, not 'tuple'$"):
        store.try_get_value(SUBJECT, ())
    del given, value, missing


def test_a_second_init_releases_the_object_it_replaces(dotnet):
    makers = [
        (mapi.MapiProperty, (0x14,)), (mapi.MapiNamedProperty, ()), (mapi.MapiPropertyCollection, ()),
        (mapi.MapiAttachmentPropertyStream, ()), (mapi.MapiNamedPropertyMappingStorage, ()),
        (mapi.MapiMessageParseException, ("x",)), (mapi.FileAccessViolationException, ()),
        (mapi.FollowUpOptions, ("Follow up",)), (mapi.PidTagPropertyDescriptor, (SUBJECT,)),
        (mapi.PidLidPropertyDescriptor, (0x8233, P.STRING, PUBLIC)),
        (mapi.PidNamePropertyDescriptor, ("Keywords", P.STRING, PUBLIC)),
    ]
    for cls, args in makers:
        before = dotnet.live_handles()
        o = cls(*args)
        o.__init__(*args)
        assert dotnet.live_handles() == before + 1, cls.__name__
        del o
        assert dotnet.live_handles() == before, cls.__name__


# ---------------------------------------------------------------------------------- streams


def test_a_stream_is_a_container_with_its_stored_form(no_handle_leak):
    s = mapi.MapiAttachmentPropertyStream()
    assert isinstance(s, mapi.MapiPropertyStream) and isinstance(s, mapi.MapiPropertyContainer)
    assert s.name == "properties" and s.content == bytearray(8)  # the header alone
    s.set_property(mapi.MapiProperty.create_mapi_property_from_long(0x0E200003, 99))
    s.set_property(mapi.MapiProperty(0x3704001F, text("a.txt")))
    props = s.properties
    assert type(props) is mapi.MapiPropertyCollection and props.count == 2
    assert s.get_property_int32(0x0E200003) == 99 and s.get_property_string(0x3704001F) == "a.txt"
    entries = bytes(s.content[8:])
    assert len(entries) == 32
    assert struct.unpack("<IIq", entries[:16]) == (0x0E200003, 6, 99)              # a fixed-size value itself
    assert struct.unpack("<IIii", entries[16:]) == (0x3704001F, 6, len(text("a.txt")), 0)  # else its size
    # The stream's own getter of the collection stands before the container's: one store.
    assert s.properties.contains_key(0x3704001F) and vars(mapi.MapiPropertyStream)["properties"]


def test_a_wide_tag_does_not_fit_a_stream(no_handle_leak):
    s = mapi.MapiAttachmentPropertyStream()
    s.set_property(mapi.MapiProperty.create_mapi_property_from_long(WIDE, 1))
    with pytest.raises(RuntimeError, match="does not fit a property stream"):
        s.content


def test_a_message_stream_holds_the_messages_properties(no_handle_leak):
    m = mapi.MapiMessage()
    m.set_property(mapi.MapiProperty(SUBJECT, text("Hi")))
    s = mapi.MapiMessagePropertyStream(m)
    assert s.properties.contains_key(SUBJECT) and s.get_property_string(SUBJECT) == "Hi"
    content = bytes(s.content)
    assert content[8:24] == struct.pack("<iiii", 0, 0, 0, 0) and len(content) >= 32 + 16  # the header, then entries
    entries = [struct.unpack("<II", content[i:i + 8]) for i in range(32, len(content), 16)]
    assert (SUBJECT, 6) in entries  # among what a new message holds (its class, flags, ...)
    s.set_property(mapi.MapiProperty.create_mapi_property_from_long(0x0E080003, 5))
    assert m.get_property_int32(0x0E080003) == 5  # one store
    with pytest.raises(TypeError, match="^can't build MapiMessageItemBase value from 'int'$"):
        mapi.MapiMessagePropertyStream(5)


# ---------------------------------------------------------------------------------- through a file

STRING8, UNICODE, SYSTIMES, MESSAGE_CODE_PAGE, INTERNET_CODE_PAGE = 0x6609001E, 0x6609001F, 0x66231040, 0x3FFD0003, 0x3FDE0003
PLUS_TWO = datetime.timezone(datetime.timedelta(hours=2))


def through_file(msg):
    data = io.BytesIO()
    msg.save(data)
    return mapi.MapiMessage.load(io.BytesIO(data.getvalue()))


# (tag, the bytes given, the message's code page or None, the text each read gives): 8-bit text reads
# in the code page named (the message's, windows-1252 without one) and never shows its terminating NUL.
TEXTS = [
    (STRING8, b"ascii text\0", None, "ascii text"),
    (STRING8, "Grüße".encode("cp1252") + b"\0", None, "Grüße"),
    (STRING8, "Grüße".encode("utf-8") + b"\0", 65001, "Grüße"),
    (STRING8, "Grüße".encode("cp1252") + b"\0", 1252, "Grüße"),
    (STRING8, "Łódź".encode("cp1250"), 1250, "Łódź"),                  # no NUL at all
    (UNICODE, text("Zoë ☃") + b"\0\0", None, "Zoë ☃"),
    (UNICODE, text("Zoë ☃"), 1252, "Zoë ☃"),                          # UTF-16 whatever the code page
]


@pytest.mark.parametrize("tag,data,code_page,want", TEXTS)
def test_text_properties_read_in_their_code_page(no_handle_leak, tag, data, code_page, want):
    msg = mapi.MapiMessage("a@x.test", "b@x.test", "s", "b")
    if code_page is not None:
        msg.set_property(mapi.MapiProperty(MESSAGE_CODE_PAGE, struct.pack("<i", code_page)))
    msg.set_property(mapi.MapiProperty(tag, data))
    for m in (msg, through_file(msg)):
        p = m.properties[tag]
        assert (p.get_string(), m.get_property_string(tag), m.try_get_property_string(tag)) == (want, want, want)
        assert p.get_string(code_page or 1252) == m.get_property_string(tag, code_page or 1252) == want
    assert bytes(msg.properties[tag].data) == data  # the bytes as given
    del msg, m, p


@pytest.mark.parametrize("named_by", [MESSAGE_CODE_PAGE, INTERNET_CODE_PAGE])
def test_a_code_page_given_to_a_read_wins_over_the_messages(no_handle_leak, named_by):
    msg = mapi.MapiMessage()
    msg.set_property(mapi.MapiProperty(STRING8, "Grüße".encode("utf-8") + b"\0"))
    p = msg.properties[STRING8]
    assert (p.get_string(65001), msg.get_property_string(STRING8, 65001)) == ("Grüße", "Grüße")
    assert msg.code_page == 1252 and p.get_string() == "GrÃ¼ÃŸe"  # the message names no code page: windows-1252
    msg.set_property(mapi.MapiProperty(named_by, struct.pack("<i", 65001)))
    assert msg.code_page == 65001
    assert (p.get_string(), msg.get_property_string(STRING8)) == ("Grüße", "Grüße")
    del msg, p


# Multi-valued times: aware ones are held as their UTC instants, as a single time is; naive ones as given.
@pytest.mark.parametrize("values,want", [
    ([datetime.datetime(2024, 1, 1, 12, tzinfo=PLUS_TWO)], [datetime.datetime(2024, 1, 1, 10, tzinfo=UTC)]),
    ((datetime.datetime(2024, 1, 1, tzinfo=UTC), datetime.datetime(2024, 6, 30, 23, 59, 59, tzinfo=PLUS_TWO)),
     [datetime.datetime(2024, 1, 1, tzinfo=UTC), datetime.datetime(2024, 6, 30, 21, 59, 59, tzinfo=UTC)]),
    ([datetime.datetime(2024, 1, 2, 3)], [datetime.datetime(2024, 1, 2, 3)]),
])
def test_multi_valued_times_are_saved_as_their_instants(no_handle_leak, values, want):
    msg = mapi.MapiMessage("a@x.test", "b@x.test", "s", "b")
    msg.set_property(mapi.MapiProperty(SYSTIMES, values))
    single = datetime.datetime(2024, 1, 1, 12, tzinfo=PLUS_TWO)
    msg.set_property(mapi.MapiProperty.create_mapi_property_from_date_time(0x66240040, single))
    for m in (msg, through_file(msg)):
        got = list(m.properties[SYSTIMES].mv_entries)
        assert got == want and [v.tzinfo for v in got] == [w.tzinfo for w in want]
        assert m.properties[0x66240040].get_date_time() == single
    del msg, m


# (the descriptor's type, values of its kind, values of another kind)
KINDS = [
    (P.STRING, ["text"], [5, 1.5, b"bytes", True]),
    (P.INTEGER32, [7, -2 ** 31], ["7", 1.5, True, 2 ** 31]),
    (P.INTEGER16, [-5], [2 ** 15, "5"]),
    (P.INTEGER64, [2 ** 40], ["1", 2.0]),
    (P.BOOLEAN, [True], [1, "True"]),
    (P.FLOATING64, [2.5, 3], ["2.5"]),
    (P.TIME, [datetime.datetime(2024, 5, 6, 9)], ["2024-05-06", 1.5]),
    (P.BINARY, [b"\x01\x02"], ["0102", 1]),
    (P.MULTIPLE_STRING, [["a", "b"]], ["a", [1]]),
]


@pytest.mark.parametrize("kind, good, bad", KINDS, ids=[k[0].name for k in KINDS])
def test_set_property_takes_values_of_the_descriptors_kind_alone(no_handle_leak, kind, good, bad):
    pd = mapi.PidTagPropertyDescriptor("PidTagTry", 0x6610, kind)
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "s", "b")
    for value in good:
        msg.set_property(pd, value)
    def held():
        p = msg.get_property(pd)
        return p.tag, bytes(p.data or b""), list(p.mv_entries or [])
    was = held()
    for value in bad:
        with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.(Argument|Overflow)Exception\): PidTagTry: "):
            msg.set_property(pd, value)
        with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.(Argument|Overflow)Exception\): PidTagTry: "):
            mapi.MapiProperty(pd, value)
    assert held() == was
    del pd, msg


# ---------------------------------------------------------------------------------- stored values no member names

def _stored_enum_rows():
    """(class, property) of every settable enumeration-typed property of a MAPI item class that a
    caller can make and that keeps its values in its property collection, its bases' included."""
    from conftest import binding_description
    bindings = binding_description()
    enums = {e.name for e in bindings.all_enums()}
    types = {t.name: t for t in bindings.all_types()}
    rows = []
    for t in bindings.all_types():
        if not any(not o.params for o in t.constructors) or t.module.python != "orvane.email.mapi":
            continue
        chain, seen, at = [], set(), t
        while at is not None:
            chain.append(at)
            at = types.get(at.base) if at.base else None
        if not any(p.name == "properties" for c in chain for p in c.properties):
            continue
        for c in chain:
            for p in c.properties:
                if p.type.name in enums and p.writable and p.name not in seen:
                    seen.add(p.name)
                    rows.append(pytest.param(t.name, p.name, id=f"{t.name}.{p.name}"))
    return rows


def _snapshot(props):
    return {p.tag: bytes(p.data or b"") for p in list(props.values)}


@pytest.mark.parametrize("cls,name", _stored_enum_rows())
def test_a_stored_value_that_no_member_names_reads_as_a_member_or_the_librarys_refusal(cls, name, no_handle_leak):
    # The property's own stored field is found by setting the property to each member in turn and
    # seeing which integer fields change; each is then given values no member names, as a damaged or
    # foreign file holds them. The getter gives a member or the library's refusal, never the
    # enumeration's bare ValueError.
    item = getattr(mapi, cls)()
    kind = type(getattr(item, name))
    fields = set()
    for member in kind:
        before = _snapshot(item.properties)
        try:
            setattr(item, name, member)
        except RuntimeError:
            continue  # a member the item refuses (a kind of its own)
        after = _snapshot(item.properties)
        fields |= {k for k in after if after[k] != before.get(k) and k & 0xFFFF in (0x0002, 0x0003, 0x0014)}
    if not fields:
        pytest.skip(f"{cls}.{name} is set through no integer field of the item's properties")
    for tag in fields:
        width = {0x0002: "<h", 0x0003: "<i", 0x0014: "<q"}[tag & 0xFFFF]
        for stored in (99, -7, 0x3FFF):
            item.properties.add(mapi.MapiProperty(tag, struct.pack(width, stored)))
            try:
                value = getattr(item, name)
            except RuntimeError as refused:
                assert "is no " + kind.__name__ in str(refused) and name.replace("_", " ") in str(refused), refused
            else:
                assert isinstance(value, kind)
    del item


def _container(props):
    """A message container of the version-1 layout holding one message bag of these properties."""
    import hashlib

    def short(s):
        b = s.encode()
        return bytes([len(b)]) + b
    bag = (short("message") + struct.pack("<i", len(props)) + b"".join(struct.pack("<q", t) + v for t, v in props.items())
           + struct.pack("<ii", 0, 0))
    return b"\x89OVBAG\r\n" + struct.pack("<HHq", 1, 0, len(bag)) + bag + hashlib.sha256(bag).digest()


@pytest.mark.parametrize("stored", [99, -7])
def test_a_message_file_and_a_storage_listing_refuse_a_value_no_member_names_when_it_is_read(stored, tmp_path, no_handle_leak):
    from orvane.email import MailMessage, storage
    data = _container({SUBJECT: b"\x01\x01s", 0x00360003: b"\x04" + struct.pack("<i", stored)})
    msg = mapi.MapiMessage.load(io.BytesIO(data))  # loads: every other property reads
    assert msg.subject == "s"
    with pytest.raises(RuntimeError, match=rf"the stored sensitivity {stored} is no MapiSensitivity"):
        msg.sensitivity
    assert int(MailMessage.load(io.BytesIO(data)).sensitivity) == 0  # a mail reads no sensitivity of it
    pst = storage.pst
    item = mapi.MapiMessage("a@x.test", "b@x.test", "s", "b")
    item.properties.add(mapi.MapiProperty(0x00170003, struct.pack("<i", stored)))
    with pst.PersonalStorage.create(str(tmp_path / "s.pst"), pst.FileFormatVersion.UNICODE) as s:
        folder = s.root_folder.add_sub_folder("Inbox")
        folder.add_message(item)
        [row] = list(folder.get_contents())
        with pytest.raises(RuntimeError, match=rf"the stored importance {stored} is no MapiImportance"):
            row.importance
        assert row.subject == "s"
        del row, folder
    del msg, item


@pytest.mark.parametrize("tag,name,kind", [
    (0x0C150003, "recipient_type", "MapiRecipientType"),
    (0x0FFE0003, "recipient_class", "MapiObjectType"),
    (0x5FFF0003, "recipient_track_status", "MapiRecipientTrackStatus"),
])
def test_a_recipients_stored_value_reads_as_a_member_or_the_librarys_refusal(tag, name, kind, no_handle_leak):
    # The recipient's own values are read-only: a damaged file is what holds one that no member names.
    msg = mapi.MapiMessage("a@x.test", "b@x.test", "s", "b")
    recipient = msg.recipients[0]
    recipient.set_property(mapi.MapiProperty(tag, struct.pack("<i", 0x3FFF)))
    try:
        value = getattr(recipient, name)
    except RuntimeError as refused:
        assert f"is no {kind}" in str(refused)
    else:
        assert isinstance(value, getattr(mapi, kind))
    del msg, recipient
