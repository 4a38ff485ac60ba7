"""Calendars of many shapes (a series alone and with the instances its calendar changes, before or after it and
of every later instance, a zone its VTIMEZONE defines) through every path that reads and writes them: the
calendar reader and writer, a load saved as ICS, as MSG, into a storage, the MAPI item made of it and back, and the
ICS file of that item. Python's icalendar reads every file written and dateutil expands its series: every
instance stands at its time, as in the file read; the MAPI item gives each changed instance at its new time."""
import datetime as dt
import io

import icalendar
import pytest
from dateutil import rrule as du
from hypothesis import HealthCheck, given, settings, strategies as st

pytestmark = pytest.mark.usefixtures("no_handle_leak")

UTC = dt.timezone.utc
HEAD = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Series//EN\r\n"
EASTERN = ("BEGIN:VTIMEZONE\r\nTZID:Eastern\r\nBEGIN:STANDARD\r\nDTSTART:19671029T020000\r\n"
           "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
           "BEGIN:DAYLIGHT\r\nDTSTART:19870405T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\r\n"
           "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n")


def event(uid="series@example.test", start=":20270104T090000Z", end=":20270104T100000Z", summary="Weekly",
          rule="FREQ=WEEKLY;COUNT=5", more=""):
    lines = [f"UID:{uid}\r\n" if uid is not None else "", "DTSTAMP:20270101T000000Z\r\n", f"DTSTART{start}\r\n",
             f"DTEND{end}\r\n", f"SUMMARY:{summary}\r\n", f"RRULE:{rule}\r\n" if rule else "", more]
    return "BEGIN:VEVENT\r\n" + "".join(lines) + "END:VEVENT\r\n"


def instance(of, start, end, summary="Moved", uid="series@example.test", range_=""):
    return event(uid, start, end, summary, None, f"RECURRENCE-ID{range_}{of}\r\n")


def calendar(*parts, zones=""):
    return (HEAD + zones + "".join(parts) + "END:VCALENDAR\r\n").encode()


