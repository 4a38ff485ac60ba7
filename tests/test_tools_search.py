"""Mail queries: the query text that each comparison field writes, which overload a call reaches (read
from the stand-in's call log), the parameters of any enumeration value and of a non-generic enumerable,
the builder's conditions with `either`, and a POP3 listing filtered by a query against dovecot."""
import ctypes
import datetime
import os

import pytest

import mail_servers
from mail_servers import PASSWORD, USER
from conftest import proxy_error


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.fixture(scope="module")
def s(email):
    return email.tools.search


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


KINDS = {"bool": 0, "binary": 1, "long": 2, "double": 3, "int": 4, "enum": 5}


@pytest.fixture(scope="module")
def field(dotnet):
    """A comparison field that no bound builder hands out, made by a probe over no builder."""
    fn = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.SearchProbes"), "Field", ctypes.py_object,
                   ctypes.c_int, ctypes.c_char_p, ctypes.c_int)

    def make(kind, name):
        raw = name.encode()
        return fn(KINDS[kind], raw, len(raw))
    return make


def messages(info):
    return [str(x) for x in info.value.args[0]]


# ---------------------------------------------------------------- module and the query itself

def test_the_module_holds_its_enumeration_and_twelve_classes(e, s):
    assert e.tools.search is s and s.__name__ == "orvane.email.tools.search"
    # The enumeration first, then the classes in code-point order of their names.
    assert [x for x in vars(s) if not x.startswith("__")] == [
        "DateComparisonType", "BinaryComparisonField", "BoolComparisonField", "ComparisonField",
        "DateComparisonField", "DoubleComparisonField", "EnumComparisonField", "IntComparisonField",
        "LongComparisonField", "MailQuery", "MailQueryBuilder", "QueryField", "StringComparisonField"]
    assert s.DateComparisonType.BY_DATE_TIME == 1 and s.DateComparisonType(0) is s.DateComparisonType.BY_DATE
    assert issubclass(s.ComparisonField, s.QueryField)


@pytest.mark.parametrize("name", ["QueryField", "ComparisonField", "StringComparisonField", "DateComparisonField",
                                  "BoolComparisonField", "BinaryComparisonField", "LongComparisonField",
                                  "DoubleComparisonField", "IntComparisonField", "EnumComparisonField"])
def test_fields_come_only_from_builders(s, name):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        getattr(s, name)()


@pytest.mark.parametrize("args,kwargs,number,text,order", [
    (("Subject empty",), {}, 0, "Subject empty", None),
    ((None,), {}, 0, "", None),
    (("Subject empty", "Subject ASC"), {}, 1, "Subject empty", "Subject ASC"),
    ((), {"query_string": "a", "order_by_string": None}, 1, "a", None),
    ((), {"query_string": "a"}, 0, "a", None),
])
def test_query_constructors_route_by_their_arguments(s, log, args, kwargs, number, text, order):
    q = s.MailQuery(*args, **kwargs)
    assert log.delegates("MailQuery") == [f"ctor_{number:03d}_MailQuery"]
    assert (str(q), q.order_by_string) == (text, order)


@pytest.mark.parametrize("args,expected", [
    ((), ["function missing required argument 'query_string' (pos 1)"] * 2),
    ((5,), ["can't build String from 'int'"] * 2),
])
def test_query_constructors_refused_list_both_attempts(s, no_handle_leak, args, expected):
    with pytest.raises(TypeError) as info:
        s.MailQuery(*args)
    assert messages(info) == expected


def test_queries_compare_by_their_texts(s, no_handle_leak):
    a, b = s.MailQuery("x", "Subject ASC"), s.MailQuery("x", "Subject ASC")
    assert a == b and a.equals(b) and not a.equals(s.MailQuery("x")) and a != s.MailQuery("y", "Subject ASC")
    assert a.equals(None) is False
    assert hash(a) == hash(b) and len({a, b, s.MailQuery("x")}) == 2  # hashed as they compare
    with pytest.raises(TypeError, match="^can't build MailQuery value from 'str'$"):
        a.equals("x")
    with pytest.raises(AttributeError):
        a.order_by_string = "y"
    for op in (lambda: a & b, lambda: a | b):
        with pytest.raises(TypeError):
            op()


# ---------------------------------------------------------------- the builder's own members

@pytest.mark.parametrize("args,kwargs,number,encoding", [
    ((), {}, 0, "utf-8"),
    (("iso-8859-1",), {}, 1, "iso-8859-1"),
    ((), {"default_encoding": "us-ascii"}, 1, "us-ascii"),
    ((None,), {}, 1, None),
])
def test_builder_constructors_route_by_their_arguments(s, log, args, kwargs, number, encoding):
    b = s.MailQueryBuilder(*args, **kwargs)
    assert log.delegates("MailQueryBuilder") == [f"ctor_{number:03d}_MailQueryBuilder"]
    assert b.default_encoding == encoding


