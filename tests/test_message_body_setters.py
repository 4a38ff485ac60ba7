"""Every setter of a body, of the mail and of the MAPI message: alone, after another in either order,
after a first save, and after a load of that save. What the message holds then comes back through
every writer and conversion of the body forms (tests/test_message_body_forms.py): the text, the HTML
and the RTF the setters left, each found by a word of its own, as Python's email reads the files; a
storage's search for the text's word finds the message."""
import io
import itertools

import pytest

import orvane.email as E
from conftest import oracle, saved
import test_message_body_forms as forms

mapi, pst = E.mapi, E.storage.pst
pytestmark = pytest.mark.usefixtures("no_handle_leak")


def rtf(word):
    return r"{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}\f0 " + word + r" in \b rich\b0  text.\par}"


def view(text, kind):
    return E.AlternateView.create_alternate_view_from_string(text, "utf-8", kind)


# Each setter: what it does, and the body it sets to which word ("text", "html", "rtf"; a mail's
# views add to "views"). A setter of the MAPI message that is given an HTML or RTF body sets the text
# of it too.
MAPI_SETTERS = {
    "body": (lambda m: setattr(m, "body", "Text Plainbody\r\n"), {"text": "Plainbody"}),
    "plain content": (lambda m: m.set_body_content("Text Plaincontent\r\n", mapi.BodyContentType.PLAIN_TEXT),
                      {"text": "Plaincontent"}),
    "html content": (lambda m: m.set_body_content("<p>Htmlcontent here</p>", mapi.BodyContentType.HTML),
                     {"text": "Htmlcontent", "html": "Htmlcontent"}),
    "rtf content": (lambda m: m.set_body_content(rtf("Rtfcontent"), mapi.BodyContentType.RTF),
                    {"text": "Rtfcontent", "rtf": "Rtfcontent"}),
    "set_body_rtf": (lambda m: m.set_body_rtf(rtf("Rtfset"), False), {"text": "Rtfset", "rtf": "Rtfset"}),
    "body_rtf": (lambda m: setattr(m, "body_rtf", rtf("Rtfproperty")), {"text": "Rtfproperty", "rtf": "Rtfproperty"}),
}
MAIL_SETTERS = {
    "body": (lambda m: setattr(m, "body", "Text Mailbody\r\n"), {"text": "Mailbody"}),
    "html_body": (lambda m: setattr(m, "html_body", "<p>Mailhtml here</p>"), {"html": "Mailhtml"}),
    "set_html_body": (lambda m: m.set_html_body("<p>Sethtml here</p>", False), {"html": "Sethtml"}),
    "HTML view": (lambda m: m.alternate_views.append(view("<p>Htmlview here</p>", "text/html")),
                  {"views": "Htmlview"}),
    "text view": (lambda m: m.alternate_views.append(view("Textview here\r\n", "text/plain")),
                  {"views": "Textview"}),
}
WORDS = {"Oldtext"} | {w for _, set_ in [*MAPI_SETTERS.values(), *MAIL_SETTERS.values()] for w in set_.values()}

# Between two setters: nothing, a save of the message, or a load of what it saved (the message then
# edited is the one read).
BETWEEN = ("then", "saved, then", "loaded, then")


def sequences(setters):
    yield from ((name,) for name in setters)
    for first, second in itertools.permutations(setters, 2):
        for between in BETWEEN:
            yield first, between, second


def words(text):
    return {w for w in WORDS if w in (text or "")}


def expected(setters, sequence):
    """The word each body holds once the setters ran: the last setter of each body wins. A mail read from
    a file has for its HTML body the HTML that file shows first: a view, where it had no HTML body."""
    state = {"text": "Oldtext", "html": None, "rtf": None, "views": []}
    for i, name in enumerate(sequence):
        if name == "loaded, then" and state["html"] is None and "Htmlview" in state["views"]:
            state["views"].remove("Htmlview")
            state["html"] = "Htmlview"
        if i % 2:
            continue
        for body, word in setters[name][1].items():
            if body == "views":
                state["views"].append(word)
            else:
                state[body] = word
    return state


def texts(py, kind):
    """The words of every part of the type that is no attachment."""
    return set().union(*(words(p.get_content()) for p in py.walk()
                         if p.get_content_type() == kind and not p.is_attachment()))


# ---------------------------------------------------------------- the MAPI message's setters

def mapi_message(sequence):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Setters", "Oldtext here\r\n")
    for i, step in enumerate(sequence):
        if step == "saved, then":
            saved(msg)
        elif step == "loaded, then":
            msg = mapi.MapiMessage.load(io.BytesIO(saved(msg)))
        elif i % 2 == 0:
            MAPI_SETTERS[step][0](msg)
    return msg


def held(msg):
    return {"text": words(msg.body), "html": words(msg.body_html), "rtf": words(msg.body_rtf)}


def mail_reading(data):
    py = oracle(data)
    return {"text": texts(py, "text/plain"), "html": texts(py, "text/html")}


