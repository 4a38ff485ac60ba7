"""MAPI tasks over the item's property store: properties set and read (absent ones as the smallest
date or None), saved in the container file and read back as a task through a message's item
conversion, read from a vTodo text; the people of a task as a view over its store; every overload
reaching its own delegate; the MAPI kind of contact save options."""
import codecs
import datetime as dt
import io
import struct
import uuid

import pytest

from conftest import import_report
from orvane.email import mapi

T = mapi.MapiTask
NAIVE = dt.datetime(2026, 3, 4, 9, 30)
UTC = dt.datetime(2026, 3, 6, 17, 0, tzinfo=dt.timezone.utc)
SMALLEST = dt.datetime(1, 1, 1)

# (property, value that a new task reads, a value to set)
PROPERTIES = [
    ("percent_complete", 0, 40),
    ("actual_effort", 0, 90),
    ("estimated_effort", 0, 2 ** 31 - 1),
    ("due_date", SMALLEST, UTC),
    ("start_date", SMALLEST, NAIVE),
    ("date_completed", SMALLEST, UTC),
    ("last_update", SMALLEST, NAIVE),
    ("reminder_time", SMALLEST, UTC),
    ("history", mapi.MapiTaskHistory.NO_CHANGES, mapi.MapiTaskHistory.DUE_DATE_CHANGED),
    ("status", mapi.MapiTaskStatus.NOT_STARTED, mapi.MapiTaskStatus.WAITING),
    ("mode", mapi.MapiTaskMode.NOT_ASSIGNED, mapi.MapiTaskMode.UPDATE_EMBEDDED),
    ("state", mapi.MapiTaskState.NOT_ASSIGNED, mapi.MapiTaskState.ASSIGNERS_COPY_OF_REJECTED_TASK),
    ("priority", mapi.MapiTaskPriority.NORMAL, mapi.MapiTaskPriority.LOW),
    ("acceptance_state", mapi.MapiTaskAcceptanceState.NOT_ASSIGNED, mapi.MapiTaskAcceptanceState.REJECTED),
    ("reminder_set", False, True),
    ("reminder_file_parameter", None, "C:\\sounds\\chime.wav"),
    ("subject", None, "Quarterly figures"),
    ("body", None, "Collect the figures.\nSend them on."),
    ("users", lambda users: none_of(users), None),  # a view over the task's people, empty while it has none
]


def same(value, expected):
    """Equal and, for enumerations and bools, the very member (type and value); a check where one is given."""
    if callable(expected):
        return expected(value)
    return value == expected and type(value) is type(expected)


def filled():
    task = T("Quarterly figures", "Collect them.", NAIVE, UTC)
    for name, _, value in PROPERTIES:
        if value is not None:
            setattr(task, name, value)
    return task


def test_a_new_task_reads_its_defaults_and_keeps_what_is_set(no_handle_leak):
    task = T()
    assert task.message_class == "IPM.Task" and task.supported_type is mapi.MapiItemType.TASK
    for name, default, value in PROPERTIES:
        assert same(getattr(task, name), default), name
        if value is not None:
            setattr(task, name, value)
            assert same(getattr(task, name), value), name
    assert task.due_date.tzinfo is not None and task.start_date.tzinfo is None  # the kind crosses both ways
    # The smallest date is the absent one: setting it removes the property.
    for name in ("due_date", "start_date", "reminder_time"):
        setattr(task, name, SMALLEST)
        assert getattr(task, name) == SMALLEST
    del task


def test_flags_follow_status_and_acceptance(no_handle_leak):
    task = T()
    assert task.flags is mapi.MapiTaskFlags(0)
    task.status = mapi.MapiTaskStatus.COMPLETE
    task.acceptance_state = mapi.MapiTaskAcceptanceState.ACCEPTED
    assert task.flags == mapi.MapiTaskFlags.COMPLETE | mapi.MapiTaskFlags.ACCEPTED
    task.status = mapi.MapiTaskStatus.IN_PROGRESS
    assert task.flags is mapi.MapiTaskFlags.ACCEPTED
    del task


