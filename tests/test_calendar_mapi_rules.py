"""A loaded appointment's rule keeps the parts a MAPI recurrence pattern has no field for through every
path that makes a calendar item of it and back to an ICS file: the RRULE written is the one read, and
dateutil gives the same dates; a change of the item's pattern keeps them. What keeps the MAPI pattern
alone (a task, the factory of patterns) refuses such a part, naming it."""
import datetime
import io
import re

import pytest
from dateutil import rrule as du

from test_mapi_item_paths import PATHS, msg_file

pytestmark = pytest.mark.usefixtures("no_handle_leak")

START = datetime.datetime(2027, 1, 4, 9, tzinfo=datetime.timezone.utc)  # a Monday
WINDOW = (START, START + datetime.timedelta(days=3 * 366))

# Each rule has one part (or value) the MAPI pattern made of it cannot hold.
RULES = [
    ("BYHOUR", "FREQ=DAILY;BYHOUR=9,15;COUNT=6"),
    ("BYMINUTE", "FREQ=DAILY;BYMINUTE=0,30;COUNT=6"),
    ("BYSECOND", "FREQ=DAILY;BYSECOND=0,30;COUNT=4"),
    ("BYSETPOS", "FREQ=MONTHLY;BYDAY=MO,WE;BYSETPOS=3;COUNT=4"),
    ("BYWEEKNO", "FREQ=YEARLY;BYWEEKNO=2,20;BYDAY=MO;COUNT=4"),
    ("BYYEARDAY", "FREQ=YEARLY;BYYEARDAY=4,100;COUNT=4"),
    ("BYMONTH", "FREQ=YEARLY;BYMONTH=3,6;BYMONTHDAY=4;COUNT=3"),
    ("WKST", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU;WKST=SU;COUNT=6"),
    ("FREQ", "FREQ=HOURLY;INTERVAL=5;COUNT=6"),
]


def ics(rule):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VEVENT\r\n"
            "UID:rule@example.test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20270104T090000Z\r\n"
            f"DTEND:20270104T100000Z\r\nSUMMARY:Review\r\nLOCATION:Room 7\r\nRRULE:{rule}\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()


def dates(rule):
    return du.rrulestr(rule, dtstart=START).between(*WINDOW, inc=True)


def written_rule(data):
    """The RRULE of the file's event, as Python's icalendar reads it."""
    import icalendar
    (event,) = icalendar.Calendar.from_ical(data).walk("VEVENT")
    return event["RRULE"]


def read(rule):
    import icalendar
    return icalendar.vRecur.from_ical(rule)


def appointment(cal, rule):
    """The appointment of an event with the rule, or of a whole file."""
    return cal.Appointment.load(io.BytesIO(rule if isinstance(rule, bytes) else ics(rule)))


def item_of_msg(email, rule):
    data = io.BytesIO()
    appointment(email.calendar, rule).save(data, email.calendar.AppointmentSaveFormat.MSG)
    return email.mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()


def item_of_message(email, rule):
    return appointment(email.calendar, rule).to_mapi_message().to_mapi_message_item()


def item_of_message_file(email, rule):
    data = io.BytesIO()
    appointment(email.calendar, rule).to_mapi_message().save(data)
    return email.mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()


MAKES = [item_of_msg, item_of_message, item_of_message_file]


def ics_of_item(email, item):
    data = io.BytesIO()
    item.save(data)
    return data.getvalue()


def ics_of_its_msg(email, item):
    cal = email.calendar
    data = io.BytesIO()
    cal.Appointment.load(io.BytesIO(msg_file(email.mapi, item))).save(data, cal.AppointmentSaveFormat.ICS)
    return data.getvalue()


BACKS = [ics_of_item, ics_of_its_msg]


def ids(f):
    return f.__name__


@pytest.mark.parametrize("edited", [False, True], ids=["as-read", "location-edited"])
@pytest.mark.parametrize("back", BACKS, ids=ids)
@pytest.mark.parametrize("path", [None] + PATHS, ids=lambda f: f.__name__ if f else "direct")
@pytest.mark.parametrize("make", MAKES, ids=ids)
def test_a_rule_keeps_what_the_mapi_pattern_cannot_hold_through_every_path(email, tmp_path, make, path, back, edited):
    for part, rule in RULES:
        item = make(email, rule)
        if edited:
            item.location = "Room 9"
        if path is not None:
            (tmp_path / part).mkdir()
            item = path(email, item, tmp_path / part)
        written = written_rule(back(email, item))
        assert written == read(rule), part
        assert dates(written.to_ical().decode()) == dates(rule), part
    del item


def test_an_appointment_saved_as_msg_keeps_its_rule(email):
    cal = email.calendar
    for part, rule in RULES:
        data = io.BytesIO()
        appointment(cal, rule).save(data, cal.AppointmentSaveFormat.MSG)
        text = io.BytesIO()
        cal.Appointment.load(io.BytesIO(data.getvalue())).save(text, cal.AppointmentSaveFormat.ICS)
        assert written_rule(text.getvalue()) == read(rule), part


def test_a_change_of_the_pattern_changes_what_it_names_and_keeps_the_rest_of_the_rule(email):
    for part, rule in RULES:
        changed = re.sub(r"COUNT=\d+", "COUNT=2", rule)
        for write in (ics_of_item, ics_of_its_msg):
            item = item_of_msg(email, rule)
            item.recurrence.recurrence_pattern.occurrence_count = 2
            written = written_rule(write(email, item))
            assert written == read(changed), part
            assert dates(written.to_ical().decode()) == dates(changed), part
    m = email.mapi
    # A pattern set anew is the item's recurrence as it says.
    item = item_of_msg(email, "FREQ=DAILY;BYHOUR=9,15;COUNT=6")
    item.recurrence.recurrence_pattern = m.MapiCalendarRecurrencePatternFactory.from_string("FREQ=DAILY;COUNT=2")
    assert written_rule(ics_of_item(email, item)) == read("FREQ=DAILY;COUNT=2")
    # One changed back to what it said is the rule as read again.
    item = item_of_msg(email, "FREQ=DAILY;BYHOUR=9,15;COUNT=6")
    item.recurrence.recurrence_pattern.occurrence_count = 2
    item.recurrence.recurrence_pattern.occurrence_count = 6
    assert written_rule(ics_of_item(email, item)) == read("FREQ=DAILY;BYHOUR=9,15;COUNT=6")
    del item


def test_the_factory_refuses_a_rule_with_a_part_a_mapi_pattern_cannot_hold(email):
    F = email.mapi.MapiCalendarRecurrencePatternFactory
    for part, rule in RULES:
        said = ".* by days at the finest, not Hourly$" if part == "FREQ" else \
            "the MAPI recurrence pattern falls on one of Monday, Wednesday, which the appointment's pattern cannot " \
            "hold: .*" if part == "BYSETPOS" else \
            rf"'{re.escape(rule)}' has (no )?[A-Z]+[^:]*, which a MAPI pattern cannot hold$"
        with pytest.raises(RuntimeError, match=rf"NotSupportedException\): {said}"):
            F.from_string(rule)
    # A yearly pattern's month is its item's start's: a rule without BYMONTH is one.
    assert F.from_string("FREQ=YEARLY;BYMONTHDAY=4").period == 12


# A yearly pattern of the factory falls in the month its rule names, else in its item's start's: (rule given,
# the item's start, the rule the item's file holds).
YEARLY = [
    ("FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=4;COUNT=3", datetime.datetime(2027, 1, 4, 9),
     "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=4;COUNT=3"),
    ("FREQ=YEARLY;BYDAY=1MO;BYMONTH=3;COUNT=3", datetime.datetime(2027, 1, 4, 9),
     "FREQ=YEARLY;BYDAY=1MO;BYMONTH=3;COUNT=3"),
    ("FREQ=YEARLY;INTERVAL=2;BYMONTH=1;BYMONTHDAY=10;COUNT=2", datetime.datetime(2027, 6, 10, 9),
     "FREQ=YEARLY;INTERVAL=2;BYMONTH=1;BYMONTHDAY=10;COUNT=2"),
    ("FREQ=YEARLY;BYMONTHDAY=4;COUNT=3", datetime.datetime(2027, 6, 4, 9),
     "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=4;COUNT=3"),
    ("FREQ=YEARLY;BYDAY=-1FR;COUNT=2", datetime.datetime(2027, 9, 24, 9), "FREQ=YEARLY;BYMONTH=9;BYDAY=-1FR;COUNT=2"),
]


@pytest.mark.parametrize("rule,start,written", YEARLY)
def test_a_yearly_pattern_of_the_factory_falls_in_the_month_named(email, rule, start, written):
    """The file the item writes, that of the item read back from its MSG file, and that of an item given the
    pattern of a task read back from its own (which keeps the pattern alone) hold the rule in that month,
    and dateutil gives its dates there."""
    m = email.mapi

    def item_of(pattern):
        c = m.MapiCalendar("Room 1", "Yearly", "", start, start + datetime.timedelta(hours=1))
        c.recurrence = m.MapiCalendarEventRecurrence()
        c.recurrence.recurrence_pattern = pattern
        return c

    item = item_of(m.MapiCalendarRecurrencePatternFactory.from_string(rule))
    task = m.MapiTask("Report", "Yearly", start, start + datetime.timedelta(hours=8))
    task.recurrence = m.MapiCalendarRecurrencePatternFactory.from_string(rule)
    task = m.MapiMessage.load(io.BytesIO(msg_file(m, task))).to_mapi_message_item()
    for back in (item, m.MapiMessage.load(io.BytesIO(msg_file(m, item))).to_mapi_message_item(),
                 item_of(task.recurrence)):
        got = written_rule(ics_of_item(email, back))
        assert got == read(written)
        when = start.replace(tzinfo=datetime.timezone.utc)
        assert list(du.rrulestr(got.to_ical().decode(), dtstart=when)) == list(du.rrulestr(written, dtstart=when))
    del item, task, back


def test_a_store_that_keeps_no_month_of_a_yearly_pattern_gives_the_rule_read(email):
    """A yearly pattern stored with no month of its own (its first date-time empty, as the model wrote it
    before it kept one) stands for the rule its item's text carries: a change of the pattern keeps the
    rule's month and the parts no MAPI pattern holds."""
    import uuid

    from test_mapi_item_paths import APPOINTMENT, binary
    m = email.mapi
    rule = "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=4;BYHOUR=9,15;COUNT=3"
    message = m.MapiMessage.load(io.BytesIO(msg_file(m, item_of_message(email, rule))))
    data = bytearray(binary(m, message, 0x8216))
    assert data[10:14] != bytes(4)  # the first date-time: the first of March in 1601
    data[10:14] = bytes(4)
    message.set_property(m.PidLidPropertyDescriptor(0x8216, m.PropertyDataType.BINARY, uuid.UUID(APPOINTMENT)),
                         bytes(data))
    item = message.to_mapi_message_item()
    item.recurrence.recurrence_pattern.occurrence_count = 2
    assert written_rule(ics_of_item(email, item)) == read(rule.replace("COUNT=3", "COUNT=2"))
    del message, item


def test_a_mapi_message_of_an_appointment_carries_its_lines_as_read(email):
    """The text its calendar item carries is the appointment's, with the lines no field holds."""
    import icalendar
    cal = email.calendar
    data = ics("FREQ=DAILY;BYHOUR=9,15;COUNT=6").replace(b"LOCATION:Room 7\r\n",
                                                          b"LOCATION:Room 7\r\nX-EXAMPLE-ROOM:r-7\r\nCATEGORIES:Work\r\n")
    message = cal.Appointment.load(io.BytesIO(data)).to_mapi_message()
    saved = io.BytesIO()
    message.save(saved)
    text = io.BytesIO()
    cal.Appointment.load(io.BytesIO(saved.getvalue())).save(text, cal.AppointmentSaveFormat.ICS)
    (event,) = icalendar.Calendar.from_ical(text.getvalue()).walk("VEVENT")
    assert event["RRULE"] == read("FREQ=DAILY;BYHOUR=9,15;COUNT=6")
    assert (str(event["X-EXAMPLE-ROOM"]), [str(c) for c in event["CATEGORIES"].cats], event["DTSTAMP"].dt.year) == \
        ("r-7", ["Work"], 2024)
    del message


def test_a_task_refuses_the_pattern_of_a_rule_it_cannot_hold(email):
    """A task keeps its recurrence as the MAPI pattern alone: one standing for a rule with a part it has no
    field for is refused, naming it; one whose rule it holds is the task's."""
    m = email.mapi
    task = m.MapiTask("Report", "Weekly", datetime.datetime(2027, 1, 4, 9), datetime.datetime(2027, 1, 4, 17))
    for part, rule in RULES:
        value = re.search(rf"(?:^|;)({part}=[^;]*)", rule).group(1)
        with pytest.raises(RuntimeError, match=rf"NotSupportedException\): the recurrence pattern stands for the rule "
                                               rf".*, whose [^:]*{re.escape(value)}[^:]* a task's MAPI pattern cannot hold$"):
            task.recurrence = item_of_msg(email, rule).recurrence.recurrence_pattern
    assert task.recurrence is None
    task.recurrence = item_of_msg(email, "FREQ=WEEKLY;BYDAY=MO;COUNT=4").recurrence.recurrence_pattern
    assert task.recurrence.occurrence_count == 4
    del task



# The numbers of a MAPI pattern that no rule honours, each refused when set, naming it and the value, with the
# pattern left as it was: (member, value, what the refusal says of it)
MAPI_NUMBERS = [("period", 0, "at least 1"), ("period", 2**31, "at most 2147483647"),
                ("occurrence_count", 2**31, "at most 2147483647")]
KINDS = ["FREQ=DAILY;COUNT=3", "FREQ=WEEKLY;BYDAY=MO;COUNT=3", "FREQ=MONTHLY;BYMONTHDAY=5;COUNT=3",
         "FREQ=MONTHLY;BYDAY=2TU;COUNT=3", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=5;COUNT=3"]


def item_of(email, rule):
    m = email.mapi
    item = m.MapiCalendar("Room", "Series", "", START.replace(tzinfo=None), START.replace(tzinfo=None, hour=10))
    recurrence = m.MapiCalendarEventRecurrence()
    recurrence.recurrence_pattern = m.MapiCalendarRecurrencePatternFactory.from_string(rule)
    item.recurrence = recurrence
    return item


@pytest.mark.parametrize("rule", KINDS)
def test_a_mapi_pattern_refuses_a_number_no_rule_honours_and_stays_as_it_was(email, rule):
    item = item_of(email, rule)
    pattern = item.recurrence.recurrence_pattern
    before = ics_of_item(email, item).replace(b"\r\n ", b"")
    for member, value, said in MAPI_NUMBERS:
        net = "".join(w.title() for w in member.split("_"))
        with pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.ArgumentOutOfRangeException\): a recurrence's "
                                               rf"{net} is {said}, not {value} \(Parameter '{net}'\)$"):
            setattr(pattern, member, value)
    after = ics_of_item(email, item).replace(b"\r\n ", b"")
    assert written_rule(after) == written_rule(before) == read(rule)
    # A pattern that ends after no occurrences says no rule: the item's writes refuse it, where it ran on.
    pattern.occurrence_count = 0
    assert pattern.end_type == email.mapi.MapiCalendarRecurrenceEndType.END_AFTER_N_OCCURRENCES
    for write in (lambda: ics_of_item(email, item), lambda: ics_of_its_msg(email, item)):
        with pytest.raises(RuntimeError, match=r"InvalidOperationException\): the MAPI recurrence pattern ends after its "
                                               r"OccurrenceCount of occurrences, 0, which no rule counts"):
            write()
    del item, pattern


def test_a_rule_read_with_an_interval_no_mapi_pattern_holds_keeps_it_through_the_item(email):
    a = appointment(email.calendar, "FREQ=DAILY;INTERVAL=-1;COUNT=3")
    item = a.to_mapi_message().to_mapi_message_item()
    assert item.recurrence.recurrence_pattern.period == 1
    assert written_rule(ics_of_item(email, item)) == read("FREQ=DAILY;INTERVAL=-1;COUNT=3")
    del a, item
