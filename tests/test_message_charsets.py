"""Charsets of message files: each one Python's codecs and the library both know reads as Python's
codec spells it, in the subject, the display names and the body, and is written back readable."""
import base64
import codecs
import io

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st
from conftest import oracle, run_python

pytestmark = pytest.mark.usefixtures("no_handle_leak")

LATIN = "Grüße, ça va? Ñandú"
CENTRAL = "Szabály, Łódź, Čeština"
CYRILLIC = "Привет, мир"
GREEK = "Καλημέρα κόσμε"
JAPANESE = "日本語のテキスト、カタカナ"
CHINESE = "中文邮件测试"
TRADITIONAL = "中文郵件測試"
KOREAN = "한국어 메일"

CHARSETS = [
    ("iso-8859-2", CENTRAL), ("iso-8859-5", CYRILLIC), ("iso-8859-7", GREEK), ("iso-8859-15", LATIN + " €"),
    ("windows-1250", CENTRAL), ("windows-1251", CYRILLIC), ("windows-1252", "“quoted” " + LATIN + " €"),
    ("windows-1253", GREEK), ("koi8-r", CYRILLIC), ("koi8-u", CYRILLIC), ("shift_jis", JAPANESE),
    ("euc-jp", JAPANESE), ("iso-2022-jp", JAPANESE), ("gb2312", CHINESE), ("gbk", CHINESE), ("big5", TRADITIONAL),
    ("euc-kr", KOREAN), ("utf-7", LATIN + " " + JAPANESE), ("utf-16", LATIN + " " + CHINESE),
    ("iso-8859-1", LATIN), ("utf-8", LATIN + " " + KOREAN), ("us-ascii", "plain words"),
    ("iso-8859-3", "Ħal Għargħur, ċ ġ"), ("iso-8859-4", "Šiauliai, ŗ ļ ņ"), ("iso-8859-6", "مرحبا بالعالم"),
    ("iso-8859-8", "שלום עולם"), ("iso-8859-9", "İstanbul, ğüşö"), ("iso-8859-13", "Łódź, ąčęėįšųūž"),
    ("windows-1254", "İstanbul, ğüşö"), ("windows-1255", "שלום עולם"), ("windows-1256", "مرحبا بالعالم"),
    ("windows-1257", "Šiauliai, ąčęėįšųūž"), ("windows-1258", "Viêt, đươ"), ("cp866", CYRILLIC),
    ("gb18030", CHINESE + " " + TRADITIONAL), ("iso-2022-kr", KOREAN), ("utf-16le", LATIN + " " + KOREAN),
    ("utf-16be", LATIN + " " + KOREAN), ("utf-32", LATIN + " \U0001F600"),
    # Aliases that the MIME library maps to code pages of its own.
    ("hz-gb-2312", CHINESE), ("macintosh", LATIN), ("ks_c_5601-1987", KOREAN),
]


@pytest.fixture(scope="module")
def e(email):
    return email


def word(charset, text):
    return f"=?{charset}?B?{base64.b64encode(text.encode(charset)).decode('ascii')}?="


def raw_message(charset, text):
    body = base64.encodebytes((text + "\r\nsecond line\r\n").encode(charset)).decode("ascii")
    return (f"From: {word(charset, text[:12])} <ann@example.com>\r\nTo: bob@example.com\r\n"
            f"Subject: {word(charset, text)}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset={charset}\r\nContent-Transfer-Encoding: base64\r\n\r\n{body}").encode("ascii")


@pytest.mark.parametrize("charset,text", CHARSETS, ids=[c for c, _ in CHARSETS])
def test_each_charset_reads_as_its_codec_spells_it_and_comes_back(e, charset, text):
    m = e.MailMessage.load(io.BytesIO(raw_message(charset, text)))
    body = text + "\r\nsecond line\r\n"
    assert (m.subject, m.from_address.display_name, m.body) == (text, text[:12], body)
    saved = io.BytesIO()
    m.save(saved)
    again = e.MailMessage.load(io.BytesIO(saved.getvalue()))
    assert (again.subject, again.from_address.display_name, again.body) == (text, text[:12], body)
    parsed = oracle(saved.getvalue())
    assert (str(parsed["subject"]), parsed["from"].addresses[0].display_name, parsed.get_content()) == \
        (text, text[:12], body)


