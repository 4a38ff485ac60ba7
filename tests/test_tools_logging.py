"""Logging tools: levels and entries, the formatters' texts, every level through the file, console
and in-memory debug appenders, loggers and their manager, the masking of secrets, the appenders'
paths, and which delegate each overload group reaches (read from the stand-in's call log)."""
import ctypes
import datetime
import re
from pathlib import Path

import pytest
from conftest import binding_message, error_chains

import orvane.email

L = orvane.email.tools.logging

WHEN = datetime.datetime(2024, 5, 17, 9, 30, 0, 125000)
LEVELS = ["TRACE", "DEBUG", "INFORMATION", "WARNING", "ERROR", "FATAL"]
NAMES = ["Trace", "Debug", "Information", "Warning", "Error", "Fatal"]
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


@pytest.fixture
def debug_output(dotnet):
    read = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.ToolProbes"), "DebugOutput", ctypes.py_object,
                     ctypes.c_int)
    read(1)
    yield lambda: read(1)
    read(1)


def entry(message="ready", level="INFORMATION", **fields):
    e = L.LogEntry(message, getattr(L.LogLevel, level))
    e.time_stamp = WHEN
    for k, v in fields.items():
        setattr(e, k, v)
    return e


# ---- levels and entries ----------------------------------------------------------------------------

def test_levels_are_fresh_wrappers_that_compare_through_dotnet(no_handle_leak):
    a, b = L.LogLevel.TRACE, L.LogLevel.TRACE
    assert a is not b and a == b and a != L.LogLevel.FATAL
    assert [str(getattr(L.LogLevel, n)) for n in LEVELS] == NAMES
    with pytest.raises(TypeError):
        a < b
    ranks = [getattr(L.LogLevel, n) for n in LEVELS]
    assert [[x.compare_to(y) for y in ranks] for x in ranks] == \
        [[(i > j) - (i < j) for j in range(6)] for i in range(6)]
    assert L.LogLevel.TRACE.compare_to(obj=None) == 1
    with pytest.raises(RuntimeError, match="compares only with a LogLevel"):
        L.LogLevel.ERROR.compare_to("Error")
    with pytest.raises(TypeError, match="no available constructor"):
        L.LogLevel()
    del a, b, ranks


ENTRY_CONSTRUCTORS = [  # arguments -> constructor number
    ((), {}, 0), ((None,), {}, 1), (("m",), {}, 1), (("m", WHEN), {}, 2), (("m", "LEVEL"), {}, 3),
    (("m", None), {}, 3), ((b"\xc3\xa9t\xc3\xa9",), {}, 4), ((bytearray(b"x"),), {}, 4),
    ((b"\xe9t\xe9", "iso-8859-1"), {}, 5), ((), {"message": "m", "severity": "LEVEL"}, 3),
]


@pytest.mark.parametrize("args,kwargs,number", ENTRY_CONSTRUCTORS)
def test_entry_constructors_route_by_order_and_converters(log, args, kwargs, number):
    level = L.LogLevel.ERROR
    args = [level if a == "LEVEL" else a for a in args]
    kwargs = {k: level if v == "LEVEL" else v for k, v in kwargs.items()}
    log.delegates("LogEntry")
    e = L.LogEntry(*args, **kwargs)
    assert log.delegates("LogEntry") == [f"ctor_{number:03d}_LogEntry"]
    if number in (4, 5):  # the binary data is the message, decoded with its encoding
        assert e.message == bytes(args[0]).decode(args[1] if len(args) > 1 else "utf-8")
        assert e.binary_data_message == bytearray(args[0])
    del e, level


@pytest.mark.parametrize("args,kwargs", [((), {"time": WHEN}), (("m", 5), {})])
def test_entry_constructors_refuse_what_no_form_takes(no_handle_leak, args, kwargs):
    with pytest.raises(TypeError) as info:
        L.LogEntry(*args, **kwargs)
    assert len(info.value.args[0]) == 6


