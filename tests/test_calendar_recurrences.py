"""Recurrence rules in their RFC 5545 text, the occurrences they expand to, the simple patterns an
appointment takes, the selector and date lists, and the values of the reminder parts."""
import datetime as dt
import gc
import io
import re
import tomllib
from pathlib import Path

import icalendar
import pytest
from dateutil import rrule, tz
from hypothesis import HealthCheck, assume, example, given, settings, strategies as st

from orvane import email
from orvane.email import calendar as cal

R = cal.recurrences
UTC = dt.timezone.utc


def u(*args):
    return dt.datetime(*args, tzinfo=UTC)


# ---- rule text ------------------------------------------------------------------------------------

# (rule as given, rule as written back): parts in RFC order, defaults (INTERVAL=1, WKST=MO) left out.
RULES = [
    ("FREQ=DAILY;COUNT=5", "FREQ=DAILY;COUNT=5"),
    ("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR"),
    ("FREQ=MONTHLY;BYDAY=2TU;COUNT=6", "FREQ=MONTHLY;COUNT=6;BYDAY=2TU"),
    ("FREQ=MONTHLY;BYDAY=-1FR", "FREQ=MONTHLY;BYDAY=-1FR"),
    ("FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO,TU,WE,TH,FR", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"),
    ("FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15"),
    ("FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", "FREQ=YEARLY;BYDAY=MO;BYWEEKNO=20"),
    ("FREQ=YEARLY;BYYEARDAY=1,100,-1", "FREQ=YEARLY;BYYEARDAY=1,100,-1"),
    ("FREQ=WEEKLY;UNTIL=20240301T000000Z;WKST=SU;BYDAY=TU", "FREQ=WEEKLY;UNTIL=20240301T000000Z;WKST=SU;BYDAY=TU"),
    ("FREQ=HOURLY;INTERVAL=4;BYHOUR=8,12,16", "FREQ=HOURLY;INTERVAL=4;BYHOUR=8,12,16"),
    ("FREQ=MINUTELY;INTERVAL=15;BYMINUTE=0,15;BYSECOND=0", "FREQ=MINUTELY;INTERVAL=15;BYMINUTE=0,15;BYSECOND=0"),
]


@pytest.mark.parametrize("given,written", RULES)
def test_rule_text_round_trips(no_handle_leak, given, written):
    text = "DTSTART:20240101T090000Z\r\nRRULE:" + given + "\r\n"
    r = R.CalendarRecurrence(text)
    assert r.toi_calendar() == "DTSTART:20240101T090000Z\r\nRRULE:" + written + "\r\n"
    again = R.CalendarRecurrence.fromi_calendar(pattern=r.toi_calendar())
    assert again.toi_calendar() == r.toi_calendar() and again.equals(r) and not again.equals(None)


def test_rule_fields_read_from_text(no_handle_leak):
    [rule] = R.CalendarRecurrence("RRULE:FREQ=MONTHLY;INTERVAL=2;UNTIL=20241231T235959Z;BYDAY=2TU,-1FR;BYMONTH=1,7").r_rules
    assert (rule.frequency, rule.interval, rule.end_type, rule.until) == \
        (R.Frequency.MONTHLY, 2, R.EndType.UNTIL, u(2024, 12, 31, 23, 59, 59))
    assert [d.nth_occurrence for d in rule.by_day] == [2, -1]
    assert [d.is_all_occurrences for d in rule.by_day] == [False, False]
    assert list(rule.by_month) == [1, 7] and len(rule.by_hour) == 0
    assert rule.friendly_text == "every 2 months in January and July on second Tuesday and last Friday, until 2024-12-31 23:59"
    assert rule.by_day is not rule.by_day  # a new wrapper on every read


# (rule, what a reader says of it): each part of a rule is told, a day counted from the end as such.
FRIENDLY = [
    ("FREQ=YEARLY;BYWEEKNO=1,-1;BYDAY=TH;COUNT=5", "every year in week 1 and the last week on Thursday, 5 times"),
    ("FREQ=YEARLY;BYWEEKNO=20,-2", "every year in week 20 and the second last week"),
    ("FREQ=YEARLY;BYYEARDAY=1,-1;COUNT=4", "every year on day 1 and the last day of the year, 4 times"),
    ("FREQ=YEARLY;BYYEARDAY=100,200,-7,-22", "every year on day 100 and 200, the 7th last day and the 22nd last day of the year"),
    ("FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=4", "every month on the last day, 4 times"),
    ("FREQ=MONTHLY;BYMONTHDAY=1,15,-3", "every month on day 1 and 15 and the third last day"),
    ("FREQ=DAILY;BYHOUR=9,15;COUNT=4", "every day at hour 9 and 15, 4 times"),
    ("FREQ=HOURLY;BYMINUTE=0,30;BYSECOND=0", "every hour at minute 0 and 30 at second 0"),
    ("FREQ=MONTHLY;BYDAY=-1FR", "every month on last Friday"),
    ("FREQ=MONTHLY;BYDAY=-2MO,3FR,-11SU,21TU", "every month on second last Monday, third Friday, 11th last Sunday and 21st Tuesday"),
    ("FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2,12", "every month on the second last and 12th weekday of the month"),
    ("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;COUNT=6", "every 2 weeks on Monday and Friday, 6 times"),
]


@pytest.mark.parametrize("rule,said", FRIENDLY)
def test_a_rule_is_told_with_each_of_its_parts(no_handle_leak, rule, said):
    assert R.CalendarRecurrence("RRULE:" + rule).r_rules[0].friendly_text == said


def test_a_rule_built_field_by_field(no_handle_leak):
    r = R.CalendarRecurrence()
    r.start_date = dt.datetime(2024, 5, 6, 8, 0)
    rule = r.r_rules.add()
    rule.frequency = R.Frequency.WEEKLY
    rule.end_type = R.EndType.COUNT
    rule.count = 3
    rule.by_hour.add([8, 17])
    assert rule.by_hour.add(value=12) == 2
    assert r.toi_calendar() == "DTSTART:20240506T080000\r\nRRULE:FREQ=WEEKLY;COUNT=3;BYHOUR=8,17,12\r\n"
    assert r.r_rules.add(R.RecurrenceRule()) == 1 and len(r.r_rules) == 2
    with pytest.raises(TypeError) as e:
        r.r_rules.add(5)
    assert len(e.value.args[0]) == 2
    with pytest.raises(TypeError, match="^can't build Frequency value from 'int'$"):
        rule.frequency = 4
    with pytest.raises(OverflowError):
        rule.count = 2 ** 31
    with pytest.raises(TypeError, match="^can't build DateTime from 'str'$"):
        rule.until = "tomorrow"
    with pytest.raises(TypeError, match="type has no available constructor"):
        R.ByNumberCollection()


def test_the_xml_form(no_handle_leak):
    r = R.CalendarRecurrence.from_recurrence(
        xml_string="<recurrence><dtstart>20240101T090000Z</dtstart><rrule>FREQ=DAILY;COUNT=2</rrule></recurrence>")
    assert list(r.generate_occurrences()) == [u(2024, 1, 1, 9), u(2024, 1, 2, 9)]


def test_unreadable_text_is_a_dotnet_error(no_handle_leak):
    with pytest.raises(RuntimeError, match="Proxy error"):
        R.CalendarRecurrence("DTSTART:yesterday")
    with pytest.raises(TypeError) as e:
        R.CalendarRecurrence(5)
    assert len(e.value.args[0]) == 2


# (the value of a DTSTART, the start it gives, None for one refused): the forms of a date a recurrence reads.
START_FORMS = [
    ("20240105", dt.datetime(2024, 1, 5)),
    ("20240105T0930", dt.datetime(2024, 1, 5, 9, 30)),
    ("20240105T093015", dt.datetime(2024, 1, 5, 9, 30, 15)),
    ("20240105T093015Z", u(2024, 1, 5, 9, 30, 15)),
    ("20240105T093015z", u(2024, 1, 5, 9, 30, 15)),
    (" 20240229T235959Z ", u(2024, 2, 29, 23, 59, 59)),
    *((text, None) for text in ("2024010", "20230229", "00000101", "20241301", "20240105T240000", "20240105T096000",
                                "20240105T093060", "20240105T093015ZZ", "20240105 093015", "20240105t093015",
                                "20240105T09301", "+2024010", "2024-01-05")),
]


@pytest.mark.parametrize("text,start", START_FORMS)
def test_the_start_of_a_recurrence_in_each_form_of_a_date(no_handle_leak, text, start):
    lines = "DTSTART:" + text + "\nRRULE:FREQ=DAILY;COUNT=1"
    if start is None:
        with pytest.raises(RuntimeError, match=r"FormatException\): '.*' is no iCalendar date in DTSTART$"):
            R.CalendarRecurrence(lines)
    else:
        assert list(R.CalendarRecurrence(lines).generate_occurrences()) == [start]


# ---- occurrences ----------------------------------------------------------------------------------

# (iCalendar lines, window or count, expected start times): each worked out by hand from RFC 5545.
OCCURRENCES = [
    ("DTSTART:20240101T090000Z\nRRULE:FREQ=DAILY;COUNT=4", (),
     [u(2024, 1, 1, 9), u(2024, 1, 2, 9), u(2024, 1, 3, 9), u(2024, 1, 4, 9)]),
    ("DTSTART:20240101T090000Z\nRRULE:FREQ=WEEKLY;BYDAY=TU,TH", (u(2024, 1, 8), u(2024, 1, 19)),
     [u(2024, 1, 9, 9), u(2024, 1, 11, 9), u(2024, 1, 16, 9), u(2024, 1, 18, 9)]),
    # The second Tuesday of each month.
    ("DTSTART:20240109T100000Z\nRRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=4", (),
     [u(2024, 1, 9, 10), u(2024, 2, 13, 10), u(2024, 3, 12, 10), u(2024, 4, 9, 10)]),
    # The last workday of each month.
    ("DTSTART:20240131T170000Z\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", (3,),
     [u(2024, 1, 31, 17), u(2024, 2, 29, 17), u(2024, 3, 29, 17)]),
    # Every Wednesday and the first Monday: any weekday of the list (RFC 5545 3.3.10).
    ("DTSTART:20250101T090000Z\nRRULE:FREQ=MONTHLY;BYDAY=WE,1MO", (u(2025, 1, 1), u(2025, 1, 31)),
     [u(2025, 1, 1, 9), u(2025, 1, 6, 9), u(2025, 1, 8, 9), u(2025, 1, 15, 9), u(2025, 1, 22, 9), u(2025, 1, 29, 9)]),
    # Leap day only in leap years.
    ("DTSTART:20240229T120000Z\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;COUNT=2", (),
     [u(2024, 2, 29, 12), u(2028, 2, 29, 12)]),
    # Exceptions: an excluded date and an added one.
    ("DTSTART:20240110T160000Z\nRRULE:FREQ=WEEKLY;UNTIL=20240214T160000Z\nEXDATE:20240124T160000Z\n"
     "RDATE:20240126T160000Z", (),
     [u(2024, 1, 10, 16), u(2024, 1, 17, 16), u(2024, 1, 26, 16), u(2024, 1, 31, 16), u(2024, 2, 7, 16),
      u(2024, 2, 14, 16)]),
    # An exception rule takes out every second week.
    ("DTSTART:20240101T080000Z\nRRULE:FREQ=WEEKLY;COUNT=6\nEXRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=3", (),
     [u(2024, 1, 8, 8), u(2024, 1, 22, 8), u(2024, 2, 5, 8)]),
    # A floating start gives floating times; a window and a count together.
    ("DTSTART:20240301T070000\nRRULE:FREQ=DAILY;INTERVAL=10", (dt.datetime(2024, 3, 5), dt.datetime(2024, 12, 31), 2),
     [dt.datetime(2024, 3, 11, 7), dt.datetime(2024, 3, 21, 7)]),
]


@pytest.mark.parametrize("text,args,expected", OCCURRENCES)
def test_occurrences_of_a_rule(no_handle_leak, text, args, expected):
    dates = R.CalendarRecurrence(text).generate_occurrences(*args)
    assert type(dates) is R.DateCollection
    assert dates.copy() == expected and len(dates) == len(expected) == dates.length


# RFC 5545 3.3.10: (parts, the one a refusal names, the frequencies whose rules may not hold them). From a
# start on Monday 5 January 2026 (day 5 of its month and year, in week 2), each names that day or one near.
FREQUENCIES = [f for f in R.Frequency if f != R.Frequency.NONE]
FINER_THAN_A_MONTH = {f for f in FREQUENCIES if f < R.Frequency.MONTHLY}
NOT_ALLOWED = [
    ("BYWEEKNO=2,-1", "BYWEEKNO", FINER_THAN_A_MONTH | {R.Frequency.MONTHLY}),
    ("BYYEARDAY=5,-1", "BYYEARDAY", {R.Frequency.DAILY, R.Frequency.WEEKLY, R.Frequency.MONTHLY}),
    ("BYMONTHDAY=5,-1", "BYMONTHDAY", {R.Frequency.WEEKLY}),
    ("BYDAY=1MO,-1FR", "BYDAY", FINER_THAN_A_MONTH),
    ("BYWEEKNO=2,-1;BYDAY=1MO,-1FR", "BYDAY", {R.Frequency.YEARLY}),
    ("BYSETPOS=1", "BYSETPOS", set(FREQUENCIES)),
    ("BYSETPOS=-1;INTERVAL=3", "BYSETPOS", set(FREQUENCIES)),
]
START = "DTSTART:20260105T093000\n"


def not_allowed(parts, frequency):
    """Whether a row's parts, or those of a row they hold, may not be held by rules of the frequency."""
    return any(set(p.split(";")) <= set(parts.split(";")) and frequency in fs for p, _, fs in NOT_ALLOWED)


@pytest.fixture(scope="module")
def web_calendar():
    """A calendar of the in-memory web service: it lists the instances of an event as read from its file."""
    g = email.clients.google
    client = g.GmailClient.get_instance("access-token", "rules@example.test")
    yield client, client.create_calendar(g.Calendar("Rules"))
    with client:
        pass


def built(parts, frequency):
    """The rule of the parts set field by field, the n-th weekdays taken from a rule that may hold them."""
    rule = R.RecurrenceRule()
    rule.frequency = frequency
    for part in parts.split(";"):
        name, values = part.split("=")
        if name == "BYDAY":
            for day in R.CalendarRecurrence("RRULE:FREQ=MONTHLY;BYDAY=" + values).r_rules[0].by_day:
                rule.by_day.add(day)
        elif name == "INTERVAL":
            rule.interval = int(values)
        else:
            getattr(rule, {"BYWEEKNO": "by_week_no", "BYYEARDAY": "by_year_day", "BYMONTHDAY": "by_month_day",
                           "BYSETPOS": "by_set_pos"}[name]).add([int(v) for v in values.split(",")])
    return rule


def refused_alone(rule, said):
    """The rule given alone is refused in the words said: as the text of a recurrence, bare, of its XML form, of
    an exception rule and of a MAPI pattern."""
    for make in (lambda: R.CalendarRecurrence(START + "RRULE:" + rule),
                 lambda: R.CalendarRecurrence.fromi_calendar(rule),
                 lambda: R.CalendarRecurrence.from_recurrence(f"<recurrence><rrule>{rule}</rrule></recurrence>"),
                 lambda: R.CalendarRecurrence(START + "RRULE:FREQ=DAILY;COUNT=3\nEXRULE:" + rule)):
        with pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.FormatException\): the (RRULE|EXRULE|rule) "
                                               rf"on line \d, '{re.escape(rule)}', cannot be read: {said}"):
            make()
    with pytest.raises(RuntimeError, match=rf"ArgumentException\): '{re.escape(rule)}' is no valid rule: {said}"):
        email.mapi.MapiCalendarRecurrencePatternFactory.from_string(rule)


