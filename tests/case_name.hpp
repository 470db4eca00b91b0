// Parameterised cases are records whose first field is `name`; this names
// each instance after it, so CTest and GoogleTest list cases by what they
// test: INSTANTIATE_TEST_SUITE_P(Suite, Fixture, ValuesIn(cases), qv::test::case_name).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qv::test {

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(std::string_view(info.param.name));
    }
};

inline constexpr CaseName case_name;

} // namespace qv::test
