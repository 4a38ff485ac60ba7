"""The instances of a MAPI calendar item's series and the method of its calendar through ICS: an appointment's
EXDATEs are its pattern's deleted instance dates, and those dates are its EXDATEs, through every path that makes a
calendar item of the appointment, every write of the item and back to an ICS file, and a deletion added on the way
is written at the next save; an invitation keeps its METHOD. Python's icalendar reads the files, dateutil gives
their occurrences; a modified instance, whose changes the model does not hold, is kept by the store."""
import datetime as dt
import io

import icalendar
import pytest
from dateutil import rrule as du

from test_calendar_mapi_rules import BACKS, MAKES, ics_of_item, ics_of_its_msg, ids, item_of_msg
from test_mapi_item_paths import PATHS, msg_file

pytestmark = pytest.mark.usefixtures("no_handle_leak")

UTC = dt.timezone.utc


def calendar(start, exdates, method=None, rule="FREQ=WEEKLY;COUNT=6", end=None, more=""):
    head = f"METHOD:{method}\r\n" if method else ""
    end = end or start.replace("T09", "T10")
    lines = "".join(f"EXDATE{x}\r\n" for x in exdates) + more
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\n" + head + "BEGIN:VEVENT\r\n"
            "UID:instances@example.test\r\nDTSTAMP:20260101T000000Z\r\n"
            f"DTSTART{start}\r\nDTEND{end}\r\nSUMMARY:Series\r\nRRULE:{rule}\r\n{lines}"
            "ORGANIZER;CN=Ann:mailto:ann@example.test\r\nATTENDEE;CN=Bob:mailto:bob@example.test\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode()


BERLIN = ";TZID=Europe/Berlin:20270104T090000"
# Files whose series lose instances by EXDATE, each in a frame of its own: (name, file, the pattern's deleted
# instance dates, in the frame of the start, as the item reads them)
DELETED = [
    ("utc", calendar(":20270104T090000Z", [":20270111T090000Z,20270125T090000Z"]),
     [dt.datetime(2027, 1, 11, 9, tzinfo=UTC), dt.datetime(2027, 1, 25, 9, tzinfo=UTC)]),
    ("zoned", calendar(BERLIN, [";TZID=Europe/Berlin:20270111T090000", ";TZID=Europe/Berlin:20270201T090000"]),
     [dt.datetime(2027, 1, 11, 9), dt.datetime(2027, 2, 1, 9)]),
    ("floating", calendar(":20270104T090000", [":20270118T090000"]), [dt.datetime(2027, 1, 18, 9)]),
    ("all-day", calendar(";VALUE=DATE:20270104", [";VALUE=DATE:20270111"], end=";VALUE=DATE:20270105"),
     [dt.datetime(2027, 1, 11)]),
    # An instant in UTC or a clock time of another zone is the start's clock time of that instant.
    ("zoned-utc", calendar(BERLIN, [":20270111T080000Z"]), [dt.datetime(2027, 1, 11, 9)]),
    ("zoned-other", calendar(BERLIN, [";TZID=America/New_York:20270118T030000"]), [dt.datetime(2027, 1, 18, 9)]),
    ("none", calendar(":20270104T090000Z", []), []),
    # A component within the event is none of its series.
    ("nested", calendar(":20270104T090000Z", [":20270111T090000Z"],
                        more="BEGIN:X-PART\r\nEXDATE:20270118T090000Z\r\nEND:X-PART\r\n"),
     [dt.datetime(2027, 1, 11, 9, tzinfo=UTC)]),
]
METHODS = ["REQUEST", "REPLY", "CANCEL", "COUNTER"]


def day(d):
    return d if isinstance(d, dt.datetime) else dt.datetime(d.year, d.month, d.day)


def occurrences(data):
    """The dates of the file's event as dateutil gives them from what icalendar reads: its rule from its start,
    less its EXDATEs."""
    (event,) = icalendar.Calendar.from_ical(data).walk("VEVENT")
    start = day(event.decoded("DTSTART"))
    series = du.rruleset()
    series.rrule(du.rrulestr(event["RRULE"].to_ical().decode(), dtstart=start))
    exdates = event.get("EXDATE", [])
    for line in exdates if isinstance(exdates, list) else [exdates]:
        for d in line.dts:
            series.exdate(day(d.dt))
    return list(series)


def method(data):
    return icalendar.Calendar.from_ical(data).get("METHOD")


def pattern(item):
    return item.recurrence.recurrence_pattern


@pytest.mark.parametrize("back", BACKS, ids=ids)
@pytest.mark.parametrize("path", [None] + PATHS, ids=lambda f: f.__name__ if f else "direct")
@pytest.mark.parametrize("make", MAKES, ids=ids)
def test_deleted_instances_and_the_method_hold_through_every_path(email, tmp_path, make, path, back):
    def through(name, data):
        item = make(email, data)
        if path is not None:
            (tmp_path / name).mkdir()
            item = path(email, item, tmp_path / name)
        return item

    for name, data, deleted in DELETED:
        item = through(name, data)
        assert list(pattern(item).deleted_instance_dates) == deleted, name
        written = back(email, item)
        assert occurrences(written) == occurrences(data), name
        assert len(occurrences(written)) == 6 - len(deleted), name
    for name in METHODS:
        data = calendar(":20270104T090000Z", [":20270111T090000Z"], method=name)
        written = back(email, through(name, data))
        assert (method(written), occurrences(written)) == (name, occurrences(data)), name
    del item


