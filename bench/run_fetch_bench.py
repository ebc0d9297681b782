#!/usr/bin/python3
"""Fetch benchmark: hongyan-fetch against fetchmail, Python's poplib and a
`cat` of Dovecot's own Maildir, all in one run on this machine.

    /usr/bin/python3 bench/run_fetch_bench.py [--fetcher PATH] [--deliver PATH]
        [--rounds 3] [--count 1000] [--size-kib 50] [--big-mib 100] [--markdown FILE]

1. Starts a private Dovecot POP3 server (its own configuration file,
   base_dir, state and mail folders under a temporary folder removed at the
   end; a passwd-file user with a plain-text password; as root, the mail
   processes run as nobody) on a free loopback port, without TLS, so that
   every fetcher logs in and reads on the same footing (`--tls none`).
2. Fills two mailboxes straight into their Maildirs: --count messages of
   --size-kib KiB each, and one message of --big-mib MiB. The messages hold
   lines that begin with a dot or with "From ", a bare CR, 8-bit bytes and
   trailing blanks.
3. Runs each fetcher once per mailbox and checks that the files it saved
   are the messages of the Maildir byte for byte (Dovecot stores LF line
   ends and sends CR LF; a fetcher turns them back into LF). fetchmail
   drops every CR on the way to its MDA, a bare one too: its files are
   compared with the messages without their CR bytes.
4. Times, interleaved (the order rotates every round), --rounds rounds:
   `hongyan-fetch --tls none --keep`; fetchmail (--keep --all, its MDA
   hongyan_maildir_deliver: one process per message that writes into tmp/,
   fsyncs and renames into new/); a poplib script that
   RETRs each message and saves it the same way; and a shell loop that
   `cat`s each file of Dovecot's Maildir into a folder. Every fetcher
   starts from an empty Maildir and no record of earlier runs, and the
   server keeps its messages. Wall time is taken around the process, peak
   RSS from /usr/bin/time (for fetchmail, the largest of it and its MDAs).
Other load on the machine distorts the figures; the load average is
printed before and after.
"""

import argparse
import base64
import hashlib
import os
import random
import shlex
import shutil
import statistics
import sys
import tempfile

import benchlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOVECOT = benchlib.DOVECOT
FETCHMAIL = "/usr/bin/fetchmail"
PASSWORD = "bench secret"

POPLIB_FETCHER = r'''
import os
import poplib
import sys
host, port, user, password, maildir = sys.argv[1:6]
for folder in ("tmp", "new", "cur"):
    os.makedirs(os.path.join(maildir, folder), exist_ok=True)
client = poplib.POP3(host, int(port))
client._max_line = 1 << 30
client.user(user)
client.pass_(password)
count, _ = client.stat()
for number in range(1, count + 1):
    _, lines, _ = client.retr(number)
    name = "%d.P%dQ%d.poplib" % (int(__import__("time").time()), os.getpid(), number)
    temporary = os.path.join(maildir, "tmp", name)
    with open(temporary, "wb") as out:
        out.write(b"\n".join(lines) + b"\n")
        out.flush()
        os.fsync(out.fileno())
    os.rename(temporary, os.path.join(maildir, "new", name))
folder = os.open(os.path.join(maildir, "new"), os.O_RDONLY)
os.fsync(folder)
os.close(folder)
client.quit()
'''


CAT_COPY = r'''
for f in "$1"/new/* "$1"/cur/*; do
  [ -f "$f" ] && cat "$f" > "$2/new/${f##*/}"
done
'''


class Dovecot(benchlib.Dovecot):
    """The POP3 server, with the users "many" and "big"."""

    def __init__(self, work):
        super().__init__(work, "pop3", ("many", "big"), PASSWORD)

    def fill(self, user, messages):
        box = self.mailbox(user)
        for folder in ("", "new", "cur", "tmp"):
            os.makedirs(os.path.join(box, folder), exist_ok=True)
        for number, write in enumerate(messages, 1):
            name = "1700000000.M%dP1.bench" % number
            temporary = os.path.join(box, "tmp", name)
            with open(temporary, "wb") as out:
                write(out)
            os.rename(temporary, os.path.join(box, "new", name))
        self.own_mail()


