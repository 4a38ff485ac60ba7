"""The C# glue of the interop assembly: one [UnmanagedCallersOnly] method per delegate, in binding
order, that decodes the native forms, calls the stand-in model and encodes the result.

Every bound type reaches the model: the hand-written one (standin/dotnet/Orvane.Email, its types
listed in model.toml) or the part generated from the description (standin_model.py). Every delegate
starts with the stand-in's hooks: the call log and ORVANE_STANDIN_THROW.
"""
from __future__ import annotations

from pathlib import Path

from model import Enum, Param, Type, TypeRef, Unavailable, write_if_changed
from rows import write_glue as write_row_glue
from standin_model import ModelWriter, entry
from standin_model import write as write_model

# The C# type of an enumeration's values, by width.
ENUM_CS = {"uint8": "byte", "int32": "int", "int64": "long"}
# The members whose first call the start thread prepares (ExchangeHost.Prepare), with the last of its
# steps each needs: such a call waits while one of those is under way, which it would otherwise do
# again beside it; any other call goes on.
PREPARED = {("Orvane.Email.MailMessage", "Load"): "Loading", ("Orvane.Email.MailMessage", "Save"): "Saving"}
CS = {"p": "IntPtr", "b": "byte", "c": "sbyte", "h": "short", "H": "ushort", "i": "int", "I": "uint", "q": "long",
      "Q": "ulong", "f": "float", "d": "double", "v": "void"}


def cs_type(x) -> str:
    return "global::" + x.dotnet.replace("+", ".")


class Gap(Exception):
    """A type that the glue cannot pass to the model yet, though the engine can: the delegate keeps
    its native form and throws, naming it."""


