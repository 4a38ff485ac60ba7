"""Every kind of MAPI item keeps what it holds through every path that writes it: its own message
file, a storage's add_message of that file, add_mapi_message_item and update_message. What is
compared is read off the item by its bound properties, so a property added to an item type is
compared too."""
import datetime
import enum
import io
import re

import pytest

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def m(email):
    return email.mapi


# Views of the store and identities that a store gives: not what the item holds.
NOT_HELD = {"properties", "named_properties", "named_property_mapping", "property_stream", "sub_storages", "item_id",
            "attachments", "recipients", "members"}
SCALARS = (str, int, float, bool, bytes, datetime.datetime, datetime.timedelta, enum.Enum, type(None))


def listed(recipients):
    return [(r.email_address, r.display_name, r.recipient_type) for r in recipients]


def shown(obj, depth=0):
    """The item's readable properties: values as they are, bound objects (name sets, the organizer,
    the recurrence, the attendees) by their own properties, two levels down, lists of recipients by
    their recipients."""
    held = {}
    for name in dir(type(obj)):
        if name.startswith("_") or name in NOT_HELD or type(getattr(type(obj), name)).__name__ != "getset_descriptor":
            continue
        value = getattr(obj, name)
        if isinstance(value, SCALARS):
            held[name] = value
        elif type(value).__name__ == "MapiRecipientCollection":
            held[name] = listed(value)
        elif depth < 2 and not hasattr(value, "__len__"):
            held[name] = shown(value, depth + 1)
    if depth == 0:
        held["recipients"] = listed(obj.recipients)
        held["attachments"] = [(a.display_name, bytes(a.binary_data or b"")) for a in obj.attachments]
        if hasattr(obj, "members"):
            held["members"] = [(x.display_name, x.email_address, x.entry_id_type) for x in obj.members]
    return held


def common(m, item):
    item.categories = ["Red", "Travel"]
    item.mileage, item.billing = "12 km", "ACME-7"
    item.sensitivity = item.sensitivity.__class__.PRIVATE
    item.attachments.add("notes.txt", b"carried along")
    return item


def calendar(m):
    c = m.MapiCalendar("Room 7", "Review", "agenda", datetime.datetime(2039, 5, 6, 9), datetime.datetime(2039, 5, 6, 10, 30))
    c.reminder_set, c.reminder_delta, c.sequence, c.is_all_day = True, 15, 3, False
    c.busy_status = m.MapiCalendarBusyStatus.TENTATIVE
    c.reminder_file_parameter, c.key_words = "ding.wav", "quarterly"
    c.appointment_counter_proposal, c.client_intent = True, m.MapiCalendarClientIntent.MANAGER
    c.organizer = m.MapiElectronicAddress("Ann", "SMTP", "ann@example.test")
    attendees = m.MapiCalendarAttendees()
    attendees.response_requested, attendees.not_allow_propose = True, True
    attendees.appointment_recipients = m.MapiRecipientCollection()
    attendees.appointment_recipients.add("bob@example.test", "Bob", m.MapiRecipientType.TO)
    attendees.appointment_unsendable_recipients = m.MapiRecipientCollection()
    attendees.appointment_unsendable_recipients.add("cy@example.test", "Cy", m.MapiRecipientType.CC)
    c.attendees = attendees
    return c


def calendar_reminder_off(m):
    c = m.MapiCalendar("Room 8", "Lunch", "", datetime.datetime(2024, 5, 6, 12), datetime.datetime(2024, 5, 6, 13))
    c.reminder_set, c.reminder_delta = False, 30  # the lead time kept for when it is switched on
    return c


def task(m):
    t = m.MapiTask("Report", "Write it", datetime.datetime(2024, 5, 6, 9), datetime.datetime(2024, 5, 9, 17))
    t.percent_complete, t.estimated_effort, t.status = 40, 90, m.MapiTaskStatus.IN_PROGRESS
    t.reminder_set, t.reminder_time = True, datetime.datetime(2024, 5, 8, 9)
    return t


