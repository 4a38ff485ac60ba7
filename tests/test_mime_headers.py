"""The MIME header model: the header collection against a Python list of the same field names (its
own item and slice subscript, negative and beyond-32-bit indices), content type and disposition
parameters and dates, the constants, the root members that hand these objects out, and the MAPI
and MIME enumerations at their widths through the converters."""
import datetime
import email as email_module
import email.policy
import operator

import pytest


pytestmark = pytest.mark.usefixtures("no_handle_leak")

FIELDS = [("Received", "from a"), ("Subject", "hello"), ("Received", "from b"), ("To", "ann@example.com"),
          ("X-Mailer", "orvane")]
NAMES = [name for name, _ in FIELDS]


@pytest.fixture(scope="module")
def mime(email):
    return email.mime




def filled(mime, fields=FIELDS):
    h = mime.HeaderCollection()
    for name, value in fields:
        h.add(name, value)
    return h


KEYS = [0, 1, 4, -1, -5, True, False, slice(None), slice(1, 3), slice(3, 1), slice(7, None), slice(None, None, -1),
        slice(None, None, 2), slice(-2, None), slice(-100, 100), slice(4, 0, -2), slice(2**40, None),
        slice(None, -2**40, -1)]


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_subscript_reads_as_a_list_reads(mime, key):
    h = filled(mime)
    assert h[key] == NAMES[key]
    if isinstance(key, slice):
        assert type(h[key]) is list


@pytest.mark.parametrize("key", [5, -6, 2**31, -2**31 - 1, 2**32, 2**32 - 1, -2**32 - 5, 2**31 - 1 + 2**32, 2**62])
def test_an_index_outside_is_refused_without_a_call_beyond_32_bits(mime, hooks, key):
    h = filled(mime)
    with pytest.raises(IndexError, match="list index out of range"):
        h[key]
    with pytest.raises(IndexError, match="list index out of range"):
        NAMES[key]
    calls = [x.partition("(")[0] for x in hooks.read() if "btp_SqGetItem" in x]
    # Positions beyond 32 bits, the length added, never reach .NET (where they would be cut).
    beyond = not -2**31 <= (key + len(NAMES) if key < 0 else key) < 2**31
    assert calls == ([] if beyond else ["HeaderCollection::btp_SqGetItem"])


def test_an_index_beyond_the_machine_size_is_an_index_error(mime):
    with pytest.raises(IndexError):
        filled(mime)[2**70]


@pytest.mark.parametrize("key,error,message", [
    (1.5, TypeError, "list indices must be integers or slices, not float"),
    ("Subject", TypeError, "list indices must be integers or slices, not str"),
    (None, TypeError, "list indices must be integers or slices, not NoneType"),
    (slice(None, None, 0), ValueError, "slice step cannot be zero"),
    (slice("a", None), TypeError, "slice indices must be integers or None or have an __index__ method"),
])
def test_keys_that_are_no_index_or_slice(mime, key, error, message):
    h = filled(mime)
    with pytest.raises(error, match=message):
        h[key]


def test_a_slice_reads_every_item_unchecked_and_the_sequence_slot_checks(mime, hooks):
    h = filled(mime)
    hooks.read()
    assert h[1:4] == NAMES[1:4]
    assert [x.partition("(")[0] for x in hooks.read() if "SqGetItem" in x] == \
        ["HeaderCollection::btp_SqGetItemNoCheck"] * 3
    assert h[:0] == [] and mime.HeaderCollection()[:] == []
    assert [x for x in hooks.read() if "SqGetItem" in x] == []


def test_a_failing_slice_read_is_an_error_never_a_short_list(mime, hooks):
    h = filled(mime)
    hooks.throw("HeaderCollection::btp_SqGetItemNoCheck")
    with pytest.raises(RuntimeError, match="Proxy error"):
        h[0:3]
    hooks.throw("HeaderCollection::btp_SqGetItem")
    with pytest.raises(RuntimeError, match="Proxy error"):
        h[0]
    hooks.throw(None)
    assert h[:] == NAMES


def test_items_cannot_be_assigned_or_deleted(mime):
    h = filled(mime)
    for op in (lambda: operator.setitem(h, 0, "x"), lambda: operator.delitem(h, 0),
               lambda: operator.setitem(h, slice(0, 1), ["x"])):
        with pytest.raises(TypeError):
            op()
    assert list(h) == NAMES


