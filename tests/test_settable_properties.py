"""Every settable property of the message and MAPI item types and of the parts they hold, set to a
sample of its type (one the object does not hold yet) on a new object, on one read from its file and
on one read from a storage, written through each path its type goes (message files, a storage's
adds and update, mbox, TGZ; a mail through the MAPI message of it and back) and read back equal.
The rows come from the binding description: a property described there fails here until it is
placed, with the paths that hold it or with why a path cannot."""
import datetime
import enum
import io
import itertools
import sys
import tarfile
from dataclasses import dataclass
from pathlib import Path

import pytest

import orvane.email as E

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import model  # noqa: E402
from conftest import binding_description  # noqa: E402

mapi, pst = E.mapi, E.storage.pst
DayPosition = E.calendar.recurrences.DayPosition
BINDINGS = binding_description()


# ---------------------------------------------------------------- the rows, from the description

def bound(name, near=None):
    """The described type or enumeration of a name (as a property's type writes it)."""
    found = BINDINGS.find(name, near.module if near is not None else None)
    assert found is not None, name
    return found


def properties(t):
    """The properties of a type and of its bases, each once, the nearest first."""
    seen = {}
    while t is not None:
        for p in t.properties:
            seen.setdefault(p.name, (t, p))
        t = bound(t.base, t) if t.base else None
        t = t if isinstance(t, model.Type) else None
    return seen.values()


def settable(t):
    return [(owner, p) for owner, p in properties(t) if p.writable]


def part_type(owner, p):
    """The bound class a property holds, when it is an object of settable parts (no collection) that
    a caller can give or make; a part neither settable nor made by any constructor is the object's
    own record (a mailbox's ids of a message, an attachment's raw object property)."""
    if p.type.generic or p.type.name in model.PRIMITIVES:
        return None
    t = bound(p.type.name, owner)
    if not (isinstance(t, model.Type) and t.kind == "class" and not t.collection and settable(t)):
        return None
    return t if p.writable or t.constructors else None


# The types whose settable properties are placed, each reached on the object its paths write.
TYPES = ["MailMessage", "Attachment", "LinkedResource", "AlternateView", "ContentType", "ContentDisposition",
         "MailAddress", "MapiMessage", "MapiRecipient", "MapiAttachment", "MapiContact", "MapiCalendar", "MapiTask",
         "MapiJournal", "MapiNote", "MapiDistributionList"]
# The parts an object holds are placed too, field by field, to this depth (a contact's property
# sets, their entries and the entries' fields; a calendar item's recurrence, its pattern and zones).
DEPTH = 3


def rows():
    """(type, attribute path, property type ref, owner type) of every settable property, and of the
    settable properties of the parts an object holds that are no type of the list themselves."""
    out = []

    def walk(top, t, trail):
        for owner, p in properties(t):
            inner = part_type(owner, p)
            if p.writable:
                out.append((top, trail + (p.name,), p.type, owner))
            if inner is not None and inner.name not in TYPES and len(trail) + 1 < DEPTH:
                walk(top, inner, trail + (p.name,))

    for name in TYPES:
        walk(name, bound(name), ())
    return out


ROWS = rows()


def key(top, trail):
    return top + "." + ".".join(trail)


# ---------------------------------------------------------------- samples of a type, and their reading

def module_of(x):
    """The Python module of a described type or enumeration."""
    m = E
    for part in x.module.python.split(".")[2:]:
        m = getattr(m, part)
    return m


def python_type(owner, name):
    t = bound(name, owner)
    return getattr(module_of(t), t.name), t


# Two samples of each: the first, and one for a property that holds the first already.
TEXTS = "Zoë Ärger 7", "Yan Öl 8"
ADDRESSES = "zoe@example.test", "yan@example.test"
WHENS = (datetime.datetime(2031, 5, 6, 7, 8, 9, tzinfo=datetime.timezone.utc),
         datetime.datetime(2032, 8, 9, 10, 11, 12, tzinfo=datetime.timezone.utc))
# Types whose dates are kept to the minute: an item keeps a recurrence pattern in a form that counts
# minutes.
MINUTES = {"MapiCalendarRecurrencePattern"}


