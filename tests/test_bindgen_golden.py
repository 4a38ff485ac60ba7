"""The generator's form, kept in review: a small description (tests/fixtures/golden/bindings: a class
with an overload group, methods without parameters, a generic list, a static, a name that departs from
the rule, an enumeration) is generated and its C++ and C# compared with the files kept in
tests/fixtures/golden/expected.

A change of generated form fails here until the expected files are written anew, on purpose:
    ORVANE_GOLDEN_UPDATE=1 python3 -m pytest tests/test_bindgen_golden.py
and the new files are part of the change under review."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
GOLDEN = ROOT / "tests" / "fixtures" / "golden"
# What the description alone decides; the generic tables come from the whole catalogue, not from it.
KEPT = ["email.cpp", "email.h", "bound.h", "shims.cpp", "shims.h", "modules.inc", "unbound.txt",
        "cs/email.g.cs", "model/Model.g.cs", "model/Enums.g.cs"]


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("golden")
    bindings = tmp / "bindings"
    shutil.copytree(GOLDEN / "bindings", bindings)
    shutil.copy(ROOT / "bindings" / "generic.toml", bindings)
    generate = ROOT / "tools" / "bindgen" / "generate.py"
    r = subprocess.run([sys.executable, str(generate), str(bindings), str(tmp / "gen")],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return tmp / "gen"


@pytest.mark.parametrize("name", KEPT)
def test_the_generated_form_is_the_one_kept(generated, name):
    made = (generated / name).read_text()
    expected = GOLDEN / "expected" / name
    if os.environ.get("ORVANE_GOLDEN_UPDATE") == "1":
        expected.parent.mkdir(parents=True, exist_ok=True)
        expected.write_text(made)
    assert made == expected.read_text(), f"{name} is generated in another form than the kept expected/{name}"
