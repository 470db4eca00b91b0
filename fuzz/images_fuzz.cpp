// What the two image tools read: sigerase's signature scan over the first
// bytes of a device, and romimage's count of the entries in the directory
// it packs.
//
// Input: the first byte picks the reader.
//  0: the rest is the device's first bytes.
//  1: the rest lays out the device's first bytes sparsely, so that short
//     inputs reach the far offsets (32768, 65600): records of a 3-byte
//     offset (big-endian), a length byte and that many bytes, written over
//     zeros in order.
//  2: the rest names the directory's entries: its pieces between "/" and
//     NUL bytes, at most 16; the first byte of a name picks a file, a
//     directory holding a file, or a dangling symbolic link.

#include "files.hpp"
#include "fuzz_check.hpp"
#include "romimage.hpp"
#include "sigerase_signatures.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fuzz::check;
using sigerase::KNOWN_SIGNATURES;
using sigerase::SCAN_LIMIT;
using sigerase::Signature;

bool stands_in(const Signature& row, std::string_view head) {
    return row.offset + row.magic.size() <= head.size() &&
           head.substr(row.offset, row.magic.size()) == row.magic;
}

void check_table() {
    for (const Signature& row : KNOWN_SIGNATURES) {
        check(row.offset + row.magic.size() <= SCAN_LIMIT, "the scan reads every row's magic");
        check(!row.magic.empty() && qv::text::is_valid_utf8(row.type_name),
              "a row has a magic and a printable type");
    }
}

void check_scan(std::string_view head, uint8_t choice) {
    auto found = sigerase::find_signatures(head);
    // In table order, each row once, and exactly the rows whose magic stands
    // at its offset.
    size_t next = 0;
    for (const Signature* row : found) {
        size_t index = static_cast<size_t>(row - KNOWN_SIGNATURES.data());
        check(index < KNOWN_SIGNATURES.size() && index >= next, "rows are found in table order");
        next = index + 1;
        check(stands_in(*row, head), "a row is found where its magic stands");
    }
    check(found.size() == static_cast<size_t>(std::count_if(
                              KNOWN_SIGNATURES.begin(), KNOWN_SIGNATURES.end(),
                              [&](const Signature& row) { return stands_in(row, head); })),
          "every row whose magic stands is found");

    // The tool reads no more than the scan limit; what lies beyond it never
    // counts.
    if (head.size() > SCAN_LIMIT)
        check(sigerase::find_signatures(head.substr(0, SCAN_LIMIT)) == found,
              "bytes past the scan limit change nothing");

    // A shorter head finds the rows that end within it.
    size_t cut = head.size() * choice / 255;
    std::vector<const Signature*> within;
    for (const Signature* row : found)
        if (row->offset + row->magic.size() <= cut) within.push_back(row);
    check(sigerase::find_signatures(head.substr(0, cut)) == within,
          "a shorter head finds the rows that end within it");

    // A magic written at its offset is found, over any other bytes.
    const Signature& planted = KNOWN_SIGNATURES[choice % KNOWN_SIGNATURES.size()];
    std::string changed(head);
    if (changed.size() < planted.offset + planted.magic.size())
        changed.resize(planted.offset + planted.magic.size());
    changed.replace(planted.offset, planted.magic.size(), planted.magic);
    auto with = sigerase::find_signatures(changed);
    check(std::find(with.begin(), with.end(), &planted) != with.end(),
          "a magic at its offset is found");
}

std::string sparse_head(std::string_view records) {
    std::string head;
    while (records.size() >= 4) {
        auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(records[i])); };
        // Somewhat past the limit, to reach heads longer than the scan reads.
        size_t offset = ((byte(0) << 16) | (byte(1) << 8) | byte(2)) % (SCAN_LIMIT + 64);
        std::string_view bytes = records.substr(4, byte(3));
        records.remove_prefix(4 + bytes.size());
        if (head.size() < offset + bytes.size()) head.resize(offset + bytes.size());
        head.replace(offset, bytes.size(), bytes);
    }
    return head;
}

// --- the directory romimage packs -------------------------------------------

// A private directory for the whole run, removed at its end.
struct Scratch {
    std::string path;
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/images_fuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fuzz::broken("no scratch directory");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::vector<std::string> entry_names(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t i = 0; i <= text.size() && names.size() < 16; ++i) {
        if (i < text.size() && text[i] != '/' && text[i] != '\0') continue;
        std::string name(text.substr(start, std::min<size_t>(i - start, 255)));
        start = i + 1;
        if (name.empty() || name == "." || name == "..") continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// Whether the entry could be made; a file system may refuse some names.
bool make_entry(const std::string& path, uint8_t kind) {
    switch (kind % 3) {
    case 0:
        return qv::files::write_file(path, "", O_WRONLY | O_CREAT | O_EXCL).has_value();
    case 1:
        // What the subdirectory holds is not a top-level entry.
        return ::mkdir(path.c_str(), 0700) == 0 &&
               qv::files::write_file(path + "/inner", "x").has_value();
    default:
        return ::symlink("missing", path.c_str()) == 0;
    }
}

void check_count(std::string_view text) {
    static Scratch scratch;
    std::string directory = scratch.path + "/source";
    check(::mkdir(directory.c_str(), 0700) == 0, "the source directory is made");

    uint64_t made = 0;
    std::string a_file;
    for (const auto& name : entry_names(text)) {
        std::string path = directory + "/" + name;
        uint8_t kind = static_cast<uint8_t>(name[0]);
        if (!make_entry(path, kind)) continue;
        ++made;
        if (kind % 3 == 0) a_file = path;
    }
    check(romimage::count_entries(directory) == made, "every top-level entry counts once");
    check(romimage::count_entries(scratch.path + "/absent") == 0,
          "a directory that cannot be opened counts 0");
    if (!a_file.empty())
        check(romimage::count_entries(a_file) == 0, "a file is no directory and counts 0");

    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool table_checked = (check_table(), true);
    (void)table_checked;
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A byte from the end steers the shorter head and the planted row.
    uint8_t choice = data[size - 1];
    switch (data[0] % 3) {
    case 0:
        check_scan(rest, choice);
        break;
    case 1:
        check_scan(sparse_head(rest), choice);
        break;
    case 2:
        check_count(rest);
        break;
    }
    return 0;
}