@pytest.mark.parametrize("name,value,error,message", [
    ("status", 1, TypeError, "can't build MapiTaskStatus value from 'int'"),
    ("status", None, TypeError, "can't build MapiTaskStatus value from 'NoneType'"),
    ("priority", mapi.MapiTaskStatus.COMPLETE, TypeError, "can't build MapiTaskPriority value from 'MapiTaskStatus'"),
    ("reminder_set", 1, TypeError, "can't build bool from 'int'"),
    ("due_date", None, TypeError, "can't build DateTime from 'NoneType'"),
    ("due_date", "2026-03-04", TypeError, "can't build DateTime from 'str'"),
    ("users", object(), TypeError, "can't build MapiTaskUsers value from 'object'"),
    ("actual_effort", 2 ** 31, OverflowError, None),
])
def test_a_value_of_the_wrong_kind_is_refused(no_handle_leak, name, value, error, message):
    task = T()
    before = getattr(task, name)
    with pytest.raises(error) as e:
        setattr(task, name, value)
    if message:
        assert e.value.args == (message,)
    after = getattr(task, name)
    assert after == before or none_of(before) and none_of(after)  # each read of users is a view of its own
    del task, value, e, before, after


@pytest.mark.parametrize("name,net,value", [("percent_complete", "PercentComplete", 101),
                                            ("percent_complete", "PercentComplete", -1),
                                            ("actual_effort", "ActualEffort", -5),
                                            ("estimated_effort", "EstimatedEffort", -1)])
def test_a_percentage_or_effort_out_of_range_is_an_error(no_handle_leak, name, net, value):
    task = T()
    setattr(task, name, 7)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.ArgumentOutOfRangeException\): " + net):
        setattr(task, name, value)
    assert getattr(task, name) == 7
    del task


def test_read_only_and_undeletable_properties(no_handle_leak):
    task = T()
    for name, value in (("flags", mapi.MapiTaskFlags.COMPLETE), ("attachments", None)):
        with pytest.raises(AttributeError):
            setattr(task, name, value)
    for name in ("status", "due_date", "users", "percent_complete"):
        with pytest.raises(TypeError):
            delattr(task, name)
    assert task.recurrence is None  # no pattern until one is given
    del task


# ---- saving and reading back ---------------------------------------------------------------------

def assert_same_task(back, task):
    assert type(back) is T
    for name, _, value in PROPERTIES:
        if name != "users":
            assert same(getattr(back, name), getattr(task, name)), name
    assert back.flags == task.flags
    assert back.users.owner == "Ann" and back.users.ownership is mapi.MapiTaskOwnership.ASSIGNEES_COPY
    assert [r.email_address for r in back.users.attendees] == ["bob@example.test"]
    assert [a.long_file_name for a in back.attachments] == ["plan.txt"]


@pytest.mark.parametrize("via", ["path", "stream"])
def test_a_task_is_saved_as_a_message_and_comes_back_as_a_task(tmp_path, no_handle_leak, via):
    task = filled()
    users = mapi.MapiTaskUsers()
    users.owner, users.ownership = "Ann", mapi.MapiTaskOwnership.ASSIGNEES_COPY
    users.attendees.add("bob@example.test", "Bob", mapi.MapiRecipientType.TO)
    task.users = users
    task.attachments.add("plan.txt", b"the plan")
    path = tmp_path / "task.msg"
    if via == "path":
        task.save(str(path), mapi.TaskSaveFormat.MSG)
        message = mapi.MapiMessage.load(str(path))
    else:
        data = io.BytesIO()
        task.save(data, mapi.TaskSaveFormat.MSG)
        path.write_bytes(data.getvalue())
        data.seek(0)
        message = mapi.MapiMessage.load(data)
    assert mapi.MapiMessage.is_msg_format(str(path))
    assert type(message) is mapi.MapiMessage and message.message_class == "IPM.Task"
    assert_same_task(message.to_mapi_message_item(), task)
    del task, users, message


def test_only_a_message_of_the_task_class_converts_to_a_task(no_handle_leak):
    note = mapi.MapiMessage("ann@example.test", "bob@example.test", "s", "b")
    assert type(note.to_mapi_message_item()) is mapi.MapiMessage
    note.message_class = "IPM.Task.Custom"
    item = note.to_mapi_message_item()
    assert type(item) is T and item.subject == "s" and item.body == "b"
    item.subject = "changed"  # a task of its own, not a view of the message
    assert note.subject == "s"
    del note, item


