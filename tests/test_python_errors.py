"""A Python error that a stream or a callback of the caller's raised reaches the caller as raised,
also where the model wraps it in an exception of its own; the model's words ride along as a note."""
import ctypes
import email.message
import io
import mailbox
import os
import sys
import traceback
import weakref

import pytest

import orvane.email as e
from conftest import ROOT, binding_description

sys.path.insert(0, str(ROOT / "tools" / "bindgen"))


class Refused(Exception):
    """The caller's own error: nothing in the module or the model raises it."""


class Failing(io.BytesIO):
    """A file over memory whose write raises once `room` bytes are in, or whose read raises."""

    def __init__(self, data=b"", room=None, reads=True):
        super().__init__(data)
        self.room, self.reads = room, reads
        self.flushes = True
        self.raised = []

    def _raise(self):
        # Weakly: the error's traceback holds the frames that hold this file, and an object that
        # keeps the file in .NET would close a cycle that the collector cannot see.
        error = Refused("the file refuses")
        self.raised.append(weakref.ref(error))
        raise error

    def readinto(self, b):
        if not self.reads:
            self._raise()
        return super().readinto(b)

    def flush(self):
        if not self.flushes:
            self._raise()

    def write(self, b):
        if self.room is not None and self.tell() + len(b) > self.room:
            self._raise()
        return super().write(b)


def message_bytes():
    m = email.message.EmailMessage()
    m["From"], m["To"], m["Subject"] = "ann@example.com", "bob@example.com", "kept"
    m.set_content("body\n")
    return m.as_bytes()


def write_mbox(path, count, size):
    box = mailbox.mbox(str(path))
    for i in range(count):
        m = email.message.EmailMessage()
        m["From"], m["Subject"] = "ann@example.com", "m%d" % i
        m.set_content("x" * size)
        box.add(m)
    box.close()
    return str(path)


def raised_by_the_file(call, file):
    with pytest.raises(Refused) as caught:
        call(file)
    assert caught.value is file.raised[0]()
    return caught.value


def notes(error):
    return getattr(error, "__notes__", [])


def test_a_wrapped_error_reaches_the_caller_as_the_unwrapped_one_does(tmp_path):
    # Unwrapped: the failing write's error passes the model unchanged.
    bare = Failing(room=0)
    unwrapped = raised_by_the_file(lambda f: e.MailMessage.load(io.BytesIO(message_bytes())).save(f), bare)
    # Wrapped: the storage's commit wraps it in an IOException of its own.
    mbox = write_mbox(tmp_path / "a.mbox", 20, 2000)
    full = Failing(room=20000)
    wrapped = raised_by_the_file(lambda f: e.storage.MailStorageConverter.mbox_to_pst(mbox, f), full)
    for error in (unwrapped, wrapped):
        assert type(error) is Refused and error.args == ("the file refuses",)
        frames = traceback.extract_tb(error.__traceback__)
        assert [f.name for f in frames][-1] == "_raise" and frames[-2].name == "write"
        assert error.__cause__ is None
    assert notes(unwrapped) == []
    [note] = notes(wrapped)
    assert note.startswith("Proxy error(System.IO.IOException): The storage could not write its change to its file")


def test_a_failed_commit_of_a_streamed_add_is_the_failure_once(tmp_path):
    # Larger than one streamed change, so that a commit inside the add fails before the last one.
    mbox = write_mbox(tmp_path / "big.mbox", 40, 12000)
    full = Failing(room=20000)
    error = raised_by_the_file(lambda f: e.storage.MailStorageConverter.mbox_to_pst(mbox, f), full)
    [note] = notes(error)
    assert note.count("could not write") == 1, note
    assert len(full.raised) == 1


def test_a_storage_that_cannot_be_made_closes_the_mailbox_file(tmp_path, dotnet):
    mbox = write_mbox(tmp_path / "a.mbox", 1, 10)
    before = set(os.listdir("/proc/self/fd"))
    refused = Failing(room=0)
    for _ in range(3):
        with pytest.raises(Refused):
            e.storage.MailStorageConverter.mbox_to_pst(mbox, refused)
    opened = {fd for fd in set(os.listdir("/proc/self/fd")) - before
              if os.path.realpath("/proc/self/fd/" + fd) == os.path.realpath(mbox)}
    assert opened == set()


def storage_with_a_message(f):
    with e.storage.pst.PersonalStorage.create(f, e.storage.pst.FileFormatVersion.UNICODE) as storage:
        folder = storage.root_folder.add_sub_folder("Inbox")
        folder.add_message(e.mapi.MapiMessage.from_mail_message(mail()))


