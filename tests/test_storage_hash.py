"""The storage's own SHA-256 of short inputs (the heads' checksums) against Python's hashlib, across the
padding's boundaries and past the length where the platform's hash takes over; and the heads that a
storage writes check by hashlib as the file's layout has them (the first 8 bytes of the SHA-256 of
the head's first 56)."""
import ctypes
import hashlib
import struct

from hypothesis import example, given, settings, strategies as st

import orvane.email as e

PROBES = ("Orvane.TestProbes", "Orvane.TestProbes.StorageProbes")
SHORT_LIMIT = 1024
SLOTS = (16, 80)


def managed_sha256(dotnet, data):
    fn = dotnet.fn(PROBES, "Sha256", None, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p)
    out = ctypes.create_string_buffer(32)
    fn(data, len(data), out)
    return out.raw


# Every length where the padding changes shape (55/56 bytes left in the last block), whole blocks,
# and both sides of the limit.
BOUNDARIES = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, SHORT_LIMIT - 1, SHORT_LIMIT, SHORT_LIMIT + 1]


def test_fixed_lengths_match_hashlib(dotnet):
    for n in BOUNDARIES:
        for fill in (b"\x00", b"\xff", b"a"):
            data = fill * n
            assert managed_sha256(dotnet, data) == hashlib.sha256(data).digest(), (n, fill)
    assert managed_sha256(dotnet, b"abc").hex() == \
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=2 * SHORT_LIMIT + 80))
@example(bytes(range(256)) * 4)
def test_any_input_matches_hashlib(dotnet, data):
    assert managed_sha256(dotnet, data) == hashlib.sha256(data).digest()


def test_written_heads_check_by_hashlib(tmp_path):
    path = tmp_path / "s.pst"
    with e.storage.pst.PersonalStorage.create(str(path), e.storage.pst.FileFormatVersion.UNICODE) as s:
        f = s.root_folder.add_sub_folder("Inbox")
        for i in range(3):
            f.add_message(e.mapi.MapiMessage("a@x.test", "b@x.test", "s%d" % i, "body"))
    data = path.read_bytes()
    counters = []
    for at in SLOTS:
        slot = data[at:at + 64]
        assert slot[56:] == hashlib.sha256(slot[:56]).digest()[:8]
        counters.append(struct.unpack_from("<q", slot, 16)[0])
    assert sorted(counters)[0] > 0  # both heads were written, each with its checksum
    with e.storage.pst.PersonalStorage.from_file(str(path), False) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == ["s0", "s1", "s2"]
