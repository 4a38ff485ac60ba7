"""The seven entry lists of a contact are Python lists over their .NET lists: every operation of
the list protocol, case by case from one table, against a plain Python list of the same entries."""
import datetime

import pytest


@pytest.fixture(scope="module")
def p(email):
    return email.personalinfo


# (list class, item class, how an item is made from a key, how an item's key is read back). Keys
# sort the same way in Python and in .NET.
def _date(n):
    return datetime.datetime(2000, 1, 1) + datetime.timedelta(days=n)


KINDS = [
    ("AssociatedPersonsList", "AssociatedPerson", "name", lambda n: f"person {n:02d}"),
    ("EmailAddressList", "EmailAddress", "address", lambda n: f"a{n:02d}@example.test"),
    ("EventList", "CustomerEvent", "date", _date),
    ("InstantMessengerList", "InstantMessengerAddress", "address", lambda n: f"im{n:02d}"),
    ("PhoneNumberList", "PhoneNumber", "number", lambda n: f"+1 555 01{n:02d}"),
    ("PostalAddressList", "PostalAddress", "address", lambda n: f"{n:02d} Main Street"),
    ("UrlList", "Url", "href", lambda n: f"https://example.test/{n:02d}"),
]


class Kind:
    def __init__(self, p, lst, item, prop, key):
        self.list_type, self.item_type, self.prop, self.key_of = getattr(p, lst), getattr(p, item), prop, key

    def item(self, n):
        x = self.item_type()
        setattr(x, self.prop, self.key_of(n))
        return x

    def keys(self, items):
        return [getattr(x, self.prop) for x in items]


@pytest.fixture(params=KINDS, ids=[k[0] for k in KINDS])
def kind(p, request, no_handle_leak):
    return Kind(p, *request.param)


# Each case: what it does to a list (the .NET-backed one or the Python oracle) given the kind's
# item maker; its result is compared as keys when it is a list of items, as it is otherwise.
CASES = [
    ("len", lambda l, i: len(l)),
    ("index", lambda l, i: l[1]),
    ("negative index", lambda l, i: l[-1]),
    ("slice", lambda l, i: l[1:3]),
    ("step slice", lambda l, i: l[::-2]),
    ("iterate", lambda l, i: list(iter(l))),
    ("contains", lambda l, i: (i(2) in l, i(9) in l)),
    ("count", lambda l, i: (l.count(i(1)), l.count(i(9)))),
    ("index of", lambda l, i: (l.index(i(2)), l.index(i(2), 1, 3))),
    ("append", lambda l, i: (l.append(i(7)), l)[1]),
    ("insert", lambda l, i: (l.insert(1, i(8)), l.insert(-1, i(9)), l.insert(99, i(6)), l)[3]),
    ("extend list", lambda l, i: (l.extend([i(5), i(6)]), l)[1]),
    ("extend generator", lambda l, i: (l.extend(i(n) for n in (5, 6)), l)[1]),
    ("pop", lambda l, i: (l.pop(), l.pop(0), l.pop(-1), l)),
    ("remove", lambda l, i: (l.remove(i(2)), l)[1]),
    ("clear", lambda l, i: (l.clear(), len(l))[1]),
    ("set item", lambda l, i: (l.__setitem__(0, i(9)), l)[1]),
    ("set negative item", lambda l, i: (l.__setitem__(-1, i(9)), l)[1]),
    ("delete item", lambda l, i: (l.__delitem__(1), l)[1]),
    ("delete slice", lambda l, i: (l.__delitem__(slice(0, 2)), l)[1]),
    ("delete step slice", lambda l, i: (l.__delitem__(slice(None, None, 2)), l)[1]),
    ("assign step slice", lambda l, i: (l.__setitem__(slice(None, None, 2), [i(7), i(8)]), l)[1]),
    ("reverse", lambda l, i: (l.reverse(), l)[1]),
    ("sort", lambda l, i: (l.reverse(), l.sort(), l)[2]),
    ("sort reversed", lambda l, i: (l.sort(reverse=True), l)[1]),
    ("copy", lambda l, i: l.copy()),
    ("concatenate", lambda l, i: l + [i(5)]),
    ("repeat", lambda l, i: l * 2),
    ("in-place concatenate", lambda l, i: l.__iadd__([i(5)])),
    ("in-place repeat", lambda l, i: l.__imul__(2)),
]


