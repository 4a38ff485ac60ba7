"""TGZ archives: messages read one at a time with their folder, export below a folder (hard links
as copies, whichever side of the link their data lies), and hostile archives (absolute paths, "..",
links that leave the folder or name no file) refused before anything is written."""
import io
import re
import tarfile

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import orvane.email as e
from conftest import proxy_error

zimbra = e.storage.zimbra

EML = b"From: ann@example.com\r\nTo: bob@example.com\r\nSubject: %s\r\n\r\nHello\r\n"


def archive(path, entries):
    """entries: (name, bytes) files, (name, ("symlink"|"hardlink", target)) or (name, ("dir", ""))."""
    kinds = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE, "dir": tarfile.DIRTYPE}
    with tarfile.open(path, "w:gz") as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            if isinstance(data, tuple):
                info.type = kinds[data[0]]
                info.linkname = data[1]
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return str(path)


def test_messages_and_their_folders(tmp_path, no_handle_leak):
    path = archive(tmp_path / "a.tgz", [("Inbox/1.eml", EML % b"One"), ("Inbox/notes.txt", b"x"),
                                        ("Sent/Deep/2.eml", EML % b"Two")])
    with zimbra.TgzReader(path) as r:
        got = []
        while r.read_next_message():
            got.append((r.current_directory, r.current_message.subject))
        assert r.current_message is None
    assert got == [("Inbox", "One"), ("Sent/Deep", "Two")]


@pytest.mark.parametrize("where,kind,words", [
    ("none.tgz", "IO.FileNotFoundException", "The archive does not exist."),
    ("", "IO.IOException", "The archive '.*' is a directory, not a file\\.$"),
])
def test_an_archive_that_is_not_there_says_why(tmp_path, where, kind, words, no_handle_leak):
    with proxy_error(kind, words):
        zimbra.TgzReader(str(tmp_path / where))


def test_export_writes_below_the_folder(tmp_path, no_handle_leak):
    path = archive(tmp_path / "a.tgz", [("Inbox/1.eml", EML % b"One"), ("Inbox/link.eml", ("symlink", "1.eml"))])
    out = tmp_path / "out"
    with zimbra.TgzReader(path) as r:
        r.export_to(str(out))
    assert (out / "Inbox" / "1.eml").read_bytes() == EML % b"One"
    # A link inside the folder is written as a copy, never as a link.
    assert not (out / "Inbox" / "link.eml").is_symlink()
    assert (out / "Inbox" / "link.eml").read_bytes() == EML % b"One"


HOSTILE = [
    ("dotdot", [("ok.eml", EML % b"A"), ("../escaped.eml", EML % b"B")], "lies outside"),
    ("nested dotdot", [("a/../../escaped.eml", EML % b"B")], "lies outside"),
    ("absolute", [("ok.eml", EML % b"A"), ("/tmp/orvane-escaped.eml", EML % b"B")], "lies outside"),
    ("symlink out", [("evil", ("symlink", "../../etc")), ("evil/x.eml", EML % b"B")], "links outside"),
    ("absolute symlink", [("evil", ("symlink", "/etc/passwd"))], "links outside"),
    ("hardlink out", [("evil", ("hardlink", "../outside.txt"))], "links outside"),
]


