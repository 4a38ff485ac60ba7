"""Real mail servers on loopback for the protocol clients' tests: aiosmtpd in a child process (every
.NET call holds the interpreter lock, so a server thread in the test process could not answer) and
dovecot with a throw-away configuration. Each waits, bounded, until it answers and is stopped by
its process id; what a server received is read from its own files, apart from the client."""
import json
import os
import pwd
import grp
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import textwrap
import time
from pathlib import Path

SYSTEM_PYTHON = "/usr/bin/python3"
USER, PASSWORD = "mailtester", "Wr0ng-Horse-Battery-5taple"
SECOND_USER = "mailtester2"  # a second mailbox on the same server, with the same password
WAIT = 20.0  # seconds any start or stop may take
IMPLICIT_SMTP_PORT = 465


# Each server ends when the test process that started it dies, by SIGKILL too, so that a run cut
# short leaves none behind: our own children are killed outright (their orderly stop may wait for
# ever on a session the dead process left open); dovecot's master is told to stop, and ends its own.
def dies_with_us(signal_name: str) -> list[str]:
    return ["setpriv", "--pdeathsig", signal_name] if shutil.which("setpriv") else []


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(folder: Path) -> tuple[Path, Path]:
    """A self-signed certificate for 127.0.0.1, made for this run."""
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=WAIT)
    return cert, key


def scratch() -> Path:
    """A folder that the servers' unprivileged users can enter (pytest's are private to root)."""
    folder = Path(tempfile.mkdtemp(prefix="orvane-mail-"))
    folder.chmod(0o755)
    return folder


SMTP_CHILD = textwrap.dedent('''
    import json, signal, ssl, sys, threading
    from pathlib import Path
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult

    folder, port, cert, key, user, password, implicit_port, utf8 = sys.argv[1:9]
    inbox = Path(folder) / "inbox"
    inbox.mkdir()

    class Handler:
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            # One line per greeting: the count of sessions a client opened (plain ones greet once).
            with open(Path(folder) / "greetings", "a") as f:
                f.write(hostname + "\\n")
            session.host_name = hostname
            return responses

        async def handle_RCPT(self, server, session, envelope, address, options):
            if address.endswith("@refused.test"):
                return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
            if address.startswith("drop@"):
                server.transport.close()  # the connection goes away in the middle of the envelope
                return "421 closing"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            n = len(list(inbox.glob("*.json")))
            (inbox / ("%03d.eml" % n)).write_bytes(envelope.original_content)
            login = getattr(session, "checked_login", None) if session.authenticated else None
            record = {"from": envelope.mail_from, "to": envelope.rcpt_tos, "login": login,
                      "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None}
            (inbox / ("%03d.options" % n)).write_text(json.dumps(envelope.mail_options))
            (inbox / ("%03d.json" % n)).write_text(json.dumps(record))
            return "250 2.0.0 Message accepted for delivery"

    def check(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        if ok:
            session.checked_login = user
        return AuthResult(success=ok, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = Controller(Handler(), hostname="127.0.0.1", port=int(port), tls_context=context,
                            authenticator=check, auth_require_tls=False, ready_timeout=10,
                            enable_SMTPUTF8=utf8 == "1")
    controller.start()
    # The same service with TLS from the first byte.
    implicit = Controller(Handler(), hostname="127.0.0.1", port=int(implicit_port), ssl_context=context,
                          authenticator=check, auth_require_tls=False, ready_timeout=10)
    implicit.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    print("ready", flush=True)
    stop.wait()
    implicit.stop()
    controller.stop()
''')


