"""Every list that the message and MAPI types hold (the bindings describe it as a list or a collection
of fields) edited by each list operation the binding gives it, on a new object and on one read from
its file, written through each path its type goes and read back by Python's email: the items stand in
the order the list holds them, each with its content. The lists of MAPI items (contacts, calendar
items, ...) go through their MSG files and a storage and are read back from them. The rows come from
the binding description: a list described there fails here until it is placed."""
import base64
import email.utils
import io
import mailbox
import sys
from dataclasses import dataclass, field
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import orvane.email as E
import test_settable_properties as settable
from conftest import binding_description, oracle, saved

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import model  # noqa: E402

mapi, pst = E.mapi, E.storage.pst
BINDINGS = binding_description()


# ---------------------------------------------------------------- the rows, from the description

# The types whose lists are placed: the message and MAPI message types and the parts they hold.
TYPES = ["MailMessage", "Attachment", "AlternateView", "LinkedResource", "MapiMessage", "MapiAttachment",
         "MapiRecipient"]


def bound(name, near=None):
    found = BINDINGS.find(name, near.module if near is not None else None)
    assert found is not None, name
    return found


def lists(t):
    """The members of a type (and of its bases) that hold a list or a collection of fields, by name."""
    out = {}
    while isinstance(t, model.Type):
        for p in t.properties:
            if p.type.generic or p.type.name in model.PRIMITIVES:
                continue
            held = bound(p.type.name, t)
            if isinstance(held, model.Type) and held.collection.startswith(("ilist:", "icol:")):
                out.setdefault(p.name, held)
        t = bound(t.base, t) if t.base else None
    return out


ROWS = sorted(f"{t}.{name}" for t in TYPES for name in lists(bound(t)))


# ---------------------------------------------------------------- the objects

def lines(*parts):
    return "".join(p + "\r\n" for p in parts).encode()


def b64(data):
    return base64.b64encode(data).decode()


# A mail with three of each: attachments, resources of its HTML, other views (the first with three
# resources of its own), and addresses in every address field; and fields of its own in its head and
# in its parts' heads.
ADDRESSES = "".join(f"{n} <{n.lower()}@example.test>, " for n in ("{0}1", "{0}2", "{0}3"))[:-2]
MAIL = lines(
    "From: Ann <ann@example.test>",
    "To: " + ADDRESSES.format("To"),
    "Cc: " + ADDRESSES.format("Cc"),
    "Bcc: " + ADDRESSES.format("Bcc"),
    "Reply-To: " + ADDRESSES.format("Re"),
    "Disposition-Notification-To: " + ADDRESSES.format("Dn"),
    "Subject: Lists",
    "Date: Mon, 4 Mar 2024 10:00:00 +0100",
    "Message-ID: <lists.1@example.test>",
    "X-Own-A: one",
    "X-Own-B: two",
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="mix"',
    "",
    "--mix",
    'Content-Type: multipart/alternative; boundary="alt"',
    "",
    "--alt",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "Hello.",
    "--alt",
    'Content-Type: multipart/related; boundary="rel"',
    "",
    "--rel",
    "Content-Type: text/html; charset=utf-8",
    "",
    '<p>Hello <img src="cid:m1@example.test"><img src="cid:m2@example.test"><img src="cid:m3@example.test"></p>',
    *[line for k in (1, 2, 3) for line in (
        "--rel", "Content-Type: image/png", f"Content-ID: <m{k}@example.test>", "Content-Transfer-Encoding: base64",
        "X-Own-A: one", "", b64(b"\x89PNG resource %d" % k))],
    "--rel--",
    "--alt",
    'Content-Type: multipart/related; boundary="vrel"',
    "",
    "--vrel",
    "Content-Type: text/x-view-1; charset=utf-8",
    "X-Own-A: one",
    "",
    "view 1",
    *[line for k in (1, 2, 3) for line in (
        "--vrel", "Content-Type: image/gif", f"Content-ID: <v{k}@example.test>", "Content-Transfer-Encoding: base64",
        "", b64(b"GIF89a view resource %d" % k))],
    "--vrel--",
    *[line for k in (2, 3) for line in ("--alt", f"Content-Type: text/x-view-{k}; charset=utf-8", "", f"view {k}")],
    "--alt--",
    *[line for k in (1, 2, 3) for line in (
        "--mix", f'Content-Type: application/octet-stream; name="a{k}.bin"',
        f'Content-Disposition: attachment; filename="a{k}.bin"', "Content-Transfer-Encoding: base64", "X-Own-A: one",
        "", b64(b"attach%d" % k))],
    "--mix--",
)