def test_builder_refusals(s, no_handle_leak):
    with pytest.raises(TypeError) as info:
        s.MailQueryBuilder(5)
    assert messages(info) == ["function takes at most 0 arguments (1 given)", "can't build String from 'int'"]
    b = s.MailQueryBuilder()
    with pytest.raises(TypeError):
        b.get_query(1)
    for name in ("to", "text", "bcc", "body", "cc", "from_address", "subject", "default_encoding", "internal_date",
                 "sent_date"):
        with pytest.raises(AttributeError):
            setattr(b, name, None)
    with pytest.raises(TypeError, match="^can't build MailQuery value from 'str'$"):
        b.either("x", b.subject.empty())
    with proxy_error("ArgumentNullException"):
        b.either(None, b.subject.empty())


def test_builder_properties_hand_out_new_typed_fields(s, log):
    b = s.MailQueryBuilder()
    one, two = b.subject, b.subject
    assert one is not two
    assert all(isinstance(one, t) for t in (s.StringComparisonField, s.ComparisonField, s.QueryField))
    assert type(b.internal_date) is s.DateComparisonField and type(b.sent_date) is s.DateComparisonField
    for name, net in [("to", "To"), ("text", "Text"), ("bcc", "Bcc"), ("body", "Body"), ("cc", "Cc"),
                      ("from_address", "From"), ("subject", "Subject")]:
        assert str(getattr(b, name).empty()) == f"{net} empty"
    log.read()
    b.from_address.empty()
    assert log.delegates("MailQueryBuilder") == ["get_From"]
    assert (one == two) is False and (one == "Subject") is False  # .NET identity, never a query
    del one, two


def test_conditions_join_and_either_takes_the_place_of_its_two(s, no_handle_leak):
    b = s.MailQueryBuilder()
    a = b.subject.contains("report")
    c = b.from_address.equals("ann@example.test", True)
    b.sent_date.since(datetime.date(2025, 6, 1))
    either = b.either(a, c)
    assert str(either) == 'Subject contains "report" | From =/i "ann@example.test"'
    b.to.not_empty()
    b.sent_date.order_by(False)
    b.subject.order_by(ascending=True)
    q = b.get_query()
    assert str(q) == ('SentDate >= #2025-06-01# & (Subject contains "report" | From =/i "ann@example.test")'
                      ' & To !empty')
    assert q.order_by_string == "SentDate DESC, Subject ASC"
    # A query of several conditions stands in brackets as one side of either.
    nested = b.either(b.get_query(), b.body.contains("x"))
    assert str(nested).startswith("(SentDate >= #2025-06-01# & (Subject") and str(nested).endswith(') | Body contains "x"')


@pytest.mark.parametrize("value,message", [(True, None), (False, None), (1, "can't build bool from 'int'")])
def test_order_by_takes_a_bool(s, no_handle_leak, value, message):
    f = s.MailQueryBuilder().subject
    if message:
        with pytest.raises(TypeError, match=f"^{message}$"):
            f.order_by(value)
    else:
        assert f.order_by(value) is None


# ---------------------------------------------------------------- text and date fields

D = datetime.datetime(2025, 6, 2, 10, 30, 5)
DT = "#2025-06-02T10:30:05#"
STRING_CASES = [  # method, args, kwargs -> text, delegate
    ("contains", ("hi",), {}, 'Subject contains "hi"', "call_000_Contains"),
    ("contains", ("hi", True), {}, 'Subject contains/i "hi"', "call_001_Contains"),
    ("contains", (), {"value": "hi", "ignore_case": False}, 'Subject contains "hi"', "call_001_Contains"),
    ("contains", (None,), {}, "Subject contains null", "call_000_Contains"),
    ("not_contains", ('say "x"\\',), {}, 'Subject !contains "say \\"x\\"\\\\"', "call_000_NotContains"),
    ("not_contains", ("a", True), {}, 'Subject !contains/i "a"', "call_001_NotContains"),
    ("equals", ("\u00e9t\u00e9",), {}, 'Subject = "\u00e9t\u00e9"', "call_000_Equals"),
    ("equals", ("a", True), {}, 'Subject =/i "a"', "call_001_Equals"),
    ("not_equals", ("a",), {}, 'Subject <> "a"', "call_000_NotEquals"),
    ("not_equals", ("a",), {"ignore_case": True}, 'Subject <>/i "a"', "call_001_NotEquals"),
    ("empty", (), {}, "Subject empty", "call_000_Empty"),
    ("not_empty", (), {}, "Subject !empty", "call_000_NotEmpty"),
]
DATE_CASES = [
    ("before", (D,), {}, "SentDate < #2025-06-02#", "call_000_Before"),
    ("before", (datetime.date(2025, 6, 2),), {}, "SentDate < #2025-06-02#", "call_000_Before"),
    ("before", (D, "BY_DATE_TIME"), {}, f"SentDate < {DT}", "call_001_Before"),
    ("before", (), {"value": D, "comparison_type": "BY_DATE"}, "SentDate < #2025-06-02#", "call_001_Before"),
    ("before_or_equal", (D, "BY_DATE_TIME"), {}, f"SentDate <= {DT}", "call_001_BeforeOrEqual"),
    ("since", (D,), {}, "SentDate >= #2025-06-02#", "call_000_Since"),
    ("greater", (D, "BY_DATE_TIME"), {}, f"SentDate > {DT}", "call_001_Greater"),
    ("on", (D,), {}, "SentDate = #2025-06-02#", "call_000_On"),
    ("not_on", (datetime.datetime(2025, 6, 2, 10, 30, 5, 250000), "BY_DATE_TIME"), {},
     "SentDate <> #2025-06-02T10:30:05.25#", "call_001_NotOn"),
]