def test_saving_to_none_reaches_the_stream_overload_and_fails_in_dotnet(hooks, no_handle_leak):
    task = T()
    hooks.read()
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.ArgumentNullException\)"):
        task.save(None, mapi.TaskSaveFormat.MSG)
    assert hooks.delegates("MapiTask") == ["call_000_Save"]
    del task


# ---- vTodo ---------------------------------------------------------------------------------------

VTODO = (
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//orvane tests//task//EN\r\n"
    "BEGIN:VEVENT\r\nSUMMARY:not the task\r\nEND:VEVENT\r\n"
    "BEGIN:VTODO\r\nUID:t-1@example.test\r\nSUMMARY:Caf\u00e9 figures\\, quarterly\r\n"
    "DESCRIPTION:First line\\nsecond line that is long enough to be\r\n  folded\r\n"
    "DTSTART:20260304T093000\r\nDUE;TZID=Europe/Vienna:20260306T170000\r\nCOMPLETED:20260305T120000Z\r\n"
    "PERCENT-COMPLETE:60\r\nSTATUS:IN-PROCESS\r\nPRIORITY:2\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")


def check_vtodo(task):
    assert type(task) is T and task.subject == "Caf\u00e9 figures, quarterly"
    assert task.body == "First line\nsecond line that is long enough to be folded"
    assert task.start_date == NAIVE and task.due_date == dt.datetime(2026, 3, 6, 17)
    assert task.date_completed == dt.datetime(2026, 3, 5, 12, tzinfo=dt.timezone.utc)
    assert task.percent_complete == 60 and task.status is mapi.MapiTaskStatus.IN_PROGRESS
    assert task.priority is mapi.MapiTaskPriority.HIGH


@pytest.mark.parametrize("form,delegate", [
    (lambda p: T.from_v_todo(str(p)), "call_000_FromVTodo"),
    (lambda p: T.from_v_todo(file_path=str(p), detect_encoding=True), "call_001_FromVTodo"),
    (lambda p: T.from_v_todo(open(p, "rb")), "call_002_FromVTodo"),
    (lambda p: T.from_v_todo(open(p, "rb"), False), "call_003_FromVTodo"),
    (lambda p: T.from_v_todo(io.BytesIO(p.read_bytes())), "call_002_FromVTodo"),
])
def test_a_vtodo_is_read_by_each_overload(tmp_path, hooks, no_handle_leak, form, delegate):
    path = tmp_path / "task.ics"
    path.write_bytes(VTODO.encode())
    hooks.read()
    task = form(path)
    assert hooks.delegates("MapiTask") == [delegate]
    check_vtodo(task)
    del task


def test_encoding_detection_reads_a_marked_utf16_text(tmp_path, no_handle_leak):
    path = tmp_path / "task16.ics"
    path.write_bytes(codecs.BOM_UTF16_LE + VTODO.encode("utf-16-le"))
    check_vtodo(T.from_v_todo(str(path), True))
    with pytest.raises(RuntimeError, match="no VTODO component"):
        T.from_v_todo(str(path), False)  # read as UTF-8, the text has no component


def test_a_vtodo_keeps_its_own_fields_not_those_of_its_alarm(no_handle_leak):
    text = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t-2@example.test\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nSUMMARY:Alarm\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
            "SUMMARY:File the report\r\nDESCRIPTION:The task's own words\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Later\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
            "END:VTODO\r\nEND:VCALENDAR\r\n")
    task = T.from_v_todo(io.BytesIO(text.encode()))
    assert (task.subject, task.body) == ("File the report", "The task's own words")


@pytest.mark.parametrize("text,message", [
    ("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "the vTodo source holds no VTODO component"),
    ("BEGIN:VTODO\r\nDUE:tomorrow\r\nEND:VTODO\r\n", "the vTodo date 'tomorrow' is not readable"),
    ("BEGIN:VTODO\r\nSTATUS:SOMEDAY\r\nEND:VTODO\r\n", "the vTodo status 'SOMEDAY' is not known"),
    ("BEGIN:VTODO\r\nPERCENT-COMPLETE:120\r\nEND:VTODO\r\n", "PercentComplete must be from 0 to 100"),
])
def test_an_unreadable_vtodo_is_an_error(no_handle_leak, text, message):
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.[A-Za-z.]+\): " + message):
        T.from_v_todo(io.BytesIO(text.encode()))


