"""The iterator, ucol, olist and oseq callbacks that .NET calls on Python objects."""
import ctypes
import sys

import pytest

from conftest import own

P, I, L = ctypes.py_object, ctypes.c_int, ctypes.c_int64

# Entry positions in their sub-tables.
LIST_LENGTH, LIST_LONGLENGTH, REMOVE_AT, CLEAR, SEQ_LENGTH, SEQ_LONGLENGTH, GET_ENUMERATOR, OBJ_LENGTH = range(8)
GET_ITEM, SET_ITEM, ADD, INSERT, REMOVE, CONTAINS, INDEX_OF = range(7)
SEQ_GET_ITEM, SEQ_CONTAINS, SEQ_INDEX_OF = range(3)


@pytest.fixture
def cb(dotnet):
    class Callbacks:

        @staticmethod
        def error():
            return dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.CollectionProbes"), "LastError", P)()

        @staticmethod
        def kind():
            return dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.CollectionProbes"), "LastKind", I)()

        @staticmethod
        def call(name, restype, *argtypes):
            return dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.CollectionProbes"), name, restype, *argtypes)

    return Callbacks


def error_type(cb):
    e = cb.error()
    return None if e is None else e.split(":")[0]


def test_iterator_next(cb):
    nxt = cb.call("IterNext", L, P)
    it = iter(["a", 2])
    assert (nxt(it), cb.kind()) == (0, 3)
    assert (nxt(it), cb.kind()) == (0, 6)
    assert (nxt(it), cb.error()) == (1, None)   # the end, no error

    def failing():
        yield 1
        raise ValueError("iteration failed")
    it = failing()
    assert nxt(it) == 0
    assert (nxt(it), error_type(cb)) == (2, "ValueError")
    assert (nxt(iter([object()])), error_type(cb)) == (2, "TypeError")  # refused item


UCOL_CASES = [
    (LIST_LENGTH, [1, 2, 3], 0, 3, None),
    (LIST_LONGLENGTH, [], 0, 0, None),
    (LIST_LENGTH, (1,), 0, -1, "SystemError"),
    (SEQ_LENGTH, (1, 2), 0, 2, None),
    (SEQ_LONGLENGTH, "abc", 0, 3, None),
    (SEQ_LENGTH, 5, 0, -1, "TypeError"),
    (OBJ_LENGTH, {"a": 1}, 0, 1, None),
    (REMOVE_AT, [1, 2, 3], 1, 0, None),
    (REMOVE_AT, [1, 2, 3], 3, -2, "IndexError"),
    (REMOVE_AT, (1,), 0, -1, "AttributeError"),
    (CLEAR, [1, 2], 0, 0, None),
    (CLEAR, (1, 2), 0, -1, "AttributeError"),
    (GET_ENUMERATOR, [1], 0, 0, None),
    (GET_ENUMERATOR, 5, 0, -1, "TypeError"),
]


@pytest.mark.parametrize("entry,obj,index,status,error", UCOL_CASES)
def test_ucol_entries(cb, entry, obj, index, status, error):
    assert cb.call("UcolCall", L, I, P, I)(entry, obj, index) == status
    assert error_type(cb) == error


def test_ucol_remove_at_and_clear_change_the_list(cb):
    call = cb.call("UcolCall", L, I, P, I)
    items = [1, 2, 3]
    call(REMOVE_AT, items, -1)
    assert items == [1, 2]
    call(CLEAR, items, 0)
    assert items == []


class NoNext:
    def __iter__(self):
        return self  # an "iterator" without __next__


def test_enumerator_must_be_an_iterator(cb):
    assert cb.call("UcolCall", L, I, P, I)(GET_ENUMERATOR, NoNext(), 0) == -1
    assert cb.error() == "TypeError: iter() returned non-iterator of type 'NoNext'"


@pytest.mark.parametrize("wide", [0, 1])
def test_fast_list(cb, wide):
    make = cb.call("FastList", P, I, I)
    assert make(3, wide) == ["item0", "item1", "item2"]
    assert make(0, wide) == []
    assert make(-1, wide) is None and cb.error() == "ValueError: negative list size"


@pytest.mark.parametrize("text,expected", [("ab", "2:ab"), ("", "0:"), ("\U0001F4E7", "2:\U0001F4E7"),
                                           ("\u00e9\u4e2d", "2:\u00e9\u4e2d")])
def test_utf16_code_units(cb, text, expected):
    assert cb.call("Utf16Of", P, P)(text) == expected


def test_utf16_refuses_non_str(cb):
    assert cb.call("Utf16Of", P, P)(b"ab") is None
    assert cb.error() == "TypeError: can't build Char from 'bytes'"


