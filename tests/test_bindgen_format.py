"""The description's one short form: the formatter that keeps it (tools/bindgen/format.py), its check
over bindings/, and that the short form reads as the same description."""
import subprocess
import sys
from pathlib import Path

from hypothesis import HealthCheck, example, given, settings, strategies as st

ROOT = Path(__file__).resolve().parent.parent
FORMAT = ROOT / "tools" / "bindgen" / "format.py"
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import format as fmt  # noqa: E402
import model  # noqa: E402


def run(*args):
    return subprocess.run([sys.executable, str(FORMAT), *map(str, args)], capture_output=True, text=True, timeout=60)


def test_the_description_is_in_the_short_form():
    r = run("--check", ROOT / "bindings")
    assert r.returncode == 0, r.stderr  # the first line that would change: "file:line: ..."
    assert (r.stdout, r.stderr) == ("", "")


LONG = """\
# The root module.

[module]
python = "orvane.email"
tag = "B48B5666"
children = []

[[enum]]
name = "MailPriority"
dotnet = "Orvane.Email.MailPriority"
tag = "01E75088"
itag = "0101E0DA"
base = "IntFlag"
width = "int32"
members = [["NORMAL", 0], ["LOW", 1], ["HIGH", 2]]

# ---- classes

[[type]]
name = "MailAddress"
dotnet = "Orvane.Email.MailAddress"
tag = "2D96034E"
itag = "2DA0B2FA"
kind = "class"
outer = ""
base = ""
constructors = ["(address: str)",
                "(address: str, display_name: str)"]
cast_from = false
disposable = false    # written out: it says why
indexer = { index = "int32", item = "MailAddress", writable = false }
delegates = 14

[[type.method]]
name = "add_range"
net = "AddRange"
overloads = ["(a: MailAddress) -> None",
             "(a: IEnumerable<MailAddress>) -> None"]
shared = []
inherit = ""

# The .NET name is a keyword.
[[type.method]]
name = "from_address"
net = "From"
overloads = ["() -> str"]  # from_address, as elsewhere

[[type.property]]
name = "display_name"
net = "DisplayName"
type = "str"
access = "rw"

[[type.property]]
name = "count"
net = "Count"
type = "int32"
access = "r"

[[type]]
name = "Part"
dotnet = "Orvane.Email.MailAddress+Part"
tag = "00000001"
itag = "00000002"
outer = "MailAddress"
property = [{ name = "host", net = "Host", type = "str", access = "r" },
            { name = "port_number", net = "Port", type = "int32" }]
"""

SHORT = """\
# The root module.

[module]
python = "orvane.email"
tag = "B48B5666"

[[enum]]
dotnet = "Orvane.Email.MailPriority"
tag = "01E75088"
itag = "0101E0DA"
base = "IntFlag"
members = [["NORMAL", 0], ["LOW", 1], ["HIGH", 2]]

# ---- classes

[[type]]
dotnet = "Orvane.Email.MailAddress"
tag = "2D96034E"
itag = "2DA0B2FA"
constructors = ["(address: str)",
                "(address: str, display_name: str)"]
disposable = false    # written out: it says why
indexer = { item = "MailAddress" }
delegates = 14
method = [
    { net = "AddRange", overloads = ["(a: MailAddress) -> None", "(a: IEnumerable<MailAddress>) -> None"] },
    # The .NET name is a keyword.
    { name = "from_address", net = "From", overloads = ["() -> str"] },  # from_address, as elsewhere
]
property = [
    { net = "DisplayName", type = "str", access = "rw" },
    { net = "Count", type = "int32" },
]

[[type]]
dotnet = "Orvane.Email.MailAddress+Part"
tag = "00000001"
itag = "00000002"
property = [{ net = "Host", type = "str" },
            { name = "port_number", net = "Port", type = "int32" }]
"""


def summary(directory):
    """What the loader makes of a description: every type and enumeration with its members and delegates."""
    b = model.load(directory)
    out = []
    for x in [*b.all_types(), *b.all_enums()]:
        fields = {k: v for k, v in vars(x).items() if k not in ("module", "origin", "source", "methods", "properties",
                                                                 "statics", "rows")}
        members = [(m.name, m.net, repr(m.overloads), m.shared, m.inherit, m.lent) for m in getattr(x, "methods", [])]
        members += [(p.name, p.net, repr(p.type), p.writable, p.lent) for p in
                    [*getattr(x, "properties", []), *getattr(x, "statics", [])]]
        out.append((x.module.python, repr(fields), members, x.delegates))
    return out


def test_long_form_becomes_the_short_form_and_reads_the_same(tmp_path):
    assert fmt.format_text(LONG) == SHORT
    assert fmt.format_text(SHORT) == SHORT
    (tmp_path / "long").mkdir()
    (tmp_path / "short").mkdir()
    (tmp_path / "long" / "email.toml").write_text(LONG)
    (tmp_path / "short" / "email.toml").write_text(SHORT)
    assert summary(tmp_path / "long") == summary(tmp_path / "short")


