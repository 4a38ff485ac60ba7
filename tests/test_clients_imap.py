"""The IMAP module without a server: its contents and marks, the enumerations and their widths, flag
arithmetic, sequence-set text forms, the collections, the settings classes and the command builders."""
import datetime

import pytest


@pytest.fixture(scope="module")
def imap(email):
    return email.clients.imap


@pytest.fixture
def clean(no_handle_leak):
    return None


TYPES = ["AppendMessagesResult", "BackupSettings", "BaseSearchConditions", "ESearchOptions", "FetchTimeoutException",
         "IAsyncImapClient", "IImapMonitoringState", "ImapAttachmentInfo", "ImapAttachmentInfoCollection",
         "ImapClient", "ImapFolderInfo", "ImapFolderInfoCollection", "ImapFolderInfoCollectionBase",
         "ImapIdentificationInfo", "ImapMailboxInfo", "ImapMessageFlags", "ImapMessageInfo",
         "ImapMessageInfoCollection", "ImapMessageInfoCollectionBase", "ImapMonitoringErrorEventArgs",
         "ImapMonitoringEventArgs", "ImapNamespace", "ImapPageInfo", "ImapQueryBuilder", "ImapQuota", "ImapQuotaRoot",
         "MessageThreadResult", "ModificationSequenceField", "PageSettings", "PageSettingsAsync", "RangeSeqSet",
         "RestoreSettings", "RestoreSettingsAsync", "SequenceSetBaseValue", "SequenceSetField", "SimpleSeqSet",
         "SortConditions", "ThreadSearchConditions", "XGMThreadSearchConditions"]
ENUMS = ["ImapCommandResult", "ImapKnownAuthenticationType", "ImapListFields", "ImapNamespaceType",
         "ImapSpecialFolderTypes", "ImapStatusCode", "ListFoldersOptions", "ListFoldersReturnOptions", "SortingKey"]
BUILDERS = ["ImapChangeMessageFlags", "ImapCopyMessages", "ImapDeleteMessages", "ImapFetchMessages", "ImapMoveMessages",
            "ImapUniqueIdParameterSet"]


def test_the_module_holds_its_types_enumerations_and_builders(email, imap):
    own = {k for k in vars(imap) if not k.startswith("__")}
    assert own == {"models", *TYPES, *ENUMS}
    assert {k for k in vars(imap.models) if not k.startswith("__")} == set(BUILDERS)
    interop = email._lumvic._interop
    marks = {"ImapClient": {imap.IAsyncImapClient, interop._IDisposableWrapper},
             "ImapMessageInfo": {interop._IDisposableWrapper}}
    collections = {interop._IterableWrapper, interop._IListWrapper, interop._IColWrapper}
    for name in TYPES:
        t = getattr(imap, name)
        assert t.__dict__["_orvane_clr_host"] is None and t.__dict__["_orvane_clr_castable_obj"] is None
        expected = collections if name.endswith("Collection") or name.endswith("CollectionBase") else marks.get(name)
        assert t.__dict__.get("_additional_interfaces") == expected and t.__dict__.get("_implicit_interfaces") == expected
    for name in BUILDERS:
        t = getattr(imap.models, name)
        assert t.__name__ == name and "_additional_interfaces" not in t.__dict__


def test_bases_as_the_library_has_them(email, imap):
    c = email.clients
    assert issubclass(imap.ImapClient, c.EmailClient) and issubclass(imap.ImapMessageInfo, c.MessageInfoBase)
    assert issubclass(imap.ImapPageInfo, c.PageInfo) and issubclass(imap.RangeSeqSet, imap.SequenceSetBaseValue)
    assert issubclass(imap.SortConditions, imap.BaseSearchConditions)
    assert not issubclass(imap.ImapFolderInfoCollection, imap.ImapFolderInfoCollectionBase)


ENUM_MEMBERS = {
    "ImapCommandResult": ("IntEnum", {"UNDETERMINED": 0, "SUCCESS": 1, "FAILURE": 2, "ERROR": 3, "CONTINUATION_REQUEST": 4}),
    "ImapListFields": ("IntEnum", {"ID_ONLY": 0, "MAIN": 1}),
    "ImapNamespaceType": ("IntEnum", {"PERSONAL": 0, "OTHER_USERS": 1, "SHARED": 2}),
    "ImapSpecialFolderTypes": ("IntEnum", {"NOT_SPECIFIED": 0, "ALL": 1, "ARCHIVE": 2, "DRAFTS": 3, "FLAGGED": 4,
                                           "JUNK": 5, "SENT": 6, "TRASH": 7, "IMPORTANT": 8}),
    "ListFoldersOptions": ("IntFlag", {"NONE": 0, "SUBSCRIBED": 1, "REMOTE": 2, "RECURSIVE_MATCH": 4}),
    "ListFoldersReturnOptions": ("IntFlag", {"NONE": 0, "SUBSCRIBED": 1, "CHILDREN": 2}),
    "SortingKey": ("IntFlag", {"ARRIVAL": 1, "CC": 2, "DATE": 4, "FROM": 8, "SIZE": 16, "SUBJECT": 32, "TO": 64}),
}


