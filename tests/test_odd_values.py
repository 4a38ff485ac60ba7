"""One odd but readable value in an otherwise good file of three items: every item loads, through
each reader that reads many, and a save writes the odd value back as read. python3-icalendar and
python3-vobject judge where they read the value. A new odd value found in the wild joins as a row."""
import datetime as dt
import io
import itertools
import re

import icalendar
import pytest
import vobject
from dateutil import rrule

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


def read_both_ways(data):
    """The three events of the calendar as its reader gives them, the second loaded alone, and the options of
    that load."""
    reader, loaded = cal.CalendarReader(io.BytesIO(data)), []
    while reader.next_event():
        loaded.append(reader.current)
    assert [a.summary for a in loaded] == ["Event 1", "Event 2", "Event 3"]
    options = cal.AppointmentLoadOptions()
    options.event_index = 1
    return loaded, cal.Appointment.load(io.BytesIO(data), options), options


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
    loaded, alone, options = read_both_ways(data)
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
    del loaded, alone, writer


# RFC 5545's rule parts (3.3.10) with a value each takes, and the bounds of each numbered list; RFC 7529's two
# parts. Every odd rule below is made from these tables, so a part added here joins each class of rows.
RULE_PARTS = {"FREQ": "YEARLY", "UNTIL": "20300101T000000Z", "COUNT": "3", "INTERVAL": "2", "BYSECOND": "0",
              "BYMINUTE": "0", "BYHOUR": "9", "BYDAY": "MO", "BYMONTHDAY": "1", "BYYEARDAY": "1", "BYWEEKNO": "1",
              "BYMONTH": "3", "BYSETPOS": "1", "WKST": "MO"}
BOUNDS = {"BYSECOND": (0, 60), "BYMINUTE": (0, 59), "BYHOUR": (0, 23), "BYMONTHDAY": (-31, 31), "BYYEARDAY": (-366, 366),
          "BYWEEKNO": (-53, 53), "BYMONTH": (1, 12), "BYSETPOS": (-366, 366)}
RFC7529 = {"RSCALE": ["GREGORIAN", "HEBREW", "gregorian"], "SKIP": ["OMIT", "BACKWARD", "FORWARD", "SIDEWAYS"]}
# Pairs RFC 5545 forbids in one rule: (part, part or FREQ value beside which it is forbidden).
FORBIDDEN = [("COUNT", "UNTIL"), ("BYWEEKNO", "MONTHLY"), ("BYYEARDAY", "DAILY"), ("BYYEARDAY", "WEEKLY"),
             ("BYYEARDAY", "MONTHLY"), ("BYMONTHDAY", "WEEKLY")]


def rule(**parts):
    """A rule of FREQ=YEARLY (or the FREQ given) with the parts given, a value None leaving the part out."""
    given = {"FREQ": "YEARLY", **parts}
    return ";".join(name if value is ... else f"{name}={value}" for name, value in given.items() if value is not None)


def odd_rules():
    rows = [("an empty rule", ""), ("an unknown part", rule(UNTL="20300101T000000Z")), ("another unknown part", rule(FOO="1")),
            ("an extension part", rule(**{"X-NAME": "1"})), ("an extension part alone", "X-FOO=BAR"),
            ("a frequency of no RFC", rule(FREQ="FORTNIGHTLY")), ("no frequency", "COUNT=3;BYMONTH=3"),
            ("a part without its equals sign", rule(COUNT=...)), ("an UNTIL of a month 13", rule(UNTIL="20301301T000000Z")),
            ("an UNTIL of no date", rule(UNTIL="2030")), ("an UNTIL of February 30", rule(UNTIL="20300230")),
            ("a BYDAY of no weekday", rule(BYDAY="MO,XX")), ("a BYDAY of a week 54", rule(BYDAY="54MO")),
            ("a BYDAY of a week 0", rule(BYDAY="0MO")), ("a WKST of no weekday", rule(WKST="XX")),
            ("a BYSETPOS alone", "FREQ=MONTHLY;BYSETPOS=1")]
    for name in RULE_PARTS:
        rows.append((f"an empty {name}", rule(**{name: ""})))
    for name in ("COUNT", "INTERVAL", *BOUNDS):
        rows.append((f"a {name} in words", rule(**{name: "x"})))
    for name, (least, most) in BOUNDS.items():
        for n in sorted({least - 1, most + 1} | ({0} if least < 0 else set())):
            rows.append((f"a {name} of {n}", rule(**{name: str(n)})))
    for one, other in FORBIDDEN:
        beside = {"FREQ": other} if other not in RULE_PARTS else {other: RULE_PARTS[other]}
        rows.append((f"{one} beside {other}", rule(**beside, **{one: RULE_PARTS[one]})))
    for scale in RFC7529["RSCALE"]:
        for skip in [None] + RFC7529["SKIP"]:
            rows.append((f"RSCALE={scale} SKIP={skip}", f"RSCALE={scale};" + rule(BYMONTH=2, BYMONTHDAY=29, SKIP=skip)))
    rows += [("an empty RSCALE", "RSCALE=;FREQ=YEARLY"), ("a SKIP without an RSCALE", rule(SKIP="OMIT"))]
    return rows


