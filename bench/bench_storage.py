"""Cost of writing a personal storage: messages added one by one (each call writes its change
through), and an mbox converted to a storage, beside the time to read the same messages back.

    make bench-storage            (or: python bench/bench_storage.py [--quick])

Prints seconds per step and the ratios the layout is judged by: 50,000 adds against 2,500 (linear
would be 20), and mbox_to_pst of 5,000 messages against reading that mbox.
"""
import os
import sys
import tempfile
import time

import orvane.email as e

pst = e.storage.pst
mapi = e.mapi
mbox = e.storage.mbox


def add_one_by_one(path, n):
    t = time.perf_counter()
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        f = s.root_folder.add_sub_folder("Bulk")
        for i in range(n):
            f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", f"m{i}", "body " * 100))
        del f
    return time.perf_counter() - t


def read_back(path):
    t = time.perf_counter()
    with pst.PersonalStorage.from_file(path) as s:
        f = s.root_folder.get_sub_folder("Bulk") or s.root_folder.get_sub_folder("Inbox")
        n = len(f.get_contents())
        del f
    return time.perf_counter() - t, n


def write_mbox(path, n):
    with open(path, "wb") as out:
        for i in range(n):
            out.write(b"From a@x.test Mon Jan  5 10:00:00 2026\n"
                      b"From: a@x.test\nTo: b@x.test\nSubject: m%d\n"
                      b"Date: Mon, 05 Jan 2026 10:00:00 +0000\n\nbody of message %d\n\n" % (i, i))


def read_mbox(path):
    t = time.perf_counter()
    n = 0
    with mbox.MboxrdStorageReader(path, False) as r:
        while r.read_next_message() is not None:
            n += 1
    return time.perf_counter() - t, n


def main():
    quick = "--quick" in sys.argv
    small, large, boxed = (500, 10_000, 1_000) if quick else (2_500, 50_000, 5_000)
    with tempfile.TemporaryDirectory() as d:
        times = {}
        for n in (small, large):
            p = os.path.join(d, f"adds{n}.pst")
            times[n] = add_one_by_one(p, n)
            r, got = read_back(p)
            assert got == n, (got, n)
            print(f"add_message x {n:>6}: {times[n]:8.2f} s ({times[n] / n * 1e6:6.0f} us each), "
                  f"file {os.path.getsize(p) / 2**20:6.1f} MiB, read back {r:6.2f} s")
        print(f"ratio {large} / {small} adds: {times[large] / times[small]:.1f} (linear: {large / small:.0f})")
        m = os.path.join(d, "in.mbox")
        write_mbox(m, boxed)
        read, got = read_mbox(m)
        assert got == boxed
        p = os.path.join(d, "converted.pst")
        t = time.perf_counter()
        e.storage.MailStorageConverter.mbox_to_pst(m, p).__exit__(None, None, None)
        conv = time.perf_counter() - t
        back, got = read_back(p)
        assert got == boxed
        print(f"read mbox of {boxed}: {read:.2f} s; mbox_to_pst: {conv:.2f} s (ratio {conv / read:.1f}); "
              f"storage read back {back:.2f} s")


if __name__ == "__main__":
    main()
