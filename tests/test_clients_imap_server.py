"""The IMAP client against a real dovecot on loopback: folders, appended messages found, fetched back
unchanged, flagged, copied, moved and expunged, by sequence number and by unique id; what the server
holds afterwards is read apart from the client (its maildir, or a second session of the standard
library's IMAP client). One server for the module, stopped when the module ends."""
import datetime
import email
import email.policy
import email.utils
import imaplib
import io
import os
import re
import sys
import textwrap

import pytest

from bounded_child import GiB, run_bounded
from mail_servers import PASSWORD, USER

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/lib/dovecot/imap") or not os.path.exists("/usr/sbin/dovecot"),
                                reason="the mail servers are installed by tools/ensure-deps.sh")


@pytest.fixture(scope="module")
def imap(email):
    return email.clients.imap


@pytest.fixture
def box(server):
    server.clear()
    return server


def connect(email, server, password=PASSWORD, security="NONE", port=None):
    c = email.clients.imap.ImapClient("127.0.0.1", port or server.imap_port, USER, password,
                                      getattr(email.clients.SecurityOptions, security))
    c.timeout = 10000
    return c


def message(email, subject, body="Body line one\nBody line two \u2713"):
    return email.MailMessage("Ann Sender <ann@example.test>", "bob@example.test", subject, body)


def second_session_uids(server, folder="INBOX"):
    c = server.session()
    try:
        c.select(f'"{folder}"', readonly=True)
        _, data = c.uid("SEARCH", None, "ALL")
        return [int(x) for x in data[0].split()]
    finally:
        c.logout()


# ---- folders


def test_folders_are_created_listed_renamed_moved_and_deleted(email, box, no_handle_leak):
    with connect(email, box) as c:
        c.create_folder("Archive")
        c.create_folder("Projects")
        c.create_folder("Projects/2026")
        names = [f.name for f in c.list_folders()]
        assert names[0] == "INBOX" and {"Archive", "Projects", "Projects/2026", "Sent", "Trash"} <= set(names)
        assert [f.name for f in c.list_folders("Projects")] == ["Projects/2026"]
        full = {f.name: f for f in c.list_folders(True)}
        assert full["Archive"].total_message_count == 0 and full["Archive"].selectable
        assert full["Projects"].has_children and full["Sent"].folder_type == email.clients.imap.ImapSpecialFolderTypes.SENT
        c.rename_folder("Archive", "Old")
        c.move_folder("Old", "Projects")          # the new parent comes first
        c.delete_folder("Old/Projects/2026")
        names = {f.name for f in c.list_folders()}
        assert {"Old", "Old/Projects"} <= names and not {"Archive", "Projects", "Old/Projects/2026"} & names
        del full
    assert {"Old", "Old/Projects"} <= box.folders() and not {"Archive", "Old/Projects/2026"} & box.folders()
    s = box.session()
    try:
        listed = b" ".join(s.list()[1])
    finally:
        s.logout()
    assert b"Old/Projects" in listed and b"Archive" not in listed


def test_the_mailbox_is_listed_as_its_tree_from_one_listing(email, imap, box, no_handle_leak):
    s = box.session()
    try:
        for name in ("b", "a/x/y", "b/c", "INBOX/kid"):     # a/x is no folder, only a level above a/x/y
            s.create(name)
        s.subscribe("a/x/y")
        _, raw = s.list('""', "*")
    finally:
        s.logout()
    served = {line.rsplit(b' "/" ', 1)[1].decode(): line for line in raw}
    LO, LR = imap.ListFoldersOptions, imap.ListFoldersReturnOptions
    with connect(email, box) as c:
        listed = c.list_folders()
        names = [f.name for f in listed]
        # INBOX first, then every folder the server lists once, each after the folder above it
        assert names[0] == "INBOX" and sorted(names) == sorted(served)
        assert all(names.index(n.rpartition("/")[0]) < names.index(n) for n in names if "/" in n)
        shown = {f.name: (f.selectable, f.has_children, f.non_existent) for f in listed}
        assert shown["a/x"] == (False, True, True) and shown["b/c"] == (True, False, False)
        assert [b"\\HasChildren" in served[n] for n in ("a", "b", "a/x/y")] == [True, True, False]
        # the counts of every folder that can be selected, none asked of a level that is none
        full = {f.name: f for f in c.list_folders(True)}
        assert full["b/c"].uid_next == 1 and full["b/c"].validity_id > 0 and full["a/x"].validity_id == 0
        assert [f.name for f in c.list_folders("a")] == ["a/x"] and [f.name for f in c.list_folders("a/x", True)] == \
            ["a/x/y"]
        # a subscribed folder is listed whether or not the folders above it are
        subscribed = c.list_folders("", False, LO.SUBSCRIBED, LR.NONE)
        assert sorted(f.name for f in subscribed) == ["Sent", "a/x/y"]
        del listed, full, subscribed


