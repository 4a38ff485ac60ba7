"""The Gmail client and its data: what a client makes can be listed, fetched, changed and deleted back
through it (the stand-in's service keeps one account per user in the process), the members that
IGmailClient borrows from IBaseGmailClient, routing through the call log where overloads are many,
the nullable limits of a free/busy query, the enumerations, the KIND statics and the contact groups."""
import itertools
import sys
from datetime import date, datetime, timedelta

import pytest

from conftest import Held, ROOT, binding_message, import_report

USERS = itertools.count(1)
OWNER_INTEROP = "WrpNs_Orvane.WrpNs_Email.WrpNs_Clients.WrpNs_Google.WrpCs_IBaseGma_3A07DD0D"


@pytest.fixture(scope="module")
def g(email):
    return email.clients.google


@pytest.fixture
def user():
    return f"user{next(USERS)}@example.test"


@pytest.fixture
def client(g, user, no_handle_leak):
    """A client of a user of its own, so that no test sees another's data."""
    held = Held(g.GmailClient.get_instance("access-token", user))
    yield held
    with held.obj:  # disposes the .NET client
        pass
    object.__setattr__(held, "obj", None)


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


def fault(code_text):
    """The error of the service, as the exception bridge gives it."""
    return pytest.raises(RuntimeError, match=r"Proxy error\(Orvane\.Email\.GoogleClientException\): .*" + code_text)


def appointment(email, summary, start, hours=1, location="Room 1"):
    a = email.calendar.Appointment(location, start, start + timedelta(hours=hours),
                                   email.MailAddress("organizer@example.test"), email.MailAddressCollection())
    a.summary = summary
    return a


# ---- enumerations and statics -----------------------------------------------------------------------

ENUMS = {  # name -> members in declaration order
    "AccessRole": [("NONE", 0), ("FREE_BUSY_READER", 1), ("READER", 2), ("WRITER", 3), ("OWNER", 4)],
    "AclScopeType": [("DEFAULT", 0), ("USER", 1), ("GROUP", 2), ("DOMAIN", 3)],
    "AllowedConferenceSolutionTypes": [("NOT_DEFINED", 0), ("EVENT_HANGOUT", 1), ("EVENT_NAMED_HANGOUT", 2),
                                       ("HANGOUTS_MEET", 3)],
    "NotificationMethod": [("EMAIL", 0), ("SMS", 1)],
    "NotificationType": [("EVENT_CREATION", 0), ("EVENT_CHANGE", 1), ("EVENT_CANCELLATION", 2),
                         ("EVENT_RESPONSE", 3), ("AGENDA", 4)],
    "ReminderMethods": [("EMAIL", 0), ("SMS", 1), ("POPUP", 2)],
}


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_every_enumeration_is_a_flag_class_of_counted_members(g, name):
    import enum
    cls = getattr(g, name)
    assert issubclass(cls, enum.IntFlag)
    for member, value in ENUMS[name]:
        assert getattr(cls, member) == value and cls(value) is getattr(cls, member)


def test_access_roles_combine_as_flags(g):
    role = g.AccessRole
    assert role.FREE_BUSY_READER | role.READER == role.WRITER and isinstance(role.WRITER, int)
    assert role.NONE == 0 and g.AclScopeType.DEFAULT == 0


def test_the_module_holds_its_enumerations_then_its_types_by_name(email, g):
    types = ["AccessControlRule", "AclScope", "BaseDataObject", "Calendar", "Colors", "ColorsInfo",
             "ConferenceProperties", "ContactGroupCollection", "ErrorDetails", "ExtendedCalendar",
             "FreebusyCalendarInfo", "FreebusyGroupInfo", "FreebusyQuery", "FreebusyResponse", "Gadget",
             "GmailClient", "GoogleContactGroup", "IBaseGmailClient", "IGmailClient", "Range", "Reminders"]
    names = [k for k in vars(g) if not k.startswith("__")]
    assert names == sorted(ENUMS) + types
    assert all(isinstance(getattr(g, k), type) for k in names)  # no functions
    assert email.clients.google is g and g.__name__ not in sys.modules
    interop = sys.modules["orvane.email"]._lumvic._interop
    # The factory class lists the base interface, not the one its factory hands out.
    assert g.GmailClient._additional_interfaces == g.GmailClient._implicit_interfaces == {
        g.IBaseGmailClient, interop._IDisposableWrapper}
    assert g.AccessControlRule.__base__ is g.BaseDataObject and g.ExtendedCalendar.__base__ is g.Calendar


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_enumeration_members_come_back_from_their_dotnet_values(g, no_handle_leak, name):
    cls = getattr(g, name)
    member = getattr(cls, ENUMS[name][-1][0])
    boxed = member._as_uni_enum()
    assert str(member.get_type()) == f"Orvane.Email.Clients.Google.{name}" == str(cls._type_of())
    for cast in (cls._cast_to, cls._cast_as):
        result = cast(boxed)
        assert result.code == 1 and result.value is member
    assert cls._reinterpret_obj(boxed) is member and cls._is_assignable(boxed)
    other = g.AccessRole if cls is not g.AccessRole else g.AclScopeType
    assert cls._cast_as(list(other)[-1]._as_uni_enum()).code == 0
    del boxed

# (what is done, the error, its message): the converters take members of their own enumeration only.
ENUM_REFUSALS = [
    (lambda g: setattr(g.AccessControlRule(), "role", 3), TypeError, "can't build AccessRole value from 'int'"),
    (lambda g: setattr(g.AccessControlRule(), "role", None), TypeError, "can't build AccessRole value from 'NoneType'"),
    (lambda g: setattr(g.AclScope(), "type", g.AccessRole.READER), TypeError,
     "can't build AclScopeType value from 'AccessRole'"),
    (lambda g: setattr(g.ConferenceProperties(), "allowed_conference_solutions", 1), TypeError,
     "can't build AllowedConferenceSolutionTypes value from 'int'"),
]


@pytest.mark.parametrize("act,error,message", ENUM_REFUSALS)
def test_enumeration_converters_refuse_plain_values(g, no_handle_leak, act, error, message):
    with pytest.raises(error) as info:
        act(g)
    assert str(info.value) == message


def test_enumeration_members_cross_both_ways(g, no_handle_leak):
    rule = g.AccessControlRule()
    rule.role = g.AccessRole.WRITER
    assert rule.role is g.AccessRole.WRITER
    scope = g.AclScope(g.AclScopeType.DOMAIN, None)
    assert scope.type is g.AclScopeType.DOMAIN and scope.value is None
    conference = g.ConferenceProperties()
    kinds = g.AllowedConferenceSolutionTypes
    conference.allowed_conference_solutions = kinds.EVENT_HANGOUT | kinds.EVENT_NAMED_HANGOUT
    assert conference.allowed_conference_solutions is kinds.HANGOUTS_MEET


