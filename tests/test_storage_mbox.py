"""MBOX readers and writers: round trips of bodies holding "From " lines in both escapings, a
mailbox written here read by Python's own mailbox module and one written by it read here, the
by-reference From marker, the Python file a reader or writer keeps for its life, and a mailbox
read as a stream (one that cannot seek, one larger than the reader may hold)."""
import gc
import io
import mailbox
import sys

import pytest

import orvane.email as e
from bounded_child import BIG_MEMORY, MiB, assert_clear_refusal, run_bounded
from conftest import Unseekable

mbox = e.storage.mbox

# Bodies whose lines need escaping in one format or both.
BODIES = [
    "Plain text\r\nwith two lines\r\n",
    "From here on, the body starts with From\r\nand goes on\r\n",
    "Quoted:\r\n>From the archive\r\n>>From deeper\r\nFrom the end\r\n",
]


def message(i, body):
    return e.MailMessage("ann@example.com", "bob@example.com", "Note %d" % i, body)


def lines(text):
    return [x for x in text.replace("\r\n", "\n").split("\n") if x]


def write_mboxrd(bodies):
    buf = io.BytesIO()
    with mbox.MboxrdStorageWriter(buf, True) as w:
        ids = [w.write_message(message(i, b)) for i, b in enumerate(bodies)]
    return buf, ids


def test_mboxrd_round_trip_keeps_from_lines(no_handle_leak):
    buf, ids = write_mboxrd(BODIES)
    raw = buf.getvalue()
    assert b"\n>From here on" in raw and b"\n>>From the archive" in raw and b"\n>>>From deeper" in raw
    buf.seek(0)
    with mbox.MboxrdStorageReader(buf, True) as r:
        assert r.get_total_items_count() == len(BODIES)
        got = []
        while True:
            m = r.read_next_message()
            if m is None:
                break
            got.append((m.subject, lines(m.body)))
        assert r.read_next_message() is None
    assert got == [("Note %d" % i, lines(b)) for i, b in enumerate(BODIES)]
    assert len(set(ids)) == len(ids)


def test_mboxo_written_by_python_reads_back(tmp_path, no_handle_leak):
    # Python's mailbox writes mboxo: "From " becomes ">From ", and ">From " stays as it was.
    path = str(tmp_path / "o.mbox")
    box = mailbox.mbox(path)
    body = "From the start\nmiddle\nFrom the end\n"
    msg = mailbox.mboxMessage("From: ann@example.com\nTo: bob@example.com\nSubject: Old style\n\n" + body)
    box.add(msg)
    box.add(mailbox.mboxMessage("From: ann@example.com\nSubject: Second\n\nplain\n"))
    box.flush()
    box.close()
    with open(path, "rb") as f:
        assert b"\n>From the start" in f.read()
    with open(path, "rb") as f, mbox.MboxoStorageReader(f, True) as r:
        first, second = r.read_next_message(), r.read_next_message()
        assert (first.subject, lines(first.body)) == ("Old style", lines(body))
        assert second.subject == "Second"
        assert r.read_next_message() is None


def test_python_mailbox_reads_what_is_written_here(tmp_path, no_handle_leak):
    path = tmp_path / "rd.mbox"
    with open(path, "wb") as f:
        with mbox.MboxrdStorageWriter(f, True) as w:
            for i, b in enumerate(BODIES):
                w.write_message(message(i, b))
    box = mailbox.mbox(str(path))
    got = [(m["Subject"], m.get_payload(decode=True).decode()) for m in box]
    box.close()
    assert [s for s, _ in got] == ["Note %d" % i for i in range(len(BODIES))]
    # Python does not undo mboxrd's quoting: each escaped line carries one '>' more.
    assert lines(got[1][1])[0] == ">From here on, the body starts with From"
    assert lines(got[2][1])[1:] == [">>From the archive", ">>>From deeper", ">From the end"]


