"""A loaded event saved again keeps what it was read with: every line python3-icalendar reads in the
file, the parameters of its attendees, its calendar's method; an edit changes what it names and
nothing else. Files in the shapes calendar programs and exporters write, written here by hand."""
import datetime as dt
import email as std_email
import email.policy as std_policy
import io
import re
import zoneinfo
from pathlib import Path

import icalendar
import pytest
from dateutil import rrule
from hypothesis import HealthCheck, example, given, settings, strategies as st

from orvane import email
from orvane.email import calendar as cal

R = cal.recurrences
UTC = dt.timezone.utc
FIXTURES = Path(__file__).parent / "fixtures" / "calendars"
KEPT_FILES = ["web-invitation.ics", "server-invitation.ics", "desktop-export.ics", "web-reply.ics",
              "server-cancel.ics", "override-itip.ics", "vtimezone-period.ics", "board.ics", "office-zone.ics"]


def load(data, index=0):
    options = cal.AppointmentLoadOptions()
    options.event_index = index
    return cal.Appointment.load(io.BytesIO(data), options)


def saved(appointment, *args):
    b = io.BytesIO()
    appointment.save(b, *args)
    return b.getvalue()


def items(component):
    """The properties of a component as icalendar reads them: (name, value, parameters)."""
    return [(name, v.to_ical(), sorted(dict(getattr(v, "params", {})).items()))
            for name, v in component.property_items(recursive=False) if name not in ("BEGIN", "END")]


def event_count(data):
    return len(icalendar.Calendar.from_ical(data).walk("VEVENT"))


@pytest.mark.parametrize("name", KEPT_FILES)
def test_every_line_read_is_read_again_after_a_save(no_handle_leak, name):
    data = (FIXTURES / name).read_bytes()
    original = icalendar.Calendar.from_ical(data)
    events = original.walk("VEVENT")
    # A load gives a series with the instances its calendar changes (the events of its UID with a RECURRENCE-ID),
    # and its save writes them all.
    series = [e for e in events if "RECURRENCE-ID" not in e]
    for i, first in enumerate(series):
        again = icalendar.Calendar.from_ical(saved(load(data, i)))
        assert items(original) == items(again)
        changed = [e for e in events if "RECURRENCE-ID" in e and str(e["UID"]) == str(first["UID"])]
        assert len(again.walk("VEVENT")) == 1 + len(changed)
        for event, back in zip([first] + changed, again.walk("VEVENT")):
            got = items(back)
            assert [x for x in items(event) if x not in got] == []
            assert [items(a) for a in event.walk("VALARM")] == [items(a) for a in back.walk("VALARM")]
        # Each zone a line names is defined.
        named = set(re.findall(r";TZID=\"?([^\";:]+)", saved(load(data, i)).decode().replace("\r\n ", "")))
        assert named == {str(z["TZID"]) for z in again.walk("VTIMEZONE")}


@pytest.mark.parametrize("name", KEPT_FILES)
def test_the_writer_keeps_every_event_line_too(no_handle_leak, name):
    data = (FIXTURES / name).read_bytes()
    reader, out = cal.CalendarReader(io.BytesIO(data)), io.BytesIO()
    with cal.CalendarWriter(out) as writer:
        while reader.next_event():
            writer.write(reader.current)
    del reader, writer
    for given_event, back in zip(icalendar.Calendar.from_ical(data).walk("VEVENT"),
                                 icalendar.Calendar.from_ical(out.getvalue()).walk("VEVENT")):
        got = items(back)
        assert [x for x in items(given_event) if x not in got] == []
    # Of the method read, and read again whole.
    assert method_of(out.getvalue()) == method_of(data)
    assert [uid for uid, _ in read_back(out.getvalue())] == [str(e["UID"]) for e in icalendar.Calendar.from_ical(data).walk("VEVENT")]


# Values and parameters of lines the model has no field for: any text, folded wherever it is long.
TEXT = st.text(st.characters(blacklist_categories=("Cs", "Cc")), min_size=1, max_size=120)
PARAM = st.text(st.characters(blacklist_categories=("Cs", "Cc"), blacklist_characters='"'), max_size=30)


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(TEXT, PARAM)
@example("ä" * 80, "x")
@example("€ \\, ;: " * 12, "a;b:c")
def test_a_line_of_any_text_is_read_again_as_it_was(no_handle_leak, value, param):
    escaped = value.replace("\\", "\\\\").replace(";", "\\;").replace(",", "\\,")
    data = event(f'DTSTART:20260101T090000Z\r\nX-NOTE;X-TAG="{param}":{escaped}\r\n')
    [given_event] = icalendar.Calendar.from_ical(data).walk("VEVENT")
    text = saved(cal.Appointment.load(io.BytesIO(data)))
    assert all(len(line) <= 75 for line in text.split(b"\r\n"))
    [back] = icalendar.Calendar.from_ical(text).walk("VEVENT")
    assert (str(back["X-NOTE"]), back["X-NOTE"].params["X-TAG"]) == (str(given_event["X-NOTE"]), param)


def test_an_edit_changes_what_it_names_and_nothing_else(no_handle_leak):
    data = (FIXTURES / "web-invitation.ics").read_bytes()
    a = load(data)
    a.summary = "Team sync, moved"
    a.attendees[1].participation_status = email.ParticipationStatus.ACCEPTED
    [before] = icalendar.Calendar.from_ical(data).walk("VEVENT")
    [after] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
    assert str(after["SUMMARY"]) == "Team sync, moved"
    bo = [x for x in after["ATTENDEE"] if str(x) == "mailto:bo@example.com"][0]
    # The changed attendee keeps the parameters it was read with (RSVP=FALSE among them).
    assert dict(bo.params) == {"CUTYPE": "INDIVIDUAL", "ROLE": "REQ-PARTICIPANT", "PARTSTAT": "ACCEPTED", "RSVP": "FALSE",
                               "CN": "bo@example.com", "X-NUM-GUESTS": "0"}
    assert [x for x in items(before) if x[0] not in ("SUMMARY", "ATTENDEE")] == \
        [x for x in items(after) if x[0] not in ("SUMMARY", "ATTENDEE")]
    # An attendee read without RSVP is written without one; a new one is asked for a reply.
    a.attendees.append(email.MailAddress("cy@example.com", "Cy"))
    [after] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
    rsvp = {str(x): x.params.get("RSVP") for x in after["ATTENDEE"]}
    assert rsvp == {"mailto:ann@example.com": "TRUE", "mailto:bo@example.com": "FALSE",
                    "mailto:room4@resource.example.com": None, "mailto:cy@example.com": "TRUE"}


# Attendees whose value is no mail address the model can hold: one with a blank before it, and a URN of a
# resource (RFC 5545 takes any URI); each stands between two the model reads.
@pytest.mark.parametrize("line", ["ATTENDEE: ANN", "ATTENDEE;CUTYPE=RESOURCE;CN=Room:urn:uuid:5f0c7e6a-8d3e-4b59-9c1a-2f1e0a7b6c3d"],
                         ids=["blank", "urn"])
def test_an_attendee_the_model_cannot_hold_is_written_back_as_read(no_handle_leak, line):
    data = event("DTSTART:20260302T100000Z\r\nSUMMARY:Review\r\nATTENDEE;CN=Bo;RSVP=FALSE:mailto:bo@example.test\r\n" +
                 line + "\r\nATTENDEE;ROLE=OPT-PARTICIPANT:mailto:cy@example.test\r\n")

    def attendees(calendar):
        [e] = icalendar.Calendar.from_ical(calendar).walk("VEVENT")
        return sorted((str(x), dict(x.params)) for x in e["ATTENDEE"])

    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    for a in (load(data), reader.current):
        assert ([x.address for x in a.attendees], [x.address for x in a.optional_attendees]) == \
            (["bo@example.test"], ["cy@example.test"])
        assert attendees(saved(a)) == attendees(data)
    del reader, a


@pytest.mark.parametrize("name,method", [("web-reply.ics", "REPLY"), ("server-cancel.ics", "CANCEL"),
                                         ("server-invitation.ics", "REQUEST"), ("desktop-export.ics", None)])
