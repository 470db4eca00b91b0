// The UUID layouts and text form, fed with chosen clock readings and bytes.
#include "idforge_uuid.hpp"

#include <gtest/gtest.h>

namespace {

using idforge::Uuid;

struct ClockCase {
    const char* name;
    int64_t seconds;
    int64_t nanoseconds;
    const char* text;
};

class TimeLayout : public ::testing::TestWithParam<ClockCase> {};

TEST_P(TimeLayout, GivesTheTextForm) {
    const ClockCase& c = GetParam();
    auto uuid = idforge::time_uuid_from(c.seconds, c.nanoseconds);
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeLayout, SameIntervalGivesTheSameUuid) {
    // No counter and no clock sequence: a reading repeated (the clock set
    // back) or within the same interval gives identical bytes.
    EXPECT_EQ(idforge::time_uuid_from(1700000000, 500), idforge::time_uuid_from(1700000000, 599));
    EXPECT_EQ(idforge::time_uuid_from(1700000000, 500), idforge::time_uuid_from(1700000000, 500));
    EXPECT_NE(idforge::time_uuid_from(1700000000, 500), idforge::time_uuid_from(1700000000, 600));
}

TEST(TimeLayout, ReadingBeforeNineteenSeventyIsRefused) {
    EXPECT_EQ(idforge::time_uuid_from(-1, 999999999), std::nullopt);
    EXPECT_EQ(idforge::time_uuid_from(INT64_MIN, 0), std::nullopt);
}

TEST(TimeLayout, NodeIsTheGivenOne) {
    auto uuid = *idforge::time_uuid_from(0, 0, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01});
    EXPECT_EQ(idforge::text_form(uuid), "13814000-1dd2-11b2-8000-deadbeef0001");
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextForm, LowerCaseGroupsOfEightFourFourFourTwelve) {
    Uuid bytes{0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
               0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
    EXPECT_EQ(idforge::text_form(bytes), "fedcba98-7654-3210-0f1e-2d3c4b5a6978");
}

} // namespace
