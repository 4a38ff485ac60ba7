"""The storage package's tree, the MBOX-to-storage converter (its memory the same for a mailbox four
times as large; a mailbox that fails part way leaves the messages before the failure; a converter
killed part way leaves every change it wrote), and the OLM and Notes readers over the storage
container; names made from data when splitting are safe file names."""
import io
import mailbox
import signal
import subprocess
import sys
from email.message import EmailMessage

import pytest

import orvane.email as e
from bounded_child import GiB, MiB, run_bounded
from conftest import child_env
from test_storage_index import live_log

storage = e.storage
pst = storage.pst
mapi = e.mapi


def test_the_package_tree():
    for child in ("mbox", "nsf", "olm", "pst", "zimbra"):
        assert getattr(storage, child).__name__ == "orvane.email.storage." + child
    assert storage.MailboxConverter._is_assignable(object()) is False
    for static in (storage.MailStorageConverter, storage.MailboxConverter):
        with pytest.raises(TypeError, match="type has no available constructor"):
            static()
    assert e.mapi.MapiMessageItemBase.sensitivity is not None


def mbox_bytes(subjects):
    buf = io.BytesIO()
    with storage.mbox.MboxrdStorageWriter(buf, True) as w:
        for s in subjects:
            w.write_message(e.MailMessage("ann@example.com", "bob@example.com", s, "From the body\r\n"))
    return buf.getvalue()


def test_mbox_to_pst_then_read_through_each_reader(tmp_path, no_handle_leak):
    src = tmp_path / "in.mbox"
    src.write_bytes(mbox_bytes(["One", "Two"]))
    path = str(tmp_path / "out.pst")
    with storage.MailStorageConverter.mbox_to_pst(str(src), path) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        assert [m.subject for m in inbox.get_contents()] == ["One", "Two"]
        del inbox
    with storage.olm.OlmStorage(path) as o:
        assert o.get_total_items_count() == 2
        (folder,) = o.get_folders()
        assert (folder.name, folder.path, folder.message_count) == ("Inbox", "/Inbox", 2)
        infos = list(folder.enumerate_messages())
        assert [i.subject for i in infos] == ["One", "Two"]
        assert o.extract_mapi_message(infos[1]).subject == "Two"
        assert [m.subject for m in o.enumerate_messages(folder)] == ["One", "Two"]
        del folder, infos
    with storage.nsf.NotesStorageFacility(path) as n:
        got = [(m.subject, m.body.replace("\r\n", "\n").strip()) for m in n.enumerate_messages()]
    assert got == [("One", "From the body"), ("Two", "From the body")]


def test_mbox_to_pst_over_streams(no_handle_leak):
    out = io.BytesIO()
    with storage.MailStorageConverter.mbox_to_pst(io.BytesIO(mbox_bytes(["S"])), out) as s:
        assert s.root_folder.get_sub_folder("Inbox").content_count == 1
    out.seek(0)
    with pst.PersonalStorage.from_stream(out) as s:
        assert s.root_folder.get_sub_folder("Inbox").content_count == 1


CONVERT = """
import resource, sys, orvane.email as e
with e.storage.MailStorageConverter.mbox_to_pst(sys.argv[1], sys.argv[2]) as s:
    inbox = s.root_folder.get_sub_folder("Inbox")
    print(inbox.content_count, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10)
    del inbox
"""


def test_mbox_to_pst_takes_the_same_memory_for_a_mailbox_four_times_as_large(tmp_path):
    # Each message converted as it is read and written with the few after it: holding the whole mailbox
    # took 24 times its size (95 MiB more for the larger one here).
    peaks = {}
    for n in (150, 600):
        box = mailbox.mbox(str(tmp_path / f"{n}.mbox"))
        for i in range(n):
            m = EmailMessage()
            m["From"], m["To"], m["Subject"] = "ann@example.test", "bob@example.test", f"m{i}"
            m.set_content(f"line {i} of the body of a message\n" * 600)
            box.add(m)
        box.close()
        run = run_bounded(f"import sys; sys.argv[1:] = {[box._path, str(tmp_path / f'{n}.pst')]!r}\n" + CONVERT,
                          seconds=120, memory=GiB)
        assert run.returncode == 0, run.describe()
        count, peaks[n] = map(int, run.stdout.split())
        assert count == n
    assert peaks[600] - peaks[150] < 24 * MiB, peaks


