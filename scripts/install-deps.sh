#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need
# ("build", the default); "run" only what building and running the window
# and the command-line tools need (scripts/run.sh); "fuzz" adds clang and
# its libFuzzer runtime.
# Usage: scripts/install-deps.sh [build|run|fuzz]
set -euo pipefail

# The compilers and the libraries of the program and its tools (Qt
# WebEngine draws HTML mail; its helper process is in the -bin package; the
# store's index and search, and IMAP's compression), the fonts and Qt
# translations of the window, and aiosmtpd for the local mail sink.
run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  qt6-webengine-dev libqt6webenginecore6-bin
  libssl-dev openssl
  nlohmann-json3-dev
  libcli11-dev libinih-dev
  libsqlite3-dev libicu-dev libopencc-dev libuchardet-dev libxml2-dev
  zlib1g-dev
  qtkeychain-qt6-dev libsecret-1-dev
  python3 python3-aiosmtpd
  fonts-arphic-uming
  fonts-noto-cjk libfontconfig-dev qt6-translations-l10n
)

build_packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  qt6-webengine-dev libqt6webenginecore6-bin
  ccache desktop-file-utils man-db
  libssl-dev openssl
  nlohmann-json3-dev
  libcli11-dev libinih-dev
  libsqlite3-dev libicu-dev libopencc-dev libuchardet-dev libxml2-dev
  qtkeychain-qt6-dev libsecret-1-dev gnome-keyring libsecret-tools dbus-daemon
  mutt git git-email libmailtools-perl
  python3 python3-aiosmtpd python3-trustme
  python3-gi gir1.2-gmime-3.0
  postfix
  dovecot-pop3d dovecot-imapd
  zlib1g-dev
  microsocks dante-server
  fonts-arphic-uming
  fonts-noto-cjk libfontconfig-dev qt6-translations-l10n
  xvfb openbox at-spi2-core gir1.2-atspi-2.0
)

# Not needed by the build or the tests: bench/run_fetch_bench.py also
# times fetchmail (apt-get install fetchmail).

case "${1:-build}" in
  run) packages=("${run_packages[@]}") ;;
  fuzz) packages=("${build_packages[@]}" clang libclang-rt-14-dev) ;;
  *) packages=("${build_packages[@]}") ;;
esac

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