def new_mail():
    """The same lists made in code."""
    m = E.MailMessage("Ann <ann@example.test>", "To1 <to1@example.test>", "Lists", "Hello.")
    for name, prefix in (("to", "To"), ("cc", "Cc"), ("bcc", "Bcc"), ("reply_to_list", "Re"),
                         ("read_receipt_to", "Dn")):
        c = getattr(m, name)
        for k in (1, 2, 3):
            if not (name == "to" and k == 1):
                c.append(E.MailAddress(f"{prefix.lower()}{k}@example.test", f"{prefix}{k}"))
    m.html_body = "<p>Hello</p>"
    for k in (1, 2, 3):
        m.linked_resources.append(resource("m", k))
    for k in (1, 2, 3):
        v = E.AlternateView(io.BytesIO(b"view %d" % k), f"text/x-view-{k}")
        m.alternate_views.append(v)
    for k in (1, 2, 3):
        m.alternate_views[0].linked_resources.append(resource("v", k))
    for k in (1, 2, 3):
        m.attachments.append(E.Attachment(io.BytesIO(b"attach%d" % k), f"a{k}.bin", "application/octet-stream"))
    for h in (m.headers, m.attachments[0].headers, m.alternate_views[0].headers, m.linked_resources[0].headers):
        h.add("X-Own-A", "one")
    m.headers.add("X-Own-B", "two")
    return m


def resource(prefix, k, data=None):
    r = E.LinkedResource(io.BytesIO(data or b"\x89PNG resource %d" % k), "image/png")
    r.content_id = f"{prefix}{k}@example.test"
    return r


def new_mapi():
    m = mapi.MapiMessage("ann@example.test", "to1@example.test", "Lists", "Hello.")
    m.recipients[0].display_name = "To1"
    for k, kind in ((1, mapi.MapiRecipientType.CC), (2, mapi.MapiRecipientType.TO), (3, mapi.MapiRecipientType.BCC)):
        m.recipients.add(f"r{k}@example.test", f"R{k}", kind)
    for k in (1, 2, 3):
        m.attachments.add(f"a{k}.bin", b"attach%d" % k)
    return m


def loaded_mail():
    return E.MailMessage.load(io.BytesIO(MAIL))


def msg_of(item):
    out = io.BytesIO()
    item.save(out)
    return out.getvalue()


# Each object made anew, read from its file, or read from another (a mail from its MSG file or from a
# storage; a MAPI message from a mail or from a storage).
BASES = {
    "MailMessage": {
        "new": lambda stores: new_mail(),
        "loaded": lambda stores: loaded_mail(),
        "from MSG": lambda stores: E.MailMessage.load(io.BytesIO(saved(loaded_mail(), E.SaveOptions.default_msg_unicode)),
                                                      E.MsgLoadOptions()),
        "from a storage": lambda stores: to_mail(through_storage(stores, mapi.MapiMessage.from_mail_message(loaded_mail()))),
    },
    "MapiMessage": {
        "new": lambda stores: new_mapi(),
        "converted": lambda stores: mapi.MapiMessage.from_mail_message(loaded_mail()),
        "loaded": lambda stores: mapi.MapiMessage.load(io.BytesIO(msg_of(mapi.MapiMessage.from_mail_message(loaded_mail())))),
        "from a storage": lambda stores: through_storage(stores, mapi.MapiMessage.from_mail_message(loaded_mail())),
    },
}


# ---------------------------------------------------------------- the paths, each giving a mail file

def to_mail(item):
    return item.to_mail_message(mapi.MailConversionOptions())


def through_storage(stores, item):
    s, folder = stores.open
    return s.extract_message(folder.add_message(item))


MAIL_PATHS = {
    "EML": lambda m, stores: saved(m),
    "mbox": lambda m, stores: mbox(m, stores),
    "MSG": lambda m, stores: saved(E.MailMessage.load(io.BytesIO(saved(m, E.SaveOptions.default_msg_unicode)),
                                                      E.MsgLoadOptions())),
    "storage": lambda m, stores: saved(to_mail(through_storage(stores, mapi.MapiMessage.from_mail_message(m)))),
    "MAPI and back": lambda m, stores: saved(to_mail(mapi.MapiMessage.from_mail_message(m))),
}
MAPI_PATHS = {
    "to_mail_message": lambda m, stores: saved(to_mail(m)),
    "MSG": lambda m, stores: saved(to_mail(mapi.MapiMessage.load(io.BytesIO(msg_of(m))))),
    "storage": lambda m, stores: saved(to_mail(through_storage(stores, m))),
}


