"""The client enumerations that are not 32-bit (unsigned 8-bit for the proxy settings, 64-bit for
the authentication mechanisms): their boundaries cross intact through the properties that carry
them, and one beyond a boundary is refused with OverflowError naming the enumeration."""
import pytest


@pytest.fixture(scope="module")
def c(email):
    return email.clients


def _owner(c, enum):
    # (the object whose property carries the enumeration, the property)
    return {
        "HttpAuthenticationMethods": (lambda: c.HttpProxy("127.0.0.1", 3128), "supported_authentication_methods"),
        "SocksAuthenticationMethods": (lambda: c.SocksProxy("127.0.0.1", 1080), "supported_authentication_methods"),
        "SmtpKnownAuthenticationType": (lambda: c.smtp.SmtpClient(), "allowed_authentication"),
        "Pop3KnownAuthenticationType": (lambda: c.pop3.Pop3Client(), "allowed_authentication"),
    }[enum]


def _enum(c, name):
    return getattr({"SmtpKnownAuthenticationType": c.smtp, "Pop3KnownAuthenticationType": c.pop3}.get(name, c), name)


# (enumeration, values that must cross intact: members, the top of the width, combinations)
CROSSING = [
    ("HttpAuthenticationMethods", [1, 2, 3, 255]),
    ("SocksAuthenticationMethods", [1, 2, 3, 128, 255]),
    ("SmtpKnownAuthenticationType", [0, 1, 2**25, 2**25 | 1, 2**32, 2**62]),
    # USER and APOP sit above 32 bits: a narrowed value would lose them.
    ("Pop3KnownAuthenticationType", [0, 2**25, 2**32, 2**33, 2**33 | 2**32 | 8, 2**62]),
]


@pytest.mark.parametrize("enum,values", CROSSING)
def test_values_cross_a_property_intact(c, no_handle_leak, enum, values):
    cls = _enum(c, enum)
    make, prop = _owner(c, enum)
    with make() as owner:
        for value in values:
            setattr(owner, prop, cls(value))
            back = getattr(owner, prop)
            assert isinstance(back, cls) and back.value == value


# (enumeration, values one beyond the width, or that would truncate to a member)
BEYOND = [
    ("HttpAuthenticationMethods", 256), ("HttpAuthenticationMethods", 2**32 + 1),
    ("SocksAuthenticationMethods", 256), ("SocksAuthenticationMethods", 2**8 + 2),
    ("SmtpKnownAuthenticationType", 2**63), ("SmtpKnownAuthenticationType", 2**64 + 1),
    ("Pop3KnownAuthenticationType", 2**63), ("Pop3KnownAuthenticationType", 2**64 + 2**32),
]


@pytest.mark.parametrize("enum,value", BEYOND)
def test_one_beyond_the_width_is_refused(c, no_handle_leak, enum, value):
    cls = _enum(c, enum)
    beyond = cls(value)
    message = f"value too big to convert to '{enum}'"
    make, prop = _owner(c, enum)
    with make() as owner:
        before = getattr(owner, prop)
        with pytest.raises(OverflowError, match=message):
            setattr(owner, prop, beyond)
        assert getattr(owner, prop) == before  # nothing truncated reached .NET
    with pytest.raises(OverflowError, match=message):
        beyond._as_uni_enum()
    with pytest.raises(OverflowError, match=message):
        beyond.get_type()


@pytest.mark.parametrize("enum,name,net_name", [
    ("HttpAuthenticationMethods", "BASIC", "Basic"), ("SocksAuthenticationMethods", "PLAIN_TEXT", "PlainText"),
    ("SocksVersion", "SOCKS_V5", "SocksV5"), ("SmtpKnownAuthenticationType", "SCRAM_SHA_512_PLUS", "ScramSha512Plus"),
    ("Pop3KnownAuthenticationType", "USER", "User"), ("Pop3KnownAuthenticationType", "APOP", "Apop"),
])
def test_builtins_hand_dotnet_the_whole_value(c, no_handle_leak, enum, name, net_name):
    cls = _enum(c, enum)
    uni = getattr(cls, name)._as_uni_enum()
    assert str(uni) == net_name  # .NET names the member: the value arrived whole
    assert cls._reinterpret_obj(uni) is getattr(cls, name)


def test_socks_version_crosses_a_constructor_and_a_property(c, no_handle_leak):
    v = c.SocksVersion
    with c.SocksProxy("127.0.0.1", 1080, v.SOCKS_V4) as proxy:
        assert proxy.version is v.SOCKS_V4
        proxy.version = v.SOCKS_V5
        assert proxy.version is v.SOCKS_V5
        with pytest.raises(TypeError, match="can't build SocksVersion value from 'int'"):
            proxy.version = 5


def test_pop3_authentication_members_and_their_refusals(c, no_handle_leak):
    a = c.pop3.Pop3KnownAuthenticationType
    assert (a.USER.value, a.APOP.value, a.SCRAM_SHA_512_PLUS.value) == (2**32, 2**33, 2**25)
    assert a(0) is a.NONE
    assert not any(m.value & (0x3F << 26) for m in a)  # bits 26 to 31 carry no member
    with c.pop3.Pop3Client() as client:
        assert isinstance(client.supported_authentication, a)
        with pytest.raises(TypeError, match="can't build Pop3KnownAuthenticationType value from 'int'"):
            client.allowed_authentication = 1
        with pytest.raises(TypeError, match="can't build Pop3KnownAuthenticationType value from "
                                            "'SmtpKnownAuthenticationType'"):
            client.allowed_authentication = c.smtp.SmtpKnownAuthenticationType.LOGIN
        with pytest.raises(AttributeError):
            client.supported_authentication = a.USER
        with pytest.raises(TypeError):
            del client.allowed_authentication
