"""The list protocol of the list-like interop wrappers, checked against a plain Python list.

One table of operations runs on a Python list and on each wrapper kind (a list over an ArrayList
and over a List<object>, an array list, a collection base; the rows that keep the length also on
an array). Where the wrappers differ from a list on purpose, the row says how:

- a slice assignment never changes the length: any size mismatch is a ValueError, also for step 1;
  it takes sequences only (not iterators or generators), with its own TypeError;
- item assignment and deletion out of range say "list index out of range" (the list says
  "list assignment index out of range");
- concatenation takes any iterable or sequence (the list takes lists only), and refuses others
  with ValueError "argument must be iterable or sequence", as extension does;
- index() of an absent value says "value is not in list"; its bounds, like insert()'s position,
  are index-sized integers (the list clamps any int);
- pop(None) removes the first item; pop's argument errors have their own wording;
- sort() takes its arguments by position too, and refuses a key.
"""
import gc
import operator

import pytest

from interop_probes import (ARRAY_LIST, COLLECTION_BASE, ENUMERABLE, GENERIC_LIST, INT_ARRAY, OBJECT_ARRAY,
                            Interop)

pytestmark = pytest.mark.usefixtures("no_handle_leak")

START = [3, "a", 7, 3, "b", 1, "c", 3, 9, "d"]
INTS = [5, -2, 9, 0, 5, 13, -7, 2]
STRS = ["pear", "Apple", "fig", "apple", "Banana", "kiwi"]
BIG = 2**32  # narrowed to 32 bits it would read as 0

NOT_IN_LIST = (ValueError, "value is not in list")
OUT_OF_RANGE = (IndexError, "list index out of range")
NOT_ITERABLE = (ValueError, "argument must be iterable or sequence")


def row(code, differs=None, start=START, fixed=False):
    """differs: the (type, message) the wrappers raise, or code a Python list runs to match them."""
    return pytest.param(code, differs, start, fixed, id=code if start is START else f"{code} on {start!r:.20}")


def fixed(code, differs=None, start=START):
    """A row that keeps the length, so it also runs on an array."""
    return row(code, differs, start, fixed=True)