# (class, static, the kind of an object of the class or None)
KINDS = [
    ("Calendar", "CALENDAR_KIND", "Calendar"),
    ("ExtendedCalendar", "CALENDAR_KIND", None),  # inherited from Calendar
    ("ExtendedCalendar", "EXTENDED_CALENDAR_KIND", "ExtendedCalendar"),
    ("ExtendedCalendar", "LIST_KIND", None),
    ("AccessControlRule", "ACCESS_CONTROL_RULE_KIND", "AccessControlRule"),
    ("ColorsInfo", "KIND", None),
    ("FreebusyResponse", "KIND", None),
]


@pytest.mark.parametrize("cls,static,owner", KINDS)
def test_kind_statics_read_alike_on_class_and_instance(g, no_handle_leak, cls, static, owner):
    t = getattr(g, cls)
    value = getattr(t, static)
    assert isinstance(value, str) and value
    assert getattr(t(), static) == value
    assert not hasattr(t, f"set_{static.lower()}")
    if owner:  # the kind an object reports is its class's
        assert t().kind == value


def test_the_kinds_tell_the_classes_apart(g):
    values = [g.Calendar.CALENDAR_KIND, g.ExtendedCalendar.EXTENDED_CALENDAR_KIND, g.ExtendedCalendar.LIST_KIND,
              g.AccessControlRule.ACCESS_CONTROL_RULE_KIND, g.ColorsInfo.KIND, g.FreebusyResponse.KIND]
    assert len(set(values)) == len(values)


def test_default_timeout_is_written_through_its_static_setter(g, user, no_handle_leak):
    before = g.GmailClient.default_timeout
    assert isinstance(before, int)
    try:
        assert g.GmailClient.set_default_timeout(2500) is None
        assert g.GmailClient.default_timeout == 2500
        c = g.GmailClient.get_instance("t", user)
        assert c.timeout == 2500  # a new client starts with it
        c.timeout = 10
        assert c.timeout == 10 and g.GmailClient.default_timeout == 2500
        with pytest.raises(TypeError, match="can't build 'Int32' from 'str'"):
            g.GmailClient.set_default_timeout("10")
        del c
    finally:
        g.GmailClient.set_default_timeout(before)


@pytest.mark.parametrize("cls", ["GmailClient", "IGmailClient", "IBaseGmailClient", "BaseDataObject",
                                 "GoogleContactGroup"])
def test_types_without_public_constructor_refuse_calls(g, cls):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        getattr(g, cls)()


# ---- the factory and the lent members -----------------------------------------------------------------

FACTORY = [  # arguments, keywords -> overload
    (("token", "ann@example.test"), {}, 0),
    ((), {"default_email": "ann@example.test", "access_token": "token"}, 0),
    (("id", "secret", "refresh", "ann@example.test"), {}, 1),
    ((), {"refresh_token": "r", "default_email": "ann@example.test", "client_secret": "s", "client_id": "i"}, 1),
    ((None, "ann@example.test"), {}, 0),  # a null token still makes a client
]


@pytest.mark.parametrize("args,kwargs,number", FACTORY)
def test_get_instance_routes_by_arguments(g, log, args, kwargs, number):
    c = g.GmailClient.get_instance(*args, **kwargs)
    assert type(c) is g.IGmailClient
    assert log.delegates("GmailClient") == [f"call_{number:03d}_GetInstance"]
    del c


def test_get_instance_with_three_arguments_lists_both_messages(g, log):
    with pytest.raises(TypeError) as info:
        g.GmailClient.get_instance("a", "b", "c")
    assert len(info.value.args) == 1 and len(info.value.args[0]) == 2
    assert log.members() == []


def test_the_client_borrows_the_base_members(g, client, log):
    assert type(client.obj) is g.IGmailClient and not isinstance(client.obj, g.IBaseGmailClient)
    assert g.IBaseGmailClient in g.IGmailClient._additional_interfaces
    assert client.access_token == "access-token"
    client.access_token = "other"
    client.timeout = 30
    assert client.timeout == 30
    assert client.default_email.startswith("user")
    with pytest.raises(RuntimeError, match="has no refresh token"):
        client.refresh_token()
    assert log.delegates("IBaseGmailClient") == ["get_AccessToken", "set_AccessToken", "set_Timeout", "get_Timeout",
                                                 "get_DefaultEmail", "call_000_RefreshToken"]
    assert log.delegates("IGmailClient") == []


def test_the_client_casts_to_the_factory_class_and_to_its_base(g, client, log):
    """No member returns a GmailClient: a cast is the only way to its own members, bound on its own host."""
    as_class = g.GmailClient._cast_as(client.obj)
    assert as_class.code == 1 and type(as_class.value) is g.GmailClient
    own = as_class.value
    assert (own.default_email, own.access_token) == (client.default_email, "access-token")
    own.timeout = 12
    own.access_token = None
    with pytest.raises(RuntimeError, match="has no refresh token"):
        own.refresh_token()
    assert log.delegates("GmailClient") == ["get_DefaultEmail", "get_AccessToken", "set_Timeout", "set_AccessToken",
                                            "call_000_RefreshToken"]
    assert client.timeout == 12 and client.access_token is None  # one .NET client behind both
    base = g.IBaseGmailClient._cast_as(client.obj).value
    assert type(base) is g.IBaseGmailClient and base.timeout == 12
    assert g.IBaseGmailClient._is_assignable(client.obj) and not g.IBaseGmailClient._is_assignable(g.Calendar())
    assert not g.IGmailClient._is_assignable(1) and g.GmailClient._cast_to(None).code == 0
    assert tuple(own._cast_from(client.obj)) == (0, None)
    for iface in (g.IGmailClient, g.IBaseGmailClient):
        with pytest.raises(TypeError) as info:
            iface._reinterpret_obj(client.obj)
        assert str(info.value) == ("cannot convert from  'orvane.email.clients.google.IGmailClient' to "
                                   f"'orvane.email.clients.google.{iface.__name__}'")
    with pytest.raises(TypeError, match=r"^_reinterpret_obj\(\) expects a \.Net Object argument, got a int object$"):
        g.GmailClient._reinterpret_obj(1)
    del as_class, own, base

