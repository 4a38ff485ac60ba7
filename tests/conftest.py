"""Shared fixtures: where the build put things, subprocess runs, and reaching .NET probes."""
import ctypes
import email as email_parser
import email.headerregistry as email_headerregistry
import email.policy as email_policy
import functools
import gc
import io
import json
import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("ORVANE_BUILD_DIR", ROOT / "build"))
RUNTIME_ROOT = BUILD / "runtime"


def _runtime_dir() -> Path:
    """The build's runtime folder, as the module finds it: the highest netcore<major>.<minor>."""
    def version(p):
        return tuple(int(x) if x.isdigit() else -1 for x in p.name[len("netcore"):].split("."))
    found = sorted(RUNTIME_ROOT.glob("netcore*"), key=version)
    if not found:
        raise RuntimeError(f"no netcore<major>.<minor> folder in {RUNTIME_ROOT}: build first (make build), "
                           "or set ORVANE_BUILD_DIR to the build folder")
    return found[-1]


RUNTIME_DIR = _runtime_dir()
WRAPPER_NAME = "liborvane.embed.coreclrwrap.so"
WRAPPER = RUNTIME_DIR / WRAPPER_NAME
ASSEMBLY_ROOT = BUILD / "assemblies"
TEST_ASSEMBLY_ROOT = BUILD / "test-assemblies"
PACKAGE_DIR = BUILD / "python"
SIBLING_DIR = BUILD / "siblings"

# This process imports the module with the probes' assembly beside the product's.
os.environ["PYTHONPATH"] = f"{PACKAGE_DIR}:{SIBLING_DIR}"
os.environ["NETCORE_WRAPPER_NETCORE_DIR_orvane"] = str(RUNTIME_ROOT)
os.environ["NETCORE_WRAPPER_ASSEMBLY_DIR_orvane"] = str(TEST_ASSEMBLY_ROOT)
for p in (str(SIBLING_DIR), str(PACKAGE_DIR)):
    if p not in sys.path:
        sys.path.insert(0, p)

# Prints the import's outcome as JSON: ok, or the chain of causes with their types and texts.
IMPORT_REPORT = r"""
import json, sys
try:
    import orvane.email as m
    print("@@" + json.dumps({"ok": True, "version": str(m.VERSION)}))
except BaseException as e:
    chain = []
    while e is not None:
        chain.append({"type": type(e).__name__, "text": str(e),
                      "context_is_cause": e.__context__ is e.__cause__})
        e = e.__cause__
    print("@@" + json.dumps({"ok": False, "chain": chain}))
"""


@functools.cache
def _binding_description_read():
    bindgen = str(ROOT / "tools" / "bindgen")
    if bindgen not in sys.path:
        sys.path.insert(0, bindgen)
    import model
    return pickle.dumps(model.load(ROOT / "bindings"), pickle.HIGHEST_PROTOCOL)


def binding_description():
    """tools/bindgen's model of bindings/ (model.load), read once a process, since a reading takes most of
    a second and a dozen test modules want it as they are collected: each caller gets a copy of its own."""
    return pickle.loads(_binding_description_read())


def child_env(set=None, unset=()):
    env = dict(os.environ)
    for name in unset:
        env.pop(name, None)
    env.update(set or {})
    return env


def run_python(code, set=None, unset=(), timeout=120):
    """Runs code in a fresh interpreter (the runtime starts once per process)."""
    return subprocess.run([sys.executable, "-c", code], env=child_env(set, unset), capture_output=True,
                          timeout=timeout)


def import_report(set=None, unset=(), code=IMPORT_REPORT):
    """The outcome of `import orvane.email` in a fresh interpreter, with its stdout."""
    r = run_python(code, set, unset)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0, f"child died ({r.returncode}):\n{out}\n{r.stderr.decode(errors='replace')}"
    line = [x for x in out.splitlines() if x.startswith("@@")][-1]
    return json.loads(line[2:]), out


REFUSING_ENUM = r"""
import enum
class Meta(type(enum.{base})):
    def __call__(cls, value, *args, **kwargs):
        if value == {name!r}:
            raise ValueError("no {name} here")
        return super().__call__(value, *args, **kwargs)
class Refusing(enum.{base}, metaclass=Meta):
    pass
enum.{base} = Refusing
"""


