"""A card loaded and saved again: what the model has no place for (categories, extension lines, group
labels, 4.0's own properties, parameters it does not read) is written back as read, an edit changes
only what it names, and values the model cannot hold (a date that is none, a GEO of one number) are
kept as text rather than refusing the file. python3-vobject judges: every property and parameter it
reads in the original it reads in the saved card."""
import base64
import collections
import datetime
import io
import pathlib

import pytest
import vobject
from hypothesis import HealthCheck, example, given, settings, strategies as st

import orvane.email as e

v = e.personalinfo.vcard
p = e.personalinfo
RESAVE = pathlib.Path(__file__).resolve().parent / "fixtures" / "vcards" / "resave"
FILES = sorted(f.name for f in RESAVE.glob("*.vcf"))
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(60))


def card(version, *lines, end="\r\n"):
    return end.join(["BEGIN:VCARD", "VERSION:" + version, *lines, "END:VCARD", ""]).encode()


def saved(c, options=None):
    out = io.BytesIO()
    c.save(out) if options is None else c.save(out, options)
    return out.getvalue()


def seen(data, skip=()):
    """What python3-vobject reads in each card: name, group, parameters and value of every property.
    The transfer form (ENCODING, CHARSET) is no content; type names compare in any case."""
    cards = []
    for c in vobject.readComponents(data.decode("utf-8"), allowQP=True):
        props = collections.Counter()
        for child in c.getChildren():
            if child.name in ("VERSION",) + tuple(skip):
                continue
            params = {k: tuple(sorted(x.lower() if k == "TYPE" else x for x in vals))
                      for k, vals in child.params.items() if k not in ("ENCODING", "CHARSET")}
            if child.singletonparams:
                params["TYPE"] = tuple(sorted(params.get("TYPE", ()) + tuple(x.lower() for x in child.singletonparams)))
            value = child.value
            if child.name in ("N", "ADR"):
                value = str(value.__dict__)
            elif isinstance(value, str):
                value = value.replace("\r\n", "\n")
            elif isinstance(value, list):
                value = tuple(value)
            props[(child.name, (child.group or "").lower(), tuple(sorted(params.items())), value)] += 1
        cards.append(props)
    return cards


@pytest.mark.parametrize("name", FILES)
def test_a_card_saved_again_reads_the_same_elsewhere(no_handle_leak, name):
    data = (RESAVE / name).read_bytes()
    cards = v.VCardContact.load_as_multiple(io.BytesIO(data), None)
    out = b"".join(saved(c) for c in cards)
    assert seen(out) == seen(data.replace(b"\r\r\n", b"\r\n"))
    # and the model reads the saved card as it read the original
    again = v.VCardContact.load_as_multiple(io.BytesIO(out), None)
    assert b"".join(saved(c) for c in again) == out
    del cards, again


def test_an_edit_changes_what_it_names_and_nothing_else(no_handle_leak):
    data = (RESAVE / "addressbook_30.vcf").read_bytes()
    c = v.VCardContact.load(io.BytesIO(data))
    c.identification_info.display_name = "Jonas Baumgart"
    grouped = next(t for t in c.telephone_numbers if t.telephone_number == "+1 555 010 0003")
    grouped.telephone_number = "+1 555 010 0009"
    satellite = next(t for t in c.telephone_numbers if t.telephone_number == "+1 555 010 0002")
    satellite.telephone_type = v.VCardTelephoneType.WORK
    c.emails.remove(next(m for m in c.emails if m.email_address == "jq@work.example.test"))
    added = v.VCardTelephoneNumber()
    added.telephone_number, added.telephone_type = "+1 555 010 0010", v.VCardTelephoneType.FAX
    c.telephone_numbers.append(added)
    out = saved(c)
    theirs, ours = seen(data)[0], seen(out)[0]
    assert theirs - ours == collections.Counter({
        ("FN", "", (), "Dr. Jonas Q. Baumgart Jr."): 1,
        ("TEL", "item2", (), "+1 555 010 0003"): 1,
        ("TEL", "", (("TYPE", ("cell", "voice", "x-satellite")),), "+1 555 010 0002"): 1,
        ("EMAIL", "", (("TYPE", ("internet", "work")),), "jq@work.example.test"): 1})
    assert ours - theirs == collections.Counter({
        ("FN", "", (), "Jonas Baumgart"): 1,
        # the number keeps its group, so its label still names it; a type the model cannot read stays
        ("TEL", "item2", (), "+1 555 010 0009"): 1,
        ("TEL", "", (("TYPE", ("work", "x-satellite")),), "+1 555 010 0002"): 1,
        ("TEL", "", (("TYPE", ("fax",)),), "+1 555 010 0010"): 1})
    # the edited lines stand where they stood
    lines = out.decode().split("\r\n")
    assert lines.index("FN:Jonas Baumgart") == 4
    assert lines[lines.index("item2.TEL:+1 555 010 0009") + 1] == "item2.X-ABLabel:Orchard gate"
    del c, grouped, satellite, added