def test_the_collection_behaves_as_the_list_of_its_names(mime):
    h = filled(mime)
    oracle = list(NAMES)
    assert (len(h), h.length, list(h), h.copy()) == (len(oracle), len(oracle), oracle, oracle)
    assert ("Subject" in h, "Cc" in h, h.contains("To"), h.count("Received")) == (True, False, True, 2)
    assert h + ["A"] == oracle + ["A"] and h * 2 == oracle * 2
    h.append("Cc")
    oracle.append("Cc")
    h.remove("Received")
    oracle.remove("Received")
    h += ["Bcc"]
    oracle += ["Bcc"]
    h.extend(("Y", "Z"))
    oracle.extend(("Y", "Z"))
    assert list(h) == oracle and h[-1] == oracle[-1]
    with pytest.raises(ValueError, match=r"list.remove\(x\): x not in list"):
        h.remove("Nothing")
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        5 in h
    h.clear()
    assert list(h) == [] and h.has_keys() is False
    # The collection's own methods, in the collection's order, before the members.
    names = [k for k in vars(type(h)) if not k.startswith("_")]
    assert names[:7] == ["append", "remove", "clear", "extend", "contains", "count", "copy"]


def test_repetition_in_place_beyond_32_bits_is_refused_before_it_is_asked(mime, hooks):
    h = filled(mime)
    for n in (2**31, 2**32 + 1, 2**40):
        with pytest.raises(MemoryError):
            h *= n
    assert [x for x in hooks.read() if "Repeat" in x] == []
    assert list(h) == NAMES
    h *= 2
    assert list(h) == NAMES * 2


def test_fields_by_name_and_position(mime):
    h = filled(mime)
    assert (h.get(1), h.get("subject"), h.get("Received"), h.get("Cc")) == ("hello", "hello", "from a,from b", None)
    assert (h.get_key(3), list(h.get_values("received")), h.get_values("Cc")) == ("To", ["from a", "from b"], None)
    assert list(h.all_keys) == ["Received", "Subject", "To", "X-Mailer"] == list(h.keys)
    h.set("Received", "only")  # the first of the name, as Python's replace_header does; the others stay
    h.insert("Return-Path", "<a@b>")
    assert list(h) == ["Return-Path"] + NAMES
    assert list(h.get_values("Received")) == ["only", "from b"]
    with pytest.raises(RuntimeError, match="no field name"):
        h.add("Bad Name", "x")
    h.add_("Bad Name", "x")  # as it stands
    assert h[-1] == "Bad Name"
    h.add("Subject2", "=?utf-8?B?w6lsw6h2ZQ==?= =?iso-8859-1?Q?caf=E9_noir?=")
    assert h.get_decoded_value("Subject2") == "élèvecafé noir"
    other = mime.HeaderCollection(h)
    other.add(filled(mime, [("Cc", "bo@example.com")]))
    assert list(other) == list(h) + ["Cc"] and len(h) == len(other) - 1
    with pytest.raises(TypeError) as raised:
        h.get(1.5)
    assert raised.value.args[0] == ["can't build 'Int32' from 'float'", "can't build String from 'float'"]


def test_content_type_and_its_parameters(mime):
    ct = mime.ContentType('text/plain; charset=utf-8; name="a b.txt"; format=flowed')
    assert (ct.media_type, ct.char_set, ct.name, ct.boundary) == ("text/plain", "utf-8", "a b.txt", None)
    p = ct.parameters
    assert list(p.keys) == ["charset", "name", "format"]
    assert (p.contains_key("FORMAT"), p.contains_key("size")) == (True, False)
    p.remove("format")
    p.remove("absent")  # nothing to remove is no error
    p.add("delsp", "yes")
    ct.boundary = "b-1"
    ct.char_set = None
    assert list(ct.parameters.keys) == ["name", "delsp", "boundary"]
    assert str(ct) == 'text/plain; name="a b.txt"; delsp=yes; boundary=b-1'
    with pytest.raises(RuntimeError, match="already present"):
        p.add("name", "again")
    p.clear()
    assert list(ct.parameters.keys) == []
    assert mime.ContentType().media_type == "application/octet-stream"
    with pytest.raises(RuntimeError, match="no media type"):
        ct.media_type = "plain"
    with pytest.raises(TypeError, match="type has no available constructor"):
        mime.TrackingStringDictionary()


@pytest.mark.parametrize("text,name,written", [
    ('text/plain; name="say \\"hi\\" now"', 'say "hi" now', 'text/plain; name="say \\"hi\\" now"'),
    ('text/plain; name="a\\\\b; c"', "a\\b; c", 'text/plain; name="a\\\\b; c"'),
    ('text/plain; name="\\;"; format=flowed', ";", 'text/plain; name=";"; format=flowed'),
])
def test_a_quoted_pair_reads_as_its_character(mime, text, name, written):
    ct = mime.ContentType(text)
    assert ct.name == name and str(ct) == written
    assert mime.ContentType(str(ct)).name == name  # written back, it reads the same


