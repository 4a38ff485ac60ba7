"""What a personal storage opens with after another program damaged a change in the middle of its
log, with folder and item changes after it: the damaged change is lost, and a later change that may
rest on what it (or a change left out for it) changed is left out whole and named in the warning;
no message a change made is lost by a later change taking what a left-out one would have moved away,
none a change made deleted comes back but through a change named as left out, each message shows in
a folder with a message that stood there together, and no folder shows two sub-folders of one name.
Random histories of folder and item calls, with one or two changes damaged, are compared with a model
of that promise."""
import copy
import re
import struct

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

import orvane.email as e

pst = e.storage.pst
mapi = e.mapi

MIDDLE_LOST = "changes in the middle of the storage's log were lost"
TAIL_LOST = "the storage's last changes were lost"


def msg(subject):
    return mapi.MapiMessage("a@x.test", "b@x.test", subject, subject.upper())


def subject_is(subject):
    c = mapi.MapiPropertyCollection()
    c.add(0x0037001F, mapi.MapiProperty(0x0037001F, subject.encode("utf-16-le")))
    return c


def head(path):
    """The newest head: counter, where its log starts and ends, its first and last change."""
    with open(path, "rb") as f:
        data = f.read(144)
    return max(struct.unpack_from("<qqqqq", data, at + 16) for at in (16, 80))


