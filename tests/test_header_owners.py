"""Every header collection an object hands out, from the binding description: the fields that a
property of its owner writes are refused by it on every edit, naming the property; any other field
is written where the collection stands (the message's head, the part's head, a mail made of the MAPI
message), as Python's email reads it back. Field names match whatever their case."""
import io
import re
import sys
from email import policy
from email.parser import BytesParser
from pathlib import Path

import pytest

import orvane.email as E

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))

from conftest import binding_description, proxy_error  # noqa: E402

pytestmark = pytest.mark.usefixtures("no_handle_leak")
BINDINGS = binding_description()


def described_owners():
    """Each bound class with a header collection property, its own or a base's: (module, name)."""
    def chain(t):
        while t is not None:
            yield t
            t = BINDINGS.find(t.base, t.module) if t.base else None

    owners = set()
    for m in BINDINGS.modules:
        for t in m.types:
            if t.kind == "class" and any(p.type is not None and p.type.name.endswith("HeaderCollection")
                                         for b in chain(t) for p in b.properties):
                owners.add((m.python.removeprefix("orvane.email").lstrip("."), t.name))
    return owners


def saved(m, *options):
    out = io.BytesIO()
    m.save(out, *options)
    return out.getvalue()


def oracle(data):
    return BytesParser(policy=policy.default).parsebytes(data)


def mail():
    return E.MailMessage("ann@x.test", "bob@x.test", "s", "b")


# The owner of each collection: how one is made, the collection of it, and where Python's email finds
# the head it writes (the part by its file name, media type or content id).
def attachment():
    m = mail()
    m.attachments.append(E.Attachment(io.BytesIO(b"x"), "x.txt", "text/plain"))
    return m, m.attachments[0].headers, lambda py: next(p for p in py.walk() if p.get_filename() == "x.txt")


def reference():
    m = mail()
    r = E.ReferenceAttachment("http://x.test/f")
    r.name = "x.txt"
    m.attachments.append(r)
    return m, r.headers, lambda py: next(p for p in py.walk() if p.get_filename() == "x.txt")


def view():
    m = mail()
    m.alternate_views.append(E.AlternateView(io.BytesIO(b"<p>v</p>"), "text/html"))
    return m, m.alternate_views[0].headers, lambda py: next(p for p in py.walk()
                                                           if p.get_content_type() == "text/html")


def resource():
    m = mail()
    v = E.AlternateView(io.BytesIO(b"<img src=cid:r@x.test>"), "text/html")
    r = E.LinkedResource(io.BytesIO(b"\x89PNG\r\n\x1a\n"), "image/png")
    r.content_id = "r@x.test"
    v.linked_resources.append(r)
    m.alternate_views.append(v)
    return m, v.linked_resources[0].headers, lambda py: next(p for p in py.walk()
                                                            if p["Content-ID"] == "<r@x.test>")


def message():
    m = mail()
    return m, m.headers, lambda py: py


def mapi_message():
    mm = E.mapi.MapiMessage("ann@x.test", "bob@x.test", "s", "b")
    return mm, mm.headers, lambda py: py


MAIL_HELD = [("From", "from_address"), ("To", "to"), ("subject", "subject"), ("Date", "date"),
             ("X-Priority", "priority"), ("Priority", "priority"), ("X-MSMail-Priority", "priority"),
             ("Content-Type", "body"), ("MIME-Version", "body")]
PART_HELD = [("Content-Type", "content_type"), ("content-transfer-encoding", "transfer_encoding"),
             ("Content-ID", "content_id")]