@pytest.mark.parametrize("name", sorted(ENUM_MEMBERS))
def test_enumerations_hold_their_members(imap, name):
    import enum
    base, members = ENUM_MEMBERS[name]
    e = getattr(imap, name)
    assert issubclass(e, getattr(enum, base)) and e.__name__ == name and e.__dict__["_orvane_clr_castable_obj"] is ...
    assert {k: int(v) for k, v in e.__members__.items()} == members


def test_the_bit_enumerations_count_up_bit_by_bit(imap):
    auth = {k: int(v) for k, v in imap.ImapKnownAuthenticationType.__members__.items()}
    assert len(auth) == 28 and auth["NONE"] == 0 and auth["SCRAM_SHA_512_PLUS"] == 1 << 25
    assert auth["IMAP_LOGIN"] == 268435456  # skips bits 26 and 27
    assert sorted(v for k, v in auth.items() if k not in ("NONE", "IMAP_LOGIN")) == [1 << i for i in range(26)]
    status = [int(v) for v in imap.ImapStatusCode.__members__.values()]
    assert status == [0] + [1 << i for i in range(17)]
    assert 0 not in [int(v) for v in imap.SortingKey]


def test_64_bit_authentication_values_cross_whole(imap, clean):
    auth = imap.ImapKnownAuthenticationType
    c = imap.ImapClient("127.0.0.1", 143)
    assert int(c.allowed_authentication) == (1 << 26) - 1 | auth.IMAP_LOGIN   # every mechanism until told
    for value in (auth.IMAP_LOGIN, auth.LOGIN | auth.PLAIN, auth.IMAP_LOGIN | auth.SCRAM_SHA_512_PLUS, auth.NONE):
        c.allowed_authentication = value
        assert c.allowed_authentication == value and type(c.allowed_authentication) is auth
    wide = auth.LOGIN | auth(1 << 40)   # a bit beyond 32 crosses whole, and comes back so
    c.allowed_authentication = wide
    assert int(c.allowed_authentication) == (1 << 40) | 1
    with pytest.raises(TypeError, match="can't build ImapKnownAuthenticationType value from 'int'"):
        c.allowed_authentication = 8
    with pytest.raises(OverflowError, match="ImapKnownAuthenticationType"):
        c.allowed_authentication = auth(1 << 63)
    assert c.allowed_authentication == wide


def test_enumeration_converters_refuse_plain_ints(imap, clean):
    s = imap.SortConditions()
    s.sort_by = imap.SortingKey.DATE | imap.SortingKey.SIZE
    assert s.sort_by == 20 and type(s.sort_by) is imap.SortingKey
    with pytest.raises(TypeError, match="can't build SortingKey value from 'int'"):
        s.sort_by = 4
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        s.use_u_id = 1
    assert s.since is None
    s.since = datetime.datetime(2026, 3, 4, 5, 6, 7)
    assert s.since == datetime.datetime(2026, 3, 4, 5, 6, 7)
    s.since = None
    assert s.since is None


# ---- flags


def test_flag_arithmetic(imap, clean):
    F = imap.ImapMessageFlags
    read_flagged = F.bitwise_or(F.is_read, F.flagged)
    assert str(read_flagged) == "\\Flagged \\Seen" and not read_flagged.is_empty() and F.empty.is_empty()
    assert F.answered == F.answered and F.answered is not F.answered      # a new value each read, equal by value
    assert read_flagged.has_flag(F.is_read) and not read_flagged.has_flag(F.deleted)
    assert F.bitwise_and(read_flagged, F.bitwise_or(F.is_read, F.draft)) == F.is_read
    with_keyword = F.bitwise_or(read_flagged, "project")
    assert str(with_keyword) == "\\Flagged \\Seen project" and with_keyword.has_flag(F.keyword("project"))
    assert F.bitwise_or("\\Deleted", F.empty) == F.deleted             # a system flag by its IMAP name
    assert F.bitwise_or(None, None).is_empty() and F.bitwise_or(a=F.draft, b=F.recent).has_flag(F.recent)
    assert [str(x) for x in with_keyword.split()] == ["\\Flagged", "\\Seen", "project"]
    assert type(with_keyword.split()).__name__ == "_ArrayWrapper_BC8E0B90"
    assert with_keyword.equals(F.bitwise_or(F.keyword("project"), read_flagged)) and not with_keyword.equals(None)
    with pytest.raises(RuntimeError, match="'two words' is no IMAP keyword"):
        F.keyword("two words")
    with pytest.raises(TypeError) as info:
        F.bitwise_or("a", "b")
    assert len(info.value.args[0]) == 3
    with pytest.raises(TypeError):
        F.answered | F.deleted   # no number protocol: combinations go through bitwise_or
    with pytest.raises(TypeError, match="type has no available constructor"):
        F()