def derived(owner, ref, current, prop="", depth=0, k=0):
    """A sample of a property's type that differs from what the object holds now (k: of the second
    samples on); a text of a property whose name says what it holds (an address, a media type, ...)
    in that form."""
    name = ref.name
    if name == "bool":
        return not current
    if name in ("int32", "uint32", "int64", "int16", "uint16", "uint8"):
        return 42 if current != 42 else 43
    if name == "stream":
        return io.BytesIO(b"sample content \x00\xff")
    if name not in model.PRIMITIVES and not ref.generic:
        cls, t = python_type(owner, name)
        if isinstance(t, model.Enum):
            members = list(cls) or list(dict.fromkeys(cls.__members__.values()))  # a flag type of no single bits
            return ([m for m in members if m != current and m.value != 0] or [m for m in members if m != current])[-1]
    now = shown(current)
    for sample in itertools.islice(samples(owner, ref, prop, depth, current), k, None):
        if shown(sample) != now:
            return sample
    raise AssertionError(f"{owner.name}.{prop}: no sample differs from {now!r}")


def samples(owner, ref, prop, depth, current):
    """Two samples of a type (made one by one, as objects are), for the first that the object does
    not hold already; a text of a form made from what the object holds is one."""
    name = ref.name
    if ref.generic == "array" and name == "str":
        yield from (["Alpha", TEXTS[0]], [TEXTS[1]])
    elif name == "str":
        form = FORMATS.get(prop, TEXTS)
        yield from form(current) if callable(form) else form
    elif name == "datetime":
        for when in WHENS:
            yield when.replace(second=0) if owner.name in MINUTES else when
    elif name == "timespan":
        yield from (datetime.timedelta(hours=2), datetime.timedelta(minutes=90))
    elif name == "bytes":
        yield from (b"\x00sample\xff", b"other \x01")
    else:
        cls, t = python_type(owner, name)
        for k in range(2):
            yield SAMPLES[t.name](k) if t.name in SAMPLES else built(cls, t, depth, k)


def built(cls, t, depth, k=0):
    """A new object of a type of settable parts, each part set to a sample of its own (the second
    samples: the parts of another object of the type)."""
    obj = cls()
    if depth < DEPTH:
        for owner, p in settable(t):
            setattr(obj, p.name, derived(owner, p.type, getattr(obj, p.name), p.name, depth + 1, k))
    return obj


# Texts of a form, by the name of the property that holds them (or made from the text it holds).
FORMATS = {
    **{name: ADDRESSES for name in ("address", "email_address", "reply_to", "sender_email_address",
                                    "sender_smtp_address", "sent_representing_email_address")},
    "address_type": ("SMTP", "X400"),
    "content_id": ("zoe.7@example.test", "yan.8@example.test"),
    "message_id": ("<zoe.7@example.test>", "<yan.8@example.test>"),
    "media_type": ("application/x-sample", "application/x-other"),
    **{name: ("iso-8859-2", "koi8-r") for name in ("char_set", "subject_encoding", "body_encoding", "name_encoding",
                                                   "preferred_text_encoding")},
    "boundary": ("=_zoe_7", "=_yan_8"),
    "disposition_type": ("inline", "attachment"),
    "message_class": lambda now: [(now or "IPM.Note") + ".Sample"],  # of the item's own kind
    "content_link": ("https://example.test/logo.png", "https://example.test/other.png"),
    "base_uri": ("https://example.test/views/", "https://example.test/other/"),
    "body_rtf": ("{\\rtf1\\ansi\\deff0 Zo\\'eb \\'c4rger 7\\par}", "{\\rtf1\\ansi\\deff0 Yan\\par}"),
    "key_name": ("Europe/Berlin", "Australia/Sydney"),
}


def recipients(k):
    r = mapi.MapiRecipientCollection()
    r.add(ADDRESSES[k], TEXTS[k], (mapi.MapiRecipientType.CC, mapi.MapiRecipientType.BCC)[k])
    return r


def addresses(k):
    c = E.MailAddressCollection()
    c.append(E.MailAddress(ADDRESSES[k], TEXTS[k]))
    c.append(E.MailAddress(ADDRESSES[1 - k]))
    return c


def headers(k):
    h = E.mime.HeaderCollection()
    h.add("X-Sample", TEXTS[k])
    return h


