#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace feedback::fuzz
{
// Reads typed values off the fuzzer's bytes; past the end every read gives zeros.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* bytes, std::size_t length)
        : data(bytes)
        , size(length)
    {
    }

    bool empty() const { return position >= size; }

    template <typename T>
    T read()
    {
        T value{};
        const std::size_t available = position < size ? size - position : 0;
        const std::size_t count = available < sizeof(T) ? available : sizeof(T);
        if (count > 0)
            std::memcpy(&value, data + position, count);
        position += sizeof(T);
        return value;
    }

    // A value in [0, 1].
    double unit() { return static_cast<double>(read<std::uint16_t>()) / 65535.0; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};
} // namespace feedback::fuzz
