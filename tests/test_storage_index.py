"""A storage opened reads the index of its tree and the changes logged after it, not its messages:
a message is read from its place in the file when asked, and checked there. Shown here: reopening
after an index (written alone, or with the messages a compaction wrote anew) and changes after it
reads back every folder, listing row and message; a file of the layout before the index opens and
takes it at its first change; a writer killed while it writes an index loses no returned change;
a message whose bytes were damaged is refused when read, naming the damage, while the rest reads;
a reader whose messages another writer's compaction moved is told to open the storage again; the
rows listed from an index name their messages through later changes, messages the log adds after an
index are found by their ids, and every kind of change made on a storage opened at an index reads
back; messages added in a session are found by their ids, read and changed in it after a
compaction, however they were added; entries that hold more than their id read back through an
index; an index naming one entry id twice, or one message for two entries, is refused when opened."""
import hashlib
import io
import signal
import struct
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

import container_files as cf
import orvane.email as e
from bounded_child import BIG_MEMORY
from conftest import child_env
from test_storage_log import OPS, apply, folders, view

pst = e.storage.pst
mapi = e.mapi

READ = 1  # the flag bit of a message that was read


def msg(subject, body="b"):
    return mapi.MapiMessage("a@x.test", "b@x.test", subject, body)


def full_view(s):
    """Every folder with its listing rows (subject, sender, unread or not) and each message's body
    as read from the storage."""
    def one(f):
        rows = [(m.subject, m.sender_representative_name, m.display_to, s.extract_message(m).body)
                for m in f.get_contents()]
        return f.display_name, f.content_unread_count, rows, [one(c) for c in f.get_sub_folders()]
    return s.store.display_name, one(s.root_folder)


def live_start(data):
    """Where the live log of a file of the current layout starts (its head written last names it)."""
    assert data[8] == 3
    heads = [struct.unpack_from("<16sqqq", data, 16 + 64 * i) for i in (0, 1) if any(data[16 + 64 * i:80 + 64 * i])]
    return max(heads, key=lambda h: h[1])[2]


def live_log(data):
    """What the live log starts with: "index" (an index alone), "messages" (the messages of a
    compaction, then its index) or "tree"."""
    start = live_start(data)
    flags, op = data[start + 12], data[start + 13]
    return "messages" if flags & 2 else {8: "index", 1: "tree"}[op]


def indexed_alone(s, path, inbox):
    # Each add logs its message; past a MiB of them the index is written again, alone.
    first = live_start(path.read_bytes())
    for i in range(120):
        inbox.add_message(msg(f"old {i}", f"body {i} " * 2500))
        data = path.read_bytes()
        if live_start(data) != first and live_log(data) == "index":
            return
    raise AssertionError("no index was written")


def compacted(s, path, inbox):
    for i in range(6):
        inbox.add_message(msg(f"old {i}", f"body {i}"))
    big = inbox.add_message(msg("big v0", "x" * 300_000))
    for i in range(1, 12):
        inbox.update_message(big, msg(f"big v{i}", "x" * 300_000))
        if live_log(path.read_bytes()) == "messages":
            return
    raise AssertionError("the storage was not compacted")


def edits(s, inbox, other):
    rows = inbox.get_contents()
    inbox.add_message(msg("new 1", "new body 1"))
    inbox.delete_child_item(rows[1].entry_id)
    s.move_item(rows[2], other)
    inbox.update_message(rows[3].entry_id_string, msg("replaced", "replaced body"))
    flags = mapi.MapiPropertyCollection()
    flags.add(mapi.MapiProperty(0x0E070003, READ.to_bytes(4, "little")))
    inbox.change_messages([rows[4].entry_id_string], flags)
    other.add_sub_folder("Deeper").add_message(msg("deep", "deep body"))
    inbox.change_display_name("Renamed")
    inbox.add_messages([msg("new 2", "two"), msg("new 3", "three")])


