"""Python iterables, lists and sequences where .NET expects a typed collection: the enumerable
argument converter, and .NET reading them through the generic callback table."""
import enum
import io
import mmap
import sys
import uuid

import pytest

from conftest import Objects, own, shared
from generic_probes import (BYTES, CATALOGUE, GUID, INT32, INTS, MAIL_ADDRESS, MAIL_MESSAGE, NULL, OBJECT,
                            PLAIN_OBJECTS, RAISE_AFTER, RAISE_BEFORE, STR, STREAM, STRINGS, GenericProbes)
from generic_probes import LATER, unbound_element

# An element whose type is not bound yet refuses every item; which one that is changes as types land,
# and the test extension's ProbeLater stays one when the catalogue has none left.
UNBOUND = unbound_element(groups=("iter", "list7", "seq3"))
UNAVAILABLE = [(hash, f"TypeError: element type '{name}' is not available") for hash, name in
               ([UNBOUND] if UNBOUND else []) + [LATER]]

GET, SET, ADD, INSERT, REMOVE, CONTAINS, INDEX_OF = range(7)
SEQ_GET, SEQ_CONTAINS, SEQ_INDEX_OF = range(3)
MAPI_MESSAGE = "67CDACFC"


@pytest.fixture
def gp(dotnet, test_types):
    probes = GenericProbes(dotnet, test_types)
    yield probes
    probes.arm("", 0, RAISE_BEFORE)


def kind_of(error):
    return None if error is None else error.split(":")[0]


# ---- the enumerable argument converter --------------------------------------------------------------------------

def gen(items):
    yield from items


PYTHON_ITERABLES = [["a", "b"], ("a", "b"), {"a": 1}, iter(["a"]), gen(["a"]), {1, 2}, range(3), memoryview(b"x")]


class Fields(enum.IntFlag):
    NONE = 0
    ONE = 1


class Level(enum.IntEnum):
    LOW = 1


# One value each, though most of them iterate (a flag member does on 3.11, the empty flag as nothing).
LONE_VALUES = [("abc", "str"), (b"abc", "bytes"), (bytearray(b"ab"), "bytearray"), (5, "int"), (True, "bool"),
               (Fields.NONE, "Fields"), (Fields.ONE | Fields.NONE, "Fields"), (Level.LOW, "Level"),
               (type("Str", (str,), {})("x"), "Str")]
CONVERTER_WORDS = {"iterable": "IEnumerable", "ilist": "IList", "list": "List", "array": "Array"}


@pytest.mark.parametrize("hash", [STR, INT32, MAIL_MESSAGE, MAIL_ADDRESS])
def test_converter_takes_none_and_python_iterables_unread(test_types, hash):
    T = test_types
    assert T.iterable_arg(hash, None) == (0, 0)
    for obj in PYTHON_ITERABLES:
        kind, value = T.iterable_arg(hash, obj)
        assert kind == 2 and value is obj


@pytest.mark.parametrize("obj,name", LONE_VALUES + [(object(), "object")])
def test_converter_refuses_lone_values(test_types, obj, name):
    # A lone value is not a sequence of items, so an overload that takes one can.
    for hash in (STR, INT32):
        with pytest.raises(TypeError, match="^can't build IEnumerable value from '%s'$" % name):
            test_types.iterable_arg(hash, obj)


def test_every_collection_converter_refuses_lone_values(test_types):
    converters = [(row["hash"], kind) for row in CATALOGUE["element"] for kind in row.get("converters", [])]
    assert {kind for _, kind in converters} == set(CONVERTER_WORDS)
    for hash, kind in converters:
        for obj, name in LONE_VALUES:
            message = "^can't build %s value from '%s'$" % (CONVERTER_WORDS[kind], name)
            with pytest.raises(TypeError, match=message):
                if kind == "iterable":
                    test_types.iterable_arg(hash, obj)
                else:
                    test_types.collection_arg(hash, kind, obj)
        if kind != "iterable":  # the sequences they do take
            assert test_types.collection_arg(hash, kind, [1]) == (2, [1])
            assert test_types.collection_arg(hash, kind, (1,)) == (3, (1,))


