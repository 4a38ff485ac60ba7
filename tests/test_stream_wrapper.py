"""_StreamWrapper: a .NET stream as a Python binary file object, its built-ins and the stream
converter. io.BytesIO is the oracle wherever the two are meant to behave alike."""
import io
import json
import sys

import pytest

from conftest import BUILD, run_python
from stream_probes import (CAN_SEEK_THROWS, CLOSE_THROWS, FILE, HANDLE, NOT_SEEKABLE, PROBE, PYFILE,
                           READ_THROWS, StreamProbes)

CLOSED = "I/O operation on closed stream"
NOT_SEEKABLE_TEXT = "the operation supported only for seekable inner streams. the inner stream is not seekable"
CAN_SEEK_FAILED = ("the operation supported only for seekable inner streams. an exception was thrown during "
                   "'CanSeek' check")


@pytest.fixture(scope="module")
def streams(email, dotnet, test_types, objects):
    return StreamProbes(email, dotnet, test_types, objects)


@pytest.fixture(scope="module")
def SW(email):
    return email._lumvic._interop._StreamWrapper


def into(f, n):
    b = bytearray(n)
    return f.readinto(b), bytes(b)


def outcomes(f, steps):
    """Each step's value, or the name of the exception it raised."""
    seen = []
    for step in steps:
        try:
            seen.append(("=", eval(step, {"f": f, "into": into})))
        except Exception as e:
            seen.append(("!", type(e).__name__))
    return seen


# name, initial contents, steps evaluated on the file f
ORACLE_CASES = [
    ("read to the end", b"hello world", ["f.read()", "f.read()", "f.tell()"]),
    ("sized reads", b"hello", ["f.read(2)", "f.read(0)", "f.read(10)", "f.read(1)", "f.read(None)", "f.read(-1)"]),
    ("read beyond the first buffers", bytes(range(256)) * 80, ["f.read() == bytes(range(256)) * 80", "f.tell()"]),
    ("readinto", b"abcdef", ["into(f, 4)", "into(f, 4)", "into(f, 4)", "into(f, 0)"]),
    ("readline", b"ab\ncd\n\nef", ["f.readline()", "f.tell()", "f.readline()", "f.readline()", "f.readline()",
                                   "f.readline()", "f.tell()"]),
    ("readline with a limit", b"abc\ndef", ["f.readline(2)", "f.readline(5)", "f.readline(0)", "f.readline(None)",
                                            "f.readline(-1)", "f.readline(-5)"]),
    ("readline over a long line", b"x" * 3000 + b"\ny", ["len(f.readline())", "f.tell()", "f.readline()"]),
    ("iteration", b"a\nb", ["list(f)", "list(f)", "f.seek(0)", "next(f)", "next(f)", "next(f)"]),
    ("iteration ending in a newline", b"a\n\nb\n", ["list(f)"]),
    ("readlines", b"a\nbb\nccc\n", ["f.readlines()", "f.readlines()"]),
    ("readlines with a hint", b"abc\ndef\nghi\n", ["f.readlines(5)", "f.readlines(-1)"]),
    ("readlines with a small hint", b"a\nb", ["f.readlines(1)", "f.readlines(0)", "f.readlines(None)"]),
    ("write", b"", ["f.write(b'abc')", "f.write(bytearray(b'de'))", "f.write(memoryview(b'fg'))", "f.write(b'')",
                    "f.tell()", "f.seek(0)", "f.read()"]),
    ("overwrite and append", b"hello", ["f.seek(1)", "f.write(b'EL')", "f.read()", "f.seek(0, 2)", "f.write(b'!')"]),
    ("writelines", b"", ["f.writelines([b'a', b'bc', bytearray(b'd')])", "f.writelines(iter([]))", "f.tell()"]),
    ("seek and tell", b"0123456789", ["f.seek(3)", "f.read(2)", "f.seek(2, 1)", "f.read(1)", "f.seek(-2, 2)",
                                      "f.read()", "f.tell()", "f.seek(20)", "f.read()", "f.tell()"]),
    ("seek validation", b"abc", ["f.seek(0, 3)", "f.seek(0, -1)", "f.seek(-1)", "f.seek('x')", "f.seek()",
                                 "f.seek(1, 2, 3)", "f.tell()"]),
    ("write past the end", b"ab", ["f.seek(5)", "f.write(b'c')", "f.seek(0)", "f.read()"]),
    ("truncate", b"hello world", ["f.seek(5)", "f.truncate()", "f.seek(0)", "f.read()", "f.truncate(2)",
                                  "f.seek(0)", "f.read()", "f.truncate(None)", "f.tell()"]),
    ("capabilities", b"", ["f.readable()", "f.writable()", "f.seekable()", "f.isatty()", "f.closed", "f.flush()"]),
    ("close twice", b"abc", ["f.close()", "f.closed", "f.close()", "f.closed"]),
    ("closed file", b"abc", ["f.close()", "f.read()", "f.read(1)", "f.readline()", "f.readlines()",
                             "next(f)", "into(f, 1)", "f.write(b'x')", "f.writelines([])", "f.tell()", "f.seek(0)",
                             "f.truncate()", "f.flush()", "f.readable()", "f.writable()", "f.seekable()",
                             "f.isatty()"]),
    ("context manager", b"abc", ["f.__enter__() is f", "f.__exit__(None, None, None)", "f.closed"]),
    ("argument errors", b"abc", ["f.read(1, 2)", "f.read('x')", "f.read(1.0)", "f.readline(1.5)",
                                 "f.readlines(1, 2)", "f.truncate(1, 2)", "f.truncate('x')", "f.write('text')",
                                 "f.write(None)", "f.readinto(b'abc')", "f.readinto(None)", "f.writelines(5)",
                                 "f.writelines(['x'])", "f.read(2)"]),
]


