#!/usr/bin/env bash
# qvsigerase reads at most 65609 bytes of a device whatever its size: this
# prints, for a 100-byte file, a 64 GiB sparse file and the endless
# /dev/zero, the bytes the tool read (counted by strace from the device's
# open to its close), its peak resident memory and the mean wall time of a
# run. The three should be alike; /dev/zero must finish at all.
#
# Usage: bench/sigerase.sh [BUILD_DIR]   (default: build); needs strace and
# /usr/bin/time.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
runs=${RUNS:-200}
tool=$build/bin/qvsigerase
[[ -x $tool ]] || { echo "missing $tool (build it first)" >&2; exit 1; }
command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 100 /dev/urandom >"$work/small"
truncate -s 64G "$work/huge"
printf '\x53\xef' | dd of="$work/huge" bs=1 seek=1080 conv=notrunc status=none

bytes_read() {
    strace -o "$work/trace" -e trace=openat,read,close "$tool" "$1" >/dev/null
    awk -v dev="\"$1\"" '
        $0 ~ "^openat\\(.*" dev { split($0, p, "= "); fd = p[2]; next }
        fd != "" && $0 ~ "^close\\(" fd "\\)" { fd = ""; next }
        fd != "" && $0 ~ "^read\\(" fd "," { split($0, p, "= "); total += p[2] }
        END { print total + 0 }' "$work/trace"
}

printf '%-22s %12s %14s %14s\n' "device" "bytes read" "peak RSS (KiB)" "mean run (ms)"
for device in "$work/small" "$work/huge" /dev/zero; do
    read_total=$(bytes_read "$device")
    rss=$(/usr/bin/time -f %M "$tool" "$device" 2>&1 >/dev/null | tail -1)
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$tool" "$device" >/dev/null; done
    end=$(date +%s%N)
    mean=$(awk -v t=$((end - start)) -v n="$runs" 'BEGIN { printf "%.3f", t / n / 1e6 }')
    name=$device
    [[ $device == "$work/"* ]] && name=${device#"$work/"}
    printf '%-22s %12s %14s %14s\n' "$name" "$read_total" "$rss" "$mean"
done