def varied_mbox(path):
    """An mbox of messages that the conversion treats each its own way; the entries as Python's mailbox gives them."""
    first = EmailMessage()
    first["From"], first["To"], first["Subject"] = "Ann <ann@example.com>", "bob@example.com", "Réunion — plan"
    first.set_content("Hello,\n\nsee the figures.\n")
    first.add_attachment(bytes(range(256)) * 4, maintype="application", subtype="octet-stream", filename="f.bin")
    inner = EmailMessage()
    inner["From"], inner["Subject"] = "carol@example.com", "inner"
    inner.set_content("inner body " * 40)
    inner.add_attachment(b"x" * 600, maintype="application", subtype="octet-stream", filename="x.bin")
    forwarded = EmailMessage()
    forwarded["From"], forwarded["To"], forwarded["Subject"] = "dan@example.com", "eve@example.com, fay@example.com", "fwd"
    forwarded.set_content("see attached")
    forwarded.add_attachment(inner)
    views = EmailMessage()
    views["From"], views["Subject"] = "gus@example.com", "views"
    views.set_content("text")
    views.add_alternative("<p>html</p>", subtype="html")
    threaded = EmailMessage()
    threaded["From"], threaded["To"], threaded["Subject"] = "hal@example.com", "ivy@example.com", "Re: plan"
    threaded["In-Reply-To"], threaded["References"] = "<a@example.com>", "<z@example.com> <a@example.com>"
    threaded["Keywords"], threaded["Disposition-Notification-To"] = 'Merger, "Terms, draft"', "hal@example.com"
    threaded["Received"] = "from relay.example.com by mx.example.com"
    threaded.set_content("Zoë says hello", cte="quoted-printable")
    box = mailbox.mbox(str(path))
    for m in (first, forwarded, views, threaded):
        box.add(m)
    box.flush()
    entries = [box.get_bytes(k) for k in box.keys()]
    box.close()
    return entries


def test_mbox_to_pst_keeps_each_message_as_it_was_read(tmp_path, no_handle_leak):
    """Each message goes into the storage as its entry reads (an attachment cut out of the kept file,
    an attached message with one of its own, views), and comes back from the storage byte for byte:
    Python's mailbox gives the entries."""
    entries = varied_mbox(tmp_path / "in.mbox")
    with storage.MailStorageConverter.mbox_to_pst(str(tmp_path / "in.mbox"), str(tmp_path / "out.pst")) as s:
        back = []
        for info in s.root_folder.get_sub_folder("Inbox").get_contents():
            msg = s.extract_message(info)
            out = io.BytesIO()
            msg.to_mail_message(mapi.MailConversionOptions()).save(out)
            back.append((msg.subject, len(msg.attachments), out.getvalue()))
            del msg
        del info
    assert [b[2] for b in back] == entries
    assert [b[:2] for b in back] == [("Réunion — plan", 1), ("fwd", 1), ("views", 0), ("Re: plan", 0)]


CREATION_TIME, LAST_MODIFICATION_TIME = 0x30070040, 0x30080040


def stored_properties(s):
    """Each message of the storage's Inbox: its properties and those of its attachments, but the
    times the conversion gives them (and the digest in an attachment's stamp, which covers the times
    of an attached message: the stamp's place and state are kept)."""
    def value(p):
        data = p.data and bytes(p.data)
        return data[:5] if p.tag >= 0x80000000 and p.tag & 0xFFFF == 0x0102 and len(data) == 37 else data

    def props(c):
        return sorted((p.tag, value(p)) for p in c.properties.values if p.tag not in (CREATION_TIME, LAST_MODIFICATION_TIME))
    found = []
    for info in s.root_folder.get_sub_folder("Inbox").get_contents():
        msg = s.extract_message(info)
        found.append((props(msg), [props(a) for a in msg.attachments]))
        del msg
    del info
    return found


@pytest.mark.parametrize("ends", [b"\n", b"\r\n"], ids=["LF", "CRLF"])
def test_mbox_to_pst_makes_the_same_messages_from_a_file_as_from_a_stream(tmp_path, ends, no_handle_leak):
    """A mailbox the converter opens is read on a thread of its own and its messages made in two
    steps; one of the caller's is read and made on the caller's thread: both give the same storage
    (in CR LF, attachments are cut out of the kept files)."""
    varied_mbox(tmp_path / "in.mbox")
    (tmp_path / "in.mbox").write_bytes((tmp_path / "in.mbox").read_bytes().replace(b"\n", ends))
    with storage.MailStorageConverter.mbox_to_pst(str(tmp_path / "in.mbox"), str(tmp_path / "a.pst")) as s:
        from_file = stored_properties(s)
    with storage.MailStorageConverter.mbox_to_pst(io.BytesIO((tmp_path / "in.mbox").read_bytes()),
                                                  str(tmp_path / "b.pst")) as s:
        from_stream = stored_properties(s)
    assert len(from_file) == 4
    assert from_file == from_stream


