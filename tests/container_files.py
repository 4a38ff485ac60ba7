"""Builds files of the stand-in's container by hand, for tests that need what the library never
writes: a storage of the earlier one-tree layout, duplicate entry ids, hostile counts.

A bag is (kind, {tag: value}, [(table name, [bags])]); a value is a Python value or a (kind, raw)
pair for what Python cannot tell apart (a short, a list of booleans given as bytes, ...).
"""
import hashlib
import os
import struct

SIGNATURE = b"\x89OVBAG\r\n"
STRING, BYTES, SHORT, INT32, LONG, BOOLEAN = 1, 2, 3, 4, 5, 6
STRINGS, LIST = 12, 13
ENTRY_ID, DISPLAY_NAME, SUBJECT = 0x0FFF0102, 0x3001001F, 0x0037001F
FORMAT, VERSION = 0x66000003, 0x66010003


def text(s):
    b = s.encode()
    n, out = len(b), bytearray()
    while True:
        if n < 0x80:
            out.append(n)
            break
        out.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(out) + b


def value(v):
    if isinstance(v, tuple):
        kind, raw = v
        return bytes([kind]) + raw
    if isinstance(v, bool):
        return bytes([BOOLEAN, v])
    if isinstance(v, int):
        return bytes([INT32]) + struct.pack("<i", v)
    if isinstance(v, str):
        return bytes([STRING]) + text(v)
    if isinstance(v, bytes):
        return bytes([BYTES]) + struct.pack("<i", len(v)) + v
    raise TypeError(v)


def bag(kind, props=None, tables=()):
    out = [text(kind), struct.pack("<i", len(props or {}))]
    for tag, v in (props or {}).items():
        out += [struct.pack("<q", tag), value(v)]
    out += [struct.pack("<i", 0), struct.pack("<i", len(tables))]
    for name, rows in tables:
        out += [text(name), struct.pack("<i", len(rows))] + list(rows)
    return b"".join(out)


def new_id():
    return os.urandom(16)


def message(subject, extra=None):
    return bag("message", {SUBJECT: subject, **(extra or {})})


def entry(subject, id=None, extra=None):
    return bag("entry", {ENTRY_ID: id or new_id()}, [("message", [message(subject, extra)])])


def folder(name, folders=(), messages=(), id=None):
    return bag("folder", {ENTRY_ID: id or new_id(), DISPLAY_NAME: name},
               [("folders", list(folders)), ("messages", list(messages))])


def store(root_folder):
    return bag("store", {FORMAT: 0, VERSION: 0}, [("folders", [root_folder])])


def one_tree_file(content):
    """The earlier layout: head, content, its SHA-256."""
    return (SIGNATURE + struct.pack("<HHq", 1, 0, len(content)) + content + hashlib.sha256(content).digest())


def log_file(*payloads):
    """The log layout: head (end, start), then one frame per payload."""
    frames = b"".join(struct.pack("<i", len(p)) + p + hashlib.sha256(p).digest() for p in payloads)
    return SIGNATURE + struct.pack("<HHqq", 2, 0, 28 + len(frames), 28) + frames


def tree_log_file(content):
    """The current layout as it was written before messages were kept apart from the index: two
    heads (the second written), then one frame holding the whole tree."""
    file_id, payload = os.urandom(16), tree_op(content)
    start = 16 + 2 * 64
    head = struct.pack("<iqB", len(payload), 1, 1)
    frame = head + payload + hashlib.sha256(file_id + head + payload).digest()
    slot = file_id + struct.pack("<qqqqq", 1, start, start + len(frame), 1, 1)
    slot += hashlib.sha256(slot).digest()[:8]
    return SIGNATURE + struct.pack("<H", 3) + bytes(6) + bytes(64) + slot + frame


def tree_op(content):
    return b"\x01" + content


def add_op(parent_id, table, content):
    return b"\x02" + struct.pack("<i", len(parent_id)) + parent_id + text(table) + content


def move_op(item_id, to_id):
    return b"\x06" + struct.pack("<i", len(item_id)) + item_id + struct.pack("<i", len(to_id)) + to_id


def move_all_op(from_id, table, to_id):
    return b"\x07" + struct.pack("<i", len(from_id)) + from_id + text(table) + struct.pack("<i", len(to_id)) + to_id


def remove_op(item_id):
    return b"\x05" + struct.pack("<i", len(item_id)) + item_id


def index_place(index, subject):
    """Where, in an index's payload, the place of the record whose listing subject is given starts:
    the message's offset (8 bytes), length (4) and hash (16), after the row's five texts (a flag
    byte, then a length-prefixed text each), importance, sensitivity, flags and height."""
    at = index.index(b"\x01" + text(subject))
    for _ in range(5):
        at += 1
        if index[at - 1] == 0:
            continue
        n, shift = 0, 0
        while True:
            b = index[at]
            at += 1
            n |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                break
        at += n
    return at + 4 + 4 + 8 + 4