@pytest.mark.parametrize("raw,subject,body", [
    # Byte-order marks of UTF-16 say the order of the bytes; they are no text.
    (b"Subject: =?utf-16?B?//5IAGkA?=\r\n\r\n", "Hi", ""),
    (b"Subject: =?utf-16?B?/v8ASABp?=\r\n\r\n", "Hi", ""),
    (b"Content-Type: text/plain; charset=utf-16\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     + base64.b64encode("Hi\r\n".encode("utf-16-be")[0:0] + b"\xfe\xff" + "Hi\r\n".encode("utf-16-be")) + b"\r\n",
     "", "Hi\r\n"),
    (b"Content-Type: text/plain; charset=utf-16\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     + base64.b64encode("Hi\r\n".encode("utf-16")) + b"\r\n", "", "Hi\r\n"),
    # UTF-7 as readers read it, in words and in bodies.
    (b"Subject: =?utf-7?Q?Hi_+AOk-t+AOk-?=\r\nContent-Type: text/plain; charset=utf-7\r\n\r\nCaf+AOk-\r\n",
     "Hi été", "Café\r\n"),
])
def test_byte_order_marks_and_utf7_read_as_readers_read_them(e, raw, subject, body):
    m = e.MailMessage.load(io.BytesIO(raw))
    assert (m.subject, m.body) == (subject, body)


def saved_as_read_and_changed(m, data):
    """Whether the message saves as read, and, its body changed, in a charset Python reads."""
    saved = io.BytesIO()
    m.save(saved)
    m.body = "Grüße, changed\r\n"
    changed = io.BytesIO()
    m.save(changed)
    return saved.getvalue() == data and oracle(changed.getvalue()).get_content() == "Grüße, changed\r\n"


def test_a_charset_nobody_knows_reads_as_utf8_and_the_message_saves(e):
    data = b"Content-Type: text/plain; charset=x-unheard-of\r\n\r\nGr\xc3\xbc\xc3\x9fe\r\n"
    m = e.MailMessage.load(io.BytesIO(data))
    assert m.body == "Grüße\r\n"
    assert saved_as_read_and_changed(m, data)


# Mail's spellings of ISO 8859 names, some of which neither .NET nor Python's codecs know: the part's
# number, separators or none, a leading zero, a year or version after a colon.
ISO_SPELLINGS = [("iso 8859 02", 2), ("iso-8859-02", 2), ("iso8859_2:3", 2), ("iso88592", 2), ("ISO_8859-2:1987", 2),
                 ("Iso_8859 9", 9), ("iso-8859-15:1", 15), ("ISO-8859-1", 1)]


@pytest.mark.parametrize("charset,part", ISO_SPELLINGS, ids=[c for c, _ in ISO_SPELLINGS])
def test_spellings_of_iso_8859_names_read_as_their_part(e, charset, part):
    text = {1: LATIN, 2: CENTRAL, 9: "İstanbul, ğüşö", 15: LATIN + " €"}[part]
    data = f"Content-Type: text/plain; charset=\"{charset}\"\r\n\r\n".encode("ascii") + text.encode(f"iso-8859-{part}")
    assert e.MailMessage.load(io.BytesIO(data)).body == text


# An ISO 8859 name whose number is written in other digits than ASCII's is no charset's name.
ODD_DIGITS = ["iso-8859-\u0661", "iso-8859-\uff11", "iso8859_\u0661\u0665", "iso-8859-1:\u0661\u0669\u0668\u0667"]


@pytest.mark.parametrize("charset", ODD_DIGITS)
def test_a_charset_named_with_other_digits_is_one_nobody_knows(e, charset):
    data = f"Content-Type: text/plain; charset=\"{charset}\"\r\n\r\n".encode("utf-8") + b"Gr\xc3\xbc\xc3\x9fe\r\n"
    m = e.MailMessage.load(io.BytesIO(data))
    assert (m.body, m.body_encoding) == ("Grüße\r\n", None)
    assert saved_as_read_and_changed(m, data)
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.ArgumentException\): the body encoding '.*' "
                                           r"is no charset that the library knows"):
        m.body_encoding = charset


def test_a_body_encoding_no_charset_has_is_refused_when_set(e):
    m = e.MailMessage("ann@example.com", "bob@example.com", "s", "Grüße")
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System\.ArgumentException\): the body encoding 'no-such-charset' "
                                           r"is no charset that the library knows"):
        m.body_encoding = "no-such-charset"
    assert m.body_encoding is None
    m.body_encoding = "koi8-r"
    m.body = "Привет"
    saved = io.BytesIO()
    m.save(saved)
    part = oracle(saved.getvalue())
    assert (part.get_content_charset(), part.get_content()) == ("koi8-r", "Привет")
    with pytest.raises(RuntimeError, match=r"the body holds U\+00FC at 2, which koi8-r cannot write"):
        m.body = "Grüße"
        m.save(io.BytesIO())