def test_the_default_save_uses_the_appointments_own_method(no_handle_leak, name, method):
    a = load((FIXTURES / name).read_bytes())
    for args in [(), (cal.AppointmentSaveFormat.ICS,), (cal.AppointmentIcsSaveOptions(),),
                 (cal.AppointmentIcsSaveOptions.default,), (cal.IcsSaveOptions(),)]:
        assert icalendar.Calendar.from_ical(saved(a, *args)).get("METHOD") == method
    # A method type set names the method, NONE naming none; its getter reads NONE either way.
    for kind in (cal.AppointmentIcsSaveOptions, cal.IcsSaveOptions):
        options = kind()
        assert options.method_type == cal.AppointmentMethodType.NONE
        options.method_type = cal.AppointmentMethodType.PUBLISH
        assert icalendar.Calendar.from_ical(saved(a, options))["METHOD"] == "PUBLISH"
        options.method_type = cal.AppointmentMethodType.NONE
        assert options.method_type == cal.AppointmentMethodType.NONE
        assert "METHOD" not in icalendar.Calendar.from_ical(saved(a, options))
    back = cal.Appointment.load(io.BytesIO(saved(a, cal.AppointmentSaveFormat.MSG)))
    assert back.method_type == a.method_type
    new = cal.Appointment("l", dt.datetime(2026, 1, 1, 9), dt.datetime(2026, 1, 1, 10), None, None)
    assert icalendar.Calendar.from_ical(saved(new))["METHOD"] == "REQUEST"


def event(lines, head=""):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//ends//EN\r\n" + head +
            "BEGIN:VEVENT\r\nUID:e@example.test\r\nDTSTAMP:20260301T000000Z\r\n" + lines +
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()


BERLIN = "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n" \
         "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n" \
         "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n" \
         "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
Z = dt.timezone(dt.timedelta(hours=1))
# (lines, the end as read, its zone, the end icalendar reads from a save after the end moved an hour)
ENDS = [
    ("DTSTART;TZID=Europe/Berlin:20260302T100000\r\nDURATION:PT1H\r\n", dt.datetime(2026, 3, 2, 11), "Europe/Berlin",
     dt.datetime(2026, 3, 2, 12, tzinfo=Z)),
    ("DTSTART;TZID=Europe/Berlin:20260302T100000\r\n", dt.datetime(2026, 3, 2, 10), "Europe/Berlin",
     dt.datetime(2026, 3, 2, 11, tzinfo=Z)),
    ("DTSTART:20260302T100000Z\r\nDURATION:P1DT2H\r\n", dt.datetime(2026, 3, 3, 12, tzinfo=UTC), None,
     dt.datetime(2026, 3, 3, 13, tzinfo=UTC)),
    # A date without an end lasts the day (RFC 5545 3.6.1).
    ("DTSTART;VALUE=DATE:20260302\r\n", dt.datetime(2026, 3, 3), None, dt.date(2026, 3, 4)),
    ("DTSTART;VALUE=DATE:20260302\r\nDURATION:P2D\r\n", dt.datetime(2026, 3, 4), None, dt.date(2026, 3, 5)),
]


def read_end(data):
    """The end of the one event as icalendar reads it: DTEND, else the start and DURATION, else one day
    for a date and none for a time."""
    [e] = icalendar.Calendar.from_ical(data).walk("VEVENT")
    start = e["DTSTART"].dt
    end = e["DTEND"].dt if "DTEND" in e else start + e["DURATION"].dt if "DURATION" in e else \
        start if isinstance(start, dt.datetime) else start + dt.timedelta(days=1)
    return end.astimezone(UTC) if isinstance(end, dt.datetime) else end


@pytest.mark.parametrize("lines,end,zone,moved", ENDS)
def test_an_end_that_follows_from_the_start_reads_and_saves_alike(no_handle_leak, lines, end, zone, moved):
    data = event(lines, BERLIN if "TZID" in lines else "")
    a = cal.Appointment.load(io.BytesIO(data))
    assert (a.end_date, a.end_time_zone) == (end, zone)
    assert read_end(saved(a)) == read_end(data)
    a.end_date = end + dt.timedelta(days=1) if "DATE:" in lines else end + dt.timedelta(hours=1)
    assert read_end(saved(a)) == (moved.astimezone(UTC) if isinstance(moved, dt.datetime) else moved)
    assert cal.Appointment.load(io.BytesIO(saved(a))).end_time_zone == zone


def test_an_itip_event_without_a_start_loads_and_saves_without_one(no_handle_leak):
    data = (FIXTURES / "override-itip.ics").read_bytes()
    a = load(data, 1)  # the second event: the first is a series with its changed instance
    assert (a.unique_id, a.summary, a.start_date, a.method_type) == \
        ("no-start@example.test", "No start", dt.datetime(1, 1, 1), cal.AppointmentMethodType.REQUEST)
    [back] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
    assert "DTSTART" not in back and "DTEND" not in back and str(back["ATTACH"]) == "Pop"
    # It is not saved where it would not load again: without a method, unless one is asked for.
    a.method_type = cal.AppointmentMethodType.NONE
    for form in (cal.AppointmentSaveFormat.ICS, cal.AppointmentSaveFormat.MSG):
        with pytest.raises(RuntimeError, match=r"InvalidOperationException\): the event 'no-start@example.test' has no "
                           r"start \(DTSTART\)"):
            saved(a, form)
    options = cal.AppointmentIcsSaveOptions()
    options.method_type = cal.AppointmentMethodType.PUBLISH
    assert load(saved(a, options)).method_type == cal.AppointmentMethodType.PUBLISH
    # Without a method a start is required (RFC 5545 3.6.1).
    with pytest.raises(RuntimeError, match=r"FormatException\): the event 'no-start@example.test' has no start"):
        cal.Appointment.load(io.BytesIO(data.replace(b"METHOD:REQUEST\r\n", b"")))


def test_every_rule_of_an_event_is_kept(no_handle_leak):
    data = (FIXTURES / "override-itip.ics").read_bytes()
    text = saved(load(data)).decode()
    rules = re.findall(r"\r\nRRULE:([^\r]*)", text)
    assert rules == ["FREQ=WEEKLY;BYDAY=MO;COUNT=4", "FREQ=WEEKLY;BYDAY=FR;COUNT=4"]
    dates = rrule.rrulestr("DTSTART:20260302T100000Z\n" + "\n".join("RRULE:" + r for r in rules), forceset=True)
    assert len(list(dates)) == 8
    # A pattern changed is the one rule written, its count in the place it was read in.
    a = load(data)
    pattern = a.recurrence
    pattern.occurs = 2
    a.recurrence = pattern
    assert re.findall(r"\r\nRRULE:([^\r]*)", saved(a).decode()) == ["FREQ=WEEKLY;BYDAY=MO;COUNT=2"]


@pytest.mark.parametrize("lines", ["ATTACH;VALUE=URI:Pop\r\n", "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\n"
                                   "ATTACH;VALUE=URI:Pop\r\nEND:VALARM\r\n"])
def test_an_attachment_that_is_no_absolute_uri_is_written_back_as_read(no_handle_leak, tmp_path, lines):
    data = event("DTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\nSUMMARY:x\r\n" + lines)
    a = cal.Appointment.load(io.BytesIO(data))
    a.save(str(tmp_path / "a.ics"))
    assert b"ATTACH;VALUE=URI:Pop\r\n" in saved(a) and b"ATTACH;VALUE=URI:Pop\r\n" in (tmp_path / "a.ics").read_bytes()
    assert b"ATTACH;VALUE=URI:Pop\r\n" in saved(cal.Appointment.load(io.BytesIO(saved(a, cal.AppointmentSaveFormat.MSG))))
    # A new one, of a reminder, is written as it is given.
    r = cal.AppointmentReminder()
    r.trigger = cal.ReminderTrigger(cal.ReminderDuration(dt.timedelta(minutes=-1)), cal.ReminderRelated.START)
    r.attachments.append(cal.ReminderAttachment("Chime"))
    a.reminders.append(r)
    assert b"ATTACH:Chime\r\n" in saved(a)


@pytest.mark.parametrize("line", [
    "RDATE;VALUE=PERIOD:19960403T020000Z/19960403T040000Z,19960404T010000Z/PT3H",
    # Periods of a floating and a UTC start on one line.
    "RDATE;VALUE=PERIOD:20260403T020000/20260403T040000,20260404T010000Z/PT3H",
    "EXDATE;VALUE=DATE:20260410,20260417",
])
def test_dates_in_and_out_of_a_series_are_written_back_as_read(no_handle_leak, line):
    data = event("DTSTART:20260401T020000Z\r\nRRULE:FREQ=WEEKLY\r\n" + line + "\r\n")
    [back] = icalendar.Calendar.from_ical(saved(cal.Appointment.load(io.BytesIO(data)))).walk("VEVENT")
    [given] = icalendar.Calendar.from_ical(data).walk("VEVENT")
    name = line.split(";")[0]
    assert back[name].to_ical() == given[name].to_ical()


