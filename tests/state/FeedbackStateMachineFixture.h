#pragma once

#include "state/FeedbackStateMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

// The machine on synthetic blocks: a held note's analysis as constants, driven block by
// block. Expected block counts come from the documented timings.
namespace feedback::state
{
inline constexpr double kRate = 44100.0;
inline constexpr int kBlock = 512;
inline constexpr float kPitch = 220.0f;
inline constexpr float kAmount = 0.8f;
inline constexpr float kGate = 0.01f;
inline constexpr float kNoteLevel = 0.1f;

// Blocks of n samples a timer needs to reach a limit of the given seconds.
inline int blocksFor(double seconds, int n = kBlock)
{
    const auto limit = static_cast<int>(seconds * kRate);
    return (limit + n - 1) / n;
}

inline float centsAbove(float pitch, float cents)
{
    return pitch * std::exp2(cents / 1200.0f);
}

inline StateMachineInput heldNote(std::optional<float> pitch = kPitch, float level = kNoteLevel)
{
    StateMachineInput in;
    in.steadiness = 0.9f;
    in.level = level;
    in.clarity = 0.95f;
    in.pitch = pitch;
    in.sensitivity = 0.5f;
    in.stability = 0.5f;
    in.feedbackAmount = kAmount;
    in.attackTime = 0.5f;
    in.releaseTime = 1.0f;
    in.gateThreshold = kGate;
    return in;
}

inline StateMachineInput picked(StateMachineInput in)
{
    in.onset = true;
    return in;
}

inline StateMachineInput unclear(StateMachineInput in)
{
    in.clarity = 0.0f;
    return in;
}

class FeedbackStateMachineTest : public ::testing::Test
{
protected:
    void SetUp() override { machine.prepare(kRate); }

    FeedbackState state() const { return machine.model().state; }

    void run(const StateMachineInput& in, int blocks = 1, int n = kBlock)
    {
        for (int i = 0; i < blocks; ++i)
            machine.update(in, n);
    }

    // Blocks until the machine is in the wanted state, or -1 if it is not reached.
    int blocksUntil(FeedbackState wanted, const StateMachineInput& in, int n = kBlock,
                    int limit = 2000)
    {
        for (int blocks = 1; blocks <= limit; ++blocks)
        {
            machine.update(in, n);
            if (state() == wanted)
                return blocks;
        }
        return -1;
    }

    // Picks a note and holds it into the given state.
    void playInto(FeedbackState wanted, StateMachineInput in = heldNote())
    {
        run(picked(in));
        if (state() != wanted)
        {
            ASSERT_GT(blocksUntil(wanted, in), 0);
        }
    }

    FeedbackStateMachine machine;
};

// A fifth above the note, and the blocks a foreign pitch needs to leave it (0.4 s).
inline constexpr float kFifth = 1.5f * kPitch;
inline const int kForeignBlocks = blocksFor(0.4);
} // namespace feedback::state
