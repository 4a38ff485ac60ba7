"""Enumeration values at each width (unsigned 8-bit, 32-bit, 64-bit): the boundaries cross both
ways intact, through a parameter, a result, a property and the built-ins; one beyond a boundary is
refused with OverflowError naming the enumeration, never truncated."""
import pytest

# (enumeration, member names at the width's boundaries and inside, values)
WIDTHS = [
    ("ProbeOctet", {"ZERO": 0, "ONE": 1, "TOP": 128, "FULL": 255}),
    ("ProbeWord", {"MIN": -2**31, "MINUS_ONE": -1, "ZERO": 0, "MAX": 2**31 - 1}),
    ("ProbeQuad", {"MIN": -2**63, "MINUS_ONE": -1, "ABOVE_32": 2**32, "MAX": 2**63 - 1}),
    ("ProbeQuadFlags", {"ONE": 1, "ABOVE_32": 2**32, "TOP": 2**62}),
]
MEMBERS = [(enum, name, value) for enum, members in WIDTHS for name, value in members.items()]
PROPERTY = {"ProbeOctet": "octet", "ProbeWord": "word", "ProbeQuad": "quad", "ProbeQuadFlags": "quad_flags"}
# The .NET names of the members, as the boxed .NET value prints them.
DOTNET = {"ZERO": "Zero", "ONE": "One", "TOP": "Top", "FULL": "Full", "MIN": "Min", "MINUS_ONE": "MinusOne",
          "MAX": "Max", "ABOVE_32": "Above32"}


@pytest.fixture
def t(test_types, no_handle_leak):
    return test_types


@pytest.mark.parametrize("enum,members", WIDTHS)
def test_members_keep_their_values(test_types, enum, members):
    cls = getattr(test_types, enum)
    assert {name: m.value for name, m in cls.__members__.items()} == members


@pytest.mark.parametrize("enum,name,value", MEMBERS)
def test_boundaries_cross_both_ways(t, enum, name, value):
    member = getattr(getattr(t, enum), name)
    p = t.ProbeWidths()
    # A parameter and a result (the echo group routes by enumeration).
    back = p.echo(member)
    assert back is member and back.value == value
    # A property's setter and getter.
    setattr(p, PROPERTY[enum], member)
    assert getattr(p, PROPERTY[enum]) is member


@pytest.mark.parametrize("enum,name,value", MEMBERS)
def test_builtins_take_and_give_the_value_at_its_width(t, enum, name, value):
    cls = getattr(t, enum)
    member = getattr(cls, name)
    uni = member._as_uni_enum()  # .NET receives the value intact: it names the member
    assert str(uni) == DOTNET[name]
    assert str(member.get_type()) == f"Orvane.TestProbes.{enum}"
    # .NET writes the value back through a pointer of the width.
    assert tuple(cls._cast_as(uni)) == (1, member)
    assert tuple(cls._cast_to(uni)) == (1, member)
    assert cls._reinterpret_obj(uni) is member
    assert cls._is_assignable(uni) is True


@pytest.mark.parametrize("enum,value", [
    ("ProbeOctet", 256),            # one beyond the unsigned 8-bit range
    ("ProbeOctet", 2**32 + 1),      # would truncate to ONE
    ("ProbeQuadFlags", 2**63),      # one beyond the signed 64-bit range
    ("ProbeQuadFlags", 2**64 + 1),  # would truncate to ONE
])
def test_one_beyond_the_width_is_refused(t, enum, value):
    cls = getattr(t, enum)
    beyond = cls(value)  # a flag value outside the width is still an instance of the class
    p = t.ProbeWidths()
    message = f"value too big to convert to '{enum}'"
    with pytest.raises(OverflowError, match=message):
        setattr(p, PROPERTY[enum], beyond)
    with pytest.raises(OverflowError, match=message):
        beyond._as_uni_enum()
    with pytest.raises(OverflowError, match=message):
        beyond.get_type()
    # In a group the refusal is a misfit of every overload, listed in the group's error.
    with pytest.raises(TypeError) as raised:
        p.echo(beyond)
    assert any(message in text for text in raised.value.args[0])


def test_unsigned_values_are_not_sign_extended(t):
    # 200 has the top bit of a byte: .NET returns it as 200, not -56.
    p = t.ProbeWidths()
    back = p.echo(t.ProbeOctet(200))
    assert isinstance(back, t.ProbeOctet) and back.value == 200


def test_a_member_of_another_width_does_not_fit(t):
    p = t.ProbeWidths()
    with pytest.raises(TypeError, match="can't build ProbeOctet value from 'ProbeWord'"):
        p.octet = t.ProbeWord.MAX
    with pytest.raises(TypeError, match="can't build ProbeQuad value from 'int'"):
        p.quad = 2**40
