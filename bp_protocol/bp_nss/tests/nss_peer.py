#!/usr/bin/env python3
"""An NSS peer of its own, for the plug-in's loopback tests.

Speaks the NSS link protocol from its wire description: the 116-byte
big-endian header, TLV and register bodies, the register exchange with the
HMAC-SHA256 challenge-response digest, heartbeats and zlib bodies.

  nss_peer.py server --host H --key K   listens, prints "PORT <n>", serves one link
  nss_peer.py client --host H --port P --key K [--mode challenge|old|wrong]
  nss_peer.py encode                    prints "<name> <hex>" for a table of messages

Each check prints "CHECK <name> ok" or "CHECK <name> FAIL <detail>"; the
exit status is 0 when every check passed.
"""
import argparse
import base64
import hashlib
import hmac
import os
import socket
import struct
import sys
import zlib

HEAD = struct.Struct(">HHII64sI32sI")  # 116 bytes
assert HEAD.size == 116
NOT_AUTH = 109100065
BUSY = 109100063
SEPARATOR = b":"
FAILED = []


def check(name, ok, detail=""):
    print("CHECK %s %s %s" % (name, "ok" if ok else "FAIL", detail), flush=True)
    if not ok:
        FAILED.append(name)


def header(msg_type, length, trans=b"", rsp=0, trace=0, opaque=0, version=0x0100, compressed=False,
           proto_version=0):
    reserve = bytearray(32)
    reserve[0] = 1 if compressed else 0
    reserve[1] = proto_version
    return HEAD.pack(version, msg_type, opaque, trace, trans[:63].ljust(64, b"\0"), rsp, bytes(reserve), length)


def message(msg_type, body=b"", trans=b"", trace=0, compress=False):
    if compress:
        body = zlib.compress(body)
    return header(msg_type, 116 + len(body), trans, trace=trace, compressed=compress) + body


def parse(data):
    version, msg_type, opaque, trace, trans, rsp, reserve, length = HEAD.unpack(data[:116])
    return {"version": version, "type": msg_type, "opaque": opaque, "trace": trace,
            "trans": trans.split(b"\0", 1)[0], "trans_raw": trans, "rsp": rsp, "reserve": reserve,
            "length": length, "body": data[116:]}


def recv_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError("peer closed")
        out += chunk
    return bytes(out)


def recv_msg(sock):
    head = recv_exact(sock, 116)
    length = struct.unpack(">I", head[112:116])[0]
    if length < 116 or length > 104857599:
        raise ValueError("bad length %d" % length)
    m = parse(head + recv_exact(sock, length - 116))
    if m["reserve"][0] & 1:
        m["body"] = zlib.decompress(m["body"])
    return m


def digest(link_id, key, challenge):
    return hmac.new(link_id + SEPARATOR + key, challenge, hashlib.sha256).hexdigest().encode()


def register_body(device, dig=b""):
    return device[:40].ljust(40, b"\0") + dig


def register_request(version, trans, device, dig):
    body = register_body(device, dig)
    return header(0x0000, 116 + len(body), trans, version=version, proto_version=1) + body


