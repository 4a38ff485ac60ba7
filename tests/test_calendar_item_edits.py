"""An edit of a MAPI calendar item made of an appointment changes, in the appointment's text it carries,
what the edit names and nothing else, through every write (its ICS file, its MSG file and the appointment
read from it, a storage): the lines the item has no field for (X- lines with their parameters, CATEGORIES,
an attendee's answer, an alarm's own lines) come back as read. The rows are the item's settable members in
the binding description, so a member added there needs its row here. Python's icalendar reads the files."""
import datetime
import io

import icalendar
import pytest

from test_calendar_mapi_rules import BACKS
from test_mapi_item_paths import PATHS
from test_settable_properties import bound, derived, settable

pytestmark = pytest.mark.usefixtures("no_handle_leak")

MEETING = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nMETHOD:REQUEST\r\nX-WR-CALNAME:Team\r\n"
           b"BEGIN:VEVENT\r\nUID:edit-1@example.test\r\nDTSTAMP:20240101T000000Z\r\n"
           b"DTSTART:20240506T090000Z\r\nDTEND:20240506T100000Z\r\nSUMMARY:Review\r\nLOCATION:Room 7\r\n"
           b"DESCRIPTION:The draft\r\nSEQUENCE:1\r\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=4\r\n"
           b"CATEGORIES:Work,Q2\r\nCLASS:CONFIDENTIAL\r\nX-EXAMPLE-ROOM;X-KIND=hall:r-7\r\n"
           b"X-MICROSOFT-CDO-BUSYSTATUS:TENTATIVE\r\nORGANIZER;CN=Ann;SENT-BY=\"mailto:amy@example.test\":"
           b"mailto:ann@example.test\r\n"
           b"ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED;X-SEAT=12:mailto:bob@example.test\r\n"
           b"ATTENDEE;CN=Cy;ROLE=OPT-PARTICIPANT;PARTSTAT=TENTATIVE:mailto:cy@example.test\r\n"
           b"BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Soon\r\nX-EXAMPLE-SOUND:bell\r\n"
           b"END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")

ALARM = "VALARM"  # every line of the event's alarm
# The properties of the event each settable member of the item names (none: the appointment has no line
# for it, and the file is the one read).
NAMES = {
    "location": {"LOCATION"}, "subject": {"SUMMARY"}, "body": {"DESCRIPTION"}, "uid": {"UID"},
    "body_rtf": {"DESCRIPTION"},  # the text body follows the RTF
    "sequence": {"SEQUENCE"}, "start_date": {"DTSTART"}, "end_date": {"DTEND"},
    "is_all_day": {"DTSTART", "DTEND"},
    # An end without a zone of its own is in the start's.
    "start_date_time_zone": {"DTSTART", "DTEND"}, "end_date_time_zone": {"DTEND"},
    # The busy status is said by TRANSP too, to readers of iCalendar alone (free time is transparent).
    "busy_status": {"X-MICROSOFT-CDO-BUSYSTATUS", "TRANSP"}, "organizer": {"ORGANIZER"},
    "recipients": {"ATTENDEE"}, "attendees": {"ATTENDEE"}, "recurrence": {"RRULE"},
    "reminder_set": {ALARM}, "reminder_delta": {ALARM + ".TRIGGER"},
    **{name: set() for name in ("reminder_file_parameter", "appointment_counter_proposal", "client_intent",
                                "key_words", "companies", "categories", "mileage", "billing",
                                "sensitivity", "message_class")},
}
HOUR = datetime.timedelta(hours=1)


def members():
    return {p.name: (owner, p) for owner, p in settable(bound("MapiCalendar"))}


def test_every_settable_member_of_a_calendar_item_has_a_row():
    assert sorted(members()) == sorted(NAMES)


def sample(item, owner, p):
    """A value the item does not hold; a start or end that keeps the item's times in order."""
    now = getattr(item, p.name)
    if p.name in ("start_date", "end_date"):
        return now - HOUR if p.name == "start_date" else now + HOUR
    return derived(owner, p.type, now, p.name)


