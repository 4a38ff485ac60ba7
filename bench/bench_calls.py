"""Nanoseconds per call of representative bound members, beside plain CPython calls.

    eval "$(make -s env)"; $PYTHON bench/bench_calls.py
"""
import timeit

import orvane.email as email

N = 200_000
address = email.MailAddress("ann@example.com", "Ann")
text = "ann@example.com"


def ns(stmt, number=N, **names):
    best = min(timeit.repeat(stmt, globals=names, number=number, repeat=5))
    return best / number * 1e9


baseline = ns("s.upper()", s=text)  # a plain C method call with no arguments
rows = [
    ("str.upper() (baseline)", baseline),
    ("string property get", ns("a.display_name", a=address)),
    ("string property set", ns("a.display_name = 'Annie'", a=address)),
    ("int property get", ns("a.count", a=address)),
    ("enum property get", ns("a.participation_status", a=address)),
    ("class property get (new wrapper)", ns("a.id", a=address)),
    ("indexer", ns("a[0]", a=address)),
    ("constructor, 2 str (group of 6)", ns("M(t, 'Ann')", number=N // 4, M=email.MailAddress, t=text)),
    ("constructor, 1 str (5th overload)", ns("M(t)", number=N // 4, M=email.MailAddress, t=text)),
    ("equality (.NET Equals)", ns("a == b", a=address, b=email.MailAddress(text))),
]
width = max(len(r[0]) for r in rows)
print(f"{'operation':<{width}}  ns/call  ratio")
for name, value in rows:
    print(f"{name:<{width}}  {value:7.0f}  {value / baseline:5.1f}x")
