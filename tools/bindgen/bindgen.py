"""The C++ emitters: the tables of every bound type, enumeration and module (src/engine/tables.h
is their contract), one emitter per concern. tools/bindgen/generate.py runs them.

Generated C++ is data plus one-line entry points with the names other code links to; the one
implementation behind them is src/engine. A member whose types cannot be bound yet (a module not
described, a collection kind not built) still binds its delegates in order, and raises
NotImplementedError naming what is missing when it is used.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from model import BindingError, Bindings, Enum, Overload, Type, TypeRef, Unavailable, inherited_method, lent_method, lent_property  # noqa: E402,E501
from rows import array, cbool, row  # noqa: E402

# Native forms: letter -> (C type, NativeValue field, C# type).
NATIVE = {
    "v": ("void", None, "void"), "p": ("void*", "p", "IntPtr"), "b": ("uint8_t", "u8", "byte"),
    "c": ("int8_t", "i8", "sbyte"), "h": ("int16_t", "i16", "short"), "H": ("uint16_t", "u16", "ushort"),
    "i": ("int32_t", "i32", "int"), "I": ("uint32_t", "u32", "uint"), "q": ("int64_t", "i64", "long"),
    "Q": ("uint64_t", "u64", "ulong"), "f": ("float", "f32", "float"), "d": ("double", "f64", "double"),
}

# The result kinds of the engine's direct entries (direct_get, call_single): the delegate's own
# result, no out room.
DIRECT_RESULTS = {"Void", "Bool", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float32",
                  "Float64", "Char", "Object", "TimeSpan", "Class", "Enum", "Collection"}

# The parameter kinds with a fast form in the engine's kind table: the direct entries take only these
# (they assert so at compile time), so a method or setter with any other gets the general one.
FAST_PARAMS = {"String", "Bool", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float32",
               "Float64", "DateTime", "TimeSpan", "Class", "Enum"}

# The native letter of an enumeration's values, by width.
ENUM_LETTER = {"uint8": "b", "int32": "i", "int64": "q"}

# Parameter kinds by primitive type: (Arg kind, native letter).
PARAM = {
    "str": ("String", "p"), "path": ("Path", "p"), "bytes": ("Bytes", "p"), "bool": ("Bool", "b"),
    "int8": ("Int8", "c"), "uint8": ("UInt8", "b"), "int16": ("Int16", "h"), "uint16": ("UInt16", "H"),
    "int32": ("Int32", "i"), "uint32": ("UInt32", "I"), "int64": ("Int64", "q"), "uint64": ("UInt64", "Q"),
    "float32": ("Float32", "f"), "float64": ("Float64", "d"), "char": ("Char", "H"), "guid": ("Guid", "p"),
    "version": ("Version", "p"), "decimal": ("Decimal", "p"), "datetime": ("DateTime", "q"),
    "datetimeoffset": ("DateTimeOffset", "p"), "timespan": ("TimeSpan", "q"), "object": ("Object", "p"),
}
# Result kinds by primitive type: (Ret kind, native letter, written through an out pointer).
RESULT = {
    "str": ("Object", "p", False), "bytes": ("Object", "p", False), "object": ("Object", "p", False),
    "bool": ("Bool", "b", False), "int8": ("Int8", "c", False), "uint8": ("UInt8", "b", False),
    "int16": ("Int16", "h", False), "uint16": ("UInt16", "H", False), "int32": ("Int32", "i", False),
    "uint32": ("UInt32", "I", False), "int64": ("Int64", "q", False), "uint64": ("UInt64", "Q", False),
    "float32": ("Float32", "f", False), "float64": ("Float64", "d", False), "char": ("Char", "H", False),
    "timespan": ("TimeSpan", "q", False), "datetime": ("DateTime", "v", True),
    "datetimeoffset": ("DateTimeOffset", "v", True), "guid": ("Guid", "v", True),
    "decimal": ("Decimal", "v", True), "version": ("Version", "v", True),
}

# The kinds that a nullable value may have: values, never references.
NULLABLE_PARAM = {"Bool", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float32",
                  "Float64", "Char", "Guid", "Decimal", "DateTime", "DateTimeOffset", "TimeSpan", "Enum"}
NULLABLE_RESULT = NULLABLE_PARAM


def nullable(ref) -> bool:
    """A nullable value: a 32-bit has-value flag crosses beside it."""
    return ref is not None and ref.modifier == "nullable" and not ref.generic


def cid(*parts: str) -> str:
    return "_".join(p for p in parts if p)


def cstr(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def delegate_names(name: str, delegates) -> str:
    """A host's delegate names as one list, each ended by a NUL (HostClassSpec), one a line."""
    head = f"static const char {name}[] ORVANE_DELEGATE_NAMES ="
    if not delegates:
        return f'{head} "";'
    return "\n".join([head, *(f'    "{d}\\0"' for d in delegates)]) + ";"


def u16(s: str) -> str:
    return "u" + cstr(s)


BUILTIN_ELEMENTS = {"str": "System.String", "bytes": "System.Byte[]", "int32": "System.Int32",
                    "int64": "System.Int64", "datetime": "System.DateTime", "object": "System.Object",
                    "guid": "System.Guid", "stream": "System.IO.Stream"}


# Generic result kinds: (the catalogue's kind with a Python type, the wrapper type's stem).
GENERIC_TYPES = {"iterable": ("iterable", "Iterable"), "ilist": ("ilist", "IList"), "icol": ("icol", "ICol"),
                 "rocol": ("rocol", "ReadOnlyCol"), "list": ("list", "List"), "array": ("array", "Array")}


