"""The SMTP and POP3 clients against real servers on loopback (aiosmtpd, dovecot): what is sent
arrives whole, what the mailbox holds is listed, fetched and deleted, and every refusal is a failure
carrying the server's reply. A server per module, stopped when the module ends."""
import email
import email.policy
import io
import os
import re

import pytest

import mail_servers
from conftest import run_python
from mail_servers import PASSWORD, USER

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/sbin/dovecot") or not os.path.exists(mail_servers.SYSTEM_PYTHON),
                                reason="the mail servers are installed by tools/ensure-deps.sh")


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.fixture(scope="module")
def smtp(dotnet):
    server = mail_servers.SmtpServer()
    dotnet.trust_certificate(server.cert)
    yield server
    dotnet.trust_certificate(None)
    server.stop()


@pytest.fixture(scope="module")
def pop3(dotnet):
    server = mail_servers.Pop3Server()
    yield server
    server.stop()


def smtp_client(e, smtp, password=PASSWORD, security="NONE"):
    c = e.clients.smtp.SmtpClient("127.0.0.1", smtp.port, USER, password, getattr(e.clients.SecurityOptions, security))
    c.timeout = 10000
    return c


# ---- SMTP


@pytest.mark.parametrize("security,tls", [("NONE", False), ("SSL_EXPLICIT", True), ("AUTO", True)])
def test_a_sent_message_arrives_whole(e, smtp, no_handle_leak, security, tls):
    smtp.clear()
    m = e.MailMessage("Ann Sender <ann@example.test>", "bob@example.test", "Quarterly figures \u00e9t\u00e9",
                      "Line one\nLine two \u2713")
    m.cc.append(e.MailAddress("carl@example.test"))
    m.bcc.append(e.MailAddress("dora@example.test"))
    payload = bytes(range(256)) * 4
    m.attachments.append(e.Attachment(io.BytesIO(payload), "figures.bin"))
    with smtp_client(e, smtp, security=security) as c:
        c.send(m)
    [(envelope, raw)] = smtp.received()
    assert envelope == {"from": "ann@example.test", "to": ["bob@example.test", "carl@example.test", "dora@example.test"],
                        "login": USER, "tls": tls}
    got = email.message_from_bytes(raw, policy=email.policy.default)
    assert got["Subject"] == "Quarterly figures \u00e9t\u00e9"
    assert got["From"].addresses[0].addr_spec == "ann@example.test"
    assert got["From"].addresses[0].display_name == "Ann Sender"
    assert [a.addr_spec for a in got["To"].addresses] == ["bob@example.test"]
    assert [a.addr_spec for a in got["Cc"].addresses] == ["carl@example.test"]
    assert got["Bcc"] is None  # hidden recipients travel in the envelope only
    body = got.get_body(("plain",)).get_content()
    assert body.replace("\r\n", "\n").rstrip("\n") == "Line one\nLine two \u2713"
    [part] = list(got.iter_attachments())
    assert part.get_filename() == "figures.bin" and part.get_content() == payload


@pytest.mark.parametrize("security", ["SSL_IMPLICIT", "SSL_AUTO", "AUTO"])
def test_tls_from_the_first_byte_on_the_implicit_port(e, smtp, no_handle_leak, security):
    if security != "SSL_IMPLICIT" and smtp.implicit_port != mail_servers.IMPLICIT_SMTP_PORT:
        pytest.skip("the standard implicit-TLS port is taken on this machine")
    smtp.clear()
    c = e.clients.smtp.SmtpClient("127.0.0.1", smtp.implicit_port, USER, PASSWORD,
                                  getattr(e.clients.SecurityOptions, security))
    c.timeout = 10000
    with c:
        c.send(e.MailMessage("a@example.test", "b@example.test", "implicit", "b"))
    [(envelope, data)] = smtp.received()
    assert envelope["tls"] is True and envelope["login"] == USER and b"Subject: implicit" in data


def test_every_send_form_reaches_the_server(e, smtp, no_handle_leak):
    smtp.clear()
    one = e.MailMessage("a@example.test", "x@example.test", "one", "1")
    two = e.MailMessage("a@example.test", "y@example.test", "two", "2")
    with smtp_client(e, smtp) as c:
        c.send("a@example.test", "w@example.test", "strings", "0")
        c.send([one, two])
        c.send(m for m in [one])
    subjects = [email.message_from_bytes(raw)["Subject"] for _, raw in smtp.received()]
    assert subjects == ["strings", "one", "two", "one"]


