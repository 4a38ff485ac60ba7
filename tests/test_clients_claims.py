"""What a server claims sizes nothing that the clients keep: a count (POP3's STAT, IMAP's EXISTS), a size
(a literal, RFC822.SIZE), a set of unique ids (ESEARCH, COPYUID) or any other number a client parses
from a server, each at the edges of the integer types. The call ends within the client's timeout, the
process that runs the client stays small, and a claim that cannot be true fails the call with the
client's own exception.

Each claim is answered on a port of its own of a scripted server (mail_servers.HostileServer, one a
protocol); one client process makes the calls in turn, each with a new client, and measures its own peak
resident size during each (the peak is reset before the call) with the runtime's heap held to the same
cap; the test process watches it from outside too and kills it past a larger one, when the call under
way is the one to blame and the others go on in a new process."""
import json
import os
import queue
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import mail_servers
from bounded_child import MiB, _rss
from conftest import child_env

TIMEOUT = 3000                     # ms, the clients' timeout, which each call ends within
CAP = 256 * MiB                    # the client process's peak resident size during any one call
KILL = 768 * MiB                   # past this the watcher ends the process (the call under way failed)
# A count that the wire library takes and that would fill the memory if spelt out, the largest int, one past
# it, the largest uint, and one past the largest long.
VALUES = (2**30, 2**31 - 1, 2**31, 2**32 - 1, 2**63)

SELECT = ("* {exists} EXISTS\r\n* {recent} RECENT\r\n* FLAGS (\\Seen \\Deleted \\Flagged)\r\n"
          "* OK [UIDVALIDITY {validity}] ok\r\n* OK [UIDNEXT {uidnext}] ok\r\n{more}{tag} OK [READ-WRITE] done\r\n")


def select(exists="1", recent="0", validity="7", uidnext="2", more=""):
    return SELECT.format(exists=exists, recent=recent, validity=validity, uidnext=uidnext, more=more, tag="{tag}")


def tagged(untagged, code=""):
    return untagged + "{tag} OK " + (f"[{code}] " if code else "") + "done\r\n"


CAPABILITIES = "IMAP4rev1 LITERAL+ UIDPLUS ESEARCH SORT THREAD=REFERENCES CONDSTORE QUOTA NAMESPACE MOVE AUTH=PLAIN"
BODY = "From: a@example.test\r\nSubject: fine\r\n\r\nfine\r\n"


def imap(capabilities=CAPABILITIES, **answers):
    """A session of one message (UID 1 in INBOX, a folder Other beside it) with these answers in place; an
    answer's name is its command, "_" for a space."""
    script = {
        "GREETING": f"* OK [CAPABILITY {capabilities}] hostile.test ready\r\n",
        "CAPABILITY": tagged(f"* CAPABILITY {capabilities}\r\n"),
        "NAMESPACE": tagged('* NAMESPACE (("" "/")) NIL NIL\r\n'),
        "LIST": tagged('* LIST (\\HasNoChildren) "/" INBOX\r\n* LIST (\\HasNoChildren) "/" Other\r\n'),
        "SELECT": select(), "EXAMINE": select(),
        "FETCH": tagged("* 1 FETCH (UID 1 FLAGS ())\r\n"),
        "UID SEARCH": tagged('* ESEARCH (TAG "{tag}") UID ALL 1\r\n'),
        "UID FETCH": tagged(f"* 1 FETCH (UID 1 FLAGS () BODY[] {{{len(BODY)}}}\r\n{BODY})\r\n"),
    }
    script.update({k.replace("_", " "): v for k, v in answers.items()})
    return script


def pop3(**answers):
    """The plain session of one message with these answers in place ("_n" names a command with an argument)."""
    return {k.replace("_", " "): v for k, v in answers.items()}


def capa(line):
    return f"+OK\r\nUSER\r\nUIDL\r\nTOP\r\n{line}\r\n.\r\n"


