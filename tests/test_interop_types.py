"""The interop module and its types: registration and marks, construction, the built-in family,
the disposable, enumerator, enumerable and collection wrappers, and the "O&" converters."""
import ctypes
import enum
import sys

import pytest

from interop_probes import (ARRAY_LIST, COLLECTION_BASE, DISPOSABLE, ENUMERABLE, LONG_COUNT, NULL_ENUMERATOR,
                            OBJECT_ARRAY, READ_ONLY, SHORT_COUNT, WRITE_ARRAY, WRITE_ARRLIST, WRITE_ILIST, Interop)

pytestmark = pytest.mark.usefixtures("no_handle_leak")

PREFIX = "orvane.email._lumvic._interop."
ORDER = ["_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper", "_IListWrapper",
         "_RoColBaseWrapper", "_ColBaseWrapper", "_ArrayWrapper", "_ArrListWrapper"]
COLLECTION_MARKS = ("_IterableWrapper", "_IColWrapper")
LIST_MARKS = COLLECTION_MARKS + ("_IListWrapper",)
INTERFACES = {"_IColWrapper": ("_IterableWrapper",), "_IListWrapper": COLLECTION_MARKS,
              "_RoColBaseWrapper": COLLECTION_MARKS, "_ColBaseWrapper": LIST_MARKS, "_ArrayWrapper": LIST_MARKS,
              "_ArrListWrapper": LIST_MARKS}


@pytest.fixture(scope="module")
def interop(dotnet, email):
    return Interop(dotnet, email)


# ---- the module ---------------------------------------------------------------------------------


def test_the_interop_package(email):
    lumvic = email._lumvic
    assert (lumvic.__name__, lumvic._interop.__name__, lumvic._generic.__name__) == (
        "orvane.email._lumvic", "orvane.email._lumvic._interop", "orvane.email._lumvic._generic")
    assert lumvic.__doc__ is None and lumvic._interop.__doc__ is None
    assert not [name for name in sys.modules if name.startswith("orvane.email.")]
    types = [name for name, value in vars(lumvic._interop).items() if isinstance(value, type)]
    assert types[:9] == ORDER and set(types[9:]) <= {"_ShlBufferView", "_StreamWrapper"}


@pytest.mark.parametrize("name", ORDER)
def test_types_and_their_marks(email, name):
    types = email._lumvic._interop
    t = getattr(types, name)
    assert f"{t.__module__}.{t.__qualname__}" == PREFIX + name and t.__doc__ is None
    marks = vars(t)
    assert marks["_orvane_clr_host"] is None and marks["_orvane_clr_castable_obj"] is None
    expected = {getattr(types, ifc) for ifc in INTERFACES.get(name, ())}
    assert marks.get("_additional_interfaces", set()) == expected == marks.get("_implicit_interfaces", set())
    if expected:
        assert type(marks["_additional_interfaces"]) is type(marks["_implicit_interfaces"]) is set
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Derived", (t,), {})
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        t()


def test_olist_callbacks_wrap_handles_as_interop_types(interop):
    for entry, kind, name in ((WRITE_ILIST, ARRAY_LIST, "_IListWrapper"), (WRITE_ARRLIST, ARRAY_LIST, "_ArrListWrapper"),
                              (WRITE_ARRAY, OBJECT_ARRAY, "_ArrayWrapper")):
        w = interop.wrap(kind, [1, "a"], entry)
        assert type(w) is getattr(interop.types, name) and list(w) == [1, "a"]


# ---- the built-in family -------------------------------------------------------------------------