def mbox(m, stores):
    return mbox_file(m, stores.folder / "lists.mbox")


def mbox_file(m, path):
    """The mail written to an mbox file at path, as Python's mailbox reads it from there."""
    with open(path, "wb") as out, E.storage.mbox.MboxrdStorageWriter(out, True) as w:
        w.write_message(m)
    box = mailbox.mbox(str(path), create=False)
    try:
        return box.get_bytes(next(iter(box.keys())))
    finally:
        box.close()


class Stores:
    def __init__(self, folder):
        self.folder = folder
        s = pst.PersonalStorage.create(str(folder / "lists.pst"), pst.FileFormatVersion.UNICODE)
        self.open = (s, s.root_folder.add_sub_folder("Items"))

    def close(self):
        s, f = self.open
        del f
        s.__exit__(None, None, None)


# ---------------------------------------------------------------- the lists: items, and their reading

def leaves(py):
    return [p for p in py.walk() if not p.is_multipart()]


def cid(p):
    return (p.get("Content-ID") or "").strip("<>")


@dataclass
class Kind:
    """A kind of list: a new item of it (k: which of them), what an item holds as the test compares it,
    and the items of the list as Python reads them from a mail file."""
    make: object
    key: object
    read: object
    paths: dict = field(default_factory=lambda: MAIL_PATHS)
    arrange: object = list  # the items as a file holds them, from those of the list


def part_bytes(p):
    return bytes(p.read())


def attachment_kind():
    return Kind(make=lambda k: E.Attachment(io.BytesIO(b"new attachment %d" % k), f"n{k}.bin", "application/octet-stream"),
                key=lambda a: (a.name, part_bytes(a.content_stream)),
                read=lambda py: [(p.get_filename(), p.get_payload(decode=True)) for p in leaves(py)
                                 if p.get_content_disposition() == "attachment"])


def resource_kind(prefix):
    return Kind(make=lambda k: resource(prefix, k + 7, b"GIF89a new %d" % k),
                key=lambda r: (r.content_id, part_bytes(r.content_stream)),
                read=lambda py: [(cid(p), p.get_payload(decode=True)) for p in leaves(py) if cid(p).startswith(prefix)])


def view_kind():
    return Kind(make=lambda k: E.AlternateView(io.BytesIO(b"new view %d" % k), f"text/x-view-{k + 7}"),
                key=lambda v: (v.content_type.media_type, part_bytes(v.content_stream)),
                read=lambda py: [(p.get_content_type(), p.get_payload(decode=True)) for p in leaves(py)
                                 if p.get_content_type().startswith("text/x-view-")])


def address_kind(header):
    return Kind(make=lambda k: E.MailAddress(f"n{k}@example.test", f"New {k}"),
                key=lambda a: (a.display_name, a.address),
                read=lambda py: email.utils.getaddresses(py.get_all(header, [])))


RECIPIENT_HEADERS = {mapi.MapiRecipientType.TO: "To", mapi.MapiRecipientType.CC: "Cc", mapi.MapiRecipientType.BCC: "Bcc"}


def new_recipient(k):
    c = mapi.MapiRecipientCollection()
    c.add(f"n{k}@example.test", f"New {k}", (mapi.MapiRecipientType.CC, mapi.MapiRecipientType.TO)[k % 2])
    return c[0]


def new_mapi_attachment(k):
    holder = mapi.MapiMessage("x@example.test", "y@example.test", "holder", "")
    holder.attachments.add(f"n{k}.bin", b"new attachment %d" % k)
    return holder.attachments[0]


def recipients_read(py):
    """The recipients of a mail file, each with the kind its field gives, field by field."""
    return [(kind, name, address) for kind, header in RECIPIENT_HEADERS.items()
            for name, address in email.utils.getaddresses(py.get_all(header, []))]


def recipients_key(r):
    return (r.recipient_type, r.display_name, r.email_address)


# A list of recipients reads back field by field: compared so, each field in the order the list holds it.
def by_field(items):
    return sorted(items, key=lambda r: list(RECIPIENT_HEADERS).index(r[0]))