def test_exist_folder_puts_the_folder_information_into_the_list(email, imap, box, no_handle_leak):
    with connect(email, box) as c:
        c.create_folder("Archive")
        assert c.exist_folder("Archive") is True and c.exist_folder("Nowhere") is False
        empty, held, two = [], [None], [None, "second"]
        assert c.exist_folder("Archive", empty) is True
        assert isinstance(empty[0], imap.ImapFolderInfo) and empty[0].name == "Archive"
        assert c.exist_folder("INBOX", held) is True and held[0].name == "INBOX"
        assert c.exist_folder("Archive", two) is True and two[0].name == "Archive" and two[1] == "second"
        info = [empty[0]]
        assert c.exist_folder("INBOX", info) is True and info[0].name == "INBOX"   # an item is replaced
        missing = []
        assert c.exist_folder("Nowhere", missing) is False and missing == [None]
        assert c.exist_folder(c.create_connection(), "Archive", [None]) is True
        assert c.exist_folder("Archive", []) is True   # a list no one else holds lives through the call
        counts = [sys.getrefcount(x) for x in (empty, held, two)]
        for x in (empty, held, two):
            c.exist_folder("INBOX", x)
        del x
        assert [sys.getrefcount(x) for x in (empty, held, two)] == counts
        del empty, held, two, info


def test_a_refused_command_is_an_error_with_the_servers_words(email, box, no_handle_leak):
    with connect(email, box) as c:
        c.create_folder("Archive")
        with pytest.raises(RuntimeError, match=r"ImapException\): CREATE failed: the folder 'Archive' already exists"):
            c.create_folder("Archive")
        c.create_folder("Other")
        with pytest.raises(RuntimeError, match=r"ImapException\): RENAME failed: NO Target mailbox already exists"):
            c.rename_folder("Archive", "Other")
        with pytest.raises(RuntimeError, match="there is no folder 'Nowhere'"):
            c.select_folder("Nowhere")
        c.select_folder("INBOX")  # a failed selection leaves none selected
        with pytest.raises(RuntimeError, match="There is no message 3 in INBOX, which holds 0"):
            c.fetch_message(3)
        with pytest.raises(RuntimeError, match="no message with the unique id 77"):
            c.fetch_message("77")
        with pytest.raises(RuntimeError, match=r"NotSupportedException.*GETQUOTA \(the QUOTA extension\) is not supported"):
            c.get_quota("INBOX")
        for name in ("INBOX", "inbox"):
            with pytest.raises(RuntimeError, match=re.escape(
                    f"(Orvane.Email.ImapException): DELETE failed: the folder '{name}' is the INBOX, which IMAP does not delete")):
                c.delete_folder(name)
        c.noop()  # the session survives a refusal


def test_wrong_credentials_are_refused_and_said_so(email, box, no_handle_leak):
    with connect(email, box, password="wrong") as c:
        assert c.validate_credentials() is False
        with pytest.raises(RuntimeError, match="Authentication failed"):
            c.list_folders()
    with connect(email, box) as c:
        assert c.validate_credentials() is True


# ---- messages


