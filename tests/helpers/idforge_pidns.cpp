// Runs a program inside a fresh PID namespace with its own /proc, so that
// every process it leaves behind (a detached daemon above all) is killed
// when it ends:
//
//   idforge_pidns PROGRAM [ARG...]
//
// The namespace's first process mounts /proc, starts PROGRAM, reaps every
// orphan that is handed to it, and ends with PROGRAM's status (128 + the
// signal number when PROGRAM was killed); its end kills the rest of the
// namespace. PROGRAM gets descriptors 0 to 2 only. The first process dies
// with this helper too, so a test's time-out reaches the whole tree. Meant
// to run in a private mount namespace (the sandbox's).
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "idforge_pidns: %s: %s\n", what, std::strerror(errno));
    _exit(125);
}

int status_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 125;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: idforge_pidns PROGRAM [ARG...]\n");
        return 125;
    }
    // Open while this helper lives: lets the namespace's first process see
    // whether the helper died before its death signal was armed.
    int alive[2];
    if (::pipe(alive) != 0) die("pipe");
    if (::unshare(CLONE_NEWPID) != 0) die("unshare");
    pid_t init = ::fork();
    if (init < 0) die("fork");
    if (init == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die("prctl");
        ::close(alive[1]);
        struct pollfd helper_gone {
            alive[0], POLLIN, 0
        };
        if (::poll(&helper_gone, 1, 0) != 0) _exit(125);
        ::close(alive[0]);
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            die("mount /proc");
        pid_t program = ::fork();
        if (program < 0) die("fork");
        if (program == 0) {
            // Only the standard streams go along, whatever the test runner
            // left open: descriptor counts in the tests stay exact.
            ::close_range(3, ~0U, 0);
            ::execv(argv[1], argv + 1);
            die("exec");
        }
        for (;;) {
            int status = 0;
            pid_t ended = ::waitpid(-1, &status, 0);
            if (ended < 0) {
                if (errno == EINTR) continue;
                die("waitpid");
            }
            if (ended == program) _exit(status_of(status));
        }
    }
    ::close(alive[0]);
    int status = 0;
    while (::waitpid(init, &status, 0) < 0) {
        if (errno != EINTR) die("waitpid");
    }
    // Straight out: /proc now shows the new namespace, in which this process
    // has no entry, so exit-time work that reads /proc/self would fail.
    _exit(status_of(status));
}
