#pragma once

#include <array>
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

inline constexpr std::array<FeedbackState, 6> kAllStates{
    FeedbackState::Idle,     FeedbackState::Listening,  FeedbackState::Armed,
    FeedbackState::Blooming, FeedbackState::Sustaining, FeedbackState::Decaying};

// The state's name as timelines, tools and test output write it; a value outside the enum,
// as a corrupted integer would give, reads as Idle, as the editor's lamp shows it.
constexpr const char* stateName(FeedbackState s) noexcept
{
    switch (s)
    {
    case FeedbackState::Idle:
        return "Idle";
    case FeedbackState::Listening:
        return "Listening";
    case FeedbackState::Armed:
        return "Armed";
    case FeedbackState::Blooming:
        return "Blooming";
    case FeedbackState::Sustaining:
        return "Sustaining";
    case FeedbackState::Decaying:
        return "Decaying";
    }
    return "Idle";
}
} // namespace feedback::state
