"""A contact saved as a vCard and loaded back, through the vCard writer and reader: the fields a
card holds come back as they went, categories that a card has no type for come back as the nearest
one, and the card itself is one that the vCard module reads."""
import datetime
import io
import pathlib

import pytest
import vobject

import orvane.email as e

p = e.personalinfo
m = e.mapi
vcard = e.personalinfo.vcard

# (phone category, preferred, the category it comes back as)
PHONES = [("home", False, "home"), ("work", True, "work"), ("mobile", False, "mobile"), ("fax", False, "fax"),
          ("home_fax", False, "home_fax"), ("work_fax", False, "work_fax"), ("pager", False, "pager"),
          ("car", False, "car"), ("isdn", False, "isdn"), ("radio", False, "radio"), ("company", False, "company"),
          ("assistant", False, "assistant"), ("primary", False, "primary"),
          ("telex", False, "custom"), ("office", False, "custom")]


def contact():
    c = p.Contact()
    c.given_name, c.middle_name, c.surname, c.prefix, c.suffix = "Ada", "Augusta", "King", "Lady", "FRS"
    c.display_name, c.nickname = "Ada King", "Ada"
    c.company_name, c.job_title, c.profession = "Analytical Engines Ltd", "Analyst", "Mathematician"
    c.department_name = "Difference Engines"
    c.notes = "Notes on the engine;\nwith a comma, a semicolon and a line break"
    c.photo = p.ContactPhoto(b"\xff\xd8picture bytes", m.MapiContactPhotoImageFormat.JPEG)
    c.events.birthday = datetime.datetime(1815, 12, 10)
    for n, (category, prefered, _) in enumerate(PHONES):
        number = p.PhoneNumber()
        number.number, number.category, number.prefered = f"+44 20 7946 01{n:02d}", getattr(p.PhoneNumberCategory, category), prefered
        c.phone_numbers.append(number)
    for n, category in enumerate(["email1", "email2", "email3"]):
        a = p.EmailAddress(f"ada{n}@example.test")
        a.category, a.prefered = getattr(p.EmailAddressCategory, category), n == 1
        c.email_addresses.append(a)
    for category, city in [("home", "London"), ("work", "Cambridge")]:
        a = p.PostalAddress()
        a.category = getattr(p.PostalAddressCategory, category)
        a.street, a.city, a.state_or_province, a.postal_code = f"1 {city} Road", city, "England", "AB1 2CD"
        a.country, a.post_office_box = "United Kingdom", f"PO {city}"
        a.prefered, a.is_mailing_address = category == "home", category == "work"
        c.physical_addresses.append(a)
    for category in ["home", "work"]:
        u = p.Url()
        u.href, u.category = f"https://example.test/{category}", getattr(p.UrlCategory, category)
        c.urls.append(u)
    return c


def card_of(c, *how):
    data = io.BytesIO()
    c.save(data, *how)
    return data.getvalue()


def back(data):
    return p.Contact.load(io.BytesIO(data), p.ContactLoadFormat.V_CARD)


HOW = [(m.ContactSaveFormat.V_CARD,), (vcard.VCardSaveOptions(),), (vcard.VCardSaveOptions(vcard.VCardVersion.V21),)]


@pytest.mark.parametrize("how", HOW, ids=["format", "options 3.0", "options 2.1"])
def test_a_contact_round_trips_through_a_vcard(no_handle_leak, how):
    c = contact()
    data = card_of(c, *how)
    assert data.startswith(b"BEGIN:VCARD") and (b"VERSION:2.1" in data) == (how[0] is HOW[2][0])
    r = back(data)
    names = ["given_name", "middle_name", "surname", "prefix", "suffix", "display_name", "nickname", "company_name",
             "department_name", "job_title", "profession", "notes"]
    want = {n: getattr(c, n) for n in names}
    if b"VERSION:2.1" in data:
        want["nickname"] = None   # a 2.1 card has no nickname without extensions
    assert {n: getattr(r, n) for n in names} == want
    assert r.events.birthday == datetime.datetime(1815, 12, 10)
    assert (bytes(r.photo.data), r.photo.photo_image_format) == (b"\xff\xd8picture bytes", m.MapiContactPhotoImageFormat.JPEG)
    assert [(x.number, x.category, x.prefered) for x in r.phone_numbers] == [
        (f"+44 20 7946 01{n:02d}", getattr(p.PhoneNumberCategory, want), prefered)
        for n, (_, prefered, want) in enumerate(PHONES)]
    assert [(x.address, x.category, x.prefered) for x in r.email_addresses] == [
        (f"ada{n}@example.test", getattr(p.EmailAddressCategory, f"email{n + 1}"), n == 1) for n in range(3)]
    assert [(a.category, a.street, a.city, a.state_or_province, a.postal_code, a.country, a.post_office_box,
             a.prefered, a.is_mailing_address) for a in r.physical_addresses] == [
        (a.category, a.street, a.city, a.state_or_province, a.postal_code, a.country, a.post_office_box,
         a.prefered, a.is_mailing_address) for a in c.physical_addresses]
    assert [(u.href, u.category) for u in r.urls] == [(u.href, u.category) for u in c.urls]
    del c, r


