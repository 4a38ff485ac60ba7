"""Every bound enumeration is the class that enum's functional form makes of its members, and the
start-up keeps its failures in their order while the runtime starts beside the module tree."""
import enum
import types

import pytest

from conftest import REFUSING_ENUM, IMPORT_REPORT, import_report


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
            sorted(k for k in vars(cls) if k not in ADDED)]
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
