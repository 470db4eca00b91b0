// A tiny program on the frame, for testing what every tool inherits:
//   frame_probe lines N     prints N numbered lines, ends normally
//   frame_probe partial     prints text without a newline, ends normally
//   frame_probe fail        prints two lines, then an own error and status 1
//   frame_probe nothing     prints nothing
//   frame_probe panic       an internal failure
//   frame_probe throw       an uncaught exception
//   frame_probe overflow    exhausts the stack
//   frame_probe allocate    asks for more memory than exists
//   frame_probe sigpipe     prints the SIGPIPE disposition
//   frame_probe fds         prints which of descriptors 0-2 are open, on stderr
#include "frame.hpp"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>

namespace {
volatile bool keep_going = true;

int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!keep_going) return frame[0];
    return recurse(depth + 1) + frame[0];
}
} // namespace

int main(int argc, char** argv) {
    qv::start_up();
    std::string mode = argc > 1 ? argv[1] : "nothing";
    if (mode == "lines") {
        int count = argc > 2 ? std::atoi(argv[2]) : 1;
        for (int i = 1; i <= count; ++i)
            qv::write_out("line " + std::to_string(i) + "\n");
    } else if (mode == "partial") {
        qv::write_out("no newline");
    } else if (mode == "fail") {
        qv::write_out("first\n");
        qv::write_out("second, unfinished");
        qv::write_err("probe: something failed: " + qv::Error::from_errno(2).to_string() + "\n");
        qv::exit_with(1);
    } else if (mode == "panic") {
        qv::panic("an invariant was broken");
    } else if (mode == "throw") {
        throw std::runtime_error("thrown and not caught");
    } else if (mode == "overflow") {
        return recurse(0);
    } else if (mode == "allocate") {
        std::vector<char> huge;
        huge.reserve(static_cast<size_t>(1) << 62);
    } else if (mode == "sigpipe") {
        struct sigaction current {};
        ::sigaction(SIGPIPE, nullptr, &current);
        qv::write_out(current.sa_handler == SIG_IGN ? "ignored\n" : "default\n");
    } else if (mode == "fds") {
        std::string open;
        for (int fd = 0; fd < 3; ++fd)
            open += ::fcntl(fd, F_GETFD) == -1 ? "-" : "o";
        qv::write_err(open + "\n");
    }
    qv::exit_with(0);
}
