"""The MSG object model of orvane.email.mapi.msg: the module's registration and enumerations, the GUID
constants, properties whose values are held as their type names them (refused, never narrowed,
otherwise), the comparer, the entities and the three collections as Python lists (one table of
operations against a plain list), positions beyond 32 bits, and wrappers without a .NET object."""
import ctypes
import datetime
import decimal
import functools
import io
import uuid

import pytest

from bounded_child import run_bounded
from orvane.email import _lumvic, mapi

msg = mapi.msg
P = msg.MessageObjectProperty
F = msg.MapiPropertyFlags
T = msg.MapiType
BIG = 2 ** 32
DISPLAY_NAME, ATTACH_NUM = 0x3001001F, 0x0E210003


# ---------------------------------------------------------------- module and enumerations

CLASSES = ["CustomAttachmentStorage", "IMessageObjectPropertyContainer", "MapiGuidConstants", "MessageObject",
           "MessageObjectAttachmentEntity", "MessageObjectAttachmentsCollection", "MessageObjectPropertiesCollection",
           "MessageObjectProperty", "MessageObjectPropertyComparerById", "MessageObjectRecipientEntity",
           "MessageObjectRecipientsCollection"]
ENUMS = {
    "MapiPropertyFlags": ("IntFlag", [("MANDATORY", 1), ("READABLE", 2), ("WRITABLE", 4)]),
    "MapiType": ("IntFlag", [("NONE", 0), ("SHORT", 2), ("LONG", 3), ("FLOAT", 4), ("DOUBLE", 5), ("CURRENCY", 6),
                             ("APPTIME", 7), ("ERROR", 10), ("BOOLEAN", 11), ("OBJECT", 13), ("LONGLONG", 20),
                             ("UNICODE", 31), ("STRING8", 30), ("SYSTIME", 64), ("CLSID", 72), ("BINARY", 258),
                             ("MV_SHORT", 4098), ("MV_LONG", 4099), ("MV_FLOAT", 4100), ("MV_DOUBLE", 4101),
                             ("MV_CURRENCY", 4102), ("MV_APPTIME", 4103), ("MV_LONGLONG", 4116),
                             ("MV_UNICODE", 4127), ("MV_STRING8", 4126), ("MV_SYSTIME", 4160), ("MV_CLSID", 4168),
                             ("MV_BINARY", 4354)]),
    "MessageObjectLoadFormat": ("IntEnum", [("MSG", 0)]),
    "MessageObjectSaveFormat": ("IntEnum", [("MSG", 0)]),
    "NamedPropertyKind": ("IntFlag", [("NUMERICAL", 0), ("STRING", 1)]),
}
CONTAINER = {"MessageObject", "MessageObjectAttachmentEntity", "MessageObjectRecipientEntity"}
COLLECTIONS = {"MessageObjectAttachmentsCollection", "MessageObjectPropertiesCollection",
               "MessageObjectRecipientsCollection"}


def test_the_module_holds_its_types_and_enumerations():
    assert mapi.msg.__name__ == "orvane.email.mapi.msg"
    public = [n for n in vars(msg) if not n.startswith("__")]
    assert sorted(public) == sorted(CLASSES + list(ENUMS))
    assert not any(callable(v) and not isinstance(v, type) for v in vars(msg).values())
    for name in CLASSES:
        t = getattr(msg, name)
        assert t.__module__ == "orvane.email.mapi.msg" and t.__qualname__ == name
        marks = {"_additional_interfaces", "_implicit_interfaces"} & set(vars(t))
        if name in COLLECTIONS:
            interop = {_lumvic._interop._IterableWrapper, _lumvic._interop._IListWrapper, _lumvic._interop._IColWrapper}
            assert t._additional_interfaces == t._implicit_interfaces == interop
        elif name in CONTAINER:
            assert t._additional_interfaces == t._implicit_interfaces == {msg.IMessageObjectPropertyContainer}
        else:
            assert not marks
        assert t._orvane_clr_host is None and t._orvane_clr_castable_obj is None


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_enumerations_keep_their_members_in_order(name):
    base, members = ENUMS[name]
    e = getattr(msg, name)
    assert e.__mro__[1].__name__ == base
    assert [(k, int(v)) for k, v in e.__members__.items()] == members
    for k, v in members:
        assert e(v) is e.__members__[k]


def test_enumeration_parameters_refuse_plain_ints(no_handle_leak):
    with pytest.raises(TypeError) as e:
        msg.MessageObject("x.msg", 0)
    assert e.value.args == (["can't build Stream from 'str'", "can't build MessageObjectLoadFormat value from 'int'"],)
    with pytest.raises(TypeError) as e:
        P(0x0037001F, T.SHORT, "x")  # a member of another enumeration is no flag
    assert e.value.args[0][0] == "can't build MapiPropertyFlags value from 'MapiType'"
    p = P(0x8001001F, F.READABLE, "x")
    with pytest.raises(TypeError, match=r"^can't build NamedPropertyKind value from 'int'$"):
        p.property_kind = 1
    assert p.property_kind is msg.NamedPropertyKind.NUMERICAL


