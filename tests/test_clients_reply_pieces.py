"""The IMAP reply bounds read a server's bytes as the wire library's reads bring them: whatever pieces a
reply comes in, cut inside a token, a number, a quoted string, an escape or a line end, the bounds say of
it what they say of the whole reply (refused by the same words, or taken). The replies are drawn from
what the bounds look at: counts, modification sequences and quota figures at the edges of the integer
types, quoted strings holding escapes, brackets and the words the bounds know, nested lists, literals."""
import ctypes

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

OWNER = ("Orvane.TestProbes", "Orvane.TestProbes.BoundsProbes")
NUMBERS = ["0", "1", "7", str(2**31 - 1), str(2**31), str(2**63 - 1), str(2**63), str(2**64 - 1), str(2**64),
           "9" * 40, "0" * 30 + "12"]


@pytest.fixture(scope="module")
def verdict(dotnet):
    fn = dotnet.fn(OWNER, "ImapVerdict", ctypes.py_object, ctypes.c_char_p, ctypes.c_int,
                   ctypes.POINTER(ctypes.c_int), ctypes.c_int)

    def said(data: bytes, cuts=()):
        cuts = sorted(set(c for c in cuts if 0 < c < len(data)))
        return fn(data, len(data), (ctypes.c_int * max(1, len(cuts)))(*cuts), len(cuts))
    return said


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


number = st.sampled_from(NUMBERS)
word = st.sampled_from(["MODSEQ", "modseq", "HIGHESTMODSEQ", "QUOTA", "STORAGE", "MESSAGE", "FLAGS", "X", "*"])


def pieces(*extra, size):
    return st.lists(st.sampled_from(list('ab 1"\\()[]') + list(extra)), max_size=size).map("".join)


text = pieces("MODSEQ ", "9" * 25, size=12)
atom = st.one_of(number, word, text.map(quoted))
line = st.one_of(
    st.builds(lambda n, m: f"* {n} FETCH (UID 1 MODSEQ ({m}))\r\n", number, number),
    st.builds(lambda m: f"* OK [HIGHESTMODSEQ {m}] done\r\n", number),
    st.builds(lambda r, a, b: f"* QUOTA {quoted(r)} (STORAGE {a} {b})\r\n", text, number, number),
    st.builds(lambda name: f'* LIST (\\HasNoChildren) "/" {quoted(name)}\r\n', text),
    st.builds(lambda depth, a: "* X " + "(" * depth + a + ")" * depth + "\r\n",
              st.sampled_from([1, 2, 999, 1000, 1001]), atom),
    st.builds(lambda body: f"* 1 FETCH (UID 2 BODY[] {{{len(body)}}}\r\n{body})\r\n",
              pieces("\r\n", "MODSEQ 99999999999999999999", size=12)),
    st.lists(atom, min_size=1, max_size=6).map(lambda xs: "* " + " ".join(xs) + "\r\n"),
)


# Cut where a run-at-a-time reading could lose its state: inside the digits of a figure past long, just after
# an escape's backslash, between a quote and what it closes, between a line's CR and its LF, inside a literal.
CUT_ROWS = [
    ("a figure past long, cut in its digits", f"* 1 FETCH (MODSEQ ({2**63}))\r\n", [17, 20, 25]),
    ("the largest long, cut in its digits", f"* 1 FETCH (MODSEQ ({2**63 - 1}))\r\n", [17, 30]),
    ("a quoted MODSEQ before a figure", '* 1 FETCH (X "MODSEQ" 99999999999999999999)\r\n', [14, 15, 21]),
    ("an escape cut after its backslash", '* LIST () "/" "a\\"MODSEQ 99999999999999999999"\r\n', [16, 17]),
    ("a quota figure past int", f'* QUOTA "" (STORAGE 1 {2**31})\r\n', [22, 26]),
    ("nesting past the limit, cut in it", "* X " + "(" * 1001 + ")" * 1001 + "\r\n", [500, 1004]),
    ("a line end cut between CR and LF", "* OK [HIGHESTMODSEQ 5] x\r\n* 1 FETCH (MODSEQ (99999999999999999999))\r\n",
     [25, 26]),
    ("a literal holding a figure past long", "* 1 FETCH (BODY[] {29}\r\nMODSEQ (99999999999999999999))\r\n",
     [24, 31, 40]),
]


@pytest.mark.parametrize("what,reply,cuts", CUT_ROWS, ids=[r[0] for r in CUT_ROWS])
def test_a_reply_cut_at_a_hard_place_is_read_as_whole(verdict, what, reply, cuts):
    data = reply.encode()
    whole = verdict(data)
    assert verdict(data, cuts) == whole
    assert verdict(data, range(1, len(data))) == whole  # a byte a read


def test_the_verdicts_are_those_of_the_bounds(verdict):
    assert verdict(f"* 1 FETCH (MODSEQ ({2**63 - 1}))\r\n".encode()) == "ok"
    assert "past the largest there is" in verdict(f"* 1 FETCH (MODSEQ ({2**63}))\r\n".encode())
    assert verdict(b'* 1 FETCH (X "MODSEQ" 99999999999999999999)\r\n') == "ok"
    assert verdict(b'* LIST () "/" "a\\"MODSEQ 99999999999999999999"\r\n') == "ok"  # an escaped quote
    assert "past the largest" in verdict(b'* LIST () "/" "a\\\\" MODSEQ 99999999999999999999\r\n')
    assert "quota figure" in verdict(f'* QUOTA "" (STORAGE 1 {2**31})\r\n'.encode())
    assert "nested more than" in verdict(("* X " + "(" * 1001 + ")" * 1001 + "\r\n").encode())
    assert verdict(b"* 1 FETCH (BODY[] {29}\r\nMODSEQ (99999999999999999999))\r\n") == "ok"


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(lines=st.lists(line, min_size=1, max_size=4), data=st.data())
def test_a_reply_in_any_pieces_is_read_as_whole(verdict, lines, data):
    reply = "".join(lines).encode()
    cuts = data.draw(st.lists(st.integers(1, max(1, len(reply) - 1)), max_size=8))
    assert verdict(reply, cuts) == verdict(reply)
