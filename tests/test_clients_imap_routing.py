"""Which ImapClient delegate a call reaches, read from the stand-in's call log; the delegates are made
to throw, so nothing goes to a wire. One table per large overload group."""
import io

import pytest

S = "127.0.0.1"


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


@pytest.fixture(scope="module")
def imap(email):
    return email.clients.imap


CONSTRUCTORS = [  # arguments -> constructor number
    ((), {}, 0), ((S,), {}, 1), ((S, "AUTO"), {}, 2), ((S, 143), {}, 3), ((S, 143, "AUTO"), {}, 4),
    ((S, "u", "p"), {}, 5), ((S, "u", "p", "AUTO"), {}, 6), ((S, 143, "u", "p"), {}, 7),
    ((S, 143, "u", "p", "AUTO"), {}, 8), ((S, "u", "t", True), {}, 9), ((S, "u", "t", True, "AUTO"), {}, 10),
    ((S, 143, "u", "t", True), {}, 11), ((S, 143, "u", "t", True, "AUTO"), {}, 12),
    ((S, "u", "TP"), {}, 13), ((S, "u", "TP", "AUTO"), {}, 14), ((S, 143, "u", "TP"), {}, 15),
    ((S, 143, "u", "TP", "AUTO"), {}, 16),
    ((S, "u", None), {}, 5),  # None is a null password, never the token-provider form
    ((), {"port": 143, "host": S}, 3),  # keywords in any order; overload 1 refuses the keyword port
]


@pytest.mark.parametrize("args,kwargs,number", CONSTRUCTORS)
def test_constructors_route_by_order_and_converters(email, imap, log, args, kwargs, number):
    provider = email.clients.TokenProvider.Google.get_instance("id", "secret", "refresh")
    values = {"AUTO": email.clients.SecurityOptions.AUTO, "TP": provider}
    args = [values.get(a, a) if isinstance(a, str) else a for a in args]
    log.delegates("ImapClient")
    imap.ImapClient(*args, **kwargs)
    assert log.delegates("ImapClient") == [f"ctor_{number:03d}_ImapClient"]
    del provider, values, args


@pytest.mark.parametrize("args", [(S, "u", "t", 1), (S, 143.0)])
def test_constructors_refuse_what_no_form_takes(imap, log, args):
    with pytest.raises(TypeError) as info:
        imap.ImapClient(*args)
    assert len(info.value.args[0]) == 17


