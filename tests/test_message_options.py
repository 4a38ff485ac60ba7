"""Load and save options, save types, message and file formats, validation results, template names,
global formatting, build version and progress information: their types and members, conversions,
overload routing, saving and loading with options, and validation."""
import datetime
import enum
import email as pyemail
import email.policy
import io
from urllib.parse import unquote

import pytest
from conftest import binding_description, proxy_error

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


def tp_name(t):
    return f"{t.__module__}.{t.__name__}"


# ---------------------------------------------------------------- the types and their members

# (type, base, own properties, own class attributes)
CLASSES = [
    ("SaveOptions", None, ["mail_message_save_type"],
     ["create_save_options", "default_eml", "default_emlx", "default_msg", "default_msg_unicode", "default_oft",
      "default_mhtml", "default_html"]),
    ("MailMessageSaveType", None, [],
     ["eml_format", "emlx_format", "m_html_format", "outlook_message_format", "outlook_message_format_unicode",
      "outlook_template_format", "html_format"]),
    ("EmlSaveOptions", "SaveOptions",
     ["file_compatibility_mode", "preserve_signed_content", "check_body_content_encoding",
      "preserve_embedded_message_format"], []),
    ("MsgSaveOptions", "SaveOptions", ["preserve_original_dates", "preserve_signature", "save_as_template"], []),
    ("HeadersFormattingOptions", "SaveOptions",
     ["rendered_contact_fields", "css_styles", "default_page_header_format", "default_header_format",
      "before_headers_format", "after_headers_format"], []),
    ("HtmlSaveOptions", "HeadersFormattingOptions",
     ["embed_resources", "html_format_options", "check_body_content_encoding", "resource_rendering_mode"], []),
    ("MhtSaveOptions", "HeadersFormattingOptions",
     ["timeout", "mht_format_options", "preserve_original_boundaries", "check_body_content_encoding",
      "save_attachments", "preserve_original_date", "skip_inline_images", "save_all_headers"], []),
    ("ResourceHtmlRenderingEventArgs", None, ["path_to_resource_file", "caption"], []),
    ("LoadOptions", None,
     ["preffered_text_encoding", "preferred_text_encoding", "message_format", "preserve_embedded_message_format"], []),
    ("EmlLoadOptions", "LoadOptions", ["preserve_tnef_attachments"], []),
    ("EmlxLoadOptions", "LoadOptions", [], []),
    ("HtmlLoadOptions", "LoadOptions", ["path_to_resources", "should_add_plain_text_view"], []),
    ("MhtmlLoadOptions", "LoadOptions", ["preserve_tnef_attachments"], []),
    ("MsgLoadOptions", "LoadOptions",
     ["preserve_tnef_attachments", "decode_clear_signed_content", "decode_signed_content",
      "keep_original_email_addresses", "preserve_rtf_content", "timeout"], []),
    ("TnefLoadOptions", "LoadOptions", [], []),
    ("MessageFormat", None, [], ["tnef", "html", "eml", "emlx", "mht", "msg"]),
    ("FileFormatInfo", None, ["file_format_type"], []),
    ("EmlValidationError", None, ["line_number", "error_type", "error_message"], []),
    ("EmlValidationErrorCollection", None, [], []),
    ("GlobalFormattingOptions", None, [],
     ["page_header_format", "header_format", "before_headers_format", "after_headers_format",
      "set_page_header_format", "set_header_format", "set_before_headers_format", "set_after_headers_format"]),
    ("BuildVersionInfo", None, [],
     ["ASSEMBLY_VERSION", "FILE_VERSION", "PRODUCT", "PRODUCT_MAJOR", "PRODUCT_MINOR", "RELEASE_DATE"]),
    ("ProgressEventHandlerInfo", None, ["event_type", "total_mime_part_count", "saved_mime_part_count"], []),
    ("MhtTemplateName", None, [], ["Contact", "Task", "PAGE_HEADER", "TAB_FIELD"]),
]


@pytest.mark.parametrize("name,base,props,attrs", CLASSES, ids=[c[0] for c in CLASSES])
def test_classes_stand_in_the_root_module_with_their_own_members(e, name, base, props, attrs):
    t = getattr(e, name)
    assert isinstance(t, type) and tp_name(t) == f"orvane.email.{name}"
    assert t.__base__ is (getattr(e, base) if base else object)
    own = vars(t)
    for p in props:
        assert type(own[p]).__name__ == "getset_descriptor", p
    for a in attrs:
        assert a in own, a
    for builtin in ("get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"):
        assert builtin in own
    # Inherited members are found through the base, not listed again.
    if base:
        assert not set(vars(getattr(e, base))) & set(props) - {"check_body_content_encoding"}


def test_nested_template_types_live_in_their_outer_type(e):
    assert not hasattr(e, "Contact") and not hasattr(e, "Task")
    for inner in ("Contact", "Task"):
        t = getattr(e.MhtTemplateName, inner)
        assert tp_name(t) == f"orvane.email.MhtTemplateName.{inner}"
    descr = vars(e.MhtTemplateName)["PAGE_HEADER"]
    assert repr(descr) == "<attribute 'PAGE_HEADER' of 'orvane.email.MhtTemplateName' objects>"


# (enumeration, base, members in declaration order)
ENUMS = [
    ("FileCompatibilityMode", enum.IntFlag, [("NONE", 0), ("ALLOW_CR_ONLY", 1), ("PRESERVE_TNEF_ATTACHMENTS", 2)]),
    ("HtmlFormatOptions", enum.IntFlag,
     [("NONE", 0), ("WRITE_HEADER", 1), ("WRITE_COMPLETE_EMAIL_ADDRESS", 2), ("WRITE_COMPLETE_TO_EMAIL_ADDRESS", 4),
      ("WRITE_COMPLETE_FROM_EMAIL_ADDRESS", 8), ("WRITE_COMPLETE_CC_EMAIL_ADDRESS", 16),
      ("WRITE_COMPLETE_BCC_EMAIL_ADDRESS", 32), ("DISPLAY_AS_OUTLOOK", 64), ("RENDER_CALENDAR_EVENT", 128),
      ("RENDER_V_CARD_INFO", 256), ("RENDER_TASK_FIELDS", 512)]),
    ("MhtFormatOptions", enum.IntFlag,
     [("NONE", 0), ("WRITE_HEADER", 1), ("WRITE_OUTLINE_ATTACHMENTS", 2), ("WRITE_COMPLETE_EMAIL_ADDRESS", 4),
      ("NO_ENCODE_CHARACTERS", 8), ("HIDE_EXTRA_PRINT_HEADER", 16), ("WRITE_COMPLETE_TO_EMAIL_ADDRESS", 32),
      ("WRITE_COMPLETE_FROM_EMAIL_ADDRESS", 64), ("WRITE_COMPLETE_CC_EMAIL_ADDRESS", 128),
      ("WRITE_COMPLETE_BCC_EMAIL_ADDRESS", 256), ("RENDER_CALENDAR_EVENT", 512),
      ("SKIP_BYTE_ORDER_MARK_IN_BODY", 1024), ("RENDER_V_CARD_INFO", 2048), ("DISPLAY_AS_OUTLOOK", 4096),
      ("RENDER_TASK_FIELDS", 8192)]),
    ("ResourceRenderingMode", enum.IntEnum,
     [("NONE", 0), ("EMBED_INTO_HTML", 1), ("SAVE_TO_FILE", 2), ("SUBSTITUTE_FROM_FILE", 3)]),
    ("FileFormatType", enum.IntFlag,
     [(n, i) for i, n in enumerate("UNKNOWN MSG EML MHT EMLX ICS VCF OST PST TNEF MBOX OFT OLM TGZ NSF".split())]),
    ("EmlValidationErrorType", enum.IntEnum,
     [("MESSAGE_STRUCTURE_ERROR", 0), ("EMAIL_ADDRESS_ERROR", 1), ("TRANSFER_ENCODING_ERROR", 2)]),
    ("ProgressEventType", enum.IntEnum, [("MIME_STRUCTURE_CREATED", 0), ("MIME_PART_SAVED", 1), ("SAVED_TO_STREAM", 2)]),
]


@pytest.mark.parametrize("name,base,members", ENUMS, ids=[x[0] for x in ENUMS])
def test_enumerations_have_their_members_and_values(e, name, base, members):
    t = getattr(e, name)
    assert issubclass(t, base) and t.__name__ == name
    assert [(m.name, m.value) for m in t.__members__.values()] == members
    for builtin in ("_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum", "_cast_as",
                    "_is_assignable", "get_type"):
        assert builtin in vars(t)


def test_flag_and_plain_enumerations_compute_as_the_base_says(e):
    assert e.FileFormatType.MSG | e.FileFormatType.EML is e.FileFormatType.MHT
    assert not e.FileFormatType.UNKNOWN
    with pytest.raises(ValueError):
        e.EmlValidationErrorType(3)
    assert e.ProgressEventType(2) is e.ProgressEventType.SAVED_TO_STREAM
    assert e.HtmlFormatOptions.DISPLAY_AS_OUTLOOK == 64 and e.MhtFormatOptions.DISPLAY_AS_OUTLOOK == 4096


# ---------------------------------------------------------------- constructors

NO_CONSTRUCTOR = ["SaveOptions", "MailMessageSaveType", "HeadersFormattingOptions", "LoadOptions", "MessageFormat",
                  "FileFormatInfo", "EmlValidationError", "GlobalFormattingOptions", "BuildVersionInfo",
                  "MhtTemplateName"]


@pytest.mark.parametrize("name", NO_CONSTRUCTOR)
def test_types_without_a_public_constructor_refuse_calls(e, name):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        getattr(e, name)()


def test_nested_static_types_refuse_calls(e):
    for t in (e.MhtTemplateName.Contact, e.MhtTemplateName.Task):
        with pytest.raises(TypeError, match="^type has no available constructor$"):
            t()


