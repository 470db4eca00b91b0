// The text helpers every tool stands on: the UTF-8 decoder and its checks,
// the White_Space table and what is built on it (trimming, fields), lines,
// path components, padding in characters, and number parsing and printing.
#include "case_name.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

QV_PRINT_CASES_BY_NAME()

using namespace std::string_view_literals;
namespace text = qv::text;
using text::NumberError;

// --- decode_utf8 and is_valid_utf8 ---------------------------------------

struct DecodeCase {
    // One decode_utf8 case: the input bytes, and the code point and byte length expected for its
    // first sequence.
    const char* name;
    std::string_view bytes;
    char32_t value;
    size_t length; // 0: not a valid sequence
};

class DecodeUtf8 : public ::testing::TestWithParam<DecodeCase> {};

// decode_utf8 reads only the first sequence of its input and reports its value and byte length,
// with length 0 marking a fault.
TEST_P(DecodeUtf8, DecodesOneSequence) {
    const auto& c = GetParam();
    auto decoded = text::decode_utf8(c.bytes);
    EXPECT_EQ(decoded.length, c.length);
    // A faulty sequence's value is not checked, since length 0 is the whole report.
    if (c.length != 0) {
        EXPECT_EQ(static_cast<uint32_t>(decoded.value), static_cast<uint32_t>(c.value));
    }
}

// Each input is one sequence or one fault, so it is valid exactly when the
// decoder takes all of it.
TEST_P(DecodeUtf8, ValidExactlyWhenDecodedWhole) {
    const auto& c = GetParam();
    // only_the_first_sequence decodes one byte of two, so it counts as invalid here, while empty
    // decodes zero of zero bytes and is valid.
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.length == c.bytes.size());
}

