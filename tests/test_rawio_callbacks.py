"""The raw I/O callbacks through which .NET works a Python binary file object, entry by entry and
as the .NET stream that the library makes of such a file."""
import io
import sys

import orvane.quibel as quibel
import pytest

from stream_probes import (CLOSE, FLUSH, LENGTH, PYFILE, READABLE, READBYTE, SEEK, SEEKABLE, TELL, WRITABLE,
                           WRITE_BYTE, StreamProbes)


@pytest.fixture(scope="module")
def streams(email, dotnet, test_types, objects):
    return StreamProbes(email, dotnet, test_types, objects)


class MemoryRaw(io.RawIOBase):
    """A raw file over a bytearray that moves at most `step` bytes a call, as raw files may. It
    reaches the lent memory through memoryview, as CPython's own raw files do."""

    def __init__(self, data=b"", step=None):
        self.data, self.pos, self.step = bytearray(data), 0, step

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def _count(self, wanted):
        return min(wanted, self.step or wanted)

    def readinto(self, b):
        m = memoryview(b).cast("B")
        chunk = self.data[self.pos:self.pos + self._count(len(m))]
        m[:len(chunk)] = chunk
        self.pos += len(chunk)
        return len(chunk)

    def write(self, b):
        m = memoryview(b).cast("B")
        n = self._count(len(m))
        if self.pos > len(self.data):
            self.data.extend(bytes(self.pos - len(self.data)))
        self.data[self.pos:self.pos + n] = m[:n]
        self.pos += n
        return n

    def seek(self, offset, whence=0):
        self.pos = max(0, (0, self.pos, len(self.data))[whence] + offset)
        return self.pos

    def tell(self):
        return self.pos


def real_file(tmp_path, **kw):
    return open(tmp_path / "f.bin", "w+b", **kw)


def contents(f, tmp_path):
    if isinstance(f, MemoryRaw):
        return bytes(f.data)
    if hasattr(f, "getvalue"):
        return f.getvalue()
    f.flush()
    return (tmp_path / "f.bin").read_bytes()


FILES = {
    "BytesIO": lambda tmp_path: io.BytesIO(),
    "buffered file": real_file,
    "raw file": lambda tmp_path: real_file(tmp_path, buffering=0),
    "custom raw": lambda tmp_path: MemoryRaw(),
    "custom raw, 3 bytes a call": lambda tmp_path: MemoryRaw(step=3),
    "BytesAsStream": lambda tmp_path: quibel.BytesAsStream(),
}

ROUND_TRIP = "caps write:4 wbyte:33 flush len pos seek:0:0 rbytes pos seek:2:0 read:3 pos=1 all len pos rbyte"


@pytest.mark.parametrize("kind", FILES)
def test_dotnet_copies_into_a_python_file_and_back(streams, tmp_path, no_handle_leak, kind):
    f = FILES[kind](tmp_path)
    data = b"hello world"
    expected = ["111", "ok", "ok", "ok", "12", "12", "0", (data + b"!").hex(), "12", "2",
                b"llo".hex(), "ok", b"ello world!".hex(), "12", "12", "-1"]
    assert streams.script(PYFILE, f, ROUND_TRIP, data) == expected
    assert contents(f, tmp_path) == b"hello world!"
    assert f.tell() == 12 and not f.closed
    assert streams.script(PYFILE, f, "close caps") == ["ok", "000"]
    assert f.closed
    f.close()


def test_length_keeps_the_position(streams):
    f = io.BytesIO(b"abcdef")
    f.seek(2)
    assert streams.script(PYFILE, f, "len pos read:2") == ["6", "2", b"cd".hex()]


class NotSeekable(MemoryRaw):
    def seekable(self):
        return False


class ClosedIsNoBool(MemoryRaw):
    closed = 0


class ReadsNone(MemoryRaw):
    def readinto(self, b):
        return None

    def write(self, b):
        return None


def closed_bytesio():
    f = io.BytesIO(b"abc")
    f.close()
    return f


CHECK_FAILED = "TypeError: An error occurred while checking if the stream is closed"
LENGTH_FAILED = "TypeError: While calculating the length of the stream, an error occurred."

