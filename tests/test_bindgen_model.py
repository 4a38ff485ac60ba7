"""The binding description's model: naming rule, signatures, delegate order and its checks."""
import sys
import textwrap
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools" / "bindgen"))
import model  # noqa: E402


@pytest.mark.parametrize("net,py", [
    ("XMailer", "x_mailer"), ("ClientIPAddress", "client_ip_address"), ("IsBodyHtml", "is_body_html"),
    ("Business2TelephoneNumber", "business_2_telephone_number"), ("CC", "cc"), ("Preamble", "preamble"),
    ("Pop3Client", "pop_3_client"), ("Base64", "base64"), ("HTMLBody", "html_body"), ("Id", "id"),
])
def test_snake_case(net, py):
    assert model.snake_case(net) == py


def test_signatures():
    o = model.Overload.parse("static (file_name: str, options: LoadOptions, items: IList<MailAddress>) -> MailMessage")
    assert o.static and [p.name for p in o.params] == ["file_name", "options", "items"]
    assert (o.params[2].type.generic, o.params[2].type.name) == ("ilist", "MailAddress")
    assert o.result.name == "MailMessage"
    o = model.Overload.parse("(certificates: bytes[], out: ref int32, n: int32?) -> None")
    assert (o.params[0].type.generic, o.params[0].type.name) == ("array", "bytes")
    assert o.params[1].type.modifier == "ref" and o.params[2].type.modifier == "nullable"
    assert o.result is None and model.Overload.parse("()").params == []
    for bad in ["(x)", "static x", "(a: Dict<int32>)"]:
        with pytest.raises(model.BindingError):
            model.Overload.parse(bad)


def write(tmp_path, text):
    (tmp_path / "email.toml").write_text(textwrap.dedent(text))
    return tmp_path


HEAD = """
[module]
python = "orvane.email"
tag = "B48B5666"
"""


def test_delegates_in_binding_order(tmp_path):
    b = model.load(write(tmp_path, HEAD + """
    [[type]]
    name = "MailAddress"
    dotnet = "Orvane.Email.MailAddress"
    tag = "2D96034E"
    itag = "2DA0B2FA"
    kind = "class"
    constructors = ["(address: str)", "(address: str, display_name: str)"]
    indexer = { index = "int32", item = "MailAddress" }
    delegates = 13
    [[type.method]]
    name = "add_range"
    net = "AddRange"
    overloads = ["(a: MailAddress) -> None", "(a: IEnumerable<MailAddress>) -> None"]
    [[type.property]]
    name = "display_name"
    net = "DisplayName"
    type = "str"
    access = "rw"
    [[type.property]]
    name = "count"
    net = "Count"
    type = "int32"
    """))
    t = next(b.all_types())
    assert t.interop_type == "WrpNs_Orvane.WrpNs_Email.WrpCs_MailAddr_2DA0B2FA"
    assert t.delegates == [
        "ctor_000_MailAddress", "ctor_001_MailAddress", "call_000_AddRange", "call_001_AddRange",
        "get_DisplayName", "set_DisplayName", "get_Count", "btp_SqGetItem",
        "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"]


@pytest.mark.parametrize("body,message", [
    ('kind = "class"\ndelegates = 4', "declares 4 delegates"),
    ('kind = "interface"\nconstructors = ["()"]', "only classes have constructors"),
    ('kind = "thing"', "kind must be one of"),
    ('kind = "class"\n[[type.method]]\nname = "a"\nnet = "A"\noverloads = []', "no overloads"),
])
def test_errors_are_named(tmp_path, body, message):
    text = HEAD + '[[type]]\nname = "X"\ndotnet = "Orvane.Email.X"\ntag = "00000001"\nitag = "00000002"\n' + body
    with pytest.raises(model.BindingError, match=message):
        model.load(write(tmp_path, text))


def test_nested_types_keep_only_their_namespace():
    assert model.interop_type_name("Orvane.Email.MhtTemplateName+Contact", "Contact", "C7CE6A1D") == \
        "WrpNs_Orvane.WrpNs_Email.WrpCs_Contact_C7CE6A1D"