# (method, .NET name, overload count, arguments, keywords, row). CONN is a connection of the client,
# F a flags value, MSG a message, IO a Python byte stream, PS page settings, PI page information.
FORMS = [
    # flags: a lone str is one unique id, a list is a uid set whatever it holds
    ("add_message_flags", "AddMessageFlags", 28, (1, "F"), {}, 2),
    ("add_message_flags", "AddMessageFlags", 28, ("7", "F"), {}, 3),
    ("add_message_flags", "AddMessageFlags", 28, ("57", "F"), {}, 3),
    ("add_message_flags", "AddMessageFlags", 28, (None, "F"), {}, 3),
    ("add_message_flags", "AddMessageFlags", 28, ("CONN", 1, "F"), {}, 0),
    ("add_message_flags", "AddMessageFlags", 28, (None, 1, "F"), {}, 0),
    ("add_message_flags", "AddMessageFlags", 28, ("CONN", "7", "F"), {}, 1),
    ("add_message_flags", "AddMessageFlags", 28, (1, 3, "F"), {}, 9),
    ("add_message_flags", "AddMessageFlags", 28, ("1", "3", "F"), {}, 8),
    ("add_message_flags", "AddMessageFlags", 28, (1, "F", 5), {}, 6),
    ("add_message_flags", "AddMessageFlags", 28, ("7", "F", 5), {}, 7),
    ("add_message_flags", "AddMessageFlags", 28, (["1", "2"], "F"), {}, 16),
    ("add_message_flags", "AddMessageFlags", 28, ([1, 2], "F"), {}, 16),
    ("add_message_flags", "AddMessageFlags", 28, (), {"sequence_set": [1], "flags": "F"}, 17),
    ("add_message_flags", "AddMessageFlags", 28, (), {"message_info_set": [], "flags": "F"}, 24),
    ("add_message_flags", "AddMessageFlags", 28, (), {"unique_id": "7", "flags": "F", "modification_sequence": 5}, 7),
    ("add_message_flags", "AddMessageFlags", 28, (), {"flags": "F", "sequence_number": 1}, 2),
    ("remove_message_flags", "RemoveMessageFlags", 28, (1, "F"), {}, 2),
    ("remove_message_flags", "RemoveMessageFlags", 28, (1, "F", 5), {}, 6),
    ("change_message_flags", "ChangeMessageFlags", 28, ("7", "F"), {}, 0),
    ("change_message_flags", "ChangeMessageFlags", 28, (None, "F"), {}, 0),
    ("change_message_flags", "ChangeMessageFlags", 28, (1, "F"), {}, 1),
    ("change_message_flags", "ChangeMessageFlags", 28, ("CONN", 1, "F"), {}, 3),
    ("change_message_flags", "ChangeMessageFlags", 28, (1, "F", 5), {}, 5),
    ("change_message_flags", "ChangeMessageFlags", 28, ("7", "F", 5), {}, 4),
    ("change_message_flags", "ChangeMessageFlags", 28, (1, 3, "F"), {}, 9),
    # deletion: a lone str never stands for a list of ids
    ("commit_deletes", "CommitDeletes", 10, (), {}, 2),
    ("commit_deletes", "CommitDeletes", 10, (5,), {}, 3),
    ("commit_deletes", "CommitDeletes", 10, ("12",), {}, 5),
    ("commit_deletes", "CommitDeletes", 10, (), {"unique_id": "12"}, 5),
    ("commit_deletes", "CommitDeletes", 10, (["1", "2"],), {}, 4),
    ("commit_deletes", "CommitDeletes", 10, (None,), {}, 0),
    ("commit_deletes", "CommitDeletes", 10, ("CONN", 5), {}, 1),
    ("commit_deletes", "CommitDeletes", 10, ("1", "2"), {}, 6),
    ("commit_deletes", "CommitDeletes", 10, ("CONN", "1", "2"), {}, 9),
    ("delete_message", "DeleteMessage", 12, (1,), {}, 2),
    ("delete_message", "DeleteMessage", 12, ("7",), {}, 3),
    ("delete_message", "DeleteMessage", 12, ("7", 5), {}, 7),
    ("delete_message", "DeleteMessage", 12, ("7", True), {}, 8),
    ("delete_message", "DeleteMessage", 12, (None, 1), {}, 0),
    ("delete_message", "DeleteMessage", 12, (1, 2), {}, 6),
    ("delete_message", "DeleteMessage", 12, ("CONN", "7", 5, True), {}, 11),
    ("delete_messages", "DeleteMessages", 32, ([1, 2],), {}, 2),
    ("delete_messages", "DeleteMessages", 32, (["5", "7"],), {}, 2),
    ("delete_messages", "DeleteMessages", 32, (), {"uid_set": ["5", "7"]}, 3),
    ("delete_messages", "DeleteMessages", 32, (["5"], True), {}, 8),
    ("delete_messages", "DeleteMessages", 32, ([1], 5), {}, 6),
    ("delete_messages", "DeleteMessages", 32, (["5"], 5, True), {}, 10),
    ("delete_messages", "DeleteMessages", 32, (1, 2), {}, 14),
    ("delete_messages", "DeleteMessages", 32, ("5", "7"), {}, 15),
    ("delete_messages", "DeleteMessages", 32, ("5", "7", True), {}, 20),
    ("delete_messages", "DeleteMessages", 32, ("5", "7", 9), {}, 19),
    ("delete_messages", "DeleteMessages", 32, ("CONN", [1]), {}, 0),
    ("delete_messages", "DeleteMessages", 32, (), {"message_info_set": []}, 25),
    ("undelete_message", "UndeleteMessage", 8, (1,), {}, 2),
    ("undelete_message", "UndeleteMessage", 8, ("7",), {}, 3),
    ("undelete_message", "UndeleteMessage", 8, ("7", 5), {}, 7),
    # copying and moving
    ("copy_message", "CopyMessage", 4, (1, "Archive"), {}, 2),
    ("copy_message", "CopyMessage", 4, ("7", "Archive"), {}, 3),
    ("copy_message", "CopyMessage", 4, (None, "Archive"), {}, 3),
    ("copy_messages", "CopyMessages", 11, (1, 3, "Archive"), {}, 1),
    ("copy_messages", "CopyMessages", 11, ("1", "3", "Archive"), {}, 3),
    ("copy_messages", "CopyMessages", 11, ([1], "Archive"), {}, 6),
    ("copy_messages", "CopyMessages", 11, ([1], "Archive", True), {}, 4),
    ("copy_messages", "CopyMessages", 11, (), {"uid_set": ["1"], "folder_name": "Archive"}, 8),
    ("move_message", "MoveMessage", 8, (1, "Archive"), {}, 6),
    ("move_message", "MoveMessage", 8, ("7", "Archive"), {}, 7),
    ("move_message", "MoveMessage", 8, (1, "Archive", True), {}, 2),
    ("move_message", "MoveMessage", 8, ("7", "Archive", False), {}, 3),
    ("move_messages", "MoveMessages", 20, (1, 3, "Archive"), {}, 3),
    ("move_messages", "MoveMessages", 20, (1, 3, "Archive", True), {}, 1),
    ("move_messages", "MoveMessages", 20, ([1], "Archive"), {}, 7),
    ("move_messages", "MoveMessages", 20, ([1], "Archive", True), {}, 5),
    ("move_messages", "MoveMessages", 20, ("1", "3", "Archive"), {}, 11),
    ("move_messages", "MoveMessages", 20, (), {"uid_set": ["1"], "folder_name": "Archive"}, 15),
    # listing
    ("list_messages", "ListMessages", 27, (), {}, 12),
    ("list_messages", "ListMessages", 27, ("INBOX",), {}, 15),
    ("list_messages", "ListMessages", 27, (), {"folder_name": "INBOX"}, 15),
    ("list_messages", "ListMessages", 27, (["X-Spam"],), {}, 13),
    ("list_messages", "ListMessages", 27, (5,), {}, 18),
    ("list_messages", "ListMessages", 27, (), {"max_number_of_messages": 5}, 26),
    ("list_messages", "ListMessages", 27, (True,), {}, 14),
    ("list_messages", "ListMessages", 27, (None,), {}, 7),
    ("list_messages", "ListMessages", 27, ("INBOX", ["1"]), {}, 2),
    ("list_messages", "ListMessages", 27, ("INBOX",), {"sequence_number_lst": [1]}, 3),
    ("list_messages", "ListMessages", 27, ("INBOX", True), {}, 16),
    ("list_messages", "ListMessages", 27, ("INBOX", "MAIN", 10), {}, 0),
    ("list_messages", "ListMessages", 27, ("CONN", "INBOX", 7, True, ["X-Spam"]), {}, 6),
    ("list_messages", "ListMessages", 27, ("Q",), {}, 22),
    ("list_messages", "ListMessages", 27, ("Q", 5), {}, 24),
    ("list_messages", "ListMessages", 27, ("INBOX", "Q", 5), {}, 23),
    ("list_messages", "ListMessages", 27, ("CONN", "Q"), {}, 20),
    ("list_messages", "ListMessages", 27, ("CONN", "INBOX", "Q", 5), {}, 19),
    ("list_messages_by_page", "ListMessagesByPage", 4, ("Q", "PI", "PS"), {}, 3),
    ("list_message", "ListMessage", 8, (1,), {}, 3),
    ("list_message", "ListMessage", 8, ("7",), {}, 6),
    ("list_message", "ListMessage", 8, (None,), {}, 6),
    ("list_message", "ListMessage", 8, ("7", ["X-Spam"]), {}, 7),
    ("list_messages_by_page", "ListMessagesByPage", 4, (10, "PS"), {}, 0),
    ("list_messages_by_page", "ListMessagesByPage", 4, (10, 2, "PS"), {}, 1),
    ("list_messages_by_page", "ListMessagesByPage", 4, ("PI", "PS"), {}, 2),
    ("list_messages_by_page", "ListMessagesByPage", 4, (None, None), {}, 2),
    # fetching, appending, saving
    ("fetch_message", "FetchMessage", 6, (1,), {}, 2),
    ("fetch_message", "FetchMessage", 6, ("7",), {}, 5),
    ("fetch_message", "FetchMessage", 6, (None,), {}, 5),
    ("fetch_message", "FetchMessage", 6, (1, True), {}, 3),
    ("fetch_message", "FetchMessage", 6, (None, 1), {}, 0),
    ("fetch_messages", "FetchMessages", 4, ([1, 2],), {}, 0),
    ("fetch_messages", "FetchMessages", 4, (["7"],), {}, 0),
    ("fetch_messages", "FetchMessages", 4, (), {"uids": ["7"]}, 1),
    ("fetch_messages", "FetchMessages", 4, ("CONN", [1]), {}, 2),
    ("append_message", "AppendMessage", 8, ("MSG",), {}, 4),
    ("append_message", "AppendMessage", 8, ("in.eml",), {}, 6),
    ("append_message", "AppendMessage", 8, ("Archive", "MSG"), {}, 5),
    ("append_message", "AppendMessage", 8, ("Archive", "in.eml"), {}, 7),
    ("append_message", "AppendMessage", 8, ("CONN", "MSG"), {}, 0),
    ("append_message", "AppendMessage", 8, ("CONN", "in.eml"), {}, 2),
    ("append_message", "AppendMessage", 8, (None,), {}, 4),
    ("append_message", "AppendMessage", 8, (None, "MSG"), {}, 0),
    ("append_message", "AppendMessage", 8, (None, "in.eml"), {}, 2),
    ("append_messages", "AppendMessages", 4, (["MSG"],), {}, 2),
    ("append_messages", "AppendMessages", 4, ("Archive", ["MSG"]), {}, 3),
    ("append_messages", "AppendMessages", 4, ("CONN", ["MSG"]), {}, 0),
    ("save_message", "SaveMessage", 8, (1, "out.eml"), {}, 7),
    ("save_message", "SaveMessage", 8, ("7", "out.eml"), {}, 6),
    ("save_message", "SaveMessage", 8, (1, "IO"), {}, 4),
    ("save_message", "SaveMessage", 8, ("7", "IO"), {}, 5),
    ("save_message", "SaveMessage", 8, (1, None), {}, 4),
    ("save_message", "SaveMessage", 8, ("CONN", 1, "IO"), {}, 0),
    # folders and session
    ("select_folder", "SelectFolder", 4, ("INBOX",), {}, 2),
    ("select_folder", "SelectFolder", 4, ("INBOX", None), {}, 3),
    ("select_folder", "SelectFolder", 4, ("INBOX", True), {}, 3),
    ("select_folder", "SelectFolder", 4, ("CONN", "INBOX"), {}, 0),
    ("exist_folder", "ExistFolder", 4, ("INBOX",), {}, 0),
    ("exist_folder", "ExistFolder", 4, ("INBOX", []), {}, 1),
    ("exist_folder", "ExistFolder", 4, ("CONN", "INBOX"), {}, 2),
    ("exist_folder", "ExistFolder", 4, ("CONN", "INBOX", [None]), {}, 3),
    ("list_folders", "ListFolders", 10, (), {}, 3),
    ("list_folders", "ListFolders", 10, (None,), {}, 0),
    ("list_folders", "ListFolders", 10, ("INBOX",), {}, 4),
    ("list_folders", "ListFolders", 10, (True,), {}, 5),
    ("list_folders", "ListFolders", 10, ("", True, "SUBSCRIBED", "CHILDREN"), {}, 8),
    ("introduce_client", "IntroduceClient", 4, (None,), {}, 1),
    ("introduce_client", "IntroduceClient", 4, ("ID",), {}, 2),
    ("unselect_folder", "UnselectFolder", 4, (True,), {}, 3),
    ("unselect_folder", "UnselectFolder", 4, (), {}, 1),
    ("move_folder", "MoveFolder", 2, ("Parent", "Child"), {}, 0),
    ("rename_folder", "RenameFolder", 2, ("Old", "New"), {}, 1),
    ("client_capabilities", "ClientCapabilities", 2, (["MOVE"],), {}, 0),
    ("backup", "Backup", 4, ("FOLDERS", "IO", "BS"), {}, 3),
    ("backup", "Backup", 4, ("FOLDERS", "out.pst", "BS"), {}, 2),
]


