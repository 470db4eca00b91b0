// The rows of the System V IPC tables as the two IPC tools take them:
// sysvdrop's ownership filters and sysvlist's cells per section, with its
// human-readable sizes. The tools are compiled here in namespaces of their
// own (tool_main is never called); the headers they include come first so
// that the tools' own includes are no-ops.
//
// Input: the table's text; every line is a row (the header line is the
// table reader's business). A table that is not UTF-8 gives no rows.

#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "fuzz_check.hpp"
#include "ipc_table.hpp"
#include "text.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace tool_sysvdrop {
#include "sysvdrop.cpp"
}
namespace tool_sysvlist {
#include "sysvlist.cpp"
}

namespace {

using fuzz::broken;
using fuzz::check;

using Filter = std::optional<int32_t> (*)(std::string_view, uid_t);

// A row is taken when it has the fields, its id reads as a signed number and
// its owner field is the caller's user id.
void check_filter(Filter filter, std::string_view row, size_t needed, size_t owner_field) {
    auto fields = qv::ipc::fields(row);
    // The row's own owner, so that matching rows occur, and a fixed other one.
    std::optional<uint32_t> owner;
    if (fields.size() > owner_field) owner = qv::text::parse_u32(fields[owner_field]);
    for (uid_t uid : {uid_t{0}, uid_t{1000}, static_cast<uid_t>(owner.value_or(4242))}) {
        auto id = filter(row, uid);
        if (fields.size() < needed) {
            check(!id, "a row with too few fields is never taken");
            continue;
        }
        auto expected_id = qv::text::parse_i32(fields[1]);
        bool owned = owner && *owner == uid;
        check(id.has_value() == (expected_id && owned), "a row is taken when owned and numbered");
        if (id) check(*id == *expected_id, "the id is field 1");
    }
}

// The text of a byte count: bytes below 1024, then K, M or G with one
// decimal, close to the exact quotient.
void check_human_size(uint64_t n) {
    std::string text = tool_sysvlist::human_size(n);
    if (n < 1024) {
        check(text == std::to_string(n) + "B", "a small size is in bytes");
        return;
    }
    char unit = text.back();
    double scale = unit == 'K' ? 0x1p10 : unit == 'M' ? 0x1p20 : unit == 'G' ? 0x1p30 : 0;
    check(scale != 0, "a size has a unit");
    check(unit == (n < (1u << 20) ? 'K' : n < (1u << 30) ? 'M' : 'G'), "the unit fits the size");
    std::string_view number(text.data(), text.size() - 1);
    size_t point = number.find('.');
    check(point != std::string_view::npos && point + 2 == number.size() && point > 0,
          "one decimal place");
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    check(ec == std::errc{} && end == number.data() + number.size(), "a size reads as a number");
    double exact = static_cast<double>(n) / scale;
    check(std::fabs(value - exact) <= 0.05 + exact * 1e-12, "a size is the rounded quotient");
}

void check_size_cell(std::string_view field) {
    check(tool_sysvlist::size_cell(field, false) == field, "without human a size is as given");
    auto n = qv::text::parse_u64(field);
    std::string human = tool_sysvlist::size_cell(field, true);
    check(human == (n ? tool_sysvlist::human_size(*n) : std::string(field)),
          "a size that is not a number stays as given");
    if (n) check_human_size(*n);
}

using Cells = std::optional<std::vector<std::string>>;

void check_cells(std::string_view row) {
    auto f = qv::ipc::fields(row);
    for (bool human : {false, true}) {
        Cells shm = tool_sysvlist::shm_cells(row, human);
        check(shm.has_value() == (f.size() >= 7), "a shared-memory row needs seven fields");
        if (shm) {
            std::vector<std::string> expected = {
                std::string(f[0]), std::string(f[1]), std::string(f.size() == 7 ? f[2] : f[7]),
                tool_sysvlist::size_cell(f[3], human), std::string(f[6])};
            check(*shm == expected, "shared-memory cells come from their fields");
        }
        Cells msg = tool_sysvlist::msg_cells(row, human);
        check(msg.has_value() == (f.size() >= 8), "a message-queue row needs eight fields");
        if (msg) {
            std::vector<std::string> expected = {
                std::string(f[0]), std::string(f[1]), std::string(f[7]),
                tool_sysvlist::size_cell(f[3], human), std::string(f[4])};
            check(*msg == expected, "message-queue cells come from their fields");
        }
    }
    Cells sem = tool_sysvlist::sem_cells(row);
    check(sem.has_value() == (f.size() >= 5), "a semaphore row needs five fields");
    if (sem) {
        std::vector<std::string> expected = {std::string(f[0]), std::string(f[1]),
                                             std::string(f[4]), std::string(f[3])};
        check(*sem == expected, "semaphore cells come from their fields");
    }
    if (f.size() > 3) check_size_cell(f[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sizes from the raw bytes as well, across the whole 64-bit range.
    if (size >= 8) {
        uint64_t n = 0;
        for (size_t i = 0; i < 8; ++i)
            n = (n << 8) | data[i];
        check_human_size(n);
        check_human_size(n >> (data[0] % 64));
    }
    std::string_view content(reinterpret_cast<const char*>(data), size);
    if (!qv::text::is_valid_utf8(content)) return 0;
    for (auto row : qv::text::split_lines(content)) {
        check_filter(tool_sysvdrop::owned_id, row, 8, 7);
        check_filter(tool_sysvdrop::owned_sem_id, row, 5, 4);
        check_cells(row);
    }
    return 0;
}