MOVED = instance(":20270118T090000Z", ":20270118T140000Z", ":20270118T153000Z")
# (name, file, the changed instances as the MAPI item made of it gives them: original, start, end)
SHAPES = [
    ("alone", calendar(event()), []),
    ("changed-after", calendar(event(), MOVED),
     [(dt.datetime(2027, 1, 18, 9, tzinfo=UTC), dt.datetime(2027, 1, 18, 14, tzinfo=UTC),
       dt.datetime(2027, 1, 18, 15, 30, tzinfo=UTC))]),
    ("changed-before", calendar(MOVED, event()),
     [(dt.datetime(2027, 1, 18, 9, tzinfo=UTC), dt.datetime(2027, 1, 18, 14, tzinfo=UTC),
       dt.datetime(2027, 1, 18, 15, 30, tzinfo=UTC))]),
    ("two-changed", calendar(instance(":20270111T090000Z", ":20270112T090000Z", ":20270112T100000Z", "Tuesday"),
                             event(), MOVED),
     [(dt.datetime(2027, 1, 11, 9, tzinfo=UTC), dt.datetime(2027, 1, 12, 9, tzinfo=UTC),
       dt.datetime(2027, 1, 12, 10, tzinfo=UTC)),
      (dt.datetime(2027, 1, 18, 9, tzinfo=UTC), dt.datetime(2027, 1, 18, 14, tzinfo=UTC),
       dt.datetime(2027, 1, 18, 15, 30, tzinfo=UTC))]),
    # This and every later instance two hours later and half an hour longer; one later instance changed on its own.
    ("this-and-future", calendar(event(), instance(":20270118T090000Z", ":20270118T110000Z", ":20270118T123000Z",
                                                   range_=";RANGE=THISANDFUTURE"),
                                 instance(":20270201T090000Z", ":20270201T160000Z", ":20270201T170000Z", "Own")),
     [(dt.datetime(2027, 1, d, 9, tzinfo=UTC), dt.datetime(2027, 1, d, 11, tzinfo=UTC),
       dt.datetime(2027, 1, d, 12, 30, tzinfo=UTC)) for d in (18, 25)]
     + [(dt.datetime(2027, 2, 1, 9, tzinfo=UTC), dt.datetime(2027, 2, 1, 16, tzinfo=UTC),
         dt.datetime(2027, 2, 1, 17, tzinfo=UTC))]),
    # A zone only its VTIMEZONE defines: the instance named by its clock time there, and by its instant.
    ("zone-defined", calendar(event(start=";TZID=Eastern:20270104T090000", end=";TZID=Eastern:20270104T100000"),
                              instance(";TZID=Eastern:20270111T090000", ";TZID=Eastern:20270111T130000",
                                       ";TZID=Eastern:20270111T140000"),
                              zones=EASTERN),
     [(dt.datetime(2027, 1, 11, 9), dt.datetime(2027, 1, 11, 13), dt.datetime(2027, 1, 11, 14))]),
    # An instance named by its instant, moved to a clock time of another zone.
    ("zoned-instant", calendar(event(start=";TZID=Europe/Berlin:20270104T090000",
                                     end=";TZID=Europe/Berlin:20270104T100000"),
                               instance(":20270125T080000Z", ";TZID=America/New_York:20270125T060000",
                                        ";TZID=America/New_York:20270125T070000")),
     [(dt.datetime(2027, 1, 25, 9), dt.datetime(2027, 1, 25, 12), dt.datetime(2027, 1, 25, 13))]),
    ("zoned", calendar(event(start=";TZID=Europe/Berlin:20270104T090000", end=";TZID=Europe/Berlin:20270104T100000"),
                       instance(";TZID=Europe/Berlin:20270111T090000", ";TZID=Europe/Berlin:20270111T170000",
                                ";TZID=Europe/Berlin:20270111T180000")),
     [(dt.datetime(2027, 1, 11, 9), dt.datetime(2027, 1, 11, 17), dt.datetime(2027, 1, 11, 18))]),
    # An empty UID names no event: the event has the one made from its text, as without a UID line.
    ("uid-empty", calendar(event(uid="")), []),
    ("uid-missing", calendar(event(uid=None)), []),
    ("all-day", calendar(event(start=";VALUE=DATE:20270104", end=";VALUE=DATE:20270105"),
                         instance(";VALUE=DATE:20270111", ";VALUE=DATE:20270113", ";VALUE=DATE:20270114")),
     [(dt.datetime(2027, 1, 11), dt.datetime(2027, 1, 13), dt.datetime(2027, 1, 14))]),
]


def localized(d, tz):
    """A clock time of a zone icalendar made of a VTIMEZONE, at that zone's offset on its own day."""
    return tz.localize(d.replace(tzinfo=None)) if hasattr(tz, "localize") else d


def instances(data):
    """Every instance of every series of the file, by UID: (start, end, summary), as icalendar reads the events and
    dateutil expands each series' rule from its start; an event with a RECURRENCE-ID moves its instance, one of
    RANGE=THISANDFUTURE each later instance by as much as its own (with its length), and an instance changed on
    its own holds over such a range."""
    events = icalendar.Calendar.from_ical(data).walk("VEVENT")
    found = {}
    for s in (e for e in events if "RECURRENCE-ID" not in e):
        start = s.decoded("DTSTART")
        length = s.decoded("DTEND") - start
        tz = getattr(start, "tzinfo", None)
        naive = start.replace(tzinfo=None) if isinstance(start, dt.datetime) else dt.datetime.combine(start, dt.time())
        dates = list(du.rrulestr(s["RRULE"].to_ical().decode(), dtstart=naive)) if "RRULE" in s else [naive]
        dates = [localized(d, tz) if tz else d for d in dates]
        at = {d: (d, d + length, str(s["SUMMARY"])) for d in dates}
        changes = [e for e in events if "RECURRENCE-ID" in e and str(e.get("UID")) == str(s.get("UID"))]
        ranged = lambda e: e["RECURRENCE-ID"].params.get("RANGE") == "THISANDFUTURE"
        for e in sorted(changes, key=lambda e: not ranged(e)):
            was, begins, ends = (e.decoded(n) for n in ("RECURRENCE-ID", "DTSTART", "DTEND"))
            if not isinstance(was, dt.datetime):
                was, begins, ends = (dt.datetime.combine(x, dt.time()) for x in (was, begins, ends))
            for d in (dates if ranged(e) else []):
                if d >= was:
                    at[d] = (d + (begins - was), d + (ends - was), str(e["SUMMARY"]))
            at[was] = (begins, ends, str(e["SUMMARY"]))
        found[str(s.get("UID", ""))] = sorted(at.values(), key=lambda x: (x[0].timestamp() if x[0].tzinfo else
                                                                   x[0].replace(tzinfo=UTC).timestamp()))
    return found