def test_a_period_in_a_zone_of_the_file_loads_and_is_kept(no_handle_leak):
    data = (FIXTURES / "vtimezone-period.ics").read_bytes()
    a = cal.Appointment.load(io.BytesIO(data))
    assert (a.start_time_zone, a.start_date) == ("Eastern", dt.datetime(2005, 4, 11, 10))
    [back] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
    assert back["RDATE"].to_ical() == b"20050418T100000/20050418T110000"


# (lines of an event, what the refusal says): each names the line of the file and its property, in words
# of the value, not the runtime's or a .NET parameter's. A start, an end or a rule's end that the model
# cannot hold is refused; a stamp or an alarm's trigger or duration is kept as read (test_odd_values).
NO_DATE = "a date or time in it does not exist or lies outside the years 1 to 9999$"
NO_END = "the end it gives lies outside the years 1 to 9999$"
RUNTIME_WORDS = r"un-representable|not implemented|Int32|TimeSpan|overflow|Parameter '|SYSLIB|aka\.ms"


UNREADABLE = [
    ("DTSTART:00000101T100000Z\r\n", r"line 7 of the calendar \(DTSTART\) cannot be read: " + NO_DATE),
    ("DTSTART:20260101T250000Z\r\n", r"line 7 of the calendar \(DTSTART\) cannot be read: " + NO_DATE),
    ("DTSTART:100000101T100000Z\r\n", r"line 7 of the calendar \(DTSTART\) cannot be read: it holds no date or date-time$"),
    ("DTSTART:99991231T100000Z\r\nDURATION:P2D\r\n", r"line 8 of the calendar \(DURATION\) cannot be read: " + NO_END),
    ("DTSTART:00010101T000000Z\r\nDURATION:-P2D\r\n", r"line 8 of the calendar \(DURATION\) cannot be read: " + NO_END),
    ("DTSTART;VALUE=DATE:99991231\r\n", r"line 7 of the calendar \(DTSTART;VALUE=DATE\) cannot be read: " + NO_END),
    ("DTSTART:20260101T100000Z\r\nDURATION:P9999999999D\r\n",
     r"line 8 of the calendar \(DURATION\) cannot be read: a number in it is too large$"),
    ("DTSTART:20260101T100000Z\r\nDTEND:20261301T100000Z\r\n", r"line 8 of the calendar \(DTEND\) cannot be read: " + NO_DATE),
    ("DTSTART:20260230T100000Z\r\n", r"line 7 of the calendar \(DTSTART\) cannot be read: " + NO_DATE),
    # A value a soft line break of quoted-printable continues leaves the lines after it their numbers.
    ("SUMMARY;ENCODING=QUOTED-PRINTABLE:one=\r\n two=\r\nthree\r\nDTSTART:00000101T100000Z\r\n",
     r"line 10 of the calendar \(DTSTART\) cannot be read: " + NO_DATE),
    ("SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=x-none:Caf=E9\r\nDTSTART:20260101T100000Z\r\n",
     r"line 7 of the calendar \(SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=x-none\) cannot be read: its CHARSET, 'x-none', "
     r"is no character set known here$"),
    # The runtime knows UTF-7 by its names but does not decode it: refused as a charset not known is.
    *((f"SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET={name}:Caf=E9\r\nDTSTART:20260101T100000Z\r\n",
       rf"line 7 of the calendar \(SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET={name}\) cannot be read: its CHARSET, "
       rf"'{name}', is no character set known here$")
      for name in ("UTF-7", "utf-7", "unicode-1-1-utf-7", "csUnicode11UTF7")),
]


TWICE = "is given more than once, which RFC 5545 does not allow: each part of a rule is given once"
# Rules of a file that cannot be expanded: the event loads and keeps each as read, and the expansion of its
# recurrence is refused in the words a file's refusal used, naming the part. (lines of an event, the words)
UNEXPANDED = [
    ("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;UNTIL=00000101T000000Z\r\n",
     "its UNTIL, '00000101T000000Z', names no date: " + NO_DATE),
    ("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEXRULE:FREQ=DAILY;UNTIL=20261301T000000Z\r\n",
     "its UNTIL, '20261301T000000Z', names no date: " + NO_DATE),
    ("DTSTART:20260101T100000Z\r\nRRULE:\r\n", "holds no rule$"),
    ("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;UNTL=20260110T000000Z\r\n", r"its part UNTL is none of RFC 5545 or RFC 7529$"),
    ("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;COUNT=3;UNTIL=20260110T000000Z\r\n",
     r"RFC 5545 allows no COUNT beside UNTIL: a rule ends by one or the other$"),
    # A part given twice, which readers read each their own way (the lists joined, or the last taken).
    *((f"DTSTART:20260105T090000Z\r\nRRULE:{rule}\r\n", f"its {part} {TWICE}$")
      for rule, part in [("FREQ=WEEKLY;BYDAY=MO;BYDAY=TU;COUNT=3", "BYDAY"), ("FREQ=DAILY;COUNT=3;count=4", "COUNT"),
                         ("FREQ=DAILY;FREQ=WEEKLY;COUNT=3", "FREQ")]),
    # Ical.Net passes over an end it cannot read: the series would have no end.
    *((f"DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;UNTIL={until}\r\n", rf"its UNTIL, '{until}', is neither a date nor a date-time$")
      for until in ("2026", "20260105T0900")),
    # So is one of a rule that Ical.Net is not given to read: an exception rule, a second rule.
    ("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEXRULE:FREQ=DAILY;UNTIL=2026\r\n",
     r"its UNTIL, '2026', is neither a date nor a date-time$"),
    ("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;UNTIL=20260110T000000Z\r\nRRULE:FREQ=WEEKLY;UNTIL=2026\r\n",
     r"its UNTIL, '2026', is neither a date nor a date-time$"),
    # A rule whose dates cannot be known for a number in it.
    *((f"DTSTART:20260101T100000Z\r\nRRULE:{rule}\r\n", said + "$")
      for rule, said in [("FREQ=DAILY;COUNT=x", "its COUNT, 'x', is no whole number"),
                         ("FREQ=DAILY;INTERVAL=", "its INTERVAL, '', is no whole number"),
                         ("FREQ=MONTHLY;BYMONTHDAY=1,1x", "its BYMONTHDAY holds '1x', which is no whole number"),
                         ("FREQ=DAILY;COUNT=99999999999", "its COUNT, '99999999999', is a number too large"),
                         ("FREQ=HOURLY;BYHOUR=-99999999999", "its BYHOUR holds '-99999999999', which is a number too large"),
                         ("FREQ=DAILY;UNTIL=20260110T000000Z;INTERVAL=2x", "its INTERVAL, '2x', is no whole number")]),
    ("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;UNTIL=20260110T000000Z\r\nRRULE:FREQ=WEEKLY;COUNT=x\r\n",
     r"its COUNT, 'x', is no whole number$"),
]


@pytest.mark.parametrize("lines,said", UNEXPANDED)
@pytest.mark.parametrize("more", ["", "ATTENDEE;CN=Ann:mailto:ann@example.test\r\n"], ids=["plain", "attendee"])
def test_a_rule_that_cannot_be_expanded_is_kept_and_its_expansion_refused(no_handle_leak, lines, said, more):
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTAMP:20050401T000000Z\r\n" + lines +
            more + "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()
    reader = cal.CalendarReader(io.BytesIO(data))
    for a in (cal.Appointment.load(io.BytesIO(data)), reader.next_event() and reader.current):
        text = saved(a).decode().replace("\r\n ", "")
        for line in lines.split("\r\n")[1:-1]:
            assert "\r\n" + line + "\r\n" in text
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.FormatException\): the (RRULE|EXRULE) on line \d+(, '.*', cannot be read:)? "
                                           + said) as e:
        cal.recurrences.CalendarRecurrence(lines)
    assert not re.search(RUNTIME_WORDS, str(e.value))
    # A pattern set in its place writes its own rule, and the other lines as read.
    rules = [x for x in lines.split("\r\n") if x.startswith("RRULE:")]
    if len(rules) == 1 and "EXRULE" not in lines:
        b = cal.Appointment.load(io.BytesIO(data))
        assert b.recurrence is None
        b.recurrence = R.WeeklyRecurrencePattern(3)
        [back] = icalendar.Calendar.from_ical(saved(b)).walk("VEVENT")
        assert (back["RRULE"]["FREQ"], back["RRULE"]["COUNT"]) == (["WEEKLY"], [3])
        assert "\r\n" + rules[0] + "\r\n" not in saved(b).decode()
        del b
    # A web calendar cannot list its instances either, and says why.
    g = email.clients.google
    client = g.GmailClient.get_instance("access-token", "unexpanded@example.test")
    try:
        cid = client.create_calendar(g.Calendar("Odd"))
        made = client.create_appointment(cid, a)
        with pytest.raises(RuntimeError, match=r"FormatException\): the (RRULE|EXRULE) on line \d+.* " + said):
            client.list_appointment_instances(cid, made.unique_id)
        client.delete_calendar(cid)
    finally:
        with client:
            pass
        del client, made
    del reader, a


