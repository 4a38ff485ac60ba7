"""`_reinterpret_obj` of every generic wrapper type, from the generic catalogue: the class kinds (list,
array, read-only collection) make a new wrapper of a .NET object of their collection type and name any
other argument; the interface kinds (enumerable, enumerator, IList, ICollection) reinterpret nothing."""
import re
import sys
from pathlib import Path

import pytest

import orvane.email as E

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import gen_generic  # noqa: E402

from conftest import binding_description, proxy_error  # noqa: E402

pytestmark = pytest.mark.usefixtures("no_handle_leak")
CAT = gen_generic.load(ROOT / "bindings", binding_description())
CLASS_KINDS = {"list", "array", "rocol"}


def wrapper_types():
    """(kind, Python type) of every generic wrapper type the module has."""
    module = E._lumvic._generic
    return [(kind, getattr(module, CAT.python_name(kind, e).rsplit(".", 1)[-1]))
            for e in CAT.elements for kind in e.types]


TYPES = wrapper_types()


def test_the_table_holds_every_kind():
    assert {kind for kind, _ in TYPES} == {"iterable", "iter", "ilist", "icol", "rocol", "list", "array"}


@pytest.mark.parametrize("kind,t", TYPES, ids=lambda x: x.__name__ if isinstance(x, type) else x)
def test_reinterpretation_by_kind(kind, t):
    other = E.MailAddress("ann@x.test")  # a .NET object of no collection type
    if kind not in CLASS_KINDS:
        for arg in (5, other):
            with pytest.raises(TypeError, match=re.escape(
                    f"cannot convert from  '{type(arg).__module__}.{type(arg).__qualname__}'"
                    if arg is other else f"cannot convert from  'int' to '{t.__module__}.{t.__name__}'")):
                t._reinterpret_obj(arg)
        return
    for arg, name in ((5, "int"), ("text", "str"), (None, "NoneType")):
        with pytest.raises(TypeError, match=re.escape(
                f"_reinterpret_obj() expects a .Net Object argument, got a {name} object")):
            t._reinterpret_obj(arg)
    with proxy_error("InvalidCastException", "a Orvane.Email.MailAddress is no "):
        t._reinterpret_obj(other)


def own_instances():
    m = E.mapi.MapiMessage("ann@x.test", "bob@x.test", "s", "b")
    m.categories = ["x", "y"]
    h = E.mime.HeaderCollection()
    h.add("X-One", "1")
    options = E.HtmlSaveOptions()
    options.rendering_headers.append("Subject")
    return {"list": options.rendering_headers, "array": m.categories, "rocol": h.keys}


@pytest.mark.parametrize("kind", sorted(CLASS_KINDS))
def test_an_object_of_its_own_type_is_a_new_wrapper_of_it(kind):
    given = own_instances()[kind]
    again = type(given)._reinterpret_obj(given)
    assert type(again) is type(given) and again is not given and list(again) == list(given)
    assert str(again.get_type()) == str(given.get_type())
    if kind == "list":
        again.append("To")  # one .NET list behind both
        assert list(given) == ["Subject", "To"]
    # the list wrapper's type refuses an array, the array's a list: each its own collection type
    others = [k for k in sorted(CLASS_KINDS) if k != kind]
    for k in others:
        with proxy_error("InvalidCastException"):
            type(own_instances()[k])._reinterpret_obj(given)
