"""Which delegate a call of the protocol clients reaches, read from the stand-in's call log; the
delegates are made to throw, so nothing goes to a wire."""
import pytest


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


@pytest.fixture(scope="module")
def e(email):
    return email


S = "127.0.0.1"

SMTP_CONSTRUCTORS = [  # arguments -> constructor number
    ((), {}, 0), ((S,), {}, 1), ((S, "AUTO"), {}, 2), ((S, 7), {}, 3), ((S, 25, "AUTO"), {}, 4),
    ((S, "u", "p"), {}, 5), ((S, "u", "p", "AUTO"), {}, 6), ((S, 25, "u", "p"), {}, 7),
    ((S, 25, "u", "p", "AUTO"), {}, 8), ((S, "u", "t", True), {}, 9), ((S, "u", "t", True, "AUTO"), {}, 10),
    ((S, 25, "u", "t", True), {}, 11), ((S, 25, "u", "t", True, "AUTO"), {}, 12),
    ((S, "u", "TP"), {}, 13), ((S, "u", "TP", "AUTO"), {}, 14), ((S, 25, "u", "TP"), {}, 15),
    ((S, 25, "u", "TP", "AUTO"), {}, 16),
    ((S, "u", None), {}, 5),  # None is a null password, never the token-provider form
    ((), {"host": S, "username": "u", "token_provider": "TP"}, 13),
    ((), {"host": S, "port": 25}, 3),
]


def _values(e, args, kwargs, provider):
    def v(x):
        return {"AUTO": e.clients.SecurityOptions.AUTO, "TP": provider}.get(x, x) if isinstance(x, str) else x
    return [v(a) for a in args], {k: v(x) for k, x in kwargs.items()}


@pytest.mark.parametrize("args,kwargs,number", SMTP_CONSTRUCTORS)
def test_smtp_client_constructors_route_by_order_and_converters(e, log, args, kwargs, number):
    provider = e.clients.TokenProvider.Google.get_instance("id", "secret", "refresh")
    args, kwargs = _values(e, args, kwargs, provider)
    log.delegates("SmtpClient")
    e.clients.smtp.SmtpClient(*args, **kwargs)
    assert log.delegates("SmtpClient") == [f"ctor_{number:03d}_SmtpClient"]
    del provider, args, kwargs


@pytest.mark.parametrize("args", [(S, True), (S, "u", "t", 1)])
def test_smtp_client_constructors_refuse_what_no_form_takes(e, log, args):
    with pytest.raises(TypeError) as info:
        e.clients.smtp.SmtpClient(*args)
    assert len(info.value.args[0]) == 17


def _sends(e):
    m = e.MailMessage("a@example.test", "b@example.test", "s", "b")
    col = e.MailMessageCollection()
    return m, col


SEND_FORMS = [  # what send is given -> overload number
    ("four strings", 0), ("message", 1), ("None", 1), ("list", 2), ("tuple", 2), ("collection", 3),
    ("generator", 4), ("keyword messages list", 2), ("keyword message", 1),
]


@pytest.mark.parametrize("form,number", SEND_FORMS)
def test_send_routes_by_order_and_converters(e, log, form, number):
    m, col = _sends(e)
    client = e.clients.smtp.SmtpClient(S, 25)
    call = {
        "four strings": lambda: client.send("a@example.test", "b@example.test", "s", "b"),
        "message": lambda: client.send(m), "None": lambda: client.send(None),
        "list": lambda: client.send([m]), "tuple": lambda: client.send((m,)),
        "collection": lambda: client.send(col), "generator": lambda: client.send(x for x in [m]),
        "keyword messages list": lambda: client.send(messages=[m]),
        "keyword message": lambda: client.send(message=m),
    }[form]
    log.throw([f"SmtpClient::call_{i:03d}_Send" for i in range(10)])
    log.delegates("SmtpClient")
    with pytest.raises(RuntimeError, match="Proxy error"):
        call()
    assert log.delegates("SmtpClient") == [f"call_{number:03d}_Send"]