MAKERS = {
    # type: (an instance over a new .NET object, .NET kind, whether _reinterpret_obj is real)
    "_IDisposableWrapper": (lambda x: x.cast("_IDisposableWrapper", DISPOSABLE, [1]), "System.IDisposable", False),
    "_IterWrapper": (lambda x: iter(x.ilist([1])), "System.Collections.IEnumerator", False),
    "_IterableWrapper": (lambda x: x.cast("_IterableWrapper", ENUMERABLE, [1]), "System.Collections.IEnumerable", False),
    "_IColWrapper": (lambda x: x.cast("_IColWrapper", READ_ONLY, [1]), "System.Collections.ICollection", False),
    "_IListWrapper": (lambda x: x.ilist([1]), "System.Collections.IList", False),
    "_RoColBaseWrapper": (lambda x: x.cast("_RoColBaseWrapper", READ_ONLY, [1]),
                          "System.Collections.ReadOnlyCollectionBase", True),
    "_ColBaseWrapper": (lambda x: x.cast("_ColBaseWrapper", COLLECTION_BASE, [1]),
                        "System.Collections.CollectionBase", True),
    "_ArrayWrapper": (lambda x: x.array([1]), "System.Array", True),
    "_ArrListWrapper": (lambda x: x.arrlist([1]), "System.Collections.ArrayList", True),
}


@pytest.mark.parametrize("name", ORDER)
def test_builtins(interop, name):
    make, kind, real_reinterpret = MAKERS[name]
    t = getattr(interop.types, name)
    w = make(interop)
    foreign = t._type_of()  # a System.Type: none of the interop kinds
    assert type(w) is t and str(foreign) == kind
    assert type(w.get_type()).__name__ == "Type"  # the run-time type, a reflection-sibling wrapper
    assert w._cast_from(5) == (0, None) and w._cast_from(w) == (0, None)
    interop.log()
    assert t._cast_to(5) == (0, None) and t._cast_as("x") == (0, None) and t._is_assignable(5) is False
    assert interop.log() == []  # no .NET-backed object: .NET is not asked
    assert t._cast_to(None) == (0, None)
    for cast in (t._cast_to, t._cast_as):
        code, again = cast(w)
        assert code == 1 and type(again) is t and again == w and again is not w
    assert t._cast_as(foreign) == (0, None)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.InvalidCastException\): Unable to cast object "
                                           r"of type 'System\.RuntimeType' to type '" + kind + "'"):
        t._cast_to(foreign)
    assert t._is_assignable(w) is True and t._is_assignable(foreign) is False
    assert interop.log() == ["btp_IsAssignable"] * 2
    if not real_reinterpret:
        for o, o_name in ((5, "int"), (w, PREFIX + name)):
            with pytest.raises(TypeError, match=f"^cannot convert from  '{o_name}' to '{PREFIX}{name}'$"):
                t._reinterpret_obj(o)
        return
    with pytest.raises(TypeError, match="^_reinterpret_obj\\(\\) expects a .Net Object argument, got a int object$"):
        t._reinterpret_obj(5)
    again = t._reinterpret_obj(w)
    assert type(again) is t and again == w
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.InvalidCastException\)"):
        t._reinterpret_obj(foreign)


# ---- disposable, enumerator, enumerable ----------------------------------------------------------


def test_disposable_context_manager(interop):
    d = interop.cast("_IDisposableWrapper", DISPOSABLE, [1])
    before = interop.disposals()
    with d as entered:
        assert entered is d
    assert interop.disposals() == before + 1
    with pytest.raises(KeyError):
        with d:
            raise KeyError("not swallowed")
    assert interop.disposals() == before + 2
    assert d.__exit__() is None and d.__exit__(1, 2, 3) is None
    assert str(d.get_type()) == "Orvane.TestProbes.ProbeDisposableList"  # still held after disposal


def test_disposable_without_a_dotnet_object(interop):
    t = interop.types._IDisposableWrapper
    d = t.__new__(t)
    assert d.__enter__() is d
    with pytest.raises(ValueError, match=f"^'{PREFIX}_IDisposableWrapper' object has no .NET instance$"):
        d.__exit__(None, None, None)


def test_enumerator_protocol(interop, email):
    l = interop.ilist([1, "a", None])
    it = iter(l)
    assert type(it) is email._lumvic._interop._IterWrapper and iter(it) is it
    assert list(it) == [1, "a", None]
    with pytest.raises(StopIteration):
        next(it)
    assert [x for x in l] == [1, "a", None] and list(iter(l)) == [1, "a", None]  # a fresh enumerator each time


def test_enumerable_wrapper(interop):
    e = interop.cast("_IterableWrapper", ENUMERABLE, [1, 2])
    assert list(e) == [1, 2] and list(e) == [1, 2]
    with pytest.raises(TypeError):
        len(e)


