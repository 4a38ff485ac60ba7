"""Calendars as other readers see them: recurrences expanded as python3-dateutil expands them, calendar
files read, saved again and read by python3-icalendar with the same events and instants, and rules
whose expansion has no end within reach, run in a bounded child."""
import datetime as dt
import inspect
import io
import itertools
import math
import re
import textwrap
import zoneinfo
from pathlib import Path

import icalendar
import pytest
from dateutil import rrule
from hypothesis import HealthCheck, example, given, settings, strategies as st

from bounded_child import BIG_MEMORY, GiB, MiB, assert_clear_refusal, run_bounded
from orvane.email import calendar as cal

R = cal.recurrences
UTC = dt.timezone.utc
FIXTURES = Path(__file__).parent / "fixtures" / "calendars"
# The Windows zone ids of the fixtures, as the time-zone database maps them.
WINDOWS = {"W. Europe Standard Time": "Europe/Berlin"}


def u(*args):
    return dt.datetime(*args, tzinfo=UTC)


# ---- recurrences, against dateutil ---------------------------------------------------------------

# (iCalendar lines, arguments of generate_occurrences): zoned, floating and UTC series.
RECURRENCES = [
    # A UTC UNTIL bounds the instants of a zoned series: 27 April 10:00 CEST is 08:00Z, the last one.
    ("DTSTART;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=WEEKLY;UNTIL=20260427T080000Z", ()),
    # 26 January 10:00 EST is 15:00Z, after UNTIL.
    ("DTSTART;TZID=America/New_York:20260105T100000\nRRULE:FREQ=WEEKLY;UNTIL=20260126T120000Z", ()),
    # A UTC EXDATE takes out the instant it names (10:00 CET is 09:00Z).
    ("DTSTART;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\nEXDATE:20260309T090000Z", ()),
    # Dates in the series' zone, across its change to summer time.
    ("DTSTART;TZID=Europe/Berlin:20260323T100000\nRRULE:FREQ=DAILY;COUNT=10\n"
     "EXDATE;TZID=Europe/Berlin:20260329T100000\nRDATE;TZID=Europe/Berlin:20260402T150000", ()),
    # A UTC RDATE of a zoned series, across the end of summer time.
    ("DTSTART;TZID=America/New_York:20261025T090000\nRRULE:FREQ=WEEKLY;COUNT=4\nRDATE:20261103T170000Z", ()),
    # A UTC window holds the instant 6 April 10:00 CEST.
    ("DTSTART;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=10", (u(2026, 4, 6, 8), u(2026, 4, 6, 8, 30))),
    ("DTSTART;TZID=Asia/Tokyo:20260105T090000\nRRULE:FREQ=MONTHLY;BYDAY=1MO", (u(2026, 1, 1), u(2026, 12, 31), 4)),
    ("DTSTART;TZID=Australia/Sydney:20260301T080000\nRRULE:FREQ=WEEKLY;BYDAY=SU,WE", (6,)),
    # A Windows zone id, as MAPI stores write them.
    ("DTSTART;TZID=W. Europe Standard Time:20261019T100000\nRRULE:FREQ=WEEKLY;UNTIL=20261102T090000Z", ()),
    # Floating: clock times, naive in and out.
    ("DTSTART:20260301T070000\nRRULE:FREQ=DAILY;UNTIL=20260310T070000\nEXDATE:20260303T070000\n"
     "RDATE:20260315T120000", ()),
    ("DTSTART:20260301T070000\nRRULE:FREQ=DAILY;INTERVAL=3", (dt.datetime(2026, 3, 5), dt.datetime(2026, 3, 20))),
    # UTC.
    ("DTSTART:20260105T150000Z\nRRULE:FREQ=WEEKLY;UNTIL=20260126T150000Z;BYDAY=MO,TH\nEXDATE:20260112T150000Z\n"
     "RDATE:20260110T090000Z", ()),
    ("DTSTART:20260130T170000Z\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", (u(2026, 3, 1), u(2026, 8, 1))),
    ("DTSTART:20260101T000000Z\nRRULE:FREQ=HOURLY;INTERVAL=7;COUNT=9", ()),
    # A period's start is its instance, in both of its forms (RFC 5545 3.8.5.2).
    ("DTSTART:20240913T100000Z\nRRULE:FREQ=DAILY;COUNT=2\nRDATE;VALUE=PERIOD:20240913T120000Z/PT2H", ()),
    ("DTSTART:20240913T100000Z\nRRULE:FREQ=WEEKLY;COUNT=2\nRDATE;VALUE=PERIOD:20240915T120000Z/20240915T140000Z,20240920T080000Z/PT1H", ()),
    ("DTSTART;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=2\n"
     "RDATE;TZID=Europe/Berlin;VALUE=PERIOD:20260304T150000/PT30M", ()),
]


def for_dateutil(text):
    """The lines as dateutil 2.8 takes them: database zone ids, and an RDATE in a zone as its instant."""
    for windows, iana in WINDOWS.items():
        text = text.replace(windows, iana)

    def instant(m):
        clock = dt.datetime.strptime(m[2], "%Y%m%dT%H%M%S").replace(tzinfo=zoneinfo.ZoneInfo(m[1]))
        return "RDATE:" + clock.astimezone(UTC).strftime("%Y%m%dT%H%M%SZ")
    text = re.sub(r"RDATE;VALUE=PERIOD:(.*)", lambda m: "RDATE:" + re.sub(r"/[^,]*", "", m[1]), text)
    text = re.sub(r"RDATE;TZID=([^;:]+);VALUE=PERIOD:(\d{8}T\d{6})/[^,\n]*", r"RDATE;TZID=\1:\2", text)
    return re.sub(r"RDATE;TZID=([^:]+):(\d{8}T\d{6})", instant, text)


def dateutil_dates(text, args):
    dates = rrule.rrulestr(for_dateutil(text), forceset=True)
    if len(args) == 1:
        return list(itertools.islice(dates, args[0]))
    if args:
        return dates.between(args[0], args[1], inc=True)[:args[2] if len(args) > 2 else None]
    return list(dates)


@pytest.mark.parametrize("text,args", RECURRENCES)
def test_occurrences_are_the_instants_dateutil_gives(no_handle_leak, text, args):
    got = list(R.CalendarRecurrence(text).generate_occurrences(*args))
    expected = dateutil_dates(text, args)
    assert got == expected and expected  # aware values compare as instants
    floating = "DTSTART:" in text and not text.split("\n")[0].endswith("Z")
    assert all((d.tzinfo is None) == floating for d in got)  # a zoned series gives aware values