@pytest.mark.parametrize("lines,said", UNREADABLE)
def test_a_value_that_cannot_be_read_is_refused_naming_its_line(no_handle_leak, lines, said):
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTAMP:20050401T000000Z\r\n" + lines +
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.FormatException\): " + said) as e:
        cal.Appointment.load(io.BytesIO(data))
    assert not re.search(RUNTIME_WORDS, str(e.value))
    reader = cal.CalendarReader(io.BytesIO(data))
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.FormatException\): " + said):
        reader.next_event()
    del reader


@pytest.mark.parametrize("trigger", ["TRIGGER;VALUE=TIME:100000", "TRIGGER:-P99999999W"])
def test_a_trigger_the_reminder_cannot_hold_is_kept_until_one_is_set(no_handle_leak, trigger):
    data = event("DTSTART:20260101T100000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\n" + trigger +
                 "\r\nEND:VALARM\r\n")
    a = load(data)
    [r] = a.reminders
    assert (r.action, r.description, r.trigger) == (cal.ReminderAction.DISPLAY, "Soon", None)
    assert ("\r\n" + trigger + "\r\n").encode() in saved(a)
    r.trigger = cal.ReminderTrigger(cal.ReminderDuration(dt.timedelta(minutes=-10)), cal.ReminderRelated.START)
    [alarm] = icalendar.Calendar.from_ical(saved(a)).walk("VALARM")
    assert alarm["TRIGGER"].dt == dt.timedelta(minutes=-10) and trigger.encode() not in saved(a)
    del a, r


# An exception rule is written back as read whatever it holds; only an UNTIL that cannot be read is refused
# (above). The same whether the model reads the event's lines itself or Ical.Net reads them (an attendee).
@pytest.mark.parametrize("rule", ["FREQ=SOMETIMES", "FREQ=WEEKLY;BYDAY=XX;COUNT=2", "FREQ=DAILY;UNTIL=20260110T000000Z",
                                  "FREQ=DAILY;COUNT=x", "FREQ=DAILY;UNTIL=20260110T000000Z;INTERVAL=99999999999"])
@pytest.mark.parametrize("more", ["", "ATTENDEE;CN=Ann:mailto:ann@example.test\r\n"], ids=["plain", "attendee"])
def test_an_exception_rule_is_kept_as_read(no_handle_leak, rule, more):
    a = cal.Appointment.load(io.BytesIO(event("DTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"
                                              f"EXRULE:{rule}\r\n" + more)))
    text = saved(a).decode().replace("\r\n ", "")
    assert a.unique_id == "e@example.test"
    assert "\r\nRRULE:FREQ=DAILY;COUNT=5\r\n" in text and f"\r\nEXRULE:{rule}\r\n" in text


@pytest.mark.parametrize("rule,said", [
    ("FREQ=DAILY;COUNT=3;UNTIL=20260110T000000Z", "cannot be read: RFC 5545 allows no COUNT beside UNTIL: a rule ends by "
                                                  "one or the other"),
    ("FREQ=DAILY;UNTL=20260110T000000Z", "cannot be read: its part UNTL is none of RFC 5545 or RFC 7529"),
    ("FREQ=DAILY;UNTIL=2026", "cannot be read: its UNTIL, '2026', is neither a date nor a date-time"),
    ("FREQ=WEEKLY;BYDAY=MO;BYDAY=TU", "cannot be read: its BYDAY " + TWICE),
    # One sign before a number, as Ical.Net reads it.
    ("FREQ=MONTHLY;BYMONTH=++3", "cannot be read: its BYMONTH holds '++3', which is no whole number"),
    ("FREQ=DAILY;COUNT=x", "cannot be read: its COUNT, 'x', is no whole number"),
    ("FREQ=DAILY;INTERVAL=", "cannot be read: its INTERVAL, '', is no whole number"),
    ("FREQ=MONTHLY;BYMONTHDAY=1x", "cannot be read: its BYMONTHDAY holds '1x', which is no whole number"),
    ("FREQ=DAILY;COUNT=2147483648", "cannot be read: its COUNT, '2147483648', is a number too large"),
    ("FREQ=DAILY;INTERVAL=99999999999", "cannot be read: its INTERVAL, '99999999999', is a number too large"),
    ("", "holds no rule"),
])
@pytest.mark.parametrize("before,name,number", [("", "RRULE", 2), ("RRULE:FREQ=DAILY;COUNT=3\n", "EXRULE", 3)],
                         ids=["rule", "exception-rule"])
def test_a_rule_that_cannot_be_read_is_refused_naming_its_line(no_handle_leak, rule, said, before, name, number):
    with pytest.raises(RuntimeError) as e:
        R.CalendarRecurrence(f"DTSTART:20260101T100000Z\n{before}{name}:" + rule)
    assert str(e.value) == f"Proxy error(System.FormatException): the {name} on line {number}" + \
        (f", '{rule}', " if rule else " ") + said


# ---- what else reads a recurrence ------------------------------------------------------------------

SERIES = [
    # A weekly series less one date, across the change to summer time.
    ("DTSTART;TZID=Europe/Berlin:20260302T090000\r\nDTEND;TZID=Europe/Berlin:20260302T100000\r\n"
     "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=6\r\nEXDATE;TZID=Europe/Berlin:20260316T090000\r\n", BERLIN),
    ("DTSTART:20260302T090000Z\r\nDTEND:20260302T093000Z\r\nRRULE:FREQ=DAILY;COUNT=4\r\n"
     "EXDATE:20260303T090000Z\r\nRDATE:20260310T090000Z\r\n", ""),
    ("DTSTART:20260302T090000\r\nDTEND:20260302T093000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2\r\n"
     "RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=2\r\n", ""),
    # A yearly pick before the start's anniversary in the year its UNTIL ends.
    ("DTSTART:20260703T133000Z\r\nDTEND:20260703T143000Z\r\nRRULE:FREQ=YEARLY;BYDAY=SA;BYSETPOS=3;"
     "UNTIL=20280305T000000Z\r\n", ""),
]


@pytest.mark.parametrize("lines,zones", SERIES)
def test_the_instances_a_web_calendar_lists_are_those_of_the_recurrence(no_handle_leak, lines, zones):
    data = event(lines, zones)
    a = cal.Appointment.load(io.BytesIO(data))
    text = "\n".join(l for l in lines.split("\r\n") if l.startswith(("DTSTART", "RRULE", "EXDATE", "RDATE")))
    expected = list(R.CalendarRecurrence(text).generate_occurrences())
    g = email.clients.google
    client = g.GmailClient.get_instance("access-token", "instances@example.test")
    try:
        cid = client.create_calendar(g.Calendar("Series"))
        made = client.create_appointment(cid, a)
        instances = client.list_appointment_instances(cid, made.unique_id)
        zone = a.start_time_zone
        starts = [x.start_date.replace(tzinfo=zoneinfo.ZoneInfo(zone)).astimezone(UTC) if zone else x.start_date
                  for x in instances]
        assert starts == expected
        assert {x.end_date - x.start_date for x in instances} == {a.end_date - a.start_date}
        assert {x.start_time_zone for x in instances} == {zone}
        client.delete_calendar(cid)
    finally:
        with client:
            pass
        del client, made, instances


def test_instances_in_a_zone_known_only_from_its_definition_are_its_clock_times(no_handle_leak):
    a = cal.Appointment.load(str(FIXTURES / "office-zone.ics"))
    g = email.clients.google
    client = g.GmailClient.get_instance("access-token", "office-instances@example.test")
    try:
        cid = client.create_calendar(g.Calendar("Office"))
        instances = client.list_appointment_instances(cid, client.create_appointment(cid, a).unique_id)
        assert [(x.start_date, x.start_time_zone) for x in instances] == [
            (dt.datetime(2026, 3, d, h), "Custom/Office") for d, h in [(2, 10), (9, 10), (20, 15), (23, 10), (30, 10)]]
        client.delete_calendar(cid)
    finally:
        with client:
            pass
        del client, instances