# ---- collections ---------------------------------------------------------------------------------

COLLECTIONS = ["_IColWrapper", "_RoColBaseWrapper"]
ITEMS = ["x", 1, "x"]

COLLECTION_CASES = [
    ("len(c)", 3), ("c.length", 3), ("'x' in c", True), ("'q' in c", False), ("c.contains(1)", True),
    ("c.contains('q')", False), ("c.count('x')", 2), ("c.count(7)", 0), ("c.copy()", ITEMS),
    ("c + (2,)", ITEMS + [2]), ("c + [2, 3]", ITEMS + [2, 3]), ("c + range(2)", ITEMS + [0, 1]),
    ("c + iter([5])", ITEMS + [5]), ("c + 'ab'", ITEMS + ["a", "b"]), ("c + {7: 8}", ITEMS + [7]),
    ("c + c", ITEMS * 2), ("c * 2", ITEMS * 2), ("2 * c", ITEMS * 2), ("c * 0", []), ("c * -3", []),
]


@pytest.mark.parametrize("name", COLLECTIONS)
@pytest.mark.parametrize("code,result", COLLECTION_CASES, ids=[c[0] for c in COLLECTION_CASES])
def test_collection_operations(interop, name, code, result):
    c = interop.cast(name, READ_ONLY, ITEMS)
    value = eval(code, {"c": c})
    assert value == result and type(value) is type(result)


COLLECTION_ERRORS = [
    (READ_ONLY, "c + 5", ValueError, "argument must be iterable or sequence"),
    (READ_ONLY, "c * 2**62", MemoryError, ""),  # the size would overflow before allocating
    (READ_ONLY, "c + Sized()", MemoryError, ""),
    (SHORT_COUNT, "c * 2", ValueError, "argument must be iterable or sequence"),
    (SHORT_COUNT, "c.copy()", ValueError, "argument must be iterable or sequence"),
    (SHORT_COUNT, "c + [1]", ValueError, "argument must be iterable or sequence"),
    (SHORT_COUNT, "c + iter([1])", ValueError, "argument must be iterable or sequence"),
    (SHORT_COUNT, "c * 0", ValueError, "argument must be iterable or sequence"),
    (LONG_COUNT, "c * 2", ValueError, "argument must be iterable or sequence"),
    (LONG_COUNT, "c + (1,)", ValueError, "argument must be iterable or sequence"),
    (NULL_ENUMERATOR, "c.copy()", ValueError, "the collection was modified during the operation"),
    (NULL_ENUMERATOR, "c + [1]", ValueError, "the collection was modified during the operation"),
    (NULL_ENUMERATOR, "iter(c)", TypeError, "iter() returned non-iterator of type 'NoneType'"),
]


class Sized:
    def __len__(self):
        return sys.maxsize

    def __getitem__(self, i):
        raise IndexError(i)


@pytest.mark.parametrize("name", COLLECTIONS)
@pytest.mark.parametrize("kind,code,error,text", COLLECTION_ERRORS, ids=[f"{c[1]} on {c[0]}" for c in COLLECTION_ERRORS])
def test_collection_failures(interop, name, kind, code, error, text):
    c = interop.cast(name, kind, ITEMS)
    with pytest.raises(error) as e:
        eval(code, {"c": c, "Sized": Sized})
    assert str(e.value) == text


def test_collection_repetition_reads_each_item_once(interop):
    c = interop.cast("_IColWrapper", READ_ONLY, ["a" * 2, "b" * 2])
    r = c * 3
    assert r[0] is r[2] is r[4] and r[1] is r[3] is r[5]


def test_read_only_collection_base_has_no_item_access(interop):
    ro = interop.cast("_RoColBaseWrapper", READ_ONLY, ITEMS)
    with pytest.raises(TypeError, match=f"^'{PREFIX}_RoColBaseWrapper' object is not subscriptable$"):
        ro[0]
    with pytest.raises(TypeError, match=f"^'{PREFIX}_RoColBaseWrapper' object does not support item assignment$"):
        ro[0] = 1
    assert not hasattr(ro, "append") and not hasattr(ro, "index")
    assert list(ro) == ITEMS


