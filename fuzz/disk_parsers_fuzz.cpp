// The disk tools' readers of outside input, each against an independent
// reading of the same rule (the text rules from reference.hpp): from the
// command line, cmemadm's size, slicetab's partition range and the device
// name both cmemadm and imgbind take from a path; from sysfs, the names in
// /sys/class/block that cmemadm and imgbind pick their devices from, and the
// attributes they show (disksize, comp_algorithm, backing_file).
//
// Input: the same bytes serve every reader. The parser hands the
// command-line readers valid UTF-8 only, so other input is made valid for
// them; the attributes are read as bytes and take the input as it is. The
// directory entries are the input's pieces between "/" and NUL bytes, which
// no file name holds.

#include "cmemadm.hpp"
#include "fuzz_check.hpp"
#include "imgbind.hpp"
#include "reference.hpp"
#include "slicetab.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using fuzz::check;
using fuzz::split_at;
namespace ref = fuzz::reference;

// --- the command line ---------------------------------------------------------

// A number with an optional unit letter of K, M, G or T in either case,
// white space around it ignored; a product beyond 64 bits is refused.
std::optional<uint64_t> expected_size(std::string_view text) {
    std::string_view rest = ref::trim(text);
    if (rest.empty()) return std::nullopt;
    uint64_t multiplier = 1;
    char last = rest.back();
    if ((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z')) {
        switch (last) {
        case 'k':
        case 'K':
            multiplier = 1024;
            break;
        case 'm':
        case 'M':
            multiplier = 1048576;
            break;
        case 'g':
        case 'G':
            multiplier = 1073741824;
            break;
        case 't':
        case 'T':
            multiplier = 1099511627776;
            break;
        default:
            return std::nullopt;
        }
        rest.remove_suffix(1);
    }
    auto number = ref::number<uint64_t>(rest);
    if (!number || *number > UINT64_MAX / multiplier) return std::nullopt;
    return *number * multiplier;
}

void check_size(std::string_view text) {
    check(cmemadm::parse_size(text) == expected_size(text), "parse_size is number times unit");
    // The same text with white space around it, and with each unit after it.
    std::string spaced = "\u3000 " + std::string(text) + "\u00a0\n";
    check(cmemadm::parse_size(spaced) == expected_size(spaced), "parse_size trims white space");
    for (const char* unit : {"k", "M", "g", "T", "x"}) {
        std::string with_unit = std::string(text) + unit;
        check(cmemadm::parse_size(with_unit) == expected_size(with_unit),
              "parse_size multiplies by the unit");
    }
}

// "N" or "FIRST:LAST", each an unsigned 32-bit number; a second ":" stays in
// LAST and spoils it.
std::optional<std::pair<uint32_t, uint32_t>> expected_range(std::string_view text) {
    size_t colon = text.find(':');
    std::string_view first_text = text.substr(0, colon);
    std::string_view last_text = colon == std::string_view::npos ? text : text.substr(colon + 1);
    auto first = ref::number<uint32_t>(first_text);
    auto last = ref::number<uint32_t>(last_text);
    if (!first || !last) return std::nullopt;
    return std::pair{*first, *last};
}

void check_range(std::string_view text) {
    auto range = slicetab::parse_range(text);
    check(range == expected_range(text), "parse_range reads N or FIRST:LAST");
    std::string label = slicetab::range_label(range);
    if (!range) {
        check(label == "all partitions", "no range labels all partitions");
        return;
    }
    auto [first, last] = *range;
    check(label == (first == last
                        ? "partition " + std::to_string(first)
                        : "partitions " + std::to_string(first) + "-" + std::to_string(last)),
          "the range label names the range");
}

// The last path component that is neither empty nor "."; nothing when there
// is none or it is "..".
std::optional<std::string_view> expected_name(std::string_view path) {
    std::optional<std::string_view> last;
    for (auto component : split_at(path, '/'))
        if (!component.empty() && component != ".") last = component;
    if (!last || *last == "..") return std::nullopt;
    return last;
}

bool expected_loop_name(std::string_view name) {
    return name.substr(0, 4) == "loop" && ref::number<uint32_t>(name.substr(4)).has_value();
}

void check_device_name(std::string_view path) {
    auto name = qv::text::last_path_component(path);
    check(name == expected_name(path), "a device name is the last component");
    std::string under_dev = "/dev/" + std::string(path) + "/.";
    check(qv::text::last_path_component(under_dev) == expected_name(under_dev),
          "a device name is the last component");
    if (!name) return;
    check(cmemadm::attribute_path(*name, "disksize") ==
              "/sys/block/" + std::string(*name) + "/disksize",
          "the attribute path is the device's");
    check(imgbind::is_loop_name(*name) == expected_loop_name(*name),
          "a loop name is loop and a number");
    check(imgbind::backing_file_path(*name) ==
              "/sys/class/block/" + std::string(*name) + "/loop/backing_file",
          "the backing file path is the device's");
}

// Every "[" and "]" at either end goes.
std::string_view expected_brackets_trimmed(std::string_view text) {
    size_t first = text.find_first_not_of("[]");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of("[]");
    return text.substr(first, last - first + 1);
}

void check_brackets(std::string_view text) {
    check(cmemadm::trim_brackets(text) == expected_brackets_trimmed(text),
          "trim_brackets drops the brackets at both ends");
}

// --- sysfs attributes, read as bytes ------------------------------------------

// Whole units, the bits below dropped; "0" when there is no number.
std::string expected_disksize(std::string_view attribute) {
    if (!ref::valid(attribute)) return "0";
    auto bytes = ref::number<uint64_t>(ref::trim(attribute));
    if (!bytes) return "0";
    if (*bytes >= 1073741824) return std::to_string(*bytes / 1073741824) + "G";
    if (*bytes >= 1048576) return std::to_string(*bytes / 1048576) + "M";
    if (*bytes >= 1024) return std::to_string(*bytes / 1024) + "K";
    return std::to_string(*bytes) + "B";
}

void check_disksize(std::string_view attribute) {
    check(cmemadm::disksize_cell(attribute) == expected_disksize(attribute),
          "the disksize cell is whole units of the largest that fits");
    check(cmemadm::disksize_cell(std::nullopt) == "0", "an unreadable disksize shows 0");
    check(cmemadm::is_free_disksize(attribute) ==
              (ref::valid(attribute) && ref::trim(attribute) == "0"),
          "a device is free when its disksize holds a single 0");
}

// The first word in brackets without them; without one the whole text,
// trimmed; "lzo" when the attribute is not text.
std::string expected_algorithm(std::string_view attribute) {
    if (!ref::valid(attribute)) return "lzo";
    for (auto word : ref::fields(attribute))
        if (word.front() == '[' && word.back() == ']')
            return std::string(expected_brackets_trimmed(word));
    return std::string(ref::trim(attribute));
}

void check_algorithm(std::string_view attribute) {
    check(cmemadm::algorithm_cell(attribute) == expected_algorithm(attribute),
          "the algorithm cell is the marked one, or the whole text");
    check(cmemadm::algorithm_cell(std::nullopt) == "lzo", "an unreadable algorithm shows lzo");
}

void check_backing_file(std::string_view attribute) {
    std::optional<std::string> expected;
    if (ref::valid(attribute) && !ref::trim(attribute).empty())
        expected = std::string(ref::trim(attribute));
    check(imgbind::trim_backing_file(attribute) == expected,
          "a backing file is the text trimmed, when something is left");
}

// --- the names in /sys/class/block ----------------------------------------------

std::vector<std::string> directory_entries(std::string_view bytes) {
    std::vector<std::string> entries;
    for (auto piece : split_at(bytes, '\0'))
        for (auto name : split_at(piece, '/'))
            if (!name.empty() && name != "." && name != "..") entries.emplace_back(name);
    return entries;
}

void check_device_lists(const std::vector<std::string>& entries) {
    std::vector<std::string> zram, loop;
    for (const auto& entry : entries) {
        std::string name = ref::lossy(entry);
        if (name.substr(0, 4) == "zram") zram.push_back(name);
        if (expected_loop_name(name)) loop.push_back(name);
    }
    std::sort(zram.begin(), zram.end());
    std::sort(loop.begin(), loop.end());
    check(cmemadm::zram_device_names(entries) == zram,
          "the zram devices are the names that start with zram, in byte order");
    check(imgbind::loop_device_names(entries) == loop,
          "the loop devices are the names of loop and a number, in byte order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = ref::lossy(bytes);
    check_size(text);
    check_range(text);
    check_device_name(text);
    check_brackets(text);

    check_disksize(bytes);
    check_algorithm(bytes);
    check_backing_file(bytes);
    check_device_lists(directory_entries(bytes));
    return 0;
}
