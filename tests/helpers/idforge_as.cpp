// Runs a program as another user (uid and gid alike, no supplementary
// groups), for the idforge tests that need an unprivileged caller:
//
//   idforge_as UID PROGRAM [ARG...]
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: idforge_as UID PROGRAM [ARG...]\n");
        return 125;
    }
    auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
        std::fprintf(stderr, "idforge_as: %s\n", std::strerror(errno));
        return 125;
    }
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "idforge_as: exec %s: %s\n", argv[2], std::strerror(errno));
    return 125;
}
