"""Writes the generic instantiation tables from bindings/generic.toml.

    python3 gen_generic.py BINDINGS [--cpp DIR] [--cs DIR]

--cpp writes DIR/generic/pygn_tables.cpp (the catalogue rows, registration order and callback
table of the module), DIR/generic/pygn_types_<N>.cpp (the type objects and entry points, the
elements shared out over SHARDS units) and DIR/generic/pygn_names.h (the names they link to);
--cs writes DIR/GenericInterop.g.cs (the stand-in interop types). The element types that are
bound classes, enumerations or interfaces are looked up in the binding description (model.py);
until one is bound, its element is not available. The catalogue is read as strictly as the module
files (model.load reads both): a fault prints as one line "file:line: what: message", exit status 2.
"""
from __future__ import annotations

import argparse
import sys
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import model  # noqa: E402
from rows import cbool, row as record  # noqa: E402  (load() reads its own rows)

CATALOGUE = model.CATALOGUE
KINDS = ["iterable", "iter", "ilist", "icol", "rocol", "list", "array"]
# The kinds in the order of GnKind, which indexes an element's kind rows.
ENGINE_KINDS = ["iterable", "iter", "ilist", "icol", "list", "array", "rocol"]
BOUND_KINDS = {"class", "enum", "interface"}
BUILTIN_KINDS = {"str": "string", "bytes": "bytes", "int32": "int32", "int64": "int64", "datetime": "datetime",
                 "object": "object", "guid": "guid", "stream": "stream"}
CPP_KIND = {"class": "klass", "enum": "enumeration", "interface": "interface", **BUILTIN_KINDS}
CONVERTERS = {"iterable", "ilist", "list", "array"}
GROUPS = {"iter": ("pyiter", 1), "list": ("pylist", 1), "list7": ("pylist", 7), "seq": ("pyseq", 1), "seq3": ("pyseq", 3)}
LIST_CALLBACKS = ["get_item", "set_item", "add", "insert", "remove", "contains", "index_of"]
SEQ_CALLBACKS = ["get_item", "contains", "index_of"]
SLOT_NAMES = {"step": ("GetEnumerator", "MoveNext"), "type_of": ("btp_TypeOf",), "cast_to": ("btp_CastTo",),
              "cast_as": ("btp_CastAs",), "is_assignable": ("btp_IsAssignable",)}
INTEROP_PREFIX = "_interop."
# The variants whose btp_CastAs and btp_IsAssignable take a plain handle (the interop type is a class).
CONVERTER_WORD = {"ilist": "IList", "list": "List", "array": "Array"}
PLAIN_HANDLES = {"list", "array", "array_assignable_only", "rocol"}


class CatalogueError(model.BindingError):
    """A fault of the catalogue, placed like every fault of the description ("file:line: what: message")."""


@dataclass
class Element:
    index: int
    hash: str
    dotnet: str
    kind: str
    hosts: list[str]
    types: list[str]
    converters: list[str]
    bound: object = None  # the model's Type or Enum once the element type is bound
    origin: "model.Origin | None" = field(default=None, repr=False, compare=False)  # its row in the file

    @property
    def name(self) -> str:
        return self.dotnet.rsplit(".", 1)[-1]

    @property
    def available(self) -> bool:
        return self.kind not in BOUND_KINDS or self.bound is not None

    @property
    def ilist_variant(self) -> str:
        if "ilist" in self.types:
            return "ilist_full"
        if "ilist" in self.converters:
            return "ilist_assignable" if self.has_list_operations else "ilist_assignable_only"
        return "ilist"

    @property
    def has_list_operations(self) -> bool:
        """An IList host of the assignability variant alone serves only the element's converter."""
        return "ilist" in self.hosts and "icol" in self.hosts

    @property
    def icol_variant(self) -> str:
        return "icol_full" if "icol" in self.types else "icol"

    def variant(self, kind: str) -> str:
        array = "array" if "array" in self.types else "array_assignable_only"
        return {"iter": "iter", "ilist": self.ilist_variant, "icol": self.icol_variant, "list": "list",
                "array": array, "rocol": "rocol"}.get(kind, self.iterable_variant)

    @property
    def iterable_variant(self) -> str:
        if "iterable" in self.types:
            return "iterable_full"
        return "iterable_assignable" if "iterable" in self.converters else "iterable_basic"


@dataclass
class Catalogue:
    module: str
    kinds: dict
    delegates: dict[str, list[str]]
    elements: list[Element]
    callbacks: list[tuple[str, Element]]  # group kind (iter, list, list7, seq, seq3) and element
    order: list[tuple[str, Element]]      # kind and element, in registration order
    local_iteration: set[str] = field(default_factory=set)
    local_list_operations: set[str] = field(default_factory=set)
    local_icol_operations: set[str] = field(default_factory=set)
    by_hash: dict[str, Element] = field(default_factory=dict)
    origin: "model.Origin | None" = field(default=None, repr=False, compare=False)  # the file's top level

    @property
    def stems(self) -> dict[str, str]:
        """The Python stem of each kind's type ("IList") -> the kind ("ilist")."""
        return {v["python"]: k for k, v in self.kinds.items()}

    def python_name(self, kind: str, e: Element) -> str:
        return f"_{self.kinds[kind]['python']}Wrapper_{e.hash}"

    def full_name(self, kind: str, e: Element) -> str:
        return f"{self.module}.{self.python_name(kind, e)}"

    def type_object(self, kind: str, e: Element) -> str:
        return f"wrpPygn_tyds_{e.hash}_{self.kinds[kind]['python']}Wrapper"

    def interop(self, kind: str, e: Element) -> str:
        return self.kinds[kind]["interop"].format(hash=e.hash)

    def interfaces(self, kind: str, e: Element) -> list[str]:
        """The C++ type objects of both interface marks."""
        members = []
        for m in self.kinds[kind].get("interfaces", []):
            if m.startswith(INTEROP_PREFIX):
                members.append("wrpPye_tyds" + m[len(INTEROP_PREFIX):])
                continue
            other = next((k for k in KINDS if m == f"_{self.kinds[k]['python']}Wrapper_{{hash}}"), None)
            if other is None:
                _fail(self.origin, f"kind {kind}", f"unknown interface {m!r}", "kind", kind, "interfaces")
            if other in e.types:
                members.append(self.type_object(other, e))
        return members


