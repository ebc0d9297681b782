#!/usr/bin/python3
"""Read benchmark: hongyan-read against Python's email package and GMime 3,
and Base64 decoding against coreutils, all in one run on this machine.

    /usr/bin/python3 bench/run_read_bench.py [--reader PATH] [--rounds 3]
        [--sizes 100] [--rss-sizes 1024] [--markdown FILE]

1. Writes, in a temporary folder (removed at the end), a message per size
   in --sizes (MiB of attachment): a Big5 text part, a Big5 HTML part
   (quoted-printable) and one random attachment in Base64 lines of 76
   characters, CR LF line ends. The attachment's text alone is kept too,
   for coreutils.
2. Checks once that every reader's saved attachment is the original
   (sha256) and that hongyan-read found the Big5 text.
3. Times, interleaved (the order rotates every round), --rounds rounds:
   `hongyan-read --save-attachments DIR FILE`; Python's `email`
   (policy.default, message_from_binary_file, get_content of every leaf,
   the attachment written to a file); GMime 3 through python3-gi (parser
   on the file, every leaf's content decoded into a file or text, the
   file stream closed without an fsync, as the other readers write); and
   coreutils `base64 -d` on the attachment's text. Wall time is taken
   around the process, peak RSS from /usr/bin/time.
4. For --rss-sizes, one run of hongyan-read each, for its peak RSS.
Other load on the machine distorts the figures; the load average is
printed before and after.
"""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import benchlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PYTHON_READER = r'''
import sys
from email import policy, message_from_binary_file
with open(sys.argv[1], "rb") as f:
    msg = message_from_binary_file(f, policy=policy.default)
count = 0
for part in msg.walk():
    if part.is_multipart():
        continue
    content = part.get_content()
    if isinstance(content, bytes):
        count += 1
        with open("%s/attachment-%d" % (sys.argv[2], count), "wb") as out:
            out.write(content)
'''

GMIME_READER = r'''
import sys
import gi
gi.require_version("GMime", "3.0")
from gi.repository import GMime
GMime.init()
stream = GMime.StreamFs.open(sys.argv[1], 0, 0)
parser = GMime.Parser.new_with_stream(stream)
message = parser.construct_message(None)
parts = []
message.foreach(lambda parent, part: parts.append(part))
count = 0
for part in parts:
    if not isinstance(part, GMime.Part):
        continue
    if isinstance(part, GMime.TextPart):
        part.get_text()
        continue
    count += 1
    out = GMime.StreamFs.open("%s/attachment-%d" % (sys.argv[2], count),
                              os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    part.get_content().write_to_stream(out)
    # Closed, not flushed: a file stream's flush is an fsync, which no
    # other reader pays.
    out.close()
'''.replace("import sys\n", "import os\nimport sys\n", 1)

BIG5_TEXT = "鴻雁傳書，讀信測試。第二行文字。\n".encode("big5") * 40


def write_message(path, b64_path, size_mib):
    """The message and the attachment's Base64 text; returns the sha256 of
    the attachment."""
    digest = hashlib.sha256()
    html = b"<p>" + BIG5_TEXT.replace(b"\n", b"<br>") + b"</p>"
    qp = []
    for i in range(0, len(html), 70):
        qp.append("".join("=%02X" % b if b > 126 or b == 61 else chr(b)
                          for b in html[i:i + 70]))
    head = (
        "From: =?Big5?B?wGKk6w==?= <sender@example.com>\r\n"
        "To: reader@example.com\r\n"
        "Subject: =?Big5?B?vMa+2rTns90=?=\r\n"
        "Date: Tue, 15 Dec 2026 09:05:03 +0800\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\n"
        "Content-Type: text/plain; charset=Big5\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n").encode("ascii") + BIG5_TEXT.replace(b"\n", b"\r\n")
    head += (
        "\r\n--alt\r\n"
        "Content-Type: text/html; charset=Big5\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        + "=\r\n".join(qp) +
        "\r\n--alt--\r\n"
        "--outer\r\n"
        "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n").encode("ascii")
    import base64
    rng = open("/dev/urandom", "rb")
    chunk = 57 * 18396  # about 1 MiB, whole lines
    remaining = size_mib * 1024 * 1024
    with open(path, "wb") as out, open(b64_path, "wb") as b64:
        out.write(head)
        while remaining > 0:
            data = rng.read(min(chunk, remaining))
            remaining -= len(data)
            digest.update(data)
            text = base64.encodebytes(data)  # 76-character lines, LF
            b64.write(text)
            out.write(text.replace(b"\n", b"\r\n"))
        out.write(b"--outer--\r\n")
    rng.close()
    return digest.hexdigest()