# (list before, list after a read): the out value is the message's "From " line.
MARKERS = [
    ([], 1),
    (["ignored in"], 1),
    ([None], 1),
    (["first", "second", "third"], 3),
]


@pytest.mark.parametrize("before,length", MARKERS)
def test_from_marker_takes_the_from_line(before, length, no_handle_leak):
    buf, _ = write_mboxrd(BODIES[:1])
    buf.seek(0)
    with mbox.MboxrdStorageReader(buf, True) as r:
        marker = list(before)
        m = r.read_next_message(marker)
        assert m.subject == "Note 0"
        assert len(marker) == length and marker[0].startswith("From ann@example.com ")
        assert marker[1:] == before[1:]
        # Past the end .NET leaves the out slot empty: the list takes None.
        end = ["x"]
        assert r.read_next_message(end) is None and end == [None]


def test_from_marker_refusals_leave_the_list(no_handle_leak):
    buf, _ = write_mboxrd(BODIES[:1])
    buf.seek(0)
    with mbox.MboxrdStorageReader(buf, True) as r:
        with pytest.raises(TypeError, match="argument should be empty list"):
            r.read_next_message(from_marker=("a",))
        bad = [5]
        with pytest.raises(TypeError) as ei:
            r.read_next_message(bad)
        assert any("can't build String from 'int'" in str(x) for x in ei.value.args[0]) and bad == [5]
        del ei


def test_writer_takes_a_marker_and_gives_back_the_line(no_handle_leak):
    buf = io.BytesIO()
    with mbox.MboxrdStorageWriter(buf, True) as w:
        given = ["sender@example.com Thu Jan  1 00:00:00 2026"]
        w.write_message(message(0, "x\r\n"), given)
        assert given == ["From sender@example.com Thu Jan  1 00:00:00 2026"]
        with pytest.raises(RuntimeError, match="one line"):
            w.write_message(message(1, "y"), ["two\nlines"])
    assert buf.getvalue().startswith(b"From sender@example.com Thu Jan  1 00:00:00 2026\n")


class Hostile(io.RawIOBase):
    """A readable file that, on its first read, empties the list and drops the str it held."""

    def __init__(self, data, victim):
        self._data = io.BytesIO(data)
        self._victim = victim

    def readable(self):
        return True

    def readinto(self, b):
        if self._victim:
            self._victim.clear()
            gc.collect()
        return self._data.readinto(b)


def test_the_list_and_its_str_are_held_while_the_python_file_is_read(no_handle_leak):
    buf, _ = write_mboxrd(BODIES[:2])
    marker = ["".join(["held ", "only by the list"])]
    held = sys.getrefcount(marker[0])
    f = Hostile(buf.getvalue(), marker)
    with mbox.MboxrdStorageReader(f, True) as r:
        m = r.read_next_message(marker)   # the stream is read during this call
        assert m.subject == "Note 0"
    assert len(marker) == 1 and marker[0].startswith("From ")
    assert held >= 2


def test_base_stream_is_the_file_passed_in_and_kept(no_handle_leak):
    buf, _ = write_mboxrd(BODIES[:1])
    f = io.BytesIO(buf.getvalue())
    r = mbox.MboxrdStorageReader(f, True)
    del f
    gc.collect()
    # Only the reader keeps the file now; it still reads.
    same = r.base_stream
    assert isinstance(same, io.BytesIO)
    assert r.read_next_message().subject == "Note 0"
    assert r.base_stream is same
    out = io.BytesIO()
    w = mbox.MboxrdStorageWriter(out, True)
    assert w.base_stream is out
    before = sys.getrefcount(out)
    del w, r, same
    gc.collect()
    assert sys.getrefcount(out) == before - 1


