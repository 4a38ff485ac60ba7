"""The folders of src/ in layer order: a file includes only from its own folder or one below it,
always from the src root, and the hosting library stays free of Python."""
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
