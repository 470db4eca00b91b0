// The kernel's System V IPC tables under /proc/sysvipc, read by the report
// and the removal tool alike. A row's fields are its white-space separated
// runs (qv::text::split_white_space).
#pragma once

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

} // namespace qv::ipc