def test_lent_properties_keep_their_lenders_rules(g, client):
    with pytest.raises(AttributeError):
        client.default_email = "x@example.test"
    for name in ("access_token", "timeout"):
        with pytest.raises(TypeError, match=f"cannot delete the property '{name}'"):
            delattr(client, name)
    with pytest.raises(TypeError, match="can't build 'Int32' from 'str'"):
        client.timeout = "5"
    client.access_token = None
    assert client.access_token is None
    with fault("the client has no access token"):
        client.list_calendars()


def test_a_refreshed_token_comes_from_the_client_credentials(g, user, no_handle_leak):
    c = g.GmailClient.get_instance("my-client-id", "my-client-secret", "my-refresh-token", user)
    first = c.access_token
    c.refresh_token()
    second = c.access_token
    assert first and second and first != second
    for secret in ("my-client-id", "my-client-secret", "my-refresh-token"):
        assert secret not in first + second + str(c) + repr(c)
    assert [x.id for x in c.list_calendars()] == [user]  # a refreshed client works
    with pytest.raises(RuntimeError, match="clientSecret"):
        g.GmailClient.get_instance("id", "", "refresh", user)
    del c


def test_a_client_works_only_while_it_can(g, user, no_handle_leak):
    c = g.GmailClient.get_instance("t", user)
    c.timeout = 0
    with pytest.raises(RuntimeError, match=r"Proxy error\(Orvane.Email.TimeoutException\): the request timed out after 0 ms"):
        c.get_colors()
    c.timeout = 1000
    with c as same:
        assert same is c
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ObjectDisposedException\)"):
        c.get_colors()
    assert c.default_email == user  # the wrapper keeps its handle
    nobody = g.GmailClient.get_instance("t", None)
    with fault("the client has no default e-mail address"):
        nobody.list_calendars()
    del c, same, nobody


def test_a_client_never_shows_its_token(g, user, no_handle_leak):
    c = g.GmailClient.get_instance("tk-4f1e-very-secret", user)
    assert "tk-4f1e" not in str(c) + repr(c)
    assert user in str(c)
    del c


SECRET_LINES = [  # a line a client might log -> what an appender writes
    ('{"access_token": "ya-123", "expires_in": 3599}', '{"access_token": ********, "expires_in": 3599}'),
    ("{'refresh_token':'r-456'}", "{'refresh_token':********}"),
    ("accessToken=ya-123&user=ann", "accessToken=********&user=ann"),
    ("clientSecret: s-789", "clientSecret: ********"),
    ("client_secret=s-789", "client_secret=********"),
    ("the tokens are 3", "the tokens are 3"),  # prose stays as it is
]


def test_tokens_and_secrets_never_reach_a_log_file(email, no_handle_leak, tmp_path):
    L = email.tools.logging
    path = tmp_path / "client.log"
    appender = L.FileAppender(str(path), L.SimpleFormatter())
    for text, _ in SECRET_LINES:
        appender.append(L.LogEntry(text, L.LogLevel.INFORMATION))
    written = path.read_text(encoding="utf-8")
    assert not any(s in written for s in ("ya-123", "r-456", "s-789"))
    assert [x.split(" Information ", 1)[1] for x in written.splitlines()] == [m for _, m in SECRET_LINES]
    del appender


def test_two_clients_of_one_user_share_the_account(g, client, user, no_handle_leak):
    other = g.GmailClient.get_instance("another-token", user)
    stranger = g.GmailClient.get_instance("access-token", "stranger-" + user)
    cid = client.create_calendar(g.Calendar("Shared"))
    assert cid in [x.id for x in other.list_calendars()]
    assert cid not in [x.id for x in stranger.list_calendars()]
    other.delete_calendar(cid)
    assert cid not in [x.id for x in client.list_calendars()]
    del other, stranger


# ---- calendars -------------------------------------------------------------------------------------

def test_calendars_round_trip(g, client, user):
    primary = client.list_calendars()
    assert type(primary).__name__ == "_ArrayWrapper_9CA51CC5"
    assert [(x.id, x.primary, x.access_role) for x in primary] == [(user, True, g.AccessRole.OWNER)]
    cid = client.create_calendar(g.Calendar(None, "Work", "the team's", "Floor 3", "Europe/Berlin"))
    assert isinstance(cid, str)
    made = client.fetch_calendar(cid)
    assert type(made) is g.ExtendedCalendar and made.kind == g.ExtendedCalendar.EXTENDED_CALENDAR_KIND
    assert (made.summary, made.description, made.location, made.time_zone, made.primary) == \
        ("Work", "the team's", "Floor 3", "Europe/Berlin", False)
    assert [x.summary for x in client.list_calendars()] == [user, "Work"]
    made.summary = "Work, renamed"
    made.location = None
    tag = made.e_tag
    assert client.update_calendar(made) is None
    again = client.fetch_calendar(cid)
    assert (again.summary, again.location) == ("Work, renamed", None) and again.e_tag != tag
    client.delete_calendar(cid)
    assert [x.id for x in client.list_calendars()] == [user]
    with fault(f"calendar '{cid}' not found"):
        client.fetch_calendar(cid)


def test_a_calendar_zone_must_name_a_zone(g, client):
    with fault("no time zone 'Mars/Olympus_Mons'"):
        client.create_calendar(g.Calendar(None, "x", "d", "l", "Mars/Olympus_Mons"))
    cid = client.create_calendar(g.Calendar(None, "x", "d", "l", "W. Europe Standard Time"))  # a Windows zone id
    made = client.fetch_calendar(cid)
    made.time_zone = "Nowhere/Land"
    with fault("no time zone 'Nowhere/Land'"):
        client.update_calendar(made)
    assert client.fetch_calendar(cid).time_zone == "W. Europe Standard Time"


def test_a_stale_calendar_is_refused(g, client):
    cid = client.create_calendar(g.Calendar("Team"))
    first, second = client.fetch_calendar(cid), client.fetch_calendar(cid)
    first.summary = "One"
    client.update_calendar(first)
    second.summary = "Two"
    with fault("was changed since it was read"):
        client.update_calendar(second)
    assert client.fetch_calendar(cid).summary == "One"


def test_the_primary_calendar_stays(g, client, user):
    with fault("the primary calendar cannot be deleted"):
        client.delete_calendar(user)
    with fault("a calendar needs a summary"):
        client.create_calendar(g.Calendar())
    with fault("no calendar is given"):
        client.create_calendar(None)