PLAIN = ["HtmlSaveOptions", "MhtSaveOptions", "ResourceHtmlRenderingEventArgs", "EmlLoadOptions", "EmlxLoadOptions",
         "HtmlLoadOptions", "MhtmlLoadOptions", "MsgLoadOptions", "TnefLoadOptions", "ProgressEventHandlerInfo",
         "EmlValidationErrorCollection"]


@pytest.mark.parametrize("name", PLAIN)
def test_constructors_without_parameters_take_no_arguments(e, name):
    t = getattr(e, name)
    assert type(t()) is t
    with pytest.raises(TypeError):
        t(1)
    with pytest.raises(TypeError):
        t(timeout=1)


@pytest.mark.parametrize("cls,save_type", [
    ("EmlSaveOptions", "eml_format"), ("EmlSaveOptions", "emlx_format"),
    ("MsgSaveOptions", "outlook_message_format"), ("MsgSaveOptions", "outlook_message_format_unicode"),
    ("MsgSaveOptions", "outlook_template_format"),
])
def test_save_option_constructors_take_a_save_type_by_position_or_keyword(e, cls, save_type):
    t, st = getattr(e, cls), getattr(e.MailMessageSaveType, save_type)
    for o in (t(st), t(save_type=st)):
        assert type(o) is t and type(o.mail_message_save_type) is e.MailMessageSaveType
        assert o.mail_message_save_type == st


@pytest.mark.parametrize("cls", ["EmlSaveOptions", "MsgSaveOptions"])
def test_save_option_constructors_refuse_what_is_no_fitting_save_type(e, cls):
    t = getattr(e, cls)
    with pytest.raises(TypeError):
        t()
    with pytest.raises(TypeError, match="can't build MailMessageSaveType value from 'int'"):
        t(1)
    with pytest.raises(TypeError, match="can't build MailMessageSaveType value from 'orvane.email.MessageFormat'"):
        t(e.MessageFormat.eml)
    with proxy_error("ArgumentNullException"):
        t(None)
    with proxy_error("ArgumentException", f"HtmlFormat is not a save type of {cls}"):
        t(e.MailMessageSaveType.html_format)


# ---------------------------------------------------------------- save types, defaults and formats

@pytest.mark.parametrize("name,expected", [
    ("default_eml", ("EmlSaveOptions", "EmlFormat")), ("default_emlx", ("EmlSaveOptions", "EmlxFormat")),
    ("default_msg", ("MsgSaveOptions", "OutlookMessageFormat")),
    ("default_msg_unicode", ("MsgSaveOptions", "OutlookMessageFormatUnicode")),
    ("default_oft", ("MsgSaveOptions", "OutlookTemplateFormat")),
    ("default_mhtml", ("MhtSaveOptions", "MHtmlFormat")), ("default_html", ("HtmlSaveOptions", "HtmlFormat")),
])
def test_default_options_have_their_declared_type_and_save_type(e, name, expected):
    for owner in (e.SaveOptions, e.EmlSaveOptions, e.MhtSaveOptions):  # also reached through a derived type
        o = getattr(owner, name)
        assert (type(o).__name__, str(o.mail_message_save_type)) == expected


def test_defaults_are_fresh_objects_each_read(e):
    a = e.SaveOptions.default_eml
    a.preserve_signed_content = True
    assert e.SaveOptions.default_eml.preserve_signed_content is False


def test_save_type_and_format_constants_are_new_wrappers_over_one_object(e):
    names = ["eml_format", "emlx_format", "m_html_format", "outlook_message_format", "outlook_message_format_unicode",
             "outlook_template_format", "html_format"]
    for n in names:
        a, b = getattr(e.MailMessageSaveType, n), getattr(e.MailMessageSaveType, n)
        assert type(a) is e.MailMessageSaveType and a is not b and a == b
    assert str(e.MailMessageSaveType.m_html_format) == "MHtmlFormat"
    for n in ["tnef", "html", "eml", "emlx", "mht", "msg"]:
        a, b = getattr(e.MessageFormat, n), getattr(e.MessageFormat, n)
        assert type(a) is e.MessageFormat and a is not b and a == b and str(a).lower() == n
    assert not hasattr(e.MessageFormat, "EML")
    assert e.MessageFormat.eml != e.MessageFormat.emlx
    with pytest.raises(TypeError):
        e.MessageFormat.eml = None
    with pytest.raises(TypeError):
        e.SaveOptions.default_eml = None


@pytest.mark.parametrize("save_type,cls", [
    ("eml_format", "EmlSaveOptions"), ("emlx_format", "EmlSaveOptions"), ("outlook_message_format", "MsgSaveOptions"),
    ("outlook_template_format", "MsgSaveOptions"), ("html_format", "HtmlSaveOptions"),
    ("m_html_format", "MhtSaveOptions"),
])
def test_create_save_options_gives_a_save_options_wrapper_over_the_fitting_class(e, save_type, cls):
    st = getattr(e.MailMessageSaveType, save_type)
    o = e.SaveOptions.create_save_options(save_type=st)
    assert type(o) is e.SaveOptions and o.mail_message_save_type == st
    assert not hasattr(o, "timeout")
    code, cast = getattr(e, cls)._cast_as(o)
    assert code == 1 and type(cast) is getattr(e, cls)
    assert tuple(e.ResourceHtmlRenderingEventArgs._cast_as(o)) == (0, None)


def test_create_save_options_forwards_a_null_save_type(e):
    with proxy_error("ArgumentNullException"):
        e.SaveOptions.create_save_options(None)
    with pytest.raises(TypeError, match="can't build MailMessageSaveType value from 'str'"):
        e.SaveOptions.create_save_options("eml")


def test_load_options_name_their_format(e):
    for cls, fmt in [("EmlLoadOptions", "eml"), ("EmlxLoadOptions", "emlx"), ("HtmlLoadOptions", "html"),
                     ("MhtmlLoadOptions", "mht"), ("MsgLoadOptions", "msg"), ("TnefLoadOptions", "tnef")]:
        o = getattr(e, cls)()
        assert isinstance(o, e.LoadOptions) and type(o.message_format) is e.MessageFormat
        assert o.message_format == getattr(e.MessageFormat, fmt)
        with pytest.raises(AttributeError):
            o.message_format = getattr(e.MessageFormat, fmt)


# ---------------------------------------------------------------- option objects keep their settings

# (factory, property, a value to set, a value refused with its message)
SETTINGS = [
    (lambda e: e.EmlSaveOptions(e.MailMessageSaveType.eml_format), "file_compatibility_mode",
     lambda e: e.FileCompatibilityMode.ALLOW_CR_ONLY | e.FileCompatibilityMode.PRESERVE_TNEF_ATTACHMENTS,
     1, "can't build FileCompatibilityMode value from 'int'"),
    (lambda e: e.EmlSaveOptions(e.MailMessageSaveType.eml_format), "preserve_signed_content", lambda e: True,
     1, "can't build bool from 'int'"),
    (lambda e: e.EmlSaveOptions(e.MailMessageSaveType.emlx_format), "preserve_embedded_message_format",
     lambda e: True, 0, "can't build bool from 'int'"),
    (lambda e: e.MsgSaveOptions(e.MailMessageSaveType.outlook_message_format), "preserve_signature",
     lambda e: True, 1, "can't build bool from 'int'"),
    (lambda e: e.MsgSaveOptions(e.MailMessageSaveType.outlook_message_format), "save_as_template",
     lambda e: True, None, "can't build bool from 'NoneType'"),
    (lambda e: e.HtmlSaveOptions(), "html_format_options",
     lambda e: e.HtmlFormatOptions.WRITE_HEADER | e.HtmlFormatOptions.RENDER_CALENDAR_EVENT,
     1, "can't build HtmlFormatOptions value from 'int'"),
    (lambda e: e.HtmlSaveOptions(), "resource_rendering_mode", lambda e: e.ResourceRenderingMode.SUBSTITUTE_FROM_FILE,
     3, "can't build ResourceRenderingMode value from 'int'"),
    (lambda e: e.HtmlSaveOptions(), "css_styles", lambda e: "p { margin: 0 }", 5, "can't build String from 'int'"),
    (lambda e: e.HtmlSaveOptions(), "rendered_contact_fields",
     lambda e: e.ContactFieldsSet.NAME_INFO | e.ContactFieldsSet.EVENTS, 1, "can't build ContactFieldsSet value from 'int'"),
    (lambda e: e.MhtSaveOptions(), "mht_format_options", lambda e: e.MhtFormatOptions.RENDER_TASK_FIELDS,
     lambda e: e.HtmlFormatOptions.WRITE_HEADER, "can't build MhtFormatOptions value from 'HtmlFormatOptions'"),
    (lambda e: e.MhtSaveOptions(), "timeout", lambda e: -1, True, "can't build 'Int32' from 'bool'"),
    (lambda e: e.MhtSaveOptions(), "default_header_format", lambda e: None, 1.5, "can't build String from 'float'"),
    (lambda e: e.ResourceHtmlRenderingEventArgs(), "caption", lambda e: "Logo", b"x", "can't build String from 'bytes'"),
    (lambda e: e.HtmlLoadOptions(), "path_to_resources", lambda e: "/tmp/res", 5, "can't build String from 'int'"),
    (lambda e: e.HtmlLoadOptions(), "should_add_plain_text_view", lambda e: True, 1, "can't build bool from 'int'"),
    (lambda e: e.MsgLoadOptions(), "timeout", lambda e: -2**31, True, "can't build 'Int32' from 'bool'"),
    (lambda e: e.MsgLoadOptions(), "keep_original_email_addresses", lambda e: True, "yes", "can't build bool from 'str'"),
    (lambda e: e.EmlLoadOptions(), "preserve_embedded_message_format", lambda e: True, 1, "can't build bool from 'int'"),
    (lambda e: e.MhtmlLoadOptions(), "preferred_text_encoding", lambda e: "iso-8859-1", 5, "can't build String from 'int'"),
    (lambda e: e.ProgressEventHandlerInfo(), "event_type", lambda e: e.ProgressEventType.MIME_PART_SAVED, 1,
     "can't build ProgressEventType value from 'int'"),
    (lambda e: e.ProgressEventHandlerInfo(), "total_mime_part_count", lambda e: 2**31 - 1, True,
     "can't build 'Int32' from 'bool'"),
]