def test_guid_constants_are_the_mapi_property_sets(no_handle_leak):
    G = msg.MapiGuidConstants
    cases = [("PS_MAPI", "00020328-0000-0000-c000-000000000046"),
             ("PS_PUBLIC_STRINGS", "00020329-0000-0000-c000-000000000046")]
    for name, text in cases:
        first, second = getattr(G, name), getattr(G, name)
        assert first == uuid.UUID(text) and first is not second
        # .NET's layout: the first three fields little-endian.
        assert first.bytes_le[:4] == bytes.fromhex(text[:8])[::-1] and first.bytes_le[8:] == bytes.fromhex(text[-17:].replace("-", ""))
    assert [n for n, v in vars(G).items() if type(v).__name__ == "_FieldDescrType"] == ["PS_MAPI", "PS_PUBLIC_STRINGS"]
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        G()
    with pytest.raises(TypeError) as e:
        G._reinterpret_obj(P(0x0037001F, F.READABLE, "x"))
    assert e.value.args == ("cannot convert from  'orvane.email.mapi.msg.MessageObjectProperty' to "
                            "'orvane.email.mapi.msg.MapiGuidConstants'",)
    assert G._is_assignable(G.PS_MAPI) is False and tuple(G._cast_to(1)) == (0, None)
    assert not hasattr(G, "set_PS_MAPI")


def test_message_objects_route_a_stream_and_a_file_name(hooks, tmp_path, no_handle_leak):
    L = msg.MessageObjectLoadFormat
    junk = tmp_path / "junk.msg"
    junk.write_bytes(b"no message here")
    with open(junk, "rb") as f:
        cases = [((io.BytesIO(b"no message here"), L.MSG), {}, "ctor_000"), ((f, L.MSG), {}, "ctor_000"),
                 ((None, L.MSG), {}, "ctor_000"), ((str(junk), L.MSG), {}, "ctor_001"),
                 ((), dict(file_name=str(junk), load_format=L.MSG), "ctor_001")]
        for args, kwargs, ctor in cases:
            hooks.read()
            with pytest.raises(RuntimeError, match=r"^Proxy error"):
                msg.MessageObject(*args, **kwargs)
            assert [x.partition("(")[0] for x in hooks.members()] == [f"MessageObject::{ctor}_MessageObject"]


# ---------------------------------------------------------------- properties

def test_constructors_route_by_their_arguments(hooks, no_handle_leak):
    cases = [((0x0037001F, F.READABLE, "x"), {}, "ctor_000"),
             ((0x37, T.UNICODE, F.READABLE, "x"), {}, "ctor_001"),
             ((), dict(property_tag=0x0037001F, flags=F.WRITABLE, value="x"), "ctor_000"),
             ((), dict(id=0x37, type=T.UNICODE, flags=F.WRITABLE, value="x"), "ctor_001")]
    for args, kwargs, ctor in cases:
        hooks.read()
        p = P(*args, **kwargs)
        assert [x.partition("(")[0] for x in hooks.members()] == [f"MessageObjectProperty::{ctor}_MessageObjectProperty"]
        assert (p.property_tag, p.id, p.property_type) == (0x0037001F, 0x37, T.UNICODE)
    with pytest.raises(TypeError) as e:
        P(0x0037001F, 2, "x")
    assert len(e.value.args[0]) == 2


when = datetime.datetime(2024, 5, 6, 7, 8, 9, 123000)
clsid = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
# (tag, value given, value read back, its text form)
VALUES = [
    (0x0037001F, "Grüße ☃", "Grüße ☃", "Grüße ☃"),
    (0x0037001E, "plain", "plain", "plain"),
    (0x00010002, -5, -5, "-5"),
    (0x0E080003, 2 ** 31 - 1, 2 ** 31 - 1, "2147483647"),
    (0x00200014, 2 ** 40, 2 ** 40, "1099511627776"),
    (0x0E1B000B, True, True, "True"),
    (0x00010005, 2.5, 2.5, "2.5"),
    (0x00010004, 0.5, 0.5, "0.5"),
    (0x00010006, decimal.Decimal("12.3400"), decimal.Decimal("12.3400"), "12.3400"),
    (0x00390040, when, when, "2024-05-06T07:08:09.1230000"),
    (0x00010048, clsid, clsid, "00112233-4455-6677-8899-aabbccddeeff"),
    (0x10090102, b"\x00\x01\xfe", bytearray(b"\x00\x01\xfe"), "0001FE"),
    (0x3701000D, bytearray(b"ole"), bytearray(b"ole"), "6F6C65"),
    (0x10090102, None, None, None),
]


