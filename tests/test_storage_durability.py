"""What a personal storage keeps when more than one program uses its file or the system fails under it:
two writers committing at the same instant lose no acknowledged change; a reader beside a writer (an
open storage, or a reader of the file by its name) never takes a healthy file for damaged; a file
replaced under an open storage is not written into, unless it is a copy of the state the storage
read (a copy of a file of an earlier layout cannot be told apart), which it then reads; a file
another program cut is not written into; a refused change leaves memory as the file is; a storage
left (or disposed) is refused every call; a storage loaded over lets go of the file it read, and a
failed load leaves it as it was; a file cut or with pages lost opens at an earlier intact state and
says so, or is refused naming the damage; a full disk in a compaction does not fail the committed
call."""
import io
import json
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import time

import pytest

import container_files as cf
import orvane.email as e
from conftest import child_env

pst = e.storage.pst
mapi = e.mapi

DAMAGE = "damaged message container"
LOST = "the storage's last changes were lost"


def msg(subject, body="b"):
    return mapi.MapiMessage("a@x.test", "b@x.test", subject, body)


def view(s):
    """The tree as a reader sees it: names, subjects in order, sub-folders in order."""
    def one(f):
        return (f.display_name, [m.subject for m in f.get_contents()], [one(c) for c in f.get_sub_folders()])
    return s.store.display_name, one(s.root_folder)


def file_view(path):
    with pst.PersonalStorage.from_file(str(path), False) as s:
        return view(s)


def bytes_view(data):
    with pst.PersonalStorage.from_stream(io.BytesIO(data)) as s:
        return view(s)


def run(script, *args, timeout=120, **kw):
    p = subprocess.run([sys.executable, "-c", script, *map(str, args)], env=child_env(), capture_output=True,
                       timeout=timeout, **kw)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


# Each round opens the storage, waits for the round's instant (the same in both writers) and adds.
WRITER = r"""
import sys, time, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path, name, rounds, step = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
print("ready", flush=True)
t0 = float(sys.stdin.readline())
for r in range(rounds):
    with pst.PersonalStorage.from_file(path) as s:
        f = s.root_folder.get_sub_folder("Inbox")
        at = t0 + step * r
        time.sleep(max(0.0, at - 0.002 - time.time()))
        while time.time() < at:   # the last stretch spun, so that both commit within microseconds
            pass
        try:
            f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "%s %d" % (name, r), "x"))
            print("ok", r, flush=True)
        except RuntimeError as x:
            print("refused", r, str(x).replace("\n", " "), flush=True)
        del f
"""