class Glue:
    def __init__(self, b, g, model: ModelWriter):
        self.b, self.g, self.model = b, g, model
        self.pending: set[tuple[str, str]] = set()  # hand-written members not held yet

    def decode(self, ref: TypeRef, t: Type, arg: str) -> str:
        """C# expression reading a native argument as the model's value (a nullable one from its
        has-value flag, arg_has, and its value)."""
        n = ref.name
        if ref.modifier == "nullable" and not ref.generic:
            inner = TypeRef(n)
            return f"({arg}_has != 0 ? ({self.model.cs(inner, t)}?)({self.decode(inner, t, arg)}) : null)"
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
            "iterable": f"Variants.Enumerable((VariantArg*){arg})",
            "enum": f"(global::System.Enum)Handles.GetOrNull({arg})",
        }
        if n in simple:
            return simple[n]
        if n in ("int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32", "float64"):
            return arg
        x = self.b.find(n, t.module)
        if x is None:
            raise Gap(f"parameters of type '{n}'")
        if isinstance(x, Enum):
            return f"({cs_type(x)}){arg}"
        if x.kind == "interface":
            return f"({cs_type(x)})Variants.ReadHandle((VariantArg*){arg})"
        return f"({cs_type(x)})Handles.GetOrNull({arg})"

    def write_out(self, ref: TypeRef, t: Type, value: str, room: str) -> list[str]:
        """C# statements writing a by-reference parameter's out value into its room."""
        n = ref.name
        if n == "str":
            return [f"*(IntPtr*){room} = PyApi.NewStrOrNone({value});"]
        if n == "datetime":
            return [f"((long*){room})[0] = PyValues.DateTimeWord({value});",
                    f"((long*){room})[1] = {value}.Kind == DateTimeKind.Local ? "
                    f"TimeZoneInfo.Local.GetUtcOffset({value}).Ticks : 0;"]
        if n == "bool":
            return [f"*(byte*){room} = (byte)({value} ? 1 : 0);"]
        cs = {"int8": "sbyte", "uint8": "byte", "int16": "short", "uint16": "ushort", "int32": "int",
              "uint32": "uint", "int64": "long", "uint64": "ulong"}.get(n)
        if cs:
            return [f"*({cs}*){room} = {value};"]
        x = self.b.find(n, t.module)
        if x is None or isinstance(x, Enum) or x.kind != "class":
            raise Gap(f"by-reference parameters of type '{n}'")
        # The one new handle goes to the out room and to the pin slot beside it: the binding frees
        # it from there when the call fails after all, and hands it on with the out value otherwise.
        pin = room[:-len("_out")] + "_pin"
        return [f"*(IntPtr*){room} = {value} == null ? IntPtr.Zero : Handles.New({value});",
                f"*(IntPtr*){pin} = *(IntPtr*){room};"]

    def encode(self, ref: TypeRef | None, t: Type, value: str, out: str, streams=()) -> list[str]:
        """C# statements returning (or writing) a model value in its native form; streams are the
        call's stream arguments, whose Python files a stream result may hand back as themselves."""
        if ref is None:
            return [f"{value};", "return;"] if value else ["return;"]
        n = ref.name
        if ref.modifier == "nullable" and not ref.generic:
            # The flag first; an absent value is still written, as its zero value.
            return [f"var nv = {value};", "*(int*)has_value = nv.HasValue ? 1 : 0;",
                    *self.encode(TypeRef(n), t, "nv.GetValueOrDefault()", out, streams)]
        kind = self.g.result(ref, t)[0]
        if kind == "Collection":
            return [f"return Handles.New({value});"]
        if kind == "BaseTyped":  # kind 1 when the run-time type is not the declared one
            return [f"GlueResults.BaseTyped({value}, typeof({self.model.cs(ref, t)}), {out});", "return;"]
        if kind == "GenericInterface":  # kind 0 keeps a .NET reference, with its type key
            return [f"GlueResults.Abstract({value}, {out});", "return;"]
        if kind == "Abstract":  # a stream: a Python file passed in comes back as itself (kind 2)
            args = "".join(f", (VariantArg*){a}" for a in streams[:2])
            return [f"GlueResults.Stream({value}, {out}{args});", "return;"]
        if kind == "Interface":
            return [f"GlueResults.Interface({value}, {out});", "return;"]
        if n == "str":
            return [f"return PyApi.NewStrOrNone({value});"]
        if n == "bytes" or n == "object":
            return [f"return PyValues.Write({value});"]
        if n == "bool":
            return [f"return (byte)({value} ? 1 : 0);"]
        if n == "char":
            return [f"return (ushort){value};"]
        if n == "timespan":
            return [f"return ({value}).Ticks;"]
        if n == "datetime":
            return [f"var v = {value};", f"((long*){out})[0] = PyValues.DateTimeWord(v);",
                    f"((long*){out})[1] = v.Kind == DateTimeKind.Local ? TimeZoneInfo.Local.GetUtcOffset(v).Ticks : 0;",
                    "return;"]
        if n == "datetimeoffset":  # the clock's ticks as they stand, then the offset
            return [f"var v = {value};", f"((long*){out})[0] = v.Ticks;", f"((long*){out})[1] = v.Offset.Ticks;",
                    "return;"]
        if n == "guid":
            return [f"({value}).TryWriteBytes(new Span<byte>((void*){out}, 16));", "return;"]
        if n == "decimal":
            return [f"decimal.GetBits({value}, new Span<int>((void*){out}, 4));", "return;"]
        if n in ("int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32", "float64"):
            return [f"return {value};"]
        x = self.b.find(n, t.module)
        if x is None:
            raise Gap(f"results of type '{n}'")
        if isinstance(x, Enum):
            return [f"return ({ENUM_CS[x.width]}){value};"]
        return [f"return Handles.New({value});"]


def declare(letters: str, name: str) -> str:
    """A parameter's C# declaration: a nullable one (two letters) is its flag, name_has, then its value."""
    if len(letters) == 2:
        return f"int {name}_has, {CS[letters[1]]} {name}"
    return f"{CS[letters]} {name}"


def signature(g, t: Type, params, result, instance: bool, ctor: bool):
    """(C# return type, [C# parameter declarations], names, out-pointer name or None)."""
    decl, names = [], []
    if instance:
        decl.append("IntPtr self")
    for p in params:
        _, _, letter = g.param(p.type, t)
        if p.type.modifier in ("ref", "out"):  # by reference: the room for the out value follows the input
            decl.append(f"{CS[letter[0]]} {safe(p.name)}")
            decl.append(f"IntPtr {p.name}_out")
            if len(letter) == 3:  # a class value: then the slot of the handle the binding frees on failure
                decl.append(f"IntPtr {p.name}_pin")
        else:
            decl.append(declare(letter, safe(p.name)))
        names.append(safe(p.name))
    if ctor:
        return "IntPtr", decl, names, None
    kind, _, letter, out = g.result(result, t)
    if result is not None and result.modifier == "nullable" and not result.generic:
        decl.append("IntPtr has_value")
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
    write_if_changed(path, "\n".join(out))


