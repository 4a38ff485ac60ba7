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


def test_the_standin_csharp_keeps_the_style(tmp_path):
    # The projects' style is checked in one workspace, a solution of them all: each project is loaded and
    # compiled once, not again beneath each project that references it (a project's own run skips the
    # documents of those it references).
    solution = tmp_path / "standin.slnx"
    solution.write_text("<Solution>\n" + "".join(f'  <Project Path="{DOTNET / p}" />\n' for p in PROJECTS)
                        + "</Solution>\n")
    runs = [("whitespace", ".", "--folder"),
            ("style", str(solution), "--no-restore", "--severity", "warn", "--exclude", str(BUILD))]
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


# The stand-in's C# keeps its files and methods short enough to read: a file of more lines, or a method of
# more lines from its declaration to its closing brace, is split along its concerns (a partial class in a
# file of its own, a method cut into named steps). Named here, each with why, is what may not hold yet
# (paths relative to standin/dotnet, a method after its file as "Type.Method"; shell patterns); an exemption
# that excuses nothing any more fails the test, so that it goes.
LONGEST_FILE, LONGEST_METHOD = 1000, 80
LENGTH_EXEMPTIONS = {}


def csharp_code(text):
    """The C# text with what its comments, strings and chars hold (and preprocessor lines) turned to spaces,
    lines kept, so that its braces are those of the code; the code inside an interpolation stays code."""
    out, n = list(text), len(text)

    def blank(start, end):
        out[start:end] = [c if c == "\n" else " " for c in text[start:end]]

    def string(i, verbatim, interpolated):
        start = i  # just after the opening quote; returns the index after the closing one
        while i < n and (verbatim or text[i] != "\n"):
            if text[i] == '"' and not (verbatim and text.startswith('""', i)):
                blank(start, i)
                return i + 1
            if text[i] == "\\" and not verbatim or text.startswith(('""', "{{"), i):  # an escape
                i += 2
            elif interpolated and text[i] == "{":
                blank(start, i + 1)
                i = start = code(i + 1, hole=True)
                blank(i - 1, i)
            else:
                i += 1
        blank(start, i)
        return i

    def code(i, hole=False):
        depth = 0  # inside an interpolation's hole: returns the index after the brace that closes it
        while i < n:
            c = text[i]
            quote = re.match(r'[$@]{0,2}"', text[i:i + 3])
            char = re.match(r"'(?:\\.[^']*|[^'\\])'", text[i:i + 12]) if c == "'" else None
            if text.startswith("//", i) or c == "#" and not text[text.rfind("\n", 0, i) + 1:i].strip():
                end = text.find("\n", i)
                end = n if end < 0 else end
                blank(i, end)
                i = end
            elif text.startswith("/*", i):
                end = text.find("*/", i + 2)
                end = n if end < 0 else end + 2
                blank(i, end)
                i = end
            elif quote:
                i = string(i + quote.end(), "@" in quote.group(), "$" in quote.group())
            elif char:
                blank(i + 1, i + char.end() - 1)
                i += char.end()
            elif hole and c in "{}":
                if c == "}" and depth == 0:
                    return i + 1
                depth += 1 if c == "{" else -1
                i += 1
            else:
                i += 1
        return i

    code(0)
    return "".join(out)


STATEMENTS = {"if", "else", "while", "for", "foreach", "switch", "catch", "using", "lock", "fixed", "do", "try",
              "finally", "return", "new", "checked", "unchecked", "when", "throw", "yield", "await", "case", "in"}
# What stands before a block that is the body of a method, a constructor or a local function: a return type
# or modifier, the name, the parameters, and constraints or a constructor's call of another.
METHOD_HEAD = re.compile(r"(?:\[[^\]]*\]\s*)*(?P<before>(?:[^=()]|\([^()]*\))*?)(?<!\bnew )\b(?P<name>~?\w+)\s*"
                         r"(?:<[^()]*>)?\s*\((?:[^()]|\([^()]*\))*\)\s*(?:where\s[^(){}]*|:\s*(?:base|this)\s*\(.*\))?",
                         re.S)
TYPE_HEAD = re.compile(r"^[^(]*\b(?:class|struct|interface|record|enum)\s+(\w+)")


