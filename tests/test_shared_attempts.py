"""Overload attempts that a base class shares with derived classes: MailMessage's save group, and
the group of a class derived from it (the test extension's ProbeMessage, built from the same
tables the generator writes) that tries its own form first and then MailMessage's shared ones."""
import io
import json

import pytest
from conftest import BUILD, import_report

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.fixture
def probe(test_types):
    # A factory: a fixture's value outlives the handle-leak check, a test's locals do not.
    def make():
        p = test_types.ProbeMessage()
        p.subject = "Shared"
        return p
    return make


def messages_of(call):
    with pytest.raises(TypeError) as info:
        call()
    assert len(info.value.args) == 1 and isinstance(info.value.args[0], list)
    return info.value.args[0]


def test_a_derived_instance_is_a_message_of_its_base(test_types, probe):
    probe = probe()
    base = type(probe).__base__
    assert base.__name__ == "MailMessage" and isinstance(probe, base)
    assert probe.subject == "Shared" and probe.own_saves == 0


@pytest.mark.parametrize("call", [
    lambda p, path, stream: p.save(path),                         # MailMessage's attempt 000
    lambda p, path, stream: p.save(file_name=path),
    lambda p, path, stream: p.save(stream),                       # attempt 002
    lambda p, path, stream: p.save(stream=stream),
])
def test_inherited_forms_run_the_base_delegate_on_the_derived_object(e, probe, tmp_path, call):
    probe = probe()
    path = str(tmp_path / "m.eml")
    stream = io.BytesIO()
    assert call(probe, path, stream) is None
    data = stream.getvalue() or open(path, "rb").read()
    assert e.MailMessage.load(io.BytesIO(data)).subject == "Shared"
    assert probe.own_saves == 0


@pytest.mark.parametrize("args,kwargs", [
    ((io.BytesIO(), None), {}),
    ((), {"stream": io.BytesIO(), "options": None}),
])
def test_the_own_form_comes_before_the_inherited_ones(probe, args, kwargs):
    probe = probe()
    stream = (args or (kwargs["stream"],))[0]
    assert probe.save(*args, **kwargs) is None
    assert stream.getvalue() == b"probe:Shared" and probe.own_saves == 1


def test_the_base_group_keeps_its_own_order(e, tmp_path):
    m = e.MailMessage()
    m.subject = "Base"
    for args in [(str(tmp_path / "a.eml"),), (str(tmp_path / "b.eml"), e.SaveOptions.default_eml)]:
        m.save(*args)
        assert e.MailMessage.load(args[0]).subject == "Base"
    for args in [(io.BytesIO(), e.SaveOptions.default_eml), (io.BytesIO(),)]:  # the private (stream, options) form, then 002
        m.save(*args)
        assert e.MailMessage.load(io.BytesIO(args[0].getvalue())).subject == "Base"


@pytest.mark.parametrize("args", [(5,), (), (1, 2, 3), ("a", "b")])
def test_no_fitting_form_lists_the_own_messages_then_the_inherited(e, probe, args):
    probe = probe()
    base = messages_of(lambda: e.MailMessage().save(*args))
    derived = messages_of(lambda: probe.save(*args))
    assert len(base) == len(derived) == 4
    # MailMessage's group: 000, 001, its private (stream, options), 002; the derived group: its own
    # (stream, options), then 000, 001, 002.
    assert derived == [base[2], base[0], base[1], base[3]]


def test_a_failure_in_an_inherited_attempt_is_final(probe, tmp_path):
    probe = probe()
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.IO\.DirectoryNotFoundException\)"):
        probe.save(str(tmp_path / "missing" / "m.eml"))
    # Attempt 001 parses (this copy's SaveOptions converter takes None) and MailMessage refuses it.
    with pytest.raises(RuntimeError, match=r"ArgumentNullException.*'options'"):
        probe.save(str(tmp_path / "m.eml"), None)
    assert probe.own_saves == 0


def test_an_error_that_is_not_a_misfit_stops_the_inherited_attempts(probe):
    probe = probe()
    class Odd:
        @property
        def __class__(self):  # read by the stream converter's isinstance checks
            raise LookupError("from user code")

    with pytest.raises(LookupError, match="from user code"):
        probe.save(Odd())  # 000 and 001 do not fit, 002's converter raises
    with pytest.raises(LookupError, match="from user code"):
        probe.save(Odd(), None)  # the own form's converter raises: nothing inherited is tried


def test_a_wrapper_without_an_object_is_refused(test_types):
    empty = test_types.ProbeMessage.__new__(test_types.ProbeMessage)
    with pytest.raises(ValueError):
        empty.save(io.BytesIO())


def test_a_derived_type_is_unusable_while_its_base_is():
    # The derived record consults MailMessage's query right after its own host.
    code = r"""
import json, sys
sys.path.insert(0, %r)
import orvane.email
import orvane_test_types as t
try:
    t.ProbeMessage()
    out = ["made"]
except TypeError as x:
    out = [str(x), str(x.__cause__)]
print("@@" + json.dumps(out))
"""
    bad = "WrpNs_Orvane.WrpNs_Email.WrpCs_MailMess_B80952C0::call_000_Save"
    _, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": bad}, code=code % str(BUILD / "tests" / "python"))
    outcome = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    assert outcome[0] == "one or more refereced type is not initialized"
    assert outcome[1].startswith("While initializing the host for the 'WrpNs_Orvane.WrpNs_Email.WrpCs_MailMess_B80952C0")
    assert "Method 'call_000_Save' not found" in outcome[1]
