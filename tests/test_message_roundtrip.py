"""Generated messages survive their file: display names, subjects and file names from all of Unicode,
addresses with quoted and non-ASCII local parts, dates of two centuries at offsets of whole minutes,
bodies, views and attachments come back equal after save and load, after load, save and load again,
and as Python's email (policy default) reads the file."""
import email as pyemail
import email.policy
import email.utils
import io
import re
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import HealthCheck, configuration, example, given, settings, strategies as st

from conftest import BUILD, saved

configuration.set_hypothesis_home_dir(str(BUILD / "hypothesis"))  # its caches go with the build, not the tree
pytestmark = pytest.mark.usefixtures("no_handle_leak")

ATEXT = "abcdefghijklmnopqrstuvwxyz0123456789!#$%&'*+-/=?^_`{|}~"

# Any character but a lone surrogate, which no charset writes (refused when saved).
TEXT = st.text(st.characters(blacklist_categories=("Cs",)), max_size=30)
# Texts that look like encoded words, or hold what quoting must escape, amid any text.
TRICKY = st.sampled_from(["=?utf-8?B?eA==?=", "=?iso-8859-1?Q?caf=E9?=", "a =?utf-8?q?x?= b", '"', "\\", '\\"',
                          "\U0001F600", "\u200d", "'", "%20", "*0*="])
NAME = st.one_of(TEXT, st.builds(lambda a, w, b: a + w + b, TEXT, TRICKY, TEXT))
NON_ASCII = st.text(st.characters(min_codepoint=0xA1, max_codepoint=0x10FFFF,
                                  blacklist_categories=("Cs", "Cc", "Cf", "Zs", "Zl", "Zp", "Co", "Cn")),
                    min_size=1, max_size=6)
LOCAL = st.one_of(
    st.text(st.sampled_from(ATEXT), min_size=1, max_size=10),
    st.text(st.sampled_from(ATEXT[:10] + "."), min_size=1, max_size=10),        # dots anywhere
    st.text(st.sampled_from('ab .,:;"\\()<>[]@'), min_size=1, max_size=10),     # only quoted
    NON_ASCII,
)
DOMAIN = st.sampled_from(["x.test", "example.org", "b\u00fccher.example", "ex\u00e4mple.test", "[192.0.2.1]"])
DATE = st.tuples(st.datetimes(datetime(1900, 1, 2), datetime(2100, 12, 30)),
                 st.integers(-14 * 60, 14 * 60))


def address_text(local):
    """The local part as a user gives it: quoted when it holds what only a quoted string may."""
    if local and all(c in ATEXT + "." or ord(c) > 0x7F for c in local):
        return local
    return '"' + local.replace("\\", "\\\\").replace('"', '\\"') + '"'


@st.composite
def messages(draw):
    recipients = draw(st.lists(st.tuples(LOCAL, DOMAIN, NAME), min_size=1, max_size=3))
    when, minutes = draw(DATE)
    return {
        "from": (draw(LOCAL), draw(DOMAIN), draw(NAME)),
        "to": recipients,
        "subject": draw(NAME),
        "date": when.replace(second=when.second, microsecond=0, tzinfo=timezone.utc),
        "offset": timedelta(minutes=minutes),
        # A message with a view but no text is another structure (a part of its own), left out here.
        "body": draw(st.text(st.characters(blacklist_categories=("Cs",)), min_size=1, max_size=60)),
        "view": draw(st.one_of(st.none(), st.text(st.characters(blacklist_categories=("Cs",)), max_size=40))),
        "attachments": draw(st.lists(st.tuples(NAME.filter(lambda n: n.strip()), st.binary(max_size=100)), max_size=3)),
    }


def build(e, planned):
    local, domain, name = planned["from"]
    m = e.MailMessage()
    m.from_address = e.MailAddress(f"{address_text(local)}@{domain}", name)
    for local, domain, name in planned["to"]:
        m.to.append(e.MailAddress(f"{address_text(local)}@{domain}", name))
    m.subject = planned["subject"]
    m.date = planned["date"]
    m.time_zone_offset = planned["offset"]
    m.body = planned["body"]
    if planned["view"] is not None:
        m.alternate_views.append(e.AlternateView.create_alternate_view_from_string(planned["view"], "utf-8", "text/calendar"))
    for name, data in planned["attachments"]:
        m.add_attachment(e.Attachment(io.BytesIO(data), name, "application/octet-stream"))
    return m