def table_moves(s, inbox, other):
    # Whole tables moved: the log after the index is replayed.
    edits(s, inbox, other)
    inbox.move_contents(other)
    other.move_contents(inbox)
    inbox.add_message(msg("after the moves", "last"))


@pytest.mark.parametrize("checkpoint", [indexed_alone, compacted], ids=["index alone", "compaction"])
@pytest.mark.parametrize("later", [edits, table_moves], ids=["edits", "table moves"])
def test_a_reopened_storage_reads_its_index_and_the_changes_after_it(tmp_path, checkpoint, later, no_handle_leak):
    path = tmp_path / "i.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        other = s.root_folder.add_sub_folder("Other")
        checkpoint(s, path, inbox)
        later(s, inbox, other)
        live = full_view(s)
        del inbox, other
    assert live_log(path.read_bytes()) in ("index", "messages")
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert full_view(s) == live
    with pst.PersonalStorage.from_stream(io.BytesIO(path.read_bytes())) as s:
        assert full_view(s) == live
    # It takes changes again, and reads them back with the rest.
    with pst.PersonalStorage.from_file(str(path)) as s:
        s.root_folder.get_sub_folder("Other").add_message(msg("after reopening", "again"))
        live = full_view(s)
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert full_view(s) == live


def test_a_storage_of_the_layout_before_the_index_opens_and_takes_it(tmp_path, no_handle_leak):
    inbox = cf.folder("Inbox", messages=[cf.entry(f"old {i}") for i in range(3)])
    path = tmp_path / "tree.pst"
    path.write_bytes(cf.tree_log_file(cf.store(cf.folder("", folders=[inbox]))))
    assert live_log(path.read_bytes()) == "tree"
    before = path.read_bytes()
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == ["old 0", "old 1", "old 2"]
        assert s.extract_message(s.root_folder.get_sub_folder("Inbox").get_contents()[1]).subject == "old 1"
    assert path.read_bytes() == before        # reading changes nothing
    with pst.PersonalStorage.from_file(str(path)) as s:
        s.root_folder.get_sub_folder("Inbox").add_message(msg("new", "new body"))
        live = full_view(s)
    # The first change wrote the messages anew with an index; the storage reads as it did.
    assert live_log(path.read_bytes()) == "messages"
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert full_view(s) == live
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == \
            ["old 0", "old 1", "old 2", "new"]


def test_entries_that_hold_more_than_their_id_read_back_through_the_index(tmp_path, no_handle_leak):
    # An entry with properties of its own is written whole into the index, among entries of an id alone.
    odd = cf.bag("entry", {cf.ENTRY_ID: cf.new_id(), cf.DISPLAY_NAME: "kept"}, [("message", [cf.message("odd")])])
    inbox = cf.folder("Inbox", messages=[cf.entry("a"), odd, cf.entry("b")])
    path = tmp_path / "odd.pst"
    path.write_bytes(cf.tree_log_file(cf.store(cf.folder("", folders=[inbox]))))
    with pst.PersonalStorage.from_file(str(path)) as s:
        s.root_folder.get_sub_folder("Inbox").add_message(msg("new", "new body"))
        live = full_view(s)
    assert live_log(path.read_bytes()) == "messages"
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == ["a", "odd", "b", "new"]
        assert full_view(s) == live


@pytest.mark.skipif(not BIG_MEMORY, reason="a storage of 150 MB: ORVANE_BIG_MEMORY_TESTS=1")
def test_a_compaction_of_more_messages_than_one_frame_takes_reads_back(tmp_path, no_handle_leak):
    path = tmp_path / "big.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(150):
            inbox.add_message(msg(f"m{i}", f"{i} " + "x" * 1_000_000))
        # More than half of it superseded: the rest, more than a frame of messages holds, is written anew.
        inbox.delete_child_items([m.entry_id_string for m in inbox.get_contents()][::2])
        assert live_log(path.read_bytes()) == "messages"
        live = [(m.subject, s.extract_message(m).body[:8]) for m in inbox.get_contents()]
        del inbox
    assert len(live) == 75 and path.stat().st_size > 64 << 20
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert [(m.subject, s.extract_message(m).body[:8]) for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == live


def added_one_at_a_time(path, n):
    s = pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE)
    inbox = s.root_folder.add_sub_folder("Inbox")
    for i in range(n):
        inbox.add_message(msg(f"m{i}", f"body {i}"))
    del inbox
    return s