def lines(data):
    """The event's properties as icalendar reads them (its alarms' as ALARM.<name>), but its stamp."""
    (event,) = icalendar.Calendar.from_ical(data).walk("VEVENT")
    out = {}
    for component, prefix in [(event, "")] + [(a, ALARM + ".") for a in event.walk("VALARM")]:
        for name, value in component.property_items(recursive=False):
            if name not in ("BEGIN", "END", "DTSTAMP"):
                out.setdefault(prefix + name, []).append(value.to_ical() if hasattr(value, "to_ical") else value)
    return out


def changed(before, after):
    names = {n for n in before.keys() | after.keys() if before.get(n) != after.get(n)}
    return {ALARM if n.startswith(ALARM) and not any(x.startswith(ALARM) for x in after) else n for n in names}


def item_of_msg(email):
    data = io.BytesIO()
    email.calendar.Appointment.load(io.BytesIO(MEETING)).save(data, email.calendar.AppointmentSaveFormat.MSG)
    return email.mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()


def item_of_message(email):
    return email.calendar.Appointment.load(io.BytesIO(MEETING)).to_mapi_message().to_mapi_message_item()


@pytest.mark.parametrize("path", [None] + PATHS, ids=lambda f: f.__name__ if f else "direct")
@pytest.mark.parametrize("make", [item_of_msg, item_of_message], ids=lambda f: f.__name__)
def test_an_edit_of_a_calendar_item_changes_only_what_it_names_through_every_write(email, tmp_path, make, path):
    failures = []
    for name, (owner, p) in sorted(members().items()):
        item = make(email)
        setattr(item, name, sample(item, owner, p))
        if path is not None:
            (tmp_path / name).mkdir()
            item = path(email, item, tmp_path / name)
        for back in BACKS:
            before = lines(MEETING)
            after = lines(back(email, item))
            # What the edit does not name is as read; what it names changed.
            if changed(before, after) != NAMES[name]:
                failures.append(f"{name} ({back.__name__}): changed {sorted(changed(before, after))}, "
                                f"names {sorted(NAMES[name])}")
            for kept in ("X-EXAMPLE-ROOM", "CATEGORIES", "CLASS"):
                if after.get(kept) != before[kept]:
                    failures.append(f"{name} ({back.__name__}): {kept} {after.get(kept)}")
            # An invitation stays one.
            if method(back(email, item)) != "REQUEST":
                failures.append(f"{name} ({back.__name__}): METHOD {method(back(email, item))}")
        del item
    assert not failures, "\n".join(failures)


def method(data):
    return icalendar.Calendar.from_ical(data).get("METHOD")


# The lists of the item's recurrence pattern (the binding's properties of a list type), each with an entry
# added: the lines of the event it names (the series' EXDATEs, none for a modified instance, whose changes
# the text does not hold, the rest as read), or the words that refuse it at every write (the model writes
# no exceptions of a series).
SERIES = datetime.datetime(2024, 5, 13, 9, tzinfo=datetime.timezone.utc)  # the second instance of the meeting
LISTS = {
    "deleted_instance_dates": (lambda m: SERIES, {"EXDATE"}),
    "modified_instance_dates": (lambda m: SERIES, set()),
    "exceptions": (lambda m: m.MapiCalendarExceptionInfo(), "holds 1 exception"),
}


def pattern_lists():
    from test_settable_properties import properties
    return sorted(p.name for _, p in properties(bound("MapiCalendarRecurrencePattern")) if p.type.generic == "ilist")


def test_every_list_of_a_calendar_items_pattern_has_a_row():
    assert pattern_lists() == sorted(LISTS)


@pytest.mark.parametrize("path", [None] + PATHS, ids=lambda f: f.__name__ if f else "direct")
@pytest.mark.parametrize("make", [item_of_msg, item_of_message], ids=lambda f: f.__name__)
def test_an_entry_added_to_a_list_of_the_pattern_changes_only_what_it_names(email, tmp_path, make, path):
    for name, (entry, names) in LISTS.items():
        item = make(email)
        getattr(item.recurrence.recurrence_pattern, name).append(entry(email.mapi))
        if isinstance(names, str):
            with pytest.raises(RuntimeError, match=r"NotSupportedException\): the recurrence pattern " + names):
                BACKS[0](email, item)
            continue
        if path is not None:
            (tmp_path / name).mkdir()
            item = path(email, item, tmp_path / name)
        for back in BACKS:
            written = back(email, item)
            assert changed(lines(MEETING), lines(written)) == names, (name, back.__name__)
            assert method(written) == "REQUEST"
    del item