MAPI_HELD = [("From", "sent_representing_email_address"), ("Sender", "sender_email_address"),
             ("Reply-To", "reply_to"), ("To", "recipients"), ("cc", "recipients"), ("Bcc", "recipients"),
             ("Subject", "subject"), ("Date", "client_submit_time"), ("Message-ID", "internet_message_id"),
             ("Importance", "IMPORTANCE property"), ("X-Priority", "IMPORTANCE property"),
             ("Priority", "IMPORTANCE property"), ("X-MSMail-Priority", "IMPORTANCE property"),
             ("Sensitivity", "sensitivity"), ("MIME-Version", "body"), ("Content-Type", "body"),
             ("Keywords", "categories"), ("disposition-notification-to", "read_receipt_requested")]

OWNERS = {
    ("", "MailMessage"): (message, "message's", MAIL_HELD),
    ("amp", "AmpMessage"): (message, "message's", MAIL_HELD),  # a mail: its head is the message's
    ("", "Attachment"): (attachment, "attachment's", PART_HELD + [("Content-Disposition", "content_disposition")]),
    ("", "ReferenceAttachment"): (reference, "attachment's",
                                  PART_HELD + [("Content-Disposition", "content_disposition")]),
    ("", "AlternateView"): (view, "view's", PART_HELD),
    ("", "LinkedResource"): (resource, "linked resource's",
                             PART_HELD + [("Content-Disposition", "content_disposition"),
                                          ("Content-Location", "content_link")]),
    ("mapi", "MapiMessage"): (mapi_message, "MAPI message's", MAPI_HELD),
}
# What a server or a mailbox gave, listed as read: no property of the record writes a field.
RECORDS = {("clients", "MessageInfoBase"), ("clients.imap", "ImapMessageInfo"), ("clients.graph", "MessageInfo"),
           ("clients.pop3", "Pop3MessageInfo"), ("storage.mbox", "MboxMessageInfo")}
ABSTRACT = {("", "AttachmentBase")}  # the parts above are its kinds


def test_every_described_owner_of_headers_has_a_row():
    owners = described_owners()
    assert owners - RECORDS - ABSTRACT == set(OWNERS), "a new owner of a header collection needs its row here"


ROWS = [(owner, name, prop) for owner, (_, _, held) in OWNERS.items() for name, prop in held]


@pytest.mark.parametrize("owner,name,prop", ROWS, ids=lambda x: "/".join(x) if isinstance(x, tuple) else str(x))
def test_a_field_a_property_writes_is_refused_on_every_edit_naming_it(owner, name, prop):
    make, whose, _ = OWNERS[owner]
    obj, h, find = make()
    before = written(obj, find)
    text = re.escape(f"the field '{name}' is written from the {whose} {prop}")
    other = E.mime.HeaderCollection()
    other.add(name, "1")  # a collection of its own holds any field
    for edit in (lambda: h.add(name, "1"), lambda: h.set(name, "1"), lambda: h.insert(name, "1"),
                 lambda: h.add_(name, "1"), lambda: h.append(name), lambda: h.add(other), lambda: h.remove(name)):
        with proxy_error("ArgumentException", text):
            edit()
    assert name.lower() not in [n.lower() for n in h]
    assert written(obj, find) == before


def written(obj, find):
    """The fields of the head a collection stands for, as Python's email reads the file."""
    if isinstance(obj, E.mapi.MapiMessage):
        obj = obj.to_mail_message(E.mapi.MailConversionOptions())
    return [(k, str(v)) for k, v in find(oracle(saved(obj))).items() if k.lower() != "content-type"
            or "boundary" not in str(v)]


def test_a_view_refuses_a_disposition_saying_why():
    _, h, _ = view()
    with proxy_error("ArgumentException", re.escape("the field 'Content-Disposition' has no place in a view")):
        h.add("Content-Disposition", "inline")