# ---- converters ------------------------------------------------------------------------------------
# The test-only extension links a copy of the runtime: its converters see its own types as "this
# module's" and the product's wrappers as family wrappers, known by their host mark.


@pytest.fixture(scope="module")
def copy(test_types, interop):
    module = test_types.interop_module()
    ilist, arrlist, array = test_types.interop_callbacks()

    class Copy:
        types = module

        @staticmethod
        def make(which, kind=ARRAY_LIST, items=(1,)):
            fn = {"ilist": ilist, "arrlist": arrlist, "array": array}[which]
            return interop.write(fn, interop.handle(kind, items))

        @staticmethod
        def cast(name, kind, items=(1,)):
            return getattr(module, name)._cast_to(interop.net_object(kind, items))[1]

    return Copy


def lst(x):
    return [x]


class ListChild(list):
    pass


def gen():
    yield 1


P = PREFIX  # the full names of the wrapper types appear in the refusals
CONVERSIONS = [
    # converter, the argument, then (kind, "handle" / "object") or the refusal's text, and whether .NET is asked
    ("ilist", lambda x, c: None, (0, None), False),
    ("ilist", lambda x, c: c.make("ilist"), (0, "handle"), False),             # exactly the type
    ("ilist", lambda x, c: c.make("arrlist"), (0, "handle"), False),           # its interface mark
    ("ilist", lambda x, c: x.arrlist([1]), (0, "handle"), True),               # a family wrapper, .NET agrees
    ("ilist", lambda x, c: x.cast("_RoColBaseWrapper", READ_ONLY), f"can't build List value from '{P}_RoColBaseWrapper'", True),
    ("ilist", lambda x, c: [1], (2, "object"), False),
    ("ilist", lambda x, c: ListChild(), (2, "object"), False),
    ("ilist", lambda x, c: (1,), (3, "object"), False),
    ("ilist", lambda x, c: "ab", "can't build List value from 'str'", False),     # one value, no sequence
    ("ilist", lambda x, c: iter([]), "can't build List value from 'list_iterator'", False),
    ("ilist", lambda x, c: 5, "can't build List value from 'int'", False),
    ("icollection", lambda x, c: c.make("ilist"), (0, "handle"), False),
    ("icollection", lambda x, c: {1: 2}, (2, "object"), False),
    ("icollection", lambda x, c: gen(), "can't build List value from 'generator'", False),
    ("iterable", lambda x, c: gen(), (2, "object"), False),
    ("iterable", lambda x, c: c.make("array"), (0, "handle"), False),
    ("iterable", lambda x, c: 5, "can't build IEnumerable value from 'int'", False),
    ("iter", lambda x, c: gen(), (2, "object"), False),
    ("iter", lambda x, c: [1], "can't build IEnumerator value from 'list'", False),
    ("iter", lambda x, c: iter(x.ilist([1])), (0, "handle"), True),
    ("idisposable", lambda x, c: [1], "can't build IDisposable value from 'list'", False),
    ("idisposable", lambda x, c: c.cast("_IDisposableWrapper", DISPOSABLE), (0, "handle"), False),
    ("idisposable", lambda x, c: x.arrlist([1]), f"can't build IDisposable value from '{P}_ArrListWrapper'", True),
    ("array", lambda x, c: c.make("array", OBJECT_ARRAY), (0, "handle"), False),
    ("array", lambda x, c: x.array([1]), (0, "handle"), True),
    ("array", lambda x, c: c.make("ilist"), f"can't build Array value from '{P}_IListWrapper'", True),
    ("array", lambda x, c: [1], (2, "object"), False),
    ("array", lambda x, c: (1,), (3, "object"), False),
    ("array", lambda x, c: {1: 2}, "can't build Array value from 'dict'", False),
    ("arrlist", lambda x, c: x.arrlist([1]), (0, "handle"), True),
    ("arrlist", lambda x, c: 5, "can't build ArrayList value from 'int'", False),
    ("colbase", lambda x, c: c.cast("_ColBaseWrapper", COLLECTION_BASE), (0, "handle"), False),
    ("colbase", lambda x, c: x.ilist([1], kind=COLLECTION_BASE), (0, "handle"), True),
    ("colbase", lambda x, c: "s", "can't build CollectionBase value from 'str'", False),
    ("colbase", lambda x, c: memoryview(b"s"), (3, "object"), False),
    ("rocolbase", lambda x, c: x.cast("_RoColBaseWrapper", READ_ONLY), (0, "handle"), True),
    ("rocolbase", lambda x, c: x.ilist([1]), f"can't build ReadOnlyCollectionBase value from '{P}_IListWrapper'", True),
    ("rocolbase", lambda x, c: None, (0, None), False),
]