def test_list_calendars_filters_by_role_and_hidden(g, client, user):
    cid = client.create_calendar(g.Calendar("Hidden one"))
    entry = client.fetch_calendar(cid)
    entry.hidden = True
    client.update_calendar(entry)
    assert [x.id for x in client.list_calendars()] == [user]
    assert [x.id for x in client.list_calendars(g.AccessRole.OWNER, True)] == [user, cid]
    assert [x.id for x in client.list_calendars(g.AccessRole.OWNER, False)] == [user]


@pytest.mark.parametrize("args,second", [
    ((3, True), "can't build AccessRole value from 'int'"),
    ((None, True), "can't build AccessRole value from 'NoneType'"),
    (("OWNER", 0), "can't build bool from 'int'"),
])
def test_list_calendars_refusals_list_both_messages(g, client, args, second):
    args = tuple(g.AccessRole.OWNER if a == "OWNER" else a for a in args)
    with pytest.raises(TypeError) as info:
        client.list_calendars(*args)
    assert info.value.args[0] == ["function takes at most 0 arguments (2 given)", second]


def test_colours_come_as_given_or_from_the_palette(g, client):
    rgb = g.ExtendedCalendar("Coloured")
    rgb.background_color, rgb.foreground_color = "#102030", "#ffffff"
    kept = client.fetch_calendar(client.create_calendar(rgb, True))
    assert (kept.background_color, kept.foreground_color, kept.color_id) == ("#102030", "#ffffff", None)
    by_id = g.ExtendedCalendar("By id")
    by_id.color_id = "3"
    by_id.background_color = "#000000"  # not asked for: the colour id decides
    picked = client.fetch_calendar(client.create_calendar(by_id, False))
    assert picked.color_id == "3" and picked.background_color != "#000000"
    by_id.color_id = "no such colour"
    with fault("there is no colour 'no such colour'"):
        client.create_calendar(by_id)
    assert client.get_colors().updated.year >= 2026 and client.get_colors().KIND == g.ColorsInfo.KIND


def test_create_and_update_calendar_route_by_the_colour_flag(g, client, log):
    cal = g.Calendar("Routes")
    cid = client.create_calendar(cal, True)
    cal.id = cid
    client.update_calendar(cal)
    client.update_calendar(cal, False)
    client.create_calendar(cal)
    assert log.delegates("IGmailClient") == ["call_001_CreateCalendar", "call_000_UpdateCalendar",
                                             "call_001_UpdateCalendar", "call_000_CreateCalendar"]


CALENDAR_CONSTRUCTORS = [  # class, arguments, keywords -> overload
    ("Calendar", (), {}, 0), ("Calendar", (), {"summary": "s"}, 1), ("Calendar", (), {"summary": None}, 1),
    ("Calendar", ("i", "s"), {}, 2), ("Calendar", ("s", "d", "l", "t"), {}, 3),
    ("Calendar", ("i", "s", "d", "l", "t"), {}, 4), ("Calendar", ("i", "e", "s", "d", "l", "t"), {}, 5),
    ("ExtendedCalendar", ("s",), {}, 1), ("ExtendedCalendar", ("i", "s", "d", "l", "t"), {}, 4),
]


@pytest.mark.parametrize("cls,args,kwargs,number", CALENDAR_CONSTRUCTORS)
def test_calendar_constructors_route_by_arguments(g, log, cls, args, kwargs, number):
    made = getattr(g, cls)(*args, **kwargs)
    assert log.delegates(cls) == [f"ctor_{number:03d}_{cls}"]
    if number == 5:
        assert (made.id, made.e_tag, made.time_zone) == ("i", "e", "t")
    del made


@pytest.mark.parametrize("cls,args,count", [("ExtendedCalendar", ("a",) * 6, 5), ("Calendar", (3,), 6),
                                            ("Colors", ("a",), 2), ("AccessControlRule", ("id",), 4),
                                            ("AclScope", (1, "x"), 2), ("FreebusyQuery", ("x",), 7)])
def test_constructors_that_no_form_takes_list_every_message(g, cls, args, count):
    with pytest.raises(TypeError) as info:
        getattr(g, cls)(*args)
    assert len(info.value.args[0]) == count


# ---- appointments ------------------------------------------------------------------------------------

def test_appointments_round_trip(email, g, client, user):
    cid = client.create_calendar(g.Calendar("Meetings"))
    made = client.create_appointment(cid, appointment(email, "Kick-off", datetime(2026, 3, 2, 9)))
    assert made.unique_id and made.summary == "Kick-off" and made.start_date == datetime(2026, 3, 2, 9)
    client.create_appointment(cid, appointment(email, "Earlier", datetime(2026, 3, 1, 9)))
    listed = client.list_appointments(cid)
    assert type(listed).__name__ == "_ArrayWrapper_F1A3EFF1"
    assert [x.summary for x in listed] == ["Earlier", "Kick-off"]  # by start
    fetched = client.fetch_appointment(cid, made.unique_id)
    fetched.summary, fetched.location = "Kick-off (moved room)", "Room 9"
    updated = client.update_appointment(cid, fetched)
    assert (updated.summary, updated.location, updated.unique_id) == ("Kick-off (moved room)", "Room 9", made.unique_id)
    assert client.fetch_appointment(cid, made.unique_id).location == "Room 9"
    client.delete_appointment(cid, made.unique_id)
    assert [x.summary for x in client.list_appointments(cid)] == ["Earlier"]
    with fault(f"appointment '{made.unique_id}' not found in calendar '{cid}'"):
        client.fetch_appointment(cid, made.unique_id)
    client.clear_calendar(cid)
    assert len(client.list_appointments(cid)) == 0


def test_the_service_keeps_its_own_copy(email, g, client, user):
    mine = appointment(email, "Mine", datetime(2026, 3, 3, 9))
    made = client.create_appointment(user, mine)
    mine.summary = "changed here only"
    made.summary = "changed on the copy only"
    assert client.fetch_appointment(user, made.unique_id).summary == "Mine"


def test_import_keeps_the_id_and_replaces(email, g, client, user):
    a = appointment(email, "Imported", datetime(2026, 4, 1, 8))
    a.unique_id = "import-1@example.test"
    assert client.import_appointment(user, a).unique_id == "import-1@example.test"
    a.summary = "Imported again"
    client.import_appointment(user, a)
    assert [x.summary for x in client.list_appointments(user)] == ["Imported again"]
    a.unique_id = None
    with fault("an imported appointment needs its unique id"):
        client.import_appointment(user, a)


