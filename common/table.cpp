#include "table.hpp"

#include "text.hpp"

namespace qv::table {

void append_cell(std::string& line, const Layout& layout, size_t index, std::string_view cell) {
    if (index > 0) line += ' ';
    const Column& column = layout.columns[index];
    size_t blanks = 0;
    if (layout.last == Last::padded || index + 1 < layout.columns.size()) {
        size_t chars = text::char_count(cell);
        if (chars < column.width) blanks = column.width - chars;
    }
    if (column.align == Align::right) line.append(blanks, ' ');
    line.append(cell);
    if (column.align == Align::left) line.append(blanks, ' ');
}

void append_heading(std::string& line, const Layout& layout) {
    for (size_t index = 0; index < layout.columns.size(); ++index)
        append_cell(line, layout, index, layout.columns[index].heading);
    line += '\n';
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
