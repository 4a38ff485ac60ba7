"""What a personal storage's file meets outside the storage: another process holding its lock (as a
writer stopped inside a commit does), a file system that takes no locks, a read-only mount, and a
power cut after `create`. A create that is refused leaves the file as it was and says so; readers
read the state last committed without waiting as a writer does; a file that cannot be locked or
written opens for reading only; a new storage's file and its folder's entry are synced before
`create` (or `save_as`) returns, and a storage left syncs the file it wrote, moved or not. Each
scenario runs in a child of its own."""
import json
import os
import platform
import shutil
import subprocess
import sys

import pytest

import orvane.email as e
from conftest import child_env

pst = e.storage.pst
mapi = e.mapi


def msg(subject, body="body"):
    return mapi.MapiMessage("a@x.test", "b@x.test", subject, body)


def one_message(path):
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg("one"))


def subjects(path):
    with pst.PersonalStorage.from_file(str(path), False) as s:
        return [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()]


# A seccomp filter makes fcntl's record-lock commands fail with ENOLCK in every thread of the
# process, as on a network file system without its lock service (the x86_64 numbers).
NO_RECORD_LOCKS = r"""
import ctypes, struct
def op(code, k, jt=0, jf=0):
    return struct.pack("=HBBI", code, jt, jf, k)
prog = b"".join([op(0x20, 0), op(0x15, 72, 0, 6),                  # fcntl? else allow
                 op(0x20, 24),                                      # its command
                 op(0x15, 6, 3), op(0x15, 7, 2), op(0x15, 37, 1), op(0x15, 38, 0, 1),   # F_SETLK(W), F_OFD_SETLK(W)
                 op(0x06, 0x00050000 | 37), op(0x06, 0x7FFF0000)])  # ENOLCK; allow
buf = ctypes.create_string_buffer(prog, len(prog))
fprog = ctypes.create_string_buffer(struct.pack("HxxxxxxQ", len(prog) // 8, ctypes.addressof(buf)))
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.syscall(317, 1, 1, fprog) != 0:   # PR_SET_NO_NEW_PRIVS; seccomp(TSYNC)
    raise SystemExit("seccomp: " + os.strerror(ctypes.get_errno()))
"""

# Holds the storage's lock as a writer stopped inside a commit does, with half its change past the end.
HOLDER = r"""
import fcntl, struct, sys, time
f = open(sys.argv[1], "r+b")
fcntl.fcntl(f, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 1, 0))
f.seek(0, 2)
f.write(b"half a change " * 100)
f.flush()
print("held", flush=True)
time.sleep(600)
"""

# Every kind of call on the storage at argv[1], each timed, its outcome printed as JSON.
CALLS = r"""
import json, os, sys, time, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path, new, mode = sys.argv[1:4]
if mode == "no locks":
    exec(sys.argv[4])

def timed(call):
    t = time.monotonic()
    try:
        out = {"ok": call()}
    except RuntimeError as x:
        out = {"error": str(x)}
    out["s"] = time.monotonic() - t
    return out

def create(p):
    with pst.PersonalStorage.create(p, pst.FileFormatVersion.UNICODE):
        return "created"

def read(writable):
    with pst.PersonalStorage.from_file(path, writable) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        rows = inbox.get_contents()
        got = {"subjects": [m.subject for m in rows], "body": s.extract_message(rows[0]).body, "can_write": s.can_write}
        got["add"] = timed(lambda: inbox.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "two", "x")) and "added")
        del inbox, rows
        return got

def olm():
    with e.storage.olm.OlmStorage(path) as o:
        return o.get_total_items_count()

print(json.dumps({"create": timed(lambda: create(path)), "create new": timed(lambda: create(new)),
                  "read": timed(lambda: read(False)), "open": timed(lambda: read(True)), "olm": timed(olm)}))
"""

WAIT = 2.5  # the writer's wait for the lock in the children (ORVANE_STANDIN_STORE_LOCK_WAIT)


def calls(path, new, mode):
    p = subprocess.run([sys.executable, "-c", CALLS, str(path), str(new), mode, NO_RECORD_LOCKS],
                       env=child_env({"ORVANE_STANDIN_STORE_LOCK_WAIT": str(WAIT)}), capture_output=True, timeout=120)
    assert p.returncode == 0, p.stderr.decode()[-3000:]
    return json.loads(p.stdout.decode().splitlines()[-1])