def test_two_writers_committing_at_the_same_instant_lose_no_acknowledged_change(tmp_path, no_handle_leak):
    path = tmp_path / "two.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox")
    rounds, step = 200, 0.02
    children = [subprocess.Popen([sys.executable, "-c", WRITER, str(path), name, str(rounds), str(step)],
                                 env=child_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for name in ("a", "b")]
    for c in children:
        assert c.stdout.readline() == b"ready\n"
    t0 = time.time() + 0.2
    for c in children:
        c.stdin.write(b"%f\n" % t0)
        c.stdin.flush()
    outs = [c.communicate(timeout=180) for c in children]
    assert [c.returncode for c in children] == [0, 0], [o[1].decode()[-2000:] for o in outs]
    acknowledged, refused = set(), []
    for name, (out, _) in zip("ab", outs):
        for line in out.decode().splitlines():
            word, r, *why = line.split(" ", 2)
            if word == "ok":
                acknowledged.add(f"{name} {r}")
            else:
                refused.append(why[0])
    # A writer that lost the race is told so and writes nothing; the other's change is kept.
    assert refused, "the writers never met"
    assert all("changed by another writer" in why for why in refused), refused[:3]
    assert len(acknowledged) + len(refused) == 2 * rounds
    with pst.PersonalStorage.from_file(str(path), False) as s:
        got = [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()]
    assert sorted(got) == sorted(acknowledged)


# Adds small messages and now and then replaces a big one, so that the log is compacted often.
BUSY_WRITER = r"""
import sys, time, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path, seconds = sys.argv[1], float(sys.argv[2])
with pst.PersonalStorage.from_file(path) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    big = f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "big 0", "x" * 400000))
    end, i = time.time() + seconds, 0
    while time.time() < end:
        i += 1
        if i % 10 == 0:
            f.update_message(big, mapi.MapiMessage("a@x.test", "b@x.test", "big %d" % i, "x" * 400000))
        else:
            f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "m%d" % i, "x"))
    print("done", i, flush=True)
    del f
"""


def storage_count(path):
    with pst.PersonalStorage.from_file(str(path), False) as s:
        return s.root_folder.get_sub_folder("Inbox").content_count


def merged_count(path):
    with pst.PersonalStorage.create(io.BytesIO(), pst.FileFormatVersion.UNICODE, True) as into:
        into.merge_with([str(path)])
        return into.root_folder.get_sub_folder("Inbox").content_count


def olm_count(path):
    with e.storage.olm.OlmStorage(str(path)) as o:
        return o.get_total_items_count()


def notes_count(path):
    with e.storage.nsf.NotesStorageFacility(str(path)) as n:
        return sum(1 for _ in n.enumerate_messages())


# Readers of a storage's file by its name: a storage opened for reading, and those that keep none open.
FILE_READERS = {"storage": storage_count, "merge": merged_count, "olm": olm_count, "notes": notes_count}


@pytest.mark.parametrize("reader", list(FILE_READERS))
def test_a_file_read_by_name_beside_a_compacting_writer_is_never_taken_for_damaged(tmp_path, reader, no_handle_leak):
    # Each read sees a state the writer made: the folder only grows.
    path = tmp_path / "busy.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox")
    writer = subprocess.Popen([sys.executable, "-c", BUSY_WRITER, str(path), "3"], env=child_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    counts, refused = [], []
    try:
        deadline = time.monotonic() + 60
        while writer.poll() is None and time.monotonic() < deadline:
            try:
                counts.append(FILE_READERS[reader](path))
            except RuntimeError as x:
                refused.append(str(x).splitlines()[0])
    finally:
        out, err = writer.communicate(timeout=60)
    assert writer.returncode == 0, err.decode()[-2000:]
    assert refused == []
    assert len(counts) > 10 and counts == sorted(counts)


def alike(path, subject):
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg(subject))


def test_a_file_replaced_by_another_storage_of_the_same_head_is_not_written(tmp_path, no_handle_leak):
    a, b = tmp_path / "a.pst", tmp_path / "b.pst"
    alike(a, "from a")
    alike(b, "from b")
    assert len(a.read_bytes()) == len(b.read_bytes())
    with pst.PersonalStorage.from_file(str(a)) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        os.replace(b, a)
        replaced = a.read_bytes()
        with pytest.raises(RuntimeError, match="replaced by another storage's file"):
            inbox.add_message(msg("lost?"))
        assert [m.subject for m in inbox.get_contents()] == ["from a"]
        del inbox
    assert a.read_bytes() == replaced
    assert file_view(a)[1][2][0][1] == ["from b"]


def put_in_place(path):
    """A copy of the file renamed over it, as backup and sync tools put one in place."""
    shutil.copy(path, path.with_suffix(".copy"))
    os.replace(path.with_suffix(".copy"), path)


def test_a_file_replaced_by_a_copy_of_it_is_written_and_read_from_then_on(tmp_path, no_handle_leak):
    path = tmp_path / "a.pst"
    alike(path, "A1")
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        put_in_place(path)
        inbox.add_message(msg("A-late"))
        assert [s.extract_message(m).subject for m in inbox.get_contents()] == ["A1", "A-late"]
        put_in_place(path)
        inbox.update_message(inbox.get_contents()[0].entry_id_string, msg("A1 again"))
        assert [s.extract_message(m).subject for m in inbox.get_contents()] == ["A1 again", "A-late"]
        del inbox
    assert file_view(path)[1][2][0][1] == ["A1 again", "A-late"]


