#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace feedback::test
{
// Every float of an object's moving state, named, as its visitState hands them out: the dsp
// objects show their state to a check this way rather than through a getter per field.
struct Visited
{
    std::string name;
    std::size_t index;
    double value;
};

template <typename WithState>
std::vector<Visited> visited(const WithState& owner)
{
    std::vector<Visited> all;
    owner.visitState(
        [&](const char* name, std::size_t index, auto value) {
            all.push_back({name, index, static_cast<double>(value)});
        });
    return all;
}

// The values visited under one name, e.g. "partial power", in index order.
template <typename WithState>
std::vector<double> visitedAs(const WithState& owner, const std::string& name)
{
    std::vector<double> values;
    for (const auto& v : visited(owner))
        if (v.name == name)
            values.push_back(v.value);
    return values;
}
} // namespace feedback::test
