"""The version values VERSION and _BACKWARD_COMPATIBILITY_THRESHOLD."""
import struct

import pytest


def fnv1a(parts):
    h = 0x811c9dc5
    for byte in struct.pack("<4i", *parts):
        h = ((h ^ byte) * 0x01000193) & 0xffffffff
    h = h - (1 << 32) if h >= 1 << 31 else h
    return -2 if h == -1 else h


def test_attributes_and_texts(email):
    v, t = email.VERSION, email._BACKWARD_COMPATIBILITY_THRESHOLD
    assert (v.major, v.minor, v.patch, v.sub, v.view) == (23, 4, 0, 0, "23.4.0.0")
    assert (t.major, t.minor, t.patch, t.sub, t.view) == (22, 6, 0, 0, "22.6.0.0")
    assert str(v) == "23.4.0.0" and v.view is str(v)
    assert repr(v) == "<orvane.email._ModuleVersionType: 23.4.0.0>"


def test_ordering_only_between_version_values(email):
    v, t = email.VERSION, email._BACKWARD_COMPATIBILITY_THRESHOLD
    assert v > t and t < v and v >= v and v <= v and v == v and v != t
    assert not (v == "23.4.0.0") and v != "23.4.0.0"
    assert v.__eq__("23.4.0.0") is NotImplemented
    with pytest.raises(TypeError):
        v < "23.4.0.0"


def test_hash_is_fnv1a_of_the_parts(email):
    assert hash(email.VERSION) == fnv1a((23, 4, 0, 0))
    assert hash(email._BACKWARD_COMPATIBILITY_THRESHOLD) == fnv1a((22, 6, 0, 0))
    assert len({email.VERSION: 1, email._BACKWARD_COMPATIBILITY_THRESHOLD: 2}) == 2


def test_values_are_read_only_and_not_creatable(email):
    with pytest.raises(AttributeError):
        email.VERSION.major = 1
    with pytest.raises(TypeError):
        email._ModuleVersionType()
    with pytest.raises(TypeError):
        class Sub(email._ModuleVersionType):
            pass
