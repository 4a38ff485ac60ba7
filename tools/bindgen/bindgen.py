"""Writes the C++ tables of every bound module and the C# glue of the interop assembly.

    python3 tools/bindgen/bindgen.py BINDINGS_DIR CPP_OUT_DIR CS_OUT_FILE

Generated C++ is data plus one-line entry points with the names other code links to; the one
implementation behind them is src/engine. A member whose types cannot be bound yet (a module not
described, a collection kind not built) still binds its delegates in order, and raises
NotImplementedError naming what is missing when it is used.
"""
from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from model import BindingError, Bindings, Enum, Overload, Type, TypeRef, Unavailable, inherited_method, load  # noqa: E402,E501

# Native forms: letter -> (C type, NativeValue field, C# type).
NATIVE = {
    "v": ("void", None, "void"), "p": ("void*", "p", "IntPtr"), "b": ("uint8_t", "u8", "byte"),
    "c": ("int8_t", "i8", "sbyte"), "h": ("int16_t", "i16", "short"), "H": ("uint16_t", "u16", "ushort"),
    "i": ("int32_t", "i32", "int"), "I": ("uint32_t", "u32", "uint"), "q": ("int64_t", "i64", "long"),
    "Q": ("uint64_t", "u64", "ulong"), "f": ("float", "f32", "float"), "d": ("double", "f64", "double"),
}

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


def cid(*parts: str) -> str:
    return "_".join(p for p in parts if p)