def test_an_appended_message_is_fetched_back_unchanged(email, imap, box, tmp_path, no_handle_leak):
    m = message(email, "Quarterly figures \u00e9t\u00e9")
    payload = bytes(range(256)) * 8
    m.attachments.append(email.Attachment(io.BytesIO(payload), "figures.bin"))
    with connect(email, box) as c:
        uid = c.append_message(m)
        assert uid == str(second_session_uids(box)[0])
        stored = email_parse(box.raw("INBOX", "Quarterly figures \u00e9t\u00e9"))
        [part] = list(stored.iter_attachments())
        assert part.get_filename() == "figures.bin" and part.get_content() == payload
        for key in (uid, 1):
            got = c.fetch_message(key)
            assert got.subject == "Quarterly figures \u00e9t\u00e9"
            assert got.body.replace("\r\n", "\n").rstrip("\n") == "Body line one\nBody line two \u2713"
            assert [a.name for a in got.attachments] == ["figures.bin"]
            del got
        assert len(c.fetch_message(1, True).attachments) == 0
        fetched = c.fetch_messages([1])
        assert len(fetched) == 1 and fetched[0].subject == "Quarterly figures \u00e9t\u00e9"
        attachment = c.fetch_attachment(1, "figures.bin")
        assert attachment.name == "figures.bin" and bytes(attachment.content_stream.read()) == payload
        with pytest.raises(RuntimeError, match="no attachment named 'other.bin'"):
            c.fetch_attachment(1, "other.bin")
        out = io.BytesIO()
        c.save_message(uid, out)
        c.save_message(1, str(tmp_path / "saved.eml"))
        assert email_parse(out.getvalue())["Subject"] == "Quarterly figures \u00e9t\u00e9"
        assert (tmp_path / "saved.eml").read_bytes() == out.getvalue()
        [info] = list(c.list_attachments(1))
        assert (info.name, info.media_type) == ("figures.bin", "application/octet-stream") and info.size > 0
        del fetched, info, out, attachment
    del m


def email_parse(raw):
    return email.message_from_bytes(raw, policy=email.policy.default)


def test_listing_reports_what_the_folder_holds(email, imap, box, no_handle_leak):
    with connect(email, box) as c:
        c.create_folder("Archive")
        for i in range(3):
            c.append_message(message(email, f"note {i}"))
        c.append_message("Archive", message(email, "filed"))
        infos = c.list_messages()
        assert [(i.sequence_number, i.subject) for i in infos] == [(1, "note 0"), (2, "note 1"), (3, "note 2")]
        first = infos[0]
        assert isinstance(first, email.clients.MessageInfoBase) and first.parent_folder == "INBOX"
        assert first.from_address.address == "ann@example.test" and first.size > 0
        assert first.unique_id == str(second_session_uids(box)[0]) and first.modification_sequence > 0
        assert [i.subject for i in c.list_messages(max_number_of_messages=2)] == ["note 0", "note 1"]
        assert [i.subject for i in c.list_messages("Archive")] == ["filed"]
        assert sorted(i.subject for i in c.list_messages(True)) == ["note 0", "note 1", "note 2"]
        assert [i.subject for i in c.list_messages("INBOX", [first.unique_id])] == ["note 0"]
        assert [i.subject for i in c.list_messages("INBOX", sequence_number_lst=[3])] == ["note 2"]
        ids = c.list_messages("INBOX", imap.ImapListFields.ID_ONLY, 10)
        assert [i.subject for i in ids] == [None, None, None] and ids[2].sequence_number == 3
        assert c.list_message(2).subject == "note 1" and c.list_message(first.unique_id).subject == "note 0"
        # the selection stays where it was while another folder is listed
        assert c.current_folder.name == "INBOX"
        del infos, first, ids


def test_pages_follow_one_another(email, imap, box, no_handle_leak):
    with connect(email, box) as c:
        for i in range(5):
            c.append_message(message(email, f"page item {i}"))
        settings = imap.PageSettings()
        settings.ascending_sorting = True
        page = c.list_messages_by_page(2, settings)
        assert isinstance(page, email.clients.PageInfo) and page.total_count == 5 and not page.last_page
        assert [i.subject for i in page.items] == ["page item 0", "page item 1"]
        seen = [i.subject for i in page.items]
        nxt = page.next_page
        while nxt is not None:
            assert type(nxt) is email.clients.PageInfo
            page = c.list_messages_by_page(nxt, settings)
            seen += [i.subject for i in page.items]
            nxt = page.next_page
        assert seen == [f"page item {i}" for i in range(5)] and page.last_page
        third = c.list_messages_by_page(2, 2, settings)
        assert [i.subject for i in third.items] == ["page item 4"]
        del page, nxt, third, settings


FLAG_FORMS = [  # how the message is named -> the flag letters the maildir then holds
    ("sequence", lambda c, uids: ((1,), {})),
    ("unique id", lambda c, uids: ((uids[0],), {})),
    ("sequence range", lambda c, uids: ((1, 2), {})),
    ("uid range", lambda c, uids: ((uids[0], uids[1]), {})),
    ("uid set", lambda c, uids: ((uids[:2],), {})),
    ("sequence set", lambda c, uids: ((), {"sequence_set": [1, 2]})),
    ("message infos", lambda c, uids: ((), {"message_info_set": list(c.list_messages())[:2]})),
]