def pascal(upper: str) -> str:
    return "".join(w.capitalize() for w in upper.split("_"))


def hook(g, t, owner: str, delegate: str, params=(), names=()) -> str:
    """The first statement of every delegate: the call log entry and the throw hook, behind one bool.
    An argument that arrives as a variant is logged with its kind (0 a .NET handle, 2 a Python object)."""
    parts: list[str] = []
    for p, n in zip(params, names):
        label = str(p.type)
        try:
            variant = g.param(p.type, t)[0] in ("Object", "Interface", "Converter")
        except Unavailable:
            variant = False
        parts.append(f'"{label}:" + ((VariantArg*){n})->Kind' if variant else f'"{label}"')
    kinds = ' + "," + '.join(parts) if parts else '""'
    kinds = kinds.replace('" + "," + "', ",").replace('" + "', "")
    return f'if (StandinHooks.On) StandinHooks.Enter("{owner}::{delegate}", {kinds});'


class TypeGlue:
    """The delegates of one bound type, concern by concern, in binding order."""

    def __init__(self, glue: Glue, t: Type, generated: bool):
        self.glue, self.g, self.t = glue, glue.g, t
        self.body: list[str] = []
        self.generated = generated
        self.target = f"(({cs_type(t)})Handles.Get(self))"

    def method(self, name, ret, decl, lines, params=(), names=(), failed="default"):
        first = hook(self.g, self.t, self.t.name, name, params, names)
        self.body += ["        [UnmanagedCallersOnly]", f"        public static {ret} {name}({', '.join(decl)})",
                      "        {", "            try", "            {", f"                {first}"]
        self.body += [f"                {x}" for x in lines]
        self.body += ["            }", "            catch (Exception e)", "            {",
                      "                PyApi.Report(e);"]
        if ret != "void":  # a status delegate reports a failure by its status, never by 0
            self.body.append(f"                return {failed};")
        self.body += ["            }", "        }", ""]

    def unavailable(self, name, why, ret="void", decl=(), failed="default"):
        # The delegate keeps its native form: .NET answers with an exception.
        self.method(name, ret, list(decl), [f'throw new NotSupportedException("{why}");'], failed=failed)

    def missing(self, net: str) -> str | None:
        """Why the generated model holds no member net, or None when it does."""
        if self.generated and (self.t.dotnet, net) in self.glue.model.skipped:
            return f"the stand-in model of {self.t.name} cannot hold {net}"
        if any((n, net) in self.glue.pending for n in (self.t.dotnet, self.t.name)):
            return f"the stand-in model of {self.t.name} does not hold {net} yet"
        return None

    def call(self, name, o, net, ctor=False):
        t = self.t
        step = PREPARED.get((t.dotnet, net))
        first = [f"ExchangeHost.AwaitPreparation(ExchangeHost.{step});"] if step else []
        try:
            ret, decl, names, out_name = signature(self.g, t, o.params, o.result, not ctor and not o.static, ctor)
        except Unavailable as e:
            self.unavailable(name, str(e))
            return
        why = None if ctor else self.missing(net)
        try:
            byref = [(p, n) for p, n in zip(o.params, names) if p.type.modifier in ("ref", "out")]
            local = {n: f"v_{n[1:]}" for _, n in byref}
            args = ", ".join(f"{p.type.modifier} {local[n]}" if n in local else self.glue.decode(p.type, t, n)
                             for p, n in zip(o.params, names))
            if byref and not ctor:
                call = f"{cs_type(t) if o.static else self.target}.{net}({args})"
                lines = [f"var {local[n]} = {self.glue.decode(TypeRef(p.type.name), t, n)};" for p, n in byref]
                lines.append(f"var r_ = {call};" if o.result is not None else f"{call};")
                for p, n in byref:
                    lines += self.glue.write_out(p.type, t, local[n], f"{n[1:]}_out")
                lines += self.glue.encode(o.result, t, "r_" if o.result is not None else "", out_name)
            elif ctor and t.keeps_files and any(p.type.name == "stream" and not p.type.generic for p in o.params):
                # The object keeps its Python files past the call: each holds a reference until the
                # object disposes it or its handle is freed, both with the interpreter lock held.
                kept = [n for p, n in zip(o.params, names) if p.type.name == "stream" and not p.type.generic]
                args = ", ".join(f"k_{n[1:]}" if n in kept else self.glue.decode(p.type, t, n)
                                 for p, n in zip(o.params, names))
                lines = [f"var k_{n[1:]} = StreamArgs.Keep((VariantArg*){n});" for n in kept]
                keeping = "".join(f", k_{n[1:]}" for n in kept)
                lines.append(f"return Handles.Keeping(new {cs_type(t)}({args}){keeping});")
            elif ctor:
                lines = [f"return Handles.New(new {cs_type(t)}({args}));"]
            elif (o.static and o.result is not None and not o.result.generic and self.keeps_files(o.result.name)
                  and any(p.type.name == "stream" and not p.type.generic for p in o.params)):
                # A factory of such a type (its own or another class's) keeps the files it is given
                # as the type's constructors do: the object it returns may work them after the call.
                kept = [n for p, n in zip(o.params, names) if p.type.name == "stream" and not p.type.generic]
                args = ", ".join(f"k_{n[1:]}" if n in kept else self.glue.decode(p.type, t, n)
                                 for p, n in zip(o.params, names))
                lines = [f"var k_{n[1:]} = StreamArgs.Keep((VariantArg*){n});" for n in kept]
                keeping = "".join(f", k_{n[1:]}" for n in kept)
                lines.append(f"return Handles.KeepingResult(() => {cs_type(t)}.{net}({args}){keeping});")
            else:
                streams = [n for p, n in zip(o.params, names) if p.type.name == "stream" and not p.type.generic]
                call = f"{cs_type(t) if o.static else self.target}.{net}({args})"
                lines = self.glue.encode(o.result, t, call, out_name, streams)
        except Gap as e:
            why = f"the stand-in does not pass {e} yet"
        if why:
            lines = [f'throw new NotSupportedException("{why}");']
        self.method(name, ret, decl, first + lines, o.params, names)

    def keeps_files(self, name):
        x = self.glue.b.find(name, self.t.module)
        return bool(getattr(x, "keeps_files", False))

    def constructors(self):
        for i, o in enumerate(self.t.constructors):
            self.call(f"ctor_{i:03d}_{self.t.name}", o, None, ctor=True)

    def methods(self):
        for m in self.t.methods:
            for i, o in enumerate(m.overloads):
                self.call(f"call_{i:03d}_{m.net}", o, m.net)

    def accessors(self):
        """Instance properties (get_/set_, on the object) and static ones (getsa_/setsa_, on the class)."""
        t, g = self.t, self.g
        for props, get, put, owner, instance in ((t.properties, "get_", "set_", self.target, True),
                                                 (t.statics, "getsa_", "setsa_", cs_type(t), False)):
            for p in props:
                if p.lent:  # served by the lender's glue
                    continue
                setter_decl = ["IntPtr self"] if instance else []
                try:
                    ret, decl, _, out_name = signature(g, t, [], p.type, instance, False)
                    if p.writable:
                        setter_decl.append(declare(g.param(p.type, t)[2], "value"))
                except Unavailable as e:
                    self.unavailable(f"{get}{p.net}", str(e))
                    if p.writable:
                        self.unavailable(f"{put}{p.net}", str(e))
                    continue
                why = self.missing(p.net)
                try:
                    getter = self.glue.encode(p.type, t, f"{owner}.{p.net}", out_name)
                    setter = [f"{owner}.{p.net} = {self.glue.decode(p.type, t, 'value')};"] if p.writable else []
                except Gap as e:
                    why = f"the stand-in does not pass {e} yet"
                if why:
                    getter = setter = [f'throw new NotSupportedException("{why}");']
                self.method(f"{get}{p.net}", ret, decl, getter)
                if p.writable:
                    self.method(f"{put}{p.net}", "void", setter_decl, setter, [Param("value", p.type)], ["value"])

    def indexer(self):
        t, b = self.t, self.glue.b
        if not t.indexer:
            return
        index_type = "long" if t.indexer.get("index") == "int64" else "int"
        strings = t.indexer.get("item") == "str"  # the item crosses as a Python str
        keyed = t.indexer.get("keyed")  # the index is the model's key, passed whole
        at = "index" if keyed else "(int)index"
        item = b.find(t.indexer.get("item", ""), t.module)
        make = "PyApi.NewStrOrNone" if strings else "Handles.New"
        decl = ["IntPtr self", f"{index_type} index", "IntPtr* item"]
        if item is None and not strings:
            self.unavailable("btp_SqGetItem", f"the stand-in has no model of {t.indexer.get('item')}", "int", decl,
                             "-1")
        else:
            # Status 2 is an index out of range, or a key the model does not hold.
            absent = "!o.ContainsKey(index)" if keyed else "index < 0 || index >= o.Count"
            self.method("btp_SqGetItem", "int", decl,
                        [f"var o = {self.target};", f"if ({absent}) return 2;",
                         f"*item = {make}(o[{at}]);", "return 0;"], failed="-1")
        if t.indexer.get("writable"):
            decl = ["IntPtr self", f"{index_type} index", "IntPtr item"]
            if item is None:
                self.unavailable("btp_SqSetItem", f"the stand-in has no model of {t.indexer.get('item')}", "int", decl,
                                 "-1")
            else:
                # A key takes its item whether or not the model held it before.
                check = [] if keyed else ["if (index < 0 || index >= o.Count) return 2;"]
                self.method("btp_SqSetItem", "int", decl,
                            [f"var o = {self.target};", *check,
                             f"o[{at}] = ({cs_type(item)})Handles.GetOrNull(item);", "return 0;"], failed="-1")
        if t.indexer.get("slices"):  # positions inside the length the caller has just read
            self.method("btp_SqGetItemNoCheck", "IntPtr", ["IntPtr self", f"{index_type} index"],
                        [f"return {make}({self.target}[(int)index]);"])

    def builtins(self):
        """The type, casts and assignability over the model's own type."""
        t = self.t
        T = cs_type(t)
        probe = f"Variants.ReadHandle(value) is {T}" if t.kind == "interface" else f"Handles.GetOrNull(obj) is {T}"
        # A catalogue's type query can be made to fail silently, as its rows can (RowGlue).
        quiet = [f'if (RowGlue.QuietFail("{t.name}::btp_TypeOf")) return 0;'] if t.rows else []
        self.method("btp_TypeOf", "int", ["IntPtr* type"], [*quiet, f"*type = Handles.New(typeof({T}));", "return 1;"])
        if t.kind == "static":
            return
        # A cast's code 0 is "no cast applies": a failure is -1 with the error reported.
        self.method("btp_CastTo", "int", ["VariantArg* value", "IntPtr* result"],
                    [f"if (Variants.ReadHandle(value) is not {T} o) return 0;", "*result = Handles.New(o);",
                     "return 1;"],
                    failed="-1")
        if t.cast_from:
            self.method("btp_CastFrom", "int", ["IntPtr self", "IntPtr type", "IntPtr* result"],
                        ["object o = Conversions.To(Handles.Get(self), (Type)Handles.Get(type));",
                         "if (o == null) return 0;", "*result = Handles.New(o);", "return 1;"], failed="-1")
        if t.kind == "interface":
            self.method("btp_CastAs", "int", ["VariantArg* value", "IntPtr* result"],
                        [f"if (Variants.ReadHandle(value) is not {T} o) return 0;", "*result = Handles.New(o);",
                         "return 1;"], failed="-1")
            self.method("btp_IsAssignable", "int", ["VariantArg* value"], [f"return {probe} ? 1 : 0;"])
        else:
            self.method("btp_ReInterpretObj", "int", ["IntPtr obj", "IntPtr* result"],
                        [f"*result = Handles.New(({T})Handles.Get(obj));", "return 1;"])
            self.method("btp_CastAs", "int", ["IntPtr obj", "IntPtr* result"],
                        [f"if (Handles.GetOrNull(obj) is not {T} o) return 0;", "*result = Handles.New(o);",
                         "return 1;"], failed="-1")
            self.method("btp_IsAssignable", "int", ["IntPtr obj"], [f"return {probe} ? 1 : 0;"])

    def lines(self) -> list[str]:
        self.constructors()
        self.methods()
        self.accessors()
        self.indexer()
        self.builtins()
        ns, _, cls = self.t.interop_type.rpartition(".")
        # Partial: the rows of a catalogue class are glued in a unit of their own (rows.py).
        return [f"namespace {ns}", "{", f"    public static unsafe partial class {cls}", "    {", *self.body,
                "    }", "}", ""]


