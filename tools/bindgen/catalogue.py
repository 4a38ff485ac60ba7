"""The generic catalogue of the description (bindings/generic.toml): its elements, kinds, delegate
variants, callback groups and registration order, read and checked as strictly as the module files,
and bound to the types those describe (bind). The description's model (model.py) reads it with the
module files; the generic tables are written from it by gen_generic.py."""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from forms import REQUIRED, STRS, TABLE, TABLES, TAG, BindingError, Origin, _read, read_toml, shown

CATALOGUE = "generic.toml"  # the catalogue's file among the description's
KINDS = ["iterable", "iter", "ilist", "icol", "rocol", "list", "array"]
# The kinds in the order of GnKind, which indexes an element's kind rows.
ENGINE_KINDS = ["iterable", "iter", "ilist", "icol", "list", "array", "rocol"]
BOUND_KINDS = {"class", "enum", "interface"}
BUILTIN_KINDS = {"str": "string", "bytes": "bytes", "int32": "int32", "int64": "int64", "datetime": "datetime",
                 "object": "object", "guid": "guid", "stream": "stream"}
CPP_KIND = {"class": "klass", "enum": "enumeration", "interface": "interface", **BUILTIN_KINDS}
CONVERTERS = {"iterable", "ilist", "list", "array"}
GROUPS = {"iter": ("pyiter", 1), "list": ("pylist", 1), "list7": ("pylist", 7), "seq": ("pyseq", 1),
          "seq3": ("pyseq", 3)}
LIST_CALLBACKS = ["get_item", "set_item", "add", "insert", "remove", "contains", "index_of"]
SEQ_CALLBACKS = ["get_item", "contains", "index_of"]
SLOT_NAMES = {"step": ("GetEnumerator", "MoveNext"), "type_of": ("btp_TypeOf",), "cast_to": ("btp_CastTo",),
              "cast_as": ("btp_CastAs",), "is_assignable": ("btp_IsAssignable",),
              "reinterpret": ("btp_ReInterpretObj",)}
INTEROP_PREFIX = "_interop."
# The variants whose btp_CastAs and btp_IsAssignable take a plain handle (the interop type is a class).
CONVERTER_WORD = {"ilist": "IList", "list": "List", "array": "Array"}
PLAIN_HANDLES = {"list", "array", "array_assignable_only", "rocol"}


class CatalogueError(BindingError):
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
    origin: "Origin | None" = field(default=None, repr=False, compare=False)  # its row in the file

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
    origin: "Origin | None" = field(default=None, repr=False, compare=False)  # the file's top level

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


# key -> (form, default), as the module files' tables are read (forms.py); bindings/README.md shows them.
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


def _fail(origin: Origin, where: str, text: str, *key):
    raise CatalogueError(text, origin.file, origin.line(*key), where)


def read_catalogue(path: Path) -> Catalogue:
    """The catalogue as the file gives it, checked in itself; empty where there is no file."""
    if not path.exists():
        return Catalogue("", {}, {}, [], [], [])
    raw, lines = read_toml(path)
    top = Origin(shown(path), lines, ())
    data = _read(raw, TOP_KEYS, top, "")
    kinds = {}
    for k in _read(data["kind"], {k: (TABLE, REQUIRED) for k in KINDS}, top.at("kind"), "kind"):
        kinds[k] = _read(data["kind"][k], KIND_KEYS, top.at("kind", k), f"kind {k}")
    marks = {f"_{v['python']}Wrapper_{{hash}}" for v in kinds.values()}
    for k, v in kinds.items():
        for m in v["interfaces"]:
            if not m.startswith(INTEROP_PREFIX) and m not in marks:
                _fail(top.at("kind", k), f"kind {k}", f"unknown interface {m!r}", "interfaces")
    if not kinds["array"]["base"].startswith(INTEROP_PREFIX):
        _fail(top.at("kind", "array"), "kind array", f"needs a 'base' of the interop module ({INTEROP_PREFIX}...)",
              "base")
    _read(data["delegates"], {v: (STRS, REQUIRED) for v in VARIANTS}, top.at("delegates"), "delegates")
    elements = []
    for i, row in enumerate(data["element"]):
        o = top.at("element", i)
        r = _read(row, ELEMENT_KEYS, o, f"element {row.get('hash', i + 1)}")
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


def bind(cat: Catalogue, bound) -> None:
    """The bound class, enumeration or interface of each element whose type the module files describe."""
    for e in cat.elements:
        if e.kind in BOUND_KINDS:
            e.bound = _find_bound(bound, e)


def _check_element(e: Element):
    where, o = f"element {e.hash}", e.origin
    if not TAG.match(e.hash):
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


def _find_bound(bound, e: Element):
    found = [x for x in [*bound.all_types(), *bound.all_enums()] if x.dotnet == e.dotnet]
    if not found:
        return None
    x = found[0]
    kind = getattr(x, "kind", "enum")  # an enumeration has no kind of its own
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
        _fail(cat.origin, "callbacks", f"missing {sorted(want - set(have))}, not expected {sorted(set(have) - want)}",
              "callbacks")
    for g, e in cat.callbacks:
        if g == "iter" and e.kind == "bytes":
            _fail(cat.origin, "callbacks", f"iter:{e.hash}: no iterator callback takes byte arrays", "callbacks")
        if g in ("list7", "seq3") and e.kind not in ("class", "object"):
            _fail(cat.origin, "callbacks", f"{g}:{e.hash}: .NET passes elements in only as handles or objects",
                  "callbacks")


def _check_delegates(cat: Catalogue):
    for variant in ("iterable_basic", "iterable_assignable", "iterable_full", "iter"):
        names = cat.delegates.get(variant)
        if not names or names[0] not in SLOT_NAMES["step"] or len(names) > 5:
            _fail(cat.origin, "delegates", f"{variant} must start with its step delegate and bind at most five",
                  "delegates", variant)
    for v, first in (("ilist", "ilist"), ("ilist_full", "ilist"), ("ilist_assignable", "ilist"), ("icol", "icol"),
                     ("icol_full", "icol")):
        names = cat.delegates.get(v, [])
        if names[:len(cat.delegates[first])] != cat.delegates[first] or len(names) > 19:
            _fail(cat.origin, "delegates", f"{v} must start with the delegates of {first}, at fixed positions",
                  "delegates", v)
    for e in cat.elements:
        for kind in ("ilist", "icol"):
            if kind in e.types:
                missing = [s for s in ("type_of", "cast_to", "cast_as", "is_assignable")
                           if slot(cat, e.variant(kind), s) < 0]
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
