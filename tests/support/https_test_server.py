#!/usr/bin/env python3
"""A small HTTPS server for the tests of the HTTP client and the resource loader.

Makes a throw-away certificate authority and a server certificate for 127.0.0.1 with the
openssl command, plus a second authority that signs the certificate of an "untrusted" port,
then serves fixed, slow and never-ending replies on 127.0.0.1 with ephemeral ports. Keys and
certificates already in --dir (a test process's earlier server made them) are used as they are:
making them took more than half of a server's start.

Protocol with the test (line based):
  stdout  "READY <trusted port> <untrusted port>" once listening, then
          "REQUEST <method> <path>" when a request has been read, before it is answered,
          "ABORTED <path>" when the client went away while a hold or a stall was waiting.
  stdin   "RELEASE <name>" lets the holds of that name finish; end of input stops the server.

Routes:
  /status/<code>        that status, text/plain body
  /json                 200 with a JSON body, its Content-Type named in lower case as HTTP/2 does
  /double-content-type  Content-Type twice: application/json first, then text/html
  /echo                 200 with a JSON description of the request (method, headers, body hex)
  /slow?bytes=N&ms=M    N body bytes, one every M milliseconds
  /never                announces a large body and trickles bytes until the client goes
  /bytes?n=N            200 with N bytes, byte i being i % 251
  /unannounced?n=N      the same without a Content-Length: the body ends when the connection does
  /redirect?n=K&to=P    a 302 chain of K redirects ending at P (a path or a whole URL)
  /hold/<name>?bytes=N  200 announcing N bytes (byte i being i % 251): half of them at once, the
                        rest after "RELEASE <name>"
  /stall                200 announcing 1000 bytes, sends one and then nothing until the client goes
  /many-fields?n=N      200 with a JSON body; the fields "X-Field-0: 0" to "X-Field-<N-1>: <N-1>"
                        come before its Content-Type
Every reply carries the Date "Tue, 15 Nov 1994 08:12:31 GMT".
"""

import argparse
import contextlib
import fcntl
import http.server
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
from urllib.parse import parse_qs, quote, urlsplit

OUTPUT_LOCK = threading.Lock()
HOLDS_LOCK = threading.Lock()
HOLDS = {}


def hold_event(name):
    with HOLDS_LOCK:
        return HOLDS.setdefault(name, threading.Event())


def pattern(start, end):
    return bytes(i % 251 for i in range(start, end))