def event_text(rule, start="DTSTART:20260105T093000\r\nDTEND:20260105T100000"):
    """A calendar of one event with the rule."""
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//rules//EN\r\nBEGIN:VEVENT\r\nUID:r@example.test\r\n"
            "DTSTAMP:20260101T000000Z\r\n" + start + "\r\nRRULE:" + rule + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n").encode()


@pytest.mark.parametrize("parts,named,frequency", [(p, n, f) for p, n, fs in NOT_ALLOWED for f in sorted(fs)],
                         ids=lambda x: x.name if isinstance(x, R.Frequency) else x)
def test_a_part_a_frequency_may_not_hold_is_refused_alone_and_limits_in_a_file(no_handle_leak, web_calendar,
                                                                                 parts, named, frequency):
    rule = f"FREQ={frequency.name};COUNT=4;{parts}"
    said = rf"RFC 5545 allows (no {named}.* in rules of FREQ={frequency.name}( with BYWEEKNO)?|{named} only with another BY part, " \
           rf"and the rule of FREQ={frequency.name} has none)$"
    # Alone: the text of a recurrence, of its XML form, of a MAPI pattern, and a rule set field by field.
    refused_alone(rule, said)
    r = R.CalendarRecurrence(START)
    r.r_rules.add(built(parts, frequency))
    with pytest.raises(RuntimeError, match=rf"FormatException\): the rule .* is no valid rule: {said}"):
        r.generate_occurrences()
    # In a file: read, written back as read (an edit of another field too), and its dates dateutil's.
    a = cal.Appointment.load(io.BytesIO(event_text(rule)))
    for edit in (False, True):
        if edit:
            a.summary = "Edited"
        b = io.BytesIO()
        a.save(b)
        assert "\r\nRRULE:" + rule + "\r\n" in b.getvalue().decode()
    client, cid = web_calendar
    instances = client.list_appointment_instances(cid, client.create_appointment(cid, a).unique_id)
    assert [x.start_date for x in instances] == list(rrule.rrulestr(START + "RRULE:" + rule)) != []


