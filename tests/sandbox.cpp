/*
 * Runs a program for end-to-end tests in a forked child. Its standard streams go to pipes, to
 * /dev/full, to a pipe with no reader, or nowhere, and fixture paths can be bound over real ones
 * inside a private mount namespace. run() makes the pipes and forks under one process-wide lock.
 * The parent then writes the input and drains both outputs in a single poll loop until they close
 * or the deadline passes, and reaps the child for its status. TempDir, read_file and snapshot make
 * and inspect the fixture files, and run_tool and shell fill a Run and call run.
 */
#include "sandbox.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

// Joins the build-time directory and the name with one slash; whether the file exists is not
// checked.
std::string tool_path(std::string_view name) {
    return std::string(QV_BIN_DIR) + "/" + std::string(name);
}
std::string helper_path(std::string_view name) {
    return std::string(QV_HELPER_DIR) + "/" + std::string(name);
}

bool is_root() {
    return ::geteuid() == 0;
}

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable string; on
    // failure the whole test process aborts rather than keeping an empty path_.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view relative, std::string_view content,
                          unsigned mode) const {
    std::filesystem::path full = at(relative);
    std::filesystem::create_directories(full.parent_path());
    {
        // The inner scope closes, and so flushes, the stream before chmod runs and before the
        // caller can read the file back.
        std::ofstream stream(full, std::ios::binary | std::ios::trunc);
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(full.c_str(), mode);
    return full.string();
}

std::string TempDir::dir(std::string_view relative) const {
    std::filesystem::create_directories(at(relative));
    return at(relative);
}

std::string TempDir::read(std::string_view relative) const {
    // An absolute path skips the temporary directory, so read("/etc/hosts") reads that file
    // itself.
    if (!relative.empty() && relative.front() == '/') return read_file(std::string(relative));
    return read_file(at(relative));
}

// When the file cannot be opened, the stream supplies no bytes, so the result is an empty string
// rather than an error.
std::string read_file(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

Tree snapshot(const std::string& root) {
    Tree tree;
    namespace fs = std::filesystem;
    // The iterator does not descend through symlinked directories, so a link becomes one "link:"
    // entry. A missing root throws.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string relative = fs::relative(it->path(), root).string();
        // The link test comes first because is_directory follows links: a link to a directory
        // would otherwise be recorded as "dir".
        if (it->is_symlink())
            tree[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[relative] = "dir";
        else
            tree[relative] = "file:" + read_file(it->path().string());
    }
    return tree;
}

namespace {

// Runs only in the child after fork. It writes straight to descriptor 2 and calls _exit, so the
// parent's buffered output and exit handlers are not run a second time.
[[noreturn]] void child_fail(const char* what) {
    std::string message = std::string("sandbox: ") + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(2, message.data(), message.size());
    ::_exit(127);
}

// /proc/mounts and /proc/self/... are links into the process's own entry:
// bind over that entry, which the program keeps after exec.
std::string resolve_target(const std::string& target) {
    // Runs in the child, whose pid is the one that execs. For example, in pid 4242
    // "/proc/self/status" becomes "/proc/4242/status", because substr(10) keeps the slash.
    std::string pid = std::to_string(::getpid());
    if (target == "/proc/mounts") return "/proc/" + pid + "/mounts";
    if (target.starts_with("/proc/self/")) return "/proc/" + pid + target.substr(10);
    return target;
}

// Every run of this process forks under it.
std::mutex& fork_lock() {
    // A function-local static is initialised once, even when threads first call it together.
    static std::mutex lock;
    return lock;
}

// An output stream of the program: the descriptor it gets, and the end the
// test reads (-1 where the test reads nothing).
struct Ends {
    int program = -1;
    int test = -1;
};

// Every descriptor is close-on-exec, so only the copies the child places with dup2 survive exec.
// `closed` yields {-1, -1}, and the child then closes that descriptor.
Ends output_ends(Stream stream) {
    int ends[2] = {-1, -1};
    switch (stream) {
    case Stream::capture:
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        return {ends[1], ends[0]};
    case Stream::broken_pipe:
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        ::close(ends[0]);
        // The read end is already closed, so the program's first write meets a broken pipe.
        return {ends[1], -1};
    case Stream::full: {
        int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd < 0) std::abort();
        return {fd, -1};
    }
    case Stream::closed:
        break;
    }
    return {};
}

// Applied to the input pipe so that a write from the loop never blocks when the program stops
// reading.
void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

Outcome run(const Run& invocation) {
    // A bare name is taken from the build's bin directory, not PATH: "qvsigerase" resolves there,
    // while "/bin/sh" is used as given.
    std::string program = invocation.program.find('/') == std::string::npos
                              ? tool_path(invocation.program)
                              : invocation.program;
    std::string argv0 =
        invocation.argv0 ? *invocation.argv0 : std::filesystem::path(program).filename().string();

    // The pipes and the fork are made under one lock, and a broken pipe
    // loses its read end before the fork: otherwise a child of this or of
    // another thread's run could hold that end while the program writes,
    // and the write would succeed.
    std::unique_lock forking(fork_lock());
    int in_pipe[2] = {-1, -1};
    if (invocation.in == Stream::capture && ::pipe2(in_pipe, O_CLOEXEC) != 0) std::abort();
    Ends out_ends = output_ends(invocation.out);
    Ends err_ends = output_ends(invocation.err);

    pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        // Child: streams, namespaces, then exec.
        auto place = [](int fd, int target) {
            // dup2 clears close-on-exec on the target, so the placed descriptor outlives exec.
            if (::dup2(fd, target) < 0) child_fail("dup2");
        };
        if (invocation.in == Stream::capture) place(in_pipe[0], 0);
        if (out_ends.program >= 0) place(out_ends.program, 1);
        if (err_ends.program >= 0) place(err_ends.program, 2);

        // The namespace is only entered when asked for, so a plain run needs no root.
        bool sandboxed =
            !invocation.binds.empty() || invocation.private_ipc || invocation.private_run;
        if (sandboxed) {
            int flags = CLONE_NEWNS | (invocation.private_ipc ? CLONE_NEWIPC : 0);
            if (::unshare(flags) != 0) child_fail("unshare");
            // Making / recursively private first keeps the tmpfs and binds from propagating back
            // into the test's own namespace.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                child_fail("make / private");
            if (invocation.private_run && ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
                child_fail("tmpfs on /run");
            for (const auto& bind : invocation.binds) {
                std::string target = resolve_target(bind.target);
                if (::mount(bind.source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    child_fail(("bind " + bind.source + " over " + target).c_str());
            }
        }
        // The streams are closed only after the mounts, so a mount failure can still be reported
        // on descriptor 2.
        if (invocation.in == Stream::closed) ::close(0);
        if (invocation.out == Stream::closed) ::close(1);
        if (invocation.err == Stream::closed) ::close(2);

        ::signal(SIGPIPE, SIG_DFL);
        // Ignored SIGPIPE and a blocked signal mask are inherited across fork and exec, so both
        // are reset: a broken_pipe program then dies of SIGPIPE as it would normally.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);

        // argv is argv0, then args, then a terminating null.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(argv0.c_str()));
        for (const auto& a : invocation.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The environment is exactly invocation.env; nothing is inherited from the test process.
        std::vector<char*> envp;
        for (const auto& e : invocation.env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails.
        child_fail(("exec " + program).c_str());
    }

    // Parent.
    for (int fd : {in_pipe[0], out_ends.program, err_ends.program})
        if (fd >= 0) ::close(fd);
    // The child's ends are closed while the lock is still held, so another thread's fork cannot
    // inherit a write end that would keep this run's reads from ever seeing end of file.
    forking.unlock();
    Outcome outcome;
    int in_fd = in_pipe[1];
    std::string_view pending_input = invocation.input;
    if (in_fd >= 0) {
        set_nonblocking(in_fd);
        // With no input, the write end closes at once and the program reads end of file
        // immediately.
        if (pending_input.empty()) {
            ::close(in_fd);
            in_fd = -1;
        }
    }
    int out_fd = out_ends.test, err_fd = err_ends.test;

    // The deadline bounds the I/O loop only; the waitpid below waits without a limit.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(invocation.timeout_ms);
    // With SIGPIPE ignored, writing to a program that stopped reading fails with EPIPE instead of
    // killing the test. The old handler is restored after the loop.
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3];
        int count = 0;
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // A killed child is still reaped below, so a timeout ends with status -1 and signal
        // SIGKILL.
        if (left <= 0) {
            outcome.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < count; ++i) {
            // revents also reports POLLHUP and POLLERR, so a closed output reaches read, which
            // returns 0.
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                // Writes may be partial: if 100000 bytes are pending and 65536 are accepted, 34464
                // remain for the next POLLOUT.
                ssize_t n = ::write(fd, pending_input.data(), pending_input.size());
                if (n > 0) pending_input.remove_prefix(static_cast<size_t>(n));
                // Any error other than EAGAIN, such as EPIPE after the program closes its input,
                // discards the rest of the input.
                if (n < 0 && errno != EAGAIN) pending_input = {};
                if (pending_input.empty()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (fd == out_fd ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fd);
                // End of file, or a read error that is not transient, retires that output.
                if (fd == out_fd)
                    out_fd = -1;
                else
                    err_fd = -1;
            }
        }
    }
    // Descriptors left open after a timeout break are closed here.
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) ::close(fd);
    ::signal(SIGPIPE, old_pipe);

    int status = 0;
    // waitpid is retried on EINTR and blocks until the child has ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Status stays -1 and signal stays 0 unless the matching macro holds.
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

Outcome run_tool(std::string_view tool, std::vector<std::string> args, std::vector<Bind> binds) {
    Run invocation;
    invocation.program = tool;
    invocation.args = std::move(args);
    invocation.binds = std::move(binds);
    return run(invocation);
}

Outcome shell(const std::string& command) {
    Run invocation;
    invocation.program = "/bin/sh";
    // Appending " 2>&1" merges the command's stderr into out. The two-minute limit replaces the
    // 30-second default.
    invocation.args = {"-c", command + " 2>&1"};
    invocation.timeout_ms = 120000;
    return run(invocation);
}

// Returns the first executable candidate in this fixed order. access checks against the real user
// ID.
std::string find_program(std::string_view name) {
    for (const char* dir :
         {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Prints both streams after the status and signal, for assertion failure messages.
std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
    return os << "status " << outcome.status << " signal " << outcome.signal << "\n--- stdout\n"
              << outcome.out << "--- stderr\n"
              << outcome.err;
}

} // namespace qv::test
