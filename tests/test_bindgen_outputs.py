"""The generator's one entry point: every output from one load, one C++ file per bindings file,
enumeration widths in the tables and the glue, and description errors as one line."""
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
GENERATE = ROOT / "tools" / "bindgen" / "generate.py"

ROOT_FILE = """
[module]
python = "orvane.email"
tag = "B48B5666"
children = ["clients"]
"""
# A module described over two files: the start-up lives in the file with the tag.
CLIENTS = """
[module]
python = "orvane.email.clients"
tag = "2B1F43A8"

[[enum]]
name = "SocksVersion"
dotnet = "Orvane.Email.Clients.SocksVersion"
tag = "23FC2C5D"
itag = "83AFAB62"
base = "IntEnum"
width = "uint8"
members = [["SOCKS_4", 4], ["SOCKS_5", 5], ["ALL", 255]]

[[type]]
name = "Proxy"
dotnet = "Orvane.Email.Clients.Proxy"
tag = "0000A001"
itag = "0000A002"
kind = "class"
[[type.method]]
name = "with_version"
net = "WithVersion"
overloads = ["(version: SocksVersion, kind: Pop3KnownAuthenticationType) -> Pop3KnownAuthenticationType"]
[[type.property]]
name = "version"
net = "Version"
type = "SocksVersion"
access = "rw"
[[type.property]]
name = "later"
net = "Later"
type = "orvane.email.storage.Missing"
access = "rw"
[[type.method]]
name = "pick"
net = "Pick"
overloads = ["(when: datetime?, flag: bool?) -> int32?", "(name: str?) -> datetime?"]
[[type.property]]
name = "expires"
net = "Expires"
type = "datetime?"
access = "rw"
[[type.method]]
name = "pick_any"
net = "PickAny"
overloads = ["(value: enum, values: iterable) -> bool"]
"""
CLIENTS_MORE = """
[module]
python = "orvane.email.clients"

[[enum]]
name = "Pop3KnownAuthenticationType"
dotnet = "Orvane.Email.Clients.Pop3KnownAuthenticationType"
tag = "0000A003"
itag = "0000A004"
base = "IntFlag"
width = "int64"
members = [["NONE", 0], ["USER", 4294967296], ["TOP", 9223372036854775807], ["LOW", -9223372036854775808]]
"""


def description(tmp_path, **files):
    d = tmp_path / "bindings"
    d.mkdir()
    shutil.copy(ROOT / "bindings" / "generic.toml", d)
    for name, text in files.items():
        (d / name.replace("_", ".")).write_text(textwrap.dedent(text))
    return d


