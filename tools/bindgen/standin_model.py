"""The generated part of the stand-in's library model: a C# class or interface for every described
type that the hand-written model (standin/dotnet/Orvane.Email, listed in its model.toml) does not
cover.

A generated class has its described base and interfaces, properties that keep what is set,
statics, and methods that answer a default: a new object of a concrete class result, an empty
collection, an empty MemoryStream for a stream, null for an interface (the model cannot know
which implementation the library would give) and the zero value otherwise. Every class and
interface is partial: a hand-written part may complete one, and the members it defines itself are
named in model.toml's [partial] table (read by standin_catalogue.py), so that the generated part leaves
them out.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from model import Type, TypeRef, Unavailable, write_if_changed

PRIMITIVE_CS = {
    "str": "string", "path": "string", "bytes": "byte[]", "bool": "bool", "char": "char", "int8": "sbyte",
    "uint8": "byte", "int16": "short", "uint16": "ushort", "int32": "int", "uint32": "uint", "int64": "long",
    "uint64": "ulong", "float32": "float", "float64": "double", "guid": "global::System.Guid",
    "decimal": "decimal", "datetime": "global::System.DateTime", "timespan": "global::System.TimeSpan",
    "object": "object", "stream": "global::System.IO.Stream", "version": "global::System.Version",
    "datetimeoffset": "global::System.DateTimeOffset", "iterable": "global::System.Collections.IEnumerable",
    "enum": "global::System.Enum",
}
GENERIC_CS = {"iterable": "global::System.Collections.Generic.IEnumerable",
              "icol": "global::System.Collections.Generic.ICollection",
              "ilist": "global::System.Collections.Generic.IList", "list": "global::System.Collections.Generic.List",
              "rocol": "global::System.Collections.ObjectModel.ReadOnlyCollection"}
LIST_CS = "global::System.Collections.Generic.List"
# Members that every object has: a described one is the inherited one.
OBJECT_METHODS = {("ToString", ()), ("GetHashCode", ()), ("Equals", ("object",)), ("GetType", ())}
# Members of System.Exception that a described member of the same name hides.
EXCEPTION_MEMBERS = {"Message", "Data", "Source", "HelpLink", "StackTrace", "InnerException", "HResult",
                     "TargetSite", "GetBaseException", "GetObjectData"}
EXCEPTION_CS = "global::System.Exception"


def cs_name(x) -> str:
    return "global::" + x.dotnet.replace("+", ".")


def same_signature(a: tuple, b: tuple) -> bool:
    """Whether one member hides the other: a property by its name, a method by name and parameters."""
    if a[1] != b[1]:
        return False
    return a[0] != b[0] or a[0] == "P" or a[3] == b[3]


def names(t) -> tuple[str, str]:
    """What model.toml may call a type: its .NET full name, or its simple name, which covers every
    described type of that name (two modules may both have a FolderInfo)."""
    return t.dotnet, t.name


def _prop_key(name: str) -> str:
    """A parameter names its property in snake_case: display_name sets DisplayName."""
    return name.replace("_", "").lower()


def entry(table, t):
    """The entry of model.toml's table (a set or dict) that names t, the full name first; or None."""
    return next((n for n in names(t) if n in table), None)


@dataclass
class Member:
    key: tuple          # ("P", net, static) or ("M", net, static, parameter types)
    cs_type: str        # property type or method result
    text: str           # the C# declaration in a class
    interface_text: str  # the declaration in an interface


