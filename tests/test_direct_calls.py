"""Single overloads called with positional arguments take the direct path (each argument converted in
place by its kind's fast form); keyword arguments take the parser. Both give the same result or the
same exception for every kind, None and values of the wrong type or out of range included."""
import datetime
import enum
import itertools

import pytest

from value_probes import OddDateTime, Zone


class Text(str):
    pass


class Count(int):
    pass


class Shade(enum.IntEnum):
    DARK = 2


def outcome(call):
    try:
        return ("ok", call())
    except Exception as e:  # the type and text are what a caller sees
        return (type(e).__name__, str(e))


def test_str_int_bool_and_enumeration_arguments(email, test_types, no_handle_leak):
    r = test_types.ProbeRouter()
    high = test_types.MailPriority.HIGH
    texts = ["ab", "", None, Text("abc"), "\u20ac\U0001F4E7", 5, b"ab"]
    # Ints of one digit and of two on either side of the digit's width (30 or 15 bits), then out of range.
    counts = [3, 0, -1, 2**30 - 1, -2**30, 2**15, -2**31, 2**31 - 1, 2**31, -2**31 - 1, True, Count(4), 3.0, None]
    flags = [True, False, 1, None]
    priorities = [high, test_types.MailPriority.LOW, Shade.DARK, 2, None]
    seen = set()
    for text, count, flag, priority in itertools.product(texts, counts, flags, priorities):
        direct = outcome(lambda: r.mix(text, count, flag, priority))
        parsed = outcome(lambda: r.mix(text=text, count=count, flag=flag, priority=priority))
        assert direct == parsed, (text, count, flag, priority)
        seen.add(direct[0])
    assert {"ok", "TypeError", "OverflowError"} <= seen
    del r


def test_class_arguments(email, no_handle_leak):
    R = email.calendar.recurrences
    a, b = R.CalendarRecurrence("RRULE:FREQ=DAILY"), R.CalendarRecurrence("RRULE:FREQ=WEEKLY")
    others = [a, b, R.CalendarRecurrence("RRULE:FREQ=DAILY"), None, R.CalendarRecurrence.__new__(R.CalendarRecurrence),
              email.MailAddress("ann@example.com"), "RRULE:FREQ=DAILY", 5]
    for other in others:
        assert outcome(lambda: a.equals(other)) == outcome(lambda: a.equals(other=other)), other
    assert outcome(lambda: a.equals(a)) == ("ok", True) and outcome(lambda: a.equals(b)) == ("ok", False)
    del a, b, others


@pytest.mark.parametrize("value", ["Annie", "", None, Text("Ann"), 5, b"Ann"])
def test_a_setter_takes_what_the_converter_takes(email, value, no_handle_leak):
    a = email.MailAddress("ann@example.com", "Ann")
    try:
        a.display_name = value
    except TypeError as e:
        assert type(value) not in (str, Text, type(None)) and str(e).startswith("can't build String from")
    else:
        assert a.display_name == value
    del a


# A property of each result kind that reads straight from its delegate, with a value and, where the
# kind has one, None.
GETTERS = [
    ("mime.ContentDisposition()", "inline", "bool"),
    ("amp.AmpAttributes()", "width", "int32"),
    ("mime.ContentDisposition()", "size", "int64"),
    ("mapi.MapiCalendarTimeZoneRule()", "month", "uint16"),
    ("mapi.MapiCalendarDailyRecurrencePattern()", "period", "uint32"),
    ("calendar.Task()", "percent_complete", "float32"),
    ("MailMessage()", "time_zone_offset", "timespan"),
    ("MailMessage()", "priority", "enumeration"),
    ("MailAddress('ann@example.com', 'Ann')", "display_name", "str"),
    ("MailAddress('ann@example.com')", "display_name", "empty str"),
    ("MailMessage()", "from_address", "class, None"),
    ("with_sender()", "from_address", "class"),
    ("MailMessage()", "to", "class"),
]


@pytest.mark.parametrize("factory, name, kind", GETTERS, ids=[g[2] for g in GETTERS])
def test_a_getter_reads_what_the_general_accessor_reads(email, test_types, factory, name, kind, no_handle_leak):
    def with_sender():
        m = email.MailMessage()
        m.from_address = email.MailAddress("ann@example.com", "Ann")
        return m

    obj = eval(factory, {"with_sender": with_sender, **vars(email)})
    direct, general = outcome(lambda: getattr(obj, name)), outcome(lambda: test_types.general_get(obj, name))
    assert direct[0] == general[0] == "ok"
    # A bound object comes back as a new wrapper over the same .NET object, which compares equal.
    assert type(direct[1]) is type(general[1]) and direct[1] == general[1]
    # A wrapper without its .NET object: the same error on both ways.
    empty = type(obj).__new__(type(obj))
    assert outcome(lambda: getattr(empty, name)) == outcome(lambda: test_types.general_get(empty, name))
    assert outcome(lambda: getattr(empty, name))[0] != "ok"
    del obj, direct, general, empty


