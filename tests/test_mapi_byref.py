"""By-reference parameters through the MAPI property store: a list whose first item is the input
and takes the out value, on True and False alike; refusals and .NET failures leave the list as it
was; the list and its first item are held for the call."""
import ctypes
import datetime
import gc
import sys

import pytest

from orvane.email import mapi

CONTAINER = b"Orvane.Email.Mapi.MapiPropertyContainer, Orvane.Email"

LONG, INT32, TEXT, TIME = 0x10000014, 0x10010003, 0x0037001F, 0x00390040
MISSING = 0x7FFF0014
WHEN = datetime.datetime(2024, 5, 17, 9, 30)


@pytest.fixture
def container(dotnet, test_types):
    new = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.ObjectProbes"), "NewNamed", ctypes.c_void_p,
                    ctypes.c_char_p)
    c = test_types.wrap("cls", mapi.MapiPropertyContainer, new(CONTAINER))
    c.set_property(mapi.MapiProperty.create_mapi_property_from_long(LONG, 1 << 40))
    c.set_property(mapi.MapiProperty.create_mapi_property_from_long(INT32, -7))
    c.set_property(mapi.MapiProperty.create_mapi_property_from_date_time(TIME, WHEN))
    c.set_property(mapi.MapiProperty(TEXT, "Quarterly figures".encode("utf-16-le")))
    return c


# (method, tag, list before, result, list after): one row per value kind, present and missing.
CASES = [
    ("try_get_property_long", LONG, [], True, [1 << 40]),
    ("try_get_property_long", LONG, [None, "kept"], True, [1 << 40, "kept"]),
    ("try_get_property_long", MISSING, [7], False, [7]),          # the input comes back as the out value
    ("try_get_property_long", MISSING, [], False, [0]),
    ("try_get_property_int32", INT32, [], True, [-7]),
    ("try_get_property_int32", MISSING, [None, 3], False, [0, 3]),
    ("try_get_property_int32", MISSING, [12], False, [12]),
    ("try_get_property_string", TEXT, [], True, ["Quarterly figures"]),
    ("try_get_property_string", MISSING, [], False, [None]),      # an empty out slot stores None
    ("try_get_property_string", MISSING, ["given"], False, ["given"]),
    ("try_get_property_date_time", TIME, [], True, [WHEN]),
    ("try_get_property_date_time", MISSING, [WHEN], False, [WHEN]),
]


@pytest.mark.parametrize("method,tag,before,result,after", CASES)
def test_the_out_value_lands_in_first_place(container, no_handle_leak, method, tag, before, result, after):
    value = list(before)
    assert getattr(container, method)(tag, value) is result
    assert value == after


def test_the_string_group_picks_its_overload_by_the_list(container, no_handle_leak):
    assert container.try_get_property_string(TEXT, 1200) == "Quarterly figures"   # text, with a code page
    value = []
    assert container.try_get_property_string(TEXT, value, 1200) is True          # list and code page
    assert value == ["Quarterly figures"]
    with pytest.raises(TypeError) as e:
        container.try_get_property_string("x")
    assert isinstance(e.value.args[0], list) and len(e.value.args[0]) == 4


@pytest.mark.parametrize("value,message", [
    ((), "argument should be empty list or list contains default value, not 'tuple'"),
    (type("Sub", (list,), {})(), "argument should be empty list or list contains default value, not 'Sub'"),
    (["seven"], "can't build"),
])
def test_refused_lists_stay_as_they_were(container, no_handle_leak, value, message):
    before = list(value)
    with pytest.raises(TypeError, match=message.replace("(", r"\(")):
        container.try_get_property_long(LONG, value)
    assert list(value) == before


@pytest.mark.parametrize("delegate,call", [
    ("MapiPropertyContainer::call_000_TryGetPropertyLong", lambda c, v: c.try_get_property_long(LONG, v)),
    ("MapiPropertyContainer::call_003_TryGetPropertyString", lambda c, v: c.try_get_property_string(TEXT, v)),
    ("MapiPropertyCollection::call_000_TryGetValue", lambda c, v: c.properties.try_get_value(LONG, v)),
])
def test_a_dotnet_failure_leaves_the_list_untouched(container, dotnet, no_handle_leak, delegate, call):
    throw = dotnet.fn(dotnet.DIAG, "ThrowOn", None, ctypes.c_char_p)
    value = [None, "x"]
    throw(delegate.encode())
    try:
        with pytest.raises(RuntimeError, match="Proxy error"):
            call(container, value)
    finally:
        throw(None)
    assert value == [None, "x"]


def test_the_list_and_its_first_item_are_held_for_the_call(container, no_handle_leak):
    first = "a string no other code holds" + str(id(container))
    value = [first]
    refs = sys.getrefcount(value), sys.getrefcount(first)
    container.try_get_property_string(MISSING, value)
    # Both held and given back; the list's first place now holds the out value instead.
    assert (sys.getrefcount(value), sys.getrefcount(first)) == (refs[0], refs[1] - 1)
    assert value == [first] and value[0] is not first
    del first
    gc.collect()
    assert value[0].startswith("a string")


def test_a_collection_try_get_hands_back_a_property(container, no_handle_leak):
    found, missing = [], [None, 1]
    props = container.properties
    assert props.try_get_value(LONG, found) is True
    assert isinstance(found[0], mapi.MapiProperty) and found[0].tag == LONG and found[0].get_long() == 1 << 40
    assert props.try_get_value(MISSING, missing) is False
    assert missing == [None, 1]
    with pytest.raises(TypeError, match="can't build MapiProperty value from 'int'"):
        props.try_get_value(LONG, [5])
    del found


def test_tags_beyond_32_bits_reach_dotnet_whole(container, no_handle_leak):
    wide = (0x1234 << 32) | 0x0014
    container.set_property(mapi.MapiProperty.create_mapi_property_from_long(wide, 9))
    value = []
    assert container.try_get_property_long(wide, value) is True and value == [9]
    assert container.properties.contains_key(wide)
    assert not container.properties.contains_key(0x0014)


# The nullable getters: the value when the store holds the tag, None when it does not.
SHORT, FLAG = 0x10020002, 0x1003000B


@pytest.mark.parametrize("method,tag,present", [
    ("get_property_long", LONG, 1 << 40),
    ("get_property_int32", INT32, -7),
    ("get_property_short", SHORT, -2),
    ("get_property_boolean", FLAG, True),
    ("get_property_date_time", TIME, WHEN),
])
def test_nullable_getters_give_none_for_a_missing_tag(container, no_handle_leak, method, tag, present):
    container.set_property(mapi.MapiProperty(SHORT, (-2).to_bytes(2, "little", signed=True)))
    container.set_property(mapi.MapiProperty(FLAG, b"\x01\x00"))
    assert getattr(container, method)(tag) == present
    assert getattr(container, method)(MISSING) is None
