/*
 * Lists the feedback states and gives each a display name, for code that loops over them or prints
 * them.
 */
#pragma once

#include "state/FeedbackState.h"

#include <array>

namespace feedback::render
{
// The order follows the switch below; a new state needs an entry here, a larger size and a case in
// stateName.
inline constexpr std::array<state::FeedbackState, 6> kAllStates{
    state::FeedbackState::Idle,       state::FeedbackState::Listening,
    state::FeedbackState::Armed,      state::FeedbackState::Blooming,
    state::FeedbackState::Sustaining, state::FeedbackState::Decaying};

inline const char* stateName(state::FeedbackState s) noexcept
{
    switch (s)
    {
    case state::FeedbackState::Idle:
        return "Idle";
    case state::FeedbackState::Listening:
        return "Listening";
    case state::FeedbackState::Armed:
        return "Armed";
    case state::FeedbackState::Blooming:
        return "Blooming";
    case state::FeedbackState::Sustaining:
        return "Sustaining";
    case state::FeedbackState::Decaying:
        return "Decaying";
    }
    // Reached only by a value that matches no case.
    return "Idle";
}
} // namespace feedback::render
