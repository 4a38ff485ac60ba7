"""Readers over hostile sources: endless devices, pipes a writer keeps open, huge sparse files and
endless streams. Each reader looks at what it needs, or refuses within a bound that it names; each
case runs in a child watched for time and memory."""
import os
import subprocess

import pytest

from bounded_child import GiB, MiB, assert_clear_refusal, run_bounded

# The child prints "@@ <answer> <seconds>" for the call it times.
DETECT = r"""
import time, orvane.email as e
t = time.monotonic()
found = e.tools.FileFormatUtil.detect_file_format({path!r}).file_format_type
print("@@", found.name, round(time.monotonic() - t, 2))
"""

HEAD = b"From: a@example.test\r\nSubject: s\r\n\r\nx\r\n"


@pytest.fixture
def held_fifo(tmp_path):
    """A pipe whose writer sends a message head and keeps it open."""
    path = tmp_path / "pipe"
    os.mkfifo(path)
    writer = subprocess.Popen(["sh", "-c", 'exec 3>"$1"; printf "$2" >&3; sleep 60', "sh", str(path),
                               HEAD.decode().replace("\r\n", "\\r\\n")], start_new_session=True)
    yield str(path)
    writer.kill()
    writer.wait(timeout=10)


@pytest.fixture
def sparse_3gib(tmp_path):
    path = tmp_path / "big.eml"
    with open(path, "wb") as f:
        f.write(HEAD)
        f.truncate(3 * GiB)
    return str(path)


@pytest.mark.parametrize("source,expected", [
    ("/dev/zero", "UNKNOWN"),
    ("held_fifo", "EML"),
    ("sparse_3gib", "EML"),
])
def test_detection_by_path_reads_only_the_head(request, source, expected):
    path = request.getfixturevalue(source) if not source.startswith("/") else source
    run = run_bounded(DETECT.format(path=path), seconds=30, memory=1 * GiB)
    assert run.returncode == 0 and "@@" in run.stdout, run.describe()
    found, seconds = run.stdout.split("@@")[1].split()
    assert found == expected and float(seconds) < 1, run.describe()
