"""Hostile query and template texts: each row runs in a child interpreter bounded in time and memory,
and ends in a clear refusal that names the limit, or in the sound result; never in a crash."""
import pytest

from bounded_child import run_bounded

PRELUDE = """
import io, orvane.email as e
M = e.tools.merging
pst = e.storage.pst

def query(text):
    s = pst.PersonalStorage.create(io.BytesIO(), pst.FileFormatVersion.UNICODE, True)
    f = s.root_folder.add_sub_folder("Inbox")
    f.add_message(e.mapi.MapiMessage("ann@example.test", "bob@example.test", "hello", "body"))
    return len(f.get_contents(e.tools.search.MailQuery(text)))

def merge(body, recipients=1, subject="Invoice", html=None):
    src = e.MailMessage("ann@example.test", "bob@example.test", subject, "text")
    for i in range(recipients - 1):
        src.to.append(e.MailAddress(f"r{i}@example.test"))
    template = e.MailMessage("a@example.test", "b@example.test", "s", body)
    if html is None:
        return M.TemplateEngine(template).merge(src).body
    template.html_body = html
    merged = M.TemplateEngine(template).merge(src)
    return len(merged.body) + len(merged.html_body)

try:
    print("RESULT", repr(%s))
except RuntimeError as x:
    print("REFUSED", x)
"""

COND = 'Subject contains "h"'

