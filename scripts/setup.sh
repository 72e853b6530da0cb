#!/usr/bin/env bash
# Installs what is missing on a fresh Debian machine: Debian packages (only
# those not installed yet), the npm workspace, and the local key material the
# stand-ins use. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libsodium-dev libbrotli-dev libarchive-dev
  libcpp-httplib-dev libfmt-dev libgtest-dev libgmock-dev libsecret-1-dev
  libmpg123-dev libpocketsphinx-dev pocketsphinx-en-us
  flite lame mpg123 brotli minisign openssl
  xvfb xauth openbox xdotool x11-utils dbus dbus-x11 gnome-keyring
  chromium imagemagick curl ca-certificates libnss3-tools
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
  clang libclang-rt-14-dev
  python3-gi gir1.2-gtk-3.0
)
# Node.js and npm come from Debian only when the machine has none of its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm workspace: install when the lock changed since the last install.
stamp=node_modules/.marvek-installed
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund
  touch "$stamp"
fi

# Local key material for the stand-ins (never committed).
if [ -x tools/standin/make-keys.sh ]; then
  tools/standin/make-keys.sh build/standin
  # The local sign-in opens in the user's own browser, which must trust the stand-in's CA too.
  scripts/trust-local-ca.sh build/standin/ca.pem
fi
