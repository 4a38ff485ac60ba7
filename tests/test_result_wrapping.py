"""Handles that .NET returns become wrappers of the right type: the registry, the result rules and
the type callbacks of the static table.

Until bound classes exist the module's own registry is empty, so the rules are driven through the
test-only extension orvane_test_types, which links the same runtime code with a registry of its
own; the module's callbacks are checked where its empty registry leads (unknown types).
"""
import sys

import pytest

from conftest import Objects as O

pytestmark = pytest.mark.usefixtures("no_handle_leak")

REGISTERED = {
    "Orvane.TestProbes.ProbeObject": "RefBase",
    "Orvane.TestProbes.ProbeDerived": "RefDerived",  # lists IfcShape among its implicit interfaces
    "Orvane.TestProbes.ProbeValue": "StcValue",
    "Orvane.TestProbes.ProbeRefused": "Refusing",
    "Orvane.TestProbes.ProbeOuter+Nested": "RefDerived",
}


@pytest.fixture(scope="module")
def T(test_types):
    for name, type_name in REGISTERED.items():
        test_types.register(name, getattr(test_types, type_name))
    return test_types


def new(objects, which, value=0):
    h = objects.new(which, value)
    return h, objects.key(h)


def test_lookup_by_run_time_type_name(T, objects):
    for which, expected in [(O.OBJECT, T.RefBase), (O.NESTED, T.RefDerived), (O.UNREGISTERED, None)]:
        h, key = new(objects, which)
        assert T.lookup(h, key) is expected
        assert T.lookup(h, key) is expected  # the second answer may come from the cache
        objects.free(h)  # a lookup never takes the handle over


# (wrapping, object, kind, declared type, wrapper type)
RULES = [
    ("cls", O.DERIVED, 0, "IfcShape", "IfcShape"),  # class-typed results look nothing up
    ("base", O.DERIVED, 1, "RefBase", "RefDerived"),  # kind 1 asks for the run-time type
    ("base", O.DERIVED, 0, "RefBase", "RefBase"),  # kind 0 keeps the declared type
    ("base", O.UNREGISTERED, 1, "RefBase", "RefBase"),
    ("abstract", O.DERIVED, 0, "RefBase", "RefDerived"),
    ("abstract", O.OBJECT, 0, "IfcShape", "RefBase"),  # used unchanged, not tested to derive
    ("abstract", O.UNREGISTERED, 0, "RefBase", "RefBase"),
    ("abstract", O.VALUE, 1, "RefBase", "StcValue"),
    ("ifc", O.DERIVED, 0, "IfcShape", "RefDerived"),
    ("ifc", O.OBJECT, 0, "IfcShape", "IfcShape"),  # registered, but does not list the interface
    ("ifc", O.UNREGISTERED, 0, "IfcShape", "IfcShape"),
    ("ifc_wps", O.DERIVED, 0, "IfcShape", "RefDerived"),
    ("ifc_wps", O.OBJECT, 0, "IfcShape", "IfcShape"),
    ("ifc_wps", O.UNREGISTERED, 0, "IfcShape", "IfcShape"),
]


@pytest.mark.parametrize("how,which,kind,declared,expected", RULES)
def test_result_rules_choose_the_wrapper_type(T, objects, how, which, kind, declared, expected):
    h, key = new(objects, which, 4)
    w = T.wrap(how, getattr(T, declared), h, kind, key)
    assert type(w) is getattr(T, expected)
    assert T.handle_of(w) == h  # the wrapper owns the very handle


def test_a_struct_for_an_interface_is_boxed_and_its_handle_released(T, objects, dotnet):
    before = dotnet.live_handles()
    h, key = new(objects, O.VALUE, 9)
    w = T.wrap("ifc_wps", T.IfcShape, h, 1, key)  # StcValue is registered but lists no interface
    assert type(w) is T.IfcShape and T.handle_of(w) != h
    assert repr(w) == "ProbeValue(9)"
    assert dotnet.live_handles() == before + 1  # the box only: the struct handle is gone