# The samples of types whose objects are made by hand, by their names.
SAMPLES = {
    "MailAddress": lambda k: E.MailAddress(ADDRESSES[k], TEXTS[k]),
    "MailAddressCollection": addresses,
    "ContentType": lambda k: E.mime.ContentType(("application/x-sample; name=\"zoë.bin\"",
                                                 "application/x-other; name=\"yan.bin\"")[k]),
    "HeaderCollection": headers,
    "MapiRecipientCollection": recipients,
    "MapiElectronicAddress": lambda k: mapi.MapiElectronicAddress(TEXTS[k], "SMTP", ADDRESSES[k]),
    "MapiContactPhoto": lambda k: mapi.MapiContactPhoto((b"\xff\xd8\xff\xe0 photo", b"\xff\xd8\xff\xe0 other")[k],
                                                        mapi.MapiContactPhotoImageFormat.JPEG),
    "MapiCalendarRecurrencePattern": lambda k: mapi.MapiCalendarRecurrencePatternFactory.from_string(
        ("FREQ=WEEKLY;COUNT=3", "FREQ=DAILY;INTERVAL=2;COUNT=5")[k]),
    "MapiCalendarTimeZone": lambda k: zone(("Europe/Berlin", "Australia/Sydney")[k], k),
    "MapiCalendarTimeZoneInfoCollection": lambda k: zone_rules(k),
}


def zone(name, k):
    """A zone by its name, with the rule of its transitions since 2024."""
    z = mapi.MapiCalendarTimeZone()
    z.key_name = name
    z.time_zone_rules = zone_rules(k)
    return z


def zone_rules(k):
    """The rule of a zone an hour ahead of UTC with summer time from March to October, or of one ten
    hours ahead with summer time from October to April."""
    rule = mapi.MapiCalendarTimeZoneInfo()
    rule.time_zone_flags, rule.year = mapi.MapiCalendarTimeZoneFlags.TZRULE_FLAG_EFFECTIVE_TZREG, 2024
    rule.bias, rule.standard_bias, rule.daylight_bias = ((-60, 0, -60), (-600, 0, -60))[k]
    for attr, month, hour in ((("standard_date", 10, 3), ("daylight_date", 3, 2)),
                              (("standard_date", 4, 3), ("daylight_date", 10, 2)))[k]:
        t = mapi.MapiCalendarTimeZoneRule()
        t.month, t.position, t.hour = month, DayPosition.LAST if k == 0 else DayPosition.FIRST, hour
        setattr(rule, attr, t)
    rules = mapi.MapiCalendarTimeZoneInfoCollection()
    rules.append(rule)
    return rules


def shown(v):
    """A value as the test compares it: objects by what they hold."""
    if v is None or isinstance(v, (str, bool, int, float, datetime.timedelta, enum.Enum)):
        return v
    if isinstance(v, bytes):  # as a .NET byte array reads
        return list(v)
    if isinstance(v, datetime.datetime):
        return v.astimezone(datetime.timezone.utc).replace(tzinfo=None) if v.tzinfo else v
    if isinstance(v, io.BytesIO):
        return v.getvalue()
    if hasattr(v, "read"):
        return bytes(v.read())
    if isinstance(v, E.MailAddress):
        return (v.address, v.display_name)
    if isinstance(v, E.mime.ContentType):
        return str(v)
    if isinstance(v, E.mime.HeaderCollection):
        return [(v[i], v.get(i)) for i in range(len(v))]
    if isinstance(v, mapi.MapiContactPhoto):
        return (bytes(v.data), v.photo_image_format)
    if isinstance(v, mapi.MapiRecipient):
        return (v.display_name, v.email_address, v.recipient_type)
    t = next((t for t in BINDINGS.all_types() if t.name == type(v).__name__ and t.kind == "class"), None)
    if t is not None and settable(t):
        return {p.name: shown(getattr(v, p.name)) for _, p in settable(t)}
    if hasattr(v, "__iter__"):  # a list, a collection, an array .NET hands out
        return [shown(x) for x in v]
    return v


# ---------------------------------------------------------------- the objects and the paths they go