def damage(path, lo, hi):
    """Up to 64 bytes of 0xEE written into the middle of the change whose frames lie in [lo, hi)."""
    at = max(lo + 13, (lo + hi) // 2 - 32)
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(b"\xee" * min(64, hi - at))


def listing(path):
    """Every folder of the storage by its path, with its messages' subjects in order."""
    out = []
    with pst.PersonalStorage.from_file(str(path), False) as s:
        def one(f, at):
            out.append((at or "/", [m.subject for m in f.get_contents()]))
            for c in f.get_sub_folders():
                one(c, at + "/" + c.display_name)
        one(s.root_folder, "")
    return out


class Recorder:
    """Calls made on a storage, each with where its frames lie in the file."""

    def __init__(self, path):
        self.path, self.frames = path, []

    def __call__(self, call):
        before = head(self.path)
        result = call()
        after = head(self.path)
        assert after[1] == before[1] and after[4] == before[4] + 1, "one change, in the same log"
        self.frames.append((before[2], after[2]))
        return result


def left_out(said):
    """The changes the warning names as lost and as left out, by their numbers; past the state it
    opens at when the last ones were lost, every later change."""
    def numbers(text):
        text = re.sub(r"^\d+ changes \((.*)\)$", r"\1", text.replace("change ", ""))
        out = set()
        for part in text.split(", "):
            lo, _, hi = part.partition(" to ")
            out.update(range(int(lo), int(hi or lo) + 1))
        return out
    if TAIL_LOST in said:
        reached, named = map(int, re.search(r"up to change (\d+) intact, of the (\d+)", said).groups())
        return set(range(reached + 1, named + 1)), set()
    m = re.search(r"which its head names, (.*?)(?:, and its changes after change (\d+))? could not be read"
                  r"(?:; (.*?) after them, which)?", said)
    lost = numbers(m.group(1))
    if m.group(2):
        lost |= set(range(int(m.group(2)) + 1, int(re.search(r"up to change (\d+), which", said).group(1)) + 1))
    return lost, numbers(m.group(3)) if m.group(3) else set()


# ---- the reproductions, each a fixed row: (setup, the change lost, the changes after it, the listing)

def s_folders(*names):
    def setup(s, r):
        return {n: r(lambda n=n: s.root_folder.add_sub_folder(n)) for n in names}
    return setup


def fill(s, r, f, *subjects):
    ids = [r(lambda x=x: f.add_message(msg(x))) for x in subjects]
    return ids


def moved_contents_then_deleted(s, r, f):
    fill(s, r, f["A"], "a1", "a2")
    fill(s, r, f["B"], "b1")
    return (lambda: f["C"].add_message(msg("c3")),
            [lambda: f["A"].move_contents(f["B"]), lambda: s.root_folder.delete_child_item(f["A"].entry_id)])


def moved_subfolders_then_deleted(s, r, f):
    q = r(lambda: f["A"].add_sub_folder("Q"))
    fill(s, r, q, "q1")
    return (lambda: f["C"].add_message(msg("c3")),
            [lambda: f["A"].move_subfolders(f["B"]), lambda: s.root_folder.delete_child_item(f["A"].entry_id)])


def lost_move(what):
    def case(s, r, f):
        fill(s, r, f["A"], "a1")
        fill(s, r, f["B"], "b1")
        fill(s, r, f["C"], "c1")
        lost = {"a message in": lambda: s.move_item(f["A"].get_contents()[0], f["B"]),
                "a folder in": lambda: s.move_item(f["C"], f["B"]),
                "a message out": lambda: s.move_item(f["B"].get_contents()[0], f["A"]),
                "the contents out": lambda: f["A"].move_contents(f["B"])}[what]
        return lost, [lambda: s.root_folder.delete_child_item(f["B"].entry_id)]
    return case


def name_freed(how):
    def case(s, r, f):
        fill(s, r, f["A"], "f1", "f2")
        lost = (lambda: s.root_folder.delete_child_item(f["A"].entry_id)) if how == "deleted" \
            else (lambda: f["A"].change_display_name("G"))
        made = []
        return lost, [lambda: made.append(s.root_folder.add_sub_folder("A")),
                      lambda: made[0].add_message(msg("n1"))]
    return case


def moved_contents_then_updated(s, r, f):
    fill(s, r, f["A"], "r1")
    eid = fill(s, r, f["A"], "s17")[0]
    top = s.root_folder
    return (lambda: f["C"].add_message(msg("c3")),
            [lambda: f["A"].move_contents(top), lambda: top.update_message(eid, msg("s22")),
             lambda: top.update_message(eid, msg("s23"))])


REPRODUCTIONS = {
    # The left-out move of a folder's messages leaves them there: the delete of the folder is left out too.
    "move_contents left out, then the folder deleted":
        (moved_contents_then_deleted, [("/", []), ("/A", ["a1", "a2"]), ("/B", ["b1"]), ("/C", [])], 2),
    "move_subfolders left out, then the folder deleted":
        (moved_subfolders_then_deleted, [("/", []), ("/A", []), ("/A/Q", ["q1"]), ("/B", []), ("/C", [])], 2),
    # A folder from before the loss may hold what the lost change moved in or out: not deleted.
    "a message moved in lost, then the folder deleted":
        (lost_move("a message in"), [("/", []), ("/A", ["a1"]), ("/B", ["b1"]), ("/C", ["c1"])], 1),
    "a folder moved in lost, then the folder deleted":
        (lost_move("a folder in"), [("/", []), ("/A", ["a1"]), ("/B", ["b1"]), ("/C", ["c1"])], 1),
    "a message moved out lost, then the folder deleted":
        (lost_move("a message out"), [("/", []), ("/A", ["a1"]), ("/B", ["b1"]), ("/C", ["c1"])], 1),
    "the contents moved out lost, then the folder deleted":
        (lost_move("the contents out"), [("/", []), ("/A", ["a1"]), ("/B", ["b1"]), ("/C", ["c1"])], 1),
    # A name the lost change freed: the folder made later under it is left out, with what went into it.
    "a folder deleted lost, then one of its name made":
        (name_freed("deleted"), [("/", []), ("/A", ["f1", "f2"]), ("/B", []), ("/C", [])], 2),
    "a folder renamed lost, then one of its name made":
        (name_freed("renamed"), [("/", []), ("/A", ["f1", "f2"]), ("/B", []), ("/C", [])], 2),
    # A message the left-out move would have moved takes no later message: it shows as it stood.
    "move_contents left out, then a message of it updated":
        (moved_contents_then_updated, [("/", []), ("/A", ["r1", "s17"]), ("/B", []), ("/C", [])], 3),
}


@pytest.mark.parametrize("case", list(REPRODUCTIONS))
def test_a_change_after_a_lost_one_takes_nothing_the_storage_kept(tmp_path, capfd, case, no_handle_leak):
    build, expected, skipped = REPRODUCTIONS[case]
    path = tmp_path / "d.pst"
    with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
        r = Recorder(path)
        f = s_folders("A", "B", "C")(s, r)
        lost, later = build(s, r, f)
        r(lost)
        lo, hi = r.frames[-1]
        for call in later:
            r(call)
        r(lambda: s.root_folder.add_message(msg("late")))  # kept: a change lost in the middle, not the last
        del f, lost, later
    damage(path, lo, hi)
    capfd.readouterr()
    expected = [(p, subjects + ["late"] if p == "/" else subjects) for p, subjects in expected]
    assert listing(path) == expected
    said = capfd.readouterr().err
    gone, out = left_out(said)
    assert MIDDLE_LOST in said and len(gone) == 1 and len(out) == skipped, said
    # The next change writes an index: the state opened is the state from then on.
    with pst.PersonalStorage.from_file(str(path)) as s:
        s.root_folder.get_sub_folder("B").add_message(msg("later"))
    capfd.readouterr()
    expected = [(p, subjects + ["later"] if p == "/B" else subjects) for p, subjects in expected]
    assert listing(path) == expected and capfd.readouterr().err == ""


# ---- the model: folders and messages by entry id; each call as what it did, by ids

class Model:
    def __init__(self, top):
        self.top = top
        self.folders = {top: (None, "")}   # id: (parent, name)
        self.messages = {}                 # id: (folder, subject)
        self.order = [top]                 # folders in the order made, which calls draw from
        self.hidden = set()                # messages no call draws

    def below(self, f):
        """f and every folder below it."""
        out, todo = [], [f]
        while todo:
            x = todo.pop()
            out.append(x)
            todo += [c for c, (p, _) in self.folders.items() if p == x]
        return out

    def subs(self, f):
        return [c for c, (p, _) in self.folders.items() if p == f]

    def names(self, f):
        return [self.folders[c][1] for c in self.subs(f)]

    def apply(self, call):
        """The call made on the model; False when it names what the model does not hold. A call on a
        folder writes that folder's properties as they are then (its name among them), whatever an
        earlier change left out would have made them."""
        kind, a, b, c, stamp = call
        if not self.applied(kind, a, b, c):
            return False
        if stamp and stamp[0] in self.folders:
            self.folders[stamp[0]] = (self.folders[stamp[0]][0], stamp[1])
        return True

    def stamped(self, call):
        """The folder whose properties a call writes, as the model holds it before the call."""
        kind, a, b, c = call
        if kind in ("folder", "add"):
            return b
        if kind in ("update", "change"):
            return self.messages[a[0]][0]
        if kind == "delete":
            return self.messages[a][0] if a in self.messages else self.folders[a][0]
        return a if kind in ("move_contents", "move_subfolders", "rename") else None

    def applied(self, kind, a, b, c):
        held = lambda *ids: all(x in self.folders or x in self.messages for x in ids)
        if kind == "folder":
            if not held(b):
                return False
            self.folders[a] = (b, c)
            self.order.append(a)
        elif kind == "add":
            if not held(b):
                return False
            self.messages[a] = (b, c)
        elif kind in ("update", "change"):
            if not held(*a):
                return False
            for m in a:
                self.messages[m] = (self.messages[m][0], b)
        elif kind == "delete":
            if not held(a):
                return False
            if a in self.messages:
                del self.messages[a]
            else:
                gone = set(self.below(a))
                for x in gone:
                    del self.folders[x]
                for m in [m for m, (f, _) in self.messages.items() if f in gone]:
                    del self.messages[m]
        elif kind == "move":
            if not held(a, b):
                return False
            if a in self.messages:
                self.messages[a] = (b, self.messages[a][1])
            else:
                self.folders[a] = (b, self.folders[a][1])
        elif kind == "move_contents":
            if not held(a, b):
                return False
            for m, (f, subject) in list(self.messages.items()):
                if f == a:
                    self.messages[m] = (b, subject)
        elif kind == "move_subfolders":
            if not held(a, b):
                return False
            for x in self.subs(a):
                self.folders[x] = (b, self.folders[x][1])
        elif kind == "rename":
            if not held(a):
                return False
            self.folders[a] = (self.folders[a][0], b)
        return True

    def state(self):
        return dict(self.folders), dict(self.messages)


NAMES = ["A", "B", "C", "D"]
KINDS = ["folder", "add", "add", "update", "change", "delete", "move", "move_contents", "move_subfolders",
         "rename"]


def drawn_call(model, kind, x, y, n):
    """The call (kind, ...) by ids that x and y pick on the model, or None where it would be refused
    or would make two sub-folders of one name (which the storage never makes by itself here)."""
    folders = [f for f in model.order if f in model.folders]
    f, g = folders[x % len(folders)], folders[y % len(folders)]
    messages = sorted(set(model.messages) - model.hidden)
    inner = [i for i in folders if i != model.top]
    if kind == "folder":
        name = NAMES[y % len(NAMES)]
        return None if name in model.names(f) else ("folder", None, f, name)
    if kind == "add":
        return ("add", None, f, f"s{n}")
    if kind == "update" and messages:
        return ("update", [messages[x % len(messages)]], f"u{n}", None)
    if kind == "change":
        mine = sorted(m for m, (p, _) in model.messages.items() if p == f and m not in model.hidden)
        return ("change", mine[::1 + y % 2], f"c{n}", None) if mine else None
    if kind == "delete" and messages + inner:
        return ("delete", (messages + inner)[x % len(messages + inner)], None, None)
    if kind == "move":
        items = messages + inner
        if not items:
            return None
        item = items[x % len(items)]
        if item in model.folders and (g in model.below(item) or model.folders[item][1] in
                                      [model.folders[c][1] for c in model.subs(g) if c != item]):
            return None
        return ("move", item, g, None)
    if kind == "move_contents":
        return None if f == g else ("move_contents", f, g, None)
    if kind == "move_subfolders":
        moving = model.names(f)
        if g in model.below(f) or not moving or set(moving) & set(model.names(g)):
            return None
        return ("move_subfolders", f, g, None)
    if kind == "rename" and inner:
        r = inner[x % len(inner)]
        name = NAMES[y % len(NAMES)]
        siblings = [model.folders[c][1] for c in model.subs(model.folders[r][0]) if c != r]
        return None if name in siblings else ("rename", r, name, None)
    return None


def made_on(s, call, model):
    """The call made on the storage; the entry id of what it made, if it made one."""
    kind, a, b, c = call
    folder = lambda i: s.get_folder_by_id(i)
    if kind == "folder":
        return folder(b).add_sub_folder(c).entry_id_string
    if kind == "add":
        return folder(b).add_message(msg(c))
    if kind == "update":
        parent = s.get_parent_folder(a[0])
        parent.update_message(a[0], msg(b))
    elif kind == "change":
        s.get_parent_folder(a[0]).change_messages(a, subject_is(b))
    elif kind == "delete":
        s.get_parent_folder(a).delete_child_item(bytes.fromhex(a))
    elif kind == "move":
        item = s.get_folder_by_id(a) if a in model.folders else \
            next(m for m in s.get_parent_folder(a).get_contents() if m.entry_id_string == a)
        s.move_item(item, folder(b))
    elif kind == "move_contents":
        folder(a).move_contents(folder(b))
    elif kind == "move_subfolders":
        folder(a).move_subfolders(folder(b))
    elif kind == "rename":
        folder(a).change_display_name(b)
    return None


def read_state(path):
    """The storage as opened: folders (parent, name) and messages (folder, subject) by entry id."""
    folders, messages = {}, {}
    with pst.PersonalStorage.from_file(str(path), False) as s:
        def one(f, parent):
            fid = f.entry_id_string
            folders[fid] = (parent, f.display_name if parent else "")
            for m in f.get_contents():
                messages[m.entry_id_string] = (fid, m.subject)
            for c in f.get_sub_folders():
                one(c, fid)
        one(s.root_folder, None)
    return folders, messages


def made_calls(s, model, program, first, record=None):
    """The calls of program that are not refused made on the storage and the model alike, each
    with the folder it writes the properties of; the model's state before each, and after the last."""
    calls, states = [], []
    for n, (kind, x, y) in enumerate(program, first):
        call = drawn_call(model, kind, x, y, n)
        if call is None:
            continue
        states.append(copy.deepcopy(model.state()))
        made = (record or (lambda c: c()))(lambda: made_on(s, call, model))
        stamped = model.stamped(call)
        if made is not None:
            call = (call[0], made) + call[2:]
        assert model.apply(call + (None,))
        call += ((stamped, model.folders[stamped][1]) if stamped else None,)
        calls.append(call)
    states.append(copy.deepcopy(model.state()))
    return calls, states


_INDEXED = {}


def indexed_storage(path):
    """The folders and messages of SETUP, then a large message whose add writes an index, so that the
    calls after it are made on folders whose messages are the index's records: the file's bytes and
    the model of it (made once)."""
    if not _INDEXED:
        with pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE) as s:
            model = Model(s.root_folder.entry_id_string)
            made_calls(s, model, SETUP, 0)
            # In a folder of its own that no call draws: a change that wrote it again or deleted it
            # would write an index too.
            box = s.root_folder.add_sub_folder("Big")
            model.folders[box.entry_id_string] = (model.top, "Big")
            before = head(path)
            big = box.add_message(mapi.MapiMessage("a@x.test", "b@x.test", "big", "x" * 1_100_000))
            assert model.apply(("add", big, box.entry_id_string, "big", None)) and head(path)[1] != before[1]
            model.hidden.add(big)
            del box
        _INDEXED.update(data=path.read_bytes(), model=model)
    path.write_bytes(_INDEXED["data"])
    return copy.deepcopy(_INDEXED["model"])


