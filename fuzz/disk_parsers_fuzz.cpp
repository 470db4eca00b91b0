// The disk tools' readers of command-line text: cmemadm's size and device
// name, slicetab's partition range and imgbind's device names, each against
// an independent reading of the same rule. The tools are compiled here in
// namespaces of their own (tool_main is never called); the headers they
// include come first so that the tools' own includes are no-ops.
//
// The parser hands these readers valid UTF-8 only, so other input is made
// valid first.

#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "fuzz_check.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace tool_cmemadm {
#include "cmemadm.cpp"
}
namespace tool_slicetab {
#include "slicetab.cpp"
}
namespace tool_imgbind {
#include "imgbind.cpp"
}

namespace {

using fuzz::broken;
using fuzz::check;

// A number with an optional unit letter of K, M, G or T in either case,
// blanks around it ignored; the exact product must fit in 64 bits.
std::optional<uint64_t> expected_size(std::string_view text) {
    std::string_view rest = qv::text::trim(text);
    if (rest.empty()) return std::nullopt;
    unsigned shift = 0;
    char last = rest.back();
    if ((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z')) {
        size_t unit = std::string_view("KMGTkmgt").find(last);
        if (unit == std::string_view::npos) return std::nullopt;
        shift = 10 * static_cast<unsigned>(unit % 4 + 1);
        rest.remove_suffix(1);
    }
    auto number = qv::text::parse_u64(rest);
    if (!number) return std::nullopt;
    unsigned __int128 product = static_cast<unsigned __int128>(*number) << shift;
    if (product > UINT64_MAX) return std::nullopt;
    return static_cast<uint64_t>(product);
}

void check_size(std::string_view text) {
    auto size = tool_cmemadm::parse_size(text);
    check(size == expected_size(text), "parse_size is number times unit");
    // Blanks around the text change nothing.
    check(tool_cmemadm::parse_size(" \t" + std::string(text) + "\u00a0\n") == size,
          "parse_size ignores surrounding blanks");
    if (size && !text.empty() && text.back() >= '0' && text.back() <= '9') {
        auto kilo = tool_cmemadm::parse_size(std::string(text) + "k");
        check(kilo == (*size <= (UINT64_MAX >> 10) ? std::optional<uint64_t>(*size << 10)
                                                   : std::nullopt),
              "a K suffix multiplies by 1024 or overflows");
    }
}

// "N" or "FIRST:LAST", each an unsigned 32-bit number.
std::optional<std::pair<uint32_t, uint32_t>> expected_range(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t colon = text.find(':');
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (parts.size() > 2) return std::nullopt;
    auto first = qv::text::parse_u32(parts.front());
    auto last = qv::text::parse_u32(parts.back());
    if (!first || !last) return std::nullopt;
    return std::pair{*first, *last};
}

void check_range(std::string_view text) {
    auto range = tool_slicetab::parse_range(text);
    check(range == expected_range(text), "parse_range reads N or FIRST:LAST");
    std::string label = tool_slicetab::range_label(range);
    if (!range) {
        check(label == "all partitions", "no range labels all partitions");
        return;
    }
    auto [first, last] = *range;
    check(tool_slicetab::parse_range(std::to_string(first) + ":" + std::to_string(last)) == range,
          "a range reads back from its numbers");
    check(label == (first == last
                        ? "partition " + std::to_string(first)
                        : "partitions " + std::to_string(first) + "-" + std::to_string(last)),
          "the range label names the range");
}

// The last path component that is neither empty nor "."; nothing when there
// is none or it is "..".
std::optional<std::string> expected_name(std::string_view path) {
    std::optional<std::string_view> last;
    for (;;) {
        size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        if (!component.empty() && component != ".") last = component;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

void check_device_name(std::string_view path) {
    auto name = tool_cmemadm::device_name(path);
    check(name == expected_name(path), "device_name is the last component");
    check(tool_imgbind::device_name(path) == name, "both tools name a device alike");
    if (!name) return;
    // The sysfs path built from the name stays inside the device's directory.
    check(!name->empty() && *name != "." && *name != ".." && name->find('/') == std::string::npos,
          "a device name is one real component");
    std::string attribute = tool_cmemadm::attribute_path(*name, "disksize");
    check(attribute == "/sys/block/" + *name + "/disksize", "the attribute path is the device's");
    check(tool_cmemadm::device_name("/dev/" + std::string(path) + "/") == name,
          "a directory prefix and a trailing slash change nothing");

    bool loop = tool_imgbind::is_loop_name(*name);
    check(loop == (name->starts_with("loop") && qv::text::parse_u32(name->substr(4))),
          "a loop name is loop and a number");
    if (loop) {
        check(tool_imgbind::backing_file_path(*name) ==
                  "/sys/class/block/" + *name + "/loop/backing_file",
              "the backing file path is the device's");
    }
}

void check_brackets(std::string_view text) {
    std::string_view inner = tool_cmemadm::trim_brackets(text);
    check(text.find(inner) != std::string_view::npos, "trim_brackets keeps a piece of the text");
    check(inner.empty() || (inner.front() != '[' && inner.front() != ']' && inner.back() != '[' &&
                            inner.back() != ']'),
          "trim_brackets leaves no bracket at either end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text =
        qv::text::is_valid_utf8(bytes) ? std::string(bytes) : qv::text::lossy_utf8(bytes);
    check_size(text);
    check_range(text);
    check_device_name(text);
    check_brackets(text);
    return 0;
}