# make the file, entry, arguments, result, the error left pending
ENTRY_CASES = [
    ("readable", lambda: io.BytesIO(), READABLE, (), 1, None),
    ("writable of a read-only file", lambda: io.BufferedReader(io.BytesIO(b"x")), WRITABLE, (), 0, None),
    ("seekable", lambda: io.BytesIO(), SEEKABLE, (), 1, None),
    ("readable when closed", closed_bytesio, READABLE, (), 0, None),
    ("writable when closed", closed_bytesio, WRITABLE, (), 0, None),
    ("seekable when closed", closed_bytesio, SEEKABLE, (), 0, None),
    ("closed that is no bool", ClosedIsNoBool, READABLE, (), -1, CHECK_FAILED),
    ("length", lambda: io.BytesIO(b"abcdef"), LENGTH, (), 6, None),
    ("length when closed", closed_bytesio, LENGTH, (), -3, None),
    ("length not seekable", NotSeekable, LENGTH, (), -2, None),
    ("length with a closed that is no bool", ClosedIsNoBool, LENGTH, (), -1, CHECK_FAILED),
    ("tell", lambda: io.BytesIO(b"abc"), TELL, (), 0, None),
    ("tell when closed", closed_bytesio, TELL, (), -1, "ValueError: I/O operation on closed file."),
    ("seek", lambda: io.BytesIO(b"abcdef"), SEEK, (4, 0), 4, None),
    ("seek from the end", lambda: io.BytesIO(b"abcdef"), SEEK, (-1, 2), 5, None),
    ("seek refused", lambda: io.BytesIO(b"abc"), SEEK, (-1, 0), -1, "ValueError: negative seek value -1"),
    ("flush", lambda: io.BytesIO(), FLUSH, (), 0, None),
    ("flush when closed", closed_bytesio, FLUSH, (), -1, "ValueError: I/O operation on closed file."),
    ("read byte", lambda: io.BytesIO(b"\xff"), READBYTE, (), 255, None),
    ("read byte at the end", lambda: io.BytesIO(), READBYTE, (), -1, None),
    ("read byte when nothing is available", ReadsNone, READBYTE, (), -2,
     "OSError: no bytes are available for reading"),
    ("read byte when closed", closed_bytesio, READBYTE, (), -2, "ValueError: I/O operation on closed file."),
    ("write byte keeps the low 8 bits", lambda: io.BytesIO(), WRITE_BYTE, (0x1FF,), 1, None),
    ("write byte taking nothing", ReadsNone, WRITE_BYTE, (65,), 0, None),
]


@pytest.mark.parametrize("name,make,entry,args,result,error", ENTRY_CASES, ids=[c[0] for c in ENTRY_CASES])
def test_entries(streams, name, make, entry, args, result, error):
    f = make()
    assert streams.raw(entry, f, *args) == result
    assert streams.error() == error


def test_seekable_asks_the_file(streams):
    # seekable() of a buffered reader over a raw file that cannot seek is False.
    assert streams.raw(SEEKABLE, io.BufferedReader(NotSeekable())) == 0


def test_write_byte_and_read_byte_move_one_byte(streams):
    f = io.BytesIO()
    assert streams.raw(WRITE_BYTE, f, 0x1FF) == 1
    assert f.getvalue() == b"\xff"
    f.seek(0)
    assert [streams.raw(READBYTE, f) for _ in range(2)] == [255, -1]


NO_DATA_YET = "BlockingIOError: readinto() returned None: the file is non-blocking and has no data available yet"


def test_read_and_write_entries(streams):
    f = io.BytesIO(b"abc")
    assert streams.raw_read(f, 5) == (3, b"abc\xee\xee")   # .NET's own memory, filled in place
    assert streams.raw_read(f, 5) == (0, b"\xee" * 5)
    assert streams.raw_write(f, b"XY") == 2 and f.getvalue() == b"abcXY"
    assert streams.raw_write(f, b"") == 0
    assert streams.raw_write(ReadsNone(), b"ab") == 0
    assert streams.error() is None
    # None from readinto: a non-blocking file with nothing yet, which a .NET stream cannot say.
    assert streams.raw_read(ReadsNone(), 4) == (-1, b"\xee" * 4)
    assert streams.error() == NO_DATA_YET


class Returns(MemoryRaw):
    def __init__(self, value):
        super().__init__(b"abcdef")
        self.value = value

    def readinto(self, b):
        super().readinto(b)
        return self.value

    def write(self, b):
        return self.value


INVALID = "OSError: raw {}() returned invalid length {} (should have been between 0 and {})"

COUNT_CASES = [
    (5, INVALID.format("readinto", 5, 3), INVALID.format("write", 5, 3)),
    (-1, INVALID.format("readinto", -1, 3), INVALID.format("write", -1, 3)),
    (2 ** 40, "OverflowError: value too big to convert to 'Int32'", None),
    ("3", "TypeError: can't build 'Int32' from 'str'", None),
    (True, "TypeError: can't build 'Int32' from 'bool'", None),
]


@pytest.mark.parametrize("value,read_error,write_error", COUNT_CASES)
def test_counts_outside_the_request_are_errors(streams, value, read_error, write_error):
    assert streams.raw_read(Returns(value), 3)[0] == -1
    assert streams.error() == read_error
    assert streams.raw_write(Returns(value), b"xyz") == -1
    assert streams.error() == (write_error or read_error)
    assert streams.raw(READBYTE, Returns(value)) == -2
    assert streams.error() == (read_error.replace("and 3)", "and 1)") if "invalid" in read_error else read_error)


