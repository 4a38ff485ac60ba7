"""Descriptors of static fields, static, instance and mixed methods, and the method objects they hand out.

The root module shows two of the types; the behaviour is driven through the test-only extension
orvane_test_types, whose probe definitions echo what they receive (a METH_NOARGS probe tells
whether its argument was NULL).
"""
import gc
import sys
import weakref

import pytest

RB = "orvane_test_types.RefBase"


@pytest.fixture(scope="module")
def T(test_types):
    T = test_types
    T.install(T.RefBase, "FIELD", T.descriptor("field", T.RefBase, "field"))
    T.install(T.RefBase, "make", T.descriptor("static", T.RefBase, "static_varargs"))
    for name in ("noargs", "onearg", "varargs", "raising"):
        T.install(T.RefBase, name, T.descriptor("instance", T.RefBase, name))
    T.install(T.RefBase, "check_signature", T.descriptor("mixed", T.RefBase, "static_varargs", "noargs"))
    return T


@pytest.fixture
def inst(T):
    return T.RefBase.__new__(T.RefBase)  # descriptors never reach .NET, so no handle is needed


def test_root_module_types(email):
    for name in ("_FieldDescrType", "_MixMethodDescrType"):
        t = getattr(email, name)
        assert (t.__module__, t.__name__) == ("orvane.email", name)
        assert t.__flags__ & (1 << 14)  # garbage-collected
        with pytest.raises(TypeError, match=f"^cannot create 'orvane.email.{name}' instances$"):
            t()
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Sub", (t,), {})
    for name in ("_StaticMethodDescrType", "_InstanceMethodDescrType", "_MethodObjectType"):
        assert not hasattr(email, name)


def test_static_field(T, inst):
    d = T.RefBase.__dict__["FIELD"]
    value = (True, "closure")  # the getter got a null object and the definition's closure
    assert T.RefBase.FIELD == inst.FIELD == value
    assert repr(d) == f"<attribute 'field' of '{RB}' objects>"
    assert type(d).__name__ == "_FieldDescrType"
    assert d.__doc__ == "field doc" and T.descriptor("field", T.RefBase, "bare").__doc__ is None
    with pytest.raises(AttributeError):
        d.__doc__ = "changed"
    with pytest.raises(TypeError, match=r"^descriptor 'field' needs a type, not 'int', as arg 2$"):
        d.__get__(None, 5)


def test_owner_left_out_is_the_instances_type(T, inst):
    descriptors = [T.RefBase.__dict__[n] for n in ("FIELD", "make", "noargs", "check_signature")]
    for d in descriptors:
        assert d.__get__(inst) == d.__get__(inst, T.RefBase)
        assert T.descr_get(d, inst, None) == d.__get__(inst, T.RefBase)
        # With neither an instance nor an owner there is nothing to read from.
        for get in (lambda: d.__get__(None, None), lambda: T.descr_get(d, None, None)):
            with pytest.raises(TypeError, match=r"^__get__\(None, None\) is invalid$"):
                get()


def test_static_method(T, inst):
    d = T.RefBase.__dict__["make"]
    m = T.RefBase.make
    assert m is inst.make is T.RefBase.make  # one shared method object
    assert m(1, 2, k=3) == ("varargs", None, (1, 2), {"k": 3})
    assert m() == ("varargs", None, (), None)
    assert repr(d) == repr(m) == f"<method 'static_varargs' of '{RB}' objects>"
    assert type(m).__name__ == "_MethodObjectType" and d.__doc__ == m.__doc__ == "static doc"
    with pytest.raises(TypeError, match=r"^descriptor 'static_varargs' needs a type, not 'int', as arg 2$"):
        d.__get__(inst, 5)


# (definition, arguments, keywords, result or error text); self is the stored one.
BOUND_CALLS = [
    ("static_noargs", (), {}, ("noargs", None, True)),
    ("static_noargs", (1,), {}, "static_noargs() takes no arguments (1 given)"),
    ("static_noargs", (), {"k": 1}, "static_noargs() takes no keyword arguments"),
    ("static_onearg", (7,), {}, ("onearg", None, 7)),
    ("static_onearg", (), {}, "static_onearg() takes exactly one argument (0 given)"),
    ("static_onearg", (1, 2), {}, "static_onearg() takes exactly one argument (2 given)"),
    ("static_onearg", (1,), {"k": 2}, "static_onearg() takes no keyword arguments"),
    ("static_varargs", (1,), {"k": 2}, ("varargs", None, (1,), {"k": 2})),
]


@pytest.mark.parametrize("name,args,kwargs,expected", BOUND_CALLS)
def test_bound_calls_check_their_arguments(T, name, args, kwargs, expected):
    m = T.method(T.RefBase, name)
    if isinstance(expected, str):
        with pytest.raises(TypeError) as e:
            m(*args, **kwargs)
        assert str(e.value) == expected
    else:
        assert m(*args, **kwargs) == expected


def test_bound_instance_methods(T, inst):
    assert inst.noargs() == ("noargs", inst, True)
    assert inst.onearg(5) == ("onearg", inst, 5)
    assert inst.varargs(1, k=2) == ("varargs", inst, (1,), {"k": 2})
    with pytest.raises(TypeError, match=r"^noargs\(\) takes no arguments \(1 given\)$"):
        inst.noargs(1)
    with pytest.raises(LookupError, match="^from the method$"):  # errors of the function pass through
        inst.raising()
    m = inst.noargs
    assert repr(m) == f"<extension method noargs of {RB} object at {id(inst):#x}>"
    assert m.__doc__ == "takes nothing" and inst.onearg.__doc__ is None  # an empty doc is none


