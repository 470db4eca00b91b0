// Report tables: a heading line and one line per item, each cell padded with
// blanks to its column's width counted in characters (never cut), one blank
// between cells. A summary line ("label:", blanks, value) is the two-column
// case.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qv::table {

enum class Align { left, right };

// A minimum width: a longer cell is written whole and moves the rest of its
// line to the right.
struct Column {
    std::string_view heading;
    size_t width = 0;
    Align align = Align::left;
};

// Each table says whether its last cell is padded like the others; where it
// is, lines may end in blanks.
enum class Last { padded, unpadded };

struct Layout {
    std::span<const Column> columns;
    Last last;
};

// Appends the cell of column `index`: the blank before it (none before the
// first), then the cell laid out by its column.
void append_cell(std::string& line, const Layout& layout, size_t index, std::string_view cell);

// Appends one line, one cell per column, and "\n". Into a string kept by
// the caller a line costs no allocation once its storage is large enough.
template <class Cells>
void append_row(std::string& line, const Layout& layout, const Cells& cells) {
    size_t index = 0;
    for (const auto& cell : cells)
        append_cell(line, layout, index++, cell);
    line += '\n';
}

inline void append_row(std::string& line, const Layout& layout,
                       std::initializer_list<std::string_view> cells) {
    append_row<std::initializer_list<std::string_view>>(line, layout, cells);
}

// Appends the line of the columns' headings.
void append_heading(std::string& line, const Layout& layout);

std::string row(const Layout& layout, std::initializer_list<std::string_view> cells);
std::string heading(const Layout& layout);

// The summary line: the label padded to 21 characters, then the value. The
// blank between the columns is the 21st: every label is shorter than that.
inline constexpr Column summary_columns[] = {{"", 20}, {""}};
inline constexpr Layout summary_line{summary_columns, Last::unpadded};

} // namespace qv::table
