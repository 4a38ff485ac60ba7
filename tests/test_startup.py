"""Import of orvane.email: the start-up codes, sibling checks and their error chains."""
import pytest

from conftest import SIBLING_DIR, PACKAGE_DIR, import_report

START_FAILED = "One or more errors occurred while loading the module 'orvane.email' ({})"
DEP = "Unable to import module dependencies. Cannot import the {0} module. "


def chain_texts(report):
    assert not report["ok"], report
    return [(c["type"], c["text"]) for c in report["chain"]]


def test_import_succeeds_and_hosts_dotnet(email):
    assert str(email.VERSION) == "23.4.0.0"
    assert str(email._BACKWARD_COMPATIBILITY_THRESHOLD) == "22.6.0.0"
    assert email._ModuleVersionType is type(email.VERSION)
    assert email._lumvic._interop.__name__ == "orvane.email._lumvic._interop"
    assert email._lumvic._generic.__name__ == "orvane.email._lumvic._generic"
    with open("/proc/self/maps") as maps:
        assert "/libcoreclr.so" in maps.read()


REFERENCE_WINDOW = [
    # (variables, expected outcome: None for success, else the cause's text and whether it is chained)
    ({"ORVANE_STANDIN_VESNAR_VERSION": "23.3.0.0", "ORVANE_STANDIN_VESNAR_THRESHOLD": "23.3.0.0"}, None),
    ({"ORVANE_STANDIN_TAMSEL_VERSION": "23.3.0.0", "ORVANE_STANDIN_TAMSEL_THRESHOLD": "22.0.0.0"}, None),
    ({"ORVANE_STANDIN_VESNAR_VERSION": "23.2.99.99"},
     (-1009, DEP.format("orvane.vesnar") + "The orvane.vesnar module found has a version ('23.2.99.99') that is "
      "lower than the referenced version of that module ('23.3.0.0').")),
    ({"ORVANE_STANDIN_TAMSEL_THRESHOLD": "23.3.0.1"},
     (-1008, DEP.format("orvane.tamsel") + "The installed version of the module ('23.4.0.0') is not compatible "
      "with the referenced vesion of the module ('23.3.0.0'). The installed version of the module is not "
      "compatible with the module versions < '23.3.0.1'. Update dendend module 'orvane.email' to a latest version.")),
    ({"ORVANE_STANDIN_VESNAR_VERSION": "-"},
     (-1009, DEP.format("orvane.vesnar") + "The orvane.vesnar module found does not have 'VERSION' attribute to "
      "check version compatibility.")),
    ({"ORVANE_STANDIN_TAMSEL_THRESHOLD": "-"},
     (-1008, DEP.format("orvane.tamsel") + "The orvane.tamsel module found does not have "
      "'BACKWARD_COMPATIBILITY_THRESHOLD' attribute to check version compatibility.")),
    ({"ORVANE_STANDIN_VESNAR_VERSION": "str:23.4.0.0"},
     (-1009, DEP.format("orvane.vesnar") + "The orvane.vesnar module found has a 'VERSION' attribute of type "
      "'str' that is not a version value.")),
    ({"ORVANE_STANDIN_TAMSEL_THRESHOLD": "int:7"},
     (-1008, DEP.format("orvane.tamsel") + "The orvane.tamsel module found has a "
      "'BACKWARD_COMPATIBILITY_THRESHOLD' attribute of type 'int' that is not a version value.")),
]


@pytest.mark.parametrize("variables,expected", REFERENCE_WINDOW)
def test_sibling_version_window(variables, expected):
    report, _ = import_report(set=variables)
    if expected is None:
        assert report["ok"], report
        return
    code, cause = expected
    chain = chain_texts(report)
    # The version errors replace the attribute look-up error: nothing further is chained.
    assert chain == [("ImportError", START_FAILED.format(code)), ("ImportError", cause)]
    assert report["chain"][0]["context_is_cause"]