def _values(email, imap, client):
    return {"CONN": client.create_connection(), "F": imap.ImapMessageFlags.flagged,
            "MSG": email.MailMessage("a@example.test", "b@example.test", "s", "b"), "IO": io.BytesIO(),
            "PS": imap.PageSettings(), "PI": email.clients.PageInfo(10), "ID": imap.ImapIdentificationInfo(),
            "FOLDERS": imap.ImapFolderInfoCollection(), "BS": imap.BackupSettings(), "MAIN": imap.ImapListFields.MAIN,
            "SUBSCRIBED": imap.ListFoldersOptions.SUBSCRIBED, "CHILDREN": imap.ListFoldersReturnOptions.CHILDREN,
            "Q": email.tools.search.MailQuery("Subject contains \"x\"")}


def _resolve(values, x):
    if isinstance(x, str) and x in values:
        return values[x]
    if isinstance(x, list):
        return [_resolve(values, y) for y in x]
    return x


@pytest.mark.parametrize("method,net,count,args,kwargs,row", FORMS)
def test_groups_route_by_order_and_converters(email, imap, log, method, net, count, args, kwargs, row):
    client = imap.ImapClient(S, 143)
    values = _values(email, imap, client)
    args = [_resolve(values, a) for a in args]
    kwargs = {k: _resolve(values, v) for k, v in kwargs.items()}
    log.throw([f"ImapClient::call_{i:03d}_{net}" for i in range(count)])
    log.delegates("ImapClient")
    with pytest.raises(RuntimeError, match="Proxy error"):
        getattr(client, method)(*args, **kwargs)
    assert log.delegates("ImapClient") == [f"call_{row:03d}_{net}"]
    del values, args, kwargs