# key -> (form, default), as the module files' tables are read (model.py); bindings/README.md shows them.
REQUIRED, STRS, TABLE, TABLES = model.REQUIRED, model.STRS, model.TABLE, model.TABLES
TOP_KEYS = {"module": (str, REQUIRED), "element": (TABLES, REQUIRED), "callbacks": (STRS, REQUIRED),
            "local_iteration": (STRS, REQUIRED), "local_list_operations": (STRS, REQUIRED),
            "local_icol_operations": (STRS, REQUIRED), "order": (STRS, REQUIRED), "kind": (TABLE, REQUIRED),
            "delegates": (TABLE, REQUIRED)}
ELEMENT_KEYS = {"hash": (str, REQUIRED), "dotnet": (str, REQUIRED), "kind": (str, REQUIRED), "hosts": (STRS, REQUIRED),
                "types": (STRS, REQUIRED), "converters": (STRS, [])}
KIND_KEYS = {"host": (str, REQUIRED), "python": (str, REQUIRED), "interop": (str, REQUIRED), "base": (str, ""),
             "interfaces": (STRS, [])}
VARIANTS = ["iterable_basic", "iterable_assignable", "iterable_full", "iter", "ilist", "ilist_full", "ilist_assignable",
            "ilist_assignable_only", "icol", "icol_full", "list", "array", "array_assignable_only", "rocol"]


def _fail(origin: model.Origin, where: str, text: str, *key):
    raise CatalogueError(text, origin.file, origin.line(*key), where)


def load(bindings: Path, bound: model.Bindings | None = None) -> Catalogue:
    """The catalogue, over the binding description (loaded here unless it is given)."""
    if not (bindings / CATALOGUE).is_file():
        raise FileNotFoundError(f"no {CATALOGUE} in {bindings}")
    if bound is None:
        try:
            bound = model.load(bindings)
        except CatalogueError:
            raise
        except model.BindingError as e:
            raise CatalogueError(e.message, e.file, e.line, e.owner) from None
    return bound.catalogue


def read_catalogue(path: Path) -> Catalogue:
    """The catalogue as the file gives it, checked in itself; empty where there is no file."""
    if not path.exists():
        return Catalogue("", {}, {}, [], [], [])
    raw, lines = model.read_toml(path)
    top = model.Origin(model.shown(path), lines, ())
    data = model._read(raw, TOP_KEYS, top, "")
    kinds = {}
    for k in model._read(data["kind"], {k: (TABLE, REQUIRED) for k in KINDS}, top.at("kind"), "kind"):
        kinds[k] = model._read(data["kind"][k], KIND_KEYS, top.at("kind", k), f"kind {k}")
    marks = {f"_{v['python']}Wrapper_{{hash}}" for v in kinds.values()}
    for k, v in kinds.items():
        for m in v["interfaces"]:
            if not m.startswith(INTEROP_PREFIX) and m not in marks:
                _fail(top.at("kind", k), f"kind {k}", f"unknown interface {m!r}", "interfaces")
    if not kinds["array"]["base"].startswith(INTEROP_PREFIX):
        _fail(top.at("kind", "array"), "kind array", f"needs a 'base' of the interop module ({INTEROP_PREFIX}...)", "base")
    model._read(data["delegates"], {v: (STRS, REQUIRED) for v in VARIANTS}, top.at("delegates"), "delegates")
    elements = []
    for i, row in enumerate(data["element"]):
        o = top.at("element", i)
        r = model._read(row, ELEMENT_KEYS, o, f"element {row.get('hash', i + 1)}")
        e = Element(i, r["hash"], r["dotnet"], r["kind"], list(r["hosts"]), list(r["types"]), list(r["converters"]),
                    origin=o)
        _check_element(e)
        elements.append(e)
    cat = Catalogue(data["module"], kinds, dict(data["delegates"]), elements, [], [], set(data["local_iteration"]),
                    origin=top)
    cat.by_hash = {e.hash: e for e in elements}
    cat.local_list_operations = set(data["local_list_operations"])
    cat.local_icol_operations = set(data["local_icol_operations"])
    for h in cat.local_icol_operations:
        if h not in cat.by_hash or "icol" not in cat.by_hash[h].types:
            _fail(top, "local_icol_operations", f"{h} has no ICollection wrapper type", "local_icol_operations")
    for h in cat.local_list_operations:
        if h not in cat.by_hash or "ilist" not in cat.by_hash[h].types:
            _fail(top, "local_list_operations", f"{h} has no IList wrapper type", "local_list_operations")
    for h in cat.local_iteration:
        if h not in cat.by_hash or "iterable" not in cat.by_hash[h].types:
            _fail(top, "local_iteration", f"{h} has no enumerable wrapper type", "local_iteration")
    if len(cat.by_hash) != len(elements):
        _fail(top, "element", "a hash is listed twice", "element")
    if [e.hash for e in elements] != sorted(cat.by_hash):
        _fail(top, "element", "rows are not in hash order", "element")
    for entry in data["callbacks"]:
        group, _, h = entry.partition(":")
        if group not in GROUPS or h not in cat.by_hash:
            _fail(top, "callbacks", f"bad group {entry!r}", "callbacks")
        cat.callbacks.append((group, cat.by_hash[h]))
    names = {cat.python_name(k, e): (k, e) for e in elements for k in e.types}
    for name in data["order"]:
        if name not in names:
            _fail(top, "order", f"{name} is no type of the catalogue", "order")
        cat.order.append(names[name])
    if len(cat.order) != len(names) or len(set(data["order"])) != len(names):
        _fail(top, "order", f"lists {len(cat.order)} entries for {len(names)} types", "order")
    _check_callbacks(cat)
    _check_delegates(cat)
    return cat


