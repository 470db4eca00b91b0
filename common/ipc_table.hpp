// The kernel's System V IPC tables under /proc/sysvipc, read by the report
// and the removal tool alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::ipc {

inline constexpr const char* shm_table = "/proc/sysvipc/shm";
inline constexpr const char* sem_table = "/proc/sysvipc/sem";
inline constexpr const char* msg_table = "/proc/sysvipc/msg";

// The rows of a table: every line after the first, unchanged, in file
// order. A file that cannot be read or is not UTF-8 gives no rows.
std::vector<std::string> read_table(const std::string& path);

// A row's fields: the runs of characters that are not white space.
std::vector<std::string_view> fields(std::string_view row);

} // namespace qv::ipc
