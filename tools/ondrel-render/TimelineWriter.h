#pragma once

#include "OfflineRenderer.h"

#include <string>

namespace feedback::render
{
// One CSV row per processed block: the block's start time and what the engine reported
// after it. Pitches are empty when there is none.
inline constexpr const char* kTimelineHeader =
    "time_s,state,target_pitch_hz,intensity,input_level,detected_pitch_hz,clarity";

bool writeTimeline(const RenderResult& result, const juce::File& file, std::string& error);
} // namespace feedback::render
