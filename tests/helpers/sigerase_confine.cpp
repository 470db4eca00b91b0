// Starts a program with some directories made read-only and, optionally, as
// another user: as root neither permission bits nor a plain file can make a
// read or a write fail, but a read-only mount and a user without rights can.
//
//   sigerase_confine [--ro DIR]... [--uid N] PROGRAM [ARG]...
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::string message = "sigerase_confine: " + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(2, message.data(), message.size());
    ::_exit(127);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> read_only;
    long uid = -1;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        if (option == "--ro")
            read_only.emplace_back(argv[i + 1]);
        else if (option == "--uid")
            uid = std::strtol(argv[i + 1], nullptr, 10);
        else
            break;
    }
    if (i >= argc) {
        errno = EINVAL;
        die("no program");
    }
    if (!read_only.empty()) {
        if (::unshare(CLONE_NEWNS) != 0) die("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            die("make / private");
        for (const auto& dir : read_only) {
            if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
                die("bind " + dir);
            if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0)
                die("read-only " + dir);
        }
    }
    if (uid >= 0) {
        auto id = static_cast<uid_t>(uid);
        if (::setgroups(0, nullptr) != 0) die("setgroups");
        if (::setgid(static_cast<gid_t>(id)) != 0) die("setgid");
        if (::setuid(id) != 0) die("setuid");
    }
    ::execv(argv[i], argv + i);
    die(std::string("exec ") + argv[i]);
}
