"""Finding the runtime and assembly folders, loading the wrapper, tracing, and failed starts."""
import os
import re
import sys

import pytest

from conftest import (ASSEMBLY_ROOT, RUNTIME_DIR, RUNTIME_ROOT, WRAPPER, WRAPPER_NAME, import_report,
                      run_python)

START_FAILED = "One or more errors occurred while loading the module 'orvane.email' (-1007)"
EXE_DIR = os.path.dirname(os.path.realpath(sys.executable))


def traced(report_out):
    """The value of each traced "NAME: 'value'" line."""
    return dict(re.findall(r"^([A-Z_]+): '(.*)'\r$", report_out, re.M))


def runtime_copy(folder):
    """A runtime folder made of links to the real one's files (the wrapper among them)."""
    folder.mkdir(parents=True)
    for f in RUNTIME_DIR.iterdir():
        (folder / f.name).symlink_to(f)
    return folder


def test_highest_runtime_folder_holding_the_wrapper_is_chosen(tmp_path):
    (tmp_path / "netcore3.1").mkdir()
    (tmp_path / "netcore6.0").mkdir()
    runtime_copy(tmp_path / "netcore5.0")
    runtime_copy(tmp_path / "NetCore9.0")           # not a runtime folder name
    runtime_copy(tmp_path / "netcore99999999999.0")  # does not fit, so ignored
    report, out = import_report(set={"COREHOST_TRACE": "1", "NETCORE_WRAPPER_NETCORE_DIR_orvane": str(tmp_path)})
    assert report["ok"], report
    assert traced(out)["NETCORE_DIR"] == f"{tmp_path}/netcore5.0"


def test_linked_runtime_folder_is_found(tmp_path):
    root = tmp_path / "runtimes"
    root.mkdir()
    (root / "netcore5.0").symlink_to(runtime_copy(tmp_path / "store" / "runtime"))
    (root / "netcore8.0").symlink_to(RUNTIME_DIR / WRAPPER_NAME)  # a link to a file is no folder
    (root / "netcore9.0").symlink_to(tmp_path / "gone")           # nor is a dangling one
    report, out = import_report(set={"COREHOST_TRACE": "1", "NETCORE_WRAPPER_NETCORE_DIR_orvane": str(root)})
    assert report["ok"], report
    assert traced(out)["NETCORE_DIR"] == f"{root}/netcore5.0"


@pytest.mark.parametrize("variables,unset", [
    ({"NETCORE_WRAPPER_NETCORE_DIR_orvane": ""}, ()),
    ({}, ("NETCORE_WRAPPER_NETCORE_DIR_orvane",)),
    ({"NETCORE_WRAPPER_NETCORE_DIR_orvane": "/nonexistent/runtimes"}, ()),
])
def test_without_runtime_root_the_executable_folder_is_used(variables, unset):
    report, out = import_report(set=dict(variables, COREHOST_TRACE="1"), unset=unset)
    assert traced(out)["NETCORE_DIR"] == EXE_DIR
    # The wrapper is not there: the import fails cleanly, naming the loader's error.
    assert [(c["type"], c["text"]) for c in report["chain"]] == [
        ("ImportError", START_FAILED), ("RuntimeError", "DynamicLibrary::load")]


