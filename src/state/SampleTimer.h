#pragma once

#include <algorithm>
#include <cstdint>

namespace feedback::state
{
// Samples elapsed towards a limit, advanced by whole blocks: the limit is reached in the
// first block whose accumulated samples reach it. The count stops at the limit, so no
// run of blocks, however long, can overflow it.
class SampleTimer
{
public:
    // Sets the limit and starts counting from zero.
    void prepare(std::int32_t limitSamples) noexcept
    {
        limit = limitSamples;
        count = 0;
    }

    void reset() noexcept { count = 0; }
    // Counts as if the limit had already been reached.
    void markReached() noexcept { count = limit; }

    void advance(int numSamples) noexcept
    {
        count = static_cast<std::int32_t>(std::min(static_cast<std::int64_t>(count) + numSamples,
                                                   static_cast<std::int64_t>(limit)));
    }

    bool reached() const noexcept { return count >= limit; }
    std::int32_t elapsed() const noexcept { return count; }

private:
    std::int32_t count = 0;
    std::int32_t limit = 0;
};
} // namespace feedback::state
