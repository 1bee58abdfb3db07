#pragma once

#include "state/FeedbackState.h"

#include <cstdint>
#include <optional>

namespace feedback::state
{
// What the state machine publishes after each block; the voice follows it sample by
// sample until the next block.
struct FeedbackModel
{
    FeedbackState state = FeedbackState::Idle;
    float intensity = 0.0f;           // 0 up to the feedback amount
    std::optional<float> targetPitch; // Hz; empty when no note is locked
    bool choke = false;               // the voice fades out fast and resets while set
    std::int32_t noteId = 0;          // changes on every arming; only compared for equality
    bool bloomStarted = false;        // true only in the block that started a bloom
    // Hold keeps feedback that the faded string would have let die away.
    bool held = false;
};
} // namespace feedback::state