@pytest.mark.parametrize("make,prop,good,bad,message", SETTINGS, ids=[f"{i}-{s[1]}" for i, s in enumerate(SETTINGS)])
def test_option_objects_keep_their_settings(e, make, prop, good, bad, message):
    o = make(e)
    value = good(e)
    setattr(o, prop, value)
    got = getattr(o, prop)
    assert got == value and type(got) is type(value)
    bad = bad(e) if callable(bad) else bad
    with pytest.raises(TypeError, match=f"^{message}$"):
        setattr(o, prop, bad)
    assert getattr(o, prop) == value  # a refused value leaves the setting alone
    with pytest.raises(TypeError):
        delattr(o, prop)


def test_integer_settings_stop_at_the_32_bit_range(e):
    o = e.MsgLoadOptions()
    with pytest.raises(OverflowError):
        o.timeout = 2**31
    p = e.ProgressEventHandlerInfo()
    p.saved_mime_part_count = -2**31
    assert p.saved_mime_part_count == -2**31


def test_inherited_settings_run_on_the_base_with_the_derived_object(e):
    o = e.MsgSaveOptions(e.MailMessageSaveType.outlook_message_format)
    o.mail_message_save_type = e.MailMessageSaveType.outlook_template_format
    assert o.mail_message_save_type == e.MailMessageSaveType.outlook_template_format
    o.mail_message_save_type = None
    assert o.mail_message_save_type is None
    h = e.HtmlSaveOptions()
    assert isinstance(h, e.HeadersFormattingOptions) and isinstance(h, e.SaveOptions)
    h.before_headers_format = "<section>"
    assert (h.before_headers_format, h.after_headers_format) == ("<section>", e.GlobalFormattingOptions.after_headers_format)


def test_both_spellings_of_the_text_encoding_are_one_setting(e):
    o = e.EmlLoadOptions()
    assert (o.preferred_text_encoding, o.preffered_text_encoding) == (None, None)
    o.preffered_text_encoding = "utf-8"
    assert o.preferred_text_encoding == "utf-8"
    o.preferred_text_encoding = None
    assert o.preffered_text_encoding is None


def test_new_options_start_from_the_defaults(e):
    m = e.MhtSaveOptions()
    assert (m.timeout, m.mht_format_options, m.save_attachments, m.save_all_headers) == \
        (3000, e.MhtFormatOptions.WRITE_HEADER, True, False)
    assert e.HtmlSaveOptions().resource_rendering_mode is e.ResourceRenderingMode.NONE
    assert e.EmlSaveOptions(e.MailMessageSaveType.eml_format).file_compatibility_mode is e.FileCompatibilityMode.NONE
    assert e.MsgSaveOptions(e.MailMessageSaveType.outlook_template_format).save_as_template is True
    assert e.ProgressEventHandlerInfo().event_type is e.ProgressEventType.MIME_STRUCTURE_CREATED


# ---------------------------------------------------------------- saving and loading with options

def message(e):
    return e.MailMessage("Ann <ann@example.com>", "bob@example.com", "Options", "Body text")


SAVE_FAMILIES = [
    ("eml", lambda e: e.SaveOptions.default_eml, lambda e: e.EmlLoadOptions(), "EML"),
    ("emlx", lambda e: e.SaveOptions.default_emlx, lambda e: e.EmlxLoadOptions(), "EMLX"),
    ("msg", lambda e: e.MsgSaveOptions(e.MailMessageSaveType.outlook_message_format), lambda e: e.MsgLoadOptions(), "MSG"),
    ("msg-unicode", lambda e: e.SaveOptions.default_msg_unicode, lambda e: e.MsgLoadOptions(), "MSG"),
    ("oft", lambda e: e.SaveOptions.default_oft, lambda e: e.MsgLoadOptions(), "MSG"),
    ("created", lambda e: e.SaveOptions.create_save_options(e.MailMessageSaveType.eml_format),
     lambda e: e.TnefLoadOptions(), "EML"),
]


def same_message(a, b):
    return (str(a.from_address), str(a.to), a.subject, a.body) == (str(b.from_address), str(b.to), b.subject, b.body)


@pytest.mark.parametrize("save,load,detected", [f[1:] for f in SAVE_FAMILIES], ids=[f[0] for f in SAVE_FAMILIES])
def test_messages_round_trip_through_files_and_streams_with_options(e, tmp_path, save, load, detected):
    m = message(e)
    path = tmp_path / "message"
    m.save(str(path), save(e))
    assert same_message(e.MailMessage.load(str(path), load(e)), m)
    buffer = io.BytesIO()
    m.save(buffer, options=save(e))
    assert buffer.getvalue() == path.read_bytes()
    assert same_message(e.MailMessage.load(io.BytesIO(buffer.getvalue()), options=load(e)), m)
    assert e.tools.FileFormatUtil.detect_file_format(str(path)).file_format_type is getattr(e.FileFormatType, detected)


def test_mhtml_is_a_related_document_with_the_html_as_its_root(e, tmp_path):
    m = message(e)
    m.html_body = "<html><body><p>Hello &amp; welcome</p></body></html>"
    m.add_attachment(e.Attachment(io.BytesIO(b"a,b"), "t.csv", "text/csv"))
    path = tmp_path / "m.mht"
    m.save(str(path), e.SaveOptions.default_mhtml)
    parsed = pyemail.message_from_bytes(path.read_bytes(), policy=pyemail.policy.default)
    assert [p.get_content_type() for p in parsed.walk()] == ["multipart/related", "text/html", "text/csv"]
    html = parsed.get_body(("html",)).get_content()
    assert html.startswith('<html><body><div class="headers"><b>From:</b> Ann<br/><b>To:</b> bob@example.com<br/>')
    assert "<b>Subject:</b> Options<br/></div><p>Hello &amp; welcome</p>" in html
    assert [(a.get_filename(), a["Content-Location"]) for a in parsed.iter_attachments()] == [("t.csv", "t.csv")]
    assert e.tools.FileFormatUtil.detect_file_format(str(path)).file_format_type is e.FileFormatType.MHT
    got = e.MailMessage.load(str(path), e.MhtmlLoadOptions())
    assert (got.subject, got.is_body_html, "Hello &amp; welcome" in got.html_body) == ("Options", True, True)
    o = e.MhtSaveOptions()
    o.mht_format_options = e.MhtFormatOptions.NONE
    o.save_attachments = False
    plain_page = io.BytesIO()
    message(e).save(plain_page, o)  # a text without HTML is its page, as preformatted text
    parsed = pyemail.message_from_bytes(plain_page.getvalue(), policy=pyemail.policy.default)
    assert parsed.get_body(("html",)).get_content() == "<html><body><pre>Body text</pre></body></html>"


# Content-Location names a part by a URI as it is, never in encoded words: what no URI holds as it
# stands is percent-encoded.
@pytest.mark.parametrize("name,link", [("Quartalsbericht Entwurf für Q1.docx", "bilder/Grüße 1.gif"),
                                       ("plain.csv", "http://example.com/a.gif?x=1&y=2")])
@pytest.mark.parametrize("save", ["default_mhtml", "default_eml"])
def test_a_content_location_is_written_as_the_uri_it_is(e, name, link, save):
    m = message(e)
    m.add_attachment(e.Attachment(io.BytesIO(b"a,b"), name, "text/csv"))
    resource = e.LinkedResource(io.BytesIO(b"GIF89a"), "image/gif")
    resource.content_link, resource.content_id = link, "i1"
    m.html_body = "<p><img src='cid:i1'></p>"
    m.linked_resources.append(resource)
    out = io.BytesIO()
    m.save(out, getattr(e.SaveOptions, save))
    locations = [line.split(b": ", 1)[1] for line in out.getvalue().split(b"\r\n") if line.startswith(b"Content-Location:")]
    assert [unquote(x.decode("ascii")) for x in locations] == ([link, name] if save == "default_mhtml" else [link])
    assert not [x for x in locations if b"=?" in x or b" " in x]


@pytest.mark.parametrize("options,refusal", [
    (lambda e: with_setting(e.HtmlSaveOptions(), "html_format_options", e.HtmlFormatOptions.RENDER_CALENDAR_EVENT),
     "the HTML format of the model cannot render RenderCalendarEvent"),
    (lambda e: with_setting(e.HtmlSaveOptions(), "html_format_options",
                            e.HtmlFormatOptions.WRITE_HEADER | e.HtmlFormatOptions.DISPLAY_AS_OUTLOOK),
     "the HTML format of the model cannot render DisplayAsOutlook"),
    (lambda e: with_setting(e.HtmlSaveOptions(), "resource_rendering_mode", e.ResourceRenderingMode.SAVE_TO_FILE),
     "the HTML format of the model writes one file: it cannot render resources by SaveToFile"),
    (lambda e: with_setting(e.HtmlSaveOptions(), "rendered_contact_fields", e.ContactFieldsSet.NAME_INFO),
     "the HTML format of the model renders no contact fields of a message"),
    (lambda e: with_setting(e.MhtSaveOptions(), "mht_format_options", e.MhtFormatOptions.RENDER_CALENDAR_EVENT),
     "the MHTML format of the model cannot render RenderCalendarEvent"),
    (lambda e: with_setting(e.MhtSaveOptions(), "preserve_original_boundaries", True),
     "the MHTML format of the model cannot preserve original boundaries"),
])
def test_a_form_or_setting_the_model_cannot_write_is_refused_before_anything_is_written(e, tmp_path, options, refusal):
    path = tmp_path / "never"
    with proxy_error("NotSupportedException", refusal):
        message(e).save(str(path), options(e))
    assert not path.exists()
    stream = io.BytesIO()
    with proxy_error("NotSupportedException", refusal):
        message(e).save(stream, options(e))
    assert stream.getvalue() == b""


ENVELOPED = (b"From: a@example.com\r\nTo: b@example.com\r\nSubject: sealed\r\nMIME-Version: 1.0\r\n"
             b"Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
             b"Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHA6CAMIACAQAxADCABgkqhkiG9w0BBwE=\r\n")