FORWARDS = [  # how forward is called -> the envelope's recipients
    ("one recipient", ["fwd@example.test"]),
    ("a collection", ["fwd@example.test", "other@example.test"]),
    ("a stream", ["fwd@example.test"]),
    ("a connection first", ["fwd@example.test"]),
]


@pytest.mark.parametrize("form,recipients", FORWARDS)
def test_forward_keeps_the_message_and_takes_its_own_envelope(e, smtp, no_handle_leak, form, recipients):
    smtp.clear()
    m = e.MailMessage("Ann <ann@example.test>", "bob@example.test", "to pass on", "the text")
    raw = io.BytesIO()
    m.save(raw)
    collection = e.MailAddressCollection()
    for r in recipients:
        collection.append(e.MailAddress(r))
    with smtp_client(e, smtp) as c:
        {"one recipient": lambda: c.forward("relay@example.test", recipients[0], m),
         "a collection": lambda: c.forward("relay@example.test", collection, m),
         "a stream": lambda: c.forward("relay@example.test", collection, io.BytesIO(raw.getvalue())),
         "a connection first": lambda: c.forward(c.create_connection(), "relay@example.test", recipients[0], m),
         }[form]()
    [(envelope, data)] = smtp.received()
    assert (envelope["from"], envelope["to"]) == ("relay@example.test", recipients)
    parsed = email.message_from_bytes(data, policy=email.policy.default)
    # The message is passed on as it is: its own header still names its own recipient.
    assert (parsed["To"], parsed["Subject"], parsed.get_content().strip()) == ("bob@example.test", "to pass on", "the text")
    del m, collection


def test_send_to_queue_delivers_every_message(e, smtp, no_handle_leak):
    smtp.clear()
    messages = [e.MailMessage("a@example.test", f"r{i}@example.test", f"queued {i}", "b") for i in range(3)]
    with smtp_client(e, smtp) as c:
        c.send_to_queue(messages)
    assert sorted(env["to"][0] for env, _ in smtp.received()) == ["r0@example.test", "r1@example.test", "r2@example.test"]
    del messages


REFUSALS = [  # what goes wrong -> the exception and the server's words it carries
    ("bad password", "Orvane.Email.SmtpException", "535"),
    ("refused recipient", "Orvane.Email.Clients.Smtp.SmtpFailedRecipientException", "550 5.1.1 <nobody@refused.test>"),
    ("dropped connection", "Orvane.Email.SmtpException", "unexpectedly disconnected"),
]


@pytest.mark.parametrize("case,kind,words", REFUSALS)
def test_a_refusal_is_a_failure_with_the_servers_reply(e, smtp, no_handle_leak, case, kind, words):
    smtp.clear()
    to = {"refused recipient": "nobody@refused.test", "dropped connection": "drop@example.test"}.get(case, "b@example.test")
    m = e.MailMessage("a@example.test", to, "s", "b")
    with smtp_client(e, smtp, password="wrong" if case == "bad password" else PASSWORD) as c:
        with pytest.raises(RuntimeError) as info:
            c.send(m)
    assert f"Proxy error({kind})" in str(info.value) and words in str(info.value)
    assert smtp.received() == []  # nothing reported as sent was left undelivered, nothing arrived
    info = None


def test_credentials_are_checked_by_the_server(e, smtp, no_handle_leak):
    with smtp_client(e, smtp) as good, smtp_client(e, smtp, password="wrong") as bad:
        assert good.validate_credentials() is True
        assert bad.validate_credentials() is False
        good.noop()


