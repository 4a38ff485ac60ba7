"""Scalar values through the static callback table: .NET reads strings, bytes-like objects,
booleans, integers, floats and GUIDs with the read and buffer callbacks, and writes its own
values back with the write callbacks."""
import array
import enum
import math
import os
import struct
import uuid

import pytest

from value_probes import (BOOL, BYTES, FLOAT, INT, PATTERN64, STR, UUID, ValueProbes, double_bits,
                          utf16_units)


@pytest.fixture(scope="module")
def probes(dotnet):
    return ValueProbes(dotnet)


class Text(str):
    pass


class Real(float):
    pass


class Count(int):
    pass


class Colour(enum.IntEnum):
    RED = 7


class Flags(enum.IntFlag):
    A = 1
    B = 2


# ---- strings -----------------------------------------------------------------------------------

STRINGS = [
    ("", 1),
    ("plain", 1),
    ("\xe9t\xe9 \xff", 1),
    (Text("subclass"), 1),
    ("x" * 100000, 1),
    ("\u4e2d\u6587 \ufeff", 2),
    ("\ud800 lone", 2),
    ("a\U0001F4E7z", 4),
    ("\U0001F4E7\udc00\U0010FFFF", 4),  # a lone surrogate among astral characters
]


@pytest.mark.parametrize("text,width", STRINGS, ids=lambda v: repr(v)[:20])
def test_str_reaches_dotnet_uncopied_in_its_width(probes, no_handle_leak, text, width):
    assert probes.raw(text, STR) == "1|%d:%d|-" % (len(text), width)
    assert probes.describe(text, STR) == "String:" + utf16_units(text)


@pytest.mark.parametrize("text", [t for t, _ in STRINGS], ids=lambda v: repr(v)[:20])
def test_str_comes_back_from_dotnet(probes, text):
    # A lone surrogate is kept by .NET and comes back as the same code point.
    back = probes.echo(text, STR)
    assert type(back) is str and back == text


def test_str_reader_refuses_other_types(probes):
    status, _, error = probes.raw(b"bytes", STR).split("|")
    assert (status, error) == ("0", "TypeError: can't build String from 'bytes'")


@pytest.mark.parametrize("units,expected", [
    ("0061", "a"), ("0000", "\x00"), ("feff", "\ufeff"), ("ffff", "\uffff"), ("00e9", "\xe9"),
    ("d800", "\ud800"), ("dfff", "\udfff"),  # a lone surrogate is a char of its own
])
def test_char_from_dotnet(probes, units, expected):
    assert probes.make("char", units) == expected


def test_string_from_dotnet_keeps_byte_order_mark(probes):
    assert probes.make("string", "\ufeffbom") == "\ufeffbom"


# ---- bytes-like --------------------------------------------------------------------------------

BYTES_LIKE = [
    b"",
    b"abc",
    bytes(range(256)),
    bytearray(b"\x00\xff"),
    memoryview(b"view"),
    memoryview(array.array("i", [1, -1])),
    memoryview(b"abcdef").cast("B", (2, 3)),
]


def buffer_id(value):
    """A test id that is the same in every process (a memoryview's repr holds its address)."""
    if isinstance(value, memoryview):
        return "memoryview(%r, format=%r, shape=%r, strides=%r)" % (value.obj, value.format, value.shape, value.strides)
    return repr(value)


@pytest.mark.parametrize("value", BYTES_LIKE, ids=buffer_id)
def test_bytes_like_reach_dotnet_as_byte_array(probes, no_handle_leak, value):
    data = bytes(value)
    assert probes.raw(value, BYTES) == "1|1:%d|-" % len(data)
    assert probes.describe(value, BYTES) == "Byte[]:" + data.hex()
    back = probes.echo(value, BYTES)
    assert type(back) is bytearray and back == data


def test_buffer_view_is_released_after_reading(probes):
    data = bytearray(b"grow me")
    probes.describe(data, BYTES)
    probes.raw(data, BYTES)
    data.extend(b"!")  # a view still held would make this a BufferError
    assert data == b"grow me!"


