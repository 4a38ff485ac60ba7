"""A calendar of a megabyte or more is decoded as it is read, not from its bytes whole: from a path, a stream
that seeks and one that cannot, it reads as its bytes decoded whole read, whatever stands where the blocks
it is read in meet (characters of several bytes, bytes that are no UTF-8, a byte-order mark, a fold that
splits a character), and its long lines are written back as read, as python3-icalendar reads them."""
import base64
import io
import re

import icalendar
import pytest

from conftest import Unseekable
from orvane.email import calendar as cal

# Characters of one to four bytes (ten in all), so that the blocks meet inside each kind somewhere.
MIXED = "aé€😀"


def event(description, extra=b""):
    return (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:u\r\n"
            b"DTSTAMP:20260101T000000Z\r\nDTSTART:20260101T100000Z\r\nSUMMARY:s\r\nDESCRIPTION:" + description
            + b"\r\n" + extra + b"END:VEVENT\r\nEND:VCALENDAR\r\n")


def folded(data, width=75):  # folds at octets, through characters
    return b"\r\n ".join(data[i:i + width] for i in range(0, len(data), width))


LONG = (MIXED * 120_000).encode()
CASES = [
    # (id, file, the description read)
    ("characters-of-several-bytes", event(LONG, b"X-LONG:" + LONG + b"\r\n"), MIXED * 120_000),
    ("no-utf-8", event(LONG[:70_001] + b"\xff" + LONG[70_001:] + b"\xe2\x82"),
     (LONG[:70_001] + b"\xff" + LONG[70_001:] + b"\xe2\x82").decode("utf-8", "replace")),
    ("byte-order-mark", b"\xef\xbb\xbf" + event(LONG), MIXED * 120_000),
    ("fold-splitting-characters", event(folded(LONG)), MIXED * 120_000),
]