def test_check_names_the_first_line_that_would_change_and_writes_nothing(tmp_path):
    (tmp_path / "email.toml").write_text(LONG)
    (tmp_path / "mime.toml").write_text(SHORT.replace('"orvane.email"', '"orvane.email.mime"'))
    (tmp_path / "generic.toml").write_text("no catalogue = here")  # no module file: not its to format
    r = run("--check", tmp_path)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"{tmp_path / 'email.toml'}:6: not in the short form (tools/bindgen/format.py rewrites it)\n"
    assert (tmp_path / "email.toml").read_text() == LONG
    assert run(tmp_path).returncode == 0
    assert (tmp_path / "email.toml").read_text() == SHORT
    assert run("--check", tmp_path).returncode == 0


def test_a_file_that_does_not_read_is_one_located_line(tmp_path):
    (tmp_path / "email.toml").write_text(LONG.replace('kind = "class"', 'kind = "class'))
    r = run(tmp_path)
    assert r.returncode == 2 and r.stderr.count("\n") == 1
    assert r.stderr.startswith(f"{tmp_path / 'email.toml'}:24: ")
    assert (tmp_path / "email.toml").read_text() == LONG.replace('kind = "class"', 'kind = "class')


# ---- any long form: the formatter keeps its meaning and its comments, and is idempotent --------------

NETS = st.sampled_from(["Subject", "IsBodyHtml", "XMailer", "ClientIPAddress", "From", "Count", "HTMLBody", "Id"])
TYPES = st.sampled_from(["str", "int32", "bool", "MailAddress", "IList<str>", "datetime?"])
OVERLOAD = st.tuples(st.booleans(), st.lists(TYPES, max_size=3), TYPES).map(
    lambda t: f"{'static ' if t[0] else ''}({', '.join(f'p{i}: {x}' for i, x in enumerate(t[1]))}) -> {t[2]}")
COMMENT = st.one_of(st.none(), st.sampled_from(["# why", "# a [bracket] and a { brace", '# "quoted"']))


@st.composite
def long_forms(draw):
    lines = ['[module]', 'python = "orvane.email"', 'tag = "B48B5666"', "", "[[type]]",
             'dotnet = "Orvane.Email.MailAddress"', 'tag = "2D96034E"', 'itag = "2DA0B2FA"']
    for key, value in draw(st.lists(st.sampled_from([
            ("kind", '"class"'), ("outer", '""'), ("base", '""'), ("cast_from", "false"), ("disposable", "true"),
            ("disposable", "false"), ("refs", "[]"), ("name", '"MailAddress"'), ("iterable", '""')]),
            max_size=5, unique_by=lambda kv: kv[0])):
        comment = draw(COMMENT)
        lines.append(f"{key} = {value}" + (f"  {comment}" if comment else ""))
    nets = draw(st.lists(NETS, max_size=5, unique=True))
    for net in nets:
        kind = draw(st.sampled_from(["method", "property", "static"]))
        comment = draw(COMMENT)
        lines += ["", *([comment] if comment else []), f"[[type.{kind}]]"]
        name = model.snake_case(net) if net != "From" else "from_address"
        if net == "From" or draw(st.booleans()):
            lines.append(f'name = "{name if draw(st.booleans()) or net == "From" else name + "_x"}"')
        lines.append(f'net = "{net}"')
        if kind == "method":
            overloads = draw(st.lists(OVERLOAD, min_size=1, max_size=4))
            if any(o.startswith("static") for o in overloads):
                overloads = [o.removeprefix("static ") for o in overloads]
            if len(overloads) > 1 and draw(st.booleans()):
                lines.append("overloads = [" + ",\n             ".join(f'"{o}"' for o in overloads) + "]")
            else:
                lines.append("overloads = [" + ", ".join(f'"{o}"' for o in overloads) + "]")
            if draw(st.booleans()):
                lines.append("shared = []")
        else:
            lines.append(f'type = "{draw(TYPES)}"')
            access = draw(st.sampled_from([None, "r", "rw"]))
            if access:
                comment = draw(COMMENT)
                lines.append(f'access = "{access}"' + (f"  {comment}" if comment else ""))
    return "\n".join(lines) + "\n"


FOUND = """\
[module]
python = "orvane.email"
tag = "B48B5666"

[[type]]
dotnet = "Orvane.Email.MailAddress"
tag = "2D96034E"
itag = "2DA0B2FA"
kind = "class"  # "quoted"

# a [bracket] and a { brace
[[type.property]]
name = "subject"
net = "Subject"
type = "str"
access = "r"  # why
"""


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(text=long_forms())
@example(text=FOUND)
@example(text=LONG.split("[[type]]\nname = \"Part\"")[0])
def test_any_long_form_keeps_its_meaning_and_comments(tmp_path, text):
    short = fmt.format_text(text)
    assert fmt.format_text(short) == short
    comments = lambda t: sorted(x[x.index("#"):] for x in t.splitlines() if "#" in x)  # noqa: E731
    assert comments(short) == comments(text)
    for name, body in (("long", text), ("short", short)):
        (tmp_path / name).mkdir(exist_ok=True)
        (tmp_path / name / "email.toml").write_text(body)
    assert summary(tmp_path / "long") == summary(tmp_path / "short")
    assert "[[type." not in short
