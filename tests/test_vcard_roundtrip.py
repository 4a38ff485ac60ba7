"""vCards written here and read back: each property in each written version, several cards in one
stream, folding at 75 octets, texts outside ASCII, photos, the save options and the key as PEM."""
import base64
import datetime
import io
import pathlib

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

from orvane.email import mapi, mime, personalinfo

v = personalinfo.vcard
CARDS = pathlib.Path(__file__).resolve().parent / "fixtures" / "vcards"
T, E, D, U, L = v.VCardTelephoneType, v.VCardEmailType, v.VCardDeliveryAddressType, v.VCardUrlType, v.VCardValueLocation
BINARY = bytes(range(256)) * 3
AWKWARD = "Żółć, \"quoted\"; back\\slash\nnext line – 😀 end"

MINIMAL_40 = b"BEGIN:VCARD\r\nVERSION:4.0\r\nFN:x\r\nEND:VCARD\r\n"


def new(version):
    """A contact to be written in version ("2.1", "3.0", or "4.0": one read from a 4.0 card)."""
    if version == "4.0":
        return v.VCardContact.load(io.BytesIO(MINIMAL_40))
    return v.VCardContact()


def save(c, version, extensions=True):
    out = io.BytesIO()
    if version == "4.0":
        c.save(out)
    else:
        c.save(out, v.VCardSaveOptions(v.VCardVersion.V21 if version == "2.1" else v.VCardVersion.V30, extensions))
    return out.getvalue()


def again(c, version):
    return v.VCardContact.load(io.BytesIO(save(c, version)))


def media(cls, kind, location, **kw):
    m = cls()
    for k, x in kw.items():
        setattr(m, k, x)
    m.value_location = location
    return m


def entry(cls, **kw):
    x = cls()
    for k, val in kw.items():
        setattr(x, k, val)
    return x


def nested():
    a = v.VCardContact()
    a.identification_info.display_name = "Agent Ørsted, Jr."
    a.emails.append(entry(v.VCardEmail, email_address="agent@example.test", email_type=E.INTERNET))
    a.explanatory_info.note = "nested; with\nbreaks"
    return a


def uri_location(version):
    return L.URL if version == "2.1" else L.URI


