#!/usr/bin/env python3
"""Slow, silent and numerous peers of a REST server, each printing one line.

slow_peer.py flood HOST PORT SILENT TRICKLE
    SILENT connections that send nothing and TRICKLE that send a TLS
    ClientHello one byte every 5 s; prints "ready OPEN" once all are open,
    then keeps trickling until killed.
slow_peer.py limit HOST PORT N EXTRA
    N silent connections, then EXTRA more that each send a ClientHello;
    prints "refused R open O took S": how many of the extra ones the server
    closed without a word of TLS, how many of the first N are still open
    then, and the seconds all that took.
slow_peer.py deadline HOST PORT MODE INTERVAL CA CERT KEY
    MODE silent: connect, send nothing; trickle: a ClientHello one byte every
    INTERVAL seconds; head: handshake, then a request head one byte every
    INTERVAL; body: handshake, a head announcing 100,000 bytes, then a byte
    every INTERVAL; stall:
    handshake, a head announcing 16 MiB - 1 bytes, all of them but the last,
    then nothing (counted from the last one sent); idle: handshake, one
    request, then nothing. Prints "closed SECONDS" (counted
    from the connect, the handshake's end, or the response) or "open SECONDS"
    when the server still holds the connection after 190 s, trickling or not.
slow_peer.py bodies HOST PORT CA CERT KEY COUNT
    COUNT connections, one after the other, each with a head announcing a
    body of 16 MiB - 1 bytes and "Expect: 100-continue", and no body; prints
    the status each got (100 when the server waits for its body), then
    ends the first and prints the status of one more such connection.
slow_peer.py fields HOST PORT CA CERT KEY COUNT VALUE_BYTES
    one GET /echo with COUNT extra header lines of VALUE_BYTES each; prints
    the status code and "closed" or "kept" for the connection after it.
"""
import resource
import select
import socket
import ssl
import sys
import time


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def client_hello():
    ctx = ssl.create_default_context()
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def connect(host, port):
    s = socket.create_connection((host, port), timeout=20)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def tls(raw, host, ca, cert, key):
    """raw wrapped in TLS with the client certificate, after the handshake."""
    ctx = ssl.create_default_context(cafile=ca)
    ctx.load_cert_chain(cert, key)
    return ctx.wrap_socket(raw, server_hostname=host)


def read_head(s):
    """What the server sends up to the end of a response head, or until it
    closes the connection."""
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    return got


def closed_by_peer(s, wait):
    """True when the server closes s within wait seconds. Over TLS the socket
    also turns readable for records that carry no data (session tickets):
    those are read without blocking and the wait goes on."""
    p = select.poll()
    p.register(s, select.POLLIN)
    end = time.monotonic() + wait
    while True:
        left = max(0.0, end - time.monotonic())
        if not p.poll(left * 1000):
            return False
        timeout = s.gettimeout()
        s.settimeout(0)
        try:
            return s.recv(1) == b""
        except (ssl.SSLWantReadError, BlockingIOError):
            if left == 0:
                return False
        except OSError:
            return True
        finally:
            s.settimeout(timeout)


def flood(host, port, silent, trickle):
    raise_fd_limit()
    hello = client_hello()
    quiet = [connect(host, port) for _ in range(silent)]
    slow = [connect(host, port) for _ in range(trickle)]
    for s in slow:
        s.send(hello[:1])
    sent = 1
    print("ready", len(quiet) + len(slow), flush=True)
    while True:
        time.sleep(5)
        for s in slow:
            try:
                s.send(hello[sent:sent + 1])
            except OSError:
                pass
        sent += 1


def refused_at_accept(s, hello):
    """True when the server closes s without answering its ClientHello: a
    connection it took would get a ServerHello back."""
    try:
        s.sendall(hello)
        return s.recv(1) == b""
    except socket.timeout:
        return False
    except OSError:
        return True


def limit(host, port, n, extra):
    raise_fd_limit()
    hello = client_hello()
    start = time.monotonic()
    first = [connect(host, port) for _ in range(n)]
    more = []
    refused = 0
    for _ in range(extra):
        try:
            more.append(connect(host, port))
        except ConnectionResetError:
            # Taken and closed by the server before the connect returned.
            refused += 1
    refused += sum(1 for s in more if refused_at_accept(s, hello))
    still = sum(1 for s in first if not closed_by_peer(s, 0))
    print("refused", refused, "open", still, "took %.1f" % (time.monotonic() - start), flush=True)


