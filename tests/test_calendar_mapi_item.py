"""The MAPI calendar item: how its constructors and save route, its ICS and MSG files, and the
way from an appointment to a MAPI message, to the calendar item and back."""
import datetime as dt
import io

import pytest

from orvane import email
from orvane.email import mapi

cal = email.calendar
START, END = dt.datetime(2024, 3, 4, 14, 0), dt.datetime(2024, 3, 4, 15, 0)


def item(**fields):
    attendees = mapi.MapiRecipientCollection()
    attendees.add("ann@example.com", "Ann", mapi.MapiRecipientType.TO)
    attendees.add("cy@example.com", "Cy", mapi.MapiRecipientType.CC)
    c = mapi.MapiCalendar("Room 2", "Review", "The draft", START, END,
                          mapi.MapiElectronicAddress("Chair", "SMTP", "chair@example.com"), attendees)
    for name, value in fields.items():
        setattr(c, name, value)
    return c


def test_constructors_route(hooks, no_handle_leak):
    made = [mapi.MapiCalendar(), mapi.MapiCalendar("l", "s", "d", START, END),
            mapi.MapiCalendar("l", "s", "d", START, END, "chair@example.com", None),
            mapi.MapiCalendar("l", "s", "d", START, END, None, None),
            mapi.MapiCalendar("l", "s", "d", START, END, mapi.MapiElectronicAddress("chair@example.com"), None)]
    assert [x.split("(")[0] for x in hooks.delegates("MapiCalendar") if x.startswith("ctor_")] == [
        "ctor_000_MapiCalendar", "ctor_001_MapiCalendar", "ctor_002_MapiCalendar", "ctor_002_MapiCalendar",
        "ctor_003_MapiCalendar"]
    assert made[2].organizer.email_address == "chair@example.com" and made[3].organizer is None
    assert (made[1].subject, made[1].body, made[1].location, made[1].start_date) == ("s", "d", "l", START)
    assert made[0].message_class == "IPM.Appointment" and made[0].supported_type == mapi.MapiItemType.CALENDAR
    with pytest.raises(TypeError) as e:
        mapi.MapiCalendar(location="l", summary="s")
    assert len(e.value.args[0]) == 4
    with pytest.raises(TypeError) as e:
        mapi.MapiCalendar("l", "s", "d", None, END)
    assert len(e.value.args[0]) == 4
    for c in made:
        c.__exit__(None, None, None)


def test_save_routes(tmp_path, hooks, no_handle_leak):
    c = item()
    path = str(tmp_path / "c.ics")
    b = io.BytesIO()
    c.save(path, mapi.MapiCalendarSaveOptions.default_ics)
    c.save(b, mapi.MapiCalendarMsgSaveOptions())
    c.save(path)
    c.save(path, cal.AppointmentSaveFormat.ICS)
    c.save(b)
    c.save(b, cal.AppointmentSaveFormat.MSG)
    assert [x.split("(")[0] for x in hooks.delegates("MapiCalendar") if x.startswith("call_")] == \
        [f"call_00{i}_Save" for i in range(6)]
    with pytest.raises(TypeError) as e:
        c.save(path, 1)
    assert len(e.value.args[0]) == 6
    del c


def test_the_ics_file_is_the_appointment(no_handle_leak):
    c = item(sequence=2, busy_status=mapi.MapiCalendarBusyStatus.TENTATIVE, reminder_set=True, reminder_delta=20)
    weekly = mapi.MapiCalendarWeeklyRecurrencePattern()
    weekly.day_of_week = mapi.MapiCalendarDayOfWeek.MONDAY | mapi.MapiCalendarDayOfWeek.THURSDAY
    weekly.occurrence_count = 4
    weekly.end_type = mapi.MapiCalendarRecurrenceEndType.END_AFTER_N_OCCURRENCES
    recurrence = mapi.MapiCalendarEventRecurrence()
    recurrence.recurrence_pattern = weekly
    c.recurrence = recurrence
    b = io.BytesIO()
    c.save(b)
    text = b.getvalue().decode()
    assert "\r\nRRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO,TH\r\n" in text and "\r\nSEQUENCE:2\r\n" in text
    a = cal.Appointment.load(io.BytesIO(b.getvalue()))
    assert (a.summary, a.description, a.location, a.start_date, a.end_date, a.sequence_id) == \
        ("Review", "The draft", "Room 2", START, END, 2)
    assert a.organizer.address == "chair@example.com" and a.organizer.display_name == "Chair"
    assert [x.address for x in a.attendees] == ["ann@example.com"]
    assert [x.address for x in a.optional_attendees] == ["cy@example.com"]
    assert a.microsoft_busy_status == cal.MSBusyStatus.TENTATIVE
    assert [r.trigger.duration.duration for r in a.reminders] == [dt.timedelta(minutes=-20)]
    assert a.start_time_zone is None


# A Windows zone id, as MAPI stores write them, is a zone too (mapped to its database zone).
@pytest.mark.parametrize("key,zone", [("Europe/Berlin", "Europe/Berlin"), ("W. Europe Standard Time", "W. Europe Standard Time")])
def test_a_time_zone_of_the_database_makes_clock_times_there(no_handle_leak, key, zone):
    c = item()
    tz = mapi.MapiCalendarTimeZone()
    tz.key_name = key
    c.start_date_time_zone = tz
    b = io.BytesIO()
    c.save(b)
    a = cal.Appointment.load(io.BytesIO(b.getvalue()))
    assert (a.start_time_zone, a.end_time_zone, a.start_date) == (zone, zone, START)


