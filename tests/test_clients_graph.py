"""The Graph client over the stand-in's in-memory service: what a client creates can be listed,
fetched, changed and deleted back through it (folders, messages, attachments, categories,
classification overrides, notebooks), paging and queries, the routing of the overload groups, the
enumerations, nullable and date-time-with-offset values, and what never shows a token."""
import datetime
import itertools
import json

import pytest

from conftest import BUILD, Held, ROOT, binding_message, error_chains, import_report

_tenants = itertools.count()
GRAPH_CLIENT = "WrpNs_Orvane.WrpNs_Email.WrpNs_Clients.WrpNs_Graph.WrpCs_IGraphCl_30B6FCD4"


@pytest.fixture(scope="module")
def graph(email):
    return email.clients.graph


@pytest.fixture
def provider(email):
    return email.clients.TokenProvider.Outlook.get_instance("graph-client-id", "graph-client-secret", "graph-refresh")


@pytest.fixture
def tenant():
    return f"tenant-{next(_tenants)}"


@pytest.fixture
def client(graph, provider, tenant, no_handle_leak):
    held = Held(graph.GraphClient.get_client(provider, tenant))
    yield held
    held.release()


def message(email, subject, body="text", to="bob@example.test", sender="alice@example.test"):
    return email.mapi.MapiMessage(sender, to, subject, body)


def names(folders):
    return [f.display_name for f in folders]


def subjects(listing):
    return [m.subject for m in listing]


# ---------------------------------------------------------------- the module and its enumerations

def test_module_is_an_attribute_only(email, graph):
    import sys
    assert email.clients.graph is graph and "orvane.email.clients.graph" not in sys.modules
    assert graph.GraphClient._additional_interfaces == {email._lumvic._interop._IDisposableWrapper}
    assert not hasattr(graph.BaseRestObject, "_additional_interfaces")


def test_enumerations(graph):
    P, R = graph.CategoryPreset, graph.ResourceType
    assert P(-1) is P.NONE and P.NONE == -1 and P(24) is P.PRESET24 and len(P.__members__) == 26
    assert R.ME is R.NOT_SPECIFIED and R(0) is R.NOT_SPECIFIED
    assert list(R.__members__) == ["NOT_SPECIFIED", "ME", "USERS", "GROUPS"]
    assert [(n, int(m)) for n, m in graph.ClassificationType.__members__.items()] == [("FOCUSED", 0), ("OTHER", 1)]
    assert [(n, int(m)) for n, m in graph.UserRole.__members__.items()] == [
        ("NONE", 0), ("READER", 1), ("CONTRIBUTOR", 2), ("OWNER", 3)]
    import enum
    assert all(issubclass(e, enum.IntFlag) for e in (P, R, graph.ClassificationType, graph.UserRole))


@pytest.mark.parametrize("make,attr,enum_name", [
    (lambda g: g.OutlookCategory(), "preset", "CategoryPreset"),
    (lambda g: g.ClassificationOverride(), "classify_as", "ClassificationType"),
])
def test_plain_integers_are_no_members(graph, no_handle_leak, make, attr, enum_name):
    obj = make(graph)
    before = getattr(obj, attr)
    with pytest.raises(TypeError, match=f"can't build {enum_name} value from 'int'"):
        setattr(obj, attr, 1)
    assert getattr(obj, attr) == before
    member = type(before)(1)
    setattr(obj, attr, member)
    assert getattr(obj, attr) is member


def test_known_folders_reach_the_well_known_folders(graph, client):
    K = graph.KnownFolders
    assert not [n for n in dir(K) if n.startswith("set_")]
    for name, shown in [("INBOX", "Inbox"), ("DRAFTS", "Drafts"), ("SENT_ITEMS", "Sent Items"),
                        ("DELETED_ITEMS", "Deleted Items"), ("JUNKEMAIL", "Junk Email"), ("ARCHIVE", "Archive"),
                        ("OUTBOX", "Outbox"), ("CLUTTER", "Clutter"), ("CONVERSATION_HISTORY", "Conversation History"),
                        ("SCHEDULED", "Scheduled"), ("SEARCH_FOLDERS", "Search Folders"), ("SYNC_ISSUES", "Sync Issues"),
                        ("CONFLICTS", "Conflicts"), ("LOCAL_FAILURES", "Local Failures"),
                        ("SERVER_FAILURES", "Server Failures"), ("MSG_FOLDER_ROOT", "Top of Information Store"),
                        ("RECOVERABLE_ITEMS_DELETIONS", "Recoverable Items Deletions")]:
        value = getattr(K, name)
        assert isinstance(value, str) and getattr(K(), name) == value
        folder = client.get_folder(value)
        assert folder.display_name == shown and client.get_folder(value.upper()).item_id == folder.item_id
    assert (K.MAIL_FOLDERS, K.CONTACT_FOLDERS) == ("mailFolders", "contactFolders")
    with pytest.raises((AttributeError, TypeError)):
        K.INBOX = "x"


# ---------------------------------------------------------------- the factory and the client's settings

