"""A power cut after a compaction: the disk may keep any of the writes made since the last sync and
lose the others, in any order. Every such image opens at a state the storage had, no earlier than the
last synced one, through a head whose messages are all there: each message of it reads."""
import hashlib
import io
import itertools
import random
import struct
import subprocess
import sys

import pytest

import orvane.email as e
from conftest import child_env
from test_storage_durability import LOST, msg, view

pst = e.storage.pst


class Recording(io.BytesIO):
    """A storage's stream that records each write and cut, in order, with where it went."""

    def __init__(self):
        super().__init__()
        self.log = []

    def write(self, b):
        self.log.append((self.tell(), bytes(b)))
        return super().write(b)

    def truncate(self, size=None):
        size = self.tell() if size is None else size
        self.log.append((size, None))
        return super().truncate(size)


def replayed(log):
    """The bytes the writes and cuts of log leave, in order."""
    out = bytearray()
    for at, data in log:
        if data is None:
            del out[at:]
        else:
            out[len(out):at] = bytes(max(0, at - len(out)))
            out[at:at + len(data)] = data
    return bytes(out)


def opened(data):
    """The view of the image, whether a loss was said, and the subjects of its messages that do not read."""
    with pst.PersonalStorage.from_stream(io.BytesIO(data)) as s:
        unread = []
        def each(f):
            for m in f.get_contents():
                try:
                    s.extract_message(m)
                except RuntimeError:
                    unread.append(m.subject)
            for c in f.get_sub_folders():
                each(c)
        each(s.root_folder)
        return view(s), unread


def items_had(got, allowed):
    """Whether each message of the view got is, in its place, at a version one of the allowed views
    gives it: a frame lost before ones kept costs its change alone, not the whole state after it."""
    def places(v):
        def one(f, path):
            name, subjects, subs = f
            yield from ((path + (name, k), s) for k, s in enumerate(subjects))
            for c in subs:
                yield from one(c, path + (name,))
        return dict(one(v[1], (v[0],)))
    had = {}
    for v in allowed:
        for place, subject in places(v).items():
            had.setdefault(place, set()).add(subject)
    mine = places(got)
    return any(places(v).keys() == mine.keys() for v in allowed) and all(s in had[p] for p, s in mine.items())