# A message as a client writes it: a text and an HTML body with an image it shows, a third view, an
# attachment, and a head of trace, address and identity fields.
MAIL = b"""Return-Path: <ann@example.test>\r
Received: from mx.example.test by relay.example.test; Mon, 4 Mar 2024 10:00:00 +0100\r
From: Ann Example <ann@example.test>\r
To: Bob Jones <bob@example.test>, carol@example.test\r
Cc: Dan <dan@example.test>\r
Subject: Quarterly figures\r
Date: Mon, 4 Mar 2024 10:00:00 +0100\r
Message-ID: <fig.1@example.test>\r
MIME-Version: 1.0\r
Content-Type: multipart/mixed; boundary="mix"\r
\r
--mix\r
Content-Type: multipart/alternative; boundary="alt"\r
\r
--alt\r
Content-Type: text/plain; charset=utf-8\r
\r
Hello Bob.\r
--alt\r
Content-Type: multipart/related; boundary="rel"\r
\r
--rel\r
Content-Type: text/html; charset=utf-8\r
\r
<p>Hello <img src="cid:logo@example.test"></p>\r
--rel\r
Content-Type: image/png\r
Content-ID: <logo@example.test>\r
Content-Transfer-Encoding: base64\r
\r
iVBORw0KGgo=\r
--rel--\r
--alt\r
Content-Type: text/watch-html; charset=utf-8\r
\r
<b>Hello</b>\r
--alt--\r
--mix\r
Content-Type: application/pdf; name="figures.pdf"\r
Content-Disposition: attachment; filename="figures.pdf"\r
Content-Transfer-Encoding: base64\r
\r
JVBERi0xLjQK\r
--mix--\r
"""


def new_mail():
    m = E.MailMessage("Ann Example <ann@example.test>", "Bob Jones <bob@example.test>", "Quarterly figures",
                      "Hello Bob.")
    m.to.append(E.MailAddress("carol@example.test"))
    m.cc.append(E.MailAddress("dan@example.test", "Dan"))
    m.html_body = '<p>Hello <img src="cid:logo@example.test"></p>'
    logo = E.LinkedResource(io.BytesIO(b"\x89PNG\r\n\x1a\n"), "image/png")
    logo.content_id = "logo@example.test"
    m.linked_resources.append(logo)
    m.alternate_views.append(E.AlternateView(io.BytesIO(b"<b>Hello</b>"), "text/watch-html"))
    m.attachments.append(E.Attachment(io.BytesIO(b"%PDF-1.4\n"), "figures.pdf", "application/pdf"))
    return m


def eml(m, options=None):
    out = io.BytesIO()
    m.save(out, options or E.SaveOptions.default_eml)
    return out.getvalue()


def new_mapi():
    m = mapi.MapiMessage("ann@example.test", "bob@example.test", "Quarterly figures", "Hello Bob.")
    m.attachments.add("figures.pdf", b"%PDF-1.4\n")
    return m


def msg_bytes(item, *options):
    out = io.BytesIO()
    item.save(out, *options)
    return out.getvalue()


@dataclass
class Root:
    """The objects a family of types lives in: a new one and one read from a file, and how it is saved
    in its own container and read back."""
    new: object
    loaded: object
    paths: list
    save: object = None                   # the item's own container file
    item: bool = True                     # read back from a storage as its item (to_mapi_message_item)


def item_root(make, save):
    return Root(new=make, loaded=lambda: mapi.MapiMessage.load(io.BytesIO(save(make()))).to_mapi_message_item(),
                paths=["MSG", "add_mapi_message_item", "update_message"], save=save)


STORAGE_PATHS = ["add_message", "add_mapi_message_item", "update_message"]
MAIL_PATHS = ["EML", "MSG", "MHTML", "mbox", "TGZ"] + STORAGE_PATHS
ROOTS = {
    "mail": Root(new=new_mail, loaded=lambda: E.MailMessage.load(io.BytesIO(MAIL)), paths=MAIL_PATHS),
    "mapi": Root(new=new_mapi, loaded=lambda: mapi.MapiMessage.from_mail_message(E.MailMessage.load(io.BytesIO(MAIL))),
                 paths=["MSG", "EML", "mbox", "TGZ"] + STORAGE_PATHS,
                 save=msg_bytes, item=False),
    "contact": item_root(lambda: mapi.MapiContact("Bob Jones", "bob@example.test", "Example Ltd"), msg_bytes),
    "calendar": item_root(lambda: mapi.MapiCalendar("Room 1", "Planning", "Agenda", datetime.datetime(2027, 1, 4, 9),
                                                    datetime.datetime(2027, 1, 4, 10)),
                          lambda c: msg_bytes(c, E.calendar.AppointmentSaveFormat.MSG)),
    "task": item_root(lambda: mapi.MapiTask("Report", "Write it", datetime.datetime(2027, 1, 4, 9),
                                            datetime.datetime(2027, 1, 8, 17)),
                      lambda t: msg_bytes(t, mapi.TaskSaveFormat.MSG)),
    "journal": item_root(lambda: mapi.MapiJournal("Call", "Called Bob", "About the figures", "Figures"), msg_bytes),
    "note": item_root(lambda: mapi.MapiNote("Call back", "Before noon"),
                      lambda n: msg_bytes(n, mapi.NoteSaveFormat.MSG)),
    "list": item_root(lambda: mapi.MapiDistributionList("Team", mapi.MapiDistributionListMemberCollection()),
                      msg_bytes),
}

