#!/bin/sh
# Request rate of the qvidforge daemon beside a minimal accept-read-write-
# close server in C (the limit), for 100,000 sequential requests and for
# the same number spread over 8 concurrent clients, then the same loads
# while 100 idle connections are held open to the daemon (each one opened
# again as soon as the daemon drops it), still against the limit's plain
# rate; plus the daemon's RSS and open descriptors along the way. The
# daemon's rate under idle connections should stay at 80% of the limit's
# or above.
#
#   bench/idforge.sh [REQUESTS]
#
# Needs root: it re-runs itself in a private mount namespace (unshare -m)
# with a tmpfs on /run, so the machine's /run is never touched. The binary
# is $QVIDFORGE, by default build/bin/qvidforge of this tree.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${IDFORGE_BENCH_INSIDE:-}" != 1 ]; then
    exec env IDFORGE_BENCH_INSIDE=1 unshare -m --propagation private "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /run

bin=${QVIDFORGE:-$root/build/bin/qvidforge}
requests=${1:-100000}
clients=8
work=$(mktemp -d)
limit_pid=
daemon_pid=
idle_pid=
cleanup() {
    [ -n "$idle_pid" ] && kill "$idle_pid" 2>/dev/null || true
    [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null || true
    [ -n "$limit_pid" ] && kill "$limit_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

cat > "$work/limit.c" <<'EOF'
/* The least a server of this protocol can do: accept, read one byte,
   write 16 fixed bytes, close. */
#define _GNU_SOURCE
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static const char answer[16] = "0123456789abcdef";
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    unlink(argv[1]);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || bind(s, (struct sockaddr *)&address, sizeof address) != 0 || listen(s, -1) != 0)
        return 1;
    (void)argc;
    for (;;) {
        int c = accept4(s, 0, 0, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        char byte;
        if (recv(c, &byte, 1, 0) == 1) (void)!write(c, answer, sizeof answer);
        close(c);
    }
}
EOF

cat > "$work/load.c" <<'EOF'
/* load PATH REQUESTS CLIENTS BYTE: CLIENTS processes share REQUESTS
   sequential requests (connect, send BYTE, read 16 bytes, close); prints
   the requests per second and the number of requests without 16 bytes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long run(const char *path, long count, unsigned char byte) {
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    long failed = 0;
    for (long i = 0; i < count; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
            ++failed;
            if (fd >= 0) close(fd);
            continue;
        }
        char answer[16];
        size_t got = 0;
        if (send(fd, &byte, 1, MSG_NOSIGNAL) == 1) {
            while (got < sizeof answer) {
                ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
                if (n <= 0) break;
                got += (size_t)n;
            }
        }
        if (got != sizeof answer) ++failed;
        close(fd);
    }
    return failed;
}

int main(int argc, char **argv) {
    if (argc != 5) return 2;
    long requests = atol(argv[2]);
    int clients = atoi(argv[3]);
    unsigned char byte = (unsigned char)strtoul(argv[4], 0, 0);
    int report[2];
    if (pipe(report) != 0) return 1;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int c = 0; c < clients; ++c) {
        long share = requests / clients + (c < requests % clients);
        if (fork() == 0) {
            long failed = run(argv[1], share, byte);
            (void)!write(report[1], &failed, sizeof failed);
            _exit(0);
        }
    }
    close(report[1]);
    long failed = 0, part;
    while (read(report[0], &part, sizeof part) == sizeof part) failed += part;
    while (wait(0) > 0) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%.0f %ld\n", (double)requests / seconds, failed);
    return 0;
}
EOF

cat > "$work/idle.c" <<'EOF'
/* idle PATH COUNT: keeps COUNT connections open that never send a byte;
   each one the server closes is opened again at once. Runs until killed. */
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static struct sockaddr_un address = {.sun_family = AF_UNIX};

static int open_one(void) {
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, (struct sockaddr *)&address, sizeof address) == 0) return fd;
        if (fd >= 0) close(fd);
        usleep(1000);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    int count = atoi(argv[2]);
    struct pollfd *held = calloc((size_t)count, sizeof *held);
    for (int i = 0; i < count; ++i) held[i] = (struct pollfd){open_one(), POLLIN, 0};
    for (;;) {
        if (poll(held, (nfds_t)count, -1) <= 0) continue;
        for (int i = 0; i < count; ++i) {
            if (held[i].revents == 0) continue;
            close(held[i].fd);
            held[i] = (struct pollfd){open_one(), POLLIN, 0};
        }
    }
}
EOF

cc -O2 -o "$work/limit" "$work/limit.c"
cc -O2 -o "$work/load" "$work/load.c"
cc -O2 -o "$work/idle" "$work/idle.c"

"$work/limit" /run/limit.socket &
limit_pid=$!
"$bin"
i=0
while [ ! -s /run/idforge.pid ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
daemon_pid=$(cat /run/idforge.pid)
while [ ! -S /run/limit.socket ]; do sleep 0.01; done

resources() {
    rss=$(awk '/^VmRSS:/ {print $2 " " $3}' "/proc/$daemon_pid/status")
    fds=$(ls "/proc/$daemon_pid/fd" | wc -l)
    # By kind: socket:[123] counts as "socket".
    kinds=$(ls -l "/proc/$daemon_pid/fd" | awk 'NR > 1 {sub(/:\[.*/, "", $NF); print $NF}' |
        sort | uniq -c | awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}')
    echo "daemon $1: RSS $rss, open descriptors $fds ($kinds)"
}

echo "qvidforge: $bin"
echo "requests per run: $requests (best of 3 rounds)"

# Three interleaved rounds; the best rate of each server counts, since
# other load on the machine only ever slows a round down.
measure() { # LABEL CLIENTS BYTE
    best_limit=0 best_daemon=0 failed=0
    for round in 1 2 3; do
        set -- "$1" "$2" "$3" "$("$work/load" /run/limit.socket "$requests" "$2" "$3")" \
            "$("$work/load" /run/idforge.socket "$requests" "$2" "$3")"
        best_limit=$(echo "$4" | awk -v b="$best_limit" '{print ($1 > b ? $1 : b)}')
        best_daemon=$(echo "$5" | awk -v b="$best_daemon" '{print ($1 > b ? $1 : b)}')
        failed=$((failed + ${4#* } + ${5#* }))
    done
    echo "$1 $best_limit $best_daemon $failed" | awk '{
        printf "%-32s limit %7d req/s   qvidforge %7d req/s   ratio %5.1f%%   failed %d\n",
               $1, $2, $3, 100 * $3 / $2, $4 }'
}
resources "at start"
# A short warm-up of both servers.
"$work/load" /run/limit.socket 2000 1 0 > /dev/null
"$work/load" /run/idforge.socket 2000 1 0 > /dev/null
resources "after warm-up"
measure "sequential,time-based(0x01)" 1 1
measure "sequential,random(0x00)" 1 0
measure "8-concurrent,time-based(0x01)" $clients 1
measure "8-concurrent,random(0x00)" $clients 0
resources "after the load"

"$work/idle" /run/idforge.socket 100 &
idle_pid=$!
sleep 0.5
resources "with 100 idle connections"
measure "sequential,time-based+100idle" 1 1
measure "sequential,random+100idle" 1 0
measure "8-concurrent,time-based+100idle" $clients 1
measure "8-concurrent,random+100idle" $clients 0
resources "with 100 idle connections, after the load"
kill "$idle_pid"
wait "$idle_pid" 2>/dev/null || true
idle_pid=
sleep 0.2
resources "after the idle connections closed"

"$bin" -k > /dev/null
daemon_pid=
