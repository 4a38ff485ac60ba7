"""The imported surface of every described type and enumeration, checked against the description.

bindings/ is read through the generator's own model; for each type this checks where it lives, its
base, its own members and their descriptor kinds, which properties take assignment, the built-ins,
interface marks and slots, and which delegates its host looks up when it is first used. A type added
to bindings/ is covered here without a test of its own."""
import ctypes
import enum
import gc
import re
import sys
from pathlib import Path

import pytest

from conftest import ROOT, binding_description

sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import model  # noqa: E402

DESCRIPTION = binding_description()
TYPES = list(DESCRIPTION.all_types())
ENUMS = list(DESCRIPTION.all_enums())

# Every bound class, interface and static class carries these, with these descriptor kinds.
BUILTINS = {"get_type": "method_descriptor", "_type_of": "staticmethod", "_cast_to": "staticmethod",
            "_cast_from": "method_descriptor", "_reinterpret_obj": "staticmethod", "_cast_as": "staticmethod",
            "_is_assignable": "staticmethod"}
ENUM_BUILTINS = {"_type_of": "_StaticMethodDescrType", "_cast_to": "_StaticMethodDescrType",
                 "_cast_from": "_InstanceMethodDescrType", "_reinterpret_obj": "_StaticMethodDescrType",
                 "_as_uni_enum": "_InstanceMethodDescrType", "_cast_as": "_StaticMethodDescrType",
                 "_is_assignable": "_StaticMethodDescrType", "get_type": "_InstanceMethodDescrType"}
# What a collection class offers beside its own members: its element's list and collection functions.
LIST_METHODS = ["extend", "insert", "pop", "index", "count", "sort", "reverse", "copy"]
COLLECTION_METHODS = ["append", "remove", "clear", "contains"]
# A collection without positions has the collection's own methods, in this order.
ICOL_METHODS = ["append", "remove", "clear", "extend", "contains", "count", "copy"]


METH_STATIC = 0x20


def method_flags(fn):
    """The flags of a built-in function's method record: PyCFunctionObject.m_ml->ml_flags."""
    word = ctypes.sizeof(ctypes.c_void_p)
    record = ctypes.c_void_p.from_address(id(fn) + 2 * word).value
    return ctypes.c_int.from_address(record + 2 * word).value


def qualified(x):
    return ".".join(filter(None, [x.module.python, getattr(x, "outer", ""), x.name]))


@pytest.fixture(scope="module")
def root(email, dotnet):
    # One check of the live handles for the whole table: nothing here makes a .NET object.
    before = dotnet.live_handles()
    yield email
    gc.collect()
    assert dotnet.live_handles() == before


def module_of(root, python):
    m = root
    for part in python.split(".")[2:]:
        m = getattr(m, part)
    assert m.__name__ == python
    return m


def python_type(root, x):
    module = module_of(root, x.module.python)
    owner = getattr(module, x.outer) if getattr(x, "outer", "") else module
    return getattr(owner, x.name)


class Lookups:
    """The wrapper library's look-up log ("Type::delegate=status"), by interop type, read again when it grew."""

    def __init__(self, dotnet):
        self.fn = dotnet.lib.coreclr_wrap_diag_lookup_log
        self.fn.restype = ctypes.c_int64
        self.fn.argtypes = [ctypes.c_char_p, ctypes.c_int64]
        self.size, self.by_type = -1, {}

    def of(self, interop_type):
        size = self.fn(None, 0)
        if size != self.size:
            buf = ctypes.create_string_buffer(size + 1)
            self.fn(buf, size + 1)
            self.size, self.by_type = size, {}
            for line in buf.value.decode().splitlines():
                owner, _, rest = line.partition("::")
                name, _, status = rest.rpartition("=")
                self.by_type.setdefault(owner, []).append((name, int(status)))
        return self.by_type.get(interop_type, [])