def test_a_rule_says_which_of_its_days_a_position_picks(no_handle_leak):
    text = "DTSTART:20260105T090000\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=12"
    assert R.CalendarRecurrence(text).r_rules[0].friendly_text == "every month on the last weekday of the month, 12 times"
    both = R.CalendarRecurrence("RRULE:FREQ=MONTHLY;BYDAY=MO,FR;BYSETPOS=1,-1").r_rules[0]
    assert both.friendly_text == "every month on the first and last Monday or Friday of the month"
    assert R.CalendarRecurrence("RRULE:FREQ=YEARLY;BYDAY=SA,SU;BYSETPOS=2").r_rules[0].friendly_text == \
        "every year on the second weekend day of the year"


def test_a_count_or_an_end_date_set_ends_the_rule_by_it(no_handle_leak):
    rule = R.RecurrenceRule()
    rule.frequency = R.Frequency.WEEKLY
    rule.count = 3
    assert (rule.end_type, str(rule)) == (R.EndType.COUNT, "FREQ=WEEKLY;COUNT=3")
    rule.until = dt.datetime(2026, 5, 1, tzinfo=UTC)
    assert (rule.end_type, str(rule)) == (R.EndType.UNTIL, "FREQ=WEEKLY;UNTIL=20260501T000000Z")
    rule.end_type = R.EndType.NONE
    assert str(rule) == "FREQ=WEEKLY"


def test_a_zone_of_the_appointments_own_dates_must_be_one_a_kept_line_may_name_any(no_handle_leak):
    options = cal.AppointmentIcsSaveOptions()
    options.start_time_zone = "Nowhere/Land"
    a = cal.Appointment("l", dt.datetime(2026, 1, 1, 9), dt.datetime(2026, 1, 1, 10), None, None)
    with pytest.raises(RuntimeError, match=r"ArgumentException\): no time zone 'Nowhere/Land'"):
        saved(a, options)
    kept = cal.Appointment.load(io.BytesIO(event("DTSTART:20260101T090000Z\r\nX-WHEN;TZID=Nowhere/Land:20260101T090000\r\n")))
    assert b"X-WHEN;TZID=Nowhere/Land:20260101T090000\r\n" in saved(kept)


# Zoned starts after the time-zone definition's own years: two years from now, far ahead, near the last day
# (whose next one the trusted reader's zones cannot reach).
LATER = [(dt.datetime.now().year + 2, 7, 1, 9, "America/New_York"), (2100, 1, 15, 9, "Europe/Berlin"),
         (9999, 12, 30, 23, "Pacific/Kiritimati")]


@pytest.mark.parametrize("year,month,day,hour,zone", LATER)
def test_a_zoned_time_of_a_later_year_is_saved_with_its_zones_definition(no_handle_leak, year, month, day, hour, zone):
    start = dt.datetime(year, month, day, hour)
    made = cal.Appointment("l", start, start + dt.timedelta(minutes=30), None, None)
    made.set_time_zone(zone)
    read = load(event(f"DTSTART;TZID={zone}:{start:%Y%m%dT%H%M%S}\r\n"))
    for a in (made, read):
        data = saved(a)
        calendar = icalendar.Calendar.from_ical(data)
        [definition] = calendar.walk("VTIMEZONE")
        assert str(definition["TZID"]) == zone
        # the offset the written definition gives the start is the zone's
        assert definition.to_tz().utcoffset(start) == zoneinfo.ZoneInfo(zone).utcoffset(start)
        assert (load(data).start_date, load(data).start_time_zone) == (start, zone)
    del made, read, a


def test_a_zoned_time_whose_instant_no_date_holds_is_refused_as_a_local_time(no_handle_leak):
    data = event("DTSTART;TZID=Europe/Berlin:00010101T003000\r\n")
    assert load(data).start_date == dt.datetime(1, 1, 1, 0, 30)
    options = cal.AppointmentLoadOptions()
    options.apply_local_tz = True
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.FormatException\): line 7 of the calendar "
                       r"\(DTSTART;TZID=Europe/Berlin\) cannot be read: the instant it names lies outside the years 1 "
                       r"to 9999$"):
        cal.Appointment.load(io.BytesIO(data), options)


# ---- methods, enumerated values and component lines as calendars write them ---------------------

# The methods of RFC 5546, one in lower case, an iana-token and an X- name the model has no member for.
METHODS = ["PUBLISH", "REQUEST", "REPLY", "ADD", "CANCEL", "REFRESH", "COUNTER", "DECLINECOUNTER", "publish", "POLL",
           "X-FOO"]


@pytest.mark.parametrize("method", METHODS)
def test_a_method_is_kept_as_read_and_an_event_without_a_start_loads_again(no_handle_leak, method):
    data = event("RECURRENCE-ID:20260702T090000Z\r\nSUMMARY:Moved\r\n", f"METHOD:{method}\r\n")
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    for a in (reader.current, load(data)):
        member = method.upper().replace("DECLINECOUNTER", "DECLINE_COUNTER")
        assert a.method_type == getattr(cal.AppointmentMethodType, member, cal.AppointmentMethodType.NONE)
        again = saved(a)
        assert str(icalendar.Calendar.from_ical(again)["METHOD"]) == method
        back = load(again)
        assert (back.summary, back.method_type) == ("Moved", a.method_type)
    # A method set is the one written.
    a.method_type = cal.AppointmentMethodType.REPLY
    assert icalendar.Calendar.from_ical(saved(a))["METHOD"] == "REPLY"
    del reader, a


def enum_cases():
    """(line, the attribute that reads it, what it reads): every member of each enumeration read from a
    property by its name, in capitals and in lower case; digits (its number among them) and unknown words
    read as none (RFC 5545 3.8.1.11, 3.8.2.7 and 3.7.2 name the values)."""
    for prop, attr, enum, none in [("STATUS", "status", cal.AppointmentStatus, cal.AppointmentStatus.NOT_DEFINED),
                                   ("TRANSP", "transparency", cal.AppointmentTransparency,
                                    cal.AppointmentTransparency.NOT_DEFINED),
                                   ("METHOD", "method_type", cal.AppointmentMethodType, cal.AppointmentMethodType.NONE)]:
        for m in enum:
            if m != none:
                word = m.name.replace("_", "")
                yield f"{prop}:{word}", attr, m
                yield f"{prop}:{word.lower()}", attr, m
                yield f"{prop}:{int(m)}", attr, none
        for text in ("0", "1", "2", "-1", "07", "BUSY", f"{next(m for m in enum if m != none).name},OTHER"):
            yield f"{prop}:{text}", attr, none


@pytest.mark.parametrize("line,attr,value", list(enum_cases()))
def test_enumerated_values_are_read_by_their_names_only(no_handle_leak, line, attr, value):
    lines = "DTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\nSUMMARY:Busy\r\n"
    data = event(lines, line + "\r\n") if line.startswith("METHOD") else event(lines + line + "\r\n")
    a = load(data)
    assert getattr(a, attr) == value
    # The line is written back as read.
    name, text = line.split(":", 1)
    back = icalendar.Calendar.from_ical(saved(a))
    assert str((back if name == "METHOD" else back.walk("VEVENT")[0])[name]) == text


# (VERSION, line, what it reads as, the line saved): vCalendar 1.0 gives TRANSP as a number (0 opaque, 1
# transparent, a larger one its writer's own) and STATUS by name only; iCalendar has no numbers for either. A
# saved calendar is iCalendar: a number that means a transparency is written by its name there.
VERSIONED = [("1.0", "TRANSP:0", cal.AppointmentTransparency.OPAQUE, "TRANSP:OPAQUE"),
             ("1.0", "TRANSP:1", cal.AppointmentTransparency.TRANSPARENT, "TRANSP:TRANSPARENT"),
             ("1.0", "TRANSP:2", cal.AppointmentTransparency.NOT_DEFINED, "TRANSP:2"),
             ("1.0", "TRANSP: 0", cal.AppointmentTransparency.OPAQUE, "TRANSP:OPAQUE"),
             ("1.0", "TRANSP:OPAQUE", cal.AppointmentTransparency.OPAQUE, "TRANSP:OPAQUE"),
             ("1.0", "STATUS:0", cal.AppointmentStatus.NOT_DEFINED, "STATUS:0"),
             ("1.0", "STATUS:TENTATIVE", cal.AppointmentStatus.TENTATIVE, "STATUS:TENTATIVE"),
             ("2.0", "TRANSP:0", cal.AppointmentTransparency.NOT_DEFINED, "TRANSP:0"),
             ("2.0", "TRANSP:1", cal.AppointmentTransparency.NOT_DEFINED, "TRANSP:1")]
ALARM = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"


