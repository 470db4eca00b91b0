// The System V IPC tables as the two IPC tools take them: the header line
// the table reader skips, sysvdrop's ownership filter and sysvlist's cells
// and sections, with its human-readable sizes; and sysvlist's limits report
// from the files under /proc/sys/kernel.
//
// Input: the table's text; a table that is not UTF-8 gives no rows. Every
// line is also checked as a row, the header line too, as a table may hold
// anything. The same bytes, split at NUL bytes, are the seven limit files in
// the report's order; a missing or undecodable piece is an unreadable file.

#include "fuzz_check.hpp"
#include "ipc_table.hpp"
#include "sysvdrop.hpp"
#include "sysvlist.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace {

using fuzz::check;
using fuzz::split_at;

// A row is taken when it has the owner field, its id reads as a signed
// number and its owner field is the caller's user id.
void check_filter(std::string_view row, size_t owner_field) {
    auto fields = qv::text::split_white_space(row);
    // The row's own owner, so that matching rows occur, and a fixed other one.
    std::optional<uint32_t> owner;
    if (fields.size() > owner_field) owner = qv::text::parse_number<uint32_t>(fields[owner_field]);
    for (uid_t uid : {uid_t{0}, uid_t{1000}, static_cast<uid_t>(owner.value_or(4242))}) {
        auto id = sysvdrop::owned_row_id(row, uid, owner_field);
        if (fields.size() <= owner_field) {
            check(!id, "a row with too few fields is never taken");
            continue;
        }
        auto expected_id = qv::text::parse_number<int32_t>(fields[1]);
        bool owned = owner && *owner == uid;
        check(id.has_value() == (expected_id && owned), "a row is taken when owned and numbered");
        if (id) check(*id == *expected_id, "the id is field 1");
    }
}

// The text of a byte count: bytes below 1024, then K, M or G with one
// decimal, close to the exact quotient.
void check_human_size(uint64_t n) {
    std::string text = sysvlist::human_size(n);
    if (n < 1024) {
        check(text == std::to_string(n) + "B", "a small size is in bytes");
        return;
    }
    char unit = text.back();
    double scale = unit == 'K' ? 0x1p10 : unit == 'M' ? 0x1p20 : unit == 'G' ? 0x1p30 : 0;
    check(scale != 0, "a size has a unit");
    check(unit == (n < (1u << 20) ? 'K' : n < (1u << 30) ? 'M' : 'G'), "the unit fits the size");
    std::string_view number(text.data(), text.size() - 1);
    size_t point = number.find('.');
    check(point != std::string_view::npos && point + 2 == number.size() && point > 0,
          "one decimal place");
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    check(ec == std::errc{} && end == number.data() + number.size(), "a size reads as a number");
    double exact = static_cast<double>(n) / scale;
    check(std::fabs(value - exact) <= 0.05 + exact * 1e-12, "a size is the rounded quotient");
}

void check_size_cell(std::string_view field) {
    check(sysvlist::size_cell(field, false) == field, "without human a size is as given");
    auto n = qv::text::parse_number<uint64_t>(field);
    std::string human = sysvlist::size_cell(field, true);
    check(human == (n ? sysvlist::human_size(*n) : std::string(field)),
          "a size that is not a number stays as given");
    if (n) check_human_size(*n);
}

using Cells = std::optional<std::vector<std::string>>;

void check_cells(std::string_view row) {
    auto f = qv::text::split_white_space(row);
    for (bool human : {false, true}) {
        Cells shm = sysvlist::shm_cells(row, human);
        check(shm.has_value() == (f.size() >= 7), "a shared-memory row needs seven fields");
        if (shm) {
            std::vector<std::string> expected = {
                std::string(f[0]), std::string(f[1]), std::string(f.size() == 7 ? f[2] : f[7]),
                sysvlist::size_cell(f[3], human), std::string(f[6])};
            check(*shm == expected, "shared-memory cells come from their fields");
        }
        Cells msg = sysvlist::msg_cells(row, human);
        check(msg.has_value() == (f.size() >= 8), "a message-queue row needs eight fields");
        if (msg) {
            std::vector<std::string> expected = {
                std::string(f[0]), std::string(f[1]), std::string(f[7]),
                sysvlist::size_cell(f[3], human), std::string(f[4])};
            check(*msg == expected, "message-queue cells come from their fields");
        }
    }
    Cells sem = sysvlist::sem_cells(row);
    check(sem.has_value() == (f.size() >= 5), "a semaphore row needs five fields");
    if (sem) {
        std::vector<std::string> expected = {std::string(f[0]), std::string(f[1]),
                                             std::string(f[4]), std::string(f[3])};
        check(*sem == expected, "semaphore cells come from their fields");
    }
    if (f.size() > 3) check_size_cell(f[3]);
}

// The reader skips the column headings, whatever they hold, and keeps the
// rest of the lines as they are.
void check_table_rows(std::string_view table) {
    auto rows = qv::ipc::table_rows(table);
    auto lines = qv::text::split_lines(table);
    check(rows.size() == (lines.empty() ? 0 : lines.size() - 1),
          "every line but the first is a row");
    for (auto row : rows)
        check(row.data() >= table.data() && row.data() + row.size() <= table.data() + table.size(),
              "a row is a piece of the table");
    std::string headed = "key  id  perms\n" + std::string(table);
    auto under_heading = qv::ipc::table_rows(headed);
    check(std::equal(under_heading.begin(), under_heading.end(), lines.begin(), lines.end()),
          "the lines under a heading are the rows");
}