def test_a_missing_vtodo_file_is_a_proxy_error(tmp_path, no_handle_leak):
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.IO.FileNotFoundException\)"):
        T.from_v_todo(str(tmp_path / "none.ics"))
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.ArgumentNullException\)"):
        T.from_v_todo(None)  # None is a path first


# ---- overload routing ----------------------------------------------------------------------------

@pytest.mark.parametrize("args,kwargs,delegate", [
    ((), {}, "ctor_000_MapiTask"),
    (("s", "b", NAIVE, UTC), {}, "ctor_001_MapiTask"),
    ((None, None, dt.date(2026, 3, 4), dt.time(9, 30)), {}, "ctor_001_MapiTask"),
    ((), dict(subject="s", body="b", start_date=NAIVE, due_date=UTC), "ctor_001_MapiTask"),
])
def test_constructors_reach_their_delegates(hooks, no_handle_leak, args, kwargs, delegate):
    task = T(*args, **kwargs)
    assert hooks.delegates("MapiTask") == [delegate]
    if args and args[0]:
        assert (task.subject, task.body, task.start_date) == ("s", "b", NAIVE)
    del task


@pytest.mark.parametrize("call,count,index,message", [
    (lambda: T("s", "b"), 2, 1, "function missing required argument 'start_date' (pos 3)"),
    (lambda: T.from_v_todo("x.ics", 1), 4, 1, "can't build bool from 'int'"),
    (lambda: T().save("x.msg", 0), 2, 1, "can't build TaskSaveFormat value from 'int'"),
    (lambda: T().save(io.BytesIO(), mapi.MapiTaskStatus.COMPLETE), 2, 0,
     "can't build TaskSaveFormat value from 'MapiTaskStatus'"),
])
def test_no_parsing_overload_lists_every_message(hooks, no_handle_leak, call, count, index, message):
    with pytest.raises(TypeError) as e:
        call()
    messages, = e.value.args
    assert len(messages) == count and messages[index] == message
    assert not [d for d in hooks.members() if "Save" in d or "FromVTodo" in d or "ctor_001" in d]
    del e


def test_save_overloads_reach_their_delegates(tmp_path, hooks, no_handle_leak):
    task = T()
    hooks.read()
    task.save(io.BytesIO(), mapi.TaskSaveFormat.MSG)
    task.save(str(tmp_path / "t.msg"), save_format=mapi.TaskSaveFormat.MSG)
    task.save(file_path=str(tmp_path / "u.msg"), save_format=mapi.TaskSaveFormat.MSG)
    assert hooks.delegates("MapiTask") == ["call_000_Save", "call_001_Save", "call_001_Save"]
    del task


def test_the_tasks_own_attachments_come_first(hooks, no_handle_leak):
    task = T()
    hooks.read()
    assert type(task.attachments) is mapi.MapiAttachmentCollection
    assert hooks.delegates("MapiTask") == ["get_Attachments"]
    assert not hooks.delegates("MapiMessageItemBase")
    task.subject = "through the base"
    assert [d.split("(")[0] for d in hooks.members()] == ["MapiMessageItemBase::set_Subject"]
    del task


def test_a_task_is_a_disposable_item(no_handle_leak):
    assert T.__base__ is mapi.MapiMessageItemBase
    assert {x.__name__ for x in T._additional_interfaces} == {"IMapiMessageItem", "_IDisposableWrapper"}
    assert T._implicit_interfaces == T._additional_interfaces
    assert "_additional_interfaces" not in vars(mapi.MapiTaskUsers)
    task = T()
    with task as inside:
        assert inside is task
    with pytest.raises(ValueError):
        with T() as other:
            raise ValueError("propagates")
    del task, inside, other


# ---- the people of a task ------------------------------------------------------------------------

TEXTS = ["last_assigner", "delegator", "last_user", "last_delegate", "owner"]


def none_of(users):
    """A task's people while it has none: an empty view, never None."""
    return (type(users) is mapi.MapiTaskUsers and len(users.attendees) == 0 and users.assigner is None
            and all(getattr(users, n) is None for n in TEXTS))