def test_the_card_is_one_the_vcard_module_reads(tmp_path, no_handle_leak):
    c = contact()
    path = str(tmp_path / "ada.vcf")
    c.save(path, m.ContactSaveFormat.V_CARD)
    card = vcard.VCardContact.load(path)
    assert card.identification_info.full_name.family_name == "King"
    assert card.organization.organization == "Analytical Engines Ltd;Difference Engines"
    assert sorted(x.email_address for x in card.emails) == [f"ada{n}@example.test" for n in range(3)]
    r = p.Contact.load(path, p.ContactLoadFormat.V_CARD)
    assert (r.surname, r.phone_numbers.home) == ("King", "+44 20 7946 0100")
    del c, card, r


def test_a_contact_without_a_display_name_is_shown_by_its_names(no_handle_leak):
    c = p.Contact()
    c.given_name, c.surname = "Charles", "Babbage"
    r = back(card_of(c, m.ContactSaveFormat.V_CARD))
    assert (r.given_name, r.surname, r.display_name) == ("Charles", "Babbage", "Charles Babbage")
    assert len(r.phone_numbers) == len(r.email_addresses) == len(r.urls) == 0 and r.photo is None
    del c, r


def test_the_default_format_stays_the_container(no_handle_leak):
    c = contact()
    data = card_of(c)
    assert not data.startswith(b"BEGIN:VCARD")
    assert p.Contact.load(io.BytesIO(data)).surname == "King"
    with pytest.raises(RuntimeError, match="signature"):
        p.Contact.load(io.BytesIO(card_of(c, m.ContactSaveFormat.V_CARD)))   # a card read as the container
    del c


def test_what_is_no_card_is_refused(no_handle_leak):
    for data in (b"", b"BEGIN:VCARD", b"just text\r\n"):
        with pytest.raises(RuntimeError, match="Proxy error"):
            back(data)
    with pytest.raises(RuntimeError, match="NotSupportedException"):
        p.Contact.load(io.BytesIO(b"BEGIN:VCARD"), p.ContactLoadFormat.WEB_DAV)


# (company, department, the card's ORG as python3-vobject reads a 3.0 card, the line of a 2.1 card)
ORGS = [("Acme", "R&D", ["Acme", "R&D"], b"ORG:Acme;R&D"),
        ("Smith; Jones, Partners", None, ["Smith; Jones, Partners"], b"ORG:Smith\\; Jones, Partners"),
        ("Smith; Jones", "Research;Lab 2", ["Smith; Jones", "Research", "Lab 2"], b"ORG:Smith\\; Jones;Research;Lab 2"),
        (None, "R&D", ["", "R&D"], b"ORG:;R&D"),
        ("Back\\slash\\", "unit\\", ["Back\\slash\\", "unit\\"], b"ORG:Back\\slash\\\\;unit\\")]