class Gen:
    def __init__(self, b: Bindings, catalogue=None):
        self.b = b
        self.catalogue = {e.dotnet: e for e in catalogue.elements} if catalogue else {}
        self.shims: dict[str, str] = {}
        self.kinds: set[str] = set()  # the parameter and value kinds bound
        self.populate: dict[str, str] = {}
        self.pending_defs: list[str] = []  # records that the next table refers to (by-reference parameters)
        self.byref_count = 0
        self._declared: dict[str, Path] | None = None

    def declared(self) -> dict[str, Path]:
        """Every name a file's header declares, with its bindings file."""
        if self._declared is None:
            paths = {x.source for m in self.b.modules for x in (*m.types, *m.enums)} | {m.path for m in self.b.modules}
            self._declared = {n: p for p in paths for n, _ in declarations(self.b, p)}
        return self._declared

    # ---- type resolution ---------------------------------------------------------------------

    def bound(self, ref: TypeRef, near: Type):
        x = self.b.find(ref.name, near.module)
        if x is None:
            raise Unavailable(f"type '{ref.name}' is not bound yet")
        return x

    def element(self, ref: TypeRef, near: Type):
        """The generic catalogue's element of a collection's item type, or None."""
        dotnet = BUILTIN_ELEMENTS.get(ref.name)
        if dotnet is None:
            x = self.b.find(ref.name, near.module)
            dotnet = x.dotnet if x is not None else None
        return self.catalogue.get(dotnet)

    def param(self, ref: TypeRef, near: Type) -> tuple[str, str, str]:
        """(Arg kind, target expression, native letters) of a parameter; a nullable one passes its
        has-value flag ("i") before the value."""
        found = self.param_of(ref, near)
        self.kinds.add(found[0])
        return found

    def param_of(self, ref: TypeRef, near: Type) -> tuple[str, str, str]:
        if nullable(ref):
            kind, target, letter = self.param_of(TypeRef(ref.name), near)
            if kind not in NULLABLE_PARAM:
                raise Unavailable(f"parameters of the form '{ref}' are not bound (not a value type)")
            return kind, target, "i" + letter
        if ref.generic in ("iterable", "ilist", "list", "array") and not ref.modifier:
            e = self.element(ref, near)
            if e is not None and ref.generic in e.converters and e.available:
                return ("Converter", f"reinterpret_cast<const void*>(&wrpPygn_conv_py_to_clr_{ref.generic}_{e.hash})",
                        "p")
        if ref.modifier in ("ref", "out") and not ref.generic:
            return self.byref(ref, near)
        if ref.modifier or ref.generic:
            raise Unavailable(f"parameters of the form '{ref}' are not bound yet")
        if ref.name in PARAM:
            kind, letter = PARAM[ref.name]
            return kind, "nullptr", letter
        if ref.name == "stream":
            return "Converter", "reinterpret_cast<const void*>(&wrpPye_conv_py_to_clr_stream)", "p"
        if ref.name == "iterable":  # a .NET enumerable or any Python iterable, read through the callbacks
            return "Converter", "reinterpret_cast<const void*>(&wrpPye_conv_py_to_clr_iterable)", "p"
        if ref.name == "enum":  # a value of any enumeration: its boxed handle
            return "AnyEnum", "nullptr", "p"
        x = self.bound(ref, near)
        if isinstance(x, Enum):
            return "Enum", f"&{spec_name(x)}", ENUM_LETTER[x.width]
        return ("Interface" if x.kind == "interface" else "Class"), f"&{spec_name(x)}", "p"

    BYREF_IN = {"String", "Bool", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
                "DateTime", "Class"}
    BYREF_OUT = {"Object", "Bool", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
                 "DateTime", "Class"}

    def byref(self, ref: TypeRef, near: Type) -> tuple[str, str, str]:
        """A by-reference parameter: a list whose first item is the input and takes the out value;
        it crosses as the input value and the address of the out room."""
        element = TypeRef(ref.name)
        kind, target, letter = self.param(element, near)
        rkind, rtarget, _, _ = self.result(element, near)
        if kind not in self.BYREF_IN or rkind not in self.BYREF_OUT:
            raise Unavailable(f"parameters of the form '{ref}' are not bound yet")
        name = f"byref_{self.byref_count}"
        self.byref_count += 1
        pinned = kind == "Class"  # a class value crosses with a pin slot after its out room
        self.pending_defs.append(f"static const ByRefSpec {name} = "
                                 f"{{{{Arg::{kind}, {target}}}, Ret::{rkind}, {rtarget}"
                                 f"{', true' if pinned else ''}}};")
        return "ByRef", f"&{name}", letter + ("pp" if pinned else "p")

    def result(self, ref: TypeRef | None, near: Type) -> tuple[str, str, str, bool]:
        """(Ret kind, target expression, native letter, out pointer); a nullable result is its
        value's, with the has-value out flag (see nullable) passed before any out pointer."""
        if ref is None:
            return "Void", "nullptr", "v", False
        if nullable(ref):
            r = self.result(TypeRef(ref.name), near)
            if r[0] not in NULLABLE_RESULT:
                raise Unavailable(f"results of the form '{ref}' are not bound (not a value type)")
            return r
        if ref.generic and not ref.modifier:
            e = self.element(ref, near)
            kind = GENERIC_TYPES.get(ref.generic)
            if e is not None and e.available and kind and kind[0] in e.types:
                target = f"&wrpPygn_tyds_{e.hash}_{kind[1]}Wrapper"
                # Interfaces come with their run-time type, arrays are concrete, a List may be derived.
                return {"iterable": ("GenericInterface", target, "v", True),
                        "ilist": ("GenericInterface", target, "v", True),
                        "icol": ("GenericInterface", target, "v", True), "rocol": ("BaseTyped", target, "v", True),
                        "list": ("BaseTyped", target, "v", True),
                        "array": ("Collection", target, "p", False)}[ref.generic]
        if ref.modifier or ref.generic:
            raise Unavailable(f"results of the form '{ref}' are not bound yet")
        if ref.name in RESULT:
            kind, letter, out = RESULT[ref.name]
            return kind, "nullptr", letter, out
        if ref.name == "stream":
            return "Abstract", "&wrpPye_tyds_StreamWrapper", "v", True
        if ref.name in ("iterable", "path", "enum"):
            raise Unavailable(f"'{ref.name}' results are not bound yet")
        x = self.bound(ref, near)
        if isinstance(x, Enum):
            return "Enum", f"&{spec_name(x)}", ENUM_LETTER[x.width], False
        if x.kind == "interface":
            return "Interface", f"&{spec_name(x)}", "v", True
        return "Class", f"&{spec_name(x)}", "p", False

    def iteration(self, t: Type, notes: list[str]) -> str:
        """The tp_iter of a type: the generic enumerable of its element, or the interop one."""
        if not t.iterable:
            return "nullptr"
        if t.iterable == "interop":
            return "wrpPye_bltp_iterable_iter"
        known = {e.hash for e in self.catalogue.values()}
        if t.iterable not in known:
            notes.append(f"{t.name}: no generic enumerable over element {t.iterable}")
            return "nullptr"
        return f"wrpPygn_bltp_{t.iterable}_iterable_iter"

    def interface_type(self, name: str, near: Type) -> str | None:
        """The type object of an interface named in a mark: bound, interop or generic."""
        import re as _re
        m = _re.fullmatch(r"_(\w+?)Wrapper(?:_([0-9A-F]{8}))?", name)
        if m and m.group(2):
            return f"wrpPygn_tyds_{m.group(2)}_{m.group(1)}Wrapper"
        if m:
            return f"wrpPye_tyds_{m.group(1)}Wrapper"
        x = self.b.find(name, near.module)
        if x is None or isinstance(x, Enum):
            return None
        return type_object(x)

    def shim(self, ret: str, args: str) -> str:
        name = f"shim_{ret}_{args or 'n'}"
        if name not in self.shims:
            cret = NATIVE[ret][0]
            params = ", ".join(NATIVE[a][0] for a in args)
            call = ", ".join(f"a[{i}].{NATIVE[x][1]}" for i, x in enumerate(args))
            fn = f"reinterpret_cast<{cret} (*)({params})>(fn)({call})"
            body = f"{fn};" if ret == "v" else f"r->{NATIVE[ret][1]} = {fn};"
            unused = ("(void)r; " if ret == "v" else "") + ("(void)a; " if not args else "")
            self.shims[name] = (f"void {name}(void* fn, const NativeValue* a, NativeValue* r) noexcept "
                                f"{{ {unused}{body} }}")
        return name


def spec_name(x) -> str:
    return f"spec_{x.tag}_{x.name}"


def shared_attempt_name(t: Type, m, number: int) -> str:
    return f"wrpPy_htgn_{t.tag}_{t.name}_{number:03d}_{m.name}"


