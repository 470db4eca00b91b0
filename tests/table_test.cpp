// The table writer: cells laid out by their columns (left or right, padded
// to a width counted in characters, never cut), one blank between them, the
// last cell padded only where the table says so; heading lines; and the
// summary line as its two-column case.
#include "case_name.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

QV_PRINT_CASES_BY_NAME()

using qv::table::Align;
using qv::table::Column;
using qv::table::Last;
using qv::table::Layout;

struct RowCase {
    const char* name;
    std::vector<Column> columns;
    Last last;
    std::vector<std::string_view> cells;
    std::string_view line;
};

class TableRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(TableRow, LaysOutEveryCell) {
    const auto& c = GetParam();
    std::string line;
    qv::table::append_row(line, Layout{c.columns, c.last}, c.cells);
    EXPECT_EQ(line, c.line);
}

// A line is appended after what the string holds, so one string can collect
// a whole table.
TEST_P(TableRow, AppendsAfterWhatIsThere) {
    const auto& c = GetParam();
    std::string text = "title\n";
    qv::table::append_row(text, Layout{c.columns, c.last}, c.cells);
    EXPECT_EQ(text, "title\n" + std::string(c.line));
}

// The heading line is the same layout with the columns' headings as cells.
TEST_P(TableRow, HeadingIsTheRowOfHeadings) {
    const auto& c = GetParam();
    std::vector<Column> columns = c.columns;
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i].heading = c.cells[i];
    EXPECT_EQ(qv::table::heading(Layout{columns, c.last}), c.line);
}

// "é" is two bytes, "€" three and "𝄞" four: each is one character.
INSTANTIATE_TEST_SUITE_P(
    Lines, TableRow,
    ::testing::Values(
        RowCase{"left_last_unpadded",
                {{"", 4}, {"", 3}, {"", 6}},
                Last::unpadded,
                {"ab", "c", "d"},
                "ab   c   d\n"},
        RowCase{"left_last_padded",
                {{"", 4}, {"", 3}, {"", 6}},
                Last::padded,
                {"ab", "c", "d"},
                "ab   c   d     \n"},
        RowCase{"right_middle",
                {{"", 4}, {"", 5, Align::right}, {"", 3}},
                Last::padded,
                {"a", "1K", "z"},
                "a       1K z  \n"},
        RowCase{"right_last_padded",
                {{"", 2}, {"", 4, Align::right}},
                Last::padded,
                {"a", "b"},
                "a     b\n"},
        RowCase{"right_last_unpadded",
                {{"", 2}, {"", 4, Align::right}},
                Last::unpadded,
                {"a", "b"},
                "a  b\n"},
        RowCase{"exact_widths",
                {{"", 2}, {"", 2, Align::right}, {"", 2}},
                Last::padded,
                {"ab", "cd", "ef"},
                "ab cd ef\n"},
        RowCase{"empty_cells",
                {{"", 3}, {"", 2, Align::right}, {"", 2}},
                Last::padded,
                {"", "", ""},
                "         \n"},
        RowCase{"empty_last_unpadded", {{"", 3}, {"", 2}}, Last::unpadded, {"a", ""}, "a   \n"},
        RowCase{"multibyte_left",
                {{"", 3}, {"", 3}, {"", 3}},
                Last::padded,
                {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"},
                "\xC3\xA9   \xE2\x82\xAC   \xF0\x9D\x84\x9E  \n"},
        RowCase{"multibyte_right",
                {{"", 3, Align::right}, {"", 4, Align::right}},
                Last::padded,
                {"\xC3\xA9\xC3\xA9", "a\xF0\x9D\x84\x9E"},
                " \xC3\xA9\xC3\xA9   a\xF0\x9D\x84\x9E\n"},
        RowCase{"longer_left_not_cut",
                {{"", 3}, {"", 2}, {"", 2}},
                Last::unpadded,
                {"abcdef", "g", "h"},
                "abcdef g  h\n"},
        RowCase{"longer_right_not_cut",
                {{"", 2}, {"", 3, Align::right}, {"", 2}},
                Last::padded,
                {"a", "123456", "b"},
                "a  123456 b \n"},
        RowCase{"longer_multibyte_not_cut",
                {{"", 2}, {"", 1}},
                Last::padded,
                {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", "x"},
                "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E x\n"},
        RowCase{"longer_last_padded_not_cut",
                {{"", 1}, {"", 2}},
                Last::padded,
                {"a", "bcd"},
                "a bcd\n"},
        RowCase{"one_column_padded", {{"", 3}}, Last::padded, {"a"}, "a  \n"},
        RowCase{"one_column_unpadded", {{"", 3}}, Last::unpadded, {"a"}, "a\n"}),
    qv::test::case_name);

// The label padded to 21 characters, then the value.
struct SummaryCase {
    const char* name;
    std::string_view label;
    std::string_view value;
    std::string_view line;
};

class SummaryLine : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryLine, LabelPaddedTo21) {
    const auto& c = GetParam();
    EXPECT_EQ(qv::table::row(qv::table::summary_line, {c.label, c.value}), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, SummaryLine,
    ::testing::Values(
        SummaryCase{"short_label", "CPU(s):", "4", "CPU(s):              4\n"},
        SummaryCase{"longest_label", "Total online memory:", "8G", "Total online memory: 8G\n"},
        SummaryCase{"empty_value", "Vendor ID:", "", "Vendor ID:           \n"},
        SummaryCase{"value_with_blanks", "Model name:", " a  b ", "Model name:           a  b \n"},
        SummaryCase{"multibyte_label", "\xC3\xA9:", "x", "\xC3\xA9:                   x\n"}),
    qv::test::case_name);

// A streaming lister keeps one string for every row: clearing it and
// appending the next row leaves nothing of the one before.
TEST(TableRowReuse, ClearedStringHoldsOnlyTheNewRow) {
    static constexpr Column columns[] = {{"A", 4}, {"B"}};
    constexpr Layout layout{columns, Last::unpadded};
    std::string row;
    qv::table::append_row(row, layout, {"a-long-first-cell", "with a long last cell"});
    row.clear();
    qv::table::append_row(row, layout, {"a", "b"});
    EXPECT_EQ(row, "a    b\n");
    row.clear();
    qv::table::append_heading(row, layout);
    EXPECT_EQ(row, "A    B\n");
}

// Cells may be owned strings, as the IPC report's are.
TEST(TableRowCells, OwnedStrings) {
    static constexpr Column columns[] = {{"key", 5}, {"id", 3, Align::right}};
    std::vector<std::string> cells = {"k", "7"};
    std::string line;
    qv::table::append_row(line, Layout{columns, Last::padded}, cells);
    EXPECT_EQ(line, "k       7\n");
}

} // namespace
