"""The slots that every wrapper type shares, the marks and the handle extraction, over real .NET objects.

The module has no bound types yet: the wrapper types here come from the test-only extension
orvane_test_types, which fills its types with the module's own shared slots.
"""
import sys

import pytest

from conftest import Objects as O

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture
def wrap(test_types, objects):
    """A wrapper of a new .NET object, made as a class-typed result is made."""
    def make(which, value=0, type=None):
        return test_types.wrap("cls", type or test_types.RefBase, objects.new(which, value))
    return make


def test_text_hash_and_equality_come_from_dotnet(wrap, test_types):
    a, b, c = wrap(O.OBJECT, 5), wrap(O.OBJECT, 5), wrap(O.OBJECT, 6)
    assert repr(a) == str(a) == "ProbeObject(5)"  # str falls back to repr
    assert (hash(a), hash(c)) == (5, 6)
    assert a == b and not a != b
    assert a != c and not a == c
    assert wrap(O.DERIVED, 5) != a  # .NET's Equals decides: another class is not equal
    assert len({a, b, c}) == 2
    s, t, u = (wrap(O.VALUE, v, test_types.StcValue) for v in (5, 5, 6))
    assert repr(s) == "ProbeValue(5)"
    assert s == t and s != u and hash(s) == hash(t)
    assert a != s  # a struct handle reaches .NET as the other operand too


@pytest.mark.parametrize("value,expected", [(-1, -2), (-2, -2), (0, 0), (2**31 - 1, 2**31 - 1), (-2**31, -2**31)])
def test_hash_is_sign_extended_and_never_the_error_marker(wrap, value, expected):
    assert hash(wrap(O.OBJECT, value)) == expected


def test_comparison_rules(wrap):
    f = wrap(O.FAULTY)  # its Equals throws, so any answer below came without .NET
    assert f == f and not (f != f)
    assert f.__eq__(1) is NotImplemented and f.__lt__(f) is NotImplemented
    assert f != 1 and not (f == object())
    with pytest.raises(TypeError):
        f < f
    # None is a null handle for .NET, which answers.
    a = wrap(O.OBJECT, 1)
    assert not (a == None) and a != None  # noqa: E711
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.InvalidOperationException\): no equality$"):
        f == None  # noqa: E711


@pytest.mark.parametrize("operation,text", [(hash, "no hash"), (repr, "no text"), (str, "no text"),
                                            (lambda w: w == w.get_type(), "no equality")])
def test_dotnet_failures_surface_as_proxy_errors(wrap, operation, text):
    with pytest.raises(RuntimeError) as e:
        operation(wrap(O.FAULTY))
    assert str(e.value) == f"Proxy error(System.InvalidOperationException): {text}"


def test_text_that_dotnet_cannot_give_names_the_wrapper(wrap):
    w = wrap(O.SILENT)
    assert repr(w) == f"<orvane_test_types.RefBase object at {id(w):#x}>"


def test_text_keeps_an_error_already_pending(wrap, test_types, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda r: seen.append((r.exc_type, str(r.exc_value), r.object)))
    kept = ValueError("kept")
    w = wrap(O.OBJECT, 3)
    assert test_types.repr_keeping(w, kept) == ("ProbeObject(3)", kept)
    w = wrap(O.SILENT)
    assert test_types.repr_keeping(w, kept) == (f"<orvane_test_types.RefBase object at {id(w):#x}>", kept)
    assert seen == []
    # The error raised meanwhile is reported as unraisable; the kept one is restored.
    assert test_types.repr_keeping(wrap(O.FAULTY), kept) == (None, kept)
    assert seen == [(RuntimeError, "Proxy error(System.InvalidOperationException): no text", "FormatCallbackException")]


def test_get_type_is_the_reflection_siblings_type(wrap, email):
    import orvane.vesnar
    t = wrap(O.OBJECT).get_type()
    assert type(t) is orvane.vesnar.Type and str(t) == "Orvane.TestProbes.ProbeObject"
    assert str(wrap(O.NESTED).get_type()) == "Orvane.TestProbes.ProbeOuter+Nested"
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        wrap(O.OBJECT).get_type(1)


@pytest.mark.parametrize("args,kwargs", [((), {}), ((1,), {"x": 2})])
def test_types_without_public_constructor_refuse_creation(test_types, args, kwargs):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        test_types.RefBase(*args, **kwargs)


