#!/usr/bin/env bash
# Makes a throw-away PKI for tests in DIR: a CA (ca.pem) with a server
# certificate for 127.0.0.1/localhost (server.pem, server.key) and a client
# certificate (client.pem, client.key), plus a second, unrelated CA
# (other-ca.pem) with a client certificate of its own (other-client.pem,
# other-client.key) and a server certificate (other-server.pem), and a server
# certificate of the first CA for another host (elsewhere-server.pem).
# Nothing here is ever committed; tests run it at start.
set -euo pipefail
dir=${1:?usage: make_test_pki.sh DIR}
mkdir -p "$dir"
cd "$dir"

ca() { # name
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=$1 test CA" -keyout "$1.key" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
leaf() { # name ca usage [san]
  local ext="basicConstraints=critical,CA:FALSE
extendedKeyUsage=$3"
  if [ -n "${4:-}" ]; then ext="$ext
subjectAltName=$4"; fi
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$ext" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca
ca other-ca
leaf server ca serverAuth "IP:127.0.0.1,IP:127.0.0.28,IP:127.0.0.29,IP:127.0.0.30,IP:127.0.0.31,DNS:localhost"
leaf client ca clientAuth
leaf other-client other-ca clientAuth
# A server certificate of the other CA, for clients that must refuse it.
leaf other-server other-ca serverAuth "IP:127.0.0.1,DNS:localhost"
# A server certificate of the trusted CA for another host only, for clients
# that must check the name or address they connect to.
leaf elsewhere-server ca serverAuth "DNS:elsewhere.invalid,IP:192.0.2.7"
chmod 600 ./*.key
