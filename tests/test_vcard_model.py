"""vCard cards of 2.1, 3.0 and 4.0 written by hand are read into the contact model; several cards
come from one stream; the flag enumerations; the entries' lists behave as Python lists."""
import io
import math
import pathlib

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

from orvane.email import mapi, mime, personalinfo
from test_generic_lists import OPERATIONS, normal

v = personalinfo.vcard
CARDS = pathlib.Path(__file__).resolve().parent / "fixtures" / "vcards"


def load(name):
    return v.VCardContact.load(str(CARDS / name))


def tels(c):
    return [(t.telephone_number, t.telephone_type) for t in c.telephone_numbers]


def emails(c):
    return [(e.email_address, e.email_type) for e in c.emails]


def addresses(c):
    return [(a.po_box, a.extended_address, a.street, a.locality, a.region, a.postal_code, a.country_name,
             a.address_type) for a in c.delivery_addresses]


def labels(c):
    return [(x.address, x.address_type) for x in c.labels]


T, E, D, U = v.VCardTelephoneType, v.VCardEmailType, v.VCardDeliveryAddressType, v.VCardUrlType

# (card, what is read, expected)
READ = [
    # 2.1: bare parameters, quoted-printable with soft breaks and a Latin-1 charset, a folded
    # base64 photo ended by an empty line, an agent's card nested on the lines after AGENT.
    ("v21_folded_qp.vcf", lambda c: c.explanatory_info.version, "2.1"),
    ("v21_folded_qp.vcf", lambda c: [getattr(c.identification_info.full_name, k) for k in
                                     ("family_name", "given_name", "middle_name", "honorific_prefixes",
                                      "honorific_postfixes")], ["Okafor", "Chidi", "Emeka", "Dr.", "Jr."]),
    ("v21_folded_qp.vcf", lambda c: c.identification_info.display_name, "Dr. Chidi Okafor"),
    ("v21_folded_qp.vcf", lambda c: c.organization.title, "Direktor für Forschung"),
    ("v21_folded_qp.vcf", lambda c: c.explanatory_info.note,
     "First line\nSecond line that is long enough to need a soft break here €"),
    ("v21_folded_qp.vcf", tels, [("+234 1 555 0100", T.WORK | T.VOICE), ("+234 80 555 0101", T.CELL)]),
    ("v21_folded_qp.vcf", emails, [("chidi@example.test", E.INTERNET | E.PREF)]),
    ("v21_folded_qp.vcf", addresses, [(None, "Flat 2", "12 Marina Road", "Lagos", "LA", "101241", "Nigeria", D.HOME)]),
    ("v21_folded_qp.vcf", labels, [("12 Marina Road\nLagos", D.HOME)]),
    ("v21_folded_qp.vcf", lambda c: (c.identification_info.photo.photo_type, bytes(c.identification_info.photo.data)),
     (v.VCardPhotoType.GIF, bytes(range(0, 200, 3)))),
    ("v21_folded_qp.vcf", lambda c: c.organization.agent.agent_card.identification_info.display_name, "Ngozi Eze"),
    ("v21_folded_qp.vcf", lambda c: tels(c.organization.agent.agent_card), [("+234 1 555 0199", T.NONE)]),
    ("v21_folded_qp.vcf", lambda c: c.organization.organization, "Okafor Labs;Research"),
    ("v21_folded_qp.vcf", lambda c: [(u.url, u.url_type) for u in c.explanatory_info.urls],
     [("https://labs.example.test/", U.WORK)]),
    ("v21_folded_qp.vcf", lambda c: c.identification_info.birthday.date().isoformat(), "1975-03-02"),
    # 3.0: TYPE lists, groups, escapes, folding, an inline agent as escaped text, references.
    ("v30_full.vcf", lambda c: c.explanatory_info.version, "3.0"),
    ("v30_full.vcf", lambda c: (c.identification_info.display_name, c.identification_info.nickname),
     ("Åsa Lindqvist", "Åsi")),
    ("v30_full.vcf", emails, [("asa@example.test", E.INTERNET | E.PREF),
                              ("asa.lindqvist@work.example.test", E.INTERNET)]),
    ("v30_full.vcf", tels, [("+46 8 555 010", T.HOME | T.VOICE), ("+46 8 555 011", T.FAX)]),
    ("v30_full.vcf", addresses, [(None, None, "Storgatan 1, plan 3", "Stockholm", None, "111 22", "Sverige",
                                  D.WORK | D.POSTAL)]),
    ("v30_full.vcf", labels, [("Storgatan 1\nStockholm", D.WORK)]),
    ("v30_full.vcf", lambda c: c.explanatory_info.note,
     "Comma, semicolon; backslash\\ and a line\nbreak. This note is long enough to be folded over two physical lines."),
    ("v30_full.vcf", lambda c: (c.geo.latitude, c.geo.longitude),
     (59.32929992675781, 18.068599700927734)),
    ("v30_full.vcf", lambda c: (c.time_zone, c.mailer), ("+01:00", "Hand 1.0")),
    ("v30_full.vcf", lambda c: (c.organization.title, c.organization.role, c.organization.organization),
     ("Överingenjör", "Design", "Nordljus AB;Konstruktion")),
    ("v30_full.vcf", lambda c: (c.organization.logo.uri, c.organization.logo.value_location, c.organization.logo.data),
     ("https://nordljus.example.test/logo.png", v.VCardValueLocation.URI, None)),
    ("v30_full.vcf", lambda c: (c.explanatory_info.sound.uri, c.explanatory_info.sound.value_location),
     ("https://nordljus.example.test/name.ogg", v.VCardValueLocation.URI)),
    ("v30_full.vcf", lambda c: (emails(c.organization.agent.agent_card),
                                c.organization.agent.agent_card.identification_info.full_name.family_name),
     ([("nils@example.test", E.NONE)], "Berg")),
    ("v30_full.vcf", lambda c: (c.explanatory_info.uid, c.explanatory_info.sort_string, c.explanatory_info.prod_id),
     ("urn:uuid:4f1b2c3d-0000-4000-8000-000000000030", "Lindqvist", "-//Orvane tests//hand written//EN")),
    ("v30_full.vcf", lambda c: c.explanatory_info.revision.strftime("%Y-%m-%dT%H:%M:%S"), "2024-11-05T08:30:00"),
    ("v30_full.vcf", lambda c: c.identification_info.birthday.date().isoformat(), "1988-12-24"),
    ("v30_full.vcf", lambda c: (c.security.access_class, c.security.type, c.security.encoding, c.security.key),
     ("PRIVATE", "X509", mime.TransferEncoding.BASE64,
      "bm90IHJlYWxseSBhIGNlcnRpZmljYXRl")),
    ("v30_full.vcf", lambda c: c.identification_info.photo.photo_type, v.VCardPhotoType.JPEG),
    # 4.0: data URIs, geo and tel URIs, PREF=1, the label as a parameter of its address, RELATED.
    ("v40.vcf", lambda c: c.explanatory_info.version, "4.0"),
    ("v40.vcf", emails, [("kenji@example.test", E.PREF)]),
    ("v40.vcf", tels, [("+81-90-5550-0140", T.CELL)]),
    ("v40.vcf", addresses, [(None, None, "1-2-3 Shibuya", "Tokyo", None, "150-0002", "Japan", D.HOME)]),
    ("v40.vcf", labels, [("1-2-3 Shibuya\nTokyo", D.HOME)]),
    ("v40.vcf", lambda c: (c.geo.latitude, c.geo.longitude), (35.65950012207031, 139.70050048828125)),
    ("v40.vcf", lambda c: (c.identification_info.photo.photo_type, bytes(c.identification_info.photo.data)),
     (v.VCardPhotoType.JPEG, bytes(range(0, 200, 3)))),
    ("v40.vcf", lambda c: c.explanatory_info.note, "渡辺さんのメモ"),
    ("v40.vcf", lambda c: (c.organization.agent.uri, c.organization.agent.agent_card), ("https://example.test/agents/hana", None)),
]


