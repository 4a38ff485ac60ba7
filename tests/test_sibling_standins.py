"""The stand-in sibling modules orvane.vesnar, orvane.tamsel and orvane.quibel.

Modules load once per process, so whatever depends on the ORVANE_STANDIN_* variables runs in a
child interpreter.
"""
import array
import ctypes
import io
import json
import operator
import os
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

import orvane.quibel as quibel
import orvane.tamsel as tamsel
import orvane.vesnar as vesnar

MODULES = {"vesnar": vesnar, "tamsel": tamsel, "quibel": quibel}
SIBLING_ROOT = os.path.dirname(os.path.dirname(vesnar.__file__))

api = ctypes.pythonapi
api.PyCapsule_Import.restype = ctypes.c_void_p
api.PyCapsule_Import.argtypes = [ctypes.c_char_p, ctypes.c_int]
api.PyCapsule_GetPointer.restype = ctypes.c_void_p
api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
decref_address = ctypes.PYFUNCTYPE(None, ctypes.c_void_p)(("Py_DecRef", api))


def capsule_entry(capsule_name, index, prototype):
    table = ctypes.cast(api.PyCapsule_Import(capsule_name.encode(), 0), ctypes.POINTER(ctypes.c_void_p))
    return prototype(table[index])


def own(address):
    """Takes a new reference returned as an address (c_void_p restype), without leaking it."""
    obj = ctypes.cast(address, ctypes.py_object).value
    decref_address(address)
    return obj


def run_child(code, env=None):
    child_env = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_STANDIN_")}
    child_env["PYTHONPATH"] = os.pathsep.join(filter(None, [SIBLING_ROOT, os.environ.get("PYTHONPATH")]))
    child_env.update(env or {})
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=child_env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


DESCRIBE = """
    import importlib, json
    def describe(name):
        try:
            m = importlib.import_module("orvane." + name)
        except Exception as e:
            return ["raised", type(e).__name__, str(e)]
        def attr(a):
            if not hasattr(m, a):
                return None
            v = getattr(m, a)
            if type(v) is m._ModuleVersionType:
                return ["version", [v.major, v.minor, v.patch, v.sub], v.view]
            return [type(v).__name__, v]
        capsules = sorted(k for k in vars(m) if k.startswith("_C_API"))
        return [attr("VERSION"), attr("_BACKWARD_COMPATIBILITY_THRESHOLD"), capsules]
    print(json.dumps({n: describe(n) for n in ("vesnar", "tamsel", "quibel")}))
"""


def describe_modules(env):
    return json.loads(run_child(DESCRIBE, env))


DEFAULT_VERSION = ["version", [23, 4, 0, 0], "23.4.0.0"]
DEFAULT_THRESHOLD = ["version", [22, 6, 0, 0], "22.6.0.0"]
ALL_CAPSULES = {"vesnar": ["_C_APIT_Enum", "_C_APIT_Object", "_C_APIT_Type"], "tamsel": ["_C_APIF"], "quibel": []}


# ---- version attributes ---------------------------------------------------------------------

@pytest.mark.parametrize("name", MODULES)
def test_version_defaults_and_type(name):
    m = MODULES[name]
    vt = m._ModuleVersionType
    assert vt.__name__ == "_ModuleVersionType" and vt.__module__ == "orvane." + name
    assert type(m.VERSION) is vt and type(m._BACKWARD_COMPATIBILITY_THRESHOLD) is vt
    v = m.VERSION
    assert (v.major, v.minor, v.patch, v.sub, v.view) == (23, 4, 0, 0, "23.4.0.0")
    assert str(v) == "23.4.0.0" and str(m._BACKWARD_COMPATIBILITY_THRESHOLD) == "22.6.0.0"
    assert repr(v) == "<orvane.%s._ModuleVersionType: 23.4.0.0>" % name
    assert m.VERSION > m._BACKWARD_COMPATIBILITY_THRESHOLD
    for field in ("major", "minor", "patch", "sub", "view"):
        with pytest.raises(AttributeError):
            setattr(v, field, 1)
    with pytest.raises(TypeError):
        vt()
    with pytest.raises(TypeError):
        type("Sub", (vt,), {})