@pytest.mark.parametrize("away", ["renamed away", "deleted", "deleted and made again"])
def test_a_file_gone_from_its_name_after_a_change_takes_no_more(tmp_path, away, no_handle_leak):
    # The storage's file stays open between changes: a change after the name lost it goes nowhere.
    path, moved = tmp_path / "a.pst", tmp_path / "moved.pst"
    alike(path, "A1")
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        inbox.add_message(msg("A2"))
        if away == "renamed away":
            os.rename(path, moved)
        else:
            os.link(path, moved)        # the test keeps the deleted file under a name of its own
            os.remove(path)
            if away == "deleted and made again":
                alike(path, "other")
        kept = moved.read_bytes()
        with pytest.raises(RuntimeError, match="the change is not written"):
            inbox.add_message(msg("A3"))
        assert [m.subject for m in inbox.get_contents()] == ["A1", "A2"]
        del inbox
    assert moved.read_bytes() == kept
    assert file_view(moved)[1][2][0][1] == ["A1", "A2"]
    if away == "deleted and made again":
        assert file_view(path)[1][2][0][1] == ["other"]
    else:
        assert not path.exists()


EARLIER_LAYOUTS = {"one tree": cf.one_tree_file, "log": lambda content: cf.log_file(cf.tree_op(content))}


@pytest.mark.parametrize("layout", list(EARLIER_LAYOUTS))
@pytest.mark.parametrize("other", [False, True], ids=["a copy", "another storage of its length"])
def test_a_file_of_an_earlier_layout_replaced_under_an_open_storage_is_not_written(tmp_path, layout, other,
                                                                                   no_handle_leak):
    # Its head names no file id: a copy cannot be told from another file of the same head, so neither is written.
    def made(subject):
        inbox = cf.folder("Inbox", messages=[cf.entry(subject)])
        return EARLIER_LAYOUTS[layout](cf.store(cf.folder("", folders=[inbox])))
    path = tmp_path / "old.pst"
    path.write_bytes(made("mine"))
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        if other:
            path.with_suffix(".new").write_bytes(made("ours"))
            os.replace(path.with_suffix(".new"), path)
        else:
            put_in_place(path)
        replacing = path.read_bytes()
        with pytest.raises(RuntimeError, match="replaced by another file since it was read; the change is not written"):
            inbox.add_message(msg("late"))
        assert [m.subject for m in inbox.get_contents()] == ["mine"]
        del inbox
    assert path.read_bytes() == replacing


# (what refuses the change, how to set it up): each leaves memory and file as they were.
def another_writer(path):
    with pst.PersonalStorage.from_file(str(path)) as other:
        other.root_folder.add_sub_folder("Other")


def replaced(path):
    alike(path.with_suffix(".new"), "x")
    os.replace(path.with_suffix(".new"), path)


def copy_of_another_state(path):
    another_writer(path)
    put_in_place(path)


def cut(path):
    os.truncate(path, os.path.getsize(path) - 1)


def emptied(path):
    os.truncate(path, 0)


