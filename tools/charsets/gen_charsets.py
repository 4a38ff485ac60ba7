"""Writes the decoding tables of the charsets the model reads by tables of its own, from the Python the
module is built for: each table holds what that Python's codec reads and writes, so that a mail in the
charset reads as Python's email reads it.

usage: gen_charsets.py OUT

The file: "OCS1", then an index (u16 count; for each codec the name written for its text, its labels in
Python's normal form and the length of its zlib-packed table), then the tables in that order. Numbers
are little-endian. A table is a trie of 256-entry nodes over bytes: an entry is 0 (no text), 1<<30 |
code point, 2<<30 | node, or 3<<30 | text (an index into the trie's texts), with 1<<29 where Python's
codec writes that text so; after the tries, the escapes of a codec that shifts between sets, and the
characters the codec writes in a form no trie marks.
"""
import codecs
import encodings.aliases
import struct
import sys
import zlib

# Python's codecs that no encoding of the runtime reads as they do (beside those, the runtime's code
# pages read Python's text alike). Each is read by a trie of its byte sequences.
BYTE_CODECS = [
    "big5", "big5hkscs", "cp1006", "cp1125", "cp273", "cp424", "cp856", "cp864", "cp932", "cp950",
    "euc_jis_2004", "euc_jisx0213", "euc_jp", "euc_kr", "gb2312", "hp_roman8", "iso8859_7", "iso8859_8",
    "iso8859_10", "iso8859_14", "iso8859_16", "johab", "koi8_t", "koi8_u", "kz1048", "mac_arabic",
    "mac_croatian", "mac_cyrillic", "mac_farsi", "mac_greek", "mac_iceland", "mac_roman", "mac_romanian",
    "mac_turkish", "palmos", "ptcp154", "shift_jis", "shift_jis_2004", "shift_jisx0213",
]

# Codecs that shift between graphic sets by escapes: ISO 2022's designations to G0 and G2 and its
# single shift (RFC 1468, 1554, 2237), and HZ's shifts (RFC 1843). A codec takes those of them that
# Python's codec reads; each set it designates is a trie of what the codec reads after the escape.
SHIFT_CODECS = ["hz", "iso2022_jp", "iso2022_jp_1", "iso2022_jp_2", "iso2022_jp_2004", "iso2022_jp_3",
                "iso2022_jp_ext"]
G0, G2, SINGLE_SHIFT, LITERAL = 0, 1, 2, 3
# ISO 2022's escapes: a 94-set to G0 (ESC ( F), a 94x94 set (ESC $ F of the three old sets, ESC $ ( F),
# a 96-set to G2 (ESC . F), JIS X 0208's 1990 revision (ESC & @ ESC $ B) and G2's single shift (ESC N).
FINALS = [bytes([f]) for f in range(0x40, 0x7F)]
ISO2022_ESCAPES = [(b"\x1b(" + f, G0) for f in FINALS] + [(b"\x1b$" + f, G0) for f in (b"@", b"A", b"B")]
ISO2022_ESCAPES += [(b"\x1b$(" + f, G0) for f in FINALS] + [(b"\x1b&@\x1b$B", G0)]
ISO2022_ESCAPES += [(b"\x1b." + f, G2) for f in FINALS] + [(b"\x1bN", SINGLE_SHIFT)]
HZ_ESCAPES = [(b"~{", G0), (b"~}", G0), (b"~~", LITERAL), (b"~\n", LITERAL)]

# Characters an encoder may be asked for: the first three planes, but surrogates.
CANDIDATES = "".join(chr(c) for c in range(0x30000) if not 0xD800 <= c < 0xE000)


def repertoire(codec):
    """Each character Python's codec writes, and its bytes written alone."""
    gaps = []

    def collect(error):
        gaps.append((error.start, error.end))
        return "", error.end
    codecs.register_error("gen-charsets-collect", collect)
    CANDIDATES.encode(codec, "gen-charsets-collect")
    units, at = {}, 0
    for start, end in gaps + [(len(CANDIDATES), len(CANDIDATES))]:
        for c in CANDIDATES[at:start]:
            units[c] = c.encode(codec)
        at = end
    return units


