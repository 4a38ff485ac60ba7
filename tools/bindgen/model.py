"""The binding description as a checked model: modules, enumerations, types, members, delegates."""
from __future__ import annotations

import keyword
import re
from dataclasses import dataclass, field
from pathlib import Path

from forms import (  # noqa: F401  (re-exported: the generators and tests name them through model)
    PAIRS, REQUIRED, STRS, TABLE, TABLES, TAG, BindingError, CodeChars, Lines, Origin, _fits, _read, read_toml,
    shown, snake_case, write_if_changed)
from catalogue import CATALOGUE, bind, read_catalogue
from rows import check_rows, load_rows

PRIMITIVES = {
    "str", "path", "bool", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
    "float32", "float64", "char", "bytes", "guid", "version", "decimal", "datetime", "datetimeoffset",
    "timespan", "object", "stream", "iterable", "enum",
}
GENERIC_KINDS = {"IEnumerable": "iterable", "ICollection": "icol", "IList": "ilist", "List": "list",
                 "ReadOnlyCollection": "rocol"}
GENERIC_FORMS = {**{kind: f"{name}<{{}}>" for name, kind in GENERIC_KINDS.items()}, "array": "{}[]"}
KINDS = {"class", "interface", "static"}
BUILTINS = {
    "class": ["btp_TypeOf", "btp_CastTo", "btp_CastFrom", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"],
    "interface": ["btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"],
    "static": ["btp_TypeOf"],
}
ENUM_WIDTHS = {"uint8": (0, 2**8 - 1), "int32": (-2**31, 2**31 - 1), "int64": (-2**63, 2**63 - 1)}
ENUM_DELEGATES = ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_AsUniEnum", "btp_CastAs",
                  "btp_IsAssignable", "btp_GetType"]


class Unavailable(Exception):
    """A type that this build cannot pass yet; the member raises NotImplementedError."""


@dataclass
class TypeRef:
    """A parameter or result type as written: a name, generic kind, modifiers."""
    name: str                 # primitive, bound type name or element of a collection
    generic: str = ""         # "" or iterable / icol / ilist / list / rocol / array
    modifier: str = ""        # "" | "ref" | "out" | "nullable"

    @staticmethod
    def parse(text: str) -> "TypeRef":
        t = text.strip()
        modifier = ""
        for m in ("ref ", "out "):
            if t.startswith(m):
                modifier, t = m.strip(), t[len(m):].strip()
        if t.endswith("?"):
            modifier, t = "nullable", t[:-1].strip()
        m = re.fullmatch(r"(\w+)<(.+)>", t)
        if m:
            if m.group(1) not in GENERIC_KINDS:
                raise BindingError(f"unknown generic collection {m.group(1)!r} in {text!r}")
            return TypeRef(m.group(2).strip(), GENERIC_KINDS[m.group(1)], modifier)
        if t.endswith("[]"):
            return TypeRef(t[:-2].strip(), "array", modifier)
        return TypeRef(t, "", modifier)

    def __str__(self) -> str:
        """The type as the description writes it (`IList<MailAddress>`, `ref int32`, `datetime?`)."""
        text = GENERIC_FORMS[self.generic].format(self.name) if self.generic else self.name
        return {"ref": f"ref {text}", "out": f"out {text}", "nullable": f"{text}?"}.get(self.modifier, text)


@dataclass
class Param:
    name: str
    type: TypeRef


@dataclass
class Overload:
    static: bool
    params: list[Param]
    result: TypeRef | None  # None for void

    @staticmethod
    def parse(text: str) -> "Overload":
        m = re.fullmatch(r"\s*(static\s+)?\((.*)\)\s*(?:->\s*(.+?))?\s*", text)
        if not m:
            raise BindingError(f"cannot read the signature {text!r}")
        params = []
        for part in split_top(m.group(2)):
            name, sep, typ = part.partition(":")
            if not sep or not name.strip().isidentifier():
                raise BindingError(f"parameter {part!r} of {text!r} needs 'name: type'")
            params.append(Param(name.strip(), TypeRef.parse(typ)))
        result = m.group(3)
        return Overload(bool(m.group(1)), params, None if result in (None, "None") else TypeRef.parse(result))


