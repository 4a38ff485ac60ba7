"""What a process's first messages map: plain messages in the charsets of most mail need neither the
runtime's code pages, nor its pattern library, nor its globalization library, nor its query or
concurrent collections libraries (each costs a first load or save milliseconds); the first text in a
code page finds the code pages all the same."""
import json
import re

from conftest import BUILD, run_python

CODE_PAGES = "System.Text.Encoding.CodePages.dll"
PATTERNS = "System.Text.RegularExpressions.dll"
# Libraries no plain message needs, compiled ahead of time or not.
UNNEEDED = ("System.Linq.dll", "System.Collections.Concurrent.dll")

# Compiled ahead of time, as the build does by default. The JIT compiles a method whole, rare branches
# that name a pattern too, so a build left to it maps the pattern library sooner.
CACHE = BUILD / "CMakeCache.txt"
PRECOMPILED = CACHE.exists() and re.search(r"^ORVANE_READY_TO_RUN:BOOL=ON$", CACHE.read_text(), re.M) is not None

PLAIN = [
    b"Subject: small\r\n\r\nbody\r\n",
    b"From: Ann <ann@example.org>\r\nTo: bob@example.org, \"Carl C\" <carl@example.org>\r\n"
    b"Date: Mon, 28 Dec 2026 07:00:00 +0000\r\nSubject: Report 1\r\nMessage-ID: <a1@example.org>\r\n"
    b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    b"Gr\xc3\xbc\xc3\x9fe\r\n",
    b"From: ann@example.org\r\nDate: 28 Dec 2026 07:00 +0100\r\nSubject: plain\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    b"a soft=\r\n break\r\n",
    b"From: ann@example.org\r\nSubject: latin\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\nGr\xfc\xdfe\r\n",
    b"From: ann@example.org\r\nTo: bob@example.org\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    b"--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
    b"--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n"
    b"--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hello</p>\r\n--inner--\r\n"
    b"--outer\r\nContent-Type: application/octet-stream; name=\"d.bin\"\r\n"
    b"Content-Disposition: attachment; filename=\"d.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    b"AAECAw==\r\n--outer--\r\n",
]

# Text in code pages, after the plain messages.
CODE_PAGED = [
    (b"Subject: s\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n\x93quoted\x94 \x80\r\n", "“quoted” €\r\n"),
    (b"Subject: s\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\n\xf0\xd2\xc9\xd7\xc5\xd4\r\n", "Привет\r\n"),
]

CHILD = r"""
import io, json, sys
import orvane.email as e

def mapped():
    with open("/proc/self/maps") as maps:
        names = {line.split()[-1].rsplit("/", 1)[-1] for line in maps}
    return sorted(n for n in names if n in (%r, %r, *%r) or n.startswith("libicu"))

plain = []
for data in %r:
    m = e.MailMessage.load(io.BytesIO(data))
    plain.append([m.subject, str(m.from_address), [str(a) for a in m.to], m.body, m.html_body,
                  [a.name for a in m.attachments], str(m.date)])
    m.save(io.BytesIO())
after_plain = mapped()
paged = [e.MailMessage.load(io.BytesIO(data)).body for data, _ in %r]
print(json.dumps({"plain": plain, "after_plain": after_plain, "paged": paged, "after_paged": mapped()}))
""" % (CODE_PAGES, PATTERNS, UNNEEDED, PLAIN, CODE_PAGED)


def test_plain_messages_map_no_code_pages_patterns_globalization_or_queries_and_code_pages_come_when_needed():
    r = run_python(CHILD)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    out = json.loads(r.stdout)
    assert [p[3] for p in out["plain"]] == ["body\r\n", "Grüße\r\n", "a soft break\r\n", "Grüße\r\n", "hello"]
    assert out["plain"][4][4:6] == ["<p>hello</p>", ["d.bin"]]
    assert out["plain"][1][2] == ["bob@example.org", '"Carl C" <carl@example.org>']
    assert [name for name in out["after_plain"] if PRECOMPILED or name != PATTERNS] == []
    assert out["paged"] == [text for _, text in CODE_PAGED]
    assert CODE_PAGES in out["after_paged"]
