"""The compact row form of catalogue classes: a type's many read-only static constants written as
blocks of .NET names with one result kind each, served by one table-driven getter (a row index),
not by one generated function per constant.

    [type.rows]
    count = 1985                   # declared; the generator checks it
    naming = "snake"               # "snake": the upper-case snake form of the .NET name;
                                   # "prefix:PR_": the .NET name less the prefix
    unprefixed = ["PidTagUrlName"] # (prefix naming) the names without the prefix, named by the snake rule
    digit_names = ["7BIT_X"]       # Python names that start with a digit (reached with getattr)

    [[type.rows.block]]
    result = "PidLidPropertyDescriptor"   # int64 | guid | a bound class
    first = 13                     # the row number of the block's first row, in the block's counting
    base = 1                       # rows count from 1 (or 0) in this block's counting
    net = ["AddressBookProviderArrayType", ...]

Every row is the delegate "getsa_<net>" (after the type's static members, before its built-ins),
reporting a status and writing its value into one out slot; it joins the type's dictionary after
its static members, in row order.

Also the row writer of every generated table (`row`): a record with named fields.
"""
from __future__ import annotations

import keyword
from dataclasses import dataclass, field

from forms import BindingError, Origin, snake_case

ROW_KEYS = {"count", "naming", "unprefixed", "digit_names", "block"}
BLOCK_KEYS = {"result", "first", "base", "last", "net"}
VALUE_RESULTS = {"int64", "guid"}


@dataclass
class Row:
    net: str
    name: str        # the Python name
    result: str      # int64 | guid | a bound class name


@dataclass
class Rows:
    rows: list[Row] = field(default_factory=list)
    count: int = 0

    @property
    def delegates(self) -> list[str]:
        return [f"getsa_{r.net}" for r in self.rows]

    @property
    def results(self) -> list[str]:
        """The distinct result kinds, in the order they first appear."""
        return list(dict.fromkeys(r.result for r in self.rows))


def python_name(net: str, naming: str, unprefixed: set[str]) -> str:
    """A row's Python name: the .NET name less the prefix, or its upper-case snake form."""
    if naming.startswith("prefix:") and net not in unprefixed:
        return net[len(naming) - len("prefix:"):] if net.startswith(naming[len("prefix:"):]) else ""
    return snake_case(net).upper()


