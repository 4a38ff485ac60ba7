"""Which delegate each overload reaches, through the stand-in's call log: the storage factories,
and the readers whose delegate numbers stand for other parameter lists in each type; a .NET
failure during a by-reference call leaves the list as it was."""
import io

import pytest

import orvane.email as e

pst = e.storage.pst
mbox = e.storage.mbox


@pytest.fixture
def store_bytes():
    buf = io.BytesIO()
    with pst.PersonalStorage.create(buf, pst.FileFormatVersion.UNICODE, True):
        pass
    return buf.getvalue()


# (arguments after the stream, delegate reached)
FROM_STREAM = [
    ((), "call_002_FromStream"),
    ((True,), "call_000_FromStream"),
    ((None,), "call_001_FromStream"),
    ((pst.PersonalStorageLoadOptions(),), "call_001_FromStream"),
]


@pytest.mark.parametrize("rest,delegate", FROM_STREAM)
def test_from_stream_overloads(store_bytes, rest, delegate, hooks, no_handle_leak):
    s = pst.PersonalStorage.from_stream(io.BytesIO(store_bytes), *rest)
    try:
        assert hooks.delegates("PersonalStorage") == [delegate]
    finally:
        s.__exit__(None, None, None)
        del s


def test_from_file_with_an_integer_lists_three_messages(tmp_path):
    with pytest.raises(TypeError) as ei:
        pst.PersonalStorage.from_file(str(tmp_path / "x.pst"), 5)
    assert len(ei.value.args[0]) == 3


def mailbox():
    buf = io.BytesIO()
    with mbox.MboxrdStorageWriter(buf, True) as w:
        w.write_message(e.MailMessage("ann@example.com", "bob@example.com", "S", "B"))
    return buf.getvalue()


# (reader type, (args, kwargs), delegate)
READS = [
    (mbox.MboxoStorageReader, ((), {"from_marker": [], "options": None}), "call_000_ReadNextMessage"),
    (mbox.MboxrdStorageReader, ((), {"from_marker": [], "options": None}), "call_002_ReadNextMessage"),
    (mbox.MboxoStorageReader, ((None,), {}), "call_003_ReadNextMessage"),
    (mbox.MboxrdStorageReader, ((None,), {}), "call_001_ReadNextMessage"),
    (mbox.MboxoStorageReader, (((),), {}), None),
    (mbox.MboxrdStorageReader, (([],), {}), "call_000_ReadNextMessage"),
    (mbox.MboxrdStorageReader, ((), {}), "call_003_ReadNextMessage"),
]


@pytest.mark.parametrize("cls,call,delegate", READS)
def test_read_next_message_numbering(cls, call, delegate, hooks, no_handle_leak):
    r = cls(io.BytesIO(mailbox()), True)
    try:
        hooks.read()
        args, kwargs = call
        if delegate is None:
            with pytest.raises(TypeError):
                r.read_next_message(*args, **kwargs)
            return
        assert r.read_next_message(*args, **kwargs).subject == "S"
        assert hooks.delegates(cls.__name__) == [delegate]
    finally:
        r.__exit__(None, None, None)
        del r


def test_a_failing_by_reference_call_leaves_the_list(hooks, no_handle_leak):
    r = mbox.MboxrdStorageReader(io.BytesIO(mailbox()), True)
    try:
        hooks.throw("MboxrdStorageReader::call_000_ReadNextMessage")
        marker = ["before", 2]
        with pytest.raises(RuntimeError, match="Proxy error"):
            r.read_next_message(marker)
        assert marker == ["before", 2]
        hooks.throw(None)
        assert r.read_next_message(marker).subject == "S" and marker[0].startswith("From ")
    finally:
        r.__exit__(None, None, None)
        del r


def test_factories_keep_the_python_file_for_the_object(no_handle_leak):
    import gc
    import sys
    buf = io.BytesIO()
    base = sys.getrefcount(buf)
    s = pst.PersonalStorage.create(buf, pst.FileFormatVersion.UNICODE, True)
    assert sys.getrefcount(buf) == base + 1
    s.root_folder.add_sub_folder("Later")   # written through to the kept file
    r = mbox.MboxStorageReader.create_reader(io.BytesIO(mailbox()), True)
    gc.collect()
    assert r.read_next_message().subject == "S"   # its file lives only through the reader
    del s, r
    gc.collect()
    assert sys.getrefcount(buf) == base
    buf.seek(0)
    with pst.PersonalStorage.from_stream(buf) as again:
        assert again.root_folder.get_sub_folder("Later") is not None


def test_a_failing_factory_keeps_no_file(no_handle_leak):
    import sys
    bad = io.BytesIO(b"no storage here")
    base = sys.getrefcount(bad)
    with pytest.raises(RuntimeError, match="signature"):
        pst.PersonalStorage.from_stream(bad, True)
    assert sys.getrefcount(bad) == base


def test_a_failing_folder_look_up_leaves_the_list_and_no_handle(hooks, no_handle_leak):
    buf = io.BytesIO()
    with pst.PersonalStorage.create(buf, pst.FileFormatVersion.UNICODE, True) as s:
        root = s.root_folder
        found = [root, "kept"]
        hooks.read()
        hooks.throw("PersonalStorage::call_000_TryToGetFolderById")
        with pytest.raises(RuntimeError, match="Proxy error"):
            s.try_to_get_folder_by_id(root.entry_id_string, found)
        assert found[0] is root and found[1:] == ["kept"]
        hooks.throw(None)
        assert s.try_to_get_folder_by_id(root.entry_id_string, found) is True
        assert found[0] is not root and found[0].entry_id_string == root.entry_id_string and found[1:] == ["kept"]
        assert hooks.delegates("PersonalStorage")[-1] == "call_000_TryToGetFolderById"
        del root, found
