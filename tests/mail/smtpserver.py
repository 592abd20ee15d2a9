#!/usr/bin/python3
"""A real SMTP server on 127.0.0.1 for the mail tests (aiosmtpd).

smtpserver.py OUTDIR MODE [--cert C --key K] [--user U --password P] [--refuse ADDRESS]
              [--refuse-auth] [--hold-quit SECONDS]
MODE: plain (no STARTTLS), starttls, implicit. Prints the port on stdout once it listens; each
accepted message is written to OUTDIR as <n>.eml with its envelope in <n>.env (one recipient a
line, the sender first); the file is renamed into place, so a counted file is complete.
--hold-quit makes the answer to QUIT wait that long; each QUIT received is counted in
OUTDIR/quit (one line each) the moment it arrives.
"""
import argparse
import asyncio
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, SMTP


class Handler:
    def __init__(self, outdir, refuse, hold_quit):
        self.outdir = outdir
        self.refuse = {a.lower() for a in refuse}
        self.hold_quit = hold_quit
        self.count = 0

    async def handle_QUIT(self, server, session, envelope):
        with open(os.path.join(self.outdir, "quit"), "a") as f:
            f.write("quit\n")
        if self.hold_quit:
            await asyncio.sleep(self.hold_quit)
        return "221 Bye"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refuse:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, "%06d" % self.count)
        with open(base + ".env.tmp", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 2.0.0 queued as %06d" % self.count


def main():
    p = argparse.ArgumentParser()
    p.add_argument("outdir")
    p.add_argument("mode", choices=["plain", "starttls", "implicit"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--hold-quit", type=float, default=0)
    a = p.parse_args()

    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (a.user is not None and auth_data.login.decode() == a.user
              and auth_data.password.decode() == a.password)
        return AuthResult(success=ok, handled=False)

    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()

    kwargs = dict(hostname="127.0.0.1", port=port, enable_SMTPUTF8=True)
    if a.user:
        kwargs.update(authenticator=authenticator, auth_require_tls=True)
    else:
        kwargs.update(auth_require_tls=True)
    if a.mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    elif a.mode == "implicit":
        kwargs.update(ssl_context=context)
    controller = Controller(Handler(a.outdir, a.refuse, a.hold_quit), **kwargs)
    controller.start()
    print(port, flush=True)
    try:
        sys.stdin.read()  # runs until the test closes our stdin
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
