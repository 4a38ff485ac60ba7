"""The known-property catalogue, the well-known property sets and the property-tag table: every row
from the description, read through its own delegate; look-ups; the store that uses their tags."""
import ctypes
import json
import sys
import uuid

import pytest

from conftest import ROOT, binding_description, import_report

sys.path.insert(0, str(ROOT / "tools" / "bindgen"))

DESCRIPTION = {t.name: t for t in binding_description().all_types() if t.rows}
KPL, SETS, TAGS = (DESCRIPTION[n].rows.rows for n in ("KnownPropertyList", "KnownPropertySets", "MapiPropertyTag"))
KIND_PREFIX = {"PidLidPropertyDescriptor": "PidLid", "PidNamePropertyDescriptor": "PidName",
               "PidTagPropertyDescriptor": "PidTag"}


@pytest.fixture(scope="module")
def mapi(email):
    return email.mapi


def canonical(row):
    """The stand-in names each descriptor after its row (a tagged twin less its leading "Tag")."""
    net = row.net
    if row.result == "PidTagPropertyDescriptor" and net.startswith("Tag") and net[3].isupper():
        net = net[3:]
    return KIND_PREFIX[row.result] + net


def test_every_row_stands_in_the_dictionary_in_row_order(mapi):
    for cls, rows, first in ((mapi.KnownPropertyList, KPL, ["values"]), (mapi.KnownPropertySets, SETS, []),
                             (mapi.MapiPropertyTag, TAGS, [])):
        keys = list(vars(cls))
        start = keys.index(first[0] if first else rows[0].name)
        expected = first + [r.name for r in rows]
        assert keys[start:start + len(expected)] == expected
        assert all(type(vars(cls)[r.name]).__name__ == "_FieldDescrType" for r in rows)
    assert "VALUES" not in vars(mapi.KnownPropertyList)


def test_each_known_property_reads_its_own_row(mapi, no_handle_leak):
    """All 1,985 rows: the kind the description gives and the descriptor of that very row, so a
    getter wired to the wrong slot shows."""
    K = mapi.KnownPropertyList
    seen = set()
    for row in KPL:
        d = getattr(K, row.name)
        assert type(d) is getattr(mapi, row.result), row.name
        assert (d.canonical_name, d.name) == (canonical(row), row.net)
        seen.add(d.canonical_name)
    assert len(seen) == 1985


def test_each_tag_reads_its_own_row(mapi, hooks):
    T = mapi.MapiPropertyTag
    values = [getattr(T, r.name) for r in TAGS]
    assert hooks.delegates("MapiPropertyTag") == [f"getsa_{r.net}" for r in TAGS]
    assert all(type(v) is int for v in values)
    # Every tag names a row of that tag (a base name and its Unicode form share one).
    value_of = {r.net: v for r, v in zip(TAGS, values)}
    assert all(value_of[T.get_property_name(v)] == v for v in values)
    assert len(set(values)) > 1400


def test_each_property_set_reads_its_own_row(mapi, hooks):
    S = mapi.KnownPropertySets
    got = [getattr(S, r.name) for r in SETS]
    assert hooks.delegates("KnownPropertySets") == [f"getsa_{r.net}" for r in SETS]
    assert all(type(g) is uuid.UUID for g in got) and len(set(got)) == 18
    assert S.MEETING is not S.MEETING and S.MEETING == S.MEETING


# The standard MAPI tags that the stand-in's store uses, and property sets with their GUIDs.
TAG_VALUES = [
    ("SUBJECT", 0x0037001F), ("SUBJECT_A", 0x0037001E), ("SUBJECT_W", 0x0037001F), ("BODY_W", 0x1000001F),
    ("MESSAGE_CLASS", 0x001A001F), ("SENDER_NAME_W", 0x0C1A001F), ("SENDER_EMAIL_ADDRESS", 0x0C1F001F),
    ("DISPLAY_TO", 0x0E04001F), ("MESSAGE_DELIVERY_TIME", 0x0E060040), ("CLIENT_SUBMIT_TIME", 0x00390040),
    ("HTML", 0x10130102), ("RECIPIENT_TYPE", 0x0C150003), ("EMAIL_ADDRESS_W", 0x3003001F),
    ("ATTACH_DATA_BIN", 0x37010102), ("ATTACH_LONG_FILENAME_A", 0x3707001E), ("ATTACH_METHOD", 0x37050003),
    ("IPM_APPOINTMENT_ENTRYID", 0x36D00102), ("7BIT_DISPLAY_NAME", 0x39FF001F), ("7BIT_DISPLAY_NAME_A", 0x39FF001E),
    ("PID_TAG_URL_NAME", 0x6707001F), ("SMTP_ADDRESS_W", 0x39FE001F),
]
SET_VALUES = [("MEETING", "6ed8da90-450b-101b-98da-00aa003f1305"), ("APPOINTMENT", "00062002-0000-0000-c000-000000000046"),
              ("PUBLIC_STRINGS", "00020329-0000-0000-c000-000000000046"),
              ("INTERNET_HEADERS", "00020386-0000-0000-c000-000000000046"), ("MAPI", "00020328-0000-0000-c000-000000000046"),
              ("ATTACHMENT", "96357f7f-59e1-47d0-99a7-46515c183b54")]