def _kinds(s, args, kwargs):
    k = s.DateComparisonType
    fix = lambda v: getattr(k, v) if v in ("BY_DATE", "BY_DATE_TIME") else v  # noqa: E731
    return [fix(a) for a in args], {n: fix(v) for n, v in kwargs.items()}


@pytest.mark.parametrize("method,args,kwargs,text,delegate", STRING_CASES + DATE_CASES)
def test_text_and_date_fields_write_their_condition(s, log, method, args, kwargs, text, delegate):
    b = s.MailQueryBuilder()
    f = b.sent_date if method in {c[0] for c in DATE_CASES} else b.subject
    owner = type(f).__name__
    args, kwargs = _kinds(s, args, kwargs)
    log.read()
    q = getattr(f, method)(*args, **kwargs)
    assert type(q) is s.MailQuery and str(q) == text
    assert log.delegates(owner) == [delegate]
    assert str(b.get_query()) == text  # the builder keeps it
    del f, q


def test_a_time_alone_is_a_date_value(s, no_handle_leak):
    q = s.MailQueryBuilder().internal_date.on(datetime.time(10, 30), s.DateComparisonType.BY_DATE_TIME)
    assert str(q).startswith("InternalDate = #") and str(q).endswith("T10:30:00#")


@pytest.mark.parametrize("field,method,args,expected", [
    ("subject", "equals", (5,), ["can't build String from 'int'"] * 2),
    ("subject", "equals", ("a", 1), ["function takes at most 1 argument (2 given)", "can't build bool from 'int'"]),
    ("sent_date", "before", ("x",), ["can't build DateTime from 'str'"] * 2),
    ("sent_date", "before", (D, 0), ["function takes at most 1 argument (2 given)",
                                     "can't build DateComparisonType value from 'int'"]),
])
def test_two_attempt_refusals_list_both_messages(s, no_handle_leak, field, method, args, expected):
    f = getattr(s.MailQueryBuilder(), field)
    with pytest.raises(TypeError) as info:
        getattr(f, method)(*args)
    assert messages(info) == expected


def test_methods_without_arguments_take_none(s, no_handle_leak):
    f = s.MailQueryBuilder().subject
    with pytest.raises(TypeError) as info:
        f.empty(1)
    assert not isinstance(info.value.args[0], list)


# ---------------------------------------------------------------- the other value fields

VALUE_CASES = [  # kind, method, value -> text, delegate
    ("bool", "equals", False, "IsRead = false", "call_000_Equals"),
    ("bool", "not_equals", True, "IsRead <> true", "call_000_NotEquals"),
    ("binary", "equals", b"\x00\xff", "IsRead = 0x00ff", "call_000_Equals"),
    ("binary", "equals", bytearray(b"\x01"), "IsRead = 0x01", "call_000_Equals"),
    ("binary", "equals", memoryview(b"\x02\x03")[1:], "IsRead = 0x03", "call_000_Equals"),
    ("binary", "equals", b"", "IsRead = 0x", "call_000_Equals"),
    ("binary", "equals", None, "IsRead = null", "call_000_Equals"),
    ("binary", "equals", "text", 'IsRead = "text"', "call_001_Equals"),
    ("binary", "not_equals", b"\x10", "IsRead <> 0x10", "call_000_NotEquals"),
    ("binary", "not_equals", "t", 'IsRead <> "t"', "call_001_NotEquals"),
    ("long", "equals", 2**40, "IsRead = 1099511627776", "call_000_Equals"),
    ("long", "not_equals", -1, "IsRead <> -1", "call_000_NotEquals"),
    ("long", "less", 0, "IsRead < 0", "call_000_Less"),
    ("long", "greater", 2**63 - 1, "IsRead > 9223372036854775807", "call_000_Greater"),
    ("long", "less_or_equal", 3, "IsRead <= 3", "call_000_LessOrEqual"),
    ("long", "greater_or_equal", 3, "IsRead >= 3", "call_000_GreaterOrEqual"),
    ("double", "equals", 1.5, "IsRead = 1.5", "call_000_Equals"),
    ("double", "not_equals", 2.0, "IsRead <> 2.0", "call_000_NotEquals"),
    ("double", "less", -0.25, "IsRead < -0.25", "call_000_Less"),
    ("double", "greater", 1e300, "IsRead > 1E+300", "call_000_Greater"),
    ("double", "less_or_equal", 3.0, "IsRead <= 3.0", "call_000_LessOrEqual"),
    ("double", "greater_or_equal", 0.1, "IsRead >= 0.1", "call_000_GreaterOrEqual"),
    ("int", "equals", 7, "IsRead = 7", "call_000_Equals"),
    ("int", "not_equals", -2**31, "IsRead <> -2147483648", "call_000_NotEquals"),
    ("int", "less", 1, "IsRead < 1", "call_000_Less"),
    ("int", "greater", 1, "IsRead > 1", "call_000_Greater"),
    ("int", "less_or_equal", 1, "IsRead <= 1", "call_000_LessOrEqual"),
    ("int", "greater_or_equal", 1, "IsRead >= 1", "call_000_GreaterOrEqual"),
]


