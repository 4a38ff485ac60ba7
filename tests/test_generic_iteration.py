"""Iterating .NET enumerables and enumerators through the generic wrapper types, and their built-ins."""
import datetime
import gc
import json
import sys

import pytest

from conftest import Objects, run_python
from generic_probes import (LATER, unbound_element, BYTE_ARRAYS, BYTES, CODE_AFTER, DATETIME, DATETIMES, GenericProbes, INT32, INT64, INTS,
                            LONGS, MAIL_MESSAGE, OBJECT, OBJECTS, PLAIN_OBJECTS, RAISE_AFTER, RAISE_BEFORE,
                            SKIP_SILENTLY, STR, STRINGS)

UTC = datetime.timezone.utc
PROXY = "Proxy error(System.InvalidOperationException): injected fault in "


@pytest.fixture
def gp(dotnet, test_types):
    probes = GenericProbes(dotnet, test_types)
    yield probes
    probes.arm("", 0, RAISE_BEFORE)  # disarms what a test left armed


@pytest.fixture(scope="module")
def G(email):
    return email._lumvic._generic


def iter_type(G, hash):
    return getattr(G, "_IterWrapper_" + hash)


# ---- items by element kind --------------------------------------------------------------------------------

ITEMS = [
    (STR, STRINGS, 4, 1, ["s0", None, "s2\u00e9\u4e2d", "s3"]),
    (BYTES, BYTE_ARRAYS, 3, 2, [bytearray(b"\x00\xff"), bytearray(b"\x01\xfe"), None]),
    (INT32, INTS, 4, -1, [-1000000007, 0, 1000000007, 2000000014]),
    (INT64, LONGS, 3, -1, [-10000000019, 0, 10000000019]),
    (OBJECT, OBJECTS, 4, 2, [0, "o1", None, 3]),
    (DATETIME, DATETIMES, 2, -1, [datetime.datetime(2024, 2, 29, 12, 0),
                                  datetime.datetime(2024, 2, 29, 12, 1, tzinfo=UTC)]),
]


@pytest.mark.parametrize("hash,which,count,null_at,expected", ITEMS)
def test_enumerator_items_by_element_kind(gp, G, no_handle_leak, hash, which, count, null_at, expected):
    it = gp.enumerator(iter_type(G, hash), which, count, null_at)
    items = list(it)
    assert items == expected
    assert [type(x) for x in items] == [type(x) for x in expected]
    assert [getattr(x, "tzinfo", None) for x in items] == [getattr(x, "tzinfo", None) for x in expected]
    with pytest.raises(StopIteration):  # and again after the end
        next(it)


def test_local_datetime_items_carry_their_offset():
    # .NET takes the local zone from TZ; a zone with a half-hour offset and no daylight saving.
    code = r"""
import json, sys
sys.path.insert(0, "tests")
from conftest import Dotnet
import orvane.email, orvane_test_types as T
from generic_probes import GenericProbes, DATETIMES, DATETIME
gp = GenericProbes(Dotnet(), T)
items = list(gp.enumerator(getattr(orvane.email._lumvic._generic, "_IterWrapper_" + DATETIME), DATETIMES, 3))
print("@@" + json.dumps([[x.isoformat(), str(x.utcoffset())] for x in items]))
"""
    from conftest import BUILD
    r = run_python(code, set={"TZ": "Asia/Kolkata", "PYTHONPATH": f"{BUILD / 'python'}:{BUILD / 'siblings'}:"
                                                                    f"{BUILD / 'tests' / 'python'}:tests"})
    assert r.returncode == 0, r.stderr.decode()
    line = [x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1]
    assert json.loads(line[2:]) == [["2024-02-29T12:00:00", "None"], ["2024-02-29T12:01:00+00:00", "0:00:00"],
                                    ["2024-02-29T12:02:00+05:30", "5:30:00"]]


def test_enumerable_wrapper_iterates_with_fresh_enumerators(gp, G, no_handle_leak):
    w = gp.enumerable(G._IterableWrapper_CBE911FC, STRINGS, 3)
    first, second = iter(w), iter(w)
    assert type(first) is G._IterWrapper_CBE911FC and first is not second
    assert next(first) == "s0" and next(first) == "s1"
    assert next(second) == "s0"  # independent
    assert iter(first) is first and list(first) == ["s2\u00e9\u4e2d"]
    assert list(w) == ["s0", "s1", "s2\u00e9\u4e2d"]
    with pytest.raises(TypeError):
        len(w)
    with pytest.raises(TypeError):
        len(first)
    assert repr(w).startswith("<orvane.email._lumvic._generic._IterableWrapper_CBE911FC object at 0x")