@pytest.mark.parametrize("entries,message", [h[1:] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_hostile_archives_are_refused_whole(tmp_path, entries, message, no_handle_leak):
    path = archive(tmp_path / "evil.tgz", entries)
    target = tmp_path / "deep" / "target"
    before = sorted(p for p in tmp_path.rglob("*"))
    with zimbra.TgzReader(path) as r:
        with pytest.raises(RuntimeError, match=message):
            r.export_to(str(target))
    assert sorted(p for p in tmp_path.rglob("*")) == before
    assert not target.exists()
    import os
    assert not os.path.exists("/tmp/orvane-escaped.eml")


def one(s):
    return EML % s


def hard(target):
    return ("hardlink", target)


# A hard link stands for the data of the entry it names: the latest such entry before it, else the
# next one after it. Later entries of the same name win, as when the archive is unpacked in order.
LINKS = [
    ("to an earlier entry", [("Inbox/1.eml", one(b"1")), ("Archive/1.eml", hard("Inbox/1.eml"))],
     {"Inbox/1.eml": b"1", "Archive/1.eml": b"1"}),
    ("to a later entry", [("Archive/1.eml", hard("Inbox/1.eml")), ("Inbox/1.eml", one(b"1"))],
     {"Inbox/1.eml": b"1", "Archive/1.eml": b"1"}),
    ("to a later entry in the same folder", [("Inbox/b.eml", hard("Inbox/a.eml")), ("Inbox/a.eml", one(b"a")),
                                             ("Inbox/c.eml", one(b"c"))],
     {"Inbox/a.eml": b"a", "Inbox/b.eml": b"a", "Inbox/c.eml": b"c"}),
    ("two links to one later entry", [("x.eml", hard("m.eml")), ("y.eml", hard("m.eml")), ("m.eml", one(b"m"))],
     {"x.eml": b"m", "y.eml": b"m", "m.eml": b"m"}),
    ("a chain forwards", [("a.eml", hard("b.eml")), ("b.eml", hard("c.eml")), ("c.eml", one(b"c"))],
     {"a.eml": b"c", "b.eml": b"c", "c.eml": b"c"}),
    ("a chain backwards", [("c.eml", one(b"c")), ("b.eml", hard("c.eml")), ("a.eml", hard("b.eml"))],
     {"a.eml": b"c", "b.eml": b"c", "c.eml": b"c"}),
    ("a chain through a later link", [("c.eml", one(b"c")), ("a.eml", hard("b.eml")), ("b.eml", hard("c.eml"))],
     {"a.eml": b"c", "b.eml": b"c", "c.eml": b"c"}),
    ("a link to a pending link", [("b.eml", hard("c.eml")), ("a.eml", hard("b.eml")), ("c.eml", one(b"c"))],
     {"a.eml": b"c", "b.eml": b"c", "c.eml": b"c"}),
    ("a chain through a replaced entry", [("b.eml", one(b"old")), ("b.eml", hard("c.eml")), ("a.eml", hard("b.eml")),
                                          ("c.eml", one(b"c"))],
     {"a.eml": b"c", "b.eml": b"c", "c.eml": b"c"}),
    ("to the version before it", [("m.eml", one(b"old")), ("x.eml", hard("m.eml")), ("m.eml", one(b"new"))],
     {"m.eml": b"new", "x.eml": b"old"}),
    ("overwritten before its data comes", [("x.eml", hard("m.eml")), ("x.eml", one(b"x")), ("m.eml", one(b"m"))],
     {"x.eml": b"x", "m.eml": b"m"}),
    ("overwritten after its data came", [("x.eml", hard("m.eml")), ("m.eml", one(b"m")), ("x.eml", one(b"x"))],
     {"x.eml": b"x", "m.eml": b"m"}),
    ("to itself after its data", [("m.eml", one(b"m")), ("m.eml", hard("m.eml"))], {"m.eml": b"m"}),
    ("to itself before its data", [("m.eml", hard("m.eml")), ("m.eml", one(b"m"))], {"m.eml": b"m"}),
]


def exported(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


@pytest.mark.parametrize("entries,want", [c[1:] for c in LINKS], ids=[c[0] for c in LINKS])
def test_export_resolves_hard_links(tmp_path, entries, want, no_handle_leak):
    path = archive(tmp_path / "a.tgz", entries)
    out = tmp_path / "out"
    with zimbra.TgzReader(path) as r:
        r.export_to(str(out))
    assert exported(out) == {name: one(s) for name, s in want.items()}
    assert all(not p.is_symlink() and (p.is_dir() or p.stat().st_nlink == 1) for p in out.rglob("*"))
    # Python's tarfile agrees on every entry it can read: it follows a hard link backwards only.
    with tarfile.open(path) as t:
        for m in t.getmembers():
            if t.getmember(m.name) is m:
                try:
                    data = t.extractfile(m).read()
                except KeyError:
                    continue
                assert (out / m.name).read_bytes() == data
    for name in want:
        assert e.MailMessage.load(str(out / name)).subject == want[name].decode()


BROKEN_LINKS = [
    ("to a missing name", [("Inbox/1.eml", one(b"1")), ("Inbox/copy.eml", hard("Inbox/gone.eml"))],
     "'Inbox/copy.eml' is a hard link to 'Inbox/gone.eml'"),
    ("to itself alone", [("Inbox/1.eml", one(b"1")), ("Inbox/self.eml", hard("Inbox/self.eml"))],
     "'Inbox/self.eml' is a hard link to 'Inbox/self.eml'"),
    ("to a folder", [("Inbox", ("dir", "")), ("Inbox/1.eml", one(b"1")), ("Inbox/copy", hard("Inbox"))], "'Inbox/copy' is a hard link to 'Inbox'"),
    ("in a circle", [("a.eml", hard("b.eml")), ("b.eml", hard("a.eml")), ("c.eml", one(b"c"))],
     "'a.eml' is a hard link to 'b.eml'"),
    ("a chain to a missing name", [("a.eml", hard("b.eml")), ("b.eml", hard("gone.eml")), ("c.eml", one(b"c"))],
     "'b.eml' is a hard link to 'gone.eml'"),
]


@pytest.mark.parametrize("entries,message", [c[1:] for c in BROKEN_LINKS], ids=[c[0] for c in BROKEN_LINKS])
def test_export_refuses_a_hard_link_to_no_file(tmp_path, entries, message, no_handle_leak):
    path = archive(tmp_path / "a.tgz", entries)
    out = tmp_path / "out"
    with zimbra.TgzReader(path) as r:
        with pytest.raises(RuntimeError, match=message + ", which names no file of the archive"):
            r.export_to(str(out))
        # Refused whole, before anything is written; the messages still read.
        assert not out.exists()
        assert r.read_next_message()


@pytest.mark.parametrize("link", ["Inbox/early.eml", "Inbox/late.eml"])
def test_export_never_writes_a_link_through_a_symlink_in_the_folder(tmp_path, link, no_handle_leak):
    path = archive(tmp_path / "a.tgz", [("Inbox/early.eml", hard("Inbox/1.eml")), ("Inbox/1.eml", one(b"1")),
                                        ("Inbox/late.eml", hard("Inbox/1.eml"))])
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"keep")
    out = tmp_path / "out"
    (out / "Inbox").mkdir(parents=True)
    (out / link).symlink_to(outside)
    with zimbra.TgzReader(path) as r:
        r.export_to(str(out))
    assert outside.read_bytes() == b"keep"
    assert not (out / link).is_symlink() and (out / link).read_bytes() == one(b"1")


POOL = ["a.eml", "b.eml", "d/c.eml"]
archives = st.lists(st.tuples(st.sampled_from(POOL), st.one_of(st.integers(0, 9), st.sampled_from(POOL))),
                    min_size=1, max_size=8)


@settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(archives)
@example([("a.eml", "b.eml"), ("b.eml", "d/c.eml"), ("d/c.eml", 1)])
@example([("b.eml", 0), ("b.eml", "d/c.eml"), ("a.eml", "b.eml"), ("d/c.eml", 1)])
@example([("a.eml", "a.eml"), ("a.eml", 2), ("a.eml", "a.eml")])
def test_export_loses_no_name_or_refuses_whole(tmp_path_factory, no_handle_leak, entries):
    """Each entry is (name, subject) or (name, the name it is a hard link to)."""
    root = tmp_path_factory.mktemp("tgz")
    path = archive(root / "a.tgz", [(n, one(b"%d" % x) if isinstance(x, int) else hard(x)) for n, x in entries])
    out = root / "out"
    with zimbra.TgzReader(path) as r:
        try:
            r.export_to(str(out))
        except RuntimeError as x:
            assert "which names no file of the archive" in str(x)
            assert any(f"'{n}' is a hard link to '{t}'" in str(x) for n, t in entries if isinstance(t, str))
            assert not out.exists()
            return
    assert set(exported(out)) == {n for n, _ in entries}
    with tarfile.open(path) as t:
        for name in {n for n, _ in entries}:
            try:
                data = t.extractfile(t.getmember(name)).read()
            except KeyError:  # tarfile follows a hard link backwards only
                continue
            assert (out / name).read_bytes() == data


def thirty(path):
    return archive(path, [(f"Inbox/{i}.eml", EML % (b"Note %d: " % i + bytes(range(65, 91)) * (i + 1)))
                          for i in range(30)])


def read_all(path):
    got = []
    with zimbra.TgzReader(str(path)) as r:
        while r.read_next_message():
            got.append((r.current_directory, r.current_message.subject, r.current_message.body))
    return got


def test_a_flipped_bit_gives_the_messages_or_refuses_the_archive(tmp_path, no_handle_leak):
    good = (tmp_path / "good.tgz")
    thirty(good)
    data = good.read_bytes()
    want = read_all(good)
    assert len(want) == 30
    # every bit of the gzip head and trailer, and bits spread over the compressed data
    bits = list(range(80)) + list(range((len(data) - 8) * 8, len(data) * 8)) + list(range(80, (len(data) - 8) * 8, 37))
    refused = 0
    for bit in bits:
        bad = bytearray(data)
        bad[bit // 8] ^= 1 << (bit % 8)
        (tmp_path / "bad.tgz").write_bytes(bad)
        try:
            got = read_all(tmp_path / "bad.tgz")
        except RuntimeError as x:
            assert "The archive" in str(x), (bit, str(x))
            refused += 1
            continue
        assert got == want, bit
    assert refused > len(bits) // 2


def plain_tar():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as t:
        info = tarfile.TarInfo("Inbox/1.eml")
        info.size = 3
        t.addfile(info, io.BytesIO(b"x\r\n"))
    return out.getvalue()


@pytest.mark.parametrize("data", [
    b"From: ann@example.com\r\nSubject: s\r\n\r\nbody\r\n", plain_tar(), b"\x1f", b"\x8b\x1f rest", b"PK\x03\x04zip",
], ids=["eml", "tar", "one-byte", "swapped", "zip"])
def test_a_file_that_is_no_gzip_archive_is_refused_as_such(tmp_path, data, no_handle_leak):
    import gzip
    with pytest.raises(gzip.BadGzipFile):  # what Python's own reader says of it
        gzip.decompress(data)
    (tmp_path / "x.tgz").write_bytes(data)
    for run in (read_all, lambda p: zimbra.TgzReader(str(p)).export_to(str(tmp_path / "out"))):
        with proxy_error("IO.InvalidDataException", re.escape(
                "The archive is no gzip file: it does not begin as gzip data does (0x1F 0x8B).")):
            run(tmp_path / "x.tgz")
    assert not (tmp_path / "out").exists()


def test_a_damaged_checksum_or_length_is_named(tmp_path, no_handle_leak):
    good = (tmp_path / "good.tgz")
    thirty(good)
    data = good.read_bytes()
    for at in (len(data) - 8, len(data) - 1):   # the CRC-32, the length
        bad = bytearray(data)
        bad[at] ^= 0x10
        (tmp_path / "bad.tgz").write_bytes(bad)
        for run in (read_all, lambda p: zimbra.TgzReader(str(p)).export_to(str(tmp_path / "out"))):
            with pytest.raises(RuntimeError) as info:
                run(tmp_path / "bad.tgz")
            assert "The archive is damaged: its gzip data, checksum or length does not match" in str(info.value)
        # the export refuses before it writes anything
        assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("cut,words", [
    *[(cut, f"The archive ends inside its gzip trailer: {8 - cut} of its 8 bytes") for cut in range(1, 8)],
    (8, "The archive is damaged: its gzip trailer (the checksum and length of its data) does not match "
        "its data, or is not all there."),
])
def test_an_archive_cut_inside_its_gzip_trailer_is_refused(tmp_path, cut, words, no_handle_leak):
    # the tar end and its padding are whole: only the checksum and length after them are short
    good = tmp_path / "good.tgz"
    thirty(good)
    (tmp_path / "cut.tgz").write_bytes(good.read_bytes()[:-cut])
    for run in (read_all, lambda p: zimbra.TgzReader(str(p)).export_to(str(tmp_path / "out"))):
        with pytest.raises(RuntimeError) as info:
            run(tmp_path / "cut.tgz")
        assert words in str(info.value)
    assert not (tmp_path / "out").exists()


def test_an_archive_of_two_gzip_members_reads_whole(tmp_path, no_handle_leak):
    # gzip readers take members one after another as one stream: the last trailer checks the last
    # member alone
    import gzip
    one = tmp_path / "one.tgz"
    thirty(one)
    tar = gzip.decompress(one.read_bytes())
    two = tmp_path / "two.tgz"
    two.write_bytes(gzip.compress(tar[:7000]) + gzip.compress(tar[7000:]))
    assert tarfile.open(two).getnames() == tarfile.open(one).getnames()
    assert read_all(two) == read_all(one)
    zimbra.TgzReader(str(two)).export_to(str(tmp_path / "out"))
    assert len(list((tmp_path / "out" / "Inbox").iterdir())) == 30


def pax_record(key, value):
    body = b" %s=%s\n" % (key, value)
    n = len(body) + 1
    while len(b"%d" % n) + len(body) != n:
        n += 1
    return b"%d" % n + body


def head(name, size, kind):
    i = tarfile.TarInfo(name)
    i.size, i.type = size, kind
    return i.tobuf(tarfile.GNU_FORMAT)


def block(data):
    return data + b"\0" * ((-len(data)) % 512)


# (PAX records before an entry whose own head says 4 KiB) a record that the tar reader could read as
# a size other than the guard's is refused before the 2 MiB long name behind it
PAX_SIZES = [
    ("plus", pax_record(b"size", b"+0"), "the PAX size '+0' is no plain number"),
    ("blank", pax_record(b"size", b" 0"), "the PAX size ' 0' is no plain number"),
    ("repeated", pax_record(b"size", b"0") + pax_record(b"size", b"0"), "the PAX record 'size' is given twice"),
    ("repeated other", pax_record(b"size", b"4096") + pax_record(b"size", b"0"), "is given twice"),
    ("hex", pax_record(b"size", b"0x0"), "is no plain number"),
    ("a length past the record", b"12 size=0\n", "not as long as its length says"),
    ("a record in a record", pax_record(b"comment", b"a\n10 size=0"), "a PAX record is no single key=value line"),
]


@pytest.mark.parametrize("records,words", [p[1:] for p in PAX_SIZES], ids=[p[0] for p in PAX_SIZES])
def test_a_pax_size_read_two_ways_is_refused(tmp_path, records, words, no_handle_leak):
    import gzip
    tar = (head("././@PaxHeader", len(records), tarfile.XHDTYPE) + block(records)
           + head("Inbox/a.eml", 4096, tarfile.REGTYPE)
           + head("././@LongLink", 2 << 20, tarfile.GNUTYPE_LONGNAME) + block(b"a" * (2 << 20))
           + head("Inbox/b.eml", len(EML % b"B"), tarfile.REGTYPE) + block(EML % b"B") + b"\0" * 1024)
    path = tmp_path / "pax.tgz"
    path.write_bytes(gzip.compress(tar))
    for run in (read_all, lambda p: zimbra.TgzReader(str(p)).export_to(str(tmp_path / "out"))):
        with pytest.raises(RuntimeError) as info:
            run(path)
        assert "The archive has a header that cannot be read one way only: " in str(info.value)
        assert words in str(info.value)


@pytest.mark.parametrize("value", [b"0", b"0027", b"27"])
def test_a_plain_pax_size_is_the_entry_size(tmp_path, value, no_handle_leak):
    import gzip
    data = b"From: a@example.com\r\n\r\n" + b"x" * 27
    size = int(value)
    records = pax_record(b"size", value) + pax_record(b"path", b"Inbox/long-named.eml")
    tar = (head("././@PaxHeader", len(records), tarfile.XHDTYPE) + block(records)
           + head("Inbox/short.eml", 99, tarfile.REGTYPE) + block(data[:size]) + b"\0" * 1024)
    path = tmp_path / "pax.tgz"
    path.write_bytes(gzip.compress(tar))
    assert [(d, s) for d, s, _ in read_all(path)] == [("Inbox", "")]


def test_an_empty_entry_is_an_empty_message(tmp_path, no_handle_leak):
    path = archive(tmp_path / "e.tgz", [("Inbox/empty.eml", b""), ("Inbox/ends.eml", b"\r\n\r\n"),
                                        ("Inbox/1.eml", EML % b"One")])
    assert [(d, s, b) for d, s, b in read_all(path)] == [("Inbox", "", ""), ("Inbox", "", ""), ("Inbox", "One", "Hello\r\n")]


@pytest.mark.parametrize("cut,words", [
    (512 + 100_000, "The archive ends inside its entry 'Inbox/big.eml', at byte 100000 of its 200000."),
    (512 + 200_000 + 300, "The archive ends inside a header"),
])
def test_a_cut_archive_names_the_entry_and_the_place(tmp_path, cut, words, no_handle_leak):
    import gzip
    import random
    big = bytes(random.Random(7).randrange(256) for _ in range(200_000))
    tar = (head("Inbox/big.eml", len(big), tarfile.REGTYPE) + block(big)
           + head("Inbox/next.eml", len(EML % b"N"), tarfile.REGTYPE) + block(EML % b"N") + b"\0" * 1024)
    path = tmp_path / "cut.tgz"
    path.write_bytes(gzip.compress(tar[:cut]))
    for run in (read_all, lambda p: zimbra.TgzReader(str(p)).export_to(str(tmp_path / "out"))):
        with pytest.raises(RuntimeError) as info:
            run(path)
        assert words in str(info.value)
