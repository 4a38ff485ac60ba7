"""Bound classes and enumerations of the root module, through the generated tables and the engine."""
import re

import pytest

from conftest import check_waiting_members, import_report, proxy_error, unbound_members

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.mark.parametrize("args,kwargs,expected", [
    (("ann@example.com",), {}, ("ann@example.com", "")),                                  # overload 4
    (("ann@example.com", "Ann"), {}, ("ann@example.com", "Ann")),                          # overload 5
    (("ann@example.com", True), {}, ("ann@example.com", "")),                              # overload 0
    (("not an address", True), {}, ("not an address", "")),                                # checks skipped
    ((), {"address": "ann@example.com", "display_name": "Ann"}, ("ann@example.com", "Ann")),
    (("ann@example.com", "Ann", "utf-8", False), {}, ("ann@example.com", "Ann")),          # overload 3
])
def test_constructor_overloads(e, args, kwargs, expected):
    a = e.MailAddress(*args, **kwargs)
    assert (a.address, a.display_name) == expected


def test_no_fitting_constructor_lists_every_overload(e):
    with pytest.raises(TypeError) as info:
        e.MailAddress(1)
    messages = info.value.args[0]
    assert isinstance(messages, list) and len(messages) == 6
    assert messages[0] == "can't build String from 'int'"
    with pytest.raises(TypeError) as info:
        e.MailAddress()
    assert all("argument" in m for m in info.value.args[0])


def test_dotnet_exceptions_become_proxy_errors(e):
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.FormatException\): 'bad' is not a valid"):
        e.MailAddress("bad")
    a = e.MailAddress("ann@example.com")
    with pytest.raises(RuntimeError, match=r"ArgumentNullException"):
        a.address = None  # None reaches .NET as a null string


def test_properties(e):
    a = e.MailAddress("ann@example.com", "Ann")
    assert (a.user, a.host, a.count, a.original_address_string) == ("ann", "example.com", 1, "ann@example.com")
    a.display_name = "Annie"
    a.address = "annie@example.org"
    assert (a.display_name, a.host, str(a)) == ("Annie", "example.org", '"Annie" <annie@example.org>')
    with pytest.raises(AttributeError):
        a.user = "x"
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        a.display_name = 5
    with pytest.raises(TypeError):
        del a.display_name
    ident = a.id
    assert type(ident) is e.ObjectIdentifier and ident.ews_id is None


def test_enumeration_properties_take_members_only(e):
    a = e.MailAddress("ann@example.com")
    assert a.participation_status is e.ParticipationStatus.NEEDS_ACTION
    a.participation_status = e.ParticipationStatus.TENTATIVE
    assert a.participation_status is e.ParticipationStatus.TENTATIVE
    with pytest.raises(TypeError, match="can't build ParticipationStatus value from 'int'"):
        a.participation_status = 3
    with pytest.raises(TypeError, match="can't build ParticipationStatus value from 'MailPriority'"):
        a.participation_status = e.MailPriority.LOW


def test_equality_and_hash_are_dotnet_values(e):
    a, b, c = e.MailAddress("x@y.z"), e.MailAddress("X@Y.Z"), e.MailAddress("other@y.z")
    assert a == b and hash(a) == hash(b) and a != c
    assert len({a, b, c}) == 2


def test_builtins(e, email):
    a = e.MailAddress("ann@example.com")
    assert str(e.MailAddress._type_of()) == "Orvane.Email.MailAddress"
    assert str(a.get_type()) == "Orvane.Email.MailAddress"
    assert e.MailAddress._is_assignable(a) is True
    assert e.MailAddress._is_assignable(5) is False
    code, value = e.MailAddress._cast_as(a)
    assert code != 0 and value == a and type(value) is e.MailAddress
    assert tuple(e.MailAddress._cast_as("text")) == (0, None)
    assert tuple(a._cast_from(int)) == (0, None)
    with pytest.raises(TypeError, match=r"_reinterpret_obj\(\) expects a .Net Object argument, got a int object"):
        e.MailAddress._reinterpret_obj(5)
    assert tuple(e.ObjectIdentifier._cast_to(a)) == (0, None)   # .NET says it is no ObjectIdentifier


def test_types_are_final_and_marked(e):
    with pytest.raises(TypeError):
        class Sub(e.MailAddress):
            pass
    d = e.MailAddress.__dict__
    assert d["_orvane_clr_host"] is None and d["_orvane_clr_castable_obj"] is None
    assert d["_additional_interfaces"] == d["_implicit_interfaces"] == {e.IMailAddress}
    with pytest.raises(TypeError, match="type has no available constructor"):
        e.IMailAddress()


