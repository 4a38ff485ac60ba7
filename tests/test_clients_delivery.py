"""The delivery-service clients: the factory builds the client its options are for, and the services
(in memory here, there is no network) check what they are handed as the service does and keep what
they accepted."""
import base64
import ctypes
import json

import pytest

from conftest import Dotnet

API_KEY = "key-3b8f0c2e-\u00e9"


@pytest.fixture(scope="module")
def d(email):
    return email.clients.deliveryservice


class Services:
    def __init__(self, dotnet, test_types):
        self._send = dotnet.fn(Dotnet.DIAG, "DeliverySend", ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p)
        self._sent = dotnet.fn(Dotnet.DIAG, "DeliverySent", ctypes.py_object, ctypes.c_int)
        self._handle = test_types.handle_of

    def send(self, client, message):
        return self._send(self._handle(client), self._handle(message))

    def sent(self):
        return json.loads(self._sent(1))


@pytest.fixture
def services(dotnet, test_types, no_handle_leak):
    s = Services(dotnet, test_types)
    s.sent()
    yield s
    s.sent()


def _options(d, kind, key=API_KEY, **settings):
    o = d.mailgun.MailgunClientOptions() if kind == "mailgun" else d.sendgrid.SendGridClientOptions()
    o.api_key = key
    for name, value in settings.items():
        setattr(o, name, value if not isinstance(value, str) or name == "domain" else getattr(d.mailgun.MailgunRegion, value))
    return o


def test_the_factory_builds_the_client_of_its_options(d, no_handle_leak):
    f = d.DeliveryServiceClientFactory
    with f.get(_options(d, "mailgun", domain="mg.example.test", region="EU")) as client:
        assert type(client) is d.mailgun.MailgunClient
    with f().get(_options(d, "sendgrid", sand_box_mode=True)) as client:
        assert type(client) is d.sendgrid.SendGridClient
    with pytest.raises(TypeError, match="can't build DeliveryServiceOptions value from 'str'"):
        f.get("mailgun")
    with pytest.raises(RuntimeError, match="options"):
        f.get(None)


@pytest.mark.parametrize("make,words", [
    (lambda d: d.mailgun.MailgunClient("", API_KEY, d.mailgun.MailgunRegion.USA), "domainName"),
    (lambda d: d.mailgun.MailgunClient("mg.example.test", None, d.mailgun.MailgunRegion.USA), "apiKey"),
    (lambda d: d.sendgrid.SendGridClient("", False), "apiKey"),
    (lambda d: d.DeliveryServiceClientFactory.get(_options(d, "mailgun", domain=None)), "domainName"),
    (lambda d: d.DeliveryServiceClientFactory.get(_options(d, "sendgrid", key=None)), "apiKey"),
])
def test_a_client_needs_its_account(d, no_handle_leak, make, words):
    with pytest.raises(RuntimeError, match=words) as info:
        make(d)
    assert API_KEY not in str(info.value)
    info = None


def test_the_services_accept_and_record_a_message(email, d, services):
    m = email.MailMessage("Ann <ann@example.test>", "bob@example.test", "figures", "the body")
    m.cc.append(email.MailAddress("carl@example.test"))
    with d.mailgun.MailgunClient("mg.example.test", API_KEY, d.mailgun.MailgunRegion.EU) as mg, \
            d.sendgrid.SendGridClient(API_KEY, True) as sandbox, d.sendgrid.SendGridClient(API_KEY, False) as live:
        ids = [services.send(c, m) for c in (mg, sandbox, live)]
    assert ids[0].startswith("<") and ids[0].endswith("@mg.example.test>")
    assert ids[1].startswith("sg") and ids[1] != ids[2]
    sent = services.sent()
    assert [(s["Service"], s["Account"], s["Id"], s["Delivered"]) for s in sent] == [
        ("Mailgun", "mg.example.test", ids[0], True), ("SendGrid", "sandbox", ids[1], False),
        ("SendGrid", "live", ids[2], True)]
    for s in sent:
        assert (s["Sender"], s["Recipients"], s["Subject"]) == ("ann@example.test", ["bob@example.test", "carl@example.test"], "figures")
        assert b"the body" in base64.b64decode(s["Content"])
    assert API_KEY not in json.dumps(sent)  # the service keeps no key with what it accepted
    del m


@pytest.mark.parametrize("sender,to,words", [(None, "bob@example.test", "the sender is missing"),
                                             ("ann@example.test", None, "no recipient is given")])
def test_the_services_refuse_what_they_cannot_deliver(email, d, services, sender, to, words):
    m = email.MailMessage()
    if sender:
        m.from_address = email.MailAddress(sender)
    if to:
        m.to.append(email.MailAddress(to))
    with d.sendgrid.SendGridClient(API_KEY, False) as client:
        with pytest.raises(RuntimeError, match=f"SendGrid refused the request: 400 {words}"):
            services.send(client, m)
    assert services.sent() == []  # nothing refused is reported as sent
    del m


@pytest.mark.parametrize("make", [lambda d: d.mailgun.MailgunClient("mg.example.test", API_KEY, d.mailgun.MailgunRegion.EU),
                                  lambda d: d.sendgrid.SendGridClient(API_KEY, False)])
def test_a_client_refuses_after_its_block(email, d, services, make):
    m = email.MailMessage("ann@example.test", "bob@example.test", "late", "text")
    with make(d) as client:
        pass
    with pytest.raises(RuntimeError, match=r"ObjectDisposedException.*the client is disposed"):
        services.send(client, m)
    assert services.sent() == []
    del m, client


def test_a_delivered_message_gets_a_date_and_an_id_that_it_keeps(email, d, services):
    m = email.MailMessage("ann@example.test", "bob@example.test", "undated", "b")
    with d.sendgrid.SendGridClient(API_KEY, False) as client:
        services.send(client, m)
    [sent] = services.sent()
    content = base64.b64decode(sent["Content"])
    assert m.message_id is not None and m.message_id.encode() in content
    assert m.date.year >= 2025 and b"\r\nDate: " in content
    del m