def added_and_read_by_id_between(path, n):
    # Each read by id makes the entry of its record; the adds after it still join the records.
    s = pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE)
    inbox = s.root_folder.add_sub_folder("Inbox")
    for i in range(n):
        added = inbox.add_message(msg(f"m{i}", f"body {i}"))
        if i % 1000 == 10:
            assert s.extract_message(added).body == f"body {i}"
    del inbox
    return s


def added_in_batches(path, n):
    s = pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE)
    inbox = s.root_folder.add_sub_folder("Inbox")
    for at in range(0, n, 700):
        inbox.add_messages([msg(f"m{i}", f"body {i}") for i in range(at, min(at + 700, n))])
    del inbox
    return s


def converted_from_an_mbox(path, n):
    box = io.BytesIO()
    with e.storage.mbox.MboxrdStorageWriter(box, True) as w:
        for i in range(n):
            w.write_message(msg(f"m{i}", f"body {i}").to_mail_message(mapi.MailConversionOptions()))
    return e.storage.MailStorageConverter.mbox_to_pst(io.BytesIO(box.getvalue()), str(path))


@pytest.mark.parametrize("add", [added_one_at_a_time, added_and_read_by_id_between, added_in_batches,
                                 converted_from_an_mbox])
def test_messages_added_in_a_session_are_found_read_and_changed_in_it_after_a_compaction(tmp_path, add,
                                                                                        no_handle_leak):
    # More messages than the storage keeps the ids of apart before it sorts them in with the rest;
    # then a compaction in another folder writes every message anew, in the same session.
    n, path = 6000, tmp_path / "a.pst"
    s = add(path, n)
    try:
        inbox = s.root_folder.get_sub_folder("Inbox")
        other = s.root_folder.add_sub_folder("Other")
        rows = inbox.get_contents()
        compacted(s, path, other)
        assert [m.subject for m in rows] == [f"m{i}" for i in range(n)]
        ids = [m.entry_id_string for m in rows]
        assert len(set(ids)) == n
        # Looked up by their ids, the first ones first: a few look-ups find them among the records.
        for i in (0, 1, 4095, 4096, n - 1, 2000, 4097):
            assert s.extract_message(ids[i]).body == f"body {i}"
            assert s.get_parent_folder(ids[i]).display_name == "Inbox"
        with pytest.raises(RuntimeError, match="no message of entry id"):
            s.extract_message("00" * 16)
        inbox.delete_child_item(rows[1].entry_id)
        s.move_item(rows[2], other)
        inbox.update_message(ids[3], msg("m3 v2", "body 3 v2"))
        inbox.add_message(msg("late", "late body"))
        # The rows listed before the changes still read their messages.
        assert [s.extract_message(rows[i]).body for i in (0, 2, 3, 4, n - 1)] == \
            ["body 0", "body 2", "body 3 v2", "body 4", f"body {n - 1}"]
        with pytest.raises(RuntimeError, match="no message of entry id"):
            s.extract_message(rows[1])
        assert inbox.content_count == n - 1
        live = full_view(s)
        del inbox, other, rows
    finally:
        s.__exit__(None, None, None)
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert full_view(s) == live


ADDER = r"""
import sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
s = pst.PersonalStorage.create(sys.argv[1], pst.FileFormatVersion.UNICODE)
f = s.root_folder.add_sub_folder("Inbox")
print("ready", flush=True)
for i in range(int(sys.argv[2])):
    f.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "m%d" % i, "body %d " % i * 2500))
    print("added", i, flush=True)
"""


