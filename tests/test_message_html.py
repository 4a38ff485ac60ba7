"""HTML bodies turned into text, their declared charset and their links to linked resources: small
pages keep the text they always had (and that Python's re finds with the same rules), and hostile
bodies full of openings that never close are handled in linear time, each in a child watched for time."""
import html as htmllib
import io
import re

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

from bounded_child import GiB, run_bounded

pytestmark = pytest.mark.usefixtures("no_handle_leak")


@pytest.fixture(scope="module")
def e(email):
    return email


def message(e, html, detect=False):
    m = e.MailMessage()
    m.set_html_body(html, detect)
    return m


def dropped(e, html, content_id="logo"):
    """The body after its resource content_id is removed together with the links to it."""
    m = e.MailMessage()
    m.html_body = html
    r = e.LinkedResource(io.BytesIO(b"png"), "image/png")
    r.content_id = content_id
    m.linked_resources.append(r)
    m.linked_resources.remove_at(0, True)
    return m.html_body


# The same rules in Python's re, to judge the model by.
FLAGS = re.I | re.S
HIDDEN = re.compile(r"<(script|style|head)\b.*?</\1\s*>", FLAGS)
ANCHOR = re.compile(r"""<a\b[^>]*?\bhref\s*=\s*["']([^"']*)["'][^>]*>(.*?)</a\s*>""", FLAGS)
BREAK = re.compile(r"<br\s*/?>|</(p|div|li|tr|h[1-6])\s*>", FLAGS)
TAG = re.compile(r"<[^>]*>", FLAGS)
CHARSET = re.compile(r"""<meta\b[^>]*?\bcharset\s*=\s*["']?([\w.:-]+)""", FLAGS)


def without_links(page, content_id):
    return re.sub(rf"""<[^>]*["']{re.escape("cid:" + content_id)}["'][^>]*>""", "", page, flags=FLAGS)


def expected_text(page, show_url):
    text = HIDDEN.sub("", page)
    if show_url:
        text = ANCHOR.sub(lambda m: f"{m.group(2)} &lt;{m.group(1)}&gt;", text)
    return htmllib.unescape(TAG.sub("", BREAK.sub("\n", text))).strip()


# (page, its text, its text with the links' targets)
TEXTS = [
    ('<html><head><title>T</title></head><body><p>Hello</p></body></html>', 'Hello', 'Hello'),
    ('<HTML><HEAD><TITLE>T</TITLE></HEAD><BODY>Up<BR>per</BODY></HTML>', 'Up\nper', 'Up\nper'),
    ("<p>a</p><script type='text/javascript'>var x = '<p>no</p>';</script><p>b</p>", 'a\nb', 'a\nb'),
    ('<p>a</p><SCRIPT>x()</script ><p>b</p><Style media=x>p{}</STYLE\n>c', 'a\nb\nc', 'a\nb\nc'),
    ('<script>one</script>mid<script>two</script>end', 'midend', 'midend'),
    ('<script>outer<script>inner</script>after</script>tail', 'aftertail', 'aftertail'),
    ('<style>a</style><style>b</style  >c</style>d', 'cd', 'cd'),
    ('<head><script>x</script>in head</head>body', 'body', 'body'),
    ('<script>never closed <b>bold</b> text', 'never closed bold text', 'never closed bold text'),
    ('<p>x</p><script>unclosed<style>s</style>visible', 'x\nunclosedvisible', 'x\nunclosedvisible'),
    ('<scripts>not hidden</scripts><headline>h</headline><stylesheet>s', 'not hiddenhs', 'not hiddenhs'),
    ('<script>a</scriptx>b</script>c', 'c', 'c'),
    ('<script>a</ script>b</script>c', 'c', 'c'),
    ('<script\n src=x>a</script>b', 'b', 'b'),
    ('<script/>a</script>b', 'b', 'b'),
    ('<head>h', 'h', 'h'),
    ('<p>Fish &amp; <a class="x" href="https://example.com/?a=1&amp;b=2">chips</a></p>', 'Fish & chips', 'Fish & chips <https://example.com/?a=1&b=2>'),
    ('<a href=\'one\'>1</a> <A HREF="two" target=_blank>2</A > <a name=n>3</a>', '1 2 3', '1 <one> 2 <two> 3'),
    ('<a href="x">open <a href="y">inner</a> tail</a>', 'open inner tail', 'open inner <x> tail'),
    ('<a href="x">never closed', 'never closed', 'never closed'),
    ('<a title=\'t\' href = \'u\' >t</a><a href="v\'>w</a>', 'tw', 't <u>w <v>'),
    ('<a href="x>y">z</a>', 'y">z', 'z <x>y>'),
    ('<a href="a" href="b">c</a>', 'c', 'c <a>'),
    ('<a\thref="t"\n>tab</a\n>', 'tab', 'tab <t>'),
    ('<a hrefx="no" href="yes">k</a>', 'k', 'k <yes>'),
    ('<a data-href="no" href="yes">k</a>', 'k', 'k <no>'),
    ('<abbr href="no">x</abbr>', 'x', 'x'),
    ('a < b and c > d', 'a  d', 'a  d'),
    ('<<p>>x<<', '>x<<', '>x<<'),
    ('<p>one</p><div>two</div><ul><li>three</li></ul><table><tr><td>4</td></tr></table><h1>five</h1>', 'one\ntwo\nthree\n4\nfive', 'one\ntwo\nthree\n4\nfive'),
    ('', '', ''),
    ('   \n plain text only &lt;tag&gt; &#x41; \n', 'plain text only <tag> A', 'plain text only <tag> A'),
    ('<script>é</script>café <SCRİPT>dotted</SCRİPT>', 'café dotted', 'café dotted'),
]