@pytest.mark.parametrize("company,department,org,line21", ORGS)
@pytest.mark.parametrize("how", HOW, ids=["format", "options 3.0", "options 2.1"])
def test_company_and_department_are_the_organization_and_its_units(no_handle_leak, how, company, department, org, line21):
    c = p.Contact()
    c.surname, c.company_name, c.department_name = "X", company, department
    data = card_of(c, *how)
    if b"VERSION:2.1" in data:
        assert line21 + b"\r\n" in data   # 2.1 escapes only the semicolon
    else:
        assert vobject.readOne(data.decode()).org.value == org
    r = back(data)
    assert (r.company_name, r.department_name) == (company, department)
    mapi = m.MapiContact.from_v_card(io.BytesIO(data))
    assert (mapi.professional_info.company_name, mapi.professional_info.department_name) == (company, department)
    del c, r, mapi


SEVERAL = (b"BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\nBDAY:--0415\r\nREV:0\r\nORG:Acme;Sales\r\nEND:VCARD\r\n"
           b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:B;Bob;;;\r\nFN:Bob\r\nBDAY:1970-01-02\r\nEND:VCARD\r\n")


def test_a_birthday_without_a_year_leaves_a_file_of_several_cards_readable(no_handle_leak):
    assert vcard.VCardContact.is_multi_contacts(io.BytesIO(SEVERAL)) is True
    cards = vcard.VCardContact.load_as_multiple(io.BytesIO(SEVERAL), None)
    assert [c.identification_info.birthday for c in cards] == [datetime.datetime(1604, 4, 15), datetime.datetime(1970, 1, 2)]
    ann = back(SEVERAL)
    assert (ann.display_name, ann.events.birthday, ann.company_name, ann.department_name) == (
        "Ann", datetime.datetime(1604, 4, 15), "Acme", "Sales")
    # through a MAPI contact and back to a card, the birthday stays one without a year: the card as
    # read, and in the form of 3.0
    mapi = m.MapiContact.from_v_card(io.BytesIO(SEVERAL))
    assert mapi.events.birthday == datetime.datetime(1604, 4, 15)
    out = io.BytesIO()
    mapi.save(out, m.ContactSaveFormat.V_CARD)
    assert out.getvalue() == SEVERAL[:SEVERAL.index(b"BEGIN:VCARD", 1)]
    out = io.BytesIO()
    mapi.save(out, vcard.VCardSaveOptions(vcard.VCardVersion.V30))
    assert b"BDAY:--04-15" in out.getvalue()
    assert vobject.readOne(out.getvalue().decode()).bday.value == "--04-15"
    del cards, ann, mapi


def test_a_broken_value_names_its_card_and_property(no_handle_leak):
    data = SEVERAL + b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cleo\r\nPHOTO:data:image/png;base64\r\nEND:VCARD\r\n"
    for load in (lambda: back(data), lambda: m.MapiContact.from_v_card(io.BytesIO(data)),
                 lambda: vcard.VCardContact.load_as_multiple(io.BytesIO(data), None)):
        with pytest.raises(RuntimeError) as info:
            load()
        assert "a vCard data URI has no ',' (card 3 'Cleo', property PHOTO)" in str(info.value)


@pytest.mark.parametrize("how", HOW, ids=["format", "options 3.0", "options 2.1"])
def test_messengers_anniversary_and_people_are_written(no_handle_leak, how):
    c = p.Contact()
    c.display_name = c.given_name = "Ann"
    im = p.InstantMessengerAddress()
    im.address, im.category, im.prefered = "xmpp:ann@example.test", p.InstantMessengerCategory.jabber, True
    c.instant_messengers.append(im)
    c.events.anniversary = datetime.datetime(2010, 6, 5)
    c.associated_persons.spouse = "Bob Smith, Jr."
    c.associated_persons.mother = "Eve; Senior"
    data = card_of(c, *how)
    theirs = vobject.readOne(data.decode(), allowQP=True)
    v21 = b"VERSION:2.1" in data
    assert theirs.contents["x-impp" if v21 else "impp"][0].value == "xmpp:ann@example.test"
    assert theirs.contents["x-anniversary"][0].value == ("20100605" if v21 else "2010-06-05")
    if v21:
        # 2.1 escapes no comma (python3-vobject splits there all the same)
        assert b"\r\nX-RELATED;spouse:Bob Smith, Jr.\r\n" in data
    else:
        related = {x.params["TYPE"][0]: x.value for x in theirs.contents["x-related"]}
        assert related == {"spouse": "Bob Smith, Jr.", "x-mother": "Eve; Senior"}
    r = back(data)
    assert [(x.address, x.category, x.prefered) for x in r.instant_messengers] == [
        ("xmpp:ann@example.test", p.InstantMessengerCategory.jabber, True)]
    assert r.events.anniversary == datetime.datetime(2010, 6, 5)
    assert (r.associated_persons.spouse, r.associated_persons.mother) == ("Bob Smith, Jr.", "Eve; Senior")
    del c, im, r


def test_a_40_card_gives_its_messengers_anniversary_and_people(no_handle_leak):
    data = (pathlib.Path(__file__).resolve().parent / "fixtures" / "vcards" / "resave" / "rfc6350_40.vcf").read_bytes()
    r = back(data)
    assert [x.address for x in r.instant_messengers] == ["xmpp:simon@exemplar.example"]
    assert r.events.anniversary == datetime.datetime(2009, 8, 8, 19, 30, tzinfo=datetime.timezone.utc)
    assert r.associated_persons.spouse == "Marie Perreault"
    del r


PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(40))


