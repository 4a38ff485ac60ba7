"""A calendar's zones and product as read: a VTIMEZONE written back with its parts in their order, the PRODID
kept unless the options name a product, and a TZID with blanks at its ends found by the events that name it."""
import datetime as dt
import io

import icalendar
import pytest

from orvane.email import calendar as cal

# A zone as a common exporter writes it: each rule's BYMONTH before its BYDAY, the name before the start.
ZONE = ("BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
        "TZNAME:EDT\r\nDTSTART:19700308T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nDTSTART:19701101T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n")
PRODUCT = "PRODID:-//Example Corp//Calendar 70//EN"


def calendar(more=""):
    return ("BEGIN:VCALENDAR\r\n" + PRODUCT + "\r\nVERSION:2.0\r\n" + ZONE + "BEGIN:VEVENT\r\nUID:w6@example.test\r\n"
            "DTSTAMP:20260901T120000Z\r\nDTSTART;TZID=America/New_York:20260914T100000\r\n"
            "DTEND;TZID=America/New_York:20260914T110000\r\nSUMMARY:Planning\r\n" + more +
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()


def saved(a, *args):
    b = io.BytesIO()
    a.save(b, *args)
    return b.getvalue().decode()


def through_msg(a):
    b = io.BytesIO()
    a.save(b, cal.AppointmentSaveFormat.MSG)
    return cal.Appointment.load(io.BytesIO(b.getvalue()))


def edited(a):
    a.summary = "Planning again"
    return a


def written(a):
    out = io.BytesIO()
    with cal.CalendarWriter(out) as w:
        w.write(a)
    return out.getvalue().decode()


# (how the calendar is written again, whether the PRODID read is kept): a writer writes a calendar of its own.
PATHS = [
    (lambda a: saved(a), True),
    (lambda a: saved(a, cal.AppointmentSaveFormat.ICS), True),
    (lambda a: saved(edited(a)), True),
    (lambda a: saved(through_msg(a)), True),
    (lambda a: saved(edited(through_msg(a))), True),
    (written, False),
]


def read(data):
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    return reader.current


@pytest.mark.parametrize("write,product", PATHS, ids=["save", "ics", "edit", "msg", "msg-edit", "writer"])
@pytest.mark.parametrize("more", ["", "ATTENDEE;CN=Ann:mailto:ann@example.test\r\n"], ids=["plain", "attendee"])
@pytest.mark.parametrize("load", [lambda data: cal.Appointment.load(io.BytesIO(data)), read], ids=["load", "reader"])
def test_a_zone_and_the_product_read_are_written_back_as_read(no_handle_leak, write, product, more, load):
    text = write(load(calendar(more))).replace("\r\n ", "")
    assert "\r\n" + ZONE in text and text.count("BEGIN:VTIMEZONE") == 1
    assert ("\r\n" + PRODUCT + "\r\n" in text) == product and text.count("PRODID") == 1
    [event] = icalendar.Calendar.from_ical(text).walk("VEVENT")
    assert event.decoded("DTSTART") == dt.datetime(2026, 9, 14, 10, tzinfo=event.decoded("DTSTART").tzinfo)
    assert event.decoded("DTSTART").utcoffset() == dt.timedelta(hours=-4)


def test_a_product_the_options_name_is_written(no_handle_leak):
    a = cal.Appointment.load(io.BytesIO(calendar()))
    for options in (cal.IcsSaveOptions(), cal.AppointmentIcsSaveOptions()):
        options.product_id = "-//Tests//Product//EN"
        text = saved(a, options)
        assert "\r\nPRODID:-//Tests//Product//EN\r\n" in text and PRODUCT not in text
        # Options as made name none: the calendar's own stays.
        assert PRODUCT in saved(a, type(options)())
    # A new appointment is this product's.
    new = cal.Appointment("here", dt.datetime(2026, 9, 14, 10), dt.datetime(2026, 9, 14, 11), None, None)
    assert "\r\nPRODID:-//Orvane//Orvane.Email Calendar//EN\r\n" in saved(new)


# (the VTIMEZONE's TZID, the TZID parameter of the event's start): blanks at either end are no part of either,
# quoted or not.
BLANKS = [("1", "1"), (" 1", " 1"), ("My Zone ", "My Zone "), (" 1", '" 1"'), ("1 ", " 1"), ("Zone", '"Zone "')]


@pytest.mark.parametrize("tzid,param", BLANKS)
def test_a_zone_whose_tzid_has_blanks_at_its_ends_is_the_one_its_events_name(no_handle_leak, tzid, param):
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VTIMEZONE\r\nTZID:%s\r\nBEGIN:STANDARD\r\n"
            "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
            "BEGIN:VEVENT\r\nUID:r73@example.test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;TZID=%s:20240108T110000\r\n"
            "SUMMARY:Blank zone\r\n%%sEND:VEVENT\r\nEND:VCALENDAR\r\n" % (tzid, param))
    for more in ("", "ATTENDEE;CN=Ann:mailto:ann@example.test\r\n"):
        ics = (data % more).encode()
        a = cal.Appointment.load(io.BytesIO(ics))
        assert a.start_date == dt.datetime(2024, 1, 8, 11)
        reader = cal.CalendarReader(io.BytesIO(ics))
        assert reader.next_event() and reader.current.start_date == dt.datetime(2024, 1, 8, 11)
        del reader
        # Saved, edited, it names its zone and keeps its definition as read.
        text = saved(edited(a))
        assert "\r\nTZID:%s\r\n" % tzid in text and text.count("BEGIN:VTIMEZONE") == 1
        assert cal.Appointment.load(io.BytesIO(text.encode())).start_date == dt.datetime(2024, 1, 8, 11)


@pytest.mark.parametrize("tzid,zone", [(" Europe/Berlin", "Europe/Berlin"), ('"Europe/Berlin "', "Europe/Berlin"),
                                       ("Europe/Berlin\t", "Europe/Berlin"),
                                       (" W. Europe Standard Time", "W. Europe Standard Time")])
def test_a_tzid_with_blanks_at_its_ends_names_its_zone_without_a_vtimezone_as_in_a_recurrence(no_handle_leak, tzid,
                                                                                              zone):
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:blank@example.test\r\n"
            f"DTSTAMP:20260101T000000Z\r\nDTSTART;TZID={tzid}:20270104T090000\r\n"
            "DTEND;TZID=Europe/Berlin:20270104T100000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"
            f"EXDATE;TZID={tzid}:20270105T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n").encode()
    a = cal.Appointment.load(io.BytesIO(data))
    assert (a.start_date, a.start_time_zone) == (dt.datetime(2027, 1, 4, 9), zone)
    # Its instances are those the recurrence of its lines gives, in Berlin time.
    lines = f"DTSTART;TZID={tzid}:20270104T090000\nRRULE:FREQ=DAILY;COUNT=3\nEXDATE;TZID={tzid}:20270105T090000"
    expected = [dt.datetime(2027, 1, 4, 8, tzinfo=dt.timezone.utc), dt.datetime(2027, 1, 6, 8, tzinfo=dt.timezone.utc)]
    assert list(cal.recurrences.CalendarRecurrence(lines).generate_occurrences()) == expected
    assert cal.Appointment.load(io.BytesIO(data), True).start_date.astimezone(dt.timezone.utc) == expected[0]
    # Saved, the event reads again the same, its line as read.
    text = saved(a)
    assert f"DTSTART;TZID={tzid}:20270104T090000" in text.replace("\r\n ", "")
    assert cal.Appointment.load(io.BytesIO(text.encode())).start_time_zone == zone
    del a