class Trie:
    def __init__(self):
        self.nodes = [[0] * 256]
        self.texts = []

    def free(self, seq):
        """Whether no unit is the start of the bytes."""
        node = 0
        for b in seq[:-1]:
            entry = self.nodes[node][b]
            if entry >> 30 in (1, 3):
                return False
            if entry >> 30 == 0:
                return True
            node = entry & 0x1FFFFFFF
        return self.nodes[node][seq[-1]] >> 30 == 0

    def add(self, seq, text, written):
        node = 0
        for b in seq[:-1]:
            entry = self.nodes[node][b]
            if entry >> 30 != 2:
                self.nodes.append([0] * 256)
                entry = 2 << 30 | len(self.nodes) - 1
                self.nodes[node][b] = entry
            node = entry & 0x1FFFFFFF
        mark = 1 << 29 if written else 0
        if len(text) == 1:
            self.nodes[node][seq[-1]] = 1 << 30 | mark | ord(text)
        else:
            self.nodes[node][seq[-1]] = 3 << 30 | mark | len(self.texts)
            self.texts.append(text)


# The longest unit of a byte codec of the tables.
DEPTH = 4


def read_units(codec, state=b"", first=range(256), depth=DEPTH):
    """Each byte sequence that Python's codec reads as text from the state the bytes given leave it in,
    by a search over sequences that it reads as the start of one: (bytes, text)."""
    found, prefixes = [], [b""]
    decoder = codecs.getincrementaldecoder(codec)
    start = decoder()
    start.decode(state)
    start = start.getstate()
    for level in range(depth):
        longer = []
        for prefix in prefixes:
            for b in (first if level == 0 else range(256)):
                seq = prefix + bytes([b])
                d = decoder()
                d.decode(state)
                try:
                    text = d.decode(seq, final=False)
                except (UnicodeDecodeError, RuntimeError):
                    continue
                if text:
                    # A sequence after which the codec's state is no longer the one it started in is
                    # no unit of this set (an escape of its own, say).
                    if d.getstate() == start:
                        found.append((seq, text))
                else:
                    longer.append(seq)
        prefixes = longer
    return found


def writes(codec, text):
    try:
        return text.encode(codec)
    except UnicodeEncodeError:
        return None