@pytest.mark.parametrize("how", ["abstract", "ifc_wps"])
def test_a_python_object_passed_in_comes_back_unchanged(T, how):
    obj = object()
    refs = sys.getrefcount(obj)
    assert T.wrap(how, T.RefBase, 0, 2, 0, obj) is obj
    result = T.wrap(how, T.RefBase, 0, 2, 0, obj)
    assert sys.getrefcount(obj) == refs + 1
    del result


@pytest.mark.parametrize("how,kind", [("cls", 0), ("base", 0), ("base", 1), ("abstract", 0), ("abstract", 1),
                                      ("ifc", 0), ("ifc_wps", 0), ("ifc_wps", 1)])
def test_a_null_handle_is_none(T, how, kind):
    assert T.wrap(how, T.RefBase, 0, kind, 0) is None


def test_misses_are_cached_per_type_key(T, objects):
    h, key = new(objects, O.LATE)
    assert type(T.wrap("abstract", T.RefBase, h, 0, key)) is T.RefBase
    T.register("Orvane.TestProbes.ProbeLate", T.RefDerived)
    # The cached miss answers for the key from now on: the name is not asked for again.
    for how in ("abstract", "ifc", "base"):
        h, _ = new(objects, O.LATE)
        assert type(T.wrap(how, T.IfcShape, h, 1, key)) is T.IfcShape
    # Found-only lookups cache nothing for a miss, so they see the new entry.
    h, _ = new(objects, O.LATE)
    assert T.lookup(h, key) is T.RefDerived
    assert type(T.wrap("cls", T.RefBase, h)) is T.RefBase


@pytest.mark.parametrize("how,kind", [("cls", 0), ("base", 1), ("abstract", 0)])
def test_a_failing_creation_slot_releases_the_handle(T, objects, how, kind):
    h, key = new(objects, O.REFUSED)
    with pytest.raises(TypeError, match="^validity check failed$"):
        T.wrap(how, T.Refusing if how == "cls" else T.RefBase, h, kind, key)


@pytest.fixture(params=["module", "test_types"])
def callbacks(request, objects, T):
    """The two type callbacks: the module's from its static table, or the test extension's."""
    if request.param == "module":
        return request.param, (objects.static_entry(O.WRITE_TABLE, 0), objects.static_entry(O.TYPE_TABLE, 0))
    return request.param, T.callbacks()


def test_type_callbacks_wrap_registered_types(T, objects):
    write, try_write = T.callbacks()
    h, key = new(objects, O.DERIVED, 2)
    w = objects.write_tpo(write, h, key)
    assert type(w) is T.RefDerived and repr(w) == "ProbeDerived(2)" and T.handle_of(w) == h
    h, key = new(objects, O.OBJECT, 3)
    status, w = objects.try_write_tpo(try_write, h, key)
    assert status == 1 and type(w) is T.RefBase and T.handle_of(w) == h


def test_type_callbacks_release_handles_of_unknown_types(objects, callbacks, dotnet):
    _, (write, try_write) = callbacks
    assert write and try_write  # the module's are in their places of the static table
    before = dotnet.live_handles()
    h, key = new(objects, O.UNREGISTERED)
    with pytest.raises(TypeError, match="^unknown wrapper type$"):
        objects.write_tpo(write, h, key)
    h, key = new(objects, O.UNREGISTERED)
    assert objects.try_write_tpo(try_write, h, key) == (0, None)
    assert dotnet.live_handles() == before


def test_type_callbacks_report_a_type_that_cannot_be_named(objects, callbacks):
    _, (write, try_write) = callbacks
    # .NET cannot name the type of a null handle: that is its error, not an unknown type.
    for call in (objects.write_tpo, objects.try_write_tpo):
        with pytest.raises(RuntimeError, match=r"^Proxy error\(System.ArgumentNullException\)"):
            call(write if call == objects.write_tpo else try_write, 0, 12345)


def test_try_write_reports_a_failing_creation_slot(T, objects):
    _, try_write = T.callbacks()
    h, key = new(objects, O.REFUSED)
    with pytest.raises(TypeError, match="^validity check failed$"):  # status -1 with the error set
        objects.try_write_tpo(try_write, h, key)