@pytest.mark.parametrize("converter,make,result,asks", CONVERSIONS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CONVERSIONS)])
def test_converters(interop, copy, test_types, converter, make, result, asks):
    obj = make(interop, copy)
    interop.log()
    if isinstance(result, str):
        with pytest.raises(TypeError, match="^" + result.replace("(", r"\(").replace(")", r"\)") + "$"):
            test_types.convert(converter, obj)
    else:
        kind, what = result
        value = {None: None, "handle": test_types.handle_of(obj) if obj is not None else None, "object": obj}[what]
        got = test_types.convert(converter, obj)
        assert got[0] == kind and (got[1] is obj if what == "object" else got[1] == value)
    assert interop.log() == (["btp_IsAssignable"] if asks else [])


class Fields(enum.IntFlag):
    NONE = 0
    ONE = 1


REFUSAL_WORDS = {"iterable": "IEnumerable", "icollection": "List", "ilist": "List", "array": "Array",
                 "arrlist": "ArrayList", "colbase": "CollectionBase", "rocolbase": "ReadOnlyCollectionBase"}
# One value each, though a str, bytes, bytearray or flag member iterates; a scalar overload takes it.
LONE_VALUES = [("ab", "str"), (b"ab", "bytes"), (bytearray(b"ab"), "bytearray"), (7, "int"), (False, "bool"),
               (Fields.NONE, "Fields"), (Fields.ONE, "Fields")]


@pytest.mark.parametrize("converter", REFUSAL_WORDS)
def test_collection_converters_refuse_lone_values(test_types, converter):
    for obj, name in LONE_VALUES:
        with pytest.raises(TypeError, match="^can't build %s value from '%s'$" % (REFUSAL_WORDS[converter], name)):
            test_types.convert(converter, obj)


def failing():
    yield 1
    raise LookupError("no more")


ARGUMENTS = [
    # converter, the argument, the items .NET reads from what the converter gives it
    ("ilist", lambda x: [1, "a", None], [1, "a", None]),           # kind 2, enumerated
    ("ilist", lambda x: (2, 3.5), [2, 3.5]),                        # kind 3, read by index
    ("ilist", lambda x: memoryview(b"ab"), [97, 98]),
    ("ilist", lambda x: range(3), [0, 1, 2]),
    ("ilist", lambda x: x.arrlist([7, "z"]), [7, "z"]),             # kind 0, the .NET object itself
    ("iterable", lambda x: (c for c in "xy"), ["x", "y"]),
    ("iterable", lambda x: {"k": 1}, ["k"]),
    ("iter", lambda x: iter([4, "w"]), [4, "w"]),
    ("icollection", lambda x: {"k": None}, ["k"]),
]


@pytest.fixture(scope="module")
def read_collection(dotnet):
    """.NET's reading of a collection argument (kind, value), back as a wrapper of the items read."""
    return dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.InteropProbes"), "ReadCollection", ctypes.py_object,
                     ctypes.c_int, ctypes.c_void_p)


@pytest.mark.parametrize("converter,make,items", ARGUMENTS, ids=[f"{a[0]}-{i}" for i, a in enumerate(ARGUMENTS)])
def test_collection_arguments_are_read_through_the_callbacks(interop, test_types, read_collection, converter, make,
                                                             items):
    obj = make(interop)
    kind, value = test_types.convert(converter, obj)
    assert list(read_collection(kind, id(value) if kind >= 2 else value)) == items


def test_a_failing_iteration_reaches_the_caller(read_collection):
    broken = failing()
    with pytest.raises(LookupError, match="^no more$"):
        read_collection(2, id(broken))
