// The cases of a parameterised test, each named by its label: in the test's
// name, so that ctest lists the same names in every build, and wherever gtest
// prints a case, so that a failure names the case rather than dumping bytes.
#pragma once

#include <concepts>
#include <ostream>
#include <string>

namespace testing_support {

// A case's first member: `struct SomeCase : Labelled { ... }`, then
// `SomeCase{"label", ...}`.
struct Labelled {
    const char* label = "";
};

template <typename Case>
    requires std::derived_from<Case, Labelled>
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.label;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for such cases.
inline constexpr auto caseLabel = [](const auto& info) { return std::string(info.param.label); };

}  // namespace testing_support
