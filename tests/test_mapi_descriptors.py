"""Property descriptors of the three kinds: the overload each constructor and get_instance call
reaches, the text form that parse reads back whole (canonical name, name, tag or long id or name,
type and property set), equality, and the process-wide 8-bit switch."""
import uuid

import pytest

from orvane.email import mapi

P = mapi.PropertyDataType
Tag, Lid, Name = mapi.PidTagPropertyDescriptor, mapi.PidLidPropertyDescriptor, mapi.PidNamePropertyDescriptor
COMMON = uuid.UUID("00062008-0000-0000-c000-000000000046")
ODD = uuid.UUID("01234567-89ab-cdef-0123-456789abcdef")  # every byte differs, so bytes_le order shows
SUBJECT = 0x0037001F
WIDE = (0x1234 << 32) | 0x0003


def fields(d):
    """What a descriptor of its kind says about itself."""
    kind = type(d)
    own = {Tag: ("id", "tag"), Lid: ("long_id", "property_set"), Name: ("property_set",)}[kind]
    return (kind.__name__, d.canonical_name, d.name, d.data_type, d.multiple_values_data_type,
            *(getattr(d, f) for f in own))


def as_kind(d):
    """A plain PropertyDescriptor wrapper seen as the kind its .NET object is."""
    for kind in (Tag, Lid, Name):
        status, view = kind._cast_as(d)
        if status:
            return view
    raise AssertionError(f"{d!r} is of no kind")


# Descriptors of each kind, made every way; the texts they hold include the separators of the text form.
MADE = [
    lambda: Tag(0x37, P.STRING),
    lambda: Tag("PidTagSubject", 0x37, P.STRING),
    lambda: Tag("PidTagSubject", "PR_SUBJECT", 0x37, P.STRING),
    lambda: Tag(SUBJECT),
    lambda: Tag("Pid;Tag=odd", "naïve ☃", SUBJECT),
    lambda: Tag(WIDE),                          # a tag beyond 32 bits
    lambda: Tag(-2, P.INTEGER32),               # the id keeps its sign
    lambda: Lid(0x8233, P.STRING, ODD),
    lambda: Lid("PidLidThing", 0x8512, P.INTEGER32, COMMON),
    lambda: Lid("PidLidThing", "Thing;2", 0x10008512, P.MULTIPLE_STRING, COMMON),
    lambda: Name("Keywords", P.MULTIPLE_STRING, ODD),
    lambda: Name("PidNameKeywords", "Key=words; more", P.STRING, COMMON),
    lambda: Name("", P.BINARY, COMMON),
]


@pytest.mark.parametrize("make", MADE)
def test_parse_reads_the_text_form_back_whole(no_handle_leak, make):
    d = make()
    text = str(d)
    back = mapi.PropertyDescriptor.parse(text)
    assert type(back) is mapi.PropertyDescriptor  # parse's declared type, whatever the kind
    back = as_kind(back)
    assert fields(back) == fields(d)
    assert back == d and d.equals(back) and back.equals(d) and str(back) == text


def test_what_the_kinds_tell(no_handle_leak):
    assert fields(Tag("PidTagSubject", "PR_SUBJECT", 0x37, P.STRING)) == (
        "PidTagPropertyDescriptor", "PidTagSubject", "PR_SUBJECT", P.STRING, False, 0x37, SUBJECT)
    assert (Tag(WIDE).tag, Tag(WIDE).id, Tag(WIDE).data_type) == (WIDE, 0x12340000, P.INTEGER32)
    assert (Tag(-2, P.INTEGER32).id, Tag(-2, P.INTEGER32).tag) == (-2, 0xFFFFFFFE0003)
    lid = Lid(0x8233, P.MULTIPLE_STRING, ODD)
    assert (lid.long_id, lid.data_type, lid.multiple_values_data_type, lid.canonical_name) == (
        0x8233, P.MULTIPLE_STRING, True, None)
    assert lid.property_set == ODD and lid.property_set.bytes_le == ODD.bytes_le
    assert (Name("Keywords", P.STRING, ODD).name, Name("Keywords", P.STRING, ODD).property_set) == ("Keywords", ODD)
    assert isinstance(lid, mapi.PropertyDescriptor) and not hasattr(mapi.PropertyDescriptor, "tag")


@pytest.mark.parametrize("text", ["0x0037001F", "3604511", "  tag=0x0037001F  ", "TAG=3604511"])
def test_a_number_or_tag_alone_is_a_tag(no_handle_leak, text):
    assert as_kind(mapi.PropertyDescriptor.parse(text)) == Tag(SUBJECT)