# Where each type of the list is reached on the object of its family.
HOSTS = {
    "MailMessage": ("mail", lambda m: m),
    "Attachment": ("mail", lambda m: m.attachments[0]),
    "LinkedResource": ("mail", lambda m: m.linked_resources[0]),
    "AlternateView": ("mail", lambda m: m.alternate_views[0]),
    "ContentType": ("mail", lambda m: m.attachments[0].content_type),
    "ContentDisposition": ("mail", lambda m: m.attachments[0].content_disposition),
    "MailAddress": ("mail", lambda m: m.to[0]),
    "MapiMessage": ("mapi", lambda m: m),
    "MapiRecipient": ("mapi", lambda m: m.recipients[0]),
    "MapiAttachment": ("mapi", lambda m: m.attachments[0]),
    "MapiContact": ("contact", lambda m: m),
    "MapiCalendar": ("calendar", lambda m: m),
    "MapiTask": ("task", lambda m: m),
    "MapiJournal": ("journal", lambda m: m),
    "MapiNote": ("note", lambda m: m),
    "MapiDistributionList": ("list", lambda m: m),
}


class Stores:
    """One storage for each path that goes through a storage, and a folder for files."""

    def __init__(self, folder):
        self.folder = folder
        self.open = {}
        for path in STORAGE_PATHS:
            s = pst.PersonalStorage.create(str(folder / (path + ".pst")), pst.FileFormatVersion.UNICODE)
            self.open[path] = (s, s.root_folder.add_sub_folder("Items"))

    def close(self):
        for s, f in self.open.values():
            del f
            s.__exit__(None, None, None)
        self.open.clear()


def written(root, path, obj, stores):
    """The object as the path gives it back: a mail through MAPI paths as the MAPI message of it, a
    MAPI message through mail paths as its mail."""
    mail = root is ROOTS["mail"]
    if path in ("EML", "MSG", "MHTML") and mail:
        save, load = {"EML": (E.SaveOptions.default_eml, None),
                      "MSG": (E.SaveOptions.default_msg_unicode, E.MsgLoadOptions()),
                      "MHTML": (E.SaveOptions.default_mhtml, E.MhtmlLoadOptions())}[path]
        data = eml(obj, save)
        return E.MailMessage.load(io.BytesIO(data), load) if load else E.MailMessage.load(io.BytesIO(data))
    if path in ("mbox", "TGZ") and not mail:
        return mapi.MapiMessage.from_mail_message(written(ROOTS["mail"], path, obj.to_mail_message(
            mapi.MailConversionOptions()), stores))
    if path == "mbox":
        out = io.BytesIO()
        with E.storage.mbox.MboxrdStorageWriter(out, True) as w:
            w.write_message(obj)
        out.seek(0)
        with E.storage.mbox.MboxrdStorageReader(out, True) as r:
            return r.read_next_message()
    if path == "TGZ":
        data = eml(obj)
        archive = stores.folder / "m.tgz"
        with tarfile.open(archive, "w:gz") as t:
            info = tarfile.TarInfo("Inbox/1.eml")
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        with E.storage.zimbra.TgzReader(str(archive)) as r:
            assert r.read_next_message()
            return r.current_message
    if mail:  # a storage's paths
        return written(ROOTS["mapi"], path, mapi.MapiMessage.from_mail_message(obj), stores).to_mail_message(
            mapi.MailConversionOptions())
    if path == "MSG":
        back = mapi.MapiMessage.load(io.BytesIO(root.save(obj)))
        return back.to_mapi_message_item() if root.item else back
    if path == "EML":  # a MAPI message as a mail file, and the mail back as a MAPI message
        return mapi.MapiMessage.from_mail_message(E.MailMessage.load(io.BytesIO(eml(obj))))
    s, f = stores.open[path]
    if path == "add_message":
        entry = f.add_message(obj)
    elif path == "add_mapi_message_item":
        entry = f.add_mapi_message_item(obj)
    else:
        entry = f.add_mapi_message_item(root.new())  # an item of its kind, which the update replaces
        f.update_message(entry, obj)
    back = s.extract_message(entry)
    return back.to_mapi_message_item() if root.item else back