def bind(cat: Catalogue, bound: model.Bindings) -> None:
    """The bound class, enumeration or interface of each element whose type the module files describe."""
    for e in cat.elements:
        if e.kind in BOUND_KINDS:
            e.bound = _find_bound(bound, e)


def _check_element(e: Element):
    where, o = f"element {e.hash}", e.origin
    if not model.TAG.match(e.hash):
        _fail(o, where, "hash is not an 8-digit upper-case hex tag", "hash")
    if e.kind not in CPP_KIND:
        _fail(o, where, f"kind {e.kind!r}", "kind")
    for k in e.hosts + e.types:
        if k not in KINDS:
            _fail(o, where, f"unknown kind {k!r}", "hosts" if k in e.hosts else "types")
    if not set(e.types) <= set(e.hosts):
        _fail(o, where, "a Python type without its host class", "types")
    if not ("iterable" in e.hosts) == ("iter" in e.hosts) == ("iter" in e.types):
        _fail(o, where, "the enumerable host, the enumerator host and the enumerator type go together", "hosts")
    if e.kind in ("guid", "stream") and "iter" in e.hosts:
        _fail(o, where, f"no enumerator converts {e.kind} items", "hosts")
    for c in e.converters:
        if c not in CONVERTERS or c not in e.hosts:
            _fail(o, where, f"converter {c!r} without its host class", "converters")
    if e.types and "iterable" not in e.hosts:
        _fail(o, where, "every generic type iterates through the element's enumerable host", "types")


def _find_bound(bound: model.Bindings, e: Element):
    found = [x for x in [*bound.all_types(), *bound.all_enums()] if x.dotnet == e.dotnet]
    if not found:
        return None
    x = found[0]
    kind = "enum" if isinstance(x, model.Enum) else x.kind
    if kind != e.kind:
        _fail(e.origin, f"element {e.hash}", f"{e.dotnet} is bound as {kind}, the catalogue says {e.kind}", "kind")
    if x.itag != e.hash:
        _fail(e.origin, f"element {e.hash}", f"{e.dotnet} is bound with interop tag {x.itag}", "hash")
    return x


def _check_callbacks(cat: Catalogue):
    """The groups follow from the converters: iterator groups for the enumerable and IList
    converters, list and sequence groups for the array, List and IList ones, full for IList."""
    want = set()
    for e in cat.elements:
        full = "ilist" in e.converters
        if {"iterable", "ilist"} & set(e.converters):
            want.add(("iter", e.hash))
        if {"array", "list", "ilist"} & set(e.converters):
            want.add(("list7" if full else "list", e.hash))
            want.add(("seq3" if full else "seq", e.hash))
    have = [(g, e.hash) for g, e in cat.callbacks]
    if len(set(have)) != len(have) or set(have) != want:
        _fail(cat.origin, "callbacks", f"missing {sorted(want - set(have))}, not expected {sorted(set(have) - want)}", "callbacks")
    for g, e in cat.callbacks:
        if g == "iter" and e.kind == "bytes":
            _fail(cat.origin, "callbacks", f"iter:{e.hash}: no iterator callback takes byte arrays", "callbacks")
        if g in ("list7", "seq3") and e.kind not in ("class", "object"):
            _fail(cat.origin, "callbacks", f"{g}:{e.hash}: .NET passes elements in only as handles or objects", "callbacks")


def _check_delegates(cat: Catalogue):
    for variant in ("iterable_basic", "iterable_assignable", "iterable_full", "iter"):
        names = cat.delegates.get(variant)
        if not names or names[0] not in SLOT_NAMES["step"] or len(names) > 5:
            _fail(cat.origin, "delegates", f"{variant} must start with its step delegate and bind at most five", "delegates", variant)
    for v, first in (("ilist", "ilist"), ("ilist_full", "ilist"), ("ilist_assignable", "ilist"), ("icol", "icol"),
                     ("icol_full", "icol")):
        names = cat.delegates.get(v, [])
        if names[:len(cat.delegates[first])] != cat.delegates[first] or len(names) > 19:
            _fail(cat.origin, "delegates", f"{v} must start with the delegates of {first}, at fixed positions", "delegates", v)
    for e in cat.elements:
        for kind in ("ilist", "icol"):
            if kind in e.types:
                missing = [s for s in ("type_of", "cast_to", "cast_as", "is_assignable") if slot(cat, e.variant(kind), s) < 0]
                if missing:
                    _fail(e.origin, f"element {e.hash}", f"its {kind} type needs {missing}", "types")
        if "ilist" in e.types and "icol" not in e.hosts:
            _fail(e.origin, f"element {e.hash}", "an IList wrapper counts through the ICollection host", "hosts")
        for kind in ("iterable", "iter"):
            if kind in e.types:
                v = "iter" if kind == "iter" else e.iterable_variant
                missing = [s for s in ("type_of", "cast_to", "cast_as", "is_assignable") if slot(cat, v, s) < 0]
                if missing:
                    _fail(e.origin, f"element {e.hash}", f"its {kind} type needs {missing} of {v}", "types")
        if "iterable" in e.converters and slot(cat, e.iterable_variant, "is_assignable") < 0:
            _fail(e.origin, f"element {e.hash}", "its enumerable converter needs btp_IsAssignable", "converters")


