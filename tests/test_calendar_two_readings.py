"""Events of plain lines, which the model reads itself, are the events Ical.Net reads of the same text:
the same event read both ways (a URL line, which only Ical.Net reads, sends it that way) gives the same
organizer, attendees and recurrence pattern, saves the same text, and an edit of either writes the same
lines, as python3-icalendar reads them."""
import io
import string

import icalendar
import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

import orvane.email as email
from orvane.email import calendar as cal

R = cal.recurrences
ONLY_ICAL_NET = "URL:https://example.test/review"


def calendar(lines, both_ways):
    """A calendar of one event with the lines given; with the URL line too when `both_ways` is the Ical.Net way."""
    body = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Orvane tests//Two readings//EN", "BEGIN:VEVENT",
            "UID:t1@example.test", "DTSTAMP:20260101T000000Z", "DTSTART:20260302T100000Z", "DTEND:20260302T110000Z",
            "SUMMARY:Review", *lines] + ([ONLY_ICAL_NET] if both_ways else []) + ["END:VEVENT", "END:VCALENDAR", ""]
    return "\r\n".join(body).encode()


def read_both(lines):
    """The event read by the model and by Ical.Net."""
    return [cal.Appointment.load(io.BytesIO(calendar(lines, way))) for way in (False, True)]


def saved(a):
    b = io.BytesIO()
    a.save(b)
    return b.getvalue().decode().replace("\r\n ", "").replace(ONLY_ICAL_NET + "\r\n", "")


def participants(a):
    def who(x):
        return x.address, x.display_name, x.participation_status
    organizer = None if a.organizer is None else (a.organizer.address, a.organizer.display_name)
    return organizer, [who(x) for x in a.attendees], [who(x) for x in a.optional_attendees]


NAME = string.ascii_letters + string.digits + " .-'éß"
LOCAL = string.ascii_letters + string.digits + ".+-_'"


@st.composite
def person(draw, attendee=True):
    scheme = draw(st.sampled_from(["mailto:", "MAILTO:", "Mailto:"]))
    value = draw(st.one_of(
        st.builds(lambda local, domain: scheme + local + "@" + domain, st.text(LOCAL, min_size=1, max_size=8),
                  st.sampled_from(["example.test", "Mail.Example.org"])),
        # Values that hold no address, or that only Ical.Net reads.
        st.sampled_from(["mailto:aaa", "mailto:a%40b@example.test", "mailto:ann@example.test?subject=x",
                         "urn:uuid:6f1b1b1e-1c9a-4b0a-9d55-3d9a1a0c2b11", "mailto:ann@exämple.test"])))
    params = []
    if (cn := draw(st.none() | st.text(NAME + ',^', min_size=1, max_size=12))) is not None:
        params.append("CN=" + cn)
    if attendee:
        params += [p for p in (draw(st.sampled_from([None, "ROLE=REQ-PARTICIPANT", "ROLE=OPT-PARTICIPANT",
                                                     "ROLE=opt-participant", "ROLE=CHAIR"])),
                               draw(st.sampled_from([None, "PARTSTAT=NEEDS-ACTION", "PARTSTAT=ACCEPTED",
                                                     "PARTSTAT=declined", "PARTSTAT=DELEGATED", "PARTSTAT=X-LATER"])),
                               draw(st.sampled_from([None, "RSVP=TRUE", "CUTYPE=INDIVIDUAL", "RSVP=FALSE;CUTYPE=ROOM",
                                                     "CN=Second"]))) if p]
    return ("ATTENDEE" if attendee else "ORGANIZER") + "".join(";" + p for p in params) + ":" + value


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(person(False), max_size=1),
       st.lists(person(), max_size=3, unique_by=lambda line: line.split(":", 1)[1].lower()))
@example(["ORGANIZER;CN=Chair:mailto:chair@example.test"],
         ["ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;PARTSTAT=TENTATIVE;RSVP=TRUE:mailto:ann@example.test",
          "ATTENDEE;CN=Bob;ROLE=OPT-PARTICIPANT:MAILTO:Bob@Example.test", "ATTENDEE:mailto:aaa"])
@example([], ["ATTENDEE:mailto:aaa", "ATTENDEE;ROLE=OPT-PARTICIPANT:mailto:bob@example.test",
              "ATTENDEE;CN=Ann:mailto:ann@example.test"])
@example(["ORGANIZER;CN= Spaced :mailto:chair@example.test"], ["ATTENDEE;CN=A;CN=B:mailto:ann@example.test"])
@example(["ORGANIZER;CN= :mailto:0@example.test"], ["ATTENDEE;CN=  ;ROLE=CHAIR:mailto:ann@example.test"])
def test_participants_read_by_the_model_are_those_ical_net_reads(no_handle_leak, organizer, attendees):
    lines = organizer + attendees
    direct, ical = read_both(lines)
    assert participants(direct) == participants(ical)
    text = saved(direct)
    assert text == saved(ical)
    for line in lines:
        assert line + "\r\n" in text  # kept as read
    read = [line for line in text.split("\r\n") if line.startswith("ATTENDEE")]
    assert read == [line for line in lines if line.startswith("ATTENDEE")]  # and in their order
    # An attendee changed is written anew, with the parameters it was read with, the same either way.
    changed = [a for a in (direct, ical) if len(a.attendees)]
    for a in changed:
        a.attendees[0].participation_status = email.ParticipationStatus.DECLINED
    if changed:
        assert saved(changed[0]) == saved(changed[-1])
        [event] = icalendar.Calendar.from_ical(saved(changed[0]).encode()).walk("VEVENT")
        found = event.get("ATTENDEE", [])
        found = found if isinstance(found, list) else [found]
        assert any(x.params.get("PARTSTAT", "").upper() == "DECLINED" for x in found)