@pytest.mark.parametrize("sealed", [lambda e: e.MailMessage("a@example.com", "b@example.com", "Hi", "secret").encrypt(b"c"),
                                    lambda e: e.MailMessage.load(io.BytesIO(ENVELOPED))],
                         ids=["encrypted by the model", "read encrypted"])
def test_an_encrypted_message_has_no_html_page(e, tmp_path, sealed):
    m = sealed(e)
    assert m.is_encrypted
    stream = io.BytesIO()
    with proxy_error("NotSupportedException", "the HTML format of the model cannot render the content of an encrypted "
                                              "message: decrypt it to save its content"):
        m.save(stream, e.SaveOptions.default_html)
    assert stream.getvalue() == b""


def html_saved(e, m, options):
    out = io.BytesIO()
    m.save(out, options)
    return out.getvalue().decode("utf-8")


def test_html_is_the_page_of_the_mhtml_form_alone(e, tmp_path):
    m = message(e)
    m.html_body = "<html><head><title>t</title></head><body><p>Gr\u00fc\u00dfe &amp; welcome</p></body></html>"
    m.add_attachment(e.Attachment(io.BytesIO(b"a,b"), "t.csv", "text/csv"))
    page = html_saved(e, m, e.SaveOptions.default_html)
    assert page == '<html><head><meta charset="utf-8"><title>t</title></head><body><p>Gr\u00fc\u00dfe &amp; welcome</p></body></html>'
    o = e.HtmlSaveOptions()
    o.html_format_options = e.HtmlFormatOptions.WRITE_HEADER | e.HtmlFormatOptions.WRITE_COMPLETE_FROM_EMAIL_ADDRESS
    headed = html_saved(e, m, o)
    assert '<body><div class="headers"><b>From:</b> Ann &lt;ann@example.com&gt;<br/><b>To:</b> bob@example.com<br/>' in headed
    assert "<b>Subject:</b> Options<br/></div><p>Gr\u00fc\u00dfe" in headed
    path = tmp_path / "m.html"
    m.save(str(path), o)  # a file holds the same bytes
    assert path.read_text("utf-8") == headed
    # A text without HTML is its page as preformatted text; a page that names another charset is told the truth.
    assert html_saved(e, message(e), e.HtmlSaveOptions()) == '<meta charset="utf-8"><html><body><pre>Body text</pre></body></html>'
    latin = message(e)
    latin.html_body = '<html><head><meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1"></head><body>\u00e9</body></html>'
    assert 'charset=utf-8"></head><body>\u00e9</body>' in html_saved(e, latin, e.HtmlSaveOptions())


def test_html_embeds_linked_images_when_asked(e):
    import base64
    m = message(e)
    m.html_body = '<p><img src="cid:logo@x"></p>'
    r = e.LinkedResource(io.BytesIO(b"\x89PNG logo"), "image/png")
    r.content_id = "logo@x"
    m.linked_resources.append(r)
    assert html_saved(e, m, e.HtmlSaveOptions()).endswith('<p><img src="cid:logo@x"></p>')
    data = "data:image/png;base64," + base64.b64encode(b"\x89PNG logo").decode()
    for setting in ("embed_resources", "resource_rendering_mode"):
        o = e.HtmlSaveOptions()
        setattr(o, setting, True if setting == "embed_resources" else e.ResourceRenderingMode.EMBED_INTO_HTML)
        page = html_saved(e, m, o)
        assert f'<img src="{data}">' in page


def with_setting(options, name, value):
    setattr(options, name, value)
    return options


def test_emlx_frames_the_message_with_its_length(e, tmp_path):
    m = message(e)
    plain, framed = io.BytesIO(), io.BytesIO()
    m.save(plain, e.SaveOptions.default_eml)
    m.save(framed, e.SaveOptions.default_emlx)
    assert framed.getvalue() == b"%d\n" % len(plain.getvalue()) + plain.getvalue()
    with proxy_error("FormatException", "the data is no EMLX message"):
        e.MailMessage.load(io.BytesIO(plain.getvalue()), e.EmlxLoadOptions())


def test_save_and_load_refuse_what_is_no_options_object(e, tmp_path):
    m = message(e)
    with pytest.raises(TypeError, match="can't build SaveOptions value from 'orvane.email.MessageFormat'"):
        m.save(str(tmp_path / "x"), e.MessageFormat.eml)
    with pytest.raises(TypeError, match="can't build LoadOptions value from 'orvane.email.SaveOptions'"):
        e.MailMessage.load(io.BytesIO(b""), e.SaveOptions.create_save_options(e.MailMessageSaveType.eml_format))
    with proxy_error("ArgumentNullException"):
        m.save(io.BytesIO(), None)
    with proxy_error("ArgumentNullException"):
        e.MailMessage.load(io.BytesIO(b""), None)
    o = e.SaveOptions.default_eml
    o.mail_message_save_type = None
    with proxy_error("ArgumentException", "the save options name no save type"):
        m.save(io.BytesIO(), o)


def test_one_options_object_serves_several_loads(e, tmp_path):
    path = tmp_path / "m.eml"
    message(e).save(str(path))
    o = e.EmlLoadOptions()
    assert [e.MailMessage.load(str(path), o).subject for _ in range(3)] == ["Options"] * 3
    assert e.MailMessage.load(str(path)).subject == "Options"  # the overloads without options stay


# ---------------------------------------------------------------- EML validation

D = b"Date: Fri, 08 Mar 2024 11:02:52 +0100\r\n"