def test_invalid_count_fails_the_dotnet_read(streams):
    assert streams.script(PYFILE, Returns(6), "read:4") == ["!" + INVALID.format("readinto", 6, 4)]


class Keeps(MemoryRaw):
    """Keeps what it was lent: the view itself, or a buffer exported from it."""

    def __init__(self, export):
        super().__init__(b"abc")
        self.export, self.kept = export, None

    def readinto(self, b):
        self.kept = memoryview(b) if self.export else b
        return super().readinto(b)

    def write(self, b):
        self.kept = memoryview(b) if self.export else b
        return len(memoryview(b))


def test_view_exports_nothing_after_the_call(streams):
    # The buffer object behind the memoryview ends with the call when nothing holds its memory.
    for call in (lambda f: streams.raw_read(f, 2)[0], lambda f: streams.raw_write(f, b"xy")):
        f = Keeps(export=False)
        f.readinto = lambda b, f=f: (setattr(f, "kept", b.obj), MemoryRaw.readinto(f, b))[1]
        f.write = lambda b, f=f: (setattr(f, "kept", b.obj), len(b))[1]
        assert call(f) == 2 and streams.error() is None
        assert type(f.kept).__name__ == "_ShlBufferView"
        with pytest.raises(ValueError, match="^operation forbidden on released buffer view object$"):
            memoryview(f.kept)
        with pytest.raises(ValueError):
            bytes(f.kept)


def test_kept_memoryviews_are_moved_off_the_lent_memory(streams):
    calls = [(lambda f: streams.raw_read(f, 2)[0], 2, b"ab"), (lambda f: streams.raw_write(f, b"xy"), 2, b"xy"),
             (lambda f: streams.raw(READBYTE, f), ord("a"), b"a")]
    for export in (False, True):
        for call, result, seen in calls:
            f = Keeps(export=export)
            assert call(f) == result and streams.error() is None
            assert f.kept.tobytes() == seen  # a copy of what the memory held when the call returned


class KeepsAfterRelease(MemoryRaw):
    """Keeps a slice of what it was lent, and the lent memoryview itself released."""

    def readinto(self, b):
        n = super().readinto(b)
        self.kept, self.released = b[:n], b
        b.release()
        return n

    def write(self, b):
        self.kept, self.released = b[:], b
        b.release()
        return len(self.kept)


class RaisesAndKeeps(MemoryRaw):
    """Fills what it was lent, then raises: the traceback's frame holds the lent memoryview."""

    def readinto(self, b):
        super().readinto(b)
        raise ValueError("after filling")


def test_views_kept_in_other_ways_are_moved_too(email, streams, no_handle_leak):
    # A slice whose own memoryview was released.
    f = KeepsAfterRelease(b"abc")
    assert streams.raw_read(f, 2)[0] == 2 and streams.error() is None
    assert f.kept.tobytes() == b"ab"
    f = KeepsAfterRelease()
    assert streams.raw_write(f, b"xy") == 2 and streams.error() is None
    assert f.kept.tobytes() == b"xy"
    f = KeepsAfterRelease(b"z")  # one byte lent from memory that the next calls use again
    assert streams.raw(READBYTE, f) == ord("z")
    for _ in range(3):
        streams.raw(READBYTE, KeepsAfterRelease(b"\x00"))
    assert f.kept.tobytes() == b"z"
    # The memoryview that the frame of a raised error holds, reached through that error's traceback.
    with pytest.raises(ValueError, match="^after filling$") as caught:
        email.MailMessage.load(RaisesAndKeeps(b"Subject: kept\r\n\r\nbody\r\n"))
    tb = caught.value.__traceback__
    while tb.tb_next:
        tb = tb.tb_next
    lent = tb.tb_frame.f_locals["b"]
    assert lent.tobytes().startswith(b"Subject: kept\r\n")


def test_export_held_by_c_code_fails_the_call(streams):
    import pickle

    class HoldsExport(MemoryRaw):
        def readinto(self, b):
            self.kept = pickle.PickleBuffer(b)  # a buffer taken from the memoryview: it cannot move
            return 0

        write = readinto

    calls = [(lambda f: streams.raw_read(f, 2)[0], -1), (lambda f: streams.raw_write(f, b"xy"), -1),
             (lambda f: streams.raw(READBYTE, f), -2)]
    for call, failure in calls:
        f = HoldsExport()
        assert call(f) == failure
        assert streams.error() == "BufferError: buffer view still has 1 exported buffer after the call"
        f.kept.release()


