"""The stand-in's tables of its files (standin/README.md) stay true: every type that model.toml names
as hand-written is in the table of types once, under its module, with the files that declare it (a
partial class may span several); and every file of the model is named once in the map of its
machinery, or else in the tables of types; and every file that the paths across the map name is a file of
the model."""
import re
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODEL = ROOT / "standin" / "dotnet" / "Orvane.Email"
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
from conftest import binding_description  # noqa: E402
import standin_catalogue  # noqa: E402

MODIFIERS = "public|internal|private|protected|static|sealed|abstract|partial|readonly|unsafe|new"
DECLARATION = re.compile(rf"^\s*(?:(?:{MODIFIERS})\s+)*(?:class|interface|struct|enum|record)\s+(\w+)", re.M)
NAMESPACE = re.compile(r"^\s*namespace\s+([\w.]+)", re.M)


PARTIALS_TABLE = "The generated types that a hand-written partial class completes"


def table(which=None):
    """(module, type, files) of each row of the README's tables of types: of the types written
    whole ("whole"), of the generated ones that a hand-written part completes ("partial"), or of both."""
    text = (ROOT / "standin" / "README.md").read_text()
    section = text[text.index("## Hand-written types and their files"):]
    rows = []
    kind = "whole"
    for line in section.splitlines():
        if line.startswith(PARTIALS_TABLE):
            kind = "partial"
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`") or which not in (None, kind):
            continue
        module, types, files = cells
        for t in re.findall(r"`([\w.]+)`", types):  # a nested type as Outer.Inner
            rows.append((module.strip("`"), t, sorted(f.strip() for f in files.split(","))))
    return rows


def model_files():
    """The model's C# files, relative to it."""
    return sorted(p.relative_to(MODEL).as_posix() for p in MODEL.rglob("*.cs")
                  if not {"obj", "bin"} & set(p.relative_to(MODEL).parts))


def mapped():
    """Each file the map names, as often as it names it."""
    text = (ROOT / "standin" / "README.md").read_text()
    start = text.index("## The model's files, folder by folder")
    section = text[start:text.index("\n## ", start)]
    rows = [line for line in section.splitlines() if line.startswith("| `")]
    assert rows, "the map has no rows"
    return Counter(f for row in rows for f in re.findall(r"[\w/]+\.cs\b", row))


PATHS = "## The paths that cross the map"


def paths():
    """Each line of the README's paths across the map: its name (the words before its colon) and the
    files it names, in their order."""
    text = (ROOT / "standin" / "README.md").read_text()
    start = text.index(PATHS)
    section = text[start:text.index("\n## ", start)]
    lines = re.split(r"\n- ", section)[1:]
    found = [(" ".join(line.partition(":")[0].split()), re.findall(r"[\w/]+\.cs\b", line)) for line in lines]
    assert found, "the README has no paths across the map"
    return found


def declared(declaration=DECLARATION):
    """(namespace, simple name) -> the model files (relative to it) that declare that type (by the
    declaration's pattern: any declaration, or a partial one's)."""
    found = {}
    for name in model_files():
        text = (MODEL / name).read_text()
        spaces = [(m.start(), m.group(1)) for m in NAMESPACE.finditer(text)]
        for m in declaration.finditer(text):
            ns = next((n for at, n in reversed(spaces) if at < m.start()), "")
            found.setdefault((ns, m.group(1)), set()).add(name)
    return found


def described(b):
    """(Python module, type as the tables name it: Outer.Inner for a nested one) -> the described type."""
    return {(x.module.python, f"{x.outer}.{x.name}" if getattr(x, "outer", "") else x.name): x
            for x in [*b.all_types(), *b.all_enums()]}


def test_the_table_names_each_hand_written_type_once_with_its_files():
    b = binding_description()
    catalogue = standin_catalogue.load(ROOT, b)
    hand = catalogue.types | set(catalogue.partials)  # whole, or a hand-written part of a generated one
    rows = table()
    listed = [(m, t) for m, t, _ in rows]
    assert len(listed) == len(set(listed)), "a type is listed twice"
    by_module = described(b)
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


def test_each_type_stands_in_the_table_of_its_kind():
    b = binding_description()
    catalogue = standin_catalogue.load(ROOT, b)
    by_module = described(b)
    kinds = {"whole": catalogue.types, "partial": set(catalogue.partials)}
    wrong = []
    for kind, names in kinds.items():
        other = "partial" if kind == "whole" else "whole"
        for module, name, _ in table(kind):
            x = by_module[(module, name)]
            if x.name not in names and x.dotnet not in names:
                wrong.append(f"{module}.{name} stands in the table of {kind} types; model.toml has it {other}")
    assert table("whole") and table("partial"), "the README has lost one of its two tables of types"
    assert not wrong, "\n".join(wrong)


def test_every_file_of_the_model_is_placed_once():
    files = model_files()
    named = mapped()
    typed = {f for _, _, listed in table() for f in listed}
    faults = [f"{f}: the map names it, but the model has no such file" for f in sorted(set(named) - set(files))]
    faults += [f"{f}: the map names it {named[f]} times" for f in sorted(named) if named[f] > 1]
    faults += [f"{f}: named neither in the map nor in the tables of types" for f in files
               if f not in named and f not in typed]
    assert not faults, "\n".join(faults)


def test_every_file_a_path_names_is_a_file_of_the_model():
    files = set(model_files())
    faults = []
    for name, named in paths():
        if not named:
            faults.append(f"the path '{name}' names no file")
        faults += [f"the path '{name}' names {f}, but the model has no such file" for f in named if f not in files]
    assert not faults, "\n".join(faults)


PARTIAL = re.compile(rf"^\s*(?:(?:{MODIFIERS})\s+)*partial\s+(?:class|interface|struct|record)\s+(\w+)", re.M)
# Where a class's hub is not the file of its name.
HUBS = {"PersonalStorage": "Storage/Pst.cs"}


def opening_comment(text):
    """The comment lines a file opens with, as one text."""
    lines = []
    for line in text.splitlines():
        if not line.startswith("//"):
            break
        lines.append(line[2:])
    return " ".join(lines)


def test_a_class_of_three_files_or_more_has_a_hub_naming_the_others():
    # A class spread over many files is read from its hub: the file of its name, whose opening comment
    # names where each other part is.
    faults = []
    for (ns, cls), files in sorted(declared(PARTIAL).items()):
        if len(files) < 3:
            continue
        hub = HUBS.get(cls) or next((f for f in files if Path(f).stem == cls), None)
        if hub is None or hub not in files:
            faults.append(f"{ns}.{cls} spans {sorted(files)}, but none is {cls}.cs")
            continue
        comment = opening_comment((MODEL / hub).read_text())
        named = set(re.findall(r"[\w/]+\.cs\b", comment))
        missing = [f for f in sorted(files - {hub}) if f not in named and Path(f).name not in named]
        if missing:
            faults.append(f"{hub}: its opening comment does not name {missing} of {cls}")
    assert not faults, "\n".join(faults)