def test_an_edit_keeps_each_attendees_answer_and_an_alarms_own_lines(email):
    """Renaming an attendee, making another optional and adding a third change those and keep the answers
    and parameters read; a new lead time of the reminder keeps its alarm's description and X- line."""
    m = email.mapi
    item = item_of_message(email)
    bob = item.recipients[0]
    bob.display_name = "Robert"
    del item.recipients[1]
    item.recipients.add("cy@example.test", "Cy", m.MapiRecipientType.TO)
    item.recipients.add("dee@example.test", "Dee", m.MapiRecipientType.CC)
    item.reminder_delta = 30
    data = io.BytesIO()
    item.save(data)
    (event,) = icalendar.Calendar.from_ical(data.getvalue()).walk("VEVENT")
    people = {str(a): a.params for a in event["ATTENDEE"]}
    assert (people["mailto:bob@example.test"]["CN"], people["mailto:bob@example.test"]["PARTSTAT"],
            people["mailto:bob@example.test"]["X-SEAT"]) == ("Robert", "ACCEPTED", "12")
    assert (people["mailto:cy@example.test"]["ROLE"], people["mailto:cy@example.test"]["PARTSTAT"]) == \
        ("REQ-PARTICIPANT", "TENTATIVE")
    assert people["mailto:dee@example.test"]["ROLE"] == "OPT-PARTICIPANT"
    (alarm,) = event.walk("VALARM")
    assert (alarm["TRIGGER"].dt, str(alarm["DESCRIPTION"]), str(alarm["X-EXAMPLE-SOUND"])) == \
        (datetime.timedelta(minutes=-30), "Soon", "bell")
    assert str(event["ORGANIZER"].params["SENT-BY"]) == "mailto:amy@example.test"
    del item, bob


def test_an_edit_set_back_writes_the_text_as_read(email, tmp_path):
    """An item edited, written, and set back as read writes its appointment's text as read again."""
    m = email.mapi
    item = item_of_message(email)
    item.location = "Room 9"
    first = m.MapiMessage.load(io.BytesIO(msg_of(m, item))).to_mapi_message_item()
    assert str(icalendar.Calendar.from_ical(ics(first)).walk("VEVENT")[0]["LOCATION"]) == "Room 9"
    item.location = "Room 7"
    again = m.MapiMessage.load(io.BytesIO(msg_of(m, item))).to_mapi_message_item()
    assert lines(ics(again)) == lines(MEETING)
    del item, first, again


def msg_of(m, item):
    data = io.BytesIO()
    item.save(data, m.MapiCalendarSaveOptions.default_msg)
    return data.getvalue()


def ics(item):
    data = io.BytesIO()
    item.save(data)
    return data.getvalue()


def test_a_message_edited_as_a_message_gives_an_item_whose_file_has_the_edit(email):
    """The subject and body of a MAPI message of an appointment, changed on the message, are the summary and
    description its calendar item writes, with the other lines as read; unchanged, an appointment without a
    description writes none."""
    cal = email.calendar
    message = cal.Appointment.load(io.BytesIO(MEETING)).to_mapi_message()
    message.subject, message.body = "Review, moved", "The new draft"
    written = lines(ics(message.to_mapi_message_item()))
    assert changed(lines(MEETING), written) == {"SUMMARY", "DESCRIPTION"}
    assert (written["SUMMARY"], written["DESCRIPTION"]) == ([b"Review\\, moved"], [b"The new draft"])
    bare = MEETING.replace(b"DESCRIPTION:The draft\r\n", b"")
    item = cal.Appointment.load(io.BytesIO(bare)).to_mapi_message().to_mapi_message_item()
    assert lines(ics(item)) == lines(bare)
    del message, item