@pytest.mark.parametrize("field,text,what", [
    ("body", "text \ud800", "body"), ("body", "\udc00 first", "body"), ("html_body", "<p>\udfff</p>", "HTML body"),
])
def test_a_lone_surrogate_in_a_body_is_refused_as_in_a_subject(e, field, text, what):
    m = e.MailMessage("ann@example.com", "bob@example.com", "s", "b")
    setattr(m, field, text)
    at = text.index(next(c for c in text if "\ud800" <= c <= "\udfff"))
    with pytest.raises(RuntimeError, match=rf"^Proxy error\(System\.ArgumentException\): the {what} holds a lone "
                                           rf"surrogate \(U\+D[89A-F][0-9A-F]{{2}}\) at {at} and cannot be written"):
        m.save(io.BytesIO())


def test_code_pages_do_not_depend_on_what_was_read_first():
    # A fresh process whose first act is reading a message: no vCard was read before.
    code = ("import io, orvane.email as oe\n"
            "m = oe.MailMessage.load(io.BytesIO(b'Content-Type: text/plain; charset=koi8-r\\r\\n\\r\\n\\xf0\\xd2\\xc9\\xd7\\xc5\\xd4'))\n"
            "print(ascii(m.body))\n")
    out = run_python(code)
    assert (out.returncode, out.stdout.decode().strip()) == (0, ascii("Привет")), out.stderr


@pytest.mark.parametrize("declared,kept", [("koi8-r", "koi8-r"), ("x-unheard-of", None)])
def test_a_charset_an_html_body_declares_is_its_encoding_when_one_has_the_name(e, declared, kept):
    m = e.MailMessage("ann@example.com", "bob@example.com", "s", "b")
    m.set_html_body(f'<html><head><meta charset="{declared}"></head><body>x</body></html>', True)
    assert m.body_encoding == kept


