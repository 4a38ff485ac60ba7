"""The generic catalogue: its generator (checks, derived rules, bound element types) and the module
orvane.email._lumvic._generic that the generated tables make."""
import os
import re
import shutil
import sys
import textwrap
import tomllib
from collections import Counter
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import gen_generic  # noqa: E402
from conftest import binding_description  # noqa: E402

BINDINGS = ROOT / "bindings"
KIND_WORD = {"iterable": "Iterable", "iter": "Iter", "ilist": "IList", "icol": "ICol", "rocol": "ReadOnlyCol",
             "list": "List", "array": "Array"}


@pytest.fixture(scope="module")
def cat():
    return gen_generic.load(BINDINGS, binding_description())


# ---- the catalogue -------------------------------------------------------------------------------------

def test_catalogue_shape(cat):
    hosts = Counter(k for e in cat.elements for k in e.hosts)
    types = Counter(k for e in cat.elements for k in e.types)
    assert len(cat.elements) == 95
    assert dict(hosts) == {"iterable": 90, "iter": 90, "ilist": 52, "icol": 53, "rocol": 1, "list": 16, "array": 33}
    assert dict(types) == {"iterable": 8, "iter": 90, "ilist": 6, "icol": 4, "rocol": 1, "list": 16, "array": 26}
    assert sum(hosts.values()) == 335 and len(cat.order) == 151
    without = sorted(e.hash for e in cat.elements if "iter" not in e.hosts)
    assert without == ["42470C9A", "59F49626", "7B89BA98", "843649AD", "D28651D3"]


def test_enumerable_host_variants_follow_types_and_converters(cat):
    variants = Counter(e.iterable_variant for e in cat.elements if "iterable" in e.hosts)
    assert variants == {"iterable_full": 8, "iterable_assignable": 10, "iterable_basic": 72}
    full_with_converter = sorted(e.hash for e in cat.elements
                                 if e.iterable_variant == "iterable_full" and "iterable" in e.converters)
    assert full_with_converter == ["67CDACFC", "B80952C0", "CBE911FC"]


def test_callback_table_groups(cat):
    # Positions are the contract with the interop assembly.
    spots = {i: f"{g}:{e.hash}" for i, (g, e) in enumerate(cat.callbacks)}
    assert [spots[i] for i in (0, 9, 17, 26, 29, 30, 31, 32, 33, 34, 50, 52)] == [
        "iter:F1A3EFF1", "list7:E83D3B68", "iter:B80952C0", "iter:A4A29720", "iter:F372CE9B", "list7:F372CE9B",
        "list:292EBAD0", "iter:CBE911FC", "list:CBE911FC", "seq:91518E67", "seq3:F372CE9B", "seq:CBE911FC"]
    sizes = [gen_generic.GROUPS[g][1] for g, _ in cat.callbacks]
    assert len(sizes) == 53 and sum(sizes) == 85
    assert [i for i, s in enumerate(sizes) if s == 7] == [9, 10, 24, 30]
    assert [i for i, s in enumerate(sizes) if s == 3] == [39, 40, 46, 50]
    # Appointment has an iterator group only, Appender list and sequence groups only.
    assert [(g, i) for i, (g, e) in enumerate(cat.callbacks) if e.hash == "F1A3EFF1"] == [("iter", 0)]
    assert [(g, i) for i, (g, e) in enumerate(cat.callbacks) if e.hash == "7B89BA98"] == [("list", 20), ("seq", 44)]


def test_interface_marks_by_kind(cat):
    by = {(k, e.hash): cat.interfaces(k, e) for k, e in cat.order}
    assert by[("iter", "CF27EED4")] == ["wrpPye_tyds_IterWrapper", "wrpPye_tyds_IDisposableWrapper"]
    assert by[("list", "B80952C0")] == ["wrpPye_tyds_IListWrapper", "wrpPye_tyds_IColWrapper", "wrpPye_tyds_IterableWrapper",
                                        "wrpPygn_tyds_B80952C0_IListWrapper", "wrpPygn_tyds_B80952C0_IterableWrapper"]
    assert by[("list", "B624088E")] == ["wrpPye_tyds_IListWrapper", "wrpPye_tyds_IColWrapper", "wrpPye_tyds_IterableWrapper"]
    assert by[("ilist", "9F8DCB2C")] == ["wrpPye_tyds_IterableWrapper"]
    assert len(by[("rocol", "CBE911FC")]) == len(by[("array", "CBE911FC")]) == 5


