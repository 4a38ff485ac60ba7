"""Header fields of messages as mail readers meet them: addresses in every form a user gives or a file
holds, display and file names, dates, values refused when they are set, and files that cannot be
written to. Python's email package (policy default) is the reader the files are judged by."""
import email as pyemail
import email.policy
import email.utils
import io
import re
from datetime import datetime, timedelta, timezone

import pytest
from conftest import binding_description, proxy_error, saved

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


def load(e, data):
    return e.MailMessage.load(io.BytesIO(data))


def oracle(data):
    # Python's email reads non-ASCII header bytes (RFC 6532) as text only from a str.
    return pyemail.message_from_string(data.decode("utf-8"), policy=pyemail.policy.default)


def pairs(addresses):
    return [(a.address, a.display_name) for a in addresses]


# ---------------------------------------------------------------- MailAddress reads one mailbox

@pytest.mark.parametrize("text,address,name,user,host", [
    ("Ann <ann@x.test>", "ann@x.test", "Ann", "ann", "x.test"),
    ('"Doe, Ann" <ann@x.test>', "ann@x.test", "Doe, Ann", "ann", "x.test"),
    ("<ann@x.test>", "ann@x.test", "", "ann", "x.test"),
    ("  ann@x.test  ", "ann@x.test", "", "ann", "x.test"),
    ("ann@x.test (Ann A.)", "ann@x.test", "Ann A.", "ann", "x.test"),
    ("=?utf-8?B?SsO2cmc=?= <j@x.test>", "j@x.test", "J\u00f6rg", "j", "x.test"),
    # A local part that is no dot-atom is kept quoted, as readers show it.
    ("u4h..gby@x.test", '"u4h..gby"@x.test', "", "u4h..gby", "x.test"),
    (".lead@x.test", '".lead"@x.test', "", ".lead", "x.test"),
    ("trail.@x.test", '"trail."@x.test', "", "trail.", "x.test"),
    ('"a b"@x.test', '"a b"@x.test', "", "a b", "x.test"),
    ('"plain"@x.test', "plain@x.test", "", "plain", "x.test"),
    ("j\u00f6rg@ex\u00e4mple.test", "j\u00f6rg@ex\u00e4mple.test", "", "j\u00f6rg", "ex\u00e4mple.test"),
    ("ann@[192.0.2.1]", "ann@[192.0.2.1]", "", "ann", "[192.0.2.1]"),
])
def test_mail_address_reads_one_mailbox_as_the_message_constructor_does(e, text, address, name, user, host):
    a = e.MailAddress(text)
    assert (a.address, a.display_name, a.user, a.host) == (address, name, user, host)
    m = e.MailMessage(text, "bob@x.test")
    assert (m.from_address.address, m.from_address.display_name) == (address, name)


@pytest.mark.parametrize("text", [
    "a@x.test, b@y.test", "Ann <a@x.test>, b@y.test", "a@x.test\r\nBcc: v@x.test", "a@x.test\nb@x.test",
    "a@b@c", "a@x.test <b@y.test>", "not an address", "<a@x.test", "Ann <>", "a@", "@x.test", "a@x..test", "a b@x.test", "a@x.test>",
])
def test_mail_address_refuses_what_is_not_one_address_when_it_is_made(e, text):
    with proxy_error("FormatException", "'(?s:.*)' is not a valid e-mail address"):
        e.MailAddress(text)
    a = e.MailAddress("ann@x.test")
    with proxy_error("FormatException"):
        a.address = text
    assert a.address == "ann@x.test"


def test_a_given_display_name_wins_over_the_one_in_the_text(e):
    a = e.MailAddress("Ann <ann@x.test>", "Annie")
    assert (a.address, a.display_name) == ("ann@x.test", "Annie")


# ---------------------------------------------------------------- addresses in files