def test_content_disposition_with_its_dates_and_size(mime):
    cd = mime.ContentDisposition('attachment; filename="report.pdf"; size=1200; '
                                 'creation-date="Tue, 02 Jan 2024 10:30:00 +0000"')
    assert (cd.disposition_type, cd.file_name, cd.size, cd.inline) == ("attachment", "report.pdf", 1200, False)
    assert cd.creation_date == datetime.datetime(2024, 1, 2, 10, 30, tzinfo=datetime.timezone.utc)
    when = datetime.datetime(2023, 5, 6, 7, 8, 9, tzinfo=datetime.timezone.utc)
    cd.read_date = when
    cd.modification_date = when
    assert (cd.read_date, cd.modification_date) == (when, when)
    cd.inline = True
    cd.size = -1  # no size parameter
    assert (cd.disposition_type, cd.size, "size" in list(cd.parameters.keys)) == ("inline", -1, False)
    assert list(cd.parameters.keys) == ["filename", "creation-date", "read-date", "modification-date"]
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        cd.inline = 1
    with pytest.raises(OverflowError):
        cd.size = 2**63
    with pytest.raises(TypeError, match="can't build DateTime from 'str'"):
        cd.creation_date = "yesterday"
    assert mime.ContentDisposition().disposition_type == "attachment"
    with pytest.raises(TypeError):
        mime.ContentDisposition(content_type="inline")


# A name or type that ends in a line end is refused when given, not when its message is saved.
@pytest.mark.parametrize("give,said", [
    (lambda mime: mime.HeaderCollection().add("X-Tag\n", "t"), "is no field name"),
    (lambda mime: setattr(mime.ContentType("text/plain"), "media_type", "text/plain\n"), "is no media type"),
    (lambda mime: setattr(mime.ContentDisposition(), "disposition_type", "inline\n"), "is no disposition type"),
])
def test_a_trailing_line_end_makes_no_token(mime, give, said):
    with pytest.raises(RuntimeError, match=said):
        give(mime)


def test_headers_and_names_constants(mime):
    h = mime.MimeHeader("Subject", "hello")
    c = h.clone()
    assert c is not h and (c.name, c.raw_content) == ("Subject", "hello")
    text = mime.MediaTypeNames.Text
    assert (text.PLAIN, text.RICH_TEXT, mime.MediaTypeNames.Image.PNG, mime.MediaTypeNames.Application.PDF) == \
        ("text/plain", "text/richtext", "image/png", "application/pdf")
    assert (mime.DispositionTypeNames.ATTACHMENT, mime.DispositionTypeNames.INLINE) == ("attachment", "inline")
    assert mime.MediaTypeNames.parse_name(" Text/HTML ") == "text/html"
    assert mime.MediaTypeNames.parse_name("html") is None
    assert not hasattr(mime, "Text") and type(text).__name__ == "type"
    assert mime.MimeException("failed")._type_of() is not None


def test_root_members_hand_out_the_header_model(email, mime):
    ct = mime.ContentType("text/csv; charset=utf-8; name=data.csv")
    a = email.Attachment.create_attachment_from_string("a,b\n", ct)
    assert (a.content_type.media_type, a.content_type.name, a.name) == ("text/csv", "data.csv", "data.csv")
    assert (a.content_disposition.disposition_type, a.content_disposition.file_name) == ("attachment", "data.csv")
    assert a.transfer_encoding == mime.TransferEncoding.UNKNOWN
    a.transfer_encoding = mime.TransferEncoding.BASE64
    a.headers.add("X-Part", "1")
    assert (a.transfer_encoding, list(a.headers)) == (mime.TransferEncoding.BASE64, ["X-Part"])
    with pytest.raises(TypeError, match="can't build TransferEncoding value from 'int'"):
        a.transfer_encoding = 1
    a.content_type = mime.ContentType("application/pdf")
    assert a.content_type.media_type == "application/pdf"
    v = email.AlternateView.create_alternate_view_from_string("<p>x</p>", mime.ContentType("text/html"),
                                                              mime.TransferEncoding.QUOTED_PRINTABLE)
    assert (v.content_type.media_type, v.transfer_encoding) == ("text/html", mime.TransferEncoding.QUOTED_PRINTABLE)
    r = email.LinkedResource.create_linked_resource_from_string("x", mime.ContentType("text/plain"))
    assert r.content_disposition.inline is True
    m = email.MailMessage()
    assert m.body_type == email.mapi.BodyContentType.PLAIN_TEXT
    m.is_body_html = True
    assert m.body_type == email.mapi.BodyContentType.HTML
    m.headers.add("X-Tag", "t")
    assert list(m.headers) == ["X-Tag"]