@pytest.mark.parametrize("tag,given,back,text", VALUES)
def test_values_are_held_as_their_type_names_them(tag, given, back, text, no_handle_leak):
    p = P(tag, F.READABLE, given)
    assert p.value == back and type(p.value) is type(back) and p.to_string_representation() == text
    assert p.property_type == tag & 0xFFFF and p.id == tag >> 16 and p.property_tag == tag
    assert p.atomic is (tag & 0xFFFF in (2, 3, 4, 5, 6, 11, 20, 64))
    assert p == P(tag >> 16, T(tag & 0xFFFF), F.READABLE, given)   # value-like
    p.value = given
    assert p.value == back


# (tag, value): each refused with its reason, nothing narrowed or reinterpreted.
REFUSED = [
    (0x0E080003, "7", "a LONG property cannot hold String"),
    (0x0E080003, 2 ** 31, "2147483648 does not fit a LONG property"),
    (0x00010002, -40000, "-40000 does not fit a SHORT property"),
    (0x00200014, 2 ** 64 - 1, "18446744073709551615 does not fit a LONGLONG property"),
    (0x0E080003, True, "a LONG property cannot hold Boolean"),
    (0x0E1B000B, 1, "a BOOLEAN property cannot hold Int32"),
    (0x0E080003, None, "a LONG property needs a value"),
    (0x0037001F, b"x", "a UNICODE property cannot hold Byte[]"),
    (0x00010048, b"short", "a CLSID property cannot hold Byte[]"),
    (0x00370001, "x", "tag 0x00370001 names no property type (0x0001)"),
    (BIG + 0x0037001F, "x", "a property tag is 32 bits"),
    (-1, "x", "a property tag is 32 bits"),
    (0x00010000, 1, "a property of type NONE holds no value"),
    (0x80011003, [1, "2"], "item 1 of a MV_LONG property: a LONG property cannot hold String"),
    (0x80011002, [1, 2 ** 20], "item 1 of a MV_SHORT property: 1048576 does not fit a SHORT property"),
    (0x8001101F, ["a", None], "item 1 of a MV_UNICODE property: it is None"),
    (0x80011003, "12", "a MV_LONG property takes a list of values, not String"),
]


@pytest.mark.parametrize("tag,value,reason", REFUSED)
def test_values_of_another_kind_are_refused(tag, value, reason, no_handle_leak):
    with pytest.raises(RuntimeError) as e:
        P(tag, F.READABLE, value)
    assert reason in str(e.value)
    if 0 <= tag < BIG and tag & 0xFFFF not in (0, 1):  # the setter refuses alike and keeps the value
        variable = tag & 0x1000 or tag & 0xFFFF in (0x1E, 0x1F, 0x48, 0x102)
        p = P(tag, F.READABLE, None if variable else True if tag & 0xFFFF == 0x0B else 1)
        before = p.to_string_representation()
        with pytest.raises(RuntimeError, match="Proxy error"):
            p.value = value
        assert p.to_string_representation() == before


def test_ids_are_16_bits_and_name_ids_32(no_handle_leak):
    with pytest.raises(RuntimeError, match="a property id is 16 bits"):
        P(0x10000, T.LONG, F.READABLE, 1)
    with pytest.raises(TypeError) as e:  # the 32-bit id converter refuses it before .NET sees it
        P(BIG, T.LONG, F.READABLE, 1)
    assert e.value.args[0][1] == "value too big to convert to 'Int32'"
    p = P(0x8005, T.UNICODE, F.READABLE | F.WRITABLE, "x")
    for wrong in (-1, BIG):
        with pytest.raises(OverflowError):
            p.name_id = wrong
    p.name_id = BIG - 1
    assert p.name_id == BIG - 1


def test_conversions_answer_or_refuse(no_handle_leak):
    assert P(0x0E1B000B, F.READABLE, True).to_int() == 1 and P(0x00010002, F.READABLE, -3).to_int() == -3
    assert P(0x00200014, F.READABLE, -2 ** 31).to_int() == -2 ** 31
    with pytest.raises(RuntimeError, match=r"OverflowException.*1099511627776 of property 0x00200014 does not fit"):
        P(0x00200014, F.READABLE, 2 ** 40).to_int()
    assert P(0x00390040, F.READABLE, when).to_date_time() == when
    assert P(0x00010007, F.READABLE, 45000.5).to_date_time() == datetime.datetime(2023, 3, 15, 12, 0)
    assert P(0x00010048, F.READABLE, clsid).to_guid() == clsid
    assert P(0x00010102, F.READABLE, clsid.bytes_le).to_guid() == clsid  # sixteen bytes in .NET's order
    for p, call in [(P(0x0037001F, F.READABLE, "12"), "to_int"), (P(0x00010005, F.READABLE, 1.0), "to_int"),
                    (P(0x0E080003, F.READABLE, 1), "to_date_time"), (P(0x00010102, F.READABLE, b"abc"), "to_guid")]:
        with pytest.raises(RuntimeError, match="InvalidCastException.*holds no"):
            getattr(p, call)()