def python_text(text):
    """A header text as Python's email shows it: bytes it could not decode read as UTF-8, else U+FFFD."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


# Encoded words that break the rules, read as Python's email reads them.
BAD_WORDS = [
    "=?NONE?B?VEVTVA=?=",                        # an unknown charset, a pad short
    "=?utf-8?B?VEVTVA?=", "=?utf-8?B?w6k?=",     # no padding
    "=?utf-8?B?VEVTVA===?=",                     # padding to spare
    "=?utf-8?B?VEVTV?=",                         # a digit past whole quanta: no bytes, the text itself
    "=?utf-8?B?VE!VT.VA==?=",                    # stray characters
    "=?utf-8?B?VE VTVA==?=",                     # a blank inside
    "=?iso-8859-1?B?6Q?=",
    "=?utf-8?Q?a=4?=", "=?utf-8?Q?a=ZZb?=", "=?utf-8?Q?100=25_=3d_x=?=",  # escapes that are none
    "=?x-unknown?Q?caf=E9?=", "=?unknown-8bit?Q?caf=C3=A9?=",             # unknown charsets
    "=?us-ascii?Q?caf=C3=A9?=", "=?us-ascii?Q?caf=E9?=", "=?utf-8?Q?=E9t=C3=A9?=",  # bytes the charset cannot read
    "=?utf-8?B?VEVTVA==?= and =?NONE?B?VEVTVA=?=", "x =?NONE?Q?a=?= y",
]


@pytest.mark.parametrize("word", BAD_WORDS)
def test_a_broken_encoded_word_reads_as_pythons_email_reads_it_and_is_kept(e, word):
    data = f"From: {word} <ann@example.com>\r\nTo: bob@example.com\r\nSubject: {word}\r\n\r\nx\r\n".encode("ascii")
    python = oracle(data)
    m = e.MailMessage.load(io.BytesIO(data))
    assert m.subject == str(python["subject"])
    assert m.from_address.display_name == python_text(python["from"].addresses[0].display_name)
    m.to.append(e.MailAddress("carl@example.com"))
    saved = io.BytesIO()
    m.save(saved)
    assert f"Subject: {word}\r\n".encode("ascii") in saved.getvalue()  # as read: nothing to mend in the file


# B text of digits, padding and stray characters; one that starts with '=' is no word to Python's email.
B_TEXT = st.text(alphabet="ABCwxyz0189+/=!. ", max_size=12).filter(lambda t: not t.startswith("=") and t.strip() == t)


@settings(max_examples=150, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(text=B_TEXT, charset=st.sampled_from(["iso-8859-1", "utf-8", "NONE"]))
@example(text="VEVTVA=", charset="NONE")
@example(text="y=/ +! 1B", charset="utf-8")
@example(text="/. 9x911", charset="iso-8859-1")
def test_any_b_text_reads_as_pythons_email_reads_it(e, text, charset):
    data = f"Subject: =?{charset}?B?{text}?=\r\n\r\n".encode("ascii")
    expected = str(oracle(data)["subject"])
    if any(c < " " or "\x7f" <= c < "\xa0" for c in expected):
        return  # control characters: another matter than reading the word
    assert e.MailMessage.load(io.BytesIO(data)).subject == expected


# Encoded words under each charset a body may name: raw 8-bit bytes inside a word are bytes of the
# word's own charset, and adjacent words that split a character between them read it whole (Python's
# email drops the blanks between them and reads the bytes no word decodes as UTF-8 together). A
# display name reads its words so too: the blanks between adjacent words are no text (RFC 2047 6.2),
# where Python's email keeps them in a phrase.
HEAD_WORDS = [
    ("clean", "=?iso-8859-1?Q?K=E4se?="),
    ("raw-bytes-in-a-latin-word", "=?iso-8859-1?Q?K\xe4se?="),
    ("raw-utf8-in-a-latin-word", "=?iso-8859-1?Q?K\xc3\xa4se?="),
    ("raw-utf8-in-a-utf8-word", "=?utf-8?Q?K\xc3\xa4se?="),
    ("raw-latin-in-a-utf8-word", "=?utf-8?Q?K\xe4se?="),
    ("raw-utf8-text", "K\xc3\xa4se"),
    ("split-character", "=?utf-8?B?INCf0YDQuNCy0A==?=\r\n =?utf-8?B?tdGCLCDQvNC40YA=?="),
    ("split-on-one-line", "=?utf-8?B?INCf0YDQuNCy0A==?= =?utf-8?B?tdGCLCDQvNC40YA=?="),
    ("split-without-blank", "=?utf-8?Q?a=D0?==?utf-8?Q?=B5b?="),
    ("split-across-charsets", "=?utf-8?B?INCf0YDQuNCy0A==?= =?iso-8859-1?Q?=B5x?="),
    ("split-by-text", "=?utf-8?B?INCf0YDQuNCy0A==?= x =?utf-8?B?tdGCLCDQvNC40YA=?="),
    ("whole-characters", "=?utf-8?B?INCf0YDQuNCy?= =?utf-8?B?0LXRgiwg0LzQuNGA?="),
]


@pytest.mark.parametrize("charset", [None, "utf-8", "iso-8859-1", "windows-1252"])
@pytest.mark.parametrize("text", [t for _, t in HEAD_WORDS], ids=[i for i, _ in HEAD_WORDS])
def test_encoded_words_read_in_their_own_charset_whatever_the_bodys(e, text, charset):
    content_type = f"Content-Type: text/plain; charset={charset}\r\n" if charset else ""
    name = text.replace("\r\n", "")
    data = (f"From: {name} <ann@example.com>\r\nTo: bob@example.com\r\nSubject: {text}\r\nMIME-Version: 1.0\r\n"
            f"{content_type}\r\nHallo\r\n").encode("latin-1")
    python = oracle(data)
    m = e.MailMessage.load(io.BytesIO(data))
    assert m.subject == python_text(str(python["subject"]))
    assert m.from_address.display_name == python_text(str(oracle(f"Subject: {name}\r\n\r\n".encode("latin-1"))["subject"]))


# Runs of encoded words in charsets that .NET and Python's codecs read alike, a UTF-8 word's bytes
# split between two words at any byte, with blanks, folds, nothing or text between them: the subject
# reads as Python's email reads it.
AGREEING = ["utf-8", "iso-8859-1", "iso-8859-2", "iso-8859-15", "windows-1251", "windows-1252", "koi8-r",
            "shift_jis", "euc-kr", "us-ascii"]


def encoded(charset, data, form):
    if form == "B":
        return f"=?{charset}?B?{base64.b64encode(data).decode('ascii')}?="
    text = "".join(chr(b) if 0x20 < b < 0x7F and chr(b) not in "=?_" else f"={b:02X}" for b in data)
    return f"=?{charset}?Q?{text}?="


@st.composite
def word_runs(draw):
    words = []
    for _ in range(draw(st.integers(1, 3))):
        charset = draw(st.sampled_from(AGREEING))
        text = draw(st.text(alphabet="ab Käse ŁóżСыр日本語한국€", min_size=1, max_size=6))
        try:
            data = text.encode(charset)
        except UnicodeEncodeError:
            charset, data = "utf-8", text.encode("utf-8")
        cut = draw(st.integers(0, len(data) - 1)) if charset == "utf-8" else 0
        words += [encoded(charset, piece, draw(st.sampled_from("BQ"))) for piece in (data[:cut], data[cut:]) if piece]
    gaps = len(words) - 1
    between = draw(st.lists(st.sampled_from([" ", "\r\n ", "", " x "]), min_size=gaps, max_size=gaps))
    return words[0] + "".join(b + w for b, w in zip(between, words[1:]))


@settings(max_examples=150, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(subject=word_runs())
@example(subject="=?utf-8?B?INCf0YDQuNCy0A==?=\r\n =?utf-8?B?tdGCLCDQvNC40YA=?=")
@example(subject="=?utf-8?Q?=E6=97=A5=E6?= =?koi8-r?Q?=F3?= x =?utf-8?Q?=97=A5?=")
@example(subject="=?iso-8859-2?Q?=A3?==?utf-8?B?0A==?= =?windows-1251?B?0A==?=")
def test_runs_of_encoded_words_read_as_pythons_email_reads_them(e, subject):
    data = f"From: a@x.test\r\nSubject: {subject}\r\n\r\nb\r\n".encode("ascii")
    assert e.MailMessage.load(io.BytesIO(data)).subject == str(oracle(data)["subject"])


# ---------------------------------------------------------------- every label Python's codecs read

def python_codecs():
    """Python's codecs of text (by module name) with every label that names each: its aliases, its own
    name, and a spelling of it in capitals and hyphens, as mail writes labels."""
    import encodings
    import encodings.aliases
    import pkgutil
    labels = {}
    for module in sorted(m.name for m in pkgutil.iter_modules(encodings.__path__)):
        try:
            "x".encode(module)
        except (LookupError, UnicodeError):
            continue  # no codec of text (base64_codec, ...), none on this system (mbcs, oem), or none at all
        labels[module] = [module, module.upper().replace("_", "-")]
    for alias, module in encodings.aliases.aliases.items():
        if module in labels:
            labels[module].append(alias)
    return labels


def found(label):
    """Whether Python's codecs look the label up (not every alias of theirs: one is in capitals)."""
    try:
        codecs.lookup(label)
        return True
    except LookupError:
        return False


