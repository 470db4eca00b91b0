// Starts a program the way a launcher such as nohup does, with chosen
// signals ignored and every other signal at its default action:
//   linegate_ignore SIGNALS PROGRAM [ARGS...]
// SIGNALS is a comma-separated list of signal numbers, or "-" for none.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: linegate_ignore SIGNALS PROGRAM [ARGS...]\n");
        return 127;
    }
    // Whatever the test runner was started with must not leak into the
    // result. Runners started through posix_spawn (make among them) come
    // with the C library's own signals 32 and 33 ignored, and its sigaction
    // refuses to touch those, so the kernel is asked directly. SIGKILL and
    // SIGSTOP refuse this and are at their default anyway.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        uint64_t mask;
    } at_default{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < NSIG; ++signal)
        ::syscall(SYS_rt_sigaction, signal, &at_default, nullptr, sizeof at_default.mask);
    if (std::strcmp(argv[1], "-") != 0) {
        for (char* at = argv[1]; *at != '\0';) {
            char* end = nullptr;
            long signal = std::strtol(at, &end, 10);
            if (end == at || ::signal(static_cast<int>(signal), SIG_IGN) == SIG_ERR) {
                std::fprintf(stderr, "linegate_ignore: cannot ignore signal %s\n", at);
                return 127;
            }
            at = *end == ',' ? end + 1 : end;
        }
    }
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "linegate_ignore: exec %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
