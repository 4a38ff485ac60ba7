"""Memory of a message container's tables: a message of many empty recipient rows, of many empty
attachment rows, or of many boolean properties, each loaded by MapiMessage.load in a fresh child.

    make bench-msg-rows            (or: python bench/bench_msg_rows.py [--quick])

Prints, per case, the file's bytes per row (or property) and what the load took per row: the
growth of the child's peak resident size over its size before the load, and the size it keeps
once loaded.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import io, sys
sys.path.insert(0, {tests!r})
import container_files as cf, orvane.email as e

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

n = {n}
if {case!r} == "properties":
    data = cf.one_tree_file(cf.bag("message", {{0x00010000 + i * 16 + 0x000B: True for i in range(n)}}))
else:
    kind = {case!r}[:-1]
    data = cf.one_tree_file(cf.bag("message", {{cf.SUBJECT: "rows"}}, [({case!r}, [cf.bag(kind)] * n)]))
e.mapi.MapiMessage.load(io.BytesIO(cf.one_tree_file(cf.bag("message"))))  # the runtime warmed up
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
m = e.mapi.MapiMessage.load(io.BytesIO(data))
peak, kept = status("VmHWM"), status("VmRSS")
got = len(m.properties.keys) if {case!r} == "properties" else len(getattr(m, {case!r}))
assert got >= n, got
print(len(data), peak - before, kept - before)
"""


def measure(case, n):
    code = CHILD.format(tests=os.path.join(HERE, "..", "tests"), case=case, n=n)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    if out.returncode:
        raise SystemExit(f"{case}: {out.stderr[-2000:]}")
    return [int(x) for x in out.stdout.split()]


def main():
    quick = "--quick" in sys.argv
    cases = [("recipients", 10_000 if quick else 100_000), ("attachments", 10_000 if quick else 100_000),
             ("properties", 100_000 if quick else 1_000_000)]
    print(f"{'case':<12} {'rows':>9} {'file B/row':>11} {'peak B/row':>11} {'kept B/row':>11} {'peak/file':>10}")
    for case, n in cases:
        size, peak, kept = measure(case, n)
        print(f"{case:<12} {n:>9} {size / n:>11.1f} {peak / n:>11.1f} {kept / n:>11.1f} {peak / size:>10.1f}")


if __name__ == "__main__":
    main()