def cut_and_grown_back(path):
    size = os.path.getsize(path)
    os.truncate(path, size // 2)
    os.truncate(path, size)


def end_written_over(path):
    with open(path, "r+b") as f:
        f.seek(-8, os.SEEK_END)
        f.write(b"\0" * 8)


def subject_changed():
    c = mapi.MapiPropertyCollection()
    c.add(0x0037001F, mapi.MapiProperty(0x0037001F, "changed".encode("utf-16-le")))
    return c


CHANGES = {
    "add_message": lambda s, f: f.add_message(msg("ghost")),
    "delete_child_item": lambda s, f: f.delete_child_item(f.get_contents()[0].entry_id),
    "delete_child_items": lambda s, f: f.delete_child_items([m.entry_id_string for m in f.get_contents()]),
    "add_sub_folder": lambda s, f: f.add_sub_folder("New"),
    "change_display_name": lambda s, f: f.change_display_name("Renamed"),
    "move_item": lambda s, f: s.move_item(f.get_contents()[1], s.root_folder.get_sub_folder("Archive")),
    "move_contents": lambda s, f: f.move_contents(s.root_folder.get_sub_folder("Archive")),
    "move_subfolder": lambda s, f: s.move_item(s.root_folder.get_sub_folder("Archive"), f),
    "update_message": lambda s, f: f.update_message(f.get_contents()[0].entry_id_string, msg("changed")),
    "change_messages": lambda s, f: f.change_messages(subject_changed()),
    "store_name": lambda s, f: s.store.change_display_name("Renamed store"),
}


@pytest.mark.parametrize("change", list(CHANGES))
@pytest.mark.parametrize("refusal,match", [(another_writer, "changed by another writer"),
                                           (replaced, "replaced by another storage's file"),
                                           (copy_of_another_state, "replaced by another file since it was read"),
                                           (cut, "cut short by another program"),
                                           (emptied, r"cut short by another program .*\(it ends at byte 0,"),
                                           (cut_and_grown_back, "changed by another program .*no longer holds what was written"),
                                           (end_written_over, "changed by another program .*no longer holds what was written")],
                         ids=["another-writer", "replaced", "copy-of-another-state", "cut", "emptied", "cut-and-grown-back",
                              "end-written-over"])
def test_a_refused_change_leaves_memory_as_the_file_is(tmp_path, change, refusal, match, no_handle_leak):
    path = tmp_path / "r.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.store.change_display_name("Store")
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(3):
            inbox.add_message(msg(f"m{i}"))
        s.root_folder.add_sub_folder("Archive").add_message(msg("kept"))
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        before = view(s)
        assert before == file_view(path)
        refusal(path)
        on_disk = path.read_bytes()
        with pytest.raises(RuntimeError, match=match):
            CHANGES[change](s, inbox)
        assert view(s) == before
        assert inbox.content_count == 3 and inbox.display_name == "Inbox"
        del inbox
    assert path.read_bytes() == on_disk


# A file its reader may not write: the child drops to an unprivileged user when run as root.
READ_ONLY = r"""
import os, sys, orvane.email as e
if os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
pst, mapi = e.storage.pst, e.mapi
with pst.PersonalStorage.from_file(sys.argv[1]) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    print("can_write", s.can_write)
    try:
        f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "ghost", "x"))
    except RuntimeError as x:
        print("refused:", str(x).replace("\n", " "))
    print("count", f.content_count, [m.subject for m in f.get_contents()])
    del f
"""


def test_a_file_that_cannot_be_written_opens_for_reading_only(no_handle_leak):
    import shutil
    import tempfile
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "ro.pst")
        alike(path, "one")
        os.chmod(path, 0o444)
        before = open(path, "rb").read()
        rc, out, err = run(READ_ONLY, path)
        assert rc == 0, err
        assert "can_write False" in out and "cannot be written (no permission)" in out, out
        assert "count 1 ['one']" in out, out
        assert open(path, "rb").read() == before
    finally:
        shutil.rmtree(folder)


# A storage whose writes fail in a child: the file-size limit set just above the file's size.
LIMITED = r"""
import resource, sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path = sys.argv[1]
with pst.PersonalStorage.from_file(path) as s:
    f = s.root_folder.get_sub_folder("Inbox")
    resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), resource.RLIM_INFINITY))
    n = f.content_count
    try:
        f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "too big", "x" * 200000))
        print("added")
    except RuntimeError as x:
        print("refused:", str(x).replace("\n", " "))
    print("count", f.content_count - n, [m.subject for m in f.get_contents()][-1])
    try:
        f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "small", "x"))
    except RuntimeError as x:
        print("then:", str(x).replace("\n", " "))
    del f
"""


def test_a_write_past_the_file_size_limit_is_refused_naming_it_and_changes_nothing(tmp_path, no_handle_leak):
    path = tmp_path / "l.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg("one"))
    before = path.read_bytes()
    rc, out, err = run(LIMITED, path, len(before) + 10000)
    assert rc == 0, err
    assert "refused:" in out and "file-size limit" in out and "the change is not written" in out, out
    assert "count 0 one" in out, out
    assert "then:" in out and "takes no more changes" in out, out
    assert file_view(path) == bytes_view(before)


