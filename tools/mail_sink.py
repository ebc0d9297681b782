#!/usr/bin/python3
"""A local SMTP server that keeps every message it receives.

Listens on every local IPv4 address (port 25 unless told otherwise), accepts
any sender and recipient, and saves each message, byte for byte as it came
after the DATA command, as one file in a Maildir. Runs until it is
interrupted or terminated.

Usage: mail_sink.py [--port PORT] MAILDIR
"""

import argparse
import mailbox
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class MaildirSink:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.maildir = None

    def open(self):
        # Only once the port is ours: a sink that cannot listen leaves no
        # empty Maildir behind.
        self.maildir = mailbox.Maildir(self.root, create=True)

    async def handle_DATA(self, server, session, envelope):
        # The raw bytes, not a parsed and re-serialised message, so that what
        # lands in the Maildir is exactly what the client sent. The server
        # takes the line end of the last line as part of the end-of-data
        # mark; it belongs to the message.
        content = envelope.original_content
        if not content.endswith(b"\r\n"):
            content += b"\r\n"
        key = self.maildir.add(content)
        path = os.path.join(self.root, "new", key)
        recipients = ", ".join(envelope.rcpt_tos)
        print(f"Received mail from <{envelope.mail_from}> to {recipients}: {path}", flush=True)
        return "250 OK"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("maildir")
    args = parser.parse_args()

    sink = MaildirSink(args.maildir)
    controller = Controller(sink, hostname="0.0.0.0", port=args.port)
    try:
        controller.start()
    except OSError as error:
        print(f"Cannot listen on port {args.port}: {error.strerror}", file=sys.stderr, flush=True)
        return 2
    try:
        sink.open()
    except OSError as error:
        controller.stop()
        print(f"Cannot create the Maildir {sink.root}: {error.strerror}", file=sys.stderr,
              flush=True)
        return 2

    stop = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda *_: stop.set())
    print(f"Listening on port {args.port} of every local address; mail goes to {sink.root}",
          flush=True)
    stop.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
