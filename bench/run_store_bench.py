#!/usr/bin/python3
"""Store benchmark: hongyan-index and hongyan-search against notmuch and mu,
interleaved in one run on this machine.

    /usr/bin/python3 bench/run_store_bench.py [--bin build/tools]
        [--messages 100000] [--rounds 3] [--query-runs 40]
        [--growth 0] [--markdown FILE]

1. Writes, in a temporary folder (removed at the end), a store of
   --messages messages shaped like real mail: a median of about 8 KB, one in
   twenty with an attachment of up to 2 MB (Base64), 40 % Chinese (Big5,
   GBK or UTF-8; quoted-printable, Base64 or 8-bit), the rest English,
   threads of replies (In-Reply-To, References, reply prefixes), dates over
   2026, in eight folders. Marked terms go into known messages, so the true
   count of every query is known from the generator, not from any index.
2. Each round, in rotating order: a full index from nothing
   (`hongyan-index`; `notmuch new` with XAPIAN_CJK_NGRAM=1 as its
   documentation advises for CJK; `mu init` + `mu index`), then the first
   update after it (hongyan lists again the folders written less than two
   seconds before the full index began, as their times cannot yet tell a
   later change) and five more with nothing changed, each program's wall
   time and peak RSS.
3. Queries (one-, two- and four-character Chinese runs, a Latin word,
   from:, a date range, a combination), each run --query-runs times as a
   process (`hongyan-search --no-update --count`, `notmuch count`,
   `mu find`): median and 99th percentile, and each count beside the true
   one.
4. Index sizes. With --growth N (say 1000000), a second store of N small
   generated messages: hongyan's index time, update time and query time.
HOME and XDG_* point into the temporary folder for every program; TZ=UTC.
Other load on the machine distorts the figures; the load average is
printed before and after.
"""

import argparse
import base64
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import benchlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FOLDERS = ["default/INBOX", "default/Sent", "default/Archive", "work/INBOX",
           "work/專案", "work/專案/2026", "lists/dev", "lists/announce"]

# Base text: Chinese without the marked characters, English pseudo-words.
TRAD_POOL = ("的一是不了人我在有他這中大來上個國到說們為子和你地出道也時年得就那要下以生"
             "能自著之都然過家十用發天如作開於所當起進成法學什麼樣經還因與現方前又已者從"
             "日月水火山川田心手口目耳足雨雲電風花草木林森石刀力工土王玉")
SIMP_POOL = ("的一是不了人我在有他这中大来上个国到说们为子和你地出道也时年得就那要下以生"
             "能自着之都然过家十用发天如作开于所当起进成法学什么样经还因与现方前又已者从"
             "日月水火山川田心手口目耳足雨云电风花草木林森石刀力工土王玉")
SYLLABLES = ["ka", "lo", "mi", "ne", "ra", "to", "su", "vi", "de", "pa", "qu", "ex", "an", "or",
             "ti", "mo", "re", "li", "sa", "ba"]

# The marked terms: (hongyan query, notmuch query, mu query, share of messages).
MARKS = {
    "one": ("茶", "茶", "茶", 0.03),
    "two": ("郵件", "郵件", "郵件", 0.05),
    "four": ("會議記錄", "會議記錄", "會議記錄", 0.02),
    "latin": ("zephyr", "zephyr", "zephyr", 0.04),
}
MARK_TEXT = {
    "one": ("茶", "茶"),
    "two": ("郵件", "邮件"),
    "four": ("會議記錄", "会议记录"),
    "latin": ("zephyr", "zephyr"),
}
SENDERS = [("Alice Chen", "alice@example.org")] + [
    ("User %d" % i, "user%d@example.net" % i) for i in range(1, 150)] + [
    ("王小明", "wang@example.tw"), ("李雷", "lilei@example.cn")]
DATE_FROM, DATE_TO = "2026-03-01", "2026-03-31"


def word(rng):
    while True:
        w = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4)))
        if "zephyr" not in w:
            return w


def english(rng, size):
    out = []
    length = 0
    while length < size:
        sentence = " ".join(word(rng) for _ in range(rng.randint(6, 14))).capitalize() + ". "
        out.append(sentence)
        length += len(sentence)
        if rng.random() < 0.15:
            out.append("\n\n")
    return "".join(out)


