#!/bin/bash
# Start-up cost of every tool: for each tool's cheapest real run, the
# instructions executed (valgrind's callgrind counts them exactly, so the
# figures repeat from run to run) and the peak resident memory, beside a
# minimal static C program that opens and reads the same files and writes
# one line (the limit). Prints each tool's ratio to the limit.
#
#   bash bench/startup.sh [BUILD_DIR]      (default: build; run `make` first)
#
# Needs valgrind and GNU time; runs the IPC tools in a private IPC namespace
# (root) so no real object is touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/limit.c" <<'C'
#include <fcntl.h>
#include <unistd.h>
/* Reads each named file whole, then writes one line. */
int main(int argc, char **argv) {
    char buffer[8192];
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0) continue;
        while (read(fd, buffer, sizeof buffer) > 0) {}
        close(fd);
    }
    static const char line[] = "done\n";
    write(1, line, sizeof line - 1);
    return 0;
}
C
gcc -O2 -static -o "$work/limit" "$work/limit.c"

mkdir -p "$work/source" "$work/bin"
head -c 4096 /dev/zero >"$work/disk.img"
ln -s /bin/true "$work/bin/login"

# The wrapper (a namespace or an environment) runs outside the measurement.
instructions() { # wrapper program arguments...
    local wrapper=$1
    shift
    # shellcheck disable=SC2086
    $wrapper "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*refs: *//p' | tr -d ,
}
peak_kib() { # wrapper program arguments...
    local wrapper=$1
    shift
    # shellcheck disable=SC2086
    $wrapper /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

# tool | its arguments | the files it reads | how to run it
runs=(
    "qvramranges||/sys/devices/system/memory/block_size_bytes /proc/meminfo|"
    "qvcoretally||/proc/cpuinfo /proc/sys/kernel/arch /sys/devices/system/cpu/cpu0/topology/thread_siblings_list /sys/devices/system/cpu/cpu0/topology/core_siblings_list|"
    "qvmountscan||/proc/self/mounts|"
    "qvacctlist||/etc/passwd|"
    "qvsysvlist||/proc/sysvipc/shm /proc/sysvipc/sem /proc/sysvipc/msg|unshare --ipc"
    "qvsysvdrop|--all|/proc/sysvipc/shm /proc/sysvipc/sem /proc/sysvipc/msg|unshare --ipc"
    "qvcmemadm|--list|/sys/block/zram0/disksize /sys/block/zram0/comp_algorithm|"
    "qvimgbind|--list|/sys/block/loop0/loop/backing_file|"
    "qvslicetab|-a /dev/null||"
    "qvsigerase|$work/disk.img|$work/disk.img|"
    "qvromimage|$work/source $work/image||"
    "qvlinegate|-i --autologin nobody||env PATH=$work/bin"
    "qvidforge|--random||"
)

printf '%-12s %12s %12s %6s   %9s %9s\n' TOOL INSTR LIMIT RATIO PEAK_KiB LIMIT_KiB
for entry in "${runs[@]}"; do
    IFS='|' read -r tool args files wrapper <<<"$entry"
    # shellcheck disable=SC2086
    tool_instr=$(instructions "$wrapper" "$bin/$tool" $args)
    # shellcheck disable=SC2086
    limit_instr=$(instructions "$wrapper" "$work/limit" $files)
    # shellcheck disable=SC2086
    tool_peak=$(peak_kib "$wrapper" "$bin/$tool" $args)
    # shellcheck disable=SC2086
    limit_peak=$(peak_kib "$wrapper" "$work/limit" $files)
    ratio=$(awk -v a="$tool_instr" -v b="$limit_instr" 'BEGIN { printf "%.2f", a / b }')
    printf '%-12s %12s %12s %5sx   %9s %9s\n' "$tool" "$tool_instr" "$limit_instr" "$ratio" \
        "$tool_peak" "$limit_peak"
done
echo "targets: within 2.5x of the limit's instructions, under 1536 KiB peak"