# Dispose-then-call on each kind of object the storage hands out.
AFTER_DISPOSE = {
    "root_folder": lambda s, f: s.root_folder,
    "can_write": lambda s, f: s.can_write,
    "get_folder_by_id": lambda s, f: s.get_folder_by_id(f[1]),
    "store.display_name": lambda s, f: f[2].display_name,
    "store.change_display_name": lambda s, f: f[2].change_display_name("x"),
    "folder.display_name": lambda s, f: f[0].display_name,
    "folder.get_contents": lambda s, f: f[0].get_contents(),
    "folder.add_message": lambda s, f: f[0].add_message(msg("late")),
    "folder.add_sub_folder": lambda s, f: f[0].add_sub_folder("late"),
    "folder.delete_child_item": lambda s, f: f[0].delete_child_item(f[3]),
    "extract_message": lambda s, f: s.extract_message(f[3]),
    "load": lambda s, f: s.load(f[4]),
}


@pytest.mark.parametrize("call", list(AFTER_DISPOSE))
def test_a_storage_left_refuses_every_call_and_writes_nothing(tmp_path, call, no_handle_leak):
    path = tmp_path / "d.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        entry = inbox.add_message(msg("one"))
        held = (inbox, inbox.entry_id_string, s.store, bytes.fromhex(entry), str(path))
    before = path.read_bytes()
    with pytest.raises(RuntimeError, match="ObjectDisposedException"):
        AFTER_DISPOSE[call](s, held)
    assert path.read_bytes() == before
    del s, inbox, held


# ---- a file cut, or with pages lost: an earlier intact state with the loss said, or damage named

def frame_ends(data):
    """Where each frame of the log ends, read from the file's heads (the current layout)."""
    assert data[8] == 3
    start = max((struct.unpack_from("<q", data, 16 + i * 64 + 24)[0] for i in (0, 1)
                 if any(data[16 + i * 64:16 + i * 64 + 64])), default=144)
    ends, at = [], 144
    while at + 45 <= len(data):
        n = struct.unpack_from("<i", data, at)[0]
        if n <= 0 or at + 45 + n > len(data):
            break
        at += 45 + n
        ends.append(at)
    return ends


def some_changes(s):
    inbox = s.root_folder.add_sub_folder("Inbox")
    yield
    for i in range(6):
        inbox.add_message(msg(f"m{i}", "x" * (3000 * i)))
        yield
    inbox.change_display_name("In")
    yield
    other = s.root_folder.add_sub_folder("Other")
    yield
    other.add_message(msg("other"))
    yield
    inbox.delete_child_item(inbox.get_contents()[2].entry_id)
    yield


def recorded(path, changes):
    """(file, view) after creation and after each change of the generator."""
    out = []
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        out.append((path.read_bytes(), view(s)))
        for _ in changes(s):
            out.append((path.read_bytes(), view(s)))
    return out


def opens_as(data, capfd):
    """The view of the data and whether a loss was said, or the damage error's text."""
    try:
        got = bytes_view(data)
    except RuntimeError as x:
        assert DAMAGE in str(x) or len(data) < 8 and "lacks its signature" in str(x), str(x)
        return None, False
    return got, LOST in capfd.readouterr().err


def check_earlier(data, states, named, capfd):
    """The data opens at a state the storage had, no later than the one its heads name (named),
    and says so when it is earlier; or it is refused as damaged."""
    got, lost = opens_as(data, capfd)
    if got is None:
        return
    views = [v for _, v in states]
    assert got in views[:named + 1], "a state the storage never had"
    assert lost or got == views[named], (views.index(got), named)


def heads_of(data, states, k):
    # The heads are in the first page: they name the newer state when that page is the newer one's.
    return k if data[:144] == states[k][0][:144] else k - 1


def test_a_file_cut_anywhere_opens_at_an_earlier_state_or_is_refused(tmp_path, capfd, no_handle_leak):
    states = recorded(tmp_path / "t.pst", some_changes)
    data, newest = states[-1][0], len(states) - 1
    cuts = set()
    for end in frame_ends(data):
        cuts.update({end - 1, end, end + 1, end - 40})
    rnd = random.Random(47)
    cuts.update(rnd.randrange(len(data)) for _ in range(40))
    cuts.update(range(0, 200, 7))
    opened = 0
    for cut in sorted(c for c in cuts if 0 <= c < len(data)):
        check_earlier(data[:cut], states, newest, capfd)
        opened += opens_as(data[:cut], capfd)[0] is not None
    # Cut after the tree, the storage opens: a cut tail costs the changes in it, not the storage.
    assert opened >= len(frame_ends(data)) * 2


