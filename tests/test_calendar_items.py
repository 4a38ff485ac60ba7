"""Tasks, appointment lists and the option classes: construction routes, values each kind takes and
refuses, and the statics that hand out a new object on every read."""
import datetime as dt
import io

import pytest

from orvane import email
from orvane.email import calendar as cal
from orvane.email import mapi


def appointment(summary):
    return cal.Appointment("l", summary, "d", dt.datetime(2024, 1, 1, 9), dt.datetime(2024, 1, 1, 10), None, None)


# ---- tasks ----------------------------------------------------------------------------------------

def test_a_task_in_a_with_block_is_disposed(no_handle_leak):
    with cal.Task() as t:
        assert type(t) is cal.Task
        t.subject = "Write the report"
        assert t.request().content_type.media_type.startswith("text/calendar")
    with pytest.raises(RuntimeError, match="ObjectDisposedException"):
        t.request()
    with pytest.raises(ZeroDivisionError):
        with cal.Task() as u:
            1 / 0
    del t, u


def test_task_values(no_handle_leak):
    t = cal.Task()
    t.percent_complete = 50.5
    assert t.percent_complete == 50.5
    with pytest.raises(TypeError, match="^can't build 'Single' from 'int'$"):
        t.percent_complete = 50
    with pytest.raises(TypeError, match="^can't build 'Int32' from 'bool'$"):
        t.sequence_id = True
    with pytest.raises(TypeError, match="^can't build MailPriority value from 'int'$"):
        t.priority = 2
    t.priority = email.MailPriority.HIGH
    t.due_date = dt.date(2024, 5, 1)
    assert (t.priority, t.due_date, t.method) == (email.MailPriority.HIGH, dt.datetime(2024, 5, 1), cal.TIPMethod.REQUEST)
    t.organizer = email.MailAddress("lead@example.com")
    text = t.request().content_stream.read().decode()
    assert "BEGIN:VTODO" in text and "PRIORITY:1" in text and "DUE:20240501T000000" in text
    assert t.request() is not t.request()


def test_task_save_routes(tmp_path, hooks, no_handle_leak):
    t = cal.Task()
    t.subject = "File the report"
    path = str(tmp_path / "t.msg")
    b = io.BytesIO()
    t.save(b)
    t.save(b, mapi.TaskSaveFormat.MSG)
    t.save(path)
    t.save(path, mapi.TaskSaveFormat.MSG)
    assert [x.split("(")[0] for x in hooks.delegates("Task") if x.startswith("call_")] == \
        [f"call_00{i}_Save" for i in range(4)]
    b.seek(0)
    back = mapi.MapiMessage.load(b).to_mapi_message_item()  # the MSG container, read as a MAPI task
    assert type(back) is mapi.MapiTask and back.subject == "File the report"
    del back
    with pytest.raises(TypeError) as e:
        t.save(path, 0)
    assert len(e.value.args[0]) == 4
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        t.save(None)  # the stream overload, with no stream


def test_task_collection_takes_only_tasks(no_handle_leak):
    c = cal.TaskCollection()
    c.append(cal.Task())
    assert len(c) == 1 and type(c[0]) is cal.Task
    with pytest.raises(TypeError, match="^can't build Task value from 'str'$"):
        c.append("task")
    with pytest.raises(TypeError, match="^can't build Task value from 'int'$"):
        5 in c


# ---- appointment lists ----------------------------------------------------------------------------

def test_an_appointment_list_from_a_python_list(no_handle_leak):
    c = cal.AppointmentCollection([appointment("one"), appointment("two")])
    assert [a.summary for a in c] == ["one", "two"]
    c.append(appointment("three"))
    assert [a.summary for a in c[1:]] == ["two", "three"] and c.length == 3
    assert type(c.copy()) is list
    assert len(cal.AppointmentCollection()) == 0
    with pytest.raises(TypeError, match="can't build Appointment value from 'int'"):
        cal.AppointmentCollection([appointment("one"), 5])
    with pytest.raises(TypeError, match="^can't build AppointmentReminder value from '.*Appointment'$"):
        cal.AppointmentReminderCollection().append(appointment("x"))
    with pytest.raises(TypeError):
        cal.AppointmentReminderCollection([])


# ---- options --------------------------------------------------------------------------------------

def test_save_options_kinds(no_handle_leak):
    with pytest.raises(TypeError, match="type has no available constructor"):
        cal.AppointmentSaveOptions()
    formats = [cal.AppointmentMsgSaveOptions().save_format, cal.AppointmentIcsSaveOptions().save_format,
               cal.IcsSaveOptions().save_format]
    assert formats == [cal.AppointmentSaveFormat.MSG, cal.AppointmentSaveFormat.ICS, cal.AppointmentSaveFormat.ICS]
    for kind in (cal.AppointmentIcsSaveOptions, cal.IcsSaveOptions):
        assert kind(method=cal.AppointmentAction.UPDATE).action == cal.AppointmentAction.UPDATE
        with pytest.raises(TypeError) as e:
            kind(1)
        assert len(e.value.args[0]) == 2 and e.value.args[0][1] == "can't build AppointmentAction value from 'int'"
        with pytest.raises(TypeError):
            kind(action=cal.AppointmentAction.UPDATE)
        assert type(kind.default) is kind and kind.default is not kind.default
        o = kind()
        with pytest.raises(TypeError):
            o.create_new = 1
        with pytest.raises(OverflowError):
            o.sequence_id = 2 ** 31
        o.product_id = None
        assert o.product_id is None
    assert not hasattr(cal.AppointmentMsgSaveOptions, "default")
    with pytest.raises(TypeError) as e:
        appointment("x").save(io.BytesIO(), cal.AppointmentLoadOptions())
    assert e.value.args[0][-1] == \
        "can't build AppointmentSaveOptions value from 'orvane.email.calendar.AppointmentLoadOptions'"


def test_reader_constructors_route(tmp_path, hooks, no_handle_leak):
    path = tmp_path / "c.ics"
    appointment("x").save(str(path))
    readers = [cal.CalendarReader(str(path)), cal.CalendarReader(str(path), cal.AppointmentLoadOptions()),
               cal.CalendarReader(io.BytesIO(path.read_bytes())),
               cal.CalendarReader(io.BytesIO(path.read_bytes()), cal.AppointmentLoadOptions())]
    assert [x.split("(")[0] for x in hooks.delegates("CalendarReader") if x.startswith("ctor_")] == \
        [f"ctor_00{i}_CalendarReader" for i in range(4)]
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        cal.CalendarReader(None)  # the path overload, with no path
    assert not hasattr(cal.CalendarReader, "__enter__")
    del readers