def port_is_free(port: int) -> bool:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class SmtpServer:
    """aiosmtpd with AUTH and STARTTLS; a recipient @refused.test is refused with 550, drop@... makes the
    server hang up in the middle of the envelope. With utf8 it offers SMTPUTF8."""

    def __init__(self, standard_implicit_port=True, utf8=False):
        self.folder = scratch()
        self.cert, key = make_certificate(self.folder)
        self.port = free_port()
        # The client takes the implicit-TLS port for TLS at once only where it is the standard one; a
        # module that does not need it leaves it to the one that does.
        standard = standard_implicit_port and port_is_free(IMPLICIT_SMTP_PORT)
        script = self.folder / "smtp_server.py"
        script.write_text(SMTP_CHILD)
        while True:
            self.implicit_port = IMPLICIT_SMTP_PORT if standard else free_port()
            self.process = subprocess.Popen(
                [*dies_with_us("KILL"), SYSTEM_PYTHON, str(script), str(self.folder), str(self.port), str(self.cert),
                 str(key), USER, PASSWORD, str(self.implicit_port), "1" if utf8 else "0"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ready, _, _ = select.select([self.process.stdout], [], [], WAIT)
            line = self.process.stdout.readline() if ready else b""
            if line.strip() == b"ready":
                break
            self.process.kill()
            self.process.wait(WAIT)
            said = self.process.stderr.read()
            # Another process took the standard port after it was seen free: the tests that need it skip.
            if standard and b"address already in use" in said:
                for stream in (self.process.stdout, self.process.stderr):
                    stream.close()
                shutil.rmtree(self.folder / "inbox", ignore_errors=True)
                standard = False
                continue
            self.stop()
            raise RuntimeError(f"the SMTP server did not start: {line!r} {said!r}")

    def received(self) -> list[tuple[dict, bytes]]:
        inbox = self.folder / "inbox"
        return [(json.loads(j.read_text()), j.with_suffix(".eml").read_bytes()) for j in sorted(inbox.glob("*.json"))]

    def mail_options(self) -> list[list[str]]:
        """The MAIL FROM parameters of each message received (SIZE=..., SMTPUTF8)."""
        return [json.loads(o.read_text()) for o in sorted((self.folder / "inbox").glob("*.options"))]

    def greetings(self) -> int:
        """How many EHLO greetings the server has answered since the last clear."""
        log = self.folder / "greetings"
        return len(log.read_text().splitlines()) if log.exists() else 0

    def clear(self):
        for f in (self.folder / "inbox").iterdir():
            f.unlink()
        (self.folder / "greetings").unlink(missing_ok=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(WAIT)
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        shutil.rmtree(self.folder, ignore_errors=True)


DOVECOT_CONF = '''
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
listen = 127.0.0.1
protocols = pop3 imap
ssl = yes
ssl_cert = <{d}/cert.pem
ssl_key = <{d}/key.pem
disable_plaintext_auth = no
auth_mechanisms = plain login
# A refused login answers at once: no failure delay, and no penalty that grows with each failure
# from the same address (the tests refuse many logins from loopback).
auth_failure_delay = 0
mail_location = maildir:{d}/mail/%u
pop3_uidl_format = %08Xu%08Xv
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Sent {{
    special_use = \\Sent
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \\Trash
    auto = create
  }}
}}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={d}/mail/%u
}}
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    port = {port}
  }}
  inet_listener pop3s {{
    port = {tls_port}
    ssl = yes
  }}
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    port = {imap_port}
  }}
  inet_listener imaps {{
    port = {imaps_port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
'''


class Pop3Server:
    """dovecot serving POP3 (with STLS) and POP3S, IMAP (with STARTTLS) and IMAPS, for one passwd-file user
    whose maildir the test fills."""

    def __init__(self):
        self.folder = scratch()
        make_certificate(self.folder)
        self.cert = self.folder / "cert.pem"
        (self.folder / "passwd").write_text(f"{USER}:{{PLAIN}}{PASSWORD}::::::\n{SECOND_USER}:{{PLAIN}}{PASSWORD}::::::\n")
        self.maildir = self.folder / "mail" / USER
        for sub in ("cur", "new", "tmp"):
            (self.maildir / sub).mkdir(parents=True)
        self._own(self.folder / "mail")
        self.conf = self.folder / "dovecot.conf"
        # A port found free can be taken by another process (tests run side by side) before the daemon
        # binds it, and the daemon then ends at once: it is started again on other ports, a few times.
        for attempt in range(3):
            try:
                self._start()
                return
            except BaseException:
                if attempt == 2 or hasattr(self, "pid") or self.process.poll() is None:
                    # A daemon that started but does not answer is stopped here: no fixture will stop it.
                    self._stop_started()
                    raise

    def _start(self):
        self.port, self.tls_port = free_port(), free_port()
        self.imap_port, self.imaps_port = free_port(), free_port()
        self.conf.write_text(DOVECOT_CONF.format(d=self.folder, port=self.port, tls_port=self.tls_port,
                                                 imap_port=self.imap_port, imaps_port=self.imaps_port))
        # The master stays in the foreground, a child of ours that dies with us; its output goes to its
        # log and to a file, so no pipe is left open behind it.
        with open(self.folder / "dovecot.err", "wb") as errors:
            self.process = subprocess.Popen([*dies_with_us("TERM"), "/usr/sbin/dovecot", "-F", "-c",
                                             str(self.conf)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=errors)
        self.pid = int(self._wait_for(self.folder / "run" / "master.pid").read_text())
        self._wait_greeting(self.port, b"+OK")
        self._wait_greeting(self.imap_port, b"* OK")

    @staticmethod
    def _own(path: Path):
        uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        for p in [path, *path.rglob("*")]:
            os.chown(p, uid, gid)

    def _wait_for(self, path: Path) -> Path:
        deadline = time.monotonic() + WAIT
        while not path.exists():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"dovecot did not start: {self.log()}")
            time.sleep(0.05)
        return path

    def _wait_greeting(self, port: int, greeting: bytes):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                    if s.recv(64).startswith(greeting):
                        return
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError(f"dovecot does not answer: {self.log()}")
            time.sleep(0.05)

    def log(self) -> str:
        """The daemon's log, and what it wrote before it had one."""
        files = (self.folder / "dovecot.err", self.folder / "dovecot.log")
        return "".join(p.read_text(errors="replace") for p in files if p.exists())

    def put(self, name: str, data: bytes):
        """Places a message in the mailbox as a delivery agent would (written in tmp, moved to new)."""
        tmp = self.maildir / "tmp" / name
        tmp.write_bytes(data)
        self._own(tmp)
        tmp.rename(self.maildir / "new" / name)

    def stored(self) -> list[bytes]:
        return sorted(p.read_bytes() for sub in ("cur", "new") for p in (self.maildir / sub).iterdir())

    def clear(self):
        # A session of the test before may still be ending (its connection cut without a goodbye): its
        # process writes the mailbox's index files until then, so they are cleared once it has gone
        # (a file it renames away meanwhile is gone already).
        deadline = time.monotonic() + 3
        while self._sessions() and time.monotonic() < deadline:
            time.sleep(0.02)
        for sub in ("cur", "new", "tmp"):
            for p in (self.maildir / sub).iterdir():
                p.unlink(missing_ok=True)
        for p in self.maildir.glob("dovecot*"):
            p.unlink(missing_ok=True)

    def _sessions(self) -> list[int]:
        """The server's session processes (one a connection) that still run."""
        found = []
        for proc in Path("/proc").iterdir():
            try:
                if (proc.name.isdigit() and _parent(proc) == getattr(self, "pid", None)
                        and _command(proc) in ("dovecot/imap", "dovecot/pop3") and self._running(int(proc.name))):
                    found.append(int(proc.name))
            except OSError:
                continue
        return found

    def _stop_started(self):
        if hasattr(self, "pid"):
            self.stop()
            return
        self.process.terminate()
        try:
            self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(WAIT)
        shutil.rmtree(self.folder, ignore_errors=True)

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if not self._running(self.pid):
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, signal.SIGKILL)
        self.process.wait(WAIT)
        shutil.rmtree(self.folder, ignore_errors=True)

    def serving(self, port: int) -> int:
        """The id of the server's process that serves this process's one connection to the port (dovecot
        runs a process a session; the login process that handed the connection over to it may hold it a
        moment longer and is passed over): a session made anew is served by another."""
        mine = _socket_inodes("self")
        rows = _connections()
        ours = [local for local, remote, inode in rows if remote == port and inode in mine]
        assert len(ours) == 1, f"this process has {len(ours)} connections to port {port}, not one"
        theirs = {inode for local, remote, inode in rows if local == port and remote == ours[0]}
        for proc in Path("/proc").iterdir():
            try:
                if (proc.name.isdigit() and _parent(proc) == self.pid and not _command(proc).endswith("-login")
                        and theirs & _socket_inodes(proc.name)):
                    return int(proc.name)
            except OSError:
                continue
        raise AssertionError(f"no process of the server serves the connection from port {ours[0]}")

    def kill_session(self, port: int):
        """Kills (SIGKILL) the server's process that serves this process's one connection to the port: that
        session dies without a goodbye, as when the server crashes or the network goes, and every other
        session lives on."""
        pid = self.serving(port)
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + WAIT
        while self._running(pid):
            assert time.monotonic() < deadline, f"the session's process {pid} did not end"
            time.sleep(0.02)

    @staticmethod
    def _running(pid: int) -> bool:
        """A zombie has ended: the master waits as one until stop reaps it, and a session's process,
        no child of ours, until the system does, which can take seconds (one reaped while its status
        is read has gone)."""
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except (FileNotFoundError, ProcessLookupError):
            return False


def _socket_inodes(pid) -> set[int]:
    """The inodes of the sockets a process holds open."""
    found = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            found.add(int(target[8:-1]))
    return found


def _connections() -> list[tuple[int, int, int]]:
    """The established TCP connections of the machine: local port, remote port, socket inode."""
    rows = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in list(f)[1:]:
                fields = line.split()
                if fields[3] == "01":
                    local, remote = (int(f.rsplit(":", 1)[1], 16) for f in fields[1:3])
                    rows.append((local, remote, int(fields[9])))
    return rows


def _parent(proc: Path) -> int:
    return int((proc / "stat").read_text().rsplit(")", 1)[1].split()[1])


def _command(proc: Path) -> str:
    return (proc / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")


MAILDIR_FLAGS = {"D": "\\Draft", "F": "\\Flagged", "R": "\\Answered", "S": "\\Seen", "T": "\\Deleted"}


class ImapServer(Pop3Server):
    """The same dovecot, read as an IMAP mailbox: a folder's messages and flags straight from its maildir,
    and a second session through the standard library's own IMAP client."""

    def maildir_of(self, folder: str) -> Path:
        return self.maildir if folder.upper() == "INBOX" else self.maildir / ("." + folder.replace("/", "."))

    def messages(self, folder: str = "INBOX") -> dict[str, set[str]]:
        """Each message of a folder (by its subject) with the flags its maildir file name carries."""
        import email
        import email.policy
        out = {}
        box = self.maildir_of(folder)
        keywords = self._keywords(box)
        for sub in ("cur", "new"):
            for p in (box / sub).iterdir() if (box / sub).exists() else ():
                subject = str(email.message_from_bytes(p.read_bytes(), policy=email.policy.default)["Subject"])
                letters = p.name.split(":2,", 1)[1] if ":2," in p.name else ""
                out[subject] = {MAILDIR_FLAGS.get(c) or keywords.get(c, c) for c in letters}
        return out

    def raw(self, folder: str, subject: str) -> bytes:
        import email
        import email.policy
        box = self.maildir_of(folder)
        for p in [*(box / "cur").iterdir(), *(box / "new").iterdir()]:
            if str(email.message_from_bytes(p.read_bytes(), policy=email.policy.default)["Subject"]) == subject:
                return p.read_bytes()
        raise KeyError(subject)

    @staticmethod
    def _keywords(box: Path) -> dict[str, str]:
        """dovecot writes a folder's keywords to dovecot-keywords, one "<index> <name>" a line, as letters a..z."""
        f = box / "dovecot-keywords"
        if not f.exists():
            return {}
        pairs = (line.split(" ", 1) for line in f.read_text().splitlines() if " " in line)
        return {chr(ord("a") + int(i)): name for i, name in pairs}

    def folders(self) -> set[str]:
        return {p.name[1:].replace(".", "/") for p in self.maildir.iterdir() if p.is_dir() and p.name.startswith(".")}

    def session(self):
        """A second, independent session (plain IMAP on loopback), logged in."""
        import imaplib
        c = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=WAIT)
        c.login(USER, PASSWORD)
        return c

    def clear(self):
        super().clear()
        for p in self.maildir.iterdir():
            if p.is_dir() and p.name.startswith("."):
                shutil.rmtree(p)
        for p in self.maildir.glob("subscriptions"):
            p.unlink()


PROXY_CHILD = textwrap.dedent('''
    import base64, json, signal, socket, struct, sys, threading
    from pathlib import Path

    folder, port, user, password = Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    log = folder / "requests.jsonl"
    lock = threading.Lock()

    def note(**entry):
        with lock, log.open("a") as f:
            f.write(json.dumps(entry) + "\\n")

    def exact(conn, n):
        data = b""
        while len(data) < n:
            part = conn.recv(n - len(data))
            if not part:
                raise EOFError
            data += part
        return data

    def relay(a, b):
        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            finally:
                for s in (src, dst):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        t = threading.Thread(target=pump, args=(b, a), daemon=True)
        t.start()
        pump(a, b)
        t.join(10)

    def http(conn, first):
        head = first
        while not head.endswith(b"\\r\\n\\r\\n"):
            head += exact(conn, 1)
        lines = head.decode("latin-1").split("\\r\\n")
        target = lines[0].split(" ")[1]
        auth = [l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("proxy-authorization:")]
        good = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        ok = bool(auth) and auth[0] == good
        note(kind="http", target=target, authenticated=ok)
        if not ok:
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\\r\\n\\r\\n")
            return
        host, _, p = target.rpartition(":")
        up = socket.create_connection((host, int(p)), timeout=10)
        up.settimeout(None)
        conn.sendall(b"HTTP/1.1 200 Connection established\\r\\n\\r\\n")
        relay(conn, up)

    def socks4(conn):
        _, p = struct.unpack("!BH", exact(conn, 3))
        ip = exact(conn, 4)
        def zstring():
            s = b""
            while not s.endswith(b"\\0"):
                s += exact(conn, 1)
            return s[:-1].decode()
        uid = zstring()
        host = zstring() if ip[:3] == b"\\0\\0\\0" else socket.inet_ntoa(ip)
        note(kind="socks4", target=f"{host}:{p}", user=uid)
        up = socket.create_connection((host, p), timeout=10)
        up.settimeout(None)
        conn.sendall(b"\\0\\x5a" + b"\\0" * 6)
        relay(conn, up)

    def socks5(conn):
        methods = exact(conn, exact(conn, 1)[0])
        if 2 in methods:
            conn.sendall(b"\\x05\\x02")
            exact(conn, 1)
            u = exact(conn, exact(conn, 1)[0]).decode()
            pw = exact(conn, exact(conn, 1)[0]).decode()
            ok = (u, pw) == (user, password)
            conn.sendall(b"\\x01" + (b"\\0" if ok else b"\\x01"))
            if not ok:
                note(kind="socks5", target=None, authenticated=False)
                return
            authenticated = True
        elif 0 in methods:
            conn.sendall(b"\\x05\\x00")
            authenticated = False
        else:
            conn.sendall(b"\\x05\\xff")
            return
        _, cmd, _, atyp = exact(conn, 4)
        if atyp == 1:
            host = socket.inet_ntoa(exact(conn, 4))
        elif atyp == 4:
            host = socket.inet_ntop(socket.AF_INET6, exact(conn, 16))
        else:
            host = exact(conn, exact(conn, 1)[0]).decode()
        (p,) = struct.unpack("!H", exact(conn, 2))
        note(kind="socks5", target=f"{host}:{p}", authenticated=authenticated)
        up = socket.create_connection((host, p), timeout=10)
        up.settimeout(None)
        conn.sendall(b"\\x05\\x00\\x00\\x01" + socket.inet_aton("127.0.0.1") + struct.pack("!H", 0))
        relay(conn, up)

    def serve(conn):
        with conn:
            try:
                conn.settimeout(20)
                first = exact(conn, 1)
                if first == b"\\x04":
                    socks4(conn)
                elif first == b"\\x05":
                    socks5(conn)
                else:
                    http(conn, first)
            except (OSError, EOFError):
                pass

    listener = socket.create_server(("127.0.0.1", port))
    listener.settimeout(0.5)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    print("ready", flush=True)
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
''')


class RelayProxy:
    """An HTTP CONNECT and SOCKS 4a/5 proxy that relays to loopback and notes every request it is asked;
    HTTP wants Basic credentials, SOCKS 5 takes them or none."""

    def __init__(self):
        self.folder = scratch()
        self.port = free_port()
        script = self.folder / "relay_proxy.py"
        script.write_text(PROXY_CHILD)
        self.process = subprocess.Popen([*dies_with_us("KILL"), SYSTEM_PYTHON, str(script), str(self.folder),
                                         str(self.port), USER, PASSWORD],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT)
        line = self.process.stdout.readline() if ready else b""
        if line.strip() != b"ready":
            self.stop()
            raise RuntimeError(f"the proxy did not start: {line!r} {self.process.stderr.read()!r}")

    def requests(self) -> list[dict]:
        log = self.folder / "requests.jsonl"
        return [json.loads(x) for x in log.read_text().splitlines()] if log.exists() else []

    def clear(self):
        (self.folder / "requests.jsonl").unlink(missing_ok=True)

    stop = SmtpServer.stop


HOSTILE_CHILD = textwrap.dedent(r'''
    import json, select, socket, ssl, sys, threading, time
    protocol, behaviour, certificate = sys.argv[1], sys.argv[2], sys.argv[3:]
    tls = None
    if certificate:                      # every session speaks TLS from the first byte
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(*certificate)
    # One listener per script (read from the standard input); a script's answers (by command, "{tag}"
    # standing for IMAP's tag) take the place of the plain ones in the first session on its port.
    SCRIPTS = json.loads(sys.stdin.read() or "[{}]")
    END = time.monotonic() + 60          # the server's whole life: every hostile answer stops by then
    MESSAGE = b"From: a@example.test\r\nSubject: fine\r\n\r\nfine\r\n"

    def endless(conn, head, unit):
        conn.sendall(head)
        while time.monotonic() < END:
            conn.sendall(unit)

    def trickle(conn, text):
        for b in text:
            if time.monotonic() > END:
                return
            conn.sendall(bytes([b]))
            time.sleep(1)

    def lines(f):
        for line in f:
            yield line.rstrip(b"\r\n").decode("latin-1")

    def greet(conn, hostile, greeting, endless_head=None):
        """Sends the greeting, or misbehaves in its place: False when the session ends there."""
        if endless_head and hostile("endless-line"):
            return endless(conn, endless_head, b"a" * 65536)
        if hostile("trickle"):
            return trickle(conn, greeting)
        conn.sendall(hostile.answer("GREETING") or greeting)
        return True

    def smtp(conn, f, hostile):
        if not greet(conn, hostile, b"220 hostile.test ready\r\n", b"220 "):
            return
        for line in lines(f):
            word = line.split(" ")[0].upper()
            if hostile.answer(word):
                conn.sendall(hostile.answer(word))
            elif word in ("EHLO", "HELO"):
                if hostile("endless-lines"):
                    return endless(conn, b"", b"250-more more more more\r\n" * 1000)
                conn.sendall(b"250-hostile.test\r\n250 8BITMIME\r\n")
            elif word == "DATA":
                conn.sendall(b"354 go on\r\n")
                for data in lines(f):
                    if data == ".":
                        break
                conn.sendall(b"250 queued\r\n")
            elif word == "QUIT":
                return conn.sendall(b"221 bye\r\n")
            else:
                conn.sendall(b"250 ok\r\n")

    def pop3(conn, f, hostile):
        if not greet(conn, hostile, b"+OK hostile.test ready\r\n", b"+OK "):
            return
        for line in lines(f):
            words = line.split(" ")
            word = words[0].upper()
            scripted = hostile.answer(" ".join([word, *words[1:]])) or hostile.answer(word if len(words) == 1 else word + " n")
            if scripted:
                conn.sendall(scripted)
            elif word == "CAPA":
                conn.sendall(b"+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n")
            elif word == "STAT":
                conn.sendall(b"+OK 1 %d\r\n" % len(MESSAGE))
            elif word == "LIST":
                conn.sendall(b"+OK 1 %d\r\n" % len(MESSAGE) if len(words) > 1 else b"+OK\r\n1 %d\r\n.\r\n" % len(MESSAGE))
            elif word == "UIDL":
                conn.sendall(b"+OK 1 u1\r\n" if len(words) > 1 else b"+OK\r\n1 u1\r\n.\r\n")
            elif word in ("RETR", "TOP"):
                if hostile("endless-lines"):
                    return endless(conn, b"+OK\r\nSubject: endless\r\n\r\n", b"body line\r\n" * 1000)
                conn.sendall(b"+OK\r\n" + MESSAGE + b".\r\n")
            elif word == "QUIT":
                return conn.sendall(b"+OK bye\r\n")
            else:
                conn.sendall(b"+OK\r\n")

    def whole(conn, f, line):
        """An IMAP command with the literals it announces: each is asked for (unless LITERAL+) and read."""
        command, rest = line, line
        while rest.endswith("}") and "{" in rest and rest[rest.rindex("{") + 1:-1].rstrip("+").isdigit():
            size = rest[rest.rindex("{") + 1:-1]
            if not size.endswith("+"):
                conn.sendall(b"+ go on\r\n")
            f.read(int(size.rstrip("+")))
            rest = f.readline().rstrip(b"\r\n").decode("latin-1")
            command += rest
        return command

    def imap(conn, f, hostile):
        if not greet(conn, hostile, b"* OK [CAPABILITY IMAP4rev1] hostile.test ready\r\n"):
            return
        for line in lines(f):
            line = whole(conn, f, line)
            words = line.split(" ")
            if len(words) < 2:
                continue
            tag, word = words[0].encode(), words[1].upper()
            done = tag + b" OK done\r\n"
            scripted = (hostile.answer(" ".join([word, *words[2:]]), tag)
                        or hostile.answer(word + " " + words[2].upper() if word == "UID" and len(words) > 2 else word, tag))
            if scripted:
                answer, cut, _ = scripted.partition(b"{close}")   # the server goes there, the rest unsent
                answer, hang, _ = answer.partition(b"{hang}")     # the server stops there, and says no more
                conn.sendall(answer)
                if hang:
                    return silent(conn)
                if cut:
                    return
            elif word == "CAPABILITY":
                conn.sendall(b"* CAPABILITY IMAP4rev1\r\n" + done)
            elif word == "LIST":
                if hostile("endless-line"):
                    return endless(conn, b'* LIST () "/" ', b"a" * 65536)
                if hostile("endless-lines"):
                    return endless(conn, b"", b"* OK still here\r\n" * 1000)
                conn.sendall(b'* LIST (\\HasNoChildren) "/" INBOX\r\n' + done)
            elif word in ("SELECT", "EXAMINE"):
                conn.sendall(b"* 1 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen)\r\n* OK [UIDVALIDITY 7] ok\r\n"
                             b"* OK [UIDNEXT 2] ok\r\n" + tag + b" OK [READ-WRITE] done\r\n")
            elif "FETCH" in line.upper() and hostile("literal"):
                return endless(conn, b"* 1 FETCH (UID 1 BODY[] {1000000000}\r\n", b"x" * 65536)
            elif "SEARCH" in line.upper() and hostile("no-body"):
                conn.sendall(b"* SEARCH 1\r\n" + done)
            elif "FETCH" in line.upper() and hostile("no-body"):    # the message's unique id, not the BODY[] asked
                conn.sendall(b"* 1 FETCH (UID 1)\r\n" + done)
            elif word == "LOGOUT":
                return conn.sendall(b"* BYE bye\r\n" + done)
            else:
                conn.sendall(done)

    def silent(conn):
        conn.settimeout(max(0.1, END - time.monotonic()))
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass

    class Hostile:
        """What the session does: the behaviour asked, and the script's answers, in its port's first session only."""
        def __init__(self, first, script):
            self.first, self.script = first, script

        def __call__(self, b):
            return self.first and b == behaviour

        def answer(self, key, tag=b""):
            text = self.script.get(key) if self.first else None
            return text.encode("latin-1").replace(b"{tag}", tag) if text is not None else None

    def serve(conn, hostile):
        conn.settimeout(max(0.1, END - time.monotonic()))
        try:
            if tls:
                conn = tls.wrap_socket(conn, server_side=True)
            with conn, conn.makefile("rb") as f:
                if hostile("silent") or hostile("tls-silent"):
                    silent(conn)
                else:
                    {"smtp": smtp, "pop3": pop3, "imap": imap}[protocol](conn, f, hostile)
        except OSError:
            pass

    listeners = {socket.create_server(("127.0.0.1", 0)): script for script in SCRIPTS}
    print(" ".join(str(x.getsockname()[1]) for x in listeners), flush=True)
    served = set()
    while time.monotonic() < END:
        for listener in select.select(list(listeners), [], [], 1)[0]:
            conn, _ = listener.accept()
            hostile = Hostile(listener not in served, listeners[listener])
            served.add(listener)
            threading.Thread(target=serve, args=(conn, hostile), daemon=True).start()
''')


class HostileServer:
    """A raw-socket server in a child process whose first session misbehaves as named (endless-line,
    endless-lines, literal, no-body, trickle, silent; tls-silent speaks TLS from the first byte in
    every session, with the certificate `cert`, and is silent after the first handshake) and whose
    later sessions answer plainly; each of its answers, and the server itself, ends within a minute.
    Given scripts, it listens on a port for each (`ports`, in order), whose first session gives the
    script's answers (a map from the command, as "LIST", "UID SEARCH", POP3's "LIST n" with an
    argument, or "GREETING", to the reply's text; a command with its arguments, as IMAP's 'LIST "" ""' or
    POP3's "TOP 2 0", comes before the command alone) in place of the plain ones; in an IMAP answer "{close}"
    ends the session there, as a server that goes in the middle of an answer, and "{hang}" leaves it
    there, the server silent from then on."""

    def __init__(self, protocol: str, behaviour: str, scripts: list[dict] = None):
        self.folder, self.cert, tls = None, None, []
        if behaviour.startswith("tls-"):
            self.folder = scratch()
            self.cert, key = make_certificate(self.folder)
            tls = [str(self.cert), str(key)]
        self.process = subprocess.Popen([*dies_with_us("KILL"), SYSTEM_PYTHON, "-c", HOSTILE_CHILD, protocol, behaviour,
                                         *tls],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with self.process.stdin as script:
            script.write(json.dumps(scripts).encode() if scripts is not None else b"")
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT)
        line = self.process.stdout.readline() if ready else b""
        if not line.split() or not all(x.isdigit() for x in line.split()):
            self.stop()
            raise RuntimeError(f"the hostile server did not start: {line!r}")
        self.ports = [int(x) for x in line.split()]
        self.port = self.ports[0]

    def stop(self):
        self.process.kill()
        self.process.wait(WAIT)
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


CUT_CHILD = textwrap.dedent(r'''
    import json, re, select, socket, sys, threading, time
    target, mode, pattern, nth, answer, log = (int(sys.argv[1]), sys.argv[2], re.compile(sys.argv[3].encode()),
                                               int(sys.argv[4]), re.compile(sys.argv[5].encode()), sys.argv[6])
    END = time.monotonic() + 120         # the relay's whole life
    state = {"seen": 0, "cut": False}
    lock = threading.Lock()

    def note(**entry):
        with lock, open(log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def close(*socks):
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def session(client, server):
        # armed: the step went on, its answer is to be held back; mute: nothing more goes back
        cutting = {"armed": False, "mute": False, "done": False}

        def upstream():
            pending = b""
            try:
                while not cutting["done"]:
                    data = client.recv(65536)
                    if not data:
                        break
                    pending += data
                    out = b""
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        with lock:
                            hit = not state["cut"] and bool(pattern.search(line.rstrip(b"\r")))
                            if hit:
                                state["seen"] += 1
                                hit = state["cut"] = state["seen"] == nth
                        if not hit:
                            out += line + b"\n"
                            continue
                        note(mode=mode, line=line.rstrip(b"\r").decode("latin-1")[:200])
                        if mode == "before":
                            server.sendall(out)
                            cutting["done"] = True
                            return
                        out += line + b"\n"
                        if mode == "sent":
                            cutting["mute"] = True
                            server.sendall(out + pending)
                            cutting["done"] = True
                            time.sleep(0.3)
                            return
                        cutting["armed"] = True
                    if len(pending) > 65536:     # within a literal: no line of the client's
                        out, pending = out + pending, b""
                    server.sendall(out)
            except OSError:
                pass

        def downstream():
            held, since = b"", None
            try:
                while not cutting["done"]:
                    ready, _, _ = select.select([server], [], [], 0.2)
                    if cutting["armed"] and since is None:
                        since = time.monotonic()
                    if since is not None and time.monotonic() - since > 5:
                        break
                    if not ready:
                        continue
                    data = server.recv(65536)
                    if not data:
                        break
                    if cutting["mute"]:
                        continue
                    if not cutting["armed"]:
                        client.sendall(data)
                        continue
                    held += data
                    while b"\n" in held:
                        line, held = held.split(b"\n", 1)
                        if answer.search(line.rstrip(b"\r")):
                            note(held=line.rstrip(b"\r").decode("latin-1")[:200])
                            cutting["done"] = True
                            return
                        client.sendall(line + b"\n")
            except OSError:
                pass
            finally:
                cutting["done"] = True
                close(client, server)

        t = threading.Thread(target=downstream, daemon=True)
        t.start()
        upstream()
        t.join(10)
        close(client, server)

    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(0.5)
    while time.monotonic() < END:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        up = socket.create_connection(("127.0.0.1", target), timeout=10)
        up.settimeout(None)
        conn.settimeout(None)
        threading.Thread(target=session, args=(conn, up), daemon=True).start()
''')


class ChildRelay:
    """A relay script run in a child process between a client and a server on loopback: it prints its port,
    then writes a JSON line a record to its log."""

    def __init__(self, script: str, log: str, *args: str):
        self.folder = scratch()
        self.log = self.folder / log
        self.process = subprocess.Popen([*dies_with_us("KILL"), SYSTEM_PYTHON, "-c", script, *args, str(self.log)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT)
        line = self.process.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError(f"the relay did not start: {line!r}")
        self.port = int(line)

    def records(self) -> list[dict]:
        return [json.loads(x) for x in self.log.read_text().splitlines()] if self.log.exists() else []

    def stop(self):
        self.process.kill()
        self.process.wait(WAIT)
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class CuttingRelay(ChildRelay):
    """A relay in a child process between a client and a server on loopback that loses the connection at
    the nth client line matching `pattern` (a regular expression over the line without its end), once:
    "before" drops it without passing the line on; "sent" passes it on and drops the connection 0.3 s
    later, passing nothing back; "acted" passes it on and relays both ways until the server's line
    matching `answer`, which it holds back, dropping the connection there. Later sessions pass plainly.
    `cuts()` tells what was cut (the line, and the answer held back)."""

    def __init__(self, target: int, mode: str, pattern: str, nth: int = 1, answer: str = r"^(?!)"):
        super().__init__(CUT_CHILD, "cuts.jsonl", str(target), mode, pattern, str(nth), answer)

    def cuts(self) -> list[dict]:
        return self.records()
        shutil.rmtree(self.folder, ignore_errors=True)


COUNT_CHILD = textwrap.dedent(r'''
    import json, re, socket, sys, threading, time
    target, log = int(sys.argv[1]), sys.argv[2]
    END = time.monotonic() + 300         # the relay's whole life
    lock = threading.Lock()
    LITERAL = re.compile(rb"\{(\d+)\+?\}$")

    def session(number, client, server):
        # A round trip starts where the client speaks again after the server has spoken.
        state = {"trip": 0, "answered": True}

        def downstream():
            try:
                while True:
                    data = server.recv(65536)
                    if not data:
                        break
                    with lock:
                        state["answered"] = True
                    client.sendall(data)
            except OSError:
                pass
            finally:
                client.close()

        threading.Thread(target=downstream, daemon=True).start()
        pending, skip = b"", 0
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                with lock:
                    if state["answered"]:
                        state["trip"] += 1
                        state["answered"] = False
                    trip = state["trip"]
                pending += data
                lines = []
                while True:
                    if skip:                     # the bytes of an IMAP literal are no lines of the client's
                        taken = min(skip, len(pending))
                        pending, skip = pending[taken:], skip - taken
                        if skip:
                            break
                    if b"\n" not in pending:
                        break
                    line, pending = pending.split(b"\n", 1)
                    line = line.rstrip(b"\r")
                    lines.append(line)
                    found = LITERAL.search(line)
                    skip = int(found.group(1)) if found else 0
                with lock, open(log, "a") as f:
                    for line in lines:
                        f.write(json.dumps({"session": number, "trip": trip,
                                            "line": line.decode("latin-1")[:200]}) + "\n")
                server.sendall(data)
        except OSError:
            pass
        finally:
            server.close()

    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(0.5)
    sessions = 0
    while time.monotonic() < END:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        sessions += 1
        up = socket.create_connection(("127.0.0.1", target), timeout=10)
        up.settimeout(None)
        conn.settimeout(None)
        threading.Thread(target=session, args=(sessions, conn, up), daemon=True).start()
''')


class CountingRelay(ChildRelay):
    """A relay in a child process between a client and a server on loopback that notes each line the client
    sends (an IMAP literal's bytes are not lines) with its session and its round trip: a round trip starts
    where the client sends again after the server has answered, so that commands sent in a row before any
    answer share one. `mark()` and `since(mark)` give what came after a point."""

    def __init__(self, target: int):
        super().__init__(COUNT_CHILD, "lines.jsonl", str(target))

    def lines(self) -> list[dict]:
        return self.records()

    def mark(self) -> int:
        return len(self.lines())

    def since(self, mark: int) -> list[dict]:
        return self.lines()[mark:]

    def trips(self, mark: int) -> int:
        """The round trips the client made since the mark."""
        return len({(x["session"], x["trip"]) for x in self.since(mark)})