def calling_form(m) -> str:
    """The method record's flags of a method that is not mixed (METH_STATIC apart)."""
    return "METH_NOARGS" if m.takes_no_arguments else "ORVANE_METH_CALL"


def lent_function(t: Type, m) -> str | None:
    """The exported function of an interface's member, which the tables of its implementers name too."""
    if t.kind != "interface" or m.lent or m.is_mixed or any(o.static for o in m.overloads):
        return None
    return f"wrpPy_hgfn_{t.tag}_{t.name}_000_{m.name}"


def lent_accessor(t: Type, p) -> str | None:
    """The exported accessor record of an interface's property, which its borrowers' tables name too."""
    if t.kind != "interface" or p.lent:
        return None
    return f"wrpPy_phfn_{t.tag}_{t.name}_000_{p.name}"


def type_object(t: Type) -> str:
    return f"wrpPy_tyds_{t.tag}_{t.name}"


def populate_name(t: Type) -> str | None:
    """The function that stores a type's static fields and mixed methods, when it has any."""
    return f"wrpPy_eypi_{t.tag}_{t.name}" if t.statics or t.rows or any(m.is_mixed for m in t.methods) else None


# ---- C++ of one type -------------------------------------------------------------------------

class TypeEmitter:
    """Writes one type's tables, one method per concern; the method, getset and field tables fill
    up as the concerns run and the type object takes them last."""

    def __init__(self, g: Gen, t: Type, out: list[str], notes: list[str]):
        self.g, self.t, self.out, self.notes = g, t, out, notes
        self.T = f"{t.tag}_{t.name}"
        self.desc = spec_name(t)
        self.index = {d: i for i, d in enumerate(t.delegates)}
        self.method_defs: list[str] = []
        self.getset_defs: list[str] = []
        self.direct: dict[str, str] = {}  # an overload table: the kinds of its direct entry
        self.field_defs: list[str] = []
        self.static_setters: list[str] = []
        self.mixed: list[str] = []
        self.sequence = self.mapping = "nullptr"
        self.ctor_table = ("nullptr", 0)
        self.collection_kind, _, self.element = t.collection.partition(":")

    def emit(self) -> None:
        self.out.append(f"// ---- {self.t.tp_name}")
        self.host()
        self.constructors()
        self.collection_methods()
        self.methods()
        self.accessors()
        self.rows()
        self.populate()
        self.collection_slots()
        self.builtins()
        self.type_object()
        self.converters()
        self.out.append("")

    # -- host and validity

    def host(self) -> None:
        t, T, out = self.t, self.T, self.out
        delegates = t.delegates
        out.append(delegate_names(f"dlg_{T}", delegates))
        out.append(f"static const HostClassSpec hcs_{T} = {{{cstr(t.interop_type)}, dlg_{T}, {len(delegates)}}};")
        out.append(f"static void* slots_{T}[{max(len(delegates), 1)}];")
        out.append(f"static HostClass* host_{T}() {{ static HostClass h(hcs_{T}, slots_{T}); return &h; }}")
        refs = self.validity_refs()
        listed = f"refs, {len(refs)}" if refs else "nullptr, 0"
        out.append(f"static PyHostState* state_{T}() {{")
        out.append("    static PyHostState* s = [] {")
        out.append("        auto* state = new PyHostState();  // lives for the process")
        if refs:
            out.append(array("static const is_not_valid_fn refs[]", refs, "        "))
        out.append(f"        build_host_state(*state, *host_{T}(), {listed});")
        out.append("        return state;")
        out.append("    }();")
        out.append("    return s;")
        out.append("}")
        out.append(f"bool wrpPy_bltp_{T}_is_not_valid(std::string& message) {{ "
                   f"return is_not_valid({self.desc}, message); }}")

    def validity_refs(self) -> list[str]:
        t, refs = self.t, []
        for r in t.refs:
            if r in ("pe:idisposable", "pe:iterable"):
                refs.append(f"wrpPye_bltp_{r[3:]}_is_not_valid")
            elif r.startswith(("gn:iterable:", "gn:ilist:", "gn:icol:")):
                _, kind, tag = r.split(":")
                refs.append(f"wrpPygn_bltp_{tag}_{kind}_is_not_valid")
            elif ":" in r:
                self.notes.append(f"{t.name}: validity reference {r} is not consulted yet (its wrapper is not built)")
            else:
                x = self.g.b.find(r, t.module)
                if x is None or isinstance(x, Enum):
                    self.notes.append(f"{t.name}: validity reference {r} is not bound")
                else:
                    refs.append(f"wrpPy_bltp_{x.tag}_{x.name}_is_not_valid")
        lenders = [lent_method(self.g.b, t, m)[0] for m in t.methods if m.lent] + \
            [lent_property(self.g.b, t, p)[0] for p in t.properties if p.lent]
        for owner in lenders:  # a lender's host serves members of this type: its record joins this one
            query = f"wrpPy_bltp_{owner.tag}_{owner.name}_is_not_valid"
            if query not in refs:
                refs.append(query)
        base = self.g.b.find(t.base, t.module) if t.base else None
        if base is not None:
            refs.insert(0, f"wrpPy_bltp_{base.tag}_{base.name}_is_not_valid")
        return refs

    # -- constructors and methods

    def overloads(self, name: str, ovs: list[Overload], first_delegate: str, is_ctor: bool,
                  numbers: list[int] | None = None) -> str:
        """The OverloadSpec table of a method or the constructors; numbers name their delegates."""
        g, t, T, out = self.g, self.t, self.T, self.out
        rows = []
        direct = None  # the result and parameter kinds of the direct entry of a single overload
        for i, o in enumerate(ovs):
            delegate = self.index[first_delegate.format(numbers[i] if numbers else i)]
            try:
                params = [g.param(p.type, t) for p in o.params]
                ret = ("Class", f"&{self.desc}", "p", False) if is_ctor else g.result(o.result, t)
            except Unavailable as e:
                # Bound but never called: the attempt fails with this reason, the group goes on.
                reason = f"{t.tp_name}.{name}: {e}"
                self.notes.append(reason)
                g.pending_defs.clear()
                rows.append(row(delegate=delegate, format='""', result="Ret::Void", is_static=cbool(o.static),
                                unavailable=cstr(reason)))
                continue
            if len(params) > 16:  # the engine parses at most 16 "O&" pairs in one call
                raise BindingError(f"{t.tp_name}.{name}: {len(params)} parameters, at most 16 are bound")
            letters = "".join(p[2] for p in params)
            if not is_ctor and not o.static:
                letters = "p" + letters
            if not is_ctor and nullable(o.result):
                letters += "p"
            if ret[3]:
                letters += "p"
            pname, kname = f"par_{T}_{name}_{i}", f"kw_{T}_{name}_{i}"
            out += g.pending_defs
            g.pending_defs.clear()
            if params:
                out.append(array(f"static const ParamSpec {pname}[]",
                                 (row(kind=f"Arg::{k}", target=tgt, nullable="true" if nullable(p.type) else None)
                                  for (k, tgt, _), p in zip(params, o.params))))
            out.append(array(f"static const char* const {kname}[]", [*(cstr(p.name) for p in o.params), "nullptr"]))
            rows.append(row(delegate=delegate, shim=g.shim(ret[2], letters), format=cstr("O&" * len(params)),
                            keywords=kname, params=pname if params else "nullptr", count=len(params),
                            result=f"Ret::{ret[0]}", result_target=ret[1], is_static=cbool(o.static),
                            unavailable="nullptr",
                            nullable_result="true" if not is_ctor and nullable(o.result) else None))
            # The engine's direct entry converts at most 8 arguments in place, each by its fast form and
            # none with a has-value flag.
            if not is_ctor and len(params) <= 8 and not nullable(o.result) and not ret[3] and ret[0] in DIRECT_RESULTS \
                    and all(k in FAST_PARAMS for k, _, _ in params) and not any(nullable(p.type) for p in o.params):
                direct = ", ".join([f"Ret::{ret[0]}"] + [f"Arg::{k}" for k, _, _ in params])
        table = f"ovl_{T}_{name}"
        out.append(array(f"static const OverloadSpec {table}[]", rows))
        if direct and len(ovs) == 1:
            self.direct[table] = direct
        return table

    def constructors(self) -> None:
        if self.t.constructors:
            table = self.overloads("ctor", self.t.constructors, "ctor_{:03d}_" + self.t.name, True)
            self.ctor_table = (table, len(self.t.constructors))

    def methods(self) -> None:
        t, T, out = self.t, self.T, self.out
        for m in t.methods:
            if m.lent:  # the lender's function: its overloads, its delegates, called with this object's handle
                owner, member = lent_method(self.g.b, t, m)
                self.method_defs.append(f"{{{cstr(m.name)}, reinterpret_cast<PyCFunction>("
                                        f"{lent_function(owner, member)}), {calling_form(member)}, nullptr}}")
                continue
            numbered = list(enumerate(m.overloads))
            # A mixed method is two records under one name: its static and its instance overloads.
            parts = ([("001", [x for x in numbered if x[1].static]), ("000", [x for x in numbered if not x[1].static])]
                     if m.is_mixed else [("000", numbered)])
            records = []
            for number, group in parts:
                key = f"{m.name}_{number}" if m.is_mixed else m.name
                table = self.overloads(key, [o for _, o in group], "call_{:03d}_" + m.net, False,
                                       [i for i, _ in group])
                is_static = group[0][1].static
                fn = f"wrpPy_mgfn_{T}_{number}_{m.name}_{t.tag}"
                exported = lent_function(t, m)
                # The mixed method's descriptors call the tuple form; the method table takes the vector one,
                # or the no-argument one.
                form = ("PyObject* args, PyObject* kwargs", "args, kwargs") if m.is_mixed else \
                    ("PyObject*", None) if m.takes_no_arguments else ("ORVANE_METHOD_PARAMS", "ORVANE_METHOD_ARGS")
                flags = ("METH_VARARGS | METH_KEYWORDS" if m.is_mixed else calling_form(m)) + \
                    (" | METH_STATIC" if is_static else "")
                self.shared_attempts(m, table)
                inherited = self.inherited_attempts(m, key)
                out.append(f"static const MethodSpec mth_{T}_{key} = "
                           + row(name=cstr(m.name), overloads=table, count=len(group),
                                 inherited=inherited[0] if inherited else None,
                                 inherited_count=inherited[1] if inherited else None) + ";")
                if exported:
                    fn = exported
                direct = table in self.direct and not m.is_mixed and not inherited
                if m.takes_no_arguments:
                    entry = f"call_single_without_arguments<{self.direct[table]}>" if direct else \
                        "call_without_arguments"
                    call = f"{entry}({self.desc}, mth_{T}_{key}, self)"
                else:
                    entry = f"call_single<{self.direct[table]}>" if direct else "call_method"
                    call = f"{entry}({self.desc}, mth_{T}_{key}, self, {form[1]})"
                if "," in entry:  # the macro's one argument
                    call = f"({call})"
                out.append(f"{'' if exported else 'static '}PyObject* {fn}(PyObject* self, {form[0]}) noexcept {{ "
                           f"return ORVANE_EXIT({call}); }}")
                records.append(f"{{{cstr(m.name)}, reinterpret_cast<PyCFunction>({fn}), {flags}, nullptr}}")
            if m.is_mixed:
                out.append(array(f"static PyMethodDef wrpPy_mxml_{T}_001_{m.name}_{t.tag}[]", records[:1]))
                out.append(array(f"static PyMethodDef wrpPy_mxml_{T}_000_{m.name}_{t.tag}[]", records[1:]))
                self.mixed.append(row(static_def=f"wrpPy_mxml_{T}_001_{m.name}_{t.tag}",
                                      instance_def=f"wrpPy_mxml_{T}_000_{m.name}_{t.tag}"))
            else:
                self.method_defs.append(records[0])

    def shared_attempts(self, m, table: str) -> None:
        """Exported for derived classes; the own group calls the overloads directly."""
        for number, i in enumerate(m.shared):
            self.out.append(f"PyObject* {shared_attempt_name(self.t, m, number)}(PyObject* self, PyObject* args, "
                            f"PyObject* kwargs, PyObject** error) noexcept {{ return shared_attempt("
                            f"{self.desc}, {table}[{i}], self, args, kwargs, error); }}")

    def inherited_attempts(self, m, key: str) -> tuple[str, int] | None:
        if not m.inherit:
            return None
        owner, base_method = inherited_method(self.g.b, self.t, m)
        attempts = [shared_attempt_name(owner, base_method, k) for k in range(len(base_method.shared))]
        self.out.append(array(f"static const SharedAttempt inh_{self.T}_{key}[]", attempts))
        return f"inh_{self.T}_{key}", len(attempts)

    # -- properties and static fields: one record each, served by the engine's getter and setter

    def accessor(self, p, is_static: bool) -> tuple[str, bool]:
        """The AccessorSpec of a property or static field: (its name, whether it can be set)."""
        g, t = self.g, self.t
        get, put = ("getsa_", "setsa_") if is_static else ("get_", "set_")
        name = f"{'sta' if is_static else 'prp'}_{self.T}_{p.name}"
        exported = None if is_static else lent_accessor(t, p)
        linkage = "extern" if exported else "static"
        name = exported or name
        fields = dict(owner=f"&{self.desc}", name=cstr(p.name), is_static=cbool(is_static),
                      getter=self.index[f"{get}{p.net}"],
                      setter=self.index[f"{put}{p.net}"] if p.writable else "kNone")
        handle = "" if is_static else "p"
        try:
            rk, rtarget, rletter, rout = g.result(p.type, t)
            vk, vtarget, vletter = g.param(p.type, t) if p.writable else ("Object", "nullptr", "p")
        except Unavailable as e:
            reason = f"{t.tp_name}.{p.name}: {e}"
            self.notes.append(reason)
            fields.update(result="Ret::Void", unavailable=cstr(reason))
            self.out.append(f"{linkage} const AccessorSpec {name} = {row(**fields)};")
            return name, p.writable
        flag = nullable(p.type)
        fields.update(get_shim=g.shim(rletter, handle + ("p" if flag else "") + ("p" if rout else "")),
                      set_shim=g.shim("v", handle + vletter) if p.writable else "nullptr",
                      value=row(kind=f"Arg::{vk}", target=vtarget, nullable="true" if flag and p.writable else None),
                      result=f"Ret::{rk}", result_target=rtarget, unavailable="nullptr",
                      nullable_result="true" if flag else None)
        self.out.append(f"{linkage} const AccessorSpec {name} = {row(**fields)};")
        return name, p.writable

    def entries(self, owner: Type, p) -> tuple[str, str]:
        """The getter and setter that an instance property's row names (a lent one's owner is its
        lender): the direct entries of its kinds where they have them, else the general accessor's."""
        try:
            rk, _, _, rout = self.g.result(p.type, owner)
            vk = self.g.param_of(p.type, owner)[0] if p.writable else None
        except Unavailable:
            return "accessor_get", "accessor_set"
        plain = not nullable(p.type)
        return (f"direct_get<Ret::{rk}>" if plain and not rout and rk in DIRECT_RESULTS else "accessor_get",
                f"direct_set<Arg::{vk}>" if plain and vk in FAST_PARAMS else "accessor_set")

    def accessors(self) -> None:
        for p in self.t.properties:
            if p.lent:  # the lender's record: its delegates, called with this object's handle
                owner, prop = lent_property(self.g.b, self.t, p)
                name, writable = lent_accessor(owner, prop), prop.writable
            else:
                owner, prop = self.t, p
                name, writable = self.accessor(p, False)
            getter, setter = self.entries(owner, prop)
            self.getset_defs.append(f"{{{cstr(p.name)}, {getter}, {setter if writable else 'nullptr'}, "
                                    f"nullptr, const_cast<AccessorSpec*>(&{name})}}")
        for p in self.t.statics:
            name, writable = self.accessor(p, True)
            self.field_defs.append(f"{{{cstr(p.name)}, accessor_get, nullptr, nullptr, "
                                   f"const_cast<AccessorSpec*>(&{name})}}")
            if writable:  # a method has no closure: one line names the record
                setter = f"wrpPy_spvg_{self.T}_000_set_{p.name}_{self.t.tag}"
                self.out.append(f"static PyObject* {setter}(PyObject*, PyObject* v) noexcept {{ "
                                f"return ORVANE_EXIT(set_static({name}, v)); }}")
                self.static_setters.append(f"{{\"set_{p.name}\", reinterpret_cast<PyCFunction>({setter}), "
                                           "METH_O | METH_STATIC, nullptr}")

    def rows(self) -> None:
        if self.t.rows:  # after the static members, in the same dictionary run
            from rows import emit_rows
            emit_rows(self)

    def populate(self) -> None:
        T, out = self.T, self.out
        name = populate_name(self.t)
        if name is None:
            return
        if self.field_defs:
            out.append(array(f"static PyGetSetDef wrpPy_sgsf_{T}_{self.t.tag}[]", self.field_defs))
        if self.mixed:
            out.append(array(f"static const MixedSpec mix_{T}[]", self.mixed))
        out.append(f"ORVANE_START_ONLY int {name}() noexcept {{ return populate(&{type_object(self.t)}, "
                   f"{f'wrpPy_sgsf_{T}_{self.t.tag}' if self.field_defs else 'nullptr'}, {len(self.field_defs)}, "
                   f"{f'mix_{T}' if self.mixed else 'nullptr'}, {len(self.mixed)}); }}")

    # -- collections and the indexer

    def collection_methods(self) -> None:
        """A collection class starts with its element's list and collection functions, then a
        disposable type's context-manager pair."""
        kind, element = self.collection_kind, self.element
        fns = []
        if kind == "ilist":
            fns += [("extend", "ilist_extend", "METH_O"), ("insert", "ilist_insert", "METH_VARARGS"),
                    ("pop", "ilist_pop", "METH_VARARGS"), ("index", "ilist_index", "METH_VARARGS"),
                    ("count", "ilist_count", "METH_O"), ("sort", "ilist_sort", "METH_VARARGS | METH_KEYWORDS"),
                    ("reverse", "ilist_reverse", "METH_NOARGS"), ("copy", "ilist_copy", "METH_NOARGS")]
        if kind == "ilist":
            fns += [("append", "icol_append", "METH_O"), ("remove", "icol_remove", "METH_O"),
                    ("clear", "icol_clear", "METH_NOARGS"), ("contains", "icol_contains", "METH_O")]
        if kind == "icol":  # a collection without positions: the collection's own methods in its order
            fns += [("append", "icol_append", "METH_O"), ("remove", "icol_remove", "METH_O"),
                    ("clear", "icol_clear", "METH_NOARGS"), ("extend", "icol_extend", "METH_O"),
                    ("contains", "icol_contains", "METH_O"), ("count", "icol_count", "METH_O"),
                    ("copy", "icol_copy", "METH_NOARGS")]
        for name, fn, flags in fns:
            self.method_defs.append(f'{{"{name}", reinterpret_cast<PyCFunction>(wrpPygn_bltp_{element}_{fn}), '
                                    f'{flags}, nullptr}}')
        if self.t.disposable:
            self.method_defs.append('{"__enter__", reinterpret_cast<PyCFunction>(wrpPye_bltp_idisposable_enter), '
                                    'METH_NOARGS, nullptr}')
            self.method_defs.append('{"__exit__", reinterpret_cast<PyCFunction>(wrpPye_bltp_idisposable_exit), '
                                    'METH_VARARGS, nullptr}')

    SEQUENCE = ("sq_length", "sq_concat", "sq_repeat", "sq_item", "was_sq_slice", "sq_ass_item", "was_sq_ass_slice",
                "sq_contains", "sq_inplace_concat", "sq_inplace_repeat")

    def collection_slots(self) -> None:
        """The sequence and mapping slots of a collection class and of an indexer, in one table."""
        kind, T, tag, out = self.collection_kind, self.T, self.t.tag, self.out
        seq = dict.fromkeys(self.SEQUENCE, "nullptr")
        mapping = None
        if kind in ("ilist", "icol"):
            gn = f"wrpPygn_bltp_{self.element}"
            ilist = kind == "ilist"

            def either(f: str) -> str:
                return f"{gn}_ilist_{f}" if ilist else f"{gn}_icol_{f}"
            seq.update(sq_length=f"{gn}_icol_sq_length", sq_concat=either("sq_concat"), sq_repeat=either("sq_repeat"),
                       sq_contains=f"{gn}_icol_sq_contains", sq_inplace_concat=either("sq_inplace_concat"),
                       sq_inplace_repeat=either("sq_inplace_repeat"))
            if ilist:
                seq.update(sq_item=f"{gn}_ilist_sq_item", sq_ass_item=f"{gn}_ilist_sq_ssitem")
                mapping = [f"{gn}_icol_sq_length", f"{gn}_ilist_mp_subscript", f"{gn}_ilist_mp_ssubscript"]
            self.getset_defs.insert(0, f'{{"length", collection_length, nullptr, nullptr, '
                                       f'reinterpret_cast<void*>(&{gn}_icol_sq_length)}}')
        own = self.indexer()
        if own:
            seq.update(sq_item=own[0], sq_ass_item=own[1])
            if own[2]:  # its own subscription, over the collection's length
                mapping = [seq["sq_length"] if seq["sq_length"] != "nullptr" else "nullptr", own[2], "nullptr"]
        if any(v != "nullptr" for v in seq.values()):
            out.append(f"static PySequenceMethods wrpPy_tysd_{T}_{tag} = {{{', '.join(seq.values())}}};")
            self.sequence = f"&wrpPy_tysd_{T}_{tag}"
        if mapping:
            out.append(f"static PyMappingMethods wrpPy_tygd_{T}_{tag} = {{{', '.join(mapping)}}};")
            self.mapping = f"&wrpPy_tygd_{T}_{tag}"

    def indexer(self) -> tuple[str, str, str | None] | None:
        """The indexer's item slot, item assignment and subscription (with slices), when it has one."""
        t, T, out = self.t, self.T, self.out
        if not t.indexer:
            return None
        name = t.indexer.get("item", "")
        if name == "str":  # the item is a str that .NET builds
            item = "nullptr"
        else:
            x = self.g.b.find(name, t.module)
            if x is None or isinstance(x, Enum):
                self.notes.append(f"{t.tp_name}[]: the item type {name} is not bound yet")
                return None
            item = f"&{spec_name(x)}"
        out.append(f"static const IndexerSpec idx_{T} = "
                   + row(getter=self.index["btp_SqGetItem"], setter=self.index.get("btp_SqSetItem", "kNone"),
                         wide=cbool(t.indexer.get("index") == "int64"), item=item,
                         nocheck=self.index.get("btp_SqGetItemNoCheck", "kNone")) + ";")
        out.append(f"PyObject* wrpPy_blts_{T}_sq_item(PyObject* self, Py_ssize_t i) noexcept {{ "
                   f"return ORVANE_EXIT(sq_item({self.desc}, idx_{T}, self, i)); }}")
        ass = "nullptr"
        if t.indexer.get("writable"):
            ass = f"wrpPy_blts_{T}_sq_ssitem"
            out.append(f"int {ass}(PyObject* self, Py_ssize_t i, PyObject* v) noexcept {{ "
                       f"return ORVANE_EXIT(sq_ass_item({self.desc}, idx_{T}, self, i, v)); }}")
        subscript = None
        if t.indexer.get("slices"):
            subscript = f"wrpPy_bltp_{T}_mp_subscript_sizable_{t.tag}"
            out.append(f"static PyObject* {subscript}(PyObject* self, PyObject* key) noexcept {{ "
                       f"return ORVANE_EXIT(mp_subscript({self.desc}, idx_{T}, self, key)); }}")
        return f"wrpPy_blts_{T}_sq_item", ass, subscript

    # -- built-ins, type object and converters

    BUILTINS = (("type_of", "METH_NOARGS | METH_STATIC"), ("cast_to", "METH_O | METH_STATIC"), ("cast_from", "METH_O"),
                ("reinterpret_obj", "METH_O | METH_STATIC"), ("cast_as", "METH_O | METH_STATIC"),
                ("is_assignable", "METH_O | METH_STATIC"))

    def builtins(self) -> None:
        """In the method table after the members: get_type, static setters, then the six."""
        t, out, desc = self.t, self.out, self.desc
        B = f"wrpPy_blts_{self.T}_000"
        out.append(f"static PyObject* {B}_type_of_{t.tag}(PyObject*, PyObject*) noexcept {{ "
                   f"return ORVANE_EXIT(builtin_type_of({desc})); }}")
        for op in ("cast_to", "cast_as", "is_assignable", "reinterpret_obj"):
            out.append(f"static PyObject* {B}_{op}_{t.tag}(PyObject*, PyObject* v) noexcept {{ "
                       f"return ORVANE_EXIT(builtin_{op}({desc}, v)); }}")
        if t.cast_from:
            out.append(f"static PyObject* {B}_cast_from_{t.tag}(PyObject* self, PyObject* v) noexcept {{ "
                       f"return ORVANE_EXIT(builtin_cast_from({desc}, self, v)); }}")
        else:
            out.append(f"static PyObject* {B}_cast_from_{t.tag}(PyObject*, PyObject*) noexcept {{ "
                       f"return ORVANE_EXIT(builtin_cast_from_stub()); }}")
        self.method_defs.append('{"get_type", reinterpret_cast<PyCFunction>(wrapClrObject_get_type), METH_NOARGS, '
                                'nullptr}')
        self.method_defs += self.static_setters
        for op, flags in self.BUILTINS:
            self.method_defs.append(f'{{"_{op}", reinterpret_cast<PyCFunction>({B}_{op}_{t.tag}), {flags}, nullptr}}')

    def type_object(self) -> None:
        g, t, T, out, desc = self.g, self.t, self.T, self.out, self.desc
        out.append(array(f"static PyMethodDef wrpPy_tymd_{T}_{t.tag}[]",
                         [*self.method_defs, "{nullptr, nullptr, 0, nullptr}"]))
        getset = "nullptr"
        if self.getset_defs:
            getset = f"wrpPy_typd_{T}_{t.tag}"
            out.append(array(f"static PyGetSetDef {getset}[]",
                             [*self.getset_defs, "{nullptr, nullptr, nullptr, nullptr, nullptr}"]))
        create = f"wrpPy_tpsb_{T}_tp_new_{t.tag}"
        out.append(f"static PyObject* {create}(PyTypeObject* type, PyObject* a, PyObject* k) "
                   f"noexcept {{ return ORVANE_EXIT(tp_new({desc}, type, a, k)); }}")
        init, call = "wrapClrObject_tp_init_fault", "nullptr"
        if t.kind == "class" and t.constructors:
            init = f"wrpPy_tpsb_{T}_tp_init_{t.tag}"
            out.append(f"static int {init}(PyObject* self, PyObject* a, PyObject* k) noexcept {{ "
                       f"return ORVANE_EXIT(tp_init({desc}, self, a, k)); }}")
            call = f"wrpPy_tpsb_{T}_tp_call_{t.tag}"
            out.append(f"static PyObject* {call}(PyObject* type, PyObject* const* a, size_t n, PyObject* k) "
                       f"noexcept {{ return ORVANE_EXIT(type_call({desc}, type, a, n, k)); }}")
        base = g.b.find(t.base, t.module) if t.base else None
        out.append(f"constinit PyTypeObject {type_object(t)} = wrapper_type(" + row(
            name=cstr(t.tp_name), create=create, init=init, call=call, repr="wrapClrObject_str",
            methods=f"wrpPy_tymd_{T}_{t.tag}",
            getset=getset, base=f"&{type_object(base)}" if base else "nullptr", sequence=self.sequence,
            mapping=self.mapping, iter=g.iteration(t, self.notes)) + ");")
        bi = [self.index.get(b, "kNone") for b in ("btp_TypeOf", "btp_CastTo", "btp_CastFrom", "btp_ReInterpretObj",
                                                   "btp_CastAs", "btp_IsAssignable")]
        kind = {"class": "Class", "interface": "Interface", "static": "Static"}[t.kind]
        out.append(f"const TypeSpec {desc} = " + row(
            name=cstr(t.name), dotnet=u16(t.dotnet), kind=f"Kind::{kind}", type=f"&{type_object(t)}",
            host=f"&hcs_{T}", slots=f"slots_{T}", host_instance=f"host_{T}", state=f"state_{T}",
            base=f"&{spec_name(base)}" if base else "nullptr", constructors=self.ctor_table[0],
            constructor_count=self.ctor_table[1],
            builtins=row(type_of=bi[0], cast_to=bi[1], cast_from=bi[2], reinterpret_obj=bi[3], cast_as=bi[4],
                         is_assignable=bi[5])) + ";")

    def converters(self) -> None:
        """The converters other units call by name."""
        T, desc, out = self.T, self.desc, self.out
        if self.t.kind == "interface":
            out.append(f"int wrpPy_conv_py_to_clr_{T}(PyObject* o, VariantArg* out) noexcept {{ "
                       f"return conv_py_to_clr_interface({desc}, o, out); }}")
            out.append(f"PyObject* wrpPy_conv_clr_to_py_{T}(const PyObjectOutArg* out) noexcept {{ "
                       f"return conv_clr_to_py_interface({desc}, out); }}")
        else:
            out.append(f"int wrpPy_conv_py_to_clr_{T}(PyObject* o, void** handle) noexcept {{ "
                       f"return conv_py_to_clr_class({desc}, o, handle); }}")
            out.append(f"PyObject* wrpPy_conv_clr_to_py_{T}(void* handle) noexcept {{ "
                       f"return conv_clr_to_py_class({desc}, handle); }}")