TWICE = [
    ["ATTENDEE;CN=Opt;ROLE=OPT-PARTICIPANT:mailto:ann@example.test", "ATTENDEE;CN=Req:mailto:ann@example.test"],
    ["ATTENDEE;CN=One;PARTSTAT=ACCEPTED;X-SEAT=1:mailto:ann@example.test",
     "ATTENDEE;CN=Two;ROLE=OPT-PARTICIPANT;X-SEAT=2:MAILTO:Ann@Example.test",
     "ATTENDEE;CN=Three;RSVP=TRUE:mailto:ANN@example.test"],
]


@pytest.mark.parametrize("lines", TWICE, ids=range(len(TWICE)))
def test_an_attendee_listed_twice_keeps_each_line_and_an_edit_changes_its_own(no_handle_leak, lines):
    for a in read_both(lines):
        text = saved(a)
        assert [line for line in lines if line + "\r\n" not in text] == []
    for i, line in enumerate(lines):
        name = line.split("CN=")[1].split(";")[0].split(":")[0]
        for a in read_both(lines):
            [x] = [x for x in list(a.attendees) + list(a.optional_attendees) if x.display_name == name]
            x.participation_status = email.ParticipationStatus.TENTATIVE
            text = saved(a)
            assert [other for other in lines if other + "\r\n" not in text] == [line]
            [event] = icalendar.Calendar.from_ical(text.encode()).walk("VEVENT")
            [edited] = [x for x in event["ATTENDEE"] if x.params["CN"] == name]
            assert edited.params["PARTSTAT"] == "TENTATIVE"
            assert {k: v for k, v in edited.params.items() if k != "PARTSTAT"} == \
                {k: v for k, v in icalendar.Calendar.from_ical(calendar(lines, False)).walk("VEVENT")[0]["ATTENDEE"][i]
                 .params.items() if k != "PARTSTAT"}


def pattern(a):
    p = a.recurrence
    names = ["interval", "occurs", "end_date", "week_start", "start_days", "start_offset", "start_position",
             "start_day", "start_month"]
    return None if p is None else (type(p).__name__, {n: getattr(p, n) for n in names if hasattr(p, n)})


# Rules in the common form, which the model reads, and in others, which Ical.Net reads for it.
RULES = [
    "FREQ=DAILY;COUNT=10", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;COUNT=8",
    "FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=MONTHLY;BYDAY=1MO", "FREQ=YEARLY", "FREQ=DAILY;UNTIL=20260401T100000Z",
    "FREQ=WEEKLY;BYDAY=SA,SU;COUNT=6", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
    "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;UNTIL=20300101T000000", "FREQ=HOURLY;INTERVAL=6;BYHOUR=9,15;WKST=SU",
    "FREQ=MINUTELY;INTERVAL=30;COUNT=4", "FREQ=WEEKLY;WKST=SU;BYDAY=SU,MO", "freq=weekly;byday=tu",
    "FREQ=MONTHLY;BYMONTHDAY=+3", "FREQ=DAILY;UNTIL=20260401", "FREQ=YEARLY;BYMONTH=2,8;COUNT=3",
    "FREQ=MONTHLY;BYDAY=-1FR", "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", "FREQ=MONTHLY;BYMONTHDAY=-1",
    "FREQ=WEEKLY;BYDAY=MO,MO",
]


@pytest.mark.parametrize("rule", RULES)
def test_a_rule_read_by_the_model_is_the_pattern_ical_net_reads(no_handle_leak, rule):
    direct, ical = read_both(["RRULE:" + rule])
    assert pattern(direct) == pattern(ical)
    assert saved(direct) == saved(ical)
    assert "RRULE:" + rule + "\r\n" in saved(direct)
    # A pattern changed is written anew, the same either way; set back, it is the rule read again, and its
    # line is written as read.
    for a in (direct, ical):
        a.recurrence.interval = 5
    assert saved(direct) == saved(ical)
    [event] = icalendar.Calendar.from_ical(saved(direct).encode()).walk("VEVENT")
    assert (event["RRULE"]["FREQ"], event["RRULE"]["INTERVAL"]) == (icalendar.vRecur.from_ical(rule)["FREQ"], [5])
    for a in (direct, ical):
        a.recurrence.interval = 3
        a.recurrence.interval = pattern_interval(rule)
    assert "RRULE:" + rule + "\r\n" in saved(direct)
    assert saved(direct) == saved(ical)


def pattern_interval(rule):
    parts = dict(p.split("=") for p in rule.upper().split(";"))
    return int(parts.get("INTERVAL", 1))