@pytest.mark.parametrize("kill", ["index:1", "index:2"])
def test_a_writer_killed_while_it_writes_an_index_loses_no_returned_change(tmp_path, kill, no_handle_leak):
    path = str(tmp_path / "k.pst")
    p = subprocess.run([sys.executable, "-c", ADDER, path, "400"], env=child_env({"ORVANE_STANDIN_STORE_KILL": kill}),
                       capture_output=True, timeout=120)
    assert p.returncode == -signal.SIGKILL, p.stderr.decode()[-2000:]
    lines = p.stdout.decode().split("\n")[:-1]   # a kill may cut the last line short
    done = [int(x.split()[1]) for x in lines if x.startswith("added ")]
    expected = ["m%d" % i for i in done]
    with pst.PersonalStorage.from_file(path) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        got = [m.subject for m in inbox.get_contents()]
        # The add that led to the index was in the file before the index was begun.
        assert got in (expected, expected + ["m%d" % len(done)])
        assert s.extract_message(inbox.get_contents()[-1]).body.startswith("body %d " % (len(got) - 1))
        inbox.add_message(msg("after", "b"))
        del inbox
    with pst.PersonalStorage.from_file(path, False) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == got + ["after"]


def test_a_damaged_message_is_refused_when_read_and_the_rest_reads(tmp_path, no_handle_leak):
    path = tmp_path / "d.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        compacted(s, path, inbox)
        del inbox
    data = bytearray(path.read_bytes())
    at = data.index(b"body 3")   # inside the messages the compaction wrote, which opening does not read
    data[at] ^= 0x20
    with pst.PersonalStorage.from_stream(io.BytesIO(bytes(data))) as s:
        rows = s.root_folder.get_sub_folder("Inbox").get_contents()
        assert [m.subject for m in rows][:4] == ["old 0", "old 1", "old 2", "old 3"]
        assert s.extract_message(rows[2]).body == "body 2"
        with pytest.raises(RuntimeError, match="damaged message container: a message of the storage does not match its checksum"):
            s.extract_message(rows[3])
        with pytest.raises(RuntimeError, match="does not match its checksum"):
            rows[3].properties
        assert s.extract_message(rows[4]).body == "body 4"


def test_a_reader_whose_messages_another_writer_moved_is_told_to_open_again(tmp_path, no_handle_leak):
    path = tmp_path / "m.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(3):
            inbox.add_message(msg(f"m{i}", f"body {i}"))
        big = inbox.add_message(msg("big", "x" * 300_000))
        del inbox
    with pst.PersonalStorage.from_file(str(path), False) as reader:
        rows = reader.root_folder.get_sub_folder("Inbox").get_contents()
        assert reader.extract_message(rows[0]).body == "body 0"
        with pst.PersonalStorage.from_file(str(path)) as writer:
            inbox = writer.root_folder.get_sub_folder("Inbox")
            for i in range(6):   # enough superseded copies for a compaction, which cuts the file
                inbox.update_message(big, msg("big", "y" * 300_000))
            del inbox
        assert live_log(path.read_bytes()) == "messages"
        with pytest.raises(RuntimeError, match="changed by another writer since it was read, and its messages are "
                                               "no longer where they were: open the storage again"):
            reader.extract_message(rows[1])
        # What it listed it still lists.
        assert [m.subject for m in reader.root_folder.get_sub_folder("Inbox").get_contents()] == ["m0", "m1", "m2", "big"]
    with pst.PersonalStorage.from_file(str(path), False) as again:
        assert again.extract_message(again.root_folder.get_sub_folder("Inbox").get_contents()[1]).body == "body 1"


SUBJECT = 0x0037001F


