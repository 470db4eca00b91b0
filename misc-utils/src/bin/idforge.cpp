// idforge: serves UUIDs on a Unix-domain socket, prints a single UUID, or
// stops the running daemon.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "idforge_uuid.hpp"
#include "text.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Args {
    bool foreground = false;
    bool kill = false;
    bool random = false;
    bool time = false;
};

constexpr const char* socket_path = "/run/idforge.socket";
constexpr const char* pid_path = "/run/idforge.pid";

// A connection should carry its request byte at once; one that stays idle
// longer is dropped so that it cannot hold the one-at-a-time service.
constexpr auto request_wait = std::chrono::seconds(1);

using qv::files::Descriptor;

// --- UUIDs ------------------------------------------------------------------

void fill_random(uint8_t* data, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::getrandom(data + filled, size - filled, 0);
        if (n < 0) {
            int code = errno;
            if (code == EINTR) continue;
            qv::panic("could not retrieve random bytes for uuid: OS Error: " +
                      std::to_string(code));
        }
        filled += static_cast<size_t>(n);
    }
}

idforge::Uuid make_random_uuid() {
    idforge::Uuid bytes{};
    fill_random(bytes.data(), bytes.size());
    return idforge::random_uuid_from(bytes);
}

// The process's time-based UUIDs; the node and the clock sequence are drawn
// on first use, so a run that makes none reads no random bytes for them.
class TimeUuids {
  public:
    idforge::Uuid next() {
        if (!generator_) {
            std::array<uint8_t, 8> random{};
            fill_random(random.data(), random.size());
            generator_.emplace(random);
        }
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto uuid = generator_->next(now.tv_sec, now.tv_nsec);
        if (!uuid)
            qv::panic("Getting elapsed time since UNIX_EPOCH. If this fails, we've somehow "
                      "violated causality");
        return *uuid;
    }

  private:
    std::optional<idforge::TimeUuidGenerator> generator_;
};

// --- kill road --------------------------------------------------------------

[[noreturn]] void kill_failed(std::string_view cause) {
    qv::err("idforge: kill: " + std::string(cause) + "\n");
    qv::exit_with(1);
}

// A stale pid file may name a process that has nothing to do with us: only a
// process running this program's executable file, or one with the daemon's
// command name, counts as the daemon. The name we were started under says
// nothing about the target. Our own process never counts.
bool runs_idforge(int32_t pid) {
    if (pid == ::getpid()) return false;
    std::string entry = "/proc/" + std::to_string(pid);
    struct stat ours {};
    struct stat theirs {};
    if (::stat("/proc/self/exe", &ours) == 0 && ::stat((entry + "/exe").c_str(), &theirs) == 0 &&
        ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino)
        return true;
    // The kernel ends the name with a newline; nothing else may differ.
    auto their_name = qv::files::read_text(entry + "/comm");
    return their_name && *their_name == "qvidforge\n";
}

// Signals the daemon named by `pid` with SIGTERM once it is known to be one.
// A process descriptor pins the process between the check and the signal,
// so a pid reused meanwhile is never signalled.
qv::Result<void> terminate_daemon(int32_t pid) {
    long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        int code = errno;
        // A thread id (EINVAL) is no daemon either.
        if (code == ESRCH || code == EINVAL) return qv::fail(qv::Error::from_errno(ESRCH));
        if (code != ENOSYS) return qv::fail(qv::Error::from_errno(code));
        // Without process descriptors: check, then signal by number.
        if (!runs_idforge(pid)) return qv::fail(qv::Error::from_errno(ESRCH));
        if (::kill(pid, SIGTERM) != 0) return qv::fail_errno();
        return {};
    }
    Descriptor process(static_cast<int>(pidfd));
    if (!runs_idforge(pid)) return qv::fail(qv::Error::from_errno(ESRCH));
    if (::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0) != 0)
        return qv::fail_errno();
    return {};
}