def slot(cat: Catalogue, variant: str, name: str) -> int:
    names = cat.delegates[variant]
    return next((i for i, d in enumerate(names) if d in SLOT_NAMES[name]), -1)


# ---- C++ ---------------------------------------------------------------------------------------------

HEADER = "// Generated by tools/bindgen/gen_generic.py from bindings/generic.toml; do not edit.\n"


def _converter_decls(e: Element) -> tuple[str, list[str]]:
    """The converters of a bound element: the GnConverters initialiser and their declarations."""
    if not e.available or e.kind not in BOUND_KINDS:
        return "{}", []
    to_clr = f"wrpPy_conv_py_to_clr_{e.bound.tag}_{e.bound.name}"
    to_py = f"wrpPy_conv_clr_to_py_{e.bound.tag}_{e.bound.name}"
    # the clr-to-Python member and the parameters of both, by kind
    member, into, back = {"class": ("handle_to_py", "void** handle", "void* handle"),
                          "enum": ("value_to_py", "int32_t* value", "int32_t value"),
                          "interface": ("ifc_to_py", "VariantArg* out", "const PyObjectOutArg* result")}[e.kind]
    decls = [f"int {to_clr}(PyObject* object, {into}) noexcept;", f"PyObject* {to_py}({back}) noexcept;"]
    return record(to_clr=f"reinterpret_cast<py_converter_fn>(&{to_clr})", **{member: f"&{to_py}"}), decls


def _kind_row(cat: Catalogue, kind: str, e: Element) -> str:
    """A GnKindRow: the kind's host and Python type; empty where the element has no such host."""
    if kind not in e.hosts:
        return "{}"
    v = e.variant(kind)
    delegates = record(interop_type=f'"{cat.interop(kind, e)}"', delegates=f"gn_delegates_{v}",
                    count=len(cat.delegates[v]))
    return record(host=record(delegates=delegates, slots=f"&gn_slots_{v}"),
               type=f"&{cat.type_object(kind, e)}" if kind in e.types else None)


def iterable_iter_name(cat: Catalogue, e: Element) -> str:
    """tp_iter of the element's collections; unit-local, with the trailing tag, where no bound class uses it."""
    return f"wrpPygn_bltp_{e.hash}_iterable_iter" + (f"_{e.hash}" if e.hash in cat.local_iteration else "")


# The list functions that bound collection classes place, by kind: name, result, parameters, the
# ListSlots member they forward to.
LIST_FUNCTIONS = {
    "ilist": [("sq_concat", "PyObject*", "PyObject* self, PyObject* other", "concat(self, other)"),
              ("sq_repeat", "PyObject*", "PyObject* self, Py_ssize_t n", "repeat(self, n)"),
              ("sq_item", "PyObject*", "PyObject* self, Py_ssize_t i", "item(self, i)"),
              ("sq_ssitem", "int", "PyObject* self, Py_ssize_t i, PyObject* value", "ass_item(self, i, value)"),
              ("sq_inplace_concat", "PyObject*", "PyObject* self, PyObject* other", "inplace_concat(self, other)"),
              ("sq_inplace_repeat", "PyObject*", "PyObject* self, Py_ssize_t n", "inplace_repeat(self, n)"),
              ("mp_subscript", "PyObject*", "PyObject* self, PyObject* key", "subscript(self, key)"),
              ("mp_ssubscript", "int", "PyObject* self, PyObject* key, PyObject* value", "ass_subscript(self, key, value)"),
              ("extend", "PyObject*", "PyObject* self, PyObject* other", "extend(self, other)"),
              ("insert", "PyObject*", "PyObject* self, PyObject* args", "insert(self, args)"),
              ("pop", "PyObject*", "PyObject* self, PyObject* args", "pop(self, args)"),
              ("index", "PyObject*", "PyObject* self, PyObject* args", "index(self, args)"),
              ("count", "PyObject*", "PyObject* self, PyObject* value", "count(self, value)"),
              ("sort", "PyObject*", "PyObject* self, PyObject* args, PyObject* kwargs", "sort(self, args, kwargs)"),
              ("reverse", "PyObject*", "PyObject* self, PyObject* unused", "reverse(self, unused)"),
              ("copy", "PyObject*", "PyObject* self, PyObject* unused", "copy(self, unused)")],
    "icol": [("sq_length", "Py_ssize_t", "PyObject* self", "length(self)"),
             ("sq_concat", "PyObject*", "PyObject* self, PyObject* other", "concat(self, other)"),
             ("sq_repeat", "PyObject*", "PyObject* self, Py_ssize_t n", "repeat(self, n)"),
             ("sq_inplace_concat", "PyObject*", "PyObject* self, PyObject* other", "inplace_concat(self, other)"),
             ("sq_inplace_repeat", "PyObject*", "PyObject* self, Py_ssize_t n", "inplace_repeat(self, n)"),
             ("extend", "PyObject*", "PyObject* self, PyObject* other", "extend(self, other)"),
             ("count", "PyObject*", "PyObject* self, PyObject* value", "count(self, value)"),
             ("copy", "PyObject*", "PyObject* self, PyObject* unused", "copy(self, unused)"),
             ("sq_contains", "int", "PyObject* self, PyObject* value", "contains(self, value)"),
             ("append", "PyObject*", "PyObject* self, PyObject* value", "append(self, value)"),
             ("remove", "PyObject*", "PyObject* self, PyObject* value", "remove(self, value)"),
             ("clear", "PyObject*", "PyObject* self, PyObject* unused", "clear(self, unused)"),
             ("contains", "PyObject*", "PyObject* self, PyObject* value", "contains_method(self, value)")],
}