EXISTS = select(exists="{n}")
ESEARCH = tagged('* ESEARCH (TAG "{tag}") UID ALL 1:{n}\r\n')
STRUCTURE = ('("text" "plain" NIL NIL NIL "7bit" 5 1)("application" "octet-stream" ("name" "a.bin") NIL NIL '
             '"base64" {n} NIL ("attachment" ("filename" "a.bin")) NIL) "mixed"')
IN = "c.select_folder('INBOX'); "
FLAGGED = "e.clients.imap.ImapMessageFlags.flagged"
PAGE = "e.clients.PageInfo(10), e.clients.imap.PageSettings()"
SORTED = "c.sort_message_threads(e.clients.imap.SortConditions())"
ESORT = CAPABILITIES + " ESORT"

CLAIMS = [  # protocol, what the server claims, its answers ("{n}" standing for the claim), the call that reads it
    ("pop3", "STAT count, a listing", pop3(STAT="+OK {n} 50\r\n"), "c.list_messages()"),
    ("pop3", "STAT count, all deleted", pop3(STAT="+OK {n} 50\r\n"), "c.delete_messages(); c.undelete_messages()"),
    ("pop3", "STAT size", pop3(STAT="+OK 1 {n}\r\n"), "c.get_message_count()"),
    ("pop3", "LIST size", pop3(LIST="+OK\r\n1 {n}\r\n.\r\n"), "c.get_mailbox_size()"),
    ("pop3", "LIST number", pop3(LIST="+OK\r\n{n} 50\r\n.\r\n"), "c.get_mailbox_size()"),
    ("pop3", "LIST size of one message", pop3(LIST_n="+OK 1 {n}\r\n"), "c.list_messages()"),
    ("pop3", "LIST number of one message", pop3(LIST_n="+OK {n} 50\r\n"), "c.get_message_size(1)"),
    ("pop3", "UIDL number", pop3(UIDL="+OK\r\n{n} u1\r\n.\r\n"), "c.fetch_message('u1')"),
    ("pop3", "RETR octets", pop3(RETR_n="+OK {n} octets\r\n" + BODY + ".\r\n"), "c.fetch_message(1)"),
    ("pop3", "CAPA EXPIRE", pop3(CAPA=capa("EXPIRE {n}")), "c.get_message_count()"),
    ("pop3", "CAPA LOGIN-DELAY", pop3(CAPA=capa("LOGIN-DELAY {n}")), "c.get_message_count()"),
    ("imap", "EXISTS, a listing", imap(SELECT=EXISTS), "c.list_messages()"),
    ("imap", "EXISTS, a page", imap(SELECT=EXISTS), "c.list_messages_by_page(10, e.clients.imap.PageSettings())"),
    ("imap", "EXISTS, a message by number", imap(SELECT=EXISTS), "c.fetch_message(1)"),
    ("imap", "EXISTS, a range of numbers", imap(SELECT=EXISTS), f"c.add_message_flags(1, 2147483647, {FLAGGED})"),
    ("imap", "EXISTS, threads", imap(SELECT=EXISTS), "c.get_message_threads(e.clients.imap.ThreadSearchConditions())"),
    ("imap", "EXISTS after a NOOP", imap(NOOP=tagged("* {n} EXISTS\r\n")), IN + "c.list_messages()"),
    ("imap", "EXPUNGE", imap(NOOP=tagged("* {n} EXPUNGE\r\n")), IN + "c.list_messages()"),
    ("imap", "RECENT", imap(SELECT=select(recent="{n}")), IN + "c.current_folder.recent_message_count"),
    ("imap", "UIDVALIDITY", imap(SELECT=select(validity="{n}")), IN + "c.list_messages()"),
    ("imap", "UIDNEXT", imap(SELECT=select(uidnext="{n}")), IN + "c.current_folder.uid_next"),
    ("imap", "UNSEEN", imap(SELECT=select(more="* OK [UNSEEN {n}] ok\r\n")), IN + "c.current_folder.new_message_count"),
    ("imap", "HIGHESTMODSEQ", imap(SELECT=select(more="* OK [HIGHESTMODSEQ {n}] ok\r\n")),
     IN + "c.current_folder.highest_mod_sequence"),
    ("imap", "STATUS counts",
     imap(STATUS=tagged("* STATUS INBOX (MESSAGES {n} RECENT {n} UIDNEXT {n} UIDVALIDITY {n} UNSEEN {n})\r\n")),
     "c.get_folder_info('INBOX')"),
    ("imap", "FETCH sequence number", imap(UID_FETCH=tagged("* {n} FETCH (UID 1 FLAGS ())\r\n")), "c.list_messages()"),
    ("imap", "FETCH UID", imap(UID_FETCH=tagged("* 1 FETCH (UID {n} FLAGS ())\r\n")), "c.list_messages()"),
    ("imap", "FETCH RFC822.SIZE", imap(UID_FETCH=tagged("* 1 FETCH (UID 1 FLAGS () RFC822.SIZE {n})\r\n")),
     "c.list_messages()"),
    ("imap", "FETCH MODSEQ", imap(UID_FETCH=tagged("* 1 FETCH (UID 1 FLAGS () MODSEQ ({n}))\r\n")), "c.list_messages()"),
    ("imap", "BODYSTRUCTURE octets", imap(UID_FETCH=tagged(f"* 1 FETCH (UID 1 BODYSTRUCTURE ({STRUCTURE}))\r\n")),
     "c.list_attachments(1)"),
    ("imap", "BODYSTRUCTURE lines",
     imap(UID_FETCH=tagged('* 1 FETCH (UID 1 BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 5 {n}))\r\n')),
     "c.list_attachments(1)"),
    ("imap", "a literal in FETCH", imap(UID_FETCH="* 1 FETCH (UID 1 BODY[] {{n}}\r\n"), "c.fetch_message(1)"),
    ("imap", "a literal in LIST", imap(LIST='* LIST () "/" {{n}}\r\n'), "c.list_folders()"),
    ("imap", "SEARCH", imap(capabilities="IMAP4rev1", UID_SEARCH=tagged("* SEARCH 1 {n}\r\n")),
     "c.list_messages(query())"),
    ("imap", "ESEARCH ALL, a listing", imap(UID_SEARCH=ESEARCH), "c.list_messages(query())"),
    ("imap", "ESEARCH ALL, the first ten", imap(UID_SEARCH=ESEARCH), "c.list_messages(query(), 10)"),
    ("imap", "ESEARCH ALL, a page", imap(UID_SEARCH=ESEARCH), f"c.list_messages_by_page(query(), {PAGE})"),
    ("imap", "ESEARCH ALL, the largest", imap(UID_SEARCH=ESEARCH), "c.list_messages(query(largest=True))"),
    ("imap", "ESEARCH ALL, a range of unique ids", imap(UID_SEARCH=ESEARCH),
     f"c.add_message_flags('1', '*', {FLAGGED})"),
    # The same within a folder that claims as many messages, so that the claim passes the folder's count.
    ("imap", "ESEARCH ALL in as many, a listing", imap(SELECT=EXISTS, UID_SEARCH=ESEARCH), "c.list_messages(query())"),
    ("imap", "ESEARCH ALL in as many, a page", imap(SELECT=EXISTS, UID_SEARCH=ESEARCH),
     f"c.list_messages_by_page(query(), {PAGE})"),
    ("imap", "ESEARCH ALL in as many, the largest", imap(SELECT=EXISTS, UID_SEARCH=ESEARCH),
     "c.list_messages(query(largest=True))"),
    ("imap", "ESEARCH ALL in as many, a range of unique ids", imap(SELECT=EXISTS, UID_SEARCH=ESEARCH),
     f"c.add_message_flags('1', '*', {FLAGGED})"),
    ("imap", "ESEARCH COUNT MIN MAX",
     imap(UID_SEARCH=tagged('* ESEARCH (TAG "{tag}") UID COUNT {n} MIN {n} MAX {n}\r\n')),
     "c.list_messages(query(largest=True))"),
    ("imap", "SORT", imap(UID_SORT=tagged("* SORT 1 {n}\r\n")), SORTED),
    ("imap", "ESORT", imap(capabilities=ESORT, UID_SORT=ESEARCH), SORTED),
    ("imap", "ESORT in as many", imap(capabilities=ESORT, SELECT=EXISTS, UID_SORT=ESEARCH), SORTED),
    ("imap", "THREAD", imap(UID_THREAD=tagged("* THREAD (1 {n})\r\n")),
     "c.get_message_threads(e.clients.imap.ThreadSearchConditions())"),
    ("imap", "COPYUID", imap(UID_COPY=tagged("", "COPYUID 7 1 {n}")), "c.copy_message('1', 'Other')"),
    ("imap", "COPYUID ranges", imap(UID_COPY=tagged("", "COPYUID 7 1:{n} 1:{n}")),
     "c.copy_messages(uid_set=['1'], folder_name='Other')"),
    ("imap", "APPENDUID", imap(APPEND=tagged("", "APPENDUID 7 {n}")), "c.append_message(message())"),
    ("imap", "APPENDLIMIT", imap(capabilities=CAPABILITIES + " APPENDLIMIT={n}"), "c.append_message(message())"),
    ("imap", "MODIFIED",
     imap(SELECT=select(more="* OK [HIGHESTMODSEQ 9] ok\r\n"), UID_STORE=tagged("", "MODIFIED 1:{n}")),
     f"c.add_message_flags('1', {FLAGGED}, 5)"),
    ("imap", "VANISHED", imap(NOOP=tagged("* VANISHED 1:{n}\r\n")), IN + "c.list_messages()"),
    ("imap", "QUOTA", imap(GETQUOTAROOT=tagged('* QUOTAROOT INBOX ""\r\n* QUOTA "" (STORAGE {n} {n})\r\n')),
     "c.get_quota('INBOX')"),
    ("smtp", "SIZE", {"EHLO": "250-hostile.test\r\n250 SIZE {n}\r\n"}, "c.send(message())"),
]

