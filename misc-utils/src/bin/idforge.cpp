// idforge: serves UUIDs on a Unix-domain socket, prints a single UUID, or
// stops the running daemon.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "idforge_uuid.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/resource.h>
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
// longer is dropped so that idle clients cannot pile up.
constexpr auto request_wait = std::chrono::seconds(1);

// Connections open at once, fewer when the descriptor limit leaves less room.
constexpr size_t max_connections = 1024;

// How long accepting rests after running short of descriptors or memory,
// unless a connection closes first.
constexpr auto accept_pause = std::chrono::milliseconds(100);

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

// Answers the connection if its request byte has come. True when the
// connection is done with (answered, closed by the client, or failed);
// false while the client has sent nothing yet.
bool answer_if_asked(int fd, TimeUuids& time_uuids) {
    for (;;) {
        uint8_t byte = 0;
        ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 1) {
            send_answer(fd, byte == 0x01 ? time_uuids.next() : make_random_uuid());
            return true;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// How many descriptor numbers below the limit are unused, counting up to
// one more than max_connections (the most the daemon can make use of).
size_t unused_descriptors() {
    struct rlimit limit {};
    rlim_t numbers = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
    size_t unused = 0;
    for (rlim_t fd = 0; fd < numbers && unused <= max_connections; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF) ++unused;
    return unused;
}

// Failures that say nothing about the listening socket itself: they pass
// once descriptors or memory are freed, or concern one client alone.
bool accept_may_recover(int code) {
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM ||
           code == ECONNABORTED;
}

// A connection waiting for its request byte.
struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point deadline;
};

// The connections waiting for their request byte, in the order they were
// accepted, which is also the order of their deadlines; closes what is
// left when it goes.
class WaitingConnections {
  public:
    explicit WaitingConnections(size_t capacity) { list_.reserve(capacity); }
    WaitingConnections(const WaitingConnections&) = delete;
    WaitingConnections& operator=(const WaitingConnections&) = delete;
    ~WaitingConnections() {
        for (const Waiting& waiting : list_)
            ::close(waiting.fd);
    }

    const std::vector<Waiting>& list() const { return list_; }
    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    void add(int fd, std::chrono::steady_clock::time_point deadline) {
        list_.push_back({fd, deadline});
    }
    void close(int fd) {
        auto found = std::find_if(list_.begin(), list_.end(),
                                  [fd](const Waiting& waiting) { return waiting.fd == fd; });
        if (found == list_.end()) return;
        ::close(fd);
        list_.erase(found);
    }
    // Closes those whose deadline has come; true when any was closed.
    bool close_overdue(std::chrono::steady_clock::time_point now) {
        auto overdue = list_.begin();
        while (overdue != list_.end() && overdue->deadline <= now)
            ::close((overdue++)->fd);
        bool closed = overdue != list_.begin();
        list_.erase(list_.begin(), overdue);
        return closed;
    }

  private:
    std::vector<Waiting> list_;
};

// Waits for the listening socket and every waiting connection at once. An
// epoll set keeps a wake-up cheap however many connections wait, but costs
// a descriptor; where the limit cannot spare one, poll takes its place.
class Watch {
  public:
    Watch(int listener, bool with_epoll, size_t capacity) : listener_(listener) {
        if (with_epoll) epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        events_.resize(capacity + 1);
        polled_.reserve(capacity + 1);
        ready_.reserve(capacity + 1);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
        if (epoll_ >= 0) ::close(epoll_);
    }

    // Whether a connection waiting in the listen queue wakes the wait;
    // false when the set could not take the change.
    bool watch_listener(bool on) {
        if (on == listener_watched_) return true;
        if (epoll_ >= 0 && !control(on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_)) return false;
        listener_watched_ = on;
        return true;
    }

    // A new waiting connection; closing it takes it out of the set again.
    bool add(int fd) { return epoll_ < 0 || control(EPOLL_CTL_ADD, fd); }

    // Waits up to `timeout` milliseconds (-1: no bound) for any watched
    // descriptor to become ready; false when waiting failed.
    bool wait(const WaitingConnections& waiting, int timeout) {
        ready_.clear();
        if (epoll_ >= 0) {
            int count =
                ::epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), timeout);
            if (count < 0) return false;
            for (int i = 0; i < count; ++i)
                ready_.push_back(events_[static_cast<size_t>(i)].data.fd);
            return true;
        }
        polled_.clear();
        if (listener_watched_) polled_.push_back({listener_, POLLIN, 0});
        for (const Waiting& connection : waiting.list())
            polled_.push_back({connection.fd, POLLIN, 0});
        if (::poll(polled_.data(), polled_.size(), timeout) < 0) return false;
        for (const struct pollfd& entry : polled_)
            if (entry.revents != 0) ready_.push_back(entry.fd);
        return true;
    }

    // The descriptors the last wait found ready.
    const std::vector<int>& ready() const { return ready_; }

  private:
    bool control(int operation, int fd) {
        struct epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        return ::epoll_ctl(epoll_, operation, fd, &event) == 0;
    }

    int listener_;
    int epoll_ = -1;
    bool listener_watched_ = false;
    std::vector<struct epoll_event> events_;
    std::vector<struct pollfd> polled_;
    std::vector<int> ready_;
};

