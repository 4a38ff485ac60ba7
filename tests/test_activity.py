"""The management-activity client over the stand-in's in-memory service: subscriptions and their
webhooks, content listed by time window and page, the audit records behind a content id, and the
nullable values of webhooks and URL clicks."""
import datetime
import itertools
import uuid

import pytest

from conftest import Held

UTC = datetime.timezone.utc
EXCHANGE = ["exch-0001", "exch-0002", "exch-0003", "exch-0004", "exch-0005"]
PAGE = 3  # the service's page size
_tenants = itertools.count()


def at(hour, minute=0, second=0, day=1, tz=UTC):
    return datetime.datetime(2025, 3, day, hour, minute, second, tzinfo=tz)


@pytest.fixture
def act(email, no_handle_leak):
    return email.clients.activity


@pytest.fixture
def client(act):
    """A client of a tenant of its own, subscribed to the Exchange and general audit content."""
    held = Held(act.ActivityClient.get_client(None, f"tenant-{next(_tenants)}"))
    for kind in ("Audit.Exchange", "Audit.General"):
        held.start_subscription(kind, None)
    yield held
    held.release()


def ids(listing):
    return [x.content_id for x in listing]


# (start, end, ids): the window takes its start and leaves out its end; an absent bound is open.
WINDOWS = [
    (None, None, EXCHANGE[:3]),
    (at(9, 30), None, EXCHANGE[1:4]),
    (None, at(11), EXCHANGE[:2]),
    (at(9, 30), at(11), ["exch-0002"]),
    (at(9, 30, 1), at(11, 0, 1), ["exch-0003"]),
    (at(23, 59, 59), None, ["exch-0005"]),
    (at(0, day=2), None, []),
    (at(9, 30), at(9, 30), []),
    # An aware bound is compared in UTC, a naive one is taken as UTC.
    (at(10, 30, tz=datetime.timezone(datetime.timedelta(hours=1))), None, EXCHANGE[1:4]),
    (datetime.datetime(2025, 3, 1, 13, 15), None, EXCHANGE[3:]),
    # A date is its midnight.
    (datetime.date(2025, 3, 1), datetime.date(2025, 3, 2), EXCHANGE[:3]),
]


@pytest.mark.parametrize("start,end,expected", WINDOWS)
def test_time_window(client, start, end, expected):
    assert ids(client.list_content("Audit.Exchange", start, end)) == expected
    assert ids(client.list_content(content_type="Audit.Exchange", start_time=start, end_time=end)) == expected


def test_listing_without_bounds_is_the_first_page(client):
    first = client.list_content("Audit.Exchange")
    assert ids(first) == EXCHANGE[:PAGE]
    info = first[0]
    assert info.content_type == "Audit.Exchange" and info.created == at(8)
    assert info.expiration == at(8, day=8) and info.content_uri.endswith("/content/exch-0001")


@pytest.mark.parametrize("start,end,pages", [
    (None, None, [EXCHANGE[:3], EXCHANGE[3:]]),
    (at(9), None, [EXCHANGE[1:4], EXCHANGE[4:]]),
    (None, at(13, 15), [EXCHANGE[:3]]),
    (at(9), at(23, 59, 59), [EXCHANGE[1:4]]),
])
def test_paging_moves_the_start_past_the_last_entry(client, start, end, pages):
    seen = []
    while True:
        page = client.list_content("Audit.Exchange", start, end)
        if not len(page):
            break
        seen.append(ids(page))
        start = page[len(page) - 1].created + datetime.timedelta(microseconds=1)
    assert seen == pages


def test_listing_refusals(client):
    with pytest.raises(TypeError) as info:
        client.list_content("Audit.Exchange", at(9))  # one bound fits neither overload
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == 2
    with pytest.raises(TypeError) as info:
        client.list_content("Audit.Exchange", "2025-03-01", None)
    assert "can't build DateTime from 'str'" in info.value.args[0][1]
    with pytest.raises(RuntimeError, match="the end of the window lies before its start"):
        client.list_content("Audit.Exchange", at(11), at(9))
    with pytest.raises(RuntimeError, match="no enabled subscription to 'Audit.SharePoint'"):
        client.list_content("Audit.SharePoint")
    with pytest.raises(RuntimeError, match="unknown content type 'Audit.Nothing'"):
        client.list_content("Audit.Nothing", None, None)