def test_an_element_is_available_exactly_when_its_type_is_bound(cat):
    described = {x.dotnet for x in [*binding_description().all_types(), *binding_description().all_enums()]}
    bound = [e for e in cat.elements if e.kind in gen_generic.BOUND_KINDS]
    assert len(bound) == 87
    assert [e.hash for e in bound if e.available] == [e.hash for e in bound if e.dotnet in described]
    assert any(e.available for e in bound)  # and, since every module is bound, all of them
    assert all(e.available for e in cat.elements if e.kind not in gen_generic.BOUND_KINDS)


# ---- generation with bound element types ------------------------------------------------------------------

BOUND = """
[module]
python = "orvane.email"
tag = "B48B5666"

[[type]]
name = "MailAddress"
dotnet = "Orvane.Email.MailAddress"
tag = "2D96034E"
itag = "2DA0B2FA"
kind = "class"

[[type]]
name = "IAppender"
dotnet = "Orvane.Email.Tools.Logging.IAppender"
tag = "DA538F33"
itag = "5A85320B"
kind = "interface"

[[enum]]
name = "CalendarDay"
dotnet = "Orvane.Email.Calendar.Recurrences.CalendarDay"
tag = "D12408C8"
itag = "91518E67"
base = "IntEnum"
members = [["SUNDAY", 0]]
"""


def bindings_with(tmp_path, module_text, catalogue_edit=None):
    shutil.copy(BINDINGS / "generic.toml", tmp_path / "generic.toml")
    if module_text:
        (tmp_path / "email.toml").write_text(textwrap.dedent(module_text))
    if catalogue_edit:
        p = tmp_path / "generic.toml"
        old, new = catalogue_edit
        text = p.read_text()
        assert old in text
        p.write_text(text.replace(old, new, 1))
    return tmp_path


def test_bound_elements_get_their_converters(tmp_path):
    cat = gen_generic.load(bindings_with(tmp_path, BOUND))
    available = sorted(e.hash for e in cat.elements if e.kind in gen_generic.BOUND_KINDS and e.available)
    assert available == ["2DA0B2FA", "5A85320B", "91518E67"]
    cpp = gen_generic.cpp_tables(cat)[gen_generic.tables_file()]  # the rows and their converters
    for decl in ["int wrpPy_conv_py_to_clr_2D96034E_MailAddress(PyObject* object, void** handle) noexcept;",
                 "PyObject* wrpPy_conv_clr_to_py_2D96034E_MailAddress(void* handle) noexcept;",
                 "int wrpPy_conv_py_to_clr_D12408C8_CalendarDay(PyObject* object, int32_t* value) noexcept;",
                 "PyObject* wrpPy_conv_clr_to_py_D12408C8_CalendarDay(int32_t value) noexcept;",
                 "int wrpPy_conv_py_to_clr_DA538F33_IAppender(PyObject* object, VariantArg* out) noexcept;",
                 "PyObject* wrpPy_conv_clr_to_py_DA538F33_IAppender(const PyObjectOutArg* result) noexcept;"]:
        assert decl in cpp
    row = next(line for line in cpp.splitlines() if '{.hash = "2DA0B2FA", .name = "MailAddress"' in line)
    assert (".kind = GnElemKind::klass, .available = true, .conv = {.to_clr = "
            "reinterpret_cast<py_converter_fn>(&wrpPy_conv_py_to_clr_2D96034E_MailAddress)") in row
    unbound = next(line for line in cpp.splitlines() if '{.hash = "B80952C0", .name = "MailMessage"' in line)
    assert ".kind = GnElemKind::klass, .available = false, .conv = {}," in unbound


@pytest.mark.parametrize("module_text,edit,message", [
    (BOUND.replace('itag = "2DA0B2FA"', 'itag = "2DA0B2FB"'), None, "bound with interop tag 2DA0B2FB"),
    (BOUND.replace('kind = "class"', 'kind = "interface"', 1), None, "is bound as interface"),
    (None, ('"_IterWrapper_3F93F448",', ""), "lists 150 entries for 151 types"),
    (None, ('"iter:F1A3EFF1",', '"iter:F1A3EFF1", "iter:0205E559",'), "not expected [('iter', '0205E559')]"),
    (None, ('"list:91518E67",', '"list7:91518E67",'), "missing [('list', '91518E67')], not expected [('list7', '91518E67')]"),
    (None, ('hosts = ["array"], types = [], converters = ["array"]', 'hosts = ["array"], types = [], converters = ["iterable"]'),
     "element 42470C9A: converter 'iterable' without its host class"),
    (None, ('iter = ["MoveNext", "btp_TypeOf",', 'iter = ["MoveNext",'), "its iter type needs"),
])
def test_catalogue_errors(tmp_path, module_text, edit, message):
    with pytest.raises(gen_generic.CatalogueError) as e:
        gen_generic.load(bindings_with(tmp_path, module_text, edit))
    assert message in str(e.value)