OLIST_CASES = [
    # entry, list, index, obj, status, list afterwards, error
    (GET_ITEM, ["x", 1, 2.5], 1, None, 0, ["x", 1, 2.5], None),
    (GET_ITEM, ["x", 1, 2.5], 5, None, -2, ["x", 1, 2.5], "IndexError"),
    (GET_ITEM, [], -1, None, -2, [], "IndexError"),
    (GET_ITEM, [object()], 0, None, -1, None, "TypeError"),
    (SET_ITEM, [1, 2], 1, "new", 0, [1, "new"], None),
    (SET_ITEM, [1, 2], 2, "new", -2, [1, 2], "IndexError"),
    (ADD, [1], 0, "new", 2, [1, "new"], None),
    (INSERT, [1, 2], 1, "new", 0, [1, "new", 2], None),
    (INSERT, [1, 2], 99, "new", 0, [1, 2, "new"], None),
    (INSERT, [1, 2], -99, "new", 0, ["new", 1, 2], None),
    (REMOVE, [1, "item", 2], 0, "item", 0, [1, 2], None),
    (REMOVE, [1, 2], 0, "item", -1, [1, 2], "ValueError"),
    (CONTAINS, [1, "item"], 0, "item", 1, [1, "item"], None),
    (CONTAINS, [1, 2], 0, "item", 0, [1, 2], None),
    (INDEX_OF, [1, "item"], 0, "item", 1, [1, "item"], None),
    (INDEX_OF, [1, 2], 0, "item", -1, [1, 2], None),
]


@pytest.mark.parametrize("entry,items,index,obj,status,after,error", OLIST_CASES)
def test_olist_entries(cb, entry, items, index, obj, status, after, error):
    if obj is None and entry != GET_ITEM:
        obj = object()
    elif obj is not None:  # an object of its own to count, the same one in the list
        mine = own(obj)
        items = [mine if type(x) is type(obj) and x == obj else x for x in items]
        obj = mine
    before = sys.getrefcount(obj)
    assert cb.call("OlistCall", L, I, P, I, P)(entry, items, index, obj) == status
    assert error_type(cb) == error
    if after is not None:
        assert items == after
    if entry == GET_ITEM:
        return  # borrowed from the list: nothing to release
    # A consumed object is released exactly once: only the list's own reference may remain.
    held = {SET_ITEM: 1, ADD: 1, INSERT: 1, REMOVE: -1}.get(entry, 0) if status >= 0 else 0
    assert sys.getrefcount(obj) == before + held


class Raising:
    def __eq__(self, other):
        raise RuntimeError("cannot compare")


def test_olist_comparison_errors_are_errors(cb):
    call = cb.call("OlistCall", L, I, P, I, P)
    assert (call(CONTAINS, [Raising()], 0, 1), error_type(cb)) == (-1, "RuntimeError")
    assert (call(INDEX_OF, [Raising()], 0, 1), error_type(cb)) == (-2, "RuntimeError")


class Seq:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


OSEQ_CASES = [
    (SEQ_INDEX_OF, (), "item", -1, None),
    (SEQ_INDEX_OF, (1001, 1002, 1003), 1003, 2, None),
    (SEQ_INDEX_OF, Seq([1001, 1002]), 1005, -1, None),
    (SEQ_INDEX_OF, (Raising(),), 1003, -2, "RuntimeError"),
    (SEQ_CONTAINS, (1001, 1002, 1003), 1002, 1, None),
    (SEQ_CONTAINS, Seq([]), 1002, 0, None),
    (SEQ_CONTAINS, (Raising(),), 1003, -1, "RuntimeError"),
    (SEQ_CONTAINS, 5, 1001, -1, "TypeError"),
]


@pytest.mark.parametrize("entry,seq,obj,status,error", OSEQ_CASES)
def test_oseq_search(cb, entry, seq, obj, status, error):
    obj = own(obj)
    before = sys.getrefcount(obj)
    assert cb.call("OseqCall", L, I, P, I, P)(entry, seq, 0, obj) == status
    assert error_type(cb) == error
    assert sys.getrefcount(obj) == before


def test_oseq_get_item_hands_over_a_reference(cb):
    call = cb.call("OseqCall", L, I, P, I, P)
    item = own("an item")
    before = sys.getrefcount(item)
    assert (call(SEQ_GET_ITEM, (1, item), 1, None), cb.kind()) == (0, 3)
    assert sys.getrefcount(item) == before   # the probe released what it was given
    assert (call(SEQ_GET_ITEM, (1,), 3, None), error_type(cb)) == (-2, "IndexError")
    assert (call(SEQ_GET_ITEM, Seq([object()]), 0, None), error_type(cb)) == (-1, "TypeError")


def test_oseq_wrapper_items_lend_their_handle(cb, test_types, objects, no_handle_leak):
    from conftest import Objects
    call = cb.call("OseqCall", L, I, P, I, P)
    wrapper = test_types.wrap("cls", test_types.RefBase, objects.new(Objects.OBJECT, 1))
    before = sys.getrefcount(wrapper)
    # Held by the tuple: .NET gets the handle, and no reference is left behind.
    assert (call(SEQ_GET_ITEM, (wrapper,), 0, None), cb.kind()) == (0, 1)
    assert sys.getrefcount(wrapper) == before

    class Fresh(Seq):
        def __getitem__(self, i):
            return test_types.wrap("cls", test_types.RefBase, objects.new(Objects.OBJECT, i))
    # A wrapper that nothing holds would take its handle with it: refused, and released.
    assert call(SEQ_GET_ITEM, Fresh([0]), 0, None) == -1
    assert cb.error() == "TypeError: a .NET object taken from a 'Fresh' must be held by the sequence"