def test_move_appointment_between_calendars(email, g, client, user, log):
    target = client.create_calendar(g.Calendar("Target"))
    first = client.create_appointment(user, appointment(email, "One", datetime(2026, 5, 1, 9)))
    second = client.create_appointment(user, appointment(email, "Two", datetime(2026, 5, 2, 9)))
    log.read()
    assert client.move_appointment(user, target, first.unique_id).summary == "One"
    assert client.move_appointment(user, target, second.unique_id, True).summary == "Two"
    assert log.delegates("IGmailClient") == ["call_000_MoveAppointment", "call_001_MoveAppointment"]
    assert len(client.list_appointments(user)) == 0
    assert [x.summary for x in client.list_appointments(target)] == ["One", "Two"]
    with pytest.raises(TypeError) as info:
        client.move_appointment(user, target, first.unique_id, 1)
    assert info.value.args[0] == ["function takes at most 3 arguments (4 given)", "can't build bool from 'int'"]


def test_instances_of_a_recurring_appointment(email, g, client, user):
    a = appointment(email, "Daily", datetime(2026, 6, 1, 9, 30), hours=2)
    a.recurrence = email.calendar.recurrences.DailyRecurrencePattern(3)
    made = client.create_appointment(user, a)
    instances = client.list_appointment_instances(user, made.unique_id)
    assert [(x.start_date, x.end_date) for x in instances] == [
        (datetime(2026, 6, d, 9, 30), datetime(2026, 6, d, 11, 30)) for d in (1, 2, 3)]
    single = client.create_appointment(user, appointment(email, "Once", datetime(2026, 6, 9, 9)))
    assert [x.summary for x in client.list_appointment_instances(user, single.unique_id)] == ["Once"]


def test_appointments_that_the_service_refuses(email, g, client, user):
    backwards = appointment(email, "Backwards", datetime(2026, 7, 1, 9))
    backwards.end_date = datetime(2026, 7, 1, 8)
    with fault("the appointment ends before it starts"):
        client.create_appointment(user, backwards)
    with fault("no appointment is given"):
        client.create_appointment(user, None)
    with fault("calendar 'nowhere' not found"):
        client.list_appointments("nowhere")


# ---- access-control rules -----------------------------------------------------------------------------

def test_access_rules_round_trip(g, client, user):
    owner = client.list_access_rules(user)
    assert type(owner).__name__ == "_ArrayWrapper_3429DC19"
    assert [(x.id, x.role, x.scope.type) for x in owner] == [(f"user:{user}", g.AccessRole.OWNER, g.AclScopeType.USER)]
    rule = g.AccessControlRule(g.AclScope(g.AclScopeType.USER, "eve@example.test"), g.AccessRole.READER)
    made = client.create_access_rule(user, rule)
    assert (made.id, made.role, made.kind, made.scope.value) == \
        ("user:eve@example.test", g.AccessRole.READER, g.AccessControlRule.ACCESS_CONTROL_RULE_KIND, "eve@example.test")
    made.role = g.AccessRole.WRITER
    changed = client.update_access_rule(user, made)
    assert changed.role is g.AccessRole.WRITER and changed.e_tag != made.e_tag
    assert client.fetch_access_rule(user, made.id).role is g.AccessRole.WRITER
    everybody = client.create_access_rule(user, g.AccessControlRule(g.AclScope(), g.AccessRole.FREE_BUSY_READER))
    assert everybody.id == "default"
    assert [x.id for x in client.list_access_rules(user)] == [f"user:{user}", "user:eve@example.test", "default"]
    client.delete_access_rule(user, made.id)
    with fault("rule 'user:eve@example.test' not found"):
        client.fetch_access_rule(user, made.id)


def test_a_rule_shares_a_calendar_with_its_role(email, g, client, user, no_handle_leak):
    guest_user = "guest-" + user
    guest = g.GmailClient.get_instance("t", guest_user)
    cid = client.create_calendar(g.Calendar("Team"))
    client.create_appointment(cid, appointment(email, "Stand-up", datetime(2026, 8, 10, 9)))
    with fault(f"calendar '{cid}' not found"):  # shared with nobody yet
        guest.list_appointments(cid)
    # Public free/busy: reached by its id, not put into anybody's list.
    client.create_access_rule(cid, g.AccessControlRule(g.AclScope(), g.AccessRole.FREE_BUSY_READER))
    assert guest.fetch_calendar(cid).access_role is g.AccessRole.FREE_BUSY_READER
    assert cid not in [x.id for x in guest.list_calendars()]
    with fault("Reader is needed"):
        guest.list_appointments(cid)
    rule = client.create_access_rule(cid, g.AccessControlRule(g.AclScope(g.AclScopeType.USER, guest_user),
                                                               g.AccessRole.READER))
    seen = [(x.id, x.access_role, x.primary) for x in guest.list_calendars()]
    assert seen == [(guest_user, g.AccessRole.OWNER, True), (cid, g.AccessRole.READER, False)]
    assert [x.id for x in guest.list_calendars(g.AccessRole.WRITER, True)] == [guest_user]
    assert [x.summary for x in guest.list_appointments(cid)] == ["Stand-up"]
    with fault(f"the user has Reader access to calendar '{cid}', Writer is needed"):
        guest.create_appointment(cid, appointment(email, "Mine", datetime(2026, 8, 11, 9)))
    rule.role = g.AccessRole.WRITER
    client.update_access_rule(cid, rule)
    guest.create_appointment(cid, appointment(email, "Mine", datetime(2026, 8, 11, 9)))
    assert [x.summary for x in client.list_appointments(cid)] == ["Stand-up", "Mine"]
    with fault("Owner is needed"):
        guest.delete_calendar(cid)
    client.create_access_rule(cid, g.AccessControlRule(g.AclScope(g.AclScopeType.DOMAIN, "example.test"),
                                                       g.AccessRole.OWNER))
    guest.delete_calendar(cid)  # an owner by the domain's rule
    assert cid not in [x.id for x in client.list_calendars()]
    del guest, rule


@pytest.mark.parametrize("scope,message", [
    (None, "a rule needs a scope"),
    (("USER", None), "a user scope needs a value"),
    (("USER", "ann@example.test"), "already exists"),
])
def test_access_rules_that_the_service_refuses(g, client, scope, message):
    if scope:
        scope = g.AclScope(getattr(g.AclScopeType, scope[0]), scope[1])
    rule = g.AccessControlRule(scope, g.AccessRole.READER)
    cid = client.create_calendar(g.Calendar("Rules"))
    if message == "already exists":
        client.create_access_rule(cid, rule)
    with fault(message):
        client.create_access_rule(cid, rule)


