"""The forms every part of the description is read in: faults placed where they are written, TOML
read with the lines of its tables and keys, tables checked key by key, and the naming rule.
The description's model (model.py), its row form (rows.py) and the generic catalogue
(catalogue.py) all read through these; this module imports none of them."""
from __future__ import annotations

import re
import tomllib
from dataclasses import dataclass
from pathlib import Path


class BindingError(Exception):
    """A fault of the description, with where it is: str() reads "file:line: Owner: message"."""

    def __init__(self, message: str, file: str = "", line: int = 0, owner: str = ""):
        self.message, self.file, self.line, self.owner = message, file, line, owner
        super().__init__(message)

    def __str__(self) -> str:
        where = f"{self.file}:{self.line}" if self.file and self.line else self.file
        return ": ".join(x for x in (where, self.owner, self.message) if x)

    def located(self, file: str, line: int, owner: str) -> "BindingError":
        """The same fault placed, unless it already knows where it is."""
        if self.file:
            return self
        return BindingError(self.message, file, line, self.owner or owner)


def snake_case(name: str) -> str:
    """The Python form of a .NET name: XMailer -> x_mailer, ClientIPAddress -> client_ip_address."""
    words = re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])|(?<=[a-z])(?=[0-9]+[A-Z])", "_", name)
    return words.lower()


# ---- where things are written ---------------------------------------------------------------------

class CodeChars:
    """The (position, character) pairs of one line of TOML outside its strings and comment, from
    start on, given the multi-line string open before it. Once read through, string is the string
    still open after the line (a one-line string does not go on: the parser reports it) and comment
    where the comment starts (-1 for none)."""

    def __init__(self, line: str, start: int = 0, string: str = ""):
        self.line, self.start, self.string, self.comment = line, start, string, -1

    def __iter__(self):
        line, pos, string = self.line, self.start, self.string
        while pos < len(line):
            ch = line[pos]
            if string:
                if line.startswith(string, pos):
                    pos += len(string)
                    string = ""
                    continue
                pos += 2 if ch == "\\" and string[0] == '"' else 1
                continue
            if ch == "#":
                self.comment = pos
                break
            if ch in "\"'":
                string = ch * 3 if line.startswith(ch * 3, pos) else ch
                pos += len(string)
                continue
            yield pos, ch
            pos += 1
        self.string = "" if len(string) == 1 else string


class Lines:
    """The line of every table, key and inline table of one TOML text (the parser gives none).

    A path names what the parsed data holds: ("type", 3) is the fourth [[type]], ("type", 3, "kind") its
    key, ("type", 3, "property", 1) its second property, written as [[type.property]] or as the second
    inline table of `property = [...]`."""

    HEADER = re.compile(r"\s*(\[\[?)\s*([A-Za-z0-9_.\- ]+?)\s*\]\]?\s*(?:#.*)?$")
    KEY = re.compile(r"\s*([A-Za-z0-9_\-]+(?:\s*\.\s*[A-Za-z0-9_\-]+)*)\s*=")

    def __init__(self, text: str):
        self.at: dict[tuple, int] = {}
        arrays: dict[tuple, tuple] = {}   # array-of-tables name path -> its latest element's path
        counts: dict[tuple, int] = {}
        table: tuple = ()
        depth, key, items = 0, (), 0
        string = ""                       # the open quote, while inside a string
        for number, line in enumerate(text.splitlines(), 1):
            pos = 0
            if depth == 0 and not string:
                head = self.HEADER.match(line)
                if head:
                    names = tuple(x.strip() for x in head.group(2).split("."))
                    parent = ()  # each prefix that names an array of tables stands for its latest element
                    for k in range(1, len(names)):
                        parent = arrays.get(names[:k], parent + names[k - 1:k])
                    if head.group(1) == "[[":
                        n = counts.get(parent + names[-1:], 0)
                        counts[parent + names[-1:]] = n + 1
                        table = parent + (names[-1], n)
                        arrays[names] = table
                        arrays = {k: v for k, v in arrays.items() if k[:len(names)] != names or k == names}
                    else:
                        table = parent + names[-1:]
                    self.at.setdefault(table, number)
                    continue
                m = self.KEY.match(line)
                if m:
                    key = table + tuple(x.strip() for x in m.group(1).split("."))
                    self.at.setdefault(key, number)
                    items, pos = 0, m.end()
            # The value: brackets and strings, so that a value over several lines is one value.
            code = CodeChars(line, pos, string)
            for _, ch in code:
                if ch in "[{":
                    if ch == "{" and depth == 1:
                        self.at.setdefault(key + (items,), number)
                        items += 1
                    depth += 1
                elif ch in "]}":
                    depth -= 1
            string = code.string

    def find(self, path: tuple) -> int:
        """The line of path, or of the nearest enclosing thing that is written down."""
        while path:
            if path in self.at:
                return self.at[path]
            path = path[:-1]
        return 1