CASES = [
    # item and slice reads
    fixed("l[0]"), fixed("l[-1]"), fixed("l[9]"), fixed("l[-10]"), fixed("l[10]"), fixed("l[-11]"),
    fixed("l[True]"), fixed("l['a']"), fixed("l[1.5]"),
    fixed("l[2:5]"), fixed("l[::2]"), fixed("l[::-1]"), fixed("l[-3:]"), fixed("l[8:2:-2]"), fixed("l[5:2]"),
    fixed("l[100:]"), fixed("l[::-3]"), fixed("l[1:-1:3]"), fixed("l[-100:100]"), fixed("l[::0]"),
    fixed("l['a':]"), fixed("l[2**63:]"), fixed("l[:-2**63]"), fixed("l[::2**40]"), fixed("l[::-2**40]"),
    fixed("l[BIG]"), fixed("l[-BIG - 1]"), fixed("l[BIG + 1]"),
    # queries
    fixed("len(l)"), fixed("3 in l"), fixed("'q' in l"), fixed("None in l"), fixed("l.count(3)"),
    fixed("l.count('q')"), fixed("l.index(3)"), fixed("l.index(3, 1)"), fixed("l.index(3, 1, 4)"),
    fixed("l.index(3, -3)"), fixed("l.index(3, -100, 100)"), fixed("l.index(3, 4, 7)", NOT_IN_LIST),
    fixed("l.index('q')", NOT_IN_LIST), fixed("l.index(3, 8, 2)", NOT_IN_LIST),
    fixed("l.index(3, BIG)", NOT_IN_LIST), fixed("l.index(3, 0, BIG)"), fixed("l.index(3, -BIG + 1)"),
    fixed("l.index('d', 1, -BIG + 5)", NOT_IN_LIST), fixed("l[2**70]"),
    fixed("l.index(3, 2**70)", (OverflowError, "Python int too large to convert to C ssize_t")),
    # new lists
    fixed("l.copy()"), fixed("l * 2"), fixed("l * 0"), fixed("l * -3"), fixed("2 * l"), fixed("l * 2**62"),
    fixed("l * 2**70"), fixed("l + [1, 'z']"), fixed("l + (1,)", "l + [1]"), fixed("l + l"),
    fixed("l + 'ab'", "l + list('ab')"), fixed("l + iter([1, 2])", "l + [1, 2]"), fixed("l + {1: 2}", "l + [1]"),
    fixed("l + 5", NOT_ITERABLE),
    # item and slice assignment
    fixed("l[2] = 'x'"), fixed("l[-1] = 'x'"), fixed("l[10] = 'x'", OUT_OF_RANGE), fixed("l[-11] = 'x'", OUT_OF_RANGE),
    fixed("l[BIG] = 'x'", OUT_OF_RANGE), fixed("l['a'] = 1"),
    fixed("l[2:5] = ['x', 'y', 'z']"), fixed("l[::3] = ('w', 'x', 'y', 'z')"), fixed("l[::-2] = range(5)"),
    fixed("l[2:4] = 'xy'"), fixed("l[5:2] = []"), fixed("l[::2] = ['x']"), fixed("l[::2**40] = ['x']"),
    fixed("l[1:3] = ['x']", (ValueError, "attempt to assign sequence of size 1 to extended slice of size 2")),
    fixed("l[:] = []", (ValueError, "attempt to assign sequence of size 0 to extended slice of size 10")),
    fixed("l[::2] = (c for c in 'abcde')", (TypeError, "must assign iterable to extended slice")),
    fixed("l[1:3] = 5", (TypeError, "must assign iterable to extended slice")),
    fixed("l[:] = l"), fixed("l[::-1] = l"), fixed("l[1::2] = l[::2]"),
    # order
    fixed("l.reverse()"), fixed("l.sort()", start=INTS), fixed("l.sort(reverse=True)", start=INTS),
    fixed("l.sort(key=None)", start=INTS), fixed("l.sort(key=None, reverse=True)", start=INTS),
    fixed("l.sort()", start=STRS), fixed("l.sort(reverse=True)", start=STRS),
    fixed("l.sort(None, True)", "l.sort(reverse=True)", start=INTS),
    fixed("l.sort(key=abs)", (ValueError, "custom sorting key is not supported"), start=INTS),
    # deletion
    row("del l[3]"), row("del l[-1]"), row("del l[10]", OUT_OF_RANGE), row("del l[BIG]", OUT_OF_RANGE),
    row("del l[2:5]"), row("del l[::2]"), row("del l[::-3]"), row("del l[1:6:2]"), row("del l[5:2]"),
    row("del l[:]"), row("del l[-3:]"), row("del l[8:1:-3]"), row("del l[::-1]"), row("del l[::2**40]"),
    row("del l[::-2**40]"), row("del l['a']"),
    # growth
    row("l.append('z')"), row("l.append(None)"), row("l.insert(0, 'x')"), row("l.insert(-1, 'x')"),
    row("l.insert(3, 'x')"), row("l.insert(100, 'x')"), row("l.insert(-100, 'x')"), row("l.insert(BIG, 'x')"),
    row("l.insert(-BIG + 1, 'x')"), row("l.insert(2**70, 'x')", (OverflowError, "Python int too large to convert to C ssize_t")),
    row("l.pop(2**70)", (OverflowError, "cannot fit 'int' into an index-sized integer")),
    row("l.extend([1, 'z'])"), row("l.extend(('y',))"), row("l.extend(range(3))"), row("l.extend(iter('ab'))"),
    row("l.extend('ab')"), row("l.extend({'k': 1})"), row("l.extend(l)"), row("l.extend(5)", NOT_ITERABLE),
    row("l += [1, 2]"), row("l += l"), row("l += iter([4])"), row("l *= 2"), row("l *= 0"), row("l *= -1"),
    row("l *= 2**61"),
    # removal
    row("l.pop()"), row("l.pop(0)"), row("l.pop(-1)"), row("l.pop(3)"), row("l.pop(10)"), row("l.pop(-11)"),
    row("l.pop(BIG)"), row("l.pop(-BIG)"), row("l.pop(None)", "l.pop(0)"),
    row("l.pop(1, 2)", (TypeError, "pop() takes at most 1 argument (2 given)")),
    row("l.pop('x')", (TypeError, "argument should be integer or None, not 'str'")),
    row("l.remove(3)"), row("l.remove('q')"), row("l.clear()"),
    # an empty list
    row("l.pop()", start=[]), row("l.pop(0)", start=[]), row("l.pop(BIG)", start=[]), row("l[0]", start=[]),
    row("l[::-1]", start=[]), row("l * 3", start=[]), row("del l[:]", start=[]), row("l.sort()", start=[]),
    row("l.index(1)", NOT_IN_LIST, start=[]), row("l *= 2**31", start=[]), row("l.insert(-5, 1)", start=[]),
]


