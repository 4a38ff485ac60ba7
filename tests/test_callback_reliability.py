"""Python code that .NET calls back, under stress: threads caught inside .NET at exit, Python
exceptions on their way back through .NET, memory lent to a file, lone surrogates, and files
that have no data yet."""
import io
import subprocess
import sys
import textwrap

import pytest

from conftest import child_env
from generic_probes import INT32, STR, GenericProbes

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.fixture
def gp(dotnet, test_types):
    return GenericProbes(dotnet, test_types)


# ---- exit while a daemon thread is inside .NET ----------------------------------------------------

EXIT_PROLOGUE = """
import io, sys, threading, time
import orvane.email as e
busy = threading.Event()
"""

# Each form starts a daemon thread, waits until it is busy, and exits with status 7. In the first
# three, the thread is in Python code that .NET called, so finalization catches it inside .NET.
DAEMON_FORMS = {
    "readinto during load": """
        class Slow(io.RawIOBase):
            def readable(self):
                return True
            def readinto(self, b):
                busy.set()
                time.sleep(0.001)
                b[:1] = b"x"
                return 1
        work = lambda: e.MailMessage.load(Slow())
    """,
    "generator read by add_range": """
        def addresses():
            while True:
                busy.set()
                time.sleep(0.001)
                yield e.MailAddress("a@example.com")
        work = lambda: e.MailAddressCollection().add_range(addresses())
    """,
    "real file loaded in a loop": """
        path = sys.argv[1]
        e.MailMessage("a@example.com", "b@example.com", "s", "body " * 2000).save(path)
        def work():
            while True:
                busy.set()
                with open(path, "rb", buffering=0) as f:
                    e.MailMessage.load(f)
    """,
    "no .NET below": """
        def work():
            while True:
                busy.set()
                time.sleep(0.001)
    """,
}

EXIT_EPILOGUE = """
threading.Thread(target=work, daemon=True).start()
busy.wait(30)
time.sleep(0.02)
sys.exit(7)
"""


@pytest.mark.parametrize("form", DAEMON_FORMS)
def test_exit_with_a_daemon_thread_inside_dotnet_is_clean(form, tmp_path):
    code = EXIT_PROLOGUE + textwrap.dedent(DAEMON_FORMS[form]) + EXIT_EPILOGUE
    outcomes = []
    for batch in range(4):  # 20 runs, 5 at a time
        runs = [subprocess.Popen([sys.executable, "-c", code, str(tmp_path / f"m{batch}{i}.eml")],
                                 env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for i in range(5)]
        for p in runs:
            out, err = p.communicate(timeout=120)
            outcomes.append((p.returncode, err.decode(errors="replace")))
    assert outcomes == [(7, "")] * 20


# ---- Python exceptions through .NET ---------------------------------------------------------------

RAISED = [KeyboardInterrupt("ctrl-c"), SystemExit(3), ValueError("bad item", 42)]


def raise_(error):
    raise error


def raising_generator(error, e):
    yield e.MailAddress("a@example.com")
    raise_(error)


class RaisingSequence:
    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            raise_(self.error)
        return "x"


class RaisingRaw(io.RawIOBase):
    def __init__(self, error):
        self.error = error

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        raise_(self.error)

    def write(self, b):
        raise_(self.error)


PATHS = {
    "generator": lambda e, gp, error: e.MailAddressCollection().add_range(raising_generator(error, e)),
    "sequence": lambda e, gp, error: gp.read_sequence(STR, RaisingSequence(error)),
    "iterable read by index": lambda e, gp, error: gp.read_iterable(STR, 2, RaisingSequence(error)),
    "raw file read": lambda e, gp, error: e.MailMessage.load(RaisingRaw(error)),
    "raw file written": lambda e, gp, error: e.MailMessage("a@example.com", "b@example.com").save(RaisingRaw(error)),
}


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("error", RAISED, ids=lambda x: type(x).__name__)
def test_python_exception_comes_back_through_dotnet_as_itself(e, gp, path, error):
    error.__traceback__ = None
    with pytest.raises(BaseException) as caught:
        PATHS[path](e, gp, error)
    assert caught.value is error
    frames = []
    tb = caught.value.__traceback__
    while tb is not None:
        frames.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    assert frames[-1] == "raise_"  # the traceback reaches the frame that raised
    error.__traceback__ = None


def test_conversion_errors_of_list_items_come_back_as_themselves(e, gp):
    with pytest.raises(TypeError, match="^can't build String from 'int'$"):
        gp.read_sequence(STR, ["a", 5])
    with pytest.raises(OverflowError, match="^value too big to convert to 'Int32'$"):
        gp.read_sequence(INT32, [1, 2**31])


def test_dotnet_exceptions_stay_proxy_errors(e):
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.FormatException\): "):
        e.MailAddressCollection().add("ann")


