"""The generic IList wrappers over real .NET lists: one table of operations applied to a Python list
(the oracle) and to each element kind's wrapper, the deliberate differences beside it, the
positions that reach .NET, faults of the delegates and a randomised differential run."""
import ctypes
import datetime
import random

import pytest

from generic_probes import LATER, MAIL_MESSAGE, unbound_element

P, I, V = ctypes.py_object, ctypes.c_int, ctypes.c_void_p
OWNER = ("Orvane.TestProbes", "Orvane.TestProbes.ListProbes")
LOG = ("WrpInterop.Orvane.Email", "Orvane.Lumvic.Interop.InteropLog")
FAULTS = ("Orvane.TestProbes", "Orvane.TestProbes.GenericProbes")
RAISE_BEFORE, CODE_AFTER, RAISE_AFTER, SKIP_SILENTLY = range(4)
BIG = 2 ** 40


class Lists:
    def __init__(self, dotnet, email, test_types):
        self._new = dotnet.fn(OWNER, "NewEmpty", V, ctypes.c_char_p, I, I)
        self._count = dotnet.fn(OWNER, "CountOf", I, V)
        self._log = dotnet.fn(LOG, "TakeCallLog", P)
        self._arm = dotnet.fn(FAULTS, "ArmFault", None, ctypes.c_char_p, I, I)
        self.generic = email._lumvic._generic
        self.interop = email._lumvic._interop
        self.types = test_types

    def ilist(self, hash, items=(), kind="IList"):
        """An _IListWrapper_<hash> (or _ListWrapper_<hash>) over a new .NET List filled through the wrapper."""
        w = self.types.wrap("cls", getattr(self.generic, f"_{kind}Wrapper_" + hash), self._new(hash.encode(), 0, 0))
        w.extend(list(items))
        return w

    def icol(self, hash, items=()):
        """An _IColWrapper_<hash> over a new .NET List, which it sees as an ICollection alone."""
        w = self.types.wrap("cls", getattr(self.generic, "_IColWrapper_" + hash), self._new(hash.encode(), 0, 0))
        w.extend(list(items))
        return w

    def array(self, hash, items):
        """An _ArrayWrapper_<hash> over a new .NET array of as many items, assigned through the wrapper."""
        w = self.types.wrap("cls", getattr(self.generic, "_ArrayWrapper_" + hash), self._new(hash.encode(), 1, len(items)))
        w[:] = list(items)
        return w

    def net_count(self, w):
        return self._count(self.types.handle_of(w))

    def log(self):
        """The positions logged since the last call: the generic list entries alone."""
        return [c for c in self._log().split(";") if c.startswith(("IList.", "ICollection.", "List."))]

    def arm(self, delegate, code, mode):
        self._arm(delegate.encode(), code, mode)


@pytest.fixture(scope="module")
def lists(dotnet, email, test_types):
    return Lists(dotnet, email, test_types)


def messages(email, n):
    return [email.MailMessage(f"a{i}@example.com", "b@example.com") for i in range(n)]


# Five distinct items and two more (x, y) per element kind: hash, items.
KINDS = {
    "str": ("CBE911FC", lambda email: ["e", "a", "d", "b", "c", "x", "y"]),
    "datetime": ("9F8DCB2C", lambda email: [datetime.datetime(2024, 1, d, 12, 30) for d in (5, 1, 4, 2, 3, 9, 8)]),
    "object": ("F372CE9B", lambda email: [3, "a", 2.5, "b", 7, "x", 11]),
    "MailMessage": ("B80952C0", lambda email: messages(email, 7)),
}
SORTABLE = {"str", "datetime"}


def _setslice(s, key, v):
    s[key] = v


def _delitem(s, key):
    del s[key]


def _iadd(s, v):
    s += v
    return None


def _imul(s, n):
    s *= n
    return None


