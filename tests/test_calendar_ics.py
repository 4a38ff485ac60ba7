"""Appointments in iCalendar files: what is written (read as text, line by line), what is read back,
the reader over a kept Python file, the writer event by event, and how the overload groups route."""
import ctypes
import datetime as dt
import gc
import io
import json
import sys
import weakref
from pathlib import Path

import icalendar
import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

from orvane import email
from orvane.email import calendar as cal

R = cal.recurrences
UTC = dt.timezone.utc
BOARD = Path(__file__).parent / "fixtures" / "calendars" / "board.ics"


@pytest.fixture(scope="module")
def ical(dotnet):
    """What Ical.Net itself, apart from the stand-in's converter, reads from calendar bytes."""
    read = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.CalendarProbes"), "ReadIcs", ctypes.py_object,
                     ctypes.c_char_p, ctypes.c_int)
    return lambda data: json.loads(read(data, len(data)))


def lines(text):
    """The content lines of iCalendar text, unfolded, as (name with parameters, value)."""
    unfolded = text.replace("\r\n ", "").replace("\r\n\t", "")
    out = []
    for line in unfolded.split("\r\n"):
        if line:
            head, _, value = line.partition(":")
            out.append((head, value))
    return out


def event_lines(text):
    """The lines of each VEVENT, without its nested components."""
    events, current, depth = [], None, 0
    for head, value in lines(text):
        if (head, value) == ("BEGIN", "VEVENT"):
            current, depth = [], 0
        elif (head, value) == ("END", "VEVENT"):
            events.append(current)
            current = None
        elif current is not None:
            depth += head == "BEGIN"
            if depth == 0:
                current.append((head, value))
            depth -= head == "END"
    return events


def saved(appointment, *args):
    b = io.BytesIO()
    appointment.save(b, *args)
    return b.getvalue()


def addresses(*pairs):
    c = email.MailAddressCollection()
    for address, name in pairs:
        c.append(email.MailAddress(address, name))
    return c


def meeting(pattern=None, **fields):
    a = cal.Appointment("Room 1", "Planning", "Plans, then lunch", dt.datetime(2024, 1, 1, 9, 0),
                        dt.datetime(2024, 1, 1, 10, 30), email.MailAddress("boss@example.com", "The Boss"),
                        addresses(("ann@example.com", "Ann"), ("bo@example.com", "Bo")), "uid-planning", pattern)
    for name, value in fields.items():
        setattr(a, name, value)
    return a


# ---- writing ---------------------------------------------------------------------------------------

def test_an_appointment_with_everything_round_trips(no_handle_leak, ical):
    pattern = R.WeeklyRecurrencePattern(6, 2)
    pattern.start_days = [R.CalendarDay.MONDAY, R.CalendarDay.FRIDAY]
    a = meeting(pattern, status=cal.AppointmentStatus.CONFIRMED, transparency=cal.AppointmentTransparency.OPAQUE)
    optional = email.MailAddress("cy@example.com", "Cy")
    a.optional_attendees.append(optional)
    reminder = cal.AppointmentReminder()
    reminder.trigger = cal.ReminderTrigger(cal.ReminderDuration(dt.timedelta(minutes=-10)), cal.ReminderRelated.START)
    reminder.description = "Ten minutes"
    a.reminders.append(reminder)
    a.reminders.append(cal.AppointmentReminder.default_15_min_reminder)

    text = saved(a).decode("utf-8")
    [event] = event_lines(text)
    got = dict(event)
    assert got["UID"] == "uid-planning"
    assert got["SUMMARY"] == "Planning" and got["LOCATION"] == "Room 1"
    assert got["DESCRIPTION"] == "Plans\\, then lunch"  # RFC 5545 escapes the comma
    assert got["DTSTART"] == "20240101T090000" and got["DTEND"] == "20240101T103000"
    assert got["RRULE"] == "FREQ=WEEKLY;INTERVAL=2;COUNT=6;BYDAY=MO,FR"
    assert got["STATUS"] == "CONFIRMED" and got["TRANSP"] == "OPAQUE"
    assert got["ORGANIZER;CN=The Boss"] == "mailto:boss@example.com"
    attendees = [(h, v) for h, v in event if h.startswith("ATTENDEE")]
    assert [v for _, v in attendees] == ["mailto:ann@example.com", "mailto:bo@example.com", "mailto:cy@example.com"]
    assert ["ROLE=OPT-PARTICIPANT" in h for h, _ in attendees] == [False, False, True]
    assert [v for h, v in lines(text) if h == "TRIGGER"] == ["-PT10M", "-PT15M"]
    [read] = ical(text.encode())["events"]
    assert (read["uid"], read["summary"], read["description"], read["rrule"]) == \
        ("uid-planning", "Planning", "Plans, then lunch", "FREQ=WEEKLY;INTERVAL=2;COUNT=6;BYDAY=MO,FR")
    assert read["start"] == {"value": "2024-01-01T09:00:00", "tzid": None, "utc": False, "has_time": True}
    assert (read["organizer"], read["organizer_name"]) == ("mailto:boss@example.com", "The Boss")
    assert [(x["value"], x["name"], x["role"]) for x in read["attendees"]] == [
        ("mailto:ann@example.com", "Ann", "REQ-PARTICIPANT"), ("mailto:bo@example.com", "Bo", "REQ-PARTICIPANT"),
        ("mailto:cy@example.com", "Cy", "OPT-PARTICIPANT")]
    assert [(x["action"], x["trigger"]) for x in read["alarms"]] == [("DISPLAY", "-PT10M"), ("DISPLAY", "-PT15M")]

    back = cal.Appointment.load(io.BytesIO(text.encode()))
    assert (back.summary, back.location, back.description, back.unique_id) == \
        ("Planning", "Room 1", "Plans, then lunch", "uid-planning")
    assert (back.start_date, back.end_date) == (dt.datetime(2024, 1, 1, 9, 0), dt.datetime(2024, 1, 1, 10, 30))
    assert back.organizer == email.MailAddress("boss@example.com") and back.organizer.display_name == "The Boss"
    assert [x.address for x in back.attendees] == ["ann@example.com", "bo@example.com"]
    assert [x.address for x in back.optional_attendees] == ["cy@example.com"]
    assert (back.status, back.transparency) == (cal.AppointmentStatus.CONFIRMED, cal.AppointmentTransparency.OPAQUE)
    weekly = R.WeeklyRecurrencePattern._cast_as(back.recurrence).value
    assert (weekly.interval, weekly.occurs, list(weekly.start_days)) == (2, 6, [R.CalendarDay.MONDAY, R.CalendarDay.FRIDAY])
    assert [r.trigger.duration.duration for r in back.reminders] == [dt.timedelta(minutes=-10), dt.timedelta(minutes=-15)]
    assert [r.description for r in back.reminders] == ["Ten minutes", "Reminder"]