def test_generator_writes_cpp_and_cs(tmp_path):
    out = tmp_path / "out"
    gen_generic.write_outputs(gen_generic.load(BINDINGS, binding_description()), out, out / "dotnet")
    names = (out / "generic" / "pygn_names.h").read_text()
    for name in ["extern PyTypeObject wrpPygn_tyds_CF27EED4_IterWrapper;",
                 "PyObject* wrpPygn_bltp_CF27EED4_iterable_iter(PyObject* self) noexcept;",
                 "bool wrpPygn_bltp_A4A29720_iterable_is_not_valid(std::string& message);",
                 "int wrpPygn_conv_py_to_clr_iterable_CBE911FC(PyObject* object, VariantArg* out) noexcept;"]:
        assert name in names
    assert "wrpPygn_bltp_C6733911_iterable_iter" not in names  # unit-local
    tables = "".join(p.read_text() for p in sorted((out / "generic").glob("*.cpp")))
    assert "static PyObject* wrpPygn_bltp_C6733911_iterable_iter_C6733911(PyObject* self)" in tables
    assert "// fn_clbk_pylist_F372CE9B_index_of" in tables and "// fn_clbk_pyseq_292EBAD0_get_item" in tables
    cs = (out / "dotnet" / "GenericInterop.g.cs").read_text()
    assert cs.count("public static unsafe class SiApiEnumerable_") == 90
    assert cs.count("public static unsafe class SiApiEnumerator_") == 90
    basic = cs.split("class SiApiEnumerable_0205E559")[1].split("}")[0]
    assert "GetEnumerator" in basic and "btp_" not in basic
    with pytest.raises(FileNotFoundError):
        gen_generic.load(tmp_path / "missing")


def test_per_element_code_is_shared_out_over_the_shards(tmp_path, cat):
    out = tmp_path / "out"
    gen_generic.write_outputs(gen_generic.load(BINDINGS, binding_description()), out, None)
    units = sorted(p.name for p in (out / "generic").glob("*.cpp"))
    assert units == sorted(["pygn_tables.cpp"] + [f"pygn_types_{i}.cpp" for i in range(gen_generic.SHARDS)])
    shared = (out / "generic" / "pygn_tables.cpp").read_text()
    shards = [(out / "generic" / f"pygn_types_{i}.cpp").read_text() for i in range(gen_generic.SHARDS)]
    for kind, e in cat.order:  # each type object made once, in the shard of its element
        made = [i for i, text in enumerate(shards) if f"PyTypeObject {cat.type_object(kind, e)} = " in text]
        assert len(made) == 1 and f"gn_entries_{e.hash} = " in shards[made[0]], (kind, e.hash)
    # the shared unit is rows only: no engine instantiation, so it costs next to nothing to compile
    assert "GnAt<" not in shared and "_type<" not in shared and "pygn_lists.h" not in shared
    costs = [sum(gen_generic.element_cost(cat, e) for e in run) for run in gen_generic.shards(cat)]
    assert max(costs) < 1.5 * sum(costs) / len(costs), costs
    # an unchanged description leaves the units untouched, so nothing is rebuilt
    stamps = {p: p.stat().st_mtime_ns for p in (out / "generic").iterdir()}
    for p in stamps:
        os.utime(p, ns=(1, 1))
    gen_generic.write_outputs(gen_generic.load(BINDINGS, binding_description()), out, None)
    assert all(p.stat().st_mtime_ns == 1 for p in stamps)


def test_build_reads_the_shard_count_from_the_generator():
    cmake = (ROOT / "cmake" / "bindgen.cmake").read_text()
    pattern = re.search(r'gen_generic\.py _gn_shards REGEX "([^"]+)"', cmake).group(1)
    lines = [x for x in Path(gen_generic.__file__).read_text().splitlines() if re.match(pattern, x)]
    assert lines == [f"SHARDS = {gen_generic.SHARDS}"]


