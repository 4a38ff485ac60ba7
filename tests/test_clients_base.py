"""What the client base types do in .NET: token providers answer from their own settings (there is no
network), the pipelining status converts through its .NET conversions, and connections are made and
become the client's current one."""
import datetime

import pytest


@pytest.fixture(scope="module")
def c(email):
    return email.clients


SECRET = "refresh-\u00e9-0042"  # must never show in what the objects say about themselves


# (the factory, its arguments, the endpoint the provider keeps)
FACTORIES = [
    ("TokenProvider", ("https://token.example.test/oauth2", "client-1", "shh", SECRET), "https://token.example.test/oauth2"),
    ("Google", ("client-1", "shh", SECRET), "https://oauth2.googleapis.com/token"),
    ("Outlook", ("client-1", "shh", SECRET), "https://login.microsoftonline.com/common/oauth2/v2.0/token"),
]


def _factory(c, name):
    return c.TokenProvider if name == "TokenProvider" else getattr(c.TokenProvider, name)


@pytest.mark.parametrize("factory,args,url", FACTORIES)
def test_a_provider_keeps_its_settings_and_issues_tokens_from_them(c, no_handle_leak, factory, args, url):
    with _factory(c, factory).get_instance(*args) as p:
        assert isinstance(p, c.TokenProvider)
        assert (p.request_url, p.client_id, p.client_secret, p.refresh_token) == (url, "client-1", "shh", SECRET)
        first = p.get_access_token()
        assert first.token_type is c.TokenType.ACCESS_TOKEN and not first.expired
        now = datetime.datetime.now(datetime.timezone.utc)
        assert datetime.timedelta(minutes=50) < first.expiration_date - now <= datetime.timedelta(hours=1)
        assert SECRET not in first.token and "shh" not in first.token
        assert SECRET not in repr(first) and SECRET not in str(p)
        # Kept until a new one is asked for; a new one differs.
        assert p.get_access_token(False).token == first.token
        fresh = p.get_access_token(ignore_existing_token=True)
        assert fresh.token != first.token
        assert p.get_access_token().token == fresh.token
        del first, fresh


def test_tokens_follow_the_settings(c, no_handle_leak):
    def token(url, cid, secret, refresh):
        with c.TokenProvider.get_instance(url, cid, secret, refresh) as p:
            return p.get_access_token().token
    base = ("https://t.example.test", "id", "s", "r")
    assert token(*base) == token(*base)  # settings alone decide: no clock, no network
    for i in range(4):
        changed = list(base)
        changed[i] += "x"
        assert token(*changed) != token(*base)


def test_a_provider_without_a_refresh_token_refuses(c, no_handle_leak):
    with c.TokenProvider.Google.get_instance("id", "s", None) as p:
        with pytest.raises(RuntimeError, match="The refresh token is not set"):
            p.get_access_token()
    with pytest.raises(RuntimeError, match="requestUrl"):
        c.TokenProvider.get_instance(None, "id", "s", "r")


def test_a_provider_reaches_a_client_and_a_credential(c, no_handle_leak):
    with c.TokenProvider.Outlook.get_instance("id", "s", "r") as p:
        with c.smtp.SmtpClient("127.0.0.1", "user", p) as client:
            assert client.token_provider == p
            assert isinstance(client.token_provider, c.TokenProvider)
        credential = c.OAuthNetworkCredential("user", p)
        assert credential.token_provider == p and credential.access_token is None
        assert c.OAuthNetworkCredential("tok").access_token == "tok"
        assert c.OAuthNetworkCredential(user_name="u", access_token="tok").token_provider is None
        del credential


@pytest.mark.parametrize("args,expired", [
    (("t",), False),
    (("t", datetime.datetime(2000, 1, 1)), True),
    (("t", "REFRESH_TOKEN", datetime.datetime(2999, 1, 1)), False),
])
def test_a_token_keeps_what_it_was_made_with(c, no_handle_leak, args, expired):
    args = tuple(getattr(c.TokenType, a) if a == "REFRESH_TOKEN" else a for a in args)
    t = c.OAuthToken(*args)
    assert t.token == "t" and t.expired is expired
    assert t.token_type is (c.TokenType.REFRESH_TOKEN if len(args) == 3 else c.TokenType.ACCESS_TOKEN)
    if len(args) > 1:
        assert t.expiration_date == args[-1]


# ---- pipelining


def test_pipelining_status_converts_to_its_mode(c, no_handle_leak):
    mode = c.PipeliningMode
    with c.pop3.Pop3Client() as client:
        status = client.use_pipelining
        assert isinstance(status, c.PipeliningStatus)
        assert status.client_mode is mode.AUTO and status.supported_by_server is False
        assert status.pipelining_enabled is False  # AUTO waits for the server
        status.client_mode = mode.ENABLED
        assert status.pipelining_enabled is True
        code, value = status._cast_from(mode._type_of())
        assert code != 0 and str(value) == "Enabled"
        # A type it has no conversion to gives no value; a non-type is refused.
        assert tuple(status._cast_from(c.OAuthToken._type_of())) == (0, None)
        with pytest.raises(TypeError, match=r"_cast_from\(\) expects a .Net Type argument, got a str object"):
            status._cast_from("PipeliningMode")
        client.use_pipelining = None
        assert client.use_pipelining is None
        del status, value


# ---- connections


def test_connections_are_made_and_the_default_is_current(c, no_handle_leak):
    with c.pop3.Pop3Client("127.0.0.1") as client:
        assert client.current_connection is None
        assert client.connection_state is c.ConnectionState.OPEN  # nothing has broken
        first = client.create_connection()
        assert isinstance(first, c.IConnection) and first.is_disposed is False
        assert client.current_connection == first  # the first one becomes current
        assert client.connection_state is c.ConnectionState.OPEN
        second = client.create_connection(create_as_default_connection=True)
        assert second.connection_id != first.connection_id
        assert client.current_connection == second
        third = client.create_connection(False)
        assert client.current_connection == second and third != second
        with pytest.raises(TypeError) as raised:
            client.create_connection(1)
        assert len(raised.value.args[0]) == 2
        raised = None
    # The client's end ends its connections.
    assert first.is_disposed and second.is_disposed and third.is_disposed
    del first, second, third


def test_a_single_connection_client_refuses_a_second(c, no_handle_leak):
    with c.pop3.Pop3Client("127.0.0.1") as client:
        client.use_multi_connection = c.MultiConnectionMode.DISABLE
        first = client.create_connection()
        with pytest.raises(RuntimeError, match="Multiple connections are disabled"):
            client.create_connection()
        second = client.create_connection(True)  # a new default replaces, it does not add
        assert client.current_connection == second and first.is_disposed
        del first, second
