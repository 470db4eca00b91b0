// linegate: show the issue text, ask for a login name and hand the terminal
// to the system's login program.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "linegate_issue.hpp"
#include "text.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Args {
    std::optional<std::string> speed;
    bool noissue = false;
    bool nohostname = false;
    std::optional<std::string> autologin;
    bool noreset = false;
    std::optional<std::string> port;
    std::optional<std::string> term;
};

// Asked afresh each time: a change between the issue and the prompt shows.
std::string host_name() {
    char buffer[256];
    if (::gethostname(buffer, sizeof buffer) == -1) return {};
    buffer[sizeof buffer - 1] = '\0';
    return qv::text::lossy_utf8(std::string_view(buffer, std::strlen(buffer)));
}

// A missing, unreadable or undecodable issue file shows nothing.
void show_issue(std::string_view port) {
    auto issue = qv::files::read_text("/etc/issue");
    if (!issue) return;
    // Not flushed: the line buffer hands on whole lines only.
    qv::out(linegate::expand_issue(*issue, host_name(), port));
}

void login_prompt(bool nohostname) {
    if (!nohostname) qv::out(host_name() + " ");
    qv::out("login: ");
    (void)qv::flush_out();
}

// One byte at a time, so that nothing after the line is taken from the
// login program's input.
std::string read_login_name() {
    std::string line;
    for (;;) {
        char byte;
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.push_back(byte);
        if (byte == '\n') break;
    }
    if (!qv::text::is_valid_utf8(line)) return {};
    return std::string(qv::text::trim(line));
}

[[noreturn]] void fail_with(std::string_view prefix, const qv::Error& error) {
    qv::err(std::string(prefix) + error.to_string() + "\n");
    qv::exit_with(1);
}

// The paths tried for "login", in order: each PATH entry (an empty one is
// the working directory), or /bin and /usr/bin when PATH is unset.
std::vector<std::string> login_candidates() {
    const char* path = std::getenv("PATH");
    std::string_view entries = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (;;) {
        size_t end = entries.find(':');
        std::string_view entry = entries.substr(0, end);
        candidates.push_back(entry.empty() ? "login" : std::string(entry) + "/login");
        if (end == std::string_view::npos) return candidates;
        entries.remove_prefix(end + 1);
    }
}

// Runs in the forked child; returns only on failure, with the error to
// report. A candidate that is missing or denied moves on to the next; any
// other failure means login was found and cannot run, which ends the search.
// No shell is tried for a file without an interpreter line.
int exec_login(const std::vector<std::string>& candidates, char* const argv[]) {
    bool denied = false;
    int error = ENOENT;
    for (const auto& candidate : candidates) {
        ::execve(candidate.c_str(), argv, environ);
        error = errno;
        switch (error) {
        case EACCES:
            denied = true;
            break;
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT:
            break;
        default:
            return error;
        }
    }
    return denied ? EACCES : error;
}

// Starts "login <first> <name>" along PATH, waits, and ends with its status.
[[noreturn]] void run_login(const char* first, const std::string& name, std::string_view prefix) {
    if (name.find('\0') != std::string::npos)
        fail_with(prefix, qv::Error::own("nul byte found in provided data"));
    // The name is the login program's last argument; one that starts with
    // "-" would be read as an option of its own ("-f" skips authentication).
    if (name.starts_with("-")) {
        qv::err("linegate: invalid login name: " + name + "\n");
        qv::exit_with(1);
    }

    std::string program = "login";
    std::string first_argument = first;
    std::string name_argument = name;
    char* argv[] = {program.data(), first_argument.data(), name_argument.data(), nullptr};
    auto candidates = login_candidates();

    // The child reports a failed start through this pipe; a successful exec
    // closes it without a word.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) fail_with(prefix, qv::Error::last_os_error());
    qv::files::Descriptor report_in(report[0]);
    pid_t pid = 0;
    {
        qv::files::Descriptor report_out(report[1]);
        // fork and exec rather than the C library's spawn, which leaves its
        // own signals (32 and 33) ignored in the child. This way login gets
        // every disposition linegate has; exec turns caught ones to default.
        pid = ::fork();
        if (pid == -1) fail_with(prefix, qv::Error::last_os_error());
        if (pid == 0) {
            // We ignore SIGPIPE; the login program must not inherit that.
            ::signal(SIGPIPE, SIG_DFL);
            int error = exec_login(candidates, argv);
            [[maybe_unused]] ssize_t sent = ::write(report_out.get(), &error, sizeof error);
            ::_exit(127);
        }
    }
    int start_error = 0;
    ssize_t n;
    do {
        n = ::read(report_in.get(), &start_error, sizeof start_error);
    } while (n == -1 && errno == EINTR);

    int status = 0;
    if (n == sizeof start_error) {
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        fail_with(prefix, qv::Error::from_errno(start_error));
    }
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) fail_with(prefix, qv::Error::last_os_error());
    }
    qv::exit_with(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    using qv::cli::short_only;
    return qv::cli::Command<Args>{"linegate", "Show the issue text and start login on a terminal"}
        .option(&Args::speed, "speed", 's', "Baud rate", short_only)
        .flag(&Args::noissue, "noissue", 'i', "Do not display /etc/issue", short_only)
        .flag(&Args::nohostname, "nohostname", 'h', "Do not display hostname", short_only)
        .option(&Args::autologin, "autologin", 'a', "Automatic login")
        .flag(&Args::noreset, "noreset", 'J', "Don't reset terminal", short_only)
        .positional(&Args::port, "port", "Terminal port")
        .positional(&Args::term, "term", "Terminal type")
        .without_help();
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);
    // The speed, the no-reset flag and the terminal type are accepted and
    // change nothing: linegate configures no terminal.

    if (!args.noissue) show_issue(args.port.value_or("tty1"));

    if (args.autologin) run_login("-f", *args.autologin, "linegate: login: ");

    login_prompt(args.nohostname);
    run_login("-p", read_login_name(), "linegate: ");
}
