"""The library's exception classes, orvane.email.exceptions and orvane.email.common(.delegate): where
each type lives, its members, construction, the built-ins, and .NET failures arriving as RuntimeError."""
import decimal
import json
import sys
import uuid
from datetime import timedelta

import pytest

from conftest import import_report

pytestmark = pytest.mark.usefixtures("no_handle_leak")

BUILTINS = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"]

# Module, class, .NET full name, instance properties (in table order), Python base.
TYPES = [
    ("", "OrvaneException", "Orvane.Email.OrvaneException", ["error_details"], None),
    ("", "OrvaneArgumentException", "Orvane.Email.OrvaneArgumentException", ["error_details"], None),
    ("", "OrvaneArgumentNullException", "Orvane.Email.OrvaneArgumentNullException", [], "OrvaneArgumentException"),
    ("", "OrvaneArgumentOutOfRangeException", "Orvane.Email.OrvaneArgumentOutOfRangeException",
     ["param_name", "error_details"], None),
    ("", "OrvaneBadServerResponceException", "Orvane.Email.OrvaneBadServerResponceException",
     ["error_code", "error_details"], None),
    ("", "OrvaneInvalidDataException", "Orvane.Email.OrvaneInvalidDataException", ["error_details"], None),
    ("", "OrvaneInvalidEnumArgumentException", "Orvane.Email.OrvaneInvalidEnumArgumentException", ["error_details"],
     None),
    ("", "OrvaneInvalidOperationException", "Orvane.Email.OrvaneInvalidOperationException", ["error_details"], None),
    ("", "OrvaneNotSupportedException", "Orvane.Email.OrvaneNotSupportedException", ["error_details"], None),
    ("", "ElementProcessingException", "Orvane.Email.ElementProcessingException", ["element_index", "error_details"],
     None),
    ("", "ExchangeException", "Orvane.Email.ExchangeException", ["error_details"], None),
    ("", "FileCorruptedException", "Orvane.Email.FileCorruptedException", ["error_details"], None),
    ("", "FormatNotSupportedException", "Orvane.Email.FormatNotSupportedException", ["error_details"], None),
    ("", "GoogleClientException", "Orvane.Email.GoogleClientException", ["error_code", "error_details"], None),
    ("", "ImapException", "Orvane.Email.ImapException", ["error_details"], None),
    ("", "MailException", "Orvane.Email.MailException", [], None),
    ("", "Pop3Exception", "Orvane.Email.Pop3Exception", ["error_details"], None),
    ("", "SSPIException", "Orvane.Email.SSPIException", ["error_code", "error_details"], None),
    ("", "SmtpException", "Orvane.Email.SmtpException", ["status_code", "operation_details", "error_details"], None),
    ("", "TimeoutException", "Orvane.Email.TimeoutException", ["error_details"], None),
    ("exceptions", "ExceptionManager", "Orvane.Email.Exceptions.ExceptionManager", [], None),
    ("exceptions", "ObjectDisposedException", "Orvane.Email.Exceptions.ObjectDisposedException", ["error_details"],
     None),
    ("exceptions", "OperationCanceledException", "Orvane.Email.Exceptions.OperationCanceledException",
     ["error_details"], None),
    ("exceptions", "TraversalOrvaneException", "Orvane.Email.Exceptions.TraversalOrvaneException",
     ["kind", "error_details"], None),
    ("exceptions", "TraversalFailureKind", "Orvane.Email.Exceptions.TraversalFailureKind", ["item", "type"], None),
    ("common.delegate", "ItemCallbackArgs", "Orvane.Email.Common.Delegate.ItemCallbackArgs", ["item"], None),
]


@pytest.fixture(scope="module")
def e(email):
    return email


def module_of(e, path):
    m = e
    for part in filter(None, path.split(".")):
        m = getattr(m, part)
    return m


def names(module):
    return sorted(k for k in vars(module) if not k.startswith("__"))


def proxy_error(kind, text):
    return pytest.raises(RuntimeError, match=rf"^Proxy error\({kind}\): {text}$")


def test_modules_hang_from_their_parents(e):
    assert e.common.__name__ == "orvane.email.common" and e.common.delegate.__name__ == "orvane.email.common.delegate"
    assert e.exceptions.__name__ == "orvane.email.exceptions"
    assert names(e.common) == ["delegate"]
    assert names(e.common.delegate) == ["ItemCallbackArgs"]
    assert names(e.exceptions) == ["ExceptionManager", "FailureItem", "FailureType", "ObjectDisposedException",
                                   "OperationCanceledException", "TraversalFailureKind", "TraversalOrvaneException"]
    # Child modules are attributes only, not entries of the interpreter's module table.
    assert not {"orvane.email.common", "orvane.email.common.delegate", "orvane.email.exceptions"} & set(sys.modules)