# A MAPI message holds the resources of its HTML among its attachments, hidden and named by their
# content ids; a mail file holds them with the HTML: compared apart, each in the order the list holds it.
def by_part(items):
    return ([i for i in items if "@" not in i[0]], [i for i in items if "@" in i[0]])


def mapi_attachments_read(py):
    return attachment_kind().read(py), resource_kind("m").read(py)


def own_fields(headers):
    return [(headers.get_key(i), headers.get(i)) for i in range(len(headers)) if headers.get_key(i).startswith("X-Own")]


def header_kind(part=None):
    """A collection of fields: the head's own (X-Own-*), as Python reads them from the head or from the
    part of a kind."""
    def read(py):
        holder = py if part is None else next(p for p in leaves(py) if part(p))
        return [(k, str(v)) for k, v in holder.items() if k.startswith("X-Own")]
    return Kind(make=lambda k: ("X-Own-" + "CDE"[k % 3], f"new {k}"), key=None, read=read)


# Where each list lives on its type's object, and its kind.
PLACES = {
    "MailMessage.attachments": (lambda m: m.attachments, attachment_kind()),
    "MailMessage.linked_resources": (lambda m: m.linked_resources, resource_kind("m")),
    "MailMessage.alternate_views": (lambda m: m.alternate_views, view_kind()),
    "AlternateView.linked_resources": (lambda m: m.alternate_views[0].linked_resources, resource_kind("v")),
    **{f"MailMessage.{name}": (lambda m, name=name: getattr(m, name), address_kind(header))
       for name, header in (("to", "To"), ("cc", "Cc"), ("bcc", "Bcc"), ("reply_to_list", "Reply-To"),
                            ("read_receipt_to", "Disposition-Notification-To"))},
    "MailMessage.headers": (lambda m: m.headers, header_kind()),
    "Attachment.headers": (lambda m: m.attachments[0].headers,
                           header_kind(lambda p: p.get_content_disposition() == "attachment")),
    "AlternateView.headers": (lambda m: m.alternate_views[0].headers,
                              header_kind(lambda p: p.get_content_type() == "text/x-view-1")),
    "LinkedResource.headers": (lambda m: m.linked_resources[0].headers, header_kind(lambda p: cid(p) == "m1@example.test")),
    "MapiMessage.attachments": (lambda m: m.attachments,
                                Kind(make=new_mapi_attachment, key=lambda a: (a.long_file_name, bytes(a.binary_data)),
                                     read=mapi_attachments_read, paths=MAPI_PATHS, arrange=by_part)),
    "MapiMessage.recipients": (lambda m: m.recipients,
                               Kind(make=new_recipient, key=recipients_key, read=recipients_read, paths=MAPI_PATHS,
                                    arrange=by_field)),
}

# Lists the table leaves out, each with why.
NOT_HERE = {
    "MapiMessage.headers": "a MAPI message's transport head, which reaches no mail file (a mail's head is its own "
                           "fields); the settable-property table holds it through the MAPI paths",
}


def owner(row):
    return "MapiMessage" if row.startswith("Mapi") else "MailMessage"


# ---------------------------------------------------------------- the operations

def mid(n):
    return n // 2


# Each operation on a list and on a Python list of its items alike; x and y are new items.
LIST_OPS = {
    "append": lambda c, x, y: c.append(x),
    "insert at 0": lambda c, x, y: c.insert(0, x),
    "insert in the middle": lambda c, x, y: c.insert(mid(len(c)), x),
    "insert at the end": lambda c, x, y: c.insert(len(c), x),
    "set the first": lambda c, x, y: c.__setitem__(0, x),
    "set the middle": lambda c, x, y: c.__setitem__(mid(len(c)), x),
    "set the last": lambda c, x, y: c.__setitem__(-1, x),
    "set a slice": lambda c, x, y: c.__setitem__(slice(0, 2), [x, y]),
    "delete the first": lambda c, x, y: c.__delitem__(0),
    "delete the middle": lambda c, x, y: c.__delitem__(mid(len(c))),
    "delete a slice": lambda c, x, y: c.__delitem__(slice(1, 3)),
    "pop the middle": lambda c, x, y: c.pop(mid(len(c))),
    "remove the last": lambda c, x, y: c.remove(c[len(c) - 1]),
    "extend": lambda c, x, y: c.extend([x, y]),
    "reverse": lambda c, x, y: c.reverse(),
    "swap two": lambda c, x, y: swap(c, 0, len(c) - 1),
    "clear": lambda c, x, y: c.clear(),
}


