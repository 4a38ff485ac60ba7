"""What a personal storage keeps besides its tree: messages changed in place (one, a list, a whole
folder, or replaced whole), single properties, files and items of every kind, the message store
with its name and password, the message flags that queries test, the event arguments, and the
listing row of an added message, which reads as the message read whole."""
import datetime
import io

import pytest

import orvane.email as e

pst = e.storage.pst
mapi = e.mapi
F = mapi.MapiMessageFlags

SUBJECTS = ["Budget 2026", "Lunch on Friday", "Budget review"]
FLAGS, IMPORTANCE, SUBJECT, DISPLAY_NAME, CONTAINER_CLASS = 0x0E070003, 0x00170003, 0x0037001F, 0x3001001F, 0x3613001F


def message(subject, body="Body text"):
    return mapi.MapiMessage("ann@example.com", "bob@example.com", subject, body)


def props(*pairs):
    c = mapi.MapiPropertyCollection()
    for tag, value in pairs:
        c.add(tag, mapi.MapiProperty.create_mapi_property_from_long(tag, value) if isinstance(value, int)
              else mapi.MapiProperty(tag, value.encode("utf-16-le")))
    return c


@pytest.fixture
def storage(tmp_path):
    path = str(tmp_path / "s.pst")
    s = pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE)
    inbox = s.root_folder.add_sub_folder("Inbox")
    ids = [inbox.add_message(message(x)) for x in SUBJECTS]
    yield s, inbox, ids, path
    s.__exit__(None, None, None)


def subjects(folder, query=None):
    return [m.subject for m in (folder.get_contents() if query is None else folder.get_contents(query))]


def test_change_message_writes_through_and_marks_the_folder(storage, no_handle_leak):
    s, inbox, ids, path = storage
    before = inbox.last_modification_time
    assert isinstance(before, datetime.datetime)
    s.change_message(ids[1], props((SUBJECT, "Lunch moved"), (IMPORTANCE, 2)))
    info = inbox.get_contents()[1]
    assert info.subject == "Lunch moved" and info.importance == pst.MapiImportance.HIGH
    assert inbox.get_contents()[0].importance == pst.MapiImportance.NORMAL
    assert s.root_folder.get_sub_folder("Inbox").last_modification_time >= before
    with pst.PersonalStorage.from_file(path, False) as again:
        assert subjects(again.root_folder.get_sub_folder("Inbox"))[1] == "Lunch moved"
    with pytest.raises(RuntimeError, match="no message of entry id 00"):
        s.change_message("00", props((SUBJECT, "x")))
    with pytest.raises(RuntimeError, match="updated_properties"):
        s.change_message(ids[0], None)
    with pytest.raises(TypeError, match="can't build MapiPropertyCollection value from 'dict'"):
        s.change_message(ids[0], {})
    del info, inbox


# (the first argument, or None for the collection alone; the subjects after the change)
CHANGES = [
    (lambda ids: [ids[0], ids[2]], ["Changed", SUBJECTS[1], "Changed"]),
    (lambda ids: (x for x in ids[1:2]), [SUBJECTS[0], "Changed", SUBJECTS[2]]),   # any iterable of str
    (lambda ids: [], SUBJECTS),
    (None, ["Changed"] * 3),
]


@pytest.mark.parametrize("which,after", CHANGES)
def test_change_messages(storage, hooks, no_handle_leak, which, after):
    s, inbox, ids, _ = storage
    hooks.read()
    if which is None:
        inbox.change_messages(props((SUBJECT, "Changed")))
        assert hooks.delegates("FolderInfo") == ["call_001_ChangeMessages"]
    else:
        inbox.change_messages(which(ids), props((SUBJECT, "Changed")))
        assert hooks.delegates("FolderInfo") == ["call_000_ChangeMessages"]
    assert subjects(inbox) == after
    del inbox


def test_change_messages_is_all_or_nothing(storage, no_handle_leak):
    s, inbox, ids, _ = storage
    with pytest.raises(RuntimeError, match="no message of entry id FFFF"):
        inbox.change_messages([ids[0], "FFFF"], props((SUBJECT, "Changed")))
    with pytest.raises(RuntimeError, match="is None"):
        inbox.change_messages([ids[0], None], props((SUBJECT, "Changed")))
    with pytest.raises(TypeError) as ei:
        inbox.change_messages([ids[0]], "not a collection")
    assert len(ei.value.args[0]) == 2
    assert subjects(inbox) == SUBJECTS
    del inbox


