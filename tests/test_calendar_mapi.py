"""The parts of a MAPI calendar item: addresses, attendees, exceptions, save options, the event
recurrence with the pattern kinds reached through their casts, and the time zones with their
unsigned 16- and 32-bit fields."""
import datetime as dt

import pytest

from orvane.email import mapi
from orvane import email

AppointmentSaveFormat = email.calendar.AppointmentSaveFormat
DayPosition = email.calendar.recurrences.DayPosition

DOW = mapi.MapiCalendarDayOfWeek


def test_electronic_address_constructors_route(hooks, no_handle_leak):
    made = [mapi.MapiElectronicAddress(), mapi.MapiElectronicAddress("Ann", "SMTP", "ann@example.com"),
            mapi.MapiElectronicAddress("ann@example.com"), mapi.MapiElectronicAddress("+1 555", "ann@example.com"),
            mapi.MapiElectronicAddress(email_address="bo@example.com"),
            mapi.MapiElectronicAddress(fax_number="+1 556", email_address=None)]
    assert [x.split("(")[0] for x in hooks.delegates("MapiElectronicAddress") if x.startswith("ctor_")] == \
        ["ctor_000_MapiElectronicAddress", "ctor_001_MapiElectronicAddress", "ctor_002_MapiElectronicAddress",
         "ctor_003_MapiElectronicAddress", "ctor_002_MapiElectronicAddress", "ctor_003_MapiElectronicAddress"]
    assert [(x.display_name, x.address_type, x.email_address, x.fax_number) for x in made[1:4]] == [
        ("Ann", "SMTP", "ann@example.com", None), (None, None, "ann@example.com", None),
        (None, None, "ann@example.com", "+1 555")]
    assert made[0].is_empty and not made[2].is_empty
    with pytest.raises(TypeError) as e:
        mapi.MapiElectronicAddress(display_name="Ann", email_address="ann@example.com")
    assert len(e.value.args[0]) == 4
    with pytest.raises(AttributeError):
        made[0].is_empty = False


def test_attendees_flags(no_handle_leak):
    a = mapi.MapiCalendarAttendees()
    a.response_requested = True
    assert (a.response_requested, a.not_allow_propose) == (True, False)
    with pytest.raises(TypeError, match="^can't build bool from 'int'$"):
        a.not_allow_propose = 1
    with pytest.raises(TypeError):
        mapi.MapiCalendarAttendees(None)


def test_attendees_are_a_view_over_the_calendar_and_set_by_copy(no_handle_leak):
    """A meeting's attendees are its recipients, those it sends nothing to and two flags of its store;
    one made alone holds values of its own, which a calendar copies."""
    c = mapi.MapiCalendar("Room 7", "Review", "", dt.datetime(2039, 5, 6, 9), dt.datetime(2039, 5, 6, 10))
    assert no_attendees(c.attendees)
    alone = mapi.MapiCalendarAttendees()
    assert (alone.appointment_recipients, alone.appointment_unsendable_recipients) == (None, None)
    alone.appointment_recipients = mapi.MapiRecipientCollection()
    alone.appointment_recipients.add("bob@example.test", "Bob", mapi.MapiRecipientType.TO)
    alone.response_requested = True
    c.attendees = alone
    alone.appointment_recipients[0].display_name = "Robert"  # the calendar holds a copy
    view = c.attendees
    assert [r.display_name for r in c.recipients] == ["Bob"] and view.response_requested
    view.not_allow_propose = False
    view.appointment_unsendable_recipients.add("cy@example.test", "Cy", mapi.MapiRecipientType.CC)
    view.appointment_recipients.add("dee@example.test", "Dee", mapi.MapiRecipientType.CC)
    assert [r.email_address for r in c.recipients] == ["bob@example.test", "dee@example.test"]  # it writes through
    assert [r.email_address for r in c.attendees.appointment_unsendable_recipients] == ["cy@example.test"]
    other = mapi.MapiCalendar()
    other.attendees = c.attendees  # copied, not shared
    other.attendees.appointment_recipients[0].display_name = "Other Bob"
    assert c.recipients[0].display_name == "Bob" and other.attendees.response_requested
    c.attendees = None
    assert no_attendees(c.attendees) and len(c.recipients) == 0
    c.attendees.appointment_recipients.add("eve@example.test", "Eve", mapi.MapiRecipientType.TO)  # empty, live
    assert [r.email_address for r in c.recipients] == ["eve@example.test"]
    del c, alone, view, other


def no_attendees(a):
    """A meeting's attendees while it has none: an empty view, never None."""
    return (type(a) is mapi.MapiCalendarAttendees and len(a.appointment_recipients) == 0
            and not a.response_requested and not a.not_allow_propose)