PYTHON_CODECS = python_codecs()

# Python's codecs of text that are no charset a mail names, and why: their labels are
# charsets the library does not know (a body in one reads as UTF-8, else Latin-1).
NOT_CHARSETS = {
    "charmap": "a mechanism over a mapping its caller gives; with none it is Latin-1 by another name",
    "idna": "the form of a domain name in DNS (RFC 3490), whose labels it joins with dots",
    "punycode": "the form of a single domain label (RFC 3492), no text of a body",
    "raw_unicode_escape": "Python's own form of string literals, \\u escapes over Latin-1",
    "unicode_escape": "Python's own form of string literals, backslash escapes over Latin-1",
}
# Python's other codecs are not in PYTHON_CODECS: its bytes-to-bytes and text-to-text transforms
# (base64_codec, bz2_codec, hex_codec, quopri_codec, rot_13, uu_codec, zlib_codec), which Python refuses
# as text encodings itself, 'undefined', which reads nothing, and mbcs and oem, Windows' own.

SAMPLES = [TRADITIONAL, CHINESE, KOREAN, JAPANESE, CYRILLIC, GREEK, "שלום עולם", "مرحبا بالعالم", "ภาษาไทย",
           "İstanbul, ğüşö", CENTRAL, LATIN, "plain words"]


def sample(codec):
    """The first sample text the codec writes whole."""
    for text in SAMPLES:
        try:
            text.encode(codec)
            return text
        except UnicodeEncodeError:
            pass


@pytest.mark.parametrize("codec", sorted(PYTHON_CODECS))
def test_every_label_of_a_python_codec_reads_as_python_reads_it(e, codec):
    text = sample(codec)
    for label in PYTHON_CODECS[codec]:
        data = (f"From: ann@example.com\r\nSubject: =?{label}?B?{base64.b64encode(text.encode(codec)).decode()}?=\r\n"
                f"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"{label}\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                f"{base64.b64encode(text.encode(codec)).decode()}\r\n").encode("ascii")
        m = e.MailMessage.load(io.BytesIO(data))
        read = (m.subject, m.body, m.body_encoding)
        del m
        if codec in NOT_CHARSETS or not found(label):
            assert (label, read[2]) == (label, None)
            continue
        python = oracle(data)
        assert (label, *read) == (label, str(python["subject"]), python.get_content(), label)