def emit_type(g: Gen, t: Type, out: list[str], notes: list[str]) -> None:
    TypeEmitter(g, t, out, notes).emit()


# ---- C++ of one enumeration ------------------------------------------------------------------

ENUM_BUILTINS = [  # (Python name, engine function, flags, called on a member)
    ("_type_of", "enum_type_of", "METH_NOARGS | METH_STATIC", False),
    ("_cast_to", "enum_cast_to", "METH_O | METH_STATIC", False),
    ("_cast_from", None, "METH_O", True),
    ("_reinterpret_obj", "enum_reinterpret_obj", "METH_O | METH_STATIC", False),
    ("_as_uni_enum", "enum_as_uni_enum", "METH_NOARGS", True),
    ("_cast_as", "enum_cast_as", "METH_O | METH_STATIC", False),
    ("_is_assignable", "enum_is_assignable", "METH_O | METH_STATIC", False),
    ("get_type", "enum_get_type", "METH_NOARGS", True),
]
ENUM_WIDTH = {"uint8": ("EnumWidth::UInt8", "uint8_t"), "int32": ("EnumWidth::Int32", "int32_t"),
              "int64": ("EnumWidth::Int64", "int64_t")}


def int64_literal(v: int) -> str:
    # The lowest 64-bit value has no literal of its own.
    return "INT64_MIN" if v == -2**63 else f"INT64_C({v})"