def csharp_methods(text):
    """("Type.Method", its declaration's line, its closing brace's line) of each method, constructor and local
    function with a block for its body; raises ValueError where the braces do not pair."""
    code = csharp_code(text)
    found, open_blocks, head_start = [], [], 0
    for i, c in enumerate(code):
        if c == "{":
            head = code[head_start:i]
            method, kind = METHOD_HEAD.fullmatch(head.strip()), TYPE_HEAD.match(head.strip())
            if kind:
                open_blocks.append(("type", kind.group(1), 0))
            elif method and method.group("before").strip() and head.split()[0] not in STATEMENTS \
                    and method.group("name") not in STATEMENTS:
                at = head_start + len(head) - len(head.lstrip()) + method.start("name")
                open_blocks.append(("method", method.group("name"), code.count("\n", 0, at) + 1))
            else:
                open_blocks.append((None, None, 0))
        elif c == "}":
            if not open_blocks:
                raise ValueError(f"line {code.count(chr(10), 0, i) + 1}: a brace closes what none opened")
            kind, name, first = open_blocks.pop()
            if kind == "method":
                owner = next((n for k, n, _ in reversed(open_blocks) if k == "type"), "")
                found.append((f"{owner}.{name}", first, code.count("\n", 0, i) + 1))
        if c in ";{}":
            head_start = i + 1
    if open_blocks:
        raise ValueError(f"{len(open_blocks)} braces opened and never closed")
    return found


def test_csharp_methods_are_measured_by_their_braces():
    text = '\n'.join([
        'namespace N',
        '{',
        '    // a comment with a brace {',
        '    internal sealed class Outer<T> : Base where T : class',
        '    {',
        '        public Outer(int a) : base(a) { }',
        '        [Attr(1)]',
        '        private static (int A, string B) Pair(string s = "}", char c = \'{\')',
        '        {',
        '            /* { */ string v = @"a ""}"" {" + $"{(s == "{" ? "}" : $@"{{{c}")}}}";',
        '            if (s != null)',
        '            {',
        '                var o = new List<int>(3) { 1 };',
        '            }',
        '            int Local(int x) { return x; }',
        '            Run(() =>',
        '            {',
        '            });',
        '#if NEVER {',
        '#endif',
        '            return (\'}\' == \'\\\'\' ? 1 : \'"\', "\\"{");',
        '        }',
        '        public int Prop { get { return 1; } }',
        '    }',
        '}',
        ''])
    assert csharp_methods(text) == [("Outer.Outer", 6, 6), ("Outer.Local", 15, 15), ("Outer.Pair", 8, 22)]
    for broken in ("class A { void F() { }", "class A { } }", 'class A { string s = "{"; } }'):
        with pytest.raises(ValueError):
            csharp_methods(broken)


def test_the_standin_csharp_files_and_methods_keep_their_length():
    faults, excused = [], set()

    def over(name, message):
        patterns = [p for p in LENGTH_EXEMPTIONS if fnmatch.fnmatchcase(name, p)]
        excused.update(patterns)
        if not patterns:
            faults.append(f"standin/dotnet/{message}")

    for path in sorted(DOTNET.rglob("*.cs")):
        rel = path.relative_to(DOTNET).as_posix()
        if {"obj", "bin"} & set(path.relative_to(DOTNET).parts):
            continue
        text = path.read_text(encoding="utf-8")
        if text.count("\n") > LONGEST_FILE:
            over(rel, f"{rel}: {text.count(chr(10))} lines, over {LONGEST_FILE}: split it along its concerns")
        try:
            methods = csharp_methods(text)
        except ValueError as e:
            faults.append(f"standin/dotnet/{rel}: its braces do not pair as this test reads them ({e})")
            continue
        for name, first, last in methods:
            if last - first + 1 > LONGEST_METHOD:
                over(f"{rel}: {name}", f"{rel}:{first}: {name} has {last - first + 1} lines, over "
                                       f"{LONGEST_METHOD}: cut it into named steps")
    faults += [f"standin/dotnet/{p}: exempted ({reason}), but within the limits now, so its exemption can go"
               for p, reason in LENGTH_EXEMPTIONS.items() if p not in excused]
    assert not faults, "\n".join(faults)