def test_a_part_set_anew_replaces_its_lines(no_handle_leak):
    c = v.VCardContact.load(io.BytesIO((RESAVE / "rfc6350_40.vcf").read_bytes()))
    assert c.identification_info.birthday == datetime.datetime(2016, 8, 1)
    c.identification_info.birthday = datetime.datetime(1980, 2, 3)
    geo = v.VCardGeo()
    geo.latitude, geo.longitude = 1.5, -2.25
    c.geo = geo
    c.identification_info.photo = None
    out = saved(c).decode()
    # both twins of the birthday give way to the one date; GEO keeps its own parameter
    assert out.count("BDAY") == 1 and "\r\nBDAY;ALTID=1:19800203\r\n" in out
    assert "\r\nGEO;TYPE=work:geo:1.5,-2.25\r\n" in out and "PHOTO" not in out
    del c, geo


# Cards with one value the model cannot hold: the file reads whole, the value is written back as read.
ODD = [
    ("a month 13", "BDAY:1985-13-45", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("words without VALUE=text", "BDAY:yesterday-ish", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("a year 0000", "BDAY:0000", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("a month 13 without a year", "BDAY:--1340", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("a GEO of one number", "GEO:1.5", lambda c: c.geo, None),
    ("a GEO in words", "GEO:12.5;east", lambda c: c.geo, None),
    ("a geo URI in words", "GEO:geo:north,1", lambda c: c.geo, None),
    ("a geo URI with an escaped comma", "GEO:geo:37.386013\\,-122.082932", lambda c: c.geo, None),
    ("a revision that is no date", "REV:yesterday", lambda c: c.explanatory_info.revision, datetime.datetime(1, 1, 1)),
]


@pytest.mark.parametrize("version", ["3.0", "4.0"])
@pytest.mark.parametrize("case,line,read,expected", ODD, ids=[o[0] for o in ODD])
def test_a_value_the_model_cannot_hold_is_kept_and_the_file_reads(no_handle_leak, version, case, line, read, expected):
    good = card(version, "FN:Good")
    bad = card(version, "FN:Bad", line)
    cards = v.VCardContact.load_as_multiple(io.BytesIO(good + bad + good), None)
    assert [c.identification_info.display_name for c in cards] == ["Good", "Bad", "Good"]
    assert read(cards[1]) == expected
    assert ("\r\n" + line + "\r\n").encode() in saved(cards[1])
    assert len(vobject.readComponents(saved(cards[1]).decode()).__next__().contents) >= 2
    contact = p.Contact.load(io.BytesIO(bad + good), p.ContactLoadFormat.V_CARD)
    assert contact.display_name == "Bad"
    del cards, contact


def test_a_dated_twin_is_the_birthday_and_both_are_written_back(no_handle_leak):
    for lines in (["BDAY;ALTID=1:20160801", "BDAY;ALTID=1;VALUE=text:August 1\\, 2016"],
                  ["BDAY;ALTID=1;VALUE=text:August 1\\, 2016", "BDAY;ALTID=1:20160801"]):
        c = v.VCardContact.load(io.BytesIO(card("4.0", "FN:A", *lines)))
        assert c.identification_info.birthday == datetime.datetime(2016, 8, 1)
        assert saved(c) == card("4.0", "FN:A", *lines)
    del c


# (version read, BDAY line, options of the save, the BDAY line written)
YEARS = [
    ("3.0", "BDAY:1604-01-01", None, "BDAY:1604-01-01"),
    ("3.0", "BDAY:1604-01-01", v.VCardSaveOptions(v.VCardVersion.V21), "BDAY:16040101"),
    ("2.1", "BDAY:16040229", v.VCardSaveOptions(v.VCardVersion.V30), "BDAY:1604-02-29"),
    ("4.0", "BDAY:16040101", None, "BDAY:16040101"),
    ("3.0", "BDAY:--01-01", v.VCardSaveOptions(v.VCardVersion.V21), "BDAY:--0101"),
]


@pytest.mark.parametrize("version,line,options,written", YEARS)
def test_a_real_year_1604_is_written_with_its_year(no_handle_leak, version, line, options, written):
    c = v.VCardContact.load(io.BytesIO(card(version, "N:A;;;;", "FN:A", line)))
    assert c.identification_info.birthday.month in (1, 2)
    assert ("\r\n" + written + "\r\n").encode() in saved(c, options)
    del c


# (line ends) the photo of a card folded over three lines reads whole
ENDS = {"CRLF": ["\r\n"], "LF": ["\n"], "CR CR LF": ["\r\r\n"], "mixed": ["\r\n", "\n", "\r\r\n", "\r"]}


@pytest.mark.parametrize("ends", list(ENDS.values()), ids=list(ENDS))
def test_each_line_end_keeps_a_folded_photo_whole(no_handle_leak, ends):
    lines = ["BEGIN:VCARD", "VERSION:3.0", "FN:A", "PHOTO;ENCODING=b:AAEC", " AwQF", " BgcI", "NOTE:after", "END:VCARD"]
    data = "".join(line + ends[i % len(ends)] for i, line in enumerate(lines)).encode()
    c = v.VCardContact.load(io.BytesIO(data))
    assert bytes(c.identification_info.photo.data) == bytes(range(9))
    assert c.explanatory_info.note == "after"
    del c


def test_a_file_with_cr_cr_lf_line_ends_reads_as_elsewhere(no_handle_leak):
    data = (RESAVE / "phone_crcrlf_30.vcf").read_bytes()
    c = v.VCardContact.load(io.BytesIO(data))
    theirs = vobject.readOne(data.replace(b"\r\r\n", b"\r\n").decode())
    assert bytes(c.identification_info.photo.data) == theirs.photo.value
    assert len(theirs.photo.value) == 94
    del c


# (card, options of the save, the media type vobject must read)
PHOTOS = [
    (card("3.0", "FN:A", "PHOTO;ENCODING=b;TYPE=PNG:" + base64.b64encode(PNG).decode()), None, "PNG"),
    (card("3.0", "FN:A", "PHOTO;ENCODING=b;TYPE=PNG:" + base64.b64encode(PNG).decode()),
     v.VCardSaveOptions(v.VCardVersion.V21), "PNG"),
    # A bare type, which vobject does not read, stays as read.
    (card("2.1", "FN:A", "PHOTO;ENCODING=BASE64;PNG:" + base64.b64encode(PNG).decode(), ""), None, None),
    (card("4.0", "FN:A", "PHOTO:data:image/png;base64," + base64.b64encode(PNG).decode()), None, "image/png"),
    (card("4.0", "FN:A", "PHOTO:data:image/png;base64," + base64.b64encode(PNG).decode()),
     v.VCardSaveOptions(v.VCardVersion.V30), "PNG"),
    (card("3.0", "FN:A", "LOGO;ENCODING=b;TYPE=WEBP:" + base64.b64encode(b"RIFF....WEBP").decode()), None, "WEBP"),
]


@pytest.mark.parametrize("data,options,media", PHOTOS)
def test_a_photo_keeps_its_media_type(no_handle_leak, data, options, media):
    c = v.VCardContact.load(io.BytesIO(data))
    out = saved(c, options)
    if media is None:
        assert data.split(b"\r\n")[3] in out.split(b"\r\n")
    elif media.startswith("image/"):
        assert b"\r\nPHOTO:data:" + media.encode() + b";base64,iVBOR" in out
    else:
        got = vobject.readOne(out.decode(), allowQP=True)
        assert (getattr(got, "photo", None) or got.logo).params["TYPE"] == [media]
    del c


def test_a_new_photo_is_typed_by_its_bytes(no_handle_leak):
    c = v.VCardContact()
    photo = v.VCardPhoto()
    photo.data = PNG
    c.identification_info.photo = photo
    assert b"PHOTO;ENCODING=b;TYPE=PNG:" in saved(c)
    photo.photo_type = v.VCardPhotoType.JPEG
    assert b"PHOTO;ENCODING=b;TYPE=JPEG:" in saved(c)
    del c, photo


# A reference line of each version: the parameters it names its location with, and those a media type adds.
REFERENCES = {"2.1": ("VALUE=URL", "TYPE={t}"), "3.0": ("VALUE=uri", "TYPE={t}"), "4.0": ("", "MEDIATYPE={m}")}
MEDIA = [("PHOTO", "https://example.com/me.png", "PNG", "image/png"), ("LOGO", "https://example.com/l.svg", "SVG", "image/svg"),
         ("SOUND", "https://example.com/s.ogg", "OGG", "audio/ogg")]


def reference(version, name, uri, typed):
    where, media = REFERENCES[version]
    params = [x for x in (where, media.format(t=typed[0], m=typed[1]) if typed else "") if x]
    return ";".join([name, *params]) + ":" + uri


@pytest.mark.parametrize("typed", [False, True], ids=["untyped", "typed"])
@pytest.mark.parametrize("into", [None, "2.1", "3.0"], ids=["as-read", "to-2.1", "to-3.0"])
@pytest.mark.parametrize("version", ["2.1", "3.0", "4.0"])
def test_a_reference_keeps_its_media_type_or_none(no_handle_leak, version, into, typed):
    data = card(version, "FN:A", "N:A;;;;", *(reference(version, n, uri, (t, m) if typed else None) for n, uri, t, m in MEDIA))
    c = v.VCardContact.load(io.BytesIO(data))
    options = into and v.VCardSaveOptions(getattr(v.VCardVersion, "V" + into.replace(".", "")))
    got = vobject.readOne(saved(c, options).decode())
    for name, uri, t, m in MEDIA:
        line = getattr(got, name.lower())
        assert line.value == uri
        media = {k: [x.lower() for x in vals] for k, vals in line.params.items() if k in ("TYPE", "MEDIATYPE")}
        # A type read is kept (4.0 names it as a media type), and none is made up for one read without.
        expected = {} if not typed else {"MEDIATYPE": [m]} if (into or version) == "4.0" else {"TYPE": [t.lower()]}
        assert media == expected, name
    del c


# (card, options) GEO keeps every digit it was given, in every version it is written in
GEOS = [
    (card("3.0", "FN:A", "GEO:37.386013;-122.082932"), None),
    (card("3.0", "FN:A", "GEO:37.386013;-122.082932"), v.VCardSaveOptions(v.VCardVersion.V21)),
    (card("4.0", "FN:A", "GEO:geo:37.386013,-122.082932"), None),
    (card("4.0", "FN:A", "GEO:geo:37.386013,-122.082932"), v.VCardSaveOptions(v.VCardVersion.V30)),
]


@pytest.mark.parametrize("data,options", GEOS)
def test_geo_keeps_every_digit(no_handle_leak, data, options):
    c = v.VCardContact.load(io.BytesIO(data))
    out = saved(c, options).decode()
    assert "37.386013" in out and "-122.082932" in out
    # a position set anew is written as the number it holds
    c.geo.longitude = -122.5
    out = saved(c, options).decode()
    assert "37.386013" in out and "-122.5" in out and "-122.08" not in out
    del c


def test_a_tel_uri_is_written_as_one(no_handle_leak):
    line = "TEL;VALUE=uri;TYPE=voice:tel:+1-555-555-5555;ext=102"
    c = v.VCardContact.load(io.BytesIO(card("4.0", "FN:A", line)))
    assert [t.telephone_number for t in c.telephone_numbers] == ["+1-555-555-5555;ext=102"]
    assert ("\r\n" + line + "\r\n").encode() in saved(c)
    c.telephone_numbers[0].telephone_number = "+1-555-555-0000;ext=7"
    out = saved(c).decode()
    assert "\r\nTEL;TYPE=voice;VALUE=uri:tel:+1-555-555-0000;ext=7\r\n" in out
    assert vobject.readOne(out).tel.value == "tel:+1-555-555-0000;ext=7"
    del c


def test_a_21_nickname_is_written_back(no_handle_leak):
    data = (RESAVE / "desktop_21.vcf").read_bytes()
    c = v.VCardContact.load(io.BytesIO(data))
    assert b"\r\nNICKNAME:Mike\r\n" in saved(c)
    c.identification_info.nickname = "Mikey"
    assert b"\r\nNICKNAME:Mikey\r\n" in saved(c)
    assert b"\r\nX-NICKNAME:Mikey\r\n" in saved(c, v.VCardSaveOptions(v.VCardVersion.V21, True))
    del c


UNKNOWN_NAMES = st.sampled_from(["X-FOO", "X-ABLabel", "CATEGORIES", "X-SOCIALPROFILE", "GENDER", "X-A-B"])
PARAMS = st.lists(st.tuples(st.sampled_from(["TYPE", "X-SERVICE", "LANGUAGE"]),
                            st.text(st.characters(min_codepoint=0x20, max_codepoint=0x2fff,
                                                  blacklist_characters='"\\;:,^'), min_size=1, max_size=8)),
                  max_size=3)
VALUES = st.text(st.characters(min_codepoint=0x20, max_codepoint=0x10ffff, blacklist_categories=("Cs",),
                               blacklist_characters="\\"), max_size=40)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(version=st.sampled_from(["3.0", "4.0"]), name=UNKNOWN_NAMES, params=PARAMS, value=VALUES,
       group=st.sampled_from([None, "item1"]))
@example(version="3.0", name="X-FOO", params=[("TYPE", "a b")], value="x" * 120 + "ü", group="item1")
@example(version="3.0", name="X-FOO", params=[], value="x" * 66 + "ü\u00a0", group=None)
def test_an_unknown_line_round_trips(no_handle_leak, version, name, params, value, group):
    escaped = value.replace(",", "\\,").replace(";", "\\;")
    header = (group + "." if group else "") + name + "".join(
        ";" + k + "=" + (f'"{x}"' if x != x.strip() or " " in x else x) for k, x in params)
    data = card(version, "N:A;;;;", "FN:A", header + ":" + escaped)
    c = v.VCardContact.load(io.BytesIO(data))
    assert seen(saved(c)) == seen(data)
    del c
