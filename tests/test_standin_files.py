"""The stand-in's table of hand-written types and their files (standin/README.md) stays true: every
type that model.toml names as hand-written is in it once, under its module, with the files that
declare it (a partial class may span several)."""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODEL = ROOT / "standin" / "dotnet" / "Orvane.Email"
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import model  # noqa: E402
import standin_catalogue  # noqa: E402

MODIFIERS = "public|internal|private|protected|static|sealed|abstract|partial|readonly|unsafe|new"
DECLARATION = re.compile(rf"^\s*(?:(?:{MODIFIERS})\s+)*(?:class|interface|struct|enum|record)\s+(\w+)", re.M)
NAMESPACE = re.compile(r"^\s*namespace\s+([\w.]+)", re.M)


def table():
    """(module, type, files) of each row of the README's table."""
    text = (ROOT / "standin" / "README.md").read_text()
    section = text[text.index("## Hand-written types and their files"):]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        module, types, files = cells
        for t in re.findall(r"`([\w.]+)`", types):  # a nested type as Outer.Inner
            rows.append((module.strip("`"), t, sorted(f.strip() for f in files.split(","))))
    return rows


def declared():
    """(namespace, simple name) -> the model files (relative to it) that declare that type."""
    found = {}
    for path in sorted(MODEL.rglob("*.cs")):
        if "obj" in path.relative_to(MODEL).parts or "bin" in path.relative_to(MODEL).parts:
            continue
        text = path.read_text()
        spaces = [(m.start(), m.group(1)) for m in NAMESPACE.finditer(text)]
        for m in DECLARATION.finditer(text):
            ns = next((n for at, n in reversed(spaces) if at < m.start()), "")
            found.setdefault((ns, m.group(1)), set()).add(path.relative_to(MODEL).as_posix())
    return found


def test_the_table_names_each_hand_written_type_once_with_its_files():
    b = model.load(ROOT / "bindings")
    catalogue = standin_catalogue.load(ROOT, b)
    hand = catalogue.types | set(catalogue.partials)  # whole, or a hand-written part of a generated one
    rows = table()
    listed = [(m, t) for m, t, _ in rows]
    assert len(listed) == len(set(listed)), "a type is listed twice"
    by_module = {}
    for x in [*b.all_types(), *b.all_enums()]:
        by_module[(x.module.python, f"{x.outer}.{x.name}" if getattr(x, "outer", "") else x.name)] = x
    files = declared()
    wrong = []
    for module, name, listed_files in rows:
        x = by_module.get((module, name))
        assert x is not None, f"{module}.{name} is no described type"
        assert x.name in hand or x.dotnet in hand, f"{module}.{name} is not hand-written, as model.toml says"
        namespace = x.dotnet.split("+")[0].rpartition(".")[0]
        have = sorted(files.get((namespace, x.name), set()))
        if have != listed_files:
            wrong.append(f"{module}.{name}: the table says {listed_files}, the model declares it in {have}")
    assert not wrong, "\n".join(wrong)
    covered = {by_module[(m, t)].dotnet for m, t in listed} | {by_module[(m, t)].name for m, t in listed}
    missing = sorted(n for n in hand if n not in covered)
    assert not missing, f"hand-written types missing from the table: {missing}"