# (property, set it on a contact for version, read it back)
PROPERTIES = [
    ("full name", lambda c, ver: [setattr(c.identification_info.full_name, k, x) for k, x in zip(
        ("family_name", "given_name", "middle_name", "honorific_prefixes", "honorific_postfixes"),
        ("Ünal; Öz", "Ayşe, Nur", "M.", "Prof. Dr.", "PhD"))],
     lambda c: [getattr(c.identification_info.full_name, k) for k in (
         "family_name", "given_name", "middle_name", "honorific_prefixes", "honorific_postfixes")],
     ["Ünal; Öz", "Ayşe, Nur", "M.", "Prof. Dr.", "PhD"]),
    ("display name", lambda c, ver: setattr(c.identification_info, "display_name", AWKWARD),
     lambda c: c.identification_info.display_name, AWKWARD),
    ("nickname", lambda c, ver: setattr(c.identification_info, "nickname", "Ayşo"),
     lambda c: c.identification_info.nickname, "Ayşo"),
    ("birthday", lambda c, ver: setattr(c.identification_info, "birthday", datetime.date(1969, 7, 20)),
     lambda c: c.identification_info.birthday, datetime.datetime(1969, 7, 20)),
    ("photo inline", lambda c, ver: setattr(c.identification_info, "photo", media(
        v.VCardPhoto, "image", L.INLINE, photo_type=v.VCardPhotoType.TIFF, data=BINARY)),
     lambda c: (c.identification_info.photo.photo_type, bytes(c.identification_info.photo.data)),
     (v.VCardPhotoType.TIFF, BINARY)),
    ("photo by reference", lambda c, ver: setattr(c.identification_info, "photo", media(
        v.VCardPhoto, "image", uri_location(ver), photo_type=v.VCardPhotoType.GIF, uri="https://x.test/me.gif")),
     lambda c: (c.identification_info.photo.uri, c.identification_info.photo.data,
                c.identification_info.photo.value_location in (L.URL, L.URI)),
     ("https://x.test/me.gif", None, True)),
    ("addresses", lambda c, ver: c.delivery_addresses.extend([
        entry(v.VCardDeliveryAddress, po_box="PO 7", extended_address="Apt; 4", street="1, Rue de l'Été",
              locality="Genève", region="GE", postal_code="1201", country_name="Suisse",
              address_type=D.WORK | D.PARCEL),
        entry(v.VCardDeliveryAddress, street="2 Side St", address_type=D.HOME)]),
     lambda c: [(a.po_box, a.extended_address, a.street, a.locality, a.region, a.postal_code, a.country_name,
                 a.address_type) for a in c.delivery_addresses],
     [("PO 7", "Apt; 4", "1, Rue de l'Été", "Genève", "GE", "1201", "Suisse", D.WORK | D.PARCEL),
      (None, None, "2 Side St", None, None, None, None, D.HOME)]),
    ("telephones", lambda c, ver: c.telephone_numbers.extend([
        entry(v.VCardTelephoneNumber, telephone_number="+41 22 555 01 00", telephone_type=T.WORK | T.VOICE | T.PREF),
        entry(v.VCardTelephoneNumber, telephone_number="+41 79 555 01 01", telephone_type=T.CELL)]),
     lambda c: [(t.telephone_number, t.telephone_type) for t in c.telephone_numbers],
     [("+41 22 555 01 00", T.WORK | T.VOICE | T.PREF), ("+41 79 555 01 01", T.CELL)]),
    ("e-mails", lambda c, ver: c.emails.extend([
        entry(v.VCardEmail, email_address="a@example.test", email_type=E.INTERNET | E.PREF),
        entry(v.VCardEmail, email_address="b@example.test", email_type=E.X400)]),
     lambda c: [(e.email_address, e.email_type) for e in c.emails],
     [("a@example.test", E.INTERNET | E.PREF), ("b@example.test", E.X400)]),
    ("mailer and time zone", lambda c, ver: (setattr(c, "mailer", "Orvane tests"), setattr(c, "time_zone", "-05:00")),
     lambda c: (c.mailer, c.time_zone), ("Orvane tests", "-05:00")),
    ("geo", lambda c, ver: setattr(c, "geo", entry(v.VCardGeo, latitude=-33.8688, longitude=151.2093)),
     lambda c: (c.geo.latitude, c.geo.longitude), (-33.86880111694336, 151.2093048095703)),
    ("organization", lambda c, ver: [setattr(c.organization, k, x) for k, x in
                                     (("title", "Chef, Küche"), ("role", "Lead"), ("organization", "Ölwerk AG;Küche"))],
     lambda c: (c.organization.title, c.organization.role, c.organization.organization),
     ("Chef, Küche", "Lead", "Ölwerk AG;Küche")),
    ("logo", lambda c, ver: setattr(c.organization, "logo", media(
        v.VCardPhoto, "image", L.INLINE, photo_type=v.VCardPhotoType.BMP, data=b"\x00logo\xff")),
     lambda c: (c.organization.logo.photo_type, bytes(c.organization.logo.data)), (v.VCardPhotoType.BMP, b"\x00logo\xff")),
    ("agent card", lambda c, ver: setattr(c.organization, "agent", entry(v.VCardAgent, agent_card=nested())),
     lambda c: (c.organization.agent.agent_card.identification_info.display_name,
                c.organization.agent.agent_card.emails[0].email_address,
                c.organization.agent.agent_card.explanatory_info.note),
     ("Agent Ørsted, Jr.", "agent@example.test", "nested; with\nbreaks")),
    ("agent by reference", lambda c, ver: setattr(c.organization, "agent", entry(
        v.VCardAgent, value_location=uri_location(ver), uri="https://x.test/agent")),
     lambda c: (c.organization.agent.uri, c.organization.agent.agent_card), ("https://x.test/agent", None)),
    ("note", lambda c, ver: setattr(c.explanatory_info, "note", AWKWARD * 3),
     lambda c: c.explanatory_info.note, AWKWARD * 3),
    ("explanations", lambda c, ver: [setattr(c.explanatory_info, k, x) for k, x in
                                     (("prod_id", "-//Orvane//tests//EN"), ("sort_string", "Unal"),
                                      ("uid", "urn:uuid:00000000-0000-4000-8000-000000000001"),
                                      ("fb_url", "https://x.test/busy.ifb"))],
     lambda c: (c.explanatory_info.prod_id, c.explanatory_info.sort_string, c.explanatory_info.uid,
                c.explanatory_info.fb_url),
     ("-//Orvane//tests//EN", "Unal", "urn:uuid:00000000-0000-4000-8000-000000000001", "https://x.test/busy.ifb")),
    ("revision", lambda c, ver: setattr(c.explanatory_info, "revision", datetime.datetime(2025, 1, 31, 23, 59, 58)),
     lambda c: c.explanatory_info.revision, datetime.datetime(2025, 1, 31, 23, 59, 58)),
    ("sound", lambda c, ver: setattr(c.explanatory_info, "sound", media(
        v.VCardSound, "audio", L.INLINE, sound_type=v.VCardSoundType.OGG, data=BINARY[:100])),
     lambda c: (c.explanatory_info.sound.sound_type, bytes(c.explanatory_info.sound.data)),
     (v.VCardSoundType.OGG, BINARY[:100])),
    ("sound by reference", lambda c, ver: setattr(c.explanatory_info, "sound", media(
        v.VCardSound, "audio", uri_location(ver), sound_type=v.VCardSoundType.WAVE, uri="https://x.test/hi.wav")),
     lambda c: (c.explanatory_info.sound.sound_type, c.explanatory_info.sound.uri, c.explanatory_info.sound.data),
     (v.VCardSoundType.WAVE, "https://x.test/hi.wav", None)),
    ("urls", lambda c, ver: c.explanatory_info.urls.extend([
        entry(v.VCardUrl, url="https://home.test/a,b;c", url_type=U.HOME),
        entry(v.VCardUrl, url="https://work.test/", url_type=U.WORK)]),
     lambda c: [(u.url, u.url_type) for u in c.explanatory_info.urls],
     [("https://home.test/a,b;c", U.HOME), ("https://work.test/", U.WORK)]),
    ("key and class", lambda c, ver: setattr(c, "security", entry(
        v.VCardSecurity, key=base64.b64encode(BINARY).decode(), type="X509", access_class="CONFIDENTIAL",
        encoding=mime.TransferEncoding.BASE64)),
     lambda c: (c.security.key, c.security.type, c.security.access_class, c.security.encoding),
     (base64.b64encode(BINARY).decode(), "X509", "CONFIDENTIAL", mime.TransferEncoding.BASE64)),
]

