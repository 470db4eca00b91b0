// The System V IPC tables as the two IPC tools take them: the header line
// the table reader skips, sysvdrop's ownership filter and sysvlist's cells
// and sections, with its human-readable sizes; and sysvlist's limits report
// from the files under /proc/sys/kernel. Each is compared with the table
// layout written out here: the field of each column, the minimum field
// counts, the column widths and the texts, read with reference.hpp.
//
// Input: the table's text; a table that is not UTF-8 gives no rows. Every
// line is also checked as a row, the header line too, as a table may hold
// anything. The same bytes, split at NUL bytes, are the seven limit files in
// the report's order; a missing or undecodable piece is an unreadable file.

#include "fuzz_check.hpp"
#include "ipc_table.hpp"
#include "reference.hpp"
#include "sysvdrop.hpp"
#include "sysvlist.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace {

using fuzz::check;
using fuzz::split_at;
namespace ref = fuzz::reference;

// --- sysvdrop's --all filter ------------------------------------------------

// Where each table keeps what the filter reads: a row needs the owner field,
// field 1 is the id (signed 32-bit), the owner field the uid (unsigned).
struct Owned {
    const char* kind;
    std::optional<int32_t> (*tool_filter)(std::string_view row, uid_t uid);
    size_t fields_needed;
    size_t owner;
};
const Owned owned_kinds[] = {
    {"shared memory", sysvdrop::owned_shm_id, 8, 7},
    {"semaphores", sysvdrop::owned_sem_id, 5, 4},
    {"message queues", sysvdrop::owned_msg_id, 8, 7},
};

void check_filter(std::string_view row, const std::vector<std::string_view>& f) {
    for (const Owned& kind : owned_kinds) {
        std::optional<uint32_t> owner;
        if (f.size() >= kind.fields_needed) owner = ref::number<uint32_t>(f[kind.owner]);
        // The row's own owner, so that matching rows occur, and others.
        for (uid_t uid : {uid_t{0}, uid_t{1000}, static_cast<uid_t>(owner.value_or(4242)),
                          static_cast<uid_t>(owner.value_or(4242) + 1)}) {
            std::optional<int32_t> expected;
            if (owner && *owner == uid) expected = ref::number<int32_t>(f[1]);
            check(kind.tool_filter(row, uid) == expected,
                  "--all takes the id of a row with enough fields that the caller owns");
        }
    }
}

// --- sysvlist's sections ----------------------------------------------------

// Exact: the byte count as the nearest double divided by the unit's power of
// two, rounded to tenths with a half to the even tenth. The double is a whole
// number below 2^65 and the unit at most 2^30, so 128 bits hold ten times it.
__extension__ typedef unsigned __int128 Wide;

std::string human(uint64_t n) {
    if (n < 1024) return std::to_string(n) + "B";
    int shift = n < (uint64_t{1} << 20) ? 10 : n < (uint64_t{1} << 30) ? 20 : 30;
    char unit = shift == 10 ? 'K' : shift == 20 ? 'M' : 'G';
    auto whole = static_cast<Wide>(static_cast<double>(n));
    Wide scaled = whole * 10;
    Wide tenths = scaled >> shift;
    Wide rest = scaled - (tenths << shift);
    Wide half = Wide{1} << (shift - 1);
    if (rest > half || (rest == half && tenths % 2 == 1)) ++tenths;
    auto t = static_cast<uint64_t>(tenths);
    return std::to_string(t / 10) + "." + std::to_string(t % 10) + unit;
}

void check_human_size(uint64_t n) {
    check(sysvlist::human_size(n) == human(n),
          "a size is bytes, or K, M or G with one rounded decimal");
}

std::string size_text(std::string_view field, bool human_sizes) {
    if (!human_sizes) return std::string(field);
    auto n = ref::number<uint64_t>(field);
    return n ? human(*n) : std::string(field);
}