def emit_enum(e: Enum, out: list[str]) -> None:
    E = f"{e.tag}_{e.name}"
    desc = spec_name(e)
    width, ctype = ENUM_WIDTH[e.width]
    delegates = e.delegates
    out.append(f"// ---- {e.module.python}.{e.name}")
    out.append(f"PyObject* wrpPy_tyds_{E}_{e.tag} = nullptr;")
    out.append(f"static PyObject* vmap_{E} = nullptr;")
    out.append(array(f"static const char* const names_{E}[]", (cstr(n) for n, _ in e.members)))
    out.append(array(f"static const int64_t values_{E}[]", (int64_literal(v) for _, v in e.members)))
    out.append(delegate_names(f"dlg_{E}", delegates))
    out.append(f"static const HostClassSpec hcs_{E} = {{{cstr(e.interop_type)}, dlg_{E}, {len(delegates)}}};")
    out.append(f"static HostClass* host_{E}() {{ static BoundHost<{len(delegates)}> h(hcs_{E}); return &h.host; }}")
    out.append(f"static PyHostState* state_{E}() {{ static PyHostState* s = [] {{ auto* st = new PyHostState(); "
               f"build_host_state(*st, *host_{E}(), nullptr, 0); return st; }}(); return s; }}")
    out.append(f"const EnumSpec {desc} = " + row(
        name=cstr(e.name), tp_name=cstr(e.module.python + "." + e.name), flag=cbool(e.base == "IntFlag"),
        width=width, member_names=f"names_{E}", member_values=f"values_{E}", count=len(e.members),
        type=f"&wrpPy_tyds_{E}_{e.tag}", value_map=f"&vmap_{E}", host_instance=f"host_{E}",
        state=f"state_{E}") + ";")
    defs = []
    for name, fn, flags, on_member in ENUM_BUILTINS:
        f = f"wrpPy_blts_{E}_000{name if name.startswith('_') else '_' + name}_{e.tag}"
        if fn is None:
            head, call = "PyObject*, PyObject*", "builtin_cast_from_stub()"
        elif "NOARGS" in flags and not on_member:
            head, call = "PyObject*, PyObject*", f"{fn}({desc})"
        elif on_member:
            head, call = "PyObject* self, PyObject*", f"{fn}({desc}, self)"
        else:
            head, call = "PyObject*, PyObject* v", f"{fn}({desc}, v)"
        out.append(f"static PyObject* {f}({head}) noexcept {{ return ORVANE_EXIT({call}); }}")
        defs.append(f"{{{cstr(name)}, reinterpret_cast<PyCFunction>({f}), {flags}, nullptr}}")
    out.append(array(f"static PyMethodDef wrpPy_amml_{E}[]", [*defs, "{nullptr, nullptr, 0, nullptr}"]))
    out.append(f"ORVANE_START_ONLY PyObject* wrpPy_eypi_{E}() noexcept {{ "
               f"return build_enum({desc}, wrpPy_amml_{E}); }}")
    # The converters other units call by name take the value at the enumeration's width.
    out.append(f"int wrpPy_conv_py_to_clr_{E}(PyObject* o, {ctype}* out) noexcept {{ "
               f"return conv_py_to_clr_enum({desc}, o, out); }}")
    out.append(f"PyObject* wrpPy_conv_clr_to_py_{E}({ctype} value) noexcept {{ "
               f"return conv_clr_to_py_enum({desc}, static_cast<int64_t>(value)); }}")
    out.append("")


