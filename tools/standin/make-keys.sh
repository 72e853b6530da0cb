#!/usr/bin/env bash
# make-keys.sh <dir>: the key material of the stand-ins, made on this machine
# and never committed. Creates what is missing and keeps what is there:
#   ca.pem, ca.key     a local CA; only the local build profile trusts it, and it
#                      may only vouch for localhost and 127.0.0.0/8
#   idp.pem, idp.key   the identity provider's certificate (DNS:localhost,
#                      IP:127.0.0.1), signed by that CA
#   minisign.pub, minisign.key   the update-signing key pair (unencrypted)
set -euo pipefail

dir=${1:?usage: make-keys.sh <dir>}
mkdir -p "$dir"
cd "$dir"
umask 077

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

made_ca=0
if [ ! -s ca.pem ] || [ ! -s ca.key ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout ca.key -out ca.pem -days 3650 -sha256 \
    -subj "/CN=MARVEK local stand-in CA" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0" \
    2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }
  chmod 644 ca.pem
  made_ca=1
  echo "make-keys: made $dir/ca.pem"
fi

# The server certificate is made again when it is missing, does not chain to
# the CA in this folder, or runs out within 30 days.
need_idp=$made_ca
if [ ! -s idp.pem ] || [ ! -s idp.key ]; then
  need_idp=1
elif ! openssl verify -CAfile ca.pem idp.pem >/dev/null 2>&1; then
  need_idp=1
elif ! openssl x509 -in idp.pem -noout -checkend 2592000 >/dev/null 2>&1; then
  need_idp=1
fi
if [ "$need_idp" = 1 ]; then
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$work/idp.key" -out "$work/idp.csr" -subj "/CN=localhost" \
    2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }
  cat >"$work/idp.ext" <<'EOF'
subjectAltName=DNS:localhost,IP:127.0.0.1
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
EOF
  openssl x509 -req -in "$work/idp.csr" -CA ca.pem -CAkey ca.key \
    -set_serial "0x$(openssl rand -hex 16)" -days 825 -sha256 -extfile "$work/idp.ext" \
    -out "$work/idp.pem" 2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }
  mv "$work/idp.key" idp.key
  mv "$work/idp.pem" idp.pem
  chmod 644 idp.pem
  echo "make-keys: made $dir/idp.pem"
fi

if [ ! -s minisign.pub ] || [ ! -s minisign.key ]; then
  minisign -G -W -f -p minisign.pub -s minisign.key >"$work/minisign.log" 2>&1 ||
    { cat "$work/minisign.log" >&2; exit 1; }
  chmod 644 minisign.pub
  echo "make-keys: made $dir/minisign.pub"
fi