def test_each_module_has_its_own_version_type():
    types = {type(m.VERSION) for m in MODULES.values()}
    assert len(types) == len(MODULES)
    # Only versions of the same module compare; anything else falls back to identity.
    assert vesnar.VERSION != tamsel.VERSION and not (vesnar.VERSION == (23, 4, 0, 0))
    for other in (tamsel.VERSION, (23, 4, 0, 0), "23.4.0.0"):
        with pytest.raises(TypeError):
            vesnar.VERSION < other


@pytest.mark.parametrize("name", MODULES)
def test_version_memory_layout(name):
    # The main module reads sibling versions by this layout.
    class Layout(ctypes.Structure):
        _fields_ = [("refcnt", ctypes.c_ssize_t), ("type", ctypes.c_void_p),
                    ("major", ctypes.c_int32), ("minor", ctypes.c_int32),
                    ("patch", ctypes.c_int32), ("sub", ctypes.c_int32), ("view", ctypes.c_void_p)]
    v = MODULES[name]._BACKWARD_COMPATIBILITY_THRESHOLD
    raw = Layout.from_address(id(v))
    assert type(v).__basicsize__ == ctypes.sizeof(Layout)
    assert (raw.major, raw.minor, raw.patch, raw.sub) == (22, 6, 0, 0)
    assert raw.view == id(v.view) and raw.type == id(type(v))


@pytest.mark.parametrize("a, b", [
    ("1.2.3.4", "1.2.3.4"),
    ("2.0.0.0", "1.9.9.9"),
    ("1.3.0.0", "1.2.9.9"),
    ("1.2.4.0", "1.2.3.9"),
    ("1.2.3.5", "1.2.3.4"),
    ("1.10.0.0", "1.9.0.0"),    # numeric, not textual
    ("01.2.3.4", "1.2.3.4"),    # equal parts, different text
    ("0.0.0.0", "2147483647.0.0.0"),
])
def test_version_ordering(a, b):
    out = run_child("""
        import json, operator as o, orvane.vesnar as m
        a, b = m.VERSION, m._BACKWARD_COMPATIBILITY_THRESHOLD
        ops = (o.lt, o.le, o.eq, o.ne, o.gt, o.ge)
        print(json.dumps([[f(a, b) for f in ops], [f(b, a) for f in ops]]))
    """, {"ORVANE_STANDIN_VESNAR_VERSION": a, "ORVANE_STANDIN_VESNAR_THRESHOLD": b})
    ta, tb = (tuple(int(p) for p in s.split(".")) for s in (a, b))
    ops = (operator.lt, operator.le, operator.eq, operator.ne, operator.gt, operator.ge)
    assert json.loads(out) == [[f(ta, tb) for f in ops], [f(tb, ta) for f in ops]]


MALFORMED = ["1.2.3", "1.2.3.4.5", "1.2.3.x", "1..2.3", "+1.2.3.4", "-1.2.3.4", " 1.2.3.4", "1.2.3.4 ",
             "1.2.3.", "2147483648.0.0.0", "v1.2.3.4", "int:", "int:x", "int:1.5", "str", "--"]


@pytest.mark.parametrize("key, attr, default", [
    ("VERSION", 0, DEFAULT_VERSION), ("THRESHOLD", 1, DEFAULT_THRESHOLD)])
@pytest.mark.parametrize("value, expected", [
    (None, "default"),
    ("", "default"),
    ("-", None),
    ("str:abc", ["str", "abc"]),
    ("str:", ["str", ""]),
    ("str:1.2.3.4", ["str", "1.2.3.4"]),
    ("int:7", ["int", 7]),
    ("int:-3", ["int", -3]),
    ("1.2.3.4", ["version", [1, 2, 3, 4], "1.2.3.4"]),
    ("0.0.0.0", ["version", [0, 0, 0, 0], "0.0.0.0"]),
    ("007.10.2147483647.0", ["version", [7, 10, 2147483647, 0], "007.10.2147483647.0"]),
] + [(bad, "malformed") for bad in MALFORMED])
def test_version_env(key, attr, default, value, expected):
    var = "ORVANE_STANDIN_TAMSEL_" + key
    got = describe_modules({} if value is None else {var: value})["tamsel"]
    if expected == "malformed":
        assert got[:2] == ["raised", "ValueError"] and var in got[2] and repr(value) in got[2]
    else:
        assert got[attr] == (default if expected == "default" else expected)
        other = DEFAULT_THRESHOLD if attr == 0 else DEFAULT_VERSION
        assert got[1 - attr] == other