def test_rows_listed_from_the_index_name_their_messages_through_later_changes(tmp_path, no_handle_leak):
    path = tmp_path / "r.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        s.root_folder.add_sub_folder("Other")
        compacted(s, path, inbox)
        inbox.add_message(msg("after", "after body"))   # logged after the index
        subjects = [m.subject for m in inbox.get_contents()]
        del inbox
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox, other = s.root_folder.get_sub_folder("Inbox"), s.root_folder.get_sub_folder("Other")
        assert inbox.content_count == 8
        rows = inbox.get_contents()
        assert [m.subject for m in rows] == subjects and subjects[-1] == "after"
        ids = [m.entry_id_string for m in rows]
        assert len(set(ids)) == 8
        inbox.delete_child_item(rows[1].entry_id)
        s.move_item(rows[2], other)
        inbox.add_message(msg("new", "new body"))
        assert rows[0].properties[SUBJECT].get_string() == "old 0"
        assert rows[7].properties[SUBJECT].get_string() == "after"
        assert [s.extract_message(rows[i]).body for i in (2, 3, 7)] == ["body 2", "body 3", "after body"]
        with pytest.raises(RuntimeError, match="no message of entry id"):
            s.extract_message(rows[1])
        assert [m.entry_id_string for m in other.get_contents()] == [ids[2]]
        assert [m.entry_id_string for m in inbox.get_contents()] == ids[:1] + ids[3:] + [inbox.get_contents()[-1].entry_id_string]
        assert inbox.content_count == 7
        live = full_view(s)
        del inbox, other
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert full_view(s) == live


def test_messages_the_log_adds_after_an_index_are_found_by_their_ids(tmp_path, no_handle_leak):
    # Read back as records of their folders: one the index holds entries of, and one it holds none of.
    path = tmp_path / "l.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        empty = s.root_folder.add_sub_folder("Empty")
        compacted(s, path, inbox)
        for i in range(3):
            inbox.add_message(msg(f"log {i}", f"log body {i}"))
        empty.add_messages([msg("e0", "e body 0"), msg("e1", "e body 1")])
        del inbox, empty
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox, empty = s.root_folder.get_sub_folder("Inbox"), s.root_folder.get_sub_folder("Empty")
        assert [m.subject for m in empty.get_contents()] == ["e0", "e1"]
        assert [m.subject for m in inbox.get_contents()][-3:] == ["log 0", "log 1", "log 2"]
        for f in (inbox, empty):
            for m in f.get_contents():
                assert s.get_parent_folder(m.entry_id_string).display_name == f.display_name
                assert s.extract_message(m.entry_id_string).subject == m.subject
        logged = inbox.get_contents()[-2]
        assert s.extract_message(logged.entry_id).body == "log body 1"
        inbox.delete_child_item(logged.entry_id)
        s.move_item(empty.get_contents()[0], inbox)
        with pytest.raises(RuntimeError, match="no message of entry id"):
            s.extract_message(logged.entry_id_string)
        live = full_view(s)
        del inbox, empty, f, m, logged
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert full_view(s) == live
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()][-3:] == ["log 0", "log 2", "e0"]


# A change made, in a later session, to a message the log added after the index (the second of three).
LOGGED_CHANGES = {
    "delete": lambda s, inbox, other, m: inbox.delete_child_item(m.entry_id),
    "delete among others": lambda s, inbox, other, m: inbox.delete_child_items([m.entry_id_string, inbox.get_contents()[0].entry_id_string]),
    "move": lambda s, inbox, other, m: s.move_item(m, other),
    "update": lambda s, inbox, other, m: inbox.update_message(m.entry_id_string, msg("log 1 v2", "log body 1 v2")),
    "flags": lambda s, inbox, other, m: flagged(s, m.entry_id_string, READ),
    "move all": lambda s, inbox, other, m: inbox.move_contents(other),
    "move and back": lambda s, inbox, other, m: (s.move_item(m, other), s.move_item(other.get_contents()[0], inbox)),
}