HEAD = ["// Generated from the binding description; do not edit.",
        "using System;", "using System.Runtime.InteropServices;", "using Orvane.Lumvic.Interop;", ""]


def glue_name(bindings_file: Path) -> str:
    """The glue unit of a bindings file, as its C++ file is named (email.options.toml: email.options.g.cs)."""
    return Path(bindings_file).name.removesuffix(".toml") + ".g.cs"


def write(b, g, cs_dir: Path, catalogue, bindings_files: list[Path]) -> None:
    """The glue, one unit per bindings file, and the model's generated part; catalogue: what the
    hand-written model holds (standin_catalogue.load)."""
    handwritten = catalogue.types
    model_dir = cs_dir.parent / "model"
    # The library model's generated part comes first: the glue leaves out what it cannot hold.
    model = write_model(b, handwritten, catalogue.partials, model_dir / "Model.g.cs")
    glue = Glue(b, g, model)
    glue.pending = catalogue.pending
    units = {glue_name(p): list(HEAD) for p in bindings_files}
    for t in b.all_types():
        units[glue_name(t.source)] += TypeGlue(glue, t, entry(handwritten, t) is None).lines()
    for e in b.all_enums():
        units[glue_name(e.source)] += enum_glue(g, e)
    for name, lines in units.items():
        write_if_changed(cs_dir / name, "\n".join(lines))
    write_model_enums(b, model_dir / "Enums.g.cs")
    write_row_glue(b, cs_dir, model_dir, write_if_changed)
    # The unit of a bindings file that is gone goes too (and the single unit of earlier builds), so
    # that the interop assembly never compiles a type twice.
    for stale in cs_dir.glob("*.g.cs"):
        if stale.name not in units and not stale.name.startswith(("Rows.", "GenericInterop.")):
            stale.unlink()


