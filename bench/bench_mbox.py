"""Reading a large mbox: a mailbox of 3 GiB (by default) is written in a temporary folder, then read
message by message in a child process whose peak resident memory is watched, beside Python's own
mailbox reading the same file. The reader streams, so its peak is that of one message, whatever the
size of the mailbox.

    python bench/bench_mbox.py [GiB]          (run by hand: it writes the file first)
"""
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from bounded_child import GiB, MiB, run_bounded  # noqa: E402

ORVANE = r"""
import sys, time, orvane.email as e
t, n = time.perf_counter(), 0
with e.storage.mbox.MboxrdStorageReader(sys.argv[1], False) as r:
    while r.read_next_message() is not None:
        n += 1
print(n, round(time.perf_counter() - t, 1))
"""

PYTHON = r"""
import mailbox, sys, time
t, n = time.perf_counter(), 0
for m in mailbox.mbox(sys.argv[1]):
    n += 1
print(n, round(time.perf_counter() - t, 1))
"""


def write(path, size):
    body = b"".join(b"line %06d of a plain text body, long enough to look like one\n" % i for i in range(1000))
    n = 0
    with open(path, "wb") as f:
        while f.tell() < size:
            f.write(b"From a@x.test Mon Jan  5 10:00:00 2026\nFrom: a@x.test\nTo: b@x.test\n"
                    b"Subject: m%d\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\n" % n + body + b"\n")
            n += 1
    return n


def main():
    size = int(float(sys.argv[1]) * GiB) if len(sys.argv) > 1 else 3 * GiB
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "large.mbox")
        t = time.perf_counter()
        n = write(path, size)
        print(f"wrote {os.path.getsize(path) / GiB:.2f} GiB, {n} messages, in {time.perf_counter() - t:.0f} s")
        for name, code in (("orvane.email", ORVANE), ("Python mailbox", PYTHON)):
            run = run_bounded(f"import sys\nsys.argv = ['-c', {path!r}]\n" + code, seconds=3600, memory=64 * GiB)
            if run.returncode != 0:
                print(name, "failed:", run.describe())
                continue
            read, seconds = run.stdout.split()
            print(f"{name:>15}: {read} messages in {seconds} s, peak resident {run.peak_rss / MiB:.0f} MiB")


if __name__ == "__main__":
    main()