# ---- sequence sets


SEQUENCE_SETS = [  # how a value is made -> its text
    (lambda I: I.SimpleSeqSet("5"), "5"),
    (lambda I: I.SimpleSeqSet("*"), "*"),
    (lambda I: I.SimpleSeqSet(), ""),
    (lambda I: I.RangeSeqSet("1", "9"), "1:9"),
    (lambda I: I.RangeSeqSet("4"), "4:*"),
    (lambda I: I.RangeSeqSet(I.SimpleSeqSet("2"), I.SimpleSeqSet("3")), "2:3"),
    (lambda I: I.RangeSeqSet(start_range="7", end_range="*"), "7:*"),
]


@pytest.mark.parametrize("make,text", SEQUENCE_SETS)
def test_sequence_set_text_forms(imap, clean, make, text):
    assert str(make(imap)) == text


def test_sequence_set_fields_collect_their_values(imap, clean):
    builder = imap.ImapQueryBuilder()
    field = builder.unique_id
    field.add(imap.SimpleSeqSet("5"))
    field.add(imap.RangeSeqSet("10", "12"))
    assert str(builder.unique_id) == "UID 5,10:12"
    values = field.values
    assert type(values).__name__ == "_ArrayWrapper_7E180FDA" and [type(v) for v in values] == [imap.SequenceSetBaseValue] * 2
    code, value = imap.RangeSeqSet._cast_as(values[1])
    assert code and type(value) is imap.RangeSeqSet and value.end_range.value == "12"
    with pytest.raises(TypeError, match="can't build SequenceSetBaseValue value from 'str'"):
        field.add("5")
    with pytest.raises(RuntimeError, match="'0' is no sequence-set value"):
        imap.SimpleSeqSet("0")
    with pytest.raises(TypeError) as info:
        imap.RangeSeqSet(imap.SimpleSeqSet("1"), "2")
    assert len(info.value.args[0]) == 5
    mod = builder.mod_seq
    mod.greater_or_equal_to(2 ** 40)
    assert str(mod) == f"MODSEQ {2 ** 40}" and mod.modification_sequence == 2 ** 40
    with pytest.raises(OverflowError):
        mod.greater_or_equal_to(2 ** 63)
    del values, value


def test_cast_from_converts_a_sequence_set_value(email, imap, clean):
    one = imap.SimpleSeqSet("5")
    code, value = one._cast_from(imap.SimpleSeqSet._type_of())
    assert code == 1 and str(value) == "5"
    assert tuple(one._cast_from(email.MailAddress._type_of())) == (0, None)
    with pytest.raises(TypeError, match=r"_cast_from\(\) expects a .Net Type argument, got a int object"):
        one._cast_from(5)
    assert tuple(imap.ImapQueryBuilder().mod_seq._cast_from(5)) == (0, None)   # no conversion operators
    del value


# ---- collections and settings


def test_folder_and_message_collections_are_lists(imap, clean):
    folders = imap.ImapFolderInfoCollection()
    assert len(folders) == 0 and folders.length == 0 and folders.copy() == []
    with pytest.raises(TypeError, match="can't build ImapFolderInfo value from 'str'"):
        "INBOX" in folders
    with pytest.raises(TypeError) as info:
        imap.ImapFolderInfoCollection(5)
    assert len(info.value.args[0]) == 2
    folders.add_range(x for x in [])
    messages = imap.ImapMessageInfoCollection([])
    assert len(messages) == 0 and len(messages.exceptions) == 0
    base = imap.ImapMessageInfoCollectionBase(list=())
    assert len(base) == 0
    attachments = imap.ImapAttachmentInfoCollection()
    with pytest.raises(TypeError, match="can't build ImapAttachmentInfo value from 'int'"):
        attachments.append(5)