def test_exception_info_values(no_handle_leak):
    x = mapi.MapiCalendarExceptionInfo()
    x.start_date_time = dt.date(2024, 4, 2)
    x.meeting_type = mapi.MapiCalendarState.MEETING
    x.busy_status = mapi.MapiCalendarBusyStatus.BUSY
    x.reminder_delta = -15
    assert (x.start_date_time, x.meeting_type, x.busy_status, x.reminder_delta) == \
        (dt.datetime(2024, 4, 2), mapi.MapiCalendarState.MEETING, mapi.MapiCalendarBusyStatus.BUSY, -15)
    with pytest.raises(TypeError, match="^can't build MapiCalendarState value from 'int'$"):
        x.meeting_type = 1
    for name in ("override_flags", "has_attachment"):
        with pytest.raises(AttributeError):
            setattr(x, name, getattr(x, name))


def test_save_options_and_their_statics(no_handle_leak):
    with pytest.raises(TypeError, match="type has no available constructor"):
        mapi.MapiCalendarSaveOptions()
    msg = mapi.MapiCalendarSaveOptions.from_save_format(AppointmentSaveFormat.MSG)
    assert type(msg) is mapi.MapiCalendarSaveOptions and msg.save_format == AppointmentSaveFormat.MSG
    view = mapi.MapiCalendarMsgSaveOptions._cast_as(msg)
    assert type(view.value) is mapi.MapiCalendarMsgSaveOptions
    with pytest.raises(TypeError, match="^can't build AppointmentSaveFormat value from 'int'$"):
        mapi.MapiCalendarSaveOptions.from_save_format(1)
    ics = mapi.MapiCalendarSaveOptions.default_ics
    assert type(ics) is mapi.MapiCalendarIcsSaveOptions and ics is not mapi.MapiCalendarSaveOptions.default_ics
    assert type(mapi.MapiCalendarIcsSaveOptions.default_msg) is mapi.MapiCalendarMsgSaveOptions
    assert ics.save_format == AppointmentSaveFormat.ICS
    ics.product_identifier = None
    ics.keep_original_date_time_stamp = True
    assert (ics.product_identifier, ics.keep_original_date_time_stamp) == (None, True)
    assert not hasattr(mapi.MapiCalendarSaveOptions, "set_default_ics")


# ---- patterns ---------------------------------------------------------------------------------------

# (RRULE text, the kind it makes, fields of the kind's view)
PATTERNS = [
    ("FREQ=DAILY;INTERVAL=2;COUNT=5", mapi.MapiCalendarDailyRecurrencePattern,
     {"period": 2, "occurrence_count": 5, "end_type": mapi.MapiCalendarRecurrenceEndType.END_AFTER_N_OCCURRENCES,
      "frequency": mapi.MapiCalendarRecurrenceFrequency.DAILY}),
    ("RRULE:FREQ=WEEKLY;BYDAY=MO,FR", mapi.MapiCalendarWeeklyRecurrencePattern,
     {"period": 1, "day_of_week": DOW.MONDAY | DOW.FRIDAY,
      "end_type": mapi.MapiCalendarRecurrenceEndType.NEVER_END}),
    ("FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20241215T000000Z", mapi.MapiCalendarMonthlyRecurrencePattern,
     {"day": 15, "pattern_type": mapi.MapiCalendarRecurrencePatternType.MONTH,
      "end_date": dt.datetime(2024, 12, 15, tzinfo=dt.timezone.utc)}),
    ("FREQ=MONTHLY;BYDAY=-1FR", mapi.MapiCalendarMonthlyNthRecurrencePattern,
     {"position": DayPosition.LAST, "day_of_week": DOW.FRIDAY,
      "pattern_type": mapi.MapiCalendarRecurrencePatternType.MONTH_NTH}),
    ("FREQ=YEARLY;BYMONTHDAY=4", mapi.MapiCalendarMonthlyRecurrencePattern,
     {"period": 12, "frequency": mapi.MapiCalendarRecurrenceFrequency.YEARLY}),
]


@pytest.mark.parametrize("text,kind,fields", PATTERNS)
def test_the_factory_gives_a_pattern_reached_through_its_kind(no_handle_leak, text, kind, fields):
    p = mapi.MapiCalendarRecurrencePatternFactory.from_string(pattern=text)
    assert type(p) is mapi.MapiCalendarRecurrencePattern
    assert kind._is_assignable(p) is True
    view = kind._cast_as(p).value
    assert type(view) is kind
    assert {name: getattr(view, name) for name in fields} == fields
    others = [k for k in (mapi.MapiCalendarDailyRecurrencePattern, mapi.MapiCalendarWeeklyRecurrencePattern,
                          mapi.MapiCalendarMonthlyNthRecurrencePattern) if k is not kind]
    assert [k._cast_as(p) for k in others] == [(0, None)] * len(others)


