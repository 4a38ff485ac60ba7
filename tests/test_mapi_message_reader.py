"""A message reader over a Python file keeps the file past the constructor: the .NET reader holds a
reference while it lives, reads through it after every Python reference is gone, and drops it once,
on the calling thread, when it is disposed or freed."""
import ctypes
import gc
import io
import sys
import weakref

import pytest

from orvane.email import mapi

DATA = b"message file \x00\x01\x02" * 40


@pytest.fixture
def content(dotnet, test_types):
    """What the .NET reader reads from its file, asked after the constructor returned."""
    read = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.ObjectProbes"), "ReaderContent", ctypes.py_object,
                     ctypes.c_void_p)
    return lambda reader: read(test_types.handle_of(reader))


FILES = {
    "bytes": lambda path: io.BytesIO(DATA),
    "buffered": lambda path: open(path, "rb"),
    "raw": lambda path: open(path, "rb", buffering=0),
}
ENDINGS = {
    "with": lambda reader: reader.__exit__(None, None, None),
    "freed": lambda reader: None,  # the wrapper goes away without a dispose
}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("kind", FILES)
def test_the_reader_keeps_its_file_until_it_ends(tmp_path, content, no_handle_leak, kind, ending):
    path = tmp_path / "m.bin"
    path.write_bytes(DATA)
    f = FILES[kind](path)
    alive = weakref.ref(f)
    base = sys.getrefcount(f)
    reader = mapi.MapiMessageReader(f)
    assert sys.getrefcount(f) == base + 1  # one reference, the reader's
    del f
    gc.collect()
    assert alive() is not None
    assert content(reader) == DATA  # read through the kept file, no Python reference left
    assert content(reader) == DATA
    ENDINGS[ending](reader)
    del reader
    gc.collect()  # Python's collector only: the release came with the dispose or the free
    assert alive() is None


def test_a_disposed_reader_refuses_and_releases_once(content, no_handle_leak):
    f = io.BytesIO(DATA)
    base = sys.getrefcount(f)
    with mapi.MapiMessageReader(f) as reader:
        assert type(reader) is mapi.MapiMessageReader
        assert sys.getrefcount(f) == base + 1
    assert sys.getrefcount(f) == base  # released by the dispose
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ObjectDisposedException\)"):
        content(reader)
    del reader
    gc.collect()
    assert sys.getrefcount(f) == base  # the free after the dispose drops nothing more
    assert not f.closed  # the file stays Python's


def test_a_reader_made_again_keeps_only_its_new_file(content, no_handle_leak):
    first, second = io.BytesIO(b"first"), io.BytesIO(b"second")
    base = sys.getrefcount(first)
    reader = mapi.MapiMessageReader(first)
    reader.__init__(second)  # the earlier .NET reader is freed with its file
    assert sys.getrefcount(first) == base
    assert content(reader) == b"second"
    del reader


def test_the_constructor_routes_by_argument(tmp_path, hooks, no_handle_leak):
    path = tmp_path / "m.bin"
    path.write_bytes(DATA)
    with open(path, "rb") as f:
        readers = [mapi.MapiMessageReader(str(path)), mapi.MapiMessageReader(f)]
        calls = [x.partition("(")[0] for x in hooks.members()]
        del readers
    assert calls == ["MapiMessageReader::ctor_000_MapiMessageReader", "MapiMessageReader::ctor_001_MapiMessageReader"]
    with pytest.raises(TypeError) as e:
        mapi.MapiMessageReader(5)
    assert e.value.args == (["can't build String from 'int'", "can't build Stream from 'int'"],)