def test_named_properties_carry_their_set_and_name(no_handle_leak):
    tagged, named = P(0x0037001F, F.READABLE, "s"), P(0x8001, T.UNICODE, F.READABLE, "k")
    assert not tagged.named and named.named
    assert named.guid == uuid.UUID(int=0) and named.property_kind is msg.NamedPropertyKind.NUMERICAL
    assert named.name is None and named.name_id == 0
    named.guid = msg.MapiGuidConstants.PS_PUBLIC_STRINGS
    named.property_kind = msg.NamedPropertyKind.STRING
    named.name = "Keywords"
    assert (named.guid, named.property_kind, named.name) == (msg.MapiGuidConstants.PS_PUBLIC_STRINGS,
                                                             msg.NamedPropertyKind.STRING, "Keywords")
    assert named != P(0x8001, T.UNICODE, F.READABLE, "k")  # the name is part of the value
    with pytest.raises(TypeError, match=r"^can't build Guid from 'NoneType'$"):
        named.guid = None
    for attr in ("guid", "property_kind", "name", "name_id", "value"):
        with pytest.raises(TypeError):
            delattr(named, attr)
    assert named.name == "Keywords" and named.value == "k"
    multi = P(0x80011003, F.READABLE, [1, 2, 3])
    assert multi.to_string_representation() == "[1; 2; 3]"
    with pytest.raises(RuntimeError, match="multi-valued property 0x80011003 has no single Python value"):
        multi.value


# ---------------------------------------------------------------- the comparer and the order of entities

def test_the_comparer_orders_by_id(no_handle_leak):
    cmp = msg.MessageObjectPropertyComparerById()
    a, b, b_other_type = P(5, T.LONG, F.READABLE, 1), P(7, T.LONG, F.READABLE, 1), P(7, T.UNICODE, F.READABLE, "x")
    cases = [(a, b, -1), (b, a, 1), (b, b_other_type, 0), (None, a, -1), (a, None, 1), (None, None, 0)]
    assert [cmp.compare(x, y) for x, y, _ in cases] == [r for _, _, r in cases]
    assert cmp.compare(x=b, y=a) == 1
    with pytest.raises(TypeError, match="can't build MessageObjectProperty value from 'int'"):
        cmp.compare(1, a)
    c = msg.MessageObjectPropertiesCollection()
    c.extend([P(i, T.LONG, F.READABLE, i) for i in (9, 2, 0x8001, 4)])
    by_comparer = sorted(c, key=functools.cmp_to_key(cmp.compare))
    c.sort()
    assert [p.id for p in by_comparer] == [p.id for p in c] == [2, 4, 9, 0x8001]
    c.sort(reverse=True)
    assert [p.id for p in c] == [0x8001, 9, 4, 2]


def prop(i):
    return P(0x100 + i, T.LONG, F.READABLE, i)


def recipient(i):
    r = msg.MessageObjectRecipientEntity()
    r.properties.append(P(DISPLAY_NAME, F.READABLE, f"R{i:02}"))
    return r


def attachment(i):
    a = msg.MessageObjectAttachmentEntity()
    a.properties.append(P(ATTACH_NUM, F.READABLE, i))
    return a


# collection class, element factory, the key an element is told by
KINDS = {
    "properties": (msg.MessageObjectPropertiesCollection, prop, lambda p: p.id - 0x100),
    "recipients": (msg.MessageObjectRecipientsCollection, recipient,
                   lambda r: int(r.properties.try_get_value(DISPLAY_NAME).value[1:])),
    "attachments": (msg.MessageObjectAttachmentsCollection, attachment,
                    lambda a: a.properties.try_get_value(ATTACH_NUM).value),
}

# Each applied to the collection and to a plain list holding the same items (n: 8 new items, the
# first five already in); the state afterwards and the result must agree.
OPS = [
    ("len", lambda l, n: len(l)),
    ("iterate", lambda l, n: list(l)),
    ("index 0", lambda l, n: l[0]),
    ("index -1", lambda l, n: l[-1]),
    ("slice", lambda l, n: l[1:4]),
    ("slice step", lambda l, n: l[::-2]),
    ("slice beyond 32 bits", lambda l, n: l[-BIG:2 ** 40]),
    ("append", lambda l, n: l.append(n[5])),
    ("extend", lambda l, n: l.extend([n[5], n[6]])),
    ("+=", lambda l, n: l.__iadd__([n[7]]) and None),
    ("insert", lambda l, n: l.insert(1, n[5])),
    ("insert beyond 32 bits", lambda l, n: l.insert(BIG, n[5])),
    ("insert below -2**32", lambda l, n: l.insert(-BIG, n[6])),
    ("set item", lambda l, n: l.__setitem__(2, n[6])),
    ("set slice", lambda l, n: l.__setitem__(slice(0, 4, 2), [n[5], n[6]])),
    ("del item", lambda l, n: l.__delitem__(-2)),
    ("del slice", lambda l, n: l.__delitem__(slice(None, None, 2))),
    ("pop", lambda l, n: l.pop()),
    ("pop 1", lambda l, n: l.pop(1)),
    ("remove", lambda l, n: l.remove(l[3])),
    ("index of", lambda l, n: l.index(l[3])),
    ("index from", lambda l, n: l.index(l[3], 2, BIG)),
    ("count", lambda l, n: l.count(l[1])),
    ("in", lambda l, n: l[2] in l),
    ("not in", lambda l, n: n[7] in l),
    ("+", lambda l, n: l + [n[5]]),
    ("*", lambda l, n: l * 2),
    ("* 0", lambda l, n: l * 0),
    ("reverse", lambda l, n: l.reverse()),
    ("sort", lambda l, n: (l.reverse(), l.sort())),
    ("sort reverse", lambda l, n: l.sort(reverse=True)),
    ("clear", lambda l, n: l.clear()),
]


