#!/usr/bin/env python3
"""An NSS server for the resend plug-in's end-to-end test.

Speaks the NSS link protocol through the NSS plug-in's own test peer
(bp_protocol/bp_nss/tests/nss_peer.py): it logs the client in with the
challenge-response digest, then answers each business request with a
header-only response (request type + 0x9000, the request's transaction
number) carrying the next response code of --codes.

  resend_peer.py --host H --key K --codes 109100065,0x3A5D641B,0

Prints "PORT <n>", then "REQUEST <type> <trans> <length> <sha256>" for each
request answered, "CHECK <name> ok|FAIL <detail>" lines and "DONE <failed>";
the exit status is 0 when every check passed.
"""
import argparse
import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bp_protocol", "bp_nss",
                                "tests"))
import nss_peer  # noqa: E402
from nss_peer import accept_one, answer_register, check, check_closed, header, recv_msg  # noqa: E402


def serve(args):
    key = args.key.encode()
    codes = [int(c, 0) for c in args.codes.split(",") if c]
    sock = accept_one(args.host)
    answer_register(sock, key, b"PYRESEND")
    answered = 0
    while answered < len(codes):
        m = recv_msg(sock)
        if m["type"] == 0x0002:
            sock.sendall(header(0x9002, 116))
            continue
        check("request-type", m["type"] < 0x9000, hex(m["type"]))
        raw = nss_peer.HEAD.pack(m["version"], m["type"], m["opaque"], m["trace"], m["trans_raw"], m["rsp"],
                                 m["reserve"], m["length"]) + m["body"]
        print("REQUEST %04x %s %d %s" % (m["type"], m["trans"].decode(), m["length"],
                                         hashlib.sha256(raw).hexdigest()), flush=True)
        sock.sendall(header((m["type"] + 0x9000) & 0xFFFF, 116, m["trans_raw"], rsp=codes[answered], trace=m["trace"],
                            opaque=m["opaque"]))
        answered += 1
    check_closed(sock, "client-closed")
    sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--key", required=True)
    ap.add_argument("--codes", required=True)
    args = ap.parse_args()
    try:
        serve(args)
    except Exception as e:  # a broken exchange is a failed check, not a traceback
        check("exchange", False, "%s: %s" % (type(e).__name__, e))
    print("DONE %d" % len(nss_peer.FAILED), flush=True)
    return 1 if nss_peer.FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