@pytest.mark.parametrize("start,zone,expected", [
    (dt.datetime(2024, 6, 3, 7, 0, tzinfo=UTC), None, ("DTSTART", "20240603T070000Z")),
    (dt.datetime(2024, 6, 3, 9, 0), None, ("DTSTART", "20240603T090000")),
    (dt.datetime(2024, 6, 3, 9, 0), "Europe/Berlin", ("DTSTART;TZID=Europe/Berlin", "20240603T090000")),
    # A UTC time in a zone is written as that zone's clock time (summer time in Berlin: +2).
    (dt.datetime(2024, 6, 3, 7, 0, tzinfo=UTC), "Europe/Berlin", ("DTSTART;TZID=Europe/Berlin", "20240603T090000")),
    (dt.datetime(2024, 1, 3, 14, 0, tzinfo=UTC), "America/New_York", ("DTSTART;TZID=America/New_York", "20240103T090000")),
])
def test_start_times_in_utc_floating_and_zoned(no_handle_leak, ical, start, zone, expected):
    a = cal.Appointment("here", start, start + dt.timedelta(hours=1), None, None)
    if zone:
        a.set_time_zone(zone)
    [event] = event_lines(saved(a).decode())
    assert [x for x in event if x[0].startswith("DTSTART")] == [expected]
    [read] = ical(saved(a))["events"]
    utc = start.tzinfo is not None and not zone
    assert (read["start"]["tzid"], read["start"]["utc"]) == (zone or ("UTC" if utc else None), utc)
    back = cal.Appointment.load(io.BytesIO(saved(a)))
    assert back.start_time_zone == zone
    if zone is None:
        assert back.start_date == start  # an aware UTC value comes back aware, a floating one naive
    a.reset_time_zone()
    assert a.start_time_zone is None and a.end_time_zone is None


def test_extension_fields_and_local_times_round_trip(no_handle_leak):
    start = dt.datetime(2024, 6, 3, 7, 0, tzinfo=UTC)
    a = cal.Appointment("here", start, start + dt.timedelta(hours=1), None, None)
    a.microsoft_busy_status = cal.MSBusyStatus.OOF
    a.microsoft_intended_status = cal.MSIntendedStatus.WORKING_ELSEWHERE
    a.microsoft_importance = cal.MSImportance.HIGH
    a.html_description = "<p>Bring <b>slides</b></p>"
    got = dict(event_lines(saved(a).decode())[0])
    assert (got["X-MICROSOFT-CDO-BUSYSTATUS"], got["X-MICROSOFT-CDO-INTENDEDSTATUS"], got["X-MICROSOFT-CDO-IMPORTANCE"]) == \
        ("OOF", "WORKINGELSEWHERE", "2")
    back = cal.Appointment.load(io.BytesIO(saved(a)))
    assert (back.microsoft_busy_status, back.microsoft_intended_status, back.microsoft_importance, back.html_description) == \
        (cal.MSBusyStatus.OOF, cal.MSIntendedStatus.WORKING_ELSEWHERE, cal.MSImportance.HIGH, "<p>Bring <b>slides</b></p>")
    local = cal.Appointment.load(io.BytesIO(saved(a)), True)
    assert local.start_date == start and local.start_date.utcoffset() is not None  # the same instant, in local time


def test_an_unknown_time_zone_is_refused(no_handle_leak):
    a = meeting()
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentException\): no time zone 'Mars/Olympus'"):
        a.set_time_zone("Mars/Olympus")
    assert a.start_time_zone is None


def test_an_all_day_appointment_is_written_as_dates(no_handle_leak, ical):
    a = cal.Appointment("away", dt.date(2024, 3, 15), dt.date(2024, 3, 16), None, None)
    a.flags = cal.AppointmentFlags.ALL_DAY_EVENT
    [read] = ical(saved(a))["events"]
    assert (read["start"]["has_time"], read["start"]["value"], read["end"]["value"]) == \
        (False, "2024-03-15T00:00:00", "2024-03-16T00:00:00")
    [event] = event_lines(saved(a).decode())
    assert ("DTSTART;VALUE=DATE", "20240315") in event and ("DTEND;VALUE=DATE", "20240316") in event
    back = cal.Appointment.load(io.BytesIO(saved(a)))
    assert back.flags == cal.AppointmentFlags.ALL_DAY_EVENT
    assert back.start_date == dt.datetime(2024, 3, 15)