def split_top(text: str) -> list[str]:
    """Splits at commas outside angle brackets."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        depth += ch == "<"
        depth -= ch == ">"
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur)
    return [p for p in (x.strip() for x in parts) if p]


@dataclass
class Method:
    name: str
    net: str
    overloads: list[Overload]
    shared: list[int] = field(default_factory=list)
    inherit: str = ""
    origin: "Origin | None" = field(default=None, repr=False, compare=False)  # where it is written
    lent: str = ""  # the interface whose host serves this member: no overloads or delegates of its own

    @property
    def is_mixed(self) -> bool:
        return len({o.static for o in self.overloads}) == 2

    @property
    def takes_no_arguments(self) -> bool:
        """A single method without parameters (nothing inherited): CPython's no-argument calling form,
        in which the interpreter refuses any argument before the method runs."""
        return not self.lent and not self.inherit and len(self.overloads) == 1 and not self.overloads[0].params


@dataclass
class Property:
    name: str
    net: str
    type: TypeRef
    writable: bool
    origin: "Origin | None" = field(default=None, repr=False, compare=False)  # where it is written
    lent: str = ""  # the interface whose accessor record serves this property: no delegates of its own


@dataclass
class Enum:
    module: "Module"
    name: str
    dotnet: str
    tag: str
    itag: str
    base: str
    members: list[tuple[str, int]]
    width: str = "int32"          # uint8 | int32 | int64: how values cross
    origin: "Origin | None" = field(default=None, repr=False, compare=False)  # where it is written
    source: Path | None = field(default=None, repr=False, compare=False)      # the file that describes it

    @property
    def interop_type(self) -> str:
        return interop_type_name(self.dotnet, self.name, self.itag)

    @property
    def delegates(self) -> list[str]:
        return list(ENUM_DELEGATES)


@dataclass
class Type:
    module: "Module"
    name: str
    dotnet: str
    tag: str
    itag: str
    kind: str
    outer: str = ""
    base: str = ""
    constructors: list[Overload] = field(default_factory=list)
    cast_from: bool = False
    disposable: bool = False
    iterable: str = ""
    collection: str = ""
    additional: list[str] = field(default_factory=list)
    implicit: list[str] = field(default_factory=list)
    refs: list[str] = field(default_factory=list)
    indexer: dict | None = None
    declared_delegates: int | None = None
    methods: list[Method] = field(default_factory=list)
    properties: list[Property] = field(default_factory=list)
    statics: list[Property] = field(default_factory=list)
    origin: "Origin | None" = field(default=None, repr=False, compare=False)  # where it is written
    source: Path | None = field(default=None, repr=False, compare=False)      # the file that describes it
    keeps_files: bool = False  # Python files given to a constructor stay referenced while the object lives
    rows: "object | None" = None  # the compact row form of a catalogue's constants (rows.py)

    @property
    def interop_type(self) -> str:
        return interop_type_name(self.dotnet, self.name, self.itag)

    @property
    def tp_name(self) -> str:
        return ".".join(filter(None, [self.module.python, self.outer, self.name]))

    @property
    def delegates(self) -> list[str]:
        """Every delegate name in binding order."""
        names = [f"ctor_{i:03d}_{self.name}" for i in range(len(self.constructors))]
        for m in self.methods:
            names += [f"call_{i:03d}_{m.net}" for i in range(len(m.overloads))]
        for p in self.properties:
            if not p.lent:
                names += [f"get_{p.net}"] + ([f"set_{p.net}"] if p.writable else [])
        for p in self.statics:
            names += [f"getsa_{p.net}"] + ([f"setsa_{p.net}"] if p.writable else [])
        if self.rows:  # the rows follow the static members
            names += self.rows.delegates
        if self.indexer:
            names += ["btp_SqGetItem"] + (["btp_SqSetItem"] if self.indexer.get("writable") else [])
            names += ["btp_SqGetItemNoCheck"] if self.indexer.get("slices") else []
        names += [b for b in BUILTINS[self.kind] if b != "btp_CastFrom" or self.cast_from]
        return names


@dataclass
class Module:
    python: str
    tag: str
    children: list[str]
    path: Path
    order: str = "described"  # registration order of types and enumerations: "described" | "name"
    enums: list[Enum] = field(default_factory=list)
    types: list[Type] = field(default_factory=list)
    origin: "Origin | None" = field(default=None, repr=False, compare=False)  # where it is written

    @property
    def short(self) -> str:
        return self.python.rsplit(".", 1)[-1]


def interop_type_name(dotnet: str, name: str, itag: str) -> str:
    namespace = dotnet.rsplit(".", 1)[0] if "." in dotnet else ""
    namespace = namespace.split("+")[0]
    if "+" in dotnet:  # a nested type keeps only its namespace
        namespace = dotnet.split("+")[0].rsplit(".", 1)[0]
    segments = [f"WrpNs_{s}" for s in namespace.split(".") if s]
    return ".".join(segments + [f"WrpCs_{name[:8]}_{itag}"])


# key -> (form, default); a default of REQUIRED makes the key needed. bindings/README.md lists them.
TOP_KEYS = {"module": (TABLE, REQUIRED), "enum": (TABLES, []), "type": (TABLES, [])}
MODULE_KEYS = {"python": (str, REQUIRED), "tag": (str, ""), "children": (STRS, []), "order": (str, "described")}
MODULE_ORDERS = {"described", "name"}
ENUM_KEYS = {"name": (str, None), "dotnet": (str, REQUIRED), "tag": (str, REQUIRED), "itag": (str, REQUIRED),
             "base": (str, REQUIRED), "members": (PAIRS, REQUIRED), "width": (str, "int32")}
TYPE_KEYS = {
    "name": (str, None), "dotnet": (str, REQUIRED), "tag": (str, REQUIRED), "itag": (str, REQUIRED),
    "kind": (str, "class"), "outer": (str, None), "base": (str, ""), "constructors": (STRS, []),
    "cast_from": (bool, False), "disposable": (bool, False), "keeps_files": (bool, False), "iterable": (str, ""),
    "collection": (str, ""),
    "additional": (STRS, []), "implicit": (STRS, []), "refs": (STRS, []), "indexer": (TABLE, None),
    "delegates": (int, None), "method": (TABLES, []), "property": (TABLES, []), "static": (TABLES, []),
    "rows": (TABLE, None),
}
METHOD_KEYS = {"name": (str, None), "net": (str, REQUIRED), "overloads": (STRS, REQUIRED), "shared": (list, []),
               "inherit": (str, "")}
LENT_KEYS = {"name": (str, REQUIRED), "lent": (str, REQUIRED)}
PROPERTY_KEYS = {"name": (str, None), "net": (str, REQUIRED), "type": (str, REQUIRED), "access": (str, "r")}
INDEXER_KEYS = {"index": (str, "int32"), "item": (str, REQUIRED), "writable": (bool, False), "slices": (bool, False),
                "keyed": (bool, False)}


def _tag(v: dict, key: str, origin: Origin, owner: str) -> str:
    if not TAG.match(v[key]):
        raise origin.error(owner, f"{key} {v[key]!r} is not an 8-digit upper-case hex tag", key)
    return v[key]


def _member_name(v: dict, origin: Origin, owner: str) -> str:
    """The Python name as written, or the snake_case form of the .NET one."""
    if v["name"] is not None:
        return v["name"]
    name = snake_case(v["net"])
    if keyword.iskeyword(name) or not name.isidentifier():
        raise origin.error(owner, f"needs a 'name': {name!r} (from {v['net']!r}) is no Python name", "net")
    return name


def _parse(origin: Origin, owner: str, key, fn, text):
    try:
        return fn(text)
    except BindingError as e:
        raise e.located(origin.file, origin.line(*key), owner) from None


def _simple_name(dotnet: str) -> str:
    return re.split(r"[.+]", dotnet)[-1]


def _load_module(path: Path) -> Module:
    data, lines = read_toml(path)
    file = shown(path)
    top = Origin(file, lines, ())
    data = _read(data, TOP_KEYS, top, "")
    mo = top.at("module")
    head = _read(data["module"], MODULE_KEYS, mo, "[module]")
    # A module may be described over several files; only one of them gives its tag and children.
    tag = _tag(head, "tag", mo, "[module]") if head["tag"] else ""
    if head["order"] not in MODULE_ORDERS:
        raise mo.error("[module]", f"order must be one of {sorted(MODULE_ORDERS)}", "order")
    module = Module(head["python"], tag, list(head["children"]), path, head["order"], origin=mo)
    for i, raw in enumerate(data["enum"]):
        o = top.at("enum", i)
        owner = raw.get("name") or _simple_name(str(raw.get("dotnet", ""))) or f"enum #{i + 1}"
        e = _read(raw, ENUM_KEYS, o, owner)
        name = e["name"] or _simple_name(e["dotnet"])
        if e["base"] not in ("IntEnum", "IntFlag"):
            raise o.error(name, "base must be IntEnum or IntFlag", "base")
        members = [(n, v) for n, v in e["members"]]
        if not members:
            raise o.error(name, "no members", "members")
        if e["width"] not in ENUM_WIDTHS:
            raise o.error(name, f"width must be one of {sorted(ENUM_WIDTHS)}", "width")
        low, high = ENUM_WIDTHS[e["width"]]
        for n, v in members:
            if not low <= v <= high:
                raise o.error(name, f"member {n} = {v} does not fit {e['width']}", "members")
        module.enums.append(Enum(module, name, e["dotnet"], _tag(e, "tag", o, name), _tag(e, "itag", o, name),
                                 e["base"], members, e["width"], origin=o, source=path))
    for i, raw in enumerate(data["type"]):
        t = _load_type(module, raw, top.at("type", i), i)
        t.source = path
        module.types.append(t)
    return module


def _load_type(module: Module, raw: dict, o: Origin, i: int) -> Type:
    owner = raw.get("name") or _simple_name(str(raw.get("dotnet", ""))) or f"type #{i + 1}"
    t = _read(raw, TYPE_KEYS, o, owner)
    name = t["name"] or _simple_name(t["dotnet"])
    if t["kind"] not in KINDS:
        raise o.error(name, f"kind must be one of {sorted(KINDS)}", "kind")
    outer = t["outer"]
    if outer is None:  # a nested type lives in its outer type
        outer = _simple_name(t["dotnet"].rpartition("+")[0]) if "+" in t["dotnet"] else ""
    indexer = None
    if t["indexer"] is not None:
        indexer = _read(t["indexer"], INDEXER_KEYS, o.at("indexer"), f"{name}[]")
        if indexer["slices"] and indexer["writable"]:  # slices are read: no slice assignment is bound
            raise o.error(f"{name}[]", "an indexer with slices is read-only", "indexer")
        if indexer["slices"] and indexer["keyed"]:  # a slice is a run of positions, which keys are not
            raise o.error(f"{name}[]", "a keyed indexer has no slices", "indexer")
    methods = []
    for j, m in enumerate(t["method"]):
        mo = o.at("method", j)
        if isinstance(m, dict) and "lent" in m:  # a member of an implemented interface, in table order
            v = _read(m, LENT_KEYS, mo, f"{name}.{m.get('name')}")
            methods.append(Method(v["name"], "", [], origin=mo, lent=v["lent"]))
            continue
        v = _read(m, METHOD_KEYS, mo, f"{name}.{m.get('name') or snake_case(str(m.get('net', '')))}")
        mname = _member_name(v, mo, name)
        methods.append(Method(mname, v["net"],
                              [_parse(mo, f"{name}.{mname}", ("overloads",), Overload.parse, s)
                               for s in v["overloads"]],
                              list(v["shared"]), v["inherit"], origin=mo))
    members = {}
    for kind in ("property", "static"):
        members[kind] = []
        for j, p in enumerate(t[kind]):
            po = o.at(kind, j)
            if kind == "property" and isinstance(p, dict) and "lent" in p:  # an implemented interface's accessor
                v = _read(p, LENT_KEYS, po, f"{name}.{p.get('name')}")
                members[kind].append(Property(v["name"], "", None, False, origin=po, lent=v["lent"]))
                continue
            v = _read(p, PROPERTY_KEYS, po, f"{name}.{p.get('name') or snake_case(str(p.get('net', '')))}")
            pname = _member_name(v, po, name)
            if v["access"] not in ("r", "rw"):
                raise po.error(f"{name}.{pname}", "access must be 'r' or 'rw'", "access")
            members[kind].append(Property(pname, v["net"],
                                          _parse(po, f"{name}.{pname}", ("type",), TypeRef.parse, v["type"]),
                                          v["access"] == "rw", origin=po))
    return Type(
        module, name, t["dotnet"], _tag(t, "tag", o, name), _tag(t, "itag", o, name), t["kind"], outer, t["base"],
        [_parse(o, name, ("constructors",), Overload.parse, s) for s in t["constructors"]], t["cast_from"],
        t["disposable"], t["iterable"], t["collection"], list(t["additional"]), list(t["implicit"]),
        list(t["refs"]), indexer, t["delegates"], methods, members["property"], members["static"], origin=o,
        keeps_files=t["keeps_files"], rows=_load_rows(t["rows"], o, name))


def _load_rows(raw, o: Origin, owner: str):
    return None if raw is None else load_rows(raw, o, owner)


@dataclass
class Bindings:
    modules: list[Module]
    warnings: list[str] = field(default_factory=list)
    catalogue: "object | None" = None  # the generic catalogue (catalogue.Catalogue)

    def all_types(self):
        for m in self.modules:
            yield from m.types

    def all_enums(self):
        for m in self.modules:
            yield from m.enums

    def find(self, name: str, near: "Module | None"):
        """A bound type or enumeration by name, in near's module first (when given), or fully
        qualified."""
        qualified = name if "." in name or near is None else f"{near.python}.{name}"
        module, _, short = qualified.rpartition(".")
        for m in self.modules:
            if m.python == module:
                for x in [*m.types, *m.enums]:
                    if x.name == short:
                        return x
        if "." not in name:  # an unqualified name may live in any module, when it is unique there
            found = [x for x in [*self.all_types(), *self.all_enums()] if x.name == name]
            if len(found) == 1:
                return found[0]
        return None

    def described(self, name: str) -> bool:
        """Whether a name must be found: it is no qualified name of a module of the package, whose
        types join one family at a time (a module may be described before all its types are)."""
        module = name.rpartition(".")[0]
        return not module.startswith(PACKAGE + ".")


PACKAGE = "orvane.email"  # every bound module is it or below it

# Files of the directory that describe no module: the generic catalogue (catalogue.py).
NOT_MODULES = {CATALOGUE}


def _merge(parts: list[Module]) -> list[Module]:
    """The files of one module as one module, in file-name order (the file with the tag first)."""
    merged: dict[str, Module] = {}
    for part in sorted(parts, key=lambda m: (m.tag == "", m.path.name)):
        head = merged.get(part.python)
        if head is None:
            if not part.tag:
                raise _module_error(part, f"module {part.python} has no file with its tag")
            merged[part.python] = part
            continue
        if part.tag or part.children or part.order != "described":
            raise _module_error(part, f"the tag, children and order of {part.python} are given by {head.path.name}")
        for x in [*part.enums, *part.types]:
            x.module = head
        head.enums += part.enums
        head.types += part.types
    for m in merged.values():
        if m.order == "name":  # code-point order, whichever file a type is described in
            m.enums.sort(key=lambda x: x.name)
            m.types.sort(key=lambda x: x.name)
    return list(merged.values())


def _module_error(m: Module, message: str) -> BindingError:
    if m.origin is None:
        return BindingError(message, shown(m.path))
    return m.origin.error("[module]", message)


def load(directory: Path) -> Bindings:
    directory = Path(directory)
    parts = [_load_module(p) for p in sorted(directory.glob("*.toml")) if p.name not in NOT_MODULES]
    modules = _merge(parts)
    b = Bindings(modules, catalogue=read_catalogue(directory / CATALOGUE))
    bind(b.catalogue, b)
    check(b)
    return b


def _error(x, message: str, *key, member: str = "") -> BindingError:
    """A fault of a type, enumeration or member, placed where it is written (when it was read from a file)."""
    owner = f"{x.name}.{member}" if member else x.name
    origin = getattr(x, "origin", None)
    if origin is None:
        return BindingError(message, shown(x.module.path), 0, owner)
    return origin.error(owner, message, *key)


def check(b: Bindings) -> None:
    """Everything the generator can check before it writes anything."""
    known = {m.python for m in b.modules}
    for m in b.modules:
        for child in m.children:
            if f"{m.python}.{child}" not in known:
                b.warnings.append(f"{m.path.name}: child module {child} is not described yet")
    tags, names = {}, {}
    for x in [*b.all_types(), *b.all_enums()]:
        key = (x.module.python, getattr(x, "outer", ""), x.name)
        if key in names:
            raise _error(x, "defined twice")
        names[key] = x
        if x.tag in tags and tags[x.tag] is not x:
            raise _error(x, f"tag {x.tag} is also {tags[x.tag].name}", "tag")
        tags[x.tag] = x
    for t in b.all_types():
        _check_type(b, t)


def _resolve(b: Bindings, t: Type, ref: TypeRef | None, where: str, origin=None, *key) -> None:
    if ref is None or ref.name in PRIMITIVES:
        return
    inner = TypeRef.parse(ref.name) if ref.generic else None
    if inner and (inner.generic or inner.name in PRIMITIVES):
        return _resolve(b, t, inner, where, origin, *key)
    if b.find(ref.name, t.module) is not None:
        return
    if not b.described(ref.name):
        # Types of modules that are not described yet are allowed, but named.
        b.warnings.append(f"{where}: type {ref.name!r} is not bound (yet)")
        return
    message = f"unknown type {ref.name!r}"
    if origin is None:
        raise _error(t, message)
    raise origin.error(where.split(": ", 1)[-1], message, *key)


INTEROP_MARKS = {"_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper", "_IListWrapper"}
FIXED_REFS = {"pe:idisposable", "pe:iterable"}
GENERIC_REFS = ("iterable", "ilist", "icol")


def _bound_type(b: Bindings, t: Type, name: str):
    x = b.find(name, t.module)
    return x if isinstance(x, Type) else None


def _check_hash(b: Bindings, t: Type, tag: str, kind: str, what: str, key: str, as_type: bool = False) -> None:
    """A generic element named by a type: its hash in the catalogue, with a host (or Python type) of kind."""
    e = b.catalogue.by_hash.get(tag)
    if e is None:
        raise _error(t, f"{what}: no element {tag} in the generic catalogue", key)
    if kind not in (e.types if as_type else e.hosts):
        raise _error(t, f"{what}: the generic catalogue has no {'type' if as_type else 'host'} {kind} of {tag}", key)


def _check_relations(b: Bindings, t: Type) -> None:
    """base, outer, validity references, interface marks and generic elements must name what a file describes."""
    if t.base:
        base = _bound_type(b, t, t.base)
        if base is None:
            raise _error(t, f"unknown base {t.base!r}", "base")
        if t.kind != "class" or base.kind != "class":
            raise _error(t, f"base {t.base!r}: only a class derives, from a class", "base")
        seen, x = {id(t)}, base
        while x is not None:
            if id(x) in seen:
                raise _error(t, f"base {t.base!r}: the base classes run in a circle", "base")
            seen.add(id(x))
            x = _bound_type(b, x, x.base) if x.base else None
    if t.outer:
        outer = b.find(t.outer, t.module)
        if not isinstance(outer, Type) or outer.module is not t.module:
            raise _error(t, f"unknown outer type {t.outer!r}", "outer")
    for r in t.refs:
        if r in FIXED_REFS:
            continue
        if r.startswith("gn:"):
            parts = r.split(":")
            if len(parts) != 3 or parts[1] not in GENERIC_REFS:
                raise _error(t, f"unknown validity reference {r!r}", "refs")
            _check_hash(b, t, parts[2], parts[1], f"validity reference {r!r}", "refs")
            continue
        if ":" in r or _bound_type(b, t, r) is None:
            raise _error(t, f"unknown validity reference {r!r}", "refs")
    for key, marks in (("additional", t.additional), ("implicit", t.implicit)):
        for name in marks:
            m = re.fullmatch(r"_(\w+?)Wrapper_([0-9A-F]{8})", name)
            if m:
                kind = b.catalogue.stems.get(m.group(1))
                if kind is None:
                    raise _error(t, f"unknown interface mark {name!r}", key)
                _check_hash(b, t, m.group(2), kind, f"interface mark {name!r}", key, as_type=True)
                continue
            if name in INTEROP_MARKS:
                continue
            x = _bound_type(b, t, name)
            if x is None or x.kind != "interface":
                raise _error(t, f"unknown interface mark {name!r}", key)
    if t.iterable and t.iterable != "interop":
        if not TAG.match(t.iterable):
            raise _error(t, f"iterable must be '', 'interop' or an element hash, not {t.iterable!r}", "iterable")
        _check_hash(b, t, t.iterable, "iterable", "iterable", "iterable")
    if t.collection:
        kind, _, tag = t.collection.partition(":")
        if kind not in GENERIC_REFS or not TAG.match(tag):
            raise _error(t, f"collection must read 'ilist:<TAG>', 'icol:<TAG>' or 'iterable:<TAG>', "
                            f"not {t.collection!r}", "collection")
        _check_hash(b, t, tag, kind, "collection", "collection")


def _check_type(b: Bindings, t: Type) -> None:
    where = f"{t.module.path.name}: {t.name}"
    if t.kind != "class" and t.constructors:
        raise _error(t, "only classes have constructors", "constructors")
    if t.kind != "class" and t.cast_from:
        raise _error(t, "only classes have conversion operators", "cast_from")
    _check_relations(b, t)
    if t.rows:
        check_rows(b, t)
    delegates = t.delegates
    dup = {d for d in delegates if delegates.count(d) > 1}
    if dup:
        raise _error(t, f"delegate names bound twice: {sorted(dup)}")
    if t.declared_delegates is not None and t.declared_delegates != len(delegates):
        # a catalogue's thousands
        listed = delegates if len(delegates) <= 40 else [*delegates[:20], "...", *delegates[-20:]]
        raise _error(t, f"declares {t.declared_delegates} delegates, the description gives "
                        f"{len(delegates)}: {listed}", "delegates")
    py_names = [m.name for m in t.methods] + [p.name for p in t.properties] + [p.name for p in t.statics]
    dup = {n for n in py_names if py_names.count(n) > 1}
    if dup:
        raise _error(t, f"Python names used twice: {sorted(dup)}")
    for m in t.methods:
        o = m.origin
        if m.lent:
            lent_method(b, t, m)
            continue
        if not m.overloads:
            raise _member_error(t, m, "no overloads", "overloads")
        for i in m.shared:
            if not isinstance(i, int) or not 0 <= i < len(m.overloads):
                raise _member_error(t, m, f"shared overload {i} does not exist", "shared")
        if (m.shared or m.inherit) and any(x.static for x in m.overloads):
            raise _member_error(t, m, "only instance groups share or inherit attempts",
                                "shared" if m.shared else "inherit")
        if m.inherit:
            inherited_method(b, t, m)
        _lint_name(b, f"{where}.{m.name}", m.name, m.net)
        for ov in m.overloads:
            for p in ov.params:
                _resolve(b, t, p.type, f"{where}.{m.name}({p.name})", o, "overloads")
            _resolve(b, t, ov.result, f"{where}.{m.name} result", o, "overloads")
    for p in t.properties:
        if p.lent:
            lent_property(b, t, p)
            continue
        _lint_name(b, f"{where}.{p.name}", p.name, p.net)
    for p in [*(x for x in t.properties if not x.lent), *t.statics]:
        _resolve(b, t, p.type, f"{where}.{p.name}", p.origin, "type")
    for ov in t.constructors:
        for p in ov.params:
            _resolve(b, t, p.type, f"{where}({p.name})", t.origin, "constructors")
    if t.indexer:
        for k in ("index", "item"):
            _resolve(b, t, TypeRef.parse(t.indexer[k]), f"{where}[]", t.origin, "indexer")


def _member_error(t: Type, m, message: str, *key) -> BindingError:
    if m.origin is None:
        return _error(t, message, member=m.name)
    return m.origin.error(f"{t.name}.{m.name}", message, *key)


def inherited_method(b: Bindings, t: Type, m: Method) -> tuple[Type, Method]:
    """The ancestor and method whose shared attempts m's group tries after its own overloads."""
    owner_name, _, method_name = m.inherit.rpartition(".")
    owner = b.find(owner_name, t.module)
    ancestor = b.find(t.base, t.module) if t.base else None
    while ancestor is not None and ancestor is not owner:
        ancestor = b.find(ancestor.base, ancestor.module) if ancestor.base else None
    if owner is None or ancestor is None:
        raise _member_error(t, m, f"inherits from {owner_name!r}, which is not a base class", "inherit")
    base_method = next((x for x in owner.methods if x.name == method_name), None)
    if base_method is None or not base_method.shared:
        raise _member_error(t, m, f"{m.inherit} shares no attempts", "inherit")
    return owner, base_method


