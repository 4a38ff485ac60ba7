"""OLE document formats (nine well-known formats read afresh on every access, a format made from its
class id), the contact save options with their WebDAV kind (the format read through the base's own
getter; a failed base makes the kind unusable) and the process-wide 8-bit string switch of the
property descriptors."""
import json
import uuid

import pytest

from conftest import import_report
from orvane.email import mapi

OLE = mapi.OleDocumentFormat
FORMATS = ["microsoft_outlook_message", "adobe_acrobat_document", "microsoft_office_excel_worksheet",
           "microsoft_office_word_document", "microsoft_power_point_presentation", "paintbrush",
           "microsoft_photo_editor", "picture_metafile", "unknown"]
CONTACT_OPTIONS = "WrpNs_Orvane.WrpNs_Email.WrpNs_Mapi.WrpCs_ContactS_68D50476"


def class_id(fmt):
    """The class id a format carries, as its text shows it."""
    return uuid.UUID(str(fmt).rsplit("{", 1)[1].rstrip("}"))


def test_the_nine_formats_are_static_fields_in_order(no_handle_leak):
    fields = [n for n, v in vars(OLE).items() if type(v).__name__ == "_FieldDescrType"]
    assert fields == FORMATS
    assert not any(n.startswith("set_") for n in vars(OLE))
    ids = []
    for name in FORMATS:
        first, second = getattr(OLE, name), getattr(OLE, name)
        assert type(first) is OLE and first is not second and first == second  # .NET hands out a new one
        assert getattr(OLE(uuid.UUID(int=0)), name) == first                   # readable through an instance
        ids.append(class_id(first))
    assert len(set(ids)) == 9 and ids[-1] == uuid.UUID(int=0)  # only the unknown format has no class id
    with pytest.raises(TypeError):
        OLE.unknown = OLE.paintbrush


def test_a_format_is_its_class_id(no_handle_leak):
    wanted = class_id(OLE.microsoft_office_word_document)
    assert OLE(wanted) == OLE.microsoft_office_word_document and OLE(guid=wanted) != OLE.paintbrush
    assert OLE(uuid.UUID(int=0)) == OLE.unknown
    # The UUID crosses in .NET's field order: the text .NET makes of it is the UUID's own.
    odd = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
    assert class_id(OLE(odd)) == odd and str(OLE(odd)).startswith("OleDocumentFormat ")


@pytest.mark.parametrize("arg,name", [(None, "NoneType"), ("6f6c6501-6f72-4d76-8e00-6f6c65666d74", "str"),
                                      (uuid.UUID(int=5).bytes_le, "bytes"), ([1], "list")])
def test_a_format_is_made_from_a_uuid_only(arg, name, no_handle_leak):
    with pytest.raises(TypeError) as e:
        OLE(arg)
    assert e.value.args == (f"can't build Guid from '{name}'",)


def test_contact_save_options_are_a_family_over_the_base_getter(hooks, no_handle_leak):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        mapi.ContactSaveOptions()
    W = mapi.WebDavContactSaveOptions
    assert W.__base__ is mapi.ContactSaveOptions and "save_format" not in vars(W)
    made, default, again = W(), W.default, W().default
    assert all(type(x) is W and isinstance(x, mapi.ContactSaveOptions) for x in (made, default, again))
    assert default is not W.default and default == W.default == made
    hooks.read()
    assert made.save_format is mapi.ContactSaveFormat.WEB_DAV and default.save_format is mapi.ContactSaveFormat.WEB_DAV
    assert [x.partition("(")[0] for x in hooks.members()] == ["ContactSaveOptions::get_SaveFormat"] * 2
    with pytest.raises(TypeError):
        W(mapi.ContactSaveFormat.WEB_DAV)  # no arguments at all
    with pytest.raises(AttributeError):
        made.save_format = mapi.ContactSaveFormat.MSG
    # The base's own cast built-ins see the kind; a plain base view keeps the format.
    status, base = mapi.ContactSaveOptions._cast_as(made)
    assert status and type(base) is mapi.ContactSaveOptions and base.save_format is mapi.ContactSaveFormat.WEB_DAV
    assert mapi.ContactSaveOptions._is_assignable(made) and not W._is_assignable(OLE.unknown)


def test_a_failed_base_makes_the_webdav_kind_unusable():
    code = r"""
import json, orvane.email as e
W, out = e.mapi.WebDavContactSaveOptions, []
for use in (W, lambda: W.default, lambda: W._type_of()):
    try:
        use()
        out.append(["ok"])
    except TypeError as x:
        out.append([str(x), type(x.__cause__).__name__, str(x.__cause__), x.__cause__ is x.__context__])
out.append(str(e.mapi.OleDocumentFormat.paintbrush).split()[0])  # its neighbour stays usable
print("@@" + json.dumps(out))
"""
    _, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": CONTACT_OPTIONS + "::get_SaveFormat"}, code=code)
    *failures, neighbour = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    for text, cause_type, cause, same in failures:
        assert text == "one or more refereced type is not initialized"
        assert cause_type == "TypeError" and "get_SaveFormat" in cause and same
    assert neighbour == "Paintbrush"


def test_the_8_bit_string_switch_is_one_dotnet_static(hooks):
    P = mapi.PropertyDescriptor
    kinds = (P, mapi.PidTagPropertyDescriptor, mapi.PidLidPropertyDescriptor, mapi.PidNamePropertyDescriptor)
    assert type(vars(P)["use_8_bit_string_as_unicode"]).__name__ == "_FieldDescrType"
    assert type(vars(P)["set_use_8_bit_string_as_unicode"]).__name__ == "staticmethod"
    start = P.use_8_bit_string_as_unicode
    try:
        for value in (not start, start):
            hooks.read()
            assert mapi.PidTagPropertyDescriptor.set_use_8_bit_string_as_unicode(value) is None
            assert [k.use_8_bit_string_as_unicode for k in kinds] == [value] * 4
            assert mapi.PidTagPropertyDescriptor(0x0037001F).use_8_bit_string_as_unicode is value
            calls = [x.partition("(")[0] for x in hooks.members()]
            assert calls[0] == "PropertyDescriptor::setsa_Use8BitStringAsUnicode"
            assert set(calls[1:]) == {"PropertyDescriptor::getsa_Use8BitStringAsUnicode",
                                      "PidTagPropertyDescriptor::ctor_003_PidTagPropertyDescriptor"}
        hooks.read()
        for wrong, message in ((1, "can't build bool from 'int'"), (None, "can't build bool from 'NoneType'")):
            with pytest.raises(TypeError) as e:
                P.set_use_8_bit_string_as_unicode(wrong)
            assert e.value.args == (message,)
        with pytest.raises(TypeError):
            P.set_use_8_bit_string_as_unicode(value=True)  # one positional value
        with pytest.raises(TypeError):
            P.use_8_bit_string_as_unicode = True           # only through its setter
        assert hooks.members() == []
    finally:
        P.set_use_8_bit_string_as_unicode(start)
    assert P.use_8_bit_string_as_unicode is start