def test_converter_asks_dotnet_about_dotnet_objects(gp, test_types, objects, no_handle_leak):
    T = test_types
    strings = gp.wrap(T.RefBase, gp.collection(STRINGS, 2))
    ints = gp.wrap(T.RefBase, gp.collection(INTS, 2))
    h = T.handle_of(strings)
    assert T.iterable_arg(STR, strings) == (0, h)
    assert T.iterable_arg(INT32, ints) == (0, T.handle_of(ints))
    # Iterable in Python, but .NET says no: never taken as a Python iterable.
    with pytest.raises(TypeError, match="^can't build IEnumerable value from 'orvane_test_types.RefBase'$"):
        T.iterable_arg(INT32, strings)
    struct = T.wrap("cls", T.StcValue, objects.new(Objects.VALUE, 1))
    with pytest.raises(TypeError, match="StcValue"):
        T.iterable_arg(STR, struct)
    gp.arm("btp_IsAssignable", 1, RAISE_AFTER)  # a failed question is no answer
    with pytest.raises(RuntimeError, match="injected fault in btp_IsAssignable"):
        T.iterable_arg(STR, strings)


def test_full_converter_knows_its_wrappers_without_dotnet(gp, test_types, no_handle_leak):
    # This extension's copy of the generic types, which its copy of the converter recognises.
    G = test_types.generic_module()
    T = test_types
    own = gp.wrap(G._IterableWrapper_B80952C0, gp.collection(PLAIN_OBJECTS, 1))
    listing = gp.wrap(G._ListWrapper_B80952C0, gp.collection(PLAIN_OBJECTS, 1))
    gp.arm("btp_IsAssignable", 0, RAISE_BEFORE)  # would fail if .NET were asked
    assert T.iterable_arg(MAIL_MESSAGE, own) == (0, T.handle_of(own))
    assert T.iterable_arg(MAIL_MESSAGE, listing) == (0, T.handle_of(listing))
    # The plain form has no type of its own: the same wrapper goes to .NET.
    with pytest.raises(RuntimeError, match="injected fault in btp_IsAssignable"):
        T.iterable_arg(MAPI_MESSAGE, own)


# ---- .NET reading an enumerable argument -----------------------------------------------------------------------

def failing_at_third():
    yield "a"
    yield "b"
    raise ValueError("iteration failed")


READS = [
    (STR, ["a", None, "\u00e9t\u00e9", "\U0001f4e7"], "a|<null>|\u00e9t\u00e9|\U0001f4e7"),
    (STR, ("x",), "x"),
    (STR, {"k": 1}, "k"),
    (STR, [], ""),
    (INT32, gen([1, -2, 2**31 - 1]), "1|-2|2147483647"),
    (INT32, iter(range(3)), "0|1|2"),
    (OBJECT, [1, "x", 1.5, None, True], "1|x|1.5|<null>|True"),
]


@pytest.mark.parametrize("hash,iterable,text", READS)
def test_dotnet_enumerates_python_iterables(gp, hash, iterable, text):
    items = list(iterable) if isinstance(iterable, (list, tuple, dict)) else []
    items = [x for x in items if not shared(x)]  # any thread moves a shared object's count
    counts = [sys.getrefcount(x) for x in items]
    before = sys.getrefcount(iterable)
    assert gp.read_iterable(hash, 2, iterable) == text
    assert sys.getrefcount(iterable) == before and [sys.getrefcount(x) for x in items] == counts


