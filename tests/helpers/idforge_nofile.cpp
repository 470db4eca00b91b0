// Sets the soft descriptor limit of a running process (its hard limit
// stays), for the idforge tests that free room for a daemon started
// without any:
//
//   idforge_nofile PID LIMIT
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: idforge_nofile PID LIMIT\n");
        return 125;
    }
    auto pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    struct rlimit limit {};
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) == 0) {
        limit.rlim_cur = std::strtoul(argv[2], nullptr, 10);
        if (::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0) return 0;
    }
    std::fprintf(stderr, "idforge_nofile: %s\n", std::strerror(errno));
    return 1;
}
