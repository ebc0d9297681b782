#!/usr/bin/env bash
# scripts/run.sh on a machine that is offline and whose host name does not
# resolve: a private network namespace (loopback only) and a private host
# name. The window must open (off screen) and the local mail sink must
# answer on port 25 of loopback.
# Usage: run_sh_offline_test.sh SOURCE_DIR BUILD_DIR
# Exits 77 (skipped) where this user may not make such namespaces.
set -euo pipefail
source_dir=$1
build_dir=$2

if [ "${HONGYAN_OFFLINE_NAMESPACE:-}" != 1 ]; then
  # As root the namespaces are made directly; another user needs a user
  # namespace in which it is root.
  for flags in "--net --uts" "--net --uts --map-root-user"; do
    # shellcheck disable=SC2086
    if unshare $flags true 2>/dev/null; then
      # shellcheck disable=SC2086
      exec env HONGYAN_OFFLINE_NAMESPACE=1 unshare $flags bash "$0" "$@"
    fi
  done
  echo "SKIPPED: this user may not make a private network namespace"
  exit 77
fi

ip link set lo up
hostname hongyan-offline.invalid
if getent ahostsv4 "$(hostname)" >/dev/null; then
  echo "SKIPPED: the host name $(hostname) resolves here"
  exit 77
fi

log=$(mktemp)
# The program's store, and the sink's inbox in it, of this test alone.
store_dir=$(mktemp -d)
maildir="$source_dir/Maildir"
maildir_was_there=0
[ -e "$maildir" ] && maildir_was_there=1
run_pid=""
finish() {
  if [ -n "$run_pid" ]; then
    kill -TERM -- "-$run_pid" 2>/dev/null || true
    # A member that ignores TERM must not hang the test: KILL after 10 s.
    for _ in $(seq 1 100); do
      kill -0 -- "-$run_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ "$maildir_was_there" = 0 ]; then
    rmdir "$maildir"/tmp "$maildir"/new "$maildir"/cur "$maildir" 2>/dev/null || true
  fi
  rm -f "$log"
  rm -rf "$store_dir"
}
trap finish EXIT

fail() {
  echo "FAIL: $*"
  echo "--- run.sh said:"
  cat "$log"
  exit 1
}

# A process group of its own, so that the script, the window and the sink
# end together.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HONGYAN_BUILD_DIR="$build_dir" \
  HONGYAN_STORE="$store_dir" \
  setsid bash "$source_dir/scripts/run.sh" >"$log" 2>&1 &
run_pid=$!

# The script may first have to build the window.
for _ in $(seq 1 1200); do
  grep -q "^=== Starting hongyan" "$log" && break
  kill -0 "$run_pid" 2>/dev/null || fail "run.sh ended before starting the window"
  sleep 0.25
done
grep -q "^=== Starting hongyan" "$log" || fail "run.sh did not start the window"
grep -q "^Local mail sink listening on port 25" "$log" || fail "the local mail sink did not start"

window_pid=""
for _ in $(seq 1 40); do
  window_pid=$(pgrep -P "$run_pid" -x hongyan || true)
  [ -n "$window_pid" ] && break
  sleep 0.25
done
[ -n "$window_pid" ] || fail "no window process"
# A window that cannot open ends at once; this one stays.
sleep 2
kill -0 "$window_pid" 2>/dev/null || fail "the window closed by itself"

exec 3<>/dev/tcp/127.0.0.1/25 || fail "nothing listens on port 25 of loopback"
IFS= read -r -t 10 greeting <&3 || fail "no greeting on port 25"
exec 3<&-
case "$greeting" in
  220*) ;;
  *) fail "the sink greets with: $greeting" ;;
esac
# What the sink receives arrives in the store's inbox, which the window lists.
/usr/bin/python3 -c "
import smtplib
with smtplib.SMTP('127.0.0.1', 25) as s:
    s.sendmail('a@example.org', ['b@example.org'], b'Subject: hi\r\n\r\nhello\r\n')
" || fail "the sink refused a message"
for _ in $(seq 1 40); do
  [ -n "$(ls -A "$store_dir/Local/INBOX/new" 2>/dev/null)" ] && break
  sleep 0.25
done
[ -n "$(ls -A "$store_dir/Local/INBOX/new" 2>/dev/null)" ] || fail "the message is not in Local/INBOX"
echo "ok: the window runs, the sink greets with: $greeting, and delivers into Local/INBOX"