@pytest.mark.parametrize("form,name", FLAG_FORMS)
def test_flags_are_stored_on_the_messages_named(email, imap, box, no_handle_leak, form, name):
    F = imap.ImapMessageFlags
    with connect(email, box) as c:
        for s in ("one", "two", "three"):
            c.append_message(message(email, s))
        uids = [str(u) for u in second_session_uids(box)]
        args, kwargs = name(c, uids)
        named = {"one", "two"} if "range" in form or "set" in form or "infos" in form else {"one"}
        flags = F.bitwise_or(F.bitwise_or(F.flagged, F.is_read), "project")
        if kwargs:
            c.add_message_flags(**kwargs, flags=flags)
        else:
            c.add_message_flags(*args, flags)
        held = box.messages()
        assert {s for s, f in held.items() if f == {"\\Flagged", "\\Seen", "project"}} == named
        assert held["three"] == set()
        if kwargs:
            c.remove_message_flags(**kwargs, flags=F.is_read)
        else:
            c.remove_message_flags(*args, F.is_read)
        assert {s for s, f in box.messages().items() if f == {"\\Flagged", "project"}} == named
        infos = {i.subject: i for i in c.list_messages()}
        for s in named:
            assert infos[s].flagged and not infos[s].is_read and infos[s].contains_keyword("project")
            assert infos[s].flags.has_flag(F.bitwise_or(F.flagged, "project")) and not infos[s].flags.has_flag(F.is_read)
        del infos, args, kwargs, flags


def test_change_replaces_the_flags_and_a_stale_modification_sequence_is_refused(email, imap, box, no_handle_leak):
    F = imap.ImapMessageFlags
    with connect(email, box) as c:
        uid = c.append_message(message(email, "one"))
        c.add_message_flags(uid, F.bitwise_or(F.flagged, F.answered))
        c.change_message_flags(uid, F.draft)
        assert box.messages()["one"] == {"\\Draft"}
        before = c.list_message(uid).modification_sequence
        c.add_message_flags(uid, F.is_read)
        with pytest.raises(RuntimeError, match="UNCHANGEDSINCE"):
            c.add_message_flags(uid, F.flagged, before)
        assert box.messages()["one"] == {"\\Draft", "\\Seen"}
        c.add_message_flags(uid, F.flagged, c.list_message(uid).modification_sequence)
        assert box.messages()["one"] == {"\\Draft", "\\Seen", "\\Flagged"}


def test_copies_and_moves_land_in_the_other_folder(email, box, no_handle_leak):
    with connect(email, box) as c:
        c.create_folder("Archive")
        for s in ("one", "two", "three", "four"):
            c.append_message(message(email, s))
        uids = [str(u) for u in second_session_uids(box)]
        copied = c.copy_message(uids[0], "Archive")
        assert copied == str(second_session_uids(box, "Archive")[0])
        c.copy_messages(2, 3, "Archive")
        assert set(box.messages("Archive")) == {"one", "two", "three"} and len(box.messages()) == 4
        moved = c.move_message(4, "Archive")
        assert moved in [str(u) for u in second_session_uids(box, "Archive")]
        c.move_messages(uid_set=uids[:2], folder_name="Archive")
        assert set(box.messages()) == {"three"}
        assert set(box.messages("Archive")) == {"one", "two", "three", "four"}
        assert len(second_session_uids(box, "Archive")) == 6


def test_deletions_wait_for_their_commit(email, imap, box, no_handle_leak):
    with connect(email, box) as c:
        for s in ("one", "two", "three", "four", "five"):
            c.append_message(message(email, s))
        uids = [str(u) for u in second_session_uids(box)]
        c.delete_message(1)
        c.delete_message(uids[1])
        assert box.messages()["one"] == {"\\Deleted"} and len(box.messages()) == 5
        c.undelete_message(1)
        assert box.messages()["one"] == set()
        c.commit_deletes(uids[1])                 # a lone str is one unique id, never "1" and "2"...
        assert set(box.messages()) == {"one", "three", "four", "five"}
        c.delete_messages([uids[2]], True)        # ...and a list by position is the set to delete
        assert set(box.messages()) == {"one", "four", "five"}
        c.delete_messages(uids[3], uids[4], False)
        c.delete_message(1)
        c.commit_deletes(uid_set=[uids[3]])       # UID EXPUNGE: only the message named goes
        assert set(box.messages()) == {"one", "five"}
        c.commit_deletes()
        assert set(box.messages()) == set()
    assert second_session_uids(box) == []