def test_each_module_reads_its_own_variables():
    got = describe_modules({
        "ORVANE_STANDIN_VESNAR_VERSION": "1.0.0.1",
        "ORVANE_STANDIN_TAMSEL_THRESHOLD": "-",
        "ORVANE_STANDIN_QUIBEL_VERSION": "str:q",
        "ORVANE_STANDIN_QUIBEL_THRESHOLD": "int:5",
    })
    assert got == {
        "vesnar": [["version", [1, 0, 0, 1], "1.0.0.1"], DEFAULT_THRESHOLD, ALL_CAPSULES["vesnar"]],
        "tamsel": [DEFAULT_VERSION, None, ALL_CAPSULES["tamsel"]],
        "quibel": [["str", "q"], ["int", 5], []],
    }


# ---- FAIL_IMPORT and OMIT --------------------------------------------------------------------

@pytest.mark.parametrize("name", MODULES)
@pytest.mark.parametrize("value, outcome", [("1", "ImportError"), ("0", None), ("", None), ("yes", "ValueError")])
def test_fail_import(name, value, outcome):
    var = "ORVANE_STANDIN_%s_FAIL_IMPORT" % name.upper()
    got = describe_modules({var: value})
    for other in set(MODULES) - {name}:
        assert got[other][0] == DEFAULT_VERSION
    if outcome is None:
        assert got[name] == [DEFAULT_VERSION, DEFAULT_THRESHOLD, ALL_CAPSULES[name]]
    elif outcome == "ImportError":
        assert got[name] == ["raised", "ImportError", "orvane.%s stand-in was told to fail its import" % name]
    else:
        assert got[name][:2] == ["raised", "ValueError"] and var in got[name][2]


@pytest.mark.parametrize("name, omit, left", [
    ("vesnar", "", ALL_CAPSULES["vesnar"]),
    ("vesnar", "_C_APIT_Enum,_C_APIT_Type", ["_C_APIT_Object"]),
    ("vesnar", " _C_APIT_Object , ,", ["_C_APIT_Enum", "_C_APIT_Type"]),
    ("vesnar", "_C_APIT_Enum,_C_APIT_Object,_C_APIT_Type", []),
    ("tamsel", "_C_APIF", []),
    ("vesnar", "_C_APIT_Enum,_C_APIT_Bogus", "_C_APIT_Bogus"),
    ("vesnar", "_C_APIT_Enu", "_C_APIT_Enu"),
    ("vesnar", "_C_APIT_Enum_", "_C_APIT_Enum_"),
    ("quibel", "_C_APIF", "_C_APIF"),
])
def test_omit(name, omit, left):
    var = "ORVANE_STANDIN_%s_OMIT" % name.upper()
    got = describe_modules({var: omit})[name]
    if isinstance(left, str):  # a name that matches no capsule
        assert got[:2] == ["raised", "ValueError"] and var in got[2] and repr(left) in got[2]
    else:
        assert got == [DEFAULT_VERSION, DEFAULT_THRESHOLD, left]


@pytest.mark.parametrize("name, attr", [(n, a) for n, attrs in ALL_CAPSULES.items() for a in attrs])
def test_capsules_import_by_full_name(name, attr):
    full = "orvane.%s.%s" % (name, attr)
    pointer = api.PyCapsule_Import(full.encode(), 0)
    assert pointer and pointer == api.PyCapsule_GetPointer(getattr(MODULES[name], attr), full.encode())


# ---- orvane.tamsel ---------------------------------------------------------------------------

cast_op_result_new = capsule_entry("orvane.tamsel._C_APIF", 0,
                                   ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p))


@pytest.mark.parametrize("code, value", [
    (0, None),  # None here: no object at all (a null pointer)
    (0, "text"),
    (-1, object()),
    (2**31 - 1, [1, 2]),
    (-2**31, Ellipsis),
])
def test_cast_op_result(code, value):
    before = sys.getrefcount(value)
    result = own(cast_op_result_new(code, None if value is None else id(value)))
    if value is not None:
        assert sys.getrefcount(value) == before + 1  # held by the result, not taken over
    assert type(result) is tamsel.CastOpResult and isinstance(result, tuple) and len(result) == 2
    got_code, got_value = result
    assert (got_code, result[0], result.code) == (code, code, code)
    assert got_value is value and result[1] is value and result.value is value
    assert repr(result) == "orvane.tamsel.CastOpResult(code=%d, value=%r)" % (code, value)
    del result, got_value
    if value is not None:
        assert sys.getrefcount(value) == before