@pytest.mark.parametrize("card,read,expected", READ)
def test_hand_written_cards_read_into_the_model(no_handle_leak, card, read, expected):
    got = read(load(card))
    assert got == expected
    if isinstance(expected, list):
        assert [type(x[-1]) for x in got] == [type(x[-1]) for x in expected]


def test_several_cards_in_one_stream(no_handle_leak):
    path = str(CARDS / "several.vcf")
    names = ["Åsa Lindqvist", "Dr. Chidi Okafor", "Kenji Watanabe"]
    for cards in (v.VCardContact.load_as_multiple(path, None),
                  v.VCardContact.load_as_multiple(path, "utf-8"),
                  v.VCardContact.load_as_multiple(stream=io.BytesIO(pathlib.Path(path).read_bytes()), encoding=None)):
        assert type(cards).__name__ == "_ListWrapper_74663FA0"
        assert [c.identification_info.display_name for c in cards] == names
        assert [c.explanatory_info.version for c in cards] == ["3.0", "2.1", "4.0"]
        # the nested agent is no card of its own
        assert cards[1].organization.agent.agent_card.identification_info.display_name == "Ngozi Eze"
    with open(path, "rb") as f:
        assert v.VCardContact.is_multi_contacts(f) is True
    assert v.VCardContact.is_multi_contacts(path) is True
    assert v.VCardContact.is_multi_contacts(str(CARDS / "v40.vcf")) is False
    # load takes the first card
    assert v.VCardContact.load(path).identification_info.display_name == names[0]
    with pytest.raises(TypeError) as info:
        v.VCardContact.load_as_multiple(path)
    assert len(info.value.args[0]) == 2


