"""Address verification: the syntax table, domains and mail servers through a fake resolver that
the tests hand the validator (the stand-in asks no network), the validation events in order with
their arguments, the by-reference verdict list (held for the call, untouched on failure), and the
event-argument classes."""
import ctypes
import gc
import sys

import pytest
from conftest import binding_message, error_chains

import orvane.email

V = orvane.email.tools.verifications
E = orvane.email
OK, SYNTAX, DOMAIN, SERVER = (V.ValidationResponseCode.VALIDATION_SUCCESS, V.ValidationResponseCode.SYNTAX_VALIDATION_FAILED,
                              V.ValidationResponseCode.DOMAIN_VALIDATION_FAILED,
                              V.ValidationResponseCode.MAIL_SERVER_VALIDATION_ERROR)
ONLY, FULL = V.ValidationPolicy.SYNTAX_ONLY, V.ValidationPolicy.SYNTAX_AND_DOMAIN
PROBES = ("Orvane.TestProbes", "Orvane.TestProbes.ToolProbes")


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


class World:
    """A fake DNS and its mail servers: domain -> exchangers ("" none; absent: unknown), host -> reply."""

    def __init__(self, mx=None, rcpt=None, on_event=None):
        self.mx, self.rcpt, self.on_event = mx or {}, rcpt or {}, on_event
        self.asked, self.events = [], []

    def __call__(self, kind, *args):
        self.asked.append((kind, *args[:1]))
        if kind == "mx":
            return self.mx.get(args[0])
        if kind == "rcpt":
            return self.rcpt.get(args[0])
        name, handle = args
        e = TEST_TYPES.wrap("cls", getattr(V, name + "EventArgs"), handle)
        seen = [name, e.mail]
        if isinstance(e, V.DomainValidatingEventArgs):
            seen += [e.domain, e.mail_address.address if e.mail_address is not None else None]
        if isinstance(e, V.MailServerValidatingEventArgs):
            seen.append(list(e.mail_exchange_servers))
        self.events.append(tuple(seen))
        if self.on_event:
            self.on_event(name, e)
        return None


TEST_TYPES = None


@pytest.fixture
def world(dotnet, test_types):
    """Hands a validator a World as resolver and event handler; released after the test."""
    global TEST_TYPES
    TEST_TYPES = test_types
    use = dotnet.fn(PROBES, "UseResolver", None, ctypes.c_void_p, ctypes.py_object)
    drop = dotnet.fn(PROBES, "DropResolvers", None)

    def attach(validator, **kwargs):
        w = World(**kwargs)
        use(test_types.handle_of(validator), w)
        return w
    yield attach
    drop()


def verdict(validator, address, policy=None):
    box = []
    if policy is None:
        validator.validate(address, box)
    else:
        validator.validate(address, policy, box)
    assert len(box) == 1 and type(box[0]) is V.ValidationResult
    return box[0].return_code, box[0].message


VALID = ["ann@example.com", "first.last+tag@sub.example.co.uk", '"john doe"@example.com', r'"a\"b"@example.com',
         "o'brien@example.com", "user@[192.0.2.1]", "user@[IPv6:2001:db8::1]", "üser@bücher.example",
         "x@" + "a" * 63 + ".com", "a" * 64 + "@example.com", "#!$%&*+-/=?^_`{}|~@example.org"]

INVALID = [  # address -> the fault said
    (None, "no address was given"),
    ("", "the address is empty"),
    ("plainaddress", "has no '@'"),
    ("@example.com", "nothing before the '@'"),
    ("ann@", "nothing after the '@'"),
    ("ann@@example.com", "more than one '@'"),
    (".ann@example.com", "starts or ends with a dot"),
    ("a..b@example.com", "local part has two dots in a row"),
    ("ann smith@example.com", "holds a space, which only a quoted local part may hold"),
    ("ann\x01@example.com", "the control character U+0001"),
    ('"unclosed@example.com', "the quoted local part is not closed"),
    (" ann@example.com", "white space at its start or end"),
    ("Ann <ann@example.com>", "give the bare address"),
    ("ann@exa_mple.com", "the domain holds '_'"),
    ("ann@-example.com", "label '-example' starts or ends with a hyphen"),
    ("ann@example..com", "the domain has two dots in a row"),
    ("ann@localhost", "has one label only"),
    ("ann@192.0.2.1", "written in brackets: [192.0.2.1]"),
    ("ann@[300.1.1.1]", "holds no IPv4 address"),
    ("ann@[192.0.2.1", "not closed with ']'"),
    ("a" * 65 + "@example.com", "longer than 64 octets (65)"),
    ("ann@" + "a" * 64 + ".com", "longer than 63 characters"),
    ("a" * 64 + "@" + ".".join(["b" * 63] * 3) + ".com", "longer than 254 octets"),
]


