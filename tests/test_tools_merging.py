"""Template merging: placeholders filled from a source message (its properties, recipients,
attachments and header fields), routines, repeated sections, clear errors for what does not fit,
and which constructor a call reaches."""
import email
import email.policy
import io

import pytest

import orvane.email

E = orvane.email
M = orvane.email.tools.merging


@pytest.fixture
def log(hooks, no_handle_leak):
    return hooks


def source():
    s = E.MailMessage("Shop <shop@example.test>", "ann@example.test", "Invoice 7", "body text")
    s.to.append(E.MailAddress("bob@example.org", "Bob Stone"))
    s.cc.append(E.MailAddress("carol@example.net"))
    s.headers.add("X-Order-Id", "A-1234")
    s.headers.add("X-Note", "  keep dry  ")
    s.attachments.append(E.Attachment.create_attachment_from_string("12345", "terms.txt"))
    return s


def merged(subject, body="", html=""):
    t = E.MailMessage("news@example.test", "list@example.test", subject, body)
    t.html_body = html
    out = M.TemplateEngine(t).merge(source())
    return out.subject, out.body, out.html_body


MERGES = [  # template subject, body -> merged subject, body
    ("Order {{X-Order-Id}} for {{To}}", "Re: {{Subject}}",
     "Order A-1234 for ann@example.test, \"Bob Stone\" <bob@example.org>", "Re: Invoice 7"),
    ("{{Upper(Subject)}}|{{lower(x-order-id)}}|{{Count(To)}}|{{Trim(X-Note)}}|{{Count(Attachments)}}", "{{ Body }}",
     "INVOICE 7|a-1234|2|keep dry|1", "body text"),
    ("no placeholders at all", "", "no placeholders at all", ""),
    ("{{From}}", "{{Cc}}", "\"Shop\" <shop@example.test>", "carol@example.net"),
    ("x", "Dear{{#To}} {{Name}} ({{User}} at {{Host}}){{/To}}.",
     "x", "Dear ann@example.test (ann at example.test) Bob Stone (bob at example.org)."),
    ("x", "{{#To}}{{Index}}. {{DisplayName}}<{{Address}}> re {{Subject}}\n{{/To}}",
     "x", "1. <ann@example.test> re Invoice 7\n2. Bob Stone<bob@example.org> re Invoice 7\n"),
    ("x", "{{#Attachments}}[{{Name}} {{MediaType}} {{Size}}]{{/Attachments}}{{#Bcc}}never{{/Bcc}}",
     "x", "[terms.txt text/plain 5]"),
    ("x", "{{#To}}{{#Cc}}{{User}}>{{Address}} {{/Cc}}{{/To}}", "x",
     "carol>carol@example.net carol>carol@example.net "),
]


@pytest.mark.parametrize("subject,body,want_subject,want_body", MERGES)
def test_placeholders_are_filled_from_the_source(no_handle_leak, subject, body, want_subject, want_body):
    assert merged(subject, body)[:2] == (want_subject, want_body)


def test_the_html_body_and_header_fields_are_filled_too(no_handle_leak):
    t = E.MailMessage("news@example.test", "list@example.test", "s", "b")
    t.html_body = "<p>{{Subject}}</p>"
    t.headers.add("X-Ref", "order {{X-Order-Id}}")
    out = M.TemplateEngine(t).merge(source())
    assert out.html_body == "<p>Invoice 7</p>" and out.headers.get("X-Ref") == "order A-1234"
    assert t.headers.get("X-Ref") == "order {{X-Order-Id}}" and t.html_body == "<p>{{Subject}}</p>"  # kept
    del t, out


def test_values_stay_text_in_the_html_body_and_on_one_line_in_a_header_field(no_handle_leak):
    t = E.MailMessage("news@example.test", "list@example.test", "About {{Subject}}", "{{Subject}} / {{From}}")
    t.html_body = "<p>{{Subject}} / {{From}} / {{Upper(X-Evil)}}</p><ul>{{#To}}<li>{{Address}}</li>{{/To}}</ul>"
    t.headers.add("X-Ref", "ref {{X-Evil}}")
    src = E.MailMessage(E.MailAddress("ann@example.test", "Ann & Co"), E.MailAddress("bob@example.test"))
    src.subject = "<script>alert(1)</script>"
    src.headers.add("X-Evil", "a\r\nBcc: victim@example.test")
    out = M.TemplateEngine(t).merge(src)
    assert out.html_body == ("<p>&lt;script&gt;alert(1)&lt;/script&gt; / &quot;Ann &amp; Co&quot; &lt;ann@example.test&gt;"
                             " / A\r\nBCC: VICTIM@EXAMPLE.TEST</p><ul><li>bob@example.test</li></ul>")
    assert out.body == '<script>alert(1)</script> / "Ann & Co" <ann@example.test>'  # plain text stays as it is
    assert out.subject == "About <script>alert(1)</script>"
    saved = io.BytesIO()
    out.save(saved)
    parsed = email.message_from_bytes(saved.getvalue(), policy=email.policy.default)
    assert parsed["X-Ref"] == "ref a Bcc: victim@example.test" and parsed["Bcc"] is None
    html = next(p for p in parsed.walk() if p.get_content_type() == "text/html").get_content()
    assert "<script>" not in html and "&lt;ann@example.test&gt;" in html
    del t, src, out


