#!/bin/bash
# Runs each fuzz target for a bounded time on a scratch copy of its corpus;
# any crash, leak or sanitizer report fails the run.
set -euo pipefail
bin_dir=$(cd "$1" && pwd)
seconds=$2
root=$(cd "$(dirname "$0")" && pwd)
status=0
for target in "$bin_dir"/*_fuzz; do
    name=$(basename "$target")
    work=$(mktemp -d)
    if [ -d "$root/corpus/$name" ]; then cp -r "$root/corpus/$name/." "$work/"; fi
    # The line reader reads 8192 bytes at a time: its inputs must be longer
    # than that to reach a line that spans two reads, from the start rather
    # than after libFuzzer's slow ramp of lengths.
    length=(-max_len=4096)
    [ "$name" = line_reader_fuzz ] && length=(-max_len=32768 -len_control=0)
    echo "== $name for ${seconds}s"
    if ! (cd "$work" && "$target" -max_total_time="$seconds" "${length[@]}" -timeout=10 \
            -rss_limit_mb=2048 -print_final_stats=0 "$work" >"$work.log" 2>&1); then
        echo "$name FAILED:"
        tail -n 60 "$work.log"
        status=1
    else
        grep -E '^(#[0-9]+ +DONE|Done)' "$work.log" | tail -n 1 || true
    fi
    rm -rf "$work" "$work.log"
done
exit $status