@pytest.mark.parametrize("change", list(LOGGED_CHANGES))
def test_a_message_the_log_added_reads_back_through_a_change_of_a_later_session(tmp_path, change, no_handle_leak):
    # The log then holds the message's add and the change: both are read back at each open.
    path = tmp_path / "c.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        s.root_folder.add_sub_folder("Other").add_message(msg("other 0"))
        compacted(s, path, inbox)
        del inbox
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        for i in range(3):
            inbox.add_message(msg(f"log {i}", f"log body {i}"))
        del inbox
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox, other = s.root_folder.get_sub_folder("Inbox"), s.root_folder.get_sub_folder("Other")
        m = inbox.get_contents()[-2]
        assert m.subject == "log 1"
        LOGGED_CHANGES[change](s, inbox, other, m)
        live = full_view(s)
        ids = {f.display_name: list(f.enumerate_messages_entry_id()) for f in (inbox, other)}
        del inbox, other, m
    for _ in range(2):
        with pst.PersonalStorage.from_file(str(path), False) as s:
            assert full_view(s) == live
            for name, want in ids.items():
                f = s.root_folder.get_sub_folder(name)
                assert list(f.enumerate_messages_entry_id()) == want
                assert [s.get_parent_folder(i).display_name for i in want] == [name] * len(want)
                del f


@settings(max_examples=40, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.tuples(st.sampled_from(OPS + ["reopen"]), st.integers(0, 10_000)), max_size=30))
def test_every_change_on_a_storage_opened_at_an_index_reads_back(tmp_path_factory, program):
    path = tmp_path_factory.mktemp("fold") / "p.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        inbox.add_sub_folder("Sub").add_message(msg("in sub"))
        compacted(s, path, inbox)
        del inbox
    s = pst.PersonalStorage.from_file(str(path)).__enter__()
    try:
        for n, (op, k) in enumerate(program):
            if op == "reopen":
                live = view(s)
                s.__exit__(None, None, None)
                s = pst.PersonalStorage.from_file(str(path)).__enter__()
                assert view(s) == live
            else:
                apply(s, op, k, n)
        live = view(s)
    finally:
        s.__exit__(None, None, None)
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert view(s) == live


def with_index(data, change):
    """The file with the payload of the index its live log starts with changed by change (to one
    of the same length), the frame's checksum made anew: damage that no checksum shows."""
    start = live_start(data)
    file_id = data[16:32] if any(data[16:80]) else data[80:96]
    at = start
    while data[at + 12] & 2:   # the messages a compaction wrote come first
        at += 13 + struct.unpack_from("<i", data, at)[0] + 32
    n = struct.unpack_from("<i", data, at)[0]
    head, payload = data[at:at + 13], data[at + 13:at + 13 + n]
    assert payload[0] == 8   # an index
    new = change(payload)
    assert len(new) == n and new != payload
    return data[:at + 13] + new + hashlib.sha256(file_id + head + new).digest() + data[at + 13 + n + 32:]


@pytest.mark.parametrize("twice", ["two messages", "a message and its folder"])
def test_an_index_naming_one_entry_id_twice_is_refused_when_opened(tmp_path, twice, no_handle_leak):
    path = tmp_path / "t.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        compacted(s, path, inbox)
        rows = inbox.get_contents()
        same, other = (rows[0].entry_id, rows[4].entry_id) if twice == "two messages" else (inbox.entry_id, rows[4].entry_id)
        del inbox, rows
    path.write_bytes(with_index(path.read_bytes(), lambda p: p.replace(bytes(other), bytes(same))))
    for read in (lambda: pst.PersonalStorage.from_stream(io.BytesIO(path.read_bytes())),
                 lambda: pst.PersonalStorage.from_file(str(path), False)):
        with pytest.raises(RuntimeError, match="damaged message container: the entry id [0-9A-F]{32} names two of its items"):
            read()


def entries_with_properties(path):
    # An entry that holds more than its id is written whole into the index, and its folder's others with it.
    odd = cf.bag("entry", {cf.ENTRY_ID: cf.new_id(), cf.DISPLAY_NAME: "kept"}, [("message", [cf.message("odd")])])
    path.write_bytes(cf.tree_log_file(cf.store(cf.folder("", folders=[
        cf.folder("Inbox", messages=[cf.entry("old 0"), odd, cf.entry("old 1")])]))))
    with pst.PersonalStorage.from_file(str(path)) as s:
        s.root_folder.get_sub_folder("Inbox").add_message(msg("new", "new body"))


