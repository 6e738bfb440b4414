#!/usr/bin/env python3
"""A raw-socket HTTP peer that does exactly what a test scripts, byte for byte.

Usage: wire_peer.py ADDRESS SCRIPT.json OUTDIR

The script is a JSON list; connection N (in accept order) runs entry N, the
last entry serving every later connection. An entry is a list of steps:
  ["recv_head"]            read until the blank line of a request head
  ["recv", n]              read n more bytes (or until the peer closes)
  ["recv_all"]             read until the peer closes
  ["send", text]           send text (each character one byte)
  ["send_zeros", n]        send n zero bytes
  ["trickle", text, ms]    send text one byte at a time, ms apart
  ["sleep", ms]
  ["hold", ms]             keep the connection without reading
  ["close"]
  ["digest", user, realm, password, nonce, method]
                           check the Authorization header of the last head
                           against RFC 2617's computation (no qop); writes
                           "ok" or "bad" to OUTDIR/digest-N
Everything received on connection N goes to OUTDIR/conn-N, and OUTDIR/done-N
appears once that connection is closed; OUTDIR/count holds the number of
connections accepted. The port goes to stdout first.
"""
import hashlib
import json
import os
import re
import socket
import sys
import threading
import time


def md5(s):
    return hashlib.md5(s.encode("latin-1")).hexdigest()


def main():
    addr, script_path, outdir = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(script_path) as f:
        script = json.load(f)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, 0))
    srv.listen(64)
    print(srv.getsockname()[1], flush=True)
    lock = threading.Lock()
    count = [0]

    def serve(conn, n, steps):
        received = bytearray()
        pos = [0]  # bytes of received that earlier steps consumed
        last_head = b""

        def save():
            with open(os.path.join(outdir, "conn-%d" % n), "wb") as f:
                f.write(received)

        conn.settimeout(30)
        try:
            for step in steps:
                op = step[0]
                if op == "recv_head":
                    start = pos[0]
                    while b"\r\n\r\n" not in received[start:]:
                        data = conn.recv(65536)
                        if not data:
                            break
                        received.extend(data)
                    end = received.find(b"\r\n\r\n", start)
                    pos[0] = end + 4 if end >= 0 else len(received)
                    last_head = bytes(received[start:pos[0]])
                    save()
                elif op == "recv":
                    want = pos[0] + step[1]
                    while len(received) < want:
                        data = conn.recv(65536)
                        if not data:
                            break
                        received.extend(data)
                    pos[0] = min(want, len(received))
                    save()
                elif op == "recv_all":
                    while True:
                        data = conn.recv(65536)
                        if not data:
                            break
                        received.extend(data)
                    save()
                elif op == "send":
                    conn.sendall(step[1].encode("latin-1"))
                elif op == "trickle":
                    for i, ch in enumerate(step[1].encode("latin-1")):
                        if i > 0:
                            time.sleep(step[2] / 1000.0)
                        conn.sendall(bytes([ch]))
                elif op == "send_zeros":
                    conn.sendall(b"\0" * step[1])
                elif op in ("sleep", "hold"):
                    time.sleep(step[1] / 1000.0)
                elif op == "close":
                    break
                elif op == "digest":
                    user, realm, password, nonce, method = step[1:6]
                    head = last_head.decode("latin-1")
                    m = re.search(r'\r\nAuthorization: Digest username="([^"]*)",realm="([^"]*)",'
                                  r'nonce="([^"]*)",uri="([^"]*)",response="([0-9a-f]{32})"\r\n', head)
                    ok = False
                    if m and m.group(1) == user and m.group(2) == realm and m.group(3) == nonce:
                        uri = m.group(4)
                        want = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, password)), nonce,
                                                 md5("%s:%s" % (method, uri))))
                        ok = m.group(5) == want
                    with open(os.path.join(outdir, "digest-%d" % n), "w") as f:
                        f.write("ok" if ok else "bad")
        except OSError:
            pass
        finally:
            save()
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
            with open(os.path.join(outdir, "done-%d" % n), "w") as f:
                f.write("done")

    while True:
        conn, _ = srv.accept()
        with lock:
            n = count[0]
            count[0] += 1
            with open(os.path.join(outdir, "count"), "w") as f:
                f.write(str(count[0]))
        steps = script[min(n, len(script) - 1)]
        threading.Thread(target=serve, args=(conn, n, steps), daemon=True).start()


if __name__ == "__main__":
    main()