@pytest.mark.parametrize("type_name", ["RefBase", "StcValue"])
def test_a_wrapper_without_handle_never_reaches_dotnet(test_types, wrap, objects, dotnet, type_name):
    cls = getattr(test_types, type_name)
    real = wrap(O.OBJECT, 1)
    empty = cls.__new__(cls)
    assert test_types.handle_of(empty) == 0
    operations = {"hash": hash, "repr": repr, "str": str, "eq": lambda e: e == real,
                  "ne None": lambda e: e != None}  # noqa: E711
    if cls is test_types.RefBase:
        operations["get_type"] = lambda e: e.get_type()
    for name, operation in operations.items():
        with pytest.raises(ValueError, match=rf"^'orvane_test_types.{type_name}' object has no .NET instance$"):
            operation(empty)
    # What needs no .NET still answers; another wrapper sees it as None.
    assert empty == empty and empty != 1
    assert real != empty
    before = dotnet.live_handles()
    del empty  # deallocation skips the missing handle
    assert dotnet.live_handles() == before


@pytest.mark.parametrize("type_name,which", [("RefBase", O.OBJECT), ("StcValue", O.VALUE)])
def test_deallocation_releases_the_handle(test_types, objects, dotnet, type_name, which):
    before = dotnet.live_handles()
    w = test_types.wrap("cls", getattr(test_types, type_name), objects.new(which, 1))
    assert dotnet.live_handles() == before + 1
    del w
    assert dotnet.live_handles() == before


def test_type_dictionary_marks(test_types):
    T = test_types
    assert T.RefBase.__dict__["_orvane_clr_host"] is None and T.StcValue.__dict__["_orvane_clr_host"] is Ellipsis
    assert T.RefBase.__dict__["_orvane_clr_castable_obj"] is None
    assert T.RefDerived.__dict__["_implicit_interfaces"] == T.RefDerived.__dict__["_additional_interfaces"] == {T.IfcShape}
    assert "_implicit_interfaces" not in T.RefBase.__dict__


def test_instance_tests_tell_wrappers_apart(test_types, wrap):
    T = test_types
    sibling = wrap(O.OBJECT).get_type()  # a reference wrapper of orvane.vesnar
    cases = [
        (wrap(O.OBJECT), dict(refobj=True, host_kind=0, this_module_object=True, module_kind=0,
                              additional=False, implicit=False)),
        (wrap(O.DERIVED, type=T.RefDerived), dict(refobj=True, host_kind=0, this_module_object=True,
                                                  module_kind=0, additional=True, implicit=True)),
        (wrap(O.VALUE, type=T.StcValue), dict(refobj=False, host_kind=1, this_module_object=False,
                                              module_kind=1, additional=False, implicit=False)),
        (sibling, dict(refobj=True, host_kind=0, this_module_object=False, module_kind=-1,
                       additional=False, implicit=False)),
        (5, dict(refobj=False, host_kind=-1, this_module_object=False, module_kind=-1,
                 additional=False, implicit=False)),
    ]
    for obj, expected in cases:
        assert T.marks_of(obj, T.IfcShape) == expected, obj


class SetOfTypes(set):
    pass


@pytest.mark.parametrize("mark,found", [
    (set, True), (SetOfTypes, True),  # a set, or a subclass of set
    (frozenset, False), (list, False), (tuple, False), (lambda members: dict.fromkeys(members), False),
    (lambda members: set(), False),
])
def test_interface_marks_are_read_as_sets(test_types, wrap, mark, found):
    T = test_types
    d = T.RefDerived.__dict__
    assert type(d["_additional_interfaces"]) is type(d["_implicit_interfaces"]) is set  # as the setters make them
    kept = d["_additional_interfaces"], d["_implicit_interfaces"]
    obj = wrap(O.DERIVED, type=T.RefDerived)
    try:
        T.install(T.RefDerived, "_additional_interfaces", mark([T.IfcShape]))
        T.install(T.RefDerived, "_implicit_interfaces", mark([T.IfcShape]))
        got = T.marks_of(obj, T.IfcShape)
        assert (got["additional"], got["implicit"]) == (found, found)
    finally:
        T.install(T.RefDerived, "_additional_interfaces", kept[0])
        T.install(T.RefDerived, "_implicit_interfaces", kept[1])
    got = T.marks_of(obj, T.IfcShape)
    assert (got["additional"], got["implicit"]) == (True, True)


def test_handle_extraction(test_types, wrap):
    T = test_types
    ref, stc = wrap(O.OBJECT), wrap(O.VALUE, type=T.StcValue)
    h, s = T.handle_of(ref), T.handle_of(stc)
    untouched = 1  # the outputs start as handle 1, kind -1
    cases = [
        (ref, ((1, h), (1, 0, h), (1, 0, h))),
        (stc, ((0, untouched), (1, 1, s), (1, 1, s))),
        (None, ((0, untouched), (0, -1, untouched), (1, -1, 0))),  # None: a null value, the kind kept
        ("text", ((0, untouched), (0, -1, untouched), (0, -1, untouched))),
    ]
    for obj, expected in cases:
        assert T.handles(obj) == expected, obj