# ---- orvane.vesnar ---------------------------------------------------------------------------

ConvToPy = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
Tran = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(ctypes.c_void_p))
conv_py_to_clr_enum = capsule_entry("orvane.vesnar._C_APIT_Enum", 0,
                                    ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p))
tran_py_to_clr_object = capsule_entry("orvane.vesnar._C_APIT_Object", 2, Tran)
tran_py_to_clr_type = capsule_entry("orvane.vesnar._C_APIT_Type", 2, Tran)
SENTINEL = 0x5EED


def tran(fn, obj):
    handle = ctypes.c_void_p(SENTINEL)
    return fn(obj, ctypes.byref(handle)), handle.value


def test_wrapper_types():
    for t in (vesnar.Object, vesnar.Type, vesnar.Enum):
        assert t.__module__ == "orvane.vesnar" and t.__dict__["_orvane_clr_host"] is None
        assert t.__basicsize__ == object.__basicsize__ + ctypes.sizeof(ctypes.c_void_p)
        with pytest.raises(TypeError):
            t()
        with pytest.raises(TypeError):
            type("Sub", (t,), {})
    assert issubclass(vesnar.Type, vesnar.Object) and issubclass(vesnar.Enum, vesnar.Object)


def test_conv_py_to_clr_enum_without_enum():
    builder = (ctypes.c_void_p * 2)(SENTINEL, SENTINEL)
    assert conv_py_to_clr_enum(None, ctypes.addressof(builder)) == 1
    assert [builder[0], builder[1]] == [None, SENTINEL]  # only the first field is written
    for wrong in (5, "x", vesnar.Enum):
        with pytest.raises(TypeError, match="can't build Enum value from '%s'" % type(wrong).__name__):
            conv_py_to_clr_enum(wrong, ctypes.addressof(builder))
    assert builder[1] == SENTINEL


@pytest.mark.parametrize("capsule", ["orvane.vesnar._C_APIT_Enum", "orvane.vesnar._C_APIT_Object",
                                     "orvane.vesnar._C_APIT_Type"])
def test_null_handle_becomes_none(capsule):
    assert own(capsule_entry(capsule, 1, ConvToPy)(None)) is None


class Marked(staticmethod):
    # staticmethod's first field after the header is its callable, so it stands in for a handle.
    _orvane_clr_host = None


class MarkedStruct(staticmethod):
    _orvane_clr_host = Ellipsis


class MarkedByBase(Marked):
    pass


class Plain:
    pass


def test_tran_py_to_clr_object():
    target = len
    for cls in (Marked, MarkedStruct, MarkedByBase):
        assert tran(tran_py_to_clr_object, cls(target)) == (1, id(target))
        assert tran(tran_py_to_clr_type, cls(target)) == (0, SENTINEL)
    flagged_instance = Plain()
    flagged_instance._orvane_clr_host = None  # the mark counts only in the type's dictionary
    for other in (None, 5, "text", Plain(), flagged_instance, Marked, staticmethod(target)):
        assert tran(tran_py_to_clr_object, other) == (0, SENTINEL)
        assert tran(tran_py_to_clr_type, other) == (0, SENTINEL)