def test_get_client_gives_the_interface(email, graph, provider, tenant, no_handle_leak):
    with pytest.raises(TypeError, match="type has no available constructor"):
        graph.GraphClient()
    with pytest.raises(TypeError, match="type has no available constructor"):
        graph.IGraphClient()
    with graph.GraphClient.get_client(provider, tenant) as c:
        assert type(c) is graph.IGraphClient and not hasattr(graph.GraphClient, "list_folders")
        assert (c.tenant_id, c.resource, c.resource_id, c.timeout) == (tenant, graph.ResourceType.NOT_SPECIFIED, None, 100000)
        assert type(c.token_provider) is email.clients.TokenProvider and c.multiple_services_token_provider is None
        assert c.token_provider.client_id == "graph-client-id"
        c.list_folders()
    with pytest.raises(RuntimeError, match="the client is disposed"):
        c.list_folders()
    del c
    with pytest.raises(TypeError) as info:
        graph.GraphClient.get_client(provider)
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == 2
    with pytest.raises(RuntimeError, match="a tenant id is required"):
        graph.GraphClient.get_client(provider, "")


def test_settings_convert_and_refuse(graph, client):
    client = client.obj  # attributes are set on the wrapper itself
    client.timeout = 5000
    with pytest.raises(OverflowError):
        client.timeout = 2 ** 31
    assert client.timeout == 5000
    with pytest.raises(TypeError, match="can't build ResourceType value from 'int'"):
        client.resource = 1
    with pytest.raises(TypeError):
        del client.tenant_id
    client.token_provider = None
    assert client.token_provider is None
    with pytest.raises(RuntimeError, match="the client has no token provider"):
        client.list_folders()


def test_a_null_provider_takes_the_first_form(graph, tenant, hooks, no_handle_leak):
    c = graph.GraphClient.get_client(None, tenant)
    assert hooks.delegates("GraphClient") == ["call_000_GetClient"]
    assert c.token_provider is None and c.multiple_services_token_provider is None
    with pytest.raises(RuntimeError, match="the client has no token provider"):
        c.list_folders()
    del c


def test_clients_of_one_mailbox_share_it(graph, provider, tenant, no_handle_leak):
    a = graph.GraphClient.get_client(provider, tenant)
    b = graph.GraphClient.get_client(provider, tenant)
    other = graph.GraphClient.get_client(provider, tenant + "-other")
    folder = a.create_folder("Shared")
    assert b.get_folder(folder.item_id).display_name == "Shared"
    assert "Shared" not in names(other.list_folders())
    # A user's mailbox of the tenant is a mailbox of its own, and so is a group's.
    b.resource, b.resource_id = graph.ResourceType.USERS, "carol"
    assert "Shared" not in names(b.list_folders())
    b.create_folder("Carol's")
    b.resource = graph.ResourceType.ME
    assert "Carol's" not in names(b.list_folders()) and "Shared" in names(b.list_folders())
    b.resource, b.resource_id = graph.ResourceType.GROUPS, None
    with pytest.raises(RuntimeError, match="no resource id of a group"):
        b.list_folders()
    del a, b, other, folder


# ---------------------------------------------------------------- folders

def test_folder_round_trip(email, graph, client):
    top = client.create_folder("Projects")
    assert isinstance(top, graph.FolderInfo) and isinstance(top, graph.BaseRestObject)
    assert (top.display_name, top.content_count, top.content_unread_count, top.has_sub_folders, top.container_class) == (
        "Projects", 0, 0, False, "IPF.Note")
    child = client.create_folder(top.item_id, "Alpha")
    assert client.get_folder(top.item_id).has_sub_folders and names(client.list_folders(top.item_id)) == ["Alpha"]
    assert names(client.list_folders(id=top.item_id)) == ["Alpha"] and "Projects" in names(client.list_folders())
    # A rename goes through update_folder with the folder as it was read.
    child.display_name = "Beta"
    assert client.update_folder(child).display_name == "Beta"
    assert client.get_folder(child.item_id).display_name == "Beta"
    # Copying takes the subtree with its messages; moving keeps the folder's id.
    client.create_message(child.item_id, message(email, "in beta"))
    archive = graph.KnownFolders.ARCHIVE
    copy = client.copy_folder(archive, top.item_id)
    assert copy.item_id != top.item_id and names(client.list_folders(copy.item_id)) == ["Beta"]
    beta_copy = client.list_folders(copy.item_id)[0]
    assert beta_copy.content_count == 1 and subjects(client.list_messages(beta_copy.item_id)) == ["in beta"]
    moved = client.move_folder(archive, child.item_id)
    assert moved.item_id == child.item_id and names(client.list_folders(top.item_id)) == []
    assert sorted(names(client.list_folders(archive))) == ["Beta", "Projects"]
    client.delete(top.item_id)
    client.delete(copy.item_id)
    assert names(client.list_folders(archive)) == ["Beta"]
    with pytest.raises(RuntimeError, match="no folder has the id"):
        client.get_folder(top.item_id)


