"""Validity of the interop types when a delegate of their interop type cannot be bound: the binding
message of the host that failed, chained under "one or more refereced type is not initialized"
when the failure lies in a type the checked one relies on. Each case runs in a fresh process, with
the stand-in told to fail one look-up."""
import json

import pytest

from conftest import run_python

CHILD = r"""
import json
import orvane.email
i = orvane.email._lumvic._interop
outcomes = []
for code in CODES:
    try:
        eval(code, {"i": i})
        outcomes.append([["ok", ""]])
    except Exception as e:
        chain = []
        while e is not None:
            chain.append([type(e).__name__, str(e), e.__context__ is e.__cause__])
            e = e.__cause__
        outcomes.append(chain)
print("@@" + json.dumps(outcomes))
"""

NO_CONSTRUCTOR = [["TypeError", "type has no available constructor", True]]
CHAINED = "one or more refereced type is not initialized"


def binding_message(interop_type, method):
    return (f"While initializing the host for the 'Orvane.Lumvic.Interop.{interop_type} "
            f"(Assembly=WrpInterop.Orvane.Email)' type, an error occurred - Method '{method}' not found "
            f"(error=-2146233069)")


def own(interop_type, method):
    return [["TypeError", binding_message(interop_type, method), True]]


def referenced(interop_type, method):
    return [["TypeError", CHAINED, True], ["TypeError", binding_message(interop_type, method), True]]


CASES = [
    # the look-up that fails, then (code, outcome) in that process
    ("SiApiEnumerable", "btp_CastAs", [
        ("i._IterableWrapper()", own),
        ("i._IterableWrapper._cast_to(None)", own),
        ("i._IColWrapper()", referenced),
        ("i._IColWrapper._is_assignable(5)", referenced),
        ("i._IListWrapper._type_of()", referenced),
        ("i._RoColBaseWrapper._cast_as(None)", referenced),
        ("i._ColBaseWrapper._reinterpret_obj(5)", referenced),
        ("i._ArrayWrapper._is_assignable(5)", referenced),
        ("i._ArrListWrapper()", referenced),
        ("i._IDisposableWrapper()", None),
        ("i._IterWrapper()", None),
        ("i._IColWrapper._reinterpret_obj(5)", "unchecked"),
    ]),
    ("SiApiCntList", "SqSetItemNoCheck", [
        ("i._IListWrapper()", own),
        ("i._ColBaseWrapper._cast_to(None)", referenced),
        ("i._ArrListWrapper()", None),
        ("i._IColWrapper()", None),
    ]),
    ("SiApiArray", "SqSetItemNoChek", [
        ("i._ArrayWrapper()", own),
        ("i._ArrayWrapper._type_of()", own),
        ("i._IListWrapper()", None),
    ]),
    ("SiApiArrayList", "EnsureCapacity", [
        ("i._ArrListWrapper()", own),
        ("i._ArrListWrapper._reinterpret_obj(5)", own),
        ("i._ArrayWrapper()", None),
    ]),
    ("SiApiCntCollection", "CreateInstanceFromPyIterable", [
        ("i._IColWrapper()", own),
        ("i._RoColBaseWrapper()", referenced),
        ("i._ColBaseWrapper()", referenced),
        ("i._IterableWrapper()", None),
    ]),
    # the stream wrapper's record is the stream host alone, though its __exit__ is the disposable one
    ("SiApiDisposable", "btp_CastTo", [
        ("i._IDisposableWrapper()", own),
        ("i._StreamWrapper()", None),
    ]),
    ("SiApiStream", "Write", [
        ("i._StreamWrapper()", own),
        ("i._StreamWrapper._cast_as(None)", own),
        ("i._IDisposableWrapper()", None),
    ]),
    ("SiApiReadOnlyCollectionBase", "btp_IsAssignable", [
        ("i._RoColBaseWrapper()", own),
        ("i._ColBaseWrapper()", None),
    ]),
]


@pytest.mark.parametrize("interop_type,method,codes", CASES, ids=[f"{c[0]}::{c[1]}" for c in CASES])
def test_a_missing_delegate_invalidates_its_type_and_those_relying_on_it(interop_type, method, codes):
    code = CHILD.replace("CODES", repr([c for c, _ in codes]))
    r = run_python(code, set={"ORVANE_STANDIN_FAIL_BIND": f"Orvane.Lumvic.Interop.{interop_type}::{method}"})
    out = r.stdout.decode()
    assert r.returncode == 0, out + r.stderr.decode()
    outcomes = json.loads([line for line in out.splitlines() if line.startswith("@@")][-1][2:])
    for (text, how), got in zip(codes, outcomes):
        if how is None:
            assert got == NO_CONSTRUCTOR, text
        elif how == "unchecked":
            assert got[0][1].startswith("cannot convert from  'int'"), text
        else:
            assert got == how(interop_type, method), text