// Milliseconds until `until`, rounded up so that the wait never ends early.
int milliseconds_until(std::chrono::steady_clock::time_point until,
                       std::chrono::steady_clock::time_point now) {
    if (until <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

// Every open connection is watched at once: each is answered as soon as its
// byte arrives and dropped a bounded time after its own accept, so no client
// waits for another. Runs until accepting fails for a reason of its own.
void serve(int listener) {
    using clock = std::chrono::steady_clock;
    // The epoll set takes a descriptor only when one is left for a
    // connection beside it. At least one connection in any case: an accept
    // that then fails for want of a descriptor is retried after a pause,
    // so a limit raised from outside is picked up.
    size_t unused = unused_descriptors();
    bool with_epoll = unused >= 2;
    const size_t capacity =
        std::clamp<size_t>(with_epoll ? unused - 1 : unused, 1, max_connections);
    Watch watch(listener, with_epoll, capacity);
    WaitingConnections waiting(capacity);
    // Accepting rests until then; a time in the past lets it go on.
    clock::time_point accept_again{};
    TimeUuids time_uuids;

    // Takes one connection from the queue and answers it at once when its
    // byte has come (mostly it comes with the connection); false when
    // accepting has failed for good.
    auto accept_one = [&]() {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int code = errno;
            if (code == EINTR) return true;
            if (!accept_may_recover(code)) return false;
            accept_again = clock::now() + accept_pause;
            return true;
        }
        auto accepted = clock::now();
        // A connection that cannot be watched yields no answer.
        if (answer_if_asked(fd, time_uuids) || !watch.add(fd))
            ::close(fd);
        else
            waiting.add(fd, accepted + request_wait);
        return true;
    };

    for (;;) {
        auto now = clock::now();
        bool paused = now < accept_again;
        bool accepting = !paused && waiting.size() < capacity;
        if (accepting && waiting.empty()) {
            // Nothing else to watch: wait inside accept itself.
            if (!accept_one()) return;
            continue;
        }

        int timeout = paused ? milliseconds_until(accept_again, now) : -1;
        if (!waiting.empty()) {
            int left = milliseconds_until(waiting.list().front().deadline, now);
            if (timeout < 0 || left < timeout) timeout = left;
        }
        if (!watch.watch_listener(accepting) || !watch.wait(waiting, timeout)) {
            // Out of kernel memory for the watch: rest a moment.
            if (errno != EINTR) accept_again = clock::now() + accept_pause;
            continue;
        }

        bool listener_ready = false;
        for (int fd : watch.ready()) {
            if (fd == listener) {
                listener_ready = true;
            } else if (answer_if_asked(fd, time_uuids)) {
                waiting.close(fd);
                accept_again = {};
            }
        }
        if (waiting.close_overdue(clock::now())) accept_again = {};

        // Readable, and this process alone accepts: the call returns at once.
        if (accepting && listener_ready && !accept_one()) return;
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