@pytest.mark.parametrize("given", ["u4h..gby@x.test", ".lead@x.test", "trail.@x.test", '"a\\"b\\\\c"@x.test',
                                   "j\u00f6rg@ex\u00e4mple.test", "bob@b\u00fccher.example"])
def test_an_address_that_loads_also_saves_and_reads_back(e, given):
    m = e.MailMessage("ann@x.test", "carl@x.test", "s", "b")
    m.to.append(e.MailAddress(given, "Someone"))
    m.cc.append(e.MailAddress("dora@x.test"))
    data = saved(m)
    back = load(e, data)
    want = m.to[1].address
    assert pairs(back.to) == [("carl@x.test", ""), (want, "Someone")]
    assert pairs(back.cc) == [("dora@x.test", "")]
    assert saved(back) == data  # loads and saves alike
    read = oracle(data)["to"].addresses[1]
    assert (read.username, read.domain, read.display_name) == (m.to[1].user, m.to[1].host, "Someone")


@pytest.mark.parametrize("field,addresses", [
    (b"To: u4h..gby@x.test, c@x.test", [('"u4h..gby"@x.test', ""), ("c@x.test", "")]),
    (b"To: Bob <bob@x.test>, broken@, @x.test, Carl <carl@x.test>", [("bob@x.test", "Bob"), ("carl@x.test", "Carl")]),
    (b"To: team: a@x.test, .b@x.test;, Dee <d@x.test>", [("a@x.test", ""), ('".b"@x.test', ""), ("d@x.test", "Dee")]),
])
def test_one_address_that_cannot_be_read_does_not_take_its_field_with_it(e, field, addresses):
    m = load(e, b"From: a@x.test\r\n" + field + b"\r\nSubject: s\r\n\r\nb\r\n")
    assert pairs(m.to) == addresses


@pytest.mark.parametrize("field,name", [(b"MAILER DAEMON <>", "MAILER DAEMON"), (b"<>", ""),
                                        (b'"Mail Delivery System" <>', "Mail Delivery System")])
def test_a_bounce_sender_with_an_empty_address_loads_and_saves(e, field, name):
    m = load(e, b"From: " + field + b"\r\nTo: b@x.test\r\nSubject: s\r\n\r\nb\r\n")
    assert (m.from_address.address, m.from_address.display_name) == ("", name)
    back = load(e, saved(m))
    assert (back.from_address.address, back.from_address.display_name) == ("", name)
    read = oracle(saved(m))["from"].addresses[0]
    assert (read.username, read.domain, read.display_name) == ("", "", name)


# ---------------------------------------------------------------- names come back whole

NAMES = [
    "a" * 30 + "\U0001F600" * 20 + ".dat",
    "\u00e9" * 8 + "\U0001F600b",
    "%" * 37 + "\U0001F600bb",
    "=?utf-8?B?eA==?=.dat",
    "=?iso-8859-1?Q?caf=E9?=",
    "  leading and trailing  ",
    'quote " and back\\slash',
    '""',
    "\u4e2d\u6587\u540d\u5b57" * 12 + ".txt",
    "\U0001F600" * 150,
]


@pytest.mark.parametrize("name", NAMES)
def test_file_and_display_names_and_subjects_come_back_exactly_as_given(e, name):
    m = e.MailMessage("ann@x.test", "bob@x.test", "s", "b")
    m.add_attachment(e.Attachment(io.BytesIO(b"x"), name, "application/octet-stream"))
    m.to.append(e.MailAddress("carl@x.test", name))
    m.subject = name
    once = load(e, saved(m))
    twice = load(e, saved(once))
    for back in (once, twice):
        assert (back.attachments[0].name, back.to[1].display_name, back.subject) == (name, name, name)
    read = oracle(saved(m))
    assert str(read["subject"]) == name
    if len(name.encode()) < 600:  # longer names take several encoded words, whose spaces Python keeps
        # In an encoded word Python's reader shows a space or tab and the white space after it as one space.
        plain = name.isascii() and name.isprintable() and "=?" not in name
        assert read["to"].addresses[1].display_name == (name if plain else re.sub(r"[ \t]\s*", " ", name))
    # Python's reader unquotes a file name once more ("<a>" reads as "a") and strips it.
    assert next(read.iter_attachments()).get_filename() == email.utils.unquote(name).strip()