# ---- memory lent to a file ------------------------------------------------------------------------

class Keeping(io.RawIOBase):
    """Written as the io documentation has it, and keeping every buffer it is given (and a slice)."""

    def __init__(self, data=b""):
        self.data, self.pos, self.kept = bytes(data), 0, []

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        chunk = self.data[self.pos:self.pos + min(len(b), 64)]
        b[:len(chunk)] = chunk
        self.pos += len(chunk)
        self.kept.append((b, b[:len(chunk)], chunk))
        return len(chunk)

    def write(self, b):
        self.kept.append((b, b[:], bytes(b)))
        return len(b)


def test_kept_buffers_never_reach_memory_dotnet_reuses(e):
    m = e.MailMessage("a@example.com", "b@example.com", "subject", "a body of some length " * 20)
    writer = Keeping()
    m.save(writer)
    text = b"".join(chunk for _, _, chunk in writer.kept)
    reader = Keeping(text)
    assert e.MailMessage.load(reader).subject == "subject"
    for _ in range(200):  # .NET reuses its buffers for these
        e.MailMessage.load(io.BytesIO(b"Subject: other\r\n\r\n" + b"0123456789abcdef" * 128))
        m.save(io.BytesIO())
    for f in (writer, reader):
        assert f.kept
        for whole, part, chunk in f.kept:
            assert part.tobytes() == chunk and whole.tobytes()[:len(chunk)] == chunk


def test_ordinary_calls_lend_a_released_buffer(e):
    seen = []

    class Peeking(Keeping):
        def readinto(self, b):
            seen.append(b.obj)  # the buffer object only, no memoryview of it
            chunk = self.data[self.pos:self.pos + len(b)]
            b[:len(chunk)] = chunk
            self.pos += len(chunk)
            return len(chunk)

    e.MailMessage.load(Peeking(b"Subject: peek\r\n\r\nbody\r\n"))
    assert seen
    with pytest.raises(ValueError, match="^operation forbidden on released buffer view object$"):
        memoryview(seen[0])


# ---- lone surrogates ------------------------------------------------------------------------------

LONE = ["a\ud800b", "\udfff", "\U0001F4E7\udc00", "x\ud83d"]


@pytest.mark.parametrize("text", LONE, ids=ascii)
def test_lone_surrogates_come_back(e, gp, text):
    m = e.MailMessage()
    m.subject = text
    assert m.subject == text
    assert gp.read_sequence(STR, [text, "z"]) == text + "|z"


def test_exception_message_keeps_a_lone_surrogate(e):
    reported = []
    saved, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        with pytest.raises(RuntimeError) as caught:
            e.MailMessage("no address \ud800", "b@example.com")
    finally:
        sys.unraisablehook = saved
    assert str(caught.value).startswith("Proxy error(System.FormatException): 'no address \ud800'")
    assert reported == []


# ---- files with no data yet -----------------------------------------------------------------------

class NoDataYet(io.RawIOBase):
    """A non-blocking file: some bytes, then None ("no data available yet")."""

    def __init__(self, data):
        self.data = data

    def readable(self):
        return True

    def readinto(self, b):
        if not self.data:
            return None
        n = min(len(b), len(self.data))
        b[:n], self.data = self.data[:n], self.data[n:]
        return n


@pytest.mark.parametrize("data", [b"", b"Subject: cut short\r\n"])
def test_a_file_with_no_data_yet_is_an_error_not_the_end(e, data):
    with pytest.raises(BlockingIOError, match="^readinto\\(\\) returned None: the file is non-blocking and has no "
                                              "data available yet$"):
        e.MailMessage.load(NoDataYet(data))


# ---- streams passed during finalization -------------------------------------------------------------

def test_stream_passed_from_a_finalizer_at_exit(tmp_path):
    code = textwrap.dedent("""
        import io
        import orvane.email as e

        class SavesAtExit:
            def __del__(self):
                out = io.BytesIO()
                e.MailMessage("a@example.com", "b@example.com", "late", "").save(out)
                assert b"Subject: late" in out.getvalue()
                print("saved")

        keeper = SavesAtExit()
    """)
    r = subprocess.run([sys.executable, "-c", code], env=child_env(), capture_output=True, timeout=120)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"saved\n", b"")