@pytest.mark.parametrize("kind,method,value,text,delegate", VALUE_CASES)
def test_value_fields_write_their_condition(s, field, log, kind, method, value, text, delegate):
    f = field(kind, "IsRead")
    assert isinstance(f, s.ComparisonField)
    log.read()
    q = getattr(f, method)(value)
    assert type(q) is s.MailQuery and str(q) == text
    assert log.delegates(type(f).__name__) == [delegate]
    del f, q


@pytest.mark.parametrize("kind,method,value,expected", [
    ("bool", "equals", 1, "can't build bool from 'int'"),
    ("int", "equals", True, "can't build 'Int32' from 'bool'"),
    ("int", "less", 2**31, "value too big to convert to 'Int32'"),
    ("long", "less", 1.5, "can't build 'Int64' from 'float'"),
    ("double", "equals", 1, "can't build 'Double' from 'int'"),
])
def test_one_attempt_refusals_are_the_converters_own(field, no_handle_leak, kind, method, value, expected):
    f = field(kind, "F")
    with pytest.raises((TypeError, OverflowError)) as info:
        getattr(f, method)(value)
    assert str(info.value) == expected


class Real(float):
    pass


@pytest.mark.parametrize("method", ["equals", "not_equals", "less", "greater", "less_or_equal", "greater_or_equal"])
def test_a_double_argument_writes_alike_positionally_and_by_keyword(field, no_handle_leak, method):
    # Positionally an exact float takes the fast form; by keyword, and as a subclass, the converter.
    f = getattr(field("double", "F"), method)
    for value in [1.5, Real(1.5), -0.0, 5e-324, 1e300, float("inf"), float("nan"), 1, True, None, "1.5"]:
        outcomes = []
        for call in (lambda: f(value), lambda: f(value=value)):
            try:
                outcomes.append(("ok", str(call())))
            except TypeError as e:
                outcomes.append(("TypeError", str(e)))
        assert outcomes[0] == outcomes[1], value
        if type(value) in (float, Real):
            assert outcomes[0][0] == "ok", value
        else:
            assert outcomes[0] == ("TypeError", f"can't build 'Double' from '{type(value).__name__}'")
    del f


def test_a_buffer_is_released_once_the_call_is_over(field, no_handle_leak):
    f = field("binary", "F")
    data = bytearray(b"ab")
    view = memoryview(data)
    assert str(f.equals(view)) == "F = 0x6162" and str(f.not_equals(data)) == "F <> 0x6162"
    view.release()  # raises BufferError while an export is held
    data.extend(b"c")  # likewise
    assert str(f.equals(data)) == "F = 0x616263"
    del f


def test_casts_give_the_class_itself(e, s, no_handle_leak):
    b = s.MailQueryBuilder()
    f = b.subject
    for cls, ok in [(s.StringComparisonField, True), (s.ComparisonField, True), (s.QueryField, True),
                    (s.DateComparisonField, False), (s.MailQuery, False)]:
        code, value = tuple(cls._cast_as(f))
        assert (code == 1, type(value) is cls if ok else value is None) == (ok, True)
        assert cls._is_assignable(f) is ok
    code, q = tuple(s.MailQuery._cast_to(b.get_query()))
    assert code == 1 and type(q) is s.MailQuery
    assert tuple(s.DateComparisonType._cast_to(s.DateComparisonType.BY_DATE_TIME._as_uni_enum())) == \
        (1, s.DateComparisonType.BY_DATE_TIME)
    with pytest.raises(TypeError, match="^can't build MailQuery value from 'orvane.email.MailAddress'$"):
        s.MailQuery("x").equals(e.MailAddress("a@example.test"))  # .NET says it is no query
    assert repr(f) == "Subject" and str(s.StringComparisonField._type_of()) == "Orvane.Email.Tools.Search.StringComparisonField"
    del f, q


def test_binary_refusal_lists_both_attempts(field, no_handle_leak):
    with pytest.raises(TypeError) as info:
        field("binary", "F").equals(5)
    assert messages(info) == ["can't build byte[] from 'int'", "can't build String from 'int'"]


# ---------------------------------------------------------------- any enumeration value, any enumerable

