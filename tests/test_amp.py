"""orvane.email.amp: AmpMessage's save group (its own (stream, options) form, then the attempts
MailMessage shares, told apart by the stand-in's call log), what it inherits from MailMessage, and
each component's AMP and fallback HTML."""
import datetime
import email as pyemail
import io

import pytest


pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email




def saves(hooks):
    """The save delegates that ran, by name."""
    return [x.split("(")[0] for x in hooks.members() if "_Save(" in x]


OWN = "AmpMessage::call_000_Save"


@pytest.mark.parametrize("call,delegate", [
    (lambda m, path, o: m.save(io.BytesIO(), o), OWN),
    (lambda m, path, o: m.save(stream=io.BytesIO(), options=o), OWN),
    (lambda m, path, o: m.save(path), "MailMessage::call_000_Save"),
    (lambda m, path, o: m.save(file_name=path), "MailMessage::call_000_Save"),
    (lambda m, path, o: m.save(path, o), "MailMessage::call_001_Save"),
    (lambda m, path, o: m.save(io.BytesIO()), "MailMessage::call_003_Save"),
])
def test_save_tries_its_own_form_then_the_shared_ones(e, hooks, tmp_path, call, delegate):
    m = e.amp.AmpMessage()
    m.subject = "Routed"
    call(m, str(tmp_path / "m.eml"), e.SaveOptions.default_eml)
    assert saves(hooks) == [delegate]


def test_the_own_form_is_final_when_dotnet_raises(e, hooks):
    m = e.amp.AmpMessage()
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.ArgumentNullException\)"):
        m.save(None, None)  # both None fit the own form; .NET refuses the missing options
    assert saves(hooks) == [OWN]
    hooks.throw("AmpMessage::call_000_Save")
    with pytest.raises(RuntimeError, match="Proxy error"):
        m.save(io.BytesIO(), e.SaveOptions.default_eml)
    assert saves(hooks) == [OWN]


def test_a_plain_message_keeps_its_own_stream_form(e, hooks):
    m = e.MailMessage()
    m.save(io.BytesIO(), e.SaveOptions.default_eml)
    assert saves(hooks) == ["MailMessage::call_002_Save"]


@pytest.mark.parametrize("args,messages", [
    ((), ["function missing required argument 'stream' (pos 1)",
          "function missing required argument 'file_name' (pos 1)",
          "function missing required argument 'file_name' (pos 1)",
          "function missing required argument 'stream' (pos 1)"]),
    ((io.BytesIO(), "x"), ["can't build SaveOptions value from 'str'", "function takes at most 1 argument (2 given)",
                           "can't build String from '_io.BytesIO'", "function takes at most 1 argument (2 given)"]),
])
def test_save_that_fits_no_form_lists_the_four_misfits_own_first(e, hooks, args, messages):
    with pytest.raises(TypeError) as info:
        e.amp.AmpMessage().save(*args)
    assert info.value.args == (messages,)
    assert saves(hooks) == []


def test_the_amp_body_is_saved_as_the_amp_alternative(e):
    m = e.amp.AmpMessage()
    m.subject, m.body = "Offer", "See the offer online."
    assert m.amp_html_body is None
    m.add_amp_component(e.amp.AmpFitText("Spring sale"))
    body = m.amp_html_body
    assert body.startswith("<!doctype html><html \u26a14email") and "<amp-fit-text>Spring sale</amp-fit-text>" in body
    assert '<script async custom-element="amp-fit-text"' in body
    stream = io.BytesIO()
    m.save(stream, e.SaveOptions.default_eml)
    parsed = pyemail.message_from_bytes(stream.getvalue())
    parts = {p.get_content_type(): p.get_payload(decode=True).decode() for p in parsed.walk()
             if not p.is_multipart()}
    assert parts == {"text/plain": "See the offer online.", "text/x-amp-html": body}
    m.amp_html_body = "<!doctype html><html \u26a14email><body>set</body></html>"
    assert m.amp_html_body.endswith("<body>set</body></html>")


def test_an_amp_message_is_a_mail_message(e, tmp_path):
    m = e.amp.AmpMessage()
    m.subject = "Inherited"
    assert isinstance(m, e.MailMessage) and list(m) == []
    assert len(m.check_signature()) == 0  # the mixed method's instance form, on MailMessage's delegate
    path = tmp_path / "s.eml"
    m.save(str(path))
    assert e.amp.AmpMessage.check_signature(str(path)) is False  # its static form
    assert e.antispam.SpamAnalyzer().test(m) == 0.5  # a MailMessage parameter takes it
    with pytest.raises(TypeError, match=r"^can't build AmpComponent value from 'str'$"):
        m.add_amp_component("x")
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        m.add_amp_component(None)  # None passes a null component; the model refuses it
    with m as same:
        assert same is m