def test_settings_keep_what_is_set(email, imap, clean):
    b = imap.BackupSettings(True, False, 3, 500)
    assert (b.execute_recursively, b.restore_connection, b.number_of_attempts_to_rrepeat, b.timeout_between_attempts) == \
        (True, False, 3, 500)
    options = email.storage.pst.BackupOptions
    assert imap.BackupSettings(options.RECURSIVE).execute_recursively is True
    assert imap.BackupSettings(options=options.NONE).execute_recursively is False
    assert imap.BackupSettings.default is not imap.BackupSettings.default
    with pytest.raises(TypeError) as info:
        imap.BackupSettings(number_of_attempts_to_rrepeat=3)
    assert len(info.value.args[0]) == 3
    r = imap.RestoreSettingsAsync()
    r.recursive = True
    r.state = "mine"
    assert r.recursive and r.state == "mine"
    with pytest.raises(TypeError, match="can't build ImapFolderInfoCollection value from 'list'"):
        r.folders = []
    r.folders = None
    assert r.folders is None
    p = imap.PageSettingsAsync()
    p.folder_name = "Archive"
    with pytest.raises(TypeError, match="unknown variant type"):
        p.state = {}
    assert p.folder_name == "Archive"
    ident = imap.ImapIdentificationInfo()
    ident.date = "2026-12-19"
    with pytest.raises(TypeError, match="can't build String from 'datetime.datetime'"):
        ident.date = datetime.datetime.now()
    assert imap.ImapIdentificationInfo.default_value.name == "Orvane.Email"
    assert imap.ImapClient.default_folder == "INBOX" and imap.ImapFolderInfo.IN_BOX == "INBOX"
    imap.ImapClient.set_default_folder("Archive")
    try:
        assert imap.ImapClient.default_folder == "Archive"
    finally:
        imap.ImapClient.set_default_folder("INBOX")
    with pytest.raises(TypeError, match="type has no available constructor"):
        imap.ImapFolderInfo()
    t = imap.FetchTimeoutException("slow")
    assert not isinstance(t, BaseException)
    del b, r, p, ident, t


def test_monitoring_arguments_carry_their_arrays(imap, clean):
    args = imap.ImapMonitoringEventArgs("INBOX", [], [])
    assert args.folder_name == "INBOX" and type(args.new_messages).__name__ == "_ArrayWrapper_9DFA7BB7"
    assert len(args.deleted_messages) == 0
    with pytest.raises(TypeError, match="can't build Array value from 'int'"):
        imap.ImapMonitoringEventArgs("INBOX", [], 5)
    assert tuple(imap.IAsyncImapClient._cast_as(None)) == (0, None)
    code, face = imap.IAsyncImapClient._cast_as(imap.ImapClient())
    assert code and type(face) is imap.IAsyncImapClient
    del face
    assert imap.IImapMonitoringState._is_assignable(5) is False


# ---- command builders


BUILDER_CALLS = [  # builder, method, arguments, keywords, the number of messages when no overload takes them
    ("ImapChangeMessageFlags", "set_messages", (1, 10), {}, None),
    ("ImapChangeMessageFlags", "set_messages", ("1", "10"), {}, None),
    ("ImapChangeMessageFlags", "set_messages", ([1, 2],), {}, None),
    ("ImapChangeMessageFlags", "set_messages", (), {"unique_ids": ["5"]}, None),
    ("ImapChangeMessageFlags", "set_messages", (1, "10"), {}, 5),
    ("ImapChangeMessageFlags", "set_message", (True,), {}, 2),
    ("ImapChangeMessageFlags", "set_flags", (None,), {}, None),
    ("ImapFetchMessages", "set_messages", (1, 10), {}, 3),
    ("ImapMoveMessages", "set_folder", (), {"folder_name": "Archive"}, None),
    ("ImapCopyMessages", "set_folder", (), {"folder": "Archive"}, None),
    ("ImapDeleteMessages", "set_commit_now", (True,), {}, None),
    ("ImapUniqueIdParameterSet", "set_messages", ("1", "9"), {}, None),
]


@pytest.mark.parametrize("name,method,args,kwargs,refused", BUILDER_CALLS)
def test_builders_chain_and_refuse_what_no_form_takes(imap, clean, name, method, args, kwargs, refused):
    builder_type = getattr(imap.models, name)
    b = builder_type.create()
    if refused:
        with pytest.raises(TypeError) as info:
            getattr(b, method)(*args, **kwargs)
        assert len(info.value.args[0]) == refused
        del info
    else:
        nxt = getattr(b, method)(*args, **kwargs)
        assert type(nxt) is builder_type and nxt is not b
        del nxt
    with pytest.raises(TypeError, match="type has no available constructor"):
        builder_type()
    assert tuple(b._cast_from(5)) == (0, None)


