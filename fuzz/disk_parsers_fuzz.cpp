// The disk tools' readers of outside input, each against an independent
// reading of the same rule: from the command line, cmemadm's size,
// slicetab's partition range and the device name both cmemadm and imgbind
// take from a path; from sysfs, the names in /sys/class/block that cmemadm
// and imgbind pick their devices from, and the attributes they show
// (disksize, comp_algorithm, backing_file).
//
// Input: the same bytes serve every reader. The parser hands the
// command-line readers valid UTF-8 only, so other input is made valid for
// them; the attributes are read as bytes and take the input as it is. The
// directory entries are the input's pieces between "/" and NUL bytes, which
// no file name holds.

#include "cmemadm.hpp"
#include "fuzz_check.hpp"
#include "imgbind.hpp"
#include "slicetab.hpp"
#include "text.hpp"

#include <algorithm>
#include <cctype>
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
    auto number = qv::text::parse_number<uint64_t>(rest);
    if (!number || *number > (UINT64_MAX >> shift)) return std::nullopt;
    return *number << shift;
}

void check_size(std::string_view text) {
    auto size = cmemadm::parse_size(text);
    check(size == expected_size(text), "parse_size is number times unit");
    // Blanks around the text change nothing.
    check(cmemadm::parse_size(" \t" + std::string(text) + "\u00a0\n") == size,
          "parse_size ignores surrounding blanks");
    if (size && !text.empty() && text.back() >= '0' && text.back() <= '9') {
        auto kilo = cmemadm::parse_size(std::string(text) + "k");
        check(kilo == (*size <= (UINT64_MAX >> 10) ? std::optional<uint64_t>(*size << 10)
                                                   : std::nullopt),
              "a K suffix multiplies by 1024 or overflows");
    }
}