def test_users_are_a_view_over_the_task_and_set_by_copy(no_handle_leak):
    task = T()
    assert none_of(task.users)
    users = mapi.MapiTaskUsers()
    assert all(getattr(users, n) is None for n in TEXTS)
    assert users.ownership is mapi.MapiTaskOwnership.NOT_ASSIGNED
    assert type(users.attendees) is mapi.MapiRecipientCollection and len(users.attendees) == 0
    for n in TEXTS:
        setattr(users, n, n.upper())
    task.users = users
    users.owner = "later"  # the task holds a copy
    view = task.users
    assert type(view) is mapi.MapiTaskUsers and view is not task.users
    assert [getattr(view, n) for n in TEXTS] == [n.upper() for n in TEXTS]
    view.delegator = None
    view.attendees.add("cleo@example.test", "Cleo", mapi.MapiRecipientType.CC)
    assert task.users.delegator is None and len(task.recipients) == 1  # the view writes through
    other = T()
    other.users = task.users  # copied, not shared
    other.users.attendees[0].display_name = "Other Cleo"
    assert task.users.attendees[0].display_name == "Cleo" and other.users.owner == "OWNER"
    task.users = None
    assert none_of(task.users) and len(task.recipients) == 0
    task.users.attendees.add("dan@example.test", "Dan", mapi.MapiRecipientType.TO)  # the empty view writes through
    assert [r.email_address for r in task.recipients] == ["dan@example.test"]
    with pytest.raises(TypeError):
        mapi.MapiTaskUsers(1)
    with pytest.raises(AttributeError):
        users.attendees = None
    with pytest.raises(TypeError, match="^can't build MapiTaskOwnership value from 'int'$"):
        users.ownership = 1
    assert users.assigner is None
    users.assigner = mapi.MapiElectronicAddress("Lead", "SMTP", "lead@example.com")
    assert users.assigner.email_address == "lead@example.com"
    del task, users, view, other


# ---- enumerations --------------------------------------------------------------------------------

@pytest.mark.parametrize("enum,members", [
    (mapi.TaskSaveFormat, {"MSG": 0}),
    (mapi.MapiTaskStatus, {"NOT_STARTED": 0, "IN_PROGRESS": 1, "COMPLETE": 2, "WAITING": 3, "DEFERRED": 4}),
    (mapi.MapiTaskPriority, {"LOW": -1, "NORMAL": 0, "HIGH": 1}),
    (mapi.MapiTaskOwnership, {"NOT_ASSIGNED": 0, "ASSIGNERS_COPY": 1, "ASSIGNEES_COPY": 2}),
    (mapi.MapiTaskAcceptanceState, {"NOT_ASSIGNED": 0, "UNKNOWN": 1, "ACCEPTED": 2, "REJECTED": 3}),
    (mapi.MapiTaskMode, {"NOT_ASSIGNED": 0, "REQUEST_EMBEDDED": 1, "ACCEPTED": 2, "REJECTED": 3,
                         "UPDATE_EMBEDDED": 4, "ASSIGNED": 5}),
    (mapi.MapiTaskState, {"NOT_ASSIGNED": 1, "ASSIGNEES_COPY_OF_ASSIGNED_TASK": 2,
                          "ASSIGNERS_COPY_OF_ASSIGNED_TASK": 3, "ASSIGNERS_COPY_OF_REJECTED_TASK": 4,
                          "EMBEDDED_IN_TASK_REJECTION": 0}),
    (mapi.MapiTaskHistory, {"NO_CHANGES": 0, "ACCEPTED": 1, "REJECTED": 2, "ANOTHER_PROPERTY_CHANGED": 3,
                            "DUE_DATE_CHANGED": 4, "ASSIGNED": 5}),
    (mapi.MapiTaskFlags, {"COMPLETE": 1, "ACCEPTED": 2, "UPDATES": 4, "RECURRING": 8, "STATUS_ON_COMPLETE": 16,
                          "DEAD_OCCURRENCE": 32, "RESET_REMINDER": 64}),
])
def test_task_enumeration_values(enum, members):
    assert {n: m.value for n, m in enum.__members__.items()} == members