ROWS = [(protocol, claim, n, {k: v.replace("{n}", str(n)) for k, v in script.items()}, call)
        for protocol, claim, script, call in CLAIMS for n in VALUES]

# What the clients make of a number at the edges: the largest lawful one read as sent (a unique id or
# UIDVALIDITY of 32 bits unsigned, a modification sequence of 63), one past what the model keeps refused
# by name, never read as another number (the wire library reads a quota figure past 32 bits by its low
# bits, a modification sequence past 64 as 0).
U32, I63 = 2**32 - 1, 2**63 - 1
MODSEQ = select(more="* OK [HIGHESTMODSEQ 9] ok\r\n")


class Refused(str):
    """The words of a refusal, in place of the value a call gets."""


MODSEQ_PAST = "the server sent the modification sequence {}, past the largest there is (9,223,372,036,854,775,807)"
QUOTA_PAST = "the server sent the STORAGE quota figure {}, more than the client holds (2,147,483,647)"
SUMMARY = "* 1 FETCH (UID 1 FLAGS () {})\r\n"


def quota(n):
    return imap(GETQUOTAROOT=tagged(f'* QUOTAROOT INBOX ""\r\n* QUOTA "" (STORAGE {n} {n} MESSAGE 1 2)\r\n'))


EDGES = [  # protocol, the number, the answers, the call (which sets got), what it gives: the value got, or the refusal
    ("imap", f"UIDVALIDITY {U32}", imap(SELECT=select(validity=U32)), IN + "got = c.current_folder.validity_id", U32),
    ("imap", f"UIDNEXT {U32}", imap(SELECT=select(uidnext=U32)), IN + "got = c.current_folder.uid_next", U32),
    ("imap", f"EXISTS {2**31 - 1}", imap(SELECT=select(exists=2**31 - 1)), IN + "got = c.current_folder.total_message_count",
     2**31 - 1),
    ("imap", f"STATUS {U32}", imap(STATUS=tagged(f"* STATUS INBOX (MESSAGES 1 UIDNEXT {U32} UIDVALIDITY {U32})\r\n")),
     "i = c.get_folder_info('INBOX'); got = [i.uid_next, i.validity_id]", [U32, U32]),
    ("imap", f"a FETCH UID {U32}", imap(UID_FETCH=tagged(SUMMARY.format("").replace("UID 1", f"UID {U32}"))),
     "got = [m.unique_id for m in c.list_messages()]", [str(U32)]),
    ("imap", f"RFC822.SIZE {U32}", imap(UID_FETCH=tagged(SUMMARY.format(f"RFC822.SIZE {U32}"))),
     "got = [m.size for m in c.list_messages()]", [U32]),
    ("imap", f"an ESEARCH UID {U32}", imap(UID_SEARCH=tagged(f'* ESEARCH (TAG "{{tag}}") UID ALL {U32}\r\n'),
                                           UID_FETCH=tagged(SUMMARY.format("").replace("UID 1", f"UID {U32}"))),
     "got = [m.unique_id for m in c.list_messages(query())]", [str(U32)]),
    ("imap", f"COPYUID {U32}", imap(UID_COPY=tagged("", f"COPYUID 7 1 {U32}")), "got = c.copy_message('1', 'Other')",
     str(U32)),
    ("imap", f"APPENDUID {U32}", imap(APPEND=tagged("", f"APPENDUID {U32} {U32}")), "got = c.append_message(message())",
     str(U32)),
    ("imap", f"HIGHESTMODSEQ {I63}", imap(SELECT=select(more=f"* OK [HIGHESTMODSEQ {I63}] ok\r\n")),
     IN + "got = c.current_folder.highest_mod_sequence", I63),
    ("imap", f"a FETCH MODSEQ {I63}", imap(SELECT=MODSEQ, UID_FETCH=tagged(SUMMARY.format(f"MODSEQ ({I63})"))),
     "got = [m.modification_sequence for m in c.list_messages()]", [I63]),
    ("imap", f"QUOTA {2**31 - 1}", quota(2**31 - 1), "got = [(q.used, q.limit) for q in c.get_quota('INBOX')]",
     [(2**31 - 1, 2**31 - 1), (1, 2)]),
    ("imap", f"HIGHESTMODSEQ {2**63}", imap(SELECT=select(more=f"* OK [HIGHESTMODSEQ {2**63}] ok\r\n")),
     IN + "got = c.current_folder.highest_mod_sequence", Refused(MODSEQ_PAST.format("9,223,372,036,854,775,808"))),
    ("imap", f"a FETCH MODSEQ {2**64}", imap(SELECT=MODSEQ, UID_FETCH=tagged(SUMMARY.format(f"MODSEQ ({2**64})"))),
     "got = c.list_messages()", Refused(MODSEQ_PAST.format("18,446,744,073,709,551,616"))),
    ("imap", f"STATUS HIGHESTMODSEQ {2**64 + 5}",
     imap(STATUS=tagged(f"* STATUS INBOX (MESSAGES 1 HIGHESTMODSEQ {2**64 + 5})\r\n")), "got = c.get_folder_info('INBOX')",
     Refused(MODSEQ_PAST.format("18,446,744,073,709,551,621"))),
    ("imap", f"QUOTA {2**31}", quota(2**31), "got = c.get_quota('INBOX')", Refused(QUOTA_PAST.format("2,147,483,648"))),
    ("imap", f"QUOTA {2**32}", quota(2**32), "got = c.get_quota('INBOX')", Refused(QUOTA_PAST.format("4,294,967,296"))),
    ("imap", f"QUOTA {I63}", quota(I63), "got = c.get_quota('INBOX')", Refused(QUOTA_PAST.format("9,223,372,036,854,775,807"))),
    ("imap", "a QUOTA of a root given as a literal", imap(GETQUOTAROOT=tagged(
        f'* QUOTAROOT INBOX ""\r\n* QUOTA {{0}}\r\n (STORAGE {2**32} {2**32})\r\n')),
     "got = c.get_quota('INBOX')", Refused(QUOTA_PAST.format("4,294,967,296"))),
]


