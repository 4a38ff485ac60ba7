"""orvane.email.antispam: a SpamAnalyzer trained from messages and texts scores messages, keeps its
database file up to date and reads it back; its overloads route as their argument types say."""
import io

import pytest


pytestmark = pytest.mark.usefixtures("no_handle_leak")

SPAM = ["Cheap pills, buy now and win a free prize", "Win money now: free casino bonus, click now",
        "Free prize waiting, claim your cheap bonus now"]
HAM = ["Minutes of the project meeting on Monday", "The quarterly report draft is attached for review",
       "Lunch with the project team on Friday?"]


@pytest.fixture(scope="module")
def e(email):
    return email




def message(e, subject, body=""):
    m = e.MailMessage()
    m.subject, m.body = subject, body
    return m


def scores(e, analyzer):
    return [analyzer.test(message(e, "Free bonus, buy now")), analyzer.test(message(e, "Project meeting report"))]


def test_training_scores_and_survives_a_reload(e, tmp_path):
    db = tmp_path / "spam.db"
    a = e.antispam.SpamAnalyzer(str(db))  # a new database there, written as it is trained
    assert not db.exists() and a.test(message(e, "anything")) == 0.5
    a.train_filter([message(e, s) for s in HAM[:2]], [message(e, s) for s in SPAM[:2]])
    a.train_filter(message(e, "Re: meeting", HAM[2]), False)
    a.train_filter(SPAM[2], True)
    spam, ham = scores(e, a)
    assert type(spam) is float and spam > 0.9 and ham < 0.1
    text = db.read_text()
    assert text.startswith("orvane-spam-database 1\nmessages\t3\t3\n") and "\nfree\t0\t3\n" in text
    for again in (e.antispam.SpamAnalyzer(str(db)), e.antispam.SpamAnalyzer(io.BytesIO(db.read_bytes()))):
        assert scores(e, again) == [spam, ham]
    loaded = e.antispam.SpamAnalyzer()
    loaded.load_database(str(db))
    assert scores(e, loaded) == [spam, ham]
    loaded.train_filter("Free free free", True)  # a database loaded from a file is kept there
    assert "\nfree\t0\t6\n" in db.read_text()
    stream = io.BytesIO()
    loaded.save_database(stream)
    assert stream.getvalue() == db.read_bytes()
    loaded.reset()
    assert scores(e, loaded) == [0.5, 0.5] and db.read_text() == "orvane-spam-database 1\nmessages\t0\t0\n"
    assert scores(e, a) == [spam, ham]  # each analyser holds its own counts


def test_a_lone_str_never_trains_on_its_characters(e, tmp_path):
    a = e.antispam.SpamAnalyzer()
    a.train_filter("xy zz", True)  # the text form: two words, no letters
    a.train_filter("ab cd", False)
    db = tmp_path / "chars.db"
    a.save_database(str(db))
    before = db.read_text()
    assert before.endswith("messages\t1\t1\nab\t1\t0\ncd\t1\t0\nxy\t0\t1\nzz\t0\t1\n")
    for args in [("xy", "zz"), ("xy",) * 2, (["x"], "y"), ("xy", [message(e, "m")])]:
        # A str is one value: the message arrays refuse it rather than take its characters.
        with pytest.raises(TypeError) as info:
            a.train_filter(*args)
        assert len(info.value.args[0]) == 3 and info.value.args[0][0].startswith("can't build Array value from")
    assert db.read_text() == before


@pytest.mark.parametrize("call,delegate", [
    (lambda a, m, f: a.train_filter(None, None), "call_000_TrainFilter(orvane.email.MailMessage[]:0,orvane.email.MailMessage[]:0)"),
    (lambda a, m, f: a.train_filter([m], []), "call_000_TrainFilter(orvane.email.MailMessage[]:2,orvane.email.MailMessage[]:2)"),
    (lambda a, m, f: a.train_filter(m, True), "call_001_TrainFilter(orvane.email.MailMessage,bool)"),
    (lambda a, m, f: a.train_filter(text="cheap", is_spam=False), "call_002_TrainFilter(str,bool)"),
    (lambda a, m, f: a.save_database(f), "call_000_SaveDatabase(str)"),
    (lambda a, m, f: a.save_database(io.BytesIO()), "call_001_SaveDatabase(stream:2)"),
    (lambda a, m, f: a.load_database(io.BytesIO(b"orvane-spam-database 1\nmessages\t0\t0\n")),
     "call_001_LoadDatabase(stream:2)"),
])
def test_overloads_route_by_argument_type(e, hooks, tmp_path, call, delegate):
    a = e.antispam.SpamAnalyzer()
    m = message(e, "hello there")
    hooks.read()
    call(a, m, str(tmp_path / "r.db"))
    assert [x for x in hooks.members() if x.startswith("SpamAnalyzer::")] == ["SpamAnalyzer::" + delegate]


def test_refusals(e, tmp_path):
    a = e.antispam.SpamAnalyzer()
    with pytest.raises(TypeError) as info:
        e.antispam.SpamAnalyzer(5)
    assert info.value.args == (["function takes at most 0 arguments (1 given)", "can't build Stream from 'int'",
                                "can't build String from 'int'"],)
    with pytest.raises(TypeError) as info:
        a.train_filter(message(e, "m"), 1)  # 1 is no bool
    assert len(info.value.args[0]) == 3
    with pytest.raises(TypeError, match=r"^can't build MailMessage value from 'str'$"):
        a.test("text")
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentNullException\)"):
        a.test(None)
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.IO.InvalidDataException\): not a spam database"):
        a.load_database(io.BytesIO(b"something else\n"))
    bad = tmp_path / "bad.db"
    bad.write_text("orvane-spam-database 1\nmessages\t1\t1\nword\tx\t1\n")
    with pytest.raises(RuntimeError, match="spam database line 3"):
        e.antispam.SpamAnalyzer(str(bad))
    with pytest.raises(TypeError):
        a.reset(1)
    assert not hasattr(a, "__enter__")


def test_a_body_given_as_a_view_is_scored_as_that_body(e):
    # A mail's HTML or text given as an alternate view is its body, as its file reads it.
    a = e.antispam.SpamAnalyzer()
    a.train_filter([message(e, "Re: minutes", s) for s in HAM], [message(e, "Hello", s) for s in SPAM])
    for media, text in (("text/html", "<p>Free prize, buy now</p>"), ("text/plain", "Free prize, buy now")):
        as_body = message(e, "Note")
        if media == "text/html":
            as_body.html_body = text
        else:
            as_body.body = text
        as_view = message(e, "Note")
        as_view.alternate_views.append(e.AlternateView(io.BytesIO(text.encode()), media))
        assert a.test(as_view) == a.test(as_body) > 0.9 > a.test(message(e, "Note")), media
        del as_body, as_view
