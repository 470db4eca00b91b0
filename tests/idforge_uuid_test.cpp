// The UUID layouts, the time-based generator and the text form, fed with
// chosen clock readings and bytes; the pid file's reading and the daemon's
// answer to each request, without a socket.
#include "case_name.hpp"
#include "idforge.hpp"
#include "idforge_uuid.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

QV_PRINT_CASES_BY_NAME()

using idforge::Node;
using idforge::Uuid;

const Node nerla1 = {'N', 'e', 'r', 'l', 'a', '1'};

// The layout of one clock reading with clock sequence 0, as a process's
// first time-based UUID would be laid out with that node.
std::optional<Uuid> time_uuid_from(int64_t seconds, int64_t nanoseconds,
                                   const Node& node = nerla1) {
    auto timestamp = idforge::timestamp_of(seconds, nanoseconds);
    if (!timestamp) return std::nullopt;
    return idforge::time_uuid_layout(*timestamp, 0, node);
}

// The 60-bit timestamp a time-based UUID carries.
uint64_t timestamp_in(const Uuid& u) {
    return (uint64_t{u[6] & 0x0Fu} << 56) | (uint64_t{u[7]} << 48) | (uint64_t{u[4]} << 40) |
           (uint64_t{u[5]} << 32) | (uint64_t{u[0]} << 24) | (uint64_t{u[1]} << 16) |
           (uint64_t{u[2]} << 8) | uint64_t{u[3]};
}

struct ClockCase {
    const char* name;
    int64_t seconds;
    int64_t nanoseconds;
    const char* text;
};

class TimeLayout : public ::testing::TestWithParam<ClockCase> {};

TEST_P(TimeLayout, GivesTheTextForm) {
    const ClockCase& c = GetParam();
    auto uuid = time_uuid_from(c.seconds, c.nanoseconds);
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(idforge::text_form(*uuid), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, TimeLayout,
    ::testing::Values(
        ClockCase{"unix_epoch", 0, 0, "13814000-1dd2-11b2-8000-4e65726c6131"},
        // Below one 100-nanosecond interval nothing is counted.
        ClockCase{"ninety_nine_nanoseconds", 0, 99, "13814000-1dd2-11b2-8000-4e65726c6131"},
        ClockCase{"one_interval", 0, 100, "13814001-1dd2-11b2-8000-4e65726c6131"},
        ClockCase{"last_nanosecond_of_a_second", 0, 999999999,
                  "1419d67f-1dd2-11b2-8000-4e65726c6131"},
        // The version-1 example timestamp of the UUID RFC (2022-02-22 19:22:22 UTC).
        ClockCase{"rfc_example_time", 1645557742, 0, "c232ab00-9414-11ec-8000-4e65726c6131"},
        // Beyond 2^60 intervals the top bits are dropped; the version stays 1.
        ClockCase{"bits_above_sixty_dropped", 230584300922, 0,
                  "13e17900-1dd2-11b2-8000-4e65726c6131"},
        // The count wraps modulo 2^64: 2^62 seconds times 10^7 is 0 modulo 2^64.
        ClockCase{"count_wraps", int64_t{1} << 62, 500, "13814005-1dd2-11b2-8000-4e65726c6131"}),
    qv::test::case_name);

TEST(TimeLayout, SameIntervalGivesTheSameUuid) {
    // The layout alone keeps nothing: a reading repeated or within the same
    // interval gives identical bytes (the generator below sees to it that a
    // process never hands out such a pair).
    EXPECT_EQ(time_uuid_from(1700000000, 500), time_uuid_from(1700000000, 599));
    EXPECT_EQ(time_uuid_from(1700000000, 500), time_uuid_from(1700000000, 500));
    EXPECT_NE(time_uuid_from(1700000000, 500), time_uuid_from(1700000000, 600));
}

TEST(TimeLayout, ReadingBeforeNineteenSeventyIsRefused) {
    EXPECT_EQ(time_uuid_from(-1, 999999999), std::nullopt);
    EXPECT_EQ(time_uuid_from(INT64_MIN, 0), std::nullopt);
}

TEST(TimeLayout, NodeIsTheGivenOne) {
    auto uuid = *time_uuid_from(0, 0, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01});
    EXPECT_EQ(idforge::text_form(uuid), "13814000-1dd2-11b2-8000-deadbeef0001");
}

struct ClockSequenceCase {
    const char* name;
    uint16_t clock_sequence;
    const char* text;
};

class ClockSequenceLayout : public ::testing::TestWithParam<ClockSequenceCase> {};