@pytest.mark.parametrize("page,text,with_urls", TEXTS)
def test_page_text(e, page, text, with_urls):
    m = message(e, page)
    assert (m.html_body_text, m.get_html_body_text(False), m.get_html_body_text(True)) == (text, text, with_urls)
    mapi = e.mapi.MapiMessage()
    mapi.set_body_content(page, e.mapi.BodyContentType.HTML)
    assert mapi.body == text


@pytest.mark.parametrize("page,charset", [
    ('<meta charset="utf-8">x', 'utf-8'),
    ('<META http-equiv="Content-Type" content="text/html; charset=ISO-8859-1">', 'ISO-8859-1'),
    ("<meta name=x><meta charset='windows-1252'>", 'windows-1252'),
    ('<meta <meta charset=koi8-r>', 'koi8-r'),
    ('<metadata charset=x><meta charset=y>', None),
])
def test_declared_charset(e, page, charset):
    assert message(e, page, True).body_encoding == charset


@pytest.mark.parametrize("page,content_id,kept", [
    ('<img src="cid:logo"><p>keep</p><img src=\'CID:LOGO\' alt=x><img src="cid:logo2">', "logo", '<p>keep</p><img src="cid:logo2">'),
    ('<img alt="a>b" src="cid:logo">x', "logo", '<img alt="a>b" src="cid:logo">x'),
    ('<<img src="cid:logo">>', "logo", '>'),
    ('<p><img src="cid:a.b+c@x">y</p>', "a.b+c@x", '<p>y</p>'),
    ('<img src="cid:a>b">x<img alt=1 src=\'cid:a>b\' title=2>y<b title=">" src="cid:a>b">z', "a>b",
     'xy<b title=">" src="cid:a>b">z'),  # an id that holds a '>'
])
def test_links_to_a_removed_resource(e, page, content_id, kept):
    assert dropped(e, page, content_id) == kept
    assert without_links(page, content_id) == kept


# Pages built from these tokens are read as re reads them.
TOKENS = ["<script>", "<SCRIPT type=x>", "</script>", "</Script >", "<style", "</style\n>", "<head>", "</head>",
          "<a href='u'>", '<A HREF="v" x=1>', "<a ", "href=", '"', "'", "</a>", "</A >", "<p>", "</p>", "<br>",
          "<", ">", "x", " ", "&amp;", "<meta ", "charset=utf-8", " charset='koi8-r' ", "<img src='cid:logo'",
          'src="CID:LOGO"', "cid:logo", "'cid:a>b'", '"cid:a']
PAGES = st.lists(st.sampled_from(TOKENS), max_size=24).map("".join)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(PAGES)
@example("<script><a href='u'><script>x</a></script></a>")
@example("<a <a href='u'>x<a href=\"v'></A ><script>")
@example("<meta <meta ><meta  charset='koi8-r' >")
@example("<<img src='cid:logo'<img src='cid:logo'>>")
@example("<p <img src='cid:a>b'>x'cid:a>b' >")
def test_pages_read_as_re_reads_them(e, page):
    m = message(e, page, True)
    assert m.get_html_body_text(False) == expected_text(page, False)
    assert m.get_html_body_text(True) == expected_text(page, True)
    declared = CHARSET.search(page)
    assert m.body_encoding == (declared and declared.group(1) in ("utf-8", "koi8-r") and declared.group(1) or None)
    assert dropped(e, page) == without_links(page, "logo")
    assert dropped(e, page, "a>b") == without_links(page, "a>b")


# (case, the body, what the child checks on it): quadratic time if each opening looked for its closing anew.
N = 1 << 21
HOSTILE = [
    ("script openings never closed", f'"<script>" * {N}', 'm.get_html_body_text(False) == ""'),
    ("style and head openings never closed", f'"<style><head>x" * {N}', 'm.get_html_body_text(False) == "x" * {N}'),
    ("links never closed", f'"<a href=\'u\'>" * {N}', 'm.get_html_body_text(True) == ""'),
    ("link openings with no tag end", f'"<a " * {N}', 'm.get_html_body_text(True) == ("<a " * {N}).strip()'),
    ("link targets with no tag end", f'"<a href=\'\'" * {N}', 'm.get_html_body_text(True) == "<a href=\'\'" * {N}'),
    ("tag openings with no end", f'"<" * {N} + "x"', 'm.get_html_body_text(False) == "<" * {N} + "x"'),
    ("meta openings with no end", f'"<meta " * {N}', 'm.set_html_body(m.html_body, True) or m.body_encoding is None'),
    ("tag openings with no end, a resource removed", f'"<" * {N}',
     'm.linked_resources.append(r) or m.linked_resources.remove_at(0, True) or m.html_body == "<" * {N}'),
    ("tags, a resource whose id holds a '>' removed", f'"<p " * {N} + ">"',
     'setattr(r, "content_id", "a>b") or m.linked_resources.append(r) or m.linked_resources.remove_at(0, True) '
     'or m.html_body == "<p " * {N} + ">"'),
]


@pytest.mark.parametrize("case,body,check", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_bodies_in_linear_time(case, body, check):
    code = ("import io, orvane.email as e\n"
            f"m = e.MailMessage()\nm.html_body = {body}\n"
            "r = e.LinkedResource(io.BytesIO(b'png'), 'image/png')\nr.content_id = 'logo'\n"
            f"print('@@', {check.format(N=N)})\n")
    run = run_bounded(code, seconds=30, memory=2 * GiB)
    assert run.returncode == 0 and not run.killed_for, run.describe()
    assert run.stdout.strip() == "@@ True", run.describe()