// Covers both ends of each length's range and the gaps between them. That means overlong forms
// (C0, C1, E0 below A0, F0 below 90), the surrogates D800..DFFF, and values above 10FFFF (F4 above
// 8F, and leads F5 and up). It also covers truncations, stray continuation bytes and a
// non-continuation byte where a continuation is due. The nul case needs the sv literal, since a
// plain literal converted to string_view would stop at the nul.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeUtf8,
    ::testing::Values(
        DecodeCase{"empty", ""sv, 0, 0}, DecodeCase{"nul", "\0"sv, 0, 1},
        DecodeCase{"ascii", "A", 'A', 1}, DecodeCase{"ascii_highest", "\x7F", 0x7F, 1},
        DecodeCase{"only_the_first_sequence", "A\xFF", 'A', 1},
        DecodeCase{"two_bytes_lowest", "\xC2\x80", 0x80, 2},
        DecodeCase{"two_bytes_highest", "\xDF\xBF", 0x7FF, 2},
        DecodeCase{"three_bytes_lowest", "\xE0\xA0\x80", 0x800, 3},
        DecodeCase{"three_bytes_euro", "\xE2\x82\xAC", 0x20AC, 3},
        DecodeCase{"three_bytes_below_surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        DecodeCase{"three_bytes_above_surrogates", "\xEE\x80\x80", 0xE000, 3},
        DecodeCase{"three_bytes_highest", "\xEF\xBF\xBF", 0xFFFF, 3},
        DecodeCase{"four_bytes_lowest", "\xF0\x90\x80\x80", 0x10000, 4},
        DecodeCase{"four_bytes_highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        DecodeCase{"overlong_c0", "\xC0\xAF", 0, 0}, DecodeCase{"overlong_c1", "\xC1\xBF", 0, 0},
        DecodeCase{"overlong_three_bytes", "\xE0\x9F\xBF", 0, 0},
        DecodeCase{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", 0, 0},
        DecodeCase{"surrogate_first", "\xED\xA0\x80", 0, 0},
        DecodeCase{"surrogate_last", "\xED\xBF\xBF", 0, 0},
        DecodeCase{"above_10ffff", "\xF4\x90\x80\x80", 0, 0},
        DecodeCase{"lead_f5", "\xF5\x80\x80\x80", 0, 0}, DecodeCase{"lead_ff", "\xFF", 0, 0},
        DecodeCase{"truncated_two_bytes", "\xC3", 0, 0},
        DecodeCase{"truncated_three_bytes", "\xE2\x82", 0, 0},
        DecodeCase{"truncated_four_bytes", "\xF0\x9F\x98", 0, 0},
        DecodeCase{"stray_continuation_80", "\x80", 0, 0},
        DecodeCase{"stray_continuation_bf", "\xBF", 0, 0},
        DecodeCase{"ascii_in_place_of_continuation", "\xE2\x28\xA1", 0, 0},
        DecodeCase{"last_continuation_missing", "\xF0\x9F\x98\x41", 0, 0},
        DecodeCase{"lead_in_place_of_continuation", "\xC3\xC3\xA9", 0, 0}),
    qv::test::case_name);

// is_valid_utf8 passes over ASCII 32 bytes at a time: a sequence placed at
// every offset of a longer ASCII text, across that stride and its end.
struct InsertCase {
    // A sequence and whether it is valid UTF-8; the test embeds it in ASCII text.
    const char* name;
    std::string_view bytes;
    bool valid;
};

class ValidUtf8AtEveryOffset : public ::testing::TestWithParam<InsertCase> {};

TEST_P(ValidUtf8AtEveryOffset, FoundWherever) {
    const auto& c = GetParam();
    // Totals just under, at and over one and two 32-byte strides, plus one ending mid-stride, so
    // the sequence lands before, across and after each stride boundary.
    for (size_t total : {31, 32, 33, 64, 65, 100}) {
        // Every offset where the sequence fits whole, from the first byte to flush with the end.
        for (size_t at = 0; at + c.bytes.size() <= total; ++at) {
            std::string s(total, 'x');
            // replace with equal lengths overwrites bytes in place, so s keeps its total length.
            s.replace(at, c.bytes.size(), c.bytes);
            EXPECT_EQ(text::is_valid_utf8(s), c.valid) << "at " << at << " of " << total;
            // When the sequence already ends the text, the cut below would test the same string
            // again.
            if (at + c.bytes.size() == total) continue;
            // Cut inside the text after the sequence: the fast path must not
            // read past the end.
            EXPECT_EQ(text::is_valid_utf8(std::string_view(s).substr(0, at + c.bytes.size())),
                      c.valid)
                << "at " << at << " ending there";
        }
    }
}

// The invalid entries are one, two and three bytes long, so at some offsets the fault itself
// straddles a stride boundary.
INSTANTIATE_TEST_SUITE_P(Sequences, ValidUtf8AtEveryOffset,
                         ::testing::Values(InsertCase{"ascii_delete", "\x7F", true},
                                           InsertCase{"nul", "\0"sv, true},
                                           InsertCase{"two_bytes", "\xC3\xA9", true},
                                           InsertCase{"three_bytes", "\xE2\x82\xAC", true},
                                           InsertCase{"four_bytes", "\xF0\x9D\x84\x9E", true},
                                           InsertCase{"lead_ff", "\xFF", false},
                                           InsertCase{"stray_continuation", "\x80", false},
                                           InsertCase{"truncated_three_bytes", "\xE2\x82", false},
                                           InsertCase{"surrogate", "\xED\xA0\x80", false},
                                           InsertCase{"overlong", "\xC0\xAF", false}),
                         qv::test::case_name);

// --- lossy_utf8 ----------------------------------------------------------

// Every maximal subpart of an ill-formed sequence (the longest prefix that
// could still begin a valid one, or else one byte) becomes one U+FFFD.
struct LossyCase {
    // Input bytes and the exact text lossy_utf8 should return.
    const char* name;
    std::string_view bytes;
    std::string_view expected;
};

class LossyUtf8 : public ::testing::TestWithParam<LossyCase> {};

// lossy_utf8 returns valid input unchanged, nul bytes included, and writes one U+FFFD for each
// maximal subpart of a bad sequence.
TEST_P(LossyUtf8, ReplacesMaximalSubparts) {
    const auto& c = GetParam();
    EXPECT_EQ(text::lossy_utf8(c.bytes), c.expected);
}

// A truncated sequence is one subpart however many bytes it has, so E2 82 gives one U+FFFD and the
// byte after it is read afresh. A second byte out of range for its lead ends the subpart at the
// lead: E0 must be followed by A0..BF and ED by 80..9F. So E0 80 AF and ED A0 80 each give three
// replacements, one per byte.
INSTANTIATE_TEST_SUITE_P(
    Replacement, LossyUtf8,
    ::testing::Values(
        LossyCase{"empty", "", ""},
        LossyCase{"valid_kept", "a\0\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"sv,
                  "a\0\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"sv},
        LossyCase{"truncated_three_bytes_one", "\xE2\x82", "\uFFFD"},
        LossyCase{"truncated_before_ascii", "\xE2\x82x", "\uFFFDx"},
        LossyCase{"truncated_four_bytes_one", "\xF0\x9F\x98", "\uFFFD"},
        LossyCase{"truncated_before_lead", "\xF0\x9F\x98\xC3\xA9", "\uFFFD\xC3\xA9"},
        // F0 must be followed by 90..BF, so F0 80 cannot begin a sequence.
        LossyCase{"f0_80_two", "\xF0\x80", "\uFFFD\uFFFD"},
        LossyCase{"overlong_c0_two", "\xC0\xAF", "\uFFFD\uFFFD"},
        LossyCase{"overlong_e0_three", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
        LossyCase{"surrogate_three", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        LossyCase{"above_10ffff_four", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        LossyCase{"lead_f5_two", "\xF5\x80", "\uFFFD\uFFFD"},
        LossyCase{"stray_continuations", "\x80\xBF", "\uFFFD\uFFFD"},
        LossyCase{"lead_before_lead", "\xC3\xC3\xA9", "\uFFFD\xC3\xA9"},
        // The worked examples of the Unicode standard's U+FFFD practice.
        LossyCase{"standard_mixed", "a\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        LossyCase{"standard_non_shortest", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
                  "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        LossyCase{"standard_surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41",
                  "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        LossyCase{"standard_other", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
                  "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA\uFFFD\uFFFDB"},
        LossyCase{"standard_truncated", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
                  "\uFFFD\uFFFD\uFFFD\uFFFDA"}),
    qv::test::case_name);

// --- White_Space and what stands on it -----------------------------------

struct SpaceCase {
    // A code point, its UTF-8 bytes and whether it has the White_Space property.
    const char* name;
    char32_t code_point;
    std::string_view bytes; // its UTF-8
    bool white;
};

class WhiteSpace : public ::testing::TestWithParam<SpaceCase> {};

// Checks the table itself: each entry's bytes must decode whole to its code point, so a mistyped
// encoding fails here rather than showing up oddly in the tests below.
TEST_P(WhiteSpace, TableEntryIsItsUtf8) {
    const auto& c = GetParam();
    auto decoded = text::decode_utf8(c.bytes);
    EXPECT_EQ(static_cast<uint32_t>(decoded.value), static_cast<uint32_t>(c.code_point));
    EXPECT_EQ(decoded.length, c.bytes.size());
}

// is_white_space works on the code point directly, with no decoding.
TEST_P(WhiteSpace, IsWhiteSpace) {
    const auto& c = GetParam();
    EXPECT_EQ(text::is_white_space(c.code_point), c.white);
}

// A white-space character at the front gives its byte length whether or not text follows, and one
// placed after x gives 0: only the front is looked at.
TEST_P(WhiteSpace, PrefixLength) {
    const auto& c = GetParam();
    std::string s(c.bytes);
    EXPECT_EQ(text::white_space_prefix(s), c.white ? c.bytes.size() : 0);
    EXPECT_EQ(text::white_space_prefix(s + "x"), c.white ? c.bytes.size() : 0);
    EXPECT_EQ(text::white_space_prefix("x" + s), 0u);
}

TEST_P(WhiteSpace, Trimmed) {
    const auto& c = GetParam();
    std::string s(c.bytes);
    // Two copies at each end and one in each gap, so trimming must remove whole runs at both ends
    // and keep every inner copy; a non-white character leaves the string whole.
    std::string padded = s + s + "a" + s + "b" + s + s;
    std::string inner = "a" + s + "b";
    EXPECT_EQ(text::trim(padded), c.white ? inner : padded);
}

TEST_P(WhiteSpace, SeparatesFields) {
    const auto& c = GetParam();
    std::string s(c.bytes);
    // Leading, doubled and trailing separators around a one-byte and a two-byte field. A white
    // character yields exactly those two fields, while any other character stays inside a single
    // field covering the whole line.
    std::string line = s + "a" + s + s + "\xC3\xA9" + s;
    auto expected = c.white ? std::vector<std::string_view>{"a", "\xC3\xA9"}
                            : std::vector<std::string_view>{line};
    EXPECT_EQ(text::split_white_space(line), expected);
}

// The 25 true entries come first, ASCII ones leading, and every near miss is expected to give
// false everywhere above.
INSTANTIATE_TEST_SUITE_P(
    CodePoints, WhiteSpace,
    ::testing::Values(SpaceCase{"u0009_tab", 0x09, "\t", true},
                      SpaceCase{"u000a_line_feed", 0x0A, "\n", true},
                      SpaceCase{"u000b_vertical_tab", 0x0B, "\v", true},
                      SpaceCase{"u000c_form_feed", 0x0C, "\f", true},
                      SpaceCase{"u000d_carriage_return", 0x0D, "\r", true},
                      SpaceCase{"u0020_space", 0x20, " ", true},
                      SpaceCase{"u0085_next_line", 0x85, "\xC2\x85", true},
                      SpaceCase{"u00a0_no_break_space", 0xA0, "\xC2\xA0", true},
                      SpaceCase{"u1680_ogham_space", 0x1680, "\xE1\x9A\x80", true},
                      SpaceCase{"u2000_en_quad", 0x2000, "\xE2\x80\x80", true},
                      SpaceCase{"u2001", 0x2001, "\xE2\x80\x81", true},
                      SpaceCase{"u2002", 0x2002, "\xE2\x80\x82", true},
                      SpaceCase{"u2003", 0x2003, "\xE2\x80\x83", true},
                      SpaceCase{"u2004", 0x2004, "\xE2\x80\x84", true},
                      SpaceCase{"u2005", 0x2005, "\xE2\x80\x85", true},
                      SpaceCase{"u2006", 0x2006, "\xE2\x80\x86", true},
                      SpaceCase{"u2007", 0x2007, "\xE2\x80\x87", true},
                      SpaceCase{"u2008", 0x2008, "\xE2\x80\x88", true},
                      SpaceCase{"u2009", 0x2009, "\xE2\x80\x89", true},
                      SpaceCase{"u200a_hair_space", 0x200A, "\xE2\x80\x8A", true},
                      SpaceCase{"u2028_line_separator", 0x2028, "\xE2\x80\xA8", true},
                      SpaceCase{"u2029_paragraph_separator", 0x2029, "\xE2\x80\xA9", true},
                      SpaceCase{"u202f_narrow_no_break_space", 0x202F, "\xE2\x80\xAF", true},
                      SpaceCase{"u205f_math_space", 0x205F, "\xE2\x81\x9F", true},
                      SpaceCase{"u3000_ideographic_space", 0x3000, "\xE3\x80\x80", true},
                      // Near misses: neighbours of the table, and characters often taken
                      // for white space that do not have the property.
                      SpaceCase{"u0008_backspace", 0x08, "\b", false},
                      SpaceCase{"u000e_shift_out", 0x0E, "\x0E", false},
                      SpaceCase{"u001c_file_separator", 0x1C, "\x1C", false},
                      SpaceCase{"u001f_unit_separator", 0x1F, "\x1F", false},
                      SpaceCase{"u0021_exclamation", 0x21, "!", false},
                      SpaceCase{"u0084", 0x84, "\xC2\x84", false},
                      SpaceCase{"u0086", 0x86, "\xC2\x86", false},
                      SpaceCase{"u00a1", 0xA1, "\xC2\xA1", false},
                      SpaceCase{"u1681", 0x1681, "\xE1\x9A\x81", false},
                      SpaceCase{"u180e_mongolian_vowel_separator", 0x180E, "\xE1\xA0\x8E", false},
                      SpaceCase{"u1fff", 0x1FFF, "\xE1\xBF\xBF", false},
                      SpaceCase{"u200b_zero_width_space", 0x200B, "\xE2\x80\x8B", false},
                      SpaceCase{"u2027", 0x2027, "\xE2\x80\xA7", false},
                      SpaceCase{"u202a", 0x202A, "\xE2\x80\xAA", false},
                      SpaceCase{"u205e", 0x205E, "\xE2\x81\x9E", false},
                      SpaceCase{"u2060_word_joiner", 0x2060, "\xE2\x81\xA0", false},
                      SpaceCase{"u3001", 0x3001, "\xE3\x80\x81", false},
                      SpaceCase{"ufeff_byte_order_mark", 0xFEFF, "\xEF\xBB\xBF", false}),
    qv::test::case_name);

// A front that is empty, cut short, or a lone trailing byte of a white-space encoding is not white
// space. The blank after E3 80 does not count, because the undecodable bytes in front come first.
TEST(WhiteSpacePrefix, NotWhenNotDecodable) {
    for (auto s : {""sv, "\xC2"sv, "\xE3\x80"sv, "\x85"sv, "\xA0"sv, "\xE3\x80\x20"sv})
        EXPECT_EQ(text::white_space_prefix(s), 0u) << testing::PrintToString(s);
}

struct TrimCase {
    const char* name;
    std::string_view input;
    std::string_view expected;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

// trim removes white-space characters from both ends and keeps any in the middle.
TEST_P(Trim, BothEnds) {
    const auto& c = GetParam();
    EXPECT_EQ(text::trim(c.input), c.expected);
}

// From the end, trimming must find a whole white-space encoding, so a lone A0 or 80 after other
// bytes stays. In white_space_then_stray_continuation the ideographic space goes and the stray 80
// after it remains. Undecodable bytes are kept as text.
INSTANTIATE_TEST_SUITE_P(
    Texts, Trim,
    ::testing::Values(
        TrimCase{"empty", "", ""}, TrimCase{"only_white_space", " \t\n\xC2\xA0\xE3\x80\x80", ""},
        TrimCase{"inner_kept", " a \xE2\x80\x83 b\n", "a \xE2\x80\x83 b"},
        TrimCase{"nothing_to_trim", "abc", "abc"},
        TrimCase{"multibyte_ends_kept", "\xC3\xA9x\xF0\x9D\x84\x9E", "\xC3\xA9x\xF0\x9D\x84\x9E"},
        TrimCase{"four_bytes_inside_white_space", " \xF0\x9D\x84\x9E\xC2\x85", "\xF0\x9D\x84\x9E"},
        TrimCase{"two_bytes_after_white_space", "x \xC3\xA9", "x \xC3\xA9"},
        // A lone byte that ends a white-space encoding is not white space.
        TrimCase{"stray_a0_kept", "x\xA0", "x\xA0"},
        TrimCase{"truncated_lead_kept", " \xC2", "\xC2"},
        TrimCase{"stray_continuations_kept", " \x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
        TrimCase{"white_space_then_stray_continuation", "\xE3\x80\x80\x80", "\x80"},
        TrimCase{"stray_continuation_then_white_space", "\x80\xE3\x80\x80", "\x80"}),
    qv::test::case_name);

// An input and the fields expected from it, in order.
struct FieldsCase {
    const char* name;
    std::string_view input;
    std::vector<std::string_view> fields;
};

class Fields : public ::testing::TestWithParam<FieldsCase> {};

// split_white_space returns the runs between white-space characters. A run of any mix of them
// separates only once, and bytes that do not decode belong to the field they touch.
TEST_P(Fields, SplitWhiteSpace) {
    const auto& c = GetParam();
    EXPECT_EQ(text::split_white_space(c.input), c.fields);
}

// next_field hands out the same fields one at a time, ending with an empty
// field once only white space is left, which it consumes.
TEST_P(Fields, NextFieldOneAtATime) {
    const auto& c = GetParam();
    std::string_view rest = c.input;
    // After each field, rest must be empty or still begin with white space, so next_field does not
    // consume the separator that ends a field.
    for (auto expected : c.fields) {
        EXPECT_EQ(text::next_field(rest), expected);
        EXPECT_TRUE(rest.empty() || text::white_space_prefix(rest) != 0)
            << testing::PrintToString(rest);
    }
    // Once the fields run out, one more call returns an empty field and leaves rest empty,
    // consuming any trailing white space; for empty or white-only input this is the first call.
    EXPECT_EQ(text::next_field(rest), "");
    EXPECT_EQ(rest, "");
}

// Separation is by White_Space only, so U+200B joins and an invalid byte never separates. C2
// before C2 A0 stays a field of its own because the no-break space after it decodes whole.
INSTANTIATE_TEST_SUITE_P(
    Texts, Fields,
    ::testing::Values(
        FieldsCase{"empty", "", {}}, FieldsCase{"only_white_space", " \t\xC2\xA0\n", {}},
        FieldsCase{"blanks_and_tabs", "  a  bc\td \n", {"a", "bc", "d"}},
        FieldsCase{"next_line_separates",
                   "a\xC2\x85"
                   "b",
                   {"a", "b"}},
        FieldsCase{"no_break_space_separates",
                   "a\xC2\xA0"
                   "b",
                   {"a", "b"}},
        FieldsCase{"ideographic_space_separates",
                   "a\xE3\x80\x80"
                   "b",
                   {"a", "b"}},
        FieldsCase{"mixed_run_separates_once", "a \xE2\x80\xA8\xE3\x80\x80\t b", {"a", "b"}},
        FieldsCase{"zero_width_space_joins",
                   "a\xE2\x80\x8B"
                   "b",
                   {"a\xE2\x80\x8B"
                    "b"}},
        FieldsCase{
            "multibyte_fields", "\xC3\xA9 \xF0\x9D\x84\x9E", {"\xC3\xA9", "\xF0\x9D\x84\x9E"}},
        FieldsCase{"invalid_bytes_inside_fields",
                   "a\xFF"
                   "b c\x80",
                   {"a\xFF"
                    "b",
                    "c\x80"}},
        FieldsCase{"invalid_field_alone", " \xFF ", {"\xFF"}},
        FieldsCase{"truncated_lead_before_blank", "\xE3\x80 x", {"\xE3\x80", "x"}},
        FieldsCase{"truncated_lead_at_end", "a\xC2", {"a\xC2"}},
        FieldsCase{"lead_before_no_break_space",
                   "\xC2\xC2\xA0"
                   "b",
                   {"\xC2", "b"}}),
    qv::test::case_name);

// --- lines and paths -----------------------------------------------------

struct LinesCase {
    // An input and the lines expected from it, without their line ends.
    const char* name;
    std::string_view input;
    std::vector<std::string_view> lines;
};

class SplitLines : public ::testing::TestWithParam<LinesCase> {};

// split_lines cuts at each \n, drops one \r right before it, and adds no empty line after a final
// \n.
TEST_P(SplitLines, Lines) {
    const auto& c = GetParam();
    EXPECT_EQ(text::split_lines(c.input), c.lines);
}

// A \r is removed only when it directly precedes \n, and only one of them, so a\r\r\n keeps one
// \r. A \r at the very end, or alone, is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitLines,
    ::testing::Values(LinesCase{"empty", "", {}}, LinesCase{"one_newline", "\n", {""}},
                      LinesCase{"two_newlines", "\n\n", {"", ""}},
                      LinesCase{"no_trailing_empty_line", "a\nb\n", {"a", "b"}},
                      LinesCase{"last_line_without_newline", "a\nb", {"a", "b"}},
                      LinesCase{"empty_line_inside", "a\n\nb\n", {"a", "", "b"}},
                      LinesCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
                      LinesCase{"crlf_alone", "\r\n", {""}},
                      LinesCase{"one_cr_removed", "a\r\r\n", {"a\r"}},
                      LinesCase{"inner_cr_kept", "a\rb\n", {"a\rb"}},
                      LinesCase{"lone_cr_at_end_kept", "a\nb\r", {"a", "b\r"}},
                      LinesCase{"cr_alone_kept", "\r", {"\r"}}),
    qv::test::case_name);

// A path and its expected last name, nullopt when there is none.
struct PathCase {
    const char* name;
    std::string_view path;
    std::optional<std::string_view> last;
};

class LastPathComponent : public ::testing::TestWithParam<PathCase> {};

// last_path_component skips trailing slashes and . components and returns the name before them. It
// gives nullopt when nothing is left or what is left ends in ..
TEST_P(LastPathComponent, Component) {
    const auto& c = GetParam();
    EXPECT_EQ(text::last_path_component(c.path), c.last);
}

// a/../. skips the final . and finds .., so it is nullopt like /dev/..; the .. in ../a is not last
// and does not matter. Only . and .. are special, so ... is a name.
INSTANTIATE_TEST_SUITE_P(Paths, LastPathComponent,
                         ::testing::Values(PathCase{"absolute", "/dev/zram0", "zram0"},
                                           PathCase{"bare_name", "zram0", "zram0"},
                                           PathCase{"trailing_dot", "/dev/zram0/.", "zram0"},
                                           PathCase{"trailing_slash", "/dev/zram0/", "zram0"},
                                           PathCase{"repeated_slashes", "a//b//", "b"},
                                           PathCase{"dots_inside", "a/./b/./.", "b"},
                                           PathCase{"dot_dot_before", "../a", "a"},
                                           PathCase{"three_dots_is_a_name", "a/...", "..."},
                                           PathCase{"empty", "", std::nullopt},
                                           PathCase{"root", "/", std::nullopt},
                                           PathCase{"slashes", "///", std::nullopt},
                                           PathCase{"dot", ".", std::nullopt},
                                           PathCase{"dot_dot", "..", std::nullopt},
                                           PathCase{"ends_in_dot_dot", "/dev/..", std::nullopt},
                                           PathCase{"ends_in_dot_dot_dot", "a/../.", std::nullopt}),
                         qv::test::case_name);

// --- characters and padding ----------------------------------------------

struct PadCase {
    // chars is the expected character count; right and left are the text padded to width on the
    // right and on the left.
    const char* name;
    std::string_view text;
    size_t chars;
    size_t width;
    std::string_view right;
    std::string_view left;
};

class Padding : public ::testing::TestWithParam<PadCase> {};

TEST_P(Padding, CountsCharacters) {
    const auto& c = GetParam();
    EXPECT_EQ(text::char_count(c.text), c.chars);
}

// Both pads add blanks only up to width, counted in characters, and never cut a longer text.
TEST_P(Padding, PadsWithoutCutting) {
    const auto& c = GetParam();
    EXPECT_EQ(text::pad_right(c.text, c.width), c.right);
    EXPECT_EQ(text::pad_left(c.text, c.width), c.left);
}

TEST_P(Padding, AppendsToTheRow) {
    const auto& c = GetParam();
    // The row already holds a two-byte character and a bar, so the expected result shows that
    // width applies only to the appended text, not to the whole row.
    std::string row = "\xC3\xA9|";
    text::append_padded(row, c.text, c.width);
    EXPECT_EQ(row, "\xC3\xA9|" + std::string(c.right));
}

// In mixed, four characters take ten bytes, so width 5 adds one blank.
INSTANTIATE_TEST_SUITE_P(
    Cells, Padding,
    ::testing::Values(
        PadCase{"empty_no_width", "", 0, 0, "", ""}, PadCase{"empty_padded", "", 0, 2, "  ", "  "},
        PadCase{"ascii_shorter", "ab", 2, 4, "ab  ", "  ab"},
        PadCase{"ascii_exact", "abc", 3, 3, "abc", "abc"},
        PadCase{"ascii_longer_not_cut", "abcdef", 6, 3, "abcdef", "abcdef"},
        PadCase{"two_bytes", "\xC3\xA9", 1, 3, "\xC3\xA9  ", "  \xC3\xA9"},
        // Three bytes but one character: still one blank short.
        PadCase{"three_bytes", "\xE2\x82\xAC", 1, 2, "\xE2\x82\xAC ", " \xE2\x82\xAC"},
        PadCase{"four_bytes", "\xF0\x9D\x84\x9E", 1, 4, "\xF0\x9D\x84\x9E   ",
                "   \xF0\x9D\x84\x9E"},
        PadCase{"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", 4, 5,
                "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E ", " a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
        PadCase{"multibyte_longer_not_cut", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, 2,
                "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"}),
    qv::test::case_name);

// --- numbers -------------------------------------------------------------

template <class T> using Parsed = std::expected<T, NumberError>;

// A text and its expected parse: a value, or fails(error).
template <class T> struct NumberCase {
    const char* name;
    std::string_view text;
    Parsed<T> expected;
};

// Wraps an error in the unexpected branch so table entries can be written either as a plain value
// or as fails(...).
constexpr std::unexpected<NumberError> fails(NumberError e) {
    return std::unexpected(e);
}

// Renders a result as text, so EXPECT_EQ compares value and error kind together and a mismatch
// prints both as words.
template <class T> std::string describe(const Parsed<T>& parsed) {
    if (parsed) return "value " + std::to_string(*parsed);
    switch (parsed.error()) {
    case NumberError::empty:
        return "empty";
    case NumberError::invalid_digit:
        return "invalid_digit";
    case NumberError::too_large:
        return "too_large";
    case NumberError::too_small:
        return "too_small";
    }
    // Reached only for an error value outside the four named ones.
    return "unknown error";
}

// Text that is no number for any of the types.
template <class T> std::vector<NumberCase<T>> with_common_failures(std::vector<NumberCase<T>> v) {
    // Shared by all four types and appended to each type's own list. The rule is one optional
    // leading +, then ASCII decimal digits only. Blanks, doubled or mixed signs, prefixes,
    // exponents, fractions, separators and non-ASCII digits fail as invalid_digit, and empty text
    // as empty. Leading zeros are allowed after the sign.
    const NumberCase<T> common[] = {
        {"empty", "", fails(NumberError::empty)},
        {"plus_alone", "+", fails(NumberError::invalid_digit)},
        {"minus_alone", "-", fails(NumberError::invalid_digit)},
        {"plus_minus", "+-1", fails(NumberError::invalid_digit)},
        {"two_pluses", "++1", fails(NumberError::invalid_digit)},
        {"plus_blank", "+ 1", fails(NumberError::invalid_digit)},
        {"leading_blank", " 1", fails(NumberError::invalid_digit)},
        {"trailing_blank", "1 ", fails(NumberError::invalid_digit)},
        {"leading_tab", "\t1", fails(NumberError::invalid_digit)},
        {"trailing_newline", "1\n", fails(NumberError::invalid_digit)},
        {"hex_prefix", "0x1", fails(NumberError::invalid_digit)},
        {"exponent", "1e3", fails(NumberError::invalid_digit)},
        {"fraction", "1.0", fails(NumberError::invalid_digit)},
        {"digit_separator", "1_000", fails(NumberError::invalid_digit)},
        {"arabic_indic_digit", "\xD9\xA1", fails(NumberError::invalid_digit)},
        {"fullwidth_digit", "\xEF\xBC\x91", fails(NumberError::invalid_digit)},
        {"leading_zeros", "007", 7},
        {"plus_zero", "+0", 0},
        {"plus_leading_zeros", "+0042", 42},
    };
    v.insert(v.end(), std::begin(common), std::end(common));
    return v;
}

template <class T> void check_parse(const NumberCase<T>& c) {
    // parse_decimal is checked for value and error kind together.
    EXPECT_EQ(describe(text::parse_decimal<T>(c.text)), describe(c.expected));
    // parse_number is checked only for success and value, so it must accept and reject the same
    // texts as parse_decimal.
    auto number = text::parse_number<T>(c.text);
    EXPECT_EQ(number.has_value(), c.expected.has_value());
    if (number && c.expected) {
        EXPECT_EQ(*number, *c.expected);
    }
}

// One fixture per integer type, since TEST_P takes its parameter type from its fixture.
class ParseU32 : public ::testing::TestWithParam<NumberCase<uint32_t>> {};
class ParseI32 : public ::testing::TestWithParam<NumberCase<int32_t>> {};
class ParseU64 : public ::testing::TestWithParam<NumberCase<uint64_t>> {};
class ParseI64 : public ::testing::TestWithParam<NumberCase<int64_t>> {};

TEST_P(ParseU32, Decimal) {
    check_parse(GetParam());
}
TEST_P(ParseI32, Decimal) {
    check_parse(GetParam());
}
TEST_P(ParseU64, Decimal) {
    check_parse(GetParam());
}
TEST_P(ParseI64, Decimal) {
    check_parse(GetParam());
}

// For the unsigned types, any -, even on 0 or before a value far too large, is an invalid digit
// rather than too_small.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseU32,
    ::testing::ValuesIn(with_common_failures<uint32_t>({
        {"zero", "0", 0u},
        {"max", "4294967295", 4294967295u},
        {"plus_max", "+4294967295", 4294967295u},
        {"max_after_zeros", "0004294967295", 4294967295u},
        {"max_plus_one", "4294967296", fails(NumberError::too_large)},
        {"far_too_large", "99999999999999999999999", fails(NumberError::too_large)},
        // No sign but "+" for the unsigned types, not even on zero.
        {"minus_zero", "-0", fails(NumberError::invalid_digit)},
        {"minus_one", "-1", fails(NumberError::invalid_digit)},
        {"minus_far_too_large", "-99999999999999999999999", fails(NumberError::invalid_digit)},
    })),
    qv::test::case_name);

// The signed types also take one -: -0 is 0 and -2147483648 is the minimum, with one further being
// too_small. A second sign after the - is an invalid digit.
INSTANTIATE_TEST_SUITE_P(Texts, ParseI32,
                         ::testing::ValuesIn(with_common_failures<int32_t>({
                             {"zero", "0", 0},
                             {"minus_zero", "-0", 0},
                             {"negative", "-7", -7},
                             {"negative_leading_zeros", "-007", -7},
                             {"max", "2147483647", 2147483647},
                             {"max_plus_one", "2147483648", fails(NumberError::too_large)},
                             {"min", "-2147483648", std::numeric_limits<int32_t>::min()},
                             {"min_minus_one", "-2147483649", fails(NumberError::too_small)},
                             {"far_too_small", "-99999999999999999999999",
                              fails(NumberError::too_small)},
                             {"two_minuses", "--1", fails(NumberError::invalid_digit)},
                             {"minus_plus", "-+1", fails(NumberError::invalid_digit)},
                             {"minus_blank", "- 1", fails(NumberError::invalid_digit)},
                         })),
                         qv::test::case_name);

// The 64-bit bound 18446744073709551615 parses, with or without +, and one more is too_large.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseU64,
    ::testing::ValuesIn(with_common_failures<uint64_t>({
        {"zero", "0", 0u},
        {"max", "18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"plus_max", "+18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"max_plus_one", "18446744073709551616", fails(NumberError::too_large)},
        {"minus_zero", "-0", fails(NumberError::invalid_digit)},
        {"minus_one", "-1", fails(NumberError::invalid_digit)},
    })),
    qv::test::case_name);

// The limits are checked with and without a sign. The letter cases show that the first fault met
// from the left is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseI64,
    ::testing::ValuesIn(with_common_failures<int64_t>({
        {"zero", "0", 0},
        {"minus_zero", "-0", 0},
        {"max", "9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"max_plus_one", "9223372036854775808", fails(NumberError::too_large)},
        {"plus_max_plus_one", "+9223372036854775808", fails(NumberError::too_large)},
        {"min", "-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"min_minus_one", "-9223372036854775809", fails(NumberError::too_small)},
        {"max_then_letter", "9223372036854775807x", fails(NumberError::invalid_digit)},
        // Digits are read in order: the range is left before the letter.
        {"too_large_then_letter", "99999999999999999999x", fails(NumberError::too_large)},
        {"too_small_then_letter", "-99999999999999999999x", fails(NumberError::too_small)},
        {"letter_then_too_large", "1x99999999999999999999", fails(NumberError::invalid_digit)},
    })),
    qv::test::case_name);

// A text and the value expected from parse_u64_hex, nullopt where it must fail.
struct HexCase {
    const char* name;
    std::string_view text;
    std::optional<uint64_t> value;
};

class ParseU64Hex : public ::testing::TestWithParam<HexCase> {};

// parse_u64_hex takes hex digits of either case after an optional + and reports failure as
// nullopt, with no error kind.
TEST_P(ParseU64Hex, Hex) {
    const auto& c = GetParam();
    EXPECT_EQ(text::parse_u64_hex(c.text), c.value);
}

// No 0x prefix, no - and no blanks are taken. Seventeen digits overflow, but leading zeros are
// fine.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseU64Hex,
    ::testing::Values(
        HexCase{"zero", "0", 0}, HexCase{"lower", "ff", 0xFF}, HexCase{"upper", "FF", 0xFF},
        HexCase{"mixed_case", "aBcDeF", 0xABCDEF}, HexCase{"plus", "+10", 0x10},
        HexCase{"leading_zeros", "000a", 0xA},
        HexCase{"max", "ffffffffffffffff", std::numeric_limits<uint64_t>::max()},
        HexCase{"max_plus_one", "10000000000000000", std::nullopt},
        HexCase{"empty", "", std::nullopt}, HexCase{"plus_alone", "+", std::nullopt},
        HexCase{"two_pluses", "++1", std::nullopt}, HexCase{"plus_minus", "+-1", std::nullopt},
        HexCase{"minus", "-1", std::nullopt}, HexCase{"prefix_0x", "0x10", std::nullopt},
        HexCase{"not_hex", "fg", std::nullopt}, HexCase{"leading_blank", " 1", std::nullopt},
        HexCase{"trailing_blank", "1 ", std::nullopt}),
    qv::test::case_name);

// decimal takes any integer type: the 8-bit values print as numbers, and the int64 minimum, whose
// magnitude does not fit in int64, prints whole.
TEST(Decimal, ExtremesOfEachType) {
    EXPECT_EQ(text::decimal(0), "0");
    EXPECT_EQ(text::decimal(-1), "-1");
    EXPECT_EQ(text::decimal(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(text::decimal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(text::decimal(std::numeric_limits<int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(text::decimal(std::numeric_limits<uint32_t>::max()), "4294967295");
    EXPECT_EQ(text::decimal(std::numeric_limits<int8_t>::min()), "-128");
    EXPECT_EQ(text::decimal(uint8_t{255}), "255");
}

struct HexTextCase {
    const char* name;
    uint64_t value;
    int digits;
    std::string_view text;
};

class ToHex : public ::testing::TestWithParam<HexTextCase> {};

// to_hex gives lowercase digits zero-padded on the left to digits and never cuts a longer value;
// with digits 0, zero still prints as "0".
TEST_P(ToHex, LowercaseZeroPadded) {
    const auto& c = GetParam();
    EXPECT_EQ(text::to_hex(c.value, c.digits), c.text);
}

INSTANTIATE_TEST_SUITE_P(Values, ToHex,
                         ::testing::Values(HexTextCase{"zero_no_width", 0, 0, "0"},
                                           HexTextCase{"zero_padded", 0, 4, "0000"},
                                           HexTextCase{"lowercase", 0xABCDEF, 0, "abcdef"},
                                           HexTextCase{"padded", 0xFF, 4, "00ff"},
                                           HexTextCase{"exact_width", 0x1234, 4, "1234"},
                                           HexTextCase{"wider_not_cut", 0x12345, 2, "12345"},
                                           HexTextCase{"max", std::numeric_limits<uint64_t>::max(),
                                                       16, "ffffffffffffffff"},
                                           HexTextCase{"max_padded_wider",
                                                       std::numeric_limits<uint64_t>::max(), 20,
                                                       "0000ffffffffffffffff"}),
                         qv::test::case_name);

} // namespace