def test_message_info_and_extract_by_entry_id(no_handle_leak):
    buf, ids = write_mboxrd(BODIES)
    buf.seek(0)
    with mbox.MboxrdStorageReader(buf, True) as r:
        infos = list(r.enumerate_message_info())
        assert [i.subject for i in infos] == ["Note %d" % i for i in range(len(BODIES))]
        assert [i.entry_id for i in infos] == ids
        assert all(i.delimiter_mark.startswith("From ") for i in infos)
        assert r.extract_message(ids[2], None).subject == "Note 2"
        with pytest.raises(RuntimeError, match="no message of id"):
            r.extract_message("999999", None)


# An id past the mailbox's end, or past what an offset can be from where the mailbox starts in its
# stream, is refused as every other false id is: from a path, a stream that seeks (the mailbox six bytes
# into it) and one that cannot.
FAR_IDS = ["53", "54", "12345", str(2**62), str(2**63 - 8), str(2**63 - 2), str(2**63 - 1)]


@pytest.mark.parametrize("source", ["path", "seekable", "unseekable"])
def test_an_id_past_the_end_is_refused_naming_it(tmp_path, source, no_handle_leak):
    box = b"From a@x Thu Jan  1 00:00:00 2024\nSubject: one\n\nbody\n"
    path = tmp_path / "box.mbox"
    path.write_bytes(box)
    def opened():
        if source == "path":
            return mbox.MboxrdStorageReader(str(path), False)
        if source == "unseekable":
            return mbox.MboxrdStorageReader(Unseekable(box), False)
        s = io.BytesIO(b"PREFIX" + box)
        s.seek(6)
        return mbox.MboxrdStorageReader(s, False)
    for ident in FAR_IDS:
        with opened() as r:
            with pytest.raises(RuntimeError, match=f"The mailbox has no message of id {ident}\\."):
                r.extract_message(ident, None)
    with opened() as r:
        assert r.extract_message("0", None).subject == "one"


def test_create_reader_gives_the_base_type(tmp_path, no_handle_leak):
    path = tmp_path / "c.mbox"
    path.write_bytes(write_mboxrd(BODIES)[0].getvalue())
    r = mbox.MboxStorageReader.create_reader(str(path), None)
    try:
        assert type(r) is mbox.MboxStorageReader
        assert [m.subject for m in r.enumerate_messages()] == ["Note %d" % i for i in range(len(BODIES))]
    finally:
        r.__exit__(None, None, None)
        del r


FROM = b"From ann@example.com Mon Jan  5 10:00:00 2026\n"
# Mailboxes with empty entries among others, each read by Python's mailbox too: the same messages,
# in the same order, an empty entry as an empty message.
WITH_EMPTY = [
    ("first empty", FROM + b"\n" + FROM + b"Subject: two\n\nbody\n\n"),
    ("middle empty", FROM + b"Subject: one\n\nx\n\n" + FROM + b"\n" + FROM + b"Subject: three\n\ny\n"),
    ("last empty, no line end", FROM + b"Subject: one\n\nx\n\n" + FROM.rstrip(b"\n")),
    ("only line ends", FROM + b"\n\n\n" + FROM + b"Subject: two\n\nz\n"),
    ("junk before the first", b"not a mailbox line\n" + FROM + b"Subject: one\n\nx\n"),
]


@pytest.mark.parametrize("data", [w[1] for w in WITH_EMPTY], ids=[w[0] for w in WITH_EMPTY])
def test_an_empty_entry_reads_as_an_empty_message(tmp_path, data, no_handle_leak):
    path = tmp_path / "e.mbox"
    path.write_bytes(data)
    box = mailbox.mbox(str(path))
    expected = [m["Subject"] or "" for m in box]
    box.close()
    with mbox.MboxrdStorageReader(str(path), False) as r:
        assert r.get_total_items_count() == len(expected)
        assert [m.subject for m in r.enumerate_messages()] == expected
    with mbox.MboxrdStorageReader(str(path), False) as r:
        got = []
        while (m := r.read_next_message()) is not None:
            got.append(m.subject)
        assert got == expected
    del m