def cstr(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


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
        self.populate: dict[str, str] = {}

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
        """(Arg kind, target expression, native letter) of a parameter."""
        if ref.generic in ("iterable", "ilist", "list", "array") and not ref.modifier:
            e = self.element(ref, near)
            if e is not None and ref.generic in e.converters and e.available:
                return ("Converter", f"reinterpret_cast<const void*>(&wrpPygn_conv_py_to_clr_{ref.generic}_{e.hash})",
                        "p")
        if ref.modifier or ref.generic:
            raise Unavailable(f"parameters of the form '{describe(ref)}' are not bound yet")
        if ref.name in PARAM:
            kind, letter = PARAM[ref.name]
            return kind, "nullptr", letter
        if ref.name == "stream":
            return "Converter", "reinterpret_cast<const void*>(&wrpPye_conv_py_to_clr_stream)", "p"
        if ref.name == "iterable":
            raise Unavailable(f"'{ref.name}' parameters are not bound yet")
        x = self.bound(ref, near)
        if isinstance(x, Enum):
            return "Enum", f"&{spec_name(x)}", "i"
        return ("Interface" if x.kind == "interface" else "Class"), f"&{spec_name(x)}", "p"

    def result(self, ref: TypeRef | None, near: Type) -> tuple[str, str, str, bool]:
        """(Ret kind, target expression, native letter, out pointer)."""
        if ref is None:
            return "Void", "nullptr", "v", False
        if ref.generic and not ref.modifier:
            e = self.element(ref, near)
            kind = GENERIC_TYPES.get(ref.generic)
            if e is not None and e.available and kind and kind[0] in e.types:
                target = f"&wrpPygn_tyds_{e.hash}_{kind[1]}Wrapper"
                # Interfaces come with their run-time type, arrays are concrete, a List may be derived.
                return {"iterable": ("GenericInterface", target, "v", True), "ilist": ("GenericInterface", target, "v", True),
                        "icol": ("GenericInterface", target, "v", True), "rocol": ("BaseTyped", target, "v", True),
                        "list": ("BaseTyped", target, "v", True), "array": ("Collection", target, "p", False)}[ref.generic]
        if ref.modifier or ref.generic:
            raise Unavailable(f"results of the form '{describe(ref)}' are not bound yet")
        if ref.name in RESULT:
            kind, letter, out = RESULT[ref.name]
            return kind, "nullptr", letter, out
        if ref.name == "stream":
            return "Abstract", "&wrpPye_tyds_StreamWrapper", "v", True
        if ref.name in ("iterable", "path"):
            raise Unavailable(f"'{ref.name}' results are not bound yet")
        x = self.bound(ref, near)
        if isinstance(x, Enum):
            return "Enum", f"&{spec_name(x)}", "i", False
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
            self.shims[name] = f"void {name}(void* fn, const NativeValue* a, NativeValue* r) noexcept {{ {unused}{body} }}"
        return name


def describe(ref: TypeRef) -> str:
    inner = {"array": f"{ref.name}[]", "": ref.name}.get(ref.generic, f"{ref.generic}<{ref.name}>")
    return f"{ref.modifier} {inner}".strip()


def spec_name(x) -> str:
    return f"spec_{x.tag}_{x.name}"


def shared_attempt_name(t: Type, m, number: int) -> str:
    return f"wrpPy_htgn_{t.tag}_{t.name}_{number:03d}_{m.name}"


def type_object(t: Type) -> str:
    return f"wrpPy_tyds_{t.tag}_{t.name}"


# ---- C++ of one type -------------------------------------------------------------------------

def emit_type(g: Gen, t: Type, out: list[str], notes: list[str]) -> None:
    T = f"{t.tag}_{t.name}"
    delegates = t.delegates
    index = {d: i for i, d in enumerate(delegates)}
    out.append(f"// ---- {t.tp_name}")
    out.append(f"extern const TypeSpec {spec_name(t)};")
    out.append(f"static const char* const dlg_{T}[] = {{{', '.join(cstr(d) for d in delegates)}}};")
    out.append(f"static const HostClassSpec hcs_{T} = {{{cstr(t.interop_type)}, dlg_{T}, {len(delegates)}}};")
    out.append(f"static void* slots_{T}[{max(len(delegates), 1)}];")
    out.append(f"static HostClass* host_{T}() {{ static HostClass h(hcs_{T}, slots_{T}); return &h; }}")
    refs = []
    for r in t.refs:
        if r in ("pe:idisposable", "pe:iterable"):
            refs.append(f"wrpPye_bltp_{r[3:]}_is_not_valid")
            continue
        if r.startswith(("gn:iterable:", "gn:ilist:", "gn:icol:")):
            _, kind, tag = r.split(":")
            refs.append(f"wrpPygn_bltp_{tag}_{kind}_is_not_valid")
            continue
        if ":" in r:
            notes.append(f"{t.name}: validity reference {r} is not consulted yet (its wrapper is not built)")
            continue
        x = g.b.find(r, t.module)
        if x is None or isinstance(x, Enum):
            notes.append(f"{t.name}: validity reference {r} is not bound")
            continue
        refs.append(f"wrpPy_bltp_{x.tag}_{x.name}_is_not_valid")
    if t.base:
        base = g.b.find(t.base, t.module)
        if base is not None:
            refs.insert(0, f"wrpPy_bltp_{base.tag}_{base.name}_is_not_valid")
    for r in refs:
        if not r.startswith(("wrpPye_", "wrpPygn_")):  # those are declared by their own headers
            out.append(f"bool {r}(std::string& message);")
    out.append(f"static PyHostState* state_{T}() {{")
    out.append("    static PyHostState* s = [] {")
    out.append("        auto* state = new PyHostState();  // lives for the process")
    if refs:
        out.append(f"        static const is_not_valid_fn refs[] = {{{', '.join(refs)}}};")
        out.append(f"        build_host_state(*state, *host_{T}(), refs, {len(refs)});")
    else:
        out.append(f"        build_host_state(*state, *host_{T}(), nullptr, 0);")
    out.append("        return state;")
    out.append("    }();")
    out.append("    return s;")
    out.append("}")
    out.append(f"bool wrpPy_bltp_{T}_is_not_valid(std::string& message) {{ return is_not_valid({spec_name(t)}, message); }}")

    def overloads(name: str, ovs: list[Overload], first_delegate: str, is_ctor: bool,
                  numbers: list[int] | None = None) -> tuple[str, int]:
        """The OverloadSpec table of a method or the constructors; numbers name their delegates."""
        rows = []
        for i, o in enumerate(ovs):
            delegate = index[first_delegate.format(numbers[i] if numbers else i)]
            try:
                params = [g.param(p.type, t) for p in o.params]
                ret = ("Class", f"&{spec_name(t)}", "p", False) if is_ctor else g.result(o.result, t)
            except Unavailable as e:
                # Bound but never called: the attempt fails with this reason, the group goes on.
                reason = f"{t.tp_name}.{name}: {e}"
                notes.append(reason)
                rows.append(f"{{{delegate}, nullptr, \"\", nullptr, nullptr, 0, Ret::Void, nullptr, "
                            f"{'true' if o.static else 'false'}, {cstr(reason)}}}")
                continue
            if len(params) > 16:  # the engine parses at most 16 "O&" pairs in one call
                raise BindingError(f"{t.tp_name}.{name}: {len(params)} parameters, at most 16 are bound")
            letters = "".join(p[2] for p in params)
            if not is_ctor and not o.static:
                letters = "p" + letters
            if ret[3]:
                letters += "p"
            shim = g.shim(ret[2], letters)
            pname = f"par_{T}_{name}_{i}"
            kname = f"kw_{T}_{name}_{i}"
            if params:
                out.append(f"static const ParamSpec {pname}[] = {{"
                           + ", ".join(f"{{Arg::{k}, {tgt}}}" for k, tgt, _ in params) + "};")
            out.append(f"static const char* const {kname}[] = {{"
                       + "".join(f"{cstr(p.name)}, " for p in o.params) + "nullptr};")
            rows.append(f"{{{delegate}, {shim}, {cstr('O&' * len(params))}, {kname}, "
                        f"{pname if params else 'nullptr'}, {len(params)}, Ret::{ret[0]}, {ret[1]}, "
                        f"{'true' if o.static else 'false'}, nullptr}}")
        table = f"ovl_{T}_{name}"
        out.append(f"static const OverloadSpec {table}[] = {{{', '.join(rows)}}};")
        return table, len(ovs)

    # Constructors.
    ctor_table = "nullptr, 0"
    if t.constructors:
        r = overloads("ctor", t.constructors, "ctor_{:03d}_" + t.name, True)
        ctor_table = f"{r[0]}, {r[1]}"

    # Methods: a collection class starts with its element's list and collection functions, then a
    # disposable type's context-manager pair.
    method_defs = []
    collection_kind, _, element = t.collection.partition(":")
    if collection_kind == "ilist":
        for name, fn, flags in (("extend", "ilist_extend", "METH_O"), ("insert", "ilist_insert", "METH_VARARGS"),
                                ("pop", "ilist_pop", "METH_VARARGS"), ("index", "ilist_index", "METH_VARARGS"),
                                ("count", "ilist_count", "METH_O"), ("sort", "ilist_sort", "METH_VARARGS | METH_KEYWORDS"),
                                ("reverse", "ilist_reverse", "METH_NOARGS"), ("copy", "ilist_copy", "METH_NOARGS")):
            method_defs.append(f'{{"{name}", reinterpret_cast<PyCFunction>(wrpPygn_bltp_{element}_{fn}), {flags}, nullptr}}')
    if collection_kind in ("ilist", "icol"):
        for name, fn, flags in (("append", "icol_append", "METH_O"), ("remove", "icol_remove", "METH_O"),
                                ("clear", "icol_clear", "METH_NOARGS"), ("contains", "icol_contains", "METH_O")):
            method_defs.append(f'{{"{name}", reinterpret_cast<PyCFunction>(wrpPygn_bltp_{element}_{fn}), {flags}, nullptr}}')
    if t.disposable:
        method_defs.append('{"__enter__", reinterpret_cast<PyCFunction>(wrpPye_bltp_idisposable_enter), METH_NOARGS, nullptr}')
        method_defs.append('{"__exit__", reinterpret_cast<PyCFunction>(wrpPye_bltp_idisposable_exit), METH_VARARGS, nullptr}')
    mixed = []
    for m in t.methods:
        numbered = list(enumerate(m.overloads))
        # A mixed method is two records under one name: its static and its instance overloads.
        parts = ([("001", [x for x in numbered if x[1].static]), ("000", [x for x in numbered if not x[1].static])]
                 if m.is_mixed else [("000", numbered)])
        records = []
        for number, group in parts:
            key = f"{m.name}_{number}" if m.is_mixed else m.name
            r = overloads(key, [o for _, o in group], "call_{:03d}_" + m.net, False, [i for i, _ in group])
            is_static = group[0][1].static
            fn = f"wrpPy_mgfn_{T}_{number}_{m.name}_{t.tag}"
            # The mixed method's descriptors call the tuple form; the method table takes the vector one.
            form = ("PyObject* args, PyObject* kwargs", "args, kwargs") if m.is_mixed else \
                ("ORVANE_METHOD_PARAMS", "ORVANE_METHOD_ARGS")
            flags = ("METH_VARARGS | METH_KEYWORDS" if m.is_mixed else "ORVANE_METH_CALL") + \
                (" | METH_STATIC" if is_static else "")
            inherited = ""
            if m.shared:  # exported for derived classes; the own group calls the overloads directly
                for number_, i in enumerate(m.shared):
                    out.append(f"PyObject* {shared_attempt_name(t, m, number_)}(PyObject* self, PyObject* args, "
                               f"PyObject* kwargs, PyObject** error) noexcept {{ return shared_attempt("
                               f"{spec_name(t)}, {r[0]}[{i}], self, args, kwargs, error); }}")
            if m.inherit:
                owner, base_method = inherited_method(g.b, t, m)
                attempts = [shared_attempt_name(owner, base_method, k) for k in range(len(base_method.shared))]
                out.append(f"static const SharedAttempt inh_{T}_{key}[] = {{{', '.join(attempts)}}};")
                inherited = f", inh_{T}_{key}, {len(attempts)}"
            out.append(f"static const MethodSpec mth_{T}_{key} = {{{cstr(m.name)}, {r[0]}, {r[1]}{inherited}}};")
            out.append(f"static PyObject* {fn}(PyObject* self, {form[0]}) noexcept {{ "
                       f"return call_method({spec_name(t)}, mth_{T}_{key}, self, {form[1]}); }}")
            records.append(f"{{{cstr(m.name)}, reinterpret_cast<PyCFunction>({fn}), {flags}, nullptr}}")
        if m.is_mixed:
            out.append(f"static PyMethodDef wrpPy_mxml_{T}_001_{m.name}_{t.tag}[] = {{{records[0]}}};")
            out.append(f"static PyMethodDef wrpPy_mxml_{T}_000_{m.name}_{t.tag}[] = {{{records[1]}}};")
            mixed.append(f"{{wrpPy_mxml_{T}_001_{m.name}_{t.tag}, wrpPy_mxml_{T}_000_{m.name}_{t.tag}}}")
        else:
            method_defs.append(records[0])

    # Properties.
    getset_defs = []
    for p in t.properties:
        getter = f"wrpPy_pafn_{T}_000_get_{p.name}_{t.tag}"
        setter = f"wrpPy_pafn_{T}_000_set_{p.name}_{t.tag}" if p.writable else "nullptr"
        try:
            rk, rtarget, rletter, rout = g.result(p.type, t)
            vk, vtarget, vletter = g.param(p.type, t) if p.writable else ("Object", "nullptr", "p")
        except Unavailable as e:
            reason = f"{t.tp_name}.{p.name}: {e}"
            notes.append(reason)
            out.append(f"static PyObject* {getter}(PyObject*, void*) noexcept {{ "
                       f"PyErr_SetString(PyExc_NotImplementedError, {cstr(reason)}); return nullptr; }}")
            if p.writable:
                out.append(f"static int {setter}(PyObject*, PyObject*, void*) noexcept {{ "
                           f"PyErr_SetString(PyExc_NotImplementedError, {cstr(reason)}); return -1; }}")
            getset_defs.append(f"{{{cstr(p.name)}, {getter}, {setter}, nullptr, nullptr}}")
            continue
        gshim = g.shim(rletter, "p" + ("p" if rout else ""))
        sshim = g.shim("v", "p" + vletter) if p.writable else "nullptr"
        setter_index = index[f"set_{p.net}"] if p.writable else "kNone"
        out.append(f"static const PropertySpec prp_{T}_{p.name} = {{{cstr(p.name)}, {index[f'get_{p.net}']}, "
                   f"{setter_index}, {gshim}, {sshim}, {{Arg::{vk}, {vtarget}}}, Ret::{rk}, {rtarget}}};")
        out.append(f"static PyObject* {getter}(PyObject* self, void*) noexcept {{ "
                   f"return get_property({spec_name(t)}, prp_{T}_{p.name}, self); }}")
        if p.writable:
            out.append(f"static int {setter}(PyObject* self, PyObject* value, void*) noexcept {{ "
                       f"return set_property({spec_name(t)}, prp_{T}_{p.name}, self, value); }}")
        getset_defs.append(f"{{{cstr(p.name)}, {getter}, {setter}, nullptr, nullptr}}")
    field_defs, static_setters = [], []
    for p in t.statics:
        getter = f"wrpPy_spvg_{T}_000_get_{p.name}_{t.tag}"
        try:
            rk, rtarget, rletter, rout = g.result(p.type, t)
            vk, vtarget, vletter = g.param(p.type, t) if p.writable else ("Object", "nullptr", "p")
        except Unavailable as e:
            reason = f"{t.tp_name}.{p.name}: {e}"
            notes.append(reason)
            out.append(f"static PyObject* {getter}(PyObject*, void*) noexcept {{ "
                       f"PyErr_SetString(PyExc_NotImplementedError, {cstr(reason)}); return nullptr; }}")
            field_defs.append(f"{{{cstr(p.name)}, {getter}, nullptr, nullptr, nullptr}}")
            continue
        gshim = g.shim(rletter, "p" if rout else "")
        sshim = g.shim("v", vletter) if p.writable else "nullptr"
        setter_index = index[f"setsa_{p.net}"] if p.writable else "kNone"
        out.append(f"static const StaticSpec sta_{T}_{p.name} = {{{cstr(p.name)}, {index[f'getsa_{p.net}']}, "
                   f"{setter_index}, {gshim}, {sshim}, {{Arg::{vk}, {vtarget}}}, Ret::{rk}, {rtarget}}};")
        out.append(f"static PyObject* {getter}(PyObject*, void*) noexcept {{ "
                   f"return get_static({spec_name(t)}, sta_{T}_{p.name}); }}")
        field_defs.append(f"{{{cstr(p.name)}, {getter}, nullptr, nullptr, nullptr}}")
        if p.writable:
            setter = f"wrpPy_spvg_{T}_000_set_{p.name}_{t.tag}"
            out.append(f"static PyObject* {setter}(PyObject*, PyObject* v) noexcept {{ "
                       f"return set_static({spec_name(t)}, sta_{T}_{p.name}, v); }}")
            static_setters.append(f"{{\"set_{p.name}\", reinterpret_cast<PyCFunction>({setter}), "
                                  "METH_O | METH_STATIC, nullptr}")
    populate = "nullptr"
    if field_defs or mixed:
        if field_defs:
            out.append(f"static PyGetSetDef wrpPy_sgsf_{T}_{t.tag}[] = {{{', '.join(field_defs)}}};")
        if mixed:
            out.append(f"static const MixedSpec mix_{T}[] = {{{', '.join(mixed)}}};")
        populate = f"wrpPy_eypi_{T}"
        out.append(f"int {populate}() noexcept {{ return populate(&{type_object(t)}, "
                   f"{f'wrpPy_sgsf_{T}_{t.tag}' if field_defs else 'nullptr'}, {len(field_defs)}, "
                   f"{f'mix_{T}' if mixed else 'nullptr'}, {len(mixed)}); }}")
    g.populate[t.name] = populate

    # Indexer, or the sequence and mapping slots of a collection class.
    sequence, mapping = "nullptr", "nullptr"
    if collection_kind in ("ilist", "icol"):
        gn = f"wrpPygn_bltp_{element}"
        il = (lambda f: f"{gn}_ilist_{f}") if collection_kind == "ilist" else (lambda f: "nullptr")
        out.append(f"static PySequenceMethods wrpPy_tysd_{T}_{t.tag} = {{{gn}_icol_sq_length, "
                   f"{il('sq_concat') if collection_kind == 'ilist' else gn + '_icol_sq_concat'}, "
                   f"{il('sq_repeat') if collection_kind == 'ilist' else gn + '_icol_sq_repeat'}, {il('sq_item')}, "
                   f"nullptr, {il('sq_ssitem')}, nullptr, {gn}_icol_sq_contains, "
                   f"{il('sq_inplace_concat') if collection_kind == 'ilist' else gn + '_icol_sq_inplace_concat'}, "
                   f"{il('sq_inplace_repeat') if collection_kind == 'ilist' else gn + '_icol_sq_inplace_repeat'}}};")
        sequence = f"&wrpPy_tysd_{T}_{t.tag}"
        if collection_kind == "ilist":
            out.append(f"static PyMappingMethods wrpPy_tygd_{T}_{t.tag} = {{{gn}_icol_sq_length, "
                       f"{gn}_ilist_mp_subscript, {gn}_ilist_mp_ssubscript}};")
            mapping = f"&wrpPy_tygd_{T}_{t.tag}"
        getset_defs.insert(0, f'{{"length", collection_length, nullptr, nullptr, '
                              f'reinterpret_cast<void*>(&{gn}_icol_sq_length)}}')
    if t.indexer:
        item = g.b.find(t.indexer.get("item", ""), t.module)
        wide = t.indexer.get("index") == "int64"
        if item is None or isinstance(item, Enum):
            notes.append(f"{t.tp_name}[]: the item type {t.indexer.get('item')} is not bound yet")
        else:
            setter = index.get("btp_SqSetItem", "kNone")
            out.append(f"static const IndexerSpec idx_{T} = {{{index['btp_SqGetItem']}, {setter}, "
                       f"{'true' if wide else 'false'}, &{spec_name(item)}}};")
            out.append(f"PyObject* wrpPy_blts_{T}_sq_item(PyObject* self, Py_ssize_t i) noexcept {{ "
                       f"return sq_item({spec_name(t)}, idx_{T}, self, i); }}")
            ass = "nullptr"
            if t.indexer.get("writable"):
                ass = f"wrpPy_blts_{T}_sq_ssitem"
                out.append(f"int {ass}(PyObject* self, Py_ssize_t i, PyObject* v) noexcept {{ "
                           f"return sq_ass_item({spec_name(t)}, idx_{T}, self, i, v); }}")
            out.append(f"static PySequenceMethods wrpPy_tysd_{T}_{t.tag} = {{nullptr, nullptr, nullptr, "
                       f"wrpPy_blts_{T}_sq_item, nullptr, {ass}, nullptr, nullptr, nullptr, nullptr}};")
            sequence = f"&wrpPy_tysd_{T}_{t.tag}"

    # Built-ins, in the method table after the members.
    B = f"wrpPy_blts_{T}_000"
    out.append(f"static PyObject* {B}_type_of_{t.tag}(PyObject*, PyObject*) noexcept {{ "
               f"return builtin_type_of({spec_name(t)}); }}")
    for op in ("cast_to", "cast_as", "is_assignable", "reinterpret_obj"):
        out.append(f"static PyObject* {B}_{op}_{t.tag}(PyObject*, PyObject* v) noexcept {{ "
                   f"return builtin_{op}({spec_name(t)}, v); }}")
    if t.cast_from:
        out.append(f"static PyObject* {B}_cast_from_{t.tag}(PyObject* self, PyObject* v) noexcept {{ "
                   f"return builtin_cast_from({spec_name(t)}, self, v); }}")
    else:
        out.append(f"static PyObject* {B}_cast_from_{t.tag}(PyObject*, PyObject*) noexcept {{ "
                   f"return builtin_cast_from_stub(); }}")
    method_defs.append('{"get_type", reinterpret_cast<PyCFunction>(wrapClrObject_get_type), METH_NOARGS, nullptr}')
    method_defs += static_setters
    for op, flags in (("type_of", "METH_NOARGS | METH_STATIC"), ("cast_to", "METH_O | METH_STATIC"),
                      ("cast_from", "METH_O"), ("reinterpret_obj", "METH_O | METH_STATIC"),
                      ("cast_as", "METH_O | METH_STATIC"), ("is_assignable", "METH_O | METH_STATIC")):
        method_defs.append(f'{{"_{op}", reinterpret_cast<PyCFunction>({B}_{op}_{t.tag}), {flags}, nullptr}}')

    out.append(f"static PyMethodDef wrpPy_tymd_{T}_{t.tag}[] = {{{', '.join(method_defs)}, "
               "{nullptr, nullptr, 0, nullptr}};")
    if getset_defs:
        out.append(f"static PyGetSetDef wrpPy_typd_{T}_{t.tag}[] = {{{', '.join(getset_defs)}, "
                   "{nullptr, nullptr, nullptr, nullptr, nullptr}};")

    # Slots and the type object.
    out.append(f"static PyObject* wrpPy_tpsb_{T}_tp_new_{t.tag}(PyTypeObject* type, PyObject* a, PyObject* k) "
               f"noexcept {{ return tp_new({spec_name(t)}, type, a, k); }}")
    init = "wrapClrObject_tp_init_fault"
    if t.kind == "class" and t.constructors:
        init = f"wrpPy_tpsb_{T}_tp_init_{t.tag}"
        out.append(f"static int {init}(PyObject* self, PyObject* a, PyObject* k) noexcept {{ "
                   f"return tp_init({spec_name(t)}, self, a, k); }}")
    base = g.b.find(t.base, t.module) if t.base else None
    out.append(f"PyTypeObject {type_object(t)} = make_wrapper_type({cstr(t.tp_name)}, wrpPy_tymd_{T}_{t.tag}, "
               f"{f'wrpPy_typd_{T}_{t.tag}' if getset_defs else 'nullptr'}, "
               f"{f'&{type_object(base)}' if base else 'nullptr'}, {init}, wrpPy_tpsb_{T}_tp_new_{t.tag}, "
               f"{sequence}, {mapping}, {g.iteration(t, notes)});")
    kind = {"class": "Class", "interface": "Interface", "static": "Static"}[t.kind]
    bi = {b: index.get(b, "kNone") for b in ("btp_TypeOf", "btp_CastTo", "btp_CastFrom", "btp_ReInterpretObj",
                                             "btp_CastAs", "btp_IsAssignable")}
    out.append(f"const TypeSpec {spec_name(t)} = {{{cstr(t.name)}, {u16(t.dotnet)}, Kind::{kind}, &{type_object(t)}, "
               f"&hcs_{T}, slots_{T}, host_{T}, state_{T}, nullptr, {ctor_table}, "
               f"{{{', '.join(str(v) for v in bi.values())}}}}};")
    # The converters other units call by name.
    if t.kind == "interface":
        out.append(f"int wrpPy_conv_py_to_clr_{T}(PyObject* o, VariantArg* out) noexcept {{ "
                   f"return conv_py_to_clr_interface({spec_name(t)}, o, out); }}")
        out.append(f"PyObject* wrpPy_conv_clr_to_py_{T}(const PyObjectOutArg* out) noexcept {{ "
                   f"return conv_clr_to_py_interface({spec_name(t)}, out); }}")
    else:
        out.append(f"int wrpPy_conv_py_to_clr_{T}(PyObject* o, void** handle) noexcept {{ "
                   f"return conv_py_to_clr_class({spec_name(t)}, o, handle); }}")
        out.append(f"PyObject* wrpPy_conv_clr_to_py_{T}(void* handle) noexcept {{ "
                   f"return conv_clr_to_py_class({spec_name(t)}, handle); }}")
    out.append("")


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


def emit_enum(e: Enum, out: list[str]) -> None:
    E = f"{e.tag}_{e.name}"
    delegates = e.delegates
    out.append(f"// ---- {e.module.python}.{e.name}")
    out.append(f"PyObject* wrpPy_tyds_{E}_{e.tag} = nullptr;")
    out.append(f"static PyObject* vmap_{E} = nullptr;")
    out.append(f"static const char* const names_{E}[] = {{{', '.join(cstr(n) for n, _ in e.members)}}};")
    out.append(f"static const int32_t values_{E}[] = {{{', '.join(str(v) for _, v in e.members)}}};")
    out.append(f"static const char* const dlg_{E}[] = {{{', '.join(cstr(d) for d in delegates)}}};")
    out.append(f"static const HostClassSpec hcs_{E} = {{{cstr(e.interop_type)}, dlg_{E}, {len(delegates)}}};")
    out.append(f"static HostClass* host_{E}() {{ static BoundHost<{len(delegates)}> h(hcs_{E}); return &h.host; }}")
    out.append(f"static PyHostState* state_{E}() {{ static PyHostState* s = [] {{ auto* st = new PyHostState(); "
               f"build_host_state(*st, *host_{E}(), nullptr, 0); return st; }}(); return s; }}")
    out.append(f"const EnumSpec {spec_name(e)} = {{{cstr(e.name)}, {cstr(e.module.python + '.' + e.name)}, "
               f"{'true' if e.base == 'IntFlag' else 'false'}, names_{E}, values_{E}, {len(e.members)}, "
               f"&wrpPy_tyds_{E}_{e.tag}, &vmap_{E}, host_{E}, state_{E}}};")
    defs = []
    for name, fn, flags, on_member in ENUM_BUILTINS:
        f = f"wrpPy_blts_{E}_000{name if name.startswith('_') else '_' + name}_{e.tag}"
        if fn is None:
            out.append(f"static PyObject* {f}(PyObject*, PyObject*) noexcept {{ return builtin_cast_from_stub(); }}")
        elif "NOARGS" in flags and not on_member:
            out.append(f"static PyObject* {f}(PyObject*, PyObject*) noexcept {{ return {fn}({spec_name(e)}); }}")
        elif on_member:
            out.append(f"static PyObject* {f}(PyObject* self, PyObject*) noexcept {{ return {fn}({spec_name(e)}, self); }}")
        else:
            out.append(f"static PyObject* {f}(PyObject*, PyObject* v) noexcept {{ return {fn}({spec_name(e)}, v); }}")
        defs.append(f"{{{cstr(name)}, reinterpret_cast<PyCFunction>({f}), {flags}, nullptr}}")
    out.append(f"static PyMethodDef wrpPy_amml_{E}[] = {{{', '.join(defs)}, {{nullptr, nullptr, 0, nullptr}}}};")
    out.append(f"PyObject* wrpPy_eypi_{E}() noexcept {{ return build_enum({spec_name(e)}, wrpPy_amml_{E}); }}")
    out.append(f"int wrpPy_conv_py_to_clr_{E}(PyObject* o, int32_t* out) noexcept {{ "
               f"return conv_py_to_clr_enum({spec_name(e)}, o, out); }}")
    out.append(f"PyObject* wrpPy_conv_clr_to_py_{E}(int32_t value) noexcept {{ "
               f"return conv_clr_to_py_enum({spec_name(e)}, value); }}")
    out.append("")


def emit_declarations(b: Bindings) -> list[str]:
    """Every type description and type object, so that any table may name any type."""
    out = []
    for t in b.all_types():
        out.append(f"extern const TypeSpec {spec_name(t)};")
        out.append(f"extern PyTypeObject {type_object(t)};")
        for m in t.methods:
            for k in range(len(m.shared)):
                out.append(f"PyObject* {shared_attempt_name(t, m, k)}(PyObject*, PyObject*, PyObject*, PyObject**) noexcept;")
    for e in b.all_enums():
        out.append(f"extern const EnumSpec {spec_name(e)};")
    return out + [""]


def emit_module(g: Gen, m, notes: list[str]) -> str:
    out = [
        "// Generated from the binding description; do not edit.",
        '#include "engine/module_start.h"',
        '#include "runtime/stream_wrapper.h"',
        '#include "runtime/interop_wrappers.h"',
        '#include "generic/pygn_names.h"',
        "",
        "// The names other units link to live in namespace orvane; the engine serves them.",
        "namespace orvane {",
        "using namespace engine;",
        "",
    ] + emit_declarations(g.b)
    for e in m.enums:
        emit_enum(e, out)
    for t in m.types:
        emit_type(g, t, out, notes)
    enums = ", ".join(f"{{{cstr(e.name)}, wrpPy_eypi_{e.tag}_{e.name}}}" for e in m.enums)
    types = []
    for t in m.types:
        ifcs = []
        for name in t.implicit:
            x = g.interface_type(name, t)
            if x is None:
                notes.append(f"{t.name}: interface mark {name} is not bound yet")
            else:
                ifcs.append(f"&{x}")
        out.append(f"static PyTypeObject* const ifc_{t.tag}_{t.name}[] = {{{', '.join(ifcs) or 'nullptr'}}};")
        outer = g.b.find(t.outer, t.module) if t.outer else None
        types.append(f"{{&{spec_name(t)}, {cstr(t.name)}, {f'&{type_object(outer)}' if outer else 'nullptr'}, "
                     f"ifc_{t.tag}_{t.name}, {len(ifcs)}, {g.populate[t.name]}}}")
    out.append(f"static const ModuleEnum enums_{m.tag}[] = {{{enums or '{nullptr, nullptr}'}}};")
    out.append(f"static const ModuleType types_{m.tag}[] = {{{', '.join(types) or '{nullptr, nullptr, nullptr, nullptr, 0}'}}};")
    out.append(f"static PyModuleDef wrpPy_mlds_{m.tag}_{m.short} = {{PyModuleDef_HEAD_INIT, {cstr(m.python)}, "
               "nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};")
    children = [c for c in m.children if any(x.python == f"{m.python}.{c}" for x in g.b.modules)]
    for c in children:
        child = next(x for x in g.b.modules if x.python == f"{m.python}.{c}")
        out.append(f"PyObject* wrpPy_mlit_{child.tag}_{child.short}() noexcept;")
    rows = ", ".join(f"{{{cstr(c)}, wrpPy_mlit_{next(x for x in g.b.modules if x.python == f'{m.python}.{c}').tag}_{c}}}"
                     for c in children)
    out.append(f"static const ModuleChild children_{m.tag}[] = {{{rows or '{nullptr, nullptr}'}}};")
    out.append(f"static const ModuleSpec mod_{m.tag} = {{&wrpPy_mlds_{m.tag}_{m.short}, {'true' if m.python == 'orvane.email' else 'false'}, "
               f"children_{m.tag}, {len(children)}, enums_{m.tag}, {len(m.enums)}, types_{m.tag}, {len(m.types)}}};")
    out.append(f"PyObject* wrpPy_mlit_{m.tag}_{m.short}() noexcept {{ return start_module(mod_{m.tag}); }}")
    out += ["", "}  // namespace orvane", ""]
    return "\n".join(out)


def emit_shims(g: Gen) -> str:
    out = ["// Generated: one call shim per native signature shape; do not edit.",
           '#include "engine/binding.h"', "", "namespace orvane {", "namespace engine {", ""]
    out += [f"{s}" for _, s in sorted(g.shims.items())]
    out += ["", "}  // namespace engine", "}  // namespace orvane", ""]
    header = ["// Generated: the call shims; do not edit.", "#pragma once", '#include "engine/binding.h"', "",
              "namespace orvane {", "namespace engine {"]
    header += [f"void {name}(void* fn, const NativeValue* a, NativeValue* r) noexcept;" for name in sorted(g.shims)]
    header += ["}  // namespace engine", "}  // namespace orvane", ""]
    return "\n".join(out), "\n".join(header)


def main() -> int:
    bindings_dir, cpp_dir, cs_file = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    b = load(bindings_dir)
    import gen_generic
    g = Gen(b, gen_generic.load(bindings_dir))
    notes: list[str] = []
    cpp_dir.mkdir(parents=True, exist_ok=True)
    modules = [emit_module(g, m, notes) for m in b.modules]
    shims_cpp, shims_h = emit_shims(g)
    files = {
        "modules.cpp": "\n".join(modules).replace('#include "engine/module_start.h"\n',
                                                  '#include "engine/module_start.h"\n#include "shims.h"\n'),
        "shims.cpp": shims_cpp,
        "shims.h": shims_h,
        "modules.inc": "".join(f"ORVANE_MODULE({m.tag}, {m.short})\n" for m in b.modules),
    }
    for name, text in files.items():
        path = cpp_dir / name
        if not path.exists() or path.read_text() != text:
            path.write_text(text)
    import glue
    glue.write(b, g, cs_file)
    (cpp_dir / "unbound.txt").write_text("\n".join(notes) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
