"""TGZ archives: messages read one at a time with their folder, export below a folder, and
hostile archives (absolute paths, "..", links that leave the folder) refused before anything is
written."""
import io
import tarfile

import pytest

import orvane.email as e

zimbra = e.storage.zimbra

EML = b"From: ann@example.com\r\nTo: bob@example.com\r\nSubject: %s\r\n\r\nHello\r\n"


def archive(path, entries):
    """entries: (name, bytes) files, or (name, ("symlink"|"hardlink", target))."""
    with tarfile.open(path, "w:gz") as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            if isinstance(data, tuple):
                info.type = tarfile.SYMTYPE if data[0] == "symlink" else tarfile.LNKTYPE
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
