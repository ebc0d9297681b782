#!/usr/bin/python3
"""Send benchmark: hongyan-send against curl, Python's smtplib and a
sendfile ceiling, all in one run on this machine.

    /usr/bin/python3 bench/run_send_bench.py [--build DIR] [--rounds 5]
        [--big-rounds 3] [--sizes 10,100,1024] [--no-postfix] [--markdown FILE]

What it does, in order:
1. Builds the programs it times (Release, without the window and tests) in
   --build (default: build-bench in the project folder), unless --no-build.
2. Makes sure Postfix's smtp-sink is there: installs Debian's postfix
   package when it is missing (apt-get, no prompts, "No configuration"),
   never starts the Postfix daemon, and checks that none is left running.
3. Builds the inputs in a temporary folder (random files of the given sizes
   in MiB and a short text body), removed at the end.
4. Starts the sinks: our hongyan-smtp-sink, and smtp-sink.
5. Verifies once per sender that its message decodes to the attachment
   (sha256, from a saving hongyan-smtp-sink, with Python's email package),
   and keeps hongyan-send's message of each size, dot-stuffed, as the
   pre-encoded message of the ceiling.
6. Times the senders, interleaved (the order rotates each round), at least
   --rounds rounds each; the largest size runs --big-rounds rounds, curl
   once, Python not at all (it would hold ~7 GB), and only against our
   sink. Wall time is taken around the process, peak RSS and CPU time from
   /usr/bin/time -v.
7. Times coreutils `base64 -w 76` on the 100 MiB file and the encoder
   benchmarks (Google Benchmark), interleaved, and the start-up of
   hongyan-send.
8. Prints the tables (and writes them as Markdown with --markdown).

Other load on the machine distorts the figures; the load average is
printed before and after so a distorted run can be told.
"""

import argparse
import email
import email.policy
import hashlib
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import (build, free_port, log, private_environment, publish, python_sender,
                      rotated, stop_process, table, timed)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20
SENDER = "bench@example.com"
RECIPIENT = "sink@example.com"
SUBJECT = "Send benchmark"
BODY = (
    "Hello,\n"
    "the attached file is the benchmark's payload.\n"
    ".A line that begins with a dot, which goes out with one more.\n"
    "Regards\n"
)

PYTHON_SENDER = python_sender(SUBJECT, SENDER, RECIPIENT)


def size_name(mib):
    return f"{mib // 1024} GiB" if mib >= 1024 and mib % 1024 == 0 else f"{mib} MiB"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        total_kib = int(info.readline().split()[1])
    return {
        "cpus": os.cpu_count(),
        "model": model,
        "memory": f"{total_kib / (1 << 20):.1f} GiB",
        "kernel": os.uname().release,
    }


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---- building -------------------------------------------------------------

def programs(build_dir):
    return {
        "send": os.path.join(build_dir, "tools", "hongyan-send"),
        "sink": os.path.join(build_dir, "tools", "hongyan-smtp-sink"),
        "ceiling": os.path.join(build_dir, "bench", "hongyan_sendfile_ceiling"),
        "encoders": os.path.join(build_dir, "bench", "hongyan_bench_encoders"),
    }


# ---- Postfix's smtp-sink, without the Postfix daemon ----------------------

def postfix_master_pid():
    try:
        with open("/var/spool/postfix/pid/master.pid") as f:
            pid = int(f.read().split()[0])
        with open(f"/proc/{pid}/comm") as f:
            return pid if f.read().strip() == "master" else None
    except (OSError, ValueError, IndexError):
        return None


def ensure_smtp_sink():
    found = shutil.which("smtp-sink") or ("/usr/sbin/smtp-sink"
                                          if os.path.exists("/usr/sbin/smtp-sink") else None)
    if found:
        return found
    log("installing Debian's postfix package for smtp-sink (the daemon is not started)")
    running_before = postfix_master_pid()
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["debconf-set-selections"], input=b"postfix postfix/main_mailer_type "
                   b"select No configuration\n", check=True)
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "postfix"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    started = postfix_master_pid()
    if started and not running_before:
        log("the package started the Postfix daemon: stopping it")
        subprocess.run(["postfix", "stop"], check=False)
    return "/usr/sbin/smtp-sink"


# ---- sinks -----------------------------------------------------------------

def wait_for_port(port, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as probe:
                probe.recv(100)
                probe.sendall(b"QUIT\r\n")
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"no sink on port {port}")


