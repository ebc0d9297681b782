#!/usr/bin/python3
"""The local mail sink takes a message of any size and keeps it exactly.

Starts tools/mail_sink.py on a free loopback port, sends a 100 MiB message
(dot lines, a line far longer than any buffer, 8-bit bytes) and a small one
over one connection, and checks the Maildir files byte for byte and the
sink's peak memory.
Usage: mail_sink_test.py SOURCE_DIR
"""
import hashlib
import os
import smtplib
import socket
import subprocess
import sys
import tempfile


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def big_message():
    head = b"From: a@example.com\r\nTo: b@example.com\r\nSubject: big\r\n\r\n"
    lines = [b".leading dot\r\n", b"x" * 300_000 + b"\r\n", bytes(range(128, 256)) + b"\r\n"]
    block = b"".join(b"%07d " % n + b"y" * 68 + b"\r\n" for n in range(13_000))
    body = b"".join(lines) + block * (100 * 2**20 // len(block))
    return head + body


def stuffed(text):
    return b"\r\n".join(b"." + line if line.startswith(b".") else line
                        for line in text.split(b"\r\n"))


def main():
    source = sys.argv[1]
    port = free_port()
    with tempfile.TemporaryDirectory() as work:
        maildir = os.path.join(work, "Maildir")
        sink = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(source, "tools", "mail_sink.py"),
             "--port", str(port), maildir],
            stdout=subprocess.PIPE, text=True)
        try:
            assert sink.stdout.readline().startswith("Listening"), "sink did not start"
            big = big_message()
            small = b"Subject: small\r\n\r\n..two dots\r\nlast line\r\n"
            with smtplib.SMTP("127.0.0.1", port) as client:
                client.ehlo()
                for message in (big, small):
                    client.mail("a@example.com")
                    client.rcpt("b@example.com")
                    # Already CR LF and dot-stuffed: data() would stuff again.
                    client.putcmd("data")
                    code, reply = client.getreply()
                    assert code == 354, (code, reply)
                    client.send(stuffed(message) + b".\r\n")
                    code, reply = client.getreply()
                    assert code == 250, reply
            for _ in range(2):
                sink.stdout.readline()
            kept = sorted(os.path.join(maildir, "new", name)
                          for name in os.listdir(os.path.join(maildir, "new")))
            assert len(kept) == 2, kept
            contents = sorted((open(path, "rb").read() for path in kept), key=len)
            assert contents[0] == small, contents[0]
            assert hashlib.sha256(contents[1]).digest() == hashlib.sha256(big).digest(), \
                "the big message was changed"
            assert not os.listdir(os.path.join(maildir, "tmp"))
            with open(f"/proc/{sink.pid}/status") as status:
                peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM"))
            # The message is 100 MiB; a sink that held it would be far above this.
            assert peak < 60 * 1024, f"sink peak memory {peak} KiB"
            print(f"mail sink test passed: {len(big)} bytes kept, sink peak {peak} KiB")
        finally:
            sink.terminate()
            sink.wait()


if __name__ == "__main__":
    main()
