"""Reaches the value echo probes: .NET reads Python values through the read callbacks of the
static table (given the variant kind the classification would give) and writes its own values
back through the write callbacks."""
import ctypes
import struct
from datetime import datetime, tzinfo

P = ctypes.py_object
I = ctypes.c_int
OWNER = ("Orvane.TestProbes", "Orvane.TestProbes.ValueProbes")

# Variant kinds of the values that the read callbacks serve.
STR, BYTES, BOOL, INT, FLOAT, DECIMAL, DECIMAL_TUPLE, DATETIME, DATE, TIME, TIMEDELTA, UUID = range(3, 15)

# The bytes the raw probe presets every output with, read as one 64-bit word.
PATTERN64 = int.from_bytes(b"\x5a" * 8, "little", signed=True)
TICKS_PER_MICROSECOND = 10
TICKS_PER_HOUR = 36000000000


class Zone(tzinfo):
    """A zone whose utcoffset gives whatever it was made with, or raises it."""

    def __init__(self, offset):
        self.offset = offset

    def utcoffset(self, dt):
        if isinstance(self.offset, Exception):
            raise self.offset
        return self.offset


class OddDateTime(datetime):
    """A datetime whose utcoffset gives no timedelta."""

    def utcoffset(self):
        return 5


class ValueProbes:
    def __init__(self, dotnet):
        fn = lambda name, restype, *args: dotnet.fn(OWNER, name, restype, *args)
        self.describe = fn("Describe", P, P, I)              # .NET's description of what it read
        self.echo = fn("Echo", P, P, I)                      # read, then written back
        self.make = fn("Make", P, P, P)                      # (type, text) parsed by .NET, written
        self.parsed = fn("DescribeParsed", P, P, P)          # (type, text) parsed by .NET, described
        self.raw = fn("ReadRaw", P, P, I)                    # "status|outputs|error" of one read callback
        self._timezone = fn("MakeTimeZone", P, P, ctypes.c_int64, I)
        self.decimal_words_round_trip = fn("DecimalWordsRoundTrip", I, P)

    def timezone(self, name, offset_ticks):
        return self._timezone(name if name is not None else "", offset_ticks, name is not None)


def utf16_units(text):
    """The UTF-16 code units of text as the String description gives them."""
    data = text.encode("utf-16-le", "surrogatepass")
    return " ".join("%04x" % u for u in struct.unpack("<%dH" % (len(data) // 2), data))


def double_bits(value):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]
