"""Personal storages over the stand-in's container: create, add folders and messages, reopen,
enumerate, search with the storage query builder, the by-reference folder look-up, merge and split;
the ten enumerations."""
import io

import pytest

import orvane.email as e

pst = e.storage.pst
mapi = e.mapi

SUBJECTS = ["Budget 2026", "Lunch on Friday", "Budget review"]


def mapi_message(subject, body="Body text"):
    return mapi.MapiMessage("ann@example.com", "bob@example.com", subject, body)


def fill(storage):
    inbox = storage.root_folder.add_sub_folder("Inbox")
    work = inbox.add_sub_folder("Work")
    ids = [inbox.add_message(mapi_message(s)) for s in SUBJECTS[:2]]
    ids.append(work.add_message(mapi_message(SUBJECTS[2])))
    return inbox, work, ids


def test_create_add_reopen_and_enumerate(tmp_path, no_handle_leak):
    path = str(tmp_path / "a.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        inbox, work, ids = fill(s)
        assert s.can_write and s.is_unicode and s.format == pst.FileFormat.PST
        del inbox, work
    with pst.PersonalStorage.from_file(path) as s:
        names = [f.display_name for f in s.root_folder.get_sub_folders()]
        assert names == ["Inbox"]
        inbox = s.root_folder.get_sub_folder("inbox", True)
        assert inbox.content_count == 2 and inbox.has_sub_folders
        assert [m.subject for m in inbox.get_contents()] == SUBJECTS[:2]
        assert [m.entry_id_string for m in inbox.enumerate_messages()] == ids[:2]
        work = inbox.get_sub_folder("Work")
        assert work.retrieve_full_path() == "\\Inbox\\Work"
        assert s.extract_message(ids[2]).subject == SUBJECTS[2]
        assert list(s.find_messages(inbox.entry_id_string)) == ids[:2]
        assert list(s.find_subfolders(inbox.entry_id_string)) == [work.entry_id_string]
        assert s.get_parent_folder(work.entry_id_string).display_name == "Inbox"
        assert s.get_folder_by_id(work.entry_id).display_name == "Work"
        del inbox, work, names


def test_a_stream_storage_round_trips(no_handle_leak):
    buf = io.BytesIO()
    with pst.PersonalStorage.create(buf, pst.FileFormatVersion.UNICODE, True) as s:
        fill(s)
    buf.seek(0)
    with pst.PersonalStorage.from_stream(buf) as s:
        assert not s.can_write
        inbox = s.root_folder.get_sub_folder("Inbox")
        assert [m.subject for m in inbox.get_contents(1, 1)] == SUBJECTS[1:2]
        with pytest.raises(RuntimeError, match="reading only"):
            inbox.add_sub_folder("More")
        del inbox


def test_search_with_the_storage_query_builder(tmp_path, no_handle_leak):
    with pst.PersonalStorage.create(str(tmp_path / "q.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox, work, _ = fill(s)
        b = pst.PersonalStorageQueryBuilder()
        b.subject.contains("budget", True)
        assert [m.subject for m in inbox.get_contents(b.get_query())] == ["Budget 2026"]
        b = pst.PersonalStorageQueryBuilder()
        b.folder_name.equals("Work")
        assert [f.display_name for f in inbox.get_sub_folders(b.get_query())] == ["Work"]
        b = pst.PersonalStorageQueryBuilder()
        q = b.has_subfolders()
        assert [f.display_name for f in s.root_folder.get_sub_folders(q)] == ["Inbox"]
        del inbox, work, b, q


# (entry id or a function of the storage, list before, found, list after is a folder)
def test_try_to_get_folder_by_id_fills_the_list(tmp_path, no_handle_leak):
    with pst.PersonalStorage.create(str(tmp_path / "t.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox, work, _ = fill(s)
        for before in ([], [None], [inbox, "kept"]):
            out = list(before)
            assert s.try_to_get_folder_by_id(work.entry_id_string, out) is True
            assert out[0].display_name == "Work" and out[1:] == before[1:]
        missing = [inbox]
        assert s.try_to_get_folder_by_id("00", missing) is False and missing == [None]
        with pytest.raises(TypeError, match="argument should be empty list"):
            s.try_to_get_folder_by_id(work.entry_id_string, (None,))
        with pytest.raises(TypeError, match="can't build FolderInfo value from 'str'"):
            s.try_to_get_folder_by_id(work.entry_id_string, ["not a folder"])
        del inbox, work, out, missing


def test_merge_and_split(tmp_path, no_handle_leak):
    a, b = str(tmp_path / "a.pst"), str(tmp_path / "b.pst")
    with pst.PersonalStorage.create(a, pst.FileFormatVersion.UNICODE) as s:
        fill(s)
    with pst.PersonalStorage.create(b, pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(mapi_message("From the other one"))
        s.root_folder.add_sub_folder("Archive")
    with pst.PersonalStorage.from_file(a) as s:
        s.merge_with([b])
        inbox = s.root_folder.get_sub_folder("Inbox")
        assert [m.subject for m in inbox.get_contents()] == SUBJECTS[:2] + ["From the other one"]
        assert sorted(f.display_name for f in s.root_folder.get_sub_folders()) == ["Archive", "Inbox"]
        b1 = pst.PersonalStorageQueryBuilder()
        b1.subject.contains("Budget")
        b2 = pst.PersonalStorageQueryBuilder()
        b2.subject.contains("Lunch")
        out = tmp_path / "split"
        s.split_into([b1.get_query(), b2.get_query()], str(out))
        del inbox, b1, b2
    chunks = sorted(out.iterdir())
    assert [c.name for c in chunks] == ["a_1.pst", "a_2.pst"]
    found = []
    for c in chunks:
        with pst.PersonalStorage.from_file(str(c)) as part:
            found.append(sorted(m.subject for f in walk(part.root_folder) for m in f.get_contents()))
    assert found == [["Budget 2026", "Budget review"], ["Lunch on Friday"]]


def walk(folder):
    yield folder
    for f in folder.get_sub_folders():
        yield from walk(f)


ENUMS = {
    "BackupOptions": [("NONE", 0), ("RECURSIVE", 1)],
    "FileFormat": [("PST", 0), ("OST", 1)],
    "FileFormatVersion": [("UNICODE", 0), ("ANSI", 1)],
    "FolderKind": [("NORMAL", 1), ("SEARCH", 2)],
    "MapiImportance": [("LOW", 0), ("NORMAL", 1), ("HIGH", 2)],
    "MapiSensitivity": [("NONE", 0), ("PERSONAL", 1), ("PRIVATE", 2), ("COMPANY_CONFIDENTIAL", 3)],
    "MessageKind": [("NORMAL", 1), ("FOLDER_ASSOCIATED_INFORMATION", 2)],
    "RestoreOptions": [("NONE", 0), ("RECURSIVE", 1), ("REMOVE_NONEXISTENT_FOLDERS", 2), ("REMOVE_NONEXISTENT_ITEMS", 4)],
    "SaveStatus": [("SUCCESS", 0), ("PARTIALLY_SAVED", 1), ("CORRUPTED", 2)],
    "StandardIpmFolder": [(n, i) for i, n in enumerate(
        ["INBOX", "DELETED_ITEMS", "OUTBOX", "SENT_ITEMS", "APPOINTMENTS", "CONTACTS", "DRAFTS", "JOURNAL", "NOTES",
         "TASKS", "SYNC_ISSUES", "JUNK_EMAIL", "UNSPECIFIED", "RSS_FEEDS"])],
}


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_enumeration_members(name):
    cls = getattr(pst, name)
    assert [(k, int(v)) for k, v in cls.__members__.items()] == ENUMS[name]


def test_enumeration_parameters_take_only_their_members(tmp_path, no_handle_leak):
    with pytest.raises(TypeError, match="can't build FileFormatVersion value from 'int'"):
        pst.PersonalStorage.create(str(tmp_path / "x.pst"), 0)
    assert not (tmp_path / "x.pst").exists()
    with pst.PersonalStorage.create(str(tmp_path / "p.pst"), pst.FileFormatVersion.UNICODE) as s:
        with pytest.raises(TypeError, match="can't build FileFormat value from 'int'"):
            s.convert_to(0)
        s.convert_to(pst.FileFormat.OST)
        assert s.format == pst.FileFormat.OST
        f = s.create_predefined_folder("Sent", pst.StandardIpmFolder.SENT_ITEMS)
        assert s.get_predefined_folder(pst.StandardIpmFolder.DELETED_ITEMS | pst.StandardIpmFolder.OUTBOX).display_name == "Sent"
        assert f.get_predefined_type(False) == pst.StandardIpmFolder.SENT_ITEMS
        del f


def test_moving_saving_and_attachments(tmp_path, no_handle_leak):
    with pst.PersonalStorage.create(str(tmp_path / "m.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox, work, ids = fill(s)
        archive = s.root_folder.add_sub_folder("Archive")
        inbox.move_contents(archive)
        assert inbox.content_count == 0 and archive.content_count == 2
        inbox.move_subfolders(archive)
        assert not inbox.has_sub_folders and archive.get_sub_folder("Work").content_count == 1
        with pytest.raises(RuntimeError, match="cannot move into"):
            s.root_folder.move_subfolders(archive)
        out = io.BytesIO()
        r = s.try_to_save_message(ids[0], out)
        assert r.status == pst.SaveStatus.SUCCESS
        out.seek(0)
        assert mapi.MapiMessage.load(out).subject == SUBJECTS[0]
        assert len(s.extract_attachments(ids[0])) == 0
        moved = archive.get_contents()[1]
        s.move_item(moved, inbox)
        assert [m.subject for m in inbox.get_contents()] == [SUBJECTS[1]]
        del inbox, work, archive, r, moved


def test_an_enumeration_that_cannot_be_built_fails_the_start_up_with_its_name():
    # The storage package adds no error of its own: the module's error reaches the root's.
    from conftest import refused_enum_import
    chain, caused = refused_enum_import("BackupOptions")
    assert chain == [
        ("ImportError", "One or more errors occurred while loading the module 'orvane.email' (-1006)"),
        ("ImportError", "Type initialization internal error (-1013) <orvane.email.storage.pst.BackupOptions>"),
        ("ValueError", "no BackupOptions here")]
    assert caused