def test_an_enumeration_value_of_any_type(e, s, field, log):
    f = field("enum", "Priority")
    boxed = e.MailPriority.HIGH._as_uni_enum()
    cases = [
        (lambda: f.equals(boxed), "Priority = MailPriority.High", "call_000_Equals"),
        # A bound enumeration's member is boxed for the call; the box is released after it.
        (lambda: f.equals(e.MailPriority.LOW), "Priority = MailPriority.Low", "call_000_Equals"),
        (lambda: f.not_equals(value=e.tools.search.DateComparisonType.BY_DATE_TIME),
         "Priority <> DateComparisonType.ByDateTime", "call_000_NotEquals"),
        (lambda: f.equals(e.clients.pop3.Pop3KnownAuthenticationType.USER), "Priority = Pop3KnownAuthenticationType.User",
         "call_000_Equals"),
    ]
    for call, text, delegate in cases:
        log.read()
        assert str(call()) == text
        assert log.delegates("EnumComparisonField") == [delegate]
    with proxy_error("ArgumentNullException"):
        f.equals(None)  # a null value reaches .NET
    for wrong, name in [(1, "int"), ("High", "str"), (s.MailQuery("x"), "orvane.email.tools.search.MailQuery")]:
        with pytest.raises(TypeError, match=f"^can't build Enum value from '{name}'$"):
            f.equals(wrong)
        del wrong
    del f, boxed


def test_the_sibling_boxes_a_bound_member_into_the_interim_record(e, no_handle_leak):
    # The converter the enumeration parameters use, called as the engine calls it: the box it makes
    # is a new reference in the record's second field, its handle in the first.
    capsule = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int)(("PyCapsule_Import", ctypes.pythonapi))
    table = ctypes.cast(capsule(b"orvane.vesnar._C_APIT_Enum", 0), ctypes.POINTER(ctypes.c_void_p))
    convert = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p)(table[0])
    decref = ctypes.PYFUNCTYPE(None, ctypes.c_void_p)(("Py_DecRef", ctypes.pythonapi))
    record = (ctypes.c_void_p * 2)(None, None)
    assert convert(e.MailPriority.HIGH, ctypes.addressof(record)) == 1
    box = ctypes.cast(record[1], ctypes.py_object).value
    assert type(box).__name__ == "Enum" and str(box) == "High" and record[0]
    del box
    decref(record[1])  # what the engine's record releases after the call
    with pytest.raises(TypeError, match="^can't build Enum value from 'int'$"):
        convert(1, ctypes.addressof(record))


def test_an_enumerable_of_any_items(e, s, field, log):
    f = field("enum", "Priority")
    P = e.MailPriority
    cases = [
        ([P.HIGH._as_uni_enum(), P.LOW._as_uni_enum()], "Priority !in [MailPriority.High, MailPriority.Low]"),
        ((x for x in [P.HIGH._as_uni_enum()]), "Priority !in [MailPriority.High]"),  # an iterator, read once
        ([], "Priority !in []"),
        ([1, "two", 2.5, True, None], 'Priority !in [1, "two", 2.5, true, null]'),
        (e.MailAddressCollection(), "Priority !in []"),  # a .NET enumerable passes its handle
    ]
    for values, text in cases:
        log.read()
        assert str(f.not_in(values)) == text
        assert log.delegates("EnumComparisonField") == ["call_000_NotIn"]
    assert str(f.not_in(values=(2, 3))) == "Priority !in [2, 3]"
    with proxy_error("ArgumentNullException"):
        f.not_in(None)
    for wrong in (5, "abc", b"ab"):
        with pytest.raises(TypeError, match=f"^can't build IEnumerable value from '{type(wrong).__name__}'$"):
            f.not_in(wrong)

    def failing():
        yield 1
        raise ValueError("no more")
    with pytest.raises(ValueError, match="^no more$"):  # the iterable's own error comes back as it is
        f.not_in(failing())
    del f


# ---------------------------------------------------------------- a POP3 listing by a query

QUERY_LISTINGS = [  # list_messages arguments -> overload number; the delegates throw, so no wire is reached
    (("Q",), {}, 11),
    ((), {"query": "Q"}, 11),
    (("CONN", "Q"), {}, 6),
    ((), {"connection": "CONN", "query": "Q"}, 6),
    (("MAIN", False, "Q"), {}, 13),
    ((), {"fields": "MAIN", "close_transaction": True, "query": "Q"}, 13),
    (("CONN", "MAIN", False, "Q"), {}, 8),
]


@pytest.mark.parametrize("args,kwargs,number", QUERY_LISTINGS)
def test_listings_by_a_query_route_by_their_arguments(e, s, log, args, kwargs, number):
    client = e.clients.pop3.Pop3Client("127.0.0.1", 110)
    values = {"Q": s.MailQuery("Subject empty"), "CONN": client.create_connection(),
              "MAIN": e.clients.pop3.Pop3ListFields.MAIN}
    args = [values.get(a, a) if isinstance(a, str) else a for a in args]
    kwargs = {k: values.get(v, v) if isinstance(v, str) else v for k, v in kwargs.items()}
    log.throw([f"Pop3Client::call_{i:03d}_ListMessages" for i in range(14)])
    log.delegates("Pop3Client")
    with pytest.raises(RuntimeError, match="Proxy error"):
        client.list_messages(*args, **kwargs)
    assert log.delegates("Pop3Client") == [f"call_{number:03d}_ListMessages"]
    del client, values, args, kwargs