def test_select_folder_takes_a_read_only_wish_or_none(email, imap, box, no_handle_leak):
    with connect(email, box) as c:
        c.append_message(message(email, "one"))
        c.select_folder("INBOX", True)
        assert c.current_folder.read_only is True
        with pytest.raises(RuntimeError, match="not currently open in read-write mode"):
            c.add_message_flags(1, imap.ImapMessageFlags.flagged)
        c.select_folder("INBOX", None)            # no wish: the client's own setting, read-write
        assert c.current_folder.read_only is False
        c.add_message_flags(1, imap.ImapMessageFlags.flagged)
        c.read_only = True
        c.select_folder("INBOX", None)
        assert c.current_folder.read_only is True
        c.select_folder("INBOX", False)           # a False wish wins over the setting
        assert c.current_folder.read_only is False
        c.unselect_folder()
        assert c.current_folder is None
    assert box.messages()["one"] == {"\\Flagged"}


def test_threads_and_sorting_come_from_the_server(email, imap, box, no_handle_leak):
    with connect(email, box) as c:
        for s, size in (("b topic", 300), ("a topic", 10), ("c topic", 50)):
            c.append_message(message(email, s, "x" * size))
        conditions = imap.SortConditions()
        conditions.sort_by = imap.SortingKey.SUBJECT
        assert [r.sequence_number for r in c.sort_message_threads(conditions)] == [2, 1, 3]
        conditions.sort_by = imap.SortingKey.ARRIVAL
        conditions.reverse_by = imap.SortingKey.SIZE
        threads = c.get_message_threads(imap.ThreadSearchConditions())
        assert sorted(t.sequence_number for t in threads) == [1, 2, 3]
        with pytest.raises(RuntimeError, match="Threads by conversation id"):
            c.get_message_threads(imap.XGMThreadSearchConditions())
        del conditions, threads


def test_what_the_server_tells_of_itself(email, imap, box, no_handle_leak):
    with connect(email, box) as c:
        c.noop()
        assert c.uid_plus_supported and c.move_supported and c.condstore_supported and not c.quota_supported
        assert "REFERENCES" in list(c.thread_algorithms) and c.delimiter == "/"
        assert c.mailbox_info.sent_messages.name == "Sent" and c.mailbox_info.trash.name == "Trash"
        assert c.mailbox_info.junk_messages is None
        [personal] = list(c.get_namespaces())
        assert personal.namespace_type == imap.ImapNamespaceType.PERSONAL and personal.hierarchy_delimiter == "/"
        mine = imap.ImapIdentificationInfo()
        mine.name = "orvane-test"
        theirs = c.introduce_client(mine)
        assert theirs.name == "Dovecot" and c.server_identification_info.name == "Dovecot"
        assert list(c.client_capabilities(["MOVE", "X-NOTHING", "UIDPLUS"])) == ["MOVE", "UIDPLUS"]
        auth = imap.ImapKnownAuthenticationType
        assert c.supported_authentication & auth.PLAIN and c.supported_authentication & auth.IMAP_LOGIN
        del personal, mine, theirs


@pytest.mark.parametrize("allowed,works", [("IMAP_LOGIN", True), ("LOGIN|PLAIN", True), ("CRAM_MD5", False)])
def test_the_allowed_mechanisms_are_the_only_ones_tried(email, imap, box, no_handle_leak, allowed, works):
    auth = imap.ImapKnownAuthenticationType
    value = auth(0)
    for name in allowed.split("|"):
        value |= getattr(auth, name)
    with connect(email, box) as c:
        c.allowed_authentication = value
        assert int(c.allowed_authentication) == int(value)
        if works:
            c.noop()
        else:
            with pytest.raises(RuntimeError, match="no authentication mechanism that the client allows"):
                c.noop()


@pytest.mark.parametrize("security,which", [("SSL_EXPLICIT", "imap_port"), ("SSL_IMPLICIT", "imaps_port")])
def test_tls_by_starttls_and_from_the_first_byte(email, box, dotnet, no_handle_leak, security, which):
    dotnet.trust_certificate(box.cert)
    try:
        with connect(email, box, security=security, port=getattr(box, which)) as c:
            c.append_message(message(email, f"over {security}"))
        assert set(box.messages()) == {f"over {security}"}
        assert "TLS" in box.log()
    finally:
        dotnet.trust_certificate(None)


