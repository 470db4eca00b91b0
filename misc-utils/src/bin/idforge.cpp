// idforge: serves UUIDs on a Unix-domain socket, prints a single UUID, or
// stops the running daemon.
#include "idforge.hpp"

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
#include <span>
#include <string>
#include <string_view>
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

// getrandom is no file read: its retry on EINTR is its own.
void fill_random(uint8_t* data, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::getrandom(data + filled, size - filled, 0);
        if (n < 0) {
            int code = errno;
            if (code == EINTR) continue;
            qv::panic("could not retrieve random bytes for uuid: OS Error: " +
                      qv::text::decimal(code));
        }
        filled += static_cast<size_t>(n);
    }
}

// The UUIDs this process hands out: random ones from the system's random
// bytes, time-based ones from the real-time clock. The node and the clock
// sequence are drawn on the first time-based UUID, so a run that makes none
// reads no random bytes for them.
class ProcessUuids {
  public:
    idforge::Uuid random() {
        idforge::Uuid bytes{};
        fill_random(bytes.data(), bytes.size());
        return idforge::random_uuid_from(bytes);
    }

    idforge::Uuid time_based() {
        if (!generator_) {
            std::array<uint8_t, 8> random{};
            fill_random(random.data(), random.size());
            generator_.emplace(random);
        }
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto uuid = generator_->next(now.tv_sec, now.tv_nsec);
        // The wording of this diagnostic is part of the output, as it
        // stands; it is not a slip to be corrected.
        if (!uuid)
            qv::panic("Getting elapsed time since UNIX_EPOCH. If this fails, we've somehow "
                      "violated causality");
        return *uuid;
    }

  private:
    std::optional<idforge::TimeUuidGenerator> generator_;
};

// --- stopping the daemon ----------------------------------------------------

