"""The folders of src/ in layer order: a file includes only from its own folder or one below it,
always from the src root, and the hosting library stays free of Python; the generator's modules
import only from the ones below them."""
import ast
import re
from pathlib import Path

SRC = Path(__file__).resolve().parent.parent / "src"

# Bottom first: the Python-free hosting library, the start-up and interop services, the values
# and their conversions, the interop module, the generic wrappers, the call engine.
LAYERS = ["host", "startup", "runtime", "interop", "generic", "engine"]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def includes():
    """(file, line number, folder of the file, delimiter, included name) of every source file."""
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        rel = path.relative_to(SRC)
        folder = rel.parts[0] if len(rel.parts) > 1 else ""
        for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(text)
            if m:
                yield rel.as_posix(), number, folder, m.group(1), m.group(2)


def test_every_source_folder_has_a_place_in_the_order():
    folders = sorted(p.name for p in SRC.iterdir() if p.is_dir())
    assert folders == sorted(LAYERS), f"src/ has folders {folders}; the layer order knows {LAYERS}"


def test_includes_go_down_the_layers_from_the_src_root():
    faults = []
    for file, number, folder, delimiter, name in includes():
        if delimiter != '"':
            continue
        target = name.split("/")[0] if "/" in name else ""
        if target in LAYERS and (SRC / name).is_file():
            if LAYERS.index(target) > LAYERS.index(folder):
                faults.append(f"src/{file}:{number}: {folder} includes {name} from {target}, above it")
        elif (SRC / file).parent.joinpath(name).resolve().is_file():
            faults.append(f"src/{file}:{number}: {name} is included by a relative path, not from the src root")
    assert not faults, "\n".join(faults)


def test_the_hosting_library_needs_no_python():
    faults = [f"src/{file}:{number}: the hosting library includes {name}" for file, number, folder, _, name in includes()
              if folder == "host" and name == "Python.h"]
    assert not faults, "\n".join(faults)


# The generator's modules bottom first: the forms everything is read in; the row form and the
# generic catalogue; the description's model; the stand-in's model and catalogue read against it;
# the emitters and the description's own tools; the one entry point that runs them all.
BINDGEN = SRC.parent / "tools" / "bindgen"
BINDGEN_LAYERS = [{"forms"}, {"rows", "catalogue"}, {"model"}, {"standin_model", "standin_catalogue"},
                  {"bindgen", "gen_generic", "glue", "format", "check"}, {"generate"}]


def bindgen_imports():
    """(module, line number, imported generator module) of every import between the generator's modules."""
    own = {p.stem for p in BINDGEN.glob("*.py")}
    for path in sorted(BINDGEN.glob("*.py")):
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            names = ([a.name for a in node.names] if isinstance(node, ast.Import)
                     else [node.module] if isinstance(node, ast.ImportFrom) and node.module and not node.level
                     else [])
            for name in names:
                if name.split(".")[0] in own:
                    yield path.stem, node.lineno, name.split(".")[0]


def test_every_generator_module_has_a_place_in_the_order():
    placed = set().union(*BINDGEN_LAYERS)
    own = {p.stem for p in BINDGEN.glob("*.py")}
    assert own == placed, f"unplaced: {sorted(own - placed)}; placed but gone: {sorted(placed - own)}"


def test_generator_imports_go_down_its_layers():
    layer = {m: i for i, ms in enumerate(BINDGEN_LAYERS) for m in ms}
    faults = [f"tools/bindgen/{m}.py:{n}: {m} imports {target}, which is not below it"
              for m, n, target in bindgen_imports() if layer[target] >= layer[m]]
    assert not faults, "\n".join(faults)


# The model's folders that stand below another, with the namespace of the one above: the message
# container is read and written without the storage, which keeps its messages in it; the clients
# stand above what they carry; the tools above the container, the storage above the tools; the message
# model below all but the container, whose MSG files it reads and writes.
MODEL = SRC.parent / "standin" / "dotnet" / "Orvane.Email"
BELOW = [("Mapi", "Storage", "Orvane.Email.Storage"), ("Tools", "Storage", "Orvane.Email.Storage"),
         ("Mapi", "Tools", "Orvane.Email.Tools"), ("Calendar", "VCard", "Orvane.Email.PersonalInfo.VCard")]
