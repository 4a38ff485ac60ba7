"""Cost of loading a large message: a 30 MB multipart (a text and an HTML body, three attachments
of base64 and one nested alternative), loaded first in a fresh process and then again, beside
Python's email reading the same bytes; then saved unchanged and after an edit of its subject.

    make bench-message            (or: python bench/bench_message_load.py [--quick])

Prints seconds per step and the ratio of the first load to Python's, which should be at most 1.
Last, a content type of 10,000 and of 100,000 parameters after a damaged one (a parameter without a
name), its charset last, loaded (the first beside Python's email reading its charset): the time grows
with the number of parameters, as the undamaged field's does.
"""
import base64
import email
import email.policy
import io
import os
import sys
import time

import orvane.email as e


def message(mib):
    size = mib * 1024 * 1024 // 4 // 3 * 3  # three attachments of base64 lines
    lines = lambda n: b"\r\n".join(base64.encodebytes(os.urandom(n)).splitlines()) + b"\r\n"
    parts = [b"Content-Type: multipart/alternative; boundary=alt\r\n\r\n"
             b"--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + b"Text line.\r\n" * 1000 +
             b"--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + b"<p>HTML line.</p>\r\n" * 1000 + b"--alt--\r\n"]
    for i in range(3):
        parts.append(b"Content-Type: application/octet-stream; name=a%d.bin\r\n"
                     b"Content-Disposition: attachment; filename=a%d.bin\r\n"
                     b"Content-Transfer-Encoding: base64\r\n\r\n" % (i, i) + lines(size))
    return (b"From: ann@example.test\r\nTo: bob@example.test\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=top\r\n\r\n" +
            b"".join(b"--top\r\n" + p for p in parts) + b"--top--\r\n")


def timed(f):
    t = time.perf_counter()
    result = f()
    return time.perf_counter() - t, result


def main():
    data = message(3 if "--quick" in sys.argv else 30)
    first, m = timed(lambda: e.MailMessage.load(io.BytesIO(data)))
    again = min(timed(lambda: e.MailMessage.load(io.BytesIO(data)))[0] for _ in range(3))
    python = min(timed(lambda: email.message_from_bytes(data, policy=email.policy.default))[0] for _ in range(3))
    unchanged, _ = timed(lambda: m.save(io.BytesIO()))
    m.subject = "edited"
    edited, _ = timed(lambda: m.save(io.BytesIO()))
    print(f"message of {len(data) / 1e6:.1f} MB")
    print(f"first load {first:.3f} s, later loads {again:.3f} s; Python's email {python:.3f} s "
          f"(first load / Python: {first / python:.2f})")
    print(f"save unchanged {unchanged:.3f} s, after a subject edit {edited:.3f} s")
    for n in (10_000, 100_000):
        field = b"Content-Type: text/plain; =x" + b"".join(b";a%05x=1" % i for i in range(n)) + b"; charset=iso-8859-1"
        many = (b"From: ann@example.test\r\nSubject: many\r\nMIME-Version: 1.0\r\n" + field +
                b"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xe9t\xe9\r\n")
        ours, read = timed(lambda: e.MailMessage.load(io.BytesIO(many)).body)
        assert read == "\u00e9t\u00e9\r\n"
        if n > 10_000:  # Python's email takes about a minute here
            print(f"{n:,} parameters after a damaged one: load {ours:.3f} s")
            continue
        theirs, charset = timed(lambda: email.message_from_bytes(many, policy=email.policy.default)
                                .get_content_charset())
        assert charset == "iso-8859-1"
        print(f"{n:,} parameters after a damaged one: load {ours:.3f} s; Python's email {theirs:.3f} s")


if __name__ == "__main__":
    main()