@pytest.mark.parametrize("call,text", [
    (lambda c, g: c.create_folder("Inbox"), "a folder named 'Inbox' exists"),
    (lambda c, g: c.create_folder(""), "a folder needs a display name"),
    (lambda c, g: c.delete(g.KnownFolders.INBOX), "the well-known folder 'Inbox' cannot be deleted"),
    (lambda c, g: c.delete(c.get_folder(g.KnownFolders.INBOX).item_id), "cannot be deleted"),
    (lambda c, g: c.move_folder(g.KnownFolders.ARCHIVE, g.KnownFolders.DRAFTS), "cannot be moved"),
    (lambda c, g: c.get_folder("no-such-folder"), "no folder has the id 'no-such-folder'"),
    (lambda c, g: c.delete("nothing-here"), "nothing has the id 'nothing-here'"),
])
def test_folder_refusals(graph, client, call, text):
    with pytest.raises(RuntimeError, match=text):
        call(client, graph)


@pytest.mark.parametrize("call,text", [
    (lambda c, g: c.delete(None), "an id is required"),
    (lambda c, g: c.fetch_category(None), "a category id is required"),
    (lambda c, g: c.update_category(g.OutlookCategory()), "a category id is required"),
    (lambda c, g: c.update_override(g.ClassificationOverride()), "an override id is required"),
    (lambda c, g: c.fetch_notebook(None), "a notebook id is required"),
    (lambda c, g: c.copy_notebook("", "group-1", "Copy"), "a notebook id is required"),
    (lambda c, g: c.get_one_note_operation_status(None), "an operation id is required"),
])
def test_a_missing_id_is_named_as_missing(graph, client, call, text):
    with pytest.raises(RuntimeError, match=text):
        call(client, graph)


def test_moving_a_folder_into_itself_is_refused(client):
    top = client.create_folder("Outer")
    inner = client.create_folder(top.item_id, "Inner")
    with pytest.raises(RuntimeError, match="cannot go into a folder of its own"):
        client.move_folder(inner.item_id, top.item_id)
    del top, inner


def test_folder_values_refuse_what_they_cannot_take(graph, email, no_handle_leak):
    f = graph.FolderInfo(None)
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        f.display_name = 3
    with pytest.raises(AttributeError):
        f.item_id = "x"
    with pytest.raises(TypeError, match="can't build MapiPropertyCollection value from 'str'"):
        graph.FolderInfo("x")
    assert isinstance(graph.FolderInfo(email.mapi.MapiPropertyCollection()).properties, email.mapi.MapiPropertyCollection)


# ---------------------------------------------------------------- messages and attachments

def test_message_round_trip(email, graph, client):
    drafts = graph.KnownFolders.DRAFTS
    created = client.create_message(drafts, message(email, "Quarterly report", "numbers"))
    mid = created.item_id
    assert mid and created.subject == "Quarterly report"
    listing = client.list_messages(drafts)
    assert isinstance(listing, graph.MessageInfoCollection) and len(listing) == listing.length == 1
    info = listing[0]
    assert isinstance(info, graph.MessageInfo) and (info.item_id, info.subject) == (mid, "Quarterly report")
    assert info.from_address.address == "alice@example.test" and [a.address for a in info.to] == ["bob@example.test"]
    with info:
        pass
    fetched = client.fetch_message(mid)
    assert (fetched.subject, fetched.body) == ("Quarterly report", "numbers")
    # A change reaches the service only through update_message.
    fetched.subject = "Quarterly report (final)"
    assert client.fetch_message(mid).subject == "Quarterly report"
    assert client.update_message(fetched).subject == "Quarterly report (final)"
    assert subjects(client.list_messages(drafts)) == ["Quarterly report (final)"]
    assert client.get_folder(drafts).content_unread_count == 1
    client.set_read(mid)
    assert client.get_folder(drafts).content_unread_count == 0
    copy = client.copy_message(graph.KnownFolders.ARCHIVE, mid)
    assert copy.item_id != mid and subjects(client.list_messages(graph.KnownFolders.ARCHIVE)) == ["Quarterly report (final)"]
    moved = client.move_message(graph.KnownFolders.INBOX, mid)
    assert moved.item_id == mid and len(client.list_messages(drafts)) == 0
    client.delete(mid)
    client.delete(copy.item_id)
    assert len(client.list_messages(graph.KnownFolders.INBOX)) == 0
    with pytest.raises(RuntimeError, match="no message has the id"):
        client.fetch_message(mid)


def test_sending(email, graph, client):
    sent = graph.KnownFolders.SENT_ITEMS
    client.send(message(email, "straight out"))
    client.send(message(email, "kept nowhere"), False)
    draft = client.create_message(graph.KnownFolders.DRAFTS, message(email, "from drafts"))
    client.send(draft.item_id)
    assert subjects(client.list_messages(sent)) == ["straight out", "from drafts"]
    assert len(client.list_messages(graph.KnownFolders.DRAFTS)) == 0
    assert client.get_folder(sent).content_unread_count == 0
    with pytest.raises(RuntimeError, match="the message has no recipients"):
        client.send(email.mapi.MapiMessage())
    del draft


