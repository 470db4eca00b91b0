// Runs a program under a host name of the test's choosing, in a private UTS
// namespace:  linegate_uts HOSTNAME PROGRAM [ARGS...]
// The host name is taken byte for byte (it may be empty or not UTF-8).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: linegate_uts HOSTNAME PROGRAM [ARGS...]\n");
        return 127;
    }
    if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(argv[1], std::strlen(argv[1])) != 0) {
        std::fprintf(stderr, "linegate_uts: %s\n", std::strerror(errno));
        return 127;
    }
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "linegate_uts: exec %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
