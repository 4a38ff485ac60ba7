"""The generator's code keeps the style of .flake8 (pycodestyle and pyflakes)."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def test_the_generator_keeps_the_style():
    r = subprocess.run([sys.executable, "-m", "flake8", "tools/bindgen"], cwd=ROOT, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