@pytest.mark.parametrize("allowed,sent", [(None, True), ("LOGIN", True), ("PLAIN", True), ("CRAM_MD5", False)])
def test_smtp_authenticates_only_as_allowed(e, smtp, no_handle_leak, allowed, sent):
    a = e.clients.smtp.SmtpKnownAuthenticationType
    smtp.clear()
    with smtp_client(e, smtp) as c:
        assert c.supported_authentication is a.NONE  # nothing is known before a session
        if allowed:
            c.allowed_authentication = getattr(a, allowed)
        if sent:
            c.send(e.MailMessage("a@example.test", "b@example.test", "s", "b"))
        else:
            with pytest.raises(RuntimeError, match="offers no authentication mechanism that the client allows"):
                c.send(e.MailMessage("a@example.test", "b@example.test", "s", "b"))
        assert c.supported_authentication == a.LOGIN | a.PLAIN  # the server's offer, whatever was allowed
    assert len(smtp.received()) == (1 if sent else 0)


def test_secrets_are_never_written_out(smtp):
    code = f"""
import ctypes, sys
sys.path.insert(0, {os.path.dirname(__file__)!r})
import orvane.email as e
from conftest import Dotnet
d = Dotnet()
raw = {str(smtp.cert)!r}.encode()
d.fn(Dotnet.DIAG, "TrustCertificate", None, ctypes.c_char_p, ctypes.c_int)(raw, len(raw))
c = e.clients.smtp.SmtpClient("127.0.0.1", {smtp.port}, {USER!r}, {PASSWORD!r}, e.clients.SecurityOptions.SSL_EXPLICIT)
c.access_token = None
c.timeout = 10000
c.send(e.MailMessage("a@example.test", "b@example.test", "s", "b"))
bad = e.clients.smtp.SmtpClient("127.0.0.1", {smtp.port}, {USER!r}, "Other-" + {PASSWORD!r}, e.clients.SecurityOptions.NONE)
try:
    bad.send(e.MailMessage("a@example.test", "b@example.test", "s", "b"))
except RuntimeError as x:
    print(x)
print(d.fn(Dotnet.DIAG, "CallLog", ctypes.py_object, ctypes.c_int)(1))
"""
    r = run_python(code, {"COREHOST_TRACE": "3", "ORVANE_STANDIN_CALL_LOG": "1"})
    out = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    assert r.returncode == 0, out
    assert "SmtpClient::call_001_Send" in out and "535" in out  # the trace and the log were written
    assert PASSWORD not in out


# ---- POP3

MESSAGES = [
    ("1000.M1.host", b"From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: first\r\n"
                     b"Message-ID: <first@example.test>\r\nDate: Mon, 02 Jun 2025 10:00:00 +0000\r\n\r\nHello one\r\n"),
    ("1001.M2.host", b"From: carl@example.test\r\nTo: bob@example.test\r\nCc: dora@example.test\r\nSubject: second\r\n"
                     b"Date: Tue, 03 Jun 2025 11:30:00 +0000\r\n\r\nHello two\r\n"),
]


@pytest.fixture
def mailbox(pop3):
    pop3.clear()
    for name, data in MESSAGES:
        pop3.put(name, data)
    return pop3


def pop3_client(e, pop3, password=PASSWORD, security="NONE", port=None):
    c = e.clients.pop3.Pop3Client("127.0.0.1", port or pop3.port, USER, password, getattr(e.clients.SecurityOptions, security))
    c.timeout = 10000
    return c


def test_the_mailbox_is_listed_fetched_and_compared(e, mailbox, no_handle_leak):
    with pop3_client(e, mailbox) as c:
        assert c.get_message_count() == 2
        info = c.get_mailbox_info()
        assert (info.message_count, info.occupied_size) == (2, sum(len(d) for _, d in MESSAGES))
        listed = c.list_messages()
        assert len(listed) == 2
        assert [(i.sequence_number, i.subject, i.size) for i in listed] == \
            [(1, "first", len(MESSAGES[0][1])), (2, "second", len(MESSAGES[1][1]))]
        first = listed[0]
        assert first.from_address.address == "ann@example.test" and first.from_address.display_name == "Ann"
        assert first.message_id == "<first@example.test>"  # as the header writes it, as a fetched message has it
        assert [a.address for a in listed[1].cc] == ["dora@example.test"]
        assert c.get_message_unique_id(2) == listed[1].unique_id
        assert listed.get_message(listed[1].unique_id).sequence_number == 2
        m = c.fetch_message(listed[0].unique_id)
        assert (m.subject, m.from_address.address, m.body.strip()) == ("first", "ann@example.test", "Hello one")
        assert [x.subject for x in c.fetch_messages([2, 1])] == ["second", "first"]
        assert [i.sequence_number for i in c.list_messages(sequence_number_lst=[2])] == [2]
        out = io.BytesIO()
        c.save_message(2, out)
        assert out.getvalue() == MESSAGES[1][1]
        ids_only = c.list_messages(e.clients.pop3.Pop3ListFields.ID_ONLY)
        assert [i.subject for i in ids_only] == [None, None]
        del listed, first, m, info, ids_only


