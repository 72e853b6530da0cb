#!/usr/bin/env bash
# trust-local-ca.sh <ca.pem>: lets the user's own browsers trust the stand-ins' local CA, so the
# local profile's sign-in page opens in the system browser without a certificate warning. The CA
# may only vouch for localhost and 127.0.0.0/8 (tools/standin/make-keys.sh), so trusting it lets
# no other site be impersonated. Chromium reads the user's NSS database ($HOME/.pki/nssdb, made
# when missing); each Firefox profile has a database of its own. A CA made again replaces the
# earlier one under the same name. Remove it with:
#   certutil -D -d sql:$HOME/.pki/nssdb -n "MARVEK local stand-in CA"
set -euo pipefail
ca=${1:?usage: trust-local-ca.sh <ca.pem>}
name="MARVEK local stand-in CA"
command -v certutil >/dev/null || { echo "trust-local-ca: certutil is missing (Debian package libnss3-tools)" >&2; exit 1; }

fingerprint() { openssl x509 -noout -fingerprint -sha256 -in "$1"; }
want=$(fingerprint "$ca")
held=$(mktemp)
trap 'rm -f "$held"' EXIT

trust() {
  local db="sql:$1"
  if certutil -L -d "$db" -n "$name" -a >"$held" 2>/dev/null; then
    [ "$(fingerprint "$held")" = "$want" ] && return 0
    certutil -D -d "$db" -n "$name"
  fi
  # "C": a CA trusted to issue server certificates, nothing more.
  certutil -A -d "$db" -n "$name" -t "C,," -i "$ca"
  echo "trust-local-ca: $1 trusts $ca"
}

nssdb=$HOME/.pki/nssdb
if [ ! -f "$nssdb/cert9.db" ]; then
  mkdir -p "$nssdb"
  chmod 700 "$HOME/.pki" "$nssdb"
  certutil -N -d "sql:$nssdb" --empty-password
fi
trust "$nssdb"
for profile in "$HOME"/.mozilla/firefox/*/ "$HOME"/snap/firefox/common/.mozilla/firefox/*/; do
  [ -f "$profile/cert9.db" ] && trust "${profile%/}"
done
exit 0