PAGE = 4096


def mixes(old, new, rnd, count):
    """Copies of new with some of its pages as they were in old (or missing past old's end)."""
    pages = (len(new) + PAGE - 1) // PAGE
    for _ in range(count):
        out = bytearray(new)
        for p in range(pages):
            if rnd.random() < 0.5:
                chunk = old[p * PAGE:(p + 1) * PAGE]
                out[p * PAGE:p * PAGE + len(chunk)] = chunk
                if len(chunk) < PAGE:
                    out[p * PAGE + len(chunk):(p + 1) * PAGE] = bytes(min(PAGE, len(new) - p * PAGE) - len(chunk))
        yield bytes(out)


def compacting(s):
    inbox = s.root_folder.add_sub_folder("Inbox")
    for i in range(3):
        inbox.add_message(msg(f"keep {i}"))
        yield
    big = inbox.add_message(msg("v0", "x" * 300_000))
    yield
    for i in range(1, 12):
        inbox.update_message(big, msg(f"v{i}", "x" * 300_000))
        yield


def every_change(sizes):
    return range(2, len(sizes))


def compactions(sizes):
    shrunk = [k for k in range(1, len(sizes)) if sizes[k] < sizes[k - 1]]
    assert shrunk, sizes
    return shrunk


# Which changes lose pages, and how many mixes of each: every change of a few, or each compaction.
PAGES_LOST = {"the last change": (some_changes, every_change, 4747, 12),
              "a compaction": (compacting, compactions, 470, 40)}


@pytest.mark.parametrize("case", list(PAGES_LOST))
def test_pages_lost_open_an_earlier_state_or_are_refused(tmp_path, capfd, case, no_handle_leak):
    changes, steps, seed, count = PAGES_LOST[case]
    states = recorded(tmp_path / "p.pst", changes)
    rnd = random.Random(seed)
    for k in steps([len(d) for d, _ in states]):
        for mixed in mixes(states[k - 1][0], states[k][0], rnd, count):
            check_earlier(mixed, states, heads_of(mixed, states, k), capfd)


def test_a_storage_opened_after_a_lost_tail_takes_changes_again(tmp_path, capfd, no_handle_leak):
    states = recorded(tmp_path / "a.pst", some_changes)
    path = tmp_path / "cut.pst"
    path.write_bytes(states[-1][0][:-10])
    with pst.PersonalStorage.from_file(str(path)) as s:
        assert LOST in capfd.readouterr().err
        assert view(s) == states[-2][1]
        s.root_folder.get_sub_folder("In").add_message(msg("after"))
        expected = view(s)
    assert file_view(path) == expected
    assert LOST not in capfd.readouterr().err


@pytest.mark.parametrize("slot", [0, 1])
def test_a_damaged_head_opens_at_the_state_the_other_head_names(tmp_path, capfd, slot, no_handle_leak):
    states = recorded(tmp_path / "h.pst", some_changes)
    data = bytearray(states[-1][0])
    data[16 + slot * 64 + 30] ^= 0x10
    got, lost = opens_as(bytes(data), capfd)
    assert got in (states[-1][1], states[-2][1]) and lost


# ---- a full disk in the compaction that follows a change

COMPACTED = r"""
import resource, sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path = sys.argv[1]
with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
    f = s.root_folder.add_sub_folder("Inbox")
    big = f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "v0", "x" * 300000))
    for i in range(1, 4):
        f.update_message(big, mapi.MapiMessage("a@x.test", "b@x.test", "v%d" % i, "x" * 300000))
    import os
    size = os.path.getsize(path)
    # Room for one more copy of the message, not for the tree the compaction writes after it.
    resource.setrlimit(resource.RLIMIT_FSIZE, (size + 400000, resource.RLIM_INFINITY))
    f.update_message(big, mapi.MapiMessage("a@x.test", "b@x.test", "v4", "x" * 300000))
    print("returned", flush=True)
    f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "small", "x"))
    print("added", flush=True)
    del f
"""