def test_subscriptions_and_webhooks(act, client):
    hook = act.Webhook()
    assert hook.expiration is None
    hook.address, hook.auth_id = "https://hooks.invalid/audit", "secret-1"
    s = client.start_subscription("Audit.SharePoint", hook)
    assert s.content_type == "Audit.SharePoint" and s.status is act.SubscriptionStatus.ENABLED
    w = s.webhook
    assert (w.address, w.auth_id, w.expiration, w.status) == (
        "https://hooks.invalid/audit", "secret-1", None, act.WebhookStatus.ENABLED)
    # A webhook whose expiration has passed is taken as expired; a later one is kept as given.
    hook.expiration = datetime.datetime(2001, 1, 1)
    assert client.start_subscription("DLP.All", hook).webhook.status is act.WebhookStatus.EXPIRED
    later = datetime.datetime(2999, 12, 31, 23, 59, tzinfo=UTC)
    hook.expiration = later
    w = client.start_subscription("Audit.AzureActiveDirectory", hook).webhook
    assert w.status is act.WebhookStatus.ENABLED and w.expiration == later
    assert [x.content_type for x in client.list_subscriptions()] == [
        "Audit.AzureActiveDirectory", "Audit.Exchange", "Audit.General", "Audit.SharePoint", "DLP.All"]
    # Content announced to a working webhook is listed as the notifications sent; the array's items
    # still come as the declared ContentInfo, and the derived view is a cast away.
    entry = client.list_content("Audit.SharePoint")[0]
    assert type(entry) is act.ContentInfo and entry.content_id == "sp-0001"
    sent = act.Notification._cast_as(entry).value
    assert isinstance(sent, act.ContentInfo) and sent.content_id == "sp-0001"
    assert (sent.sent, sent.status) == (at(12, 1, day=3), act.NotificationStatus.SUCCESS)
    # Without a webhook nothing was announced: the entries are plain.
    assert act.Notification._cast_as(client.list_content("Audit.Exchange")[0]).code == 0
    client.stop_subscription("Audit.SharePoint")
    stopped = {x.content_type: x for x in client.list_subscriptions()}["Audit.SharePoint"]
    assert stopped.status is act.SubscriptionStatus.DISABLED
    assert stopped.webhook.status is act.WebhookStatus.DISABLED
    with pytest.raises(RuntimeError, match="no enabled subscription"):
        client.list_content("Audit.SharePoint")
    with pytest.raises(RuntimeError, match="no subscription to 'Audit.Nothing'|unknown content type"):
        client.stop_subscription("Audit.Nothing")


def test_clients_of_one_tenant_share_its_service(act, client):
    tenant = client.tenant_id
    other = act.ActivityClient.get_client(None, tenant)
    assert [x.content_type for x in other.list_subscriptions()] == ["Audit.Exchange", "Audit.General"]
    assert act.ActivityClient.get_client(None, tenant + "-x").list_subscriptions() is not None
    assert len(act.ActivityClient.get_client(None, tenant + "-y").list_subscriptions()) == 0
    with pytest.raises(RuntimeError, match="a tenant id is required"):
        act.ActivityClient.get_client(None, None)
    with pytest.raises(TypeError) as info:
        act.ActivityClient.get_client("provider", "t")
    assert len(info.value.args[0]) == 2


def test_friendly_names(client):
    names = client.list_friendly_names()
    assert [x.id for x in names] == ["Audit.AzureActiveDirectory", "Audit.Exchange", "Audit.General",
                                     "Audit.SharePoint", "DLP.All"]
    assert names[1].name == "Mailbox and administration audit"


