"""Makes .NET collections of every kind the interop wrapper types serve and hands them to Python:
lists, array lists and arrays through the module's own olist callbacks (entries 8 to 10), any
other object as a reflection-sibling Object that the interop types cast or reinterpret."""
import ctypes

from conftest import Dotnet, Objects

P, V, I = ctypes.py_object, ctypes.c_void_p, ctypes.c_int
OWNER = ("Orvane.TestProbes", "Orvane.TestProbes.InteropProbes")
LOG = ("WrpInterop.Orvane.Email", "Orvane.Lumvic.Interop.InteropLog")

# The .NET collections NewCollection makes.
(ARRAY_LIST, GENERIC_LIST, OBJECT_ARRAY, INT_ARRAY, COLLECTION_BASE, READ_ONLY, SHORT_COUNT, LONG_COUNT,
 NULL_ENUMERATOR, ENUMERABLE, DISPOSABLE) = range(11)

OLIST_TABLE = 6
WRITE_ILIST, WRITE_ARRLIST, WRITE_ARRAY = 8, 9, 10


class Interop:
    def __init__(self, dotnet, email):
        self.types = email._lumvic._interop
        self._new = dotnet.fn(OWNER, "NewCollection", V, I, P)
        self._call = dotnet.fn(OWNER, "CallWrite", P, V, V)
        self._entry = dotnet.fn(Objects.OWNER, "StaticEntry", V, I, I)
        self._log = dotnet.fn(LOG, "TakeCallLog", P)
        self._free = dotnet.fn(Dotnet.EXCHANGE, "FreeInstance", None, V)
        self.disposals = dotnet.fn(OWNER, "Disposals", I)
        self._object = None

    def handle(self, kind, items=()):
        """A new handle to a .NET collection of kind holding items; the caller owns it."""
        return self._new(kind, list(items))

    def entry(self, index):
        return self._entry(OLIST_TABLE, index)

    def write(self, fn, handle):
        """Calls a write callback as .NET does: the handle goes in, a new wrapper comes out."""
        return self._call(fn, handle)

    def wrap(self, kind, items=(), entry=WRITE_ILIST):
        return self.write(self.entry(entry), self.handle(kind, items))

    def ilist(self, items=(), kind=ARRAY_LIST):
        return self.wrap(kind, items, WRITE_ILIST)

    def arrlist(self, items=()):
        return self.wrap(ARRAY_LIST, items, WRITE_ARRLIST)

    def array(self, items=(), kind=OBJECT_ARRAY):
        return self.wrap(kind, items, WRITE_ARRAY)

    def net_object(self, kind, items=()):
        """A .NET collection as an Object of the reflection sibling, which takes the handle over."""
        if self._object is None:
            import orvane.vesnar
            get_pointer = ctypes.PYFUNCTYPE(V, P, ctypes.c_char_p)(("PyCapsule_GetPointer", ctypes.pythonapi))
            table = get_pointer(orvane.vesnar._C_APIT_Object, b"orvane.vesnar._C_APIT_Object")
            self._object = ctypes.PYFUNCTYPE(P, V)(V.from_address(table + ctypes.sizeof(V)).value)
        return self._object(self.handle(kind, items))

    def cast(self, type_name, kind, items=()):
        """A wrapper of the interop type over a new .NET collection of kind."""
        code, wrapper = getattr(self.types, type_name)._cast_to(self.net_object(kind, items))
        assert code == 1
        return wrapper

    def log(self):
        """The interop calls since the last look, as a list."""
        text = self._log()
        return text.split(";") if text else []