@pytest.mark.parametrize("name,tag", TAG_VALUES)
def test_standard_tags(mapi, name, tag):
    assert getattr(mapi.MapiPropertyTag, name) == tag


@pytest.mark.parametrize("name,text", SET_VALUES)
def test_property_sets(mapi, name, text):
    assert getattr(mapi.KnownPropertySets, name) == uuid.UUID(text)


def test_constants_are_read_only(mapi):
    T = mapi.MapiPropertyTag
    before = T.ACCOUNT
    with pytest.raises(TypeError):
        T.ACCOUNT = 1
    with pytest.raises(TypeError):
        del T.ACCOUNT
    with pytest.raises(TypeError):
        mapi.KnownPropertySets.MEETING = None
    assert T.ACCOUNT == before and type(vars(T)["ACCOUNT"]).__name__ == "_FieldDescrType"


def test_digit_names_are_reached_by_name_only(mapi):
    T = mapi.MapiPropertyTag
    for name in ("7BIT_DISPLAY_NAME", "7BIT_DISPLAY_NAME_A", "7BIT_DISPLAY_NAME_W"):
        assert not name.isidentifier() and getattr(T, name) == vars(T)[name].__get__(None, T)
    assert T.PID_TAG_URL_NAME == getattr(T, "PID_TAG_URL_NAME") and not hasattr(T, "URL_NAME")


def test_twins_are_different_rows(mapi, no_handle_leak):
    K, T = mapi.KnownPropertyList, mapi.MapiPropertyTag
    for named, tagged in (("HTML", "TAG_HTML"), ("LOCATION", "TAG_LOCATION"), ("SUBJECT", "TAG_SUBJECT"),
                          ("TITLE", "TAG_TITLE"), ("CURRENT_VERSION", "EX_CURRENT_VERSION"), ("SECURITY", "EX_SECURITY")):
        a, b = getattr(K, named), getattr(K, tagged)
        assert type(a) in (mapi.PidLidPropertyDescriptor, mapi.PidNamePropertyDescriptor)
        assert type(b) is mapi.PidTagPropertyDescriptor and a != b
    # A tagged descriptor carries the tag of the table, so tag, descriptor and store agree.
    assert K.TAG_SUBJECT.tag == T.SUBJECT_W == T.SUBJECT and K.TAG_SUBJECT.canonical_name == "PidTagSubject"
    assert K.SUBJECT.property_set == mapi.KnownPropertySets.PUBLIC_STRINGS


def test_reads_give_new_wrappers_over_one_descriptor(mapi, no_handle_leak):
    K = mapi.KnownPropertyList
    a, b = K.MILEAGE, K.MILEAGE
    assert a is not b and a == b and hash(a) == hash(b)
    assert type(K.values.MILEAGE) is mapi.PidLidPropertyDescriptor  # through an instance alike
    with pytest.raises(TypeError):
        K.MILEAGE = None
    with pytest.raises(AttributeError):
        K.values.MILEAGE = None
    assert repr(vars(K)["MILEAGE"]) == "<attribute 'MILEAGE' of 'orvane.email.mapi.KnownPropertyList' objects>"
    assert vars(K)["MILEAGE"].__doc__ is None


def test_values_is_a_new_list_every_time(mapi, no_handle_leak):
    K = mapi.KnownPropertyList
    v, w = K.values, K.get_values()
    assert type(v) is type(w) is K and v is not K.values and len(v) == len(w) == 1985
    assert type(v[0]) is mapi.PropertyDescriptor and v[0] == K.MILEAGE and v[-1] == K.YPOS
    assert [d.canonical_name for d in v[1:4]] == ["PidTagObjectUri", "PidTagGDataContactVersion", "PidTagGDataPhotoVersion"]
    assert type(v[10:12]) is list and len(v.copy()) == 1985 and v.length == 1985
    assert next(iter(v)) == K.MILEAGE and K.TAG_SUBJECT in v and v.index(K.YPOS) == 1984 and v.count(K.XPOS) == 1
    # A caller changes its own list only: the catalogue stays whole.
    v.clear()
    del w[0]
    assert len(v) == 0 and len(w) == 1984 and len(K.values) == 1985
    with pytest.raises(TypeError, match="can't build PropertyDescriptor value from 'int'"):
        3 in K.values


