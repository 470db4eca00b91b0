#!/usr/bin/env bash
# Streaming listers on a million-line table: qvmountscan over /proc/mounts and
# qvacctlist over /etc/passwd.
#
# For each tool it prints the peak resident memory for a 10-line and a
# 1,000,000-line table (it should stay flat: the tools stream), and the wall
# time beside a minimal C program that reads the same file through the same
# path, formats the same row and makes one write per output line, which is
# the floor for a line-buffered standard output.
#
# Usage: bench/listers.sh [BUILD_DIR]   (default: build); needs root, gcc,
# unshare and /usr/bin/time.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
runs=${RUNS:-5}
lines=1000000

for tool in qvmountscan qvacctlist; do
    [[ -x $build/bin/$tool ]] || { echo "missing $build/bin/$tool (build it first)" >&2; exit 1; }
done
[[ $(id -u) == 0 ]] || { echo "needs root (private mount namespace)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The limit: read through an 8192-byte buffer, split, pad like the tool,
# one write per output line.
cat >"$work/floor.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char row[1 << 16];

static void emit_mount(char* line) {
    char* f[4];
    int n = 0;
    for (char* p = strtok(line, " \t"); p && n < 4; p = strtok(NULL, " \t")) f[n++] = p;
    if (n < 4) return;
    int len = snprintf(row, sizeof row, "%-25s %-25s %-10s %s\n", f[1], f[0], f[2], f[3]);
    if (len > 0 && write(1, row, (size_t)len) < 0) _exit(1);
}

static void emit_account(char* line) {
    char* f[7];
    int n = 0;
    char* p = line;
    while (n < 7) {
        f[n++] = p;
        char* colon = strchr(p, ':');
        if (!colon) break;
        *colon = 0;
        p = colon + 1;
    }
    if (n < 7) return;
    char* shell_end = strchr(f[6], ':');
    if (shell_end) *shell_end = 0;
    int len = snprintf(row, sizeof row, "%-6s %-16s %-6s %-20s %s\n", f[2], f[0], f[3], f[4], f[6]);
    if (len > 0 && write(1, row, (size_t)len) < 0) _exit(1);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int passwd = strcmp(argv[1], "passwd") == 0;
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 1;
    static char buf[8192], line[1 << 16];
    size_t used = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (used < sizeof line - 1) line[used++] = buf[i];
                continue;
            }
            line[used] = 0;
            passwd ? emit_account(line) : emit_mount(line);
            used = 0;
        }
    }
    close(fd);
    return 0;
}
C
gcc -O2 -o "$work/floor" "$work/floor.c"

gen_mounts() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
        printf "tmpfs /mnt/point/%07d tmpfs rw,nosuid,nodev,relatime,size=%dk,mode=755 0 0\n", i, i }'
}
gen_passwd() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
        printf "user%07d:x:%d:%d:User number %d,,,:/home/user%07d:/bin/bash\n", i, i, i % 5000, i, i }'
}

mkdir -p "$work/small/proc" "$work/big/proc"
gen_mounts 10 >"$work/small/proc/mounts"
gen_mounts $lines >"$work/big/proc/mounts"
gen_passwd 10 >"$work/small/passwd"
gen_passwd $lines >"$work/big/passwd"

# Runs a command in a private mount namespace with the table bound over the
# real path; prints "seconds peak_kib" of the best of $runs runs. A whole
# directory goes over /proc, since /proc/mounts is a link into the
# mounting process's own entry.
measure() { # kind size program...
    local kind=$1 size=$2
    shift 2
    local bind
    if [[ $kind == mounts ]]; then
        bind="mount --bind $work/$size/proc /proc"
    else
        bind="mount --bind $work/$size/passwd /etc/passwd"
    fi
    local best_time="" best_rss=""
    for ((i = 0; i < runs; i++)); do
        local out
        out=$(unshare -m sh -c "mount --make-rprivate / && $bind && \
            /usr/bin/time -f '%e %M' -o $work/time.txt \"\$@\" >/dev/null" sh "$@" && cat "$work/time.txt")
        local t=${out% *} rss=${out#* }
        if [[ -z $best_time ]] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then
            best_time=$t
        fi
        if [[ -z $best_rss || $rss -lt $best_rss ]]; then best_rss=$rss; fi
    done
    echo "$best_time $best_rss"
}

printf '%-12s %10s %12s %12s %9s %9s %7s\n' tool rss_10_kib rss_1M_kib rss_delta_kib tool_s floor_s ratio
for pair in "qvmountscan mounts /proc/mounts" "qvacctlist passwd /etc/passwd"; do
    read -r tool kind path <<<"$pair"
    read -r _ small_rss <<<"$(measure "$kind" small "$build/bin/$tool")"
    read -r big_time big_rss <<<"$(measure "$kind" big "$build/bin/$tool")"
    read -r floor_time _ <<<"$(measure "$kind" big "$work/floor" "$kind" "$path")"
    ratio=$(awk -v a="$big_time" -v b="$floor_time" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-12s %10s %12s %12s %9s %9s %7s\n' "$tool" "$small_rss" "$big_rss" \
        "$((big_rss - small_rss))" "$big_time" "$floor_time" "${ratio}x"
done
echo "(best of $runs runs, $lines lines, output to /dev/null; target ratio within 1.3x)"