def test_a_rule_hands_out_a_new_scope_wrapper_each_read(g, no_handle_leak):
    rule = g.AccessControlRule("r1", None, g.AccessRole.OWNER)
    assert rule.scope is None
    rule.scope = g.AclScope(g.AclScopeType.GROUP, "team@example.test")
    first, second = rule.scope, rule.scope
    assert first is not second and first.value == second.value == "team@example.test"
    for name in ("scope", "role"):
        with pytest.raises(TypeError):
            delattr(rule, name)
    with pytest.raises(AttributeError):
        rule.kind = "x"


RULE_CONSTRUCTORS = [  # arguments (S a scope, R a role), keywords -> overload
    ((), {}, 0), (("S", "R"), {}, 1), ((), {"role": "R", "scope": "S"}, 1), ((None, "R"), {}, 1),
    (("id", "S", "R"), {}, 2), (("id", "tag", "S", "R"), {}, 3), (("id", None, None, "R"), {}, 3),
]


@pytest.mark.parametrize("args,kwargs,number", RULE_CONSTRUCTORS)
def test_rule_constructors_route_by_arguments(g, log, args, kwargs, number):
    values = {"S": g.AclScope(g.AclScopeType.USER, "x@example.test"), "R": g.AccessRole.READER}
    args = [values.get(a, a) for a in args]
    kwargs = {k: values[v] for k, v in kwargs.items()}
    log.read()
    g.AccessControlRule(*args, **kwargs)
    assert log.delegates("AccessControlRule") == [f"ctor_{number:03d}_AccessControlRule"]
    del values, args, kwargs


# ---- settings and free/busy ----------------------------------------------------------------------------

def test_settings_are_read_by_name(client):
    assert client.get_setting("timezone") == "UTC"
    with fault("setting 'no-such-setting' not found"):
        client.get_setting("no-such-setting")


def test_freebusy_answers_for_the_asked_window(email, g, client, user):
    client.create_appointment(user, appointment(email, "Busy", datetime(2026, 8, 3, 9)))
    query = g.FreebusyQuery(datetime(2026, 8, 3), datetime(2026, 8, 4), "UTC", None, 5, [user, "unknown"])
    answer = client.get_freebusy_info(query)
    assert type(answer) is g.FreebusyResponse
    assert (answer.time_min, answer.time_max) == (datetime(2026, 8, 3), datetime(2026, 8, 4))


@pytest.mark.parametrize("fields,message", [
    ({"time_max": datetime(2026, 8, 2)}, "the end of the window does not lie after its start"),
    ({"calendar_expansion_max": 51}, "calendar_expansion_max lies outside 0..50"),
    ({"group_expansion_max": -1}, "group_expansion_max lies outside 0..100"),
    ({"calendar_expansion_max": 1}, "the query asks about 2 calendars, more than the 1 allowed"),
])
def test_freebusy_queries_that_the_service_refuses(g, client, user, fields, message):
    query = g.FreebusyQuery(datetime(2026, 8, 3), datetime(2026, 8, 4), [user, "other"])
    for name, value in fields.items():
        setattr(query, name, value)
    with fault(message):
        client.get_freebusy_info(query)


QUERY_CONSTRUCTORS = [  # arguments (A, B two times), keywords -> overload
    ((), {}, 0), (("A", "B", ["x"]), {}, 1), (("A", "B", ("x",)), {}, 1), (("A", "B", iter(["x"])), {}, 1),
    (("A", "B", "UTC", ["x"]), {}, 2), (("A", "B", None, None, None, ["x"]), {}, 3),
    ((), {"items": ["x"], "calendar_expansion_max": None, "group_expansion_max": 2, "time_zone": "UTC",
          "time_max": "B", "time_min": "A"}, 3),
    ((date(2026, 1, 1), "B", ["x"]), {}, 1),  # a date is a time
]


@pytest.mark.parametrize("args,kwargs,number", QUERY_CONSTRUCTORS)
def test_freebusy_query_constructors_route_by_arguments(g, log, args, kwargs, number):
    times = {"A": datetime(2026, 1, 1), "B": datetime(2026, 1, 2)}
    args = [times.get(a, a) if isinstance(a, str) else a for a in args]
    kwargs = {k: times.get(v, v) if isinstance(v, str) else v for k, v in kwargs.items()}
    log.read()
    q = g.FreebusyQuery(*args, **kwargs)
    assert log.delegates("FreebusyQuery") == [f"ctor_{number:03d}_FreebusyQuery"]
    if number:
        assert list(q.items) == ["x"]
    if kwargs:
        assert (q.group_expansion_max, q.calendar_expansion_max, q.time_zone) == (2, None, "UTC")
    del q


def test_nullable_limits_read_back_none_or_int(g, no_handle_leak):
    q = g.FreebusyQuery()
    assert q.group_expansion_max is None and q.calendar_expansion_max is None
    q.group_expansion_max = 5
    assert q.group_expansion_max == 5
    q.group_expansion_max = None
    assert q.group_expansion_max is None
    q.calendar_expansion_max = -2147483648
    assert q.calendar_expansion_max == -2147483648
    with pytest.raises(TypeError, match="can't build 'Int32' from 'float'"):
        q.group_expansion_max = 5.0
    with pytest.raises(OverflowError):
        q.calendar_expansion_max = 2 ** 31
    with pytest.raises(TypeError, match="can't build DateTime from 'NoneType'"):
        q.time_min = None
    q.time_min = date(2026, 2, 1)
    assert q.time_min == datetime(2026, 2, 1)
    with pytest.raises(AttributeError):
        q.items = []


def test_calendar_info_tells_lists_apart_by_keyword_or_element_type(g, log):
    ranges = [g.Range(datetime(2026, 1, 1, 9), datetime(2026, 1, 1, 10))]
    # Any Python list is taken as the errors: .NET reads its items as errors, and a range is none.
    with pytest.raises(TypeError, match="can't build ErrorDetails value from 'orvane.email.clients.google.Range'"):
        g.FreebusyCalendarInfo("c", ranges)
    by_keyword = g.FreebusyCalendarInfo("c", busy=ranges)
    dotnet_list = g.FreebusyCalendarInfo("c", by_keyword.busy)  # a .NET list of ranges is no list of errors
    assert log.delegates("FreebusyCalendarInfo") == ["ctor_001_FreebusyCalendarInfo", "ctor_002_FreebusyCalendarInfo",
                                                     "get_Busy", "ctor_002_FreebusyCalendarInfo"]
    assert len(by_keyword.busy) == len(dotnet_list.busy) == 1
    assert by_keyword.busy[0].end == datetime(2026, 1, 1, 10)
    assert by_keyword.busy is not by_keyword.busy
    g.FreebusyGroupInfo("grp", calendars=["a", "b"])
    assert log.delegates("FreebusyGroupInfo") == ["ctor_002_FreebusyGroupInfo"]
    del ranges, by_keyword, dotnet_list


