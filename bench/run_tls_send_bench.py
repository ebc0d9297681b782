#!/usr/bin/python3
"""TLS send benchmark: a 100 MiB attachment over STARTTLS to a TLS sink on
loopback, hongyan-send against curl (--ssl-reqd), Python's smtplib with
starttls() and a TLS ceiling, all in one run on this machine.

    /usr/bin/python3 bench/run_tls_send_bench.py [--build DIR] [--no-build]
        [--rounds 3] [--size-mib 100] [--markdown FILE]

1. Builds hongyan-send, hongyan_tls_smtp_sink and hongyan_tls_ceiling
   (Release, without the window and tests) in --build (default: build-bench
   in the project folder), unless --no-build.
2. Makes, in a temporary folder removed at the end, a throwaway CA and a
   certificate for 127.0.0.1 (python3-trustme), the random attachment, a
   short body, and the ceiling's message: the same kind of message already
   encoded (Base64 lines of 76 characters with CR LF).
3. Starts the sink, which offers STARTTLS and discards the message text.
4. Times the senders, interleaved (the order rotates each round), --rounds
   rounds each; every sender verifies the sink's certificate against the
   CA. Wall time is taken around the process, peak RSS and CPU time from
   /usr/bin/time -v.
5. Prints the table (and writes it as Markdown with --markdown).
"""

import argparse
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchlib import (build, log, private_environment, publish, python_sender, rotated,
                      table, timed)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20
SENDER = "bench@example.com"
RECIPIENT = "sink@example.com"
SUBJECT = "TLS send benchmark"

PYTHON_SENDER = python_sender(SUBJECT, SENDER, RECIPIENT, starttls=True)

MAKE_CERTIFICATES = r"""
import sys, trustme
ca = trustme.CA()
ca.cert_pem.write_to_path(sys.argv[1] + "/ca.pem")
leaf = ca.issue_cert("127.0.0.1", "localhost", common_name="localhost")
leaf.private_key_pem.write_to_path(sys.argv[1] + "/key.pem")
with open(sys.argv[1] + "/cert.pem", "wb") as chain:
    for blob in leaf.cert_chain_pems:
        chain.write(blob.bytes())
"""


def programs(build_dir):
    return {
        "send": os.path.join(build_dir, "tools", "hongyan-send"),
        "sink": os.path.join(build_dir, "bench", "hongyan_tls_smtp_sink"),
        "ceiling": os.path.join(build_dir, "bench", "hongyan_tls_ceiling"),
    }


def make_inputs(tmp, size_mib):
    subprocess.run(["/usr/bin/python3", "-c", MAKE_CERTIFICATES, tmp], check=True)
    attachment = os.path.join(tmp, "payload.bin")
    with open(attachment, "wb") as f:
        for _ in range(size_mib):
            f.write(os.urandom(MiB))
    body = os.path.join(tmp, "body.txt")
    with open(body, "w") as f:
        f.write("Hello,\nthe attached file is the benchmark's payload.\nRegards\n")
    message = os.path.join(tmp, "ceiling.eml")
    with open(attachment, "rb") as source, open(message, "wb") as out:
        out.write((f"From: {SENDER}\r\nTo: {RECIPIENT}\r\nSubject: {SUBJECT}\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                   "--b\r\nContent-Type: text/plain\r\n\r\nHello,\r\n\r\n"
                   "--b\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n").encode())
        # 57 bytes make one line of 76 characters; a block of whole lines.
        for block in iter(lambda: source.read(57 * 16384), b""):
            out.write(base64.encodebytes(block).replace(b"\n", b"\r\n"))
        out.write(b"--b--\r\n")
    return attachment, body, message


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=100)
    parser.add_argument("--markdown")
    args = parser.parse_args()

    if not args.no_build:
        build(args.build, ["hongyan-send", "hongyan_tls_smtp_sink",
                           "hongyan_tls_ceiling"])
    progs = programs(args.build)
    tmp = tempfile.mkdtemp(prefix="hongyan-tls-bench-")
    sink = None
    try:
        log(f"load average before: {os.getloadavg()}")
        attachment, body, message = make_inputs(tmp, args.size_mib)
        ca = os.path.join(tmp, "ca.pem")
        sink = subprocess.Popen([progs["sink"], os.path.join(tmp, "cert.pem"),
                                 os.path.join(tmp, "key.pem")], stdout=subprocess.PIPE,
                                env=private_environment())
        port = sink.stdout.readline().decode().split()[1]
        python_script = os.path.join(tmp, "python_sender.py")
        with open(python_script, "w") as f:
            f.write(PYTHON_SENDER)
        senders = {
            "hongyan-send": [progs["send"], "--host", "127.0.0.1", "--port", port, "--tls",
                             "starttls", "--ca-file", ca, "--from", SENDER, "--to", RECIPIENT,
                             "--subject", SUBJECT, "--body", body, "--attach", attachment],
            "curl": ["curl", "-sS", f"smtp://127.0.0.1:{port}", "--ssl-reqd", "--cacert", ca,
                     "--mail-from", SENDER, "--mail-rcpt", RECIPIENT, "-H",
                     f"Subject: {SUBJECT}", "-H", f"From: {SENDER}", "-H", f"To: {RECIPIENT}",
                     "-F", f"=<{body};encoder=quoted-printable", "-F",
                     f"=@{attachment};encoder=base64"],
            "python smtplib": ["/usr/bin/python3", python_script, port, ca, body, attachment],
            "TLS ceiling": [progs["ceiling"], port, ca, message],
        }
        names = list(senders)
        results = {name: [] for name in names}
        for r in range(args.rounds):
            for name in rotated(names, r):
                result = timed(senders[name])
                if not result["ok"]:
                    raise SystemExit(f"{name} failed: {result['error']}")
                results[name].append(result)
                log(f"round {r + 1} {name}: {result['wall']:.2f} s, "
                    f"{result['rss_mib']:.1f} MiB")
        log(f"load average after: {os.getloadavg()}")

        rows = []
        median, cpu = {}, {}
        for name in names:
            median[name] = statistics.median(x["wall"] for x in results[name])
            cpu[name] = statistics.median(x["cpu"] for x in results[name])
            rss = max(x["rss_mib"] for x in results[name])
            rows.append([name, f"{median[name]:.2f} s", f"{cpu[name]:.2f} s", f"{rss:.1f} MiB"])
        lines = table(["sender", "wall time (median)", "CPU time (median)", "peak RSS"], "llll",
                      rows)
        # CPU time suffers less than wall time from other load on the machine.
        # A small message can take less CPU time than the clock can tell.
        def ratio(part, whole):
            return f"{part / whole:.3f}" if whole > 0 else "n/a"

        for label, figures in (("wall time", median), ("CPU time", cpu)):
            lines += ["", f"By {label}: hongyan-send / curl "
                      f"{ratio(figures['hongyan-send'], figures['curl'])}, hongyan-send / TLS "
                      f"ceiling {ratio(figures['hongyan-send'], figures['TLS ceiling'])}"]
        publish("\n".join(lines), args.markdown, leading_newline=True)
    finally:
        if sink is not None:
            sink.kill()
            sink.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