def run(code, l):
    """What code gives on l: ("value", v) or ("raises", type, text), the contents after, and
    whether the name l was rebound to another object."""
    ns = {"l": l, "BIG": BIG}
    try:
        try:
            compiled, is_expression = compile(code, "<case>", "eval"), True
        except SyntaxError:
            compiled, is_expression = compile(code, "<case>", "exec"), False
        value = eval(compiled, ns)
        result = ("value", "self" if value is l else value, type(value).__name__) if is_expression else ("done",)
    except Exception as e:
        result = ("raises", type(e), str(e))
    after = ns["l"]
    return result, list(after), after is not l


def expected(code, differs, start):
    if isinstance(differs, str):
        return run(differs, list(start))
    result, after, rebound = run(code, list(start))
    if differs is not None:
        return ("raises",) + differs, list(start), False
    return result, after, rebound


@pytest.fixture(scope="module")
def interop(dotnet, email):
    return Interop(dotnet, email)


def collection_base(interop, items):
    return interop.types._ColBaseWrapper._cast_to(interop.ilist(items, kind=COLLECTION_BASE))[1]


WRAPPERS = {
    "list": lambda x, items: x.ilist(items),
    "generic list": lambda x, items: x.ilist(items, kind=GENERIC_LIST),
    "array list": lambda x, items: x.arrlist(items),
    "collection base": collection_base,
}


@pytest.mark.parametrize("code,differs,start,fixed_length", CASES)
def test_list_protocol_against_a_python_list(interop, code, differs, start, fixed_length):
    want = expected(code, differs, start)
    makers = dict(WRAPPERS, array=lambda x, items: x.array(items)) if fixed_length else WRAPPERS
    for kind, make in makers.items():
        wrapper = make(interop, start)
        assert run(code, wrapper) == want, kind
        assert len(wrapper) == wrapper.length == len(list(wrapper)), kind


# ---- what reaches .NET -----------------------------------------------------------------------------

DELETIONS = [
    # code on range(10), (highest index, count, step) for a list, (start, count, step) for an array list
    ("del l[2:5]", (4, 3, -1), (2, 3, -1)),
    ("del l[::-1]", (9, 10, -1), (0, 10, -1)),
    ("del l[1:6:2]", (5, 3, -2), (5, 3, -2)),
    ("del l[::-3]", (9, 4, -3), (9, 4, -3)),
    ("del l[5:2]", (4, 0, -1), (5, 0, -1)),
    ("del l[-20::-1]", (0, 0, -1), (0, 0, -1)),
    ("del l[:]", (9, 10, -1), (0, 10, -1)),
    ("del l[::2**40]", (0, 1, -(2**31 - 1)), (0, 1, -(2**31 - 1))),
]


@pytest.mark.parametrize("code,list_triple,arrlist_triple", DELETIONS, ids=[d[0] for d in DELETIONS])
def test_slice_deletion_reaches_dotnet_as_one_range(interop, code, list_triple, arrlist_triple):
    for wrapper, triple in ((interop.ilist(range(10)), list_triple), (interop.arrlist(range(10)), arrlist_triple),
                            (collection_base(interop, range(10)), list_triple)):
        interop.log()
        exec(code, {"l": wrapper})
        assert interop.log() == ["MpRemoveItems(%d,%d,%d)" % triple]