int kill_road() {
    auto content = qv::files::read_text(pid_path);
    if (!content) kill_failed(content.error().to_string());
    auto pid = qv::text::parse_i32(qv::text::trim(*content));
    if (!pid || *pid <= 0) kill_failed("invalid pid file");
    if (auto signalled = terminate_daemon(*pid); !signalled)
        kill_failed(signalled.error().to_string());
    // The daemon is on its way out; its files may already be gone.
    (void)::unlink(pid_path);
    (void)::unlink(socket_path);
    qv::out("idforge daemon killed\n");
    return 0;
}

// --- daemon road ------------------------------------------------------------

// The bound, listening socket; its descriptor lives as long as the daemon.
qv::Result<int> open_listener() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return qv::fail_errno();
    Descriptor socket(fd);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0)
        return qv::fail_errno();
    // -1: the kernel caps it to its largest queue length.
    if (::listen(fd, -1) != 0) return qv::fail_errno();
    return socket.release();
}

// Fork; the parent ends at once, the child leaves the terminal's session
// and points its standard streams at /dev/null.
void detach() {
    pid_t child = ::fork();
    if (child < 0) qv::exit_with(1);
    if (child > 0) qv::exit_with(0);
    (void)::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
}

void write_pid_file() {
    int fd = ::open(pid_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    Descriptor file(fd);
    std::string text = std::to_string(::getpid()) + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// The first byte of the connection, or nullopt when the client closes,
// receiving fails, or nothing arrives within the bounded wait.
std::optional<uint8_t> receive_request(int fd) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        uint8_t byte = 0;
        ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 1) return byte;
        if (n == 0) return std::nullopt;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;

        auto now = std::chrono::steady_clock::now();
        if (!deadline) deadline = now + request_wait;
        if (now >= *deadline) return std::nullopt;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        struct pollfd wait_for {
            fd, POLLIN, 0
        };
        int ready = ::poll(&wait_for, 1, static_cast<int>(left));
        if (ready == 0) return std::nullopt;
        if (ready < 0 && errno != EINTR) return std::nullopt;
    }
}

// Sends the 16 bytes; a client that has gone is passed over in silence.
void send_answer(int fd, const idforge::Uuid& uuid) {
    size_t sent = 0;
    while (sent < uuid.size()) {
        ssize_t n = ::write(fd, uuid.data() + sent, uuid.size() - sent);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) return;
        sent += static_cast<size_t>(n);
    }
}

// One connection at a time until accepting fails.
void serve(int listener) {
    TimeUuids time_uuids;
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        Descriptor connection(fd);
        auto request = receive_request(fd);
        if (!request) continue;
        send_answer(fd, *request == 0x01 ? time_uuids.next() : make_random_uuid());
    }
}

int daemon_road(bool foreground) {
    (void)::unlink(socket_path);
    auto listener = open_listener();
    if (!listener) {
        qv::err(std::string("idforge: bind ") + socket_path + ": " + listener.error().to_string() +
                "\n");
        return 1;
    }
    Descriptor socket(*listener);
    if (!foreground) detach();
    write_pid_file();
    serve(socket.get());
    (void)::unlink(socket_path);
    (void)::unlink(pid_path);
    return 0;
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"idforge", "UUID generation daemon"}
        .flag(&Args::foreground, "foreground", 'F', "Keep running in the foreground")
        .flag(&Args::kill, "kill", 'k', "Kill the currently running daemon")
        .flag(&Args::random, "random", 'r', "Generate a single random UUID and exit")
        .flag(&Args::time, "time", 't', "Generate a single time-based UUID and exit");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    if (args.random || args.time) {
        auto uuid = args.random ? make_random_uuid() : TimeUuids().next();
        qv::out(idforge::text_form(uuid) + "\n");
        return 0;
    }
    if (args.kill) return kill_road();
    return daemon_road(args.foreground);
}