def test_a_zoned_recurrence_keeps_its_zone_in_its_text(no_handle_leak):
    text = "DTSTART;TZID=Europe/Berlin:20260302T100000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n" \
           "EXDATE;TZID=Europe/Berlin:20260309T100000\r\n"
    r = R.CalendarRecurrence(text)
    assert r.toi_calendar() == text
    assert r.start_date == dt.datetime(2026, 3, 2, 10) and list(r.ex_dates) == [dt.datetime(2026, 3, 9, 10)]
    # A date of another zone is its instant.
    other = R.CalendarRecurrence("DTSTART;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                                 "EXDATE;TZID=America/New_York:20260309T050000")
    assert list(other.ex_dates) == [u(2026, 3, 9, 9)] and len(other.generate_occurrences()) == 2


def test_a_zone_that_names_none_is_refused(no_handle_leak):
    with pytest.raises(RuntimeError, match=r"FormatException\): the TZID 'Nowhere/Land' of DTSTART;TZID=Nowhere/Land "
                                           r"names no time zone$"):
        R.CalendarRecurrence("DTSTART;TZID=Nowhere/Land:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=2")


# RFC 5545 3.1: a quoted parameter value may hold a colon, and a line's value starts after the first colon
# outside quotes. (a line of a recurrence with a quoted zone, the dates a New York series of it gives)
QUOTED_ZONES = [
    ('DTSTART;TZID="America/New_York":20260105T100000\nRRULE:FREQ=DAILY;COUNT=3', [5, 6, 7]),
    ('DTSTART;TZID=America/New_York:20260105T100000\nRRULE:FREQ=DAILY;COUNT=3\n'
     'EXDATE;TZID="America/New_York":20260106T100000', [5, 7]),
    ('DTSTART;X-NOTE="at 10:00";TZID=America/New_York:20260105T100000\nRRULE:FREQ=DAILY;COUNT=2', [5, 6]),
]


@pytest.mark.parametrize("text,days", QUOTED_ZONES)
def test_a_quoted_parameter_value_is_read_whole(no_handle_leak, text, days):
    york = zoneinfo.ZoneInfo("America/New_York")
    assert list(R.CalendarRecurrence(text).generate_occurrences()) == \
        [dt.datetime(2026, 1, d, 10, tzinfo=york).astimezone(UTC) for d in days]


@pytest.mark.parametrize("line", ["DTSTART;TZID=\"{}\":20260105T100000\nRRULE:FREQ=DAILY;COUNT=3",
                                  "DTSTART:20260105T100000Z\nRRULE:FREQ=DAILY;COUNT=3\nRDATE;TZID=\"{}\":20260110T100000"])
def test_a_quoted_zone_holding_a_colon_is_named_whole(no_handle_leak, line):
    # The zone of a file's VTIMEZONE: a recurrence alone has no definition of it.
    zone = "(GMT-05:00) Eastern Time (US & Canada)"
    with pytest.raises(RuntimeError, match=r"FormatException\): the TZID '" + re.escape(zone) + "' of "):
        R.CalendarRecurrence(line.format(zone))


# ---- rules by the second, minute and hour, near their start and far from it --------------------------

FINE_RULES = [
    "DTSTART:20260101T000000Z\nRRULE:FREQ=SECONDLY",
    "DTSTART:20260101T000000Z\nRRULE:FREQ=SECONDLY;INTERVAL=17",
    "DTSTART:20260101T000003Z\nRRULE:FREQ=SECONDLY;INTERVAL=45;UNTIL=20270101T000000Z",
    "DTSTART:20260101T000000Z\nRRULE:FREQ=MINUTELY;INTERVAL=7\nEXDATE:20260101T001000Z\nRDATE:20260101T000500Z",
    "DTSTART:20260101T000000Z\nRRULE:FREQ=MINUTELY;INTERVAL=5\nRRULE:FREQ=MINUTELY;INTERVAL=3",
    "DTSTART;TZID=Europe/Berlin:20260105T093000\nRRULE:FREQ=MINUTELY;INTERVAL=11",
    "DTSTART;TZID=America/New_York:20260105T093000\nRRULE:FREQ=HOURLY;INTERVAL=5",
    "DTSTART:20260105T093000\nRRULE:FREQ=SECONDLY;INTERVAL=13",
    "DTSTART:20260105T093000\nRRULE:FREQ=HOURLY;INTERVAL=3;UNTIL=20270101T000000",
    "DTSTART:20260101T000000Z\nRRULE:FREQ=SECONDLY;INTERVAL=30;COUNT=500",
    "DTSTART:20260101T000000Z\nRRULE:FREQ=MINUTELY;BYSECOND=0,30;COUNT=50",
    "DTSTART:20260101T000000Z\nRRULE:FREQ=HOURLY;BYMINUTE=0,20",
]

# Windows from the start, then one later the same day; then one weeks or months away, where zoned series
# are still on standard time.
NEAR = [(0, 0, 0, 0, 0, 40), (0, 0, 0, 14, 50, 20)]
FAR = [(0, 1, 20, 7, 30, 30), (0, 1, 24, 0, 0, 0)]


def window(text, offset, seconds):
    start = R.CalendarRecurrence(text).start_date
    first = start + dt.timedelta(days=offset[1] * 30 + offset[2], hours=offset[3], minutes=offset[4],
                                 seconds=offset[5])
    if start.tzinfo is None and "TZID=" in text:  # a zoned series takes its window as instants
        first = first.replace(tzinfo=zoneinfo.ZoneInfo(re.search(r"TZID=([^:]+)", text)[1])).astimezone(UTC)
    return first, first + dt.timedelta(seconds=seconds)


def later_start(text, by):
    """The lines with a start a whole number of every rule's steps later, for dateutil, which would
    otherwise step through every second from the start as well."""
    m = re.search(r"(DTSTART[^:]*:)(\d{8}T\d{6})", text)
    start = dt.datetime.strptime(m[2], "%Y%m%dT%H%M%S") + by
    return text[:m.start(2)] + start.strftime("%Y%m%dT%H%M%S") + text[m.end(2):]


@pytest.mark.parametrize("offset", NEAR + FAR)
@pytest.mark.parametrize("text", FINE_RULES)
def test_fine_rules_give_the_dates_dateutil_gives(no_handle_leak, text, offset):
    first, last = window(text, offset, 600)
    got = list(R.CalendarRecurrence(text).generate_occurrences(first, last))
    oracle = text
    if offset in FAR and "COUNT" not in text and "BY" not in text and "RDATE" not in text:
        # A whole number of steps of every rule, a day before the window.
        unit = {"SECONDLY": 1, "MINUTELY": 60, "HOURLY": 3600}
        step = math.lcm(*(unit[f] * int(n or 1) for f, n in re.findall(r"FREQ=(\w+)(?:;INTERVAL=(\d+))?", text)))
        elapsed = (offset[1] * 30 + offset[2] - 1) * 86400
        oracle = later_start(text, dt.timedelta(seconds=elapsed // step * step))
    expected = dateutil_dates(oracle, (first, last))
    assert got == expected


@pytest.mark.parametrize("text", ["DTSTART:20260101T000000Z\nRRULE:FREQ=SECONDLY;INTERVAL=17",
                                  "DTSTART;TZID=Europe/Berlin:20260105T093000\nRRULE:FREQ=MINUTELY;INTERVAL=11"])
def test_a_far_window_of_a_fine_rule_is_the_one_dateutil_walks_to(no_handle_leak, text):
    # A window within a day's steps of the start, where dateutil still walks every step in a moment.
    first, last = window(text, (0, 0, 0, 23, 11, 5), 3600)
    assert list(R.CalendarRecurrence(text).generate_occurrences(first, last)) == dateutil_dates(text, (first, last))


@pytest.mark.parametrize("rule,step", [("FREQ=SECONDLY;INTERVAL=90", 90), ("FREQ=MINUTELY;INTERVAL=25", 25 * 60),
                                       ("FREQ=HOURLY", 3600)])
@pytest.mark.parametrize("window", [(u(2026, 3, 29), u(2026, 3, 29, 3)), (u(2026, 10, 24, 23), u(2026, 10, 25, 2))])
def test_a_zoned_fine_rule_steps_in_elapsed_time_across_a_change_of_clock(no_handle_leak, rule, step, window):
    text = f"DTSTART;TZID=Europe/Berlin:20260301T001000\nRRULE:{rule}"
    start = dt.datetime(2026, 3, 1, 0, 10, tzinfo=zoneinfo.ZoneInfo("Europe/Berlin")).astimezone(UTC)
    first = start + dt.timedelta(seconds=-(-(window[0] - start).total_seconds() // step) * step)
    expected = list(itertools.takewhile(lambda d: d <= window[1],
                                        (first + dt.timedelta(seconds=step * k) for k in itertools.count())))
    assert list(R.CalendarRecurrence(text).generate_occurrences(*window)) == expected and expected


# (zone, clock start, rule): counted, bounded and selecting rules by the hour, minute and second across
# both changes of clock of two zones.
ZONED_FINE = [
    ("America/New_York", "20261031T230000", "FREQ=HOURLY;COUNT=10"),
    ("America/New_York", "20261101T000000", "FREQ=MINUTELY;INTERVAL=30;COUNT=8"),
    ("America/New_York", "20260308T000000", "FREQ=HOURLY;COUNT=5"),
    ("Europe/Berlin", "20261025T010000", "FREQ=HOURLY;COUNT=5"),
    ("Europe/Berlin", "20260329T000000", "FREQ=MINUTELY;INTERVAL=45;UNTIL=20260329T030000Z"),
    ("Europe/Berlin", "20261024T220000", "FREQ=HOURLY;UNTIL=20261025T050000Z"),
    ("Europe/Berlin", "20261025T015950", "FREQ=SECONDLY;INTERVAL=5;COUNT=12"),
    ("America/New_York", "20261031T220000", "FREQ=HOURLY;BYMINUTE=0,30;COUNT=12"),
    ("America/New_York", "20260307T230000", "FREQ=MINUTELY;INTERVAL=30;BYHOUR=1,2,3;COUNT=6"),
    ("America/New_York", "20261030T000000", "FREQ=HOURLY;BYHOUR=1;COUNT=4"),
    ("Europe/Berlin", "20260328T200000", "FREQ=HOURLY;INTERVAL=3;BYHOUR=2,5,8;UNTIL=20260330T000000Z"),
    ("Europe/Berlin", "20261025T000000", "FREQ=SECONDLY;INTERVAL=900;BYMINUTE=0,30;UNTIL=20261025T030000Z"),
    ("Europe/Berlin", "20261024T230000", "FREQ=MINUTELY;INTERVAL=20;BYHOUR=2,3;BYMINUTE=0,40;COUNT=9"),
    # A selected clock time the spring change skips, at the offset before it (the instant of a later one).
    ("America/New_York", "20260306T023000", "FREQ=HOURLY;BYHOUR=2;BYMINUTE=30;COUNT=4"),
    ("America/New_York", "20260308T000000", "FREQ=MINUTELY;INTERVAL=15;BYHOUR=1,2,3;COUNT=14"),
    ("Europe/Dublin", "20150328T230000", "FREQ=HOURLY;BYHOUR=0,1,23;BYMINUTE=0,30;COUNT=8"),
    ("America/Santiago", "20180811T000000", "FREQ=MINUTELY;BYHOUR=0;BYMINUTE=30;COUNT=3"),
]


def zoned_fine_dates(zone, start, rule):
    """A rule that only steps runs on elapsed time: dateutil over the instants. One that selects runs on the
    zone's clock: dateutil over its clock times, each instant once (the first instant of a repeated one), one
    that it skips at the offset before the change (RFC 5545 3.3.10 and 3.3.5), so the instant of a later one."""
    z = zoneinfo.ZoneInfo(zone)
    clock = dt.datetime.strptime(start, "%Y%m%dT%H%M%S")
    if "BY" not in rule:
        return list(rrule.rrulestr(rule, dtstart=clock.replace(tzinfo=z).astimezone(UTC)))
    parts = dict(p.split("=") for p in rule.split(";"))
    count, until = parts.pop("COUNT", None), parts.pop("UNTIL", None)
    until = until and dt.datetime.strptime(until, "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
    found = []
    for local in rrule.rrulestr(";".join(f"{k}={v}" for k, v in parts.items()), dtstart=clock):
        instant = local.replace(tzinfo=z).astimezone(UTC)
        if found and instant <= found[-1]:
            continue  # a skipped clock time moved onto an instant given before, or the second of a repeated one
        if until and instant > until or count and len(found) == int(count):
            return found
        found.append(instant)


@pytest.mark.parametrize("zone,start,rule", ZONED_FINE)
def test_zoned_fine_rules_give_each_instant_once_across_the_changes_of_clock(no_handle_leak, zone, start, rule):
    got = list(R.CalendarRecurrence(f"DTSTART;TZID={zone}:{start}\nRRULE:{rule}").generate_occurrences())
    expected = zoned_fine_dates(zone, start, rule)
    assert got == expected and len(set(got)) == len(got)
    if "COUNT" in rule:
        assert len(got) == int(rule.split("COUNT=")[1])


# ---- random rules by the day and longer, against dateutil ----------------------------------------

DAYS_OF_WEEK = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
# Floating, UTC, and zones that change their clocks in spring and autumn of either half of the year.
SERIES_ZONES = [None, "UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"]


@st.composite
def day_rules(draw):
    """(zone, clock start, rule, window): a rule by the day, week, month or year with its selectors,
    ended by a count, an UNTIL or the window alone."""
    frequency = draw(st.sampled_from(["DAILY", "WEEKLY", "MONTHLY", "YEARLY"]))
    parts = [f"FREQ={frequency}"]
    if draw(st.booleans()):
        parts.append(f"INTERVAL={draw(st.integers(1, 4))}")
    if frequency == "WEEKLY" and draw(st.booleans()):
        parts.append("WKST=" + draw(st.sampled_from(DAYS_OF_WEEK)))
    months = draw(st.lists(st.integers(1, 12), max_size=3, unique=True))
    if months:
        parts.append("BYMONTH=" + ",".join(map(str, months)))
    if frequency != "WEEKLY":
        days = draw(st.lists(st.integers(1, 31) | st.integers(-31, -1), max_size=3, unique=True))
        if days:
            parts.append("BYMONTHDAY=" + ",".join(map(str, days)))
    nth = st.integers(-5, 5).filter(bool) if frequency == "MONTHLY" or months else st.integers(-53, 53).filter(bool)
    weekday = st.sampled_from(DAYS_OF_WEEK)
    # Every weekday or n-th ones, not both in one list: dateutil takes such a list as two filters that
    # a day must pass together, where RFC 5545 3.3.10 takes any day of the list.
    if frequency in ("MONTHLY", "YEARLY") and draw(st.booleans()):
        weekday = st.tuples(nth, weekday).map(lambda t: f"{t[0]}{t[1]}")
    weekdays = draw(st.lists(weekday, max_size=3, unique=True))
    if weekdays:
        parts.append("BYDAY=" + ",".join(weekdays))
    zone = draw(st.sampled_from(SERIES_ZONES))
    # Times of day in and near the hours that clocks skip or repeat.
    start = draw(st.datetimes(dt.datetime(2025, 1, 1), dt.datetime(2027, 12, 31))).replace(
        hour=draw(st.sampled_from([0, 1, 2, 3, 9, 23])), minute=draw(st.sampled_from([0, 30])), second=0, microsecond=0)
    end = draw(st.sampled_from(["none", "count", "until"]))
    if end == "count":
        parts.append(f"COUNT={draw(st.integers(1, 40))}")
    elif end == "until":
        until = start + dt.timedelta(days=draw(st.integers(0, 500)), hours=draw(st.integers(0, 23)))
        parts.append("UNTIL=" + until.strftime("%Y%m%dT%H%M%S" + ("" if zone is None else "Z")))
    window = (start - dt.timedelta(days=draw(st.integers(-60, 30))), start + dt.timedelta(days=draw(st.integers(1, 800))))
    return zone, start, ";".join(parts), window


def dateutil_day_rule(zone, start, rule, window):
    """dateutil's dates of the rule on the series' clock, as instants of its zone (a clock time the zone
    skips or repeats is its first instant) or as floating times, within the window."""
    parts = dict(p.split("=") for p in rule.split(";"))
    until = parts.pop("UNTIL", None)
    z = zone and zoneinfo.ZoneInfo(zone)
    place = (lambda d: d.replace(tzinfo=z).astimezone(UTC)) if z else (lambda d: d)
    until = until and place(dt.datetime.strptime(until.rstrip("Z"), "%Y%m%dT%H%M%S")) if not z else \
        until and dt.datetime.strptime(until, "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
    a, b = map(place, window)
    clock_end = window[1] + dt.timedelta(days=2)
    found = []
    for local in rrule.rrulestr(";".join(f"{k}={v}" for k, v in parts.items()), dtstart=start):
        if local > clock_end:
            break
        instant = place(local)
        if until and instant > until:
            break
        if a <= instant <= b:
            found.append(instant)
    return found


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(day_rules())
# A start in the hour the clock skips, and one in the hour it repeats.
@example(("Europe/Berlin", dt.datetime(2026, 3, 29, 2, 30), "FREQ=DAILY;COUNT=3",
          (dt.datetime(2026, 3, 1), dt.datetime(2026, 4, 1))))
@example(("America/New_York", dt.datetime(2026, 10, 25, 1, 30), "FREQ=WEEKLY;UNTIL=20261115T063000Z",
          (dt.datetime(2026, 10, 1), dt.datetime(2026, 12, 1))))
# The last day of each month, and the n-th weekday of a year.
@example(("UTC", dt.datetime(2026, 1, 31, 9), "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=14",
          (dt.datetime(2026, 1, 1), dt.datetime(2028, 1, 1))))
@example((None, dt.datetime(2026, 1, 1, 9), "FREQ=YEARLY;BYDAY=20MO,-1FR",
          (dt.datetime(2026, 1, 1), dt.datetime(2029, 1, 1))))
def test_random_day_rules_give_the_dates_dateutil_gives(no_handle_leak, case):
    zone, start, rule, window = case
    head = "DTSTART" + (f";TZID={zone}" if zone not in (None, "UTC") else "") + ":" + \
        start.strftime("%Y%m%dT%H%M%S") + ("Z" if zone == "UTC" else "")
    z = zone and zoneinfo.ZoneInfo(zone)
    args = [w.replace(tzinfo=z).astimezone(UTC) if z else w for w in window]
    got = list(R.CalendarRecurrence(f"{head}\nRRULE:{rule}").generate_occurrences(*args))
    assert got == dateutil_day_rule(zone, start, rule, window)


# ---- expansions without an end within reach ------------------------------------------------------

# The child's text is code: a literal, or an expression that makes it.
EXPAND = textwrap.dedent("""
    import datetime as dt, sys
    from orvane.email import calendar as cal
    u = lambda *a: dt.datetime(*a, tzinfo=dt.timezone.utc)
    base = dt.datetime(2024, 1, 1)
    r = cal.recurrences.CalendarRecurrence({text})
    try:
        dates = r.generate_occurrences({args})
    except RuntimeError as e:
        print("refused:", e)
    else:
        print("dates:", len(dates), dates[0].isoformat() if len(dates) else None)
""")

CENTURY = "u(2000, 1, 1), u(2100, 1, 1)"

# (rule, arguments, what the child says): each ends in seconds, refused past the limit or with its dates.
LIMIT = ("the recurrence gives more than 100000 dates", "ask for fewer with nNextOccurrences or a shorter range")
STEPS = ("steps through more than 1000000 periods from the start of the recurrence to the range",
         "ask for a range nearer its start (Parameter 'rangeStart')")
UNBOUNDED = [
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY", CENTURY, LIMIT + ("(Parameter 'rangeEnd')",)),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY;COUNT=2000000000", "", LIMIT),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY", "10 ** 9", LIMIT + ("(Parameter 'nNextOccurrences')",)),
    # The open form stops at its 1,000 dates; a count within the limit is given whole.
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY", "", ("dates: 1000 2000-01-01T00:00:00+00:00",)),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=MINUTELY", "100000", ("dates: 100000 2000-01-01T00:00:00+00:00",)),
    # A range decades away of a rule that steps by a fixed time is found without stepping there.
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY", "u(2090, 6, 1), u(2090, 6, 1, 0, 0, 9)",
     ("dates: 10 2090-06-01T00:00:00+00:00",)),
    ("DTSTART;TZID=Europe/Berlin:20000101T000000\nRRULE:FREQ=SECONDLY;INTERVAL=7\nEXRULE:FREQ=MINUTELY",
     "u(2090, 6, 1), u(2090, 6, 1, 0, 1)", ("dates: 9 2090-06-01T00:00:03+00:00",)),
    ("DTSTART:20000101T000000\nRRULE:FREQ=MINUTELY", "dt.datetime(9000, 1, 1), dt.datetime(9000, 1, 1, 0, 9)",
     ("dates: 10 9000-01-01T00:00:00",)),
    # A zoned series steps through the hour its clock repeats in autumn once.
    ("DTSTART;TZID=Europe/Berlin:20261025T000000\nRRULE:FREQ=HOURLY", "10", ("dates: 10 2026-10-24T22:00:00+00:00",)),
    # A count or a filter must be stepped through from the start: too far is refused.
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY;COUNT=2000000000", "u(2090, 6, 1), u(2090, 6, 2)", STEPS),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY;BYMINUTE=0", "u(2090, 6, 1), u(2090, 6, 2)", STEPS),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY\nEXRULE:FREQ=SECONDLY;BYSECOND=0", "u(2090, 6, 1), u(2090, 6, 2)",
     STEPS),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=MINUTELY;BYHOUR=9", "u(2000, 1, 1), u(2090, 6, 2)", STEPS),
    # One within the limit is given whole.
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY;COUNT=900000", "u(2000, 1, 10), u(2000, 1, 10, 0, 0, 9)",
     ("dates: 10 2000-01-10T00:00:00+00:00",)),
    # A counted rule that filters ends when its count is used up, however far away the range ends; it is
    # refused only when the limit comes first.
    ("DTSTART:20240101T000000Z\nRRULE:FREQ=MINUTELY;COUNT=5;BYHOUR=9;BYMINUTE=0,15", "u(2024, 1, 1), u(2025, 12, 31)",
     ("dates: 5 2024-01-01T09:00:00+00:00",)),
    ("DTSTART;TZID=Europe/Berlin:20240101T000000\nRRULE:FREQ=MINUTELY;COUNT=5;BYHOUR=9;BYMINUTE=0,15",
     "u(2024, 1, 2), u(2025, 12, 31)", ("dates: 3 2024-01-02T08:00:00+00:00",)),
    ("DTSTART:20240101T000000Z\nRRULE:FREQ=SECONDLY;COUNT=1;BYMONTHDAY=12", "u(2024, 1, 1), u(2024, 1, 13)",
     ("dates: 1 2024-01-12T00:00:00+00:00",)),
    ("DTSTART:20240101T000000Z\nRRULE:FREQ=HOURLY;COUNT=3;BYDAY=MO", "u(2024, 1, 1), u(2140, 1, 1)",
     ("dates: 3 2024-01-01T00:00:00+00:00",)),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=MINUTELY;COUNT=5;BYHOUR=9", "u(2090, 6, 1), u(2090, 6, 2)", ("dates: 0 None",)),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=SECONDLY;COUNT=10;BYMONTH=2;BYMONTHDAY=30", CENTURY, STEPS),
    ("DTSTART;TZID=Europe/Berlin:20000101T000000\nRRULE:FREQ=MINUTELY;COUNT=10;BYMONTH=2;BYMONTHDAY=30", CENTURY, STEPS),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=HOURLY;BYMINUTE=0,30", "u(2090, 6, 1), u(2090, 6, 1, 1)",
     ("dates: 3 2090-06-01T00:00:00+00:00",)),
    # A rule that never matches gives no dates: the range bounds its search.
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=MONTHLY;BYDAY=MO;BYSETPOS=6", CENTURY, ("dates: 0 None",)),
    ("DTSTART:20000101T000000Z\nRRULE:FREQ=MONTHLY;BYDAY=MO;BYSETPOS=6;COUNT=3", CENTURY, ("dates: 0 None",)),
    ("DTSTART;TZID=Europe/Berlin:20000101T000000\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", CENTURY, ("dates: 0 None",)),
]