@pytest.mark.parametrize("lone", ["b@example.test", b"bytes", 5])
def test_a_lone_str_or_number_is_no_list_of_messages(e, log, lone):
    client = e.clients.smtp.SmtpClient(S, 25)
    log.throw([f"SmtpClient::call_{i:03d}_Send" for i in range(10)])
    log.delegates("SmtpClient")
    with pytest.raises(TypeError) as info:
        client.send(lone)
    assert len(info.value.args[0]) == 10
    assert log.delegates("SmtpClient") == []


LIST_FORMS = [  # list_messages arguments -> row
    ((["uid-1"],), {}, 0), (([1, 2],), {}, 0), ((), {"sequence_number_lst": [1, 2]}, 1), ((None,), {}, 0),
    ((), {}, 9), ((True,), {}, 10), (("MAIN",), {}, 12), (("ALL",), {}, 12), ((), {"fields": "ID_ONLY"}, 12),
    (("MAIN|ID_ONLY",), {}, 12),
]


@pytest.mark.parametrize("args,kwargs,row", LIST_FORMS)
def test_list_messages_routes_a_flag_member_to_its_scalar_row(e, log, args, kwargs, row):
    F = e.clients.pop3.Pop3ListFields
    flags = {"MAIN": F.MAIN, "ALL": F.ALL, "ID_ONLY": F.ID_ONLY, "MAIN|ID_ONLY": F.MAIN | F.ID_ONLY}
    args = [flags.get(a, a) if isinstance(a, str) and a in flags else a for a in args]
    kwargs = {k: flags[v] if isinstance(v, str) else v for k, v in kwargs.items()}
    client = e.clients.pop3.Pop3Client(S, 110)
    log.throw([f"Pop3Client::call_{i:03d}_ListMessages" for i in range(14)])
    log.delegates("Pop3Client")
    with pytest.raises(RuntimeError, match="Proxy error"):
        client.list_messages(*args, **kwargs)
    assert log.delegates("Pop3Client") == [f"call_{row:03d}_ListMessages"]


@pytest.mark.parametrize("lone", ["uid-1", b"uid", 3])
def test_a_lone_str_or_number_is_no_list_of_ids(e, log, lone):
    client = e.clients.pop3.Pop3Client(S, 110)
    log.throw([f"Pop3Client::call_{i:03d}_{m}" for m in ("ListMessages", "FetchMessages") for i in range(14)])
    log.delegates("Pop3Client")
    for method in (client.list_messages, client.fetch_messages):
        with pytest.raises((TypeError, NotImplementedError)):
            method(lone)
    assert log.delegates("Pop3Client") == []