def test_the_interface_reaches_the_same_service(act, client):
    view = act.IActivityClient._cast_as(client.obj).value
    assert type(view) is act.IActivityClient
    assert ids(view.list_content("Audit.General", None, None)) == ["gen-0001", "gen-0002"]
    assert len(view.fetch_content("gen-0002")) == 2


def common_fields(act):
    return {"id": uuid.UUID("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"),
            "organization_id": uuid.UUID("6b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"),
            "creation_time": at(7, 59, 30), "user_type": act.UserType.REGULAR, "user_key": "10037FFE8000A1B2",
            "result_status": act.ResultStatus.SUCCEEDED, "object_id": "mailbox/ana.ruiz",
            "user_id": "ana.ruiz@tenant.invalid", "client_ip": "192.0.2.17", "scope": act.Scope.ONLINE}


# (content id, position, class, its own fields and those of the common part that differ per kind)
RECORDS = [
    ("exch-0001", 0, "ExchangeAdminActivity", lambda a: {
        "record_type": a.RecordType.EXCHANGE_ADMIN, "workload": a.Workload.EXCHANGE, "operation": "Set-Mailbox",
        "modified_object_resolved_name": "Ana Ruiz", "external_access": False,
        "originating_server": "MBX-07 (15.20.1)", "organization_name": "tenant.invalid"}),
    ("exch-0002", 0, "ExchangeMailboxActivity", lambda a: {
        "record_type": a.RecordType.EXCHANGE_ITEM, "operation": "MailboxLogin",
        "logon_type": a.LogonType.OWNER, "internal_logon_type": a.LogonType.NOT_DEFINED,
        "mailbox_guid": uuid.UUID("11223344-5566-4778-899a-abbccddeeff0"),
        "mailbox_owner_upn": "ana.ruiz@tenant.invalid", "mailbox_owner_sid": "S-1-5-21-100-200-300-1001",
        "mailbox_owner_master_account_sid": "S-1-5-10", "logon_user_sid": "S-1-5-21-100-200-300-1001",
        "logon_user_display_name": "Ana Ruiz", "external_access": True, "originating_server": "MBX-07",
        "organization_name": "tenant.invalid", "client_info_string": "Client=WebServices",
        "client_ip_address": "198.51.100.4", "client_machine_name": "WS-ANA",
        "client_process_name": "mailer.exe", "client_version": "16.0.1"}),
    ("exch-0003", 0, "ExchangeMailboxAuditActivity", lambda a: {
        "operation": "SendAs", "send_as_user_smtp": "team@tenant.invalid",
        "send_as_user_mailbox_guid": uuid.UUID("aabbccdd-0011-4223-8445-566778899aab"),
        "send_on_behalf_of_user_smtp": None, "sendon_behalf_of_user_mailbox_guid": uuid.UUID(int=0)}),
    ("exch-0004", 0, "ExchangeMailboxAuditGroupActivity", lambda a: {
        "record_type": a.RecordType.EXCHANGE_ITEM_GROUP, "cross_mailbox_operations": "False",
        "dest_mailbox_id": "mbx-0009", "dest_mailbox_owner_upn": "ana.ruiz@tenant.invalid",
        "dest_mailbox_owner_sid": "S-1-5-21-100-200-300-1001", "dest_mailbox_owner_master_account_sid": None}),
    ("exch-0005", 1, "ExchangeAdminActivity", lambda a: {"operation": "Set-Mailbox"}),
    ("gen-0001", 0, "O365EmailMessageActivity", lambda a: {
        "record_type": a.RecordType.THREAT_INTELLIGENCE, "workload": a.Workload.THREAT_INTELLIGENCE,
        "detection_type": a.DetectionType.DELAYED, "detection_method": "File detonation",
        "internet_message_id": "<c0ffee@sender.invalid>", "network_message_id": "4e1d-77",
        "p1_sender": "bounce@sender.invalid", "p2_sender": "billing@sender.invalid",
        "sender_ip": "203.0.113.9", "subject": "Your invoice", "verdict": "Malware"}),
    ("gen-0002", 0, "O365URLTimeOfClickActivity", lambda a: {
        "record_type": a.RecordType.THREAT_INTELLIGENCE_URL, "app_name": "Mail", "source_id": "src-1",
        "url": "http://phish.invalid/login", "user_ip": "198.51.100.23",
        "blocked": True, "clicked_through": False, "time_of_click": at(8, 1, 2, day=2)}),
    ("gen-0002", 1, "O365URLTimeOfClickActivity", lambda a: {
        "app_name": "Teams", "blocked": None, "clicked_through": None, "time_of_click": None}),
]