def test_reminders_with_their_parts_round_trip(no_handle_leak, ical):
    a = meeting()
    at = cal.AppointmentReminder()
    at.action = cal.ReminderAction.EMAIL
    at.summary = "Agenda"
    at.trigger = cal.ReminderTrigger(dt.datetime(2023, 12, 31, 18, 0, tzinfo=UTC))
    at.attendees.append(cal.ReminderAttendee("mailto:ann@example.com"))
    at.attachments.append(cal.ReminderAttachment("https://example.com/agenda.pdf"))
    after = cal.AppointmentReminder()
    after.action = cal.ReminderAction.AUDIO
    after.trigger = cal.ReminderTrigger(cal.ReminderDuration(dt.timedelta(minutes=5)), cal.ReminderRelated.END)
    after.duration = cal.ReminderDuration(dt.timedelta(minutes=2))
    after.repeat = 3
    after.attachments.append(cal.ReminderAttachment(b"\x00sound\xff"))
    a.reminders.extend([at, after])

    text = saved(a).decode()
    alarms = [h + ":" + v for h, v in lines(text)]
    assert "TRIGGER;VALUE=DATE-TIME:20231231T180000Z" in alarms
    assert "TRIGGER;RELATED=END:PT5M" in alarms
    assert "REPEAT:3" in alarms and "DURATION:PT2M" in alarms and "ACTION:EMAIL" in alarms
    [read] = ical(text.encode())["events"]
    assert [(x["action"], x["trigger"], x["related"]) for x in read["alarms"]] == \
        [("EMAIL", None, "START"), ("AUDIO", "PT5M", "END")]  # Ical.Net reads START where none is written
    assert read["alarms"][0]["at"] == {"value": "2023-12-31T18:00:00", "tzid": "UTC", "utc": True, "has_time": True}

    first, second = cal.Appointment.load(io.BytesIO(text.encode())).reminders
    assert (first.action, first.summary, first.trigger.date_time) == \
        (cal.ReminderAction.EMAIL, "Agenda", dt.datetime(2023, 12, 31, 18, 0, tzinfo=UTC))
    assert first.trigger.duration is None
    assert [x.address for x in first.attendees] == ["mailto:ann@example.com"]
    assert [x.uri for x in first.attachments] == ["https://example.com/agenda.pdf"]
    assert (second.action, second.repeat, second.duration.duration) == (cal.ReminderAction.AUDIO, 3, dt.timedelta(minutes=2))
    assert (second.trigger.duration.duration, second.trigger.related) == (dt.timedelta(minutes=5), cal.ReminderRelated.END)
    assert [bytes(x.binary_data) for x in second.attachments] == [b"\x00sound\xff"]


def test_the_fixture_reads_with_roles_zones_and_rules(no_handle_leak):
    a = cal.Appointment.load(str(BOARD))
    assert (a.summary, a.unique_id, a.sequence_id, a.method_type) == \
        ("Board meeting", "board-2024@example.org", 3, cal.AppointmentMethodType.REQUEST)
    assert a.description == "Quarterly figures, then the budget."
    assert (a.start_date, a.start_time_zone, a.end_time_zone) == \
        (dt.datetime(2024, 1, 8, 9, 30), "Europe/Berlin", "Europe/Berlin")
    P = email.ParticipationStatus
    assert [(x.address, x.display_name, x.participation_status) for x in a.attendees] == \
        [("ann@example.org", "Ann Lee", P.ACCEPTED), ("bo@example.org", "Bo Park", P.TENTATIVE)]
    assert [(x.address, x.participation_status) for x in a.optional_attendees] == [("cy@example.org", P.DECLINED)]
    monthly = R.MonthlyRecurrencePattern._cast_as(a.recurrence).value
    assert (monthly.occurs, monthly.start_position, monthly.start_day) == (4, R.DayPosition.SECOND, R.CalendarDay.MONDAY)
    assert [(r.action, r.trigger.related) for r in a.reminders] == \
        [(cal.ReminderAction.DISPLAY, cal.ReminderRelated.START), (cal.ReminderAction.EMAIL, cal.ReminderRelated.END)]
    options = cal.AppointmentLoadOptions()
    options.event_index = 1
    day = cal.Appointment.load(str(BOARD), options)
    assert (day.summary, day.flags) == ("Offsite day", cal.AppointmentFlags.ALL_DAY_EVENT)
    options.event_index = 3
    with pytest.raises(RuntimeError, match="the calendar has 3 event"):
        cal.Appointment.load(str(BOARD), options)


NO_CALENDAR = [
    (b"hello world", r"FormatException\): the text is no calendar: its line 1 \('hello world'\) stands before any "
                     r"component, where a calendar begins with BEGIN:VCALENDAR$"),
    (b"FROM: x\r\n", r"FormatException\): the text is no calendar: its line 1 \('FROM: x'\) stands before any"),
    (b"\r\n\r\nSubject: mail\r\n\r\nbody\r\n", r"FormatException\): the text is no calendar: its line 3 \('Subject: mail'\)"),
    (b"", r"FormatException\): the text holds no calendar \(VCALENDAR\): it is empty$"),
    (b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nEND:VCARD\r\n",
     r"FormatException\): the text holds no calendar \(VCALENDAR\): its first component is a VCARD \(line 1\)$"),
    (b"BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nhello\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
     r"FormatException\): line 3 of the calendar \('hello'\) cannot be read: it has no colon between a name and a "
     r"value, as every content line has \(RFC 5545 3.1\)$"),
    (b"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nDTSTART:20270104T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
     b"trailing words\r\n",
     r"FormatException\): line 7 of the calendar \('trailing words'\) cannot be read: it stands outside every component"),
]