def test_data_without_a_from_line_is_no_mailbox(no_handle_leak):
    with mbox.MboxrdStorageReader(io.BytesIO(b"Subject: x\n\nbody\n"), True) as r:
        with pytest.raises(RuntimeError, match="Failed to find mbox From marker"):
            r.get_total_items_count()
    with mbox.MboxrdStorageReader(io.BytesIO(b"\r\n\n"), True) as r:
        assert r.get_total_items_count() == 0


# Messages whose head is no head at all, between two sound ones: each reads as Python's email reads
# it (no fields, the text its body), and the messages around it are read too.
# A first line folded as if it went on a field Python drops with a defect; it is kept here, as body.
BROKEN_HEADS = [(b"no colon in this line\nmore text\n", None), (b"Subject\n", None), (b"\x01\x02 binary\n", None),
                (b"  folded first line\n", ["  folded first line"])]


@pytest.mark.parametrize("head,kept", BROKEN_HEADS)
def test_a_message_without_a_head_hides_no_other(tmp_path, head, kept, no_handle_leak):
    path = tmp_path / "b.mbox"
    path.write_bytes(FROM + b"Subject: one\n\nx\n\n" + FROM + head + b"\n" + FROM + b"Subject: three\n\ny\n")
    box = mailbox.mbox(str(path))
    python = [(m["Subject"] or "", m.get_payload()) for m in box]
    box.close()
    with mbox.MboxrdStorageReader(str(path), False) as r:
        got = [(m.subject, m.body) for m in r.enumerate_messages()]
    assert [s for s, _ in got] == [s for s, _ in python] == ["one", "", "three"]
    assert lines(got[1][1]) == (kept or lines(python[1][1]))


# The line between head and body holds blanks: the message reads as MailMessage.load reads the
# same text, and as Python's mailbox gives its body.
SEPARATORS = [b" \n", b"\t\n", b"  \r\n", b" \t \n"]


@pytest.mark.parametrize("separator", SEPARATORS, ids=repr)
def test_a_blank_separator_line_keeps_the_body(tmp_path, separator, no_handle_leak):
    text = b"From: a@example.com\nSubject: x\n" + separator + b"Hi all...\n"
    path = tmp_path / "s.mbox"
    path.write_bytes(FROM + text + b"\n" + FROM + b"Subject: next\n\nsecond\n")
    box = mailbox.mbox(str(path))
    python = [m.get_payload() for m in box]
    box.close()
    loaded = e.MailMessage.load(io.BytesIO(text))
    with mbox.MboxrdStorageReader(str(path), False) as r:
        got = [(m.subject, m.body) for m in r.enumerate_messages()]
    assert got[0] == (loaded.subject, loaded.body)
    assert lines(got[0][1]) == lines(python[0]) == ["Hi all..."]
    assert (got[1][0], lines(got[1][1])) == ("next", ["second"])
    del loaded


def test_a_stream_that_cannot_seek_reads_every_way(no_handle_leak):
    buf, ids = write_mboxrd(BODIES)
    with mbox.MboxrdStorageReader(Unseekable(buf.getvalue()), True) as r:
        assert r.get_total_items_count() == len(BODIES)
        assert [m.subject for m in r.enumerate_messages()] == ["Note %d" % i for i in range(len(BODIES))]
        assert r.extract_message(ids[2], None).subject == "Note 2"
        assert r.read_next_message().subject == "Note 0"
        assert [i.entry_id for i in r.enumerate_message_info()] == ids


