#pragma once

#include <cstdint>

namespace feedback::state
{
// The machine's six states. The values travel to the editor as integers.
enum class FeedbackState : std::uint8_t
{
    Idle = 0,
    Listening = 1,
    Armed = 2,
    Blooming = 3,
    Sustaining = 4,
    Decaying = 5,
};
} // namespace feedback::state