ODD_RULES = odd_rules()


def rule_reading(data, name):
    """What python3-icalendar reads of the middle event's rule line, or the error it raises."""
    try:
        [event] = [x for x in icalendar.Calendar.from_ical(data).walk("VEVENT") if str(x["UID"]) == "odd-2"]
    except Exception as error:  # it raises KeyError for a part it does not know
        return type(error)
    def plain(value):  # its parts and values (it cannot write a part it does not know)
        if isinstance(value, list):
            return [plain(x) for x in value]
        return sorted((k, [str(x) for x in v]) for k, v in value.items()) if isinstance(value, dict) else value
    return plain(event.get(name)), [str(x) for x in event.errors]


def mapi_items(a):
    """A MAPI item made from the appointment, and the same item read back from its MSG file."""
    yield a.to_mapi_message().to_mapi_message_item()
    out = io.BytesIO()
    a.save(out, cal.AppointmentSaveFormat.MSG)
    yield e.mapi.MapiMessage.load(io.BytesIO(out.getvalue())).to_mapi_message_item()


@pytest.mark.parametrize("name", ["RRULE", "EXRULE"])
@pytest.mark.parametrize("case,text", ODD_RULES, ids=[c[0] for c in ODD_RULES])
def test_a_rule_the_library_cannot_expand_never_costs_the_file(no_handle_leak, case, text, name):
    line = f"{name}:{text}"
    lines = [line] if name == "RRULE" else ["RRULE:FREQ=DAILY;COUNT=5", line]
    data = calendar(*lines)
    loaded, alone, options = read_both_ways(data)
    read = rule_reading(data, name)
    saves = [saved(loaded[1]), saved(alone)] + [saved(item) for item in mapi_items(alone)]
    written = io.BytesIO()
    with cal.CalendarWriter(written) as writer:
        for a in loaded:
            writer.write(a)
    alone.location = "Edited"  # an edit of another field keeps it too
    for out in saves + [written.getvalue(), saved(alone)]:
        assert "\r\n" + line + "\r\n" in unfold(out)
        assert rule_reading(out, name) == read
    # Its expansion: a Gregorian RSCALE's rule gives the plain rule's dates, as dateutil gives them; any other is
    # refused naming the part (or the rule's want of one).
    series = "DTSTART:20260105T090000Z\r\n" + "\r\n".join(lines)
    try:
        dates = list(cal.recurrences.CalendarRecurrence(series).generate_occurrences(4))
    except RuntimeError as error:
        words = str(error).split("cannot be read: ")[-1].upper()
        assert re.search(r"FormatException\): the %s on line %d" % (name, len(lines) + 1), str(error))
        assert "NO RULE" in words or "NO FREQ" in words or any(
            re.search(r"\b%s\b" % re.escape(p.split("=")[0].strip().upper()), words) for p in text.split(";")), words
    else:
        plain = ";".join(p for p in text.split(";") if p.upper() not in ("RSCALE=GREGORIAN", "SKIP=OMIT"))
        assert text.upper().startswith("RSCALE=GREGORIAN") and "SKIP=" not in plain.upper()
        assert dates == list(itertools.islice(rrule.rrulestr(series.replace(text, plain), forceset=True), 4))
    del loaded, alone, writer, a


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
        loaded, alone, options = read_both_ways(data)
        original = icalendar.Calendar.from_ical(data)
        for item in (loaded[1], alone):
            out = saved(item)
            assert "\r\n" + unfold(line.encode()) + "\r\n" in unfold(out)
            back = icalendar.Calendar.from_ical(out)
            assert back.get(name) == original.get(name) is not None
            assert [str(x["SUMMARY"]) for x in back.walk("VEVENT")] == ["Event 2"]
        del loaded, alone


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
