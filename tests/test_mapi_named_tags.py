"""Members lent by an interface: the named-property tag members of INamedPropertyTagProvider stand in
MapiPropertyCollection's own table, call the interface's delegates with the collection's handle,
and make the interface part of the collection's validity record."""

import pytest

from conftest import binding_message, error_chains
from orvane.email import mapi

PROVIDER = "INamedPropertyTagProvider"
COLLECTION = "MapiPropertyCollection::"
INTEROP = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_INamedPr_DF32AC28"


def provider_of(collection):
    """The same .NET object seen through the interface's own type."""
    status, view = mapi.INamedPropertyTagProvider._cast_as(collection)
    assert status != 0 and type(view) is mapi.INamedPropertyTagProvider
    return view


def test_the_lent_members_stand_in_table_order():
    names = [n for n in vars(mapi.MapiPropertyCollection) if not n.startswith("_")]
    assert names[:8] == ["add", "remove", "generate_named_property_tag", "get_tag_from_named_property",
                         "get_property", "contains_key", "try_get_value", "clear"]
    # One function serves the lender and the borrower.
    for name in ("generate_named_property_tag", "get_tag_from_named_property"):
        lent = vars(mapi.MapiPropertyCollection)[name]
        own = vars(mapi.INamedPropertyTagProvider)[name]
        assert type(lent).__name__ == "method_descriptor" and lent.__name__ == own.__name__ == name
    assert mapi.INamedPropertyTagProvider in mapi.MapiPropertyCollection._additional_interfaces
    assert mapi.INamedPropertyTagProvider in mapi.MapiPropertyCollection._implicit_interfaces


# (call, the interface delegate it reaches): the enumeration converters refuse plain ints, so the
# argument's type picks the overload.
ROUTES = [
    (lambda o: o.generate_named_property_tag(mapi.PropertyDataType.STRING), "call_000_GenerateNamedPropertyTag"),
    (lambda o: o.generate_named_property_tag(mapi.MapiPropertyType.LONG), "call_001_GenerateNamedPropertyTag"),
    (lambda o: o.generate_named_property_tag(3), "call_002_GenerateNamedPropertyTag"),
    (lambda o: o.generate_named_property_tag(data_type=0x102), "call_002_GenerateNamedPropertyTag"),
    (lambda o: o.get_tag_from_named_property(0x8233), "call_000_GetTagFromNamedProperty"),
    (lambda o: o.get_tag_from_named_property(l_id=7), "call_000_GetTagFromNamedProperty"),
    (lambda o: o.get_tag_from_named_property("Keywords"), "call_001_GetTagFromNamedProperty"),
    (lambda o: o.get_tag_from_named_property(name="Keywords"), "call_001_GetTagFromNamedProperty"),
]


@pytest.mark.parametrize("through", ["collection", "interface"])
@pytest.mark.parametrize("call,delegate", ROUTES)
def test_both_tables_reach_the_interface_delegates(hooks, no_handle_leak, through, call, delegate):
    c = mapi.MapiPropertyCollection()
    target = c if through == "collection" else provider_of(c)
    hooks.read()
    tag = call(target)
    assert isinstance(tag, int) and tag >> 16 >= 0x8000
    calls = hooks.members()
    assert [x.partition("(")[0] for x in calls] == [f"{PROVIDER}::{delegate}"]
    assert not any(COLLECTION in x for x in hooks.read())  # the collection's own host is never asked


def test_tags_are_stable_per_key_and_fresh_per_generation(no_handle_leak):
    c = mapi.MapiPropertyCollection()
    by_id, by_name = c.get_tag_from_named_property(0x8233), c.get_tag_from_named_property("Keywords")
    assert by_id != by_name
    assert c.get_tag_from_named_property(0x8233) == by_id
    assert provider_of(c).get_tag_from_named_property("Keywords") == by_name  # one mapping, either view
    assert c.get_tag_from_named_property("keywords") not in (by_id, by_name)   # names are case-sensitive
    generated = [c.generate_named_property_tag(mapi.PropertyDataType.STRING),
                 c.generate_named_property_tag(mapi.MapiPropertyType.LONG), c.generate_named_property_tag(0x40)]
    assert [t & 0xFFFF for t in generated] == [0x1F, 0x03, 0x40]        # the type half is the one asked for
    assert len({t >> 16 for t in generated + [by_id, by_name]}) == 5
    assert all(0x8000 <= t >> 16 <= 0xFFFE for t in generated)
    # Another collection maps on its own.
    assert mapi.MapiPropertyCollection().get_tag_from_named_property(0x8233) == 0x80000000


@pytest.mark.parametrize("through", ["collection", "interface"])
@pytest.mark.parametrize("call,messages", [
    (lambda o: o.generate_named_property_tag("text"),
     ["can't build PropertyDataType value from 'str'", "can't build MapiPropertyType value from 'str'",
      "can't build 'Int64' from 'str'"]),
    (lambda o: o.get_tag_from_named_property(2.5),
     ["can't build 'Int64' from 'float'", "can't build String from 'float'"]),
])
def test_no_fitting_overload_lists_every_message(hooks, no_handle_leak, through, call, messages):
    c = mapi.MapiPropertyCollection()
    target = c if through == "collection" else provider_of(c)
    hooks.read()
    with pytest.raises(TypeError) as e:
        call(target)
    assert e.value.args == (messages,)
    assert hooks.members() == []


def test_a_null_name_reaches_the_name_overload(hooks, no_handle_leak):
    c = mapi.MapiPropertyCollection()
    hooks.read()
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
        c.get_tag_from_named_property(None)
    assert [x.partition("(")[0] for x in hooks.members()] == [f"{PROVIDER}::call_001_GetTagFromNamedProperty"]


def test_a_lent_member_needs_a_net_object(hooks, no_handle_leak):
    bare = mapi.MapiPropertyCollection.__new__(mapi.MapiPropertyCollection)
    for call in (lambda: bare.generate_named_property_tag(3), lambda: bare.get_tag_from_named_property("x")):
        with pytest.raises(ValueError, match="'orvane.email.mapi.MapiPropertyCollection' object has no .NET instance"):
            call()
    assert hooks.members() == []




def test_an_unbound_lender_makes_the_borrower_unusable():
    outcomes = error_chains("from orvane.email import mapi",
                            ["mapi.MapiPropertyCollection()", "mapi.MapiPropertyCollection._type_of()",
                             "mapi.INamedPropertyTagProvider._type_of()"],
                            set={"ORVANE_STANDIN_FAIL_BIND": f"{INTEROP}::call_001_GetTagFromNamedProperty"})
    message = binding_message(INTEROP, "call_001_GetTagFromNamedProperty")
    assert outcomes == [["one or more refereced type is not initialized", message]] * 2 + [[message]]