@st.composite
def limited_rules(draw):
    """(start, rule): a counted rule of a day or longer with parts its frequency may not hold (and positions
    among the dates they leave), starting near the end or the start of a year, where weeks are numbered across
    it."""
    frequency = draw(st.sampled_from(["DAILY", "WEEKLY", "MONTHLY", "YEARLY"]))
    parts = [f"FREQ={frequency}", f"COUNT={draw(st.integers(1, 8))}", f"INTERVAL={draw(st.integers(1, 3))}",
             "WKST=" + draw(st.sampled_from(["MO", "TU", "WE", "TH", "FR", "SA", "SU"]))]
    weeks = st.lists(st.sampled_from([1, 2, 52, 53, -1, -2]), min_size=1, max_size=2, unique=True)
    if frequency == "YEARLY":
        parts.append("BYWEEKNO=" + ",".join(map(str, draw(weeks))))
        parts.append("BYDAY=" + draw(st.sampled_from(["1MO", "-1SU", "2TH", "-53FR"])))
    else:
        chosen = draw(st.sampled_from(["BYWEEKNO", "BYYEARDAY", "BYMONTHDAY"] if frequency == "WEEKLY"
                                      else ["BYWEEKNO", "BYYEARDAY"]))
        if "BYWEEKNO" in chosen:
            parts.append("BYWEEKNO=" + ",".join(map(str, draw(weeks))))
        if "BYYEARDAY" in chosen:
            parts.append("BYYEARDAY=" + ",".join(map(str, draw(st.lists(st.sampled_from([1, 2, 3, 360, 365, 366, -1, -3, -366]),
                                                                         min_size=1, max_size=3, unique=True)))))
        if "BYMONTHDAY" in chosen:
            parts.append("BYMONTHDAY=" + ",".join(map(str, draw(st.lists(st.sampled_from([1, 2, 30, 31, -1]), min_size=1,
                                                                          max_size=2, unique=True)))))
        if draw(st.booleans()):
            parts.append("BYDAY=" + draw(st.sampled_from(["MO", "SA,SU", "1TU", "-1FR"])))
    hours = draw(st.booleans())
    if hours:
        parts.append("BYHOUR=9,15")
    # A day of a daily rule holds one date a time of day: a position past it would never pick one.
    positions = [1, -1] + ([2, -2, 3] if hours or frequency != "DAILY" else [])
    if draw(st.booleans()):
        parts.append("BYSETPOS=" + ",".join(map(str, draw(st.lists(st.sampled_from(positions), min_size=1, max_size=2,
                                                                     unique=True)))))
    start = draw(st.sampled_from([dt.datetime(y, m, d, 9, 30) for y in (2025, 2026, 2027, 2028)
                                  for m, d in ((1, 1), (1, 3), (12, 28), (12, 31))]))
    return start, ";".join(parts)


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(limited_rules())
@example((dt.datetime(2026, 1, 5, 9, 30), "FREQ=DAILY;BYYEARDAY=1,-1;COUNT=4"))
@example((dt.datetime(2026, 1, 5, 9, 30), "FREQ=MONTHLY;BYYEARDAY=1;COUNT=3"))
@example((dt.datetime(2026, 1, 5, 9, 30), "FREQ=WEEKLY;BYMONTHDAY=1;COUNT=3"))
@example((dt.datetime(2026, 1, 5, 9, 30), "FREQ=MONTHLY;BYWEEKNO=1;COUNT=3"))
# A position among the days a part limits, in the first week from the start's day on.
@example((dt.datetime(2026, 1, 1, 9, 30), "FREQ=WEEKLY;COUNT=3;BYMONTHDAY=1,2,3,4;BYSETPOS=-1"))
def test_a_rule_read_with_parts_its_frequency_may_not_hold_gives_the_dates_dateutil_gives(no_handle_leak, web_calendar,
                                                                                            case):
    start, rule = case
    text = f"DTSTART:{start:%Y%m%dT%H%M%S}\nRRULE:{rule}"
    # Within 20 years (dateutil searches a rule that gives too few dates up to the year 9999).
    expected = rrule.rrulestr(text).between(start, start.replace(year=start.year + 20), inc=True)
    assume(len(expected) == int(re.search("COUNT=(\\d+)", rule)[1]))
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//rules//EN\r\nBEGIN:VEVENT\r\nUID:p@example.test\r\n"
            f"DTSTAMP:20260101T000000Z\r\nDTSTART:{start:%Y%m%dT%H%M%S}\r\nRRULE:{rule}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    client, cid = web_calendar
    made = client.create_appointment(cid, cal.Appointment.load(io.BytesIO(data.encode())))
    assert [x.start_date for x in client.list_appointment_instances(cid, made.unique_id)] == expected
    client.delete_appointment(cid, made.unique_id)


@pytest.mark.parametrize("parts", sorted({p for p, _, _ in NOT_ALLOWED}))
def test_a_part_in_a_frequency_that_may_hold_it_gives_the_dates_dateutil_gives(no_handle_leak, parts):
    for frequency in FREQUENCIES:
        if not not_allowed(parts, frequency):
            text = START + f"RRULE:FREQ={frequency.name};COUNT=4;{parts}"
            assert list(R.CalendarRecurrence(text).generate_occurrences()) == list(rrule.rrulestr(text))


# Zones that change their clocks in spring and autumn, north and south.
CHANGING_ZONES = ["Europe/Berlin", "America/New_York", "Australia/Sydney"]


def days_of_change(zone, year=2026):
    """The days of the year on which the zone's clock changes."""
    z = tz.gettz(zone)
    noon = [dt.datetime(year, 1, 1, 12, tzinfo=z) + dt.timedelta(days=i) for i in range(366)]
    return [b.date() for a, b in zip(noon, noon[1:]) if a.utcoffset() != b.utcoffset()]


def near_a_change(draw, before):
    """(zone, day of a change, start): a start the zone has, the time `before` draws before that day's midnight
    (after it for a negative one)."""
    zone = draw(st.sampled_from(CHANGING_ZONES))
    day = draw(st.sampled_from(days_of_change(zone)))
    start = dt.datetime.combine(day, dt.time()) - draw(before)
    assume(tz.datetime_exists(start, tz.gettz(zone)))
    return zone, day, start


