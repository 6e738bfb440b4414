#!/usr/bin/env python3
"""HTTP peer for the REST client tests, on the standard library only.

  peer.py serve  (--tls CERT KEY [--client-ca CA] | --unix PATH)
  peer.py silent (--tls ... | --unix PATH)   accepts connections, never answers

Prints "READY <port or path>" once listening. Paths served (POST):
  /echo        200, the request body back; X-Seen-* headers report what arrived
  /status/<n>  status n with the body "status <n>"
  /big/<n>     200 with n bytes of "x"
  /stall       reads the request, then never answers
  /close       answers 413 without reading the body and closes
"""
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        if self.path.startswith("/close"):
            # Answers before reading the body and closes: the client is
            # still writing when the connection goes away.
            self.close_connection = True
            self.reply(413, b"closed", [("Connection", "close")])
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        path = self.path
        if path.startswith("/echo"):
            seen = [("X-Seen-Path", path),
                    ("X-Seen-Method", self.command),
                    ("X-Seen-Content-Type", self.headers.get("Content-Type", "")),
                    ("X-Seen-Content-Length", self.headers.get("Content-Length", "")),
                    ("X-Seen-Content-Length-Count",
                     str(len(self.headers.get_all("Content-Length") or []))),
                    ("X-Seen-Custom", self.headers.get("X-Custom", "")),
                    ("X-Seen-Cookie", self.headers.get("Cookie", ""))]
            if isinstance(self.connection, ssl.SSLSocket):
                peer = self.connection.getpeercert()
                cn = ""
                for rdn in (peer or {}).get("subject", ()):
                    for key, value in rdn:
                        if key == "commonName":
                            cn = value
                seen.append(("X-Seen-Client-CN", cn))
            self.reply(200, body, seen)
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.reply(code, ("status %d" % code).encode())
        elif path.startswith("/big/"):
            self.reply(200, b"x" * int(path.split("/")[2]))
        elif path.startswith("/stall"):
            time.sleep(3600)
        else:
            self.reply(404, b"no such path")


class TcpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def silent(listener):
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)  # kept open, never read or written


def main():
    mode = sys.argv[1]
    args = sys.argv[2:]
    unix_path = None
    ctx = None
    if args[0] == "--unix":
        unix_path = args[1]
    else:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[1], args[2])
        if len(args) > 3 and args[3] == "--client-ca":
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(args[4])

    if mode == "silent":
        if unix_path:
            if os.path.exists(unix_path):
                os.unlink(unix_path)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(unix_path)
            where = unix_path
        else:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            where = str(listener.getsockname()[1])
        listener.listen(16)
        print("READY", where, flush=True)
        silent(listener)
        return

    if unix_path:
        if os.path.exists(unix_path):
            os.unlink(unix_path)
        server = UnixServer(unix_path, Handler)
        where = unix_path
    else:
        server = TcpServer(("127.0.0.1", 0), Handler)
        # The handshake runs in the handler thread, so one stuck client
        # cannot hold up the others.
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
        where = str(server.server_address[1])
    print("READY", where, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