def test_a_storage_whose_flush_fails_raises_the_flushs_error_once(no_handle_leak):
    def closed_while_failing(f):
        with e.storage.pst.PersonalStorage.create(f, e.storage.pst.FileFormatVersion.UNICODE) as storage:
            f.flushes = False
            storage.root_folder.add_sub_folder("Inbox").add_message(e.mapi.MapiMessage.from_mail_message(mail()))

    file = Failing()
    error = raised_by_the_file(closed_while_failing, file)
    assert len(file.raised) == 1
    [note] = notes(error)
    assert note.startswith("Proxy error(System.IO.IOException): The storage could not write its change to its file")


def saved(kind):
    data = io.BytesIO()
    if kind == "mail":
        e.MailMessage.load(io.BytesIO(message_bytes())).save(data)
    elif kind == "msg":
        e.mapi.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(message_bytes()))).save(data)
    elif kind == "ics":
        appointment = e.calendar.Appointment.load(io.BytesIO(ICS))
        appointment.save(data)
    elif kind == "pst":
        storage_with_a_message(data)
    return data.getvalue()


ICS = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//here//tests//EN\r\nBEGIN:VEVENT\r\nUID:a@example.com\r\n"
       b"DTSTAMP:20260101T000000Z\r\nDTSTART:20260102T100000Z\r\nDTEND:20260102T110000Z\r\nSUMMARY:s\r\n"
       b"END:VEVENT\r\nEND:VCALENDAR\r\n")

VCARD = b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\nN:Example;Ann;;;\r\nEMAIL:ann@example.com\r\nEND:VCARD\r\n"


def mail():
    return e.MailMessage.load(io.BytesIO(message_bytes()))


def opened_storage(f):
    with e.storage.pst.PersonalStorage.from_stream(f, False):
        pass


# The stream members of the binding number over a hundred overloads, most of them with arguments
# of their own to make; they share the few model paths below (a load reads the stream through one
# reader per format, a save writes through one writer per format, a storage through its commits),
# so one member per path is run, on content of its format. Every reader that takes a stream alone
# is run from the description below, failing at its first read.
SAVES = {
    "MailMessage.save": lambda f: mail().save(f),
    "MapiMessage.save": lambda f: e.mapi.MapiMessage.from_mail_message(mail()).save(f),
    "MapiMessage.save_as_tnef": lambda f: e.mapi.MapiMessage.from_mail_message(mail()).save_as_tnef(f),
    "Appointment.save": lambda f: e.calendar.Appointment.load(io.BytesIO(ICS)).save(f),
    "MapiContact.save": lambda f: e.mapi.MapiContact.from_v_card(io.BytesIO(VCARD)).save(f),
    "PersonalStorage.create and add_message": storage_with_a_message,
}

LOADS = {
    "MailMessage.load": (e.MailMessage.load, "mail"),
    "MapiMessage.load": (e.mapi.MapiMessage.load, "msg"),
    "MapiMessage.from_stream": (e.mapi.MapiMessage.from_stream, "msg"),
    "Appointment.load": (e.calendar.Appointment.load, "ics"),
    "MapiContact.from_v_card": (e.mapi.MapiContact.from_v_card, None),
    "PersonalStorage.from_stream": (opened_storage, "pst"),
}


def stream_readers():
    """Every static member of the description with an overload that takes a stream alone."""
    for t in binding_description().all_types():
        for m in t.methods:
            if any(o.static and [p.type.name for p in o.params] == ["stream"] for o in m.overloads):
                yield pytest.param(t, m.name, id="%s.%s" % (t.name, m.name))


def bound(t, name):
    owner = e
    for part in t.module.python.split(".")[2:]:
        owner = getattr(owner, part)
    if getattr(t, "outer", ""):
        owner = getattr(owner, t.outer)
    return getattr(getattr(owner, t.name), name)


@pytest.mark.parametrize("t,name", stream_readers())
def test_every_reader_of_a_stream_alone_raises_the_streams_error(t, name, no_handle_leak):
    raised_by_the_file(bound(t, name), Failing(message_bytes(), reads=False))


@pytest.mark.parametrize("name", SAVES)
def test_a_save_to_a_raising_stream_raises_the_streams_error(name, no_handle_leak):
    raised_by_the_file(SAVES[name], Failing(room=0))


@pytest.mark.parametrize("name", LOADS)
def test_a_load_from_a_raising_stream_raises_the_streams_error(name, no_handle_leak):
    load, kind = LOADS[name]
    raised_by_the_file(load, Failing(VCARD if kind is None else saved(kind), reads=False))


def test_the_callers_error_in_a_callback_wins_over_the_models_own(dotnet):
    error = Refused("the callback refuses")

    def callback():
        raise error

    with pytest.raises(Refused) as caught:
        dotnet.probe("CallThenWrap", None, ctypes.py_object)(callback)
    assert caught.value is error
    assert notes(error) == ["Proxy error(System.InvalidOperationException): the probe's own failure"]
    assert traceback.extract_tb(error.__traceback__)[-1].name == "callback"


def test_a_callback_that_returns_leaves_no_error(dotnet):
    dotnet.probe("CallThenWrap", None, ctypes.py_object)(lambda: None)