def enum_glue(g, e) -> list[str]:
    """The interop type of an enumeration: its built-ins over its .NET type."""
    out: list[str] = []
    ns, _, cls = e.interop_type.rpartition(".")
    E = cs_type(e)
    # The enumeration's built-ins over its .NET type; values cross at the enumeration's width.
    V = ENUM_CS[e.width]
    to = {"byte": "ToByte", "int": "ToInt32", "long": "ToInt64"}[V]
    # (delegate, parameters, body, what it returns after reporting an exception): the casts -1.
    rows = [
        ("btp_TypeOf", "IntPtr* type", [f"*type = Handles.New(typeof({E}));", "return 1;"], 0),
        ("btp_CastTo", f"VariantArg* value, {V}* result",
         [f"if (Variants.ReadHandle(value) is not {E} v) return 0;", f"*result = ({V})v;", "return 1;"], -1),
        # An object that holds no number gives nothing and raises nothing: the result stays as preset.
        ("btp_ReInterpretObj", f"IntPtr obj, {V}* result",
         ["if (Handles.Get(obj) is not IConvertible c) return 0;", f"*result = Convert.{to}(c);", "return 1;"], 0),
        ("btp_AsUniEnum", f"{V} value, IntPtr* result", [f"*result = Handles.New(({E})value);", "return 1;"], 0),
        ("btp_CastAs", f"IntPtr obj, {V}* result",
         [f"if (Handles.GetOrNull(obj) is not {E} v) return 0;", f"*result = ({V})v;", "return 1;"], -1),
        ("btp_IsAssignable", "IntPtr obj", [f"return Handles.GetOrNull(obj) is {E} ? 1 : 0;"], 0),
        ("btp_GetType", f"{V} value, IntPtr* result", [f"*result = Handles.New(typeof({E}));", "return 1;"], 0),
    ]
    out += [f"namespace {ns}", "{", f"    public static unsafe class {cls}", "    {"]
    for name, params, lines, failed in rows:
        out += ["        [UnmanagedCallersOnly]", f"        public static int {name}({params})", "        {",
                "            try", "            {", f"                {hook(g, None, e.name, name)}"]
        out += [f"                {x}" for x in lines]
        out += ["            }", "            catch (Exception e)", "            {", "                PyApi.Report(e);",
                f"                return {failed};", "            }", "        }", ""]
    out += ["    }", "}", ""]
    return out
