"""A personal storage of many small messages beside Python's mailbox (mbox and Maildir) holding the
same messages: the time to add them, then, each in a fresh process, to reopen and list the folder,
to reopen and read the message in its middle, to search it for one subject, and to reopen, add one
message and read it back by its id (or key), with that process's peak resident memory. Then, for the
storage alone, reopen and list every row's subject, on the file as the adds left it and on a
compacted copy of it (the least of three processes each); the slowest single add (an automatic
compaction falls in one), the peak memory of `save_as` of the storage beside that of its reopen, and
the time and peak memory of `mbox_to_pst` of an mbox of the same messages. The reopen and list is
also timed on a copy damaged in the log after its last index, which an open reads past the damage
(for reading only, as each of these reopens is: it writes no index, so every open pays it).

    . build/env.sh && ORVANE_BUILD_DIR=$PWD/build $PYTHON bench/bench_storage_scale.py [--count N ...]

The default is the rows of 20,000 and of 200,000 messages (some minutes, most of it Maildir's
adds); --count 20000 is the small case alone, --kinds storage the storage's rows alone.
"""
import argparse
import mailbox
import os
import subprocess
import sys
import tempfile
import time
from email.message import EmailMessage


def mail(i):
    m = EmailMessage()
    m["From"], m["To"], m["Subject"] = "a@x.test", "b@x.test", f"m{i}"
    m.set_content(f"body of message {i}\n")
    return m


ADD = {
    "storage": r"""
import sys, time, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
slowest = 0.0
with pst.PersonalStorage.create(sys.argv[1], pst.FileFormatVersion.UNICODE) as s:
    f = s.root_folder.add_sub_folder("Inbox")
    for i in range(int(sys.argv[2])):
        m = mapi.MapiMessage("a@x.test", "b@x.test", "m%d" % i, "body of message %d\n" % i)
        before = time.perf_counter()   # (t is the timing child's own)
        f.add_message(m)
        slowest = max(slowest, time.perf_counter() - before)
    del f
print("slowest add %.3f" % slowest)
""",
    "mbox": r"""
import sys, mailbox
sys.path.insert(0, sys.argv[3])
from bench_storage_scale import mail
box = mailbox.mbox(sys.argv[1])
box.lock()
for i in range(int(sys.argv[2])):
    box.add(mail(i))
box.flush()
box.unlock()
""",
    "Maildir": r"""
import sys, mailbox
sys.path.insert(0, sys.argv[3])
from bench_storage_scale import mail
box = mailbox.Maildir(sys.argv[1])
for i in range(int(sys.argv[2])):
    box.add(mail(i))
""",
}

# Reopen and list: the folder's entries with their subjects for the storage, the keys for a mailbox.
REOPEN = {
    "storage": r"""
import sys, orvane.email as e
with e.storage.pst.PersonalStorage.from_file(sys.argv[1], False) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    print(len(f.get_contents()))
    del f
""",
    "mbox": "import mailbox, sys\nprint(len(mailbox.mbox(sys.argv[1]).keys()))",
    "Maildir": "import mailbox, sys\nprint(len(mailbox.Maildir(sys.argv[1]).keys()))",
}

# Reopen and list every row with its subject (the storage alone).
LIST_SUBJECTS = r"""
import sys, orvane.email as e
with e.storage.pst.PersonalStorage.from_file(sys.argv[1], False) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    print(len([m.subject for m in f.get_contents()]))
    del f
"""

COMPACT_COPY = r"""
import sys, orvane.email as e
with e.storage.pst.PersonalStorage.from_file(sys.argv[1], False) as s:
    s.save_as(sys.argv[2], e.storage.pst.FileFormat.PST)
"""

# The same messages as an mbox (written by Python's mailbox), converted to a storage.
CONVERT = r"""
import sys, orvane.email as e
e.storage.MailStorageConverter.mbox_to_pst(sys.argv[1], sys.argv[2]).__exit__(None, None, None)
"""

SEARCH = {
    "storage": r"""
import sys, orvane.email as e
with e.storage.pst.PersonalStorage.from_file(sys.argv[1], False) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    q = e.tools.search.MailQuery('Subject = "m%d"' % (int(sys.argv[2]) // 2))
    print(len(f.get_contents(q)))
    del f, q
""",
    "mbox": "import mailbox, sys\nw = 'm%d' % (int(sys.argv[2]) // 2)\n"
            "print(sum(1 for m in mailbox.mbox(sys.argv[1]) if m['Subject'] == w))",
    "Maildir": "import mailbox, sys\nw = 'm%d' % (int(sys.argv[2]) // 2)\n"
               "print(sum(1 for m in mailbox.Maildir(sys.argv[1]) if m['Subject'] == w))",
}

# Reopen and read one message, the one in the middle of the folder.
READ = {
    "storage": r"""
import sys, orvane.email as e
with e.storage.pst.PersonalStorage.from_file(sys.argv[1], False) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    rows = f.get_contents()
    print(s.extract_message(rows[len(rows) // 2]).subject)
    del f, rows
""",
    "mbox": "import mailbox, sys\nbox = mailbox.mbox(sys.argv[1])\nkeys = box.keys()\n"
            "print(box.get_message(keys[len(keys) // 2])['Subject'])",
    "Maildir": "import mailbox, sys\nbox = mailbox.Maildir(sys.argv[1])\nkeys = box.keys()\n"
               "print(box.get_message(keys[len(keys) // 2])['Subject'])",
}