def told(x, key):
    """A result with every element replaced by its key."""
    if isinstance(x, (list, tuple)):
        return [told(y, key) for y in x]
    if isinstance(x, (int, type(None))):
        return x
    return ("item", key(x))


@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.parametrize("name,op", OPS, ids=[o[0] for o in OPS])
def test_collections_act_as_python_lists(kind, name, op, no_handle_leak):
    make, new, key = KINDS[kind]
    items = [new(i) for i in range(8)]
    c, oracle = make(), list(items[:5])
    c.extend(items[:5])
    if name.startswith("sort"):  # the oracle sorts by the order the .NET items give themselves
        op(c, items)
        if name == "sort":
            oracle.reverse()
        oracle.sort(key=key, reverse=name.endswith("reverse"))
    else:
        assert told(op(c, items), key) == told(op(oracle, items), key)
    assert [key(x) for x in c] == [key(x) for x in oracle] and c.length == len(oracle)
    del items, oracle


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_collection_refusals(kind, no_handle_leak):
    make, new, key = KINDS[kind]
    element = {"properties": "MessageObjectProperty", "recipients": "MessageObjectRecipientEntity",
               "attachments": "MessageObjectAttachmentEntity"}[kind]
    c = make()
    cases = [
        (lambda: c[0], IndexError, "list index out of range"),
        (lambda: c.pop(), IndexError, "pop from empty list"),
        (lambda: c.append(new(0)) or c[-2], IndexError, "list index out of range"),
        (lambda: c["a"], TypeError, "list indices must be integers or slices, not str"),
        (lambda: c.__setitem__(slice(0, 1), [new(1), new(2)]), ValueError,
         "attempt to assign sequence of size 2 to extended slice of size 1"),
        (lambda: 3 in c, TypeError, f"can't build {element} value from 'int'"),
        (lambda: c.append("x"), TypeError, f"can't build {element} value from 'str'"),
        (lambda: c.sort(key=len), ValueError, "custom sorting key is not supported"),
        (lambda: c.remove(new(5)), ValueError, "list.remove(x): x not in list"),
        (lambda: c.index(new(5)), ValueError, "value is not in list"),
        (lambda: c.extend(5), ValueError, "argument must be iterable or sequence"),
        # Positions beyond 32 bits are out of range, never narrowed to a position inside.
        (lambda: c[BIG], IndexError, "list index out of range"),
        (lambda: c[-BIG], IndexError, "list index out of range"),
        (lambda: c.__setitem__(BIG, new(1)), IndexError, "list index out of range"),
        (lambda: c.__delitem__(BIG), IndexError, "list index out of range"),
        (lambda: c.pop(BIG), IndexError, "pop index out of range"),
        (lambda: c[2 ** 70], IndexError, "cannot fit 'int' into an index-sized integer"),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == message
    assert [key(x) for x in c] == [0]
    assert c * -1 == [] and (c.__imul__(1) is c)


def test_positions_beyond_32_bits_reach_dotnet_saturated(dotnet, no_handle_leak):
    log = dotnet.fn(("WrpInterop.Orvane.Email", "Orvane.Lumvic.Interop.InteropLog"), "TakeCallLog", ctypes.py_object)
    c = msg.MessageObjectPropertiesCollection()
    c.extend([prop(0), prop(1)])
    log()
    for call in (lambda: c[BIG], lambda: c.pop(BIG), lambda: c.__delitem__(-BIG)):
        with pytest.raises(IndexError):
            call()
    assert not [x for x in log().split(";") if x.startswith("IList.") and "SqLength" not in x]
    c.insert(BIG, prop(2))
    assert c.index(prop(2), -BIG, BIG) == 2
    calls = [x for x in log().split(";") if x.startswith("IList.")]
    assert "IList.Insert(2147483647)" in calls and "IList.IndexBy(1,-2147483648,1,2147483647)" in calls


def test_entities_order_by_what_they_hold(no_handle_leak):
    rs = msg.MessageObjectRecipientsCollection()
    for name, address in (("Bea", "b@x"), ("Al", "z@x"), ("Al", "a@x")):
        r = msg.MessageObjectRecipientEntity()
        r.properties.extend([P(DISPLAY_NAME, F.READABLE, name), P(0x3003001F, F.READABLE, address)])
        rs.append(r)
    rs.sort()
    assert [str(r) for r in rs] == ["recipient Al <a@x>", "recipient Al <z@x>", "recipient Bea <b@x>"]
    at = msg.MessageObjectAttachmentsCollection()
    at.extend([attachment(2), attachment(0), msg.MessageObjectAttachmentEntity()])  # no number sorts last
    at.sort()
    assert [a.properties.try_get_value(ATTACH_NUM) and a.properties.try_get_value(ATTACH_NUM).value for a in at] == [0, 2, None]


# ---------------------------------------------------------------- entities and the property container

def test_try_get_value_finds_by_tag(hooks, no_handle_leak):
    c = msg.MessageObjectPropertiesCollection()
    c.extend([P(0x0037001F, F.READABLE, "s"), P(0x0E080003, F.READABLE, 7)])
    assert c.try_get_value(0x0E080003).value == 7 and c.try_get_value(property_tag=0x0037001F).value == "s"
    assert c.try_get_value(0x0037001E) is None
    hooks.read()
    for wrong in ("0x37", None, 2 ** 64):
        with pytest.raises((TypeError, OverflowError)):
            c.try_get_value(wrong)
    assert hooks.members() == []


def test_attachment_entities_hold_properties_and_their_parts(no_handle_leak):
    a = msg.MessageObjectAttachmentEntity()
    view, other = a.properties, a.properties
    assert view is not other and view == other  # two wrappers of the one collection
    view.append(P(0x3707001F, F.READABLE, "report.pdf"))
    assert [p.value for p in other] == ["report.pdf"] and str(a) == "attachment report.pdf"
    assert a.embedded_message is None and a.custom_attachment_storage_data is None
    storage = msg.CustomAttachmentStorage()
    a.custom_attachment_storage_data = storage
    assert a.custom_attachment_storage_data == storage and a.custom_attachment_storage_data is not storage
    a.custom_attachment_storage_data = None
    assert a.custom_attachment_storage_data is None
    for attr, wrong, message in (("embedded_message", storage, "can't build MessageObject value from "
                                                               "'orvane.email.mapi.msg.CustomAttachmentStorage'"),
                                 ("custom_attachment_storage_data", a, "can't build CustomAttachmentStorage value from "
                                                                       "'orvane.email.mapi.msg.MessageObjectAttachmentEntity'")):
        with pytest.raises(TypeError) as e:
            setattr(a, attr, wrong)
        assert str(e.value) == message
        with pytest.raises(TypeError):
            delattr(a, attr)


def test_the_container_interface_reads_through_its_own_host(hooks, no_handle_leak):
    r = recipient(3)
    status, view = msg.IMessageObjectPropertyContainer._cast_as(r)
    assert status and type(view) is msg.IMessageObjectPropertyContainer
    hooks.read()
    properties = view.properties
    assert [x.partition("(")[0] for x in hooks.members()] == ["IMessageObjectPropertyContainer::get_Properties"]
    assert [p.value for p in properties] == ["R03"]
    assert msg.IMessageObjectPropertyContainer._is_assignable(attachment(1))
    assert not msg.IMessageObjectPropertyContainer._is_assignable(prop(1)) and not msg.IMessageObjectPropertyContainer._is_assignable(3)
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        msg.IMessageObjectPropertyContainer()
    with pytest.raises(TypeError, match="cannot convert from  'orvane.email.mapi.msg.MessageObjectRecipientEntity'"):
        msg.IMessageObjectPropertyContainer._reinterpret_obj(r)


def test_wrappers_without_a_dotnet_object_are_refused(no_handle_leak):
    bare = {t: t.__new__(t) for t in (msg.MessageObject, P, msg.CustomAttachmentStorage)}
    a, c = msg.MessageObjectAttachmentEntity(), msg.MessageObjectPropertiesCollection()
    uses = [(lambda: setattr(a, "embedded_message", bare[msg.MessageObject]), msg.MessageObject),
            (lambda: setattr(a, "custom_attachment_storage_data", bare[msg.CustomAttachmentStorage]),
             msg.CustomAttachmentStorage),
            (lambda: c.append(bare[P]), P), (lambda: bare[P] in c, P), (lambda: c.count(bare[P]), P),
            (lambda: msg.MessageObjectPropertyComparerById().compare(bare[P], None), P),
            (lambda: bare[msg.MessageObject].properties, msg.MessageObject),
            (lambda: bare[P].to_int(), P)]
    for use, t in uses:
        with pytest.raises(ValueError) as e:
            use()
        assert str(e.value) == f"'orvane.email.mapi.msg.{t.__name__}' object has no .NET instance"
    assert len(c) == 0 and a.embedded_message is None and a.custom_attachment_storage_data is None


# ---------------------------------------------------------------- message files

SUBJECT, BODY, EMAIL, LONG_NAME, DATA = 0x0037001F, 0x1000001F, 0x3003001F, 0x3707001F, 0x37010102
L, S = msg.MessageObjectLoadFormat.MSG, msg.MessageObjectSaveFormat.MSG


def mapi_message():
    m = mapi.MapiMessage("from@x.org", "to@x.org", "Hello", "Body text")
    m.recipients.add("cc@x.org", "Cee", mapi.MapiRecipientType.CC)
    m.attachments.add("a.txt", b"data")
    m.attachments.add("inner", mapi.MapiMessage("i@x.org", "j@x.org", "Inner", "inner body"))
    m.add_custom_property(mapi.MapiPropertyType.UNICODE, "custom value".encode("utf-16-le"), "MyName")
    return m


def value(container, tag):
    p = container.properties.try_get_value(tag)
    return p and p.value


def saved(o):
    out = io.BytesIO()
    o.save(out, S)
    return out.getvalue()


def test_a_saved_message_loads_as_a_message_object(tmp_path, no_handle_leak):
    path = tmp_path / "m.msg"
    mapi_message().save(str(path))
    by_name = msg.MessageObject(str(path), L)
    with open(path, "rb") as f:
        by_stream = msg.MessageObject(f, L)
    assert [str(p) for p in by_name.properties] == [str(p) for p in by_stream.properties]
    o = by_name
    assert (value(o, SUBJECT), value(o, BODY), o.codepage) == ("Hello", "Body text", 1252)  # it names none
    assert [value(r, EMAIL) for r in o.recipients] == ["to@x.org", "cc@x.org"]
    plain, embedding = o.attachments
    assert (value(plain, LONG_NAME), value(plain, DATA), plain.embedded_message) == ("a.txt", bytearray(b"data"), None)
    assert value(embedding.embedded_message, SUBJECT) == "Inner" and list(embedding.embedded_message.attachments) == []
    # The container keeps no property flags: what a file gives is readable and writable.
    assert {p.flags for p in o.properties} == {F.READABLE | F.WRITABLE}
    (named,) = [p for p in o.properties if p.named]
    assert (named.guid, named.property_kind, named.name, named.value) == (
        msg.MapiGuidConstants.PS_PUBLIC_STRINGS, msg.NamedPropertyKind.STRING, "MyName", "custom value")
    assert o.get_id_for_named_property() == named.id + 1
    status, view = msg.IMessageObjectPropertyContainer._cast_as(o)
    assert status and [str(p) for p in view.properties] == [str(p) for p in o.properties]
    o.properties.append(P(0x3FFD0003, F.READABLE, 1252))
    assert o.codepage == 1252


def test_a_changed_message_object_saves_as_a_message(tmp_path, no_handle_leak):
    source = io.BytesIO()
    mapi_message().save(source)
    o = msg.MessageObject(io.BytesIO(source.getvalue()), L)
    o.properties.try_get_value(BODY).value = "changed body"
    o.recipients.pop(0)
    extra = msg.MessageObjectAttachmentEntity()
    extra.properties.extend([P(LONG_NAME, F.READABLE, "b.bin"), P(DATA, F.READABLE, b"\x00\x01")])
    o.attachments.insert(0, extra)
    nested = o.attachments[2]
    extra.embedded_message = nested.embedded_message  # one .NET message, two wrappers
    assert extra.embedded_message == nested.embedded_message and extra.embedded_message is not nested.embedded_message
    extra.embedded_message = None
    nested.embedded_message.properties.try_get_value(SUBJECT).value = "Inner changed"
    named = P(o.get_id_for_named_property(), T.LONG, F.READABLE, 7)
    named.guid, named.property_kind, named.name = msg.MapiGuidConstants.PS_PUBLIC_STRINGS, msg.NamedPropertyKind.STRING, "Seven"
    o.properties.append(named)
    path = tmp_path / "o.msg"
    o.save(str(path), S)
    back = mapi.MapiMessage.load(str(path))
    assert (back.subject, back.body) == ("Hello", "changed body")
    assert [r.email_address for r in back.recipients] == ["cc@x.org"]
    assert [a.long_file_name for a in back.attachments] == ["b.bin", "a.txt", None]
    assert back.attachments[0].binary_data == bytearray(b"\x00\x01")
    assert sorted(str(p) for p in back.get_custom_properties()) == ["0x8000001F: custom value", "0x80010003: 7"]
    again = msg.MessageObject(str(path), L)
    assert value(again.attachments[2].embedded_message, SUBJECT) == "Inner changed"
    assert [(p.name, p.value) for p in again.properties if p.named] == [("MyName", "custom value"), ("Seven", 7)]
    assert saved(again) == saved(msg.MessageObject(io.BytesIO(saved(again)), L))  # a fixed point


def test_a_template_stays_a_template(tmp_path, no_handle_leak):
    path = tmp_path / "t.msg"
    mapi_message().save_as_template(str(path))
    o = msg.MessageObject(str(path), L)
    assert mapi.MapiMessage.load(io.BytesIO(saved(o))).is_template


def test_save_routes_a_file_name_and_a_stream(hooks, tmp_path, no_handle_leak):
    source = io.BytesIO()
    mapi_message().save(source)
    o = msg.MessageObject(io.BytesIO(source.getvalue()), L)
    target = tmp_path / "s.msg"
    with open(tmp_path / "f.msg", "wb") as f:
        cases = [((str(target), S), {}, "call_000"), ((), dict(file_name=str(target), format=S), "call_000"),
                 ((io.BytesIO(), S), {}, "call_001"), ((f, S), {}, "call_001")]
        for args, kwargs, call in cases:
            hooks.read()
            assert o.save(*args, **kwargs) is None
            assert [x.partition("(")[0] for x in hooks.members()] == [f"MessageObject::{call}_Save"]
    assert (tmp_path / "f.msg").read_bytes() == target.read_bytes() == saved(o)
    with pytest.raises(TypeError) as e:
        o.save(str(target), 0)
    assert len(e.value.args[0]) == 2


def test_trees_that_cannot_be_saved_leave_nothing_written(tmp_path, no_handle_leak):
    source = io.BytesIO()
    mapi_message().save(source)

    def dup(o): o.properties.append(P(SUBJECT, F.READABLE, "again"))
    def hole(o): o.recipients.append(None)
    def nameless(o):
        p = P(0x8003, T.LONG, F.READABLE, 1)
        p.property_kind = msg.NamedPropertyKind.STRING
        o.attachments[0].properties.append(p)
    def named(o, id, name):  # beside the message's 0x8000, PS_PUBLIC_STRINGS "MyName"
        p = P(id, T.LONG, F.READABLE, 1)
        p.guid, p.property_kind, p.name = msg.MapiGuidConstants.PS_PUBLIC_STRINGS, msg.NamedPropertyKind.STRING, name
        o.properties.append(p)
    def itself(o):
        inner = o.attachments[1].embedded_message
        holder = msg.MessageObjectAttachmentEntity()
        holder.embedded_message = o
        inner.attachments.append(holder)

    cases = [(dup, "two properties of the message have the tag 0x0037001F"),
             (hole, "the recipients hold None at 2"),
             (nameless, "the named property 0x80030003 of the attachment 0 is named by a string but has no name"),
             (itself, "a message object embeds itself"),
             (lambda o: named(o, 0x8000, "Other"), "the named properties of the message contradict one another: the "
              "property id 0x8000 is mapped to {00020329-0000-0000-c000-000000000046} 'MyName' already"),
             (lambda o: named(o, 0x8005, "MyName"), "the named properties of the message contradict one another: "
              "{00020329-0000-0000-c000-000000000046} 'MyName' is mapped to the property id 0x8000 already")]
    for change, message in cases:
        o = msg.MessageObject(io.BytesIO(source.getvalue()), L)
        change(o)
        target, stream = tmp_path / "never.msg", io.BytesIO()
        for save in (lambda: o.save(str(target), S), lambda: o.save(stream, S)):
            with pytest.raises(RuntimeError) as e:
                save()
            assert message in str(e.value)
        assert not target.exists() and stream.getvalue() == b""


DEEP_OBJECTS = """
import io, orvane.email as e
mp, msg = e.mapi, e.mapi.msg
L, S = msg.MessageObjectLoadFormat.MSG, msg.MessageObjectSaveFormat.MSG
data = io.BytesIO()
mp.MapiMessage("a@x.test", "b@x.test", "s", "").save(data)
top = o = msg.MessageObject(io.BytesIO(data.getvalue()), L)
for i in range(50000):
    holder, inner = msg.MessageObjectAttachmentEntity(), msg.MessageObject(io.BytesIO(data.getvalue()), L)
    holder.embedded_message = inner
    o.attachments.append(holder)
    o = inner
try:
    top.save(io.BytesIO(), S)
except RuntimeError as x:
    print("REFUSED", x)
"""


def test_a_tree_of_message_objects_too_deep_is_refused_not_a_crash():
    run = run_bounded(DEEP_OBJECTS, seconds=60)
    assert not run.killed_for and not run.crashed and run.returncode == 0, run.describe()
    assert "REFUSED" in run.stdout and "embedded messages nest deeper than 100 levels" in run.stdout, run.describe()


def test_damaged_files_are_refused(tmp_path, no_handle_leak):
    whole = io.BytesIO()
    mapi_message().save(whole)
    data = whole.getvalue()
    cases = [(b"", "the data lacks its signature"), (b"no message here", "the data lacks its signature"),
             (data[:len(data) // 2], "damaged message container"),
             (data[:-1] + bytes([data[-1] ^ 1]), "damaged message container: its checksum does not match")]
    for bad, reason in cases:
        with pytest.raises(RuntimeError) as e:
            msg.MessageObject(io.BytesIO(bad), L)
        assert reason in str(e.value)
    with pytest.raises(RuntimeError, match="FileNotFoundException"):
        msg.MessageObject(str(tmp_path / "missing.msg"), L)
