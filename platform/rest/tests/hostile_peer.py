#!/usr/bin/env python3
"""Plays a hostile client against a REST server on HOST (127.0.0.1 by default).

hostile_peer.py PORT MODE CA CERT KEY [HOST]; prints one line:
  garbage     - random bytes over plain TCP, then the server's first answer bytes
  longline    - over TLS, one header line without end
  manyheaders - over TLS, header lines without end
For the two header modes: "cut MiB" when the server closed the connection,
"unbounded MiB" when it took everything (64 MiB).
"""
import os
import socket
import ssl
import sys

LIMIT = 64 * 1024 * 1024


def main():
    port, mode, ca, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    host = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
    raw = socket.create_connection((host, port), timeout=20)
    if mode == "garbage":
        raw.sendall(b"NOT HTTP OR TLS " + os.urandom(4096) + b"\r\n\r\n")
        try:
            print(repr(raw.recv(64)))
        except OSError as e:
            print("closed", type(e).__name__)
        return
    ctx = ssl.create_default_context(cafile=ca)
    ctx.load_cert_chain(cert, key)
    s = ctx.wrap_socket(raw, server_hostname=host)
    s.sendall(b"GET /echo HTTP/1.1\r\nHost: x\r\n" + (b"X-Long: " if mode == "longline" else b""))
    chunk = b"a" * 65536 if mode == "longline" else (b"X-A: " + b"a" * 1017 + b"\r\n") * 64
    sent = 0
    try:
        while sent < LIMIT:
            s.sendall(chunk)
            sent += len(chunk)
    except (OSError, ssl.SSLError):
        print("cut", sent // (1024 * 1024))
        return
    print("unbounded", sent // (1024 * 1024))


if __name__ == "__main__":
    main()
