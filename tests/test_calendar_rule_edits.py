"""A rule read from a file and changed through its pattern keeps every part the change does not name as
read, in its place, the parts the pattern has no field for (BYHOUR, BYMINUTE, BYSECOND, BYSETPOS, BYMONTH,
BYWEEKNO, BYYEARDAY, WKST) included, by either reader; the part changed is written where it stood.
python3-icalendar reads the saved rule, and dateutil gives the model's dates of it from the rule as
changed. The pattern's settable members come from the binding description, so a new one needs a row."""
import datetime as dt
import io
import re
import tomllib
from pathlib import Path

import icalendar
import pytest
from dateutil import rrule

from orvane.email import calendar as cal

R = cal.recurrences
D, P, M = R.CalendarDay, R.DayPosition, R.CalendarMonth
UTC = dt.timezone.utc
START = "DTSTART:20260302T100000Z"
BINDING = tomllib.loads((Path(__file__).resolve().parent.parent / "bindings" / "calendar.recurrences.toml").read_text())


def settable(kind):
    """The members a caller sets on a pattern of the kind ("Daily", ...), by their Python names."""
    types = {t["dotnet"].rsplit(".", 1)[1]: t for t in BINDING["type"]}
    return {re.sub(r"(?<!^)(?=[A-Z])", "_", p["net"]).lower()
            for name in ("RecurrencePattern", kind + "RecurrencePattern")
            for p in types[name].get("property", []) if p.get("access") == "rw"}


def event(rule, ical_net):
    """A calendar of one event with the rule; a URL line, which only Ical.Net reads, sends it that way."""
    return "\r\n".join(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Orvane tests//Rule edits//EN", "BEGIN:VEVENT",
                        "UID:r1@example.test", "DTSTAMP:20260101T000000Z", START, "DTEND:20260302T110000Z",
                        "SUMMARY:Series", "RRULE:" + rule] + (["URL:https://example.test/s"] if ical_net else [])
                       + ["END:VEVENT", "END:VCALENDAR", ""]).encode()


def saved(a):
    b = io.BytesIO()
    a.save(b)
    return b.getvalue().decode().replace("\r\n ", "")


DAILY = "FREQ=DAILY;BYHOUR=9,17;INTERVAL=2;BYMINUTE=0,30;UNTIL=20260601T000000Z;BYSECOND=5;WKST=SU;BYMONTH=3,4,5"
HOURLY = "FREQ=HOURLY;BYYEARDAY=62,63;INTERVAL=6;BYMINUTE=30;COUNT=6"
WEEKLY = "FREQ=WEEKLY;BYDAY=MO,WE;BYHOUR=9,15;INTERVAL=2;BYSETPOS=1,-1;UNTIL=20260901T000000Z;WKST=SU;BYMINUTE=15"
MONTHLY = "FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=8,12;INTERVAL=2;UNTIL=20270101T000000Z;WKST=SU;BYMONTH=3,5,9,11"
MONTHLY_NTH = "FREQ=MONTHLY;BYDAY=2MO;BYHOUR=8,12;UNTIL=20270101T000000Z;BYMINUTE=0,45"
YEARLY = "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=10;BYHOUR=9;UNTIL=20400101T000000Z;BYMINUTE=30"
YEARLY_NTH = "FREQ=YEARLY;BYMONTH=3;BYDAY=MO,TU,WE,TH,FR;BYHOUR=9;BYSETPOS=-1;UNTIL=20400101T000000Z"
YEARLY_WEEKS = "FREQ=YEARLY;BYWEEKNO=10,20;BYDAY=MO;BYHOUR=9;COUNT=6;WKST=SU"
UNTIL = dt.datetime(2026, 5, 1, 10, 0, tzinfo=UTC)


def edited(rule, old, new):
    assert old in rule
    return rule.replace(old, new)