@pytest.mark.parametrize("name,data,steps", ORACLE_CASES, ids=[c[0] for c in ORACLE_CASES])
def test_behaves_as_bytesio(streams, no_handle_leak, name, data, steps):
    oracle, s = io.BytesIO(data), streams.new(data)
    assert outcomes(s, steps) == outcomes(oracle, steps)
    if not oracle.closed:
        assert streams.contents(s) == oracle.getvalue()


# What the wrapper asks of the .NET stream: expression on s, its value, the probe stream's log.
GROWTH = ["Read(1024)=1024", "Read(4096)=4096", "Read(4096)=4096", "Read(18432)=10784", "Read(7648)=0"]
REQUEST_CASES = [
    ("read(0) still asks", b"abc", "s.read(0)", b"", ["Read(0)=0"]),
    ("short read returned as it is", b"abc", "s.read(5)", b"abc", ["Read(5)=3"]),
    ("read of an empty stream", b"", "s.read()", b"", ["Read(1024)=0"]),
    ("unbounded read grows stepwise", bytes(20000), "len(s.read())", 20000, GROWTH),
    ("readall grows the same way", bytes(20000), "len(s.readall())", 20000, GROWTH),
    ("line read seeks back over the rest", b"ab\ncd", "s.readline()", b"ab\n", ["Read(1024)=5", "Seek(-2,Current)=3"]),
    ("newline at the end of the chunk", b"ab\n", "s.readline()", b"ab\n", ["Read(1024)=3"]),
    ("limited line read never reads past the limit", b"abc\n", "s.readline(2)", b"ab", ["Read(2)=2"]),
    ("long line grows its buffer", b"x" * 1500 + b"\nz", "len(s.readline())", 1501,
     ["Read(1024)=1024", "Read(4096)=478", "Seek(-1,Current)=1501"]),
    ("limit caps the growth", b"x" * 2000, "len(s.readline(1500))", 1500, ["Read(1024)=1024", "Read(476)=476"]),
    ("iteration", b"a\nb", "list(s)", [b"a\n", b"b"],
     ["Read(1024)=3", "Seek(-1,Current)=2", "Read(1024)=1", "Read(1023)=0", "Read(1024)=0"]),
    ("readinto is one read", b"abcdef", "into(s, 4)", (4, b"abcd"), ["Read(4)=4"]),
    ("short readinto", b"ab", "into(s, 4)", (2, b"ab\0\0"), ["Read(4)=2"]),
    ("empty write is one call", b"", "s.write(b'')", 0, ["Write(0)"]),
    ("write", b"", "s.write(b'abc')", 3, ["Write(3)"]),
    ("truncate without a size cuts at the position", b"hello", "(s.seek(2), s.truncate())", (2, 2),
     ["Seek(2,Begin)=2", "SetLength(2)"]),
    ("truncate with a size", b"hello", "s.truncate(10)", 10, ["SetLength(10)"]),
    ("seek from the end goes to .NET", b"abc", "s.seek(-1, 2)", 2, ["Seek(-1,End)=2"]),
    ("flush", b"", "s.flush()", None, ["Flush"]),
    ("close is called once", b"", "(s.close(), s.close(), s.closed)", (None, None, True), ["Close"]),
    ("readlines with a hint stops after the line", b"abc\ndef\nghi\n", "s.readlines(5)", [b"abc\n", b"def\n"],
     ["Read(1024)=12", "Seek(-8,Current)=4", "Read(1024)=8", "Seek(-4,Current)=8"]),
]