def test_deletion_marks_until_committed(e, mailbox, no_handle_leak):
    with pop3_client(e, mailbox) as c:
        c.delete_message(1)
        c.undelete_messages()
        c.commit_deletes()
        assert c.get_message_count() == 2
        c.delete_message(1)
        assert len(mailbox.stored()) == 2  # a mark only, until the session ends
        c.commit_deletes()
        assert c.get_message_count() == 1
        assert [i.subject for i in c.list_messages()] == ["second"]
    assert mailbox.stored() == [MESSAGES[1][1]]


# Past every line limit the clients set on what the server sends: the lines of a message (an IMAP
# literal, a POP3 RETR) are bounded by the message size alone.
@pytest.mark.parametrize("kind", ["pop3", "imap"])
def test_a_message_of_one_long_line_is_fetched_whole(e, pop3, no_handle_leak, kind):
    raw = b"From: a@example.test\r\nSubject: one long line\r\n\r\n" + b"x" * (3 * 10 ** 6) + b"\r\n"
    pop3.clear()
    pop3.put("5000.M1.host", raw)
    client = pop3_client(e, pop3) if kind == "pop3" else \
        e.clients.imap.ImapClient("127.0.0.1", pop3.imap_port, USER, PASSWORD, e.clients.SecurityOptions.NONE)
    with client as c:
        assert c.fetch_message(1).body.rstrip("\r\n") == "x" * (3 * 10 ** 6)
        out = io.BytesIO()
        c.save_message(1, out)
    assert out.getvalue() == raw
    del client

def folder_message(i):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"] = f"Sender {i} <s{i}@example.test>"
    m["To"] = "bob@example.test"
    m["Subject"] = f"R\u00e9union {i}" if i % 3 == 0 else f"note {i}"
    m["Message-ID"] = f"<n{i}@example.test>"
    m.set_content(f"line {i}\n" * (1 + i % 7))
    if i % 5 == 0:
        m.add_attachment(bytes(range(i % 251)), maintype="application", subtype="octet-stream", filename=f"d{i}.bin")
    return m.as_bytes()


# A folder of more messages than the clients ask for in one go, fetched whole, in the order asked
# (reversed; some named twice), each as Python's email reads the bytes the server holds.
@pytest.mark.parametrize("kind", ["pop3", "imap"])
def test_a_folders_messages_are_fetched_in_the_order_asked_each_as_stored(e, pop3, no_handle_leak, kind):
    pop3.clear()
    for i in range(250):
        pop3.put(f"{6000 + i}.M{i}.host", folder_message(i))
    stored = {}
    for data in pop3.stored():
        m = email.message_from_bytes(data, policy=email.policy.default)
        stored[m["Message-ID"]] = (str(m["Subject"]), m.get_body(("plain",)).get_content().replace("\r\n", "\n"),
                                   [a.get_filename() for a in m.iter_attachments()])
    client = pop3_client(e, pop3) if kind == "pop3" else \
        e.clients.imap.ImapClient("127.0.0.1", pop3.imap_port, USER, PASSWORD, e.clients.SecurityOptions.NONE)
    with client as c:
        if kind == "imap":
            c.select_folder("INBOX")
        ids = [i.message_id for i in c.list_messages()]
        for numbers in ([*range(250, 0, -1)], [*range(1, 251, 2), *range(1, 251, 3)]):  # the second names some twice
            fetched = c.fetch_messages(numbers)
            assert [m.message_id for m in fetched] == [ids[n - 1] for n in numbers]
            assert [(m.subject, m.body.replace("\r\n", "\n"), [a.name for a in m.attachments]) for m in fetched] == \
                [stored[ids[n - 1]] for n in numbers]
            del fetched