@pytest.mark.parametrize("alarm", ["", ALARM], ids=["plain", "alarm"])
@pytest.mark.parametrize("version,line,value,written", VERSIONED)
def test_a_number_for_the_transparency_means_what_the_calendars_version_says(no_handle_leak, version, line, value,
                                                                             written, alarm):
    data = event("DTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\n" + line + "\r\n" + alarm) \
        .replace(b"VERSION:2.0", b"VERSION:" + version.encode())
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    for a in (reader.current, load(data)):
        assert (a.transparency if line.startswith("TRANSP") else a.status) == value
        name, text = written.split(":", 1)
        out = saved(a)
        [back] = icalendar.Calendar.from_ical(out).walk("VEVENT")
        assert str(back[name]) == text and b"VERSION:2.0\r\n" in out
        # and kept so while it is what the event holds
        [again] = icalendar.Calendar.from_ical(saved(load(out))).walk("VEVENT")
        assert str(again[name]) == text
    del reader, a


# (line of a vCalendar 1.0 event the model only keeps, the categories or resources iCalendar reads of it saved):
# 1.0 separates them by semicolons, 2.0 by commas; a semicolon escaped is one of a name in both.
LISTS = [("CATEGORIES:MEETING;PHONE CALL", ["MEETING", "PHONE CALL"]),
         ("CATEGORIES;LANGUAGE=en:A\\;B;C", ["A;B", "C"]),
         ("CATEGORIES:ONE", ["ONE"]),
         ("RESOURCES:EASEL;PROJECTOR;VCR", ["EASEL", "PROJECTOR", "VCR"])]


@pytest.mark.parametrize("line,names", LISTS)
def test_a_list_of_a_version_1_calendar_is_saved_as_its_names(no_handle_leak, line, names):
    data = event("DTSTART:20260302T100000Z\r\n" + line + "\r\nATTENDEE;CN=Ann:mailto:ann@example.test\r\n") \
        .replace(b"VERSION:2.0", b"VERSION:1.0")
    name = line.split(":")[0].split(";")[0]
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    for a in (reader.current, load(data.replace(b"ATTENDEE;CN=Ann:mailto:ann@example.test\r\n", b""))):
        [back] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
        # python3-icalendar reads the resources as one text
        value = back[name]
        assert ([str(x) for x in value.cats] if name == "CATEGORIES" else str(value).split(",")) == names
    # an iCalendar file's line is kept as read
    a = load(data.replace(b"VERSION:1.0", b"VERSION:2.0"))
    assert ("\r\n" + line + "\r\n").encode() in saved(a)
    del reader, a


def u(*args):
    return dt.datetime(*args, tzinfo=UTC)


# vCalendar 1.0's TZ gives the UTC offset of the times its file writes without a Z, each DAYLIGHT line a summer
# time's offset, when it begins (on the standard clock) and when it ends (on the summer clock). New York: -05,
# -04 from 8 March 02:00 to 1 November 02:00; Sydney: +10, +11 from October to April, a line each summer.
NEW_YORK = "TZ:-05:00\r\nDAYLIGHT:TRUE;-04;20260308T020000;20261101T020000;EST;EDT\r\n"
SYDNEY = "TZ:+10\r\nDAYLIGHT:TRUE;+11;20251005T020000;20260405T030000;AEST;AEDT\r\n" \
         "DAYLIGHT:TRUE;+11;20261004T020000;20270404T030000;AEST;AEDT\r\n"
# (the calendar's zone lines, DTSTART, DTEND, the instants they name): each the local time less its offset.
OFFSET_TIMES = [
    ("TZ:-05:00\r\n", "20260715T090000", "20260715T100000", u(2026, 7, 15, 14), u(2026, 7, 15, 15)),
    ("TZ:-5\r\n", "20260115T090000", "20260115T100000", u(2026, 1, 15, 14), u(2026, 1, 15, 15)),
    ("TZ:+0530\r\n", "20260115T090000", "20260115T100000", u(2026, 1, 15, 3, 30), u(2026, 1, 15, 4, 30)),
    ("TZ:-08:00\r\nDAYLIGHT:FALSE\r\n", "20260715T090000", "20260715T100000", u(2026, 7, 15, 17), u(2026, 7, 15, 18)),
    (NEW_YORK, "20260115T090000", "20260115T100000", u(2026, 1, 15, 14), u(2026, 1, 15, 15)),
    (NEW_YORK, "20260715T090000", "20260715T100000", u(2026, 7, 15, 13), u(2026, 7, 15, 14)),
    # 02:30 on 8 March is skipped: at the offset before the change (03:30 of summer time).
    (NEW_YORK, "20260308T013000", "20260308T023000", u(2026, 3, 8, 6, 30), u(2026, 3, 8, 7, 30)),
    # 01:30 on 1 November comes twice: the first, of summer time; 02:30 is standard time again.
    (NEW_YORK, "20261101T013000", "20261101T023000", u(2026, 11, 1, 5, 30), u(2026, 11, 1, 7, 30)),
    (SYDNEY, "20260115T090000", "20260115T100000", u(2026, 1, 14, 22), u(2026, 1, 14, 23)),
    (SYDNEY, "20260715T090000", "20260715T100000", u(2026, 7, 14, 23), u(2026, 7, 15)),
    (SYDNEY, "20261215T090000", "20261215T100000", u(2026, 12, 14, 22), u(2026, 12, 14, 23)),
    # 02:30 on 5 April comes twice: the first, of summer time; 03:30 is standard time.
    (SYDNEY, "20260405T023000", "20260405T033000", u(2026, 4, 4, 15, 30), u(2026, 4, 4, 17, 30)),
    (NEW_YORK, "20260715T090000Z", "20260715T100000Z", u(2026, 7, 15, 9), u(2026, 7, 15, 10)),
]


def version_1(zone, lines, version="1.0"):
    return ("BEGIN:VCALENDAR\r\nVERSION:" + version + "\r\nPRODID:-//example//v1//EN\r\n" + zone +
            "BEGIN:VEVENT\r\nUID:v1@example.test\r\n" + lines + "SUMMARY:Call\r\nX-KEEP:as read\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n").encode()


@pytest.mark.parametrize("zone,start,end,start_at,end_at", OFFSET_TIMES)
def test_a_version_1_calendars_local_times_are_read_at_the_offset_it_gives(
        no_handle_leak, zone, start, end, start_at, end_at):
    # A stamp written as a local time is one too.
    data = version_1(zone, f"DTSTART:{start}\r\nDTEND:{end}\r\nLAST-MODIFIED:{start}\r\n")
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    options = cal.AppointmentLoadOptions()
    options.apply_local_tz = True
    for a in (reader.current, load(data)):
        assert (a.start_date, a.end_date, a.start_time_zone, a.end_time_zone) == (start_at, end_at, None, None)
        assert a.last_modified_date == start_at
        # Saved, it is iCalendar, which has no TZ: its times are written as the instants they name; the other
        # lines, the calendar's TZ and DAYLIGHT among them, as read.
        out = saved(a)
        back = icalendar.Calendar.from_ical(out)
        [e] = back.walk("VEVENT")
        assert (e["DTSTART"].dt, e["DTEND"].dt, e["LAST-MODIFIED"].dt) == (start_at, end_at, start_at)
        assert str(e["X-KEEP"]) == "as read" and zone.encode() in out and b"VERSION:2.0\r\n" in out
        assert (load(out).start_date, load(out).end_date) == (start_at, end_at)
    assert cal.Appointment.load(io.BytesIO(data), options).start_date.astimezone(UTC) == start_at
    del reader, a


# Calendars whose local times float: a 1.0 one without TZ, an iCalendar one (which has no TZ), and 1.0 ones
# whose TZ or DAYLIGHT cannot be read, which are kept as read and say no offset.
FLOATING = [("1.0", "DAYLIGHT:TRUE;-04;20260308T020000;20261101T020000;EST;EDT\r\n"), ("2.0", "TZ:-05:00\r\n"),
            ("1.0", "TZ:EST\r\n"), ("1.0", "TZ:-05:00\r\nDAYLIGHT:TRUE;-04;spring;autumn;EST;EDT\r\n"),
            ("1.0", "TZ:-05:00\r\nDAYLIGHT:TRUE;-04;20261101T020000;20260308T020000;EST;EDT\r\n"),
            ("1.0", "TZ:+25:00\r\n")]


@pytest.mark.parametrize("version,zone", FLOATING)
def test_local_times_float_without_an_offset_a_version_1_calendar_gives(no_handle_leak, version, zone):
    data = version_1(zone, "DTSTART:20260715T090000\r\nDTEND:20260715T100000\r\n", version)
    a = load(data)
    assert (a.start_date, a.end_date) == (dt.datetime(2026, 7, 15, 9), dt.datetime(2026, 7, 15, 10))
    out = saved(a)
    assert b"\r\nDTSTART:20260715T090000\r\n" in out and zone.encode() in out


