"""Dates, times and time spans through the static callback table: .NET reads datetime, date,
time and timedelta values with the read callbacks and writes DateTime, DateTimeOffset,
TimeSpan and time zones back with the write callbacks, each checked against .NET's own
calendar."""
import random
from datetime import date, datetime, time, timedelta, timezone

import pytest

from value_probes import (DATE, DATETIME, PATTERN64, TICKS_PER_HOUR, TICKS_PER_MICROSECOND, TIME, TIMEDELTA,
                          OddDateTime, ValueProbes, Zone)


@pytest.fixture(scope="module")
def probes(dotnet):
    return ValueProbes(dotnet)


def ticks(value):
    """100-ns ticks since 0001-01-01 of a naive datetime, or of a timedelta."""
    span = value - datetime(1, 1, 1) if isinstance(value, datetime) else value
    return span // timedelta(microseconds=1) * TICKS_PER_MICROSECOND


def offset_ticks(value):
    return ticks(value.utcoffset())


PLUS2 = timezone(timedelta(hours=2))
MINUS530 = timezone(-timedelta(hours=5, minutes=30))

NAIVE = [
    datetime(1, 1, 1),
    datetime(1, 12, 31, 23, 59, 59, 999999),
    datetime(1600, 2, 29, 12),
    datetime(1900, 2, 28, 23, 59),
    datetime(1900, 3, 1),
    datetime(2000, 2, 29, 6, 7, 8, 9),
    datetime(2024, 12, 31, 1, 2, 3, 456789),
    datetime(9999, 12, 31, 23, 59, 59, 999999),
]


@pytest.mark.parametrize("value", NAIVE, ids=str)
def test_naive_datetime_reaches_dotnet_as_unspecified_datetime(probes, no_handle_leak, value):
    assert probes.raw(value, DATETIME) == "1|%d,%d|-" % (ticks(value), PATTERN64)
    described = probes.describe(value, DATETIME)
    assert described == "DateTime:Unspecified:%d" % ticks(value)
    assert described == probes.parsed("datetime", value.isoformat())  # .NET's own calendar agrees
    back = probes.echo(value, DATETIME)
    assert type(back) is datetime and back == value and back.tzinfo is None


def test_random_datetimes_agree_with_dotnet_calendar(probes):
    rng = random.Random(11)
    span = ticks(datetime(9999, 12, 31, 23, 59, 59, 999999)) // TICKS_PER_MICROSECOND
    for _ in range(2000):
        value = datetime(1, 1, 1) + timedelta(microseconds=rng.randrange(span))
        assert probes.describe(value, DATETIME) == probes.parsed("datetime", value.isoformat()), value
        assert probes.echo(value, DATETIME) == value


AWARE = [
    datetime(2024, 5, 6, 7, 8, 9, 123456, PLUS2),
    datetime(2024, 5, 6, 7, 8, 9, tzinfo=MINUS530),
    datetime(2024, 5, 6, tzinfo=timezone.utc),
    datetime(1, 1, 1, tzinfo=timezone(-timedelta(hours=1))),
    datetime(9999, 12, 31, 23, 59, 59, 999999, timezone(timedelta(hours=1))),
    datetime(2020, 2, 29, tzinfo=timezone(timedelta(hours=14))),
]


@pytest.mark.parametrize("value", AWARE, ids=str)
def test_aware_datetime_reaches_dotnet_as_datetimeoffset(probes, value):
    local = ticks(value.replace(tzinfo=None))
    assert probes.raw(value, DATETIME) == "2|%d,%d|-" % (local, offset_ticks(value))
    described = probes.describe(value, DATETIME)
    assert described == "DateTimeOffset:%d:%d" % (local, offset_ticks(value))
    assert described == probes.parsed("datetimeoffset", value.isoformat())
    back = probes.echo(value, DATETIME)
    assert back == value and back.utcoffset() == value.utcoffset()


@pytest.mark.parametrize("value,raw", [
    (datetime(2024, 1, 1, tzinfo=Zone(None)), "1|%d,%d|-"),  # a zone without an offset reads as naive
    (datetime(2024, 1, 1, tzinfo=Zone(ValueError("boom"))), "0|%d,%d|ValueError: boom"),
    (OddDateTime(2024, 1, 1, tzinfo=PLUS2), "0|%d,%d|TypeError: instance utcoffset() return wrong value"),
])
def test_datetime_offsets_that_give_no_offset_or_fail(probes, value, raw):
    words = (ticks(datetime(2024, 1, 1)), PATTERN64) if raw.startswith("1") else (PATTERN64, PATTERN64)
    assert probes.raw(value, DATETIME) == raw % words


