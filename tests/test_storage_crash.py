"""A personal storage survives its writer being killed: a child adds or changes messages and is
ended (SIGKILL) at points inside a write, by the stand-in's diagnostics or from outside at random
moments; the storage then opens, holds every message whose add returned, and takes changes again.
Also the cost of a change: the file grows by what a change adds, not by the whole storage."""
import os
import random
import signal
import subprocess
import sys
import time

import pytest

import orvane.email as e
from conftest import child_env

pst = e.storage.pst
mapi = e.mapi

# The child prints a line after each call returns; the parent trusts only what was printed.
ADDER = r"""
import sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path, how, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
if how == "file":
    s = pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE)
else:
    stream = open(path, "w+b")
    s = pst.PersonalStorage.create(stream, pst.FileFormatVersion.UNICODE, True)
f = s.root_folder.add_sub_folder("Inbox")
print("ready", flush=True)
for i in range(n):
    f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "m%d" % i, "body %d " % i * 20))
    print("added", i, flush=True)
print("done", flush=True)
"""

# A big message replaced again and again: the superseded copies make the log worth compacting.
CHANGER = r"""
import sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path, n = sys.argv[1], int(sys.argv[2])
s = pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE)
f = s.root_folder.add_sub_folder("Inbox")
id = f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "v0", "x" * 400000))
print("changed 0", flush=True)
for i in range(1, n):
    f.update_message(id, mapi.MapiMessage("a@x.test", "b@x.test", "v%d" % i, "x" * 400000))
    print("changed", i, flush=True)
print("done", flush=True)
"""


# Opens a storage and adds to its folder "Inbox".
OPENER = r"""
import sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
s = pst.PersonalStorage.from_file(sys.argv[1])
f = s.root_folder.get_sub_folder("Inbox")
for i in range(int(sys.argv[2])):
    f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "m%d" % i, "b"))
    print("added", i, flush=True)
"""


def run_child(script, args, kill=None):
    env = child_env({"ORVANE_STANDIN_STORE_KILL": kill} if kill else None)
    p = subprocess.run([sys.executable, "-c", script, *map(str, args)], env=env, capture_output=True, timeout=120)
    return p.returncode, whole_lines(p.stdout.decode())


def whole_lines(text):
    """The lines a child finished printing: a kill may cut the last one short ("added 1" of 12)."""
    return text.split("\n")[:-1]


def printed(lines, word):
    return [int(x.split()[1]) for x in lines if x.startswith(word + " ")]


def subjects(path):
    with pst.PersonalStorage.from_file(path) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        got = [m.subject for m in inbox.get_contents()] if inbox is not None else None
        del inbox
    return got


def add_more_and_check(path, before):
    # The storage takes changes after the crash, and keeps them with what it held.
    with pst.PersonalStorage.from_file(path) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        inbox.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "after", "b"))
        del inbox
    assert subjects(path) == before + ["after"]


# (kill point, target, adds asked): the child dies inside its nth write.
KILLS = [
    ("frame:1", "file", 5),     # the folder's own change, half written
    ("frame:4", "file", 10),    # the third message, half written
    ("head:4", "file", 10),     # the third message written, its head not
    ("head:2", "file", 10),     # the first message
    ("frame:7", "stream", 10),  # a storage on a Python file
    ("head:9", "stream", 10),
]


@pytest.mark.parametrize("kill,how,n", KILLS, ids=[f"{k}-{h}" for k, h, _ in KILLS])
def test_a_writer_killed_inside_a_write_leaves_every_returned_add(tmp_path, kill, how, n, no_handle_leak):
    path = str(tmp_path / "k.pst")
    rc, lines = run_child(ADDER, [path, how, n], kill)
    assert rc == -signal.SIGKILL, lines
    done = printed(lines, "added")
    assert len(done) < n
    got = subjects(path)
    if "ready" not in lines:
        assert got is None      # the folder's change was cut: the storage is as it was made
        return
    assert got == ["m%d" % i for i in done]
    add_more_and_check(path, got)


@pytest.mark.parametrize("kill", ["tree:1", "front:1", "tree:2", "front:2"])
def test_a_writer_killed_while_it_compacts_leaves_the_last_change(tmp_path, kill, no_handle_leak):
    path = str(tmp_path / "c.pst")
    rc, lines = run_child(CHANGER, [path, 12], kill)
    assert rc == -signal.SIGKILL, lines
    done = printed(lines, "changed")
    got = subjects(path)
    # The change that began the compaction was in the file before the compaction started.
    assert got in (["v%d" % done[-1]], ["v%d" % (done[-1] + 1)])
    add_more_and_check(path, got)


def test_a_writer_killed_at_random_moments_loses_no_returned_add(tmp_path, no_handle_leak):
    rnd = random.Random(20261219)
    for round in range(6):
        path = str(tmp_path / f"r{round}.pst")
        p = subprocess.Popen([sys.executable, "-c", ADDER, path, "file", "100000"], env=child_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines, want = [], rnd.randint(5, 300)
        while len(lines) < want:
            line = p.stdout.readline().decode()
            assert line, "the child ended early"
            lines.append(line.strip())
        time.sleep(rnd.random() * 0.01)
        p.send_signal(signal.SIGKILL)
        rest = whole_lines(p.stdout.read().decode())
        p.wait()
        done = printed(lines + rest, "added")
        got = subjects(path)
        expected = ["m%d" % i for i in done]
        # The add under way when the signal came may be in the file or not.
        assert got in (expected, expected + ["m%d" % len(done)]), (len(got), len(done))
        if round == 0:
            add_more_and_check(path, got)


def test_a_change_writes_what_it_changes(tmp_path, no_handle_leak):
    path = str(tmp_path / "g.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        f = s.root_folder.add_sub_folder("Inbox")
        sizes = []
        for i in range(400):
            f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "m%d" % i, "b" * 200))
            sizes.append(os.path.getsize(path))
        del f
    growth = [b - a for a, b in zip(sizes, sizes[1:])]
    # Each add grows the file by about one message, however many it holds.
    assert max(growth) < 3 * min(growth) and max(growth) < 4096
    assert subjects(path) == ["m%d" % i for i in range(400)]


@pytest.mark.parametrize("kill", ["tree:1", "head:1"])
def test_a_writer_killed_while_a_file_of_the_earlier_layout_takes_the_log(tmp_path, kill, no_handle_leak):
    import container_files as cf
    path = tmp_path / "old.pst"
    inbox = cf.folder("Inbox", messages=[cf.entry("old %d" % i) for i in range(3)])
    path.write_bytes(cf.one_tree_file(cf.store(cf.folder("", folders=[inbox]))))
    rc, lines = run_child(OPENER, [path, 3], kill)
    assert rc == -signal.SIGKILL, lines
    done = printed(lines, "added")
    old = ["old %d" % i for i in range(3)]
    # The first change writes the whole tree past the old one; killed before its head, the file
    # is as it was. The next change is the first one of the log.
    expected = {"tree:1": [old], "head:1": [old + ["m0"]]}[kill]
    assert done == ([0] if kill == "head:1" else [])
    assert subjects(str(path)) in expected
    add_more_and_check(str(path), expected[0])