NARROWING = [
    # code on range(10), what reaches .NET: a position or bound clamped as Python clamps it
    ("l.insert(BIG, 'x')", "Insert(2147483647)"),
    ("l.insert(-BIG, 'x')", "Insert(-2147483648)"),
    ("l.index(3, BIG)", "IndexBy(1,2147483647,0,0)"),
    ("l.index(3, -BIG, BIG)", "IndexBy(1,-2147483648,1,2147483647)"),
    ("l.pop()", "Pop(0,0)"),
    ("l.pop(None)", "Pop(1,0)"),
    ("l.pop(-2)", "Pop(1,-2)"),
    ("l *= -BIG", "SqInplaceRepeat(-2147483648)"),
    ("l.sort(None, True)", "Sort(1)"),
]


@pytest.mark.parametrize("code,call", NARROWING, ids=[n[0] for n in NARROWING])
def test_values_beyond_32_bits_are_clamped_not_wrapped(interop, code, call):
    l = interop.ilist(range(10))
    interop.log()
    try:
        exec(code, {"l": l, "BIG": BIG})
    except ValueError:
        pass  # the index look-ups that find nothing
    assert interop.log() == [call]


def test_repetition_in_place_beyond_32_bits(interop):
    for wrapper in (interop.ilist([1, 2]), interop.arrlist([1, 2])):
        interop.log()
        with pytest.raises(MemoryError):
            wrapper *= 2**31  # narrowed it would be a negative count, which empties the list
        assert list(wrapper) == [1, 2] and interop.log() == []
    empty = interop.ilist([])
    empty *= 2**31
    assert list(empty) == []


def test_repetition_holds_each_item_once_per_copy(interop):
    l = interop.ilist(["x" * 3, "y" * 3])
    r = l * 3
    assert r == ["xxx", "yyy"] * 3
    assert r[0] is r[2] is r[4] and r[1] is r[3] is r[5]
    assert l[0] is not l[0]  # every read makes a new object: the identity above is one read


def test_extension_takes_a_dotnet_collection_whole_when_dotnet_can(interop):
    l = interop.ilist([1])
    interop.log()
    l.extend(interop.ilist([2, 3]))
    assert list(l) == [1, 2, 3] and interop.log() == ["SqInplaceConcat"]
    # An enumerable that is no collection is declined and added item by item.
    enumerable = interop.cast("_IterableWrapper", ENUMERABLE, ["x", "y"])
    interop.log()
    l += enumerable
    assert list(l) == [1, 2, 3, "x", "y"] and interop.log() == ["SqInplaceConcat", "Add", "Add"]


def test_slice_assignment_takes_a_dotnet_array_whole_when_dotnet_can(interop):
    l = interop.ilist(range(5))
    interop.log()
    l[::2] = interop.array(["a", "b", "c"])
    assert list(l) == ["a", 1, "b", 3, "c"] and interop.log() == ["MpSetItems(0,3,2)"]
    # Another .NET list is declined: read whole first, then stored item by item.
    l[1:3] = interop.ilist(["x", "y"])
    assert list(l) == ["a", "x", "y", 3, "c"] and interop.log() == ["MpSetItems(1,2,1)"]


# ---- array lists ----------------------------------------------------------------------------------


class Sized:
    """A sequence that claims more items than a .NET list can hold."""

    def __len__(self):
        return 2**40

    def __getitem__(self, i):
        if i < 3:
            return i
        raise IndexError(i)


def test_array_list_announces_the_items_of_an_extension(interop):
    al = interop.arrlist(["a"])
    interop.log()
    al.extend((1, 2, 3))
    assert interop.log() == ["EnsureCapacity(3)", "Add", "Add", "Add"]
    al += range(2)
    assert interop.log() == ["EnsureCapacity(2)", "Add", "Add"]
    al.extend(iter(range(3)))
    assert interop.log() == ["Add", "Add", "Add"]
    al.extend([])
    assert interop.log() == ["EnsureCapacity(0)"]
    with pytest.raises(MemoryError):
        al.extend(Sized())  # the count cannot reach .NET as a 32-bit capacity
    assert interop.log() == [] and list(al) == ["a", 1, 2, 3, 0, 1, 0, 1, 2]


