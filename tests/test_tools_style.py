"""The hand-written code keeps its styles: the generator's Python that of .flake8 (pycodestyle and
pyflakes), the stand-in's C# that of standin/dotnet/.editorconfig (the SDK's `dotnet format`: white
space, the order of usings and no unneeded one, names; and lines up to its max_line_length, which
`dotnet format` does not check, so this file does)."""
import fnmatch
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from conftest import BUILD

ROOT = Path(__file__).resolve().parent.parent
DOTNET = ROOT / "standin" / "dotnet"
PROJECTS = ["Orvane.Email/Orvane.Email.csproj", "WrpInterop.Orvane.Email/WrpInterop.Orvane.Email.csproj",
            "Orvane.TestProbes/Orvane.TestProbes.csproj"]


def test_the_generator_keeps_the_style():
    r = subprocess.run([sys.executable, "-m", "flake8", "tools/bindgen"], cwd=ROOT, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr


def dotnet_format(*args):
    # The projects read their generated parts and restored packages from the build folder, as the build
    # gives them (MSBuild takes these variables as properties).
    env = dict(os.environ, DOTNET_NOLOGO="1", DOTNET_CLI_TELEMETRY_OPTOUT="1", OrvaneObjRoot=str(BUILD / "dotnet"),
               OrvaneGeneratedDir=str(BUILD / "gen" / "cs"), OrvaneGeneratedModelDir=str(BUILD / "gen" / "model"))
    r = subprocess.run([shutil.which("dotnet") or "dotnet", "format", *args, "--verify-no-changes"], cwd=DOTNET,
                       env=env, capture_output=True, text=True, timeout=600)
    return r.returncode, (r.stdout + r.stderr).replace(str(DOTNET) + "/", "")


def test_the_standin_csharp_keeps_the_style():
    runs = [("whitespace", ".", "--folder")] + [("style", p, "--no-restore", "--severity", "warn", "--exclude", str(BUILD))
                                                for p in PROJECTS]
    with ThreadPoolExecutor(len(runs)) as pool:
        results = list(pool.map(lambda run: dotnet_format(run[0], *run[1:]), runs))
    faults = [f"dotnet format {' '.join(run[:2])}:\n{out}" for run, (rc, out) in zip(runs, results) if rc != 0]
    assert not faults, "\n".join(faults) + "\n(`dotnet format whitespace standin/dotnet --folder` and " \
                                            "`dotnet format style PROJECT` with the build's variables mend them)"


def editorconfig_line_limits():
    """(glob relative to standin/dotnet, max_line_length or None for off) of each section that sets one, in order."""
    sections, current = [], None
    for line in (DOTNET / ".editorconfig").read_text().splitlines():
        line = line.strip()
        if line.startswith("["):
            current = line[1:-1]
        elif current and re.match(r"max_line_length\s*=", line):
            value = line.split("=", 1)[1].strip()
            sections.append((current, None if value == "off" else int(value)))
    return sections


def glob_matches(glob, path):
    """An .editorconfig glob (a brace list of paths, or a pattern without a slash that matches a file name)."""
    m = re.fullmatch(r"\{(.*)\}", glob)
    patterns = m.group(1).split(",") if m else [glob]
    return any(fnmatch.fnmatchcase(path if "/" in p else path.rsplit("/", 1)[-1], p) for p in patterns)


def test_the_standin_csharp_lines_keep_their_length():
    limits = editorconfig_line_limits()
    assert limits and limits[0][1], "standin/dotnet/.editorconfig sets no max_line_length for [*.cs] first"
    width = limits[0][1]
    faults = []
    for path in sorted(DOTNET.rglob("*.cs")):
        rel = path.relative_to(DOTNET).as_posix()
        if {"obj", "bin"} & set(path.parts):
            continue
        limit = width
        for glob, value in limits:
            if glob_matches(glob, rel):
                limit = value
        long = [n for n, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1) if len(text) > width]
        if limit is not None and long:
            faults.append(f"standin/dotnet/{rel}: {len(long)} lines over {limit} characters (lines {long[:5]} ...)")
        elif limit is None and not long:
            faults.append(f"standin/dotnet/{rel}: no line over {width} characters, so its exemption can go")
    named = {n for glob, value in limits if value is None for n in re.fullmatch(r"\{?(.*?)\}?", glob).group(1).split(",")}
    faults += [f"standin/dotnet/{n}: exempted, but there is no such file" for n in sorted(named)
               if "*" not in n and not (DOTNET / n).is_file()]
    assert not faults, "\n".join(faults)