def load_rows(raw, o: Origin, owner: str) -> Rows:
    """The rows of one type, every declared count and edge checked."""
    where = o.at("rows")

    def fail(message: str, *key):
        return where.error(f"{owner}.rows", message, *key)

    if not isinstance(raw, dict):
        raise fail("rows must be a table")
    for k in raw:
        if k not in ROW_KEYS:
            raise fail(f"unknown key {k!r}", k)
    count, naming = raw.get("count"), raw.get("naming", "snake")
    if not isinstance(count, int) or isinstance(count, bool):
        raise fail("needs 'count', the number of rows", "count")
    if not isinstance(naming, str) or not (naming == "snake" or naming.startswith("prefix:") and len(naming) > 7):
        raise fail("naming must be 'snake' or 'prefix:<P>'", "naming")
    lists = {}
    for k in ("unprefixed", "digit_names"):
        v = raw.get(k, [])
        if not isinstance(v, list) or not all(isinstance(x, str) for x in v):
            raise fail(f"{k} must be a list of strings", k)
        lists[k] = v
    if lists["unprefixed"] and naming == "snake":
        raise fail("'unprefixed' belongs to prefix naming", "unprefixed")
    blocks = raw.get("block", [])
    if not isinstance(blocks, list) or not blocks or not all(isinstance(b, dict) for b in blocks):
        raise fail("needs [[rows.block]] tables", "block")
    out = Rows(count=count)
    unprefixed = set(lists["unprefixed"])
    for i, b in enumerate(blocks):
        bo = where.at("block", i)

        def bfail(message: str, *key):
            return bo.error(f"{owner}.rows.block[{i}]", message, *key)
        for k in b:
            if k not in BLOCK_KEYS:
                raise bfail(f"unknown key {k!r}", k)
        result, net = b.get("result"), b.get("net")
        if not isinstance(result, str) or not result:
            raise bfail("needs 'result', the kind of its rows", "result")
        if not isinstance(net, list) or not net or not all(isinstance(x, str) for x in net):
            raise bfail("needs 'net', the .NET names of its rows", "net")
        base = b.get("base", 1)
        if base not in (0, 1):
            raise bfail("base must be 0 or 1", "base")
        first = b.get("first")
        # Each block states where it starts in its own counting: the edges must meet.
        if first is not None and first - base != len(out.rows):
            raise bfail(f"starts at row {first} counted from {base}, but follows {len(out.rows)} rows "
                        f"(its first row is {len(out.rows) + base})", "first")
        last = b.get("last")
        if last is not None and last - base != len(out.rows) + len(net) - 1:
            raise bfail(f"ends at row {last} counted from {base}, but its last row is "
                        f"{len(out.rows) + len(net) - 1 + base}", "last")
        for n in net:
            if not n.isidentifier():
                raise bfail(f"{n!r} is no .NET name", "net")
            name = python_name(n, naming, unprefixed)
            if not name:
                raise bfail(f"{n!r} lacks the prefix {naming[7:]!r} and is not listed in 'unprefixed'", "net")
            out.rows.append(Row(n, name, result))
    if len(out.rows) != count:
        raise fail(f"declares {count} rows, the blocks give {len(out.rows)}", "count")
    nets = [r.net for r in out.rows]
    dup = sorted({n for n in nets if nets.count(n) > 1}) if len(set(nets)) != len(nets) else []
    if dup:
        raise fail(f".NET names listed twice: {dup[:5]}")
    names = [r.name for r in out.rows]
    if len(set(names)) != len(names):
        seen, twice = set(), []
        for n in names:
            if n in seen:
                twice.append(n)
            seen.add(n)
        raise fail(f"Python names given twice: {twice[:5]}")
    for n in lists["unprefixed"]:
        if n not in nets:
            raise fail(f"unprefixed name {n!r} is no row", "unprefixed")
    digit = set(lists["digit_names"])
    for r in out.rows:
        if r.name[0].isdigit():
            if r.name not in digit:
                raise fail(f"{r.name!r} starts with a digit and is not listed in 'digit_names'", "digit_names")
        elif r.name in digit:
            raise fail(f"{r.name!r} is listed in 'digit_names' but does not start with a digit", "digit_names")
        elif not r.name.isidentifier() or keyword.iskeyword(r.name):
            raise fail(f"{r.name!r} (from {r.net!r}) is no Python name")
    for n in digit:
        if n not in names:
            raise fail(f"digit name {n!r} is no row", "digit_names")
    return out


def check_rows(b, t) -> None:
    """Row results must be value kinds or bound classes; names must not meet the type's members."""
    if not t.rows:
        return
    for kind in t.rows.results:
        if kind in VALUE_RESULTS:
            continue
        x = b.find(kind, t.module)
        if x is None or getattr(x, "kind", None) != "class":
            raise BindingError(f"row result {kind!r} is neither int64, guid nor a bound class",
                               t.origin.file if t.origin else "", t.origin.line("rows") if t.origin else 0, t.name)
    taken = {m.name for m in t.methods} | {p.name for p in t.properties} | {p.name for p in t.statics}
    clash = sorted(taken & {r.name for r in t.rows.rows})
    if clash:
        raise BindingError(f"rows named like members: {clash}", t.origin.file if t.origin else "",
                           t.origin.line("rows") if t.origin else 0, t.name)


# ---- the C++ of a type's rows ------------------------------------------------------------------

def row(**fields) -> str:
    """A record with named fields (C++20 designated initialisers); None leaves a field out."""
    return "{" + ", ".join(f".{k} = {v}" for k, v in fields.items() if v is not None) + "}"


def cbool(v: bool) -> str:
    return "true" if v else "false"