def test_interface_converter_accepts_implementing_classes(e):
    # A MailAddress lists IMailAddress, so it converts where the interface is expected.
    assert e.IMailAddress._is_assignable(e.MailAddress("ann@example.com")) is True
    assert e.IMailAddress._is_assignable(e.ObjectIdentifier()) is False


def test_enumerations(e):
    assert e.AttachmentPermissionType.ANYONE_CAN_EDIT == 4
    assert all(isinstance(m, int) for m in e.AttachmentPermissionType)
    assert e.DeliveryNotificationOptions.NEVER == 0x08000000
    both = e.DeliveryNotificationOptions.ON_SUCCESS | e.DeliveryNotificationOptions.ON_FAILURE
    assert type(both) is e.DeliveryNotificationOptions and both == 3
    assert e.MailSensitivity.NORMAL | e.MailSensitivity.PERSONAL == e.MailSensitivity.PRIVATE
    assert e.MailPriority(0) is e.MailPriority.NORMAL
    with pytest.raises(ValueError):
        e.AttachmentProviderType(2)
    d = e.MailPriority.__dict__
    assert d["_orvane_clr_castable_obj"] is Ellipsis and "_orvane_clr_host" not in d


# Members that wait for a type of a module not described yet, each with a use; the build lists them.
UNBOUND = unbound_members()
WAITING = [
    ("orvane.email.tools.ReplyMessageBuilder.build_response: type 'orvane.email.mapi.MapiMessage' is not bound yet",
     lambda e: e.tools.ReplyMessageBuilder().build_response(object())),
    ("orvane.email.mapi.MapiMessageItemBase.sensitivity: type 'orvane.email.storage.pst.MapiSensitivity' is not "
     "bound yet", lambda e: e.mapi.MapiMessage().sensitivity),
]


@pytest.mark.skipif(not any(line in UNBOUND for line, _ in WAITING), reason="every member named here is bound")
def test_members_that_cannot_be_bound_yet_say_so(e):
    check_waiting_members(e, WAITING)


def test_members_waiting_for_a_type_say_which_in_the_generated_form(test_types, no_handle_leak):
    # The probe's tables have the generator's form for such members, whatever is bound today.
    probe = test_types.ProbeNullables()
    waits = "type 'orvane.email.pending.Later' is not bound yet"
    assert probe.later(7) == 7  # the group's usable overload still serves
    with pytest.raises(TypeError) as info:
        probe.later("seven")
    said = info.value.args[0]
    assert isinstance(said, list) and len(said) == 2 and said[1] == "ProbeNullables.later: " + waits
    for use in (lambda: probe.pending(), lambda: probe.waiting, lambda: setattr(probe, "waiting", 1)):
        with pytest.raises(NotImplementedError, match="^ProbeNullables.(later|waiting): " + re.escape(waits) + "$"):
            use()
    assert probe.count is None  # nothing of the object was touched


@pytest.mark.parametrize("method", ["get_Count", "btp_IsAssignable"])
def test_a_missing_delegate_makes_the_type_unusable(method):
    code = r"""
import json, orvane.email as e
out = []
for _ in range(2):
    try:
        e.MailAddress("ann@example.com")
        out.append("ok")
    except TypeError as x:
        out.append(str(x))
out.append(e.ParticipationStatus.ACCEPTED == 1)
print("@@" + json.dumps(out))
"""
    report, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": f"WrpNs_Orvane.WrpNs_Email.WrpCs_MailAddr_2DA0B2FA::{method}"},
                                code=code)
    import json
    first, second, enum_ok = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    assert first == second == ("While initializing the host for the 'WrpNs_Orvane.WrpNs_Email.WrpCs_MailAddr_2DA0B2FA "
                               f"(Assembly=WrpInterop.Orvane.Email)' type, an error occurred - Method '{method}' not "
                               "found (error=-2146233069)")
    assert enum_ok


def test_indexer(e):
    a = e.MailAddress("ann@example.com")
    assert a[0] == a and type(a[0]) is e.MailAddress
    for i in (1, -1, 2**31, -2**31 - 1, 2**63 - 1):  # .NET answers "out of range"; 64-bit ones never reach it
        with pytest.raises(IndexError, match="list index out of range"):
            a[i]
    with pytest.raises(TypeError):
        del a[0]  # a read-only indexer has no assignment slot
    assert not hasattr(e.MailAddress, "__len__")