# A reader over a stream that cannot seek, in a child whose temporary folder is its own: what that
# folder and the process's open files show while it reads, once it is let go without `with`, and
# whether it reads an endless stream as it comes.
UNSEEKABLE_CHILD = r"""
import gc, io, json, os, sys, tempfile, orvane.email as e
FROM = b"From ann@example.com Mon Jan  5 10:00:00 2026\n"

class Endless(io.RawIOBase):
    # One message after another (without end, unless a count is given), as a socket may send them.
    def __init__(self, count=None):
        self.n, self.left, self.count = 0, b"", count
    def readable(self):
        return True
    def readinto(self, b):
        if not self.left and self.n == self.count:
            return 0
        if not self.left:
            self.left = FROM + b"Subject: private %d\n\nbody %d\n\n" % (self.n, self.n)
            self.n += 1
        k = min(len(b), len(self.left))
        b[:k], self.left = self.left[:k], self.left[k:]
        return k

def listed():   # what the folder holds, but the runtime's own diagnostic pipes
    return [f for f in os.listdir(tempfile.gettempdir()) if not f.startswith(("dotnet-diagnostic-", "clr-debug-pipe-"))]

def unnamed():   # files this process holds open that have no name left in the temporary folder
    fds = "/proc/self/fd"
    links = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds) if os.path.exists(os.path.join(fds, fd))]
    return [l for l in links if l.startswith(tempfile.gettempdir()) and l.endswith("(deleted)")]

how, got = sys.argv[1], {}
r = e.storage.mbox.MboxrdStorageReader(io.BufferedReader(Endless(3000 if how == "counted" else None)), False)
if how == "counted":
    got["count"] = r.get_total_items_count()
    got["unnamed while kept"] = len(unnamed())
subjects = [r.read_next_message().subject for _ in range(3000)]
got["in order"] = subjects == ["private %d" % i for i in range(3000)]
got["folder while reading"] = listed()
del r
gc.collect()
got["folder after"] = listed()
print(json.dumps(got))
"""


@pytest.mark.parametrize("how", ["read in order", "counted"])
def test_a_stream_that_cannot_seek_is_read_as_it_comes_and_leaves_no_copy(tmp_path, how):
    import json
    import subprocess
    from conftest import child_env
    folder = tmp_path / "tmp"
    folder.mkdir()
    p = subprocess.run([sys.executable, "-c", UNSEEKABLE_CHILD, how], env=child_env({"TMPDIR": str(folder)}),
                       capture_output=True, timeout=120)
    assert p.returncode == 0, p.stderr.decode()[-3000:]
    got = json.loads(p.stdout.decode().splitlines()[-1])
    assert got["in order"] and got["folder while reading"] == [] and got["folder after"] == [], got
    if how == "counted":
        # To be counted and read again it is kept aside, in a file that has no name.
        assert got["count"] == 3000 and got["unnamed while kept"] == 1, got


def test_a_stream_that_cannot_seek_read_in_order_is_not_gone_back_in(no_handle_leak):
    buf, ids = write_mboxrd(BODIES)
    gone = "stream that cannot seek, and what was read of it is gone"
    for back in (lambda r: r.get_total_items_count(), lambda r: r.extract_message(ids[0], None),
                 lambda r: list(r.enumerate_messages())):
        with mbox.MboxrdStorageReader(Unseekable(buf.getvalue()), True) as r:
            assert r.read_next_message().subject == "Note 0"
            with pytest.raises(RuntimeError, match=gone):
                back(r)
            # Reading in order goes on where it was.
            assert [r.read_next_message().subject for _ in range(2)] == ["Note 1", "Note 2"]
            assert r.read_next_message() is None


def test_reading_on_and_enumerating_do_not_disturb_each_other(no_handle_leak):
    buf, ids = write_mboxrd(BODIES)
    buf.seek(0)
    with mbox.MboxrdStorageReader(buf, True) as r:
        assert r.read_next_message().subject == "Note 0"
        assert [m.subject for m in r.enumerate_messages()] == ["Note %d" % i for i in range(len(BODIES))]
        assert r.extract_message(ids[0], None).subject == "Note 0"
        assert r.read_next_message().subject == "Note 1"
        for bad in ("1", str(int(ids[1]) + 1), "999999"):
            with pytest.raises(RuntimeError, match="no message of id"):
                r.extract_message(bad, None)
        assert r.read_next_message().subject == "Note 2"
        assert r.read_next_message() is None