@pytest.mark.parametrize("content_id,position,cls,fields", RECORDS)
def test_records_of_each_kind(act, client, content_id, position, cls, fields):
    records = client.fetch_content(content_id)
    item = records[position]
    assert type(item) is act.Content  # the array's items come as the declared class
    record = getattr(act, cls)._cast_as(item).value
    assert type(record) is getattr(act, cls) and isinstance(record, act.Content)
    expected = {**common_fields(act), **fields(act)}
    assert {k: getattr(record, k) for k in expected} == expected
    for k, v in expected.items():
        if hasattr(v, "__members__") or isinstance(v, (bool, uuid.UUID)):
            assert type(getattr(record, k)) is type(v), k


def test_nested_records(act, client):
    admin = act.ExchangeAdminActivity._cast_as(client.fetch_content("exch-0001")[0]).value
    assert [(p.name, p.value) for p in admin.parameters] == [("Identity", "ana.ruiz"), ("ProhibitSendQuota", "49GB")]
    assert [(p.name, p.old_value, p.new_value) for p in admin.modified_properties] == [
        ("ProhibitSendQuota", "40GB", "49GB")]
    audit = act.ExchangeMailboxAuditActivity._cast_as(client.fetch_content("exch-0003")[0]).value
    item = audit.item
    assert (item.id, item.subject, item.attachments) == ("item-77", "Quarterly figures", "figures.xlsx (12 KB)")
    assert (item.parent_folder.id, item.parent_folder.path) == ("folder-2", "\\Sent Items")
    assert len(audit.modified_properties) == 0
    group = act.ExchangeMailboxAuditGroupActivity._cast_as(client.fetch_content("exch-0004")[0]).value
    assert (group.folder.path, group.dest_folder.path) == ("\\Inbox", "\\Deleted Items")
    assert [f.path for f in group.folders] == ["\\Inbox", "\\Inbox\\Receipts"]
    assert [(i.id, i.subject, i.parent_folder) for i in group.affected_items] == [
        ("item-1", "Receipt 1", None), ("item-2", "Receipt 2", None)]
    message = act.O365EmailMessageActivity._cast_as(client.fetch_content("gen-0001")[0]).value
    assert list(message.recipients) == ["ana.ruiz@tenant.invalid", "team@tenant.invalid"]
    data = message.attachment_data
    assert (data.file_name, data.file_type, data.file_verdict, data.malware_family, data.sha256) == (
        "invoice.pdf.exe", "exe", act.FileVerdict.BAD, "Generic.Dropper", "a" * 64)
    plain = client.start_subscription("Audit.SharePoint", None) and client.fetch_content("sp-0001")[0]
    assert (plain.record_type, plain.workload, plain.operation) == (
        act.RecordType.SHARE_POINT, act.Workload.SHARE_POINT, "FileAccessed")
    assert act.O365EmailMessageActivity._cast_as(plain).code == 0  # a plain record is no derived one


def test_fetch_makes_new_records_and_refuses_unknown_ids(client):
    first = client.fetch_content("exch-0001")[0]
    first.operation = "changed here"
    assert client.fetch_content("exch-0001")[0].operation == "Set-Mailbox"
    with pytest.raises(RuntimeError, match="unknown content id 'nothing'"):
        client.fetch_content("nothing")