def test_an_untrusted_certificate_is_refused(email, box, no_handle_leak):
    with connect(email, box, security="SSL_IMPLICIT", port=box.imaps_port) as c:
        with pytest.raises(RuntimeError, match="Connecting to 127.0.0.1"):
            c.noop()


# ---- queries


QUERIES = [  # conditions on a new query builder -> the subjects listed, in order
    (lambda b, I: b.subject.contains("invoice"), ["invoice March", "invoice April"]),
    (lambda b, I: b.has_flags(I.ImapMessageFlags.flagged), ["meeting notes"]),
    (lambda b, I: (b.has_no_flags(I.ImapMessageFlags.flagged), b.body.contains("soon")), ["invoice April"]),
    (lambda b, I: b.either(b.subject.contains("March"), b.subject.contains("notes")), ["invoice March", "meeting notes"]),
    (lambda b, I: b.has_flags(I.ImapMessageFlags.keyword("urgent")), ["invoice April"]),
    (lambda b, I: b.message_size.greater(10 ** 6), []),
    (lambda b, I: b.has_header("X-Project", "apollo"), ["meeting notes"]),
    (lambda b, I: (b.from_address.contains("ann@example.test"), b.subject.not_contains("April")),
     ["invoice March", "meeting notes"]),
    (lambda b, I: b.internal_date.since(datetime.datetime.now() - datetime.timedelta(days=1)),
     ["invoice March", "meeting notes", "invoice April"]),
    (lambda b, I: b.internal_date.before(datetime.datetime(2000, 1, 1)), []),
    (lambda b, I: (b.subject.contains("invoice"), b.subject.order_by(False)), ["invoice March", "invoice April"]),
    (lambda b, I: (b.subject.contains("e"), b.subject.order_by(True)), ["invoice April", "invoice March", "meeting notes"]),
    (lambda b, I: (b.subject.contains("invoice"), I.ESearchOptions.max.create_query(b)), ["invoice April"]),
]


NOTES = (b"From: Ann Sender <ann@example.test>\r\nTo: bob@example.test\r\nSubject: meeting notes\r\n"
         b"X-Project: apollo\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nagenda\r\n")


@pytest.fixture
def filed(email, imap, box, tmp_path):
    with connect(email, box) as c:
        c.append_message(message(email, "invoice March", "pay"))
        (tmp_path / "notes.eml").write_bytes(NOTES)
        c.append_message(str(tmp_path / "notes.eml"))   # a message file goes as it stands
        c.append_message(message(email, "invoice April", "pay soon"))
        c.add_message_flags(2, imap.ImapMessageFlags.flagged)
        c.add_message_flags(3, imap.ImapMessageFlags.keyword("urgent"))
    assert box.raw("INBOX", "meeting notes") == NOTES.replace(b"\r\n", b"\n")   # maildir keeps bare LF
    return box


@pytest.mark.parametrize("conditions,subjects", QUERIES)
def test_queries_find_what_the_server_holds(email, imap, filed, no_handle_leak, conditions, subjects):
    b = imap.ImapQueryBuilder()
    conditions(b, imap)
    query = b.get_query()
    with connect(email, filed) as c:
        assert [i.subject for i in c.list_messages(query)] == subjects
        del query, b


# Each comparison of a text field: what IMAP searches (substrings, without regard to case, whether the case
# is to be ignored or not) against imaplib's SEARCH, and what it has no search for, refused by name.
TEXT_SEARCHED = {  # comparison -> its arguments, the imaplib search keys (the field's key and the value follow)
    "contains": (("Invoice",), ()),
    "not_contains": (("Invoice",), ("NOT",)),
}
TEXT_REFUSED = {"equals": ("invoice March",), "not_equals": ("invoice March",), "empty": (), "not_empty": ()}
TEXT_KEYS = {"from_address": "FROM"}   # the others are named as their field


def text_fields(email, imap):
    """The text fields of the query builder, as the model has them."""
    b = imap.ImapQueryBuilder()
    return sorted(n for n in dir(b) if not n.startswith("_")
                  and isinstance(getattr(b, n), email.tools.search.StringComparisonField))