def test_enumeration_builtins(e):
    assert str(e.MailPriority._type_of()) == "Orvane.Email.MailPriority"
    assert str(e.MailPriority.HIGH.get_type()) == "Orvane.Email.MailPriority"
    assert str(e.MailPriority.HIGH._as_uni_enum()) == "High"
    assert e.AttachmentPermissionType._is_assignable(5) is False
    assert tuple(e.AttachmentPermissionType._cast_to(5)) == (0, None)
    assert tuple(e.MailPriority.LOW._cast_from(object())) == (0, None)
    with pytest.raises(TypeError, match=r"_reinterpret_obj\(\) expects a .Net Object argument, got a int object"):
        e.AttachmentPermissionType._reinterpret_obj(5)
    uni = e.MailSensitivity.PRIVATE._as_uni_enum()
    assert e.MailSensitivity._is_assignable(uni) is True
    assert tuple(e.MailSensitivity._cast_as(uni)) == (1, e.MailSensitivity.PRIVATE)
    assert tuple(e.MailPriority._cast_as(uni)) == (0, None)


def test_static_members_are_class_attributes(e):
    d = e.HeaderType.__dict__
    assert type(d["from_address"]) is e._FieldDescrType
    # Read through the descriptor: the static getter reaches .NET.
    assert type(e.HeaderType.from_address) is e.HeaderType and str(e.HeaderType.from_address) == "From"


def test_streams_both_ways(e, tmp_path):
    import io
    m = e.MailMessage("ann@example.com", "bob@example.com")
    m.subject, m.body = "Hello", "Body text"
    buffer = io.BytesIO()
    m.save(buffer)  # .NET writes into the Python file through the raw I/O callbacks
    assert buffer.getvalue().startswith(b"From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Hello\r\n")
    buffer.seek(0)
    back = e.MailMessage.load(buffer)
    assert (back.subject, back.body) == ("Hello", "Body text")
    with open(tmp_path / "m.eml", "wb") as f:
        m.save(f)
    with open(tmp_path / "m.eml", "rb") as f:
        assert e.MailMessage.load(f).subject == "Hello"
    part = e.Attachment(io.BytesIO(b"payload"), "p.bin")
    content = part.content_stream  # a .NET stream comes back as the stream wrapper
    assert type(content) is e._lumvic._interop._StreamWrapper and content.read() == b"payload"
    content.close()
    with pytest.raises(TypeError) as info:
        e.MailMessage.load(io.StringIO("text"))  # a text file is no stream
    assert "can't build Stream from '_io.StringIO'" in info.value.args[0]


def test_cast_from_uses_the_conversion_operators(e):
    subject = e.HeaderType.subject
    code, value = subject._cast_from(e.HeaderType._type_of())
    assert code == 1 and str(value) == "Subject"
    assert tuple(subject._cast_from(e.MailAddress._type_of())) == (0, None)
    with pytest.raises(TypeError, match=r"_cast_from\(\) expects a .Net Type argument, got a int object"):
        subject._cast_from(5)


# (the delegate to throw, the cast) over each kind of type: a class, a class with conversion
# operators, an interface, an enumeration and a class of another module.
CASTS = [
    ("MailMessage::btp_CastTo", lambda e, m: e.MailMessage._cast_to(m)),
    ("MailMessage::btp_CastAs", lambda e, m: e.MailMessage._cast_as(m)),
    ("HeaderType::btp_CastFrom", lambda e, m: e.HeaderType.subject._cast_from(e.HeaderType._type_of())),
    ("IMessage::btp_CastTo", lambda e, m: e.IMessage._cast_to(m)),
    ("IMessage::btp_CastAs", lambda e, m: e.IMessage._cast_as(m)),
    ("MailPriority::btp_CastTo", lambda e, m: e.MailPriority._cast_to(m)),
    ("MailPriority::btp_CastAs", lambda e, m: e.MailPriority._cast_as(m)),
    ("MapiType::btp_CastAs", lambda e, m: e.mapi.msg.MapiType._cast_as(m)),
]


@pytest.mark.parametrize("delegate,cast", CASTS, ids=[d for d, _ in CASTS])
def test_a_cast_that_dotnet_fails_raises_its_proxy_error(e, hooks, delegate, cast):
    m = e.MailMessage()
    hooks.throw(delegate)
    with proxy_error("InvalidOperationException", f"{delegate} fails as ORVANE_STANDIN_THROW asks$"):
        cast(e, m)
    hooks.throw(None)
    assert cast(e, m)[0] in (0, 1)  # the same cast answers once the delegate no longer throws