# Single overloads of each result kind, static ones among them: positional (the direct entry) and
# by keyword (the parser) give the same outcome for every value, None and wrong types included.
METHODS = [
    ("tools.logging.LoggerManager", "contains_logger", "name", ["x", "", None, Text("x"), 5, b"x"]),
    ("MailMessage()", "set_html_body", "value", ["<p>a</p>", None, Text("<b>"), 5, b"<p>"]),
]


@pytest.mark.parametrize("factory, name, keyword, values", METHODS, ids=[m[1] for m in METHODS])
def test_single_overloads_of_each_result_kind(email, factory, name, keyword, values, no_handle_leak):
    obj = eval(factory, vars(email))
    method = getattr(obj, name)
    extra = {"set_html_body": {"detect_encoding": False}}.get(name, {})
    for value in values:
        direct = outcome(lambda: method(value, *extra.values()))
        parsed = outcome(lambda: method(**{keyword: value}, **extra))
        assert direct == parsed, value
    del obj, method


# A writable property of each value kind, with values its fast form takes, None, wrong types and
# values out of range.
SETTERS = [
    ("mime.ContentDisposition()", "inline", [True, False, 1, None, "yes"]),
    ("amp.AmpAttributes()", "width", [640, 0, -1, 2**30 - 1, -2**30, 2**31, -2**31 - 1, True, Count(3), 3.0, None, "1"]),
    ("mime.ContentDisposition()", "size", [2**40, 0, -1, 2**30 - 1, -2**30, 2**63 - 1, 2**63, Count(5), 1.0, None]),
    ("MailMessage()", "priority", ["HIGH", 2, None, Shade.DARK]),
    ("MailAddress('ann@example.com', 'Ann')", "display_name", ["Annie", "", None, Text("Ann"), 5, b"Ann"]),
    ("MailMessage()", "from_address", ["address", None, "ann@example.com", 5]),
    ("mime.ContentDisposition()", "creation_date", ["when", None, "2024-05-17", 5]),
]


@pytest.mark.parametrize("factory, name, values", SETTERS, ids=[s[1] for s in SETTERS])
def test_a_setter_writes_what_the_general_accessor_writes(email, test_types, factory, name, values, no_handle_leak):
    import datetime
    named = {"HIGH": email.MailPriority.HIGH, "address": email.MailAddress("ann@example.com", "Ann"),
             "when": datetime.datetime(2024, 5, 17, 9, 30)}
    for value in values:
        value = named.get(value, value) if type(value) is str else value
        a, b = eval(factory, vars(email)), eval(factory, vars(email))
        direct = outcome(lambda: setattr(a, name, value))
        general = outcome(lambda: test_types.general_set(b, name, value))
        assert direct == general, value
        assert outcome(lambda: getattr(a, name)) == outcome(lambda: getattr(b, name)), value
        empty = type(a).__new__(type(a))
        assert outcome(lambda: setattr(empty, name, value)) == outcome(lambda: test_types.general_set(empty, name, value))
        del a, b, empty
    named.clear()


# ---- dates, times, time spans and floats: the fast forms beside the converters

class Moment(datetime.datetime):
    pass


class Day(datetime.date):
    pass


class Span(datetime.timedelta):
    @classmethod
    def of(cls, delta):
        return cls(days=delta.days, seconds=delta.seconds, microseconds=delta.microseconds)


class Real(float):
    pass


def fixed(hours, minutes=0, name=None):
    offset = datetime.timedelta(hours=hours, minutes=minutes)
    return datetime.timezone(offset, name) if name else datetime.timezone(offset)