def big(subject, size):
    return msg(subject, (subject + " ") * (size // (len(subject) + 1)))


MIDDLE_LOST = "changes in the middle of the storage's log were lost"
INDEX_LOST = "an index of the storage was damaged"
SLOTS = (16, 80)  # where the two heads are written, 64 bytes each; the log starts at 144
PAGE = 4096


def two_compactions(stream, states):
    """Updates of two large messages until the log has compacted twice, copying to the front each
    time; the count of writes and the state after each call."""
    with pst.PersonalStorage.create(stream, pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(3):
            inbox.add_message(msg(f"keep{i}", "k" * 2000))
        ids = [inbox.add_message(big(f"big{k}-v0", 300_000)) for k in range(2)]
        states.append((len(stream.log), view(s)))
        for i in range(1, 60):
            inbox.update_message(ids[i % 2], big(f"big{i % 2}-v{i}", 200_000 + 20_000 * (i % 6)))
            states.append((len(stream.log), view(s)))
            if len(copies(stream.log)) == 2:
                break
        del inbox


def copies(log):
    """Where each compaction's copy to the front starts in log: a write at the log's start after the
    storage's first writes."""
    return [k for k, (at, _) in enumerate(log) if k > 10 and at == 144]


def window(log):
    """The writes after the first compaction's last sync (the heads written once its copy is done,
    each synced) up to the second compaction's first (its messages written past the log, before
    its head): a write of a head is one, the writes between two heads are another."""
    first, second = copies(log)
    k = next(k for k in range(first, len(log)) if log[k][0] in SLOTS)
    while log[k][0] in SLOTS and len(log[k][1]) == 64:
        k += 1
    end = max(j for j in range(k, second) if log[j][0] in SLOTS)
    units = []
    for j in range(k, end):
        if log[j][0] in SLOTS or not units or units[-1][-1][0] in SLOTS:
            units.append([])
        units[-1].append(log[j])
    return k, units


def after_a_compaction():
    """The writes after a compaction's last sync, cut into units each kept or lost whole; the file as synced;
    the states the storage had at or after that sync (the compacting call's, and each call's after it)."""
    stream, states = Recording(), []
    two_compactions(stream, states)
    synced, units = window(stream.log)
    base = replayed(stream.log[:synced])
    first = next(k for k, (n, _) in enumerate(states) if n >= synced)
    return units, base, [v for _, v in states[first:]]


def test_every_image_of_the_writes_after_a_compaction_opens_at_an_intact_state(capfd, no_handle_leak):
    units, base, allowed = after_a_compaction()
    assert 6 <= len(units) <= 12, len(units)
    seen = set()
    for kept in itertools.product((False, True), repeat=len(units)):
        image = replayed([(0, base)] + [w for unit, k in zip(units, kept) if k for w in unit])
        got, unread = opened(image)
        capfd.readouterr()
        assert got in allowed or items_had(got, allowed), ("a state the storage did not have at or after its "
                                                          "last sync", kept)
        assert unread == [], (unread, kept)
        seen.add(repr(got))
    assert len(seen) > 1, seen


def pages(unit):
    """The writes of a unit cut at the disk's 4 KiB pages: a page of a write may be kept alone."""
    out = []
    for at, data in unit:
        cuts = [at] + list(range((at // PAGE + 1) * PAGE, at + len(data), PAGE)) + [at + len(data)]
        out.extend((a, data[a - at:b - at]) for a, b in zip(cuts, cuts[1:]))
    return out


def test_images_that_keep_pages_of_the_writes_after_a_compaction_open_at_an_intact_state(capfd, no_handle_leak):
    # As above, at the granularity of pages (each head written whole), in a fixed sample of images.
    units, base, allowed = after_a_compaction()
    writes = [w for unit in units for w in pages(unit)]
    rnd = random.Random(7)
    for _ in range(400):
        kept = [w for w in writes if rnd.random() < 0.5]
        got, unread = opened(replayed([(0, base)] + kept))
        capfd.readouterr()
        assert (got in allowed or items_had(got, allowed)) and unread == [], (unread, [w[0] for w in kept])


# One file at two moments: A just after the call that compacted first returned; B at the second
# compaction's kill point "tree" (its messages and index written past the log, its head not).
TWO_MOMENTS = r"""
import os, shutil, sys, orvane.email as e
pst, mapi = e.storage.pst, e.mapi
path, copy_a = sys.argv[1], sys.argv[2]
def msg(subject, size):
    return mapi.MapiMessage("a@x.test", "b@x.test", subject, (subject + " ") * (size // (len(subject) + 1)))
with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
    f = s.root_folder.add_sub_folder("Inbox")
    for i in range(3):
        f.add_message(msg("keep%d" % i, 2000))
    big = [f.add_message(msg("big%d-v0" % k, 300000)) for k in range(2)]
    size, compactions = os.path.getsize(path), 0
    for i in range(1, 40):
        f.update_message(big[i % 2], msg("big%d-v%d" % (i % 2, i), 200000 + 20000 * (i % 6)))
        if os.path.getsize(path) < size:
            compactions += 1
            if compactions == 1:
                shutil.copyfile(path, copy_a)
        size = os.path.getsize(path)
"""
def head_slot(data, at):
    counter, start, end = struct.unpack_from("<qqq", data, at + 16)
    return counter, start, end


def written(tmp_path, kill):
    path, copy_a = tmp_path / f"{kill}.pst", tmp_path / f"{kill}-a.pst"
    p = subprocess.run([sys.executable, "-c", TWO_MOMENTS, str(path), str(copy_a)], capture_output=True,
                       env=child_env({"ORVANE_STANDIN_STORE_KILL": kill}), timeout=120)
    assert p.returncode == -9, p.stderr.decode()[-2000:]
    return path.read_bytes(), copy_a.read_bytes() if copy_a.exists() else None


def slot(head, counter, start, end):
    """A head as the storage writes one: head's file id and changes, counter, where its log is."""
    b = bytearray(head[:64])
    struct.pack_into("<qqq", b, 16, counter, start, end)
    b[56:] = hashlib.sha256(b[:56]).digest()[:8]
    return bytes(b)


@pytest.mark.parametrize("stale", ["as written", "left by an earlier writer"])
def test_a_head_naming_a_checkpoint_written_over_is_not_opened_through(tmp_path, capfd, stale, no_handle_leak):
    b, a = written(tmp_path, "tree:2")
    front, older = sorted((head_slot(a, at) + (at,) for at in SLOTS), reverse=True)
    # Where the first compaction wrote its checkpoint (the copy at the front is byte for byte the same):
    # at the end of the file when it is ended at that compaction's kill point "tree".
    length = front[2] - 144
    at = len(written(tmp_path, "tree:1")[0]) - length
    # The head the compaction wrote naming it there, into the slot of A's older head: left there by a
    # writer that did not write that slot again once its copy was at the front.
    old = slot(a[older[3]:], front[0] - 1, at, at + length) if stale != "as written" else a[older[3]:older[3] + 64]
    # The image a power cut before the second compaction's first sync may leave: B, but the writes
    # into that slot lost, and the writes over the first checkpoint's place lost but for the pages in
    # the second half of its messages' frame; a page of the log's first frame after the front torn.
    image = bytearray(b)
    image[older[3]:older[3] + 64] = old
    image[at:at + length] = a[144:front[2]]
    payload = at + 13, at + 13 + struct.unpack_from("<i", a, 144)[0]
    middle = (payload[0] + payload[1]) // 2
    for page in range(-(-middle // PAGE) * PAGE, payload[1] - PAGE + 1, PAGE):
        image[page:page + PAGE] = b[page:page + PAGE]
    torn = front[2] + 13 + struct.unpack_from("<i", b, front[2])[0] // 2
    image[torn // PAGE * PAGE:torn // PAGE * PAGE + PAGE] = bytes(PAGE)
    got, unread = opened(bytes(image))
    assert MIDDLE_LOST in capfd.readouterr().err
    assert unread == [], unread
    # The torn frame costs its change: the state at A, each message at its version there or a later one.
    versions = lambda v: [int(s.split("-v")[-1]) if "-v" in s else s for s in v[1][2][0][1]]
    assert all(v >= w for v, w in zip(versions(got), versions(opened(a)[0]))), (got, opened(a)[0])
    assert [s.split("-v")[0] for s in got[1][2][0][1]] == [s.split("-v")[0] for s in opened(a)[0][1][2][0][1]]


def newest_head(path):
    """The newest head of the file: its counter, where its log starts and ends, its first and last change."""
    with open(path, "rb") as f:
        data = f.read(144)
    return max(struct.unpack_from("<qqqqq", data, at + 16) for at in SLOTS)


# The changes made after the storage's last index, each as (what, subject, argument): they are made on
# the storage and on a model of it alike. Subjects name messages: m<i> those added before the index.
TAIL = [("add", "a0", "Inbox"), ("update", "m1400", "u" * 300), ("move", "m1401", "Other"),
        ("delete", "m1402", None), ("add", "a1", "Inbox"), ("update", "a1", "v" * 300),
        ("move", "a0", "Other"), ("delete", "m1403", None), ("add", "a2", "Inbox")]
ADDS = 2300
AFTER = [("add", "late", "Other"), ("update", "m1404", "w" * 300), ("move", "a2", "Other")]


def make(s, model, change):
    what, subject, arg = change
    folders = {f.display_name: f for f in s.root_folder.get_sub_folders()}
    where = next((name for name, (_, box) in model.items() if box == subject), None)
    info = next((m for name, f in folders.items() for m in f.get_contents() if m.subject == subject), None)
    if what == "folder":
        s.root_folder.add_sub_folder(subject)
    elif what in ("add", "big"):
        folders[arg].add_message(msg(subject, body_of(change)))
    elif what == "update":
        folders[where_of(model, subject)].update_message(info.entry_id_string, msg(subject, arg))
    elif what == "move":
        s.move_item(info, folders[arg])
    else:
        folders[where_of(model, subject)].delete_child_item(info.entry_id)
    del folders, info, where
    made(model, change)


def body_of(change):
    """The body an add gives its message: a large one past the MiB after which an index is written."""
    return "b" * 1_100_000 if change[0] == "big" else change[1] * 10


def where_of(model, subject):
    return model[subject][0]


def made(model, change):
    what, subject, arg = change
    if what == "folder":
        return
    if what in ("add", "big"):
        model[subject] = (arg, body_of(change))
    elif what == "update":
        model[subject] = (model[subject][0], arg)
    elif what == "move":
        model[subject] = (arg, model[subject][1])
    else:
        del model[subject]


def read_back(path):
    """Every message of the storage by subject: its folder and body, or None where it does not read."""
    got = {}
    with pst.PersonalStorage.from_file(str(path), False) as s:
        for f in s.root_folder.get_sub_folders():
            name = f.display_name
            for m in f.get_contents():
                try:
                    body = s.extract_message(m).body
                except RuntimeError as x:
                    assert "damaged message container" in str(x)
                    body = None
                assert m.subject not in got, m.subject
                got[m.subject] = (name, body)
            del f
    return got


@pytest.mark.parametrize("where", ["an add", "an update", "a move", "a delete", "the head of an add",
                                   "the index before the last", "the last index", "the last two indexes"])
def test_damage_in_the_log_s_middle_costs_the_changes_it_lies_in(tmp_path, capfd, where, no_handle_leak):
    # 64 bytes another program writes into the log's middle, then more changes through the open
    # storage: at the next open every acknowledged change is kept but the damaged one and those that
    # name an item it made; every message reads, as the storage last wrote it.
    path = tmp_path / "d.pst"
    model = {f"m{i}": ("Inbox", "x" * 300) for i in range(ADDS)}
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        s.root_folder.add_sub_folder("Other")
        indexes = []
        for i in range(ADDS):  # indexes are written after about 1,090 and 2,170 of these
            inbox.add_message(msg(f"m{i}", "x" * 300))
            head = newest_head(path)
            if head[3] == head[4] and (not indexes or indexes[-1] != head[1:3]):
                indexes.append(head[1:3])
        del inbox
        assert len(indexes) == 2, indexes
        frames = []
        for change in TAIL:
            before = newest_head(path)
            make(s, model, change)
            after = newest_head(path)
            assert after[1] == before[1], "an index in the tail"
            frames.append((before[2], after[2]))
        kinds = {"an add": 0, "an update": 1, "a move": 2, "a delete": 3, "the head of an add": 4}
        if where in kinds:
            lo, hi = frames[kinds[where]]
            spots = [(lo if where == "the head of an add" else max(lo + 13, (lo + hi) // 2 - 32), hi)]
            damaged = TAIL[kinds[where]]
        else:
            hit = {"the index before the last": [-2], "the last index": [-1], "the last two indexes": [-2, -1]}
            spots, damaged = [((lo + hi) // 2 - 32, hi) for lo, hi in (indexes[k] for k in hit[where])], None
        with open(path, "r+b") as other:
            for at, hi in spots:
                other.seek(at)
                other.write(b"\xee" * min(64, hi - at))
        for change in AFTER:
            make(s, model, change)
    expected = {f"m{i}": ("Inbox", "x" * 300) for i in range(ADDS)}
    for change in TAIL + AFTER:
        if change != damaged and not (damaged and damaged[0] == "add" and change[1] == damaged[1]):
            made(expected, change)
    capfd.readouterr()
    got = read_back(path)
    said = capfd.readouterr().err
    assert got == expected
    if where == "the index before the last":
        assert said == ""
    else:
        if where == "the last index":
            # An index holds no change of its own: the open reads the log before it instead, and the
            # changes after it, losing none.
            assert INDEX_LOST in said and "with every change up to change" in said, said
        elif where == "the last two indexes":
            # Read from the storage's first checkpoint on: the earlier index is passed over as damage.
            assert INDEX_LOST in said and MIDDLE_LOST in said, said
        else:
            assert MIDDLE_LOST in said and "could not be read" in said
        # The next change writes an index: a later open reads no damage and keeps that change too; a
        # reader beside the writer reads as it does, before the change and after.
        with pst.PersonalStorage.from_file(str(path)) as s:
            assert read_back(path) == expected
            make(s, expected, ("update", "m1405", "y" * 300))
            capfd.readouterr()
            assert read_back(path) == expected
            assert capfd.readouterr().err == ""
        assert read_back(path) == expected
        assert capfd.readouterr().err == ""


@pytest.mark.parametrize("fraction", [0.25, 0.5, 0.8, 0.97])
def test_damage_anywhere_in_the_log_costs_no_change_acknowledged_after_it(tmp_path, capfd, fraction,
                                                                         no_handle_leak):
    # 3,000 adds (indexes after about 1,090 and 2,170 of them), 64 bytes written at a fraction of the
    # file, two more adds: at the next open every message but the one damaged is there and reads.
    path = tmp_path / "f.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(3000):
            inbox.add_message(msg(f"m{i}", "x" * 300))
        with open(path, "r+b") as other:
            other.seek(int(path.stat().st_size * fraction))
            other.write(b"\xee" * 64)
        inbox.add_message(msg("late", "x" * 300))
        inbox.add_message(msg("later", "x" * 300))
        del inbox
    got = read_back(path)
    whole = [m for m, (_, body) in got.items() if body == "x" * 300]
    assert {"late", "later"} <= set(whole) and len(whole) >= 3001 and len(got) <= 3002, len(whole)
    assert set(got) <= {f"m{i}" for i in range(3000)} | {"late", "later"}


def stream_read_back(data):
    """read_back of a storage's bytes, opened from a stream."""
    got = {}
    with pst.PersonalStorage.from_stream(io.BytesIO(data)) as s:
        for f in s.root_folder.get_sub_folders():
            for m in f.get_contents():
                try:
                    got[m.subject] = (f.display_name, s.extract_message(m).body)
                except RuntimeError as x:
                    assert "damaged message container" in str(x)
                    got[m.subject] = (f.display_name, None)
    return got


INDEX = ("index", None, None)  # the index a large add's call writes after it


def lost_with(changes, lost):
    """The model of changes made but those of lost, and of those that name an item a lost change made,
    and so on (an index holds no change of its own)."""
    gone, expected = {changes[k][1] for k in lost if changes[k][0] in ("add", "big", "folder")}, {}
    for k, change in enumerate(changes):
        if change == INDEX:
            continue
        if k in lost or change[1] in gone or change[0] in ("add", "big", "move") and change[2] in gone:
            gone.update([change[1]] if change[0] in ("add", "big") else [])
        else:
            made(expected, change)
    return expected


def test_damage_anywhere_after_the_first_checkpoint_costs_only_the_changes_it_lies_in(tmp_path, capfd,
                                                                                     no_handle_leak):
    # 64 bytes written at places all over the log after its first checkpoint (frame heads, payloads,
    # checksums, the seams between frames, the index a large add's call writes): each image opens with
    # every change whose frames the damage misses after that index, but those that name an item a
    # damaged change made. Damage before the index costs only the messages whose bytes it lies in,
    # refused when read; damage in it costs nothing, the log before it read instead.
    path = tmp_path / "e.pst"
    model, ranges = {}, []
    changes = [("folder", "Inbox", None), ("folder", "Other", None)]
    changes += [("add", f"m{i}", "Inbox") for i in range(1400, 1406)] + TAIL[:4]
    changes += [("big", "big", "Other"), INDEX] + TAIL[4:] + AFTER
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        for change in changes:
            if change == INDEX:
                continue
            before = newest_head(path)
            make(s, model, change)
            after = newest_head(path)
            # A call that writes an index: its change's frames, then the index the head now starts at.
            ranges += [(before[2], after[1]), after[1:3]] if after[1] != before[1] else [(before[2], after[2])]
            if change[0] == "big":
                # The other head still names the log before the index: either head opens at its state.
                image, at = bytearray(path.read_bytes()), (after[1] + after[2]) // 2
                image[at:at + 64] = b"\xee" * 64
                assert stream_read_back(bytes(image)) == model and INDEX_LOST in capfd.readouterr().err
    assert len(ranges) == len(changes) and ranges[changes.index(INDEX)][0] > ranges[0][0], ranges
    data, index = path.read_bytes(), changes.index(INDEX)
    big = ranges[index - 1]
    for at in range(ranges[0][0], len(data) - 8, 29):
        if big[0] + 256 < at < big[1] - 256:
            continue  # the large message's payload: damage there is as anywhere in a message's bytes
        lost = {k for k, (lo, hi) in enumerate(ranges) if lo < at + 64 and at < hi}
        # The changes the open reads lost: those after the index, or all when the index is damaged.
        read = lost if index in lost else {k for k in lost if k > index}
        expected = lost_with(changes, read)
        # Before an intact index, a damaged frame costs the message whose bytes it last wrote, if any.
        hit = {changes[k][1] for k in lost - read if changes[k][0] in ("add", "big", "update") and
               not any(c[1] == changes[k][1] and c[0] in ("add", "update") for c in changes[k + 1:])}
        image = bytearray(data)
        image[at:at + 64] = b"\xee" * len(image[at:at + 64])
        got = stream_read_back(bytes(image))
        said = capfd.readouterr().err
        assert got.keys() == expected.keys() and all(
            got[k] == expected[k] or k in hit and got[k] == (expected[k][0], None) for k in got), (at, lost)
        if index in lost:
            assert INDEX_LOST in said and "holds no change of its own" in said, (at, said)
        else:
            assert read and (LOST in said or MIDDLE_LOST in said) or not read and said == "", (at, said)


def frames_of(data, at, end):
    """The frames from at to end: where each starts and ends, its change and its flags."""
    out = []
    while at < end:
        n, seq, flags = struct.unpack_from("<iqB", data, at)
        out.append((at, at + 13 + n + 32, seq, flags))
        at += 13 + n + 32
    return out


@pytest.mark.parametrize("where", ["its index", "a message in it"])
def test_damage_in_the_checkpoint_a_compaction_put_at_the_front(tmp_path, capfd, where, no_handle_leak):
    # The front a compaction wrote has no log before it: damage in its index is refused, naming it;
    # damage in one of its messages costs that message, refused when read while the others read.
    path = tmp_path / "c.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(3):
            inbox.add_message(msg(f"keep{i}", "k" * 2000))
        ids = [inbox.add_message(big(f"big{k}-v0", 300_000)) for k in range(2)]
        for i in range(1, 40):
            size = path.stat().st_size
            inbox.update_message(ids[i % 2], big(f"big{i % 2}-v{i}", 200_000))
            if path.stat().st_size < size:
                break
        front = newest_head(path)
        assert front[1] == 144, front
        inbox.add_message(msg("after", "a" * 300))
        del inbox
        expected = view(s)
    data = path.read_bytes()
    frames = frames_of(data, 144, front[2])
    assert [f[3] for f in frames] == [2, 1], frames  # its messages' frame, then its index
    lo, hi = frames[1][:2] if where == "its index" else (frames[0][0] + 13 + 3000, frames[0][1])
    image = bytearray(data)
    at = (lo + hi) // 2
    image[at:at + 64] = b"\xee" * 64
    if where == "its index":
        with pytest.raises(RuntimeError, match="the checkpoint its log starts with, at byte 144, does not read "
                                               r"\(a frame of its log does not match its checksum\), and the "
                                               "file holds no log before it"):
            opened(bytes(image))
        return
    got, unread = opened(bytes(image))
    assert got == expected and len(unread) == 1 and unread[0].startswith("big"), unread
    assert capfd.readouterr().err == ""