// A section: a blank line, the title, the headings, then one line per row
// with enough fields; every cell padded to its column's width.
template <class CellsOf>
void check_section(const std::string& section, std::span<const sysvlist::Column> columns,
                   const std::vector<std::string>& rows, CellsOf cells_of) {
    check(qv::text::is_valid_utf8(section), "a section is valid UTF-8");
    check(section.starts_with("\n------ ") && section.ends_with("\n"),
          "a section starts with its title");
    size_t width = columns.size() - 1;
    for (const auto& column : columns)
        width += column.width;
    auto lines = split_at(std::string_view(section).substr(1, section.size() - 2), '\n');
    std::vector<std::vector<std::string>> shown;
    for (const auto& row : rows)
        if (auto cells = cells_of(row)) shown.push_back(std::move(*cells));
    bool one_line_cells = std::all_of(shown.begin(), shown.end(), [](const auto& cells) {
        return std::none_of(cells.begin(), cells.end(),
                            [](const std::string& cell) { return cell.find('\n') != cell.npos; });
    });
    // The rows come from lines, so a cell holds no line break; a title and
    // the headings are two lines.
    check(one_line_cells, "a cell is one line");
    check(lines.size() == 2 + shown.size(), "a line for each row with its fields");
    for (size_t i = 1; i < lines.size(); ++i)
        check(qv::text::char_count(lines[i]) >= width, "cells are padded to their widths");
    for (size_t i = 0; i < shown.size(); ++i)
        check(lines[2 + i].starts_with(shown[i].front()), "a line starts with its key");
}

void check_sections(std::string_view table) {
    std::vector<std::string> rows;
    for (auto row : qv::ipc::table_rows(table))
        rows.emplace_back(row);
    for (bool human : {false, true}) {
        check_section(sysvlist::shm_section(rows, human), sysvlist::shm_columns, rows,
                      [human](std::string_view row) { return sysvlist::shm_cells(row, human); });
        check_section(sysvlist::msg_section(rows, human), sysvlist::msg_columns, rows,
                      [human](std::string_view row) { return sysvlist::msg_cells(row, human); });
    }
    check_section(sysvlist::sem_section(rows), sysvlist::sem_columns, rows, sysvlist::sem_cells);
}

// Every limit shows under its label, trimmed, or "unknown" when its file was
// unreadable; the semaphore limits show only when their file holds four
// fields.
void check_limits(std::string_view bytes) {
    std::array<std::optional<std::string>, 7> files;
    auto pieces = split_at(bytes, '\0');
    for (size_t i = 0; i < files.size() && i < pieces.size(); ++i)
        if (qv::text::is_valid_utf8(pieces[i])) files[i] = std::string(pieces[i]);
    auto& [shmmni, shmmax, shmall, sem, msgmni, msgmax, msgmnb] = files;
    std::string report =
        sysvlist::limits_report({shmmni, shmmax, shmall, sem, msgmni, msgmax, msgmnb});

    auto shown = [](const std::optional<std::string>& file) {
        return file ? std::string(qv::text::trim(*file)) : std::string("unknown");
    };
    std::string max_segment = shown(shmmax);
    if (auto n = qv::text::parse_number<uint64_t>(max_segment))
        max_segment = qv::text::decimal(*n / 1024);
    std::vector<std::string> expected = {
        "\n------ Shared Memory Limits --------\n",
        "max number of segments = " + shown(shmmni) + "\n",
        "max seg size (kbytes)  = " + max_segment + "\n",
        "max total shared memory (pages) = " + shown(shmall) + "\n",
        "\n------ Semaphore Limits --------\n",
    };
    std::string sem_text = shown(sem);
    auto f = qv::text::split_white_space(sem_text);
    if (f.size() >= 4) {
        expected.push_back("max number of arrays = " + std::string(f[3]) + "\n");
        expected.push_back("max semaphores per array = " + std::string(f[0]) + "\n");
        expected.push_back("max semaphores system wide = " + std::string(f[1]) + "\n");
        expected.push_back("max ops per semop call = " + std::string(f[2]) + "\n");
    }
    expected.push_back("\n------ Message Queue Limits --------\n");
    expected.push_back("max queues system wide = " + shown(msgmni) + "\n");
    expected.push_back("max size of message (bytes) = " + shown(msgmax) + "\n");
    expected.push_back("default max size of queue (bytes) = " + shown(msgmnb) + "\n");

    check(qv::text::is_valid_utf8(report), "the limits report is valid UTF-8");
    check(report.starts_with(expected.front()), "the report starts with its first title");
    size_t at = 0;
    for (const auto& line : expected) {
        at = report.find(line, at);
        check(at != std::string::npos, "every limit shows under its label, in order");
        at += line.size();
    }
    check(report.ends_with(expected.back()), "the report ends with the last limit");
    // Nothing else: with one-line values, the lines are the expected ones.
    bool one_line = std::none_of(files.begin(), files.end(), [&](const auto& file) {
        return shown(file).find('\n') != std::string::npos;
    });
    if (one_line) {
        size_t lines = 0;
        for (const auto& line : expected)
            lines += static_cast<size_t>(std::count(line.begin(), line.end(), '\n'));
        check(static_cast<size_t>(std::count(report.begin(), report.end(), '\n')) == lines,
              "the report holds the limits and nothing else");
    }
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
    if (!qv::text::is_valid_utf8(content)) return 0;
    check_table_rows(content);
    check_sections(content);
    for (auto row : qv::text::split_lines(content)) {
        for (size_t owner_field :
             {sysvdrop::shm_owner_field, sysvdrop::sem_owner_field, sysvdrop::msg_owner_field})
            check_filter(row, owner_field);
        check_cells(row);
    }
    return 0;
}