def test_find_routing(mapi, hooks, no_handle_leak):
    K, S, P = mapi.KnownPropertyList, mapi.KnownPropertySets, mapi.PropertyDataType
    v = K.values
    mileage, folder = K.MILEAGE, K.ATTACHMENT_IS_FOLDER
    subject = K.TAG_SUBJECT
    cases = [  # (args, kwargs, delegate, result type, check)
        (([S.COMMON],), {}, "call_000_Find", "_ArrayWrapper_CD2ADAF8",
         lambda r: len(r) > 0 and all(d.canonical_name.startswith("PidLid") for d in r)),
        ((None,), {}, "call_000_Find", "_ArrayWrapper_CD2ADAF8", lambda r: len(r) == 0),
        ((), {"name": "PidTagSubject"}, "call_001_Find", "PropertyDescriptor", lambda r: r == subject),
        ((0x37, P.STRING), {}, "call_002_Find", "PidTagPropertyDescriptor", lambda r: r == subject),
        ((0x37,), {}, "call_003_Find", "_ArrayWrapper_C2048F13", lambda r: subject in list(r)),
        ((), {"id": 0x37}, "call_003_Find", "_ArrayWrapper_C2048F13", lambda r: len(r) >= 1),
        ((), {"tag": 0x0037001F}, "call_004_Find", "PidTagPropertyDescriptor", lambda r: r == subject),
        ((1 << 40,), {}, "call_004_Find", "NoneType", lambda r: r is None),  # no Int32: the tag overload
        (("AttachmentIsFolder", folder.data_type, S.ATTACHMENT), {}, "call_005_Find", "PidNamePropertyDescriptor",
         lambda r: r == folder),
        (("AttachmentIsFolder", S.ATTACHMENT), {}, "call_006_Find", "PidNamePropertyDescriptor", lambda r: r == folder),
        ((mileage.long_id, mileage.data_type, S.COMMON), {}, "call_007_Find", "PidLidPropertyDescriptor",
         lambda r: r == mileage),
        ((mileage.long_id, S.COMMON), {}, "call_008_Find", "PidLidPropertyDescriptor", lambda r: r == mileage),
        ((), {"name": "no such property"}, "call_001_Find", "NoneType", lambda r: r is None),
    ]
    for args, kwargs, delegate, kind, check in cases:
        hooks.read()
        r = v.find(*args, **kwargs)
        assert hooks.delegates("KnownPropertyList") == [delegate], (args, kwargs)
        assert type(r).__name__ == kind and check(r), (args, kwargs)


@pytest.mark.parametrize("args,kwargs", [((1, 2), {}), ((True,), {}), ((), {"id": 1, "type": 2})])
def test_find_refusals_list_every_overload(mapi, no_handle_leak, args, kwargs):
    with pytest.raises(TypeError) as e:
        mapi.KnownPropertyList.values.find(*args, **kwargs)
    messages = e.value.args[0]
    assert type(messages) is list and len(messages) == 9 and all(type(m) is str for m in messages)


def test_find_with_a_str_alone_takes_the_name(mapi, hooks, no_handle_leak):
    # The collection converters take a lone str as one value, never as a sequence of characters,
    # so the name overload gets it.
    v, subject = mapi.KnownPropertyList.values, mapi.KnownPropertyList.TAG_SUBJECT
    hooks.read()
    assert v.find("PidTagSubject") == subject
    assert hooks.delegates("KnownPropertyList") == ["call_001_Find"]


def test_index_of_and_find_or_get_current(mapi, no_handle_leak):
    K = mapi.KnownPropertyList
    v = K.values
    assert v.index_of("PidLidMileage") == 0 and v.index_of(name="PidTagYpos") == 1984
    assert v.index_of(None) == -1 and v.index_of("nothing") == -1
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        v.index_of(3)
    own = v.find_or_get_current(mapi.PidTagPropertyDescriptor(0x0037001F))
    assert type(own) is mapi.PropertyDescriptor and own.canonical_name == "PidTagSubject"
    stranger = mapi.PidTagPropertyDescriptor(0x7ABC0003)
    assert v.find_or_get_current(item=stranger) == stranger and v.find_or_get_current(None) is None
    with pytest.raises(TypeError, match="can't build PropertyDescriptor value from 'str'"):
        v.find_or_get_current("x")