def compacted_file(path):
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        compacted(s, path, inbox)
        del inbox


def place_of(payload, at):
    return int.from_bytes(payload[at:at + 8], "little")


# How the second record of an index is made to name the first one's message.
ALIASES = {
    "the same place, length and hash": lambda p, a, b: p[:b] + p[a:a + 28] + p[b + 28:],
    "a place inside the other message": lambda p, a, b: p[:b] + (place_of(p, a) + 4).to_bytes(8, "little") + p[b + 8:],
}


@pytest.mark.parametrize("alias", list(ALIASES))
@pytest.mark.parametrize("make", [compacted_file, entries_with_properties], ids=["records", "entries with properties"])
def test_an_index_naming_one_message_for_two_entries_is_refused_when_opened(tmp_path, make, alias, no_handle_leak):
    path = tmp_path / "t.pst"
    make(path)
    assert live_log(path.read_bytes()) == "messages"

    def change(payload):
        return ALIASES[alias](payload, cf.index_place(payload, "old 0"), cf.index_place(payload, "old 1"))
    path.write_bytes(with_index(path.read_bytes(), change))
    for read in (lambda: pst.PersonalStorage.from_stream(io.BytesIO(path.read_bytes())),
                 lambda: pst.PersonalStorage.from_file(str(path), False)):
        with pytest.raises(RuntimeError, match="damaged message container: two of its entries name one message"):
            read()


FLAGS = 0x0E070003
F = mapi.MapiMessageFlags


def flagged(s, entry_id, flags):
    c = mapi.MapiPropertyCollection()
    c.add(FLAGS, mapi.MapiProperty.create_mapi_property_from_long(FLAGS, int(flags)))
    s.change_message(entry_id, c)


def builder(condition):
    b = pst.PersonalStorageQueryBuilder()
    condition(b)
    return b.get_query()


# Queries answered from the listing fields, from the message, and from both.
QUERIES = [
    lambda: e.tools.search.MailQuery('Subject contains "message"'),
    lambda: e.tools.search.MailQuery('Subject = "old 1"'),
    lambda: e.tools.search.MailQuery('Body contains "body 2"'),
    lambda: builder(lambda b: b.has_flags(F.READ)),
    lambda: builder(lambda b: b.has_no_flags(F.READ)),
    lambda: builder(lambda b: b.has_flags(F.HASATTACH)),
    lambda: builder(lambda b: b.either(b.has_flags(F.READ), b.subject.contains("new"))),
]


def answers(s):
    """Per folder: its name, its counts and the subjects each query finds; its entry ids, listed
    three ways, are one list, and each names the message of its row."""
    out = []
    for f in folders(s.root_folder):
        rows = f.get_contents()
        ids = [m.entry_id_string for m in rows]
        assert list(f.enumerate_messages_entry_id()) == ids == list(s.find_messages(f.entry_id_string))
        out.append((f.display_name, f.content_count, f.content_unread_count,
                    [[m.subject for m in f.get_contents(q())] for q in QUERIES]))
        assert [s.extract_message(i).subject for i in ids] == [m.subject for m in rows]
    return out


def fresh_copy(s, path):
    """A storage made anew with the folders and messages of s, read from it."""
    def copy(f, into):
        for m in f.get_contents():
            into.add_message(s.extract_message(m))
        for n, c in enumerate(f.get_sub_folders()):
            # Sub-folders may share a name (a rename or a move of sub-folders gives that, an add refuses it).
            made = into.add_sub_folder(f"copy {n}")
            made.change_display_name(c.display_name)
            copy(c, made)
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as fresh:
        copy(s.root_folder, fresh.root_folder)
        return answers(fresh)