def test_update_message_replaces_it_whole_under_its_id(storage, no_handle_leak):
    s, inbox, ids, _ = storage
    inbox.update_message(ids[2], message("Budget approved", "New body"))
    m = s.extract_message(ids[2])
    assert (m.subject, m.body) == ("Budget approved", "New body")
    assert [x.entry_id_string for x in inbox.get_contents()] == ids
    with pytest.raises(RuntimeError, match="no message of entry id 00"):
        inbox.update_message("00", message("x"))
    with pytest.raises(RuntimeError, match="updated_message"):
        inbox.update_message(ids[0], None)
    del m, inbox


def test_extract_property_of_messages_and_folders(storage, no_handle_leak):
    s, inbox, ids, _ = storage
    info = inbox.get_contents()[0]
    assert s.extract_property(info.entry_id, SUBJECT).get_string() == SUBJECTS[0]
    assert s.extract_property(bytes(inbox.entry_id), DISPLAY_NAME).get_string() == "Inbox"
    assert s.extract_property(memoryview(bytes(info.entry_id)), 0x7FFF001F) is None   # not held
    with pytest.raises(RuntimeError, match="no item of entry id 0102"):
        s.extract_property(b"\x01\x02", SUBJECT)
    with pytest.raises(TypeError, match="can't build byte\\[\\] from 'str'"):
        s.extract_property(ids[0], SUBJECT)
    del info, inbox


def test_add_file_keeps_a_document_or_the_message_a_file_holds(storage, tmp_path, no_handle_leak):
    s, inbox, ids, _ = storage
    text = tmp_path / "notes.txt"
    text.write_bytes(b"plain notes\n")
    doc = inbox.add_file(str(text), None)
    m = s.extract_message(doc)
    assert (m.subject, m.message_class) == ("notes.txt", "IPM.Document")
    assert [bytes(a.binary_data) for a in m.attachments] == [b"plain notes\n"]
    saved = tmp_path / "kept.msg"
    message("From a file").save(str(saved))
    kept = inbox.add_file(str(saved), "IPM.Note.Kept")
    m2 = s.extract_message(kept)
    assert (m2.subject, m2.message_class) == ("From a file", "IPM.Note.Kept")
    assert inbox.content_count == 5
    with pytest.raises(RuntimeError, match="Proxy error"):
        inbox.add_file(str(tmp_path / "missing.txt"), None)
    assert inbox.content_count == 5
    del m, m2, inbox


def test_add_file_of_a_mail_message_adds_that_message(storage, tmp_path, no_handle_leak):
    import email.message
    s, inbox, ids, _ = storage
    mail = email.message.EmailMessage()
    mail["From"], mail["To"], mail["Subject"] = "Ann <ann@example.test>", "bob@example.test", "Minutes"
    mail.set_content("The minutes of the meeting.\n")
    mail.add_attachment(b"%PDF-1.4 minutes", maintype="application", subtype="pdf", filename="minutes.pdf")
    eml = tmp_path / "minutes.eml"
    eml.write_bytes(mail.as_bytes())
    for message_class, expected in ((None, "IPM.Note"), ("IPM.Note.Filed", "IPM.Note.Filed")):
        m = s.extract_message(inbox.add_file(str(eml), message_class))
        assert (m.subject, m.message_class, m.sender_email_address) == ("Minutes", expected, "ann@example.test")
        assert m.body.strip() == "The minutes of the meeting."
        assert [(a.long_file_name, bytes(a.binary_data)) for a in m.attachments] == [("minutes.pdf", b"%PDF-1.4 minutes")]
    assert inbox.content_count == 5
    del m, inbox


def test_items_of_every_kind_and_message_objects(storage, no_handle_leak):
    s, inbox, ids, _ = storage
    with mapi.MapiNote("Call back", "Before noon") as note:
        nid = inbox.add_mapi_message_item(note)
    assert s.extract_message(nid).message_class == "IPM.StickyNote"
    assert inbox.add_mapi_message_item(message("Plain")) in list(inbox.enumerate_messages_entry_id())
    with pytest.raises(RuntimeError, match="item"):
        inbox.add_mapi_message_item(None)
    with pytest.raises(TypeError, match="can't build IMapiMessageItem value from 'str'"):
        inbox.add_mapi_message_item("note")
    objects = list(inbox.enumerate_message_objects())
    assert len(objects) == inbox.content_count == 5
    assert all(isinstance(o, mapi.msg.MessageObject) for o in objects)
    del objects, inbox