class Sink:
    def __init__(self, name, command, port=None):
        self.name = name
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=private_environment())
        if port is None:
            line = self.process.stdout.readline().decode()
            if not line.startswith("PORT "):
                raise RuntimeError(f"{name} did not start: {line!r}")
            port = int(line.split()[1])
        self.port = port
        wait_for_port(port)

    def stop(self):
        stop_process(self.process, 5)


# ---- running and timing ----------------------------------------------------

def sender_commands(progs, port, body, attachment, ceiling_file, tmp):
    python_script = os.path.join(tmp, "python_sender.py")
    return {
        "hongyan-send": [progs["send"], "--port", str(port), "--from", SENDER, "--to",
                         RECIPIENT, "--subject", SUBJECT, "--body", body, "--attach",
                         attachment],
        "curl": ["curl", "-sS", f"smtp://127.0.0.1:{port}", "--mail-from", SENDER,
                 "--mail-rcpt", RECIPIENT, "-H", f"Subject: {SUBJECT}", "-H",
                 f"From: {SENDER}", "-H", f"To: {RECIPIENT}", "-F",
                 f"=<{body};encoder=quoted-printable", "-F",
                 f"=@{attachment};encoder=base64"],
        "python smtplib": ["/usr/bin/python3", python_script, str(port), body, attachment],
        "sendfile ceiling": [progs["ceiling"], str(port), ceiling_file],
    }


def attachment_digest(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for part in msg.walk():
        if not part.is_multipart() and part.get_filename():
            return hashlib.sha256(part.get_payload(decode=True)).hexdigest()
    return None


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MiB), b""):
            digest.update(block)
    return digest.hexdigest()


def dot_stuff(source, target):
    """The message text as it goes on the wire: a line that begins with "."
    gets one more."""
    with open(source, "rb") as src, open(target, "wb") as out:
        at_line_start = True
        for block in iter(lambda: src.read(4 * MiB), b""):
            if at_line_start and block.startswith(b"."):
                out.write(b".")
            out.write(re.sub(rb"\n\.", b"\n..", block))
            at_line_start = block.endswith(b"\n")
            # A "\n." cut between two blocks is handled by at_line_start.


# ---- the encoder benchmarks against coreutils ------------------------------

def encoder_rounds(progs, file100, tmp, rounds):
    coreutils = []
    bench = {}
    pattern = "^BM_MessageEncoder<TIdMessageEncoderMIME>|^BM_QuotedPrintable"
    for _ in range(rounds):
        coreutils.append(timed(["base64", "-w", "76", file100]))
        out = subprocess.run([progs["encoders"], f"--benchmark_filter={pattern}",
                              "--benchmark_format=json", "--benchmark_min_time=0.5"],
                             check=True, capture_output=True,
                             env=private_environment()).stdout
        for result in json.loads(out)["benchmarks"]:
            # Google Benchmark's rates are by CPU time; by wall time too.
            per_cpu = result["bytes_per_second"]
            per_wall = per_cpu * result["cpu_time"] / result["real_time"]
            bench.setdefault(result["name"], []).append((per_wall / MiB, per_cpu / MiB))
    size_mib = os.path.getsize(file100) / MiB
    # /usr/bin/time counts CPU time in hundredths: a small file can take 0.
    by_cpu = [size_mib / r["cpu"] for r in coreutils if r["cpu"]]
    return {
        "coreutils_wall": statistics.median(size_mib / r["wall"] for r in coreutils),
        "coreutils_cpu": statistics.median(by_cpu) if by_cpu else float("nan"),
        "bench": {name: (statistics.median(w for w, _ in runs),
                         statistics.median(c for _, c in runs)) for name, runs in bench.items()},
    }


def startup(progs, port, runs=30):
    """Process start to exit, without /usr/bin/time in between."""
    environment = private_environment()

    def wall(command):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True, env=environment)
        return time.perf_counter() - start

    version = [wall([progs["send"], "--version"]) for _ in range(runs)]
    tiny = [wall([progs["send"], "--port", str(port), "--from", SENDER, "--to", RECIPIENT,
                  "--subject", "tiny"]) for _ in range(runs)]
    true = [wall(["/bin/true"]) for _ in range(runs)]
    return statistics.median(version), statistics.median(tiny), statistics.median(true)


