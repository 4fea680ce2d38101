#!/usr/bin/env python3
"""An HTTPS server whose replies the test scripts per path, and which reports every request.

Uses the certificate helpers of https_test_server.py (which reuse what an earlier server of the
test process made in --dir): a throw-away certificate authority made with the openssl command,
and three ports on 127.0.0.1:
  main        a certificate for 127.0.0.1 from that authority
  second      the same certificate on another port (same host, other port)
  other-host  a certificate from the same authority that names only the host "other.invalid"

Protocol with the test (line based; <hex> is the hex of a byte string, "-" the empty one):
  stdout  "READY <main port> <second port> <other-host port>" once listening, then
          "REQUEST <id> <client port> <method> <hex target> <hex header lines> <hex body>" when a
          request has been read, before it is answered (header lines are "name: value\\n"),
          "ABORTED <id>" when the client went away while a reply was held, stalled or trickled,
          "OK" after each command below has taken effect.
  stdin   "SCRIPT <path> <mode> <status> <hex content type> <hex body>" sets how requests for
          the path (the target without its query) are answered, from the next request on:
            answer   at once with that status, Content-Type and body
            hold     not until "ANSWER <id> ..." for that request (or the client goes away)
            stall    200 announcing 1000 bytes of application/octet-stream, one byte, then nothing
            trickle  200 announcing 1000 bytes of application/octet-stream, one byte every 200 ms
          "ANSWER <id> <status> <hex content type> <hex body>" answers a held request.
          End of input stops the server.
Paths without a script are answered 404 with a text/plain body.
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time
from urllib.parse import urlsplit

from https_test_server import (Handler, TlsServer, announce, certificates_locked, make_authority,
                               make_server_certificate)

STATE_LOCK = threading.Lock()
SCRIPTS = {}
HELD = {}
NEXT_ID = [1]


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def tohex(data):
    return data.hex() if data else "-"


class Held:
    def __init__(self):
        self.event = threading.Event()
        self.reply = None


class ScriptedHandler(Handler):
    """Serves the scripts in place of the routes; holds and stalls wait as the test server's own
    do, under the request's id."""

    def route(self, body):
        path = urlsplit(self.path).path
        with STATE_LOCK:
            request_id = NEXT_ID[0]
            NEXT_ID[0] += 1
            script = SCRIPTS.get(path)
            held = None
            if script is not None and script[0] == "hold":
                held = HELD[request_id] = Held()
        lines = "".join("%s: %s\n" % (name, value) for name, value in self.headers.items())
        announce("REQUEST %d %d %s %s %s %s" % (request_id, self.client_address[1], self.command,
                                                 tohex(self.path.encode()), tohex(lines.encode()), tohex(body)))
        if script is None:
            self.send_scripted((404, "text/plain", b"no script"))
            return
        mode, reply = script
        name = str(request_id)
        if mode == "answer":
            self.send_scripted(reply)
        elif mode == "hold":
            if self.wait_for(name, held.event):
                self.send_scripted(held.reply)
        elif mode == "stall":
            if self.begin_waiting_reply(name, 1000, b"x"):
                self.wait_for(name, None)
        elif mode == "trickle":
            if self.begin_waiting_reply(name, 1000, b"x"):
                self.trickle_until_gone(name)

    def send_scripted(self, reply):
        status, content_type, body = reply
        try:
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def trickle_until_gone(self, name):
        for _ in range(999):
            time.sleep(0.2)
            try:
                self.wfile.write(b"x")
                self.wfile.flush()
            except OSError:
                announce("ABORTED %s" % name)
                self.close_connection = True
                return


class ScriptedServer(TlsServer):
    def __init__(self, context):
        http.server.ThreadingHTTPServer.__init__(self, ("127.0.0.1", 0), ScriptedHandler)
        self.context = context


def serve(certificate):
    key, cert = certificate
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = ScriptedServer(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def command(words):
    if len(words) == 6 and words[0] == "SCRIPT":
        with STATE_LOCK:
            SCRIPTS[words[1]] = (words[2], (int(words[3]), unhex(words[4]).decode(), unhex(words[5])))
    elif len(words) == 5 and words[0] == "ANSWER":
        with STATE_LOCK:
            held = HELD.pop(int(words[1]), None)
        if held is not None:
            held.reply = (int(words[2]), unhex(words[3]).decode(), unhex(words[4]))
            held.event.set()
    announce("OK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="owner-only directory for the keys and certificates")
    arguments = parser.parse_args()

    with certificates_locked(arguments.dir):
        authority = make_authority(arguments.dir, "ca")
        certificate = make_server_certificate(arguments.dir, "server", authority)
        other_host = make_server_certificate(arguments.dir, "other-host", authority, "DNS:other.invalid")
    servers = [serve(certificate), serve(certificate), serve(other_host)]
    announce("READY %d %d %d" % tuple(server.server_address[1] for server in servers))

    # Runs until the test closes our standard input (or goes away).
    for line in sys.stdin:
        command(line.split())
    os._exit(0)


if __name__ == "__main__":
    main()
