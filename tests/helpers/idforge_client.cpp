// A client of the idforge socket for the daemon's tests:
//
//   idforge_client [--path PATH] [--send HEX] [--hold-ms N] [--no-read]
//                  [--timeout-ms N] [--count N]
//
// Connects to PATH (default /run/idforge.socket), waits --hold-ms
// milliseconds, sends the bytes given as HEX in one write (nothing when
// empty or absent), then reads until the daemon closes the connection or
// --timeout-ms (default 5000) passes, and prints "hex=<bytes read> end=eof"
// (or end=reset when the daemon closed with bytes of ours unread,
// end=timeout, end=error). With --no-read it closes right after
// sending and prints "sent". With --count it does all that N times in a row
// (default 1), one line each. A failed connect prints "connect: <error>"
// and ends with status 1.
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
#include <thread>

namespace {

// One connection: connect, wait, send, read; prints its line.
int request(const std::string& path, const std::string& bytes, long hold_ms, long timeout_ms,
            bool read_answer) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("connect: %s\n", std::strerror(errno));
        return 1;
    }
    if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));

    if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                              static_cast<ssize_t>(bytes.size())) {
        std::printf("send: %s\n", std::strerror(errno));
        return 1;
    }
    if (!read_answer) {
        ::close(fd);
        std::printf("sent\n");
        return 0;
    }

    std::string answer;
    const char* end = "eof";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd wait_for{fd, POLLIN, 0};
        int ready = left > 0 ? ::poll(&wait_for, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            end = "timeout";
            break;
        }
        char buffer[64];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            end = errno == ECONNRESET ? "reset" : "error";
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    std::printf("hex=");
    for (unsigned char c : answer)
        std::printf("%02x", c);
    std::printf(" end=%s\n", end);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string path = "/run/idforge.socket";
    std::string send_hex;
    long hold_ms = 0, timeout_ms = 5000, count = 1;
    bool read_answer = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "idforge_client: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--path")
            path = value();
        else if (arg == "--send")
            send_hex = value();
        else if (arg == "--hold-ms")
            hold_ms = std::stol(value());
        else if (arg == "--timeout-ms")
            timeout_ms = std::stol(value());
        else if (arg == "--count")
            count = std::stol(value());
        else if (arg == "--no-read")
            read_answer = false;
        else {
            std::fprintf(stderr, "idforge_client: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    std::string bytes;
    for (size_t i = 0; i + 1 < send_hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(send_hex.substr(i, 2), nullptr, 16));
    for (long i = 0; i < count; ++i) {
        int status = request(path, bytes, hold_ms, timeout_ms, read_answer);
        if (status != 0) return status;
    }
    return 0;
}