def run(bindings, out):
    return subprocess.run([sys.executable, str(GENERATE), str(bindings), str(out)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("gen")
    d = description(tmp, email_toml=ROOT_FILE, clients_toml=CLIENTS, clients_more_toml=CLIENTS_MORE)
    r = run(d, tmp / "gen")
    assert r.returncode == 0, r.stderr
    return tmp / "gen"


def test_one_cpp_file_per_bindings_file(generated):
    assert sorted(p.name for p in generated.glob("*.cpp")) == [
        "clients.cpp", "clients.more.cpp", "email.cpp", "shims.cpp"]
    clients, more = (generated / "clients.cpp").read_text(), (generated / "clients.more.cpp").read_text()
    assert "wrpPy_mlit_2B1F43A8_clients() noexcept" in clients and "wrpPy_mlit_" not in more
    assert "spec_23FC2C5D_SocksVersion =" in clients and "spec_0000A003_Pop3KnownAuthenticationType =" in more
    # What one file names of another comes from that file's header, which includes the shared one.
    header = (generated / "clients.more.h").read_text()
    assert "extern const engine::EnumSpec spec_0000A003_Pop3KnownAuthenticationType;" in header
    assert '#include "bound.h"' in header and "spec_0000A003" not in (generated / "clients.h").read_text()
    assert clients.splitlines()[2:4] == ['#include "clients.h"', '#include "clients.more.h"']
    assert all(f'#include "{p.stem}.h"' in p.read_text() for p in generated.glob("*.cpp") if p.name != "shims.cpp")
    # So is the C# glue: a change to one file's description shows in its own unit.
    units = sorted(p.name for p in (generated / "cs").glob("*.g.cs") if p.name != "GenericInterop.g.cs")
    assert units == ["clients.g.cs", "clients.more.g.cs", "email.g.cs"]
    assert "WrpCs_Pop3Know_0000A004" in (generated / "cs" / "clients.more.g.cs").read_text()
    assert "WrpCs_Pop3Know_0000A004" not in (generated / "cs" / "clients.g.cs").read_text()
    for other in ("generic/pygn_tables.cpp", "generic/pygn_names.h", "cs/GenericInterop.g.cs",
                  "model/Enums.g.cs", "modules.inc", "shims.h"):
        assert (generated / other).exists(), other


def test_the_file_of_a_deleted_bindings_file_goes_with_it(tmp_path):
    d = description(tmp_path, email_toml=ROOT_FILE, clients_toml=CLIENTS, clients_more_toml=CLIENTS_MORE,
                    clients_extra_toml='[module]\npython = "orvane.email.clients"\n')
    assert run(d, tmp_path / "gen").returncode == 0
    kept = {p.name: p.stat().st_mtime_ns for p in (tmp_path / "gen").glob("*.cpp") if p.name != "clients.extra.cpp"}
    (d / "clients.extra.toml").unlink()
    r = run(d, tmp_path / "gen")
    assert r.returncode == 0, r.stderr
    assert {p.name: p.stat().st_mtime_ns for p in (tmp_path / "gen").glob("*.cpp")} == kept   # the others untouched


def test_a_new_type_rewrites_only_the_files_that_name_its_file(tmp_path):
    d = description(tmp_path, email_toml=ROOT_FILE, clients_toml=CLIENTS, clients_more_toml=CLIENTS_MORE)
    out = tmp_path / "gen"
    assert run(d, out).returncode == 0
    before = {p.name: (p.stat().st_mtime_ns, p.read_text()) for p in out.glob("*.[ch]*")}
    with open(d / "clients.more.toml", "a") as f:
        f.write('\n[[type]]\nname = "Later"\ndotnet = "Orvane.Email.Clients.Later"\n'
                'tag = "0000A005"\nitag = "0000A006"\nkind = "class"\n')
    r = run(d, out)
    assert r.returncode == 0, r.stderr
    after = {p.name: (p.stat().st_mtime_ns, p.read_text()) for p in out.glob("*.[ch]*")}
    changed = sorted(n for n in after if after[n] != before.get(n))
    # The file that gained it, its header, and the module's start-up table in the file with the tag.
    assert changed == ["clients.cpp", "clients.more.cpp", "clients.more.h"]
    assert '#include "clients.more.h"' not in after["email.cpp"][1]
    assert "spec_0000A005_Later" not in after["bound.h"][1]


def test_widths_reach_tables_shims_and_glue(generated):
    clients, more = (generated / "clients.cpp").read_text(), (generated / "clients.more.cpp").read_text()
    assert ".width = EnumWidth::UInt8" in clients and ".width = EnumWidth::Int64" in more
    assert "values_0000A003_Pop3KnownAuthenticationType[] = {\n    INT64_C(0),\n    INT64_C(4294967296),\n" \
           "    INT64_C(9223372036854775807),\n    INT64_MIN,\n};" in more
    assert "int wrpPy_conv_py_to_clr_23FC2C5D_SocksVersion(PyObject* o, uint8_t* out)" in clients
    assert "int wrpPy_conv_py_to_clr_0000A003_Pop3KnownAuthenticationType(PyObject* o, int64_t* out)" in more
    # (handle, byte, long) -> long for the method; (handle) -> byte and (handle, byte) for the property.
    assert ".shim = shim_q_pbq" in clients
    assert ".get_shim = shim_b_p" in clients and ".set_shim = shim_v_pb" in clients
    glue = (generated / "cs" / "clients.g.cs").read_text() + (generated / "cs" / "clients.more.g.cs").read_text()
    assert "public static long call_000_WithVersion(IntPtr self, byte @version, long @kind)" in glue
    assert "public static int btp_AsUniEnum(byte value, IntPtr* result)" in glue
    assert "public static int btp_CastTo(VariantArg* value, long* result)" in glue
    enums = (generated / "model" / "Enums.g.cs").read_text()
    assert "public enum SocksVersion : byte { Socks4 = 4, Socks5 = 5, All = 255 }" in enums
    assert "public enum Pop3KnownAuthenticationType : long {" in enums


def test_nullable_values_cross_beside_their_flag(generated):
    clients = (generated / "clients.cpp").read_text()
    # (handle, flag, ticks, flag, byte, out flag) -> int; the value kinds alone may be nullable.
    assert "    {.kind = Arg::DateTime, .target = nullptr, .nullable = true},\n" \
           "    {.kind = Arg::Bool, .target = nullptr, .nullable = true},\n" in clients
    assert ".shim = shim_i_piqibp" in clients and ".nullable_result = true" in clients
    assert "Proxy.pick: parameters of the form 'str?' are not bound (not a value type)" in clients
    # The property: (handle, out flag, out buffer) and (handle, flag, ticks).
    assert ".get_shim = shim_v_ppp" in clients and ".set_shim = shim_v_piq" in clients
    glue = (generated / "cs" / "clients.g.cs").read_text()
    assert ("public static int call_000_Pick(IntPtr self, int @when_has, long @when, int @flag_has, byte @flag, "
            "IntPtr has_value)") in glue
    assert "public static void get_Expires(IntPtr self, IntPtr has_value, IntPtr result)" in glue
    assert "public static void set_Expires(IntPtr self, int value_has, long value)" in glue
    assert "(value_has != 0 ? (global::System.DateTime?)(PyValues.DateTimeFromWord(value)) : null)" in glue


@pytest.mark.parametrize("form,table,glue", [
    ("enum", "{.kind = Arg::AnyEnum, .target = nullptr}", "(global::System.Enum)Handles.GetOrNull(@value)"),
    ("iterable", "{.kind = Arg::Converter, .target = reinterpret_cast<const void*>(&wrpPye_conv_py_to_clr_iterable)}",
     "Variants.Enumerable((VariantArg*)@values)"),
])
def test_any_enumeration_value_and_non_generic_enumerable_parameters(generated, form, table, glue):
    # Both cross as one pointer: the boxed value's handle, the enumerable's VariantArg.
    assert table in (generated / "clients.cpp").read_text()
    code = (generated / "cs" / "clients.g.cs").read_text()
    assert "public static byte call_000_PickAny(IntPtr self, IntPtr @value, IntPtr @values)" in code
    assert glue in code


def test_unbound_notes_are_sorted_once(generated):
    lines = (generated / "unbound.txt").read_text().splitlines()
    assert lines == sorted(set(lines))
    assert any("orvane.email.clients.Proxy.later" in line for line in lines)


@pytest.mark.parametrize("width,value,message", [
    ("uint8", 256, "member BIG = 256 does not fit uint8"),
    ("uint8", -1, "member BIG = -1 does not fit uint8"),
    ("int32", 2**31, "member BIG = 2147483648 does not fit int32"),
    ("int64", 2**63, "member BIG = 9223372036854775808 does not fit int64"),
    ("int16", 1, "width must be one of ['int32', 'int64', 'uint8']"),
])
def test_description_errors_are_one_line(tmp_path, width, value, message):
    bad = ROOT_FILE.replace('children = ["clients"]', "") + textwrap.dedent(f"""
    [[enum]]
    name = "Wide"
    dotnet = "Orvane.Email.Wide"
    tag = "0000B001"
    itag = "0000B002"
    base = "IntEnum"
    width = "{width}"
    members = [["BIG", {value}]]
    """)
    r = run(description(tmp_path, email_toml=bad), tmp_path / "gen")
    assert r.returncode == 2
    assert r.stderr.count("\n") == 1 and "Traceback" not in r.stderr
    assert message in r.stderr and "Wide" in r.stderr


LOG_ENTRY = 'dotnet = "Orvane.Email.Tools.Logging.LogEntry", kind = "class", hosts = ["array"], types = [], converters = ["array"]'
# A mistake planted in the generic catalogue (what is written in place of what, the text that marks
# the line that holds it, "what: message"): one located line, as in the module files.
CATALOGUE_FAULTS = [
    (LOG_ENTRY, LOG_ENTRY.replace("hosts =", "hots ="), "LogEntry", "element 42470C9A: unknown key 'hots'"),
    (LOG_ENTRY, LOG_ENTRY.replace(' kind = "class",', ""), "LogEntry", "element 42470C9A: needs 'kind'"),
    (LOG_ENTRY, LOG_ENTRY.replace('types = []', 'types = "none"'), "LogEntry", "element 42470C9A: types must be a list of strings"),
    (LOG_ENTRY, LOG_ENTRY.replace('converters = ["array"]', 'converters = ["iterable"]'), "LogEntry",
     "element 42470C9A: converter 'iterable' without its host class"),
    ('module = "orvane.email._lumvic._generic"\n', "", "", "needs 'module'"),
    ("local_iteration = [", "local_iteraton = [", "local_iteraton", "unknown key 'local_iteraton'"),
    ("local_iteration = [", "local_iteration = 4 # [", "local_iteration", "local_iteration must be a list of strings"),
    ("[kind.array]", "[kind.arrays]", "[kind.arrays]", "kind: unknown key 'arrays'"),
    ('[kind.array]\nhost = "Array"', '[kind.array]\nhots = "Array"', "hots", "kind array: unknown key 'hots'"),
    ("iterable_full = [", "iterable_ful = [", "iterable_ful", "delegates: unknown key 'iterable_ful'"),
    ('"_IterWrapper_3F93F448",', "", "order = [", "order: lists 150 entries for 151 types"),
    ('"iter:F1A3EFF1",', '"iter:F1A3EFF1", "iter:0205E559",', "callbacks = [",
     "callbacks: missing [], not expected [('iter', '0205E559')]"),
]


@pytest.mark.parametrize("old,new,mark,message", CATALOGUE_FAULTS, ids=[f[3] for f in CATALOGUE_FAULTS])
def test_catalogue_faults_are_one_located_line(tmp_path, old, new, mark, message):
    d = description(tmp_path, email_toml=ROOT_FILE.replace('children = ["clients"]', ""))
    text = (d / "generic.toml").read_text()
    assert text.count(old) == 1
    text = text.replace(old, new)
    (d / "generic.toml").write_text(text)
    line = next((i for i, x in enumerate(text.splitlines(), 1) if mark and mark in x), 1)
    r = run(d, tmp_path / "gen")
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr == f"{d / 'generic.toml'}:{line}: {message}\n"
    assert not (tmp_path / "gen").exists()  # nothing written