BELOW += [(low, "Clients", "Orvane.Email.Clients") for low in ("Calendar", "Mapi", "PersonalInfo", "Storage", "Tools")]
BELOW += [("Messages", high, f"Orvane.Email.{high}") for high in ("Calendar", "Clients", "PersonalInfo", "Storage", "Tools")]
# The cards' reader and writer stand below the contacts that read and write through them, and above
# the messages; their namespace nests inside the contacts' one, so a card's file sees the contacts'
# types without naming their namespace.
BELOW += [("Messages", "VCard", "Orvane.Email.PersonalInfo.VCard"),
          ("VCard", "PersonalInfo", "Orvane.Email.PersonalInfo")]
CS_MODIFIERS = "public|internal|private|protected|static|sealed|abstract|partial|readonly|unsafe|new|file"
CS_DECLARATION = re.compile(rf"^\s*(?:(?:{CS_MODIFIERS})\s+)*(?:class|interface|struct|enum|record(?: struct)?)\s+(\w+)",
                            re.M)


CS_NAMESPACE = re.compile(r"^\s*namespace\s+([\w.]+)", re.M)
CS_MEMBER = re.compile(r"\b(\w+)\s*(?:\{\s*(?:get|set|init)\b|=>)")


def type_uses(names, members):
    """A pattern of the places where a type of `names` stands unqualified as a type: made, tested,
    cast to, declared, a generic argument or a base, or reached for a static member (unless a member of
    that name is declared here, whose own members it would be reaching)."""
    n = "|".join(sorted(map(re.escape, names)))
    statics = "|".join(sorted(map(re.escape, set(names) - members))) or "(?!)"
    return re.compile(rf"(?<![\w.])(?:(?:new|is|as|typeof\()\s*({n})\b"
                      rf"|({n})(?:\[\]|\?)?\s+(?!is\b|as\b)[A-Za-z_]\w*\s*[=;,)(]"
                      rf"|(?<=[<,(:])\s*({n})\s*[>,)\[?{{]|({statics})\.[A-Z])")


def test_a_model_folder_names_nothing_of_a_folder_above_it():
    # The folder above has a namespace of its own: a file below reaches its types only through a using
    # of it or a name qualified by it (its bound enumerations, generated elsewhere, may be named), or,
    # where the file's own namespace nests inside that one, by the type's name alone.
    faults = []
    for low, high, namespace in BELOW:
        above = {m.group(1) for p in (MODEL / high).rglob("*.cs") for m in CS_DECLARATION.finditer(p.read_text())}
        files = sorted((MODEL / low).rglob("*.cs"))
        texts = {path: path.read_text(encoding="utf-8") for path in files}
        own = {n for text in texts.values() for n in CS_NAMESPACE.findall(text)}
        declared_here = {m.group(1) for text in texts.values() for m in CS_DECLARATION.finditer(text)}
        members = {m.group(1) for text in texts.values() for m in CS_MEMBER.finditer(text)}
        nested = any(n.startswith(namespace + ".") for n in own)
        bare = type_uses(above - declared_here, members) if nested and above - declared_here else None
        short = namespace.rsplit(".", 1)[-1]
        using = re.compile(rf"^\s*using\s+(?:static\s+)?(?:\w+\s*=\s*)?({re.escape(namespace)}\b[\w.]*)")
        qualified = re.compile(rf"\b(?:{re.escape(namespace)}|{short})((?:\.\w+)+)")
        for path in files:
            for number, text in enumerate(texts[path].splitlines(), 1):
                code = text.split("//", 1)[0]
                where = f"{path.relative_to(MODEL)}:{number}"
                m = using.match(code)
                # (a using of the file's own namespace, nested inside that one, is no reach upwards)
                if m and not any(m.group(1) == n or m.group(1).startswith(n + ".") for n in own):
                    faults.append(f"{where}: {low}/ uses the namespace of {high}/")
                faults += [f"{where}: {low}/ names {name} of {high}/" for m in qualified.finditer(code)
                           for name in m.group(1).split(".")[1:] if name in above]
                if bare:
                    faults += [f"{where}: {low}/ names {next(g for g in m.groups() if g)} of {high}/"
                               for m in bare.finditer(code)]
    assert not faults, "\n".join(faults)