def swap(c, i, j):
    a, b = c[i], c[j]
    c[i] = b
    c[j] = a


# A collection of fields: each operation, and what the head holds after it, as a Python list of
# (name, value) pairs does.
HEADER_OPS = {
    "add a new name": (lambda h, x: h.add(*x), lambda fields, x: fields + [x]),
    "insert a new name": (lambda h, x: h.insert(*x), lambda fields, x: [x] + fields),
    "set a field": (lambda h, x: h.set("X-Own-B", x[1]), lambda fields, x: set_field(fields, "X-Own-B", x[1])),
    "remove a field": (lambda h, x: h.remove("X-Own-A"), lambda fields, x: [f for f in fields if f[0] != "X-Own-A"]),
    "add a name held": (lambda h, x: h.add("X-Own-A", x[1]), lambda fields, x: fields + [("X-Own-A", x[1])]),
}


def set_field(fields, name, value):
    """The fields with the value of one of a name set in its place, or with one added."""
    if all(k != name for k, _ in fields):
        return fields + [(name, value)]
    return [(k, value if k == name else v) for k, v in fields]


# ---------------------------------------------------------------- the tests

@pytest.fixture(scope="module")
def stores(tmp_path_factory):
    s = Stores(tmp_path_factory.mktemp("lists"))
    yield s
    s.close()


def test_every_list_is_placed():
    assert sorted(set(ROWS) - PLACES.keys() - NOT_HERE.keys()) == [], "lists that the table does not place yet"
    assert sorted((PLACES.keys() | NOT_HERE.keys()) - set(ROWS)) == [], "places of lists the description has no longer"


LIST_CASES = [(row, base) for row in sorted(PLACES) if PLACES[row][1].key is not None for base in BASES[owner(row)]]


@pytest.mark.parametrize("row,base", LIST_CASES)
def test_a_list_edit_comes_back_in_order(row, base, stores, no_handle_leak):
    reach, kind = PLACES[row]
    failures = []
    for op_name, op in LIST_OPS.items():
        try:
            obj = BASES[owner(row)][base](stores)
            c = reach(obj)
            want = [kind.key(i) for i in c]
            assert len(want) >= 3, f"{row} on {base}: the fixture holds too few items"
            x, y = kind.make(0), kind.make(1)
            op(want, kind.key(x), kind.key(y))
            op(c, x, y)
            del x, y
            now = [kind.key(i) for i in c]
            del c
            if now != want:
                failures.append(f"{op_name}: the list holds {now!r}, not {want!r}")
                continue
            want = kind.arrange(want)
            for path, write in kind.paths.items():
                back = kind.read(oracle(write(obj, stores)))
                if back != want:
                    failures.append(f"{op_name}, {path}: {back!r}, not {want!r}")
            del obj
        except Exception as x:  # noqa: BLE001 (every failure of a row is reported with the others)
            failures.append(f"{op_name}: {type(x).__name__}: {x}")
    assert not failures, f"{row} on a {base} message:\n" + "\n".join(failures)


HEADER_CASES = [(row, base, op) for row in sorted(PLACES) if PLACES[row][1].key is None
                for base in BASES[owner(row)] for op in HEADER_OPS]


@pytest.mark.parametrize("row,base,op", HEADER_CASES)
def test_a_field_edit_comes_back_in_place(row, base, op, stores, no_handle_leak):
    reach, kind = PLACES[row]
    edit, expected = HEADER_OPS[op]
    obj = BASES[owner(row)][base](stores)
    h = reach(obj)
    before = own_fields(h)
    x = kind.make(0)
    edit(h, x)
    want = own_fields(h)
    del h
    assert want == expected(before, x)
    failures = [f"{path}: {back!r}, not {want!r}" for path, write in kind.paths.items()
                for back in [kind.read(oracle(write(obj, stores)))] if back != want]
    del obj
    assert not failures, "\n".join(failures)


# A view added to an HTML message, by its media type: written before the HTML (plainer forms) or after it.
VIEW_ORDER = [("text/plain", True), ("text/watch-html", True), ("text/x-amp-html", True), ("text/calendar", False),
              ("text/enriched", False)]


