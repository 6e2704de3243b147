#!/usr/bin/env bash
# Installs every system package that building, testing, benchmarking and fuzzing Mivo needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  libfmt-dev libspdlog-dev libsodium-dev libssl-dev zlib1g-dev
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev ca-certificates libicu-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  libcli11-dev nlohmann-json3-dev protobuf-compiler python3-protobuf libprotobuf-dev
  qt6-base-dev libqt6opengl6-dev qt6-svg-dev qt6-qpa-plugins qt6-image-formats-plugins
  fonts-inter fonts-noto-color-emoji fonts-dejavu-core fonts-wqy-microhei
  xvfb xauth libgl1-mesa-dri
  libsecret-1-dev gnome-keyring dbus-daemon
)
backports=(libsqlcipher-dev)

missing=()
for p in "${packages[@]}" "${backports[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# SQLCipher 4 with FTS5 comes from bookworm-backports; bookworm's own is too old.
list=/etc/apt/sources.list.d/bookworm-backports.sources
if [ ! -f "$list" ]; then
  $sudo tee "$list" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
$sudo apt-get install -y -qq --no-install-recommends -t bookworm-backports "${backports[@]}"