TEST_P(ClockSequenceLayout, SitsUnderTheVariantBits) {
    auto uuid =
        idforge::time_uuid_layout(idforge::gregorian_offset, GetParam().clock_sequence, nerla1);
    EXPECT_EQ(idforge::text_form(uuid), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ClockSequenceLayout,
    ::testing::Values(
        ClockSequenceCase{"zero", 0, "13814000-1dd2-11b2-8000-4e65726c6131"},
        ClockSequenceCase{"fourteen_bits", 0x3fff, "13814000-1dd2-11b2-bfff-4e65726c6131"},
        ClockSequenceCase{"mixed", 0x1234, "13814000-1dd2-11b2-9234-4e65726c6131"},
        // The two top bits belong to the variant and are never taken over.
        ClockSequenceCase{"top_bits_dropped", 0xc000, "13814000-1dd2-11b2-8000-4e65726c6131"}),
    qv::test::case_name);

// --- the generator: node and clock sequence from random bytes ---------------

struct DrawCase {
    const char* name;
    std::array<uint8_t, 8> random;
    const char* text; // of the UUID for the reading 1970-01-01 00:00:00
};

class GeneratorDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(GeneratorDraw, SetsTheMulticastBitAndKeepsTheVariant) {
    idforge::TimeUuidGenerator generator(GetParam().random);
    auto uuid = generator.next(0, 0);
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(idforge::text_form(*uuid), GetParam().text);
    EXPECT_EQ((*uuid)[10] & 0x01, 0x01) << "multicast bit";
    EXPECT_EQ((*uuid)[6] >> 4, 1) << "version";
    EXPECT_EQ((*uuid)[8] >> 6, 2) << "variant";
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, GeneratorDraw,
    ::testing::Values(DrawCase{"all_zero", {}, "13814000-1dd2-11b2-8000-010000000000"},
                      DrawCase{"all_ones",
                               {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                               "13814000-1dd2-11b2-bfff-ffffffffffff"},
                      DrawCase{"mixed",
                               {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0xc7, 0x89},
                               "13814000-1dd2-11b2-8789-112132435465"}),
    qv::test::case_name);

// --- the generator: timestamps that only go forward -------------------------

struct Reading {
    int64_t seconds;
    int64_t nanoseconds;
};

struct OrderCase {
    const char* name;
    std::vector<Reading> readings;
    // Intervals after the first UUID's timestamp, one per reading.
    std::vector<uint64_t> after_first;
};

class GeneratorOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(GeneratorOrder, EveryUuidIsLaterThanThePrevious) {
    const OrderCase& c = GetParam();
    ASSERT_EQ(c.readings.size(), c.after_first.size());
    idforge::TimeUuidGenerator generator({0x5a, 1, 2, 3, 4, 5, 0x12, 0x34});
    auto first = *idforge::timestamp_of(c.readings[0].seconds, c.readings[0].nanoseconds);
    std::optional<Uuid> previous;
    for (size_t i = 0; i < c.readings.size(); ++i) {
        auto uuid = generator.next(c.readings[i].seconds, c.readings[i].nanoseconds);
        ASSERT_TRUE(uuid.has_value()) << i;
        EXPECT_EQ(timestamp_in(*uuid), first + c.after_first[i]) << "reading " << i;
        // Node and clock sequence stay those of the process.
        EXPECT_EQ(idforge::text_form(*uuid).substr(19), "9234-5b0102030405") << i;
        if (previous) {
            EXPECT_GT(timestamp_in(*uuid), timestamp_in(*previous)) << i;
        }
        previous = uuid;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, GeneratorOrder,
    ::testing::Values(
        OrderCase{"later_reading_kept", {{1700000000, 500}, {1700000000, 1000}}, {0, 5}},
        OrderCase{"same_interval", {{1700000000, 500}, {1700000000, 599}}, {0, 1}},
        OrderCase{"same_reading_thrice",
                  {{1700000000, 500}, {1700000000, 500}, {1700000000, 500}},
                  {0, 1, 2}},
        // The clock set back by an hour.
        OrderCase{"earlier_reading", {{1700000000, 500}, {1699996400, 0}}, {0, 1}},
        // Counting on from the last timestamp until the clock passes it.
        OrderCase{"clock_catches_up",
                  {{1700000000, 500}, {1699996400, 0}, {1700000000, 500}, {1700000000, 1500}},
                  {0, 1, 2, 10}}),
    qv::test::case_name);

TEST(GeneratorOrder, ReadingBeforeNineteenSeventyIsRefusedAndForgotten) {
    idforge::TimeUuidGenerator generator({});
    auto first = generator.next(1700000000, 500);
    EXPECT_EQ(generator.next(-1, 0), std::nullopt);
    auto second = generator.next(1700000000, 500);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(timestamp_in(*second), timestamp_in(*first) + 1);
}

struct RandomCase {
    const char* name;
    Uuid bytes;
    const char* text;
};

class RandomLayout : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomLayout, SetsOnlyVersionAndVariant) {
    EXPECT_EQ(idforge::text_form(idforge::random_uuid_from(GetParam().bytes)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, RandomLayout,
    ::testing::Values(RandomCase{"all_zero", Uuid{}, "00000000-0000-4000-8000-000000000000"},
                      RandomCase{"all_ones",
                                 Uuid{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                                 "ffffffff-ffff-4fff-bfff-ffffffffffff"},
                      RandomCase{"counting",
                                 Uuid{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                 "00010203-0405-4607-8809-0a0b0c0d0e0f"},
                      // A version-1 byte 6 and a variant-11 byte 8 are overwritten.
                      RandomCase{"foreign_version_and_variant",
                                 Uuid{0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x1a, 0x5b, 0xec, 0x7d,
                                      0x8e, 0x9f, 0x00, 0x10, 0x20, 0x30},
                                 "a0b1c2d3-e4f5-4a5b-ac7d-8e9f00102030"}),
    qv::test::case_name);

TEST(TextForm, LowerCaseGroupsOfEightFourFourFourTwelve) {
    Uuid bytes{0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
               0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
    EXPECT_EQ(idforge::text_form(bytes), "fedcba98-7654-3210-0f1e-2d3c4b5a6978");
}

// --- the pid file ------------------------------------------------------------

struct PidFileCase {
    const char* name;
    std::string_view text;
    std::optional<int32_t> pid;
};

class PidFile : public ::testing::TestWithParam<PidFileCase> {};

TEST_P(PidFile, NamesOnePositivePid) {
    EXPECT_EQ(idforge::parse_pid_file(GetParam().text), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PidFile,
    ::testing::Values(PidFileCase{"as_written", "1234\n", 1234},
                      PidFileCase{"plus_sign", "+1234", 1234},
                      PidFileCase{"leading_zeros", "007\n", 7},
                      // White space is Unicode's: no-break and ideographic spaces count.
                      PidFileCase{"unicode_white_space_around", "\u00a0 1234\u3000\n", 1234},
                      PidFileCase{"largest", "2147483647", 2147483647},
                      PidFileCase{"beyond_32_bits", "2147483648", std::nullopt},
                      PidFileCase{"zero", "0", std::nullopt},
                      PidFileCase{"negative", "-5", std::nullopt},
                      PidFileCase{"blank_inside", "12 34", std::nullopt},
                      PidFileCase{"nul_after", std::string_view("12\0", 3), std::nullopt},
                      PidFileCase{"empty", "", std::nullopt}),
    qv::test::case_name);

TEST(PidFile, ReadsBackWhatTheDaemonWrites) {
    for (int32_t pid : {1, 42, 4194304, 2147483647})
        EXPECT_EQ(idforge::parse_pid_file(idforge::pid_file_text(pid)), pid) << pid;
}

// --- the daemon's answer to a request ----------------------------------------

// Gives a marked UUID of each kind and counts what was asked of it.
struct CountingUuids {
    int time_based_calls = 0;
    int random_calls = 0;
    Uuid time_based() {
        ++time_based_calls;
        return Uuid{0x01};
    }
    Uuid random() {
        ++random_calls;
        return Uuid{0x04};
    }
};

struct RequestCase {
    const char* name;
    std::string_view received;
    idforge::Request request;
};

class Requests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Requests, FirstByteChoosesTheKind) {
    const RequestCase& c = GetParam();
    EXPECT_EQ(idforge::read_request(c.received), c.request);
    CountingUuids uuids;
    auto answer = idforge::answer_request(c.received, uuids);
    switch (c.request) {
    case idforge::Request::none:
        EXPECT_EQ(answer, std::nullopt);
        break;
    case idforge::Request::time_based:
        EXPECT_EQ(answer, Uuid{0x01});
        break;
    case idforge::Request::random:
        EXPECT_EQ(answer, Uuid{0x04});
        break;
    }
    // Only the UUID handed out is made: no random bytes for a time-based one.
    EXPECT_EQ(uuids.time_based_calls, c.request == idforge::Request::time_based ? 1 : 0);
    EXPECT_EQ(uuids.random_calls, c.request == idforge::Request::random ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Requests,
    ::testing::Values(
        RequestCase{"nothing_sent", "", idforge::Request::none},
        RequestCase{"one", "\x01", idforge::Request::time_based},
        RequestCase{"zero", std::string_view("\0", 1), idforge::Request::random},
        RequestCase{"two", "\x02", idforge::Request::random},
        RequestCase{"all_bits", "\xff", idforge::Request::random},
        RequestCase{"one_then_zero", std::string_view("\x01\0", 2), idforge::Request::time_based},
        RequestCase{"zero_then_one", std::string_view("\0\x01", 2), idforge::Request::random}),
    qv::test::case_name);

} // namespace
