"""Every bound enumeration is the class that enum's functional form makes of its members, and the
start-up keeps its failures in their order while the runtime starts beside the module tree."""
import enum
import sys
import types
from pathlib import Path

import pytest

from conftest import BUILD, REFUSING_ENUM, IMPORT_REPORT, import_report


def modules(root):
    found, todo = [], [root]
    while todo:
        m = todo.pop(0)
        found.append(m)
        todo += [v for v in vars(m).values() if isinstance(v, types.ModuleType)
                 and v.__name__.startswith(m.__name__ + ".") and v not in found and v not in todo]
    return found


def enumerations(root):
    return [v for m in modules(root) for v in vars(m).values()
            if isinstance(v, enum.EnumMeta) and v.__module__ == m.__name__ and v.__qualname__ in vars(m)]


def functional_twin(cls):
    """The class enum's functional form makes of cls's members, aliases included, in cls's module."""
    base = enum.IntFlag if issubclass(cls, enum.Flag) else enum.IntEnum
    twin = base(cls.__name__, [(n, m.value) for n, m in cls.__members__.items()])
    twin.__module__ = cls.__module__
    return twin


# What the binding adds to each class after it is built.
ADDED = {"_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum", "_cast_as", "_is_assignable",
         "get_type", "_orvane_clr_castable_obj"}


def behaviour(cls):
    """What a user sees of an enumeration: its members, their texts, look-ups and flag arithmetic."""
    flag = issubclass(cls, enum.Flag)
    values = [m.value for m in cls.__members__.values()]
    probes = values + [0, 1, 3, 7, 255, -1, 2**31 - 1, 2**40]
    if flag:
        probes += [a | b for a in values[:12] for b in values[:12]]
    seen = [cls.__doc__, repr(list(cls)), repr(list(cls.__members__.items())), len(cls),
            sorted(k for k in vars(cls) if k not in ADDED),
            # which names hold their member in the class dictionary, and a member reached through another
            [(n, vars(cls).get(n) is m) for n, m in cls.__members__.items()],
            [repr(getattr(m, n, None)) for m in list(cls)[:1] for n in cls.__members__]]
    for v in probes:
        try:
            x = cls(v)
        except ValueError as e:
            seen.append(("ValueError", str(e)))
            continue
        seen.append((repr(x), str(x), format(x), f"{x:d}", hash(x), x.name, int(x)))
        if flag:
            seen.append((repr(~x), repr(x | x), repr(x & 0), list(x)))
    return seen


def test_every_enumeration_is_the_functional_forms_class(email):
    classes = enumerations(email)
    assert {"MailPriority", "CarouselType", "MapiTaskState", "VCardVersion"} <= {c.__qualname__ for c in classes}
    for cls in classes:
        twin = functional_twin(cls)
        assert behaviour(cls) == behaviour(twin), cls
        assert type(cls) is type(twin) and cls.__mro__[1:] == twin.__mro__[1:]


def simple_twin(cls):
    """The class that 3.11's enumeration module makes with its simple form of a plain class body of
    cls's members, aliases included, in cls's module and, as the binding keeps it, without docstring
    and with each name that no base has holding its member itself, where the class-body form puts it,
    in place of the simple form's redirect."""
    base = enum.IntFlag if issubclass(cls, enum.Flag) else enum.IntEnum
    body = {"__module__": cls.__module__, **{n: m.value for n, m in cls.__members__.items()}}
    twin = enum._simple_enum(base)(type(cls.__name__, (), body))
    type.__setattr__(twin, "__doc__", None)
    for name, value in list(vars(twin).items()):
        if isinstance(value, enum.property) and not any(name in vars(b) for b in base.__mro__):
            type.__setattr__(twin, name, twin._member_map_[name])
    return twin


def layout(cls):
    """The class dictionary in its order, each value told by what does not depend on which class it is."""
    def told(value):
        if isinstance(value, cls):
            return ("member", [(k, "the class" if v is cls else v) for k, v in vars(value).items()])
        if isinstance(value, enum.property):
            return ("redirect", value.name, value.clsname, value.fget, value.fset, value.fdel, value.__doc__)
        if isinstance(value, list):
            return ("list", list(value))
        if isinstance(value, dict):
            return ("dict", [(k, v.name) for k, v in value.items()])
        if isinstance(value, types.MethodType):
            return ("method", value.__func__, value.__self__ is cls)
        return value
    return [(k, told(v)) for k, v in vars(cls).items() if k not in ADDED]


# Run in a fresh interpreter: looking members up and inverting them adds to a class's maps and members.
LAYOUT_CHECK = r"""
import enum, json, sys
sys.path[:0] = [{tests!r}, {probes!r}]
from test_enum_classes import enumerations, layout, simple_twin
import orvane.email, orvane_test_types
classes = enumerations(orvane.email) + enumerations(orvane_test_types)
flags = [c for c in classes if issubclass(c, enum.Flag)]
cases = {{
    "aliases": any(len(c.__members__) > len(c._value2member_map_) for c in classes),
    "bits out of order": any(c._iter_member_ == c._iter_member_by_def_ for c in flags),
    "multi-bit members": any(m._value_ & (m._value_ - 1) for c in flags for m in c._value2member_map_.values()),
    "negative values": any(m._value_ < 0 for c in classes for m in c._value2member_map_.values()),
}}
print("@@" + json.dumps({{"cases": cases, "count": len(classes),
                         "differ": [c.__qualname__ for c in classes if layout(c) != layout(simple_twin(c))]}}))
"""


@pytest.mark.skipif(sys.version_info[:2] != (3, 11), reason="the simple form is built in C on 3.11 only")
def test_every_enumeration_is_laid_out_as_the_simple_form_lays_it_out():
    code = LAYOUT_CHECK.format(tests=str(Path(__file__).parent), probes=str(BUILD / "tests" / "python"))
    report, _ = import_report(code=code)
    # The cases that the construction tells apart occur among the bound enumerations.
    assert report["cases"] == {"aliases": True, "bits out of order": True, "multi-bit members": True,
                               "negative values": True}
    assert report["count"] > 174 and report["differ"] == []


def test_a_failing_host_start_outranks_a_failing_module_tree():
    # The module tree is built while the runtime starts: the host's failure is still the one reported.
    report, _ = import_report(set={"NETCORE_WRAPPER_NETCORE_DIR_orvane": "/nonexistent/runtimes",
                                   "NETCORE_WRAPPER_ASSEMBLY_DIR_orvane": "/nonexistent/assemblies"},
                              code=REFUSING_ENUM.format(base="IntEnum", name="MailPriority") + IMPORT_REPORT)
    assert not report["ok"]
    assert [(c["type"], c["text"]) for c in report["chain"]] == [
        ("ImportError", "One or more errors occurred while loading the module 'orvane.email' (-1007)"),
        ("RuntimeError", "DynamicLibrary::load")]


@pytest.mark.parametrize("base", ["IntEnum", "IntFlag"])
def test_a_replaced_enum_base_is_still_called(base):
    # A base that is not the enumeration module's own builds every class of its kind itself.
    code = REFUSING_ENUM.format(base=base, name="__none__") + r"""
import json
calls = []
Meta.__call__ = lambda cls, value, *a, **k: calls.append(value) or super(Meta, cls).__call__(value, *a, **k)
import orvane.email as m
print("@@" + json.dumps({"ok": True, "calls": calls, "is_sub": issubclass(m.MailPriority, Refusing)}))
"""
    report, _ = import_report(code=code)
    assert report["ok"] and report["calls"]
    assert ("MailPriority" in report["calls"]) == (base == "IntFlag") == report["is_sub"]
