"""Rules drawn from RFC 5545's RECUR grammar (every frequency, every BY part its frequency allows with values
at their edges, BYSETPOS, WKST, COUNT and UNTIL as a date or a date-time, in and out of the start's zone) over
random starts, expanded beside python3-dateutil: the first dates up to a horizon are the same. Where the two
part and RFC 5545 is on the model's side, the case is one of the README's and a fixed row says what the model
gives."""
import datetime as dt
import types
import zoneinfo
from unittest import mock

import pytest
from dateutil import rrule
from hypothesis import HealthCheck, example, given, settings, strategies as st

from orvane.email import calendar as cal

R = cal.recurrences
UTC = dt.timezone.utc
FREQUENCIES = ["SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"]
FINE = FREQUENCIES[:3]
WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
# The frequencies RFC 5545 3.3.10's table gives each BY part (BYSETPOS goes with another part).
ALLOWED = {
    "BYMONTH": FREQUENCIES, "BYWEEKNO": ["YEARLY"], "BYYEARDAY": FINE + ["YEARLY"],
    "BYMONTHDAY": [f for f in FREQUENCIES if f != "WEEKLY"], "BYDAY": FREQUENCIES,
    "BYHOUR": FREQUENCIES, "BYMINUTE": FREQUENCIES, "BYSECOND": FREQUENCIES,
}
# Each list's values: its edges, and any in its range.
EDGES = {
    "BYSECOND": ([0, 59], (0, 59)), "BYMINUTE": ([0, 59], (0, 59)), "BYHOUR": ([0, 23], (0, 23)),
    "BYMONTH": ([1, 2, 12], (1, 12)), "BYMONTHDAY": ([1, -1, 28, 29, 30, 31, -29, -31], (1, 31)),
    "BYYEARDAY": ([1, -1, 365, 366, -365, -366, 60], (1, 366)), "BYWEEKNO": ([1, -1, 52, 53, -52, -53], (1, 53)),
}
# Zones whose clocks change in either half of the year; their starts keep out of the hours the changes touch.
ZONES = ["America/New_York", "Australia/Sydney"]
CHANGING_HOURS = {1, 2, 3}
# How far each frequency's dates are compared: within the periods an expansion may step through.
HORIZON = {"SECONDLY": dt.timedelta(days=2), "MINUTELY": dt.timedelta(days=60), "HOURLY": dt.timedelta(days=700),
           "DAILY": dt.timedelta(days=3000), "WEEKLY": dt.timedelta(days=3650), "MONTHLY": dt.timedelta(days=7300),
           "YEARLY": dt.timedelta(days=40 * 366)}
FIRST = 20


def signed(edges, low, high):
    """An edge, or any number of the range, either side of 0."""
    return st.sampled_from(edges) | st.integers(low, high).flatmap(lambda n: st.sampled_from([n, -n]))


@st.composite
def lists(draw, name, zoned):
    edges, (low, high) = EDGES[name]
    item = signed(edges, low, high) if any(v < 0 for v in edges) else st.sampled_from(edges) | st.integers(low, high)
    if name == "BYHOUR" and zoned:
        item = item.filter(lambda h: h not in CHANGING_HOURS)
    return draw(st.lists(item, min_size=1, max_size=3, unique=True))


@st.composite
def weekdays(draw, frequency, parts):
    """Plain weekdays, or numbered ones where RFC 5545 allows them, not both in one list (a listed case)."""
    numbered = frequency in ("MONTHLY", "YEARLY") and "BYWEEKNO" not in parts and draw(st.booleans())
    if not numbered:
        return draw(st.lists(st.sampled_from(WEEKDAYS), min_size=1, max_size=3, unique=True))
    edges = [1, -1, 5, -5] if frequency == "MONTHLY" or "BYMONTH" in parts else [1, -1, 52, 53, -53]
    most = 5 if frequency == "MONTHLY" or "BYMONTH" in parts else 53
    place = st.sampled_from(edges) | st.integers(1, most).flatmap(lambda n: st.sampled_from([n, -n]))
    return draw(st.lists(st.tuples(place, st.sampled_from(WEEKDAYS)).map(lambda t: f"{t[0]}{t[1]}"),
                         min_size=1, max_size=3, unique=True))