# A mailbox much larger than what the reader may hold: it streams, one message at a time.
STREAMED = r"""
import sys, orvane.email as e
count = 0
with e.storage.mbox.MboxrdStorageReader(sys.argv[1], False) as r:
    while (m := r.read_next_message()) is not None:
        count += 1
        last = m.subject
print("read", count, last)
"""


@pytest.mark.parametrize("messages", [96, pytest.param(768, marks=pytest.mark.skipif(
    not BIG_MEMORY, reason="writes 3 GiB; set ORVANE_BIG_MEMORY_TESTS=1"))], ids=["384 MiB", "3 GiB"])
def test_a_large_mailbox_is_read_in_bounded_memory(tmp_path, messages):
    body = (b"x" * 1000 + b"\n") * 4096          # 4 MiB a message
    path = tmp_path / "large.mbox"
    with open(path, "wb") as f:
        for i in range(messages):
            f.write(FROM + b"Subject: m%d\n\n" % i + body + b"\n")
    run = run_bounded(f"import sys\nsys.argv = ['-c', {str(path)!r}]\n" + STREAMED, seconds=600, memory=300 * MiB)
    assert_clear_refusal(run, f"read {messages} m{messages - 1}")
    assert run.peak_rss < 300 * MiB, run.describe()


def test_from_lines_across_the_reader_s_buffer_edges(no_handle_leak):
    # Messages sized so that their "From " lines, and quoted ">From " lines in their bodies, start
    # at each of the last bytes before a 64 KiB edge of the reader's buffer.
    out, want = bytearray(), []
    for r in range(12):
        edge = (len(out) // 65536 + 2) * 65536
        head = FROM + b"Subject: m%d\n\n" % r
        quoted = r % 2 == 1
        tail = b">From quoted %d\n" % r if quoted else b"last\n"
        # filler lines up to where the next line (the quoted one, or the next From line) starts
        start = len(out) + len(head)
        fill = edge - r - start - (0 if quoted else len(tail) + 1)
        lines_ = [b"y" * 69 + b"\n"] * (fill // 70) + ([b"z" * (fill % 70 - 1) + b"\n"] if fill % 70 else [])
        body = b"".join(lines_) + tail
        assert not quoted or start + len(body) - len(tail) == edge - r
        out += head + body + (b"" if quoted else b"\n")
        if quoted:
            out += b"end\n\n"
        want.append(("m%d" % r, len(lines_) + (2 if quoted else 1)))
        assert quoted or len(out) == edge - r
    with mbox.MboxrdStorageReader(io.BytesIO(bytes(out)), True) as r:
        got = [(m.subject, m.body) for m in r.enumerate_messages()]
        assert r.get_total_items_count() == 12
    assert [(s, len(lines(b))) for s, b in got] == want
    assert all(("From quoted %d" % i) in got[i][1] and (">From quoted %d" % i) not in got[i][1] for i in range(1, 12, 2))


class Trickle(io.RawIOBase):
    """A seekable file that hands out at most three bytes a read, so that every line of a mailbox
    crosses the edges of what the reader has buffered."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        return self._data.seek(offset, whence)

    def tell(self):
        return self._data.tell()

    def readinto(self, b):
        return self._data.readinto(memoryview(b)[:3])


@pytest.mark.parametrize("data", [write_mboxrd(BODIES)[0].getvalue()] + [w[1] for w in WITH_EMPTY],
                         ids=["escaped bodies"] + [w[0] for w in WITH_EMPTY])
def test_short_reads_give_the_same_messages(data, no_handle_leak):
    def read(f):
        with mbox.MboxrdStorageReader(f, True) as r:
            got = [(m.subject, m.body) for m in r.enumerate_messages()]
            return got, r.get_total_items_count(), [i.entry_id for i in r.enumerate_message_info()]
    assert read(Trickle(data)) == read(io.BytesIO(data))