def based(root, base, stores):
    """An object to set a property on: a new one, one read from its file, or one read from a storage
    (as a mail, the MAPI message a storage gives back, converted)."""
    if base == "stored":
        return written(root, "add_mapi_message_item" if root.item else "add_message", root.loaded(), stores)
    return getattr(root, base)()


# ---------------------------------------------------------------- the table

# A place is what paths cannot hold a property, each with why ("*": none of them; "path/new" or
# "path/loaded": on that base alone); a property every path holds has none.
HOLDS = {}


def held(type_name, names):
    """Properties (by their attribute paths) that every path of their type holds."""
    return {f"{type_name}.{n}": HOLDS for n in names.split()}


def lost(reason, *paths):
    return {path: reason for path in paths}


MIME = ("EML", "MHTML", "mbox", "TGZ")  # the paths of a mail that are MIME files
MAIL_FILES = ("EML", "mbox", "TGZ")  # the paths of a MAPI message that go through its mail

# Why a path cannot hold a property, by what the property is.
ENVELOPE = "a setting of the SMTP envelope, sent beside the message and kept by no file"
WRITING = "a choice for writing the message's text; no file keeps which was chosen"
DRAFT = "a state of a mailbox's copy (an IMAP flag, or MAPI's unsent flag, which a conversion carries), which no MIME field holds"
ATTENDEE = "an attendee's answer (iCalendar PARTSTAT), which an address field has no place for"
MIME_HTML = "an HTML body is the HTML whatever the flag says, once read from a file"
WORDS = "the charset encoded words are written in, which the words name when read, not the text"
PAGE_PART = "an MHTML document's inline parts are resources of its page, not attachments"
LAST_LINE = "an mbox ends each message with a line break, which the last text of the message (its epilogue) takes"
NO_DATE = "an offset rides on the date: a message without one writes none"
PAGE = "an MHTML document is the message as a page (its HTML with the head written above it): it has no place for it"
MIME_MAPI = "a mail file has no field for this MAPI property"
MAPI_TRACKING = "a recipient's meeting response, which a mail's address field has no place for"
MAPI_DISPLAY = "a MIME part names its file alone, no display name beside it"
MAPI_CLASS = "a mail converts to the message class of a note; the class of the item is MAPI's alone"
DELIVERY = "a mail's delivery time is the date its top Received field gives, which the conversion does not write"
HEADERS = "a mail's head holds its own fields beside those of the transport headers"
ORGANIZER = ("an item's organizer is its appointment's, a name and an e-mail address: it has no address type, fax "
             "number or original name")
SIZE = "a size that is not the attachment's length: through MAPI a size goes with the bytes it was given for"

# The parts of a type, each with its fields (and its own parts, each with theirs); names apart by
# blanks share their fields.
ELECTRONIC = "display_name original_display_name address_type email_address fax_number"
CONTACT_PARTS = {
    "name_info": "nickname generation display_name_prefix surname middle_name given_name initials display_name "
                 "file_under file_under_id",
    "personal_info": "spouse_name personal_home_page language notes hobbies location instant_messaging_address "
                     "organizational_id_number customer_id government_id_number free_busy_location account html "
                     "business_home_page ftp_site computer_network_name gender referred_by_name children",
    "professional_info": "title company_name department_name office_location manager_name assistant profession",
    "telephones": "default_telephone_number use_autocomplete callback_telephone_number business_telephone_number "
                  "home_telephone_number primary_telephone_number business_2_telephone_number mobile_telephone_number "
                  "radio_telephone_number car_telephone_number other_telephone_number assistant_telephone_number "
                  "home_2_telephone_number tty_tdd_phone_number company_main_telephone_number telex_number isdn_number "
                  "pager_telephone_number",
    "electronic_addresses": ("use_autocomplete",
                             {"default_email_address email1 email2 email3 primary_fax business_fax home_fax": ELECTRONIC}),
    "physical_addresses": ("", {"work_address home_address other_address":
                                "is_mailing_address street city state_or_province postal_code country country_code "
                                "address post_office_box"}),
    "events": "birthday wedding_anniversary",
    "other_fields": "private journal reminder_time reminder_topic user_field1 user_field2 user_field3 user_field4",
}
ZONE = "key_name time_zone_rules"
PATTERN = "calendar_type end_date end_type occurrence_count pattern_type period sliding_flag start_date"
CALENDAR_PARTS = {
    "organizer": "display_name email_address",
    "attendees": "appointment_recipients appointment_unsendable_recipients not_allow_propose response_requested",
    "start_date_time_zone end_date_time_zone": ZONE,
    "recurrence": ("clip_end clip_start is_exception",
                   {"appointment_time_zone_definition_recur time_zone_struct": ZONE, "recurrence_pattern": PATTERN}),
}
TASK_PARTS = {
    "recurrence": PATTERN,
    "users": ("delegator last_assigner last_delegate last_user owner ownership", {"assigner": ELECTRONIC}),
}