@pytest.mark.parametrize("hash,iterable,error", [
    (STR, failing_at_third(), "ValueError: iteration failed"),
    (STR, ["a", 5], "TypeError: can't build String from 'int'"),
    (INT32, [2**31], "OverflowError: value too big to convert to 'Int32'"),
    (INT32, [True], "TypeError: can't build 'Int32' from 'bool'"),
    (OBJECT, [{}], "TypeError: unknown variant type"),
    *[(hash, [object()], error) for hash, error in UNAVAILABLE],
    (STR, 5, "TypeError: 'int' object is not iterable"),
])
def test_errors_while_dotnet_enumerates_come_back_as_themselves(gp, hash, iterable, error):
    with pytest.raises(Exception) as e:
        gp.read_iterable(hash, 2, iterable)
    assert "%s: %s" % (type(e.value).__name__, e.value) == error


def test_dotnet_enumerable_argument_is_read_by_dotnet(gp, test_types, no_handle_leak):
    w = gp.wrap(test_types.RefBase, gp.collection(STRINGS, 2, null_at=0))
    kind, handle = test_types.iterable_arg(STR, w)
    assert gp.read_iterable(STR, kind, handle) == "<null>|s1"


# ---- the iterator callbacks -------------------------------------------------------------------------------------

def test_iterator_callback_steps(gp):
    it = iter(["ab", None])
    assert gp.call("pyiter", STR, 0, it) == (0, None, "str:ab/1")
    assert gp.call("pyiter", STR, 0, it) == (0, None, "str:null")
    assert gp.call("pyiter", STR, 0, it)[:2] == (1, None)
    assert gp.call("pyiter", STR, 0, it)[:2] == (1, None)  # and again
    it = failing_at_third()
    assert [gp.call("pyiter", STR, 0, it)[0] for _ in range(2)] == [0, 0]
    assert gp.call("pyiter", STR, 0, it)[:2] == (2, "ValueError: iteration failed")
    for hash, error in UNAVAILABLE:
        item = object()
        it = iter([item])
        before = sys.getrefcount(item)
        assert gp.call("pyiter", hash, 0, it)[:2] == (2, error)
        assert sys.getrefcount(item) == before  # the refused item is released
    assert gp.call("pyiter", OBJECT, 0, iter([3]))[:3] == (0, None, "object:6")
    assert gp.call("pyiter", INT32, 0, iter([-7]))[:3] == (0, None, "int32:-7")


# ---- the list and sequence callbacks ----------------------------------------------------------------------------

