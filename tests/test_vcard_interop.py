"""Cards as other programs write them, read here and written back: python3-vobject reads the card
written here as it reads the original (2.1 8-bit values in their CHARSET, 3.0, 4.0 dates of
reduced accuracy, a revision that is no date, organizations with units and escaped semicolons,
UTF-16 files), and the model holds what the card says."""
import datetime
import io
import re

import pytest
import vobject

from orvane.email import personalinfo

v = personalinfo.vcard


def card(version, *lines):
    return "\r\n".join(["BEGIN:VCARD", "VERSION:" + version, *lines, "END:VCARD", ""])


def street_city(c):
    return [(a.street, a.locality) for a in c.delivery_addresses]


# (case, the card's bytes, the encoding a reader decodes them with, what the model reads, expected,
#  properties dropped on the way)
CARDS = [
    ("2.1 8-bit Latin-1 with CHARSET",
     card("2.1", "N:X", "ADR;HOME;CHARSET=ISO-8859-1:;;Stra\xdfe 2;K\xf6ln;;;",
          "NOTE;CHARSET=ISO-8859-1:\xc0 bient\xf4t").encode("latin-1"), "latin-1",
     lambda c: (street_city(c), c.explanatory_info.note), ([("Straße 2", "Köln")], "À bientôt"), ()),
    ("2.1 8-bit windows-1252 and quoted-printable ISO-8859-2",
     card("2.1", "N;CHARSET=WINDOWS-1252:M\xfcller;J\x9arg", "FN;CHARSET=WINDOWS-1252:\x80 J\x9arg M\xfcller",
          "TITLE;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:=A3=F3d=BF").encode("latin-1"), "cp1252",
     lambda c: (c.identification_info.full_name.family_name, c.identification_info.display_name, c.organization.title),
     ("Müller", "€ Jšrg Müller", "Łódż"), ()),
    ("2.1 names with backslashes and semicolons",
     card("2.1", "N:Back\\\\;sl\\ash\\\\\\;x;;;", "ORG:Smith\\; Jones;Unit\\\\").encode(), "utf-8",
     lambda c: ([c.identification_info.full_name.family_name, c.identification_info.full_name.given_name],
                c.organization.organization),
     (["Back\\", "sl\\ash\\;x"], "Smith; Jones;Unit\\\\"), ()),
    ("3.0 escapes, folding, units",
     card("3.0", "N:Lindqvist;Åsa;;;", "FN:Åsa Lindqvist", "ORG:Nordljus\\, AB;Konstruktion;Ritkontoret",
          "NOTE:Comma\\, semicolon\\; backslash\\\\ and a\\nbreak\\, folded over two physical lines becau",
          " se it is long", "BDAY:1988-12-24", "REV:2024-11-05T08:30:00Z").encode(), "utf-8",
     lambda c: (c.organization.organization, c.identification_info.birthday, c.explanatory_info.revision),
     ("Nordljus, AB;Konstruktion;Ritkontoret", datetime.datetime(1988, 12, 24), datetime.datetime(2024, 11, 5, 8, 30, tzinfo=datetime.timezone.utc)),
     ()),
    ("3.0 organization whose name holds a semicolon",
     card("3.0", "N:X;;;;", "FN:X", "ORG:Smith\\; Jones\\, Partners;R&D").encode(), "utf-8",
     lambda c: c.organization.organization, "Smith; Jones, Partners;R&D", ()),
    ("3.0 revision that is no date",
     card("3.0", "N:X;;;;", "FN:X", "REV:0", "BDAY:--04-15").encode(), "utf-8",
     lambda c: (c.explanatory_info.revision, c.identification_info.birthday),
     (datetime.datetime(1, 1, 1), datetime.datetime(1604, 4, 15)), ()),
    ("4.0 birthday without a year",
     card("4.0", "FN:Ann", "BDAY:--0415").encode(), "utf-8",
     lambda c: c.identification_info.birthday, datetime.datetime(1604, 4, 15), ()),
    ("4.0 birthday of a leap day without a year, revision 0",
     card("4.0", "FN:Ann", "N:;Ann;;;", "BDAY:--0229", "REV:0").encode(), "utf-8",
     lambda c: (c.identification_info.birthday, c.explanatory_info.revision),
     (datetime.datetime(1604, 2, 29), datetime.datetime(1, 1, 1)), ()),
    ("4.0 birthday of a year and month",
     card("4.0", "FN:Ann", "BDAY:1985-04").encode(), "utf-8",
     lambda c: c.identification_info.birthday, datetime.datetime(1985, 4, 1), ()),
    ("4.0 birthday of a day only, with a time",
     card("4.0", "FN:Ann", "BDAY:---15T0930").encode(), "utf-8",
     lambda c: c.identification_info.birthday, datetime.datetime(1604, 1, 15, 9, 30), ()),
    ("4.0 birthday in words",
     card("4.0", "FN:Ann", "BDAY;VALUE=text:circa 1800\\, in spring").encode(), "utf-8",
     lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1), ()),
    ("UTF-16 with a byte-order mark",
     card("3.0", "N:Watanabe;Kenji;;;", "FN:渡辺 健二 😀", "ORG:株式会社;開発").encode("utf-16"), "utf-16",
     lambda c: (c.identification_info.display_name, c.organization.organization), ("渡辺 健二 😀", "株式会社;開発"), ()),
    ("UTF-16 big-endian without a mark",
     card("4.0", "FN:Zoë", "BDAY:--1231", "NOTE:two\\nlines").encode("utf-16-be"), "utf-16-be",
     lambda c: (c.identification_info.display_name, c.explanatory_info.note), ("Zoë", "two\nlines"), ()),
]