@pytest.mark.parametrize("name,which,expected", [
    ("_ListWrapper_CBE911FC", STRINGS, ["s0", "s1"]),
    ("_ReadOnlyColWrapper_CBE911FC", STRINGS, ["s0", "s1"]),
    ("_ArrayWrapper_292EBAD0", BYTE_ARRAYS, [bytearray(b"\x00\xff"), bytearray(b"\x01\xfe")]),
    ("_IColWrapper_E7C32114", LONGS, [-10000000019, 0]),
])
def test_collection_types_iterate_through_their_enumerable_host(gp, G, no_handle_leak, name, which, expected):
    w = gp.enumerable(getattr(G, name), which, 2)
    assert list(w) == expected and type(iter(w)).__name__ == "_IterWrapper_" + name[-8:]


def test_empty_enumerable(gp, G, no_handle_leak):
    w = gp.enumerable(G._IterableWrapper_CBE911FC, STRINGS, 0)
    for _ in w:
        pytest.fail("no items")
    it = iter(w)
    for _ in range(2):
        with pytest.raises(StopIteration) as e:
            next(it)
        assert e.value.value is None


def test_enumerator_as_context_manager_disposes(gp, G, no_handle_leak):
    before = gp.disposed_count()
    it = gp.enumerator(G._IterWrapper_CBE911FC, STRINGS, 2)
    with pytest.raises(KeyError):
        with it as bound:
            assert bound is it and next(it) == "s0"
            raise KeyError("inside")
    assert gp.disposed_count() == before + 1
    assert it.__exit__(None, None, None) is None and gp.disposed_count() == before + 2


# A catalogue element not bound yet while there is one, and always the test extension's ProbeLater.
UNBOUND = unbound_element(types=("iter",))
UNAVAILABLE = ([UNBOUND] if UNBOUND else []) + [LATER]


@pytest.mark.parametrize("hash,name", UNAVAILABLE)
def test_unbound_class_elements_raise_and_release_each_item(gp, G, test_types, no_handle_leak, hash, name):
    it = gp.enumerator(test_types.ProbeLaterIter if hash == LATER[0] else iter_type(G, hash), PLAIN_OBJECTS, 2, null_at=1)
    for _ in range(2):  # the enumerator moved past each refused item
        with pytest.raises(TypeError, match=f"^element type '{name}' is not available$"):
            next(it)
    with pytest.raises(StopIteration):
        next(it)


# ---- failures of the .NET side --------------------------------------------------------------------------------

# (delegate, element, code, mode, expected error type and text); the handles and objects that .NET
# handed over before it reported the error are released (no_handle_leak).
STEP_FAULTS = [
    ("GetEnumerator", STR, -1, RAISE_BEFORE, RuntimeError, PROXY + "GetEnumerator"),
    ("GetEnumerator", STR, 0, RAISE_AFTER, RuntimeError, PROXY + "GetEnumerator"),
    ("GetEnumerator", STR, 0, SKIP_SILENTLY, TypeError, "iter() returned non-iterator of type 'NoneType'"),
    ("MoveNext", STR, 2, RAISE_BEFORE, RuntimeError, PROXY + "MoveNext"),
    ("MoveNext", STR, 0, RAISE_AFTER, RuntimeError, PROXY + "MoveNext"),
    ("MoveNext", MAIL_MESSAGE, 0, RAISE_AFTER, RuntimeError, PROXY + "MoveNext"),
    ("MoveNext", STR, 1, RAISE_AFTER, RuntimeError, PROXY + "MoveNext"),  # an error is never the end
    ("MoveNext", MAIL_MESSAGE, 2, RAISE_AFTER, RuntimeError, PROXY + "MoveNext"),
    ("MoveNext", STR, 0, SKIP_SILENTLY, SystemError, "handed over no object"),
    ("MoveNext", MAIL_MESSAGE, 5, SKIP_SILENTLY, SystemError, "failed (5) without an error"),
]


