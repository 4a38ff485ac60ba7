"""Hostile storages, archives and mailboxes, each read in a child interpreter bounded in time and
memory: a clear refusal naming the limit, or a bounded sound result, never a crash. The inputs are
built here (gzip members repeated, container files by hand); the largest run with BIG_MEMORY."""
import gzip
import hashlib
import io
import os
import struct
import tarfile

import pytest

import container_files as cf
from bounded_child import BIG_MEMORY, GiB, MiB, assert_clear_refusal, run_bounded

EML = b"From: ann@example.test\r\nSubject: %s\r\n\r\nbody\r\n"


def with_args(code, args):
    return f"import sys\nsys.argv = {['-c'] + args!r}\n" + code


# ---- TGZ archives, written as repeated gzip members so that gigabytes cost nothing to build

def tar_head(name, size=0, type=tarfile.REGTYPE, link=""):
    i = tarfile.TarInfo(name)
    i.size, i.type, i.linkname = size, type, link
    return i.tobuf(tarfile.GNU_FORMAT)


def zeros(n, fill=b"\0"):
    """n bytes of fill, padded to whole blocks, as gzip members."""
    block = gzip.compress(fill * MiB, 1)
    whole, rest = divmod(n, MiB)
    pad = (-n) % 512
    return block * whole + gzip.compress(fill * rest + b"\0" * pad, 1)


def member(name, data):
    return gzip.compress(tar_head(name, len(data)) + data + b"\0" * ((-len(data)) % 512))


END = gzip.compress(b"\0" * 1024)


def bomb(sizes):
    return b"".join(gzip.compress(tar_head(f"Inbox/{i}.eml", n)) + zeros(n) for i, n in enumerate(sizes)) + \
        member("Inbox/last.eml", EML % b"last") + END


def long_name(n, kind):
    # A GNU long-name record or a PAX record of n bytes before an ordinary message.
    head = tar_head("././@LongLink", n, kind)
    return gzip.compress(head) + zeros(n, b"a") + member("Inbox/after.eml", EML % b"after") + END


def pax_message(n):
    # A real PAX record (a comment of n characters) before the message it describes.
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT) as t:
        i = tarfile.TarInfo("Inbox/after.eml")
        i.size, i.pax_headers = len(EML % b"after"), {"comment": "c" * n}
        t.addfile(i, io.BytesIO(EML % b"after"))
    return out.getvalue()