@pytest.mark.parametrize("text,args,said", UNBOUNDED)
def test_an_expansion_ends_in_time_and_memory(text, args, said):
    run = run_bounded(EXPAND.format(text=repr(text), args=args), seconds=30, memory=1 * GiB)
    assert_clear_refusal(run, *said)


# Components nested deep (a calendar a stranger sends, of a few MB) are refused past the depth any calendar
# has, at once; as deep as that, and as many side by side, they load.
NESTED = textwrap.dedent("""
    import io, time
    from orvane.email import calendar as cal
    comp = {comp}
    data = (b"BEGIN:VCALENDAR\\r\\nVERSION:2.0\\r\\nPRODID:-//x//y//EN\\r\\n" + comp + b"BEGIN:VEVENT\\r\\n"
            b"UID:n@example.test\\r\\nDTSTAMP:20240101T000000Z\\r\\nDTSTART:20240601T090000Z\\r\\nEND:VEVENT\\r\\n"
            b"END:VCALENDAR\\r\\n")
    for read in (lambda: cal.Appointment.load(io.BytesIO(data)).unique_id,
                 lambda: cal.CalendarReader(io.BytesIO(data)).next_event()):
        try:
            print("read:", read())
        except RuntimeError as e:
            print("refused:", e)
""")
DEEP = ("refused: Proxy error(System.FormatException): line 67 of the calendar (BEGIN:X-NEST) opens a component nested "
        "deeper than 64 levels, the most this reader takes")


