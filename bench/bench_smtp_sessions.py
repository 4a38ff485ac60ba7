"""Sending 100 messages on loopback (aiosmtpd in a child process): one send(list) beside 100 send(m)
calls on one client, which reuse its session; the ratio is the cost of sending one at a time, and
the greetings are the sessions the server saw.

    eval "$(make -s env)"; $PYTHON bench/bench_smtp_sessions.py
"""
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("ORVANE_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(BUILD / "python"))

import orvane.email as email  # noqa: E402
import mail_servers  # noqa: E402

N = 100


def messages():
    return [email.MailMessage("ann@example.test", "bob@example.test", f"m{i}", "text") for i in range(N)]


def client(server):
    c = email.clients.smtp.SmtpClient("127.0.0.1", server.port, mail_servers.USER, mail_servers.PASSWORD,
                                      email.clients.SecurityOptions.NONE)
    c.timeout = 10000
    return c


def best(run, server, turns=5):
    times, greetings = [], []
    for _ in range(turns):
        server.clear()
        batch = messages()
        with client(server) as c:
            start = time.perf_counter()
            run(c, batch)
            times.append(time.perf_counter() - start)
        greetings.append(server.greetings())
    return min(times), max(greetings)


def main():
    server = mail_servers.SmtpServer(standard_implicit_port=False)
    try:
        listed, listed_greetings = best(lambda c, batch: c.send(batch), server)
        single, single_greetings = best(lambda c, batch: [c.send(m) for m in batch], server)
    finally:
        server.stop()
    print(f"send(list of {N}):   {listed * 1e3:8.1f} ms  ({listed_greetings} greeting)")
    print(f"{N} x send(m):       {single * 1e3:8.1f} ms  ({single_greetings} greeting)")
    print(f"ratio:               {single / listed:8.2f}")


if __name__ == "__main__":
    main()