# ---------------------------------------------------------------- dates

UTC = timezone.utc


# A date set is shown as it was given (a naive one is UTC, as Python's email.utils takes it; an aware
# one arrives as UTC, its offset not with it) until an offset is set, which shows the same moment there.
@pytest.mark.parametrize("given,shown", [
    (datetime(2025, 1, 2, 3, 4, 5, tzinfo=timezone(timedelta(hours=-7))), "Thu, 02 Jan 2025 10:04:05 +0000"),
    (datetime(2025, 1, 2, 3, 4, 5, tzinfo=UTC), "Thu, 02 Jan 2025 03:04:05 +0000"),
    (datetime(2025, 1, 2, 3, 4, 5), "Thu, 02 Jan 2025 03:04:05 +0000"),
], ids=["aware", "utc", "naive"])
def test_a_date_set_is_shown_as_given_until_an_offset_is_set(e, given, shown):
    m = load(e, b"From: a@x.test\r\nSubject: s\r\nDate: Fri, 8 Mar 2024 11:02:52 +0100\r\n\r\nb\r\n")
    m.date = given
    assert (m.date, m.time_zone_offset, str(oracle(saved(m))["Date"])) == (given, timedelta(0), shown)
    m.time_zone_offset = timedelta(hours=-7)
    read = oracle(saved(m))["Date"].datetime
    assert (read, read.utcoffset()) == (given if given.tzinfo else given.replace(tzinfo=UTC), timedelta(hours=-7))


# The date a client gives a message it sends is shown at the offset set on the message beforehand.
def test_the_date_of_sending_is_shown_at_the_offset_set(e, tmp_path):
    m = e.MailMessage("a@x.test", "b@x.test", "s", "b")
    m.time_zone_offset = timedelta(hours=2)
    client = e.clients.smtp.SmtpClient()
    client.delivery_method = e.clients.smtp.SmtpDeliveryMethod.SPECIFIED_PICKUP_DIRECTORY
    client.pickup_directory_location = str(tmp_path)
    with client:
        client.send(m)
    [file] = tmp_path.iterdir()
    sent = oracle(file.read_bytes())["Date"].datetime
    assert (sent.utcoffset(), sent, m.time_zone_offset) == (timedelta(hours=2), m.date, timedelta(hours=2))


