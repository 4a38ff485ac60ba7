"""The reply and forward builders: the response a message gets (its subject, recipients, the
In-Reply-To and References fields, the quoted text and the attachments, for each addition mode), read
back by MimeKit rather than by the model; their properties, refusals and overload routing."""
import base64
import ctypes
import io
import json
import re

import pytest
from conftest import proxy_error, saved


@pytest.fixture(scope="module")
def e(email):
    return email


@pytest.fixture(scope="module")
def t(email):
    return email.tools


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


@pytest.fixture(scope="module")
def mime(dotnet):
    """What MimeKit reads in a message that the model saved."""
    fn = dotnet.fn(("Orvane.TestProbes", "Orvane.TestProbes.MimeProbes"), "Summary", ctypes.py_object,
                   ctypes.c_char_p, ctypes.c_int)

    def read(message):
        out = io.BytesIO()
        message.save(out)
        data = out.getvalue()
        return json.loads(fn(data, len(data)))
    return read


PDF = b"%PDF-1.4 figures\x00\x01\x02"


def received(e, subject="Figures"):
    """A message as it arrives: an id, an earlier thread, two recipients and a copy, an attachment."""
    m = e.MailMessage("Ann <ann@example.test>", "bob@example.test", subject, "Line one\r\nLine two\r\n")
    m.to.append(e.MailAddress("carl@example.test"))
    m.cc.append(e.MailAddress("dora@example.test"))
    m.message_id = "<first@example.test>"
    m.headers.add("References", "<older@example.test>")
    m.attachments.append(e.Attachment(io.BytesIO(PDF), "report.pdf", "application/pdf"))
    return m


# ---------------------------------------------------------------- the module and the classes

def test_the_tools_module_makes_its_sub_modules_before_its_own_types(e, t):
    names = [x for x in vars(t) if not x.startswith("__")]
    own = ["OriginalMessageAdditionMode", "FileFormatUtil", "ForwardMessageBuilder", "ReplyMessageBuilder",
           "ResponseMessageBuilder"]
    assert names[-len(own):] == own
    subs = names[:-len(own)]
    assert "search" in subs and subs == [x for x in ["logging", "merging", "search", "verifications"] if x in subs]
    assert t.__name__ == "orvane.email.tools" and e.tools is t
    M = t.OriginalMessageAdditionMode
    assert [(m.name, int(m)) for m in M] == [("NONE", 0), ("ATTACHMENT", 1), ("TEXTPART", 2)]
    assert M(1) is M.ATTACHMENT
    assert issubclass(t.ReplyMessageBuilder, t.ResponseMessageBuilder)
    assert issubclass(t.ForwardMessageBuilder, t.ResponseMessageBuilder)


def test_only_the_two_builders_are_made_and_they_take_nothing(t, no_handle_leak):
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        t.ResponseMessageBuilder()
    for cls in (t.ReplyMessageBuilder, t.ForwardMessageBuilder):
        with pytest.raises(TypeError):
            cls(1)
        with pytest.raises(TypeError):
            cls(msg=None)
        assert isinstance(cls(), t.ResponseMessageBuilder)


