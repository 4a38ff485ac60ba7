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


def big(subject, size):
    return msg(subject, (subject + " ") * (size // (len(subject) + 1)))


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


def test_every_image_of_the_writes_after_a_compaction_opens_at_an_intact_state(capfd, no_handle_leak):
    stream, states = Recording(), []
    two_compactions(stream, states)
    synced, units = window(stream.log)
    base = replayed(stream.log[:synced])
    # The state synced is the compacting call's; each call after it may be kept or lost.
    first = next(k for k, (n, _) in enumerate(states) if n >= synced)
    allowed = [v for _, v in states[first:]]
    assert 6 <= len(units) <= 12, len(units)
    seen = set()
    for kept in itertools.product((False, True), repeat=len(units)):
        image = replayed([(0, base)] + [w for unit, k in zip(units, kept) if k for w in unit])
        got, unread = opened(image)
        capfd.readouterr()
        assert got in allowed, ("a state the storage did not have at or after its last sync", kept)
        assert unread == [], (unread, kept)
        seen.add(allowed.index(got))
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
    stream, states = Recording(), []
    two_compactions(stream, states)
    synced, units = window(stream.log)
    base = replayed(stream.log[:synced])
    first = next(k for k, (n, _) in enumerate(states) if n >= synced)
    allowed = [v for _, v in states[first:]]
    writes = [w for unit in units for w in pages(unit)]
    rnd = random.Random(7)
    for _ in range(400):
        kept = [w for w in writes if rnd.random() < 0.5]
        got, unread = opened(replayed([(0, base)] + kept))
        capfd.readouterr()
        assert got in allowed and unread == [], (unread, [w[0] for w in kept])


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
    assert LOST in capfd.readouterr().err
    assert unread == [], unread
    assert got == opened(a)[0]


def newest_head(data):
    return max(head_slot(data, at) for at in SLOTS)


@pytest.mark.parametrize("where", ["before the last index", "in the tail after it"])
def test_damage_in_the_log_s_middle_costs_what_the_readme_says(tmp_path, capfd, where, no_handle_leak):
    # 64 bytes another program writes into the log: before the last index they cost the message they
    # lie in, if any; in the tail an open replays after it (up to a MiB of changes here), every change
    # from the one they lie in on, those the storage acknowledged after the damage among them.
    path = tmp_path / "d.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(1500):  # an index is written after about 1,090 of these
            inbox.add_message(msg(f"m{i}", "x" * 300))
        _, start, end = newest_head(path.read_bytes())
        assert 144 < start < end and end - start < 1 << 20
        with open(path, "r+b") as other:
            other.seek(start // 2 if where == "before the last index" else (start + end) // 2)
            other.write(b"\xee" * 64)
        inbox.add_message(msg("late"))
        del inbox
    capfd.readouterr()
    with pst.PersonalStorage.from_file(str(path), False) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        subjects, unread = [m.subject for m in inbox.get_contents()], []
        for m in inbox.get_contents():
            try:
                assert s.extract_message(m).body == "x" * 300 or m.subject == "late"
            except RuntimeError as x:
                assert "damaged message container" in str(x)
                unread.append(m.subject)
        del inbox
    said = LOST in capfd.readouterr().err
    if where == "before the last index":
        assert subjects == [f"m{i}" for i in range(1500)] + ["late"] and len(unread) <= 1 and not said
    else:
        kept = len(subjects)
        assert 1000 < kept < 1500 and subjects == [f"m{i}" for i in range(kept)] and unread == [] and said
