"""What the bench scripts share: timing a program as a process, the order
of interleaved rounds, and the Markdown tables of their reports."""

import os
import subprocess
import sys
import tempfile
import time


def log(text):
    print(text, flush=True)


def timed(command, env=None):
    """Runs command with its output discarded and returns a dict: ok,
    returncode, wall (seconds around the process), cpu (user and system
    seconds), rss_kib and rss_mib (the peak resident set of the process, or
    of the largest of the processes it started and waited for), error (the
    end of its standard error). env: variables added to this process's
    environment.

    The kernel keeps a process's peak resident set across exec, and a child
    of this process starts as a copy of the Python interpreter: its own
    wait4 figure would be Python's size. /usr/bin/time, a small program,
    forks the command and reports the command's figures alone."""
    environment = dict(os.environ, **env) if env else None
    with tempfile.TemporaryDirectory(prefix="benchlib-") as folder:
        report = os.path.join(folder, "usage")
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", report, *command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=environment)
        wall = time.perf_counter() - start
        with open(report) as f:
            # A failed command has a line about its status before ours.
            peak, user, system = f.read().split()[-3:]
    return {
        "ok": done.returncode == 0,
        "returncode": done.returncode,
        "wall": wall,
        "cpu": float(user) + float(system),
        "rss_kib": int(peak),
        "rss_mib": int(peak) / 1024,
        "error": done.stderr.decode(errors="replace")[-500:],
    }


def timed_or_exit(command, env=None):
    """Wall seconds and peak RSS (KiB) of command; a failure ends the bench."""
    result = timed(command, env)
    if not result["ok"]:
        sys.exit("%s failed (%d): %s" % (command[0], result["returncode"], result["error"]))
    return result["wall"], result["rss_kib"]


def rotated(names, round_number):
    """names in the order of one interleaved round: each round starts one
    further on, so no program always runs first (or after the same one)."""
    shift = round_number % len(names)
    return names[shift:] + names[:shift]


def table(headings, alignment, rows):
    """A Markdown table as a list of lines. alignment: "l" or "r" per
    column; rows: lists of cells already formatted."""
    lines = ["| " + " | ".join(headings) + " |",
             "|" + "|".join("---:" if a == "r" else "---" for a in alignment) + "|"]
    lines += ["|" + "|".join(" %s " % cell if cell else " " for cell in row) + "|"
              for row in rows]
    return lines


def publish(text, markdown=None, leading_newline=False):
    """Prints the report and, when markdown is a path, writes it there."""
    log(("\n" if leading_newline else "") + text)
    if markdown:
        with open(markdown, "w") as f:
            f.write(text + "\n")
