// Holds idle connections to the idforge socket for the daemon's tests:
//
//   idforge_idle COUNT [--path PATH] [--timeout-ms N]
//
// Connects COUNT times to PATH (default /run/idforge.socket) and sends
// nothing; prints "connected COUNT" once every connect has returned, then
// waits until the daemon has closed them all or --timeout-ms (default 5000)
// passes, and prints "closed K of COUNT without an answer" (a connection on
// which a byte arrives, or that is still open at the end, is not counted).
// A failed connect prints "connect: <error>" and ends with status 1.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: idforge_idle COUNT [--path PATH] [--timeout-ms N]\n");
        return 2;
    }
    long count = std::strtol(argv[1], nullptr, 10);
    std::string path = "/run/idforge.socket";
    long timeout_ms = 5000;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--path")
            path = argv[i + 1];
        else if (arg == "--timeout-ms")
            timeout_ms = std::strtol(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "idforge_idle: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::vector<pollfd> open;
    for (long i = 0; i < count; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::printf("connect: %s\n", std::strerror(errno));
            return 1;
        }
        open.push_back({fd, POLLIN, 0});
    }
    std::printf("connected %ld\n", count);
    std::fflush(stdout);

    long closed = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!open.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        int ready = ::poll(open.data(), open.size(), static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::vector<pollfd> still_open;
        for (const pollfd& connection : open) {
            if (connection.revents == 0) {
                still_open.push_back(connection);
                continue;
            }
            char byte;
            if (::recv(connection.fd, &byte, 1, MSG_DONTWAIT) == 0) ++closed;
            ::close(connection.fd);
        }
        open = std::move(still_open);
    }
    std::printf("closed %ld of %ld without an answer\n", closed, count);
    return 0;
}