def test_wrappers_without_exchange_service():
    # Fake handles: they would reach the real FreeInstance wherever the wrapper library is loaded,
    # so this runs in a child that never loads it.
    out = run_child("""
        import ctypes, gc, re
        import orvane.vesnar as v
        assert "liborvane.embed.coreclrwrap" not in open("/proc/self/maps").read()
        api = ctypes.pythonapi
        api.PyCapsule_Import.restype = ctypes.c_void_p
        decref_address = ctypes.PYFUNCTYPE(None, ctypes.c_void_p)(("Py_DecRef", api))
        def entry(name, i, proto):
            return proto(ctypes.cast(api.PyCapsule_Import(name, 0), ctypes.POINTER(ctypes.c_void_p))[i])
        def own(a):
            o = ctypes.cast(a, ctypes.py_object).value
            decref_address(a)
            return o
        to_py = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
        tran = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(ctypes.c_void_p))
        make = {t: entry(b"orvane.vesnar._C_APIT_" + t.__name__.encode(), 1, to_py) for t in (v.Object, v.Type, v.Enum)}
        tran_object = entry(b"orvane.vesnar._C_APIT_Object", 2, tran)
        tran_type = entry(b"orvane.vesnar._C_APIT_Type", 2, tran)
        to_enum = entry(b"orvane.vesnar._C_APIT_Enum", 0, ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p))
        def handle_of(fn, o):
            h = ctypes.c_void_p(0)
            return fn(o, ctypes.byref(h)), h.value

        for t, h in ((v.Object, 0x1000), (v.Type, 0x2000), (v.Enum, 0x3000)):
            w, twin = own(make[t](h)), own(make[t](h))
            assert type(w) is t
            assert re.fullmatch(r"<orvane\\.vesnar\\.%s object at 0x[0-9a-f]+>" % t.__name__, repr(w)), repr(w)
            assert str(w) == repr(w) and hash(w) == hash(w)
            assert w == w and not (w != w) and w != twin and w != h
            try:
                w < w
                raise AssertionError("ordering must not be supported")
            except TypeError:
                pass
            assert handle_of(tran_object, w) == (1, h)
            assert handle_of(tran_type, w) == ((1, h) if t is v.Type else (0, None))
            builder = ctypes.c_void_p(0)
            if t is v.Enum:
                assert to_enum(w, ctypes.addressof(builder)) == 1 and builder.value == h
            else:
                try:
                    to_enum(w, ctypes.addressof(builder))
                    raise AssertionError("only an Enum converts")
                except TypeError as e:
                    assert str(e) == "can't build Enum value from 'orvane.vesnar.%s'" % t.__name__
            del w, twin
        gc.collect()
        print("done")
    """)
    assert out.strip() == "done"


# ---- orvane.quibel ---------------------------------------------------------------------------

def into(stream, buf):
    return stream.readinto(buf), bytes(buf)


BIG = sys.maxsize

# Operation lists run against BytesAsStream and io.BytesIO alike; `s` is the stream.
STREAM_CASES = [
    ("read bit by bit", b"hello world",
     "s.read(3); s.read(0); s.tell(); s.read(); s.read(); s.tell(); s.read(None)"),
    ("read sizes", b"hello world",
     "s.seek(2); s.read(-1); s.seek(1); s.read(-7); s.seek(9); s.read(100); s.seek(0); s.read(BIG);"
     "s.read(BIG + 1); s.read(1.5); s.read('1')"),
    ("readinto", b"0123456789",
     "into(s, bytearray(4)); into(s, bytearray(100)); into(s, bytearray(4)); s.seek(1);"
     "into(s, memoryview(bytearray(3))); into(s, array.array('b', [0] * 3)); s.readinto(b'abc'); s.tell()"),
    ("overwrite", b"abcdef", "s.seek(2); s.write(b'XY'); s.tell(); s.read(); s.seek(0); s.write(b'')"),
    ("extend", b"abc",
     "s.seek(0, 2); s.write(b'++'); s.write(bytearray(b'--')); s.write(memoryview(b'abcdef')[1:4]);"
     "s.write(array.array('h', [1, 2])); s.tell()"),
    ("overwrite across the end", b"abc", "s.seek(1); s.write(b'WXYZ'); s.tell()"),
    ("gap after a seek past the end", b"ab",
     "s.seek(20); s.tell(); s.write(b''); s.getvalue(); s.read(); s.write(b'z'); s.tell(); s.seek(0); s.read()"),
    ("seek", b"0123456789",
     "s.seek(3); s.seek(2, 1); s.seek(-1, 1); s.seek(-2, 2); s.seek(0, 2); s.seek(5, 2); s.tell();"
     "s.seek(0, 3); s.seek(0, -1); s.seek(-1); s.seek(1.0); s.seek(BIG + 1); s.tell(); s.seek(BIG);"
     "s.tell(); s.read(); into(s, bytearray(2)); s.seek(1, 1); s.write(b'x'); s.seek(0, 2)"),
    ("wrong kinds", b"abc", "s.write('str'); s.write(5); s.write(None); s.getvalue()"),
    ("empty", b"", "s.read(); s.tell(); s.seek(0, 2); into(s, bytearray(2)); s.write(b'new'); s.read()"),
    ("flags", b"x", "s.readable(); s.writable(); s.seekable(); s.flush(); s.closed"),
    ("closed", b"abc",
     "s.close(); s.closed; s.read(); s.write(b'x'); s.seek(0); s.tell(); s.flush(); s.readable();"
     "s.writable(); s.seekable(); s.getvalue(); into(s, bytearray(1)); s.__enter__(); s.close(); s.closed"),
]


