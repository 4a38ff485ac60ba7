"""Named-property mapping: a property set with a long id or a name maps to a tag of the object's
own, the same tag for the same key; descriptors find the property again, keys never mapped find
nothing; the mapping storage records mappings, refuses conflicting ones and gives its stored form."""
import struct
import uuid

import pytest

from orvane.email import mapi

P, T = mapi.PropertyDataType, mapi.MapiPropertyType
COMMON = uuid.UUID("00062008-0000-0000-c000-000000000046")
PUBLIC = uuid.UUID("00020329-0000-0000-c000-000000000046")


def text(s):
    return s.encode("utf-16-le")


def named(tag):
    status, view = mapi.MapiNamedProperty._cast_as(tag)
    assert status
    return view


# (descriptor of a named property, value, how the value reads back)
KEYS = [
    (lambda: mapi.PidLidPropertyDescriptor(0x8233, P.STRING, COMMON), "by id", lambda p: p.get_string()),
    (lambda: mapi.PidLidPropertyDescriptor(0x8233, P.STRING, PUBLIC), "other set", lambda p: p.get_string()),
    (lambda: mapi.PidLidPropertyDescriptor(0x8234, P.INTEGER32, COMMON), 12, lambda p: p.get_int32()),
    (lambda: mapi.PidNamePropertyDescriptor("Keywords", P.MULTIPLE_STRING, PUBLIC), ["a", "b"],
     lambda p: list(p.mv_entries)),
    (lambda: mapi.PidNamePropertyDescriptor("keywords", P.STRING, PUBLIC), "case counts", lambda p: p.get_string()),
]


def test_each_key_maps_to_a_tag_of_its_own(no_handle_leak):
    store = mapi.MapiNamedPropertyMappingStorage()  # a property container like any other
    tags = []
    for make, value, read in KEYS:
        pd = make()
        store.set_property(pd, value)
        p = store.get_property(pd)
        assert read(p) == value and p.is_named
        assert 0x8000 <= p.tag >> 16 <= 0xFFFE and p.tag & 0xFFFF == int(pd.data_type)
        tags.append(p.tag)
    assert len({t >> 16 for t in tags}) == len(KEYS)
    # The same key again: the same tag, the value replaced.
    store.set_property(KEYS[0][0](), "again")
    assert store.get_property(KEYS[0][0]()).tag == tags[0] and store.properties.count == len(KEYS)
    assert store.get_property_string(tags[0]) == "again"


def test_a_tag_looks_its_key_up_back(no_handle_leak):
    store = mapi.MapiAttachmentPropertyStream()
    store.set_property(mapi.PidLidPropertyDescriptor("PidLidThing", 0x8233, P.STRING, COMMON), "x")
    store.set_property(mapi.PidNamePropertyDescriptor("Keywords", P.STRING, PUBLIC), "y")
    by_tag = {p.tag: named(p) for p in store.properties}
    assert sorted((p.guid, p.kind, p.name_id, p.oom) for p in by_tag.values()) == sorted([
        (COMMON, 0, "0x8233", "PidLidThing"), (PUBLIC, 1, "Keywords", None)])
    for tag, p in by_tag.items():
        assert named(store.properties[tag]).name_id == p.name_id


def test_keys_never_mapped_find_nothing(no_handle_leak):
    store = mapi.MapiNamedPropertyMappingStorage()
    store.set_property(mapi.PidLidPropertyDescriptor(0x8233, P.STRING, COMMON), "x")
    tag = store.get_property(mapi.PidLidPropertyDescriptor(0x8233, P.STRING, COMMON)).tag
    props = store.properties
    for pd in (mapi.PidLidPropertyDescriptor(0x8299, P.STRING, COMMON),   # another id
               mapi.PidLidPropertyDescriptor(0x8233, P.STRING, PUBLIC),   # another set
               mapi.PidLidPropertyDescriptor(0x8233, P.INTEGER32, COMMON),  # mapped, but no value of that type
               mapi.PidNamePropertyDescriptor("Keywords", P.STRING, COMMON)):
        assert store.get_property(pd) is None and props.get_property(pd) is None and props.remove(pd) is False
    with pytest.raises(IndexError, match="^list index out of range$"):
        props[(tag & ~0xFFFF) + 0x10000]  # the next named id: no property
    assert props.remove(mapi.PidLidPropertyDescriptor(0x8233, P.STRING, COMMON)) is True
    assert props.count == 0


