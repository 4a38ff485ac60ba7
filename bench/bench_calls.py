"""Nanoseconds per operation of bound members, each beside its floor: the same .NET delegate called
from hand-written C (the test extension's floors: an instance member's is a member of floor_view's
view of the same object) with only the checks, conversions and wrapper work that the operation cannot
avoid. The ratio is the engine's cost over that floor; the same rows follow as instructions per
operation under callgrind, which do not move with where code and stack happen to lie.

    make bench        (or: eval "$(make -s env)"; $PYTHON bench/bench_calls.py)
"""
import ctypes
import datetime
import io
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

BUILD = Path(os.environ.get("ORVANE_BUILD_DIR", Path(__file__).resolve().parent.parent / "build"))
sys.path.insert(0, str(BUILD / "tests" / "python"))
# The probes' assembly beside the product's: the probe type of the large group lives there.
os.environ["NETCORE_WRAPPER_ASSEMBLY_DIR_orvane"] = str(BUILD / "test-assemblies")
# Local times at an offset other than UTC's, so that their rows make zones. The zone has no summer
# time: in one that has, .NET's own look-up of the offset adds about 300 ns to both columns.
os.environ.setdefault("TZ", "Etc/GMT-2")
# Each row's two sides call the same managed code, so it is compiled once, fully optimised, and never
# replaced: with tiered compilation the runtime swaps it for recompiled code at moments no row can see,
# and a row may then time its sides on different code; precompiled code kept for good would be slower
# than what a warm process runs. The first-call rows keep the product's settings.
PRODUCT_ENV = dict(os.environ)
os.environ.setdefault("DOTNET_TieredCompilation", "0")
os.environ.setdefault("DOTNET_ReadyToRun", "0")

import orvane.email as email  # noqa: E402
import orvane_test_types as floors  # noqa: E402

N = 50_000