def test_a_full_disk_in_a_compaction_does_not_fail_the_committed_call(tmp_path, no_handle_leak):
    path = tmp_path / "full.pst"
    rc, out, err = run(COMPACTED, path)
    assert rc == 0, err[-3000:]
    assert out.split() == ["returned", "added"], (out, err[-3000:])
    got = file_view(path)
    assert got[1][2][0][1] == ["v4", "small"]
    # The compaction is tried again at a later change, and the file takes it.
    with pst.PersonalStorage.from_file(str(path)) as s:
        f = s.root_folder.get_sub_folder("Inbox")
        for i in range(5, 9):
            f.update_message(f.get_contents()[0].entry_id_string, msg(f"v{i}", "x" * 300_000))
        del f
    assert file_view(path)[1][2][0][1] == ["v8", "small"]
    assert os.path.getsize(path) < 5 * 300_000


# ---- a full disk in the automatic compaction of a storage that only takes adds

# The adds before the one that compacts, that add with room bytes left (under the file-size limit,
# or on a small file system filled up to that room), then room again and one more add.
ROOM_IN_COMPACTION = r"""
import json, os, resource, shutil, signal, subprocess, sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
folder, first, room, how, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
m = lambda i: mapi.MapiMessage("a@x.test", "b@x.test", "a%d" % i, "x" * 300)
if how == "full disk":
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", folder], check=True)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)   # past the limit a write fails rather than ending the process
path, filler = os.path.join(folder, "s.pst"), os.path.join(folder, "filler")
got = {}
with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
    f = s.root_folder.add_sub_folder("Inbox")
    for i in range(first - 1):
        f.add_message(m(i))
    if how == "full disk":
        v = os.statvfs(folder)
        with open(filler, "wb") as w:
            w.write(b"\0" * max(0, v.f_bavail * v.f_frsize - room))
    else:
        resource.setrlimit(resource.RLIMIT_FSIZE, (os.path.getsize(path) + room, resource.RLIM_INFINITY))
    try:
        f.add_message(m(first - 1))
        got["add"] = "returned"
    except RuntimeError as x:
        got["add"] = "refused: " + str(x)
    if how == "full disk":
        os.remove(filler)
    else:
        resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    try:
        f.add_message(m(first))
        got["next"] = "accepted"
    except RuntimeError as x:
        got["next"] = "refused: " + str(x)
    del f
shutil.copy(path, out)
print(json.dumps(got))
"""


@pytest.fixture(scope="module")
def first_compacting_add(tmp_path_factory):
    """The how-manieth add of small messages that sets off a new storage's first compaction."""
    path = tmp_path_factory.mktemp("probe") / "probe.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        f = s.root_folder.add_sub_folder("Inbox")
        n = 0
        while True:
            before = os.path.getsize(path)
            f.add_message(msg("a%d" % n, "x" * 300))
            n += 1
            if os.path.getsize(path) < before:
                del f
                return n


@pytest.mark.parametrize("how, room", [("file-size limit", 2_000), ("file-size limit", 400_000),
                                       ("file-size limit", 2_000_000), ("full disk", 300_000)])
