"""Every listing call of the clients (the methods of a client type named list_..., fetch_..., get_..., sort_...
or ..._list that give a collection or a page, read from the binding description) makes round trips that
do not grow with what it lists, or grow by pages of a stated size. The protocol clients are counted on
the wire, through a relay on loopback between them and dovecot that notes each line they send and the
round trip it went in (mail_servers.CountingRelay); the in-memory services by their own log of
requests. Each call is made over a few items and over many, and lists all of them; a listing call
described there fails here until it has its row."""
import datetime
import email.message
import itertools
import math
import os
import re
import sys
from pathlib import Path

import pytest

import mail_servers
from mail_servers import PASSWORD, USER

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
import model  # noqa: E402
from conftest import binding_description  # noqa: E402

BINDINGS = binding_description()
FEW, MANY = 3, 250
LISTING = re.compile(r"^(list|fetch|get|sort)_|_list$")

# Calls that list no count of anything: what a server says of itself, or the fields of one message.
NOT_LISTINGS = {
    "clients.get_capabilities": "the server's capabilities",
    "imap.get_namespaces": "the server's namespaces",
    "imap.get_quota": "one quota root's figures",
    "imap.get_quota_root": "one folder's quota roots",
    "pop3.get_message_headers": "the fields of one message's header",
}


def gives_a_listing(t, overload):
    r = overload.result
    if r is None:
        return False
    if r.generic:
        return True
    found = BINDINGS.find(r.name, t.module)
    return isinstance(found, model.Type) and bool(found.collection or found.name.endswith("PageInfo"))


def listing_calls():
    """The listing calls of every client type, as "<module>.<method>" (an interface and its class are one)."""
    found = set()
    for t in BINDINGS.all_types():
        if not t.module.python.startswith("orvane.email.clients") or not t.name.endswith("Client"):
            continue
        for m in t.methods:
            if LISTING.search(m.name) and any(gives_a_listing(t, o) for o in m.overloads):
                found.add(f"{t.module.python.rpartition('.')[2]}.{m.name}")
    return found


# ---------------------------------------------------------------- the protocol clients on dovecot

skip_without_servers = pytest.mark.skipif(not os.path.exists("/usr/sbin/dovecot"),
                                          reason="the mail servers are installed by tools/ensure-deps.sh")


@pytest.fixture(scope="module")
def wire():
    """dovecot, and a counting relay before each of its IMAP and POP3 ports."""
    server = mail_servers.ImapServer()
    relays = {}
    try:
        relays = {"imap": mail_servers.CountingRelay(server.imap_port),
                  "pop3": mail_servers.CountingRelay(server.port)}
        yield server, relays
    finally:
        for r in relays.values():
            r.stop()
        server.stop()


def note(i, attachments=0):
    m = email.message.EmailMessage()
    m["From"], m["To"], m["Subject"] = "ann@example.test", "bob@example.test", f"note {i}"
    m["Message-ID"] = f"<note-{i}@example.test>"
    m.set_content(f"body {i}\n")
    for k in range(attachments):
        m.add_attachment(b"x" * 10, maintype="application", subtype="octet-stream", filename=f"a{k}.bin")
    return m.as_bytes()


def messages(server, n):
    server.clear()
    for i in range(n):
        server.put(f"{1000 + i}.M{i}.trips", note(i))