def test_enumerable_parameters_take_python_iterables_and_dotnet_collections(e):
    c = e.MailAddressCollection()
    c.add_range([e.MailAddress("a@b.c"), e.MailAddress("d@e.f")])           # a list, read by .NET
    c.add_range(x for x in [e.MailAddress("g@h.i")])                          # a generator
    c.add_range(c)                                                            # a .NET collection
    assert str(c) == "a@b.c, d@e.f, g@h.i, a@b.c, d@e.f, g@h.i"
    with pytest.raises(TypeError) as info:
        c.add_range("x@y.z")  # a lone str is no sequence of addresses
    assert info.value.args[0] == ["can't build MailAddressCollection value from 'str'",
                                  "can't build IEnumerable value from 'str'"]
    with pytest.raises(TypeError, match=r"^can't build MailAddress value from 'int'$"):
        c.add_range([e.MailAddress("j@k.l"), 5])  # the item's error reaches .NET and comes back as itself
    for flag in (e.MailPriority.NORMAL, e.MailPriority.HIGH):  # a flag member iterates, yet is one value
        with pytest.raises(TypeError) as info:
            c.add_range(flag)
        assert info.value.args[0] == ["can't build MailAddressCollection value from 'MailPriority'",
                                      "can't build IEnumerable value from 'MailPriority'"]
    assert str(c) == "a@b.c, d@e.f, g@h.i, a@b.c, d@e.f, g@h.i"  # nothing added


def test_messages_iterate_their_attached_messages_and_are_context_managers(e):
    import io
    inner = e.MailMessage("x@y.z", "u@v.w")
    inner.subject = "Inner"
    data = io.BytesIO()
    inner.save(data)
    data.seek(0)
    m = e.MailMessage("a@b.c", "d@e.f")
    assert list(m) == []
    m.add_attachment(e.Attachment(data, "inner.eml", "message/rfc822"))
    assert [x.subject for x in m] == ["Inner"]
    with m as entered:
        assert entered is m
    marks = e.MailMessage.__dict__["_implicit_interfaces"]
    assert {t.__name__ for t in marks} == {"IPreferredTextEncodingProvider", "IMessage", "_IDisposableWrapper",
                                           "_IterableWrapper_B80952C0", "_IterableWrapper"}


def test_a_type_whose_enumerable_support_failed_is_unusable():
    code = r"""
import json, orvane.email as e
try:
    e.MailMessage()
    out = ["ok"]
except TypeError as x:
    out = [str(x), type(x.__cause__).__name__, str(x.__cause__), x.__cause__ is x.__context__]
out.append(str(e.MailAddress("a@b.c")))  # types that do not rely on it stay usable
print("@@" + json.dumps(out))
"""
    report, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": "Orvane.Lumvic.Generic.SiApiEnumerable_B80952C0::GetEnumerator"},
                                code=code)
    import json
    text, cause_type, cause, same, other = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    assert text == "one or more refereced type is not initialized"
    assert cause_type == "TypeError" and "Method 'GetEnumerator' not found" in cause and same
    assert other == "a@b.c"


def test_a_wrapper_without_a_dotnet_object_says_so(e):
    empty = e.MailAddress.__new__(e.MailAddress)  # the creation slot alone: no constructor ran
    for use in (lambda: empty.display_name, lambda: setattr(empty, "display_name", "x"), lambda: empty[0],
                lambda: hash(empty), lambda: repr(empty)):
        with pytest.raises(ValueError, match=r"^'orvane.email.MailAddress' object has no .NET instance$"):
            use()
    message = e.MailMessage.__new__(e.MailMessage)
    with pytest.raises(ValueError, match="has no .NET instance"):
        message.clone()


def test_collection_classes_are_lists_of_their_items(e):
    A = e.MailAddress
    c = e.MailAddressCollection()
    oracle = []
    for step in (lambda l, x: l.append(x("b@x.y")), lambda l, x: l.extend([x("d@x.y"), x("a@x.y")]),
                 lambda l, x: l.insert(0, x("c@x.y")), lambda l, x: l.pop(1), lambda l, x: l.reverse(),
                 lambda l, x: l.sort(), lambda l, x: l.remove(x("c@x.y"))):
        step(c, A)
        step(oracle, lambda s: s)
        assert [str(a) for a in c] == oracle
    assert (len(c), c.length) == (len(oracle), len(oracle))
    assert c[0] == A("a@x.y") and c[-1] == A("d@x.y") and A("D@X.Y") in c
    assert [str(a) for a in c[::-1]] == oracle[::-1]
    assert c.index(A("d@x.y")) == oracle.index("d@x.y") and c.count(A("a@x.y")) == 1
    c[0] = A("q@x.y")
    assert str(c[0]) == "q@x.y"
    with pytest.raises(IndexError):
        c[2**40]
    with pytest.raises(TypeError, match="can't build MailAddress value from 'str'"):
        c.append("plain@x.y")
    m = e.MailMessage("a@b.c", "x@y.z, w@v.u")
    assert [str(a) for a in m.to] == ["x@y.z", "w@v.u"] and len(m.to) == 2
    c.clear()
    assert len(c) == 0 and list(c) == []