@pytest.mark.parametrize("security,tls_port", [("SSL_EXPLICIT", False), ("SSL_IMPLICIT", True)])
def test_pop3_over_tls(e, dotnet, mailbox, no_handle_leak, security, tls_port):
    dotnet.trust_certificate(mailbox.cert)
    try:
        with pop3_client(e, mailbox, security=security, port=mailbox.tls_port if tls_port else None) as c:
            assert c.get_message_count() == 2
    finally:
        dotnet.trust_certificate(None)


@pytest.mark.parametrize("kind", ["pop3", "imap"])
def test_auto_on_a_port_that_speaks_tls_at_once_says_so(e, pop3, no_handle_leak, kind):
    # dovecot's TLS ports here are not the standard ones, so AUTO waits for a greeting that never comes.
    make, port = ((e.clients.pop3.Pop3Client, pop3.tls_port) if kind == "pop3" else
                  (e.clients.imap.ImapClient, pop3.imaps_port))
    with make("127.0.0.1", port, USER, PASSWORD, e.clients.SecurityOptions.AUTO) as c:
        c.timeout = 1500
        with pytest.raises(RuntimeError, match=re.escape(
                f"no greeting came within the timeout; port {port} may expect TLS at once (SecurityOptions.SSL_IMPLICIT)")):
            c.noop()

@pytest.mark.parametrize("case,words", [("bad password", "Authentication failed"),
                                        ("no such message", "no message 9 in a mailbox of 2"), ("closed port", "Connecting to")])
def test_pop3_refusals_carry_the_servers_reply(e, mailbox, no_handle_leak, case, words):
    port = mail_servers.free_port() if case == "closed port" else None
    with pop3_client(e, mailbox, password="wrong" if case == "bad password" else PASSWORD, port=port) as c:
        with pytest.raises(RuntimeError, match="Proxy error") as info:
            c.fetch_message(9)
        assert words in str(info.value)
        assert PASSWORD not in str(info.value)
        info = None
    if case == "bad password":
        with pop3_client(e, mailbox, password="wrong") as c:
            assert c.validate_credentials() is False


@pytest.mark.parametrize("allowed,works", [("USER", True), ("LOGIN", True), ("PLAIN", True), ("APOP", False),
                                           ("SCRAM_SHA256", False)])
def test_pop3_authenticates_only_as_allowed(e, mailbox, no_handle_leak, allowed, works):
    a = e.clients.pop3.Pop3KnownAuthenticationType
    with pop3_client(e, mailbox) as c:
        c.allowed_authentication = getattr(a, allowed)
        if works:
            assert c.get_message_count() == 2
        else:
            with pytest.raises(RuntimeError, match="offers no authentication mechanism that the client allows"):
                c.get_message_count()
        # The server's offer: its SASL mechanisms and the USER command (bit 32).
        assert c.supported_authentication == a.PLAIN | a.LOGIN | a.USER


# ---- proxies


@pytest.fixture(scope="module")
def proxy():
    server = mail_servers.RelayProxy()
    yield server
    server.stop()


def _proxy(e, kind, relay):
    c = e.clients
    return {
        "http": lambda: c.HttpProxy("127.0.0.1", relay.port, USER, PASSWORD),
        "socks5": lambda: c.SocksProxy("127.0.0.1", relay.port),
        "socks5 login": lambda: c.SocksProxy("127.0.0.1", relay.port, USER, PASSWORD),
        "socks4": lambda: c.SocksProxy("127.0.0.1", relay.port, "agent-7"),
    }[kind]()


# (proxy, what the proxy noted besides the destination)
PROXIES = [("http", {"kind": "http", "authenticated": True}), ("socks5", {"kind": "socks5", "authenticated": False}),
           ("socks5 login", {"kind": "socks5", "authenticated": True}), ("socks4", {"kind": "socks4", "user": "agent-7"})]


def _line(stream):
    # A network stream cannot seek, so no readline: byte by byte up to the line's end.
    data = b""
    while not data.endswith(b"\n"):
        part = stream.read(1)
        assert part, data
        data += part
    return data