def test_a_module_over_several_files(tmp_path):
    (tmp_path / "email.toml").write_text(HEAD + '\n[[enum]]\nname = "A"\ndotnet = "Orvane.Email.A"\ntag = "00000001"\n'
                                         'itag = "00000002"\nbase = "IntEnum"\nmembers = [["X", 0]]\n')
    (tmp_path / "email.more.toml").write_text('[module]\npython = "orvane.email"\n\n[[enum]]\nname = "B"\n'
                                              'dotnet = "Orvane.Email.B"\ntag = "00000003"\nitag = "00000004"\n'
                                              'base = "IntFlag"\nmembers = [["Y", 1]]\n')
    b = model.load(tmp_path)
    assert [m.python for m in b.modules] == ["orvane.email"]
    assert [e.name for e in b.all_enums()] == ["A", "B"] and all(e.module is b.modules[0] for e in b.all_enums())
    (tmp_path / "email.bad.toml").write_text('[module]\npython = "orvane.email"\ntag = "B48B5666"\n')
    with pytest.raises(model.BindingError, match="given by"):
        model.load(tmp_path)


def test_a_module_in_name_order_registers_by_name_across_files(tmp_path):
    enum = '\n[[enum]]\nname = "{0}"\ndotnet = "Orvane.Email.{0}"\ntag = "{1}"\nitag = "{1}"\nbase = "IntEnum"\nmembers = [["X", 0]]\n'
    (tmp_path / "email.toml").write_text(HEAD.replace('tag = "B48B5666"', 'tag = "B48B5666"\norder = "name"')
                                         + enum.format("Mb", "00000001") + enum.format("IZ", "00000002"))
    (tmp_path / "email.more.toml").write_text('[module]\npython = "orvane.email"\n' + enum.format("Ma", "00000003")
                                              + enum.format("Mapi", "00000004") + enum.format("Inline", "00000005"))
    assert [e.name for e in model.load(tmp_path).all_enums()] == ["IZ", "Inline", "Ma", "Mapi", "Mb"]
    (tmp_path / "email.more.toml").write_text('[module]\npython = "orvane.email"\norder = "name"\n')
    with pytest.raises(model.BindingError, match="order of orvane.email are given by email.toml"):
        model.load(tmp_path)


SHARING = HEAD + """
[[type]]
name = "Base"
dotnet = "Orvane.Email.Base"
tag = "00000001"
itag = "00000002"
kind = "class"
[[type.method]]
name = "save"
net = "Save"
overloads = ["(file_name: str) -> None", "(file_name: str, flag: bool) -> None", "(n: int32) -> None"]
shared = [0, 2]
[[type]]
name = "Middle"
dotnet = "Orvane.Email.Middle"
tag = "00000003"
itag = "00000004"
kind = "class"
base = "Base"
[[type]]
name = "Derived"
dotnet = "Orvane.Email.Derived"
tag = "00000005"
itag = "00000006"
kind = "class"
base = "Middle"
[[type.method]]
name = "save"
net = "Save"
overloads = ["(flag: bool) -> None"]
inherit = "{inherit}"
"""


def test_a_derived_group_names_its_ancestors_shared_attempts(tmp_path):
    import bindgen
    b = model.load(write(tmp_path, SHARING.replace("{inherit}", "Base.save")))
    derived = next(t for t in b.all_types() if t.name == "Derived")
    owner, method = model.inherited_method(b, derived, derived.methods[0])
    assert (owner.name, method.shared) == ("Base", [0, 2])
    out, notes = [], []
    g = bindgen.Gen(b)
    for t in b.all_types():
        bindgen.emit_type(g, t, out, notes)
    text = "\n".join(out)
    # Shared attempts are numbered apart from the overloads they share.
    assert "wrpPy_htgn_00000001_Base_000_save(" in text and "ovl_00000001_Base_save[0]" in text
    assert "wrpPy_htgn_00000001_Base_001_save(" in text and "ovl_00000001_Base_save[2]" in text
    assert ("inh_00000005_Derived_save[] = {\n    wrpPy_htgn_00000001_Base_000_save,\n"
            "    wrpPy_htgn_00000001_Base_001_save,\n};") in text
    assert ('{.name = "save", .overloads = ovl_00000005_Derived_save, .count = 1, '
            '.inherited = inh_00000005_Derived_save, .inherited_count = 2}') in text