VERSIONS = ["2.1", "3.0", "4.0"]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("name,put,read,expected", PROPERTIES, ids=[p[0] for p in PROPERTIES])
def test_each_property_round_trips(no_handle_leak, version, name, put, read, expected):
    c = new(version)
    put(c, version)
    text = save(c, version)
    assert text.startswith(b"BEGIN:VCARD\r\nVERSION:" + version.encode() + b"\r\n")
    back = v.VCardContact.load(io.BytesIO(text))
    assert back.explanatory_info.version == version
    assert read(back) == expected, text.decode()
    # and once more: what was read writes the same card again
    assert save(back, version) == text
    del c, back


@pytest.mark.parametrize("version", VERSIONS)
def test_labels_round_trip(no_handle_leak, version):
    c = v.VCardContact.load(str(CARDS / "v30_full.vcf"))
    if version == "4.0":
        text = save(c, "3.0").replace(b"VERSION:3.0", b"VERSION:4.0")
        c = v.VCardContact.load(io.BytesIO(text))
    back = again(c, version)
    assert [(x.address, x.address_type) for x in back.labels] == [("Storgatan 1\nStockholm", D.WORK)]
    assert [a.street for a in back.delivery_addresses] == ["Storgatan 1, plan 3"]
    del c, back


@pytest.mark.parametrize("version", VERSIONS)
def test_empty_places_in_the_lists_are_not_written(no_handle_leak, version):
    # The lists take None; a card with such a place still saves, as if it were not there.
    c = v.VCardContact.load(str(CARDS / "v30_full.vcf"))
    if version == "4.0":
        c = v.VCardContact.load(io.BytesIO(save(c, "3.0").replace(b"VERSION:3.0", b"VERSION:4.0")))
    lists = (c.delivery_addresses, c.labels, c.telephone_numbers, c.emails, c.explanatory_info.urls)
    expected = save(c, version)
    for entries in lists:
        entries.insert(0, None)
        entries.append(None)
    assert save(c, version) == expected
    del c, lists, entries