def test_room_running_out_in_an_automatic_compaction_does_not_fail_the_committed_add(
        tmp_path, how, room, first_compacting_add, no_handle_leak):
    folder, out = tmp_path / "mnt", tmp_path / "out.pst"
    folder.mkdir()
    command = [sys.executable, "-c", ROOM_IN_COMPACTION, str(folder), str(first_compacting_add), str(room), how, str(out)]
    if how == "full disk":
        if not shutil.which("unshare"):
            pytest.skip("unshare(1) is not installed")
        command[:0] = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            command[1:1] = ["--user", "--map-root-user"]
    p = subprocess.run(command, env=child_env(), capture_output=True, timeout=300)
    err = p.stderr.decode()
    if how == "full disk" and p.returncode != 0 and ("unshare failed" in err or "mount:" in err):
        pytest.skip("this machine makes no mount namespace to mount a small file system in: " + err.strip()[-300:])
    assert p.returncode == 0, err[-3000:]
    got = json.loads(p.stdout.decode().splitlines()[-1])
    # The add is in the file when the compaction after it starts: it returns.
    assert got["add"] == "returned", got
    assert got["next"] == "accepted", got
    subjects = file_view(out)[1][2][0][1]
    assert subjects == ["a%d" % i for i in range(first_compacting_add + 1)]
    # The compaction that could not finish is tried again at a later add, and the file takes it.
    with pst.PersonalStorage.from_file(str(out)) as s:
        f = s.root_folder.get_sub_folder("Inbox")
        size = os.path.getsize(out)
        for i in range(first_compacting_add + 1, 4 * first_compacting_add):
            f.add_message(msg("a%d" % i, "x" * 300))
            if os.path.getsize(out) < size:
                break
            size = os.path.getsize(out)
        else:
            pytest.fail("no later add compacted the file")
        del f
    assert file_view(out)[1][2][0][1] == ["a%d" % n for n in range(i + 1)]


# ---- a storage loaded over lets go of what it held

def descriptors(path):
    """How many of this process's descriptors are open on path."""
    fds = "/proc/self/fd"
    def target(fd):
        try:
            return os.readlink(os.path.join(fds, fd))
        except OSError:
            return None
    return sum(target(fd) == str(path) for fd in os.listdir(fds))


def two_storages(tmp_path):
    paths = tmp_path / "a.pst", tmp_path / "b.pst"
    for p in paths:
        with pst.PersonalStorage.create(str(p), pst.FileFormatVersion.UNICODE) as s:
            s.root_folder.add_sub_folder(p.stem).add_message(msg("in " + p.stem))
    return paths


@pytest.mark.parametrize("source", ["file name", "stream"])
def test_a_load_lets_go_of_the_file_the_storage_read_before(tmp_path, source, no_handle_leak):
    a, b = two_storages(tmp_path)
    with open(b, "rb") as bs, pst.PersonalStorage.from_file(str(a)) as s:
        old = s.root_folder.get_sub_folder("a").get_contents()[0]
        assert descriptors(a) == 1
        s.load(str(b) if source == "file name" else bs)
        assert descriptors(a) == 0
        assert view(s) == file_view(b)
        # What was read from the file let go of says so, and another writer takes its file.
        with pytest.raises(RuntimeError, match="loaded another file or stream"):
            old.properties
        with pst.PersonalStorage.from_file(str(a)) as w:
            w.root_folder.get_sub_folder("a").add_message(msg("after"))
        del old
    assert descriptors(a) == descriptors(b) == 0


@pytest.mark.parametrize("bad", ["missing", "not a storage", "damaged"])
@pytest.mark.parametrize("source", ["file name", "stream"])
def test_a_failed_load_leaves_the_storage_as_it_was(tmp_path, bad, source, no_handle_leak):
    a, b = two_storages(tmp_path)
    if bad == "not a storage":
        b.write_bytes(b"From: a@x.test\r\n\r\nhello\r\n")
    elif bad == "damaged":
        data = b.read_bytes()
        b.write_bytes(data[:16] + bytes(len(data) - 16))  # both heads gone
    else:
        b.unlink()
    with pst.PersonalStorage.from_file(str(a)) as s:
        before = view(s)
        with pytest.raises(RuntimeError):
            if source == "file name":
                s.load(str(b))
            else:
                s.load(io.BytesIO(b.read_bytes()) if b.exists() else None)
        assert descriptors(b) == 0 and descriptors(a) == 1
        assert view(s) == before
        s.root_folder.get_sub_folder("a").add_message(msg("still"))
    assert file_view(a)[1][2][0][1] == ["in a", "still"]


def test_a_storage_that_owns_its_stream_keeps_it_when_that_stream_is_loaded(no_handle_leak):
    buf = io.BytesIO()
    with pst.PersonalStorage.create(buf, pst.FileFormatVersion.UNICODE, False) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg("one"))
        s.load(buf)
        s.root_folder.get_sub_folder("Inbox").add_message(msg("two"))
    assert bytes_view(buf.getvalue())[1][2][0][1] == ["one", "two"]