# ---- the paths -------------------------------------------------------------------------------------------------

def saved(thing, *form):
    data = io.BytesIO()
    thing.save(data, *form)
    return data.getvalue()


def through_the_reader(email, data, tmp_path):
    cal = email.calendar
    reader, out = cal.CalendarReader(io.BytesIO(data)), io.BytesIO()
    with cal.CalendarWriter(out) as writer:
        while reader.next_event():
            writer.write(reader.current)
    del reader, writer
    return out.getvalue()


def loaded(email, data):
    return email.calendar.Appointment.load(io.BytesIO(data))


def as_ics(email, data, tmp_path):
    return saved(loaded(email, data), email.calendar.AppointmentSaveFormat.ICS)


def msg_of(email, data):
    return saved(loaded(email, data), email.calendar.AppointmentSaveFormat.MSG)


def as_msg(email, data, tmp_path):
    cal = email.calendar
    return saved(cal.Appointment.load(io.BytesIO(msg_of(email, data))), cal.AppointmentSaveFormat.ICS)


def item_of_msg(email, data):
    return email.mapi.MapiMessage.load(io.BytesIO(msg_of(email, data))).to_mapi_message_item()


def item_in_storage(email, data, tmp_path):
    pst = email.storage.pst
    path = str(tmp_path / "series.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Series").add_message(email.mapi.MapiMessage.load(io.BytesIO(msg_of(email, data))))
    with pst.PersonalStorage.from_file(path) as s:
        (info,) = s.root_folder.get_sub_folder("Series").get_contents()
        return s.extract_message(info).to_mapi_message_item()


def item_added_to_storage(email, data, tmp_path):
    # The MAPI item itself added to a storage, and read back.
    pst = email.storage.pst
    path = str(tmp_path / "items.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Series").add_mapi_message_item(item_of_msg(email, data))
    with pst.PersonalStorage.from_file(path) as s:
        (info,) = s.root_folder.get_sub_folder("Series").get_contents()
        return s.extract_message(info).to_mapi_message_item()


def in_storage(email, data, tmp_path):
    return saved(item_in_storage(email, data, tmp_path))


def item_of_message(email, data):
    return loaded(email, data).to_mapi_message().to_mapi_message_item()


def item_and_back(email, data, tmp_path):
    # The item's own MSG file, loaded as an appointment.
    cal = email.calendar
    item = item_of_msg(email, data)
    return saved(cal.Appointment.load(io.BytesIO(saved(item, cal.AppointmentSaveFormat.MSG))),
                 cal.AppointmentSaveFormat.ICS)


def ics_of_item(email, data, tmp_path):
    return saved(item_of_message(email, data))


PATHS = [through_the_reader, as_ics, as_msg, in_storage, item_and_back, ics_of_item]


