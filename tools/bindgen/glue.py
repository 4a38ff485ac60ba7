"""The C# glue of the interop assembly: one [UnmanagedCallersOnly] method per delegate, in binding
order, that decodes the native forms, calls the stand-in model and encodes the result.

Only the types that the stand-in models (standin/dotnet/Orvane.Email/model.toml) reach the model;
the delegates of the others exist, so that binding succeeds, and raise "no model" when called.
"""
from __future__ import annotations

import tomllib
from pathlib import Path

from model import Enum, Type, TypeRef, Unavailable

# The C# type of an enumeration's values, by width.
ENUM_CS = {"uint8": "byte", "int32": "int", "int64": "long"}
CS = {"p": "IntPtr", "b": "byte", "c": "sbyte", "h": "short", "H": "ushort", "i": "int", "I": "uint", "q": "long",
      "Q": "ulong", "f": "float", "d": "double", "v": "void"}


def model_types(root: Path) -> set[str]:
    path = root / "standin" / "dotnet" / "Orvane.Email" / "model.toml"
    if not path.exists():
        return set()
    with open(path, "rb") as f:
        return set(tomllib.load(f).get("types", []))


def cs_type(x) -> str:
    return "global::" + x.dotnet.replace("+", ".")


class Glue:
    def __init__(self, b, g):
        self.b, self.g = b, g

    def decode(self, ref: TypeRef, t: Type, arg: str) -> str:
        """C# expression reading a native argument as the model's value."""
        n = ref.name
        if ref.generic in ("iterable", "ilist", "list", "array"):
            e = self.g.element(ref, t)
            item = {"str": "string", "bytes": "byte[]", "int32": "int", "int64": "long", "datetime": "DateTime",
                    "object": "object", "guid": "Guid", "stream": "System.IO.Stream"}.get(n)
            if item is None:
                item = cs_type(self.b.find(n, t.module))
            reader = {"iterable": "Enumerable", "ilist": "List", "list": "List", "array": "Array"}[ref.generic]
            return (f"Orvane.Lumvic.Generic.GenericArgs.{reader}<{item}>("
                    f"Orvane.Lumvic.Generic.GenericCatalogue.E{e.hash}, (VariantArg*){arg})")
        simple = {
            "str": f"PyApi.Decode(*(PyStringArg*){arg})", "path": f"PyApi.Decode(*(PyStringArg*){arg})",
            "bytes": f"PyApi.ReadBytes((PyBytesArg*){arg})", "bool": f"({arg} != 0)", "char": f"(char){arg}",
            "guid": f"new Guid(new ReadOnlySpan<byte>((void*){arg}, 16))",
            "datetime": f"PyValues.DateTimeFromWord({arg})", "timespan": f"new TimeSpan({arg})",
            "decimal": f"PyValues.DecimalFromWords((int*){arg})", "object": f"Variants.Read((VariantArg*){arg})",
            "stream": f"StreamArgs.Open((VariantArg*){arg})",
        }
        if n in simple:
            return simple[n]
        if n in ("int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32", "float64"):
            return arg
        x = self.b.find(n, t.module)
        if isinstance(x, Enum):
            return f"({cs_type(x)}){arg}"
        if x.kind == "interface":
            return f"({cs_type(x)})Variants.ReadHandle((VariantArg*){arg})"
        return f"({cs_type(x)})Handles.GetOrNull({arg})"

    def encode(self, ref: TypeRef | None, t: Type, value: str, out: str) -> list[str]:
        """C# statements returning (or writing) a model value in its native form."""
        if ref is None:
            return [f"{value};", "return;"] if value else ["return;"]
        n = ref.name
        if ref.generic == "array":
            return [f"return Handles.New({value});"]
        if ref.generic:  # an interface or base-typed collection: kind 0 keeps a .NET reference
            return [f"object s = {value};", f"((int*){out})[0] = 0;", f"((IntPtr*){out})[1] = Handles.New(s);",
                    f"((long*){out})[2] = s == null ? 0 : s.GetType().TypeHandle.Value.ToInt64();", "return;"]
        if n == "str":
            return [f"return PyApi.NewStrOrNone({value});"]
        if n == "bytes" or n == "object":
            return [f"return PyValues.Write({value});"]
        if n == "bool":
            return [f"return (byte)({value} ? 1 : 0);"]
        if n == "stream":  # an abstract result: kind 0 keeps a .NET reference, with its type key
            return [f"object s = {value};", f"((int*){out})[0] = 0;", f"((IntPtr*){out})[1] = Handles.New(s);",
                    f"((long*){out})[2] = s == null ? 0 : s.GetType().TypeHandle.Value.ToInt64();", "return;"]
        if n == "char":
            return [f"return (ushort){value};"]
        if n == "timespan":
            return [f"return ({value}).Ticks;"]
        if n == "datetime":
            return [f"var v = {value};", f"((long*){out})[0] = PyValues.DateTimeWord(v);",
                    f"((long*){out})[1] = v.Kind == DateTimeKind.Local ? TimeZoneInfo.Local.GetUtcOffset(v).Ticks : 0;",
                    "return;"]
        if n == "guid":
            return [f"({value}).TryWriteBytes(new Span<byte>((void*){out}, 16));", "return;"]
        if n == "decimal":
            return [f"decimal.GetBits({value}, new Span<int>((void*){out}, 4));", "return;"]
        if n in ("int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32", "float64"):
            return [f"return {value};"]
        x = self.b.find(n, t.module)
        if isinstance(x, Enum):
            return [f"return ({ENUM_CS[x.width]}){value};"]
        if x.kind == "interface":
            return [f"object o = {value};", f"((IntPtr*){out})[0] = Handles.New(o);",
                    f"((long*){out})[1] = o == null ? 0 : o.GetType().TypeHandle.Value.ToInt64();", "return;"]
        return [f"return Handles.New({value});"]