def list_function_kinds(cat: Catalogue, e: Element) -> list[str]:
    """The kinds whose functions other types place: local ones are reached through the engine."""
    kinds = ["ilist"] if e.has_list_operations and e.hash not in cat.local_list_operations else []
    return kinds + (["icol"] if "icol" in e.hosts and e.hash not in cat.local_icol_operations else [])


def list_function_name(cat: Catalogue, e: Element, kind: str, op: str) -> str:
    return f"wrpPygn_bltp_{e.hash}_{kind}_{op}"


def cpp_names(cat: Catalogue) -> str:
    out = [HEADER, "// The names that other code links to: type objects, collection iteration, the enumerable",
           "// validity queries and the enumerable argument converters; and those the units share.",
           "#pragma once", "", "#include <Python.h>", "", "#include <string>", "",
           '#include "runtime/value_records.h"', "", "namespace orvane {", "", "struct GnEntries;", ""]
    for kind, e in cat.order:
        out.append(f"extern PyTypeObject {cat.type_object(kind, e)};")
    out.append("")
    for e in cat.elements:
        if "iterable" in e.hosts and e.hash not in cat.local_iteration:
            out.append(f"PyObject* {iterable_iter_name(cat, e)}(PyObject* self) noexcept;")
    out.append("")
    for e in cat.elements:
        if "iterable" in e.hosts:
            out.append(f"bool wrpPygn_bltp_{e.hash}_iterable_is_not_valid(std::string& message);")
    out.append("")
    for e in cat.elements:
        for kind in ("ilist", "icol"):
            if kind in e.hosts:
                out.append(f"bool wrpPygn_bltp_{e.hash}_{kind}_is_not_valid(std::string& message);")
    out.append("")
    for e in cat.elements:
        for kind in list_function_kinds(cat, e):
            for op, ret, params, _ in LIST_FUNCTIONS[kind]:
                out.append(f"{ret} {list_function_name(cat, e, kind, op)}({params}) noexcept;")
    out.append("")
    for e in cat.elements:
        for kind in ("iterable", "ilist", "list", "array"):
            if kind in e.converters:
                out.append(f"int wrpPygn_conv_py_to_clr_{kind}_{e.hash}(PyObject* object, VariantArg* out) noexcept;")
    out += ["", "// What the shared tables take from the shards: each element's statics and callback groups."]
    out += [f"extern const GnEntries {entries_name(e)};" for e in cat.elements if has_entries(e)]
    out += [f"extern const void* const {callback_array(g, e)}[];" for g, e in cat.callbacks]
    out += ["", "}  // namespace orvane", ""]
    return "\n".join(out)


# The per-element code (type objects and their engine instantiations, list functions, converters,
# validity queries) is spread over this many units so that no one of them dominates the build;
# cmake/bindgen.cmake reads the figure from here.
SHARDS = 8
# A rough compile cost of what an element instantiates, by Python type kind and by list-function kind.
TYPE_COST = {"iterable": 1, "iter": 1, "icol": 4, "ilist": 6, "list": 6, "array": 5, "rocol": 6}
LIST_FUNCTION_COST = {"ilist": 3, "icol": 2}


def tables_file(shard: int | None = None) -> str:
    """The generated unit: the shared tables, or a shard of the per-element code."""
    return "pygn_tables.cpp" if shard is None else f"pygn_types_{shard}.cpp"


def element_cost(cat: Catalogue, e: Element) -> float:
    return (1 + sum(TYPE_COST[k] for k in e.types) + sum(LIST_FUNCTION_COST[k] for k in list_function_kinds(cat, e))
            + 0.5 * len(e.converters))


def shards(cat: Catalogue, count: int = SHARDS) -> list[list[Element]]:
    """The elements cut in hash order into count runs of about equal cost (an added element moves
    only the cuts near it, so most units keep their text and are not rebuilt)."""
    costs = [element_cost(cat, e) for e in cat.elements]
    total, runs, acc = sum(costs), [[] for _ in range(count)], 0.0
    for e, c in zip(cat.elements, costs):
        # the run where the element's midpoint falls
        runs[min(count - 1, int((acc + c / 2) * count / total))].append(e)
        acc += c
    return runs


def cpp_tables(cat: Catalogue) -> dict[str, str]:
    """Every generated unit of the module by file name: the shared tables and the shards."""
    units = {tables_file(): _cpp_shared(cat)}
    for i, run in enumerate(shards(cat)):
        units[tables_file(i)] = _cpp_shard(cat, i, run)
    return units