# ---- modules, files and the shared header ----------------------------------------------------

def emit_header() -> str:
    """What every generated file includes: the engine's contract, the shims and the generic names."""
    out = ["// Generated from the binding description; do not edit.",
           "// What every generated file includes; the names of the bound types are in <file>.h.",
           "#pragma once", "",
           "#include <cstdint>", "#include <string>", "",
           '#include "engine/direct_calls.h"',
           '#include "engine/module_start.h"',
           '#include "engine/rows.h"',
           '#include "interop/stream_wrapper.h"',
           '#include "interop/interop_wrappers.h"',
           '#include "generic/pygn_names.h"',
           '#include "shims.h"', ""]
    return "\n".join(out)


def declarations(b: Bindings, path: Path) -> list[tuple[str, str]]:
    """(name, declaration) of what the file of one bindings file defines for other files."""
    out = []
    for m in b.modules:
        for t in m.types:
            if t.source != path:
                continue
            out.append((spec_name(t), f"extern const engine::TypeSpec {spec_name(t)};"))
            out.append((type_object(t), f"extern PyTypeObject {type_object(t)};"))
            valid = f"wrpPy_bltp_{t.tag}_{t.name}_is_not_valid"
            out.append((valid, f"bool {valid}(std::string& message);"))
            if populate_name(t):
                out.append((populate_name(t), f"int {populate_name(t)}() noexcept;"))
            for mt in t.methods:
                if lent_function(t, mt):
                    fn = lent_function(t, mt)
                    params = "PyObject*" if mt.takes_no_arguments else "ORVANE_METHOD_PARAMS"
                    out.append((fn, f"PyObject* {fn}(PyObject*, {params}) noexcept;"))
                for k in range(len(mt.shared)):
                    fn = shared_attempt_name(t, mt, k)
                    out.append((fn, f"PyObject* {fn}(PyObject*, PyObject*, PyObject*, PyObject**) noexcept;"))
            for p in t.properties:
                if lent_accessor(t, p):
                    out.append((lent_accessor(t, p), f"extern const engine::AccessorSpec {lent_accessor(t, p)};"))
    for m in b.modules:
        for e in m.enums:
            if e.source == path:
                out.append((spec_name(e), f"extern const engine::EnumSpec {spec_name(e)};"))
                out.append((f"wrpPy_eypi_{e.tag}_{e.name}", f"PyObject* wrpPy_eypi_{e.tag}_{e.name}() noexcept;"))
    for m in b.modules:
        if m.path == path:
            start = f"wrpPy_mlit_{m.tag}_{m.short}"
            out.append((start, f"PyObject* {start}() noexcept;"))
    return out