def pack_strings(out, texts):
    out += struct.pack("<I", len(texts))
    for t in texts:
        units = t.encode("utf-16-le")
        out += struct.pack("<B", len(units) // 2) + units


def pack_trie(out, trie):
    out += struct.pack("<I", len(trie.nodes))
    for node in trie.nodes:
        out += struct.pack("<256I", *node)
    pack_strings(out, trie.texts)


def pack_units(out, units):
    """The encoder's units that no trie marks: a character Python writes in a form it reads otherwise
    (its escape's index, else -1, and its bytes)."""
    out += struct.pack("<I", len(units))
    for text, index, seq in units:
        t = text.encode("utf-16-le")
        out += struct.pack("<B", len(t) // 2) + t + struct.pack("<b", index) + struct.pack("<B", len(seq)) + seq


def byte_table(codec):
    trie, marked = Trie(), {}
    for seq, text in read_units(codec):
        written = writes(codec, text) == seq
        trie.add(seq, text, written)
        if written:
            marked[text] = seq
    # Units longer than the search reaches, which the codec writes and reads back: EUC-KR's syllables
    # composed of their letters (KS X 1001's annex), of eight bytes.
    units = repertoire(codec)
    for text, seq in units.items():
        if len(seq) > DEPTH and trie.free(seq):
            try:
                read = seq.decode(codec)
            except UnicodeDecodeError:
                continue
            if read == text:
                trie.add(seq, text, True)
                marked[text] = seq
    out = bytearray()
    out += struct.pack("<B", 0)
    pack_trie(out, trie)
    pack_units(out, [(c, -1, seq) for c, seq in units.items() if marked.get(c) != seq])
    return bytes(out)


def shift_table(codec):
    candidates = HZ_ESCAPES if codec == "hz" else ISO2022_ESCAPES
    leads = {e[0] for e, _ in candidates}
    decoder = codecs.getincrementaldecoder(codec)
    escapes, sets, units_of = [], {}, []

    def set_of(state, width):
        units = read_units(codec, state, first=[b for b in range(0x80) if b not in leads], depth=width)
        key = tuple(units)
        if key not in sets:
            sets[key] = len(units_of)
            units_of.append(units)
        return sets[key]

    initial = set_of(b"", 2)
    for escape, kind in candidates:
        # An escape taken from the initial set, else from a set another escape leaves the codec in.
        for before in [b""] + [e for e, k, _ in escapes if k == G0]:
            d = decoder()
            try:
                d.decode(before)
                text = d.decode(escape, final=False)
                break
            except (UnicodeDecodeError, RuntimeError):  # RuntimeError: an escape its decoder has no set for
                continue
        else:
            continue
        if kind == LITERAL:
            escapes.append((escape, kind, text))
        elif kind == G0 and text == "":
            width = 1 if escape[1:2] == b"(" else 2
            if read_units(codec, before + escape, first=range(0x21, 0x7F), depth=width):
                escapes.append((escape, kind, set_of(before + escape, width)))
        elif kind == G2:
            units = []
            for b in range(0x20, 0x80):
                try:
                    t = (escape + b"\x1bN" + bytes([b])).decode(codec)
                except (UnicodeDecodeError, RuntimeError):
                    continue
                units.append((bytes([b]), t))
            if units:
                units_of.append(units)
                escapes.append((escape, kind, len(units_of) - 1))
        elif kind == SINGLE_SHIFT and any(k == G2 for _, k, _ in escapes):
            escapes.append((escape, kind, 0))
    # What Python writes for each character alone: the escape of a set, its bytes there and the escape
    # back to the initial set; else bytes alone.
    designates = sorted(((i, e, t) for i, (e, k, t) in enumerate(escapes) if k == G0), key=lambda x: -len(x[1]))
    back = None
    written = {}  # text -> (escape index, bytes)
    for text, seq in repertoire(codec).items():
        form = (-1, seq)
        for i, escape, target in designates:
            if target != initial and seq.startswith(escape):
                for _, e, t in designates:
                    if t == initial and seq.endswith(e) and len(seq) > len(escape) + len(e):
                        back = back or e
                        form = (i, seq[len(escape):-len(e)])
                        break
                break
        written[text] = form
    writing = {}  # set -> the escape Python writes to designate it
    for i, e, t in designates:
        if any(written.get(text) == (i, seq) for seq, text in units_of[t]):
            writing.setdefault(t, i)
    marked = set()
    tries = []
    for index, units in enumerate(units_of):
        trie = Trie()
        for seq, text in units:
            form = (writing.get(index, -1) if index != initial else -1, seq)
            mark = written.get(text) == form and (index == initial or index in writing)
            if mark:
                marked.add(text)
            trie.add(seq, text, mark)
        tries.append(trie)
    out = bytearray()
    out += struct.pack("<BH", 1, initial)
    out += struct.pack("<H", len(tries))
    for trie in tries:
        pack_trie(out, trie)
    out += struct.pack("<B", len(escapes))
    literals = []
    for escape, kind, target in escapes:
        if kind == LITERAL:
            literals.append(target)
            target = len(literals) - 1
        out += struct.pack("<B", len(escape)) + escape + struct.pack("<BH", kind, target)
    pack_strings(out, literals)
    out += struct.pack("<H", len(tries))
    for index in range(len(tries)):
        out += struct.pack("<b", writing.get(index, -1))
    out += struct.pack("<b", next(i for i, e, t in designates if e == back) if back else -1)
    pack_units(out, [(t, i, seq) for t, (i, seq) in written.items() if t not in marked])
    return bytes(out)


# The names written for text in a charset of the tables, where mail has one of its own; else the codec's
# name with hyphens (each a label Python's codec takes).
MAIL_NAMES = {"big5hkscs": "big5-hkscs", "hz": "hz-gb-2312", "mac_roman": "macintosh", "shift_jis": "shift_jis",
              "shift_jis_2004": "shift_jis_2004", "shift_jisx0213": "shift_jisx0213"}


def mail_name(codec):
    name = MAIL_NAMES.get(codec) or codec.replace("iso8859_", "iso-8859-").replace("iso2022_", "iso-2022-") \
        .replace("_", "-")
    if codecs.lookup(name).name != codecs.lookup(codec).name:
        raise SystemExit(f"{name} is no label of Python's {codec}")
    return name


def found(label):
    try:
        codecs.lookup(label)
        return True
    except LookupError:
        return False


def normal(label):
    """Python's normal form of a label, as its codecs look one up."""
    return encodings.normalize_encoding(label.lower())


def main(path):
    labels = {}
    for alias, module in encodings.aliases.aliases.items():
        if found(alias):  # not every alias is found by Python's look-up (one in capitals)
            labels.setdefault(module, set()).add(alias)
    blobs, index = [], bytearray()
    names = BYTE_CODECS + SHIFT_CODECS
    index += struct.pack("<H", len(names))
    for codec in names:
        table = zlib.compress(byte_table(codec) if codec in BYTE_CODECS else shift_table(codec), 9)
        blobs.append(table)
        name = mail_name(codec)
        own = sorted({codec, normal(name)} | labels.get(codec, set()))
        index += struct.pack("<B", len(name)) + name.encode("ascii") + struct.pack("<B", len(own))
        for label in own:
            index += struct.pack("<B", len(label)) + label.encode("ascii")
        index += struct.pack("<I", len(table))
    with open(path, "wb") as f:
        f.write(b"OCS1" + index + b"".join(blobs))


if __name__ == "__main__":
    main(sys.argv[1])