@pytest.mark.parametrize("name,data,expr,value,calls", REQUEST_CASES, ids=[c[0] for c in REQUEST_CASES])
def test_requests_to_dotnet(streams, no_handle_leak, name, data, expr, value, calls):
    s = streams.new(data, PROBE)
    assert eval(expr, {"s": s, "into": into}) == value
    assert streams.log(s) == calls


def test_impossible_bound_fails_before_asking_dotnet(streams, no_handle_leak):
    s = streams.new(b"abc", PROBE)
    with pytest.raises((MemoryError, OverflowError)):
        s.read(2 ** 62)
    assert streams.log(s) == []


CLOSED_STEPS = ["s.read()", "s.read(3)", "s.readall()", "s.readline()", "s.readlines()", "s.readlines(2)",
                "iter(s)", "next(s)", "into(s, 2)", "s.write(b'x')", "s.writelines([b'x'])", "s.seek(0)",
                "s.tell()", "s.truncate()", "s.flush()", "s.readable()", "s.writable()", "s.seekable()",
                "s.isatty()"]


def test_closed_wrapper_refuses_without_asking_dotnet(streams, no_handle_leak):
    s = streams.new(b"a\nb", PROBE)
    s.close()
    streams.log(s)
    for step in CLOSED_STEPS:
        with pytest.raises(ValueError) as e:
            eval(step, {"s": s, "into": into})
        assert str(e.value) == CLOSED, step
    assert streams.log(s) == []
    assert s.close() is None and s.closed is True


def test_next_on_a_stream_closed_during_iteration(streams, no_handle_leak):
    s = streams.new(b"a\nb\nc", PROBE)
    it = iter(s)
    assert next(it) == b"a\n"
    s.close()
    with pytest.raises(ValueError, match=CLOSED):
        next(it)


SEEK_ERRORS = [
    ("s.seek(0, 3)", "invalid whence (3, should be 0, 1 or 2)"),
    ("s.seek(5, -1)", "invalid whence (-1, should be 0, 1 or 2)"),
    ("s.seek(-1)", "negative seek value -1"),
    ("s.seek(-7, 0)", "negative seek value -7"),
]


@pytest.mark.parametrize("closed", [False, True])
@pytest.mark.parametrize("expr,text", SEEK_ERRORS)
def test_seek_validation_comes_before_the_closed_check(streams, no_handle_leak, closed, expr, text):
    s = streams.new(b"abc", PROBE)
    if closed:
        s.close()
    with pytest.raises(ValueError) as e:
        eval(expr, {"s": s})
    assert str(e.value) == text