def test_a_mailbox_that_fails_part_way_leaves_the_messages_before_it(tmp_path, no_handle_leak):
    entries = [b"Subject: m0\n\none\n", b"Subject: m1\n\ntwo\n",
               b"Subject: m2\nX-Long: " + b"a" * (2 * MiB) + b"\n\nthree\n", b"Subject: m3\n\nfour\n"]
    src = tmp_path / "in.mbox"
    src.write_bytes(b"".join(b"From a@x.test Mon Jan  5 10:00:00 2026\nFrom: a@x.test\n" + m + b"\n" for m in entries))
    path = str(tmp_path / "out.pst")
    with pytest.raises(RuntimeError, match="Message 3 of the mailbox .* cannot be read: the header field 'X-Long' is"):
        storage.MailStorageConverter.mbox_to_pst(str(src), path)
    # The storage was let go of: another opens it, finds the first two, and takes a change.
    with pst.PersonalStorage.from_file(path) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        assert [m.subject for m in inbox.get_contents()] == ["m0", "m1"]
        inbox.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "later", "b"))
        del inbox


@pytest.mark.parametrize("source", ["file", "stream"])
def test_a_mailbox_message_past_the_message_limit_stops_the_conversion_saying_where(tmp_path, monkeypatch, source,
                                                                                   no_handle_leak):
    monkeypatch.setenv("ORVANE_STANDIN_MAX_MESSAGE_BYTES", str(64 << 10))
    entries = [b"Subject: m0\n\none\n", b"Subject: m1\n\ntwo\n", b"Subject: m2\n\n" + b"x" * (64 << 10) + b"\n",
               b"Subject: m3\n\nfour\n"]
    src = tmp_path / "in.mbox"
    src.write_bytes(b"".join(b"From a@x.test Mon Jan  5 10:00:00 2026\nFrom: a@x.test\n" + m + b"\n" for m in entries))
    path = str(tmp_path / "out.pst")
    with pytest.raises(RuntimeError, match=r"Message 3 of the mailbox \(at offset \d+\) cannot be read: the message "
                       r"is longer than 65536 bytes, the most this reader takes \(the variable "
                       r"ORVANE_STANDIN_MAX_MESSAGE_BYTES sets it\); the conversion stopped there, and the storage "
                       r"holds the 2 messages of the mailbox before it"):
        storage.MailStorageConverter.mbox_to_pst(str(src) if source == "file" else io.BytesIO(src.read_bytes()), path)
    with pst.PersonalStorage.from_file(path) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        assert [m.subject for m in inbox.get_contents()] == ["m0", "m1"]
        del inbox


FULL_DISK = """
import io, os, sys, orvane.email as e
class Full(io.BytesIO):
    def write(self, b):
        if self.tell() + len(b) > 300_000:
            raise OSError(28, "No space left on device")
        return super().write(b)
try:
    e.storage.MailStorageConverter.mbox_to_pst(sys.argv[1], Full())
except Exception as x:
    print(type(x).__name__, x.errno, [n.count("could not write") for n in x.__notes__])
held = [fd for fd in os.listdir("/proc/self/fd") if os.path.realpath(f"/proc/self/fd/{fd}") == sys.argv[1]]
print(len(held))
"""


def test_a_storage_that_fails_part_way_stops_the_reading_and_lets_go_of_the_mailbox(tmp_path):
    # The file is read and converted ahead of the storage, which writes to a Python file on the
    # caller's thread: the file's failure part way comes out, and the reading, held up by the
    # messages made ahead (the mailbox is larger than those), stops with the mailbox closed.
    box = mailbox.mbox(str(tmp_path / "in.mbox"))
    for i in range(600):
        m = EmailMessage()
        m["From"], m["To"], m["Subject"] = "ann@example.test", "bob@example.test", f"m{i}"
        m.set_content(f"line {i} of the body of a message\n" * 80)
        box.add(m)
    box.close()
    run = run_bounded(f"import sys; sys.argv[1:] = {[box._path]!r}\n" + FULL_DISK, seconds=60, memory=GiB)
    assert run.returncode == 0, run.describe()
    # The file's own error, with the storage's words once beside it.
    assert run.stdout.split() == ["OSError", "28", "[1]", "0"], run.describe()