def many_entries(n):
    chunk = gzip.compress(tar_head("x") * 10_000, 1)
    return chunk * (n // 10_000) + member("Inbox/last.eml", EML % b"last") + END


def odd_entries(self_link=True):
    heads = [tar_head("dev/chr", type=tarfile.CHRTYPE), tar_head("dev/blk", type=tarfile.BLKTYPE),
             tar_head("dev/fifo", type=tarfile.FIFOTYPE), tar_head("Inbox/later.eml", type=tarfile.LNKTYPE, link="Inbox/one.eml"),
             tar_head("Inbox/self.eml", type=tarfile.LNKTYPE, link="Inbox/self.eml"),
             tar_head("loop", type=tarfile.SYMTYPE, link="loop")]
    if not self_link:
        del heads[4]
    return gzip.compress(b"".join(heads)) + member("Inbox/one.eml", EML % b"one") + END


def link_chain(n):
    # n hard links, each to the next, before the one file they all stand for.
    heads = b"".join(tar_head(f"c/{i}.eml", type=tarfile.LNKTYPE, link=f"c/{i + 1}.eml") for i in range(n))
    return gzip.compress(heads, 1) + member(f"c/{n}.eml", EML % b"end") + END


READ_TGZ = r"""
import os, sys, orvane.email as e
with e.storage.zimbra.TgzReader(sys.argv[1]) as r:
    for _ in range(20):
        try:
            if not r.read_next_message():
                print("end"); break
            print("message", r.current_message.subject)
        except RuntimeError as x:
            print("refused", x)
    if len(sys.argv) > 2:
        r.export_to(sys.argv[2])
        for root, dirs, files in os.walk(sys.argv[2]):
            for f in sorted(files):
                p = os.path.join(root, f)
                print("exported", os.path.relpath(p, sys.argv[2]), os.path.islink(p), os.stat(p).st_nlink)
"""

# (id, archive bytes made lazily, the files exported (False: no export), what the output says, memory bound)
TGZ = [
    ("gzip-bomb-2x1GiB", lambda: bomb([GiB, GiB]), False,
     ["refused", "more than the 67108864 bytes a message of the archive may take", "message last"], 400 * MiB),
    ("message-just-over-the-limit", lambda: bomb([64 * MiB + 1]), False, ["'Inbox/0.eml' is 67108865 bytes", "message last"], 400 * MiB),
    ("gnu-long-name-1GiB", lambda: long_name(GiB, tarfile.GNUTYPE_LONGNAME), False,
     ["header record of 1073741824 bytes, more than the 1048576"], 300 * MiB),
    ("pax-record-1GiB", lambda: long_name(GiB, tarfile.XHDTYPE), False, ["header record of 1073741824 bytes"], 300 * MiB),
    ("pax-record-under-the-limit", lambda: pax_message(500_000), False, ["message after", "end"], 300 * MiB),
    ("million-entries", lambda: many_entries(10 ** 6), False, ["message last", "end"], 400 * MiB),
    # A hard link that names no file (here, itself) refuses the export whole.
    ("devices-fifos-links", odd_entries, [],
     ["message one", "end", "'Inbox/self.eml' is a hard link to 'Inbox/self.eml', which names no file"], 300 * MiB),
    ("devices-fifos-later-link", lambda: odd_entries(self_link=False), ["Inbox/later.eml", "Inbox/one.eml"],
     ["message one", "end", "exported Inbox/one.eml False 1", "exported Inbox/later.eml False 1"], 300 * MiB),
    ("hard-link-chain-1e4", lambda: link_chain(10 ** 4), [f"c/{i}.eml" for i in range(10 ** 4 + 1)],
     ["message end", "end", "exported c/0.eml False 1"], 400 * MiB),
]
if BIG_MEMORY:
    TGZ += [
        ("gzip-bomb-8x1GiB", lambda: bomb([GiB] * 8), False, ["refused", "message last"], 400 * MiB),
        ("gzip-bomb-1x10GiB", lambda: bomb([10 * GiB]), False, ["is 10737418240 bytes", "message last"], 400 * MiB),
    ]


@pytest.mark.parametrize("make,export,says,memory", [t[1:] for t in TGZ], ids=[t[0] for t in TGZ])
def test_hostile_archives(tmp_path, make, export, says, memory):
    path = tmp_path / "a.tgz"
    path.write_bytes(make())
    args = [str(path)] + ([str(tmp_path / "out")] if export is not False else [])
    run = run_bounded(with_args(READ_TGZ, args), seconds=60, memory=memory)
    assert_clear_refusal(run, *says)
    if export is not False:
        # Devices, the FIFO and symbolic links in loops are not written; hard links are, as copies.
        assert sorted(x.split()[1] for x in run.stdout.splitlines() if x.startswith("exported")) == sorted(export)


# ---- mailboxes

READ_MBOX = r"""
import sys, orvane.email as e
r = e.storage.mbox.MboxrdStorageReader(sys.argv[1], False)
n = r.get_total_items_count()
subjects = [m.subject for m in r.enumerate_messages()]
print("count", n, "read", len(subjects), "first", subjects[:1], "last", subjects[-1:])
"""

MBOX = [
    ("hundred-thousand-tiny", lambda: b"From a@x.test Mon Jan  5 10:00:00 2026\nSubject: t\n\nb\n\n" * 10 ** 5,
     ["count 100000 read 100000", "last ['t']"]),
    ("hundred-thousand-empty", lambda: b"From a@x.test Mon Jan  5 10:00:00 2026\n\n" * 10 ** 5, ["count 100000 read 100000"]),
    ("one-message-of-1e6-lines", lambda: b"From a@x.test\nSubject: big\n\n" + b">From x\nline\n" * 10 ** 6,
     ["count 1 read 1", "first ['big']"]),
]
if BIG_MEMORY:
    MBOX += [("million-tiny", lambda: b"From a@x.test Mon Jan  5 10:00:00 2026\nSubject: t\n\nb\n\n" * 10 ** 6,
              ["count 1000000 read 1000000"])]


@pytest.mark.parametrize("make,says", [m[1:] for m in MBOX], ids=[m[0] for m in MBOX])
def test_hostile_mailboxes(tmp_path, make, says):
    path = tmp_path / "m.mbox"
    path.write_bytes(make())
    run = run_bounded(with_args(READ_MBOX, [str(path)]), seconds=120, memory=1500 * MiB)
    assert_clear_refusal(run, *says)


# ---- containers: storages (both layouts) and message files

def root_with(*messages, folders=()):
    return cf.store(cf.folder("", folders=list(folders), messages=list(messages)))


def nested(depth):
    # Folders inside folders, each the same bytes around the next: built without copying it depth times.
    inner = cf.folder("deep")
    around = cf.folder("deep", folders=[inner], id=b"d" * 16)
    at = around.index(inner)
    before, after = around[:at], around[at + len(inner):]
    return root_with(folders=[before * depth + inner + after * depth])


def patched_count(content, marker, count):
    """The content with the int32 after marker set to count."""
    at = content.index(marker) + len(marker)
    return content[:at] + struct.pack("<i", count) + content[at + 4:]


BOOLS = 0x7FFF000B


def bool_list(n, present):
    raw = struct.pack("<i", n) + b"\x06\x00" * present
    return root_with(cf.entry("list", extra={BOOLS: (cf.LIST, raw)}))


def cycle_log():
    a, b = os.urandom(16), os.urandom(16)
    tree = cf.store(cf.folder("", folders=[cf.folder("A", id=a, folders=[cf.folder("B", id=b)])]))
    return cf.log_file(cf.tree_op(tree), cf.move_op(a, b))


def move_all_log(folders, changes):
    # One frame of changes moving every sub-folder of A into B and back, each costing the same bytes.
    a, b = cf.new_id(), cf.new_id()
    tree = cf.store(cf.folder("", folders=[cf.folder("A", [cf.folder("f%d" % i) for i in range(folders)], id=a),
                                         cf.folder("B", id=b)]))
    moves = b"".join(cf.move_all_op(*((a, "folders", b) if i % 2 == 0 else (b, "folders", a))) for i in range(changes))
    return cf.log_file(cf.tree_op(tree), moves)


def head_lies(end, start):
    good = cf.log_file(cf.tree_op(root_with(cf.entry("x"))))
    return good[:12] + struct.pack("<qq", end, start) + good[28:]


READ_STORE = r"""
import io, sys, orvane.email as e
data = open(sys.argv[1], "rb").read()
try:
    with e.storage.pst.PersonalStorage.from_stream(io.BytesIO(data)) as s:
        print("opened", s.store.get_total_items_count())
except RuntimeError as x:
    print("refused", x)
"""

V1, LOG = cf.one_tree_file, lambda c: cf.log_file(cf.tree_op(c))
CONTAINERS = [
    ("length-2^63", lambda: V1(b"x")[:12] + struct.pack("<q", 2 ** 63 - 1) + V1(b"x")[20:], ["ends before its content"]),
    ("log-end-2^63", lambda: head_lies(2 ** 63 - 1, 28), ["ends before its content"]),
    ("log-start-past-end", lambda: head_lies(60, 59), ["frame"]),
    ("log-start-outside", lambda: head_lies(60, 2 ** 62), ["its log starts outside the file"]),
    ("child-count-1e9", lambda: V1(patched_count(root_with(), cf.text("folders"), 10 ** 9)), ["a count of 1000000000 does not fit"]),
    ("bool-list-1e8-declared", lambda: LOG(bool_list(10 ** 8, 0)), ["a count of 100000000 does not fit"]),
    ("bool-list-over-the-limit", lambda: V1(bool_list(2 * 10 ** 6, 2 * 10 ** 6)),
     ["a list of 2000000 items is more than the 1048576 one value may hold"]),
    ("bool-list-at-the-limit", lambda: V1(bool_list(1 << 20, 1 << 20)), ["opened 1"]),
    ("nesting-1e5", lambda: LOG(nested(10 ** 5)), ["nest deeper than 64 levels"]),
    ("duplicate-ids", lambda: V1(root_with(cf.entry("a", b"1" * 16), cf.entry("b", b"1" * 16))), ["names two of its items"]),
    ("move-into-itself", cycle_log, ["moves a folder into itself"]),
    ("move-all-1e5-folders-1e5-times", lambda: move_all_log(10 ** 5, 10 ** 5), ["opened 0"]),
    ("frame-length-2^31", lambda: LOG(root_with())[:28] + struct.pack("<i", 2 ** 31 - 1) + LOG(root_with())[32:],
     ["a frame of 2147483647 bytes does not fit the log"]),
]
if BIG_MEMORY:
    CONTAINERS += [("bool-list-1e8", lambda: LOG(bool_list(10 ** 8, 10 ** 8)), ["a list of 100000000 items is more than"])]


@pytest.mark.parametrize("make,says", [c[1:] for c in CONTAINERS], ids=[c[0] for c in CONTAINERS])
def test_hostile_containers(tmp_path, make, says):
    path = tmp_path / "c.pst"
    path.write_bytes(make())
    run = run_bounded(with_args(READ_STORE, [str(path)]), seconds=60, memory=1500 * MiB)
    assert_clear_refusal(run, *says)
    if "opened" not in says[0]:
        assert "refused" in run.stdout and "damaged message container" in run.stdout, run.describe()


# ---- a storage's log after damage: the search for its next frame, given heads planted to mislead it

READ_SUBJECTS = r"""
import sys, orvane.email as e
with e.storage.pst.PersonalStorage.from_file(sys.argv[1], False) as s:
    print("subjects", sorted(m.subject for f in s.root_folder.get_sub_folders() for m in f.get_contents()))
"""


def plant(image, lo, hi, seq, id, kind):
    """Over image[lo:hi], the payload of change seq's frame: a head every 13 bytes that passes all
    but the checksum, each claiming the rest; or frames that check, each of one byte, 59 bytes apart
    over the first half, each followed by a head that claims the rest of that half, after which one
    claims the second half up to a place that does not read: every walk from one that checks loads
    and hashes that half before it fails."""
    if kind == "heads":
        for at in range(lo, hi - 100, 13):
            struct.pack_into("<iqB", image, at, hi - at - 13 - 32, seq, 0)
        return
    half, stop = (lo + hi) // 2, hi - 200
    for at in range(lo, half - 200, 59):
        head = struct.pack("<iqB", 1, seq, 0)
        image[at:at + 46] = head + b"\0" + hashlib.sha256(id + head + b"\0").digest()
        struct.pack_into("<iqB", image, at + 46, half - at - 46 - 13 - 32, seq, 0)
    struct.pack_into("<iqB", image, half, stop - half - 13 - 32, seq, 0)
    image[stop:stop + 13] = b"\xee" * 13


@pytest.mark.parametrize("index,planted", [(False, None), (False, "heads"), (False, "frames that check"),
                                           (True, None), (True, "heads")],
                         ids=["damaged-head", "then-planted-heads", "then-planted-frames-that-check",
                              "damaged-index-and-head", "damaged-index-and-head-then-planted-heads"])
def test_the_search_after_damage_stays_linear_whatever_the_log_holds(tmp_path, planted, index):
    # A storage made here, the head of its largest add damaged: the open finds the adds after it
    # again. Over that add's payload, places planted for the search (claiming the damaged change, so
    # that either head's log may hold them) that cost today's walk ~30 GB of hashing. The search
    # stops after a budget in proportion to the log, keeping the changes before the damage and
    # saying why it kept no more. A larger add writes an index after it: damaged too, the open reads
    # the log before it instead, through the checkpoints that search finds, from the first.
    from test_storage_durability import LOST, msg
    from test_storage_power_cut import INDEX_LOST, newest_head
    import orvane.email as e
    pst, path = e.storage.pst, tmp_path / "p.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for subject in ["m0", "m1", "big", "z0", "z1"]:
            before = newest_head(path)
            inbox.add_message(msg(subject, "b" * (1_100_000 if index else 900_000) if subject == "big" else "x"))
            if subject == "big":
                lo, seq, (_, start, hi) = before[2], before[4] + 1, newest_head(path)[:3]
        del inbox
    assert (newest_head(path)[1] == start) and (start > lo) == index, "an index where it was not meant"
    image = bytearray(path.read_bytes())
    image[lo:lo + 13] = b"\xee" * 13
    if index:
        image[(start + hi) // 2:(start + hi) // 2 + 64] = b"\xee" * 64
        hi = start
    if planted:
        plant(image, lo + 13, hi, seq, bytes(image[16:32]), planted)
    path.write_bytes(image)
    run = run_bounded(with_args(READ_SUBJECTS, [str(path)]), seconds=10, memory=1500 * MiB)
    assert not run.killed_for and run.returncode == 0, run.describe()
    stopped = "the search for the log's next frame after damage was stopped after hashing"
    if planted:
        assert "subjects ['m0', 'm1']" in run.stdout and LOST in run.stderr and stopped in run.stderr, run.describe()
    else:
        assert "subjects ['m0', 'm1', 'z0', 'z1']" in run.stdout and stopped not in run.stderr, run.describe()
    assert (INDEX_LOST in run.stderr) == index, run.describe()
