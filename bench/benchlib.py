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
    """Runs command with its output discarded and returns a dict: ok, wall
    (seconds around the process), cpu (user and system seconds), rss_kib and
    rss_mib (the peak resident set of the process, or of the largest of the
    processes it started and waited for), error (the end of its standard
    error). env: variables added to this process's environment."""
    environment = dict(os.environ, **env) if env else None
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err,
                                   env=environment)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        # Reaped here; Popen must not wait for it again.
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        error = err.read().decode(errors="replace")
    return {
        "ok": process.returncode == 0,
        "returncode": process.returncode,
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        # Linux counts ru_maxrss in KiB.
        "rss_kib": usage.ru_maxrss,
        "rss_mib": usage.ru_maxrss / 1024,
        "error": error[-500:],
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