@dataclass
class ModelWriter:
    b: object
    handwritten: set[str]
    partials: dict[str, set[str]] = field(default_factory=dict)
    skipped: set[tuple[str, str]] = field(default_factory=set)  # (.NET type, net) the model cannot hold
    _members: dict = field(default_factory=dict)

    # ---- types -----------------------------------------------------------------------------------

    def generated(self, t: Type) -> bool:
        return entry(self.handwritten, t) is None

    def partial(self, t: Type) -> set[str]:
        """The members that t's hand-written part defines itself."""
        key = entry(self.partials, t)
        return self.partials[key] if key else set()

    def cs(self, ref: TypeRef, near: Type) -> str:
        """The model's C# type of a described parameter or result type; Unavailable when unbound."""
        if ref.modifier == "nullable" and not ref.generic:
            return self.cs(TypeRef(ref.name), near) + "?"
        if ref.modifier:
            raise Unavailable(f"'{ref.modifier}' types are not modelled")
        if ref.generic:
            item = self.cs(TypeRef(ref.name), near)
            return f"{item}[]" if ref.generic == "array" else f"{GENERIC_CS[ref.generic]}<{item}>"
        if ref.name in PRIMITIVE_CS:
            return PRIMITIVE_CS[ref.name]
        x = self.b.find(ref.name, near.module)
        if x is None:
            raise Unavailable(f"type '{ref.name}' is not bound yet")
        return cs_name(x)

    def fresh(self, ref: TypeRef | None, near: Type) -> str | None:
        """A new default value of a result type, where one is more than the zero value."""
        if ref is None or ref.modifier:
            return None
        if ref.generic:
            item = self.cs(TypeRef(ref.name), near)
            if ref.generic == "array":
                return f"global::System.Array.Empty<{item}>()"
            if ref.generic == "rocol":
                return f"new {GENERIC_CS['rocol']}<{item}>(new {LIST_CS}<{item}>())"
            return f"new {LIST_CS}<{item}>()"
        if ref.name == "stream":
            return "new global::System.IO.MemoryStream()"
        x = self.b.find(ref.name, near.module)
        if isinstance(x, Type) and x.kind == "class":
            return f"global::Orvane.Email.ModelDefaults.New<{cs_name(x)}>()"
        return None

    def base_of(self, t: Type):
        return self.b.find(t.base, t.module) if t.base else None

    def ancestors(self, t: Type) -> list[Type]:
        out, x = [], self.base_of(t)
        while x is not None and x not in out:
            out.append(x)
            x = self.base_of(x)
        return out

    def interfaces(self, t: Type) -> list[Type]:
        """The bound interfaces that t names, with theirs, in order."""
        out: list[Type] = []

        def visit(x: Type):
            for name in x.implicit:
                i = self.b.find(name, x.module)
                if isinstance(i, Type) and i.kind == "interface" and i not in out:
                    out.append(i)
                    visit(i)
        visit(t)
        return out

    # ---- members ---------------------------------------------------------------------------------

    def members(self, t: Type) -> list[Member]:
        """The described members of t that the model can hold, in description order."""
        if t.dotnet not in self._members:
            self._members[t.dotnet] = self._collect(t)
        return self._members[t.dotnet]

    def _collect(self, t: Type) -> list[Member]:
        out: list[Member] = []
        skip = self.partial(t)
        static_type = t.kind == "static"
        for props, static in ((t.properties, static_type), (t.statics, True)):
            for p in props:
                if p.lent or p.net in skip:  # a lent property is the lender's, which the interface inherits
                    continue
                try:
                    typ = self.cs(p.type, t)
                except Unavailable:
                    self.skipped.add((t.dotnet, p.net))
                    continue
                mod = "static " if static else ""
                fresh = self.fresh(p.type, t) if not p.writable else None
                body = f"{{ get => field ??= {fresh}; set; }}" if fresh else "{ get; set; }"
                text = f"public {mod}{typ} {p.net} {body}"
                out.append(Member(("P", p.net, static), typ, text,
                                  text if static else f"{typ} {p.net} {{ get;{' set;' if p.writable else ''} }}"))
        for m in t.methods:
            if m.net in skip or m.net == t.name.rsplit("+", 1)[-1]:
                if m.net not in skip:
                    self.skipped.add((t.dotnet, m.net))
                continue
            for o in m.overloads:
                try:
                    params = [(self.cs(p.type, t), p.name) for p in o.params]
                    result = self.cs(o.result, t) if o.result else "void"
                    fresh = self.fresh(o.result, t)
                except Unavailable:
                    continue  # the glue answers with the reason
                types = tuple(c for c, _ in params)
                if not o.static and (m.net, types) in OBJECT_METHODS:
                    continue
                static = o.static or static_type
                decl = ", ".join(f"{c} @{n}" for c, n in params)
                body = "{ }" if result == "void" else f"=> {fresh or 'default'};"
                mod = "static " if static else ""
                text = f"public {mod}{result} {m.net}({decl}) {body}"
                out.append(Member(("M", m.net, static, types), result, text,
                                  text if static else f"{result} {m.net}({decl});"))
        seen, unique = set(), []
        for x in out:  # overloads that the model cannot tell apart are one member
            if x.key not in seen:
                seen.add(x.key)
                unique.append(x)
        return unique

    def handwritten_properties(self, types) -> dict[tuple, str]:
        """The properties that the types' hand-written parts define, by key, with their described C# types: a
        derived type's description of one is served by them."""
        found: dict[tuple, str] = {}
        for t in types:
            for p in t.properties:
                if p.net in self.partial(t) and not p.lent:
                    try:
                        found.setdefault(("P", p.net, False), self.cs(p.type, t))
                    except Unavailable:
                        pass
        return found

    def described(self, types) -> dict[tuple, Member]:
        found: dict[tuple, Member] = {}
        for x in types:
            for m in self.members(x):
                found.setdefault(m.key, m)
        return found

    # ---- declarations ----------------------------------------------------------------------------

    def declaration(self, t: Type) -> list[str]:
        name = t.dotnet.rsplit(".", 1)[-1].split("+")[-1]
        own = self.members(t)
        if t.kind == "interface":
            parents = [cs_name(i) for i in self.interfaces_named(t)]
            head = f"public partial interface {name}" + (" : " + ", ".join(parents) if parents else "")
            return [head, "{", *(f"    {m.interface_text}" for m in own), "}"]
        if t.kind == "static":
            return [f"public static partial class {name}", "{", *(f"    {m.text}" for m in own), "}"]
        ancestors = self.ancestors(t)
        base = ancestors[0] if ancestors else None
        # What an ancestor has: its described members and those of the interfaces it names.
        inherited = self.described([*ancestors, *(i for a in ancestors for i in self.interfaces(a))])
        exception = base is None and t.name.endswith("Exception") or any(
            a.name.endswith("Exception") and not a.base for a in ancestors[-1:])
        bases = [cs_name(base)] if base else []
        if not base and exception:
            bases.append(EXCEPTION_CS)
        elif not base and t.indexer and t.indexer.get("item"):
            item = self.cs(TypeRef(t.indexer['item']), t)
            if t.indexer.get("keyed"):  # items by key: the index type is the key's
                key = PRIMITIVE_CS[t.indexer.get("index", "int32")]
                bases.append(f"global::System.Collections.Generic.Dictionary<{key}, {item}>")
            else:
                bases.append(f"{LIST_CS}<{item}>")
        # Interfaces that an ancestor brings are not named again; the others bring their members.
        had = {i.name for a in ancestors for i in self.interfaces(a)}
        named = [i for i in self.interfaces_named(t) if i.name not in had]
        bases += [cs_name(i) for i in named]
        body: list[str] = []
        keys = {m.key for m in own}
        written = self.handwritten_properties(ancestors)
        for m in own:
            if m.key in inherited and inherited[m.key].cs_type == m.cs_type or written.get(m.key) == m.cs_type:
                continue  # the ancestor's member serves
            hides = m.key[1] in EXCEPTION_MEMBERS and exception or any(same_signature(k, m.key) for k in inherited)
            body.append(m.text.replace("public ", "public new ", 1) if hides else m.text)
        # An interface's member that the hand-written part defines is its own, not another one.
        handwritten = self.partial(t)
        for key, m in self.described([i for i in self.interfaces(t) if i.name not in had]).items():
            if not key[2] and key not in keys and key not in inherited and key[1] not in handwritten:
                keys.add(key)
                body.append(m.text)
        disposable = t.disposable and not any(a.disposable for a in ancestors)
        if disposable:
            bases.append("global::System.IDisposable")
            if ("M", "Dispose", False, ()) not in keys and "Dispose" not in handwritten:
                body.append("public void Dispose() { }")
        body += self.constructors(t, name, own, exception and not base)
        head = f"public partial class {name}" + (" : " + ", ".join(bases) if bases else "")
        return [head, "{", *(f"    {x}" for x in body), "}"]

    def interfaces_named(self, t: Type) -> list[Type]:
        out = []
        for n in t.implicit:
            i = self.b.find(n, t.module)
            if isinstance(i, Type) and i.kind == "interface" and i is not t:
                out.append(i)
        return out

    def constructors(self, t: Type, name: str, own: list[Member], exception: bool) -> list[str]:
        """One per distinct signature; a parameter sets the property of its name. A parameterless one
        always exists (internal when not described), for default results and derived classes."""
        if "constructors" in self.partial(t):
            return []
        props = {m.key[1].lower(): m for m in own if m.key[0] == "P"}
        out, seen = [], set()
        for o in t.constructors:
            try:
                params = [(self.cs(p.type, t), p.name) for p in o.params]
            except Unavailable:
                continue
            types = tuple(c for c, _ in params)
            if types in seen:
                continue
            seen.add(types)
            decl = ", ".join(f"{c} @{n}" for c, n in params)
            chain = ""
            if exception and params and params[0] == ("string", "message"):
                chain = " : base(@message)"
            sets = [f"{props[_prop_key(n)].key[1]} = @{n};" for c, n in params
                    if _prop_key(n) in props and props[_prop_key(n)].cs_type == c]
            out.append(f"public {name}({decl}){chain} {{ {' '.join(sets)}{' ' if sets else ''}}}")
        if () not in seen:
            out.append(f"internal {name}() {{ }}")
        return out

    # ---- the file --------------------------------------------------------------------------------

    def text(self) -> str:
        out = ["// Generated from the binding description; do not edit.", ""]
        for t in self.b.all_types():
            if not self.generated(t):
                continue
            namespace = t.dotnet.split("+")[0].rsplit(".", 1)[0]
            lines = self.declaration(t)
            if t.outer:  # a nested type sits in a partial declaration of its outer type
                outer = self.b.find(t.outer, t.module)
                static = "static " if outer is not None and outer.kind == "static" else ""
                kind = "interface" if outer is not None and outer.kind == "interface" else "class"
                outer_name = t.dotnet.split("+")[0].rsplit(".", 1)[-1]
                lines = [f"public {static}partial {kind} {outer_name}", "{", *(f"    {x}" for x in lines), "}"]
            out += [f"namespace {namespace}", "{", *(f"    {x}" for x in lines), "}", ""]
        return "\n".join(out)


def write(b, handwritten: set[str], partials: dict[str, set[str]], path: Path) -> ModelWriter:
    w = ModelWriter(b, handwritten, partials)
    write_if_changed(path, w.text())
    return w
