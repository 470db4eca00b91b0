#include "ipc_table.hpp"

#include "files.hpp"
#include "text.hpp"

namespace qv::ipc {

std::vector<std::string_view> table_rows(std::string_view table) {
    auto lines = text::split_lines(table);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

std::vector<std::string> read_table(const std::string& path) {
    auto content = files::read_text(path);
    if (!content) return {};
    auto rows = table_rows(*content);
    return std::vector<std::string>(rows.begin(), rows.end());
}

} // namespace qv::ipc