@pytest.fixture(scope="module")
def lookups(dotnet):
    return Lookups(dotnet)


def interface_object(root, t, name):
    """The type object an interface mark names: a bound interface, an interop or a generic wrapper."""
    lumvic = root._lumvic
    if name.startswith("_") and name.count("_") == 2:
        return getattr(lumvic._generic, name)
    if name.startswith("_"):
        return getattr(lumvic._interop, name)
    return python_type(root, DESCRIPTION.find(name, t.module))


def own_members(t):
    """Own attribute name -> descriptor kind, as the description gives them."""
    out = dict(BUILTINS)
    kind, _, _ = t.collection.partition(":")
    for name in {"ilist": LIST_METHODS + COLLECTION_METHODS, "icol": ICOL_METHODS}.get(kind, []):
        out[name] = "method_descriptor"
    if kind in ("ilist", "icol"):
        out["length"] = "getset_descriptor"
    if t.disposable:
        out["__enter__"] = out["__exit__"] = "method_descriptor"
    for m in t.methods:
        if m.lent:  # an interface's instance method in this type's table
            out[m.name] = "method_descriptor"
            continue
        statics = {o.static for o in m.overloads}
        out[m.name] = {frozenset([False]): "method_descriptor", frozenset([True]): "staticmethod"}.get(
            frozenset(statics), "_MixMethodDescrType")
    for p in t.properties:
        out[p.name] = "getset_descriptor"
    for p in t.statics:
        out[p.name] = "_FieldDescrType"
        if p.writable:
            out[f"set_{p.name}"] = "staticmethod"
    for r in t.rows.rows if t.rows else ():
        out[r.name] = "_FieldDescrType"
    for inner in TYPES:
        if inner.module is t.module and inner.outer == t.name:
            out[inner.name] = "type"
    return out


SLOTS = ("__iter__", "__len__", "__getitem__", "__setitem__", "__enter__", "__exit__")


def own_slots(t):
    kind, _, _ = t.collection.partition(":")
    slots = set()
    if t.iterable or kind:
        slots.add("__iter__")
    if kind in ("ilist", "icol"):
        slots.add("__len__")
    if kind == "ilist" or t.indexer:
        slots.add("__getitem__")
    if kind == "ilist" or (t.indexer and t.indexer.get("writable")):
        slots.add("__setitem__")
    if t.disposable:
        slots |= {"__enter__", "__exit__"}
    return slots


@pytest.mark.parametrize("t", TYPES, ids=qualified)
def test_bound_type(root, lookups, t):
    cls = python_type(root, t)
    assert (cls.__module__, cls.__name__) == (qualified(t).rpartition(".")[0], t.name)
    module = module_of(root, t.module.python)
    if t.outer:
        assert vars(module).get(t.name) is not cls  # a nested type lives only in its outer type
    base = python_type(root, DESCRIPTION.find(t.base, t.module)) if t.base else object
    assert cls.__bases__ == (base,)

    d = vars(cls)
    kinds = {k: type(v).__name__ for k, v in d.items() if not k.startswith("__") or k in ("__enter__", "__exit__")}
    marks = {k: kinds.pop(k) for k in list(kinds) if k.startswith(("_orvane_clr_", "_additional_", "_implicit_"))}
    assert kinds == own_members(t)
    assert (d["_orvane_clr_host"], d["_orvane_clr_castable_obj"]) == (None, None)
    for key, names in (("_additional_interfaces", t.additional), ("_implicit_interfaces", t.implicit)):
        if names:
            assert d[key] == {interface_object(root, t, n) for n in names}, key
            assert marks[key] == "set", key  # a set, as a caller that tests for one expects
        else:
            assert key not in marks
    # A slot the type has as its base has it is inherited (readying finds the base's wrapper).
    assert {s for s in SLOTS if hasattr(cls, s)} == own_slots(t) | {s for s in SLOTS if hasattr(base, s)}
    assert {s for s in SLOTS if s in d} <= own_slots(t)
    # A static method's record carries its calling form alone: the interpreter specialises a call
    # only for those exact flags, and METH_STATIC would send every call the general way.
    for k, v in d.items():
        if type(v) is staticmethod:
            assert v.__func__.__self__ is cls and method_flags(v.__func__) & METH_STATIC == 0, k
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})

    # The creation slot alone binds the host and makes an instance without a .NET object; assignment
    # then tells a read-only property (AttributeError) from a writable one (it reaches the engine).
    empty = cls.__new__(cls)
    writable = {}
    for p in t.properties:
        try:
            setattr(empty, p.name, None)
        except AttributeError:
            writable[p.name] = False
        except (ValueError, TypeError, NotImplementedError):
            writable[p.name] = True
    # A lent property can be set where its lender's can.
    assert writable == {p.name: (model.lent_property(DESCRIPTION, t, p)[1] if p.lent else p).writable
                        for p in t.properties}
    assert lookups.of(t.interop_type) == [(name, 0) for name in t.delegates]


