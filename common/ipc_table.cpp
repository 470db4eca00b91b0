/*
 * Reads the kernel's System V IPC tables and picks named fields out of their rows. read_table
 * loads a file and drops its heading line through table_rows. The row functions then split one row
 * into white-space fields and return views into that row, or nothing when the row has too few
 * fields.
 */
#include "ipc_table.hpp"

#include "files.hpp"
#include "text.hpp"

namespace qv::ipc {

std::vector<std::string_view> table_rows(std::string_view table) {
    auto lines = text::split_lines(table);
    // The first line is the column heading, so it is never a row. Empty text gives no lines and so
    // no rows.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

std::vector<std::string> read_table(const std::string& path) {
    auto content = files::read_text(path);
    if (!content) return {};
    auto rows = table_rows(*content);
    // The views point into content, which dies at return, so each row is copied into a string of
    // its own.
    return std::vector<std::string>(rows.begin(), rows.end());
}

// The field numbers below are the kernel's column order; the fields between
// them are never read.

std::optional<ShmRow> shm_row(std::string_view row) {
    auto f = text::split_white_space(row);
    if (f.size() < 7) return std::nullopt;
    std::optional<std::string_view> owner;
    // Fields 4 and 5 are skipped. The owner is taken only when an eighth field exists.
    if (f.size() > 7) owner = f[7];
    return ShmRow{.key = f[0],
                  .id = f[1],
                  .permissions = f[2],
                  .size = f[3],
                  .attaches = f[6],
                  .owner = owner};
}

std::optional<SemRow> sem_row(std::string_view row) {
    auto f = text::split_white_space(row);
    if (f.size() < 5) return std::nullopt;
    return SemRow{.key = f[0], .id = f[1], .semaphores = f[3], .owner = f[4]};
}

std::optional<MsgRow> msg_row(std::string_view row) {
    auto f = text::split_white_space(row);
    // Eight fields are required because the owner is index 7; fields 2, 5 and 6 are not read.
    if (f.size() < 8) return std::nullopt;
    return MsgRow{.key = f[0], .id = f[1], .bytes = f[3], .messages = f[4], .owner = f[7]};
}

} // namespace qv::ipc