# A count or a message's number that is no number of RFC 3501's (a sign before it, a letter in it; a message's
# number of 0) is refused naming it, in every response that starts with one, never read as an empty folder.
def no_number(word, figure):
    if word in ("EXISTS", "RECENT"):
        return imap(SELECT=select(**{word.lower(): figure})), IN + "got = c.current_folder.total_message_count"
    line = f"* {figure} {word}{' (UID 1 FLAGS ())' if word == 'FETCH' else ''}\r\n"
    return imap(NOOP=tagged(line)), IN + "got = c.list_messages().length"


EDGES += [("imap", f"{word} {figure}", *no_number(word, figure),
           Refused(f"the server sent '{figure}' ({word}) as a count of messages or a message's number, which is no number"))
          for word in ("EXISTS", "RECENT", "EXPUNGE", "FETCH") for figure in ("-1", "+1", "-2147483649", "1a")]
EDGES += [("imap", f"{word} 0", *no_number(word, "0"), Refused(f"the server sent 0 ({word}) as a message's number, which starts at 1"))
          for word in ("EXPUNGE", "FETCH")]
# A literal announced past what 64 bits hold is named as the server sent it.
EDGES += [("imap", f"a literal of {figure} bytes in {where}", imap(**{where: answer.format("{" + figure + "}")}), call,
           Refused(f"the server announced a literal of {int(figure):,} bytes, more than"))
          for figure in (str(2**63), "99999999999999999999")
          for where, answer, call in (("LIST", '* LIST () "/" {}\r\n{{tag}} OK done\r\n', "got = c.list_folders()"),
                                      ("UID_FETCH", "* 1 FETCH (UID 1 BODY[] {}\r\n", "got = c.fetch_message(1)"))]