# Python's email reads two-digit years by the POSIX rule (69 to 99 in the 1900s), not RFC 5322's, and
# no three-digit year: for those rows only the model is checked.
@pytest.mark.parametrize("field,moment,offset,python", [
    (b"Wed, 08 May 1907 07:55:27 +0534", datetime(1907, 5, 8, 2, 21, 27, tzinfo=UTC), timedelta(hours=5, minutes=34), True),
    (b"Mon, 01 Jan 1900 00:00:00 +1400", datetime(1899, 12, 31, 10, 0, tzinfo=UTC), timedelta(hours=14), True),
    (b"Sat, 31 Dec 2100 23:59:59 -1400", datetime(2101, 1, 1, 13, 59, 59, tzinfo=UTC), -timedelta(hours=14), True),
    (b"08 May 07 07:55:27 +0000", datetime(2007, 5, 8, 7, 55, 27, tzinfo=UTC), timedelta(0), True),
    (b"08 May 49 07:55 -0100", datetime(2049, 5, 8, 8, 55, tzinfo=UTC), -timedelta(hours=1), True),
    (b"08 May 50 07:55:27 +0000", datetime(1950, 5, 8, 7, 55, 27, tzinfo=UTC), timedelta(0), False),
    (b"08 May 99 07:55:27 +0000", datetime(1999, 5, 8, 7, 55, 27, tzinfo=UTC), timedelta(0), True),
    (b"Tue, 08 May 107 07:55:27 +0000", datetime(2007, 5, 8, 7, 55, 27, tzinfo=UTC), timedelta(0), False),
    (b"Fri, 21 Nov 97 09:55:06 GMT", datetime(1997, 11, 21, 9, 55, 6, tzinfo=UTC), timedelta(0), True),
    (b"Thu, 13 Feb 1969 23:32 -0330 (Newfoundland Time)", datetime(1969, 2, 14, 3, 2, tzinfo=UTC),
     -timedelta(hours=3, minutes=30), True),
    (b"21 Nov 97 09:55:06 EST", datetime(1997, 11, 21, 14, 55, 6, tzinfo=UTC), -timedelta(hours=5), True),
])
def test_dates_of_every_year_and_the_obsolete_forms_read_back(e, field, moment, offset, python):
    m = load(e, b"From: a@x.test\r\nDate: " + field + b"\r\n\r\nb\r\n")
    assert (m.date, m.time_zone_offset) == (moment, offset)
    if python:
        want = pyemail.message_from_bytes(b"Date: " + field + b"\r\n\r\n", policy=pyemail.policy.default)["date"]
        assert want.datetime.astimezone(UTC) == moment
    data = saved(m)
    assert b"\r\nDate: " + field + b"\r\n" in data  # unedited: as read
    back = load(e, data)
    assert (back.date, back.time_zone_offset) == (moment, offset)
    if python:
        read = oracle(data)["date"].datetime
        assert (read.astimezone(UTC), read.utcoffset()) == (moment, offset)


@pytest.mark.parametrize("field", [b"Fri, 8 Mar 2024 24:00:00 +0100", b"Fri, 8 Mar 2024 23:60 +0100",
                                   b"Thu, 30 Feb 2023 10:00:00 +0000", b"8 Mar 2024 11:02:61 GMT"])
def test_a_date_beyond_its_range_is_no_date_as_python_reads_none(e, field):
    data = b"From: a@x.test\r\nDate: " + field + b"\r\n\r\nb\r\n"
    assert oracle(data)["date"].datetime is None
    m = load(e, data)
    assert m.date == datetime(1, 1, 1)  # no date, as for one that cannot be read
    assert b"\r\nDate: " + field + b"\r\n" in saved(m)  # unedited: as read


def test_saving_adds_no_date_or_id_and_two_saves_write_the_same(e):
    m = e.MailMessage("ann@x.test", "bob@x.test", "draft", "text")
    m.add_attachment(e.Attachment(io.BytesIO(b"x" * 100), "x.bin"))
    first, second = saved(m), saved(m)
    boundary = re.compile(rb"=-[A-Za-z0-9+/=]+")
    assert boundary.sub(b"B", first) == boundary.sub(b"B", second)
    assert b"\r\nDate:" not in first and b"Message-ID:" not in first
    assert m.message_id is None and m.date == datetime(1, 1, 1)


# ---------------------------------------------------------------- values refused when set