def found_by_search(msg, word, tmp_path):
    """The messages of a storage holding the message that a search of the body for the word lists, and
    the message as the storage gives it back."""
    with pst.PersonalStorage.create(str(tmp_path / "search.pst"), pst.FileFormatVersion.UNICODE) as s:
        folder = s.root_folder.add_sub_folder("Setters")
        entry = folder.add_message(msg)
        b = pst.PersonalStorageQueryBuilder()
        b.body.contains(word)
        found = [m.subject for m in folder.get_contents(b.get_query())]
        back = held(s.extract_message(entry))
        del folder
        return found, back


@pytest.mark.parametrize("sequence", list(sequences(MAPI_SETTERS)), ids=" ".join)
def test_the_mapi_messages_body_setters_reach_every_writer(sequence, tmp_path):
    want = expected(MAPI_SETTERS, sequence)
    held_want = {k: {want[k]} if want[k] else set() for k in ("text", "html", "rtf")}
    mail_want = {k: held_want[k] for k in ("text", "html")}
    msg = mapi_message(sequence)
    assert held(msg) == held_want
    msg_file = saved(msg)
    assert held(mapi.MapiMessage.load(io.BytesIO(msg_file))) == held_want
    mail = msg.to_mail_message(mapi.MailConversionOptions())
    got = {
        "the mail made of it": mail_reading(saved(mail)),
        "its EML save": mail_reading(saved(msg, E.SaveOptions.default_eml)),
        "a mail loaded from its MSG": mail_reading(saved(E.MailMessage.load(io.BytesIO(msg_file),
                                                                            E.MsgLoadOptions()))),
    }
    assert got == dict.fromkeys(got, mail_want)
    assert found_by_search(msg, want["text"], tmp_path) == (["Setters"], held_want)
    mail.__exit__(None, None, None)
    del mail, msg
    writers_give_what_the_eml_gives(lambda: mapi_message(sequence).to_mail_message(mapi.MailConversionOptions()),
                                    tmp_path)


def writers_give_what_the_eml_gives(make, tmp_path):
    """Every writer and conversion of the body forms, judged by the mail's own EML file."""
    first = make()
    want = forms.reading(saved(first))
    first.__exit__(None, None, None)
    failed = {}
    for kind, name in forms.WRITERS:
        m = make()
        try:
            if kind == "save":
                forms.SAVE_TYPES[name](want, m, getattr(E.MailMessageSaveType, name), tmp_path)
            elif kind == "convert":
                (tmp_path / name).mkdir()
                forms.CONVERSIONS[name](want, m, tmp_path / name)
            else:
                forms.check_response(want, m, getattr(E.tools, name))
        except AssertionError as x:
            failed[name] = str(x)[:300]
        finally:
            m.__exit__(None, None, None)
    assert failed == {}


# ---------------------------------------------------------------- the mail's setters

def mail_message(sequence):
    m = E.MailMessage("Ann <ann@example.test>", "bob@example.test", "Setters", "Oldtext here\r\n")
    for i, step in enumerate(sequence):
        if step == "saved, then":
            saved(m)
        elif step == "loaded, then":
            data = saved(m)
            m.__exit__(None, None, None)
            m = E.MailMessage.load(io.BytesIO(data))
        elif i % 2 == 0:
            MAIL_SETTERS[step][0](m)
    return m


@pytest.mark.parametrize("sequence", list(sequences(MAIL_SETTERS)), ids=" ".join)
def test_the_mails_body_setters_reach_every_writer(sequence, tmp_path):
    want = expected(MAIL_SETTERS, sequence)
    views = {k: {w for w in want["views"] if w.startswith(p)} for k, p in (("text", "Text"), ("html", "Html"))}
    m = mail_message(sequence)
    assert mail_reading(saved(m)) == {"text": {want["text"]} | views["text"],
                                      "html": ({want["html"]} if want["html"] else set()) | views["html"]}
    msg = mapi.MapiMessage.from_mail_message(m)
    assert found_by_search(msg, want["text"], tmp_path)[0] == ["Setters"]
    m.__exit__(None, None, None)
    del m, msg
    writers_give_what_the_eml_gives(lambda: mail_message(sequence), tmp_path)


@pytest.mark.parametrize("made_with", [None, "", "Oldtext here\r\n"], ids=["no body", "an empty body", "a text"])
@pytest.mark.parametrize("setter", [n for n, (_, sets) in MAPI_SETTERS.items() if "rtf" in sets])
def test_an_rtf_body_is_the_text_of_a_message_made_with_any_body(setter, made_with, tmp_path):
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Setters", made_with)
    MAPI_SETTERS[setter][0](msg)
    word = MAPI_SETTERS[setter][1]["rtf"]
    with msg.to_mail_message(mapi.MailConversionOptions()) as mail:
        assert mail_reading(saved(mail))["text"] == {word}
    assert found_by_search(msg, word, tmp_path) == (["Setters"], {"text": {word}, "html": set(), "rtf": {word}})
    del msg
