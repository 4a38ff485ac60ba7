"""Nanoseconds per operation of bound members, each beside its floor: the same .NET delegate called
from hand-written C (the test extension's floor_* functions) with only the conversions and wrapper
work that the operation cannot avoid. The ratio is the engine's cost over that floor.

    make bench        (or: eval "$(make -s env)"; $PYTHON bench/bench_calls.py)
"""
import ctypes
import datetime
import io
import os
import statistics
import subprocess
import sys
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

import orvane.email as email  # noqa: E402
import orvane_test_types as floors  # noqa: E402

N = 50_000


def pair(stmt, floor, number=N, **names):
    """Best nanoseconds per operation of stmt and of its floor, and the median of their ratios
    in turns: each turn times both sides back to back (in alternating order), so that a busy
    machine slows a turn's two sides alike. Both are warm first: .NET's tiered compiler recompiles
    a hot method only after a quiet tenth of a second, so half a second of turns comes first."""
    timers = [timeit.Timer(stmt, globals=names), timeit.Timer(floor, globals=names)]
    warm_until = time.perf_counter() + 0.5
    while time.perf_counter() < warm_until:
        for t in timers:
            t.timeit(max(1, number // 10))
    best, ratios = [float("inf")] * 2, []
    for turn in range(31):
        order = (0, 1) if turn % 2 == 0 else (1, 0)
        took = [0.0, 0.0]
        for i in order:
            took[i] = timers[i].timeit(number // 2) / (number // 2) * 1e9
            best[i] = min(best[i], took[i])
        ratios.append(took[0] / took[1])
    return [*best, statistics.median(ratios)]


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

rows = [
    ("str property get", *pair("a.display_name", "f(a)", a=address, f=floors.floor_str_get)),
    ("str property set", *pair("a.display_name = 'Annie'", "f(a, 'Annie')", a=address, f=floors.floor_str_set)),
    ("method, 2 arguments", *pair("m.set_html_body(h, False)", "f(m, h, False)", m=message, h=html,
                                  f=floors.floor_method)),
    ("method, 4 arguments", *pair("r.mix(h, 3, True, p)", "f(r, h, 3, True, p)", r=router, h=html, p=priority,
                                  f=floors.floor_method4)),
    ("construction + disposal", *pair("O()", "f(o)", O=email.ObjectIdentifier, o=ident, f=floors.floor_new_dispose)),
    ("overload group, last of 6", *pair("A('ann@example.com', 'Ann')", "f(a, 'ann@example.com', 'Ann')",
                                        A=email.MailAddress, a=address, f=floors.floor_group_last)),
    ("overload group, first of 12", *pair("r.pick(p, h)", "f(r, p, h)", r=router, p=priority, h=html,
                                          f=floors.floor_group_first12)),
    ("overload group, 6th of 12", *pair("r.pick(3, h)", "f(r, 3, h)", r=router, h=html, f=floors.floor_group_sixth12)),
    ("overload group, last of 12", *pair("r.pick(h, h)", "f(r, h, h)", r=router, h=html, f=floors.floor_group_last12)),
    ("static method", *pair("L.contains_logger(h)", "F.contains_logger(h)", L=loggers, F=Floors, h=html)),
    ("int32 property get", *pair("o.width", "f(o)", o=attributes, f=floors.floor_get_int32)),
    ("int32 property set", *pair("o.width = 640", "f(o, 640)", o=attributes, f=floors.floor_set_int32)),
    ("int64 property get", *pair("o.size", "f(o)", o=disposition, f=floors.floor_get_int64)),
    ("int64 property set", *pair("o.size = 2**40", "f(o, 2**40)", o=disposition, f=floors.floor_set_int64)),
    ("bool property get", *pair("o.inline", "f(o)", o=disposition, f=floors.floor_get_bool)),
    ("bool property set", *pair("o.inline = True", "f(o, True)", o=disposition, f=floors.floor_set_bool)),
    ("enumeration property get", *pair("m.priority", "f(m)", m=message, f=floors.floor_get_enum)),
    # Each side converts a member of its own copy's class.
    ("enumeration property set", *pair("m.priority = p", "f(m, q)", m=message, p=email.MailPriority.HIGH, q=priority,
                                       f=floors.floor_set_enum)),
    *((f"datetime get, {kind}", *pair("o.time_stamp", "f(o)", o=o, f=floors.floor_get_datetime))
      for kind, o in stamps.items()),
    ("datetime get, offset", *pair("o.created_date_time", "f(o)", o=notebook, f=floors.floor_get_datetimeoffset)),
    *((f"datetime set, {kind}", *pair("o.time_stamp = w", "f(o, w)", o=stamps["naive"], w=w,
                                      f=floors.floor_set_datetime)) for kind, w in settings.items()),
    ("iteration, 10,000 items", *pair("for x in c: pass", "f(c, a)", number=10, c=collection, a=address,
                                      f=floors.floor_iterate)),
]
assert floors.floor_iterate(collection, address) == len(collection) == 10_000
assert router.pick(html, html) == floors.floor_group_last12(router, html, html) == 11
assert router.mix(html, 3, True, priority) == floors.floor_method4(router, html, 3, True, priority)
assert router.pick(priority, html) == floors.floor_group_first12(router, priority, html) == 0
assert router.pick(3, html) == floors.floor_group_sixth12(router, 3, html) == 5
for o in stamps.values():
    floor = floors.floor_get_datetime(o)
    assert o.time_stamp == floor and o.time_stamp.utcoffset() == floor.utcoffset()
assert notebook.created_date_time == floors.floor_get_datetimeoffset(notebook) == plus2
assert stamps["local"].time_stamp.utcoffset() == datetime.datetime.now().astimezone().utcoffset()
for w in settings.values():
    floors.floor_set_datetime(stamps["UTC"], w)
    stamps["naive"].time_stamp = w
    assert stamps["UTC"].time_stamp == stamps["naive"].time_stamp
assert message.priority == floors.floor_get_enum(message) == priority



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



FIRST_CALLS = ("import io, time\n"
               "t0 = time.perf_counter(); import orvane.email as email; t1 = time.perf_counter()\n"
               "m = email.MailMessage.load(io.BytesIO(%r)); t2 = time.perf_counter()\n"
               "m.save(io.BytesIO()); t3 = time.perf_counter()\n"
               "print((t1 - t0) * 1e3, (t2 - t1) * 1e3, (t3 - t2) * 1e3)" % small)


def first_calls_ms(runs=11):
    """Median milliseconds of `import orvane.email`, then of the first load of a small message and of
    its first save, each in fresh interpreters with the product's assemblies."""
    env = dict(os.environ, NETCORE_WRAPPER_ASSEMBLY_DIR_orvane=str(BUILD / "assemblies"))
    times = [[float(x) for x in subprocess.run([sys.executable, "-c", FIRST_CALLS], check=True, capture_output=True,
                                               text=True, env=env).stdout.split()] for _ in range(runs)]
    return [statistics.median(t[i] for t in times) for i in range(3)]


first_calls = zip(("import", "first load of a small message", "first save"), first_calls_ms())
width = max(len(r[0]) for r in rows + errors)
str_get = rows[0][1]
print(f"{'operation':<{width}}  {'ns/op':>10}  {'C floor':>10}  ratio  ÷ str get")
for name, value, floor, ratio in rows:
    versus = f"  {value / str_get:8.2f}x" if name.startswith("datetime") else ""
    print(f"{name:<{width}}  {value:10.0f}  {floor:10.0f}  {ratio:5.2f}x{versus}")
print(f"{'':<{width}}  {'us/op':>10}")
for name, value in errors:
    print(f"{name:<{width}}  {value:10.1f}")
print(f"{'':<{width}}  {'ms':>10}  (medians of fresh processes)")
for name, value in first_calls:
    print(f"{name:<{width}}  {value:10.1f}")
