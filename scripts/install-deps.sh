#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need;
# "fuzz" adds clang and its libFuzzer runtime.
# Usage: scripts/install-deps.sh [build|run|fuzz]
set -euo pipefail

build_packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  ccache desktop-file-utils man-db
  libssl-dev openssl
  nlohmann-json3-dev
  libcli11-dev libinih-dev
  libsqlite3-dev libicu-dev libopencc-dev libuchardet-dev libxml2-dev
  qtkeychain-qt6-dev gnome-keyring libsecret-tools dbus-daemon
  mutt git git-email libmailtools-perl
  python3 python3-aiosmtpd python3-trustme
  python3-gi gir1.2-gmime-3.0
  postfix
  dovecot-pop3d
  microsocks dante-server
  fonts-arphic-uming
  fonts-noto-cjk libfontconfig-dev qt6-translations-l10n
  xvfb openbox
)

# Not needed by the build or the tests: bench/run_fetch_bench.py also
# times fetchmail (apt-get install fetchmail).

packages=("${build_packages[@]}")
if [ "${1:-build}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# The tests start Postfix as private instances with their own configuration;
# the machine's own mail set-up is left unconfigured.
echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
