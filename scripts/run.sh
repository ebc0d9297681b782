#!/usr/bin/env bash
# Installs what is missing, builds the program and opens the mailbox window.
#
# Its compose window sends to the SMTP server on port 25 of this machine.
# When none answers there and this script can take the port, it starts the
# local mail sink (tools/mail_sink.py), which delivers every message it
# receives into the store's Local/INBOX, where the mailbox window shows it
# (收信, F5), and stops it again when the window closes.
#
# HONGYAN_BUILD_DIR names another build folder than ./build (one that the
# tests built, say).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
python=/usr/bin/python3
smtp_port=25
build_dir=${HONGYAN_BUILD_DIR:-build}
# The store the program reads, as it finds it.
store=${HONGYAN_STORE:-${XDG_DATA_HOME:-$HOME/.local/share}/hongyan/mail}
inbox=$store/Local/INBOX

say() { printf '%s\n' "$*"; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  say "No graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window"
  say "cannot open. Run this from a desktop session (or with 'ssh -X'), or set DISPLAY to"
  say "a running X server, e.g. DISPLAY=:0 bash scripts/run.sh"
  exit 1
fi

scripts/install-deps.sh run

say "=== Building hongyan and the command-line tools"
# A build folder configured earlier without the window gets it turned on; its
# build type and its tests stay. A new one is made without the tests and the
# benchmarks, whose libraries "install-deps.sh run" does not install.
configure_args=(-DHONGYAN_BUILD_WINDOW=ON)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  configure_args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DHONGYAN_BUILD_BENCH=OFF)
fi
cmake -S . -B "$build_dir" "${configure_args[@]}" >/dev/null
cmake --build "$build_dir" --target hongyan hongyan-send hongyan-read hongyan-fetch hongyan-sync -j"$(nproc)"

# The window's texts are Chinese; a locale without a character set for them
# would show them as question marks.
locale_name=${LC_ALL:-${LC_CTYPE:-${LANG:-}}}
case "$locale_name" in
  "" | C | POSIX)
    export LC_ALL=C.UTF-8
    say "Locale '${locale_name:-unset}' cannot show Chinese text; using C.UTF-8."
    ;;
esac

# The program connects to this machine's own first IPv4 address; a host
# name that does not resolve (an offline machine) leaves loopback.
own_address=$(getent ahostsv4 "$(hostname)" 2>/dev/null | awk 'NR == 1 { print $1 }' || true)
own_address=${own_address:-127.0.0.1}

smtp_answers() {
  timeout 3 bash -c "exec 3<>/dev/tcp/$own_address/$smtp_port" 2>/dev/null
}

sink_pid=""
sink_log=""
stop_sink() {
  if [ -n "$sink_pid" ]; then
    kill "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
    sink_pid=""
  fi
  # Removed only now: the tail that shows the sink's lines reads it until
  # the sink ends.
  if [ -n "$sink_log" ]; then
    rm -f "$sink_log"
    sink_log=""
  fi
}
trap stop_sink EXIT

explain_smtp_server() {
  local reason=$1
  say "No SMTP server answers on port $smtp_port of this machine ($own_address), and the"
  say "local mail sink could not start: $reason"
  say "Connect will fail until a server answers there. Either"
  case "$reason" in
    *"in use"*)
      say "  - stop the program that holds port $smtp_port and run this script again, or"
      say "  - make that SMTP server listen on $own_address port $smtp_port as well."
      ;;
    *)
      say "  - run this script as root (sudo bash scripts/run.sh), so that the local mail"
      say "    sink can take the port and deliver every message into $inbox, or"
      say "  - start the sink yourself: sudo $python $root/tools/mail_sink.py $inbox, or"
      say "  - run any SMTP server listening on $own_address port $smtp_port."
      ;;
  esac
}

if smtp_answers; then
  say "An SMTP server already answers on $own_address port $smtp_port; the window sends to it."
else
  sink_log=$(mktemp)
  mkdir -p "$inbox"
  "$python" tools/mail_sink.py --port "$smtp_port" "$inbox" >"$sink_log" 2>&1 &
  sink_pid=$!
  for _ in $(seq 1 100); do
    if grep -q "^Listening" "$sink_log" || ! kill -0 "$sink_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if grep -q "^Listening" "$sink_log"; then
    say "Local mail sink listening on port $smtp_port of every local address."
    say "Mail sent from the window arrives in 收件匣 (Local/INBOX, $inbox/new/)"
    # Keep showing what the sink receives while the window is open.
    tail -n +2 -f "$sink_log" --pid="$sink_pid" &
  else
    reason=$(grep -m1 "Cannot listen" "$sink_log" || tail -n 1 "$sink_log")
    stop_sink
    explain_smtp_server "${reason#Cannot listen on port $smtp_port: }"
  fi
fi

say "=== Starting hongyan"
status=0
"$build_dir/compose/hongyan" || status=$?
stop_sink
exit "$status"
