"""Every list, collection and array a property hands out, from the binding description: an edit of
the list handed out either reads back through the property (and, for a MAPI item, through its MSG) or
is refused at the edit, saying so, never accepted and lost."""
import datetime
import io
import sys
import uuid
from pathlib import Path

import pytest

import orvane.email as E

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import model  # noqa: E402
from conftest import binding_description  # noqa: E402

pytestmark = pytest.mark.usefixtures("no_handle_leak")
BINDINGS = binding_description()
mapi = E.mapi
WHEN = datetime.datetime(2030, 1, 2, 3, 4)  # to the minute, as MAPI keeps a pattern's dates


def described():
    """(module, owner, property, kind, writable) of every property of a generic list type."""
    rows = []
    for m in BINDINGS.modules:
        for t in m.types:
            for p in t.properties:
                if p.type is not None and p.type.generic:
                    rows.append((m.python.removeprefix("orvane.email").lstrip("."), t.name, p.name,
                                 p.type.generic, p.writable))
    return rows


def msg_of(item):
    data = io.BytesIO()
    item.save(data)
    return mapi.MapiMessage.load(io.BytesIO(data.getvalue()))


def mapi_message():
    return mapi.MapiMessage("ann@x.test", "bob@x.test", "s", "b")


def multi_valued():
    m = mapi_message()
    pd = mapi.PropertyDescriptor.get_instance("tags", mapi.PropertyDataType.MULTIPLE_STRING, uuid.UUID(int=1))
    m.set_property(pd, ["a", "b", "c"])
    return m.get_property(pd), None


def pattern():
    c = mapi.MapiCalendar("Room", "s", "d", WHEN, WHEN + datetime.timedelta(hours=1), "org@x.test",
                          mapi.MapiRecipientCollection())
    rec = mapi.MapiCalendarEventRecurrence()
    rec.recurrence_pattern = mapi.MapiCalendarRecurrencePatternFactory.from_string("FREQ=DAILY;COUNT=5")
    c.recurrence = rec

    def through_msg(_):
        data = io.BytesIO()
        c.save(data, E.calendar.AppointmentSaveFormat.MSG)
        return mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item().recurrence.recurrence_pattern
    return c.recurrence.recurrence_pattern, through_msg


def headers():
    h = E.mime.HeaderCollection()
    h.add("X-One", "1")
    h.add("X-Two", "2")
    return h


# Owner makers for the properties whose owner has no constructor without arguments, or whose list
# needs items to edit: each gives (owner, how to read the owner again after its relevant path).
OWNERS = {
    ("mapi", "MapiMessageItemBase", "categories"): lambda: _seeded(mapi_message(), "categories", ["x", "y"]),
    ("mapi", "MapiMessageItemBase", "companies"): lambda: _seeded(mapi_message(), "companies", ["x", "y"]),
    ("mapi", "MapiContactPersonalInfoPropertySet", "children"): lambda: _seeded(
        mapi.MapiContactPersonalInfoPropertySet(), "children", ["x", "y"]),
    ("mapi", "MapiProperty", "mv_entries"): multi_valued,
    ("mapi", "MapiCalendarRecurrencePattern", "deleted_instance_dates"): pattern,
    ("mapi", "MapiCalendarRecurrencePattern", "modified_instance_dates"): pattern,
    ("mapi", "MapiCalendarRecurrencePattern", "exceptions"): lambda: (pattern()[0], None),  # no write holds one
    ("", "HeadersFormattingOptions", "rendering_headers"): lambda: (E.HtmlSaveOptions(), None),
    ("", "IMessage", "to"): lambda: (E.MailMessage("a@x.test", "b@x.test", "s", "b"), None),
    ("", "IMessage", "cc"): lambda: (E.MailMessage("a@x.test", "b@x.test", "s", "b"), None),
    ("", "IMessage", "bcc"): lambda: (E.MailMessage("a@x.test", "b@x.test", "s", "b"), None),
    ("", "IMessage", "attachments"): lambda: (E.MailMessage("a@x.test", "b@x.test", "s", "b"), None),
    ("", "LinkedResourceRemovedEventArgs", "list_content_id"): lambda: (
        E.LinkedResourceRemovedEventArgs(["a"]), None),
    ("amp", "AmpCarousel", "images"): lambda: (E.amp.AmpCarousel(1, 1), None),
    ("calendar.recurrences", "WeeklyRecurrencePattern", "start_days"): lambda: (
        E.calendar.recurrences.WeeklyRecurrencePattern(3), None),
    ("tools.verifications", "MailServerValidatingEventArgs", "mail_exchange_servers"): lambda: (
        E.tools.verifications.MailServerValidatingEventArgs("m", E.MailAddress("a@x.test"), ["mx1", "mx2"]), None),
    ("tools.verifications", "EmailValidator", "dns_servers"): lambda: _seeded(
        E.tools.verifications.EmailValidator(), "dns_servers", ["192.0.2.1", "192.0.2.2"]),
    ("mime", "TrackingStringDictionary", "keys"): lambda: (
        E.mime.ContentType("text/plain; charset=utf-8; a=b").parameters, None),
    ("mime", "HeaderCollection", "all_keys"): lambda: (headers(), None),
    ("mime", "HeaderCollection", "keys"): lambda: (headers(), None),
}
# Where a list is what a call answered or a server sent, and no test makes one without that call.
UNMADE = {
    ("clients.imap", "ImapMonitoringEventArgs", "new_messages"): "an IMAP server's notice",
    ("clients.imap", "ImapMonitoringEventArgs", "deleted_messages"): "an IMAP server's notice",
    ("clients.imap", "ImapQuotaRoot", "quotas"): "an IMAP server's answer",
    ("clients.imap", "SequenceSetField", "values"): "a query builder's field",
    ("storage.olm", "OlmFolder", "sub_folders"): "an OLM storage file",
    ("storage.olm", "OlmMessageInfo", "to"): "an OLM storage file",
    ("storage.olm", "OlmStorage", "folder_hierarchy"): "an OLM storage file",
    ("storage.pst", "SaveResult", "missed_properties"): "a storage save's answer",
    ("storage.pst", "SaveResult", "attachments"): "a storage save's answer",
}