# ---- main --------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big-rounds", type=int, default=3)
    parser.add_argument("--sizes", default="10,100,1024", help="attachment sizes in MiB")
    parser.add_argument("--no-postfix", action="store_true")
    parser.add_argument("--markdown", help="also write the tables to this file")
    args = parser.parse_args()
    sizes = sorted(int(s) for s in args.sizes.split(","))
    biggest = sizes[-1] if len(sizes) > 1 else None

    info = machine()
    log(f"machine: {info['cpus']} CPUs, {info['model']}, {info['memory']} memory, "
        f"Linux {info['kernel']}")
    if not args.no_build:
        log(f"building in {args.build}")
        build(args.build, ["hongyan-send", "hongyan-smtp-sink",
                           "hongyan_sendfile_ceiling", "hongyan_bench_encoders"])
    progs = programs(args.build)
    smtp_sink = None if args.no_postfix else ensure_smtp_sink()

    tmp = tempfile.mkdtemp(prefix="hongyan-send-bench-")
    sinks = []
    try:
        body = os.path.join(tmp, "body.txt")
        with open(body, "w") as f:
            f.write(BODY)
        with open(os.path.join(tmp, "python_sender.py"), "w") as f:
            f.write(PYTHON_SENDER)
        files = {}
        for mib in sizes:
            files[mib] = os.path.join(tmp, f"attachment-{mib}.bin")
            with open(files[mib], "wb") as f:
                for _ in range(mib):
                    f.write(os.urandom(MiB))
        log(f"inputs in {tmp}: " + ", ".join(size_name(m) for m in sizes))

        fast = Sink("hongyan-smtp-sink", [progs["sink"], "--port", "0"])
        sinks.append(fast)
        saved_dir = os.path.join(tmp, "saved")
        os.mkdir(saved_dir)
        saving = Sink("saving sink", [progs["sink"], "--port", "0", "--save", saved_dir])
        sinks.append(saving)
        postfix = None
        if smtp_sink:
            port = free_port()
            command = [smtp_sink]
            if os.geteuid() == 0:
                command += ["-u", "nobody"]
            postfix = Sink("postfix smtp-sink", command + [f"127.0.0.1:{port}", "256"], port)
            sinks.append(postfix)

        # The ceiling's pre-encoded message is hongyan-send's own message,
        # dot-stuffed again as it went on the wire.
        saved_count = 0
        ceiling_files = {}
        for mib in sizes:
            run = timed(sender_commands(progs, saving.port, body, files[mib], "", tmp)
                        ["hongyan-send"])
            if not run["ok"]:
                raise RuntimeError("hongyan-send failed: " + run["error"])
            saved = os.path.join(saved_dir, f"{saved_count}.eml")
            saved_count += 1
            ceiling_files[mib] = os.path.join(tmp, f"ceiling-{mib}.eml")
            dot_stuff(saved, ceiling_files[mib])
            if mib == sizes[0]:
                verify_source = saved
            else:
                os.remove(saved)

        # Each sender's message, decoded by Python's email package, must hold
        # the attachment.
        smallest = sizes[0]
        expected = file_digest(files[smallest])
        log(f"\nverification ({size_name(smallest)}, sha256 of the decoded attachment):")
        verified = {}
        commands = sender_commands(progs, saving.port, body, files[smallest],
                                   ceiling_files[smallest], tmp)
        for name, command in commands.items():
            if name == "hongyan-send":
                path = verify_source
            else:
                run = timed(command)
                if not run["ok"]:
                    raise RuntimeError(f"{name} failed: {run['error']}")
                path = os.path.join(saved_dir, f"{saved_count}.eml")
                saved_count += 1
            verified[name] = attachment_digest(path) == expected
            log(f"  {name:18} {'same attachment' if verified[name] else 'DIFFERENT'}")
        for leftover in os.listdir(saved_dir):
            os.remove(os.path.join(saved_dir, leftover))
        saving.stop()
        sinks.remove(saving)

        load_before = load_average()
        log(f"\nload average before timing: {load_before}")
        results = []  # (size, sink, sender, runs)
        for mib in sizes:
            big = mib == biggest and mib >= 1024
            for sink in [fast] + ([postfix] if postfix and not big else []):
                commands = sender_commands(progs, sink.port, body, files[mib],
                                           ceiling_files[mib], tmp)
                names = list(commands)
                if big:
                    names.remove("python smtplib")
                rounds = args.big_rounds if big else args.rounds
                runs = {name: [] for name in names}
                for r in range(rounds):
                    for name in rotated(names, r):
                        if big and name == "curl" and r > 0:
                            continue
                        run = timed(commands[name])
                        if not run["ok"]:
                            log(f"  {name} failed: {run['error']}")
                        runs[name].append(run)
                    log(f"  {size_name(mib)} to {sink.name}: round {r + 1} of {rounds} done")
                for name in names:
                    results.append((mib, sink.name, name, runs[name]))
        load_after = load_average()
        log(f"load average after timing: {load_after}")

        log("\nencoders against coreutils base64 -w 76 (100 MiB file), interleaved:")
        file100 = files.get(100) or files[sizes[-1]]
        encoders = encoder_rounds(progs, file100, tmp, args.rounds)
        startup_times = startup(progs, fast.port)
    finally:
        for sink in sinks:
            sink.stop()
        shutil.rmtree(tmp, ignore_errors=True)
        if smtp_sink and postfix_master_pid():
            log("note: a Postfix master process is running (not started by this script)")

    report = format_report(info, load_before, load_after, results, encoders,
                           startup_times, verified, args)
    publish(report, args.markdown, leading_newline=True)