TYPE_ERRORS = [
    ("s.write('text')", "write argument must be bytes-like object, not 'str'"),
    ("s.write(None)", "write argument must be bytes-like object, not 'None'"),
    ("s.write(memoryview(b'abcd')[::2])", "write argument must be contiguous buffer, not 'memoryview'"),
    ("s.readinto(b'abc')", "readinto argument must be read-write bytes-like object, not 'bytes'"),
    ("s.readinto(None)", "readinto argument must be read-write bytes-like object, not 'None'"),
    ("s.readinto(memoryview(bytearray(4))[::2])",
     "readinto argument must be read-write contiguous buffer, not 'memoryview'"),
    ("s.read('x')", "argument should be integer or None, not 'str'"),
    ("s.readline(1.5)", "argument should be integer or None, not 'float'"),
    ("s.truncate('x')", "argument should be integer or None, not 'str'"),
    ("s.read(1, 2)", "read() takes at most 1 argument (2 given)"),
    ("s.readline(1, 2)", "readline() takes at most 1 argument (2 given)"),
    ("s.readlines(1, 2, 3)", "readlines() takes at most 1 argument (3 given)"),
    ("s.truncate(1, 2)", "truncate() takes at most 1 argument (2 given)"),
]


@pytest.mark.parametrize("expr,text", TYPE_ERRORS)
def test_argument_errors(streams, no_handle_leak, expr, text):
    s = streams.new(b"abcd", PROBE)
    with pytest.raises(TypeError) as e:
        eval(expr, {"s": s})
    assert str(e.value) == text
    assert streams.log(s) == []


def test_size_beyond_an_index_overflows(streams, no_handle_leak):
    s = streams.new(b"abcd")
    with pytest.raises(OverflowError):
        s.read(2 ** 64)


def test_fileno_and_isatty(streams, no_handle_leak):
    s = streams.new()
    assert s.isatty() is False
    with pytest.raises(ValueError, match="^fileno method is not supported$"):
        s.fileno()
    s.close()
    with pytest.raises(ValueError, match="^fileno method is not supported$"):
        s.fileno()


@pytest.mark.parametrize("expr", ["s.readline()", "s.readlines()", "s.readlines(3)", "iter(s)"])
def test_line_reading_needs_a_seekable_stream(streams, no_handle_leak, expr):
    s = streams.new(b"a\nb", PROBE, faults=NOT_SEEKABLE)
    with pytest.raises(TypeError) as e:
        eval(expr, {"s": s})
    assert str(e.value) == NOT_SEEKABLE_TEXT
    assert s.read() == b"a\nb"  # plain reads need no seeking

    s = streams.new(b"a\nb", PROBE, faults=CAN_SEEK_THROWS)
    with pytest.raises(TypeError) as e:
        eval(expr, {"s": s})
    assert str(e.value) == CAN_SEEK_FAILED
    assert e.value.__cause__ is e.value.__context__
    assert str(e.value.__cause__) == "Proxy error(System.IO.IOException): CanSeek failed"


def test_dotnet_failures_are_raised(streams, no_handle_leak):
    s = streams.new(b"a\nb", PROBE, faults=READ_THROWS)
    for expr in ["s.read()", "s.read(2)", "s.readline()", "into(s, 3)", "list(s)"]:
        with pytest.raises(RuntimeError, match=r"^Proxy error\(System.IO.IOException\): Read failed$"):
            eval(expr, {"s": s, "into": into})
    with pytest.raises(RuntimeError, match="CanSeek failed"):
        streams.new(b"", PROBE, faults=CAN_SEEK_THROWS).seekable()


def test_failed_close_still_closes_the_wrapper(streams, no_handle_leak):
    s = streams.new(b"abc", PROBE, faults=CLOSE_THROWS)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.IO.IOException\): Close failed$"):
        s.close()
    assert s.closed is True
    assert s.close() is None
    assert streams.log(s) == ["Close"]