@pytest.mark.parametrize("source", ["file", "stream"])
def test_mbox_to_pst_keeps_the_python_file_it_writes_to(tmp_path, source, no_handle_leak):
    import gc
    import sys
    src = tmp_path / "in.mbox"
    src.write_bytes(mbox_bytes(["S"]))
    out = io.BytesIO()
    base = sys.getrefcount(out)
    s = storage.MailStorageConverter.mbox_to_pst(str(src) if source == "file" else io.BytesIO(src.read_bytes()), out)
    assert sys.getrefcount(out) == base + 1
    gc.collect()
    s.root_folder.add_sub_folder("Later")   # after the call: the storage still writes to the file
    del s
    gc.collect()
    assert sys.getrefcount(out) == base
    out.seek(0)
    with pst.PersonalStorage.from_stream(out) as again:
        assert again.root_folder.get_sub_folder("Later") is not None


def test_foreign_data_is_refused(tmp_path, no_handle_leak):
    bad = tmp_path / "bad.olm"
    bad.write_bytes(b"not a container at all")
    for make in (storage.olm.OlmStorage, storage.nsf.NotesStorageFacility, pst.PersonalStorage.from_file):
        with pytest.raises(RuntimeError, match="signature"):
            make(str(bad))


# (storage file name, expected chunk name): control characters become "_", length is bounded.
NAMES = [
    ("plain.pst", "plain_1.pst"),
    ("tab\there\x01.pst", "tab_here__1.pst"),
    ("x" * 150 + ".pst", "x" * 100 + "_1.pst"),
    ("...pst", "chunk_1.pst"),
]


@pytest.mark.parametrize("name,chunk", NAMES)
def test_split_chunks_get_safe_names(tmp_path, name, chunk, no_handle_leak):
    with pst.PersonalStorage.create(str(tmp_path / name), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("F").add_message(mapi.MapiMessage("a@example.com", "b@example.com", "S", "B"))
        s.split_into(1 << 20, str(tmp_path / "out"))
    assert [p.name for p in (tmp_path / "out").iterdir()] == [chunk]



# Converts the mailbox; the parent reads what the file holds after the child was killed in a write.
KILLED_CONVERT = """
import sys, orvane.email as e
e.storage.MailStorageConverter.mbox_to_pst(sys.argv[1], sys.argv[2]).__exit__(None, None, None)
"""


def long_mbox(path):
    """A mailbox of some MiB, of messages m0, m1, ...: its bodies."""
    bodies = [f"line {i} of a message of some length\n" * 600 for i in range(200)]
    path.write_bytes(b"".join(b"From a@x.test Mon Jan  5 10:00:00 2026\nFrom: a@x.test\nSubject: m%d\n\n" % i
                              + body.encode() + b"\n" for i, body in enumerate(bodies)))
    return bodies


# Past a MiB of changes a storage writes the index that opening reads; a conversion writes it once,
# after its last change. The kill points: a change some MiB in, half written or written without its
# head; the index after the last change, half written.
@pytest.mark.parametrize("kill", ["frame:12", "head:12", "index:1"])
def test_mbox_to_pst_killed_part_way_leaves_every_change_it_wrote(tmp_path, kill, no_handle_leak):
    src, path = tmp_path / "in.mbox", tmp_path / "out.pst"
    bodies = long_mbox(src)
    p = subprocess.run([sys.executable, "-c", KILLED_CONVERT, str(src), str(path)],
                       env=child_env({"ORVANE_STANDIN_STORE_KILL": kill}), capture_output=True, timeout=120)
    assert p.returncode == -signal.SIGKILL, p.stderr.decode()[-2000:]
    with pst.PersonalStorage.from_file(str(path)) as s:
        inbox = s.root_folder.get_sub_folder("Inbox")
        got = [m.subject for m in inbox.get_contents()]
        # The messages of every change whose head was written, in the mailbox's order: all of them
        # when only the index was cut short.
        assert got == [f"m{i}" for i in range(len(got))]
        assert len(got) == 200 if kill == "index:1" else 20 < len(got) < 200
        assert s.extract_message(inbox.get_contents()[-1]).body.replace("\r\n", "\n") == bodies[len(got) - 1]
        inbox.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "after", "b"))
        del inbox
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == got + ["after"]


def test_mbox_to_pst_leaves_the_index_after_its_last_change(tmp_path, no_handle_leak):
    # Opening the storage reads the index and no change after it.
    src, path = tmp_path / "in.mbox", tmp_path / "out.pst"
    long_mbox(src)
    storage.MailStorageConverter.mbox_to_pst(str(src), str(path)).__exit__(None, None, None)
    assert live_log(path.read_bytes()) == "index"
