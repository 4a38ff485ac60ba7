"""By-reference parameters in the generated tables and glue: every form crosses as its input and
the room for its out value; a class value adds the slot of the one handle that the binding frees
when the call fails, which the glue fills with the handle it writes out."""
import pytest

from test_bindgen_outputs import ROOT_FILE, description, run

TYPES = """
[module]
python = "orvane.email.clients"
tag = "2B1F43A8"

[[type]]
name = "Item"
dotnet = "Orvane.Email.Clients.Item"
tag = "0000C001"
itag = "0000C002"
constructors = ["()"]

[[type]]
name = "Finder"
dotnet = "Orvane.Email.Clients.Finder"
tag = "0000C003"
itag = "0000C004"
method = [{ net = "TryText", overloads = ["(key: str, value: ref str) -> bool"] },
          { net = "TryLong", overloads = ["(key: str, value: ref int64) -> bool"] },
          { net = "TryFlag", overloads = ["(key: str, value: ref bool) -> bool"] },
          { net = "TryWhen", overloads = ["(key: str, value: ref datetime) -> bool"] },
          { net = "TryItem", overloads = ["(key: str, value: ref Item) -> bool"] }]
"""


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("byref")
    r = run(description(tmp, email_toml=ROOT_FILE, clients_toml=TYPES), tmp / "gen")
    assert r.returncode == 0, r.stderr
    return (tmp / "gen" / "clients.cpp").read_text(), (tmp / "gen" / "cs" / "clients.g.cs").read_text()


# (method, the ByRefSpec's fields, the shim's native shape, the glue's by-reference parameters,
#  what the glue writes after the model's call)
FORMS = [
    ("TryText", "{{Arg::String, nullptr}, Ret::Object, nullptr}", "shim_b_pppp",
     "IntPtr @value, IntPtr value_out)", ["*(IntPtr*)value_out = PyApi.NewStrOrNone(v_value);"]),
    ("TryLong", "{{Arg::Int64, nullptr}, Ret::Int64, nullptr}", "shim_b_ppqp",
     "long @value, IntPtr value_out)", ["*(long*)value_out = v_value;"]),
    ("TryFlag", "{{Arg::Bool, nullptr}, Ret::Bool, nullptr}", "shim_b_ppbp",
     "byte @value, IntPtr value_out)", ["*(byte*)value_out = (byte)(v_value ? 1 : 0);"]),
    ("TryWhen", "{{Arg::DateTime, nullptr}, Ret::DateTime, nullptr}", "shim_b_ppqp",
     "long @value, IntPtr value_out)", ["((long*)value_out)[0] = PyValues.DateTimeWord(v_value);"]),
    ("TryItem", "{{Arg::Class, &spec_0000C001_Item}, Ret::Class, &spec_0000C001_Item, true}", "shim_b_ppppp",
     "IntPtr @value, IntPtr value_out, IntPtr value_pin)",
     ["*(IntPtr*)value_out = v_value == null ? IntPtr.Zero : Handles.New(v_value);",
      "*(IntPtr*)value_pin = *(IntPtr*)value_out;"]),
]


@pytest.mark.parametrize("net,fields,shim,params,writes", FORMS)
def test_by_reference_forms(generated, net, fields, shim, params, writes):
    tables, glue = generated
    py = {"TryText": "try_text", "TryLong": "try_long", "TryFlag": "try_flag", "TryWhen": "try_when",
          "TryItem": "try_item"}[net]
    # The ByRefSpec that the overload's parameter names, and the shim of (handle, key, input, out[, pin]).
    name = tables[tables.index(f"par_0000C003_Finder_{py}_0[]"):].split("&byref_", 1)[1].split("}", 1)[0]
    assert f"static const ByRefSpec byref_{name} = {fields};" in tables
    overload = tables[tables.index(f"ovl_0000C003_Finder_{py}[]"):]
    assert overload[:overload.index(";")].count(f".shim = {shim},") == 1
    body = glue[glue.index(f"public static byte call_000_{net}("):]
    body = body[:body.index("catch")]
    assert body.split("\n", 1)[0].endswith(params)
    assert all(w in body for w in writes)
    assert ("value_pin" in body) == (net == "TryItem")
