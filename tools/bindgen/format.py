"""Keeps the binding description in its one short form.

    python3 tools/bindgen/format.py [--check] PATH...   (a bindings file or folder)

The short form: a key that spells out its default is left out (`kind = "class"`, `access = "r"`, a
`name` that the naming rule gives), and the members of a type (methods, properties, statics) are
inline tables of an array, one a line, rather than [[type.method]] tables. Nothing else moves:
comments, blank lines, the order of everything and the layout of what is already short stay as
written. The defaults are the loader's own (model.py).

Without --check the files are rewritten in place. With --check nothing is written: a file that is
not in the short form prints "file:line: ..." for its first line that would change, and the exit
status is 1. A file that cannot be read is one located line and exit status 2.
"""
from __future__ import annotations

import argparse
import keyword
import sys
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import model  # noqa: E402

WIDTH = 120        # an element longer than this wraps its list, one item a line
MEMBERS = ("method", "property", "static")
HEADER = model.Lines.HEADER
KEY = model.Lines.KEY


@dataclass
class Item:
    """A run of lines: a table header, a key and its value (over as many lines as it takes), or trivia."""
    kind: str                      # "header" | "key" | "trivia"
    lines: list[str]
    name: str = ""                 # the header's table path or the statement's key
    comment: bool = False          # a comment outside strings on any of its lines

    @property
    def text(self) -> str:
        return "".join(x + "\n" for x in self.lines)


def _scan(line: str, depth: int = 0, string: str = "") -> tuple[int, str, int]:
    """Brackets and strings of one line: the depth and open string after it, and where its comment
    starts (-1 for none)."""
    code = model.CodeChars(line, 0, string)
    for _, ch in code:
        depth += (ch in "[{") - (ch in "]}")
    return depth, code.string, code.comment


def items(text: str) -> list[Item]:
    out: list[Item] = []
    cur: Item | None = None
    depth, string = 0, ""
    for line in text.splitlines():
        if cur is None:
            stripped = line.strip()
            head = HEADER.match(line)
            if not stripped or stripped.startswith("#"):
                out.append(Item("trivia", [line], comment=bool(stripped)))
                continue
            if head:
                out.append(Item("header", [line], ".".join(x.strip() for x in head.group(2).split(".")),
                                comment="#" in line[head.end(2):]))
                continue
            m = KEY.match(line)
            cur = Item("key", [], m.group(1).strip() if m else "")
            out.append(cur)
        cur.lines.append(line)
        depth, string, comment = _scan(line, depth, string)
        cur.comment |= comment >= 0
        if depth <= 0 and not string:
            cur, depth = None, 0
    return out


# ---- the defaults, as the loader fills them ---------------------------------------------------------

def _outer(dotnet: str) -> str:
    return model._simple_name(dotnet.rpartition("+")[0]) if "+" in dotnet else ""


def defaults(table: str, values: dict) -> dict:
    """The value each key of a table takes when it is left out, where it has one."""
    keys = {"module": model.MODULE_KEYS, "enum": model.ENUM_KEYS, "type": model.TYPE_KEYS,
            "method": model.METHOD_KEYS, "property": model.PROPERTY_KEYS, "static": model.PROPERTY_KEYS,
            "indexer": model.INDEXER_KEYS}[table]
    if table in MEMBERS and "lent" in values:
        return {}
    out = {k: d for k, (_, d) in keys.items() if d is not model.REQUIRED and d is not None}
    if table in ("enum", "type") and isinstance(values.get("dotnet"), str):
        out["name"] = model._simple_name(values["dotnet"])
        if table == "type":
            out["outer"] = _outer(values["dotnet"])
    if table in MEMBERS and isinstance(values.get("net"), str):
        name = model.snake_case(values["net"])
        if name.isidentifier() and not keyword.iskeyword(name):
            out["name"] = name
    return out


def _is_default(table: str, values: dict, key: str) -> bool:
    d = defaults(table, values)
    return key in d and values.get(key) == d[key] and type(values.get(key)) is type(d[key])


# ---- inline tables ----------------------------------------------------------------------------------

def _outside(text: str):
    """(position, character) of every character of text outside strings and comments."""
    offset, string = 0, ""
    for line in text.split("\n"):
        code = model.CodeChars(line, 0, string)
        for pos, ch in code:
            yield offset + pos, ch
        string = code.string
        offset += len(line) + 1


def _split_top(text: str) -> list[str]:
    """Splits at commas outside brackets and strings."""
    cuts, depth = [], 0
    for pos, ch in _outside(text):
        depth += ch in "[{"
        depth -= ch in "]}"
        if ch == "," and depth == 0:
            cuts.append(pos)
    return [text[a + 1:b] for a, b in zip([-1, *cuts], [*cuts, len(text)])]