class Pair:
    """A statement and the floor's statement, run in the same names."""

    def __init__(self, stmt, floor, number=N, **names):
        self.timers = [timeit.Timer(stmt, globals=names), timeit.Timer(floor, globals=names)]
        self.number = number

    def timed(self):
        """Best nanoseconds per operation of each side, and the median of their ratios in turns:
        each turn times both sides back to back (in alternating order), so that a busy machine slows
        a turn's two sides alike. A fifth of a second of turns warms both first."""
        warm_until = time.perf_counter() + 0.2
        while time.perf_counter() < warm_until:
            for t in self.timers:
                t.timeit(max(1, self.number // 10))
        best, ratios = [float("inf")] * 2, []
        for turn in range(31):
            order = (0, 1) if turn % 2 == 0 else (1, 0)
            took = [0.0, 0.0]
            for i in order:
                took[i] = self.timers[i].timeit(self.number // 2) / (self.number // 2) * 1e9
                best[i] = min(best[i], took[i])
            ratios.append(took[0] / took[1])
        return [*best, statistics.median(ratios)]

    def counted(self, dumps):
        """Instructions per operation of each side under callgrind, and their ratio: the counts of
        runs of two lengths, so that what a run costs besides its operations cancels, each the least
        of five, so that a one-off cost in a run (a collection, a new arena) is not counted."""
        number = max(10, self.number // 250)
        per_op = []
        for t in self.timers:
            t.timeit(number)  # warm
            short, long = (min(instructions(dumps, lambda: t.timeit(n)) for _ in range(5))
                           for n in (number, 3 * number))
            per_op.append((long - short) / (2 * number))
        return [*per_op, per_op[0] / per_op[1]]


def instructions(dumps, call):
    """Instructions callgrind counted in call(), read from the dump it writes after it (then removed)."""
    floors.floor_counted("row", call)
    dump, = dumps.glob("counts.*")  # beside "counts", which callgrind writes at its end
    text = dump.read_text()
    dump.unlink()
    for line in text.splitlines():
        if line.startswith(("summary:", "totals:")):
            return int(line.split()[1])
    raise RuntimeError(f"no totals in {dump}")


address = email.MailAddress("ann@example.com", "Ann")
message = email.MailMessage()
html = "<p>figures</p>"
ident = email.ObjectIdentifier()
router = floors.ProbeRouter()  # twelve pick forms told apart by type; the last takes (str, str)
priority = floors.MailPriority.HIGH
attributes = email.amp.AmpAttributes()
disposition = email.mime.ContentDisposition()
loggers = email.tools.logging.LoggerManager


def notebook_at(when):
    """A Notebook created at the aware datetime when, as the Graph service hands one out."""
    wrapper = ctypes.CDLL(str(next((BUILD / "runtime").glob("netcore*/liborvane.embed.coreclrwrap.so"))))
    slot = ctypes.c_void_p()
    assert wrapper.coreclr_wrap_create_delegate(b"Orvane.TestProbes", b"Orvane.TestProbes.GraphProbes", b"NotebookAt",
                                                ctypes.byref(slot)) == 0
    make = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64, ctypes.c_int)(slot.value)
    tick = datetime.timedelta(microseconds=1)
    clock = (when.replace(tzinfo=None) - datetime.datetime(1, 1, 1)) // tick * 10
    return floors.wrap("cls", email.clients.graph.Notebook, make(clock, when.utcoffset() // tick * 10, -1))


# Dates and times of each kind on a plain stored property (LogEntry's is local when made).
when = datetime.datetime(2024, 5, 17, 9, 30)
plus2 = when.replace(tzinfo=datetime.timezone(datetime.timedelta(hours=2)))
stamps = {kind: email.tools.logging.LogEntry() for kind in ("naive", "UTC", "local")}
stamps["naive"].time_stamp = when
stamps["UTC"].time_stamp = when.replace(tzinfo=datetime.timezone.utc)
notebook = notebook_at(plus2)
settings = {"naive": when, "UTC": when.replace(tzinfo=datetime.timezone.utc), "local": when.astimezone(),
            "offset": plus2}


class Floors:
    """The static floor looked up on a class, as the static method is."""
    contains_logger = staticmethod(floors.floor_static)


collection = email.MailAddressCollection()
for i in range(10_000):
    collection.append(email.MailAddress(f"user{i}@example.com"))

# The floors of an object's instance members, reached as its own are: v.width = 640 beside o.width = 640.
view = floors.floor_view


def members(kind, o, name, value, floor_value=None):
    """The get and set rows of o's property name, each beside the view's (which sets floor_value
    where the floor's copy has its own class of the value)."""
    v = view(o)
    return [(f"{kind} property get", Pair(f"o.{name}", f"v.{name}", o=o, v=v)),
            (f"{kind} property set", Pair(f"o.{name} = x", f"v.{name} = y", o=o, v=v, x=value,
                                          y=value if floor_value is None else floor_value))]


pairs = [
    *members("str", address, "display_name", "Annie"),
    ("method, 2 arguments", Pair("o.set_html_body(h, False)", "v.set_html_body(h, False)", o=message,
                                 v=view(message), h=html)),
    ("method, 4 arguments", Pair("o.mix(h, 3, True, p)", "v.mix(h, 3, True, p)", o=router, v=view(router), h=html,
                                 p=priority)),
    ("construction + disposal", Pair("O()", "f(o)", O=email.ObjectIdentifier, o=ident, f=floors.floor_new_dispose)),
    ("overload group, last of 6", Pair("A('ann@example.com', 'Ann')", "f(a, 'ann@example.com', 'Ann')",
                                       A=email.MailAddress, a=address, f=floors.floor_group_last)),
    ("overload group, first of 12", Pair("o.pick(p, h)", "v.pick_first(p, h)", o=router, v=view(router),
                                         p=priority, h=html)),
    ("overload group, 6th of 12", Pair("o.pick(3, h)", "v.pick_sixth(3, h)", o=router, v=view(router), h=html)),
    ("overload group, last of 12", Pair("o.pick(h, h)", "v.pick_last(h, h)", o=router, v=view(router), h=html)),
    ("static method", Pair("L.contains_logger(h)", "F.contains_logger(h)", L=loggers, F=Floors, h=html)),
    *members("int32", attributes, "width", 640),
    *members("int64", disposition, "size", 2**40),
    *members("bool", disposition, "inline", True),
    *members("enumeration", message, "priority", email.MailPriority.HIGH, priority),
    *((f"datetime get, {kind}", Pair("o.time_stamp", "v.time_stamp", o=o, v=view(o))) for kind, o in stamps.items()),
    ("datetime get, offset", Pair("o.created_date_time", "v.created_date_time", o=notebook, v=view(notebook))),
    *((f"datetime set, {kind}", Pair("o.time_stamp = w", "v.time_stamp = w", o=stamps["naive"],
                                     v=view(stamps["naive"]), w=w)) for kind, w in settings.items()),
    ("iteration, 10,000 items", Pair("for x in c: pass", "f(c, a)", number=10, c=collection, a=address,
                                     f=floors.floor_iterate)),
]
# Each floor gives what its member gives.
routed = view(router)
assert floors.floor_iterate(collection, address) == len(collection) == 10_000
assert router.mix(html, 3, True, priority) == routed.mix(html, 3, True, priority)
assert (router.pick(priority, html), router.pick(3, html), router.pick(html, html)) == \
    (routed.pick_first(priority, html), routed.pick_sixth(3, html), routed.pick_last(html, html)) == (0, 5, 11)
for o in stamps.values():
    floor = view(o).time_stamp
    assert o.time_stamp == floor and o.time_stamp.utcoffset() == floor.utcoffset()
assert notebook.created_date_time == view(notebook).created_date_time == plus2
assert stamps["local"].time_stamp.utcoffset() == datetime.datetime.now().astimezone().utcoffset()
for w in settings.values():
    view(stamps["UTC"]).time_stamp = w
    stamps["naive"].time_stamp = w
    assert stamps["UTC"].time_stamp == stamps["naive"].time_stamp
view(message).priority = priority
assert message.priority == view(message).priority == priority
view(address).display_name = "Annie"
assert address.display_name == view(address).display_name == "Annie"

def settle():
    """Both heaps collected in full and .NET's finalizers run, so that no collection the set-up left
    due runs on a thread of its own under a row's count (callgrind counts every thread)."""
    import gc
    gc.collect()
    wrapper = ctypes.CDLL(str(next((BUILD / "runtime").glob("netcore*/liborvane.embed.coreclrwrap.so"))))
    slot = ctypes.c_void_p()
    assert wrapper.coreclr_wrap_create_delegate(b"Orvane.TestProbes", b"Orvane.TestProbes.HeapProbes", b"Heap",
                                                ctypes.byref(slot)) == 0
    ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int)(slot.value)(1)


if os.environ.get("ORVANE_BENCH_COUNTS"):  # the run under callgrind that counted_rows starts
    settle()
    print(json.dumps([(name, p.counted(Path(os.environ["ORVANE_BENCH_COUNTS"]))) for name, p in pairs]))
    sys.exit(0)
rows = [(name, *p.timed()) for name, p in pairs]


class RaisingRaw(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, b):
        raise ValueError("no data")


def raising_items():
    raise ValueError("no items")
    yield


def error_cost(call, number=200):
    """Best microseconds per call of call(), which raises the ValueError of a Python callback."""
    def turn():
        try:
            call()
        except ValueError:
            pass
    t = timeit.Timer(turn)
    return min(t.timeit(number) for _ in range(5)) / number * 1e6


small = b"Subject: small\r\n\r\nbody\r\n"
errors = [
    ("Python error, stream callback", error_cost(lambda: email.MailMessage.load(RaisingRaw()))),
    ("Python error, generator", error_cost(lambda: email.MailAddressCollection().add_range(raising_items()))),
    ("load of a small message", error_cost(lambda: email.MailMessage.load(io.BytesIO(small)))),
]


# An ordinary message: From and To with names, a subject, a date, an id, MIME-Version and a charset.
ORDINARY = (b"From: Ann Example <ann@example.com>\r\nTo: Bob Example <bob@example.org>\r\nSubject: Figures\r\n"
            b"Date: Mon, 04 Jan 2027 09:00:00 +0100\r\nMessage-ID: <q1@example.com>\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob, see the figures.\r\n")
FIRST_CALLS = ("import io, time\n"
               "t0 = time.perf_counter(); import orvane.email as email; t1 = time.perf_counter()\n"
               "m = email.MailMessage.load(io.BytesIO(%r)); t2 = time.perf_counter()\n"
               "m.save(io.BytesIO()); t3 = time.perf_counter()\n"
               "print((t1 - t0) * 1e3, (t2 - t1) * 1e3, (t3 - t2) * 1e3)")
# A whole script's start: the import and the first load of the ordinary message, beside Python's.
SCRIPTS = {"orvane": ("import io, time\n"
                      "t0 = time.perf_counter(); import orvane.email as email\n"
                      "m = email.MailMessage.load(io.BytesIO(%r)); t1 = time.perf_counter()\n"
                      "print((t1 - t0) * 1e3)" % ORDINARY),
           "email": ("import time\n"
                     "t0 = time.perf_counter(); import email\n"
                     "m = email.message_from_bytes(%r); t1 = time.perf_counter()\n"
                     "print((t1 - t0) * 1e3)" % ORDINARY)}


# A script's first call of other kinds, at once after the import (the start thread still preparing).
AT_ONCE = {"MailAddress(...).address": "email.MailAddress('a@b.test').address",
           "MailMessage()": "email.MailMessage()",
           "VCardContact()": "email.personalinfo.vcard.VCardContact()"}
AT_ONCE_SCRIPT = ("import time\nimport orvane.email as email\nt0 = time.perf_counter()\n%s\n"
                  "print((time.perf_counter() - t0) * 1e3)")


def at_once_ms(runs=11):
    """Median milliseconds of each first call right after the import, the calls in turns."""
    env = dict(PRODUCT_ENV, NETCORE_WRAPPER_ASSEMBLY_DIR_orvane=str(BUILD / "assemblies"))
    times = {name: [] for name in AT_ONCE}
    for _ in range(runs):
        for name, call in AT_ONCE.items():
            times[name] += fresh_figures(AT_ONCE_SCRIPT % call, env)
    return {name: statistics.median(t) for name, t in times.items()}


# The platform's own floor of a script's start, measured beside it: a .NET program of its own that
# does nothing (the runtime's start and end, its whole process), and one whose Main times MimeKit's
# first load of the same message (its types and code only, no runtime start at all).
DOTNET_FLOOR = {"csproj": ('<Project Sdk="Microsoft.NET.Sdk"><PropertyGroup><OutputType>Exe</OutputType>'
                           '<TargetFramework>net%s</TargetFramework><UseAppHost>false</UseAppHost>'
                           '<ImplicitUsings>disable</ImplicitUsings></PropertyGroup><ItemGroup>'
                           '<Reference Include="%s" /></ItemGroup></Project>'),
                "cs": ('if (args.Length == 0) return;\n'
                       'var t = System.Diagnostics.Stopwatch.StartNew();\n'
                       'MimeKit.MimeMessage.Load(new System.IO.MemoryStream(System.Convert.FromBase64String("%s")));\n'
                       'double ms = t.Elapsed.TotalMilliseconds;\n'
                       'string rss = System.Array.Find(System.IO.File.ReadAllLines("/proc/self/status"),\n'
                       '                               l => l.StartsWith("VmRSS:"));\n'
                       'System.Console.WriteLine(ms + " " + rss.Split(" ", '
                       'System.StringSplitOptions.RemoveEmptyEntries)[1]);\n')}


def dotnet_floor(folder):
    """The floor program built in folder, or None (with the reason printed) where it cannot be."""
    dotnet = shutil.which("dotnet")
    runtime = next((BUILD / "runtime").glob("netcore*"), None)
    if not dotnet or not runtime:
        print("no .NET floor rows: no dotnet or no runtime folder")
        return None
    import base64
    version = runtime.name[len("netcore"):]
    (folder / "floor.csproj").write_text(DOTNET_FLOOR["csproj"] % (version, BUILD / "assemblies" / "Orvane.Email"
                                                                   / "MimeKit.dll"))
    (folder / "Program.cs").write_text(DOTNET_FLOOR["cs"] % base64.b64encode(ORDINARY).decode())
    built = subprocess.run([dotnet, "build", "-c", "Release", "-o", str(folder / "out"), "--nologo", "-v", "q"],
                           cwd=folder, capture_output=True, text=True,
                           env=dict(PRODUCT_ENV, DOTNET_NOLOGO="1", DOTNET_CLI_TELEMETRY_OPTOUT="1"))
    if built.returncode != 0:
        print("no .NET floor rows: the floor program did not build\n" + built.stdout[-2000:])
        return None
    return [dotnet, str(folder / "out" / "floor.dll")]


def fresh_figures(script, env):
    return [float(x) for x in subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                                             text=True, env=env).stdout.split()]


def first_calls_ms(message, runs=11):
    """Median milliseconds of `import orvane.email`, then of the first load of message and of its
    first save, each in fresh interpreters with the product's assemblies."""
    env = dict(PRODUCT_ENV, NETCORE_WRAPPER_ASSEMBLY_DIR_orvane=str(BUILD / "assemblies"))
    times = [fresh_figures(FIRST_CALLS % message, env) for _ in range(runs)]
    return [statistics.median(t[i] for t in times) for i in range(3)]


def script_start_ms(floor, runs=20):
    """Median milliseconds of the import and first load of the ordinary message in fresh interpreters,
    orvane's and Python's email's in turns, so that a busy machine slows both alike; and beside them
    the .NET floor program's whole empty process and its MimeKit first load, where it builds."""
    env = dict(PRODUCT_ENV, NETCORE_WRAPPER_ASSEMBLY_DIR_orvane=str(BUILD / "assemblies"))
    times = {side: [] for side in (*SCRIPTS, "dotnet process", "dotnet first load", "dotnet floor")}
    for _ in range(runs):
        for side, script in SCRIPTS.items():
            times[side] += fresh_figures(script, env)
        if floor:
            t0 = time.perf_counter()
            subprocess.run(floor, check=True, env=PRODUCT_ENV)
            times["dotnet process"].append((time.perf_counter() - t0) * 1e3)
            t0 = time.perf_counter()
            loaded = subprocess.run([*floor, "load"], check=True, capture_output=True, text=True, env=PRODUCT_ENV)
            times["dotnet floor"].append((time.perf_counter() - t0) * 1e3)
            times["dotnet first load"].append(float(loaded.stdout.split()[0]))
    return {side: statistics.median(t) if t else None for side, t in times.items()}


RESIDENT = ("def resident():\n"
            "    for line in open('/proc/self/status'):\n"
            "        if line.startswith('VmRSS:'):\n"
            "            return int(line.split()[1]) / 1024\n")
RESIDENT_SCRIPTS = {"orvane": RESIDENT + ("import io, orvane.email as email\n"
                                          "m = email.MailMessage.load(io.BytesIO(%r))\nprint(resident())" % ORDINARY),
                    "email": RESIDENT + "import email\nm = email.message_from_bytes(%r)\nprint(resident())" % ORDINARY}


def resident_mib(floor, runs=7):
    """Median resident MiB after the import and the first load of the ordinary message, orvane's and
    Python's email's, and the .NET floor program's after its first load, in turns."""
    env = dict(PRODUCT_ENV, NETCORE_WRAPPER_ASSEMBLY_DIR_orvane=str(BUILD / "assemblies"))
    sizes = {side: [] for side in (*RESIDENT_SCRIPTS, "dotnet floor")}
    for _ in range(runs):
        for side, script in RESIDENT_SCRIPTS.items():
            sizes[side] += fresh_figures(script, env)
        if floor:
            # Its own words: a child's peak would count the parent's from before its exec.
            loaded = subprocess.run([*floor, "load"], check=True, capture_output=True, text=True, env=PRODUCT_ENV)
            sizes["dotnet floor"].append(int(loaded.stdout.split()[1]) / 1024)
    return {side: statistics.median(t) if t else None for side, t in sizes.items()}


def counted_rows():
    """Each row's instructions per operation, counted under callgrind (None without valgrind, or a
    test extension built without its header): a time can move with where code and stack happen to
    lie, a count does not."""
    if not shutil.which("valgrind") or not hasattr(floors, "floor_counted"):
        return None
    with tempfile.TemporaryDirectory() as dumps:
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={dumps}/counts", sys.executable,
                              __file__], env=dict(os.environ, ORVANE_BENCH_COUNTS=dumps), check=True,
                             capture_output=True, text=True)
    return json.loads(run.stdout.splitlines()[-1])


first_calls = [*zip(("import", "first load of a small message", "first save"), first_calls_ms(small)),
               *zip(("import", "first load of an ordinary message", "first save"), first_calls_ms(ORDINARY))]
with tempfile.TemporaryDirectory() as floor_folder:
    floor = dotnet_floor(Path(floor_folder))
    start = script_start_ms(floor)
    resident = resident_mib(floor)
at_once = at_once_ms()
width = max(len(r[0]) for r in rows + errors)
str_get = rows[0][1]
print(f"{'operation':<{width}}  {'ns/op':>10}  {'C floor':>10}  ratio  ÷ str get")
for name, value, floor, ratio in rows:
    versus = f"  {value / str_get:8.2f}x" if name.startswith("datetime") else ""
    print(f"{name:<{width}}  {value:10.0f}  {floor:10.0f}  {ratio:5.2f}x{versus}")
counts = counted_rows()
if counts:
    print(f"{'':<{width}}  {'instr/op':>10}  {'C floor':>10}  ratio  (callgrind)")
    for name, (value, floor, ratio) in counts:
        print(f"{name:<{width}}  {value:10.0f}  {floor:10.0f}  {ratio:5.2f}x")
print(f"{'':<{width}}  {'us/op':>10}")
for name, value in errors:
    print(f"{name:<{width}}  {value:10.1f}")
print(f"{'':<{width}}  {'ms':>10}  (medians of fresh processes)")
for name, value in first_calls:
    print(f"{name:<{width}}  {value:10.1f}")
print(f"{'':<{width}}  {'ms':>10}  (first calls at once after the import, medians of 11 fresh processes each; "
      f"load average {os.getloadavg()[0]:.1f})")
for name, value in at_once.items():
    print(f"{name:<{width}}  {value:10.1f}")
print(f"{'':<{width}}  {'ms':>10}  {'email':>10}  ratio  (import + first load of the ordinary message, "
      f"20 fresh processes each in turns; load average {os.getloadavg()[0]:.1f})")
print(f"{'script start':<{width}}  {start['orvane']:10.1f}  {start['email']:10.1f}  {start['orvane'] / start['email']:5.2f}x")
if start["dotnet process"] is not None:
    print(f"{'':<{width}}  {'ms':>10}  {'email':>10}  ratio  (a .NET program of its own, in the same turns)")
    for name, side in (("empty program, whole process", "dotnet process"),
                       ("MimeKit's first load in Main", "dotnet first load"),
                       ("program + first load, whole", "dotnet floor")):
        print(f"{name:<{width}}  {start[side]:10.1f}  {start['email']:10.1f}  {start[side] / start['email']:5.2f}x")
    print(f"{'':<{width}}  {'ms':>10}  {'floor':>10}  ratio  (beside the platform's floor: that whole program)")
    print(f"{'script start':<{width}}  {start['orvane']:10.1f}  {start['dotnet floor']:10.1f}  "
          f"{start['orvane'] / start['dotnet floor']:5.2f}x")
print(f"{'':<{width}}  {'MiB':>10}  (resident after the import and first load of the ordinary message, medians of 7)")
print(f"{'orvane.email':<{width}}  {resident['orvane']:10.1f}")
print(f"{'Python email':<{width}}  {resident['email']:10.1f}")
if resident["dotnet floor"] is not None:
    floor_mib = resident["dotnet floor"] + resident["email"]
    print(f"{'.NET program after first load':<{width}}  {resident['dotnet floor']:10.1f}")
    print(f"{'orvane.email over the two':<{width}}  {resident['orvane'] - floor_mib:10.1f}")
