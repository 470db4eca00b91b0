// Report tables: a heading line and one line per item, each cell padded with
// blanks to its column's width counted in characters (never cut), one blank
// between cells. A summary line (a label, blanks, the value) is the
// two-column case.
#pragma once

#include "text.hpp"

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

// Appends the cell laid out in its column, or as it is when not `padded`.
// Inline, as is the loop below: a streamed table writes millions of cells.
inline void append_cell(std::string& line, const Column& column, std::string_view cell,
                        bool padded) {
    size_t width = padded ? column.width : 0;
    if (column.align == Align::right)
        text::append_padded_left(line, cell, width);
    else
        text::append_padded(line, cell, width);
}

// Appends one line, one cell per column in column order, and "\n". Into a
// string kept by the caller a line costs no allocation once the string has
// grown to it.
template <class Cells>
void append_row(std::string& line, const Layout& layout, const Cells& cells) {
    auto column = layout.columns.begin();
    for (const auto& cell : cells) {
        if (column != layout.columns.begin()) line += ' ';
        bool padded = layout.last == Last::padded || column + 1 != layout.columns.end();
        append_cell(line, *column, cell, padded);
        ++column;
    }
    line += '\n';
}

inline void append_row(std::string& line, const Layout& layout,
                       std::initializer_list<std::string_view> cells) {
    append_row<std::initializer_list<std::string_view>>(line, layout, cells);
}

// Appends the line of the columns' headings.
void append_heading(std::string& line, const Layout& layout);

// A line, or the heading line, as a string of its own.
std::string row(const Layout& layout, std::initializer_list<std::string_view> cells);
std::string heading(const Layout& layout);

// The summary line: the label padded to 21 characters, then the value. The
// blank between the columns is the 21st: every label is shorter than that.
inline constexpr Column summary_columns[] = {{"", 20}, {""}};
inline constexpr Layout summary_line{summary_columns, Last::unpadded};

} // namespace qv::table
