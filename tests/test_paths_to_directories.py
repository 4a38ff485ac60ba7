"""A directory given where a loader or saver wants a file is refused in words of its own, as Python's
open() refuses it (IsADirectoryError), not as a file the user may not read; nothing is written in it.
The rows are every call of the binding description that takes a path alone, so a new one joins by
itself."""
import functools
import sys
from pathlib import Path

import pytest

import orvane.email

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "bindgen"))
from conftest import binding_description  # noqa: E402

pytestmark = pytest.mark.usefixtures("no_handle_leak")

PATH_NAMES = {"file_name", "file_path", "filename", "path", "mbox_file_name"}

# Calls that take a path alone but open nothing by it at the call, with why.
OPENS_NOTHING = {
    "tools.logging.FileAppender()": "names the log a later entry is appended to, opened at each entry",
    "personalinfo.vcard.VCardSecurity.save_to_pem": "a security without a key has nothing to write, and says so first",
}


def rows():
    found = []
    for t in binding_description().all_types():
        def one(o):
            return len(o.params) == 1 and o.params[0].name in PATH_NAMES and o.params[0].type.name in ("str", "path")
        made = any(not c.params for c in t.constructors)
        module = t.module.python.removeprefix("orvane.email").lstrip(".")
        name = f"{module}.{t.name}".lstrip(".")
        found += [(t, None, False, f"{name}()") for o in t.constructors if one(o)]
        found += [(t, m.name, o.static, f"{name}.{m.name}") for m in t.methods for o in m.overloads
                  if one(o) and (o.static or made)]
    return [pytest.param(t, method, static, id=label,
                         marks=[pytest.mark.skip(OPENS_NOTHING[label])] if label in OPENS_NOTHING else [])
            for label, (t, method, static) in {label: (t, m, s) for t, m, s, label in found}.items()]


def bound(t):
    return functools.reduce(getattr, t.module.python.split(".")[2:] + [t.name], orvane.email)


@pytest.mark.parametrize("t,method,static", rows())
def test_a_directory_given_as_a_file_is_refused_as_one(tmp_path, t, method, static):
    folder = tmp_path / "folder"
    folder.mkdir()
    with pytest.raises(IsADirectoryError):
        open(folder, "rb")
    cls = bound(t)
    call = (lambda: cls(str(folder))) if method is None else \
        (lambda: getattr(cls if static else cls(), method)(str(folder)))
    with pytest.raises(RuntimeError) as info:
        call()
    assert f"'{folder}' is a directory, not a file" in str(info.value)
    assert "denied" not in str(info.value)
    assert list(folder.iterdir()) == [] and sorted(p.name for p in tmp_path.iterdir()) == ["folder"]
    del info



E = orvane.email
# The forms that take a path with options, as a user calls them.
WITH_OPTIONS = {
    "MailMessage.save(MSG)": lambda p: E.MailMessage("a@x.test", "b@x.test", "s", "b").save(p, E.SaveOptions.default_msg_unicode),
    "MailMessage.save(EML)": lambda p: E.MailMessage("a@x.test", "b@x.test", "s", "b").save(p, E.SaveOptions.default_eml),
    "MailMessage.load(EML)": lambda p: E.MailMessage.load(p, E.EmlLoadOptions()),
    "MapiMessage.load(MSG)": lambda p: E.mapi.MapiMessage.load(p, E.MsgLoadOptions()),
    "PersonalStorage.create": lambda p: E.storage.pst.PersonalStorage.create(p, E.storage.pst.FileFormatVersion.UNICODE),
    "PersonalStorage.from_file(read-only)": lambda p: E.storage.pst.PersonalStorage.from_file(p, False),
    "MboxrdStorageWriter": lambda p: E.storage.mbox.MboxrdStorageWriter(p, False),
    "MboxrdStorageReader": lambda p: E.storage.mbox.MboxrdStorageReader(p, False),
}


@pytest.mark.parametrize("call", WITH_OPTIONS.values(), ids=WITH_OPTIONS)
def test_a_directory_given_as_a_file_with_options_is_refused_as_one(tmp_path, call):
    folder = tmp_path / "folder"
    folder.mkdir()
    with pytest.raises(RuntimeError) as info:
        call(str(folder))
    assert f"'{folder}' is a directory, not a file" in str(info.value) and "denied" not in str(info.value)
    assert list(folder.iterdir()) == [] and sorted(p.name for p in tmp_path.iterdir()) == ["folder"]
    del info