def test_freebusy_lists_take_their_own_elements(g, no_handle_leak):
    info = g.FreebusyCalendarInfo()
    info.errors.append(g.ErrorDetails("global", "notFound"))
    info.busy.append(g.Range(datetime(2026, 1, 1), datetime(2026, 1, 2)))
    assert [(e.domain, e.reason) for e in info.errors] == [("global", "notFound")]
    assert type(info.errors).__name__ == "_ListWrapper_734068E4" and type(info.busy).__name__ == "_ListWrapper_9EDC79B3"
    with pytest.raises(TypeError, match="can't build Range value from 'orvane.email.clients.google.ErrorDetails'"):
        info.busy.append(g.ErrorDetails())
    with pytest.raises(TypeError, match="can't build ErrorDetails value from 'int'"):
        info.errors.append(1)
    group = g.FreebusyGroupInfo("grp", [g.ErrorDetails("d", "r")], ["c1"])
    group.calendars.append("c2")
    assert list(group.calendars) == ["c1", "c2"] and len(group.errors) == 1


# ---- plain data objects -------------------------------------------------------------------------------

# (class, property, value that is kept)
DATA = [
    ("Gadget", "type", "text/html"), ("Gadget", "title", None), ("Gadget", "width", 2147483647),
    ("Gadget", "height", -1), ("Gadget", "display", "chip"), ("Gadget", "icon_link", "https://x.test/i.png"),
    ("Colors", "background", "#abcdef"), ("Colors", "foreground", None), ("Reminders", "use_default", True),
    ("ExtendedCalendar", "hidden", True), ("ExtendedCalendar", "summary_override", "Mine"),
    ("ExtendedCalendar", "primary", False), ("ErrorDetails", "reason", "backendError"),
    ("Range", "start", datetime(2026, 9, 1, 12)), ("FreebusyResponse", "time_max", datetime(2026, 9, 2)),
    ("ColorsInfo", "updated", datetime(2026, 9, 3, 4, 5)), ("BaseDataObject", "id", None),
]


@pytest.mark.parametrize("cls,name,value", DATA)
def test_data_properties_keep_what_is_set(g, no_handle_leak, cls, name, value):
    obj = g.Calendar() if cls == "BaseDataObject" else getattr(g, cls)()
    setattr(obj, name, value)
    assert getattr(obj, name) == value


# (class, property, value) -> error, message
DATA_REFUSALS = [
    ("ExtendedCalendar", "hidden", 1, TypeError, "can't build bool from 'int'"),
    ("ExtendedCalendar", "selected", None, TypeError, "can't build bool from 'NoneType'"),
    ("Gadget", "width", "1", TypeError, "can't build 'Int32' from 'str'"),
    ("Gadget", "width", 2 ** 31, OverflowError, "value too big to convert to 'Int32'"),
    ("Gadget", "height", True, TypeError, "can't build 'Int32' from 'bool'"),
    ("ColorsInfo", "updated", "2026-01-01", TypeError, "can't build DateTime from 'str'"),
    ("Colors", "background", 1, TypeError, "can't build String from 'int'"),
]


@pytest.mark.parametrize("cls,name,value,error,message", DATA_REFUSALS)
def test_data_properties_refuse_wrong_values(g, no_handle_leak, cls, name, value, error, message):
    obj = getattr(g, cls)()
    before = getattr(obj, name)
    with pytest.raises(error) as info:
        setattr(obj, name, value)
    assert str(info.value) == message and getattr(obj, name) == before


def test_read_only_properties_and_new_wrappers(g, no_handle_leak):
    cal = g.ExtendedCalendar("x")
    for name in ("conference_properties", "access_role", "kind"):
        with pytest.raises(AttributeError):
            setattr(cal, name, None)
    assert cal.conference_properties is not cal.conference_properties
    assert g.ColorsInfo().updated is not None
    assert isinstance(cal, g.Calendar) and isinstance(cal, g.BaseDataObject)


def test_an_extended_calendar_is_taken_for_a_calendar(g, client):
    entry = g.ExtendedCalendar("As a calendar")
    cid = client.create_calendar(entry)
    assert client.fetch_calendar(cid).summary == "As a calendar"


# ---- contacts, photos and groups ------------------------------------------------------------------------

def contact(email, given, surname):
    c = email.personalinfo.Contact()
    c.given_name, c.surname = given, surname
    return c


def test_contacts_round_trip(email, g, client, user):
    uri = client.create_contact(contact(email, "Dan", "Roe"))
    assert uri.startswith(f"contacts/{user}/")
    got = client.get_contact(uri)
    assert (got.given_name, got.surname, got.id.google_id) == ("Dan", "Roe", uri)
    assert client.get_contact(got).given_name == "Dan"
    got.given_name = "Daniel"
    assert client.update_contact(got).given_name == "Daniel"
    client.create_contact(contact(email, "Eve", "Poe"))
    everyone = client.get_all_contacts()
    assert type(everyone).__name__ == "_ArrayWrapper_FA34FE0D"
    assert sorted(x.given_name for x in everyone) == ["Daniel", "Eve"]
    client.delete_contact(uri)
    assert [x.given_name for x in client.get_all_contacts()] == ["Eve"]
    with fault(f"contact '{uri}' not found"):
        client.get_contact(uri)


def test_a_contact_made_for_another_user_is_that_users(email, g, client, user, no_handle_leak):
    other_user = "other-" + user
    uri = client.create_contact(contact(email, "Fay", "Loe"), other_user)
    assert uri.startswith(f"contacts/{other_user}/")
    assert len(client.get_all_contacts()) == 0
    other = g.GmailClient.get_instance("t", other_user)
    assert [x.given_name for x in other.get_all_contacts()] == ["Fay"]
    assert client.get_contact(uri).given_name == "Fay"  # the URI names the account
    del other


def test_get_contact_routes_by_argument(email, g, client, log):
    uri = client.create_contact(contact(email, "Gus", "Moe"))
    found = client.get_contact(uri)
    client.get_contact(found)
    client.create_contact(found, None)
    assert log.delegates("IGmailClient") == ["call_000_CreateContact", "call_000_GetContact", "call_001_GetContact",
                                             "call_001_CreateContact"]


JPEG = b"\xff\xd8\xff\xe0" + b"\x00" * 12
GIF = b"GIF89a" + b"\x00" * 10