def test_entry_properties_keep_their_values_and_refuse_bad_ones(no_handle_leak):
    e = L.LogEntry()
    values = {"message": "text", "message_encoding": "utf-8", "category": "smtp", "event_id": -7,
              "title": "T", "time_stamp": WHEN, "machine_name": "m1", "app_domain_name": "d", "thread_name": "t"}
    for k, v in values.items():
        setattr(e, k, v)
        assert getattr(e, k) == v
    e.severity = None
    assert e.severity is None
    e.binary_data_message = b"\x00\x01"
    assert e.binary_data_message == bytearray(b"\x00\x01")
    for k, bad, kind in [("event_id", 2 ** 31, OverflowError), ("event_id", "1", TypeError),
                         ("severity", 1, TypeError), ("time_stamp", "today", TypeError)]:
        with pytest.raises(kind):
            setattr(e, k, bad)
    assert e.event_id == -7
    for k in ("error_messages", "sequence_id"):
        with pytest.raises(AttributeError):
            setattr(e, k, None)
    assert e.error_messages is None
    e.add_error_message("first")
    e.add_error_message("second")
    copy = e.clone()
    assert copy.error_messages == "first\nsecond" and copy.sequence_id == e.sequence_id
    assert L.LogEntry().sequence_id > e.sequence_id
    with pytest.raises(TypeError):
        e.clone(1)
    del e, copy


# ---- formatters ------------------------------------------------------------------------------------

FORMATS = [  # formatter, entry fields -> text
    (lambda: L.SimpleFormatter(), {}, "2024-05-17 09:30:00.125 Information ready"),
    (lambda: L.SimpleFormatter("H", "F"), {"message": None}, "2024-05-17 09:30:00.125 Information "),
    (lambda: L.StandardFormatter(), {}, "2024-05-17 09:30:00.125 | Information | ready"),
    (lambda: L.StandardFormatter(), {"category": "smtp", "severity": None},
     "2024-05-17 09:30:00.125 | -           | smtp | ready"),
    (lambda: L.StandardFormatter("head"), {"errors": ["bad", "worse"]},
     "2024-05-17 09:30:00.125 | Information | ready\n  ! bad\n  ! worse"),
    (lambda: L.DebugFormatter(), {"thread_name": "main", "machine_name": "box", "title": "Send", "event_id": 4,
                                  "binary_data_message": b"\x01\xff"},
     "#{seq} 2024-05-17 09:30:00.125 Information [main@box] event 4 Send: ready <01FF>"),
]


@pytest.mark.parametrize("make,fields,text", FORMATS)
def test_formatters_write_fixed_layouts_from_the_entry(no_handle_leak, make, fields, text):
    f = make()
    fields = dict(fields)
    errors = fields.pop("errors", [])
    e = entry(**fields)
    for x in errors:
        e.add_error_message(x)
    assert f.format(e) == text.format(seq=e.sequence_id)
    assert f.format(entry=e) == f.format(e)
    assert f.format(datatime=WHEN) == f.format(WHEN) == "2024-05-17 09:30:00.125"
    del f, e


def test_formatter_headers_and_footers(no_handle_leak):
    texts = [(f.header, f.footer, f.log_header) for f in
             (L.SimpleFormatter(), L.SimpleFormatter("H", "F"), L.SimpleFormatter(None, None),
              L.StandardFormatter(), L.StandardFormatter("Mail log"), L.DebugFormatter())]
    assert texts == [("", "", "Time Level Message"), ("H", "F", "Time Level Message"),
                     (None, None, "Time Level Message"),
                     ("=== Log ===", "=== End of log ===", "Time | Level | Message"),
                     ("Mail log", "=== End of log ===", "Time | Level | Message"),
                     ("", "", "#Sequence Time Level [Thread@Machine] Title: Message")]


@pytest.mark.parametrize("make,owner", [(L.SimpleFormatter, "SimpleFormatter"), (L.DebugFormatter, "Formatter"),
                                        (L.StandardFormatter, "Formatter")])
def test_format_reaches_the_shared_date_attempt_or_its_own(log, make, owner):
    f = make()
    log.read()
    f.format(WHEN)
    assert [x.split("(")[0] for x in log.members()] == [f"{owner}::call_001_Format"]
    with pytest.raises(RuntimeError, match="Proxy error"):  # None is a null entry, never a date
        f.format(None)
    assert [x.split("(")[0] for x in log.members()] == [f"{make.__name__}::call_000_Format"]
    for args, kwargs, messages in [((42,), {}, ["can't build LogEntry value from 'int'",
                                                "can't build DateTime from 'int'"]),
                                   ((), {"datetime": WHEN}, None)]:
        with pytest.raises(TypeError) as info:
            f.format(*args, **kwargs)
        assert len(info.value.args[0]) == 2
        if messages:
            assert info.value.args[0] == messages
    del f