def refused_enum_import(name, base="IntFlag"):
    """`import orvane.email` in a fresh interpreter whose enum base refuses to build the enumeration
    name ("no <name> here"): the error chain as (type, text) pairs, and whether every cause is also
    the error's context."""
    report, _ = import_report(code=REFUSING_ENUM.format(base=base, name=name) + IMPORT_REPORT)
    assert not report["ok"]
    return [(x["type"], x["text"]) for x in report["chain"]], all(x["context_is_cause"] for x in report["chain"])


ERROR_CHAINS = r"""
import json
import orvane.email
{prelude}
outcomes = []
for code in {calls!r}:
    try:
        eval(code, globals())
        outcomes.append([])
    except TypeError as e:
        chain = []
        while e is not None:
            chain.append(str(e))
            e = e.__cause__
        outcomes.append(chain)
print("@@" + json.dumps(outcomes))
"""


def error_chains(prelude, calls, set=None):
    """In a fresh interpreter: for each call, the messages of its TypeError and of the causes under
    it, or [] where it works."""
    return import_report(set, code=ERROR_CHAINS.format(prelude=prelude, calls=list(calls)))[0]


def binding_message(interop, method):
    """What a host says when its interop type lacks a delegate."""
    return (f"While initializing the host for the '{interop} (Assembly=WrpInterop.Orvane.Email)' type, an error "
            f"occurred - Method '{method}' not found (error=-2146233069)")


class Dotnet:
    """Reaches [UnmanagedCallersOnly] methods through the wrapper library, with the GIL held."""

    PROBES = ("Orvane.TestProbes", "Orvane.TestProbes.Probes")
    DIAG = ("WrpInterop.Orvane.Email", "Orvane.Lumvic.Interop.StandinDiagnostics")
    EXCHANGE = ("WrpInterop.Orvane.Email", "Orvane.Lumvic.Interop.ExchangeHost")

    def __init__(self):
        self.lib = ctypes.CDLL(str(WRAPPER))
        self.lib.coreclr_wrap_create_delegate.restype = ctypes.c_int
        self.lib.coreclr_wrap_create_delegate.argtypes = [ctypes.c_char_p] * 3 + [ctypes.POINTER(ctypes.c_void_p)]
        self._cache = {}

    def status(self, owner, method):
        slot = ctypes.c_void_p()
        return self.lib.coreclr_wrap_create_delegate(owner[0].encode(), owner[1].encode(), method.encode(),
                                                     ctypes.byref(slot)), slot.value

    def fn(self, owner, method, restype, *argtypes):
        key = (owner, method, restype, argtypes)
        if key not in self._cache:
            status, address = self.status(owner, method)
            assert status == 0, f"{owner[1]}::{method} not bound ({status})"
            self._cache[key] = ctypes.PYFUNCTYPE(restype, *argtypes)(address)
        return self._cache[key]

    def probe(self, method, restype, *argtypes):
        return self.fn(self.PROBES, method, restype, *argtypes)

    def live_handles(self):
        return self.fn(self.DIAG, "LiveHandles", ctypes.c_int64)()

    def await_preparation(self):
        """Returns once the start thread's preparation has ended."""
        self.fn(self.DIAG, "AwaitPreparation", None)()

    def trust_certificate(self, path):
        """Makes the certificate file at path the one the clients trust; None trusts the system's again."""
        fn = self.fn(self.DIAG, "TrustCertificate", None, ctypes.c_char_p, ctypes.c_int)
        raw = str(path).encode() if path else None
        fn(raw, len(raw) if raw else -1)


def shared(value):
    """Whether Python hands every user of this value the same object (None, the bools, small ints,
    empty and one-character strings and bytes, the empty tuple): any thread moves its count, so a
    test cannot read its count as a measure of ownership."""
    if value is None or type(value) is bool or value == ():
        return True
    if type(value) is int:
        return -5 <= value <= 256
    return type(value) in (str, bytes) and len(value) <= 1


def own(value):
    """An equal object that no other code holds, so that its count is the test's own to read;
    a shared value stays as it is."""
    if shared(value):
        return value
    t = type(value)
    if t is str:
        return "".join(list(value))
    if t is bytes:
        return bytes(bytearray(value))
    if t is int:
        return int(str(value))
    if t is float:
        return float(repr(value))
    if t in (list, tuple):
        return t(own(x) for x in value)
    return value


def proxy_error(kind, text=""):
    """pytest.raises of the RuntimeError that a .NET exception System.<kind> becomes, its text first."""
    return pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.{kind}\): {text}")