def test_the_factory_refuses(no_handle_leak):
    F = mapi.MapiCalendarRecurrencePatternFactory
    with pytest.raises(TypeError, match="type has no available constructor"):
        F()
    with pytest.raises(TypeError, match="^can't build String from 'int'$"):
        F.from_string(5)
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        F.from_string(None)
    with pytest.raises(RuntimeError, match="NotSupportedException"):
        F.from_string("FREQ=HOURLY")
    # An end that cannot be read is no endless series.
    with pytest.raises(RuntimeError, match=r"ArgumentException\): its UNTIL, '2026', is neither a date nor a date-time$"):
        F.from_string("FREQ=DAILY;UNTIL=2026")
    assert F._is_assignable(F) is False and F._cast_as(5) == (0, None)
    assert str(F._type_of()) == "Orvane.Email.Mapi.MapiCalendarRecurrencePatternFactory"
    with pytest.raises(TypeError, match="^cannot convert from  'int' to 'orvane.email.mapi.MapiCalendarRecurrencePatternFactory'$"):
        F._reinterpret_obj(5)


def test_pattern_values(no_handle_leak):
    w = mapi.MapiCalendarWeeklyRecurrencePattern()
    for value in (1, 2147483647):
        w.period = value
        assert w.period == value
    # The converter takes every UInt32; the model refuses a period no rule steps by.
    for value in (0, 4294967295):
        with pytest.raises(RuntimeError, match=rf"ArgumentOutOfRangeException\): a recurrence's Period is at (least|most) "
                                               rf"\d+, not {value} "):
            w.period = value
        assert w.period == 2147483647
    for value in (-1, 2 ** 32):
        with pytest.raises(OverflowError):
            w.period = value
    with pytest.raises(TypeError, match="^can't build 'UInt32' from 'bool'$"):
        w.occurrence_count = True
    with pytest.raises(TypeError, match="^can't build MapiCalendarDayOfWeek value from 'int'$"):
        w.day_of_week = 2
    with pytest.raises(TypeError, match="^can't build bool from 'int'$"):
        w.sliding_flag = 1
    w.start_date = dt.date(2024, 1, 1)
    assert w.start_date == dt.datetime(2024, 1, 1)
    m = mapi.MapiCalendarMonthlyNthRecurrencePattern()
    with pytest.raises(TypeError, match="^can't build DayPosition value from 'MapiCalendarDayOfWeek'$"):
        m.position = DOW.MONDAY
    with pytest.raises(TypeError, match="type has no available constructor"):
        mapi.MapiCalendarRecurrencePattern()
    with pytest.raises(TypeError):
        mapi.MapiCalendarDailyRecurrencePattern(1)


def test_pattern_lists_are_generic_list_wrappers(no_handle_leak):
    p = mapi.MapiCalendarDailyRecurrencePattern()
    dates = p.deleted_instance_dates
    assert type(dates).__name__ == "_IListWrapper_9F8DCB2C"
    dates.append(dt.date(2024, 2, 1))
    assert list(p.deleted_instance_dates) == [dt.datetime(2024, 2, 1)]
    exceptions = p.exceptions
    assert type(exceptions).__name__ == "_IListWrapper_47F42706"
    exceptions.append(mapi.MapiCalendarExceptionInfo())
    assert len(p.exceptions) == 1 and type(p.exceptions[0]) is mapi.MapiCalendarExceptionInfo
    with pytest.raises(TypeError, match="^can't build MapiCalendarExceptionInfo value from 'int'$"):
        exceptions.append(3)
    with pytest.raises(AttributeError):
        p.exceptions = []


def test_event_recurrence_holds_its_pattern_as_the_base(no_handle_leak):
    r = mapi.MapiCalendarEventRecurrence()
    weekly = mapi.MapiCalendarWeeklyRecurrencePattern()
    weekly.day_of_week = DOW.TUESDAY
    r.recurrence_pattern = weekly
    back = r.recurrence_pattern
    assert type(back) is mapi.MapiCalendarRecurrencePattern and not hasattr(back, "day_of_week")
    assert mapi.MapiCalendarWeeklyRecurrencePattern._cast_as(back).value.day_of_week == DOW.TUESDAY
    r.clip_start = dt.date(2024, 1, 1)
    with pytest.raises(TypeError, match="^can't build DateTime from 'NoneType'$"):
        r.clip_end = None
    r.time_zone_struct = mapi.MapiCalendarTimeZone()
    r.time_zone_struct = None
    assert r.time_zone_struct is None
    with pytest.raises(TypeError, match="^can't build MapiCalendarRecurrencePattern value from 'int'$"):
        r.recurrence_pattern = 5


# ---- time zones -------------------------------------------------------------------------------------