@pytest.mark.parametrize("inherit,message", [
    ("Derived.save", "'Derived', which is not a base class"),
    ("Nowhere.save", "'Nowhere', which is not a base class"),
    ("Base.load", "Base.load shares no attempts"),
])
def test_an_inherited_group_must_name_a_base_that_shares(tmp_path, inherit, message):
    with pytest.raises(model.BindingError, match=message):
        model.load(write(tmp_path, SHARING.replace("{inherit}", inherit)))


def test_static_groups_share_nothing(tmp_path):
    text = SHARING.replace("{inherit}", "Base.save").replace('"(n: int32) -> None"', '"static (n: int32) -> None"')
    with pytest.raises(model.BindingError, match="only instance groups share or inherit"):
        model.load(write(tmp_path, text))


# ---- a strict, located description ----------------------------------------------------------------

STRICT = """\
[module]
python = "orvane.email"
tag = "B48B5666"

[[type]]
name = "MailAddress"
dotnet = "Orvane.Email.MailAddress"
tag = "2D96034E"
itag = "2DA0B2FA"
disposable = false
implicit = ["IMailAddress"]
refs = ["gn:iterable:2DA0B2FA"]
property = [{ net = "DisplayName", type = "str", access = "rw" },
            { net = "Count", type = "int32" }]

[[type.method]]
net = "AddRange"
overloads = ["(a: MailAddress) -> None",
             "(a: IEnumerable<MailAddress>) -> None"]

[[type]]
dotnet = "Orvane.Email.IMailAddress"
tag = "00000001"
itag = "00000002"
kind = "interface"

[[type]]
dotnet = "Orvane.Email.Derived"
tag = "00000003"
itag = "00000004"
base = "MailAddress"

[[type.property]]
net = "Host"
type = "str"
"""

# A whole catalogue, as strict as the real one, with one element: an enumerator type and no list host.
CATALOGUE = """\
module = "orvane.email._lumvic._generic"
element = [
    { hash = "2DA0B2FA", dotnet = "Orvane.Email.MailAddress", kind = "class", hosts = ["iterable", "iter"], types = ["iter"] },
]
callbacks = []
local_iteration = []
local_list_operations = []
local_icol_operations = []
order = ["_IterWrapper_2DA0B2FA"]
""" + "".join(f"""
[kind.{k}]
host = "{w}"
python = "{w}"
interop = "Orvane.Lumvic.Generic.{w}_{{hash}}"
""" for k, w in [("iterable", "Iterable"), ("iter", "Iter"), ("ilist", "IList"), ("icol", "ICol"),
                 ("rocol", "ReadOnlyCol"), ("list", "List"), ("array", "Array")]) + """base = "_interop._ArrayWrapper"

[delegates]
iterable_basic = ["GetEnumerator"]
iterable_assignable = ["GetEnumerator"]
iterable_full = ["GetEnumerator"]
iter = ["MoveNext", "btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"]
ilist = []
ilist_full = []
ilist_assignable = []
ilist_assignable_only = []
icol = []
icol_full = []
list = []
array = []
array_assignable_only = []
rocol = []
"""


def strict(tmp_path, old="", new=""):
    assert old in STRICT
    (tmp_path / "email.toml").write_text(STRICT.replace(old, new, 1))
    (tmp_path / "generic.toml").write_text(CATALOGUE)
    return tmp_path


def test_short_forms_fill_their_defaults(tmp_path):
    b = model.load(strict(tmp_path))
    address, iface, derived = b.all_types()
    assert (iface.name, iface.kind, derived.kind, derived.outer) == ("IMailAddress", "interface", "class", "")
    assert [(p.name, p.net, p.writable) for p in address.properties] == [
        ("display_name", "DisplayName", True), ("count", "Count", False)]
    assert [m.name for m in address.methods] == ["add_range"] and derived.properties[0].name == "host"
    assert not b.warnings


def test_nested_types_name_their_outer_type(tmp_path):
    text = STRICT + '[[type]]\ndotnet = "Orvane.Email.MailAddress+Part"\ntag = "00000005"\nitag = "00000006"\n'
    (tmp_path / "email.toml").write_text(text)
    (tmp_path / "generic.toml").write_text(CATALOGUE)
    part = [t for t in model.load(tmp_path).all_types()][-1]
    assert (part.name, part.outer, part.tp_name) == ("Part", "MailAddress", "orvane.email.MailAddress.Part")