def _cpp_shared(cat: Catalogue) -> str:
    """The rows the engine reads: delegates, elements, registration order, callbacks."""
    out = [HEADER, '#include "generic/pygn_names.h"', '#include "generic/pygn_engine.h"', "",
           "namespace orvane {", ""]
    inits, decls = {}, []
    for e in cat.elements:
        inits[e.hash], d = _converter_decls(e)
        decls += d
    if decls:
        out += ["// Converters of the bound element types."] + decls + [""]
    out.append("// Delegates of the enumerable and enumerator hosts, in binding order, and their slots.")
    for v, names in cat.delegates.items():
        quoted = ", ".join(f'"{n}"' for n in names)
        slots = record(**{s: slot(cat, v, s) for s in SLOT_NAMES}, plain_handles=cbool(v in PLAIN_HANDLES))
        out.append(f"const char* const gn_delegates_{v}[] = {{{quoted}}};")
        out.append(f"const GnSlots gn_slots_{v} = {slots};")
    order = " && ".join(f"gn_index(GnKind::{k}) == {i}" for i, k in enumerate(ENGINE_KINDS))
    out += ["", "// One row per element, its kind rows in the order of GnKind.",
            f'static_assert({order}, "kind rows follow GnKind");', "const GnElement gn_elements[] = {"]
    for e in cat.elements:
        entries = f"&{entries_name(e)}" if has_entries(e) else "&gn_no_entries"
        hosts = ", ".join(f"PyHost_gn_{cat.kinds[k]['host']}_{e.hash}" for k in ENGINE_KINDS if k in e.hosts)
        kinds = "{" + ", ".join(_kind_row(cat, k, e) for k in ENGINE_KINDS) + "}"
        element = record(hash=f'"{e.hash}"', name=f'"{e.name}"', kind=f"GnElemKind::{CPP_KIND[e.kind]}",
                      available=cbool(e.available), conv=inits[e.hash], kinds=kinds, entries=entries)
        out.append(f"    /* {e.index} {e.dotnet}{': ' + hosts if hosts else ''} */ {element},")
    out += ["};", f"const int gn_element_count = {len(cat.elements)};", "const GnEntries gn_no_entries = {};", ""]
    out += ["// Registration order, with the members of both interface marks.",
            "const GnRegistration gn_registration[] = {"]
    for kind, e in cat.order:
        members = cat.interfaces(kind, e)
        out.append("    " + record(type=f"&{cat.type_object(kind, e)}", count=len(members),
                                interfaces="{" + ", ".join("&" + m for m in members) + "}") + ",")
    out += ["};", f"const int gn_registration_count = {len(cat.order)};", ""]
    out += ["// The generic callback table: its groups in table order (each made in its element's shard).",
            "const void* const m_all_py_generic_callbacks[] = {"]
    out += [f"    {callback_array(group, e)},  // {i}" for i, (group, e) in enumerate(cat.callbacks)]
    out += ["};", ""]
    out += ["}  // namespace orvane", ""]
    return "\n".join(out)


def has_entries(e: Element) -> bool:
    return bool(set(KINDS) & set(e.hosts))


def entries_name(e: Element) -> str:
    return f"gn_entries_{e.hash}"


def callback_array(group: str, e: Element) -> str:
    return f"m_pygn_{GROUPS[group][0]}_{e.hash}_callbacks"


def _cpp_shard(cat: Catalogue, index: int, run: list[Element]) -> str:
    """The code of a run of elements that CPython and other units call: iteration, validity
    queries, list functions, converters and the type objects (engine instantiations)."""
    first_last = f"{run[0].hash} to {run[-1].hash}" if run else "no elements"
    out = [HEADER, f"// Shard {index} of {SHARDS}: elements {first_last}.",
           '#include "generic/pygn_names.h"', '#include "generic/pygn_engine.h"',
           '#include "generic/pygn_lists.h"', "", "namespace orvane {", ""]
    mine = {e.hash for e in run}
    out.append("// The function-local statics of each element: hosts and validity records.")
    out += [f"const GnEntries {entries_name(e)} = gn_entries<{e.index}>();" for e in run if has_entries(e)]
    out += [""] + _cpp_callbacks(cat, mine)
    out.append("// Iteration of each element's collections (unit-local where no bound class uses it).")
    for e in run:
        if "iterable" in e.hosts:
            static = "static " if e.hash in cat.local_iteration else ""
            out.append(f"{static}PyObject* {iterable_iter_name(cat, e)}(PyObject* self) noexcept {{ "
                       f"return gn_iterable_iter(gn_elements[{e.index}], self); }}")
    out.append("")
    for title, kinds in (("the enumerable hosts", ("iterable",)), ("the IList and ICollection hosts", ("ilist", "icol"))):
        out.append(f"// The validity queries of {title}.")
        out += [f"bool wrpPygn_bltp_{e.hash}_{kind}_is_not_valid(std::string& message) {{ "
                f"return gn_query(gn_bound_host(gn_elements[{e.index}], GnKind::{kind}), message); }}"
                for e in run for kind in kinds if kind in e.hosts]
        out.append("")
    out += ["// The list functions that collection types place into their slots and method tables (the",
            "// elements whose own wrapper type alone uses them reach the engine directly)."]
    for e in run:
        for kind in list_function_kinds(cat, e):
            engine = {"ilist": "GnIList", "icol": "GnICol"}[kind]
            for op, ret, params, call in LIST_FUNCTIONS[kind]:
                out.append(f"{ret} {list_function_name(cat, e, kind, op)}({params}) noexcept {{ "
                           f"return {engine}<{e.index}>::S::{call}; }}")
    out += ["", "// The enumerable argument converters."]
    for e in run:
        if "iterable" in e.converters:
            out.append(f"int wrpPygn_conv_py_to_clr_iterable_{e.hash}(PyObject* object, VariantArg* out) noexcept {{ "
                       f"return gn_conv_iterable(gn_elements[{e.index}], object, out); }}")
    out += ["", "// The IList, List and array argument converters."]
    for e in run:
        for kind in ("ilist", "list", "array"):
            if kind in e.converters:
                out.append(f"int wrpPygn_conv_py_to_clr_{kind}_{e.hash}(PyObject* object, VariantArg* out) noexcept {{ "
                           f"return gn_conv_collection(gn_elements[{e.index}], GnKind::{kind}, \"{CONVERTER_WORD[kind]}\", "
                           f"object, out); }}")
    out += ["", "// The type objects; those of the two enumerable kinds with their functions (engine instantiations)."]
    for kind, e in cat.order:
        if e.hash not in mine:
            continue
        name = cat.full_name(kind, e)
        obj = cat.type_object(kind, e)
        h = e.hash
        entries = {
            "iterable": [f"wrpPygn_tpsb_{h}_iterable_tp_new_{h}", f"wrpPygn_uafn_{h}_iterable_invalidate_{h}",
                         f"wrpPygn_tymd_{h}_IterableWrapper_{h}"],
            "iter": [f"wrpPygn_tpsb_{h}_iter_tp_new_{h}", f"wrpPygn_bltp_{h}_iter_iternext_{h}",
                     f"wrpPygn_uafn_{h}_iter_invalidate_{h}", f"wrpPygn_tymd_{h}_IterWrapper_{h}"],
        }.get(kind)
        if entries:
            out.append(f"// {', '.join(entries)}")
        if kind == "iter":
            made = f'gn_iter_type<{e.index}>("{name}")'
        elif kind == "iterable":
            made = f'gn_iterable_type<{e.index}>("{name}", {iterable_iter_name(cat, e)})'
        elif kind == "array":
            base = cat.kinds[kind]["base"]
            made = (f'gn_array_type<{e.index}>("{name}", {iterable_iter_name(cat, e)}, '
                    f'&wrpPye_tyds{base[len(INTEROP_PREFIX):]})')
        else:
            made = f'gn_{kind}_type<{e.index}>("{name}", {iterable_iter_name(cat, e)})'
        out.append(f"PyTypeObject {obj} = {made};")
    out += ["", "}  // namespace orvane", ""]
    return "\n".join(out)


