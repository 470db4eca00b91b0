// Starts a program that reads a FIFO, and feeds the FIFO from a child: the
// child writes a file's bytes into it and closes it, so the program's scan
// ends only then. With --swap the child first renames a symbolic link to
// TARGET over the FIFO's path: whatever the program does with the path after
// its scan meets TARGET, not the file it read.
//
//   sigerase_feed [--swap TARGET] FIFO CONTENT PROGRAM [ARG]...
//
// The program keeps this process, so its status and output are the run's;
// the child dies with it should it never open the FIFO.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::string message = "sigerase_feed: " + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(2, message.data(), message.size());
    ::_exit(127);
}

std::string read_whole(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(std::string("open ") + path);
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die(std::string("read ") + path);
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

void feed(const std::string& fifo, const std::string& data, const char* swap_to) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); // waits for the reader
    if (fd < 0) die("open " + fifo);
    for (size_t at = 0; at < data.size();) {
        ssize_t n = ::write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("write " + fifo);
        at += static_cast<size_t>(n);
    }
    if (swap_to != nullptr) {
        std::string link = fifo + ".swap";
        ::unlink(link.c_str());
        if (::symlink(swap_to, link.c_str()) != 0) die("symlink " + link);
        if (::rename(link.c_str(), fifo.c_str()) != 0) die("rename over " + fifo);
    }
    ::close(fd); // the reader's end of data
}

} // namespace

int main(int argc, char** argv) {
    const char* swap_to = nullptr;
    int i = 1;
    if (i + 1 < argc && std::string_view(argv[i]) == "--swap") {
        swap_to = argv[i + 1];
        i += 2;
    }
    if (argc - i < 3) {
        errno = EINVAL;
        die("usage: sigerase_feed [--swap TARGET] FIFO CONTENT PROGRAM [ARG]...");
    }
    std::string fifo = argv[i];
    std::string data = read_whole(argv[i + 1]);
    const char* program = argv[i + 2];

    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) die("fork");
    if (child == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die("prctl");
        if (::getppid() != parent) ::_exit(0);
        feed(fifo, data, swap_to);
        ::_exit(0);
    }
    ::execv(program, argv + i + 2);
    die(std::string("exec ") + program);
}