# (what is written in place of what, the line that holds the fault, "Owner: message")
FAULTS = [
    ('access = "rw" }', 'acess = "rw" }', 13, "MailAddress.display_name: unknown key 'acess'"),
    ('kind = "interface"', 'kidn = "interface"', 25, "IMailAddress: unknown key 'kidn'"),
    ('disposable = false', 'disposable = "no"', 10, "MailAddress: disposable must be a bool"),
    ('itag = "00000004"\n', '', 27, "Derived: needs 'itag'"),
    ('type = "str"\n', 'type = "Strng"\n', 35, "Derived.host: unknown type 'Strng'"),
    ('"(a: IEnumerable<MailAddress>)', '"(a: IEnumerable<MailAdress>)', 18,
     "MailAddress.add_range(a): unknown type 'MailAdress'"),
    ('"(a: MailAddress)', '"(a: orvane.email.Nowhere)', 18, "MailAddress.add_range(a): unknown type 'orvane.email.Nowhere'"),
    ('"(a: MailAddress)', '"(a: MailAddress.Part)', 18, "MailAddress.add_range(a): unknown type 'MailAddress.Part'"),
    ('"(a: MailAddress) -> None"', '"(a MailAddress) -> None"', 18,
     "MailAddress.add_range: parameter 'a MailAddress' of '(a MailAddress) -> None' needs 'name: type'"),
    ('base = "MailAddress"', 'base = "MailAdress"', 31, "Derived: unknown base 'MailAdress'"),
    ('base = "MailAddress"', 'base = "IMailAddress"', 31, "Derived: base 'IMailAddress': only a class derives, from a class"),
    ('refs = ["gn:iterable:2DA0B2FA"]', 'refs = ["gn:iterable:2DA0B2FB"]', 12,
     "MailAddress: validity reference 'gn:iterable:2DA0B2FB': no element 2DA0B2FB in the generic catalogue"),
    ('refs = ["gn:iterable:2DA0B2FA"]', 'refs = ["gn:ilist:2DA0B2FA"]', 12,
     "MailAddress: validity reference 'gn:ilist:2DA0B2FA': the generic catalogue has no host ilist of 2DA0B2FA"),
    ('refs = ["gn:iterable:2DA0B2FA"]', 'refs = ["pe:disposable"]', 12, "MailAddress: unknown validity reference 'pe:disposable'"),
    ('refs = ["gn:iterable:2DA0B2FA"]', 'refs = ["IMailAdress"]', 12, "MailAddress: unknown validity reference 'IMailAdress'"),
    ('implicit = ["IMailAddress"]', 'implicit = ["IMailAdress"]', 11, "MailAddress: unknown interface mark 'IMailAdress'"),
    ('implicit = ["IMailAddress"]', 'implicit = ["Derived"]', 11, "MailAddress: unknown interface mark 'Derived'"),
    ('implicit = ["IMailAddress"]', 'implicit = ["_IDisposeWrapper"]', 11,
     "MailAddress: unknown interface mark '_IDisposeWrapper'"),
    ('implicit = ["IMailAddress"]', 'implicit = ["_IListWrapper_2DA0B2FA"]', 11,
     "MailAddress: interface mark '_IListWrapper_2DA0B2FA': the generic catalogue has no type ilist of 2DA0B2FA"),
    ('net = "Host"', 'net = "From"', 34, "Derived: needs a 'name': 'from' (from 'From') is no Python name"),
    ('kind = "interface"', 'kind = "interface', 25, "Illegal character '\\n' (column 18)"),
]


@pytest.mark.parametrize("old,new,line,message", FAULTS, ids=[f[3].split(": ")[-1] for f in FAULTS])
def test_faults_name_their_file_line_and_type(tmp_path, old, new, line, message):
    with pytest.raises(model.BindingError) as info:
        model.load(strict(tmp_path, old, new))
    assert str(info.value) == f"{tmp_path / 'email.toml'}:{line}: {message}"
    assert (info.value.file, info.value.line) == (str(tmp_path / "email.toml"), line)