def shown_by_python(name):
    plain = name.isascii() and name.isprintable() and "=?" not in name  # written as a quoted string
    return name if plain else re.sub(r"[ \t]\s*", " ", name)


def content(part):
    out = io.BytesIO()
    part.save(out)
    return out.getvalue()


def fields(m):
    return {
        "from": (m.from_address.address, m.from_address.display_name),
        "to": [(a.address, a.display_name) for a in m.to],
        "subject": m.subject,
        "date": (m.date, m.time_zone_offset),
        "body": m.body,
        "views": [(v.content_type.media_type, content(v)) for v in m.alternate_views],
        "attachments": [(a.name, content(a)) for a in m.attachments],
    }


def check(e, planned):
    m = build(e, planned)
    want = fields(m)
    data = saved(m)
    once = e.MailMessage.load(io.BytesIO(data))
    assert fields(once) == want
    assert fields(e.MailMessage.load(io.BytesIO(saved(once)))) == want
    # Python's email reads what a mail reader shows. It refuses a display name with a line break and
    # shows a space or tab and the white space after it in an encoded word as a single space.
    read = pyemail.message_from_string(data.decode("utf-8"), policy=pyemail.policy.default)
    people = [(local, domain, shown_by_python(name)) for local, domain, name in [planned["from"]] + planned["to"]]
    if not any("\r" in name or "\n" in name for _, _, name in people):
        assert [(a.username, a.domain, a.display_name) for a in read["from"].addresses + read["to"].addresses] == people
    assert str(read["subject"] or "") == planned["subject"]
    stamp = read["date"].datetime
    assert (stamp.astimezone(timezone.utc), stamp.utcoffset()) == (planned["date"], planned["offset"])
    assert read.get_body(("plain",)).get_content() == planned["body"]
    # Python's reader unquotes a file name once more ("<a>" reads as "a") and strips it.
    assert [(p.get_filename(), p.get_content()) for p in read.iter_attachments()] == \
        [(email.utils.unquote(name).strip(), data) for name, data in planned["attachments"]]


@settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture,
                                                                  HealthCheck.too_slow])
@given(planned=messages())
@example(planned={"from": ("u4h..gby", "x.test", "=?utf-8?B?eA==?="), "to": [(".lead", "b\u00fccher.example", "\U0001F600" * 9)],
               "subject": "  =?utf-8?q?x?= \t", "date": datetime(1907, 5, 8, 2, 21, 27, tzinfo=timezone.utc),
               "offset": timedelta(hours=5, minutes=34), "body": "line\r\nbare\nend", "view": "BEGIN:VCALENDAR",
               "attachments": [("\u00e9" * 8 + "\U0001F600b.dat", b"\x00\xff"), ("=?utf-8?B?eA==?=.dat", b"")]})
@example(planned={"from": ("j\u00f6rg", "ex\u00e4mple.test", 'a "quoted" \\ name'), "to": [('a b"c', "[192.0.2.1]", "")],
               "subject": "", "date": datetime(2100, 12, 30, 23, 59, tzinfo=timezone.utc),
               "offset": -timedelta(hours=14), "body": "x", "view": None, "attachments": []})
@example(planned={"from": ("0", "x.test", "  two  spaces "), "to": [("0", "x.test", "\u00e9  \t x")], "subject": "s",
               "date": datetime(2000, 1, 1, tzinfo=timezone.utc), "offset": timedelta(0), "body": "0", "view": None,
               "attachments": []})
@example(planned={"from": ("0", "x.test", " \x0c"), "to": [("0", "x.test", "\t"), ("1", "x.test", "\n")],
               "subject": "\r\n", "date": datetime(2000, 1, 1, tzinfo=timezone.utc), "offset": timedelta(0),
               "body": "0", "view": "", "attachments": [("\x00", b""), ('""', b"")]})
def test_a_generated_message_survives_its_file(email, planned):
    check(email, planned)
