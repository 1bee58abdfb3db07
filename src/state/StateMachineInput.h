#pragma once

#include <cstdint>
#include <optional>

namespace feedback::state
{
// What the block pipeline hands the state machine once per block: the analysis of the
// block and the current control values.
struct StateMachineInput
{
    float steadiness = 0.0f;    // envelope steadiness at the block's last sample, 0..1
    float level = 0.0f;         // block peak of the input envelope
    float clarity = 0.0f;       // clarity of the last completed detection, 0..1
    std::optional<float> pitch; // Hz; empty until the first successful detection
    // Samples from the end of the input the pitch was measured on to the end of the block:
    // a detection spread over blocks reports a moment of the input some blocks back.
    std::int64_t pitchAge = 0;
    bool suddenDrop = false;
    bool onset = false;
    // A pick heard over strings that still ring, too weak against them for an onset.
    bool ringingPick = false;
    float sensitivity = 0.0f;    // 0..1
    float stability = 0.0f;      // 0..1, read by the voice only
    float feedbackAmount = 0.0f; // 0..1
    float attackTime = 0.0f;     // seconds
    float releaseTime = 0.0f;    // seconds
    float gateThreshold = 0.0f;  // linear amplitude
    // The level the input's noise reaches alone (linear amplitude; 0 for a clean input): the
    // note is judged by what rises above it.
    float noiseFloor = 0.0f;
    // The note's own level under that noise, from the band of its pitch (negative when
    // unknown): a note still ringing there has not faded, whatever the noise does.
    float noteLevel = -1.0f;
    // The amplitude in the band of the target's own pitch (negative when unknown): a string
    // that leaves the pitch empties it, while a noise read in its place does not.
    float pitchBand = -1.0f;
    // The player's Hold switch: feedback that has bloomed outlasts the fading string.
    bool hold = false;
};
} // namespace feedback::state