@pytest.mark.parametrize("data,error", NO_CALENDAR)
def test_a_text_that_is_no_calendar_is_refused_in_words_naming_what_it_holds_by_every_reader(no_handle_leak, data,
                                                                                             error):
    for read in (lambda: cal.Appointment.load(io.BytesIO(data)),
                 lambda: cal.CalendarReader(io.BytesIO(data)).next_event()):
        with pytest.raises(RuntimeError, match=r"^Proxy error\(System\." + error):
            read()


# An old program's export: each name alone on its line, its value folded after an empty line.
OLD_EXPORT = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Old//Export//EN\r\nBEGIN:VEVENT\r\nUID:old@example.test\r\n"
              b"DTSTAMP:20270101T000000Z\r\nDTSTART:20270104T090000Z\r\nDTEND:20270104T100000Z\r\nSUMMARY\r\n\r\n :Review\r\n"
              b"DESCRIPTION\r\n\r\n :First line\\nsecond\r\n\r\n\r\n  and more\r\nLOCATION;LANGUAGE=en\r\n\r\n :Room 4\r\n"
              b"\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


@pytest.mark.parametrize("ending", [b"\r\n", b"\n", b"\r"], ids=["crlf", "lf", "cr"])
def test_a_value_folded_after_an_empty_line_is_read_as_other_readers_read_it(no_handle_leak, ending):
    import icalendar
    data = OLD_EXPORT.replace(b"\r\n", ending)
    (event,) = icalendar.Calendar.from_ical(OLD_EXPORT).walk("VEVENT")
    expected = tuple(str(event[n]) for n in ("SUMMARY", "DESCRIPTION", "LOCATION"))
    assert expected == ("Review", "First line\nsecond and more", "Room 4")
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    for a in (cal.Appointment.load(io.BytesIO(data)), reader.current):
        assert (a.summary, a.description, a.location) == expected
    # Saved, each field is one line that reads the same.
    (back,) = icalendar.Calendar.from_ical(saved(cal.Appointment.load(io.BytesIO(data)))).walk("VEVENT")
    assert tuple(str(back[n]) for n in ("SUMMARY", "DESCRIPTION", "LOCATION")) == expected
    # A line after the value keeps its number.
    bad = data.replace(b"DTSTART:20270104T090000Z" + ending, b"").replace(b"END:VEVENT",
                                                                       b"DTSTART:soon" + ending + b"END:VEVENT")
    with pytest.raises(RuntimeError, match="line 21 of the calendar \\(DTSTART\\) cannot be read"):
        cal.Appointment.load(io.BytesIO(bad))
    del reader, a


@pytest.mark.parametrize("data,error", [
    (b"hello world", r"FormatException\): the text is no calendar: its line 1 \('hello world'\)"),
    (b"", r"FormatException\): the text holds no calendar"),
    (b"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", r"FormatException\): the calendar holds no event \(VEVENT\)$"),
    (b"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nDTSTART:soon\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
     r"FormatException\): line 4 of the calendar \(DTSTART\) cannot be read: it holds no date or date-time$"),
])
def test_what_is_no_calendar_is_refused(no_handle_leak, data, error):
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.[A-Za-z.]*" + error):
        cal.Appointment.load(io.BytesIO(data))


def test_save_options_steer_the_method_sequence_and_product(no_handle_leak):
    a = meeting()
    options = cal.AppointmentIcsSaveOptions(cal.AppointmentAction.CANCEL)
    options.sequence_id = 7
    options.product_id = "-//Tests//Cancel//EN"
    got = lines(saved(a, options).decode())
    assert ("METHOD", "CANCEL") in got and ("SEQUENCE", "7") in got and ("STATUS", "CANCELLED") in got
    assert ("PRODID", "-//Tests//Cancel//EN") in got
    plain = cal.IcsSaveOptions()
    plain.method_type = cal.AppointmentMethodType.PUBLISH
    plain.create_new = True
    got = lines(saved(a, plain).decode())
    assert ("METHOD", "PUBLISH") in got and ("UID", "uid-planning") not in got


def test_msg_form_round_trips_and_is_told_apart(no_handle_leak):
    a = meeting(R.DailyRecurrencePattern(3))
    for args in [(cal.AppointmentSaveFormat.MSG,), (cal.AppointmentMsgSaveOptions(),)]:
        data = saved(a, *args)
        assert email.mapi.MapiMessage.is_msg_format(io.BytesIO(data))  # the stand-in's message container
        back = cal.Appointment.load(io.BytesIO(data))
        assert (back.summary, back.unique_id, back.description) == ("Planning", "uid-planning", "Plans, then lunch")
        assert R.DailyRecurrencePattern._cast_as(back.recurrence).value.occurs == 3
        item = email.mapi.MapiMessage.load(io.BytesIO(data)).to_mapi_message_item()
        assert type(item) is email.mapi.MapiCalendar and item.location == "Room 1"


def test_files_by_path(tmp_path, no_handle_leak):
    path = tmp_path / "m.ics"
    meeting().save(str(path))
    assert path.read_bytes().startswith(b"BEGIN:VCALENDAR\r\n")
    assert cal.Appointment.load(str(path)).summary == "Planning"


def test_request_update_and_cancel_views_and_messages(no_handle_leak):
    a = meeting()
    for view, method, sequence in [(a.request_apointment(), "REQUEST", "0"), (a.request_apointment(4), "REQUEST", "4"),
                                   (a.update_appointment(), "REQUEST", "1"), (a.cancel_appointment(2), "CANCEL", "2")]:
        assert view.content_type.media_type.startswith("text/calendar")
        text = view.content_stream.read().decode()
        assert ("METHOD", method) in lines(text) and ("SEQUENCE", sequence) in lines(text)
        del view
    m = a.to_mail_message(cal.AppointmentAction.CANCEL)
    assert (m.subject, str(m.from_address), [x.address for x in m.to]) == \
        ("Planning", '"The Boss" <boss@example.com>', ["ann@example.com", "bo@example.com"])
    [view] = m.alternate_views
    assert ("METHOD", "CANCEL") in lines(view.content_stream.read().decode())
    del view, m