def an_end(draw, zone, start, count, hours):
    """A rule's end: COUNT up to `count`, or an UNTIL in UTC up to `hours` after the start."""
    if draw(st.booleans()):
        return f"COUNT={draw(st.integers(1, count))}"
    until = start.replace(tzinfo=tz.gettz(zone)) + dt.timedelta(hours=draw(st.integers(1, hours)))
    return until.astimezone(UTC).strftime("UNTIL=%Y%m%dT%H%M%SZ")


def dateutil_zoned(zone, start, rule, horizon, moved=False):
    """dateutil's dates of the rule from the zoned start, as instants, up to the horizon (a clock time), each
    once, a clock time the clock repeats at its first instant. One it skips is left out and not counted, or
    (`moved`) at the offset before the change (RFC 5545 3.3.10 and 3.3.5), so the instant of a later one."""
    parts = dict(p.split("=") for p in rule.split(";"))
    count, until = parts.pop("COUNT", None), parts.pop("UNTIL", None)
    until = until and dt.datetime.strptime(until, "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
    found = []
    text = ";".join(f"{k}={v}" for k, v in parts.items())
    for local in rrule.rrulestr(text, dtstart=start.replace(tzinfo=tz.gettz(zone))):
        if local.replace(tzinfo=None) > horizon or count and len(found) == int(count):
            break
        if not moved and not tz.datetime_exists(local):
            continue
        instant = tz.resolve_imaginary(local).astimezone(UTC)
        if until and instant > until:
            break
        if not found or instant > found[-1]:
            found.append(instant)
    return found


@st.composite
def limited_fine_rules(draw):
    """(zone, start, rule): a zoned rule by the hour, minute or second, starting hours before or after a change
    of clock, with a part its frequency may not hold (weeks, a numbered weekday, a position alone) that keeps
    the days near its start, and other parts that select."""
    zone, _, start = near_a_change(draw, st.builds(lambda h, m: dt.timedelta(hours=h, minutes=m), st.integers(-4, 2),
                                                   st.sampled_from([0, -20, -30, -45])))
    frequency, intervals = draw(st.sampled_from([("HOURLY", [1, 2, 3, 5]), ("MINUTELY", [15, 25, 30, 40, 60, 90]),
                                                 ("SECONDLY", [450, 900, 1800, 3600])]))
    days = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
    wkst = draw(st.integers(0, 6))
    parts = [f"FREQ={frequency}", f"INTERVAL={draw(st.sampled_from(intervals))}", "WKST=" + days[wkst]]
    weekday = days[start.weekday()]
    limits = draw(st.lists(st.sampled_from(["BYWEEKNO", "BYDAY", "BYSETPOS"]), min_size=1, max_size=2, unique=True))
    # Every part keeps the start (else dateutil would search to the year 9999 for a rule that gives nothing).
    if "BYWEEKNO" in limits:
        # Week 1 is the first of four days or more in the year (RFC 5545 3.3.10), its weeks starting on WKST.
        first = dt.date(start.year, 1, 1) - dt.timedelta(days=(dt.date(start.year, 1, 1).weekday() - wkst) % 7)
        first += dt.timedelta(days=7 if (first - dt.date(start.year, 1, 1)).days < -3 else 0)
        week = (start.date() - first).days // 7 + 1
        weeks = draw(st.sets(st.sampled_from([week - 1, week + 1]))) | {week}
        parts.append("BYWEEKNO=" + ",".join(map(str, sorted(weeks))))
    if "BYDAY" in limits:
        parts.append("BYDAY=" + draw(st.sampled_from(["1", "2", "-1", "+3"])) + weekday +
                     draw(st.sampled_from(["", ",MO", ",-2TU"])))
    if "BYSETPOS" in limits:
        parts.append("BYSETPOS=" + draw(st.sampled_from(["1", "-1", "1,-1"])))
    if draw(st.booleans()):
        # The start's hour among them: dateutil refuses hours an interval never reaches from it.
        hours = draw(st.sets(st.integers(0, 5), min_size=1, max_size=3)) | {start.hour}
        parts.append("BYHOUR=" + ",".join(map(str, sorted(hours))))
    if frequency != "HOURLY" and draw(st.booleans()):
        parts.append("BYMINUTE=" + ",".join(map(str, sorted({start.minute, (start.minute + 30) % 60}))))
    if draw(st.booleans()):
        parts.append(f"BYMONTH={start.month}")
    parts.append(an_end(draw, zone, start, 12, 8))
    return zone, start, ";".join(parts)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(limited_fine_rules())
# Weeks, a position alone and a numbered weekday, each across the hour a clock repeats or skips.
@example(("Europe/Berlin", dt.datetime(2026, 10, 25, 0, 30), "FREQ=HOURLY;BYWEEKNO=43;COUNT=6"))
@example(("Europe/Berlin", dt.datetime(2026, 3, 29, 0, 30), "FREQ=HOURLY;INTERVAL=2;BYWEEKNO=13;COUNT=6"))
@example(("America/New_York", dt.datetime(2026, 11, 1, 0, 30), "FREQ=HOURLY;BYSETPOS=1;COUNT=6"))
@example(("Australia/Sydney", dt.datetime(2026, 4, 5, 1, 20), "FREQ=MINUTELY;INTERVAL=40;BYWEEKNO=14;COUNT=6"))
@example(("Australia/Sydney", dt.datetime(2026, 10, 4, 0, 45), "FREQ=SECONDLY;INTERVAL=1800;BYDAY=1SU;COUNT=8"))
@example(("America/New_York", dt.datetime(2026, 3, 8, 0, 45),
          "FREQ=MINUTELY;INTERVAL=45;BYWEEKNO=10;UNTIL=20260308T090000Z"))
def test_a_zoned_rule_by_the_hour_with_parts_its_frequency_may_not_hold_runs_on_the_zones_clock(
        no_handle_leak, web_calendar, case):
    zone, start, rule = case
    # A clock time the zone skips is at the offset before the change, as a rule by the day places it.
    expected = dateutil_zoned(zone, start, rule, start + dt.timedelta(days=3), moved=True)
    assume(expected and ("COUNT" not in rule or len(expected) == int(re.search("COUNT=(\\d+)", rule)[1])))
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//rules//EN\r\nBEGIN:VEVENT\r\nUID:z@example.test\r\n"
            f"DTSTAMP:20260101T000000Z\r\nDTSTART;TZID={zone}:{start:%Y%m%dT%H%M%S}\r\nRRULE:{rule}\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n")
    client, cid = web_calendar
    made = client.create_appointment(cid, cal.Appointment.load(io.BytesIO(data.encode())))
    # Each instance starts at its clock time in the zone.
    z = tz.gettz(zone)
    assert [x.start_date for x in client.list_appointment_instances(cid, made.unique_id)] == \
        [d.astimezone(z).replace(tzinfo=None) for d in expected]
    client.delete_appointment(cid, made.unique_id)


@st.composite
def zoned_day_rules_with_times(draw):
    """(zone, start, rule): a zoned rule by the day, week or month that keeps a zone's day of change, at the
    hours (and minutes) it selects around the hour its clock skips or repeats."""
    before = st.builds(lambda d, h: dt.timedelta(days=d, hours=h), st.sampled_from([0, 1, 7]), st.integers(0, 3))
    zone, day, start = near_a_change(draw, before)
    frequency = draw(st.sampled_from(["DAILY", "WEEKLY", "MONTHLY"]))
    hours = draw(st.sets(st.sampled_from([0, 1, 2, 3, 4, 9, 23]), min_size=1, max_size=4))
    parts = [f"FREQ={frequency}", "BYHOUR=" + ",".join(map(str, sorted(hours)))]
    if draw(st.booleans()):
        minutes = draw(st.sets(st.sampled_from([0, 15, 30, 59]), min_size=1, max_size=3))
        parts.append("BYMINUTE=" + ",".join(map(str, sorted(minutes))))
    if frequency == "WEEKLY":
        parts.append("BYDAY=SU," + ["MO", "TU", "WE", "TH", "FR", "SA", "SU"][start.weekday()])
    elif frequency == "MONTHLY":
        parts.append(f"BYMONTHDAY={day.day}")
    parts.append(an_end(draw, zone, start, 15, 60))
    return zone, start, ";".join(parts)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(zoned_day_rules_with_times())