@pytest.mark.parametrize("where,name,net,properties,base", TYPES, ids=[t[1] for t in TYPES])
def test_types_where_they_belong_with_their_members(e, where, name, net, properties, base):
    module = module_of(e, where)
    t = getattr(module, name)
    assert t.__name__ == name and t.__module__ == module.__name__
    assert t.__bases__ == ((getattr(e, base),) if base else (object,))
    d = t.__dict__
    own = [k for k, v in d.items() if type(v).__name__ == "getset_descriptor" and not k.startswith("__")]
    assert own == properties
    assert [k for k in d if k in BUILTINS] == BUILTINS
    assert d["_orvane_clr_host"] is None and d["_orvane_clr_castable_obj"] is None
    assert not d.get("_additional_interfaces") and not d.get("_implicit_interfaces")  # no interfaces
    with pytest.raises(TypeError):
        type("Sub", (t,), {})  # final for Python code


def test_types_report_their_dotnet_type(e):
    # Hand-written or generated, every type of the stand-in's model is its own .NET type.
    for where, name, net, _, _ in TYPES:
        assert str(getattr(module_of(e, where), name)._type_of()) == net


def test_enumerations(e):
    x = e.exceptions
    assert [(m.name, m.value) for m in x.FailureItem] == [
        ("NONE", 0), ("FOLDER", 1), ("MESSAGE", 2), ("ATTACHMENT", 3), ("RECIPIENT", 4), ("PROPERTY", 5)]
    assert [(m.name, m.value) for m in x.FailureType] == [
        ("REFERENCE_LOST", 0), ("DATA_CORRUPTED", 1), ("FILE_CORRUPTED", 2), ("FILE_HEADER_CORRUPTED", 3),
        ("UNKNOWN", 4)]
    import enum
    for cls in (x.FailureItem, x.FailureType):
        assert issubclass(cls, enum.IntEnum) and not issubclass(cls, enum.IntFlag)
        assert cls.__dict__["_orvane_clr_castable_obj"] is Ellipsis
    assert str(x.FailureType._type_of()) == "Orvane.Email.Exceptions.FailureType"
    assert str(x.FailureItem.PROPERTY._as_uni_enum()) == "Property"
    with pytest.raises(ValueError):
        x.FailureType(5)


def details(name, message):
    return f"{name}: {message}"


# Class, arguments, keywords, the message .NET made (through the overload that parsed).
CONSTRUCTED = [
    ("OrvaneException", (), {}, "Exception of type 'Orvane.Email.OrvaneException' was thrown."),
    ("OrvaneException", ("m",), {}, "m"),
    ("OrvaneException", (), {"message": "m"}, "m"),
    ("OrvaneException", (None,), {}, "Exception of type 'Orvane.Email.OrvaneException' was thrown."),  # null string
    ("OrvaneException", ("a {0} c",), {"parameter": "b"}, "a b c"),
    ("OrvaneArgumentException", ("a {0}", "b"), {}, "a b"),          # (format, parameter) before the array form
    ("OrvaneArgumentNullException", ("a {0}", "b"), {}, "a b"),
    ("OrvaneArgumentNullException", (), {"format": "a {0}", "parameters": "b"}, "a b"),
    ("OrvaneInvalidOperationException", ("a {0}", "b"), {}, "a b"),
    ("OrvaneArgumentOutOfRangeException", ("n={0}", 5), {}, "n=5"),  # an int is no sequence: the Int32 form
    ("OrvaneArgumentOutOfRangeException", (), {"message": "m", "param_name": "p"}, "m"),
    ("OrvaneBadServerResponceException", ("550 mailbox unavailable",), {}, "550 mailbox unavailable"),
    ("OrvaneBadServerResponceException", (), {},
     "Exception of type 'Orvane.Email.OrvaneBadServerResponceException' was thrown."),
    ("MailException", ("m",), {}, "m"),
    ("TimeoutException", ("after {0} s",), {}, "after {0} s"),
    ("TimeoutException", ("after {0} s", 30), {}, "after 30 s"),
    ("TimeoutException", ("{0} after {1} s", "NOOP", 30), {}, "NOOP after 30 s"),
    ("TimeoutException", (), {}, "Exception of type 'Orvane.Email.TimeoutException' was thrown."),
    ("exceptions.ObjectDisposedException", ("gone",), {}, "gone"),
    ("exceptions.OperationCanceledException", (), {"message": None},
     "Exception of type 'Orvane.Email.Exceptions.OperationCanceledException' was thrown."),
]


