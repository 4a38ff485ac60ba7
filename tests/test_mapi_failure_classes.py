"""The two MAPI failure classes are ordinary wrapper types: made, shown and passed like any object,
never raised as Python exceptions."""
import pytest

from orvane.email import mapi

CLASSES = [mapi.MapiMessageParseException, mapi.FileAccessViolationException]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("args,delegate,shown", [
    ((), "ctor_000", None),
    (("the stream is no message",), "ctor_001", "the stream is no message"),
    ((None,), "ctor_001", None),          # a null message: .NET's default text
    ({"message": "named"}, "ctor_001", "named"),
])
def test_construction(hooks, no_handle_leak, cls, args, delegate, shown):
    hooks.read()
    o = cls(**args) if isinstance(args, dict) else cls(*args)
    assert hooks.delegates(cls.__name__) == [f"{delegate}_{cls.__name__}"]
    text = repr(o)
    assert text.startswith(f"Orvane.Email.Mapi.{cls.__name__}") and str(o) == text
    if shown:
        assert text.endswith(": " + shown)


@pytest.mark.parametrize("cls", CLASSES)
def test_refusals(no_handle_leak, cls):
    with pytest.raises(TypeError) as e:
        cls(5)
    messages = e.value.args[0]
    assert len(messages) == 2 and messages[1] == "can't build String from 'int'"
    assert not issubclass(cls, BaseException)
    with pytest.raises(TypeError, match="exceptions must derive from BaseException"):
        raise cls("x")
    assert tuple(cls()._cast_from(5)) == (0, None)
    assert cls._is_assignable(cls()) is True and cls._is_assignable(5) is False
