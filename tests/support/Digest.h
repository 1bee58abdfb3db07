#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace feedback::test
{
// 64-bit FNV-1a over the bytes of float samples, each taken as its four little-endian bytes
// (the layout of a float WAV's data): any changed bit, a zero's sign or a NaN's payload
// included, changes the digest, and any FNV-1a tool run over the same bytes agrees.
class Digest
{
public:
    static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
    static constexpr std::uint64_t kPrime = 1099511628211ull;

    void addByte(std::uint8_t byte) noexcept { hash = (hash ^ byte) * kPrime; }

    void add(float value) noexcept
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            addByte(static_cast<std::uint8_t>(bits >> shift));
    }

    void add(const float* values, std::size_t count) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            add(values[i]);
    }

    template <typename Container>
    void addAll(const Container& values) noexcept
    {
        add(values.data(), values.size());
    }

    std::uint64_t value() const noexcept { return hash; }

private:
    std::uint64_t hash = kOffsetBasis;
};

template <typename Container>
std::uint64_t digestOf(const Container& values) noexcept
{
    Digest d;
    d.addAll(values);
    return d.value();
}
} // namespace feedback::test
