// Parameterised cases are records whose first field is `name`; this names
// each instance after it, so CTest and GoogleTest list cases by what they
// test: INSTANTIATE_TEST_SUITE_P(Suite, Fixture, ValuesIn(cases), qv::test::case_name).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace qv::test {

struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(std::string_view(info.param.name));
    }
};

inline constexpr CaseName case_name;

} // namespace qv::test

// Placed once in the namespace that holds a file's case records: a failing
// case is shown by its name, never by a dump of its bytes. (GoogleTest finds
// a printer only in the namespace of the type it prints.)
#define QV_PRINT_CASES_BY_NAME()                                                                   \
    template <class Case>                                                                          \
    requires requires(const Case& c) {                                                             \
        std::string_view(c.name);                                                                  \
    }                                                                                              \
    void PrintTo(const Case& c, std::ostream* os) {                                                \
        *os << std::string_view(c.name);                                                           \
    }