@pytest.mark.parametrize("name,args,kwargs,message", CONSTRUCTED)
def test_constructors_take_the_first_overload_that_parses(e, name, args, kwargs, message):
    cls = module_of(e, name)
    x = cls(*args, **kwargs)
    assert type(x) is cls
    dotnet = str(cls._type_of())
    assert str(x) == f"{dotnet}: {message}"
    if "error_details" in dir(cls):
        assert x.error_details == details(cls.__name__, message)


def test_typed_properties(e):
    assert e.OrvaneArgumentOutOfRangeException("m", param_name="count").param_name == "count"
    assert e.OrvaneArgumentOutOfRangeException("m").param_name is None
    assert e.OrvaneBadServerResponceException("421 busy").error_code == 421
    assert e.OrvaneBadServerResponceException("busy").error_code == 0
    x = e.OrvaneArgumentNullException("m")
    # Found on the base and read through the base's getter with this object's handle.
    assert "error_details" not in type(x).__dict__ and x.error_details == details("OrvaneArgumentNullException", "m")
    assert isinstance(x, e.OrvaneArgumentException) and not isinstance(x, e.OrvaneException)
    for obj, name in [(x, "error_details"), (e.OrvaneBadServerResponceException(), "error_code")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)
        with pytest.raises(AttributeError):
            delattr(obj, name)
    with pytest.raises(AttributeError):
        e.MailException().error_details  # MailException reports no details


@pytest.mark.parametrize("name,args,kwargs,count,checks", [
    ("OrvaneException", (1,), {}, 4, {1: "can't build String from 'int'"}),
    ("OrvaneInvalidDataException", (), {"unexpected": 1}, 3, {}),
    ("OrvaneArgumentNullException", ("a",), {"parameter": "b"}, 4, {}),       # its keywords are format, parameters
    ("OrvaneArgumentOutOfRangeException", ("f", 1.5), {}, 5, {3: "can't build 'Int32' from 'float'",
                                                             4: "can't build String from 'float'"}),
    ("TimeoutException", ("f", True), {}, 5, {2: "can't build 'Int32' from 'bool'"}),
    ("TimeoutException", ("f", 2**31), {}, 5, {2: "value too big to convert to 'Int32'"}),
    ("exceptions.ObjectDisposedException", (1,), {}, 3, {1: "can't build String from 'int'"}),
    ("exceptions.ObjectDisposedException", (), {"parameters": []}, 3, {}),   # "format" is required
])
def test_no_overload_parses(e, name, args, kwargs, count, checks):
    with pytest.raises(TypeError) as info:
        module_of(e, name)(*args, **kwargs)
    assert len(info.value.args) == 1
    messages = info.value.args[0]
    assert isinstance(messages, list) and len(messages) == count and all(type(m) is str for m in messages)
    for i, text in checks.items():
        assert messages[i] == text


def test_object_array_overloads_take_python_sequences(e):
    assert str(e.OrvaneException("f {0} {1}", [1, "two"])).endswith("f 1 two")  # a list for object[]
    assert str(e.OrvaneException("f {0}", (2.5,))).endswith("f 2.5")            # a tuple too


def test_classes_without_public_constructors(e):
    x = e.exceptions
    for cls in (e.ElementProcessingException, x.ExceptionManager, x.TraversalOrvaneException, x.TraversalFailureKind):
        with pytest.raises(TypeError, match="^type has no available constructor$"):
            cls()
        assert cls._is_assignable(object()) is False


def test_cast_builtins(e):
    O, mail = e.OrvaneException, e.MailException("m")
    code, value = O._cast_as(mail)  # the model's MailException is an OrvaneException in .NET
    assert code != 0 and type(value) is O and value == mail and str(value).endswith(": m")
    assert O._is_assignable(mail) is True and e.OrvaneArgumentException._is_assignable(mail) is False
    assert tuple(e.OrvaneArgumentException._cast_as(mail)) == (0, None)
    assert type(O._reinterpret_obj(mail)) is O
    code, value = O._cast_to(mail)
    assert code != 0 and type(value) is O
    for result in (O._cast_to(5), O._cast_as(None), mail._cast_from(5), mail._cast_from(O._type_of())):
        assert tuple(result) == (0, None)
    assert O._is_assignable("s") is False and O._is_assignable(None) is False
    with pytest.raises(TypeError, match=r"^_reinterpret_obj\(\) expects a .Net Object argument, got a int object$"):
        O._reinterpret_obj(5)
    assert str(mail.get_type()) == "Orvane.Email.MailException"
    assert mail == O._cast_as(mail)[1] and hash(mail) == hash(O._cast_as(mail)[1])