NAME_PARTS = ("family_name", "given_name", "middle_name", "honorific_prefixes", "honorific_postfixes")


# Texts made of what the escaping rules of the three versions are about.
@pytest.mark.parametrize("version", VERSIONS)
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(parts=st.lists(st.text(st.sampled_from(list("a ;,:\\\n=\"é😀")), min_size=1, max_size=8), min_size=5, max_size=5))
@example(parts=["a\\", "b", "c", "d", "e"])
@example(parts=["a\\;", "\\\\;b", ";", "\\", "x\\"])
@example(parts=["\\n", "\\,", "=\n", "; ", "\\\\"])
def test_name_parts_round_trip_whatever_backslashes_they_hold(no_handle_leak, version, parts):
    c = new(version)
    for k, x in zip(NAME_PARTS, parts):
        setattr(c.identification_info.full_name, k, x)
    c.explanatory_info.note = "".join(parts)
    text = save(c, version)
    back = v.VCardContact.load(io.BytesIO(text))
    assert [getattr(back.identification_info.full_name, k) for k in NAME_PARTS] == parts, text
    assert back.explanatory_info.note == "".join(parts), text
    del c, back


def test_several_cards_round_trip(no_handle_leak):
    out = io.BytesIO()
    names = ["Één", "Two, Second", "Трое"]
    for i, n in enumerate(names):
        c = v.VCardContact()
        c.identification_info.display_name = n
        c.save(out, v.VCardSaveOptions(v.VCardVersion.V21 if i == 1 else v.VCardVersion.V30))
    out.seek(0)
    assert v.VCardContact.is_multi_contacts(out) is True
    assert out.tell() == 0  # asking leaves the stream where it was
    cards = v.VCardContact.load_as_multiple(out, "utf-8")
    assert [c.identification_info.display_name for c in cards] == names
    assert [c.explanatory_info.version for c in cards] == ["3.0", "2.1", "3.0"]
    del cards, c


@pytest.mark.parametrize("version", VERSIONS)
def test_lines_are_folded_at_75_octets_without_splitting_a_character(no_handle_leak, version):
    c = new(version)
    c.identification_info.display_name = "Ω" * 60 + "😀" * 30 + "x" * 100
    c.explanatory_info.note = AWKWARD * 10
    c.identification_info.photo = media(v.VCardPhoto, "image", L.INLINE, photo_type=v.VCardPhotoType.JPEG, data=BINARY)
    text = save(c, version)
    lines = text.split(b"\r\n")
    assert max(len(x) for x in lines) <= 76  # 2.1 quoted-printable: 75 and the soft break's '='
    if version != "2.1":
        assert max(len(x) for x in lines) <= 75
        assert any(x.startswith(b" ") for x in lines)
    for x in lines:
        x.decode("utf-8")  # each physical line holds whole characters
    back = v.VCardContact.load(io.BytesIO(text))
    assert back.identification_info.display_name == c.identification_info.display_name
    assert back.explanatory_info.note == c.explanatory_info.note
    assert bytes(back.identification_info.photo.data) == BINARY
    del c, back