def placed(parts, prefix=""):
    """The attribute paths of parts and of their fields, as a text of names."""
    names = []
    for keys, inner in parts.items():
        fields, deeper = (inner, {}) if isinstance(inner, str) else inner
        for k in keys.split():
            names += [prefix + k] + [f"{prefix}{k}.{f}" for f in fields.split()]
            names.append(placed(deeper, f"{prefix}{k}."))
    return " ".join(n for n in names if n)


# What every item holds as an item.
ITEM = "recipients body_rtf companies categories mileage billing sensitivity message_class body subject"


PLACES = {
    **held("MailMessage", "from_address subject date"),
    **{f"MailMessage.{n}": lost(PAGE, "MHTML")
       for n in "to bcc cc reply_to_list read_receipt_to sender priority sensitivity message_id x_mailer body "
                "body_encoding html_body".split()},
    "MailMessage.preamble": lost(PAGE, "MHTML"),
    "MailMessage.epilogue": {"MHTML": PAGE, "mbox": LAST_LINE},
    "MailMessage.preferred_text_encoding": {"*": WRITING},
    "MailMessage.subject_encoding": {"*": WORDS},
    "MailMessage.reverse_path": {"*": ENVELOPE},
    "MailMessage.delivery_notification_options": {"*": ENVELOPE},
    "MailMessage.time_zone_offset": {"*/new": NO_DATE},
    "MailMessage.is_body_html": lost(MIME_HTML, *[f"{p}/{base}" for p in MIME for base in ("loaded", "stored")]),
    "MailMessage.is_draft": lost(DRAFT, *MIME),
    **held("Attachment", "name content_stream content_id content_type transfer_encoding"),
    "Attachment.name_encoding": {"*": WORDS},
    "Attachment.preferred_text_encoding": {"*": WRITING},
    **held("LinkedResource", "content_link content_stream content_id content_type transfer_encoding"),
    **held("AlternateView", "base_uri content_stream content_id content_type transfer_encoding"),
    **held("ContentType", "boundary char_set media_type name"),
    **held("ContentDisposition", "file_name creation_date modification_date read_date"),
    **{f"ContentDisposition.{n}": lost(PAGE_PART, "MHTML") for n in ("disposition_type", "inline")},
    "ContentDisposition.size": lost(SIZE, "MSG", *STORAGE_PATHS),
    **held("MailAddress", "display_name address"),
    "MailAddress.participation_status": {"*": ATTENDEE},

    **held("MapiMessage", "body reply_to sender_email_address sender_smtp_address sender_name "
                          "sent_representing_email_address sent_representing_name client_submit_time "
                          "read_receipt_requested recipients sensitivity subject categories"),
    **{f"MapiMessage.{n}": lost(MIME_MAPI, *MAIL_FILES)
       for n in "body_rtf companies mileage billing".split()},
    "MapiMessage.message_class": lost(MAPI_CLASS, *MAIL_FILES),
    "MapiMessage.delivery_time": lost(DELIVERY, *MAIL_FILES),
    "MapiMessage.headers": lost(HEADERS, *MAIL_FILES),
    **held("MapiRecipient", "display_name email_address"),
    "MapiRecipient.recipient_track_status": lost(MAPI_TRACKING, *MAIL_FILES),
    "MapiAttachment.binary_data": HOLDS,
    "MapiAttachment.display_name": lost(MAPI_DISPLAY, *MAIL_FILES),

    **held("MapiContact", "photo " + ITEM + " " + placed(CONTACT_PARTS)),
    **held("MapiCalendar", "organizer reminder_delta reminder_set reminder_file_parameter appointment_counter_proposal "
                           "client_intent start_date_time_zone end_date_time_zone attendees recurrence is_all_day "
                           "key_words start_date end_date sequence busy_status location uid " + ITEM + " "
                           + placed(CALENDAR_PARTS)),
    **{f"MapiCalendar.organizer.{n}": {"*": ORGANIZER} for n in ("address_type", "fax_number", "original_display_name")},
    **held("MapiTask", "percent_complete actual_effort estimated_effort due_date start_date date_completed last_update "
                       "recurrence history users status mode state priority acceptance_state reminder_time "
                       "reminder_set reminder_file_parameter " + ITEM + " " + placed(TASK_PARTS)),
    **held("MapiJournal", "brief_description description start_time end_time document_status flags " + ITEM),
    **held("MapiNote", "creation_date color width height x_position y_position " + ITEM),
    **held("MapiDistributionList", "display_name " + ITEM),
}