@pytest.fixture
def manager(e):
    m = e.exceptions.ExceptionManager
    before = m.ignore_all
    yield m
    m.set_ignore_all(before)


def test_exception_manager(e, manager):
    d = manager.__dict__
    assert type(d["ignore_all"]) is e._FieldDescrType and type(d["ignore_list"]) is e._FieldDescrType
    assert [k for k in d if k in BUILTINS or k == "set_ignore_all"] == ["get_type", "set_ignore_all"] + BUILTINS[1:]
    for value in (True, False):
        assert manager.set_ignore_all(value) is None
        assert manager.ignore_all is value  # every read asks .NET
    with pytest.raises(TypeError, match="^can't build bool from 'int'$"):
        manager.set_ignore_all(1)
    assert manager.ignore_all is False
    with pytest.raises(TypeError):
        manager.ignore_all = True  # written only through set_ignore_all
    for result in (manager._cast_to(e.MailException()), manager._cast_as(e.MailException())):
        assert tuple(result) == (0, None)
    assert manager._is_assignable(e.MailException()) is False
    with pytest.raises(TypeError, match=r"^cannot convert from  'int' to 'orvane.email.exceptions.ExceptionManager'$"):
        manager._reinterpret_obj(5)
    ignored = manager.ignore_list  # a List of str comes back as its generic wrapper, shared with .NET
    assert type(ignored).__name__ == "_ListWrapper_CBE911FC"
    ignored.append("SomeFailure")
    assert list(manager.ignore_list) == ["SomeFailure"]
    ignored.clear()


# An item, the .NET type and text the model received it as.
ITEMS = [
    (None, "null"),
    (True, "System.Boolean: True"),                              # a bool, not an int
    (5, "System.Int32: 5"),
    (2**40, "System.Int64: 1099511627776"),
    (1.5, "System.Double: 1.5"),
    ("text", "System.String: text"),
    (b"ab", "System.Byte[]: System.Byte[]"),
    (decimal.Decimal("1.5"), "System.Decimal: 1.5"),
    (uuid.UUID(int=1), "System.Guid: 00000000-0000-0000-0000-000000000001"),
    (timedelta(hours=1), "System.TimeSpan: 01:00:00"),
    ([1, "a"], "System.Collections.ArrayList: [System.Int32: 1, System.String: a]"),   # a list
    ((1, None), "System.Object[]: [System.Int32: 1, null]"),                           # a tuple
]


@pytest.mark.parametrize("item,received", ITEMS)
def test_item_callback_args_pass_any_value(e, item, received):
    I = e.common.delegate.ItemCallbackArgs
    for args in (I(item), I(item=item)):
        assert str(args) == f"ItemCallbackArgs({received})"
    args = I(None)
    args.item = item
    assert str(args) == f"ItemCallbackArgs({received})"
    if not isinstance(item, (list, tuple)):
        back = args.item
        assert back == item and (type(back) is type(item) or isinstance(item, bytes))


def test_item_callback_args_edges(e):
    I = e.common.delegate.ItemCallbackArgs
    with pytest.raises(TypeError, match="missing required argument 'item'"):
        I()  # one overload: the parser's own message, no list
    address = e.MailAddress("ann@example.com")
    args = I(address)
    assert str(args) == "ItemCallbackArgs(Orvane.Email.MailAddress: ann@example.com)"  # the .NET object itself

    class L(list):
        pass

    for bad in ({}, L()):
        with pytest.raises(TypeError, match="^unknown variant type$"):
            I(bad)
        with pytest.raises(TypeError, match="^unknown variant type$"):
            args.item = bad
    assert str(args) == "ItemCallbackArgs(Orvane.Email.MailAddress: ann@example.com)"  # unchanged
    with pytest.raises(TypeError):
        del args.item
    assert str(args).endswith("ann@example.com)")
    code, value = I._cast_as(args)
    assert code != 0 and type(value) is I and value == args
    assert I._is_assignable(address) is False