READ = ["read: n@example.test", "read: True"]


@pytest.mark.parametrize("comp,said", [
    ('b"BEGIN:X-NEST\\r\\n" * 10 ** 5 + b"END:X-NEST\\r\\n" * 10 ** 5', [DEEP, DEEP]),
    ('b"BEGIN:X-NEST\\r\\n" * 10 ** 5', [DEEP, DEEP]),  # never closed
    ('b"BEGIN:X-NEST\\r\\n" * 63 + b"END:X-NEST\\r\\n" * 63', READ),
    ('b"BEGIN:X-NEST\\r\\nEND:X-NEST\\r\\n" * 10 ** 4', READ),
], ids=["nested-1e5", "open-1e5", "nested-63", "flat-1e4"])
def test_components_nested_deep_are_refused_at_once(comp, said):
    run = run_bounded(NESTED.format(comp=comp), seconds=30, memory=1 * GiB)
    assert not run.killed_for and not run.crashed and run.stdout.splitlines() == said, run.describe()


# Texts of a few MB, made in the child: long lists of dates in and out, and a rule of every BY part at its
# largest list. (code making `text`, arguments, what the child says)
EVERY_PART = ("FREQ=YEARLY;COUNT=5;BYMONTH=" + ",".join(map(str, range(1, 13))) +
              ";BYWEEKNO=" + ",".join(map(str, [*range(1, 54), *range(-53, 0)])) +
              ";BYYEARDAY=" + ",".join(map(str, [*range(1, 367), *range(-366, 0)])) +
              ";BYMONTHDAY=" + ",".join(map(str, [*range(1, 32), *range(-31, 0)])) + ";BYDAY=MO,TU,WE,TH,FR,SA,SU" +
              ";BYHOUR=" + ",".join(map(str, range(24))) + ";BYMINUTE=" + ",".join(map(str, range(60))) +
              ";BYSECOND=" + ",".join(map(str, range(60))) + ";BYSETPOS=1,-1")