@pytest.mark.parametrize("change,kind,words", [
    (lambda e, m: m.attachments.append(None), "ArgumentNullException", "the attachments cannot hold None"),
    (lambda e, m: m.attachments.insert(0, None), "ArgumentNullException", "the attachments cannot hold None"),
    (lambda e, m: m.linked_resources.append(None), "ArgumentNullException", "the linked resources cannot hold None"),
    (lambda e, m: m.alternate_views.append(None), "ArgumentNullException", "the alternate views cannot hold None"),
    (lambda e, m: setattr(m, "body_encoding", "no-such-charset"), "ArgumentException",
     "the body encoding 'no-such-charset' is no charset"),
    (lambda e, m: setattr(m, "subject_encoding", "x-nothing"), "ArgumentException",
     "the subject encoding 'x-nothing' is no charset"),
    (lambda e, m: e.Attachment(io.BytesIO(b"x"), "x.bin", "notamediatype"), "FormatException",
     "the media type 'notamediatype' is not type/subtype"),
    (lambda e, m: e.AlternateView.create_alternate_view_from_string("x", "utf-8", "text"), "FormatException",
     "the media type 'text' is not type/subtype"),
])
def test_a_value_that_cannot_be_written_is_refused_when_it_is_set(e, change, kind, words):
    m = e.MailMessage("ann@x.test", "bob@x.test", "s", "b")
    with proxy_error(kind, re.escape(words)):
        change(e, m)
    assert (len(m.attachments), len(m.linked_resources), len(m.alternate_views), m.body_encoding) == (0, 0, 0, None)
    load(e, saved(m))  # the message is as it was and saves


def address_lists():
    """The message's address collections, from the binding description: a new one joins by itself."""
    message = next(t for t in binding_description().all_types() if t.name == "MailMessage")
    return [p.name for p in message.properties if p.type.name == "MailAddressCollection"]


ADD_NONE = {
    "append": lambda e, addresses: addresses.append(None),
    "insert": lambda e, addresses: addresses.insert(0, None),
    "item": lambda e, addresses: addresses.__setitem__(0, None),
    "slice": lambda e, addresses: addresses.__setitem__(slice(0, 1), [None]),
    "extend": lambda e, addresses: addresses.extend([e.MailAddress("kim@x.test"), None]),
}


@pytest.mark.parametrize("field", address_lists())
@pytest.mark.parametrize("how", ADD_NONE)
def test_none_is_refused_by_an_address_collection_at_the_call(e, field, how):
    m = e.MailMessage("ann@x.test", "bob@x.test", "s", "b")
    addresses = getattr(m, field)
    if not len(addresses):
        addresses.append(e.MailAddress("cleo@x.test"))
    before = pairs(addresses)
    with proxy_error("ArgumentNullException", re.escape("the MailAddressCollection cannot hold None: it is no MailAddress")):
        ADD_NONE[how](e, addresses)
    assert None not in list(getattr(m, field))
    assert pairs(getattr(m, field))[:len(before)] == before
    load(e, saved(m))  # the message saves