# The hours of the day the clock skips, and of the day it repeats one.
@example(("Europe/Berlin", dt.datetime(2026, 3, 29), "FREQ=DAILY;BYHOUR=0,1,2,3,4,9;COUNT=8"))
@example(("Europe/Berlin", dt.datetime(2026, 10, 25), "FREQ=DAILY;BYHOUR=0,1,2,3,4,9;COUNT=8"))
@example(("Europe/Berlin", dt.datetime(2026, 3, 29), "FREQ=DAILY;BYHOUR=0,1,2,3,4;BYMINUTE=0,30;COUNT=10"))
@example(("America/New_York", dt.datetime(2026, 3, 1, 3), "FREQ=WEEKLY;BYHOUR=1,2,3,4;BYDAY=SU;COUNT=8"))
@example(("Australia/Sydney", dt.datetime(2026, 4, 5), "FREQ=MONTHLY;BYMONTHDAY=5;BYHOUR=1,2,3,9;COUNT=8"))
def test_a_zoned_rule_by_the_day_gives_the_hours_it_selects_on_a_day_of_change(no_handle_leak, case):
    zone, start, rule = case
    expected = dateutil_zoned(zone, start, rule, start + dt.timedelta(days=800), moved=True)
    text = f"DTSTART;TZID={zone}:{start:%Y%m%dT%H%M%S}\nRRULE:{rule}"
    assert list(R.CalendarRecurrence(text).generate_occurrences()) == expected


def test_an_open_rule_stops_at_the_end_date(no_handle_leak):
    r = R.CalendarRecurrence("DTSTART:20240101T090000Z\nDTEND:20240105T090000Z\nRRULE:FREQ=DAILY")
    assert r.generate_occurrences()[-1] == u(2024, 1, 5, 9) and len(r.generate_occurrences()) == 5
    assert len(R.CalendarRecurrence("DTSTART:20240101T090000Z\nRRULE:FREQ=DAILY").generate_occurrences(10)) == 10
    with pytest.raises(TypeError) as e:
        r.generate_occurrences(u(2024, 1, 1))
    assert len(e.value.args[0]) == 4


def test_the_date_lists_of_a_recurrence(no_handle_leak):
    r = R.CalendarRecurrence("DTSTART:20240101T090000Z\nRRULE:FREQ=DAILY;COUNT=3")
    r.ex_dates.append(u(2024, 1, 2, 9))
    r.r_dates.append(dt.date(2024, 1, 10))  # a date is midnight
    assert list(r.generate_occurrences()) == [u(2024, 1, 1, 9), u(2024, 1, 3, 9), dt.datetime(2024, 1, 10)]
    assert "EXDATE:20240102T090000Z" in r.toi_calendar() and "RDATE:20240110T000000" in r.toi_calendar()
    with pytest.raises(TypeError, match="^can't build DateTime from 'str'$"):
        r.ex_dates.append("2024-01-02")
    with pytest.raises(IndexError, match="list index out of range"):
        R.CalendarRecurrence().r_dates[0]


# ---- the simple patterns --------------------------------------------------------------------------

def weekly(days, *args):
    p = R.WeeklyRecurrencePattern(*args)
    p.start_days = days
    return p


def week_start(p, day):
    p.week_start = day
    return p


D, M, P = R.CalendarDay, R.CalendarMonth, R.DayPosition
# (pattern, the RRULE an appointment writes for it)
PATTERNS = [
    (lambda: R.DailyRecurrencePattern(5), "FREQ=DAILY;COUNT=5"),
    (lambda: R.DailyRecurrencePattern(3, 2), "FREQ=DAILY;INTERVAL=2;COUNT=3"),
    (lambda: R.DailyRecurrencePattern(dt.datetime(2024, 2, 1, tzinfo=UTC)), "FREQ=DAILY;UNTIL=20240201T000000Z"),
    (lambda: weekly([D.TUESDAY, D.THURSDAY], 4), "FREQ=WEEKLY;COUNT=4;BYDAY=TU,TH"),
    (lambda: weekly([D.WEEK_DAY], 10), "FREQ=WEEKLY;COUNT=10;BYDAY=MO,TU,WE,TH,FR"),
    (lambda: week_start(weekly([D.SUNDAY], 2, 3), D.SUNDAY), "FREQ=WEEKLY;INTERVAL=3;WKST=SU;COUNT=2;BYDAY=SU"),
    (lambda: R.MonthlyRecurrencePattern(15, 1), "FREQ=MONTHLY;BYMONTHDAY=15"),
    (lambda: R.MonthlyRecurrencePattern(P.SECOND, D.TUESDAY, 1), "FREQ=MONTHLY;BYDAY=2TU"),
    (lambda: R.MonthlyRecurrencePattern(P.LAST, D.WEEKEND_DAY, 2), "FREQ=MONTHLY;INTERVAL=2;BYDAY=SA,SU;BYSETPOS=-1"),
    (lambda: R.YearlyRecurrencePattern(4, M.JULY), "FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4"),
    (lambda: R.YearlyRecurrencePattern(D.THURSDAY, M.NOVEMEBER, P.FOURTH), "FREQ=YEARLY;BYDAY=4TH;BYMONTH=11"),
]


@pytest.mark.parametrize("make,rule", PATTERNS)
def test_a_pattern_is_written_as_its_rule_and_read_back(no_handle_leak, make, rule):
    pattern = make()
    a = cal.Appointment("l", "s", "d", dt.datetime(2024, 1, 2, 9), dt.datetime(2024, 1, 2, 10), None, None, pattern)
    b = io.BytesIO()
    a.save(b)
    text = b.getvalue().decode()
    assert "\r\nRRULE:" + rule + "\r\n" in text
    back = cal.Appointment.load(io.BytesIO(b.getvalue())).recurrence
    assert type(back) is R.RecurrencePattern
    kind = type(pattern)
    got = kind._cast_as(back).value
    fields = ["interval", "occurs", "end_date", "week_start"] + {
        R.WeeklyRecurrencePattern: ["start_days"],
        R.MonthlyRecurrencePattern: ["start_day", "start_offset", "start_position"],
        R.YearlyRecurrencePattern: ["start_day", "start_offset", "start_position", "start_month"],
    }.get(kind, [])
    value = lambda p, f: list(getattr(p, f)) if f == "start_days" else getattr(p, f)
    if kind is R.WeeklyRecurrencePattern and D.WEEK_DAY in list(pattern.start_days):
        fields.remove("start_days")  # a group of days comes back as its days
    assert {f: value(got, f) for f in fields} == {f: value(pattern, f) for f in fields}


def ends(make, member, value):
    pattern = make()
    setattr(pattern, member, value)
    return pattern


def loaded(rule):
    data = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VEVENT\r\nUID:end@example.test\r\n"
            "DTSTAMP:20240101T000000Z\r\nDTSTART:20240102T090000Z\r\nDTEND:20240102T100000Z\r\nRRULE:" + rule +
            "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    return cal.Appointment.load(io.BytesIO(data.encode()))


