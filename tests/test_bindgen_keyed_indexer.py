"""The keyed indexer form: the same engine slots as a positional indexer, a glue that asks the
model's key instead of a position, a generated model that is a dictionary; keys have no slices."""
import textwrap

import pytest

from test_bindgen_outputs import ROOT_FILE, description, run

TYPES = """
[module]
python = "orvane.email.clients"
tag = "2B1F43A8"

[[type]]
name = "Item"
dotnet = "Orvane.Email.Clients.Item"
tag = "0000B001"
itag = "0000B002"
constructors = ["()"]

[[type]]
name = "ByTag"
dotnet = "Orvane.Email.Clients.ByTag"
tag = "0000B003"
itag = "0000B004"
indexer = {{ index = "{index}", item = "Item", writable = true, keyed = {keyed} }}
"""


def generate(tmp_path, index, keyed):
    d = description(tmp_path, email_toml=ROOT_FILE,
                    clients_toml=TYPES.format(index=index, keyed="true" if keyed else "false"))
    r = run(d, tmp_path / "gen")
    return r, tmp_path / "gen"


# (index type, keyed, what the read delegate asks, what the write delegate does, the generated model's base)
FORMS = [
    ("int64", True, ["if (!o.ContainsKey(index)) return 2;", "*item = Handles.New(o[index]);"],
     ["o[index] = (global::Orvane.Email.Clients.Item)Handles.GetOrNull(item);"],
     "Dictionary<long, global::Orvane.Email.Clients.Item>"),
    ("int32", True, ["if (!o.ContainsKey(index)) return 2;", "*item = Handles.New(o[index]);"],
     ["o[index] = (global::Orvane.Email.Clients.Item)Handles.GetOrNull(item);"],
     "Dictionary<int, global::Orvane.Email.Clients.Item>"),
    ("int64", False, ["if (index < 0 || index >= o.Count) return 2;", "*item = Handles.New(o[(int)index]);"],
     ["if (index < 0 || index >= o.Count) return 2;",
      "o[(int)index] = (global::Orvane.Email.Clients.Item)Handles.GetOrNull(item);"],
     "List<global::Orvane.Email.Clients.Item>"),
]


@pytest.mark.parametrize("index,keyed,reads,writes,base", FORMS)
def test_keyed_and_positional_forms(tmp_path, index, keyed, reads, writes, base):
    r, gen = generate(tmp_path, index, keyed)
    assert r.returncode == 0, r.stderr
    glue = (gen / "cs" / "clients.g.cs").read_text()
    get = glue[glue.index("public static int btp_SqGetItem"):glue.index("public static int btp_SqSetItem")]
    put = glue[glue.index("public static int btp_SqSetItem"):]
    put = put[:put.index("catch")]
    assert all(x in get for x in reads) and all(x in put for x in writes)
    assert (keyed and "o.Count" in put) is False
    assert "return -1;" in glue[glue.index("public static int btp_SqGetItem"):]  # a failure is a status
    # The engine's slots are the same either way; only the width of the index differs.
    cpp = (gen / "clients.cpp").read_text()
    assert f".wide = {'true' if index == 'int64' else 'false'}" in cpp and "sq_item(" in cpp
    assert f"class ByTag : global::System.Collections.Generic.{base}" in (gen / "model" / "Model.g.cs").read_text()


def test_a_keyed_indexer_has_no_slices(tmp_path):
    d = description(tmp_path, email_toml=ROOT_FILE, clients_toml=TYPES.format(index="int64", keyed="true")
                    .replace("writable = true", "slices = true"))
    r = run(d, tmp_path / "gen")
    assert r.returncode == 2
    assert "ByTag[]: a keyed indexer has no slices" in r.stderr