def signature(g, t: Type, params, result, instance: bool, ctor: bool):
    """(C# return type, [C# parameter declarations], names, out-pointer name or None)."""
    decl, names = [], []
    if instance:
        decl.append("IntPtr self")
    for p in params:
        _, _, letter = g.param(p.type, t)
        decl.append(f"{CS[letter]} {safe(p.name)}")
        names.append(safe(p.name))
    if ctor:
        return "IntPtr", decl, names, None
    kind, _, letter, out = g.result(result, t)
    if out:
        decl.append("IntPtr result")
        return "void", decl, names, "result"
    return CS[letter], decl, names, None


def safe(name: str) -> str:
    return "@" + name


def write_model_enums(b, path: Path) -> None:
    """The enumerations of the library model: pure data, taken from the description."""
    out = ["// Generated from the binding description; do not edit.", ""]
    for e in b.all_enums():
        ns, _, name = e.dotnet.rpartition(".")
        flags = "[System.Flags] " if e.base == "IntFlag" else ""
        members = ", ".join(f"{pascal(n)} = {v}" for n, v in e.members)
        underlying = "" if e.width == "int32" else f" : {ENUM_CS[e.width]}"
        out += [f"namespace {ns}", "{", f"    {flags}public enum {name}{underlying} {{ {members} }}", "}", ""]
    text = "\n".join(out)
    if not path.exists() or path.read_text() != text:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def pascal(upper: str) -> str:
    return "".join(w.capitalize() for w in upper.split("_"))