@pytest.mark.parametrize("address", VALID)
def test_well_formed_addresses_pass_the_syntax_check(no_handle_leak, address):
    assert verdict(V.EmailValidator(), address, ONLY) == (OK, "the address is well formed")


@pytest.mark.parametrize("address,fault", INVALID)
def test_each_syntax_fault_is_named(no_handle_leak, address, fault):
    code, message = verdict(V.EmailValidator(), address, ONLY)
    assert code == SYNTAX and fault in message


DOMAINS = [  # address, exchangers, replies -> code, message, questions asked
    ("ann@example.test", {"example.test": "mx1.example.test"}, {"mx1.example.test": "250 2.1.5 OK"},
     OK, "mx1.example.test accepts the mailbox: 250 2.1.5 OK", [("mx", "example.test"), ("rcpt", "mx1.example.test")]),
    ("ann@nowhere.test", {}, {}, DOMAIN, "the domain 'nowhere.test' is unknown", [("mx", "nowhere.test")]),
    ("ann@bare.test", {"bare.test": ""}, {}, DOMAIN, "the domain 'bare.test' names no mail exchanger",
     [("mx", "bare.test")]),
    ("ann@example.test", {"example.test": "mx1.example.test"}, {"mx1.example.test": "550 5.1.1 no such user"},
     SERVER, "mx1.example.test refuses the mailbox: 550 5.1.1 no such user",
     [("mx", "example.test"), ("rcpt", "mx1.example.test")]),
    ("ann@example.test", {"example.test": "mx1.example.test mx2.example.test"}, {"mx2.example.test": "250 OK"},
     OK, "mx2.example.test accepts the mailbox: 250 OK",
     [("mx", "example.test"), ("rcpt", "mx1.example.test"), ("rcpt", "mx2.example.test")]),
    ("ann@example.test", {"example.test": "mx1.example.test,mx2.example.test"}, {"mx1.example.test": "451 try later"},
     SERVER, "no mail exchanger of 'example.test' took the mailbox (mx1.example.test answered '451 try later'; "
             "mx2.example.test gave no answer)",
     [("mx", "example.test"), ("rcpt", "mx1.example.test"), ("rcpt", "mx2.example.test")]),
    ("ann@[192.0.2.7]", {}, {"[192.0.2.7]": "250 OK"}, OK, "[192.0.2.7] accepts the mailbox: 250 OK",
     [("rcpt", "[192.0.2.7]")]),
    ("ann@bücher.test", {"xn--bcher-kva.test": "mx.bücher.test"}, {"mx.bücher.test": "250 OK"}, OK,
     "mx.bücher.test accepts the mailbox: 250 OK", [("mx", "xn--bcher-kva.test"), ("rcpt", "mx.bücher.test")]),
    ("ann smith@example.test", {}, {}, SYNTAX, "holds a space", []),
]


@pytest.mark.parametrize("address,mx,rcpt,code,message,asked", DOMAINS)
def test_domains_and_mail_servers_through_the_fake_resolver(no_handle_leak, world, address, mx, rcpt, code,
                                                            message, asked):
    v = V.EmailValidator()
    w = world(v, mx=mx, rcpt=rcpt)
    got = verdict(v, address, FULL)
    assert got[0] == code and message in got[1]
    assert [x for x in w.asked if x[0] != "event"] == asked
    assert verdict(v, address) == got  # without a policy, the domain is checked too
    del v, w


def test_the_default_resolver_knows_no_domain_and_reaches_no_network(no_handle_leak):
    assert verdict(V.EmailValidator(), "ann@example.com", FULL) == (DOMAIN, "the domain 'example.com' is unknown")


def test_the_events_come_in_order_with_their_arguments(no_handle_leak, world):
    v = V.EmailValidator()
    w = world(v, mx={"example.test": "mx1.example.test mx2.example.test"}, rcpt={"mx1.example.test": "250 OK"})
    verdict(v, "ann@example.test", FULL)
    assert w.events == [
        ("SyntaxValidating", "ann@example.test"),
        ("DomainValidating", "ann@example.test", "example.test", "ann@example.test"),
        ("MailServerValidating", "ann@example.test", "example.test", "ann@example.test",
         ["mx1.example.test", "mx2.example.test"])]
    w.events.clear()
    verdict(v, "ann@example.test", ONLY)
    verdict(v, "bad address@example.test", FULL)
    assert w.events == [("SyntaxValidating", "ann@example.test"), ("SyntaxValidating", "bad address@example.test")]
    del v, w


def _skip(stage):
    def handler(name, e):
        if name == stage:
            e.skip = True
    return handler


def _decide(stage, code):
    def handler(name, e):
        if name == stage:
            e.result = V.ValidationResult(code)
    return handler