# An item of each kind of element a list of the description holds, where no item of the list is at hand.
SAMPLES = {"str": lambda: "z", "int64": lambda: 1, "datetime": lambda: WHEN, "MailAddress": lambda: E.MailAddress("z@x.test"),
           "Attachment": lambda: E.Attachment(io.BytesIO(b"z"), "z.txt"), "CalendarDay": lambda: None}


def element_sample(module, owner, name):
    """A new item of the element type the description gives the property."""
    t = BINDINGS.find(owner, next(m for m in BINDINGS.modules
                                  if m.python.removeprefix("orvane.email").lstrip(".") == module))
    element = next(p for p in t.properties if p.name == name).type.name
    short = element.rsplit(".", 1)[-1]
    if short in SAMPLES:
        return SAMPLES[short]()
    found = BINDINGS.find(element, t.module)
    if isinstance(found, model.Type) and any(not o.params for o in found.constructors):
        cls = E
        for part in found.module.python.split(".")[2:]:
            cls = getattr(cls, part)
        return getattr(cls, found.name)()
    return None


def _seeded(owner, name, values):
    setattr(owner, name, values)
    return owner, None


def made(key):
    if key in OWNERS:
        return OWNERS[key]()
    module, owner, _ = key
    cls = E
    for part in module.split(".") if module else []:
        cls = getattr(cls, part)
    return getattr(cls, owner)(), None


def sample(items):
    """An item of the kind the list holds: one of its own, else None (an empty place)."""
    return items[0] if len(items) else None


ROWS = [row[:3] for row in described()]


def test_every_described_list_property_has_a_row():
    assert {r[:3] for r in described()} >= set(OWNERS) | set(UNMADE)


def refused_as_a_copy(error, name):
    """A refusal that says what the list is: the library's naming the property, or the read-only
    wrapper's own."""
    text = str(error)
    return ("NotSupportedException" in text and text.split("): ", 1)[-1].startswith(name + " is a")) or \
        (isinstance(error, TypeError) and "support" in text)


@pytest.mark.parametrize("key", [r for r in ROWS if r not in UNMADE], ids="/".join)
def test_an_edit_of_a_list_handed_out_reads_back_or_is_refused(key):
    _, _, name = key
    owner, reread = made(key)
    if owner is None:
        pytest.fail(f"no owner made for {key}")
    module, type_name, _ = key
    items = getattr(owner, name)
    if items is None and (module, type_name, name, "array", True) in described():
        setattr(owner, name, [element_sample(module, type_name, name) for _ in range(2)])  # a value of its own
        items = getattr(owner, name)
    if items is None:
        pytest.fail(f"{key}: None where a list is handed out; give it a row that seeds it")
    expected = list(items)
    try:
        if hasattr(items, "append"):
            item = sample(expected) if expected else element_sample(module, type_name, name)
            items.append(item)
            expected.append(item)
        elif len(expected) > 1:
            items[0] = expected[1]
            expected[0] = expected[1]
        else:
            items.reverse()  # an empty or single array: nothing a reader could tell
    except (RuntimeError, TypeError, ValueError) as refusal:
        assert refused_as_a_copy(refusal, name), refusal
        return
    assert list(getattr(owner, name)) == expected, "the edit was accepted and lost"
    if reread is not None:
        assert list(getattr(reread(owner), name)) == expected, "the edit was lost on its path"


@pytest.mark.parametrize("name", ["categories", "companies"])
def test_an_items_strings_change_by_assignment_through_msg(name):
    m = mapi_message()
    setattr(m, name, ["x", "y"])
    for edit in (lambda a: a.__setitem__(0, "Q"), lambda a: a.reverse(), lambda a: a.sort()):
        with pytest.raises(RuntimeError, match=f"{name} is a copy of the item's values.*assign the whole new list"):
            edit(getattr(m, name))
    setattr(m, name, ["Q"] + list(getattr(m, name))[1:])
    assert list(getattr(msg_of(m), name)) == ["Q", "y"]


def test_multi_valued_entries_change_through_set_property():
    m = mapi_message()
    pd = mapi.PropertyDescriptor.get_instance("tags", mapi.PropertyDataType.MULTIPLE_STRING, uuid.UUID(int=1))
    m.set_property(pd, ["a", "b", "c"])
    p = m.get_property(pd)
    for edit in (lambda e: e.reverse(), lambda e: e.append("d"), lambda e: e.__setitem__(0, "z"),
                 lambda e: e.pop(), lambda e: e.clear(), lambda e: e.extend(["q"]), lambda e: e.__delitem__(0)):
        with pytest.raises(RuntimeError, match="mv_entries is a copy of the property's values.*set_property"):
            edit(p.mv_entries)
    assert list(p.mv_entries) == ["a", "b", "c"]
    m.set_property(pd, list(reversed(p.mv_entries)) + ["d"])
    assert list(msg_of(m).get_property(pd).mv_entries) == ["c", "b", "a", "d"]