@pytest.mark.parametrize("mode", ["no locks", "lock held"])
def test_a_storage_whose_lock_cannot_be_had_is_read_and_left_as_it_was(tmp_path, mode, no_handle_leak):
    if mode == "no locks" and platform.machine() != "x86_64":
        pytest.skip("the seccomp filter that makes record locks fail is written for x86_64")
    path, new = tmp_path / "s.pst", tmp_path / "new.pst"
    one_message(path)
    before = path.read_bytes()
    holder = None
    if mode == "lock held":
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path)], stdout=subprocess.PIPE)
        assert holder.stdout.readline() == b"held\n"
        before = path.read_bytes()
    try:
        got = calls(path, new, mode)
    finally:
        if holder:
            holder.kill()
            holder.wait()
    # Nothing cut the file: neither the refused create nor the refused change.
    assert path.read_bytes() == before
    create, read, opened = got["create"], got["read"], got["open"]
    assert create["error"].endswith("the storage is not created, and the file is as it was."), create
    # Readers read the state last committed (the half change past its end is not read).
    for r in (read["ok"], opened["ok"]):
        assert (r["subjects"], r["body"]) == (["one"], "body"), got
    assert read["ok"]["can_write"] is False and "reading only" in read["ok"]["add"]["error"]
    assert got["olm"]["ok"] == 1
    if mode == "no locks":
        assert "cannot be locked (error 37: its file system takes no locks)" in create["error"]
        assert got["create new"]["error"].endswith("the storage is not created, and no file is left.")
        assert not new.exists()
        # Opened as writable by default, it is open for reading only, and says why.
        assert opened["ok"]["can_write"] is False
        assert "cannot be locked (its file system takes no locks): the storage is open for reading only" in \
            opened["ok"]["add"]["error"]
    else:
        assert "Another process has held the storage's file" in create["error"] and create["s"] >= WAIT
        assert got["create new"]["ok"] == "created" and folders(new) == []
        # A reader does not wait as a writer does: it reads what the stopped writer committed last.
        assert read["s"] < WAIT - 0.5 and opened["s"] - opened["ok"]["add"]["s"] < WAIT - 0.5 and got["olm"]["s"] < WAIT - 0.5
        assert opened["ok"]["can_write"] is True
        assert opened["ok"]["add"]["error"].endswith("the change is not written, and the file is as it was.")
        assert opened["ok"]["add"]["s"] >= WAIT
    # Where locks work again, the storage takes the change.
    with pst.PersonalStorage.from_file(str(path)) as s:
        s.root_folder.get_sub_folder("Inbox").add_message(msg("two"))
    assert subjects(path) == ["one", "two"]


def folders(path):
    with pst.PersonalStorage.from_file(str(path), False) as s:
        return [f.display_name for f in s.root_folder.get_sub_folders()]


# Made on a tmpfs of a mount namespace of its own, which is then mounted read-only.
READ_ONLY_MOUNT = r"""
import json, os, subprocess, sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
folder = sys.argv[1]
subprocess.run(["mount", "-t", "tmpfs", "tmpfs", folder], check=True)
path = os.path.join(folder, "s.pst")
with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
    s.root_folder.add_sub_folder("Inbox").add_message(mapi.MapiMessage("a@x.test", "b@x.test", "one", "body"))
subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
out = {}
for name, args in (("default", (path,)), ("writable", (path, True)), ("reading", (path, False))):
    with pst.PersonalStorage.from_file(*args) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        try:
            inbox.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "two", "x"))
            refused = None
        except RuntimeError as x:
            refused = str(x)
        out[name] = [s.can_write, [m.subject for m in inbox.get_contents()], refused]
        del inbox
try:
    pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE)
except RuntimeError as x:
    out["create"] = str(x)
print(json.dumps(out))
"""


