"""IMAP folders backed up into a personal storage and restored from it, against a real dovecot on
loopback: backup, delete on the server, restore, and compare what the server holds (read from its
maildir, apart from the client) with what it held before; a backup over a storage another process
holds leaves it as it was. One server for the module."""
import email as stdlib_email
from email import policy
import io
import os
import subprocess
import sys

import pytest

from conftest import child_env
from mail_servers import PASSWORD, USER
from test_clients_imap_server import box, connect, imap  # noqa: F401 (the same fixtures)
from test_storage_locks import HOLDER

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/lib/dovecot/imap") or not os.path.exists("/usr/sbin/dovecot"),
                                reason="the mail servers are installed by tools/ensure-deps.sh")

PAYLOAD = bytes(range(256)) * 4
# folder -> subjects; the first of each folder is read, the others not
MAILBOX = {"INBOX": ["Quarterly figures \u00e9t\u00e9", "Lunch on Friday"],
           "Projects": ["Kick-off notes"],
           "Projects/2026": ["Budget 2026", "Budget review", "Travel plan"]}


def fill(email, imap, c):
    for folder, subjects in MAILBOX.items():
        if folder != "INBOX":
            c.create_folder(folder)
        for i, subject in enumerate(subjects):
            m = email.MailMessage("Ann Sender <ann@example.test>", "bob@example.test", subject, f"Body of {subject}\n")
            if subject == MAILBOX["INBOX"][0]:
                m.attachments.append(email.Attachment(io.BytesIO(PAYLOAD), "figures.bin"))
            uid = c.append_message(folder, m)
            if i == 0:
                c.select_folder(folder)
                c.add_message_flags(uid, imap.ImapMessageFlags.is_read)
            del m


def held(box, folders=MAILBOX):
    """What the server holds, by folder: each message's subject, flags, sender, body and attachments."""
    out = {}
    for folder in folders:
        out[folder] = {}
        for subject, flags in box.messages(folder).items():
            m = stdlib_email.message_from_bytes(box.raw(folder, subject), policy=policy.default)
            body = m.get_body(("plain",)).get_content().replace("\r\n", "\n")
            parts = [(p.get_filename(), p.get_content()) for p in m.iter_attachments()]
            out[folder][subject] = (flags, str(m["From"]), str(m["To"]), body, parts)
    return out


def counts(box, folders=MAILBOX):
    """How many messages each folder holds (subjects alone would hide a message appended twice)."""
    return {f: sum(1 for sub in ("cur", "new") if (box.maildir_of(f) / sub).exists()
                   for _ in (box.maildir_of(f) / sub).iterdir()) for f in folders}


def chosen(imap, c, *names):
    return collection(imap, [f for f in c.list_folders() if f.name in names])


def collection(imap, infos):
    folders = imap.ImapFolderInfoCollection()
    for f in infos:
        folders.append(f)
    return folders


def empty_the_server(c):
    """Deletes through the client what the backup holds: the messages of INBOX and the other folders."""
    c.select_folder("INBOX")
    c.delete_messages(1, len(MAILBOX["INBOX"]))
    c.commit_deletes()
    c.delete_folder("Projects/2026")
    c.delete_folder("Projects")


@pytest.mark.parametrize("target", ["file", "stream"])
def test_backup_delete_and_restore_give_the_folders_back(email, imap, box, tmp_path, no_handle_leak, target):
    pst = email.storage.pst
    with connect(email, box) as c:
        fill(email, imap, c)
        before = held(box)
        folders = chosen(imap, c, "INBOX", "Projects")
        recursive = imap.BackupSettings(pst.BackupOptions.RECURSIVE)
        if target == "file":
            path = str(tmp_path / "backup.pst")
            c.backup(folders, path, recursive)
            storage = pst.PersonalStorage.from_file(path)
        else:
            out = io.BytesIO(b"kept")
            out.seek(4)
            c.backup(folders, out, recursive)
            assert out.getvalue()[:4] == b"kept"     # written where the stream stood
            storage = pst.PersonalStorage.from_stream(io.BytesIO(out.getvalue()[4:]))
        with storage:
            tree = {f.retrieve_full_path(): sorted(m.subject for m in f.get_contents())
                    for top in storage.root_folder.get_sub_folders()
                    for f in [top, *top.get_sub_folders(), *(g for s in top.get_sub_folders() for g in s.get_sub_folders())]}
            assert tree == {"\\" + k.replace("/", "\\"): sorted(v) for k, v in MAILBOX.items()}
            inbox = storage.root_folder.get_sub_folder("INBOX")
            read = {m.subject: bool(m.flags & email.mapi.MapiMessageFlags.READ) for m in inbox.enumerate_mapi_messages()}
            assert read == {MAILBOX["INBOX"][0]: True, MAILBOX["INBOX"][1]: False}
            assert inbox.get_contents()[0].subject in MAILBOX["INBOX"]
            empty_the_server(c)
            assert box.messages() == {} and not {"Projects", "Projects/2026"} & box.folders()
            settings = imap.RestoreSettings()
            settings.recursive = True
            c.restore(storage, settings)
            del tree, inbox, read, settings
        del folders, recursive, storage
    assert held(box) == before and counts(box) == {k: len(v) for k, v in MAILBOX.items()}
    assert before["INBOX"][MAILBOX["INBOX"][0]][4] == [("figures.bin", PAYLOAD)]