# (class, property, values that cross, a wrong value, its message)
NULLABLE = [
    ("O365URLTimeOfClickActivity", "blocked", [True, False], 1, "can't build bool from 'int'"),
    ("O365URLTimeOfClickActivity", "clicked_through", [False, True], "yes", "can't build bool from 'str'"),
    ("O365URLTimeOfClickActivity", "time_of_click", [at(8, 1, 2), datetime.datetime(2025, 3, 2, 8)], 5,
     "can't build DateTime from 'int'"),
    ("Webhook", "expiration", [later := datetime.datetime(2030, 1, 1, tzinfo=UTC), datetime.datetime(1, 1, 1)],
     "2030", "can't build DateTime from 'str'"),
]


@pytest.mark.parametrize("cls,prop,values,wrong,message", NULLABLE)
def test_nullable_values_absent_and_present(act, cls, prop, values, wrong, message):
    obj = getattr(act, cls)()
    assert getattr(obj, prop) is None
    for v in values:
        setattr(obj, prop, v)
        assert getattr(obj, prop) == v and type(getattr(obj, prop)) is type(v)
    with pytest.raises(TypeError, match=message):
        setattr(obj, prop, wrong)
    assert getattr(obj, prop) == values[-1]
    setattr(obj, prop, None)
    assert getattr(obj, prop) is None


def test_plain_values_refuse_none(act):
    info = act.ContentInfo()
    with pytest.raises(TypeError, match="can't build DateTime from 'NoneType'"):
        info.created = None
    record = act.Record()
    with pytest.raises(TypeError, match="can't build Guid from 'NoneType'"):
        record.id = None
    with pytest.raises(TypeError, match="can't build Workload value from 'int'"):
        record.workload = 6
    record.workload = act.Workload.SWAY
    assert record.workload is act.Workload.SWAY
    record.id = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
    assert record.id == uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")


# (what is done, the error, its message): refusals that must not narrow a value or pass silently.
REFUSALS = [
    (lambda a, c: setattr(c, "timeout", 2**31), OverflowError, "Int32"),
    (lambda a, c: setattr(c, "timeout", -2**31 - 1), OverflowError, "Int32"),
    (lambda a, c: a.ActivityClient(), TypeError, "type has no available constructor"),
    (lambda a, c: a.IActivityClient._reinterpret_obj(5),
     TypeError, "cannot convert from  'int' to 'orvane.email.clients.activity.IActivityClient'"),
    (lambda a, c: a.Webhook(address="x"), TypeError, ""),
    (lambda a, c: setattr(a.Subscription(), "webhook", a.Notification()), TypeError,
     "can't build Webhook value from 'orvane.email.clients.activity.Notification'"),
    (lambda a, c: setattr(a.Subscription(), "status", 1), TypeError, "can't build SubscriptionStatus value from 'int'"),
    (lambda a, c: setattr(a.Notification(), "status", a.SubscriptionStatus.ENABLED), TypeError,
     "can't build NotificationStatus value from"),
    (lambda a, c: c.start_subscription("Audit.Exchange"), TypeError, ""),
]


@pytest.mark.parametrize("action,error,message", REFUSALS)
def test_refusals(act, client, action, error, message):
    with pytest.raises(error, match=message):
        action(act, client.obj)


def test_client_properties_and_context(act, client):
    c = client.obj
    assert c.timeout == 100000 and c.tenant_id.startswith("tenant-") and c.resource_id is None
    c.timeout = -2**31
    assert c.timeout == -2**31
    c.resource_id = "https://manage.invalid"
    assert c.resource_id == "https://manage.invalid"
    c.tenant_id = None
    assert c.tenant_id is None and c.token_provider is None and c.multiple_services_token_provider is None
    with c as same:
        assert same is c


def test_a_client_refuses_after_its_block(act):
    with act.ActivityClient.get_client(None, f"tenant-{next(_tenants)}") as c:
        c.start_subscription("Audit.Exchange", None)
        assert c.list_subscriptions()
    for call in (lambda: c.list_subscriptions(), lambda: c.list_content("Audit.Exchange")):
        with pytest.raises(RuntimeError, match=r"ObjectDisposedException.*the client is disposed"):
            call()
    del c
