"""The binding generator: loads bindings/ once and writes every output into the build folder.

    python3 tools/bindgen/generate.py BINDINGS_DIR OUT_DIR

OUT_DIR/<file>.cpp    one per bindings file (bindings/email.options.toml -> email.options.cpp)
OUT_DIR/<file>.h      its declarations, which the files that name its types include
OUT_DIR/bound.h       what they all include
OUT_DIR/shims.cpp, shims.h, modules.inc
OUT_DIR/generic/      the generic tables (gen_generic.py)
OUT_DIR/cs/           the C# glue of the interop assembly, one unit per bindings file
                      (bindings/email.options.toml -> cs/email.options.g.cs), and the generic interop types
OUT_DIR/model/        the model's enumerations
OUT_DIR/unbound.txt   what cannot be called yet and why, sorted

A description error (of bindings/ or of the stand-in's standin/dotnet/Orvane.Email/model.toml) is
one line on stderr and exit status 2.
"""
from __future__ import annotations

import sys
import tomllib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bindgen  # noqa: E402
import gen_generic  # noqa: E402
import glue  # noqa: E402
import standin_catalogue  # noqa: E402
from model import NOT_MODULES, BindingError, load, write_if_changed  # noqa: E402


def binding_files(bindings_dir: Path) -> list[Path]:
    return [p for p in sorted(bindings_dir.glob("*.toml")) if p.name not in NOT_MODULES]


ROOT = Path(__file__).resolve().parents[2]


def generate(bindings_dir: Path, out: Path) -> None:
    b = load(bindings_dir)
    # Checked with the description before anything is written; wholly when it is the project's own.
    model = standin_catalogue.load(ROOT, b, whole=bindings_dir.resolve() == (ROOT / "bindings").resolve())
    catalogue = gen_generic.load(bindings_dir, b)
    g = bindgen.Gen(b, catalogue)
    notes: list[str] = []
    files = {}
    for p in binding_files(bindings_dir):
        files[bindgen.cpp_name(p)] = bindgen.emit_file(g, p, notes)
        files[bindgen.header_name(p)] = bindgen.emit_declarations(b, p)
    files["bound.h"] = bindgen.emit_header()
    files["shims.cpp"], files["shims.h"] = bindgen.emit_shims(g)  # after the files: they collect the shims
    files["modules.inc"] = "".join(f"ORVANE_MODULE({m.tag}, {m.short})\n" for m in b.modules)
    for name, text in files.items():
        write_if_changed(out / name, text)
    # The file of a bindings file that is gone goes too, so that nothing compiles it by mistake.
    for stale in out.glob("*.cpp"):
        if stale.name not in files:
            stale.unlink()
            stale.with_suffix(".h").unlink(missing_ok=True)
    gen_generic.write_outputs(catalogue, out, out / "cs")
    glue.write(b, g, out / "cs", model, binding_files(bindings_dir))
    write_if_changed(out / "unbound.txt", "".join(f"{n}\n" for n in sorted(set(notes))))


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        generate(Path(argv[0]), Path(argv[1]))
    except BindingError as e:  # the catalogue's faults too
        print(e, file=sys.stderr)
        return 2
    except tomllib.TOMLDecodeError as e:
        print(f"bindings: {e}", file=sys.stderr)
        return 2
    except OSError as e:  # a missing catalogue
        print(f"bindings: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