def test_single_builder_setters_raise_their_own_error(imap, clean):
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        imap.models.ImapUniqueIdParameterSet.create().set_message(5)
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        imap.models.ImapDeleteMessages.create().set_commit_now(1)


BUILDER_TEXTS = [  # steps on a new builder -> the command it stands for
    ("ImapChangeMessageFlags", [("set_messages", (1, 10)), ("set_flags", ("FLAGGED",))], "STORE 1:10 FLAGS (\\Flagged)"),
    ("ImapChangeMessageFlags", [("set_message", ("7",)), ("set_modification_sequence", (5,)), ("set_flags", ("EMPTY",))],
     "UID STORE 7 (UNCHANGEDSINCE 5) FLAGS ()"),
    ("ImapCopyMessages", [("set_messages", ([1, 3, 5],)), ("set_folder", ("Archive",))], "COPY 1,3,5 Archive"),
    ("ImapCopyMessages", [("set_messages", ([1],)), ("set_messages", ("4", "9"))], "UID COPY 4:9 "),  # the later choice wins
    ("ImapDeleteMessages", [("set_messages", ("4", "9")), ("set_commit_now", (True,))],
     "UID STORE 4:9 +FLAGS (\\Deleted); UID EXPUNGE 4:9"),
    ("ImapDeleteMessages", [("set_message", (2,))], "STORE 2 +FLAGS (\\Deleted)"),
    ("ImapFetchMessages", [("set_messages", ([2, 3],))], "FETCH 2,3 BODY.PEEK[]"),
    ("ImapMoveMessages", [("set_message", ("12",)), ("set_folder", ("Trash",)), ("set_commit_deletions", (True,))],
     "UID MOVE 12 Trash"),
    ("ImapUniqueIdParameterSet", [("set_messages", ("1", "9"))], "UID 1:9"),
]


@pytest.mark.parametrize("name,steps,text", BUILDER_TEXTS)
def test_builders_keep_their_steps(imap, clean, name, steps, text):
    flags = {"FLAGGED": imap.ImapMessageFlags.flagged, "EMPTY": imap.ImapMessageFlags.empty}
    b = getattr(imap.models, name).create()
    for method, args in steps:
        b = getattr(b, method)(*[flags.get(a, a) if isinstance(a, str) else a for a in args])
    assert str(b) == text
    del b, flags


@pytest.mark.parametrize("step,message", [(("set_messages", (5, 2)), "The range 5:2 ends before it starts"),
                                          (("set_message", (0,)), "0 is no sequence number"),
                                          (("set_message", ("x",)), "'x' is not a unique id")])
def test_builders_refuse_what_names_no_message(imap, clean, step, message):
    with pytest.raises(RuntimeError, match=message):
        getattr(imap.models.ImapMoveMessages.create(), step[0])(*step[1])


def test_the_query_builder_is_a_mail_query_builder(email, imap, clean):
    S = email.tools.search
    b = imap.ImapQueryBuilder("utf-8")
    assert isinstance(b, S.MailQueryBuilder) and isinstance(b.unique_id, S.QueryField)
    assert isinstance(imap.ESearchOptions.min, S.QueryField)
    assert imap.ESearchOptions.max is not imap.ESearchOptions.max and imap.ESearchOptions.max == imap.ESearchOptions.max
    b.e_search_parameters = imap.ESearchOptions.min
    assert b.e_search_parameters == imap.ESearchOptions.min
    b.e_search_parameters = None
    assert b.e_search_parameters is None
    with pytest.raises(TypeError, match="can't build ESearchOptions value from 'int'"):
        b.e_search_parameters = 1
    b.subject.contains("invoice")
    b.has_no_flags(imap.ImapMessageFlags.bitwise_or(imap.ImapMessageFlags.is_read, "done"))
    assert str(b.get_query()) == 'Subject contains "invoice" & ImapFlags !contains "\\\\Seen done"'
    assert str(imap.ESearchOptions.max.create_query(owner=b)) == 'ESearch = "MAX"'
    with pytest.raises(TypeError, match="can't build ImapMessageFlags value from 'str'"):
        b.has_flags("\\Seen")
    with pytest.raises(TypeError) as info:
        imap.ImapQueryBuilder(5)
    assert len(info.value.args[0]) == 2
    del b