DAYS = "(base + dt.timedelta(hours=i)).strftime('%Y%m%dT%H%M%SZ') for i in range({n})"
DATE_LISTS = [
    # Exclusions on one line and on a line each: the rule's 1000 dates less the hours that match.
    ("'DTSTART:20240101T090000Z\\nRRULE:FREQ=DAILY;COUNT=1000\\nEXDATE:' + ','.join(" + DAYS.format(n=200_000) + ")", "",
     ("dates: 0 None",)),
    ("'DTSTART:20240101T090000Z\\nRRULE:FREQ=DAILY;COUNT=1000\\n' + '\\n'.join('EXDATE:' + d for d in (" +
     DAYS.format(n=100_000) + "))", "", ("dates: 0 None",)),
    ("'DTSTART:20240101T090000Z\\nRRULE:FREQ=DAILY;COUNT=1000\\nEXDATE:' + ','.join(" + DAYS.format(n=100_000) +
     ").replace('T09', 'T10')", "", ("dates: 1000 2024-01-01T09:00:00+00:00",)),
    # Added dates count against the date limit.
    ("'DTSTART:20240101T090000Z\\nRDATE:' + ','.join(" + DAYS.format(n=200_000) + ")", "", LIMIT),
    ("'DTSTART:20240101T090000Z\\nRDATE:' + ','.join(" + DAYS.format(n=50_000) + ")", "",
     ("dates: 50000 2024-01-01T00:00:00+00:00",)),  # the start is one of them
    # A rule whose parts multiply past what a period is expanded to is refused before it is expanded.
    (repr("DTSTART:20241231T235959Z\nRRULE:" + EVERY_PART), "",
     ("NotSupportedException", "dates in each period before they are picked; at most 100000 are expanded")),
    (repr("DTSTART:20240101T000000Z\nRRULE:FREQ=DAILY;COUNT=3;BYHOUR=" + ",".join(map(str, range(24))) +
          ";BYMINUTE=" + ",".join(map(str, range(60))) + ";BYSECOND=" + ",".join(map(str, range(60))) + ";BYSETPOS=-1"),
     "", ("dates: 3 2024-01-01T23:59:59+00:00",)),
]
if BIG_MEMORY:
    DATE_LISTS += [
        ("'DTSTART:20240101T090000Z\\nRRULE:FREQ=DAILY;COUNT=1000\\nEXDATE:' + ','.join(" + DAYS.format(n=10 ** 6) + ")",
         "", ("dates: 0 None",)),
        ("'DTSTART:20240101T090000Z\\nRDATE:' + ','.join(" + DAYS.format(n=10 ** 6) + ")", "", LIMIT),
    ]