def seen(text):
    """What python3-vobject reads: each property's values, in order, by name."""
    c = vobject.readOne(text, allowQP=True)
    got = {}
    for child in c.getChildren():
        if child.name in ("VERSION", "PRODID"):
            continue
        value = child.value
        if child.name in ("N", "ADR"):
            value = tuple(str(getattr(value, f)) for f in (
                ("family", "given", "additional", "prefix", "suffix") if child.name == "N"
                else ("box", "extended", "street", "city", "region", "code", "country")))
        elif isinstance(value, str):
            value = value.replace("\r\n", "\n")
        got.setdefault(child.name, []).append(value)
    return got


def decoded(data):
    """The text of a saved card for vobject, which reads text: a line written back as read in its
    own CHARSET (8-bit) is decoded in it, the others as UTF-8; a line is unfolded first, since a
    fold may split a character."""
    lines = []
    for raw in data.split(b"\r\n"):
        if raw[:1] in (b" ", b"\t") and lines:
            lines[-1] += raw[1:]
        else:
            lines.append(raw)
    text = []
    for line in lines:
        head = line.split(b":", 1)[0].upper()
        named = re.search(rb";CHARSET=([^;:]+)", head)
        text.append(line.decode(named.group(1).decode() if named and b"QUOTED-PRINTABLE" not in head else "utf-8"))
    return "\r\n".join(text)


def written(c, version):
    out = io.BytesIO()
    if version == "4.0":
        c.save(out)
    else:
        c.save(out, v.VCardSaveOptions(v.VCardVersion.V21 if version == "2.1" else v.VCardVersion.V30))
    return out.getvalue()


@pytest.mark.parametrize("case,data,encoding,read,expected,dropped", CARDS, ids=[r[0] for r in CARDS])
def test_a_card_written_back_reads_the_same_elsewhere(no_handle_leak, case, data, encoding, read, expected, dropped):
    c = v.VCardContact.load(io.BytesIO(data))
    assert read(c) == expected
    version = c.explanatory_info.version
    out = written(c, version)
    assert read(v.VCardContact.load(io.BytesIO(out))) == expected
    theirs, ours = seen(data.decode(encoding)), seen(decoded(out))
    for name in dropped:
        assert name in theirs and name not in ours
    assert {k: ours.get(k) for k in theirs if k not in dropped} == {k: x for k, x in theirs.items() if k not in dropped}
    del c


@pytest.mark.parametrize("version,bday", [("2.1", "--0415"), ("3.0", "--04-15"), ("4.0", "--0415")])
def test_a_birthday_without_a_year_is_written_without_one_in_each_version(no_handle_leak, version, bday):
    read = v.VCardContact.load(io.BytesIO(card(version, "N:A;;;;", "FN:A", "BDAY:--04-15").encode()))
    made = v.VCardContact.load(io.BytesIO(card(version, "FN:B").encode()))
    made.identification_info.birthday = datetime.datetime(1604, 4, 15)
    # the card read keeps its line as read in its version; the birthday made is in the version's own form
    for c, form in ((read, "--04-15"), (made, bday)):
        assert ("\r\nBDAY:" + form + "\r\n").encode() in written(c, version)
        # given a year, the birthday is written with it
        c.identification_info.birthday = datetime.datetime(1990, 4, 15)
        assert b"\r\nBDAY:1990" in written(c, version)
    del read, made, c