def contact(m):
    c = m.MapiContact("Ann Example", "ann@example.test")
    c.name_info.given_name, c.name_info.surname = "Ann", "Example"
    c.telephones.home_telephone_number = "+1 555 0100"
    c.professional_info.company_name = "ACME"
    return c


def journal(m):
    j = m.MapiJournal("Call", "About the engine", "Phone call", "Call with Charles")
    j.start_time, j.end_time = datetime.datetime(2024, 7, 1, 10), datetime.datetime(2024, 7, 1, 11, 30)
    j.document_status = m.MapiJournalDocumentStatus.PRINTED
    return j


def note(m):
    n = m.MapiNote("Idea", "Loops")
    n.color, n.width, n.height, n.x_position, n.y_position = m.NoteColor.BLUE, 300, 120, 40, 50
    return n


def distribution_list(m):
    members = m.MapiDistributionListMemberCollection()
    members.append(m.MapiDistributionListMember("Ada", "ada@example.test"))
    return m.MapiDistributionList("Analysts", members)


def message(m):
    return m.MapiMessage("ann@example.test", "bob@example.test", "Minutes", "Notes of the meeting.")


ITEMS = [calendar, calendar_reminder_off, task, contact, journal, note, distribution_list, message]


def msg_file(m, item):
    data = io.BytesIO()
    if isinstance(item, m.MapiCalendar):
        item.save(data, m.MapiCalendarSaveOptions.default_msg)
    elif isinstance(item, m.MapiTask):
        item.save(data, m.TaskSaveFormat.MSG)
    elif isinstance(item, m.MapiContact):
        item.save(data, m.ContactSaveFormat.MSG)
    elif isinstance(item, m.MapiNote):
        item.save(data, m.NoteSaveFormat.MSG)
    else:
        item.save(data)
    return data.getvalue()


def through_file(email, item, tmp_path):
    return email.mapi.MapiMessage.load(io.BytesIO(msg_file(email.mapi, item))).to_mapi_message_item()