def chinese(rng, pool, size):
    out = []
    length = 0
    while length < size:
        sentence = "".join(rng.choice(pool) for _ in range(rng.randint(8, 20))) + "，"
        if rng.random() < 0.3:
            sentence = sentence[:-1] + "。\n"
        out.append(sentence)
        length += len(sentence.encode("utf-8"))
    return "".join(out)


def body_size(rng):
    # Log-normal around 6 KB of text: with headers, a median near 8 KB.
    return int(min(200_000, max(300, rng.lognormvariate(8.7, 0.8))))


def encode_text(rng, text, chinese_script):
    if chinese_script is None:
        return "us-ascii", "7bit", text.encode("ascii")
    charset = rng.choice(["big5", "utf-8"] if chinese_script == "trad" else ["gbk", "utf-8"])
    raw = text.encode(charset, errors="replace")
    encoding = rng.choice(["base64", "quoted-printable", "8bit"])
    if encoding == "base64":
        data = base64.encodebytes(raw)
    elif encoding == "quoted-printable":
        import quopri
        data = quopri.encodestring(raw)
    else:
        data = raw
    return charset, encoding, data


def make_store(root, count, seed, small=False):
    """Writes count messages below root; returns the true counts."""
    rng = random.Random(seed)
    truth = {name: 0 for name in MARKS}
    truth["from"] = 0
    truth["date"] = 0
    truth["combination"] = 0
    for folder in FOLDERS:
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(root, folder, sub), exist_ok=True)
    ids = []
    start = 1767225600  # 2026-01-01 UTC
    march = (1772323200, 1775001600)  # [2026-03-01, 2026-04-01) UTC
    for n in range(count):
        sender = SENDERS[0] if rng.random() < 0.02 else rng.choice(SENDERS[1:])
        date = start + rng.randrange(365 * 86400)
        script = None
        if not small and rng.random() < 0.4:
            script = rng.choice(["trad", "simp"])
        size = 200 if small else body_size(rng)
        if script:
            text = chinese(rng, TRAD_POOL if script == "trad" else SIMP_POOL, size)
        else:
            text = english(rng, size)
        marked = set()
        insertions = []
        for name, (_, _, _, share) in MARKS.items():
            if rng.random() < share:
                marked.add(name)
                form = MARK_TEXT[name][0 if script != "simp" else 1]
                insertions.append((rng.randrange(len(text) + 1), form))
        # Places in the text as written, filled from the end: no mark lands
        # inside another.
        for position, form in sorted(insertions, reverse=True):
            text = text[:position] + " " + form + " " + text[position:]
        if script is None and marked & {"one", "two", "four"}:
            script = "trad"  # the marks need a charset that holds them
        msgid = "m%d.%d@bench.example" % (n, seed)
        subject = ("Re: " if ids and rng.random() < 0.3 else "") + word(rng) + " " + word(rng)
        refs = []
        if ids and subject.startswith("Re: "):
            parent = rng.choice(ids[-200:])
            refs = [parent]
        head = ["From: %s <%s>" % (sender[0] if sender[0].isascii() else "=?UTF-8?B?%s?=" %
                                   base64.b64encode(sender[0].encode()).decode(), sender[1]),
                "To: team@example.org",
                "Subject: %s" % subject,
                "Date: %s" % time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(date)),
                "Message-ID: <%s>" % msgid,
                "MIME-Version: 1.0"]
        if refs:
            head += ["In-Reply-To: <%s>" % refs[-1], "References: <%s>" % refs[-1]]
        charset, encoding, data = encode_text(rng, text, script)
        attach = not small and rng.random() < 0.05
        if attach:
            boundary = "b%d" % n
            head.append('Content-Type: multipart/mixed; boundary="%s"' % boundary)
            blob = os.urandom(int(min(2_000_000, rng.lognormvariate(11.5, 1.2))))
            parts = ("--%s\nContent-Type: text/plain; charset=%s\nContent-Transfer-Encoding: %s\n\n"
                     % (boundary, charset, encoding)).encode() + data + (
                "\n--%s\nContent-Type: application/octet-stream; name=\"file%d.bin\"\n"
                "Content-Disposition: attachment; filename=\"file%d.bin\"\n"
                "Content-Transfer-Encoding: base64\n\n" % (boundary, n, n)).encode() + \
                base64.encodebytes(blob) + ("\n--%s--\n" % boundary).encode()
            payload = parts
        else:
            head.append("Content-Type: text/plain; charset=%s" % charset)
            head.append("Content-Transfer-Encoding: %s" % encoding)
            payload = data
        raw = ("\n".join(head) + "\n\n").encode() + payload
        folder = rng.choice(FOLDERS)
        flags = rng.choice(["", "S", "S", "RS", "FS"])
        name = "%d.M%dP1Q%d.bench:2,%s" % (date, n, n, flags)
        with open(os.path.join(root, folder, "cur", name), "wb") as f:
            f.write(raw)
        ids.append(msgid)
        for name in marked:
            truth[name] += 1
        if sender is SENDERS[0]:
            truth["from"] += 1
        if march[0] <= date < march[1]:
            truth["date"] += 1
        if {"two", "latin"} <= marked:
            truth["combination"] += 1
    return truth