# Operations on a list s of five items a..e with x, y at hand; each returns a comparable result.
# Results that are lists are compared item by item.
OPERATIONS = [
    ("len", lambda s, x, y: len(s)),
    ("item", lambda s, x, y: (s[0], s[4], s[-1], s[-5])),
    ("slices", lambda s, x, y: (s[1:4], s[::-1], s[::2], s[-100:100], s[3:1], s[4:0:-2], s[BIG:], s[:-BIG])),
    ("set item", lambda s, x, y: s.__setitem__(1, x) or s.__setitem__(-1, y)),
    ("set slice", lambda s, x, y: _setslice(s, slice(1, 3), [x, y])),
    ("set extended slice", lambda s, x, y: _setslice(s, slice(None, None, 2), (x, y, x))),
    ("set slice from itself reversed", lambda s, x, y: _setslice(s, slice(None, None, -1), s)),
    ("set slice from a tuple of itself", lambda s, x, y: _setslice(s, slice(None, None, -1), tuple(s))),
    ("del item", lambda s, x, y: _delitem(s, 1) or _delitem(s, -1)),
    ("del slice", lambda s, x, y: _delitem(s, slice(1, 3))),
    ("del extended slice", lambda s, x, y: _delitem(s, slice(None, None, 2))),
    ("del reversed", lambda s, x, y: _delitem(s, slice(None, None, -1))),
    ("del negative step", lambda s, x, y: _delitem(s, slice(4, 0, -3))),
    ("del empty slice", lambda s, x, y: _delitem(s, slice(2, 2))),
    ("insert", lambda s, x, y: (s.insert(0, x), s.insert(-1, y), s.insert(100, x), s.insert(-100, y))),
    ("insert beyond 32 bits", lambda s, x, y: (s.insert(BIG, x), s.insert(-BIG, y))),
    ("pop", lambda s, x, y: (s.pop(), s.pop(0), s.pop(-1), s.pop(1))),
    ("index", lambda s, x, y: (s.index(s[2]), s.index(s[3], 1), s.index(s[3], 1, 4), s.index(s[1], -BIG, BIG),
                               s.index(s[4], -2))),
    ("count", lambda s, x, y: (s.count(s[0]), s.count(x))),
    ("contains", lambda s, x, y: (s[2] in s, x in s, s.__contains__(s[1]))),
    ("reverse", lambda s, x, y: s.reverse()),
    ("extend", lambda s, x, y: (s.extend([x]), s.extend((y,)), s.extend(i for i in [x, y]), s.extend([]))),
    ("extend by itself", lambda s, x, y: s.extend(s)),
    ("in-place concat", lambda s, x, y: _iadd(s, [x, y])),
    ("in-place repeat", lambda s, x, y: _imul(s, 3)),
    ("in-place repeat by zero", lambda s, x, y: _imul(s, 0)),
    ("in-place repeat negative", lambda s, x, y: _imul(s, -2)),
    ("in-place repeat by one", lambda s, x, y: _imul(s, 1)),
    ("concat", lambda s, x, y: (s + [x], s + [], s + s)),
    ("repeat", lambda s, x, y: (s * 2, s * 0, s * -1, 2 * s)),
    ("copy", lambda s, x, y: s.copy()),
    ("append remove clear", lambda s, x, y: (s.append(x), s.remove(s[0]), s.remove(x))),
    ("clear", lambda s, x, y: s.clear()),
]

# The same operations where the wrapper differs from a Python list on purpose.
DIFFERENCES = [
    # pop(None) removes the first item (None reaches .NET as index 0); a list refuses None.
    ("pop(None)", lambda s, x, y: s.pop(None), lambda items: (items[0], items[1:])),
    # + takes any sequence or iterable, a list only lists.
    ("concat a tuple", lambda s, x, y: s + tuple(s[:2]), lambda items: (items + items[:2], items)),
    ("concat an iterator", lambda s, x, y: s + iter(s[:1]), lambda items: (items + items[:1], items)),
]


def normal(v):
    """Results with lists (any sequence of items) in a comparable form."""
    if isinstance(v, (list, tuple)):
        return [normal(i) for i in v]
    return v


# The element kinds of each list kind: IList<T> and List<T> (which has a type for str and MailMessage).
WRAPPERS = [("IList", k) for k in KINDS] + [("List", "str"), ("List", "MailMessage")]


