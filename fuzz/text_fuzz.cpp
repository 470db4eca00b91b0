// The text helpers every reader stands on: UTF-8, white space, lines,
// padding, table lines and numbers, each compared with the plain reading of
// the same rule in reference.hpp.
//
// Input: arbitrary bytes. The UTF-8 readers and the line split take them as
// they are; the helpers that need text take the input with its ill-formed
// pieces replaced; the number readers take the whole input, each line and
// each field.

#include "fuzz_check.hpp"
#include "reference.hpp"
#include "table.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::check;
namespace ref = fuzz::reference;

// A fuzz target that checks the text helpers of text.hpp and table.hpp against the reference rules
// of reference.hpp, one `check` per rule, each naming the rule it holds. LLVMFuzzerTestOneInput
// gives the raw bytes to the UTF-8 checks and the line split. It gives the lossy reading of the
// bytes to the white-space, padding and table checks, which also take the first byte as a source
// of widths. The number readers see the whole input, each line and each field. `to_hex` also gets
// a value built from the first eight bytes. The helpers share no state, so the order of the checks
// matters only for which failure is reported first.
bool same_pieces(const std::vector<std::string_view>& got,
                 const std::vector<std::string_view>& expected) {
    return std::equal(got.begin(), got.end(), expected.begin(), expected.end());
}

// Checks validity and the lossy reading over the whole input, then `decode_utf8` at each of the
// first 64 offsets, so the work per input stays bounded.
void check_utf8(std::string_view bytes) {
    check(qv::text::is_valid_utf8(bytes) == ref::valid(bytes), "is_valid_utf8 follows the table");
    check(qv::text::lossy_utf8(bytes) == ref::lossy(bytes),
          "lossy_utf8 replaces each maximal ill-formed piece by one U+FFFD");
    // A character, or nothing, at the start of every suffix; the first few
    // suffixes start inside the sequences that the input begins with.
    for (size_t at = 0; at < bytes.size() && at < 64; ++at) {
        auto decoded = qv::text::decode_utf8(bytes.substr(at));
        ref::Piece piece = ref::piece_at(bytes, at);
        // An ill-formed piece must decode to length 0, so a caller can tell a failed decode by its
        // length alone.
        check(decoded.length == (piece.valid ? piece.length : 0),
              "decode_utf8 takes one well-formed sequence");
        if (piece.valid) check(decoded.value == piece.value, "decode_utf8 gives its value");
    }
    check(qv::text::decode_utf8({}).length == 0, "nothing decodes from no bytes");
}

// `chars` is the reference split of `text` into characters, each with its value and its byte
// length.
void check_white_space(std::string_view text, const std::vector<ref::Char>& chars) {
    for (const ref::Char& c : chars)
        // The neighbours reach the ends of the table's ranges.
        for (char32_t near : {char32_t(c.value - 1), c.value, char32_t(c.value + 1)})
            check(qv::text::is_white_space(near) == ref::white(near),
                  "is_white_space is the White_Space property");
    // For example, text starting with U+3000 (three bytes in UTF-8) expects 3, and text starting
    // with "a" expects 0.
    size_t first = !chars.empty() && ref::white(chars[0].value) ? chars[0].length : 0;
    check(qv::text::white_space_prefix(text) == first,
          "white_space_prefix is the first character's length when it is white space");

    std::string_view trimmed = qv::text::trim(text);
    std::string_view expected = ref::trim(text);
    // The pointer test requires `trim` to return a view into the same buffer rather than a copy.
    // An empty result may point anywhere.
    check(trimmed == expected && (trimmed.empty() || trimmed.data() == expected.data()),
          "trim drops the white space at both ends and nothing else");
    check(same_pieces(qv::text::split_white_space(text), ref::fields(text)),
          "split_white_space gives the runs of other characters");

    // `next_field` consumes `rest`, and the loop stops at the first empty field, so an empty field
    // before the end would show up as missing fields.
    std::vector<std::string_view> fields;
    std::string_view rest = text;
    for (auto field = qv::text::next_field(rest); !field.empty();
         field = qv::text::next_field(rest))
        fields.push_back(field);
    check(same_pieces(fields, ref::fields(text)), "next_field takes the fields one by one");
}

// Rows and headings of the table writer, with the input in every place.
void check_table(std::string_view text, size_t chars, uint8_t spread) {
    using qv::table::Align;
    // Widths come from the first input byte. For example, 19 gives `right_width` = chars + 4 and
    // `last_width` = 3.
    size_t right_width = chars + 1 + spread % 16, last_width = spread % 8;
    // "é" is one character in two bytes, so its column checks that padding counts characters. The
    // first column is always two wider than the text.
    const qv::table::Column columns[] = {{text, chars + 2},
                                         {"é", 3, Align::right},
                                         {"", right_width, Align::right},
                                         {text, last_width}};
    for (auto last : {qv::table::Last::padded, qv::table::Last::unpadded}) {
        qv::table::Layout layout{columns, last};
        auto line = [&](std::string_view first, std::string_view second, std::string_view third,
                        std::string_view fourth) {
            return ref::padded_right(first, chars + 2) + " " + ref::padded_left(second, 3) + " " +
                   ref::padded_left(third, right_width) + " " +
                   (last == qv::table::Last::padded ? ref::padded_right(fourth, last_width)
                                                    : std::string(fourth)) +
                   "\n";
        };
        // Starting from "x" checks that `append_row` appends rather than overwrites.
        std::string row = "x";
        qv::table::append_row(row, layout, {text, text, text, text});
        check(row == "x" + line(text, text, text, text),
              "a table row lays out every cell by its column, the last as the table says");
        check(qv::table::row(layout, {"é", "", text, "é"}) == line("é", "", text, "é"),
              "a table row lays out every cell by its column, the last as the table says");
        check(qv::table::heading(layout) == line(text, "é", "", text),
              "the heading line is the columns' headings laid out as a row");
    }
    check(qv::table::row(qv::table::summary_line, {text, text}) ==
              ref::padded_right(text, 20) + " " + std::string(text) + "\n",
          "a summary line is a label column of 20 and the value");
}

