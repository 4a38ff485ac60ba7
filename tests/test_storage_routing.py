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


olm, nsf = e.storage.olm, e.storage.nsf
converter = e.storage.MailStorageConverter


@pytest.fixture
def container(tmp_path):
    """A storage container file with one folder, which the OLM and Notes readers open too."""
    path = tmp_path / "c.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(
            e.mapi.MapiMessage("a@example.com", "b@example.com", "S", "B"))
    return path


# (what is called, given the container's path, the .NET type, the delegate reached); a call that
# fails in .NET (a null name, data that is no container) still shows which form took it.
CONSTRUCTED = [
    (lambda p: olm.OlmStorage(None), "OlmStorage", "ctor_000_OlmStorage"),
    (lambda p: olm.OlmStorage(stream=open(p, "rb")), "OlmStorage", "ctor_001_OlmStorage"),
    (lambda p: nsf.NotesStorageFacility(None), "NotesStorageFacility", "ctor_000_NotesStorageFacility"),
    (lambda p: nsf.NotesStorageFacility(open(p, "rb")), "NotesStorageFacility", "ctor_001_NotesStorageFacility"),
    (lambda p: nsf.NotesStorageFacility(str(p), None), "NotesStorageFacility", "ctor_002_NotesStorageFacility"),
    (lambda p: nsf.NotesStorageFacility(stream=open(p, "rb"), options=nsf.NsfLoadOptions()),
     "NotesStorageFacility", "ctor_003_NotesStorageFacility"),
    (lambda p: converter.mbox_to_pst(None, None), "MailStorageConverter", "call_000_MboxToPst"),
    (lambda p: converter.mbox_to_pst(io.BytesIO(mailbox()), str(p) + ".out"), "MailStorageConverter",
     "call_001_MboxToPst"),
    (lambda p: converter.mbox_to_pst(mbox_file_name=None, pst_data_stream=io.BytesIO()), "MailStorageConverter",
     "call_002_MboxToPst"),
    (lambda p: converter.mbox_to_pst(io.BytesIO(mailbox()), io.BytesIO()), "MailStorageConverter",
     "call_003_MboxToPst"),
    (lambda p: e.storage.zimbra.TgzReader(None), "TgzReader", "ctor_000_TgzReader"),
]


@pytest.mark.parametrize("make,owner,delegate", CONSTRUCTED)
def test_constructors_and_the_converter_take_the_form_of_their_arguments(container, make, owner, delegate,
                                                                         hooks, no_handle_leak):
    hooks.read()
    try:
        made = make(container)
    except RuntimeError as x:
        assert str(x).startswith("Proxy error(")
    else:
        made.__exit__(None, None, None)
        del made
    assert hooks.delegates(owner) == [delegate]


# (method of the open OLM storage or of its folder, arguments, the delegate reached or the messages
# of the TypeError when no form takes them)
OLM_CALLS = [
    ("load", (None,), "OlmStorage", "call_000_Load"),
    ("extract_mapi_message", (None,), "OlmStorage", "call_000_ExtractMapiMessage"),
    ("folder.enumerate_messages", (), "OlmFolder", "call_000_EnumerateMessages"),
    ("folder.enumerate_messages", (0, 1), "OlmFolder", "call_001_EnumerateMessages"),
    ("folder.enumerate_messages", (None,), "OlmFolder", "call_002_EnumerateMessages"),
    ("folder.enumerate_messages", (1,), None,
     ["function takes at most 0 arguments (1 given)", "function missing required argument 'count' (pos 2)",
      "can't build MailQuery value from 'int'"]),
    ("get_folder", ("Inbox", 1), None, "can't build bool from 'int'"),
]


@pytest.mark.parametrize("name,args,owner,expected", OLM_CALLS)
def test_olm_members_take_the_form_of_their_arguments(container, name, args, owner, expected, hooks,
                                                      no_handle_leak):
    with olm.OlmStorage(str(container)) as o:
        target = o.get_folders()[0] if name.startswith("folder.") else o
        method = getattr(target, name.rpartition(".")[2])
        hooks.read()
        if owner is None:
            with pytest.raises(TypeError) as ei:
                method(*args)
            assert ei.value.args[0] == expected
        else:
            try:
                method(*args)
            except RuntimeError as x:
                assert str(x).startswith("Proxy error(")
            assert hooks.delegates(owner) == [expected]
        del target, method