def test_the_message_store(storage, no_handle_leak):
    s, inbox, ids, path = storage
    store = s.store
    assert store.display_name == "" and not store.is_password_protected
    assert store.is_password_valid(None) and store.get_total_items_count() == 3
    store.change_display_name("Ann's mail")
    store.change_password("s3cret")
    store.set_property(mapi.MapiProperty.create_mapi_property_from_long(0x66A00003, 7))
    other = s.store   # another view of the same store
    assert other.display_name == "Ann's mail" and other.is_password_protected
    assert [store.is_password_valid(p) for p in ("s3cret", "S3cret", "", None)] == [True, False, False, False]
    assert other.properties[0x66A00003].get_int32() == 7
    with pytest.raises(RuntimeError, match="belongs to the storage"):
        store.set_property(mapi.MapiProperty.create_mapi_property_from_long(0x66000003, 1))
    with pytest.raises(RuntimeError, match="property"):
        store.set_property(None)
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        store.is_password_valid(5)
    with pytest.raises(TypeError, match=r"^MessageStore\.get_total_items_count\(\) takes no arguments \(1 given\)$"):
        store.get_total_items_count(1)
    with pytest.raises(TypeError, match="type has no available constructor"):
        pst.MessageStore()
    with pst.PersonalStorage.from_file(path, False) as again:
        kept = again.store
        assert kept.display_name == "Ann's mail" and kept.is_password_valid("s3cret")
        with pytest.raises(RuntimeError, match="reading only"):
            kept.change_password(None)
        assert kept.is_password_protected
        del kept
    store.change_password(None)
    assert not other.is_password_protected
    del store, other, inbox


@pytest.mark.parametrize("owner,method,delegate", [
    ("MessageStore", "get_total_items_count", "call_000_GetTotalItemsCount"),
    ("FolderInfo", "enumerate_messages", "call_000_EnumerateMessages"),
    ("FolderInfo", "enumerate_message_objects", "call_000_EnumerateMessageObjects"),
    ("FolderInfo", "enumerate_mapi_messages", "call_000_EnumerateMapiMessages"),
    ("FolderInfo", "enumerate_messages_entry_id", "call_000_EnumerateMessagesEntryId"),
    ("FolderInfo", "retrieve_full_path", "call_000_RetrieveFullPath"),
])
def test_methods_without_parameters_refuse_an_argument_and_call_nothing(storage, hooks, no_handle_leak, owner,
                                                                         method, delegate):
    s, inbox, ids, _ = storage
    obj = s.store if owner == "MessageStore" else inbox
    hooks.read()
    for args in [(1,), (None,), (inbox, 2)]:
        with pytest.raises(TypeError) as info:
            getattr(obj, method)(*args)
        assert str(info.value) == f"{owner}.{method}() takes no arguments ({len(args)} given)"
    assert hooks.delegates(owner) == []
    result = getattr(obj, method)()
    assert hooks.delegates(owner) == [delegate]
    assert (result == 3) if method == "get_total_items_count" else result is not None
    del obj, inbox, result


def test_the_file_keeps_no_password_in_clear(storage):
    s, inbox, ids, path = storage
    s.store.change_password("find-me-in-the-file")
    with open(path, "rb") as f:
        data = f.read()
    assert b"find-me" not in data and "find-me".encode("utf-16-le") not in data
    del inbox


def mark(s, entry_id, flags):
    s.change_message(entry_id, props((FLAGS, int(flags))))