void check_cells(std::string_view text, size_t chars, uint8_t spread) {
    check(qv::text::char_count(text) == chars, "char_count counts characters, not bytes");
    // The widths fall below, at and above the character count, plus 20. When `chars` is 0,
    // `widths[0]` stays 0.
    size_t widths[] = {0, 20, chars, chars + 1, chars + 1 + spread % 16};
    if (chars > 0) widths[0] = chars - 1;
    for (size_t width : widths) {
        check(qv::text::pad_right(text, width) == ref::padded_right(text, width),
              "pad_right adds blanks after up to the width");
        check(qv::text::pad_left(text, width) == ref::padded_left(text, width),
              "pad_left adds blanks before up to the width");
        std::string row = "x";
        qv::text::append_padded(row, text, width);
        check(row == "x" + ref::padded_right(text, width), "append_padded pads what it appends");
    }
    check_table(text, chars, spread);
}

// Maps the reference refusal to the same words as `error_name`, so that two distinct enum types
// can be compared as strings. "?" covers values outside the switch.
const char* refusal_name(ref::Refusal refusal) {
    switch (refusal) {
    case ref::Refusal::empty:
        return "empty";
    case ref::Refusal::invalid_digit:
        return "invalid digit";
    case ref::Refusal::too_large:
        return "too large";
    case ref::Refusal::too_small:
        return "too small";
    }
    return "?";
}

const char* error_name(qv::text::NumberError error) {
    switch (error) {
    case qv::text::NumberError::empty:
        return "empty";
    case qv::text::NumberError::invalid_digit:
        return "invalid digit";
    case qv::text::NumberError::too_large:
        return "too large";
    case qv::text::NumberError::too_small:
        return "too small";
    }
    return "?";
}

// Compares success, then the refusal, then the value, and checks `parse_number` and the `decimal`
// round trip against `parse_decimal`.
template <class T> void check_number(std::string_view text) {
    auto parsed = qv::text::parse_decimal<T>(text);
    ref::Number expected = ref::read_number<T>(text);
    check(parsed.has_value() == expected.magnitude.has_value(),
          "a number is an optional sign and digits, in range");
    if (!parsed) {
        check(std::string_view(error_name(parsed.error())) == refusal_name(expected.refusal),
              "the first fault from the left names the refusal");
        check(!qv::text::parse_number<T>(text), "parse_number refuses what parse_decimal does");
        return;
    }
    check(*parsed == *ref::number<T>(text), "a number has the value of its digits");
    check(qv::text::parse_number<T>(text) == *parsed, "parse_number reads as parse_decimal");
    check(qv::text::decimal(*parsed) == std::to_string(*parsed), "decimal writes the digits");
}

// Reference hex writer. The do-while writes "0" for zero, and `digits` only pads and never
// truncates. For example, 0x2a with 4 digits gives "002a", and 0x12345 with 1 digit gives "12345".
std::string hex_digits(uint64_t value, int digits) {
    std::string text;
    do {
        text.insert(text.begin(), "0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return text;
}

// The same text is read as each of the four integer types, so the range refusals differ by type.
void check_numbers(std::string_view text) {
    check_number<uint32_t>(text);
    check_number<int32_t>(text);
    check_number<uint64_t>(text);
    check_number<int64_t>(text);
    auto hex = qv::text::parse_u64_hex(text);
    check(hex == ref::hex_number(text), "parse_u64_hex reads hexadecimal digits");
    // The widths test no padding, less than the value's length, the full 16 digits of 64 bits, and
    // beyond.
    if (hex)
        for (int digits : {0, 1, 16, 20})
            check(qv::text::to_hex(*hex, digits) == hex_digits(*hex, digits),
                  "to_hex writes lowercase digits, zero-padded");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_utf8(bytes);
    check(same_pieces(qv::text::split_lines(bytes), ref::lines(bytes)),
          "split_lines cuts at \\n and drops one \\r before it");

    // The lossy string is held in a named variable so that `text` and the character views stay
    // valid until the end.
    std::string lossy = ref::lossy(bytes);
    std::string_view text = lossy;
    auto chars = ref::chars(text);
    check_white_space(text, chars);
    // The first byte sets the column widths. An empty input uses 0.
    check_cells(text, chars.size(), size > 0 ? data[0] : 0);

    check_numbers(bytes);
    for (auto line : ref::lines(bytes))
        check_numbers(line);
    for (auto field : ref::fields(text))
        check_numbers(field);
    // Any 64-bit value, from the input's first bytes.
    uint64_t raw = 0;
    // The first bytes are read big-endian. For example, the bytes 01 02 give 0x0102, and fewer
    // than eight bytes give a smaller value.
    for (size_t i = 0; i < size && i < 8; ++i)
        raw = raw << 8 | data[i];
    // 17 digits is more than any 64-bit value needs, so it always pads.
    for (int digits : {0, 16, 17})
        check(qv::text::to_hex(raw, digits) == hex_digits(raw, digits),
              "to_hex writes lowercase digits, zero-padded");
    return 0;
}
