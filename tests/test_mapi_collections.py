"""The attachment and recipient collections of a MAPI item are Python lists over the generic list
operations of their element: each operation of the generic tables matches a Python list of the
same wrappers, indices beyond 32 bits included; the library's own add and replace route by their
arguments."""
import io

import pytest

from orvane.email import mapi
from test_generic_lists import BIG, OPERATIONS, normal


def recipients(n, start=0):
    msg = mapi.MapiMessage()
    for i in range(start, start + n):
        msg.recipients.add(f"r{i}@example.test", f"R{i}", mapi.MapiRecipientType.TO)
    return msg.recipients


def attachments(n, start=0):
    msg = mapi.MapiMessage()
    for i in range(start, start + n):
        msg.attachments.add(f"f{i}.bin", bytes([i]) * 3)
    return msg.attachments


KINDS = {"recipients": (recipients, mapi.MapiRecipientCollection, mapi.MapiRecipient),
         "attachments": (attachments, mapi.MapiAttachmentCollection, mapi.MapiAttachment)}


def made(kind):
    make, _, _ = KINDS[kind]
    col = make(5)
    spare = make(2, 5)
    return col, list(col), spare[0], spare[1]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name,op", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_operations_match_a_python_list(no_handle_leak, kind, name, op):
    col, oracle, x, y = made(kind)
    expected = op(oracle, x, y)
    got = op(col, x, y)
    assert normal(got) == normal(expected)
    assert list(col) == oracle
    del col, oracle, x, y, expected, got


@pytest.mark.parametrize("kind", KINDS)
def test_indices_beyond_32_bits_are_never_narrowed(no_handle_leak, kind):
    col, items, x, _ = made(kind)
    for call, error, message in [
        (lambda: col[BIG], IndexError, "list index out of range"),
        (lambda: col[2 ** 32], IndexError, "list index out of range"),  # narrowed, it would read position 0
        (lambda: col[-BIG], IndexError, "list index out of range"),
        (lambda: col.__setitem__(2 ** 32 + 1, x), IndexError, "list index out of range"),
        (lambda: col.__delitem__(2 ** 32), IndexError, "list index out of range"),
        (lambda: col.pop(2 ** 32), IndexError, "pop index out of range"),
    ]:
        with pytest.raises(error) as info:
            call()
        assert str(info.value) == message
    assert list(col) == items
    assert col.index(items[1], -BIG, BIG) == 1
    col.insert(2 ** 32, x)  # as a list does: at the end
    assert list(col) == items + [x] and len(col) == col.length == 6
    del col, items, x, info


@pytest.mark.parametrize("kind", KINDS)
def test_elements_come_out_as_new_wrappers_of_their_class(no_handle_leak, kind):
    make, collection, element = KINDS[kind]
    col = make(3)
    assert type(col) is collection
    first, again = col[0], col[0]
    assert type(first) is element and first is not again and first == again
    assert [type(x) for x in col] == [element] * 3
    assert type(iter(col)).__name__ == f"_IterWrapper_{'97F7A1E4' if kind == 'recipients' else '95BB7CF6'}"
    with pytest.raises(TypeError, match="can't build Mapi(Recipient|Attachment) value from 'str'"):
        "x" in col
    with pytest.raises(TypeError, match="list indices must be integers or slices, not str"):
        col["a"]
    with pytest.raises(IndexError, match="^pop from empty list$"):
        make(0).pop()
    del col, first, again


def test_the_collections_are_made_as_described(no_handle_leak):
    msg = mapi.MapiMessage()
    assert len(mapi.MapiAttachmentCollection()) == 0
    assert len(mapi.MapiAttachmentCollection(msg)) == len(mapi.MapiAttachmentCollection(None)) == 0
    assert len(mapi.MapiRecipientCollection()) == 0
    with pytest.raises(TypeError):
        mapi.MapiRecipientCollection(msg)
    with pytest.raises(TypeError) as info:
        mapi.MapiAttachmentCollection(5)
    assert info.value.args[0][1] == "can't build MapiMessageItemBase value from 'int'"
    del msg, info


def test_a_message_takes_a_recipient_list_of_its_own(no_handle_leak):
    msg = mapi.MapiMessage()
    mine = mapi.MapiRecipientCollection()
    mine.add("ann@example.test", "Ann", mapi.MapiRecipientType.CC)
    mine.add("/o=Org/cn=bob", "EX", "Bob", mapi.MapiRecipientType.BCC)
    msg.recipients = mine
    assert (msg.display_cc, msg.display_bcc) == ("Ann", "Bob")
    ann, bob = msg.recipients
    assert (ann.address_type, ann.organization_email_address, ann.recipient_class) == \
           ("SMTP", None, mapi.MapiObjectType.MAILUSER)
    assert (bob.address_type, bob.organization_email_address) == ("EX", "/o=Org/cn=bob")
    bob.recipient_track_status = mapi.MapiRecipientTrackStatus.ACCEPTED
    bob.display_name = None
    assert bob.recipient_track_status == mapi.MapiRecipientTrackStatus.ACCEPTED and bob.display_name is None
    with pytest.raises(TypeError, match="can't build MapiRecipientTrackStatus value from 'int'"):
        bob.recipient_track_status = 2
    assert bytes(ann.content).startswith(b"\x89OVBAG")
    with pytest.raises(TypeError) as info:
        mine.add("a@example.test", "A", 1)
    assert info.value.args[0][0] == "can't build MapiRecipientType value from 'int'"
    del msg, mine, ann, bob, info


ADDS = [  # arguments of add -> the delegate, what the attachment then shows
    (lambda inner: ("note.msg", inner), "call_000_Add", ("note.msg", None, None)),
    (lambda inner: ("data.csv", b"a,b\r\n"), "call_001_Add", ("data.csv", "text/csv", b"a,b\r\n")),
    (lambda inner: ("plan", "https://share.example.test/x", "https://files.example.test/plan", "Files"),
     "call_002_Add", ("plan", None, None)),
]


@pytest.mark.parametrize("args,delegate,shown", ADDS)
def test_add_routes_by_its_arguments(hooks, no_handle_leak, args, delegate, shown):
    inner = mapi.MapiMessage("ann@example.test", "bob@example.test", "Inner", "Body")
    col = mapi.MapiAttachmentCollection()
    hooks.read()
    col.add(*args(inner))
    assert [x.partition("(")[0] for x in hooks.members()] == [f"MapiAttachmentCollection::{delegate}"]
    a = col[0]
    data = a.binary_data
    assert (a.display_name, a.mime_tag, None if data is None else bytes(data)) == shown
    if delegate == "call_000_Add":
        assert mapi.MapiMessage.load(io.BytesIO(bytes(a.content))).subject == "Inner"
    del inner, col, a, data


def test_replace_puts_a_message_in_the_place_of_an_attachment(no_handle_leak):
    col = attachments(2)
    inner = mapi.MapiMessage("ann@example.test", "bob@example.test", "Inner", "Body")
    col.replace(1, "inner.msg", inner)
    assert [a.display_name for a in col] == ["f0.bin", "inner.msg"]
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        col.replace(2, "x", inner)
    out = io.BytesIO()
    col[1].save(out)
    assert mapi.MapiMessage.load(io.BytesIO(out.getvalue())).subject == "Inner"
    del col, inner
