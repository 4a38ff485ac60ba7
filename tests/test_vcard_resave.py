"""A card loaded and saved again: what the model has no place for (categories, extension lines, group
labels, 4.0's own properties, parameters it does not read) is written back as read, an edit changes
only what it names, and values the model cannot hold (a date that is none, a GEO of one number) are
kept as text rather than refusing the file. python3-vobject judges: every property and parameter it
reads in the original it reads in the saved card."""
import base64
import binascii
import collections
import datetime
import io
import pathlib
import re
import tomllib

import pytest
import vobject
from hypothesis import HealthCheck, example, given, settings, strategies as st

import orvane.email as e
from test_vcard_interop import decoded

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
    ("words with a comma", "BDAY:sometime in May\\, maybe", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("the 31st of February", "BDAY:19990231", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("a year 0000", "BDAY:0000", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("a month 13 without a year", "BDAY:--1340", lambda c: c.identification_info.birthday, datetime.datetime(1, 1, 1)),
    ("a GEO of one number", "GEO:1.5", lambda c: c.geo, None),
    ("a GEO in words", "GEO:12.5;east", lambda c: c.geo, None),
    ("a geo URI in words", "GEO:geo:north,1", lambda c: c.geo, None),
    ("a geo URI with an escaped comma", "GEO:geo:37.386013\\,-122.082932", lambda c: c.geo, None),
    ("a revision that is no date", "REV:yesterday", lambda c: c.explanatory_info.revision, datetime.datetime(1, 1, 1)),
]


@pytest.mark.parametrize("version", ["2.1", "3.0", "4.0"])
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


# ---- each line as read ----------------------------------------------------------------------------

JPEG = base64.b64encode(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01" + bytes(range(90))).decode()


def folded(text, width, blank=" "):
    """A physical form of a long value: broken every `width` characters, each new line indented."""
    return ("\r\n" + blank).join(text[i:i + width] for i in range(0, len(text), width))


# (version, what the row holds, the line as read (its physical lines, without their last line end))
LINES = [
    ("2.1", "quoted-printable with a soft break",
     b"ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;Be=\r\nrlin;;10115;Deutschland"),
    ("2.1", "quoted-printable with plain blanks",
     b"ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;Berlin;;10115;Deutschland"),
    ("2.1", "quoted-printable without a charset", b"NOTE;ENCODING=QUOTED-PRINTABLE:eins=0D=0Azwei"),
    ("2.1", "a bare quoted-printable", b"NOTE;QUOTED-PRINTABLE:drei=0D=0A=\r\nvier"),
    ("2.1", "a soft break before indented text", b"TITLE;ENCODING=QUOTED-PRINTABLE:Leiter =\r\n   der Abteilung"),
    ("2.1", "charset and encoding in the other order", b"ORG;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=BCller AG"),
    ("2.1", "8-bit ISO-8859-1", b"N;CHARSET=ISO-8859-1:Gr\xfcn;Anna"),
    ("2.1", "8-bit windows-1252", b"TITLE;CHARSET=WINDOWS-1252:\x80 Chef"),
    ("2.1", "8BIT named, with its charset", "FN;CHARSET=UTF-8;ENCODING=8BIT:B Ä".encode()),
    ("2.1", "8-bit UTF-8 without a charset", "NOTE:Grüße".encode()),
    ("2.1", "bare types", b"TEL;HOME;VOICE:+49 30 1234"),
    ("2.1", "a named type", b"TEL;TYPE=WORK:+49 30 5678"),
    ("2.1", "a named type on an X- line", b"X-CUSTOM;TYPE=a:keep me"),
    ("2.1", "a group", b"item1.TEL;CELL:+49 170 1"),
    ("2.1", "lower-case names", b"tel;home;pref:+49 30 9"),
    ("2.1", "a folded text", b"NOTE:a note\r\n  folded with two blanks"),
    ("2.1", "a folded photo, its type first", b"PHOTO;TYPE=JPEG;ENCODING=BASE64:\r\n " + folded(JPEG, 40).encode() + b"\r\n"),
    ("2.1", "a photo whose lines are not indented", b"PHOTO;ENCODING=BASE64;JPEG:" + folded(JPEG, 60, "").encode() + b"\r\n"),
    ("2.1", "a photo without the blank line after it", b"PHOTO;ENCODING=BASE64;TYPE=JPEG:" + folded(JPEG, 60).encode()),
    ("2.1", "a key without the blank line after it", b"KEY;ENCODING=BASE64;X509:" + folded(JPEG, 60, "").encode()),
    ("2.1", "a key with the blank line after it", b"KEY;X509;ENCODING=BASE64:" + folded(JPEG, 60).encode() + b"\r\n"),
    ("2.1", "an agent's card on the lines after it",
     b"AGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:Gr\xfcn;Bob\r\nTEL;WORK;VOICE:+49 1\r\nEND:VCARD"),
    ("3.0", "a charset", "N;CHARSET=utf-8:Ö;B;;;".encode()),
    ("3.0", "types in one parameter", b"TEL;TYPE=work,voice:+1 555 0100"),
    ("3.0", "types in two parameters", b"TEL;TYPE=WORK;TYPE=VOICE:+1 555 0101"),
    ("3.0", "a group and a lower-case type", b"item2.EMAIL;type=INTERNET:a@example.test"),
    ("3.0", "a label in quotes", b'ADR;TYPE=home;LABEL="Haupt 1\\nBerlin":;;Haupt 1;Berlin;;;'),
    ("3.0", "escapes", b"NOTE:one\\ntwo\\, with a comma\\; and more"),
    ("3.0", "a fold in the name", b"TE\r\n L;TYPE=cell:+1 555 0102"),
    ("3.0", "a folded photo", b"PHOTO;TYPE=JPEG;ENCODING=b:" + folded(JPEG, 50).encode()),
    ("3.0", "a bare photo encoding", b"LOGO;ENCODING=B;TYPE=JPEG:" + folded(JPEG, 70, "\t").encode()),
    ("4.0", "a tel URI with quoted types", b'TEL;VALUE=uri;TYPE="voice,cell";PREF=1:tel:+1-555-555-5555'),
    ("4.0", "PID and a type", b"EMAIL;PID=1.1;TYPE=work:a@example.test"),
    ("4.0", "ALTID and LANGUAGE", "TITLE;ALTID=1;LANGUAGE=de:Leiterin Einkauf".encode()),
    ("4.0", "a folded data URI", b"PHOTO;MEDIATYPE=image/jpeg:" + folded("data:image/jpeg;base64," + JPEG, 64).encode()),
    ("4.0", "a client PID map", b"CLIENTPIDMAP:1;urn:uuid:3df403f4-5924-4bb7-b077-3c711d9eb34b"),
    ("4.0", "a grouped URL", b"item3.URL;TYPE=home:https://example.test/a"),
]
# A fold at every byte of each multi-byte character of a value, in each version.
MULTI = "Zoë 渡辺 😀!".encode()
LINES += [(version, "a fold after byte %d" % cut, b"NOTE:" + MULTI[:cut] + b"\r\n " + MULTI[cut:])
          for version in ("2.1", "3.0", "4.0") for cut in range(1, len(MULTI))
          if (MULTI[cut] & 0xC0) == 0x80 or MULTI[cut - 1] >= 0x80]


def around(version, line):
    """A whole card holding the line, with the N and FN each version asks for unless the line is one."""
    name = line.split(b":")[0].split(b";")[0].split(b".")[-1].upper()
    lines = [b"BEGIN:VCARD", b"VERSION:" + version.encode()]
    lines += [x for x in (b"N:Base;Anna;;;", b"FN:Anna Base") if not x.startswith(name + b":")]
    return b"\r\n".join(lines + [line, b"END:VCARD", b""])


def read_elsewhere(data):
    """What vobject reads in a card (None: it cannot read it, as it reads no quoted-printable soft
    break, takes ENCODING=8BIT for base64 and reads no 2.1 agent)."""
    try:
        return seen(decoded(data).encode())
    except (vobject.base.ParseError, binascii.Error, AttributeError):
        return None


@pytest.mark.parametrize("version,case,line", LINES, ids=["%s %s" % (r[0], r[1]) for r in LINES])
def test_a_line_is_written_as_read_unless_it_is_edited(no_handle_leak, version, case, line):
    data = around(version, line)
    c = v.VCardContact.load(io.BytesIO(data))
    assert saved(c) == data
    # an edit of another line leaves it so; vobject reads the edit and the rest as before
    renamed = b"FN:Anna Base" not in data
    if renamed:
        c.identification_info.full_name.family_name = "Neu-Müller"
    else:
        c.identification_info.display_name = "Anna Neu Müller"
    out = saved(c)
    assert line + b"\r\n" in out
    theirs, ours = read_elsewhere(data), read_elsewhere(out)
    if theirs is not None:
        edited = "N" if renamed else "FN"
        assert {k for k in theirs[0] if k[0] != edited} == {k for k in ours[0] if k[0] != edited}
        got = vobject.readOne(decoded(out), allowQP=True)
        if renamed:
            assert got.n.value.family == "Neu-Müller"
        else:
            assert got.fn.value == "Anna Neu Müller"
    del c


def face(c):
    """What the model reads of a card's note and photo."""
    photo = c.identification_info.photo
    return c.explanatory_info.note, photo and (bytes(photo.data), photo.photo_type)


def kept_as_text(line):
    """Whether a MAPI contact, which keeps the card as text without its photo's bytes, gives the
    line back as read: not a medium, nor a line whose bytes are no text in its charset (a fold
    within a character)."""
    name = line.split(b":")[0].split(b";")[0].upper()
    charset = re.search(rb";CHARSET=([^;:]+)", line.split(b":")[0].upper())
    try:
        line.decode(charset.group(1).decode() if charset else "utf-8")
    except UnicodeDecodeError:
        return False
    return name not in (b"PHOTO", b"LOGO")


@pytest.mark.parametrize("version,case,line", LINES, ids=["%s %s" % (r[0], r[1]) for r in LINES])
def test_a_line_is_written_as_read_through_a_contact_and_a_mapi_contact(no_handle_leak, version, case, line):
    data = around(version, line)
    contact = p.Contact.load(io.BytesIO(data), p.ContactLoadFormat.V_CARD)
    mapi = e.mapi.MapiContact.from_v_card(io.BytesIO(data))
    for made in (contact, mapi):
        out = io.BytesIO()
        made.save(out, e.mapi.ContactSaveFormat.V_CARD)
        if made is contact or kept_as_text(line):
            assert line + b"\r\n" in out.getvalue(), type(made).__name__
        else:
            # written anew: the same value, as read here and by vobject
            again, first = (v.VCardContact.load(io.BytesIO(x)) for x in (out.getvalue(), data))
            assert face(again) == face(first)
            theirs = read_elsewhere(data)
            if theirs is not None:
                ours = read_elsewhere(out.getvalue())
                assert [{k[0]: k[3] for k in c} for c in ours] == [{k[0]: k[3] for k in c} for c in theirs]
            del again, first
    del contact, mapi, made


# Lines of each parameter form whose parts are edited: each is written anew where it stood, and
# vobject reads the new value (vobject cuts 2.1 texts at commas, reads 2.1 backslashes its own way
# and keeps "tel:", so 2.1 values hold neither and 4.0 numbers are compared without it).
EDITED = {
    "2.1": [b"ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;Be=\r\nrlin;;10115;Deutschland",
            b"NOTE;ENCODING=QUOTED-PRINTABLE:eins=0D=0Azwei", b"TITLE;CHARSET=ISO-8859-1:Gr\xfcn", b"item1.TEL;HOME;VOICE:+49 30 1"],
    "3.0": [b"ADR;TYPE=home;X-A=b:;;Haupt 1;Berlin;;;", b"NOTE;CHARSET=utf-8:x", b"TITLE:t\r\n  folded", b"item1.TEL;TYPE=home:+1 555"],
    "4.0": [b"ADR;TYPE=home;LANGUAGE=de:;;Haupt 1;Berlin;;;", b"NOTE;PID=1.1:x", b"TITLE;ALTID=1:t", b"item1.TEL;VALUE=uri:tel:+1-555"],
}
TEXTS = st.text(st.characters(min_codepoint=0x20, max_codepoint=0x10ffff, blacklist_categories=("Cs", "Cc"))
                | st.sampled_from(list(";,\\\n=: \t")), max_size=90)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(version=st.sampled_from(sorted(EDITED)), value=TEXTS, number=st.from_regex(r"\+[0-9]{1,3}[0-9 ()-]{0,12}", fullmatch=True))
@example(version="2.1", value="Grüße aus Köln " * 8, number="+49")
@example(version="4.0", value="x\ny", number="+1 (555)")
@example(version="2.1", value="=3D and = \\;", number="+1")
def test_an_edited_line_is_written_anew_and_read_elsewhere(no_handle_leak, version, value, number):
    if version == "2.1":
        value = value.replace(",", "").replace("\\", "")
    value = value.strip(" \t")  # vobject drops the blanks that end a value
    data = b"\r\n".join([b"BEGIN:VCARD", b"VERSION:" + version.encode(), b"N:A;B;;;", b"FN:A B", b"X-KEEP;TYPE=a:kept",
                         *EDITED[version], b"END:VCARD", b""])
    c = v.VCardContact.load(io.BytesIO(data))
    c.explanatory_info.note = c.organization.title = c.delivery_addresses[0].street = value
    c.telephone_numbers[0].telephone_number = number
    out = saved(c)
    assert out.startswith(b"BEGIN:VCARD\r\nVERSION:" + version.encode() + b"\r\nN:A;B;;;\r\nFN:A B\r\nX-KEEP;TYPE=a:kept\r\n")
    got = vobject.readOne(decoded(out), allowQP=True)
    plain = value.replace("\r\n", "\n")
    assert (got.note.value.replace("\r\n", "\n"), got.title.value.replace("\r\n", "\n"),
            got.adr.value.street.replace("\r\n", "\n")) == (plain, plain, plain)
    assert got.tel.value.replace("tel:", "") == number
    assert got.tel.group == "item1"
    del c


# A 2.1 base64 value whose lines are not indented goes on to its blank line, or to the first line
# that is no base64 (whatever ends the lines).
@pytest.mark.parametrize("after", [b"\r\n\r\nTEL:1\r\n", b"\r\nTEL:1\r\n", b"\r\nitem1.TEL:1\r\n", b"\r\n"])
@pytest.mark.parametrize("end", [b"\r\n", b"\n", b"\r"])
@pytest.mark.parametrize("name", ["PHOTO", "LOGO", "SOUND", "KEY"])
def test_an_unindented_base64_value_is_read_whole(no_handle_leak, after, end, name):
    data = (b"BEGIN:VCARD\r\nVERSION:2.1\r\nN:A;B\r\n" + name.encode() + b";ENCODING=BASE64;TYPE=JPEG:"
            + folded(JPEG, 60, "").encode() + after + b"END:VCARD\r\n").replace(b"\r\n", end)
    c = v.VCardContact.load(io.BytesIO(data))
    held = {"PHOTO": lambda: c.identification_info.photo.data, "LOGO": lambda: c.organization.logo.data,
            "SOUND": lambda: c.explanatory_info.sound.data, "KEY": lambda: base64.b64decode(c.security.key)}[name]()
    assert bytes(held) == base64.b64decode(JPEG)
    assert [t.telephone_number for t in c.telephone_numbers] == (["1"] if b"TEL" in after else [])
    del c


def test_a_value_that_cannot_hold_a_line_break_is_refused_or_written_as_text(no_handle_leak):
    c = v.VCardContact.load(io.BytesIO(card("4.0", "FN:A", "TEL;VALUE=uri:tel:+1-555")))
    c.telephone_numbers[0].telephone_number = "+1\n555"
    assert vobject.readOne(saved(c).decode()).tel.value == "+1\n555"
    photo = v.VCardPhoto()
    photo.uri, photo.value_location = "https://example.test/a\r\nX-EVIL:1", v.VCardValueLocation.URI
    c.identification_info.photo = photo
    with pytest.raises(RuntimeError, match="PHOTO value cannot hold a line break"):
        saved(c)
    del c, photo


# Any line, of any parameters, folded at any bytes (within characters too), is written back as
# read, also when another line is edited.
FORMS = st.sampled_from([b"TYPE=home", b"HOME", b"type=WORK,voice", b"CHARSET=UTF-8", b"X-P=\"a;b:c\"",
                         b"LANGUAGE=de", b"PREF", b"ENCODING=8BIT", b"X-EMPTY="])


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(version=st.sampled_from(["2.1", "3.0", "4.0"]),
       name=st.sampled_from([b"NOTE", b"X-FOO", b"TITLE", b"item1.NOTE", b"ADR", b"TEL", b"EMAIL", b"ORG", b"URL"]),
       forms=st.lists(FORMS, max_size=4), value=st.text(st.characters(blacklist_categories=("Cs", "Cc")), max_size=60),
       cuts=st.lists(st.integers(min_value=1, max_value=200), max_size=4), blank=st.sampled_from([b" ", b"\t"]))
@example(version="2.1", name=b"NOTE", forms=[b"HOME"], value="渡辺", cuts=[7, 8], blank=b" ")
def test_any_folded_line_is_written_back_as_read(no_handle_leak, version, name, forms, value, cuts, blank):
    line = b";".join([name, *forms]) + b":" + value.encode()
    for cut in sorted({c for c in cuts if c < len(line)}, reverse=True):
        line = line[:cut] + b"\r\n" + blank + line[cut:]
    data = around(version, line)
    c = v.VCardContact.load(io.BytesIO(data))
    assert saved(c) == data
    c.identification_info.display_name = "Another Name"
    assert b"\r\n" + line + b"\r\n" in saved(c)
    del c


# Each text a caller can set on a card's parts, from the binding description: where the test finds
# it (a part of the card, or a new entry or medium it adds) and the lines it writes. A member the
# table does not place fails the test, so a new one joins it.
BINDING = tomllib.loads((pathlib.Path(__file__).resolve().parent.parent / "bindings" / "personalinfo.vcard.toml").read_text())
ENTRIES = {"VCardDeliveryAddress": ("delivery_addresses", {"ADR"}), "VCardLabel": ("labels", {"LABEL"}),
           "VCardTelephoneNumber": ("telephone_numbers", {"TEL"}), "VCardEmail": ("emails", {"EMAIL"}),
           "VCardUrl": ("urls", {"URL"})}
PARTS = {"VCardContact": (lambda c: c, {"Mailer": {"MAILER"}, "TimeZone": {"TZ"}}),
         "VCardIdentificationInfo": (lambda c: c.identification_info, {"DisplayName": {"FN"}, "Nickname": {"NICKNAME"}}),
         "VCardFullName": (lambda c: c.identification_info.full_name, {"*": {"N"}}),
         "VCardOrganization": (lambda c: c.organization, {"Title": {"TITLE"}, "Role": {"ROLE"}, "Organization": {"ORG"}}),
         "VCardExplanatoryInfo": (lambda c: c.explanatory_info, {"Note": {"NOTE"}, "ProdId": {"PRODID"},
                                                                 "SortString": {"SORT-STRING"}, "Uid": {"UID"}, "FbUrl": {"FBURL"}}),
         "VCardSecurity": (lambda c: c.security, {"*": {"KEY", "CLASS"}})}
MEDIUMS = {"VCardPhoto": ("identification_info", "photo", {"PHOTO"}), "VCardSound": ("explanatory_info", "sound", {"SOUND"}),
         "VCardAgent": ("organization", "agent", {"AGENT"})}


def snake(name):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


MADE = {t["dotnet"].rsplit(".", 1)[1] for t in BINDING["type"] if t.get("constructors")}
SETTABLE = [(t["dotnet"].rsplit(".", 1)[1], p["net"]) for t in BINDING["type"]
            for p in t.get("property", []) if p.get("type") == "str" and p.get("access") == "rw"]


def edit(c, kind, member, value):
    """Sets the member on the card, adding the entry or medium it belongs to; the lines it writes."""
    if kind in ENTRIES:
        collection, names = ENTRIES[kind]
        entries = getattr(c.explanatory_info if collection == "urls" else c, collection)
        if kind in MADE:
            entry = getattr(v, kind)()
            setattr(entry, snake(member), value)
            entries.append(entry)
            return set()
        # an entry a caller cannot make (a label) is edited where the card has one; it rides on its address
        if len(entries):
            setattr(entries[0], snake(member), value)
        return names | {"ADR"}
    if kind in MEDIUMS:
        holder, attribute, names = MEDIUMS[kind]
        medium = getattr(v, kind)()
        medium.uri, medium.value_location = value, v.VCardValueLocation.URI
        setattr(getattr(c, holder), attribute, medium)
        return names
    part, members = PARTS[kind]
    if kind == "VCardSecurity" and c.security is None:
        c.security = v.VCardSecurity()
    setattr(part(c), snake(member), value)
    return members.get(member) or members["*"]


@pytest.mark.parametrize("kind,member", SETTABLE, ids=["%s.%s" % s for s in SETTABLE])
def test_an_edit_of_any_other_part_leaves_each_line_as_read(no_handle_leak, kind, member):
    assert kind in ENTRIES or kind in MEDIUMS or (kind in PARTS and (member in PARTS[kind][1] or "*" in PARTS[kind][1])), \
        "place %s.%s in the table: which part holds it, which lines it writes" % (kind, member)
    for version, case, line in LINES:
        data = around(version, line)
        c = v.VCardContact.load(io.BytesIO(data))
        names = edit(c, kind, member, "https://example.test/edited")
        name = line.split(b":")[0].split(b";")[0].split(b".")[-1].replace(b"\r\n ", b"").decode().upper()
        if name not in names:
            assert line + b"\r\n" in saved(c), case
        del c


# The reduced and truncated forms of a date (ISO 8601 as RFC 2426 and RFC 6350 take it), basic and extended, with a
# time and without: each is written back as read by an unchanged save in its version, and after an edit elsewhere,
# through a contact, a MAPI contact, its MSG file and a storage.
REDUCED = ["--0415", "--04-15", "---15", "--04", "1985", "1985-04", "19850415", "1985-04-15", "--0415T1230",
           "--04-15T12:30:00", "---15T1230", "1985-04T12", "19850415T123000", "1985-04-15T12:30:00Z",
           "19850415T1230+0200", "T1230"]


def through_mapi(data, tmp_path):
    """The card's ways through MAPI back to a card: a MAPI contact, its MSG file, a storage."""
    from test_mapi_item_paths import item_added, through_file
    yield e.mapi.MapiContact.from_v_card(io.BytesIO(data))
    yield through_file(e, e.mapi.MapiContact.from_v_card(io.BytesIO(data)), tmp_path)
    yield item_added(e, e.mapi.MapiContact.from_v_card(io.BytesIO(data)), tmp_path)


@pytest.mark.parametrize("version", ["2.1", "3.0", "4.0"])
def test_every_reduced_date_form_is_written_back_as_read(no_handle_leak, tmp_path, version):
    for form in REDUCED:
        data = card(version, "N:;B;;;", "FN:B", "BDAY:" + form)
        c = v.VCardContact.load(io.BytesIO(data))
        birthday = c.identification_info.birthday
        assert birthday != datetime.datetime(1, 1, 1), form
        edited = v.VCardContact.load(io.BytesIO(data))
        edited.identification_info.display_name = "C"
        outs = [saved(c), saved(edited)]
        outs.append(saved(p.Contact.load(io.BytesIO(data), p.ContactLoadFormat.V_CARD),
                          e.mapi.ContactSaveFormat.V_CARD))
        folder = tmp_path / str(REDUCED.index(form))
        folder.mkdir()
        for made in through_mapi(data, folder):
            assert made.events.birthday == birthday, form
            outs.append(saved(made, e.mapi.ContactSaveFormat.V_CARD))
        for out in outs:
            assert ("\r\nBDAY:" + form + "\r\n").encode() in out, (form, out)
            assert vobject.readOne(out.decode()).bday.value == form
        del c, edited, made


# A long note is held as the bytes read, its text made when asked for: read as the same text is read in a
# short note (escapes, folds, a fold that splits a character, in each version), saved unchanged as its line
# was read, set to the same text still as read, set to another written anew; bytes that are no UTF-8 are
# refused naming the line, as a short note's are.
NOTE_PIECE = "\\é \\x one\\, two\\; three\\\\ four\\nfive é€😀 "


def folded_at(data, width):
    return b"\r\n ".join(data[i:i + width] for i in range(0, len(data), width))


@pytest.mark.parametrize("version", ["2.1", "3.0", "4.0"])
@pytest.mark.parametrize("fold", [None, 75, 1000])
def test_a_long_note_reads_and_saves_as_read(no_handle_leak, version, fold):
    short = v.VCardContact.load(io.BytesIO(card(version, "FN:x", "N:x;;;;", "NOTE:" + NOTE_PIECE)))
    expected = short.explanatory_info.note * 3000
    line = b"NOTE:" + NOTE_PIECE.encode() * 3000
    as_read = folded_at(line, fold) if fold else line
    data = card(version, "FN:x", "N:x;;;;", "NOTE-PLACE").replace(b"NOTE-PLACE", as_read)
    c = v.VCardContact.load(io.BytesIO(data))
    same = c.explanatory_info.note == expected  # compared apart: too long for a diff
    assert same
    out = saved(c)
    same = b"\r\n" + as_read + b"\r\n" in out
    assert same
    if version != "2.1" and fold is None:
        assert vobject.readOne(out.decode()).note.value == expected
    c.explanatory_info.note = expected[:]
    assert saved(c) == out
    c.explanatory_info.note = "other"
    assert b"\r\nNOTE:other\r\n" in saved(c)


def test_a_long_note_of_no_utf_8_is_refused_naming_its_line(no_handle_leak):
    data = card("3.0", "FN:x", "N:x;;;;", "NOTE:" + "x" * 70000).replace(b"xxxx\r\nEND", b"x\xffx\r\nEND")
    with pytest.raises(RuntimeError, match="line 5 of the vCard text .NOTE. cannot be read: its bytes are no UTF-8"):
        v.VCardContact.load(io.BytesIO(data))


# The same of a quoted-printable note: its soft breaks, line breaks, escapes and characters of several bytes.
QUOTED_PIECE = b"a\\\\\\;b \\\\;c \\x =C3=A9=E2=82=AC=F0=9F=98=80 =0D=0Aline =0D=0D=0A end=\r\n"


@pytest.mark.parametrize("version", ["2.1", "3.0"])
def test_a_long_quoted_printable_note_reads_and_saves_as_read(no_handle_leak, version):
    head = b"NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
    short = v.VCardContact.load(io.BytesIO(card(version, "FN:x", "N:x;;;;", "X-PLACE").replace(
        b"X-PLACE", head + QUOTED_PIECE[:-3])))
    line = head + QUOTED_PIECE * 3000 + b"x"
    c = v.VCardContact.load(io.BytesIO(card(version, "FN:x", "N:x;;;;", "X-PLACE").replace(b"X-PLACE", line)))
    note = c.explanatory_info.note
    same = note == short.explanatory_info.note * 3000 + "x"  # compared apart: too long for a diff
    assert same, (note[:80], short.explanatory_info.note)
    out = saved(c)
    same = b"\r\n" + line + b"\r\n" in out
    assert same
    c.explanatory_info.note = note[:]
    assert saved(c) == out


# Lines the model has no part for, many and in each form a card gives them: more than one after another, with a
# group, a quoted colon in a parameter, other scripts, a fold, between the model's own lines and after a second
# NOTE (kept as read), and in 2.1 quoted-printable.
def many_lines(version):
    lines = [f"X-NOTE;TYPE=a:line {i} of text" for i in range(300)]
    lines[10:10] = ["item1.X-ABLabel:_$!<Other>!$_", 'X-Q;X-AT="a:b":after\\, the colon', "X-W:Grüße 渡辺 😀",
                    "X-FOLDED:a line\r\n  folded", "NOTE:first", "NOTE:second", "TEL;TYPE=work:+1 555 0100"]
    if version == "2.1":
        lines.append("X-QP;ENCODING=QUOTED-PRINTABLE:Gr=C3=BC=C3=9Fe")
    return card(version, "N:A;;;;", "FN:A", *lines)


@pytest.mark.parametrize("version", ["2.1", "3.0", "4.0"])
def test_very_many_lines_the_model_has_no_part_for_are_each_written_as_read(no_handle_leak, version):
    data = many_lines(version)
    c = v.VCardContact.load(io.BytesIO(data))
    assert saved(c) == data
    c.identification_info.display_name = "B"
    assert saved(c) == data.replace(b"\r\nFN:A\r\n", b"\r\nFN:B\r\n")
    # In another version each is what it was (but the quoted colon, which 2.1 has no quotes for).
    other = v.VCardVersion.V21 if version == "3.0" else v.VCardVersion.V30
    [again] = seen(decoded(saved(c, v.VCardSaveOptions(other))).encode())
    [read] = seen(decoded(data).encode())
    del c
    kept = lambda k: k[0].startswith("X-") and not (k[0] == "X-Q" and other == v.VCardVersion.V21)
    assert {k: n for k, n in again.items() if kept(k)} == {k: n for k, n in read.items() if kept(k)}