def test_every_comparison_of_a_text_field_is_searched_or_refused(email, imap, filed, no_handle_leak):
    comparisons = {n for n in dir(email.tools.search.StringComparisonField) if not n.startswith("_")}
    assert comparisons - {"get_type", "order_by"} == set(TEXT_SEARCHED) | set(TEXT_REFUSED)
    other = filed.session()
    other.select("INBOX", readonly=True)
    with connect(email, filed) as c:
        for field in text_fields(email, imap):
            key = TEXT_KEYS.get(field, field.upper())
            for comparison, (args, keys) in TEXT_SEARCHED.items():
                uids = other.uid("SEARCH", *keys, key, f'"{args[0]}"')[1][0].split()
                for ignore_case in ([], [True], [False]):
                    b = imap.ImapQueryBuilder()
                    getattr(getattr(b, field), comparison)(*args, *ignore_case)
                    listed = [int(i.unique_id) for i in c.list_messages(b.get_query())]
                    assert listed == sorted(int(u) for u in uids), (field, comparison, ignore_case)
            for comparison, args in TEXT_REFUSED.items():
                for ignore_case in ([], [True]) if args else ([],):
                    b = imap.ImapQueryBuilder()
                    getattr(getattr(b, field), comparison)(*args, *ignore_case)
                    with pytest.raises(RuntimeError, match=r"NotSupportedException\): A search on \w+ \S+ is not supported "
                                                           r"by the IMAP client"):
                        c.list_messages(b.get_query())
    other.logout()
    del b


def test_queries_by_unique_id_modification_sequence_folder_and_page(email, imap, filed, no_handle_leak):
    uids = [str(u) for u in second_session_uids(filed)]
    with connect(email, filed) as c:
        b = imap.ImapQueryBuilder()
        b.unique_id.add(imap.SimpleSeqSet(uids[0]))
        b.unique_id.add(imap.RangeSeqSet(uids[2]))
        b.unique_id.create_query()
        assert [i.subject for i in c.list_messages(b.get_query())] == ["invoice March", "invoice April"]
        latest = max(i.modification_sequence for i in c.list_messages())
        c.add_message_flags(1, imap.ImapMessageFlags.answered)
        b = imap.ImapQueryBuilder()
        b.mod_seq.greater_or_equal_to(latest + 1)
        b.mod_seq.create_query()
        assert [i.subject for i in c.list_messages(b.get_query())] == ["invoice March"]
        b = imap.ImapQueryBuilder()
        b.subject.contains("invoice")
        query = b.get_query()
        assert [i.subject for i in c.list_messages(query, 1)] == ["invoice March"]
        c.create_folder("Archive")
        c.copy_messages([1, 2, 3], "Archive")
        assert [i.subject for i in c.list_messages("Archive", query, 10)] == ["invoice March", "invoice April"]
        page = c.list_messages_by_page(query, email.clients.PageInfo(1), imap.PageSettings())
        assert page.total_count == 2 and not page.last_page and [i.subject for i in page.items] == ["invoice April"]
        with pytest.raises(RuntimeError, match=r"A raw search string \(CustomSearch\) is not supported"):
            b2 = imap.ImapQueryBuilder()
            b2.custom_search("SUBJECT anything")
            c.list_messages(b2.get_query())
        del b, b2, query, page


@pytest.fixture
def dated(box):
    """Five messages sent and received on 3 to 7 January 2025, put there by imaplib."""
    other = box.session()
    try:
        for day in range(3, 8):
            noon = datetime.datetime(2025, 1, day, 12, 0, tzinfo=datetime.timezone.utc)
            raw = (f"From: a@example.test\r\nSubject: day {day}\r\nDate: {email.utils.format_datetime(noon)}\r\n"
                   "\r\nx\r\n").encode()
            other.append("INBOX", None, imaplib.Time2Internaldate(noon), raw)
    finally:
        other.logout()
    return box


DATE_CONDITIONS = [  # the builder's condition on 5 January -> what imaplib asks for the same messages
    ("since", "SINCE 05-Jan-2025"),
    ("greater", "SINCE 06-Jan-2025"),
    ("before", "BEFORE 05-Jan-2025"),
    ("before_or_equal", "BEFORE 06-Jan-2025"),
    ("on", "ON 05-Jan-2025"),
    ("not_on", "NOT ON 05-Jan-2025"),
]