CLIENT = textwrap.dedent('''
    import json, re, sys, time, orvane.email as e
    SO = e.clients.SecurityOptions
    MAKE = {
        "smtp": lambda port: e.clients.smtp.SmtpClient("127.0.0.1", port, SO.NONE),
        "pop3": lambda port: e.clients.pop3.Pop3Client("127.0.0.1", port, "user", "secret", SO.NONE),
        "imap": lambda port: e.clients.imap.ImapClient("127.0.0.1", port, "user", "secret", SO.NONE),
    }

    def message():
        return e.MailMessage("a@example.test", "b@example.test", "s", "x")

    def query(largest=False):
        b = e.clients.imap.ImapQueryBuilder()
        b.subject.contains("x")
        if largest:
            b.e_search_parameters = e.clients.imap.ESearchOptions.max
        return b.get_query()

    def kib(field):
        with open("/proc/self/status") as f:
            return int(re.search(field + r":\\s+(\\d+)", f.read()).group(1)) * 1024

    for i, protocol, port, call in json.loads(sys.stdin.read()):
        print("BEGIN", i, flush=True)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")        # the peak starts again from here
        before, start = kib("VmRSS"), time.monotonic()
        try:
            with MAKE[protocol](port) as c:
                c.timeout = {timeout}
                scope = dict(globals(), c=c)
                exec(call, scope)
            said = "ok" if "got" not in scope else "got " + repr(scope["got"])
        except Exception as x:
            said = type(x).__name__ + ": " + str(x)
        print("END", json.dumps([i, time.monotonic() - start, before, kib("VmHWM"), said]), flush=True)
''').replace("{timeout}", str(TIMEOUT))