# Calls that no overload takes: the TypeError lists one message per overload and nothing reaches .NET.
REFUSED = [
    ("delete_messages", "DeleteMessages", 32, ("57", True)),   # never the uids 5 and 7
    ("delete_messages", "DeleteMessages", 32, ("57",)),
    ("delete_messages", "DeleteMessages", 32, (1,)),
    ("delete_message", "DeleteMessage", 12, (1, True)),        # commit_now never beside a sequence number
    ("undelete_message", "UndeleteMessage", 8, ("7", True)),
    ("move_messages", "MoveMessages", 20, ("57", "Archive")),
    ("copy_messages", "CopyMessages", 11, ("57", "Archive")),
    ("fetch_messages", "FetchMessages", 4, ("57",)),
    ("add_message_flags", "AddMessageFlags", 28, ("7", "\\Seen")),   # flags are never a str
    ("add_message_flags", "AddMessageFlags", 28, (True, "F")),
    ("add_message_flags", "AddMessageFlags", 28, (1,)),
    ("list_messages", "ListMessages", 27, ("INBOX", 5)),
    ("fetch_message", "FetchMessage", 6, (1, 1)),
    ("select_folder", "SelectFolder", 4, ("INBOX", 1)),
    ("exist_folder", "ExistFolder", 4, ("INBOX", None)),
    ("exist_folder", "ExistFolder", 4, ("INBOX", ())),
    ("append_message", "AppendMessage", 8, ("PATH",)),
    ("fetch_attachment", "FetchAttachment", 2, ("7", "a.txt")),
    ("list_folders", "ListFolders", 10, ("", True, 1, "CHILDREN")),   # a plain int is no ListFoldersOptions
]