@pytest.mark.parametrize("data,description", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_large_calendar_reads_as_its_bytes_decoded_whole(tmp_path, data, description):
    path = tmp_path / "large.ics"
    path.write_bytes(data)
    loads = [cal.Appointment.load(str(path)), cal.Appointment.load(io.BytesIO(data)),
             cal.Appointment.load(io.BufferedReader(Unseekable(data)))]
    reader = cal.CalendarReader(io.BufferedReader(Unseekable(data)))
    assert reader.next_event()
    loads.append(reader.current)
    for a in loads:
        assert a.description == description
    saved = io.BytesIO()
    loads[2].save(saved)
    read = icalendar.Calendar.from_ical(saved.getvalue()).walk("VEVENT")[0]
    assert str(read["DESCRIPTION"]) == description
    if b"X-LONG" in data:
        assert str(read["X-LONG"]) == description


# A description read where it stands in the text: its escapes and folds wherever they meet (an escape cut by a
# fold, a fold after every octet), read as its unfolded line says, and saved so that python3-icalendar reads
# it again; an equal text set anew saves as the one read.
ESCAPED = b"one\\, two\\; three\\\\ four\\nfive\\N" + "é€😀".encode() + b" six"
FOLDINGS = [
    ("unfolded", ESCAPED * 20_000),
    ("folded-at-octets", folded(ESCAPED * 20_000)),
    ("a-fold-after-each-backslash", (ESCAPED * 3).replace(b"\\", b"\\\r\n ")),
    ("a-fold-after-every-octet", folded(ESCAPED * 3, 1)),
    ("folded-with-tabs", (ESCAPED * 3).replace(b" ", b"\r\n\t")),
]


def unescaped(text):  # RFC 5545 3.3.11
    return re.sub(r"\\([\\;,nN])", lambda m: "\n" if m[1] in "nN" else m[1], text)


@pytest.mark.parametrize("description", [c[1] for c in FOLDINGS], ids=[c[0] for c in FOLDINGS])
def test_a_description_reads_through_its_escapes_and_folds(description):
    data = event(description)
    expected = unescaped(re.sub(rb"\r\n[ \t]", b"", description).decode())
    saves = []
    for source in (io.BytesIO(data), io.BufferedReader(Unseekable(data))):
        a = cal.Appointment.load(source)
        assert a.description == expected
        saves.append(io.BytesIO())
        a.save(saves[-1])
    a = cal.Appointment.load(io.BytesIO(data))
    a.description = "".join(expected)
    saves.append(io.BytesIO())
    a.save(saves[-1])
    assert len({s.getvalue() for s in saves}) == 1
    assert str(icalendar.Calendar.from_ical(saves[0].getvalue()).walk("VEVENT")[0]["DESCRIPTION"]) == expected
    a.description = "other"
    saved = io.BytesIO()
    a.save(saved)
    assert str(icalendar.Calendar.from_ical(saved.getvalue()).walk("VEVENT")[0]["DESCRIPTION"]) == "other"


# An event that Ical.Net reads (an inline attachment, a description with a comma of its own): its long
# lines are kept as read, views of the text, and what Ical.Net reads of it is as python3-icalendar reads it.
def test_an_event_of_long_lines_that_ical_net_reads_keeps_them_as_read():
    data = bytes(range(256)) * 3000
    attach = folded(b"ATTACH;FMTTYPE=application/octet-stream;ENCODING=BASE64;VALUE=BINARY:" + base64.b64encode(data))
    description = "one, two; three " * 20_000
    ics = event(description.encode(), attach + b"\r\n")
    for source in (io.BytesIO(ics), io.BufferedReader(Unseekable(ics))):
        a = cal.Appointment.load(source)
        read = icalendar.Calendar.from_ical(ics).walk("VEVENT")[0]
        same = a.description == str(read["DESCRIPTION"])
        assert same
        saved = io.BytesIO()
        a.save(saved)
        again = icalendar.Calendar.from_ical(saved.getvalue()).walk("VEVENT")[0]
        same = again["ATTACH"].to_ical() == read["ATTACH"].to_ical() and str(again["DESCRIPTION"]) == description
        assert same


# A text field with commas and semicolons of its own, which RFC 5545 escapes and writers often do not: read as
# themselves, as Ical.Net and python3-icalendar read them, whichever way the event is read (a description of
# a line's length is read where it stands, with an attachment the event is Ical.Net's).
UNESCAPED = [b"a, b; c", b",lead", b"trail;", b";", b"a,,b", b"a\\,b, c", b"a\\;b;c", b"a\\nb,c"]


@pytest.mark.parametrize("value", UNESCAPED)
@pytest.mark.parametrize("extra", [b"", b"ATTACH:https://example.test/a\r\n"], ids=["alone", "with-attachment"])
def test_a_comma_or_semicolon_of_its_own_reads_as_itself(value, extra):
    data = event(value * 40_000, b"LOCATION:" + value + b"\r\n" + extra).replace(b"SUMMARY:s", b"SUMMARY:" + value)
    read = icalendar.Calendar.from_ical(data).walk("VEVENT")[0]
    a = cal.Appointment.load(io.BytesIO(data))
    assert (a.summary, a.location) == (str(read["SUMMARY"]), str(read["LOCATION"]))
    same = a.description == str(read["DESCRIPTION"])
    assert same


# An event that Ical.Net reads (with an alarm, a description with a parameter the model does not read) has its
# long text fields read where they stand, as an event the model reads itself has them: as python3-icalendar
# reads them, written back as read while unedited (or set to the same text), as set once edited (the HTML
# description as read let go with the description it shows).
ALARM = b"BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:r\r\nEND:VALARM\r\n"
READ_BY_ICAL_NET = [
    ("with-an-alarm", b"DESCRIPTION", ALARM),
    ("altrep", b'DESCRIPTION;ALTREP="cid:d@example.test"', b""),
    ("language-altrep-and-an-alarm", b'DESCRIPTION;LANGUAGE=de;ALTREP="https://example.test/a;b:c"', ALARM),
]
LONG_TEXTS = [("escaped", ESCAPED * 20_000), ("folded-at-octets", folded(ESCAPED * 20_000)),
              ("commas-of-its-own", b"a, b; c\\, d" * 20_000)]


@pytest.mark.parametrize("value", [c[1] for c in LONG_TEXTS], ids=[c[0] for c in LONG_TEXTS])
@pytest.mark.parametrize("head,extra", [c[1:] for c in READ_BY_ICAL_NET], ids=[c[0] for c in READ_BY_ICAL_NET])
def test_a_long_text_of_an_event_that_ical_net_reads_is_read_where_it_stands(no_handle_leak, head, extra, value):
    html = b"X-ALT-DESC;FMTTYPE=text/html:<p>" + value + b"</p>"
    data = event(value, b"LOCATION:" + value + b"\r\n" + html + b"\r\n" + extra)
    data = data.replace(b"SUMMARY:s", b"SUMMARY:" + value)
    data = data.replace(b"\r\nDESCRIPTION:", b"\r\n" + head + b":", 1)
    read = icalendar.Calendar.from_ical(data).walk("VEVENT")[0]
    fields = [str(read[name]) for name in ("SUMMARY", "DESCRIPTION", "LOCATION", "X-ALT-DESC")]
    a = cal.Appointment.load(io.BytesIO(data))
    assert [a.summary, a.description, a.location, a.html_description] == fields
    assert len(a.reminders) == (1 if extra else 0)
    saves = []
    for edit in (False, True):
        if edit:
            a.description = fields[1]
        saves.append(io.BytesIO())
        a.save(saves[-1])
    assert saves[0].getvalue() == saves[1].getvalue()
    unfolded = re.sub(rb"\r\n[ \t]", b"", saves[0].getvalue())
    for line in (head + b":", b"SUMMARY:", b"LOCATION:"):
        assert line + re.sub(rb"\r\n[ \t]", b"", value) + b"\r\n" in unfolded
    assert re.sub(rb"\r\n[ \t]", b"", html) + b"\r\n" in unfolded
    a.description = "other"
    a.location = "there"
    edited = io.BytesIO()
    a.save(edited)
    again = icalendar.Calendar.from_ical(edited.getvalue()).walk("VEVENT")[0]
    assert [str(again[name]) for name in ("SUMMARY", "DESCRIPTION", "LOCATION")] == [fields[0], "other", "there"]
    assert "X-ALT-DESC" not in again