def test_every_enumeration_value_crosses_both_ways(no_handle_leak):
    task = T()
    for name, enum in (("status", mapi.MapiTaskStatus), ("priority", mapi.MapiTaskPriority),
                       ("state", mapi.MapiTaskState), ("mode", mapi.MapiTaskMode),
                       ("history", mapi.MapiTaskHistory), ("acceptance_state", mapi.MapiTaskAcceptanceState)):
        for member in enum.__members__.values():
            setattr(task, name, member)
            assert getattr(task, name) is member, (name, member)
    del task


# ---- MAPI contact save options -------------------------------------------------------------------

def test_mapi_contact_save_options_read_the_base_format(hooks, no_handle_leak):
    M = mapi.MapiContactSaveOptions
    assert M.__base__ is mapi.ContactSaveOptions and "save_format" not in vars(M)
    made, default, again = M(), M.default, M().default
    assert all(type(x) is M and isinstance(x, mapi.ContactSaveOptions) for x in (made, default, again))
    assert default is not M.default and default == made
    hooks.read()
    assert made.save_format is mapi.ContactSaveFormat.MSG and default.save_format is mapi.ContactSaveFormat.MSG
    assert [x.partition("(")[0] for x in hooks.members()] == ["ContactSaveOptions::get_SaveFormat"] * 2
    assert not any(n.startswith("set_") for n in vars(M))
    with pytest.raises(TypeError):
        M(mapi.ContactSaveFormat.MSG)
    with pytest.raises(TypeError):
        M.default = made
    with pytest.raises(AttributeError):
        made.default = made
    status, base = mapi.ContactSaveOptions._cast_as(made)
    assert status and type(base) is mapi.ContactSaveOptions and base.save_format is mapi.ContactSaveFormat.MSG
    assert not M._is_assignable(mapi.WebDavContactSaveOptions())
    del made, default, again, base


# ---- a second __init__ -----------------------------------------------------------------------------

@pytest.mark.parametrize("make,again,check", [
    (T, ("again", None, NAIVE, UTC), lambda x: x.subject == "again" and none_of(x.users)),
    (mapi.MapiTaskUsers, (), lambda x: x.owner is None),
    (mapi.MapiContactSaveOptions, (), lambda x: x.save_format is mapi.ContactSaveFormat.MSG),
])
def test_a_second_init_releases_the_object_it_replaces(dotnet, no_handle_leak, make, again, check):
    obj = make()
    if make is mapi.MapiTaskUsers:
        obj.owner = "before"
    before = dotnet.live_handles()
    obj.__init__(*again)
    assert dotnet.live_handles() == before
    assert check(obj)
    del obj


# ---- hosts that fail to bind ---------------------------------------------------------------------

FAILED_USE = r"""
import io, json, datetime as dt, orvane.email as e
m, out = e.mapi, []
uses = [lambda: m.MapiTask(), lambda: m.MapiTask.from_v_todo(io.BytesIO(b"BEGIN:VTODO\nEND:VTODO\n")),
        lambda: m.MapiTask._type_of(),
        lambda: m.MapiTaskUsers(), lambda: m.MapiContactSaveOptions(), lambda: m.MapiContactSaveOptions.default]
for use in uses:
    try:
        use()
        out.append(None)
    except TypeError as x:
        c = x.__cause__
        out.append([str(x), c is not None and str(c), c is x.__context__])
print("@@" + json.dumps(out))
"""
ITEM_BASE = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_MapiMess_8F163001"
TASK = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_MapiTask_611BF77C"
CONTACT_BASE = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_ContactS_68D50476"
REFERENCED = "one or more refereced type is not initialized"


@pytest.mark.parametrize("fail,expected", [
    # The task's own host: its own binding message, nothing chained; its people and the options stay usable.
    (TASK + "::get_Attachments", ["own", "own", "own", None, None, None]),
    # The item base: the task names a referenced type and chains the base's message.
    (ITEM_BASE + "::get_Subject", ["base", "base", "base", None, None, None]),
    (CONTACT_BASE + "::get_SaveFormat", [None, None, None, None, "base", "base"]),
])
def test_a_failed_host_makes_its_users_unusable(fail, expected):
    out, _ = import_report(set={"ORVANE_STANDIN_FAIL_BIND": fail}, code=FAILED_USE)
    delegate = fail.rsplit("::", 1)[1]
    for got, want in zip(out, expected):
        if want is None:
            assert got is None
        elif want == "own":
            assert delegate in got[0] and got[1] is False
        else:
            assert got[0] == REFERENCED and delegate in got[1] and got[2] is True