@pytest.mark.parametrize("make,args,said", DATE_LISTS, ids=[
    "exdate-line", "exdate-lines", "exdate-misses", "rdate-past-limit", "rdate", "every-part", "hours-minutes-seconds",
    "exdate-line-1e6", "rdate-1e6"][:len(DATE_LISTS)])
def test_long_date_lists_and_large_rules_end_in_time_and_memory(make, args, said):
    run = run_bounded(EXPAND.format(text=make, args=args), seconds=60, memory=1 * GiB)
    assert_clear_refusal(run, *said)


# ---- files saved again, read by icalendar ---------------------------------------------------------

def when(prop):
    """An instant in UTC; a floating time or a date as it stands."""
    v = prop.dt
    return v.astimezone(UTC) if isinstance(v, dt.datetime) and v.tzinfo is not None else v


def date_list(event, name):
    got = event.get(name)
    if got is None:
        return []
    return sorted(when(d) for x in (got if isinstance(got, list) else [got]) for d in x.dts)


def uncaret(value):
    """A parameter value with its RFC 6868 escapes undone (icalendar leaves them)."""
    return None if value is None else re.sub(r"\^(.)", lambda m: {"^": "^", "'": '"', "n": "\n"}.get(m[1], m[0]), value)


def people(event):
    found = event.get("ATTENDEE", [])
    found = ([event["ORGANIZER"]] if "ORGANIZER" in event else []) + (found if isinstance(found, list) else [found])
    return [(str(x).lower(), uncaret(x.params.get("CN"))) for x in found]


def view(data):
    """The events of calendar bytes as icalendar reads them."""
    events = []
    for e in (e for c in icalendar.Calendar.from_ical(data, multiple=True) for e in c.walk("VEVENT")):
        events.append({
            "uid": str(e["UID"]), "summary": str(e["SUMMARY"]),
            "recurrence_id": when(e["RECURRENCE-ID"]) if "RECURRENCE-ID" in e else None,
            "start": when(e["DTSTART"]), "end": when(e["DTEND"]),
            "rrule": e["RRULE"].to_ical() if "RRULE" in e else None,
            "exdates": date_list(e, "EXDATE"), "rdates": date_list(e, "RDATE"), "people": people(e),
        })
    return sorted(events, key=lambda x: (x["uid"], str(x["recurrence_id"])))


def resaved(data, options=None):
    """Every event of the reader, written again by the writer."""
    reader, out = cal.CalendarReader(io.BytesIO(data)), io.BytesIO()
    with (cal.CalendarWriter(out, options) if options else cal.CalendarWriter(out)) as writer:
        while reader.next_event():
            writer.write(reader.current)
    del reader, writer
    return out.getvalue()


# A calendar of the plain events most files hold: escaped text, UTC, floating, zoned and all-day dates, a
# rule, lines kept as read, a zone defined after the events that name it and a line
# of the calendar after its events.
PLAIN_EVENTS = "\r\n".join([
    "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//tests//plain//EN", "METHOD:PUBLISH",
    "BEGIN:VEVENT", "UID:p1@example.test", "DTSTAMP:20260101T000000Z", "DTSTART:20260302T100000Z",
    "DTEND:20260302T110000Z", "SUMMARY:Plan\\, review\\; sign", "DESCRIPTION:one\\ntwo\\\\three",
    "LOCATION;LANGUAGE=de:Raum 4", "SEQUENCE:2", "STATUS:TENTATIVE", "X-PLAIN-NOTE:kept", "END:VEVENT",
    "BEGIN:VEVENT", "UID:p2@example.test", "DTSTAMP:20260101T000000Z",
    "DTSTART;TZID=Europe/Berlin:20260329T023000", "DTEND;TZID=Europe/Berlin:20260329T040000",
    "SUMMARY:In the hour the clock skips", "RRULE:FREQ=WEEKLY;COUNT=3;BYDAY=SU",
    "EXDATE;TZID=Europe/Berlin:20260405T023000", "END:VEVENT",
    "BEGIN:VEVENT", "UID:p3@example.test", "DTSTAMP:20260101T000000Z", "DTSTART;VALUE=DATE:20260310",
    "DTEND;VALUE=DATE:20260311", "SUMMARY:A day", "CATEGORIES:away,offsite", "END:VEVENT",
    "BEGIN:VEVENT", "UID:p4@example.test", "DTSTAMP:20260101T000000Z", "DTSTART:20260311T080000",
    "DTEND:20260311T083000", "SUMMARY:Floating", "END:VEVENT",
    "BEGIN:VEVENT", "UID:p5@example.test", "DTSTAMP:20260101T000000Z", "DTSTART;TZID=Custom/Plant:20260312T090000",
    "DTEND;TZID=Custom/Plant:20260312T100000", "SUMMARY:Plant " + "x" * 40 + "\r\n " + "y" * 40, "END:VEVENT",
    "BEGIN:VTIMEZONE", "TZID:Custom/Plant", "BEGIN:STANDARD", "DTSTART:19700101T000000", "TZOFFSETFROM:+0300",
    "TZOFFSETTO:+0300", "END:STANDARD", "END:VTIMEZONE",
    "X-WR-CALNAME:Plain", "END:VCALENDAR", ""]).encode()