# A body changed in the charset read is written under a label Python's codecs read it by: text of code
# page 936 beyond GB 2312 as gbk, and text GB 2312 reads otherwise (its middle dot and dash) too.
@pytest.mark.parametrize("label,text", [("cp936", "中文邮件"), ("cp936", "丂亍 中文"), ("gb2312", "丂亍"), ("big5_tw", TRADITIONAL),
                                        ("gb2312", "第ⅰ章：拼音 ɑ ɡ ń"), ("gb2312", "中·文—书")])
def test_a_body_changed_in_a_charset_read_is_labelled_as_python_reads_it(e, label, text):
    m = e.MailMessage.load(io.BytesIO(f"Content-Type: text/plain; charset={label}\r\n\r\nx\r\n".encode("ascii")))
    m.body = text
    saved = io.BytesIO()
    m.save(saved)
    assert oracle(saved.getvalue()).get_content() == text


# ---------------------------------------------------------------- all the text of every charset Python reads

# Codecs whose bytes mean what they do by what came before them (an escape, a shift or a byte-order
# mark): their text is drawn by encoding alone, as sample units cannot stand side by side.
STATEFUL = {"hz", "utf_7", "utf_8_sig", "utf_16", "utf_32"}

# Every character Python's codecs may write, but control characters: the graphic characters of the
# first three planes (CJK ideographs of the supplementary planes are in HKSCS and JIS X 0213).
_CANDIDATES = "".join(chr(c) for c in range(0x20, 0x30000) if not (0x7F <= c < 0xA0 or 0xD800 <= c < 0xE000))
_GAPS = []


def _collect(error):
    _GAPS.append((error.start, error.end))
    return "", error.end


codecs.register_error("test-charsets-collect", _collect)


