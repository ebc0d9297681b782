"""What the bench scripts share: the private environment every program
under measurement runs in, a Release build of the programs a bench needs,
a free loopback port, a private Dovecot server,
timing a program as a process, the order of interleaved rounds, and the
Markdown tables of their reports."""

import atexit
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time


REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def log(text):
    print(text, flush=True)


def build(build_dir, targets):
    """Configures a Release build of this repository in build_dir (no window,
    no tests, the bench programs) and builds targets in it. cmake's output
    is shown only when a step fails, which ends the bench."""
    for command in (["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DHONGYAN_BUILD_WINDOW=OFF", "-DHONGYAN_BUILD_BENCH=ON",
                     "-DBUILD_TESTING=OFF"],
                    ["cmake", "--build", build_dir, "-j2", "--target", *targets]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.stdout.write(done.stdout.decode(errors="replace"))
            raise RuntimeError("build failed: " + " ".join(command))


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


def python_sender(subject, sender, recipient, starttls=False):
    """The source of a Python smtplib client, the peer that the send benches
    time: it sends a message from sender to recipient with the text of a
    file as its body and a file attached, to a server on 127.0.0.1. Its
    arguments: port, body and attachment; with starttls, port, the CA file
    that the server's certificate must chain to, body and attachment."""
    if starttls:
        imports, arguments = "smtplib, ssl, sys", "port, ca, body, path"
        values = "int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]"
        secure = "    smtp.starttls(context=ssl.create_default_context(cafile=ca))\n"
    else:
        imports, arguments = "smtplib, sys", "port, body, path"
        values = "int(sys.argv[1]), sys.argv[2], sys.argv[3]"
        secure = ""
    return ("\n"
            f"import {imports}\n"
            "from email.message import EmailMessage\n"
            f"{arguments} = {values}\n"
            "msg = EmailMessage()\n"
            f"msg['Subject'] = {subject!r}\n"
            f"msg['From'] = {sender!r}\n"
            f"msg['To'] = {recipient!r}\n"
            "msg.set_content(open(body, encoding='utf-8').read())\n"
            "with open(path, 'rb') as f:\n"
            "    msg.add_attachment(f.read(), maintype='application', subtype='octet-stream',\n"
            "                       filename=path.rsplit('/', 1)[-1])\n"
            "with smtplib.SMTP('127.0.0.1', port) as smtp:\n"
            + secure +
            "    smtp.send_message(msg)\n")


def free_port():
    """A loopback TCP port that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop_process(process, seconds):
    """Ends a server this bench started: SIGTERM, and SIGKILL when it has
    not exited after seconds."""
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


DOVECOT = "/usr/sbin/dovecot"


class Dovecot:
    """A private Dovecot server for one protocol ("imap" or "pop3") on a free
    loopback port without TLS: its own configuration file, base_dir, state
    and mail folders under work/dovecot; users, each with password in a
    passwd-file; as root, the mail processes run as nobody. settings: more
    lines for the configuration. It runs in private_environment(); a server
    that does not answer within 20 seconds ends the bench."""

    def __init__(self, work, protocol, users, password, auth_mechanisms="plain", settings=""):
        self.dir = os.path.join(work, "dovecot")
        os.makedirs(self.dir)
        os.chmod(work, 0o755)
        os.chmod(self.dir, 0o755)
        for folder in ("base", "state", "mail"):
            os.makedirs(os.path.join(self.dir, folder))
        if os.geteuid() == 0:
            try:
                nobody = pwd.getpwnam("nobody")
                self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
            except KeyError:
                self.uid = self.gid = 65534
            internal, login = "dovecot", "dovenull"
        else:
            self.uid, self.gid = os.geteuid(), os.getegid()
            internal = login = pwd.getpwuid(os.geteuid()).pw_name
        self.port = free_port()
        passwd = os.path.join(self.dir, "passwd")
        with open(passwd, "w") as f:
            for user in users:
                f.write("%s:{PLAIN}%s\n" % (user, password))
        mail = os.path.join(self.dir, "mail")
        config = os.path.join(self.dir, "dovecot.conf")
        with open(config, "w") as f:
            f.write(
                f"protocols = {protocol}\n"
                "listen = 127.0.0.1\n"
                f"base_dir = {self.dir}/base\n"
                f"state_dir = {self.dir}/state\n"
                f"log_path = {self.dir}/dovecot.log\n"
                f"default_internal_user = {internal}\n"
                f"default_login_user = {login}\n"
                f"first_valid_uid = {self.uid}\n"
                f"first_valid_gid = {self.gid}\n"
                "ssl = no\n"
                "disable_plaintext_auth = no\n"
                f"auth_mechanisms = {auth_mechanisms}\n"
                f"mail_location = maildir:{mail}/%u\n"
                + settings +
                "passdb {\n"
                "  driver = passwd-file\n"
                f"  args = scheme=PLAIN {passwd}\n"
                "}\n"
                "userdb {\n"
                "  driver = static\n"
                f"  args = uid={self.uid} gid={self.gid} home={mail}/%u\n"
                "}\n"
                f"service {protocol}-login {{\n"
                f"  inet_listener {protocol} {{\n"
                "    address = 127.0.0.1\n"
                f"    port = {self.port}\n"
                "  }\n"
                f"  inet_listener {protocol}s {{\n"
                "    port = 0\n"
                "  }\n"
                "}\n")
        self.process = subprocess.Popen([DOVECOT, "-F", "-c", config],
                                        env=private_environment())
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    sys.exit("dovecot did not start: " + self.log())
                time.sleep(0.05)

    def mailbox(self, user):
        """The user's Maildir (its INBOX)."""
        return os.path.join(self.dir, "mail", user)

    def own_mail(self):
        """Hands every folder and file under the mail folder, made by this
        process, to the user the mail processes run as."""
        for root, folders, files in os.walk(os.path.join(self.dir, "mail")):
            for entry in [root] + [os.path.join(root, f) for f in files]:
                os.chown(entry, self.uid, self.gid)
        os.chown(os.path.join(self.dir, "mail"), self.uid, self.gid)

    def log(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log")) as f:
                return f.read()
        except OSError:
            return "(no log)"

    def stop(self):
        stop_process(self.process, 10)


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


def interleaved_rounds(runs, rounds, before=None):
    """Runs each of runs (name -> a callable that returns wall seconds and
    peak RSS in KiB) once a round for rounds rounds, in the order of
    rotated(), and before() first each time when it is given. Returns the
    wall times (name -> a list of seconds, one a round) and the peak RSS
    (name -> the largest KiB of its rounds)."""
    times = {name: [] for name in runs}
    rss = {name: 0 for name in runs}
    for round_number in range(rounds):
        for name in rotated(list(runs), round_number):
            if before is not None:
                before()
            wall, peak = runs[name]()
            times[name].append(wall)
            rss[name] = max(rss[name], peak)
    return times, rss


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