def _spans(text: str, start: int, depth_at: int) -> list[tuple[int, int]]:
    """The (start, end) of every inline table at bracket depth depth_at of text, from start on."""
    out, depth, opened = [], 0, -1
    for pos, ch in _outside(text[start:]):
        if ch in "[{":
            if ch == "{" and depth == depth_at:
                opened = pos
            depth += 1
        elif ch in "]}":
            depth -= 1
            if ch == "}" and depth == depth_at and opened >= 0:
                out.append((start + opened, start + pos + 1))
                opened = -1
    return out


def prune_inline(span: str, table: str) -> str:
    """An inline table without the entries that spell out their defaults (unchanged when it has none)."""
    inner = span[1:-1]
    entries = [e.strip() for e in _split_top(inner) if e.strip()]
    values = tomllib.loads(f"x = {span}")["x"]
    kept = []
    for e in entries:
        key = KEY.match(e).group(1).strip()
        if not _is_default(table, values, key):
            kept.append(e)
    if len(kept) == len(entries):
        return span
    return "{ " + ", ".join(kept) + " }"


def _prune_statement(st: Item, table: str) -> Item:
    """A statement whose value is an inline table, or an array of them, pruned of default entries."""
    text = "\n".join(st.lines)
    eq = KEY.match(text).end()
    depth_at = 1 if text[eq:].lstrip().startswith("[") else 0
    for a, b in reversed(_spans(text, eq, depth_at)):
        text = text[:a] + prune_inline(text[a:b], table) + text[b:]
    return Item("key", text.split("\n"), st.name, st.comment)


# ---- writing a member table as an inline one --------------------------------------------------------

def toml_value(v) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        if any(ord(c) < 0x20 or c == "\x7f" for c in v):
            raise ValueError(f"a control character in {v!r}")
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {toml_value(x)}" for k, x in v.items()) + " }"
    raise ValueError(f"no short form for {v!r}")


def element_lines(values: dict, comments: list[str], indent: str = "    ") -> list[str]:
    """One member as an element of its array: one line, or, when that is too long, with its longest
    list one item a line."""
    comment = "  " + "  ".join(comments) if comments else ""
    one = f"{indent}{toml_value(values)},"
    lists = [k for k, v in values.items() if isinstance(v, list) and len(v) > 1]
    if len(one) + len(comment) <= WIDTH or not lists:
        return [one + comment]
    key = max(lists, key=lambda k: len(toml_value(values[k])))
    keys = list(values)
    before = [f"{k} = {toml_value(values[k])}" for k in keys[:keys.index(key)]]
    after = [f"{k} = {toml_value(values[k])}" for k in keys[keys.index(key) + 1:]]
    lines = [f"{indent}{{ {''.join(x + ', ' for x in before)}{key} = ["]
    lines += [f"{indent}    {toml_value(x)}," for x in values[key]]
    lines[-1] = lines[-1][:-1] + "]" + "".join(", " + x for x in after) + " }," + comment
    return lines


@dataclass
class Member:
    values: dict
    comments: list[str] = field(default_factory=list)   # trailing comments of its key lines
    before: list[str] = field(default_factory=list)     # comment lines written before it


def _trailing_comment(line: str) -> str:
    at = _scan(line)[2]
    return line[at:].rstrip() if at >= 0 else ""


def member(body: list[Item], kind: str) -> Member:
    values = tomllib.loads("".join(x.text for x in body if x.kind == "key"))
    m = Member({k: v for k, v in values.items() if not _is_default(kind, values, k)})
    for x in body:
        if x.kind == "trivia" and x.comment:
            m.before.append(x.lines[0].strip())
        elif x.kind == "key" and x.comment:
            m.comments += [c for c in (_trailing_comment(line) for line in x.lines) if c]
    return m


def array_lines(kind: str, members: list[Member]) -> list[str]:
    if len(members) == 1 and not members[0].before:
        m = members[0]
        one = f"{kind} = [{toml_value(m.values)}]"
        comment = "  " + "  ".join(m.comments) if m.comments else ""
        if len(one) + len(comment) <= WIDTH:
            return [one + comment]
    out = [f"{kind} = ["]
    for m in members:
        out += [f"    {c}" for c in m.before]
        out += element_lines(m.values, m.comments)
    return out + ["]"]


# ---- the whole file ---------------------------------------------------------------------------------

def _table_of(name: str) -> str:
    return {"module": "module", "enum": "enum", "type": "type", "type.method": "method",
            "type.property": "property", "type.static": "static"}.get(name, "")


@dataclass
class Section:
    lead: list[Item]            # the blank lines and comments before its header
    header: Item | None         # None for what comes before the first header
    body: list[Item]


def sections(text: str) -> list[Section]:
    out = [Section([], None, [])]
    for it in items(text):
        if it.kind != "header":
            out[-1].body.append(it)
            continue
        lead = []
        while out[-1].body and out[-1].body[-1].kind == "trivia":
            lead.insert(0, out[-1].body.pop())
        out.append(Section(lead, it, []))
    return out