# (method, .NET name, overload count, arguments, keywords, row). CONN is a connection of the client,
# INFOS the collection list_messages gives, IO a Python stream, MAIN a Pop3ListFields member.
POP3_FORMS = [
    ("fetch_message", "FetchMessage", 4, ("CONN", "uid-1"), {}, 0),
    ("fetch_message", "FetchMessage", 4, ("CONN", 1), {}, 1),
    ("fetch_message", "FetchMessage", 4, ("uid-1",), {}, 2),
    ("fetch_message", "FetchMessage", 4, (1,), {}, 3),
    ("fetch_messages", "FetchMessages", 4, ([1, 2],), {}, 0),
    ("fetch_messages", "FetchMessages", 4, (["uid-1"],), {}, 0),  # a Python list positionally is numbers
    ("fetch_messages", "FetchMessages", 4, (), {"uids": ["uid-1"]}, 1),
    ("fetch_messages", "FetchMessages", 4, ("CONN", [1]), {}, 2),
    ("fetch_messages", "FetchMessages", 4, ("CONN",), {"uids": ["uid-1"]}, 3),
    ("delete_message", "DeleteMessage", 4, ("CONN", 1), {}, 0),
    ("delete_message", "DeleteMessage", 4, ("CONN", "uid-1"), {}, 1),
    ("delete_message", "DeleteMessage", 4, (1,), {}, 2),
    ("delete_message", "DeleteMessage", 4, ("uid-1",), {}, 3),
    ("get_message_info", "GetMessageInfo", 8, ("CONN", "uid-1", "MAIN"), {}, 0),
    ("get_message_info", "GetMessageInfo", 8, ("CONN", "uid-1"), {}, 1),
    ("get_message_info", "GetMessageInfo", 8, ("uid-1",), {}, 2),
    ("get_message_info", "GetMessageInfo", 8, ("uid-1", "MAIN"), {}, 3),
    ("get_message_info", "GetMessageInfo", 8, ("CONN", 1, "MAIN"), {}, 4),
    ("get_message_info", "GetMessageInfo", 8, ("CONN", 1), {}, 5),
    ("get_message_info", "GetMessageInfo", 8, (1,), {}, 6),
    ("get_message_info", "GetMessageInfo", 8, (1, "MAIN"), {}, 7),
    ("save_message", "SaveMessage", 8, ("CONN", "uid-1", "IO"), {}, 0),
    ("save_message", "SaveMessage", 8, ("CONN", "uid-1", "out.eml"), {}, 1),
    ("save_message", "SaveMessage", 8, ("CONN", 1, "IO"), {}, 2),
    ("save_message", "SaveMessage", 8, ("CONN", 1, "out.eml"), {}, 3),
    ("save_message", "SaveMessage", 8, ("uid-1", "IO"), {}, 4),
    ("save_message", "SaveMessage", 8, ("uid-1", "out.eml"), {}, 5),
    ("save_message", "SaveMessage", 8, (1, "IO"), {}, 6),
    ("save_message", "SaveMessage", 8, (1, "out.eml"), {}, 7),
    ("load_message_info_list", "LoadMessageInfoList", 4, ([1, 2],), {}, 0),
    ("load_message_info_list", "LoadMessageInfoList", 4, ("CONN", [1]), {}, 1),
    ("load_message_info_list", "LoadMessageInfoList", 4, ("INFOS",), {}, 2),
    ("load_message_info_list", "LoadMessageInfoList", 4, (), {"message_info_list": []}, 2),
    ("load_message_info_list", "LoadMessageInfoList", 4, ("CONN", "INFOS"), {}, 3),
    ("commit_deletes", "CommitDeletes", 3, (5,), {}, 0),
    ("commit_deletes", "CommitDeletes", 3, ("CONN",), {}, 1),
    ("commit_deletes", "CommitDeletes", 3, (), {}, 2),
    ("get_message_count", "GetMessageCount", 4, ("CONN",), {}, 0),
    ("get_message_count", "GetMessageCount", 4, ("CONN", True), {}, 1),
    ("get_message_count", "GetMessageCount", 4, (), {}, 2),
    ("get_message_count", "GetMessageCount", 4, (True,), {}, 3),
    ("get_message_headers", "GetMessageHeaders", 4, ("CONN", 1), {}, 0),
    ("get_message_headers", "GetMessageHeaders", 4, (1,), {}, 1),
    ("get_message_headers", "GetMessageHeaders", 4, ("CONN", "uid-1"), {}, 2),
    ("get_message_headers", "GetMessageHeaders", 4, ("uid-1",), {}, 3),
]


@pytest.mark.parametrize("method,net,count,args,kwargs,row", POP3_FORMS)
def test_pop3_groups_route_by_order_and_converters(e, log, method, net, count, args, kwargs, row):
    import io
    client = e.clients.pop3.Pop3Client(S, 110)
    connection = client.create_connection()
    values = {"CONN": connection, "INFOS": e.clients.pop3.Pop3MessageInfoCollection(),
              "IO": io.BytesIO(), "MAIN": e.clients.pop3.Pop3ListFields.MAIN}
    args = [values.get(a, a) if isinstance(a, str) else a for a in args]
    log.throw([f"Pop3Client::call_{i:03d}_{net}" for i in range(count)])
    log.delegates("Pop3Client")
    with pytest.raises(RuntimeError, match="Proxy error"):
        getattr(client, method)(*args, **kwargs)
    assert log.delegates("Pop3Client") == [f"call_{row:03d}_{net}"]
    del connection, values, args