def test_save_options_are_honoured(no_handle_leak, tmp_path):
    c = v.VCardContact()
    c.identification_info.nickname = "Nick"
    c.explanatory_info.fb_url = "https://x.test/fb"
    c.telephone_numbers.append(entry(v.VCardTelephoneNumber, telephone_number="1", telephone_type=T.HOME | T.FAX))
    v21 = save(c, "2.1", extensions=False).decode()
    assert "VERSION:2.1" in v21 and "TEL;HOME;FAX:1" in v21
    assert "NICKNAME" not in v21 and "FBURL" not in v21
    v21x = save(c, "2.1", extensions=True).decode()
    assert "X-NICKNAME:Nick" in v21x and "FBURL:https://x.test/fb" in v21x
    v30 = save(c, "3.0", extensions=False).decode()
    assert "TEL;TYPE=HOME,FAX:1" in v30 and "NICKNAME:Nick" in v30 and "FBURL" not in v30
    # the default options, the vCard format and no options all write 3.0 for a contact made here
    outs = []
    for how in (v.VCardSaveOptions.default, v.VCardSaveOptions(), mapi.ContactSaveFormat.V_CARD, None):
        p = tmp_path / "c.vcf"
        c.save(str(p), how)
        outs.append(p.read_bytes())
    c.save(str(tmp_path / "d.vcf"))
    assert len(set(outs + [(tmp_path / "d.vcf").read_bytes()])) == 1 and b"VERSION:3.0" in outs[0]
    # a 4.0 card stays 4.0 unless the options ask for another version
    four = v.VCardContact.load(str(CARDS / "v40.vcf"))
    assert save(four, "4.0").startswith(b"BEGIN:VCARD\r\nVERSION:4.0")
    assert save(four, "3.0").startswith(b"BEGIN:VCARD\r\nVERSION:3.0")
    o = v.VCardSaveOptions(v.VCardVersion.V21)
    assert (o.version, o.use_extensions, o.save_format) == (v.VCardVersion.V21, False, mapi.ContactSaveFormat.V_CARD)
    assert v.VCardSaveOptions.default is not v.VCardSaveOptions.default
    with pytest.raises(TypeError) as info:
        v.VCardSaveOptions(v.VCardVersion.V30, use_extensions=1)
    assert len(info.value.args[0]) == 3
    del c, four, o, info


@pytest.mark.parametrize("how", [mapi.ContactSaveFormat.WEB_DAV, mapi.ContactSaveFormat.MSG,
                                 "webdav options"])
def test_other_formats_are_refused(no_handle_leak, how):
    c = v.VCardContact()
    target = io.BytesIO()
    with pytest.raises(RuntimeError) as info:
        c.save(target, mapi.WebDavContactSaveOptions() if how == "webdav options" else how)
    assert "NotSupportedException" in str(info.value) and "saved as a vCard only" in str(info.value)
    assert target.getvalue() == b""
    del c, info


def test_an_agent_that_is_its_own_card_is_refused(no_handle_leak):
    c = v.VCardContact()
    c.organization.agent = entry(v.VCardAgent, agent_card=c)
    with pytest.raises(RuntimeError) as info:
        c.save(io.BytesIO())
    assert "agent cards nest deeper than 8" in str(info.value)
    c.organization.agent = None
    del c, info


def test_python_files_and_paths(no_handle_leak, tmp_path):
    c = v.VCardContact()
    c.identification_info.display_name = "Fíle"
    p = tmp_path / "f.vcf"
    with open(p, "wb") as f:
        c.save(f)
    with open(p, "rb") as f:
        assert v.VCardContact.load(f).identification_info.display_name == "Fíle"
    assert v.VCardContact.load(str(p), "utf-8").identification_info.display_name == "Fíle"
    del c


def test_the_key_is_written_as_pem(no_handle_leak, tmp_path):
    s = entry(v.VCardSecurity, key=base64.b64encode(BINARY).decode(), type="X509", encoding=mime.TransferEncoding.BASE64)
    out = io.BytesIO()
    s.save_to_pem(out)
    pem = out.getvalue().decode("ascii").splitlines()
    assert pem[0] == "-----BEGIN CERTIFICATE-----" and pem[-1] == "-----END CERTIFICATE-----"
    assert max(len(x) for x in pem[1:-1]) == 64
    assert base64.b64decode("".join(pem[1:-1])) == BINARY
    s.save_to_pem(str(tmp_path / "k.pem"))
    assert (tmp_path / "k.pem").read_text().splitlines() == pem
    with pytest.raises(TypeError) as info:
        s.save_to_pem(file_path=str(tmp_path / "k.pem"))
    assert len(info.value.args[0]) == 2
    with pytest.raises(RuntimeError) as info:
        v.VCardSecurity().save_to_pem(io.BytesIO())
    assert "the contact's key is empty" in str(info.value)
    with pytest.raises(TypeError) as info:
        s.encoding = 1
    assert str(info.value) == "can't build TransferEncoding value from 'int'"
    del s, info