@pytest.mark.parametrize("method,net,count,args", REFUSED)
def test_calls_no_overload_takes_reach_nothing(email, imap, log, method, net, count, args):
    import pathlib
    client = imap.ImapClient(S, 143)
    values = _values(email, imap, client)
    values["PATH"] = pathlib.Path("in.eml")
    args = [_resolve(values, a) for a in args]
    log.throw([f"ImapClient::call_{i:03d}_{net}" for i in range(count)])
    log.delegates("ImapClient")
    with pytest.raises(TypeError) as info:
        getattr(client, method)(*args)
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == count
    assert log.delegates("ImapClient") == []
    del values, args, info


def test_single_methods_raise_their_own_parse_error(imap, log):
    client = imap.ImapClient(S, 143)
    log.delegates("ImapClient")
    with pytest.raises(TypeError, match="can't build 'Int32' from 'str'"):
        client.list_attachments("7")
    assert log.delegates("ImapClient") == []


def test_a_by_reference_list_is_left_alone_when_the_call_fails(imap, log):
    client = imap.ImapClient(S, 143)
    log.throw("ImapClient::call_001_ExistFolder")
    held = ["keep", "second"]
    with pytest.raises(TypeError):
        client.exist_folder("INBOX", held)  # "keep" is no ImapFolderInfo: the parse fails
    empty = []
    with pytest.raises(RuntimeError, match="Proxy error"):
        client.exist_folder("INBOX", empty)
    assert held == ["keep", "second"] and empty == []


ITEM_MISFITS = [  # client, method, positional arguments -> the TypeError, naming the keyword of the other form
    ("imap", "fetch_messages", (["1", "2"],),
     "can't build 'Int32' from 'str' (a positional iterable is taken as 'sequence_numbers'; give its items as uids=..."),
    ("imap", "copy_messages", (["1", "2"], "Archive"),
     "can't build 'Int32' from 'str' (a positional iterable is taken as 'sequence_set'; give its items as uid_set=..."),
    ("pop3", "list_messages", ([1, 2],),
     "can't build String from 'int' (a positional iterable is taken as 'unique_id_lst'; give its items as "
     "sequence_number_lst=..."),
]


@pytest.mark.parametrize("kind,method,args,words", ITEM_MISFITS)
def test_a_positional_list_whose_items_do_not_fit_names_the_other_keyword(email, imap, log, kind, method, args, words):
    make = imap.ImapClient if kind == "imap" else email.clients.pop3.Pop3Client
    c = make(S, 1, "u", "p", email.clients.SecurityOptions.NONE)
    with pytest.raises(TypeError) as raised:
        getattr(c, method)(*args)
    assert str(raised.value).startswith(words)
    raised = None
    del c