def write(b, g, cs_file: Path) -> None:
    root = Path(__file__).resolve().parents[2]
    modelled = model_types(root)
    glue = Glue(b, g)
    out = ["// Generated from the binding description; do not edit.",
           "using System;", "using System.Runtime.InteropServices;", "using Orvane.Lumvic.Interop;", ""]
    for t in b.all_types():
        ns, _, cls = t.interop_type.rpartition(".")
        model = t.name in modelled
        out += [f"namespace {ns}", "{", f"    public static unsafe class {cls}", "    {"]
        body: list[str] = []

        def method(name, ret, decl, lines):
            body.append("        [UnmanagedCallersOnly]")
            body.append(f"        public static {ret} {name}({', '.join(decl)})")
            body.append("        {")
            body.append("            try")
            body.append("            {")
            body.extend(f"                {x}" for x in lines)
            body.append("            }")
            body.append("            catch (Exception e)")
            body.append("            {")
            body.append("                PyApi.Report(e);")
            if ret != "void":
                body.append("                return default;")
            body.append("            }")
            body.append("        }")
            body.append("")

        def unavailable(name, why, ret="void", decl=()):
            # Without a model the delegate keeps its native form: .NET answers with an exception.
            method(name, ret, list(decl), [f'throw new NotSupportedException("{why}");'])

        no_model = f"the stand-in has no model of {t.name}"

        target = f"(({cs_type(t)})Handles.Get(self))"
        for i, o in enumerate(t.constructors):
            name = f"ctor_{i:03d}_{t.name}"
            try:
                ret, decl, names, _ = signature(g, t, o.params, None, False, True)
            except Unavailable as e:
                unavailable(name, str(e))
                continue
            if not model:
                unavailable(name, no_model, ret, decl)
                continue
            args = ", ".join(glue.decode(p.type, t, n) for p, n in zip(o.params, names))
            method(name, ret, decl, [f"return Handles.New(new {cs_type(t)}({args}));"])
        for m in t.methods:
            for i, o in enumerate(m.overloads):
                name = f"call_{i:03d}_{m.net}"
                try:
                    ret, decl, names, out_name = signature(g, t, o.params, o.result, not o.static, False)
                except Unavailable as e:
                    unavailable(name, str(e))
                    continue
                if not model:
                    unavailable(name, no_model, ret, decl)
                    continue
                args = ", ".join(glue.decode(p.type, t, n) for p, n in zip(o.params, names))
                call = f"{cs_type(t) if o.static else target}.{m.net}({args})"
                method(name, ret, decl, glue.encode(o.result, t, call, out_name))
        # Instance properties (get_/set_, on the object) and static ones (getsa_/setsa_, on the class).
        for props, get, put, owner, instance in ((t.properties, "get_", "set_", target, True),
                                                 (t.statics, "getsa_", "setsa_", cs_type(t), False)):
            for p in props:
                setter_decl = ["IntPtr self"] if instance else []
                try:
                    ret, decl, _, out_name = signature(g, t, [], p.type, instance, False)
                    if p.writable:
                        setter_decl.append(f"{CS[g.param(p.type, t)[2]]} value")
                except Unavailable as e:
                    unavailable(f"{get}{p.net}", str(e))
                    if p.writable:
                        unavailable(f"{put}{p.net}", str(e))
                    continue
                if not model:
                    unavailable(f"{get}{p.net}", no_model, ret, decl)
                    if p.writable:
                        unavailable(f"{put}{p.net}", no_model, "void", setter_decl)
                    continue
                method(f"{get}{p.net}", ret, decl, glue.encode(p.type, t, f"{owner}.{p.net}", out_name))
                if p.writable:
                    method(f"{put}{p.net}", "void", setter_decl,
                           [f"{owner}.{p.net} = {glue.decode(p.type, t, 'value')};"])
        if t.indexer:
            index_type = "long" if t.indexer.get("index") == "int64" else "int"
            item = b.find(t.indexer.get("item", ""), t.module)
            decl = ["IntPtr self", f"{index_type} index", "IntPtr* item"]
            if not model or item is None:
                unavailable("btp_SqGetItem", no_model, "int", decl)
            else:
                # Status 2 is an index out of range.
                method("btp_SqGetItem", "int", decl,
                       [f"var o = {target};", "if (index < 0 || index >= o.Count) return 2;",
                        "*item = Handles.New(o[(int)index]);", "return 0;"])
            if t.indexer.get("writable"):
                decl = ["IntPtr self", f"{index_type} index", "IntPtr item"]
                if not model or item is None:
                    unavailable("btp_SqSetItem", no_model, "int", decl)
                else:
                    method("btp_SqSetItem", "int", decl,
                           [f"var o = {target};", "if (index < 0 || index >= o.Count) return 2;",
                            f"o[(int)index] = ({cs_type(item)})Handles.GetOrNull(item);", "return 0;"])
        # The built-ins: type, casts, assignability over the model's own type.
        if not model:
            unavailable("btp_TypeOf", no_model, "int", ["IntPtr* type"])
            if t.kind != "static":
                unavailable("btp_CastTo", no_model, "int", ["VariantArg* value", "IntPtr* result"])
                if t.cast_from:
                    unavailable("btp_CastFrom", no_model, "int", ["IntPtr self", "IntPtr type", "IntPtr* result"])
                if t.kind == "interface":
                    unavailable("btp_CastAs", no_model, "int", ["VariantArg* value", "IntPtr* result"])
                    unavailable("btp_IsAssignable", no_model, "int", ["VariantArg* value"])
                else:
                    unavailable("btp_ReInterpretObj", no_model, "int", ["IntPtr obj", "IntPtr* result"])
                    unavailable("btp_CastAs", no_model, "int", ["IntPtr obj", "IntPtr* result"])
                    unavailable("btp_IsAssignable", no_model, "int", ["IntPtr obj"])
            out += body
            out += ["    }", "}", ""]
            continue
        T = cs_type(t)
        probe = f"Variants.ReadHandle(value) is {T}" if t.kind == "interface" else f"Handles.GetOrNull(obj) is {T}"
        method("btp_TypeOf", "int", ["IntPtr* type"], [f"*type = Handles.New(typeof({T}));", "return 1;"])
        if t.kind != "static":
            method("btp_CastTo", "int", ["VariantArg* value", "IntPtr* result"],
                   [f"if (Variants.ReadHandle(value) is not {T} o) return 0;", "*result = Handles.New(o);", "return 1;"])
            if t.cast_from:
                method("btp_CastFrom", "int", ["IntPtr self", "IntPtr type", "IntPtr* result"],
                       ["object o = Conversions.To(Handles.Get(self), (Type)Handles.Get(type));",
                        "if (o == null) return 0;", "*result = Handles.New(o);", "return 1;"])
            if t.kind == "interface":
                method("btp_CastAs", "int", ["VariantArg* value", "IntPtr* result"],
                       [f"if (Variants.ReadHandle(value) is not {T} o) return 0;", "*result = Handles.New(o);",
                        "return 1;"])
                method("btp_IsAssignable", "int", ["VariantArg* value"], [f"return {probe} ? 1 : 0;"])
            else:
                method("btp_ReInterpretObj", "int", ["IntPtr obj", "IntPtr* result"],
                       [f"*result = Handles.New(({T})Handles.Get(obj));", "return 1;"])
                method("btp_CastAs", "int", ["IntPtr obj", "IntPtr* result"],
                       [f"if (Handles.GetOrNull(obj) is not {T} o) return 0;", "*result = Handles.New(o);",
                        "return 1;"])
                method("btp_IsAssignable", "int", ["IntPtr obj"], [f"return {probe} ? 1 : 0;"])
        out += body
        out += ["    }", "}", ""]
    for e in b.all_enums():
        ns, _, cls = e.interop_type.rpartition(".")
        E = cs_type(e)
        # The enumeration's built-ins over its .NET type; values cross at the enumeration's width.
        V = ENUM_CS[e.width]
        to = {"byte": "ToByte", "int": "ToInt32", "long": "ToInt64"}[V]
        rows = [
            ("btp_TypeOf", "IntPtr* type", [f"*type = Handles.New(typeof({E}));", "return 1;"]),
            ("btp_CastTo", f"VariantArg* value, {V}* result",
             [f"if (Variants.ReadHandle(value) is not {E} v) return 0;", f"*result = ({V})v;", "return 1;"]),
            ("btp_ReInterpretObj", f"IntPtr obj, {V}* result",
             [f"*result = Convert.{to}(Handles.Get(obj));", "return 1;"]),
            ("btp_AsUniEnum", f"{V} value, IntPtr* result", [f"*result = Handles.New(({E})value);", "return 1;"]),
            ("btp_CastAs", f"IntPtr obj, {V}* result",
             [f"if (Handles.GetOrNull(obj) is not {E} v) return 0;", f"*result = ({V})v;", "return 1;"]),
            ("btp_IsAssignable", "IntPtr obj", [f"return Handles.GetOrNull(obj) is {E} ? 1 : 0;"]),
            ("btp_GetType", f"{V} value, IntPtr* result", [f"*result = Handles.New(typeof({E}));", "return 1;"]),
        ]
        out += [f"namespace {ns}", "{", f"    public static unsafe class {cls}", "    {"]
        for name, params, lines in rows:
            out += ["        [UnmanagedCallersOnly]", f"        public static int {name}({params})", "        {",
                    "            try", "            {"]
            out += [f"                {x}" for x in lines]
            out += ["            }", "            catch (Exception e)", "            {", "                PyApi.Report(e);",
                    "                return 0;", "            }", "        }", ""]
        out += ["    }", "}", ""]
    text = "\n".join(out)
    if not cs_file.exists() or cs_file.read_text() != text:
        cs_file.parent.mkdir(parents=True, exist_ok=True)
        cs_file.write_text(text)
    write_model_enums(b, cs_file.parent.parent / "model" / "Enums.g.cs")
