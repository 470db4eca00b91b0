// How the fuzz targets report a broken invariant: a line naming it, then
// abort, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include "frame.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] inline void broken(const char* what) {
    qv::write_err(std::string("invariant broken: ") + what + "\n");
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) broken(what);
}

// The pieces of `text` between separators, empty ones included, as the
// inputs that pack several values into one are read.
inline std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

} // namespace fuzz