def _own(body: list[Item], table: str) -> list[Item]:
    """A table's own lines without the keys that spell out their defaults, its inline tables pruned."""
    values = tomllib.loads("".join(x.text for x in body if x.kind == "key"))
    out = []
    for x in body:
        if x.kind == "key" and not x.comment and _is_default(table, values, x.name):
            continue
        if x.kind == "key" and table == "type" and x.name in (*MEMBERS, "indexer"):
            x = _prune_statement(x, "indexer" if x.name == "indexer" else x.name)
        out.append(x)
    return out


def format_text(text: str) -> str:
    secs = sections(text)
    lines: list[str] = []
    i = 0
    while i < len(secs):
        sec = secs[i]
        table = _table_of(sec.header.name) if sec.header else ""
        lines += [x for it in sec.lead for x in it.lines]
        if sec.header:
            lines += sec.header.lines
        if table != "type":
            body = _own(sec.body, table) if table in ("module", "enum") else sec.body
            lines += [x for it in body for x in it.lines]
            i += 1
            continue
        lines += [x for it in _own(sec.body, "type") for x in it.lines]
        # What belongs to this type: its member tables become arrays, the other tables stay after them.
        members: dict[str, list[Member]] = {}
        rest: list[Section] = []
        i += 1
        while i < len(secs) and secs[i].header.name.startswith("type."):
            sub = secs[i]
            kind = _table_of(sub.header.name)
            if kind in MEMBERS and sub.header.lines[0].lstrip().startswith("[["):
                m = member(sub.body, kind)
                m.before = [x.lines[0].strip() for x in sub.lead if x.comment] + m.before
                if sub.header.comment:
                    m.comments.insert(0, _trailing_comment(sub.header.lines[0]))
                members.setdefault(kind, []).append(m)
            else:
                rest.append(sub)
            i += 1
        for kind, ms in members.items():
            lines += array_lines(kind, ms)
        for sub in rest:
            lines += [x for it in sub.lead for x in it.lines] + sub.header.lines
            lines += [x for it in sub.body for x in it.lines]
    return "".join(x + "\n" for x in lines)


# ---- the same description, before and after ---------------------------------------------------------

def meaning(data: dict) -> dict:
    """A file's data with every default left out and every member table an element: what the loader reads."""
    out = {}
    for k, v in data.items():
        if k == "module":
            out[k] = {a: b for a, b in v.items() if not _is_default("module", v, a)}
        elif k in ("enum", "type"):
            rows = []
            for row in v:
                r = {a: b for a, b in row.items() if not _is_default(k, row, a)}
                if k == "type":
                    for kind in MEMBERS:
                        if kind in r:
                            r[kind] = [{a: b for a, b in m.items() if not _is_default(kind, m, a)} for m in r[kind]]
                    if "indexer" in r:
                        r["indexer"] = {a: b for a, b in r["indexer"].items()
                                        if not _is_default("indexer", r["indexer"], a)}
                rows.append(r)
            out[k] = rows
        else:
            out[k] = v
    return out


def format_file(path: Path) -> tuple[str, str]:
    """The file's text and its short form; the short form must read as the same description."""
    text = path.read_text()
    before, _ = model.read_toml(path)
    new = format_text(text)
    try:
        after = tomllib.loads(new)
    except tomllib.TOMLDecodeError as e:
        raise model.BindingError(f"the short form would not read: {e}", model.shown(path)) from None
    if meaning(after) != meaning(before):
        raise model.BindingError("the short form would read as another description", model.shown(path))
    return text, new


def first_difference(old: str, new: str) -> int:
    a, b = old.splitlines(), new.splitlines()
    for n, (x, y) in enumerate(zip(a, b), 1):
        if x != y:
            return n
    return min(len(a), len(b)) + 1


def files(paths: list[Path]) -> list[Path]:
    out = []
    for p in paths:
        if p.is_dir():
            out += [x for x in sorted(p.glob("*.toml")) if x.name not in model.NOT_MODULES]
        else:
            out.append(p)
    return out


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("paths", nargs="+", type=Path, metavar="PATH")
    ap.add_argument("--check", action="store_true", help="write nothing; name the first line that would change")
    args = ap.parse_args(argv)
    status = 0
    for path in files(args.paths):
        try:
            old, new = format_file(path)
        except model.BindingError as e:
            print(e, file=sys.stderr)
            return 2
        if old == new:
            continue
        if args.check:
            print(f"{model.shown(path)}:{first_difference(old, new)}: not in the short form "
                  f"(tools/bindgen/format.py rewrites it)", file=sys.stderr)
            status = 1
        else:
            path.write_text(new)
    return status


if __name__ == "__main__":
    sys.exit(main())