@dataclass(frozen=True)
class Origin:
    """Where a table of the description is: its file and its path in the file."""
    file: str
    lines: Lines
    path: tuple

    def line(self, *key) -> int:
        return self.lines.find(self.path + key)

    def error(self, owner: str, message: str, *key) -> BindingError:
        return BindingError(message, self.file, self.line(*key), owner)

    def at(self, *key) -> "Origin":
        return Origin(self.file, self.lines, self.path + key)


def shown(path: Path) -> str:
    """A file as messages name it: relative to the working folder when it is below it."""
    try:
        return str(Path(path).resolve().relative_to(Path.cwd().resolve()))
    except ValueError:
        return str(path)


def read_toml(path: Path) -> tuple[dict, Lines]:
    """A file's data and lines; a syntax error names the file and its line."""
    text = Path(path).read_bytes().decode("utf-8", "replace")
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        m = re.search(r"\s*\(at line (\d+), column (\d+)\)$", str(e))
        if m:
            raise BindingError(f"{str(e)[:m.start()]} (column {m.group(2)})", shown(path), int(m.group(1))) from None
        raise BindingError(str(e), shown(path)) from None
    return data, Lines(text)


def write_if_changed(path: Path, text: str) -> None:
    """Unchanged outputs keep their time stamps, so that only what changed recompiles."""
    if path.exists() and path.read_text() == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


# ---- the form of each table ------------------------------------------------------------------------

STRS, PAIRS, TABLE, TABLES = "list of strings", "list of [name, value] pairs", "table", "list of tables"
REQUIRED = object()
TAG = re.compile(r"^[0-9A-F]{8}$")  # a type's, module's or element's tag: 8 upper-case hex digits


def _fits(value, form) -> bool:
    if form is STRS:
        return isinstance(value, list) and all(isinstance(x, str) for x in value)
    if form is PAIRS:
        return isinstance(value, list) and all(
            isinstance(x, list) and len(x) == 2 and isinstance(x[0], str) and isinstance(x[1], int)
            and not isinstance(x[1], bool) for x in value)
    if form is TABLE:
        return isinstance(value, dict)
    if form is TABLES:
        return isinstance(value, list) and all(isinstance(x, dict) for x in value)
    if form is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, form)


def _read(table: dict, keys: dict, origin: Origin, owner: str) -> dict:
    """The table's values with the defaults filled in; an unknown key, a missing one or a wrong form is an error."""
    for k in table:
        if k not in keys:
            raise origin.error(owner, f"unknown key {k!r}", k)
    out = {}
    for k, (form, default) in keys.items():
        if k not in table:
            if default is REQUIRED:
                raise origin.error(owner, f"needs {k!r}")
            out[k] = list(default) if isinstance(default, list) else default
            continue
        if not _fits(table[k], form):
            raise origin.error(owner, f"{k} must be a {getattr(form, '__name__', form)}", k)
        out[k] = table[k]
    return out