def emit_rows(em) -> None:
    """The row table of a type (rows.h) and one static-field record per row, after its statics.
    Data only: every record names the one getter, row_get, with its row as the closure."""
    t, T, out = em.t, em.T, em.out
    rows = t.rows
    results = rows.results
    targets = []
    for kind in results:
        if kind == "int64":
            targets.append("{RowKind::Int64, nullptr}")
        elif kind == "guid":
            targets.append("{RowKind::Guid, nullptr}")
        else:
            x = em.g.b.find(kind, t.module)
            targets.append(f"{{RowKind::Class, &spec_{x.tag}_{x.name}}}")
    first = em.index[rows.delegates[0]]
    out.append(array(f"static const RowResult rowr_{T}[]", targets))
    out.append(f"static const RowTable rowt_{T} = {{&{em.desc}, {first}, rowr_{T}}};")
    where = {k: i for i, k in enumerate(results)}
    out.append(array(f"static const RowSpec rows_{T}[]",
                     (f"{{&rowt_{T}, {i}, {where[r.result]}}}" for i, r in enumerate(rows.rows))))
    for i, r in enumerate(rows.rows):
        em.field_defs.append(f'{{"{r.name}", row_get, nullptr, nullptr, const_cast<RowSpec*>(&rows_{T}[{i}])}}')


def array(head: str, items, indent: str = "") -> str:
    """An array definition, one element a line, so that grep and diffs see single rows."""
    return "\n".join([f"{indent}{head} = {{", *(f"{indent}    {x}," for x in items), f"{indent}}};"])


# ---- the C# of the rows: one glue unit and one model unit per module ------------------------------

def cs_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_glue(b, cs_dir, model_dir, write) -> None:
    """Per module with rows: gen/cs/Rows.<module>.g.cs, the row delegates of its interop types (one
    line each, served by RowGlue), and gen/model/Rows.<module>.g.cs, the rows as data for the model
    (names and kinds in row order), so that the model never restates them."""
    for m in b.modules:
        typed = [t for t in m.types if t.rows]
        if not typed:
            continue
        glue = ["// Generated from the binding description; do not edit.",
                "using System;", "using System.Runtime.InteropServices;", "using Orvane.Lumvic.Interop;", ""]
        model = ["// Generated from the binding description; do not edit.", ""]
        for t in typed:
            ns, _, cls = t.interop_type.rpartition(".")
            owner = cs_string(t.name)
            glue += [f"namespace {ns}", "{", f"    public static unsafe partial class {cls}", "    {"]
            for i, r in enumerate(t.rows.rows):
                glue.append(f"        [UnmanagedCallersOnly] public static int getsa_{r.net}(void* o) => "
                            f"RowGlue.Read({owner}, {cs_string('getsa_' + r.net)}, {i}, o);")
            glue += ["    }", "}", ""]
            ns_model, _, name = t.dotnet.rpartition(".")
            kinds = t.rows.results
            model += [f"namespace {ns_model}", "{", f"    internal static class {name}Rows", "    {",
                      "        // The .NET name, the Python name and the result kind of every row, in row order.",
                      "        internal static readonly string[] Net = {"]
            model += [f"            {', '.join(cs_string(r.net) for r in t.rows.rows[i:i + 6])},"
                      for i in range(0, len(t.rows.rows), 6)]
            model += ["        };", "        internal static readonly string[] Python = {"]
            model += [f"            {', '.join(cs_string(r.name) for r in t.rows.rows[i:i + 6])},"
                      for i in range(0, len(t.rows.rows), 6)]
            model += ["        };",
                      "        internal static readonly string[] Kinds = "
                      f"{{{', '.join(cs_string(k) for k in kinds)}}};",
                      "        internal static readonly byte[] Kind = {"]
            where = {k: i for i, k in enumerate(kinds)}
            model += [f"            {', '.join(str(where[r.result]) for r in t.rows.rows[i:i + 40])},"
                      for i in range(0, len(t.rows.rows), 40)]
            model += ["        };", "    }", "}", ""]
        write(cs_dir / f"Rows.{m.short}.g.cs", "\n".join(glue))
        write(model_dir / f"Rows.{m.short}.g.cs", "\n".join(model))