def test_an_appointment_becomes_a_calendar_item_and_comes_back(no_handle_leak):
    attendees = email.MailAddressCollection()
    attendees.append(email.MailAddress("ann@example.com", "Ann"))
    a = cal.Appointment("Room 3", "Kick-off", "Agenda", START, END, email.MailAddress("lead@example.com", "Lead"),
                        attendees, "uid-kickoff", cal.recurrences.MonthlyRecurrencePattern(
                            cal.recurrences.DayPosition.FIRST, cal.recurrences.CalendarDay.TUESDAY, 1))
    a.reminders.append(cal.AppointmentReminder.default_15_min_reminder)
    message = a.to_mapi_message()
    assert type(message) is mapi.MapiMessage and message.message_class == "IPM.Appointment"
    assert message.subject == "Kick-off"
    c = message.to_mapi_message_item()
    assert type(c) is mapi.MapiCalendar  # found by its run-time type
    assert (c.location, c.uid, c.start_date, c.reminder_set, c.reminder_delta) == ("Room 3", "uid-kickoff", START, True, 15)
    pattern = c.recurrence.recurrence_pattern
    nth = mapi.MapiCalendarMonthlyNthRecurrencePattern._cast_as(pattern).value
    assert (nth.position, nth.day_of_week) == (cal.recurrences.DayPosition.FIRST, mapi.MapiCalendarDayOfWeek.TUESDAY)
    b = io.BytesIO()
    c.save(b)
    back = cal.Appointment.load(io.BytesIO(b.getvalue()))
    assert (back.summary, back.unique_id, back.organizer.address, [x.address for x in back.attendees]) == \
        ("Kick-off", "uid-kickoff", "lead@example.com", ["ann@example.com"])
    assert "\r\nRRULE:FREQ=MONTHLY;BYDAY=1TU\r\n" in b.getvalue().decode()
    del message, c


def test_the_msg_file_reads_back_as_the_calendar_item(tmp_path, no_handle_leak):
    path = str(tmp_path / "c.msg")
    item(location="Room 9").save(path, cal.AppointmentSaveFormat.MSG)
    assert mapi.MapiMessage.is_msg_format(path)  # the stand-in's message container
    message = mapi.MapiMessage.load(path)
    c = message.to_mapi_message_item()
    assert type(c) is mapi.MapiCalendar and (c.location, c.subject) == ("Room 9", "Review")
    del message, c


DOW = mapi.MapiCalendarDayOfWeek
WEEKDAYS = [DOW.MONDAY, DOW.TUESDAY, DOW.WEDNESDAY, DOW.THURSDAY, DOW.FRIDAY]


def flags(days):
    out = DOW(0)
    for d in days:
        out |= d
    return out


# The days of an n-th day pattern: a day or a whole group has its name in the appointment's pattern, any
# other set of days none, and is refused rather than read as the group of as many days.
@pytest.mark.parametrize("days,named", [
    ([DOW.WEDNESDAY], True), ([DOW.SATURDAY, DOW.SUNDAY], True), (WEEKDAYS, True),
    (WEEKDAYS + [DOW.SATURDAY, DOW.SUNDAY], True), ([DOW.MONDAY, DOW.WEDNESDAY], False),
    ([DOW.SUNDAY, DOW.MONDAY], False), (WEEKDAYS[1:] + [DOW.SATURDAY], False)],
    ids=["one", "weekend", "weekdays", "every-day", "two-days", "sunday-monday", "five-days"])
def test_the_days_of_an_nth_pattern_are_those_it_names(no_handle_leak, days, named):
    from dateutil import rrule
    a = cal.Appointment("Room 3", "Kick-off", "Agenda", START, END, email.MailAddress("lead@example.com", "Lead"),
                        email.MailAddressCollection(), "uid-days", cal.recurrences.MonthlyRecurrencePattern(
                            cal.recurrences.DayPosition.FIRST, cal.recurrences.CalendarDay.TUESDAY, 1))
    c = a.to_mapi_message().to_mapi_message_item()
    nth = mapi.MapiCalendarMonthlyNthRecurrencePattern._cast_as(c.recurrence.recurrence_pattern).value
    nth.day_of_week = flags(days)
    b = io.BytesIO()
    if not named:
        with pytest.raises(RuntimeError, match="cannot hold"):
            c.save(b)
        del c, nth
        return
    c.save(b)
    [rule] = [line[6:] for line in b.getvalue().decode().split("\r\n") if line.startswith("RRULE:")]
    wanted = {d: i for i, d in enumerate(WEEKDAYS + [DOW.SATURDAY, DOW.SUNDAY])}
    for when in rrule.rrulestr(rule, dtstart=START)[:6]:
        assert when.weekday() in {wanted[d] for d in days}, (rule, when)
        first = next(d for d in range(1, 8) if dt.date(when.year, when.month, d).weekday() in {wanted[x] for x in days})
        assert when.day == first, (rule, when)
    del c, nth