# ---- the module ------------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def generic(email):
    return email._lumvic._generic


def own_attributes(module):
    return [k for k in vars(module) if not (k.startswith("__") and k.endswith("__"))]


def test_module_holds_every_type_in_registration_order(generic, cat):
    assert own_attributes(generic) == tomllib.loads((BINDINGS / "generic.toml").read_text())["order"]
    assert all(isinstance(getattr(generic, k), type) for k in own_attributes(generic))
    assert generic.__doc__ is None and generic.__name__ == "orvane.email._lumvic._generic"
    t = generic._IterWrapper_CF27EED4
    assert t.__module__ == "orvane.email._lumvic._generic" and t.__name__ == "_IterWrapper_CF27EED4"
    # A host kind without a Python type gives no attribute.
    assert not hasattr(generic, "_IColWrapper_CF27EED4") and not hasattr(generic, "_IterableWrapper_A4A29720")


def test_marks_of_every_type(generic, cat, email):
    interop = email._lumvic._interop
    for kind, e in cat.order:
        t = getattr(generic, cat.python_name(kind, e))
        d = t.__dict__
        assert d["_additional_interfaces"] == d["_implicit_interfaces"]
        assert type(d["_additional_interfaces"]) is type(d["_implicit_interfaces"]) is set, t
        assert d["_additional_interfaces"] is not d["_implicit_interfaces"], t  # each a new set
        assert d["_orvane_clr_host"] is None and d["_orvane_clr_castable_obj"] is None
        expected = {getattr(interop, n[len("wrpPye_tyds"):]) if n.startswith("wrpPye_tyds_")
                    else getattr(generic, "_%sWrapper_%s" % (n.split("_")[-1][:-len("Wrapper")], e.hash))
                    for n in cat.interfaces(kind, e)}
        assert d["_additional_interfaces"] == expected, t
        assert t.__base__ is (interop._ArrayWrapper if kind == "array" else object)
    assert generic._IterWrapper_CF27EED4.__dict__["_implicit_interfaces"] == {interop._IterWrapper, interop._IDisposableWrapper}
    assert len(generic._ListWrapper_B80952C0.__dict__["_additional_interfaces"]) == 5


def test_enumerable_and_enumerator_method_tables(generic):
    builtins = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable", "get_type"]
    static = {"_type_of", "_cast_to", "_reinterpret_obj", "_cast_as", "_is_assignable"}
    for t, extra in [(generic._IterableWrapper_B80952C0, []), (generic._IterWrapper_0205E559, ["__enter__", "__exit__"])]:
        methods = [k for k, v in t.__dict__.items() if callable(v) or isinstance(v, staticmethod)]
        assert [m for m in methods if m in builtins + extra] == builtins + extra
        for name in builtins:
            assert isinstance(t.__dict__[name], staticmethod) == (name in static), name
            assert getattr(t, name).__doc__ is None


BUILTINS = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable", "get_type"]
# The method tables whose order is part of the types' surface: (kind, methods after the built-ins).
LIST_METHOD_ORDER = [
    ("ilist", ["extend", "insert", "pop", "index", "count", "sort", "reverse", "copy", "append", "remove", "clear",
               "contains"]),
    ("rocol", ["index", "count", "copy", "contains", "extend", "insert", "pop", "sort", "reverse", "append", "remove",
               "clear"]),
]


@pytest.mark.parametrize("kind,after", LIST_METHOD_ORDER, ids=[k for k, _ in LIST_METHOD_ORDER])
def test_list_method_tables_put_the_builtins_first(generic, cat, kind, after):
    types = [getattr(generic, cat.python_name(k, e)) for k, e in cat.order if k == kind]
    assert types
    for t in types:
        methods = [k for k, v in t.__dict__.items()
                   if not k.startswith("__") and (callable(v) or isinstance(v, staticmethod))]
        assert methods == BUILTINS + after, t.__name__


@pytest.mark.parametrize("name", ["_IterableWrapper_CBE911FC", "_IterWrapper_CF27EED4", "_ListWrapper_B80952C0",
                                  "_ArrayWrapper_292EBAD0", "_ReadOnlyColWrapper_CBE911FC"])
def test_types_cannot_be_subclassed_or_constructed(generic, name):
    t = getattr(generic, name)
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (t,), {})
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        t()
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        t(1, key=2)