@pytest.mark.parametrize("base", ["new", "loaded"])
@pytest.mark.parametrize("media_type,before", VIEW_ORDER)
@pytest.mark.parametrize("how", ["append", "insert at 0"])
def test_a_plainer_view_stands_before_the_html(media_type, before, how, base, no_handle_leak):
    m = (E.MailMessage("a@example.test", "b@example.test", "s", None) if base == "new"
         else E.MailMessage.load(io.BytesIO(lines("From: a@example.test", "To: b@example.test", "Subject: s",
                                                  "MIME-Version: 1.0", "Content-Type: text/html; charset=utf-8", "",
                                                  "<p>rich</p>"))))
    if base == "new":
        m.html_body = "<p>rich</p>"
    view = E.AlternateView(io.BytesIO(b"other form"), media_type)
    (m.alternate_views.append(view) if how == "append" else m.alternate_views.insert(0, view))
    del view
    py = oracle(saved(m))
    del m
    types = [p.get_content_type() for p in py.iter_parts()]
    assert py.get_content_type() == "multipart/alternative"
    assert types == ([media_type, "text/html"] if before else ["text/html", media_type])
    # A reader that shows the richest form it knows shows the HTML when it knows no other.
    assert py.get_body(("html", "plain")).get_content_type() == "text/html"


# ---------------------------------------------------------------- fixed cases

# A journal report: the report's text and the journaled message attached whole.
JOURNAL = lines(
    "From: journal@example.test",
    "To: archive@example.test",
    "Subject: Journal report",
    "Date: Mon, 4 Mar 2024 10:00:00 +0100",
    "X-MS-Journal-Report:",
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="j"',
    "",
    "--j",
    "Content-Type: text/plain; charset=us-ascii",
    "",
    "Sender: ann@example.test",
    "Recipient: bob@example.test",
    "--j",
    "Content-Type: message/rfc822",
    "Content-Disposition: attachment",
    "",
    "From: Ann <ann@example.test>",
    "To: Bob <bob@example.test>",
    "Subject: The journaled message",
    "Date: Mon, 4 Mar 2024 09:59:00 +0100",
    "Message-ID: <journaled.1@example.test>",
    "",
    "What was sent.",
    "--j--",
)


def top_parts(data):
    """The parts after the body of a mail file's mixed group, as Python reads them: an attached message
    by its subject and text, a file by its name and content."""
    out = []
    for p in list(oracle(data).iter_parts())[1:]:
        if p.get_content_type() == "message/rfc822":
            inner = p.get_content()
            out.append(("message", str(inner["Subject"]), inner.get_content().strip()))
        else:
            out.append((p.get_filename(), p.get_payload(decode=True)))
    return out


JOURNALED = ("message", "The journaled message", "What was sent.")
NOTE = ("note.txt", b"a note")


@pytest.mark.parametrize("path", sorted(MAIL_PATHS))
@pytest.mark.parametrize("edit,want", [
    ("insert at 0", [NOTE, JOURNALED]),
    ("append", [JOURNALED, NOTE]),
    ("replace the first", [NOTE]),
])
def test_a_journal_report_keeps_its_journaled_message(edit, want, path, stores, no_handle_leak):
    m = loaded_mail_of(JOURNAL)
    assert top_parts(saved(m)) == [JOURNALED]
    note = E.Attachment(io.BytesIO(NOTE[1]), NOTE[0], "text/plain")
    if edit == "insert at 0":
        m.attachments.insert(0, note)
    elif edit == "append":
        m.attachments.append(note)
    else:
        m.attachments[0] = note
    del note
    data = MAIL_PATHS[path](m, stores)
    del m
    assert top_parts(data) == want


def loaded_mail_of(data):
    return E.MailMessage.load(io.BytesIO(data))