def test_contact_photos_round_trip(email, g, client):
    uri = client.create_contact(contact(email, "Hal", "Noe"))
    person = client.get_contact(uri)
    photo = client.create_contact_photo(person, JPEG)
    assert photo.id.google_id == uri + "/photo"
    assert bytes(photo.data) == JPEG and photo.photo_image_format == email.mapi.MapiContactPhotoImageFormat.JPEG
    assert bytes(client.get_photo(photo).data) == bytes(client.get_photo(uri + "/photo").data) == JPEG
    assert bytes(client.get_contact(uri).photo.data) == JPEG
    again = client.create_contact_photo(person, GIF)  # a second photo replaces the first
    assert client.get_photo(photo).photo_image_format == email.mapi.MapiContactPhotoImageFormat.GIF
    client.update_contact_photo(again)
    with fault("no photo is given"):
        client.update_contact_photo(None)
    client.delete_contact_photo(photo)
    with fault("has no photo"):
        client.get_photo(photo)
    assert client.get_contact(uri).photo is None


@pytest.mark.parametrize("data", [JPEG, bytearray(JPEG), memoryview(JPEG)], ids=["bytes", "bytearray", "memoryview"])
def test_photo_data_takes_contiguous_buffers(email, g, client, data):
    person = client.get_contact(client.create_contact(contact(email, "Ida", "Boe")))
    assert bytes(client.create_contact_photo(person, data).data) == JPEG


@pytest.mark.parametrize("data,error,message", [
    (None, RuntimeError, "no image data is given"),
    (b"plain text", RuntimeError, "the image is no JPEG, GIF, BMP or TIFF picture"),
    ("text", TypeError, "can't build byte\\[\\] from 'str'"),
    (memoryview(JPEG * 2)[::2], BufferError, ""),
])
def test_photo_data_refusals(email, g, client, log, data, error, message):
    person = client.get_contact(client.create_contact(contact(email, "Joe", "Coe")))
    log.read()
    with pytest.raises(error, match=message):
        client.create_contact_photo(person, data)
    assert log.delegates("IGmailClient") == (["call_000_CreateContactPhoto"] if error is RuntimeError else [])


def test_get_photo_routes_none_to_the_photo_form(g, client, log):
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        client.get_photo(None)
    with fault("no contact URI is given"):
        client.get_photo(photo_uri=None)
    assert log.delegates("IGmailClient") == ["call_000_GetPhoto", "call_001_GetPhoto"]


def test_contact_groups_hold_the_accounts_contacts(email, g, client):
    client.create_contact(contact(email, "Kim", "Doe"))
    groups = client.get_all_groups()
    assert type(groups) is g.ContactGroupCollection and len(groups) == groups.length == 4
    first = groups[0]
    assert type(first) is g.GoogleContactGroup and first.title == "My Contacts"
    assert isinstance(first.updated, datetime) and first.content
    assert [x.given_name for x in client.get_contacts_from_group(first.id)] == ["Kim"]
    assert len(client.get_contacts_from_group(groups[1].id)) == 0
    with fault("group 'nope' not found"):
        client.get_contacts_from_group("nope")
    with pytest.raises(AttributeError):
        first.title = "x"


def test_a_group_collection_behaves_as_a_list(g, client, no_handle_leak):
    groups = client.get_all_groups()
    titles = [x.title for x in groups]
    mine = g.ContactGroupCollection()
    mine.extend(groups)
    mine.append(None)
    assert len(mine) == 5 and mine[4] is None and mine[-2].title == titles[-1]
    del mine[4]
    assert [x.title for x in mine[1:3]] == titles[1:3]
    with pytest.raises(IndexError, match="list index out of range"):
        mine[len(mine)]
    copy = mine.copy()
    assert type(copy) is list and type(mine + []) is list
    copy.clear()
    assert len(mine) == 4
    mine.reverse()
    assert [x.title for x in mine] == titles[::-1]
    mine.sort(key=None, reverse=True)
    with pytest.raises(ValueError, match="custom sorting key is not supported"):
        mine.sort(key=lambda x: x.title)
    popped = mine.pop()
    assert popped not in mine and len(mine) == 3
    with pytest.raises(ValueError, match=r"list.remove\(x\): x not in list"):
        mine.remove(popped)
    for bad in (lambda: mine.append(1), lambda: 1 in mine, lambda: mine.insert(0, "x")):
        with pytest.raises(TypeError, match="can't build GoogleContactGroup value from"):
            bad()
    assert type(iter(mine)).__name__ == "_IterWrapper_BF06BB5A"
    interop = sys.modules["orvane.email"]._lumvic._interop
    assert not issubclass(g.ContactGroupCollection, (interop._IListWrapper, interop._IColWrapper,
                                                     interop._IterableWrapper))
    del groups, mine, popped, copy


# ---- a start-up that fails ------------------------------------------------------------------------------


def test_an_enumeration_that_cannot_be_built_fails_the_start_up_with_its_name():
    from conftest import refused_enum_import
    chain, caused = refused_enum_import("AccessRole")
    assert chain == [
        ("ImportError", "One or more errors occurred while loading the module 'orvane.email' (-1006)"),
        ("ImportError", "Type initialization internal error (-1013) <orvane.email.clients.google.AccessRole>"),
        ("ValueError", "no AccessRole here")]
    assert caused

# ---- a factory whose result cannot be wrapped -------------------------------------------------------

UNBOUND_LENDER = r"""
import gc, json, sys
sys.path.insert(0, {tests!r})
from conftest import Dotnet, Hooks
import orvane.email
g = orvane.email.clients.google
d = Dotnet()
h = Hooks(d)
h.read()
h.enable(1)
before = d.live_handles()
chain = []
try:
    g.GmailClient.get_instance("token", "ann@example.test")
except TypeError as e:
    while e is not None:
        chain.append(str(e))
        e = e.__cause__
gc.collect()
print("@@" + json.dumps({{"ok": True, "chain": chain, "calls": h.members(), "leaked": d.live_handles() - before,
                          "timeout": g.GmailClient.default_timeout}}))
"""


def test_a_factory_whose_result_cannot_be_wrapped_asks_dotnet_for_nothing():
    method = "call_000_RefreshToken"
    report, out = import_report({"ORVANE_STANDIN_FAIL_BIND": f"{OWNER_INTEROP}::{method}"},
                                code=UNBOUND_LENDER.format(tests=str(ROOT / "tests")))
    assert report["chain"] == ["one or more refereced type is not initialized", binding_message(OWNER_INTEROP, method)]
    assert report["calls"] == [] and report["leaked"] == 0
    assert report["timeout"] > 0  # GmailClient's own members still work