pop3_servers = pytest.mark.skipif(
    not os.path.exists("/usr/sbin/dovecot") or not os.path.exists(mail_servers.SYSTEM_PYTHON),
    reason="the mail servers are installed by tools/ensure-deps.sh")

MAILBOX = [
    ("1.M1.host", b"From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Quarterly report\r\n"
                  b"Date: Mon, 02 Jun 2025 10:00:00 +0000\r\n\r\nFigures attached\r\n"),
    ("2.M2.host", b"From: carl@example.test\r\nTo: bob@example.test\r\nCc: dora@example.test\r\nSubject: lunch\r\n"
                  b"Date: Tue, 03 Jun 2025 11:30:00 +0000\r\n\r\nNoon at the usual place\r\n"),
    ("3.M3.host", b"From: ann@example.test\r\nTo: eve@example.test\r\nSubject: REPORT draft\r\n"
                  b"Date: Wed, 04 Jun 2025 09:15:00 +0000\r\n\r\nsee the usual figures\r\n"),
]


@pytest.fixture(scope="module")
def pop3_box():
    server = mail_servers.Pop3Server()
    for name, data in MAILBOX:
        server.put(name, data)
    yield server
    server.stop()


def _subjects(listed):
    return [i.subject for i in listed]


@pop3_servers
def test_a_pop3_listing_keeps_what_the_query_matches(e, s, pop3_box, no_handle_leak):
    b = s.MailQueryBuilder
    with e.clients.pop3.Pop3Client("127.0.0.1", pop3_box.port, USER, PASSWORD, e.clients.SecurityOptions.NONE) as c:
        c.timeout = 10000

        def query(build):
            q = b()
            build(q)
            return q.get_query()
        cases = [
            (lambda q: q.subject.contains("report"), ["Quarterly report"]),
            (lambda q: q.subject.contains("report", True), ["Quarterly report", "REPORT draft"]),
            (lambda q: q.from_address.contains("ann@"), ["Quarterly report", "REPORT draft"]),
            (lambda q: q.from_address.equals("ann@example.test"), ["Quarterly report", "REPORT draft"]),
            (lambda q: q.from_address.equals("Ann"), ["Quarterly report"]),
            (lambda q: q.cc.not_empty(), ["lunch"]),
            (lambda q: q.sent_date.since(datetime.date(2025, 6, 3)), ["lunch", "REPORT draft"]),
            (lambda q: q.sent_date.before(datetime.datetime(2025, 6, 3, 11, 0), s.DateComparisonType.BY_DATE_TIME),
             ["Quarterly report"]),
            (lambda q: q.body.contains("usual"), ["lunch", "REPORT draft"]),
            (lambda q: q.text.contains("eve@"), ["REPORT draft"]),  # the head's fields count as text
            (lambda q: q.text.contains("usual place"), ["lunch"]),
            (lambda q: q.bcc.empty(), ["Quarterly report", "lunch", "REPORT draft"]),
            (lambda q: (q.body.contains("usual"), q.to.equals("bob@example.test")), ["lunch"]),
            (lambda q: q.either(q.to.contains("eve"), q.cc.contains("dora")), ["lunch", "REPORT draft"]),
            (lambda q: (q.from_address.contains("ann"), q.sent_date.order_by(False)), ["REPORT draft", "Quarterly report"]),
            (lambda q: q.subject.equals("nothing"), []),
        ]
        for build, expected in cases:
            assert _subjects(c.list_messages(query(build))) == expected
        # The overloads that take a query, by position and keyword.
        q = query(lambda q: q.subject.contains("lunch"))
        assert _subjects(c.list_messages(query=q)) == ["lunch"]
        ids = c.list_messages(e.clients.pop3.Pop3ListFields.ID_ONLY, False, q)
        assert [(i.sequence_number, i.subject) for i in ids] == [(2, None)]
        assert _subjects(c.list_messages(s.MailQuery(""))) == ["Quarterly report", "lunch", "REPORT draft"]
        with proxy_error("NotSupportedException", "a POP3 listing cannot evaluate the field 'InternalDate'"):
            c.list_messages(query(lambda q: q.internal_date.on(datetime.date(2025, 6, 2))))
        with proxy_error("FormatException"):
            c.list_messages(s.MailQuery("Subject ~ 1"))
        del q, ids


@pop3_servers
def test_a_pop3_date_condition_compares_the_day_the_date_field_shows(e, s, no_handle_leak):
    # Late on the 9th at -05:00 is the 10th in UTC; the day compared is the one written, as IMAP's
    # SENTBEFORE and SENTON compare it.
    server = mail_servers.Pop3Server()
    try:
        server.put("1.M1.host", b"From: ann@example.test\r\nSubject: late\r\n"
                                b"Date: Sat, 09 Mar 2024 23:30:00 -0500\r\n\r\nbody\r\n")
        with e.clients.pop3.Pop3Client("127.0.0.1", server.port, USER, PASSWORD, e.clients.SecurityOptions.NONE) as c:
            c.timeout = 10000
            for text, expected in [("SentDate < #2024-03-10#", ["late"]), ("SentDate = #2024-03-09#", ["late"]),
                                   ("SentDate >= #2024-03-10#", []),
                                   ("SentDate < #2024-03-10T04:00:00#", []),  # a time of day is a moment
                                   ("SentDate < #2024-03-10T05:00:00#", ["late"])]:
                assert _subjects(c.list_messages(s.MailQuery(text))) == expected, text
    finally:
        server.stop()