def format_report(info, load_before, load_after, results, encoders, startup_times, verified,
                  args):
    lines = [
        f"Machine: {info['cpus']} CPUs ({info['model']}), {info['memory']} memory, "
        f"Linux {info['kernel']}. Load average {load_before} before the timed runs, "
        f"{load_after} after.",
        "",
    ]
    rows = []
    medians = {}
    for mib, sink, name, runs in results:
        ok = [r for r in runs if r["ok"]]
        if not ok:
            rows.append([size_name(mib), sink, name, str(len(runs)), "failed", "", "", "", ""])
            continue
        walls = [r["wall"] for r in ok]
        median = statistics.median(walls)
        medians[(mib, sink, name)] = median
        rows.append([size_name(mib), sink, name, str(len(ok)), f"{median:.3f}",
                     f"{min(walls):.3f}–{max(walls):.3f}", f"{mib / median:.0f}",
                     f"{max(r['rss_mib'] for r in ok):.1f}",
                     f"{statistics.median(r['cpu'] for r in ok):.2f}"])
    lines += table(["attachment", "sink", "sender", "runs", "median s", "min–max s", "MiB/s",
                    "peak RSS MiB", "CPU s"], "lllllllll", rows)
    rows = []
    for (mib, sink, name), median in medians.items():
        if name != "hongyan-send":
            continue
        ratios = []
        for peer in ("curl", "sendfile ceiling"):
            other = medians.get((mib, sink, peer))
            ratios.append(f"{median / other:.3f}" if other else "–")
        rows.append([size_name(mib), sink, *ratios])
    lines += [""] + table(["attachment", "sink", "hongyan/curl", "hongyan/ceiling"], "llll", rows)
    lines += ["", "Decoded attachment equal to the file (sha256, Python's email): " +
              ", ".join(f"{n}: {'yes' if v else 'NO'}" for n, v in verified.items()) + "."]
    bench = encoders["bench"]
    mime = bench.get("BM_MessageEncoder<TIdMessageEncoderMIME>/67108864")
    rows = [["coreutils base64 -w 76, 100 MiB file to /dev/null",
             f"{encoders['coreutils_wall']:.0f}", f"{encoders['coreutils_cpu']:.0f}"]]
    rows += [[name, f"{wall:.0f}", f"{cpu:.0f}"] for name, (wall, cpu) in sorted(bench.items())]
    lines += [""] + table(["encoder", "MiB/s by wall time", "MiB/s by CPU time"], "lll", rows)
    if mime:
        lines += ["", f"Base64 line encoding / coreutils: {mime[0] / encoders['coreutils_wall']:.1f}"
                  f" × by wall time, {mime[1] / encoders['coreutils_cpu']:.1f} × by CPU time "
                  f"(medians of {args.rounds} interleaved runs)."]
    lines += ["", f"Start-up: `hongyan-send --version` {startup_times[0] * 1000:.1f} ms, "
              f"a whole send of a message without attachment to the fast sink "
              f"{startup_times[1] * 1000:.1f} ms, `/bin/true` {startup_times[2] * 1000:.1f} ms "
              f"(medians of 30, process start to exit)."]
    return "\n".join(lines)


if __name__ == "__main__":
    sys.exit(main())
