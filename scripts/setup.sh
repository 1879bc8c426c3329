#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12: Debian packages (only the missing ones,
# with one `apt-get update` when something is missing) and the pinned npm package with the inference
# libraries, and the web front end's locked packages. Safe to run again; quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libasio-dev libicu-dev libssl-dev libcurl4-openssl-dev openssl
  libsndfile1-dev libsoxr-dev libeigen3-dev
  libpulse-dev pulseaudio pulseaudio-utils
  libx11-dev libxtst-dev libxi-dev libxext-dev xvfb x11-utils x11-xkb-utils
  # A nested X server whose keyboard is a device of its own, for the tests of the user's hands.
  xserver-xephyr
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  python3 python3-onnx python3-numpy
  xdg-utils
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libbrotli-dev
  openbox tint2 xsettingsd xdotool dbus desktop-file-utils librsvg2-bin hicolor-icon-theme
  libsodium-dev libarchive-dev minisign patchelf
  nodejs
  chromium fonts-noto-core fonts-noto-cjk fonts-dejavu-core python3-fonttools python3-brotli
  python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0 gir1.2-vte-2.91 python3-pyqt5 python3-tk xterm
  # Two notification daemons as most desktops have one: a test of a server that reads markup runs dunst,
  # and with both installed every run shows that no other test meets one it did not start.
  dunst xfce4-notifyd
)
# Optional groups: `scripts/setup.sh fuzz` adds the compiler the fuzz targets need.
for group in "$@"; do
  case $group in
    fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
    *) echo "setup: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The inference libraries, at exactly the locked version.
lib=node_modules/sherpa-onnx-linux-x64
if [[ ! -f $lib/libsherpa-onnx-c-api.so || ! -f $lib/libonnxruntime.so ]] ||
   ! grep -q '"version": "1.13.3"' $lib/package.json 2>/dev/null; then
  npm ci --ignore-scripts --no-audit --no-fund
fi
# The web front end's packages, at exactly the locked versions; again only when the lock file changed.
lock_sum=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
if [[ ! -f frontend/node_modules/.kestro-lock.sha256 || $(<frontend/node_modules/.kestro-lock.sha256) != "$lock_sum" ]]; then
  (cd frontend && npm ci --no-audit --no-fund)
  echo "$lock_sum" >frontend/node_modules/.kestro-lock.sha256
fi
echo "setup: done"