def announce(line):
    with OUTPUT_LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def certificates_locked(directory):
    """Holds the directory's lock while its keys and certificates are looked at or made, so two
    servers starting side by side never read a half-written one."""
    with open(os.path.join(directory, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def make_authority(directory, name):
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".pem")
    if os.path.exists(cert):
        return key, cert
    openssl("req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=Ovrix test " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def make_server_certificate(directory, name, authority, alt_names="IP:127.0.0.1,DNS:localhost"):
    authority_key, authority_cert = authority
    key = os.path.join(directory, name + ".key")
    request = os.path.join(directory, name + ".csr")
    cert = os.path.join(directory, name + ".pem")
    if os.path.exists(cert):
        return key, cert
    extensions = os.path.join(directory, name + ".ext")
    with open(extensions, "w") as out:
        out.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=" + alt_names + "\n")
    openssl("req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", request, "-CA", authority_cert, "-CAkey", authority_key,
            "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2",
            "-extfile", extensions, "-out", cert)
    return key, cert


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def date_time_string(self, timestamp=None):
        # A fixed "Date" field, so that tests can check how it is read.
        return "Tue, 15 Nov 1994 08:12:31 GMT"

    def do_GET(self):
        self.route(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        self.route(self.rfile.read(length) if length > 0 else b"")

    def route(self, body):
        url = urlsplit(self.path)
        announce("REQUEST %s %s" % (self.command, url.path))
        query = parse_qs(url.query)
        if url.path.startswith("/status/"):
            self.reply(int(url.path[len("/status/"):]), [("Content-Type", "text/plain")], b"status")
        elif url.path == "/json":
            self.reply(200, [("content-type", "application/json")], b'{"ok": true, "items": [1, 2, 3]}')
        elif url.path == "/double-content-type":
            self.reply(200, [("Content-Type", "application/json"), ("Content-Type", "text/html")], b'{"first": 1}')
        elif url.path == "/echo":
            description = {
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body_hex": body.hex(),
            }
            self.reply(200, [("Content-Type", "application/json")], json.dumps(description).encode())
        elif url.path == "/slow":
            count = int(query.get("bytes", ["10"])[0])
            delay = int(query.get("ms", ["100"])[0]) / 1000.0
            self.trickle(count, delay)
        elif url.path == "/never":
            self.trickle(None, 0.05)
        elif url.path == "/bytes":
            self.send_bytes(int(query.get("n", ["0"])[0]))
        elif url.path == "/unannounced":
            self.send_bytes(int(query.get("n", ["0"])[0]), announced=False)
        elif url.path == "/redirect":
            count = int(query.get("n", ["1"])[0])
            target = query.get("to", ["/bytes?n=10"])[0]
            if count > 1:
                target = "/redirect?n=%d&to=%s" % (count - 1, quote(target, safe=""))
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path.startswith("/hold/"):
            self.hold(url.path, url.path[len("/hold/"):], int(query.get("bytes", ["1000"])[0]))
        elif url.path == "/many-fields":
            count = int(query.get("n", ["1"])[0])
            fields = [("X-Field-%d" % i, str(i)) for i in range(count)] + [("Content-Type", "application/json")]
            self.reply(200, fields, b'{}')
        elif url.path == "/stall":
            if self.begin_waiting_reply(url.path, 1000, b"x"):
                self.wait_for(url.path, None)
        else:
            self.reply(404, [("Content-Type", "text/plain")], b"no such route")

    def reply(self, status, headers, body):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_bytes(self, count, announced=True):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announced:
            self.send_header("Content-Length", str(count))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        chunk = 1 << 16
        try:
            for start in range(0, count, chunk):
                self.wfile.write(pattern(start, min(count, start + chunk)))
        except OSError:
            self.close_connection = True

    def hold(self, path, name, count):
        half = count // 2
        if self.begin_waiting_reply(path, count, pattern(0, half)) and self.wait_for(path, hold_event(name)):
            self.wfile.write(pattern(half, count))
            self.wfile.flush()

    def begin_waiting_reply(self, path, count, first):
        """Sends the header and the first bytes; False (announced) when the client has gone."""
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(count))
            self.end_headers()
            self.wfile.write(first)
            self.wfile.flush()
        except OSError:
            announce("ABORTED %s" % path)
            self.close_connection = True
            return False
        return True

    def wait_for(self, path, event):
        """True once the event is set; False (announced) when the client goes away first."""
        while event is None or not event.wait(0.05):
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if readable:
                try:
                    gone = self.connection.recv(1) == b""
                except (ssl.SSLError, OSError):
                    gone = True
                if gone:
                    announce("ABORTED %s" % path)
                    self.close_connection = True
                    return False
        return True

    def trickle(self, count, delay):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count if count is not None else 1 << 40))
        self.end_headers()
        self.wfile.flush()
        sent = 0
        try:
            while count is None or sent < count:
                self.wfile.write(b"x")
                self.wfile.flush()
                sent += 1
                time.sleep(delay)
        except OSError:
            self.close_connection = True


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that refuses the
        # certificate never holds up the others.
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        except OSError:
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def serve(certificate):
    key, cert = certificate
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = TlsServer(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="owner-only directory for the keys and certificates")
    arguments = parser.parse_args()

    with certificates_locked(arguments.dir):
        trusted_authority = make_authority(arguments.dir, "ca")
        rogue_authority = make_authority(arguments.dir, "rogue-ca")
        trusted_certificate = make_server_certificate(arguments.dir, "server", trusted_authority)
        untrusted_certificate = make_server_certificate(arguments.dir, "rogue-server", rogue_authority)
    trusted = serve(trusted_certificate)
    untrusted = serve(untrusted_certificate)
    announce("READY %d %d" % (trusted.server_address[1], untrusted.server_address[1]))

    # Runs until the test closes our standard input (or goes away).
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "RELEASE":
            hold_event(words[1]).set()
    os._exit(0)


if __name__ == "__main__":
    main()