def _lender(b: Bindings, t: Type, m: Method | Property) -> Type:
    """The interface that lends m to t: described, not t itself, and listed in t's 'additional'."""
    owner = b.find(m.lent, t.module)
    if not isinstance(owner, Type) or owner.kind != "interface":
        raise _member_error(t, m, f"is lent by {m.lent!r}, which is no described interface", "lent")
    if owner is t:
        raise _member_error(t, m, "an interface lends its own members to others, not to itself", "lent")
    if owner.name not in t.additional and owner.tp_name not in t.additional:
        raise _member_error(t, m, f"{owner.name} lends members only to a type that lists it in 'additional'", "lent")
    return owner


def lent_method(b: Bindings, t: Type, m: Method) -> tuple[Type, Method]:
    """The interface and member whose function a lent member's table entry names."""
    owner = _lender(b, t, m)
    member = next((x for x in owner.methods if x.name == m.name), None)
    if member is None or member.lent:
        raise _member_error(t, m, f"{owner.name} has no member {m.name!r} of its own", "lent")
    if any(o.static for o in member.overloads):
        raise _member_error(t, m, f"{owner.name}.{m.name} is not an instance method", "lent")
    return owner, member


def lent_property(b: Bindings, t: Type, p: Property) -> tuple[Type, Property]:
    """The interface and property whose accessor record a lent property's table entry names."""
    owner = _lender(b, t, p)
    prop = next((x for x in owner.properties if x.name == p.name), None)
    if prop is None or prop.lent:
        raise _member_error(t, p, f"{owner.name} has no property {p.name!r} of its own", "lent")
    return owner, prop


RENAMES = {"from": "from_address", "import": "import_from_stream", "or": "either"}


def _lint_name(b: Bindings, where: str, py: str, net: str) -> None:
    expected = snake_case(net)
    expected = RENAMES.get(expected, expected)
    if py != expected:
        b.warnings.append(f"{where}: Python name {py!r}, the naming rule gives {expected!r}")