# ---------------------------------------------------------------- address fields in a storage

PEOPLE = [  # (subject, From, To, Cc)
    ("one", "Ann Müller <ann@mail.test>", "Bob Jones <bob.jones@corp.test>", "Jörg Müller <joerg@corp.test>"),
    ("two", "ann@mail.test", "carl@corp.test, Bob Jones <bob.jones@corp.test>", ""),
    ("three", "Carl <carl@corp.test>", "undisclosed-recipients:;", "ann@mail.test"),
]


@pytest.fixture(scope="module")
def people(e, tmp_path_factory):
    import io
    pst = e.storage.pst
    path = str(tmp_path_factory.mktemp("people") / "people.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as storage:
        folder = storage.root_folder.add_sub_folder("Inbox")
        for subject, sender, to, cc in PEOPLE:
            raw = f"From: {sender}\r\nTo: {to}\r\n" + (f"Cc: {cc}\r\n" if cc else "") + f"Subject: {subject}\r\n\r\nb\r\n"
            folder.add_message(e.mapi.MapiMessage.from_mail_message(e.MailMessage.load(io.BytesIO(raw.encode()))))
        del folder
    return path


# (a query text, the subjects it finds): an address field matches by mailbox, by name and by its text.
ADDRESS_QUERIES = [
    ('From = "ann@mail.test"', ["one", "two"]),
    ('From = "Ann Müller"', ["one"]),
    ('From <> "ann@mail.test"', ["three"]),
    ('From contains "carl@"', ["three"]),
    ('To contains "bob.jones"', ["one", "two"]),
    ('To = "bob.jones@corp.test"', ["one", "two"]),
    ('To contains "Bob"', ["one", "two"]),
    ('To !contains "bob.jones"', ["three"]),
    ('Cc contains "joerg"', ["one"]),
    ('Cc contains "Jörg"', ["one"]),
    ('Cc = "ann@mail.test"', ["three"]),
    ('Cc empty', ["two"]),
    ('From = "ANN@MAIL.TEST"', []),
    ('From =/i "ANN@MAIL.TEST"', ["one", "two"]),
]


@pytest.mark.parametrize("text,found", ADDRESS_QUERIES)
def test_address_fields_match_the_mailbox_and_the_name(e, s, people, no_handle_leak, text, found):
    pst = e.storage.pst
    with pst.PersonalStorage.from_file(people, False) as storage:
        folder = storage.root_folder.get_sub_folder("Inbox")
        assert sorted(i.subject for i in folder.get_contents(s.MailQuery(text))) == sorted(found)
        del folder


def test_the_storage_query_builder_matches_a_sender_by_mailbox(e, people, no_handle_leak):
    pst = e.storage.pst
    with pst.PersonalStorage.from_file(people, False) as storage:
        folder = storage.root_folder.get_sub_folder("Inbox")
        b = pst.PersonalStorageQueryBuilder()
        b.from_address.equals("ann@mail.test")
        assert sorted(i.subject for i in folder.get_contents(b.get_query())) == ["one", "two"]
        b = pst.PersonalStorageQueryBuilder()
        b.to.contains("bob.jones@")
        assert sorted(i.subject for i in folder.get_contents(b.get_query())) == ["one", "two"]
        del folder, b


@pytest.fixture(scope="module")
def kinds(e, tmp_path_factory):
    """A storage of three messages: a plain read one, an important unread one, one with an attachment."""
    pst, mapi = e.storage.pst, e.mapi
    path = str(tmp_path_factory.mktemp("kinds") / "kinds.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as storage:
        folder = storage.root_folder.add_sub_folder("Inbox")
        storage.root_folder.add_sub_folder("Empty")
        plain = mapi.MapiMessage("ann@a.test", "bob@b.test", "plain", "b")
        plain.set_message_flags(mapi.MapiMessageFlags.READ)
        mail = e.MailMessage("ann@a.test", "bob@b.test", "urgent", "b")
        mail.priority = e.MailPriority.HIGH
        urgent = mapi.MapiMessage.from_mail_message(mail)
        attached = mapi.MapiMessage("ann@a.test", "bob@b.test", "attached", "b")
        attached.set_message_flags(mapi.MapiMessageFlags.READ)
        attached.attachments.add("data.bin", b"x" * 5000)
        for m in (plain, urgent, attached):
            folder.add_message(m)
        del folder, plain, mail, urgent, attached
    return path


@pytest.mark.parametrize("text,found", [
    ("Importance = 2", ["urgent"]),
    ("Importance = MapiImportance.High", ["urgent"]),
    ("Importance <> MapiImportance.High", ["attached", "plain"]),
    ("Importance > 1", ["urgent"]),
    ("FlagRead = false", ["urgent"]),
    ("FlagHasattach = true", ["attached"]),
    ("MessageSize > 5000", ["attached"]),
    ("FlagRead = true & Importance = 1", ["attached", "plain"]),
])
def test_storage_fields_read_as_the_table_gives_them(e, s, kinds, no_handle_leak, text, found):
    with e.storage.pst.PersonalStorage.from_file(kinds, False) as storage:
        folder = storage.root_folder.get_sub_folder("Inbox")
        assert sorted(i.subject for i in folder.get_contents(s.MailQuery(text))) == found
        del folder


@pytest.mark.parametrize("text,kind,words", [
    ("Size > 3000", "NotSupportedException", "a message of a storage has no field 'Size' that a query can read; its fields "
     "are Subject, Body, From, To, Cc, Bcc, Text, MessageClass, MessageSize, MessageId, Importance, SentDate, "
     "InternalDate, MessageFlags and a Flag field for each flag of MapiMessageFlags (FlagRead, FlagHasattach, "
     "FlagUnsent, ...)"),
    ("IsRead = false", "NotSupportedException", "a message of a storage has no field 'IsRead'"),
    ("Subject contains \"x\" | HasAttachments = true", "NotSupportedException", "a message of a storage has no field "
     "'HasAttachments'"),
    ("Importance = High", "FormatException", "query text 'Importance = High': the value of Importance at 13, 'High', is no "
     "value: a text is written in quotes (\"High\"), a member of an enumeration after its type's name "
     "(MapiImportance.High)"),
])
@pytest.mark.parametrize("folder", ["Inbox", "Empty"])  # refused before any message is read
def test_storage_fields_it_has_not_are_named_with_those_it_has(e, s, kinds, no_handle_leak, text, kind, words, folder):
    with e.storage.pst.PersonalStorage.from_file(kinds, False) as storage:
        f = storage.root_folder.get_sub_folder(folder)
        with pytest.raises(RuntimeError) as info:
            f.get_contents(s.MailQuery(text))
        assert str(info.value).startswith(f"Proxy error(System.{kind}): {words}")
        del f


def test_folder_fields_it_has_not_are_named_with_those_it_has(e, s, kinds, no_handle_leak):
    with e.storage.pst.PersonalStorage.from_file(kinds, False) as storage:
        with proxy_error("NotSupportedException", "a folder of a storage has no field 'Name' that a query can read; its "
                         "fields are FolderName, ContainerClass, ContentsCount, UnreadContentsCount, HasSubfolders and "
                         "OnlyFoldersCreatedByUser"):
            storage.root_folder.get_sub_folders(s.MailQuery('Name = "Inbox"'))
        assert [f.display_name for f in storage.root_folder.get_sub_folders(s.MailQuery('FolderName = "Empty"'))] == ["Empty"]


# ---------------------------------------------------------------- a field base that failed to bind

FAILED_BASE = r"""
import gc, json, sys
sys.path.insert(0, TESTS)
import orvane.email as e
from conftest import Dotnet
d = Dotnet()
s = e.tools.search
b = s.MailQueryBuilder()
out = []
before = d.live_handles()
for use in (lambda: b.subject, lambda: b.sent_date, lambda: s.StringComparisonField._type_of(),
            lambda: s.ComparisonField._type_of()):
    try:
        use()
        out.append(None)
    except TypeError as x:
        out.append([str(x), str(x.__cause__), x.__cause__ is x.__context__])
gc.collect()
out.append(d.live_handles() - before)  # the handles .NET returned are freed
out.append(str(b.get_query()) == "" and str(s.MailQuery("x")) == "x")  # what does not rely on it stays usable
print("@@" + json.dumps(out))
"""


def test_a_field_base_that_failed_to_bind_fails_its_fields_only():
    from conftest import ROOT, import_report
    interop = "WrpNs_Orvane.WrpNs_Email.WrpNs_Tools.WrpNs_Search.WrpCs_Comparis_2447D939"
    report, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": f"{interop}::call_000_OrderBy"},
                                code=FAILED_BASE.replace("TESTS", repr(str(ROOT / "tests"))))
    import json
    *failures, leaked, usable = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    message = (f"While initializing the host for the '{interop} (Assembly=WrpInterop.Orvane.Email)' type, an error "
               "occurred - Method 'call_000_OrderBy' not found (error=-2146233069)")
    refered = ["one or more refereced type is not initialized", message, True]
    assert failures == [refered, refered, refered, [message, "None", True]]
    assert leaked == 0 and usable


# ---------------------------------------------------------------- a search start-up that fails


def test_a_failing_search_start_up_fails_the_tools_and_the_root_with_its_own_error():
    from conftest import refused_enum_import
    chain, caused = refused_enum_import("DateComparisonType", base="IntEnum")
    # The tools start-up adds nothing of its own between the root's error and the search's.
    assert chain == [
        ("ImportError", "One or more errors occurred while loading the module 'orvane.email' (-1006)"),
        ("ImportError", "Type initialization internal error (-1013) <orvane.email.tools.search.DateComparisonType>"),
        ("ValueError", "no DateComparisonType here")]
    assert caused