class _FieldsReadOnce(email_headerregistry.HeaderRegistry):
    """Python's registry of header classes, giving a field it has read before the same header again: a
    header is a value made from its name and text alone, and Python's parser and a message's accessors
    read each field of a part many times over (its content type for each question asked of the part)."""

    def __init__(self):
        super().__init__()
        self._read = {}

    def __call__(self, name, value):
        if type(value) is not str or len(value) > 2048:  # an address list given as objects, or a long text
            return super().__call__(name, value)
        header = self._read.get((name, value))
        if header is None:
            if len(self._read) >= 4096:
                self._read.clear()
            header = self._read[name, value] = super().__call__(name, value)
        return header

    def forget(self):
        self._read.clear()


# Python's default policy as it stands, but for its registry: the same classes, each field read once.
ORACLE_POLICY = email_policy.default.clone(header_factory=_FieldsReadOnce())


class Unseekable(io.RawIOBase):
    """A pipe-like file of the bytes given: it reads, but cannot seek or tell."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self._data.readinto(b)


def oracle(data):
    """Python's own reading of a message's bytes, the judge of what the model writes."""
    return email_parser.message_from_bytes(data, policy=ORACLE_POLICY)


def saved(m, *options):
    """The bytes of a message as its save writes them."""
    out = io.BytesIO()
    m.save(out, *options)
    return out.getvalue()


def loaded(email, data):
    """The message that a file of these bytes loads as."""
    return email.MailMessage.load(io.BytesIO(data))


@pytest.fixture(scope="session")
def email():
    import orvane.email
    return orvane.email


@pytest.fixture(scope="session")
def dotnet(email):
    return Dotnet()


# The files that take longest, by a two-core run: started first, so that the workers of a run end
# together (a file runs whole in one worker, and one begun last holds the run while the others idle).
# The other files keep their order, and each file the order of its tests.
LONG_FILES = ("test_clients_hostile_servers.py", "test_storage_power_cut.py", "test_storage_durability.py",
              "test_tools_style.py", "test_calendar_readers.py", "test_collection_edits.py", "test_storage_hostile.py",
              "test_tools_hostile.py", "test_clients_cut_steps.py", "test_vcard_hostile.py", "test_storage_locks.py",
              "test_clients_servers.py", "test_settable_properties.py")


def pytest_collection_modifyitems(items):
    first = {name: k for k, name in enumerate(LONG_FILES)}
    items.sort(key=lambda item: first.get(item.path.name, len(first)))


def pytest_collection_finish(session):
    # What collection made lives as long as the run: frozen out of the cycle collector's sight, so a
    # leak check's full collection looks at what the tests made, not at every collected test too.
    gc.collect()
    gc.freeze()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item, nextitem):
    # What outlives a test's teardown (types the module makes when first used, pytest's own records of
    # the run) is frozen the same way once its garbage is collected: a leak check's full collection then
    # looks at what its own test made, not at everything the process made before it.
    yield
    ORACLE_POLICY.header_factory.forget()  # the fields a test read go with it, collected before the freeze
    gc.collect()
    gc.freeze()


@pytest.fixture
def no_handle_leak(dotnet):
    """Checks that a test leaves as many live .NET handles as it found."""
    dotnet.await_preparation()  # a process's first test counts beside nothing but its own work
    before = dotnet.live_handles()
    yield
    gc.collect()  # a kept traceback holds wrappers in a cycle until collected
    assert dotnet.live_handles() == before


class Objects:
    """The .NET objects of the object probes, and the type callbacks called the way .NET calls them."""

    OWNER = ("Orvane.TestProbes", "Orvane.TestProbes.ObjectProbes")
    OBJECT, DERIVED, FAULTY, SILENT, VALUE, UNREGISTERED, LATE, REFUSED, NESTED = range(9)
    WRITE_TABLE, TYPE_TABLE = 1, 3  # sub-tables of the static callback table

    def __init__(self, dotnet):
        V = ctypes.c_void_p
        self._new = dotnet.fn(self.OWNER, "New", V, ctypes.c_int, ctypes.c_int)
        self._key = dotnet.fn(self.OWNER, "TypeKey", ctypes.c_int64, V)
        self._entry = dotnet.fn(self.OWNER, "StaticEntry", V, ctypes.c_int, ctypes.c_int)
        self._write = dotnet.fn(self.OWNER, "WriteTpo", ctypes.py_object, V, V, ctypes.c_int64)
        self._try_write = dotnet.fn(self.OWNER, "TryWriteTpo", ctypes.c_int, V, V, ctypes.c_int64,
                                    ctypes.POINTER(V))
        self._free = dotnet.fn(Dotnet.EXCHANGE, "FreeInstance", None, V)
        # A private prototype: the shared ctypes.pythonapi functions are left as they are.
        self._decref = ctypes.PYFUNCTYPE(None, ctypes.py_object)(("Py_DecRef", ctypes.pythonapi))

    def new(self, which, value=0):
        """A new handle (an int) that the caller owns."""
        return self._new(which, value)

    def key(self, handle):
        return self._key(handle)

    def free(self, handle):
        self._free(handle)

    def static_entry(self, table, index):
        return self._entry(table, index)

    def write_tpo(self, fn, handle, key):
        return self._write(fn, handle, key)

    def try_write_tpo(self, fn, handle, key):
        """(status, the new wrapper or None); the callback's reference is taken over."""
        out = ctypes.c_void_p()
        status = self._try_write(fn, handle, key, ctypes.byref(out))
        if status != 1:
            return status, None
        obj = ctypes.cast(out, ctypes.py_object).value
        self._decref(obj)
        return status, obj


