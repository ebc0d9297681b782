#!/usr/bin/env bash
# The real window on an X server with a window manager: a private Xvfb and
# openbox, the road tests of the window program and the HTML view's tests
# on the xcb platform, and the screenshots into the given folder; then, on
# a session bus of its own with the accessibility bus, the real program
# getting mail from private Dovecot servers and replying, driven over
# AT-SPI.
# Usage: xvfb_window_test.sh TEST_PROGRAM SCREENSHOT_DIR HTML_TEST_PROGRAM
set -euo pipefail
program=$1
shots=$2
html_program=$3
for tool in Xvfb openbox; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 0
  fi
done
work=$(mktemp -d)
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A display number nobody uses: Xvfb tells it through -displayfd.
exec {fd}>"$work/display"
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=$display
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
sleep 0.5
mkdir -p "$shots"
# The HTML engine draws in software: Xvfb has no GPU to offer.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
QT_QPA_PLATFORM=xcb HONGYAN_SCREENSHOT_DIR=$shots "$program" \
  --gtest_filter='*ReachesTheServer*:*ADraftClosed*:*Charset*:*Screenshots*:-GetMailRoad.*'
# On a real X server: nothing loaded, the message's own image drawn, links
# clicked with the pointer (the rest of the HTML view's tests run off screen).
QT_QPA_PLATFORM=xcb "$html_program" \
  --gtest_filter='*NothingLoadsUntilAsked*:*OwnCidImage*:*LinksOpenOnlyOnAClick*'
if command -v dbus-run-session >/dev/null; then
  QT_QPA_PLATFORM=xcb dbus-run-session -- "$program" --gtest_filter='GetMailRoad.*'
else
  echo "dbus-run-session is not installed: the road from private servers is left out"
fi
