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
    counts = [3, 0, -2**31, 2**31 - 1, 2**31, -2**31 - 1, True, Count(4), 3.0, None]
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