# Types whose objects a path does not give back at all, so that none of their properties can come back.
TYPE_LIMITS = {
    ("AlternateView", "MHTML"): "an MHTML document is the message as a page: its HTML, with no other view beside it",
    ("MailAddress", "MHTML"): "an MHTML document is the message as a page: its recipients are in the head written "
                              "above its HTML, no address field",
}


# ---------------------------------------------------------------- the tests

@pytest.fixture(scope="module")
def stores(tmp_path_factory):
    s = Stores(tmp_path_factory.mktemp("settable"))
    yield s
    s.close()


def trail_of(obj, trail):
    for part in trail:
        if obj is None:
            return None
        obj = getattr(obj, part)
    return obj


def parent_of(holder, trail, owner_chain):
    """The object that holds the last part of a trail; a part the object has none of yet is made, with
    samples in its fields (an entry of empty fields is none)."""
    for part, (cls, t) in zip(trail[:-1], owner_chain):
        inner = getattr(holder, part)
        if inner is None:
            setattr(holder, part, SAMPLES[t.name](0) if t.name in SAMPLES else built(cls, t, DEPTH - 1))
            inner = getattr(holder, part)
        holder = inner
    return holder


def chain_types(top, trail):
    """The Python classes of the parts along a trail (all but the last)."""
    t, out = bound(top), []
    for part in trail[:-1]:
        owner, p = next((o, p) for o, p in properties(t) if p.name == part)
        cls, t = python_type(owner, p.type.name)
        out.append((cls, t))
    return out


def test_every_settable_property_is_placed():
    described = {key(top, trail) for top, trail, _, _ in ROWS}
    assert sorted(described - PLACES.keys()) == [], "settable properties that the table does not place yet"
    assert sorted(PLACES.keys() - described) == [], "places of properties that the description has no longer"
    assert {t for t, _ in TYPE_LIMITS} <= set(TYPES) and all(p in ROOTS[HOSTS[t][0]].paths for t, p in TYPE_LIMITS)


CASES = [(t, path, base) for t in TYPES for path in ROOTS[HOSTS[t][0]].paths for base in ("new", "loaded", "stored")]


@pytest.mark.parametrize("type_name,path,base", CASES)
def test_each_settable_property_comes_back(type_name, path, base, stores, no_handle_leak):
    family, reach = HOSTS[type_name]
    root = ROOTS[family]
    failures = []
    for top, trail, ref, owner in ROWS:
        if top != type_name:
            continue
        name = key(top, trail)
        limits = PLACES.get(name)
        if limits is None:  # the test above names it
            continue
        limit = (TYPE_LIMITS.get((type_name, path)) or limits.get(f"{path}/{base}") or limits.get(path)
                 or limits.get(f"*/{base}") or limits.get("*"))
        try:
            obj = based(root, base, stores)
            holder = parent_of(reach(obj), trail, chain_types(top, trail))
            value = derived(owner, ref, getattr(holder, trail[-1]), trail[-1])
            want = shown(value)
            setattr(holder, trail[-1], value)
            now = shown(getattr(holder, trail[-1]))
            if now != want:
                failures.append(f"{name}: set {want!r}, the object holds {now!r}")
                continue
            again = written(root, path, obj, stores)
            try:
                back = shown(trail_of(reach(again), trail))
            except IndexError:  # the object the property lives on did not come back
                back = IndexError
        except Exception as x:  # noqa: BLE001 (every failure of a row is reported with the others)
            failures.append(f"{name}: {type(x).__name__}: {x}")
            continue
        if limit and back == want:
            failures.append(f"{name}: placed as lost ({limit}), but comes back")
        elif not limit and back != want:
            failures.append(f"{name}: set {want!r}, read back {back!r}")
    assert not failures, "\n".join(failures)
