"""One odd but readable value in an otherwise good file of three items: every item loads, through
each reader that reads many, and a save writes the odd value back as read. python3-icalendar and
python3-vobject judge where they read the value. A new odd value found in the wild joins as a row."""
import datetime as dt
import io

import icalendar
import pytest
import vobject

import orvane.email as e
from orvane.email import calendar as cal

v = e.personalinfo.vcard
UTC = dt.timezone.utc
LONG = "a long vendor value " * 8


def unfold(data):
    return data.decode().replace("\r\n ", "").replace("\r\n\t", "")


def fold(line):
    """The line folded at 75 octets, as a writer folds it."""
    raw, parts = line.encode(), []
    while len(raw) > 75:
        parts.append(raw[:75])
        raw = b" " + raw[75:]
    return b"\r\n".join(parts + [raw]).decode()


def calendar(*lines):
    def event(n, extra=(), start=("DTSTART:20260105T090000Z", "DTEND:20260105T100000Z")):
        return ["BEGIN:VEVENT", "UID:odd-%d" % n, "DTSTAMP:20260101T000000Z", "SUMMARY:Event %d" % n,
                *start, *extra, "END:VEVENT"]
    # the event's own start and end lines, not those of a component in it
    own = lines[:next((i for i, x in enumerate(lines) if x.startswith("BEGIN:")), len(lines))]
    odd_start = [x for x in own if x.startswith(("DTSTART", "DTEND", "DURATION"))]
    rest = [x for x in lines if x not in odd_start]
    middle = event(2, rest, odd_start) if odd_start else event(2, rest)
    return "\r\n".join(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Odd//Here//EN",
                        *event(1), *middle, *event(3), "END:VCALENDAR", ""]).encode()


def saved(item):
    out = io.BytesIO()
    item.save(out)
    return out.getvalue()