def test_with_disposes_the_stream(streams, no_handle_leak):
    s = streams.new(b"abc", PROBE)
    with s as entered:
        assert entered is s and s.read(1) == b"a"
    assert s.closed and streams.disposed(s)
    assert streams.log(s) == ["Read(1)=1", "Close"]

    s = streams.new(b"abc")
    with pytest.raises(KeyError):
        with s:
            raise KeyError("from the block")  # not swallowed
    assert s.closed and streams.disposed(s)


def test_with_whose_disposal_fails(streams, no_handle_leak):
    s = streams.new(b"abc", PROBE, faults=CLOSE_THROWS)
    with pytest.raises(RuntimeError, match="Close failed"):
        with s:
            pass
    assert s.closed is True


def test_file_stream(streams, no_handle_leak, tmp_path):
    path = tmp_path / "data.bin"
    s = streams.new(b"line one\nline two\n", FILE, path)
    assert list(s) == [b"line one\n", b"line two\n"]
    s.seek(5)
    s.write(b"ONE")
    s.flush()
    assert path.read_bytes() == b"line ONE\nline two\n"
    s.seek(0)
    assert s.truncate(4) == 4
    s.close()
    assert path.read_bytes() == b"line"


def test_type_and_instances(streams, SW, email, no_handle_leak):
    assert SW.__module__ == "orvane.email._lumvic._interop" and SW.__name__ == "_StreamWrapper"
    assert SW.__dict__["_orvane_clr_host"] is None and SW.__dict__["_orvane_clr_castable_obj"] is None
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        SW()
    with pytest.raises(TypeError):
        class Sub(SW):
            pass
    view_type = email._lumvic._interop._ShlBufferView
    with pytest.raises(TypeError, match="cannot create"):
        view_type()
    s = streams.new(b"abc")
    assert s == s and hash(s) == hash(s)
    assert isinstance(s.closed, bool)
    with pytest.raises(AttributeError):
        s.closed = True


def test_built_ins(streams, SW, test_types, objects, no_handle_leak):
    s = streams.new(b"abc")
    assert str(SW._type_of()) == "System.IO.Stream"
    assert str(s.get_type()) == "System.IO.MemoryStream"
    other = test_types.wrap("cls", test_types.RefBase, objects.new(objects.OBJECT, 1))

    assert SW._is_assignable(s) is True
    assert SW._is_assignable(other) is False
    assert SW._is_assignable(5) is False and SW._is_assignable(None) is False

    code, cast = SW._cast_to(s)
    assert code == 1 and type(cast) is SW and cast is not s
    assert cast.read(1) == b"a" and s.read() == b"bc"  # one .NET stream behind both
    assert tuple(SW._cast_to(None)) == (1, None)
    assert tuple(SW._cast_to(5)) == (0, None)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.InvalidCastException\)"):
        SW._cast_to(other)

    code, cast = SW._cast_as(s)
    assert code == 1 and type(cast) is SW
    assert tuple(SW._cast_as(other)) == (0, None)
    assert tuple(SW._cast_as("text")) == (0, None)

    again = SW._reinterpret_obj(s)
    assert type(again) is SW and again.seek(0) == 0 and again.read() == b"abc"
    with pytest.raises(TypeError) as e:
        SW._reinterpret_obj(5)
    assert str(e.value) == "_reinterpret_obj() expects a .Net Object argument, got a int object"
    with pytest.raises(RuntimeError, match="InvalidCastException"):
        SW._reinterpret_obj(other)

    assert tuple(s._cast_from(SW)) == (0, None) and tuple(s._cast_from(None)) == (0, None)