def test_dotnet_failures_arrive_as_proxy_errors(e):
    with proxy_error("Orvane.Email.OrvaneArgumentNullException", "The format is null"):
        e.OrvaneException(None, parameter="x")
    with proxy_error("Orvane.Email.OrvaneArgumentOutOfRangeException", "The timeout is negative"):
        e.TimeoutException("after {0} s", -1)
    with proxy_error("System.FormatException", ".*"):
        e.OrvaneInvalidOperationException("{1}", "only one")
    args = e.common.delegate.ItemCallbackArgs([1])
    with proxy_error("System.NotSupportedException", r"no Python form for System\.Collections\.ArrayList"):
        args.item  # the model has no Python form for a .NET list


FAIL_BIND = r"""
import json, orvane.email as e
out = []
for make in (e.OrvaneArgumentException, e.OrvaneArgumentNullException, e.OrvaneException):
    try:
        make("m")
        out.append("ok")
    except TypeError as x:
        cause = x.__cause__
        out.append([str(x), str(cause) if cause else None, cause is not None and cause is x.__context__])
print("@@" + json.dumps(out))
"""


@pytest.mark.parametrize("failing,expected", [
    ("WrpCs_OrvaneAr_E5DAFC58::get_ErrorDetails", ["own", "chained", "ok"]),
    ("WrpCs_OrvaneAr_7E699BD8::btp_CastAs", ["ok", "own", "ok"]),
])
def test_a_base_that_cannot_bind_makes_the_derived_class_unusable(failing, expected):
    owner, method = failing.split("::")
    _, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": f"WrpNs_Orvane.WrpNs_Email.{owner}::{method}"},
                           code=FAIL_BIND)
    got = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    binding = (f"While initializing the host for the 'WrpNs_Orvane.WrpNs_Email.{owner} (Assembly=WrpInterop.Orvane.Email)' "
               f"type, an error occurred - Method '{method}' not found (error=-2146233069)")
    for outcome, kind in zip(got, expected):
        if kind == "ok":
            assert outcome == "ok"
        elif kind == "own":
            assert outcome == [binding, None, False]
        else:
            assert outcome == ["one or more refereced type is not initialized", binding, True]


@pytest.fixture
def traversal(e, dotnet, objects):
    """A TraversalOrvaneException made by .NET and wrapped as the registry resolves its type."""
    import ctypes
    new = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.ExceptionProbes"), "NewTraversal", ctypes.c_void_p,
                    ctypes.c_int, ctypes.c_int)
    write = objects.static_entry(objects.WRITE_TABLE, 0)

    def make(item, kind):
        h = new(item, kind)
        return objects.write_tpo(write, h, objects.key(h))
    return make


def test_traversal_failures(e, traversal):
    x = e.exceptions
    failure = traversal(x.FailureItem.ATTACHMENT, x.FailureType.FILE_CORRUPTED)
    assert type(failure) is x.TraversalOrvaneException
    assert failure.error_details == "TraversalOrvaneException: walk failed"
    kind = failure.kind
    assert type(kind) is x.TraversalFailureKind and kind is not failure.kind  # each read asks .NET again
    assert kind.item is x.FailureItem.ATTACHMENT and kind.type is x.FailureType.FILE_CORRUPTED
    other = traversal(x.FailureItem.PROPERTY, x.FailureType.UNKNOWN).kind
    failure.kind = other
    assert failure.kind == other and failure.kind.item is x.FailureItem.PROPERTY
    failure.kind = None
    assert failure.kind is None
    failure.kind = kind
    for bad, name in [(5, "int"), (e.MailException(), "orvane.email.MailException")]:
        with pytest.raises(TypeError, match=f"^can't build TraversalFailureKind value from '{name}'$"):
            failure.kind = bad
    with pytest.raises(TypeError):
        del failure.kind
    assert failure.kind == kind  # unchanged by the refused writes
    code, cast = x.TraversalFailureKind._cast_as(kind)
    assert code != 0 and type(cast) is x.TraversalFailureKind and cast == kind
    assert type(x.TraversalFailureKind._reinterpret_obj(kind)) is x.TraversalFailureKind
    assert tuple(x.TraversalFailureKind._cast_as(failure)) == (0, None)
    code, cast = e.OrvaneException._cast_as(failure)  # a library exception in .NET
    assert code != 0 and type(cast) is e.OrvaneException


def test_failure_values_outside_their_enumerations(e, traversal):
    kind = traversal(9, 1).kind
    assert kind.type is e.exceptions.FailureType.DATA_CORRUPTED
    with pytest.raises(ValueError):
        kind.item