# (definition, arguments after self, keywords, result or error text); a self of "other" is an int.
UNBOUND_CALLS = [
    ("noargs", None, (), {}, "unbound method noargs() needs a 'self' argument"),
    ("noargs", "other", (), {}, f"descriptor 'noargs' for '{RB}' objects doesn't apply to a 'int' object"),
    ("noargs", "inst", (), {}, ("noargs", "inst", True)),
    ("noargs", "derived", (), {}, ("noargs", "derived", True)),  # a subtype's instance applies
    ("noargs", "inst", (1,), {}, "noargs() takes no arguments (1 given)"),
    ("noargs", "inst", (), {"k": 1}, "noargs() takes no keyword arguments"),
    ("onearg", "inst", (7,), {}, ("onearg", "inst", 7)),
    ("onearg", "inst", (1, 2), {}, "onearg() takes exactly one argument (2 given)"),
    ("onearg", "inst", (), {}, "onearg() takes exactly one argument (0 given)"),
    ("onearg", "inst", (1,), {"k": 1}, "onearg() takes no keyword arguments"),
    ("varargs", "inst", (1, 2), {"k": 3}, ("varargs", "inst", (1, 2), {"k": 3})),
    ("varargs", "inst", (), {}, ("varargs", "inst", (), {})),  # **{} arrives as an empty dict
    ("varargs", None, (), {}, "unbound method varargs() needs a 'self' argument"),
]


@pytest.mark.parametrize("name,who,args,kwargs,expected", UNBOUND_CALLS)
def test_unbound_calls_take_self_first(T, inst, name, who, args, kwargs, expected):
    selves = {"inst": inst, "derived": T.RefDerived.__new__(T.RefDerived), "other": 5}
    m = getattr(T.RefBase, name)
    assert repr(m) == f"<method '{name}' of '{RB}' objects>"
    call_args = args if who is None else (selves[who],) + args
    if isinstance(expected, str):
        with pytest.raises(TypeError) as e:
            m(*call_args, **kwargs)
        assert str(e.value) == expected
    else:
        assert m(*call_args, **kwargs) == tuple(selves.get(x, x) if isinstance(x, str) else x for x in expected)


def test_instance_descriptor_reads(T, inst):
    d = T.RefBase.__dict__["noargs"]
    assert repr(d) == f"<method 'noargs' of '{RB}' objects>" and d.__doc__ == "takes nothing"
    assert T.RefBase.noargs is not T.RefBase.noargs  # a new unbound method object on every read
    with pytest.raises(TypeError, match=rf"^descriptor 'noargs' for '{RB}' objects doesn't apply to a 'int' object$"):
        d.__get__(5, int)
    with pytest.raises(TypeError, match=r"^descriptor 'noargs' needs a type, not 'int', as arg 2$"):
        d.__get__(None, 5)


def test_mixed_method(T, inst):
    d = T.RefBase.__dict__["check_signature"]
    m = T.RefBase.check_signature
    assert m is T.RefBase.check_signature  # the class-level method object is shared
    assert m(1, k=2) == ("varargs", None, (1,), {"k": 2})
    a, b = inst.check_signature, inst.check_signature
    assert a is not b and a == b and hash(a) == hash(b)
    assert a() == ("noargs", inst, True)
    # Messages and texts name the instance-level definition.
    assert repr(d) == f"<method 'noargs' of '{RB}' objects>" and d.__doc__ == "takes nothing"
    with pytest.raises(TypeError, match=rf"^descriptor 'noargs' for '{RB}' objects doesn't apply to a 'int' object$"):
        d.__get__(5)
    with pytest.raises(TypeError, match=r"^descriptor 'noargs' needs a type, not 'int', as arg 2$"):
        d.__get__(None, 5)


def test_method_object_equality_and_hash(T, inst):
    other = T.RefBase.__new__(T.RefBase)
    m = T.method(T.RefBase, "varargs", inst)
    # Equal when self and function are the same, also across definitions sharing the function.
    assert m == T.method(T.RefBase, "static_varargs", inst) and not (m != T.method(T.RefBase, "varargs", inst))
    assert m != T.method(T.RefBase, "varargs", other) and m != T.method(T.RefBase, "noargs", inst)
    assert T.method(T.RefBase, "varargs") == T.RefBase.varargs  # two without self
    assert m.__eq__(1) is NotImplemented and m != 1
    with pytest.raises(TypeError):
        m < m
    assert hash(m) == hash(T.method(T.RefBase, "varargs", inst)) != hash(T.method(T.RefBase, "varargs", other))
    assert hash(T.method(T.RefBase, "varargs")) not in (-1, 0)


def test_references_are_paired_and_collectable(T, inst):
    gc.collect()  # what earlier tests left in cycles
    owner_refs, inst_refs = sys.getrefcount(T.RefBase), sys.getrefcount(inst)
    made = [inst.noargs, T.RefBase.noargs, T.method(T.RefBase, "onearg", inst),
            T.descriptor("mixed", T.RefBase, "static_varargs", "noargs"), T.descriptor("field", T.RefBase, "field")]
    assert sys.getrefcount(inst) == inst_refs + 2
    m = made[0]
    assert gc.is_tracked(m) and T.RefBase in gc.get_referents(m) and inst in gc.get_referents(m)
    ref = weakref.ref(m)
    del made, m
    assert ref() is None
    gc.collect()
    assert (sys.getrefcount(T.RefBase), sys.getrefcount(inst)) == (owner_refs, inst_refs)
