"""Runs code in a child interpreter under a time and memory limit, watching its resident size.

Hostile-input tests use it: the child may be killed for taking too long or too much memory, and
a crash of the child (a .NET abort, a signal) is told apart from a Python exception it printed.
The limit is watched from outside, not set with RLIMIT_AS, since the .NET runtime reserves far
more address space than it ever touches.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

from conftest import child_env

# The largest cases (gigabytes of input) run only when asked for.
BIG_MEMORY = os.environ.get("ORVANE_BIG_MEMORY_TESTS") == "1"

MiB = 1 << 20
GiB = 1 << 30


@dataclass
class ChildRun:
    returncode: int
    stdout: str
    stderr: str
    seconds: float
    peak_rss: int          # bytes, the child's largest resident size seen
    killed_for: str        # "", "time" or "memory"

    @property
    def crashed(self):
        """Ended by a signal or an abort that was not ours (a .NET stack overflow is SIGABRT)."""
        return not self.killed_for and self.returncode < 0 or self.returncode == 134

    def describe(self):
        return (f"exit {self.returncode}, {self.seconds:.1f} s, peak {self.peak_rss / MiB:.0f} MiB"
                f"{', killed for ' + self.killed_for if self.killed_for else ''}\n"
                f"stdout: {self.stdout[-2000:]}\nstderr: {self.stderr[-2000:]}")


def _rss(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def run_bounded(code, seconds=60, memory=3 * GiB, set=None):
    """Runs code in a fresh interpreter; kills it past `seconds` or past `memory` bytes resident. The
    child's temporary files go to a folder of its own, removed when it ends (a child killed, or one that
    writes inputs of hundreds of MiB, leaves none behind)."""
    with tempfile.TemporaryDirectory(prefix="orvane-child-") as scratch:
        return _run_bounded(code, seconds, memory, {"TMPDIR": scratch, **(set or {})})


def _run_bounded(code, seconds, memory, set):
    start = time.monotonic()
    p = subprocess.Popen([sys.executable, "-c", code], env=child_env(set), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True)
    peak, killed = 0, ""
    import threading
    out = {}

    def drain(name, stream):
        out[name] = stream.read()

    readers = [threading.Thread(target=drain, args=(n, s)) for n, s in
               (("stdout", p.stdout), ("stderr", p.stderr))]
    for t in readers:
        t.start()
    while p.poll() is None:
        peak = max(peak, _rss(p.pid))
        if peak > memory:
            killed = "memory"
        elif time.monotonic() - start > seconds:
            killed = "time"
        if killed:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            break
        time.sleep(0.02)
    for t in readers:
        t.join()
    return ChildRun(p.returncode, out["stdout"].decode("utf-8", "replace"),
                    out["stderr"].decode("utf-8", "replace"), time.monotonic() - start, peak, killed)


def assert_clear_refusal(run, *words):
    """The child ended by itself, in time and memory, printing a Python exception with these words."""
    assert not run.killed_for and not run.crashed, run.describe()
    text = run.stdout + run.stderr
    for w in words:
        assert w in text, f"{w!r} not said:\n{run.describe()}"