def test_text_and_html_of_an_appointment(no_handle_leak):
    a = meeting()
    assert a.get_appointment_text().splitlines()[:2] == ["Planning", "Where: Room 1"]
    options = cal.AppointmentFormattingOptions()
    options.title_format = "** {0} **"
    options.location_format = None
    assert a.get_appointment_text(options).splitlines()[0] == "** Planning **"
    assert "Where" not in a.get_appointment_text(options)
    html = a.get_appointment_html()
    assert html.startswith("<html>") and "<h1>Planning</h1>" in html
    assert cal.AppointmentFormattingOptions.create_as_html().is_text_format is False


# ---- zones, rules, names and days as RFC 5545 readers take them ----------------------------------

FIXTURES = BOARD.parent


def zoned(zone, start=dt.datetime(2026, 3, 2, 9, 0), summary="Zoned"):
    a = cal.Appointment("here", summary, None, start, start + dt.timedelta(hours=1), None, None, "uid-" + summary)
    a.set_time_zone(zone)
    return a


def written_by_the_writer():
    out = io.BytesIO()
    with cal.CalendarWriter(out) as w:
        w.write(zoned("Europe/Berlin", summary="one"))
        w.write(zoned("Asia/Tokyo", summary="two"))
        w.write(zoned("Europe/Berlin", dt.datetime(2026, 7, 1, 9, 0), summary="three"))
    del w
    return out.getvalue()


def saved_by_the_mapi_item():
    c = email.mapi.MapiCalendar("l", "s", "b", dt.datetime(2026, 3, 2, 9, 0), dt.datetime(2026, 3, 2, 10, 0))
    tz = email.mapi.MapiCalendarTimeZone()
    tz.key_name = "America/New_York"
    c.start_date_time_zone = tz
    b = io.BytesIO()
    c.save(b, cal.AppointmentSaveFormat.ICS)
    return b.getvalue()


def requested():
    view = zoned("W. Europe Standard Time").request_apointment()
    text = view.content_stream.read()
    del view
    return text


# (how the text is written, the starts it holds as instants)
ZONE_WRITERS = [
    (lambda: saved(zoned("Europe/Berlin")), [dt.datetime(2026, 3, 2, 8, 0, tzinfo=UTC)]),
    (lambda: saved(zoned("W. Europe Standard Time")), [dt.datetime(2026, 3, 2, 8, 0, tzinfo=UTC)]),
    (saved_by_the_mapi_item, [dt.datetime(2026, 3, 2, 14, 0, tzinfo=UTC)]),
    (written_by_the_writer, [dt.datetime(2026, 3, 2, 8, 0, tzinfo=UTC), dt.datetime(2026, 3, 2, 0, 0, tzinfo=UTC),
                             dt.datetime(2026, 7, 1, 7, 0, tzinfo=UTC)]),
    (requested, [dt.datetime(2026, 3, 2, 8, 0, tzinfo=UTC)]),
]


@pytest.mark.parametrize("write,instants", ZONE_WRITERS)
def test_each_zone_named_is_defined_once(no_handle_leak, write, instants):
    import icalendar
    text = write()
    calendar = icalendar.Calendar.from_ical(text)
    zones = {}
    for z in calendar.walk("VTIMEZONE"):
        assert str(z["TZID"]) not in zones
        zones[str(z["TZID"])] = z.to_tz()  # the zone as the definition itself gives it
    starts = []
    for e in calendar.walk("VEVENT"):
        clock, tzid = e["DTSTART"].dt.replace(tzinfo=None), e["DTSTART"].params["TZID"]
        starts.append(zones[tzid].localize(clock).astimezone(UTC))
    assert starts == instants


def test_a_windows_zone_id_is_a_zone_and_an_unknown_one_is_refused(no_handle_leak):
    a = zoned("W. Europe Standard Time")
    assert a.start_time_zone == "W. Europe Standard Time"
    back = cal.Appointment.load(io.BytesIO(saved(a)))
    assert (back.start_time_zone, back.start_date) == ("W. Europe Standard Time", dt.datetime(2026, 3, 2, 9, 0))
    nowhere = (FIXTURES / "windows-zone.ics").read_bytes().replace(b"W. Europe Standard Time", b"Nowhere/Land")
    with pytest.raises(RuntimeError, match=r"FormatException\): the event 'store-export@example.test' names the time "
                                           r"zone 'Nowhere/Land', which is no zone known here and has no VTIMEZONE"):
        cal.Appointment.load(io.BytesIO(nowhere))


# Rules as read, written back as they stand (a finer frequency than a day, parts a pattern has no field for).
RULE_TEXTS = ["FREQ=SECONDLY;INTERVAL=30;COUNT=4", "FREQ=MINUTELY;INTERVAL=15;COUNT=8", "FREQ=HOURLY;COUNT=3",
              "FREQ=HOURLY;UNTIL=20250102T000000Z;BYHOUR=9,12,15", "FREQ=DAILY;COUNT=5;BYHOUR=9,17",
              "FREQ=WEEKLY;COUNT=4;BYDAY=MO,FR", "FREQ=MONTHLY;COUNT=6;BYMONTHDAY=1,15", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3",
              # in another order or case than a writer of its own would give, and with RFC 7529's parts
              "FREQ=WEEKLY;BYDAY=MO;INTERVAL=2;COUNT=3", "freq=daily;count=3", "WKST=SU;FREQ=WEEKLY;BYDAY=SA,SU",
              "RSCALE=GREGORIAN;FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28;SKIP=OMIT"]