# (module, enumeration, value): members at the width's edges and flag values that no member holds
WIDTHS = [
    ("mapi", "MapiMessageFlags", 2**40 | 1),
    ("mapi", "MapiMessageFlags", 2**63 - 1),
    ("mapi", "MapiMessageFlags", 2**63 - 2**62),
    ("mapi", "MapiRecipientType", -2**31),
    ("mapi", "MapiRecipientType", -1),
    ("mapi", "MapiRecipientType", 0x10000000),
    ("mapi", "MapiContactPhotoImageFormat", -1),
    ("mapi", "MapiJournalFlags", 0x40000001),
    ("mapi", "MapiCalendarBusyStatus", -1),
    ("mime", "TransferEncoding", -1),
]


@pytest.mark.parametrize("module,name,value", WIDTHS)
def test_values_cross_at_their_width(email, module, name, value):
    cls = getattr(getattr(email, module), name)
    member = cls(value)
    uni = member._as_uni_enum()  # to .NET at the width
    assert tuple(cls._cast_as(uni)) == (1, member) and cls._reinterpret_obj(uni).value == value
    assert str(member.get_type()).endswith("." + name)


@pytest.mark.parametrize("module,name,value", [
    ("mapi", "MapiMessageFlags", 2**63),
    ("mapi", "MapiMessageFlags", 2**64 + 1),
    ("mapi", "MapiRecipientType", 2**31),
    ("mapi", "MapiRecipientType", 2**32 + 1),
    ("mapi", "MapiJournalDocumentStatus", 2**32 | 1),
    ("mime", "TransferEncoding", 2**33),
])
def test_values_beyond_their_width_are_refused_naming_the_enumeration(email, module, name, value):
    beyond = getattr(getattr(email, module), name)(value)
    for op in (beyond._as_uni_enum, beyond.get_type):
        with pytest.raises(OverflowError, match=f"to convert to '{name}'"):
            op()


# A field given as text is read as a loaded part's field is: comments and folds are no part of a value,
# text after a value is passed over, RFC 2231's sections are joined; judged by Python's email.
PROPERTIES = {"charset": "char_set", "name": "name", "boundary": "boundary", "filename": "file_name"}


@pytest.mark.parametrize("make,text,value,params", [
    ("ContentType", "text/plain; charset=us-ascii (Plain text)", "text/plain", {"charset": "us-ascii"}),
    ("ContentType", "text/plain (c); name = \"a b.txt\" (x);\r\n charset=utf-8", "text/plain",
     {"name": "a b.txt", "charset": "utf-8"}),
    ("ContentType", "multipart/mixed; boundary=BB junk", "multipart/mixed", {"boundary": "BB"}),
    ("ContentType", "application/x; name*0=a; name*1=\"b c\"", "application/x", {"name": "ab c"}),
    ("ContentDisposition", "attachment (c) ; filename=\"q\\\"x.txt\" (more)", "attachment", {"filename": 'q"x.txt'}),
    ("ContentDisposition", "inline; filename*=utf-8''%E2%82%AC.txt", "inline", {"filename": "€.txt"}),
])
def test_a_field_given_as_text_reads_as_a_loaded_one(mime, make, text, value, params):
    field = getattr(mime, make)(text)
    got = field.media_type if make == "ContentType" else field.disposition_type
    read = (got, list(field.parameters.keys), {k: getattr(field, PROPERTIES[k]) for k in params})
    del field
    assert read == (value, list(params), params)
    name = "Content-Type" if make == "ContentType" else "Content-Disposition"
    python = email_module.message_from_string(f"{name}: {text}\n\nx", policy=email_module.policy.default)
    assert {k: python[name].params[k] for k in params} == params


# A segment that holds no parameter is refused, naming it.
@pytest.mark.parametrize("make,text", [("ContentType", "text/plain; charset"), ("ContentType", "text/plain; a b=c"),
                                       ("ContentDisposition", "inline; (only a comment) x")])
def test_a_segment_that_is_no_parameter_is_refused(mime, make, text):
    with pytest.raises(RuntimeError, match="is no parameter of"):
        getattr(mime, make)(text)