UTC = datetime.timezone.utc
# More fixed zones than the converter keeps (four), so that kept ones are replaced in turn.
DATETIMES = [
    datetime.datetime(2024, 5, 17, 9, 30), datetime.datetime(1, 1, 1), datetime.datetime(2000, 2, 29, 6, 7, 8, 9),
    datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
    datetime.datetime(2024, 5, 17, 9, 30, tzinfo=UTC), datetime.datetime(1, 1, 1, tzinfo=UTC),
    datetime.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC),
    datetime.datetime(2024, 5, 17, 9, 30, tzinfo=fixed(2)), datetime.datetime(2024, 5, 17, 9, 30, tzinfo=fixed(-5, -30)),
    datetime.datetime(2024, 1, 1, tzinfo=fixed(14)), datetime.datetime(2024, 12, 31, 23, 59, tzinfo=fixed(-12)),
    datetime.datetime(2024, 5, 17, tzinfo=fixed(0, name="Zero")), datetime.datetime(2024, 5, 17, tzinfo=fixed(2, name="EET")),
    datetime.datetime(2024, 5, 17, 9, 30).astimezone(),
    # Outside .NET's range once in UTC, and just inside it.
    datetime.datetime(1, 1, 1, tzinfo=fixed(1)), datetime.datetime(1, 1, 1, tzinfo=fixed(-1)),
    datetime.datetime(9999, 12, 31, 23, 30, tzinfo=fixed(-1)), datetime.datetime(9999, 12, 31, 23, 30, tzinfo=fixed(1)),
    datetime.datetime(2024, 5, 17, 9, 30, tzinfo=Zone(datetime.timedelta(hours=3))),
    datetime.datetime(2024, 5, 17, 9, 30, tzinfo=Zone(None)),
    datetime.datetime(2024, 5, 17, 9, 30, tzinfo=Zone(ValueError("no offset here"))),
    datetime.datetime(2024, 5, 17, 9, 30, tzinfo=Zone(5)),
    Moment(2024, 5, 17, 9, 30), Moment(2024, 5, 17, 9, 30, tzinfo=fixed(2)), OddDateTime(2024, 5, 17),
    datetime.date(2024, 5, 17), datetime.date(1, 1, 1), datetime.date(9999, 12, 31), Day(2024, 2, 29),
    datetime.time(3, 4, 5, 6), datetime.time(1, 0, tzinfo=fixed(2)),
    None, "2024-05-17", 5, 1.5, datetime.timedelta(days=1),
]


def type_name(value):
    """The type's name as a refusal gives it: a type of the datetime module by its dotted name."""
    t = type(value)
    return f"datetime.{t.__name__}" if t.__module__ == "datetime" else t.__name__


def stored(read):
    """What reading gives back: its repr (which shows the zone), or the error."""
    got = outcome(read)
    return (got[0], repr(got[1])) if got[0] == "ok" else got


def in_dotnet_terms(value):
    """What a date or datetime becomes as a .NET DateTime, by Python's own arithmetic: naive as it
    reads, aware as the same moment in UTC; the error Python meets on the way, or None for others."""
    if not isinstance(value, datetime.date) or type(value) is OddDateTime:
        return None
    if not isinstance(value, datetime.datetime):
        return ("ok", repr(datetime.datetime(value.year, value.month, value.day)))
    clock = datetime.datetime(value.year, value.month, value.day, value.hour, value.minute, value.second,
                              value.microsecond)
    try:
        offset = value.utcoffset()
        return ("ok", repr(clock if offset is None else (clock - offset).replace(tzinfo=UTC)))
    except Exception as e:
        return (type(e).__name__, str(e))


def test_a_datetime_converts_alike_through_a_fast_setter_and_the_general_path(email, no_handle_leak):
    # LogEntry.time_stamp takes the fast form; EventList.birthday is nullable, so every value goes
    # through the converter inside its has-value record; the static factory called by keyword goes
    # through the parser, positionally through the fast form.
    entry, events = email.tools.logging.LogEntry(), email.personalinfo.EventList()
    make = email.mapi.MapiProperty.create_mapi_property_from_date_time
    tag = 0x30070040
    for value in DATETIMES * 2:  # the second time, each fixed zone is one the converter has seen
        fast = outcome(lambda: setattr(entry, "time_stamp", value))
        general = outcome(lambda: setattr(events, "birthday", value))
        if value is None:  # allowed on the nullable property alone
            assert fast == ("TypeError", "can't build DateTime from 'NoneType'") and general == ("ok", None)
            assert events.birthday is None
            continue
        assert fast == general, value
        if fast[0] == "ok":
            assert stored(lambda: entry.time_stamp) == stored(lambda: events.birthday), value
            expected = in_dotnet_terms(value)
            if expected:
                assert stored(lambda: entry.time_stamp) == expected, value
        else:
            assert expected_refusal(value, fast), (value, fast)
        by_position = outcome(lambda: make(tag, value))
        by_keyword = outcome(lambda: make(tag=tag, data=value))
        assert by_position[0] == by_keyword[0], value
        if by_position[0] == "ok":
            assert stored(by_position[1].get_date_time) == stored(by_keyword[1].get_date_time), value
        else:
            assert by_position == by_keyword, value
        del by_position, by_keyword
    del entry, events


