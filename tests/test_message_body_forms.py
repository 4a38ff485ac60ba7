"""Each form a message's body takes (a text, an HTML body, an HTML view with or without the resources
it links to, a text view beside one, an RTF body, a loaded message with a view added or replaced)
through every writer and conversion of a mail: the save types the binding lists, a storage, the MAPI
message of it, TNEF, mbox and the response builders. Python's email reads what each gives, and the
message's own EML file, as Python reads it, is the judge: the text, the HTML and the resources it links
to come back as that file gives them. A save type or response builder described there and not placed
here fails here."""
import base64
import html
import html.parser
import io
import re

import pytest

import orvane.email as E
from conftest import oracle, saved
from test_collection_edits import mbox_file

mapi, pst = E.mapi, E.storage.pst
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256))
GIF = b"GIF89a" + bytes(range(255, -1, -1))
LOADED_HTML = (b"From: ann@example.test\r\nTo: bob@example.test\r\nSubject: loaded\r\nMIME-Version: 1.0\r\n"
               b"Content-Type: multipart/alternative; boundary=alt\r\n\r\n"
               b"--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nLoaded text.\r\n"
               b"--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Loaded HTML.</p>\r\n"
               b"--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Old view.</p>\r\n--alt--\r\n")
LOADED_HTML_ONLY = (b"From: dan@example.test\r\nTo: ann@example.test\r\nSubject: html only\r\nMIME-Version: 1.0\r\n"
                    b"Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hello <b>there</b>, from HTML alone.</p>\r\n")
INLINE_PART = (b"From: ann@example.test\r\nTo: bob@example.test\r\nSubject: inline\r\nMIME-Version: 1.0\r\n"
               b"Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/html\r\n\r\n"
               b"<p>Logo <img src=\"cid:logo@x\"></p>\r\n--M\r\nContent-Type: image/png\r\n"
               b"Content-Disposition: inline; filename=logo.png\r\nContent-ID: <logo@x>\r\n"
               b"Content-Transfer-Encoding: base64\r\n\r\n" + base64.b64encode(PNG) + b"\r\n--M--\r\n")