def test_get_property_name(mapi):
    T = mapi.MapiPropertyTag
    assert T.get_property_name(T.SUBJECT_A) == "PR_SUBJECT_A" and T.get_property_name(tag=T.SUBJECT_A) == "PR_SUBJECT_A"
    assert T.get_property_name(T.PID_TAG_URL_NAME) == "PidTagUrlName"
    assert T.get_property_name(-2**63) is None
    with pytest.raises(OverflowError):
        T.get_property_name(2**63)
    for value, name in ((True, "bool"), ("7", "str")):
        with pytest.raises(TypeError, match=f"can't build 'Int64' from '{name}'"):
            T.get_property_name(value)


@pytest.mark.parametrize("name", ["MapiPropertyTag", "KnownPropertySets"])
def test_static_classes(mapi, name):
    cls = getattr(mapi, name)
    with pytest.raises(TypeError, match="type has no available constructor"):
        cls()
    assert cls._is_assignable(cls) is False and cls._is_assignable(None) is False
    for op in (cls._cast_to, cls._cast_as):
        r = op(5)
        assert (r.code, r.value) == (0, None)
    with pytest.raises(TypeError, match=f"cannot convert from  'int' to 'orvane.email.mapi.{name}'"):
        cls._reinterpret_obj(5)
    assert cls._type_of() is not None


def test_catalogue_type_queries(mapi, no_handle_leak):
    assert mapi.KnownPropertyList._type_of() is not None
    with pytest.raises(TypeError, match="type has no available constructor"):
        mapi.KnownPropertyList()


def test_the_store_reads_through_the_catalogue(mapi, dotnet, test_types, no_handle_leak):
    new = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.ObjectProbes"), "NewNamed", ctypes.c_void_p, ctypes.c_char_p)
    c = test_types.wrap("cls", mapi.MapiPropertyContainer, new(b"Orvane.Email.Mapi.MapiPropertyContainer, Orvane.Email"))
    K, T = mapi.KnownPropertyList, mapi.MapiPropertyTag
    c.set_property(K.TAG_SUBJECT, "Quarterly figures")
    assert c.get_property_string(T.SUBJECT) == "Quarterly figures"
    assert c.get_property(K.TAG_SUBJECT).get_string() == "Quarterly figures"
    assert c.get_property(mapi.PropertyDescriptor.get_instance(T.SUBJECT)).get_string() == "Quarterly figures"
    assert mapi.PropertyDescriptor.get_instance(T.SUBJECT) == K.TAG_SUBJECT
    own = c.get_property(K.TAG_SUBJECT).descriptor
    assert own == K.TAG_SUBJECT and own.canonical_name == "PidTagSubject"
    del c


# ---- failures: each in its own process (a host binds once) ---------------------------------------

FAILURES = r"""
import json, sys
import orvane.email as e
m = e.mapi
out = {}
def read(key, fn):
    try:
        fn()
        out[key] = None
    except BaseException as x:
        c = x.__cause__
        out[key] = [type(x).__name__, str(x), None if c is None else [type(c).__name__, str(c), x.__context__ is c]]
read("mileage", lambda: m.KnownPropertyList.MILEAGE)
read("values", lambda: m.KnownPropertyList.values)
read("ypos", lambda: m.KnownPropertyList.YPOS)
read("meeting", lambda: m.KnownPropertySets.MEETING)
read("sets_type_of", lambda: m.KnownPropertySets._type_of())
read("ipm", lambda: m.MapiPropertyTag.IPM_APPOINTMENT_ENTRYID)
read("account", lambda: m.MapiPropertyTag.ACCOUNT)
read("name", lambda: m.MapiPropertyTag.get_property_name(5))
read("tags_type_of", lambda: m.MapiPropertyTag._type_of())
read("tags_new", lambda: m.MapiPropertyTag())
read("stub", lambda: m.MapiPropertyTag._is_assignable(1))
print("@@" + json.dumps(out))
"""

KPL_TYPE = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_KnownPro_F719EBD1"
SETS_TYPE = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_KnownPro_BCD07FA0"
TAGS_TYPE = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_MapiProp_B17A2F13"


def failures(env):
    report, out = import_report(set=env, code=FAILURES)
    return report


def binding(owner, method):
    return (f"While initializing the host for the '{owner} (Assembly=WrpInterop.Orvane.Email)' type, an error "
            f"occurred - Method '{method}' not found (error=-2146233069)")