using Cells = std::optional<std::vector<std::string>>;

struct Column {
    const char* header;
    size_t width;
};

struct Section {
    const char* title;
    std::vector<Column> columns;
    // The cells of a row split into fields, or nothing when it is too short.
    Cells (*cells)(const std::vector<std::string_view>& f, bool human_sizes);
};

Cells shm_cells(const std::vector<std::string_view>& f, bool human_sizes) {
    if (f.size() < 7) return std::nullopt;
    // Seven fields: the permissions stand in for the missing owner.
    std::string_view owner = f.size() == 7 ? f[2] : f[7];
    return std::vector<std::string>{std::string(f[0]), std::string(f[1]), std::string(owner),
                                    size_text(f[3], human_sizes), std::string(f[6])};
}

Cells sem_cells(const std::vector<std::string_view>& f, bool) {
    if (f.size() < 5) return std::nullopt;
    return std::vector<std::string>{std::string(f[0]), std::string(f[1]), std::string(f[4]),
                                    std::string(f[3])};
}

Cells msg_cells(const std::vector<std::string_view>& f, bool human_sizes) {
    if (f.size() < 8) return std::nullopt;
    return std::vector<std::string>{std::string(f[0]), std::string(f[1]), std::string(f[7]),
                                    size_text(f[3], human_sizes), std::string(f[4])};
}

const Section shm_layout = {
    "\n------ Shared Memory Segments --------\n",
    {{"key", 12}, {"shmid", 10}, {"owner", 10}, {"size", 12}, {"nattch", 8}},
    shm_cells};
const Section sem_layout = {"\n------ Semaphore Arrays --------\n",
                            {{"key", 12}, {"semid", 10}, {"owner", 10}, {"nsems", 8}},
                            sem_cells};
const Section msg_layout = {
    "\n------ Message Queues --------\n",
    {{"key", 12}, {"msqid", 10}, {"owner", 10}, {"used-bytes", 12}, {"messages", 8}},
    msg_cells};

// Every cell padded to its column, the last one too, one blank between.
template <class Texts> std::string line(const Section& section, const Texts& cells) {
    std::string text;
    for (size_t i = 0; i < section.columns.size(); ++i) {
        if (i > 0) text += ' ';
        text += ref::padded_right(cells[i], section.columns[i].width);
    }
    return text + "\n";
}

std::string expected_section(const Section& section, const std::vector<std::string>& rows,
                             bool human_sizes) {
    std::vector<std::string> headers;
    for (const Column& column : section.columns)
        headers.emplace_back(column.header);
    std::string text = section.title + line(section, headers);
    for (const auto& row : rows)
        if (Cells cells = section.cells(ref::fields(row), human_sizes))
            text += line(section, *cells);
    return text;
}

void check_cells(std::string_view row, const std::vector<std::string_view>& f) {
    for (bool human_sizes : {false, true}) {
        check(sysvlist::shm_cells(row, human_sizes) == shm_cells(f, human_sizes),
              "shared-memory cells come from their fields");
        check(sysvlist::msg_cells(row, human_sizes) == msg_cells(f, human_sizes),
              "message-queue cells come from their fields");
        if (f.size() > 3)
            check(sysvlist::size_cell(f[3], human_sizes) == size_text(f[3], human_sizes),
                  "a size is as given, or with --human a number's size text");
    }
    check(sysvlist::sem_cells(row) == sem_cells(f, false),
          "semaphore cells come from their fields");
}

void check_sections(const std::vector<std::string>& rows) {
    for (bool human_sizes : {false, true}) {
        check(sysvlist::shm_section(rows, human_sizes) ==
                  expected_section(shm_layout, rows, human_sizes),
              "the shared-memory section");
        check(sysvlist::msg_section(rows, human_sizes) ==
                  expected_section(msg_layout, rows, human_sizes),
              "the message-queue section");
    }
    check(sysvlist::sem_section(rows) == expected_section(sem_layout, rows, false),
          "the semaphore section");
}

