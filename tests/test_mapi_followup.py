"""Follow-up options and the follow-up manager: the options' constructors and properties, the
manager's static-class built-ins, and flags, categories, voting buttons and options on a message
(those run once MapiMessage is bound)."""
import datetime
import io

import pytest

from orvane.email import mapi

Options, Manager = mapi.FollowUpOptions, mapi.FollowUpManager
START, DUE, REMIND = datetime.datetime(2024, 5, 1, 9), datetime.datetime(2024, 5, 3, 17), datetime.datetime(2024, 5, 2, 8)
UTC = datetime.timezone.utc
NEVER = datetime.datetime(1, 1, 1)  # .NET's default date-time


@pytest.mark.parametrize("args,kwargs,delegate", [
    ((), {}, "ctor_000_FollowUpOptions"),
    (("Follow up",), {}, "ctor_001_FollowUpOptions"),
    ((None,), {}, "ctor_001_FollowUpOptions"),
    (("Follow up", START, DUE), {}, "ctor_002_FollowUpOptions"),
    ((), {"flag_request": "Call", "start_date": START, "due_date": DUE}, "ctor_002_FollowUpOptions"),
    (("Follow up", START, DUE, REMIND), {}, "ctor_003_FollowUpOptions"),
])
def test_options_constructor_routing(hooks, no_handle_leak, args, kwargs, delegate):
    hooks.read()
    o = Options(*args, **kwargs)
    assert hooks.delegates("FollowUpOptions") == [delegate]
    given = dict(zip(["flag_request", "start_date", "due_date", "reminder_time"], args), **kwargs)
    for name in ("flag_request", "start_date", "due_date", "reminder_time"):
        assert getattr(o, name) == given.get(name, None if name == "flag_request" else NEVER)
    assert (o.is_completed, o.code_page, o.categories, o.voting_buttons) == (False, 1252, None, None)


def test_no_options_constructor_fits():
    with pytest.raises(TypeError) as e:
        Options("Follow up", START)
    assert len(e.value.args[0]) == 4


# (property, values written and read back as themselves)
OPTION_VALUES = [
    ("flag_request", ["Review", "", "ünïcödé ☃", None]),
    ("recipients_flag_request", ["Reply", None]),
    ("categories", ["Red;Blue", None]),
    ("voting_buttons", ["Yes;No;Maybe", None]),
    ("start_date", [START, datetime.datetime(2024, 5, 1, 9, tzinfo=UTC), NEVER]),
    ("due_date", [DUE, datetime.datetime(9999, 12, 31, 23, 59, 59)]),
    ("reminder_time", [REMIND]),
    ("recipients_reminder_time", [REMIND, datetime.datetime(2024, 5, 2, 8, 30, tzinfo=UTC)]),
    ("code_page", [1252, -1, 2**31 - 1, -2**31]),
]


@pytest.mark.parametrize("name,values", OPTION_VALUES)
def test_options_properties_keep_what_they_are_given(no_handle_leak, name, values):
    o = Options()
    for v in values:
        setattr(o, name, v)
        got = getattr(o, name)
        assert got == v and type(got) is type(v)
        assert (got.tzinfo is None) == (v.tzinfo is None) if isinstance(v, datetime.datetime) else True
    with pytest.raises(TypeError):
        delattr(o, name)
    assert getattr(o, name) == values[-1]


def test_options_refusals(no_handle_leak):
    o = Options("Keep")
    refusals = [("flag_request", 5, TypeError, "can't build String from 'int'"),
                ("start_date", "tomorrow", TypeError, "can't build DateTime from 'str'"),
                ("code_page", 2**31, OverflowError, "too big to convert to 'Int32'"),
                ("code_page", "1252", TypeError, "can't build 'Int32' from 'str'")]
    for name, value, error, message in refusals:
        with pytest.raises(error, match=message.replace("(", r"\(")):
            setattr(o, name, value)
    with pytest.raises(AttributeError):
        o.is_completed = True
    assert (o.flag_request, o.code_page, o.is_completed) == ("Keep", 1252, False)
    o.start_date = datetime.date(2024, 5, 1)  # a date is midnight
    assert o.start_date == datetime.datetime(2024, 5, 1)


def test_the_manager_is_a_static_class(hooks, no_handle_leak):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        Manager()
    hooks.read()
    assert Manager._is_assignable(Options()) is False and Manager._is_assignable(1) is False
    assert tuple(Manager._cast_to(Options())) == (0, None) and tuple(Manager._cast_as(Options())) == (0, None)
    assert not hooks.delegates("FollowUpManager")
    with pytest.raises(TypeError, match=r"^cannot convert from  'int' to 'orvane.email.mapi.FollowUpManager'$"):
        Manager._reinterpret_obj(1)
    assert "FollowUpManager" in str(Manager._type_of())


# ---------------------------------------------------------------------------------- on a message

FLAG_STATUS, COMPLETE_TIME = 0x10900003, 0x10910040