# (flags of the three messages, the condition, the subjects it finds)
FLAG_QUERIES = [
    ([F.READ, F.ZERO, F.READ | F.UNSENT], lambda b: b.has_flags(F.READ), [SUBJECTS[0], SUBJECTS[2]]),
    ([F.READ, F.ZERO, F.READ | F.UNSENT], lambda b: b.has_no_flags(F.READ), [SUBJECTS[1]]),
    ([F.READ, F.ZERO, F.READ | F.UNSENT], lambda b: b.has_flags(F.READ | F.UNSENT), [SUBJECTS[2]]),
    ([F.READ, F.ZERO, F.READ | F.UNSENT], lambda b: b.has_no_flags(F.READ | F.UNSENT), [SUBJECTS[1]]),
    ([F.READ, F.ZERO, F.UNSENT], lambda b: b.has_flags(F.ZERO), SUBJECTS),
    ([F.EVERREAD, F.ZERO, F.ZERO], lambda b: b.has_flags(F.EVERREAD), [SUBJECTS[0]]),
    ([F.READ, F.ZERO, F.ZERO], lambda b: b.either(b.has_flags(F.READ), b.subject.contains("review")),
     [SUBJECTS[0], SUBJECTS[2]]),
]


@pytest.mark.parametrize("flags,condition,found", FLAG_QUERIES)
def test_flag_conditions(storage, no_handle_leak, flags, condition, found):
    s, inbox, ids, _ = storage
    for entry_id, f in zip(ids, flags):
        mark(s, entry_id, f)
    b = pst.PersonalStorageQueryBuilder()
    condition(b)
    assert subjects(inbox, b.get_query()) == found
    del b, inbox


def test_flags_are_kept_with_the_message(storage, no_handle_leak):
    s, inbox, ids, path = storage
    assert inbox.content_unread_count == 3
    mark(s, ids[0], F.READ)
    assert inbox.content_unread_count == 2
    assert s.extract_message(ids[0]).flags == F.READ
    with pst.PersonalStorage.from_file(path, False) as again:
        folder = again.root_folder.get_sub_folder("Inbox")
        b = pst.PersonalStorageQueryBuilder()
        assert subjects(folder, b.has_flags(F.READ)) == [SUBJECTS[0]]
        b = pst.PersonalStorageQueryBuilder()
        b.unread_contents_count.equals(2)
        assert [f.display_name for f in again.root_folder.get_sub_folders(b.get_query())] == ["Inbox"]
        del folder, b
    with pytest.raises(TypeError, match="can't build MapiMessageFlags value from 'int'"):
        pst.PersonalStorageQueryBuilder().has_flags(1)
    with pytest.raises(TypeError, match="can't build MapiMessageFlags value from 'NoneType'"):
        pst.PersonalStorageQueryBuilder().has_no_flags(None)
    del inbox


def test_an_attachment_gives_its_message_the_attachment_flag(storage, tmp_path, no_handle_leak):
    s, inbox, ids, _ = storage
    doc = tmp_path / "report.txt"
    doc.write_text("figures")
    inbox.add_file(str(doc), None)
    b = pst.PersonalStorageQueryBuilder()
    assert subjects(inbox, b.has_flags(F.HASATTACH)) == ["report.txt"]
    b = pst.PersonalStorageQueryBuilder()
    assert subjects(inbox, b.has_no_flags(F.HASATTACH)) == SUBJECTS
    del b, inbox


def test_folder_properties_are_a_copy(storage, no_handle_leak):
    s, inbox, ids, _ = storage
    p = inbox.properties
    assert p[DISPLAY_NAME].get_string() == "Inbox"
    p.add(DISPLAY_NAME, mapi.MapiProperty(DISPLAY_NAME, "Elsewhere".encode("utf-16-le")))
    assert inbox.display_name == "Inbox"
    del p, inbox