def test_the_default_formatter_is_a_registered_wrapper_and_can_be_replaced(no_handle_leak):
    assert type(L.Formatter.default_formatter) is L.StandardFormatter
    assert type(L.StandardFormatter.default_formatter) is L.StandardFormatter
    try:
        L.Formatter.set_default_formatter(L.SimpleFormatter("h", "f"))
        assert type(L.Formatter.default_formatter) is L.SimpleFormatter
        assert L.Formatter.default_formatter.header == "h"
        with pytest.raises(TypeError, match="can't build IFormatter value from 'Fake'"):
            L.Formatter.set_default_formatter(type("Fake", (), {"format": lambda self, e: ""})())
    finally:
        L.Formatter.set_default_formatter(None)  # back to a standard one
    assert type(L.Formatter.default_formatter) is L.StandardFormatter


# ---- appenders: every level through the file, the console and memory -----------------------------

def _file(tmp_path):
    path = tmp_path / "mail.log"
    return L.FileAppender(str(path)), lambda: path.read_text(encoding="utf-8") if path.exists() else ""


def _console(capfd):
    capfd.readouterr()
    return L.ConsoleAppender(), lambda: capfd.readouterr().out


def _memory(debug_output):
    return L.DebugAppender(), debug_output


APPENDERS = ["file", "console", "memory"]


@pytest.fixture
def appender(request, tmp_path, capfd, debug_output):
    """Makes the appender and the reader of what it wrote (the test owns both)."""
    return {"file": lambda: _file(tmp_path), "console": lambda: _console(capfd),
            "memory": lambda: _memory(debug_output)}[request.param]


@pytest.mark.parametrize("appender", APPENDERS, indirect=True)
def test_every_level_reaches_each_appender(no_handle_leak, appender):
    a, read = appender()
    a.formatter = L.SimpleFormatter()
    logger = L.LoggerManager.create_logger("levels", L.LogLevel.TRACE, a)
    for name in LEVELS:
        logger.write_if(getattr(L.LogLevel, name), f"{name.lower()} line")
    lines = read().splitlines()
    assert [re.sub(STAMP, "T", x) for x in lines] == [f"T {n} {n.lower()} line" for n in NAMES]
    del logger, a


@pytest.mark.parametrize("appender", APPENDERS, indirect=True)
def test_a_logger_writes_only_what_its_severity_lets_through(no_handle_leak, appender):
    a, read = appender()
    a.formatter = L.StandardFormatter()
    logger = L.LoggerManager.create_logger("threshold", L.LogLevel.WARNING, [a])
    assert [logger.is_enabled(getattr(L.LogLevel, n)) for n in LEVELS] == [False] * 3 + [True] * 3
    assert logger.is_enabled(None) is False
    for name in LEVELS:
        logger.write_if(getattr(L.LogLevel, name), name)
    logger.write_if(False, "never")
    logger.write_if(True, 12)
    logger.write("par")
    logger.write("tial ")
    logger.write_line(2.5)
    logger.write_format("{0} of {1}: {2}", [3, 4, L.LogLevel.ERROR])
    logger.write_format("{0}-{1}", ("a", None))
    text = re.sub(STAMP, "T", read())
    assert text.splitlines() == [
        "T | Warning     | threshold | WARNING", "T | Error       | threshold | ERROR",
        "T | Fatal       | threshold | FATAL", "T | Warning     | threshold | 12",
        "T | Warning     | threshold | partial 2.5", "T | Warning     | threshold | 3 of 4: Error",
        "T | Warning     | threshold | a-"]
    with pytest.raises(RuntimeError, match="does not fit its 1 argument"):
        logger.write_format("{0} {1}", [1])
    del logger, a


