"""Errors in both directions: .NET exceptions as RuntimeError, Python errors as text for .NET."""
import ctypes
import sys
import traceback

import pytest

from conftest import Dotnet, own

P = ctypes.py_object
V = ctypes.c_void_p
I = ctypes.c_int


def test_dotnet_exception_becomes_proxy_error(dotnet):
    with pytest.raises(RuntimeError) as e:
        dotnet.probe("Throw", None)()
    assert str(e.value) == "Proxy error(System.InvalidOperationException): probe failure"


@pytest.mark.parametrize("first,second,text", [
    (None, None, "Proxy error(<unknown>): <unknown>"),
    ("Ab", None, "Proxy error(Ab): <unknown>"),
    (10 ** 20, "msg", "Proxy error(<unknown>): msg"),  # not a str: read as unknown
    ("kind", b"bytes", "Proxy error(kind): <unknown>"),
])
def test_exception_callback_texts_and_ownership(dotnet, first, second, text):
    first, second = own(first), own(second)  # counts of their own to read
    report = dotnet.probe("ReportObjects", None, V, V)
    before = [sys.getrefcount(x) for x in (first, second) if x is not None]
    with pytest.raises(RuntimeError) as e:
        report(None if first is None else id(first), None if second is None else id(second))
    assert str(e.value) == text
    e = None
    assert [sys.getrefcount(x) for x in (first, second) if x is not None] == before


def take_error_after(dotnet, fn):
    """Lets .NET call fn and then take the error it left pending; (status, text)."""
    status = dotnet.probe("CallAndTake", I, P)(fn)
    return status, dotnet.probe("LastErrorText", P)()


NEGATIVE_SIZE = "Negative size passed to fn_conv_clr_string_to_py_string"


def failing():
    raise ValueError("boom")


def test_python_error_reaches_dotnet_as_formatted_traceback(dotnet):
    status, text = take_error_after(dotnet, failing)
    assert status == 0
    assert text.startswith("Traceback (most recent call last):\n")
    assert "in failing\n" in text and text.endswith("ValueError: boom\n")
    assert sys.exc_info() == (None, None, None)


def test_error_without_traceback_uses_format_exception_only(dotnet):
    # A negative length makes the string builder fail inside .NET, with no Python frame.
    assert dotnet.probe("BuildBrokenStringAndTake", I)() == 0
    assert dotnet.probe("LastErrorText", P)() == "SystemError: %s\n" % NEGATIVE_SIZE


def test_no_pending_error_gives_minus_one_and_leaves_outputs(dotnet):
    assert dotnet.probe("CatchTouchesOutputs", I)() == -10


class Broken(Exception):
    def __str__(self):
        raise KeyError("no text")


import contextlib


@contextlib.contextmanager
def broken_traceback_module():
    """The traceback module cannot format, and unraisable reports are collected."""
    saved = traceback.format_exception, traceback.format_exception_only, sys.unraisablehook
    seen = []
    traceback.format_exception = traceback.format_exception_only = None  # not callable
    sys.unraisablehook = seen.append
    try:
        yield seen
    finally:
        traceback.format_exception, traceback.format_exception_only, sys.unraisablehook = saved


def test_fallback_text_when_formatting_fails(dotnet):
    with broken_traceback_module() as seen:
        status, text = take_error_after(dotnet, failing)
        built = dotnet.probe("BuildBrokenStringAndTake", I)()
        plain = dotnet.probe("LastErrorText", P)()
    assert status == 0
    head, tb = text.split("\n", 1)
    assert head == "ValueError: boom"
    assert tb.startswith("<traceback object at ")
    assert (built, plain) == (0, "SystemError: %s" % NEGATIVE_SIZE)
    assert seen == []  # a formatter that is not callable raises nothing to report


def test_fallback_without_value_text_gives_nothing(dotnet):
    def raise_broken():
        raise Broken()
    with broken_traceback_module() as seen:
        status, text = take_error_after(dotnet, raise_broken)
    assert (status, text) == (-1, None)
    assert seen and seen[-1].object == "FormatCallbackException"
    assert sys.exc_info() == (None, None, None)