def test_offset_dotnet_cannot_hold_fails_in_dotnet(probes):
    # The offset crosses exactly; DateTimeOffset itself takes whole minutes only.
    value = datetime(2024, 1, 1, tzinfo=timezone(timedelta(seconds=30)))
    assert probes.raw(value, DATETIME) == "2|%d,%d|-" % (ticks(datetime(2024, 1, 1)), 300000000)
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentException\)"):
        probes.describe(value, DATETIME)


@pytest.mark.parametrize("value", [date(1, 1, 1), date(2000, 2, 29), date(9999, 12, 31)], ids=str)
def test_date_reaches_dotnet_as_midnight(probes, value):
    midnight = datetime(value.year, value.month, value.day)
    assert probes.raw(value, DATE) == "1|%d|-" % ticks(midnight)
    assert probes.describe(value, DATE) == probes.parsed("datetime", midnight.isoformat())
    assert probes.echo(value, DATE) == midnight


@pytest.mark.parametrize("value,words", [
    (time(), (0,)),
    (time(1, 2, 3, 4), (ticks(datetime(1, 1, 1, 1, 2, 3, 4)),)),
    (time(23, 59, 59, 999999), (ticks(datetime(1, 1, 1, 23, 59, 59, 999999)),)),
    (time(3, tzinfo=PLUS2), (3 * TICKS_PER_HOUR, 2 * TICKS_PER_HOUR)),  # the clock time, not shifted
    (time(12, tzinfo=MINUS530), (12 * TICKS_PER_HOUR, -ticks(timedelta(hours=5, minutes=30)))),
], ids=str)
def test_time_reaches_dotnet_on_the_first_day(probes, value, words):
    status = len(words)
    shown = words if status == 2 else words + (PATTERN64,)
    assert probes.raw(value, TIME) == "%d|%d,%d|-" % ((status,) + shown)
    back = probes.echo(value, TIME)
    assert back == datetime.combine(date(1, 1, 1), value)


@pytest.mark.parametrize("reader,value,name", [
    (DATETIME, date(2024, 1, 1), "datetime.date"), (DATE, time(), "datetime.time"),
    (TIME, datetime(2024, 1, 1), "datetime.datetime"),
    (TIMEDELTA, 5, "int"),
])
def test_readers_refuse_other_types(probes, reader, value, name):
    status, _, error = probes.raw(value, reader).split("|")
    kind = "TimeSpan" if reader == TIMEDELTA else "DateTime"
    assert (status, error) == ("0", "TypeError: can't build %s from '%s'" % (kind, name))


TIMESPAN_LIMIT = timedelta(days=10675199, seconds=10085, microseconds=477580)

SPANS = [
    timedelta(0),
    timedelta(microseconds=1),
    timedelta(microseconds=-1),
    timedelta(days=-5, hours=1),
    timedelta(days=365000, seconds=1),
    TIMESPAN_LIMIT,
    -TIMESPAN_LIMIT,
]


@pytest.mark.parametrize("value", SPANS, ids=str)
def test_timedelta_reaches_dotnet_as_timespan(probes, value):
    assert probes.raw(value, TIMEDELTA) == "1|%d|-" % ticks(value)
    assert probes.describe(value, TIMEDELTA) == "TimeSpan:%d" % ticks(value)
    assert probes.echo(value, TIMEDELTA) == value


@pytest.mark.parametrize("value", [
    TIMESPAN_LIMIT + timedelta(microseconds=1), -TIMESPAN_LIMIT - timedelta(microseconds=1),
    timedelta(days=-10675200), timedelta.max, timedelta.min,
], ids=str)
def test_timedelta_beyond_timespan_overflows(probes, value):
    assert probes.raw(value, TIMEDELTA) == "0|%d|OverflowError: value too large or too small for .Net TimeSpan" % PATTERN64


@pytest.mark.parametrize("text,expected", [
    ("0", timedelta(0)),
    ("-15", timedelta(microseconds=-1)),   # truncated toward zero
    ("15", timedelta(microseconds=1)),
    ("-864000000001", timedelta(days=-1)),
    ("9223372036854775807", TIMESPAN_LIMIT),
    ("-9223372036854775808", -TIMESPAN_LIMIT),
])
def test_timespan_from_dotnet(probes, text, expected):
    assert probes.make("timespan", text) == expected


