"""Decimals through the static callback table: .NET reads decimal.Decimal and DecimalTuple
values with the read callbacks, checked against .NET's own parsing of the same text, and
writes its decimals back with the write callback."""
import random
from decimal import Decimal, DecimalTuple

import pytest

from value_probes import DECIMAL, DECIMAL_TUPLE, ValueProbes


@pytest.fixture(scope="module")
def probes(dotnet):
    return ValueProbes(dotnet)


ZERO = "Decimal:0|00000000,00000000,00000000,00000000"


def decimal_of_bits(described):
    """The Python decimal that the four words of a description stand for."""
    lo, mid, hi, flags = (int(w, 16) for w in described.split("|")[1].split(","))
    magnitude = lo | mid << 32 | hi << 64
    return Decimal((flags >> 31, tuple(int(d) for d in str(magnitude)), -((flags >> 16) & 0xFF)))


# Each text is read by Python's decimal and by .NET's decimal parser; both must agree.
AGREEING = [
    "1", "-1", "1.500", "-1.500", "0.1", "123456.789000",
    "1E+28", "1.0E+28",
    "79228162514264337593543950335", "-79228162514264337593543950335",
    "7.9228162514264337593543950335",
    "0.0000000000000000000000000001", "1E-28", "-1.0000000000000000000000000000",
    "1.5E-28", "2.5E-28", "3.5E-28",          # ties go to the even neighbour
    "0.51E-28", "0.500000000000000000001E-28",  # beyond a tie rounds up, whatever follows the 5
    "0.6E-28",
    "3.14159265358979323846264338327950288",
    "12345678901234567890123456789.5", "12345678901234567890123456788.5",  # 30 digits
    "9999999999999999999999999999.9",         # 29 nines: one digit too many for 96 bits
    "7.92281625142643375935439503355",        # 30 digits above 2^96: rounded to 28
    "79228162514264337593543950334.5000000000000000001",
    "1" + "0" * 40 + "E-40",
]


@pytest.mark.parametrize("text", AGREEING)
def test_decimal_agrees_with_dotnet_parsing(probes, no_handle_leak, text):
    dotnet = probes.parsed("decimal", text)
    assert probes.describe(Decimal(text), DECIMAL) == dotnet
    assert probes.describe(Decimal(text).as_tuple(), DECIMAL_TUPLE) == dotnet
    assert probes.describe(Decimal(text).as_tuple(), DECIMAL) == dotnet  # the Decimal reader takes tuples too


def test_random_decimals_agree_with_dotnet_parsing(probes):
    # Long coefficients rich in 0s and 5s, at exponents around the 28-digit scale limit.
    rng = random.Random(7)
    for _ in range(3000):
        digits = "".join(rng.choice("0123456789" if rng.random() < 0.7 else "05") for _ in range(rng.randint(1, 40)))
        text = "%s%sE%d" % (rng.choice("-+"), digits, rng.randint(-50, 5))
        try:
            dotnet = probes.parsed("decimal", text)
        except RuntimeError:
            dotnet = "overflow"
        try:
            ours = probes.describe(Decimal(text), DECIMAL)
        except OverflowError:
            ours = "overflow"
        if ours == ZERO and dotnet != "overflow":
            assert decimal_of_bits(dotnet) == 0, text  # .NET keeps a zero's sign and scale
        else:
            assert ours == dotnet, text


@pytest.mark.parametrize("text", ["0", "-0", "0.00", "0E+40", "-0E-100", "0.5E-28", "0.05E-27", "4E-29", "1E-1000000"])
def test_zero_and_below_half_the_smallest_step_give_plain_zero(probes, text):
    # .NET would keep a zero's scale; the module gives positive zero with scale 0.
    assert probes.describe(Decimal(text), DECIMAL) == ZERO
    assert probes.raw(Decimal(text), DECIMAL) == "1|00000000,00000000,00000000,00000000|-"