def own_method(t, m):
    """The method whose record serves m: the lender's for a lent member."""
    return model.lent_method(DESCRIPTION, t, m)[1] if m.lent else m


# Every method of one overload without parameters, of every kind: instance and static, a class's, an
# interface's and one lent by an interface.
NO_ARGUMENTS = [(t, m) for t in TYPES for m in t.methods if own_method(t, m).takes_no_arguments]


@pytest.mark.parametrize("t,m", NO_ARGUMENTS, ids=[f"{qualified(t)}.{m.name}" for t, m in NO_ARGUMENTS])
def test_a_method_without_parameters_refuses_arguments_before_it_runs(root, lookups, hooks, t, m):
    cls = python_type(root, t)
    static = own_method(t, m).overloads[0].static
    target = cls if static else cls.__new__(cls)  # no .NET object: nothing past the interpreter's check runs
    looked_up = lookups.of(t.interop_type)
    hooks.read()
    name = f"{cls.__qualname__}.{m.name}()"
    for args, kwargs, message in (((1,), {}, "takes no arguments (1 given)"),
                                  ((1, None), {}, "takes no arguments (2 given)"),
                                  ((), {"value": 1}, "takes no keyword arguments")):
        with pytest.raises(TypeError) as info:
            getattr(target, m.name)(*args, **kwargs)
        assert str(info.value) == f"{name} {message}"
    if not static:  # the same through the class
        with pytest.raises(TypeError, match=rf"^{re.escape(name)} takes no arguments \(1 given\)$"):
            getattr(cls, m.name)(target, 1)
    assert hooks.read() == []  # no delegate ran, not even a validity check's
    assert lookups.of(t.interop_type) == looked_up  # nor was a host bound for it


@pytest.mark.parametrize("e", ENUMS, ids=qualified)
def test_enumeration(root, lookups, e):
    cls = python_type(root, e)
    assert (cls.__module__, cls.__qualname__) == (e.module.python, e.name)
    assert cls.__bases__ == ({"IntEnum": enum.IntEnum, "IntFlag": enum.IntFlag}[e.base],)
    assert [(name, m.value) for name, m in cls.__members__.items()] == e.members
    # A later name of an earlier value is that member under another name.
    first = {}
    for name, value in e.members:
        assert cls[name] is cls[first.setdefault(value, name)]
    assert all(type(m) is cls for m in cls.__members__.values())
    d = vars(cls)
    assert {k: type(d[k]).__name__ for k in ENUM_BUILTINS} == ENUM_BUILTINS
    assert d["_orvane_clr_castable_obj"] is Ellipsis and "_orvane_clr_host" not in d
    assert cls._is_assignable(0) is False  # the first use binds the host; a number is no .NET object
    assert lookups.of(e.interop_type) == [(name, 0) for name in e.delegates]