def test_an_insert_through_a_chain_of_files_keeps_both(stores, no_handle_leak):
    """A mail read from an MSG file, stored, written to an mbox and saved as a mail file: an attachment
    inserted before the one it had comes out with it at every hop."""
    m = loaded_mail_of(lines("From: a@example.test", "To: b@example.test", "Subject: s", "MIME-Version: 1.0",
                             'Content-Type: multipart/mixed; boundary="b"', "", "--b", "Content-Type: text/plain",
                             "", "body", "--b", 'Content-Type: application/octet-stream; name="old.bin"',
                             'Content-Disposition: attachment; filename="old.bin"', "Content-Transfer-Encoding: base64",
                             "", b64(b"old"), "--b--"))
    m = E.MailMessage.load(io.BytesIO(saved(m, E.SaveOptions.default_msg_unicode)), E.MsgLoadOptions())
    m.attachments.insert(0, E.Attachment(io.BytesIO(b"new"), "new.bin", "application/octet-stream"))
    want = [("new.bin", b"new"), ("old.bin", b"old")]
    hops = [lambda x: E.MailMessage.load(io.BytesIO(saved(x, E.SaveOptions.default_msg_unicode)), E.MsgLoadOptions()),
            lambda x: to_mail(through_storage(stores, mapi.MapiMessage.from_mail_message(x))),
            lambda x: E.MailMessage.load(io.BytesIO(mbox(x, stores))),
            lambda x: E.MailMessage.load(io.BytesIO(saved(x)))]
    for hop in hops:
        m = hop(m)
        assert top_parts(saved(m)) == want
    del m


# A mail whose last two attachments stand in a group of their own within its mixed group.
NESTED = lines(
    "From: a@example.test", "To: b@example.test", "Subject: s", "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="b"', "", "--b", "Content-Type: text/plain", "", "body",
    "--b", 'Content-Type: application/octet-stream; name="a1.bin"', 'Content-Disposition: attachment; filename="a1.bin"',
    "", "one", "--b", 'Content-Type: multipart/mixed; boundary="c"', "",
    *[line for k, text in ((2, "two"), (3, "three")) for line in (
        "--c", f'Content-Type: application/octet-stream; name="a{k}.bin"',
        f'Content-Disposition: attachment; filename="a{k}.bin"', "", text)],
    "--c--", "--b--")

# Edits one after another on the attachments of a mail read from its file: each an operation and where.
EDITS = st.lists(st.tuples(st.sampled_from(["insert", "set", "delete", "reverse", "swap", "append"]),
                           st.integers(0, 9), st.integers(0, 9)), min_size=1, max_size=4)


@settings(max_examples=30, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.sampled_from([MAIL, NESTED]), EDITS)
def test_edits_in_a_row_come_back_in_order(stores, shape, edits):
    kind = attachment_kind()
    m = loaded_mail_of(shape)
    c = m.attachments
    want = [kind.key(a) for a in c]
    for k, (op, i, j) in enumerate(edits):
        n = len(want)
        x = kind.make(k)
        if op == "insert":
            at = i % (n + 1)
            c.insert(at, x)
            want.insert(at, kind.key(x))
        elif op == "append":
            c.append(x)
            want.append(kind.key(x))
        elif n and op == "set":
            c[i % n] = x
            want[i % n] = kind.key(x)
        elif n and op == "delete":
            del c[i % n]
            del want[i % n]
        elif op == "reverse":
            c.reverse()
            want.reverse()
        elif n and op == "swap":
            swap(c, i % n, j % n)
            want[i % n], want[j % n] = want[j % n], want[i % n]
        del x
    del c
    for path in ("EML", "MSG", "MAPI and back"):
        assert kind.read(oracle(MAIL_PATHS[path](m, stores))) == want, path
    del m


# ---------------------------------------------------------------- the lists of MAPI items

# The MAPI item types, and the lists their parts hold (a calendar item's attendees, a task's users):
# each edited as above, the item written through its paths and read back from the file. No reader of
# Python's reads MAPI files: the item read back is compared, list by list.
ITEM_TYPES = {"MapiContact": "contact", "MapiCalendar": "calendar", "MapiTask": "task", "MapiJournal": "journal",
              "MapiNote": "note", "MapiDistributionList": "list"}
ITEM_PATHS = ["MSG", "add_mapi_message_item", "update_message"]


def item_lists(t, trail=()):
    """The lists a type holds (by their attribute paths) with the list type, and those of its parts."""
    out = {trail + (name,): held for name, held in lists(t).items()}
    if not trail:
        for p in t.properties:
            inner = None if p.type.generic or p.type.name in model.PRIMITIVES else bound(p.type.name, t)
            if isinstance(inner, model.Type) and inner.kind == "class" and not inner.collection and p.writable:
                out.update(item_lists(inner, (p.name,)))
    return out


ITEM_ROWS = sorted((top, trail, held.name) for top in ITEM_TYPES for trail, held in item_lists(bound(top)).items())


def member(k):
    return mapi.MapiDistributionListMember(f"Member {k}", f"m{k}@example.test")


