#include "ipc_table.hpp"

#include "files.hpp"
#include "text.hpp"

namespace qv::ipc {

std::vector<std::string> read_table(const std::string& path) {
    std::vector<std::string> rows;
    auto content = files::read_text(path);
    if (!content) return rows;
    auto lines = text::split_lines(*content);
    for (size_t i = 1; i < lines.size(); ++i)
        rows.emplace_back(lines[i]);
    return rows;
}

std::vector<std::string_view> fields(std::string_view row) {
    return text::split_white_space(row);
}

} // namespace qv::ipc