@pytest.mark.parametrize("name,value,message", [
    ("addition_mode", 2, "can't build OriginalMessageAdditionMode value from 'int'"),
    ("addition_mode", None, "can't build OriginalMessageAdditionMode value from 'NoneType'"),
    ("sender", "ann@example.test", "can't build MailAddress value from 'str'"),
    ("response_text", 5, "can't build String from 'int'"),
    ("reply_all", 1, "can't build bool from 'int'"),
])
def test_properties_refuse_what_their_converters_refuse(t, no_handle_leak, name, value, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        setattr(t.ReplyMessageBuilder(), name, value)


def test_properties_of_the_base_serve_both_builders(e, t, log):
    f = t.ForwardMessageBuilder()
    log.read()
    assert f.addition_mode is t.OriginalMessageAdditionMode.TEXTPART
    assert log.delegates("ResponseMessageBuilder") == ["get_AdditionMode"]
    f.addition_mode = t.OriginalMessageAdditionMode.NONE
    assert f.addition_mode is t.OriginalMessageAdditionMode.NONE
    assert f.sender is None and f.response_text is None
    f.sender = e.MailAddress("me@example.test")
    f.response_text = "See below"
    assert (f.sender.address, f.response_text) == ("me@example.test", "See below")
    f.sender, f.response_text = None, None
    assert f.sender is None and f.response_text is None
    r = t.ReplyMessageBuilder()
    assert r.reply_all is False
    r.reply_all = True
    assert r.reply_all is True
    del f, r


@pytest.mark.parametrize("cls", ["ReplyMessageBuilder", "ForwardMessageBuilder"])
def test_build_response_is_each_builders_own_group(e, t, log, cls):
    b = getattr(t, cls)()
    m = received(e)
    log.read()
    assert type(b.build_response(m)) is e.MailMessage
    assert type(b.build_response(msg=m)) is e.MailMessage
    assert log.delegates(cls) == ["call_000_BuildResponse"] * 2
    with proxy_error("ArgumentNullException"):
        b.build_response(None)  # None is a null message, never the MAPI overload
    assert log.delegates(cls) == ["call_000_BuildResponse"]
    for args, kwargs in [(("x",), {}), ((), {"message": m})]:
        with pytest.raises(TypeError) as info:
            b.build_response(*args, **kwargs)
        assert len(info.value.args[0]) == 2
    with pytest.raises(TypeError) as info:
        b.build_response("x")
    assert info.value.args[0][0] == "can't build MailMessage value from 'str'"
    del b, m


# ---------------------------------------------------------------- replies

def reply(e, t, **settings):
    b = t.ReplyMessageBuilder()
    b.response_text = "Thanks, see my notes."
    for name, value in settings.items():
        setattr(b, name, value)
    return b


def test_a_reply_quotes_the_text_and_names_the_thread(e, t, mime, no_handle_leak):
    response = reply(e, t).build_response(received(e))
    # The thread's fields are among the reply's headers and in its file (read back below).
    assert (response.headers.get("In-Reply-To"), response.headers.get("References")) == \
        ("<first@example.test>", "<older@example.test> <first@example.test>")
    r = mime(response)
    del response
    assert r["subject"] == "Re: Figures"
    assert (r["from"], r["to"], r["cc"]) == (["bob@example.test"], ["ann@example.test"], [])
    assert r["in_reply_to"] == "first@example.test"
    assert r["references"] == ["older@example.test", "first@example.test"]
    text = r["text"].replace("\r\n", "\n")
    assert text.startswith("Thanks, see my notes.\n\n")
    assert '"Ann" <ann@example.test> wrote:\n> Line one\n> Line two\n' in text
    assert r["attachments"] == []  # a reply leaves the attachments behind
    assert r["html"] is None


def test_reply_all_reaches_everyone_but_the_one_replying(e, t, mime, no_handle_leak):
    r = mime(reply(e, t, reply_all=True, sender=e.MailAddress("BOB@example.test")).build_response(received(e)))
    assert r["from"] == ["BOB@example.test"]
    assert r["to"] == ["ann@example.test", "carl@example.test"] and r["cc"] == ["dora@example.test"]


def test_a_reply_goes_to_the_reply_to_address_and_keeps_one_prefix(e, t, mime, no_handle_leak):
    m = received(e, subject="RE: Figures")
    m.reply_to_list.append(e.MailAddress("team@example.test"))
    r = mime(reply(e, t).build_response(m))
    assert r["to"] == ["team@example.test"] and r["subject"] == "RE: Figures"


@pytest.mark.parametrize("html", ["<p>Line one</p>", "<html><body class='x'><p>Line one</p></body></html>"])
def test_html_is_quoted_too(e, t, mime, no_handle_leak, html):
    m = received(e)
    m.html_body = html
    r = mime(reply(e, t).build_response(m))
    assert r["html"].replace("\r\n", "\n") == "<div>Thanks, see my notes.</div>\n<blockquote><p>Line one</p></blockquote>"
    f = t.ForwardMessageBuilder()
    f.response_text = "<FYI>"
    assert mime(f.build_response(m))["html"].replace("\r\n", "\n") == "<div>&lt;FYI&gt;</div>\n<hr><p>Line one</p>"
    del m, f


@pytest.mark.parametrize("cls", ["ReplyMessageBuilder", "ForwardMessageBuilder"])
def test_attachment_mode_attaches_the_received_message_whole(e, t, mime, no_handle_leak, cls):
    b = getattr(t, cls)()
    b.addition_mode = t.OriginalMessageAdditionMode.ATTACHMENT
    b.response_text = "Attached."
    r = mime(b.build_response(received(e)))
    assert r["text"].strip() == "Attached."
    [whole] = r["attachments"]
    assert (whole["type"], whole["name"]) == ("message/rfc822", "Figures.eml")
    inner = whole["message"]
    assert inner["subject"] == "Figures" and inner["text"].replace("\r\n", "\n") == "Line one\nLine two\n"
    assert [(a["name"], base64.b64decode(a["data"])) for a in inner["attachments"]] == [("report.pdf", PDF)]
    del b


@pytest.mark.parametrize("cls,attachments", [("ReplyMessageBuilder", []), ("ForwardMessageBuilder", ["report.pdf"])])
def test_none_mode_sends_the_response_text_alone(e, t, mime, no_handle_leak, cls, attachments):
    b = getattr(t, cls)()
    b.addition_mode = t.OriginalMessageAdditionMode.NONE
    b.response_text = "Only this."
    r = mime(b.build_response(received(e)))
    assert r["text"].strip() == "Only this." and [a["name"] for a in r["attachments"]] == attachments
    del b


# ---------------------------------------------------------------- forwards

def test_a_forward_keeps_the_attachments_and_the_text(e, t, mime, no_handle_leak):
    f = t.ForwardMessageBuilder()
    f.sender = e.MailAddress("bob@example.test")
    f.response_text = "FYI"
    m = received(e)
    response = f.build_response(m)
    r = mime(response)
    assert r["subject"] == "Fw: Figures" and r["to"] == [] and r["from"] == ["bob@example.test"]
    assert r["in_reply_to"] is None and r["references"] == ["older@example.test", "first@example.test"]
    text = r["text"].replace("\r\n", "\n")
    assert text.startswith("FYI\n\n-----Original Message-----\nFrom: \"Ann\" <ann@example.test>\n")
    assert "To: bob@example.test, carl@example.test\nCc: dora@example.test\nSubject: Figures\n\nLine one\nLine two" in text
    assert [(a["type"], a["name"], base64.b64decode(a["data"])) for a in r["attachments"]] == \
        [("application/pdf", "report.pdf", PDF)]
    # The forward's attachments are its own copies.
    response.attachments[0].name = "renamed.pdf"
    assert m.attachments[0].name == "report.pdf"
    del f, m, response


@pytest.mark.parametrize("subject,expected", [("Fwd: Figures", "Fwd: Figures"), ("fw: x", "fw: x"), ("", "Fw: ")])
def test_a_forward_keeps_one_prefix(e, t, no_handle_leak, subject, expected):
    assert t.ForwardMessageBuilder().build_response(received(e, subject=subject)).subject == expected


# ---------------------------------------------------------------- a base that failed to bind

FAILED_BASE = r"""
import io, json
import orvane.email as e
t = e.tools
out = []
for make in (t.ReplyMessageBuilder, t.ForwardMessageBuilder, t.ResponseMessageBuilder):
    try:
        make()
        out.append(None)
    except TypeError as x:
        out.append([str(x), str(x.__cause__), x.__cause__ is x.__context__])
info = t.FileFormatUtil.detect_file_format(io.BytesIO(b"BEGIN:VCARD\r\n"))
out.append(info.file_format_type == e.FileFormatType.VCF)  # what does not rely on it stays usable
print("@@" + json.dumps(out))
"""


def test_builders_over_a_base_that_failed_to_bind_say_so():
    from conftest import import_report
    interop = "WrpNs_Orvane.WrpNs_Email.WrpNs_Tools.WrpCs_Response_EE559E56"
    report, out = import_report(set={"ORVANE_STANDIN_FAIL_BIND": f"{interop}::get_Sender"}, code=FAILED_BASE)
    *failures, usable = json.loads([x for x in out.splitlines() if x.startswith("@@")][-1][2:])
    message = (f"While initializing the host for the '{interop} (Assembly=WrpInterop.Orvane.Email)' type, an error "
               "occurred - Method 'get_Sender' not found (error=-2146233069)")
    refered = ["one or more refereced type is not initialized", message, True]
    assert failures == [refered, refered, [message, "None", True]] and usable


# ---------------------------------------------------------------- MAPI messages

@pytest.mark.parametrize("cls,subject,names", [("ReplyMessageBuilder", "Re: Figures", []),
                                               ("ForwardMessageBuilder", "Fw: Figures", ["report.pdf"])])
def test_a_mapi_message_gets_a_mapi_response(e, t, log, cls, subject, names):
    mapi = e.mapi.MapiMessage.from_mail_message(received(e))
    b = getattr(t, cls)()
    b.response_text = "Noted."
    log.read()
    r = b.build_response(mapi)
    assert log.delegates(cls) == ["call_001_BuildResponse"]  # the MailMessage overload refused it first
    assert type(r) is e.mapi.MapiMessage and r.subject == subject
    assert r.body.startswith("Noted.")
    assert [(a.long_file_name, bytes(a.binary_data)) for a in r.attachments] == [(n, PDF) for n in names]
    del mapi, b, r


# ---------------------------------------------------------------- who a reply goes to, and what it shows

LIST_MAIL = (b"From: Dana <dana@x.test>\r\nTo: dev@lists.x.test\r\nReply-To: dev@lists.x.test\r\nSubject: s\r\n"
             b"Message-ID: <1@x>\r\n\r\nb\r\n")
OWN_MAIL = b"From: me@x.test\r\nTo: Dana <dana@x.test>\r\nCc: eve@x.test\r\nSubject: s\r\nMessage-ID: <1@x>\r\n\r\nb\r\n"


# (the received message, who replies, reply to all, the reply's To and Cc)
REPLY_TARGETS = [
    ("list", None, False, ["dev@lists.x.test"], []),          # the list answers itself
    ("list", "dev@lists.x.test", True, ["dev@lists.x.test"], []),
    ("list", "me@x.test", False, ["dev@lists.x.test"], []),
    ("own", "me@x.test", False, ["dana@x.test"], []),          # one's own mail goes to its recipients
    ("own", "me@x.test", True, ["dana@x.test"], ["eve@x.test"]),
    ("own", "dana@x.test", False, ["me@x.test"], []),
    ("own", "dana@x.test", True, ["me@x.test"], ["eve@x.test"]),
]


@pytest.mark.parametrize("kind,replier,everyone,to,cc", REPLY_TARGETS)
def test_a_reply_always_has_someone_to_go_to(e, t, no_handle_leak, kind, replier, everyone, to, cc):
    b = reply(e, t, reply_all=everyone)
    if replier:
        b.sender = e.MailAddress(replier)
    r = b.build_response(e.MailMessage.load(io.BytesIO(LIST_MAIL if kind == "list" else OWN_MAIL)))
    assert ([a.address for a in r.to], [a.address for a in r.cc]) == (to, cc)
    del b, r


@pytest.mark.parametrize("head,replier,why", [
    (b"Subject: s\r\n", None, "it has neither a Reply-To nor a From field"),
    (b"To: ann@x.test, bob@x.test\r\nCc: carol@x.test\r\nSubject: s\r\n", None,
     "it has neither a Reply-To nor a From field"),
    (b"From: me@x.test\r\nCc: carol@x.test\r\nSubject: s\r\n", "me@x.test",
     "it has no Reply-To, and it is the replier's own, sent to no one in To"),
], ids=["no fields", "recipients but no From", "one's own, to no one"])
def test_a_message_that_names_no_one_to_answer_is_refused_saying_what_it_lacks(e, t, no_handle_leak, head,
                                                                                replier, why):
    m = e.MailMessage.load(io.BytesIO(head + b"\r\nb\r\n"))
    b = reply(e, t)
    if replier:
        b.sender = e.MailAddress(replier)
    with proxy_error("InvalidOperationException", re.escape("the message names no one to reply to: " + why) + "$"):
        b.build_response(m)
    assert t.ForwardMessageBuilder().build_response(m).subject == "Fw: s"  # a forward needs no one yet
    del m, b


RELATED = (b"From: Ann <ann@x.test>\r\nTo: bob@x.test\r\nSubject: Plan\r\nMessage-ID: <2@x>\r\n"
           b"Date: Fri, 08 Mar 2024 11:02:52 +0100\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
           b"--m\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
           b"--r\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
           b"--a\r\nContent-Type: text/plain\r\n\r\nsee the plan\r\n"
           b"--a\r\nContent-Type: text/html\r\n\r\n<p>see <img src=\"cid:plan001@x\"></p>\r\n--a--\r\n"
           b"--r\r\nContent-Type: image/png\r\nContent-ID: <plan001@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + base64.b64encode(b"\x89PNG plan") + b"\r\n"
           b"--r\r\nContent-Type: image/png\r\nContent-ID: <unused@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + base64.b64encode(b"\x89PNG other") + b"\r\n--r--\r\n"
           b"--m\r\nContent-Type: application/pdf; name=plan.pdf\r\nContent-Disposition: attachment; filename=plan.pdf\r\n"
           b"Content-Transfer-Encoding: base64\r\n\r\n" + base64.b64encode(PDF) + b"\r\n--m--\r\n")


@pytest.mark.parametrize("cls,attached", [("ReplyMessageBuilder", []), ("ForwardMessageBuilder", ["plan.pdf"])])
def test_quoted_html_keeps_the_images_it_shows(e, t, no_handle_leak, cls, attached):
    import email as pyemail
    import email.policy
    r = getattr(t, cls)().build_response(e.MailMessage.load(io.BytesIO(RELATED)))
    out = io.BytesIO()
    r.save(out)
    read = pyemail.message_from_bytes(out.getvalue(), policy=pyemail.policy.default)
    html = read.get_body(("html",))
    assert 'src="cid:plan001@x"' in html.get_content()
    images = [(p["Content-ID"], p.get_content()) for p in read.walk() if p.get_content_type() == "image/png"]
    assert images == [("<plan001@x>", b"\x89PNG plan")]  # only the image the quote shows
    assert [p.get_filename() for p in read.iter_attachments() if p.get_content_type() != "image/png"] == attached
    del r


@pytest.mark.parametrize("date,shown", [
    ("Fri, 08 Mar 2024 11:02:52 +0100", "Fri, 08 Mar 2024 11:02 +0100"),
    ("Thu, 07 Mar 2024 20:30:00 -0800", "Thu, 07 Mar 2024 20:30 -0800"),
    ("Fri, 08 Mar 2024 15:47:00 +0545", "Fri, 08 Mar 2024 15:47 +0545"),
    ("Fri, 08 Mar 2024 10:02:52 +0000", "Fri, 08 Mar 2024 10:02 +0000"),
])
def test_attributions_give_the_senders_time_and_offset(e, t, no_handle_leak, date, shown):
    m = e.MailMessage.load(io.BytesIO(f"From: ann@x.test\r\nTo: bob@x.test\r\nDate: {date}\r\nSubject: s\r\n\r\nb\r\n".encode()))
    assert f"On {shown}, ann@x.test wrote:" in reply(e, t).build_response(m).body
    assert f"Sent: {shown}\r\n" in t.ForwardMessageBuilder().build_response(m).body
    del m


@pytest.mark.parametrize("builder", ["ForwardMessageBuilder", "ReplyMessageBuilder"])
def test_a_disposed_message_gets_no_response(e, t, builder, no_handle_leak):
    """A message whose with block was left has let its parts go: no response is built from it, as it is
    saved and cloned no more, and the builder stays usable."""
    raw = saved(received(e))
    with e.MailMessage.load(io.BytesIO(raw)) as m:
        pass
    b = getattr(t, builder)()
    with proxy_error("ObjectDisposedException", r"The message was disposed \(its with block was left\): "
                     "its parts are let go, and no reply or forward is built from it."):
        b.build_response(m)
    fresh = e.MailMessage.load(io.BytesIO(raw))
    assert b.build_response(fresh).subject.endswith("Figures")
    del m, b, fresh