@pytest.mark.parametrize("delegate,hash,code,mode,error,text", STEP_FAULTS)
def test_failed_steps(gp, G, no_handle_leak, delegate, hash, code, mode, error, text):
    which = STRINGS if hash == STR else PLAIN_OBJECTS
    if delegate == "GetEnumerator":
        w = gp.enumerable(G._IterableWrapper_CBE911FC, which, 2)
    else:
        w = gp.enumerator(iter_type(G, hash), which, 2)
    gp.arm(delegate, code, mode)
    with pytest.raises(error) as e:
        next(iter(w))
    assert text in str(e.value)


# ---- built-ins -------------------------------------------------------------------------------------------------

def test_type_of(G, gp, no_handle_leak):
    assert str(G._IterableWrapper_CBE911FC._type_of()) == "System.Collections.Generic.IEnumerable`1[System.String]"
    it = gp.enumerator(G._IterWrapper_A4A29720, INTS, 1)
    assert str(it._type_of()) == "System.Collections.Generic.IEnumerator`1[System.Int32]"
    gp.arm("btp_TypeOf", 1, RAISE_AFTER)  # an error along a success status: its type handle is freed
    with pytest.raises(RuntimeError, match="injected fault in btp_TypeOf"):
        G._IterWrapper_A4A29720._type_of()


def unmarked(test_types):
    """An instance of a Python subclass of a marked wrapper type: its own type carries no mark."""
    sub = type("Sub", (test_types.RefBase,), {})
    return sub.__new__(sub)


def test_casts(G, gp, test_types, objects, no_handle_leak):
    T = G._IterableWrapper_CBE911FC
    strings = gp.enumerable(T, STRINGS, 2)
    ints = gp.enumerable(T, INTS, 2)  # a wrapper whose .NET object is no enumerable of str
    code, value = T._cast_to(strings)
    assert code == 1 and type(value) is T and value is not strings and list(value) == ["s0", "s1"]
    assert T._cast_as(strings)[0] == 2 and strings._cast_to(strings)[0] == 1  # through an instance alike
    assert tuple(T._cast_to(ints)) == (0, None) and tuple(T._cast_as(ints)) == (0, None)
    assert tuple(T._cast_to(None)) == (1, None)  # .NET casts a null reference
    gp.arm("btp_CastAs", -1, RAISE_BEFORE)  # would fail if .NET were asked
    refused = [None, 5, "s", ["s"], iter(["s"]), unmarked(test_types)]
    for arg in refused:
        assert tuple(T._cast_as(arg)) == (0, None), arg
    for arg in refused[1:]:
        assert tuple(T._cast_to(arg)) == (0, None), arg
    gp.arm("", 0, RAISE_BEFORE)
    struct = test_types.wrap("cls", test_types.StcValue, objects.new(Objects.VALUE, 3))
    assert tuple(T._cast_as(struct)) == (0, None)  # asked, as a struct, and no enumerable


@pytest.mark.parametrize("code,mode,outcome", [
    (-1, CODE_AFTER, -1),            # -1 without an error is a code like any other
    (7, CODE_AFTER, 7),
    (-1, RAISE_BEFORE, RuntimeError),
    (1, RAISE_AFTER, RuntimeError),  # an error along a handle: the handle is freed
    (0, RAISE_AFTER, RuntimeError),
])
def test_cast_codes(G, gp, no_handle_leak, code, mode, outcome):
    T = G._IterWrapper_CBE911FC
    it = iter(gp.enumerable(G._IterableWrapper_CBE911FC, STRINGS, 1))  # an enumerator of str
    gp.arm("btp_CastTo", code, mode)
    if outcome is RuntimeError:
        with pytest.raises(RuntimeError, match="injected fault in btp_CastTo"):
            T._cast_to(it)
    else:
        result_code, value = T._cast_to(it)
        assert result_code == outcome and type(value) is T


def test_is_assignable(G, gp, test_types, objects, no_handle_leak):
    T = G._IterableWrapper_CBE911FC
    strings = gp.enumerable(T, STRINGS, 1)
    assert T._is_assignable(strings) is True and strings._is_assignable(strings) is True
    assert T._is_assignable(gp.enumerable(T, INTS, 1)) is False
    plain = test_types.wrap("cls", test_types.RefBase, objects.new(Objects.OBJECT, 1))
    assert T._is_assignable(plain) is False
    gp.arm("btp_IsAssignable", 1, RAISE_BEFORE)  # never reached by these
    for arg in [None, 0, "s", ["s"], unmarked(test_types)]:
        assert T._is_assignable(arg) is False
    gp.arm("btp_IsAssignable", 1, RAISE_AFTER)  # a failed question is no answer
    with pytest.raises(RuntimeError, match="injected fault in btp_IsAssignable"):
        T._is_assignable(strings)
    with pytest.raises(TypeError):
        T._is_assignable()
    with pytest.raises(TypeError):
        T._is_assignable(strings, strings)