def event_fields(e):
    start, end = e["DTSTART"].dt, e["DTEND"].dt
    all_day = not isinstance(start, dt.datetime)
    zone = None if all_day else e["DTSTART"].params.get("TZID")
    clock = (lambda d: d.replace(tzinfo=None) if zone else d)
    return {"uid": str(e["UID"]), "summary": str(e["SUMMARY"]), "description": e.get("DESCRIPTION"),
            "location": e.get("LOCATION"), "start": clock(start), "end": clock(end), "zone": zone,
            "all_day": all_day, "sequence": int(e.get("SEQUENCE", 0)), "status": e.get("STATUS")}


def appointment_fields(a):
    def plain(d):
        return d.date() if a.flags == cal.AppointmentFlags.ALL_DAY_EVENT else d
    status = None if a.status == cal.AppointmentStatus.NOT_DEFINED else a.status.name
    return {"uid": a.unique_id, "summary": a.summary, "description": a.description, "location": a.location,
            "start": plain(a.start_date), "end": plain(a.end_date), "zone": a.start_time_zone,
            "all_day": a.flags == cal.AppointmentFlags.ALL_DAY_EVENT, "sequence": a.sequence_id, "status": status}


# The plain calendar as it is, with an event's attendee, and with what only Ical.Net reads, which then reads
# the whole text: after all the events a component other than a zone or a calendar line of no common name.
# Either way the events are those icalendar reads.
@pytest.mark.parametrize("data", [PLAIN_EVENTS, PLAIN_EVENTS.replace(
    b"X-PLAIN-NOTE:kept", b"X-PLAIN-NOTE:kept\r\nATTENDEE;CN=Ann:mailto:ann@example.test"), PLAIN_EVENTS.replace(
    b"X-WR-CALNAME", b"BEGIN:VTODO\r\nUID:t1@example.test\r\nSUMMARY:Later\r\nEND:VTODO\r\nX-WR-CALNAME"),
    PLAIN_EVENTS.replace(b"X-WR-CALNAME", b"COLOR:teal\r\nX-WR-CALNAME")], ids=["plain", "attendee", "todo", "colour"])
def test_plain_events_are_those_icalendar_reads(no_handle_leak, data):
    expected = [event_fields(e) for e in icalendar.Calendar.from_ical(data).walk("VEVENT")]
    reader, got, first = cal.CalendarReader(io.BytesIO(data)), [], io.BytesIO()
    while reader.next_event():
        got.append(appointment_fields(reader.current))
        if len(got) == 1:
            reader.current.save(first)
    del reader
    assert got == expected
    assert view(resaved(data)) == view(data)
    # Lines the model has no field for come back as read, the calendar's own among them.
    text = resaved(data).decode().replace("\r\n ", "") + first.getvalue().decode()
    for line in ("X-PLAIN-NOTE:kept", "CATEGORIES:away,offsite", "LOCATION;LANGUAGE=de:Raum 4", "X-WR-CALNAME:Plain"):
        assert line in text


FILES = ["office-zone.ics", "two-calendars.ics", "all-day.ics", "quoted-names.ics", "windows-zone.ics", "board.ics"]


@pytest.mark.parametrize("name", FILES)
def test_a_file_saved_again_holds_the_same_events_and_instants(no_handle_leak, name):
    data = (FIXTURES / name).read_bytes()
    methods = [c.get("METHOD") for c in icalendar.Calendar.from_ical(data, multiple=True)]
    options = None
    if len(set(methods)) > 1:
        # Calendars of several methods are one calendar only under a method named for all.
        with pytest.raises(RuntimeError, match=f"is of the method {methods[1]}, and the calendar the writer writes "
                                               f"of the method {methods[0]}"):
            resaved(data)
        options = cal.AppointmentIcsSaveOptions()
        options.method_type = cal.AppointmentMethodType.PUBLISH
    again = resaved(data, options)
    assert view(again) == view(data)
    # Each zone named is defined once (RFC 5545 3.2.19), a loaded definition as it was read.
    text = again.decode()
    named = set(re.findall(r";TZID=\"?([^\";:]+)", text.replace("\r\n ", "")))
    defined = [str(z["TZID"]) for z in icalendar.Calendar.from_ical(again).walk("VTIMEZONE")]
    assert named == set(defined) and len(defined) == len(named)
    # And read again by the reader itself, it is the same once more.
    assert view(resaved(again)) == view(data)


def test_a_loaded_zone_definition_comes_back_as_it_was(no_handle_leak):
    data = (FIXTURES / "office-zone.ics").read_bytes()
    [zone] = icalendar.Calendar.from_ical(resaved(data)).walk("VTIMEZONE")
    [given] = icalendar.Calendar.from_ical(data).walk("VTIMEZONE")
    assert [(c.name, c["TZOFFSETFROM"].to_ical(), c["TZOFFSETTO"].to_ical(), c["RRULE"].to_ical()) for c in zone.subcomponents] \
        == [(c.name, c["TZOFFSETFROM"].to_ical(), c["TZOFFSETTO"].to_ical(), c["RRULE"].to_ical()) for c in given.subcomponents]


def test_an_override_stays_an_exception_of_its_series(no_handle_leak):
    reader = cal.CalendarReader(io.BytesIO((FIXTURES / "office-zone.ics").read_bytes()))
    reader.next_event(), reader.next_event()
    b = io.BytesIO()
    reader.current.save(b)
    [moved] = icalendar.Calendar.from_ical(b.getvalue()).walk("VEVENT")
    assert (str(moved["UID"]), moved["RECURRENCE-ID"].dt.isoformat()) == \
        ("office-weekly@example.test", "2026-03-23T10:00:00-02:30")
    del reader


def test_a_zone_known_only_from_its_definition_is_not_made_local(no_handle_leak):
    data = (FIXTURES / "office-zone.ics").read_bytes()
    with pytest.raises(RuntimeError, match=r"NotSupportedException\): the time zone 'Custom/Office' is known only from "
                                           r"its VTIMEZONE: its times cannot be read as local times$"):
        cal.Appointment.load(io.BytesIO(data), True)
    a = cal.Appointment.load(io.BytesIO(data))
    assert (a.start_date, a.start_time_zone) == (dt.datetime(2026, 3, 2, 10), "Custom/Office")


# ---- a calendar read event by event ----------------------------------------------------------------