@pytest.fixture(scope="session")
def objects(dotnet):
    return Objects(dotnet)


@pytest.fixture(scope="session")
def test_types(email):
    """The test-only extension with wrapper types over the module's runtime (tests/native)."""
    sys.path.insert(0, str(BUILD / "tests" / "python"))
    import orvane_test_types
    return orvane_test_types


# ---- the stand-in's call log and throw hook -------------------------------------------------------

class Hooks:
    """The stand-in's call log (read and clear, on and off) and its throw hook."""

    def __init__(self, dotnet):
        self.enable = dotnet.fn(Dotnet.DIAG, "CallLogEnable", None, ctypes.c_int)
        self._log = dotnet.fn(Dotnet.DIAG, "CallLog", ctypes.py_object, ctypes.c_int)
        self._throw = dotnet.fn(Dotnet.DIAG, "ThrowOn", None, ctypes.c_char_p)

    def read(self, clear=True):
        text = self._log(1 if clear else 0)
        return text.split("\n") if text else []

    def members(self):
        """The entries of members, without the built-ins that validity checks and casts call."""
        return [x for x in self.read() if "::btp_" not in x]

    def delegates(self, owner):
        """The delegates of one interop type that ran, in order, without the built-ins."""
        return [x.split("::", 1)[1].split("(", 1)[0] for x in self.read()
                if x.startswith(owner + "::") and "::btp_" not in x]

    def throw(self, names):
        """Makes the named delegates throw ("Type::delegate", a list of them, or None for none)."""
        if names and not isinstance(names, str):
            names = ",".join(names)
        self._throw(names.encode() if names else None)


@pytest.fixture(scope="module")
def server():
    """A throw-away dovecot (POP3 and IMAP) for one module's tests, stopped after them."""
    import mail_servers
    s = mail_servers.ImapServer()
    yield s
    s.stop()


@pytest.fixture
def hooks(dotnet):
    h = Hooks(dotnet)
    h.read()
    h.enable(1)
    yield h
    h.enable(0)
    h.throw(None)
    h.read()


# Round trips found by hypothesis are kept in the tests as fixed examples, so its database of
# failing cases is not kept in the tree.
try:
    from hypothesis import settings as _hypothesis_settings
except ImportError:
    pass
else:
    _hypothesis_settings.register_profile("orvane", database=None)
    _hypothesis_settings.load_profile("orvane")


class Held:
    """A .NET object that a fixture lets go of before the handle count is read (pytest keeps the
    fixture's value until the test is torn down): attributes pass through to it; release() drops it."""

    def __init__(self, obj):
        object.__setattr__(self, "obj", obj)

    def __getattr__(self, name):
        return getattr(self.obj, name)

    def __setattr__(self, name, value):
        setattr(self.obj, name, value)

    def __delattr__(self, name):
        delattr(self.obj, name)

    def release(self):
        object.__setattr__(self, "obj", None)


def unbound_members() -> set[str]:
    """The members that wait for a type not bound yet, as the build lists them (one line each)."""
    return set((BUILD / "gen" / "unbound.txt").read_text().splitlines())


def check_waiting_members(e, waiting) -> None:
    """Each (listed line, use) whose member the build lists as unbound says what it waits for when used:
    an overload group among its parse messages, a lone member as its error."""
    unbound = unbound_members()
    for line, use in waiting:
        if line not in unbound:
            continue
        with pytest.raises((TypeError, NotImplementedError)) as info:
            use(e)
        said = info.value.args[0]
        assert line in (said if isinstance(said, list) else [said])