NONE = dt.datetime(1, 1, 1)  # the end date of a pattern that has none
# A pattern ends after a count or at a date, never both, as its rule does (RFC 5545 3.3.10): the last of
# occurs and end_date set names how it ends, and clears the other. (pattern, member set, value, what the
# pattern holds then as (occurs, end_date), the rule an appointment writes)
ENDS = [
    (lambda: R.DailyRecurrencePattern(5), "end_date", u(2024, 1, 4, 9), (0, dt.datetime(2024, 1, 4, 9)),
     "FREQ=DAILY;UNTIL=20240104T090000Z"),
    (lambda: weekly([D.TUESDAY], u(2024, 3, 1)), "occurs", 3, (3, NONE), "FREQ=WEEKLY;COUNT=3;BYDAY=TU"),
    (lambda: R.MonthlyRecurrencePattern(15, 1), "end_date", u(2024, 5, 1), (0, dt.datetime(2024, 5, 1)),
     "FREQ=MONTHLY;UNTIL=20240501T000000Z;BYMONTHDAY=15"),
    # Clearing one leaves the other as it was.
    (lambda: R.DailyRecurrencePattern(5), "end_date", NONE, (5, NONE), "FREQ=DAILY;COUNT=5"),
    (lambda: R.DailyRecurrencePattern(u(2024, 1, 4, 9)), "occurs", 0, (0, dt.datetime(2024, 1, 4, 9)),
     "FREQ=DAILY;UNTIL=20240104T090000Z"),
]


def bounded(rule, occurs, end):
    """The dates of the rule without its end, up to a count or an end date (dateutil's)."""
    start = u(2024, 1, 2, 9)
    open_rule = rrule.rrulestr(";".join(p for p in rule.split(";") if not p.startswith(("COUNT=", "UNTIL="))),
                               dtstart=start)
    return list(open_rule[:occurs]) if occurs else open_rule.between(start, end.replace(tzinfo=UTC), inc=True)


def written_rule(a):
    b = io.BytesIO()
    a.save(b)
    [rule] = [x[6:] for x in b.getvalue().decode().split("\r\n") if x.startswith("RRULE:")]
    return rule


@pytest.mark.parametrize("make,member,value,held,rule", ENDS)
def test_the_last_end_set_names_how_a_pattern_ends(no_handle_leak, make, member, value, held, rule):
    pattern = ends(make, member, value)
    assert (pattern.occurs, pattern.end_date.replace(tzinfo=None)) == held
    a = cal.Appointment("l", "s", "d", dt.datetime(2024, 1, 2, 9), dt.datetime(2024, 1, 2, 10), None, None, pattern)
    assert written_rule(a) == rule
    assert list(rrule.rrulestr(rule, dtstart=u(2024, 1, 2, 9))) == bounded(rule, *held)


def test_an_end_set_on_a_loaded_rule_replaces_the_end_read(no_handle_leak):
    """A counted rule read and given an end date ends at it, and an ended one given a count counts; the
    rule's other parts stay as read, and dateutil gives the dates of what is written."""
    for rule, member, value, written in [
            ("FREQ=DAILY;BYHOUR=9,15;COUNT=6", "end_date", u(2024, 1, 4, 9),
             "FREQ=DAILY;BYHOUR=9,15;UNTIL=20240104T090000Z"),
            ("FREQ=WEEKLY;UNTIL=20240301T000000Z;BYDAY=TU", "occurs", 2, "FREQ=WEEKLY;COUNT=2;BYDAY=TU")]:
        a = loaded(rule)
        kind = R.DailyRecurrencePattern if "DAILY" in rule else R.WeeklyRecurrencePattern
        pattern = kind._cast_as(a.recurrence).value
        setattr(pattern, member, value)
        held = (pattern.occurs, pattern.end_date.replace(tzinfo=None))
        assert held == ((0, value.replace(tzinfo=None)) if member == "end_date" else (value, NONE))
        assert written_rule(a) == written
        assert list(rrule.rrulestr(written, dtstart=u(2024, 1, 2, 9))) == bounded(written, *held)
        del pattern


def test_pattern_constructors_route_and_refuse(no_handle_leak):
    assert R.DailyRecurrencePattern(dt.date(2024, 3, 1)).end_date == dt.datetime(2024, 3, 1)
    assert R.DailyRecurrencePattern(dt.datetime(2024, 3, 1), 3).interval == 3
    for kind in (R.DailyRecurrencePattern, R.WeeklyRecurrencePattern):
        with pytest.raises(TypeError) as e:
            kind()
        assert len(e.value.args[0]) == 4
    with pytest.raises(TypeError) as e:
        R.YearlyRecurrencePattern(4, 7)
    assert len(e.value.args[0]) == 3
    with pytest.raises(TypeError, match="type has no available constructor"):
        R.RecurrencePattern()
    p = R.MonthlyRecurrencePattern()
    with pytest.raises(TypeError, match="^can't build CalendarDay value from 'int'$"):
        p.week_start = 1
    with pytest.raises(TypeError, match="^can't build DayPosition value from 'EndType'$"):
        p.start_position = R.EndType.UNTIL
    w = R.WeeklyRecurrencePattern(2)
    with pytest.raises(TypeError, match="^can't build Array value from 'int'$"):
        w.start_days = 3
    assert w.start_days is not w.start_days


# ---- numbers no rule can honour ---------------------------------------------------------------------

# A pattern or rule steps by one period or more and counts one date or more (RFC 5545 3.3.10); a pattern's
# occurs of 0 says it ends by no count. (the member's Python name, the least value it takes) The members and
# the constructors that take them come from the binding description, so a new one joins by itself.
LEAST = {"interval": 1, "occurs": 0, "count": 1}
BINDING = tomllib.loads((Path(__file__).resolve().parent.parent / "bindings" / "calendar.recurrences.toml").read_text())
TYPES = {t["dotnet"].rsplit(".", 1)[1]: t for t in BINDING["type"]}


def python_name(net):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", net).lower()


def numbers(name):
    """The members of LEAST that the type (or its base) sets, as (Python name, .NET name)."""
    own = TYPES[name].get("property", []) + TYPES.get(TYPES[name].get("base", ""), {}).get("property", [])
    return [(python_name(p["net"]), p["net"]) for p in own if p.get("access") == "rw" and python_name(p["net"]) in LEAST]


KINDS = [n for n in TYPES if n.endswith("RecurrencePattern") and "constructors" in TYPES[n]] + ["RecurrenceRule"]
GOOD = {"datetime": dt.datetime(2026, 3, 1), "int32": 3, "DayPosition": P.SECOND, "CalendarDay": D.MONDAY,
        "CalendarMonth": M.MARCH}
CTORS = [(kind, [tuple(x.strip() for x in a.split(":")) for a in c.strip("()").split(",") if a])
         for kind in KINDS for c in TYPES[kind]["constructors"]]
SETS = [(kind, member, net) for kind in KINDS for member, net in numbers(kind)]


def refused(net, value):
    return pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.ArgumentOutOfRangeException\): a recurrence's "
                                             rf"{net} is at least {LEAST[python_name(net)]}, not {value} "
                                             rf"\(Parameter '{net}'\)$")


def test_the_tables_of_numbers_hold_every_member_and_constructor():
    assert {m for _, m, _ in SETS} == set(LEAST)
    assert any(p in LEAST for _, params in CTORS for p, _ in params)


@pytest.mark.parametrize("kind,params", [c for c in CTORS if any(p in LEAST for p, _ in c[1])],
                         ids=lambda x: x if isinstance(x, str) else ",".join(p for p, _ in x))
def test_a_constructor_refuses_a_number_no_rule_honours_naming_it(no_handle_leak, kind, params):
    make = getattr(R, kind)
    for at, (name, _) in enumerate(params):
        if name not in LEAST:
            continue
        for bad in (LEAST[name] - 1, -2**31):
            args = [bad if i == at else GOOD[t] for i, (_, t) in enumerate(params)]
            with refused(python_name(name).title().replace("_", ""), bad):
                make(*args)
        args = [LEAST[name] if i == at else GOOD[t] for i, (_, t) in enumerate(params)]
        assert getattr(make(*args), name) == LEAST[name]


def made(kind):
    params = next(p for k, p in CTORS if k == kind)
    return getattr(R, kind)(*[GOOD[t] for _, t in params])


@pytest.mark.parametrize("kind,member,net", SETS)
def test_a_setter_refuses_a_number_no_rule_honours_and_leaves_the_pattern_as_it_was(no_handle_leak, kind, member, net):
    item = made(kind)
    before = (str(item), getattr(item, member))
    for bad in (LEAST[member] - 1, -7):
        with refused(net, bad):
            setattr(item, member, bad)
        assert (str(item), getattr(item, member)) == before
    setattr(item, member, LEAST[member])
    assert getattr(item, member) == LEAST[member]