def message_writer(number, size):
    """A writer of one message of about size bytes, LF line ends, with the
    lines a fetcher must keep as they are."""
    def write(out):
        head = (
            "From: Bench Sender <sender@example.com>\n"
            "To: bench@example.com\n"
            "Subject: Fetch benchmark %d\n"
            "Date: Tue, 15 Dec 2026 09:05:03 +0800\n"
            "Message-ID: <fetch-bench-%d@example.com>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=ISO-8859-1\n"
            "Content-Transfer-Encoding: 8bit\n\n" % (number, number)).encode("ascii")
        head += (b".A line that begins with a dot.\n"
                 b"From here on, a line that begins with From.\n"
                 b"A bare CR\rinside, caf\xe9 in Latin-1, trailing blanks   \n"
                 b"..\n.\n")
        out.write(head)
        remaining = size - len(head)
        rng = random.Random(number)
        block = base64.encodebytes(rng.randbytes(57 * 16384))  # 76-character lines
        while remaining > 0:
            piece = block[:remaining] if remaining < len(block) else block
            out.write(piece)
            remaining -= len(piece)
        out.write(b"\n.\nThe end.\n")
    return write


def digests(maildir, drop_cr=False):
    """The sha256 of every message in maildir's new/ and cur/, sorted;
    with drop_cr, of the message without its CR bytes."""
    result = []
    for folder in ("new", "cur"):
        path = os.path.join(maildir, folder)
        for name in os.listdir(path) if os.path.isdir(path) else []:
            digest = hashlib.sha256()
            with open(os.path.join(path, name), "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block.replace(b"\r", b"") if drop_cr else block)
            result.append(digest.hexdigest())
    return sorted(result)


def run(command, env=None):
    """Wall seconds and peak RSS (KiB) of command (for a command that starts
    others, the largest of it and the ones it waited for)."""
    return benchlib.timed_or_exit(command, env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fetcher", default=os.path.join(REPO, "build/tools/hongyan-fetch"))
    # fetchmail hands each message to it on standard input.
    parser.add_argument("--deliver",
                        default=os.path.join(REPO, "build/bench/hongyan_maildir_deliver"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--size-kib", type=int, default=50)
    parser.add_argument("--big-mib", type=int, default=100)
    parser.add_argument("--markdown")
    args = parser.parse_args()
    for program in (args.fetcher, args.deliver, DOVECOT, FETCHMAIL):
        if not os.access(program, os.X_OK):
            sys.exit("%s is missing (fetchmail: apt-get install fetchmail; the others: "
                     "cmake --build build)" % program)
    load_before = os.getloadavg()
    print("load average before:", load_before)
    work = tempfile.mkdtemp(prefix="hongyan-fetch-bench-")
    dovecot = None
    rows = []
    try:
        dovecot = Dovecot(work)
        mailboxes = [
            ("many", "%d × %d KiB" % (args.count, args.size_kib),
             [message_writer(n, args.size_kib * 1024) for n in range(1, args.count + 1)]),
            ("big", "1 × %d MiB" % args.big_mib,
             [message_writer(0, args.big_mib * 1024 * 1024)]),
        ]
        for user, _, messages in mailboxes:
            dovecot.fill(user, messages)
        out = os.path.join(work, "out")
        password_env = {"HONGYAN_PASSWORD": PASSWORD}

        def fresh(name):
            folder = os.path.join(out, name)
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            return folder

        def hongyan(user):
            folder = fresh("hongyan")
            return run([args.fetcher, "--host", "127.0.0.1", "--port", str(dovecot.port),
                        "--user", user, "--tls", "none", "--auth", "user", "--keep",
                        "--maildir", folder], password_env), folder

        def fetchmail(user):
            folder = fresh("fetchmail")
            for sub in ("tmp", "new", "cur"):
                os.makedirs(os.path.join(folder, sub))
            home = os.path.join(work, "fetchmail-home")
            shutil.rmtree(home, ignore_errors=True)
            os.makedirs(home, mode=0o700)
            rc = os.path.join(home, "fetchmailrc")
            with open(os.open(rc, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write('poll 127.0.0.1 port %d proto pop3 user "%s" password "%s" '
                        'sslproto "" no sslcertck\n' % (dovecot.port, user, PASSWORD))
            return run([FETCHMAIL, "--fetchmailrc", rc, "--idfile",
                        os.path.join(home, "fetchids"), "--pidfile",
                        os.path.join(home, "pid"), "--keep", "--all", "--invisible",
                        "--norewrite", "--silent", "--nosyslog",
                        # fetchmail starts its MDA with /bin/sh -c, which
                        # would fork once more without the exec.
                        "--mda", "exec %s %s" % (shlex.quote(args.deliver),
                                                 shlex.quote(folder))],
                       {"HOME": home, "FETCHMAILHOME": home}), folder

        def poplib(user):
            folder = fresh("poplib")
            return run(["/usr/bin/python3", "-c", POPLIB_FETCHER, "127.0.0.1",
                        str(dovecot.port), user, PASSWORD, folder]), folder

        def cat(user):
            folder = fresh("cat")
            os.makedirs(os.path.join(folder, "new"))
            return run(["/bin/sh", "-c", CAT_COPY, "cat-copy", dovecot.mailbox(user),
                        folder]), folder

        fetchers = {"hongyan-fetch": hongyan, "fetchmail": fetchmail,
                    "Python poplib": poplib, "cat of the Maildir": cat}
        for user, label, _ in mailboxes:
            expected = digests(dovecot.mailbox(user))
            # fetchmail drops every CR on the way to an MDA, a bare one too.
            without_cr = digests(dovecot.mailbox(user), drop_cr=True)
            # Check once (this also lets Dovecot build its index).
            for name, fetch in fetchers.items():
                _, folder = fetch(user)
                if digests(folder) != (without_cr if name == "fetchmail" else expected):
                    sys.exit("%s did not save the %s mailbox byte for byte" % (name, label))
            times, rss = benchlib.interleaved_rounds(
                {name: lambda fetch=fetch: fetch(user)[0] for name, fetch in fetchers.items()},
                args.rounds)
            medians = {name: statistics.median(times[name]) for name in fetchers}
            fastest_peer = min(medians["fetchmail"], medians["Python poplib"])
            for name in fetchers:
                rows.append((label, name, medians[name], min(times[name]), rss[name] / 1024,
                             medians[name] / fastest_peer,
                             medians[name] / medians["cat of the Maildir"]))
    finally:
        if dovecot is not None:
            dovecot.stop()
        shutil.rmtree(work)
    load_after = os.getloadavg()
    print("load average after:", load_after)
    lines = benchlib.table(
        ["Mailbox", "Fetcher", "Median wall (s)", "Best (s)", "Peak RSS (MiB)",
         "× fastest peer", "× cat"], "llrrrrr",
        [[label, name, "%.3f" % median, "%.3f" % best, "%.1f" % rss_mib, "%.2f" % peer,
          "%.2f" % cat_ratio]
         for label, name, median, best, rss_mib, peer, cat_ratio in rows])
    lines.append("")
    lines.append("Load average (1, 5, 15 min): before %.2f %.2f %.2f, after %.2f %.2f %.2f; "
                 "%d rounds." % (*load_before, *load_after, args.rounds))
    benchlib.publish("\n".join(lines), args.markdown)


if __name__ == "__main__":
    main()