@pytest.mark.parametrize("field", ["internal_date", "sent_date"])
@pytest.mark.parametrize("method,criteria", DATE_CONDITIONS)
def test_date_conditions_find_what_imaplib_finds(email, imap, dated, no_handle_leak, field, method, criteria):
    other = dated.session()
    try:
        other.select("INBOX", readonly=True)
        if field == "sent_date":
            criteria = criteria.replace("SINCE", "SENTSINCE").replace("BEFORE", "SENTBEFORE").replace("ON", "SENTON")
        expected = [int(n) for n in other.search(None, criteria)[1][0].split()]
    finally:
        other.logout()
    b = imap.ImapQueryBuilder()
    getattr(getattr(b, field), method)(datetime.datetime(2025, 1, 5))
    query = b.get_query()
    with connect(email, dated) as c:
        assert [i.sequence_number for i in c.list_messages(query)] == expected
    del query, b

QUERY_TEXTS = [  # a query text -> the subjects listed, or the words of its refusal
    ("MessageSize >= 0", ["invoice March", "meeting notes", "invoice April"]),
    ("MessageSize < 4294967295", ["invoice March", "meeting notes", "invoice April"]),
    ("MessageSize > 4294967295", []),
    ("MessageSize > 4294967296", "sizes go from 0 to 4294967295"),
    ("MessageSize < -1", "sizes go from 0 to 4294967295"),
    ('UniqueId = "1,abc"', "The unique id set '1,abc' of the query holds 'abc', which is no unique id"),
    ('UniqueId = "99999999999999999999"', "holds '99999999999999999999', which is no unique id"),
    ('UniqueId = "0:4"', "holds '0:4', which is no unique id"),
    # IMAP compares dates by day: a time of day (DateComparisonType.BY_DATE_TIME) cannot be searched.
    ("InternalDate >= #2025-06-02T10:30:00#",
     "A search on InternalDate >= a time of day (2025-06-02 10:30:00) is not supported by the IMAP client: "
     "IMAP compares dates by day"),
    ("SentDate < #2025-06-02T00:00:01#", "A search on SentDate < a time of day (2025-06-02 00:00:01)"),
    ("InternalDate >= #2000-01-01T00:00:00#", ["invoice March", "meeting notes", "invoice April"]),
]


@pytest.mark.parametrize("text,listed", QUERY_TEXTS)
def test_sizes_unique_ids_and_dates_in_a_query_are_searched_whole_or_refused(email, filed, no_handle_leak, text, listed):
    query = email.tools.search.MailQuery(text)
    with connect(email, filed) as c:
        if isinstance(listed, list):
            assert [i.subject for i in c.list_messages(query)] == listed
        else:
            with pytest.raises(RuntimeError, match=re.escape(listed)):
                c.list_messages(query)
    del query

# A query as wide as a search box may hand on: the client ends in a child, since a stack overflow of
# the runtime would take the test process down with it.
WIDE_QUERY = textwrap.dedent('''
    import orvane.email as e
    terms = ['Subject {op} "x%d"' % i for i in range({n})] + ['Subject contains "{last}"']
    query = e.tools.search.MailQuery(" {joiner} ".join(terms))
    with e.clients.imap.ImapClient("127.0.0.1", {port}, "{user}", "{password}", e.clients.SecurityOptions.NONE) as c:
        c.timeout = 10000
        try:
            print("listed", sorted(i.subject for i in c.list_messages(query)))
        except RuntimeError as x:
            print("refused", str(x)[:300])
''')


@pytest.mark.parametrize("n,op,joiner,last,listed", [
    (2000, "contains", "|", "March", "['invoice March']"),
    (2000, "!contains", "&", "invoice", "['invoice April', 'invoice March']"),
    (30000, "contains", "|", "March", None),
    (30000, "!contains", "&", "invoice", None),
])
def test_a_wide_query_is_searched_or_refused_never_a_crash(email, filed, n, op, joiner, last, listed):
    run = run_bounded(WIDE_QUERY.format(n=n, op=op, joiner=joiner, last=last, port=filed.imap_port, user=USER,
                                        password=PASSWORD), seconds=90, memory=2 * GiB)
    assert run.returncode == 0 and not run.killed_for, run.describe()
    if listed is not None:
        assert run.stdout.strip() == "listed " + listed, run.describe()
    else:  # the server may find the command too long: the client then says so
        assert run.stdout.startswith(("listed", "refused")), run.describe()