S, B = "can't build String from 'int'", "can't build Stream from 'int'"
# (call, the TypeError's argument): a group that no form takes lists each form's message in order.
REFUSED = [
    (lambda: nsf.NotesStorageFacility(5), [S, B, S, B]),
    (lambda: converter.mbox_to_pst(5), [S, B, S, B]),
    (lambda: converter.set_mbox_message_options(5), "can't build EmlLoadOptions value from 'int'"),
    (lambda: e.storage.zimbra.TgzReader(5), S),
    (lambda: e.storage.MailboxConverter._reinterpret_obj(5),
     "cannot convert from  'int' to 'orvane.email.storage.MailboxConverter'"),
    (lambda: converter._reinterpret_obj(5), "cannot convert from  'int' to 'orvane.email.storage.MailStorageConverter'"),
]


@pytest.mark.parametrize("call,message", REFUSED)
def test_refusals(call, message):
    with pytest.raises(TypeError) as ei:
        call()
    assert ei.value.args[0] == message


def test_static_classes_answer_casts_without_dotnet(hooks):
    hooks.read()
    for static in (e.storage.MailboxConverter, converter):
        for arg in (None, 5, static):
            assert static._is_assignable(arg) is False
            for cast in (static._cast_to, static._cast_as):
                r = cast(arg)
                assert (r.code, r.value) == (0, None)
    assert [x for x in hooks.read() if "Converter::" in x] == []
    e.storage.MailboxConverter._type_of()
    assert [x.split("(")[0] for x in hooks.read() if "Converter::" in x] == ["MailboxConverter::btp_TypeOf"]


def test_mbox_message_options_set_and_read_back(no_handle_leak):
    try:
        converter.set_mbox_message_options(e.EmlLoadOptions())
        assert type(converter.mbox_message_options) is e.EmlLoadOptions
        assert converter.set_mbox_message_options(None) is None
        assert converter.mbox_message_options is None
    finally:
        converter.set_mbox_message_options(None)


def test_item_moved_arguments_by_keyword(hooks, no_handle_leak):
    folder = pst.FolderInfo()
    hooks.read()
    args = pst.ItemMovedEventArgs(folder=folder)
    assert hooks.delegates("ItemMovedEventArgs") == ["ctor_001_ItemMovedEventArgs"]
    assert args.is_folder is True
    del folder, args


# (storage method, arguments given the root folder, the delegate reached)
STORAGE_CALLS = [
    ("get_folder_by_id", lambda r: (r.entry_id,), "call_000_GetFolderById"),
    ("get_folder_by_id", lambda r: (memoryview(r.entry_id),), "call_000_GetFolderById"),
    ("get_folder_by_id", lambda r: (r.entry_id_string,), "call_001_GetFolderById"),
    ("get_folder_by_id", lambda r: (None,), "call_000_GetFolderById"),
    ("get_parent_folder", lambda r: (None,), "call_000_GetParentFolder"),
    ("extract_message", lambda r: ("no such id",), "call_002_ExtractMessage"),
    ("convert_to", lambda r: (1,), None),
]


@pytest.mark.parametrize("name,args,delegate", STORAGE_CALLS)
def test_storage_members_take_the_form_of_their_arguments(name, args, delegate, hooks, no_handle_leak):
    with pst.PersonalStorage.create(io.BytesIO(), pst.FileFormatVersion.UNICODE, True) as s:
        root = s.root_folder
        given = args(root)
        hooks.read()
        try:
            getattr(s, name)(*given)
        except TypeError:
            assert delegate is None
        except RuntimeError as x:
            assert str(x).startswith("Proxy error(")
        assert hooks.delegates("PersonalStorage") == ([delegate] if delegate else [])
        del root, given