# (case, the odd lines of the middle event as the file has them, the instant its start reads as or None)
CALENDAR = [
    ("an attendee without an address", ["ATTENDEE;CN=A:mailto:aaa"], None),
    ("an organizer that is redacted", ["ORGANIZER:REDACTED"], None),
    ("an attendee that is redacted", ["ATTENDEE;ROLE=REQ-PARTICIPANT:REDACTED"], None),
    ("a vendor property folded with parameters",
     [fold("X-VENDOR-NOTE;X-KIND=memo;X-LANG=\"en; us\":" + LONG)], None),
    ("a property with a group", ["GROUP1.X-TEST;VALUE=TEXT:test"], None),
    ("a zone named by a vendor path without its definition",
     ["DTSTART;TZID=/vendor.org/Olson_20011030_5/America/New_York:20260105T090000",
      "DTEND;TZID=/vendor.org/Olson_20011030_5/America/New_York:20260105T100000"],
     dt.datetime(2026, 1, 5, 14, 0, tzinfo=UTC)),
    ("a date start with a time duration", ["DTSTART;VALUE=DATE:20260105", "DURATION:PT1H"], None),
    ("a transparency given as a number", ["TRANSP:0"], None),
    ("a status given as a number", ["STATUS:1"], None),
    ("an attendee without its scheme", ["ATTENDEE;CN=Ann:ann@example.test"], None),
    ("an attendee by a name and an address beside one without its scheme",
     ["ATTENDEE;ROLE=ATTENDEE;STATUS=CONFIRMED:John Doe <john@example.test>", "ATTENDEE;ROLE=ORGANIZER:ann@example.test"],
     None),
    ("a sequence in words", ["SEQUENCE:x"], None),
    ("a sequence larger than a number holds", ["SEQUENCE:99999999999"], None),
    ("an attendee listed twice, optional first",
     ["ATTENDEE;CN=Opt;ROLE=OPT-PARTICIPANT:mailto:ann@example.test", "ATTENDEE;CN=Req:mailto:ann@example.test"], None),
    ("an attendee listed twice in two cases",
     ["ATTENDEE;CN=One;ROLE=OPT-PARTICIPANT:mailto:ann@example.test",
      "ATTENDEE;CN=Two;PARTSTAT=ACCEPTED:MAILTO:Ann@Example.test"], None),
    # Dates no date holds, in lines the model only keeps.
    ("a due date of the year 0", ["DUE:00000101T000000Z"], None),
    ("an extra date of the year 0", ["RDATE:00000101T000000Z"], None),
    ("an excluded date of a month 13", ["EXDATE:20261301T090000Z"], None),
    ("a recurrence id of the year 0", ["RECURRENCE-ID:00000101T000000Z"], None),
    ("an attachment that is no URI", ["ATTACH:not a uri at all"], None),
    ("a stamp of the year 0", ["CREATED:00000101T000000Z"], None),
    ("a stamp of a month 13", ["LAST-MODIFIED:20261301T000000Z"], None),
    # Rule numbers no rule honours (RFC 5545 3.3.10), which python3-icalendar reads as they stand.
    ("a rule of an interval of 0", ["RRULE:FREQ=DAILY;INTERVAL=0;COUNT=3"], None),
    ("a rule of an interval of 0 without an end", ["RRULE:FREQ=WEEKLY;INTERVAL=0"], None),
    ("a rule of a negative interval", ["RRULE:FREQ=WEEKLY;INTERVAL=-1;BYDAY=MO"], None),
    ("a rule of a count of 0", ["RRULE:FREQ=DAILY;COUNT=0"], None),
    ("a rule of a negative count", ["RRULE:FREQ=DAILY;COUNT=-1"], None),
    ("a rule of an interval of 0 in small letters", ["RRULE:freq=daily;interval=0;until=20260110T000000Z"], None),
    ("a rule of a count of 0 beside an alarm",
     ["RRULE:FREQ=DAILY;COUNT=0", "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Soon", "TRIGGER:-PT5M", "END:VALARM"], None),
    ("a rule of an interval of 0 in a zone", ["DTSTART;TZID=Europe/Berlin:20260105T090000", "RRULE:FREQ=WEEKLY;INTERVAL=0"],
     dt.datetime(2026, 1, 5, 8, 0, tzinfo=UTC)),
    ("a date start with a rule by the hour", ["DTSTART;VALUE=DATE:20260105", "RRULE:FREQ=DAILY;BYHOUR=9,17;COUNT=4"], None),
    # Alarm values the reminder cannot hold: it is without them.
    *((case, ["BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Soon", *odd, "END:VALARM"], None) for case, odd in [
        ("a trigger of a clock time", ["TRIGGER;VALUE=TIME:100000"]),
        ("a trigger in words", ["TRIGGER;VALUE=TEXT:soon"]),
        ("a trigger of the year 0", ["TRIGGER;VALUE=DATE-TIME:00000101T000000Z"]),
        ("a trigger of more hours than a number holds", ["TRIGGER:-PT99999999999H"]),
        ("a trigger longer than a time span holds", ["TRIGGER:-P99999999W"]),
        ("an alarm duration longer than a time span holds", ["TRIGGER:-PT5M", "REPEAT:2", "DURATION:P99999999W"]),
    ]),
]