# (lines of an event, the property, what python3-icalendar reads of it saved): a quoted-printable value, as
# vCalendar 1.0 writers give text, is read decoded in its charset and saved as iCalendar text, whose RFC has
# no such encoding; a value a soft line break continues is one value.
QUOTED = [("DESCRIPTION;ENCODING=QUOTED-PRINTABLE:Line one=0D=0ALine two =3D x", "DESCRIPTION", "Line one\nLine two = x"),
          ("SUMMARY;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Caf=E9", "SUMMARY", "Caf\u00e9"),
          ("LOCATION;QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9 =\r\nRoom=20B", "LOCATION", "Caf\u00e9 Room B"),
          ("COMMENT;ENCODING=QUOTED-PRINTABLE:one =\r\ntwo", "COMMENT", "one two"),
          ("X-NOTE;LANGUAGE=en;ENCODING=QUOTED-PRINTABLE:a=2Cb", "X-NOTE", "a,b")]


@pytest.mark.parametrize("version", ["1.0", "2.0"])
@pytest.mark.parametrize("lines,name,value", QUOTED)
def test_a_quoted_printable_value_is_read_and_saved_as_the_text_it_encodes(no_handle_leak, lines, name, value, version):
    data = event("DTSTART:20260302T100000Z\r\n" + lines + "\r\nX-AFTER:kept\r\n") \
        .replace(b"VERSION:2.0", b"VERSION:" + version.encode())
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event()
    for a in (reader.current, load(data)):
        if name in ("SUMMARY", "DESCRIPTION", "LOCATION"):
            assert getattr(a, name.lower()) == value
        out = saved(a)
        assert b"QUOTED-PRINTABLE" not in out.upper()
        [back] = icalendar.Calendar.from_ical(out).walk("VEVENT")
        assert (str(back[name]), str(back["X-AFTER"])) == (value, "kept")
    del reader, a


# BEGIN and END lines with blanks after (or around) their component's name, as some writers leave them.
BLANKS = [("BEGIN:VEVENT ", "END:VEVENT"), ("BEGIN:VEVENT", "END:VEVENT "), ("BEGIN:VEVENT\t", "END:VEVENT\t"),
          ("BEGIN: VEVENT", "END: VEVENT")]


@pytest.mark.parametrize("uid", ["", "UID:blank@example.test\r\n"], ids=["no-uid", "uid"])
@pytest.mark.parametrize("more", ["", "ATTENDEE;CN=Ann:mailto:ann@example.test\r\n",
                                  "BEGIN:VALARM \r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT5M\r\nEND:VALARM \r\n"],
                         ids=["plain", "attendee", "alarm"])
@pytest.mark.parametrize("begin,end", BLANKS)
def test_blanks_beside_a_components_name_are_no_part_of_it(no_handle_leak, begin, end, uid, more):
    def text(b, e):
        return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//blanks//EN\r\n" + b + "\r\n" + uid +
                "DTSTART:20260402T114500\r\nSUMMARY:Test\r\n" + more + e + "\r\nEND:VCALENDAR\r\n").encode()
    data, plain = text(begin, end), text("BEGIN:VEVENT", "END:VEVENT")
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event() and not reader.next_event()
    a = load(data)
    # The same event as without the blanks, its made UID included.
    assert (a.summary, a.unique_id, a.start_date, len(a.reminders)) == \
        (load(plain).summary, load(plain).unique_id, dt.datetime(2026, 4, 2, 11, 45), 1 if "VALARM" in more else 0)
    [back] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
    assert (str(back["SUMMARY"]), str(back["UID"])) == ("Test", a.unique_id)
    del reader


def invitation(method):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//itip//EN\r\n" +
            (f"METHOD:{method}\r\n" if method else "") +
            "BEGIN:VEVENT\r\nUID:itip@example.test\r\nDTSTAMP:20260301T000000Z\r\nSEQUENCE:2\r\n"
            "DTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\nSUMMARY:Review\r\n"
            "ORGANIZER;CN=Ann:mailto:ann@example.test\r\n"
            "ATTENDEE;PARTSTAT=DECLINED;CN=Bo:mailto:bo@example.test\r\n"
            "ATTENDEE;ROLE=OPT-PARTICIPANT;CN=Cy:mailto:cy@example.test\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()


def calendar_part(message):
    """The text/calendar part of a message as Python's email reads it: its method parameter, and the METHOD
    and SEQUENCE icalendar reads in it; and the addresses of From, To and Cc."""
    b = io.BytesIO()
    message.save(b)
    parsed = std_email.message_from_bytes(b.getvalue(), policy=std_policy.default)
    [part] = [p for p in parsed.walk() if p.get_content_type() == "text/calendar"]
    body = icalendar.Calendar.from_ical(part.get_content())
    addresses = {f: [a.addr_spec for a in parsed[f].addresses] if parsed[f] else [] for f in ("From", "To", "Cc")}
    method = str(body["METHOD"]) if "METHOD" in body else None
    return part.get_param("method"), method, int(body.walk("VEVENT")[0]["SEQUENCE"]), addresses


ORGANIZER, ATTENDEES = ["ann@example.test"], {"To": ["bo@example.test"], "Cc": ["cy@example.test"]}


@pytest.mark.parametrize("method", METHODS + [None])
def test_the_message_of_an_appointment_has_its_own_method(no_handle_leak, method):
    a = load(invitation(method))
    # As a save writes it: an event read without a method is sent without one.
    own = method.upper() if method else None
    param, written, sequence, people = calendar_part(a.to_mail_message())
    assert (param, written and written.upper(), sequence) == (own, own, 2)
    # What an attendee sends goes from the attendee to the organizer (RFC 5546 3.2).
    if own in ("REPLY", "REFRESH", "COUNTER"):
        assert people == {"From": ["bo@example.test"], "To": ORGANIZER, "Cc": []}
    else:
        assert people == {"From": ORGANIZER, **ATTENDEES}
    # An action asks for a request or a cancellation, from the organizer.
    for action, asked, then in [(cal.AppointmentAction.CREATE, "REQUEST", 2), (cal.AppointmentAction.UPDATE, "REQUEST", 3),
                                (cal.AppointmentAction.CANCEL, "CANCEL", 2)]:
        param, written, sequence, people = calendar_part(a.to_mail_message(action))
        assert (param, written, sequence, people) == (asked, asked, then, {"From": ORGANIZER, **ATTENDEES})


def test_the_message_of_a_new_appointment_is_a_request(no_handle_leak):
    attendees = email.MailAddressCollection()
    attendees.append(email.MailAddress("bo@example.test"))
    a = cal.Appointment("Room", "Review", None, dt.datetime(2026, 3, 2, 10), dt.datetime(2026, 3, 2, 11),
                        email.MailAddress("ann@example.test"), attendees, "new@example.test")
    param, written, sequence, people = calendar_part(a.to_mail_message())
    assert (param, written, sequence, people) == \
        ("REQUEST", "REQUEST", 0, {"From": ORGANIZER, "To": ["bo@example.test"], "Cc": []})


def writer_options(method_type=None, action=None):
    if method_type is None and action is None:
        return None
    if method_type == "made":
        return cal.AppointmentIcsSaveOptions()
    if method_type == "default":
        return cal.AppointmentIcsSaveOptions.default
    options = cal.AppointmentIcsSaveOptions()
    if method_type is not None:
        options.method_type = method_type
    if action is not None:
        options.action = action
    return options


# (options of the writer, the METHOD they name): a method type set or the cancel action; "" where they
# name none (a method type set to NONE), None where they leave each event its own (none set).
WRITER_METHODS = [
    ((), None), (("made",), None), (("default",), None), ((None, cal.AppointmentAction.UPDATE), None),
    ((cal.AppointmentMethodType.NONE,), ""), ((cal.AppointmentMethodType.NONE, cal.AppointmentAction.CANCEL), ""),
    ((cal.AppointmentMethodType.PUBLISH,), "PUBLISH"), ((cal.AppointmentMethodType.REQUEST,), "REQUEST"),
    ((None, cal.AppointmentAction.CANCEL), "CANCEL"),
]
WRITER_IDS = ["none", "made", "default", "update", "set-none", "set-none-cancel", "publish", "request", "cancel"]


def head_of(named, own):
    """The METHOD a writer's calendar has: the one its options name, else its first event's own."""
    return own if named is None else named or None