# (kind, member, rule as read, value set, the rule saved)
EDITS = [
    *(("Daily", member, rule, value, edited(rule, old, new)) for rule, member, value, old, new in [
        (DAILY, "interval", 3, "INTERVAL=2", "INTERVAL=3"),
        (DAILY, "occurs", 40, "UNTIL=20260601T000000Z", "COUNT=40"),
        (DAILY, "end_date", UNTIL, "UNTIL=20260601T000000Z", "UNTIL=20260501T100000Z"),
        (DAILY, "week_start", D.TUESDAY, "WKST=SU", "WKST=TU"),
        (HOURLY, "interval", 4, "INTERVAL=6", "INTERVAL=4"),
        (HOURLY, "occurs", 3, "COUNT=6", "COUNT=3"),
    ]),
    *(("Weekly", member, WEEKLY, value, edited(WEEKLY, old, new)) for member, value, old, new in [
        ("interval", 1, "INTERVAL=2;", ""),
        ("occurs", 5, "UNTIL=20260901T000000Z", "COUNT=5"),
        ("end_date", UNTIL, "UNTIL=20260901T000000Z", "UNTIL=20260501T100000Z"),
        ("week_start", D.MONDAY, "WKST=SU;", ""),
        ("start_days", [D.TUESDAY, D.THURSDAY], "BYDAY=MO,WE", "BYDAY=TU,TH"),
    ]),
    *(("Monthly", member, rule, value, edited(rule, old, new)) for rule, member, value, old, new in [
        (MONTHLY, "interval", 4, "INTERVAL=2", "INTERVAL=4"),
        (MONTHLY, "occurs", 5, "UNTIL=20270101T000000Z", "COUNT=5"),
        (MONTHLY, "end_date", UNTIL, "UNTIL=20270101T000000Z", "UNTIL=20260501T100000Z"),
        (MONTHLY, "week_start", D.MONDAY, "WKST=SU;", ""),
        (MONTHLY, "start_offset", 20, "BYMONTHDAY=1,15", "BYMONTHDAY=20"),
        (MONTHLY_NTH, "start_position", P.LAST, "BYDAY=2MO", "BYDAY=-1MO"),
        (MONTHLY_NTH, "start_day", D.FRIDAY, "BYDAY=2MO", "BYDAY=2FR"),
    ]),
    *(("Yearly", member, rule, value, edited(rule, old, new)) for rule, member, value, old, new in [
        (YEARLY, "interval", 2, "BYMINUTE=30", "BYMINUTE=30;INTERVAL=2"),
        (YEARLY, "occurs", 3, "UNTIL=20400101T000000Z", "COUNT=3"),
        (YEARLY, "end_date", dt.datetime(2030, 1, 1, tzinfo=UTC), "UNTIL=20400101T000000Z", "UNTIL=20300101T000000Z"),
        (YEARLY, "start_offset", 20, "BYMONTHDAY=10", "BYMONTHDAY=20"),
        (YEARLY, "start_month", M.JUNE, "BYMONTH=3", "BYMONTH=6"),
        (YEARLY_NTH, "start_position", P.FIRST, "BYSETPOS=-1", "BYSETPOS=1"),
        (YEARLY_NTH, "start_day", D.WEEKEND_DAY, "BYDAY=MO,TU,WE,TH,FR", "BYDAY=SA,SU"),
        (YEARLY_WEEKS, "week_start", D.MONDAY, "WKST=SU", ""),
        (YEARLY_WEEKS, "occurs", 4, "COUNT=6", "COUNT=4"),
    ]),
]


def test_every_settable_member_of_every_pattern_has_an_edit():
    for kind in ("Daily", "Weekly", "Monthly", "Yearly"):
        assert settable(kind) == {member for k, member, *_ in EDITS if k == kind}, kind


def dates(rule_lines):
    return [d.replace(tzinfo=None) for d in R.CalendarRecurrence(rule_lines).generate_occurrences()]


@pytest.mark.parametrize("kind,member,rule,value,expected", EDITS,
                         ids=[f"{k}-{m}-{r.split(';')[1]}" for k, m, r, *_ in EDITS])
def test_a_rule_read_and_changed_keeps_every_part_the_change_does_not_name(no_handle_leak, kind, member, rule,
                                                                           value, expected):
    expected = expected.rstrip(";")
    for ical_net in (False, True):
        a = cal.Appointment.load(io.BytesIO(event(rule, ical_net)))
        pattern = getattr(R, kind + "RecurrencePattern")._cast_as(a.recurrence).value
        setattr(pattern, member, value)
        text = saved(a)
        assert [l for l in text.split("\r\n") if l.startswith("RRULE")] == ["RRULE:" + expected]
        [read] = icalendar.Calendar.from_ical(text).walk("VEVENT")
        assert read["RRULE"] == icalendar.vRecur.from_ical(expected)
        start = dt.datetime(2026, 3, 2, 10, 0, tzinfo=UTC)
        assert dates(START + "\r\nRRULE:" + expected) == \
            [d.replace(tzinfo=None) for d in rrule.rrulestr(read["RRULE"].to_ical().decode(), dtstart=start)]
        # set back (the end as read too: a count set clears the end date), the rule is written as read
        read = getattr(R, kind + "RecurrencePattern")._cast_as(
            cal.Appointment.load(io.BytesIO(event(rule, ical_net))).recurrence).value
        for name in sorted(settable(kind)):
            if getattr(pattern, name) != getattr(read, name):
                setattr(pattern, name, getattr(read, name))
        assert "\r\nRRULE:" + rule + "\r\n" in saved(a)


def test_a_change_that_makes_a_part_kept_as_read_forbidden_is_refused_naming_it(no_handle_leak):
    for ical_net in (False, True):
        a = cal.Appointment.load(io.BytesIO(event(YEARLY_WEEKS, ical_net)))
        pattern = R.YearlyRecurrencePattern._cast_as(a.recurrence).value
        pattern.start_day = D.MONDAY
        pattern.start_position = P.SECOND
        with pytest.raises(RuntimeError, match=r"BYDAY with a number \(2MO\) in rules of FREQ=YEARLY with BYWEEKNO"):
            saved(a)
        pattern.start_position = P.NONE
        assert "\r\nRRULE:" + YEARLY_WEEKS + "\r\n" in saved(a)
