#!/usr/bin/python3
"""Mailbox window benchmark: hongyan_bench_window over a folder of
--messages messages (100 000 by default) and one of 1 MiB, drawn off
screen, with HOME and XDG_* in a temporary folder and TZ=UTC.

    /usr/bin/python3 bench/run_window_bench.py [--bin build/bench]
        [--messages 100000] [--markdown FILE]

Figures: the time from choosing the folder to its first rows painted, the
time and the longest event-loop stall while the list is scrolled from top
to bottom (pages fetched as it goes), the time to show the 1 MiB message
and to have all its text in the view, with the longest stall, the time to
a search's first rows (the store and model alone, then through the search
box in this account's folders: the text put in at once, and typed a key
at a time), and the peak RSS; each beside its goal.
"""

import argparse
import os
import subprocess
import sys
import tempfile

GOALS = {
    "first_rows_ms": ("first rows after choosing the folder", "≤ 100 ms"),
    "scroll_longest_stall_ms": ("longest stall while scrolling top to bottom", "≤ 50 ms"),
    "scroll_to_bottom_ms": ("scroll top to bottom, all pages", ""),
    "show_1mib_message_ms": ("show a 1 MiB message", "≤ 50 ms"),
    "show_1mib_all_text_ms": ("all of its text in the view (laid out in pieces)", ""),
    "show_1mib_longest_stall_ms": ("longest stall while showing it, all its text", "≤ 50 ms"),
    "search_model_first_rows_ms": ("search {}: store and model alone", ""),
    "search_box_first_rows_ms": ("search {}: put in the box to first rows painted", "≤ 100 ms"),
    "search_longest_stall_ms": ("longest stall while searching (store, model and box)", "≤ 50 ms"),
    "search_typed_first_rows_ms": ("search {}: typed 8 keys a second, last key to first rows",
                                   "≤ 100 ms"),
    "sync_10000_indexed_ms": ("a sync storing 10 000 messages, until all are indexed", ""),
    "sync_longest_stall_ms": ("longest stall while that sync runs", "≤ 50 ms"),
    "peak_rss_mib": ("peak RSS", "≤ 200 MiB"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/bench")
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--markdown")
    args = parser.parse_args()
    program = os.path.join(args.bin, "hongyan_bench_window")
    with tempfile.TemporaryDirectory(prefix="hongyan-window-bench-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(work, "run"), TZ="UTC",
                   QT_QPA_PLATFORM="offscreen")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        run = subprocess.run([program, "--messages", str(args.messages)], env=env,
                             capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        return 1
    rows = [f"| measure ({args.messages} messages) | value | goal |", "|---|---|---|"]
    for line in run.stdout.splitlines():
        name, value, unit = line.split(" ", 2)
        query = ""
        if name.endswith("]") and "[" in name:
            name, query = name[:-1].split("[", 1)
        caption, goal = GOALS.get(name, (name.replace("_", " ") + " {}", ""))
        caption = caption.format(f"`{query}`" if query else "").replace("  ", " ")
        rows.append(f"| {caption} | {value} {unit} | {goal} |")
    table = "\n".join(rows)
    print(table)
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as out:
            out.write(table + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
