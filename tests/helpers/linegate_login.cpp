// A stand-in for the system's login program, found first along PATH by the
// linegate tests. It records what it was started with, then ends as told:
//   LINEGATE_LOGIN_RECORD  file to write the record to
//   LINEGATE_LOGIN_SAY     text to write to standard output first
//   LINEGATE_LOGIN_EXIT    exit status (default 0)
//   LINEGATE_LOGIN_SIGNAL  signal number to end itself with instead
//   LINEGATE_LOGIN_STATUS  file to copy /proc/self/status to, as the kernel
//                          shows it on entry (the SigIgn mask among others)
// Record: one "arg:[...]" line per argument, "sigpipe:default|ignored|caught",
// "term:[...]" or "term:unset", and, unless standard input is a terminal,
// "input:[...]" with everything left on standard input.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

void write_all(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

void copy_file(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    std::string text = read_all(in);
    ::close(in);
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return;
    write_all(out, text);
    ::close(out);
}

} // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("LINEGATE_LOGIN_STATUS"))
        copy_file("/proc/self/status", path);

    std::string record;
    for (int i = 0; i < argc; ++i)
        record += std::string("arg:[") + argv[i] + "]\n";

    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    record += "sigpipe:";
    record += current.sa_handler == SIG_DFL   ? "default"
              : current.sa_handler == SIG_IGN ? "ignored"
                                              : "caught";
    record += "\n";

    const char* term = std::getenv("TERM");
    record += term ? std::string("term:[") + term + "]\n" : std::string("term:unset\n");
    if (!::isatty(0)) record += "input:[" + read_all(0) + "]\n";

    if (const char* path = std::getenv("LINEGATE_LOGIN_RECORD")) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            write_all(fd, record);
            ::close(fd);
        }
    }
    if (const char* say = std::getenv("LINEGATE_LOGIN_SAY")) write_all(1, say);

    if (const char* number = std::getenv("LINEGATE_LOGIN_SIGNAL")) {
        int signal = std::atoi(number);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    const char* status = std::getenv("LINEGATE_LOGIN_EXIT");
    return status ? std::atoi(status) : 0;
}