def test_method_table_and_interface_marks(SW, email):
    interop = email._lumvic._interop
    names = [n for n in vars(SW) if not n.startswith("__") or n in ("__enter__", "__exit__")]
    assert names == ["close", "flush", "readable", "seekable", "writable", "tell", "seek", "truncate", "write",
                     "writelines", "readline", "readlines", "readinto", "read", "readall", "fileno", "isatty",
                     "get_type", "__enter__", "__exit__", "_type_of", "_cast_to", "_cast_from", "_is_assignable",
                     "_reinterpret_obj", "_cast_as", "closed", "_additional_interfaces", "_implicit_interfaces",
                     "_orvane_clr_host", "_orvane_clr_castable_obj"]
    marks = vars(SW)
    assert marks["_additional_interfaces"] == marks["_implicit_interfaces"] == {interop._IDisposableWrapper}
    statics = {n for n in names if isinstance(marks[n], staticmethod)}
    assert statics == {"_type_of", "_cast_to", "_is_assignable", "_reinterpret_obj", "_cast_as"}


def test_shared_built_ins_release_what_a_failed_cast_returned(streams, SW, test_types, objects, no_handle_leak):
    other = test_types.wrap("cls", test_types.RefBase, objects.new(objects.OBJECT, 1))
    for call in (SW._cast_to, SW._reinterpret_obj):
        for _ in range(3):
            with pytest.raises(RuntimeError, match="InvalidCastException"):
                call(other)
    s = streams.new(b"abc")
    assert SW._is_assignable(SW._cast_as(s)[1]) is True  # a cast result is a .NET-backed stream again
    assert type(SW._type_of()).__name__ == "Type"


NO_INSTANCE = "'orvane.email._lumvic._interop._StreamWrapper' object has no .NET instance"

# operations that reach .NET on a wrapper made without one (SW.__new__(SW))
WITHOUT_STREAM = ["f.close()", "f.flush()", "f.readable()", "f.writable()", "f.seekable()", "f.tell()", "f.seek(0)",
                  "f.truncate()", "f.truncate(1)", "f.write(b'x')", "f.writelines([b'x'])", "f.readline()",
                  "f.readlines()", "f.readlines(5)", "f.readinto(bytearray(2))", "f.read()", "f.read(2)",
                  "f.read(2**31)", "f.readall()", "iter(f)", "list(f)", "next(f)", "f.get_type()", "hash(f)"]


@pytest.mark.parametrize("expr", WITHOUT_STREAM)
def test_a_wrapper_without_a_stream_refuses_before_reaching_dotnet(SW, no_handle_leak, expr):
    f = SW.__new__(SW)
    with pytest.raises(ValueError) as e:
        eval(expr, {"f": f})
    assert str(e.value) == NO_INSTANCE
    assert f.closed is False


def test_a_wrapper_without_a_stream_otherwise(SW, no_handle_leak):
    f = SW.__new__(SW)
    assert f.isatty() is False and f.closed is False  # nothing asked of .NET
    with pytest.raises(ValueError, match="^fileno method is not supported$"):
        f.fileno()
    with pytest.raises(ValueError) as e:  # argument errors still come first
        f.seek(0, 3)
    assert str(e.value) == "invalid whence (3, should be 0, 1 or 2)"
    with pytest.raises(ValueError) as e:
        with f:
            pass
    assert str(e.value) == NO_INSTANCE and f.closed is True  # __exit__ closes before disposing
    with pytest.raises(ValueError, match="^" + CLOSED + "$"):
        f.read()
    assert f.close() is None  # already closed: nothing to do
    assert tuple(SW._cast_to(f)) == (1, None)  # a null handle casts as None does


# ---- the stream converter (the test extension's copy of it) ----------------------------------

class Raw(io.RawIOBase):
    pass


class NoClass:
    @property
    def __class__(self):
        raise LookupError("no class to test")


def test_converter_takes_dotnet_streams(streams, test_types, objects, no_handle_leak):
    conv = test_types.conv_stream
    assert conv(None) == (HANDLE, 0)
    own = streams.wrap(streams.handle(b"x"), test_types._StreamWrapper)  # the copy's own type
    assert conv(own) == (HANDLE, streams.handle_of(own))
    product = streams.new(b"x")  # a family wrapper to the copy: .NET is asked
    assert conv(product) == (HANDLE, streams.handle_of(product))
    other = test_types.wrap("cls", test_types.RefBase, objects.new(objects.OBJECT, 1))
    with pytest.raises(TypeError) as e:
        conv(other)
    assert str(e.value) == "can't build Stream from 'orvane_test_types.RefBase'"


