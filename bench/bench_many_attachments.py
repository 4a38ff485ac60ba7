"""Cost of saving a loaded message of many small attachments: saved unchanged as EML, as EML after
one attachment appended, and as MSG, at two sizes ten times apart, beside the same message built in
memory. Each save should cost about ten times more at the larger size (linear in the parts).

    python bench/bench_many_attachments.py [--counts 2000 20000]

Prints seconds per step and the ratio of the larger size to the smaller for each.
"""
import io
import sys
import time

import orvane.email as e


def mail(n):
    parts = b"".join(b"--b\r\nContent-Type: application/octet-stream; name=a%d.bin\r\n"
                     b"Content-Disposition: attachment; filename=a%d.bin\r\n"
                     b"Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n" % (i, i) for i in range(n))
    return (b"From: a@x.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
            parts + b"--b--\r\n")


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def steps(n):
    data = mail(n)
    out = {}
    out["load"] = timed(lambda: e.MailMessage.load(io.BytesIO(data)))
    m = e.MailMessage.load(io.BytesIO(data))
    out["EML unchanged"] = timed(lambda: m.save(io.BytesIO()))
    m = e.MailMessage.load(io.BytesIO(data))
    out["MSG unchanged"] = timed(lambda: m.save(io.BytesIO(), e.SaveOptions.default_msg_unicode))
    m = e.MailMessage.load(io.BytesIO(data))
    m.attachments.append(e.Attachment(io.BytesIO(b"new"), "z.bin"))
    out["EML after an append"] = timed(lambda: m.save(io.BytesIO()))
    out["MSG after an append"] = timed(lambda: m.save(io.BytesIO(), e.SaveOptions.default_msg_unicode))
    built = e.MailMessage("a@x.test", "b@x.test", "s", "b")
    for i in range(n):
        built.attachments.append(e.Attachment(io.BytesIO(b"ABC"), "a%d.bin" % i))
    out["built: EML"] = timed(lambda: built.save(io.BytesIO()))
    out["built: MSG"] = timed(lambda: built.save(io.BytesIO(), e.SaveOptions.default_msg_unicode))
    return out


def main():
    counts = [2000, 20000]
    if "--counts" in sys.argv:
        at = sys.argv.index("--counts")
        counts = [int(x) for x in sys.argv[at + 1:at + 3]]
    steps(200)  # warm up the runtime's first calls
    small, large = (steps(n) for n in counts)
    print(f"{'step':<22}{counts[0]:>10,}{counts[1]:>10,}  ratio")
    for k in small:
        print(f"{k:<22}{small[k]:>9.3f}s{large[k]:>9.3f}s  x{large[k] / max(small[k], 1e-6):.1f}")


if __name__ == "__main__":
    main()
