"""What sending makes of a message's fields, checked on what the server received: a Date and a
Message-ID as mail clients add them, kept on the message; internationalised addresses with SMTPUTF8
where the server offers it, with A-label domains otherwise. aiosmtpd with and without SMTPUTF8."""
import email
import email.policy
import io
import os
from datetime import datetime, timedelta, timezone

import pytest

import mail_servers
from mail_servers import PASSWORD, USER

pytestmark = pytest.mark.skipif(not os.path.exists(mail_servers.SYSTEM_PYTHON),
                                reason="the mail servers are installed by tools/ensure-deps.sh")


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.fixture(scope="module")
def servers():
    started = {}
    yield lambda utf8: started.get(utf8) or started.setdefault(utf8, mail_servers.SmtpServer(standard_implicit_port=False, utf8=utf8))
    for server in started.values():
        server.stop()


def client(e, server):
    c = e.clients.smtp.SmtpClient("127.0.0.1", server.port, USER, PASSWORD, e.clients.SecurityOptions.NONE)
    c.timeout = 10000
    return c


def parsed(data):
    return email.message_from_string(data.decode("utf-8"), policy=email.policy.default)


@pytest.mark.parametrize("how", ["send", "send list", "send_to_queue", "send text"])
def test_a_sent_message_gets_a_date_and_an_id_that_it_keeps(e, servers, no_handle_leak, how):
    server = servers(False)
    server.clear()
    m = e.MailMessage("Ann <ann@example.test>", "bob@example.test", "no date yet", "b")
    before = datetime.now(timezone.utc).replace(microsecond=0)
    with client(e, server) as c:
        {"send": lambda: c.send(m), "send list": lambda: c.send([m]), "send_to_queue": lambda: c.send_to_queue([m]),
         "send text": lambda: c.send("ann@example.test", "bob@example.test", "no date yet", "b")}[how]()
    [(_, data)] = server.received()
    got = parsed(data)
    assert before - timedelta(seconds=1) <= got["date"].datetime <= datetime.now(timezone.utc) + timedelta(seconds=1)
    assert got["message-id"].startswith("<") and got["message-id"].endswith("@example.test>")
    if how != "send text":
        # Recorded on the message: what is saved or appended afterwards shows the same.
        assert (m.date, m.message_id) == (got["date"].datetime.astimezone(timezone.utc), got["message-id"])
        again = io.BytesIO()
        m.save(again)
        assert (parsed(again.getvalue())["date"].datetime, parsed(again.getvalue())["message-id"]) == \
            (got["date"].datetime, got["message-id"])
    del m


def test_a_message_with_a_date_and_an_id_keeps_them(e, servers, no_handle_leak):
    server = servers(False)
    server.clear()
    m = e.MailMessage("ann@example.test", "bob@example.test", "dated", "b")
    m.date = datetime(1999, 12, 31, 23, 59, tzinfo=timezone.utc)
    m.message_id = "<given@example.test>"
    with client(e, server) as c:
        c.send(m)
    got = parsed(server.received()[0][1])
    assert (got["date"].datetime, got["message-id"]) == (datetime(1999, 12, 31, 23, 59, tzinfo=timezone.utc),
                                                         "<given@example.test>")
    assert m.message_id == "<given@example.test>"
    del m


@pytest.mark.parametrize("utf8,to,envelope,header,option", [
    (True, "bob@b\u00fccher.example", "bob@b\u00fccher.example", "bob@b\u00fccher.example", True),
    (True, "j\u00f6rg@ex\u00e4mple.test", "j\u00f6rg@ex\u00e4mple.test", "j\u00f6rg@ex\u00e4mple.test", True),
    (False, "bob@b\u00fccher.example", "bob@xn--bcher-kva.example", "bob@xn--bcher-kva.example", False),
    (False, "plain@example.test", "plain@example.test", "plain@example.test", False),
    (False, "u4h..gby@example.test", "u4h..gby@example.test", '"u4h..gby"@example.test', False),
])
def test_an_internationalised_address_goes_as_the_server_can_carry_it(e, servers, no_handle_leak, utf8, to,
                                                                      envelope, header, option):
    server = servers(utf8)
    server.clear()
    m = e.MailMessage("ann@example.test", to, "s", "b")
    with client(e, server) as c:
        c.send(m)
    [(record, data)] = server.received()
    assert record["to"] == [envelope]
    assert ("SMTPUTF8" in server.mail_options()[0]) == option
    assert f"\r\nTo: {header}\r\n".encode() in data
    assert [(a.username, a.domain) for a in parsed(data)["to"].addresses] == [tuple(envelope.split("@"))]
    assert m.to[0].address == e.MailAddress(to).address  # the message itself is not changed
    del m


def test_a_local_part_only_smtputf8_carries_is_refused_by_a_server_without_it(e, servers, no_handle_leak):
    server = servers(False)
    server.clear()
    m = e.MailMessage("ann@example.test", "j\u00f6rg@ex\u00e4mple.test", "s", "b")
    with client(e, server) as c:
        with pytest.raises(RuntimeError, match="'j\u00f6rg@ex\u00e4mple.test' needs SMTPUTF8, which the server does not offer"):
            c.send(m)
    assert server.received() == []
    del m


def test_a_forwarded_message_keeps_its_head_but_for_the_domains_a_server_without_smtputf8_needs(e, servers,
                                                                                                no_handle_leak):
    server = servers(False)
    server.clear()
    m = e.MailMessage("ann@example.test", "bob@b\u00fccher.example", "passed on", "b")
    with client(e, server) as c:
        c.forward("relay@example.test", "carl@example.test", m)
    [(record, data)] = server.received()
    assert record["to"] == ["carl@example.test"]
    assert b"\r\nTo: bob@xn--bcher-kva.example\r\n" in data
    assert m.to[0].address == "bob@b\u00fccher.example"
    del m
