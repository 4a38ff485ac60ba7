"""The binding description as a checked model: modules, enumerations, types, members, delegates."""
from __future__ import annotations

import re
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

PRIMITIVES = {
    "str", "path", "bool", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
    "float32", "float64", "char", "bytes", "guid", "version", "decimal", "datetime", "datetimeoffset",
    "timespan", "object", "stream", "iterable",
}
GENERIC_KINDS = {"IEnumerable": "iterable", "ICollection": "icol", "IList": "ilist", "List": "list",
                 "ReadOnlyCollection": "rocol"}
KINDS = {"class", "interface", "static"}
TAG = re.compile(r"^[0-9A-F]{8}$")
BUILTINS = {
    "class": ["btp_TypeOf", "btp_CastTo", "btp_CastFrom", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"],
    "interface": ["btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"],
    "static": ["btp_TypeOf"],
}
ENUM_WIDTHS = {"uint8": (0, 2**8 - 1), "int32": (-2**31, 2**31 - 1), "int64": (-2**63, 2**63 - 1)}
ENUM_DELEGATES = ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_AsUniEnum", "btp_CastAs",
                  "btp_IsAssignable", "btp_GetType"]


class BindingError(Exception):
    pass


class Unavailable(Exception):
    """A type that this build cannot pass yet; the member raises NotImplementedError."""


def snake_case(name: str) -> str:
    """The Python form of a .NET name: XMailer -> x_mailer, ClientIPAddress -> client_ip_address."""
    words = re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])|(?<=[a-z])(?=[0-9]+[A-Z])", "_", name)
    return words.lower()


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

    @property
    def is_mixed(self) -> bool:
        return len({o.static for o in self.overloads}) == 2


@dataclass
class Property:
    name: str
    net: str
    type: TypeRef
    writable: bool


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
    source: Path | None = None    # the file that describes it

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
    source: Path | None = None    # the file that describes it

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
            names += [f"get_{p.net}"] + ([f"set_{p.net}"] if p.writable else [])
        for p in self.statics:
            names += [f"getsa_{p.net}"] + ([f"setsa_{p.net}"] if p.writable else [])
        if self.indexer:
            names += ["btp_SqGetItem"] + (["btp_SqSetItem"] if self.indexer.get("writable") else [])
        names += [b for b in BUILTINS[self.kind] if b != "btp_CastFrom" or self.cast_from]
        return names


@dataclass
class Module:
    python: str
    tag: str
    children: list[str]
    path: Path
    enums: list[Enum] = field(default_factory=list)
    types: list[Type] = field(default_factory=list)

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


def _check_tag(where: str, key: str, value: str) -> str:
    if not isinstance(value, str) or not TAG.match(value):
        raise BindingError(f"{where}: {key} {value!r} is not an 8-digit upper-case hex tag")
    return value