def check_recovery(tmp_path, capfd, program, hits, indexed=False):
    path = tmp_path / "h.pst"
    if path.exists():
        path.unlink()
    model = indexed_storage(path) if indexed else None
    with (pst.PersonalStorage.from_file(str(path)) if indexed else
          pst.PersonalStorage.create(str(path), pst.FileFormatVersion.UNICODE)) as s:
        model = model or Model(s.root_folder.entry_id_string)
        record = Recorder(path)
        calls, states = made_calls(s, model, program if indexed else SETUP + program, len(SETUP) if indexed else 0,
                                   record)
        seqs = [head(path)[4] - len(calls) + 1 + k for k in range(len(calls))]
    if not calls:
        return
    lost = sorted({h % len(calls) for h in hits})
    for k in lost:
        damage(path, *record.frames[k])
    capfd.readouterr()
    shown = read_state(path)
    said = capfd.readouterr().err
    assert MIDDLE_LOST in said or TAIL_LOST in said, said
    if "…" in said:
        return  # too many runs of changes to be named in full: the model cannot be compared
    gone, out = left_out(said)
    number = {seq: k for k, seq in enumerate(seqs)}
    assert gone <= set(number) and out <= set(number), (said, seqs)
    lost_calls = {number[q] for q in gone}
    out_calls = {number[q] for q in out}
    assert set(lost) <= lost_calls and all(k > min(lost) for k in out_calls), said
    missing = lost_calls | out_calls

    # What opens is what the calls made, but those lost and those the warning names as left out.
    expected = Model(model.top)
    expected.folders, expected.messages = dict(states[0][0]), dict(states[0][1])
    for k, call in enumerate(calls):
        if k not in missing:
            assert expected.apply(call), ("a change made that rests on one left out", k, call, said)
        elif k in out_calls and call[0] == "add":
            # An add is left out only when its folder is not there, or would take a name beside it
            # that the loss may have freed.
            folder, (_, name) = call[2], call[4]
            assert folder not in expected.folders or expected.folders[folder][1] != name, (k, call, said)
    assert shown == expected.state(), (said, calls)

    folders, messages = shown
    final_messages = states[-1][1]
    touched_by_lost = {m for k in lost for m in set(states[k][1]) | set(states[k + 1][1])
                       if states[k][1].get(m) != states[k + 1][1].get(m)}
    for m, (where, subject) in messages.items():
        had = [st[1][m] for st in states if m in st[1]]
        # Each message is in a folder the storage put it in, with a message the storage gave it; and
        # the two stood together, unless the lost change itself changed it (what it did is unknown).
        assert where in {w for w, _ in had} and subject in {t for _, t in had}, (m, had)
        assert m in touched_by_lost or (where, subject) in had, ("never stood together", m, had, said, calls)
        # A message the storage deleted is back only through a change named as lost or left out.
        if m not in final_messages:
            deleted = next(k for k in range(len(calls)) if m in states[k][1] and m not in states[k + 1][1])
            assert deleted in missing, ("deleted, and back", m, deleted, said, calls)
    for f, (parent, name) in folders.items():
        had = [st[0][f] for st in states if f in st[0]]
        assert parent in {p for p, _ in had} and name in {x for _, x in had}, (f, had)
    # A message acknowledged and kept is there, unless the change that made it is lost or left out.
    for m in final_messages:
        adding = next((k for k in range(len(calls)) if m not in states[k][1] and m in states[k + 1][1]), None)
        assert m in messages or adding in missing, ("acknowledged and kept, and gone", m, said, calls)
    # No folder shows two sub-folders of one name (the calls never made two).
    for f in folders:
        names = [name for parent, name in folders.values() if parent == f]
        assert len(names) == len(set(names)), (f, names, said, calls)