def test_typed_collection_results_are_generic_wrappers(e, email):
    m = e.MailMessage("a@b.c", "d@e.f")
    signed = m.attach_signature(b"cert")
    certificates = signed.check_signature()  # the instance form of the mixed method: byte[][]
    assert type(certificates) is email._lumvic._generic._ArrayWrapper_292EBAD0
    assert len(certificates) == 1 and certificates[0] == bytearray(b"cert")
    assert len(m.check_signature()) == 0
    with pytest.raises(TypeError):
        e.MailMessage.check_signature()  # through the class it is the static group (file or stream)


def test_marks_and_names_follow_the_description(e):
    assert "_implicit_interfaces" not in e.ObjectIdentifier.__dict__  # it lists no interfaces
    assert "_additional_interfaces" not in e.ObjectIdentifier.__dict__
    assert e.MailPriority.__module__ == "orvane.email" and e.ParticipationStatus.__qualname__ == "ParticipationStatus"
    # A type of the model's generated part answers with its own .NET type, never some other's.
    assert str(e.ReferenceAttachment._type_of()) == "Orvane.Email.ReferenceAttachment"


def test_typed_list_and_array_parameters(e):
    m = e.MailMessage("a@b.c", "d@e.f")
    m.body = "secret"
    sealed = m.encrypt([b"one", bytearray(b"two")])  # byte[][] from a Python list of bytes-like items
    assert sealed.is_encrypted and sealed.decrypt(b"two").body == "secret"
    assert m.encrypt((b"one",)).decrypt(b"one").body == "secret"  # a tuple is a sequence too
    with pytest.raises(TypeError) as info:
        m.encrypt("lone")  # a lone str is no sequence of certificates
    assert info.value.args[0] == ["can't build byte[] from 'str'", "can't build Array value from 'str'"]


def test_enumeration_classes_outlive_their_module_attribute():
    code = r"""
import gc, json, orvane.email as e
a = e.MailAddress("a@b.c")
del e.ParticipationStatus
gc.collect()
print("@@" + json.dumps([repr(a.participation_status)]))
"""
    report, out = import_report(code=code)
    import json
    assert json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:]) == \
        ["<ParticipationStatus.NEEDS_ACTION: 0>"]


def test_a_dotnet_failure_in_the_chosen_overload_is_final(e):
    o = e.MailAddress("a@b.c")
    with pytest.raises(TypeError, match="^can't build MailAddress value from 'int'$"):
        e.MailAddressCollection().add_range([o, 5])  # the second overload parsed: its failure stands
    m = e.MailMessage()
    huge = e.DeliveryNotificationOptions(2**40)  # a flag value that no 32-bit .NET value holds
    with pytest.raises(OverflowError, match="too big to convert to 'DeliveryNotificationOptions'"):
        m.delivery_notification_options = huge


@pytest.mark.parametrize("args,kwargs", [
    (("<p>x</p>", True), {}),
    (("<p>x</p>",), {"detect_encoding": True}),
    ((), {"detect_encoding": True, "value": "<p>x</p>"}),
])
def test_methods_take_positional_and_keyword_arguments_alike(e, args, kwargs):
    m = e.MailMessage()
    assert m.set_html_body(*args, **kwargs) is None
    assert (m.html_body, m.is_body_html) == ("<p>x</p>", True)


@pytest.mark.parametrize("args,kwargs,message", [
    (("<p>x</p>",), {}, "function missing required argument 'detect_encoding' (pos 2)"),
    (("<p>x</p>", True), {"value": "y"}, "function takes at most 2 arguments (3 given)"),
    (("<p>x</p>",), {"detect": True}, "function missing required argument 'detect_encoding' (pos 2)"),
    (("<p>x</p>", 1), {}, "can't build bool from 'int'"),
])
def test_a_single_overload_raises_the_parsers_own_error(e, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        e.MailMessage().set_html_body(*args, **kwargs)
    assert str(info.value) == message
