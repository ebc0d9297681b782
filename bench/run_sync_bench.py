#!/usr/bin/python3
"""Sync benchmark: hongyan-sync against mbsync (isync) and offlineimap3, all
in one run on this machine, against one private Dovecot IMAP server.

    /usr/bin/python3 bench/run_sync_bench.py [--sync PATH] [--rounds 3]
        [--count 10000] [--big 3] [--big-mib 10] [--huge-mib 100]
        [--markdown FILE]

1. Starts a private Dovecot IMAP server (its own configuration file,
   base_dir, state and mail folders under a temporary folder removed at the
   end; a passwd-file user; as root, the mail processes run as nobody) on a
   free loopback port without TLS, so that every program logs in with
   LOGIN and reads on the same footing. CONDSTORE and QRESYNC are on, as
   Dovecot has them by default.
2. Fills three folders (INBOX, Lists, Archive) straight into the user's
   Maildir: --count messages in all, sizes drawn from a spread like real
   mail (most of 2 to 20 KiB, one in twenty of 50 to 500 KiB), --big of
   them of --big-mib MiB; and a fourth folder, Huge, with one message of
   --huge-mib MiB, synced only in the peak-memory row.
3. Each program has its own HOME, XDG_* folders, configuration and store,
   and syncs both ways with deletions propagated (mbsync: Create Both,
   Expunge Both, SyncState *; offlineimap: a Maildir and an IMAP
   repository; hongyan-sync: the account file's imap_* keys). After its
   first sync, the files in its store are counted: each must hold every
   message.
4. Times, interleaved (the order rotates every round), --rounds rounds of:
   a first sync into an empty store; a resync with nothing changed (after
   one untimed resync each, so that it is the steady state); and a
   resync after 500 flag changes and 100 new messages made on the server
   (by Python's imaplib) before the round. Wall time is taken around the
   process, peak RSS from /usr/bin/time.
Other load on the machine distorts the figures; the load average is
printed before and after.
"""

import argparse
import imaplib
import os
import random
import shutil
import statistics
import sys
import tempfile

import benchlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOVECOT = benchlib.DOVECOT
MBSYNC = "/usr/bin/mbsync"
OFFLINEIMAP = "/usr/bin/offlineimap"
USER = "bench"
PASSWORD = "bench secret"
FOLDERS = ("INBOX", "Lists", "Archive")


class Dovecot(benchlib.Dovecot):
    """The IMAP server, with the one user USER and INBOX at the root of
    its Maildir."""

    def __init__(self, work):
        super().__init__(work, "imap", (USER,), PASSWORD, auth_mechanisms="plain login",
                         settings="mail_max_userip_connections = 100\n"
                                  "namespace inbox {\n"
                                  "  inbox = yes\n"
                                  "}\n")

    def folder_path(self, folder):
        box = self.mailbox(USER)
        return box if folder == "INBOX" else os.path.join(box, "." + folder)

    def fill(self, folder, messages):
        box = self.folder_path(folder)
        for sub in ("", "new", "cur", "tmp"):
            os.makedirs(os.path.join(box, sub), exist_ok=True)
        for number, data in enumerate(messages, 1):
            name = "1700000000.M%dP1.%s.bench" % (number, folder)
            with open(os.path.join(box, "cur", name + ":2,S" if number % 3 else name + ":2,"),
                      "wb") as out:
                out.write(data)
        self.own_mail()

    def client(self):
        client = imaplib.IMAP4("127.0.0.1", self.port)
        client.login(USER, PASSWORD)
        return client