def test_array_list_extension_that_fails_keeps_what_it_added(interop):
    al = interop.arrlist()
    with pytest.raises(TypeError, match="^unknown variant type$"):
        al.extend([1, object(), 2])
    assert list(al) == [1]


# ---- arrays -----------------------------------------------------------------------------------------


def test_array_has_a_fixed_length(interop):
    a = interop.array([1, 2, 3])
    for code in ("del a[0]", "del a[::2]", "del a[5]", "del a[BIG]"):
        with pytest.raises(ValueError, match="^elements removing not supported$"):
            exec(code, {"a": a, "BIG": BIG})
    with pytest.raises(TypeError, match="^list indices must be integers or slices, not str$"):
        del a["x"]  # the key is checked first
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        del a[::0]
    for name in ("append", "insert", "extend", "remove", "pop", "clear"):
        assert not hasattr(a, name)
    original = a
    a += [4]
    a *= 2
    assert type(a) is list and a == [1, 2, 3, 4] * 2
    assert list(original) == [1, 2, 3]


def test_array_assignment_keeps_the_array_type(interop):
    a = interop.array([5, 6, 7], kind=INT_ARRAY)
    a[1:3] = [8, 9]
    a[0] = 1
    a.sort(reverse=True)
    assert list(a) == [9, 8, 1]
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.InvalidCastException\): "):
        a[0] = "x"
    interop.log()
    a[::-1] = a  # .NET takes its own array whole, from a snapshot
    assert list(a) == [1, 8, 9] and interop.log() == ["MpSetItems(2,3,-1)"]


# ---- items of every kind ---------------------------------------------------------------------------


def test_nested_collections_come_back_as_interop_wrappers(interop):
    types = interop.types
    l = interop.ilist()
    inner = interop.arrlist([1])
    l.append([1, [2, "x"]])
    l.append((3, None))
    l.append(inner)
    nested, pair, same = l[0], l[1], l[2]
    assert type(nested) is types._ArrListWrapper and type(nested[1]) is types._ArrListWrapper
    assert list(nested[1]) == [2, "x"] and nested[0] == 1
    assert type(pair) is types._ArrayWrapper and list(pair) == [3, None]
    inner.append(2)  # the list holds the .NET object itself
    assert list(same) == [1, 2]


def test_iteration_sees_dotnet_modifications_as_errors(interop):
    l = interop.ilist([1, 2])
    it = iter(l)
    assert next(it) == 1
    l.append(3)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.InvalidOperationException\): Collection was modified"):
        next(it)


# ---- slice helpers -------------------------------------------------------------------------------

SLICES = [slice(None), slice(2, 5), slice(-3, None), slice(None, None, -1), slice(8, 2, -2), slice(5, 2),
          slice(-100, 100), slice(100, -100, -3), slice(2**70, -2**70, -1), slice(-2**70, 2**70, 2**70),
          slice(None, None, -2**63), slice(True, None, 2), slice(0, 0)]


@pytest.mark.parametrize("length", [0, 1, 10])
@pytest.mark.parametrize("s", SLICES, ids=repr)
def test_slice_helpers_follow_cpython(test_types, s, length):
    start, stop, step = s.indices(length)
    clamped = max(-(2**63 - 1), min(step, 2**63 - 1))  # the index-sized step of CPython's unpacking
    assert test_types.slice_indices(s, length) == (start, stop, clamped, len(range(start, stop, step)))


@pytest.mark.parametrize("s,error,text", [
    (slice(None, None, 0), ValueError, "slice step cannot be zero"),
    (slice("a", None), TypeError, "slice indices must be integers or None or have an __index__ method"),
    (slice(None, None, 1.0), TypeError, "slice indices must be integers or None or have an __index__ method"),
])
def test_slice_helpers_refuse_what_cpython_refuses(test_types, s, error, text):
    with pytest.raises(error, match="^" + text + "$"):
        test_types.slice_indices(s, 3)