@pytest.mark.parametrize("text,message", [
    (b"", "no vCard found"),
    (b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\n", "END:VCARD is missing"),
    (b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;B\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:C;D\r\n"
     b"AGENT:BEGIN:VCARD\\nVERSION:3.0\\nFN:Agent\\nPHOTO:data:image/png\\;base64\\nEND:VCARD\r\nEND:VCARD\r\n",
     "a vCard data URI has no ',' (card 2's agent, card 1 'Agent', property PHOTO)"),
    (b"BEGIN:VCARD\r\n" * 12 + b"END:VCARD\r\n" * 12, "agent cards nest deeper than 8"),
])
def test_broken_cards_fail_loudly(no_handle_leak, text, message):
    with pytest.raises(RuntimeError) as info:
        v.VCardContact.load(io.BytesIO(text))
    assert message in str(info.value)


def test_text_encodings_are_named(no_handle_leak):
    latin = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jürgen Groß\r\nEND:VCARD\r\n".encode("iso-8859-1")
    assert v.VCardContact.load(io.BytesIO(latin), "iso-8859-1").identification_info.display_name == "Jürgen Groß"
    assert v.VCardContact.load(io.BytesIO(latin), "windows-1252").identification_info.display_name == "Jürgen Groß"
    with pytest.raises(RuntimeError) as info:
        v.VCardContact.load(io.BytesIO(latin), "no-such-charset")
    assert "unknown text encoding 'no-such-charset'" in str(info.value)
    with pytest.raises(RuntimeError, match=r"ArgumentException\): unknown text encoding 'utf-7'"):
        v.VCardContact.load(io.BytesIO(latin), "utf-7")


GERMAN = (b"BEGIN:VCARD\r\nVERSION:2.1\r\nN;LANGUAGE=de:M\xfcller;J\xf6rg\r\nFN:J\xf6rg M\xfcller\r\n"
          b"ADR;WORK;CHARSET=Windows-1252:;;Stra\xdfe 1;Berlin;;10115;Deutschland\r\n"
          b"LABEL;WORK;ENCODING=QUOTED-PRINTABLE:Stra=DFe 1=0D=0A10115 Berlin\r\nEND:VCARD\r\n")


def note(head, value, version=b"2.1", before=b""):
    return (b"BEGIN:VCARD\r\nVERSION:" + version + b"\r\nFN:x\r\nN:x;;;;\r\n" + before + b"NOTE;" + head + b":" + value
            + b"\r\nEND:VCARD\r\n")


QP = b"ENCODING=QUOTED-PRINTABLE;CHARSET="
# A value whose CHARSET the runtime decodes none for (UTF-7, which it knows and will not decode, by any of its
# names), or whose bytes are no UTF-8 where they are read as UTF-8, is refused naming its line and why, in the
# calendar reader's words: (card, its encoding, the words)
UNDECODED = [
    *((note(QP + name.encode(), b"caf=C3=A9"), None, rf"line 5 of the vCard text \(NOTE;{QP.decode()}{name}\) cannot be read: its "
       rf"CHARSET, '{name}', is no character set known here \(card 1 'x', property NOTE\)$")
      for name in ("UTF-7", "utf-7", "unicode-1-1-utf-7", "csUnicode11UTF7", "x-unicode-2-0-utf-7", "x-none", "UTF7")),
    (note(b"CHARSET=UTF-7", b"caf+AOk-"), None, r"line 5 of the vCard text \(NOTE;CHARSET=UTF-7\) cannot be read: its "
     r"CHARSET, 'UTF-7', is no character set known here"),
    (note(b"CHARSET=x-none", b"caf\xe9", b"3.0"), None, r"line 5 .* its CHARSET, 'x-none', is no character set known here"),
    # A folded line and a soft line break before it leave the line its number.
    (note(QP + b"x-none", b"x", before=b"TITLE:a\r\n b\r\nROLE;ENCODING=QUOTED-PRINTABLE:c=\r\nd\r\n"), None,
     r"^Proxy error\(System.FormatException\): line 9 of the vCard text"),
    (GERMAN, None, r"line 3 of the vCard text \(N;LANGUAGE=de\) cannot be read: its bytes are no UTF-8, and it names no "
     r"CHARSET: load the card in the encoding it is written in \(card 1, property N\)$"),
    (GERMAN.replace(b"\r\n", b"\n"), "utf-8", r"line 3 of the vCard text \(N;LANGUAGE=de\) cannot be read"),
    (note(b"ENCODING=QUOTED-PRINTABLE", b"caf=E9"), None, r"line 5 of the vCard text \(NOTE;ENCODING=QUOTED-PRINTABLE\) "
     r"cannot be read: its bytes are no UTF-8, and it names no CHARSET"),
    (note(b"CHARSET=UTF-8", b"caf\xe9"), None, r"line 5 .* its bytes are no UTF-8, which its CHARSET, 'UTF-8', names"),
    # A charset that is no superset of ASCII cannot be the charset of bytes within a line: the value is read in
    # the card's own encoding, and the refusal says so.
    *((note(b"CHARSET=" + name.encode(), value), None, rf"line 5 of the vCard text \(NOTE;CHARSET={name}\) cannot be "
       rf"read: its bytes are no UTF-8, the card's own encoding, which it is read in since its CHARSET, '{name}', is "
       r"no superset of ASCII, whose bytes cannot stand within a line of the card's text \(card 1 'x', property NOTE\)$")
      for name, value in (("IBM037", "café".encode("cp037")), ("UTF-16", "hi".encode("utf-16")),
                          ("UTF-16BE", "hé".encode("utf-16-be")))),
]


@pytest.mark.parametrize("data,encoding,words", UNDECODED)
def test_a_value_the_reader_cannot_decode_is_refused_naming_its_line(no_handle_leak, data, encoding, words):
    with pytest.raises(RuntimeError, match=words):
        v.VCardContact.load(io.BytesIO(data), encoding)


def test_a_value_is_read_in_its_charset_or_the_encoding_named(no_handle_leak):
    c = v.VCardContact.load(io.BytesIO(GERMAN), "windows-1252")
    assert c.identification_info.display_name == "J\u00f6rg M\u00fcller"
    # each line in its own CHARSET, the card of no encoding
    named = GERMAN.replace(b"N;LANGUAGE=de:", b"N;LANGUAGE=de;CHARSET=windows-1252:").replace(
        b"FN:", b"FN;CHARSET=ISO-8859-1:").replace(b"ENCODING=QUOTED-PRINTABLE:", b"ENCODING=QUOTED-PRINTABLE;CHARSET=cp1252:")
    c = v.VCardContact.load(io.BytesIO(named))
    assert c.identification_info.display_name == "J\u00f6rg M\u00fcller"
    assert c.identification_info.full_name.family_name == "M\u00fcller"
    out = io.BytesIO()
    c.save(out, v.VCardSaveOptions(v.VCardVersion.V30))
    assert "Stra\u00dfe 1\\n10115 Berlin" in out.getvalue().decode() and b"\xef\xbf\xbd" not in out.getvalue()
    del c


@pytest.mark.parametrize("codec,named", [("utf-16", None), ("utf-16", "utf-16"), ("utf-16-le", None),
                                         ("utf-16-le", "utf-16"), ("utf-16-be", "utf-16BE"), ("utf-32", None),
                                         ("utf-32-le", None), ("utf-32-be", None),
                                         ("utf-8-sig", None), ("utf-8-sig", "utf-8")])
def test_wide_and_marked_files_are_read(no_handle_leak, tmp_path, codec, named):
    text = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Groß;Jürgen\r\nNOTE;ENCODING=QUOTED-PRINTABLE:=E2=82=AC =\r\n1 \u20ac\r\nEND:VCARD\r\n"
    path = tmp_path / "card.vcf"
    path.write_bytes(text.encode(codec))
    for c in (v.VCardContact.load(str(path), named), v.VCardContact.load(io.BytesIO(path.read_bytes()), named)):
        name = c.identification_info.full_name
        assert (name.family_name, name.given_name, c.explanatory_info.note) == ("Groß", "Jürgen", "€ 1 €")
    del c, name


# ---------------------------------------------------------------- enumerations

ENUMS = {
    v.VCardDeliveryAddressType: [("NONE", 0), ("POSTAL", 1), ("PREF", 2), ("DOM", 4), ("PARCEL", 8), ("HOME", 16),
                                 ("WORK", 32), ("INTL", 64)],
    v.VCardEmailType: [("NONE", 0), ("INTERNET", 1), ("PREF", 2), ("AOL", 4), ("ATTMAIL", 8), ("CIS", 16),
                       ("EWORLD", 32), ("IBMMAIL", 64), ("MCIMAIL", 128), ("POWERSHARE", 256), ("PRODIGY", 512),
                       ("TLX", 1024), ("X400", 2048), ("IM", 4096), ("APPLELINK", 8192)],
    v.VCardPhotoType: [(n, i) for i, n in enumerate(["GIF", "CGM", "WMF", "BMP", "MET", "PMB", "DIB", "PICT", "TIFF",
                                                      "PS", "PDF", "JPEG", "MPEG", "MPEG2", "AVI", "QTIME"])],
    v.VCardSoundType: [(n, i) for i, n in enumerate(["BASIC", "WAVE", "PCM", "AIFF", "MPEG", "MP4", "OGG", "WMA"])],
    v.VCardTelephoneType: [("NONE", 0)] + [(n, 1 << i) for i, n in enumerate(
        ["VOICE", "PREF", "WORK", "HOME", "FAX", "CELL", "PAGER", "BBS", "MODEM", "CAR", "ISDN", "VIDEO", "PCS", "MSG",
         "RADIO", "MAIN", "ASSISTANT", "OTHER"])],
    v.VCardUrlType: [("NONE", 0), ("HOME", 1), ("WORK", 2)],
    v.VCardValueLocation: [("INLINE", 0), ("URL", 1), ("CID", 2), ("URI", 3)],
    v.VCardVersion: [("V21", 0), ("V30", 1)],
}


@pytest.mark.parametrize("enum", ENUMS, ids=lambda e: e.__name__)
def test_flag_enumerations(enum):
    import enum as std
    assert issubclass(enum, std.IntFlag)
    assert [(n, int(m)) for n, m in enum.__members__.items()] == ENUMS[enum]
    assert enum.__module__ == "orvane.email.personalinfo.vcard" or enum.__qualname__ == enum.__name__


def test_flag_values_cross_as_their_union(no_handle_leak):
    t = v.VCardTelephoneNumber()
    t.telephone_type = T.HOME | T.WORK
    assert t.telephone_type == 12 and isinstance(t.telephone_type, T)
    p = v.VCardPhoto()
    p.photo_type = v.VCardPhotoType.CGM | v.VCardPhotoType.WMF
    assert p.photo_type is v.VCardPhotoType.BMP
    for bad in (16, None, E.PREF):
        with pytest.raises(TypeError) as info:
            t.telephone_type = bad
        assert str(info.value) == f"can't build VCardTelephoneType value from '{type(bad).__name__}'"
    assert t.telephone_type == 12
    with pytest.raises(TypeError) as info:
        p.photo_type = v.VCardSoundType.WAVE
    assert str(info.value) == "can't build VCardPhotoType value from 'VCardSoundType'"


# ---------------------------------------------------------------- the surface

def test_refusals_of_the_parts(no_handle_leak):
    with pytest.raises(TypeError) as info:
        v.VCardLabel()
    assert str(info.value) == "type has no available constructor"
    assert len(v.VCardLabelCollection()) == 0
    with pytest.raises(TypeError):
        v.VCardEmail("x")
    g = v.VCardGeo()
    with pytest.raises(TypeError) as info:
        g.latitude = 5
    assert str(info.value) == "can't build 'Single' from 'int'"
    g.latitude = 0.1
    assert g.latitude == 0.10000000149011612
    g.longitude = -1e39
    assert g.longitude == -math.inf
    label = v.VCardContact.load(str(CARDS / "v30_full.vcf")).labels[0]
    for bad, name in ((E.PREF, "VCardEmailType"), (1, "int"), (None, "NoneType")):
        with pytest.raises(TypeError) as info:
            label.address_type = bad
        assert str(info.value) == f"can't build VCardDeliveryAddressType value from '{name}'"
    c = v.VCardContact()
    with pytest.raises(TypeError) as info:
        c.emails = []
    assert str(info.value) == "can't build VCardEmailCollection value from 'list'"
    with pytest.raises(AttributeError):
        c.explanatory_info.version = "4.0"
    with pytest.raises(TypeError) as info:
        c.identification_info.birthday = None
    assert str(info.value) == "can't build DateTime from 'NoneType'"
    with pytest.raises(TypeError) as info:
        c.identification_info.full_name = v.VCardIdentificationInfo()
    assert str(info.value) == "can't build VCardFullName value from 'orvane.email.personalinfo.vcard.VCardIdentificationInfo'"
    p = v.VCardPhoto()
    with pytest.raises(TypeError) as info:
        p.data = "text"
    assert str(info.value) == "can't build byte[] from 'str'"
    p.data = memoryview(b"abc")
    first = p.data
    first[0] = 0
    assert p.data == bytearray(b"abc") and p.data is not first
    with pytest.raises(TypeError) as info:
        v.VCardAgent().agent_card = "me"
    assert str(info.value) == "can't build VCardContact value from 'str'"
    with pytest.raises(TypeError) as info:
        "https://x.test" in v.VCardUrlCollection()
    assert str(info.value) == "can't build VCardUrl value from 'str'"
    del c, label, p, first, info


def entries(kind, n, start=0):
    out = []
    for i in range(start, start + n):
        if kind is v.VCardEmailCollection:
            x = v.VCardEmail(); x.email_address = f"p{i}@example.test"; x.email_type = E.INTERNET
        elif kind is v.VCardTelephoneNumberCollection:
            x = v.VCardTelephoneNumber(); x.telephone_number = f"+1 555 01{i:02}"; x.telephone_type = T.CELL
        elif kind is v.VCardUrlCollection:
            x = v.VCardUrl(); x.url = f"https://e{i}.test/"; x.url_type = U.HOME
        else:
            x = v.VCardDeliveryAddress(); x.street = f"{i} Main Street"; x.address_type = D.WORK
        out.append(x)
    return out


LISTS = [v.VCardEmailCollection, v.VCardTelephoneNumberCollection, v.VCardUrlCollection,
         v.VCardDeliveryAddressCollection]


@pytest.mark.parametrize("kind", LISTS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("name,op", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_entry_lists_match_a_python_list(no_handle_leak, kind, name, op):
    col = kind()
    col.extend(entries(kind, 5))
    oracle = list(col)
    x, y = entries(kind, 2, 5)
    assert normal(op(col, x, y)) == normal(op(oracle, x, y))
    assert list(col) == oracle
    assert len(col) == col.length
    del col, oracle, x, y


def test_entry_lists_sort_and_refuse_keys(no_handle_leak):
    col = v.VCardUrlCollection()
    col.extend(reversed(entries(v.VCardUrlCollection, 4)))
    col.sort(key=None)
    assert [u.url for u in col] == [f"https://e{i}.test/" for i in range(4)]
    with pytest.raises(ValueError) as info:
        col.sort(key=len)
    assert str(info.value) == "custom sorting key is not supported"
    with pytest.raises(ValueError):
        col[0:2] = [col[0]]
    assert isinstance(col[1:3], list) and isinstance(col + [], list)
    del col, info


def test_overloads_route_by_their_arguments(no_handle_leak, hooks, tmp_path):
    owner = "VCardContact"
    path = str(CARDS / "v40.vcf")
    with pytest.raises(RuntimeError):
        v.VCardContact.load(None)
    assert hooks.delegates(owner) == ["call_000_Load"]
    with open(path, "rb") as f:
        c = v.VCardContact.load(f)
        f.seek(0)
        v.VCardContact.load(f, "utf-8")
    v.VCardContact.load(path, None)
    assert hooks.delegates(owner) == ["call_002_Load", "call_003_Load", "call_001_Load"]
    out = str(tmp_path / "x.vcf")
    c.save(out, v.VCardSaveOptions())
    c.save(out, None)
    c.save(out, mapi.ContactSaveFormat.V_CARD)
    c.save(io.BytesIO())
    assert hooks.delegates(owner) == ["call_002_Save", "call_002_Save", "call_001_Save", "call_003_Save"]
    with pytest.raises(TypeError) as info:
        c.save(out, 1)
    assert len(info.value.args[0]) == 6
    del c, info


def test_save_options_constructors_route_by_their_arguments(no_handle_leak, hooks):
    v.VCardSaveOptions()
    v.VCardSaveOptions(v.VCardVersion.V21, True)
    o = v.VCardSaveOptions(v.VCardVersion.V21)
    assert hooks.delegates("VCardSaveOptions") == ["ctor_000_VCardSaveOptions", "ctor_001_VCardSaveOptions",
                                                   "ctor_002_VCardSaveOptions"]
    assert (o.version, o.use_extensions) == (v.VCardVersion.V21, False)
    with pytest.raises(TypeError) as info:
        o.version = 0
    assert str(info.value) == "can't build VCardVersion value from 'int'"
    with pytest.raises(RuntimeError):
        v.VCardContact.is_multi_contacts(None)
    with pytest.raises(RuntimeError):
        v.VCardContact().save(None)
    assert hooks.delegates("VCardContact") == ["call_000_IsMultiContacts", "ctor_000_VCardContact", "call_000_Save"]
    del o, info


def test_entry_lists_hand_out_new_wrappers(no_handle_leak):
    c = v.VCardContact.load(str(CARDS / "v30_full.vcf"))
    a, b = iter(c.emails), iter(c.emails)
    assert type(a).__name__ == "_IterWrapper_48AE3CA7" and a is not b
    assert next(a) == next(b)
    assert next(a).email_address == "asa.lindqvist@work.example.test"
    first = c.emails[0]
    assert first is not c.emails[0] and first == c.emails[0]
    assert (None in c.emails) is False
    assert len(c.labels) == c.labels.length == 1
    del c, a, b, first


# ---------------------------------------------------------------- a start-up that fails


@pytest.mark.parametrize("name", ["VCardDeliveryAddressType", "VCardVersion"])
def test_an_enumeration_that_cannot_be_built_fails_the_import_with_its_name(name):
    # personalinfo and the root add no error of their own between the package's and the builder's.
    from conftest import refused_enum_import
    chain, caused = refused_enum_import(name)
    assert chain == [
        ("ImportError", "One or more errors occurred while loading the module 'orvane.email' (-1006)"),
        ("ImportError", f"Type initialization internal error (-1013) <orvane.email.personalinfo.vcard.{name}>"),
        ("ValueError", f"no {name} here")]


def cut(data, points):
    """data split at the given fractions of its length (the pieces may split a character's bytes)."""
    at = sorted({int(f * len(data)) for f in points} - {0})
    return [data[i:j] for i, j in zip([0] + at, at + [len(data)])]


TEXTS = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\r\n\\,;"), min_size=1, max_size=40)
POINTS = st.lists(st.floats(0, 1), max_size=12)


# Folds and soft breaks anywhere, line ends of either kind: the value comes back whole.
@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(text=TEXTS, points=POINTS, blank=st.sampled_from([b" ", b"\t"]), end=st.sampled_from([b"\r\n", b"\n", b"\r"]))
@example(text="€uro", points=[0.1, 0.2, 0.3], blank=b" ", end=b"\r\n")
def test_a_value_folded_anywhere_reads_whole(no_handle_leak, text, points, blank, end):
    value = text.encode()
    folded = (end + blank).join(cut(value, points))
    data = end.join([b"BEGIN:VCARD", b"VERSION:3.0", b"NOTE:" + folded, b"END:VCARD", b""])
    assert v.VCardContact.load(io.BytesIO(data)).explanatory_info.note == text
    qp = "".join("=%02X" % b for b in value).encode()
    soft = (b"=" + end).join(cut(qp, points))
    data = end.join([b"BEGIN:VCARD", b"VERSION:2.1", b"NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + soft,
                     b"END:VCARD", b""])
    assert v.VCardContact.load(io.BytesIO(data)).explanatory_info.note == text