// --- the table reader -------------------------------------------------------

std::vector<std::string> expected_rows(std::string_view table) {
    auto lines = ref::lines(table);
    std::vector<std::string> rows;
    for (size_t i = 1; i < lines.size(); ++i)
        rows.emplace_back(lines[i]);
    return rows;
}

void check_table_rows(std::string_view table, const std::vector<std::string>& rows) {
    auto got = qv::ipc::table_rows(table);
    check(std::equal(got.begin(), got.end(), rows.begin(), rows.end()),
          "the rows are the lines after the first");
    // Under a heading of its own every line of the table is a row.
    std::string headed = "key  id  perms\n" + std::string(table);
    auto lines = ref::lines(table);
    got = qv::ipc::table_rows(headed);
    check(std::equal(got.begin(), got.end(), lines.begin(), lines.end()),
          "the rows are the lines after the first");
}

// --- the limits report ------------------------------------------------------

// Every limit shows under its label, trimmed, or "unknown" when its file was
// unreadable; the semaphore limits show only when their file holds four
// fields; the segment size shows in kilobytes when it is a number.
void check_limits(std::string_view bytes) {
    std::array<std::optional<std::string>, 7> files;
    auto pieces = split_at(bytes, '\0');
    for (size_t i = 0; i < files.size() && i < pieces.size(); ++i)
        if (ref::valid(pieces[i])) files[i] = std::string(pieces[i]);
    auto& [shmmni, shmmax, shmall, sem, msgmni, msgmax, msgmnb] = files;
    std::string report =
        sysvlist::limits_report({shmmni, shmmax, shmall, sem, msgmni, msgmax, msgmnb});

    auto shown = [](const std::optional<std::string>& file) {
        return file ? std::string(ref::trim(*file)) : std::string("unknown");
    };
    std::string max_segment = shown(shmmax);
    if (auto n = ref::number<uint64_t>(max_segment)) max_segment = std::to_string(*n / 1024);
    std::string expected = "\n------ Shared Memory Limits --------\n"
                           "max number of segments = " +
                           shown(shmmni) + "\nmax seg size (kbytes)  = " + max_segment +
                           "\nmax total shared memory (pages) = " + shown(shmall) +
                           "\n\n------ Semaphore Limits --------\n";
    std::string sem_text = shown(sem);
    auto f = ref::fields(sem_text);
    if (f.size() >= 4) {
        expected += "max number of arrays = " + std::string(f[3]) + "\n";
        expected += "max semaphores per array = " + std::string(f[0]) + "\n";
        expected += "max semaphores system wide = " + std::string(f[1]) + "\n";
        expected += "max ops per semop call = " + std::string(f[2]) + "\n";
    }
    expected += "\n------ Message Queue Limits --------\n"
                "max queues system wide = " +
                shown(msgmni) + "\nmax size of message (bytes) = " + shown(msgmax) +
                "\ndefault max size of queue (bytes) = " + shown(msgmnb) + "\n";
    check(report == expected, "the limits report");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sizes from the raw bytes as well, across the whole 64-bit range.
    if (size >= 8) {
        uint64_t n = 0;
        for (size_t i = 0; i < 8; ++i)
            n = (n << 8) | data[i];
        check_human_size(n);
        check_human_size(n >> (data[0] % 64));
    }
    std::string_view content(reinterpret_cast<const char*>(data), size);
    check_limits(content);
    if (!ref::valid(content)) return 0;
    auto rows = expected_rows(content);
    check_table_rows(content, rows);
    check_sections(rows);
    for (auto row : ref::lines(content)) {
        auto fields = ref::fields(row);
        check_filter(row, fields);
        check_cells(row, fields);
        for (auto field : fields)
            if (auto n = ref::number<uint64_t>(field)) check_human_size(*n);
    }
    return 0;
}