@pytest.mark.parametrize("data,errors", [
    (b"From: ann@example.com\r\nTo: bob@example.com\r\nSubject: fine\r\n" + D + b"\r\nBody\r\n", []),
    (b"From: a@x.test\r\nSubject: folded\r\n  on two lines\r\n" + D + b"\r\n", []),
    (b"From: a@x.test\r\nSubject: x\r\nno field here\r\n" + D + b"\r\n", [(3, "MESSAGE_STRUCTURE_ERROR", "line 3 is no header field")]),
    (b"From: a@x.test\r\nSubject: x\r\nTo: not an address\r\n" + D + b"\r\n",
     [(3, "EMAIL_ADDRESS_ERROR", "'not an address' is not a valid e-mail address")]),
    (b"Content-Transfer-Encoding: rot13\r\nFrom: a@x.test\r\nSubject: x\r\n" + D + b"\r\n",
     [(1, "TRANSFER_ENCODING_ERROR", "'rot13' is no transfer encoding")]),
    (b"From: a@x.test\r\n" + D + b"Subject: no end", [(3, "MESSAGE_STRUCTURE_ERROR", "the header has no end")]),
    # What a message must hold as a whole, and what its lines may hold.
    (b"Subject: x\r\n" + D + b"\r\nb\r\n", [(3, "MESSAGE_STRUCTURE_ERROR", "the message has no From field")]),
    (b"From: a@x.test\r\nFrom: b@x.test\r\n" + D + b"\r\n", [(2, "MESSAGE_STRUCTURE_ERROR", "line 2 is a second From field")]),
    (b"From: a@x.test\r\nDate: yesterday\r\n\r\n", [(2, "MESSAGE_STRUCTURE_ERROR", "'yesterday' is no date")]),
    (b"From: a@x.test\r\n" + D + b"\r\n", []),
    (b"From: a@x.test\r\nSubject: x\r\n\r\nb\r\n", [(3, "MESSAGE_STRUCTURE_ERROR", "the message has no Date field")]),
    (b"Subject: x\r\n\r\n", [(2, "MESSAGE_STRUCTURE_ERROR", "the message has no From field"),
                             (2, "MESSAGE_STRUCTURE_ERROR", "the message has no Date field")]),
    (b"From: a@x.test\r\n" + D + b"X-Long: " + b"y" * 1200 + b"\r\n\r\n" + b"z" * 999 + b"\r\n" + b"z" * 998 + b"\r\n",
     [(3, "MESSAGE_STRUCTURE_ERROR", "line 3 is 1208 octets long, more than 998"),
      (5, "MESSAGE_STRUCTURE_ERROR", "line 5 is 999 octets long, more than 998")]),
    (b"From: a@x.test\r\nContent-Type: multipart/mixed\r\n" + D + b"\r\nb\r\n",
     [(2, "MESSAGE_STRUCTURE_ERROR", "the multipart content type of line 2 has no boundary")]),
    (b"From: a@x.test\r\nContent-Type: multipart/mixed; boundary=b\r\n" + D + b"\r\n--b\r\n\r\nx\r\n--b--\r\n", []),
    (b"From: a@x.test\r\nContent-Transfer-Encoding: 7bit\r\n" + D + b"\r\nfine\r\nGr\xc3\xbc\xc3\x9fe\r\n\xff\r\n",
     [(6, "TRANSFER_ENCODING_ERROR", "line 6 holds 8-bit bytes under the 7bit transfer encoding")]),
    (b"From: a@x.test\r\nContent-Transfer-Encoding: 8bit\r\n" + D + b"\r\nGr\xc3\xbc\xc3\x9fe\r\n", []),
    # A body that names no transfer encoding is sent as 7bit (RFC 2045 6.1); the parts of a
    # multipart name their own.
    (b"From: a@x.test\r\n" + D + b"\r\nGr\xfc\xdfe\r\n", [(4, "TRANSFER_ENCODING_ERROR",
                                                          "line 4 holds 8-bit bytes under the 7bit transfer encoding")]),
    (b"From: a@x.test\r\nContent-Type: text/plain; charset=utf-8\r\n" + D + b"\r\nok\r\nGr\xc3\xbc\r\n",
     [(6, "TRANSFER_ENCODING_ERROR", "line 6 holds 8-bit bytes under the 7bit transfer encoding")]),
    (b"From: a@x.test\r\nContent-Type: multipart/mixed; boundary=b\r\n" + D + b"\r\n--b\r\n"
     b"Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\r\n--b--\r\n", []),
    # A head alone is a message (RFC 5322 3.5), its last line ended.
    (b"From: a@x.test\r\n" + D, []),
    (b"From: a@x.test\n" + D.replace(b"\r\n", b"\n"), []),
    # A message has one of each of these fields at most (RFC 5322 3.6).
    (b"From: a@x.test\r\nSubject: one\r\nTo: b@x.test\r\nSubject: two\r\nTo: c@x.test\r\n" + D + b"\r\n",
     [(4, "MESSAGE_STRUCTURE_ERROR", "line 4 is a second Subject field"),
      (5, "MESSAGE_STRUCTURE_ERROR", "line 5 is a second To field")]),
    (b"From: a@x.test\r\n" + D + b"date: Sat, 09 Mar 2024 11:02:52 +0100\r\nMessage-ID: <1@x>\r\nMessage-Id: <2@x>\r\n\r\n",
     [(3, "MESSAGE_STRUCTURE_ERROR", "line 3 is a second Date field"),
      (5, "MESSAGE_STRUCTURE_ERROR", "line 5 is a second Message-ID field")]),
    (b"From: a@x.test\r\nReceived: by a\r\nReceived: by b\r\nResent-To: b@x.test\r\nResent-To: c@x.test\r\n" + D + b"\r\n",
     []),
    # Blanks before a colon are the obsolete syntax (RFC 5322 4.5), said so; the field is checked as
    # the one it names, as the loader reads it.
    (b"From: a@x.test\r\nSubject : s\r\n" + D + b"\r\nx\r\n",
     [(2, "MESSAGE_STRUCTURE_ERROR", "line 2 is a header field in the obsolete form, with blanks before its colon")]),
    (b"From: a@x.test\r\nSubject: one\r\nSubject\t : two\r\nTo : nobody@\r\n" + D + b"\r\nx\r\n",
     [(3, "MESSAGE_STRUCTURE_ERROR", "line 3 is a header field in the obsolete form, with blanks before its colon"),
      (3, "MESSAGE_STRUCTURE_ERROR", "line 3 is a second Subject field"),
      (4, "MESSAGE_STRUCTURE_ERROR", "line 4 is a header field in the obsolete form, with blanks before its colon"),
      (4, "EMAIL_ADDRESS_ERROR", "'nobody@' is not a valid e-mail address")]),
    (b"From: a@x.test\r\nX Y: s\r\n : s\r\n" + D + b"\r\nx\r\n",
     [(2, "MESSAGE_STRUCTURE_ERROR", "line 2 is no header field"),
      (3, "MESSAGE_STRUCTURE_ERROR", "line 3 is no header field")]),
    # An obsolete Date (RFC 5322 4.3) is said so, as blanks before a colon are; one out of range is none.
    (b"From: a@x.test\r\nDate: 8 Mar 99 11:02 EST\r\n\r\nx\r\n",
     [(2, "MESSAGE_STRUCTURE_ERROR", "line 2 is a Date in the obsolete form, with a year of 2 digits")]),
    (b"From: a@x.test\r\nDate: Fri, 8 Mar 2024 11:02:52 GMT\r\n\r\nx\r\n",
     [(2, "MESSAGE_STRUCTURE_ERROR", "line 2 is a Date in the obsolete form, with the zone named 'GMT'")]),
    (b"From: a@x.test\r\nDate: fri, 8 mar 2024 11:02 +0100 (CET)\r\n\r\nx\r\n", []),
    (b"From: a@x.test\r\nDate: Fri, 8 Mar 2024 24:00:00 +0100\r\n\r\nx\r\n",
     [(2, "MESSAGE_STRUCTURE_ERROR", "'Fri, 8 Mar 2024 24:00:00 +0100' is no date")]),
    # A From of more than one mailbox names its sender in Sender (RFC 5322 3.6.2).
    (b"From: a@x.test, c@x.test\r\n" + D + b"\r\nx\r\n",
     [(1, "MESSAGE_STRUCTURE_ERROR", "the From field of line 1 names more than one mailbox, and the message has "
                                     "no Sender field naming the one who sent it")]),
    (b"From: a@x.test, c@x.test\r\nSender: a@x.test\r\n" + D + b"\r\nx\r\n", []),
    # A message id stands in angle brackets (RFC 5322 3.6.4).
    (b"From: a@x.test\r\n" + D + b"Message-ID: m@x.test\r\n\r\nx\r\n",
     [(3, "MESSAGE_STRUCTURE_ERROR", "the Message-ID of line 3 is no id in angle brackets (<left@right>, RFC 5322 3.6.4)")]),
    (b"From: a@x.test\r\n" + D + b"Message-ID: (id) <m@x.test> (kept)\r\n\r\nx\r\n", []),
    # A part sent as 7bit holds no 8-bit bytes, whether it says so or names no encoding (RFC 2045 6.1).
    (b"From: a@x.test\r\nContent-Type: multipart/mixed; boundary=b\r\n" + D + b"\r\n--b\r\nContent-Type: text/plain\r\n"
     b"Content-Transfer-Encoding: 7bit\r\n\r\n\xe9t\xe9\r\n\xe9\r\n--b\r\n\r\nfine\r\n\xff\r\n--b--\r\nepilogue \xff\r\n",
     [(9, "TRANSFER_ENCODING_ERROR", "line 9 holds 8-bit bytes under the 7bit transfer encoding"),
      (14, "TRANSFER_ENCODING_ERROR", "line 14 holds 8-bit bytes under the 7bit transfer encoding")]),
    (b"From: a@x.test\r\nContent-Type: multipart/mixed; boundary=b\r\n" + D + b"\r\n--b\r\nContent-Type: multipart/"
     b"alternative;\r\n boundary=in\r\n\r\n--in\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xe9\r\n--in\r\n"
     b"Content-Type: text/html\r\n\r\n<p>\xe9</p>\r\n--in--\r\n--b--\r\n",
     [(16, "TRANSFER_ENCODING_ERROR", "line 16 holds 8-bit bytes under the 7bit transfer encoding")]),
    # Every multipart ends with its closing delimiter (RFC 2046 5.1.1).
    (b"From: a@x.test\r\nContent-Type: multipart/mixed; boundary=b\r\n" + D + b"\r\n--b\r\n\r\nx\r\n",
     [(7, "MESSAGE_STRUCTURE_ERROR", "the multipart of boundary 'b' has no closing delimiter")]),
    (b"From: a@x.test\r\nContent-Type: multipart/mixed; boundary=b\r\n" + D + b"\r\n--b\r\n"
     b"Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n\r\nx\r\n--b--\r\n",
     [(11, "MESSAGE_STRUCTURE_ERROR", "the multipart of boundary 'inner' has no closing delimiter")]),
])
def test_validation_reports_the_faults_of_a_message(e, tmp_path, data, errors):
    path = tmp_path / "m.eml"
    path.write_bytes(data)
    for found in (e.MailMessage.validate_message(str(path)), e.MailMessage.validate_message(io.BytesIO(data))):
        assert type(found) is e.EmlValidationErrorCollection
        items = list(found)
        assert all(type(x) is e.EmlValidationError for x in items)
        assert [(x.line_number, x.error_type, x.error_message) for x in items] == \
            [(n, getattr(e.EmlValidationErrorType, t), text) for n, t, text in errors]


@pytest.mark.parametrize("field", [
    b"To: undisclosed-recipients:;", b"Cc: team: a@example.com, b@example.com;",
    b"To: Ann <ann@example.com>, team: \"B, b\" <b@example.com>;",
    b"Bcc: Hidden (a comment) list:;",
])
def test_valid_group_syntax_and_comments_validate_clean(e, field):
    """Python's email reads each without a defect."""
    data = b"From: Ann (the boss) <ann@example.com>\r\n" + D + field + b"\r\nSubject: s\r\n\r\nx\r\n"
    python = email.message_from_bytes(data, policy=email.policy.default)
    name = field.split(b":")[0].decode()
    assert python[name].defects == () and python["from"].defects == ()
    assert list(e.MailMessage.validate_message(io.BytesIO(data))) == []


def test_a_saved_message_validates_clean(e, tmp_path):
    path = tmp_path / "m.eml"
    m = message(e)
    m.date = datetime.datetime(2024, 3, 8, 11, 2, 52, tzinfo=datetime.timezone.utc)  # saving adds none
    m.save(str(path), e.SaveOptions.default_eml)
    assert list(e.MailMessage.validate_message(str(path))) == []
    assert list(e.EmlValidationErrorCollection()) == []


# ---------------------------------------------------------------- class-level values

MHT_NAMES = ["PAGE_HEADER", "FROM", "SENT", "TO", "CC", "BCC", "SUBJECT", "CATEGORIES", "DATE_TIME", "IMPORTANCE",
             "ATTACHMENTS", "LOCATION", "START", "END", "SHOW_TIME_AS", "RECURRENCE", "RECURRENCE_PATTERN",
             "ORGANIZER", "REQUIRED_ATTENDEES", "OPTIONAL_ATTENDEES", "TAB_FIELD"]
CONTACT_NAMES = ["FULL_NAME", "LAST_NAME", "MIDDLE_NAME", "FIRST_NAME", "JOB_TITLE", "DEPARTMENT", "COMPANY",
                 "BUSINESS_ADDRESS", "HOME_ADDRESS", "OTHER_ADDRESS", "BUSINESS", "HOME", "MOBILE", "BUSINESS_FAX",
                 "EMAIL", "EMAIL_DISPLAY_AS", "EMAIL2", "EMAIL_2_DISPLAY_AS", "EMAIL3", "EMAIL_3_DISPLAY_AS",
                 "BIRTHDAY", "ANNIVERSARY", "SPOUSE_PARTNER", "PERSONAL_HOME_PAGE", "BUSINESS_HOME_PAGE", "HOBBIES",
                 "PROFESSION", "GENDER", "USER_FIELD1", "USER_FIELD2", "USER_FIELD3", "USER_FIELD4"]
TASK_NAMES = ["SUBJECT", "START_DATE", "DUE_DATE", "PRIORITY", "STATUS", "COMPLETE", "TOTAL_WORK", "ACTUAL_WORK",
              "OWNER", "CATEGORIES", "COMPANY", "MILEAGE", "BILLING_INFORMATION"]