def folders(server, n):
    """n folders besides INBOX's: half of them at the top, the others below the first."""
    server.clear()
    s = server.session()
    try:
        for i in range(n):
            s.create(f"F{i:03d}" if i < (n + 1) // 2 else f"F000/G{i:03d}")
    finally:
        s.logout()


def imap_client(E, relay):
    c = E.clients.imap.ImapClient("127.0.0.1", relay.port, USER, PASSWORD, E.clients.SecurityOptions.NONE)
    c.timeout = 20000
    return c


def pop3_client(E, relay):
    c = E.clients.pop3.Pop3Client("127.0.0.1", relay.port, USER, PASSWORD, E.clients.SecurityOptions.NONE)
    c.timeout = 20000
    return c


def listed_folders(c, n):
    got = [f.name for f in c.list_folders()]
    assert len(got) == n + 3 and got[0] == "INBOX", got   # INBOX, Sent and Trash besides
    full = c.list_folders(True)
    assert sum(f.selectable for f in full) == n + 3
    children = [f.name for f in c.list_folders("F000")]
    assert len(children) == n // 2, children


def listed_messages(c, n):
    imap = sys.modules["orvane.email"].clients.imap
    assert len(c.list_messages()) == n
    assert len(c.list_messages(imap.ImapListFields.ID_ONLY)) == n


def paged(c, n):
    imap = sys.modules["orvane.email"].clients.imap
    page = c.list_messages_by_page(10, imap.PageSettings())
    assert page.total_count == n and len(page.items) == min(10, n)


def threaded(c, n):
    imap = sys.modules["orvane.email"].clients.imap
    assert sorted(t.sequence_number for t in c.get_message_threads(imap.ThreadSearchConditions())) == \
        list(range(1, n + 1))


def sorted_threads(c, n):
    imap = sys.modules["orvane.email"].clients.imap
    conditions = imap.SortConditions()
    conditions.sort_by = imap.SortingKey.SUBJECT
    assert len(c.sort_message_threads(conditions)) == n


def attachments(server, n):
    server.clear()
    server.put("1000.M0.trips", note(0, n))


def listed_attachments(c, n):
    assert len(c.list_attachments(1)) == n


def fetched(c, n):
    assert len(c.fetch_messages(list(range(1, n + 1)))) == n


def pop3_listed(c, n):
    assert len(c.list_messages()) == n


def pop3_loaded(c, n):
    assert len(c.load_message_info_list(list(range(1, n + 1)))) == n


# row -> (protocol, what the server holds for a count, the call over that count, the items of a page of round
# trips: None where they do not grow at all)
WIRE = {
    "imap.list_folders": ("imap", folders, listed_folders, None),
    "imap.list_messages": ("imap", messages, listed_messages, None),
    "imap.list_messages_by_page": ("imap", messages, paged, None),
    "imap.get_message_threads": ("imap", messages, threaded, None),
    "imap.sort_message_threads": ("imap", messages, sorted_threads, None),
    "imap.list_attachments": ("imap", attachments, listed_attachments, None),
    "imap.fetch_messages": ("imap", messages, fetched, 100),     # up to 100 messages a FETCH
    "pop3.list_messages": ("pop3", messages, pop3_listed, 32),   # heads asked 32 in a row (PIPELINING)
    "pop3.load_message_info_list": ("pop3", messages, pop3_loaded, 32),
    "pop3.fetch_messages": ("pop3", messages, fetched, 32),      # 32 RETRs in a row
}


def trips(E, wire, row, n):
    server, relays = wire
    protocol, fill, call, _ = WIRE[row]
    fill(server, n)
    relay = relays[protocol]
    make = imap_client if protocol == "imap" else pop3_client
    with make(E, relay) as c:
        c.noop()                    # the session opened before the count
        mark = relay.mark()
        call(c, n)
        counted = relay.trips(mark)
    return counted, [x["line"] for x in relay.since(mark)]


@skip_without_servers
@pytest.mark.parametrize("row", sorted(WIRE))
def test_a_protocol_clients_listing_makes_round_trips_by_pages_not_by_items(email, wire, no_handle_leak, row):
    page = WIRE[row][3]
    few, few_lines = trips(email, wire, row, FEW)
    many, many_lines = trips(email, wire, row, MANY)
    allowed = 0 if page is None else math.ceil(MANY / page) - math.ceil(FEW / page)
    assert many - few <= allowed, (few, many, many_lines[:40])


# ---------------------------------------------------------------- the in-memory services

# Each service logs one line a request to a logger of its name; a listing is one request whatever it
# lists, or one a page (the activity service's content comes in pages of three, each asked for itself).
_owners = itertools.count()


def graph_client(E):
    provider = E.clients.TokenProvider.Outlook.get_instance("trips-id", "trips-secret", "trips-refresh")
    return E.clients.graph.GraphClient.get_client(provider, f"trips-tenant-{next(_owners)}")


def graph_folders(E, c, n):
    for i in range(n):
        c.create_folder(f"F{i}")
    return lambda: len([f for f in c.list_folders() if f.display_name.startswith("F")])


def graph_messages(E, c, n):
    folder = c.create_folder("Listed").item_id
    for i in range(n):
        c.create_message(folder, E.mapi.MapiMessage("a@example.test", "b@example.test", f"m{i}", "x"))
    return lambda: len(c.list_messages(folder))


def graph_attachments(E, c, n):
    m = E.mapi.MapiMessage("a@example.test", "b@example.test", "with files", "x")
    for i in range(n):
        m.attachments.add(f"a{i}.bin", b"x")
    stored = c.create_message(E.clients.graph.KnownFolders.INBOX, m)
    return lambda: len(c.list_attachments(stored.item_id))


def graph_categories(E, c, n):
    for i in range(n):
        c.create_category(f"C{i}", E.clients.graph.CategoryPreset.NONE)
    return lambda: len(c.list_categories())


def graph_overrides(E, c, n):
    for i in range(n):
        c.create_or_update_override(E.MailAddress(f"s{i}@example.test"), E.clients.graph.ClassificationType.OTHER)
    return lambda: len(c.list_overrides())


def graph_notebooks(E, c, n):
    for i in range(n):
        draft = E.clients.graph.Notebook()
        draft.display_name = f"N{i}"
        c.create_notebook(draft)
    return lambda: len(c.list_notebooks())


def gmail_client(E):
    return E.clients.google.GmailClient.get_instance("trips-token", f"trips{next(_owners)}@example.test")


def appointment(E, i, hours=1):
    start = datetime.datetime(2026, 3, 2, 9) + datetime.timedelta(days=i)
    a = E.calendar.Appointment("Room", start, start + datetime.timedelta(hours=hours),
                               E.MailAddress("organizer@example.test"), E.MailAddressCollection())
    a.summary = f"a{i}"
    return a


def gmail_calendars(E, c, n):
    for i in range(n):
        c.create_calendar(E.clients.google.Calendar(f"K{i}"))
    return lambda: len([k for k in c.list_calendars() if k.summary.startswith("K")])


def gmail_appointments(E, c, n):
    for i in range(n):
        c.create_appointment(c.default_email, appointment(E, i))
    return lambda: len(c.list_appointments(c.default_email))


def gmail_instances(E, c, n):
    a = appointment(E, 0)
    a.recurrence = E.calendar.recurrences.DailyRecurrencePattern(n)
    made = c.create_appointment(c.default_email, a)
    return lambda: len(c.list_appointment_instances(c.default_email, made.unique_id))


def gmail_rules(E, c, n):
    g = E.clients.google
    for i in range(n):
        c.create_access_rule(c.default_email, g.AccessControlRule(g.AclScope(g.AclScopeType.USER, f"u{i}@example.test"),
                                                                  g.AccessRole.READER))
    return lambda: len(c.list_access_rules(c.default_email)) - 1     # the owner's own rule besides


def contacts(E, c, n):
    for i in range(n):
        person = E.personalinfo.Contact()
        person.given_name, person.surname = f"G{i}", "S"
        c.create_contact(person)


def gmail_contacts(E, c, n):
    contacts(E, c, n)
    return lambda: len(c.get_all_contacts())


def gmail_groups(E, c, n):
    contacts(E, c, n)
    return lambda: n if len(c.get_all_groups()) == 4 else -1       # the service's fixed groups


def gmail_group_contacts(E, c, n):
    contacts(E, c, n)
    group = c.get_all_groups()[0].id                                # "My Contacts", which holds them all
    return lambda: len(c.get_contacts_from_group(group))


def activity_client(E):
    c = E.clients.activity.ActivityClient.get_client(None, f"trips-tenant-{next(_owners)}")
    for kind in ("Audit.Exchange", "Audit.General"):
        c.start_subscription(kind, None)
    return c


# The activity service's content is fixed: a listing gives a page of at most three, one request a page.
def activity_content(E, c, n):
    return lambda: n if len(c.list_content("Audit.Exchange")) == 3 else -1


def activity_names(E, c, n):
    return lambda: n if len(c.list_friendly_names()) > 0 else -1


def activity_subscriptions(E, c, n):
    return lambda: n if len(c.list_subscriptions()) == 2 else -1


def activity_fetched(E, c, n):
    first = c.list_content("Audit.Exchange")[0].content_id
    return lambda: n if len(c.fetch_content(first)) > 0 else -1


# row -> (the client, what it holds for a count and the call that lists them, the logger of its requests)
GRAPH, GMAIL, ACTIVITY = "Orvane.Email.Clients.Graph", "Orvane.Email.Clients.Google", "Orvane.Email.Clients.Activity"
SERVICES = {
    "graph.list_folders": (graph_client, graph_folders, GRAPH),
    "graph.list_messages": (graph_client, graph_messages, GRAPH),
    "graph.list_attachments": (graph_client, graph_attachments, GRAPH),
    "graph.list_categories": (graph_client, graph_categories, GRAPH),
    "graph.list_overrides": (graph_client, graph_overrides, GRAPH),
    "graph.list_notebooks": (graph_client, graph_notebooks, GRAPH),
    "google.list_calendars": (gmail_client, gmail_calendars, GMAIL),
    "google.list_appointments": (gmail_client, gmail_appointments, GMAIL),
    "google.list_appointment_instances": (gmail_client, gmail_instances, GMAIL),
    "google.list_access_rules": (gmail_client, gmail_rules, GMAIL),
    "google.get_all_contacts": (gmail_client, gmail_contacts, GMAIL),
    "google.get_all_groups": (gmail_client, gmail_groups, GMAIL),
    "google.get_contacts_from_group": (gmail_client, gmail_group_contacts, GMAIL),
    "activity.list_content": (activity_client, activity_content, ACTIVITY),
    "activity.list_friendly_names": (activity_client, activity_names, ACTIVITY),
    "activity.list_subscriptions": (activity_client, activity_subscriptions, ACTIVITY),
    "activity.fetch_content": (activity_client, activity_fetched, ACTIVITY),
}


def requests(E, row, n, log):
    make, fill, name = SERVICES[row]
    L = E.tools.logging
    appender = L.FileAppender(str(log))
    logger = L.LoggerManager.create_logger(name, L.LogLevel.TRACE, appender)
    try:
        with make(E) as c:
            call = fill(E, c, n)
            before = len(log.read_text().splitlines())
            listed = call()
            counted = len(log.read_text().splitlines()) - before
            del call
    finally:
        L.LoggerManager.remove_logger(name)
        appender.close()
        del logger, appender
    assert listed == n, (row, listed, n)
    return counted


@pytest.mark.parametrize("row", sorted(SERVICES))
def test_an_in_memory_services_listing_is_one_request_whatever_it_lists(email, no_handle_leak, tmp_path, row):
    assert [requests(email, row, n, tmp_path / f"{n}.log") for n in (FEW, 40)] == [1, 1]


# ---------------------------------------------------------------- the description's rows

def test_every_listing_call_of_the_description_has_its_row():
    rows = set(WIRE) | set(SERVICES) | set(NOT_LISTINGS)
    assert listing_calls() - rows == set()
    assert rows - listing_calls() == set()