def stored(email, tmp_path, write):
    pst = email.storage.pst
    path = str(tmp_path / "items.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        write(s.root_folder.add_sub_folder("Items"))
    with pst.PersonalStorage.from_file(path) as s:
        (info,) = s.root_folder.get_sub_folder("Items").get_contents()
        return s.extract_message(info).to_mapi_message_item()


def file_added(email, item, tmp_path):
    return stored(email, tmp_path, lambda f: f.add_message(email.mapi.MapiMessage.load(io.BytesIO(msg_file(email.mapi, item)))))


def item_added(email, item, tmp_path):
    return stored(email, tmp_path, lambda f: f.add_mapi_message_item(item))


def updated(email, item, tmp_path):
    placeholder = email.mapi.MapiMessage("x@example.test", "y@example.test", "placeholder", "to be replaced")
    return stored(email, tmp_path, lambda f: f.update_message(f.add_message(placeholder), item))


PATHS = [through_file, file_added, item_added, updated]


@pytest.mark.parametrize("path", PATHS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("make", ITEMS, ids=lambda f: f.__name__)
def test_an_item_keeps_what_it_holds_through_every_write(email, m, tmp_path, make, path):
    item = common(m, make(m))
    want = shown(item)
    back = path(email, item, tmp_path)
    assert type(back) is type(item)
    assert shown(back) == want


# An appointment with what a calendar item has no field for: categories, a property of its maker's, an
# attendee's answer.
MEETING = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VEVENT\r\n"
           b"UID:abc-123@example.test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240506T090000Z\r\n"
           b"DTEND:20240506T100000Z\r\nSUMMARY:Review\r\nLOCATION:Room 7\r\nCATEGORIES:Work,Q2\r\n"
           b"X-EXAMPLE-ROOM-ID:r-7\r\nORGANIZER;CN=Ann:mailto:ann@example.test\r\n"
           b"ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


@pytest.mark.parametrize("path", PATHS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("edited", [False, True], ids=["as-read", "edited"])
def test_a_calendar_item_read_from_a_file_keeps_its_appointment_through_every_write(email, m, tmp_path, path, edited):
    """The appointment text a calendar item carries is written as read while the item's fields are as
    it gave them; an edit writes the text anew. Python's icalendar reads what comes back."""
    import icalendar
    cal = email.calendar
    data = io.BytesIO()
    cal.Appointment.load(io.BytesIO(MEETING)).save(data, cal.AppointmentSaveFormat.MSG)
    item = m.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()
    if edited:
        item.location = "Room 9"
    back = path(email, item, tmp_path)
    text = io.BytesIO()
    cal.Appointment.load(io.BytesIO(msg_file(m, back))).save(text, cal.AppointmentSaveFormat.ICS)
    own, kept = io.BytesIO(), io.BytesIO()
    back.save(own)  # the item's own ICS file, stamped now
    options = m.MapiCalendarIcsSaveOptions()
    options.keep_original_date_time_stamp = True
    back.save(kept, options)
    for data in (text.getvalue(), own.getvalue(), kept.getvalue()):
        (event,) = icalendar.Calendar.from_ical(data).walk("VEVENT")
        assert str(event["LOCATION"]) == ("Room 9" if edited else "Room 7")
        assert str(event["UID"]) == "abc-123@example.test"
        if not edited:
            assert str(event["X-EXAMPLE-ROOM-ID"]) == "r-7" and event["ATTENDEE"].params["PARTSTAT"] == "ACCEPTED"
            assert [str(c) for c in event["CATEGORIES"].cats] == ["Work", "Q2"]
            assert (event["DTSTAMP"].dt.year == 2024) is (data != own.getvalue())


APPOINTMENT = "00062002-0000-0000-c000-000000000046"


def binary(m, item, lid, guid=APPOINTMENT):
    import uuid
    p = item.get_property(m.PidLidPropertyDescriptor(lid, m.PropertyDataType.BINARY, uuid.UUID(guid)))
    return bytes(p.data) if p is not None else None


def test_a_calendar_keeps_its_zones_recurrence_and_attendees_as_mapi_keeps_them(email, m, tmp_path):
    import struct
    c = m.MapiCalendar("Room 1", "Planning", "Agenda", datetime.datetime(2027, 1, 4, 9), datetime.datetime(2027, 1, 4, 10))
    zone = m.MapiCalendarTimeZone()
    zone.key_name = "W. Europe Standard Time"
    rule = m.MapiCalendarTimeZoneInfo()
    rule.year, rule.bias, rule.daylight_bias = 2024, -60, -60
    zone.time_zone_rules = m.MapiCalendarTimeZoneInfoCollection()
    zone.time_zone_rules.append(rule)
    c.start_date_time_zone = zone
    c.recurrence = m.MapiCalendarEventRecurrence()
    c.recurrence.recurrence_pattern = m.MapiCalendarRecurrencePatternFactory.from_string("FREQ=DAILY;INTERVAL=2;COUNT=5")
    c.recurrence.clip_start = datetime.datetime(2027, 1, 4)  # changed in place: the item's own part
    attendees = m.MapiCalendarAttendees()
    attendees.response_requested = True
    attendees.appointment_unsendable_recipients = m.MapiRecipientCollection()
    attendees.appointment_unsendable_recipients.add("gone@example.test", "Gone", m.MapiRecipientType.TO)
    c.attendees = attendees
    data = io.BytesIO()
    c.save(data, email.calendar.AppointmentSaveFormat.MSG)
    message = m.MapiMessage.load(io.BytesIO(data.getvalue()))
    # The start's zone is a TZDEFINITION structure: version, header, key name, one rule.
    tz = binary(m, message, 0x825E)
    major, minor, header, flags, chars = struct.unpack_from("<BBHHH", tz)
    assert (major, flags, tz[8:8 + 2 * chars].decode("utf-16-le")) == (2, 2, "W. Europe Standard Time")
    rules, = struct.unpack_from("<H", tz, 8 + 2 * chars)
    year, = struct.unpack_from("<H", tz, 10 + 2 * chars + 6)
    bias, standard, daylight = struct.unpack_from("<iii", tz, 10 + 2 * chars + 22)
    assert (rules, year, bias, daylight) == (1, 2024, -60, -60)
    # The recurrence is the appointment's pattern: daily, every second day, five times.
    _, frequency, kind, _, _, period, _, end, count = struct.unpack_from("<IHHHIIIII", binary(m, message, 0x8216))
    assert (frequency, kind, period, end, count) == (0x200A, 0, 2, 0x2022, 5)
    pst = email.storage.pst
    with pst.PersonalStorage.create(str(tmp_path / "c.pst"), pst.FileFormatVersion.UNICODE) as s:
        folder = s.root_folder.add_sub_folder("Calendar")
        for back in (message.to_mapi_message_item(), s.extract_message(folder.add_mapi_message_item(c)).to_mapi_message_item()):
            z = back.start_date_time_zone
            assert (z.key_name, [(r.year, r.bias) for r in z.time_zone_rules]) == ("W. Europe Standard Time", [(2024, -60)])
            r = back.recurrence
            assert (r.recurrence_pattern.period, r.recurrence_pattern.occurrence_count, r.clip_start) == \
                (2, 5, datetime.datetime(2027, 1, 4))
            a = back.attendees
            assert a.response_requested and [x.email_address for x in a.appointment_unsendable_recipients] == ["gone@example.test"]
        del folder, back, z, r, a
    del c, zone, rule, attendees, message


TASK = "00062003-0000-0000-c000-000000000046"
WEEKLY = "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO;COUNT=6"
# Bytes of what the model reads none of: the first day of a weekly pattern's weeks (after its days,
# end and count), and the weekday of a zone's first standard date (after a header that names "Zone").
FIRST_DAY, ZONE_WEEKDAY = 34, 18 + 38


def task_with_recurrence(m):
    t = m.MapiTask("Report", "Every other Monday", datetime.datetime(2027, 1, 4, 9), datetime.datetime(2027, 1, 4, 17))
    t.recurrence = m.MapiCalendarRecurrencePatternFactory.from_string(WEEKLY)
    return t, {(0x8116, TASK): FIRST_DAY}, lambda item: item.recurrence


def calendar_with_recurrence(m):
    c = m.MapiCalendar("Room 1", "Planning", "Agenda", datetime.datetime(2027, 1, 4, 9), datetime.datetime(2027, 1, 4, 10))
    c.recurrence = m.MapiCalendarEventRecurrence()
    c.recurrence.recurrence_pattern = m.MapiCalendarRecurrencePatternFactory.from_string(WEEKLY)
    zone = m.MapiCalendarTimeZone()
    zone.key_name = "Zone"
    rule = m.MapiCalendarTimeZoneInfo()
    rule.year, rule.bias = 2024, -60
    zone.time_zone_rules = m.MapiCalendarTimeZoneInfoCollection()
    zone.time_zone_rules.append(rule)
    c.start_date_time_zone = zone
    return c, {(0x8216, APPOINTMENT): FIRST_DAY, (0x825E, APPOINTMENT): ZONE_WEEKDAY}, \
        lambda item: item.recurrence.recurrence_pattern


@pytest.mark.parametrize("make", [task_with_recurrence, calendar_with_recurrence], ids=["task", "calendar"])
def test_parts_of_an_item_only_looked_at_keep_their_bytes_and_edited_ones_are_written(email, m, tmp_path, make):
    import uuid
    item, blobs, pattern = make(m)
    message = m.MapiMessage.load(io.BytesIO(msg_file(m, item)))
    read = []
    for (lid, guid), at in blobs.items():
        data = bytearray(binary(m, message, lid, guid))
        data[at] = 1
        message.set_property(m.PidLidPropertyDescriptor(lid, m.PropertyDataType.BINARY, uuid.UUID(guid)), bytes(data))
        read.append(bytes(data))
    data = io.BytesIO()
    message.save(data)
    for path in PATHS:
        looked_at = m.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()
        shown(looked_at)  # every part read, none changed
        (tmp_path / path.__name__).mkdir()
        back = path(email, looked_at, tmp_path / path.__name__)
        assert [binary(m, back, lid, guid) for lid, guid in blobs] == read, path.__name__
    edited = m.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()
    pattern(edited).period = 3
    written = binary(m, m.MapiMessage.load(io.BytesIO(msg_file(m, edited))), *next(iter(blobs)))
    assert (written[14], written[FIRST_DAY]) == (3, 0)  # written anew, as the model writes a pattern
    del item, message, looked_at, back, edited


@pytest.mark.parametrize("make", [task_with_recurrence, calendar_with_recurrence], ids=["task", "calendar"])
def test_a_recurrence_with_exceptions_is_refused_by_every_write(email, m, tmp_path, make):
    item, _, pattern = make(m)
    pattern(item).exceptions.append(m.MapiCalendarExceptionInfo())
    words = "the recurrence pattern holds 1 exception(s), which the model does not write: remove them to save it"
    writes = [lambda: msg_file(m, item), lambda: item_added(email, item, tmp_path)]
    if isinstance(item, m.MapiCalendar):
        writes.append(lambda: item.save(io.BytesIO(), email.calendar.AppointmentSaveFormat.ICS))
    for write in writes:
        with pytest.raises(RuntimeError, match=re.escape(f"Proxy error(System.NotSupportedException): {words}")):
            write()


def recurring_task(m, rule):
    t = m.MapiTask("Report", "Every Monday", datetime.datetime(2027, 1, 4, 9), datetime.datetime(2027, 1, 4, 17))
    t.recurrence = m.MapiCalendarRecurrencePatternFactory.from_string(rule)
    return t, lambda item: item.recurrence


def recurring_calendar(m, rule):
    c = m.MapiCalendar("Room 1", "Planning", "Agenda", datetime.datetime(2027, 1, 4, 9), datetime.datetime(2027, 1, 4, 10))
    c.recurrence = m.MapiCalendarEventRecurrence()
    c.recurrence.recurrence_pattern = m.MapiCalendarRecurrencePatternFactory.from_string(rule)
    return c, lambda item: item.recurrence.recurrence_pattern


@pytest.mark.parametrize("until", ["20271231T090000Z", "20271231T090000"], ids=["utc", "floating"])
@pytest.mark.parametrize("make", [recurring_task, recurring_calendar], ids=["task", "calendar"])
def test_a_recurrence_ends_where_its_rule_says_through_every_write_and_a_chain_of_them(email, m, tmp_path, make, until):
    """An UNTIL in UTC is an instant, a floating one a clock time (RFC 5545 3.3.10): the pattern's end
    is as dateutil reads the rule, aware or naive, in memory and after each path, one after another."""
    from dateutil.rrule import rrulestr
    rule = "FREQ=WEEKLY;BYDAY=MO;UNTIL=" + until
    zone = datetime.timezone.utc if until.endswith("Z") else None
    want = rrulestr(rule, dtstart=datetime.datetime(2027, 1, 4, 9, tzinfo=zone))._until
    item, pattern = make(m, rule)
    ends = [("made", pattern(item).end_date)]
    for hop, path in enumerate(PATHS + PATHS):  # each path, then a chain of the four, each taking what the one before gave
        (tmp_path / str(hop)).mkdir()
        item = path(email, item, tmp_path / str(hop))
        ends.append((path.__name__, pattern(item).end_date))
    del item
    assert [(name, end, end.tzinfo is None) for name, end in ends] == [(name, want, zone is None) for name, _ in ends]