@st.composite
def rules(draw):
    """(start line, rule, start as a clock time, its form, its zone): a lawful rule of the grammar."""
    # The longer frequencies, whose periods hold many days to pick among, more often.
    frequency = draw(st.sampled_from(FREQUENCIES + ["WEEKLY", "MONTHLY", "YEARLY", "YEARLY"]))
    form = draw(st.sampled_from(["floating", "utc", "zoned", "date"] if frequency not in FINE
                                else ["floating", "utc"]))
    zone = draw(st.sampled_from(ZONES)) if form == "zoned" else None
    start = draw(st.datetimes(dt.datetime(2020, 1, 1), dt.datetime(2030, 12, 31))).replace(microsecond=0)
    if form == "date":
        start = start.replace(hour=0, minute=0, second=0)
    elif zone and start.hour in CHANGING_HOURS:
        start = start.replace(hour=start.hour + 8)
    parts = {"FREQ": frequency}
    if draw(st.booleans()):
        parts["INTERVAL"] = str(draw(st.integers(1, 3)))
    names = draw(st.lists(st.sampled_from(sorted(ALLOWED)), max_size=3, unique=True))
    if frequency in FINE:
        # dateutil steps through each second or minute of a day it then passes by to find the times named: a
        # finer rule here selects by the time of day or by one part of the day, not both.
        days = [n for n in names if n not in ("BYHOUR", "BYMINUTE", "BYSECOND")]
        names = days[:1] if days and draw(st.booleans()) else [n for n in names if n not in days]
    # Weekdays last: a number before one depends on the others.
    for name in sorted(names, key=lambda n: n == "BYDAY"):
        if frequency not in ALLOWED[name] or form == "date" and name in ("BYHOUR", "BYMINUTE", "BYSECOND"):
            continue
        if name == "BYDAY":
            parts[name] = ",".join(draw(weekdays(frequency, parts)))
        else:
            parts[name] = ",".join(map(str, draw(lists(name, zone is not None))))
    if len(parts) > 1 + ("INTERVAL" in parts) and draw(st.booleans()):
        # A period finer than a day holds a date or a few: dateutil steps through every one of years to learn
        # that a place past them names none.
        place = st.sampled_from([1, -1]) if frequency in FINE else signed([1, -1, 2, -2, 366, -366], 1, 366)
        parts["BYSETPOS"] = ",".join(map(str, draw(st.lists(place, min_size=1, max_size=2, unique=True))))
    if draw(st.booleans()):
        parts["WKST"] = draw(st.sampled_from(WEEKDAYS))
    end = draw(st.sampled_from(["none", "count", "until"]))
    if end == "count":
        parts["COUNT"] = str(draw(st.integers(1, 30)))
    elif end == "until":
        span = HORIZON[frequency] * draw(st.sampled_from([0.001, 0.01, 0.1, 0.3, 0.6]))
        until = start + span
        if form == "date" or draw(st.integers(0, 4)) == 0:
            # A date, which RFC 5545 asks of a dated start only; of a start at a time, its midnight.
            parts["UNTIL"] = until.strftime("%Y%m%d")
        elif form == "utc" or zone and draw(st.booleans()):
            until = until.replace(hour=12) if zone else until
            z = zoneinfo.ZoneInfo(zone) if zone else UTC
            parts["UNTIL"] = until.replace(tzinfo=z).astimezone(UTC).strftime("%Y%m%dT%H%M%SZ")
        else:
            parts["UNTIL"] = until.strftime("%Y%m%dT%H%M%S")  # a clock time, of the start's zone when it has one
    head = ("DTSTART;VALUE=DATE:" + start.strftime("%Y%m%d") if form == "date"
            else f"DTSTART;TZID={zone}:" + start.strftime("%Y%m%dT%H%M%S") if zone
            else "DTSTART:" + start.strftime("%Y%m%dT%H%M%S") + ("Z" if form == "utc" else ""))
    return head, ";".join(f"{k}={v}" for k, v in parts.items()), start, form, zone