def test_missing_sibling_chain(tmp_path):
    # A package folder with every sibling but tamsel.
    pkg = tmp_path / "orvane"
    pkg.mkdir()
    for so in (SIBLING_DIR / "orvane").iterdir():
        if not so.name.startswith("tamsel"):
            (pkg / so.name).symlink_to(so)
    report, _ = import_report(set={"PYTHONPATH": f"{PACKAGE_DIR}:{tmp_path}"})
    chain = chain_texts(report)
    assert chain[0] == ("ImportError", START_FAILED.format(-1008))
    assert chain[1] == ("ImportError", DEP.format("orvane.tamsel") +
                        "The module not found or errors occurred while initializing it.")
    assert chain[2] == ("ModuleNotFoundError", "No module named 'orvane.tamsel'")


def test_failing_sibling_import_is_chained():
    report, _ = import_report(set={"ORVANE_STANDIN_VESNAR_FAIL_IMPORT": "1"})
    chain = chain_texts(report)
    assert [c[0] for c in chain] == ["ImportError", "ImportError", "ImportError"]
    assert chain[0][1] == START_FAILED.format(-1009)
    assert "stand-in was told to fail" in chain[2][1]


@pytest.mark.parametrize("sibling,capsule,code", [
    ("VESNAR", "_C_APIT_Enum", -1009),
    ("VESNAR", "_C_APIT_Object", -1009),
    ("VESNAR", "_C_APIT_Type", -1009),
    ("TAMSEL", "_C_APIF", -1008),
])
def test_missing_capsule_chain(sibling, capsule, code):
    report, _ = import_report(set={f"ORVANE_STANDIN_{sibling}_OMIT": capsule})
    chain = chain_texts(report)
    assert chain[0] == ("ImportError", START_FAILED.format(code))
    assert chain[1] == ("ImportError", f"can't import capsule 'orvane.{sibling.lower()}.{capsule}'")
    assert chain[2][0] == "AttributeError"  # the capsule import's own error
    assert capsule in chain[2][1]


@pytest.mark.parametrize("method", ["GetTypeName", "InitServices", "BoxStcTarget"])
def test_exchange_binding_failure(method):
    report, _ = import_report(set={"ORVANE_STANDIN_FAIL_BIND": f"Orvane.Lumvic.Interop.ExchangeHost::{method}"})
    assert chain_texts(report) == [
        ("ImportError", START_FAILED.format(-1007)),
        ("TypeError", "While initializing the host for the 'Orvane.Lumvic.Interop.ExchangeHost "
                      "(Assembly=WrpInterop.Orvane.Email)' type, an error occurred - Method '" + method +
                      "' not found (error=-2146233069)"),
    ]


RETRY = r"""
import os, json
def attempt():
    try:
        import orvane.email
        return "ok"
    except ImportError as e:
        return str(e.__cause__)
first = attempt()
os.environ.pop("ORVANE_STANDIN_FAIL_BIND")
second = attempt()
third = attempt()
print("@@" + json.dumps([first, second, third]))
"""


def run_retry(fail):
    import json
    from conftest import run_python
    r = run_python(RETRY, set={"ORVANE_STANDIN_FAIL_BIND": fail})
    assert r.returncode == 0, r.stderr.decode()
    line = [x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1]
    return json.loads(line[2:])


def test_import_retried_after_exchange_binding_failure_binds_again():
    first, second, third = run_retry("Orvane.Lumvic.Interop.ExchangeHost::SetPyGenericCallbacks")
    assert "Method 'SetPyGenericCallbacks' not found" in first
    assert second == "ok" and third == "ok"


def test_object_service_keeps_its_first_binding_outcome():
    first, second, _ = run_retry("Orvane.Lumvic.Interop.ObjectHost::Dispose")
    assert first == ("While initializing the host for the 'Orvane.Lumvic.Interop.ObjectHost "
                     "(Assembly=WrpInterop.Orvane.Email)' type, an error occurred - Method 'Dispose' not found "
                     "(error=-2146233069)")
    assert second == first


# The start thread goes on preparing a first load and save after the import has returned: a script
# may end at once, or load from several threads at once, and each ends as it would without it.
EARLY_ENDS = [
    ("import orvane.email", 0, b""),
    ("import sys, orvane.email; sys.exit(3)", 3, b""),
    ("import orvane.email; raise SystemExit('ended early')", 1, b"ended early"),
    ("import os, orvane.email; os._exit(4)", 4, b""),
]