@pytest.mark.parametrize("back", BACKS, ids=ids)
def test_a_deletion_added_to_a_loaded_item_is_written_at_the_next_save(email, back):
    for name, data, deleted in DELETED:
        item = item_of_msg(email, data)
        first = occurrences(back(email, item))
        gone = first[-1]
        instance = gone.replace(tzinfo=None) if deleted and deleted[0].tzinfo is None else gone
        pattern(item).deleted_instance_dates.append(instance)
        written = back(email, item)
        assert occurrences(written) == first[:-1], name
        # The lines of a component within the event are written as read.
        assert (b"BEGIN:X-PART\r\nEXDATE:20270118T090000Z\r\nEND:X-PART\r\n" in written) == (name == "nested")
        # Every deletion undone, the series has all its instances.
        pattern(item).deleted_instance_dates.clear()
        assert len(occurrences(back(email, item))) == 6, name
    del item


def made(m, start, **fields):
    item = m.MapiCalendar("Room", "Series", "", start, start + dt.timedelta(hours=1))
    for name, value in fields.items():
        setattr(item, name, value)
    recurrence = m.MapiCalendarEventRecurrence()
    recurrence.recurrence_pattern = m.MapiCalendarRecurrencePatternFactory.from_string("FREQ=WEEKLY;BYDAY=MO;COUNT=6")
    item.recurrence = recurrence
    return item


def berlin(m):
    zone = m.MapiCalendarTimeZone()
    zone.key_name = "Europe/Berlin"
    return zone


MONDAY = dt.datetime(2027, 1, 4, 9)
# Items made through MAPI, each with deletions given as the instance or, as MAPI keeps them, as its day at
# midnight: (name, start, the item's fields, the deletions, the deletions as the item reads them back from its file)
MADE = [
    ("floating", MONDAY, {}, [dt.datetime(2027, 1, 11, 9), dt.date(2027, 1, 25)],
     [dt.datetime(2027, 1, 11, 9), dt.datetime(2027, 1, 25)]),
    ("utc", MONDAY.replace(tzinfo=UTC), {}, [dt.datetime(2027, 1, 11, 9, tzinfo=UTC), dt.date(2027, 1, 18)],
     [dt.datetime(2027, 1, 11, 9), dt.datetime(2027, 1, 18)]),
    # An instant of a series in a zone is its clock time there.
    ("zoned", MONDAY, {"start_date_time_zone": berlin}, [dt.datetime(2027, 1, 11, 8, tzinfo=UTC), dt.date(2027, 2, 1)],
     [dt.datetime(2027, 1, 11, 9), dt.datetime(2027, 2, 1)]),
    ("all-day", MONDAY.replace(hour=0), {"is_all_day": True}, [dt.date(2027, 1, 11)],
     [dt.datetime(2027, 1, 11)]),
]


@pytest.mark.parametrize("name,start,fields,deletions,frame", MADE, ids=[r[0] for r in MADE])
def test_the_deletions_of_an_item_made_through_mapi_are_its_exdates(email, name, start, fields, deletions, frame):
    m = email.mapi
    item = made(m, start, **{k: v(m) if callable(v) else v for k, v in fields.items()})
    every = occurrences(ics_of_item(email, item))
    assert len(every) == 6
    for d in deletions:
        pattern(item).deleted_instance_dates.append(d)
    days = {(d.year, d.month, d.day) for d in deletions}
    kept = [d for d in every if (d.year, d.month, d.day) not in days]
    for write in (ics_of_item, ics_of_its_msg):
        assert occurrences(write(email, item)) == kept, write.__name__
    # Its MSG file reads back with the same deletions (in the frame of the start: UTC for one in UTC), and writes
    # them again.
    back = m.MapiMessage.load(io.BytesIO(msg_file(m, item))).to_mapi_message_item()
    assert list(pattern(back).deleted_instance_dates) == [d.replace(tzinfo=start.tzinfo) for d in frame]
    assert occurrences(ics_of_item(email, back)) == kept
    # One more deletion there is written at the next save, the others as they were.
    pattern(back).deleted_instance_dates.append(kept[0])
    assert occurrences(ics_of_item(email, back)) == kept[1:]
    del item, back


def test_a_modified_instance_is_kept_by_the_store_and_changes_no_occurrence_of_the_text(email, tmp_path):
    # The store keeps the dates of instances changed elsewhere; the text, which holds none of their changes,
    # gives those instances as the rule does.
    m = email.mapi
    item = made(m, MONDAY)
    pattern(item).deleted_instance_dates.append(dt.date(2027, 1, 11))
    pattern(item).modified_instance_dates.append(dt.datetime(2027, 1, 18, 9))
    expected = occurrences(ics_of_item(email, item))
    assert len(expected) == 5
    for path in PATHS:
        (tmp_path / path.__name__).mkdir()
        back = path(email, item, tmp_path / path.__name__)
        assert list(pattern(back).modified_instance_dates) == [dt.datetime(2027, 1, 18, 9)], path.__name__
        assert occurrences(ics_of_item(email, back)) == expected, path.__name__
        del back
    del item