def test_application_paths_are_the_assembly_folders_then_the_runtime(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    (tmp_path / "file.dll").write_text("not a folder")
    report, out = import_report(set={"COREHOST_TRACE": "1", "NETCORE_WRAPPER_ASSEMBLY_DIR_orvane": str(tmp_path)})
    folders = traced(out)["PRODUCT_ASSEMBLY_DIR"].split(":")
    assert sorted(folders[:-1]) == [f"{tmp_path}/a", f"{tmp_path}/b"]
    assert folders[-1] == str(RUNTIME_DIR)
    # Without the product's assemblies the exchange service cannot bind.
    assert report["chain"][1]["type"] == "TypeError"
    assert "Method 'GetTypeName' not found" in report["chain"][1]["text"]


def test_runtime_folder_is_not_listed_twice():
    # The runtime root's only sub-folder is the runtime folder itself.
    report, out = import_report(set={"COREHOST_TRACE": "1", "NETCORE_WRAPPER_ASSEMBLY_DIR_orvane": str(RUNTIME_ROOT)})
    assert traced(out)["PRODUCT_ASSEMBLY_DIR"] == str(RUNTIME_DIR)


def test_without_assembly_root_the_executable_folder_is_used():
    _, out = import_report(set={"COREHOST_TRACE": "1"}, unset=("NETCORE_WRAPPER_ASSEMBLY_DIR_orvane",))
    assert traced(out)["PRODUCT_ASSEMBLY_DIR"] == f"{EXE_DIR}:{RUNTIME_DIR}"


@pytest.mark.parametrize("value,on", [("1", True), ("7", True), ("0", False), ("abc", False), ("-1", False),
                                      ("", False)])
def test_corehost_trace_values(value, on):
    report, out = import_report(set={"COREHOST_TRACE": value})
    assert report["ok"]
    lines = [x for x in out.split("\n") if x and not x.startswith("@@")]
    if not on:
        assert lines == []
        return
    assert lines[0] == "CLR host tracing enabled\r"
    assert all(x.endswith("\r") for x in lines), lines  # every trace line ends in "\r\n"
    for expected in ("Initializing .NET Core host...", "wrap dll loaded", ".NET Core host ready.",
                     "Creating default AppDomain...", "Default AppDomain ready."):
        assert expected + "\r" in lines


def test_runtime_is_shut_down_at_exit():
    r = run_python("import orvane.email", set={"COREHOST_TRACE": "1"})
    assert r.returncode == 0
    tail = r.stdout.decode().split("\r\n")[-3:]
    assert tail == ["Shutdowning .NET Core host...", ".NET Core host is down: 0", ""]


FAILED_START_RETRY = r"""
import json, os, sys
out = []
for root in sys.argv[1:]:
    os.environ["NETCORE_WRAPPER_NETCORE_DIR_orvane"] = root
    try:
        import orvane.email
        out.append("ok")
    except ImportError as e:
        out.append([type(e.__cause__).__name__, str(e.__cause__)])
print("@@" + json.dumps(out))
"""


def retry(*roots):
    import json
    import subprocess
    from conftest import child_env
    r = subprocess.run([sys.executable, "-c", FAILED_START_RETRY, *map(str, roots)], env=child_env(),
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    return json.loads([x for x in r.stdout.decode().splitlines() if x.startswith("@@")][-1][2:])


def test_missing_wrapper_then_a_good_runtime_starts_cleanly(tmp_path):
    (tmp_path / "netcore10.0").mkdir()
    assert retry(tmp_path, RUNTIME_ROOT) == [["RuntimeError", "DynamicLibrary::load"], "ok"]


def test_wrapper_without_runtime_fails_again_on_retry(tmp_path):
    folder = tmp_path / "netcore10.0"
    folder.mkdir()
    (folder / WRAPPER_NAME).symlink_to(WRAPPER)  # the wrapper, but no libcoreclr.so beside it
    first, second = retry(tmp_path, RUNTIME_ROOT)
    assert first == ["RuntimeError", "init coreclr wap"]
    # The wrapper stays loaded: the host is never handed out half-started.
    assert second == ["RuntimeError", ".NET host start failed earlier: init coreclr wap"]


def test_failed_domain_creation_reports_the_status(tmp_path):
    # A runtime folder whose framework assemblies are missing: the runtime refuses to start.
    folder = tmp_path / "netcore10.0"
    folder.mkdir()
    for f in RUNTIME_DIR.iterdir():
        if f.suffix != ".dll":
            (folder / f.name).symlink_to(f)
    report, _ = import_report(set={"NETCORE_WRAPPER_NETCORE_DIR_orvane": str(tmp_path)})
    cause = report["chain"][1]
    assert cause["type"] == "RuntimeError"
    assert re.fullmatch(r"coreclr_initialize failed - status:0x[0-9a-f]{8}", cause["text"]), cause


# The young generation's budget the runtime started with, as the managed heap tells it.
GEN0_BUDGET = f"""
import ctypes, json
import orvane.email
lib = ctypes.CDLL({str(WRAPPER)!r})
slot = ctypes.c_void_p()
assert lib.coreclr_wrap_create_delegate(b"Orvane.TestProbes", b"Orvane.TestProbes.HeapProbes", b"Heap",
                                        ctypes.byref(slot)) == 0
heap = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int)(slot.value)
print(json.loads(heap(0))["config"]["GCGen0MaxBudget"])
"""


@pytest.mark.parametrize("variables,budget", [
    ({}, 0x400000),                                   # the host's: garbage not collected yet stays small
    ({"DOTNET_GCGen0MaxBudget": "200000"}, 0x200000),  # the user's own setting wins
])
def test_young_generation_budget_is_the_hosts_unless_the_environment_sets_one(variables, budget):
    r = run_python(GEN0_BUDGET, set=variables, unset=("DOTNET_GCGen0MaxBudget", "COMPlus_GCGen0MaxBudget"))
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    assert int(r.stdout) == budget