LOCATED = (b"From: ann@example.test\r\nTo: bob@example.test\r\nSubject: located\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/related; boundary=R\r\n\r\n--R\r\nContent-Type: text/html\r\n\r\n"
           b"<p>Logo <img src=\"http://example.test/logo.png\"></p>\r\n--R\r\nContent-Type: image/png\r\n"
           b"Content-Location: http://example.test/logo.png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64.b64encode(PNG) + b"\r\n--R--\r\n")
LOADED_TEXT = (b"From: ann@example.test\r\nTo: bob@example.test\r\nSubject: loaded\r\n"
               b"Content-Type: text/plain; charset=utf-8\r\n\r\nLoaded text only.\r\n")


# ---------------------------------------------------------------- the forms of a body

def mail(body="Plain text.\r\n"):
    return E.MailMessage("Ann <ann@example.test>", "bob@example.test", "Forms", body)


def resource(content, kind, cid):
    r = E.LinkedResource(io.BytesIO(content), kind)
    r.content_id = cid
    return r


def html_view(text, *resources):
    v = E.AlternateView.create_alternate_view_from_string(text, "utf-8", "text/html")
    for r in resources:
        v.linked_resources.append(r)
    return v


def with_html_body():
    m = mail()
    m.html_body = '<p>Body <img src="cid:logo@x"></p>'
    m.linked_resources.append(resource(PNG, "image/png", "logo@x"))
    return m


def with_view(*resources, body="Plain text.\r\n"):
    m = mail(body)
    m.alternate_views.append(html_view('<p>Vue <img src="cid:p1@x"> Grüße</p>', *resources))
    return m


def with_text_view(body="Plain text.\r\n"):
    m = mail(body)
    m.alternate_views.append(E.AlternateView.create_alternate_view_from_string("A text view.\r\n", "utf-8",
                                                                              "text/plain"))
    m.alternate_views.append(html_view('<p>Beside <img src="cid:p1@x"></p>', resource(GIF, "image/gif", "p1@x")))
    return m


def with_resource(m):
    """A resource of the first view (a text view: a picture its text names)."""
    m.alternate_views[0].linked_resources.append(resource(PNG, "image/png", "t1@x"))
    return m


def with_attachment(m):
    m.attachments.append(E.Attachment(io.BytesIO(b"file bytes\r\n" * 20), "f.bin", "application/octet-stream"))
    return m


def with_rtf_body():
    msg = mapi.MapiMessage("ann@example.test", "bob@example.test", "Forms", "")
    msg.set_body_content(r"{\rtf1\ansi\deff0 {\fonttbl{\f0 Arial;}}\f0 Rich \b text\b0 .\par}",
                         mapi.BodyContentType.RTF)
    return msg.to_mail_message(mapi.MailConversionOptions())


def with_inline_attachment():
    m = mail()
    m.html_body = '<p>Shown <img src="cid:att@x"></p>'
    a = E.Attachment(io.BytesIO(PNG), "logo.png", "image/png")
    a.content_id = "att@x"
    m.attachments.append(a)
    return m


def loaded_with_view_added():
    m = E.MailMessage.load(io.BytesIO(LOADED_TEXT))
    m.alternate_views.append(html_view('<p>Added <img src="cid:p1@x"></p>', resource(GIF, "image/gif", "p1@x")))
    return m


def loaded_with_view_replaced():
    m = E.MailMessage.load(io.BytesIO(LOADED_HTML))
    m.alternate_views[0] = html_view('<p>New view <img src="cid:p1@x"></p>', resource(GIF, "image/gif", "p1@x"))
    return m


FORMS = {
    "plain": mail,
    "html body": with_html_body,
    "HTML view": with_view,
    "HTML view with resources": lambda: with_view(resource(PNG, "image/png", "p1@x"),
                                                  resource(GIF, "image/gif", "p2@x")),
    "no text, an HTML view with a resource": lambda: with_view(resource(PNG, "image/png", "p1@x"), body=""),
    "text view beside an HTML view": with_text_view,
    "no text, a text view with a resource beside an HTML view": lambda: with_resource(with_text_view(body="")),
    "HTML view with a resource, beside an attachment": lambda: with_attachment(
        with_view(resource(PNG, "image/png", "p1@x"))),
    "RTF body": with_rtf_body,
    "loaded text, HTML view added": loaded_with_view_added,
    "loaded HTML, view replaced": loaded_with_view_replaced,
    "loaded HTML alone": lambda: E.MailMessage.load(io.BytesIO(LOADED_HTML_ONLY)),
    "loaded HTML showing an inline part by its content id": lambda: E.MailMessage.load(io.BytesIO(INLINE_PART)),
    "loaded HTML showing a resource by its location": lambda: E.MailMessage.load(io.BytesIO(LOCATED)),
    "HTML showing an attachment by its content id": lambda: with_inline_attachment(),
}


# ---------------------------------------------------------------- what Python reads

def body(py, kind):
    part = py.get_body((kind,))
    return None if part is None else part.get_content().replace("\r\n", "\n").rstrip("\n")


def resources(py):
    """The parts with a content id beside the bodies, by content id and content."""
    bodies = {id(py.get_body(("plain",))), id(py.get_body(("html",)))}
    return sorted((p["Content-ID"].strip("<>"), p.get_payload(decode=True)) for p in py.walk()
                  if not p.is_multipart() and p["Content-ID"] and id(p) not in bodies)


def linked(py):
    """The resources beside the HTML body in its related group (beside the text where there is no HTML)."""
    root = py.get_body(("html",)) or py.get_body(("plain",))
    for group in py.walk():
        if group.get_content_type() == "multipart/related" and root in group.get_payload():
            return sorted((p["Content-ID"].strip("<>"), p.get_payload(decode=True)) for p in group.get_payload()
                          if p is not root and p["Content-ID"])
    return []


def reading(data):
    py = oracle(data)
    return {"text": body(py, "plain"), "html": body(py, "html"), "resources": resources(py), "linked": linked(py)}


def shown(html_text, cids):
    """The resources an HTML shows by content id."""
    return [r for r in cids if "cid:" + r[0] in (html_text or "")]


def inner(page):
    """What a whole HTML document shows, as a response quotes it."""
    start, end = page.lower().find("<body"), page.lower().rfind("</body>")
    return page[page.index(">", start) + 1:end] if start >= 0 and end > start else page


# ---------------------------------------------------------------- the writers and conversions

def to_mail(msg):
    return msg.to_mail_message(mapi.MailConversionOptions())


def msg_file(m, save_type):
    return saved(E.MailMessage.load(io.BytesIO(saved(m, E.MsgSaveOptions(save_type))), E.MsgLoadOptions()))


def emlx(m, save_type):
    data = saved(m, E.SaveOptions.create_save_options(save_type))
    length, _, rest = data.partition(b"\n")
    return rest[:int(length)]


def storage(m, tmp_path):
    with pst.PersonalStorage.create(str(tmp_path / "forms.pst"), pst.FileFormatVersion.UNICODE) as s:
        folder = s.root_folder.add_sub_folder("Forms")
        entry = folder.add_message(mapi.MapiMessage.from_mail_message(m))
        return saved(to_mail(s.extract_message(entry)))


def tnef(m):
    out = io.BytesIO()
    mapi.MapiMessage.from_mail_message(m).save_as_tnef(out)
    return saved(to_mail(mapi.MapiMessage.load_from_tnef(io.BytesIO(out.getvalue()))))


def mbox(m, tmp_path):
    return mbox_file(m, tmp_path / "forms.mbox")


def check_file(want, data):
    assert reading(data) == want


def check_mhtml(want, data):
    py = oracle(data)
    page = py.get_body(("html",)).get_content()
    assert (want["html"] or html.escape(want["text"] or "", quote=False)) in page
    assert set(want["linked"]) <= set(resources(py)) <= set(want["resources"])


def check_html(want, m, save_type):
    o = E.HtmlSaveOptions()
    assert str(o.mail_message_save_type) == str(save_type)
    page = saved(m, o).decode("utf-8")
    assert (want["html"] or html.escape(want["text"] or "", quote=False)) in page
    o.embed_resources = True
    page = saved(m, o).decode("utf-8")
    for cid, content in shown(want["html"], want["resources"]):
        assert base64.b64encode(content).decode() in page and "cid:" + cid not in page
    # A part the HTML names by its Content-Location is embedded too: a browser would fetch the address.
    py = oracle(saved(m))
    for p in py.walk():
        if not p.is_multipart() and p["Content-Location"] and p["Content-Location"] in (want["html"] or ""):
            assert base64.b64encode(p.get_payload(decode=True)).decode() in page
            assert p["Content-Location"] not in page


def words(text):
    return re.findall(r"\w+", text or "")


def html_words(page):
    """The words an HTML shows, as Python's HTML parser finds its text."""
    found = []
    parser = html.parser.HTMLParser()
    parser.handle_data = lambda data: found.extend(words(data))
    parser.feed(page or "")
    parser.close()
    return found


def check_response(want, m, builder):
    got = reading(saved(builder().build_response(m)))
    # A reader of the text alone sees what was answered: the text, else the HTML's text.
    quoted = words(want["text"]) or html_words(inner(want["html"] or ""))
    assert set(quoted) <= set(words(got["text"]))
    if want["html"] is None:
        assert got["html"] is None
        return
    assert inner(want["html"]) in got["html"]
    assert shown(want["html"], want["resources"]) == shown(got["html"], got["resources"])


# Each save type the binding lists, by how its file is read back; a new one fails until placed.
SAVE_TYPES = {
    "eml_format": lambda want, m, t, tmp: check_file(want, saved(m, E.SaveOptions.create_save_options(t))),
    "emlx_format": lambda want, m, t, tmp: check_file(want, emlx(m, t)),
    "outlook_message_format": lambda want, m, t, tmp: check_file(want, msg_file(m, t)),
    "outlook_message_format_unicode": lambda want, m, t, tmp: check_file(want, msg_file(m, t)),
    "outlook_template_format": lambda want, m, t, tmp: check_file(want, msg_file(m, t)),
    "m_html_format": lambda want, m, t, tmp: check_mhtml(want, saved(m, E.SaveOptions.create_save_options(t))),
    "html_format": lambda want, m, t, tmp: check_html(want, m, t),
}
CONVERSIONS = {
    "storage add": lambda want, m, tmp: check_file(want, storage(m, tmp)),
    "from_mail_message and back": lambda want, m, tmp: check_file(
        want, saved(to_mail(mapi.MapiMessage.from_mail_message(m)))),
    "MSG of the MAPI message": lambda want, m, tmp: check_file(want, saved(to_mail(mapi.MapiMessage.load(
        io.BytesIO(saved(mapi.MapiMessage.from_mail_message(m))))))),
    "TNEF": lambda want, m, tmp: check_file(want, tnef(m)),
    "mbox": lambda want, m, tmp: check_file(want, mbox(m, tmp)),
}


def described_save_types():
    return sorted(n for n in dir(E.MailMessageSaveType)
                  if isinstance(getattr(E.MailMessageSaveType, n), E.MailMessageSaveType))


def described_builders():
    base = E.tools.ResponseMessageBuilder
    return sorted(n for n, c in vars(E.tools).items() if isinstance(c, type) and issubclass(c, base) and c is not base)


def test_every_save_type_and_response_builder_is_in_the_table():
    assert described_save_types() == sorted(SAVE_TYPES)
    assert described_builders() == ["ForwardMessageBuilder", "ReplyMessageBuilder"]


WRITERS = ([("save", n) for n in described_save_types() if n in SAVE_TYPES] + [("convert", n) for n in CONVERSIONS] +
           [("respond", n) for n in described_builders()])


@pytest.mark.parametrize("form", FORMS)
def test_each_body_form_comes_back_as_its_eml_file_gives_it(form, tmp_path, no_handle_leak):
    want = reading(saved(FORMS[form]()))
    failed = {}
    for kind, name in WRITERS:
        m = FORMS[form]()
        try:
            if kind == "save":
                SAVE_TYPES[name](want, m, getattr(E.MailMessageSaveType, name), tmp_path)
            elif kind == "convert":
                (tmp_path / name).mkdir()
                CONVERSIONS[name](want, m, tmp_path / name)
            else:
                check_response(want, m, getattr(E.tools, name))
        except AssertionError as x:
            failed[name] = str(x)[:300]
        finally:
            m.__exit__(None, None, None)
    assert failed == {}


# ---------------------------------------------------------------- the template engine over the forms

def bodies(py):
    """The text and HTML parts that are no attachment, by type, with their content."""
    return [(p.get_content_type(), p.get_content().replace("\r\n", "\n").rstrip("\n")) for p in py.walk()
            if p.get_content_type() in ("text/plain", "text/html") and not p.is_attachment()]


def others(py):
    """Every other part: its type and content."""
    return [(p.get_content_type(), p.get_payload(decode=True)) for p in py.walk()
            if not p.is_multipart() and (p.get_content_type() not in ("text/plain", "text/html") or p.is_attachment())]


def with_placeholders(data):
    """The file with a placeholder at the end of every text and HTML part that is no attachment."""
    py = oracle(data)
    for p in py.walk():
        if p.get_content_type() in ("text/plain", "text/html") and not p.is_attachment():
            p.set_content(p.get_content().rstrip("\r\n") + " {{Subject}}\n", subtype=p.get_content_subtype())
    return py.as_bytes()


def merged(template):
    with E.MailMessage("src@example.test", "dst@example.test", "Quarterly", "x") as source:
        return E.tools.merging.TemplateEngine(template).merge(source)


@pytest.mark.parametrize("form", FORMS)
def test_the_template_engine_fills_every_body_of_each_form(form, no_handle_leak):
    """Each form as its file reads: every text and HTML part filled, every other part kept."""
    with FORMS[form]() as m:
        template = E.MailMessage.load(io.BytesIO(with_placeholders(saved(m))))
    want = oracle(saved(template))
    with merged(template) as out:
        got = oracle(saved(out))
    template.__exit__(None, None, None)
    assert bodies(got) == [(kind, text.replace("{{Subject}}", "Quarterly")) for kind, text in bodies(want)]
    assert others(got) == others(want)


def template_with_views(html_body):
    t = E.MailMessage("x@example.test", "y@example.test", "Re {{Subject}}", "Text {{Subject}}")
    if html_body:
        t.html_body = "<p>Body {{Subject}}</p>"
    t.alternate_views.append(E.AlternateView.create_alternate_view_from_string(
        "View {{Subject}} \u00e9", "iso-8859-1", "text/plain"))
    t.alternate_views.append(html_view('<p>View {{Subject}} <img src="cid:p1@x"></p>', resource(GIF, "image/gif", "p1@x")))
    t.alternate_views.append(E.AlternateView.create_alternate_view_from_string(
        "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "utf-8", "text/calendar"))
    t.alternate_views.append(E.AlternateView(io.BytesIO(b"\x00{{Subject}}\xff"), "application/octet-stream"))
    return t


@pytest.mark.parametrize("html_body", [False, True], ids=["views", "views beside an HTML body"])
def test_the_template_engine_fills_a_made_messages_views(html_body, no_handle_leak):
    template = template_with_views(html_body)
    want = oracle(saved(template))
    fields = list(template_engine_fields(template))
    with merged(template) as out:
        got = oracle(saved(out))
        views = [v.content_type.media_type for v in out.alternate_views]
    template.__exit__(None, None, None)
    assert fields == ["Subject"]
    assert bodies(got) == [(kind, text.replace("{{Subject}}", "Quarterly")) for kind, text in bodies(want)]
    assert all("Quarterly" in text for _, text in bodies(got))
    assert others(got) == others(want)
    assert views == ["text/plain", "text/html", "text/calendar", "application/octet-stream"]  # no text: as it was


def template_engine_fields(template):
    return E.tools.merging.TemplateEngine(template).get_template_fields()