def dotnet_name(constant):
    # The model's values are the .NET names: EMAIL_2_DISPLAY_AS is Email2DisplayAs.
    return "".join(w.capitalize() for w in constant.split("_"))


@pytest.mark.parametrize("owner,names", [("MhtTemplateName", MHT_NAMES), ("Contact", CONTACT_NAMES),
                                         ("Task", TASK_NAMES)])
def test_template_names_read_as_strings_from_dotnet(e, owner, names):
    t = e.MhtTemplateName if owner == "MhtTemplateName" else getattr(e.MhtTemplateName, owner)
    declared = [k for k, v in vars(t).items() if type(v).__name__ not in ("method_descriptor", "builtin_function_or_method",
                                                                         "staticmethod", "type")
                and not k.startswith("_")]
    assert declared == names
    for n in names:
        assert getattr(t, n) == dotnet_name(n) and type(getattr(t, n)) is str
    with pytest.raises(TypeError):
        setattr(t, names[0], "x")


def test_static_classes_answer_casts_without_dotnet(e):
    for t in (e.MhtTemplateName, e.MhtTemplateName.Task, e.GlobalFormattingOptions):
        assert t._is_assignable(e.SaveOptions.default_eml) is False
        assert tuple(t._cast_as(1)) == (0, None) and tuple(t._cast_to("x")) == (0, None)
        with pytest.raises(TypeError, match=rf"^cannot convert from  'int' to '{tp_name(t)}'$"):
            t._reinterpret_obj(1)


def test_global_formats_are_written_through_their_set_methods(e):
    g = e.GlobalFormattingOptions
    names = ["page_header_format", "header_format", "before_headers_format", "after_headers_format"]
    saved = [getattr(g, n) for n in names]
    try:
        for n in names:
            getattr(g, f"set_{n}")(f"<{n}>")
            assert getattr(g, n) == f"<{n}>"
        assert e.HtmlSaveOptions().default_header_format == "<header_format>"  # new options start from them
        assert g.set_header_format(None) is None and g.header_format is None
        with pytest.raises(TypeError, match="^can't build String from 'int'$"):
            g.set_header_format(1)
        assert g.header_format is None
        with pytest.raises(TypeError):
            g.set_header_format()
        with pytest.raises(TypeError):
            g.header_format = "x"
    finally:
        for n, v in zip(names, saved):
            getattr(g, f"set_{n}")(v)
    assert [getattr(g, n) for n in names] == saved


def test_build_version_fields(e):
    from datetime import datetime
    b = e.BuildVersionInfo
    assert (b.ASSEMBLY_VERSION, b.FILE_VERSION, b.PRODUCT) == ("23.4.0.0", "23.4.0.0", "Orvane.Email")
    assert (b.PRODUCT_MAJOR, b.PRODUCT_MINOR) == (23, 4)
    assert b.RELEASE_DATE == datetime(2023, 4, 1) and type(b.RELEASE_DATE) is datetime
    with pytest.raises(TypeError):
        b.PRODUCT = "x"


# ---------------------------------------------------------------- validity over the base types

VALIDITY = r"""
import json
import orvane.email as e
out = {}
def attempt(name, make):
    try:
        make()
        out[name] = "ok"
    except TypeError as x:
        out[name] = [str(x), str(x.__cause__) if x.__cause__ else None]
for name, make in [
        ("base", lambda: e.SaveOptions.default_eml), ("eml", lambda: e.EmlSaveOptions(e.MailMessageSaveType.eml_format)),
        ("html", e.HtmlSaveOptions), ("mht", e.MhtSaveOptions), ("event", e.ResourceHtmlRenderingEventArgs),
        ("load", e.EmlLoadOptions), ("tnef", e.TnefLoadOptions), ("format", lambda: e.MessageFormat.eml),
        ("page", lambda: e.MhtTemplateName.PAGE_HEADER), ("contact", lambda: e.MhtTemplateName.Contact.FULL_NAME),
        ("task", lambda: e.MhtTemplateName.Task.OWNER)]:
    attempt(name, make)
print("@@" + json.dumps(out))
"""


def binding_message(interop, method):
    return (f"While initializing the host for the 'WrpNs_Orvane.WrpNs_Email.{interop} "
            f"(Assembly=WrpInterop.Orvane.Email)' type, an error occurred - Method '{method}' not found "
            "(error=-2146233069)")


@pytest.mark.parametrize("interop,method,failed,referring", [
    ("WrpCs_SaveOpti_BBE70A59", "getsa_DefaultHtml", ["base"], ["eml", "html", "mht"]),
    ("WrpCs_HeadersF_A9F2DC3A", "get_CssStyles", [], ["html", "mht"]),
    ("WrpCs_LoadOpti_6CD37BCC", "get_MessageFormat", [], ["load", "tnef"]),
    ("WrpCs_Contact_C7CE6A1D", "getsa_Email2DisplayAs", ["contact"], []),
])
def test_a_host_that_fails_to_bind_stops_its_type_and_the_types_over_it(interop, method, failed, referring):
    from conftest import import_report
    report, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": f"WrpNs_Orvane.WrpNs_Email.{interop}::{method}"},
                                code=VALIDITY)
    import json
    result = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    message = binding_message(interop, method)
    for name, got in result.items():
        if name in failed:
            assert got[0] == message, name
        elif name in referring:
            assert got == ["one or more refereced type is not initialized", message], name
        else:
            assert got == "ok", name


def test_header_lists_are_shared_dotnet_lists(no_handle_leak):
    import orvane.email as e
    options = e.MhtSaveOptions()
    options.saved_headers.append("Subject")
    options.rendering_headers.extend(["From", "To"])
    assert type(options.saved_headers).__name__ == "_ListWrapper_CBE911FC"
    assert (list(options.saved_headers), list(options.rendering_headers)) == (["Subject"], ["From", "To"])


# ---------------------------------------------------------------- every option honoured or refused

# A signed mail, a mail with an HTML body, an inline image, an attachment and a field of its own, and
# one with an attached message: what the options act on.
SIGNED = (b"From: gina@smime.test\r\nTo: hal@smime.test\r\nSubject: signed contract\r\n"
          b"Date: Fri, 8 Mar 2024 11:02:52 +0100\r\nMIME-Version: 1.0\r\n"
          b"Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=B\r\n\r\n"
          b"--B\r\nContent-Type: text/plain\r\n\r\nterms\r\n--B\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\n"
          b"Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHAqCAMIACAQEx\r\n--B--\r\n")
FORWARD = (b"From: a@x.test\r\nTo: b@x.test\r\nSubject: fw\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
           b"--M\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=inner.eml\r\n\r\n"
           b"From: c@x.test\r\nSubject: inner\r\n\r\ninner body\r\n--M--\r\n")
TNEF = (b"From: a@x.test\r\nTo: b@x.test\r\nSubject: t\r\nMIME-Version: 1.0\r\n"
        b"Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
        b"--M\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\nContent-Disposition: attachment; filename=winmail.dat\r\n"
        b"Content-Transfer-Encoding: base64\r\n\r\neJ8+IgAAAA==\r\n--M--\r\n")
WHEN = datetime.datetime(2024, 3, 8, 10, 2, 52)


def rich(e):
    m = e.MailMessage("Ann <ann@example.com>", "Bob <bob@example.com>", "Options", "Body text")
    m.date = WHEN.replace(tzinfo=datetime.timezone.utc)
    m.html_body = '<html><body><p>Hi <img src="cid:logo@x"></p></body></html>'
    r = e.LinkedResource(io.BytesIO(b"\x89PNG logo"), "image/png")
    r.content_id = "logo@x"
    m.linked_resources.append(r)
    m.add_attachment(e.Attachment(io.BytesIO(b"a,b"), "t.csv", "text/csv"))
    m.headers.add("X-Own", "mine")
    return m


def saved_as(m, options):
    out = io.BytesIO()
    m.save(out, options)
    return out.getvalue()


def parsed(data):
    return pyemail.message_from_bytes(data, policy=email.policy.default)


def refused(e, subject, options, words):
    with proxy_error("NotSupportedException", words):
        subject.save(io.BytesIO(), options)


def option_rows():
    """(class, member) of every settable member of the save and conversion options classes that a
    caller can make: each class whose name ends in SaveOptions or ConversionOptions or that derives
    from SaveOptions, with the members its bases give it."""
    bindings = binding_description()
    types = {t.name: t for t in bindings.all_types()}
    rows = []
    for t in bindings.all_types():
        chain, at = [], t
        while at is not None:
            chain.append(at)
            at = types.get(at.base.split(".")[-1]) if at.base else None
        names = [c.name for c in chain]
        if not t.constructors or not (t.name.endswith(("SaveOptions", "ConversionOptions")) or "SaveOptions" in names[1:]):
            continue
        seen = set()
        for c in chain:
            for p in c.properties:
                if p.writable and p.name not in seen:
                    seen.add(p.name)
                    rows.append((t.name, p.name))
    return rows


def eml_options(e):
    return e.EmlSaveOptions(e.MailMessageSaveType.eml_format)


def msg_options(e):
    return e.MsgSaveOptions(e.MailMessageSaveType.outlook_message_format_unicode)


def msg_back(e, m, options):
    return e.mapi.MapiMessage.load(io.BytesIO(saved_as(m, options)))


def load(e, data):
    return e.MailMessage.load(io.BytesIO(data))


def check_save_type(e, make, subject=rich):
    # A type of another class's format is refused, as its constructor refuses it: its writer would
    # ignore every setting of these options (an MSG's template flag, a page's header block).
    o = make(e)
    other = e.MailMessageSaveType.outlook_message_format if isinstance(o, e.EmlSaveOptions) \
        else e.MailMessageSaveType.eml_format
    with proxy_error("ArgumentException", f"{other} is not a save type of {type(o).__name__}"):
        o.mail_message_save_type = other
    if not isinstance(o, (e.EmlSaveOptions, e.MsgSaveOptions)):
        return  # a page's options have one type alone
    o.mail_message_save_type = e.MailMessageSaveType.emlx_format if isinstance(o, e.EmlSaveOptions) \
        else e.MailMessageSaveType.outlook_template_format
    data = saved_as(subject(e), o)
    if isinstance(o, e.EmlSaveOptions):
        count, rest = data.split(b"\n", 1)
        assert int(count) == len(rest)
    else:
        assert e.mapi.MapiMessage.load(io.BytesIO(data)).is_template