# (a rule with a number no rule honours, the part and its value as a refusal names them). Of a file's such rule
# dateutil gives the start over and over for an INTERVAL of 0 (never ending without a COUNT), fails for one below,
# and gives none for a COUNT below 1: the model gives no dates of it, no series a calendar can show.
ODD_NUMBERS = [
    ("FREQ=DAILY;INTERVAL=0;COUNT=3", "INTERVAL=0"),
    ("FREQ=WEEKLY;INTERVAL=-2;COUNT=3;BYDAY=MO", "INTERVAL=-2"),
    ("FREQ=DAILY;COUNT=0", "COUNT=0"),
    ("FREQ=MONTHLY;BYMONTHDAY=5;COUNT=-1", "COUNT=-1"),
]


@pytest.mark.parametrize("rule,named", ODD_NUMBERS, ids=[r[1] for r in ODD_NUMBERS])
def test_a_rule_number_no_rule_honours_is_refused_alone_and_kept_in_a_file(no_handle_leak, web_calendar, rule, named):
    refused_alone(rule, rf"RFC 5545 allows no {named}: a rule's {named.split('=')[0]} is a positive number$")
    # In a file the rule is kept and written as read, through an edit of another field and of its pattern, by
    # either reader (a URL line, which only Ical.Net reads, sends it that way).
    for start in ("DTSTART:20260105T093000\r\nDTEND:20260105T100000",
                  "DTSTART:20260105T093000\r\nDTEND:20260105T100000\r\nURL:https://example.test/s"):
        a = cal.Appointment.load(io.BytesIO(event_text(rule, start)))
        name, value = named.split("=")
        assert getattr(a.recurrence, "interval" if name == "INTERVAL" else "occurs") == int(value)
        a.summary = "Edited"
        assert written_rule(a) == rule == str(a.recurrence)
        client, cid = web_calendar
        made_event = client.create_appointment(cid, a)
        assert list(client.list_appointment_instances(cid, made_event.unique_id)) == []
        client.delete_appointment(cid, made_event.unique_id)
        # The pattern changed in the number the file gave writes the number set, and the rest as read.
        a.recurrence.interval = 2
        a.recurrence.occurs = 4
        changed = written_rule(a)
        assert set(changed.split(";")) == {p for p in rule.split(";") if not p.startswith(("INTERVAL=", "COUNT="))} | \
            {"INTERVAL=2", "COUNT=4"}
        assert len(list(rrule.rrulestr(changed, dtstart=dt.datetime(2026, 1, 5, 9, 30)))) == 4
        del a


# RFC 5545 3.3.10: a rule of a start on a date names no time of day. (the part, a rule that holds it)
TIME_OF_DAY = [("BYHOUR", "FREQ=DAILY;BYHOUR=9,17;COUNT=4"), ("BYMINUTE", "FREQ=DAILY;COUNT=4;BYMINUTE=0,30"),
               ("BYSECOND", "FREQ=WEEKLY;BYDAY=MO;BYSECOND=15")]


@pytest.mark.parametrize("part,rule", TIME_OF_DAY)
def test_a_rule_by_the_time_of_day_beside_a_date_start_is_refused_by_a_write_and_kept_from_a_file(no_handle_leak,
                                                                                                  part, rule):
    said = rf"^Proxy error\(System\.InvalidOperationException\): the appointment starts on a date, and its rule .* " \
           rf"holds {part}, which RFC 5545 allows only beside a start with a time of day$"
    timed = cal.Appointment.load(io.BytesIO(event_text(rule, "DTSTART:20260105T090000Z")))
    made_all_day = cal.Appointment.load(io.BytesIO(event_text(rule, "DTSTART:20260105T090000Z")))
    made_all_day.flags = made_all_day.flags | cal.AppointmentFlags.ALL_DAY_EVENT
    given = cal.Appointment("l", "s", "d", dt.datetime(2026, 1, 5), dt.datetime(2026, 1, 6), None, None)
    given.flags = cal.AppointmentFlags.ALL_DAY_EVENT
    given.recurrence = timed.recurrence
    for a in (made_all_day, given):
        for write in (lambda: a.save(io.BytesIO()), lambda: cal.CalendarWriter(io.BytesIO()).write(a),
                      lambda: a.to_mapi_message()):
            with pytest.raises(RuntimeError, match=said):
                write()
    # A file's event read so is kept as read, through an edit of another field too.
    a = cal.Appointment.load(io.BytesIO(event_text(rule, "DTSTART;VALUE=DATE:20260105")))
    a.summary = "Edited"
    b = io.BytesIO()
    a.save(b)
    text = b.getvalue().decode()
    assert "\r\nDTSTART;VALUE=DATE:20260105\r\n" in text and "\r\nRRULE:" + rule + "\r\n" in text
    [event] = icalendar.Calendar.from_ical(text).walk("VEVENT")
    assert str(event["SUMMARY"]) == "Edited"
    del timed, made_all_day, given, a


# ---- reminder parts: time spans, dates, bytes-or-URI ------------------------------------------------

@pytest.mark.parametrize("span", [dt.timedelta(0), dt.timedelta(minutes=-15), dt.timedelta(days=2, seconds=1, microseconds=7)])
def test_a_duration_keeps_its_time_span(no_handle_leak, span):
    d = cal.ReminderDuration(span)
    assert d.duration == span and type(d.duration) is dt.timedelta
    t = cal.ReminderTrigger(duration=d, related=cal.ReminderRelated.END)
    assert (t.duration.duration, t.related) == (span, cal.ReminderRelated.END)


def test_reminder_parts_route_and_refuse(no_handle_leak):
    assert bytes(cal.ReminderAttachment(b"abc").binary_data) == b"abc"
    assert bytes(cal.ReminderAttachment(bytearray(b"x")).binary_data) == b"x"
    assert cal.ReminderAttachment(None).uri is None and cal.ReminderAttachment(None).binary_data is None
    assert cal.ReminderAttachment("cid:x").uri == "cid:x" and cal.ReminderAttachment(uri=None).binary_data is None
    with pytest.raises(TypeError) as e:
        cal.ReminderAttachment(5)
    assert e.value.args[0] == ["can't build byte[] from 'int'", "can't build String from 'int'"]
    with pytest.raises(TypeError, match="^can't build TimeSpan from 'int'$"):
        cal.ReminderDuration(15)
    with pytest.raises(AttributeError):
        cal.ReminderDuration(dt.timedelta(1)).duration = dt.timedelta(2)
    with pytest.raises(TypeError) as e:
        cal.ReminderTrigger(cal.ReminderDuration(dt.timedelta(1)), 1)
    assert len(e.value.args[0]) == 2
    t = cal.ReminderTrigger(dt.date(2024, 1, 1))
    assert t.date_time == dt.datetime(2024, 1, 1) and t.duration is None
    r = cal.AppointmentReminder()
    r.trigger = None
    r.duration = None
    assert (r.trigger, r.duration) == (None, None)
    with pytest.raises(OverflowError):
        r.repeat = 2 ** 31
    with pytest.raises(TypeError, match="^can't build ReminderAction value from 'int'$"):
        r.action = 1
    with pytest.raises(TypeError, match="^can't build ReminderAttachment value from '.*ReminderAttendee'$"):
        r.attachments.append(cal.ReminderAttendee("x@example.com"))
    assert cal.AppointmentReminder.default_15_min_reminder is not cal.AppointmentReminder.default_15_min_reminder


# ---- enumerations ---------------------------------------------------------------------------------

