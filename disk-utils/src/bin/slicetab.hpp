// slicetab's command line, and its reader of outside input: the partition
// range of --nr, and the label that names it.
#pragma once

#include "cli.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace slicetab {

struct Args {
    bool add = false;
    bool delete_ = false;
    bool update = false;
    std::optional<std::string> nr;
    bool verbose = false;
    std::optional<std::string> device;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"slicetab",
                                  "Tell the kernel about the presence and numbering of on-disk "
                                  "partitions"}
        .flag(&Args::add, "add", 'a', "Add specified partitions")
        .flag(&Args::delete_, "delete", 'd', "Delete specified partitions")
        .flag(&Args::update, "update", 'u', "Update specified partitions")
        .option(&Args::nr, "nr", 'n', "Specify the range of partitions (e.g., \"1:3\")")
        .flag(&Args::verbose, "verbose", 'v', "Verbose output")
        .positional(&Args::device, "device", "Device");
}

// The first and the last partition number.
using Range = std::pair<uint32_t, uint32_t>;

// "N" or "FIRST:LAST"; a further ":" lands in LAST and makes it invalid.
inline std::optional<Range> parse_range(std::string_view nr) {
    size_t colon = nr.find(':');
    if (colon == std::string_view::npos) {
        auto only = qv::text::parse_number<uint32_t>(nr);
        if (!only) return std::nullopt;
        return Range{*only, *only};
    }
    auto first = qv::text::parse_number<uint32_t>(nr.substr(0, colon));
    auto last = qv::text::parse_number<uint32_t>(nr.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    return Range{*first, *last};
}

// No range stands for all partitions.
inline std::string range_label(const std::optional<Range>& range) {
    using qv::text::decimal;
    if (!range) return "all partitions";
    if (range->first == range->second) return "partition " + decimal(range->first);
    return "partitions " + decimal(range->first) + "-" + decimal(range->second);
}

} // namespace slicetab