def test_a_png_photo_stays_one_between_a_contact_and_a_card(no_handle_leak):
    c = p.Contact()
    c.display_name = "Ann"
    c.photo = p.ContactPhoto(PNG, m.MapiContactPhotoImageFormat.UNDEFINED)
    data = card_of(c, m.ContactSaveFormat.V_CARD)
    assert vobject.readOne(data.decode()).photo.params["TYPE"] == ["PNG"]
    r = back(data)
    assert (bytes(r.photo.data), r.photo.photo_image_format) == (PNG, m.MapiContactPhotoImageFormat.UNDEFINED)
    # and a contact read from a card with a PNG photo writes it as PNG
    assert b"TYPE=PNG" in card_of(r, m.ContactSaveFormat.V_CARD)
    del c, r


# Cards as address books write them, with lines a contact has no field for: categories, grouped
# labels, extension lines, the product, e-mail types.
KEPT_CARDS = [
    b"BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Example//Cards 1.0//EN\r\nN:Example;Ann;;;\r\nFN:Ann Example\r\n"
    b"EMAIL;type=INTERNET;type=HOME;type=pref:ann@home.test\r\nEMAIL;type=INTERNET;type=WORK:ann@work.test\r\n"
    b"TEL;type=CELL;type=VOICE:+44 7700 900123\r\nitem2.ADR;type=HOME:;;1 High St;Leeds;;LS1 1AA;UK\r\n"
    b"item2.X-ABADR:gb\r\nCATEGORIES:Work,VIP\r\nitem1.URL:https://ann.test\r\nitem1.X-ABLabel:_$!<HomePage>!$_\r\n"
    b"X-SOCIALPROFILE;type=twitter:https://t.test/ann\r\nNOTE:Met at the fair\\, 2023\r\nEND:VCARD\r\n",
    b"BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Bob\r\nFN:Bob Smith\r\nTEL;WORK;VOICE:+1 555 0100\r\nX-CATEGORIES:Suppliers\r\n"
    b"EMAIL;INTERNET:bob@example.test\r\nX-MS-OL-DEFAULT-POSTAL-ADDRESS:2\r\nEND:VCARD\r\n",
    b"BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nFN:Cleo\r\nN:;Cleo;;;\r\nCATEGORIES:Family\r\n"
    b"EMAIL;TYPE=home;PREF=1:cleo@example.test\r\nGENDER:F\r\nEND:VCARD\r\n",
    b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Dan;;;\r\nFN:Dan Doe\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\r\n"
    b"X-PHONETIC-FIRST-NAME:Dan\r\nEND:VCARD\r\n",
]


def through_storage(tmp_path, mapi_contact):
    pst = e.storage.pst
    with pst.PersonalStorage.create(str(tmp_path / "c.pst"), pst.FileFormatVersion.UNICODE) as s:
        folder = s.root_folder.add_sub_folder("Contacts")
        entry = folder.add_mapi_message_item(mapi_contact)
        del folder
        return s.extract_message(entry).to_mapi_message_item()


def as_mapi(c):
    code, obj = c._cast_from(m.MapiContact._type_of())
    return m.MapiContact._cast_to(obj)[1]


def contact_of(data):
    return p.Contact.load(io.BytesIO(data), p.ContactLoadFormat.V_CARD)


