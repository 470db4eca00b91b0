// How the fuzz targets report a broken invariant: a line naming it, then
// abort, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include "frame.hpp"

#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void broken(const char* what) {
    qv::err(std::string("invariant broken: ") + what + "\n");
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) broken(what);
}

} // namespace fuzz