HOLD = 190  # how long a deadline run waits for the server to close


def wait_for_close(s, since):
    while time.monotonic() - since < HOLD:
        if closed_by_peer(s, 0.2):
            return "closed %.2f" % (time.monotonic() - since)
    return "open %.2f" % (time.monotonic() - since)


def trickle(s, data, start, interval):
    """Sends data a byte every interval seconds until the server closes s,
    or until it has held s as long as a run waits; the outcome."""
    for b in data:
        if time.monotonic() - start >= HOLD:
            break
        try:
            s.send(bytes([b]))
        except OSError:
            break
        if closed_by_peer(s, interval):
            break
    return wait_for_close(s, start)


def deadline(host, port, mode, interval, ca, cert, key):
    raw = connect(host, port)
    start = time.monotonic()
    if mode == "silent":
        print(wait_for_close(raw, start), flush=True)
        return
    if mode == "trickle":
        print(trickle(raw, client_hello(), start, interval), flush=True)
        return
    s = tls(raw, host, ca, cert, key)
    start = time.monotonic()
    if mode == "head":
        print(trickle(s, b"GET /echo HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 1000, start, interval), flush=True)
        return
    if mode == "body":
        s.sendall(b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
        print(trickle(s, b"b" * 100, time.monotonic(), interval), flush=True)
        return
    if mode == "stall":
        size = 16 * 1024 * 1024 - 1
        s.sendall(b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % size)
        s.sendall(b"s" * (size - 1))
        print(wait_for_close(s, time.monotonic()), flush=True)
        return
    s.sendall(b"GET /echo HTTP/1.1\r\nHost: x\r\n\r\n")
    if b"\r\n\r\n" not in read_head(s):
        print("closed before the response", flush=True)
        return
    print(wait_for_close(s, time.monotonic()), flush=True)


def announce_body(host, port, ca, cert, key):
    """A connection whose head announces a large body; it and the status."""
    s = tls(connect(host, port), host, ca, cert, key)
    s.sendall(b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n"
              b"Expect: 100-continue\r\n\r\n" % (16 * 1024 * 1024 - 1))
    got = read_head(s)
    return s, (got.split(b" ", 2)[1].decode() if got.startswith(b"HTTP/1.1 ") else "none")


def bodies(host, port, ca, cert, key, count):
    held = [announce_body(host, port, ca, cert, key) for _ in range(count)]
    # The first one ends its side; once the server has closed it, its room
    # is free.
    first = held[0][0]
    first.shutdown(socket.SHUT_WR)
    if not closed_by_peer(first, 60):
        print("the server kept the first connection", flush=True)
        return
    more = announce_body(host, port, ca, cert, key)
    print(" ".join(status for _, status in held), more[1], flush=True)


def fields(host, port, ca, cert, key, count, size):
    s = tls(connect(host, port), host, ca, cert, key)
    head = b"GET /echo HTTP/1.1\r\nHost: x\r\n"
    head += b"".join(b"X-F%d: %s\r\n" % (i, b"v" * size) for i in range(count))
    s.sendall(head + b"\r\n")
    got = read_head(s)
    status = got.split(b" ", 2)[1].decode() if got.startswith(b"HTTP/1.1 ") else "none"
    print(status, "closed" if closed_by_peer(s, 2) else "kept", flush=True)


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    a = sys.argv[4:]
    if mode == "flood":
        flood(host, port, int(a[0]), int(a[1]))
    elif mode == "limit":
        limit(host, port, int(a[0]), int(a[1]))
    elif mode == "deadline":
        deadline(host, port, a[0], float(a[1]), a[2], a[3], a[4])
    elif mode == "bodies":
        bodies(host, port, a[0], a[1], a[2], int(a[3]))
    elif mode == "fields":
        fields(host, port, a[0], a[1], a[2], int(a[3]), int(a[4]))


if __name__ == "__main__":
    main()