def run_calls(calls):
    """Makes the calls (index, protocol, port, code) in turn in a client process; gives each call's seconds,
    resident size before it and peak during it, and what it said, or why the process ended during it."""
    done, todo = {}, list(calls)
    while todo:
        # The runtime's heap is held to the cap too: the wire library's room made for a claim is seldom touched,
        # so it would not show as resident memory.
        p = subprocess.Popen([sys.executable, "-c", CLIENT], env=child_env({"DOTNET_GCHeapHardLimit": f"{CAP:x}"}),
                             stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True, text=True)
        lines, err = queue.Queue(), []
        threading.Thread(target=lambda: [lines.put(x) for x in p.stdout] + [lines.put(None)], daemon=True).start()
        threading.Thread(target=lambda: err.extend(p.stderr), daemon=True).start()
        with p.stdin as stdin:
            stdin.write(json.dumps(todo))
        current, began, why = None, time.monotonic(), ""
        while True:
            try:
                line = lines.get(timeout=0.02)
            except queue.Empty:
                line = ""
            if line is None:
                break
            if line.startswith("BEGIN"):
                current, began = int(line.split()[1]), time.monotonic()
            elif line.startswith("END"):
                i, seconds, before, peak, said = json.loads(line[4:])
                done[i] = dict(seconds=seconds, before=before, peak=peak, said=said)
                current, began = None, time.monotonic()
            # A call has four times the client's timeout; the process's start, and its end after a call, a minute.
            limit = 4 * TIMEOUT / 1000 if current is not None else 60
            rss = _rss(p.pid)
            why = ("memory" if rss > KILL else "time" if time.monotonic() - began > limit else "")
            if why:
                os.killpg(p.pid, signal.SIGKILL)
                break
        p.wait()
        todo = [c for c in todo if c[0] not in done]
        if not todo:
            break
        # The process ended before its calls: the one under way (else the next) is told why, the others go on.
        first = current if current is not None else todo[0][0]
        done[first] = dict(killed=why or f"exit {p.returncode}", stderr="".join(err)[-2000:])
        todo = [c for c in todo if c[0] not in done]
    return done