def run_ops(stream, ops):
    results = []
    for op in ops.split(";"):
        try:
            results.append(eval(op.strip(), {"s": stream, "into": into, "array": array, "BIG": BIG}))
        except Exception as e:
            results.append(type(e))
    results.append("closed" if stream.closed else stream.getvalue())
    return results


@pytest.mark.parametrize("initial, ops", [c[1:] for c in STREAM_CASES], ids=[c[0] for c in STREAM_CASES])
def test_stream_matches_bytesio(initial, ops):
    assert run_ops(quibel.BytesAsStream(initial), ops) == run_ops(io.BytesIO(initial), ops)


@pytest.mark.parametrize("ops, expected", [
    # Unlike BytesIO, which stops at 0, a seek before the start is refused as for a file.
    ("s.seek(-5, 1); s.tell()", [ValueError, 2]),
    ("s.seek(-20, 2); s.tell()", [ValueError, 2]),
    ("s.seek(-4, 2); s.tell()", [ValueError, 2]),
    ("s.seek(-3, 2); s.tell()", [0, 0]),
    # Sizes beyond Py_ssize_t raise instead of wrapping.
    ("s.seek(BIG); s.write(b'x'); s.tell()", [BIG, OverflowError, BIG]),
    ("s.seek(BIG - 1); s.write(b'x'); s.tell()", [BIG - 1, MemoryError, BIG - 1]),
])
def test_stream_beyond_bytesio(ops, expected):
    s = quibel.BytesAsStream(b"abc")
    s.seek(2)
    assert run_ops(s, ops) == expected + [b"abc"]


def test_stream_construction():
    source = bytearray(b"abc")
    s = quibel.BytesAsStream(source)
    source[0] = ord("z")  # the stream keeps its own copy
    assert (s.getvalue(), s.tell()) == (b"abc", 0)
    for args, kwargs in [((), {}), ((b"xy",), {}), ((memoryview(b"xyz")[1:],), {}), ((None,), {}),
                         ((), {"initial_bytes": b"k"}), ((array.array("i", [7]),), {})]:
        got, want = quibel.BytesAsStream(*args, **kwargs), io.BytesIO(*args, **kwargs)
        assert (got.getvalue(), got.tell(), got.read()) == (want.getvalue(), want.tell(), want.read())
    for args, kwargs in [(("text",), {}), ((b"a", b"b"), {}), ((), {"data": b"x"}), ((5,), {})]:
        with pytest.raises(TypeError):
            quibel.BytesAsStream(*args, **kwargs)


def test_stream_is_no_io_class():
    s = quibel.BytesAsStream()
    assert not isinstance(s, io.IOBase) and quibel.BytesAsStream.__mro__ == (quibel.BytesAsStream, object)


def test_stream_with_statement():
    with quibel.BytesAsStream(b"abc") as s:
        assert s.read() == b"abc" and not s.closed
    assert s.closed
    with pytest.raises(KeyError):
        with quibel.BytesAsStream() as s:
            raise KeyError("passes through")
    assert s.closed
    with pytest.raises(ValueError, match=r"^I/O operation on closed file\.$"):
        s.read()


def test_stream_releases_its_memory():
    def churn():
        for i in range(100):
            s = quibel.BytesAsStream(b"x" * 1000)
            s.seek(65536)
            s.write(b"y")
            s.getvalue()
            if i % 2:
                s.close()
    tracemalloc.start()
    try:
        churn()
        before = tracemalloc.get_traced_memory()[0]
        churn()
        assert tracemalloc.get_traced_memory()[0] - before < 65536
    finally:
        tracemalloc.stop()