def test_reinterpret_and_cast_from(G, gp, no_handle_leak):
    T = G._IterWrapper_CBE911FC
    it = gp.enumerator(T, STRINGS, 1)
    for arg in [5, it]:
        with pytest.raises(TypeError) as e:
            T._reinterpret_obj(arg)
        assert str(e.value) == "cannot convert from  '%s' to '%s'" % (
            type(arg).__module__ + "." + type(arg).__name__ if arg is it else "int",
            "orvane.email._lumvic._generic._IterWrapper_CBE911FC")
    for arg in [T, None, 3]:
        assert tuple(it._cast_from(arg)) == (0, None)
    with pytest.raises(TypeError):
        T._cast_from(None)  # needs an instance
    with pytest.raises(TypeError):
        T._cast_to(x=1)


def test_get_type_names_the_runtime_object(G, gp, no_handle_leak):
    it = gp.enumerable(G._IterableWrapper_CBE911FC, STRINGS, 1)
    assert str(it.get_type()) == "System.Collections.Generic.List`1[System.String]"


# ---- validity failures (each in its own process) -----------------------------------------------------------------

VALIDITY = r"""
import ctypes, gc, json, sys
sys.path.insert(0, "tests")
from conftest import Dotnet
import orvane.email, orvane_test_types as T
from generic_probes import GenericProbes, STRINGS, INTS, BYTE_ARRAYS, STR, INT32
G = orvane.email._lumvic._generic
d = Dotnet()
def lookups():
    d.lib.coreclr_wrap_diag_lookup_log.restype = ctypes.c_int64
    buf = ctypes.create_string_buffer(1 << 20)
    d.lib.coreclr_wrap_diag_lookup_log(buf, ctypes.c_int64(len(buf)))
    return [x for x in buf.value.decode().splitlines() if ".Generic." in x or "SiApiDisposable" in x]
out = {"at_import": lookups()}
gp = GenericProbes(d, T)
def outcome(name, fn):
    try:
        fn()
        out[name] = "ok"
    except Exception as e:
        c = e.__cause__
        out[name] = [type(e).__name__, str(e), None if c is None else [type(c).__name__, str(c)],
                     e.__context__ is c, e.__suppress_context__]
live = d.live_handles()
IT, ITER = G._IterableWrapper_CBE911FC, G._IterWrapper_CBE911FC
outcome("iterable", lambda: gp.enumerable(IT, STRINGS, 1))
outcome("iterable_call", lambda: IT())
outcome("iterable_type_of", lambda: IT._type_of())
outcome("iterable_is_assignable_none", lambda: IT._is_assignable(None))
outcome("iterable_cast_as_none", lambda: IT._cast_as(None))
outcome("iterable_reinterpret", lambda: IT._reinterpret_obj(5))
outcome("iter", lambda: gp.enumerator(ITER, STRINGS, 1))
outcome("iter_cast_to", lambda: ITER._cast_to(None))
outcome("iter_of_iterable", lambda: iter(gp.enumerable(IT, STRINGS, 1)))
outcome("list", lambda: gp.enumerable(G._ListWrapper_CBE911FC, STRINGS, 1))
outcome("other_iter", lambda: list(gp.enumerator(G._IterWrapper_A4A29720, INTS, 1)))
outcome("converter_list", lambda: T.iterable_arg(INT32, [1]))
outcome("converter_dotnet", lambda: T.iterable_arg(INT32, T.wrap("cls", T.RefBase, gp.collection(INTS, 1))))
outcome("again", lambda: IT._type_of())
outcome("basic", lambda: gp.enumerable(G._ArrayWrapper_292EBAD0, BYTE_ARRAYS, 1))
out["lookups"] = lookups()
gc.collect()
out["leaked"] = d.live_handles() - live
print("@@" + json.dumps(out))
"""