@pytest.mark.parametrize("owner", sorted(OWNERS), ids="/".join)
def test_any_other_field_is_written_where_the_collection_stands(owner):
    make, _, _ = OWNERS[owner]
    obj, h, find = make()
    h.add("X-Note", "first")
    told = "Comments" if owner in (("", "MailMessage"), ("amp", "AmpMessage"), ("mapi", "MapiMessage")) \
        else "Content-Description"  # a part's own field; a message writes its Content- fields of its body
    h.insert(told, "told")
    h.add("x-note", "second")
    h.set("X-NOTE", "one")  # the first of the name, whatever its case
    if owner == ("mapi", "MapiMessage"):
        kept = E.mapi.MapiMessage.load(io.BytesIO(saved(obj)))
        assert list(kept.headers.get_values("X-Note")) == ["one", "second"]
        obj = obj.to_mail_message(E.mapi.MailConversionOptions())
    paths = [saved(obj)]
    if owner not in (("", "AlternateView"), ("", "LinkedResource")):  # an MSG holds no view (yet)
        paths.append(saved(E.MailMessage.load(io.BytesIO(saved(obj, E.SaveOptions.default_msg_unicode)))))
    for data in paths:
        head = find(oracle(data))
        assert (head.get_all("X-Note"), head[told]) == (["one", "second"], "told")


def test_a_view_keeps_its_base_in_its_headers():
    m, h, find = view()
    h.add("Content-Base", "http://x.test/")
    assert m.alternate_views[0].base_uri == "http://x.test/"
    assert find(oracle(saved(m)))["Content-Base"] == "http://x.test/"


CASE_HEAD = (b"From: a@x.test\r\nTo: b@x.test\r\nSubject: s\r\nDKIM-Signature: v=1; d=x; b=y\r\n"
             b"X-Custom: one\r\nx-custom: two\r\n\r\nhi\r\n")


def test_membership_count_and_remove_match_names_whatever_their_case():
    m = E.MailMessage.load(io.BytesIO(CASE_HEAD))
    h = m.headers
    assert ("dkim-signature" in h, h.contains("DKIM-SIGNATURE"), h.count("X-CUSTOM"), "X-Absent" in h) == \
        (True, True, 2, False)
    h.remove("dkim-signature")
    h.remove("X-CUSTOM")  # the first of the name, as a list removes
    assert list(h) == ["x-custom"]
    py = oracle(saved(m))
    assert (py["DKIM-Signature"], py.get_all("X-Custom")) == (None, ["two"])
    with pytest.raises(ValueError, match=re.escape("list.remove(x): x not in list")):
        h.remove("dkim-signature")


def test_a_mapi_message_keeps_the_fields_its_transport_head_read():
    raw = b"From: a@x.test\r\nTo: b@x.test\r\nSubject: s\r\nX-Kept: k\r\n\r\nhi\r\n"
    mm = E.mapi.MapiMessage.from_mail_message(E.MailMessage.load(io.BytesIO(raw)))
    names = [n.lower() for n in mm.headers]
    assert "subject" in names and "x-kept" in names  # listed as read, though refused as edits
    mm.headers.remove("x-KEPT")
    assert "X-Kept" not in mm.headers and "X-Kept" not in mm.transport_message_headers


def test_a_part_field_a_container_kept_for_a_property_is_the_propertys_on_load():
    """A message container may keep, among a part's own fields, one a property writes (as earlier
    writes could): it loads, and the property alone stands for it."""
    import uuid
    m, h, _ = attachment()
    h.add("X-Note", "n")
    mm = E.mapi.MapiMessage.load(io.BytesIO(saved(m, E.SaveOptions.default_msg_unicode)))
    kept = E.mapi.PropertyDescriptor.get_instance("PartFields", E.mapi.PropertyDataType.MULTIPLE_STRING,
                                                  uuid.UUID("5c0e6a41-2b8d-4f37-9a1e-7d3c0b6f8e25"))
    assert list(mm.attachments[0].get_property(kept).mv_entries) == ["X-Note", "n"]
    mm.attachments[0].set_property(kept, ["X-Note", "n", "Content-ID", "<stale@x.test>"])
    back = E.MailMessage.load(io.BytesIO(saved(mm)))
    assert (list(back.attachments[0].headers), back.attachments[0].content_id) == (["X-Note"], None)