def _cpp_callbacks(cat: Catalogue, mine: set[str]) -> list[str]:
    """The callback groups of the shard's elements, each entry the callback named beside it."""
    out = ["// The generic callback groups of these elements.", "namespace {", "template <typename Fn>",
           "const void* entry(Fn* f) { return reinterpret_cast<const void*>(f); }", "}  // namespace", ""]
    for group, e in cat.callbacks:
        if e.hash not in mine:
            continue
        family, size = GROUPS[group]
        names = {"pyiter": ["iter_next"], "pylist": LIST_CALLBACKS[:size], "pyseq": SEQ_CALLBACKS[:size]}[family]
        out.append(f"const void* const {callback_array(group, e)}[] = {{")
        for n in names:
            fn = "pyiter_next" if family == "pyiter" else f"{family}_{n}"
            if e.kind == "bytes" and n == "get_item":
                fn = f"{family}_get_bytes"
            out.append(f"    entry(&GnAt<{e.index}>::{fn}),  // fn_clbk_{family}_{e.hash}_{n}")
        out.append("};")
    out.append("")
    return out


# ---- C# -------------------------------------------------------------------------------------------

CS_KIND = {"class": "Class", "enum": "Enumeration", "interface": "Interface", "str": "String", "bytes": "Bytes",
           "int32": "Int32", "int64": "Int64", "datetime": "DateTime", "object": "Object", "guid": "Guid",
           "stream": "Stream"}
CS_SIGNATURES = {
    "GetEnumerator": ("int", "IntPtr handle, PyObjectOutArg* result", "GetEnumerator(E, handle, result)"),
    "MoveNext": ("int", "IntPtr handle, void* item", "MoveNext(E, handle, item)"),
    "btp_TypeOf": ("int", "IntPtr* type", "TypeOf(E, K, type)"),
    "btp_CastTo": ("int", "VariantArg* value, IntPtr* result", "CastTo(E, K, value, result)"),
    "btp_CastAs": ("int", "VariantArg* value, IntPtr* result", "CastAs(E, K, value, result)"),
    "btp_IsAssignable": ("int", "VariantArg* value", "IsAssignable(E, K, value)"),
}


# The inbound form of an element in the list delegates: a handle or number by value, else a record.
CS_IN = {"class": "IntPtr", "int32": "int", "enum": "int", "int64": "long", "datetime": "long", "str": "PyStringArg*",
         "bytes": "PyBytesArg*"}
# The list delegates: parameters after the collection handle and the GenericLists call; {IN} is
# the element parameter, {PTR} the element's record, {KN} the kind's name in the call log.
CS_LIST = {
    "SqGetItem": ("int i, void* item", "GetItem(E, h, i, item)"),
    "SqSetItem": ("int i, {IN} item", "SetItem(E, h, i, {PTR})"),
    "SqSetItemNoChek": ("int i, {IN} item", "SetItemNoCheck(E, h, i, {PTR})"),
    "Insert": ("int i, {IN} item", "Insert({KN}, E, h, i, {PTR})"),
    "RemoveAt": ("int i", "RemoveAt(h, i)"),
    "Pop": ("int given, int i, void* item", "Pop({KN}, E, h, given, i, item)"),
    "SqInplaceConcat": ("VariantArg* other", "InplaceConcat({KN}, h, other)"),
    "SqInplaceRepeat": ("int count", "InplaceRepeat({KN}, h, count)"),
    "MpSetItems": ("VariantArg* other, int start, int count, int step", "SetItems({KN}, h, other, start, count, step)"),
    "MpRemoveItems": ("int start, int count, int step", "RemoveItems({KN}, h, start, count, step, {CONTIGUOUS})"),
    "Reverse": ("", "Reverse(h)"),
    "Sort": ("int descending", "Sort({KN}, h, descending)"),
    "IndexBy": ("int hasStart, int start, int hasStop, int stop, {IN} item",
                "IndexBy({KN}, E, h, hasStart, start, hasStop, stop, {PTR})"),
    "CountOf": ("{IN} item", "CountOf(E, h, {PTR})"),
    "SqLength": ("", "Length(h)"),
    "Add": ("{IN} item", "Add(E, h, {PTR})"),
    "Remove": ("{IN} item", "Remove(E, h, {PTR})"),
    "SqContains": ("{IN} item", "Contains(E, h, {PTR})"),
    "Clear": ("", "Clear(h)"),
    "EnsureCapacity": ("int count", "EnsureCapacity({KN}, h, count)"),
}
CS_INTERFACE = {"iterable": "IEnumerable", "iter": "IEnumerator", "ilist": "IList", "icol": "ICollection", "list": "List",
                "array": "Array", "rocol": "ReadOnlyCollection"}