def test_converter_takes_python_binary_files(test_types, tmp_path):
    import orvane.quibel
    conv = test_types.conv_stream
    path = tmp_path / "f.bin"
    path.write_bytes(b"abc")
    with open(path, "rb") as buffered, open(path, "rb", buffering=0) as raw:
        files = [io.BytesIO(), buffered, raw, Raw(), orvane.quibel.BytesAsStream(b"")]
        for f in files:
            assert conv(f) == (PYFILE, id(f)), type(f)
    with open(path, "r") as text:
        refused = [(text, "_io.TextIOWrapper"), (io.StringIO(), "_io.StringIO"), (b"bytes", "bytes"),
                   (bytearray(), "bytearray"), (5, "int"), (object(), "object")]
        for value, name in refused:
            with pytest.raises(TypeError) as e:
                conv(value)
            assert str(e.value) == "can't build Stream from '%s'" % name
    with pytest.raises(LookupError, match="no class to test"):
        conv(NoClass())  # a failing instance test fails the conversion


def test_converter_without_the_bytes_sibling():
    # The sibling is imported only when needed; when it cannot be, a value simply is no stream.
    code = r"""
import io, json, sys
import orvane.email
sys.path.insert(0, %r)
import orvane_test_types as t
out = {}
try:
    t.conv_stream(object())
except Exception as e:
    out["object"] = [type(e).__name__, str(e), e.__cause__ is None and e.__context__ is None]
out["bytesio"] = t.conv_stream(io.BytesIO())[0]
print("@@" + json.dumps(out))
""" % str(BUILD / "tests" / "python")
    r = run_python(code, set={"ORVANE_STANDIN_QUIBEL_FAIL_IMPORT": "1"})
    assert r.returncode == 0, r.stderr.decode()
    out = json.loads([x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1][2:])
    assert out == {"object": ["TypeError", "can't build Stream from 'object'", True], "bytesio": PYFILE}


def test_converted_arguments_reach_dotnet_as_streams(streams, test_types, no_handle_leak):
    s = streams.new(b"from .NET")
    kind, value = test_types.conv_stream(s)
    assert streams.script(kind, value, "caps all") == ["111", b"from .NET".hex()]
    f = io.BytesIO(b"from Python")
    kind, value = test_types.conv_stream(f)
    assert streams.script(kind, f, "caps all") == ["111", b"from Python".hex()]


# ---- binding failure ---------------------------------------------------------------------------

@pytest.mark.parametrize("method", ["Length", "btp_CastAs"])
def test_missing_stream_delegate_gives_the_binding_message(method):
    code = r"""
import json
import orvane.email as m
SW = m._lumvic._interop._StreamWrapper
out = []
for call in (SW._type_of, lambda: SW._cast_to(None), lambda: SW._cast_as(None), lambda: SW._is_assignable(5),
             lambda: SW._reinterpret_obj(5), lambda: SW.__new__(SW)):
    try:
        call()
        out.append(None)
    except TypeError as e:
        out.append([str(e), e.__cause__ is None])
print("@@" + json.dumps(out))
"""
    r = run_python(code, set={"ORVANE_STANDIN_FAIL_BIND": "Orvane.Lumvic.Interop.SiApiStream::" + method})
    assert r.returncode == 0, r.stderr.decode()
    out = json.loads([x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1][2:])
    message = ("While initializing the host for the 'Orvane.Lumvic.Interop.SiApiStream "
               "(Assembly=WrpInterop.Orvane.Email)' type, an error occurred - Method '" + method +
               "' not found (error=-2146233069)")
    assert out == [[message, True]] * 6