def emit_declarations(b: Bindings, path: Path) -> str:
    """<file>.h: the names of one bindings file's types, so that a new type recompiles only the
    files that name its file's types, not every one."""
    out = ["// Generated from the binding description; do not edit.",
           f"// bindings/{path.name}: what other generated files may name of it.",
           "#pragma once", "",
           '#include "bound.h"', "",
           "namespace orvane {", ""]
    out += [d for _, d in declarations(b, path)]
    out += ["", "}  // namespace orvane", ""]
    return "\n".join(out)


def emit_module_start(g: Gen, m, out: list[str], notes: list[str]) -> None:
    """The module's start-up tables: children, enumerations, types with their marks."""
    enums = [row(name=cstr(e.name), build=f"wrpPy_eypi_{e.tag}_{e.name}") for e in m.enums]
    types = []
    for t in m.types:
        ifcs = []
        for name in t.implicit:
            x = g.interface_type(name, t)
            if x is None:
                notes.append(f"{t.name}: interface mark {name} is not bound yet")
            else:
                ifcs.append(f"&{x}")
        out.append(array(f"static PyTypeObject* const ifc_{t.tag}_{t.name}[]", ifcs or ["nullptr"]))
        outer = g.b.find(t.outer, t.module) if t.outer else None
        types.append(row(desc=f"&{spec_name(t)}", name=cstr(t.name),
                         outer=f"&{type_object(outer)}" if outer else "nullptr",
                         interfaces=f"ifc_{t.tag}_{t.name}", interface_count=len(ifcs),
                         populate=populate_name(t) or "nullptr"))
    out.append(array(f"static const ModuleEnum enums_{m.tag}[]", enums or ["{nullptr, nullptr}"]))
    out.append(array(f"static const ModuleType types_{m.tag}[]", types or ["{nullptr, nullptr, nullptr, nullptr, 0}"]))
    out.append(f"static PyModuleDef wrpPy_mlds_{m.tag}_{m.short} = {{PyModuleDef_HEAD_INIT, {cstr(m.python)}, "
               "nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};")
    children = []
    for c in m.children:
        child = next((x for x in g.b.modules if x.python == f"{m.python}.{c}"), None)
        if child is not None:
            children.append(row(name=cstr(c), start=f"wrpPy_mlit_{child.tag}_{child.short}"))
    out.append(array(f"static const ModuleChild children_{m.tag}[]", children or ["{nullptr, nullptr}"]))
    out.append(f"static const ModuleSpec mod_{m.tag} = " + row(
        **{"def": f"&wrpPy_mlds_{m.tag}_{m.short}"}, root=cbool(m.python == "orvane.email"),
        children=f"children_{m.tag}", child_count=len(children), enums=f"enums_{m.tag}", enum_count=len(m.enums),
        types=f"types_{m.tag}", type_count=len(m.types)) + ";")
    out.append(f"ORVANE_START_ONLY PyObject* wrpPy_mlit_{m.tag}_{m.short}() noexcept {{ "
               f"return ORVANE_EXIT(start_module(mod_{m.tag})); }}")