@pytest.mark.parametrize("rule", RULE_TEXTS)
def test_a_loaded_rule_is_written_back_as_read(no_handle_leak, rule):
    text = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:r@example.test\r\nDTSTART:20250101T090000Z\r\n"
            f"RRULE:{rule}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n").encode()
    a = cal.Appointment.load(io.BytesIO(text))
    assert str(a.recurrence) == rule
    assert dict(event_lines(saved(a).decode())[0])["RRULE"] == rule
    # Edited, its text is the rule its save writes.
    a.recurrence.occurs = 7
    written = dict(event_lines(saved(a).decode())[0])["RRULE"]
    assert str(a.recurrence) == written != rule and "COUNT=7" in written


def test_a_finer_rule_changed_after_loading_keeps_its_unit(no_handle_leak):
    text = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:r@example.test\r\nDTSTART:20250101T090000Z\r\n"
            b"RRULE:FREQ=HOURLY;COUNT=3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    a = cal.Appointment.load(io.BytesIO(text))
    pattern = a.recurrence
    pattern.occurs = 5
    a.recurrence = pattern
    assert dict(event_lines(saved(a).decode())[0])["RRULE"] == "FREQ=HOURLY;COUNT=5"


def test_display_names_with_quotes_and_carets_are_written_with_their_escape(no_handle_leak):
    import icalendar
    a = meeting()
    a.organizer = email.MailAddress("chair@example.com", "Smith^Jones")
    a.attendees = addresses(("ann@example.com", 'Ann "The Boss" Lee'))
    text = saved(a).decode()
    heads = [h for h, _ in event_lines(text)[0]]
    assert "ORGANIZER;CN=Smith^^Jones" in heads
    assert any(h.startswith("ATTENDEE;CN=Ann ^'The Boss^' Lee;") for h in heads)
    back = cal.Appointment.load(io.BytesIO(text.encode()))
    assert (back.organizer.display_name, back.attendees[0].display_name) == ("Smith^Jones", 'Ann "The Boss" Lee')
    # icalendar leaves RFC 6868 escapes as they are; undone, they give the name.
    [event] = icalendar.Calendar.from_ical(text).walk("VEVENT")
    assert event["ATTENDEE"].params["CN"].replace("^'", '"') == 'Ann "The Boss" Lee'


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.text(st.sampled_from('ab ^"\',;:\\é'), min_size=1, max_size=12).filter(lambda x: x.strip()))
@example('Ann "The Boss" Lee')
@example('^\'')
@example('x^^"')
def test_a_display_name_reads_back_whole(no_handle_leak, name):
    a = meeting()
    a.attendees = addresses(("ann@example.com", name))
    back = cal.Appointment.load(io.BytesIO(saved(a)))
    assert back.attendees[0].display_name == email.MailAddress("ann@example.com", name).display_name


def all_day_appointment(start, end):
    a = cal.Appointment("away", start, end, None, None)
    a.flags = cal.AppointmentFlags.ALL_DAY_EVENT
    return saved(a)


def all_day_item(start, end):
    m = email.mapi.MapiCalendar("l", "day", "b", start, end, "o@example.test", None)
    m.is_all_day = True
    b = io.BytesIO()
    m.save(b, cal.AppointmentSaveFormat.ICS)
    return b.getvalue()


# (start, end, DTSTART, DTEND): DTEND is the day after the last day (RFC 5545 3.8.2.2).
ALL_DAY = [
    (dt.datetime(2026, 5, 1, 9), dt.datetime(2026, 5, 1, 17), "20260501", "20260502"),
    (dt.datetime(2026, 5, 1), dt.datetime(2026, 5, 1), "20260501", "20260502"),
    (dt.datetime(2026, 5, 1), dt.datetime(2026, 5, 2), "20260501", "20260502"),
    (dt.datetime(2026, 5, 1, 9), dt.datetime(2026, 5, 3, 12), "20260501", "20260504"),
    (dt.datetime(2026, 5, 1), dt.datetime(2026, 5, 4), "20260501", "20260504"),
]


@pytest.mark.parametrize("write", [all_day_appointment, all_day_item])
@pytest.mark.parametrize("start,end,first,after", ALL_DAY)
def test_an_all_day_event_ends_on_the_day_after(no_handle_leak, write, start, end, first, after):
    event = dict(event_lines(write(start, end).decode())[0])
    assert (event["DTSTART;VALUE=DATE"], event["DTEND;VALUE=DATE"]) == (first, after)


def test_a_file_of_several_calendars_gives_every_event(no_handle_leak):
    path = str(FIXTURES / "two-calendars.ics")
    assert cal.Appointment.load(path).unique_id == "first-of-two@example.test"
    options = cal.AppointmentLoadOptions()
    options.event_index = 2
    third = cal.Appointment.load(path, options)
    assert (third.unique_id, third.start_time_zone) == ("third-of-two@example.test", "America/New_York")
    reader = cal.CalendarReader(path)
    uids = []
    while reader.next_event():
        uids.append(reader.current.unique_id)
    assert uids == ["first-of-two@example.test", "second-of-two@example.test", "third-of-two@example.test"]
    del reader


