"""A large overload group told apart by argument types (the test extension's ProbeRouter, built
from the tables the generator writes): each form answers its own number, so every call shows where
it was routed. Forms that an argument's type rules out are passed over without a parse; the list
of misfits is the same as when every form was parsed. Also the delegates that report a failure
without raising: a getter that gives no object and a type query with status 0."""
import ctypes
import enum
import random

import pytest

pytestmark = pytest.mark.usefixtures("no_handle_leak")

HOST = ("Orvane.TestProbes", "Orvane.TestProbes.ProbeRouterHost")
# pick's forms, in order: (MailPriority, str), (bool, str), (float, str), (bytes, str),
# (MailAddress, str), (int, str), (str, MailPriority), (str, bool), (str, int), (str, MailMessage),
# (str, long), (str, str).


class Text(str):
    pass


class Count(int):
    pass


class Real(float):
    pass


class Shade(enum.IntEnum):
    DARK = 3


@pytest.fixture
def router(test_types):
    return test_types.ProbeRouter


@pytest.fixture
def mode(dotnet):
    set_mode = dotnet.fn(HOST, "SetMode", None, ctypes.c_int)
    yield set_mode
    set_mode(0)


# (first, second, the form that takes them); callables make the .NET objects inside the test.
ROUTES = [
    (lambda t, e: t.MailPriority.HIGH, "s", 0),
    (lambda t, e: True, "s", 1),
    (lambda t, e: 1.5, "s", 2),
    (lambda t, e: Real(1.5), "s", 2),
    (lambda t, e: b"x", "s", 3),
    (lambda t, e: bytearray(b"x"), "s", 3),
    (lambda t, e: memoryview(b"x"), "s", 3),
    (lambda t, e: None, "s", 3),  # the enumeration, bool and float refuse None; bytes takes it
    (lambda t, e: e.MailAddress("ann@example.com"), "s", 4),  # .NET tells: the other copy's class
    (lambda t, e: 7, "s", 5),
    (lambda t, e: Count(7), "s", 5),
    (lambda t, e: Shade.DARK, "s", 5),  # an IntEnum of another class is an int
    (lambda t, e: e.MailPriority.HIGH, "s", 5),  # so is the other copy's MailPriority
    ("s", lambda t, e: t.MailPriority.LOW, 6),
    ("s", lambda t, e: False, 7),
    ("s", lambda t, e: 2**31 - 1, 8),
    ("s", lambda t, e: 2**31, 10),  # beyond Int32: an overflow is a misfit too
    ("s", lambda t, e: -2**63, 10),
    ("s", lambda t, e: e.MailMessage(), 9),
    ("s", lambda t, e: None, 9),  # the enumeration, bool and int refuse None; the class takes it
    ("s", lambda t, e: "t", 11),
    (lambda t, e: Text("s"), lambda t, e: Text("t"), 11),
    (lambda t, e: "", lambda t, e: "", 11),
]


@pytest.mark.parametrize("first,second,form", ROUTES)
def test_each_call_reaches_the_first_form_that_takes_its_types(test_types, email, router, first, second, form):
    args = [a(test_types, email) if callable(a) else a for a in (first, second)]
    r = router()
    assert r.pick(*args) == form
    assert r.pick(first=args[0], second=args[1]) == form  # the parser's path, keywords, routes alike


def test_one_group_called_in_turn_with_every_route_routes_each_as_alone(test_types, email, router):
    """The group keeps where its search started for the argument types of recent calls; calls of
    alternating types, and values of one type that fit different forms, route as on their own."""
    calls = [([a(test_types, email) if callable(a) else a for a in (first, second)], form)
             for first, second, form in ROUTES]
    r = router()
    order = list(range(len(calls))) * 3
    random.Random(7).shuffle(order)
    assert [r.pick(*calls[i][0]) for i in order] == [calls[i][1] for i in order]
    with pytest.raises(TypeError) as info:
        r.pick("s", 2**70)
    assert info.value.args[0][8] == "int too big to convert"


def test_nothing_fits_lists_every_form_as_parsing_tells_it(router):
    r = router()
    with pytest.raises(TypeError) as info:
        r.pick(object(), 2.5)
    assert info.value.args == ([
        "can't build MailPriority value from 'object'",
        "can't build bool from 'object'",
        "can't build 'Double' from 'object'",
        "can't build byte[] from 'object'",
        "can't build MailAddress value from 'object'",
        "can't build 'Int32' from 'object'",
    ] + ["can't build String from 'object'"] * 6,)
    with pytest.raises(TypeError) as info:
        r.pick("s", 2**70)
    assert info.value.args[0][6:] == [
        "can't build MailPriority value from 'int'",
        "can't build bool from 'int'",
        "int too big to convert",
        "can't build MailMessage value from 'int'",
        "int too big to convert",
        "can't build String from 'int'",
    ]


def test_a_missing_argument_is_listed_where_parsing_reaches_it(router):
    with pytest.raises(TypeError) as info:
        router().pick("s")
    assert info.value.args[0] == [
        "can't build MailPriority value from 'str'",
        "can't build bool from 'str'",
        "can't build 'Double' from 'str'",
        "can't build byte[] from 'str'",
        "can't build MailAddress value from 'str'",
        "can't build 'Int32' from 'str'",
    ] + ["function missing required argument 'second' (pos 2)"] * 6


@pytest.mark.parametrize("args,answer", [
    (("abc", 2, True, "HIGH"), (3 + 2) * 2 + 2),
    (("", -4, False, "LOW"), -4 + 1),
    ((None, 0, False, "NORMAL"), 0),
])
def test_four_arguments_of_four_kinds(test_types, router, args, answer):
    text, count, flag, priority = args
    assert router().mix(text, count, flag, test_types.MailPriority[priority]) == answer


@pytest.mark.parametrize("args,error", [
    (("abc", 2, 1, "HIGH"), "can't build bool from 'int'"),
    (("abc", 2, True, None), "can't build MailPriority value from 'NoneType'"),
    (("abc", 2.0, True, "HIGH"), "can't build 'Int32' from 'float'"),
])
def test_a_single_form_raises_its_own_error(test_types, router, args, error):
    text, count, flag, priority = args
    priority = test_types.MailPriority[priority] if priority else None
    with pytest.raises(TypeError, match="^" + error + "$"):
        router().mix(text, count, flag, priority)


# ---- delegates that report a failure ---------------------------------------------------------

# (mode, expected error type, text): 1 fails without raising, 2 raises a .NET exception.
FAILURES = [
    (1, SystemError, "Orvane.TestProbes.ProbeRouterHost::get_Silent returned no object and raised no error"),
    (2, RuntimeError, "Proxy error(System.InvalidOperationException): silent getter failed"),
]


@pytest.mark.parametrize("which,error,text", FAILURES)
def test_a_getter_that_gives_nothing(router, mode, which, error, text):
    r = router()
    assert r.silent == "heard"
    mode(which)
    with pytest.raises(error) as info:
        r.silent
    assert str(info.value) == text


TYPE_FAILURES = [
    (1, SystemError, "Orvane.TestProbes.ProbeRouterHost::btp_TypeOf reported a failure and raised no error"),
    (2, RuntimeError, "Proxy error(System.InvalidOperationException): type query failed"),
]


@pytest.mark.parametrize("which,error,text", TYPE_FAILURES)
def test_a_type_query_with_status_zero(router, mode, which, error, text):
    assert str(router._type_of()) == "Orvane.TestProbes.ProbeRouter"
    mode(which)
    with pytest.raises(error) as info:
        router._type_of()
    assert str(info.value) == text
