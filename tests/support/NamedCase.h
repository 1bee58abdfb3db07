#pragma once

#include <ostream>
#include <string>

namespace feedback::test
{
// The base of a parameterised test's case. GoogleTest prints a case by its name, and
// ::testing::PrintToStringParamName() makes the name the test's name.
struct NamedCase
{
    std::string name;
};

inline std::ostream& operator<<(std::ostream& os, const NamedCase& c)
{
    return os << c.name;
}
} // namespace feedback::test