HANDLERS = [  # what a handler does -> the verdict, the events seen (no mail server is asked)
    (_skip("SyntaxValidating"), "not an address", ONLY, (OK, "the syntax check was skipped"), 1),
    (_skip("DomainValidating"), "ann@nowhere.test", FULL, (OK, "the domain 'nowhere.test' was taken as it is"), 3),
    (_skip("MailServerValidating"), "ann@example.test", FULL, (OK, "the domain 'example.test' was taken as it is"), 3),
    (_decide("DomainValidating", DOMAIN), "ann@example.test", FULL,
     (DOMAIN, "decided by the DomainValidating handler"), 2),
    (_decide("SyntaxValidating", OK), "not an address", FULL, (OK, "decided by the SyntaxValidating handler"), 1),
]


@pytest.mark.parametrize("handler,address,policy,expected,events", HANDLERS)
def test_a_handler_skips_a_stage_or_decides(no_handle_leak, world, handler, address, policy, expected, events):
    v = V.EmailValidator()
    w = world(v, mx={"example.test": "mx1.example.test"}, rcpt={"mx1.example.test": "550 no"}, on_event=handler)
    assert verdict(v, address, policy) == expected
    assert len(w.events) == events and not [x for x in w.asked if x[0] == "rcpt"]
    del v, w


def test_a_resolver_failure_is_a_proxy_error_and_leaves_the_list(no_handle_leak, world):
    v = V.EmailValidator()

    def broken(name, e):
        raise LookupError("resolver is down")
    world(v, on_event=broken)
    box = [None, "kept"]
    with pytest.raises(RuntimeError, match="resolver is down"):
        v.validate("ann@example.test", FULL, box)
    assert box == [None, "kept"]
    del v


# ---- the by-reference verdict ----------------------------------------------------------------------

def test_the_verdict_list_is_held_while_python_code_runs_in_the_call(no_handle_leak, world, dotnet):
    v = V.EmailValidator()
    given = V.ValidationResult()
    box = [given, "second"]
    refs = sys.getrefcount(box)
    del given  # from here the list holds the input alone
    freed = []

    def meddle(name, e):
        if name == "SyntaxValidating":
            before = dotnet.live_handles()
            box.clear()  # drops the input wrapper while .NET works on its object
            gc.collect()
            freed.append(before - dotnet.live_handles())
    world(v, on_event=meddle)
    v.validate("ann@example.test", ONLY, box)
    assert freed == [0]  # the call still held the input's wrapper, and with it its handle
    assert sys.getrefcount(box) == refs
    assert len(box) == 1 and box[0].return_code == OK and box[0].message == "the address is well formed"
    del v


def test_a_given_verdict_object_is_filled_and_comes_back_anew(log):
    v = V.EmailValidator()
    given = V.ValidationResult(SERVER)
    box = [given, 7]
    v.validate("bad@", ONLY, box)
    assert box[0] is not given and box[0] == given and box[1] == 7  # the same .NET object, filled
    assert given.return_code == SYNTAX and "nothing after" in given.message
    del v, given, box


VALIDATE_FORMS = [  # arguments -> the overload reached, or the number of parse messages
    (("a@b.test", ONLY, []), {}, 0),
    (("a@b.test", [None]), {}, 1),
    ((), {"mail_address": "a@b.test", "result": []}, 1),
    ((), {"mail_address": "a@b.test", "policy": FULL, "result": [None]}, 0),
    ((None, ONLY, []), {}, 0),
    (("a@b.test", 0, []), {}, 2),
    (("a@b.test", ONLY, ()), {}, 2),
    (("a@b.test", ONLY, ["no result"]), {}, 2),
]


@pytest.mark.parametrize("args,kwargs,outcome", VALIDATE_FORMS)
def test_validate_routes_by_its_arguments(log, args, kwargs, outcome):
    v = V.EmailValidator()
    fresh = lambda x: list(x) if isinstance(x, list) else x  # the verdict lands in the test's own list
    args, kwargs = [fresh(a) for a in args], {k: fresh(x) for k, x in kwargs.items()}
    log.read()
    if outcome == 2:
        with pytest.raises(TypeError) as info:
            v.validate(*args, **kwargs)
        assert len(info.value.args[0]) == 2 and log.delegates("EmailValidator") == []
        if isinstance(args[-1], tuple):
            assert info.value.args[0][0] == \
                "argument should be empty list or list contains default value, not 'tuple'"
        if type(args[1]) is int:
            assert info.value.args[0][0] == "can't build ValidationPolicy value from 'int'"
    else:
        v.validate(*args, **kwargs)
        assert log.delegates("EmailValidator") == [f"call_{outcome:03d}_Validate"]
    del v, args, kwargs