# The definition of a zone the time-zone database does not know.
OFFICE_ZONE = ("BEGIN:VTIMEZONE\r\nTZID:Custom/Office\r\nBEGIN:STANDARD\r\nDTSTART:19701101T020000\r\n"
               "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nTZOFFSETFROM:-0230\r\nTZOFFSETTO:-0330\r\nEND:STANDARD\r\n"
               "BEGIN:DAYLIGHT\r\nDTSTART:19700308T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
               "TZOFFSETFROM:-0330\r\nTZOFFSETTO:-0230\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n")


def meetings(count, bad=None, lines=""):
    """A calendar of events with an organizer, an attendee and an alarm, in a zone its VTIMEZONE defines
    after them, and the line of the file each event starts on; `bad` puts `lines` in place of the DTSTART
    of the event of that number."""
    out, starts, lines_before = ["BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Orvane tests//Meetings//EN\r\n"], [], 3
    for i in range(count):
        starts.append(lines_before + 1)
        start = "DTSTART;TZID=Custom/Office:2026%02d%02dT100000\r\n" % (1 + i // 28 % 12, 1 + i % 28)
        out.append("BEGIN:VEVENT\r\nUID:m%d@example.test\r\nDTSTAMP:20260101T000000Z\r\n" % i
                   + (lines if i == bad else start) + "SUMMARY:Meeting %d\r\n" % i
                   + "ORGANIZER;CN=Chair:mailto:chair@example.test\r\n"
                   + "ATTENDEE;CN=Guest %d;RSVP=TRUE:mailto:g%d@example.test\r\n" % (i, i)
                   + "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:soon\r\nEND:VALARM\r\n"
                   + "END:VEVENT\r\n")
        lines_before += out[-1].count("\n")
    out.append(OFFICE_ZONE + "END:VCALENDAR\r\n")
    return "".join(out).encode(), starts


def test_a_zone_defined_after_the_events_applies_to_each(no_handle_leak):
    data, _ = meetings(3)
    reader, zones = cal.CalendarReader(io.BytesIO(data)), []
    while reader.next_event():
        zones.append((reader.current.start_time_zone, [x.address for x in reader.current.attendees]))
        [zone] = icalendar.Calendar.from_ical(saved(reader.current)).walk("VTIMEZONE")
        assert str(zone["TZID"]) == "Custom/Office"
    assert zones == [("Custom/Office", [f"g{i}@example.test"]) for i in range(3)]
    del reader
    third = cal.Appointment.load(io.BytesIO(data), event_options(2))
    assert (third.summary, third.start_date) == ("Meeting 2", dt.datetime(2026, 1, 3, 10))


def event_options(index):
    options = cal.AppointmentLoadOptions()
    options.event_index = index
    return options


def saved(appointment):
    b = io.BytesIO()
    appointment.save(b)
    return b.getvalue()


# (lines in place of the third event's DTSTART, which of them is refused, what the refusal says)
BAD_THIRD = [
    ("DTSTART:20260230T100000Z\r\n", 0, r"\(DTSTART\) cannot be read: a date or time in it does not exist or lies "
                                        r"outside the years 1 to 9999$"),
    # (A rule that cannot be expanded is kept as read: test_calendar_kept.)
    ("DTSTART:20260101T100000Z\r\nDURATION:P9999999999D\r\n", 1, r"\(DURATION\) cannot be read: a number in it is too large$"),
    ("DTSTART:20260101T100000Z\r\nDTEND:20261301T100000Z\r\n", 1,
     r"\(DTEND\) cannot be read: a date or time in it does not exist or lies outside the years 1 to 9999$"),
]


@pytest.mark.parametrize("lines,at,said", BAD_THIRD)
def test_a_bad_line_of_a_later_event_is_refused_naming_its_line_in_the_file(no_handle_leak, lines, at, said):
    data, starts = meetings(4, bad=2, lines=lines)
    # The event's BEGIN line, its UID and DTSTAMP come before the lines put in.
    said = r"^Proxy error\(System\.FormatException\): line %d of the calendar " % (starts[2] + 3 + at) + said
    with pytest.raises(RuntimeError, match=said):
        cal.Appointment.load(io.BytesIO(data))  # a load refuses a file with a bad event, whichever it loads
    # The reader gives the events before it, refuses it when it reaches it, and goes on past it.
    reader = cal.CalendarReader(io.BytesIO(data))
    assert reader.next_event() and reader.next_event() and reader.current.summary == "Meeting 1"
    with pytest.raises(RuntimeError, match=said):
        reader.next_event()
    assert reader.current is None
    assert reader.next_event() and reader.current.summary == "Meeting 3"
    assert reader.next_event() is False
    del reader


# The reader and a load hold one event at a time: the peak of a calendar of many events is that of one.
MEETINGS = f"import io\nfrom orvane.email import calendar as cal\nOFFICE_ZONE = {OFFICE_ZONE!r}\n{inspect.getsource(meetings)}"
MANY = 20_000


@pytest.mark.parametrize("code,said", [
    ("reader, n = cal.CalendarReader(io.BytesIO(data)), 0\nwhile reader.next_event():\n    n += 1\nprint('events', n)",
     f"events {MANY}"),
    ("print('first', cal.Appointment.load(io.BytesIO(data)).summary)", "first Meeting 0"),
])
def test_a_large_calendar_is_read_one_event_at_a_time(code, said):
    small = run_bounded(MEETINGS + f"data, _ = meetings(10)\n{code}", seconds=120, memory=2 * GiB)
    assert_clear_refusal(small, said.split()[0])
    run = run_bounded(MEETINGS + f"data, _ = meetings({MANY})\n{code}", seconds=120, memory=small.peak_rss + 150 * MiB)
    assert_clear_refusal(run, said)


RULES = '''
import datetime as dt, io
from orvane.email import calendar as cal
out = ["BEGIN:VCALENDAR\\r\\nVERSION:2.0\\r\\nPRODID:-//Orvane tests//Rules//EN\\r\\n"]
for i in range({count}):
    until = dt.datetime(2027, 1, 1) + dt.timedelta(hours=i if {own} else 0)
    out.append("BEGIN:VEVENT\\r\\nUID:r%d@example.test\\r\\nDTSTAMP:20260101T000000Z\\r\\nDTSTART:20260101T100000Z\\r\\n" % i
               + "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=%sZ\\r\\nEND:VEVENT\\r\\n" % until.strftime("%Y%m%dT%H%M%S"))
reader, n = cal.CalendarReader(io.BytesIO("".join(out + ["END:VCALENDAR\\r\\n"]).encode())), 0
while reader.next_event():
    n += 1
print("events", n)
'''


def test_a_calendar_whose_every_event_has_its_own_rule_is_read_without_holding_the_rules():
    # As many rules as they are read (about 2 kB each) make a difference the limit tells from the noise.
    count = 50_000
    same = run_bounded(RULES.format(count=count, own=False), seconds=120, memory=2 * GiB)
    assert_clear_refusal(same, f"events {count}")
    run = run_bounded(RULES.format(count=count, own=True), seconds=120, memory=same.peak_rss + 40 * MiB)
    assert_clear_refusal(run, f"events {count}")