def test_the_checker_prints_the_located_fault_and_exits_2(tmp_path):
    import subprocess
    strict(tmp_path, 'base = "MailAddress"', 'base = "MailAdress"')
    check = Path(__file__).resolve().parent.parent / "tools" / "bindgen" / "check.py"
    r = subprocess.run([sys.executable, str(check), str(tmp_path)], capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr == f"{tmp_path / 'email.toml'}:31: Derived: unknown base 'MailAdress'\n"


def test_the_lines_of_tables_keys_and_inline_tables():
    lines = model.Lines(STRICT)
    assert lines.find(("module", "tag")) == 3
    assert lines.find(("type", 0, "property", 1)) == 14 and lines.find(("type", 0, "property", 1, "net")) == 14
    assert lines.find(("type", 0, "method", 0, "overloads")) == 18
    assert lines.find(("type", 2, "property", 0)) == 33 and lines.find(("type", 2, "nothing")) == 27
    # Strings and comments that look like tables or brackets change nothing.
    text = 'a = "[[type]] { ["  # ]]\n[[type]]\nb = """\n[x]\n{"""\nc = 1\n'
    assert model.Lines(text).find(("type", 0, "c")) == 6


def test_types_of_modules_not_described_yet_are_named_not_refused(tmp_path):
    b = model.load(strict(tmp_path, '"(a: MailAddress)', '"(a: orvane.email.mime.ContentType)'))
    assert b.warnings == ["email.toml: MailAddress.add_range(a): type 'orvane.email.mime.ContentType' is not bound (yet)"]
    # A base must be described, wherever it lives.
    with pytest.raises(model.BindingError, match=r":31: Derived: unknown base 'orvane.email.mime.MimePart'$"):
        model.load(strict(tmp_path, 'base = "MailAddress"', 'base = "orvane.email.mime.MimePart"'))


LENDING = HEAD + """
[[type]]
name = "IProvider"
dotnet = "Orvane.Email.IProvider"
tag = "00000011"
itag = "00000012"
kind = "interface"
method = [{ net = "Make", overloads = ["(n: int32) -> int64", "(s: str) -> int64"] },
          { net = "Build", overloads = ["static (n: int32) -> int64"] }]
[[type]]
name = "Other"
dotnet = "Orvane.Email.Other"
tag = "00000013"
itag = "00000014"
kind = "class"
[[type]]
name = "Store"
dotnet = "Orvane.Email.Store"
tag = "00000015"
itag = "00000016"
kind = "class"
additional = [{additional}]
refs = ["pe:iterable"]
method = [{ net = "Clear", overloads = ["() -> None"] },
          { name = "{lent_name}", lent = "{lender}" },
          { net = "Count", overloads = ["() -> int32"] }]
"""


def lending(**fields):
    text = LENDING
    for k, v in {"additional": '"IProvider"', "lent_name": "make", "lender": "IProvider", **fields}.items():
        text = text.replace("{" + k + "}", v)
    return text


def test_a_lent_member_names_the_lenders_function_in_table_order(tmp_path):
    import bindgen
    b = model.load(write(tmp_path, lending()))
    store = next(t for t in b.all_types() if t.name == "Store")
    assert [(m.name, m.lent) for m in store.methods] == [("clear", ""), ("make", "IProvider"), ("count", "")]
    assert store.delegates[:2] == ["call_000_Clear", "call_000_Count"]  # no delegates of its own
    out, notes = [], []
    g = bindgen.Gen(b)
    for t in b.all_types():
        bindgen.emit_type(g, t, out, notes)
    text = "\n".join(out)
    fn = "wrpPy_hgfn_00000011_IProvider_000_make"
    # The lender exports its group; the borrower's table names it between its own members.
    assert f"PyObject* {fn}(PyObject* self, ORVANE_METHOD_PARAMS) noexcept {{ return ORVANE_EXIT(call_method(" \
           "spec_00000011_IProvider, mth_00000011_IProvider_make" in text
    table = next(line for line in out if line.startswith("static PyMethodDef wrpPy_tymd_00000015_Store"))
    assert table.index('"clear"') < table.index(f'{{"make", reinterpret_cast<PyCFunction>({fn}), ORVANE_METH_CALL') \
        < table.index('"count"')
    # The lender's record joins the borrower's, after its own references.
    assert ("refs[] = {\n            wrpPye_bltp_iterable_is_not_valid,\n"
            "            wrpPy_bltp_00000011_IProvider_is_not_valid,\n        };") in text
    provider = next(t for t in b.all_types() if t.name == "IProvider")
    assert f"PyObject* {fn}(PyObject*, ORVANE_METHOD_PARAMS) noexcept;" in bindgen.emit_declarations(b, provider.source)


@pytest.mark.parametrize("fields,message", [
    ({"lender": "Other"}, "lent by 'Other', which is no described interface"),
    ({"lender": "INowhere"}, "lent by 'INowhere', which is no described interface"),
    ({"additional": ""}, "IProvider lends members only to a type that lists it in 'additional'"),
    ({"lent_name": "take"}, "IProvider has no member 'take' of its own"),
    ({"lent_name": "build"}, "IProvider.build is not an instance method"),
])
def test_a_lent_member_must_name_an_implemented_interface_member(tmp_path, fields, message):
    with pytest.raises(model.BindingError, match=message):
        model.load(write(tmp_path, lending(**fields)))


# An interface that implements another borrows its lender's members and accessors; a class may too.
BORROWING = HEAD + """
[[type]]
name = "IBase"
dotnet = "Orvane.Email.IBase"
tag = "00000021"
itag = "00000022"
kind = "interface"
method = [{ net = "Refresh", overloads = ["() -> None"] }]
property = [{ net = "Token", type = "str", access = "rw" }, { net = "User", type = "str" }]
[[type]]
name = "IFull"
dotnet = "Orvane.Email.IFull"
tag = "00000023"
itag = "00000024"
kind = "interface"
additional = [{additional}]
method = [{ net = "List", overloads = ["() -> int32"] }, { name = "refresh", lent = "IBase" }]
property = [{ name = "{lent_name}", lent = "{lender}" }, { name = "user", lent = "IBase" }]
"""


def borrowing(**fields):
    text = BORROWING
    for k, v in {"additional": '"IBase"', "lent_name": "token", "lender": "IBase", **fields}.items():
        text = text.replace("{" + k + "}", v)
    return text


def test_an_interface_borrows_accessors_that_name_the_lenders_records(tmp_path):
    import bindgen
    b = model.load(write(tmp_path, borrowing()))
    full = next(t for t in b.all_types() if t.name == "IFull")
    assert [(p.name, p.lent) for p in full.properties] == [("token", "IBase"), ("user", "IBase")]
    assert full.delegates[:1] == ["call_000_List"] and not any("Token" in d or "User" in d for d in full.delegates)
    out, notes = [], []
    g = bindgen.Gen(b)
    for t in b.all_types():
        bindgen.emit_type(g, t, out, notes)
    text = "\n".join(out)
    record = "wrpPy_phfn_00000021_IBase_000_token"
    # The lender exports its record; the borrower's attribute table names it, settable as the lender's is,
    # through the same direct entries as the lender's own table.
    assert f"extern const AccessorSpec {record} = " in text
    lenders = next(line for line in out if line.startswith("static PyGetSetDef") and "00000021" in line)
    table = next(line for line in out if line.startswith("static PyGetSetDef") and "00000023" in line)
    token = f'{{"token", direct_get<Ret::Object>, direct_set<Arg::String>, nullptr, const_cast<AccessorSpec*>(&{record})}}'
    user = '{"user", direct_get<Ret::Object>, nullptr, nullptr, const_cast<AccessorSpec*>(&wrpPy_phfn_00000021_IBase_000_user)}'
    assert token in table and user in table and token in lenders and user in lenders
    # the lender's record joins the borrower's
    assert "refs[] = {\n            wrpPy_bltp_00000021_IBase_is_not_valid,\n        };" in text
    lender = next(t for t in b.all_types() if t.name == "IBase")
    assert f"extern const engine::AccessorSpec {record};" in bindgen.emit_declarations(b, lender.source)


@pytest.mark.parametrize("fields,message", [
    ({"lender": "INowhere"}, "lent by 'INowhere', which is no described interface"),
    ({"additional": ""}, "IBase lends members only to a type that lists it in 'additional'"),
    ({"lent_name": "secret"}, "IBase has no property 'secret' of its own"),
])
def test_a_lent_property_must_name_an_implemented_interface_property(tmp_path, fields, message):
    with pytest.raises(model.BindingError, match=message):
        model.load(write(tmp_path, borrowing(**fields)))