def message(number, size, rng):
    """A message of about size bytes with LF line ends (as Dovecot keeps
    them): headers, then text lines, some starting with a dot."""
    head = ("From: Sender %d <s%d@example.org>\nTo: reader@example.org\n"
            "Subject: message %d\nMessage-ID: <%d.%d@bench.example>\n"
            "Date: Mon, 1 Dec 2025 10:00:00 +0800\n\n" % (number, number, number, number,
                                                          rng.randrange(1 << 30)))
    words = b"the quick brown fox jumps over the lazy dog . -- 1234567890 "
    line = (words * 2)[:76] + b"\n"
    body = line * max(1, (size - len(head)) // len(line))
    return head.encode() + body


def real_sizes(count, big, big_mib, rng):
    sizes = []
    for _ in range(count):
        sizes.append(rng.randint(50, 500) * 1024 if rng.random() < 0.05
                     else rng.randint(2, 20) * 1024)
    for i in range(min(big, count)):
        sizes[i * (count // max(big, 1))] = big_mib << 20
    return sizes


class Program:
    """One sync program with its private home, configuration and store."""

    def __init__(self, name, work, port):
        self.name = name
        self.home = os.path.join(work, name)
        self.port = port

    def env(self):
        return {"HOME": self.home, "XDG_CONFIG_HOME": self.home + "/.config",
                "XDG_DATA_HOME": self.home + "/.local/share",
                "XDG_CACHE_HOME": self.home + "/.cache",
                "XDG_STATE_HOME": self.home + "/.local/state",
                "HONGYAN_PASSWORD": PASSWORD}

    def reset(self):
        shutil.rmtree(self.home, ignore_errors=True)
        os.makedirs(self.home)
        self.configure()

    def store(self):
        return os.path.join(self.home, "mail")

    def count(self):
        total = 0
        for root, folders, files in os.walk(self.store()):
            if os.path.basename(root) in ("cur", "new"):
                total += len(files)
        return total


class HongyanSync(Program):
    def __init__(self, work, port, binary, folders):
        super().__init__("hongyan-sync", work, port)
        self.binary = binary
        self.folders = folders

    def configure(self):
        with open(os.path.join(self.home, "account.conf"), "w") as f:
            f.write("[account]\nimap_host = 127.0.0.1\nimap_port = %d\nimap_tls = none\n"
                    "imap_user = %s\n" % (self.port, USER))

    def command(self):
        command = [self.binary, "--config", os.path.join(self.home, "account.conf"),
                   "--store", self.store()]
        for folder in self.folders:
            command += ["--folder", folder]
        return command


class Mbsync(Program):
    def __init__(self, work, port, folders):
        super().__init__("mbsync", work, port)
        self.folders = folders

    def configure(self):
        os.makedirs(self.store())
        patterns = " ".join(self.folders)
        with open(os.path.join(self.home, "mbsyncrc"), "w") as f:
            f.write(
                "IMAPAccount bench\nHost 127.0.0.1\nPort %d\nUser %s\nPass \"%s\"\n"
                "SSLType None\nAuthMechs LOGIN\n\n"
                "IMAPStore remote\nAccount bench\n\n"
                "MaildirStore local\nPath %s/\nInbox %s/INBOX\nSubFolders Verbatim\n\n"
                "Channel bench\nFar :remote:\nNear :local:\nPatterns %s\n"
                "Create Both\nExpunge Both\nSyncState *\n"
                % (self.port, USER, PASSWORD, self.store(), self.store(), patterns))

    def command(self):
        return [MBSYNC, "-q", "-c", os.path.join(self.home, "mbsyncrc"), "-a"]


class OfflineImap(Program):
    def __init__(self, work, port, folders):
        super().__init__("offlineimap", work, port)
        self.folders = folders

    def configure(self):
        os.makedirs(self.store())
        with open(os.path.join(self.home, "offlineimaprc"), "w") as f:
            f.write(
                "[general]\naccounts = bench\nmetadata = %s/meta\nui = quiet\n\n"
                "[Account bench]\nlocalrepository = local\nremoterepository = remote\n\n"
                "[Repository local]\ntype = Maildir\nlocalfolders = %s\n\n"
                "[Repository remote]\ntype = IMAP\nremotehost = 127.0.0.1\nremoteport = %d\n"
                "remoteuser = %s\nremotepass = %s\nssl = no\nstarttls = no\n"
                "folderfilter = lambda name: name in %r\n"
                % (self.home, self.store(), self.port, USER, PASSWORD, list(self.folders)))

    def command(self):
        return [OFFLINEIMAP, "-c", os.path.join(self.home, "offlineimaprc"), "-u", "quiet"]


def run(program):
    result = benchlib.timed(program.command(), program.env())
    if not result["ok"]:
        sys.exit("%s failed (%d): %s" % (program.name, result["returncode"], result["error"]))
    return result


def change_server(dovecot, rng, round_number, flags=500, new=100):
    """flags flag changes and new messages in INBOX, by another client."""
    client = dovecot.client()
    client.select("INBOX")
    uids = client.uid("SEARCH", None, "ALL")[1][0].split()
    for uid in rng.sample(uids, min(flags, len(uids))):
        flag = rng.choice(["\\Flagged", "\\Answered", "\\Seen"])
        client.uid("STORE", uid, "+FLAGS" if rng.random() < 0.5 else "-FLAGS", "(%s)" % flag)
    for i in range(new):
        client.append("INBOX", None, None,
                      message(1000000 * (round_number + 1) + i, rng.randint(2, 20) * 1024, rng))
    client.logout()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sync", default=os.path.join(REPO, "build/tools/hongyan-sync"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--big", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=10)
    parser.add_argument("--huge-mib", type=int, default=100)
    parser.add_argument("--markdown")
    args = parser.parse_args()
    for path in (args.sync, DOVECOT, MBSYNC, OFFLINEIMAP):
        if not os.access(path, os.X_OK):
            sys.exit("missing: " + path)
    rng = random.Random(26)
    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="sync-bench-")
    dovecot = Dovecot(work)
    try:
        sizes = real_sizes(args.count, args.big, args.big_mib, rng)
        total_bytes = 0
        for index, folder in enumerate(FOLDERS):
            part = sizes[index::len(FOLDERS)]
            messages = [message(index * 1000000 + n, size, rng) for n, size in enumerate(part)]
            total_bytes += sum(len(m) for m in messages)
            dovecot.fill(folder, messages)
        dovecot.fill("Huge", [message(9000000, args.huge_mib << 20, rng)])
        benchlib.log("%d messages, %.1f MiB in %s; Huge: %d MiB"
                     % (args.count, total_bytes / (1 << 20), ", ".join(FOLDERS), args.huge_mib))
        programs = [HongyanSync(work, dovecot.port, args.sync, FOLDERS),
                    Mbsync(work, dovecot.port, FOLDERS),
                    OfflineImap(work, dovecot.port, FOLDERS)]
        # Dovecot indexes the folders on their first SELECT: once, untimed.
        warm = dovecot.client()
        for folder in FOLDERS + ("Huge",):
            warm.select(folder, readonly=True)
            warm.uid("FETCH", "1:*", "(FLAGS)")
        warm.logout()

        results = {(p.name, kind): [] for p in programs
                   for kind in ("first", "nothing", "changed")}
        for round_number in range(args.rounds):
            order = benchlib.rotated(programs, round_number)
            for program in order:
                program.reset()
                results[(program.name, "first")].append(run(program))
                expected = args.count + 100 * round_number
                if program.count() != expected:
                    sys.exit("%s stored %d messages, not %d"
                             % (program.name, program.count(), expected))
            # One resync each, untimed, settles what a first sync leaves
            # to the next (mbsync's state, hongyan-sync's folder times):
            # the timed one is the steady state of a sync run from cron.
            for program in order:
                run(program)
            for program in order:
                results[(program.name, "nothing")].append(run(program))
            change_server(dovecot, rng, round_number)
            for program in order:
                results[(program.name, "changed")].append(run(program))
            benchlib.log("round %d done" % (round_number + 1))

        # Peak memory with one message of --huge-mib MiB.
        huge = {}
        for program in programs:
            program.folders = ("Huge",)
            program.reset()
            huge[program.name] = run(program)
        load_after = os.getloadavg()
    finally:
        dovecot.stop()
        shutil.rmtree(work, ignore_errors=True)

    kinds = {"first": "first sync", "nothing": "resync, nothing changed",
             "changed": "resync, 500 flags + 100 new"}
    rows = []
    for kind, title in kinds.items():
        walls = {p.name: statistics.median(r["wall"] for r in results[(p.name, kind)])
                 for p in programs}
        for program in programs:
            runs = results[(program.name, kind)]
            wall = walls[program.name]
            rows.append([title, program.name, "%.3f" % wall,
                         "%.3f" % min(r["wall"] for r in runs),
                         "%.1f" % max(r["rss_mib"] for r in runs),
                         "%.2f" % (wall / walls["mbsync"]),
                         "%.2f" % (wall / walls["offlineimap"])])
    for program in programs:
        rows.append(["1 × %d MiB" % args.huge_mib, program.name,
                     "%.3f" % huge[program.name]["wall"], "",
                     "%.1f" % huge[program.name]["rss_mib"], "", ""])
    lines = benchlib.table(["Run", "Program", "Median wall (s)", "Best (s)", "Peak RSS (MiB)",
                            "× mbsync", "× offlineimap"],
                           ["l", "l", "r", "r", "r", "r", "r"], rows)
    lines.append("")
    lines.append("%d messages (%.1f MiB) in %d folders; load average (1, 5, 15 min): before "
                 "%.2f %.2f %.2f, after %.2f %.2f %.2f; %d rounds."
                 % ((args.count, total_bytes / (1 << 20), len(FOLDERS)) + load_before
                    + load_after + (args.rounds,)))
    benchlib.publish("\n".join(lines), args.markdown, leading_newline=True)


if __name__ == "__main__":
    main()