def test_attachment_round_trip(email, graph, client):
    m = message(email, "with files")
    m.attachments.add("notes.txt", b"first")
    stored = client.create_message(graph.KnownFolders.INBOX, m)
    listed = client.list_attachments(stored.item_id)
    assert [a.display_name for a in listed] == ["notes.txt"] and listed[0].item_id
    other = email.mapi.MapiMessage()
    other.attachments.add("plan.bin", b"\x00\x01\x02")
    made = client.create_attachment(stored.item_id, other.attachments[0])
    assert made.item_id and (made.display_name, bytes(made.binary_data)) == ("plan.bin", b"\x00\x01\x02")
    assert [a.display_name for a in client.list_attachments(stored.item_id)] == ["notes.txt", "plan.bin"]
    assert bytes(client.fetch_attachment(made.item_id).binary_data) == b"\x00\x01\x02"
    assert [a.display_name for a in client.fetch_message(stored.item_id).attachments] == ["notes.txt", "plan.bin"]
    client.delete_attachment(listed[0].item_id)
    assert [a.display_name for a in client.list_attachments(stored.item_id)] == ["plan.bin"]
    with pytest.raises(RuntimeError, match="no attachment has the id"):
        client.fetch_attachment(listed[0].item_id)
    del m, stored, listed, other, made


def test_an_update_may_keep_the_stored_attachments(email, graph, client):
    m = message(email, "kept")
    m.attachments.add("a.txt", b"a")
    stored = client.create_message(graph.KnownFolders.INBOX, m)
    changed = client.fetch_message(stored.item_id)
    changed.attachments.clear()
    changed.subject = "kept, renamed"
    skip = graph.UpdateSettings()
    assert skip.skip_attachments is False
    skip.skip_attachments = True
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        skip.skip_attachments = 1
    assert skip.skip_attachments is True
    after = client.update_message(changed, skip)
    assert after.subject == "kept, renamed" and [a.display_name for a in after.attachments] == ["a.txt"]
    assert len(client.update_message(changed, None).attachments) == 0
    del m, stored, changed, skip, after


# ---------------------------------------------------------------- paging and queries

def test_paging_walks_the_folder(email, graph, client):
    folder = client.create_folder("Paged").item_id
    for i in range(7):
        client.create_message(folder, message(email, f"item {i}"))
    seen, page, flags = [], email.clients.PageInfo(3), []
    while page is not None:
        result = client.list_messages(folder, page, None)
        assert type(result) is graph.GraphMessagePageInfo and result.total_count == 7
        seen.append(subjects(result.items))
        flags.append((result.page_offset, result.absolute_offset, result.last_page))
        page = result.next_page
        # Made as the declared page type, although .NET hands out a Graph page.
        assert page is None or (type(page) is email.clients.PageInfo and graph.GraphMessagePageInfo._is_assignable(page))
    assert seen == [["item 0", "item 1", "item 2"], ["item 3", "item 4", "item 5"], ["item 6"]]
    assert flags == [(0, 0, False), (1, 3, False), (2, 6, True)]
    # A page given by its offset starts there.
    assert subjects(client.list_messages(folder, email.clients.PageInfo(2, 3), None).items) == ["item 6"]
    assert subjects(client.list_messages(folder, None, None).items) == [f"item {i}" for i in range(7)]
    with pytest.raises(RuntimeError, match="a page holds at least one item"):
        client.list_messages(folder, email.clients.PageInfo(0), None)


def test_queries_filter_the_listing(email, graph, client):
    folder = client.create_folder("Queried").item_id
    ids = {}
    for subject, to in [("invoice 1", "bob@example.test"), ("meeting", "carol@example.test"),
                        ("invoice 2", "carol@example.test")]:
        ids[subject] = client.create_message(folder, message(email, subject, to=to)).item_id
    client.set_read(ids["invoice 2"])

    def listed(build):
        q = graph.GraphQueryBuilder()
        build(q)
        return subjects(client.list_messages(folder, email.clients.PageInfo(10), q.get_query()).items)

    assert listed(lambda q: q.subject.contains("invoice")) == ["invoice 1", "invoice 2"]
    assert listed(lambda q: q.is_read.equals(True)) == ["invoice 2"]
    assert listed(lambda q: (q.is_read.equals(False), q.to.contains("carol"))) == ["meeting"]
    assert listed(lambda q: q.either(q.subject.equals("meeting"), q.subject.equals("invoice 1"))) == ["invoice 1", "meeting"]
    assert listed(lambda q: q.subject.order_by(False)) == ["meeting", "invoice 2", "invoice 1"]
    q = graph.GraphQueryBuilder()
    assert isinstance(q.is_read, email.tools.search.BoolComparisonField)


# ---------------------------------------------------------------- categories and classification overrides

def test_category_round_trip(graph, client):
    P = graph.CategoryPreset
    assert len(client.list_categories()) == 0
    red = client.create_category("Red team", P.PRESET0)
    assert (red.display_name, red.preset, red.color) == ("Red team", P.PRESET0, "preset0")
    plain = client.create_category("Plain", P.NONE)
    listed = client.list_categories()
    assert type(listed).__name__ == "_ListWrapper_557863CB"
    assert [(c.display_name, c.preset) for c in listed] == [("Red team", P.PRESET0), ("Plain", P.NONE)]
    assert client.fetch_category(plain.id).color == "none"
    red.preset = P.PRESET24
    assert client.update_category(red).color == "preset24"
    assert client.fetch_category(red.id).preset is P.PRESET24
    with pytest.raises(RuntimeError, match="a category named 'red TEAM' exists"):
        client.create_category("red TEAM", P.PRESET1)
    red.display_name = "Blue team"
    with pytest.raises(RuntimeError, match="cannot be changed"):
        client.update_category(red)
    client.delete(red.id)
    assert [c.display_name for c in client.list_categories()] == ["Plain"]
    with pytest.raises(RuntimeError, match="no category has the id"):
        client.fetch_category(red.id)
    del red, plain, listed


