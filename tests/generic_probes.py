"""Reaches the generic probes: .NET collections of several element kinds wrapped as the module's
generic wrappers, faults armed in the stand-in's generic delegates, and the generic callback table
driven from .NET the way the library drives it."""
import ctypes
import tomllib
from pathlib import Path

P, I, L, V = ctypes.py_object, ctypes.c_int, ctypes.c_int64, ctypes.c_void_p
OWNER = ("Orvane.TestProbes", "Orvane.TestProbes.GenericProbes")
CATALOGUE = tomllib.loads((Path(__file__).resolve().parent.parent / "bindings" / "generic.toml").read_text())

# The collections that NewCollection makes.
STRINGS, BYTE_ARRAYS, INTS, LONGS, DATETIMES, OBJECTS, PLAIN_OBJECTS = range(7)
# Fault modes of the stand-in's generic delegates.
RAISE_BEFORE, CODE_AFTER, RAISE_AFTER, SKIP_SILENTLY = range(4)
# Hashes of the built-in element types.
STR, BYTES, INT32, INT64, DATETIME, OBJECT, GUID, STREAM = ("CBE911FC", "292EBAD0", "A4A29720", "E7C32114",
                                                          "9F8DCB2C", "F372CE9B", "59F49626", "D28651D3")
MAIL_MESSAGE, MAIL_ADDRESS = "B80952C0", "2DA0B2FA"
NULL = object()  # an element that .NET passes as a null pointer
FAMILY = {"iter": "pyiter", "list": "pylist", "list7": "pylist", "seq": "pyseq", "seq3": "pyseq"}


# The test extension's element whose kind is bound and whose type is not available (ProbeLater):
# its callback groups and its enumerator type, for when the catalogue has no such element left.
LATER = ("0000LA7E", "ProbeLater")


def unbound_element(groups=(), types=()):
    """(hash, name) of a catalogue element whose type no bindings file describes yet and that has these
    callback groups and Python types, or None once every such element is bound."""
    described = set()
    for f in (Path(__file__).resolve().parent.parent / "bindings").glob("*.toml"):
        if f.name != "generic.toml":
            d = tomllib.loads(f.read_text())
            described |= {t["dotnet"] for t in [*d.get("type", []), *d.get("enum", [])]}
    for e in CATALOGUE["element"]:
        have = {g.split(":")[0] for g in CATALOGUE["callbacks"] if g.split(":")[1] == e["hash"]}
        if e["kind"] in ("class", "interface") and e["dotnet"] not in described and set(groups) <= have \
                and set(types) <= set(e.get("types", [])):
            return e["hash"], e["dotnet"].rsplit(".", 1)[-1]
    return None


def position(family, hash):
    """The position of an element's group in the generic callback table."""
    groups = [(FAMILY[g.split(":")[0]], g.split(":")[1]) for g in CATALOGUE["callbacks"]]
    return groups.index((family, hash))


class GenericProbes:
    def __init__(self, dotnet, test_types):
        fn = lambda name, restype, *args: dotnet.fn(OWNER, name, restype, *args)
        self._new = fn("NewCollection", V, I, I, I)
        self._enumerator_of = fn("EnumeratorOf", V, V)
        self._arm = fn("ArmFault", None, ctypes.c_char_p, I, I)
        self._group = fn("GroupCall", L, I, I, V, I, V)
        self._read_iterable = fn("ReadIterable", P, ctypes.c_char_p, I, V)
        self._read_sequence = fn("ReadSequence", P, ctypes.c_char_p, I, V)
        self.last_error = fn("LastError", P)
        self.last_value = fn("LastValue", P)
        self.disposed_count = fn("DisposedCount", I)
        self._call_at = fn("CallbackAt", L, V, ctypes.c_char_p, ctypes.c_char_p, I, V, I, V)
        self._read_iterable_at = fn("ReadIterableAt", P, V, V)
        self.free = dotnet.fn(dotnet.EXCHANGE, "FreeInstance", None, V)
        self.types = test_types

    def collection(self, which, count, null_at=-1):
        """A new handle to a .NET List (the caller frees it)."""
        return self._new(which, count, null_at)

    def wrap(self, type, handle):
        """A wrapper of the module's type that owns handle, made as bound members make results."""
        return self.types.wrap("cls", type, handle)

    def enumerable(self, type, which, count, null_at=-1):
        return self.wrap(type, self.collection(which, count, null_at))

    def enumerator(self, type, which, count, null_at=-1):
        """An enumerator wrapper over a fresh collection (counted when disposed)."""
        h = self.collection(which, count, null_at)
        try:
            return self.wrap(type, self._enumerator_of(h))
        finally:
            self.free(h)

    def arm(self, delegate, code, mode):
        self._arm(delegate.encode(), code, mode)

    def call(self, family, hash, entry, target, index=0, element=NULL):
        """(status, error, value) of one callback; element: for System.Object the Python object
        handed over (NULL: a null pointer), else True for a new .NET handle, NULL for a null one."""
        pointer = None if element is NULL else id(element) if hash == OBJECT else 1
        if hash == LATER[0]:  # read as a class element's items, which ProbeLater's are
            fn = self.types.later_callbacks()[family][entry]
            status = self._call_at(fn, family.encode(), MAIL_MESSAGE.encode(), entry, id(target), index, pointer)
        else:
            status = self._group(position(family, hash), entry, id(target), index, pointer)
        return status, self.last_error(), self.last_value()

    def read_iterable(self, hash, kind, value):
        """What .NET reads of an enumerable argument: kind 2 a Python iterable, 0 a handle."""
        if hash == LATER[0]:  # a Python iterable only; its items counted
            return self._read_iterable_at(self.types.later_callbacks()["pyiter"][0], id(value))
        return self._read_iterable(hash.encode(), kind, id(value) if kind == 2 else value)

    def read_sequence(self, hash, value):
        return self._read_sequence(hash.encode(), 2 if isinstance(value, list) else 3, id(value))