@pytest.mark.parametrize("call,delegate", [
    (lambda m: Manager.set_flag(m, "Follow up"), "call_000_SetFlag"),
    (lambda m: Manager.set_flag(m, "Follow up", START, DUE), "call_001_SetFlag"),
    (lambda m: Manager.set_flag(message=m, flag_request="Follow up", start_date=START, due_date=DUE),
     "call_001_SetFlag"),
    (lambda m: Manager.set_flag_for_recipients(m, "Reply"), "call_000_SetFlagForRecipients"),
    (lambda m: Manager.set_flag_for_recipients(m, "Reply", REMIND), "call_001_SetFlagForRecipients"),
    (lambda m: Manager.set_options(m, Options("Call")), "call_000_SetOptions"),
])
def test_manager_routing(hooks, no_handle_leak, call, delegate):
    m = mapi.MapiMessage()
    hooks.read()
    call(m)
    assert hooks.delegates("FollowUpManager") == [delegate]


def test_manager_refusals(no_handle_leak):
    m = mapi.MapiMessage()
    with pytest.raises(TypeError) as e:
        Manager.set_flag(m)
    assert len(e.value.args[0]) == 2
    with pytest.raises(TypeError, match="^can't build FollowUpOptions value from 'int'$"):
        Manager.set_options(m, 5)
    with pytest.raises(TypeError, match="^can't build MapiMessage value from 'int'$"):
        Manager.clear_flag(5)
    for call in (lambda: Manager.set_options(m, None), lambda: Manager.add_category(m, None),
                 lambda: Manager.clear_flag(None)):
        with pytest.raises(RuntimeError, match="Proxy error"):
            call()


def test_flag_lifecycle(no_handle_leak):
    m = mapi.MapiMessage()
    assert Manager.get_options(m) is None and m.get_property_int32(FLAG_STATUS) is None
    Manager.set_flag(m, "Follow up", START, DUE)
    o = Manager.get_options(m)
    assert (o.flag_request, o.start_date, o.due_date, o.is_completed) == ("Follow up", START, DUE, False)
    assert m.get_property_int32(FLAG_STATUS) == 2
    Manager.mark_as_completed(m)
    assert Manager.get_options(m).is_completed is True and m.get_property_int32(FLAG_STATUS) == 1
    assert m.get_property_date_time(COMPLETE_TIME) is not None
    Manager.set_flag(m, "Again")
    assert Manager.get_options(m).is_completed is False and m.get_property_date_time(COMPLETE_TIME) is None
    Manager.clear_flag(m)
    assert Manager.get_options(m) is None and m.get_property_int32(FLAG_STATUS) is None
    with pytest.raises(RuntimeError, match="the due date is before the start date"):
        Manager.set_flag(m, "Backwards", DUE, START)


def test_categories_and_voting_buttons(no_handle_leak):
    m = mapi.MapiMessage()
    assert list(Manager.get_categories(m)) == [] and Manager.get_voting_buttons(m) is None
    for name in ("Red", "Blue", "red", "Green"):
        Manager.add_category(m, name)
    Manager.remove_category(m, "BLUE")
    categories = Manager.get_categories(m)
    assert type(categories).__name__ == "_IListWrapper_CBE911FC" and list(categories) == ["Red", "Green"]
    Manager.clear_categories(m)
    assert list(Manager.get_categories(m)) == []
    for name in ("Yes", "No", "Maybe", "No"):
        Manager.add_voting_button(m, name)
    Manager.remove_voting_button(m, "Maybe")
    buttons = Manager.get_voting_buttons(m)
    assert type(buttons).__name__ == "_ArrayWrapper_CBE911FC" and list(buttons) == ["Yes", "No"]
    Manager.clear_voting_buttons(m)
    assert Manager.get_voting_buttons(m) is None


def test_options_round_trip_through_a_message(no_handle_leak):
    m = mapi.MapiMessage()
    o = Options("Review", START, DUE, REMIND)
    o.recipients_flag_request, o.recipients_reminder_time = "Reply", REMIND
    o.categories, o.voting_buttons, o.code_page = "Red; Blue;red", "Yes;No", 1252
    Manager.set_options(m, o)
    back = Manager.get_options(m)
    assert (back.flag_request, back.start_date, back.due_date, back.reminder_time) == ("Review", START, DUE, REMIND)
    assert (back.recipients_flag_request, back.recipients_reminder_time) == ("Reply", REMIND)
    assert (back.categories, back.voting_buttons, back.code_page, back.is_completed) == ("Red;Blue", "Yes;No", 1252, False)
    assert list(Manager.get_categories(m)) == ["Red", "Blue"] and list(Manager.get_voting_buttons(m)) == ["Yes", "No"]


STRING8 = 0x6609001E


def test_a_code_page_given_is_the_messages_through_its_file_and_options_without_one_leave_it(no_handle_leak):
    m = mapi.MapiMessage()
    m.set_property(mapi.MapiProperty(STRING8, "Grüße".encode("cp1252") + b"\0"))
    Manager.set_options(m, Options("Call"))  # no code page given: the 8-bit text reads as it did
    assert (m.code_page, m.properties[STRING8].get_string()) == (1252, "Grüße")
    o = Options("Call")
    o.code_page = 1250
    Manager.set_options(m, o)
    data = io.BytesIO()
    m.save(data)
    back = mapi.MapiMessage.load(io.BytesIO(data.getvalue()))
    assert back.code_page == Manager.get_options(back).code_page == 1250
    assert back.properties[STRING8].get_string() == "Grüße".encode("cp1252").decode("cp1250")
    del m, o, back