# Every call, by its index: the claims, then the edges.
CALLS = [(protocol, script, call) for protocol, _, _, script, call in ROWS] + \
        [(protocol, script, call) for protocol, _, script, call, _ in EDGES]


@pytest.fixture(scope="module")
def outcomes():
    servers, calls = [], []
    try:
        for protocol in ("smtp", "pop3", "imap"):
            rows = [(i, (p, None, None, script, call)) for i, (p, script, call) in enumerate(CALLS) if p == protocol]
            server = mail_servers.HostileServer(protocol, "scripted", [r[3] for _, r in rows])
            servers.append(server)
            calls += [(i, protocol, port, r[4]) for (i, r), port in zip(rows, server.ports)]
        yield run_calls(sorted(calls))
    finally:
        for server in servers:
            server.stop()


OWN = re.compile(r"RuntimeError: Proxy error\(Orvane\.Email\.(Smtp|Pop3|Imap)Exception\): ")


@pytest.mark.parametrize("index", range(len(ROWS)), ids=[f"{r[0]}-{r[1]}-{r[2]}" for r in ROWS])
def test_a_claim_sizes_nothing_and_ends_the_call_in_time(outcomes, index):
    protocol, claim, n, script, call = ROWS[index]
    run = outcomes[index]
    assert "killed" not in run, f"{call}: ended for {run['killed']}\n{run['stderr']}"
    assert run["seconds"] < TIMEOUT / 1000, run
    assert run["peak"] < CAP, f"{call}: peak {run['peak'] / MiB:.0f} MiB ({run['before'] / MiB:.0f} before)"
    assert run["said"] == "ok" or OWN.match(run["said"]), run["said"]


@pytest.mark.parametrize("index", range(len(EDGES)), ids=[f"{r[0]}-{r[1]}" for r in EDGES])
def test_a_number_at_the_edge_is_read_as_sent_or_refused_by_name(outcomes, index):
    protocol, number, script, call, gives = EDGES[index]
    run = outcomes[len(ROWS) + index]
    assert "killed" not in run, f"{call}: ended for {run['killed']}\n{run['stderr']}"
    if isinstance(gives, Refused):
        assert OWN.match(run["said"]) and gives in run["said"], run["said"]
    else:
        assert run["said"] == "got " + repr(gives), run["said"]