def test_backup_takes_only_the_folders_named_unless_recursive(email, imap, box, tmp_path, no_handle_leak):
    pst = email.storage.pst
    path = str(tmp_path / "projects.pst")
    with connect(email, box) as c:
        fill(email, imap, c)
        c.backup(chosen(imap, c, "Projects"), path, imap.BackupSettings())
        c.create_folder("Gone")
        gone = chosen(imap, c, "Gone")
        c.delete_folder("Gone")
        with pytest.raises(RuntimeError, match="FETCH failed: NO Mailbox doesn't exist: Gone"):
            c.backup(gone, str(tmp_path / "none.pst"), imap.BackupSettings())
        assert not (tmp_path / "none.pst").exists()   # a failed backup leaves no storage behind
        with pytest.raises(RuntimeError, match="ArgumentNullException.*folders"):
            c.backup(None, str(tmp_path / "none.pst"), imap.BackupSettings())
        del gone
    with pst.PersonalStorage.from_file(path) as s:
        [projects] = list(s.root_folder.get_sub_folders())
        assert projects.display_name == "Projects" and not projects.has_sub_folders
        assert [m.subject for m in projects.get_contents()] == MAILBOX["Projects"]
        del projects


def backed_up(email, imap, box, c, path):
    """Fills the mailbox, backs every folder up into path one by one, and gives what the server held."""
    fill(email, imap, c)
    c.backup(chosen(imap, c, *MAILBOX), path, imap.BackupSettings())
    return held(box)


def test_restore_adds_what_is_missing_and_removes_only_when_asked(email, imap, box, tmp_path, no_handle_leak):
    pst = email.storage.pst
    path = str(tmp_path / "all.pst")
    with connect(email, box) as c:
        before = backed_up(email, imap, box, c, path)
        c.append_message("Projects", email.MailMessage("x@example.test", "y@example.test", "Extra", "not backed up"))
        c.create_folder("Projects/Scratch")
        c.select_folder("Projects/2026")
        c.delete_messages(1, 1)
        c.commit_deletes()                             # gone from the server, still in the storage
        with pst.PersonalStorage.from_file(path) as storage:
            settings = imap.RestoreSettings()
            settings.recursive = True
            c.restore(storage, settings)               # twice: nothing is appended again
            c.restore(storage, settings)
            assert held(box, ["INBOX", "Projects/2026"]) == {k: before[k] for k in ("INBOX", "Projects/2026")}
            assert set(box.messages("Projects")) == {*MAILBOX["Projects"], "Extra"}
            assert counts(box) == {"INBOX": 2, "Projects": 2, "Projects/2026": 3}
            assert "Projects/Scratch" in box.folders()
            settings.options = pst.RestoreOptions.REMOVE_NONEXISTENT_ITEMS | pst.RestoreOptions.REMOVE_NONEXISTENT_FOLDERS
            c.restore(storage, settings)
            del settings
    assert held(box) == before
    assert "Projects/Scratch" not in box.folders()


def test_restore_of_named_folders(email, imap, box, tmp_path, no_handle_leak):
    pst = email.storage.pst
    path = str(tmp_path / "all.pst")
    with connect(email, box) as c:
        before = backed_up(email, imap, box, c, path)
        infos = {f.name: f for f in c.list_folders()}
        empty_the_server(c)
        with pst.PersonalStorage.from_file(path) as storage:
            settings = imap.RestoreSettingsAsync()        # a subclass of the settings does as well
            settings.folders = collection(imap, [infos["INBOX"]])
            c.restore(storage, settings)
            assert held(box, ["INBOX"]) == {"INBOX": before["INBOX"]} and "Projects" not in box.folders()
            # A folder no longer on the server is named by the information kept of it.
            settings.folders = collection(imap, [infos["Projects/2026"]])
            c.restore(storage, settings)               # its parent is made on the way, empty
            assert set(box.messages("Projects/2026")) == set(MAILBOX["Projects/2026"])
            assert box.messages("Projects") == {}
            c.create_folder("Elsewhere")
            settings.folders = chosen(imap, c, "Elsewhere")
            with pytest.raises(RuntimeError, match="The storage holds no folder 'Elsewhere'"):
                c.restore(storage, settings)
            with pytest.raises(RuntimeError, match="ArgumentNullException.*pst"):
                c.restore(None, settings)
            del settings
        del infos


# Backs every folder up into argv[1], its writer waiting at most a second for a storage's lock.
BACKUP = r"""
import sys, orvane.email as e
imap = e.clients.imap
path, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with imap.ImapClient("127.0.0.1", port, user, password, e.clients.SecurityOptions.NONE) as c:
    folders = imap.ImapFolderInfoCollection()
    for f in c.list_folders():
        folders.append(f)
    try:
        c.backup(folders, path, imap.BackupSettings())
        print("backed up")
    except RuntimeError as x:
        print(x)
"""


def test_a_backup_over_a_storage_another_process_holds_leaves_it_as_it_was(email, imap, box, tmp_path, no_handle_leak):
    pst = email.storage.pst
    path = tmp_path / "kept.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Kept")
    with connect(email, box) as c:
        fill(email, imap, c)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path)], stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"held\n"
        before = path.read_bytes()
        p = subprocess.run([sys.executable, "-c", BACKUP, str(path), str(box.imap_port), USER, PASSWORD],
                           env=child_env({"ORVANE_STANDIN_STORE_LOCK_WAIT": "1"}), capture_output=True, timeout=120)
    finally:
        holder.kill()
        holder.wait()
    assert p.returncode == 0, p.stderr.decode()[-3000:]
    assert p.stdout.decode().strip().endswith("the storage is not created, and the file is as it was."), p.stdout
    assert path.read_bytes() == before
    with connect(email, box) as c:
        c.backup(chosen(imap, c, "INBOX"), str(path), imap.BackupSettings())
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert [f.display_name for f in s.root_folder.get_sub_folders()] == ["INBOX"]
