// linegate: show the issue text, ask for a login name and hand the terminal
// to the system's login program.
#include "linegate.hpp"

#include "files.hpp"
#include "frame.hpp"
#include "linegate_issue.hpp"
#include "text.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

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
    qv::write_out(linegate::expand_issue(*issue, host_name(), port));
}

void show_prompt(bool nohostname) {
    if (!nohostname) qv::write_out(host_name() + " ");
    qv::write_out("login: ");
    (void)qv::flush_out();
}

// One byte at a time, so that nothing after the line is taken from the
// login program's input. A read error ends the line like the end of input.
std::string read_typed_line() {
    std::string line;
    char byte;
    while (line.empty() || line.back() != '\n') {
        auto n = qv::files::read_some(STDIN_FILENO, std::span<char>(&byte, 1));
        if (!n || *n == 0) break;
        line.push_back(byte);
    }
    return line;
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
// No shell is tried for a file without an interpreter line, which is why
// this is not execvp.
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

// The child's wait status; a wait that a signal handler interrupts is
// asked again.
qv::Result<int> wait_for_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1)
        if (errno != EINTR) return qv::fail_errno();
    return status;
}

// Starts "login <first> <name>" along PATH and waits for it: its exit
// status (0 when a signal ended it), or why it could not be started.
qv::Result<int> run_login(const char* first, const std::string& name) {
    if (name.find('\0') != std::string::npos)
        return qv::fail(qv::Error::from_text("nul byte found in provided data"));
    // The name is the login program's last argument; one that starts with
    // "-" would be read as an option of its own ("-f" skips authentication).
    if (name.starts_with("-")) qv::die("invalid login name", name);

    std::string program = "login";
    std::string first_argument = first;
    std::string name_argument = name;
    char* argv[] = {program.data(), first_argument.data(), name_argument.data(), nullptr};
    auto candidates = login_candidates();

    // The child reports a failed start through this pipe; a successful exec
    // closes it without a word.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return qv::fail_errno();
    qv::files::Descriptor report_in(report[0]);
    pid_t pid = 0;
    {
        qv::files::Descriptor report_out(report[1]);
        // fork and exec rather than the C library's spawn, which leaves its
        // own signals (32 and 33) ignored in the child. This way login gets
        // every disposition linegate has; exec turns caught ones to default.
        pid = ::fork();
        if (pid == -1) return qv::fail_errno();
        if (pid == 0) {
            // We ignore SIGPIPE; the login program must not inherit that.
            ::signal(SIGPIPE, SIG_DFL);
            int error = exec_login(candidates, argv);
            (void)qv::files::write_all(
                report_out.get(), std::string_view(reinterpret_cast<char*>(&error), sizeof error));
            ::_exit(127);
        }
    }
    int start_error = 0;
    auto reported =
        qv::files::read_some(report_in.get(), std::span<char>(reinterpret_cast<char*>(&start_error),
                                                              sizeof start_error));
    if (reported && *reported == sizeof start_error) {
        (void)wait_for_child(pid);
        return qv::fail(qv::Error::from_errno(start_error));
    }
    int status = QV_TRY(wait_for_child(pid));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = linegate::command().parse(argc, argv);
    // The speed, the no-reset flag and the terminal type are accepted and
    // change nothing: linegate configures no terminal.

    if (!args.noissue) show_issue(args.port.value_or("tty1"));

    if (args.autologin) return qv::or_die(run_login("-f", *args.autologin), "login");

    show_prompt(args.nohostname);
    return qv::or_die(run_login("-p", linegate::login_name(read_typed_line())));
}