@pytest.mark.parametrize("kind,text,expected", [
    ("datetime", "2024-05-06T07:08:09.1234567", datetime(2024, 5, 6, 7, 8, 9, 123456)),
    ("datetime", "0001-01-01T00:00:00", datetime(1, 1, 1)),
    ("datetime", "9999-12-31T23:59:59.9999999", datetime(9999, 12, 31, 23, 59, 59, 999999)),
    ("datetime-utc", "2024-05-06T07:08:09.5", datetime(2024, 5, 6, 7, 8, 9, 500000, timezone.utc)),
    ("datetime-utc", "9999-12-31T23:59:59.9999999", datetime(9999, 12, 31, 23, 59, 59, 999999, timezone.utc)),
    ("datetimeoffset", "2024-05-06T07:08:09.25+05:30",
     datetime(2024, 5, 6, 7, 8, 9, 250000, timezone(timedelta(hours=5, minutes=30)))),
    ("datetimeoffset", "0001-01-01T00:00:00-14:00", datetime(1, 1, 1, tzinfo=timezone(-timedelta(hours=14)))),
    ("datetimeoffset", "9999-12-31T23:59:59.9999999+00:00",
     datetime(9999, 12, 31, 23, 59, 59, 999999, timezone(timedelta(0)))),
])
def test_datetime_from_dotnet_keeps_its_kind(probes, kind, text, expected):
    back = probes.make(kind, text)
    assert back == expected and back.utcoffset() == expected.utcoffset()
    assert back.tzinfo is expected.tzinfo if kind != "datetimeoffset" else True


def test_utc_datetime_from_dotnet_uses_the_utc_singleton(probes):
    assert probes.make("datetime-utc", "2024-01-01T00:00:00").tzinfo is timezone.utc


def test_local_datetime_from_dotnet_carries_the_local_offset(probes):
    back = probes.make("datetime-local", "2024-07-01T12:00:00")
    assert back.replace(tzinfo=None) == datetime(2024, 7, 1, 12)
    assert back.utcoffset() == datetime(2024, 7, 1, 12).astimezone().utcoffset()


def test_kept_zones_keep_each_value_its_own_offset(probes):
    # Results at offsets a multiple of 16 minutes apart share a kept slot; named zones of arguments
    # never name a result; more zones than are kept, in turns.
    for minutes in [*range(-832, 833, 64), 330] * 2:
        value = datetime(2024, 5, 6, 7, 8, 9, tzinfo=timezone(timedelta(minutes=minutes)))
        back = probes.make("datetimeoffset", value.isoformat())
        assert back == value and back.utcoffset() == value.utcoffset() and back.tzname() == value.tzname()
    zones = [timezone(timedelta(hours=h), f"Z{h}") for h in range(-6, 7)]
    for zone in zones * 3:
        value = datetime(2024, 5, 6, 7, 8, 9, tzinfo=zone)
        assert probes.raw(value, DATETIME) == "2|%d,%d|-" % (ticks(value.replace(tzinfo=None)), offset_ticks(value))
        back = probes.echo(value, DATETIME)
        assert back == value and back.utcoffset() == zone.utcoffset(None)
        assert back.tzname() == timezone(zone.utcoffset(None)).tzname(None)
        naive = datetime(2024, 5, 6)
        assert probes.raw(naive, DATETIME) == "1|%d,%d|-" % (ticks(naive), PATTERN64)


@pytest.mark.parametrize("name,offset", [
    ("EST", -5 * TICKS_PER_HOUR), ("", 0), ("\U0001F552 zone", TICKS_PER_HOUR), (None, 2 * TICKS_PER_HOUR),
    (None, -ticks(timedelta(hours=23, minutes=59))),
])
def test_timezone_from_dotnet(probes, name, offset):
    zone = probes.timezone(name, offset)
    span = timedelta(microseconds=offset // TICKS_PER_MICROSECOND)
    assert zone == timezone(span)
    assert zone.tzname(None) == (name if name is not None else timezone(span).tzname(None))


def test_timezone_of_a_whole_day_is_refused_by_python(probes):
    with pytest.raises(ValueError, match="offset must be a timedelta strictly between"):
        probes.timezone(None, 24 * TICKS_PER_HOUR)