# Reopen, add one message and read it by the id (or key) the add gave; last, as it changes the file.
ADD_ONE = {
    "storage": r"""
import sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
with pst.PersonalStorage.from_file(sys.argv[1]) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    print(s.extract_message(f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "one more", "one more\n"))).subject)
    del f
""",
    "mbox": r"""
import sys, mailbox
sys.path.insert(0, sys.argv[2])
from bench_storage_scale import mail
box = mailbox.mbox(sys.argv[1])
box.lock()
key = box.add(mail(-1))
box.flush()
box.unlock()
print(box.get_message(key)['Subject'])
""",
    "Maildir": r"""
import sys, mailbox
sys.path.insert(0, sys.argv[2])
from bench_storage_scale import mail
box = mailbox.Maildir(sys.argv[1])
print(box.get_message(box.add(mail(-1)))['Subject'])
""",
}

# The child reports its own time (past the interpreter's and the runtime's start) and peak memory.
TIMED = r"""
import resource, sys, time
code = sys.argv.pop(1)
t = time.perf_counter()
exec(compile(code, "<bench>", "exec"))
print("seconds %.3f peak %d" % (time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
"""

WARM = {"storage": "import orvane.email as e\ne.storage.pst.PersonalStorage\n", "mbox": "", "Maildir": ""}


def timed(code, warm, *args, said=None):
    # What the runtime costs to start is not the storage's: it starts before the clock does.
    out = subprocess.run([sys.executable, "-c", warm + TIMED, code, *map(str, args)], capture_output=True,
                         text=True, check=True).stdout.split()
    if said is not None:   # the figure the code printed after the word said
        said.append(float(out[out.index(said.pop()) + 1]))
    return float(out[-3]), int(out[-1]) / 1024


def damaged_copy(path, copy):
    """A copy of the storage with 64 bytes of 0xEE written at 40 % of the log after its last index, as
    another program might: its open reads the changes after the damage through the gate."""
    import shutil, struct
    with open(path, "rb") as f:
        front = f.read(144)
    _, start, end, _, _ = max(struct.unpack_from("<qqqqq", front, at + 16) for at in (16, 80))
    at = start
    with open(path, "rb") as f:
        while True:   # past the checkpoint's frames of messages (flag 2) and its index
            f.seek(at)
            n, _, flags = struct.unpack("<iqB", f.read(13))
            at += 13 + n + 32
            if not flags & 2:
                break
    shutil.copyfile(path, copy)
    with open(copy, "r+b") as f:
        f.seek(at + (end - at) * 4 // 10)
        f.write(b"\xee" * 64)
    return end - at


def size(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)
    return os.path.getsize(path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--count", type=int, nargs="+", default=[20_000, 200_000])
    p.add_argument("--kinds", nargs="+", choices=["storage", "mbox", "Maildir"], default=["storage", "mbox", "Maildir"])
    args = p.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    for n in args.count:
        print(f"{n} messages          add s   reopen+list s  (peak MiB)   read one s  (peak MiB)   search s  (peak MiB)"
              "   add one+read s  (peak MiB)   file MB")
        with tempfile.TemporaryDirectory() as d:
            listed, kept = [], []
            for kind in args.kinds:
                path = os.path.join(d, {"storage": "s.pst", "mbox": "m.mbox", "Maildir": "md"}[kind])
                slowest = ["add"] if kind == "storage" else None
                add, add_peak = timed(ADD[kind], WARM[kind], path, n, here, said=slowest)
                if kind == "storage":
                    copy = os.path.join(d, "compacted.pst")
                    saved, saved_peak = timed(COMPACT_COPY, WARM[kind], path, copy)
                    kept.append(f"storage: the slowest add {slowest[0]:.3f} s (peak of the adding process {add_peak:.0f} MiB); "
                                f"save_as of it {saved:.2f} s, peak {saved_peak:.0f} MiB")
                    damaged = os.path.join(d, "damaged.pst")
                    tail = damaged_copy(path, damaged)
                    # The least of three fresh processes each, taken in turns: a loaded machine moves a single one.
                    runs = {path: [], copy: [], damaged: []}
                    for _ in range(3):
                        for file in runs:
                            runs[file].append(timed(LIST_SUBJECTS, WARM[kind], file))
                    for name, file in (("as the adds left it", path), ("compacted", copy),
                                       (f"with 64 B damaged in the {tail / 1e6:.1f} MB of log after its last index",
                                        damaged)):
                        listed.append((name, size(file), *min(runs[file])))
                reopen, reopen_peak = timed(REOPEN[kind], WARM[kind], path)
                one, one_peak = timed(READ[kind], WARM[kind], path)
                search, search_peak = timed(SEARCH[kind], WARM[kind], path, n)
                added, added_peak = timed(ADD_ONE[kind], WARM[kind], path, here)
                print(f"{kind:18} {add:8.2f} {reopen:12.2f}  ({reopen_peak:6.0f}) {one:12.2f}  ({one_peak:6.0f}) "
                      f"{search:10.2f}  ({search_peak:6.0f}) {added:16.2f}  ({added_peak:6.0f}) {size(path) / 1e6:9.1f}")
            for name, file_size, seconds, peak in listed:
                print(f"storage {name}: reopen and list every subject {seconds:.2f} s (peak {peak:.0f} MiB), "
                      f"file {file_size / 1e6:.1f} MB")
            if "storage" in args.kinds:
                box = os.path.join(d, "convert.mbox")
                if not os.path.exists(box):
                    timed(ADD["mbox"], WARM["mbox"], box, n, here)
                seconds, peak = timed(CONVERT, WARM["storage"], box, os.path.join(d, "converted.pst"))
                kept.append(f"mbox_to_pst of the mbox of these messages {seconds:.2f} s, peak {peak:.0f} MiB")
            for line in kept:
                print(line)


if __name__ == "__main__":
    main()