def test_a_dotnet_failure_leaves_the_list_and_frees_the_verdict(log):
    v = V.EmailValidator()
    box = [V.ValidationResult(), "x"]
    log.throw("EmailValidator::call_000_Validate")
    with pytest.raises(RuntimeError, match="Proxy error"):
        v.validate("ann@example.test", ONLY, box)
    log.throw(None)
    assert type(box[0]) is V.ValidationResult and box[0].return_code == OK and box[1] == "x"
    del v, box


# ---- the validator's settings and the result ---------------------------------------------------------

def test_validator_settings(log):
    v = V.EmailValidator()
    assert v.dns_servers is None and v.timeout == 5000
    log.read()
    v.dns_servers = ["192.0.2.53", "2001:db8::53"]
    assert [x for x in log.read() if "set_DnsServers" in x] == ["EmailValidator::set_DnsServers(str[]:2)"]
    assert list(v.dns_servers) == ["192.0.2.53", "2001:db8::53"]
    v.dns_servers = None
    assert v.dns_servers is None
    with pytest.raises(RuntimeError, match="given by its IP address, not as 'dns.example.test'"):
        v.dns_servers = ["dns.example.test"]
    v.timeout = -1
    for bad, kind in [(2 ** 31, OverflowError), (True, TypeError), (-5, RuntimeError)]:
        with pytest.raises(kind):
            v.timeout = bad
    assert v.timeout == -1
    with pytest.raises(TypeError):
        V.EmailValidator(1)
    del v


def test_results_are_made_from_nothing_or_a_code(log):
    log.read()
    plain, coded = V.ValidationResult(), V.ValidationResult(DOMAIN)
    assert log.delegates("ValidationResult") == ["ctor_000_ValidationResult", "ctor_001_ValidationResult"]
    assert (plain.return_code, coded.return_code) == (OK, DOMAIN) and coded.message is None
    assert type(coded.return_code) is V.ValidationResponseCode
    with pytest.raises(TypeError) as info:
        V.ValidationResult(-2)
    assert len(info.value.args[0]) == 2
    with pytest.raises(TypeError, match="can't build ValidationResponseCode value from 'int'"):
        plain.return_code = -1
    plain.return_code = SERVER
    assert plain.return_code == SERVER
    del plain, coded


# ---- the event-argument classes --------------------------------------------------------------------

def test_event_arguments_carry_their_stage(no_handle_leak):
    s = V.SyntaxValidatingEventArgs(None)
    assert s.mail is None and s.skip is False and s.result is None
    address = E.MailAddress("ann@example.test")
    d = V.DomainValidatingEventArgs("ann@example.test", mailaddress=address)
    assert (d.mail, d.domain, d.mail_address) == ("ann@example.test", "example.test", address)
    m = V.MailServerValidatingEventArgs("ann@example.test", None, ["mx1", "mx2"])
    assert isinstance(m, V.DomainValidatingEventArgs) and isinstance(m, V.SyntaxValidatingEventArgs)
    assert list(m.mail_exchange_servers) == ["mx1", "mx2"] and m.domain == "example.test" and m.mail_address is None
    assert V.MailServerValidatingEventArgs("x", None, None).mail_exchange_servers is None
    with pytest.raises(TypeError, match="can't build Array value from 'int'"):
        V.MailServerValidatingEventArgs("x", None, 5)
    with pytest.raises(TypeError):
        V.DomainValidatingEventArgs("x", mail_address=address)  # the keyword is mailaddress
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        m.skip = 0
    m.skip = False
    r = V.ValidationResult(SERVER)
    m.result = r
    first, second = m.result, m.result
    assert first is not second and first == second == r and first.return_code == SERVER
    m.result = None
    assert m.result is None
    with pytest.raises(TypeError, match="can't build ValidationResult value from 'str'"):
        m.result = "verdict"
    del s, address, d, m, r, first, second


SYNTAX_ARGS = "WrpNs_Orvane.WrpNs_Email.WrpNs_Tools.WrpNs_Verifications.WrpCs_SyntaxVa_AA41811E"


def test_the_event_argument_chain_shares_the_validity_of_its_base():
    outcomes = error_chains("V = orvane.email.tools.verifications",
                            ["V.MailServerValidatingEventArgs('a', None, None)", "V.DomainValidatingEventArgs('a', None)",
                             "V.SyntaxValidatingEventArgs('a')", "V.EmailValidator()", "V.ValidationResult()"],
                            set={"ORVANE_STANDIN_FAIL_BIND": f"{SYNTAX_ARGS}::set_Skip"})
    message = binding_message(SYNTAX_ARGS, "set_Skip")
    assert outcomes == [["one or more refereced type is not initialized", message]] * 2 + [[message], [], []]
