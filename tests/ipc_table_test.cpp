// The IPC table records: which rows each table's record takes, counted in
// fields, and where the owner stands. The fields are named after their
// numbers, so a field read from the wrong place shows its number.
#include "case_name.hpp"
#include "ipc_table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

QV_PRINT_CASES_BY_NAME()

namespace ipc = qv::ipc;

enum class Shm { none, without_owner, with_owner };

struct ShortRowCase {
    const char* name;
    std::string_view row;
    Shm shm;
    bool sem, msg;
};

class IpcShortRows : public ::testing::TestWithParam<ShortRowCase> {};

// The report tool shows a 7-field shared-memory row with its permissions as
// owner, the removal tool never takes it; both skip a row without a record.
TEST_P(IpcShortRows, TakeRowsWithTheirFields) {
    const ShortRowCase& c = GetParam();
    auto shm = ipc::shm_row(c.row);
    ASSERT_EQ(shm.has_value(), c.shm != Shm::none);
    if (shm) {
        EXPECT_EQ(shm->permissions, "2");
        EXPECT_EQ(shm->owner,
                  c.shm == Shm::with_owner ? std::optional<std::string_view>("7") : std::nullopt);
    }
    auto sem = ipc::sem_row(c.row);
    ASSERT_EQ(sem.has_value(), c.sem);
    if (sem) {
        EXPECT_EQ(sem->owner, "4");
    }
    auto msg = ipc::msg_row(c.row);
    ASSERT_EQ(msg.has_value(), c.msg);
    if (msg) {
        EXPECT_EQ(msg->owner, "7");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IpcShortRows,
    ::testing::Values(
        ShortRowCase{"blank", " \t", Shm::none, false, false},
        ShortRowCase{"four_fields", "0 1 2 3", Shm::none, false, false},
        ShortRowCase{"five_fields", "0 1 2 3 4", Shm::none, true, false},
        ShortRowCase{"six_fields", "0 1 2 3 4 5", Shm::none, true, false},
        ShortRowCase{"seven_fields", "  0 1 2\t3 4 5 6 ", Shm::without_owner, true, false},
        ShortRowCase{"eight_fields", "0 1 2 3 4 5 6 7", Shm::with_owner, true, true},
        ShortRowCase{"nine_fields", "0 1 2 3 4 5 6 7 8", Shm::with_owner, true, true}),
    qv::test::case_name);

} // namespace