def _cs_list_delegate(e: Element, kind: str, d: str) -> str:
    if d == "SqGetItemNoCheck":
        # Handles, objects and 32-bit values come back as the result; the others through an out record.
        result = {"class": "IntPtr", "str": "IntPtr", "object": "IntPtr", "bytes": "IntPtr", "int32": "int",
                  "enum": "int"}.get(e.kind)
        if result is None:
            return ("[UnmanagedCallersOnly] public static int SqGetItemNoCheck(IntPtr h, int i, void* item) => "
                    "GenericLists.GetItemNoCheck(E, h, i, item);")
        return (f"[UnmanagedCallersOnly] public static {result} SqGetItemNoCheck(IntPtr h, int i) {{ {result} r = default; "
                "GenericLists.GetItemNoCheck(E, h, i, &r); return r; }")
    params, call = CS_LIST[d]
    inbound = CS_IN.get(e.kind, "VariantArg*")
    fill = {"IN": inbound, "PTR": "(byte*)item" if inbound.endswith("*") else "(byte*)&item",
            "KN": f'"{CS_INTERFACE[kind]}"', "CONTIGUOUS": str(kind == "list").lower()}
    params = params.format(**fill)
    call = call.format(**fill)
    return f"[UnmanagedCallersOnly] public static int {d}(IntPtr h{', ' + params if params else ''}) => GenericLists.{call};"


# The built-ins of a class's interop type: operands as plain handles, and the reinterpretation.
CS_CLASS_SIGNATURES = {
    "btp_CastAs": ("int", "IntPtr value, IntPtr* result", "CastAsHandle(E, K, value, result)"),
    "btp_IsAssignable": ("int", "IntPtr value", "IsAssignableHandle(E, K, value)"),
    "btp_ReInterpretObj": ("int", "IntPtr value, IntPtr* result", "ReInterpret(E, K, value, result)"),
}


def cs(cat: Catalogue) -> str:
    out = ["// Generated by tools/bindgen/gen_generic.py from bindings/generic.toml; do not edit.",
           "using System;", "using Orvane.Lumvic.Interop;", "", "namespace Orvane.Lumvic.Generic", "{",
           "    /// <summary>The element types of the generic instantiations and their callback groups.</summary>",
           "    public static class GenericCatalogue", "    {"]
    for e in cat.elements:
        out.append(f'        public static readonly GenericElement E{e.hash} = new GenericElement("{e.hash}", '
                   f'"{e.dotnet}", ElementKind.{CS_KIND[e.kind]});')
    out += ["", "        /// <summary>The generic callback table: group, element hash, entries; by position.</summary>",
            "        public static readonly (string Group, string Hash, int Size)[] Groups =", "        {"]
    for group, e in cat.callbacks:
        family, size = GROUPS[group]
        out.append(f'            ("{family}", "{e.hash}", {size}),')
    out += ["        };", "    }", ""]
    for e in cat.elements:
        for kind in ("iterable", "iter", "ilist", "icol", "list", "array", "rocol"):
            if kind not in e.hosts:
                continue
            v = e.variant(kind)
            cls = cat.interop(kind, e).rsplit(".", 1)[-1]
            impl = "GenericEnumerables" if kind == "iterable" else "GenericEnumerators"
            out.append(f"    public static unsafe class {cls}")
            out.append("    {")
            out.append(f"        private static readonly GenericElement E = GenericCatalogue.E{e.hash};")
            out.append(f'        private const string K = "{CS_INTERFACE[kind]}";')
            for d in cat.delegates[v]:
                if kind in ("list", "array", "rocol") and d in CS_CLASS_SIGNATURES:
                    ret, params, call = CS_CLASS_SIGNATURES[d]
                    out.append(f"        [UnmanagedCallersOnly] public static {ret} {d}({params}) => GenericBuiltins.{call};")
                    continue
                if d not in CS_SIGNATURES:
                    out.append("        " + _cs_list_delegate(e, kind, d))
                    continue
                ret, params, call = CS_SIGNATURES[d]
                target = call if d in ("GetEnumerator", "MoveNext") else "GenericBuiltins." + call
                if d in ("GetEnumerator", "MoveNext"):
                    target = f"{impl}.{call}"
                out.append(f"        [UnmanagedCallersOnly] public static {ret} {d}({params}) => {target};")
            out.append("    }")
            out.append("")
    out.append("}")
    return "\n".join(out) + "\n"


# ---- main -----------------------------------------------------------------------------------------------

def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bindings", type=Path)
    ap.add_argument("--cpp", type=Path, metavar="DIR")
    ap.add_argument("--cs", type=Path, metavar="DIR")
    args = ap.parse_args(argv)
    try:
        cat = load(args.bindings)
    except model.BindingError as e:  # a fault of the description: one located line, as generate.py gives it
        print(e, file=sys.stderr)
        return 2
    except OSError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    write_outputs(cat, args.cpp, args.cs)
    return 0


def write_outputs(cat: Catalogue, cpp: Path | None, cs_dir: Path | None) -> None:
    """The C++ into cpp/generic/ and the C# into cs_dir, each where given."""
    if cpp:
        model.write_if_changed(cpp / "generic" / "pygn_names.h", cpp_names(cat))
        for name, text in cpp_tables(cat).items():
            model.write_if_changed(cpp / "generic" / name, text)
    if cs_dir:
        model.write_if_changed(cs_dir / "GenericInterop.g.cs", cs(cat))


if __name__ == "__main__":
    sys.exit(main())
