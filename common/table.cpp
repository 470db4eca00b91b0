/*
 * Builds whole table lines as strings, and the heading line, on top of the header's inline
 * append_row.
 */
#include "table.hpp"

#include <ranges>

namespace qv::table {

void append_heading(std::string& line, const Layout& layout) {
    // The headings are passed as a view of cells, so they are padded and spaced exactly as the
    // item rows are.
    append_row(line, layout, layout.columns | std::views::transform(&Column::heading));
}

std::string row(const Layout& layout, std::initializer_list<std::string_view> cells) {
    std::string line;
    append_row(line, layout, cells);
    return line;
}

std::string heading(const Layout& layout) {
    std::string line;
    append_heading(line, layout);
    return line;
}

} // namespace qv::table