@pytest.mark.parametrize("text,why", [
    ("", "is no key=value pair"),
    ("tag=zz", "'tag' is no number"),
    ("lid=0x8233;type=0x1F", "'set' is missing"),
    ("lid=0x8233;set=not-a-guid;type=3", "'set' is no GUID"),
    ("tag=1;lid=2", "exactly one of 'tag', 'lid' and 'string'"),
    ("tag=1;colour=red", "'colour' is no key of a descriptor"),
    ("tag=1;tag=2", "'tag' is given twice"),
    ("tag=1;type=3", "a tag holds its type"),
    (f"string=a;name=b;type=3;set={COMMON}", "a named property's name is its 'string'"),
])
def test_parse_refuses_what_is_no_descriptor(no_handle_leak, text, why):
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.FormatException\).*" + why.replace("(", r"\(")):
        mapi.PropertyDescriptor.parse(text)


def test_parse_of_none_reaches_dotnet(hooks, no_handle_leak):
    hooks.read()
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
        mapi.PropertyDescriptor.parse(None)
    assert hooks.delegates("PropertyDescriptor") == ["call_000_Parse"]


# (arguments, keywords, delegate, result type)
GET_INSTANCE = [
    ((0x37, P.STRING), {}, "call_000_GetInstance", Tag),
    ((SUBJECT,), {}, "call_001_GetInstance", Tag),               # one int: the first parse fails on the count
    ((), {"tag": WIDE}, "call_001_GetInstance", Tag),
    ((0x8233, P.STRING, COMMON), {}, "call_002_GetInstance", Lid),
    (("Keywords", P.STRING, COMMON), {}, "call_003_GetInstance", Name),
    ((), {"property": mapi.MapiProperty(SUBJECT)}, "call_004_GetInstance", mapi.PropertyDescriptor),
]


@pytest.mark.parametrize("args,kwargs,delegate,kind", GET_INSTANCE)
@pytest.mark.parametrize("owner", [mapi.PropertyDescriptor, Tag, Lid])
def test_get_instance_routing(hooks, no_handle_leak, owner, args, kwargs, delegate, kind):
    hooks.read()
    d = owner.get_instance(*args, **kwargs)
    assert hooks.delegates("PropertyDescriptor") == [delegate]
    assert type(d) is kind


def test_get_instance_outcomes(hooks, no_handle_leak):
    with pytest.raises(TypeError) as e:
        mapi.PropertyDescriptor.get_instance(0x37, 3)  # a plain int is no PropertyDataType
    assert len(e.value.args[0]) == 5 and e.value.args[0][0] == "can't build PropertyDataType value from 'int'"
    for args, delegate in (((None, P.STRING, COMMON), "call_003_GetInstance"), ((None,), "call_004_GetInstance")):
        hooks.read()
        with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
            mapi.PropertyDescriptor.get_instance(*args)
        assert hooks.delegates("PropertyDescriptor") == [delegate]
    # A property made from a descriptor gives that one back; any other is described by its tag.
    made = mapi.MapiProperty(Lid("PidLidThing", 0x8512, P.INTEGER32, COMMON), 5)
    got = mapi.PropertyDescriptor.get_instance(property=made)
    assert not hasattr(got, "long_id") and as_kind(got).long_id == 0x8512 and got.canonical_name == "PidLidThing"
    assert as_kind(mapi.PropertyDescriptor.get_instance(mapi.MapiProperty(WIDE))).tag == WIDE


# (kind, arguments, the constructor delegate)
CONSTRUCTORS = [
    (Tag, (0x37, P.STRING), "ctor_000"),
    (Tag, ("PidTagSubject", 0x37, P.STRING), "ctor_001"),
    (Tag, ("PidTagSubject", "PR_SUBJECT", 0x37, P.STRING), "ctor_002"),
    (Tag, (SUBJECT,), "ctor_003"),
    (Tag, ("PidTagSubject", "PR_SUBJECT", SUBJECT), "ctor_004"),  # the second fails on the Int32 converter
    (Lid, (0x8233, P.STRING, COMMON), "ctor_000"),
    (Lid, ("PidLidThing", 0x8233, P.STRING, COMMON), "ctor_001"),
    (Lid, ("PidLidThing", "Thing", 0x8233, P.STRING, COMMON), "ctor_002"),
    (Name, ("Keywords", P.STRING, COMMON), "ctor_000"),
    (Name, ("PidNameKeywords", "Keywords", P.STRING, COMMON), "ctor_001"),
]


@pytest.mark.parametrize("kind,args,delegate", CONSTRUCTORS)
def test_constructor_routing(hooks, no_handle_leak, kind, args, delegate):
    hooks.read()
    kind(*args)
    assert hooks.delegates(kind.__name__) == [f"{delegate}_{kind.__name__}"]


@pytest.mark.parametrize("kind,count", [(Tag, 5), (Lid, 3), (Name, 2)])
def test_no_constructor_fits(kind, count):
    with pytest.raises(TypeError) as e:
        kind("a", "b", "c", "d", "e", "f")
    assert len(e.value.args[0]) == count


def test_equality_is_the_property_named(no_handle_leak):
    same = [(Tag(SUBJECT), Tag("PidTagSubject", "PR_SUBJECT", SUBJECT)),  # names are labels
            (Tag(0x37, P.STRING), Tag(SUBJECT)),
            (Lid(0x8233, P.STRING, COMMON), Lid("x", 0x8233, P.STRING, COMMON))]
    other = [(Tag(SUBJECT), Tag(0x0037001E)),                               # another type
             (Lid(0x8233, P.STRING, COMMON), Lid(0x8233, P.STRING, ODD)),  # another set
             (Lid(0x8233, P.STRING, COMMON), Name("0x8233", P.STRING, COMMON)),
             (Name("Keywords", P.STRING, COMMON), Name("keywords", P.STRING, COMMON))]
    for a, b in same:
        assert a == b and a.equals(b) and b.equals(a) and not (a != b)
    for a, b in other:
        assert a != b and not a.equals(b) and not b.equals(a)
    assert Tag(SUBJECT).equals(None) is False
    with pytest.raises(TypeError, match="can't build PropertyDescriptor value from 'int'"):
        Tag(SUBJECT).equals(5)
    assert Tag(SUBJECT).equals(other=Tag(SUBJECT)) is True


def test_the_8_bit_switch_is_one_dotnet_value(no_handle_leak):
    assert mapi.PropertyDescriptor.use_8_bit_string_as_unicode is False
    try:
        mapi.PropertyDescriptor.set_use_8_bit_string_as_unicode(True)
        assert all(k.use_8_bit_string_as_unicode is True for k in (mapi.PropertyDescriptor, Tag, Lid, Name))
        assert Tag(SUBJECT).use_8_bit_string_as_unicode is True
    finally:
        mapi.PropertyDescriptor.set_use_8_bit_string_as_unicode(False)
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        mapi.PropertyDescriptor.set_use_8_bit_string_as_unicode(1)
    assert mapi.PropertyDescriptor.use_8_bit_string_as_unicode is False


def test_the_base_has_no_constructor_and_the_built_ins_ask_nothing(hooks, no_handle_leak):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        mapi.PropertyDescriptor()
    hooks.read()
    assert Tag._is_assignable(5) is False and tuple(Tag._cast_to(5)) == (0, None)
    assert tuple(Tag(SUBJECT)._cast_from(Tag(SUBJECT))) == (0, None)
    assert not [x for x in hooks.read() if "IsAssignable" in x or "CastTo" in x]


K = mapi.KnownPropertyList
WHEN = __import__("datetime").datetime(2025, 3, 4, 5, 6)


def task():
    return mapi.MapiTask("t", "b", WHEN, WHEN)


# item, attribute (a path of names), descriptor, the value through the attribute, through the descriptor
# and the reading of the property
ONE_PROPERTY = [
    (mapi.MapiMessage, "mileage", K.MILEAGE, "12 km", "12 km", "get_string"),
    (mapi.MapiMessage, "billing", K.BILLING, "acct 7", "acct 7", "get_string"),
    (mapi.MapiMessage, "companies", K.COMPANIES, ["A", "B"], ["A", "B"], "mv_entries"),
    (mapi.MapiMessage, "categories", K.KEYWORDS, ["Work"], ["Work"], "mv_entries"),
    (task, "percent_complete", K.PERCENT_COMPLETE, 50, 0.5, "get_double"),
    (task, "actual_effort", K.TASK_ACTUAL_EFFORT, 30, 30, "get_int32"),
    (task, "due_date", K.TASK_DUE_DATE, WHEN, WHEN, "get_date_time"),
    (task, "reminder_set", K.REMINDER_SET, True, True, "get_boolean"),
    (mapi.MapiContact, "other_fields.user_field1", K.CONTACT_USER_FIELD1, "u", "u", "get_string"),
    (mapi.MapiContact, "other_fields.private", K.PRIVATE, True, True, "get_boolean"),
    (mapi.MapiNote, "width", K.NOTE_WIDTH, 321, 321, "get_int32"),
]


def reading(prop, how):
    value = getattr(prop, how)
    return list(value) if how == "mv_entries" else value()


@pytest.mark.parametrize("make,path,descriptor,typed,raw,how", ONE_PROPERTY,
                         ids=[r[1] for r in ONE_PROPERTY])
def test_a_known_descriptor_and_the_items_typed_property_are_one_property(no_handle_leak, make, path, descriptor,
                                                                            typed, raw, how):
    *owners, name = path.split(".")
    item = make()
    holder = item
    for o in owners:
        holder = getattr(holder, o)
    setattr(holder, name, typed)
    assert reading(item.get_property(descriptor), how) == raw
    count = item.named_properties.count
    item.set_property(descriptor, raw)
    assert item.named_properties.count == count  # the same tag, however it is reached
    other = make()
    other.set_property(descriptor, raw)
    holder = other
    for o in owners:
        holder = getattr(holder, o)
    got = getattr(holder, name)
    assert (list(got) if isinstance(typed, list) else got) == typed
    del item, other, holder, got