@pytest.mark.parametrize("value", [memoryview(b"abcdef")[::2], 5], ids=buffer_id)
def test_unusable_buffers_are_refused(probes, value):
    assert probes.raw(value, BYTES) == "0|0:-1|BufferError: can't get internal buffer"
    with pytest.raises(BufferError, match="can't get internal buffer"):
        probes.describe(value, BYTES)


# ---- booleans ----------------------------------------------------------------------------------

class Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@pytest.mark.parametrize("value,expected", [
    (True, 1), (False, 0), (0, 0), (2, 1), ([], 0), ([0], 1), (object(), 1), (Truth(False), 0),
])
def test_bool_reader_takes_the_truth_value(probes, value, expected):
    assert probes.raw(value, BOOL) == "%d||-" % expected
    assert probes.echo(value, BOOL) is bool(expected)


def test_failed_truth_test_reads_false_with_the_error_pending(probes):
    assert probes.raw(Truth(ValueError("boom")), BOOL) == "0||ValueError: boom"
    with pytest.raises(ValueError, match="boom"):
        probes.echo(Truth(ValueError("boom")), BOOL)


def test_bool_from_dotnet(probes):
    assert probes.make("bool", "true") is True
    assert probes.make("bool", "false") is False


# ---- integers ----------------------------------------------------------------------------------

INTEGERS = [
    # value, tier, .NET type
    (0, 1, "Int32"),
    (-1, 1, "Int32"),
    (2**31 - 1, 1, "Int32"),
    (-2**31, 1, "Int32"),
    (2**31, 2, "Int64"),
    (-2**31 - 1, 2, "Int64"),
    (2**63 - 1, 2, "Int64"),
    (-2**63, 2, "Int64"),
    (2**63, 3, "UInt64"),
    (2**64 - 1, 3, "UInt64"),
    (Count(5), 1, "Int32"),       # int subclasses are ints
    (Colour.RED, 1, "Int32"),     # so are members of integer enumerations
    (Flags.A | Flags.B, 1, "Int32"),
]


@pytest.mark.parametrize("value,tier,clr", INTEGERS, ids=repr)
def test_int_reaches_dotnet_in_the_narrowest_type(probes, value, tier, clr):
    word = value if tier < 3 else value - 2**64
    assert probes.raw(value, INT) == "%d|%d|-" % (tier, word)
    assert probes.describe(value, INT) == "%s:%d" % (clr, value)
    back = probes.echo(value, INT)
    assert type(back) is int and back == value


@pytest.mark.parametrize("value,name", [(2**64, "int"), (-2**63 - 1, "int"), (True, "bool"), (1.0, "float")])
def test_int_reader_refuses_values_beyond_64_bits_and_non_ints(probes, value, name):
    assert probes.raw(value, INT) == "0|%d|TypeError: can't build integer value from '%s'" % (PATTERN64, name)
    with pytest.raises(TypeError, match="can't build integer value from '%s'" % name):
        probes.echo(value, INT)


@pytest.mark.parametrize("clr,text,value", [
    ("sbyte", "-128", -128), ("sbyte", "127", 127), ("byte", "0", 0), ("byte", "255", 255),
    ("int16", "-32768", -32768), ("int16", "32767", 32767), ("uint16", "65535", 65535),
    ("int32", "-2147483648", -2**31), ("int32", "2147483647", 2**31 - 1), ("uint32", "4294967295", 2**32 - 1),
    ("int64", "-9223372036854775808", -2**63), ("int64", "9223372036854775807", 2**63 - 1),
    ("uint64", "18446744073709551615", 2**64 - 1), ("uint64", "0", 0),
])
def test_integers_from_dotnet_at_their_boundaries(probes, clr, text, value):
    back = probes.make(clr, text)
    assert type(back) is int and back == value


# ---- floating point ----------------------------------------------------------------------------

class Floaty:
    def __float__(self):
        return 2.25


FLOATS = [0.0, -0.0, 1.5, -1e-300, 5e-324, 1.7976931348623157e308, math.inf, -math.inf, math.nan, Real(0.1)]