def dateutil_first(rule, start, form, zone, horizon):
    """dateutil's first dates of the rule up to the horizon, as the model gives them: instants of a zoned or UTC
    series (a zone's clock times through zoneinfo), clock times of a floating or dated one."""
    parts = dict(p.split("=") for p in rule.split(";"))
    z = zoneinfo.ZoneInfo(zone) if zone else None
    if "UNTIL" in parts and parts["UNTIL"].endswith("Z") and z:
        # dateutil runs on the clock: the UNTIL as the zone's clock gives it.
        instant = dt.datetime.strptime(parts["UNTIL"], "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
        parts["UNTIL"] = instant.astimezone(z).strftime("%Y%m%dT%H%M%S")
    aware = form == "utc"
    if aware and len(parts.get("UNTIL", "")) == 8:
        parts["UNTIL"] += "T000000Z"
    text = ";".join(f"{k}={v}" for k, v in parts.items())
    # dateutil searches a rule that has no more dates on to the last year a date can have: here, the horizon's.
    shim = types.SimpleNamespace(**{k: getattr(dt, k) for k in dir(dt) if not k.startswith("__")})
    shim.MAXYEAR = (start + horizon).year + 1
    found = []
    try:
        dates = rrule.rrulestr(text, dtstart=start.replace(tzinfo=UTC) if aware else start)
    except ValueError as e:
        # A step that never reaches the hours, minutes or seconds named: no dates.
        assert "generates an empty set" in str(e)
        return found
    with mock.patch.object(rrule, "datetime", shim):
        for d in dates:
            if len(found) == FIRST or d.replace(tzinfo=None) > start + horizon:
                break
            found.append(d.replace(tzinfo=z).astimezone(UTC) if z else d)
    return found


def model_first(head, rule, start, form, zone, horizon):
    z = zoneinfo.ZoneInfo(zone) if zone else UTC if form == "utc" else None
    window = [start, start + horizon]
    if z:
        window = [w.replace(tzinfo=z).astimezone(UTC) for w in window]
    return list(R.CalendarRecurrence(f"{head}\nRRULE:{rule}").generate_occurrences(*window, FIRST))


def row(head, rule):
    """A fixed case as the strategy draws it."""
    value = head.split(":")[1]
    start = dt.datetime.strptime(value.rstrip("Z"), "%Y%m%dT%H%M%S" if "T" in value else "%Y%m%d")
    zone = head.split("TZID=")[1].split(":")[0] if "TZID=" in head else None
    form = "date" if "VALUE=DATE" in head else "zoned" if zone else "utc" if value.endswith("Z") else "floating"
    return head, rule, start, form, zone


# Cases found beside dateutil, kept: (start line, rule).
FOUND = [
    # An UNTIL after the year's pick and before the start's anniversary keeps the pick.
    ("DTSTART:20260703T133000Z", "FREQ=YEARLY;BYDAY=SA;BYSETPOS=3;UNTIL=20280305T000000Z"),
    ("DTSTART:20260703T133000Z", "FREQ=YEARLY;INTERVAL=2;BYDAY=SA;BYSETPOS=3;UNTIL=20280305T000000Z"),
    ("DTSTART:20260703T133000Z", "FREQ=YEARLY;BYYEARDAY=10,200;UNTIL=20280305T000000Z"),
    # BYSETPOS picks among the year's days, not the start's month's.
    ("DTSTART:20260908T230000Z", "FREQ=YEARLY;BYMONTHDAY=1,15;BYSETPOS=2;COUNT=3"),
    ("DTSTART:20260710T090000Z", "FREQ=YEARLY;BYMONTHDAY=-1;BYSETPOS=-1;COUNT=3"),
    ("DTSTART;TZID=Australia/Sydney:20260710T090000", "FREQ=YEARLY;BYMONTHDAY=-10,-9;BYSETPOS=-1;COUNT=3"),
    # A week number alone names every day of its week, as the week start counts weeks.
    ("DTSTART:20260909T170000Z", "FREQ=YEARLY;BYWEEKNO=20;COUNT=4"),
    ("DTSTART:20260909T170000Z", "FREQ=YEARLY;BYWEEKNO=-29;WKST=WE;COUNT=9"),
    ("DTSTART;VALUE=DATE:20261230", "FREQ=YEARLY;BYWEEKNO=1,53;COUNT=12"),
    # An UNTIL of a date beside a start at a time of day ends at its midnight, and the days of the month named
    # are those of every month.
    ("DTSTART:20290116T063051Z", "FREQ=YEARLY;BYMONTHDAY=-9,-13;WKST=FR;UNTIL=20530203"),
    ("DTSTART:20290116T063051", "FREQ=MONTHLY;BYDAY=MO;UNTIL=20290205"),
]


def same_dates(case):
    head, rule, start, form, zone = case
    horizon = HORIZON[rule.split(";")[0].split("=")[1]]
    assert model_first(head, rule, start, form, zone, horizon) == dateutil_first(rule, start, form, zone, horizon)


@pytest.mark.parametrize("head,rule", FOUND)
def test_a_rule_gives_the_first_dates_dateutil_gives(no_handle_leak, head, rule):
    same_dates(row(head, rule))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture,
                                                                  HealthCheck.too_slow])
@given(rules())
@example(row("DTSTART;TZID=America/New_York:20260105T090000", "FREQ=MONTHLY;BYDAY=2TU,-1FR;UNTIL=20260601T000000"))
def test_a_rule_of_the_grammar_gives_the_first_dates_dateutil_gives(no_handle_leak, case):
    same_dates(case)


# Where dateutil and RFC 5545 part, the README's cases: (start line, rule, the model's first dates, why).
LISTED = [
    # Numbered and plain weekdays in one list: RFC 5545 takes a day any of them names; dateutil only one both name.
    ("DTSTART:20260101T090000Z", "FREQ=MONTHLY;BYDAY=-1TU,MO;COUNT=4",
     [dt.datetime(2026, 1, d, 9, tzinfo=UTC) for d in (5, 12, 19, 26)]),
    ("DTSTART:20260101T090000Z", "FREQ=YEARLY;BYDAY=1FR,SA;BYSETPOS=1,-1;COUNT=4",
     [dt.datetime(2026, 1, 2, 9, tzinfo=UTC), dt.datetime(2026, 12, 26, 9, tzinfo=UTC),
      dt.datetime(2027, 1, 1, 9, tzinfo=UTC), dt.datetime(2027, 12, 25, 9, tzinfo=UTC)]),
]


@pytest.mark.parametrize("head,rule,dates", LISTED)
def test_where_dateutil_parts_from_rfc_5545_the_rfc_holds(no_handle_leak, head, rule, dates):
    case = row(head, rule)
    horizon = HORIZON[rule.split(";")[0].split("=")[1]]
    assert model_first(*case, horizon) == dates != dateutil_first(rule, *case[2:], horizon)