GET_ITEMS = [
    # (family, hash, target, index, status, error kind, value)
    ("pylist", STR, ["abc"], 0, 0, None, "str:abc/1"),
    ("pylist", STR, ["\u4e2d", "\U0001f4e7"], 1, 0, None, "str:\U0001f4e7/4"),
    ("pylist", STR, ["a"], -1, -2, "IndexError", None),  # a list index is never counted from the end
    ("pylist", STR, ["a"], 1, -2, "IndexError", None),
    ("pylist", STR, [1], 0, -1, "TypeError", None),
    ("pylist", STR, ("a",), 0, -1, "SystemError", None),  # not a list
    ("pyseq", STR, ("a", "b"), -1, 0, None, "str:b/1"),  # a sequence index is
    ("pyseq", STR, ("a",), 3, -2, "IndexError", None),
    ("pylist", INT32, [2**40], 0, -1, "OverflowError", None),
    ("pyseq", INT32, (5,), 0, 0, None, "int32:5"),
    ("pylist", GUID, [uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")], 0, 0, None,
     "guid:00112233-4455-6677-8899-aabbccddeeff"),
    ("pyseq", GUID, ("00112233-4455-6677-8899-aabbccddeeff",), 0, -1, "TypeError", None),
    ("pylist", STREAM, [None], 0, 0, None, "stream:0"),
    ("pyseq", STREAM, (io.BytesIO(b"x"),), 0, 0, None, "stream:2"),
    ("pylist", STREAM, [1], 0, -1, "TypeError", None),
    ("pylist", OBJECT, [1.5], 0, 0, None, "object:7"),
    ("pylist", MAIL_MESSAGE, [5], 0, -1, "TypeError", None),     # a bound element refuses what it cannot take
    *[("pylist", hash, [None], 0, -1, "TypeError", None) for hash, _ in UNAVAILABLE],  # refuses all
    *[("pyseq", hash, (object(),), 0, -1, "TypeError", None) for hash, _ in UNAVAILABLE],
    ("pylist", BYTES, [b"\x01\x02"], 0, 0, None, "bytes:0102"),
    ("pyseq", BYTES, (bytearray(b"\xff"),), 0, 0, None, "bytes:FF"),
    ("pyseq", BYTES, (memoryview(b"abc")[1:],), 0, 0, None, "bytes:6263"),
    ("pylist", BYTES, [None], 0, 0, None, "bytes:null"),
    ("pylist", BYTES, ["ab"], 0, -1, "TypeError", "acquired:0"),
    ("pyseq", BYTES, (memoryview(b"abcd")[::2],), 0, -1, "BufferError", "acquired:0"),
    ("pyseq", BYTES, (), 0, -2, "IndexError", "acquired:0"),
]


@pytest.mark.parametrize("family,hash,target,index,status,error,value", GET_ITEMS)
def test_get_item(gp, no_handle_leak, family, hash, target, index, status, error, value):
    items = [x for x in target if not shared(x)]
    counts = [sys.getrefcount(x) for x in items]
    got = gp.call(family, hash, GET if family == "pylist" else SEQ_GET, target, index)
    assert (got[0], kind_of(got[1])) == (status, error)
    if value is not None:
        assert got[2] == value
    assert [sys.getrefcount(x) for x in items] == counts  # what the sequence handed over came back


@pytest.mark.parametrize("family", ["pylist", "pyseq"])
def test_refused_byte_buffer_is_released_by_the_callback(gp, family):
    m = mmap.mmap(-1, 2**31)  # one byte beyond what a .NET array holds; never touched, so not paid for
    try:
        target = [m] if family == "pylist" else (m,)
        status, error, value = gp.call(family, BYTES, 0, target, 0)
        assert (status, error, value) == (-1, "BufferError: buffer is too long", "acquired:0")
    finally:
        m.close()  # refused with BufferError while a view on it were still exported


LIST_OPS = [
    # (entry, start, index, element, status, error kind, list afterwards)
    (SET, [1, 2, 3], 1, "item", 0, None, [1, "item", 3]),
    (SET, [1, 2, 3], 3, "item", -2, "IndexError", [1, 2, 3]),
    (SET, [1, 2, 3], -1, "item", -2, "IndexError", [1, 2, 3]),
    (SET, [1, 2, 3], 0, NULL, -1, "SystemError", [1, 2, 3]),
    (ADD, [1], 0, "item", 0, None, [1, "item"]),
    (INSERT, [1, 2, 3], 1000, "item", 0, None, [1, 2, 3, "item"]),
    (INSERT, [1, 2, 3], -1, "item", 0, None, [1, 2, "item", 3]),
    (REMOVE, [1, "item", 2, "item"], 0, "item", 1, None, [1, 2, "item"]),
    (REMOVE, [1, 2], 0, "item", 0, None, [1, 2]),
    (CONTAINS, [1, "item"], 0, "item", 1, None, [1, "item"]),
    (CONTAINS, [1], 0, "item", 0, None, [1]),
    (INDEX_OF, [0, 1, 2, 3, 4, "item"], 0, "item", 5, None, [0, 1, 2, 3, 4, "item"]),
    (INDEX_OF, [1], 0, "item", -1, None, [1]),
    (INDEX_OF, [1], 0, NULL, -2, "SystemError", [1]),
    (CONTAINS, [None], 0, None, 1, None, [None]),
]


@pytest.mark.parametrize("entry,start,index,element,status,error,after", LIST_OPS)
def test_object_list_operations(gp, entry, start, index, element, status, error, after):
    target = list(start)
    element = "".join(["item"]) if element == "item" else element  # an object of its own, to count
    before = sys.getrefcount(element) if element is not NULL else 0
    got = gp.call("pylist", OBJECT, entry, target, index, element)
    assert (got[0], kind_of(got[1])) == (status, error)
    assert target == after
    if element is not NULL and element is not None:  # None's count drifts
        held = sum(1 for x in target if x is element) - sum(1 for x in start if x is element)
        assert sys.getrefcount(element) == before + held  # the callback released its own reference


class Searching(list):
    def index(self, *args):
        raise TypeError("no search")


class Faulty:
    """A sequence whose item 2, equality or length raises as told."""

    def __init__(self, items, fail):
        self.items, self.fail = items, fail

    def __len__(self):
        if self.fail == "len":
            raise RuntimeError("no length")
        return len(self.items)

    def __getitem__(self, i):
        if self.fail == "item" and i == 2:
            raise KeyError("item 2")
        return self.items[i]


class Unequal:
    def __eq__(self, other):
        raise RuntimeError("no comparison")


@pytest.mark.parametrize("family,entry,target,status,error", [
    ("pylist", CONTAINS, Searching([1]), -1, "TypeError"),
    ("pylist", INDEX_OF, Searching([1]), -2, "TypeError"),
    ("pyseq", SEQ_CONTAINS, ("a", "item"), 1, None),
    ("pyseq", SEQ_INDEX_OF, ("a", "b", "item"), 2, None),
    ("pyseq", SEQ_INDEX_OF, (), -1, None),
    ("pyseq", SEQ_CONTAINS, Faulty(["a", "b", "c"], "item"), -1, "KeyError"),
    ("pyseq", SEQ_CONTAINS, Faulty([Unequal()], None), -1, "RuntimeError"),
    ("pyseq", SEQ_INDEX_OF, Faulty([Unequal()], None), -2, "RuntimeError"),
    ("pyseq", SEQ_CONTAINS, Faulty(["item"], "len"), -1, "RuntimeError"),
    ("pyseq", SEQ_INDEX_OF, Faulty(["item"], "len"), -2, "RuntimeError"),
])
def test_searches(gp, family, entry, target, status, error):
    element = own("item")
    before = sys.getrefcount(element)
    got = gp.call(family, OBJECT, entry, target, 0, element)
    assert (got[0], kind_of(got[1])) == (status, error)
    assert sys.getrefcount(element) == before


@pytest.mark.parametrize("family,entry,status", [("pylist", SET, -1), ("pylist", ADD, -1), ("pylist", INSERT, -1),
                                                 ("pylist", REMOVE, -1), ("pylist", CONTAINS, -1),
                                                 ("pylist", INDEX_OF, -2), ("pyseq", SEQ_CONTAINS, -1),
                                                 ("pyseq", SEQ_INDEX_OF, -2)])
@pytest.mark.parametrize("element", [True, NULL])
@pytest.mark.parametrize("hash,error", UNAVAILABLE)
def test_unbound_class_elements_are_consumed(gp, no_handle_leak, family, entry, status, element, hash, error):
    target = [None] if family == "pylist" else (None,)
    got = gp.call(family, hash, entry, target, 0, element)
    assert got[:2] == (status, error)
    assert list(target) == [None]


@pytest.mark.parametrize("hash,target,text", [
    (STR, ["a", None], "a|<null>"), (STR, ("b", "c"), "b|c"), (INT32, [1, 2], "1|2"), (BYTES, (b"\x01", None), "01|<null>"),
    (GUID, [uuid.UUID(int=1)], "00000000-0000-0000-0000-000000000001"), (OBJECT, (1, "s"), "1|s"),
])
def test_dotnet_reads_lists_and_sequences(gp, hash, target, text):
    assert gp.read_sequence(hash, target) == text