def _load_module(path: Path) -> Module:
    with open(path, "rb") as f:
        data = tomllib.load(f)
    head = data.get("module") or {}
    where = path.name
    try:
        # A module may be described over several files; only one of them gives its tag and children.
        tag = _check_tag(where, "tag", head["tag"]) if "tag" in head else ""
        module = Module(head["python"], tag, list(head.get("children", [])), path)
    except KeyError as e:
        raise BindingError(f"{where}: [module] needs {e.args[0]!r}") from None
    for e in data.get("enum", []):
        w = f"{where}: enum {e.get('name')!r}"
        if e.get("base") not in ("IntEnum", "IntFlag"):
            raise BindingError(f"{w}: base must be IntEnum or IntFlag")
        members = [(str(n), int(v)) for n, v in e.get("members", [])]
        if not members:
            raise BindingError(f"{w}: no members")
        width = e.get("width", "int32")
        if width not in ENUM_WIDTHS:
            raise BindingError(f"{w}: width must be one of {sorted(ENUM_WIDTHS)}")
        low, high = ENUM_WIDTHS[width]
        for n, v in members:
            if not low <= v <= high:
                raise BindingError(f"{w}: member {n} = {v} does not fit {width}")
        module.enums.append(Enum(module, e["name"], e["dotnet"], _check_tag(w, "tag", e["tag"]),
                                 _check_tag(w, "itag", e["itag"]), e["base"], members, width, path))
    for t in data.get("type", []):
        w = f"{where}: type {t.get('name')!r}"
        if t.get("kind") not in KINDS:
            raise BindingError(f"{w}: kind must be one of {sorted(KINDS)}")
        try:
            typ = Type(
                module, t["name"], t["dotnet"], _check_tag(w, "tag", t["tag"]), _check_tag(w, "itag", t["itag"]),
                t["kind"], t.get("outer", ""), t.get("base", ""),
                [Overload.parse(s) for s in t.get("constructors", [])], bool(t.get("cast_from", False)),
                bool(t.get("disposable", False)), t.get("iterable", ""), t.get("collection", ""),
                list(t.get("additional", [])), list(t.get("implicit", [])), list(t.get("refs", [])),
                t.get("indexer"), t.get("delegates"),
                [Method(m["name"], m["net"], [Overload.parse(s) for s in m["overloads"]],
                        list(m.get("shared", [])), m.get("inherit", "")) for m in t.get("method", [])],
                [Property(p["name"], p["net"], TypeRef.parse(p["type"]), p.get("access", "r") == "rw")
                 for p in t.get("property", [])],
                [Property(p["name"], p["net"], TypeRef.parse(p["type"]), p.get("access", "r") == "rw")
                 for p in t.get("static", [])],
            )
        except KeyError as e:
            raise BindingError(f"{w}: needs {e.args[0]!r}") from None
        except BindingError as e:
            raise BindingError(f"{w}: {e}") from None
        typ.source = path
        module.types.append(typ)
    return module


@dataclass
class Bindings:
    modules: list[Module]
    warnings: list[str] = field(default_factory=list)

    def all_types(self):
        for m in self.modules:
            yield from m.types

    def all_enums(self):
        for m in self.modules:
            yield from m.enums

    def find(self, name: str, near: Module):
        """A bound type or enumeration by name, in near's module first, or fully qualified."""
        qualified = name if "." in name else f"{near.python}.{name}"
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


# Files of the directory that describe no module (the generic catalogue has its own generator).
NOT_MODULES = {"generic.toml"}


def _merge(parts: list[Module]) -> list[Module]:
    """The files of one module as one module, in file-name order (the file with the tag first)."""
    merged: dict[str, Module] = {}
    for part in sorted(parts, key=lambda m: (m.tag == "", m.path.name)):
        head = merged.get(part.python)
        if head is None:
            if not part.tag:
                raise BindingError(f"{part.path.name}: module {part.python} has no file with its tag")
            merged[part.python] = part
            continue
        if part.tag or part.children:
            raise BindingError(f"{part.path.name}: the tag and children of {part.python} are given by {head.path.name}")
        for x in [*part.enums, *part.types]:
            x.module = head
        head.enums += part.enums
        head.types += part.types
    return list(merged.values())


def load(directory: Path) -> Bindings:
    parts = [_load_module(p) for p in sorted(Path(directory).glob("*.toml")) if p.name not in NOT_MODULES]
    modules = _merge(parts)
    b = Bindings(modules)
    check(b)
    return b


def check(b: Bindings) -> None:
    """Everything the generator can check before it writes anything."""
    known = {m.python for m in b.modules}
    for m in b.modules:
        for child in m.children:
            if f"{m.python}.{child}" not in known:
                b.warnings.append(f"{m.path.name}: child module {child} is not described yet")
    tags, names = {}, {}
    for x in [*b.all_types(), *b.all_enums()]:
        where = f"{x.module.path.name}: {x.name}"
        key = (x.module.python, getattr(x, "outer", ""), x.name)
        if key in names:
            raise BindingError(f"{where}: defined twice")
        names[key] = x
        if x.tag in tags and tags[x.tag] is not x:
            raise BindingError(f"{where}: tag {x.tag} is also {tags[x.tag].name}")
        tags[x.tag] = x
    for t in b.all_types():
        _check_type(b, t)