def test_override_round_trip(email, graph, client):
    T = graph.ClassificationType
    first = client.create_or_update_override(email.MailAddress("news@example.test"), T.OTHER)
    assert (first.sender.address, first.classify_as) == ("news@example.test", T.OTHER)
    # The same sender again changes its override, in any case.
    again = client.create_or_update_override(email.MailAddress("NEWS@example.test"), T.FOCUSED)
    assert again.id == first.id and again.classify_as is T.FOCUSED
    made = client.create_or_update_override(graph.ClassificationOverride(email.MailAddress("boss@example.test"), T.FOCUSED))
    listed = client.list_overrides()
    assert type(listed).__name__ == "_ListWrapper_CE4CA9F7"
    assert [(o.sender.address, o.classify_as) for o in listed] == [("news@example.test", T.FOCUSED),
                                                                   ("boss@example.test", T.FOCUSED)]
    made.classify_as = T.OTHER
    assert client.update_override(made).classify_as is T.OTHER
    made.sender = email.MailAddress("news@example.test")
    with pytest.raises(RuntimeError, match="an override for 'news@example.test' exists"):
        client.update_override(made)
    with pytest.raises(RuntimeError, match="no classification override has the id"):
        client.update_override(graph.ClassificationOverride("gone", email.MailAddress("x@example.test"), T.OTHER))
    client.delete(first.id)
    assert [o.sender.address for o in client.list_overrides()] == ["boss@example.test"]
    del first, again, made, listed


# ---------------------------------------------------------------- notebooks, identities, operations

def test_notebook_round_trip(graph, client):
    draft = graph.Notebook()
    assert draft.is_shared is None and draft.id is None and draft.links is None
    draft.display_name = "Research"
    made = client.create_notebook(draft)
    assert made.id and made.display_name == "Research" and made.is_shared is False and made.is_shared_specified
    assert made.is_default and made.user_role is graph.UserRole.OWNER
    assert made.links.one_note_web_url.endswith(made.id) and made.self.endswith(made.id)
    assert made.sections_url == made.self + "/sections" and made.section_groups_url == made.self + "/sectionGroups"
    assert made.created_by.user.display_name == client.tenant_id + "/me" and made.created_by.device is None
    created = made.created_date_time
    assert created.utcoffset() == datetime.timedelta(0) and made.last_modified_date_time == created
    now = datetime.datetime.now(datetime.timezone.utc)
    assert abs(now - created) < datetime.timedelta(minutes=5)
    second = client.create_notebook(draft_named(graph, "Diary"))
    assert second.is_default is False
    listed = client.list_notebooks()
    assert isinstance(listed, graph.NotebookCollection) and [n.display_name for n in listed] == ["Research", "Diary"]
    assert client.fetch_notebook(made.id).display_name == "Research"
    with pytest.raises(RuntimeError, match="a notebook named 'Diary' exists"):
        client.create_notebook(draft_named(graph, "Diary"))
    client.delete(second.id)
    assert [n.display_name for n in client.list_notebooks()] == ["Research"]
    del draft, made, second, listed


def draft_named(graph, name):
    n = graph.Notebook()
    n.display_name = name
    return n


def test_copying_a_notebook_to_a_group(graph, provider, client):
    source = client.create_notebook(draft_named(graph, "Handbook"))
    op_id = client.copy_notebook(source.id, "group-7", "Team handbook")
    assert isinstance(op_id, str)
    op = client.get_one_note_operation_status(op_id)
    assert (op.id, op.status, op.percent_complete) == (op_id, "Completed", "100")
    assert op.is_created_date_time_specified and op.created_date_time <= op.last_action_date_time
    group = graph.GraphClient.get_client(provider, client.tenant_id)
    group.resource, group.resource_id = graph.ResourceType.GROUPS, "group-7"
    copies = group.list_notebooks()
    assert [(n.display_name, n.is_shared, n.id) for n in copies] == [("Team handbook", True, op.resource_id)]
    assert op.resource_location == copies[0].self
    with pytest.raises(RuntimeError, match="no operation has the id 'nope'"):
        client.get_one_note_operation_status("nope")
    with pytest.raises(AttributeError):
        op.status = "x"
    del source, op, group, copies


def test_identity_records_keep_their_parts(graph, no_handle_leak):
    t = graph.Thumbnail()
    t.height, t.is_height_specified, t.url = 48, True, "https://img.invalid/48"
    with pytest.raises(TypeError, match="can't build bool from 'int'"):
        t.is_height_specified = 1
    thumbs = graph.ThumbnailSet()
    thumbs.small = t
    with pytest.raises(TypeError, match="can't build Thumbnail value from 'str'"):
        thumbs.large = "big"
    who = graph.Identity()
    who.display_name, who.thumbnails = "Dana", thumbs
    group = graph.IdentitySet()
    group.user = who
    small = group.user.thumbnails.small
    assert (small.height, small.is_height_specified, small.url, small.width) == (48, True, "https://img.invalid/48", 0)
    assert group.user.thumbnails.large is None and group.user is not group.user
    who.thumbnails = None
    assert who.thumbnails is None
    b = graph.Bucket()
    b.name, b.plan_id = "Backlog", "plan-1"
    assert (b.id, b.name, b.order_hint, b.plan_id) == (None, "Backlog", None, "plan-1")
    with pytest.raises(TypeError) as info:
        graph.Bucket(name="x")
    assert not isinstance(info.value.args[0], list)
    with pytest.raises(TypeError):
        del b.name
    links = graph.NotebookLinks()
    links.one_note_web_url = None
    assert links.one_note_web_url is None
    del t, thumbs, who, group, small, b, links