@pytest.mark.parametrize("case,lines,start", CALENDAR, ids=[c[0] for c in CALENDAR])
def test_one_odd_calendar_value_never_costs_the_file(no_handle_leak, case, lines, start):
    data = calendar(*lines)
    reader, loaded = cal.CalendarReader(io.BytesIO(data)), []
    while reader.next_event():
        loaded.append(reader.current)
    assert [a.summary for a in loaded] == ["Event 1", "Event 2", "Event 3"]
    options = cal.AppointmentLoadOptions()
    options.event_index = 1
    alone = cal.Appointment.load(io.BytesIO(data), options)
    assert alone.summary == "Event 2"
    if start is not None:
        options.apply_local_tz = True
        assert cal.Appointment.load(io.BytesIO(data), options).start_date.astimezone(UTC) == start
    # python3-icalendar reads what it read of the file, and refuses what it refused
    try:
        icalendar.Calendar.from_ical(data)
        refused = None
    except ValueError as error:
        refused = type(error)
    for item in (loaded[1], alone):
        text = unfold(saved(item))
        for line in lines:
            assert "\r\n" + unfold(line.encode()) + "\r\n" in text
        if refused:
            with pytest.raises(refused):
                icalendar.Calendar.from_ical(text)
            continue
        [event] = icalendar.Calendar.from_ical(text).walk("VEVENT")
        assert str(event["SUMMARY"]) == "Event 2"
    out = io.BytesIO()
    with cal.CalendarWriter(out) as writer:
        for a in loaded:
            writer.write(a)
    text = unfold(out.getvalue())
    for line in lines:
        assert "\r\n" + unfold(line.encode()) + "\r\n" in text
    if not refused:
        assert [str(x["SUMMARY"]) for x in icalendar.Calendar.from_ical(text).walk("VEVENT")] == \
            ["Event 1", "Event 2", "Event 3"]
    del reader, loaded, alone, writer


# Lines of the calendar itself that the model has no field for: each is kept as read, by every reader, and
# never refuses the calendar. (case, the line as the file has it)
CALENDAR_LINES = [
    ("a property with a group", "ITEM1.X-NOTE;VALUE=TEXT:hello"),
    ("a vendor property folded with parameters", fold('X-VENDOR-NOTE;X-KIND=memo;X-LANG="en; us":' + LONG)),
    ("a property of a later RFC", "NAME:Team calendar"),
    ("a vendor property in small letters", "x-wr-calname:Team"),
]


@pytest.mark.parametrize("case,line", CALENDAR_LINES, ids=[c[0] for c in CALENDAR_LINES])
def test_an_odd_line_of_the_calendar_never_costs_the_file(no_handle_leak, case, line):
    plain = calendar()
    head = b"PRODID:-//Odd//Here//EN\r\n"
    name = line.split(";")[0].split(":")[0]
    # alone, and beside an event that only Ical.Net's reading reads (an alarm)
    alarm = calendar("BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Soon", "TRIGGER:-PT5M", "END:VALARM")
    for data in (plain.replace(head, head + line.encode() + b"\r\n"), alarm.replace(head, head + line.encode() + b"\r\n")):
        reader, loaded = cal.CalendarReader(io.BytesIO(data)), []
        while reader.next_event():
            loaded.append(reader.current)
        assert [a.summary for a in loaded] == ["Event 1", "Event 2", "Event 3"]
        options = cal.AppointmentLoadOptions()
        options.event_index = 1
        alone = cal.Appointment.load(io.BytesIO(data), options)
        original = icalendar.Calendar.from_ical(data)
        for item in (loaded[1], alone):
            out = saved(item)
            assert "\r\n" + unfold(line.encode()) + "\r\n" in unfold(out)
            back = icalendar.Calendar.from_ical(out)
            assert back.get(name) == original.get(name) is not None
            assert [str(x["SUMMARY"]) for x in back.walk("VEVENT")] == ["Event 2"]
        del reader, loaded, alone


def cards(version, line):
    def card(name, *extra):
        return ["BEGIN:VCARD", "VERSION:" + version, "N:%s;;;;" % name, "FN:" + name, *extra, "END:VCARD"]
    return "\r\n".join(card("One") + card("Two", line) + card("Three") + [""]).encode()


# (case, vCard version, the odd line, what python3-vobject reads of it or None)
CARDS = [
    ("a photo that is no base64", "3.0", "PHOTO;ENCODING=b;TYPE=JPEG:not*base64*at*all!", None),
    ("a photo of 4.0 that is no base64", "4.0", "PHOTO:data:image/jpeg;base64,not*base64*at*all!", None),
    ("a birthday in words", "4.0", "BDAY;VALUE=text:circa 1800", "circa 1800"),
    ("a birthday in words in 3.0", "3.0", "BDAY;VALUE=text:circa 1800", "circa 1800"),
]


