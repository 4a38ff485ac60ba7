"""Nullable values of each value kind: None crosses as "no value" both ways, a value crosses intact
beside its has-value flag, and what the kind's own converter refuses is refused."""
import datetime
import uuid

import pytest

WHEN = datetime.datetime(2024, 2, 29, 23, 59, 58, 123456)
KEY = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")

# (property, values that cross intact, a value of the wrong type, part of the refusal's message)
KINDS = [
    ("flag", [False, True], 1, "bool"),
    ("count", [0, -1, 2**31 - 1, -2**31], "7", "Int32"),
    ("big", [0, 2**63 - 1, -2**63], 1.5, "Int64"),
    ("ratio", [0.0, -2.5, 1e300], "x", "Double"),
    ("when", [WHEN, datetime.datetime(1, 1, 1)], "2024-01-01", "DateTime"),
    ("key", [KEY, uuid.UUID(int=0)], KEY.bytes, ""),
]
VALUES = [(prop, v) for prop, values, _, _ in KINDS for v in values]


@pytest.fixture
def t(test_types, no_handle_leak):
    return test_types


@pytest.mark.parametrize("prop", [k[0] for k in KINDS])
def test_absent_reads_none_and_none_clears(t, prop):
    probe = t.ProbeNullables()
    assert getattr(probe, prop) is None
    setattr(probe, prop, dict(VALUES)[prop])
    assert getattr(probe, prop) is not None
    setattr(probe, prop, None)
    assert getattr(probe, prop) is None


@pytest.mark.parametrize("prop,value", VALUES)
def test_present_values_cross_intact(t, prop, value):
    probe = t.ProbeNullables()
    setattr(probe, prop, value)
    back = getattr(probe, prop)
    assert back == value and type(back) is type(value)


@pytest.mark.parametrize("prop,value,wrong,message", [(k[0], k[1][0], k[2], k[3]) for k in KINDS])
def test_wrong_type_refused_and_value_kept(t, prop, value, wrong, message):
    probe = t.ProbeNullables()
    setattr(probe, prop, value)
    with pytest.raises(TypeError, match=message):
        setattr(probe, prop, wrong)
    assert getattr(probe, prop) == value


@pytest.mark.parametrize("prop,value", [("count", 2**31), ("count", -2**31 - 1), ("big", 2**63)])
def test_out_of_range_is_not_narrowed(t, prop, value):
    probe = t.ProbeNullables()
    with pytest.raises(OverflowError):
        setattr(probe, prop, value)
    assert getattr(probe, prop) is None


# A group over bool?, int? and DateTime?: None fits the first overload, a value the one of its kind.
@pytest.mark.parametrize("arg,expected", [(None, None), (True, True), (False, False), (0, 0), (-5, -5),
                                          (WHEN, WHEN)])
def test_parameters_and_results(t, arg, expected):
    probe = t.ProbeNullables()
    assert probe.echo(arg) == expected
    assert probe.echo(value=arg) == expected
    assert type(probe.echo(arg)) is type(expected)


def test_group_lists_each_refusal(t):
    probe = t.ProbeNullables()
    with pytest.raises(TypeError) as info:
        probe.echo("text")
    messages = info.value.args[0]
    assert isinstance(messages, list) and len(messages) == 3
    assert "bool" in messages[0] and "DateTime" in messages[2]