def test_an_event_without_a_uid_gets_the_same_one_from_every_reader(no_handle_leak):
    text = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20260101T100000Z\r\nSUMMARY:no uid\r\n"
            b"END:VEVENT\r\nBEGIN:VEVENT\r\nDTSTART:20260101T100000Z\r\nSUMMARY:another\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    first = cal.Appointment.load(io.BytesIO(text)).unique_id
    assert cal.Appointment.load(io.BytesIO(text)).unique_id == first
    reader = cal.CalendarReader(io.BytesIO(text))
    reader.next_event()
    assert reader.current.unique_id == first
    reader.next_event()
    assert reader.current.unique_id != first
    del reader
    again = cal.Appointment.load(io.BytesIO(saved(cal.Appointment.load(io.BytesIO(text)))))
    assert again.unique_id == first  # and it is written, so it stays


# (the event's UID line, the UID it loads with: None for one made from its text); an attendee has Ical.Net
# read the event.
UID_LINES = [("uid:low@example.test", "low@example.test"), ("UID;X-FROM=desk:param@example.test", "param@example.test"),
             ("UI\r\n D:folded@example.test", "folded@example.test"), ("X-UID:not@example.test", None), ("", None)]


@pytest.mark.parametrize("line,uid", UID_LINES)
def test_an_event_keeps_its_own_uid_in_any_form_and_gets_one_made_from_its_text_without(no_handle_leak, line, uid):
    text = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + (line and line + "\r\n")
            + "DTSTART:20260101T100000Z\r\nSUMMARY:s\r\nATTENDEE;CN=Ann:mailto:ann@example.test\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nUID:of-the-alarm\r\nEND:VALARM\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()
    reader = cal.CalendarReader(io.BytesIO(text))
    assert reader.next_event()
    got = {reader.current.unique_id, cal.Appointment.load(io.BytesIO(text)).unique_id}
    del reader
    [one] = got
    assert one == uid if uid else one.endswith("@orvane.email")


# ---- the reader and the writer ---------------------------------------------------------------------

READERS = {
    "path": lambda: cal.CalendarReader(str(BOARD)),
    "buffered": lambda: cal.CalendarReader(open(BOARD, "rb")),
    "raw": lambda: cal.CalendarReader(open(BOARD, "rb", buffering=0)),
    "bytes": lambda: cal.CalendarReader(io.BytesIO(BOARD.read_bytes()), cal.AppointmentLoadOptions()),
}


@pytest.mark.parametrize("kind", READERS)
def test_the_reader_reads_event_by_event(no_handle_leak, kind):
    reader = READERS[kind]()
    assert reader.current is None
    summaries = []
    while reader.next_event():
        summaries.append(reader.current.summary)
    assert summaries == ["Board meeting", "Offsite day", "Weekly call"]
    assert reader.next_event() is False and reader.current is None
    del reader
    gc.collect()


@pytest.mark.parametrize("opener", [lambda p: open(p, "rb"), lambda p: io.BytesIO(p.read_bytes())])
def test_the_reader_keeps_its_python_file_past_the_call(no_handle_leak, opener):
    f = opener(BOARD)
    alive = weakref.ref(f)
    base = sys.getrefcount(f)
    reader = cal.CalendarReader(f)
    assert sys.getrefcount(f) == base + 1  # the reader's own reference
    del f
    gc.collect()
    assert alive() is not None
    assert reader.next_event() and reader.current.unique_id == "board-2024@example.org"  # read after the call
    del reader
    gc.collect()
    assert alive() is None  # dropped when the reader's handle went


def test_the_writer_writes_each_event_and_closes_the_calendar(no_handle_leak):
    out = io.BytesIO()
    base = sys.getrefcount(out)
    options = cal.AppointmentIcsSaveOptions()
    options.product_id = "-//Tests//Writer//EN"
    with cal.CalendarWriter(out, options) as w:
        assert type(w) is cal.CalendarWriter
        assert sys.getrefcount(out) == base + 1
        head = out.getvalue()
        w.write(meeting())
        w.write(cal.Appointment("there", dt.datetime(2024, 2, 1, 8, 0), dt.datetime(2024, 2, 1, 9, 0), None, None))
    text = out.getvalue().decode()
    assert head.startswith(b"BEGIN:VCALENDAR\r\n") and b"VEVENT" not in head
    assert text.endswith("END:VCALENDAR\r\n") and text.count("BEGIN:VCALENDAR") == 1
    assert ("PRODID", "-//Tests//Writer//EN") in lines(text)
    reader = cal.CalendarReader(io.BytesIO(out.getvalue()))
    found = []
    while reader.next_event():
        found.append(reader.current.location)
    assert found == ["Room 1", "there"]
    with pytest.raises(RuntimeError, match="ObjectDisposedException"):
        w.write(meeting())
    with pytest.raises(TypeError, match="^can't build Appointment value from 'str'$"):
        w.write("an appointment")
    del w, reader
    gc.collect()
    assert sys.getrefcount(out) == base


def test_the_writer_by_path(tmp_path, no_handle_leak):
    path = tmp_path / "out.ics"
    with cal.CalendarWriter(str(path)) as w:
        w.write(meeting())
    assert cal.Appointment.load(str(path)).unique_id == "uid-planning"
    del w


# ---- routing ---------------------------------------------------------------------------------------

def delegates(hooks, owner):
    return [x.rsplit("_", 1)[0].split("_", 1)[1] for x in hooks.delegates(owner)]


def test_constructors_route_by_their_last_argument(hooks, no_handle_leak):
    start, end = dt.datetime(2024, 1, 1, 9), dt.datetime(2024, 1, 1, 10)
    base = ("loc", "sum", "desc", start, end, None, None)
    made = [cal.Appointment("loc", start, end, None, None), cal.Appointment(*base), cal.Appointment(*base, "uid"),
            cal.Appointment(*base, None), cal.Appointment(*base, R.DailyRecurrencePattern(2)),
            cal.Appointment(*base, "uid", R.MonthlyRecurrencePattern())]
    assert [x.split("(")[0] for x in hooks.delegates("Appointment")] == [
        "ctor_000_Appointment", "ctor_001_Appointment", "ctor_002_Appointment", "ctor_002_Appointment",
        "ctor_003_Appointment", "ctor_004_Appointment"]
    assert made[2].unique_id == "uid" and made[4].recurrence is not None
    with pytest.raises(TypeError) as e:
        cal.Appointment()
    assert len(e.value.args[0]) == 5