def test_missing_last_rows_make_every_member_unusable():
    r = failures({"ORVANE_STANDIN_FAIL_BIND": f"{KPL_TYPE}::getsa_Ypos,{SETS_TYPE}::getsa_Task,"
                                              f"{TAGS_TYPE}::getsa_PidTagUrlName"})
    for key, owner, method in (("mileage", KPL_TYPE, "getsa_Ypos"), ("values", KPL_TYPE, "getsa_Ypos"),
                               ("ypos", KPL_TYPE, "getsa_Ypos"), ("meeting", SETS_TYPE, "getsa_Task"),
                               ("sets_type_of", SETS_TYPE, "getsa_Task"), ("ipm", TAGS_TYPE, "getsa_PidTagUrlName"),
                               ("account", TAGS_TYPE, "getsa_PidTagUrlName"), ("name", TAGS_TYPE, "getsa_PidTagUrlName"),
                               ("tags_type_of", TAGS_TYPE, "getsa_PidTagUrlName"),
                               ("tags_new", TAGS_TYPE, "getsa_PidTagUrlName")):
        assert r[key] == ["TypeError", binding(owner, method), None], key
    assert r["stub"] is None  # the stubs need no host


def test_a_referenced_generic_host_failure_is_chained():
    r = failures({"ORVANE_STANDIN_FAIL_BIND": "Orvane.Lumvic.Generic.SiApiCntList_CD2ADAF8::SqGetItem"})
    for key in ("mileage", "values"):
        kind, text, cause = r[key]
        assert (kind, text) == ("TypeError", "one or more refereced type is not initialized")
        assert cause[0] == "TypeError" and "SiApiCntList_CD2ADAF8" in cause[1] and cause[2] is True
    assert r["meeting"] is None and r["ipm"] is None


def test_a_row_that_fails_without_an_error_is_an_error():
    r = failures({"ORVANE_STANDIN_QUIET_FAIL": "MapiPropertyTag::getsa_PR_ACCOUNT,KnownPropertySets::getsa_Meeting,"
                                               "KnownPropertyList::getsa_Mileage,MapiPropertyTag::btp_TypeOf"})
    for key, owner, delegate in (("account", TAGS_TYPE, "getsa_PR_ACCOUNT"), ("meeting", SETS_TYPE, "getsa_Meeting"),
                                 ("mileage", KPL_TYPE, "getsa_Mileage"), ("tags_type_of", TAGS_TYPE, "btp_TypeOf")):
        assert r[key] == ["SystemError", f"{owner}::{delegate} reported a failure and raised no error", None], key
    assert r["ipm"] is None and r["ypos"] is None and r["sets_type_of"] is None


def test_a_row_that_throws_raises_the_dotnet_error(mapi, hooks, no_handle_leak):
    hooks.throw(["MapiPropertyTag::getsa_PR_ACCOUNT", "KnownPropertyList::getsa_Ypos", "KnownPropertySets::getsa_Log"])
    for read in (lambda: mapi.MapiPropertyTag.ACCOUNT, lambda: mapi.KnownPropertyList.YPOS,
                 lambda: mapi.KnownPropertySets.LOG):
        with pytest.raises(RuntimeError, match="Proxy error"):
            read()
    hooks.throw(None)
    assert mapi.MapiPropertyTag.ACCOUNT == mapi.MapiPropertyTag.ACCOUNT


def test_descriptors_come_from_the_catalogue_where_it_knows_them(mapi, no_handle_leak):
    K, P, S = mapi.KnownPropertyList, mapi.PropertyDescriptor, mapi.KnownPropertySets
    subject = K.TAG_SUBJECT
    for made in (P.get_instance(0x0037001F), P.get_instance(0x37, mapi.PropertyDataType.STRING),
                 P.parse("PidTagSubject"), P.parse("0x0037001F")):
        assert made == subject and made.canonical_name == "PidTagSubject"
    m = K.MILEAGE
    assert P.get_instance(m.long_id, m.data_type, m.property_set).canonical_name == "PidLidMileage"
    stranger = P.get_instance(0x7ABC0003)
    assert stranger.canonical_name is None and stranger != subject and mapi.PidTagPropertyDescriptor(0x7ABC0003) == \
        mapi.PidTagPropertyDescriptor(0x7ABC, mapi.PropertyDataType.INTEGER32)
    assert mapi.PidNamePropertyDescriptor("Keywords", K.KEYWORDS.data_type, S.PUBLIC_STRINGS) == K.KEYWORDS
    assert mapi.PidNamePropertyDescriptor("Keywords", K.KEYWORDS.data_type, S.COMMON) != K.KEYWORDS
    with pytest.raises(RuntimeError, match="is no property descriptor"):
        P.parse("no such thing")