def test_time_zone_rule_fields_are_unsigned_16_bit(no_handle_leak):
    rule = mapi.MapiCalendarTimeZoneRule()
    for value in (0, 65535):
        rule.year = value
        assert rule.year == value
    with pytest.raises(OverflowError, match="^value too big to convert to 'UInt16'$"):
        rule.month = 65536
    with pytest.raises(OverflowError):
        rule.hour = -1
    with pytest.raises(TypeError, match="^can't build 'UInt16' from 'bool'$"):
        rule.minute = True
    with pytest.raises(AttributeError):
        rule.date = dt.datetime(2024, 1, 1)
    # The last Sunday of March 2024, 2 o'clock: the day daylight time starts in much of Europe.
    rule.year, rule.month, rule.position, rule.hour = 2024, 3, DayPosition.LAST, 2
    assert rule.date.month == 3 and rule.date.hour == 2


def test_time_zone_info_and_its_list(no_handle_leak):
    info = mapi.MapiCalendarTimeZoneInfo()
    info.bias = -60
    info.time_zone_flags = mapi.MapiCalendarTimeZoneFlags.TZRULE_FLAG_EFFECTIVE_TZREG
    info.standard_date = mapi.MapiCalendarTimeZoneRule()
    info.daylight_date = None
    assert (info.bias, info.daylight_date, type(info.standard_date)) == (-60, None, mapi.MapiCalendarTimeZoneRule)
    with pytest.raises(OverflowError):
        info.standard_bias = 2 ** 31
    zone = mapi.MapiCalendarTimeZone()
    zone.key_name = "W. Europe Standard Time"
    rules = mapi.MapiCalendarTimeZoneInfoCollection()
    rules.append(info)
    rules.append(mapi.MapiCalendarTimeZoneInfo())
    zone.time_zone_rules = rules
    back = zone.time_zone_rules
    assert len(back) == 2 and back[0].bias == -60 and [type(x) for x in back[0:2]] == [mapi.MapiCalendarTimeZoneInfo] * 2
    with pytest.raises(TypeError, match="^can't build MapiCalendarTimeZoneInfoCollection value from 'list'$"):
        zone.time_zone_rules = [info]
    with pytest.raises(TypeError, match="^can't build MapiCalendarTimeZoneInfo value from 'int'$"):
        5 in back
    with pytest.raises(TypeError, match="^list indices must be integers or slices, not float$"):
        back[1.5]
    with pytest.raises(ValueError, match="custom sorting key is not supported"):
        back.sort(key=len)


def test_a_cleared_or_absent_set_of_people_reads_as_an_empty_view(no_handle_leak):
    rc = mapi.MapiRecipientCollection()
    rc.add("x@example.test", "x", mapi.MapiRecipientType.TO)
    c = mapi.MapiCalendar("loc", "sum", "", dt.datetime(2027, 1, 4, 9), dt.datetime(2027, 1, 4, 10),
                          "org@example.test", rc)
    c.attendees.appointment_recipients.clear()
    assert no_attendees(c.attendees)
    c.attendees.appointment_recipients.add("y@example.test", "y", mapi.MapiRecipientType.CC)
    t = mapi.MapiTask("s", "b", dt.datetime(2027, 1, 1), dt.datetime(2027, 1, 5))
    t.users = mapi.MapiTaskUsers()
    t.users.attendees.add("z@example.test", "z", mapi.MapiRecipientType.TO)
    assert ([r.email_address for r in c.recipients], [r.email_address for r in t.recipients]) == \
        (["y@example.test"], ["z@example.test"])
    del rc, c, t


def test_the_busy_status_is_the_known_property_of_that_name(no_handle_leak):
    import io
    import icalendar
    BUSY = mapi.KnownPropertyList.BUSY_STATUS
    c = mapi.MapiCalendar("l", "s", "d", dt.datetime(2027, 1, 4, 9), dt.datetime(2027, 1, 4, 10), "o@example.test",
                          mapi.MapiRecipientCollection())
    c.set_property(BUSY, 2)
    assert c.busy_status is mapi.MapiCalendarBusyStatus.BUSY
    c.busy_status = mapi.MapiCalendarBusyStatus.OUT_OF_OFFICE
    assert c.get_property(BUSY).get_value() == 3
    msg, ics = io.BytesIO(), io.BytesIO()
    c.save(msg, AppointmentSaveFormat.MSG)
    c.save(ics, AppointmentSaveFormat.ICS)
    back = mapi.MapiMessage.load(io.BytesIO(msg.getvalue())).to_mapi_message_item()
    assert (back.busy_status, back.get_property(BUSY).get_value()) == (mapi.MapiCalendarBusyStatus.OUT_OF_OFFICE, 3)
    (event,) = icalendar.Calendar.from_ical(ics.getvalue()).walk("VEVENT")
    assert str(event["X-MICROSOFT-CDO-BUSYSTATUS"]) == "OOF"
    del c, back, msg, ics, event