def queries():
    """(name, hongyan query, notmuch query, mu query)"""
    rows = [(name, h, n, m) for name, (h, n, m, _) in MARKS.items()]
    rows += [("from", "from:alice", "from:alice", "from:alice"),
             ("date", "date:%s..%s" % (DATE_FROM, DATE_TO),
              "date:%s..%s" % (DATE_FROM, DATE_TO),
              "date:%s..%s" % (DATE_FROM.replace("-", ""), DATE_TO.replace("-", ""))),
             ("combination", "郵件 zephyr", "郵件 and zephyr", "郵件 and zephyr")]
    return rows


def du(path):
    total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(folder, name)).st_size
            except OSError:
                pass
    return total


class Programs:
    def __init__(self, tools, work, store):
        self.tools = tools
        self.store = store
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "XDG_STATE_HOME": os.path.join(home, ".local/state"),
                    "TZ": "UTC", "LANG": "C.UTF-8", "XAPIAN_CJK_NGRAM": "1",
                    "HONGYAN_STORE": store}
        self.notmuch_config = os.path.join(home, "notmuch-config")
        with open(self.notmuch_config, "w") as f:
            f.write("[database]\npath=%s\n[new]\nignore=.hongyan;.mu\n[user]\nname=Bench\n"
                    "primary_email=bench@example.org\n[maildir]\nsynchronize_flags=true\n"
                    % store)
        self.muhome = os.path.join(work, "muhome")

    def clear(self, name):
        if name == "hongyan":
            shutil.rmtree(os.path.join(self.store, ".hongyan"), ignore_errors=True)
        elif name == "notmuch":
            shutil.rmtree(os.path.join(self.store, ".notmuch"), ignore_errors=True)
        else:
            shutil.rmtree(self.muhome, ignore_errors=True)

    def index(self, name):
        if name == "hongyan":
            return [os.path.join(self.tools, "hongyan-index")]
        if name == "notmuch":
            return ["notmuch", "--config=" + self.notmuch_config, "new", "--quiet"]
        return ["mu", "index", "--muhome=" + self.muhome, "--quiet"]

    def full_index(self, name):
        self.clear(name)
        if name == "mu":
            benchlib.timed_or_exit(["mu", "init", "--muhome=" + self.muhome,
                                    "--maildir=" + self.store, "--quiet"], self.env)
        return benchlib.timed(self.index(name), self.env)

    def count(self, name, query):
        if name == "hongyan":
            command = [os.path.join(self.tools, "hongyan-search"), "--no-update", "--count", query]
        elif name == "notmuch":
            command = ["notmuch", "--config=" + self.notmuch_config, "count", query]
        else:
            command = ["mu", "find", "--muhome=" + self.muhome, "--fields=l", "--skip-dups",
                       query]
        start = time.perf_counter()
        done = subprocess.run(command, capture_output=True, env=dict(os.environ, **self.env))
        wall = time.perf_counter() - start
        out = done.stdout.decode(errors="replace")
        if name == "mu":
            found = len([line for line in out.splitlines() if line.strip()])
        else:
            found = int(out.strip() or 0) if done.returncode == 0 else -1
        return wall, found

    def index_size(self, name):
        if name == "hongyan":
            return du(os.path.join(self.store, ".hongyan"))
        if name == "notmuch":
            return du(os.path.join(self.store, ".notmuch"))
        return du(self.muhome)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "tools"))
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--query-runs", type=int, default=40)
    parser.add_argument("--growth", type=int, default=0)
    parser.add_argument("--markdown")
    args = parser.parse_args()
    names = ["hongyan", "notmuch", "mu"]
    benchlib.log("load average before: %s" % (os.getloadavg(),))
    work = tempfile.mkdtemp(prefix="store-bench-")
    try:
        store = os.path.join(work, "store")
        started = time.perf_counter()
        truth = make_store(store, args.messages, 25)
        corpus_bytes = du(store)
        benchlib.log("corpus: %d messages, %.0f MB, made in %.0f s" % (
            args.messages, corpus_bytes / 1e6, time.perf_counter() - started))
        programs = Programs(args.bin, work, store)
        full = {name: [] for name in names}
        first = {name: [] for name in names}
        update = {name: [] for name in names}
        for round_number in range(args.rounds):
            for name in benchlib.rotated(names, round_number):
                result = programs.full_index(name)
                if not result["ok"]:
                    sys.exit("%s failed: %s" % (name, result["error"]))
                full[name].append(result)
                first[name].append(benchlib.timed(programs.index(name), programs.env))
                for _ in range(5):
                    update[name].append(benchlib.timed(programs.index(name), programs.env))
                benchlib.log("round %d %s: full %.1f s (%.0f MiB), first update %.3f s, "
                             "unchanged %.3f s" % (
                                 round_number + 1, name, result["wall"], result["rss_mib"],
                                 first[name][-1]["wall"], update[name][-1]["wall"]))
        # The last round left every index in place for the queries.
        lines = ["Corpus: %d messages, %.0f MB; %d rounds, interleaved." % (
            args.messages, corpus_bytes / 1e6, args.rounds), ""]
        rows = []
        for name in names:
            rows.append([name, "%.1f" % statistics.median(r["wall"] for r in full[name]),
                         "%.0f" % max(r["rss_mib"] for r in full[name]),
                         "%.3f" % statistics.median(r["wall"] for r in first[name]),
                         "%.3f" % statistics.median(r["wall"] for r in update[name]),
                         "%.0f" % (programs.index_size(name) / 1e6)])
        lines += benchlib.table(["program", "full index (s)", "peak RSS (MiB)",
                                 "first update after (s)", "update, nothing changed (s)",
                                 "index size (MB)"],
                                "lrrrrr", rows)
        lines.append("")
        rows = []
        for query_name, hongyan_query, notmuch_query, mu_query in queries():
            cells = [query_name, "`%s`" % hongyan_query, str(truth[query_name])]
            for name, query in zip(names, (hongyan_query, notmuch_query, mu_query)):
                times = []
                found = None
                for _ in range(args.query_runs):
                    wall, found = programs.count(name, query)
                    times.append(wall * 1000)
                cells += ["%.1f / %.1f" % (statistics.median(times), percentile(times, 0.99)),
                          str(found)]
            rows.append(cells)
        heading = ["query", "hongyan query", "true count"]
        for name in names:
            heading += ["%s median / p99 (ms)" % name, "%s count" % name]
        lines += benchlib.table(heading, "llr" + "rr" * len(names), rows)
        if args.growth:
            lines += [""] + growth(args, work)
        benchlib.log("load average after: %s" % (os.getloadavg(),))
        benchlib.publish("\n".join(lines), args.markdown, leading_newline=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def growth(args, work):
    """hongyan alone over a large store of small messages."""
    store = os.path.join(work, "large")
    started = time.perf_counter()
    truth = make_store(store, args.growth, 26, small=True)
    benchlib.log("large corpus: %d messages in %.0f s" % (args.growth, time.perf_counter() - started))
    programs = Programs(args.bin, work, store)
    full = programs.full_index("hongyan")
    after = benchlib.timed(programs.index("hongyan"), programs.env)
    unchanged = statistics.median(
        benchlib.timed(programs.index("hongyan"), programs.env)["wall"] for _ in range(5))
    rows = [["full index", "%.1f s" % full["wall"], "%.0f MiB" % full["rss_mib"]],
            ["first update after it", "%.3f s" % after["wall"], ""],
            ["update, nothing changed", "%.3f s" % unchanged, ""]]
    for query_name, hongyan_query, _, _ in queries():
        times = []
        found = 0
        for _ in range(args.query_runs):
            wall, found = programs.count("hongyan", hongyan_query)
            times.append(wall * 1000)
        rows.append(["`%s` (true %d, found %d)" % (hongyan_query, truth[query_name], found),
                     "%.1f ms median" % statistics.median(times),
                     "%.1f ms p99" % percentile(times, 0.99)])
    return ["%d small messages, hongyan alone:" % args.growth, ""] + benchlib.table(
        ["step", "time", ""], "lrr", rows)


if __name__ == "__main__":
    main()