@pytest.mark.parametrize("offset", [
    timedelta(hours=5, minutes=30, seconds=15), timedelta(seconds=1), timedelta(hours=14, minutes=1),
    timedelta(hours=15), -timedelta(hours=15), -timedelta(days=400), timedelta(microseconds=1),
])
def test_an_offset_no_date_field_can_carry_is_refused_when_set(e, offset):
    m = e.MailMessage("ann@x.test", "bob@x.test", "s", "b")
    m.date = datetime(2030, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
    with proxy_error("ArgumentOutOfRangeException", "the time_zone_offset .* is no offset a Date field can carry: it is "
                                                    "whole minutes within 14 hours of UTC"):
        m.time_zone_offset = offset
    assert m.time_zone_offset == timedelta(0)
    assert oracle(saved(m))["date"].datetime == datetime(2030, 1, 2, 3, 4, 5, tzinfo=timezone.utc)


@pytest.mark.parametrize("offset", [timedelta(hours=14), -timedelta(hours=14), timedelta(hours=5, minutes=45),
                                    -timedelta(hours=3, minutes=30), timedelta(0)])
def test_an_offset_a_date_field_carries_is_written_as_python_reads_it(e, offset):
    m = e.MailMessage("ann@x.test", "bob@x.test", "s", "b")
    m.date = datetime(2030, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
    m.time_zone_offset = offset
    read = oracle(saved(m))["date"].datetime
    assert (read, read.utcoffset()) == (datetime(2030, 1, 2, 3, 4, 5, tzinfo=timezone.utc), offset)


HELD_FIELDS = b"""From: Ann <ann@x.test>\r
Sender: desk@x.test\r
Reply-To: back@x.test\r
To: bob@x.test\r
Cc: cleo@x.test\r
Bcc: dan@x.test\r
Disposition-Notification-To: ann@x.test\r
Subject: s\r
Date: Mon, 1 Jan 2024 00:00:00 +0000\r
Message-ID: <1@x.test>\r
X-Mailer: m\r
Importance: high\r
X-Priority: 1\r
Sensitivity: Personal\r
MIME-Version: 1.0\r
Content-Type: text/plain; charset=utf-8\r
X-Own: kept\r
\r
b\r
"""


@pytest.mark.parametrize("name,held", [
    ("From", "from_address"), ("Sender", "sender"), ("Reply-To", "reply_to_list"), ("To", "to"), ("Cc", "cc"),
    ("Bcc", "bcc"), ("Disposition-Notification-To", "read_receipt_to"), ("Subject", "subject"), ("date", "date"),
    ("Message-ID", "message_id"), ("X-Mailer", "x_mailer"), ("Importance", "priority"), ("X-Priority", "priority"),
    ("Sensitivity", "sensitivity"),
])
def test_removing_a_field_a_property_holds_names_the_property(e, name, held):
    m = load(e, HELD_FIELDS)
    assert hasattr(m, held)
    python = oracle(HELD_FIELDS)
    assert python[name] is not None  # the head has it, though the headers do not list it
    with proxy_error("ArgumentException", re.escape(f"the field '{name}' is written from the message's {held}")):
        m.headers.remove(name)
    assert oracle(saved(m))[name] == python[name]  # nothing changed


@pytest.mark.parametrize("name", ["Content-Type", "MIME-Version"])
def test_removing_a_field_the_message_writes_of_its_body_says_so(e, name):
    m = load(e, HELD_FIELDS)
    with proxy_error("ArgumentException", re.escape(f"the field '{name}' is written from the message's body and its parts")):
        m.headers.remove(name)


def test_removing_a_field_the_head_lacks_is_what_python_says(e):
    m = load(e, HELD_FIELDS)
    with pytest.raises(ValueError, match=re.escape("list.remove(x): x not in list")):
        m.headers.remove("X-Absent")
    m.headers.remove("X-Own")
    assert oracle(saved(m))["X-Own"] is None


def test_a_known_charset_is_taken_and_an_unknown_loaded_one_gives_way_to_utf8(e):
    m = e.MailMessage("ann@x.test", "bob@x.test", "s", "b")
    m.body_encoding = "iso-8859-1"
    assert m.body_encoding == "iso-8859-1"
    loaded = load(e, b"From: a@x.test\r\nContent-Type: text/plain; charset=x-unheard-of\r\n\r\nb\r\n")
    assert (loaded.body, loaded.body_encoding) == ("b\r\n", None)
    loaded.body = "changed"
    assert oracle(saved(loaded)).get_content_charset() in ("utf-8", "us-ascii", None)


# ---------------------------------------------------------------- files that cannot be written

class NotWritable(io.RawIOBase):
    def writable(self):
        return False


class ReadOnly(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, b):
        return 0


@pytest.mark.parametrize("make", [NotWritable, ReadOnly, lambda: io.BufferedReader(io.BytesIO(b"x")),
                                  lambda: open(__file__, "rb")], ids=["raw", "readable", "buffered-reader", "file"])
def test_a_file_that_is_not_writable_is_refused_as_python_refuses_it(e, make):
    f = make()
    m = e.MailMessage("ann@x.test", "bob@x.test", "s", "b")
    a = e.Attachment(io.BytesIO(b"x"), "x.bin")
    for save in (m.save, a.save):
        with pytest.raises(io.UnsupportedOperation, match="File or stream is not writable"):
            save(f)
    f.close()
    for save in (m.save, a.save):
        with pytest.raises(ValueError, match="I/O operation on closed file"):
            save(f)
