// coretally's topology counts: how many CPUs a kernel CPU list names.
#pragma once

#include "text.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace coretally {

// The CPUs one non-empty piece names: N is one, N-M with N <= M is M-N+1.
// Anything else (junk, a reversed range) still stands for some CPU, so it
// counts one rather than nothing.
inline uint64_t count_cpu_piece(std::string_view piece) {
    size_t dash = piece.find('-');
    if (dash == std::string_view::npos) return 1;
    std::optional<uint64_t> first = qv::text::parse_number<uint64_t>(piece.substr(0, dash));
    std::optional<uint64_t> last = qv::text::parse_number<uint64_t>(piece.substr(dash + 1));
    if (!first || !last || *first > *last) return 1;
    // 0-18446744073709551615 would wrap to 0 with the "+ 1"; the caller
    // saturates far below that anyway.
    uint64_t span = *last - *first;
    return span == std::numeric_limits<uint64_t>::max() ? span : span + 1;
}

// The number of CPUs a kernel CPU list such as "0-3,8-11" names; empty
// pieces name none. Saturates at the 32-bit maximum. The text must be valid
// UTF-8.
inline uint32_t count_cpu_list(std::string_view list) {
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    uint64_t count = 0;
    list = qv::text::trim(list);
    for (;;) {
        size_t comma = list.find(',');
        std::string_view piece = qv::text::trim(list.substr(0, comma));
        if (!piece.empty()) {
            uint64_t cpus = count_cpu_piece(piece);
            count = cpus >= most - count ? most : count + cpus;
        }
        if (comma == std::string_view::npos) return static_cast<uint32_t>(count);
        list.remove_prefix(comma + 1);
    }
}

} // namespace coretally