def test_on_a_read_only_mount_the_default_open_reads(tmp_path, no_handle_leak):
    if not shutil.which("unshare"):
        pytest.skip("unshare(1) is not installed")
    # As root a mount namespace alone; otherwise a user namespace whose root may mount in it.
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare[1:1] = ["--user", "--map-root-user"]
    folder = tmp_path / "mnt"
    folder.mkdir()
    p = subprocess.run(unshare + [sys.executable, "-c", READ_ONLY_MOUNT, str(folder)], env=child_env(),
                       capture_output=True, timeout=120)
    err = p.stderr.decode()
    if p.returncode != 0 and ("unshare failed" in err or "mount:" in err):
        pytest.skip("this machine makes no mount namespace to mount a read-only file system in: " + err.strip()[-300:])
    assert p.returncode == 0, err[-3000:]
    got = json.loads(p.stdout.decode().splitlines()[-1])
    why = "cannot be written (its file system is mounted read-only): the storage is open for reading only"
    for name in ("default", "writable"):
        can_write, listed, refused = got[name]
        assert not can_write and listed == ["one"] and why in refused, got[name]
    assert got["reading"][:2] == [False, ["one"]]
    assert "cannot be opened for writing" in got["create"] and got["create"].endswith("nothing is written."), got["create"]


# Creates (or saves) a storage between two marks that the trace shows.
SYNCED = r"""
import io, os, sys, orvane.email as e
pst = e.storage.pst
path, how = sys.argv[1], sys.argv[2]
source = pst.PersonalStorage.create(io.BytesIO(), pst.FileFormatVersion.UNICODE)
source.root_folder.add_sub_folder("Inbox")
os.access("MARK-start", os.F_OK)
if how == "save_as":
    source.save_as(path, pst.FileFormat.PST)
else:
    made = pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE)
os.access("MARK-returned", os.F_OK)
"""


def traced(folder, script, *args):
    """The calls on files that script makes between its two marks, traced by strace."""
    if not shutil.which("strace"):
        pytest.skip("strace is not installed (tools/ensure-deps.sh installs it)")
    trace = folder / "trace.txt"
    p = subprocess.run(["strace", "-f", "-qq", "-y", "--seccomp-bpf", "-o", str(trace),
                        "-e", "trace=openat,write,pwrite64,pwritev,ftruncate,fsync,fdatasync,access",
                        sys.executable, "-c", script, *map(str, args)],
                       env=child_env(), capture_output=True, timeout=120)
    err = p.stderr.decode()
    if p.returncode != 0 and "strace:" in err and ("ptrace" in err or "Operation not permitted" in err):
        pytest.skip("strace may not trace a child here: " + err.strip()[-300:])
    assert p.returncode == 0, err[-3000:]
    lines = trace.read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if "MARK-start" in line)
    end = next(i for i, line in enumerate(lines) if "MARK-returned" in line)
    return lines[start:end]


WRITES, SYNCS = ["write", "pwrite64", "pwritev", "ftruncate"], ["fsync", "fdatasync"]


def on(calls, names, target):
    """Where in calls one of names is made on the file (by its descriptor) that target names."""
    return [i for i, line in enumerate(calls)
            if any(f" {n}(" in line for n in names) and f"<{target}>" in line.split(")")[0]]


@pytest.mark.parametrize("how,over", [("create", False), ("create", True), ("save_as", False)],
                         ids=["create", "create over a storage", "save_as"])
def test_a_new_storage_file_and_its_folder_entry_are_synced_before_the_call_returns(tmp_path, how, over, no_handle_leak):
    folder = tmp_path.resolve()
    path = folder / "new.pst"
    if over:
        one_message(path)
    calls = traced(folder, SYNCED, path, how)
    writes, syncs = on(calls, WRITES, path), on(calls, SYNCS, path)
    made = [i for i, line in enumerate(calls) if " openat(" in line and f'"{path}"' in line and "O_CREAT" in line]
    assert writes and made, "\n".join(calls)
    # A power cut after the call leaves what was synced: every write of the file, and its name.
    assert syncs and syncs[-1] > writes[-1], "\n".join(calls)
    folder_syncs = on(calls, ["fsync"], folder)
    assert folder_syncs and folder_syncs[-1] > made[0], "\n".join(calls)
    assert folders(path) == (["Inbox"] if how == "save_as" else [])