def writer(out, options):
    o = writer_options(*options)
    return cal.CalendarWriter(out, o) if o else cal.CalendarWriter(out)


def without_start(method):
    """An event of an iTIP calendar that has no start, as RFC 5545 3.6.1 lets it."""
    return invitation(method).replace(b"DTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\n", b"")


def made(method_type):
    a = cal.Appointment("Room", "Review", None, dt.datetime(2026, 3, 2, 10), dt.datetime(2026, 3, 2, 11), None, None,
                        "itip@example.test")
    a.method_type = method_type
    return a


def cleared(data):
    a = load(data)
    a.method_type = cal.AppointmentMethodType.NONE
    return a


# (an event, its own method, whether it has a start): read with each method, read without a start, made.
WRITTEN_EVENTS = [(lambda m=m: load(invitation(m)), m, True) for m in ("REPLY", "PUBLISH", "X-FOO", None)] + \
    [(lambda m=m: load(without_start(m)), m, False) for m in ("REPLY", "PUBLISH", "X-FOO")] + [
    (lambda: cleared(without_start("REQUEST")), None, False),
    (lambda: made(cal.AppointmentMethodType.NONE), None, True),
    (lambda: made(cal.AppointmentMethodType.COUNTER), "COUNTER", True),
]
EVENT_IDS = ["reply", "publish", "x-foo", "no-method", "reply-no-start", "publish-no-start", "x-foo-no-start",
             "cleared-no-start", "made", "made-counter"]


def method_of(data):
    calendar = icalendar.Calendar.from_ical(data)
    return str(calendar["METHOD"]) if "METHOD" in calendar else None


def read_back(data):
    reader, found = cal.CalendarReader(io.BytesIO(data)), []
    while reader.next_event():
        found.append((reader.current.unique_id, reader.current.start_date != dt.datetime(1, 1, 1)))
    del reader
    return found


@pytest.mark.parametrize("event,own,started", WRITTEN_EVENTS, ids=EVENT_IDS)
@pytest.mark.parametrize("options,named", WRITER_METHODS, ids=WRITER_IDS)
def test_the_writers_calendar_has_the_method_its_options_name(no_handle_leak, event, own, started, options, named):
    # The options' method, else the first event's own: the METHOD is true of the events, and the calendar
    # reads again. An event without a start cannot stand in a calendar without a method (RFC 5545 3.6.1).
    out = io.BytesIO()
    head = head_of(named, own)
    with writer(out, options) as w:
        if head is None and not started:
            with pytest.raises(RuntimeError, match=r"InvalidOperationException\): the event 'itip@example.test' has "
                               r"no start \(DTSTART\), which an event of a calendar without a method needs: set its "
                               r"start_date, or a method_type$"):
                w.write(event())
        else:
            w.write(event())
    del w
    assert method_of(out.getvalue()) == head
    uids = [str(e["UID"]) for e in icalendar.Calendar.from_ical(out.getvalue()).walk("VEVENT")]
    assert uids == ([] if head is None and not started else ["itip@example.test"])
    assert read_back(out.getvalue()) == [(u, started) for u in uids]


# Events one after the other, each with its own method: they share the first one's, or the options name one.
FIRST_AND_NEXT = [("REQUEST", "REQUEST"), ("REQUEST", "request"), ("REQUEST", "REPLY"), ("REQUEST", None),
                  (None, "REPLY"), (None, None), ("X-FOO", "X-BAR")]


@pytest.mark.parametrize("first,then", FIRST_AND_NEXT)
@pytest.mark.parametrize("options,named", WRITER_METHODS, ids=WRITER_IDS)
def test_the_writers_events_are_of_its_calendars_method(no_handle_leak, first, then, options, named):
    out = io.BytesIO()
    shared = named is not None or (first or "").upper() == (then or "").upper()
    second = load(invitation(then).replace(b"itip@", b"next@"))
    with writer(out, options) as w:
        w.write(load(invitation(first)))
        if shared:
            w.write(second)
        else:
            def shown(m):
                return f"the method {m}" if m else "no method"
            with pytest.raises(RuntimeError, match=rf"InvalidOperationException\): the event 'next@example.test' is of "
                               rf"{shown(then)}, and the calendar the writer writes of {shown(first)}, that of its "
                               r"first event: write it with a writer of its own, or name one method for all in the "
                               r"options' method_type$"):
                w.write(second)
    del w, second
    assert method_of(out.getvalue()) == head_of(named, first)
    assert read_back(out.getvalue()) == [("itip@example.test", True)] + ([("next@example.test", True)] if shared else [])


def test_an_event_the_writer_refuses_settles_nothing(no_handle_leak):
    out = io.BytesIO()
    with cal.CalendarWriter(out) as w:
        with pytest.raises(RuntimeError, match="has no start"):
            w.write(cleared(without_start("REQUEST")))
        w.write(load(without_start("REPLY")))
        w.write(load(invitation("reply")))
    del w
    assert method_of(out.getvalue()) == "REPLY"
    assert read_back(out.getvalue()) == [("itip@example.test", False), ("itip@example.test", True)]


@pytest.mark.parametrize("options,named", WRITER_METHODS, ids=WRITER_IDS)
def test_a_writer_without_events_writes_an_empty_calendar(no_handle_leak, options, named):
    out = io.BytesIO()
    with writer(out, options):
        pass
    calendar = icalendar.Calendar.from_ical(out.getvalue())
    assert (method_of(out.getvalue()), str(calendar["VERSION"]), calendar.walk("VEVENT")) == (named or None, "2.0", [])
    assert read_back(out.getvalue()) == []


def test_a_changed_description_lets_the_html_one_read_with_it_go(no_handle_leak):
    data = (FIXTURES / "server-invitation.ics").read_bytes()
    html = "<html><body><p>Budget review</p></body></html>"
    a = load(data)
    assert a.html_description == html
    a.description = a.description  # no change
    [back] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
    assert str(back["X-ALT-DESC"]) == html
    a.description = "Budget review, moved"
    assert a.html_description is None
    [back] = icalendar.Calendar.from_ical(saved(a)).walk("VEVENT")
    assert str(back["DESCRIPTION"]) == "Budget review, moved" and "X-ALT-DESC" not in back
    # An HTML description set anew stays with the description.
    b = load(data)
    b.html_description = "<p>moved</p>"
    b.description = "moved"
    [back] = icalendar.Calendar.from_ical(saved(b)).walk("VEVENT")
    assert (str(back["DESCRIPTION"]), str(back["X-ALT-DESC"])) == ("moved", "<p>moved</p>")


# Lines the model has no field for, many and in each form a file gives them: more than a few after another, apart by
# empty lines, folded, ended by bare line feeds, with a quoted colon in a parameter, of other scripts, before and
# after the model's own lines, in the event and its calendar; the event read here or (a description with a parameter
# only Ical.Net reads) by Ical.Net.
MANY = ("".join(f"X-NOTE;X-N={i}:line {i} of text\r\n" for i in range(150)) + "SUMMARY:s\r\n\r\n\r\n"
        + "X-FOLDED:a line folded\r\n  over two\r\n" + "".join(f"X-LF;X-N={i}:line {i}\n" for i in range(70))
        + 'X-QUOTED;X-AT="a:b;c":after the colon\r\n' + "X-WORDS:Grüße\\, 渡辺 😀\r\n"
        + "".join(f"X-MORE:{i}\r\n" for i in range(100)))


def extension_lines(data):
    unfolded = re.sub(r"\r?\n[ \t]", "", data.decode())
    return [line for line in re.split(r"\r?\n", unfolded) if line.startswith("X-")]


@pytest.mark.parametrize("more", ["", 'DESCRIPTION;ALTREP="cid:x":read by Ical.Net\r\n'], ids=["direct", "ical"])
def test_very_many_lines_the_model_has_no_field_for_are_each_written_as_read(no_handle_leak, more):
    # The calendar's own lines too.
    head = "".join(f"X-WR-NOTE;X-N={i}:calendar line {i}\r\n" for i in range(100)) + "\r\nX-WR-CALNAME:c\r\n"
    data = event("DTSTART:20260101T090000Z\r\n" + MANY + more, head)
    a = load(data)
    assert a.summary == "s"
    assert extension_lines(saved(a)) == extension_lines(data)
    a.summary = "moved"
    text = saved(a)
    del a
    assert extension_lines(text) == extension_lines(data)
    [back] = icalendar.Calendar.from_ical(text).walk("VEVENT")
    assert str(back["SUMMARY"]) == "moved" and str(back["X-QUOTED"]) == "after the colon"
    assert back["X-QUOTED"].params["X-AT"] == "a:b;c"