# Folders A, B, C, and D in A, each with messages, before the calls drawn.
SETUP = [("folder", 0, 0), ("folder", 0, 1), ("folder", 0, 2), ("folder", 1, 3), ("add", 1, 0), ("add", 1, 0),
         ("add", 2, 0), ("add", 3, 0), ("add", 4, 0), ("add", 4, 0)]
step = st.tuples(st.sampled_from(KINDS), st.integers(0, 999), st.integers(0, 999))


@settings(max_examples=200, deadline=None, database=None, derandomize=True,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(program=st.lists(step, min_size=2, max_size=16), hits=st.lists(st.integers(0, 999), min_size=1, max_size=2))
# Found by the model: a folder's messages moved away by a change left out, then the folder deleted.
@example(program=[("move", 314, 535), ("change", 278, 667), ("move_contents", 943, 9), ("delete", 176, 735),
                  ("add", 582, 957)], hits=[327])
# A rename lost, then a call on the folder, which writes its properties with the name the rename gave.
@example(program=[("rename", 0, 3), ("folder", 1, 0)], hits=[10])
def test_recovery_after_damage_keeps_the_promise_of_the_model(tmp_path, capfd, program, hits, no_handle_leak):
    check_recovery(tmp_path, capfd, program, hits)


@settings(max_examples=100, deadline=None, database=None, derandomize=True,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(program=st.lists(step, min_size=2, max_size=16), hits=st.lists(st.integers(0, 999), min_size=1, max_size=2))
def test_recovery_after_an_index_keeps_the_promise_of_the_model(tmp_path, capfd, program, hits, no_handle_leak):
    # The same, after an index: the folders' messages from before it are its records.
    check_recovery(tmp_path, capfd, program, hits, indexed=True)