@pytest.mark.parametrize("shared,expected", [(-1, None), (0, False), (1, True)])
def test_notebook_times_keep_their_offset(graph, dotnet, test_types, no_handle_leak, shared, expected):
    import ctypes
    make = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.GraphProbes"), "NotebookAt", ctypes.c_void_p,
                     ctypes.c_int64, ctypes.c_int64, ctypes.c_int)
    two_hours = datetime.timedelta(hours=2)
    when = datetime.datetime(2026, 3, 1, 9, 30, tzinfo=datetime.timezone(two_hours))
    clock = (when.replace(tzinfo=None) - datetime.datetime(1, 1, 1)) // datetime.timedelta(microseconds=1) * 10
    n = test_types.wrap("cls", graph.Notebook, make(clock, two_hours // datetime.timedelta(microseconds=1) * 10, shared))
    created = n.created_date_time
    # The clock reads as it stands, beside its offset: 09:30 at +02:00, not shifted to UTC.
    assert (created.hour, created.minute, created.utcoffset()) == (9, 30, two_hours) and created == when
    assert n.last_modified_date_time - created == datetime.timedelta(minutes=1)
    assert n.is_shared is expected
    del n, created


def test_notebook_read_only_values(graph, no_handle_leak):
    n = graph.Notebook()
    for name in ("created_date_time", "is_default", "id", "user_role", "is_shared", "self"):
        with pytest.raises(AttributeError):
            setattr(n, name, None)
    n.is_default_specified = False
    assert n.is_default_specified is False and n.user_role is graph.UserRole.NONE
    assert n.created_date_time == datetime.datetime(1, 1, 1, tzinfo=datetime.timezone.utc)
    del n


# ---------------------------------------------------------------- constructors and collections

@pytest.mark.parametrize("args,kwargs,number", [
    ((), {}, 0),
    (("Red", "PRESET7"), {}, 1),
    ((), {"preset": "PRESET7", "display_name": "Red"}, 1),
    (("id-1", "Red", "PRESET7"), {}, 2),
    ((None, "PRESET0"), {}, 1),
])
def test_category_constructors_route(graph, hooks, no_handle_leak, args, kwargs, number):
    P = graph.CategoryPreset
    fix = lambda v: P[v] if isinstance(v, str) and v.startswith("PRESET") else v
    c = graph.OutlookCategory(*map(fix, args), **{k: fix(v) for k, v in kwargs.items()})
    assert hooks.delegates("OutlookCategory")[0] == f"ctor_{number:03d}_OutlookCategory"
    assert c.preset is (P.NONE if number == 0 else P.PRESET0 if args and args[0] is None else P.PRESET7)
    del c


@pytest.mark.parametrize("make,second", [
    (lambda g, e: g.OutlookCategory("Red", 7), "can't build CategoryPreset value from 'int'"),
    (lambda g, e: g.ClassificationOverride(sender="x@y.test", classify_as=g.ClassificationType.FOCUSED),
     "can't build MailAddress value from 'str'"),
])
def test_constructor_groups_list_their_misfits(graph, email, no_handle_leak, make, second):
    with pytest.raises(TypeError) as info:
        make(graph, email)
    messages = info.value.args[0]
    assert isinstance(messages, list) and len(messages) == 3 and second in messages[1]


def test_override_constructor_with_a_null_sender(graph, no_handle_leak):
    o = graph.ClassificationOverride(None, graph.ClassificationType.OTHER)
    assert o.sender is None and o.classify_as is graph.ClassificationType.OTHER
    del o


@pytest.mark.parametrize("kind,item", [("NotebookCollection", "Notebook"), ("FolderInfoCollection", "FolderInfo"),
                                       ("MessageInfoCollection", "MessageInfo")])
def test_collections_behave_as_lists(graph, no_handle_leak, kind, item):
    c = getattr(graph, kind)()
    assert len(c) == c.length == 0 and list(c) == []
    with pytest.raises(IndexError, match="pop from empty list"):
        c.pop()
    with pytest.raises(TypeError, match=f"can't build {item} value from 'str'"):
        c.append("x")
    with pytest.raises(TypeError, match=f"can't build {item} value from 'int'"):
        3 in c
    c.append(None)
    assert len(c) == 1 and c[0] is None
    if item != "MessageInfo":  # no MessageInfo is made from Python
        c.clear()
        x = getattr(graph, item)(None) if item == "FolderInfo" else getattr(graph, item)()
        c.append(x)
        assert c[0] is not c[-1] and c[0] == c[-1] and isinstance(c[:1], list) and isinstance(c.copy(), list)
        assert type(iter(c)).__name__.startswith("_IterWrapper_")
        with pytest.raises(ValueError, match=r"list.remove\(x\): x not in list"):
            c.remove(getattr(graph, item)(None) if item == "FolderInfo" else getattr(graph, item)())
        del x
    del c


# ---------------------------------------------------------------- routing of the overload groups

ROUTES = [  # (method, arguments, the delegate that runs)
    ("list_folders", (), {}, "call_000_ListFolders"),
    ("list_folders", ("x",), {}, "call_001_ListFolders"),
    ("list_folders", (), {"id": "x"}, "call_001_ListFolders"),
    ("create_folder", ("a",), {}, "call_000_CreateFolder"),
    ("create_folder", ("p", "a"), {}, "call_001_CreateFolder"),
    ("list_messages", ("x",), {}, "call_000_ListMessages"),
    ("list_messages", ("x", None, None), {}, "call_001_ListMessages"),
    ("send", ("id",), {}, "call_000_Send"),
    ("send", (None,), {}, "call_000_Send"),
    ("send", ("MSG",), {}, "call_001_Send"),
    ("send", ("MSG", True), {}, "call_002_Send"),
    ("update_message", ("MSG",), {}, "call_000_UpdateMessage"),
    ("update_message", ("MSG", None), {}, "call_001_UpdateMessage"),
    ("create_or_update_override", ("ADDR", "OTHER"), {}, "call_000_CreateOrUpdateOverride"),
    ("create_or_update_override", ("OVERRIDE",), {}, "call_001_CreateOrUpdateOverride"),
]


@pytest.mark.parametrize("method,args,kwargs,delegate", ROUTES)
def test_groups_route_by_order_and_converters(email, graph, client, hooks, method, args, kwargs, delegate):
    values = {"MSG": email.mapi.MapiMessage(), "ADDR": email.MailAddress("a@example.test"),
              "OTHER": graph.ClassificationType.OTHER, "OVERRIDE": graph.ClassificationOverride()}
    args = [values.get(a, a) if isinstance(a, str) else a for a in args]
    hooks.throw("IGraphClient::" + delegate)
    hooks.read()
    with pytest.raises(RuntimeError, match="fails as ORVANE_STANDIN_THROW asks"):
        getattr(client, method)(*args, **kwargs)
    assert hooks.delegates("IGraphClient") == [delegate]
    del values, args


@pytest.mark.parametrize("method,args,count", [
    ("send", ("MSG", 1), 3),
    ("create_or_update_override", ("ADDR", 1), 2),
    ("update_message", ("MSG", "settings"), 2),
    ("list_folders", (1,), 2),
])
def test_groups_list_every_misfit(email, client, hooks, method, args, count):
    values = {"MSG": email.mapi.MapiMessage(), "ADDR": email.MailAddress("a@example.test")}
    args = [values.get(a, a) if isinstance(a, str) else a for a in args]
    hooks.read()
    with pytest.raises(TypeError) as info:
        getattr(client, method)(*args)
    assert isinstance(info.value.args[0], list) and len(info.value.args[0]) == count
    assert hooks.delegates("IGraphClient") == []
    del values, args


def test_single_methods_raise_their_own_parse_error(client):
    with pytest.raises(TypeError) as info:
        client.list_categories(1)
    assert not isinstance(info.value.args[0], list)
    with pytest.raises(TypeError, match="can't build FolderInfo value from 'str'"):
        client.update_folder("x")
    with pytest.raises(TypeError, match="can't build CategoryPreset value from 'int'"):
        client.create_category("x", 1)
    with pytest.raises(TypeError, match="can't build String from 'int'"):
        client.get_folder(1)


# ---------------------------------------------------------------- faults mended

FACTORY = r"""
import json, sys
sys.path.insert(0, {tests!r})
import orvane.email as e
from conftest import Dotnet, Hooks
d = Dotnet()
h = Hooks(d)
h.read()
before = d.live_handles()
tp = e.clients.TokenProvider.Outlook.get_instance("i", "s", "r")
outcome = []
for call in (lambda: e.clients.graph.GraphClient.get_client(tp, "t"), lambda: e.clients.graph.GraphClient.get_client(None, "t")):
    try:
        call()
        outcome.append(None)
    except TypeError as x:
        outcome.append(str(x))
del tp
print("@@" + json.dumps({{"outcome": outcome, "log": [x for x in h.read() if "GetClient" in x],
                         "handles": d.live_handles() - before}}))
"""


def test_a_factory_of_an_unusable_result_type_asks_dotnet_nothing():
    out, _ = import_report(set={"ORVANE_STANDIN_FAIL_BIND": f"{GRAPH_CLIENT}::btp_IsAssignable", "ORVANE_STANDIN_CALL_LOG": "1"},
                           code=FACTORY.format(tests=str(ROOT / "tests")))
    message = binding_message(GRAPH_CLIENT, "btp_IsAssignable")
    assert out == {"outcome": [message, message], "log": [], "handles": 0}


GRAPH = "WrpNs_Orvane.WrpNs_Email.WrpNs_Clients.WrpNs_Graph."
# One call per type whose usability rests on other hosts, each checked before .NET is asked.
USES = ["g.GraphClient.get_client(None, 't')", "g.IGraphClient._type_of()", "g.BaseRestObject._type_of()",
        "g.FolderInfo(None)", "g.MessageInfo._type_of()", "g.MessageInfoCollection()", "g.GraphMessagePageInfo._type_of()",
        "g.GraphQueryBuilder()", "g.NotebookCollection()", "g.FolderInfoCollection()", "g.KnownFolders.INBOX",
        "g.Notebook()"]


@pytest.mark.parametrize("interop,delegate,own,relying", [
    ("Orvane.Lumvic.Interop.SiApiDisposable", "btp_CastTo", [],
     ["g.GraphClient.get_client(None, 't')", "g.IGraphClient._type_of()", "g.MessageInfo._type_of()"]),
    (GRAPH + "WrpCs_BaseRest_94BD1438", "get_Properties", ["g.BaseRestObject._type_of()"], ["g.FolderInfo(None)"]),
    (GRAPH + "WrpCs_GraphCli_1918CCF2", "get_Timeout", ["g.GraphClient.get_client(None, 't')"], []),
    (GRAPH + "WrpCs_KnownFol_0AC50AEB", "getsa_Inbox", ["g.KnownFolders.INBOX"], []),
    ("WrpNs_Orvane.WrpNs_Email.WrpNs_Clients.WrpCs_MessageI_1E0C8A1B", "get_Headers", [], ["g.MessageInfo._type_of()"]),
    ("WrpNs_Orvane.WrpNs_Email.WrpNs_Clients.WrpCs_PageInfo_43E3941D", "get_NextPage", [], ["g.GraphMessagePageInfo._type_of()"]),
    ("WrpNs_Orvane.WrpNs_Email.WrpNs_Tools.WrpNs_Search.WrpCs_MailQuer_DD15D531", "ctor_000_MailQueryBuilder", [],
     ["g.GraphQueryBuilder()"]),
    ("Orvane.Lumvic.Generic.SiApiCntList_ED84393C", "SqGetItem", [], ["g.NotebookCollection()"]),
    ("Orvane.Lumvic.Generic.SiApiCntCollection_5915E948", "SqLength", [], ["g.MessageInfoCollection()"]),
    ("Orvane.Lumvic.Generic.SiApiEnumerable_8CEDE2F0", "GetEnumerator", [], ["g.FolderInfoCollection()"]),
])
def test_a_failed_host_makes_its_graph_types_unusable(interop, delegate, own, relying):
    outcomes = dict(zip(USES, error_chains("g = orvane.email.clients.graph", USES,
                                           set={"ORVANE_STANDIN_FAIL_BIND": f"{interop}::{delegate}"})))
    message = binding_message(interop, delegate)
    assert {c: o for c, o in outcomes.items() if o} == {
        **{c: [message] for c in own}, **{c: ["one or more refereced type is not initialized", message] for c in relying}}


def test_tokens_and_secrets_never_show(email, graph, provider, tenant, tmp_path, no_handle_leak):
    L = email.tools.logging
    path = tmp_path / "graph.log"
    appender = L.FileAppender(str(path))
    logger = L.LoggerManager.create_logger("Orvane.Email.Clients.Graph", L.LogLevel.TRACE, appender)
    try:
        c = graph.GraphClient.get_client(provider, tenant)
        c.create_folder("Traced")
        c.list_folders()
        token = provider.get_access_token().token
        with pytest.raises(RuntimeError) as info:
            c.get_folder("no-such-folder")
        text = path.read_text()
        assert f"POST /me/mailFolders tenant={tenant}" in text and "GET /me/mailFolders" in text
        for secret in (token, "graph-client-secret", "graph-refresh"):
            assert secret not in text and secret not in str(c) and secret not in str(info.value)
        assert "Bearer ********" in text and str(c) == f"Graph client of tenant {tenant} (me)"
    finally:
        L.LoggerManager.remove_logger("Orvane.Email.Clients.Graph")
        appender.close()
    del c, info, logger, appender


@pytest.mark.parametrize("line,kept", [
    ('{"access_token": "SECRET", "token_type": "Bearer"}', '{"access_token": ********, "token_type": "Bearer"}'),
    ('{"client_secret":"SECRET","client_id":"app"}', '{"client_secret":********,"client_id":"app"}'),
    ("grant_type=refresh_token&refresh_token=SECRET&client_id=app", "grant_type=refresh_token&refresh_token=********&client_id=app"),
    ("clientSecret=SECRET accessToken: SECRET", "clientSecret=******** accessToken: ********"),
    ("'password': 'SECRET'", "'password': ********"),
    ("Authorization: Bearer SECRET", "Authorization: Bearer ********"),
])
def test_a_logger_masks_the_secrets_of_a_token_exchange(email, tmp_path, no_handle_leak, line, kept):
    L = email.tools.logging
    path = tmp_path / "exchange.log"
    appender = L.FileAppender(str(path))
    logger = L.LoggerManager.create_logger("graph-exchange", L.LogLevel.TRACE, appender)
    logger.write_line(line)
    appender.close()
    L.LoggerManager.remove_logger("graph-exchange")
    text = path.read_text()
    assert "SECRET" not in text and kept in text
    del logger, appender