@pytest.mark.parametrize("wrapper,kind", WRAPPERS)
@pytest.mark.parametrize("name,op", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_operations_match_a_python_list(lists, email, wrapper, kind, name, op, no_handle_leak):
    hash, make = KINDS[kind]
    items = make(email)
    oracle, x, y = items[:5], items[5], items[6]
    w = lists.ilist(hash, oracle, wrapper)
    expected = op(oracle, x, y)
    got = op(w, x, y)
    assert normal(got) == normal(expected)
    assert list(w) == oracle
    assert lists.net_count(w) == len(oracle)


@pytest.mark.parametrize("wrapper,kind", WRAPPERS)
@pytest.mark.parametrize("name,op,expect", DIFFERENCES, ids=[d[0] for d in DIFFERENCES])
def test_deliberate_differences(lists, email, wrapper, kind, name, op, expect):
    hash, make = KINDS[kind]
    items = make(email)[:5]
    w = lists.ilist(hash, items, wrapper)
    result, rest = expect(items)
    assert normal(op(w, None, None)) == normal(result)
    assert list(w) == rest


@pytest.mark.parametrize("wrapper,kind", WRAPPERS)
def test_errors_match_a_python_list_or_the_documented_messages(lists, email, wrapper, kind, no_handle_leak):
    hash, make = KINDS[kind]
    items = make(email)
    w = lists.ilist(hash, items[:3], wrapper)
    cases = [
        (lambda: w[3], IndexError, "list index out of range"),
        (lambda: w[-4], IndexError, "list index out of range"),
        (lambda: w[BIG], IndexError, "list index out of range"),
        (lambda: w[-BIG], IndexError, "list index out of range"),
        (lambda: w.__setitem__(BIG, items[0]), IndexError, "list index out of range"),
        (lambda: w.__delitem__(2 ** 32), IndexError, "list index out of range"),
        (lambda: w.pop(3), IndexError, "pop index out of range"),
        (lambda: w.pop(BIG), IndexError, "pop index out of range"),
        (lambda: w.pop(-BIG), IndexError, "pop index out of range"),
        (lambda: w.index(items[5]), ValueError, "value is not in list"),
        (lambda: w.index(items[0], 1), ValueError, "value is not in list"),
        (lambda: w.remove(items[5]), ValueError, "list.remove(x): x not in list"),
        (lambda: w.sort(key=str), ValueError, "custom sorting key is not supported"),
        (lambda: w["a"], TypeError, "list indices must be integers or slices, not str"),
        (lambda: w.__setitem__(slice(0, 2), [items[0]]), ValueError,
         "attempt to assign sequence of size 1 to extended slice of size 2"),
        (lambda: w.__setitem__(slice(0, 1), 5 if kind != "object" else iter([1])), TypeError,
         "must assign iterable to extended slice"),
        (lambda: w.extend(5), ValueError, "argument must be iterable or sequence"),
        (lambda: w + 5, ValueError, "argument must be iterable or sequence"),
        (lambda: w.__setitem__(slice(None, None, 0), []), ValueError, "slice step cannot be zero"),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == message
    assert list(w) == items[:3]
    w.clear()
    with pytest.raises(IndexError, match="^pop from empty list$"):
        w.pop()
    with pytest.raises(IndexError, match="^pop from empty list$"):
        w.pop(BIG)


@pytest.mark.parametrize("kind", ["str", "datetime"])
def test_sort_orders_as_python(lists, email, kind):
    hash, make = KINDS[kind]
    items = make(email)
    w = lists.ilist(hash, items)
    w.sort()
    assert list(w) == sorted(items)
    w.sort(reverse=True)
    assert list(w) == sorted(items, reverse=True)
    w.sort(key=None)
    assert list(w) == sorted(items)


def test_element_conversion_by_kind(lists, email):
    s = lists.ilist("CBE911FC", ["a"])
    s.append(None)  # a null string
    assert list(s) == ["a", None]
    with pytest.raises(TypeError, match="^can't build String from 'int'$"):
        s[0] = 1
    d = lists.ilist("9F8DCB2C")
    with pytest.raises(TypeError, match="^can't build DateTime from 'NoneType'$"):
        d.append(None)
    m = lists.ilist("B80952C0", [None])
    assert m[0] is None
    with pytest.raises(TypeError, match="^can't build MailMessage value from 'str'$"):
        m.append("not a message")
    with pytest.raises(TypeError, match="^can't build MailMessage value from 'str'$"):
        m.insert(0, "not a message")
    assert len(m) == 1


@pytest.mark.parametrize("op,expected", [
    (lambda w: w.pop(), ["IList.Pop(0,0)"]),
    (lambda w: w.pop(None), ["IList.Pop(1,0)"]),
    (lambda w: w.pop(-1), ["IList.Pop(1,-1)"]),
    (lambda w: w.index("s2"), ["IList.IndexBy(0,0,0,0)"]),
    (lambda w: w.index("s2", 2), ["IList.IndexBy(1,2,0,0)"]),
    (lambda w: w.index("s2", 2, 5), ["IList.IndexBy(1,2,1,5)"]),
    (lambda w: w.index("s2", -BIG, BIG), ["IList.IndexBy(1,-2147483648,1,2147483647)"]),
    (lambda w: w.insert(BIG, "n"), ["IList.Insert(2147483647)"]),
    (lambda w: w.insert(-BIG, "n"), ["IList.Insert(-2147483648)"]),
    (lambda w: w.__delitem__(slice(1, 5)), ["IList.MpRemoveItems(4,4,-1)"]),
    (lambda w: w.__delitem__(slice(0, 5, 2)), ["IList.MpRemoveItems(4,3,-2)"]),
    (lambda w: w.__delitem__(slice(2, None, -1)), ["IList.MpRemoveItems(2,3,-1)"]),
    (lambda w: w.__delitem__(slice(0, 0)), ["IList.MpRemoveItems(0,0,-1)"]),
    (lambda w: w.__setitem__(slice(0, 2), ["p", "q"]), []),  # a Python list goes item by item
    (lambda w: w.__setitem__(slice(None, None, -1), w), ["IList.MpSetItems(9,10,-1)"]),
    (lambda w: w.sort(reverse=True), ["IList.Sort(1)"]),
    (lambda w: w.__imul__(-5), ["IList.SqInplaceRepeat(-5)"]),
])
def test_positions_reaching_dotnet_from_an_ilist(lists, op, expected):
    w = lists.ilist("CBE911FC", [f"s{i}" for i in range(10)])
    lists.log()
    op(w)
    assert lists.log() == expected


# List<T> deletes a contiguous slice as its lowest index and reserves room before an extension.
@pytest.mark.parametrize("op,expected", [
    (lambda w: w.__delitem__(slice(1, 3)), ["List.MpRemoveItems(1,2,-1)"]),
    (lambda w: w.__delitem__(slice(None, None, 2)), ["List.MpRemoveItems(4,3,-2)"]),
    (lambda w: w.__delitem__(slice(None, None, -2)), ["List.MpRemoveItems(5,3,-2)"]),
    (lambda w: w.__delitem__(slice(4, 1, -1)), ["List.MpRemoveItems(2,3,-1)"]),
    (lambda w: w.__delitem__(slice(0, 0)), ["List.MpRemoveItems(0,0,-1)"]),
    (lambda w: w.extend(["p", "q"]), ["List.EnsureCapacity(2)"]),
    (lambda w: w.extend(()), ["List.EnsureCapacity(0)"]),
    (lambda w: w.extend(iter(["p"])), []),
    (lambda w: w.pop(None), ["List.Pop(1,0)"]),
])
def test_positions_reaching_dotnet_from_a_list(lists, op, expected):
    w = lists.ilist("CBE911FC", [f"s{i}" for i in range(6)], "List")
    lists.log()
    op(w)
    assert lists.log() == expected


def test_list_deletions_on_an_empty_list(lists):
    w = lists.ilist("CBE911FC", [], "List")
    lists.log()
    del w[::3]
    assert lists.log() == ["List.MpRemoveItems(0,0,-3)"]


def test_list_builtins_take_plain_handles(lists, email):
    G = lists.generic
    w = lists.ilist("B80952C0", messages(email, 2), "List")
    t = G._ListWrapper_B80952C0
    assert "List" in str(t._type_of())
    assert t._is_assignable(w) is True
    assert t._is_assignable(lists.ilist("CBE911FC", [], "List")) is False
    cast = t._cast_as(lists.ilist("B80952C0", messages(email, 1)))  # the same .NET List, seen as IList
    assert cast is not None


def test_repetition_beyond_what_dotnet_holds_leaves_the_list(lists, no_handle_leak):
    w = lists.ilist("CBE911FC", ["a", "b", "c"])
    lists.log()
    for n in (2 ** 31, 2 ** 30, BIG):
        with pytest.raises(MemoryError):
            w *= n
    assert lists.log() == []  # refused before .NET was asked
    assert list(w) == ["a", "b", "c"]
    with pytest.raises(MemoryError):
        w * (2 ** 62)
    e = lists.ilist("CBE911FC")
    e *= BIG  # nothing to repeat
    assert list(e) == []


@pytest.mark.parametrize("delegate,call,mode,code,error", [
    # A pending error fails the call whatever the status says; a status without meaning is an error.
    ("SqGetItem", lambda w: w[0], RAISE_AFTER, 0, RuntimeError),
    ("SqGetItem", lambda w: w[0], CODE_AFTER, 1, SystemError),
    ("Pop", lambda w: w.pop(), RAISE_AFTER, 0, RuntimeError),
    ("Pop", lambda w: w.pop(), CODE_AFTER, 3, SystemError),
    ("SqSetItem", lambda w: w.__setitem__(0, "z"), RAISE_AFTER, 0, RuntimeError),
    ("RemoveAt", lambda w: w.__delitem__(0), CODE_AFTER, 5, SystemError),
    ("SqGetItemNoCheck", lambda w: w[0:2], RAISE_AFTER, 0, RuntimeError),
    ("SqGetItemNoCheck", lambda w: w.copy(), RAISE_BEFORE, 0, RuntimeError),
    ("SqSetItemNoChek", lambda w: w.__setitem__(slice(0, 2), ["p", "q"]), RAISE_BEFORE, 0, RuntimeError),
    ("MpSetItems", lambda w: w.__setitem__(slice(None, None, -1), w), RAISE_AFTER, 1, RuntimeError),
    ("SqInplaceConcat", lambda w: w.__iadd__(w), RAISE_AFTER, 1, RuntimeError),
    ("SqLength", lambda w: len(w), RAISE_AFTER, 3, RuntimeError),
    ("SqLength", lambda w: len(w), CODE_AFTER, -1, SystemError),
    ("IndexBy", lambda w: w.index("a"), RAISE_AFTER, 0, RuntimeError),
    ("CountOf", lambda w: w.count("a"), RAISE_AFTER, 1, RuntimeError),
    ("SqContains", lambda w: "a" in w, RAISE_AFTER, 1, RuntimeError),
    ("Sort", lambda w: w.sort(), RAISE_BEFORE, 0, RuntimeError),
    ("Insert", lambda w: w.insert(0, "n"), RAISE_BEFORE, 0, RuntimeError),
])
def test_delegate_faults_fail_the_operation(lists, delegate, call, mode, code, error, no_handle_leak):
    w = lists.ilist("CBE911FC", ["a", "b", "c"])
    lists.arm(delegate, code, mode)
    with pytest.raises(error):
        call(w)
    lists.arm("", 0, 0)


def test_faults_of_class_elements_release_their_handles(lists, email, no_handle_leak):
    w = lists.ilist("B80952C0", messages(email, 3))
    for delegate, call in [("SqGetItem", lambda: w[0]), ("Pop", lambda: w.pop()),
                           ("SqGetItemNoCheck", lambda: w[:])]:
        lists.arm(delegate, 0, RAISE_AFTER)
        with pytest.raises(RuntimeError):
            call()
    del w


def test_builtins_and_validity(lists, email):
    G = lists.generic
    w = lists.ilist("CBE911FC", ["a"])
    t = G._IListWrapper_CBE911FC
    assert "IList" in str(t._type_of())
    assert t._is_assignable(w) is True
    assert t._is_assignable(lists.ilist("9F8DCB2C")) is False
    assert isinstance(w, G._IterableWrapper_CBE911FC) is False  # a mark, not a base
    assert list(iter(w)) == ["a"]


# Lists of an element whose type is not available: a catalogue element not bound yet while there
# is one, and always the test extension's ProbeLater (over a List of the element that lends it its hosts).
UNBOUND = unbound_element(types=("list",))
UNAVAILABLE = ([UNBOUND] if UNBOUND else []) + [LATER]
# What passes each item through the element's converter.
REFUSING = [lambda u: u.append(None), lambda u: u.insert(0, "a"), lambda u: u.remove(None), lambda u: u.count(1),
            lambda u: u.index(None), lambda u: None in u]


@pytest.mark.parametrize("hash,name", UNAVAILABLE)
def test_list_of_an_element_not_bound_yet(lists, test_types, no_handle_leak, hash, name):
    # the list exists, its elements cannot cross
    if hash == LATER[0]:
        u = test_types.wrap("cls", test_types.ProbeLaterList, lists._new(MAIL_MESSAGE.encode(), 0, 0))
    else:
        u = lists.ilist(hash, kind="List")
    assert len(u) == 0
    for op in REFUSING:
        with pytest.raises(TypeError, match=f"^element type '{name}' is not available$"):
            op(u)
    assert len(u) == 0 and list(u) == []


def test_randomised_differential_run(lists, email, no_handle_leak):
    rng = random.Random(20261219)
    pool = ["a", "b", "c", "d", "e", "f", None]
    oracle = ["a", "b", "c"]
    w = lists.ilist("CBE911FC", oracle)

    def index():
        return rng.choice([rng.randint(-8, 8), rng.choice([BIG, -BIG, 2 ** 31, -2 ** 31 - 1])])

    def key():
        return slice(*(rng.choice([None, index()]) for _ in range(2)), rng.choice([None, 1, 2, -1, -2, 3]))

    def same_length_assign(s):
        k = key()
        n = len(range(*k.indices(len(oracle))))
        s[k] = [pool[(i * 7) % len(pool)] for i in range(n)]

    ops = [
        lambda s: s[index()],
        lambda s: s[key()],
        lambda s: s.__setitem__(index(), rng.choice(pool)),
        lambda s: s.__delitem__(index()),
        lambda s: s.__delitem__(key()),
        same_length_assign,
        lambda s: s.insert(index(), rng.choice(pool)),
        lambda s: s.pop(*rng.choice([(), (index(),)])),
        lambda s: s.append(rng.choice(pool)),
        lambda s: s.extend(rng.sample(pool, 2)),
        lambda s: s.count(rng.choice(pool)),
        lambda s: s.index(rng.choice(pool), *rng.choice([(), (index(),), (index(), index())])),
        lambda s: s.reverse(),
        lambda s: s + ["z"],
        lambda s: s * rng.randint(-1, 2),
        lambda s: rng.choice(pool) in s,
        lambda s: s.remove(rng.choice(pool)),
        lambda s: s.__imul__(rng.choice([0, 1, 2])) if len(s) < 20 else s,
    ]
    for step in range(3000):
        op = rng.choice(ops)
        state = rng.getstate()
        outcomes = []
        for target in (oracle, w):
            rng.setstate(state)
            try:
                result = op(target)
                outcomes.append(("self",) if result is target else ("ok", normal(result)))
            except (IndexError, ValueError) as e:
                outcomes.append((type(e).__name__,))
        assert outcomes[0] == outcomes[1], step
        assert list(w) == oracle, step
        if len(oracle) > 40:
            del oracle[20:]
            del w[20:]


# ---- ICollection wrappers ---------------------------------------------------------------------------

def addresses(email, n):
    return [email.MailAddress(f"u{i}@example.com") for i in range(n)]


COLLECTION_KINDS = {
    "MailAddress": ("2DA0B2FA", lambda email: addresses(email, 7)),
    "Int64": ("E7C32114", lambda email: [5, -2 ** 40, 2 ** 62, 0, 7, 9, -1]),
}

# What a collection offers: counting, membership, adding, removing and whole-collection arithmetic.
COLLECTION_OPERATIONS = [
    ("len", lambda s, x, y: (len(s), getattr(s, "length", len(s)))),
    ("iterate", lambda s, x, y: list(iter(s))),
    ("contains", lambda s, x, y: (s[0] in s if isinstance(s, list) else next(iter(s)) in s, x in s)),
    ("append", lambda s, x, y: (s.append(x), s.append(y))),
    ("remove", lambda s, x, y: s.remove(list(s)[2])),
    ("clear", lambda s, x, y: s.clear()),
    ("extend", lambda s, x, y: (s.extend([x, y]), s.extend(iter([x])), s.extend(()))),
    ("extend by itself", lambda s, x, y: s.extend(s)),
    ("count", lambda s, x, y: (s.count(list(s)[1]), s.count(x))),
    ("copy", lambda s, x, y: s.copy()),
    ("concat", lambda s, x, y: (s + [x], s + [], s + list(s))),
    ("repeat", lambda s, x, y: (s * 3, s * 0, s * -2, 2 * s)),
    ("in-place concat", lambda s, x, y: _iadd(s, [x, y])),
    ("in-place repeat", lambda s, x, y: _imul(s, 2)),
    ("in-place repeat by zero", lambda s, x, y: _imul(s, 0)),
]


@pytest.mark.parametrize("kind", COLLECTION_KINDS)
@pytest.mark.parametrize("name,op", COLLECTION_OPERATIONS, ids=[o[0] for o in COLLECTION_OPERATIONS])
def test_collection_operations_match_a_python_list(lists, email, kind, name, op, no_handle_leak):
    hash, make = COLLECTION_KINDS[kind]
    items = make(email)
    oracle, x, y = items[:5], items[5], items[6]
    w = lists.icol(hash, oracle)
    assert normal(op(w, x, y)) == normal(op(oracle, x, y))
    assert list(w) == oracle
    assert lists.net_count(w) == len(oracle)


def test_collection_has_no_item_access_and_converts_its_elements(lists, email, no_handle_leak):
    w = lists.icol("E7C32114", [1, 2])
    with pytest.raises(TypeError):
        w[0]
    with pytest.raises(OverflowError):
        w.append(2 ** 63)
    with pytest.raises(ValueError, match="^list.remove\\(x\\): x not in list$"):
        w.remove(3)
    with pytest.raises(ValueError, match="^argument must be iterable or sequence$"):
        w + 5
    lists.log()
    for n in (2 ** 31, 2 ** 30):
        with pytest.raises(MemoryError):
            w *= n
    assert lists.log() == [] and list(w) == [1, 2]
    a = lists.icol("2DA0B2FA", addresses(email, 1))
    with pytest.raises(TypeError, match="^can't build MailAddress value from 'int'$"):
        a.append(3)
    assert "ICollection" in str(type(a)._type_of())
    assert type(a)._is_assignable(a) is True


@pytest.mark.parametrize("delegate,call,mode,code,error", [
    ("SqLength", lambda w: w.copy(), RAISE_AFTER, 2, RuntimeError),
    ("SqLength", lambda w: len(w), CODE_AFTER, -7, SystemError),  # a negative count is never a size
    ("Add", lambda w: w.append(1), RAISE_AFTER, 0, RuntimeError),
    ("Remove", lambda w: w.remove(1), RAISE_AFTER, 1, RuntimeError),
    ("SqContains", lambda w: 1 in w, RAISE_AFTER, 1, RuntimeError),
    ("CountOf", lambda w: w.count(1), RAISE_AFTER, 1, RuntimeError),
    ("SqInplaceRepeat", lambda w: w.__imul__(2), RAISE_BEFORE, 0, RuntimeError),
    ("SqInplaceConcat", lambda w: w.__iadd__(w), RAISE_AFTER, 1, RuntimeError),
    ("Clear", lambda w: w.clear(), RAISE_BEFORE, 0, RuntimeError),
])
def test_collection_delegate_faults_fail_the_operation(lists, delegate, call, mode, code, error, no_handle_leak):
    w = lists.icol("E7C32114", [1, 2, 3])
    lists.arm(delegate, code, mode)
    with pytest.raises(error):
        call(w)
    lists.arm("", 0, 0)


# ---- arrays -----------------------------------------------------------------------------------------

ARRAY_KINDS = {
    "str": ("CBE911FC", ["e", "a", "d", "b", "c", "x", "y"]),
    "bytes": ("292EBAD0", [b"e", b"", b"d\x00", b"b", b"c", b"x", b"y"]),
}

# The operations of a fixed-length list: nothing here changes the length.
ARRAY_OPERATIONS = [o for o in OPERATIONS if o[0] in {
    "len", "item", "slices", "set item", "set slice", "set extended slice", "set slice from itself reversed",
    "set slice from a tuple of itself", "index", "count", "contains", "reverse", "concat", "repeat", "copy"}]


def array_items(w):
    """The items as Python compares them (byte arrays arrive as bytes-like objects)."""
    return [bytes(i) if isinstance(i, (bytes, bytearray)) else i for i in w]


@pytest.mark.parametrize("kind", ARRAY_KINDS)
@pytest.mark.parametrize("name,op", ARRAY_OPERATIONS, ids=[o[0] for o in ARRAY_OPERATIONS])
def test_array_operations_match_a_python_list(lists, kind, name, op, no_handle_leak):
    hash, items = ARRAY_KINDS[kind]
    oracle, x, y = list(items[:5]), items[5], items[6]
    w = lists.array(hash, oracle)
    expected, got = op(oracle, x, y), op(w, x, y)
    norm = lambda v: [norm(i) for i in v] if isinstance(v, (list, tuple)) else bytes(v) if isinstance(v, bytearray) else v
    assert norm(got) == norm(expected)
    assert array_items(w) == oracle


@pytest.mark.parametrize("kind", ARRAY_KINDS)
def test_arrays_keep_their_length(lists, kind, no_handle_leak):
    hash, items = ARRAY_KINDS[kind]
    w = lists.array(hash, items[:3])
    for call in (lambda: w.__delitem__(0), lambda: w.__delitem__(slice(0, 2)), lambda: w.__delitem__(slice(0, 0))):
        with pytest.raises(ValueError, match="^elements removing not supported$"):
            call()
    with pytest.raises(ValueError, match="^attempt to assign sequence of size 2 to extended slice of size 3$"):
        w[:] = items[:2]
    for name in ("append", "insert", "pop", "extend", "remove", "clear"):
        assert not hasattr(w, name)
    a = w
    a += [items[4]]  # no in-place slot: the name is bound to a new list, the array stays
    assert type(a) is list and array_items(a) == items[:3] + [items[4]]
    assert array_items(w) == items[:3]
    with pytest.raises(IndexError, match="^list index out of range$"):
        w[BIG]
    assert isinstance(w, lists.interop._ArrayWrapper)


def test_array_element_conversion(lists, no_handle_leak):
    b = lists.array("292EBAD0", [b"a", None, b"c"])
    assert array_items(b) == [b"a", None, b"c"]
    b[1] = bytearray(b"zz")  # any buffer, copied for the call
    b[2] = memoryview(b"\x00\x01")
    assert array_items(b) == [b"a", b"zz", b"\x00\x01"]
    b.sort()
    assert array_items(b) == sorted([b"a", b"zz", b"\x00\x01"])
    with pytest.raises(TypeError, match="^can't build byte\\[\\] from 'str'$"):
        b[0] = "text"
    s = lists.array("CBE911FC", ["a"])
    with pytest.raises(TypeError, match="^can't build String from 'bytes'$"):
        s[0] = b"a"
    assert "String[]" in str(type(s)._type_of())
    assert type(s)._is_assignable(s) is True
    assert type(s)._is_assignable(lists.ilist("CBE911FC")) is False


# ---- the read-only string collection -----------------------------------------------------------------

READ_ONLY_OPERATIONS = [o for o in OPERATIONS if o[0] in {
    "len", "item", "slices", "index", "count", "contains", "concat", "repeat", "copy"}]


@pytest.fixture
def read_only(lists, dotnet):
    over = dotnet.fn(OWNER, "ReadOnlyOver", V, V)

    def make(items):
        source = lists.ilist("CBE911FC", items)
        return lists.types.wrap("cls", lists.generic._ReadOnlyColWrapper_CBE911FC, over(lists.types.handle_of(source)))
    return make


@pytest.mark.parametrize("name,op", READ_ONLY_OPERATIONS, ids=[o[0] for o in READ_ONLY_OPERATIONS])
def test_read_only_collection_reads_as_a_python_list(read_only, name, op, no_handle_leak):
    items = ["e", "a", "d", "b", "c"]
    r = read_only(items)
    oracle = list(items)
    assert normal(op(r, "x", "y")) == normal(op(oracle, "x", "y"))
    assert list(r) == items


def test_read_only_collection_refuses_changes_through_dotnet(read_only, no_handle_leak):
    r = read_only(["b", "a", "c"])
    changes = [
        lambda: r.__setitem__(0, "z"), lambda: r.__delitem__(0), lambda: r.__setitem__(slice(0, 2), ["p", "q"]),
        lambda: r.__delitem__(slice(0, 2)), lambda: r.insert(0, "n"), lambda: r.pop(), lambda: r.extend(["n"]),
        lambda: r.sort(), lambda: r.reverse(), lambda: r.__iadd__(["n"]), lambda: r.__imul__(0),
        lambda: r.append("n"), lambda: r.remove("a"), lambda: r.clear(),
    ]
    for change in changes:
        with pytest.raises(RuntimeError, match="NotSupported"):
            change()
    assert list(r) == ["b", "a", "c"]
    with pytest.raises(IndexError, match="^list index out of range$"):
        r[3]
    assert "ReadOnlyCollection" in str(type(r)._type_of())
    assert type(r)._is_assignable(r) is True


# ---- generated names ---------------------------------------------------------------------------------

def test_generated_names_and_binding_order(tmp_path):
    import sys
    from pathlib import Path
    root = Path(__file__).resolve().parent.parent
    sys.path.insert(0, str(root / "tools" / "bindgen"))
    import gen_generic
    out = tmp_path / "out"
    gen_generic.write_outputs(gen_generic.load(root / "bindings"), out, out / "cs")
    names = (out / "generic" / "pygn_names.h").read_text()
    for name in ["Py_ssize_t wrpPygn_bltp_2DA0B2FA_icol_sq_length(PyObject* self) noexcept;",
                 "PyObject* wrpPygn_bltp_2DA0B2FA_ilist_sq_item(PyObject* self, Py_ssize_t i) noexcept;",
                 "PyObject* wrpPygn_bltp_C3139974_ilist_mp_subscript(PyObject* self, PyObject* key) noexcept;",
                 "int wrpPygn_bltp_9F8DCB2C_ilist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) noexcept;",
                 "PyObject* wrpPygn_bltp_CBE911FC_ilist_sort(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;",
                 "bool wrpPygn_bltp_843649AD_ilist_is_not_valid(std::string& message);",
                 "bool wrpPygn_bltp_E7C32114_icol_is_not_valid(std::string& message);",
                 "int wrpPygn_conv_py_to_clr_ilist_843649AD(PyObject* object, VariantArg* out) noexcept;",
                 "int wrpPygn_conv_py_to_clr_list_CBE911FC(PyObject* object, VariantArg* out) noexcept;",
                 "int wrpPygn_conv_py_to_clr_array_292EBAD0(PyObject* object, VariantArg* out) noexcept;"]:
        assert name in names
    # the tags whose own type alone uses their operations, and the one without list operations
    for absent in ["wrpPygn_bltp_F372CE9B_ilist_pop", "wrpPygn_bltp_E7C32114_icol_sq", "wrpPygn_bltp_843649AD_ilist_pop"]:
        assert absent not in names
    assert names.count("_ilist_sq_item(") == 48 and names.count("_icol_sq_length(") == 51
    cs = (out / "cs" / "GenericInterop.g.cs").read_text()
    counts = {"SiApiCntList_": 52, "SiApiCntCollection_": 53, "SiApiList_": 16, "SiApiArray_": 33,
              "SiApiReadOnlyCollection_": 1}
    for cls, n in counts.items():
        assert cs.count(f"public static unsafe class {cls}") == n

    def delegates(cls):
        body = cs.split(f"class {cls}\n")[1].split("\n    }")[0]
        return [line.split("(")[0].split()[-1] for line in body.splitlines() if "UnmanagedCallersOnly" in line]
    listed = ["SqGetItem", "SqGetItemNoCheck", "SqSetItem", "SqSetItemNoChek", "Insert", "RemoveAt", "Pop",
              "SqInplaceConcat", "SqInplaceRepeat", "MpSetItems", "MpRemoveItems", "Reverse", "Sort", "IndexBy", "CountOf"]
    builtins = ["btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"]
    assert delegates("SiApiCntList_C3139974") == listed
    assert delegates("SiApiCntList_9F8DCB2C") == listed + builtins
    assert delegates("SiApiCntList_E83D3B68") == listed + ["btp_IsAssignable"]
    assert delegates("SiApiCntList_843649AD") == ["btp_IsAssignable"]
    assert len(delegates("SiApiList_B80952C0")) == 26 and delegates("SiApiList_B80952C0")[20] == "EnsureCapacity"
    assert delegates("SiApiReadOnlyCollection_CBE911FC")[:6] == ["SqLength", "SqContains", "SqGetItem",
                                                                "SqGetItemNoCheck", "IndexBy", "CountOf"]


@pytest.mark.parametrize("make,type_name", [
    (lambda lists: lists.ilist("CBE911FC", ["a"]), "_IListWrapper_CBE911FC"),
    (lambda lists: lists.ilist("CBE911FC", ["a"], "List"), "_ListWrapper_CBE911FC"),
    (lambda lists: lists.icol("2DA0B2FA"), "_IColWrapper_2DA0B2FA"),
    (lambda lists: lists.array("CBE911FC", ["a"]), "_ArrayWrapper_CBE911FC"),
])
def test_a_failed_assignability_question_is_no_answer(lists, make, type_name, no_handle_leak):
    w = make(lists)
    t = getattr(lists.generic, type_name)
    lists.arm("btp_IsAssignable", 1, RAISE_AFTER)
    with pytest.raises(RuntimeError, match="injected fault in btp_IsAssignable"):
        t._is_assignable(w)
    lists.arm("btp_TypeOf", 1, RAISE_AFTER)
    with pytest.raises(RuntimeError, match="injected fault in btp_TypeOf"):
        t._type_of()
    lists.arm("", 0, 0)