@pytest.mark.parametrize("kind,noted", PROXIES)
def test_a_stream_through_a_proxy_reaches_the_server(e, pop3, proxy, no_handle_leak, kind, noted):
    proxy.clear()
    with _proxy(e, kind, proxy) as p:
        stream = p.get_stream("127.0.0.1", pop3.port)
        try:
            assert _line(stream).startswith(b"+OK")  # the POP3 greeting, through the relay
            stream.write(b"QUIT\r\n")
            stream.flush()
            assert _line(stream).startswith(b"+OK")
        finally:
            stream.close()
        del stream
    assert proxy.requests() == [dict(noted, target=f"127.0.0.1:{pop3.port}")]


@pytest.mark.parametrize("kind,noted", PROXIES)
def test_a_message_is_sent_through_a_proxy(e, smtp, proxy, no_handle_leak, kind, noted):
    smtp.clear()
    proxy.clear()
    with smtp_client(e, smtp) as c, _proxy(e, kind, proxy) as p:
        c.proxy = p
        assert isinstance(c.proxy, e.clients.Proxy)
        c.send(e.MailMessage("a@example.test", "b@example.test", "through a proxy", "b"))
    [(envelope, data)] = smtp.received()
    assert b"Subject: through a proxy" in data
    assert proxy.requests() == [dict(noted, target=f"127.0.0.1:{smtp.port}")]


def test_a_proxy_that_refuses_is_a_failure(e, smtp, pop3, proxy, no_handle_leak):
    proxy.clear()
    smtp.clear()
    with e.clients.HttpProxy("127.0.0.1", proxy.port, USER, "wrong") as p:
        with pytest.raises(RuntimeError, match="407 Proxy Authentication Required") as info:
            p.get_stream("127.0.0.1", pop3.port)
        assert "wrong" not in str(info.value)
        info = None
        with smtp_client(e, smtp) as c:
            c.proxy = p
            with pytest.raises(RuntimeError, match="Proxy error"):
                c.send(e.MailMessage("a@example.test", "b@example.test", "s", "b"))
    assert smtp.received() == []
    assert [r["authenticated"] for r in proxy.requests()] == [False, False]


@pytest.mark.parametrize("host,bypassed", [("localhost", True), ("127.0.0.1", True), ("::1", True),
                                           ("http://127.0.0.1:8080/x", True), ("mail.example.test", False),
                                           ("http://mail.example.test/", False), ("192.0.2.1", False)])
def test_loopback_goes_direct(e, no_handle_leak, host, bypassed):
    with e.clients.HttpProxy("proxy.example.test", 3128) as p:
        assert p.is_bypassed(host) is bypassed
        assert p.get_proxy(host) == (host if bypassed else "http://proxy.example.test:3128/")


def test_message_information_is_read_afresh(e, mailbox, no_handle_leak):
    with pop3_client(e, mailbox) as c:
        listed = c.list_messages()
        by_number = c.load_message_info_list([2, 1])
        assert [(i.sequence_number, i.subject) for i in by_number] == [(2, "second"), (1, "first")]
        c.delete_message(1)
        c.commit_deletes()  # the second message is number 1 now
        # Found by its unique id, not its old number.
        again = c.load_message_info_list(message_info_list=[listed[1]])
        assert [(i.sequence_number, i.subject, i.unique_id) for i in again] == [(1, "second", listed[1].unique_id)]
        assert [i.subject for i in c.load_message_info_list([1])] == ["second"]
        with pytest.raises(RuntimeError, match=f"no message with the unique id {listed[0].unique_id}"):
            c.load_message_info_list(listed)  # the first one is gone
        with pytest.raises(RuntimeError, match="no message 2 in a mailbox of 1"):
            c.load_message_info_list([2])
        del listed, by_number, again


def test_headers_only_come_field_by_field(e, mailbox, no_handle_leak):
    with pop3_client(e, mailbox) as c:
        by_number = c.get_message_headers(2)
        assert list(by_number.all_keys) == ["From", "To", "Cc", "Subject", "Date"]
        assert (by_number.get("Subject"), by_number.get("Cc")) == ("second", "dora@example.test")
        uid = c.get_message_unique_id(1)
        by_id = c.get_message_headers(uid)
        assert by_id.get("Message-ID") == "<first@example.test>"
        with pytest.raises(RuntimeError, match="no message 3 in a mailbox of 2"):
            c.get_message_headers(3)
        del by_number, by_id
