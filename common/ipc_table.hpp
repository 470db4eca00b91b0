// The kernel's System V IPC tables under /proc/sysvipc, read by the report
// and the removal tool alike: the rows, and where each table keeps the
// fields the suite reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ipc {

inline constexpr const char* shm_table = "/proc/sysvipc/shm";
inline constexpr const char* sem_table = "/proc/sysvipc/sem";
inline constexpr const char* msg_table = "/proc/sysvipc/msg";

// The rows of a table's text: every line after the first (the column
// headings, whatever it holds), unchanged, in order.
std::vector<std::string_view> table_rows(std::string_view table);

// The rows of the table file. A file that cannot be read or is not UTF-8
// gives no rows.
std::vector<std::string> read_table(const std::string& path);

// The fields of one row by name. A row's fields are its white-space
// separated runs (qv::text::split_white_space), kept as text and viewing
// the row, which must outlive the record. A row too short for its record
// gives none: a use skips it without a word.

// A shared-memory row: at least 7 fields. The owner is the 8th; a row of
// exactly 7 fields ends before it, so it has none.
struct ShmRow {
    std::string_view key, id, permissions, size, attaches;
    std::optional<std::string_view> owner;
};
std::optional<ShmRow> shm_row(std::string_view row);

// A semaphore-array row: at least 5 fields.
struct SemRow {
    std::string_view key, id, semaphores, owner;
};
std::optional<SemRow> sem_row(std::string_view row);

// A message-queue row: at least 8 fields.
struct MsgRow {
    std::string_view key, id, bytes, messages, owner;
};
std::optional<MsgRow> msg_row(std::string_view row);

} // namespace qv::ipc
