"""Reaches the stream probes: .NET streams to wrap as _StreamWrapper, and Python file objects
worked from .NET through the raw I/O callbacks (entry by entry, or as a .NET Stream)."""
import ctypes

P, I, L, V = ctypes.py_object, ctypes.c_int, ctypes.c_int64, ctypes.c_void_p
OWNER = ("Orvane.TestProbes", "Orvane.TestProbes.StreamProbes")

# Streams that NewStream makes, and the faults of a probe stream.
MEMORY, FILE, PROBE = range(3)
NOT_SEEKABLE, CAN_SEEK_THROWS, CLOSE_THROWS, READ_THROWS = 1, 2, 4, 8

# Positions in the raw I/O sub-table.
(WRITE, WRITE_BYTE, READ, READBYTE, SEEK, FLUSH, CLOSE, READABLE, WRITABLE, SEEKABLE, TELL,
 LENGTH) = range(12)

# Kinds of a stream argument.
HANDLE, PYFILE = 0, 2


class StreamProbes:
    def __init__(self, email, dotnet, test_types, objects):
        fn = lambda name, restype, *args: dotnet.fn(OWNER, name, restype, *args)
        self._new = fn("NewStream", V, I, P, P, I)
        self._log = fn("TakeLog", P, V)
        self._contents = fn("Contents", P, V)
        self._disposed = fn("IsDisposed", I, V)
        self._script_handle = fn("Script", P, I, V, P, P)
        self._script_file = fn("Script", P, I, P, P, P)
        self._raw = fn("RawCall", L, I, P, L, I)
        self.raw_raising = fn("RawCallPending", L, I, P, L, I)  # the entry's error is raised in Python
        self.raw_after_failure = fn("RawCallAfterFailure", L, I, P, L, I)  # the earlier error is raised
        self._raw_read = fn("RawRead", L, P, I)
        self._raw_write = fn("RawWrite", L, P, P)
        self.error = fn("LastError", P)
        self.data = fn("LastData", P)
        self.stream_type = email._lumvic._interop._StreamWrapper
        self.test_types = test_types
        self.objects = objects

    # ---- .NET streams -----------------------------------------------------------------------

    def handle(self, data=b"", kind=MEMORY, path="", faults=0):
        """A new handle (an int) to a .NET stream holding data at position 0."""
        return self._new(kind, data, str(path), faults)

    def wrap(self, handle, type_=None):
        """The handle as an abstract-class stream result: a _StreamWrapper that owns it."""
        return self.test_types.wrap("abstract", type_ or self.stream_type, handle, 0, self.objects.key(handle))

    def new(self, data=b"", kind=MEMORY, path="", faults=0):
        return self.wrap(self.handle(data, kind, path, faults))

    def handle_of(self, wrapper):
        return self.test_types.handle_of(wrapper)

    def log(self, wrapper):
        """The calls the probe stream behind wrapper received since the last look."""
        text = self._log(self.handle_of(wrapper))
        return text.split(";") if text else []

    def contents(self, wrapper):
        return self._contents(self.handle_of(wrapper))

    def disposed(self, wrapper):
        return self._disposed(self.handle_of(wrapper)) == 1

    # ---- Python files worked from .NET --------------------------------------------------------

    def script(self, kind, value, steps, data=b""):
        """Runs the steps on the stream argument (kind, value); the list of step results."""
        run = self._script_file if kind == PYFILE else self._script_handle
        return run(kind, value, steps, data).split("|")

    def raw(self, entry, file, a=0, b=0):
        return self._raw(entry, file, a, b)

    def raw_read(self, file, count):
        """(status, the whole destination buffer, preset to 0xEE)."""
        status = self._raw_read(file, count)
        return status, self.data()

    def raw_write(self, file, data):
        return self._raw_write(file, data)