def emit_file(g: Gen, path: Path, notes: list[str]) -> str:
    """The C++ of one bindings file: its enumerations and types, and the start-up of the module
    whose tag it gives. It includes its own header and those of the files whose names it uses."""
    body = []
    for m in g.b.modules:
        for e in m.enums:
            if e.source == path:
                emit_enum(e, body)
        for t in m.types:
            if t.source == path:
                emit_type(g, t, body, notes)
        if m.path == path:
            emit_module_start(g, m, body, notes)
    owners = g.declared()
    used = {owners[n] for n in re.findall(r"\b(?:spec_|wrpPy_)\w+", "\n".join(body)) if n in owners}
    used.discard(path)
    out = ["// Generated from the binding description; do not edit.",
           f"// bindings/{path.name}",
           f'#include "{header_name(path)}"']
    out += [f'#include "{header_name(p)}"' for p in sorted(used)]
    out += ["",
            "// The names other units link to live in namespace orvane; the engine serves them.",
            "namespace orvane {", "using namespace engine;", ""]
    out += body
    out += ["", "}  // namespace orvane", ""]
    return "\n".join(out)


def emit_shims(g: Gen) -> tuple[str, str]:
    out = ["// Generated: one call shim per native signature shape; do not edit.",
           '#include "shims.h"', '#include "engine/call_frame.h"', "", "namespace orvane {", "namespace engine {", ""]
    out += [s for _, s in sorted(g.shims.items())]
    # FAST_PARAMS names, of the kinds bound, exactly those with a fast form in the engine's table.
    out += [""] + [f"static_assert(detail::has_fast_form(Arg::{k}) == {cbool(k in FAST_PARAMS)}, "
                   f"\"Arg::{k}: FAST_PARAMS of the generator and the engine's fast forms differ\");"
                   for k in sorted(g.kinds)]
    out += ["", "}  // namespace engine", "}  // namespace orvane", ""]
    header = ["// Generated: the call shims; do not edit.", "#pragma once", '#include "engine/tables.h"', "",
              "namespace orvane {", "namespace engine {"]
    header += [f"void {name}(void* fn, const NativeValue* a, NativeValue* r) noexcept;" for name in sorted(g.shims)]
    header += ["}  // namespace engine", "}  // namespace orvane", ""]
    return "\n".join(out), "\n".join(header)


def cpp_name(path: Path) -> str:
    """The generated C++ file of a bindings file: bindings/email.options.toml -> email.options.cpp."""
    return path.stem + ".cpp"


def header_name(path: Path) -> str:
    """Its declarations: bindings/email.options.toml -> email.options.h."""
    return path.stem + ".h"