def check_header_shape(e, make, member, value, seen):
    o = make(e)
    setattr(o, member, value)
    refused(e, rich(e), o, f"{member} shapes the header block, which the")
    if isinstance(o, e.HtmlSaveOptions):
        o.html_format_options = e.HtmlFormatOptions.WRITE_HEADER
        page = saved_as(rich(e), o).decode()
    else:
        o.mht_format_options = e.MhtFormatOptions.WRITE_HEADER
        page = parsed(saved_as(rich(e), o)).get_body(("html",)).get_content()
    assert seen in page


def check_complete_addresses(e, make, member, flags, page):
    """Each flag that writes addresses whole shapes the header block: without one it is refused."""
    for flag in flags:
        if flag.name.startswith("WRITE_COMPLETE_"):
            refused(e, rich(e), with_setting(make(e), member, flag),
                    f"{flag.name} shapes the header block, which the {page} page is written without: "
                    "ask for it with WRITE_HEADER")
            saved_as(rich(e), with_setting(make(e), member, flag | flags.WRITE_HEADER))  # taken with one


def no_header(make):
    def made(e):
        o = make(e)
        if isinstance(o, e.MhtSaveOptions):
            o.mht_format_options = e.MhtFormatOptions.NONE
        return o
    return made


def mht_page(e, o, m=None):
    return parsed(saved_as(m or rich(e), o))


def check_ics(e, make, member):
    cal = e.calendar
    attendees = e.MailAddressCollection()
    attendees.append(e.MailAddress("bob@example.test"))
    a = cal.Appointment("Room 1", "Review", "agenda", datetime.datetime(2024, 5, 6, 9), datetime.datetime(2024, 5, 6, 10),
                        e.MailAddress("ann@example.test"), attendees)
    o = make(e)
    value, seen = {
        "action": (cal.AppointmentAction.CANCEL, lambda ev, c: str(ev["STATUS"]) == "CANCELLED"),
        "product_id": ("-//Test//Options//EN", lambda ev, c: str(c["PRODID"]) == "-//Test//Options//EN"),
        "sequence_id": (7, lambda ev, c: int(ev["SEQUENCE"]) == 7),
        "method_type": (cal.AppointmentMethodType.REQUEST, lambda ev, c: str(c["METHOD"]) == "REQUEST"),
        "start_time_zone": ("Europe/Berlin", lambda ev, c: ev["DTSTART"].params.get("TZID") == "Europe/Berlin"),
        "end_time_zone": ("Europe/Berlin", lambda ev, c: ev["DTEND"].params.get("TZID") == "Europe/Berlin"),
        "create_new": (True, lambda ev, c: str(ev["UID"]) != a.unique_id),
    }[member]
    setattr(o, member, value)
    out = io.BytesIO()
    a.save(out, o)
    import icalendar
    c = icalendar.Calendar.from_ical(out.getvalue())
    (event,) = c.walk("VEVENT")
    assert seen(event, c), member


MEETING = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VEVENT\r\n"
           b"UID:abc-123@example.test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240506T090000Z\r\n"
           b"DTEND:20240506T100000Z\r\nSUMMARY:Review\r\nLOCATION:Room 7\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


def check_mapi_ics(e, member):
    import icalendar
    data = io.BytesIO()
    e.calendar.Appointment.load(io.BytesIO(MEETING)).save(data, e.calendar.AppointmentSaveFormat.MSG)
    item = e.mapi.MapiMessage.load(io.BytesIO(data.getvalue())).to_mapi_message_item()
    o = e.mapi.MapiCalendarIcsSaveOptions()
    setattr(o, member, True if member == "keep_original_date_time_stamp" else "-//Test//Options//EN")
    out = io.BytesIO()
    item.save(out, o)
    c = icalendar.Calendar.from_ical(out.getvalue())
    (event,) = c.walk("VEVENT")
    if member == "keep_original_date_time_stamp":
        assert event["DTSTAMP"].dt.year == 2024 and event["DTSTAMP"].dt.month == 1
    else:
        assert str(c["PRODID"]) == "-//Test//Options//EN"


def check_vcard(e, member):
    v = e.personalinfo.vcard
    card = v.VCardContact()
    card.identification_info.nickname = "Mikey"
    o = v.VCardSaveOptions()
    if member == "version":
        o.version = v.VCardVersion.V21
        expected = b"VERSION:2.1"
    else:
        o.version, o.use_extensions = v.VCardVersion.V21, True
        expected = b"X-NICKNAME:Mikey"
    out = io.BytesIO()
    card.save(out, o)
    assert expected in out.getvalue().split(b"\r\n")


def mail_back(e, member, value):
    mapi = e.mapi
    msg = mapi.MapiMessage.from_mail_message(load(e, FORWARD))
    o = mapi.MailConversionOptions()
    setattr(o, member, value)
    return msg.to_mail_message(o)


def mapi_of(e, mail, member, value):
    o = e.mapi.MapiConversionOptions()
    setattr(o, member, value)
    return e.mapi.MapiMessage.from_mail_message(mail, o)


def conversion_refused(e, member, value, words, into_mail):
    with proxy_error("NotSupportedException", f"{member}: {words}"):
        if into_mail:
            mail_back(e, member, value)
        else:
            mapi_of(e, rich(e), member, value)


CREATION_TIME = 0x30070040


def check_mapi_dates(e):
    msg = mapi_of(e, rich(e), "preserve_original_dates", True)
    assert msg.get_property_date_time(CREATION_TIME) == WHEN.replace(tzinfo=datetime.timezone.utc)


def check_msg_dates(e):
    o = msg_options(e)
    o.preserve_original_dates = True
    assert msg_back(e, rich(e), o).get_property_date_time(CREATION_TIME) == WHEN.replace(tzinfo=datetime.timezone.utc)


def check_signed_msg(e):
    o = msg_options(e)
    o.preserve_signature = True
    back = msg_back(e, load(e, SIGNED), o)
    assert (back.is_signed, back.message_class) == (True, "IPM.Note.SMIME.MultipartSigned")
    assert parsed(saved_as(back.to_mail_message(e.mapi.MailConversionOptions()), e.SaveOptions.default_eml)) \
        .get_content_type() == "multipart/signed"


def check_template(e):
    o = msg_options(e)
    o.save_as_template = True
    assert msg_back(e, rich(e), o).is_template
    oft = e.SaveOptions.default_oft
    oft.save_as_template = False  # asked for a message in the template's type: a message
    assert not msg_back(e, rich(e), oft).is_template


def check_file_compatibility(e):
    o = eml_options(e)
    o.file_compatibility_mode = e.FileCompatibilityMode.PRESERVE_TNEF_ATTACHMENTS  # as read: the winmail.dat stays
    assert saved_as(load(e, TNEF), o) == TNEF
    o.file_compatibility_mode = e.FileCompatibilityMode.ALLOW_CR_ONLY
    refused(e, load(e, TNEF), o, "file_compatibility_mode ALLOW_CR_ONLY is a way of reading")


def check_signed_eml(e):
    o = eml_options(e)
    o.preserve_signed_content = True
    assert saved_as(load(e, SIGNED), o) == SIGNED


def check_eml_encoding(e):
    o = eml_options(e)
    o.check_body_content_encoding = True
    m = e.MailMessage("a@x.test", "b@x.test", "s", "Gr\u00fc\u00dfe")
    m.body_encoding = "us-ascii"
    with pytest.raises(RuntimeError, match="us-ascii"):  # a body its chosen charset cannot hold is refused
        m.save(io.BytesIO(), o)
    m.body_encoding = "utf-8"
    assert parsed(saved_as(m, o)).get_content().rstrip() == "Gr\u00fc\u00dfe"


def check_embedded_eml(e):
    o = eml_options(e)
    o.preserve_embedded_message_format = True
    out = parsed(saved_as(load(e, FORWARD), o))
    inner = [p for p in out.walk() if p.get_content_type() == "message/rfc822"]
    assert len(inner) == 1 and inner[0].get_content()["Subject"] == "inner"


def html_options(e):
    return e.HtmlSaveOptions()


def mht_options(e):
    return e.MhtSaveOptions()