def run(command):
    """Wall seconds and peak RSS (KiB) of command."""
    return benchlib.timed_or_exit(command)


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", default=os.path.join(REPO, "build/tools/hongyan-read"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sizes", default="100")
    parser.add_argument("--rss-sizes", default="")
    parser.add_argument("--markdown")
    args = parser.parse_args()
    print("load average before:", os.getloadavg())
    work = tempfile.mkdtemp(prefix="hongyan-read-bench-")
    rows = []
    try:
        for size in [int(s) for s in args.sizes.split(",") if s]:
            message = os.path.join(work, "m%d.eml" % size)
            b64 = os.path.join(work, "m%d.b64" % size)
            expected = write_message(message, b64, size)
            out = {name: os.path.join(work, name) for name in ("hongyan", "python", "gmime")}
            for folder in out.values():
                os.makedirs(folder, exist_ok=True)
            readers = {
                "hongyan-read": lambda: run([args.reader, "--save-attachments", out["hongyan"], message]),
                "Python email": lambda: run(["/usr/bin/python3", "-c", PYTHON_READER, message, out["python"]]),
                "GMime 3 (python3-gi)": lambda: run(["/usr/bin/python3", "-c", GMIME_READER, message, out["gmime"]]),
                "coreutils base64 -d": lambda: run(["base64", "-d", b64]),
            }

            def clear():
                for folder in out.values():
                    for name in os.listdir(folder):
                        os.unlink(os.path.join(folder, name))

            # Check once.
            for name in ("hongyan-read", "Python email", "GMime 3 (python3-gi)"):
                clear()
                readers[name]()
                folder = out[{"hongyan-read": "hongyan", "Python email": "python",
                              "GMime 3 (python3-gi)": "gmime"}[name]]
                saved = [os.path.join(folder, f) for f in os.listdir(folder)]
                if len(saved) != 1 or sha256_file(saved[0]) != expected:
                    sys.exit("%s did not save the attachment" % name)
            text = subprocess.run([args.reader, message], capture_output=True,
                                  env=benchlib.private_environment()).stdout.decode()
            if BIG5_TEXT.decode("big5").splitlines()[0] not in text:
                sys.exit("hongyan-read did not show the Big5 text")

            times, rss = benchlib.interleaved_rounds(readers, args.rounds, before=clear)
            base = statistics.median(times["Python email"])
            for name in readers:
                median = statistics.median(times[name])
                rows.append((size, name, median, min(times[name]), rss[name] / 1024, median / base))
        for size in [int(s) for s in args.rss_sizes.split(",") if s]:
            message = os.path.join(work, "m%d.eml" % size)
            b64 = os.path.join(work, "m%d.b64" % size)
            write_message(message, b64, size)
            os.unlink(b64)
            folder = os.path.join(work, "rss%d" % size)
            os.makedirs(folder)
            wall, peak = run([args.reader, "--save-attachments", folder, message])
            rows.append((size, "hongyan-read (one run)", wall, wall, peak / 1024, float("nan")))
            shutil.rmtree(folder)
            os.unlink(message)
    finally:
        shutil.rmtree(work)
    print("load average after:", os.getloadavg())
    lines = benchlib.table(
        ["Attachment", "Reader", "Median wall (s)", "Best (s)", "Peak RSS (MiB)", "× Python"],
        "rlrrrr",
        [["%d MiB" % size, name, "%.3f" % median, "%.3f" % best, "%.1f" % rss_mib,
          "—" if ratio != ratio else "%.3f" % ratio]
         for size, name, median, best, rss_mib, ratio in rows])
    benchlib.publish("\n".join(lines), args.markdown)


if __name__ == "__main__":
    main()
