"""Checks the binding description: python3 tools/bindgen/check.py [bindings-dir] [--delegates TYPE].

A fault of the description prints as "file:line: Type: message" and exits with status 2."""
import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from model import BindingError, load  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("bindings", nargs="?", default=Path(__file__).resolve().parents[2] / "bindings", type=Path)
    ap.add_argument("--delegates", metavar="TYPE", help="print the delegate names of TYPE in binding order")
    ap.add_argument("--quiet", action="store_true", help="do not print the lint warnings")
    args = ap.parse_args()
    try:
        b = load(args.bindings)
    except BindingError as e:
        print(e, file=sys.stderr)
        return 2
    if args.delegates:
        found = [x for x in [*b.all_types(), *b.all_enums()] if x.name == args.delegates]
        if not found:
            print(f"error: no type {args.delegates!r}", file=sys.stderr)
            return 1
        for x in found:
            print(f"{x.interop_type} ({len(x.delegates)})")
            for d in x.delegates:
                print(f"  {d}")
    if not args.quiet:
        for w in b.warnings:
            print(f"warning: {w}", file=sys.stderr)
    types = sum(len(m.types) for m in b.modules)
    enums = sum(len(m.enums) for m in b.modules)
    print(f"{len(b.modules)} modules, {types} types, {enums} enumerations: ok", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