# A template as a client wrote it: trace and signature fields folded their own way, one field and
# the subject and body with placeholders.
TEMPLATE_FILE = (
    b"Received: from mx.example.test (mx.example.test [192.0.2.1])\r\n\tby relay.example.test with ESMTPS id abc123\r\n"
    b"\tfor <bob@example.test>; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
    b"ARC-Seal: i=1; a=rsa-sha256; t=1704067200; cv=none;\r\n        d=example.test; s=arc; b=c2VhbA==\r\n"
    b"DKIM-Signature: v=1; a=rsa-sha256; d=example.test; s=sel;\r\n h=from:to:subject; bh=YWJj;\r\n b=ZGVm\r\n"
    b"Authentication-Results: relay.example.test;\r\n       dkim=pass header.d=example.test\r\n"
    b"X-Campaign: spring {{X-Order-Id}}\r\n"
    b"From: news@example.test\r\nTo: list@example.test\r\nSubject: About {{Subject}}\r\n"
    b"Date: Mon, 1 Jan 2024 00:00:00 +0000\r\n\r\nHello {{Subject}}\r\n")


def test_a_merge_writes_the_fields_without_placeholders_as_read(no_handle_leak):
    out = M.TemplateEngine(E.MailMessage.load(io.BytesIO(TEMPLATE_FILE))).merge(source())
    saved = io.BytesIO()
    out.save(saved)
    head = saved.getvalue().split(b"\r\n\r\n")[0] + b"\r\n"
    template_head = TEMPLATE_FILE.split(b"\r\n\r\n")[0] + b"\r\n"
    kept = template_head[:template_head.index(b"X-Campaign:")]
    assert head.startswith(kept)  # Received, ARC-Seal, DKIM-Signature, Authentication-Results: byte for byte
    parsed = email.message_from_bytes(saved.getvalue(), policy=email.policy.default)
    assert (parsed["X-Campaign"], parsed["Subject"]) == ("spring A-1234", "About Invoice 7")
    assert parsed.get_content() == "Hello Invoice 7\r\n"
    del out, parsed


def test_recipients_come_from_the_template_or_else_the_source(no_handle_leak):
    with_list = E.MailMessage("news@example.test", "list@example.test", "s", "b")
    assert [a.address for a in M.TemplateEngine(with_list).merge(source()).to] == ["list@example.test"]
    bare = E.MailMessage()
    bare.subject = "{{Subject}}"
    out = M.TemplateEngine(bare).merge(source())
    assert [a.address for a in out.to] == ["ann@example.test", "bob@example.org"]
    assert [a.address for a in out.cc] == ["carol@example.net"]
    del with_list, bare, out


FAULTS = [  # template subject, body -> the error said
    ("{{Missing}} and {{X-Order-Id}}", "{{Nope}}",
     "the source message has no field 'Missing' (Subject, line 1), 'Nope' (Body, line 1)"),
    ("x", "one\ntwo {{Shout(Subject)}}", "the routine 'Shout' in Body at line 2 is not registered "
                                         "(registered: Count, Lower, Trim, Upper)"),
    ("x", "{{#To}}open", "the section 'To' opened in Body at line 1 is not closed"),
    ("x", "a {{/To}}", "'{{/To}}' in Body at line 1 closes no open section"),
    ("x", "{{#To}}{{#Cc}}{{/To}}{{/Cc}}", "closes 'To' while 'Cc' (opened at line 1) is open"),
    ("x", "{{#Subject}}x{{/Subject}}", "the section 'Subject' in Body at line 1 repeats over a list field"),
    ("x", "{{Count(Subject)}}", "the routine 'Count' takes a list field, and 'Subject' is none"),
    ("{{two words}}", "", "'{{two words}}' in Subject at line 1 is no placeholder"),
    ("x", "\n\n{{Subject", "a placeholder in Body at line 3 is not closed"),
    ("x", "{{#Upper(To)}}{{/To}}", "a section cannot call a routine"),
]


@pytest.mark.parametrize("subject,body,message", FAULTS)
def test_what_does_not_fit_is_an_error_that_says_where(no_handle_leak, subject, body, message):
    with pytest.raises(RuntimeError) as info:
        merged(subject, body)
    assert message in str(info.value)


def test_routines_can_be_removed_and_reset(no_handle_leak):
    t = E.MailMessage("news@example.test", "list@example.test", "{{Upper(Subject)}}", "")
    engine = M.TemplateEngine(t)
    assert [engine.is_routine_registered(n) for n in ("Upper", "lower", "Count", "Shout", None)] == \
        [True, True, True, False, False]
    assert engine.unregister_routine("Upper") is None and not engine.is_routine_registered("Upper")
    engine.unregister_routine("Upper")  # removing a routine that is gone is no error
    with pytest.raises(RuntimeError, match="the routine 'Upper' in Subject at line 1 is not registered"):
        engine.merge(source())
    assert engine.reset() is None and engine.is_routine_registered("Upper")
    assert engine.merge(source()).subject == "INVOICE 7"
    assert not hasattr(engine, "register_routine")
    with pytest.raises(TypeError):
        engine.reset(1)
    del t, engine