def amp(e):
    a = e.amp
    image = a.AmpImage(400, 300)
    image.src, image.alt = "cat.png", "A cat"
    anim = a.AmpAnim(400, 300)
    anim.src, anim.attribution = "run.gif", "CC BY"
    carousel = a.AmpCarousel(400, 300)
    carousel.type = a.CarouselType.SLIDES
    carousel.images.extend([image, anim])
    section = a.Section()
    section.header = a.SectionHeader(a.SectionHeaderType.H2, "Q & A")
    section.value = a.SectionValue("Yes <really>")
    section.expanded = True
    accordion = a.AmpAccordion()
    accordion.expand_single_section = True
    accordion.sections.append(section)
    fit = a.AmpFitText("Big")
    fit.min_font_size, fit.max_font_size = 6, 42
    fit.attributes.layout = a.LayoutType.FIXED_HEIGHT
    fit.attributes.height = 80
    ago = a.AmpTimeago(datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc), 10, 20)
    ago.locale, ago.cutoff = "en", 86400
    field = a.FormField("Email", "email")
    field.name, field.id, field.is_required = "email", "em", True
    form = a.AmpForm()
    form.action_xhr = "https://example.com/subscribe"
    form.fieldset.append(field)
    return {"image": image, "anim": anim, "carousel": carousel, "accordion": accordion, "fit": fit, "ago": ago,
            "form": form, "section": section, "field": field}


SCRIPT = '<script async custom-element="{0}" src="https://cdn.ampproject.org/v0/{0}-0.1.js"></script>'


@pytest.mark.parametrize("name,amp_html,html,script", [
    ("image", '<amp-img src="cat.png" alt="A cat" width="400" height="300"></amp-img>',
     '<img src="cat.png" alt="A cat" width="400" height="300">', ""),
    ("anim", '<amp-anim src="run.gif" attribution="CC BY" width="400" height="300"></amp-anim>',
     '<img src="run.gif" width="400" height="300">', SCRIPT.format("amp-anim")),
    ("carousel", '<amp-carousel type="slides" width="400" height="300">'
                 '<amp-img src="cat.png" alt="A cat" width="400" height="300"></amp-img>'
                 '<amp-anim src="run.gif" attribution="CC BY" width="400" height="300"></amp-anim></amp-carousel>',
     '<div><img src="cat.png" alt="A cat" width="400" height="300"><img src="run.gif" width="400" height="300"></div>',
     SCRIPT.format("amp-carousel")),
    ("accordion", '<amp-accordion expand-single-section><section expanded><h2>Q &amp; A</h2>'
                  '<div>Yes &lt;really&gt;</div></section></amp-accordion>',
     "<div><div><h2>Q &amp; A</h2><div>Yes &lt;really&gt;</div></div></div>", SCRIPT.format("amp-accordion")),
    ("fit", '<amp-fit-text layout="fixed-height" height="80" min-font-size="6" max-font-size="42">Big</amp-fit-text>',
     "<div>Big</div>", SCRIPT.format("amp-fit-text")),
    ("ago", '<amp-timeago datetime="2024-01-02T03:04:05Z" locale="en" cutoff="86400" width="10" height="20">'
            "2 January 2024, 03:04</amp-timeago>",
     '<time datetime="2024-01-02T03:04:05Z">2 January 2024, 03:04</time>', SCRIPT.format("amp-timeago")),
    ("form", '<form method="post" action-xhr="https://example.com/subscribe" target="_blank">'
             '<label for="em">Email</label><input type="email" name="email" id="em" required aria-required="true">'
             "</form>",
     '<form method="post" action="https://example.com/subscribe"><label for="em">Email</label>'
     '<input type="email" name="email" id="em" required></form>', SCRIPT.format("amp-form")),
])
def test_each_component_renders_amp_and_fallback_html(e, name, amp_html, html, script):
    c = amp(e)[name]
    assert isinstance(c, e.amp.AmpComponent)
    assert (c.to_amp_html(), c.to_html(), c.required_script) == (amp_html, html, script)
    # Through the base's delegates the component renders the same.
    assert (e.amp.AmpComponent.to_amp_html(c), e.amp.AmpComponent.required_script.__get__(c)) == (amp_html, script)
    c.fallback = "Open the message in a mail reader that shows AMP."
    assert c.to_html() == "Open the message in a mail reader that shows AMP."