def vcf(c):
    return card_of(c, m.ContactSaveFormat.V_CARD)


# How a card reaches a contact and back to a card, each unedited.
ROUTES = {
    "contact": lambda data, tmp: vcf(contact_of(data)),
    "MAPI contact": lambda data, tmp: vcf(m.MapiContact.from_v_card(io.BytesIO(data))),
    "contact, MSG, contact": lambda data, tmp: vcf(p.Contact.load(io.BytesIO(card_of(as_mapi(contact_of(data)))),
                                                                  p.ContactLoadFormat.MSG)),
    "MAPI contact in a storage": lambda data, tmp: vcf(through_storage(tmp, m.MapiContact.from_v_card(io.BytesIO(data)))),
}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("data", KEPT_CARDS, ids=["3.0", "2.1", "4.0", "photo"])
def test_an_unedited_contact_gives_its_card_back_as_read(tmp_path, no_handle_leak, route, data):
    assert ROUTES[route](data, tmp_path) == data


def test_a_mapi_contact_holds_the_categories_of_its_card(tmp_path, no_handle_leak):
    for n, (data, categories) in enumerate(zip(KEPT_CARDS[:3], [["Work", "VIP"], ["Suppliers"], ["Family"]])):
        mapi = m.MapiContact.from_v_card(io.BytesIO(data))
        assert list(mapi.categories) == categories
        (tmp_path / str(n)).mkdir()
        assert list(through_storage(tmp_path / str(n), mapi).categories) == categories
        assert list(as_mapi(contact_of(data)).categories) == categories
        del mapi
    # Categories given to a MAPI contact of no card are a card's CATEGORIES.
    made = m.MapiContact("Dan", "dan@example.test")
    made.categories = ["Golf", "Club, the"]
    card = vobject.readOne(vcf(made).decode())
    assert card.categories.value == ["Golf", "Club, the"]
    del made


def lines(data):
    return data.decode().split("\r\n")


def edit_contact(data, change):
    c = contact_of(data)
    change(c)
    return vcf(c)


def edit_mapi(data, change):
    mapi = m.MapiContact.from_v_card(io.BytesIO(data))
    change(mapi)
    return vcf(mapi)


def retype(c):
    c.email_addresses[1].address = "ann@new.test"


def renumber(c):
    c.phone_numbers[0].number = "+44 7700 900999"


def drop_email(c):
    c.email_addresses.remove(c.email_addresses[0])


def recategorize(mapi):
    mapi.categories = ["Friends"]


def rename(mapi):
    mapi.name_info.surname = "Sample"


# (edit, the lines it changes as (line read, line written); None: a line removed)
EDITS = [
    (edit_contact, lambda c: setattr(c, "given_name", "Anna"), [("N:Example;Ann;;;", "N:Example;Anna;;;")]),
    (edit_contact, retype, [("EMAIL;type=INTERNET;type=WORK:ann@work.test",
                             "EMAIL;TYPE=INTERNET;type=WORK:ann@new.test")]),
    (edit_contact, renumber, [("TEL;type=CELL;type=VOICE:+44 7700 900123", "TEL;TYPE=VOICE,CELL:+44 7700 900999")]),
    (edit_contact, drop_email, [("EMAIL;type=INTERNET;type=HOME;type=pref:ann@home.test", None)]),
    (edit_contact, lambda c: setattr(c, "notes", "Met twice"), [("NOTE:Met at the fair\\, 2023", "NOTE:Met twice")]),
    (edit_mapi, recategorize, [("CATEGORIES:Work,VIP", "CATEGORIES:Friends")]),
    (edit_mapi, rename, [("N:Example;Ann;;;", "N:Sample;Ann;;;")]),
]


@pytest.mark.parametrize("edit,change,changed", EDITS)
def test_an_edit_of_a_contact_changes_its_line_and_no_other(no_handle_leak, edit, change, changed):
    want = lines(KEPT_CARDS[0])
    for read, written in changed:
        at = want.index(read)
        if written is None:
            del want[at]
        else:
            want[at] = written
    got = edit(KEPT_CARDS[0], change)
    assert lines(got) == want
    vobject.readOne(got.decode())  # a card a reader takes