// A stale pid file may name a process that has nothing to do with us: only a
// process running this program's executable file, or one with the daemon's
// command name, counts as the daemon. The name we were started under says
// nothing about the target. Our own process never counts.
bool runs_idforge(int32_t pid) {
    if (pid == ::getpid()) return false;
    std::string entry = "/proc/" + qv::text::decimal(pid);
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
qv::Result<void> signal_daemon(int32_t pid) {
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

int kill_daemon() {
    auto pid = idforge::parse_pid_file(qv::or_die(qv::files::read_text(pid_path), "kill"));
    if (!pid) qv::die("kill", "invalid pid file");
    qv::or_die(signal_daemon(*pid), "kill");
    // The daemon is on its way out; its files may already be gone.
    (void)::unlink(pid_path);
    (void)::unlink(socket_path);
    qv::write_out("idforge daemon killed\n");
    return 0;
}

// --- the daemon -------------------------------------------------------------

// The bound, listening socket; it lives as long as the daemon.
qv::Result<Descriptor> open_listener() {
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return qv::fail_errno();
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    if (::bind(socket.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) !=
        0)
        return qv::fail_errno();
    // -1: the kernel caps it to its largest queue length.
    if (::listen(socket.get(), -1) != 0) return qv::fail_errno();
    return socket;
}

// Fork; the parent ends at once, the child leaves the terminal's session
// and points its standard streams at /dev/null.
void detach() {
    pid_t child = ::fork();
    if (child < 0) qv::exit_with(1);
    if (child > 0) qv::exit_with(0);
    (void)::setsid();
    auto null = qv::files::open("/dev/null", O_RDWR);
    if (!null) return;
    ::dup2(null->get(), STDIN_FILENO);
    ::dup2(null->get(), STDOUT_FILENO);
    ::dup2(null->get(), STDERR_FILENO);
    // Opened as one of the three, it is one of them now.
    if (null->get() <= STDERR_FILENO) (void)null->release();
}

// Answers the connection if its request has come. True when the connection
// is done with (answered, closed by the client, or failed); false while the
// client has sent nothing yet. Connections are non-blocking, so neither the
// read nor the 16-byte write can hold up the other clients; a client that
// has gone is passed over in silence.
bool answer_if_asked(int connection, ProcessUuids& uuids) {
    char request = 0;
    auto received = qv::files::read_some(connection, std::span(&request, 1));
    if (!received) return received.error().os_code() != EAGAIN;
    auto answer = idforge::answer_request(std::string_view(&request, *received), uuids);
    if (answer)
        (void)qv::files::write_all(
            connection,
            std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
    return true;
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

struct Waiting {
    Descriptor connection;
    std::chrono::steady_clock::time_point deadline;
};

// The connections waiting for their request byte, in the order they were
// accepted, which is also the order of their deadlines.
class WaitingConnections {
  public:
    explicit WaitingConnections(size_t capacity) { list_.reserve(capacity); }

    const std::vector<Waiting>& list() const { return list_; }
    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    void add(Descriptor connection, std::chrono::steady_clock::time_point deadline) {
        list_.push_back({std::move(connection), deadline});
    }
    void close(int fd) {
        auto found = std::find_if(list_.begin(), list_.end(), [fd](const Waiting& waiting) {
            return waiting.connection.get() == fd;
        });
        if (found != list_.end()) list_.erase(found);
    }
    // Closes those whose deadline has come; true when any was closed.
    bool close_overdue(std::chrono::steady_clock::time_point now) {
        auto overdue = std::find_if(list_.begin(), list_.end(), [now](const Waiting& waiting) {
            return waiting.deadline > now;
        });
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
        if (with_epoll) epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
        events_.resize(capacity + 1);
        polled_.reserve(capacity + 1);
        ready_.reserve(capacity + 1);
    }

    // Whether a connection waiting in the listen queue wakes the wait;
    // false when the set could not take the change.
    bool watch_listener(bool on) {
        if (on == listener_watched_) return true;
        if (epoll_ && !control(on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_)) return false;
        listener_watched_ = on;
        return true;
    }

    // A new waiting connection; closing it takes it out of the set again.
    bool add(int fd) { return !epoll_ || control(EPOLL_CTL_ADD, fd); }

    // Waits up to `timeout` milliseconds (-1: no bound) for any watched
    // descriptor to become ready; false when waiting failed.
    bool wait(const WaitingConnections& waiting, int timeout) {
        ready_.clear();
        if (epoll_) {
            int count = ::epoll_wait(epoll_.get(), events_.data(), static_cast<int>(events_.size()),
                                     timeout);
            if (count < 0) return false;
            for (int i = 0; i < count; ++i)
                ready_.push_back(events_[static_cast<size_t>(i)].data.fd);
            return true;
        }
        polled_.clear();
        if (listener_watched_) polled_.push_back({listener_, POLLIN, 0});
        for (const Waiting& waiting_one : waiting.list())
            polled_.push_back({waiting_one.connection.get(), POLLIN, 0});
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
        return ::epoll_ctl(epoll_.get(), operation, fd, &event) == 0;
    }

    int listener_;
    Descriptor epoll_;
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
void serve_connections(int listener) {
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
    ProcessUuids uuids;

    // Takes one connection from the queue and answers it at once when its
    // byte has come (mostly it comes with the connection); false when
    // accepting has failed for good.
    auto accept_one = [&]() {
        Descriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            int code = errno;
            if (code == EINTR) return true;
            if (!accept_may_recover(code)) return false;
            accept_again = clock::now() + accept_pause;
            return true;
        }
        auto accepted = clock::now();
        // A connection that cannot be watched yields no answer.
        if (!answer_if_asked(connection.get(), uuids) && watch.add(connection.get()))
            waiting.add(std::move(connection), accepted + request_wait);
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
            } else if (answer_if_asked(fd, uuids)) {
                waiting.close(fd);
                accept_again = {};
            }
        }
        if (waiting.close_overdue(clock::now())) accept_again = {};

        // Readable, and this process alone accepts: the call returns at once.
        if (accepting && listener_ready && !accept_one()) return;
    }
}

int run_daemon(bool foreground) {
    (void)::unlink(socket_path);
    auto listener = qv::or_die(open_listener(), std::string("bind ") + socket_path);
    if (!foreground) detach();
    // Without a pid file the daemon still serves; only the kill needs it.
    (void)qv::files::write_file(pid_path, idforge::pid_file_text(::getpid()));
    serve_connections(listener.get());
    (void)::unlink(socket_path);
    (void)::unlink(pid_path);
    return 0;
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = idforge::command().parse(argc, argv);

    if (args.random || args.time) {
        ProcessUuids uuids;
        auto uuid = args.random ? uuids.random() : uuids.time_based();
        qv::write_out(idforge::text_form(uuid) + "\n");
        return 0;
    }
    if (args.kill) return kill_daemon();
    return run_daemon(args.foreground);
}