@pytest.mark.parametrize("value", FLOATS, ids=repr)
def test_float_round_trips_bit_for_bit(probes, value):
    assert probes.describe(value, FLOAT) == "Double:" + double_bits(value)
    back = probes.echo(value, FLOAT)
    assert type(back) is float and double_bits(back) == double_bits(value)


def test_float_reader_follows_float_conversion(probes):
    assert probes.raw(Floaty(), FLOAT) == "1|%d|-" % struct.unpack("<q", struct.pack("<d", 2.25))[0]
    status, _, error = probes.raw("1.5", FLOAT).split("|")
    assert (status, error) == ("0", "TypeError: must be real number, not str")


@pytest.mark.parametrize("clr,text,value", [
    ("single", "0.1", struct.unpack("<f", struct.pack("<f", 0.1))[0]),
    ("single", "3.4028235E+38", 3.4028234663852886e38),
    ("single", "-Infinity", -math.inf),
    ("double", "4.9406564584124654E-324", 5e-324),
])
def test_floats_from_dotnet(probes, clr, text, value):
    assert probes.make(clr, text) == value


# ---- GUIDs -------------------------------------------------------------------------------------

class MyUuid(uuid.UUID):
    pass


class BrokenUuid(uuid.UUID):
    def __init__(self, text, failure):
        super().__init__(text)
        object.__setattr__(self, "failure", failure)

    @property
    def bytes_le(self):
        if isinstance(self.failure, Exception):
            raise self.failure
        return self.failure


SAMPLE = "00112233-4455-6677-8899-aabbccddeeff"


@pytest.mark.parametrize("value", [uuid.UUID(SAMPLE), uuid.UUID(int=0), uuid.UUID(int=2**128 - 1),
                                   uuid.UUID("6f1c2e3a-9b4d-4e8f-a1b2-c3d4e5f60718"), MyUuid(SAMPLE)],
                         ids=lambda v: "%s(%s)" % (type(v).__name__, v))
def test_uuid_reaches_dotnet_as_the_same_guid(probes, value):
    assert probes.raw(value, UUID) == "|%s|-" % value.bytes_le.hex()
    assert probes.describe(value, UUID) == "Guid:" + str(value)
    back = probes.echo(value, UUID)
    assert type(back) is uuid.UUID and back == value


@pytest.mark.parametrize("failure,error", [
    (KeyError("gone"), "KeyError: 'gone'"),
    (b"short", "ValueError: bytes_le is not a 16-char string"),
    ("0123456789abcdef", "ValueError: bytes_le is not a 16-char string"),
])
def test_guid_reader_zero_fills_on_failure(probes, failure, error):
    assert probes.raw(BrokenUuid(SAMPLE, failure), UUID) == "|%s|%s" % ("00" * 16, error)
    with pytest.raises(type(failure) if isinstance(failure, Exception) else ValueError):
        probes.echo(BrokenUuid(SAMPLE, failure), UUID)


def test_guid_from_dotnet(probes):
    back = probes.make("guid", SAMPLE)
    assert type(back) is uuid.UUID and back == uuid.UUID(SAMPLE)


# ---- lengths beyond the 32-bit fields ----------------------------------------------------------

big_memory = pytest.mark.skipif(
    os.environ.get("ORVANE_BIG_MEMORY_TESTS") != "1",
    reason="builds a 2 GiB object; set ORVANE_BIG_MEMORY_TESTS=1 (the length checks are also unit-tested natively)")


@big_memory
def test_str_longer_than_int32_is_refused_not_wrapped(probes):
    text = "x" * 2**31
    status, _, error = probes.raw(text, STR).split("|")
    assert (status, error) == ("0", "OverflowError: string of 2147483648 characters too long to convert to 'String'")


@big_memory
def test_buffer_longer_than_int32_is_refused_and_still_released(probes):
    data = bytearray(2**31)
    assert probes.raw(data, BYTES) == "0|1:-1|BufferError: buffer is too long"
    data.extend(b"!")  # the view acquired before the refusal was released