def test_the_providers_own_lookups_map_on_first_ask(no_handle_leak):
    c = mapi.MapiPropertyCollection()
    first = c.get_tag_from_named_property("Unknown")
    assert first >> 16 == 0x8000 and c.get_tag_from_named_property("Unknown") == first
    generated = c.generate_named_property_tag(P.STRING)   # a fresh id, never one a key holds
    assert generated >> 16 == 0x8001
    p = mapi.MapiNamedProperty(c, mapi.PidLidPropertyDescriptor(0x8233, P.STRING, COMMON), "x")
    assert p.tag >> 16 == 0x8002 and c.get_tag_from_named_property(0x8233) >> 16 == 0x8003  # another set


# ---------------------------------------------------------------------------------- the storage


@pytest.mark.parametrize("args,delegate", [
    ((0x8233, COMMON), "call_000_AddNamedPropertyMapping"),
    (("Keywords", PUBLIC), "call_001_AddNamedPropertyMapping"),
])
def test_add_mapping_routing(hooks, no_handle_leak, args, delegate):
    store = mapi.MapiNamedPropertyMappingStorage()
    prop = mapi.MapiProperty(0x8000001F, text("x"))
    hooks.read()
    store.add_named_property_mapping(prop, *args)
    assert hooks.delegates("MapiNamedPropertyMappingStorage") == [delegate]
    assert store.properties[0x8000001F].get_string() == "x"


def test_add_mapping_refusals(hooks, no_handle_leak):
    store = mapi.MapiNamedPropertyMappingStorage()
    prop = mapi.MapiProperty(0x8000001F, text("x"))
    with pytest.raises(TypeError) as e:
        store.add_named_property_mapping(prop, 7, str(COMMON))
    assert e.value.args[0] == ["can't build Guid from 'str'", "can't build String from 'int'"]
    hooks.read()
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
        store.add_named_property_mapping(prop, None, COMMON)
    assert hooks.delegates("MapiNamedPropertyMappingStorage") == ["call_001_AddNamedPropertyMapping"]
    store.add_named_property_mapping(prop, 0x8233, COMMON)
    store.add_named_property_mapping(prop, 0x8233, COMMON)  # the same mapping again is no conflict
    conflicts = [
        (mapi.MapiProperty(0x0037001F), 0x8240, COMMON, "is no named property tag"),
        (mapi.MapiProperty(0x8000001F), 0x8240, COMMON, "is mapped to .* already"),   # the id holds another key
        (mapi.MapiProperty(0x8001001F), 0x8233, COMMON, "is mapped to the property id 0x8000 already"),
    ]
    for p, lid, guid, why in conflicts:
        with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentException\).*" + why):
            store.add_named_property_mapping(p, lid, guid)
    assert store.properties.count == 1


def test_next_available_id(no_handle_leak):
    store = mapi.MapiNamedPropertyMappingStorage()
    assert store.get_next_available_property_id(T.UNICODE) == 0x8000001F
    store.add_named_property_mapping(mapi.MapiProperty(0x80000003, struct.pack("<i", 1)), "A", PUBLIC)
    store.add_named_property_mapping(mapi.MapiProperty(0x80020003, struct.pack("<i", 2)), "B", PUBLIC)
    assert store.get_next_available_property_id(T.LONG) == 0x80010003   # the lowest free id
    assert store.get_next_available_property_id(data_type=T.BINARY) == 0x80010102
    with pytest.raises(TypeError, match="^can't build MapiPropertyType value from 'int'$"):
        store.get_next_available_property_id(3)


def test_the_stored_form_lists_each_mapping(no_handle_leak):
    store = mapi.MapiNamedPropertyMappingStorage()
    assert store.name == "named-properties" and store.content == bytearray()
    store.add_named_property_mapping(mapi.MapiProperty(0x8001001F, text("x")), "Keywords", PUBLIC)
    store.add_named_property_mapping(mapi.MapiProperty(0x80000003, struct.pack("<i", 1)), 0x8233, COMMON)
    content = bytes(store.content)
    first = struct.pack("<HH", 0x8000, 0) + COMMON.bytes_le + struct.pack("<q", 0x8233)           # id order
    second = struct.pack("<HH", 0x8001, 1) + PUBLIC.bytes_le + struct.pack("<i", 16) + text("Keywords")
    assert content == first + second
    # The mapping serves descriptors too.
    assert store.get_property(mapi.PidLidPropertyDescriptor(0x8233, P.INTEGER32, COMMON)).get_int32() == 1
    assert store.get_property(mapi.PidNamePropertyDescriptor("Keywords", P.STRING, PUBLIC)).get_string() == "x"