def test_a_failed_second_init_keeps_or_frees_but_never_leaks(dotnet, hooks, no_handle_leak):
    task = T()
    task.subject = "kept"
    before = dotnet.live_handles()
    with pytest.raises(TypeError):
        task.__init__("s", "b")  # no overload parses: nothing is called, the task stays
    assert task.subject == "kept" and dotnet.live_handles() == before
    hooks.throw("MapiTask::ctor_001_MapiTask")
    with pytest.raises(RuntimeError, match="ctor_001_MapiTask"):
        task.__init__("s", "b", NAIVE, UTC)
    assert dotnet.live_handles() == before - 1  # the replaced task is freed, no new one is held
    with pytest.raises(ValueError, match="no .NET instance"):
        task.subject
    del task


# ---- the recurrence and the assigner ---------------------------------------------------------------

TASK_SET = uuid.UUID("00062003-0000-0000-c000-000000000046")


def recurrence_property(message):
    """The task's recurrence property (PidLidTaskRecurrence, binary), read as the recurrence pattern
    structure lays it out."""
    data = bytes(message.get_property(mapi.PidLidPropertyDescriptor(0x8116, mapi.PropertyDataType.BINARY, TASK_SET)).data)
    versions, frequency, kind, calendar, first, period, sliding = struct.unpack_from("<IHHHIII", data)
    at = 22 + (4 if kind == 1 else 0)
    end_type, count = struct.unpack_from("<II", data, at)
    return {"frequency": frequency, "kind": kind, "period": period,
            "days": struct.unpack_from("<I", data, 22)[0] if kind == 1 else None, "end": end_type, "count": count}


def test_a_tasks_recurrence_and_assigner_reach_its_file_and_a_storage(email, tmp_path, no_handle_leak):
    task = T("Report", "Weekly", NAIVE, NAIVE + dt.timedelta(days=1))
    pattern = mapi.MapiCalendarRecurrencePatternFactory.from_string("FREQ=WEEKLY;BYDAY=MO,FR;COUNT=6")
    task.recurrence = pattern
    pattern.period = 2  # the task's pattern is the one given: a change in it is written too
    users = mapi.MapiTaskUsers()
    users.assigner = mapi.MapiElectronicAddress("Lead (draft)", "SMTP", "lead@example.com")
    task.users = users
    users.assigner.display_name = "Someone else"  # the task took a copy
    task.users.assigner.display_name = "Lead"  # the assigner the task hands out is its own
    data = io.BytesIO()
    task.save(data, mapi.TaskSaveFormat.MSG)
    message = mapi.MapiMessage.load(io.BytesIO(data.getvalue()))
    assert recurrence_property(message) == {"frequency": 0x200B, "kind": 1, "period": 2, "days": 0b100010,
                                            "end": 0x2022, "count": 6}
    pst = email.storage.pst
    with pst.PersonalStorage.create(str(tmp_path / "t.pst"), pst.FileFormatVersion.UNICODE) as s:
        folder = s.root_folder.add_sub_folder("Tasks")
        for back in (message.to_mapi_message_item(), s.extract_message(folder.add_mapi_message_item(task)).to_mapi_message_item()):
            r = back.recurrence
            assert (r.frequency, r.pattern_type, r.period, r.occurrence_count, r.end_type) == (
                mapi.MapiCalendarRecurrenceFrequency.WEEKLY, mapi.MapiCalendarRecurrencePatternType.WEEK, 2, 6,
                mapi.MapiCalendarRecurrenceEndType.END_AFTER_N_OCCURRENCES)
            a = back.users.assigner
            assert (a.display_name, a.address_type, a.email_address) == ("Lead", "SMTP", "lead@example.com")
        del folder, back, r, a
    task.recurrence = None
    task.users = None
    data = io.BytesIO()
    task.save(data, mapi.TaskSaveFormat.MSG)
    back = mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()
    assert back.recurrence is None and none_of(back.users)
    del task, pattern, users, message, back