class Probing(MemoryRaw):
    """Records what the lent view looks like from Python."""

    def readinto(self, b):
        m = memoryview(b)
        self.seen = (type(b).__name__, m.readonly, m.nbytes, m.format, m.contiguous)
        m[:2] = b"PY"
        return 2

    def write(self, b):
        m = memoryview(b)
        self.seen = (m.readonly, m.tobytes())
        m[0:1] = b"!"  # refused: .NET lent this memory to be read only
        return 1


def test_views_lend_dotnet_memory(streams):
    f = Probing()
    assert streams.raw_read(f, 4) == (2, b"PY\xee\xee")
    assert f.seen == ("memoryview", False, 4, "B", True)
    assert streams.raw_write(f, b"data") == -1
    assert f.seen == (True, b"data")
    assert streams.error() == "TypeError: cannot modify read-only memory"


class SeekLog(MemoryRaw):
    """Logs its seeks; seek(0, 2) can be made to fail or to answer something that is no integer."""

    def __init__(self, end):
        super().__init__(b"abcdef")
        self.end, self.log = end, []

    def seek(self, offset, whence=0):
        self.log.append((offset, whence))
        if whence == 2 and self.end == "raise":
            self.pos = 6  # moved, then failed
            raise OSError("seek to the end failed")
        position = super().seek(offset, whence)
        return "end" if whence == 2 and self.end == "str" else position


@pytest.mark.parametrize("end,cause", [("raise", (OSError, "seek to the end failed")),
                                       ("str", (TypeError, "can't build 'Int64' from 'str'"))])
def test_length_restores_the_position_after_a_failure(streams, end, cause):
    f = SeekLog(end)
    f.pos = 2
    assert streams.raw(LENGTH, f) == -1
    assert f.log == [(0, 1), (0, 2), (2, 0)] and f.pos == 2
    assert streams.error() == LENGTH_FAILED
    f.log.clear()
    with pytest.raises(TypeError) as e:
        streams.raw_raising(LENGTH, f, 0, 0)
    assert e.value.__cause__ is e.value.__context__
    assert (type(e.value.__cause__), str(e.value.__cause__)) == cause
    assert f.log == [(0, 1), (0, 2), (2, 0)] and f.pos == 2


def test_closed_check_chains_its_cause(streams):
    with pytest.raises(TypeError, match="^An error occurred while checking if the stream is closed$") as e:
        streams.raw_raising(READABLE, ClosedIsNoBool(), 0, 0)
    assert str(e.value.__cause__) == "can't build bool from 'int'"


def test_length_asks_seekable_and_keeps_the_position(streams):
    f = SeekLog(None)
    f.pos = 4
    assert streams.raw(LENGTH, f) == 6
    assert f.log == [(0, 1), (0, 2), (4, 0)] and f.pos == 4


class FailsToClose(MemoryRaw):
    def close(self):
        if not self.closed and not getattr(self, "failed", False):
            self.failed = True
            raise OSError("close failed")
        super().close()


class Untouchable(io.RawIOBase):
    """A file that logs every name of the raw I/O that is asked of it."""

    def __init__(self):
        self.asked = []

    def __getattribute__(self, name):
        if name in ("write", "readinto", "seek", "tell", "flush", "close", "closed", "readable", "writable",
                    "seekable"):
            object.__getattribute__(self, "asked").append(name)
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("entry", [WRITE_BYTE, READBYTE, SEEK, FLUSH, READABLE, WRITABLE, SEEKABLE, TELL, LENGTH])
def test_an_error_pending_before_an_entry_is_kept_and_the_file_left_alone(streams, entry):
    # The first failure is the one the caller gets: the file is not called past it.
    f = Untouchable()
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.InvalidOperationException\): an earlier failure$"):
        streams.raw_after_failure(entry, f, 0, 0)
    assert f.asked == []


def test_close_entry_never_reports(streams, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append((type(u.exc_value), str(u.exc_value), u.object)))
    f = FailsToClose()
    assert streams.raw(CLOSE, f, 0, 1) == 0
    # The error pending before the close is kept; the close's own error went to the hook.
    assert streams.error() == "RuntimeError: Proxy error(System.InvalidOperationException): pending before close"
    assert seen == [(OSError, "close failed", f)]
    ok = io.BytesIO()
    assert streams.raw(CLOSE, ok) == 0 and ok.closed and streams.error() is None


def test_closed_and_unseekable_files_as_dotnet_streams(streams):
    assert streams.script(PYFILE, closed_bytesio(), "caps len") == [
        "000", "!ObjectDisposedException: the Python file is closed"]
    assert streams.script(PYFILE, NotSeekable(b"ab"), "caps all len") == [
        "110", b"ab".hex(), "!NotSupportedException: the Python file cannot seek"]