// "N" or "FIRST:LAST", each an unsigned 32-bit number.
std::optional<std::pair<uint32_t, uint32_t>> expected_range(std::string_view text) {
    auto parts = split_at(text, ':');
    if (parts.size() > 2) return std::nullopt;
    auto first = qv::text::parse_number<uint32_t>(parts.front());
    auto last = qv::text::parse_number<uint32_t>(parts.back());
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
    check(slicetab::parse_range(std::to_string(first) + ":" + std::to_string(last)) == range,
          "a range reads back from its numbers");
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

void check_device_name(std::string_view path) {
    auto name = qv::text::last_path_component(path);
    check(name == expected_name(path), "a device name is the last component");
    if (!name) return;
    // The sysfs paths built from the name stay inside the device's directory.
    check(!name->empty() && *name != "." && *name != ".." && name->find('/') == std::string::npos,
          "a device name is one real component");
    check(cmemadm::attribute_path(*name, "disksize") ==
              "/sys/block/" + std::string(*name) + "/disksize",
          "the attribute path is the device's");
    check(qv::text::last_path_component("/dev/" + std::string(path) + "/") == name,
          "a directory prefix and a trailing slash change nothing");

    bool loop = imgbind::is_loop_name(*name);
    check(loop == (name->starts_with("loop") &&
                   qv::text::parse_number<uint32_t>(name->substr(4)).has_value()),
          "a loop name is loop and a number");
    if (loop)
        check(imgbind::backing_file_path(*name) ==
                  "/sys/class/block/" + std::string(*name) + "/loop/backing_file",
              "the backing file path is the device's");
}

void check_brackets(std::string_view text) {
    std::string_view inner = cmemadm::trim_brackets(text);
    check(text.find(inner) != std::string_view::npos, "trim_brackets keeps a piece of the text");
    check(inner.empty() || (inner.front() != '[' && inner.front() != ']' && inner.back() != '[' &&
                            inner.back() != ']'),
          "trim_brackets leaves no bracket at either end");
}

// --- sysfs attributes, read as bytes ----------------------------------------

bool is_trimmed(std::string_view text) {
    return qv::text::trim(text) == text;
}

void check_disksize(std::string_view attribute) {
    std::string cell = cmemadm::disksize_cell(attribute);
    check(cmemadm::disksize_cell(std::nullopt) == "0", "an unreadable disksize shows 0");
    std::optional<uint64_t> bytes;
    if (qv::text::is_valid_utf8(attribute))
        bytes = qv::text::parse_number<uint64_t>(qv::text::trim(attribute));
    if (!bytes) {
        check(cell == "0", "a disksize that is no number shows 0");
        return;
    }
    // A number of whole units, the bits below the unit dropped.
    check(cell.size() >= 2, "a size cell is a number and a unit");
    char unit = cell.back();
    unsigned shift = unit == 'G' ? 30 : unit == 'M' ? 20 : unit == 'K' ? 10 : 0;
    check(unit == 'B' || shift != 0, "a size cell ends in B, K, M or G");
    auto number =
        qv::text::parse_number<uint64_t>(std::string_view(cell).substr(0, cell.size() - 1));
    check(number && std::isdigit(static_cast<unsigned char>(cell.front())),
          "a size cell starts with its digits");
    check(*number == *bytes >> shift, "a size cell holds whole units");
    unsigned expected_shift = *bytes >= (uint64_t{1} << 30)   ? 30
                              : *bytes >= (uint64_t{1} << 20) ? 20
                              : *bytes >= 1024                ? 10
                                                              : 0;
    check(shift == expected_shift, "a size cell takes the largest unit that fits");

    if (cmemadm::is_free_disksize(attribute)) check(cell == "0B", "a free device shows no size");
}

void check_free(std::string_view attribute) {
    bool free = cmemadm::is_free_disksize(attribute);
    check(free == (qv::text::is_valid_utf8(attribute) && qv::text::trim(attribute) == "0"),
          "a device is free when its disksize holds a single 0");
}

void check_algorithm(std::string_view attribute) {
    check(cmemadm::algorithm_cell(std::nullopt) == "lzo", "an unreadable algorithm shows lzo");
    std::string cell = cmemadm::algorithm_cell(attribute);
    if (!qv::text::is_valid_utf8(attribute)) {
        check(cell == "lzo", "an algorithm that is not text shows lzo");
        return;
    }
    check(qv::text::is_valid_utf8(cell), "the algorithm cell is valid UTF-8");
    check(attribute.find(cell) != std::string_view::npos,
          "the algorithm cell is a piece of the text");
    check(is_trimmed(cell), "the algorithm cell has no blanks around it");

    // The first white-space separated word in brackets is the active one.
    std::optional<std::string_view> marked;
    for (auto word : qv::text::split_white_space(attribute))
        if (word.size() >= 2 && word.front() == '[' && word.back() == ']') {
            marked = word;
            break;
        }
    if (!marked) {
        check(cell == qv::text::trim(attribute), "without a marked one the whole text shows");
        return;
    }
    check(marked->find(cell) != std::string_view::npos, "the marked word is shown");
    check(cell.size() + 2 <= marked->size(), "the marked word loses its brackets");
    check(qv::text::split_white_space(cell).size() <= 1, "the marked word is one word");
    check(cmemadm::trim_brackets(cell) == cell, "no bracket stays at either end");
}

void check_backing_file(std::string_view attribute) {
    auto file = imgbind::trim_backing_file(attribute);
    bool text = qv::text::is_valid_utf8(attribute);
    check(file.has_value() == (text && !qv::text::trim(attribute).empty()),
          "a backing file needs text that is not only white space");
    if (!file) return;
    check(!file->empty() && is_trimmed(*file), "a backing file has no blanks around it");
    check(attribute.find(*file) != std::string_view::npos, "a backing file is a piece of the text");
    // White space inside the name stays.
    check(imgbind::trim_backing_file(" \n" + *file + "\t\n") == file,
          "blanks around the attribute change nothing");
}

// --- the names in /sys/class/block --------------------------------------------

std::vector<std::string> directory_entries(std::string_view bytes) {
    std::vector<std::string> entries;
    for (auto piece : split_at(bytes, '\0'))
        for (auto name : split_at(piece, '/'))
            if (!name.empty() && name != "." && name != "..") entries.emplace_back(name);
    return entries;
}

template <class Pick> size_t count_if(const std::vector<std::string>& entries, Pick pick) {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), pick));
}

void check_device_lists(const std::vector<std::string>& entries) {
    auto zram = cmemadm::zram_device_names(entries);
    check(std::is_sorted(zram.begin(), zram.end()), "zram devices are in byte order");
    check(zram.size() ==
              count_if(entries, [](const std::string& e) { return e.starts_with("zram"); }),
          "every name that starts with zram is a zram device");
    for (const auto& name : zram) {
        check(qv::text::is_valid_utf8(name), "a zram device name is valid UTF-8");
        check(name.starts_with("zram"), "a zram device name starts with zram");
    }
    // A name that is text shows as it is.
    for (const auto& entry : entries)
        if (entry.starts_with("zram") && qv::text::is_valid_utf8(entry))
            check(std::binary_search(zram.begin(), zram.end(), entry),
                  "a zram name that is text shows unchanged");

    auto loop = imgbind::loop_device_names(entries);
    check(std::is_sorted(loop.begin(), loop.end()), "loop devices are in byte order");
    auto is_loop_device = [](const std::string& e) {
        return qv::text::is_valid_utf8(e) && e.starts_with("loop") &&
               qv::text::parse_number<uint32_t>(std::string_view(e).substr(4)).has_value();
    };
    check(loop.size() == count_if(entries, is_loop_device),
          "the loop devices are the names of loop and a number");
    for (const auto& name : loop)
        check(std::find(entries.begin(), entries.end(), name) != entries.end(),
              "a loop device is one of the names, unchanged");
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

    check_disksize(bytes);
    check_free(bytes);
    check_algorithm(bytes);
    check_backing_file(bytes);
    check_device_lists(directory_entries(bytes));
    return 0;
}