def _resolve(b: Bindings, t: Type, ref: TypeRef | None, where: str) -> None:
    if ref is None or ref.name in PRIMITIVES:
        return
    if ref.generic and ref.name in PRIMITIVES:
        return
    inner = TypeRef.parse(ref.name) if ref.generic else None
    if inner and (inner.generic or inner.name in PRIMITIVES):
        return _resolve(b, t, inner, where)
    if b.find(ref.name, t.module) is None:
        # Types of modules that are not described yet are allowed, but named.
        b.warnings.append(f"{where}: type {ref.name!r} is not bound (yet)")


def _check_type(b: Bindings, t: Type) -> None:
    where = f"{t.module.path.name}: {t.name}"
    if t.kind != "class" and t.constructors:
        raise BindingError(f"{where}: only classes have constructors")
    if t.kind != "class" and t.cast_from:
        raise BindingError(f"{where}: only classes have conversion operators")
    delegates = t.delegates
    dup = {d for d in delegates if delegates.count(d) > 1}
    if dup:
        raise BindingError(f"{where}: delegate names bound twice: {sorted(dup)}")
    if t.declared_delegates is not None and t.declared_delegates != len(delegates):
        raise BindingError(f"{where}: declares {t.declared_delegates} delegates, the description gives "
                           f"{len(delegates)}: {delegates}")
    py_names = [m.name for m in t.methods] + [p.name for p in t.properties] + [p.name for p in t.statics]
    dup = {n for n in py_names if py_names.count(n) > 1}
    if dup:
        raise BindingError(f"{where}: Python names used twice: {sorted(dup)}")
    for m in t.methods:
        if not m.overloads:
            raise BindingError(f"{where}.{m.name}: no overloads")
        for i in m.shared:
            if not 0 <= i < len(m.overloads):
                raise BindingError(f"{where}.{m.name}: shared overload {i} does not exist")
        if (m.shared or m.inherit) and any(o.static for o in m.overloads):
            raise BindingError(f"{where}.{m.name}: only instance groups share or inherit attempts")
        if m.inherit:
            inherited_method(b, t, m)
        _lint_name(b, f"{where}.{m.name}", m.name, m.net)
        for o in m.overloads:
            for p in o.params:
                _resolve(b, t, p.type, f"{where}.{m.name}({p.name})")
            _resolve(b, t, o.result, f"{where}.{m.name} result")
    for p in t.properties:
        _lint_name(b, f"{where}.{p.name}", p.name, p.net)
        _resolve(b, t, p.type, f"{where}.{p.name}")
    for o in t.constructors:
        for p in o.params:
            _resolve(b, t, p.type, f"{where}({p.name})")


def inherited_method(b: Bindings, t: Type, m: Method) -> tuple[Type, Method]:
    """The ancestor and method whose shared attempts m's group tries after its own overloads."""
    where = f"{t.module.path.name}: {t.name}.{m.name}"
    owner_name, _, method_name = m.inherit.rpartition(".")
    owner = b.find(owner_name, t.module)
    ancestor = b.find(t.base, t.module) if t.base else None
    while ancestor is not None and ancestor is not owner:
        ancestor = b.find(ancestor.base, ancestor.module) if ancestor.base else None
    if owner is None or ancestor is None:
        raise BindingError(f"{where}: inherits from {owner_name!r}, which is not a base class")
    base_method = next((x for x in owner.methods if x.name == method_name), None)
    if base_method is None or not base_method.shared:
        raise BindingError(f"{where}: {m.inherit} shares no attempts")
    return owner, base_method


RENAMES = {"from": "from_address", "import": "import_from_stream", "or": "either"}


def _lint_name(b: Bindings, where: str, py: str, net: str) -> None:
    expected = snake_case(net)
    expected = RENAMES.get(expected, expected)
    if py != expected:
        b.warnings.append(f"{where}: Python name {py!r}, the naming rule gives {expected!r}")