def repertoire(codec):
    """The characters Python's codec writes and reads back, in code point order (every fifth or so of a
    charset of all Unicode, so that its body stays small)."""
    _GAPS.clear()
    _CANDIDATES.encode(codec, "test-charsets-collect")
    pieces, at = [], 0
    for start, end in _GAPS:
        pieces.append(_CANDIDATES[at:start])
        at = end
    text = "".join(pieces) + _CANDIDATES[at:]
    text = text[::len(text) // 40000 + 1]
    # EUC-KR writes its Hangul filler alone, but reads it only as the first of a syllable's eight bytes.
    return "".join(c for c in text if _reads_back(c, codec))


def _reads_back(c, codec):
    try:
        return c.encode(codec).decode(codec) == c
    except UnicodeDecodeError:
        return False


def other_forms(codec):
    """Byte sequences of up to three bytes that Python's codec reads as printable text but writes
    otherwise: a charset's second forms of characters (the NEC and IBM rows of cp932, say)."""
    if codec in STATEFUL or codec.startswith("iso2022"):
        return []
    units, prefixes = [], [b""]
    for _ in range(3):
        longer = []
        for prefix in prefixes:
            for b in range(256):
                seq = prefix + bytes([b])
                try:
                    text = seq.decode(codec)
                except UnicodeDecodeError as error:
                    if error.reason.startswith("incomplete"):
                        longer.append(seq)
                    continue
                try:
                    written = text.encode(codec)
                except UnicodeEncodeError:
                    written = None
                if written != seq and text.isprintable():
                    units.append(seq)
        prefixes = longer
    return units


# ISO 2022's designations of graphic sets to G0 (ISO-IR's escape sequences); a codec that takes one
# reads the set's whole table after it, where its encoder may write another set's form.
DESIGNATIONS = [b"\x1b(B", b"\x1b(J", b"\x1b(I", b"\x1b$@", b"\x1b$A", b"\x1b$B", b"\x1b$(B", b"\x1b$(C", b"\x1b$(D",
                b"\x1b$(O", b"\x1b$(P", b"\x1b$(Q", b"\x1b&@\x1b$B"]
ASCII_AGAIN = b"\x1b(B"


def designated_sets(codec):
    """For an ISO-2022-JP codec, each set it takes by designation, with every character of it that
    Python reads, and ASCII again after."""
    if not codec.startswith("iso2022_jp"):
        return []
    blocks = []
    for designation in DESIGNATIONS:
        width = 1 if designation[1:2] == b"(" else 2
        rows = [bytes([a]) for a in range(0x21, 0x7F)] if width == 1 else \
            [bytes([a, b]) for a in range(0x21, 0x7F) for b in range(0x21, 0x7F)]
        read = []
        for r in rows:
            try:
                (designation + r + ASCII_AGAIN).decode(codec)
                read.append(r)
            except UnicodeDecodeError:
                pass
        if read:
            blocks.append(designation + b"".join(read) + ASCII_AGAIN)
    return blocks


def charset_text(codec):
    """Bytes of all the text of a charset as Python's codec writes and reads it: what it encodes, then
    each of its second forms, then each set it designates; and the text Python reads of them."""
    data = repertoire(codec).encode(codec)
    data += b"".join(other_forms(codec)) + b"".join(designated_sets(codec))
    return data, data.decode(codec)


def word_run(codec, text, size=24):
    """Encoded words of the text, a piece of whole characters each, and the text Python reads of them."""
    pieces = [text[i:i + size].encode(codec) for i in range(0, len(text), size)]
    words = "\r\n ".join(f"=?{codec}?B?{base64.b64encode(p).decode('ascii')}?=" for p in pieces)
    return words, "".join(p.decode(codec) for p in pieces)


def difference(read, expected):
    """Where a reading first parts from Python's, to say in a failure."""
    at = next((i for i, (a, b) in enumerate(zip(read, expected)) if a != b), min(len(read), len(expected)))
    return f"at {at} of {len(expected)}: read {read[at:at + 8]!r}, Python reads {expected[at:at + 8]!r}"


READ_CODECS = sorted(set(PYTHON_CODECS) - set(NOT_CHARSETS))


@pytest.mark.parametrize("codec", READ_CODECS)
def test_all_the_text_of_every_charset_reads_as_pythons_codec_reads_it(e, codec):
    data, expected = charset_text(codec)
    # The words: a sample of the text (every character of it in the body), its hard units among them.
    text = expected[::max(1, len(expected) // 600)] + "".join(u.decode(codec) for u in other_forms(codec)[:40])
    words, in_words = word_run(codec, text)
    raw = (f"From: ann@example.com\r\nSubject: {words}\r\nMIME-Version: 1.0\r\n"
           f"Content-Type: text/plain; charset=\"{codec}\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           ).encode("ascii") \
        + base64.encodebytes(data)
    m = e.MailMessage.load(io.BytesIO(raw))
    body, subject = m.body, m.subject
    del m
    assert body == expected, f"the body in {codec}: " + difference(body, expected)
    assert subject == in_words, f"encoded words in {codec}: " + difference(subject, in_words)


# Text of the charsets that mail names so, in forms the runtime's code pages read otherwise or not at
# all: both forms of cp932's extension rows (NEC's and IBM's), KOI8-T's Tajik letters, JIS X 0213's
# characters of both planes, ISO-2022-JP-2's sets beside JIS X 0208, HKSCS's characters and EUC-JP's
# three-byte JIS X 0212 ones; read in an 8-bit body and in Q and B words.
HARD_TEXTS = [
    ("cp932", b"\xee\xe0\xfb\xfc\x87\x40\x87\x90\xed\x40\xfa\x40\xfa\x55"),
    ("cp932", "髙﨑①≒纊ⅰ￤".encode("cp932")), ("koi8-t", "Тт Ғғ Ӯӯ Ҳҳ Ҷҷ ҚқӢӣ".encode("koi8_t")),
    ("euc-jis-2004", "日本語 𠀋 ㇰ か゚ 俱 剝".encode("euc_jis_2004")), ("shift_jis_2004", "𠀋 か゚ 剝".encode("shift_jis_2004")),
    ("iso-2022-jp-2", "日本語 é ü Ωα 한국어 中文 ĀŽ".encode("iso2022_jp_2")),
    ("iso-2022-jp-2004", "日本語 𠀋 俱".encode("iso2022_jp_2004")), ("big5-hkscs", "嘅 㗎 𠝹 香港 Ê̄ ê̌".encode("big5hkscs")),
    ("euc-jp", "ü ¡ 丂 ~ 日本".encode("euc_jp")), ("euc-jp", b"\x8f\xab\xe4\x8f\xa2\xb7"),
    ("hz-gb-2312", "中文 ~ x".encode("hz")),
    ("utf-8-sig", b"\xef\xbb\xbfGr\xc3\xbc\xc3\x9fe"), ("euc-kr", "한국어 갂 똠".encode("euc_kr")),
]


def q_word(charset, data):
    return f"=?{charset}?Q?" + "".join(f"={b:02X}" for b in data) + "?="


@pytest.mark.parametrize("charset,data", HARD_TEXTS, ids=[f"{c}-{i}" for i, (c, _) in enumerate(HARD_TEXTS)])
def test_hard_text_reads_as_pythons_codec_reads_it(e, charset, data):
    expected = data.decode(charset)
    raw = (f"From: {q_word(charset, data)} <ann@example.com>\r\nSubject: "
           f"=?{charset}?B?{base64.b64encode(data).decode('ascii')}?=\r\nMIME-Version: 1.0\r\n"
           f"Content-Type: text/plain; charset={charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n").encode("ascii") \
        + data + b"\r\n"
    m = e.MailMessage.load(io.BytesIO(raw))
    read = (m.body, m.subject, m.from_address.display_name)
    del m
    assert read == (expected + "\r\n", expected, expected)
    python = oracle(raw)
    assert (python.get_content(), str(python["subject"])) == (expected + "\r\n", expected)


# A body changed in a charset of those is written in it as Python's codec writes it, or where it
# cannot hold the text, in UTF-8: Python's email reads the text back.
@pytest.mark.parametrize("charset,text", [
    ("cp932", "髙﨑①≒纊ⅰ ＼～"), ("koi8-t", "Тт Ғғ Ӯӯ"), ("euc-jis-2004", "𠀋 か゚ 剝 日本"), ("shift_jis", "日本 ＼ ～"),
    ("iso-2022-jp-2", "日本語 é\r\nü Ωα 한국어 中文 end"), ("iso-2022-jp", "日本語 ¥ abc\r\nｱ"), ("big5-hkscs", "嘅 Ê̄ 香港"),
    ("hz-gb-2312", "中文 ~ x"), ("euc-jp", "ü 丂 日本"), ("koi8-t", "Grüße"), ("utf-8-sig", "Grüße 日本"),
])
def test_a_body_changed_in_a_charset_of_the_tables_reads_back(e, charset, text):
    m = e.MailMessage.load(io.BytesIO(f"Content-Type: text/plain; charset={charset}\r\n\r\nx\r\n".encode("ascii")))
    m.body = text
    saved = io.BytesIO()
    m.save(saved)
    del m
    part = oracle(saved.getvalue())
    assert part.get_content() == text
    try:
        text.encode(charset)
        assert part.get_content_charset() == charset
    except UnicodeEncodeError:
        assert part.get_content_charset() == "utf-8"


# Damaged text of those charsets reads as Python's email reads it: a byte no character starts with is
# one U+FFFD, and the next byte is read afresh; a character cut short by the end is one.
@pytest.mark.parametrize("charset,data", [
    ("cp932", b"\x88\x41x"), ("cp932", b"ab\x81"), ("cp932", b"\x81 \xfd"), ("euc-jp", b"\x8f\xa1\xa1z"),
    ("euc-jp", b"x\x8f\xab"), ("big5-hkscs", b"\x88\x41\xa1\x20\xff"), ("koi8-t", b"\x80\x81\x98"),
    ("euc-jis-2004", b"\xa1\x41\x8f"), ("cp1006", b"\xa0\xa1\xff"), ("gb2312", b"\xa1\xff\xa1\xaa"),
])
def test_damaged_text_of_those_charsets_reads_as_python_reads_it(e, charset, data):
    raw = f"Content-Type: text/plain; charset={charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n".encode() + data
    m = e.MailMessage.load(io.BytesIO(raw))
    body = m.body
    del m
    assert body == oracle(raw).get_content() == data.decode(charset, "replace")


# A file name in RFC 2231's form in those charsets reads as Python's email reads it (a byte-order mark
# is no part of the name), and an unedited save writes the field as read.
@pytest.mark.parametrize("charset,data", HARD_TEXTS + [("utf-16", "名前.txt".encode("utf-16"))],
                         ids=[f"{c}-{i}" for i, (c, _) in enumerate(HARD_TEXTS + [("utf-16", b"")])])
def test_an_extended_file_name_reads_as_python_reads_it(e, charset, data):
    quoted = "".join(chr(b) if chr(b).isalnum() and b < 128 else f"%{b:02X}" for b in data)
    raw = ("From: ann@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
           "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B\r\nContent-Type: application/octet-stream\r\n"
           f"Content-Disposition: attachment; filename*={charset}''{quoted}\r\n\r\nAAAA\r\n--B--\r\n").encode("ascii")
    m = e.MailMessage.load(io.BytesIO(raw))
    names = [a.name for a in m.attachments]
    saved = io.BytesIO()
    m.save(saved)
    del m
    assert names == [p.get_filename() for p in oracle(raw).iter_attachments()]
    assert saved.getvalue() == raw