@pytest.mark.parametrize("path", PATHS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("name,data,changed", SHAPES, ids=[s[0] for s in SHAPES])
def test_every_instance_of_a_series_stands_at_its_time_through_every_path(email, tmp_path, path, name, data, changed):
    written = path(email, data, tmp_path)
    # The same instances, of the UID every load gives the event read.
    uid = loaded(email, data).unique_id
    assert uid and uid == loaded(email, data).unique_id
    assert instances(written) == {uid if k in ("", "None") else k: v for k, v in instances(data).items()}
    # Each event is written once.
    assert written.count(b"BEGIN:VEVENT") == data.count(b"BEGIN:VEVENT")


@pytest.mark.parametrize("make", ["msg", "message", "storage", "item-in-storage"])
@pytest.mark.parametrize("name,data,changed", SHAPES, ids=[s[0] for s in SHAPES])
def test_the_mapi_item_gives_each_changed_instance_at_its_new_time(email, tmp_path, make, name, data, changed):
    item = {"msg": item_of_msg, "message": item_of_message,
            "storage": lambda e, d: item_in_storage(e, d, tmp_path),
            "item-in-storage": lambda e, d: item_added_to_storage(e, d, tmp_path)}[make](email, data)
    pattern = item.recurrence.recurrence_pattern
    got = [(x.original_start_date, x.start_date_time, x.end_date_time) for x in pattern.exceptions]
    assert got == changed
    assert list(pattern.modified_instance_dates) == [c[0] for c in changed]
    # Each exception has the summary of the event that changes it.
    summaries = {i[0]: i[2] for i in next(iter(instances(data).values()))}
    assert all(x.subject in summaries.values() for x in pattern.exceptions)
    assert item.uid == loaded(email, data).unique_id
    del item, pattern


def test_an_exception_of_the_item_other_than_its_calendar_holds_is_refused_naming_the_instance(email):
    cal, m = email.calendar, email.mapi
    data = SHAPES[1][1]
    for change in ("start", "added", "one-removed"):
        item = item_of_msg(email, data)
        exceptions = item.recurrence.recurrence_pattern.exceptions
        if change == "start":
            exceptions[0].start_date_time = dt.datetime(2027, 1, 18, 16, tzinfo=UTC)
        elif change == "added":
            extra = m.MapiCalendarExceptionInfo()
            extra.original_start_date = dt.datetime(2027, 1, 25, 9, tzinfo=UTC)
            exceptions.append(extra)
        else:
            item = item_of_msg(email, SHAPES[3][1])
            exceptions = item.recurrence.recurrence_pattern.exceptions
            exceptions.remove(exceptions[0])
        for write in (lambda: saved(item, m.MapiCalendarSaveOptions.default_msg), lambda: saved(item)):
            with pytest.raises(RuntimeError, match="NotSupportedException.*exceptions are other than those its item's "
                                                   r"calendar text holds \((the one of the instance of 2027-01-|one)"):
                write()
        del item, exceptions
    # Every exception removed, the series is written without its changed instances.
    item = item_of_msg(email, data)
    item.recurrence.recurrence_pattern.exceptions.clear()
    written = saved(item)
    assert written.count(b"BEGIN:VEVENT") == 1
    assert [i[0] for i in instances(written)["series@example.test"]] == [
        dt.datetime(2027, 1, d, 9, tzinfo=UTC) for d in (4, 11, 18, 25)] + [dt.datetime(2027, 2, 1, 9, tzinfo=UTC)]
    del item


def test_a_load_counts_a_series_with_its_changed_instances_as_one_event(email):
    cal = email.calendar
    other = event(uid="other@example.test", summary="Other", rule=None)
    data = calendar(MOVED, event(), other)
    first = cal.Appointment.load(io.BytesIO(data))
    assert (first.unique_id, first.summary) == ("series@example.test", "Weekly")
    options = cal.AppointmentLoadOptions()
    options.event_index = 1
    assert cal.Appointment.load(io.BytesIO(data), options).summary == "Other"
    options.event_index = 2
    with pytest.raises(RuntimeError, match="the calendar has 2 event"):
        cal.Appointment.load(io.BytesIO(data), options)
    # A changed instance whose series the calendar does not hold is an event of its own, as read.
    alone = cal.Appointment.load(io.BytesIO(calendar(MOVED)))
    assert alone.summary == "Moved"
    assert b"RECURRENCE-ID:20270118T090000Z" in saved(alone)
    del first, alone, options


def test_a_series_whose_every_later_instance_changes_without_an_end_is_refused_by_the_mapi_item(email):
    data = calendar(event(rule="FREQ=WEEKLY"), instance(":20270118T090000Z", ":20270118T110000Z", ":20270118T120000Z",
                                                        range_=";RANGE=THISANDFUTURE"))
    # The file keeps it; the MAPI item, which would need endlessly many exceptions, refuses it, naming the instance.
    assert instances(as_ics(email, data, None))["series@example.test"][:3] == instances(data)["series@example.test"][:3]
    with pytest.raises(RuntimeError, match=r"RECURRENCE-ID;RANGE=THISANDFUTURE:20270118T090000Z.*without an end"):
        msg_of(email, data)


def test_a_task_whose_instances_its_calendar_changes_is_refused_naming_the_instance(email):
    m = email.mapi
    todo = ("BEGIN:VTODO\r\nUID:task@example.test\r\nDTSTAMP:20270101T000000Z\r\nDUE:20270104T090000Z\r\n"
            "SUMMARY:Report\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VTODO\r\n")
    moved = ("BEGIN:VTODO\r\nUID:task@example.test\r\nDTSTAMP:20270101T000000Z\r\n"
             "RECURRENCE-ID:20270111T090000Z\r\nDUE:20270112T090000Z\r\nSUMMARY:Later\r\nEND:VTODO\r\n")
    for parts in ((todo, moved), (moved, todo)):
        with pytest.raises(RuntimeError, match=r"changes an instance of the task 'task@example.test' "
                                               r"\(RECURRENCE-ID:20270111T090000Z\)"):
            m.MapiTask.from_v_todo(io.BytesIO(calendar(*parts)))
    # A task alone, or beside another task's instance, reads as before.
    assert m.MapiTask.from_v_todo(io.BytesIO(calendar(todo))).subject == "Report"
    assert m.MapiTask.from_v_todo(io.BytesIO(calendar(todo, moved.replace("task@", "other@")))).subject == "Report"


def test_an_instance_at_an_instant_of_a_zone_only_its_vtimezone_defines_is_refused_by_the_mapi_item(email):
    data = calendar(event(start=";TZID=Eastern:20270104T090000", end=";TZID=Eastern:20270104T100000"),
                    instance(":20270125T140000Z", ":20270125T200000Z", ":20270125T210000Z"), zones=EASTERN)
    # Its files keep it; the MAPI item, which cannot place that instant on the zone's clock, refuses it, naming it.
    for path in (through_the_reader, as_ics):
        assert instances(path(email, data, None)) == instances(data)
    with pytest.raises(RuntimeError, match=r"the instance 'RECURRENCE-ID:20270125T140000Z' of the series "
                                           r"'series@example.test' is placed in another frame than its series' "
                                           r"start, a clock time of the zone 'Eastern'"):
        msg_of(email, data)
    # So is an instant beside a floating start.
    floating = calendar(event(start=":20270104T090000", end=":20270104T100000"),
                        instance(":20270111T090000", ":20270111T150000Z", ":20270111T160000Z"))
    assert instances(as_ics(email, floating, None)) == instances(floating)
    with pytest.raises(RuntimeError, match=r"another frame than its series' start, a floating time"):
        msg_of(email, floating)


def test_an_empty_uid_is_none_in_every_reader_and_every_load(email):
    cal = email.calendar
    missing, empty = calendar(event(uid=None, rule=None)), calendar(event(uid="", rule=None))
    blank = calendar(event(uid="  ", rule=None))
    for data in (missing, empty, blank):
        reader = cal.CalendarReader(io.BytesIO(data))
        assert reader.next_event()
        uids = {loaded(email, data).unique_id, loaded(email, data).unique_id, reader.current.unique_id}
        (uid,) = uids
        assert uid.endswith("@orvane.email")
        # Saved, the event has that UID, which its file gives again.
        written = saved(loaded(email, data))
        assert [str(e["UID"]) for e in icalendar.Calendar.from_ical(written).walk("VEVENT")] == [uid]
        assert loaded(email, written).unique_id == uid
        del reader
    # The UID is made of the event's text: another event has another.
    assert loaded(email, empty).unique_id != loaded(email, calendar(event(uid="", summary="Other"))).unique_id


TZ_PARTS = [
    ("defined", EASTERN, "Eastern"),
    ("database", "", "America/New_York"),
]
RDATES = [
    ("none", ""),
    ("periods", "RDATE;TZID={z};VALUE=PERIOD:20270112T100000/20270112T110000,20270113T100000/20270113T110000\r\n"),
    ("one-period", "RDATE;TZID={z};VALUE=PERIOD:20270112T100000/20270112T110000\r\n"),
    ("dates", "RDATE;TZID={z}:20270112T100000,20270113T100000\r\n"),
    ("utc-periods", "RDATE;VALUE=PERIOD:20270112T150000Z/20270112T160000Z,20270113T150000Z/PT1H\r\n"),
]


@pytest.mark.parametrize("ending", ["\r", "\n", "\r\r\n"], ids=["cr", "lf", "cr-cr-lf"])
@pytest.mark.parametrize("rdate", RDATES, ids=[r[0] for r in RDATES])
@pytest.mark.parametrize("zone", TZ_PARTS, ids=[z[0] for z in TZ_PARTS])
def test_a_calendar_loads_alike_whatever_its_line_ends(email, zone, rdate, ending):
    _, zones, z = zone
    data = calendar(event(start=f";TZID={z}:20270111T100000", end=f";TZID={z}:20270111T110000", rule=None,
                          more=rdate[1].format(z=z)), zones=zones)
    other = data.replace(b"\r\n", ending.encode())
    assert saved(loaded(email, other)) == saved(loaded(email, data))
    assert through_the_reader(email, other, None) == through_the_reader(email, data, None)


def alarm(trigger):
    return f"BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\n{trigger}\r\nEND:VALARM\r\n"


# Events of fields a MAPI item holds in its own way: (name, file, its reminder as the item keeps it, in minutes
# before the start (None: none), its busy status's name)
FIELDS = [
    ("alarm-start", calendar(event(more=alarm("TRIGGER:-PT15M"))), 15, None),
    ("alarm-end", calendar(event(more=alarm("TRIGGER;RELATED=END:-PT5M"))), -55, None),
    ("alarm-end-after", calendar(event(more=alarm("TRIGGER;RELATED=END:PT10M"))), -70, None),
    ("alarm-at", calendar(event(more=alarm("TRIGGER;VALUE=DATE-TIME:20270104T083000Z"))), 30, None),
    ("alarm-at-zoned", calendar(event(start=";TZID=Europe/Berlin:20270104T090000",
                                      end=";TZID=Europe/Berlin:20270104T100000",
                                      more=alarm("TRIGGER;VALUE=DATE-TIME:20270104T074500Z"))), 15, None),
    ("transparent", calendar(event(more="TRANSP:TRANSPARENT\r\n")), None, "FREE"),
    ("opaque", calendar(event(more="TRANSP:OPAQUE\r\n")), None, "BUSY"),
    # The vendor's line says more than TRANSP, and holds over it.
    ("vendor-tentative", calendar(event(more="TRANSP:OPAQUE\r\nX-MICROSOFT-CDO-BUSYSTATUS:TENTATIVE\r\n")),
     None, "TENTATIVE"),
    ("neither", calendar(event()), None, "NOT_DEFINED"),
]


def moments(data):
    """The moment of every alarm of every event, as icalendar reads its trigger: before or after the start or the
    end it is related to, or at its date-time; and the event's TRANSP."""
    found = []
    for e in icalendar.Calendar.from_ical(data).walk("VEVENT"):
        start, end = e.decoded("DTSTART"), e.decoded("DTEND")
        for a in e.walk("VALARM"):
            value = a.decoded("TRIGGER")
            related = a["TRIGGER"].params.get("RELATED", "START")
            found.append(value if isinstance(value, dt.datetime) else (end if related == "END" else start) + value)
        found.append(str(e.get("TRANSP")))
    return found


@pytest.mark.parametrize("path", PATHS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("name,data,lead,busy", FIELDS, ids=[f[0] for f in FIELDS])
def test_a_reminder_keeps_its_moment_and_transparency_its_meaning_through_every_path(email, tmp_path, path, name,
                                                                                     data, lead, busy):
    assert moments(path(email, data, tmp_path)) == moments(data)


@pytest.mark.parametrize("make", ["msg", "message", "storage"])
@pytest.mark.parametrize("name,data,lead,busy", FIELDS, ids=[f[0] for f in FIELDS])
def test_the_mapi_item_keeps_the_moment_of_a_reminder_and_the_busy_status_transp_says(email, tmp_path, make, name,
                                                                                     data, lead, busy):
    m = email.mapi
    item = {"msg": item_of_msg, "message": item_of_message,
            "storage": lambda e, d: item_in_storage(e, d, tmp_path)}[make](email, data)
    assert (item.reminder_set, item.reminder_delta) == ((True, lead) if lead is not None else (False, 0))
    if busy is not None:
        assert item.busy_status == getattr(m.MapiCalendarBusyStatus, busy)
    del item


@pytest.mark.parametrize("busy,transp", [("FREE", "TRANSPARENT"), ("BUSY", "OPAQUE"), ("TENTATIVE", "OPAQUE"),
                                         ("OUT_OF_OFFICE", "OPAQUE")])
def test_the_busy_status_of_an_item_is_said_by_transp_too(email, busy, transp):
    m, cal = email.mapi, email.calendar
    status = getattr(m.MapiCalendarBusyStatus, busy)
    # An item of fields, and one read from a text whose busy status changes.
    made = m.MapiCalendar("Room", "Free", "", dt.datetime(2027, 1, 4, 9), dt.datetime(2027, 1, 4, 10))
    made.busy_status = status
    read = item_of_msg(email, FIELDS[-1][1] if busy != "FREE" else FIELDS[6][1])
    read.busy_status = status
    for item in (made, read):
        for data in (saved(item), as_ics(email, saved(item, m.MapiCalendarSaveOptions.default_msg), None)):
            (e,) = icalendar.Calendar.from_ical(data).walk("VEVENT")
            assert str(e["TRANSP"]) == transp
        # Read again, the item has the status it was given.
        assert item_of_msg(email, saved(item)).busy_status == status
    del made, read, item


def test_a_reminder_set_on_an_item_is_at_its_lead_before_the_start_whatever_the_alarm_read(email):
    for name, data, lead, _ in FIELDS[:5]:
        item = item_of_msg(email, data)
        item.reminder_delta = 20
        written = saved(item)
        start = icalendar.Calendar.from_ical(written).walk("VEVENT")[0].decoded("DTSTART")
        assert moments(written)[:-1] == [start - dt.timedelta(minutes=20)], name
        del item


@st.composite
def changed_series(draw):
    """A series by the day or week, floating, in UTC or in a zone, and one or two of its instances changed (moved
    by hours or days, made longer or shorter; one of them maybe with every later instance), in either order in the
    file."""
    zone = draw(st.sampled_from(["", "Z", "Europe/Berlin", "America/New_York"]))
    count = draw(st.integers(3, 8))
    frequency = draw(st.sampled_from(["DAILY", "WEEKLY"]))
    step = dt.timedelta(days=1 if frequency == "DAILY" else 7)
    start = dt.datetime(2027, 1, 4, draw(st.integers(6, 18)))

    def at(d):
        text = f"{d:%Y%m%dT%H%M%S}"
        return f":{text}Z" if zone == "Z" else f";TZID={zone}:{text}" if zone else f":{text}"

    parts = [event(start=at(start), end=at(start + dt.timedelta(hours=1)), rule=f"FREQ={frequency};COUNT={count}")]
    picked = draw(st.lists(st.integers(1, count - 1), min_size=1, max_size=2, unique=True))
    for k, n in enumerate(sorted(picked)):
        was = start + n * step
        moved = was + dt.timedelta(hours=draw(st.integers(-30, 30)))
        length = dt.timedelta(minutes=draw(st.sampled_from([15, 60, 150])))
        future = k == 0 and draw(st.booleans())
        parts.append(instance(at(was), at(moved), at(moved + length), f"Changed {n}",
                              range_=";RANGE=THISANDFUTURE" if future else ""))
    if draw(st.booleans()):
        parts.reverse()
    return calendar(*parts)


@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(changed_series())
def test_a_changed_series_keeps_every_instance_through_its_files_and_its_mapi_item(email, tmp_path, data):
    expected = instances(data)
    for path in (as_ics, as_msg, item_and_back, ics_of_item):
        assert instances(path(email, data, tmp_path)) == expected, path.__name__
    # The MAPI item gives each changed instance at its time, and an edit of its fields keeps them.
    item = item_of_msg(email, data)
    (series,) = expected.values()
    times = {(x.start_date_time, x.end_date_time) for x in item.recurrence.recurrence_pattern.exceptions}
    assert len(times) == len(item.recurrence.recurrence_pattern.modified_instance_dates)
    item.location = "Elsewhere"
    written = saved(item)
    assert instances(written) == expected
    assert all(str(e["LOCATION"]) == "Elsewhere"
               for e in icalendar.Calendar.from_ical(written).walk("VEVENT") if "RECURRENCE-ID" not in e)
    del item
