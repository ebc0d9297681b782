"""What the bench scripts share: the private environment every program
under measurement runs in, timing a program as a process, the order of
interleaved rounds, and the Markdown tables of their reports."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time


def log(text):
    print(text, flush=True)


# Variables that lead a program to its user's own settings, or that would
# carry them into a program under measurement, beside HOME and XDG_*: an
# account file or a password of the user's must never reach a bench.
_USER_VARIABLES = ("CURL_HOME", "FETCHMAILHOME", "FETCHMAILUSER", "NETRC", "MAILRC", "MAIL",
                   "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE",
                   "GNUPGHOME", "SSLKEYLOGFILE", "LC_ALL")
_private_home = None


def _make_private_home():
    global _private_home
    if _private_home is None:
        _private_home = tempfile.mkdtemp(prefix="bench-home-")
        # Programs running as another user (a server's mail processes as
        # nobody) may look at their HOME too.
        os.chmod(_private_home, 0o755)
        for folder in (".config", ".local/share", ".local/state", ".cache"):
            os.makedirs(os.path.join(_private_home, folder))
        os.makedirs(os.path.join(_private_home, "runtime"), mode=0o700)
        atexit.register(shutil.rmtree, _private_home, True)
    return _private_home


def private_environment(env=None):
    """This process's environment with HOME and the XDG folders in a private,
    empty folder of this run (made on first use, removed at exit), the
    variables that point at a user's own settings removed, and LANG
    C.UTF-8; env: variables set on top. Every program a bench measures or
    measures against runs in it, so no account file, curlrc, netrc or
    password of the machine's user changes what is measured."""
    home = _make_private_home()
    environment = {name: value for name, value in os.environ.items()
                   if name not in _USER_VARIABLES and not name.startswith("HONGYAN_")
                   and not name.startswith("XDG_") and not name.startswith("LC_")}
    environment.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        # The system-wide lists at their defaults, not the user's choice.
        "XDG_CONFIG_DIRS": "/etc/xdg",
        "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
        "LANG": "C.UTF-8",
    })
    environment.update(env or {})
    return environment


def timed(command, env=None):
    """Runs command with its output discarded and returns a dict: ok,
    returncode, wall (seconds around the process), cpu (user and system
    seconds), rss_kib and rss_mib (the peak resident set of the process, or
    of the largest of the processes it started and waited for), error (the
    end of its standard error). It runs in private_environment(env).

    The kernel keeps a process's peak resident set across exec, and a child
    of this process starts as a copy of the Python interpreter: its own
    wait4 figure would be Python's size. /usr/bin/time, a small program,
    forks the command and reports the command's figures alone."""
    environment = private_environment(env)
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