def test_item_moved_arguments(storage, hooks, no_handle_leak):
    s, inbox, ids, _ = storage
    info = inbox.get_contents()[0]
    # (arguments, keywords, constructor reached, entry id, (is message, is folder), properties held)
    cases = [
        ((info,), {}, "ctor_000_ItemMovedEventArgs", ids[0], (True, False), True),
        ((inbox,), {}, "ctor_001_ItemMovedEventArgs", inbox.entry_id_string, (False, True), True),
        ((), {"folder": inbox}, "ctor_001_ItemMovedEventArgs", inbox.entry_id_string, (False, True), True),
        ((None,), {}, "ctor_000_ItemMovedEventArgs", None, (True, False), False),
        ((pst.FolderInfo(),), {}, "ctor_001_ItemMovedEventArgs", None, (False, True), False),   # of no storage
        (("AB", props((0x001A001F, "IPM.Note"))), {}, "ctor_002_ItemMovedEventArgs", "AB", (True, False), True),
        (("CD", props((CONTAINER_CLASS, "IPF.Note"))), {}, "ctor_002_ItemMovedEventArgs", "CD", (False, True), True),
        (("EF", None), {}, "ctor_002_ItemMovedEventArgs", "EF", (False, False), False),
    ]
    for args, kwargs, delegate, entry_id, kind, held in cases:
        hooks.read()
        a = pst.ItemMovedEventArgs(*args, **kwargs)
        assert hooks.delegates("ItemMovedEventArgs") == [delegate]
        assert (a.entry_id, (a.is_message, a.is_folder), a.destination_folder) == (entry_id, kind, None)
        assert (a.item_properties is not None) == held
    a = pst.ItemMovedEventArgs(info)
    assert a.item_properties[SUBJECT].get_string() == SUBJECTS[0]
    with pytest.raises(TypeError) as ei:
        pst.ItemMovedEventArgs()
    assert len(ei.value.args[0]) == 3
    del a, info, inbox, cases


def test_message_added_and_storage_processed_arguments(no_handle_leak):
    m = message("Added")
    a = pst.MessageAddedEventArgs("0A0B", m)
    assert a.entry_id == "0A0B" and a.message.subject == "Added"
    empty = pst.MessageAddedEventArgs(None, None)
    assert empty.entry_id is None and empty.message is None
    with pytest.raises(TypeError):
        pst.MessageAddedEventArgs("0A0B")
    with pytest.raises(TypeError, match="can't build MapiMessage value from 'str'"):
        pst.MessageAddedEventArgs("0A0B", "message")
    with pytest.raises(TypeError, match="type has no available constructor"):
        pst.StorageProcessedEventArgs()
    del m, a, empty


def shape(s):
    """The storage's tree as plain data: folder paths, names, classes and message subjects."""
    def walk(f):
        yield (f.retrieve_full_path(), f.container_class, subjects(f))
        for c in f.get_sub_folders():
            yield from walk(c)
    return list(walk(s.root_folder)), s.format, s.store.display_name


