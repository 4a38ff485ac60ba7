"""Single overloads called with positional arguments take the direct path (each argument converted in
place by its kind's fast form); keyword arguments take the parser. Both give the same result or the
same exception for every kind, None and values of the wrong type or out of range included."""
import enum
import itertools

import pytest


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