def read_one(s, f, rows, k):
    # A row's message read makes its entry alone, before any change reaches it.
    if rows:
        assert rows[k % len(rows)].properties[SUBJECT].get_string() == rows[k % len(rows)].subject


@settings(max_examples=25, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(program=st.lists(st.tuples(st.sampled_from(OPS + ["read", "mark", "read and mark", "reopen"]),
                                  st.integers(0, 10_000)), max_size=25))
@example(program=[])                                            # flags changed in the log after the index
@example(program=[("read and mark", 1), ("read", 1), ("delete", 1)])
@example(program=[("delete_many", 1), ("reopen", 0)])                # removed while removals are put off
@example(program=[("merge_folder", 1), ("move_subfolders", 1)])      # two sub-folders of one name
def test_a_storage_opened_at_an_index_and_changed_answers_as_a_fresh_one(tmp_path_factory, program, no_handle_leak):
    d = tmp_path_factory.mktemp("same")
    path = d / "p.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        inbox.add_sub_folder("Sub").add_message(msg("in sub"))
        compacted(s, path, inbox)
        for m in inbox.get_contents()[::3]:
            flagged(s, m.entry_id_string, F.READ)
        del inbox
    s = pst.PersonalStorage.from_file(str(path)).__enter__()
    seen = set()
    try:
        for n, (op, k) in enumerate(program):
            fs = list(folders(s.root_folder))
            f = fs[k % len(fs)]
            rows = f.get_contents()
            seen.update(m.entry_id_string for m in rows)
            if op == "reopen":
                s.__exit__(None, None, None)
                s = pst.PersonalStorage.from_file(str(path)).__enter__()
            elif op in ("read", "read and mark"):
                read_one(s, f, rows, k)
            if op in ("mark", "read and mark") and rows:
                flagged(s, rows[k % len(rows)].entry_id_string, F.READ if k % 2 else F.ZERO)
            elif op in OPS:
                apply(s, op, k, n)
            del fs, f, rows
        got = answers(s)
        # A message removed is found by its id no more.
        for gone in seen - {m.entry_id_string for f in folders(s.root_folder) for m in f.get_contents()}:
            with pytest.raises(RuntimeError, match="no message of entry id"):
                s.extract_message(gone)
        assert fresh_copy(s, d / "fresh.pst") == got
    finally:
        s.__exit__(None, None, None)
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert answers(s) == got


def delete_together(s, path, ids):
    f = s.root_folder.get_sub_folder("Inbox")
    f.delete_child_items(ids[:2])
    del f
    return s


def delete_then_change(s, path, ids):
    # The log after the index names the removed message before another: reopening replays both.
    f = s.root_folder.get_sub_folder("Inbox")
    s.extract_message(ids[0])
    f.delete_child_items(ids[:2])
    flagged(s, ids[3], F.READ)
    del f
    s.__exit__(None, None, None)
    return pst.PersonalStorage.from_file(str(path)).__enter__()


@pytest.mark.parametrize("remove", [delete_together, delete_then_change])
def test_messages_removed_from_a_storage_opened_at_an_index_are_found_no_more(tmp_path, remove, no_handle_leak):
    path = tmp_path / "g.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        compacted(s, path, s.root_folder.add_sub_folder("Inbox"))
    s = pst.PersonalStorage.from_file(str(path)).__enter__()
    try:
        ids = [m.entry_id_string for m in s.root_folder.get_sub_folder("Inbox").get_contents()]
        s = remove(s, path, ids)
        inbox = s.root_folder.get_sub_folder("Inbox")
        assert [m.entry_id_string for m in inbox.get_contents()] == ids[2:]
        for gone in ids[:2]:
            with pytest.raises(RuntimeError, match="no message of entry id " + gone):
                s.extract_message(gone)
            with pytest.raises(RuntimeError, match="no item of entry id " + gone):
                s.get_parent_folder(gone)
        assert [s.extract_message(i).subject for i in ids[2:]] == [m.subject for m in inbox.get_contents()]
        del inbox
    finally:
        s.__exit__(None, None, None)