@pytest.mark.parametrize("case,version,line,value", CARDS, ids=[c[0] for c in CARDS])
def test_one_odd_card_value_never_costs_the_file(no_handle_leak, case, version, line, value):
    data = cards(version, line)
    loaded = v.VCardContact.load_as_multiple(io.BytesIO(data), None)
    assert [c.identification_info.display_name for c in loaded] == ["One", "Two", "Three"]
    out = saved(loaded[1])
    assert ("\r\n" + line + "\r\n") in unfold(out)
    odd = data[data.index(b"BEGIN:VCARD", 1):data.rindex(b"BEGIN:VCARD")]
    try:
        [back] = vobject.readComponents(odd.decode())
    except Exception as error:
        # vobject decodes inline bytes as it reads: what it cannot read as read it cannot read as saved
        with pytest.raises(type(error)):
            vobject.readOne(out.decode())
    else:
        [back] = vobject.readComponents(out.decode())
        assert back.fn.value == "Two"
        if value is not None:
            assert back.bday.value == value
    # and nothing of it is taken for a date
    if line.startswith("BDAY"):
        assert loaded[1].identification_info.birthday == dt.datetime(1, 1, 1)
    del loaded


# (version, the lines a card holds of one property, what the model reads of them, the value it reads)
TWICE = [
    ("4.0", ["N:First;One;;;", "N;PREF=1:Pref;Two;;;"], lambda c: c.identification_info.full_name.family_name, "Pref"),
    ("3.0", ["N:First;One;;;", "N;TYPE=pref:Pref;Two;;;"], lambda c: c.identification_info.full_name.family_name, "Pref"),
    ("4.0", ["N:First;One;;;", "N:Second;Two;;;"], lambda c: c.identification_info.full_name.family_name, "First"),
    ("4.0", ["N;ALTID=1;LANGUAGE=en:First;One;;;", "N;ALTID=1;LANGUAGE=fr;PREF=1:Pref;Two;;;"],
     lambda c: c.identification_info.full_name.family_name, "Pref"),
    ("4.0", ["ORG:First", "ORG;PREF=1:Pref"], lambda c: c.organization.organization, "Pref"),
    ("4.0", ["ORG:First", "ORG:Second"], lambda c: c.organization.organization, "First"),
    ("4.0", ["TITLE;PREF=1:Pref", "TITLE:Second"], lambda c: c.organization.title, "Pref"),
    ("3.0", ["TITLE:First", "TITLE;TYPE=pref:Pref"], lambda c: c.organization.title, "Pref"),
    ("4.0", ["TITLE:First", "TITLE:Second"], lambda c: c.organization.title, "First"),
    ("4.0", ["BDAY:19800101", "BDAY;PREF=1:19900202"], lambda c: c.identification_info.birthday, dt.datetime(1990, 2, 2)),
    ("4.0", ["BDAY:19800101", "BDAY:19900202"], lambda c: c.identification_info.birthday, dt.datetime(1980, 1, 1)),
    ("3.0", ["FN:First", "FN:Second"], lambda c: c.identification_info.display_name, "First"),
]


@pytest.mark.parametrize("version,lines,read,value", TWICE, ids=[" ".join(t[1]) for t in TWICE])
def test_a_property_held_twice_is_read_from_the_preferred_else_the_first(no_handle_leak, version, lines, read, value):
    data = "\r\n".join(["BEGIN:VCARD", "VERSION:" + version, "FN:A", *lines, "END:VCARD", ""]).encode()
    if lines[0].startswith("FN"):
        data = data.replace(b"FN:A\r\n", b"")
    [c] = v.VCardContact.load_as_multiple(io.BytesIO(data), None)
    assert read(c) == value
    out = saved(c).decode()
    assert [line for line in lines if "\r\n" + line + "\r\n" not in out] == []
    del c