def _shown(kind, value):
    if isinstance(value, tuple):
        return tuple(_shown(kind, v) for v in value)
    if isinstance(value, list) or hasattr(value, "length"):
        return ("list", kind.keys(value))
    if isinstance(value, kind.item_type):
        return ("item", kind.keys([value])[0])
    return value


class Oracle(list):
    """A Python list of wrappers that sorts them by their keys, as .NET orders the entries."""

    def __init__(self, kind, items):
        super().__init__(items)
        self.kind = kind

    def sort(self, key=None, reverse=False):
        super().sort(key=lambda x: getattr(x, self.kind.prop), reverse=reverse)


@pytest.mark.parametrize("name,case", CASES, ids=[c[0] for c in CASES])
def test_list_protocol_matches_a_python_list(kind, name, case):
    lst = kind.list_type()
    lst.extend([kind.item(n) for n in range(4)])
    oracle = Oracle(kind, [kind.item(n) for n in range(4)])
    assert _shown(kind, case(lst, kind.item)) == _shown(kind, case(oracle, kind.item))
    assert kind.keys(lst) == kind.keys(oracle) and len(lst) == lst.length == len(oracle)
    del lst, oracle


@pytest.mark.parametrize("name,case,error,message", [
    ("item beyond", lambda l, i: l[4], IndexError, "list index out of range"),
    ("pop empty", lambda l, i: (l.clear(), l.pop()), IndexError, "pop from empty list"),
    ("pop beyond", lambda l, i: l.pop(9), IndexError, "pop index out of range"),
    ("index absent", lambda l, i: l.index(i(9)), ValueError, "is not in list"),
    ("remove absent", lambda l, i: l.remove(i(9)), ValueError, r"list.remove\(x\): x not in list"),
    ("sort with a key", lambda l, i: l.sort(key=len), ValueError, "custom sorting key is not supported"),
    ("short step slice", lambda l, i: l.__setitem__(slice(None, None, 2), [i(7)]), ValueError,
     "attempt to assign sequence of size 1 to extended slice of size 2"),
    ("string key", lambda l, i: l["a"], TypeError, "list indices must be integers or slices, not str"),
    ("append a string", lambda l, i: l.append("x"), TypeError, "can't build {item} value from 'str'"),
    ("in with a string", lambda l, i: "x" in l, TypeError, "can't build {item} value from 'str'"),
])
def test_list_refusals_match_python_wording(kind, name, case, error, message):
    lst = kind.list_type()
    lst.extend([kind.item(n) for n in range(4)])
    with pytest.raises(error, match=message.format(item=kind.item_type.__name__)):
        case(lst, kind.item)
    assert len(lst) in (0, 4)  # a refusal leaves the list as it was (the empty-pop case empties it first)
    del lst


def test_list_results_are_plain_python_lists_or_the_list_itself(kind):
    lst = kind.list_type()
    lst.append(kind.item(1))
    assert type(lst + []) is list and type(lst * 1) is list and type(lst.copy()) is list and type(lst[:]) is list
    same = lst
    lst += [kind.item(2)]
    lst *= 2
    assert lst is same and len(lst) == 4
    it = iter(lst)
    assert type(it).__name__.startswith("_IterWrapper_") and type(next(it)) is kind.item_type
    assert kind.list_type().__class__.__name__ == kind.list_type.__name__
    del lst, same, it


def test_a_new_list_is_empty(kind):
    lst = kind.list_type()
    assert len(lst) == 0 and lst.length == 0 and list(lst) == []
    del lst


def test_list_marks_name_the_enumerable(email, kind):
    iterable = email._lumvic._interop._IterableWrapper
    assert kind.list_type._additional_interfaces == {iterable} == kind.list_type._implicit_interfaces