@pytest.mark.parametrize("code,status,said", EARLY_ENDS)
def test_a_script_that_ends_right_after_the_import_ends_as_it_says(code, status, said):
    from conftest import run_python
    r = run_python(code)
    assert (r.returncode, r.stderr.strip()[-len(said):] if said else r.stderr.strip()) == (status, said)


FIRST_LOADS_AT_ONCE = r"""
import io, json, threading
import orvane.email as email
data = %r
seen = []
def load():
    m = email.MailMessage.load(io.BytesIO(data))
    saved = io.BytesIO()
    m.save(saved)
    seen.append([m.subject, m.from_address.display_name, m.from_address.address, [a.address for a in m.to],
                 m.body, saved.getvalue().decode()])
threads = [threading.Thread(target=load) for _ in range(3)]
for t in threads:
    t.start()
load()
for t in threads:
    t.join()
print("@@" + json.dumps(seen))
"""


def test_first_loads_on_several_threads_right_after_the_import_read_the_message():
    import email.parser
    import email.policy
    import json
    from conftest import run_python
    data = (b"From: Ann Example <ann@example.com>\r\nTo: Bob Example <bob@example.org>\r\nSubject: Figures\r\n"
            b"Date: Mon, 04 Jan 2027 09:00:00 +0100\r\nMessage-ID: <q1@example.com>\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9fe, Bob.\r\n")
    r = run_python(FIRST_LOADS_AT_ONCE % data)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    seen = json.loads([x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1][2:])
    known = email.parser.BytesParser(policy=email.policy.default).parsebytes(data)
    sender = known["From"].addresses[0]
    assert len(seen) == 4
    for subject, name, address, to, body, saved in seen:
        assert [subject, name, address, to] == [known["Subject"], sender.display_name, sender.addr_spec,
                                                [a.addr_spec for a in known["To"].addresses]]
        assert body == known.get_content()
        again = email.parser.BytesParser(policy=email.policy.default).parsebytes(saved.encode())
        assert (again["Subject"], again["Message-ID"], again.get_content()) == \
            (known["Subject"], known["Message-ID"], known.get_content())


# A process's first call comes at once after the import, beside the start thread's preparation: it
# waits for none of it (but a load, which waits for the step under way), and the live handles it
# counts are its own alone, before and after the preparation ends.
FIRST_CALL_COUNTS = r"""
import ctypes, gc, io, json, time
import orvane.email as email
lib = ctypes.CDLL(%r)
lib.coreclr_wrap_create_delegate.argtypes = [ctypes.c_char_p] * 3 + [ctypes.POINTER(ctypes.c_void_p)]
def fn(method, restype):
    slot = ctypes.c_void_p()
    assert lib.coreclr_wrap_create_delegate(b"WrpInterop.Orvane.Email", b"Orvane.Lumvic.Interop.StandinDiagnostics",
                                            method, ctypes.byref(slot)) == 0
    return ctypes.PYFUNCTYPE(restype)(slot.value)
live, await_preparation = fn(b"LiveHandles", ctypes.c_int64), fn(b"AwaitPreparation", None)
data = %r
counts = [live()]
first = %s
counts.append(live())
first = None
gc.collect()
counts.append(live())
await_preparation()
counts += [live(), email.MailAddress("b@c.test").address]
print("@@" + json.dumps(counts))
"""

FIRST_CALLS = [
    ("email.MailAddress('a@b.test')", 1),
    ("email.MailMessage()", 1),
    ("email.personalinfo.vcard.VCardContact()", 1),
    ("email.MailMessage.load(io.BytesIO(data))", 1),
    ("email.MailAddress('a@b.test').address", 0),
]


@pytest.mark.parametrize("call,made", FIRST_CALLS)
def test_a_first_call_at_once_after_the_import_counts_its_own_handles_alone(call, made):
    import json
    from conftest import WRAPPER, run_python
    data = (b"From: Ann Example <ann@example.com>\r\nTo: Bob Example <bob@example.org>\r\nSubject: Figures\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello Bob.\r\n")
    r = run_python(FIRST_CALL_COUNTS % (str(WRAPPER), data, call), timeout=60)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    counts = json.loads([x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1][2:])
    before, during, after, settled, address = counts
    assert (during - before, after, settled, address) == (made, before, before, "b@c.test")
