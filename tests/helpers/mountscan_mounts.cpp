// Makes real tmpfs mounts in a private mount namespace, copies the mount
// table as the kernel shows it there, then starts a program in the same
// namespace, so that the program reads that very table.
//
//   mountscan_mounts [--tmpfs SOURCE DIR]... --copy FILE PROGRAM [ARG]...
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Writes "mountscan_mounts: <what>: <errno text>" to standard error in a single write, then leaves
// through _exit with status 127. A caller that sets errno first, as the usage check does, chooses
// the reason shown.
[[noreturn]] void die(const std::string& what) {
    std::string message = "mountscan_mounts: " + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(2, message.data(), message.size());
    ::_exit(127);
}

// A failed open, read or write, or a failed close of the output, ends the run through die, so the
// program starts only after a complete copy. EINTR repeats the same call, and a partial write
// continues from where it stopped.
void copy_file(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) die(std::string("open ") + from);
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) die(std::string("open ") + to);
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die(std::string("read ") + from);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) die(std::string("write ") + to);
            done += w;
        }
    }
    ::close(in);
    if (::close(out) != 0) die(std::string("close ") + to);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> mounts;
    const char* copy = nullptr;
    int i = 1;
    // Options are read only from the front. The first argument that is not a complete --tmpfs or
    // --copy group is taken as the program, so "--tmpfs X" with no DIR after it becomes the
    // program path.
    while (i < argc) {
        std::string_view option = argv[i];
        if (option == "--tmpfs" && i + 2 < argc) {
            mounts.emplace_back(argv[i + 1], argv[i + 2]);
            i += 3;
        } else if (option == "--copy" && i + 1 < argc) {
            copy = argv[i + 1];
            i += 2;
        } else {
            break;
        }
    }
    if (copy == nullptr || i >= argc) {
        errno = EINVAL;
        die("usage: [--tmpfs SOURCE DIR]... --copy FILE PROGRAM [ARG]...");
    }

    if (::unshare(CLONE_NEWNS) != 0) die("unshare");
    // Making / recursively private keeps the tmpfs mounts below from propagating out of the new
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    for (const auto& [source, dir] : mounts)
        if (::mount(source.c_str(), dir.c_str(), "tmpfs", 0, nullptr) != 0)
            die("tmpfs '" + source + "' on " + dir);
    // The copy is taken after the last mount, and execv keeps this namespace, so the program reads
    // the table the file holds.
    copy_file("/proc/self/mounts", copy);

    ::execv(argv[i], argv + i);
    die(std::string("exec ") + argv[i]);
}