ENUMS = [
    (cal.AppointmentAction, "IntFlag", {"CREATE": 0, "UPDATE": 1, "CANCEL": 2}),
    (cal.AppointmentClass, "IntFlag", {"NOT_DEFINED": -1, "PUBLIC": 0, "PRIVATE": 1, "CONFIDENTIAL": 2}),
    (cal.AppointmentFlags, "IntFlag", {"NONE": 0, "ALL_DAY_EVENT": 1}),
    (cal.AppointmentMethodType, "IntEnum", {"NONE": 0, "PUBLISH": 1, "REQUEST": 2, "REPLY": 3, "ADD": 4, "CANCEL": 5,
                                            "REFRESH": 6, "COUNTER": 7, "DECLINE_COUNTER": 8}),
    (cal.AppointmentSaveFormat, "IntEnum", {"ICS": 0, "MSG": 1}),
    (cal.AppointmentStatus, "IntFlag", {"NOT_DEFINED": -1, "CANCELLED": 0, "TENTATIVE": 1, "CONFIRMED": 2}),
    (cal.AppointmentTransparency, "IntFlag", {"NOT_DEFINED": -1, "TRANSPARENT": 0, "OPAQUE": 2}),
    (cal.MSBusyStatus, "IntFlag", {"NOT_DEFINED": -1, "FREE": 0, "TENTATIVE": 1, "BUSY": 2, "OOF": 3,
                                   "WORKING_ELSEWHERE": 4}),
    (cal.MSImportance, "IntFlag", {"NOT_DEFINED": -1, "LOW": 0, "NORMAL": 1, "HIGH": 2}),
    (cal.MSIntendedStatus, "IntFlag", {"NOT_DEFINED": -1, "FREE": 0, "TENTATIVE": 1, "BUSY": 2, "OOF": 3,
                                       "WORKING_ELSEWHERE": 4}),
    (cal.ReminderAction, "IntFlag", {"AUDIO": 0, "DISPLAY": 1, "EMAIL": 2, "PROCEDURE": 3, "NONE": 4}),
    (cal.ReminderRelated, "IntEnum", {"START": 0, "END": 1}),
    (cal.TIPMethod, "IntEnum", {"NONE": 0, "PUBLISH": 1, "REQUEST": 2, "REPLY": 3, "ADD": 4, "CANCEL": 5, "REFRESH": 6,
                                "COUNTER": 7, "DECLINE_COUNTER": 8}),
    (R.CalendarDay, "IntFlag", {"NONE": 0, "MONDAY": 1, "TUESDAY": 2, "WEDNESDAY": 3, "THURSDAY": 4, "FRIDAY": 5,
                                "SATURDAY": 6, "SUNDAY": 7, "DAY": 8, "WEEK_DAY": 9, "WEEKEND_DAY": 10}),
    (R.CalendarMonth, "IntEnum", {"NONE": 0, "JANUARY": 1, "FEBRUARY": 2, "MARCH": 3, "APRIL": 4, "MAY": 5, "JUNE": 6,
                                  "JULY": 7, "AUGUST": 8, "SEPTEMBER": 9, "OCTOBER": 10, "NOVEMEBER": 11,
                                  "DECEMBER": 12}),
    (R.DayPosition, "IntFlag", {"NONE": 0, "FIRST": 1, "SECOND": 2, "THIRD": 3, "FOURTH": 4, "LAST": 5}),
    (R.EndType, "IntEnum", {"NONE": 0, "UNTIL": 1, "COUNT": 2}),
    (R.Frequency, "IntFlag", {"NONE": 0, "SECONDLY": 1, "MINUTELY": 2, "HOURLY": 3, "DAILY": 4, "WEEKLY": 5,
                              "MONTHLY": 6, "YEARLY": 7}),
]


@pytest.mark.parametrize("cls,base,members", ENUMS, ids=[e[0].__name__ for e in ENUMS])
def test_enumeration_members(cls, base, members):
    import enum
    assert cls.__bases__ == (getattr(enum, base),)
    assert {name: int(m) for name, m in cls.__members__.items()} == members
    assert [int(m) for m in cls.__members__.values()] == list(members.values())  # declaration order


def test_enumerations_refuse_each_other(no_handle_leak):
    a = cal.Appointment("l", dt.datetime(2024, 1, 1), dt.datetime(2024, 1, 1), None, None)
    with pytest.raises(TypeError, match="^can't build MSBusyStatus value from 'MSIntendedStatus'$"):
        a.microsoft_busy_status = cal.MSIntendedStatus.OOF
    with pytest.raises(TypeError, match="^can't build AppointmentStatus value from 'int'$"):
        a.status = 1
    a.flags = cal.AppointmentFlags.NONE | cal.AppointmentFlags.ALL_DAY_EVENT
    assert a.flags == cal.AppointmentFlags.ALL_DAY_EVENT
    assert cal.AppointmentSaveFormat.MSG._cast_from(5) == (0, None)
    assert cal.AppointmentSaveFormat._is_assignable(3) is False


@pytest.mark.parametrize("cls", [R.Frequency, cal.AppointmentStatus, cal.MSImportance])
def test_reinterpreting_an_object_without_a_number_gives_the_zero_member(no_handle_leak, cls):
    # .NET reports no value and raises nothing: the preset 0 is the answer.
    other = email.MailAddress("a@example.com")
    assert cls._reinterpret_obj(other) is cls(0)
    member = list(cls.__members__.values())[-1]
    assert cls._reinterpret_obj(member._as_uni_enum()) is member
    del other
    gc.collect()


# (zone, start, the rule's selectors, window, a clock time it selects that a spring change skips, and its instant
# at the offset before the change)
SKIPPED = [
    ("America/New_York", "20260306T023000", "BYHOUR=2;BYMINUTE=30", (dt.datetime(2026, 3, 7), dt.datetime(2026, 3, 10)),
     "20260308T023000", dt.datetime(2026, 3, 8, 7, 30, tzinfo=UTC)),
    ("Europe/Dublin", "20150328T230000", "BYHOUR=0,1,23;BYMINUTE=0,30",
     (dt.datetime(2015, 3, 28), dt.datetime(2015, 3, 30)), "20150329T013000", dt.datetime(2015, 3, 29, 1, 30, tzinfo=UTC)),
    ("Europe/London", "20100327T010000", "BYHOUR=1;BYMINUTE=0,30", (dt.datetime(2010, 3, 27), dt.datetime(2010, 3, 30)),
     "20100328T010000", dt.datetime(2010, 3, 28, 1, tzinfo=UTC)),
    ("America/Santiago", "20180811T000000", "BYHOUR=0;BYMINUTE=30", (dt.datetime(2018, 8, 11), dt.datetime(2018, 8, 14)),
     "20180812T003000", dt.datetime(2018, 8, 12, 4, 30, tzinfo=UTC)),
]


@pytest.mark.parametrize("zone,start,selects,window,skipped,instant", SKIPPED, ids=[s[0] for s in SKIPPED])
def test_a_skipped_clock_time_a_rule_selects_is_at_the_offset_before_the_change_whatever_its_frequency(
        no_handle_leak, zone, start, selects, window, skipped, instant):
    import zoneinfo
    a, b = (w.replace(tzinfo=UTC) for w in window)
    clock = dt.datetime.strptime(start, "%Y%m%dT%H%M%S")
    got = {}
    for frequency in ("DAILY", "HOURLY", "MINUTELY"):
        text = f"DTSTART;TZID={zone}:{start}\nRRULE:FREQ={frequency};{selects}"
        got[frequency] = list(R.CalendarRecurrence(text).generate_occurrences(a, b, 500))
        # dateutil over the zone's clock, a time it skips at the offset before the change (fold 0), each once.
        expected = sorted({d.astimezone(UTC) for d in rrule.rrulestr(
            f"FREQ={frequency};{selects}", dtstart=clock.replace(tzinfo=zoneinfo.ZoneInfo(zone))).between(a, b, inc=True)})
        assert got[frequency] == expected, frequency
        assert instant in got[frequency], frequency
    assert got["DAILY"] == got["HOURLY"] == got["MINUTELY"]
    # An explicit start at the skipped time is read at that instant too.
    text = f"DTSTART;TZID={zone}:{skipped}\nRRULE:FREQ=DAILY;COUNT=1"
    assert list(R.CalendarRecurrence(text).generate_occurrences()) == [instant]
