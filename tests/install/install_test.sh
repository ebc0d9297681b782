#!/usr/bin/env bash
# Installs the build into a prefix and into a DESTDIR stage, then checks
# what another project and a desktop see there: a project configured with
# find_package(Hongyan) and one compiled with pkg-config each build and send
# a message to a real SMTP server; the desktop entry validates; the manual
# pages render; hongyan-sendmail is a relative link to hongyan-send.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1 source=$2 python=$3
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null

for root in "$work/prefix" "$work/stage/usr"; do
  [ "$(readlink "$root/bin/hongyan-sendmail")" = hongyan-send ] || fail "hongyan-sendmail link in $root"
  [ -x "$root/bin/hongyan-send" ] || fail "hongyan-send missing in $root"
  [ -f "$root/share/doc/hongyan/copyright" ] || fail "copyright file missing in $root"
  [ -f "$root/include/hongyan/smtp/IdSMTP.h" ] || fail "headers missing in $root"
  for program in hongyan-index hongyan-search; do
    [ -x "$root/bin/$program" ] || fail "$program missing in $root"
  done
done

desktop=$work/stage/usr/share/applications/hongyan.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop entry"
  [ -f "$work/stage/usr/share/icons/hicolor/scalable/apps/hongyan.svg" ] || fail "icon"
fi
for page in hongyan hongyan-send hongyan-sendmail hongyan-sync hongyan-index hongyan-search; do
  rendered=$(MANWIDTH=80 man --warnings -l "$work/stage/usr/share/man/man1/$page.1.gz" 2>&1)
  grep -q "^NAME" <<<"$rendered" || fail "man page $page does not render"
  if grep -q "warning" <<<"$rendered"; then fail "man page $page: $rendered"; fi
done

mkdir "$work/mail"
coproc server { exec "$python" "$source/tests/support/smtp_server.py" "$work/mail"; }
server_pid=$server_PID
read -r word port <&"${server[0]}"
[ "$word" = PORT ] || fail "test server did not start"

sent=0
send_with() {
  "$1" 127.0.0.1 "$port" "installer@example.com" "reader@example.com" "$2" || fail "$2"
  sent=$((sent + 1))
}

cmake -S "$source/tests/install/consumer" -B "$work/consumer-cmake" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
send_with "$work/consumer-cmake/send_one" "built with find_package against a prefix"

cmake -S "$source/tests/install/consumer" -B "$work/consumer-stage" \
  -DCMAKE_PREFIX_PATH="$work/stage/usr" >/dev/null
cmake --build "$work/consumer-stage" >/dev/null
send_with "$work/consumer-stage/send_one" "built with find_package against a DESTDIR stage"

export PKG_CONFIG_PATH="$work/stage/usr/lib/pkgconfig:$work/stage/usr/lib/$(gcc -print-multiarch)/pkgconfig"
read -ra flags <<<"$(pkg-config --cflags --libs hongyan)"
g++ -std=c++20 "$source/tests/install/consumer/send_one.cpp" "${flags[@]}" -o "$work/send_pc"
send_with "$work/send_pc" "built with pkg-config against a DESTDIR stage"

for _ in $(seq 100); do
  [ "$(ls "$work/mail"/*.eml 2>/dev/null | wc -l)" -ge "$sent" ] && break
  sleep 0.1
done
for subject in "built with find_package against a prefix" \
  "built with find_package against a DESTDIR stage" "built with pkg-config against a DESTDIR stage"; do
  grep -lq "^Subject: $subject" "$work/mail"/*.eml || fail "no message '$subject' arrived"
done
echo "install test passed: $sent messages sent by installed-library consumers"