def expected_refusal(value, got):
    """The converter's refusal of a value it cannot take: a type it has no form for, the error of
    the value's own utcoffset, an offset that is no timedelta, or a moment outside .NET's range."""
    if not isinstance(value, (datetime.date, datetime.time)):
        return got == ("TypeError", f"can't build DateTime from '{type_name(value)}'")
    try:
        offset = value.utcoffset() if isinstance(value, (datetime.datetime, datetime.time)) else None
    except Exception as e:
        return got == (type(e).__name__, str(e))
    if not isinstance(offset, (datetime.timedelta, type(None))):
        return got == ("TypeError", "instance utcoffset() return wrong value")
    return got == ("OverflowError", "value too large or too small for .Net DateTime")


# Each value beside a twin of a subclass, which the fast form passes over and the converter takes.
TWINNED = [
    ("MailMessage()", "time_zone_offset", Span.of,
     [datetime.timedelta(hours=2), datetime.timedelta(hours=-5, minutes=-30), datetime.timedelta(microseconds=1),
      datetime.timedelta(days=-1, seconds=1), datetime.timedelta(0), datetime.timedelta.max, datetime.timedelta.min]),
    ("calendar.Task()", "percent_complete", Real,
     [0.5, 0.1, -0.0, 1e-46, 3.4028235e38, 3.4028236e38, 3.5e38, 1e300, -1e300, float("inf"), float("nan")]),
]
REFUSED = [("MailMessage()", "time_zone_offset", [None, 5, 1.5, datetime.datetime(2024, 5, 17)], "TimeSpan", "can't build TimeSpan from '{}'"),
           ("calendar.Task()", "percent_complete", [None, 1, True, "0.5", b"0.5"], "Single", "can't build 'Single' from '{}'")]


@pytest.mark.parametrize("factory, name, twin, values", TWINNED, ids=[t[1] for t in TWINNED])
def test_a_time_span_and_a_float_set_alike_through_the_fast_form_and_the_converter(email, factory, name, twin, values,
                                                                                   no_handle_leak):
    fast, general = eval(factory, vars(email)), eval(factory, vars(email))
    seen = set()
    for value in values:
        first = outcome(lambda: setattr(fast, name, value))
        second = outcome(lambda: setattr(general, name, twin(value)))
        assert first == second, value
        assert stored(lambda: getattr(fast, name)) == stored(lambda: getattr(general, name)), value
        seen.add(first[0])
    assert "ok" in seen
    del fast, general


@pytest.mark.parametrize("factory, name, values, clr, text", REFUSED, ids=[r[1] for r in REFUSED])
def test_a_time_span_and_a_float_refuse_other_types_with_the_converters_text(email, factory, name, values, clr, text,
                                                                            no_handle_leak):
    obj = eval(factory, vars(email))
    for value in values:
        assert outcome(lambda: setattr(obj, name, value)) == ("TypeError", text.format(type_name(value))), value
    del obj


# A bound class's own call (the type's vector call) against type.__call__, which makes the wrapper
# through tp_new and then tp_init: the same object or the same exception for every form of arguments.
CONSTRUCTIONS = [
    ("MailAddress", ("ann@example.test",), {}),
    ("MailAddress", ("ann@example.test", "Ann"), {}),
    ("MailAddress", (), {"address": "ann@example.test", "display_name": "Ann"}),
    ("MailAddress", ("ann@example.test",), {"display_name": "Ann"}),
    ("MailAddress", (), {}),
    ("MailAddress", (1, 2, 3, 4, 5), {}),
    ("MailAddress", (), {"nope": 1}),
    ("MailAddress", (None,), {}),
    ("MailAddress", ("not an address",), {}),
    ("ObjectIdentifier", (), {}),
    ("ObjectIdentifier", (1,), {}),
    ("MailMessage", ("ann@example.test", "bob@example.test"), {}),
    ("MailMessage", (), {"from_address": "ann@example.test", "to": "bob@example.test", "subject": "Hi"}),
    ("MailAddressCollection", (), {}),
    ("HeaderType", (), {}),
]


@pytest.mark.parametrize("name,args,kwargs", CONSTRUCTIONS)
def test_a_class_called_makes_what_type_call_makes(email, name, args, kwargs, no_handle_leak):
    cls = getattr(email, name)

    def made(make):
        kind, value = outcome(lambda: make(cls, *args, **kwargs))
        return (kind, str(value) if kind == "ok" else value, type(value) if kind == "ok" else None)
    assert made(lambda c, *a, **k: c(*a, **k)) == made(type.__call__)