def test_template_fields_in_order_of_first_use(no_handle_leak):
    t = E.MailMessage("news@example.test", "list@example.test", "{{Subject}} {{Upper(X-Order-Id)}}",
                      "{{#To}}{{Name}} {{Subject}}{{/To}} {{subject}} {{#Attachments}}{{Size}}{{/Attachments}}")
    t.headers.add("X-Ref", "{{From}}")
    fields = M.TemplateEngine(t).get_template_fields()
    assert list(fields) == ["Subject", "X-Order-Id", "To", "To.Name", "Attachments", "Attachments.Size", "From"]
    assert all(type(x) is str for x in fields)
    del t, fields


EML = (b"From: Newsletter <news@example.test>\r\n"
       b"To: list@example.test\r\n"
       b"Subject: Your order {{X-Order-Id}}\r\n"
       b"X-Campaign: {{Upper(Subject)}}\r\n"
       b"MIME-Version: 1.0\r\n"
       b"Content-Type: text/plain; charset=utf-8\r\n"
       b"\r\n"
       b"Hello{{#To}} {{Name}}{{/To}}\r\n")


def test_a_template_file_is_read_from_the_path_given(log, tmp_path):
    path = tmp_path / "template.eml"
    path.write_bytes(EML)
    log.read()
    engine = M.TemplateEngine(str(path))
    assert log.delegates("TemplateEngine") == ["ctor_000_TemplateEngine"]
    out = engine.merge(source())
    assert out.subject == "Your order A-1234" and out.body.startswith("Hello ann@example.test Bob Stone")
    saved = tmp_path / "merged.eml"
    out.save(str(saved))
    assert b"X-Campaign: INVOICE 7" in saved.read_bytes()
    with pytest.raises(RuntimeError, match="Proxy error"):
        M.TemplateEngine(str(tmp_path / "missing.eml"))
    del engine, out


def test_constructors_and_merge_route_by_their_arguments(log):
    t = E.MailMessage()
    log.read()
    M.TemplateEngine(t)
    M.TemplateEngine(template_message=t)
    assert log.delegates("TemplateEngine") == ["ctor_001_TemplateEngine"] * 2
    with pytest.raises(RuntimeError, match="Proxy error"):  # None is a null file name, tried first
        M.TemplateEngine(None)
    with pytest.raises(RuntimeError, match="Proxy error"):
        M.TemplateEngine(template_message=None)
    assert log.delegates("TemplateEngine") == ["ctor_000_TemplateEngine", "ctor_001_TemplateEngine"]
    with pytest.raises(TypeError) as info:
        M.TemplateEngine(5)
    assert info.value.args[0] == ["can't build String from 'int'", "can't build MailMessage value from 'int'"]
    engine = M.TemplateEngine(t)
    with pytest.raises(TypeError, match="can't build MailMessage value from 'str'"):
        engine.merge("source")
    with pytest.raises(RuntimeError, match="Proxy error"):
        engine.merge(None)
    del t, engine


UNNAMED = (b"From: ann@example.test\r\nTo: bob@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
           b"--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nabc\r\n"
           b"--b\r\nContent-Type: text/csv; name=a.csv\r\nContent-Disposition: attachment; filename=a.csv\r\n\r\nx,y\r\n"
           b"--b--\r\n")


@pytest.mark.parametrize("field", ["Name", "MediaType", "Size", "Index"])
def test_an_attachment_without_a_name_fills_its_fields_in_a_section(no_handle_leak, field):
    """A field an attachment lacks reads empty, as Python's email reads its file name None."""
    python = email.message_from_bytes(UNNAMED, policy=email.policy.default)
    want = {"Name": lambda i, a: a.get_filename() or "", "MediaType": lambda i, a: a.get_content_type(),
            "Size": lambda i, a: str(len(a.get_payload(decode=True))), "Index": lambda i, a: str(i)}[field]
    expected = "".join(f"[{want(i, a)}]" for i, a in enumerate(python.iter_attachments(), 1))
    t = E.MailMessage("news@example.test", "list@example.test", "x", "{{#Attachments}}[{{%s}}]{{/Attachments}}" % field)
    engine = M.TemplateEngine(t)
    assert engine.merge(E.MailMessage.load(io.BytesIO(UNNAMED))).body == expected
    made = E.MailMessage("ann@example.test", "bob@example.test", "s", "b")
    made.attachments.append(E.Attachment(io.BytesIO(b"<p>x</p>"), E.mime.ContentType("text/html")))
    assert made.attachments[0].name is None
    assert engine.merge(made).body == {"Name": "[]", "MediaType": "[text/html]", "Size": "[8]", "Index": "[1]"}[field]
    del t, engine, made