def test_save_load_and_message_groups_route(tmp_path, hooks, no_handle_leak):
    a = meeting()
    path = str(tmp_path / "r.ics")
    b = io.BytesIO()
    a.save(path)
    a.save(path, cal.AppointmentSaveFormat.ICS)
    a.save(path, cal.IcsSaveOptions())
    a.save(b)
    a.save(b, cal.AppointmentSaveFormat.ICS)
    a.save(b, cal.AppointmentIcsSaveOptions.default)
    loaded = [cal.Appointment.load(path), cal.Appointment.load(file_path=path, options=None),
              cal.Appointment.load(io.BytesIO(saved(a))), cal.Appointment.load(io.BytesIO(saved(a)), True),
              a.load(io.BytesIO(saved(a)), cal.AppointmentLoadOptions())]
    messages = [a.to_mail_message(cal.AppointmentAction.UPDATE, 3), a.to_mail_message(cal.AppointmentAction.CREATE),
                a.to_mail_message()]
    got = [x for x in hooks.delegates("Appointment") if x.startswith(("call_", ))]
    assert [x.split("(")[0] for x in got if "Save" in x and "Load" not in x][:6] == [f"call_00{i}_Save" for i in range(6)]
    assert [x.split("(")[0] for x in got if "Load" in x] == [f"call_00{i}_Load" for i in range(5)]
    assert [x.split("(")[0] for x in got if "ToMailMessage" in x] == [f"call_00{i}_ToMailMessage" for i in range(3)]
    assert all(x.summary == "Planning" for x in loaded)
    del messages
    with pytest.raises(TypeError) as e:
        a.to_mail_message(1)
    assert len(e.value.args[0]) == 3 and "can't build AppointmentAction value from 'int'" in e.value.args[0][1]
    with pytest.raises(TypeError) as e:
        a.request_apointment(1, 2)
    assert len(e.value.args[0]) == 2


# RFC 5545 3.1 folds a line at octets, so a fold may split a character; a reader joins the octets before it
# decodes them. (character, the line ends and fold of a writer) Each reader: the model's own, and Ical.Net's (an
# event with an alarm).
SPLIT = [("\u00e9", "\r\n "), ("\u20ac", "\r\n "), ("\U0001f600", "\r\n "), ("\U0001f600", "\n "), ("\u20ac", "\r\n\t")]
ALARM = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"


@pytest.mark.parametrize("alarm", ["", ALARM], ids=["model", "ical.net"])
@pytest.mark.parametrize("char,fold", SPLIT, ids=[ascii(c) + repr(f) for c, f in SPLIT])
def test_a_character_split_by_a_fold_reads_whole(no_handle_leak, char, fold, alarm):
    text = "caf" + char * 30
    head = b"DESCRIPTION:caf"
    size = len(char.encode())
    # Folded inside the first character at each of its bytes, and (a writer folding every 75 octets) wherever
    # the folds fall.
    cuts = [[len(head) + k] for k in range(1, size)] + [list(range(75, len(head) + size * 30, 74))]
    for at in cuts:
        line, parts, start = (head + text[3:].encode()), [], 0
        for cut in at:
            parts.append(line[start:cut])
            start = cut
        folded = fold.encode().join(parts + [line[start:]])
        data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VEVENT\r\nUID:u@x\r\n"
                "DTSTAMP:20240101T000000Z\r\nDTSTART:20240601T090000Z\r\n").encode() + folded + \
            ("\r\n" + alarm + "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()
        a = cal.Appointment.load(io.BytesIO(data))
        assert a.description == text
        reader = cal.CalendarReader(io.BytesIO(data))
        assert reader.next_event() and reader.current.description == text
        [back] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
        assert str(back["DESCRIPTION"]) == text
        del a, reader


# Any text, folded at any octets (as a writer that counts octets alone folds), reads as written.
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.text(st.sampled_from("ab \u00e9\u20ac\U0001f600\u4e2d"), min_size=1, max_size=40).filter(lambda x: x.strip() == x),
       st.lists(st.integers(1, 12), min_size=1, max_size=20), st.sampled_from(["\r\n ", "\r\n\t", "\n "]),
       st.sampled_from(["", ALARM]))
@example("\u00e9" * 20, [13], "\r\n ", "")
@example("aa\u20ac", [1, 1, 4, 5, 1], "\r\n ", "")  # a character over three lines
@example("aa\u20ac", [1, 1, 4, 5, 1], "\r\n ", ALARM)
def test_text_folded_at_any_octets_reads_as_written(no_handle_leak, text, steps, fold, alarm):
    line, parts, at = ("SUMMARY:" + text).encode(), [], 0
    for step in steps:
        if at + step >= len(line):
            break
        parts.append(line[at:at + step])
        at += step
    folded = fold.encode().join(parts + [line[at:]])
    data = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VEVENT\r\nUID:u@x\r\n"
            b"DTSTAMP:20240101T000000Z\r\nDTSTART:20240601T090000Z\r\n" + folded + b"\r\n" + alarm.encode() +
            b"END:VEVENT\r\nEND:VCALENDAR\r\n")
    a = cal.Appointment.load(io.BytesIO(data))
    assert a.summary == text
    del a