@pytest.mark.parametrize("text", [
    "79228162514264337593543950336", "79228162514264337593543950335.5", "1E+29", "8E+28", "1E+1000000",
    "-100000000000000000000000000000",
])
def test_decimal_beyond_96_bits_overflows_like_dotnet(probes, text):
    assert probes.raw(Decimal(text), DECIMAL).endswith("|OverflowError: value too large for .Net decimal")
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.OverflowException\)"):
        probes.parsed("decimal", text)


@pytest.mark.parametrize("value,error", [
    (Decimal("Infinity"), "OverflowError: value too large for .Net 'Decimal'"),
    (Decimal("-Infinity"), "OverflowError: value too large for .Net 'Decimal'"),
    (Decimal("NaN"), "OverflowError: value is not a number"),
    (Decimal("sNaN"), "OverflowError: value is not a number"),
    (DecimalTuple(0, (1,), "x"), "TypeError: can't build 'Decimal' from exponent value 'x'"),
    (DecimalTuple(0, (1,), 1.5), "TypeError: unknown exponent type 'float'"),
    (DecimalTuple(0, (1, 10), 0), "ValueError: coefficient must be a tuple of digits"),
    (DecimalTuple(0, (1, -1), 0), "ValueError: coefficient must be a tuple of digits"),
    (DecimalTuple(0, (1, 2**70), 0), "ValueError: coefficient must be a tuple of digits"),
    (DecimalTuple(0, ("1",), 0), "ValueError: coefficient must be a tuple of digits"),
    (DecimalTuple(0, 5, 0), "TypeError: coefficient must be a tuple of digits"),
    (DecimalTuple(2, (1,), 0), "ValueError: sign must be an integer with the value 0 or 1"),
    (1.5, "TypeError: can't build Decimal from 'float'"),
], ids=repr)
def test_decimal_refusals(probes, value, error):
    status, _, raised = probes.raw(value, DECIMAL).split("|")
    assert (status, raised) == ("0", error)


@pytest.mark.parametrize("value,expected", [
    (DecimalTuple(0, (0,) * 30 + (1,), 0), "1"),              # leading zeros are no digits
    (DecimalTuple(0, (0, 0, 0, 1, 2), -1), "1.2"),
    (DecimalTuple(1, (0,) * 5 + (9,) * 29, -29), "-1.0000000000000000000000000000"),
    (DecimalTuple(0, [1, 5], -1), "1.5"),                      # any sequence of digits
    (DecimalTuple(0, (1,), 10**30), None),                     # an exponent beyond 64 bits
    (DecimalTuple(0, (1,), -10**30), "0"),
])
def test_decimal_tuples_built_by_hand(probes, value, expected):
    if expected is None:
        assert probes.raw(value, DECIMAL_TUPLE).endswith("|OverflowError: value too large for .Net decimal")
        return
    described = probes.describe(value, DECIMAL_TUPLE)
    assert described == (ZERO if expected == "0" else probes.parsed("decimal", expected))


FROM_DOTNET = [
    "0", "-0", "0.00", "-0.00", "1.500", "-1.500", "79228162514264337593543950335",
    "-79228162514264337593543950335", "0.0000000000000000000000000001", "7.9228162514264337593543950335",
    "1E+28", "12345.6789",
]


@pytest.mark.parametrize("text", FROM_DOTNET)
def test_decimal_from_dotnet_keeps_scale_and_sign(probes, text):
    expected = decimal_of_bits(probes.parsed("decimal", text))
    back = probes.make("decimal", text)
    assert type(back) is Decimal
    assert back.as_tuple() == expected.as_tuple()


@pytest.mark.parametrize("text", FROM_DOTNET + ["-0.0000000000000000000000000001", "4294967296", "18446744073709551616.5"])
def test_dotnet_decimal_words_decode_as_get_bits_gives_them(probes, text):
    assert probes.decimal_words_round_trip(text) == 1


def test_known_words(probes):
    assert probes.describe(Decimal("1.500"), DECIMAL) == "Decimal:1.500|000005dc,00000000,00000000,00030000"
    assert probes.describe(Decimal("-1E-28"), DECIMAL).endswith("|00000001,00000000,00000000,801c0000")
    assert probes.make("decimal", "-0.00").as_tuple() == (1, (0,), -2)