OPTION_EFFECTS = {
    # the message file and its family
    ("EmlSaveOptions", "mail_message_save_type"): lambda e: check_save_type(e, eml_options),
    ("EmlSaveOptions", "file_compatibility_mode"): check_file_compatibility,
    ("EmlSaveOptions", "preserve_signed_content"): check_signed_eml,
    ("EmlSaveOptions", "check_body_content_encoding"): check_eml_encoding,
    ("EmlSaveOptions", "preserve_embedded_message_format"): check_embedded_eml,
    ("MsgSaveOptions", "mail_message_save_type"): lambda e: check_save_type(e, msg_options),
    ("MsgSaveOptions", "preserve_original_dates"): check_msg_dates,
    ("MsgSaveOptions", "preserve_signature"): check_signed_msg,
    ("MsgSaveOptions", "save_as_template"): check_template,
    # the pages
    ("HtmlSaveOptions", "mail_message_save_type"): lambda e: check_save_type(e, html_options),
    ("HtmlSaveOptions", "embed_resources"): lambda e: "data:image/png;base64," in saved_as(
        rich(e), with_setting(html_options(e), "embed_resources", True)).decode() or pytest.fail("not embedded"),
    ("HtmlSaveOptions", "html_format_options"): lambda e: (
        "<b>Subject:</b> Options" in saved_as(rich(e), with_setting(html_options(e), "html_format_options",
                                                                  e.HtmlFormatOptions.WRITE_HEADER)).decode()
        or pytest.fail("no header block"),
        refused(e, rich(e), with_setting(html_options(e), "html_format_options", e.HtmlFormatOptions.RENDER_CALENDAR_EVENT),
                "the HTML format of the model cannot render"),
        check_complete_addresses(e, html_options, "html_format_options", e.HtmlFormatOptions, "HTML")),
    ("HtmlSaveOptions", "check_body_content_encoding"): lambda e: refused(
        e, rich(e), with_setting(html_options(e), "check_body_content_encoding", True), "check_body_content_encoding: the HTML page"),
    ("HtmlSaveOptions", "resource_rendering_mode"): lambda e: (
        "data:image/png;base64," in saved_as(rich(e), with_setting(html_options(e), "resource_rendering_mode",
                                                                 e.ResourceRenderingMode.EMBED_INTO_HTML)).decode()
        or pytest.fail("not embedded"),
        refused(e, rich(e), with_setting(html_options(e), "resource_rendering_mode", e.ResourceRenderingMode.SAVE_TO_FILE),
                "the HTML format of the model writes one file")),
    ("HtmlSaveOptions", "rendered_contact_fields"): lambda e: refused(
        e, rich(e), with_setting(html_options(e), "rendered_contact_fields", e.ContactFieldsSet.NAME_INFO),
        "the HTML format of the model renders no contact fields"),
    ("HtmlSaveOptions", "css_styles"): lambda e: check_header_shape(e, html_options, "css_styles", "p{margin:0}", "<style>p{margin:0}</style>"),
    ("HtmlSaveOptions", "default_header_format"): lambda e: check_header_shape(
        e, html_options, "default_header_format", "<i>{0}</i>={1};", "<i>Subject</i>=Options;"),
    ("HtmlSaveOptions", "before_headers_format"): lambda e: check_header_shape(
        e, html_options, "before_headers_format", "<section>", "<section><b>From:</b>"),
    ("HtmlSaveOptions", "after_headers_format"): lambda e: check_header_shape(
        e, html_options, "after_headers_format", "</section>", "Options<br/></section>"),
    ("HtmlSaveOptions", "default_page_header_format"): lambda e: refused(
        e, rich(e), with_setting(html_options(e), "default_page_header_format", "<h1>{0}</h1>"),
        "default_page_header_format: the HTML pages of the model have no page header"),
    ("MhtSaveOptions", "mail_message_save_type"): lambda e: check_save_type(e, mht_options),
    ("MhtSaveOptions", "timeout"): lambda e: refused(
        e, rich(e), with_setting(mht_options(e), "timeout", 10000), "timeout: the MHTML writer of the model fetches no resource"),
    ("MhtSaveOptions", "mht_format_options"): lambda e: (
        "<b>Subject:</b>" not in mht_page(e, with_setting(mht_options(e), "mht_format_options", e.MhtFormatOptions.NONE))
        .get_body(("html",)).get_content() or pytest.fail("header block written"),
        refused(e, rich(e), with_setting(mht_options(e), "mht_format_options", e.MhtFormatOptions.RENDER_TASK_FIELDS),
                "the MHTML format of the model cannot render"),
        check_complete_addresses(e, mht_options, "mht_format_options", e.MhtFormatOptions, "MHTML"),
        [refused(e, rich(e), with_setting(mht_options(e), "mht_format_options", e.MhtFormatOptions.WRITE_HEADER | flag),
                 f"mht_format_options {flag.name}: the MHTML page of the model")
         for flag in (e.MhtFormatOptions.HIDE_EXTRA_PRINT_HEADER, e.MhtFormatOptions.SKIP_BYTE_ORDER_MARK_IN_BODY)]),
    ("MhtSaveOptions", "preserve_original_boundaries"): lambda e: refused(
        e, rich(e), with_setting(mht_options(e), "preserve_original_boundaries", True), "the MHTML format of the model cannot preserve"),
    ("MhtSaveOptions", "check_body_content_encoding"): lambda e: refused(
        e, rich(e), with_setting(mht_options(e), "check_body_content_encoding", True), "check_body_content_encoding: the MHTML page"),
    ("MhtSaveOptions", "save_attachments"): lambda e: [
        p for p in mht_page(e, with_setting(mht_options(e), "save_attachments", False)).walk()
        if p.get_content_type() == "text/csv"] == [] or pytest.fail("attachment written"),
    ("MhtSaveOptions", "preserve_original_date"): lambda e: mht_page(
        e, with_setting(mht_options(e), "preserve_original_date", False))["Date"].datetime.year != 2024 or pytest.fail("date kept"),
    ("MhtSaveOptions", "skip_inline_images"): lambda e: [
        p for p in mht_page(e, with_setting(mht_options(e), "skip_inline_images", True)).walk()
        if p.get_content_type() == "image/png"] == [] or pytest.fail("image written"),
    ("MhtSaveOptions", "save_all_headers"): lambda e: mht_page(
        e, with_setting(mht_options(e), "save_all_headers", True))["X-Own"] == "mine" or pytest.fail("field not saved"),
    ("MhtSaveOptions", "rendered_contact_fields"): lambda e: refused(
        e, rich(e), with_setting(mht_options(e), "rendered_contact_fields", e.ContactFieldsSet.NAME_INFO),
        "the MHTML format of the model renders no contact fields"),
    ("MhtSaveOptions", "css_styles"): lambda e: check_header_shape(e, no_header(mht_options), "css_styles", "p{margin:0}", "<style>p{margin:0}</style>"),
    ("MhtSaveOptions", "default_header_format"): lambda e: check_header_shape(
        e, no_header(mht_options), "default_header_format", "<i>{0}</i>={1};", "<i>Subject</i>=Options;"),
    ("MhtSaveOptions", "before_headers_format"): lambda e: check_header_shape(
        e, no_header(mht_options), "before_headers_format", "<section>", "<section><b>From:</b>"),
    ("MhtSaveOptions", "after_headers_format"): lambda e: check_header_shape(
        e, no_header(mht_options), "after_headers_format", "</section>", "Options<br/></section>"),
    ("MhtSaveOptions", "default_page_header_format"): lambda e: refused(
        e, rich(e), with_setting(mht_options(e), "default_page_header_format", "<h1>{0}</h1>"),
        "default_page_header_format: the MHTML pages of the model have no page header"),
    # the conversions
    ("MapiConversionOptions", "format"): lambda e: mapi_of(e, rich(e), "format", e.mapi.OutlookMessageFormat.ASCII)
        .message_format == e.mapi.OutlookMessageFormat.ASCII or pytest.fail("not ASCII"),
    ("MapiConversionOptions", "preserve_signature"): lambda e: mapi_of(e, load(e, SIGNED), "preserve_signature", True)
        .is_signed or pytest.fail("signature lost"),
    ("MapiConversionOptions", "use_body_compression"): lambda e: conversion_refused(
        e, "use_body_compression", True, "the model holds no RTF body", into_mail=False),
    ("MapiConversionOptions", "preserve_original_dates"): check_mapi_dates,
    ("MapiConversionOptions", "preserve_original_addresses"): lambda e: [
        (r.email_address, r.display_name) for r in mapi_of(e, rich(e), "preserve_original_addresses", True).recipients] \
        == [("bob@example.com", "Bob")] or pytest.fail("addresses changed"),
    ("MapiConversionOptions", "preserve_embedded_message_format"): lambda e: bytes(
        mapi_of(e, load(e, FORWARD), "preserve_embedded_message_format", True).attachments[0].binary_data).startswith(b"From: c@x.test")
        or pytest.fail("not kept as its file"),
    ("MapiConversionOptions", "forced_rtf_body_for_appointment"): lambda e: conversion_refused(
        e, "forced_rtf_body_for_appointment", True, "the model writes no RTF body", into_mail=False),
    ("MailConversionOptions", "convert_as_tnef"): lambda e: [
        a.name for a in mail_back(e, "convert_as_tnef", True).attachments] == ["winmail.dat"] or pytest.fail("no TNEF"),
    ("MailConversionOptions", "preserve_embedded_message_format"): lambda e: [
        a.content_type.media_type for a in mail_back(e, "preserve_embedded_message_format", True).attachments] \
        == ["application/vnd.ms-outlook"] or pytest.fail("not a message file"),
    ("MailConversionOptions", "keep_original_email_addresses"): lambda e: [
        a.address for a in mail_back(e, "keep_original_email_addresses", True).to] == ["b@x.test"] or pytest.fail("address"),
    ("MailConversionOptions", "preserve_rtf_content"): lambda e: conversion_refused(
        e, "preserve_rtf_content", True, "a mail of the model has no RTF body", into_mail=True),
    ("MailConversionOptions", "timeout"): lambda e: conversion_refused(
        e, "timeout", 1000, "a conversion of the model waits for nothing", into_mail=True),
    # the items
    ("MapiCalendarIcsSaveOptions", "keep_original_date_time_stamp"): lambda e: check_mapi_ics(e, "keep_original_date_time_stamp"),
    ("MapiCalendarIcsSaveOptions", "product_identifier"): lambda e: check_mapi_ics(e, "product_identifier"),
    ("VCardSaveOptions", "version"): lambda e: check_vcard(e, "version"),
    ("VCardSaveOptions", "use_extensions"): lambda e: check_vcard(e, "use_extensions"),
}
for _cls in ("AppointmentIcsSaveOptions", "IcsSaveOptions"):
    for _member in ("action", "product_id", "sequence_id", "method_type", "start_time_zone", "end_time_zone", "create_new"):
        OPTION_EFFECTS[(_cls, _member)] = (lambda c, n: lambda e: check_ics(e, lambda e: getattr(e.calendar, c)(), n))(_cls, _member)


def test_every_option_member_has_a_row():
    rows = set(option_rows())
    assert sorted(rows - OPTION_EFFECTS.keys()) == [], "option members the table does not place yet"
    assert sorted(OPTION_EFFECTS.keys() - rows) == []


@pytest.mark.parametrize("cls,member", sorted(OPTION_EFFECTS), ids=lambda v: v)
def test_each_option_set_to_another_value_shows_in_the_file_or_is_refused(e, cls, member):
    OPTION_EFFECTS[(cls, member)](e)