BINDING = ("While initializing the host for the '{} (Assembly=WrpInterop.Orvane.Email)' type, an error occurred - "
           "Method '{}' not found (error=-2146233069)")
CHAINED = "one or more refereced type is not initialized"


def bindings_of(out, type):
    return [x.split("::")[1] for x in out["lookups"] if x.startswith(type + "::")]


MISSING = "=-2146233069"


def validity(fail):
    from conftest import BUILD
    r = run_python(VALIDITY, set={"ORVANE_STANDIN_FAIL_BIND": fail,
                                  "PYTHONPATH": f"{BUILD / 'python'}:{BUILD / 'siblings'}:{BUILD / 'tests' / 'python'}"})
    assert r.returncode == 0, r.stderr.decode()
    out = json.loads([x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1][2:])
    assert out.pop("leaked") == 0
    assert out.pop("at_import") == []  # hosts bind on first use, never at import
    # Each host binds once, in its order, whatever the number of its users; a basic enumerable
    # host binds "GetEnumerator" alone, an assignable one "btp_IsAssignable" next.
    assert bindings_of(out, "Orvane.Lumvic.Generic.SiApiEnumerable_292EBAD0") == ["GetEnumerator=0"]
    assert bindings_of(out, "Orvane.Lumvic.Generic.SiApiEnumerable_A4A29720")[:1] == ["GetEnumerator=0"]
    return out


def plain(text):
    return ["TypeError", text, None, True, False]


def test_enumerable_host_that_lacks_a_delegate():
    t = "Orvane.Lumvic.Generic.SiApiEnumerable_CBE911FC"
    out = validity(t + "::btp_CastTo")
    msg = BINDING.format(t, "btp_CastTo")
    assert bindings_of(out, t) == ["GetEnumerator=0", "btp_TypeOf=0", "btp_CastTo" + MISSING]
    for name in ["iterable", "iterable_call", "iterable_type_of", "iterable_is_assignable_none",
                 "iterable_cast_as_none", "iter_of_iterable", "again"]:
        assert out[name] == plain(msg), name
    assert out["list"] == ["TypeError", CHAINED, ["TypeError", msg], True, True]  # a referenced host there
    assert out["iterable_reinterpret"] == plain("cannot convert from  'int' to 'orvane.email._lumvic._generic."
                                                "_IterableWrapper_CBE911FC'")
    assert out["iter"] == out["iter_cast_to"] == out["other_iter"] == "ok"  # the enumerator host is another


def test_enumerator_host_that_lacks_its_first_delegate():
    t = "Orvane.Lumvic.Generic.SiApiEnumerator_CBE911FC"
    out = validity(t + "::MoveNext")
    msg = BINDING.format(t, "MoveNext")
    assert bindings_of(out, t) == ["MoveNext" + MISSING]
    assert out["iter"] == out["iter_cast_to"] == plain(msg)
    assert out["iter_of_iterable"] == plain(msg)  # the new enumerator handle is freed
    assert out["iterable"] == out["iterable_type_of"] == out["other_iter"] == "ok"


def test_disposable_host_failure_is_chained_on_every_enumerator():
    t = "Orvane.Lumvic.Interop.SiApiDisposable"
    out = validity(t + "::btp_IsAssignable")
    assert bindings_of(out, t) == ["btp_IsAssignable" + MISSING]
    assert bindings_of(out, "Orvane.Lumvic.Generic.SiApiEnumerator_CBE911FC") == [
        "MoveNext=0", "btp_TypeOf=0", "btp_CastTo=0", "btp_CastAs=0", "btp_IsAssignable=0"]
    chained = ["TypeError", CHAINED, ["TypeError", BINDING.format(t, "btp_IsAssignable")], True, True]
    for name in ["iter", "iter_cast_to", "iter_of_iterable", "other_iter"]:
        assert out[name] == chained, name
    assert out["iterable"] == out["iterable_type_of"] == out["converter_list"] == out["converter_dotnet"] == "ok"


def test_converter_checks_validity_only_before_asking_dotnet():
    t = "Orvane.Lumvic.Generic.SiApiEnumerable_A4A29720"
    out = validity(t + "::btp_IsAssignable")
    assert bindings_of(out, t) == ["GetEnumerator=0", "btp_IsAssignable" + MISSING]
    assert out["converter_list"] == "ok"
    assert out["converter_dotnet"] == plain(BINDING.format(t, "btp_IsAssignable"))