def test_headers_footers_and_closing_through_a_file(no_handle_leak, tmp_path):
    path = tmp_path / "closing.log"
    with L.FileAppender(str(path), L.StandardFormatter("Start")) as a:
        a.append_header()
        a.append(entry())
    assert path.read_text().splitlines() == ["Start", "Time | Level | Message",
                                             "2024-05-17 09:30:00.125 | Information | ready", "=== End of log ==="]
    with pytest.raises(RuntimeError, match="is closed; call initialize"):
        a.append(entry())
    a.initialize()
    a.append(log_entries=[entry("one"), entry("two")])
    a.close()
    a.close()  # once closed, the footer is not written again
    assert path.read_text().splitlines()[4:] == ["2024-05-17 09:30:00.125 | Information | one",
                                                 "2024-05-17 09:30:00.125 | Information | two",
                                                 "=== End of log ==="]
    del a


def test_the_null_appender_takes_everything_and_writes_nothing(no_handle_leak, tmp_path, capfd, debug_output):
    capfd.readouterr()
    with L.NullAppender() as a:
        a.append_header()
        a.append(entry())
    assert capfd.readouterr().out == "" and debug_output() == ""
    with pytest.raises(RuntimeError, match="Proxy error"):
        a.append(None)
    del a


# ---- secrets and paths -----------------------------------------------------------------------------

SECRETS = [  # what a client hands the appender -> what the file holds
    ("login with password=hunter2 ok", "login with password=******** ok"),
    ("Password: hunter2", "Password: ********"),
    ("client_secret: s3cr3t; user=ann", "client_secret: ********; user=ann"),
    ('refresh_token="abc def" next', "refresh_token=******** next"),
    ("api_key=K-1&x=2", "api_key=********&x=2"),
    ("C: PASS hunter2", "C: PASS ********"),
    ("C: AUTH PLAIN AGFubgBodW50ZXIy", "C: AUTH PLAIN ********"),
    ('A1 LOGIN "ann" "hunter 2"', 'A1 LOGIN "ann" ********'),
    ("A2 AUTHENTICATE XOAUTH2 dXNlcj1hbm4=", "A2 AUTHENTICATE XOAUTH2 ********"),
    ("Authorization: Bearer eyJhbGciOi.x.y", "Authorization: Bearer ********"),
    ("proxy https://ann:hunter2@proxy.example.test:8080/", "proxy https://ann:********@proxy.example.test:8080/"),
    ("the token count is 5; you pass", "the token count is 5; you pass"),
]


def test_a_file_appender_writes_no_secret_in_clear(no_handle_leak, tmp_path):
    path = tmp_path / "secrets.log"
    a = L.FileAppender(str(path), L.SimpleFormatter())
    for text, _ in SECRETS:
        a.append(entry(text))
    e = entry("title")
    e.add_error_message("server said: password=hunter2")
    a.append(e)
    written = path.read_text()
    assert "hunter2" not in written and "s3cr3t" not in written
    lines = written.splitlines()
    assert [x.split(" Information ", 1)[1] for x in lines[:len(SECRETS)]] == [m for _, m in SECRETS]
    assert lines[-1] == "  ! server said: password=********"
    del a, e