CASES = [  # call in the child -> what it prints
    pytest.param(f'query("(" * 25000 + {COND!r} + ")" * 25000)',
                 "REFUSED", "query text nests deeper than 256 levels", id="query-parens-25000"),
    pytest.param(f'query("(" * 100000 + {COND!r} + ")" * 100000)',
                 "REFUSED", "query text nests deeper than 256 levels", id="query-parens-100000"),
    pytest.param(f'query("(" * 256 + {COND!r} + ")" * 256)', "RESULT", "1", id="query-parens-256"),
    pytest.param('query("Subject !in " + "[" * 25000 + \'"x"\' + "]" * 25000)',
                 "REFUSED", "query text nests deeper than 256 levels", id="query-list-25000"),
    pytest.param('query("Subject !in [\\"hello\\", " + "[" * 200 + "1" + "]" * 200 + "]")', "RESULT", "0",
                 id="query-list-200"),
    pytest.param('query("Subject = " + "T(" * 25000 + "1" + ")" * 25000)',
                 "REFUSED", "query text nests deeper than 256 levels", id="query-enum-25000"),
    pytest.param(f'query(" | ".join([{COND!r}] * 100000))', "RESULT", "1", id="query-flat-100000"),
    pytest.param('query("MessageSize > " + "9" * 20)', "REFUSED",
                 "the value of MessageSize at 14, '99999999999999999999', is no whole number of 64 bits",
                 id="query-number-20-digits"),
    pytest.param('query("MessageSize > " + "9" * 10 ** 6)', "REFUSED",
                 "the value of MessageSize at 14, '" + "9" * 40 + "...', is no whole number", id="query-number-1e6-digits"),
    pytest.param('query("Importance = MailPriority(" + "9" * 20 + ")")', "REFUSED",
                 "the value of Importance at 26, '" + "9" * 20 + "', is no whole number", id="query-enum-number"),
    pytest.param('query("SentDate >= #2024-13-45#")', "REFUSED", "the value of SentDate at 12, '#2024-13-45#', is no date",
                 id="query-bad-date"),
    pytest.param('query("Subject = \\"a\\" | MessageId = 0xabc")', "REFUSED",
                 "the value of MessageId at 28, '0xabc', has an odd number of hex digits", id="query-odd-hex"),
    pytest.param('merge("{{#To}}" * 40000 + "x" + "{{/To}}" * 40000)',
                 "REFUSED", "sections nest deeper than 32 levels", id="template-nested-40000"),
    pytest.param('merge("{{#To}}" * 100000 + "x" + "{{/To}}" * 100000)',
                 "REFUSED", "sections nest deeper than 32 levels", id="template-nested-100000"),
    pytest.param('merge("{{#To}}" * 32 + "x" + "{{/To}}" * 32)', "RESULT", "'x'", id="template-nested-32"),
    pytest.param('len(merge("{{Subject}}\\n" * 100000))', "RESULT", str(len("Invoice\n") * 100000),
                 id="template-flat-100000"),
    pytest.param('merge("{{" * 100000)', "REFUSED", "a placeholder in Body at line 1 is not closed",
                 id="template-unclosed-100000"),
    pytest.param('merge("{{Subject}}\\n" * 1000 + "{{" * 100000)',
                 "REFUSED", "a placeholder in Body at line 1001 is not closed", id="template-unclosed-late"),
    pytest.param('merge("{{a" + " " * 100000 + "b}}")', "REFUSED", "is no placeholder", id="template-long-tag"),
    pytest.param('merge("{{#To}}" * 32 + "x" * 64 + "{{/To}}" * 32, 2)',
                 "REFUSED", "the merge grows beyond 16777216 characters in Body", id="template-bomb-2^32"),
    pytest.param('merge("{{#To}}" * 32 + "{{/To}}" * 32, 2)', "REFUSED",
                 "the merge reaches more than 16777216 placeholders and section items in Body at 'To' (line 1); "
                 "the section 'To' (line 1) repeats too often", id="template-empty-bomb-2^32"),
    # Each text a merge writes holds up to 16 MiB, and what passes them is refused naming its cause.
    pytest.param('len(merge("t" * 16777209 + "{{Subject}}"))', "RESULT", "16777216", id="template-text-16MiB"),
    pytest.param('merge("t" * 16777210 + "{{Subject}}")', "REFUSED",
                 "the merge grows beyond 16777216 characters in Body at 'Subject' (line 1)\n", id="template-text-16MiB+1"),
    pytest.param('merge("{{Subject}}" + "t" * 16777210)', "REFUSED", "the merge grows beyond 16777216 characters in Body\n",
                 id="template-text-after-16MiB+1"),
    pytest.param('len(merge("{{Subject}}" * 16777, 1, "s" * 1000))', "RESULT", "16777000", id="template-fields-16MiB"),
    pytest.param('merge("{{Subject}}" * 16778, 1, "s" * 1000)', "REFUSED",
                 "the merge grows beyond 16777216 characters in Body at 'Subject' (line 1)\n", id="template-fields-16MiB+"),
    # The limit is the whole merge's: texts each within it are refused together past it.
    pytest.param('merge("{{Subject}}" * 8388, 1, "s" * 1000, "{{Subject}}" * 8388)', "RESULT", "16776000",
                 id="template-two-texts-16MiB"),
    pytest.param('merge("{{Subject}}" * 8389, 1, "s" * 1000, "{{Subject}}" * 8389)', "REFUSED",
                 "the merge grows beyond 16777216 characters in HtmlBody at 'Subject' (line 1)\n", id="template-two-texts-16MiB+"),
    pytest.param('merge("{{#To}}" + "x" * 10 ** 6 + "{{/To}}", 17)', "REFUSED",
                 "the merge grows beyond 16777216 characters in Body; the section 'To' (line 1) repeats too often\n",
                 id="template-section-17MB"),
    pytest.param('len(merge("{{#To}}" * 8 + "x" * 64 + "{{/To}}" * 8, 4))', "RESULT", str(64 * 4 ** 8),
                 id="template-bomb-within-bounds"),
]


@pytest.mark.parametrize("call,outcome,said", CASES)
def test_hostile_texts_are_refused_clearly_or_handled(call, outcome, said):
    run = run_bounded(PRELUDE % call, seconds=60)
    assert not run.killed_for and not run.crashed and run.returncode == 0, run.describe()
    assert outcome in run.stdout and said in run.stdout, run.describe()
