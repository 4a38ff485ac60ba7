"""What the hand-written part of the stand-in's model holds, as its model.toml says: the types it
implements whole (`types`), the members that hand-written parts of generated types define
themselves (`[partial]`) and the members a hand-written type does not hold yet (`[pending]`).

Read strictly, before anything is written: a key, a type or a member that the description does not
have is one located error, `model.toml:LINE: ...` (a BindingError, so exit status 2).
"""
from __future__ import annotations

import re
from dataclasses import dataclass, field
from pathlib import Path

from model import BindingError, Type, read_toml, shown

PATH = Path("standin") / "dotnet" / "Orvane.Email" / "model.toml"
TABLES = ("partial", "pending")  # type name -> list of .NET member names
CONSTRUCTORS = "constructors"    # a member name that stands for every constructor


@dataclass
class ModelCatalogue:
    types: set[str] = field(default_factory=set)
    partials: dict[str, set[str]] = field(default_factory=dict)
    pending: set[tuple[str, str]] = field(default_factory=set)


class _Places:
    """The line of a key, or of a string inside its value, in the sections of one TOML text."""

    def __init__(self, text: str):
        self.lines = text.splitlines()

    def heading(self, section: str) -> int:
        return next((n for n, line in enumerate(self.lines, 1)
                     if re.match(r"\s*\[\s*" + re.escape(section) + r"\s*\]", line)), 1)

    def of(self, section: str, key: str, value: str | None = None) -> int:
        current, found = "", None
        key_line = re.compile(r'\s*("?)' + re.escape(key) + r'\1\s*=')
        for number, line in enumerate(self.lines, 1):
            head = re.match(r"\s*\[([^\]]+)\]\s*(#.*)?$", line)
            if head:
                if found:
                    break
                current = head.group(1).strip()
                continue
            if found is None:
                if current == section and key_line.match(line):
                    found = number
                    if value is None or f'"{value}"' in line:
                        return number
                continue
            if re.match(r'\s*("[^"]*"|[A-Za-z0-9_.\-]+)\s*=', line):
                break
            if f'"{value}"' in line:
                return number
        return found or 1


def load(root: Path, b, whole: bool = True) -> ModelCatalogue:
    """model.toml below root, checked against the loaded description b; none gives an empty catalogue.

    whole: b is the project's own description, which has every type the model names. A description
    of a part (a test's) lacks most of them: there only the form of the file is checked, and an
    entry of a type it does not describe has nothing to check against."""
    path = Path(root) / PATH
    if not path.exists():
        return ModelCatalogue()
    data, _ = read_toml(path)
    places = _Places(path.read_text("utf-8", "replace"))
    where = shown(path)

    def fail(message: str, section: str, key: str, value: str | None = None) -> BindingError:
        return BindingError(message, where, places.of(section, key, value))

    for k in data:
        if k != "types" and k not in TABLES:
            message = f"unknown key {k!r} (model.toml holds types, [partial] and [pending])"
            if isinstance(data[k], dict):
                raise BindingError(message, where, places.heading(k))
            raise fail(message, "", k)
    described: dict[str, list] = {}
    for x in [*b.all_types(), *b.all_enums()]:
        described.setdefault(x.dotnet, []).append(x)
        described.setdefault(x.name, []).append(x)

    def types_of(name: str, section: str, key: str, value: str | None = None) -> list:
        if name not in described and whole:
            raise fail(f"{name!r} is no described type", section, key, value)
        return described.get(name, [])

    c = ModelCatalogue()
    names = data.get("types", [])
    if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
        raise fail("types must be a list of type names", "", "types")
    for n in names:
        types_of(n, "", "types", n)
        if n in c.types:
            raise fail(f"{n!r} is listed twice", "", "types", n)
        c.types.add(n)
    for table in TABLES:
        entries = data.get(table, {})
        if not isinstance(entries, dict):
            raise fail(f"{table} must be a table of type names", "", table)
        for name, members in entries.items():
            if not isinstance(members, list) or not all(isinstance(m, str) for m in members):
                raise fail(f"{name} must be a list of .NET member names", table, name)
            if whole:
                found = [x for x in types_of(name, table, name) if isinstance(x, Type)]
                _check_entry(fail, table, name, members, found, c.types)
            if table == "partial":
                c.partials[name] = set(members)
            else:
                c.pending |= {(name, m) for m in members}
    return c


def _check_entry(fail, table: str, name: str, members: list[str], found: list, whole_types: set[str]) -> None:
    """An entry of [partial] or [pending] names one described type and members it has."""
    if not found:
        raise fail(f"{name!r} is an enumeration: it has no members to name", table, name)
    if len(found) > 1:
        raise fail(f"{name!r} names {len(found)} types ({', '.join(x.dotnet for x in found)}): "
                   "name one by its .NET full name", table, name)
    t = found[0]
    if table == "partial" and (t.dotnet in whole_types or t.name in whole_types):
        raise fail(f"{name} is hand-written whole: [partial] is for generated types", table, name)
    known = _members(t)
    for m in members:
        if m not in known:
            raise fail(f"{name} has no described member {m!r}", table, name, m)


def _members(t) -> set[str]:
    """The .NET member names an entry may give for t: its described members, its constructors and,
    for a disposable type, Dispose (which the generated part gives an empty body otherwise)."""
    known = {m.net for m in t.methods} | {p.net for p in [*t.properties, *t.statics]} | {CONSTRUCTORS}
    if t.disposable:
        known.add("Dispose")
    return known