def test_a_file_appender_opens_exactly_the_path_it_was_given(no_handle_leak, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    nameless = L.FileAppender()
    assert nameless.file_name is None
    with pytest.raises(RuntimeError, match="has no file name"):
        nameless.append(entry())
    with pytest.raises(RuntimeError, match="Proxy error"):  # no folder is made for it
        L.FileAppender("missing/sub/app.log").append(entry())
    home = Path.home() / "app.log"
    existed = home.exists()
    with pytest.raises(RuntimeError, match="Proxy error"):  # "~" is a folder name like any other
        L.FileAppender("~/app.log").append(entry())
    assert home.exists() == existed
    relative = L.FileAppender("app.log")
    relative.append(entry())
    named = tmp_path / "ünïcode name.txt"
    L.FileAppender(str(named), True).append(entry())
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app.log", "ünïcode name.txt"]
    assert named.read_text().splitlines()[0] == "# 2024-05-17"
    del nameless, relative


def test_use_date_heads_each_day_in_the_same_file(no_handle_leak, tmp_path):
    path = tmp_path / "days.log"
    a = L.FileAppender(str(path), True, L.SimpleFormatter())
    for when in (WHEN, WHEN.replace(hour=23), WHEN + datetime.timedelta(days=1)):
        e = entry()
        e.time_stamp = when
        a.append(e)
    assert [x[:13] for x in path.read_text().splitlines()] == [
        "# 2024-05-17", "2024-05-17 09", "2024-05-17 23", "# 2024-05-18", "2024-05-18 09"]
    assert [p.name for p in tmp_path.iterdir()] == ["days.log"]
    a.encoding = "utf-16"
    assert a.encoding == "utf-16"
    with pytest.raises(RuntimeError, match="names no text encoding"):
        a.encoding = "no-such-charset"
    del a, e


# ---- routing through the call log ------------------------------------------------------------------

FILE_CONSTRUCTORS = [((), 0), (("f",), 1), (("f", True), 2), (("f", "FMT"), 3), (("f", None), 3),
                     (("f", False, "FMT"), 4), (("f", True, None), 4)]


@pytest.mark.parametrize("args,number", FILE_CONSTRUCTORS)
def test_file_appender_constructors_route_by_order_and_converters(log, args, number):
    fmt = L.DebugFormatter()
    args = [fmt if a == "FMT" else a for a in args]
    log.delegates("FileAppender")
    a = L.FileAppender(*args)
    assert log.delegates("FileAppender") == [f"ctor_{number:03d}_FileAppender"]
    if number >= 3 and args[-1] is fmt:
        assert type(a.formatter) is L.DebugFormatter
    del a, fmt


def test_appender_overloads_and_refusals(log, tmp_path):
    a = L.FileAppender(str(tmp_path / "x.log"))
    log.read()
    a.append(entry())
    a.append([entry(), entry()])
    a.append((entry(),))
    assert [x for x in log.delegates("FileAppender") if "Append" in x] == \
        ["call_000_Append", "call_001_Append", "call_001_Append"]
    for call, count in [(lambda: a.append(entry=entry()), 2), (lambda: L.FileAppender("f", 1), 5),
                        (lambda: a.append(5), 2)]:
        with pytest.raises(TypeError) as info:
            call()
        assert len(info.value.args[0]) == count
    c = L.ConsoleAppender()
    with pytest.raises(TypeError, match="can't build LogEntry value from 'int'"):
        c.append(1)
    c.formatter = L.StandardFormatter()
    assert type(c.formatter) is L.StandardFormatter
    c.formatter = None
    assert c.formatter is None
    with pytest.raises(TypeError, match="can't build IFormatter value from 'object'"):
        c.formatter = object()
    with pytest.raises(TypeError, match="no available constructor"):
        L.Appender()
    del a, c


def test_logger_write_groups_route_by_value(log, debug_output):
    logger = L.LoggerManager.create_logger("routing", L.LogLevel.TRACE, L.NullAppender())
    calls = [((), "call_000_WriteLine"), (("s",), "call_001_WriteLine"), ((None,), "call_001_WriteLine"),
             ((5,), "call_002_WriteLine"), ((2.5,), "call_002_WriteLine"), (("LEVEL",), "call_002_WriteLine")]
    for args, delegate in calls:
        args = [L.LogLevel.DEBUG if a == "LEVEL" else a for a in args]
        log.read()
        logger.write_line(*args)
        assert log.delegates("Logger") == [delegate]
    for args, delegate in [((True, "s"), "call_000_WriteIf"), ((False, 5), "call_001_WriteIf"),
                           ((True, None), "call_000_WriteIf"), (("LEVEL", "s"), "call_002_WriteIf"),
                           ((None, "s"), "call_002_WriteIf")]:
        args = [L.LogLevel.DEBUG if a == "LEVEL" else a for a in args]
        log.read()
        logger.write_if(*args)
        assert log.delegates("Logger") == [delegate]
    for args in [("s",), (None,), (b"x",)]:
        log.read()
        logger.write(*args)
        assert log.delegates("Logger") == ["call_000_Write" if not isinstance(args[0], bytes) else "call_001_Write"]
    for args, count in [((1, "s"), 3), ((L.LogLevel.DEBUG, 5), 3), (("a", "b"), 3)]:
        with pytest.raises(TypeError) as info:
            logger.write_if(*args)
        assert len(info.value.args[0]) == count
    log.read()
    logger.write_format("{0}", [1])
    logger.write_format("{0}", (1,))
    assert [x for x in log.read() if "WriteFormat" in x] == [
        "Logger::call_000_WriteFormat(str,object[]:2)", "Logger::call_000_WriteFormat(str,object[]:3)"]
    with pytest.raises(TypeError, match="can't build Array value from 'int'"):
        logger.write_format("{0}", 1)
    del logger


CREATE_FORMS = [(("n", "APP"), 0), (("n", ["APP", "APP"]), 1), (("n", "LEVEL", "APP"), 2),
                (("n", "LEVEL", ["APP"]), 3), (("n", ("APP",)), 1)]


@pytest.mark.parametrize("args,number", CREATE_FORMS)
def test_create_logger_routes_by_its_arguments(log, args, number):
    app, level = L.NullAppender(), L.LogLevel.ERROR
    pick = {"APP": app, "LEVEL": level}
    args = [[pick[x] for x in a] if isinstance(a, list) else tuple(pick[x] for x in a) if isinstance(a, tuple)
            else pick.get(a, a) for a in args]
    log.read()
    logger = L.LoggerManager.create_logger(*args)
    assert log.delegates("LoggerManager") == [f"call_{number:03d}_CreateLogger"]
    assert logger.name == "n"
    assert len(logger.appenders) == (len(args[-1]) if isinstance(args[-1], (list, tuple)) else 1)
    assert logger.severity == (level if number >= 2 else L.LogLevel.INFORMATION)
    L.LoggerManager.remove_logger("n")
    del logger, app, level, pick, args


def test_create_logger_refusals(no_handle_leak):
    with pytest.raises(TypeError) as info:
        L.LoggerManager.create_logger("n", L.LogLevel.ERROR)
    assert len(info.value.args[0]) == 4
    with pytest.raises(RuntimeError, match="null item"):
        L.LoggerManager.create_logger("n", [L.NullAppender(), None])
    with pytest.raises(TypeError) as info:
        L.LoggerManager.create_logger("n", L.LogEntry())
    assert len(info.value.args[0]) == 4
    with pytest.raises(TypeError, match="can't build Appender value from 'orvane.email.tools.logging.LogEntry'"):
        L.LoggerManager.create_logger("n", [L.LogEntry()])  # refused when .NET reads the item
    with pytest.raises(TypeError, match="no available constructor"):
        L.LoggerManager()


# ---- loggers, the manager, the collection ----------------------------------------------------------

def test_the_manager_keeps_named_loggers(no_handle_leak):
    L.LoggerManager.remove_logger("kept")
    assert L.LoggerManager.get_logger("kept") is None and not L.LoggerManager.contains_logger("kept")
    made = L.LoggerManager.create_logger("made", L.NullAppender())
    L.LoggerManager.add_logger("kept", made)
    assert L.LoggerManager.contains_logger("kept")
    got = L.LoggerManager.get_logger("kept")
    assert got is not made and got == made and got.name == "made"
    replacement = L.LoggerManager.create_logger("kept", L.NullAppender())
    assert L.LoggerManager.get_logger("kept") == replacement != made
    L.LoggerManager.remove_logger("kept")
    L.LoggerManager.remove_logger("kept")  # removing an absent name is no error
    L.LoggerManager.remove_logger("made")
    assert not L.LoggerManager.contains_logger("kept")
    with pytest.raises(TypeError, match="can't build Logger value from 'str'"):
        L.LoggerManager.add_logger("x", "logger")
    with pytest.raises(RuntimeError, match="Proxy error"):
        L.LoggerManager.add_logger("x", None)
    assert L.LoggerManager._is_assignable(made) is False
    del made, got, replacement


def test_a_disposed_logger_closes_its_appenders_and_writes_no_more(no_handle_leak, tmp_path):
    path = tmp_path / "disposed.log"
    a = L.FileAppender(str(path), L.StandardFormatter())
    with L.LoggerManager.create_logger("scoped", L.LogLevel.TRACE, a) as logger:
        logger.write("left ")
        logger.write("open")
    assert re.sub(STAMP, "T", path.read_text()).splitlines() == ["T | Trace       | scoped | left open",
                                                                 "=== End of log ==="]
    with pytest.raises(RuntimeError, match="'scoped' is disposed"):
        logger.write_line("late")
    L.LoggerManager.remove_logger("scoped")
    del a, logger


def test_the_debug_logger_writes_to_the_debug_output(no_handle_leak, debug_output):
    first, second = L.Logger.debug, L.Logger.debug
    assert first is not second and first == second and first.name == "Debug"
    with pytest.raises(TypeError, match="no available constructor"):
        L.Logger()
    first.write_if(L.LogLevel.TRACE, "secret=xyz traced")
    assert re.sub(STAMP, "T", debug_output()) == "T | Trace       | Debug | secret=******** traced\n"
    del first, second


def test_the_appender_collection_is_a_list_of_appenders(no_handle_leak):
    logger = L.LoggerManager.create_logger("col", L.NullAppender())
    col = logger.appenders
    f, c = L.FileAppender("unused.log"), L.ConsoleAppender()
    assert col.add(f) == 1 and col.add(c) == 2
    assert [type(x) for x in col] == [L.NullAppender, L.FileAppender, L.ConsoleAppender]
    assert type(col[-1]) is L.ConsoleAppender and col[1] == f and f in col
    with pytest.raises(TypeError, match="can't build IAppender value from 'orvane.email.tools.logging.LogEntry'"):
        col.add(L.LogEntry())
    col.add_range([L.DebugAppender()])
    with pytest.raises(TypeError, match="can't build IAppender value from 'str'"):
        col.add_range(["not an appender"])  # refused when .NET reads the item
    tail = col + [1, "x"]
    assert type(tail) is list and tail[-2:] == [1, "x"] and len(tail) == 6
    with pytest.raises(ValueError, match="attempt to assign sequence of size 1 to extended slice of size 0"):
        col[4:4] = [L.NullAppender()]
    del col[0]
    assert len(col) == 3 and len(logger.appenders) == 3
    logger.appenders = None  # a logger always has a collection
    assert len(logger.appenders) == 0
    fresh = L.AppenderCollection()
    fresh.append(c)
    logger.appenders = fresh
    assert logger.appenders == fresh and len(logger.appenders) == 1
    L.LoggerManager.remove_logger("col")
    del logger, col, f, c, tail, fresh


def test_logging_exceptions_are_plain_wrappers(log):
    log.read()
    plain, worded = L.LoggingException(), L.LoggingException("disk full")
    assert log.delegates("LoggingException") == ["ctor_000_LoggingException", "ctor_001_LoggingException"]
    assert "disk full" in str(worded) and not isinstance(plain, BaseException)
    with pytest.raises(TypeError) as info:
        L.LoggingException(1)
    assert len(info.value.args[0]) == 2
    del plain, worded


# ---- validity records ------------------------------------------------------------------------------

FORMATTER = "WrpNs_Orvane.WrpNs_Email.WrpNs_Tools.WrpNs_Logging.WrpCs_Formatte_F2F84A20"
APPENDER = "WrpNs_Orvane.WrpNs_Email.WrpNs_Tools.WrpNs_Logging.WrpCs_Appender_7B89BA98"


LOGGING_CALLS = ["L.StandardFormatter()", "L.DebugFormatter()", "L.SimpleFormatter()", "L.Formatter.default_formatter",
                 "L.IFormatter._type_of()", "L.ConsoleAppender()", "L.FileAppender()", "L.NullAppender()",
                 "L.IAppender._type_of()", "L.LogEntry()"]


def test_a_base_that_failed_to_bind_makes_its_derived_classes_unusable():
    outcomes = error_chains("L = orvane.email.tools.logging", LOGGING_CALLS,
                            set={"ORVANE_STANDIN_FAIL_BIND": f"{FORMATTER}::call_001_Format,{APPENDER}::call_000_Close"})
    derived = "one or more refereced type is not initialized"
    fmt, app = binding_message(FORMATTER, "call_001_Format"), binding_message(APPENDER, "call_000_Close")
    assert outcomes == [[derived, fmt]] * 3 + [[fmt], []] + [[derived, app]] * 3 + [[], []]