# Changes a storage, moves its file away and leaves the storage, between the two marks.
LEFT_MOVED = r"""
import os, sys, orvane.email as e
pst = e.storage.pst
path, moved = sys.argv[1:3]
s = pst.PersonalStorage.from_file(path)
os.access("MARK-start", os.F_OK)
s.root_folder.add_sub_folder("Later")
os.rename(path, moved)
s.__exit__(None, None, None)
os.access("MARK-returned", os.F_OK)
"""


def test_a_storage_left_syncs_the_file_its_changes_went_into_wherever_its_name_is_now(tmp_path, no_handle_leak):
    folder = tmp_path.resolve()
    path, moved = folder / "s.pst", folder / "moved.pst"
    one_message(path)
    calls = traced(folder, LEFT_MOVED, path, moved)
    writes, syncs = on(calls, WRITES, path), on(calls, SYNCS, moved)
    assert writes and syncs and syncs[-1] > writes[-1], "\n".join(calls)
    assert folders(moved) == ["Inbox", "Later"]


# Creates where the file-size limit lets only the first bytes of the new storage be written.
LIMITED_CREATE = r"""
import json, resource, sys, orvane.email as e
pst = e.storage.pst
resource.setrlimit(resource.RLIMIT_FSIZE, (100, resource.RLIM_INFINITY))
out = []
for path in sys.argv[1:]:
    try:
        pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE)
        out.append("created")
    except RuntimeError as x:
        out.append(str(x))
print(json.dumps(out))
"""


def test_a_create_whose_write_fails_says_what_it_left(tmp_path, no_handle_leak):
    over, new = tmp_path / "over.pst", tmp_path / "new.pst"
    one_message(over)
    p = subprocess.run([sys.executable, "-c", LIMITED_CREATE, str(over), str(new)], env=child_env(),
                       capture_output=True, timeout=120)
    assert p.returncode == 0, p.stderr.decode()[-3000:]
    made_over, made_new = json.loads(p.stdout.decode().splitlines()[-1])
    assert "could not be written (the file would pass the file-size limit" in made_new, made_new
    assert made_new.endswith("the storage is not created, and no file is left.") and not new.exists()
    assert made_over.endswith("the storage is not created, and the file it was made over holds no storage now."), made_over
    with pytest.raises(RuntimeError):
        subjects(over)


# Opens the storage again and again without the lock (its record locks fail) beside a writer that
# compacts every few calls, reading the newest message each time.
LOCKLESS_READER = r"""
import json, sys, time, orvane.email as e
pst = e.storage.pst
path, seconds = sys.argv[1], float(sys.argv[2])
exec(sys.argv[3])
counts, refused, end = [], [], time.time() + seconds
while time.time() < end:
    try:
        with pst.PersonalStorage.from_file(path, False) as s:
            inbox = s.root_folder.get_sub_folder("Inbox")
            rows = inbox.get_contents()
            counts.append(len(rows))
            if rows:
                s.extract_message(rows[-1])
            del inbox, rows
    except RuntimeError as x:
        refused.append(str(x).splitlines()[0])
print(json.dumps({"counts": counts, "refused": refused}))
"""


def test_a_reader_without_the_lock_beside_a_compacting_writer_never_takes_the_file_for_damaged(tmp_path, no_handle_leak):
    if platform.machine() != "x86_64":
        pytest.skip("the seccomp filter that makes record locks fail is written for x86_64")
    from test_storage_durability import BUSY_WRITER
    path = tmp_path / "busy.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox")
    writer = subprocess.Popen([sys.executable, "-c", BUSY_WRITER, str(path), "4"], env=child_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        reader = subprocess.run([sys.executable, "-c", LOCKLESS_READER, str(path), "3", NO_RECORD_LOCKS],
                                env=child_env(), capture_output=True, timeout=120)
    finally:
        out, err = writer.communicate(timeout=60)
    assert writer.returncode == 0, err.decode()[-2000:]
    assert reader.returncode == 0, reader.stderr.decode()[-3000:]
    got = json.loads(reader.stdout.decode().splitlines()[-1])
    # Each open read a state the writer committed (the folder only grows); a message that a
    # compaction moved away asks for the storage to be opened again, and nothing is called damaged.
    assert len(got["counts"]) > 10 and got["counts"] == sorted(got["counts"]), got
    assert all("open the storage again" in why for why in got["refused"]), got["refused"][:3]