def test_parts_render_and_hold_each_other(e):
    parts = amp(e)
    section, field = parts["section"], parts["field"]
    assert section.header.type == e.amp.SectionHeaderType.H2 and isinstance(section.header.type, e.amp.SectionHeaderType)
    assert section.header == section.header and section.header is not section.header
    section.header = None
    assert section.to_amp_html() == "<section expanded><header></header><div>Yes &lt;really&gt;</div></section>"
    assert e.amp.SectionValue(parts["image"]).to_html() == '<div><img src="cat.png" alt="A cat" width="400" height="300"></div>'
    assert e.amp.SectionValue(12).to_amp_html() == "<div>12</div>"
    assert field.to_html() == '<label for="em">Email</label><input type="email" name="email" id="em" required>'
    attrs = e.amp.AmpAttributes()
    attrs.layout, attrs.width, attrs.heigths, attrs.is_fallback = e.amp.LayoutType.RESPONSIVE, 600, "(min-width: 500px) 0.5", True
    assert attrs.to_amp_html() == ' layout="responsive" width="600" heights="(min-width: 500px) 0.5" fallback'
    assert attrs.to_html() == ' width="600"'


def test_component_members_and_their_refusals(e):
    parts = amp(e)
    anim, carousel, form = parts["anim"], parts["carousel"], parts["form"]
    # Items come back as the list's element class; an animation passes the image converter as it is.
    assert [type(x) for x in carousel.images] == [e.amp.AmpImage, e.amp.AmpImage]
    assert isinstance(anim, e.amp.AmpImage) and "to_html" not in vars(e.amp.AmpAnim)
    anim.placeholder = parts["image"]
    assert type(anim.placeholder) is e.amp.AmpComponent
    assert anim.to_amp_html() == ('<amp-anim src="run.gif" attribution="CC BY" width="400" height="300">'
                                  '<amp-img src="cat.png" alt="A cat" width="400" height="300"></amp-img></amp-anim>')
    assert form.target == e.amp.FormTarget.UNDEFINED and isinstance(form.target, e.amp.FormTarget)
    form.method = e.amp.FormMethod.GET
    form.action = "https://example.com/search"
    assert form.to_amp_html().startswith('<form method="get" action="https://example.com/search" target="_blank">')
    for obj, prop, value, message in [
        (parts["fit"].attributes, "layout", 2, "can't build LayoutType value from 'int'"),
        (form, "method", e.amp.FormTarget.TOP, "can't build FormMethod value from 'FormTarget'"),
        (carousel, "type", None, "can't build CarouselType value from 'NoneType'"),
        (parts["section"], "expanded", 1, "can't build bool from 'int'"),
        (parts["section"], "header", "x", "can't build SectionHeader value from 'str'"),
    ]:
        with pytest.raises(TypeError, match=f"^{message}$"):
            setattr(obj, prop, value)
    with pytest.raises(TypeError, match=r"^can't build AmpImage value from 'int'$"):
        carousel.images.append(5)
    with pytest.raises(TypeError, match=r"^type has no available constructor$"):
        e.amp.AmpComponent()
    with pytest.raises(TypeError, match=r"^can't build '%s' from '%s'$|Int32"):
        e.amp.AmpImage(1.5, 2)


def saved_to_stream(m, *options):
    out = io.BytesIO()
    m.save(out, *options)
    return out.getvalue()


def saved_to_path(m, path, *options):
    m.save(str(path), *options)
    return path.read_bytes()


@pytest.mark.parametrize("save", [
    lambda e, m, path: saved_to_path(m, path),
    lambda e, m, path: saved_to_stream(m),
    lambda e, m, path: saved_to_path(m, path, e.SaveOptions.default_eml),
    lambda e, m, path: saved_to_stream(m, e.SaveOptions.default_eml),
], ids=["path", "stream", "path-options", "stream-options"])
def test_every_save_form_writes_the_amp_alternative(e, tmp_path, save):
    m = e.amp.AmpMessage()
    m.from_address = e.MailAddress("ann@example.com")
    m.body, m.html_body = "plain", "<p>html</p>"
    img = e.amp.AmpImage(100, 50)
    img.src = "https://example.com/i.png"
    m.add_amp_component(img)
    parsed = pyemail.message_from_bytes(save(e, m, tmp_path / "amp.eml"))
    assert [p.get_content_type() for p in parsed.walk()] == \
        ["multipart/alternative", "text/plain", "text/x-amp-html", "text/html"]  # the HTML last, for readers
    assert len(m.alternate_views) == 0  # the AMP part is no view the message keeps


def test_a_loaded_amp_mail_keeps_its_amp_form_before_the_html_when_edited(e):
    raw = (b"From: a@x.test\r\nTo: b@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/alternative; boundary=b\r\n\r\n"
           b"--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
           b"--b\r\nContent-Type: text/x-amp-html\r\n\r\n<html amp4email><body>amp</body></html>\r\n"
           b"--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b--\r\n")
    m = e.MailMessage.load(io.BytesIO(raw))
    m.body = "plain, edited"
    out = io.BytesIO()
    m.save(out)
    parsed = pyemail.message_from_bytes(out.getvalue())
    assert [p.get_content_type() for p in parsed.walk()] == \
        ["multipart/alternative", "text/plain", "text/x-amp-html", "text/html"]
    assert parsed.get_payload(0).get_payload() == "plain, edited"