def test_a_read_only_storage_refuses_every_change_before_making_it(tmp_path, no_handle_leak):
    path, other = str(tmp_path / "r.pst"), str(tmp_path / "o.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        first = inbox.add_message(message("Only one"))
        inbox.add_sub_folder("Work")
        s.root_folder.add_sub_folder("Archive")
        del inbox
    with pst.PersonalStorage.create(other, pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Elsewhere")
    doc = tmp_path / "d.txt"
    doc.write_text("x")
    with pst.PersonalStorage.from_stream(io.BytesIO(open(path, "rb").read())) as s:
        before = shape(s)
        inbox, archive = s.root_folder.get_sub_folder("Inbox"), s.root_folder.get_sub_folder("Archive")
        info = inbox.get_contents()[0]
        for change in (lambda: s.change_message(first, props((SUBJECT, "Changed"))),
                       lambda: inbox.change_messages(props((SUBJECT, "Changed"))),
                       lambda: inbox.update_message(first, message("Changed")),
                       lambda: inbox.add_file(str(doc), None),
                       lambda: inbox.add_mapi_message_item(message("Changed")),
                       lambda: inbox.add_message(message("Changed")),
                       lambda: inbox.add_sub_folder("New"),
                       lambda: inbox.add_sub_folder("New", "IPF.Note"),
                       lambda: inbox.change_display_name("Changed"),
                       lambda: inbox.change_container_class("IPF.Changed"),
                       lambda: archive.merge_with(inbox, True),
                       lambda: inbox.move_contents(archive),
                       lambda: inbox.move_subfolders(archive),
                       lambda: inbox.delete_child_item(info.entry_id),
                       lambda: inbox.delete_child_items([first]),
                       lambda: s.move_item(info, archive),
                       lambda: s.move_item(inbox, archive),
                       lambda: s.merge_with([other]),
                       lambda: s.convert_to(pst.FileFormat.OST),
                       lambda: s.create_predefined_folder("Sent", pst.StandardIpmFolder.SENT_ITEMS),
                       lambda: s.store.change_display_name("Changed")):
            with pytest.raises(RuntimeError, match="reading only"):
                change()
        assert shape(s) == before
        del inbox, archive, info


@pytest.mark.parametrize("rest,released", [((), False), ((True,), False), ((False,), True)])
def test_leaving_a_storage_lets_go_only_of_a_stream_it_owns(no_handle_leak, rest, released):
    import sys
    buf = io.BytesIO()
    base = sys.getrefcount(buf)
    with pst.PersonalStorage.create(buf, pst.FileFormatVersion.UNICODE, *rest) as s:
        s.root_folder.add_sub_folder("Inbox")
    # The Python file stays open for Python either way; an owned one is no longer the storage's.
    assert not buf.closed and (sys.getrefcount(buf) == base) is released
    # A storage that was left takes no change, whether its stream is still open or not.
    with pytest.raises(RuntimeError, match="ObjectDisposedException"):
        s.root_folder.add_sub_folder("Later")
    s.__exit__(None, None, None)   # a second time changes nothing
    buf.seek(0)
    with pst.PersonalStorage.from_stream(buf) as again:
        names = [f.display_name for f in again.root_folder.get_sub_folders()]
    assert names == ["Inbox"]
    del s


def listed_messages():
    """Messages whose listing fields each take another path of the model: recipients of each kind, a
    sender acting for another, a subject with a prefix or none, a class of its own, importance,
    sensitivity and flags set."""
    plain = message("Plain")
    many = message("Many", "b")
    many.recipients.add("cc1@example.com", "Cc One", mapi.MapiRecipientType.CC)
    many.recipients.add("to2@example.com", "To Two", mapi.MapiRecipientType.TO)
    many.recipients.add("bcc@example.com", "Hidden", mapi.MapiRecipientType.BCC)
    acting = message("Acting")
    acting.sender_name = "Ann Example"
    acting.sent_representing_name = "Boss Example"
    acting.set_property(mapi.MapiProperty.create_mapi_property_from_long(IMPORTANCE, int(pst.MapiImportance.HIGH)))
    acting.sensitivity = pst.MapiSensitivity.PRIVATE
    prefixed = message("RE: Budget")
    classed = message("")
    classed.message_class = "IPM.Note.Custom"
    classed.set_message_flags(F.READ | F.UNSENT)
    nobody = mapi.MapiMessage()
    nobody.body = "no one"
    return [plain, many, acting, prefixed, classed, nobody]


def listing_and_whole(s, folder):
    listed, whole = [], []
    for info in folder.get_contents():
        m = s.extract_message(info)
        listed.append((info.subject, info.message_class, info.display_to, info.display_cc,
                       info.sender_representative_name, info.importance, info.sensitivity))
        whole.append((m.subject, m.message_class, m.display_to, m.display_cc,
                      m.sent_representing_name or m.sender_name,
                      pst.MapiImportance(m.get_property_int32(IMPORTANCE) or pst.MapiImportance.NORMAL), m.sensitivity))
        del m
    return listed, whole


# The listing row of a message is made from the message as it is added; it must read as the
# message read back whole does, and again from the index of the storage opened anew.
@pytest.mark.parametrize("add", ["add_message", "add_messages", "mbox_to_pst"])
def test_the_listing_row_of_an_added_message_reads_as_the_message_read_whole(tmp_path, add, no_handle_leak):
    path = str(tmp_path / "l.pst")
    made = listed_messages()
    if add == "mbox_to_pst":
        box = io.BytesIO()
        with e.storage.mbox.MboxrdStorageWriter(box, True) as w:
            for m in made:
                w.write_message(m.to_mail_message(mapi.MailConversionOptions()))
        e.storage.MailStorageConverter.mbox_to_pst(io.BytesIO(box.getvalue()), path).__exit__(None, None, None)
    else:
        with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
            inbox = s.root_folder.add_sub_folder("Inbox")
            if add == "add_message":
                for m in made:
                    inbox.add_message(m)
            else:
                inbox.add_messages(made)
            listed, whole = listing_and_whole(s, inbox)
            assert listed == whole
            assert inbox.content_unread_count == sum(not s.extract_message(i).flags & F.READ for i in inbox.get_contents())
            del inbox
    with pst.PersonalStorage.from_file(path, False) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        listed, again = listing_and_whole(s, inbox)
        assert listed == again
        assert len(listed) == len(made) and len(set(listed)) == len(made)
        assert inbox.content_unread_count == sum(not s.extract_message(i).flags & F.READ for i in inbox.get_contents())
        del inbox