def zone_rule(year):
    """A zone's rule from a year on: an hour ahead of UTC, with summer time from March to October."""
    rule = settable.zone_rules(0)[0]
    rule.year, rule.bias = year, -60 - (year % 7)
    return rule


def zone_rule_key(r):
    return (r.year, r.bias, r.standard_bias, r.daylight_bias, r.time_zone_flags)


# Each list type: how a list of three is filled, a new item (k: which), and what an item holds as compared.
ITEM_KINDS = {
    "MapiAttachmentCollection": (lambda c: [c.add(f"a{k}.bin", b"attach%d" % k) for k in (1, 2, 3)],
                                 new_mapi_attachment, lambda a: (a.long_file_name, bytes(a.binary_data))),
    "MapiRecipientCollection": (lambda c: [c.add(f"r{k}@example.test", f"R{k}", mapi.MapiRecipientType.TO)
                                           for k in (1, 2, 3)],
                                new_recipient, recipients_key),
    "MapiDistributionListMemberCollection": (lambda c: [c.append(member(k)) for k in (1, 2, 3)],
                                             lambda k: member(k + 7), lambda m: (m.display_name, m.email_address)),
    "MapiCalendarTimeZoneInfoCollection": (lambda c: [c.append(zone_rule(year)) for year in (2021, 2022, 2023)],
                                           lambda k: zone_rule(2030 + k), zone_rule_key),
}


def item_list(item, trail):
    """The list at a trail of attributes (None: the item has none)."""
    for part in trail:
        if item is None:
            return None
        item = getattr(item, part)
    return item


def filled(item, trail, kind):
    """The list at a trail of attributes filled with three items; a part or a list the item has none of
    yet is made, filled and set in its place."""
    holders, owner = [item], bound(type(item).__name__)
    for part in trail[:-1]:
        p = next(p for p in owner.properties if p.name == part)
        owner = bound(p.type.name, owner)
        inner = getattr(holders[-1], part)
        holders.append(getattr(mapi, owner.name)() if inner is None else inner)
    c = getattr(holders[-1], trail[-1])
    c = getattr(mapi, kind)() if c is None else c
    ITEM_KINDS[kind][0](c)
    setattr(holders[-1], trail[-1], c) if trail[-1] in settable_names(holders[-1]) else None
    for holder, part, inner in reversed(list(zip(holders, trail, holders[1:]))):
        setattr(holder, part, inner)
    return item_list(item, trail)


def settable_names(obj):
    return {p.name for _, p in settable.settable(bound(type(obj).__name__))}


@pytest.fixture(scope="module")
def item_stores(tmp_path_factory):
    s = settable.Stores(tmp_path_factory.mktemp("item-lists"))
    yield s
    s.close()


def test_every_item_list_is_placed():
    assert sorted({kind for _, _, kind in ITEM_ROWS} - ITEM_KINDS.keys()) == [], "list types the table does not place yet"


@pytest.mark.parametrize("top,trail,kind", ITEM_ROWS, ids=[f"{t}.{'.'.join(trail)}" for t, trail, _ in ITEM_ROWS])
@pytest.mark.parametrize("base", ["new", "loaded"])
def test_an_item_list_edit_comes_back_in_order(top, trail, kind, base, item_stores, no_handle_leak):
    root = settable.ROOTS[ITEM_TYPES[top]]
    fill, make, key = ITEM_KINDS[kind]
    failures = []
    for op_name, op in LIST_OPS.items():
        try:
            item = root.new() if base == "new" else root.loaded()
            c = filled(item, trail, kind)
            if base == "loaded":  # the item with its lists as its file gives it back
                del c
                item = mapi.MapiMessage.load(io.BytesIO(root.save(item))).to_mapi_message_item()
                c = item_list(item, trail)
            want = [key(i) for i in c]
            x, y = make(0), make(1)
            op(want, key(x), key(y))
            op(c, x, y)
            del x, y, c
            for path in ITEM_PATHS:
                # An empty list of a part reads back as none.
                back = [key(i) for i in item_list(settable.written(root, path, item, item_stores), trail) or []]
                if back != want:
                    failures.append(f"{op_name}, {path}: {back!r}, not {want!r}")
            del item
        except Exception as x:  # noqa: BLE001 (every failure of a row is reported with the others)
            failures.append(f"{op_name}: {type(x).__name__}: {x}")
    assert not failures, "\n".join(failures)
