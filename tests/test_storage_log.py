"""What a personal storage's file reads back as: every kind of change made through the storage is
what a fresh open of the file shows; a file of the earlier one-tree layout opens and takes changes;
a file with one entry id twice is refused; a second writer of the same file is refused; merging a
storage with its own file is refused; date conditions of the storage query builder; a log mostly
superseded is compacted, and one of adds alone stays near its compacted size."""
import datetime as dt
import io
import os

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

import orvane.email as e
import container_files as cf

pst = e.storage.pst
mapi = e.mapi


def msg(subject, body="b"):
    return mapi.MapiMessage("a@x.test", "b@x.test", subject, body)


def folders(f):
    yield f
    for c in f.get_sub_folders():
        yield from folders(c)


def view(s):
    """The tree as a reader sees it: names, subjects in order, sub-folders in order."""
    def one(f):
        return (f.display_name, [m.subject for m in f.get_contents()], [one(c) for c in f.get_sub_folders()])
    return s.store.display_name, one(s.root_folder)


OPS = ["folder", "message", "messages", "move_message", "move_folder", "delete", "delete_many", "rename",
       "update", "move_contents", "move_subfolders", "store_name", "merge_folder"]


def apply(s, op, k, n):
    fs = list(folders(s.root_folder))
    f, g = fs[k % len(fs)], fs[(k // 7) % len(fs)]
    contents = list(f.get_contents())
    name = f"{op}{n}"
    try:
        if op == "folder":
            f.add_sub_folder(name)
        elif op == "message":
            f.add_message(msg(name))
        elif op == "messages":
            f.add_messages([msg(name + "a"), msg(name + "b")])
        elif op == "move_message" and contents:
            s.move_item(contents[k % len(contents)], g)
        elif op == "move_folder":
            s.move_item(f, g)
        elif op == "delete" and (contents or f.has_sub_folders):
            items = [m.entry_id for m in contents] + [c.entry_id for c in f.get_sub_folders()]
            f.delete_child_item(items[k % len(items)])
        elif op == "delete_many" and contents:
            f.delete_child_items([m.entry_id_string for m in contents[::2]])
        elif op == "rename" and f.entry_id_string != s.root_folder.entry_id_string:
            f.change_display_name(name)
        elif op == "update" and contents:
            f.update_message(contents[k % len(contents)].entry_id_string, msg(name))
        elif op == "move_contents":
            f.move_contents(g)
        elif op == "move_subfolders":
            f.move_subfolders(g)
        elif op == "store_name":
            s.store.change_display_name(name)
        elif op == "merge_folder":
            g.merge_with(f, True)
    except RuntimeError as x:
        # The refusals of the model (a folder into itself, the root moved); nothing changes then.
        assert "cannot move" in str(x) or "already" in str(x), x


programs = st.lists(st.tuples(st.sampled_from(OPS), st.integers(0, 10_000)), max_size=40)


@settings(max_examples=40, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(programs)
@example([("folder", 0), ("folder", 1), ("message", 1), ("move_folder", 1), ("delete", 0), ("message", 0)])
@example([("folder", 0), ("messages", 1), ("move_contents", 7), ("delete_many", 1), ("merge_folder", 8)])
@example([("folder", 0), ("message", 1), ("move_message", 8), ("move_message", 1), ("update", 0), ("delete", 1)])
@example([("move_folder", 1), ("move_message", 1)])
def test_every_change_reads_back_from_the_file(tmp_path_factory, program):
    path = str(tmp_path_factory.mktemp("log") / "p.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg("first"))
        for n, (op, k) in enumerate(program):
            apply(s, op, k, n)
        live = view(s)
    with pst.PersonalStorage.from_file(path) as s:
        assert view(s) == live
    with open(path, "rb") as f:
        again = io.BytesIO(f.read())
    with e.storage.olm.OlmStorage(again) as o:
        assert o.get_total_items_count() == sum(len(x) for x in _subjects(live[1]))


def _subjects(tree):
    yield tree[1]
    for c in tree[2]:
        yield from _subjects(c)


def earlier_layout(tmp_path, version=1):
    inbox = cf.folder("Inbox", messages=[cf.entry("old one"), cf.entry("old two")])
    tree = cf.store(cf.folder("", folders=[inbox]))
    path = tmp_path / "old.pst"
    path.write_bytes(cf.one_tree_file(tree) if version == 1 else cf.log_file(cf.tree_op(tree)))
    return str(path)


@pytest.mark.parametrize("version", [1, 2])
def test_a_file_of_the_earlier_layout_opens_and_takes_changes(tmp_path, version, no_handle_leak):
    path = earlier_layout(tmp_path, version)
    before = open(path, "rb").read()
    with pst.PersonalStorage.from_file(path, False) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == ["old one", "old two"]
    assert open(path, "rb").read() == before      # reading changes nothing
    detect = e.tools.FileFormatUtil.detect_file_format
    assert detect(path).file_format_type is e.FileFormatType.PST
    for n in range(3):
        with pst.PersonalStorage.from_file(path) as s:
            s.root_folder.get_sub_folder("Inbox").add_message(msg(f"new {n}"))
    assert open(path, "rb").read()[8] == 3        # the first change took the current layout
    assert detect(path).file_format_type is e.FileFormatType.PST
    with pst.PersonalStorage.from_file(path) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == \
            ["old one", "old two", "new 0", "new 1", "new 2"]


def test_moves_of_whole_tables_read_back_in_order(no_handle_leak):
    ids = {n: os.urandom(16) for n in ["A", "B", "C", "f0", "f1", "f2", "f3", "f4", "g0", "g1"]}
    f = {n: cf.folder(n, id=ids[n]) for n in ids if n[0] in "fg"}
    tree = cf.store(cf.folder("", folders=[
        cf.folder("A", [f["f%d" % i] for i in range(5)], [cf.entry("m%d" % i) for i in range(3)], id=ids["A"]),
        cf.folder("B", [f["g0"], f["g1"]], id=ids["B"]), cf.folder("C", id=ids["C"])]))
    all_, one = cf.move_all_op, cf.move_op
    changes = [all_(ids["A"], "folders", ids["B"]), one(ids["f2"], ids["A"]), all_(ids["B"], "folders", ids["A"]),
               cf.remove_op(ids["g1"]), all_(ids["A"], "folders", ids["C"]), one(ids["f0"], ids["C"]),
               all_(ids["A"], "messages", ids["B"]), one(ids["f1"], ids["B"]), all_(ids["C"], "folders", ids["B"]),
               one(ids["f2"], ids["g0"])]
    with pst.PersonalStorage.from_stream(io.BytesIO(cf.log_file(cf.tree_op(tree), b"".join(changes)))) as s:
        leaf = lambda n, sub=(): (n, [], list(sub))
        assert view(s)[1][2] == [
            leaf("A"),
            ("B", ["m0", "m1", "m2"], [leaf("f1"), leaf("g0", [leaf("f2")]), leaf("f3"), leaf("f4"), leaf("f0")]),
            leaf("C")]
    # Moving B's sub-folders into one below them is refused, however the way there was made.
    cycle = changes + [all_(ids["B"], "folders", ids["f2"])]
    with pytest.raises(RuntimeError, match="damaged message container: a change moves a folder into itself"):
        pst.PersonalStorage.from_stream(io.BytesIO(cf.log_file(cf.tree_op(tree), b"".join(cycle))))


same = os.urandom(16)
DUPLICATES = [
    ("two messages", cf.folder("", messages=[cf.entry("a", same), cf.entry("b", same)])),
    ("a message and its folder", cf.folder("", folders=[cf.folder("F", id=same, messages=[cf.entry("a", same)])])),
    ("a folder and the root", cf.folder("", id=same, folders=[cf.folder("F", id=same)])),
]


@pytest.mark.parametrize("tree", [d[1] for d in DUPLICATES], ids=[d[0] for d in DUPLICATES])
def test_one_entry_id_twice_is_damage(tmp_path, tree, no_handle_leak):
    for data in (cf.one_tree_file(cf.store(tree)), cf.log_file(cf.tree_op(cf.store(tree)))):
        with pytest.raises(RuntimeError, match="damaged message container: the entry id [0-9A-F]{32} names two of its items"):
            pst.PersonalStorage.from_stream(io.BytesIO(data))
    # A log that adds an item under an id the storage holds already is refused the same way.
    root_id = os.urandom(16)
    log = cf.log_file(cf.tree_op(cf.store(cf.folder("", id=root_id, messages=[cf.entry("a", same)]))),
                      cf.add_op(root_id, "messages", cf.entry("b", same)))
    with pytest.raises(RuntimeError, match="names two of its items"):
        pst.PersonalStorage.from_stream(io.BytesIO(log))


def test_a_second_writer_of_the_file_is_refused(tmp_path, no_handle_leak):
    path = str(tmp_path / "w.pst")
    with pst.PersonalStorage.create(path, pst.FileFormatVersion.UNICODE) as a:
        inbox = a.root_folder.add_sub_folder("Inbox")
        with pst.PersonalStorage.from_file(path) as b:
            b.root_folder.add_sub_folder("Other")
            with pytest.raises(RuntimeError, match="changed by another writer"):
                inbox.add_message(msg("lost?"))
            # What the file holds is the other writer's storage, whole.
            with pytest.raises(RuntimeError, match="takes no more changes"):
                inbox.add_message(msg("again"))
        del inbox
    with pst.PersonalStorage.from_file(path) as s:
        assert sorted(f.display_name for f in s.root_folder.get_sub_folders()) == ["Inbox", "Other"]


def test_merging_with_its_own_file_is_refused_before_anything_changes(tmp_path, no_handle_leak):
    path = tmp_path / "own.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg("one"))
    other = tmp_path / "other.pst"
    with pst.PersonalStorage.create(str(other), pst.FileFormatVersion.UNICODE) as s:
        s.root_folder.add_sub_folder("Inbox").add_message(msg("two"))
    link = tmp_path / "link.pst"
    link.symlink_to(path)
    before = path.read_bytes()
    for names in ([str(path)], [str(other), str(path)], [str(tmp_path / "." / "own.pst")], [str(link)]):
        with pst.PersonalStorage.from_file(str(path)) as s:
            with pytest.raises(RuntimeError, match="cannot merge with its own file"):
                s.merge_with(names)
            assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == ["one"]
        assert path.read_bytes() == before


# (builder field, condition, expected subjects) over three messages sent and delivered on three days.
DATES = [
    ("sent_date", lambda f: f.since(dt.datetime(2025, 6, 1)), ["June", "July"]),
    ("sent_date", lambda f: f.before(dt.datetime(2025, 6, 1)), ["May"]),
    ("sent_date", lambda f: f.on(dt.datetime(2025, 7, 4)), ["July"]),
    ("internal_date", lambda f: f.since(dt.datetime(2025, 6, 4)), ["July"]),
    ("internal_date", lambda f: f.before_or_equal(dt.datetime(2025, 6, 3)), ["May", "June"]),
]


@pytest.mark.parametrize("field,condition,expected", DATES)
def test_date_conditions_of_the_storage_query_builder(tmp_path, field, condition, expected, no_handle_leak):
    with pst.PersonalStorage.create(str(tmp_path / "d.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for subject, sent in (("May", dt.datetime(2025, 5, 20, 9, tzinfo=dt.timezone.utc)),
                              ("June", dt.datetime(2025, 6, 1, 9, tzinfo=dt.timezone.utc)),
                              ("July", dt.datetime(2025, 7, 4, 9, tzinfo=dt.timezone.utc))):
            m = mapi.MapiMessage("ann@example.test" if subject == "May" else "bob@example.test", "b@x.test",
                                 subject + " report", "b")
            m.client_submit_time = sent
            m.delivery_time = sent + dt.timedelta(days=2)
            inbox.add_message(m)
        b = pst.PersonalStorageQueryBuilder()
        condition(getattr(b, field))
        assert [m.subject for m in inbox.get_contents(b.get_query())] == [x + " report" for x in expected]
        # The example of standin/README.md, as written, over the same folder: May's by its sender, the others by date.
        q = e.tools.search.MailQuery('Subject contains/i "report" & (From = "ann@example.test" | SentDate >= #2025-06-01#)')
        assert [m.subject for m in inbox.get_contents(q)] == ["May report", "June report", "July report"]
        inbox.add_message(mapi.MapiMessage("ann@example.test", "b@x.test", "May notes", "b"))
        assert len(inbox.get_contents(q)) == 3
        del inbox, b, m, q


# Date fields near midnight at their own offsets: the day each shows is not the day of its instant in UTC.
SENT = ["Sat, 9 Mar 2024 18:30:00 -0800", "Sun, 10 Mar 2024 08:15:00 +1100", "Sun, 10 Mar 2024 12:00:00 +0000",
        "Mon, 11 Mar 2024 00:30:00 +0200"]
DAY = dt.date(2024, 3, 10)
BY_DAY = [
    ('SentDate < #2024-03-10#', lambda d: d < DAY),
    ('SentDate <= #2024-03-10#', lambda d: d <= DAY),
    ('SentDate = #2024-03-10#', lambda d: d == DAY),
    ('SentDate <> #2024-03-10#', lambda d: d != DAY),
    ('SentDate > #2024-03-10#', lambda d: d > DAY),
    ('SentDate >= #2024-03-10#', lambda d: d >= DAY),
]


def test_a_date_condition_compares_the_day_the_date_field_shows(tmp_path, no_handle_leak):
    # As IMAP's SENTBEFORE and its kin do (RFC 3501): the field's own date, its time and zone disregarded.
    import email.utils
    days = {f"at {i}": email.utils.parsedate_to_datetime(d).date() for i, d in enumerate(SENT)}
    with pst.PersonalStorage.create(str(tmp_path / "d.pst"), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i, date in enumerate(SENT):
            mail = e.MailMessage.load(io.BytesIO(f"From: a@x.test\r\nTo: b@x.test\r\nSubject: at {i}\r\n"
                                                 f"Date: {date}\r\n\r\nbody\r\n".encode()))
            inbox.add_message(mapi.MapiMessage.from_mail_message(mail))
        def found(q):
            return [m.subject for m in inbox.get_contents(q)]

        for text, holds in BY_DAY:
            assert found(e.tools.search.MailQuery(text)) == [k for k, d in days.items() if holds(d)], text
        b = e.clients.imap.ImapQueryBuilder()
        b.sent_date.before(dt.datetime(2024, 3, 10))
        assert found(b.get_query()) == ["at 0"]
        # A time given with the date compares instants, as before.
        assert found(e.tools.search.MailQuery("SentDate < #2024-03-10T00:00:00#")) == ["at 1"]
        del inbox, b, mail


@pytest.mark.parametrize("on_stream", [False, True])
def test_a_log_mostly_superseded_is_compacted(tmp_path, on_stream, no_handle_leak):
    path = tmp_path / "c.pst"
    stream = open(path, "w+b") if on_stream else None
    s = pst.PersonalStorage.create(stream or str(path), pst.FileFormatVersion.UNICODE, *([True] if on_stream else []))
    inbox = s.root_folder.add_sub_folder("Inbox")
    keep = [inbox.add_message(msg(f"keep {i}")) for i in range(5)]
    big = inbox.add_message(msg("v0", "x" * 300_000))
    sizes = []
    for i in range(1, 15):
        inbox.update_message(big, msg(f"v{i}", "x" * 300_000))
        if stream:
            stream.flush()
        sizes.append(os.path.getsize(path))
        live = view(s)
        # Every state of the file, compacted or not, reads back as the storage shows it.
        with pst.PersonalStorage.from_stream(io.BytesIO(path.read_bytes())) as again:
            assert view(again) == live
    # Superseded copies were dropped: the file never held more than a few of them (a Python file
    # is not cut, so it keeps its longest length, but grows no further).
    assert max(sizes) < 7 * 300_000
    assert sizes[-1] < max(sizes) if not on_stream else sizes[-1] == max(sizes[:8])
    assert live[1][2][0][1] == [f"keep {i}" for i in range(5)] + ["v14"]
    s.__exit__(None, None, None)
    del inbox, s
    if stream:
        stream.close()


def test_a_storage_that_only_receives_adds_compacts_and_stays_near_its_compacted_size(tmp_path, no_handle_leak):
    # Each index written supersedes the ones before it and the listing fields of the adds since:
    # counted as garbage, they bring a compaction before the file outgrows half as much again as
    # what it holds (past the MiB of garbage that a compaction waits for).
    path, copy = tmp_path / "adds.pst", tmp_path / "copy.pst"
    n, windows, sizes, worst = 8000, 8, [], 0.0
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        inbox = s.root_folder.add_sub_folder("Inbox")
        for w in range(windows):
            s.save_as(str(copy), pst.FileFormat.PST)
            compacted = os.path.getsize(copy)      # the least it holds while this window adds more
            window = []
            for i in range(w * n // windows, (w + 1) * n // windows):
                inbox.add_message(msg(f"m{i}"))
                window.append(os.path.getsize(path))
            worst = max(worst, (max(window) - (1 << 20)) / compacted)
            sizes += window
        assert inbox.content_count == n
        del inbox
    assert worst <= 1.5
    assert any(b < a for a, b in zip(sizes, sizes[1:]))   # it compacted on the way
    with pst.PersonalStorage.from_file(str(path), False) as s:
        assert [m.subject for m in s.root_folder.get_sub_folder("Inbox").get_contents()] == [f"m{i}" for i in range(n)]


def bodies(s):
    """Every message's subject and body, folder by folder."""
    return [(m.subject, s.extract_message(m).body) for f in folders(s.root_folder) for m in f.get_contents()]


def storage_to_copy(path, how):
    """A storage of two folders, one message changed since it was added, opened as how says."""
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        s.store.change_display_name("Store")
        inbox = s.root_folder.add_sub_folder("Inbox")
        for i in range(30):
            inbox.add_message(msg(f"m{i}", f"body {i} " * (i * 40)))
        s.root_folder.add_sub_folder("Archive").add_sub_folder("2024").add_message(msg("old", "kept"))
        inbox.update_message(inbox.get_contents()[3].entry_id_string, msg("m3 changed", "changed"))
        del inbox
    if how == "stream":
        return pst.PersonalStorage.from_stream(io.BytesIO(path.read_bytes()))
    s = pst.PersonalStorage.from_file(str(path))
    inbox = s.root_folder.get_sub_folder("Inbox")
    if how == "changed, not reopened":
        inbox.update_message(inbox.get_contents()[5].entry_id_string, msg("m5 changed", "changed too"))
    elif how == "added to, not reopened":
        inbox.add_message(msg("late", "added since"))
        s.root_folder.get_sub_folder("Archive").add_message(msg("late too", "added since"))
    del inbox
    return s


@pytest.mark.parametrize("how", ["file", "changed, not reopened", "added to, not reopened", "stream"])
@pytest.mark.parametrize("target", ["file", "stream", "its own file"])
def test_a_copy_saved_reads_as_the_storage_it_was_made_of(tmp_path, how, target, no_handle_leak):
    path = tmp_path / "s.pst"
    s = storage_to_copy(path, how)
    try:
        expected = (view(s), bodies(s))
        if target == "stream":
            out = io.BytesIO(b"before")
            out.seek(6)
            s.save_as(out, pst.FileFormat.PST)
            data = out.getvalue()
            assert data[:6] == b"before"
            copy = pst.PersonalStorage.from_stream(io.BytesIO(data[6:]))
        else:
            to = path if target == "its own file" and how != "stream" else tmp_path / "copy.pst"
            s.save_as(str(to), pst.FileFormat.PST)
            copy = pst.PersonalStorage.from_file(str(to), False)
        with copy:
            assert (view(copy), bodies(copy)) == expected
        if target != "its own file":   # a storage whose file another took the place of is opened again
            assert (view(s), bodies(s)) == expected
    finally:
        s.__exit__(None, None, None)