def pattern(n, seed):
    return bytes((i * seed + i // 251) % 256 for i in range(n))


def accept_one(host):
    """Listens on host, prints "PORT <n>" and returns the first link."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(1)
    listener.settimeout(20)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    sock.settimeout(20)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def answer_register(sock, key, server_id):
    """The server's side of the register exchange: the first request's
    digest is checked and answered with a nonce challenge, the second
    request's digest over that nonce is checked and accepted. Returns the
    first request."""
    req = recv_msg(sock)
    device = req["body"][:40].split(b"\0", 1)[0]
    check("first-digest-over-transaction", req["body"][40:] == digest(device, key, req["trans"]))
    nonce = base64.b64encode(os.urandom(16))
    sock.sendall(header(0x9000, 156, req["trans_raw"], rsp=NOT_AUTH, trace=req["trace"], opaque=req["opaque"],
                        version=req["version"], proto_version=1) + register_body(nonce))
    req2 = recv_msg(sock)
    check("second-digest-over-nonce", req2["body"][40:] == digest(device, key, nonce))
    sock.sendall(header(0x9000, 156, req2["trans_raw"], rsp=0, version=req2["version"], proto_version=1)
                 + register_body(server_id))
    return req


def check_closed(sock, name):
    """The other end closes the link without sending anything more."""
    try:
        rest = sock.recv(1)
        check(name, rest == b"", repr(rest))
    except socket.timeout:
        check(name, False, "timeout")


def serve(args):
    key = args.key.encode()
    sock = accept_one(args.host)
    req = answer_register(sock, key, b"PYSRV")
    check("request-version", req["version"] == 0x0101 and req["reserve"][1] == 1, hex(req["version"]))
    check("request-length", req["length"] == 156 + 64, str(req["length"]))

    # Business messages, some split at awkward places.
    sock.sendall(message(0x0300, b"\x00\x01\x00\x00\x00\x07" + b'{"n":1}', b"PY-A", trace=11))
    m = message(0x0301, pattern(65536, 3), b"PY-B")
    for piece in (m[:115], m[115:116], m[116:]):
        sock.sendall(piece)
    sock.sendall(message(0x0302, pattern(3 * 1048576, 5), b"PY-C"))
    sock.sendall(message(0x0303, pattern(65536, 7), b"PY-D", compress=True))
    bomb = zlib.compress(b"\0" * 104857600, 9)
    sock.sendall(header(0x0304, 116 + len(bomb), b"PY-BOMB", compressed=True) + bomb)
    sock.sendall(message(0x0305, b"after the bomb", b"PY-F"))
    sock.sendall(header(0x0002, 116, b"HBX", trace=99))
    hb = recv_msg(sock)
    check("heartbeat-response", hb["type"] == 0x9002 and hb["trans"] == b"" and hb["trace"] == 0
          and hb["length"] == 116, str(hb))
    out = recv_msg(sock)
    body = pattern(65536, 9)
    check("compressed-from-engine", out["type"] == 0x0400 and out["body"] == body and out["trace"] == 0x51,
          "%x %d" % (out["type"], len(out["body"])))
    sock.sendall(b"")
    check_closed(sock, "engine-closed")
    sock.close()


def client(args):
    key = args.key.encode()
    sock = socket.create_connection((args.host, args.port), timeout=20)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    me = b"PYCLI"
    trans = b"PYTRANS-1"
    if args.mode == "old":
        sock.sendall(register_request(0x0100, trans, me, digest(me, key, trans)))
    elif args.mode == "wrong":
        sock.sendall(register_request(0x0100, trans, me, digest(me, b"not the key", trans)))
    else:
        sock.sendall(register_request(0x0101, trans, me, digest(me, key, trans)))
        ch = recv_msg(sock)
        check("challenge", ch["type"] == 0x9000 and ch["rsp"] == NOT_AUTH and ch["trans"] == trans
              and ch["reserve"][1] == 1, str(ch["rsp"]))
        nonce = ch["body"][:40].split(b"\0", 1)[0]
        check("nonce", len(nonce) == 24 and len(base64.b64decode(nonce)) == 16, repr(nonce))
        trans = b"PYTRANS-2"
        sock.sendall(register_request(0x0101, trans, me, digest(me, key, nonce)))
    rsp = recv_msg(sock)
    check("login", rsp["type"] == 0x9000 and rsp["rsp"] == 0 and rsp["body"][:40].split(b"\0", 1)[0] == b"CPPSRV"
          and rsp["trans"] == trans, str(rsp["rsp"]))

    if args.mode == "wrong":
        sock.sendall(message(0x0700, b"not allowed", b"PY-NA"))
        na = recv_msg(sock)
        check("not-authenticated", na["type"] == 0x9700 and na["rsp"] == NOT_AUTH and na["trans"] == b"PY-NA"
              and na["length"] == 116, str(na["rsp"]))
        sock.sendall(message(0x0600, b"listed", b"PY-LISTED"))
    else:
        # The test's dispatcher refuses this one as busy.
        sock.sendall(message(0x0500, b"refused", b"PY-BUSY", trace=5))
        busy = recv_msg(sock)
        check("busy-answer", busy["type"] == 0x9500 and busy["rsp"] == BUSY and busy["trans"] == b"PY-BUSY"
              and busy["trace"] == 5 and busy["length"] == 116, str(busy))
        sock.sendall(message(0x0501, pattern(1048576, 11), b"PY-Z", compress=True))
    sock.sendall(header(0x0002, 116))
    hb = recv_msg(sock)
    check("heartbeat-response", hb["type"] == 0x9002 and hb["length"] == 116, hex(hb["type"]))
    out = recv_msg(sock)
    check("compressed-from-engine", out["type"] == 0x0502 and out["body"] == pattern(65536, 13),
          "%x %d" % (out["type"], len(out["body"])))
    sock.close()


def tlv(tag, value):
    return struct.pack(">HI", tag, len(value)) + value


def encode_table():
    """Messages encoded here, to be compared with the plug-in's encoders."""
    json = b'{"a":1}'
    table = [
        ("heartbeat", header(0x0002, 116)),
        ("json", header(0x0100, 122 + len(json), b"J-1", trace=7) + tlv(1, json)),
        ("body", header(0x0200, 125, b"B", rsp=5, trace=9, opaque=0x11223344) + tlv(5, b"\0\1\2")),
        ("xml", header(0x0300, 126, b"X") + tlv(1, b"<a/>")),
        ("register", register_request(0x0101, b"R-1", b"DEV", b"ab" * 32)),
        ("challenge", header(0x9000, 156, b"R-1", rsp=NOT_AUTH, proto_version=1) + register_body(b"QUJDREVGR0hJSktMTU5PUA==")),
    ]
    for name, data in table:
        print("%s %s" % (name, data.hex()), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("role", choices=["server", "client", "encode"])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--key", default="")
    ap.add_argument("--mode", default="challenge", choices=["challenge", "old", "wrong"])
    args = ap.parse_args()
    if args.role == "encode":
        encode_table()
        return 0
    try:
        serve(args) if args.role == "server" else client(args)
    except Exception as e:  # a broken exchange is a failed check, not a traceback
        check("exchange", False, "%s: %s" % (type(e).__name__, e))
    print("DONE %d" % len(FAILED), flush=True)
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
